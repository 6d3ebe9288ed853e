// The facts the trust checks read from certificates besides their signatures, against certificates the
// openssl command line makes with each extension set and period.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "bankfile/certificate_facts.h"
#include "test_support.h"

namespace {

using pelorin::container::bankfile::CertificateFacts;
using pelorin::container::bankfile::ReadCertificateFacts;

// A self-signed certificate with the given extensions (an openssl -addext list) and period.
testsupport::Bytes MakeCertificate(const testsupport::TempDir& dir, const std::string& extensions,
                                   const std::string& period) {
    // Each call writes the same two file names in dir, so a later call overwrites the earlier
    // certificate; the bytes are read back before that happens.
    const std::string key = (dir / "key.pem").string();
    const std::string out = (dir / "cert.der").string();
    // OPENSSL_CONF=/dev/null keeps any system openssl configuration out of the certificate, and
    // the tool's chatter on standard error is discarded. period is spliced in as given, for
    // example "-days 30".
    testsupport::runOrFail("OPENSSL_CONF=/dev/null openssl req -x509 -newkey rsa:1024 -nodes -keyout " +
                           testsupport::shellQuote(key) + " -subj /CN=t " + period + " " + extensions +
                           " -outform DER -out " + testsupport::shellQuote(out) + " 2>/dev/null");
    return testsupport::readFile(out);
}

// Across the rows, maySign is true exactly when keyUsage is absent or holds digitalSignature or
// nonRepudiation. A CA key usage or keyEncipherment alone gives false.
TEST(CertificateFacts, AreReadAsOpensslWroteThem) {
    if (!testsupport::haveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
    struct Case {
        const char* extensions;
        bool basic, ca, usage, signature, nonRepudiation, maySign;
    };
    const Case cases[] = {
        {"-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign", true, true, true, false,
         false, false},
        {"-addext basicConstraints=CA:FALSE -addext keyUsage=keyEncipherment", true, false, true, false, false, false},
        {"-addext keyUsage=digitalSignature", false, false, true, true, false, true},
        {"-addext keyUsage=nonRepudiation,keyEncipherment", false, false, true, false, true, true},
        {"-addext basicConstraints=CA:FALSE", true, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        // Each case gets a fresh folder and a fresh key.
        const testsupport::Bytes der = MakeCertificate(dir, c.extensions, "-days 30");
        const CertificateFacts facts = ReadCertificateFacts(der.data(), der.size());
        ASSERT_TRUE(facts.parsed) << c.extensions;
        EXPECT_EQ(facts.hasBasicConstraints, c.basic) << c.extensions;
        EXPECT_EQ(facts.isCa, c.ca) << c.extensions;
        EXPECT_EQ(facts.hasKeyUsage, c.usage) << c.extensions;
        EXPECT_EQ(facts.digitalSignature, c.signature) << c.extensions;
        EXPECT_EQ(facts.nonRepudiation, c.nonRepudiation) << c.extensions;
        EXPECT_EQ(facts.maySign(), c.maySign) << c.extensions;
        // 30 days is 2,592,000 seconds, which is the exact length openssl writes for "-days 30".
        EXPECT_EQ(facts.notAfter - facts.notBefore, 30 * 86400) << c.extensions;
        // Cut anywhere, it is no certificate, and nothing is read beyond the bytes given.
        for (std::size_t cut : {std::size_t{0}, std::size_t{1}, der.size() / 2, der.size() - 1})
            EXPECT_FALSE(ReadCertificateFacts(der.data(), cut).parsed) << cut;
    }
}

TEST(CertificateFacts, TheEndOfTheValidityAsADate) {
    if (!testsupport::haveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
    testsupport::TempDir dir;
    // A period that ends after 2049 is written as a GeneralizedTime; before, as a UTCTime.
    const testsupport::Bytes late = MakeCertificate(dir, "", "-days 36500");
    const CertificateFacts lateFacts = ReadCertificateFacts(late.data(), late.size());
    ASSERT_TRUE(lateFacts.parsed);
    EXPECT_GT(lateFacts.notAfter, std::int64_t{2524608000});  // 1.1.2050
    // notAfterDate is "dd.mm.yyyy", so substr(6) is the year. 36500 days from now lands well past
    // 2100.
    const std::string year = lateFacts.notAfterDate.substr(6);
    EXPECT_GE(std::stoi(year), 2100);

    const testsupport::Bytes soon = MakeCertificate(dir, "", "-days 1");
    const CertificateFacts soonFacts = ReadCertificateFacts(soon.data(), soon.size());
    ASSERT_TRUE(soonFacts.parsed);
    EXPECT_EQ(soonFacts.notAfter - soonFacts.notBefore, 86400);
    // notBefore is taken from the clock when openssl ran, so 120 seconds allows for the tool's run
    // time.
    EXPECT_NEAR(static_cast<double>(soonFacts.notBefore), static_cast<double>(std::time(nullptr)), 120.0);
    char expected[16];
    const std::time_t end = static_cast<std::time_t>(soonFacts.notAfter);
    std::tm utc{};
    gmtime_r(&end, &utc);
    // The expected date is built from notAfter in UTC with the same "dd.mm.yyyy" shape; 11
    // characters with the terminator fit in 16.
    std::strftime(expected, sizeof expected, "%d.%m.%Y", &utc);
    EXPECT_EQ(soonFacts.notAfterDate, expected);
}

}  // namespace
