// The main window on SoftHSM2, a real module that never announces removal: activate, a wrong PIN, the
// right PIN, a file signed from the main window through the signing dialog, log-out, deactivation; the
// container is then checked by the openssl command line alone.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTest>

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

// A fresh SoftHSM2 token with the user's key and certificate, the context bound to it, and a file to sign.
class CardWindowSoftHsm : public testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path config =
            testsupport::makeSoftHsmToken(dir.path() / "token", kLabel, "1234", "user");
        if (config.empty()) GTEST_SKIP() << "no SoftHSM2 token could be made";
        useToken.emplace(config.string());
        ASSERT_TRUE(pelorin::cryptoki::BindVelmoFunctions(context));
        ASSERT_TRUE(pelorin::cryptoki::BindModuleFunctions(context, testsupport::softHsmModule(), false, false));
        testsupport::writeFile(file, std::string("Plaćanje po računu 42\r\n"));
    }

    testsupport::TempDir dir;
    std::optional<SoftHsmConfig> useToken;
    pelorin::AppContext context;
    cardtest::RecordedMessages messages{context};
    const std::filesystem::path file = dir.path() / "nalog.txt";
};

TEST_F(CardWindowSoftHsm, SignsAFileThroughTheWindows) {
    if (!testsupport::haveTool("openssl")) GTEST_SKIP() << "openssl is missing";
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

// The key pressed where the keyboard's focus is, as a user at the keyboard presses it.
void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "no widget has the focus";
    QTest::keyClick(focus, key, modifiers);
}

// Alt and the key: a button's mnemonic, which clicks the button after showing it pressed; waits (up
// to 5 s on a busy machine) until the window shows the buttons expected.
void Mnemonic(Qt::Key key, QWidget* form, pelorin::cryptoki::ButtonSet expected) {
    Press(key, Qt::AltModifier);
    for (int i = 0; i < 100 && ShownButtons(form) != expected; ++i) QTest::qWait(50);
}

void TypeKeys(const QString& text) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "no widget has the focus";
    QTest::keyClicks(focus, text);
}

QString FocusName() {
    const QWidget* focus = QApplication::focusWidget();
    return focus != nullptr ? focus->objectName() : QString("(none)");
}

// Activate, log in, sign a file and log out, with keys alone: the mnemonics of the main window, the
// focus that each step leaves where the next one goes on, Enter in the signing dialog while the
// path completer's list is open.
TEST_F(CardWindowSoftHsm, KeyboardOnly) {
    {
        pelorin::shell::TPelorinForm form(context);
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        auto* list = Child<QListWidget>(&form, "CardReadersListBox");
        list->setFocus();
        const int row = RowOfLabel(context, kLabel);
        ASSERT_GE(row, 0);
        // Down and Up pick the reader with the token.
        while (list->currentRow() < row) Press(Qt::Key_Down);
        while (list->currentRow() > row) Press(Qt::Key_Up);

        // F5 refreshes the list.
        QSignalSpy refreshed(form.findChild<QAction*>("actRefreshReaders"), &QAction::triggered);
        Press(Qt::Key_F5);
        EXPECT_EQ(refreshed.count(), 1);
        list->setCurrentRow(RowOfLabel(context, kLabel));
        list->setFocus();

        // Alt+A: "&Aktiviraj čitač"; the PIN field takes the keys.
        Mnemonic(Qt::Key_A, &form, kPinWanted);
        ASSERT_EQ(ShownButtons(&form), kPinWanted);
        EXPECT_EQ(FocusName(), "PINCodeEdit");
        TypeKeys("1234");
        Press(Qt::Key_Return);
        EXPECT_EQ(TextOf(&form, "LogInOutStatusLabelText"), wt::kLoggedIn);
        ASSERT_EQ(ShownButtons(&form), kLoggedIn);
        EXPECT_EQ(FocusName(), "SignFileBtn") << "after a log-in the signing button has the focus";

        // Space on "Potpisivanje datoteke" opens the signing dialog; the path is typed and, while the
        // completer offers it, Enter signs.
        bool signed_ = false;
        cardtest::WhenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<pelorin::container::TfmSignFile*>(modal);
            if (dialog == nullptr) {
                ADD_FAILURE() << "the modal window is no signing dialog";
                modal->close();
                return;
            }
            const QString path = QString::fromStdString(file.string());
            dialog->pathCompleter()->setModel(new QStringListModel({path}, dialog->pathCompleter()));
            // The focus moves once the dialog is the active window, which a slow run reaches later.
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
            dialog->edFileName()->setFocus();
            for (int i = 0; i < 100 && FocusName() != "edFileName"; ++i) QTest::qWait(20);
            EXPECT_EQ(FocusName(), "edFileName");
            TypeKeys(path.left(path.size() - 3));
            dialog->pathCompleter()->complete();
            QAbstractItemView* popup = dialog->pathCompleter()->popup();
            EXPECT_TRUE(popup->isVisible()) << "the completer offers the path";
            popup->setCurrentIndex(popup->model()->index(0, 0));
            QTest::keyClick(popup, Qt::Key_Return);
            for (int i = 0; i < 200 && dialog->isVisible(); ++i) QTest::qWait(100);
            EXPECT_EQ(dialog->edFileName()->text(), path);
            signed_ = dialog->result() == QDialog::Accepted;
            if (dialog->isVisible()) dialog->reject();
        });
        Press(Qt::Key_Space);
        EXPECT_TRUE(signed_) << "Enter in the path field signed the file";

        // Alt+O: "&Odjavi"; Alt+D: "&Deaktiviraj čitač".
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        if (QApplication::focusWidget() == nullptr) form.setFocus();
        Mnemonic(Qt::Key_O, &form, kPinWanted);
        EXPECT_EQ(TextOf(&form, "LogInOutStatusLabelText"), wt::kLoggedOut);
        EXPECT_EQ(ShownButtons(&form), kPinWanted);
        Mnemonic(Qt::Key_D, &form, kIdle);
        EXPECT_EQ(ShownButtons(&form), kIdle);
        form.close();
    }
    for (const auto& message : messages.all())
        EXPECT_NE(message.icon, pelorin::platform::MessageIcon::Error) << message.text;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "nalog.sgn"));
}

}  // namespace
