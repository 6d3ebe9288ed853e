#include "startup/command_line_mode.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "bankfile/bank_file.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/module_binding.h"
#include "cryptoki/pkcs_ret_codes.h"
#include "platform/path_names.h"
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

constexpr std::size_t kArgumentLimit = 2000;
// A PIN longer than this is refused even when the token names no smaller limit.
constexpr std::size_t kPinLimit = 1024;

using platform::FileNamePart;
using platform::FolderOf;
using platform::IsFolder;
using platform::IsRegularFile;
using platform::Upper;

bool IsBankFileName(const std::string& name) {
    const std::string upper = Upper(name);
    return upper.find(".ENC") != std::string::npos || upper.find(".SGN") != std::string::npos;
}

// The names of a folder's entries that are bank files by name (the upper-case name holds ".ENC" or
// ".SGN"), whatever their kind, in name order; false when the folder cannot be listed. What each entry
// is, is judged once it is opened.
bool BankNamesIn(int folder, std::vector<std::string>& names) {
    const int listed = ::dup(folder);
    if (listed < 0) return false;
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
        ::close(listed);
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (IsBankFileName(name)) names.push_back(name);
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return complete;
}

// A descriptor closed at the end of its scope.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// Opens an input for reading without following a link at its name and without waiting on a pipe.
int OpenInput(int folder, const std::string& name) {
    int fd;
    do {
        fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// One run of the mode: each stop writes its record and gives kModeStopped.
class CommandLineRun {
public:
    CommandLineRun(AppContext& context, const CommandLineEnvironment& environment)
        : context_(context), environment_(environment), card_(context.card), session_(context.CardSession) {}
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
    int openSession();
    int logIn(const cryptoki::TokenFacts& token);
    int process(const CommandLineSwitches& switches);

    AppContext& context_;
    const CommandLineEnvironment& environment_;
    cryptoki::Card& card_;
    const shell::CardSession& session_;  // the card's record, read
    std::string pin_;
    bool pinLent_ = false;
};

int CommandLineRun::run(const CommandLineSwitches& switches) {
    context_.CreateDmCollector();
    struct ReleaseOnExit {
        AppContext& context;
        ~ReleaseOnExit() {
            context.card.clearReaderNames();
            context.ReleaseDmCollector();
            // The mode ends without C_Logout, C_CloseSession or C_Finalize, also when it logged in
            // itself: with middleware whose login is shared between processes, finalising or logging
            // out here could end the login of the user's main window. The process's exit ends what a
            // per-process module holds; until then the module stays mapped, since unloading one that
            // was never finalised could take its code from under its own threads.
            context.card.leaveModuleToProcessEnd();
            context.UnloadModule();
        }
    } release{context_};

    if (switches.tooLong) {
        if (environment_.resolutionOver) environment_.resolutionOver();
        return stop(text::kSwitchTooLong);
    }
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

    card_.forgetSession();
    const CK_RV rv = card_.initializeForOneThread();
    if (rv != CKR_OK) return stop(text::WithCode(text::kInitializeFailed, rv));

    if (const int stopped = openSession(); stopped != kAllVerified) return stopped;
    return process(switches);
}

int CommandLineRun::openSession() {
    // Every slot the module has, then the first ten kept: asking for ten of more would only fail with
    // CKR_BUFFER_TOO_SMALL and read as "no readers".
    std::vector<CK_SLOT_ID> all;
    CK_RV rv = card_.allSlots(all);
    if (rv != CKR_OK) return stop(text::WithCode(text::kNoReaders, rv));
    const CK_ULONG listed = all.size();
    const CK_ULONG kept = std::min<CK_ULONG>(listed, shell::CardSession::kSlotCapacity);

    std::vector<std::string> readerNames;
    std::vector<std::string> namesBySlot(kept);
    for (CK_ULONG i = 0; i < kept; ++i) {
        CK_SLOT_INFO info{};
        if (card_.slotInfo(all[i], info) != CKR_OK) continue;
        const auto* description = reinterpret_cast<const char*>(info.slotDescription);
        std::string name(description, sizeof info.slotDescription);
        name.erase(name.find_last_not_of(' ') + 1);
        readerNames.push_back(name);
        namesBySlot[i] = name;
    }
    card_.setReaders(all.data(), listed, std::move(readerNames));

    CK_ULONG present = 0;
    rv = card_.presentTokens(present);
    if (rv != CKR_OK || present == 0) return stop(text::kNoToken);

    int index = 0;
    if (session_.slotCount > 1) {
        for (CK_ULONG i = 0; i < session_.slotCount; ++i) {
            if (card_.tokenFacts(session_.slots[i]).rv == CKR_OK) {
                index = static_cast<int>(i);
                break;
            }
        }
    }
    rv = card_.tokenFacts(session_.slots[index]).rv;
    if (rv != CKR_OK) return stop(text::WithCode(text::kTokenInfoFailed, rv));

    // By slot, not by the list's place: a slot without a description has no entry in readerNames.
    card_.selectSlot(session_.slots[index], namesBySlot[index]);
    // No callback: nobody in this mode would take the events.
    rv = card_.openSession(static_cast<CK_VOID_PTR>(nullptr), static_cast<CK_NOTIFY>(nullptr));
    if (rv != CKR_OK) {
        const int stopped = stop(text::WithCode(text::kOpenSessionFailed, rv));
        card_.closeSlotSessions(session_.slotId);
        return stopped;
    }
    card_.markConnected();
    card_.chooseReader(index);

    const cryptoki::Card::SessionFacts sessionFacts = card_.sessionFacts();
    if (sessionFacts.rv != CKR_OK) return stop(text::WithCode(text::kSessionInfoFailed, sessionFacts.rv));
    card_.setLoggedIn(sessionFacts.userLoggedIn);

    if (!session_.loggedIn) {
        const cryptoki::TokenFacts token = card_.tokenFacts();
        if (token.present && !token.initialised) return stop(text::kNotInitialized);
    }

    const cryptoki::TokenFacts token = card_.tokenFacts();
    if (const int stopped = logIn(token); stopped != kAllVerified) return stopped;
    if (!session_.loggedIn) {
        return stop(token.present && token.pinStatus == shell::PinStatus::Locked ? text::kLocked
                                                                                 : text::kNotLoggedIn);
    }
    return kAllVerified;
}

// A login lasts one process on Linux: with a PIN from PELORIN_PIN_FD, or on a reader with its own PIN
// pad, the mode logs in itself. Without either nothing changes: a session not logged in stops the mode.
int CommandLineRun::logIn(const cryptoki::TokenFacts& token) {
    const bool pinPad = token.present && token.pinPad;
    if (!environment_.pinDescriptor && !pinPad) return kAllVerified;
    if (environment_.pinDescriptor) {
        const std::size_t limit =
            token.maxPinLength > 0 && token.maxPinLength < kPinLimit ? token.maxPinLength : kPinLimit;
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
    if (token.present && token.pinStatus == shell::PinStatus::Locked) return kAllVerified;
    std::string pin = environment_.pinDescriptor ? pin_ : std::string();
    const CK_RV rv =
        card_.login(environment_.pinDescriptor ? cryptoki::PinSource::Descriptor : cryptoki::PinSource::PinPad, pin);
    platform::SecureWipe(pin);
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) return stop(text::WithCode(text::kLoginFailed, rv));
    card_.setLoggedIn(true);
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
    std::set<std::pair<std::uint64_t, std::uint64_t>> written;
    // An entry that cannot be opened as a regular file is a failure of its own, never a silent skip.
    auto refuse = [&](const std::string& path, int error) {
        const std::string message = error == ELOOP ? container::bank_text::InputNotARegularFile(path)
                                                   : container::bank_text::CannotOpenInput(path);
        reporter.report(container::BankMessage{container::bank_text::Same(message), platform::MessageIcon::Error});
        return false;
    };
    auto processOpened = [&](int fd, const std::string& path) {
        container::BankFileInput input;
        input.descriptor = fd;
        input.outputsWritten = &written;
        const container::BankFileOutcome outcome = container::ProcessBankFile(context_, path, output, reporter, input);
        return outcome.status == container::BankFileStatus::VerifiedAndWritten;
    };

    bool allVerified = true;
    if (!folder) {
        // A single file is taken by its name as a folder's files are: one naming no bank file is left
        // alone, and the record says why.
        if (!IsBankFileName(FileNamePart(switches.input))) {
            shell::RunLog::Append(session_.programDir, shell::RunLogRecord(false, text::NotABankFile(switches.input)));
            return kSomeFailed;
        }
        const Descriptor input(OpenInput(AT_FDCWD, switches.input));
        allVerified = input.fd >= 0 ? processOpened(input.fd, switches.input) : refuse(switches.input, errno);
        return allVerified ? kAllVerified : kSomeFailed;
    }
    const std::string inbox = shell::NormalizeFolder(switches.input);
    const Descriptor listed(::open(inbox.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> names;
    if (listed.fd < 0 || !BankNamesIn(listed.fd, names)) return stop(text::FolderUnreadable(inbox));
    for (const std::string& name : names) {
        const std::string path = inbox + name;
        const Descriptor input(OpenInput(listed.fd, name));
        allVerified &= input.fd >= 0 ? processOpened(input.fd, path) : refuse(path, errno);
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
            default: continue;
        }
        if (whole.size() > kArgumentLimit) switches.tooLong = true;
    }
    return switches;
}

int CommandLineMode(AppContext& context, const std::vector<std::string>& arguments,
                    const CommandLineEnvironment& environment) {
    const CommandLineSwitches switches = ParseSwitches(arguments);
    return CommandLineRun(context, environment).run(switches);
}

}  // namespace pelorin::startup
