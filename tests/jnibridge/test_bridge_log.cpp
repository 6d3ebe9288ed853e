// The bridge's log file: record format, line ends, formats, call outcomes and the size limit.
#include "bridge_log.h"
#include "bridge_state.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace zentarikon;
using testsupport::TempDir;

namespace {

// Matches the 24-character stamp field by field: weekday, month, two-digit day, time and
// four-digit year, for example "Thu Jan 01 00:00:00 1970" for time 0 in UTC. The parts add up as
// 3+1+3+1+2+1+8+1+4 = 24, the length the tests below assert.
const char* const kStamp = R"([A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4})";

// Reads the whole file on every call. The tests take its size before a log call and keep only the
// bytes added after that offset.
std::string ReadText(const std::filesystem::path& path) {
    const auto bytes = testsupport::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// One record as the file holds it, with `message` already in its CR LF form.
std::string RecordPattern(const std::string& escapedMessage) {
    // The stamp pattern goes in unescaped as regex, while the message must arrive already
    // regex-escaped.
    return std::string(kStamp) + "\r\n> " + escapedMessage + "\r\n";
}

// Each test logs to its own file in a fresh temporary folder.
class BridgeLog : public ::testing::Test {
protected:
    void SetUp() override {
        // StartLog answers 1 on success. It writes the started record at once, so start_ takes the
        // size after that record, and Written() then excludes it.
        ASSERT_EQ(1, StartLog(path().c_str()));
        start_ = ReadText(path()).size();
    }
    std::string path() const { return (dir_ / "bridge.log").string(); }
    // What was written since SetUp.
    std::string Written() const { return ReadText(path()).substr(start_); }

    TempDir dir_;
    std::size_t start_ = 0;
};

// `date` runs with the C locale and UTC so that its names are English, its day is zero-padded, and
// it sees the same time zone as the setenv below.
TEST(BridgeLogTimeStamp, IsFixedEnglishAsctimeWithZeroPaddedDay) {
    if (!testsupport::haveTool("date")) GTEST_SKIP() << "date is not installed";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 4102444799 lies beyond the signed 32-bit range, so the stamp has to be right for 64-bit
    // times too.
    for (std::int64_t t : {0LL, 951782400LL, 1000000000LL, 1700000000LL, 4102444799LL}) {
        char stamp[64];
        detail::FormatTimeStamp(t, stamp);
        const std::string expected =
            testsupport::runOrFail("LC_ALL=C TZ=UTC date -u -d @" + std::to_string(t) + " '+%a %b %d %T %Y'");
        // `date` ends its output with a newline, which is cut before comparing.
        EXPECT_EQ(expected.substr(0, expected.find('\n')), stamp) << "time " << t;
        EXPECT_EQ(24u, std::string(stamp).size());
    }
}

TEST_F(BridgeLog, StartWritesTheStartedLineAsOneRecord) {
    // regex_match needs the whole file to match, so StartLog must leave exactly one record and
    // nothing more.
    EXPECT_TRUE(std::regex_match(ReadText(path()), std::regex(RecordPattern(R"(\*\*\* Started logging \*\*\*)"))));
}

TEST_F(BridgeLog, EveryLineEndIsCrLfEvenInsideAMessage) {
    // LogLine answers 1 when the record was written.
    EXPECT_EQ(1, LogLine("first\nsecond"));
    EXPECT_TRUE(std::regex_match(Written(), std::regex(RecordPattern("first\r\nsecond")))) << Written();
}

TEST_F(BridgeLog, FormatsInsertSixteenUpperCaseDigitsOrTheText) {
    struct Case {
        const char* format;
        std::int64_t value;
        const char* text;  // nullptr: LogLineInt
        const char* expected;
    } cases[] = {
        {"jdirect_GetLibVersion - version: %p", 9, nullptr, "jdirect_GetLibVersion - version: 0000000000000009"},
        {"jdirect_EnableZentarikon enable: %p", -1, nullptr, "jdirect_EnableZentarikon enable: FFFFFFFFFFFFFFFF"},
        {"at %p", 0x7F12ABCD0010LL, nullptr, "at 00007F12ABCD0010"},
        {"Loading library: %s", 0, "/opt/100%s/lib.so", "Loading library: /opt/100%s/lib.so"},
        {"Cryptoki.............Function '%s' not supported", 0, "C_Sign",
         "Cryptoki.............Function 'C_Sign' not supported"},
        {"100%% %s", 0, "done", "100% done"},
    };
    // For each case, the record is the bytes added by the call. Its stamp line is skipped by
    // starting after the first CR LF. %p gives 16 zero-padded upper-case hex digits, so -1 becomes
    // sixteen F's. In the text cases, a '%s' inside the inserted text stays literal, and "%%"
    // becomes "%".
    for (const Case& c : cases) {
        const std::size_t before = ReadText(path()).size();
        if (c.text == nullptr) {
            LogLineInt(c.format, c.value);
        } else {
            LogLineText(c.format, c.text);
        }
        const std::string record = ReadText(path()).substr(before);
        EXPECT_EQ(std::string("> ") + c.expected + "\r\n", record.substr(record.find("\r\n") + 2)) << c.format;
    }
}

// Code 0 is written as "(Ok)". Any other code is written in octal and gets a name only if CkrName
// has one. For example, 0xA0 = 160 = octal 240, 0x150 = 336 = octal 520, and 0x80000000 = 2^31 =
// octal 2 followed by ten zeros.
TEST_F(BridgeLog, CallOutcomesNameKnownCodesAndWriteTheCodeInOctal) {
    struct Case {
        unsigned long rv;
        const char* function;
        const char* expected;
    } cases[] = {
        {0x0, "C_Sign", "Cryptoki............. C_Sign (Ok)"},
        {0xA0, "C_Login", "Cryptoki: Cryptoki... FAILED C_Login => CKR_PIN_INCORRECT (240)"},
        {0x150, "C_Sign", "Cryptoki: Cryptoki... FAILED C_Sign => 520"},  // CKR_BUFFER_TOO_SMALL has no name
        {0xA4, "C_Login", "Cryptoki: Cryptoki... FAILED C_Login => 244"},  // nor CKR_PIN_LOCKED
        {0x80000000, "C_Sign", "Cryptoki: Cryptoki... FAILED C_Sign => CKR_VENDOR_DEFINED (20000000000)"},
        {0x80000001, "C_Sign", "Cryptoki: Cryptoki... FAILED C_Sign => 20000000001"},
        {0x52, "C_Digest", "Cryptoki: Cryptoki... FAILED C_Digest => CKR_FUNCTION_PARALLEL (122)"},
    };
    for (const Case& c : cases) {
        const std::size_t before = ReadText(path()).size();
        LogCallResult(c.rv, c.function);
        const std::string record = ReadText(path()).substr(before);
        // Each call must add exactly one record: one stamp line, then one "> " line.
        EXPECT_TRUE(std::regex_match(record, std::regex(std::string(kStamp) + "\r\n> .*\r\n")));
        EXPECT_EQ(std::string("> ") + c.expected + "\r\n", record.substr(record.find("\r\n") + 2));
    }
}

// Both counts are printed in decimal. 0xFFFFFFFF * 24 = 103079215080 shows that needs is not cut
// to 32 bits. The "C_%s" case shows that the function and argument names are never used as a
// format.
TEST_F(BridgeLog, ARefusedCallNamesTheFunctionTheArrayAndBothCountsInDecimal) {
    struct Case {
        const char* function;
        const char* argument;
        unsigned long holds;
        unsigned long needs;
        const char* unit;
        const char* expected;
    } cases[] = {
        {"C_GetSlotList", "pSlotList", 1, 10, "elements",
         "Cryptoki.............Function 'C_GetSlotList' refused: pSlotList too short (1 of 10 elements)"},
        {"C_Sign", "pData", 16, 0xFFFFFFFFUL, "bytes",
         "Cryptoki.............Function 'C_Sign' refused: pData too short (16 of 4294967295 bytes)"},
        // Counts of structures are shown as the bytes they take, and may exceed 32 bits.
        {"C_CreateObject", "pTemplate", 48, 0xFFFFFFFFUL * 24, "bytes",
         "Cryptoki.............Function 'C_CreateObject' refused: pTemplate too short (48 of 103079215080 bytes)"},
        // A name holding '%' is written as it is.
        {"C_%s", "p%p", 0, 1, "elements",
         "Cryptoki.............Function 'C_%s' refused: p%p too short (0 of 1 elements)"},
    };
    for (const Case& c : cases) {
        const std::size_t before = ReadText(path()).size();
        LogRefusedCall(c.function, c.argument, c.holds, c.needs, c.unit);
        const std::string record = ReadText(path()).substr(before);
        EXPECT_TRUE(std::regex_match(record, std::regex(std::string(kStamp) + "\r\n> .*\r\n"))) << record;
        EXPECT_EQ(std::string("> ") + c.expected + "\r\n", record.substr(record.find("\r\n") + 2));
    }
}

// Here fits makes a record of 65507 + 28 = 65535 characters and is written. tooBig makes one of
// 65536 characters, so LogLine answers 0. In its place comes a marker with no line end, and the
// next record is still written normally.
TEST_F(BridgeLog, ARecordOf65536CharactersIsReplacedWithoutLineEnd) {
    // The record counts stamp (24) + line end + "> " + message + line end: 28 more than the message.
    const std::string fits(65535 - 28, 'a');
    const std::string tooBig(65536 - 28, 'b');
    EXPECT_EQ(1, LogLine(fits.c_str()));
    EXPECT_EQ(0, LogLine(tooBig.c_str()));
    EXPECT_EQ(1, LogLine("next"));
    const std::string written = Written();
    // The long record, checked piecewise (std::regex recurses per character).
    const std::size_t stampEnd = written.find("\r\n");
    // Written() begins right at the first new record, so its stamp must end at offset 24.
    ASSERT_EQ(24u, stampEnd);
    EXPECT_TRUE(std::regex_match(written.substr(0, stampEnd), std::regex(kStamp)));
    // The four bytes after the stamp are CR LF "> ", and the message is followed by its own CR LF.
    EXPECT_EQ("\r\n> " + fits + "\r\n", written.substr(stampEnd, 2 + 2 + fits.size() + 2));
    const std::string rest = written.substr(stampEnd + 2 + 2 + fits.size() + 2);
    // No line end after the marker: the next time stamp follows on the same line.
    EXPECT_TRUE(std::regex_match(rest, std::regex(R"(\?\?\? TO BIG FOR LOG \?\?\?)" + RecordPattern("next"))))
        << rest;
    // No byte of the refused message may reach the file, not even partially.
    EXPECT_EQ(std::string::npos, written.find('b'));
}

// 8 threads each write 200 records of about 3010 characters at the same time. The file is then
// parsed record by record.
TEST_F(BridgeLog, RecordsOfConcurrentCallersNeverInterleave) {
    const int threads = 8;
    const int perThread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            // Long enough that a record split into pieces would show.
            const std::string message = "thread " + std::to_string(t) + " " + std::string(3000, char('a' + t));
            for (int i = 0; i < perThread; ++i) LogLine(message.c_str());
        });
    }
    for (auto& w : workers) w.join();

    const std::string written = Written();
    std::size_t records = 0;
    // Each pass needs a 24-character stamp line, then a "> thread" line whose last 3000 characters
    // are one repeated letter. Bytes of another record anywhere in it would shift the stamp or
    // break the run.
    for (std::size_t at = 0; at < written.size(); ++records) {
        const std::size_t stampEnd = written.find("\r\n", at);
        ASSERT_EQ(at + 24, stampEnd) << "record " << records;
        const std::size_t lineEnd = written.find("\r\n", stampEnd + 2);
        ASSERT_NE(std::string::npos, lineEnd);
        const std::string line = written.substr(stampEnd + 2, lineEnd - stampEnd - 2);
        ASSERT_EQ(0u, line.rfind("> thread ", 0));
        // The fill letter is taken from the line's own end, so this checks the run is uniform, not
        // which thread wrote it.
        const char fill = line.back();
        EXPECT_EQ(std::string(3000, fill), line.substr(line.size() - 3000)) << "record " << records;
        at = lineEnd + 2;
    }
    // Exactly 1600 records shows that none was lost or merged.
    EXPECT_EQ(std::size_t(threads * perThread), records);
}

TEST(BridgeLogPath, OfTwoHundredSixtyCharactersIsRefusedAndTheEarlierFileStays) {
    TempDir dir;
    const auto first = dir / "first.log";
    ASSERT_EQ(1, StartLog(first.string().c_str()));

    // Nested folders so that the 259-character path can really be created.
    std::string folder = dir.path().string();
    while (folder.size() < 230) folder += "/" + std::string(20, 'd');
    // The loop above stopped with the folder between 230 and 249 characters. That leaves 259 -
    // size - 1 positive, at least 9, for the file name.
    std::filesystem::create_directories(folder);
    // The folder, a '/' and the name together total exactly 259 characters, and path260 exactly
    // 260.
    const std::string path259 = folder + "/" + std::string(259 - folder.size() - 1, 'x');
    const std::string path260 = folder + "/" + std::string(260 - folder.size() - 1, 'y');
    ASSERT_EQ(259u, path259.size());
    const std::string path600 = folder + "/" + std::string(600, 'z');

    // Paths of 260 characters or more are refused with 0. The log stays on the first file.
    EXPECT_EQ(0, StartLog(path260.c_str()));
    EXPECT_EQ(0, StartLog(path600.c_str()));
    EXPECT_EQ(1, LogLine("still the first file"));
    EXPECT_NE(std::string::npos, ReadText(first).find("> still the first file\r\n"));
    // A refused path is never created.
    EXPECT_FALSE(std::filesystem::exists(path260));

    EXPECT_EQ(1, StartLog(path259.c_str()));
    EXPECT_EQ(1, LogLine("second file"));
    EXPECT_NE(std::string::npos, ReadText(path259).find("> second file\r\n"));
    // The recorded path changes only after a successful start.
    EXPECT_EQ(state::LogFilePath(), path259);
}

// A file that cannot be opened makes both StartLog and LogLine answer 0, without anything else
// visible.
TEST(BridgeLogPath, ThatCannotBeOpenedDropsTheRecordQuietly) {
    TempDir dir;
    EXPECT_EQ(0, StartLog((dir / "no-such-folder/bridge.log").string().c_str()));
    EXPECT_EQ(0, LogLine("dropped"));
}

// Runs in a process of its own (each test is one under CTest): logging has never been started.
TEST(BridgeLogOff, WritesNothingBeforeStartLog) {
    // loggingOn is process-wide state. If an earlier test in this process started logging, there
    // is nothing left to check here.
    if (state::loggingOn.load() != 0) GTEST_SKIP() << "logging was started by an earlier test in this process";
    TempDir dir;
    const auto cwd = std::filesystem::current_path();
    // The working folder becomes the empty temporary folder. Any file the calls create relative to
    // it would then show up in the check below.
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(0, LogLine("nobody reads this"));
    LogLineInt("%p", 1);
    LogCallResult(0xA0, "C_Login");
    // The old folder is restored before the check, so a failed expectation still leaves the
    // process where it started.
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
