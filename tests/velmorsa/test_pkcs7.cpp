// X509ExtractFromPKCS7 against bundles made by `openssl crl2pkcs7 -nocrl -certfile ... -outform DER`:
// whatever the order of the chain in the bundle, the end entity comes back at index 0 and the chain
// verifies under the root's key; broken links, cycles and malformed bundles are refused.
#include <gtest/gtest.h>

#include <algorithm>

#include "openssl_pki.h"
#include "x509_test_util.h"

namespace {

using pki::children;
using pki::rebuild;
using testsupport::Bytes;
using testsupport::toHex;

// root (self-signed) -> inter -> ee, all 2048 bits, plus a second intermediate of the same name
// but another key. Made once per test program.
struct Chain {
    pki::Pki pki;
    Bytes root, inter, ee, fakeInter;
    RSAPublicKey rootKey, interKey;

    Chain() {
        for (const char* name : {"root", "inter", "ee", "fake"}) pki.makeKey(name, 2048);
        root = pki.selfSigned("root", "/C=HR/O=Test Bank/CN=Test Root CA");
        inter = pki.issue("inter", "/C=HR/O=Test Bank/CN=Test Issuing CA", "root",
                          "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign");
        ee = pki.issue("ee", "/C=HR/O=Test Bank/CN=Bank Signer", "inter", "basicConstraints=CA:FALSE");
        fakeInter = pki.issue("fake", "/C=HR/O=Test Bank/CN=Test Issuing CA", "root",
                              "basicConstraints=critical,CA:TRUE");
        rootKey = pki.publicKey("root");
        interKey = pki.publicKey("inter");
    }
};

Chain& chain() {
    static Chain c;
    return c;
}

struct Call {
    int32_t rc;
    uint32_t count;
    Bytes certificate;
    RSAPublicKey key;
};

// Asks for the size first, then copies, as a caller does.
Call extract(const Bytes& bundle, const RSAPublicKey& key, int32_t verifyTop = 0, int32_t top = -1,
             int32_t target = 0) {
    Call c{};
    c.key = key;
    uint32_t length = 0;
    c.count = 0xFFFFFFFF;
    c.rc = X509ExtractFromPKCS7(bundle.data(), static_cast<uint32_t>(bundle.size()), &c.key, verifyTop, top, target,
                                nullptr, &length, &c.count);
    if (c.rc != 0) return c;
    c.certificate.resize(length);
    c.key = key;
    uint32_t again = 0;
    c.rc = X509ExtractFromPKCS7(bundle.data(), static_cast<uint32_t>(bundle.size()), &c.key, verifyTop, top, target,
                                c.certificate.data(), &again, &c.count);
    EXPECT_EQ(again, length);
    return c;
}

std::string modulusOf(const RSAPublicKey& k) { return toHex(k.modulus, sizeof k.modulus); }

// The same bundle with another certificates field.
Bytes withCertificates(const Bytes& bundle, const std::vector<Bytes>& certificates, bool addCrls = false) {
    auto outer = children(bundle);
    auto signedData = children(children(outer.at(1)).at(0));
    signedData.at(3) = rebuild(0xA0, certificates);
    if (addCrls) signedData.insert(signedData.begin() + 4, testsupport::fromHex("A1 00"));
    return rebuild(0x30, {outer[0], rebuild(0xA0, {rebuild(0x30, signedData)})});
}

struct OrderCase {
    const char* name;
    std::vector<std::string> order;
};

class BundleOrder : public ::testing::TestWithParam<OrderCase> {
protected:
    void SetUp() override {
        if (!testsupport::haveTool("openssl")) GTEST_SKIP() << "openssl missing";
    }
};

TEST_P(BundleOrder, EndEntityFirstAndChainVerifies) {
    Chain& c = chain();
    const auto& order = GetParam().order;
    const Bytes bundle = c.pki.bundle(order);
    const bool withRoot = std::find(order.begin(), order.end(), "root") != order.end();

    // Trusted root key, top certificate checked under it.
    Call trusted = extract(bundle, c.rootKey);
    ASSERT_EQ(trusted.rc, 0);
    EXPECT_EQ(trusted.count, order.size());
    EXPECT_EQ(toHex(trusted.certificate), toHex(c.ee));
    EXPECT_EQ(modulusOf(trusted.key), modulusOf(c.interKey)) << "the key that checked the end entity";

    // Top certificate checked as self-signed: only a bundle holding the root passes.
    RSAPublicKey unused{};
    Call selfSigned = extract(bundle, unused, 1);
    if (withRoot) {
        ASSERT_EQ(selfSigned.rc, 0);
        EXPECT_EQ(toHex(selfSigned.certificate), toHex(c.ee));
    } else {
        EXPECT_NE(selfSigned.rc, 0);
    }

    // The whole chain under another key fails.
    Call wrong = extract(bundle, c.interKey);
    if (withRoot) {
        EXPECT_NE(wrong.rc, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Openssl, BundleOrder,
                         ::testing::Values(OrderCase{"RootFirst", {"root", "inter", "ee"}},
                                           OrderCase{"EndEntityFirst", {"ee", "inter", "root"}},
                                           OrderCase{"Shuffled", {"inter", "root", "ee"}},
                                           OrderCase{"ShuffledOther", {"root", "ee", "inter"}},
                                           OrderCase{"WithoutRoot", {"inter", "ee"}},
                                           OrderCase{"WithoutRootReversed", {"ee", "inter"}}),
                         [](const auto& info) { return std::string(info.param.name); });

class Pkcs7 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::haveTool("openssl")) GTEST_SKIP() << "openssl missing";
    }
};

TEST_F(Pkcs7, WrongLinkFails) {
    Chain& c = chain();
    // The end entity's issuer name is right but the key is not the one that signed it.
    const Bytes bundle = c.pki.bundle({"root", "fake", "ee"});
    Call call = extract(bundle, c.rootKey);
    EXPECT_TRUE(call.rc == ERR_INVALID_DATA || call.rc == ERR_SIGNATURE_MISMATCH) << call.rc;
    EXPECT_TRUE(call.certificate.empty());
}

TEST_F(Pkcs7, TopAndTargetIndices) {
    Chain& c = chain();
    const Bytes bundle = c.pki.bundle({"root", "inter", "ee"});  // ordered: ee, inter, root

    EXPECT_EQ(extract(bundle, c.rootKey, 0, 0, 1).rc, ERR_CHAIN_RANGE);

    // Only the intermediate, checked under the root's key, which stays in the record.
    Call inter = extract(bundle, c.rootKey, 0, 1, 1);
    ASSERT_EQ(inter.rc, 0);
    EXPECT_EQ(toHex(inter.certificate), toHex(c.inter));
    EXPECT_EQ(modulusOf(inter.key), modulusOf(c.rootKey));

    // A target above the top becomes the top; a top beyond the list becomes the last.
    Call rootOnly = extract(bundle, c.rootKey, 1, 7, -1);
    ASSERT_EQ(rootOnly.rc, 0);
    EXPECT_EQ(toHex(rootOnly.certificate), toHex(c.root));

    // The end entity checked directly under the intermediate's key.
    Call direct = extract(bundle, c.interKey, 0, 0, 0);
    ASSERT_EQ(direct.rc, 0);
    EXPECT_EQ(toHex(direct.certificate), toHex(c.ee));
}

TEST_F(Pkcs7, LongChainInEveryDirection) {
    pki::Pki pki;
    const std::vector<std::string> names = {"c0", "c1", "c2", "c3", "c4"};
    for (const auto& n : names) pki.makeKey(n, 1024);
    pki.selfSigned("c0", "/CN=Level 0");
    for (size_t i = 1; i < names.size(); ++i)
        pki.issue(names[i], "/CN=Level " + std::to_string(i), names[i - 1], "basicConstraints=CA:TRUE");
    const RSAPublicKey rootKey = pki.publicKey("c0");
    std::vector<std::string> rootFirst = names;
    std::vector<std::string> leafFirst(names.rbegin(), names.rend());
    std::vector<std::string> mixed = {"c2", "c4", "c0", "c3", "c1"};
    for (const auto& order : {rootFirst, leafFirst, mixed}) {
        Call call = extract(pki.bundle(order), rootKey, 1);
        ASSERT_EQ(call.rc, 0);
        EXPECT_EQ(call.count, 5u);
        EXPECT_EQ(toHex(call.certificate), toHex(pki.der("c4")));
    }
}

// Three names issuing each other in a ring would swap forever; the call must end with a code.
TEST_F(Pkcs7, NameCycleEnds) {
    pki::Pki pki;
    for (const char* n : {"a", "b", "c", "xa", "xb", "xc"}) pki.makeKey(n, 1024);
    pki.selfSigned("a", "/CN=Ring A");
    pki.selfSigned("b", "/CN=Ring B");
    pki.selfSigned("c", "/CN=Ring C");
    pki.issue("xa", "/CN=Ring A", "c");  // A issued by C
    pki.issue("xb", "/CN=Ring B", "a");  // B issued by A
    pki.issue("xc", "/CN=Ring C", "b");  // C issued by B
    for (const auto& order : std::vector<std::vector<std::string>>{{"xa", "xb", "xc"}, {"xc", "xb", "xa"}}) {
        Call call = extract(pki.bundle(order), pki.publicKey("a"));
        EXPECT_EQ(call.rc, ERR_DER_STRUCTURE);
        EXPECT_EQ(call.count, 3u);
    }
}

TEST_F(Pkcs7, CertificatesFieldEmptyOrMissing) {
    Chain& c = chain();
    const Bytes bundle = c.pki.bundle({"ee"});
    Call empty = extract(withCertificates(bundle, {}), c.rootKey);
    EXPECT_EQ(empty.rc, ERR_DER_STRUCTURE);
    EXPECT_EQ(empty.count, 0u);

    testsupport::runOrFail("openssl crl2pkcs7 -nocrl -outform DER -out " + c.pki.path("none.p7c"));
    Call missing = extract(testsupport::readFile(c.pki.dir() / "none.p7c"), c.rootKey);
    EXPECT_EQ(missing.rc, ERR_DER_STRUCTURE);
}

TEST_F(Pkcs7, AtMost1024Certificates) {
    Chain& c = chain();
    const Bytes sample = c.pki.bundle({"ee"});
    std::vector<Bytes> many(1024, c.ee);
    // All name the same issuer and none issues another: no reordering; only the top is checked.
    Call full = extract(withCertificates(sample, many), c.interKey, 0, -1, -1);
    EXPECT_EQ(full.rc, 0);
    EXPECT_EQ(full.count, 1024u);
    many.push_back(c.ee);
    EXPECT_EQ(extract(withCertificates(sample, many), c.interKey).rc, ERR_DER_LENGTH);
}

TEST_F(Pkcs7, MalformedBundles) {
    Chain& c = chain();
    const Bytes bundle = c.pki.bundle({"root", "inter", "ee"});
    RSAPublicKey key = c.rootKey;
    uint32_t length = 0, count = 0;
    auto call = [&](const Bytes& b, uint32_t size) {
        key = c.rootKey;
        return X509ExtractFromPKCS7(b.data(), size, &key, 0, -1, 0, nullptr, &length, &count);
    };
    const auto size = static_cast<uint32_t>(bundle.size());
    ASSERT_EQ(call(bundle, size), 0);

    EXPECT_EQ(call(withCertificates(bundle, {c.ee, c.inter, c.root}, true),
                   static_cast<uint32_t>(withCertificates(bundle, {c.ee, c.inter, c.root}, true).size())),
              ERR_DER_STRUCTURE)
        << "a CRL field is not accepted";

    Bytes longer = bundle;
    longer.push_back(0);
    EXPECT_EQ(call(longer, size + 1), ERR_DER_LENGTH);

    // Every prefix, given its own size, is refused without a read past it.
    for (uint32_t n = 1; n < size; ++n) {
        Bytes prefix(bundle.begin(), bundle.begin() + n);
        const int32_t rc = call(prefix, n);
        EXPECT_TRUE(rc == ERR_DER_LENGTH || rc == ERR_DER_STRUCTURE) << n << ": " << rc;
    }
    const uint8_t one = bundle[0];
    EXPECT_EQ(X509ExtractFromPKCS7(&one, 0, &key, 0, -1, 0, nullptr, &length, &count), ERR_DER_LENGTH);

    Bytes notSignedData = bundle;
    notSignedData[notSignedData.size() > 20 ? 14 : 0] ^= 0x01;  // inside the content type OID
    EXPECT_EQ(call(notSignedData, size), ERR_DER_STRUCTURE);
}

TEST(Pkcs7Arguments, NullPointersAndRange) {
    const uint8_t bundle[] = {0x30, 0x00};
    RSAPublicKey key{};
    uint32_t length = 0, count = 0;
    EXPECT_EQ(X509ExtractFromPKCS7(nullptr, 2, &key, 0, -1, 0, nullptr, &length, &count), ERR_NULL_INPUT);
    EXPECT_EQ(X509ExtractFromPKCS7(bundle, 2, nullptr, 0, -1, 0, nullptr, &length, &count), ERR_NULL_KEY);
    EXPECT_EQ(X509ExtractFromPKCS7(bundle, 2, &key, 0, -1, 0, nullptr, nullptr, &count), ERR_NULL_OUTPUT);
    EXPECT_EQ(X509ExtractFromPKCS7(bundle, 2, &key, 0, -1, 0, nullptr, &length, nullptr), ERR_NULL_OUTPUT);
    EXPECT_EQ(X509ExtractFromPKCS7(bundle, 2, &key, 0, 0, 1, nullptr, &length, &count), ERR_CHAIN_RANGE);
}

}  // namespace
