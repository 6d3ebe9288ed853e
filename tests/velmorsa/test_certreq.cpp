// X509CertRequest: PKCS #10 requests that openssl verifies (`openssl req -verify`), signed through a
// callback that uses RSAPrivateEncrypt, with the subject fields and extensions openssl reads back.
#include <gtest/gtest.h>

#include <cstring>

#include "openssl_pki.h"

namespace {

using pki::children;
using testsupport::Bytes;
using testsupport::toHex;

// The callback has no context argument: the signing key and the behaviour under test live here.
const RSAPrivateKey* gSigningKey = nullptr;
int gCalls = 0;

// Signs whatever bytes X509CertRequest passes in, using the key SetUp stored in gSigningKey, and
// returns RSAPrivateEncrypt's status unchanged as the callback's result.
int32_t signWithKey(const uint8_t* data, uint32_t dataLen, uint8_t* signature, uint32_t* signatureLen) {
    ++gCalls;
    return RSAPrivateEncrypt(signature, signatureLen, data, dataLen, gSigningKey);
}

// Fails without touching the buffer; CallbackFailures expects X509CertRequest to hand this exact
// status, 5, back to its caller and to write no output.
int32_t failWithFive(const uint8_t*, uint32_t, uint8_t*, uint32_t*) {
    ++gCalls;
    return 5;
}

// Fills the whole lent buffer but reports one byte more than it can hold, so X509CertRequest has
// to check the reported length against VELMO_SIGNATURE_ROOM before it uses the signature.
int32_t reportTooLong(const uint8_t*, uint32_t, uint8_t* signature, uint32_t* signatureLen) {
    ++gCalls;
    std::memset(signature, 0x5A, VELMO_SIGNATURE_ROOM);
    *signatureLen = VELMO_SIGNATURE_ROOM + 1;
    return 0;
}

// Returns the largest signature accepted, exactly VELMO_SIGNATURE_ROOM bytes. It does not count
// calls because only the size test uses it.
int32_t fillWholeRoom(const uint8_t*, uint32_t, uint8_t* signature, uint32_t* signatureLen) {
    std::memset(signature, 0x01, VELMO_SIGNATURE_ROOM);
    *signatureLen = VELMO_SIGNATURE_ROOM;
    return 0;
}

// Zero-fills the field, then copies at most N bytes. With a 3-byte field, "HR" becomes 'H','R',0,
// while "HRV" fills all 3 bytes with no NUL after it.
template <size_t N>
void put(char (&field)[N], const std::string& value) {
    std::memset(field, 0, N);
    std::memcpy(field, value.data(), std::min(value.size(), N));
}

// Sets all eight subject fields plus extensionText. The error tests pass an empty extensionText
// because their requests never reach openssl.
CertRequestName fullName(const std::string& extensionText) {
    CertRequestName n{};
    put(n.country, "HR");
    put(n.stateOrProvince, "Grad Zagreb");
    put(n.locality, "Zagreb");
    put(n.street, "Ilica 1");
    put(n.organization, "Firma d.o.o.");
    put(n.organizationalUnit, "Racunovodstvo");
    put(n.extensionText, extensionText);
    put(n.commonName, "Ivan Horvat");
    put(n.emailAddress, "ivan.horvat@example.hr");
    return n;
}

class CertRequest : public ::testing::Test {
protected:
    // Every test runs openssl, so the whole fixture is skipped without it. The private key goes
    // into the global because the signing callback takes no context argument, and gCalls restarts
    // from zero for each test.
    void SetUp() override {
        if (!testsupport::haveTool("openssl")) GTEST_SKIP() << "openssl missing";
        pki_.makeKey("k", 2048);
        publicKey_ = pki_.publicKey("k");
        privateKey_ = pki_.privateKey("k");
        gSigningKey = &privateKey_;
        gCalls = 0;
    }

    // Output bytes and length start as sentinels (0xEE and all ones), so a failing call can be
    // shown to have written neither. On success the buffer is trimmed to the reported length and
    // saved as req.der for openssl().
    Bytes request(const CertRequestName& name, SignCallback sign = signWithKey, int32_t expected = 0) {
        Bytes out(VELMO_MAX_CERT_REQUEST_LEN, 0xEE);
        uint32_t length = 0xFFFFFFFF;
        EXPECT_EQ(X509CertRequest(&name, &publicKey_, sign, out.data(), &length), expected);
        if (expected != 0) {
            EXPECT_EQ(length, 0xFFFFFFFFu) << "no length on failure";
            EXPECT_EQ(out, Bytes(VELMO_MAX_CERT_REQUEST_LEN, 0xEE)) << "nothing written on failure";
            return {};
        }
        out.resize(length);
        testsupport::writeFile(pki_.dir() / "req.der", out);
        return out;
    }

    // Always reads req.der, so it sees the request from the most recent successful request() call.
    // Stderr is merged into the output so that openssl's error text shows up in test failures.
    testsupport::CommandResult openssl(const std::string& arguments) {
        return testsupport::runCommand("openssl req -inform DER -in " + pki_.path("req.der") + " " + arguments +
                                       " 2>&1");
    }

    pki::Pki pki_;
    RSAPublicKey publicKey_{};
    RSAPrivateKey privateKey_{};
};

TEST_F(CertRequest, FullNameWithExtensionsVerifies) {
    request(fullName("Horvat@example.hr"));
    // The signer runs exactly once per successful request.
    EXPECT_EQ(gCalls, 1);

    // openssl checks the request's signature against the public key inside the request, so this
    // passes only if the callback signed exactly the bytes that were embedded.
    const auto verify = openssl("-verify -noout");
    EXPECT_EQ(verify.exitCode, 0) << verify.output;
    EXPECT_NE(verify.output.find("verify OK"), std::string::npos) << verify.output;

    // RFC2253 prints the RDNs last to first, so this string means the request encodes C first and
    // emailAddress last.
    const auto subject = openssl("-noout -subject -nameopt RFC2253");
    EXPECT_NE(subject.output.find("emailAddress=ivan.horvat@example.hr,CN=Ivan Horvat,OU=Racunovodstvo,"
                                  "O=Firma d.o.o.,street=Ilica 1,L=Zagreb,ST=Grad Zagreb,C=HR"),
              std::string::npos)
        << subject.output;

    // extensionText reappears as an email subject alternative name, and a Subject Directory
    // Attributes extension is also present.
    const auto text = openssl("-noout -text");
    EXPECT_NE(text.output.find("X509v3 Subject Alternative Name"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("email:Horvat@example.hr"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("X509v3 Subject Directory Attributes"), std::string::npos) << text.output;

    // The subject key is the one we gave.
    testsupport::runOrFail("openssl rsa -in " + pki_.path("k.key") + " -pubout -outform DER -out " +
                           pki_.path("k.pub") + " 2>/dev/null");
    // Both keys are converted to DER SubjectPublicKeyInfo so that the byte comparison below does
    // not depend on PEM formatting.
    testsupport::runOrFail("openssl req -inform DER -in " + pki_.path("req.der") + " -noout -pubkey -out " +
                           pki_.path("req.pub"));
    testsupport::runOrFail("openssl pkey -pubin -in " + pki_.path("req.pub") + " -outform DER -out " +
                           pki_.path("req.pub.der"));
    EXPECT_EQ(toHex(testsupport::readFile(pki_.dir() / "req.pub.der")),
              toHex(testsupport::readFile(pki_.dir() / "k.pub")));
}

// The extension values come back through our own extension walk once openssl has copied them into
// a certificate.
TEST_F(CertRequest, ExtensionsSurviveIntoACertificate) {
    request(fullName("Horvat@example.hr"));
    pki_.makeKey("ca", 1024);
    pki_.selfSigned("ca", "/CN=Request CA");
    // The CA signs the request and copies its extensions into the certificate. An openssl without
    // -copy_extensions fails here, and the test is skipped.
    const auto issued = testsupport::runCommand(
        "openssl x509 -req -inform DER -in " + pki_.path("req.der") + " -CA " + pki_.path("ca.pem") + " -CAkey " +
        pki_.path("ca.key") + " -sha1 -set_serial 9 -copy_extensions copy -outform DER -out " +
        pki_.path("issued.der") + " 2>&1");
    if (issued.exitCode != 0) GTEST_SKIP() << "this openssl cannot copy request extensions: " << issued.output;
    const Bytes cert = testsupport::readFile(pki_.dir() / "issued.der");
    uint32_t length = 0;
    // A null buffer asks only for the length; the second call fills a buffer of exactly that size.
    ASSERT_EQ(X509ExtractExtensions(cert.data(), nullptr, &length), 0);
    Bytes extensions(length);
    ASSERT_EQ(X509ExtractExtensions(cert.data(), extensions.data(), &length), 0);
    // extensionText is expected both as the surname attribute and as the alternative name, so both
    // codes must return the same string.
    for (int32_t code : {VELMO_ATTR_SURNAME, VELMO_ATTR_SUBJECT_ALT_NAME}) {
        uint8_t value[256];
        uint32_t valueLength = 0;
        ASSERT_EQ(X509ExtractFromExtension(extensions.data(), code, value, &valueLength), 0) << code;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(value), valueLength), "Horvat@example.hr") << code;
    }
}

TEST_F(CertRequest, MinimalNameHasNoAttributes) {
    CertRequestName n{};
    put(n.country, "HR");
    put(n.organization, "Firma");
    put(n.commonName, "Ivan");
    const Bytes der = request(n);
    EXPECT_EQ(openssl("-verify -noout").exitCode, 0);

    // The request splits into request info, signature algorithm and signature. With no optional
    // fields, the info holds only version, subject and key.
    const auto top = children(der);
    ASSERT_EQ(top.size(), 3u);
    const auto info = children(top[0]);
    ASSERT_EQ(info.size(), 3u) << "version, subject, key: no [0] attributes";
    EXPECT_EQ(toHex(info[0]), "020100");
    const auto rdns = children(info[1]);
    ASSERT_EQ(rdns.size(), 3u);
    const char* expected[] = {"310B300906035504061302" "4852", "310E300C060355040A1305" "4669726D61",
                              "310D300B06035504031304" "4976616E"};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(toHex(rdns[i]), expected[i]) << "C, O, CN as PrintableString";
    // The signature algorithm identifier is compared as exact bytes.
    EXPECT_EQ(toHex(top[1]), "300D06092A864886F70D0101050500");
}

// Each fix exposes the next error, which shows the checks run in the order country, organization,
// common name. gCalls staying at zero shows validation happens before any signing.
TEST_F(CertRequest, RequiredFieldsInOrder) {
    CertRequestName n{};
    request(n, signWithKey, ERR_NO_COUNTRY);
    put(n.country, "HR");
    request(n, signWithKey, ERR_NO_ORGANIZATION);
    put(n.organization, "Firma");
    request(n, signWithKey, ERR_NO_COMMON_NAME);
    EXPECT_EQ(gCalls, 0);
}

TEST_F(CertRequest, CallbackFailures) {
    const CertRequestName n = fullName("");
    request(n, failWithFive, 5);
    // A signature reported longer than the lent buffer is refused rather than read past its end.
    request(n, reportTooLong, ERR_BAD_LENGTH);
    EXPECT_EQ(gCalls, 2);
    // A null callback is reported as ERR_NULL_KEY. It comes after the count check, so whether it
    // calls anything does not affect that check.
    request(n, nullptr, ERR_NULL_KEY);
}

// out is only 16 bytes, yet each call returns its null-argument error, so these checks are
// reported before any room is needed.
TEST_F(CertRequest, NullArguments) {
    const CertRequestName n = fullName("");
    uint8_t out[16];
    uint32_t length = 0;
    EXPECT_EQ(X509CertRequest(nullptr, &publicKey_, signWithKey, out, &length), ERR_NULL_INPUT);
    EXPECT_EQ(X509CertRequest(&n, &publicKey_, signWithKey, nullptr, &length), ERR_NULL_OUTPUT);
    EXPECT_EQ(X509CertRequest(&n, &publicKey_, signWithKey, out, nullptr), ERR_NULL_OUTPUT);
    EXPECT_EQ(X509CertRequest(&n, nullptr, signWithKey, out, &length), ERR_NULL_KEY);
    // A public key whose exponent is all zero is rejected the same way as a null key.
    RSAPublicKey noExponent = publicKey_;
    std::memset(noExponent.publicExponent, 0, sizeof noExponent.publicExponent);
    EXPECT_EQ(X509CertRequest(&n, &noExponent, signWithKey, out, &length), ERR_NULL_KEY);
}

// Every field full to its last byte (no NUL), the widest key and the whole signature room: the
// request stays within the declared bound, the fields end at their room, and openssl can parse it.
TEST_F(CertRequest, LargestRequestFitsTheDeclaredBound) {
    // Every byte of every field is 'A', so no field has a NUL. The all-0xFF modulus and exponent
    // give the widest integer encodings a 4096-bit key can produce.
    CertRequestName n;
    std::memset(&n, 'A', sizeof n);
    RSAPublicKey key{};
    key.bits = 4096;
    std::memset(key.modulus, 0xFF, sizeof key.modulus);
    std::memset(key.publicExponent, 0xFF, sizeof key.publicExponent);
    // The buffer is 64 bytes longer than the bound, so a request that outgrew it would fail the
    // length check below instead of overrunning the buffer.
    Bytes out(VELMO_MAX_CERT_REQUEST_LEN + 64, 0xEE);
    uint32_t length = 0;
    ASSERT_EQ(X509CertRequest(&n, &key, fillWholeRoom, out.data(), &length), 0);
    EXPECT_LE(length, static_cast<uint32_t>(VELMO_MAX_CERT_REQUEST_LEN));
    out.resize(length);
    testsupport::writeFile(pki_.dir() / "req.der", out);
    EXPECT_EQ(testsupport::runCommand("openssl asn1parse -inform DER -in " + pki_.path("req.der") + " >/dev/null")
                  .exitCode,
              0);
    // The path runs from request to request info to subject, and then to each RDN.
    const auto rdns = children(children(children(out)[0])[1]);
    ASSERT_EQ(rdns.size(), 8u);
    // Each RDN is a SET holding a SEQUENCE of type and value, so [0][1] is the value. The tag 0x13
    // is PrintableString, and the country value is cut off at its 3-byte room.
    EXPECT_EQ(children(children(rdns[0])[0])[1], pki::tlv(0x13, Bytes(3, 'A'))) << "country ends at its room";
    // In the order the subject test shows, index 5 is the organizational unit, which is encoded at
    // its full 323-byte room.
    EXPECT_EQ(children(children(rdns[5])[0])[1], pki::tlv(0x13, Bytes(323, 'A')));
}

}  // namespace
