// The run over one bank file: trust files present, input opened, container verified directly, after
// decryption, or after unpacking a ZIP archive into the private temporary folder; then the carried
// file written out and the outcome reported.
#include "bankfile/bank_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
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

// The run's own folder, made afresh in the private temporary folder (mkdtemp: a new name, mode 0700).
// Everything the run writes goes in it: the copy of the input, the plain text, the unpacked archive.
// It goes whole when the run ends, whichever way it ends, so no plain text and no entry stays behind:
// at the object's end, or, when the process is stopped by SIGINT or SIGTERM (which skips every
// destructor), through the stop clean-up the process's owner may have started.
class RunFolder {
public:
    RunFolder() = default;
    ~RunFolder() {
        if (!path_.empty()) platform::RemoveTree(path_);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    bool make() {
        const std::string temp = shell::TempFolder();
        if (temp.empty()) return false;
        std::string pattern = temp + "SGNXXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return false;
        path_ = pattern + "/";
        // Before anything is written into it (a stop just before this line leaves an empty folder at
        // most); it stays registered until the folder is gone (the member goes after the destructor's
        // body).
        onStop_ = platform::StopCleanupFolder(path_);
        return true;
    }
    const std::string& path() const { return path_; }  // ends in "/"

private:
    std::string path_;
    platform::StopCleanupFolder onStop_;
};

// Copies the input once into a new private file: everything the run verifies and extracts is read from
// that copy, so a file changed under the run after its signature was checked cannot bring in bytes the
// bank never signed.
bool SnapshotInput(const std::string& path, const std::string& copyPath, FileStream& copy) {
    FileStream original;
    if (!original.open(path, FileStream::Mode::Read)) return false;
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kBlockSize]);
    if (!buffer || !copy.open(copyPath, FileStream::Mode::CreatePrivate)) return false;
    for (;;) {
        std::size_t got = 0;
        if (!original.read(buffer.get(), kBlockSize, got) || !copy.write(buffer.get(), got)) return false;
        if (got < kBlockSize) break;
    }
    return copy.seek(0);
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
                BankFileReporter& reporter, BankFileOutcome& outcome)
        : context_(context), path_(path), outputFolder_(outputFolder), reporter_(reporter, outcome),
          outcome_(outcome), programDir_(context.CardSession.programDir) {}

    void run();

private:
    void report(const bank_text::Text& text, MessageIcon icon, bool success = false) {
        reporter_.report(BankMessage{text, icon, success});
    }
    void report(const std::string& text, MessageIcon icon, bool success = false) {
        report(bank_text::Same(text), icon, success);
    }
    int verify(ByteStream& stream) {
        return VerifyContainerSignature(context_, stream, rootPath_, reporter_, &verified_, bundlePath_);
    }
    int unpack(const std::string& archivePath, bool decrypted);
    void reportResult(int result);

    AppContext& context_;
    const std::string path_;
    const std::string outputFolder_;
    OutcomeReporter reporter_;
    BankFileOutcome& outcome_;
    const std::string programDir_;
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
    if (!folder_.make() || !SnapshotInput(path_, folder_.path() + "input", input_)) {
        report(bank_text::CannotOpenInput(path_), MessageIcon::Error);
        return;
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
                report(bank_text::VerifiedNotWritten(path_), MessageIcon::Warning);
                return;
            }
            const std::string outputPath = outputFolder_ + FileNamePart(outputName);
            if (FileNamePart(outputName).empty() || ExtractContainerContent(outputPath, *verified_) != kExtracted) {
                report(bank_text::VerifiedWriteFailed(path_, outputPath), MessageIcon::Error);
                return;
            }
            outcome_.status = BankFileStatus::VerifiedAndWritten;
            outcome_.outputPath = outputPath;
            report(bank_text::VerifiedAndWritten(path_, outputPath), MessageIcon::Information, true);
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
                                BankFileReporter& reporter) {
    BankFileOutcome outcome;
    BusyCursor busy(context);
    CardWork work(context);
    MessageTee tee(context, outcome);
    BankFileRun(context, path, outputFolder, reporter, outcome).run();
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
