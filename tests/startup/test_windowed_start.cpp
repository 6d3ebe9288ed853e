// The modes with windows in the test process under an offscreen QApplication: the start with no, one and
// two modules, the one-file mode's start-up login answered in the real PIN dialog, its processing and its
// end, and the running window brought to the front by a second start's message. Every modal window is
// answered by a responder that keeps what it saw.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "bank_test_support.h"
#include "bankfile/bank_file_texts.h"
#include "card_test_support.h"
#include "program/program.h"
#include "windows/pelorin_form.h"
#include "startup/startup_texts.h"
#include "testtoken_control.h"

namespace {

namespace fs = std::filesystem;

// Answers every modal window as the test says, and closes the main window once it is shown when asked.
class Responder {
public:
    Responder() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    std::string pin = "1234";
    bool workWithoutCard = false;
    int chooseRow = 0;
    bool closeMainWindow = false;
    // Run when the PIN dialog is answered, before its "Potvrdi" is pressed.
    std::function<void()> onPinDialog;
    std::vector<std::string> messages;   // every message box's text, in order
    std::vector<std::string> windows;    // the object names of the modal windows answered
    bool mainWindowShown = false;

private:
    void poll() {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            windows.push_back(modal->objectName().toStdString());
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                messages.push_back(box->text().toStdString());
                box->done(box->standardButtons() & QMessageBox::Ok ? QMessageBox::Ok : QMessageBox::Cancel);
            } else if (modal->objectName() == "EnterPINDlg") {
                auto* withoutCard = modal->findChild<QCheckBox*>("cbWorkWithoutCard");
                if (workWithoutCard && !withoutCard->isChecked()) withoutCard->click();
                modal->findChild<QLineEdit*>("PINCodeEdit")->setText(QString::fromStdString(pin));
                if (onPinDialog) std::exchange(onPinDialog, nullptr)();
                modal->findChild<QPushButton*>("OKBtn")->click();
            } else if (modal->objectName() == "fmChoosePKSCdll") {
                auto* list = modal->findChild<QTreeWidget*>("lwPKCSDllOnPC");
                list->setCurrentItem(list->topLevelItem(chooseRow));
                modal->findChild<QPushButton*>("btnSelect")->click();
            }
            return;
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<pelorin::shell::TPelorinForm*>(widget) && widget->isVisible()) {
                mainWindowShown = true;
                if (closeMainWindow) widget->close();
            }
        }
    }
    QTimer timer_;
};

class WindowedStart : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!banktest::HaveBankFiles(why)) GTEST_SKIP() << why;
        handle_ = ::dlopen(BANK_TEST_TOKEN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << ::dlerror();
        control_ = reinterpret_cast<TestToken_Control_Fn>(::dlsym(handle_, "TestToken_Control"));
        count_ = reinterpret_cast<TestToken_CallCount_Fn>(::dlsym(handle_, "TestToken_CallCount"));
        ASSERT_NE(control_, nullptr);
        ASSERT_NE(count_, nullptr);
        ASSERT_EQ(control_("reset"), 0);
        setenv("XDG_RUNTIME_DIR", folders_.tempDir().c_str(), 1);
        modules({BANK_TEST_TOKEN});
        token("");
    }
    void TearDown() override {
        if (control_) control_("reset");
        if (handle_) ::dlclose(handle_);
        unsetenv("PELORIN_TESTTOKEN_CONFIG");
        unsetenv("XDG_RUNTIME_DIR");
    }
    void modules(const std::vector<std::string>& names) {
        std::string all;
        for (const std::string& name : names) all += (all.empty() ? "dll=" : ";dll=") + name;
        settings_.write(settings_.userFile(), pelorin::shell::kRegKeyModules, "ALL_DLL", all);
    }
    void token(const std::string& lines) { configure(CardSlot(lines)); }
    // An empty reader first, the card in the second.
    void twoReaders() { configure("[slot 1]\ndescription = Leer\ntoken = absent\n" + CardSlot("")); }
    static std::string CardSlot(const std::string& lines) {
        return "[slot 0x9A123456]\nlabel = Kartica\nuser_pin = 1234\n" + lines + "\n" +
               "private_key = " + banktest::PkiFile("user.rsa.txt") + " | 01 | user\n" +
               "certificate = " + banktest::PkiFile("user.crt.der") + " | 01 | user\n";
    }
    void configure(const std::string& text) {
        const std::string path = folders_.programDir() + "testtoken.conf";
        testsupport::writeFile(path, text);
        setenv("PELORIN_TESTTOKEN_CONFIG", path.c_str(), 1);
    }
    void control(const std::string& command) { EXPECT_EQ(control_(command.c_str()), 0) << command; }
    // The one-file run's success message for a file whose content went into the output folder.
    std::string verified(const std::string& file) const {
        return "Datoteka: " + file + " je ISPRAVNO potpisana ! [Izlaz:" + folders_.outputDir() + "Izvod.txt]";
    }
    bool asked(const Responder& responder, const char* window) const {
        return std::find(responder.windows.begin(), responder.windows.end(), window) != responder.windows.end();
    }
    std::string input(const std::string& name) {
        const std::string path = folders_.outputDir() + "../" + name;
        if (!fs::exists(path)) fs::copy_file(banktest::BankFile(name), path);
        return path;
    }
    int run(const std::vector<std::string>& arguments) {
        return pelorin::program::RunWithWindows(context_, arguments);
    }

    cardtest::SettingsSandbox settings_;
    pelorin::AppContext context_;
    banktest::RunFolders folders_{context_};
    void* handle_ = nullptr;
    TestToken_Control_Fn control_ = nullptr;
    TestToken_CallCount_Fn count_ = nullptr;
};

TEST_F(WindowedStart, WithoutALoadableModuleItSaysSoAndEnds) {
    modules({"/nonexistent/a.so", "/nonexistent/b.so"});
    Responder responder;
    EXPECT_EQ(run({}), 1);
    ASSERT_FALSE(responder.messages.empty());
    EXPECT_EQ(responder.messages.back(), pelorin::startup::text::kNoCryptoSupport);
    EXPECT_FALSE(responder.mainWindowShown);
}

TEST_F(WindowedStart, InteractiveWithOneModuleShowsTheMainWindow) {
    Responder responder;
    responder.closeMainWindow = true;
    EXPECT_EQ(run({}), 0);
    EXPECT_TRUE(responder.mainWindowShown);
    EXPECT_TRUE(std::find(responder.windows.begin(), responder.windows.end(), "fmChoosePKSCdll") ==
                responder.windows.end());
}

TEST_F(WindowedStart, InteractiveWithTwoModulesAsksWhichOne) {
    // Only modules that load are offered.
    modules({"/nonexistent/first.so", BANK_SOFTHSM_MODULE, BANK_TEST_TOKEN});
    Responder responder;
    responder.chooseRow = 1;
    responder.closeMainWindow = true;
    EXPECT_EQ(run({}), 0);
    ASSERT_FALSE(responder.windows.empty());
    EXPECT_EQ(responder.windows.front(), "fmChoosePKSCdll");
    EXPECT_TRUE(responder.mainWindowShown);
    EXPECT_EQ(context_.CardSession.moduleFileName, fs::path(BANK_TEST_TOKEN).filename().string());
}

struct OneFileCase {
    const char* name;
    const char* file;       // copied beside the output folder; "" for none
    std::string argument;   // "@" stands for the copied file's path
    std::string pin;
    std::vector<std::string> extraArguments;
    int status;
    std::vector<std::string> messages;  // "%s" stands for the argument
    const char* written;                // the output folder's one file, or nullptr
};

class OneFile : public WindowedStart, public testing::WithParamInterface<OneFileCase> {};

TEST_P(OneFile, LogsInProcessesTheFileAndEnds) {
    const OneFileCase& c = GetParam();
    // The content goes to "FileSignOutDir".
    settings_.write(settings_.machineFile(), pelorin::shell::kRegKeyProgram, "FileSignOutDir", folders_.outputDir());
    std::string argument = c.argument;
    if (argument == "@") argument = input(c.file);
    std::vector<std::string> arguments{argument};
    arguments.insert(arguments.end(), c.extraArguments.begin(), c.extraArguments.end());
    Responder responder;
    responder.pin = c.pin;
    EXPECT_EQ(run(arguments), c.status);
    EXPECT_EQ(responder.windows.front(), "EnterPINDlg");  // the start-up login asks first
    EXPECT_FALSE(responder.mainWindowShown);
    std::vector<std::string> expected;
    for (std::string text : c.messages) {
        if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, argument);
        if (auto at = text.find("@out/"); at != std::string::npos) text.replace(at, 5, folders_.outputDir());
        expected.push_back(text);
    }
    EXPECT_EQ(responder.messages, expected);
    std::vector<std::string> outputs;
    for (const auto& entry : fs::directory_iterator(folders_.outputDir())) outputs.push_back(entry.path().filename());
    EXPECT_EQ(outputs, c.written ? std::vector<std::string>{c.written} : std::vector<std::string>{});
    EXPECT_FALSE(context_.CardSession.cryptokiReady);  // finalised and unloaded before the end
}

INSTANTIATE_TEST_SUITE_P(
    WindowedStart, OneFile,
    testing::Values(
        OneFileCase{"EncryptedFile", "Izvod_txt.ENC", "@", "1234", {}, 0,
                    {"Datoteka: %s je ISPRAVNO potpisana ! [Izlaz:@out/Izvod.txt]"}, "Izvod.txt"},
        // The second argument is ignored.
        OneFileCase{"SecondArgumentIgnored", "Izvod_txt.SGN", "@", "1234", {"ignored"}, 0,
                    {"Datoteka: %s je ISPRAVNO potpisana ! [Izlaz:@out/Izvod.txt]"}, "Izvod.txt"},
        // A wrong PIN at start-up is not tried again: the program ends, the file untouched.
        OneFileCase{"WrongPin", "Izvod_txt.SGN", "@", "4321", {}, 1, {}, nullptr},
        // A path that names no bank file is left alone.
        OneFileCase{"NotABankFile", "izvod.txt", "@", "1234", {}, 1, {}, nullptr},
        // Two switches make the one-file mode: the first, dash and all, is the path.
        OneFileCase{"TwoSwitches", "", "-iA.ENC", "1234", {"-oB"}, 1,
                    {"Nastala je pogreška prilikom provjere datoteke \r\n%s\r\n >> Ulazna datoteka se ne može otvoriti !<<"},
                    nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowedStart, OneFileOutputBesideTheFileWhenTheSettingNamesNoFolder) {
    settings_.write(settings_.machineFile(), pelorin::shell::kRegKeyProgram, "FileSignOutDir",
                    folders_.outputDir() + "missing");
    const std::string file = input("Izvod_txt.SGN");
    Responder responder;
    EXPECT_EQ(run({file}), 0);
    EXPECT_TRUE(fs::exists(fs::path(file).parent_path() / "Izvod.txt"));
    EXPECT_TRUE(fs::is_empty(folders_.outputDir()));
}

TEST_F(WindowedStart, OneFileWithoutACardEndsQuietly) {
    token("token = absent");
    Responder responder;
    responder.workWithoutCard = true;
    EXPECT_EQ(run({input("Izvod_txt.SGN")}), 1);
    EXPECT_TRUE(responder.messages.empty());
    EXPECT_TRUE(fs::is_empty(folders_.outputDir()));
}

// Runs action on the main window once it is shown.
void WhenMainWindowShown(Responder& responder, std::function<void(pelorin::shell::TPelorinForm&)> action) {
    QTimer::singleShot(0, [&responder, action] {
        QTimer* step = new QTimer(qApp);
        QObject::connect(step, &QTimer::timeout, [&responder, action, step] {
            if (!responder.mainWindowShown) return;
            step->stop();
            step->deleteLater();
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* form = qobject_cast<pelorin::shell::TPelorinForm*>(widget)) return action(*form);
            ADD_FAILURE() << "no main window";
        });
        step->start(20);
    });
}

// What a second start sends.
void SendSecondStart(QLocalSocket& socket) {
    socket.connectToServer(QString::fromStdString(pelorin::program::InstanceSocketPath()));
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write("3125\n");
    socket.waitForBytesWritten(2000);
}

TEST_F(WindowedStart, ASecondStartBringsTheWindowToTheFront) {
    Responder responder;
    bool restored = false;
    // Once the main window is up: minimise it, then send what a second start sends.
    WhenMainWindowShown(responder, [&](pelorin::shell::TPelorinForm& form) {
        form.showMinimized();
        QLocalSocket socket;
        SendSecondStart(socket);
        QTimer::singleShot(500, [&restored, &form] {
            restored = !(form.windowState() & Qt::WindowMinimized) && form.isVisible();
            form.close();
        });
    });
    EXPECT_EQ(run({}), 0);
    EXPECT_TRUE(restored);
}

// A second start's message (3125) that arrives while a bank-file run lets the window repaint: the
// window comes to the front at once, and the run goes on to the same end it would have had.
TEST_F(WindowedStart, ASecondStartDuringABankFileRunBringsTheWindowToTheFront) {
    Responder responder;
    const std::string file = input("Izvod_txt.SGN");
    bool sent = false, restored = false, ran = false;
    WhenMainWindowShown(responder, [&](pelorin::shell::TPelorinForm& form) {
        form.findChild<QPushButton*>("SelectReaderBtn")->click();
        form.findChild<QLineEdit*>("PINCodeEdit")->setText("1234");
        form.findChild<QPushButton*>("PINCodeBtn")->click();
        form.chooseBankFile = [&](pelorin::shell::TPelorinForm&) { return file; };
        form.showMinimized();
        // The message goes out at the run's first card call; the run's wait points take it in.
        QLocalSocket socket;
        const std::thread::id ui = std::this_thread::get_id();
        context_.card.setTrace([&, ui](const char*, CK_RV) {
            if (std::this_thread::get_id() != ui || sent) return;  // the watch's thread reads the slot too
            sent = true;
            SendSecondStart(socket);
        });
        form.findChild<QPushButton*>("VerifyBtn")->click();
        context_.card.setTrace({});
        ran = true;
        restored = !(form.windowState() & Qt::WindowMinimized) && form.isVisible();
        form.close();
    });
    EXPECT_EQ(run({}), 0);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(sent);
    EXPECT_TRUE(restored) << "the window came to the front during the run";
    EXPECT_EQ(responder.messages, std::vector<std::string>{pelorin::container::bank_text::VerifiedAndWritten(
                                      file, folders_.outputDir() + "../Izvod.txt")});
    EXPECT_TRUE(fs::exists(fs::path(file).parent_path() / "Izvod.txt"));
}

// The start-up login on the token as it is found: logged in already (no PIN asked), its PIN locked or
// the PIN longer than the token takes (the dialog asks, no login is tried, the program ends quietly).
struct LoginCase {
    const char* name;
    std::string lines;  // of the card's slot
    std::string pin;
    int status;
    bool pinAsked;
    long logins;
};

class StartupLogin : public WindowedStart, public testing::WithParamInterface<LoginCase> {};

TEST_P(StartupLogin, TakesTheTokenAsItIs) {
    const LoginCase& c = GetParam();
    token(c.lines);
    settings_.write(settings_.machineFile(), pelorin::shell::kRegKeyProgram, "FileSignOutDir", folders_.outputDir());
    const std::string file = input("Izvod_txt.SGN");
    Responder responder;
    responder.pin = c.pin;
    EXPECT_EQ(run({file}), c.status);
    EXPECT_EQ(asked(responder, "EnterPINDlg"), c.pinAsked);
    EXPECT_EQ(count_("C_Login"), c.logins);
    EXPECT_EQ(responder.messages, c.status == 0 ? std::vector<std::string>{verified(file)} : std::vector<std::string>{});
    EXPECT_EQ(fs::exists(folders_.outputDir() + "Izvod.txt"), c.status == 0);
}

const std::string kLockedFlags =
    "flags = CKF_LOGIN_REQUIRED CKF_TOKEN_INITIALIZED CKF_USER_PIN_INITIALIZED CKF_USER_PIN_LOCKED";
INSTANTIATE_TEST_SUITE_P(
    WindowedStart, StartupLogin,
    testing::Values(LoginCase{"AlreadyLoggedIn", "logged_in = yes", "", 0, false, 0},
                    LoginCase{"PinLocked", kLockedFlags, "1234", 1, true, 0},
                    // Five characters of the dialog's fifty, but ten bytes of the token's eight.
                    LoginCase{"PinLongerThanTheTokenTakes", "max_pin_len = 8", "ččččč", 1, true, 0},
                    LoginCase{"CroatianPinWithinTheTokensBytes", "user_pin = čćžš\nmax_pin_len = 8", "čćžš", 0, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Several readers: the dialog's watching session (on the reader with the card) is closed with
// C_CloseAllSessions, and the work is done on a new session there.
TEST_F(WindowedStart, SeveralReadersWorkOnANewSession) {
    twoReaders();
    settings_.write(settings_.machineFile(), pelorin::shell::kRegKeyProgram, "FileSignOutDir", folders_.outputDir());
    const std::string file = input("Izvod_txt.SGN");
    Responder responder;
    long openedWhenAsked = -1;
    responder.onPinDialog = [&] { openedWhenAsked = count_("C_OpenSession"); };
    EXPECT_EQ(run({file}), 0);
    EXPECT_EQ(openedWhenAsked, 1) << "the dialog's watching session";
    EXPECT_EQ(count_("C_CloseAllSessions"), 1);
    EXPECT_EQ(count_("C_OpenSession"), 2);
    EXPECT_EQ(count_("C_Login"), 1);
    EXPECT_EQ(responder.messages, std::vector<std::string>{verified(file)});
}

// ConnectChosenReader's two messages, word for word: the session is open, the token's or the session's
// information cannot be read; the start-up goes on with the session it has.
struct ConnectFailure {
    const char* name;
    std::string inject;  // once the PIN is typed
    std::string message;
};

class ConnectChosenReader : public WindowedStart, public testing::WithParamInterface<ConnectFailure> {};

TEST_P(ConnectChosenReader, SaysWhatCannotBeRead) {
    const ConnectFailure& c = GetParam();
    twoReaders();
    settings_.write(settings_.machineFile(), pelorin::shell::kRegKeyProgram, "FileSignOutDir", folders_.outputDir());
    const std::string file = input("Izvod_txt.SGN");
    Responder responder;
    responder.onPinDialog = [&] { control(c.inject); };
    EXPECT_EQ(run({file}), 0);
    EXPECT_EQ(responder.messages, (std::vector<std::string>{c.message, verified(file)}));
}

INSTANTIATE_TEST_SUITE_P(
    WindowedStart, ConnectChosenReader,
    testing::Values(
        // The first reading (before the session opens) passes, the one after it fails.
        ConnectFailure{"TokenInfo", "inject C_GetTokenInfo 48 1 after 1",
                       "Greška kod dohvata informacija o kartici ! [ErrorCode = 48]"},
        ConnectFailure{"SessionInfo", "inject C_GetSessionInfo 48 1",
                       "Greška kod dohvata informacija o vezi s čitačem ! [ErrorCode = 48]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartupTexts, ConnectChosenReaderWordForWord) {
    namespace text = pelorin::startup::text;
    EXPECT_EQ(text::ConnectTokenInfoFailure(48), "Greška kod dohvata informacija o kartici ! [ErrorCode = 48]");
    EXPECT_EQ(text::ConnectSessionInfoFailure(6), "Greška kod dohvata informacija o vezi s čitačem ! [ErrorCode = 6]");
}

// A one-file start whose Cryptoki cannot be initialised, or whose readers cannot be listed: the card
// layer's message, no PIN asked, the module finalised only when it was initialised.
struct StartFailure {
    const char* name;
    std::string inject;
    const char* function;  // named in the one message
    long finalized;
};

class OneFileStartFails : public WindowedStart, public testing::WithParamInterface<StartFailure> {};

TEST_P(OneFileStartFails, EndsAfterTheCardLayersMessage) {
    const StartFailure& c = GetParam();
    control(c.inject);
    Responder responder;
    EXPECT_EQ(run({input("Izvod_txt.SGN")}), 1);
    ASSERT_EQ(responder.messages.size(), 1u);
    EXPECT_NE(responder.messages[0].find(c.function), std::string::npos) << responder.messages[0];
    EXPECT_FALSE(asked(responder, "EnterPINDlg"));
    EXPECT_FALSE(responder.mainWindowShown);
    EXPECT_EQ(count_("C_Finalize"), c.finalized);
    EXPECT_FALSE(context_.CardSession.cryptokiReady);
    EXPECT_TRUE(fs::is_empty(folders_.outputDir()));
}

INSTANTIATE_TEST_SUITE_P(
    WindowedStart, OneFileStartFails,
    testing::Values(StartFailure{"InitializeCryptoki", "inject C_Initialize 5", "C_Initialize", 0},
                    StartFailure{"ListSlots", "inject C_GetSlotList 48", "C_GetSlotList", 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
