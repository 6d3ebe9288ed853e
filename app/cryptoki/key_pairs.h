// The keys and certificates of a token, paired by CKA_ID. A card may carry several keys (a PIV card
// shows an authentication, a signature and a key-management key, each with its certificate), where the
// first private key and the first certificate need not belong together; signing uses the first pair
// whose certificate allows signing, so the certificate written beside a signature is always the
// signing key's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pkcs11/cryptoki.h>

#include "cryptoki/app_context.h"
#include "cryptoki/certificate_details.h"
#include "cryptoki/digest_info.h"

namespace pelorin::cryptoki {

struct KeyPair {
    std::vector<std::uint8_t> id;             // CKA_ID shared by the key and the certificate
    std::string label;                        // the key's CKA_LABEL, else the certificate's
    CK_OBJECT_HANDLE key = 0;                 // 0: no RSA private key with this id is visible
    CK_OBJECT_HANDLE certificate = 0;         // 0: no X.509 certificate with this id
    std::vector<std::uint8_t> certificateValue;
    std::optional<CertificateDetails> details;  // of certificateValue, when it could be read
    bool alwaysAuthenticate = false;          // the key wants the PIN for every use
};

// The RSA private keys (in the token's order) each with the X.509 certificate of the same CKA_ID, then
// the certificates no key claims; the first 50 objects of each kind. Private keys are seen only after
// a log-in on most tokens. Silent; false when the module refused a search.
bool FindKeyPairs(const AppContext& context, CK_SESSION_HANDLE session, std::vector<KeyPair>& pairs);

// The pair to sign with: the first that has a key and a certificate allowing signing (AllowsSigning);
// nullptr when none has.
const KeyPair* SigningPair(const std::vector<KeyPair>& pairs);

// The pair whose CKA_ID is the hexadecimal text id (either letter case); nullptr when none is.
const KeyPair* PairWithId(const std::vector<KeyPair>& pairs, const std::string& id);

// Upper-case hexadecimal of an id.
std::string HexId(const std::vector<std::uint8_t>& id);

// Has key sign the SHA-1 DigestInfo of digest with CKM_RSA_PKCS, as SignDigestInfo does with the key
// it finds. Silent; false on any failure, signature left empty.
bool SignDigestInfoWithKey(AppContext& context, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                           const std::uint8_t (&digest)[kSha1DigestLength], std::vector<std::uint8_t>& signature);

}  // namespace pelorin::cryptoki
