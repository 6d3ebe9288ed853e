// The ZIP component: archives made by the zip command line for the ordinary cases and by python3's
// zipfile for the hostile names no zip tool writes.
#include "base/data_collector.h"
#include "base/zip_archive.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace pelorin::shell;
using testsupport::TempDir;

namespace {

// Reads the whole file as bytes and turns them into a string, so text files can be compared with a
// string literal.
std::string contents(const std::filesystem::path& path) {
    auto bytes = testsupport::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Every path below root, relative, sorted, with "/" after folders and "@" after links.
std::vector<std::string> tree(const std::filesystem::path& root) {
    // The iterator does not follow folder links by default, so a link into another folder is
    // listed once with "@" and its contents are never listed as part of root.
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string name = std::filesystem::relative(entry.path(), root).string();
        // is_symlink is tested first because is_directory follows the link: a link to a folder
        // would otherwise be listed as "name/".
        if (entry.is_symlink()) name += "@";
        else if (entry.is_directory()) name += "/";
        out.push_back(name);
    }
    // Sorted so the expected lists do not depend on the order the file system hands out entries.
    std::sort(out.begin(), out.end());
    return out;
}

class ZipFixture : public testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the test body as well, so every test assumes both tools exist.
        if (!testsupport::haveTool("zip")) GTEST_SKIP() << "the zip command line is not installed";
        if (!testsupport::haveTool("python3")) GTEST_SKIP() << "python3 is not installed";
        // Every test starts with an existing, empty target folder. tree(target()) needs it,
        // because the iterator throws on a missing folder.
        std::filesystem::create_directories(dir / "target");
    }

    // An archive from python3's zipfile; each entry is KIND:NAME=CONTENT (see make_zip.py).
    std::string pythonZip(const std::string& name, const std::vector<std::string>& entries) {
        // Each argument is shell-quoted so that hostile names such as "..\\escaped.txt" or an
        // empty name reach the script exactly as written.
        std::string command = "python3 " + testsupport::shellQuote(PELORIN_TEST_MAKE_ZIP) + " " +
                              testsupport::shellQuote((dir / name).string());
        for (const std::string& entry : entries) command += " " + testsupport::shellQuote(entry);
        testsupport::runOrFail(command);
        return (dir / name).string();
    }

    std::filesystem::path target() const { return dir / "target"; }

    // Every file a test makes lives below this folder, which lets the hostile test check the whole
    // folder for stray files.
    TempDir dir;
};

TEST_F(ZipFixture, ExtractsEveryEntryKeepingFolders) {
    std::filesystem::create_directories(dir / "src/sub/deeper");
    testsupport::writeFile(dir / "src/first.sgn", std::string("FileUpload container"));
    testsupport::writeFile(dir / "src/sub/second.txt", std::string("second"));
    testsupport::writeFile(dir / "src/sub/deeper/third.bin", testsupport::Bytes{0, 1, 2, 255});
    testsupport::runOrFail("cd " + testsupport::shellQuote((dir / "src").string()) +
                           " && zip -q -r ../bank.zip first.sgn sub");

    ZipArchive zip;
    ASSERT_EQ(zip.Open((dir / "bank.zip").string()), ZipResult::Ok) << zip.LastError();
    // zip -r also stores the two folders as entries of their own, so five entries come from three
    // files.
    EXPECT_EQ(zip.EntryCount(), 5);  // first.sgn, sub/, sub/second.txt, sub/deeper/, sub/deeper/third.bin
    // The first entry is the one named first on the zip command line.
    EXPECT_EQ(zip.FirstEntryName(), "first.sgn");
    ASSERT_EQ(zip.ExtractAll(target().string()), ZipResult::Ok) << zip.LastError();
    EXPECT_EQ(tree(target()), (std::vector<std::string>{"first.sgn", "sub/", "sub/deeper/", "sub/deeper/third.bin",
                                                        "sub/second.txt"}));
    EXPECT_EQ(contents(target() / "first.sgn"), "FileUpload container");
    EXPECT_EQ(testsupport::readFile(target() / "sub/deeper/third.bin"), (testsupport::Bytes{0, 1, 2, 255}));
}

TEST_F(ZipFixture, OverwritesExistingFilesButNeverWritesThroughALink) {
    testsupport::writeFile(dir / "a.txt", std::string("from the archive"));
    testsupport::writeFile(dir / "b.txt", std::string("also from the archive"));
    testsupport::runOrFail("cd " + testsupport::shellQuote(dir.path().string()) + " && zip -q arch.zip a.txt b.txt");

    // The older file is longer than the archive's content, so the exact match on the next check
    // also shows it was truncated, not just written over from the start.
    testsupport::writeFile(target() / "a.txt", std::string("an older, longer file that was there before"));
    testsupport::writeFile(dir / "outside.txt", std::string("must stay"));
    // A link at an entry's name must be replaced by a plain file. Writing through it would change
    // outside.txt.
    std::filesystem::create_symlink(dir / "outside.txt", target() / "b.txt");

    ZipArchive zip;
    ASSERT_EQ(zip.Open((dir / "arch.zip").string()), ZipResult::Ok);
    ASSERT_EQ(zip.ExtractAll(target().string()), ZipResult::Ok) << zip.LastError();
    EXPECT_EQ(contents(target() / "a.txt"), "from the archive");
    EXPECT_FALSE(std::filesystem::is_symlink(target() / "b.txt"));
    EXPECT_EQ(contents(target() / "b.txt"), "also from the archive");
    EXPECT_EQ(contents(dir / "outside.txt"), "must stay");
}

TEST_F(ZipFixture, AFolderLinkInTheTargetIsNotFollowed) {
    std::filesystem::create_directories(dir / "src/sub");
    testsupport::writeFile(dir / "src/sub/x.txt", std::string("x"));
    testsupport::runOrFail("cd " + testsupport::shellQuote((dir / "src").string()) + " && zip -q -r ../a.zip sub");
    std::filesystem::create_directories(dir / "elsewhere");
    // The folder entry "sub" meets a link to a folder outside the target. Extraction must fail
    // with WriteFailed rather than put x.txt into "elsewhere".
    std::filesystem::create_directory_symlink(dir / "elsewhere", target() / "sub");

    ZipArchive zip;
    ASSERT_EQ(zip.Open((dir / "a.zip").string()), ZipResult::Ok);
    EXPECT_EQ(zip.ExtractAll(target().string()), ZipResult::WriteFailed);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
}

struct Hostile {
    // Becomes the test's name through the lambda in INSTANTIATE_TEST_SUITE_P, so each label must
    // be unique and a valid gtest name.
    const char* label;
    std::string entry;
    const char* why;  // part of the reason given
};

// Prints the archive entry, not the label, so a failing case shows the exact hostile name.
void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.entry; }

class ZipHostile : public ZipFixture, public testing::WithParamInterface<Hostile> {};

// Each hostile entry comes after a harmless one: the archive is refused whole, so not even the
// harmless entry is written, and nothing appears outside the target.
TEST_P(ZipHostile, ArchiveIsRefusedWholeAndNothingIsWritten) {
    // The harmless entry comes first, so a refusal that came only after writing it would show up
    // in the target.
    std::string path = pythonZip("hostile.zip", {"file:harmless.txt=ok", GetParam().entry});
    ZipArchive zip;
    ASSERT_EQ(zip.Open(path), ZipResult::Ok) << zip.LastError();
    // Open still succeeds and counts both entries: the refusal comes from CheckEntries and
    // ExtractAll, not from opening.
    EXPECT_EQ(zip.EntryCount(), 2);
    EXPECT_EQ(zip.CheckEntries(), ZipResult::UnsafeEntry);
    EXPECT_EQ(zip.ExtractAll(target().string()), ZipResult::UnsafeEntry);
    const std::string& entry = GetParam().entry;
    // Only for file and folder entries, whose name alone is unsafe. Link and pipe entries may have
    // harmless names, so their ExtractedPath is not checked.
    if (entry.rfind("file:", 0) == 0 || entry.rfind("dir:", 0) == 0) {
        EXPECT_EQ(zip.ExtractedPath(target().string(), 1), "");  // the name itself is unsafe
    }
    // Each case's why is a part of the reason text, so a refusal for the wrong reason fails.
    EXPECT_NE(zip.LastError().find(GetParam().why), std::string::npos) << zip.LastError();
    EXPECT_TRUE(tree(target()).empty()) << testing::PrintToString(tree(target()));
    // The temporary folder holds only the archive and the empty target: nothing landed beside the
    // target either.
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"hostile.zip", "target/"}));
    // The path that the Absolute case names.
    EXPECT_FALSE(std::filesystem::exists("/tmp/pelorin-zip-escape"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, ZipHostile,
    testing::Values(Hostile{"ParentFolder", "file:../escaped.txt=x", "climbs"},
                    Hostile{"ParentInside", "file:a/../../escaped.txt=x", "climbs"},
                    Hostile{"ParentAtEnd", "dir:a/../..=x", "climbs"},
                    Hostile{"Absolute", "file:/tmp/pelorin-zip-escape=x", "absolute"},
                    Hostile{"Backslash", "file:..\\escaped.txt=x", "backslash"},
                    Hostile{"BackslashInFolder", "file:sub\\file.txt=x", "backslash"},
                    Hostile{"Empty", "file:=x", "empty"},
                    Hostile{"OnlyDots", "file:./=x", "names no file"},
                    Hostile{"SymbolicLink", "symlink:link=/etc/passwd", "symbolic link"},
                    Hostile{"RelativeLink", "symlink:sub/link=../../escaped", "symbolic link"},
                    Hostile{"NamedPipe", "fifo:pipe=x", "special file"}),
    [](const testing::TestParamInfo<Hostile>& info) { return std::string(info.param.label); });

// zip -y stores the link itself instead of the file it points to, which gives a symbolic-link
// entry from the ordinary tool.
TEST_F(ZipFixture, SymbolicLinkStoredByZipIsRefused) {
    testsupport::writeFile(dir / "real.txt", std::string("real"));
    std::filesystem::create_symlink("/etc/passwd", dir / "link");
    testsupport::runOrFail("cd " + testsupport::shellQuote(dir.path().string()) + " && zip -q -y l.zip real.txt link");
    ZipArchive zip;
    ASSERT_EQ(zip.Open((dir / "l.zip").string()), ZipResult::Ok);
    EXPECT_EQ(zip.ExtractAll(target().string()), ZipResult::UnsafeEntry);
    EXPECT_TRUE(tree(target()).empty());
}

TEST_F(ZipFixture, HarmlessOddNamesStayInside) {
    // "..dots.." and "x.." only contain dots and are not the ".." component, so they are plain
    // names. "./" and "//" are dropped as the name is resolved.
    std::string path = pythonZip("odd.zip", {"file:./a//b.txt=1", "file:c/./d.txt=2", "file:..dots..=3",
                                             "file:x..=4"});
    ZipArchive zip;
    ASSERT_EQ(zip.Open(path), ZipResult::Ok);
    ASSERT_EQ(zip.ExtractAll(target().string()), ZipResult::Ok) << zip.LastError();
    EXPECT_EQ(tree(target()), (std::vector<std::string>{"..dots..", "a/", "a/b.txt", "c/", "c/d.txt", "x.."}));
    // FirstEntryName gives the name as stored, while ExtractedPath gives the resolved one.
    EXPECT_EQ(zip.FirstEntryName(), "./a//b.txt");
    EXPECT_EQ(zip.ExtractedPath(target().string(), 0), target().string() + "/a/b.txt");
    // A trailing "/" on the target gives the same path as none, with no doubled separator.
    EXPECT_EQ(zip.ExtractedPath(target().string() + "/", 1), target().string() + "/c/d.txt");
    // Index 4 is past the four entries (0 to 3), so no path is given.
    EXPECT_EQ(zip.ExtractedPath(target().string(), 4), "");
}

TEST_F(ZipFixture, BrokenAndEmptyArchives) {
    ZipArchive zip;
    // Before any Open the count is -1, which tells "not open" apart from an empty archive's 0.
    EXPECT_EQ(zip.EntryCount(), -1);
    EXPECT_EQ(zip.ExtractAll(target().string()), ZipResult::NotOpen);
    EXPECT_EQ(zip.Open((dir / "missing.zip").string()), ZipResult::OpenFailed);
    testsupport::writeFile(dir / "plain.sgn", std::string("not an archive at all"));
    // After a failed Open, IsOpen is false, so a failed Open leaves the object closed.
    EXPECT_EQ(zip.Open((dir / "plain.sgn").string()), ZipResult::OpenFailed);
    EXPECT_FALSE(zip.IsOpen());

    std::string empty = pythonZip("empty.zip", {});
    ASSERT_EQ(zip.Open(empty), ZipResult::Ok);
    EXPECT_EQ(zip.EntryCount(), 0);
    EXPECT_EQ(zip.FirstEntryName(), "");
    EXPECT_EQ(zip.ExtractAll(target().string()), ZipResult::Ok);

    // A damaged entry fails on reading, and leaves no half-written file behind.
    std::string text(4000, 'A');
    testsupport::writeFile(dir / "stored.txt", text);
    // -0 stores the entry uncompressed, so the 4000 'A's appear verbatim in the archive bytes.
    testsupport::runOrFail("cd " + testsupport::shellQuote(dir.path().string()) + " && zip -q -0 stored.zip stored.txt");
    auto bytes = testsupport::readFile(dir / "stored.zip");
    // The first 100 'A's are enough to find where the data starts. Byte 2000 of it then becomes
    // 'B', so the data no longer matches the CRC-32 the zip format keeps for the entry.
    auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.begin() + 100);
    ASSERT_NE(at, bytes.end());
    *(at + 2000) = 'B';
    testsupport::writeFile(dir / "damaged.zip", bytes);
    ASSERT_EQ(zip.Open((dir / "damaged.zip").string()), ZipResult::Ok);
    EXPECT_EQ(zip.ExtractAll(target().string()), ZipResult::ReadFailed);
    EXPECT_TRUE(tree(target()).empty()) << testing::PrintToString(tree(target()));
}

// ---- The limits: archives that would unpack to more than anyone can hold.

struct Oversized {
    const char* label;
    // Passed one by one to make_sized_zip.py, which builds sized.zip from them.
    std::vector<std::string> entries;  // for make_sized_zip.py
    // The result ExtractAll must return for this archive.
    ZipResult result;
    // Cases expecting Ok give "" here, and find("") returns 0, so that check always passes for
    // them.
    const char* why;  // part of the reason given
    // Bytes the extraction may write at most before it stops: 0 for a refusal before anything is
    // written.
    std::uintmax_t writtenAtMost;
};

// Prints the label, because the entry lists of these cases can be long.
void PrintTo(const Oversized& oversized, std::ostream* out) { *out << oversized.label; }

class ZipLimits : public ZipFixture, public testing::WithParamInterface<Oversized> {
protected:
    // Always writes sized.zip in the fixture's folder, so a test can make only one such archive.
    std::string sizedZip(const std::vector<std::string>& entries) {
        std::string command = "python3 " + testsupport::shellQuote(PELORIN_TEST_MAKE_SIZED_ZIP) + " " +
                              testsupport::shellQuote((dir / "sized.zip").string());
        for (const std::string& entry : entries) command += " " + testsupport::shellQuote(entry);
        testsupport::runOrFail(command);
        return (dir / "sized.zip").string();
    }
    // Adds up the sizes of regular files only. Folders and links count nothing, and links to
    // folders are not followed.
    std::uintmax_t bytesBelow(const std::filesystem::path& root) {
        std::uintmax_t total = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_regular_file()) total += entry.file_size();
        return total;
    }
};

TEST_P(ZipLimits, AreKept) {
    const Oversized& oversized = GetParam();
    const std::string path = sizedZip(oversized.entries);
    ZipArchive zip;
    ASSERT_EQ(zip.Open(path), ZipResult::Ok) << zip.LastError();
    EXPECT_EQ(zip.ExtractAll(target().string()), oversized.result) << zip.LastError();
    EXPECT_NE(zip.LastError().find(oversized.why), std::string::npos) << zip.LastError();
    // Checks an upper bound only: an extraction that stops part way may still have written some
    // bytes, up to writtenAtMost.
    EXPECT_LE(bytesBelow(target()), oversized.writtenAtMost);
    if (oversized.result == ZipResult::Ok) EXPECT_TRUE(zip.LastError().empty());
    // A refusal before writing must leave not even empty folders or empty files behind.
    if (oversized.writtenAtMost == 0) EXPECT_TRUE(tree(target()).empty()) << testing::PrintToString(tree(target()));
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ZipLimits,
    testing::Values(
        // 20 MB of zeros deflate to about 20 KB: a thousand times over the allowed ratio.
        Oversized{"Bomb", {"zeros:bomb=20000000"}, ZipResult::LimitExceeded, "compressed more than", 0},
        Oversized{"BombAfterAHarmlessEntry", {"many:ok=1", "zeros:bomb=20000000"}, ZipResult::LimitExceeded,
                  "compressed more than", 0},
        // Below a megabyte the ratio does not count, whatever it is.
        Oversized{"SmallZeros", {"zeros:small=1000000"}, ZipResult::Ok, "", 1000000},
        Oversized{"ThousandEntries", {"many:f=1000"}, ZipResult::Ok, "", 1000},
        Oversized{"ThousandAndOneEntries", {"many:f=1001"}, ZipResult::LimitExceeded, "more than 1000", 0},
        // Entries whose declared sizes together outgrow any test machine's disk, at an innocent ratio.
        Oversized{"MoreThanTheDiskHolds", {"claim:huge=999"}, ZipResult::LimitExceeded, "are free", 0},
        // The header says 1000 bytes; the data inflates to three megabytes. Stopped at the 1000.
        Oversized{"HeaderUnderstatesTheSize", {"lie:liar=3000000/1000"}, ZipResult::LimitExceeded,
                  "larger than its header says", 0}),
    [](const testing::TestParamInfo<Oversized>& info) { return std::string(info.param.label); });

TEST_F(ZipFixture, DataModuleHoldsTheComponent) {
    testsupport::writeFile(dir / "one.txt", std::string("1"));
    testsupport::runOrFail("cd " + testsupport::shellQuote(dir.path().string()) + " && zip -q one.zip one.txt");
    TdmCollector collector;
    // Open works on the collector's Zip member with no other setup, and FirstEntryName reads from
    // it.
    ASSERT_EQ(collector.Zip.Open((dir / "one.zip").string()), ZipResult::Ok);
    EXPECT_EQ(collector.Zip.FirstEntryName(), "one.txt");
}

}  // namespace
