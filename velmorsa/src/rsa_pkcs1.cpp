// RSA with PKCS #1 v1.5 blocks: type 1 (0xFF padding) for signatures, type 2 (random non-zero
// padding) for encryption. Private operations always go through the CRT components.
#include "bignum.h"
#include "bytes.h"
#include "velmorsa/velmorsa.h"

#include <cstring>

namespace {

using namespace velmo::bn;

// The smallest block that holds a PKCS #1 v1.5 header, eight padding bytes and the separator.
constexpr uint32_t kMinBlock = 11;
constexpr unsigned kPrimeDigits = VELMO_MAX_RSA_PRIME_LEN / 4;

// Clears key-dependent intermediates from the stack; the volatile store keeps the compiler from
// dropping it as a dead write.
template <typename T>
void wipe(T* data, size_t count) {
    volatile T* p = data;
    for (size_t i = 0; i < count; ++i) p[i] = 0;
}

// The modulus length in bytes, from `bits` alone. Keys whose length would not fit the fixed
// 512-byte components, or that cannot carry even an empty PKCS #1 block, are refused here so that
// no index below can leave the arrays or wrap around. So is a modulus with more significant bytes
// than `bits` allows: its results would not fit modulusLen bytes and would come out truncated.
template <typename Key>
int32_t modulusLength(const Key* key, uint32_t& length) {
    uint32_t bits = velmo::loadLE16(reinterpret_cast<const uint8_t*>(key));
    if (bits > VELMO_MAX_RSA_BITS) return ERR_BAD_LENGTH;
    length = (bits + 7) / 8;
    if (length < kMinBlock) return ERR_BAD_LENGTH;
    for (uint32_t i = 0; i < VELMO_MAX_RSA_LEN - length; ++i)
        if (key->modulus[i] != 0) return ERR_BAD_LENGTH;
    return 0;
}

// input^e mod n into modulusLen bytes; inputLen <= modulusLen <= 512.
int32_t publicOperation(uint8_t* output, uint32_t* outputLen, const uint8_t* input, uint32_t inputLen,
                        const RSAPublicKey* key, uint32_t modulusLen) {
    Digit c[kMaxDigits], n[kMaxDigits], e[kMaxDigits], m[kMaxDigits];
    decode(c, kMaxDigits, input, inputLen);
    decode(n, kMaxDigits, key->modulus, VELMO_MAX_RSA_LEN);
    decode(e, kMaxDigits, key->publicExponent, VELMO_MAX_RSA_LEN);

    // Compared over the whole working length rather than n's digits alone, so that an input with
    // digits above a short modulus is refused instead of being taken for a smaller number.
    if (compare(c, n, kMaxDigits) >= 0) return ERR_INVALID_DATA;
    // With e = 0 every message would map to 1.
    if (isZero(e, kMaxDigits)) return ERR_NULL_KEY;

    unsigned nDigits = significantDigits(n, kMaxDigits);
    modExp(m, c, e, significantDigits(e, kMaxDigits), n, nDigits);
    *outputLen = modulusLen;
    encode(output, modulusLen, m, nDigits);
    return 0;
}

// c^d mod n by the Chinese remainder theorem: m = mQ + q * ((mP - mQ) * qInv mod p).
int32_t privateOperation(uint8_t* output, uint32_t* outputLen, const uint8_t* input, uint32_t inputLen,
                         const RSAPrivateKey* key, uint32_t modulusLen) {
    Digit c[kMaxDigits], n[kMaxDigits], p[kMaxDigits], q[kMaxDigits], dP[kMaxDigits], dQ[kMaxDigits],
        qInv[kMaxDigits];
    Digit cP[kMaxDigits], cQ[kMaxDigits], mP[kMaxDigits], mQ[kMaxDigits], t[kMaxDigits];
    Digit m[kMaxProductDigits];
    decode(c, kMaxDigits, input, inputLen);
    decode(n, kMaxDigits, key->modulus, VELMO_MAX_RSA_LEN);
    decode(p, kMaxDigits, key->prime1, VELMO_MAX_RSA_PRIME_LEN);
    decode(q, kMaxDigits, key->prime2, VELMO_MAX_RSA_PRIME_LEN);
    decode(dP, kMaxDigits, key->exponent1, VELMO_MAX_RSA_PRIME_LEN);
    decode(dQ, kMaxDigits, key->exponent2, VELMO_MAX_RSA_PRIME_LEN);
    decode(qInv, kMaxDigits, key->coefficient, VELMO_MAX_RSA_PRIME_LEN);

    int32_t status = 0;
    if (compare(c, n, kMaxDigits) >= 0) {
        status = ERR_INVALID_DATA;
    } else if (isZero(p, kPrimeDigits) || isZero(q, kPrimeDigits)) {
        status = ERR_NULL_KEY;  // a missing prime would divide by zero
    } else {
        // The half-size length covers both primes, so a record with q > p still computes
        // correctly instead of truncating q.
        unsigned pqDigits = significantDigits(p, kPrimeDigits);
        unsigned qDigits = significantDigits(q, kPrimeDigits);
        if (qDigits > pqDigits) pqDigits = qDigits;

        mod(cP, c, kMaxDigits, p, pqDigits);
        mod(cQ, c, kMaxDigits, q, pqDigits);
        modExp(mP, cP, dP, kPrimeDigits, p, pqDigits);
        modExp(mQ, cQ, dQ, kPrimeDigits, q, pqDigits);

        // mP - mQ mod p; mQ is reduced mod p first, which changes nothing when q < p and keeps
        // the difference in range when it is not.
        mod(t, mQ, pqDigits, p, pqDigits);
        if (sub(t, mP, t, pqDigits) != 0) add(t, t, p, pqDigits);
        mod(cP, qInv, kPrimeDigits, p, pqDigits);
        modMul(t, t, cP, p, pqDigits);

        mul(m, t, q, pqDigits);
        setZero(m + 2 * pqDigits, kMaxProductDigits - 2 * pqDigits);
        setZero(mQ + pqDigits, kMaxDigits - pqDigits);
        add(m, m, mQ, kMaxDigits);

        *outputLen = modulusLen;
        encode(output, modulusLen, m, kMaxDigits);
    }
    wipe(cP, kMaxDigits);
    wipe(cQ, kMaxDigits);
    wipe(mP, kMaxDigits);
    wipe(mQ, kMaxDigits);
    wipe(t, kMaxDigits);
    wipe(m, kMaxProductDigits);
    wipe(dP, kMaxDigits);
    wipe(dQ, kMaxDigits);
    wipe(p, kMaxDigits);
    wipe(q, kMaxDigits);
    wipe(qInv, kMaxDigits);
    return status;
}

}  // namespace

extern "C" {

VELMO_API int32_t RSAPublicEncrypt(uint8_t* output, uint32_t* outputLen, const uint8_t* input, uint32_t inputLen,
                                   const RSAPublicKey* publicKey, RandomPool* randomPool) {
    uint32_t modulusLen = 0;
    if (int32_t status = modulusLength(publicKey, modulusLen)) return status;
    // Written as a subtraction: inputLen + 11 would wrap for lengths near 2^32.
    if (inputLen > modulusLen - kMinBlock) return ERR_BAD_LENGTH;

    uint32_t needed = 0;
    if (int32_t status = R_GetRandomBytesNeeded(&needed, randomPool)) return status;
    if (needed != 0) return ERR_SEED_NEEDED;

    uint8_t block[VELMO_MAX_RSA_LEN];
    uint32_t padLen = modulusLen - inputLen - 3;
    block[0] = 0x00;
    block[1] = 0x02;
    for (uint32_t i = 0; i < padLen; ++i) {
        uint8_t byte = 0;
        do {
            if (int32_t status = R_GenerateBytes(&byte, 1, randomPool)) return status;
        } while (byte == 0);
        block[2 + i] = byte;
    }
    block[2 + padLen] = 0x00;
    if (inputLen != 0) std::memcpy(block + 3 + padLen, input, inputLen);

    uint8_t result[VELMO_MAX_RSA_LEN];
    uint32_t resultLen = 0;
    int32_t status = publicOperation(result, &resultLen, block, modulusLen, publicKey, modulusLen);
    wipe(block, sizeof block);
    if (status != 0) return status;
    std::memcpy(output, result, resultLen);
    *outputLen = resultLen;
    return 0;
}

VELMO_API int32_t RSAPrivateEncrypt(uint8_t* output, uint32_t* outputLen, const uint8_t* input, uint32_t inputLen,
                                    const RSAPrivateKey* privateKey) {
    uint32_t modulusLen = 0;
    if (int32_t status = modulusLength(privateKey, modulusLen)) return status;
    if (inputLen > modulusLen - kMinBlock) return ERR_BAD_LENGTH;

    uint8_t block[VELMO_MAX_RSA_LEN];
    uint32_t padLen = modulusLen - inputLen - 3;
    block[0] = 0x00;
    block[1] = 0x01;
    std::memset(block + 2, 0xFF, padLen);
    block[2 + padLen] = 0x00;
    if (inputLen != 0) std::memcpy(block + 3 + padLen, input, inputLen);

    uint8_t result[VELMO_MAX_RSA_LEN];
    uint32_t resultLen = 0;
    int32_t status = privateOperation(result, &resultLen, block, modulusLen, privateKey, modulusLen);
    if (status != 0) return status;
    std::memcpy(output, result, resultLen);
    *outputLen = resultLen;
    return 0;
}

VELMO_API int32_t RSAPublicDecrypt(uint8_t* output, uint32_t* outputLen, const uint8_t* input, uint32_t inputLen,
                                   const RSAPublicKey* publicKey) {
    uint32_t modulusLen = 0;
    if (int32_t status = modulusLength(publicKey, modulusLen)) return status;
    if (inputLen > modulusLen) return ERR_BAD_LENGTH;

    uint8_t block[VELMO_MAX_RSA_LEN];
    uint32_t blockLen = 0;
    if (int32_t status = publicOperation(block, &blockLen, input, inputLen, publicKey, modulusLen)) return status;
    if (blockLen != modulusLen) return ERR_BAD_LENGTH;

    if (block[0] != 0x00 || block[1] != 0x01) return ERR_INVALID_DATA;
    uint32_t i = 2;
    while (i < modulusLen - 1 && block[i] == 0xFF) ++i;
    if (block[i] != 0x00) return ERR_INVALID_DATA;

    uint32_t dataLen = modulusLen - i - 1;
    *outputLen = dataLen;
    if (dataLen > modulusLen - kMinBlock) return ERR_INVALID_DATA;
    std::memcpy(output, block + i + 1, dataLen);
    return 0;
}

VELMO_API int32_t RSAPrivateDecrypt(uint8_t* output, uint32_t* outputLen, const uint8_t* input, uint32_t inputLen,
                                    const RSAPrivateKey* privateKey) {
    uint32_t modulusLen = 0;
    if (int32_t status = modulusLength(privateKey, modulusLen)) return status;
    if (inputLen > modulusLen) return ERR_BAD_LENGTH;

    uint8_t block[VELMO_MAX_RSA_LEN];
    uint32_t blockLen = 0;
    int32_t status = privateOperation(block, &blockLen, input, inputLen, privateKey, modulusLen);
    if (status == 0 && blockLen != modulusLen) status = ERR_BAD_LENGTH;
    if (status == 0 && (block[0] != 0x00 || block[1] != 0x02)) status = ERR_INVALID_DATA;

    uint32_t i = 2;
    if (status == 0) {
        while (i < modulusLen - 1 && block[i] != 0x00) ++i;
        if (i == modulusLen - 1) status = ERR_INVALID_DATA;  // no separator before the last byte
    }
    if (status == 0) {
        uint32_t dataLen = modulusLen - i - 1;
        *outputLen = dataLen;
        if (dataLen > modulusLen - kMinBlock) {
            status = ERR_INVALID_DATA;
        } else {
            std::memcpy(output, block + i + 1, dataLen);
        }
    }
    wipe(block, sizeof block);
    return status;
}

}  // extern "C"
