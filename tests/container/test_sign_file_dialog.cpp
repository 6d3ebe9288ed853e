// The signing dialog TfmSignFile driven with QtTest under the offscreen platform, on SoftHSM2 tokens
// holding the user's key and certificate (or only one of them, or nothing): the containers it writes
// are checked by the openssl command line alone, every refusal by its exact text, and the settings
// files by what they hold afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include "card_test_support.h"
#include "pkcs11_module.h"
#include "windows/sign_file_form.h"
#include "container/sign_file_texts.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/module_binding.h"
#include "cryptoki/token_objects.h"
#include "qt_test_support.h"
#include "base/registry.h"
#include "testtoken_control.h"
#include "test_support.h"
#include "windows/zn_file_view.h"
#include "zn_test_batches.h"

namespace pc = pelorin::cryptoki;
namespace fs = std::filesystem;
using namespace pelorin::container;
using cardtest::WhenModal;
using MF = pc::ModuleFunctionTable;
using pelorin::platform::MessageButtons;
using pelorin::platform::MessageIcon;
using testsupport::readFile;
using testsupport::runCommand;
using testsupport::shellQuote;

namespace {

// The dialog's texts hold non-ASCII characters, so literals are converted from UTF-8 before being
// compared with Qt strings.
QString U(const char* text) { return QString::fromUtf8(text); }

// The labels given to the token script; useToken finds a token by comparing its label with one of
// these.
constexpr const char* kSignCard = "Sign Card";
constexpr const char* kEmptyCard = "Empty Card";
constexpr const char* kCertOnlyCard = "Cert Only Card";
constexpr const char* kKeyOnlyCard = "Key Only Card";

// The text of each message the dialog showed, with its icon and buttons.
struct Shown {
    // The defaulted == compares text, icon and buttons, so a message with the right text but a
    // wrong icon still fails. PrintTo makes gtest print only the text on failure.
    std::string text;
    MessageIcon icon;
    MessageButtons buttons;
    bool operator==(const Shown&) const = default;
};
void PrintTo(const Shown& shown, std::ostream* out) { *out << shown.text; }

// One SoftHSM2 store with four tokens for the whole program, bound into one context: SoftHSM2 is
// initialised once per process. Each test gets fresh settings files, a fresh recorder and its own
// folder.
class SignDialogTest : public testing::Test {
protected:
    // If a tool is missing, or a token or binding cannot be made, why_ is set and ready_ stays
    // false, so every test skips in SetUp with that reason. The first token is made without --add
    // and the other three are added to the same store.
    static void SetUpTestSuite() {
        for (const char* tool : {"softhsm2-util", "pkcs11-tool", "openssl", "python3"}) {
            if (!testsupport::haveTool(tool)) {
                why_ = std::string(tool) + " is not installed";
                return;
            }
        }
        store_ = new testsupport::TempDir;
        const std::string pki = testsupport::testPkiDir().string();
        const std::string script = shellQuote(testsupport::fixtureScript("softhsm_token.sh").string());
        const std::string folder = shellQuote(store_->path().string());
        // TOKEN_LABEL and OBJECTS are passed to the script in its environment; a nonzero exit code
        // counts as failure.
        auto token = [&](const char* label, const char* objects, bool add) {
            return runCommand("TOKEN_LABEL=" + shellQuote(label) + " OBJECTS=" + shellQuote(objects) + " " + script +
                              (add ? " --add " : " ") + folder + " " + shellQuote(pki) + " >/dev/null")
                       .exitCode == 0;
        };
        // The test PKI is made first, since each token script takes it as an argument. The chain
        // stops at the first failure.
        if (runCommand(shellQuote(testsupport::fixtureScript("make_test_pki.sh").string()) + " " + shellQuote(pki) +
                       " >/dev/null")
                    .exitCode != 0 ||
            !token(kSignCard, "key cert", false) || !token(kEmptyCard, "none", true) ||
            !token(kCertOnlyCard, "cert", true) || !token(kKeyOnlyCard, "key", true)) {
            why_ = "the SoftHSM2 tokens could not be made";
            return;
        }
        // SOFTHSM2_CONF has to point at the new store before the module is bound and initialised,
        // or the tokens made above would not be seen.
        setenv("SOFTHSM2_CONF", (store_->path() / "softhsm2.conf").c_str(), 1);
        context_ = std::make_unique<pelorin::AppContext>();
        if (!pc::BindVelmoFunctions(ctx()) ||
            !pc::BindModuleFunctions(ctx(), testsupport::softHsmModule(), true, false) || !pc::InitializeCryptoki(ctx())) {
            why_ = "SoftHSM2 or libvelmorsa.so could not be bound";
            return;
        }
        ready_ = true;
    }

    // The context, which holds the bound module, is released before the folder holding the token
    // store is deleted.
    static void TearDownTestSuite() {
        context_.reset();
        delete store_;
        store_ = nullptr;
    }

    // The recorder catches every message the dialog shows. The busy hooks set the wait cursor, and
    // the pump hook runs Qt's event loop whenever the signing processes pending events.
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << why_;
        ctx().setMessageService(&messages);
        ctx().windows.busyBegin = [] { QApplication::setOverrideCursor(Qt::WaitCursor); };
        ctx().windows.busyEnd = [] { QApplication::restoreOverrideCursor(); };
        ctx().windows.processPendingEvents = [] { QCoreApplication::processEvents(); };
    }

    // Nothing was set up when the suite is not ready. Otherwise the shared context is cleared of
    // this test's hooks and card session, and every session useToken opened is closed.
    void TearDown() override {
        if (!ready_) return;
        ctx().setMessageService(nullptr);
        ctx().windows = {};
        ctx().card.forgetSession();
        for (CK_SESSION_HANDLE session : sessions_)
            pc::CallModule(ctx().ModuleFunctionTable, &MF::C_CloseSession, session);
    }

    // A session on the labelled token, logged in when asked, made the card session's.
    void useToken(const std::string& label, bool logIn = true) {
        // Room for at most 8 slots. count goes in as the capacity and comes back as the number
        // found; CK_TRUE asks only for slots with a token present.
        CK_SLOT_ID slots[8];
        CK_ULONG count = 8;
        ASSERT_EQ(pc::CallModule(ctx().ModuleFunctionTable, &MF::C_GetSlotList, CK_BBOOL(CK_TRUE), slots, &count), CKR_OK);
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_TOKEN_INFO info{};
            // Token labels are fixed-width fields, so fieldText turns the label into a string that
            // can be compared with the wanted one.
            if (pc::CallModule(ctx().ModuleFunctionTable, &MF::C_GetTokenInfo, slots[i], &info) != CKR_OK ||
                testsupport::fieldText(info.label, sizeof info.label) != label)
                continue;
            CK_SESSION_HANDLE session = 0;
            // PKCS#11 requires CKF_SERIAL_SESSION for every session, and read-write is asked for
            // as well.
            ASSERT_EQ(pc::CallModule(ctx().ModuleFunctionTable, &MF::C_OpenSession, slots[i],
                                     CK_FLAGS(CKF_RW_SESSION | CKF_SERIAL_SESSION), nullptr, CK_NOTIFY(nullptr), &session),
                      CKR_OK);
            // Recorded before logging in, so TearDown closes it even when an assertion below ends
            // the test.
            sessions_.push_back(session);
            if (logIn) {
                // The user PIN the test tokens are logged in with; without logIn the session stays
                // unauthenticated for the not-logged-in case.
                CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
                ASSERT_EQ(pc::CallModule(ctx().ModuleFunctionTable, &MF::C_Login, session, CK_USER_TYPE(CKU_USER), pin,
                                         CK_ULONG(4)),
                          CKR_OK);
            }
            // The card layer signs through this slot and session from now on.
            ctx().card.useSession(slots[i], session);
            return;
        }
        // Reached only when no slot carried the label.
        FAIL() << "no token labelled " << label;
    }

    std::string file(const std::string& name, const std::string& bytes) {
        testsupport::writeFile(dir / name, bytes);
        return (dir / name).string();
    }

    // Shows the dialog, types text into the file name and presses "&Potpiši". Returns the dialog's result,
    // or -1 when the signing left it open (it is then closed).
    int signThroughDialog(TfmSignFile& dialog, const std::string& text) {
        // WhenModal runs once the dialog is modal: it fills the name, presses the sign button and
        // looks whether the dialog is still showing. A dialog still open after signing is rejected
        // so exec returns, and -1 tells that case apart from a normal Rejected.
        bool stayedOpen = false;
        WhenModal([&](QWidget* modal) {
            auto* form = static_cast<TfmSignFile*>(modal);
            form->edFileName()->setText(QString::fromStdString(text));
            QTest::mouseClick(form->BitBtn2(), Qt::LeftButton);
            stayedOpen = form->isVisible();
            if (stayedOpen) form->reject();
        });
        const int result = dialog.exec();
        return stayedOpen ? -1 : result;
    }

    std::vector<Shown> shown() const {
        std::vector<Shown> all;
        for (const auto& m : messages.messages()) all.push_back({m.text, m.icon, m.buttons});
        return all;
    }

    std::string lastUsedPath(pelorin::shell::RegRoot root) const {
        std::string value;
        return pelorin::shell::ReadRegString(root, pelorin::shell::kRegKeyProgram,
                                             pelorin::shell::kRegValueLastUsedPath, value) == 0
                   ? value
                   : "<none>";
    }

    // The verify script gets the container and an output folder, dir/verify, where it leaves
    // cert0.der. stderr is merged into the output so a failed check shows the script's reasons.
    testsupport::CommandResult verify(const std::string& container) {
        return runCommand(shellQuote(CONTAINER_VERIFY_SCRIPT) + " " + shellQuote(container) + " " +
                          shellQuote((dir / "verify").string()) + " 2>&1");
    }

    static pelorin::AppContext& ctx() { return *context_; }

    // Shared by every test of the suite: one context bound to one SoftHSM2 store, with the reason
    // for skipping when that setup failed.
    static inline std::unique_ptr<pelorin::AppContext> context_;
    static inline testsupport::TempDir* store_ = nullptr;
    static inline bool ready_ = false;
    static inline std::string why_;

    // Per test: sandboxed settings files, a message recorder and a temporary folder, all fresh
    // each time.
    cardtest::SettingsSandbox settings;
    pelorin::platform::RecordingMessageService messages;
    testsupport::TempDir dir;
    std::vector<CK_SESSION_HANDLE> sessions_;
};

// A deterministic byte pattern: each index is multiplied and shifted down 13 bits, and the cast
// keeps the low 8 bits.
std::string Pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 2654435761u) >> 13);
    return out;
}

TEST_F(SignDialogTest, SignsAContainerThatOpensslVerifiesAndRemembersTheFolder) {
    useToken(kSignCard);
    // 150000 bytes span more than two blocks of 65536 bytes.
    const std::string path = file("uplata.txt", Pattern(150000));
    TfmSignFile dialog(ctx());
    // Blanks around the name are the user's typing, not part of it.
    EXPECT_EQ(signThroughDialog(dialog, "  " + path + " "), QDialog::Accepted);
    // Exactly one message, an information message with an OK button.
    EXPECT_EQ(shown(), (std::vector<Shown>{{sign_text::Signed(path), MessageIcon::Information, MessageButtons::Ok}}));

    const testsupport::CommandResult result = verify((dir / "uplata.sgn").string());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("signers=1"), std::string::npos) << result.output;
    // The signer's certificate as extracted by the verify script is the user's certificate from
    // the test PKI, so the token's own certificate was embedded.
    EXPECT_EQ(readFile(dir / "verify" / "cert0.der"), readFile(testsupport::testPkiDir() / "user.crt.der"));
    // The remembered folder is written under the current user with a trailing slash, and nothing
    // is written under the machine root.
    EXPECT_EQ(lastUsedPath(pelorin::shell::RegRoot::CurrentUser), dir.path().string() + "/");
    EXPECT_EQ(lastUsedPath(pelorin::shell::RegRoot::LocalMachine), "<none>") << "only the user's settings are written";

    // Signing the container again adds a second signer that verifies over the same signed part.
    messages.clear();
    TfmSignFile again(ctx());
    EXPECT_EQ(signThroughDialog(again, (dir / "uplata.sgn").string()), QDialog::Accepted);
    const testsupport::CommandResult twice = verify((dir / "uplata.sgn").string());
    EXPECT_EQ(twice.exitCode, 0) << twice.output;
    EXPECT_NE(twice.output.find("signers=2"), std::string::npos) << twice.output;
}

// One refusal case. message is the exact message expected, with "<empty>" standing for FileEmpty
// of the file's path, which is known only at run time. fileSize is the size of the file written
// for the case.
struct Refusal {
    const char* name;
    const char* token;
    bool logIn;
    std::size_t fileSize;
    Shown message;
    bool closes;  // an empty file still ends the sequence (folder remembered, dialog closed)
};

class SignDialogRefusal : public SignDialogTest, public testing::WithParamInterface<Refusal> {};

// Each case uses its own token, log-in state and file size. It must show exactly one message,
// leave no container and remember the folder only when the dialog closed.
TEST_P(SignDialogRefusal, ShowsItsTextAndWritesNothing) {
    const Refusal& c = GetParam();
    useToken(c.token, c.logIn);
    const std::string path = file("nalog.txt", std::string(c.fileSize, 'x'));
    Shown expected = c.message;
    if (expected.text == "<empty>") expected.text = sign_text::FileEmpty(path);
    TfmSignFile dialog(ctx());
    EXPECT_EQ(signThroughDialog(dialog, path), c.closes ? QDialog::Accepted : -1);
    EXPECT_EQ(shown(), std::vector<Shown>{expected});
    EXPECT_FALSE(fs::exists(dir / "nalog.sgn"));
    EXPECT_EQ(lastUsedPath(pelorin::shell::RegRoot::CurrentUser), c.closes ? dir.path().string() + "/" : "<none>");
}

// The case's name is used as the test name.
INSTANTIATE_TEST_SUITE_P(
    Tokens, SignDialogRefusal,
    testing::Values(
        Refusal{"NotLoggedIn", kSignCard, false, 10, {sign_text::kNotLoggedIn, MessageIcon::Warning, MessageButtons::Ok}, false},
        Refusal{"NoObjects", kEmptyCard, true, 10, {sign_text::kNoObjects, MessageIcon::Warning, MessageButtons::Ok}, false},
        Refusal{"NoPrivateKey", kCertOnlyCard, true, 10,
                {sign_text::kNoPrivateKey, MessageIcon::Warning, MessageButtons::Ok}, false},
        Refusal{"NoCertificate", kKeyOnlyCard, true, 10,
                {sign_text::kNoCertificate, MessageIcon::Warning, MessageButtons::Ok}, false},
        Refusal{"EmptyFile", kSignCard, true, 0, {"<empty>", MessageIcon::Error, MessageButtons::Ok}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The machine settings name a folder first. Until a signing writes the user's value, both the
// logic's remembered folder and the picker's start folder come from there.
TEST_F(SignDialogTest, TheFolderComesFromTheMachineUntilASigningWritesTheUsers) {
    const std::string machineFolder = (dir / "od_stroja").string();
    settings.write(settings.machineFile(), pelorin::shell::kRegKeyProgram, pelorin::shell::kRegValueLastUsedPath,
                   machineFolder);
    // The picker opens in the remembered folder; the run is a fresh dialog and a fresh logic.
    auto pickerFolder = [&]() {
        TfmSignFile dialog(ctx());
        QString folder;
        WhenModal([&](QWidget* modal) {
            auto* picker = qobject_cast<QFileDialog*>(modal);
            if (picker) {
                folder = picker->directory().absolutePath();
                EXPECT_EQ(picker->nameFilters(),
                          (QStringList{U("Sve datoteke (*)"), U("Potpisane datoteke (*.sgn)")}));
            }
            modal->close();
        });
        dialog.SpeedButton1Click();
        return folder.toStdString();
    };
    fs::create_directory(machineFolder);
    // lastUsedFolder ends in a slash, while the picker's absolutePath has none.
    EXPECT_EQ(TfmSignFile(ctx()).logic().lastUsedFolder(), machineFolder + "/");
    EXPECT_EQ(pickerFolder(), machineFolder);

    useToken(kSignCard);
    fs::create_directory(dir / "korisnik");
    testsupport::writeFile(dir / "korisnik" / "a.txt", std::string("abc"));
    TfmSignFile dialog(ctx());
    ASSERT_EQ(signThroughDialog(dialog, (dir / "korisnik" / "a.txt").string()), QDialog::Accepted);

    EXPECT_EQ(TfmSignFile(ctx()).logic().lastUsedFolder(), (dir / "korisnik").string() + "/");
    EXPECT_EQ(pickerFolder(), (dir / "korisnik").string());
}

// Clicks the progress window's cancel button as soon as it is up.
void CancelWhenProgressShows(TfmSignFile& dialog, bool& cancelled) {
    // A zero-interval timer fires on every pass of the event loop, including inside exec and the
    // signing's own event processing. It is parented to the dialog so it is deleted with it.
    auto* timer = new QTimer(&dialog);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [&dialog, &cancelled, timer] {
        // The progress window is found by its object name; until it exists and is visible, the
        // timer just waits for the next pass.
        auto* progress = dialog.findChild<QProgressDialog*>("pdSignProgress");
        if (progress == nullptr || !progress->isVisible()) return;
        for (QPushButton* button : progress->findChildren<QPushButton*>()) {
            // The cancel button is recognised by its text, and the timer is stopped once it has
            // been clicked.
            if (button->text() == U(sign_text::kProgressCancel)) {
                QTest::mouseClick(button, Qt::LeftButton);
                cancelled = true;
                timer->stop();
            }
        }
    });
    timer->start();
}

TEST_F(SignDialogTest, ACancelledLongSigningLeavesNothingBehind) {
    useToken(kSignCard);
    // 24 << 20 is 25165824 bytes, large enough that the signing is still running when the progress
    // window appears.
    const std::string big = file("velika.bin", Pattern(24 << 20));

    // A new container: none is left.
    {
        TfmSignFile dialog(ctx());
        bool cancelled = false;
        CancelWhenProgressShows(dialog, cancelled);
        // After the cancel, nothing is shown, nothing is written and no folder is remembered.
        EXPECT_EQ(signThroughDialog(dialog, big), -1) << "a cancelled signing leaves the dialog open";
        EXPECT_TRUE(cancelled);
        EXPECT_FALSE(fs::exists(dir / "velika.sgn"));
        EXPECT_TRUE(shown().empty());
        EXPECT_EQ(lastUsedPath(pelorin::shell::RegRoot::CurrentUser), "<none>");
    }
    // An existing container being signed again: exactly its previous bytes.
    {
        TfmSignFile dialog(ctx());
        // A full signing first, so that a container exists whose bytes can be compared after the
        // cancelled runs.
        ASSERT_EQ(signThroughDialog(dialog, big), QDialog::Accepted);
    }
    const testsupport::Bytes before = readFile(dir / "velika.sgn");
    messages.clear();
    {
        TfmSignFile dialog(ctx());
        bool cancelled = false;
        CancelWhenProgressShows(dialog, cancelled);
        EXPECT_EQ(signThroughDialog(dialog, (dir / "velika.sgn").string()), -1);
        EXPECT_TRUE(cancelled);
    }
    EXPECT_TRUE(readFile(dir / "velika.sgn") == before) << "the container is byte for byte as it was";
    // The file signed anew over its old container, stopped: the old container stays.
    {
        TfmSignFile dialog(ctx());
        bool cancelled = false;
        CancelWhenProgressShows(dialog, cancelled);
        EXPECT_EQ(signThroughDialog(dialog, big), -1);
        EXPECT_TRUE(cancelled);
    }
    EXPECT_TRUE(readFile(dir / "velika.sgn") == before);
    EXPECT_TRUE(shown().empty());
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
    // Only the input and its container remain, so each cancelled run removed its temporary work
    // file.
    EXPECT_EQ(files, 2u) << "the file and its container, no work file left beside them";
}

// On the first timer pass while the logic reports signing, every way to start again or close is
// tried. The first signing must still finish with one success message and a container that
// verifies.
TEST_F(SignDialogTest, ASecondSigningCannotStartWhileOneRuns) {
    useToken(kSignCard);
    const std::string big = file("dvaput.bin", Pattern(24 << 20));
    TfmSignFile dialog(ctx());
    bool tried = false;
    auto* timer = new QTimer(&dialog);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [&] {
        if (!dialog.logic().signing() || tried) return;
        tried = true;
        EXPECT_FALSE(dialog.actSign()->isEnabled());
        EXPECT_FALSE(dialog.btnClose()->isEnabled());
        // Every way a second signing or the dialog's end could be asked for while the first runs.
        dialog.actSign()->trigger();
        dialog.actSignExecute();
        // Even a direct call into the logic returns Busy instead of starting a second run.
        EXPECT_EQ(dialog.logic().Sign(big, nullptr), SignOutcome::Busy);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        dialog.reject();
        // Escape and reject() must not close the dialog during the run.
        EXPECT_TRUE(dialog.isVisible());
    });
    timer->start();
    EXPECT_EQ(signThroughDialog(dialog, big), QDialog::Accepted);
    EXPECT_TRUE(tried);
    EXPECT_EQ(shown(), (std::vector<Shown>{{sign_text::Signed(big), MessageIcon::Information, MessageButtons::Ok}}));
    EXPECT_EQ(verify((dir / "dvaput.sgn").string()).exitCode, 0);
}

// ---- Failures SoftHSM2 cannot be made to give, on our test token: an object search that fails, a
// certificate whose length cannot be learnt, a token that does not sign.

class SignDialogTestToken : public testing::Test {
protected:
    // The slot number written into the test token's configuration, which is then opened and logged
    // into.
    static constexpr CK_SLOT_ID kSlot = 7;

    // The test token module is bound and its TestToken_Control and TestToken_CallCount entry
    // points are looked up. Those entry points reset the module, load a one-slot configuration
    // holding the user's key and certificate, and inject failures.
    void SetUp() override {
        const std::string pki = testsupport::testPkiDir().string();
        if (!fs::exists(pki + "/user.rsa.txt") || !fs::exists(testsupport::testTokenModule()))
            GTEST_SKIP() << "the test PKI or the test token module is missing";
        ASSERT_TRUE(pc::BindVelmoFunctions(context));
        ASSERT_TRUE(pc::BindModuleFunctions(context, testsupport::testTokenModule().string(), false, false));
        control_ = reinterpret_cast<TestToken_Control_Fn>(
            pelorin::platform::findSymbol(context.CardSession.moduleHandle.get(), "TestToken_Control"));
        callCount_ = reinterpret_cast<TestToken_CallCount_Fn>(
            pelorin::platform::findSymbol(context.CardSession.moduleHandle.get(), "TestToken_CallCount"));
        ASSERT_NE(control_, nullptr);
        ASSERT_NE(callCount_, nullptr);
        const std::string config = (dir / "token.conf").string();
        testsupport::writeFile(config, "[slot " + std::to_string(kSlot) + "]\nlabel = Test\nprivate_key = " + pki +
                                           "/user.rsa.txt | 01 | user\ncertificate = " + pki +
                                           "/user.crt.der | 01 | user\n");
        // The reset and config must come before InitializeCryptoki so the module starts with only
        // this slot.
        ASSERT_EQ(control_("reset"), 0);
        ASSERT_EQ(control_(("config " + config).c_str()), 0);
        ASSERT_TRUE(pc::InitializeCryptoki(context));
        CK_SESSION_HANDLE session = 0;
        ASSERT_EQ(pc::CallModule(context.ModuleFunctionTable, &MF::C_OpenSession, kSlot,
                                 CK_FLAGS(CKF_RW_SESSION | CKF_SERIAL_SESSION), nullptr, CK_NOTIFY(nullptr), &session),
                  CKR_OK);
        CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
        ASSERT_EQ(pc::CallModule(context.ModuleFunctionTable, &MF::C_Login, session, CK_USER_TYPE(CKU_USER), pin, CK_ULONG(4)),
                  CKR_OK);
        // As in the SoftHSM2 suite, the card layer uses this logged-in session. Messages are
        // recorded, and the pump hook runs Qt's events.
        context.card.useSession(kSlot, session);
        context.setMessageService(&messages);
        context.windows.processPendingEvents = [] { QCoreApplication::processEvents(); };
    }

    // control_ stays null when SetUp skipped or failed before finding it, and then there is
    // nothing to undo. Otherwise Cryptoki is finalised and the injections are reset so the next
    // test starts clean.
    void TearDown() override {
        if (control_ == nullptr) return;
        context.FinalizeCryptoki();
        control_("reset");
    }

    // Runs the dialog on path, pressing "&Potpiši" once; true when the dialog closed with OK.
    bool signThroughDialog(const std::string& path) {
        // Unlike the SoftHSM2 suite's version, this triggers the sign action directly and only
        // tells whether the dialog closed with OK.
        TfmSignFile dialog(context);
        bool stayedOpen = false;
        WhenModal([&](QWidget* modal) {
            auto* form = static_cast<TfmSignFile*>(modal);
            form->edFileName()->setText(QString::fromStdString(path));
            form->actSign()->trigger();
            stayedOpen = form->isVisible();
            if (stayedOpen) form->reject();
        });
        const int result = dialog.exec();
        return !stayedOpen && result == QDialog::Accepted;
    }

    TestToken_Control_Fn control_ = nullptr;
    TestToken_CallCount_Fn callCount_ = nullptr;
    cardtest::SettingsSandbox settings;
    testsupport::TempDir dir;
    pelorin::AppContext context;
    pelorin::platform::RecordingMessageService messages;
};

// inject is sent to the test token before the dialog runs; closes says whether the dialog ends
// with OK.
struct CardFailure {
    const char* name;
    const char* inject;    // the test token's command
    const char* message;   // a word of the one message shown, or "" for none; "<signing>" the writer's failure
    bool closes;
};

class SignDialogCardFailure : public SignDialogTestToken, public testing::WithParamInterface<CardFailure> {};

TEST_P(SignDialogCardFailure, EndsAsDescribedAndLeavesNoContainer) {
    const CardFailure& c = GetParam();
    testsupport::writeFile(dir / "racun.txt", std::string("order list"));
    const std::string path = (dir / "racun.txt").string();
    ASSERT_EQ(control_(c.inject), 0);
    TfmSignFile dialog(context);
    bool stayedOpen = false;
    WhenModal([&](QWidget* modal) {
        auto* form = static_cast<TfmSignFile*>(modal);
        form->edFileName()->setText(QString::fromStdString(path));
        form->actSign()->trigger();
        stayedOpen = form->isVisible();
        if (stayedOpen) form->reject();
    });
    const int result = dialog.exec();
    // The dialog counts as closed only if it was not left open and exec returned Accepted.
    EXPECT_EQ(!stayedOpen && result == QDialog::Accepted, c.closes);
    const auto& shown = messages.messages();
    if (std::string(c.message).empty()) {
        EXPECT_TRUE(shown.empty()) << shown.front().text;
    } else if (std::string(c.message) == "<signing>") {
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, sign_text::SignFailed(path, kNotSigned));
        EXPECT_EQ(shown[0].icon, MessageIcon::Error);
    } else {
        ASSERT_EQ(shown.size(), 1u) << "only the card layer's own message";
        EXPECT_NE(shown[0].text.find(c.message), std::string::npos) << shown[0].text;
    }
    EXPECT_FALSE(fs::exists(dir / "racun.sgn")) << "no container without a signer";
}

// Where a case adds "after N", the first N calls of that function pass and later ones fail, as the
// length-query case below relies on. For example, "after 1" lets the first object search through
// and fails the private key's.
INSTANTIATE_TEST_SUITE_P(
    Injected, SignDialogCardFailure,
    testing::Values(CardFailure{"ObjectSearchFails", "inject C_FindObjectsInit 48 1", "C_FindObjectsInit", false},
                    // The private key's search (FindPrivateKey -1): its own message, nothing more.
                    CardFailure{"PrivateKeySearchFails", "inject C_FindObjectsInit 48 1 after 1", "C_FindObjectsInit",
                                false},
                    CardFailure{"CertificateLengthUnknown", "inject C_GetAttributeValue 48 1", "", false},
                    CardFailure{"TokenDoesNotSign", "inject C_Sign 48", "<signing>", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The certificate's length is known but its bytes cannot be read: an error with a single Cancel button,
// and the dialog stays open with nothing written.
TEST_F(SignDialogTestToken, AnUnreadableCertificateIsSaidWithACancelButton) {
    testsupport::writeFile(dir / "racun.txt", std::string("order list"));
    // The certificate's length is read first and its bytes second, so only the second read fails.
    ASSERT_EQ(control_("inject C_GetAttributeValue 48 1 after 1"), 0);  // the length query passes
    EXPECT_FALSE(signThroughDialog((dir / "racun.txt").string()));
    ASSERT_EQ(messages.messages().size(), 1u);
    const pelorin::platform::Message& shown = messages.messages()[0];
    EXPECT_EQ(shown.text, sign_text::kCertificateUnreadable);
    EXPECT_EQ(shown.icon, MessageIcon::Error);
    EXPECT_EQ(shown.buttons, pelorin::platform::MessageButtons::Cancel);
    EXPECT_FALSE(fs::exists(dir / "racun.sgn"));
}

// The writer's failures as the dialog reports them: the reason under the input's path, an error icon,
// the dialog closed and the folder remembered, no container left.
struct WriterFailure {
    const char* name;
    int result;
    // Counted from 1 as processPendingEvents is called during the sequence.
    int removeAtPump;  // the input is removed at this pump of the sequence (1 = the first); 0: never
    std::size_t ownMessages;  // the card layer's own messages before the writer's
};

class SignDialogWriterFailure : public SignDialogTestToken, public testing::WithParamInterface<WriterFailure> {};

TEST_P(SignDialogWriterFailure, IsReportedUnderTheInputsPath) {
    const WriterFailure& c = GetParam();
    const fs::path input = dir / "racun.txt";
    testsupport::writeFile(input, std::string("order list"));
    const std::string path = input.string();
    // Events run between the steps: after the start, the log-in check, the objects, the private key and
    // the certificate (5), and after the file's size (6).
    int pumps = 0;
    // Each pump the dialog asks for is counted. At the chosen count the input is deleted, so the
    // failure lands between two particular steps.
    context.windows.processPendingEvents = [&] {
        if (++pumps == c.removeAtPump) fs::remove(input);
    };
    switch (c.result) {
        case kInputNotOpened: break;
        case kContainerNotOpened:
            // A folder under the container's name means the writer cannot create it.
            fs::create_directory(dir / "racun.sgn");  // nothing can take the container's name
            break;
        case kNoCertificate:
            // The dialog's own check (length, then bytes) passes; the writer's reading does not.
            ASSERT_EQ(control_("inject C_GetAttributeValue 48 after 2"), 0);
            break;
        default: FAIL() << "no way to make result " << c.result;
    }
    // Every writer failure still closes the dialog with OK.
    EXPECT_TRUE(signThroughDialog(path));
    const auto& shown = messages.messages();
    ASSERT_EQ(shown.size(), c.ownMessages + 1) << (shown.empty() ? "" : shown.front().text);
    // When the card layer also spoke, its message names the input's path, and the writer's message
    // comes last.
    if (c.ownMessages == 1) EXPECT_NE(shown[0].text.find(path), std::string::npos) << shown[0].text;
    EXPECT_EQ(shown.back().text, sign_text::SignFailed(path, c.result));
    EXPECT_EQ(shown.back().icon, MessageIcon::Error);
    // is_regular_file is used because in the name-taken case racun.sgn exists as a folder.
    EXPECT_FALSE(fs::is_regular_file(dir / "racun.sgn"));
    std::string remembered;
    ASSERT_EQ(pelorin::shell::ReadRegString(pelorin::shell::RegRoot::CurrentUser, pelorin::shell::kRegKeyProgram,
                                            pelorin::shell::kRegValueLastUsedPath, remembered),
              0);
    // The folder is remembered even though the writing failed.
    EXPECT_EQ(remembered, dir.path().string() + "/");
}

// Pump 5 falls after the certificate step and before the size is taken, so the card layer reports
// the size and the writer then fails too. Pump 6 falls after the size, so only the writer reports.
INSTANTIATE_TEST_SUITE_P(Writer, SignDialogWriterFailure,
                         testing::Values(
                             // An existing file that cannot be opened: its size is not had (the card
                             // layer says so), and the sequence still goes on to the writer.
                             WriterFailure{"InputGoneBeforeItsSize", kInputNotOpened, 5, 1},
                             WriterFailure{"InputGoneAfterItsSize", kInputNotOpened, 6, 0},
                             WriterFailure{"ContainerNameTaken", kContainerNotOpened, 0, 0},
                             WriterFailure{"CertificateNotGiven", kNoCertificate, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Without a token: the controls, the actions' state, dropping a file, the open action.

class SignDialogForm : public testing::Test {
protected:
    // No token is bound here; only the recorder is installed so any message is caught.
    void SetUp() override { context.setMessageService(&messages); }
    pelorin::AppContext context;
    pelorin::platform::RecordingMessageService messages;
    cardtest::SettingsSandbox settings;
    testsupport::TempDir dir;
};

TEST_F(SignDialogForm, LooksAsDescribed) {
    TfmSignFile dialog(context);
    EXPECT_EQ(dialog.windowTitle(), U(sign_text::kCaption));
    // Equal minimum and maximum sizes keep the dialog at its fixed size.
    EXPECT_EQ(dialog.size(), QSize(442, 114));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.Label1()->text(), U(sign_text::kFileLabel));
    EXPECT_EQ(dialog.edFileName()->objectName(), "edFileName");
    EXPECT_EQ(dialog.SpeedButton1()->text(), U(sign_text::kBrowse));
    EXPECT_EQ(dialog.actOpen()->text(), U(sign_text::kOpen));
    EXPECT_EQ(dialog.actOpen()->toolTip(), U(sign_text::kOpenHint));
    EXPECT_EQ(dialog.actSign()->text(), U(sign_text::kSign));
    EXPECT_EQ(dialog.actSign()->toolTip(), U(sign_text::kSignHint));
    EXPECT_EQ(dialog.BitBtn1()->text(), U(sign_text::kOpen));
    EXPECT_EQ(dialog.BitBtn2()->text(), U(sign_text::kSign));
    EXPECT_TRUE(dialog.BitBtn2()->isDefault());
    EXPECT_EQ(dialog.btnClose()->text(), U(sign_text::kClose));
    for (const char* name : {"Label1", "edFileName", "SpeedButton1", "BitBtn1", "BitBtn2", "btnClose"})
        EXPECT_NE(dialog.findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(dialog.odFileSelect()->objectName(), "odFileSelect");

    // "O&dustani" and Escape close with the cancel result.
    WhenModal([](QWidget* modal) { QTest::mouseClick(static_cast<TfmSignFile*>(modal)->btnClose(), Qt::LeftButton); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    WhenModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
}

// Open, sign and the sign button are enabled only for an existing regular file. Blanks around the
// name are ignored, while an empty name, only blanks, a missing file and a folder all disable
// them.
TEST_F(SignDialogForm, BothActionsNeedAnExistingFile) {
    testsupport::writeFile(dir / "postoji.txt", std::string("x"));
    fs::create_directory(dir / "mapa");
    TfmSignFile dialog(context);
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"   ", false},
        {(dir / "nema.txt").string(), false},
        {(dir / "mapa").string(), false},
        {(dir / "postoji.txt").string(), true},
        {"\t " + (dir / "postoji.txt").string() + "  ", true},
    };
    for (const auto& [text, enabled] : cases) {
        dialog.edFileName()->setText(QString::fromStdString(text));
        EXPECT_EQ(dialog.actOpen()->isEnabled(), enabled) << text;
        EXPECT_EQ(dialog.actSign()->isEnabled(), enabled) << text;
        EXPECT_EQ(dialog.BitBtn2()->isEnabled(), enabled) << text;
    }
    // A file that goes while the dialog shows disables both.
    dialog.edFileName()->setText(QString::fromStdString((dir / "postoji.txt").string()));
    fs::remove(dir / "postoji.txt");
    // actOpenUpdate re-checks the file, so the state follows a file that disappears without the
    // text changing.
    dialog.actOpenUpdate();
    EXPECT_FALSE(dialog.actSign()->isEnabled());
}

TEST_F(SignDialogForm, ADroppedFileFillsTheName) {
    testsupport::writeFile(dir / "povucena datoteka.txt", std::string("x"));
    fs::create_directory(dir / "mapa");
    TfmSignFile dialog(context);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The enter event must be accepted before the drop is sent; the result tells whether the drop
    // was taken.
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = dialog.edFileName()->geometry().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &dropped);
        return dropped.isAccepted();
    };
    const QString file = QString::fromStdString((dir / "povucena datoteka.txt").string());
    // A folder, a non-local URL and two files are all refused and leave the name empty. The
    // accepted single file's name contains a space and must appear as a plain local path.
    EXPECT_FALSE(drop({QUrl::fromLocalFile(QString::fromStdString((dir / "mapa").string()))})) << "a folder";
    EXPECT_FALSE(drop({QUrl("https://example.com/a.txt")}));
    EXPECT_FALSE(drop({QUrl::fromLocalFile(file), QUrl::fromLocalFile(file)})) << "two files";
    EXPECT_TRUE(dialog.edFileName()->text().isEmpty());
    EXPECT_TRUE(drop({QUrl::fromLocalFile(file)}));
    EXPECT_EQ(dialog.edFileName()->text(), file);
    EXPECT_TRUE(dialog.actSign()->isEnabled());
}

// A batch goes to the batch viewer and never to the desktop opener. Any other file goes to the
// opener, whose failure shows as a system error with its code and text.
TEST_F(SignDialogForm, OpenShowsABatchElseTheDesktopsProgram) {
    using namespace zntest;
    const std::string batch = (dir / "nalog.zn").string();
    testsupport::writeFile(batch, Join({Header(), Unit("000000000000100", "00001"), Order("0000000000100")}));
    const std::string document = (dir / "ugovor.xyz").string();
    testsupport::writeFile(document, std::string("%PDF-1.4\n"));
    // An opener that fails as xdg-open does for a type without a program (status 3).
    const std::string opener = (dir / "opener.sh").string();
    // The script records its argument in a file beside it and exits with status 3; owner_all makes
    // it executable.
    testsupport::writeFile(opener, std::string("#!/bin/sh\necho \"$1\" > \"$0.arg\"\nexit 3\n"));
    fs::permissions(opener, fs::perms::owner_all);

    TfmSignFile dialog(context);
    std::vector<std::string> opened;
    dialog.setOpenFileServices({[&](const std::string& path) { return pelorin::zn::ShowZNFile(context, path, &dialog); },
                                [&](const std::string& path) {
                                    opened.push_back(path);
                                    return pelorin::platform::openWithDesktop(path, opener);
                                }});
    bool viewerShown = false;
    WhenModal([&](QWidget* modal) {
        viewerShown = qobject_cast<pelorin::zn::TfmZNFileView*>(modal) != nullptr;
        modal->close();
    });
    dialog.edFileName()->setText(QString::fromStdString(batch));
    dialog.actOpen()->trigger();
    EXPECT_TRUE(viewerShown);
    EXPECT_TRUE(opened.empty()) << "a batch is not handed to the desktop";
    EXPECT_TRUE(messages.messages().empty());

    dialog.edFileName()->setText(QString::fromStdString(" " + document));
    QTest::mouseClick(dialog.BitBtn1(), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{document});
    // The opener got the path with the leading blank removed.
    EXPECT_EQ(testsupport::readFile(opener + ".arg"), testsupport::toBytes(document + "\n"));
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages()[0].text, sign_text::SystemError(3, pelorin::platform::xdgOpenStatusText(3)));
    EXPECT_EQ(messages.messages()[0].icon, MessageIcon::Error);

    // The system's text is cut to 1500 bytes.
    messages.clear();
    // A first service returning false sends the file on to the second, which here reports code 4
    // with 2000 bytes of text.
    dialog.setOpenFileServices({[](const std::string&) { return false; },
                                [](const std::string&) { return pelorin::platform::ShellOpenResult{4, std::string(2000, 'e')}; }});
    dialog.actOpenExecute();
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages()[0].text, sign_text::SystemError(4, std::string(1500, 'e')));
}

// Other tests compare messages against these constants, so the exact text, spacing and line breaks
// are pinned here. SignFailed puts the path on its own line before a reason in the same " >> ...
// <<" form as FailureReason, and results 1 to 5 each have a reason.
TEST(SignTexts, WordForWord) {
    EXPECT_STREQ(sign_text::kCaption, "Potpisivanje datoteke");
    EXPECT_STREQ(sign_text::kNotLoggedIn, "Korisnik nije prijavljen !");
    EXPECT_STREQ(sign_text::kNoObjects, "USB key/kartica nema PKI objekata !");
    EXPECT_STREQ(sign_text::kNoPrivateKey, "Tajni ključ nedostaje !");
    EXPECT_STREQ(sign_text::kNoCertificate, "Nedostaje certifikat !");
    EXPECT_STREQ(sign_text::kCertificateUnreadable, "Certifikat se ne može dohvatiti s kartice !");
    EXPECT_EQ(sign_text::FileEmpty("/a/b.txt"), "Datoteka /a/b.txt je prazna !");
    EXPECT_EQ(sign_text::Signed("/a/b.txt"), "Datoteka /a/b.txt je USPJEŠNO potpisana!");
    EXPECT_EQ(sign_text::SignFailed("/a/b.txt", 1),
              "Nastala je pogreška prilikom potpisivanja datoteke \n/a/b.txt\n >> Ulazna datoteka se ne može otvoriti !<<");
    EXPECT_EQ(sign_text::FailureReason(2), " >> Izlazana datoteka se ne može kreirati !<<");
    EXPECT_EQ(sign_text::FailureReason(3), " >> Nema dovoljno slobodne memorije za memorijski buffer !<<");
    EXPECT_EQ(sign_text::FailureReason(4), " >> Certifikat se ne može pročitati s kartice !<<");
    EXPECT_EQ(sign_text::FailureReason(5), " >> Digitialni potpis se ne može generirati !<<");
    EXPECT_EQ(sign_text::SystemError(3, "A required tool could not be found."),
              "System error ! [Code=3-A required tool could not be found.]");
    EXPECT_STREQ(sign_text::kFileFilter, "Sve datoteke|*.*|Potpisane datoteke|*.sgn");
    EXPECT_STREQ(sign_text::kBrowse, "Traži...");
    EXPECT_STREQ(sign_text::kOpen, "&Otvori");
    EXPECT_STREQ(sign_text::kOpenHint, "Otvori odabranu datoteku");
    EXPECT_STREQ(sign_text::kSign, "&Potpiši");
    EXPECT_STREQ(sign_text::kSignHint, "Potpiši odabranu datoteku");
    EXPECT_STREQ(sign_text::kClose, "O&dustani");
}

}  // namespace
