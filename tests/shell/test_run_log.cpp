// The run log: its file name, the record layout and the 512000-byte rule.
#include "base/run_log.h"

#include "platform/program_folder.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <cstdio>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace pelorin::shell;
using testsupport::TempDir;

namespace {

std::string contents(const std::filesystem::path& path) {
    auto bytes = testsupport::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(RunLog, FileNameReplacesTheExtensionOrAddsOne) {
    struct Case {
        const char* program;
        const char* log;
    };
    for (const Case& c : {Case{"X.exe", "X.log"}, Case{"/opt/pelorin/PelorinApp.exe", "PelorinApp.log"},
                          Case{"/usr/bin/pelorin", "pelorin.log"}, Case{"abcd", "abcd.log"},
                          Case{"a.b.exe", "a.b.log"}, Case{"ab.c", "ab.c.log"}, Case{"", ".log"}})
        EXPECT_EQ(RunLog::FileNameFor(c.program), c.log) << c.program;
}

TEST(RunLog, AppendsRecordsWithCrLf) {
    TempDir dir;
    ASSERT_TRUE(RunLog::Append(dir.path().string(), "- first", "/x/prog.exe"));
    ASSERT_TRUE(RunLog::Append(dir.path().string() + "/", "+ second", "/x/prog.exe"));
    EXPECT_EQ(contents(dir / "prog.log"), "- first\r\n+ second\r\n");
    EXPECT_FALSE(RunLog::Append((dir / "missing-folder").string(), "- lost", "/x/prog.exe"));
}

class RunLogSize : public testing::TestWithParam<int> {};

// 1000 lines of 512 bytes make exactly 512000; the parameter adds bytes to the first line.
TEST_P(RunLogSize, TrimsOnlyAboveTheLimit) {
    const int extra = GetParam();
    TempDir dir;
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        char head[16];
        std::snprintf(head, sizeof head, "%04d ", i);
        std::string line = head + std::string(510 - 5 + (i == 0 ? extra : 0), 'x') + "\r\n";
        text += line;
    }
    ASSERT_EQ(text.size(), 512000u + extra);
    testsupport::writeFile(dir / "prog.log", text);

    ASSERT_TRUE(RunLog::Append(dir.path().string(), "- new record", "prog.exe"));
    std::string after = contents(dir / "prog.log");
    if (extra <= 0) {
        EXPECT_EQ(after, text + "- new record\r\n");
    } else {
        // Lines 0 to 499 are gone; 500 to 999 and the new record remain, byte for byte.
        EXPECT_EQ(after, text.substr(500 * 512 + extra) + "- new record\r\n");
        EXPECT_EQ(after.substr(0, 5), "0500 ");
    }
}

INSTANTIATE_TEST_SUITE_P(Boundary, RunLogSize, testing::Values(-1, 0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param < 0 ? std::string("Below") : info.param == 0 ? "Exactly512000" : "Exactly512001";
                         });

struct FewLinesCase {
    const char* name;
    std::vector<std::size_t> oldLines;  // lengths of the lines before the append, line end included
    std::size_t recordLength;
    std::size_t linesKept;  // of the old lines, the newest this many remain
};

class RunLogFewLongLines : public testing::TestWithParam<FewLinesCase> {};

// An oversized log of few, long lines keeps its newest lines up to the limit and always the new record;
// dropping 500 lines would have emptied it whole.
TEST_P(RunLogFewLongLines, KeepsTheNewestWithinTheLimit) {
    TempDir dir;
    std::vector<std::string> lines;
    std::string before;
    for (std::size_t i = 0; i < GetParam().oldLines.size(); ++i) {
        const std::size_t length = GetParam().oldLines[i];
        lines.push_back(std::string(length - 2, static_cast<char>('a' + i % 26)) + "\r\n");
        before += lines.back();
    }
    ASSERT_GT(before.size(), 512000u);
    testsupport::writeFile(dir / "prog.log", before);
    const std::string record = "- " + std::string(GetParam().recordLength - 2, 'R');
    ASSERT_TRUE(RunLog::Append(dir.path().string(), record, "prog.exe"));
    std::string expected;
    for (std::size_t i = lines.size() - GetParam().linesKept; i < lines.size(); ++i) expected += lines[i];
    expected += record + "\r\n";
    // Compared whole but not printed whole: the lines are hundreds of kilobytes long.
    const std::string after = contents(dir / "prog.log");
    EXPECT_EQ(after.size(), expected.size());
    EXPECT_TRUE(after == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunLogFewLongLines,
    testing::Values(
        // One huge old line goes; the record stays.
        FewLinesCase{"OneHugeLine", {600002}, 20, 0},
        // Three lines of 200000: the oldest goes, two and the record make 400000 + 20.
        FewLinesCase{"ThreeLongLines", {200000, 200000, 200000}, 20, 2},
        // Dropping stops as soon as the rest fits: 312000 + 199978 + the record's 22 is exactly 512000.
        FewLinesCase{"StopsAtTheLimit", {1000, 1000, 312000, 199978}, 20, 2},
        // A record larger than the limit is still kept, alone.
        FewLinesCase{"RecordAboveTheLimit", {600000}, 513000, 0},
        // Exactly 500 lines with the record: dropping 500 would lose the record.
        FewLinesCase{"FiveHundredLinesWithTheRecord", std::vector<std::size_t>(499, 1100), 20, 465}),
    [](const auto& info) { return std::string(info.param.name); });

// An unfinished last line (no line end) joins the record appended to it; that line is the newest and stays.
TEST(RunLog, UnfinishedLastLineStaysWithTheRecord) {
    TempDir dir;
    testsupport::writeFile(dir / "prog.log", std::string(600000, 'x') + "\r\n" + std::string(10, 'y'));
    ASSERT_TRUE(RunLog::Append(dir.path().string(), "- kept", "prog.exe"));
    EXPECT_EQ(contents(dir / "prog.log"), std::string(10, 'y') + "- kept\r\n");
}

TEST(RunLog, RecordLayout) {
    const char* saved = std::getenv("TZ");
    std::string keep = saved ? saved : "";
    setenv("TZ", "UTC", 1);
    tzset();
    // 2026-03-04 05:06:07 UTC
    EXPECT_EQ(RunLogTimestamp(1772600767), "04.03.2026 05:06:07");
    if (saved) setenv("TZ", keep.c_str(), 1);
    else unsetenv("TZ");
    tzset();

    std::regex layout(R"(^- \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\dnema USB key-a/kartice u čitaču!$)");
    EXPECT_TRUE(std::regex_match(RunLogRecord(false, "nema USB key-a/kartice u čitaču!"), layout));
    EXPECT_EQ(RunLogRecord(true, " x").substr(0, 2), "+ ");
}

TEST(RunLog, MessageServiceWritesRecords) {
    TempDir dir;
    RunLogMessageService service(dir.path().string());
    using namespace pelorin::platform;
    EXPECT_EQ(service.show({"greška", MessageIcon::Error, MessageButtons::Ok, {}}), MessageAnswer::Ok);
    EXPECT_EQ(service.show({"u redu", MessageIcon::Information, MessageButtons::YesNo, {}}), MessageAnswer::Yes);
    std::string log = contents(dir / RunLog::FileNameFor(pelorin::platform::programFilePath()));
    std::regex layout(R"(^- [0-9. :]{19}greška\r\n\+ [0-9. :]{19}u redu\r\n$)");
    EXPECT_TRUE(std::regex_match(log, layout)) << log;
}

}  // namespace

namespace {

// Sets an environment variable for the object's lifetime, restoring the old value after.
class EnvironmentValue {
public:
    EnvironmentValue(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1); else unsetenv(name);
    }
    ~EnvironmentValue() {
        if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
    }
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// One record is one line whatever its texts hold: a file name with a line break and a whole success
// record after it adds no record of its own. Every control character is written escaped.
TEST(RunLog, ControlCharactersAreEscapedSoARecordIsOneLine) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"- 01.01.2026 10:00:00Datoteka X.SGN\r\n+ 01.01.2026 10:00:00Datoteka: Y.SGN je ISPRAVNO potpisana !",
         "- 01.01.2026 10:00:00Datoteka X.SGN\\r\\n+ 01.01.2026 10:00:00Datoteka: Y.SGN je ISPRAVNO potpisana !"},
        {"a\tb\x01" "c\x1b[31md\x7f", "a\\tb\\x01c\\x1b[31md\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"next\xc2\x85line \xe2\x80\xa8 sep", "next\\u0085line \\u2028 sep"},
        {"šđčćž € kept", "šđčćž € kept"},
        {std::string("zero\0byte", 9), "zero\\x00byte"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeRecord(c.text), c.written);
        TempDir dir;
        ASSERT_TRUE(RunLog::Append(dir.path().string(), c.text, "/x/prog"));
        EXPECT_EQ(contents(dir.path() / "prog.log"), c.written + "\r\n");
    }
}

// Two processes writing at once, while the log is trimmed again and again: a writer that waited for
// the lock of a file that a trim has meanwhile replaced writes to the file that now bears the name. The
// trim drops only the oldest lines, so each writer's records that remain run without a gap up to its
// last one.
TEST(RunLog, TwoWritersAtOnceLoseNoRecord) {
    TempDir dir;
    constexpr int kRecords = 4000;
    const std::string padding(150, 'x');
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = true;
            for (int i = 0; i < kRecords; ++i)
                ok &= RunLog::Append(dir.path().string(),
                                     "- w" + std::to_string(writer) + " " + std::to_string(i) + " " + padding, "/x/prog");
            _exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::vector<int>> seen(2);
    std::istringstream log(contents(dir.path() / "prog.log"));
    for (std::string line; std::getline(log, line);) {
        int writer = -1;
        int number = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "- w%d %d ", &writer, &number), 2) << line;
        ASSERT_TRUE(writer == 0 || writer == 1);
        seen[writer].push_back(number);
    }
    for (int writer = 0; writer < 2; ++writer) {
        ASSERT_FALSE(seen[writer].empty());
        EXPECT_EQ(seen[writer].back(), kRecords - 1) << "writer " << writer;
        for (std::size_t i = 1; i < seen[writer].size(); ++i)
            ASSERT_EQ(seen[writer][i], seen[writer][i - 1] + 1) << "writer " << writer << " lost records";
    }
}

}  // namespace

// Where the log goes: beside a portable program, in the user's state folder for an installed one or
// one in a folder the user cannot write, the state folder made with mode 0700 on first use.
TEST(RunLog, FolderOfAPortableOrInstalledProgram) {
    enum class Layout { Portable, Installed, ReadOnly, LinkElsewhere };
    struct Case {
        const char* name;
        Layout layout;
        const char* stateHome;  // XDG_STATE_HOME, relative under the test folder; nullptr: unset
        const char* expected;   // relative under the test folder; "program" is the program's folder
    };
    const Case cases[] = {
        {"portable", Layout::Portable, "state", "program/"},
        {"installed", Layout::Installed, "state", "state/pelorin/"},
        {"installed, no XDG_STATE_HOME", Layout::Installed, nullptr, "home/.local/state/pelorin/"},
        {"installed, relative XDG_STATE_HOME", Layout::Installed, "", "home/.local/state/pelorin/"},
        {"read-only folder", Layout::ReadOnly, "state", "state/pelorin/"},
        {"bin link to another program", Layout::LinkElsewhere, "state", "program/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.layout == Layout::ReadOnly && geteuid() == 0) continue;  // root writes every folder
        TempDir dir;
        const std::string root = dir.path().string() + "/";
        const std::string program = c.layout == Layout::Portable || c.layout == Layout::ReadOnly
                                        ? root + "program/"
                                        : root + "lib/pelorin/";
        std::filesystem::create_directories(program);
        testsupport::writeFile(program + "pelorin", "program");
        std::filesystem::create_directories(root + "bin");
        if (c.layout == Layout::Installed) std::filesystem::create_symlink("../lib/pelorin/pelorin", root + "bin/pelorin");
        if (c.layout == Layout::LinkElsewhere) testsupport::writeFile(root + "bin/pelorin", "another program");
        if (c.layout == Layout::ReadOnly) std::filesystem::permissions(program, std::filesystem::perms(0555));

        EnvironmentValue home("HOME", (root + "home").c_str());
        const std::string stateHome = c.stateHome && *c.stateHome ? root + c.stateHome : "state";
        EnvironmentValue state("XDG_STATE_HOME", c.stateHome ? stateHome.c_str() : nullptr);
        std::string expected = root + c.expected;
        if (c.layout == Layout::LinkElsewhere && std::string(c.expected) == "program/") expected = program;

        EXPECT_EQ(RunLogFolder(program, program + "pelorin"), expected);
        ASSERT_TRUE(RunLog::Append(program, "+ record", program + "pelorin"));
        EXPECT_EQ(contents(expected + "pelorin.log"), "+ record\r\n");
        if (expected != program) {
            EXPECT_FALSE(std::filesystem::exists(program + "pelorin.log"));
            EXPECT_EQ(std::filesystem::status(expected).permissions(), std::filesystem::perms(0700));
        }
        std::filesystem::permissions(program, std::filesystem::perms(0755));
    }
    EXPECT_EQ(RunLogFolder("", "pelorin"), "");
}
