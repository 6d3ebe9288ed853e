// The main window on SoftHSM2, a real module that never announces removal: activate, a wrong PIN, the
// right PIN, a file signed from the main window through the signing dialog, log-out, deactivation; the
// container is then checked by the openssl command line alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "card_test_support.h"
#include "windows/sign_file_form.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/module_binding.h"
#include "pkcs11_module.h"
#include "qt_test_support.h"
#include "session/card_window_texts.h"
#include "windows/pelorin_form.h"
#include "session/token_events.h"
#include "test_support.h"
#include "window_test_support.h"

namespace {

namespace wt = pelorin::shell::window_text;
using MF = pelorin::cryptoki::ModuleFunctionTable;
using namespace sessiontest;

const char* kLabel = "Pelorin Window Card";

// SOFTHSM2_CONF for the object's lifetime.
class SoftHsmConfig {
public:
    explicit SoftHsmConfig(const std::string& file) {
        if (const char* old = std::getenv("SOFTHSM2_CONF")) saved_ = old;
        ::setenv("SOFTHSM2_CONF", file.c_str(), 1);
    }
    ~SoftHsmConfig() {
        if (saved_)
            ::setenv("SOFTHSM2_CONF", saved_->c_str(), 1);
        else
            ::unsetenv("SOFTHSM2_CONF");
    }

private:
    std::optional<std::string> saved_;
};

// The list line of the reader whose token carries the label (SoftHSM2 moves an initialised token to a
// slot of its own and keeps an empty one).
int RowOfLabel(const pelorin::AppContext& context, const std::string& label) {
    const auto& card = context.CardSession;
    for (CK_ULONG i = 0; i < card.slotCount; ++i) {
        CK_TOKEN_INFO info{};
        if (pelorin::cryptoki::CallModule(context.ModuleFunctionTable, &MF::C_GetTokenInfo, card.slots[i], &info) == CKR_OK &&
            testsupport::fieldText(info.label, sizeof info.label) == label)
            return static_cast<int>(i);
    }
    return -1;
}

TEST(CardWindowSoftHsm, SignsAFileThroughTheWindows) {
    if (!testsupport::haveTool("openssl")) GTEST_SKIP() << "openssl is missing";
    testsupport::TempDir dir;
    const std::filesystem::path config = testsupport::makeSoftHsmToken(dir.path() / "token", kLabel, "1234", "user");
    if (config.empty()) GTEST_SKIP() << "no SoftHSM2 token could be made";
    SoftHsmConfig useToken(config.string());

    pelorin::AppContext context;
    cardtest::RecordedMessages messages(context);
    ASSERT_TRUE(pelorin::cryptoki::BindVelmoFunctions(context));
    ASSERT_TRUE(pelorin::cryptoki::BindModuleFunctions(context, testsupport::softHsmModule(), false, false));
    const std::filesystem::path file = dir.path() / "nalog.txt";
    testsupport::writeFile(file, std::string("Plaćanje po računu 42\r\n"));
    {
        pelorin::shell::TPelorinForm form(context);
        form.show();
        const int row = RowOfLabel(context, kLabel);
        ASSERT_GE(row, 0);
        Child<QListWidget>(&form, "CardReadersListBox")->setCurrentRow(row);
        Click(&form, "SelectReaderBtn");
        EXPECT_EQ(ShownButtons(&form), kPinWanted);
        // SoftHSM2 answers C_WaitForSlotEvent(CKF_DONT_BLOCK): the watch waits for its slot events.
        EXPECT_EQ(pelorin::shell::TokenEventRouter::Of(context).Method(), pelorin::shell::WatchMethod::SlotEvents);

        Type(&form, "PINCodeEdit", "0000");
        Click(&form, "PINCodeBtn");
        EXPECT_EQ(TextOf(&form, "LogInOutStatusLabelText"), wt::kWrongPin);
        EXPECT_EQ(ShownButtons(&form), kPinWanted);
        Type(&form, "PINCodeEdit", "1234");
        Click(&form, "PINCodeBtn");
        EXPECT_EQ(TextOf(&form, "LogInOutStatusLabelText"), wt::kLoggedIn);
        ASSERT_EQ(ShownButtons(&form), kLoggedIn);

        // "Potpisivanje datoteke" opens the signing dialog; the file is signed there and it is closed.
        bool signed_ = false;
        QWidget* firstShowing = nullptr;
        cardtest::WhenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<pelorin::container::TfmSignFile*>(modal);
            if (dialog == nullptr) {
                ADD_FAILURE() << "the modal window is no signing dialog";
                modal->close();
                return;
            }
            firstShowing = dialog;
            dialog->edFileName()->setText(QString::fromStdString(file.string()));
            dialog->actSignExecute();
            signed_ = true;
            dialog->reject();
        });
        Click(&form, "SignFileBtn");
        EXPECT_TRUE(signed_);

        // Shown again, it is the same dialog: the path typed before is still there.
        QWidget* secondShowing = nullptr;
        QString pathShown;
        cardtest::WhenModal([&](QWidget* modal) {
            secondShowing = modal;
            if (auto* dialog = qobject_cast<pelorin::container::TfmSignFile*>(modal))
                pathShown = dialog->edFileName()->text();
            modal->close();
        });
        Click(&form, "SignFileBtn");
        EXPECT_EQ(secondShowing, firstShowing);
        EXPECT_EQ(pathShown.toStdString(), file.string());

        Click(&form, "LogOutBtn");
        EXPECT_EQ(TextOf(&form, "LogInOutStatusLabelText"), wt::kLoggedOut);
        EXPECT_EQ(ShownButtons(&form), kPinWanted);
        Click(&form, "DisconnReaderBtn");
        EXPECT_EQ(ShownButtons(&form), kIdle);
        EXPECT_EQ(TextOf(&form, "ReaderConnLabelText"), wt::kReaderDeactivated);
        form.close();
    }
    for (const auto& message : messages.all())
        EXPECT_NE(message.icon, pelorin::platform::MessageIcon::Error) << message.text;

    const std::filesystem::path container = dir.path() / "nalog.sgn";
    ASSERT_TRUE(std::filesystem::exists(container));
    const auto check = testsupport::runCommand(testsupport::shellQuote(SESSION_VERIFY_CONTAINER) + " " +
                                               testsupport::shellQuote(container.string()) + " " +
                                               testsupport::shellQuote((dir.path() / "check").string()));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_NE(check.output.find("signers=1"), std::string::npos) << check.output;
}

}  // namespace
