// The windowless mode in the test process, on the test token (which fails on demand) and on SoftHSM2:
// its switches, its own run-log records word for word, the log-in with a PIN from a descriptor, folders
// of bank files and its exit status. The program as a process is tested by windowless_process_test.py.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "bank_test_support.h"
#include "card_test_support.h"
#include "cryptoki/module_list.h"
#include "startup/command_line_mode.h"
#include "startup/one_file.h"
#include "startup/pin_input.h"
#include "startup/startup_texts.h"
#include "testtoken_control.h"

namespace {

namespace fs = std::filesystem;
namespace ps = pelorin::startup;
namespace text = pelorin::startup::text;

// The single module of the list is taken without asking; a test that reaches the chooser fails.
class NoChooser final : public pelorin::cryptoki::ModuleChooser {
public:
    void FillChooser(const pelorin::cryptoki::ModuleEntryList& modules) override { modules_ = modules; }
    std::string ChooseModule(const std::string&) override {
        ADD_FAILURE() << "the chooser was asked";
        return "-";
    }
    std::string ModuleOfEntry(int index) const override {
        return index == 0 && !modules_.empty() ? pelorin::cryptoki::EntryField("dll=", modules_[0]) : "";
    }
    void ShowWithoutDeviceButton(bool) override {}

private:
    pelorin::cryptoki::ModuleEntryList modules_;
};

// A pipe whose read end serves as PELORIN_PIN_FD.
class PinPipe {
public:
    explicit PinPipe(const std::string& content) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        read_ = fds[0];
        if (::write(fds[1], content.data(), content.size()) != static_cast<ssize_t>(content.size())) ADD_FAILURE();
        ::close(fds[1]);
    }
    ~PinPipe() {
        if (read_ >= 0) ::close(read_);
    }
    PinPipe(const PinPipe&) = delete;
    PinPipe& operator=(const PinPipe&) = delete;
    int fd() const { return read_; }
    // What the reader left in the pipe.
    std::string rest() const {
        std::string text;
        char buffer[256];
        for (ssize_t got; (got = ::read(read_, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
        return text;
    }

private:
    int read_ = -1;
};

TEST(CommandLineSwitches, AreReadInOrderInEitherCase) {
    struct Case {
        std::vector<std::string> arguments;
        std::string input, output;
        int mode;
    };
    const Case cases[] = {
        {{"-iA.ENC", "-oout/", "-l"}, "A.ENC", "out/", 2},
        {{"-IA.ENC", "-Oout", "stray", "-L"}, "A.ENC", "out", 2},
        {{"-ifirst", "-o1", "-isecond", "-o2"}, "second", "2", 1},
        {{"-iA.SGN", "-x", "i", "--", "-"}, "A.SGN", "", 1},
        {{"-lwhatever", "-i", "-o"}, "", "", 2},
        {{"-i/a b/c.ENC", "-o/d e/"}, "/a b/c.ENC", "/d e/", 1},
    };
    for (const Case& c : cases) {
        const ps::CommandLineSwitches switches = ps::ParseSwitches(c.arguments);
        EXPECT_EQ(switches.input, c.input) << c.arguments.front();
        EXPECT_EQ(switches.output, c.output) << c.arguments.front();
        EXPECT_EQ(switches.mode, c.mode) << c.arguments.front();
    }
    // Each argument counts up to 2000 characters.
    const ps::CommandLineSwitches cut = ps::ParseSwitches({"-i" + std::string(2100, 'x')});
    EXPECT_EQ(cut.input.size(), 1998u);
    // Cut, a switch would name another file or folder: the mode learns it was too long and stops.
    EXPECT_TRUE(cut.tooLong);
    EXPECT_TRUE(ps::ParseSwitches({"-O" + std::string(1999, 'y')}).tooLong);
    EXPECT_FALSE(ps::ParseSwitches({"-o" + std::string(1998, 'y')}).tooLong) << "2000 characters are taken";
    EXPECT_FALSE(ps::ParseSwitches({std::string(3000, 'z'), "-i" + std::string(3000, 'q').substr(0, 10)}).tooLong)
        << "an argument that is no switch is ignored, whatever its length";
}

// The one-file mode's hand-over file lives only in the user's private folder: a folder others may
// open or a link at the folder's name would let another user choose the file that is processed.
TEST(HandOverFile, OnlyInAFolderOfTheUsersAlone) {
    testsupport::TempDir dir;
    const std::string own = (dir / "own").string() + "/";
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    EXPECT_TRUE(ps::WriteHandOver(own, "/home/a/Izvod_txt.SGN"));
    EXPECT_EQ(ps::ReadHandOver(own), "/home/a/Izvod_txt.SGN");
    EXPECT_EQ(fs::status(own + ps::kHandOverFileName).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // A link planted at the file's name is replaced, never written through.
    testsupport::writeFile(dir / "elsewhere", std::string("someone's"));
    fs::remove(own + ps::kHandOverFileName);
    fs::create_symlink(dir / "elsewhere", own + ps::kHandOverFileName);
    EXPECT_EQ(ps::ReadHandOver(own), "") << "a link is not read";
    EXPECT_TRUE(ps::WriteHandOver(own, "/home/a/B.ENC"));
    EXPECT_EQ(ps::ReadHandOver(own), "/home/a/B.ENC");
    EXPECT_EQ(testsupport::readFile(dir / "elsewhere"), testsupport::Bytes({'s', 'o', 'm', 'e', 'o', 'n', 'e', '\'', 's'}));
    // Others may open the folder, or its name is a link: no hand-over at all.
    const std::string open = (dir / "open").string() + "/";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    EXPECT_FALSE(ps::WriteHandOver(open, "/x.SGN"));
    fs::create_directory_symlink(own, dir / "link");
    EXPECT_FALSE(ps::WriteHandOver((dir / "link").string() + "/", "/x.SGN"));
    EXPECT_EQ(ps::ReadHandOver((dir / "link").string() + "/"), "");
    EXPECT_EQ(ps::ReadHandOver(own), "/home/a/B.ENC");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(own)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{ps::kHandOverFileName}) << "no work file stays";
}

TEST(PinInput, IsReadUpToTheLineBreakAndNoFurther) {
    struct Case {
        const char* content;
        std::size_t limit;
        ps::PinRead result;
        const char* pin;
        const char* rest;
    };
    const Case cases[] = {
        {"1234\nnext", 8, ps::PinRead::Ok, "1234", "next"},
        {"1234\r\n", 8, ps::PinRead::Ok, "1234", ""},
        {"1234", 8, ps::PinRead::Ok, "1234", ""},
        {"12345678\r\n", 8, ps::PinRead::Ok, "12345678", ""},
        {"123456789\n", 8, ps::PinRead::TooLong, "", ""},
        {"1234567890123\nnext", 8, ps::PinRead::TooLong, "", "123\nnext"},  // stops at the first byte too many
        {"\n", 8, ps::PinRead::Ok, "", ""},
        {"pin with blanks \n", 32, ps::PinRead::Ok, "pin with blanks ", ""},
    };
    for (const Case& c : cases) {
        PinPipe pipe(c.content);
        std::string pin = "left over";
        EXPECT_EQ(ps::ReadPin(pipe.fd(), c.limit, pin), c.result) << c.content;
        EXPECT_EQ(pin, c.pin) << c.content;
        EXPECT_EQ(pipe.rest(), c.rest) << c.content;
    }
    std::string pin;
    EXPECT_EQ(ps::ReadPin(-1, 8, pin), ps::PinRead::Unreadable);
}

TEST(PinInput, TheVariableNamesAnOpenDescriptor) {
    struct Case {
        const char* value;  // nullptr: not set
        bool set;
        bool open;
    };
    PinPipe pipe("1234\n");
    const std::string fd = std::to_string(pipe.fd());
    const Case cases[] = {{nullptr, false, false}, {fd.c_str(), true, true}, {"999", true, false},
                          {"-1", true, false},     {"3x", true, false},      {"", true, false}};
    for (const Case& c : cases) {
        if (c.value) setenv(ps::kPinDescriptorVariable, c.value, 1);
        else unsetenv(ps::kPinDescriptorVariable);
        const std::optional<int> descriptor = ps::PinDescriptorFromEnvironment();
        EXPECT_EQ(descriptor.has_value(), c.set) << (c.value ? c.value : "unset");
        if (descriptor) EXPECT_EQ(*descriptor >= 0, c.open) << c.value;
    }
    unsetenv(ps::kPinDescriptorVariable);
}

// The mode on one module named in the settings, with the program folder, temporary folder and output
// folder of a bank-file run.
class WindowlessMode : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!banktest::HaveBankFiles(why)) GTEST_SKIP() << why;
    }
    void useModule(const std::string& module) {
        settings_.write(settings_.userFile(), pelorin::shell::kRegKeyModules, "ALL_DLL", "dll=" + module);
    }
    // A bank file copied beside the output folder.
    std::string input(const std::string& name) {
        const std::string path = folders_.outputDir() + "../" + name;
        if (!fs::exists(path)) fs::copy_file(banktest::BankFile(name), path);
        return path;
    }
    int run(const std::vector<std::string>& arguments, std::optional<int> pinDescriptor = std::nullopt) {
        ps::CommandLineEnvironment environment;
        environment.chooser = &chooser_;
        environment.pinDescriptor = pinDescriptor;
        return ps::CommandLineMode(context_, arguments, environment);
    }
    // The run log's records, each as its sign and its text.
    std::vector<std::string> records() const {
        std::vector<std::string> result;
        for (const std::string& line : folders_.logLines()) {
            const banktest::LogRecord record = banktest::ParseLogRecord(line);
            result.push_back(std::string(1, record.sign) + record.text);
        }
        return result;
    }
    std::vector<std::string> outputs() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folders_.outputDir())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    cardtest::SettingsSandbox settings_;
    pelorin::AppContext context_;
    banktest::RunFolders folders_{context_};
    NoChooser chooser_;
};

// The test token, configured per test, and reset before and after so that nothing carries over: the
// test keeps the module loaded to reach its controls, so the mode's own loading finds the same one.
class WindowlessOnTestToken : public WindowlessMode {
protected:
    void SetUp() override {
        WindowlessMode::SetUp();
        if (IsSkipped()) return;
        handle_ = ::dlopen(BANK_TEST_TOKEN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << ::dlerror();
        control_ = reinterpret_cast<TestToken_Control_Fn>(::dlsym(handle_, "TestToken_Control"));
        callCount_ = reinterpret_cast<TestToken_CallCount_Fn>(::dlsym(handle_, "TestToken_CallCount"));
        ASSERT_NE(control_, nullptr);
        ASSERT_NE(callCount_, nullptr);
        ASSERT_EQ(control_("reset"), 0);
        useModule(BANK_TEST_TOKEN);
    }
    void TearDown() override {
        if (control_) control_("reset");
        if (handle_) ::dlclose(handle_);
        unsetenv("PELORIN_TESTTOKEN_CONFIG");
    }
    // One slot per entry, each with the given extra lines; the user's key and certificate in every
    // present token.
    void configure(const std::vector<std::string>& slots) {
        std::string config;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            config += "[slot " + std::to_string(0x9A123456 + i) + "]\nlabel = Kartica " + std::to_string(i) +
                      "\nuser_pin = 1234\nmax_pin_len = 8\n" + slots[i] + "\n" +
                      "private_key = " + banktest::PkiFile("user.rsa.txt") + " | 01 | user\n" +
                      "certificate = " + banktest::PkiFile("user.crt.der") + " | 01 | user\n";
        }
        const std::string path = folders_.programDir() + "testtoken.conf";
        testsupport::writeFile(path, config);
        setenv("PELORIN_TESTTOKEN_CONFIG", path.c_str(), 1);
    }
    void inject(const std::string& function, CK_RV code) {
        ASSERT_EQ(control_(("inject " + function + " " + std::to_string(code)).c_str()), 0);
    }
    // What the end of the program's process does to a module that keeps its state per process: the
    // mode itself leaves the token initialised (and logged in) behind it.
    void processEnds() { ASSERT_EQ(control_("reset"), 0); }
    // The mode ended the way the windowless program ends: nothing logged out, closed or finalised,
    // whatever it did before, and nothing left for the context to finalise when it goes.
    void expectEndedWithoutEndingTheLogin() {
        for (const char* function : {"C_Logout", "C_CloseSession", "C_Finalize"})
            EXPECT_EQ(callCount_(function), 0) << function;
        EXPECT_FALSE(context_.CardSession.cryptokiReady);
        EXPECT_EQ(context_.ModuleFunctionTable.C_Finalize, nullptr) << "the module's table is emptied";
    }

    void* handle_ = nullptr;
    TestToken_Control_Fn control_ = nullptr;
    TestToken_CallCount_Fn callCount_ = nullptr;
};

struct StopCase {
    const char* name;
    std::vector<std::string> slots;  // the test token's slots ("" for the defaults)
    const char* injectFunction;      // nullptr: nothing injected
    CK_RV injected;
    const char* pin;                 // written to the PIN descriptor; nullptr: none given
    std::string record;              // the one record, after "- " and the time stamp
};

class ModeStops : public WindowlessOnTestToken, public testing::WithParamInterface<StopCase> {};

TEST_P(ModeStops, WithItsOwnRecordAlone) {
    const StopCase& c = GetParam();
    configure(c.slots);
    if (c.injectFunction) inject(c.injectFunction, c.injected);
    std::optional<PinPipe> pin;
    if (c.pin) pin.emplace(c.pin);
    const std::string file = input("Izvod_txt.SGN");
    EXPECT_EQ(run({"-i" + file, "-o" + folders_.outputDir(), "-l"}, pin ? std::optional<int>(pin->fd()) : std::nullopt),
              ps::kModeStopped);
    EXPECT_EQ(records(), std::vector<std::string>{"-" + c.record});
    EXPECT_TRUE(outputs().empty());
    expectEndedWithoutEndingTheLogin();
}

const std::string kUserPinOnly = "flags = CKF_LOGIN_REQUIRED";
INSTANTIATE_TEST_SUITE_P(
    WindowlessMode, ModeStops,
    testing::Values(
        StopCase{"NoReaders", {""}, "C_GetSlotList", CKR_DEVICE_ERROR, nullptr,
                 "nema dostupnih čitača! [ErrorCode = 48, CKR_DEVICE_ERROR ]"},
        StopCase{"InitializeFails", {""}, "C_Initialize", CKR_GENERAL_ERROR, nullptr,
                 "pogreška inicijalizacije cryptoki biblioteke funkcija ! [ErrorCode = 5, CKR_GENERAL_ERROR ]"},
        StopCase{"NoToken", {"token = absent"}, nullptr, 0, nullptr, text::kNoToken},
        StopCase{"TokenInfoFails", {""}, "C_GetTokenInfo", CKR_DEVICE_ERROR, nullptr,
                 "greška kod dohvata podataka o USB key-u/kartici! [ErrorCode = 48, CKR_DEVICE_ERROR ]"},
        StopCase{"SessionRefused", {""}, "C_OpenSession", CKR_SESSION_COUNT, nullptr,
                 "greška kod konekcije na čitač! [ErrorCode = 177, CKR_SESSION_COUNT ]"},
        StopCase{"SessionInfoFails", {""}, "C_GetSessionInfo", CKR_DEVICE_ERROR, nullptr,
                 "greška kod dohvata informacija o vezi s čitačem! [ErrorCode = 48, CKR_DEVICE_ERROR ]"},
        StopCase{"NotInitialised", {kUserPinOnly}, nullptr, 0, nullptr, text::kNotInitialized},
        // Not initialised is said first, even of a locked token.
        StopCase{"NotInitialisedAndLocked", {"flags = CKF_LOGIN_REQUIRED CKF_USER_PIN_LOCKED"}, nullptr, 0, nullptr,
                 text::kNotInitialized},
        StopCase{"PinLocked",
                 {"flags = CKF_LOGIN_REQUIRED CKF_TOKEN_INITIALIZED CKF_USER_PIN_INITIALIZED CKF_USER_PIN_LOCKED"},
                 nullptr, 0, nullptr, text::kLocked},
        // A locked PIN is not tried, not even with a PIN given.
        StopCase{"PinLockedWithAPinGiven",
                 {"flags = CKF_LOGIN_REQUIRED CKF_TOKEN_INITIALIZED CKF_USER_PIN_INITIALIZED CKF_USER_PIN_LOCKED"},
                 nullptr, 0, "1234\n", text::kLocked},
        StopCase{"NotLoggedIn", {""}, nullptr, 0, nullptr, text::kNotLoggedIn},
        StopCase{"WrongPin", {""}, nullptr, 0, "4321\n",
                 " prijava na USB key/karticu nije uspjela! [ErrorCode = 160, CKR_PIN_INCORRECT ]"},
        StopCase{"PinLongerThanTheTokenTakes", {""}, nullptr, 0, "123456789\n", text::kPinTooLong}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowlessOnTestToken, ADescriptorNamedButClosedIsRecorded) {
    configure({""});
    EXPECT_EQ(run({"-i" + input("Izvod_txt.SGN"), "-o" + folders_.outputDir(), "-l"}, -1), ps::kModeStopped);
    EXPECT_EQ(records(), std::vector<std::string>{std::string("-") + text::kPinUnreadable});
}

TEST_F(WindowlessMode, WithoutALoadableModuleItStopsAtOnce) {
    useModule("/nonexistent/module.so");
    EXPECT_EQ(run({"-ia.SGN", "-o/tmp/", "-l"}), ps::kModeStopped);
    const std::vector<std::string> log = records();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), std::string("-") + text::kModuleNotLoaded);
}

struct VerifyCase {
    const char* name;
    std::vector<std::string> slots;
    const char* pin;  // nullptr: no descriptor
    long logins;      // C_Login calls of the mode
};

class ModeVerifies : public WindowlessOnTestToken, public testing::WithParamInterface<VerifyCase> {};

TEST_P(ModeVerifies, TheFileAndWritesItsContent) {
    const VerifyCase& c = GetParam();
    configure(c.slots);
    std::optional<PinPipe> pin;
    if (c.pin) pin.emplace(c.pin);
    const std::string file = input("Paket_xml.ENC");
    EXPECT_EQ(run({"-i" + file, "-o" + folders_.outputDir(), "-l"}, pin ? std::optional<int>(pin->fd()) : std::nullopt),
              ps::kAllVerified);
    EXPECT_EQ(testsupport::readFile(folders_.outputDir() + "Paket.xml"), testsupport::readFile(banktest::BankFile("izvod.xml")));
    EXPECT_EQ(records(), std::vector<std::string>{"+Datoteka: " + file + " je ISPRAVNO potpisana ! [Izlaz:" +
                                                  folders_.outputDir() + "Paket.xml]"});
    // Also when the mode logged in itself: the login is left as it is.
    expectEndedWithoutEndingTheLogin();
    EXPECT_EQ(callCount_("C_Login"), c.logins);
}

INSTANTIATE_TEST_SUITE_P(
    WindowlessMode, ModeVerifies,
    testing::Values(
        // The described case: a token on which the user is logged in already.
        VerifyCase{"AlreadyLoggedIn", {"logged_in = yes"}, nullptr, 0},
        // Given a PIN as well, the mode does not log in again.
        VerifyCase{"AlreadyLoggedInWithAPin", {"logged_in = yes"}, "9999\n", 0},
        VerifyCase{"PinFromTheDescriptor", {""}, "1234\n", 1},
        // A reader with a PIN pad: the login goes without a PIN.
        VerifyCase{"PinPad",
                   {"flags = CKF_LOGIN_REQUIRED CKF_TOKEN_INITIALIZED CKF_USER_PIN_INITIALIZED "
                    "CKF_PROTECTED_AUTHENTICATION_PATH"},
                   nullptr, 1},
        // The first slot whose token can be read, wherever it lies.
        VerifyCase{"TokenInTheSecondSlot", {"token = absent", "logged_in = yes"}, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowlessOnTestToken, ModeOneIsSilentAndTheOutputDefaultsToTheInputsFolder) {
    configure({"logged_in = yes"});
    const std::string file = input("Izvod_txt.SGN");
    // No "-o": the input's own folder; a failing file in mode 1 leaves no record either.
    EXPECT_EQ(run({"-i" + file, "x", "y"}), ps::kAllVerified);
    EXPECT_TRUE(fs::exists(folders_.outputDir() + "../Izvod.txt"));
    processEnds();
    EXPECT_EQ(run({"-i" + input("Promijenjen_txt.SGN"), "x", "y"}), ps::kSomeFailed);
    EXPECT_TRUE(folders_.logLines().empty());
}

TEST_F(WindowlessOnTestToken, AnOutputFolderWithoutItsSlashGetsOne) {
    configure({"logged_in = yes"});
    std::string output = folders_.outputDir();
    output.pop_back();
    EXPECT_EQ(run({"-i" + input("Izvod_txt.SGN"), "-o" + output, "-l"}), ps::kAllVerified);
    EXPECT_TRUE(fs::exists(folders_.outputDir() + "Izvod.txt"));
}

TEST_F(WindowlessOnTestToken, AFolderIsProcessedFileByFileInNameOrder) {
    configure({"logged_in = yes"});
    const fs::path inbox = fs::path(folders_.outputDir()) / ".." / "inbox";
    fs::create_directory(inbox);
    for (const char* name : {"Paket_xml.ENC", "Promijenjen_txt.SGN", "Izvod_txt.SGN"})
        fs::copy_file(banktest::BankFile(name), inbox / name);
    testsupport::writeFile(inbox / "readme.txt", "not a bank file\n");
    // A folder is no file, whatever its name: under a bank file's name it fails with its own record.
    fs::create_directory(inbox / "nested.SGN");
    const std::string folder = fs::weakly_canonical(inbox).string() + "/";

    EXPECT_EQ(run({"-i" + folder, "-o" + folders_.outputDir(), "-l"}), ps::kSomeFailed);
    EXPECT_EQ(records(), (std::vector<std::string>{
                             "+Datoteka: " + folder + "Izvod_txt.SGN je ISPRAVNO potpisana ! [Izlaz:" +
                                 folders_.outputDir() + "Izvod.txt]",
                             "+Datoteka: " + folder + "Paket_xml.ENC je ISPRAVNO potpisana ! [Izlaz:" +
                                 folders_.outputDir() + "Paket.xml]",
                             "-Datoteka: " + folder + "Promijenjen_txt.SGN je NEISPRAVNO potpisana !",
                             "-Nastala je pogreška prilikom provjere datoteke \\r\\n" + folder +
                                 "nested.SGN\\r\\n >> Ulazna datoteka se ne može otvoriti !<< (nije obična datoteka)"}));
    EXPECT_EQ(outputs(), (std::vector<std::string>{"Izvod.txt", "Paket.xml"}));
}

struct NameCase {
    const char* name;
    const char* file;     // a bank file of the fixture
    const char* copyAs;   // the name the input has
    bool logged;          // "-l"
    int status;
    const char* output;   // the content written, when the file went to the bank-file processing
};

class SingleFileNames : public WindowlessOnTestToken, public testing::WithParamInterface<NameCase> {};

// "-i" naming one file: only a name holding ".ENC" or ".SGN" (in any letter case) goes to the bank-file
// processing, as the files of a folder; any other is left alone with a record of the mode's own, with or
// without "-l", and the status says that not every file was verified.
TEST_P(SingleFileNames, OnlyBankFileNamesAreProcessed) {
    const NameCase& c = GetParam();
    configure({"logged_in = yes"});
    const fs::path path = fs::path(folders_.outputDir()) / ".." / c.copyAs;
    fs::copy_file(banktest::BankFile(c.file), path);
    const testsupport::Bytes original = testsupport::readFile(path);
    std::vector<std::string> arguments{"-i" + path.string(), "-o" + folders_.outputDir()};
    arguments.push_back(c.logged ? "-l" : "x");
    EXPECT_EQ(run(arguments), c.status);
    EXPECT_EQ(testsupport::readFile(path), original) << "the input is untouched";
    EXPECT_EQ(outputs(), c.output ? std::vector<std::string>{c.output} : std::vector<std::string>{});
    if (!c.output) EXPECT_EQ(records(), std::vector<std::string>{"-" + text::NotABankFile(path.string())});
}

INSTANTIATE_TEST_SUITE_P(
    WindowlessMode, SingleFileNames,
    testing::Values(
        // A bank container under a plain name would verify: it is still not taken.
        NameCase{"PlainText", "Izvod_txt.SGN", "izvod.txt", true, ps::kSomeFailed, nullptr},
        NameCase{"PlainTextWithoutLog", "Izvod_txt.SGN", "izvod.txt", false, ps::kSomeFailed, nullptr},
        // A ZIP of a container would be unpacked and verified.
        NameCase{"Archive", "Paket_txt.SGN", "paket.zip", true, ps::kSomeFailed, nullptr},
        NameCase{"LowerCaseSgn", "Izvod_txt.SGN", "izvod_txt.sgn", true, ps::kAllVerified, "izvod.txt"},
        NameCase{"LowerCaseEnc", "Izvod_txt.ENC", "izvod_txt.enc", true, ps::kAllVerified, "izvod.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowlessMode, OnSoftHsmWithThePinFromADescriptor) {
    testsupport::TempDir store;
    banktest::UseOwnTokenStore(store.path().string());
    useModule(BANK_SOFTHSM_MODULE);
    PinPipe pin("1234\n");
    const std::string file = input("Izvod_txt.ENC");
    EXPECT_EQ(run({"-i" + file, "-o" + folders_.outputDir(), "-l"}, pin.fd()), ps::kAllVerified);
    EXPECT_EQ(testsupport::readFile(folders_.outputDir() + "Izvod.txt"), testsupport::readFile(banktest::BankFile("izvod.txt")));
    EXPECT_EQ(records().size(), 1u);
}

}  // namespace
