// The private temporary folder: made 0700, accepted only when it is ours and a real folder.
#include "platform/temp_folder.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelorin::platform;
using testsupport::TempDir;

namespace {

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(PrivateTempFolder, IsMadeWithMode0700) {
    TempDir base;
    TempFolderResult result = privateTempFolder(base.path().string() + "/", getuid());
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(result.path, base.path().string() + "/pelorin-" + std::to_string(getuid()));
    EXPECT_TRUE(S_ISDIR(modeOf(result.path)));
    EXPECT_EQ(modeOf(result.path) & 07777, 0700u);
    // A second call takes the same folder.
    EXPECT_EQ(privateTempFolder(base.path(), getuid()).path, result.path);
}

TEST(PrivateTempFolder, OwnFolderWithWiderModeIsNarrowed) {
    TempDir base;
    std::string path = base.path().string() + "/pelorin-" + std::to_string(getuid());
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    chmod(path.c_str(), 0777);
    EXPECT_EQ(privateTempFolder(base.path(), getuid()).path, path);
    EXPECT_EQ(modeOf(path) & 07777, 0700u);
}

TEST(PrivateTempFolder, RefusesWhatIsNotOurOwnFolder) {
    TempDir base;
    const uid_t me = getuid();
    const std::string path = base.path().string() + "/pelorin-" + std::to_string(me);

    // A link to a folder, even our own, could be swapped for another.
    std::filesystem::create_directories(base / "elsewhere");
    std::filesystem::create_directory_symlink(base / "elsewhere", path);
    TempFolderResult linked = privateTempFolder(base.path(), me);
    EXPECT_TRUE(linked.path.empty());
    EXPECT_EQ(linked.error, ENOTDIR);
    std::filesystem::remove(path);

    testsupport::writeFile(path, std::string("a file"));
    EXPECT_TRUE(privateTempFolder(base.path(), me).path.empty());
    std::filesystem::remove(path);

    // Another user's folder: asking with another uid sees ours as someone else's.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    const uid_t other = me + 1000;
    std::string otherPath = base.path().string() + "/pelorin-" + std::to_string(other);
    ASSERT_EQ(mkdir(otherPath.c_str(), 0700), 0);
    TempFolderResult foreign = privateTempFolder(base.path(), other);
    EXPECT_TRUE(foreign.path.empty());
    EXPECT_EQ(foreign.error, EPERM);
}

TEST(PrivateTempFolder, RefusesAFolderThatAnotherUserOwns) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    TempDir base;
    const std::string path = base.path().string() + "/pelorin-" + std::to_string(getuid());
    ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    TempFolderResult result = privateTempFolder(base.path(), getuid());
    EXPECT_TRUE(result.path.empty());
    EXPECT_EQ(result.error, EPERM);
    EXPECT_EQ(modeOf(path) & 07777, 0777u);  // left as it was
}

TEST(UserTempFolder, TakesTmpdirWhenSet) {
    const char* saved = std::getenv("TMPDIR");
    std::string keep = saved ? saved : "";
    setenv("TMPDIR", "/var/tmp/somewhere/", 1);
    EXPECT_EQ(userTempFolder().path, "/var/tmp/somewhere");
    unsetenv("TMPDIR");
    TempFolderResult result = userTempFolder();
    EXPECT_EQ(result.path, "/tmp/pelorin-" + std::to_string(getuid()));
    if (saved) setenv("TMPDIR", keep.c_str(), 1);
}

}  // namespace
