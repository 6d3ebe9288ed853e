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
#include <optional>
#include <string_view>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bank_file_report.h"
#include "container/container_extract.h"
#include "container/container_grammar.h"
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

// The input as it was at the opening, read through its descriptor and never past that size: what the
// one pass learns the container's layout from, and where the signer's fields are read.
class DescriptorStream final : public ByteStream {
public:
    DescriptorStream(int fd, std::int64_t size) : fd_(fd), size_(size) {}
    std::int64_t size() override { return size_; }
    std::int64_t position() const override { return position_; }
    bool seek(std::int64_t offset) override {
        if (offset < 0 || offset > size_) return false;
        position_ = offset;
        return true;
    }
    bool read(std::uint8_t* into, std::size_t want, std::size_t& got) override {
        got = 0;
        want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(want), size_ - position_));
        if (!ReadFully(fd_, into, want, position_, got)) return false;
        position_ += static_cast<std::int64_t>(got);
        return true;
    }
    // Reads want bytes at offset, fewer only at the file's end; false on an error.
    static bool ReadFully(int fd, std::uint8_t* into, std::size_t want, std::int64_t offset, std::size_t& got) {
        got = 0;
        while (got < want) {
            const ssize_t n = ::pread(fd, into + got, want - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_;
    std::int64_t size_;
    std::int64_t position_ = 0;
};

// Where a plain container's parts lie: the signed part [start, end) and the carried file
// [contentBegin, contentEnd) inside it, by the same rules as the digest and the extraction.
struct ContainerLayout {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t contentBegin = 0;
    std::int64_t contentEnd = 0;
};

// The signed part's bytes before and after the carried file: a few dozen in any container the bank
// writes. A container with more there is read the long way, through the run's copy.
constexpr std::int64_t kMaxFrameBytes = 1024 * 1024;

std::optional<ContainerLayout> FindLayout(ByteStream& input, std::uint8_t* buffer) {
    if (!IsSignedContainer(input)) return std::nullopt;
    const std::optional<std::int64_t> start = FindFirstOffset(input, "<TimeStamp>", 0, buffer);
    const std::optional<std::int64_t> lastFile = FindLastOffset(input, "</File>", buffer);
    const std::optional<CdataSection> section = FindCdataSection(input, buffer);
    if (!start || !lastFile || !section) return std::nullopt;
    ContainerLayout layout{*start, *lastFile + 7, section->open + 11, section->close - 2};
    if (!(layout.start < layout.contentBegin && layout.contentBegin <= layout.contentEnd &&
          layout.contentEnd < layout.end && layout.end <= input.size()))
        return std::nullopt;
    if (layout.contentBegin - layout.start > kMaxFrameBytes || layout.end - layout.contentEnd > kMaxFrameBytes)
        return std::nullopt;
    return layout;
}

// Whether the signed part whose first bytes are head and last bytes are tail (everything between them
// is the carried file) puts the carried file exactly there by the extraction's rules: the first
// "<![CDATA[" of the part opens it, 11 bytes before its first byte; the last "]]>" that ends before the
// part's closing "</File>" closes it, 2 bytes after its last. These are rules over the signed bytes
// alone, so once the signature verifies them, what lies between is the bank's carried file, whatever
// the input held when its layout was read.
bool FrameMatches(const std::vector<std::uint8_t>& head, const std::vector<std::uint8_t>& tail) {
    constexpr std::string_view kStart = "<TimeStamp>";
    constexpr std::string_view kOpen = "<![CDATA[";
    constexpr std::string_view kClose = "]]>";
    constexpr std::string_view kFileEnd = "</File>";
    const std::string_view h(reinterpret_cast<const char*>(head.data()), head.size());
    const std::string_view t(reinterpret_cast<const char*>(tail.data()), tail.size());
    if (h.size() < 11 || h.substr(0, kStart.size()) != kStart || h.find(kOpen) != h.size() - 11) return false;
    if (t.size() < 2 + kClose.size() + kFileEnd.size() || t.substr(t.size() - kFileEnd.size()) != kFileEnd)
        return false;
    // Occurrences that end at or before the closing "</File>" count; the last of them must be at 2.
    const std::string_view counted = t.substr(0, t.size() - kFileEnd.size());
    return counted.rfind(kClose) == 2;
}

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
    // A plain container in one pass over the input: NotTaken when the input is no plain container (or
    // one whose layout asks for the run's copy), and nothing of it was written.
    enum class PassResult { Done, Changed, NotTaken };
    PassResult onePass(int fd);
    // Puts the one pass's work file under outputPath; false when it cannot be.
    bool finishOnePass(const std::string& outputPath, unsigned permissions);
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

    // The input when the run opened it itself (the caller's descriptor is the caller's to close).
    struct OwnInput {
        int fd = -1;
        ~OwnInput() {
            if (fd >= 0) ::close(fd);
        }
        OwnInput& operator=(int opened) {
            fd = opened;
            return *this;
        }
        operator int() const { return fd; }
    } ownInput_;
    // The one pass's output, written beside its final name under a work name of its own, and removed
    // unless it was renamed into place.
    struct PassOutput {
        // Removes the work file when SIGINT or SIGTERM stops the process, which skips the destructor.
        platform::StopCleanupFolder onStop;
        std::unique_ptr<WritableFile> file;
        std::string workPath;
        bool writeFailed = false;
        ~PassOutput() {
            file.reset();
            if (!workPath.empty()) RemoveFile(workPath);
        }
    } pass_;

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
    // Opened once: the one pass and the copy both read through this descriptor.
    int fd = input_options_.descriptor;
    if (fd < 0) {
        // O_NONBLOCK: opening a pipe without a writer would wait for one.
        ownInput_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (ownInput_ < 0) {
            report(bank_text::CannotOpenInput(path_), MessageIcon::Error);
            return;
        }
        fd = ownInput_;
    }
    switch (onePass(fd)) {
        case PassResult::Done: return;
        case PassResult::Changed: report(bank_text::InputChanged(path_), MessageIcon::Error); return;
        case PassResult::NotTaken: break;
    }
    const SnapshotResult snapshot =
        folder_.make() ? SnapshotInput(fd, path_, folder_.path() + "input", input_, inputMode_)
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

// One pass over a plain container: the signed part is read once, through the descriptor, into the
// digest pipeline's buffers; the helper digests each buffer while this thread writes the carried
// file's bytes of the same buffer into a new private file beside the output. That file takes its name
// only once the digest of exactly those buffers has verified under the bank's chain: the bytes written
// are the bytes verified, whatever another process does to the input meanwhile, and no copy of the
// input is written. An archive (read at random places) or a container with an unusual frame goes the
// long way, through the run's copy.
BankFileRun::PassResult BankFileRun::onePass(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return PassResult::NotTaken;
    const auto size = static_cast<std::int64_t>(st.st_size);
    const Sha1Functions sha1 = Sha1Functions::FromVelmoTable(context_.VelmoFunctionTable);
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kWorkBufferSize]);
    std::unique_ptr<std::uint8_t[]> memory(new (std::nothrow) std::uint8_t[DigestPipeline::kMemorySize]);
    if (!sha1.bound() || !buffer || !memory) return PassResult::NotTaken;
    DescriptorStream input(fd, size);
    const std::optional<ContainerLayout> layout = FindLayout(input, buffer.get());
    if (!layout) return PassResult::NotTaken;
    // Private until whole; without it the long way reports why the output cannot be written.
    pass_.file = CreateWorkFileBeside({}, outputFolder_ + "x", pass_.workPath, FileStream::Mode::CreatePrivate);
    if (!pass_.file) return PassResult::NotTaken;
    pass_.onStop = platform::StopCleanupFolder(pass_.workPath);
    inputMode_ = static_cast<unsigned>(st.st_mode) & 0777;
    pass_.file->reserve(layout->contentEnd - layout->contentBegin);
    ::posix_fadvise(fd, static_cast<off_t>(layout->start), static_cast<off_t>(layout->end - layout->start),
                    POSIX_FADV_SEQUENTIAL);
    LetWindowsRepaint(context_);

    std::vector<std::uint8_t> head;
    std::vector<std::uint8_t> tail;
    Sha1 digest(sha1);
    {
        DigestPipeline pipeline(digest, memory.get());
        for (std::int64_t at = layout->start; at < layout->end;) {
            const auto want = static_cast<std::size_t>(
                std::min<std::int64_t>(layout->end - at, static_cast<std::int64_t>(DigestPipeline::kBlock)));
            std::uint8_t* block = pipeline.acquire();
            std::size_t got = 0;
            // Shorter than at the opening: the file was cut meanwhile.
            if (!DescriptorStream::ReadFully(fd, block, want, at, got) || got != want) {
                pipeline.post(block, 0);
                return PassResult::Changed;
            }
            pipeline.post(block, got);
            const std::int64_t to = at + static_cast<std::int64_t>(got);
            auto part = [&](std::int64_t from, std::int64_t until) {
                from = std::max(from, at);
                until = std::min(until, to);
                return std::pair<const std::uint8_t*, std::size_t>(
                    block + (from - at), until > from ? static_cast<std::size_t>(until - from) : 0);
            };
            const auto [headBytes, headLength] = part(layout->start, layout->contentBegin);
            head.insert(head.end(), headBytes, headBytes + headLength);
            const auto [tailBytes, tailLength] = part(layout->contentEnd, layout->end);
            tail.insert(tail.end(), tailBytes, tailBytes + tailLength);
            const auto [content, contentLength] = part(layout->contentBegin, layout->contentEnd);
            if (contentLength > 0 && !pass_.writeFailed && !pass_.file->write(content, contentLength))
                pass_.writeFailed = true;
            at = to;
            LetWindowsRepaint(context_);
        }
    }
    const Sha1Digest signedDigest = digest.finish();
    // The layout was read before the pass: it must hold for the bytes the pass read too.
    if (!FrameMatches(head, tail)) return PassResult::Changed;
    LetWindowsRepaint(context_);
    const int result = VerifySignedDigest(context_, input, signedDigest, rootPath_, reporter_, bundlePath_, &expiredOn_);
    LetWindowsRepaint(context_);
    if (result != kVerified) {
        pass_.file.reset();
        RemoveFile(pass_.workPath);
        pass_.workPath.clear();
    }
    reportResult(result);
    return PassResult::Done;
}

bool BankFileRun::finishOnePass(const std::string& outputPath, unsigned permissions) {
    bool done = !pass_.writeFailed && pass_.file->setPermissions(permissions);
    done = pass_.file->finish() && done;
    pass_.file.reset();
    if (!done || !RenameDurably(pass_.workPath, outputPath)) return false;
    pass_.workPath.clear();
    return true;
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
            if (outputName.empty() || (verified_ == nullptr && !pass_.file)) {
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
            const bool written = pass_.file ? finishOnePass(outputPath, permissions)
                                            : ExtractContainerContent(outputPath, *verified_, {}, permissions) == kExtracted;
            if (FileNamePart(outputName).empty() || !written) {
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
