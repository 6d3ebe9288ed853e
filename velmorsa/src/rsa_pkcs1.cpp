// RSA with PKCS #1 v1.5 blocks: type 1 (0xFF padding) for signatures, type 2 (random non-zero
// padding) for encryption. Private operations always go through the CRT components, in constant
// time, blinded, and checked with the public exponent before their result leaves.
#include "bignum.h"
#include "bytes.h"
#include "constant_time.h"
#include "symmetric.h"
#include "velmorsa/velmorsa.h"

#include <cstring>

namespace {

using namespace velmo::bn;
namespace ct = velmo::ct;
using velmo::secureZero;

// The smallest block that holds a PKCS #1 v1.5 header, eight padding bytes and the separator.
constexpr uint32_t kMinBlock = 11;
constexpr unsigned kPrimeDigits = VELMO_MAX_RSA_PRIME_LEN / 4;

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
    // The block of an encryption is the caller's plaintext.
    secureZero(c, sizeof c);
    secureZero(m, sizeof m);
    return 0;
}

// Every number of the private operation that derives from the key or from the blinding factors, in
// one place so that every way out clears them all.
struct PrivateScratch {
    Digit p[kMaxDigits], q[kMaxDigits], dP[kMaxDigits], dQ[kMaxDigits], qInv[kMaxDigits];
    Digit r[kMaxDigits], s[kMaxDigits], u[kMaxDigits], uInv[kMaxDigits], rInv[kMaxDigits];
    Digit blinded[kMaxDigits], x[kMaxDigits], mP[kMaxDigits], mQ[kMaxDigits], h[kMaxDigits];
    Digit t[kMaxDigits], m[kMaxProductDigits], result[kMaxDigits], check[kMaxDigits];
    uint8_t bytes[VELMO_MAX_RSA_LEN];

    PrivateScratch() { secureZero(this, sizeof *this); }
    ~PrivateScratch() { secureZero(this, sizeof *this); }
    PrivateScratch(const PrivateScratch&) = delete;
    PrivateScratch& operator=(const PrivateScratch&) = delete;
};

// A uniform number in [1, n) from the system's random source: the bytes of n's length with the bits
// above n's top bit cleared, drawn again while out of range (on average fewer than half the draws).
// A draw that is thrown away says nothing about the one kept, so the loop may branch on it; the
// value becomes secret only once kept. False when the system gives no randomness.
bool drawBlindingFactor(Digit* r, uint8_t* bytes, const Digit* n, unsigned nDigits) {
    const unsigned bits = significantBits(n, nDigits);
    const unsigned length = (bits + 7) / 8;
    for (int attempt = 0; attempt < 128; ++attempt) {
        if (!velmo::systemRandomBytes(bytes, length)) return false;
        bytes[0] &= static_cast<uint8_t>(0xFF >> (8 * length - bits));
        decode(r, nDigits, bytes, length);
        if (!isZero(r, nDigits) && compare(r, n, nDigits) < 0) return true;
    }
    return false;
}

// input^d mod n into modulusLen bytes of output, by the Chinese remainder theorem:
// m = mQ + q * ((mP - mQ) * qInv mod p), with mP = c^dP mod p and mQ = c^dQ mod q.
//
// Nothing here branches on, or reads an address chosen by, a value derived from the key or from the
// blinding factors; the work depends only on n, e and the digit count of the primes' field. The
// base is blinded: c r^e mod n goes in, and the result is multiplied by r^-1 mod n, so the numbers
// worked on are unrelated to the caller's input. The result is then raised to e and compared with
// the input, so that a fault in one half of the CRT (which would give away a prime: the faulty
// result minus the right one shares a factor with n) is never released.
//
// Returns 0, ERR_INVALID_DATA (input not below n), ERR_NULL_KEY (a prime or e missing) or
// ERR_PRIVATE_CHECK. Output (the callers' own buffer) holds the result on 0 and anything otherwise.
int32_t privateOperation(uint8_t* output, const uint8_t* input, uint32_t inputLen, const RSAPrivateKey* key,
                         uint32_t modulusLen) {
    Digit c[kMaxDigits], n[kMaxDigits], e[kMaxDigits];
    decode(c, kMaxDigits, input, inputLen);
    decode(n, kMaxDigits, key->modulus, VELMO_MAX_RSA_LEN);
    decode(e, kMaxDigits, key->publicExponent, VELMO_MAX_RSA_LEN);

    // Compared over the whole working length, so that an input with digits above a short modulus is
    // refused instead of being taken for a smaller number.
    if (compare(c, n, kMaxDigits) >= 0) return ERR_INVALID_DATA;
    // Without e there is neither blinding nor a check.
    if (isZero(e, kMaxDigits)) return ERR_NULL_KEY;
    // Two odd primes never make an even modulus; the Montgomery reduction below needs an odd one.
    if ((n[0] & 1) == 0) return ERR_PRIVATE_CHECK;

    const unsigned nDigits = significantDigits(n, kMaxDigits);
    const unsigned eDigits = significantDigits(e, kMaxDigits);
    PrivateScratch w;
    decode(w.p, kPrimeDigits, key->prime1, VELMO_MAX_RSA_PRIME_LEN);
    decode(w.q, kPrimeDigits, key->prime2, VELMO_MAX_RSA_PRIME_LEN);
    decode(w.dP, kPrimeDigits, key->exponent1, VELMO_MAX_RSA_PRIME_LEN);
    decode(w.dQ, kPrimeDigits, key->exponent2, VELMO_MAX_RSA_PRIME_LEN);
    decode(w.qInv, kPrimeDigits, key->coefficient, VELMO_MAX_RSA_PRIME_LEN);

    // The half-size working length: half of n's digits, in whole 64-bit limbs. Every key of the usual
    // shape (both primes of half the modulus' length, as openssl and R_GeneratePEMKeys make them)
    // fits it with all its CRT components. One that does not (unbalanced primes, an unreduced
    // exponent or coefficient) is worked at the fields' full width instead, more slowly.
    unsigned half = ((nDigits + 1) / 2 + 1) & ~1u;
    if (half > kPrimeDigits) half = kPrimeDigits;
    Digit spill = 0;
    for (unsigned i = half; i < kPrimeDigits; ++i) spill |= w.p[i] | w.q[i] | w.dP[i] | w.dQ[i] | w.qInv[i];
    uint8_t fullWidth = static_cast<uint8_t>(ct::maskNonZero(spill) & 1);
    // Marked public: the shape of the key alone decides it, the same on every call, and for a key of
    // the usual shape it is always 0 and so tells nothing that the modulus' length does not.
    ct::markPublic(&fullWidth, sizeof fullWidth);
    if (fullWidth) half = kPrimeDigits;

    // ---- Blinding ----
    // r and s uniform in [1, n), secret. r^-1 is found as s * (r s)^-1: the product r s is uniform
    // among the units and independent of r as long as s stays secret, so it may go through the
    // quick variable-time inversion; neither r nor s ever does.
    const Montgomery modN(n, nDigits, Montgomery::Modulus::Public);
    bool blinded = false;
    for (int attempt = 0; attempt < 4 && !blinded; ++attempt) {
        if (!drawBlindingFactor(w.r, w.bytes, n, nDigits) || !drawBlindingFactor(w.s, w.bytes, n, nDigits)) {
            return ERR_PRIVATE_CHECK;
        }
        ct::markSecret(w.r, nDigits * sizeof(Digit));
        ct::markSecret(w.s, nDigits * sizeof(Digit));
        modN.toMontgomery(w.t, w.r);
        modN.multiply(w.u, w.t, w.s);  // r s mod n
        // Marked public: see above; r s reveals nothing of r.
        ct::markPublic(w.u, nDigits * sizeof(Digit));
        // Fails only when r or s shares a factor with n: draw again.
        if (!modInverse(w.uInv, w.u, n, nDigits)) continue;
        modN.toMontgomery(w.t, w.s);
        modN.multiply(w.rInv, w.t, w.uInv);  // s / (r s) = r^-1 mod n
        blinded = true;
    }
    if (!blinded) return ERR_PRIVATE_CHECK;
    modN.toMontgomery(w.t, w.r);
    modN.powerPublic(w.t, w.t, e, eDigits);   // r^e, Montgomery form
    modN.multiply(w.blinded, w.t, c);       // c r^e mod n

    // ---- The two halves ----
    // Their Montgomery constants from R^3 mod n (R = 2^(32 half)), by division: n is public, and p
    // and q divide it. c r^e < n = p q with q below R, as reduce needs.
    Digit power[kMaxProductDigits], r3[kMaxDigits] = {};
    setPowerOfTwo(power, 3 * 32 * half, 3 * half + 1);
    mod(r3, power, 3 * half + 1, n, nDigits);
    const Montgomery modP(w.p, half, r3);
    const Montgomery modQ(w.q, half, r3);
    modP.reduce(w.x, w.blinded);
    modP.toMontgomery(w.x, w.x);
    modP.power(w.mP, w.x, w.dP, half);  // Montgomery form, kept so for the combination
    modQ.reduce(w.x, w.blinded);
    modQ.toMontgomery(w.x, w.x);
    modQ.power(w.mQ, w.x, w.dQ, half);
    modQ.fromMontgomery(w.mQ, w.mQ);

    // h = (mP - mQ) qInv mod p. Bringing mQ into Montgomery form mod p also reduces it when q > p,
    // so a record with the primes the other way round still computes correctly.
    modP.toMontgomery(w.x, w.mQ);
    modP.subtract(w.x, w.mP, w.x);
    modP.multiply(w.h, w.x, w.qInv);  // Montgomery times plain: plain

    // m = mQ + q h, then the blinding taken out: m r^-1 mod n.
    mulConstTime(w.m, w.q, w.h, half);
    add(w.m, w.m, w.mQ, 2 * half);  // mQ has zero digits above `half`
    modN.toMontgomery(w.t, w.rInv);
    modN.multiply(w.result, w.t, w.m);

    // The check: result^e mod n must give the input back.
    modN.toMontgomery(w.check, w.result);
    modN.powerPublic(w.check, w.check, e, eDigits);
    modN.fromMontgomery(w.check, w.check);
    const Digit passed = equalMask(w.check, c, nDigits);
    const Digit missing = zeroMask(w.p, kPrimeDigits) | zeroMask(w.q, kPrimeDigits);
    uint32_t status = ct::select(passed, 0u, static_cast<uint32_t>(ERR_PRIVATE_CHECK));
    status = ct::select(missing, static_cast<uint32_t>(ERR_NULL_KEY), status);
    // Marked public: the caller gets the status; for a sound key and an undisturbed computation it
    // is always 0.
    ct::markPublic(&status, sizeof status);

    encode(output, modulusLen, w.result, nDigits);
    return static_cast<int32_t>(status);
}

// The type 2 block check of RSAPrivateDecrypt without revealing, through time or addresses, where
// a block fails: every byte is looked at and the outcome is gathered in masks. What the caller
// learns anyway (accepted or not, and the data length, which is written also when the padding
// turns out too short) is all that is marked public, and only then is it branched on.
struct Type2Outcome {
    uint32_t accepted;    // 1: the data are block[modulusLen - length ..]
    uint32_t writeLength; // 1: length is written to the caller, accepted or not
    uint32_t length;
};

Type2Outcome checkType2(const uint8_t* block, uint32_t modulusLen) {
    uint32_t good = ct::maskEqual(uint32_t{block[0]}, 0u) & ct::maskEqual(uint32_t{block[1]}, 2u);
    // The first zero at index 2 or later and before the last byte separates padding and data.
    uint32_t found = 0, separator = 0;
    for (uint32_t i = 2; i < modulusLen - 1; ++i) {
        const uint32_t zero = ct::maskZero(uint32_t{block[i]});
        separator = ct::select(zero & ~found, i, separator);
        found |= zero;
    }
    good &= found;
    // Fewer than eight padding bytes (separator below index 10): the length is still written.
    const uint32_t enoughPadding = ~ct::maskLess(separator, kMinBlock - 1);
    Type2Outcome outcome;
    outcome.accepted = good & enoughPadding & 1;
    outcome.writeLength = good & 1;
    outcome.length = (modulusLen - separator - 1) & good;
    // Marked public: these three are what RSAPrivateDecrypt hands back (status, *outputLen).
    ct::markPublic(&outcome, sizeof outcome);
    return outcome;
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
    secureZero(block, sizeof block);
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
    int32_t status = privateOperation(result, block, modulusLen, privateKey, modulusLen);
    if (status == 0) {
        // Marked public: a signature that passed its check is made to be seen.
        ct::markPublic(result, modulusLen);
        std::memcpy(output, result, modulusLen);
        *outputLen = modulusLen;
    }
    secureZero(result, sizeof result);
    return status;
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
    int32_t status = privateOperation(block, input, inputLen, privateKey, modulusLen);
    if (status == 0) {
        const Type2Outcome outcome = checkType2(block, modulusLen);
        if (outcome.writeLength) *outputLen = outcome.length;
        if (outcome.accepted) {
            // Marked public: the data handed to the caller.
            ct::markPublic(block + modulusLen - outcome.length, outcome.length);
            std::memcpy(output, block + modulusLen - outcome.length, outcome.length);
        } else {
            status = ERR_INVALID_DATA;
        }
    }
    secureZero(block, sizeof block);
    return status;
}

}  // extern "C"
