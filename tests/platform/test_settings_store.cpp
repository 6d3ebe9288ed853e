// The two settings files on disk: where they are, what a missing piece returns, atomic replacement.
#include "platform/settings_store.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelorin::platform;
using testsupport::TempDir;

namespace {

// Records each named variable's value, or its absence, when constructed. On destruction it sets or
// unsets each one back, so a test's changes do not reach later tests in the same process.
class EnvironmentGuard {
public:
    explicit EnvironmentGuard(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* v = std::getenv(name);
            // nullopt marks an unset variable, so restoring unsets it instead of setting it to an
            // empty string.
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~EnvironmentGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The guard is constructed with the fixture, before SetUp overrides the two paths, so it records
// the values from before the test. It also saves XDG_CONFIG_HOME and HOME, which DefaultLocations
// changes. Members are destroyed in reverse order, so dir goes first and the variables are
// restored last.
class SettingsStore : public testing::Test {
protected:
    void SetUp() override {
        // The user file lies in a "user" subfolder that does not exist yet, so a first write must
        // create it.
        setenv("PELORIN_USER_SETTINGS", (dir / "user/registry.ini").c_str(), 1);
        setenv("PELORIN_MACHINE_SETTINGS", (dir / "machine.ini").c_str(), 1);
    }
    EnvironmentGuard guard{"PELORIN_USER_SETTINGS", "PELORIN_MACHINE_SETTINGS", "XDG_CONFIG_HOME", "HOME"};
    TempDir dir;
};

// A missing file, key or value each give kSettingsNotFound and leave text as it was passed in.
// Only a found value overwrites it, here with "1".
TEST_F(SettingsStore, MissingFileKeyOrValueIsNotFoundAndLeavesTheText) {
    std::string text = "unchanged";
    EXPECT_EQ(readSetting(SettingsScope::User, "k", "A", text), kSettingsNotFound);
    testsupport::writeFile(dir / "machine.ini", std::string("[k]\nA=1\n"));
    EXPECT_EQ(readSetting(SettingsScope::Machine, "other", "A", text), kSettingsNotFound);
    EXPECT_EQ(readSetting(SettingsScope::Machine, "k", "B", text), kSettingsNotFound);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(readSetting(SettingsScope::Machine, "k", "A", text), kSettingsOk);
    EXPECT_EQ(text, "1");
}

// The second write adds a new key after a blank line. The third replaces the first key's value in
// place. A newly made file gets mode 0600, and the folder holds only the settings file afterwards.
TEST_F(SettingsStore, WriteCreatesFolderAndFileAndKeepsOtherValues) {
    ASSERT_EQ(writeSetting(SettingsScope::User, "SOFTWARE\\ZazudArer\\Pelorin", "Last Used Path O", "/a/"), kSettingsOk);
    ASSERT_EQ(writeSetting(SettingsScope::User, "SOFTWARE\\ZazudArer\\Pelorin\\PKCS #11 DLL", "DLL", "x.so"), kSettingsOk);
    ASSERT_EQ(writeSetting(SettingsScope::User, "SOFTWARE\\ZazudArer\\Pelorin", "Last Used Path O", "/b/"), kSettingsOk);

    const auto path = dir / "user/registry.ini";
    auto bytes = testsupport::readFile(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "[SOFTWARE\\ZazudArer\\Pelorin]\nLast Used Path O=/b/\n\n"
              "[SOFTWARE\\ZazudArer\\Pelorin\\PKCS #11 DLL]\nDLL=x.so\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing of the replacement is left behind.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir / "user")) ++files;
    EXPECT_EQ(files, 1u);
}

// A value containing a newline cannot be one line, so the write gives kSettingsInvalidData and the
// stored "1" reads back unchanged.
TEST_F(SettingsStore, WriteRefusesUnstorableTextAndKeepsTheFile) {
    testsupport::writeFile(dir / "machine.ini", std::string("[k]\nA=1\n"));
    EXPECT_EQ(writeSetting(SettingsScope::Machine, "k", "A", "two\nlines"), kSettingsInvalidData);
    std::string text;
    EXPECT_EQ(readSetting(SettingsScope::Machine, "k", "A", text), kSettingsOk);
    EXPECT_EQ(text, "1");
}

// The write reaches the link's target. The link stays a link, the target gains "B=2", and the
// target keeps its 0640 mode instead of the 0600 a new file gets.
TEST_F(SettingsStore, WriteGoesThroughALinkAndKeepsTheFileMode) {
    testsupport::writeFile(dir / "real.ini", std::string("[k]\nA=1\n"));
    chmod((dir / "real.ini").c_str(), 0640);
    std::filesystem::create_directories(dir / "user");
    std::filesystem::create_symlink(dir / "real.ini", dir / "user/registry.ini");
    ASSERT_EQ(writeSetting(SettingsScope::User, "k", "B", "2"), kSettingsOk);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "user/registry.ini"));
    auto bytes = testsupport::readFile(dir / "real.ini");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[k]\nA=1\nB=2\n");
    struct stat st {};
    ASSERT_EQ(stat((dir / "real.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Root is skipped because mode 0 would not stop it reading. A write that cannot read the existing
// file returns kSettingsAccessDenied and leaves the file's text alone. The mode is put back to
// 0600 only so the test can read the contents.
TEST_F(SettingsStore, UnreadableFileIsNeverReplaced) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    testsupport::writeFile(dir / "machine.ini", std::string("[k]\nA=1\n"));
    chmod((dir / "machine.ini").c_str(), 0);
    EXPECT_EQ(writeSetting(SettingsScope::Machine, "k", "B", "2"), kSettingsAccessDenied);
    chmod((dir / "machine.ini").c_str(), 0600);
    auto bytes = testsupport::readFile(dir / "machine.ini");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[k]\nA=1\n");
}

// With a folder at the file's path, read and write only have to fail, and the folder must still be
// there afterwards.
TEST_F(SettingsStore, DirectoryInTheWayIsNotOverwritten) {
    std::filesystem::create_directories(dir / "machine.ini");
    std::string text;
    EXPECT_NE(readSetting(SettingsScope::Machine, "k", "A", text), kSettingsOk);
    EXPECT_NE(writeSetting(SettingsScope::Machine, "k", "A", "1"), kSettingsOk);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "machine.ini"));
}

// With both overrides unset, the user file comes from XDG_CONFIG_HOME when it is absolute,
// otherwise from HOME/.config. The machine file is fixed. An empty override counts as unset. The
// fixture's guard restores every variable touched here.
TEST_F(SettingsStore, DefaultLocations) {
    unsetenv("PELORIN_USER_SETTINGS");
    unsetenv("PELORIN_MACHINE_SETTINGS");
    setenv("HOME", "/home/someone", 1);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(settingsFilePath(SettingsScope::User), "/home/someone/.config/pelorin/registry.ini");
    setenv("XDG_CONFIG_HOME", "/srv/config", 1);
    EXPECT_EQ(settingsFilePath(SettingsScope::User), "/srv/config/pelorin/registry.ini");
    setenv("XDG_CONFIG_HOME", "relative/config", 1);  // ignored, as the XDG rules say
    EXPECT_EQ(settingsFilePath(SettingsScope::User), "/home/someone/.config/pelorin/registry.ini");
    EXPECT_EQ(settingsFilePath(SettingsScope::Machine), "/etc/pelorin/registry.ini");
    setenv("PELORIN_MACHINE_SETTINGS", "", 1);  // empty counts as unset
    EXPECT_EQ(settingsFilePath(SettingsScope::Machine), "/etc/pelorin/registry.ini");
}

}  // namespace
