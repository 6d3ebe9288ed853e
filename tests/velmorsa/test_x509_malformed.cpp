// Certificates, Names and extension elements that break the accepted layouts, built by taking an
// openssl-made certificate apart and putting it together wrongly. Every input lies in a buffer of
// exactly its own size, so AddressSanitizer builds catch any read past it.
#include <gtest/gtest.h>

#include <functional>

#include "openssl_pki.h"
#include "status_names.h"
#include "test_vectors.h"
#include "x509_test_util.h"

namespace {

using pki::children;
using pki::concat;
using pki::rebuild;
using pki::tlv;
using testsupport::Bytes;
using testsupport::fromHex;
using testsupport::VectorRecord;
using x509test::copyOut;

// The signature AlgorithmIdentifier the tests put in place of the SHA-1 one, as a whole element
// with its header.
const Bytes kSha256WithRsa = fromHex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00");

// One openssl certificate (version 3, 1024 bits) per test program, taken apart once.
struct Parts {
    Bytes cert;
    std::vector<Bytes> outer;  // tbs, signatureAlgorithm, signatureValue
    std::vector<Bytes> tbs;    // version, serial, signature, issuer, validity, subject, key, extensions
};

// Built on first use and shared by every test in the program; the eight children it expects are
// those of a version 3 certificate with extensions.
const Parts& parts() {
    static Parts p = [] {
        Parts p;
        pki::Pki pki;
        pki.makeKey("c", 1024);
        p.cert = pki.selfSigned("c", "/C=HR/O=Test/CN=Malformed Base");
        p.outer = children(p.cert);
        p.tbs = children(p.outer.at(0));
        EXPECT_EQ(p.tbs.size(), 8u);
        return p;
    }();
    return p;
}

// Reassembles a certificate with a changed TBSCertificate between the original signature algorithm
// and signature value, so the signature value is the one made for the original TBSCertificate.
Bytes withTbs(const std::vector<Bytes>& tbs) {
    const Parts& p = parts();
    return rebuild(0x30, {rebuild(0x30, tbs), p.outer[1], p.outer[2]});
}

// Works on a copy of the cached children, so one case's change never reaches another case.
std::vector<Bytes> tbsWith(std::function<void(std::vector<Bytes>&)> change) {
    std::vector<Bytes> t = parts().tbs;
    change(t);
    return t;
}

struct Mutation {
    const char* name;
    std::function<Bytes()> build;
    int32_t rc;  // from every function that walks the TBSCertificate
};

class MalformedCertificate : public ::testing::TestWithParam<Mutation> {
protected:
    // parts() runs openssl when it is first used, so the cases skip before build runs.
    void SetUp() override {
        if (!testsupport::haveTool("openssl")) GTEST_SKIP() << "openssl missing";
    }
};

// The same rc is expected from the five copy functions and from the key extraction, so they must
// agree on every layout refused here.
TEST_P(MalformedCertificate, EveryWalkingFunctionRefuses) {
    const Mutation& m = GetParam();
    const Bytes cert = m.build();
    for (x509test::CertCopy f :
         {X509ExtractSerial, X509ExtractIssuer, X509ExtractSubject, X509ExtractValidity, X509ExtractExtensions})
        EXPECT_EQ(copyOut(f, cert).rc, m.rc);
    RSAPublicKey key;
    EXPECT_EQ(X509ExtractRSAPublicKey(cert.data(), &key), m.rc);
    // The check reads only the outline; whatever it returns, it stays inside the buffer and fails.
    RSAPublicKey anyKey{};
    // An all-zero key verifies no signature, so a nonzero result is required even where the
    // outline itself passes.
    EXPECT_NE(X509CheckCert(cert.data(), static_cast<uint32_t>(cert.size()), &anyKey), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, MalformedCertificate,
    ::testing::Values(
        Mutation{"IssuerUniqueId",
                 [] { return withTbs(tbsWith([](auto& t) { t.insert(t.begin() + 7, fromHex("81 01 00")); })); },
                 ERR_DER_STRUCTURE},
        Mutation{"BytesAfterExtensions",
                 [] { return withTbs(tbsWith([](auto& t) { t.push_back(fromHex("05 00")); })); }, ERR_DER_LENGTH},
        Mutation{"SerialMissing", [] { return withTbs(tbsWith([](auto& t) { t.erase(t.begin() + 1); })); },
                 ERR_DER_STRUCTURE},
        Mutation{"InnerSha256Algorithm", [] { return withTbs(tbsWith([](auto& t) { t[2] = kSha256WithRsa; })); },
                 ERR_ALGORITHM},
        Mutation{"TbsEndsAfterVersion", [] { return withTbs(tbsWith([](auto& t) { t.resize(1); })); },
                 ERR_DER_LENGTH},
        Mutation{"SubjectNotASequence",
                 [] { return withTbs(tbsWith([](auto& t) { t[5][0] = 0x31; })); }, ERR_DER_STRUCTURE},
        Mutation{"OuterSha256Algorithm",
                 [] {
                     // The algorithm is replaced outside the TBSCertificate, which stays intact,
                     // so the inner and outer algorithms differ.
                     const Parts& p = parts();
                     return rebuild(0x30, {p.outer[0], kSha256WithRsa, p.outer[2]});
                 },
                 ERR_ALGORITHM},
        Mutation{"AlgorithmTooShortForAnOid",
                 [] {
                     const Parts& p = parts();
                     // A complete AlgorithmIdentifier of five bytes whose OID has a single content
                     // byte.
                     return rebuild(0x30, {p.outer[0], fromHex("30 03 06 01 2A"), p.outer[2]});
                 },
                 ERR_ALGORITHM},
        Mutation{"SignatureNotABitString",
                 [] {
                     const Parts& p = parts();
                     // Only the tag byte changes, so the length still matches the content.
                     Bytes sig = p.outer[2];
                     sig[0] = 0x04;
                     return rebuild(0x30, {p.outer[0], p.outer[1], sig});
                 },
                 ERR_DER_STRUCTURE},
        Mutation{"ElementAfterSignature",
                 [] {
                     const Parts& p = parts();
                     // A fourth element after the signature value inside the outer SEQUENCE.
                     return rebuild(0x30, {p.outer[0], p.outer[1], p.outer[2], fromHex("05 00")});
                 },
                 ERR_DER_LENGTH},
        Mutation{"TbsLongerThanCertificate",
                 [] {
                     // The TBSCertificate keeps its header but loses its last 10 bytes, so it
                     // claims 10 bytes more than the outer element holds.
                     const Bytes& tbs = parts().outer[0];
                     return tlv(0x30, Bytes(tbs.begin(), tbs.end() - 10));
                 },
                 ERR_DER_LENGTH},
        Mutation{"IndefiniteTbsLength",
                 [] { return tlv(0x30, concat({fromHex("30 80"), parts().outer[0]})); }, ERR_DER_LENGTH},
        Mutation{"NotASequence",
                 [] {
                     // Only the outer tag changes; lengths and contents stay as openssl made them.
                     Bytes c = parts().cert;
                     c[0] = 0x31;
                     return c;
                 },
                 ERR_DER_STRUCTURE}),
    [](const auto& info) { return std::string(info.param.name); });

// The subject key with a broken inside: the SubjectPublicKeyInfo is replaced, the rest kept
// (tests/data/x509_public_key*.txt).
Bytes certificateWithKey(const Bytes& spki) { return withTbs(tbsWith([&](auto& t) { t[6] = spki; })); }

// Each vector's spki replaces the key of the cached certificate; modulus and exponent are compared
// with the right-aligned tails of the key's fields.
class KeyLayouts : public ::testing::TestWithParam<VectorRecord> {};

TEST_P(KeyLayouts, Extracted) {
    SKIP_WITHOUT_OPENSSL();
    const Bytes cert = certificateWithKey(GetParam().hex("spki"));
    RSAPublicKey key;
    ASSERT_EQ(X509ExtractRSAPublicKey(cert.data(), &key), 0);
    const Bytes modulus = GetParam().hex("modulus"), exponent = GetParam().hex("exponent");
    EXPECT_EQ(testsupport::toHex(key.modulus + sizeof key.modulus - modulus.size(), modulus.size()),
              testsupport::toHex(modulus));
    EXPECT_EQ(testsupport::toHex(key.publicExponent + sizeof key.publicExponent - exponent.size(), exponent.size()),
              testsupport::toHex(exponent));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyLayouts,
                         ::testing::ValuesIn(testsupport::loadVectors("x509_public_key.txt",
                                                                      {"spki", "modulus", "exponent"})),
                         testsupport::VectorName());

// The expected status is read by name from the vector's result field.
class MalformedKey : public ::testing::TestWithParam<VectorRecord> {};

TEST_P(MalformedKey, ExtractionRefuses) {
    SKIP_WITHOUT_OPENSSL();
    const Bytes cert = certificateWithKey(GetParam().hex("spki"));
    RSAPublicKey key;
    EXPECT_EQ(X509ExtractRSAPublicKey(cert.data(), &key), velmotest::statusOf(GetParam(), "result"));
}

INSTANTIATE_TEST_SUITE_P(Keys, MalformedKey,
                         ::testing::ValuesIn(testsupport::loadVectors("x509_public_key_invalid.txt",
                                                                      {"spki", "result"})),
                         testsupport::VectorName());

// rsaEncryption AlgorithmIdentifier, then BIT STRING { 00, SEQUENCE { INTEGER n, INTEGER e } }.
#define RSA_ALG "30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 "

// Builds keys just at and just past the largest modulus the key structure takes and checks where
// the line falls.
TEST(MalformedKeySizes, ModulusOfMoreThan512Bytes) {
    SKIP_WITHOUT_OPENSSL();
    auto spkiWithModulus = [](size_t bytes) {
        // Each 0xC5 byte has its top bit set, so the INTEGER needs a leading zero to stay positive
        // and its content is bytes + 1 long.
        Bytes modulus(bytes, 0xC5);
        modulus.insert(modulus.begin(), 0x00);
        Bytes key = tlv(0x30, concat({tlv(0x02, modulus), fromHex("02 03 01 00 01")}));
        // The BIT STRING's first content byte is the unused-bits count, 0 here.
        Bytes bits = tlv(0x03, concat({{0x00}, key}));
        return tlv(0x30, concat({fromHex(RSA_ALG), bits}));
    };
    // 512 bytes of modulus are accepted, 513 are one too many.
    for (size_t bytes : {512u, 513u}) {
        const Bytes cert = withTbs(tbsWith([&](auto& t) { t[6] = spkiWithModulus(bytes); }));
        RSAPublicKey key;
        const int32_t rc = X509ExtractRSAPublicKey(cert.data(), &key);
        if (bytes == 512) {
            ASSERT_EQ(rc, 0);
            // 512 bytes times 8 bits.
            EXPECT_EQ(key.bits, 4096);
            EXPECT_EQ(key.modulus[0], 0xC5) << "the leading zero byte is dropped, 512 bytes fill the array";
            // The exponent 65537 takes bytes 509 to 511 of its field, right-aligned.
            EXPECT_EQ(testsupport::toHex(key.publicExponent + 509, 3), "010001");
        } else {
            EXPECT_EQ(rc, ERR_DER_LENGTH);
        }
    }
}

// Names: SEQUENCE OF SET OF SEQUENCE { OID, value } (tests/data/x509_name*.txt).
class NameLayouts : public ::testing::TestWithParam<VectorRecord> {
protected:
    static x509test::Copied commonName(const Bytes& name) {
        return x509test::copyOutWith(
            [&](uint8_t* b, uint32_t* l) { return X509ExtractComponent(name.data(), VELMO_ATTR_COMMON_NAME, b, l); });
    }
};

// Names that take one of the accepted layouts; the first common name is expected.
TEST_P(NameLayouts, CommonName) {
    const auto got = commonName(GetParam().hex("der"));
    ASSERT_EQ(got.rc, 0);
    EXPECT_EQ(x509test::text(got.bytes), GetParam().text("common_name"));
}

INSTANTIATE_TEST_SUITE_P(Names, NameLayouts,
                         ::testing::ValuesIn(testsupport::loadVectors("x509_name.txt", {"der", "common_name"})),
                         testsupport::VectorName());

class MalformedName : public NameLayouts {};

// Same helper as NameLayouts; only the vectors and the expected status differ.
TEST_P(MalformedName, CommonNameRefused) {
    EXPECT_EQ(commonName(GetParam().hex("der")).rc, velmotest::statusOf(GetParam(), "result"));
}

INSTANTIATE_TEST_SUITE_P(Names, MalformedName,
                         ::testing::ValuesIn(testsupport::loadVectors("x509_name_invalid.txt", {"der", "result"})),
                         testsupport::VectorName());

// [3] extensions walked for subjectAltName (55 1D 11) (tests/data/x509_extensions*.txt).
class ExtensionLayouts : public ::testing::TestWithParam<VectorRecord> {
protected:
    static x509test::Copied altName(const Bytes& extensions) {
        return x509test::copyOutWith([&](uint8_t* b, uint32_t* l) {
            return X509ExtractFromExtension(extensions.data(), VELMO_ATTR_SUBJECT_ALT_NAME, b, l);
        });
    }
};

// Extension lists in accepted layouts; the alt name's first general name is expected.
TEST_P(ExtensionLayouts, SubjectAltName) {
    const auto got = altName(GetParam().hex("der"));
    ASSERT_EQ(got.rc, 0);
    EXPECT_EQ(x509test::text(got.bytes), GetParam().text("alt_name"));
}

INSTANTIATE_TEST_SUITE_P(Extensions, ExtensionLayouts,
                         ::testing::ValuesIn(testsupport::loadVectors("x509_extensions.txt", {"der", "alt_name"})),
                         testsupport::VectorName());

class MalformedExtensions : public ExtensionLayouts {};

TEST_P(MalformedExtensions, SubjectAltNameRefused) {
    EXPECT_EQ(altName(GetParam().hex("der")).rc, velmotest::statusOf(GetParam(), "result"));
}

INSTANTIATE_TEST_SUITE_P(Extensions, MalformedExtensions,
                         ::testing::ValuesIn(testsupport::loadVectors("x509_extensions_invalid.txt",
                                                                      {"der", "result"})),
                         testsupport::VectorName());

// X509CheckCert is given a size: any prefix of a certificate must be refused without reading past it.
TEST(CheckCertificateSize, EveryPrefixIsRefused) {
    SKIP_WITHOUT_OPENSSL();
    const Parts& p = parts();
    pki::Pki pki;
    RSAPublicKey key;
    ASSERT_EQ(X509ExtractRSAPublicKey(p.cert.data(), &key), 0);
    // The whole certificate must pass first, so every refusal below is down to the size alone.
    ASSERT_EQ(X509CheckCert(p.cert.data(), static_cast<uint32_t>(p.cert.size()), &key), 0);
    const uint8_t one = p.cert[0];
    // A non-null pointer with size 0, so nothing may be read.
    EXPECT_EQ(X509CheckCert(&one, 0, &key), ERR_DER_LENGTH);
    // Every length from 1 to one byte short; each prefix is copied into a buffer of exactly n
    // bytes, so any read past n is caught.
    for (size_t n = 1; n < p.cert.size(); ++n) {
        Bytes prefix(p.cert.begin(), p.cert.begin() + static_cast<std::ptrdiff_t>(n));
        const int32_t rc = X509CheckCert(prefix.data(), static_cast<uint32_t>(n), &key);
        EXPECT_TRUE(rc == ERR_DER_LENGTH || rc == ERR_DER_STRUCTURE) << n << ": " << rc;
    }
    // One byte past the certificate's end is refused as well: the size must equal the outer
    // element's length.
    Bytes longer = p.cert;
    longer.push_back(0);
    EXPECT_EQ(X509CheckCert(longer.data(), static_cast<uint32_t>(longer.size()), &key), ERR_DER_LENGTH);
}

// The digest is always SHA-1: an MD5 signature decrypts to a 34-byte DigestInfo, refused for its length.
TEST(CheckCertificateDigest, Md5SignedCertificatePassesTheWalkerButNotTheCheck) {
    SKIP_WITHOUT_OPENSSL();
    pki::Pki pki;
    pki.makeKey("ca", 1024);
    pki.selfSigned("ca", "/CN=Root");
    pki.makeKey("user", 1024);
    // Makes a request with the user's key and signs it under the CA with MD5 through the shell; an
    // exit code other than 0 skips the test.
    if (testsupport::runCommand("openssl req -new -key " + pki.path("user.key") + " -subj /CN=User -out " +
                                pki.path("user.csr") + " && openssl x509 -req -md5 -in " + pki.path("user.csr") +
                                " -CA " + pki.path("ca.pem") + " -CAkey " + pki.path("ca.key") +
                                " -set_serial 7 -outform DER -out " + pki.path("user.der") + " 2>/dev/null")
            .exitCode != 0)
        GTEST_SKIP() << "this openssl refuses to sign with MD5";
    const Bytes cert = pki.der("user");
    // The subject copy succeeds, so the MD5 algorithm passes the layout walk and the refusal comes
    // from the signature check alone.
    EXPECT_EQ(copyOut(X509ExtractSubject, cert).rc, 0);
    const RSAPublicKey caKey = pki.publicKey("ca");
    EXPECT_EQ(X509CheckCert(cert.data(), static_cast<uint32_t>(cert.size()), &caKey), ERR_DIGEST_INFO_LENGTH);
}

TEST(CheckCertificateDigest, Sha256SignedCertificateIsRefusedEverywhere) {
    SKIP_WITHOUT_OPENSSL();
    pki::Pki pki;
    pki.makeKey("c", 1024);
    // The third argument picks the digest openssl signs with.
    const Bytes cert = pki.selfSigned("c", "/C=HR/CN=SHA-256", "sha256");
    for (x509test::CertCopy f :
         {X509ExtractSerial, X509ExtractIssuer, X509ExtractSubject, X509ExtractValidity, X509ExtractExtensions})
        EXPECT_EQ(copyOut(f, cert).rc, ERR_ALGORITHM);
    RSAPublicKey key = pki.publicKey("c");
    RSAPublicKey out;
    EXPECT_EQ(X509ExtractRSAPublicKey(cert.data(), &out), ERR_ALGORITHM);
    // ERR_ALGORITHM even under the certificate's own key.
    EXPECT_EQ(X509CheckCert(cert.data(), static_cast<uint32_t>(cert.size()), &key), ERR_ALGORITHM);
}

}  // namespace
