// The built libvelmorsa.so exports exactly the library's 33 functions: nothing of the C++ runtime and
// no internal helper leaks into its dynamic symbol table.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "test_support.h"

TEST(Exports, ExactlyTheLibraryFunctions) {
    if (!testsupport::haveTool("nm")) GTEST_SKIP() << "nm missing";
    // nm -D --defined-only lists the symbols the library defines in its dynamic table, one per
    // line as address, type and name.
    const auto listing = testsupport::runCommand("nm -D --defined-only " + testsupport::shellQuote(VELMO_LIBRARY_PATH));
    ASSERT_EQ(listing.exitCode, 0);

    std::set<std::string> exported;
    std::istringstream in(listing.output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // Lines that do not split into three fields are skipped.
        if (fields >> address >> type >> name) exported.insert(name);
    }

    const std::set<std::string> expected = {
        "RSAPublicEncrypt",  "RSAPublicDecrypt",      "RSAPrivateEncrypt",     "RSAPrivateDecrypt",
        "MD5Init",           "MD5Update",             "MD5Final",              "SHAInit",
        "SHAUpdate",         "SHAFinal",              "DES3Encrypt",           "DES3Decrypt",
        "R_RandomInit",      "R_RandomUpdate",        "R_GetRandomBytesNeeded", "R_GenerateBytes",
        "R_RandomFinal",     "R_RandomMix",           "R_RandomCreate",        "DERDecodeLength",
        "X509ExtractRSAPublicKey", "X509ExtractSerial", "X509ExtractIssuer",   "X509ExtractSubject",
        "X509ExtractValidity", "X509ExtractExtensions", "X509ExtractComponent", "X509ExtractFromExtension",
        "X509CheckCert",     "X509ExtractFromPKCS7",  "R_GeneratePEMKeys",     "DEREncodeRSAPublicKey",
        "X509CertRequest"};
    // This guards the list itself: a dropped or duplicated name changes the set's size.
    ASSERT_EQ(expected.size(), 33u);
    // Set equality fails on an extra export as well as on a missing one.
    EXPECT_EQ(exported, expected);
}
