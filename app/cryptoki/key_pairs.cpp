/*
 * Collects a token's RSA private keys and X.509 certificates into KeyPair records matched by
 * CKA_ID, picks one to sign with or one named by hexadecimal id, and signs a SHA-1 DigestInfo with
 * a key. FindKeyPairs runs two searches through FindAll and reads each key's id, label and
 * always-authenticate flag. It then gives each certificate to the first key of equal non-empty id
 * that has no certificate yet, or to a new record without a key. SigningPair and PairWithId only
 * read the vector FindKeyPairs fills, so it must run first.
 */
#include "cryptoki/key_pairs.h"

#include <algorithm>
#include <cctype>

#include "cryptoki/card.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/token_objects.h"
#include "cryptoki/token_operation.h"

namespace pelorin::cryptoki {

namespace {

using MF = ModuleFunctionTable;

// Every handle (up to 50) of one search; C_FindObjectsFinal also after a failed C_FindObjects.
bool FindAll(const AppContext& context, CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
             CK_ATTRIBUTE_TYPE typeAttribute, CK_ULONG typeValue, std::vector<CK_OBJECT_HANDLE>& handles) {
    // The search template needs writable pointers, so the class and the type value are copied into
    // locals first.
    CK_ULONG cls = objectClass, type = typeValue;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &cls, sizeof cls}, {typeAttribute, &type, sizeof type}};
    if (context.card.call(&MF::C_FindObjectsInit, session, search, CK_ULONG(2)) != CKR_OK) return false;
    // The handles start zeroed and sized to the most one C_FindObjects call may return; only one
    // batch is fetched, so objects beyond it are not seen.
    handles.assign(kMaxFoundObjects, 0);
    CK_ULONG found = 0;
    const CK_RV rv = context.card.call(&MF::C_FindObjects, session, handles.data(), kMaxFoundObjects, &found);
    // The search is ended whatever C_FindObjects returned, so the session can begin the next
    // search.
    context.card.call(&MF::C_FindObjectsFinal, session);
    if (rv != CKR_OK) return false;
    // The count is capped at the buffer size, so a module that reports more than it wrote cannot
    // stretch the vector past what was filled.
    handles.resize(std::min(found, kMaxFoundObjects));
    return true;
}

// A variable-length attribute (CKA_ID, CKA_LABEL): empty when the object has none or it cannot be read.
std::vector<std::uint8_t> Attribute(const AppContext& context, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                    CK_ATTRIBUTE_TYPE type) {
    constexpr CK_ULONG kMaxAttribute = 4096;
    CK_ATTRIBUTE query{type, nullptr, 0};
    // The first call only asks for the length; a length marked unavailable or above 4096 yields
    // the empty value.
    if (context.card.call(&MF::C_GetAttributeValue, session, object, &query, CK_ULONG(1)) != CKR_OK ||
        query.ulValueLen == CK_UNAVAILABLE_INFORMATION || query.ulValueLen > kMaxAttribute)
        return {};
    // One byte more than announced: if the second call reports a length that no longer fits
    // (announced 20, buffer 21, then reported 21), the value is dropped rather than truncated.
    std::vector<std::uint8_t> value(query.ulValueLen + 1);
    query.pValue = value.data();
    if (context.card.call(&MF::C_GetAttributeValue, session, object, &query, CK_ULONG(1)) != CKR_OK ||
        query.ulValueLen >= value.size())
        return {};
    value.resize(query.ulValueLen);
    return value;
}

bool AlwaysAuthenticate(const AppContext& context, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
    CK_BBOOL value = CK_FALSE;
    CK_ATTRIBUTE query{CKA_ALWAYS_AUTHENTICATE, &value, sizeof value};
    // Any failure to read the attribute counts as false, as does any value other than CK_TRUE.
    return context.card.call(&MF::C_GetAttributeValue, session, key, &query, CK_ULONG(1)) == CKR_OK &&
           value == CK_TRUE;
}

// Bytes are taken as they are, with no check of encoding; an empty vector gives the empty string.
std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

bool FindKeyPairs(const AppContext& context, CK_SESSION_HANDLE session, std::vector<KeyPair>& pairs) {
    pairs.clear();
    std::vector<CK_OBJECT_HANDLE> keys, certificates;
    // If either search fails, pairs stays empty and the result is false.
    if (!FindAll(context, session, CKO_PRIVATE_KEY, CKA_KEY_TYPE, CKK_RSA, keys) ||
        !FindAll(context, session, CKO_CERTIFICATE, CKA_CERTIFICATE_TYPE, CKC_X_509, certificates))
        return false;

    // Key records come first, in the order the token returned them, so SigningPair prefers keys
    // the token lists earlier.
    for (CK_OBJECT_HANDLE key : keys) {
        KeyPair pair;
        pair.key = key;
        pair.id = Attribute(context, session, key, CKA_ID);
        pair.label = Text(Attribute(context, session, key, CKA_LABEL));
        pair.alwaysAuthenticate = AlwaysAuthenticate(context, session, key);
        pairs.push_back(std::move(pair));
    }
    for (CK_OBJECT_HANDLE certificate : certificates) {
        const std::vector<std::uint8_t> id = Attribute(context, session, certificate, CKA_ID);
        KeyPair* owner = nullptr;
        // An empty id pairs nothing: it is no more than a missing one.
        for (KeyPair& pair : pairs) {
            // pair.key != 0 keeps a second certificate with the same id from joining a
            // certificate-only record made below; pair.certificate == 0 lets a key take at most
            // one certificate.
            if (pair.certificate == 0 && pair.key != 0 && !id.empty() && pair.id == id) {
                owner = &pair;
                break;
            }
        }
        if (owner == nullptr) {
            // The pointer is taken after emplace_back, so a reallocation of pairs cannot leave it
            // dangling.
            pairs.emplace_back();
            owner = &pairs.back();
            owner->id = id;
        }
        owner->certificate = certificate;
        // The key's label wins; the certificate's is read only when the key gave none or there is
        // no key.
        if (owner->label.empty()) owner->label = Text(Attribute(context, session, certificate, CKA_LABEL));
        // A certificate whose value cannot be read leaves certificateValue empty and details
        // unset, so SigningPair passes this record over.
        if (context.card.readCertificate(session, certificate, owner->certificateValue) ==
            Card::CertificateRead::Read)
            owner->details = ReadCertificateDetails(owner->certificateValue);
        else
            owner->certificateValue.clear();
    }
    return true;
}

const KeyPair* SigningPair(const std::vector<KeyPair>& pairs) {
    for (const KeyPair& pair : pairs) {
        // Records made only from a certificate have key 0 and never qualify.
        if (pair.key != 0 && pair.certificate != 0 && !pair.certificateValue.empty() && pair.details &&
            AllowsSigning(*pair.details))
            return &pair;
    }
    return nullptr;
}

std::string HexId(const std::vector<std::uint8_t>& id) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : id) {
        // High nibble, then low: byte 0x3C (60) gives 60 >> 4 = 3 and 60 & 15 = 12, so "3C".
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

const KeyPair* PairWithId(const std::vector<KeyPair>& pairs, const std::string& id) {
    std::string wanted;
    // The wanted text is upper-cased to match HexId's output, so "3c" and "3C" both find id
    // {0x3C}; an empty id never matches, even an empty text.
    for (char c : id) wanted += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const KeyPair& pair : pairs)
        if (!pair.id.empty() && HexId(pair.id) == wanted) return &pair;
    return nullptr;
}

bool SignDigestInfoWithKey(AppContext& context, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                           const std::uint8_t (&digest)[kSha1DigestLength], std::vector<std::uint8_t>& signature) {
    signature.clear();
    const Sha1DigestInfo digestInfo = MakeSha1DigestInfo(digest);
    // Owned from C_SignInit on: a return below that leaves the signing active has it ended.
    TokenOperation signing(context, session, TokenOperation::Kind::Sign, key, digestInfo.data(),
                           CK_ULONG(digestInfo.size()));
    if (!signing.active()) return false;

    // The signature is as long as the key's modulus: size the buffer from what the token says.
    CK_ULONG length = 0;
    // With no buffer the token only reports the signature length.
    if (signing.run(nullptr, length) != CKR_OK) return false;
    if (length == 0 || length > kMaxSignatureLength) return false;

    std::vector<std::uint8_t> buffer(length);
    if (signing.run(buffer.data(), length) != CKR_OK) return false;
    // The second call may report a shorter length; zero or a length beyond the buffer leaves
    // signature empty.
    if (length == 0 || length > buffer.size()) return false;
    buffer.resize(length);
    signature = std::move(buffer);
    return true;
}

}  // namespace pelorin::cryptoki
