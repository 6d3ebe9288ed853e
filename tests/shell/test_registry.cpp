// Registry values over the two settings files: the user's first, then the machine's.
#include "base/registry.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace pelorin::shell;
using testsupport::TempDir;

namespace {

// Points both settings variables at files in a fresh temporary folder for each test, and restores
// the earlier values afterwards so that later tests see the environment as it was.
class Registry : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"PELORIN_USER_SETTINGS", "PELORIN_MACHINE_SETTINGS"}) {
            const char* v = std::getenv(name);
            // An unset variable is saved as nullopt, so TearDown unsets it rather than setting it
            // to an empty value.
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        setenv("PELORIN_USER_SETTINGS", (dir / "user.ini").c_str(), 1);
        setenv("PELORIN_MACHINE_SETTINGS", (dir / "machine.ini").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    // machine replaces the whole machine file; user reads the user file back byte for byte, so
    // tests can compare its exact layout.
    void machine(const std::string& text) { testsupport::writeFile(dir / "machine.ini", text); }
    std::string user() {
        auto bytes = testsupport::readFile(dir / "user.ini");
        return std::string(bytes.begin(), bytes.end());
    }

    TempDir dir;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Registry, MachineValueIsReadWhenTheUserHasNoneAndTheNextWriteGoesToTheUser) {
    machine("[SOFTWARE\\ZazudArer\\Pelorin]\nLast Used Path O=/srv/bank/\n");
    std::string path;
    // Only the machine file has the value. Reading the user root alone returns 2, while the
    // user-first read falls back to the machine file and returns 0.
    EXPECT_EQ(ReadRegString(RegRoot::CurrentUser, kRegKeyProgram, kRegValueLastUsedPath, path), 2);
    EXPECT_EQ(ReadRegStringUserFirst(kRegKeyProgram, kRegValueLastUsedPath, path), 0);
    EXPECT_EQ(path, "/srv/bank/");

    // The write creates the user file, which then holds just this one section and value.
    ASSERT_EQ(WriteRegString(RegRoot::CurrentUser, kRegKeyProgram, kRegValueLastUsedPath, "/home/u/out/"), 0);
    EXPECT_EQ(user(), "[SOFTWARE\\ZazudArer\\Pelorin]\nLast Used Path O=/home/u/out/\n");
    EXPECT_EQ(ReadRegStringUserFirst(kRegKeyProgram, kRegValueLastUsedPath, path), 0);
    EXPECT_EQ(path, "/home/u/out/");
    // The machine's value is untouched.
    EXPECT_EQ(ReadRegString(RegRoot::LocalMachine, kRegKeyProgram, kRegValueLastUsedPath, path), 0);
    EXPECT_EQ(path, "/srv/bank/");
}

TEST_F(Registry, UserValueWinsAndBothMissingFails) {
    machine("[SOFTWARE\\ZazudArer\\Pelorin\\PKCS #11 DLL]\nDLL=machine.so\n");
    ASSERT_EQ(WriteRegString(RegRoot::CurrentUser, kRegKeyModules, kRegValueModule, "user.so"), 0);
    std::string module;
    EXPECT_EQ(ReadRegStringUserFirst(kRegKeyModules, kRegValueModule, module), 0);
    EXPECT_EQ(module, "user.so");

    std::string all = "unchanged";
    // Neither file has the value: the call returns 2 and leaves the output string as it was.
    EXPECT_EQ(ReadRegStringUserFirst(kRegKeyModules, kRegValueAllModules, all), 2);
    EXPECT_EQ(all, "unchanged");
}

TEST_F(Registry, OneKeyWithOrWithoutItsTrailingBackslash) {
    // The container writer reads "File" under the key written with a backslash, the signing dialog its
    // values under the key without: an administrator who writes all of them under one heading, either
    // way, has every one of them read.
    for (const char* heading : {"[SOFTWARE\\ZazudArer\\Pelorin\\]", "[SOFTWARE\\ZazudArer\\Pelorin]"}) {
        machine(std::string(heading) + "\nFile=/opt/pelorin/header.txt\nFileSignOutDir=/srv/out/\n");
        std::string file, out;
        EXPECT_EQ(ReadRegString(RegRoot::LocalMachine, kRegKeyContainer, kRegValueFile, file), 0) << heading;
        EXPECT_EQ(file, "/opt/pelorin/header.txt");
        // The same File value is read under the program key as well.
        EXPECT_EQ(ReadRegString(RegRoot::LocalMachine, kRegKeyProgram, kRegValueFile, file), 0) << heading;
        EXPECT_EQ(ReadRegString(RegRoot::LocalMachine, kRegKeyProgram, kRegValueOutputFolder, out), 0) << heading;
        EXPECT_EQ(out, "/srv/out/");
    }
    // Writing under either spelling changes the one section there is.
    ASSERT_EQ(WriteRegString(RegRoot::CurrentUser, kRegKeyProgram, kRegValueLastUsedPath, "/a/"), 0);
    // After both writes the user file holds a single section with the second value, so the second
    // write replaced the first rather than adding a section.
    ASSERT_EQ(WriteRegString(RegRoot::CurrentUser, kRegKeyContainer, kRegValueLastUsedPath, "/b/"), 0);
    EXPECT_EQ(user(), "[SOFTWARE\\ZazudArer\\Pelorin]\nLast Used Path O=/b/\n");
    // The 16-character value name must match the name written in the expected file texts above.
    EXPECT_EQ(std::string(kRegValueLastUsedPath).size(), 16u);
}

}  // namespace
