#include "startup/command_line_mode.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <sys/stat.h>
#include <utility>

#include "bankfile/bank_file.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/module_binding.h"
#include "cryptoki/pkcs_ret_codes.h"
#include "platform/library_loader.h"
#include "platform/secure_memory.h"
#include "base/registry.h"
#include "base/run_log.h"
#include "base/services.h"
#include "startup/pin_input.h"
#include "startup/startup_texts.h"

namespace pelorin::startup {

std::string text::WithCode(const char* text, CK_RV rv) {
    return text + std::to_string(rv) + ", " + cryptoki::PKCSRetCodes(rv) + " ]";
}

namespace {

using MF = cryptoki::ModuleFunctionTable;
constexpr std::size_t kArgumentLimit = 2000;
// A PIN longer than this is refused even when the token names no smaller limit.
constexpr std::size_t kPinLimit = 1024;

std::string Upper(std::string value) {
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return value;
}

bool IsBankFileName(const std::string& name) {
    const std::string upper = Upper(name);
    return upper.find(".ENC") != std::string::npos || upper.find(".SGN") != std::string::npos;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The bank files of a folder, by name: regular files whose upper-case name holds ".ENC" or ".SGN".
std::vector<std::string> BankFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (IsBankFileName(name) && IsRegularFile(folder + name)) names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (std::string& name : names) name = folder + name;
    return names;
}

bool UserState(const CK_SESSION_INFO& info) {
    return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS;
}

// One run of the mode: each stop writes its record and gives kModeStopped.
class CommandLineRun {
public:
    CommandLineRun(AppContext& context, const CommandLineEnvironment& environment)
        : context_(context), environment_(environment), module_(context.ModuleFunctionTable),
          session_(context.CardSession) {}
    ~CommandLineRun() {
        platform::SecureWipe(pin_);
        if (pinLent_) context_.contextPin = nullptr;
    }
    CommandLineRun(const CommandLineRun&) = delete;
    CommandLineRun& operator=(const CommandLineRun&) = delete;

    int run(const CommandLineSwitches& switches);

private:
    int stop(const std::string& record) {
        shell::RunLog::Append(session_.programDir, shell::RunLogRecord(false, record));
        return kModeStopped;
    }
    template <typename Fn, typename... Args>
    CK_RV call(Fn* MF::*entry, Args&&... args) {
        return cryptoki::CallModule(module_, entry, std::forward<Args>(args)...);
    }
    int openSession();
    int logIn(const CK_TOKEN_INFO& token);
    int process(const CommandLineSwitches& switches);

    AppContext& context_;
    const CommandLineEnvironment& environment_;
    const cryptoki::ModuleFunctionTable& module_;
    shell::CardSession& session_;
    std::string pin_;
    bool pinLent_ = false;
};

int CommandLineRun::run(const CommandLineSwitches& switches) {
    context_.CreateDmCollector();
    struct ReleaseOnExit {
        AppContext& context;
        ~ReleaseOnExit() {
            context.CardSession.readerNames.clear();
            context.ReleaseDmCollector();
            // The mode ends without C_Logout, C_CloseSession or C_Finalize, also when it logged in
            // itself: with middleware whose login is shared between processes, finalising or logging
            // out here could end the login of the user's main window. The process's exit ends what a
            // per-process module holds; until then the module stays mapped, since unloading one that
            // was never finalised could take its code from under its own threads.
            context.CardSession.cryptokiReady = false;
            platform::keepLoadedUntilExit(context.CardSession.moduleHandle.get());
            context.UnloadModule();
        }
    } release{context_};

    bool bound = false;
    cryptoki::ModuleChooser* chooser = environment_.chooser;
    if (chooser == nullptr) {
        if (environment_.resolutionOver) environment_.resolutionOver();
        return stop(text::kModuleNotLoaded);
    }
    const int resolved = cryptoki::ResolveAndBindModule(context_, shell::kRegKeyModules,
                                                        cryptoki::BindingOptions{true, false, false}, bound, *chooser);
    if (environment_.resolutionOver) environment_.resolutionOver();
    if (resolved != 1) return stop(text::kModuleNotLoaded);

    session_.sessionHandle = 0;
    session_.connected = false;
    const CK_RV rv = call(&MF::C_Initialize, static_cast<CK_VOID_PTR>(nullptr));
    session_.cryptokiReady = rv == CKR_OK;
    if (rv != CKR_OK) return stop(text::WithCode(text::kInitializeFailed, rv));

    if (const int stopped = openSession(); stopped != kAllVerified) return stopped;
    return process(switches);
}

int CommandLineRun::openSession() {
    // Every slot the module has, then the first ten kept: asking for ten of more would only fail with
    // CKR_BUFFER_TOO_SMALL and read as "no readers".
    CK_ULONG count = 0;
    CK_RV rv = call(&MF::C_GetSlotList, static_cast<CK_BBOOL>(CK_FALSE), static_cast<CK_SLOT_ID_PTR>(nullptr), &count);
    std::vector<CK_SLOT_ID> all(std::max<CK_ULONG>(count, 1));
    if (rv == CKR_OK) rv = call(&MF::C_GetSlotList, static_cast<CK_BBOOL>(CK_FALSE), all.data(), &count);
    if (rv != CKR_OK) return stop(text::WithCode(text::kNoReaders, rv));
    session_.setSlots(all.data(), std::min<CK_ULONG>(count, all.size()));

    session_.readerNames.clear();
    std::vector<std::string> namesBySlot(session_.slotCount);
    for (CK_ULONG i = 0; i < session_.slotCount; ++i) {
        CK_SLOT_INFO info{};
        if (call(&MF::C_GetSlotInfo, session_.slots[i], &info) != CKR_OK) continue;
        const auto* description = reinterpret_cast<const char*>(info.slotDescription);
        std::string name(description, sizeof info.slotDescription);
        name.erase(name.find_last_not_of(' ') + 1);
        session_.readerNames.push_back(name);
        namesBySlot[i] = name;
    }

    CK_ULONG present = 0;
    rv = call(&MF::C_GetSlotList, static_cast<CK_BBOOL>(CK_TRUE), static_cast<CK_SLOT_ID_PTR>(nullptr), &present);
    if (rv != CKR_OK || present == 0) return stop(text::kNoToken);

    int index = 0;
    CK_TOKEN_INFO token{};
    if (session_.slotCount > 1) {
        for (CK_ULONG i = 0; i < session_.slotCount; ++i) {
            if (call(&MF::C_GetTokenInfo, session_.slots[i], &token) == CKR_OK) {
                index = static_cast<int>(i);
                break;
            }
        }
    }
    rv = call(&MF::C_GetTokenInfo, session_.slots[index], &token);
    if (rv != CKR_OK) return stop(text::WithCode(text::kTokenInfoFailed, rv));

    session_.slotId = session_.slots[index];
    // By slot, not by the list's place: a slot without a description has no entry in readerNames.
    session_.readerName = namesBySlot[index];
    CK_SESSION_HANDLE handle = 0;
    rv = call(&MF::C_OpenSession, session_.slotId, static_cast<CK_FLAGS>(CKF_RW_SESSION | CKF_SERIAL_SESSION),
              static_cast<CK_VOID_PTR>(nullptr), static_cast<CK_NOTIFY>(nullptr), &handle);
    if (rv != CKR_OK) {
        const int stopped = stop(text::WithCode(text::kOpenSessionFailed, rv));
        call(&MF::C_CloseAllSessions, session_.slotId);
        return stopped;
    }
    session_.sessionHandle = handle;
    session_.connected = true;
    session_.readerIndex = index;

    CK_SESSION_INFO info{};
    rv = call(&MF::C_GetSessionInfo, handle, &info);
    if (rv != CKR_OK) return stop(text::WithCode(text::kSessionInfoFailed, rv));
    session_.loggedIn = UserState(info);

    if (!session_.loggedIn && call(&MF::C_GetTokenInfo, session_.slotId, &token) == CKR_OK &&
        (token.flags & (CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED)) == 0)
        return stop(text::kNotInitialized);

    if (call(&MF::C_GetTokenInfo, session_.slotId, &token) != CKR_OK) token = CK_TOKEN_INFO{};
    if (const int stopped = logIn(token); stopped != kAllVerified) return stopped;
    if (!session_.loggedIn) {
        return stop(shell::PinStatusOf(token.flags) == shell::PinStatus::Locked ? text::kLocked
                                                                                : text::kNotLoggedIn);
    }
    return kAllVerified;
}

// A login lasts one process on Linux: with a PIN from PELORIN_PIN_FD, or on a reader with its own PIN
// pad, the mode logs in itself. Without either nothing changes: a session not logged in stops the mode.
int CommandLineRun::logIn(const CK_TOKEN_INFO& token) {
    const bool pinPad = (token.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
    if (!environment_.pinDescriptor && !pinPad) return kAllVerified;
    if (environment_.pinDescriptor) {
        const std::size_t limit =
            token.ulMaxPinLen > 0 && token.ulMaxPinLen < kPinLimit ? token.ulMaxPinLen : kPinLimit;
        switch (ReadPin(*environment_.pinDescriptor, limit, pin_)) {
            case PinRead::Ok: break;
            case PinRead::Unreadable: return stop(text::kPinUnreadable);
            case PinRead::TooLong: return stop(text::kPinTooLong);
        }
        // A key that wants the PIN again for every use gets the same one.
        context_.contextPin = [this](const std::string&, std::string& pin) {
            pin = pin_;
            return true;
        };
        pinLent_ = true;
    }
    if (session_.loggedIn) return kAllVerified;
    // A locked PIN is not tried again: that could only fail.
    if (shell::PinStatusOf(token.flags) == shell::PinStatus::Locked) return kAllVerified;
    std::string pin = environment_.pinDescriptor ? pin_ : std::string();
    auto* bytes = environment_.pinDescriptor ? reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()) : nullptr;
    const CK_RV rv = call(&MF::C_Login, session_.sessionHandle, static_cast<CK_USER_TYPE>(CKU_USER), bytes,
                          static_cast<CK_ULONG>(pin.size()));
    platform::SecureWipe(pin);
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) return stop(text::WithCode(text::kLoginFailed, rv));
    session_.loggedIn = true;
    return kAllVerified;
}

int CommandLineRun::process(const CommandLineSwitches& switches) {
    const bool folder = IsFolder(switches.input);
    std::string output = switches.output;
    if (output.empty()) output = folder ? switches.input : FolderOf(switches.input);
    output = shell::NormalizeFolder(output);

    container::SilentReporter silent;
    container::RunLogReporter logged(session_.programDir);
    container::BankFileReporter& reporter =
        switches.mode == 2 ? static_cast<container::BankFileReporter&>(logged) : silent;
    const std::vector<std::string> files =
        folder ? BankFilesIn(shell::NormalizeFolder(switches.input)) : std::vector<std::string>{switches.input};
    bool allVerified = true;
    for (const std::string& file : files) {
        // A single file is taken by its name as a folder's files are: one naming no bank file is left
        // alone, and the record says why.
        const container::BankFileOutcome outcome = container::ProcessBankFileByName(context_, file, output, reporter);
        if (outcome.status == container::BankFileStatus::NotABankFile)
            shell::RunLog::Append(session_.programDir, shell::RunLogRecord(false, text::NotABankFile(file)));
        allVerified &= outcome.status == container::BankFileStatus::VerifiedAndWritten;
    }
    return allVerified ? kAllVerified : kSomeFailed;
}

}  // namespace

CommandLineSwitches ParseSwitches(const std::vector<std::string>& arguments) {
    CommandLineSwitches switches;
    for (const std::string& whole : arguments) {
        const std::string argument = whole.substr(0, kArgumentLimit);
        if (argument.size() < 2 || argument[0] != '-') continue;
        const std::string value = argument.substr(2);
        switch (std::tolower(static_cast<unsigned char>(argument[1]))) {
            case 'i': switches.input = value; break;
            case 'o': switches.output = value; break;
            case 'l': switches.mode = 2; break;
            default: break;
        }
    }
    return switches;
}

int CommandLineMode(AppContext& context, const std::vector<std::string>& arguments,
                    const CommandLineEnvironment& environment) {
    const CommandLineSwitches switches = ParseSwitches(arguments);
    return CommandLineRun(context, environment).run(switches);
}

}  // namespace pelorin::startup
