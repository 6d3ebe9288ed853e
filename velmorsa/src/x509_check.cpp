// Checking a certificate's signature under an issuer key. The digest is always SHA-1: the expected
// DigestInfo is rebuilt in full and compared byte for byte with the decrypted block.
#include <cstring>

#include "der.h"
#include "x509_walk.h"

int32_t X509CheckCert(const uint8_t* certificate, uint32_t certificateLen, const RSAPublicKey* issuerKey) {
    using namespace velmo;
    using der::Element;
    if (!certificate) return ERR_NULL_INPUT;
    if (!issuerKey) return ERR_NULL_KEY;
    if (certificateLen == 0) return ERR_DER_LENGTH;
    if (certificate[0] != der::kTagSequence) return ERR_DER_STRUCTURE;

    const uint8_t* limit = certificate + certificateLen;
    Element outer;
    if (int32_t rc = der::read(certificate, limit, outer)) return rc;
    if (outer.size() != certificateLen) return ERR_DER_LENGTH;

    Element tbs, algorithm, signature;
    if (int32_t rc = x509::walk(certificate, limit, x509::SEL_TBS, tbs)) return rc;
    if (int32_t rc = x509::walk(certificate, limit, x509::SEL_SIGNATURE_ALGORITHM, algorithm)) return rc;
    if (int32_t rc = x509::walk(certificate, limit, x509::SEL_SIGNATURE_VALUE, signature)) return rc;

    uint8_t expected[der::kDigestInfoLength];
    std::memcpy(expected, der::kSha1DigestInfoPrefix, sizeof der::kSha1DigestInfoPrefix);
    SHAContext sha;
    SHAInit(&sha);
    SHAUpdate(&sha, tbs.start, tbs.size());
    std::memcpy(expected + sizeof der::kSha1DigestInfoPrefix, SHAFinal(&sha), 20);

    // The signature is the BIT STRING's content after its unused-bits byte.
    const uint8_t* input = signature.body();
    uint32_t inputLen = signature.content;
    if (inputLen > 0) {
        ++input;
        --inputLen;
    }
    uint8_t block[VELMO_MAX_RSA_LEN];
    uint32_t blockLen = 0;
    if (int32_t rc = RSAPublicDecrypt(block, &blockLen, input, inputLen, issuerKey)) return rc;
    if (blockLen != der::kDigestInfoLength) return ERR_DIGEST_INFO_LENGTH;
    if (std::memcmp(block, expected, sizeof expected) != 0) return ERR_SIGNATURE_MISMATCH;
    return 0;
}
