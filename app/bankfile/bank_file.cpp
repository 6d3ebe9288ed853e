// The run over one bank file: trust files present, input opened, container verified directly, after
// decryption, or after unpacking a ZIP archive into the private temporary folder; then the carried
// file written out and the outcome reported.
#include "bankfile/bank_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <new>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bank_file_report.h"
#include "container/container_extract.h"
#include "cryptoki/token_objects.h"
#include "platform/path_names.h"
#include "platform/stop_cleanup.h"
#include "base/run_log.h"
#include "base/services.h"

namespace pelorin::container {
namespace {

using platform::MessageIcon;

using platform::FileNamePart;
using platform::IsRegularFile;
using platform::Upper;

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The process's umask, read without changing it (umask() alone would set it, for a moment, under
// every other thread that creates a file): from /proc where it says, else 077, the narrowest.
unsigned ProcessUmask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 077;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return mask & 0777;
    }
    return 077;
}

// The run's own folder, made afresh in the private temporary folder (a new name, mode 0700).
// Everything the run writes goes in it: the copy of the input, the plain text, the unpacked archive.
// It goes whole when the run ends, whichever way it ends, so no plain text and no entry stays behind:
// at the object's end, or, when the process is stopped by SIGINT or SIGTERM (which skips every
// destructor), through the stop clean-up the process's owner may have started. A run killed outright
// leaves its folder behind: the next run of the user removes every run folder that no living process
// holds (each run holds a lock on its own).
//
// The private folder is opened and checked once, and everything below it goes through descriptors:
// the run folder is made and opened relative to it, and the run's paths lead through the run folder's
// own descriptor (/proc/self/fd/N/), so a private folder renamed away and replaced by a link after the
// checks is never used.
class RunFolder {
public:
    RunFolder() = default;
    ~RunFolder() {
        if (runFd_ >= 0) ::close(runFd_);
        if (tempFd_ >= 0) {
            platform::RemoveTreeAt(tempFd_, name_);
            ::close(tempFd_);
        }
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    bool make() {
        std::string temp;
        tempFd_ = shell::OpenTempFolder(temp);
        if (tempFd_ < 0) return false;
        RemoveStaleRunFolders();
        std::random_device entropy;
        static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < 100 && runFd_ < 0; ++attempt) {
            std::string name = kRunFolderPrefix;
            for (int i = 0; i < 10; ++i) name += kLetters[entropy() % (sizeof kLetters - 1)];
            if (::mkdirat(tempFd_, name.c_str(), 0700) != 0) {
                if (errno == EEXIST) continue;
                return false;
            }
            name_ = name;
            // Before anything is written into it (a stop just before this line leaves an empty folder
            // at most); it stays registered until the folder is gone (the member goes after the
            // destructor's body).
            onStop_ = platform::StopCleanupFolder(temp + name);
            runFd_ = ::openat(tempFd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (runFd_ < 0 || ::flock(runFd_, LOCK_EX | LOCK_NB) != 0) return false;
        }
        if (runFd_ < 0) return false;
        const std::string byDescriptor = "/proc/self/fd/" + std::to_string(runFd_) + "/";
        struct stat through {};
        struct stat held {};
        // Where /proc is missing, the path by name is the only one left.
        path_ = ::stat(byDescriptor.c_str(), &through) == 0 && ::fstat(runFd_, &held) == 0 &&
                        through.st_ino == held.st_ino && through.st_dev == held.st_dev
                    ? byDescriptor
                    : temp + name_ + "/";
        return true;
    }
    const std::string& path() const { return path_; }  // ends in "/"

private:
    static constexpr const char* kRunFolderPrefix = "SGN";
    static constexpr std::time_t kStaleAfterSeconds = 60;

    // Run folders of earlier runs that were killed outright: a folder whose lock nobody holds.
    void RemoveStaleRunFolders() {
        const int listed = ::dup(tempFd_);
        if (listed < 0) return;
        DIR* dir = ::fdopendir(listed);
        if (dir == nullptr) {
            ::close(listed);
            return;
        }
        std::vector<std::string> stale;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind(kRunFolderPrefix, 0) != 0) continue;
            const int fd = ::openat(tempFd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            // A folder changed within the last minute may belong to a run that has made it but not yet
            // locked it; a killed run's folder waits for a later run.
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_mtime + kStaleAfterSeconds < std::time(nullptr) &&
                ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                stale.push_back(name);
            ::close(fd);
        }
        ::closedir(dir);
        for (const std::string& name : stale) platform::RemoveTreeAt(tempFd_, name);
    }

    int tempFd_ = -1;
    int runFd_ = -1;
    std::string name_;
    std::string path_;
    platform::StopCleanupFolder onStop_;
};

// Why the input could not be copied.
enum class SnapshotResult { Copied, NotOpened, NotARegularFile, Changed };

// Copies the input once into a new private file: everything the run verifies and extracts is read from
// that copy, so a file changed under the run after its signature was checked cannot bring in bytes the
// bank never signed. Only a regular file is read (a pipe would block the run for ever, a device never
// end), and no more of it than its size at the opening: a file that grew meanwhile is refused rather
// than followed to the end of the disk. fd is the caller's descriptor of the input, or -1 to open path.
// mode receives the input's permission bits.
SnapshotResult SnapshotInput(int fd, const std::string& path, const std::string& copyPath, FileStream& copy,
                             unsigned& mode) {
    int own = -1;
    if (fd < 0) {
        // O_NONBLOCK: opening a pipe without a writer would wait for one.
        own = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (own < 0) return SnapshotResult::NotOpened;
        fd = own;
    }
    struct CloseOwn {
        int fd;
        ~CloseOwn() {
            if (fd >= 0) ::close(fd);
        }
    } closer{own};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return SnapshotResult::NotOpened;
    if (!S_ISREG(st.st_mode)) return SnapshotResult::NotARegularFile;
    mode = static_cast<unsigned>(st.st_mode) & 0777;
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kBlockSize]);
    if (!buffer || !copy.open(copyPath, FileStream::Mode::CreatePrivate)) return SnapshotResult::NotOpened;
    const auto size = static_cast<std::int64_t>(st.st_size);
    for (std::int64_t at = 0;;) {
        // One byte beyond the size is asked for too: getting it means the file grew.
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kBlockSize, size - at + 1));
        const ssize_t got = ::pread(fd, buffer.get(), want, static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR) continue;
            return SnapshotResult::NotOpened;
        }
        if (at + got > size) return SnapshotResult::Changed;
        if (got == 0) break;
        if (!copy.write(buffer.get(), static_cast<std::size_t>(got))) return SnapshotResult::NotOpened;
        at += got;
    }
    return copy.seek(0) ? SnapshotResult::Copied : SnapshotResult::NotOpened;
}

// Remembers the last message a run showed through the context's message service, passing each on:
// the few messages that show in every mode are part of the run's outcome too. Put in place for the
// run's lifetime and taken away again on every exit.
class MessageTee final : public platform::MessageService {
public:
    MessageTee(AppContext& context, BankFileOutcome& outcome)
        : context_(context), outcome_(outcome), installed_(context.messageService()), next_(context.messages()) {
        context_.setMessageService(this);
    }
    ~MessageTee() override { context_.setMessageService(installed_); }
    MessageTee(const MessageTee&) = delete;
    MessageTee& operator=(const MessageTee&) = delete;

    platform::MessageAnswer show(const platform::Message& message) override {
        outcome_.message = message.text;
        outcome_.icon = message.icon;
        return next_.show(message);
    }

private:
    AppContext& context_;
    BankFileOutcome& outcome_;
    platform::MessageService* installed_;  // what the context had, nullptr included, put back at the end
    platform::MessageService& next_;
};

// Passes each message to the caller's reporter and keeps the last one for the outcome.
class OutcomeReporter final : public BankFileReporter {
public:
    OutcomeReporter(BankFileReporter& next, BankFileOutcome& outcome) : next_(next), outcome_(outcome) {}
    void report(const BankMessage& message) override {
        outcome_.message = message.text.box;
        outcome_.icon = message.icon;
        next_.report(message);
    }

private:
    BankFileReporter& next_;
    BankFileOutcome& outcome_;
};

// One run's state, so that every exit closes the streams and removes the temporary files.
class BankFileRun {
public:
    BankFileRun(AppContext& context, const std::string& path, const std::string& outputFolder,
                BankFileReporter& reporter, BankFileOutcome& outcome, const BankFileInput& input)
        : context_(context), path_(path), outputFolder_(outputFolder), reporter_(reporter, outcome),
          outcome_(outcome), programDir_(context.CardSession.programDir), input_options_(input) {}

    void run();

private:
    void report(const bank_text::Text& text, MessageIcon icon, bool success = false) {
        reporter_.report(BankMessage{text, icon, success});
    }
    void report(const std::string& text, MessageIcon icon, bool success = false) {
        report(bank_text::Same(text), icon, success);
    }
    // A verified file's message, and the end of an expired bank certificate after it.
    void reportVerified(const std::string& text, MessageIcon icon, bool success = false) {
        report(expiredOn_.empty() ? text : text + bank_text::CertificateExpired(expiredOn_), icon, success);
    }
    int verify(ByteStream& stream) {
        return VerifyContainerSignature(context_, stream, rootPath_, reporter_, &verified_, bundlePath_, &expiredOn_);
    }
    int unpack(const std::string& archivePath, bool decrypted);
    void reportResult(int result);
    static std::pair<std::uint64_t, std::uint64_t> FileId(const struct stat& st) {
        return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    }
    bool writtenInThisRun(const std::string& outputPath) const {
        struct stat st {};
        return input_options_.outputsWritten != nullptr && ::lstat(outputPath.c_str(), &st) == 0 &&
               input_options_.outputsWritten->count(FileId(st)) > 0;
    }
    void rememberWritten(const std::string& outputPath) {
        struct stat st {};
        if (input_options_.outputsWritten != nullptr && ::lstat(outputPath.c_str(), &st) == 0)
            input_options_.outputsWritten->insert(FileId(st));
    }

    AppContext& context_;
    const std::string path_;
    const std::string outputFolder_;
    OutcomeReporter reporter_;
    BankFileOutcome& outcome_;
    const std::string programDir_;
    const BankFileInput input_options_;
    unsigned inputMode_ = 0600;  // the input's permission bits
    std::string expiredOn_;      // the end of the bank certificate's validity, when it has passed
    std::string rootPath_;
    std::string bundlePath_;

    // First member of the streams, so it goes last: the streams are closed before their files go.
    RunFolder folder_;
    FileStream input_;  // the run's copy of the input
    std::unique_ptr<DecryptedStream> plain_;
    FileStream firstEntry_;
    ByteStream* verified_ = nullptr;
};

void BankFileRun::run() {
    if (!cryptoki::IsUserLoggedIn(context_, context_.CardSession.sessionHandle)) {
        report(bank_text::NotLoggedIn(), MessageIcon::Warning);
        return;
    }
    // Both trust files before the input is even opened: without them nothing can be verified.
    rootPath_ = programDir_ + kRootCertificateFile;
    bundlePath_ = programDir_ + kBankBundleFile;
    for (const std::string& trustFile : {rootPath_, bundlePath_}) {
        if (!Exists(trustFile)) {
            report(bank_text::TrustFileMissing(trustFile), MessageIcon::Error);
            return;
        }
    }
    const SnapshotResult snapshot =
        folder_.make() ? SnapshotInput(input_options_.descriptor, path_, folder_.path() + "input", input_, inputMode_)
                       : SnapshotResult::NotOpened;
    switch (snapshot) {
        case SnapshotResult::Copied: break;
        case SnapshotResult::NotOpened: report(bank_text::CannotOpenInput(path_), MessageIcon::Error); return;
        case SnapshotResult::NotARegularFile:
            report(bank_text::InputNotARegularFile(path_), MessageIcon::Error);
            return;
        case SnapshotResult::Changed: report(bank_text::InputChanged(path_), MessageIcon::Error); return;
    }
    LetWindowsRepaint(context_);

    int result = verify(input_);
    if (result == kNotAContainer) {
        const bool encryptedName = Upper(path_).find(".ENC") != std::string::npos;
        plain_ = DecryptBankFile(context_, input_, encryptedName ? &reporter_ : nullptr, folder_.path());
        if (plain_) {
            result = verify(*plain_);
            // Not a container: the plain text is taken as a ZIP archive.
            if (result == kNotAContainer) result = unpack(plain_->path(), true);
        } else if (!encryptedName) {
            result = unpack(folder_.path() + "input", false);
        } else {
            result = kVerifyFailed;  // the decryption has said why
        }
    }
    LetWindowsRepaint(context_);
    reportResult(result);
}

int BankFileRun::unpack(const std::string& archivePath, bool decrypted) {
    shell::ZipArchive ownZip;
    shell::ZipArchive& zip = context_.dmCollector ? context_.dmCollector->Zip : ownZip;
    struct CloseOnExit {
        shell::ZipArchive& zip;
        ~CloseOnExit() { zip.Close(); }
    } closer{zip};
    auto failed = [&] {
        if (decrypted) report(bank_text::DecryptionFailed(path_), MessageIcon::Error);
        else report(bank_text::CannotOpenInput(path_), MessageIcon::Error);
        return kVerifyFailed;
    };

    // A file that is no archive, or an archive without entries, is simply no container.
    if (zip.Open(archivePath) != shell::ZipResult::Ok || zip.EntryCount() < 1) return kNotAContainer;
    // Unpacked into a folder of the run's own, where nothing but the archive's entries can lie.
    const std::string folder = folder_.path() + "unpacked";
    switch (zip.ExtractAll(folder)) {
        case shell::ZipResult::Ok: break;
        // An archive with an entry that would land outside the folder, or one larger than the
        // component takes, is refused whole: the file counts as no container.
        case shell::ZipResult::UnsafeEntry:
        case shell::ZipResult::LimitExceeded: return kNotAContainer;
        default: return failed();
    }
    LetWindowsRepaint(context_);

    // Where the extraction really put the first entry, whatever its stored name looked like.
    const std::string extracted = zip.ExtractedPath(folder, 0);
    zip.Close();
    if (extracted.empty() || !IsRegularFile(extracted)) return failed();
    if (!firstEntry_.open(extracted, FileStream::Mode::ReadNoFollow)) {
        report(bank_text::CannotOpenInput(path_), MessageIcon::Error);
        return kVerifyFailed;
    }
    return verify(firstEntry_);
}

void BankFileRun::reportResult(int result) {
    switch (result) {
        case kVerified: {
            outcome_.status = BankFileStatus::VerifiedNotWritten;
            const std::string outputName = ContentOutputName(path_, context_.windows.askSavePath);
            // Only a file that was really written is reported as done.
            if (outputName.empty() || verified_ == nullptr) {
                reportVerified(bank_text::VerifiedNotWritten(path_), MessageIcon::Warning);
                return;
            }
            const std::string outputPath = outputFolder_ + FileNamePart(outputName);
            if (writtenInThisRun(outputPath)) {
                reportVerified(bank_text::OutputTakenInThisRun(path_, outputPath), MessageIcon::Error);
                return;
            }
            // Never readable by more users than the input was; the umask may narrow it further.
            const unsigned permissions = inputMode_ & 0666 & ~ProcessUmask();
            if (FileNamePart(outputName).empty() ||
                ExtractContainerContent(outputPath, *verified_, {}, permissions) != kExtracted) {
                reportVerified(bank_text::VerifiedWriteFailed(path_, outputPath), MessageIcon::Error);
                return;
            }
            rememberWritten(outputPath);
            outcome_.status = BankFileStatus::VerifiedAndWritten;
            outcome_.outputPath = outputPath;
            reportVerified(bank_text::VerifiedAndWritten(path_, outputPath), MessageIcon::Information, true);
            return;
        }
        case kDigestMismatch: report(bank_text::WronglySigned(path_), MessageIcon::Error); return;
        case kNotAContainer: report(bank_text::NotSigned(path_), MessageIcon::Error); return;
        case kNoWorkBuffer: report(bank_text::NoWorkBuffer(path_), MessageIcon::Error); return;
        case kNoCertificateMemory: report(bank_text::kNoCertificateMemory, MessageIcon::Error); return;
        case kNoSignatureMemory: report(bank_text::kNoSignatureMemory, MessageIcon::Error); return;
        case kCertificateNotHex: report(bank_text::kCertificateNotHex, MessageIcon::Error); return;
        case kSignatureNotHex: report(bank_text::kSignatureNotHex, MessageIcon::Error); return;
        default: return;
    }
}

}  // namespace

void MessageBoxReporter::report(const BankMessage& message) { context_.showMessage(message.text.box, message.icon); }

void RunLogReporter::report(const BankMessage& message) {
    shell::RunLog::Append(folder_, shell::RunLogRecord(message.success, message.text.log));
}

namespace bankfile {

bool DerElementFits(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < 2) return false;
    std::size_t header = 2;
    std::uint64_t length = data[1];
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 4 || size < 2 + count) return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data[2 + i];
        header += count;
    }
    return length <= size - header;
}

}  // namespace bankfile

BankFileOutcome ProcessBankFile(AppContext& context, const std::string& path, const std::string& outputFolder,
                                BankFileReporter& reporter, const BankFileInput& input) {
    BankFileOutcome outcome;
    BusyCursor busy(context);
    CardWork work(context);
    MessageTee tee(context, outcome);
    BankFileRun(context, path, outputFolder, reporter, outcome, input).run();
    return outcome;
}

BankFileOutcome ProcessBankFileByName(AppContext& context, const std::string& path, const std::string& outputFolder,
                                      BankFileReporter& reporter) {
    const std::string upper = Upper(path);
    if (upper.find(".ENC") != std::string::npos || upper.find(".SGN") != std::string::npos)
        return ProcessBankFile(context, path, outputFolder, reporter);
    BankFileOutcome outcome;
    outcome.status = BankFileStatus::NotABankFile;
    return outcome;
}

}  // namespace pelorin::container
