// Verifying a bank container: the last signer's signature against the signed part, then the root
// certificate and the bank's chain from the trust files.
#include <algorithm>
#include <ctime>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "bank_file_report.h"
#include "bankfile/bank_file.h"
#include "bankfile/certificate_facts.h"
#include "container/container_digest.h"
#include "container/container_grammar.h"
#include "cryptoki/digest_info.h"
#include "cryptoki/certificate_functions.h"
#include "cryptoki/file_helpers.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/token_objects.h"

namespace pelorin::container {
namespace {

using platform::MessageIcon;

// The largest RSA block VelmoRSA works with: a 4096-bit modulus.
constexpr std::size_t kMaxRsaBlock = 512;
// Trust files are certificates and small bundles; anything larger is no trust file of ours.
constexpr std::int64_t kMaxTrustFileSize = 16 * 1024 * 1024;

int HexDigit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

enum class HexField { Ok, NotHex, NoMemory, Unreadable };

// The hexadecimal text of the last <open> element: from after the tag and its line break up to the
// CRLF before closing, looked for within the next kBlockSize bytes. A field whose end is not found
// there counts as badly written: its text would run into bytes that are no hexadecimal digits.
HexField ReadHexField(ByteStream& stream, std::string_view open, std::string_view closing, std::uint8_t* buffer,
                      std::vector<std::uint8_t>& bytes) {
    std::optional<std::int64_t> at = FindLastOffset(stream, open, buffer);
    if (!at) return HexField::NotHex;
    std::int64_t start = *at + static_cast<std::int64_t>(open.size());
    std::size_t got = 0;
    if (!stream.seek(start) || !stream.read(buffer, kBlockSize, got)) return HexField::Unreadable;
    std::size_t skip = 0;
    if (skip < got && buffer[skip] == '\r') ++skip;
    if (skip < got && buffer[skip] == '\n') ++skip;
    if (skip > 0) {
        // The window starts after the line break, so it holds a full kBlockSize bytes of field.
        start += static_cast<std::int64_t>(skip);
        if (!stream.seek(start) || !stream.read(buffer, kBlockSize, got)) return HexField::Unreadable;
    }
    const std::string_view window(reinterpret_cast<const char*>(buffer), got);
    const std::size_t end = window.find(closing);
    if (end == std::string_view::npos || end % 2 != 0) return HexField::NotHex;
    try {
        bytes.assign(end / 2, 0);
    } catch (const std::bad_alloc&) {
        return HexField::NoMemory;
    }
    for (std::size_t i = 0; i < end; i += 2) {
        const int high = HexDigit(buffer[i]);
        const int low = HexDigit(buffer[i + 1]);
        if (high < 0 || low < 0) return HexField::NotHex;
        bytes[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return HexField::Ok;
}

// ExtractPublicKey for bytes that came from a file: an element that claims more bytes than there are
// is refused with the words the library would use for a length it cannot accept.
bool ExtractPublicKeyFrom(const AppContext& context, const std::vector<std::uint8_t>& certificate,
                          RSAPublicKey& key) {
    if (!bankfile::DerElementFits(certificate.data(), certificate.size())) {
        context.showMessage(cryptoki::NamedFunctionFailureText("X509ExtractRSAPublicKey", ERR_DER_LENGTH),
                            MessageIcon::Error);
        return false;
    }
    return cryptoki::ExtractPublicKey(context.VelmoFunctionTable, context.messages(), certificate.data(), key);
}

// FileSizeOf and ReadWholeFile for a trust file; false (with the message that applies) when it cannot
// be had.
bool ReadTrustFile(const AppContext& context, const std::string& path, std::vector<std::uint8_t>& contents) {
    const std::int64_t size = cryptoki::FileSizeOf(context.messages(), path);
    if (size < 0) return false;
    if (size > kMaxTrustFileSize) {
        context.showMessage(bank_text::kNoCertificateMemory, MessageIcon::Error);
        return false;
    }
    try {
        contents.reserve(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        context.showMessage(bank_text::kNoCertificateMemory, MessageIcon::Error);
        return false;
    }
    return cryptoki::ReadWholeFile(context.messages(), path, contents) &&
           contents.size() <= static_cast<std::size_t>(std::numeric_limits<std::uint32_t>::max());
}

// What the signatures alone do not show, checked as openssl checks a chain but kept open for archived
// files: every issuer in the bundle is a CA (the root named in the trust folder is the anchor and may be
// an old certificate without extensions, but one that says it is no CA is refused too), and the bank's
// certificate, when it names its key's uses, may sign. A bank certificate past its end still verifies,
// so old statements stay readable; expiredOn then receives the date it ended.
bool CheckChainUse(const AppContext& context, const std::string& rootPath, const std::string& bundlePath,
                   const RSAPublicKey& rootKey, const std::vector<std::uint8_t>& certificate, std::string& expiredOn) {
    expiredOn.clear();
    std::vector<std::uint8_t> root;
    std::vector<std::uint8_t> bundle;
    if (!ReadTrustFile(context, rootPath, root) || !ReadTrustFile(context, bundlePath, bundle)) return false;
    const bankfile::CertificateFacts rootFacts = bankfile::ReadCertificateFacts(root.data(), root.size());
    bool issuersAreCas = rootFacts.parsed && (!rootFacts.hasBasicConstraints || rootFacts.isCa);
    std::uint32_t length = 0;
    std::uint32_t count = 0;
    RSAPublicKey key = rootKey;
    if (!cryptoki::QueryBundleCertificate(context.VelmoFunctionTable, context.messages(), bundle.data(),
                                          static_cast<std::uint32_t>(bundle.size()), &key, 0, -1, 0, nullptr, &length,
                                          &count))
        return false;
    for (std::uint32_t index = 1; index < count && issuersAreCas; ++index) {
        key = rootKey;
        length = 0;
        std::uint32_t ignored = 0;
        if (!cryptoki::QueryBundleCertificate(context.VelmoFunctionTable, context.messages(), bundle.data(),
                                              static_cast<std::uint32_t>(bundle.size()), &key, 0, -1,
                                              static_cast<std::int32_t>(index), nullptr, &length, &ignored))
            return false;
        std::vector<std::uint8_t> issuer(length);
        key = rootKey;
        if (!cryptoki::CopyBundleCertificate(context.VelmoFunctionTable, context.messages(), bundle.data(),
                                             static_cast<std::uint32_t>(bundle.size()), &key, 0, -1,
                                             static_cast<std::int32_t>(index), issuer.data(), &length, &ignored))
            return false;
        issuer.resize(length);
        if (issuer == root) continue;  // the bundle may carry the root itself
        const bankfile::CertificateFacts facts = bankfile::ReadCertificateFacts(issuer.data(), issuer.size());
        issuersAreCas = facts.parsed && facts.hasBasicConstraints && facts.isCa;
    }
    if (!issuersAreCas) {
        context.showMessage(bank_text::kIssuerNotACa, MessageIcon::Error);
        return false;
    }
    const bankfile::CertificateFacts bank = bankfile::ReadCertificateFacts(certificate.data(), certificate.size());
    if (!bank.parsed || !bank.maySign()) {
        context.showMessage(bank_text::kBankKeyMayNotSign, MessageIcon::Error);
        return false;
    }
    if (bank.notAfter < static_cast<std::int64_t>(std::time(nullptr))) expiredOn = bank.notAfterDate;
    return true;
}

}  // namespace

bool CheckRootCertificate(const AppContext& context, const std::string& path, RSAPublicKey& key) {
    std::vector<std::uint8_t> certificate;
    if (!ReadTrustFile(context, path, certificate)) return false;
    if (!ExtractPublicKeyFrom(context, certificate, key)) return false;
    const std::int32_t code = cryptoki::CallVelmo(context.VelmoFunctionTable, &cryptoki::VelmoFunctionTable::X509CheckCert,
                                                  certificate.data(), static_cast<std::uint32_t>(certificate.size()), &key);
    if (code == 0) return true;
    context.showMessage(bank_text::CertificateCheckFailed(code), MessageIcon::Error);
    return false;
}

bool CheckBankCertificate(const AppContext& context, const std::string& bundlePath, RSAPublicKey& key,
                          const std::uint8_t* certificate, std::size_t certificateLength) {
    std::vector<std::uint8_t> bundle;
    if (!ReadTrustFile(context, bundlePath, bundle)) return false;
    const RSAPublicKey rootKey = key;
    const auto bundleLength = static_cast<std::uint32_t>(bundle.size());

    // Top of the ordered chain under the root key, each lower one under the key above it, down to the
    // end-entity certificate at index 0.
    std::uint32_t length = 0;
    std::uint32_t count = 0;
    if (!cryptoki::QueryBundleCertificate(context.VelmoFunctionTable, context.messages(), bundle.data(),
                                          bundleLength, &key, 0, -1, 0, nullptr, &length, &count))
        return false;
    std::vector<std::uint8_t> endEntity;
    try {
        endEntity.assign(length, 0);
    } catch (const std::bad_alloc&) {
        context.showMessage(bank_text::kNoCertificateMemory, MessageIcon::Error);
        return false;
    }
    key = rootKey;
    std::uint32_t copied = length;
    if (!cryptoki::CopyBundleCertificate(context.VelmoFunctionTable, context.messages(), bundle.data(), bundleLength,
                                         &key, 0, -1, 0, endEntity.data(), &copied, &count))
        return false;
    if (copied == length) {
        // The key itself is not needed: the extraction is the last check of the certificate's form,
        // and its failure has shown its message.
        RSAPublicKey endEntityKey{};
        static_cast<void>(ExtractPublicKeyFrom(context, endEntity, endEntityKey));
        if (length == certificateLength && certificate != nullptr &&
            std::memcmp(endEntity.data(), certificate, length) == 0)
            return true;
    }
    context.showMessage(bank_text::kCertificatesDiffer, MessageIcon::Error);
    return false;
}

int VerifyContainerSignature(AppContext& context, ByteStream& container, const std::string& rootCertificatePath,
                             BankFileReporter& reporter, ByteStream** verified, const std::string& bundlePath,
                             std::string* expiredOn) {
    if (verified) *verified = nullptr;
    if (expiredOn) expiredOn->clear();
    if (!IsSignedContainer(container)) return kNotAContainer;
    if (!container.seek(0)) return kVerifyFailed;
    LetWindowsRepaint(context);

    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kWorkBufferSize]);
    if (!buffer) return kNoWorkBuffer;
    const std::optional<Sha1Digest> digest =
        DigestSignedPart(container, Sha1Functions::FromVelmoTable(context.VelmoFunctionTable), buffer.get());
    if (!digest) return kVerifyFailed;
    LetWindowsRepaint(context);
    const int result = VerifySignedDigest(context, container, *digest, rootCertificatePath, reporter, bundlePath,
                                          expiredOn);
    if (result == kVerified && verified) *verified = &container;
    return result;
}

int VerifySignedDigest(AppContext& context, ByteStream& container, const Sha1Digest& digest,
                       const std::string& rootCertificatePath, BankFileReporter& reporter,
                       const std::string& bundlePath, std::string* expiredOn) {
    if (expiredOn) expiredOn->clear();
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kWorkBufferSize]);
    if (!buffer) return kNoWorkBuffer;
    std::vector<std::uint8_t> certificate;
    switch (ReadHexField(container, "<Certificate>", "\r\n</Certificate>", buffer.get(), certificate)) {
        case HexField::Ok: break;
        case HexField::NotHex: return kCertificateNotHex;
        case HexField::NoMemory: return kNoCertificateMemory;
        case HexField::Unreadable: return kVerifyFailed;
    }
    RSAPublicKey key{};
    if (!ExtractPublicKeyFrom(context, certificate, key)) return kVerifyFailed;

    std::vector<std::uint8_t> signature;
    switch (ReadHexField(container, "<Sign>", "\r\n</Sign>", buffer.get(), signature)) {
        case HexField::Ok: break;
        case HexField::NotHex: return kSignatureNotHex;
        case HexField::NoMemory: return kNoSignatureMemory;
        case HexField::Unreadable: return kVerifyFailed;
    }

    // The output holds a whole modulus: a block longer than a DigestInfo must land somewhere before it
    // can be refused.
    std::uint8_t block[kMaxRsaBlock] = {};
    std::uint32_t blockLength = 0;
    const std::int32_t code = cryptoki::CallVelmo(
        context.VelmoFunctionTable, &cryptoki::VelmoFunctionTable::RSAPublicDecrypt, block, &blockLength,
        signature.data(), static_cast<std::uint32_t>(std::min<std::size_t>(signature.size(), 0xFFFFFFFFu)), &key);
    if (code != 0) {
        reporter.report(BankMessage{bank_text::Same(bank_text::SignatureNotDecrypted(code)), MessageIcon::Information});
        return kVerifyFailed;
    }

    // The whole DigestInfo is compared, not only its last 20 bytes: with only the hash checked, a block
    // of any other shape that happens to end in the digest would pass.
    const cryptoki::Sha1DigestInfo expected = cryptoki::MakeSha1DigestInfo(digest.data());
    if (blockLength != expected.size() || std::memcmp(block, expected.data(), expected.size()) != 0)
        return kDigestMismatch;
    LetWindowsRepaint(context);

    if (!CheckRootCertificate(context, rootCertificatePath, key)) return kVerifyFailed;
    const RSAPublicKey rootKey = key;
    if (!CheckBankCertificate(context, bundlePath, key, certificate.data(), certificate.size())) return kVerifyFailed;
    std::string expired;
    if (!CheckChainUse(context, rootCertificatePath, bundlePath, rootKey, certificate, expired)) return kVerifyFailed;
    if (expiredOn) *expiredOn = expired;
    return kVerified;
}

}  // namespace pelorin::container
