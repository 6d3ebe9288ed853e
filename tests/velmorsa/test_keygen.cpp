// R_GeneratePEMKeys: key sizes, the shape of the primes, and keys that openssl accepts
// (`openssl rsa -check` on the pair written out as a PKCS #1 DER private key).
#include <gtest/gtest.h>

#include "openssl_pki.h"

namespace {

using testsupport::Bytes;
using testsupport::toHex;

// Initializes a pool and feeds it 512 bytes derived from salt, so equal salts give equal pools.
// After that the pool must report that it needs no more seed bytes.
RandomPool seededPool(uint8_t salt) {
    RandomPool pool;
    EXPECT_EQ(R_RandomInit(&pool), 0);
    uint8_t seed[512];
    for (size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<uint8_t>(i * 31 + salt);
    EXPECT_EQ(R_RandomUpdate(&pool, seed, sizeof seed), 0);
    // Starts at 1, so a call that left it unchanged would fail the check below.
    uint32_t needed = 1;
    EXPECT_EQ(R_GetRandomBytesNeeded(&needed, &pool), 0);
    EXPECT_EQ(needed, 0u);
    return pool;
}

Bytes field(const uint8_t* bytes, size_t size) { return Bytes(bytes, bytes + size); }

TEST(KeyGeneration, SizeLimits) {
    RandomPool pool = seededPool(1);
    RSAPublicKey pub;
    RSAPrivateKey priv;
    // 0, 507, 4097 and 65536 must all be refused. The smallest size generated below is 508 and the
    // largest is 4096.
    for (uint32_t bits : {0u, 507u, 4097u, 65536u}) {
        RSAKeyRequest request{bits, 1};
        EXPECT_EQ(R_GeneratePEMKeys(&pub, &priv, &request, &pool), ERR_KEY_SIZE) << bits;
    }
}

TEST(KeyGeneration, NeedsASeededPool) {
    // A pool that is initialized but never updated is refused with ERR_SEED_NEEDED.
    RandomPool pool;
    ASSERT_EQ(R_RandomInit(&pool), 0);
    RSAPublicKey pub;
    RSAPrivateKey priv;
    RSAKeyRequest request{1024, 1};
    EXPECT_EQ(R_GeneratePEMKeys(&pub, &priv, &request, &pool), ERR_SEED_NEEDED);
}

// A nonzero largeExponent asks for exponent 65537 and zero asks for 3, as the checks below expect.
struct KeyCase {
    const char* name;
    uint32_t bits;
    uint32_t largeExponent;
};

class GeneratedKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(GeneratedKey, WellFormedAndAcceptedByOpenssl) {
    const KeyCase& c = GetParam();
    // The cast keeps the low 8 bits, so 1024, 2048 and 4096 all use salt 0, 508 uses 252 and 1025
    // uses 1.
    RandomPool pool = seededPool(static_cast<uint8_t>(c.bits));
    RSAPublicKey pub;
    RSAPrivateKey priv;
    RSAKeyRequest request{c.bits, c.largeExponent};
    ASSERT_EQ(R_GeneratePEMKeys(&pub, &priv, &request, &pool), 0);

    EXPECT_EQ(pub.bits, c.bits);
    EXPECT_EQ(priv.bits, c.bits);
    EXPECT_EQ(pki::bitLength(field(pub.modulus, sizeof pub.modulus)), c.bits) << "the modulus' top bit is set";
    EXPECT_EQ(field(priv.modulus, sizeof priv.modulus), field(pub.modulus, sizeof pub.modulus));
    Bytes e(sizeof pub.publicExponent, 0);
    // The exponent is right-aligned: 01 00 01 in the last three bytes for 65537, or 03 in the last
    // byte.
    if (c.largeExponent) {
        e[509] = 0x01, e[510] = 0x00, e[511] = 0x01;
    } else {
        e[511] = 0x03;
    }
    EXPECT_EQ(field(pub.publicExponent, sizeof pub.publicExponent), e);
    EXPECT_EQ(field(priv.publicExponent, sizeof priv.publicExponent), e);

    // Both primes have their two top bits set; the first is the larger.
    const Bytes p = field(priv.prime1, sizeof priv.prime1), q = field(priv.prime2, sizeof priv.prime2);
    // The first prime gets the rounded-up half; for 1025 bits that is 513 and 512.
    const unsigned pBits = (c.bits + 1) / 2, qBits = c.bits - pBits;
    const unsigned bitsP = pki::bitLength(p), bitsQ = pki::bitLength(q);
    // Either prime may hold the larger half, so both assignments are accepted.
    EXPECT_TRUE((bitsP == pBits && bitsQ == qBits) || (bitsP == qBits && bitsQ == pBits));
    // Equal bit lengths mean the trimmed values have equal byte lengths, so comparing their hex
    // strings compares the numbers.
    EXPECT_TRUE(bitsP > bitsQ || (bitsP == bitsQ && toHex(pki::trim(p)) > toHex(pki::trim(q)))) << "p > q";
    // Bit i counts from the least significant bit of the big-endian array.
    auto bit = [](const Bytes& v, unsigned i) { return (v[v.size() - 1 - i / 8] >> (i % 8)) & 1; };
    // With its two top bits set, each prime is at least 3/4 of its power of two. The product is
    // then at least 9/16 of 2^bits, so the modulus reaches the full length.
    EXPECT_TRUE(bit(p, bitsP - 1) && bit(p, bitsP - 2));
    EXPECT_TRUE(bit(q, bitsQ - 1) && bit(q, bitsQ - 2));

    // Signing with the private record and checking with the public one round-trips.
    uint8_t digestInfo[35];
    for (size_t i = 0; i < sizeof digestInfo; ++i) digestInfo[i] = static_cast<uint8_t>(0xA5 ^ i);
    uint8_t signature[VELMO_MAX_RSA_LEN], recovered[VELMO_MAX_RSA_LEN];
    uint32_t signatureLen = 0, recoveredLen = 0;
    // Private encrypt followed by public decrypt returns the input only if the two records form a
    // matching pair.
    ASSERT_EQ(RSAPrivateEncrypt(signature, &signatureLen, digestInfo, sizeof digestInfo, &priv), 0);
    ASSERT_EQ(RSAPublicDecrypt(recovered, &recoveredLen, signature, signatureLen, &pub), 0);
    EXPECT_EQ(field(recovered, recoveredLen), field(digestInfo, sizeof digestInfo));

    // Skipping here still leaves everything above checked on a machine without openssl.
    if (!testsupport::haveTool("openssl")) GTEST_SKIP() << "openssl missing";
    testsupport::TempDir dir;
    // The private record is written as a PKCS #1 DER key so that openssl rsa -check can test it.
    testsupport::writeFile(dir / "key.der", pki::pkcs1PrivateKeyDer(priv));
    const auto check = testsupport::runCommand("openssl rsa -inform DER -in " + testsupport::shellQuote((dir / "key.der").string()) +
                                               " -check -noout 2>&1");
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // The exit code and the printed RSA key ok are both required.
    EXPECT_NE(check.output.find("RSA key ok"), std::string::npos) << check.output;

    // The public half as openssl derives it from the private key equals our encoding.
    testsupport::runOrFail("openssl rsa -inform DER -in " + testsupport::shellQuote((dir / "key.der").string()) +
                           " -pubout -outform DER -out " + testsupport::shellQuote((dir / "pub.der").string()) +
                           " 2>/dev/null");
    uint8_t encoded[VELMO_MAX_PUBLIC_KEY_INFO_LEN];
    uint32_t encodedLen = 0;
    ASSERT_EQ(DEREncodeRSAPublicKey(&pub, encoded, &encodedLen), 0);
    // The library's SubjectPublicKeyInfo must match the one openssl derives from the private key.
    EXPECT_EQ(toHex(encoded, encodedLen), toHex(testsupport::readFile(dir / "pub.der")));
}

INSTANTIATE_TEST_SUITE_P(Sizes, GeneratedKey,
                         ::testing::Values(KeyCase{"Smallest508Exponent3", 508, 0},
                                           KeyCase{"Bits1024Exponent65537", 1024, 1},
                                           KeyCase{"Bits1024Exponent3", 1024, 0},
                                           KeyCase{"OddBits1025", 1025, 1},
                                           KeyCase{"Bits2048", 2048, 1},
                                           KeyCase{"Largest4096", 4096, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyGeneration, DrawsFromThePool) {
    // Two pools come from salt 7 and one from salt 8.
    RandomPool a = seededPool(7), b = seededPool(7), c = seededPool(8);
    RSAPublicKey pa, pb, pc;
    RSAPrivateKey ka, kb, kc;
    RSAKeyRequest request{512 + 16, 1};
    ASSERT_EQ(R_GeneratePEMKeys(&pa, &ka, &request, &a), 0);
    ASSERT_EQ(R_GeneratePEMKeys(&pb, &kb, &request, &b), 0);
    ASSERT_EQ(R_GeneratePEMKeys(&pc, &kc, &request, &c), 0);
    // Equal pools must give equal keys, and a different salt a different modulus.
    EXPECT_EQ(field(pa.modulus, sizeof pa.modulus), field(pb.modulus, sizeof pb.modulus)) << "same seed, same key";
    EXPECT_NE(field(pa.modulus, sizeof pa.modulus), field(pc.modulus, sizeof pc.modulus));
}

}  // namespace
