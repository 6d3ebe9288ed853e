// Version information and its three readers, with resources handed in for the cases no Linux file has.
#include "base/version_info.h"

#include "platform/program_folder.h"

#include <gtest/gtest.h>

using namespace pelorin::shell;
using pelorin::platform::FixedVersionInfo;
using pelorin::platform::VersionResource;
using pelorin::platform::VersionTranslation;

namespace {

VersionResource moduleResource(uint32_t productMS, uint32_t productLS, uint32_t flags = 0, uint32_t mask = 0x3F) {
    VersionResource r;
    r.translation = VersionTranslation{0x0409, 0x04E4};
    r.fixed = FixedVersionInfo{0x00050006, 0x00070008, productMS, productLS, mask, flags};
    r.strings = {{"\\StringFileInfo\\040904e4\\CompanyName", "Card Vendor d.o.o."},
                 {"\\StringFileInfo\\040904e4\\Comments", "last one"}};
    return r;
}

VersionReader returning(std::optional<VersionResource> resource) {
    // The reader ignores the file name, so each test decides what any file reads as.
    return [resource](const std::string&) { return resource; };
}

// A missing resource, a missing translation and missing fixed info each throw their own exception
// type with their own message.
TEST(TVerInfoRes, EachMissingPieceRaisesItsOwnError) {
    try {
        TVerInfoRes info("x", returning(std::nullopt));
        FAIL();
    } catch (const ENoVerInfoError& e) {
        EXPECT_STREQ(e.what(), "No Version Info Available.");
    }
    VersionResource noLanguage = moduleResource(0, 0);
    noLanguage.translation.reset();
    try {
        TVerInfoRes info("x", returning(noLanguage));
        FAIL();
    } catch (const EVerInfoError& e) {
        EXPECT_STREQ(e.what(), "No language info.");
    }
    VersionResource noFixed = moduleResource(0, 0);
    noFixed.fixed.reset();
    try {
        TVerInfoRes info("x", returning(noFixed));
        FAIL();
    } catch (const eNoFixeVerInfo& e) {
        EXPECT_STREQ(e.what(), "No fixed file info");
    }
    EXPECT_STREQ(kCannotObtainVerInfo, "Cannot obtain version info.");
}

TEST(TVerInfoRes, VersionTextsStringsAndFlags) {
    TVerInfoRes info("module.so", returning(moduleResource(0x00020000, 0x00010003, 0x2F, 0x2B)));
    EXPECT_EQ(info.FileVersionText(), "5.6.7.8");
    EXPECT_EQ(info.ProductVersionText(), "2.0.1.3");
    info.fourPartVersion = false;
    // With fourPartVersion false, the fourth part is left off.
    EXPECT_EQ(info.FileVersionText(), "5.6.7");
    // StringValue(0) is CompanyName and 9 is Comments. Index 1 has no string in this resource, and
    // indexes outside 0 to 9 give empty text.
    EXPECT_EQ(info.StringValue(0), "Card Vendor d.o.o.");
    EXPECT_EQ(info.StringValue(9), "last one");
    EXPECT_EQ(info.StringValue(1), "");
    EXPECT_EQ(info.StringValue(10), "");
    EXPECT_EQ(info.StringValue(-1), "");
    // 0x2F masked with 0x2B leaves 0x2B: Pre-release, Private build, Special build, Debug in that order.
    EXPECT_EQ(info.BuildFlags(), (std::vector<std::string>{"Pre-release", "Private build", "Special build", "Debug"}));
    // 0x2F masked with 0x04 leaves only 0x04, a bit that BuildFlags names no flag for, so the list
    // is empty.
    TVerInfoRes masked("module.so", returning(moduleResource(0, 0, 0x2F, 0x04)));
    EXPECT_TRUE(masked.BuildFlags().empty());
}

TEST(VersionReaders, ModuleValuesAndTheEmptyTextOnAnyError) {
    auto module = returning(moduleResource(0x00020000, 0x00010003));
    EXPECT_EQ(ProductMajorVersion("module.so", module), "2");
    // The major part is the high word of productMS in decimal, so 0x000C0022 gives "12".
    EXPECT_EQ(ProductMajorVersion("module.so", returning(moduleResource(0x000C0022, 0))), "12");
    EXPECT_EQ(ModuleCompanyName("module.so", module), "Card Vendor d.o.o.");
    // With false, ProgramVersionText gives the three-part file version.
    EXPECT_EQ(ProgramVersionText("module.so", false, module), "5.6.7");

    VersionResource noFixed = moduleResource(0, 0);
    noFixed.fixed.reset();
    // No resource at all and a resource without fixed info both give empty text from each reader
    // rather than an exception.
    for (const VersionReader& reader : {returning(std::nullopt), returning(noFixed)}) {
        EXPECT_EQ(ProductMajorVersion("f", reader), "");
        EXPECT_EQ(ModuleCompanyName("f", reader), "");
        EXPECT_EQ(ProgramVersionText("f", true, reader), "");
    }
}

TEST(VersionReaders, RealFiles) {
    const std::string self = pelorin::platform::programFilePath();
    // The four-part form appends ".0" to the three-part project version, and the major part is the
    // text before the first dot.
    EXPECT_EQ(ProgramVersionText(self, false), PELORIN_TEST_PROJECT_VERSION);
    EXPECT_EQ(ProgramVersionText(self, true), std::string(PELORIN_TEST_PROJECT_VERSION) + ".0");
    const std::string version = PELORIN_TEST_PROJECT_VERSION;
    EXPECT_EQ(ProductMajorVersion(self), version.substr(0, version.find('.')));
    EXPECT_EQ(ModuleCompanyName(self), "ZazudArer");
    // A file without version information, as every PKCS #11 module on Linux.
    EXPECT_EQ(ProgramVersionText("/bin/sh", true), "");
    EXPECT_EQ(ModuleCompanyName("/usr/lib/softhsm/libsofthsm2.so"), "");
    EXPECT_EQ(ProductMajorVersion("/nonexistent/module.so"), "");
}

}  // namespace
