/*
 * VelmoRSA: RSA (moduli up to 4096 bits), MD5, SHA-1, triple-DES, a seeded random generator,
 * key-pair generation, a certificate-request builder, and DER / X.509 / PKCS #7 parsing.
 *
 * The rules of the whole interface:
 *  - The caller owns every buffer, key record and context. The library never allocates for the
 *    caller and keeps no state between calls apart from what the caller passes in.
 *  - Outputs first, then inputs, then keys, then the RandomPool (RSA, key generation); the DER,
 *    X.509 and certificate-request functions take their input first and then their outputs; the
 *    triple-DES functions take key, input, length, output; digest and random functions take their
 *    context first (R_GenerateBytes and R_GetRandomBytesNeeded: output first).
 *  - Output buffers carry no capacity argument: the caller gives room for the largest result.
 *  - Every function returns a signed 32-bit status: 0 for success, otherwise one of the codes below
 *    (the digest functions and R_RandomMix return no status).
 *  - Lengths are unsigned 32-bit byte counts; integers inside byte strings are big-endian, key
 *    components right-aligned in fixed arrays with zero bytes in front.
 *  - Records are packed wire formats shared with the program: their sizes and offsets never change.
 */
#ifndef VELMORSA_VELMORSA_H
#define VELMORSA_VELMORSA_H

#include <stddef.h>
#include <stdint.h>

#if defined(VELMORSA_BUILDING)
#define VELMO_API __attribute__((visibility("default")))
#else
#define VELMO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Return codes ------------------------------------------------------------------------ */
enum {
    VELMO_OK = 0,
    ERR_DES_LENGTH = 0x0001,         /* triple-DES data length is not a multiple of 8 */
    ERR_DES_NULL = 0x0002,           /* triple-DES key, input or output pointer is null */
    ERR_NULL_INPUT = 0x0101,         /* the input pointer (data, certificate, name record) is null */
    ERR_NULL_OUTPUT = 0x0102,        /* an output pointer that must be given is null */
    ERR_NULL_KEY = 0x0103,           /* the key pointer is null, or a required component is missing */
    ERR_NO_COUNTRY = 0x0104,         /* certificate request: country is empty */
    ERR_NO_ORGANIZATION = 0x0105,    /* certificate request: organization is empty */
    ERR_NO_COMMON_NAME = 0x0106,     /* certificate request: common name is empty */
    ERR_DER_STRUCTURE = 0x0108,      /* unexpected tag, unsupported structure, unknown code, not found */
    ERR_DER_LENGTH = 0x0109,         /* DER length inconsistent with its container or the given size */
    ERR_ALGORITHM = 0x010A,          /* algorithm identifier not accepted */
    ERR_DIGEST_INFO_LENGTH = 0x010B, /* the decrypted signature block is not 35 bytes */
    ERR_SIGNATURE_MISMATCH = 0x010C, /* the digest in the signature differs from the computed one */
    ERR_CHAIN_RANGE = 0x010D,        /* PKCS #7 extraction: top index below target index */
    ERR_INVALID_DATA = 0x0401,       /* RSA input not below the modulus, bad PKCS #1 block, range exhausted */
    ERR_BAD_LENGTH = 0x0406,         /* RSA input or output length does not fit the modulus length */
    ERR_KEY_SIZE = 0x0407,           /* requested key size outside 508..4096 bits */
    ERR_SEED_NEEDED = 0x0408,        /* the RandomPool has not yet been given enough seed bytes */
    ERR_PRIVATE_CHECK = 0x0409       /* RSA private operation withheld: its result failed the check with the
                                        public exponent (the key's components disagree, or the computation
                                        was disturbed), or the system gave no randomness to blind it */
};

/* ---- Key records --------------------------------------------------------------------------- */
#define VELMO_MAX_RSA_BITS 4096
#define VELMO_MAX_RSA_LEN 512     /* bytes of a modulus-sized component */
#define VELMO_MAX_RSA_PRIME_LEN 256

#pragma pack(push, 1)

/* bits: unsigned 16-bit little-endian size of the modulus; modulusLen = (bits + 7) / 8 is taken
 * from it, never from the arrays. Arrays are big-endian and right-aligned. */
typedef struct RSAPublicKey {
    uint16_t bits;
    uint8_t modulus[VELMO_MAX_RSA_LEN];
    uint8_t publicExponent[VELMO_MAX_RSA_LEN];
} RSAPublicKey;

/* prime1 > prime2. The private operations compute with the CRT components, and use the modulus and
 * publicExponent to blind their input and to check their result; privateExponent is not used. */
typedef struct RSAPrivateKey {
    uint16_t bits;
    uint8_t modulus[VELMO_MAX_RSA_LEN];
    uint8_t publicExponent[VELMO_MAX_RSA_LEN];
    uint8_t privateExponent[VELMO_MAX_RSA_LEN];
    uint8_t prime1[VELMO_MAX_RSA_PRIME_LEN];
    uint8_t prime2[VELMO_MAX_RSA_PRIME_LEN];
    uint8_t exponent1[VELMO_MAX_RSA_PRIME_LEN];
    uint8_t exponent2[VELMO_MAX_RSA_PRIME_LEN];
    uint8_t coefficient[VELMO_MAX_RSA_PRIME_LEN];
} RSAPrivateKey;

/* ---- Digest contexts and the random pool (the caller allocates, never looks inside) -------- */
typedef struct MD5Context {
    uint8_t buffer[64];   /* partial input block */
    uint32_t state[4];    /* A, B, C, D; after MD5Final the 16-byte digest */
    uint32_t countLow;    /* byte count, low 32 bits */
    uint32_t countHigh;   /* byte count, high 32 bits */
} MD5Context;

typedef struct SHAContext {
    uint8_t buffer[64];   /* partial input block */
    uint32_t state[5];    /* H0..H4; after SHAFinal the 20-byte digest */
    uint32_t countHigh;   /* byte count, high 32 bits */
    uint32_t countLow;    /* byte count, low 32 bits */
} SHAContext;

typedef struct RandomPool {
    uint32_t seedBytesMissing; /* seed bytes still required before output is allowed */
    uint8_t state[16];         /* 128-bit big-endian counter */
    uint32_t outputLeft;       /* unread bytes left at the end of output */
    uint8_t output[16];        /* the current output block, MD5 of the state */
} RandomPool;

#pragma pack(pop)

#ifdef __cplusplus
#define VELMO_STATIC_ASSERT static_assert
#else
#define VELMO_STATIC_ASSERT _Static_assert
#endif
VELMO_STATIC_ASSERT(sizeof(RSAPublicKey) == 1026, "RSAPublicKey layout");
VELMO_STATIC_ASSERT(offsetof(RSAPublicKey, bits) == 0, "RSAPublicKey.bits");
VELMO_STATIC_ASSERT(offsetof(RSAPublicKey, modulus) == 2, "RSAPublicKey.modulus");
VELMO_STATIC_ASSERT(offsetof(RSAPublicKey, publicExponent) == 514, "RSAPublicKey.publicExponent");
VELMO_STATIC_ASSERT(sizeof(RSAPrivateKey) == 2818, "RSAPrivateKey layout");
VELMO_STATIC_ASSERT(offsetof(RSAPrivateKey, bits) == 0, "RSAPrivateKey.bits");
VELMO_STATIC_ASSERT(offsetof(RSAPrivateKey, modulus) == 2, "RSAPrivateKey.modulus");
VELMO_STATIC_ASSERT(offsetof(RSAPrivateKey, publicExponent) == 514, "RSAPrivateKey.publicExponent");
VELMO_STATIC_ASSERT(offsetof(RSAPrivateKey, privateExponent) == 1026, "RSAPrivateKey.privateExponent");
VELMO_STATIC_ASSERT(offsetof(RSAPrivateKey, prime1) == 1538, "RSAPrivateKey.prime1");
VELMO_STATIC_ASSERT(offsetof(RSAPrivateKey, prime2) == 1794, "RSAPrivateKey.prime2");
VELMO_STATIC_ASSERT(offsetof(RSAPrivateKey, exponent1) == 2050, "RSAPrivateKey.exponent1");
VELMO_STATIC_ASSERT(offsetof(RSAPrivateKey, exponent2) == 2306, "RSAPrivateKey.exponent2");
VELMO_STATIC_ASSERT(offsetof(RSAPrivateKey, coefficient) == 2562, "RSAPrivateKey.coefficient");
VELMO_STATIC_ASSERT(sizeof(MD5Context) == 88, "MD5Context layout");
VELMO_STATIC_ASSERT(offsetof(MD5Context, buffer) == 0, "MD5Context.buffer");
VELMO_STATIC_ASSERT(offsetof(MD5Context, state) == 64, "MD5Context.state");
VELMO_STATIC_ASSERT(offsetof(MD5Context, countLow) == 80, "MD5Context.countLow");
VELMO_STATIC_ASSERT(offsetof(MD5Context, countHigh) == 84, "MD5Context.countHigh");
VELMO_STATIC_ASSERT(sizeof(SHAContext) == 92, "SHAContext layout");
VELMO_STATIC_ASSERT(offsetof(SHAContext, buffer) == 0, "SHAContext.buffer");
VELMO_STATIC_ASSERT(offsetof(SHAContext, state) == 64, "SHAContext.state");
VELMO_STATIC_ASSERT(offsetof(SHAContext, countHigh) == 84, "SHAContext.countHigh");
VELMO_STATIC_ASSERT(offsetof(SHAContext, countLow) == 88, "SHAContext.countLow");
VELMO_STATIC_ASSERT(sizeof(RandomPool) == 40, "RandomPool layout");
VELMO_STATIC_ASSERT(offsetof(RandomPool, seedBytesMissing) == 0, "RandomPool.seedBytesMissing");
VELMO_STATIC_ASSERT(offsetof(RandomPool, state) == 4, "RandomPool.state");
VELMO_STATIC_ASSERT(offsetof(RandomPool, outputLeft) == 20, "RandomPool.outputLeft");
VELMO_STATIC_ASSERT(offsetof(RandomPool, output) == 24, "RandomPool.output");

/* ---- Digests: MD5 (RFC 1321) and SHA-1 (FIPS 180-1) ----------------------------------------- */
/* Final returns a pointer to the digest inside the context (offset 64): 16 or 20 bytes. Copy it
 * before the context is used again; a finished context must be initialised again. */
VELMO_API MD5Context *MD5Init(MD5Context *context);
VELMO_API void MD5Update(MD5Context *context, const uint8_t *data, uint32_t length);
VELMO_API uint8_t *MD5Final(MD5Context *context);
VELMO_API SHAContext *SHAInit(SHAContext *context);
VELMO_API void SHAUpdate(SHAContext *context, const uint8_t *data, uint32_t length);
VELMO_API uint8_t *SHAFinal(SHAContext *context);

/* ---- Triple-DES (EDE, three 8-byte keys K1 K2 K3 in 24 bytes), ECB over whole 8-byte blocks --- */
/* input and output may be the same buffer. */
VELMO_API int32_t DES3Encrypt(const uint8_t *key, const uint8_t *input, uint32_t length, uint8_t *output);
VELMO_API int32_t DES3Decrypt(const uint8_t *key, const uint8_t *input, uint32_t length, uint8_t *output);

/* ---- Seeded random generator ---------------------------------------------------------------- */
VELMO_API int32_t R_RandomInit(RandomPool *pool);
VELMO_API int32_t R_RandomUpdate(RandomPool *pool, const uint8_t *seed, uint32_t length);
VELMO_API int32_t R_GetRandomBytesNeeded(uint32_t *bytesNeeded, RandomPool *pool);
VELMO_API int32_t R_GenerateBytes(uint8_t *output, uint32_t length, RandomPool *pool);
VELMO_API int32_t R_RandomFinal(RandomPool *pool);
VELMO_API void R_RandomMix(RandomPool *pool);
VELMO_API int32_t R_RandomCreate(RandomPool *pool);

/* ---- RSA with PKCS #1 v1.5 blocks ----------------------------------------------------------- */
/* The output buffer must hold modulusLen bytes. A key whose bits exceed 4096 is refused with
 * ERR_BAD_LENGTH. Private operations go through the CRT components in time that does not depend on
 * the key's secrets or on where a type 2 block's padding fails. Their input is blinded with a random
 * factor from the system (r^e mod n multiplied in, r^-1 mod n after) and the result is checked by
 * raising it to the public exponent before anything is written: a private key whose publicExponent
 * is zero gives ERR_NULL_KEY, a result that fails the check ERR_PRIVATE_CHECK. */
VELMO_API int32_t RSAPublicEncrypt(uint8_t *output, uint32_t *outputLen, const uint8_t *input, uint32_t inputLen,
                                   const RSAPublicKey *publicKey, RandomPool *randomPool);
VELMO_API int32_t RSAPublicDecrypt(uint8_t *output, uint32_t *outputLen, const uint8_t *input, uint32_t inputLen,
                                   const RSAPublicKey *publicKey);
VELMO_API int32_t RSAPrivateEncrypt(uint8_t *output, uint32_t *outputLen, const uint8_t *input, uint32_t inputLen,
                                    const RSAPrivateKey *privateKey);
VELMO_API int32_t RSAPrivateDecrypt(uint8_t *output, uint32_t *outputLen, const uint8_t *input, uint32_t inputLen,
                                    const RSAPrivateKey *privateKey);

/* ---- DER, X.509 and PKCS #7 ------------------------------------------------------------------ */
/* Certificates, Names and extension elements are addressed by a pointer to their first (tag) byte.
 * Functions without a size argument take the element's own outer length as the bound of the buffer:
 * the caller must hold at least that many bytes; nothing inside is read beyond it.
 * Copying functions take a buffer that may be null (then only *length is reported) and a length
 * pointer that must not be null. */

/* Attribute codes of X509ExtractComponent (1..11) and X509ExtractFromExtension (1..12). */
enum {
    VELMO_ATTR_COUNTRY = 1,
    VELMO_ATTR_LOCALITY = 2,
    VELMO_ATTR_STATE_OR_PROVINCE = 3,
    VELMO_ATTR_ORGANIZATION = 4,
    VELMO_ATTR_ORGANIZATIONAL_UNIT = 5,
    VELMO_ATTR_TELEPHONE_NUMBER = 6,
    VELMO_ATTR_STREET_ADDRESS = 7,
    VELMO_ATTR_COMMON_NAME = 8,
    VELMO_ATTR_SURNAME = 9,
    VELMO_ATTR_TITLE = 10,
    VELMO_ATTR_EMAIL_ADDRESS = 11,
    VELMO_ATTR_SUBJECT_ALT_NAME = 12
};

/* Content length and header length (tag plus length bytes) of one DER element. Definite lengths
 * of up to four length bytes only. Reads at most the first six bytes of the element. */
VELMO_API int32_t DERDecodeLength(const uint8_t *element, uint32_t *length, uint32_t *headerLength);

/* The subject key (rsaEncryption) as a record; bits = 8 x the modulus byte count. */
VELMO_API int32_t X509ExtractRSAPublicKey(const uint8_t *certificate, RSAPublicKey *publicKey);
/* Content of serialNumber, as stored (any leading zero byte kept). */
VELMO_API int32_t X509ExtractSerial(const uint8_t *certificate, uint8_t *buffer, uint32_t *length);
/* Full issuer / subject Name, Validity and [3] extensions elements. Extensions absent: length 0. */
VELMO_API int32_t X509ExtractIssuer(const uint8_t *certificate, uint8_t *buffer, uint32_t *length);
VELMO_API int32_t X509ExtractSubject(const uint8_t *certificate, uint8_t *buffer, uint32_t *length);
VELMO_API int32_t X509ExtractValidity(const uint8_t *certificate, uint8_t *buffer, uint32_t *length);
VELMO_API int32_t X509ExtractExtensions(const uint8_t *certificate, uint8_t *buffer, uint32_t *length);
/* Content of the first value of an attribute in a Name element. */
VELMO_API int32_t X509ExtractComponent(const uint8_t *name, int32_t attribute, uint8_t *buffer,
                                       uint32_t *length);
/* Content of the first primitive value after the attribute's OID inside a [3] extensions element. */
VELMO_API int32_t X509ExtractFromExtension(const uint8_t *extensions, int32_t attribute, uint8_t *buffer,
                                           uint32_t *length);
/* 0 when the certificate's SHA-1 RSA signature verifies under the issuer key. certificateLen must be
 * the certificate's full size. */
VELMO_API int32_t X509CheckCert(const uint8_t *certificate, uint32_t certificateLen, const RSAPublicKey *issuerKey);
/* Orders the certificates of a PKCS #7 SignedData bundle end entity first, verifies the chain from
 * topIndex down to targetIndex (negative: the last certificate / the top) and copies out the target
 * certificate. verifyTop non-zero: the top certificate is checked as self-signed; zero: under *key
 * as given. On success *key holds the key that checked the target. */
VELMO_API int32_t X509ExtractFromPKCS7(const uint8_t *bundle, uint32_t bundleLen, RSAPublicKey *key,
                                       int32_t verifyTop, int32_t topIndex, int32_t targetIndex,
                                       uint8_t *buffer, uint32_t *certificateLen, uint32_t *count);

/* ---- Key generation, public-key encoding and certificate requests -------------------------- */
#pragma pack(push, 1)

typedef struct RSAKeyRequest {
    uint32_t bits;          /* 508..4096 */
    uint32_t largeExponent; /* non-zero: e = 65537; zero: e = 3 */
} RSAKeyRequest;

/* NUL-terminated 8-bit strings; a field whose first byte is 0 is absent. A string that fills its
 * whole field without a NUL ends at the field's end. country, organization and commonName are
 * required. */
typedef struct CertRequestName {
    char country[3];
    char stateOrProvince[129];
    char locality[129];
    char street[129];
    char organization[65];
    char organizationalUnit[323];
    char extensionText[129]; /* non-empty: surname in subjectDirectoryAttributes and rfc822Name */
    char commonName[65];
    char emailAddress[129];
} CertRequestName;

#pragma pack(pop)

VELMO_STATIC_ASSERT(sizeof(RSAKeyRequest) == 8, "RSAKeyRequest layout");
VELMO_STATIC_ASSERT(offsetof(RSAKeyRequest, bits) == 0, "RSAKeyRequest.bits");
VELMO_STATIC_ASSERT(offsetof(RSAKeyRequest, largeExponent) == 4, "RSAKeyRequest.largeExponent");
VELMO_STATIC_ASSERT(sizeof(CertRequestName) == 1101, "CertRequestName layout");
VELMO_STATIC_ASSERT(offsetof(CertRequestName, country) == 0, "CertRequestName.country");
VELMO_STATIC_ASSERT(offsetof(CertRequestName, stateOrProvince) == 3, "CertRequestName.stateOrProvince");
VELMO_STATIC_ASSERT(offsetof(CertRequestName, locality) == 132, "CertRequestName.locality");
VELMO_STATIC_ASSERT(offsetof(CertRequestName, street) == 261, "CertRequestName.street");
VELMO_STATIC_ASSERT(offsetof(CertRequestName, organization) == 390, "CertRequestName.organization");
VELMO_STATIC_ASSERT(offsetof(CertRequestName, organizationalUnit) == 455, "CertRequestName.organizationalUnit");
VELMO_STATIC_ASSERT(offsetof(CertRequestName, extensionText) == 778, "CertRequestName.extensionText");
VELMO_STATIC_ASSERT(offsetof(CertRequestName, commonName) == 907, "CertRequestName.commonName");
VELMO_STATIC_ASSERT(offsetof(CertRequestName, emailAddress) == 972, "CertRequestName.emailAddress");

/* Makes a PKCS #1 v1.5 type 1 signature of data (a 35-byte SHA-1 DigestInfo) into signature, which
 * holds 1024 bytes, and stores its length. Returns 0 on success. */
typedef int32_t (*SignCallback)(const uint8_t *data, uint32_t dataLen, uint8_t *signature, uint32_t *signatureLen);

#define VELMO_MIN_KEY_BITS 508
#define VELMO_SIGNATURE_ROOM 1024           /* bytes of the buffer X509CertRequest gives its SignCallback */
#define VELMO_MAX_PUBLIC_KEY_INFO_LEN 1100  /* DEREncodeRSAPublicKey never writes more */
#define VELMO_MAX_CERT_REQUEST_LEN 4096     /* X509CertRequest never writes more */

/* A key pair of request->bits bits (prime1 > prime2). No PEM text is produced despite the name. */
VELMO_API int32_t R_GeneratePEMKeys(RSAPublicKey *publicKey, RSAPrivateKey *privateKey,
                                    const RSAKeyRequest *request, RandomPool *randomPool);
/* DER SubjectPublicKeyInfo (rsaEncryption, NULL parameters): below 600 bytes for a 4096-bit key with
 * a short exponent, at most VELMO_MAX_PUBLIC_KEY_INFO_LEN with a 512-byte one. Bits above 4096:
 * ERR_BAD_LENGTH; bits 0 or an all-zero exponent: ERR_NULL_KEY. */
VELMO_API int32_t DEREncodeRSAPublicKey(const RSAPublicKey *publicKey, uint8_t *output, uint32_t *length);
/* DER PKCS #10 CertificationRequest signed (sha1WithRSAEncryption) through the callback, at most
 * VELMO_MAX_CERT_REQUEST_LEN bytes. A null callback gives ERR_NULL_KEY; a callback reporting more than
 * VELMO_SIGNATURE_ROOM bytes is refused with ERR_BAD_LENGTH. */
VELMO_API int32_t X509CertRequest(const CertRequestName *name, const RSAPublicKey *publicKey, SignCallback sign,
                                  uint8_t *output, uint32_t *length);

#ifdef __cplusplus
}
#endif

#endif /* VELMORSA_VELMORSA_H */
