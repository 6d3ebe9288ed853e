// The one-file mode's windowless pieces: the hand-over file (its limit, no terminator, a link at its
// name) and the output folder from "FileSignOutDir".
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "base/registry.h"
#include "card_test_support.h"
#include "startup/one_file.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ps = pelorin::startup;

class HandOver : public testing::Test {
protected:
    std::string folder() const { return dir.path().string() + "/"; }
    fs::path file() const { return dir.path() / ps::kHandOverFileName; }
    testsupport::TempDir dir;
};

// The file holds the path's bytes and nothing else, at most 2000 of them, and is read back the same.
TEST_F(HandOver, HoldsThePathsBytesUpToTheLimit) {
    struct Case {
        std::string path;
        std::string held;
    };
    const std::string long2500 = "/srv/" + std::string(2495, 'x');
    const std::string croatian = "/home/korisnik/Izvodi/Račun_čćžšđ.SGN";
    for (const Case& c : {Case{croatian, croatian}, Case{std::string(2000, 'a'), std::string(2000, 'a')},
                          Case{long2500, long2500.substr(0, 2000)}, Case{"/x/y.ENC", "/x/y.ENC"}}) {
        ASSERT_TRUE(ps::WriteHandOver(folder(), c.path));
        // Replaced whole: a shorter path after a longer one leaves nothing of the longer.
        EXPECT_EQ(testsupport::readFile(file()), testsupport::toBytes(c.held)) << "no terminator, no line break";
        EXPECT_EQ(ps::ReadHandOver(folder()), c.held);
        struct stat st {};
        ASSERT_EQ(::stat(file().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "readable by the user alone";
    }
    // Whatever lies there beyond the limit is not read.
    testsupport::writeFile(file(), std::string(2600, 'b'));
    EXPECT_EQ(ps::ReadHandOver(folder()), std::string(2000, 'b'));
    fs::remove(file());
    EXPECT_EQ(ps::ReadHandOver(folder()), "");
}

// A link put at the name is replaced by the new file, never written through, and never read through.
TEST_F(HandOver, ALinkAtTheNameIsNeitherWrittenNorReadThrough) {
    const fs::path victim = dir.path() / "victim.txt";
    testsupport::writeFile(victim, std::string("keep me"));
    fs::create_symlink(victim, file());
    EXPECT_EQ(ps::ReadHandOver(folder()), "") << "a link is not followed";
    ASSERT_TRUE(ps::WriteHandOver(folder(), "/x/Izvod.SGN"));
    EXPECT_EQ(testsupport::readFile(victim), testsupport::toBytes("keep me"));
    EXPECT_FALSE(fs::is_symlink(file()));
    EXPECT_EQ(ps::ReadHandOver(folder()), "/x/Izvod.SGN");
}

// "FileSignOutDir" of the machine settings when it names a folder; otherwise, absent included, the
// file's own folder.
TEST(OneFileOutputFolder, IsTheSettingsFolderOrTheFilesOwn) {
    cardtest::SettingsSandbox settings;
    testsupport::TempDir dir;
    const std::string out = (dir.path() / "izlaz").string();
    fs::create_directory(out);
    const std::string file = (dir.path() / "ulaz" / "Izvod.SGN").string();
    const std::string own = (dir.path() / "ulaz").string() + "/";

    EXPECT_EQ(ps::OneFileOutputFolder(file), own) << "no setting at all";
    settings.write(settings.machineFile(), pelorin::shell::kRegKeyProgram, "Other", "x");
    EXPECT_EQ(ps::OneFileOutputFolder(file), own) << "the value absent";
    settings.write(settings.machineFile(), pelorin::shell::kRegKeyProgram, "FileSignOutDir", out);
    EXPECT_EQ(ps::OneFileOutputFolder(file), out + "/") << "a slash is appended";
    settings.write(settings.machineFile(), pelorin::shell::kRegKeyProgram, "FileSignOutDir", out + "/nema");
    EXPECT_EQ(ps::OneFileOutputFolder(file), own) << "a folder that does not exist";
    // Only the machine's setting counts.
    settings.write(settings.machineFile(), pelorin::shell::kRegKeyProgram, "Other", "x");
    settings.write(settings.userFile(), pelorin::shell::kRegKeyProgram, "FileSignOutDir", out);
    EXPECT_EQ(ps::OneFileOutputFolder(file), own);
}

}  // namespace
