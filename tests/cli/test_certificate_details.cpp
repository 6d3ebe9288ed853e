// What list and signers show of a certificate, checked against the openssl command line on the test
// PKI's certificates; the key usages against what make_test_pki.sh asks openssl to write; cut and
// damaged certificates refused without reading past them; the bundle's certificates; the choice of
// the pair that signs.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "cryptoki/certificate_details.h"
#include "cryptoki/key_pairs.h"
#include "test_support.h"

namespace pc = pelorin::cryptoki;
using testsupport::shellQuote;

namespace {

// The test PKI's folder comes from the build as CLI_TEST_PKI.
const std::string kPki = CLI_TEST_PKI;

std::vector<std::uint8_t> Certificate(const std::string& name) { return testsupport::readFile(kPki + "/" + name); }

// One field of openssl x509's answer ("subject=...") without its name and line break.
std::string OpensslField(const std::string& file, const std::string& options, const std::string& name) {
    std::string out = testsupport::runOrFail("openssl x509 -inform DER -noout " + options + " -in " +
                                             shellQuote(kPki + "/" + file));
    // For "subject=CN=t, O=x" the text after "subject=" is kept, up to the first line break. A
    // field openssl did not print gives "(none)".
    const auto start = out.find(name + "=");
    if (start == std::string::npos) return "(none)";
    out = out.substr(start + name.size() + 1);
    return out.substr(0, out.find('\n'));
}

// "2026-12-13 13:00:25Z" (openssl's iso_8601) as UTC seconds.
std::time_t IsoTime(const std::string& text) {
    std::tm parts{};
    EXPECT_EQ(std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                          &parts.tm_hour, &parts.tm_min, &parts.tm_sec),
              6)
        << text;
    // tm_year counts from 1900 and tm_mon from 0, so "2026-12-13" becomes 126 and 11. The trailing
    // "Z" is not read, and timegm takes the fields as UTC.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return timegm(&parts);
}

// Every case needs the openssl tool and is skipped without it.
class CertificateDetails : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (!testsupport::haveTool("openssl")) GTEST_SKIP() << "openssl is missing";
    }
};

TEST_P(CertificateDetails, AsOpensslReadsThem) {
    const std::string file = GetParam();
    const auto details = pc::ReadCertificateDetails(Certificate(file));
    ASSERT_TRUE(details.has_value());
    // UTF-8, ", " between parts, and short attribute names, so openssl prints names in the same
    // shape ReadCertificateDetails produces.
    const std::string names = "-nameopt utf8,sep_comma_plus_space,sname";
    EXPECT_EQ(details->subject, OpensslField(file, "-subject " + names, "subject"));
    EXPECT_EQ(details->issuer, OpensslField(file, "-issuer " + names, "issuer"));
    EXPECT_EQ(details->serial, OpensslField(file, "-serial", "serial"));
    EXPECT_EQ(details->notBefore, IsoTime(OpensslField(file, "-startdate -dateopt iso_8601", "notBefore")));
    EXPECT_EQ(details->notAfter, IsoTime(OpensslField(file, "-enddate -dateopt iso_8601", "notAfter")));
    // The issuer's Name whole is the issuing certificate's subject Name whole.
    const std::string issuerFile = file == "root.crt.der" || file == "inter.crt.der" ? "root.crt.der" : "inter.crt.der";
    EXPECT_EQ(details->issuerName, pc::ReadCertificateDetails(Certificate(issuerFile))->subjectName);
}

// Each case is named by its file up to the first dot: root, inter, bank, user, user2, user1024.
INSTANTIATE_TEST_SUITE_P(TestPki, CertificateDetails,
                         testing::Values("root.crt.der", "inter.crt.der", "bank.crt.der", "user.crt.der",
                                         "user2.crt.der", "user1024.crt.der"),
                         [](const auto& info) { return info.param.substr(0, info.param.find('.')); });

TEST(CertificateUsage, AsTheTestPkiAskedForIt) {
    struct Case {
        const char* file;
        unsigned usage;
        bool signs;
    };
    // Each row gives the exact key-usage bits expected and whether signing is allowed. The root's
    // keyCertSign and cRLSign alone do not allow it.
    const Case cases[] = {
        {"root.crt.der", pc::kKeyCertSign | pc::kCrlSign, false},
        {"bank.crt.der", pc::kDigitalSignature | pc::kNonRepudiation, true},
        {"user.crt.der", pc::kDigitalSignature | pc::kNonRepudiation | pc::kKeyEncipherment, true},
    };
    for (const Case& c : cases) {
        const auto details = pc::ReadCertificateDetails(Certificate(c.file));
        ASSERT_TRUE(details && details->keyUsage) << c.file;
        EXPECT_EQ(*details->keyUsage, c.usage) << c.file;
        EXPECT_EQ(pc::AllowsSigning(*details), c.signs) << c.file;
    }
    // Usage names are listed in bit order, joined by ", ".
    EXPECT_EQ(pc::KeyUsageText(*pc::ReadCertificateDetails(Certificate("user.crt.der"))),
              "digitalSignature, nonRepudiation, keyEncipherment");
    // Default details carry no keyUsage, which allows signing.
    pc::CertificateDetails unrestricted;
    EXPECT_TRUE(pc::AllowsSigning(unrestricted)) << "RFC 5280: without the extension any use is allowed";
    pc::CertificateDetails encipherOnly;
    encipherOnly.keyUsage = pc::kKeyEncipherment;
    EXPECT_FALSE(pc::AllowsSigning(encipherOnly));
}

TEST(CertificateDamage, CutOrAlteredLengthsAreRefused) {
    const std::vector<std::uint8_t> whole = Certificate("user.crt.der");
    // Every length from 0 up to one byte short of the whole, each of which must be refused.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        // Each cut copy in a buffer of its own size, so that a read past it is caught by the sanitizers.
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(pc::ReadCertificateDetails(cut).has_value()) << size;
    }
    // The first twelve bytes cover the outer tags and lengths, so each altered copy claims
    // different sizes.
    for (std::size_t at = 0; at < 12; ++at) {
        std::vector<std::uint8_t> altered = whole;
        altered[at] = 0xFF;
        // Either answer will do; what counts is that nothing is read past the end.
        static_cast<void>(pc::ReadCertificateDetails(altered));
    }
}

TEST(Bundle, HoldsTheChainsCertificates) {
    // The bundle yields the intermediate, then the bank certificate. The variant with the root
    // yields three, and a lone certificate is not a bundle at all.
    const auto bundle = pc::BundleCertificates(testsupport::readFile(kPki + "/sgn.p7c"));
    ASSERT_EQ(bundle.size(), 2u);
    EXPECT_EQ(bundle[0], Certificate("inter.crt.der"));
    EXPECT_EQ(bundle[1], Certificate("bank.crt.der"));
    EXPECT_EQ(pc::BundleCertificates(testsupport::readFile(kPki + "/sgn_with_root.p7c")).size(), 3u);
    EXPECT_TRUE(pc::BundleCertificates(Certificate("user.crt.der")).empty());
}

TEST(Days, LeftUntilAndSinceTheEnd) {
    const std::time_t now = 1'800'000'000;
    // Days are counted downward. 30 days and 5 seconds give 30, and anything under a day gives 0.
    // Any time past the end, from 1 second up to a whole day, gives -1.
    EXPECT_EQ(pc::DaysLeft(now + 86400 * 30 + 5, now), 30);
    EXPECT_EQ(pc::DaysLeft(now + 86399, now), 0);
    EXPECT_EQ(pc::DaysLeft(now - 1, now), -1);
    EXPECT_EQ(pc::DaysLeft(now - 86400, now), -1);
    // The epoch formats as "dd.mm.yyyy hh:mm:ss" in UTC.
    EXPECT_EQ(pc::FormatUtc(0), "01.01.1970 00:00:00");
}

TEST(SigningPair, TheFirstPairWhoseCertificateMaySign) {
    const auto pair = [](CK_OBJECT_HANDLE key, CK_OBJECT_HANDLE certificate, std::optional<unsigned> usage) {
        pc::KeyPair p;
        p.key = key;
        p.certificate = certificate;
        // A handle of 0 stands for no certificate: such a pair gets no value and no details. usage
        // left empty means the extension is absent.
        if (certificate != 0) {
            p.certificateValue = {0x30};
            p.details = pc::CertificateDetails{};
            p.details->keyUsage = usage;
        }
        return p;
    };
    struct Case {
        const char* what;
        std::vector<pc::KeyPair> pairs;
        int chosen;  // index, -1 for none
    };
    // The expected choice is the first pair with both a key and a certificate that allows signing.
    // A pair missing either one is passed over, and when no pair qualifies the expected index is
    // -1.
    const Case cases[] = {
        {"encipherment first", {pair(1, 2, pc::kKeyEncipherment), pair(3, 4, pc::kDigitalSignature)}, 1},
        {"non-repudiation", {pair(1, 2, pc::kKeyAgreement), pair(3, 4, pc::kNonRepudiation)}, 1},
        {"two that may sign", {pair(1, 2, pc::kDigitalSignature), pair(3, 4, pc::kDigitalSignature)}, 0},
        {"no extension", {pair(1, 2, std::nullopt)}, 0},
        {"a key without certificate", {pair(1, 0, std::nullopt), pair(3, 4, pc::kDigitalSignature)}, 1},
        {"a certificate without key", {pair(0, 2, pc::kDigitalSignature)}, -1},
        {"none may sign", {pair(1, 2, pc::kKeyEncipherment)}, -1},
        {"nothing", {}, -1},
    };
    for (const Case& c : cases) {
        const pc::KeyPair* chosen = pc::SigningPair(c.pairs);
        // The chosen pointer is turned back into an index into the same vector, or -1 for none.
        EXPECT_EQ(chosen == nullptr ? -1 : static_cast<int>(chosen - c.pairs.data()), c.chosen) << c.what;
    }
    std::vector<pc::KeyPair> byId(2);
    byId[0].id = {0x0A};
    byId[1].id = {0x9C, 0x01};
    // Ids are matched as hex text in either case: "9c01" finds {0x9C, 0x01} and "0A" finds {0x0A}.
    EXPECT_EQ(pc::PairWithId(byId, "9c01"), &byId[1]);
    EXPECT_EQ(pc::PairWithId(byId, "0A"), &byId[0]);
    EXPECT_EQ(pc::PairWithId(byId, "0B"), nullptr);
}

}  // namespace
