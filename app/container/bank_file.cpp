// The run over one bank file: trust files present, input opened, container verified directly, after
// decryption, or after unpacking a ZIP archive into the private temporary folder; then the carried
// file written out and the outcome reported.
#include "container/bank_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "container/bank_file_report.h"
#include "container/container_extract.h"
#include "cryptoki/busy_cursor.h"
#include "cryptoki/token_objects.h"
#include "shell/card_session.h"
#include "shell/data_collector.h"
#include "shell/run_log.h"
#include "shell/services.h"

namespace pelorin::container {
namespace {

using platform::MessageIcon;

BankFileUi& Ui() {
    static BankFileUi ui;
    return ui;
}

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

std::string CannotOpenText(const std::string& path) {
    return "Nastala je pogreška prilikom provjere datoteke \r\n" + path + "\r\n >> Ulazna datoteka se ne može otvoriti !<<";
}

// One run's state, so that every exit closes the streams and removes the temporary files.
class BankFileRun {
public:
    BankFileRun(const std::string& path, const std::string& outputFolder, int mode)
        : path_(path), outputFolder_(outputFolder), mode_(mode), programDir_(shell::cardSession().programDir) {}

    void run();

private:
    void report(const std::string& text, MessageIcon icon, bool success = false) {
        bankfile::Report(mode_, programDir_, text, icon, success);
    }
    int verify(ByteStream& stream) {
        return VerifyContainerSignature(stream, rootPath_, programDir_, mode_, &verified_, bundlePath_);
    }
    int unpack(const std::string& archivePath, bool decrypted);
    void reportResult(int result);

    const std::string path_;
    const std::string outputFolder_;
    const int mode_;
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
    if (!cryptoki::IsUserLoggedIn(shell::cardSession().sessionHandle)) {
        bankfile::Report(mode_, programDir_, "Korisnik nije prijavljen !", "korisnik nije prijavljen",
                         MessageIcon::Warning);
        return;
    }
    // Both trust files before the input is even opened: without them nothing can be verified.
    rootPath_ = programDir_ + kRootCertificateFile;
    bundlePath_ = programDir_ + kBankBundleFile;
    for (const std::string& trustFile : {rootPath_, bundlePath_}) {
        if (!Exists(trustFile)) {
            bankfile::Report(mode_, programDir_,
                             "Datoteka " + trustFile + " se ne može pronaći u zadanom direktoriju !",
                             "datoteka " + trustFile + " se ne može pronaći u zadanom direktoriju", MessageIcon::Error);
            return;
        }
    }
    if (!input_.open(path_, FileStream::Mode::Read)) {
        report(CannotOpenText(path_), MessageIcon::Error);
        return;
    }
    bankfile::ProcessPendingEvents();

    int result = verify(input_);
    if (result == kNotAContainer) {
        const bool encryptedName = Upper(path_).find(".ENC") != std::string::npos;
        plain_ = DecryptBankFile(input_, encryptedName, mode_);
        if (plain_) {
            result = verify(*plain_);
            if (result == kNotAContainer) {
                // The plain text is a ZIP archive; the component reads archives from files.
                std::string archive = shell::CreateUniqueTempFile(shell::TempFolder(), "SGN", "ZIP");
                archiveFile_.hold(archive);
                FileStream out;
                if (archive.empty() || !out.open(archive, FileStream::Mode::CreateTruncate) ||
                    !out.write(plain_->bytes().data(), plain_->bytes().size())) {
                    report("Nastala je pogreška prilikom dekripcije datoteke \r\n" + path_, MessageIcon::Error);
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
    bankfile::ProcessPendingEvents();
    reportResult(result);
}

int BankFileRun::unpack(const std::string& archivePath, bool decrypted) {
    shell::ZipArchive ownZip;
    shell::ZipArchive& zip = shell::dmCollector ? shell::dmCollector->Zip : ownZip;
    struct CloseOnExit {
        shell::ZipArchive& zip;
        ~CloseOnExit() { zip.Close(); }
    } closer{zip};

    // A file that is no archive, or an archive without entries, is simply no container.
    if (zip.Open(archivePath) != shell::ZipResult::Ok || zip.EntryCount() < 1) return kNotAContainer;
    const std::string folder = shell::TempFolder();
    if (folder.empty()) {
        if (decrypted) report("Nastala je pogreška prilikom dekripcije datoteke \r\n" + path_, MessageIcon::Error);
        else report(CannotOpenText(path_), MessageIcon::Error);
        return kVerifyFailed;
    }
    // An archive with an entry that would land outside the folder is refused whole: nothing is
    // written, and the file counts as no container.
    if (zip.ExtractAll(folder) == shell::ZipResult::UnsafeEntry) return kNotAContainer;
    bankfile::ProcessPendingEvents();

    const std::string extracted = folder + zip.FirstEntryName();
    const std::string renamed = extracted + "tmp";
    if (IsRegularFile(extracted)) std::rename(extracted.c_str(), renamed.c_str());
    zip.Close();
    if (!IsRegularFile(renamed)) {
        if (decrypted) {
            report("Nastala je pogreška prilikom dekripcije datoteke \r\n" + path_, MessageIcon::Error);
            return kVerifyFailed;
        }
    } else {
        firstEntryFile_.hold(renamed);
    }
    if (!firstEntry_.open(renamed, FileStream::Mode::Read)) {
        report(CannotOpenText(path_), MessageIcon::Error);
        return kVerifyFailed;
    }
    return verify(firstEntry_);
}

void BankFileRun::reportResult(int result) {
    switch (result) {
        case kVerified: {
            const std::string outputName = ContentOutputName(path_, Ui().askSavePath);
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
            report("Datoteka: " + path_ + " je ISPRAVNO potpisana ! [Izlaz:" + outputPath + "]",
                   MessageIcon::Information, true);
            return;
        }
        case kDigestMismatch: report("Datoteka: " + path_ + " je NEISPRAVNO potpisana !", MessageIcon::Error); return;
        case kNotAContainer: report("Datoteka " + path_ + " NIJE ispravno potpisana !", MessageIcon::Error); return;
        case kNoWorkBuffer:
            report("Nastala je pogreška prilikom provjere datoteke \r\n" + path_ +
                       "\r\n >> Nema dovoljno slobodne memorije za memorijski buffer !<<",
                   MessageIcon::Error);
            return;
        case kNoCertificateMemory: report("Nema dovoljno memorije za učitavanje certifikata !", MessageIcon::Error); return;
        case kNoSignatureMemory: report("Nema dovoljno memorije za učitavanje potpisa !", MessageIcon::Error); return;
        case kCertificateNotHex:
            report("Certifikat nije ispravno zapisan u datoteku! Neki znakovi nisu HEX znamenke !", MessageIcon::Error);
            return;
        case kSignatureNotHex:
            report("Potpis nije ispravno zapisan u datoteku! Neki znakovi nisu HEX znamenke !", MessageIcon::Error);
            return;
        default: return;
    }
}

}  // namespace

namespace bankfile {

void Report(int mode, const std::string& logFolder, const std::string& boxText, const std::string& logText,
            platform::MessageIcon icon, bool success) {
    if (mode == kReportMessages) {
        platform::showMessage(boxText, icon);
    } else if (mode == kReportRunLog) {
        shell::RunLog::Append(logFolder, shell::RunLogRecord(success, logText));
    }
}

void ProcessPendingEvents() {
    if (Ui().processPendingEvents) Ui().processPendingEvents();
}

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

namespace bank_text {

std::string VerifiedNotWritten(const std::string& path) {
    return "Datoteka: " + path + " je ISPRAVNO potpisana, ali sadržaj nije zapisan jer nije odabrana izlazna datoteka !";
}

std::string VerifiedWriteFailed(const std::string& path, const std::string& outputPath) {
    return "Datoteka: " + path + " je ISPRAVNO potpisana, ali sadržaj nije moguće zapisati u datoteku " + outputPath +
           " !";
}

}  // namespace bank_text

void SetBankFileUi(BankFileUi ui) { Ui() = std::move(ui); }

void ProcessBankFile(const std::string& path, const std::string& outputFolder, int mode) {
    cryptoki::BusyCursor busy;
    BankFileRun(path, outputFolder, mode).run();
}

void ProcessBankFileByName(const std::string& path, const std::string& outputFolder, int mode) {
    const std::string upper = Upper(path);
    if (upper.find(".ENC") != std::string::npos || upper.find(".SGN") != std::string::npos)
        ProcessBankFile(path, outputFolder, mode);
}

}  // namespace pelorin::container
