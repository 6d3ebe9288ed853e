// DERDecodeLength: the length forms DER allows (up to four length bytes) and the ones it refuses
// (tests/data/der_length*.txt).
#include <gtest/gtest.h>

#include "status_names.h"
#include "test_support.h"
#include "test_vectors.h"
#include "velmorsa/velmorsa.h"

namespace {

using testsupport::Bytes;
using testsupport::VectorRecord;

// Exactly the header bytes: a read past them shows up under AddressSanitizer.
class DerLength : public ::testing::TestWithParam<VectorRecord> {};

TEST_P(DerLength, DecodesHeader) {
    const Bytes element = GetParam().hex("element");
    // Both outputs start at a sentinel, so the checks below can tell whether the call wrote them.
    uint32_t length = 0xDEADBEEF, header = 0xDEADBEEF;
    // A return of 0 is success. The element buffer holds only the tag and length bytes, so
    // decoding must need no byte past the header.
    ASSERT_EQ(DERDecodeLength(element.data(), &length, &header), 0);
    EXPECT_EQ(length, GetParam().number("length"));
    EXPECT_EQ(header, GetParam().number("header"));
    // Each vector's element stops at its header, so the reported header size must equal the buffer
    // size; counting one byte too few or too many fails here.
    EXPECT_EQ(header, element.size()) << "the header is the whole element";
}

// This makes one test per record of der_length.txt. loadVectors is given the fields each record
// must carry, and VectorName names each instance after its record.
INSTANTIATE_TEST_SUITE_P(Forms, DerLength,
                         ::testing::ValuesIn(testsupport::loadVectors("der_length.txt",
                                                                      {"element", "length", "header"})),
                         testsupport::VectorName());

class DerLengthRefused : public ::testing::TestWithParam<VectorRecord> {};

TEST_P(DerLengthRefused, ReportsNothing) {
    const Bytes element = GetParam().hex("element");
    uint32_t length = 0xDEADBEEF, header = 0xDEADBEEF;
    // The expected status comes from the record's result field through statusOf, so each refused
    // form is checked for its own code, not just for failure.
    EXPECT_EQ(DERDecodeLength(element.data(), &length, &header), velmotest::statusOf(GetParam(), "result"));
    // A refusal must leave both outputs at the sentinel, so a caller never acts on a half-decoded
    // length.
    EXPECT_EQ(length, 0xDEADBEEFu) << "nothing is reported on failure";
    EXPECT_EQ(header, 0xDEADBEEFu) << "nothing is reported on failure";
}

INSTANTIATE_TEST_SUITE_P(Forms, DerLengthRefused,
                         ::testing::ValuesIn(testsupport::loadVectors("der_length_invalid.txt", {"element", "result"})),
                         testsupport::VectorName());

TEST(DerLengthArguments, NullPointers) {
    // 30 00 is a SEQUENCE header with length zero, a valid element, so any error in these calls
    // can only come from the null argument.
    const uint8_t element[] = {0x30, 0x00};
    uint32_t length = 0, header = 0;
    EXPECT_EQ(DERDecodeLength(nullptr, &length, &header), ERR_NULL_INPUT);
    // Either null output pointer gives ERR_NULL_OUTPUT, while a null input is reported as
    // ERR_NULL_INPUT.
    EXPECT_EQ(DERDecodeLength(element, nullptr, &header), ERR_NULL_OUTPUT);
    EXPECT_EQ(DERDecodeLength(element, &length, nullptr), ERR_NULL_OUTPUT);
}

}  // namespace

// ---- DEREncodeRSAPublicKey --------------------------------------------------------------------

#include "openssl_pki.h"

namespace {

class PublicKeyEncoding : public ::testing::TestWithParam<unsigned> {};

// openssl rsa -pubout -outform DER writes a SubjectPublicKeyInfo, so the library's encoding of the
// same key must match it byte for byte. The 1023-bit case covers a modulus whose top byte is not
// full.
TEST_P(PublicKeyEncoding, EqualsOpensslPubout) {
    SKIP_WITHOUT_OPENSSL();
    pki::Pki pki;
    pki.makeKey("k", GetParam());
    const RSAPublicKey key = pki.publicKey("k");
    testsupport::runOrFail("openssl rsa -in " + pki.path("k.key") + " -pubout -outform DER -out " +
                           pki.path("k.pub") + " 2>/dev/null");
    uint8_t out[VELMO_MAX_PUBLIC_KEY_INFO_LEN];
    uint32_t length = 0;
    ASSERT_EQ(DEREncodeRSAPublicKey(&key, out, &length), 0);
    EXPECT_EQ(testsupport::toHex(out, length), testsupport::toHex(testsupport::readFile(pki.dir() / "k.pub")));
}

INSTANTIATE_TEST_SUITE_P(Openssl, PublicKeyEncoding, ::testing::Values(1024u, 1023u, 2048u, 4096u));

// Builds a key whose modulus is the last (bits+7)/8 bytes of the array set to fill, right-aligned,
// and whose exponent bytes at 509 and 511 are 01, giving 01 00 01, that is 65537. For example,
// 1023 bits rounds up to 128 bytes.
RSAPublicKey keyOf(unsigned bits, uint8_t fill) {
    RSAPublicKey key{};
    key.bits = static_cast<uint16_t>(bits);
    const size_t n = (bits + 7) / 8;
    for (size_t i = VELMO_MAX_RSA_LEN - n; i < VELMO_MAX_RSA_LEN; ++i) key.modulus[i] = fill;
    key.publicExponent[509] = 0x01;
    key.publicExponent[511] = 0x01;
    return key;
}

TEST(PublicKeyLayout, Layout1024With65537) {
    const RSAPublicKey key = keyOf(1024, 0xC3);
    uint8_t out[VELMO_MAX_PUBLIC_KEY_INFO_LEN];
    uint32_t length = 0;
    ASSERT_EQ(DEREncodeRSAPublicKey(&key, out, &length), 0);
    // A 1024-bit key encodes to 162 bytes. The modulus starts with C3, so its INTEGER gets a 00
    // sign byte (4+129=132). The exponent INTEGER is 5 bytes, the inner SEQUENCE 3+137=140, the
    // BIT STRING 4+140=144, the algorithm identifier 15, and the outer SEQUENCE 3+159=162.
    ASSERT_EQ(length, 162u);
    // The first 29 bytes are every header up to the modulus value: outer SEQUENCE, algorithm
    // identifier, BIT STRING with its 00 unused-bits byte, inner SEQUENCE, and the modulus INTEGER
    // with its sign byte.
    EXPECT_EQ(testsupport::toHex(out, 29),
              "30819F300D06092A864886F70D0101010500" "03818D00" "30818902818100");
    // The exponent INTEGER 02 03 01 00 01 fills the last 5 bytes, starting at 162-5=157.
    EXPECT_EQ(testsupport::toHex(out + 157, 5), "0203010001");
}

TEST(PublicKeyLayout, LeadingZerosInsideTheModulusSpanAreKept) {
    RSAPublicKey key = keyOf(1024, 0x41);
    key.bits = 1032;  // one more byte than the number needs: that zero byte stays
    uint8_t out[VELMO_MAX_PUBLIC_KEY_INFO_LEN];
    uint32_t length = 0;
    ASSERT_EQ(DEREncodeRSAPublicKey(&key, out, &length), 0);
    // With 1032 bits the span is 129 bytes with a 00 first. Since 41 has its top bit clear, no
    // sign byte is added, and the INTEGER at offset 25 reads 02 81 81 00 41, length 129.
    EXPECT_EQ(testsupport::toHex(out + 25, 5), "0281810041");
}

TEST(PublicKeyLayout, RefusedKeys) {
    uint8_t out[VELMO_MAX_PUBLIC_KEY_INFO_LEN];
    uint32_t length = 0;
    RSAPublicKey noExponent = keyOf(1024, 0xC3);
    std::memset(noExponent.publicExponent, 0, sizeof noExponent.publicExponent);
    // An all-zero exponent and a zero bit count both give ERR_NULL_KEY, the same code as a null
    // key pointer.
    EXPECT_EQ(DEREncodeRSAPublicKey(&noExponent, out, &length), ERR_NULL_KEY);
    RSAPublicKey noBits = keyOf(1024, 0xC3);
    noBits.bits = 0;
    EXPECT_EQ(DEREncodeRSAPublicKey(&noBits, out, &length), ERR_NULL_KEY);
    // Beyond 4096 bits the modulus would be taken from outside its array.
    RSAPublicKey tooLong = keyOf(1024, 0xC3);
    tooLong.bits = 4097;
    EXPECT_EQ(DEREncodeRSAPublicKey(&tooLong, out, &length), ERR_BAD_LENGTH);
    EXPECT_EQ(DEREncodeRSAPublicKey(nullptr, out, &length), ERR_NULL_KEY);
    // noBits alone would give ERR_NULL_KEY, so getting ERR_NULL_OUTPUT here shows the null output
    // pointers are checked before the key's contents.
    EXPECT_EQ(DEREncodeRSAPublicKey(&noBits, nullptr, &length), ERR_NULL_OUTPUT);
    EXPECT_EQ(DEREncodeRSAPublicKey(&noBits, out, nullptr), ERR_NULL_OUTPUT);
}

TEST(PublicKeyLayout, LargestKeyFitsTheDeclaredBound) {
    RSAPublicKey key = keyOf(4096, 0xFF);
    // An exponent that fills its whole array is the longest the encoder can be given, and its
    // encoding must still fit VELMO_MAX_PUBLIC_KEY_INFO_LEN.
    std::memset(key.publicExponent, 0xFF, sizeof key.publicExponent);
    uint8_t out[VELMO_MAX_PUBLIC_KEY_INFO_LEN];
    uint32_t length = 0;
    ASSERT_EQ(DEREncodeRSAPublicKey(&key, out, &length), 0);
    EXPECT_LE(length, static_cast<uint32_t>(VELMO_MAX_PUBLIC_KEY_INFO_LEN));
    RSAPublicKey usual = keyOf(4096, 0xFF);
    ASSERT_EQ(DEREncodeRSAPublicKey(&usual, out, &length), 0);
    EXPECT_LT(length, 600u);
}

}  // namespace
