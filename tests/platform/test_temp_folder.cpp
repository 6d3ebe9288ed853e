// The private temporary folder: made 0700, accepted only when it is ours and a real folder.
#include "platform/temp_folder.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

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

// Sets environment variables for one test and puts them back.
class Environment {
public:
    void set(const char* name, const std::string& value) {
        keep(name);
        setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        keep(name);
        unsetenv(name);
    }
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

private:
    void keep(const char* name) {
        const char* value = std::getenv(name);
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A TMPDIR that others may write is a base like /tmp: the private folder lies inside it.
TEST(UserTempFolder, IsAPrivateFolderInsideTmpdir) {
    TempDir base;
    ASSERT_EQ(chmod(base.path().c_str(), 0777), 0);
    Environment environment;
    environment.set("TMPDIR", base.path().string() + "/");
    const TempFolderResult result = userTempFolder();
    EXPECT_EQ(result.path, base.path().string() + "/pelorin-" + std::to_string(getuid()));
    EXPECT_EQ(modeOf(result.path) & 07777, 0700u);
    EXPECT_TRUE(result.refused.empty());
    environment.unset("TMPDIR");
    EXPECT_EQ(userTempFolder().path, "/tmp/pelorin-" + std::to_string(getuid()));
}

// A preferred folder that is refused (here a link at its name; another user's folder is refused the
// same way) is passed over for the next private place, and the result says which was refused and why.
TEST(UserTempFolder, FallsBackToTheRuntimeFolderThenTheCacheHome) {
    TempDir base;
    TempDir elsewhere;
    Environment environment;
    environment.set("TMPDIR", base.path().string());
    const std::string preferred = base.path().string() + "/pelorin-" + std::to_string(getuid());
    std::filesystem::create_directory_symlink(elsewhere.path(), preferred);

    TempDir runtime;
    TempDir cache;
    environment.set("XDG_RUNTIME_DIR", runtime.path().string());
    environment.set("XDG_CACHE_HOME", cache.path().string() + "/nested");
    TempFolderResult result = userTempFolder();
    EXPECT_EQ(result.path, runtime.path().string() + "/pelorin");
    EXPECT_EQ(result.refused, preferred);
    EXPECT_EQ(result.refusedError, ENOTDIR);
    EXPECT_EQ(modeOf(result.path) & 07777, 0700u);

    environment.unset("XDG_RUNTIME_DIR");
    result = userTempFolder();
    EXPECT_EQ(result.path, cache.path().string() + "/nested/pelorin/tmp");
    EXPECT_EQ(result.refused, preferred);
    EXPECT_EQ(modeOf(cache.path().string() + "/nested") & 07777, 0700u);

    environment.unset("XDG_CACHE_HOME");
    environment.unset("HOME");
    result = userTempFolder();
    EXPECT_TRUE(result.path.empty()) << "no private place at all";
    EXPECT_EQ(result.refused, preferred);
}

}  // namespace
