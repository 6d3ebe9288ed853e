// The run over one bank file: trust files present, input opened, container verified directly, after
// decryption, or after unpacking a ZIP archive into the private temporary folder; then the carried
// file written out and the outcome reported.
#include "container/bank_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "bank_file_report.h"
#include "container/container_extract.h"
#include "cryptoki/token_objects.h"
#include "shell/run_log.h"
#include "shell/services.h"

namespace pelorin::container {
namespace {

using platform::MessageIcon;

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string FileNamePart(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A file removed when the run ends, whichever way it ends.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile() { remove(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    void hold(std::string path) { path_ = std::move(path); }
    void remove() {
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
    }

private:
    std::string path_;
};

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

    FileStream input_;
    std::unique_ptr<DecryptedStream> plain_;
    FileStream firstEntry_;
    TemporaryFile firstEntryFile_;
    TemporaryFile archiveFile_;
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
    if (!input_.open(path_, FileStream::Mode::Read)) {
        report(bank_text::CannotOpenInput(path_), MessageIcon::Error);
        return;
    }
    bankfile::ProcessPendingEvents(context_);

    int result = verify(input_);
    if (result == kNotAContainer) {
        const bool encryptedName = Upper(path_).find(".ENC") != std::string::npos;
        plain_ = DecryptBankFile(context_, input_, encryptedName ? &reporter_ : nullptr);
        if (plain_) {
            result = verify(*plain_);
            if (result == kNotAContainer) {
                // The plain text is a ZIP archive; the component reads archives from files.
                std::string archive = shell::CreateUniqueTempFile(shell::TempFolder(), "SGN", "ZIP");
                archiveFile_.hold(archive);
                FileStream out;
                if (archive.empty() || !out.open(archive, FileStream::Mode::CreateTruncate) ||
                    !out.write(plain_->bytes().data(), plain_->bytes().size())) {
                    report(bank_text::DecryptionFailed(path_), MessageIcon::Error);
                    return;
                }
                out.close();
                plain_.reset();
                result = unpack(archive, true);
                archiveFile_.remove();
            }
        } else if (!encryptedName) {
            result = unpack(path_, false);
        } else {
            result = kVerifyFailed;  // the decryption has said why
        }
    }
    bankfile::ProcessPendingEvents(context_);
    reportResult(result);
}

int BankFileRun::unpack(const std::string& archivePath, bool decrypted) {
    shell::ZipArchive ownZip;
    shell::ZipArchive& zip = context_.dmCollector ? context_.dmCollector->Zip : ownZip;
    struct CloseOnExit {
        shell::ZipArchive& zip;
        ~CloseOnExit() { zip.Close(); }
    } closer{zip};

    // A file that is no archive, or an archive without entries, is simply no container.
    if (zip.Open(archivePath) != shell::ZipResult::Ok || zip.EntryCount() < 1) return kNotAContainer;
    const std::string folder = shell::TempFolder();
    if (folder.empty()) {
        if (decrypted) report(bank_text::DecryptionFailed(path_), MessageIcon::Error);
        else report(bank_text::CannotOpenInput(path_), MessageIcon::Error);
        return kVerifyFailed;
    }
    // An archive with an entry that would land outside the folder is refused whole: nothing is
    // written, and the file counts as no container.
    if (zip.ExtractAll(folder) == shell::ZipResult::UnsafeEntry) return kNotAContainer;
    bankfile::ProcessPendingEvents(context_);

    const std::string extracted = folder + zip.FirstEntryName();
    const std::string renamed = extracted + "tmp";
    if (IsRegularFile(extracted)) std::rename(extracted.c_str(), renamed.c_str());
    zip.Close();
    if (!IsRegularFile(renamed)) {
        if (decrypted) {
            report(bank_text::DecryptionFailed(path_), MessageIcon::Error);
            return kVerifyFailed;
        }
    } else {
        firstEntryFile_.hold(renamed);
    }
    if (!firstEntry_.open(renamed, FileStream::Mode::Read)) {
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
