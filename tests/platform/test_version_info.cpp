// Version information: the program's own is compiled in, other files have none.
#include "platform/program_folder.h"
#include "platform/version_info.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace pelorin::platform;

namespace {

// programFolder ends in "/" and is the folder of programFilePath, so joining it with the program's
// name gives back the full path.
TEST(ProgramFolder, NamesThisTestProgram) {
    std::string file = programFilePath();
    EXPECT_EQ(file.substr(file.rfind('/') + 1), "platform_tests");
    std::string folder = programFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(folder + "platform_tests", file);
}

// The high 16 bits of fileVersionMS give the major number, its low 16 bits the minor, and the high
// 16 bits of fileVersionLS the patch; for example 0x00020003 and 0x00040000 give "2.3.4". query
// matches paths without regard to case, and a translation block that is not present gives nullopt.
TEST(VersionResource, TheProgramHasTheProjectVersion) {
    auto resource = readVersionResource(programFilePath());
    ASSERT_TRUE(resource.has_value());
    ASSERT_TRUE(resource->fixed.has_value());
    ASSERT_TRUE(resource->translation.has_value());
    const FixedVersionInfo& fixed = *resource->fixed;
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u", fixed.fileVersionMS >> 16, fixed.fileVersionMS & 0xFFFF,
                  fixed.fileVersionLS >> 16);
    EXPECT_STREQ(text, PELORIN_TEST_PROJECT_VERSION);
    EXPECT_EQ(resource->query("\\StringFileInfo\\041a04e2\\CompanyName"), "ZazudArer");
    EXPECT_EQ(resource->query("\\STRINGFILEINFO\\041A04E2\\companyname"), "ZazudArer");
    EXPECT_EQ(resource->query("\\StringFileInfo\\040904e4\\CompanyName"), std::nullopt);
}

// A symbolic link to the program still yields its version resource.
TEST(VersionResource, ReachedThroughALinkToo) {
    testsupport::TempDir dir;
    std::filesystem::create_symlink(programFilePath(), dir / "link");
    EXPECT_TRUE(readVersionResource((dir / "link").string()).has_value());
}

// A shell binary, a plain text file, a missing path, a bare library name and an empty name all
// give no resource.
TEST(VersionResource, OtherFilesHaveNone) {
    for (const char* file : {"/bin/sh", "/etc/hostname", "/nonexistent/libmodule.so", "libc.so.6", ""})
        EXPECT_FALSE(readVersionResource(file).has_value()) << file;
}

}  // namespace
