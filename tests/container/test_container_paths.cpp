/*
 * Checks three path helpers. SplitFilePath breaks a path into folder, name and extension.
 * ContainerPathFor derives a container's path from a file's path. ContentOutputName picks the
 * output name for carried content, either from a type mark in the container's name or by asking a
 * callback. Each expectation compares plain strings, so an empty part is written as an empty
 * literal.
 */
#include <gtest/gtest.h>

#include "container/container_paths.h"

using namespace pelorin::container;

namespace {

// One row of the split table: the input path and the folder, name and extension expected back.
struct SplitCase {
    const char* path;
    const char* folder;
    const char* name;
    const char* extension;
};

class SplitFilePathCases : public ::testing::TestWithParam<SplitCase> {};

// Each row goes through SplitFilePath alone. The extension is what follows the last dot of the
// last path part, so archive.tar.gz keeps archive.tar as its name and gz as its extension.
TEST_P(SplitFilePathCases, FolderNameAndExtension) {
    const SplitCase& c = GetParam();
    SplitPath split = SplitFilePath(c.path);
    EXPECT_EQ(split.folder, c.folder);
    EXPECT_EQ(split.name, c.name);
    EXPECT_EQ(split.extension, c.extension);
}

// Edge rows: a single leading slash leaves an empty folder rather than "/", and a trailing slash
// gives an empty name and extension. A leading dot makes everything after it the extension. A dot
// in the folder is never read as one. A trailing dot gives an empty extension.
INSTANTIATE_TEST_SUITE_P(Paths, SplitFilePathCases,
                         ::testing::Values(SplitCase{"/home/ana/report.txt", "/home/ana", "report", "txt"},
                                           SplitCase{"/home/ana/archive.tar.gz", "/home/ana", "archive.tar", "gz"},
                                           SplitCase{"/home/a.b/README", "/home/a.b", "README", ""},
                                           SplitCase{"report.txt", "", "report", "txt"},
                                           SplitCase{"/report.txt", "", "report", "txt"},
                                           SplitCase{"/home/ana/", "/home/ana", "", ""},
                                           SplitCase{"/home/ana/.profile", "/home/ana", "", "profile"},
                                           SplitCase{"/home/ana/name.", "/home/ana", "name", ""},
                                           SplitCase{"", "", "", ""}));

// The file's extension is replaced by sgn and its folder kept, so a file already named .sgn maps
// to itself.
TEST(ContainerPath, DropsTheExtensionAndKeepsTheFolder) {
    EXPECT_EQ(ContainerPathFor("/data/report.txt"), "/data/report.sgn");
    EXPECT_EQ(ContainerPathFor("/data/a.sgn"), "/data/a.sgn");
    EXPECT_EQ(ContainerPathFor("/report.txt"), "/report.sgn");
    EXPECT_EQ(ContainerPathFor("report.txt"), "report.sgn");
}

// The counter proves the callback is never called when the name ends in a _txt or _xml mark. The
// name is cut at its last underscore and the mark becomes the extension, so A_txt_2024 gives
// A_txt.txt. _txt is tried before _xml.
TEST(ContentOutputName, TypeMarkInTheNameGivesTheExtension) {
    int asked = 0;
    AskSavePath ask = [&](const std::string&, const std::string&) {
        ++asked;
        return std::string("/chosen");
    };
    EXPECT_EQ(ContentOutputName("/in/Izvod_txt.SGN", ask), "/in/Izvod.txt");
    EXPECT_EQ(ContentOutputName("/in/Izvod_xml.SGN", ask), "/in/Izvod.xml");
    EXPECT_EQ(ContentOutputName("/in/A_txt_2024.SGN", ask), "/in/A_txt.txt") << "cut at the last underscore";
    EXPECT_EQ(ContentOutputName("/in/B_xml_txt.ENC", ask), "/in/B_xml.txt") << "_txt is looked for first";
    EXPECT_EQ(ContentOutputName("Izvod_txt.SGN", ask), "Izvod.txt");
    EXPECT_EQ(asked, 0);
}

// Without a mark, the callback gets the folder and the name stripped of its extension, and its
// answer is returned as is.
TEST(ContentOutputName, OtherNamesAskForASavePath) {
    std::string folder, suggested;
    AskSavePath ask = [&](const std::string& f, const std::string& s) {
        folder = f;
        suggested = s;
        return std::string("/out/Izvod.pdf");
    };
    EXPECT_EQ(ContentOutputName("/in/Izvod.SGN", ask), "/out/Izvod.pdf");
    EXPECT_EQ(folder, "/in");
    EXPECT_EQ(suggested, "Izvod");

    // An empty answer from the callback, or no callback at all, yields an empty name.
    AskSavePath cancel = [](const std::string&, const std::string&) { return std::string(); };
    EXPECT_EQ(ContentOutputName("/in/Izvod.SGN", cancel), "");
    EXPECT_EQ(ContentOutputName("/in/Izvod.SGN", AskSavePath{}), "") << "no one to ask is a cancel";
}

}  // namespace
