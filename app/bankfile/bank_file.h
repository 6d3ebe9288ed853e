// Files the bank sends back: possibly encrypted for the user's card (".ENC"), possibly packed in a ZIP
// archive, always a FileUpload container signed by the bank. ProcessBankFile undoes the encryption on
// the token, unpacks, checks the bank's signature and certificate chain against the trust files in
// cacert/ below the program's folder, writes the carried file out and returns what came of it.
//
// Windowless. Where the run's messages go is the caller's choice, made by the reporter it passes:
// message boxes (the main window, the one-file mode), nothing, or the run log (the windowless mode), or
// a recorder in tests. A few messages of the certificate checks and of the token operations go to the
// context's message service whatever the reporter. The windows lend the save dialog and the event pump
// through the context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include <velmorsa/velmorsa.h>

#include "bankfile/bank_file_texts.h"
#include "container/byte_stream.h"
#include "container/container_digest.h"
#include "container/container_paths.h"
#include "cryptoki/app_context.h"
#include "platform/message_service.h"

namespace pelorin::container {

// One message of a run, in both of its forms (see bank_file_texts.h).
struct BankMessage {
    bank_text::Text text;
    platform::MessageIcon icon = platform::MessageIcon::None;
    bool success = false;  // the run's success record
};

// Where a run's messages go.
class BankFileReporter {
public:
    virtual ~BankFileReporter() = default;
    virtual void report(const BankMessage& message) = 0;
};

// Message boxes, through whatever message service the context has when a message comes: the main
// window and the one-file mode.
class MessageBoxReporter final : public BankFileReporter {
public:
    explicit MessageBoxReporter(const AppContext& context) : context_(context) {}
    void report(const BankMessage& message) override;

private:
    const AppContext& context_;
};

// Nothing at all: the windowless mode without a run log.
class SilentReporter final : public BankFileReporter {
public:
    void report(const BankMessage&) override {}
};

// One record per message in the run log of a folder (the program's): "- ", or "+ " for the success
// record, the time and the message's log form.
class RunLogReporter final : public BankFileReporter {
public:
    explicit RunLogReporter(std::string folder) : folder_(std::move(folder)) {}
    void report(const BankMessage& message) override;

private:
    std::string folder_;
};

// What came of a run.
enum class BankFileStatus {
    VerifiedAndWritten,  // the bank's signature holds and the carried file was written
    VerifiedNotWritten,  // the signature holds, but no output was chosen or it could not be written
    Failed,              // anything else; the message says why
    NotABankFile,        // ProcessBankFileByName: the name holds neither ".ENC" nor ".SGN"; nothing done
};

struct BankFileOutcome {
    BankFileStatus status = BankFileStatus::Failed;
    // The run's last message in its message-box form and its icon, whichever way it was reported; empty
    // when the run said nothing.
    std::string message;
    platform::MessageIcon icon = platform::MessageIcon::None;
    std::string outputPath;  // where the carried file went (VerifiedAndWritten)

    bool verified() const {
        return status == BankFileStatus::VerifiedAndWritten || status == BankFileStatus::VerifiedNotWritten;
    }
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

// The plain text of an encrypted bank file, in a file of its own (readable by the owner alone) in the
// folder DecryptBankFile was given: a bank file of any size decrypts without being held in memory. The
// file goes with the stream.
class DecryptedStream final : public ByteStream {
public:
    ~DecryptedStream() override;
    DecryptedStream(const DecryptedStream&) = delete;
    DecryptedStream& operator=(const DecryptedStream&) = delete;

    // A new empty plain-text file in folder (ending in "/"); null when it cannot be made.
    static std::unique_ptr<DecryptedStream> Create(const std::string& folder);

    std::int64_t size() override { return file_.size(); }
    std::int64_t position() const override { return file_.position(); }
    bool seek(std::int64_t offset) override { return file_.seek(offset); }
    bool read(std::uint8_t* into, std::size_t want, std::size_t& got) override { return file_.read(into, want, got); }

    // Appends plain bytes; false when the file cannot take them.
    bool append(const std::uint8_t* data, std::size_t length);
    const std::string& path() const { return path_; }

private:
    DecryptedStream() = default;
    FileStream file_;
    std::string path_;
};

// What a caller that has opened the input itself, or that runs over many files, adds to a run.
struct BankFileInput {
    // The input, opened by the caller (read-only, the caller's to close); -1: the run opens the path.
    // Either way only a regular file is read, and no more of it than its size when it was opened.
    int descriptor = -1;
    // Files already written by the caller's earlier runs (device and inode): an output that is one of
    // them is never replaced; the run then fails with a record naming the output. The run adds its own
    // output.
    std::set<std::pair<std::uint64_t, std::uint64_t>>* outputsWritten = nullptr;
};

// Processes one bank file in the context's card session; outputFolder ends in "/". Every message goes
// to the reporter (or, for the few that always show, to the context's message service); the outcome
// says what came of it either way. The carried file is never readable by more users than the input:
// it gets the input's read and write bits, less the umask.
BankFileOutcome ProcessBankFile(AppContext& context, const std::string& path, const std::string& outputFolder,
                                BankFileReporter& reporter, const BankFileInput& input = {});

// ProcessBankFile when the upper-case path holds ".ENC" or ".SGN"; otherwise nothing (NotABankFile).
BankFileOutcome ProcessBankFileByName(AppContext& context, const std::string& path, const std::string& outputFolder,
                                      BankFileReporter& reporter);

// Decrypts an encrypted bank file: the triple-DES key wrapped under the user's RSA key at the end of
// the input is unwrapped on the token of the context's card session, the rest decrypted and its
// padding dropped, into a new file in folder (ending in "/"; a private one: the file holds plain
// text). Messages go to the reporter; with none, nothing is reported at all, not even the token
// operations' own messages. Null on any failure, and no file left in folder.
std::unique_ptr<DecryptedStream> DecryptBankFile(AppContext& context, ByteStream& input, BankFileReporter* reporter,
                                                 const std::string& folder);

// Verifies the last signer of a container against the digest of its signed part, then the root
// certificate and the bank's chain: every issuer must be a CA and the bank's key, when its certificate
// names its uses, must be one that signs ("always" messages when not). On kVerified *verified points at
// container, ready for extraction, and *expiredOn (when given) holds "dd.mm.yyyy" when the bank's
// certificate has expired (it still verifies: archived statements stay readable), else the empty text.
// The reporter gets only the report of a signature that the certificate's key cannot decrypt.
int VerifyContainerSignature(AppContext& context, ByteStream& container, const std::string& rootCertificatePath,
                             BankFileReporter& reporter, ByteStream** verified, const std::string& bundlePath,
                             std::string* expiredOn = nullptr);

// The same from step 3 on, for a digest of the signed part that the caller computed: the last signer's
// certificate and signature are read from container, and its signature must carry digest.
int VerifySignedDigest(AppContext& context, ByteStream& container, const Sha1Digest& digest,
                       const std::string& rootCertificatePath, BankFileReporter& reporter,
                       const std::string& bundlePath, std::string* expiredOn = nullptr);

// True when the root certificate in the file verifies under its own key; key then holds that key.
bool CheckRootCertificate(const AppContext& context, const std::string& path, RSAPublicKey& key);

// True when the bundle's chain verifies under key (the root's) down to its end-entity certificate and
// that certificate equals the given bytes.
bool CheckBankCertificate(const AppContext& context, const std::string& bundlePath, RSAPublicKey& key,
                          const std::uint8_t* certificate, std::size_t certificateLength);

}  // namespace pelorin::container
