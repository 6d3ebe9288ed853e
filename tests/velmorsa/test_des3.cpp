// Triple-DES: single-DES known answers (through K1 = K2 = K3), the openssl command line on random
// keys and data, ECB block independence, in-place use, and the error codes.
#include <gtest/gtest.h>

#include <velmorsa/velmorsa.h>

#include <random>

#include "test_support.h"
#include "test_vectors.h"

using testsupport::Bytes;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::VectorRecord;

namespace {

// Repeats an 8-byte key three times to give K1 = K2 = K3, under which encrypt-decrypt-encrypt
// collapses to one DES encryption.
Bytes tripled(const Bytes& key8) {
    Bytes key;
    for (int i = 0; i < 3; ++i) key.insert(key.end(), key8.begin(), key8.end());
    return key;
}

// EXPECT rather than ASSERT reports a failing call but still returns the output, which has the
// input's size, for the caller's comparison.
Bytes encrypt(const Bytes& key, const Bytes& input) {
    Bytes out(input.size());
    EXPECT_EQ(DES3Encrypt(key.data(), input.data(), uint32_t(input.size()), out.data()), 0);
    return out;
}

Bytes decrypt(const Bytes& key, const Bytes& input) {
    Bytes out(input.size());
    EXPECT_EQ(DES3Decrypt(key.data(), input.data(), uint32_t(input.size()), out.data()), 0);
    return out;
}

// Single-DES known answers (tests/data/des3.txt) with K1 = K2 = K3, where triple-DES is single DES.
class Des3KnownAnswer : public ::testing::TestWithParam<VectorRecord> {};

TEST_P(Des3KnownAnswer, EncryptsAndDecrypts) {
    const VectorRecord& v = GetParam();
    const Bytes key8 = v.hex("key"), plain = v.hex("plain"), cipher = v.hex("cipher");
    ASSERT_EQ(key8.size(), 8u);
    // Known answers must be whole 8-byte blocks, since the functions refuse any other length.
    ASSERT_TRUE(!plain.empty() && plain.size() % 8 == 0 && cipher.size() == plain.size()) << "whole blocks";
    const Bytes key = tripled(key8);
    EXPECT_EQ(toHex(encrypt(key, plain)), toHex(cipher));
    EXPECT_EQ(toHex(decrypt(key, cipher)), toHex(plain));
}

INSTANTIATE_TEST_SUITE_P(SingleDes, Des3KnownAnswer,
                         ::testing::ValuesIn(testsupport::loadVectors("des3.txt", {"key", "plain", "cipher"})),
                         testsupport::VectorName());

TEST(Des3, ParityBitsOfTheKeyAreIgnored) {
    Bytes key = fromHex("0123456789ABCDEF FEDCBA9876543210 89ABCDEF01234567");
    Bytes flipped = key;
    // Flipping bit 0 of every byte changes only the DES parity bits, which the key schedule drops,
    // so both keys must encrypt alike.
    for (auto& b : flipped) b ^= 1;
    Bytes data = fromHex("0011223344556677 8899AABBCCDDEEFF");
    EXPECT_EQ(encrypt(key, data), encrypt(flipped, data));
}

TEST(Des3, EqualBlocksGiveEqualCipherBlocks) {
    Bytes key = fromHex("0123456789ABCDEF FEDCBA9876543210 89ABCDEF01234567");
    Bytes data = fromHex("0011223344556677 0011223344556677");
    Bytes out = encrypt(key, data);
    // ECB enciphers each block alone. Two equal plaintext blocks therefore give equal cipher
    // blocks, and the first equals the encryption of that block by itself.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 8, out.begin() + 8));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), encrypt(key, Bytes(data.begin(), data.begin() + 8)));
}

TEST(Des3, InPlaceGivesTheSameAsSeparateBuffers) {
    Bytes key = fromHex("1F1F1F1F0E0E0E0E E0E0E0E0F1F1F1F1 0123456789ABCDEF");
    Bytes data = fromHex("00112233445566778899AABBCCDDEEFF0123456789ABCDEF");
    Bytes expected = encrypt(key, data);
    Bytes buffer = data;
    // Input and output are the same buffer here, so each block must be fully read before its
    // result is written over it.
    ASSERT_EQ(DES3Encrypt(key.data(), buffer.data(), uint32_t(buffer.size()), buffer.data()), 0);
    EXPECT_EQ(buffer, expected);
    ASSERT_EQ(DES3Decrypt(key.data(), buffer.data(), uint32_t(buffer.size()), buffer.data()), 0);
    EXPECT_EQ(buffer, data);
}

// openssl's des-ede3 in ECB without padding is exactly E_K3(D_K2(E_K1(x))) per block.
TEST(Des3, MatchesOpensslOnRandomKeysAndData) {
    if (!testsupport::haveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
    testsupport::TempDir dir;
    // A fixed seed gives the same keys and data on every run, so a failure can be repeated.
    std::mt19937 random(20261212);
    for (int trial = 0; trial < 8; ++trial) {
        // The data is 8 to 320 bytes and always whole blocks, as -nopad requires.
        Bytes key(24), data(8 * (1 + random() % 40));
        for (auto& b : key) b = uint8_t(random());
        for (auto& b : data) b = uint8_t(random());
        if (trial == 0) std::copy(key.begin(), key.begin() + 8, key.begin() + 16);  // two-key form, K3 = K1
        testsupport::writeFile(dir / "plain", data);
        // -des-ede3 is the ECB form, and -nopad keeps the output the same length as the input, so
        // both sides process exactly the same blocks.
        std::string command = "openssl enc -des-ede3 -nopad -K " + toHex(key) + " -in " +
                              testsupport::shellQuote((dir / "plain").string()) + " -out " +
                              testsupport::shellQuote((dir / "cipher").string());
        testsupport::runOrFail(command);
        Bytes expected = testsupport::readFile(dir / "cipher");
        SCOPED_TRACE("key " + toHex(key));
        EXPECT_EQ(toHex(encrypt(key, data)), toHex(expected));
        // Decrypting openssl's output must give the original data back.
        EXPECT_EQ(decrypt(key, expected), data);
    }
}

using Des3Function = int32_t (*)(const uint8_t*, const uint8_t*, uint32_t, uint8_t*);

// Null pointers are refused before the length is looked at; on any refusal the output is untouched.
TEST(Des3, ErrorCodesAndNothingWrittenOnError) {
    // Only the first bytes are set. The contents do not matter, because every case either fails or
    // has length zero.
    const uint8_t key[24] = {1, 2, 3};
    const uint8_t input[16] = {4, 5, 6};
    for (Des3Function f : {&DES3Encrypt, &DES3Decrypt}) {
        // The table fixes the order of checks. A null pointer gives ERR_DES_NULL even when the
        // length is also bad (12, 3). A length that is not a multiple of 8 gives ERR_DES_LENGTH.
        // Length 0 succeeds with nothing to do.
        struct Case {
            const uint8_t* key;
            const uint8_t* input;
            bool output;
            uint32_t length;
            int32_t code;
        } cases[] = {
            {nullptr, input, true, 8, ERR_DES_NULL},   {key, nullptr, true, 8, ERR_DES_NULL},
            {key, input, false, 8, ERR_DES_NULL},      {key, input, false, 12, ERR_DES_NULL},
            {nullptr, nullptr, false, 3, ERR_DES_NULL}, {key, input, true, 12, ERR_DES_LENGTH},
            {key, input, true, 1, ERR_DES_LENGTH},      {key, input, true, 15, ERR_DES_LENGTH},
            {key, input, true, 0, VELMO_OK},
        };
        for (const Case& c : cases) {
            // Each case gets a fresh buffer filled with A5, so any write shows up.
            uint8_t output[16];
            std::fill(std::begin(output), std::end(output), 0xA5);
            EXPECT_EQ(f(c.key, c.input, c.length, c.output ? output : nullptr), c.code) << "length " << c.length;
            // No case, failing or of length zero, may touch the output.
            EXPECT_TRUE(std::all_of(std::begin(output), std::end(output), [](uint8_t b) { return b == 0xA5; }));
        }
    }
}

}  // namespace
