// Files the bank sends back: possibly encrypted for the user's card (".ENC"), possibly packed in a ZIP
// archive, always a FileUpload container signed by the bank. ProcessBankFile undoes the encryption on
// the token, unpacks, checks the bank's signature and certificate chain against the trust files in
// cacert/ below the program's folder, and writes the carried file out.
//
// Windowless: messages go through the message service (mode 0) or the run log (mode 2); the windows
// supply the save dialog and the event pump through SetBankFileUi.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <velmorsa/velmorsa.h>

#include "container/byte_stream.h"
#include "container/container_paths.h"

namespace pelorin::container {

// How a run reports: message boxes (main window, one-file mode), nothing (command line without -l),
// or the run log in the program's folder (command line with -l).
enum BankReportMode : int {
    kReportMessages = 0,
    kReportNothing = 1,
    kReportRunLog = 2,
};

// Results of VerifyContainerSignature.
enum VerifyResult : int {
    kVerified = 10,             // signature and certificates verified
    kDigestMismatch = 11,       // the signature does not carry the file's SHA-1 DigestInfo
    kNotAContainer = 6,         // the stream is not a complete container
    kNoWorkBuffer = 3,          // no memory for the work buffer
    kNoCertificateMemory = 7,   // no memory for the certificate
    kNoSignatureMemory = 8,     // no memory for the signature
    kCertificateNotHex = 12,    // a certificate character pair is not hexadecimal
    kSignatureNotHex = 13,      // a signature character pair is not hexadecimal
    kVerifyFailed = -1,         // any other failure; its message has been shown or logged
};

// The trust files below the program's folder.
inline constexpr const char* kRootCertificateFile = "cacert/RootCA.crt";
inline constexpr const char* kBankBundleFile = "cacert/sgn.p7c";

// What the windows lend the bank-file processing: the save dialog for outputs whose name does not say
// their type, and a pump for pending window messages between the long steps. Both may be empty.
struct BankFileUi {
    AskSavePath askSavePath;
    std::function<void()> processPendingEvents;
};
void SetBankFileUi(BankFileUi ui);

// The plain text of an encrypted bank file, held whole in memory (the one place where a file is).
class DecryptedStream final : public ByteStream {
public:
    std::int64_t size() override { return static_cast<std::int64_t>(bytes_.size()); }
    std::int64_t position() const override { return static_cast<std::int64_t>(position_); }
    bool seek(std::int64_t offset) override;
    bool read(std::uint8_t* into, std::size_t want, std::size_t& got) override;

    std::vector<std::uint8_t>& bytes() { return bytes_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// Processes one bank file; everything is reported as the mode says. outputFolder ends in "/".
void ProcessBankFile(const std::string& path, const std::string& outputFolder, int mode);

// ProcessBankFile when the upper-case path holds ".ENC" or ".SGN"; otherwise nothing.
void ProcessBankFileByName(const std::string& path, const std::string& outputFolder, int mode);

// Decrypts an encrypted bank file: the triple-DES key wrapped under the user's RSA key at the end of
// the input is unwrapped on the token of the card session, the rest decrypted and its padding
// dropped. Messages only when report is set. Null on any failure.
std::unique_ptr<DecryptedStream> DecryptBankFile(ByteStream& input, bool report, int mode);

// Verifies the last signer of a container against the digest of its signed part, then the root
// certificate and the bank's chain. On kVerified *verified points at container, ready for extraction.
// logFolder and mode serve only the report of a signature that the certificate's key cannot decrypt.
int VerifyContainerSignature(ByteStream& container, const std::string& rootCertificatePath,
                             const std::string& logFolder, int mode, ByteStream** verified,
                             const std::string& bundlePath);

// True when the root certificate in the file verifies under its own key; key then holds that key.
bool CheckRootCertificate(const std::string& path, RSAPublicKey& key);

// True when the bundle's chain verifies under key (the root's) down to its end-entity certificate and
// that certificate equals the given bytes.
bool CheckBankCertificate(const std::string& bundlePath, RSAPublicKey& key, const std::uint8_t* certificate,
                          std::size_t certificateLength);

// The messages this file reports in its own words, for the windows and the tests.
namespace bank_text {
std::string VerifiedNotWritten(const std::string& path);
std::string VerifiedWriteFailed(const std::string& path, const std::string& outputPath);
}  // namespace bank_text

}  // namespace pelorin::container
