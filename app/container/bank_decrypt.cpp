// Decrypting an encrypted bank file. Layout: triple-DES ECB ciphertext of the padded plain text, then
// the 24-byte triple-DES key wrapped under the user's RSA key (PKCS #1 v1.5 block type 2), exactly as
// long as that key's modulus. The key is unwrapped on the token; the private key never leaves it.
#include <algorithm>
#include <cstring>
#include <new>

#include "container/bank_file.h"
#include "container/bank_file_report.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/pkcs_ret_codes.h"
#include "cryptoki/token_objects.h"
#include "shell/card_session.h"

namespace pelorin::container {
namespace {

using MF = cryptoki::ModuleFunctionTable;
using platform::MessageIcon;

constexpr std::size_t kDes3KeyLength = 24;
// Larger than any RSA key a card holds (32768 bits); a modulus length beyond it is no real key's.
constexpr CK_ULONG kMaxWrappedKeyLength = 4096;

std::string CodeAndName(CK_RV rv) {
    return "[Error Code=" + std::to_string(rv) + ", " + cryptoki::PKCSRetCodes(rv) + "]";
}

// Overwrites key material before its memory is given back.
void Wipe(std::uint8_t* data, std::size_t size) {
    volatile std::uint8_t* p = data;
    while (size-- > 0) *p++ = 0;
}

class KeyBuffer {
public:
    explicit KeyBuffer(std::size_t size) : bytes_(size, 0) {}
    ~KeyBuffer() { Wipe(bytes_.data(), bytes_.size()); }
    std::uint8_t* data() { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

bool DecryptedStream::seek(std::int64_t offset) {
    if (offset < 0 || static_cast<std::uint64_t>(offset) > bytes_.size()) return false;
    position_ = static_cast<std::size_t>(offset);
    return true;
}

bool DecryptedStream::read(std::uint8_t* into, std::size_t want, std::size_t& got) {
    got = std::min(want, bytes_.size() - position_);
    if (got > 0) std::memcpy(into, bytes_.data() + position_, got);
    position_ += got;
    return true;
}

std::unique_ptr<DecryptedStream> DecryptBankFile(ByteStream& input, bool report, int mode) {
    const int reportMode = report ? mode : kReportNothing;
    const std::string& logFolder = shell::cardSession().programDir;
    auto fail = [&](const std::string& boxText, const std::string& logText,
                    MessageIcon icon = MessageIcon::Error) -> std::unique_ptr<DecryptedStream> {
        bankfile::Report(reportMode, logFolder, boxText, logText, icon);
        return nullptr;
    };
    const CK_SESSION_HANDLE session = shell::cardSession().sessionHandle;

    CK_OBJECT_HANDLE privateKey = 0;
    if (cryptoki::FindPrivateKey(session, privateKey, report) != 1) return nullptr;

    // The wrapped key is as long as the modulus of the key that unwraps it.
    CK_ATTRIBUTE modulus{CKA_MODULUS, nullptr, 0};
    CK_RV rv = cryptoki::CallModule(&MF::C_GetAttributeValue, session, privateKey, &modulus, CK_ULONG(1));
    if (rv != CKR_OK)
        return fail("Greška kod dohvata vrijednosti tajnog ključa. " + CodeAndName(rv),
                    "greška kod dohvata vrijednosti tajnog ključa. " + CodeAndName(rv));
    const CK_ULONG wrappedLength = modulus.ulValueLen;
    const std::int64_t inputSize = input.size();
    if (wrappedLength == 0 || wrappedLength > kMaxWrappedKeyLength || inputSize < 0 ||
        static_cast<std::uint64_t>(inputSize) < wrappedLength)
        return fail("Nije moguće dohvatiti DES ključ", "nije moguće dohvatiti DES ključ");
    const std::int64_t cipherLength = inputSize - static_cast<std::int64_t>(wrappedLength);

    KeyBuffer wrapped(wrappedLength);
    std::size_t got = 0;
    if (!input.seek(cipherLength) || !input.read(wrapped.data(), wrappedLength, got) || got != wrappedLength)
        return fail("Nije moguće dohvatiti DES ključ", "nije moguće dohvatiti DES ključ");
    bankfile::ProcessPendingEvents();

    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    rv = cryptoki::CallModule(&MF::C_DecryptInit, session, &mechanism, privateKey);
    if (rv != CKR_OK)
        return fail("Greška pri inicijalizaciji dekripcije DES ključa. " + CodeAndName(rv),
                    "greška pri inicijalizaciji dekripcije DES ključa. " + CodeAndName(rv));
    CK_ULONG keyLength = 0;
    rv = cryptoki::CallModule(&MF::C_Decrypt, session, wrapped.data(), wrappedLength, static_cast<CK_BYTE_PTR>(nullptr),
                              &keyLength);
    if (rv != CKR_OK)
        return fail("Greška pri utvrđivanju dužine DES ključa. " + CodeAndName(rv),
                    "greška pri utvrđivanju dužine DES ključa. " + CodeAndName(rv));

    // Decrypted in place: the buffer holds the wrapped key and whatever length the token announced, and
    // the token is told how much room there is.
    const char* const wrongCard = "Pokušaj dekripcije neodgovarajućom karticom.";
    const char* const wrongCardLog = "pokušaj dekripcije neodgovarajućom karticom";
    if (keyLength > kMaxWrappedKeyLength) return fail(wrongCard, wrongCardLog, MessageIcon::Information);
    KeyBuffer unwrapped(std::max<CK_ULONG>(wrappedLength, keyLength));
    std::memcpy(unwrapped.data(), wrapped.data(), wrappedLength);
    keyLength = unwrapped.size();
    rv = cryptoki::CallModule(&MF::C_Decrypt, session, unwrapped.data(), wrappedLength, unwrapped.data(), &keyLength);
    // A result too short for three DES keys would have the cipher read key bytes that are not there.
    if (rv != CKR_OK || keyLength < kDes3KeyLength || keyLength > unwrapped.size())
        return fail(wrongCard, wrongCardLog, MessageIcon::Information);
    KeyBuffer key(keyLength);
    std::memcpy(key.data(), unwrapped.data(), keyLength);
    bankfile::ProcessPendingEvents();

    std::unique_ptr<std::uint8_t[]> in(new (std::nothrow) std::uint8_t[kBlockSize]);
    std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[kBlockSize]);
    std::unique_ptr<DecryptedStream> plain(new (std::nothrow) DecryptedStream);
    bool reserved = false;
    if (in && out && plain) {
        try {
            // One allocation for the whole plain text: growing step by step would hold two copies at once.
            plain->bytes().reserve(static_cast<std::size_t>(cipherLength));
            reserved = true;
        } catch (const std::exception&) {
        }
    }
    if (!reserved)
        return fail("Nema dovoljno slobodne memorije za memorijski buffer",
                    "nema dovoljno slobodne memorije za memorijski buffer");

    const auto des3Decrypt = cryptoki::VelmoFunctions().DES3Decrypt;
    for (std::int64_t at = 0; at < cipherLength;) {
        const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(kBlockSize, cipherLength - at));
        std::int32_t code = -1;  // a chunk that cannot be read is reported like one that cannot be decrypted
        if (input.seek(at) && input.read(in.get(), chunk, got) && got == chunk)
            code = des3Decrypt ? des3Decrypt(key.data(), in.get(), static_cast<std::uint32_t>(chunk), out.get())
                               : static_cast<std::int32_t>(CKR_FUNCTION_NOT_SUPPORTED);
        if (code != 0) {
            Wipe(out.get(), kBlockSize);
            return fail("Greška prilikom dekriptiranja. [Error Code=" + std::to_string(code) + "]",
                        "greška prilikom dekriptiranja. [Error Code=" + std::to_string(code) + "]");
        }
        at += static_cast<std::int64_t>(chunk);
        std::size_t keep = chunk;
        // Padding: 1 to 8 bytes, the last holding their number. Any other last byte is no padding.
        if (at == cipherLength) {
            const std::uint8_t padding = out[chunk - 1];
            if (padding >= 1 && padding <= 8) keep -= padding;
        }
        plain->bytes().insert(plain->bytes().end(), out.get(), out.get() + keep);
        bankfile::ProcessPendingEvents();
    }
    Wipe(out.get(), kBlockSize);
    return plain;
}

}  // namespace pelorin::container
