// Opening a file with xdg-open: the path reaches it as one absolute argument, and its exit status
// comes back with the text xdg-open documents.
#include "platform/shell_open.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace pelorin::platform;
using testsupport::TempDir;

namespace {

// Each stub opener is a shell script in the temp folder, named after its exit status so several
// can exist side by side. Every run rewrites "args" in the same folder with one argument per line.
class ShellOpen : public testing::Test {
protected:
    // An opener that records its arguments one a line and ends with the given status.
    std::string stubOpener(int status) {
        std::string path = (dir / ("opener" + std::to_string(status))).string();
        testsupport::writeFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                         testsupport::shellQuote((dir / "args").string()) + "\nexit " +
                                         std::to_string(status) + "\n");
        // Made executable so it can be run as a program.
        chmod(path.c_str(), 0755);
        return path;
    }
    std::string recordedArguments() {
        auto bytes = testsupport::readFile(dir / "args");
        return std::string(bytes.begin(), bytes.end());
    }
    TempDir dir;
};

TEST_F(ShellOpen, PassesOneAbsoluteArgumentWithoutAShell) {
    // The name holds spaces, $(...), & and quotes, which a shell would expand or split. A single
    // recorded line equal to name shows it arrived as exactly one argument.
    const std::string name = dir.path().string() + "/file with $(blanks) & 'quotes'.pdf";
    ShellOpenResult result = openWithDesktop(name, stubOpener(0));
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.text, "Command succeeded.");
    EXPECT_EQ(recordedArguments(), name + "\n");
}

// Each relative name gets the current folder in front, so "-h" arrives starting with "/" and
// cannot be read as an option. "http:name.txt" likewise arrives as a path.
TEST_F(ShellOpen, RelativeNamesBecomeAbsoluteSoNoneLooksLikeAnOption) {
    for (const char* name : {"-h", "--manual", "http:name.txt"}) {
        ShellOpenResult result = openWithDesktop(name, stubOpener(0));
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(recordedArguments(), std::filesystem::current_path().string() + "/" + name + "\n");
    }
}

// Statuses 1 to 4 map to their own texts; any other status, for example 9, gives "Unknown error
// 9.".
TEST_F(ShellOpen, ExitStatusIsTheCodeWithItsDocumentedText) {
    struct Case {
        int status;
        const char* text;
    };
    for (const Case& c : {Case{1, "Error in command line syntax."},
                          Case{2, "One of the files passed on the command line did not exist."},
                          Case{3, "A required tool could not be found."}, Case{4, "The action failed."},
                          Case{9, "Unknown error 9."}}) {
        ShellOpenResult result = openWithDesktop("/x", stubOpener(c.status));
        EXPECT_EQ(result.code, c.status);
        EXPECT_EQ(result.text, c.text);
    }
}

// An opener that cannot be found is reported as status 3. With an empty file name the result is 1,
// although the stub would exit 0, so that 1 is not the stub's status.
TEST_F(ShellOpen, MissingOpenerCountsAsAMissingTool) {
    ShellOpenResult result = openWithDesktop("/x", (dir / "no-such-opener").string());
    EXPECT_EQ(result.code, 3);
    EXPECT_EQ(openWithDesktop("", stubOpener(0)).code, 1);
}

// Uses the default opener, so it runs only where xdg-open is installed.
TEST_F(ShellOpen, RealXdgOpenReportsAMissingFile) {
    if (!testsupport::haveTool("xdg-open")) GTEST_SKIP() << "xdg-open is not installed";
    ShellOpenResult result = openWithDesktop((dir / "does-not-exist.txt").string());
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.text, "One of the files passed on the command line did not exist.");
}

}  // namespace
