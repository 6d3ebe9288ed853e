// Folder names, the temporary folder, unique temporary files and opening a file.
#include "base/services.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelorin::shell;
using testsupport::TempDir;

namespace {

// Sets one environment variable for the object's lifetime, then restores the saved value on
// destruction or unsets the variable if it had none.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        const char* v = std::getenv(name);
        if (v) saved_ = v;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (saved_) setenv(name_, saved_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(NormalizeFolder, AddsOneSlashUnlessPresent) {
    struct Case {
        const char* in;
        const char* out;
    };
    // An empty folder stays empty rather than becoming "/", and a backslash is not taken as a
    // separator, so "a\\b" still gets a slash.
    for (const Case& c : {Case{"", ""}, Case{"/", "/"}, Case{"/tmp", "/tmp/"}, Case{"/tmp/", "/tmp/"},
                          Case{"C", "C/"}, Case{"C:", "C:/"}, Case{"relative/dir", "relative/dir/"},
                          Case{"a\\b", "a\\b/"}})
        EXPECT_EQ(NormalizeFolder(c.in), c.out) << c.in;
}

TEST(TempFolder, IsThePrivateFolderInsideTmpdirWithASlash) {
    TempDir dir;
    ScopedEnvironment tmpdir("TMPDIR", dir.path().string());
    // The folder name carries the user ID: with TMPDIR=/t and uid 1000 it is "/t/pelorin-1000/".
    EXPECT_EQ(TempFolder(), dir.path().string() + "/pelorin-" + std::to_string(getuid()) + "/");
    std::string path;
    // The call returns a descriptor for the folder and its path. The descriptor must be a
    // directory whose mode, set-id and sticky bits included, is exactly 0700.
    const int fd = OpenTempFolder(path);
    ASSERT_GE(fd, 0);
    struct stat st {};
    EXPECT_EQ(fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(path, TempFolder());
    close(fd);
}

class UniqueTempFile : public testing::Test {
protected:
    std::set<std::string> names() {
        std::set<std::string> out;
        // Lists only the names directly in the folder; it is used to show that refused calls
        // create nothing.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) out.insert(entry.path().filename());
        return out;
    }
    TempDir dir;
};

TEST_F(UniqueTempFile, MakesAnEmptyPrivateFileNamedPrefixLettersExtension) {
    // The name is the prefix, five letters from A to Y, a dot and the extension: eight characters
    // before the dot with a three-letter prefix.
    std::regex pattern(R"(^SGN[A-Y]{5}\.ZIP$)");
    std::set<std::string> made;
    for (int i = 0; i < 50; ++i) {
        std::string path = CreateUniqueTempFile(dir.path().string(), "SGN", "ZIP");
        ASSERT_EQ(path.substr(0, dir.path().string().size() + 1), dir.path().string() + "/");
        std::string name = path.substr(path.rfind('/') + 1);
        EXPECT_TRUE(std::regex_match(name, pattern)) << name;
        // Fifty calls in one folder never return the same name twice.
        EXPECT_TRUE(made.insert(name).second) << "repeated " << name;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
        // Each file is created empty with mode 0600.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(UniqueTempFile, NeverTakesABaseNameThatExistsWithAnyExtension) {
    // A seven-character prefix leaves one letter: 25 base names. Take 24 of them in every way a base
    // name can be taken; the only free one must come back.
    int n = 0;
    for (char letter = 'A'; letter <= 'Y'; ++letter) {
        // Q is the one letter left free. The other 24 base names are taken with no extension, a
        // bare dot, or one or more extensions, cycling through six endings.
        if (letter == 'Q') continue;
        std::string base = std::string("SGNABCD") + letter;
        const char* endings[] = {"", ".", ".txt", ".ZIP", ".zip.part", ".tar.gz"};
        testsupport::writeFile(dir / (base + endings[n++ % 6]), std::string("taken"));
    }
    // Names that merely begin like the free base name do not take it.
    testsupport::writeFile(dir / "SGNABCDQX", std::string());
    testsupport::writeFile(dir / "SGNABCDQ-1.ZIP", std::string());
    testsupport::writeFile(dir / "sgnabcdq.zip", std::string());
    EXPECT_EQ(CreateUniqueTempFile(dir.path().string(), "SGNABCD", "ZIP"), dir.path().string() + "/SGNABCDQ.ZIP");

    // With all 25 taken there is no name left, and the call says so rather than looping.
    int error = 0;
    // A folder given with a trailing slash is accepted too, and the failure is reported as EEXIST
    // through the optional error pointer.
    EXPECT_EQ(CreateUniqueTempFile(dir.path().string() + "/", "SGNABCD", "ZIP", &error), "");
    EXPECT_EQ(error, EEXIST);
}

TEST_F(UniqueTempFile, RefusesLongPrefixesAndSeparators) {
    struct Case {
        const char* prefix;
        const char* extension;
    };
    // A prefix over seven characters, or a slash in the prefix or the extension, is refused with
    // EINVAL.
    for (const Case& c : {Case{"SGNABCDE", "ZIP"}, Case{"LONGPREFIX", "ZIP"}, Case{"a/b", "ZIP"},
                          Case{"SGN", "x/y"}}) {
        int error = 0;
        EXPECT_EQ(CreateUniqueTempFile(dir.path().string(), c.prefix, c.extension, &error), "") << c.prefix;
        EXPECT_EQ(error, EINVAL);
    }
    EXPECT_TRUE(names().empty());
    // Seven characters are still fine, and so is an empty prefix (eight letters).
    EXPECT_FALSE(CreateUniqueTempFile(dir.path().string(), "SGNABCD", "ZIP").empty());
    // An empty prefix gets eight letters, so the base name is eight characters long as with any
    // shorter prefix.
    std::string eight = CreateUniqueTempFile(dir.path().string(), "", "tmp");
    EXPECT_TRUE(std::regex_match(eight.substr(eight.rfind('/') + 1), std::regex(R"(^[A-Y]{8}\.tmp$)"))) << eight;
}

TEST_F(UniqueTempFile, EmptyFolderMeansTheTemporaryFolder) {
    ScopedEnvironment tmpdir("TMPDIR", dir.path().string());
    // An empty folder argument puts the file in TempFolder() under TMPDIR. A folder that does not
    // exist gives an empty path and ENOENT.
    std::string path = CreateUniqueTempFile("", "SGN", "ZIP");
    EXPECT_EQ(path.substr(0, path.rfind('/') + 1), dir.path().string() + "/pelorin-" + std::to_string(getuid()) + "/");
    int error = 0;
    EXPECT_EQ(CreateUniqueTempFile((dir / "missing").string(), "SGN", "ZIP", &error), "");
    EXPECT_EQ(error, ENOENT);
}

TEST(OpenWithShell, ReportsXdgOpenStatus) {
    TempDir dir;
    // An xdg-open of our own first on PATH shows the call reaching it.
    testsupport::writeFile(dir / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " +
                                                 testsupport::shellQuote((dir / "opened").string()) +
                                                 "\n[ -e \"$1\" ] || exit 2\n");
    chmod((dir / "xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    // With the test folder first on PATH, the script is the xdg-open that is found; the previous
    // PATH returns when searchPath is destroyed.
    ScopedEnvironment searchPath("PATH", dir.path().string() + ":" + (path ? path : ""));

    testsupport::writeFile(dir / "document.pdf", std::string("%PDF"));
    EXPECT_TRUE(OpenWithShell((dir / "document.pdf").string()));
    auto opened = testsupport::readFile(dir / "opened");
    EXPECT_EQ(std::string(opened.begin(), opened.end()), (dir / "document.pdf").string());

    int code = 0;
    std::string text;
    // The three-argument form reports xdg-open's exit code and a text for it; code 2 maps to the
    // missing-file message.
    EXPECT_FALSE(OpenWithShell((dir / "missing.pdf").string(), code, text));
    EXPECT_EQ(code, 2);
    EXPECT_EQ(text, "One of the files passed on the command line did not exist.");
}

}  // namespace
