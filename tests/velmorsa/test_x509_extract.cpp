// Certificate parts against openssl: certificates made by `openssl req -x509` and `openssl x509 -req`
// (version 1 and 3, 1024 to 4096 bits); every part must be byte-equal to what `openssl asn1parse
// -strparse` takes out, the key to `openssl x509 -modulus`, and the signature must check under the
// issuer's key only.
#include <gtest/gtest.h>

#include "openssl_pki.h"
#include "x509_test_util.h"

namespace {

using pki::Pki;
using testsupport::Bytes;
using testsupport::toHex;
using x509test::copyOut;

// One certificate shape for the parameterised test; its name becomes the test's suffix through the
// instantiation's name generator.
struct CertCase {
    const char* name;
    unsigned bits;
    bool issued;      // by a CA through a request, else self-signed by req -x509 (version 3)
    bool version3;    // for issued certificates: with extensions
    // Public exponent passed to makeKey for the certificate's own key; the CA key in the issued
    // cases is made without one.
    unsigned exponent;
};

// Offsets of the TBSCertificate's components as openssl reports them.
struct TbsLayout {
    // Left empty when asn1parse lists no [0] or [3] element at depth 2, as for the version 1
    // certificate.
    std::optional<size_t> version, extensions;
    // serialHeader and serialLength are asn1parse's header and content lengths, so the serial's
    // content octets start at serial + serialHeader.
    size_t serial = 0, serialHeader = 0, serialLength = 0, issuer = 0, validity = 0, subject = 0;
};

// Walks openssl's asn1parse listing in order and records where each direct child of the
// TBSCertificate starts, so the extractor's output can be compared with strparse at those offsets.
TbsLayout layoutOf(const std::vector<pki::Asn1Item>& items) {
    TbsLayout t;
    std::vector<size_t> sequences;
    for (const auto& item : items) {
        // The outer SEQUENCE's header takes 4 bytes for these certificates, so the TBSCertificate
        // is the depth-1 item at offset 4; the next depth-1 item, the signature algorithm, has
        // depth-2 children of its own that must not be counted.
        if (item.depth == 1 && item.offset > 4) break;  // past the TBSCertificate
        // Only direct children of the TBSCertificate count; deeper items such as a Name's
        // attributes are skipped.
        if (item.depth != 2) continue;
        if (item.type == "cont [ 0 ]") t.version = item.offset;
        else if (item.type == "cont [ 3 ]") t.extensions = item.offset;
        else if (item.type == "INTEGER") {
            t.serial = item.offset;
            t.serialHeader = item.header;
            t.serialLength = item.length;
        }
        else if (item.type == "SEQUENCE") sequences.push_back(item.offset);
    }
    // The five depth-2 SEQUENCEs come in DER order, so index 0 is the inner signature algorithm
    // and index 4 the key; with any other count the offsets stay 0 and the comparisons below fail.
    EXPECT_EQ(sequences.size(), 5u) << "signature, issuer, validity, subject, key";
    if (sequences.size() == 5) {
        t.issuer = sequences[1];
        t.validity = sequences[2];
        t.subject = sequences[3];
    }
    return t;
}

class CertificateParts : public ::testing::TestWithParam<CertCase> {};

// Builds one certificate with openssl, then checks serial, issuer, subject, validity, extensions
// and key against openssl's own parse, and finally the signature under the right and a wrong key.
TEST_P(CertificateParts, MatchOpenssl) {
    SKIP_WITHOUT_OPENSSL();
    const CertCase& c = GetParam();
    Pki pki;
    // In the issued cases a separate 1024-bit CA signs a request with SHA-1 and a fixed serial,
    // and issuer names the key whose public half must verify the signature.
    pki.makeKey("cert", c.bits, c.exponent);
    std::string issuer = "cert";
    if (c.issued) {
        pki.makeKey("ca", 1024);
        pki.selfSigned("ca", "/C=HR/O=Test Bank/CN=Test Root");
        // An empty extension text gives a version 1 certificate, which is why the IssuedV1 case
        // has neither [0] nor [3].
        pki.issue("cert", "/C=HR/O=Firma d.o.o./CN=Ivan Horvat", "ca",
                  c.version3 ? "subjectKeyIdentifier=hash\nbasicConstraints=CA:FALSE\nsubjectAltName=email:ivan@example.hr"
                             : "",
                  "sha1",
                  "0x00F1E2D3C4B5A69788");
        issuer = "ca";
    } else {
        pki.selfSigned("cert", "/C=HR/O=Test Bank/CN=Self Signed");
    }
    // The DER bytes and the asn1parse listing describe the same file, so offsets from the listing
    // index straight into cert.
    const Bytes cert = pki.der("cert");
    const TbsLayout tbs = layoutOf(pki.asn1("cert"));

    // The serial's content octets as openssl's parse places them; -strparse shows the number without
    // its sign pad byte.
    auto serial = copyOut(X509ExtractSerial, cert);
    ASSERT_EQ(serial.rc, 0);
    EXPECT_EQ(toHex(serial.bytes), toHex(Bytes(cert.begin() + tbs.serial + tbs.serialHeader,
                                               cert.begin() + tbs.serial + tbs.serialHeader + tbs.serialLength)));
    Bytes magnitude = serial.bytes;
    // strparse shows the serial without its sign pad, so one leading zero is removed before
    // comparing; a one-byte serial of 00 is kept as it is.
    if (magnitude.size() > 1 && magnitude[0] == 0) magnitude.erase(magnitude.begin());
    EXPECT_EQ(toHex(magnitude), toHex(pki.strparse("cert", tbs.serial)));
    if (c.issued) {
        // The serial given to openssl starts with F1, whose top bit is set, so DER needs the
        // leading 00 and all nine content bytes must come back.
        EXPECT_EQ(toHex(serial.bytes), "00F1E2D3C4B5A69788") << "the sign pad byte is kept";
    }

    // Issuer, subject and validity come back as whole elements, each compared with strparse at its
    // own offset.
    const struct {
        const char* what;
        x509test::CertCopy f;
        size_t offset;
    } wholeParts[] = {{"issuer", X509ExtractIssuer, tbs.issuer},
                      {"subject", X509ExtractSubject, tbs.subject},
                      {"validity", X509ExtractValidity, tbs.validity}};
    for (const auto& part : wholeParts) {
        auto got = copyOut(part.f, cert);
        ASSERT_EQ(got.rc, 0) << part.what;
        EXPECT_EQ(toHex(got.bytes), toHex(pki.strparse("cert", part.offset))) << part.what;
    }

    auto extensions = copyOut(X509ExtractExtensions, cert);
    ASSERT_EQ(extensions.rc, 0);
    // A certificate has both [0] and [3] or neither; a version 3 certificate without extensions
    // does not occur here.
    EXPECT_EQ(tbs.version.has_value(), tbs.extensions.has_value());
    if (c.issued && c.version3) {
        // The key identifier's plain bytes come before the alternative name and must not end the walk.
        auto alt = x509test::copyOutWith([&](uint8_t* b, uint32_t* l) {
            return X509ExtractFromExtension(extensions.bytes.data(), VELMO_ATTR_SUBJECT_ALT_NAME, b, l);
        });
        ASSERT_EQ(alt.rc, 0);
        EXPECT_EQ(x509test::text(alt.bytes), "ivan@example.hr");
    }
    // strparse at the [3] offset gives the bytes the extractor must return; a version 1
    // certificate yields a successful copy of zero bytes.
    if (tbs.extensions) EXPECT_EQ(toHex(extensions.bytes), toHex(pki.strparse("cert", *tbs.extensions)));
    else EXPECT_TRUE(extensions.bytes.empty()) << "version 1: no extensions, length 0";
    // Self-signed certificates from req -x509 carry extensions; issued ones only when an extension
    // text was given.
    EXPECT_EQ(tbs.extensions.has_value(), !c.issued || c.version3);

    RSAPublicKey key;
    ASSERT_EQ(X509ExtractRSAPublicKey(cert.data(), &key), 0);
    // The bit count is rounded up to whole modulus bytes: the 2047-bit case has a 256-byte modulus
    // and reports 2048.
    EXPECT_EQ(key.bits, 8 * ((c.bits + 7) / 8)) << "8 x the modulus byte count";
    const size_t n = (c.bits + 7) / 8;
    // The modulus is right-aligned in the fixed array: its last n bytes must equal x509 -modulus
    // and every byte before them must be zero.
    EXPECT_EQ(toHex(key.modulus + sizeof key.modulus - n, n), pki.certificateModulus("cert"));
    EXPECT_EQ(Bytes(key.modulus, key.modulus + sizeof key.modulus - n), Bytes(sizeof key.modulus - n, 0));
    const RSAPublicKey fromOpenssl = pki.publicKey("cert");
    // The whole exponent field is compared, so both the value (3 or 65537) and its zero fill must
    // agree with openssl's key.
    EXPECT_EQ(toHex(key.publicExponent, sizeof key.publicExponent),
              toHex(fromOpenssl.publicExponent, sizeof fromOpenssl.publicExponent));

    // The signature checks under the issuer's key (as openssl printed it) and under no other.
    const RSAPublicKey issuerKey = pki.publicKey(issuer);
    EXPECT_EQ(X509CheckCert(cert.data(), static_cast<uint32_t>(cert.size()), &issuerKey), 0);
    // A fresh 1024-bit key that signed nothing here.
    pki.makeKey("other", 1024);
    const RSAPublicKey otherKey = pki.publicKey("other");
    const int32_t wrong = X509CheckCert(cert.data(), static_cast<uint32_t>(cert.size()), &otherKey);
    EXPECT_NE(wrong, 0);
    // Under a wrong key the RSA step yields unrelated bytes, so the refusal may come from their
    // structure, their length or the digest comparison.
    EXPECT_TRUE(wrong == ERR_INVALID_DATA || wrong == ERR_BAD_LENGTH || wrong == ERR_SIGNATURE_MISMATCH) << wrong;
    // One byte short of the certificate: the given size must match the outer element exactly.
    EXPECT_EQ(X509CheckCert(cert.data(), static_cast<uint32_t>(cert.size() - 1), &issuerKey), ERR_DER_LENGTH);
}

// Cases cover self-signed and issued, version 1 and 3, exponent 3, a 4096-bit key and a modulus
// length that is not a multiple of 8.
INSTANTIATE_TEST_SUITE_P(Openssl, CertificateParts,
                         ::testing::Values(CertCase{"SelfSignedV3_1024", 1024, false, true, 65537},
                                           CertCase{"IssuedV1_2048", 2048, true, false, 65537},
                                           CertCase{"IssuedV3_3072_Exponent3", 3072, true, true, 3},
                                           CertCase{"IssuedV3_2047", 2047, true, true, 65537},
                                           CertCase{"SelfSignedV3_4096", 4096, false, true, 65537}),
                         [](const auto& info) { return std::string(info.param.name); });

// Attribute values out of a Name, by code; the expected texts are what openssl was given.
TEST(NameComponents, EachAttributeCode) {
    // Every supported attribute goes into one Name; the telephone number's plus sign is escaped
    // because -subj otherwise reads + as joining values into one multi-valued RDN.
    SKIP_WITHOUT_OPENSSL();
    Pki pki;
    pki.makeKey("cert", 1024);
    const Bytes cert =
        pki.selfSigned("cert",
                       "/C=HR/L=Zagreb/ST=Grad Zagreb/O=Banka d.d./OU=Informatika/telephoneNumber=\\+385 1 2345"
                       "/street=Ilica 1/CN=Ivan Horvat/CN=Second Name/SN=Horvat/title=Direktor"
                       "/emailAddress=ivan@example.hr");
    auto subject = copyOut(X509ExtractSubject, cert);
    ASSERT_EQ(subject.rc, 0);

    const struct {
        int32_t code;
        const char* value;
    } expected[] = {{VELMO_ATTR_COUNTRY, "HR"},
                    {VELMO_ATTR_LOCALITY, "Zagreb"},
                    {VELMO_ATTR_STATE_OR_PROVINCE, "Grad Zagreb"},
                    {VELMO_ATTR_ORGANIZATION, "Banka d.d."},
                    {VELMO_ATTR_ORGANIZATIONAL_UNIT, "Informatika"},
                    {VELMO_ATTR_TELEPHONE_NUMBER, "+385 1 2345"},
                    {VELMO_ATTR_STREET_ADDRESS, "Ilica 1"},
                    {VELMO_ATTR_COMMON_NAME, "Ivan Horvat"},  // the first of two
                    {VELMO_ATTR_SURNAME, "Horvat"},
                    {VELMO_ATTR_TITLE, "Direktor"},
                    {VELMO_ATTR_EMAIL_ADDRESS, "ivan@example.hr"}};
    for (const auto& e : expected) {
        auto got = x509test::copyOutWith([&](uint8_t* buffer, uint32_t* length) {
            return X509ExtractComponent(subject.bytes.data(), e.code, buffer, length);
        });
        ASSERT_EQ(got.rc, 0) << e.code;
        EXPECT_EQ(x509test::text(got.bytes), e.value) << e.code;
    }

    uint32_t length = 0;
    // The alt-name code and 0 name no Name attribute and are refused as structure errors; a null
    // buffer with a length pointer is the size query.
    EXPECT_EQ(X509ExtractComponent(subject.bytes.data(), VELMO_ATTR_SUBJECT_ALT_NAME, nullptr, &length),
              ERR_DER_STRUCTURE);
    EXPECT_EQ(X509ExtractComponent(subject.bytes.data(), 0, nullptr, &length), ERR_DER_STRUCTURE);

    // A second self-signed certificate under the same key name, with only C and CN, so its issuer
    // has no O.
    auto issuerName = copyOut(X509ExtractIssuer, pki.selfSigned("cert", "/C=HR/CN=Only"));
    ASSERT_EQ(issuerName.rc, 0);
    EXPECT_EQ(X509ExtractComponent(issuerName.bytes.data(), VELMO_ATTR_ORGANIZATION, nullptr, &length),
              ERR_DER_STRUCTURE)
        << "absent attribute";
}

TEST(ExtensionValues, SubjectAltNameAndCriticalExtensions) {
    SKIP_WITHOUT_OPENSSL();
    Pki pki;
    pki.makeKey("ca", 1024);
    pki.selfSigned("ca", "/CN=Root");
    pki.makeKey("user", 1024);
    const Bytes plain = pki.issue("user", "/CN=User", "ca",
                                  "basicConstraints=CA:FALSE\nsubjectAltName=email:ivan@example.hr,DNS:example.hr");
    auto extensions = copyOut(X509ExtractExtensions, plain);
    ASSERT_EQ(extensions.rc, 0);
    auto alt = x509test::copyOutWith([&](uint8_t* b, uint32_t* l) {
        return X509ExtractFromExtension(extensions.bytes.data(), VELMO_ATTR_SUBJECT_ALT_NAME, b, l);
    });
    ASSERT_EQ(alt.rc, 0);
    EXPECT_EQ(x509test::text(alt.bytes), "ivan@example.hr") << "the first general name";

    uint32_t length = 0;
    // A Name attribute's code and the code 13 find nothing among the extensions.
    EXPECT_EQ(X509ExtractFromExtension(extensions.bytes.data(), VELMO_ATTR_COMMON_NAME, nullptr, &length),
              ERR_DER_STRUCTURE);
    EXPECT_EQ(X509ExtractFromExtension(extensions.bytes.data(), 13, nullptr, &length), ERR_DER_STRUCTURE);
    // A Name handed to the extension walker fails at its first element.
    auto subject = copyOut(X509ExtractSubject, plain);
    EXPECT_EQ(X509ExtractFromExtension(subject.bytes.data(), VELMO_ATTR_COMMON_NAME, nullptr, &length),
              ERR_DER_STRUCTURE)
        << "not a [3] element";

    // A critical extension has its BOOLEAN right after the OID: no value is found there.
    const Bytes critical = pki.issue("user", "/CN=User", "ca", "subjectAltName=critical,email:ivan@example.hr");
    auto criticalExtensions = copyOut(X509ExtractExtensions, critical);
    ASSERT_EQ(criticalExtensions.rc, 0);
    EXPECT_EQ(X509ExtractFromExtension(criticalExtensions.bytes.data(), VELMO_ATTR_SUBJECT_ALT_NAME, nullptr,
                                       &length),
              ERR_DER_STRUCTURE);
}

TEST(CertificateArguments, NullPointers) {
    // An empty SEQUENCE of two bytes: a non-null input, so the later calls reach the output and
    // key arguments.
    const uint8_t element[] = {0x30, 0x00};
    uint32_t length = 0;
    RSAPublicKey key;
    for (x509test::CertCopy f :
         {X509ExtractSerial, X509ExtractIssuer, X509ExtractSubject, X509ExtractValidity, X509ExtractExtensions}) {
        // A null certificate is reported before the null length pointer is looked at.
        EXPECT_EQ(f(nullptr, nullptr, &length), ERR_NULL_INPUT);
        // A null buffer alone is the size query, so it is the null length pointer that gives the
        // output error.
        EXPECT_EQ(f(element, nullptr, nullptr), ERR_NULL_OUTPUT);
    }
    EXPECT_EQ(X509ExtractRSAPublicKey(nullptr, &key), ERR_NULL_INPUT);
    EXPECT_EQ(X509ExtractRSAPublicKey(element, nullptr), ERR_NULL_KEY);
    EXPECT_EQ(X509ExtractComponent(nullptr, 1, nullptr, &length), ERR_NULL_INPUT);
    EXPECT_EQ(X509ExtractComponent(element, 1, nullptr, nullptr), ERR_NULL_OUTPUT);
    EXPECT_EQ(X509ExtractFromExtension(nullptr, 1, nullptr, &length), ERR_NULL_INPUT);
    EXPECT_EQ(X509ExtractFromExtension(element, 1, nullptr, nullptr), ERR_NULL_OUTPUT);
    // Size 2 covers the whole element, so only the null pointers decide these results.
    EXPECT_EQ(X509CheckCert(nullptr, 2, &key), ERR_NULL_INPUT);
    EXPECT_EQ(X509CheckCert(element, 2, nullptr), ERR_NULL_KEY);
}

}  // namespace
