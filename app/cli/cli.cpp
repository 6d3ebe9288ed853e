/*
 * A command-line front end with four commands: list, sign, signers and verify. Run looks the
 * command up in a table, Parse fills an Options value from only that command's permitted options,
 * and the command function does the work, returning kAllDone, kStopped or kSomeFailed. Every
 * command except signers goes through a Session, which chooses and loads the cryptoki module,
 * initialises it, picks a token and may log in. The Session holds the PIN and installs a PIN
 * callback on the shared AppContext that points back at itself, so the Session must outlive every
 * signature made through it. Results go to stdout and diagnostics to stderr.
 */
#include "cli/cli.h"

#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "bankfile/bank_file.h"
#include "base/registry.h"
#include "base/services.h"
#include "cli/cli_texts.h"
#include "container/byte_stream.h"
#include "container/container_digest.h"
#include "container/container_grammar.h"
#include "container/container_paths.h"
#include "container/container_writer.h"
#include "cryptoki/card.h"
#include "cryptoki/certificate_details.h"
#include "cryptoki/digest_info.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/key_pairs.h"
#include "cryptoki/module_binding.h"
#include "cryptoki/module_list.h"
#include "cryptoki/pkcs_ret_codes.h"
#include "platform/path_names.h"
#include "platform/secure_memory.h"
#include "startup/pin_input.h"

namespace pelorin::cli {

namespace {

// Upper bound on a PIN read from a descriptor. It applies when the token reports no maximum
// length, or one at or above this bound.
constexpr std::size_t kPinLimit = 1024;

using cryptoki::ModuleFunctionTable;
using cryptoki::VelmoFunctionTable;

// Diagnostics always go to stderr with the shared prefix, which leaves stdout for results only.
void Error(const std::string& line) { std::fprintf(stderr, "%s%s\n", text::kPrefix, line.c_str()); }

// Writes the line and yields kStopped, so a caller can end with a single `return Stop(...)`.
int Stop(const std::string& line) {
    Error(line);
    return kStopped;
}

// Appends the numeric code, a comma, the code's name and a closing " ]" to the given text. For
// example, `WithCode(t, 6)` yields t followed by "6, " and the name of code 6.
std::string WithCode(const char* text, CK_RV rv) {
    return text + std::to_string(rv) + ", " + cryptoki::PKCSRetCodes(rv) + " ]";
}

// The command's options and operands: "--name VALUE", "--name=VALUE", "-o FOLDER", flags.
struct Options {
    // An empty string means "not given". ChooseModule, Session::open, Sign and Verify each fall
    // back to their own default in that case.
    std::string module, token, key, output, trust;
    bool json = false, help = false;
    // Arguments that are not options, kept in command-line order; everything after "--" also lands
    // here.
    std::vector<std::string> operands;
};

// Walks the arguments once. "--" ends option parsing, and "-" alone or any word without a leading
// dash is an operand. "--name=VALUE" is split only for double-dash options. A valued option
// otherwise takes the next argument whatever it looks like. A repeated option keeps its last
// value. Returns false after writing the error for an unknown option or a missing value.
bool Parse(const std::vector<std::string>& arguments, const std::vector<std::string>& valued,
           const std::vector<std::string>& flags, Options& options) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string argument = arguments[i];
        if (argument == "--") {
            options.operands.insert(options.operands.end(), arguments.begin() + i + 1, arguments.end());
            return true;
        }
        // A lone "-" has size 1 and is therefore kept as an operand.
        if (argument.size() < 2 || argument[0] != '-') {
            options.operands.push_back(argument);
            continue;
        }
        std::optional<std::string> inlineValue;
        // Only double-dash options are split at '=', so "-o=dir" stays whole and is then rejected
        // as an unknown option.
        if (const auto equals = argument.find('='); argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            inlineValue = argument.substr(equals + 1);
            argument.erase(equals);
        }
        // Help is honoured for every command and parsing continues. An unknown option later on the
        // line still makes Parse fail.
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            continue;
        }
        // Of the flags, only --json sets a field; any other listed flag is accepted and ignored.
        if (std::find(flags.begin(), flags.end(), argument) != flags.end()) {
            if (argument == "--json") options.json = true;
            continue;
        }
        if (std::find(valued.begin(), valued.end(), argument) == valued.end()) {
            Error(text::kUnknownOption + argument);
            return false;
        }
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < arguments.size()) {
            // The next argument is consumed even if it starts with a dash: "--token -o" sets token
            // to "-o".
            value = arguments[++i];
        } else {
            Error(text::kMissingValue + argument);
            return false;
        }
        if (argument == "--module") options.module = value;
        else if (argument == "--token") options.token = value;
        else if (argument == "--key") options.key = value;
        else if (argument == "-o" || argument == "--output") options.output = value;
        else if (argument == "--trust") options.trust = value;
    }
    return true;
}

// The module to load: --module, else the one the settings name ("DLL", then the first of "ALL_DLL"),
// else the first registered through p11-kit. The settings are only read: choosing on the command line
// changes nobody's choice for the windows.
std::string ChooseModule(const AppContext& context, const std::string& given) {
    // A module given on the command line wins outright and is not checked here; load reports it if
    // binding fails.
    if (!given.empty()) return given;
    std::string value;
    // A zero result means the value was read. A value shorter than two characters counts as unset,
    // and the search moves on to the list.
    if (shell::ReadRegStringUserFirst(shell::kRegKeyModules, shell::kRegValueModule, value) == 0 && value.size() >= 2)
        return value;
    if (shell::ReadRegStringUserFirst(shell::kRegKeyModules, shell::kRegValueAllModules, value) == 0) {
        // The first entry whose "dll=" field has at least two characters is chosen; the remaining
        // entries are never looked at.
        for (const std::string& entry : cryptoki::BuildModuleList(value)) {
            const std::string file = cryptoki::EntryField("dll=", entry);
            if (file.size() >= 2) return file;
        }
    }
    // registeredModules is a callable that may be empty, and it is only invoked when set.
    if (context.registeredModules) {
        for (const std::string& entry : cryptoki::BuildModuleList(context.registeredModules())) {
            const std::string file = cryptoki::EntryField("dll=", entry);
            if (file.size() >= 2) return file;
        }
    }
    // An empty result makes load stop with kNoModule.
    return std::string();
}

// The module loaded, bound and initialised, and the tokens reached through it.
class Session {
public:
    // card_ is a reference to context.card, so the Session and the rest of the program drive the
    // same card object.
    explicit Session(AppContext& context) : context_(context), card_(context.card) {}
    // The PIN is wiped first, then the callback is cleared. The callback captures `this`, so a
    // call through it after destruction would read freed memory.
    ~Session() {
        platform::SecureWipe(pin_);
        context_.contextPin = nullptr;
    }
    // Not copyable, because the installed callback refers to this exact object and the PIN must
    // have a single owner.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // kAllDone, or kStopped with its line written.
    int load(const std::string& givenModule) {
        // The order matters. The Velmo functions are bound and checked before the module, and the
        // module's file name is handed to the card before the module is bound and initialised.
        // Each failure writes its own line and yields kStopped.
        const std::string module = ChooseModule(context_, givenModule);
        if (module.empty()) return Stop(text::kNoModule);
        if (!cryptoki::BindVelmoFunctions(context_) || !cryptoki::VelmoFunctionsPresent(context_.VelmoFunctionTable))
            return Stop(text::kModuleNotLoaded + std::string(cryptoki::kVelmoLibraryName));
        card_.setModuleFileName(platform::FileNamePart(module));
        if (!cryptoki::BindModuleFunctions(context_, module, false, false)) return Stop(text::kModuleNotLoaded + module);
        const CK_RV rv = card_.initializeForOneThread();
        if (rv != CKR_OK) return Stop(WithCode(text::kInitializeFailed, rv));
        return kAllDone;
    }

    int slots(std::vector<CK_SLOT_ID>& all) {
        const CK_RV rv = card_.allSlots(all);
        if (rv != CKR_OK) return Stop(WithCode(text::kNoReaders, rv));
        return kAllDone;
    }

    // The PKCS#11 slot description is a fixed-width, blank-padded field without a terminating NUL.
    // It is copied at full width and trailing blanks are cut. An all-blank field gives npos + 1,
    // which wraps to 0 and leaves an empty name; a failed query also gives an empty name.
    std::string readerName(CK_SLOT_ID slot) const {
        CK_SLOT_INFO info{};
        if (card_.slotInfo(slot, info) != CKR_OK) return std::string();
        std::string name(reinterpret_cast<const char*>(info.slotDescription), sizeof info.slotDescription);
        name.erase(name.find_last_not_of(' ') + 1);
        return name;
    }

    // A session on the token named by label or serial (the first present token when empty), logged
    // in with the PIN from PELORIN_PIN_FD or on the reader's PIN pad.
    int open(const std::string& wanted, bool logIn) {
        // Listing the slots can stop the command with its own kStopped line.
        std::vector<CK_SLOT_ID> all;
        if (const int stopped = slots(all); stopped != kAllDone) return stopped;
        std::optional<CK_SLOT_ID> chosen;
        cryptoki::TokenFacts token;
        for (CK_SLOT_ID slot : all) {
            const cryptoki::TokenFacts facts = card_.tokenFacts(slot);
            if (!facts.present) continue;
            // A token matches by exact label, or by a serial equal to the upper-cased request, so
            // "ab12" finds serial "AB12". The first present match wins.
            if (!wanted.empty() && facts.label != wanted && facts.serial != platform::Upper(wanted)) continue;
            chosen = slot;
            token = facts;
            break;
        }
        if (!chosen) return Stop(wanted.empty() ? std::string(text::kNoToken) : text::kTokenNotFound + wanted);
        // The card is given every slot, then the chosen slot and its reader name, before the
        // session is opened.
        card_.setReaders(all.data(), all.size(), {});
        card_.selectSlot(*chosen, readerName(*chosen));
        CK_RV rv = card_.openSession(static_cast<CK_VOID_PTR>(nullptr), static_cast<CK_NOTIFY>(nullptr));
        if (rv != CKR_OK) return Stop(WithCode(text::kOpenSessionFailed, rv));
        // The token's label is remembered only once the session is open and marked connected.
        card_.markConnected();
        label_ = token.label;
        // Callers that do not need a login get a plain session, and no PIN is read.
        if (!logIn) return kAllDone;

        // Whether the user is already logged in is recorded from the session's state. A failed
        // query counts as not logged in.
        const cryptoki::Card::SessionFacts session = card_.sessionFacts();
        card_.setLoggedIn(session.rv == CKR_OK && session.userLoggedIn);
        // A locked PIN stops the command before any PIN is read or tried.
        if (token.pinStatus == shell::PinStatus::Locked) return Stop(text::kLocked);
        const std::optional<int> descriptor = startup::PinDescriptorFromEnvironment();
        // The PIN comes from the descriptor when one is given, otherwise from the reader's PIN
        // pad. With neither there is no way to log in.
        if (!descriptor && !token.pinPad) return Stop(text::kNoPin);
        if (descriptor) {
            // Uses the token's maximum when it lies in 1..1023, else kPinLimit. A maximum of 8
            // gives 8; 0 or 4096 gives 1024.
            const std::size_t limit =
                token.maxPinLength > 0 && token.maxPinLength < kPinLimit ? token.maxPinLength : kPinLimit;
            // Any read result not listed here falls through and continues like Ok.
            switch (startup::ReadPin(*descriptor, limit, pin_)) {
                case startup::PinRead::Ok: break;
                case startup::PinRead::Unreadable: return Stop(text::kPinUnreadable);
                case startup::PinRead::TooLong: return Stop(text::kPinTooLong);
            }
            // A key that wants the PIN for every use gets the same one, for each signature.
            context_.contextPin = [this](const std::string&, std::string& pin) {
                pin = pin_;
                return true;
            };
        }
        // When the session already shows a logged-in user, no second login is attempted.
        if (context_.CardSession.loggedIn) return kAllDone;
        // A copy is handed to login and wiped straight after, so pin_ itself stays intact for
        // later signatures. A PIN-pad login receives an empty string.
        std::string pin = descriptor ? pin_ : std::string();
        rv = card_.login(descriptor ? cryptoki::PinSource::Descriptor : cryptoki::PinSource::PinPad, pin);
        platform::SecureWipe(pin);
        // A token that reports the user as already logged in counts as success.
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) return Stop(WithCode(text::kLoginFailed, rv));
        card_.setLoggedIn(true);
        return kAllDone;
    }

    // Logs in on the session now held when a PIN is given, for the private objects; silent otherwise.
    // The PIN is read once and serves every token.
    void logInQuietly() {
        // The PIN is read only on the first call; later calls, one per token in List, reuse it.
        // The token's own maximum length is not consulted here.
        if (!pinTried_) {
            pinTried_ = true;
            const std::optional<int> descriptor = startup::PinDescriptorFromEnvironment();
            // A negative descriptor, an unreadable PIN or one that is too long all leave havePin_
            // false, and every later call then returns at once.
            if (descriptor && *descriptor >= 0 && startup::ReadPin(*descriptor, kPinLimit, pin_) == startup::PinRead::Ok)
                havePin_ = true;
        }
        if (!havePin_) return;
        std::string pin = pin_;
        // A failed login is ignored, so the listing shows whatever objects the session can see
        // without it.
        if (card_.login(cryptoki::PinSource::Descriptor, pin) == CKR_OK) card_.setLoggedIn(true);
        platform::SecureWipe(pin);
    }

    // The session handle the card last recorded in the context, set by openSession in open or by
    // useSession in List.
    CK_SESSION_HANDLE handle() const { return context_.CardSession.sessionHandle; }

private:
    AppContext& context_;
    cryptoki::Card& card_;
    std::string pin_;
    std::string label_;
    bool pinTried_ = false;
    bool havePin_ = false;
};

// Any status other than Locked or FinalTry is shown as the normal text.
std::string PinStatusText(shell::PinStatus status) {
    switch (status) {
        case shell::PinStatus::Locked: return text::kPinLocked;
        case shell::PinStatus::FinalTry: return text::kPinFinalTry;
        default: return text::kPinNormal;
    }
}

// The range is always printed. Days left are shown only while notAfter is not before now, so
// notAfter equal to now still shows a day count rather than "expired".
std::string ValidityText(const cryptoki::CertificateDetails& details, std::time_t now) {
    std::string line = cryptoki::FormatUtc(details.notBefore) + " - " + cryptoki::FormatUtc(details.notAfter);
    const long days = cryptoki::DaysLeft(details.notAfter, now);
    if (details.notAfter < now) return line + " (" + text::kExpired + ")";
    return line + " (" + std::to_string(days) + " " + text::kDaysLeft + ")";
}

// One timestamp is taken per certificate, so the days-left figure matches the moment it is
// printed.
void PrintCertificate(const cryptoki::CertificateDetails& details, const char* indent) {
    const std::time_t now = std::time(nullptr);
    std::printf("%s%s: %s\n", indent, text::kSubject, details.subject.c_str());
    std::printf("%s%s: %s\n", indent, text::kIssuer, details.issuer.c_str());
    std::printf("%s%s: %s\n", indent, text::kSerial, details.serial.c_str());
    std::printf("%s%s: %s\n", indent, text::kValidity, ValidityText(details, now).c_str());
}

// ---- list

int List(AppContext& context, const Options& options) {
    // Every slot is listed in turn. A slot without a token, or with an uninitialised token, gets a
    // one-line note and is skipped. Otherwise a separate session is opened, a quiet login is
    // tried, the key pairs are printed and the session is closed again.
    Session session(context);
    if (const int stopped = session.load(options.module); stopped != kAllDone) return stopped;
    std::vector<CK_SLOT_ID> all;
    if (const int stopped = session.slots(all); stopped != kAllDone) return stopped;
    for (CK_SLOT_ID slot : all) {
        std::printf("%s %lu: %s\n", text::kReader, static_cast<unsigned long>(slot), session.readerName(slot).c_str());
        const cryptoki::TokenFacts token = context.card.tokenFacts(slot);
        if (!token.present) {
            std::printf("  %s\n", text::kNoTokenInReader);
            continue;
        }
        std::printf("  %s: %s\n", text::kToken, token.label.c_str());
        std::printf("  %s: %s\n", text::kSerial, token.serial.c_str());
        if (!token.initialised) {
            std::printf("  %s\n", text::kNotInitialised);
            continue;
        }
        std::printf("  %s: %s\n", text::kPinStatus, PinStatusText(token.pinStatus).c_str());
        CK_SESSION_HANDLE handle = 0;
        // Only CKF_SERIAL_SESSION is set, so this is a read-only session. A slot whose session
        // fails to open is skipped without a message.
        if (context.card.call(&ModuleFunctionTable::C_OpenSession, slot, CK_FLAGS(CKF_SERIAL_SESSION), nullptr,
                              CK_NOTIFY(nullptr), &handle) != CKR_OK)
            continue;
        // Recording the session on the card is what lets the quiet login below act on this slot's
        // session.
        context.card.useSession(slot, handle);
        session.logInQuietly();
        std::vector<cryptoki::KeyPair> pairs;
        // A failed search is reported but does not stop the listing; the pairs found so far are
        // still printed.
        if (!cryptoki::FindKeyPairs(context, handle, pairs)) Error(text::kSearchFailed);
        // At most one pair is marked. It is identified by address, so the pointer must come from
        // this same vector.
        const cryptoki::KeyPair* signing = cryptoki::SigningPair(pairs);
        for (const cryptoki::KeyPair& pair : pairs) {
            // The temporary string behind c_str() lives until the end of the full expression, so
            // printf reads a valid pointer.
            std::printf("  %s ID %s%s\n", text::kPair, cryptoki::HexId(pair.id).c_str(),
                        &pair == signing ? (std::string(" (") + text::kSigningPairMark + ")").c_str() : "");
            std::printf("    %s: %s\n", text::kLabel, pair.label.c_str());
            // A key handle of 0 means no private-key object was found for this pair.
            std::printf("    %s: %s\n", text::kKey, pair.key != 0 ? text::kKeyPresent : text::kKeyNotSeen);
            if (pair.key != 0)
                std::printf("    %s: %s\n", text::kAlwaysAuthenticate, pair.alwaysAuthenticate ? text::kYes : text::kNo);
            // There are three cases: no certificate object, a certificate object that could not be
            // parsed, or full certificate details with key usage.
            if (pair.certificate == 0) {
                std::printf("    %s\n", text::kNoCertificate);
            } else if (!pair.details) {
                std::printf("    %s\n", text::kUnreadableCertificate);
            } else {
                PrintCertificate(*pair.details, "    ");
                std::printf("    %s: %s\n", text::kKeyUsage, cryptoki::KeyUsageText(*pair.details).c_str());
            }
        }
        context.card.closeSession(handle);
    }
    // The exit status reflects only whether stdout could be flushed; slots skipped along the way
    // do not change it.
    return std::fflush(stdout) == 0 ? kAllDone : kSomeFailed;
}

// ---- sign

std::string WriteResultText(int result) {
    // Maps a container-writer result to its message. kContainerNotOpened and any unlisted code
    // share the "not written" text.
    switch (result) {
        case container::kInputNotOpened: return text::kSignInputNotOpened;
        case container::kContainerNotOpened: return text::kSignContainerNotWritten;
        case container::kWriteNoMemory: return text::kSignNoMemory;
        case container::kNoCertificate: return text::kSignNoCertificate;
        case container::kNotSigned: return text::kSignNotSigned;
        default: return text::kSignContainerNotWritten;
    }
}

// The target is opened, and so truncated, before the source is checked. A missing source therefore
// still leaves an empty target behind.
bool CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out) return false;
    out << in.rdbuf();
    out.flush();
    // Fails on a read error from the source or any error writing the target.
    return !in.bad() && out.good();
}

// A container signed again into another folder: the signer is appended to a copy in a private folder
// beside the target, which then takes the target's place whole.
int AppendInto(CK_SESSION_HANDLE handle, const std::string& path, const std::string& target,
               const container::ContainerServices& services) {
    // mkdtemp needs the trailing six X characters and replaces them in place, which is why the
    // string's own buffer is passed. The folder sits beside the target so that the later rename
    // stays on one file system.
    std::string work = platform::FolderOf(target) + ".pelorin-cli-XXXXXX";
    if (::mkdtemp(work.data()) == nullptr) return container::kContainerNotOpened;
    // The copy keeps the target's file name inside the private folder.
    const std::string copy = work + "/" + platform::FileNamePart(target);
    int result = container::kContainerNotOpened;
    if (CopyFile(path, copy)) {
        // The original path is read as input while the copy, which begins as the whole container,
        // is written as the output.
        result = container::WriteSignedContainer(handle, path, copy, services);
        // rename replaces the target in one step. A failed rename is reported like a container
        // that could not be opened.
        if (result == container::kWritten && std::rename(copy.c_str(), target.c_str()) != 0)
            result = container::kContainerNotOpened;
    }
    // Cleanup runs on every path. After a successful rename the copy is already gone, and removing
    // the folder only works once it is empty.
    std::remove(copy.c_str());
    ::rmdir(work.c_str());
    return result;
}

int Sign(AppContext& context, const Options& options) {
    // At least one file is required before anything is loaded.
    if (options.operands.empty()) return Stop(text::kNoFiles);
    std::string output;
    if (!options.output.empty()) {
        // An -o that is not an existing folder stops the command before the module is touched. The
        // normalised folder is joined directly to file names below.
        if (!platform::IsFolder(options.output)) return Stop(text::kNotAFolder + options.output);
        output = shell::NormalizeFolder(options.output);
    }
    Session session(context);
    if (const int stopped = session.load(options.module); stopped != kAllDone) return stopped;
    // Signing always logs in.
    if (const int stopped = session.open(options.token, true); stopped != kAllDone) return stopped;

    // The default services sign with whatever the context provides; --key replaces the certificate
    // reader and the signer below.
    container::ContainerServices services = container::DefaultContainerServices(context);
    std::vector<cryptoki::KeyPair> pairs;
    if (!options.key.empty()) {
        if (!cryptoki::FindKeyPairs(context, session.handle(), pairs)) return Stop(text::kSearchFailed);
        // The pair must carry a private key handle and a certificate value, or the key counts as
        // absent.
        const cryptoki::KeyPair* pair = cryptoki::PairWithId(pairs, options.key);
        if (pair == nullptr || pair->key == 0 || pair->certificateValue.empty())
            return Stop(text::kNoSuchKey + options.key);
        // The choice is among the pairs that may sign: a key-management key's signature would carry a
        // certificate the bank refuses for signing.
        if (!pair->details || !cryptoki::AllowsSigning(*pair->details))
            return Stop(text::kKeyNotForSigning + options.key);
        // The certificate and key handle are copied into the callbacks, so the callbacks no longer
        // depend on the pairs vector. The context is captured by reference and outlives every
        // signature.
        const std::vector<std::uint8_t> certificate = pair->certificateValue;
        const CK_OBJECT_HANDLE key = pair->key;
        services.readCertificate = [certificate](CK_SESSION_HANDLE, std::vector<std::uint8_t>& value) {
            value = certificate;
            return true;
        };
        services.signDigest = [&context, key](CK_SESSION_HANDLE handle, const std::uint8_t (&digest)[20],
                                              std::vector<std::uint8_t>& signature) {
            return cryptoki::SignDigestInfoWithKey(context, handle, key, digest, signature);
        };
    }

    // Progress is drawn only when stderr is a terminal, because it rewrites the line with a
    // carriage return.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    bool allSigned = true;
    for (const std::string& path : options.operands) {
        if (terminal) {
            // Captures the current path by reference and is replaced on every iteration. Example:
            // 512 of 2048 bytes gives 25 %, and a total of 0 gives 100 %.
            services.progress = [&path](std::int64_t done, std::int64_t total) {
                const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
                std::fprintf(stderr, "\r%s: %d %%", path.c_str(), percent);
                return true;
            };
        }
        bool appending = false;
        {
            container::FileStream input;
            // A file that opens and is already a signed container gets a signer appended; anything
            // else gets a new container.
            appending = input.open(path, container::FileStream::Mode::Read) && container::IsSignedContainer(input);
        }
        const std::string beside = container::ContainerPathFor(path);
        // Without -o the target is the container path beside the input; with -o it is that name
        // inside the folder.
        const std::string target = output.empty() ? beside : output + platform::FileNamePart(beside);
        int result = 0;
        // There are three cases. Appending with an -o target different from the input goes through
        // a private copy. Appending otherwise is done in place, even when the container name
        // differs from the input. A new container is written to the target.
        if (appending && target != path && !output.empty())
            result = AppendInto(session.handle(), path, target, services);
        else
            result = container::WriteSignedContainer(session.handle(), path, appending ? path : target, services);
        // "\033[K" erases the rest of the progress line after the carriage return.
        if (terminal) std::fprintf(stderr, "\r\033[K");
        if (result == container::kWritten) {
            // An in-place append without -o reports the input path as its destination.
            std::printf("%s -> %s\n", path.c_str(), appending && output.empty() ? path.c_str() : target.c_str());
        } else {
            Error(path + ": " + WriteResultText(result));
            allSigned = false;
        }
    }
    std::fflush(stdout);
    // One failed file does not stop the others; it only changes the exit status.
    return allSigned ? kAllDone : kSomeFailed;
}

// ---- signers

struct Signer {
    std::vector<std::uint8_t> certificate;
    // Both byte vectors are decoded from the hex text between the markers.
    std::vector<std::uint8_t> signature;
    // Stays false when either hex field is malformed. The signer is still kept, so the numbering
    // of later signers does not shift.
    bool decoded = false;
};

// Accepts an even number of hex digits in either case, with no separators. For example, "0aFF"
// gives {0x0A, 0xFF}, and empty text gives no bytes with true. On failure the bytes decoded so far
// remain.
bool FromHex(std::string_view hex, std::vector<std::uint8_t>& bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int value = 0;
        for (int j = 0; j < 2; ++j) {
            const char c = hex[i + j];
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) return false;
            value = value * 16 + digit;
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

// The signer blocks after the signed part's last "</File>", in signing order.
std::vector<Signer> SignersAfter(const std::string& tail) {
    // The markers must match exactly, CRLFs included; a block with other spacing is not
    // recognised.
    static constexpr std::string_view kOpen = "<Signer>\r\n<Certificate>\r\n";
    static constexpr std::string_view kMiddle = "\r\n</Certificate>\r\n<Sign>\r\n";
    static constexpr std::string_view kClose = "\r\n</Sign>\r\n</Signer>";
    std::vector<Signer> signers;
    std::size_t at = 0;
    // Each search resumes after the previous block's close. An unfinished block ends the scan, so
    // any block after it is ignored.
    while ((at = tail.find(kOpen, at)) != std::string::npos) {
        const std::size_t certificate = at + kOpen.size();
        const std::size_t middle = tail.find(kMiddle, certificate);
        if (middle == std::string::npos) break;
        const std::size_t signature = middle + kMiddle.size();
        const std::size_t close = tail.find(kClose, signature);
        if (close == std::string::npos) break;
        Signer signer;
        signer.decoded = FromHex(std::string_view(tail).substr(certificate, middle - certificate), signer.certificate) &&
                         FromHex(std::string_view(tail).substr(signature, close - signature), signer.signature);
        signers.push_back(std::move(signer));
        at = close + kClose.size();
    }
    return signers;
}

bool ReadWhole(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// The signature is the full SHA-1 DigestInfo of the signed part under the certificate's key.
bool SignatureHolds(const AppContext& context, const Signer& signer, const container::Sha1Digest& digest) {
    // Signatures over 512 bytes are rejected before decryption, because the output buffer below
    // holds only 512 bytes.
    if (!signer.decoded || signer.certificate.empty() || signer.signature.empty() || signer.signature.size() > 512)
        return false;
    // The certificate must parse before its key is used.
    if (!cryptoki::ReadCertificateDetails(signer.certificate)) return false;
    RSAPublicKey key{};
    if (CallVelmo(context.VelmoFunctionTable, &VelmoFunctionTable::X509ExtractRSAPublicKey, signer.certificate.data(),
                  &key) != 0)
        return false;
    std::uint8_t output[512] = {};
    std::uint32_t length = 0;
    if (CallVelmo(context.VelmoFunctionTable, &VelmoFunctionTable::RSAPublicDecrypt, output, &length,
                  signer.signature.data(), static_cast<std::uint32_t>(signer.signature.size()), &key) != 0)
        return false;
    // The expected DigestInfo is built from the first kSha1DigestLength bytes of the digest,
    // viewed as a fixed-size array. Both the length and every byte of the decrypted block must
    // match it.
    const cryptoki::Sha1DigestInfo expected = cryptoki::MakeSha1DigestInfo(
        *reinterpret_cast<const std::uint8_t(*)[cryptoki::kSha1DigestLength]>(digest.data()));
    return length == expected.size() && std::equal(expected.begin(), expected.end(), output);
}

// The trust folder's root (RootCA.crt, self-signed) and the certificates of its bundle (sgn.p7c).
struct Trust {
    // Set only when the root file was read and its signature checks under its own key.
    bool present = false;
    RSAPublicKey rootKey{};
    // Empty when sgn.p7c is missing; the chain then succeeds only if the certificate checks
    // directly under the root.
    std::vector<std::vector<std::uint8_t>> bundle;
};

Trust ReadTrust(const AppContext& context, const std::string& folder) {
    Trust trust;
    std::vector<std::uint8_t> root, bundle;
    // The folder is joined directly to the file name, so it must already end in a separator.
    if (!ReadWhole(folder + "RootCA.crt", root) || root.empty()) return trust;
    // The root's key is extracted first, then the root is checked under that key. Either failure
    // leaves present false.
    if (CallVelmo(context.VelmoFunctionTable, &VelmoFunctionTable::X509ExtractRSAPublicKey, root.data(),
                  &trust.rootKey) != 0 ||
        CallVelmo(context.VelmoFunctionTable, &VelmoFunctionTable::X509CheckCert, root.data(),
                  static_cast<std::uint32_t>(root.size()), &trust.rootKey) != 0)
        return trust;
    if (ReadWhole(folder + "sgn.p7c", bundle)) trust.bundle = cryptoki::BundleCertificates(bundle);
    trust.present = true;
    return trust;
}

// Up from the certificate through the bundle's certificates, each checked under its issuer's key, until
// one verifies under the root's key.
bool ReachesRoot(const AppContext& context, const Trust& trust, const std::vector<std::uint8_t>& certificate) {
    // Each step first tries the current certificate under the root's key. Otherwise it takes the
    // first bundle certificate whose subject equals the current issuer, which is not the current
    // certificate itself, and under whose key the current one verifies.
    std::vector<std::uint8_t> current = certificate;
    // At most bundle size + 1 certificates are tried against the root, so a cycle among bundle
    // certificates cannot loop forever. With 2 bundle certificates, for instance, at most 3 are
    // tried.
    for (std::size_t depth = 0; depth <= trust.bundle.size(); ++depth) {
        if (CallVelmo(context.VelmoFunctionTable, &VelmoFunctionTable::X509CheckCert, current.data(),
                      static_cast<std::uint32_t>(current.size()), &trust.rootKey) == 0)
            return true;
        const auto details = cryptoki::ReadCertificateDetails(current);
        if (!details) return false;
        const std::vector<std::uint8_t>* issuer = nullptr;
        for (const auto& candidate : trust.bundle) {
            const auto candidateDetails = cryptoki::ReadCertificateDetails(candidate);
            if (!candidateDetails || candidateDetails->subjectName != details->issuerName || candidate == current) continue;
            RSAPublicKey key{};
            if (CallVelmo(context.VelmoFunctionTable, &VelmoFunctionTable::X509ExtractRSAPublicKey, candidate.data(),
                          &key) == 0 &&
                CallVelmo(context.VelmoFunctionTable, &VelmoFunctionTable::X509CheckCert, current.data(),
                          static_cast<std::uint32_t>(current.size()), &key) == 0) {
                issuer = &candidate;
                break;
            }
        }
        if (issuer == nullptr) return false;
        current = *issuer;
    }
    return false;
}

int Signers(AppContext& context, const Options& options) {
    if (options.operands.empty()) return Stop(text::kNoFiles);
    // Only VelmoRSA is needed: no token is touched.
    if (!cryptoki::BindVelmoFunctions(context) || !cryptoki::VelmoFunctionsPresent(context.VelmoFunctionTable))
        return Stop(text::kModuleNotLoaded + std::string(cryptoki::kVelmoLibraryName));
    // Without --trust, the "cacert" folder under the program directory is used. The trust is read
    // once for all files.
    const std::string trustFolder =
        shell::NormalizeFolder(options.trust.empty() ? context.CardSession.programDir + "cacert" : options.trust);
    const Trust trust = ReadTrust(context, trustFolder);
    const container::Sha1Functions sha1 = container::Sha1Functions::FromVelmoTable(context.VelmoFunctionTable);

    bool allRead = true;
    // A file that cannot be opened or is not a signed container is reported and skipped, and it
    // marks the run as failed.
    for (const std::string& path : options.operands) {
        container::FileStream input;
        if (!input.open(path, container::FileStream::Mode::Read)) {
            Error(path + ": " + text::kCannotOpen);
            allRead = false;
            continue;
        }
        if (!container::IsSignedContainer(input)) {
            Error(path + ": " + text::kNotAContainer);
            allRead = false;
            continue;
        }
        // The container check has read from the stream, so the stream is rewound before hashing.
        input.seek(0);
        // Without a digest, every signer of this file is reported as bad.
        const std::optional<container::Sha1Digest> digest = container::DigestSignedPart(input, sha1);
        std::vector<std::uint8_t> buffer(container::kWorkBufferSize);
        const std::optional<std::int64_t> end = container::FindLastOffset(input, "</File>", buffer.data());
        std::string tail;
        // Reads from the last "</File>" to end of file in block-sized chunks. It stops at end of
        // file, at a read error, or once 64 MiB (64 << 20 = 67,108,864 bytes) are collected,
        // checked after each chunk, so one block more may be appended.
        if (end && input.seek(*end)) {
            std::size_t got = 0;
            do {
                if (!input.read(buffer.data(), container::kBlockSize, got)) break;
                tail.append(reinterpret_cast<const char*>(buffer.data()), got);
            } while (got > 0 && tail.size() < (std::size_t{64} << 20));
        }
        // When no "</File>" was found the tail is empty, which leads to the no-signers error.
        const std::vector<Signer> signers = SignersAfter(tail);
        // The name is printed first, so even a file without signers has its line on stdout
        // alongside the error on stderr.
        std::printf("%s\n", path.c_str());
        if (signers.empty()) {
            Error(path + ": " + text::kNoSigners);
            allRead = false;
            continue;
        }
        for (std::size_t i = 0; i < signers.size(); ++i) {
            const Signer& signer = signers[i];
            std::printf("  %s %zu\n", text::kSigner, i + 1);
            // An undecodable signer gets no details. It is shown as unreadable and can never be
            // trusted.
            const auto details = signer.decoded ? cryptoki::ReadCertificateDetails(signer.certificate) : std::nullopt;
            if (details)
                PrintCertificate(*details, "    ");
            else
                std::printf("    %s\n", text::kUnreadableCertificate);
            const bool holds = digest && SignatureHolds(context, signer, *digest);
            std::printf("    %s: %s\n", text::kSignature, holds ? text::kSignatureGood : text::kSignatureBad);
            // "No trust" wins whenever the trust folder was unusable; otherwise the chain needs
            // readable details and a path to the root.
            const char* chain = !trust.present ? text::kChainNoTrust
                                : details && ReachesRoot(context, trust, signer.certificate) ? text::kChainTrusted
                                                                                            : text::kChainNotTrusted;
            std::printf("    %s: %s\n", text::kChain, chain);
            // Only a bad signature affects the exit status; an untrusted chain is printed but does
            // not.
            if (!holds) allRead = false;
        }
    }
    std::fflush(stdout);
    return allRead ? kAllDone : kSomeFailed;
}

// ---- verify

std::string Json(const std::string& value) {
    std::string out = "\"";
    for (unsigned char c : value) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// One line of a message: its line breaks (the bank-file messages carry CRLFs) become blanks.
std::string OneLine(std::string message) {
    // CRs and LFs become spaces, runs of spaces collapse to one, and trailing spaces go. Tabs
    // stay, and one leading space survives. For example, "Bad\r\nfile \r\n" becomes "Bad file".
    for (char& c : message)
        if (c == '\r' || c == '\n') c = ' ';
    std::string collapsed;
    for (char c : message) {
        if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
        collapsed += c;
    }
    while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    return collapsed;
}

bool IsBankFileName(const std::string& name) {
    // The match is case-insensitive and anywhere in the name, so "a.sgn.bak" also counts.
    const std::string upper = platform::Upper(name);
    return upper.find(".ENC") != std::string::npos || upper.find(".SGN") != std::string::npos;
}

// The folder is joined directly to entry names, so it must end in a separator. The result holds
// full paths in sorted order, and an unopenable folder gives an empty list.
std::vector<std::string> BankFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // "." and ".." fail the name test, and only regular files are kept.
            if (IsBankFileName(name) && platform::IsRegularFile(folder + name)) names.push_back(folder + name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int Verify(AppContext& context, const Options& options) {
    if (options.operands.empty()) return Stop(text::kNoFiles);
    // An -o that is not a folder stops the command before the module is loaded.
    if (!options.output.empty() && !platform::IsFolder(options.output)) return Stop(text::kNotAFolder + options.output);
    Session session(context);
    if (const int stopped = session.load(options.module); stopped != kAllDone) return stopped;
    if (const int stopped = session.open(options.token, true); stopped != kAllDone) return stopped;
    // Created before the loop and released after it; no return lies between, so the release is
    // always reached.
    context.CreateDmCollector();

    container::SilentReporter silent;
    bool allVerified = true;
    // Writes one result per file, either as a JSON object or as an OK/FAIL text line. It flushes
    // at once so each result appears as soon as its file is done, and any failure clears
    // allVerified.
    const auto line = [&](const std::string& file, bool ok, const std::string& detail) {
        if (options.json) {
            std::printf("{\"file\": %s, \"status\": %s, %s: %s}\n", Json(file).c_str(), ok ? "\"OK\"" : "\"FAIL\"",
                        ok ? "\"output\"" : "\"reason\"", Json(detail).c_str());
        } else if (ok) {
            std::printf("OK %s -> %s\n", file.c_str(), detail.c_str());
        } else {
            std::printf("FAIL %s: %s\n", file.c_str(), detail.c_str());
        }
        std::fflush(stdout);
        allVerified &= ok;
    };
    for (const std::string& operand : options.operands) {
        // A folder operand expands to the bank files in it. A folder with none is reported only on
        // stderr and counts as a failure.
        const bool folder = platform::IsFolder(operand);
        std::vector<std::string> files;
        if (folder) {
            files = BankFilesIn(shell::NormalizeFolder(operand));
            if (files.empty()) {
                Error(text::kNoBankFiles + operand);
                allVerified = false;
            }
        } else {
            // A file operand is passed on without checking that it exists; the processing reports
            // any trouble.
            files.push_back(operand);
        }
        for (const std::string& file : files) {
            // Only the file-name part is tested, so a folder name containing ".SGN" does not
            // qualify the file.
            if (!IsBankFileName(platform::FileNamePart(file))) {
                line(file, false, text::kNotABankFile);
                continue;
            }
            // Output goes to -o, else to the file's own folder, else to "." when the path has no
            // folder part. So "a.sgn" writes to ".", and "/in/a.sgn" writes to "/in".
            const std::string output = shell::NormalizeFolder(
                !options.output.empty() ? options.output : platform::FolderOf(file).empty() ? "." : platform::FolderOf(file));
            const container::BankFileOutcome outcome = container::ProcessBankFile(context, file, output, silent);
            // Only a verified and written file counts as OK; every other status becomes a FAIL
            // with its message on one line.
            if (outcome.status == container::BankFileStatus::VerifiedAndWritten)
                line(file, true, outcome.outputPath);
            else
                line(file, false, OneLine(outcome.message));
        }
    }
    context.ReleaseDmCollector();
    return allVerified ? kAllDone : kSomeFailed;
}

}  // namespace

int Run(AppContext& context, const std::vector<std::string>& arguments) {
    // With no command there is nothing to run.
    if (arguments.empty()) return Stop(text::kNoCommand);
    // General help is recognised only as the first argument; "sign help" treats "help" as an
    // operand.
    if (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help") {
        std::fputs(text::kUsage, stdout);
        return kAllDone;
    }
    const std::string command = arguments[0];
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    struct Command {
        const char* name;
        const char* help;
        std::vector<std::string> valued;
        std::vector<std::string> flags;
        int (*run)(AppContext&, const Options&);
    };
    // Each command lists the valued options and flags it accepts; Parse rejects any other option
    // for that command.
    const Command commands[] = {
        {"list", text::kListHelp, {"--module"}, {}, List},
        {"sign", text::kSignHelp, {"--module", "--token", "--key", "-o", "--output"}, {}, Sign},
        {"signers", text::kSignersHelp, {"--module", "--trust"}, {}, Signers},
        {"verify", text::kVerifyHelp, {"--module", "--token", "-o", "--output"}, {"--json"}, Verify},
    };
    for (const Command& candidate : commands) {
        if (command != candidate.name) continue;
        Options options;
        // Parse has already written its error, so only the status is returned.
        if (!Parse(rest, candidate.valued, candidate.flags, options)) return kStopped;
        // Command help is printed after parsing, so "sign a --help" shows help, but an invalid
        // option alongside --help still fails first.
        if (options.help) {
            std::fputs(candidate.help, stdout);
            return kAllDone;
        }
        return candidate.run(context, options);
    }
    // A name matching no table entry is reported with the name as given.
    return Stop(text::kUnknownCommand + command);
}

}  // namespace pelorin::cli
