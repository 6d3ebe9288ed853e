// Triple-DES: single-DES known answers (through K1 = K2 = K3), the openssl command line on random
// keys and data, ECB block independence, in-place use, and the error codes.
#include <gtest/gtest.h>

#include <velmorsa/velmorsa.h>

#include <random>

#include "test_support.h"

using testsupport::Bytes;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

Bytes tripled(const Bytes& key8) {
    Bytes key;
    for (int i = 0; i < 3; ++i) key.insert(key.end(), key8.begin(), key8.end());
    return key;
}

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

struct KnownAnswer {
    const char* key;
    const char* plain;
    const char* cipher;
};

// With K1 = K2 = K3 triple-DES is single DES. Sources:
//  - NIST SP 800-17, appendix B: table B.1 (variable plaintext, key 0101...01), table B.3 (variable
//    key), table B.4 (permutation operation) and table B.5 (substitution tables). SP 800-20 repeats
//    the same tables for triple-DES with three equal keys.
//  - FIPS 81, appendix B, the ECB example: key 0123456789ABCDEF, "Now is the time for all ".
const KnownAnswer kKnownAnswers[] = {
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"0101010101010101", "2000000000000000", "2E8653104F3834EA"},
    {"0101010101010101", "1000000000000000", "4BD388FF6CD81D4F"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"2001010101010101", "0000000000000000", "7AD16FFB79C45926"},
    {"0101010101010102", "0000000000000000", "869EFD7F9F265A09"},
    {"1046913489980131", "0000000000000000", "88D55E54F54C97B4"},
    {"1007103489988020", "0000000000000000", "0C0CC00C83EA48FD"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {"07A1133E4A0B2686", "0248D43806F67172", "868EBB51CAB4599A"},
    {"3849674C2602319E", "51454B582DDF440A", "7178876E01F19B2A"},
    {"0123456789ABCDEF", "4E6F77206973207468652074696D6520666F7220616C6C20",
     "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"},
};

TEST(Des3, SingleDesKnownAnswers) {
    for (const KnownAnswer& v : kKnownAnswers) {
        SCOPED_TRACE(std::string(v.key) + " " + v.plain);
        Bytes key = tripled(fromHex(v.key));
        EXPECT_EQ(toHex(encrypt(key, fromHex(v.plain))), v.cipher);
        EXPECT_EQ(toHex(decrypt(key, fromHex(v.cipher))), v.plain);
    }
}

TEST(Des3, ParityBitsOfTheKeyAreIgnored) {
    Bytes key = fromHex("0123456789ABCDEF FEDCBA9876543210 89ABCDEF01234567");
    Bytes flipped = key;
    for (auto& b : flipped) b ^= 1;
    Bytes data = fromHex("0011223344556677 8899AABBCCDDEEFF");
    EXPECT_EQ(encrypt(key, data), encrypt(flipped, data));
}

TEST(Des3, EqualBlocksGiveEqualCipherBlocks) {
    Bytes key = fromHex("0123456789ABCDEF FEDCBA9876543210 89ABCDEF01234567");
    Bytes data = fromHex("0011223344556677 0011223344556677");
    Bytes out = encrypt(key, data);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 8, out.begin() + 8));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), encrypt(key, Bytes(data.begin(), data.begin() + 8)));
}

TEST(Des3, InPlaceGivesTheSameAsSeparateBuffers) {
    Bytes key = fromHex("1F1F1F1F0E0E0E0E E0E0E0E0F1F1F1F1 0123456789ABCDEF");
    Bytes data = fromHex("00112233445566778899AABBCCDDEEFF0123456789ABCDEF");
    Bytes expected = encrypt(key, data);
    Bytes buffer = data;
    ASSERT_EQ(DES3Encrypt(key.data(), buffer.data(), uint32_t(buffer.size()), buffer.data()), 0);
    EXPECT_EQ(buffer, expected);
    ASSERT_EQ(DES3Decrypt(key.data(), buffer.data(), uint32_t(buffer.size()), buffer.data()), 0);
    EXPECT_EQ(buffer, data);
}

// openssl's des-ede3 in ECB without padding is exactly E_K3(D_K2(E_K1(x))) per block.
TEST(Des3, MatchesOpensslOnRandomKeysAndData) {
    if (!testsupport::haveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
    testsupport::TempDir dir;
    std::mt19937 random(20261212);
    for (int trial = 0; trial < 8; ++trial) {
        Bytes key(24), data(8 * (1 + random() % 40));
        for (auto& b : key) b = uint8_t(random());
        for (auto& b : data) b = uint8_t(random());
        if (trial == 0) std::copy(key.begin(), key.begin() + 8, key.begin() + 16);  // two-key form, K3 = K1
        testsupport::writeFile(dir / "plain", data);
        std::string command = "openssl enc -des-ede3 -nopad -K " + toHex(key) + " -in " +
                              testsupport::shellQuote((dir / "plain").string()) + " -out " +
                              testsupport::shellQuote((dir / "cipher").string());
        testsupport::runOrFail(command);
        Bytes expected = testsupport::readFile(dir / "cipher");
        SCOPED_TRACE("key " + toHex(key));
        EXPECT_EQ(toHex(encrypt(key, data)), toHex(expected));
        EXPECT_EQ(decrypt(key, expected), data);
    }
}

using Des3Function = int32_t (*)(const uint8_t*, const uint8_t*, uint32_t, uint8_t*);

// Null pointers are refused before the length is looked at; on any refusal the output is untouched.
TEST(Des3, ErrorCodesAndNothingWrittenOnError) {
    const uint8_t key[24] = {1, 2, 3};
    const uint8_t input[16] = {4, 5, 6};
    for (Des3Function f : {&DES3Encrypt, &DES3Decrypt}) {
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
            uint8_t output[16];
            std::fill(std::begin(output), std::end(output), 0xA5);
            EXPECT_EQ(f(c.key, c.input, c.length, c.output ? output : nullptr), c.code) << "length " << c.length;
            EXPECT_TRUE(std::all_of(std::begin(output), std::end(output), [](uint8_t b) { return b == 0xA5; }));
        }
    }
}

}  // namespace
