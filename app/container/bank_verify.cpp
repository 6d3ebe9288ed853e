// Verifying a bank container: the last signer's signature against the signed part, then the root
// certificate and the bank's chain from the trust files.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "container/bank_file.h"
#include "container/bank_file_report.h"
#include "container/container_digest.h"
#include "container/container_grammar.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/token_objects.h"

namespace pelorin::container {
namespace {

using platform::MessageIcon;

constexpr std::uint8_t kSha1DigestInfoPrefix[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                                    0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
// The largest RSA block VelmoRSA works with: a 4096-bit modulus.
constexpr std::size_t kMaxRsaBlock = 512;
// Trust files are certificates and small bundles; anything larger is no trust file of ours.
constexpr std::int64_t kMaxTrustFileSize = 16 * 1024 * 1024;

const char* const kNoCertificateMemoryText = "Nema dovoljno memorije za učitavanje certifikata !";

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
bool ExtractPublicKeyFrom(const std::vector<std::uint8_t>& certificate, RSAPublicKey& key) {
    if (!bankfile::DerElementFits(certificate.data(), certificate.size())) {
        platform::showMessage(cryptoki::NamedFunctionFailureText("X509ExtractRSAPublicKey", ERR_DER_LENGTH),
                              MessageIcon::Error);
        return false;
    }
    return cryptoki::ExtractPublicKey(certificate.data(), key);
}

// FileSizeOf and ReadWholeFile for a trust file; false (with the message that applies) when it cannot
// be had.
bool ReadTrustFile(const std::string& path, std::vector<std::uint8_t>& contents) {
    const std::int64_t size = cryptoki::FileSizeOf(path);
    if (size < 0) return false;
    if (size > kMaxTrustFileSize) {
        platform::showMessage(kNoCertificateMemoryText, MessageIcon::Error);
        return false;
    }
    try {
        contents.reserve(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        platform::showMessage(kNoCertificateMemoryText, MessageIcon::Error);
        return false;
    }
    return cryptoki::ReadWholeFile(path, contents) &&
           contents.size() <= static_cast<std::size_t>(std::numeric_limits<std::uint32_t>::max());
}

}  // namespace

bool CheckRootCertificate(const std::string& path, RSAPublicKey& key) {
    std::vector<std::uint8_t> certificate;
    if (!ReadTrustFile(path, certificate)) return false;
    if (!ExtractPublicKeyFrom(certificate, key)) return false;
    const auto check = cryptoki::VelmoFunctions().X509CheckCert;
    const std::int32_t code =
        check ? check(certificate.data(), static_cast<std::uint32_t>(certificate.size()), &key)
              : static_cast<std::int32_t>(CKR_FUNCTION_NOT_SUPPORTED);
    if (code == 0) return true;
    platform::showMessage("Greška provjere certifikata! [Error Code=" + std::to_string(code) + "]",
                          MessageIcon::Error);
    return false;
}

bool CheckBankCertificate(const std::string& bundlePath, RSAPublicKey& key, const std::uint8_t* certificate,
                          std::size_t certificateLength) {
    std::vector<std::uint8_t> bundle;
    if (!ReadTrustFile(bundlePath, bundle)) return false;
    const RSAPublicKey rootKey = key;
    const auto bundleLength = static_cast<std::uint32_t>(bundle.size());

    // Top of the ordered chain under the root key, each lower one under the key above it, down to the
    // end-entity certificate at index 0.
    std::uint32_t length = 0;
    std::uint32_t count = 0;
    if (!cryptoki::QueryBundleCertificate(bundle.data(), bundleLength, &key, 0, -1, 0, nullptr, &length, &count))
        return false;
    std::vector<std::uint8_t> endEntity;
    try {
        endEntity.assign(length, 0);
    } catch (const std::bad_alloc&) {
        platform::showMessage(kNoCertificateMemoryText, MessageIcon::Error);
        return false;
    }
    key = rootKey;
    std::uint32_t copied = length;
    if (!cryptoki::CopyBundleCertificate(bundle.data(), bundleLength, &key, 0, -1, 0, endEntity.data(), &copied,
                                         &count))
        return false;
    if (copied == length) {
        RSAPublicKey endEntityKey{};
        ExtractPublicKeyFrom(endEntity, endEntityKey);
        if (length == certificateLength && certificate != nullptr &&
            std::memcmp(endEntity.data(), certificate, length) == 0)
            return true;
    }
    platform::showMessage("Certifikati nisu usklađeni!", MessageIcon::Error);
    return false;
}

int VerifyContainerSignature(ByteStream& container, const std::string& rootCertificatePath,
                             const std::string& logFolder, int mode, ByteStream** verified,
                             const std::string& bundlePath) {
    if (verified) *verified = nullptr;
    if (!IsSignedContainer(container)) return kNotAContainer;
    if (!container.seek(0)) return kVerifyFailed;
    bankfile::ProcessPendingEvents();

    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kWorkBufferSize]);
    if (!buffer) return kNoWorkBuffer;
    const std::optional<Sha1Digest> digest =
        DigestSignedPart(container, Sha1Functions::FromVelmoTable(), buffer.get());
    if (!digest) return kVerifyFailed;
    bankfile::ProcessPendingEvents();

    std::vector<std::uint8_t> certificate;
    switch (ReadHexField(container, "<Certificate>", "\r\n</Certificate>", buffer.get(), certificate)) {
        case HexField::Ok: break;
        case HexField::NotHex: return kCertificateNotHex;
        case HexField::NoMemory: return kNoCertificateMemory;
        case HexField::Unreadable: return kVerifyFailed;
    }
    RSAPublicKey key{};
    if (!ExtractPublicKeyFrom(certificate, key)) return kVerifyFailed;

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
    const auto publicDecrypt = cryptoki::VelmoFunctions().RSAPublicDecrypt;
    const std::int32_t code =
        publicDecrypt ? publicDecrypt(block, &blockLength, signature.data(),
                                      static_cast<std::uint32_t>(std::min<std::size_t>(signature.size(), 0xFFFFFFFFu)),
                                      &key)
                      : static_cast<std::int32_t>(CKR_FUNCTION_NOT_SUPPORTED);
    if (code != 0) {
        bankfile::Report(mode, logFolder,
                         "Greška kod dekriptiranja potpisa s javnim ključem iz certifikata u datoteci! [Error Code=" +
                             std::to_string(code) + "]",
                         MessageIcon::Information);
        return kVerifyFailed;
    }

    // The whole DigestInfo is compared, not only its last 20 bytes: with only the hash checked, a block
    // of any other shape that happens to end in the digest would pass.
    std::uint8_t expected[cryptoki::kSha1DigestInfoLength];
    std::memcpy(expected, kSha1DigestInfoPrefix, sizeof kSha1DigestInfoPrefix);
    std::memcpy(expected + sizeof kSha1DigestInfoPrefix, digest->data(), digest->size());
    if (blockLength != sizeof expected || std::memcmp(block, expected, sizeof expected) != 0)
        return kDigestMismatch;
    bankfile::ProcessPendingEvents();

    if (!CheckRootCertificate(rootCertificatePath, key)) return kVerifyFailed;
    if (!CheckBankCertificate(bundlePath, key, certificate.data(), certificate.size())) return kVerifyFailed;
    if (verified) *verified = &container;
    return kVerified;
}

}  // namespace pelorin::container
