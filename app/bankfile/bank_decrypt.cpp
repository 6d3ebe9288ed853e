// Decrypting an encrypted bank file. Layout: triple-DES ECB ciphertext of the padded plain text, then
// the 24-byte triple-DES key wrapped under the user's RSA key (PKCS #1 v1.5 block type 2), exactly as
// long as that key's modulus. The key is unwrapped on the token; the private key never leaves it.
#include <algorithm>
#include <cstring>
#include <new>
#include <stdlib.h>

#include "bank_file_report.h"
#include "bankfile/bank_file.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/pkcs_ret_codes.h"
#include "cryptoki/token_objects.h"
#include "cryptoki/token_operation.h"
#include "platform/helper_thread.h"
#include "platform/secure_memory.h"

namespace pelorin::container {
namespace {

using platform::MessageIcon;

constexpr std::size_t kDes3KeyLength = 24;
// Larger than any RSA key a card holds (32768 bits); a modulus length beyond it is no real key's.
constexpr CK_ULONG kMaxWrappedKeyLength = 4096;
// The ciphertext is decrypted a chunk at a time, each split between this thread and a helper; chunks
// this large keep the cost of a hand-over far below the triple-DES work it hands over.
constexpr std::size_t kDecryptChunk = 1 << 20;
// Below this a chunk is not worth splitting.
constexpr std::size_t kSplitAbove = 64 * 1024;

std::string CodeAndName(CK_RV rv) {
    return "[Error Code=" + std::to_string(rv) + ", " + cryptoki::PKCSRetCodes(rv) + "]";
}

// Key material is overwritten before its memory is given back.
using KeyBuffer = platform::SecretBuffer;

}  // namespace

DecryptedStream::~DecryptedStream() {
    file_.close();
    if (!path_.empty()) RemoveFile(path_);
}

std::unique_ptr<DecryptedStream> DecryptedStream::Create(const std::string& folder) {
    std::unique_ptr<DecryptedStream> stream(new (std::nothrow) DecryptedStream);
    if (!stream || folder.empty()) return nullptr;
    // mkstemp makes the file exclusively, readable by the owner alone.
    std::string pattern = folder + "PLAINXXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return nullptr;
    stream->path_ = pattern;
    if (!stream->file_.adopt(fd)) return nullptr;
    return stream;
}

bool DecryptedStream::append(const std::uint8_t* data, std::size_t length) {
    return file_.seek(file_.size()) && file_.write(data, length);
}

std::unique_ptr<DecryptedStream> DecryptBankFile(AppContext& context, ByteStream& input, BankFileReporter* reporter,
                                                 const std::string& folder) {
    auto fail = [&](const bank_text::Text& text,
                    MessageIcon icon = MessageIcon::Error) -> std::unique_ptr<DecryptedStream> {
        if (reporter) reporter->report(BankMessage{text, icon, false});
        return nullptr;
    };
    const CK_SESSION_HANDLE session = context.CardSession.sessionHandle;

    CK_OBJECT_HANDLE privateKey = 0;
    if (cryptoki::FindPrivateKey(context, session, privateKey, reporter != nullptr) != cryptoki::SearchResult::Found)
        return nullptr;

    // The wrapped key is as long as the modulus of the key that unwraps it.
    CK_ULONG wrappedLength = 0;
    CK_RV rv = context.card.modulusLength(session, privateKey, wrappedLength);
    if (rv != CKR_OK) return fail(bank_text::PrivateKeyValueFailed(CodeAndName(rv)));
    const std::int64_t inputSize = input.size();
    if (wrappedLength == 0 || wrappedLength > kMaxWrappedKeyLength || inputSize < 0 ||
        static_cast<std::uint64_t>(inputSize) < wrappedLength)
        return fail(bank_text::NoDesKey());
    const std::int64_t cipherLength = inputSize - static_cast<std::int64_t>(wrappedLength);

    KeyBuffer wrapped(wrappedLength);
    std::size_t got = 0;
    if (!input.seek(cipherLength) || !input.read(wrapped.data(), wrappedLength, got) || got != wrappedLength)
        return fail(bank_text::NoDesKey());
    LetWindowsRepaint(context);

    // Owned from C_DecryptInit on: a return below that leaves the decryption active has it ended, so
    // the session can decrypt (and sign) again.
    cryptoki::TokenOperation unwrapping(context, session, cryptoki::TokenOperation::Kind::Decrypt, privateKey,
                                        wrapped.data(), CK_ULONG(wrappedLength));
    rv = unwrapping.initResult();
    if (rv != CKR_OK) return fail(bank_text::DecryptInitFailed(CodeAndName(rv)));
    CK_ULONG keyLength = 0;
    rv = unwrapping.run(nullptr, keyLength);
    // Some modules (OpenSC) decrypt on the card to learn the length: a key wrapped for another card
    // is refused here already, and the user is told so as when the decryption itself refuses it.
    if (rv == CKR_ENCRYPTED_DATA_INVALID) return fail(bank_text::WrongCard(), MessageIcon::Information);
    if (rv != CKR_OK) return fail(bank_text::DesKeyLengthFailed(CodeAndName(rv)));

    // Decrypted in place: the buffer holds the wrapped key and whatever length the token announced, and
    // the token is told how much room there is.
    if (keyLength > kMaxWrappedKeyLength) return fail(bank_text::WrongCard(), MessageIcon::Information);
    KeyBuffer unwrapped(std::max<CK_ULONG>(wrappedLength, keyLength));
    std::memcpy(unwrapped.data(), wrapped.data(), wrappedLength);
    keyLength = unwrapped.size();
    rv = unwrapping.run(unwrapped.data(), wrappedLength, unwrapped.data(), keyLength);
    // A result too short for three DES keys would have the cipher read key bytes that are not there.
    if (rv != CKR_OK || keyLength < kDes3KeyLength || keyLength > unwrapped.size())
        return fail(bank_text::WrongCard(), MessageIcon::Information);
    KeyBuffer key(keyLength);
    std::memcpy(key.data(), unwrapped.data(), keyLength);
    LetWindowsRepaint(context);

    std::unique_ptr<std::uint8_t[]> in(new (std::nothrow) std::uint8_t[kDecryptChunk]);
    std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[kDecryptChunk]);
    if (!in || !out) return fail(bank_text::NoPlainTextMemory());
    // A plain-text file that cannot be made or written is reported like a chunk that cannot be
    // decrypted: the plain text cannot be had either way.
    std::unique_ptr<DecryptedStream> plain = DecryptedStream::Create(folder);
    if (!plain) return fail(bank_text::DecryptFailed(-1));
    auto failWiped = [&](std::int32_t code) {
        platform::SecureWipe(out.get(), kDecryptChunk);
        return fail(bank_text::DecryptFailed(code));
    };

    const cryptoki::VelmoFunctionTable& velmo = context.VelmoFunctionTable;
    auto decrypt = [&](std::size_t from, std::size_t length) {
        return cryptoki::CallVelmo(velmo, &cryptoki::VelmoFunctionTable::DES3Decrypt, key.data(), in.get() + from,
                                   static_cast<std::uint32_t>(length), out.get() + from);
    };
    platform::HelperThread helper;
    for (std::int64_t at = 0; at < cipherLength;) {
        const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(kDecryptChunk, cipherLength - at));
        // A chunk that cannot be read is reported like one that cannot be decrypted.
        if (!input.seek(at) || !input.read(in.get(), chunk, got) || got != chunk) return failWiped(-1);
        // ECB: every 8-byte block stands alone, so the helper decrypts the chunk's second half while this
        // thread decrypts the first. A ciphertext whose length is no multiple of 8 fails in the second half.
        const std::size_t half = chunk >= kSplitAbove ? (chunk / 2) & ~std::size_t(7) : chunk;
        std::int32_t secondCode = 0;
        auto secondHalf = [&] { secondCode = decrypt(half, chunk - half); };
        if (half < chunk) helper.start(secondHalf);
        const std::int32_t firstCode = decrypt(0, half);
        if (half < chunk) helper.finish();
        if (firstCode != 0) return failWiped(firstCode);
        if (secondCode != 0) return failWiped(secondCode);
        at += static_cast<std::int64_t>(chunk);
        std::size_t keep = chunk;
        // Padding: 1 to 8 bytes, the last holding their number. Any other last byte is no padding.
        if (at == cipherLength) {
            const std::uint8_t padding = out[chunk - 1];
            if (padding >= 1 && padding <= 8) keep -= padding;
        }
        if (!plain->append(out.get(), keep)) return failWiped(-1);
        LetWindowsRepaint(context);
    }
    platform::SecureWipe(out.get(), kDecryptChunk);
    return plain;
}

}  // namespace pelorin::container
