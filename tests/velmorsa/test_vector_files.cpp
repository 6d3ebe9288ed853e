// The reader of the known-answer vector files in tests/data: what a well-formed file gives, and that
// every kind of malformed file turns into one LoadError record that fails its test case.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_vectors.h"

namespace {

using testsupport::Bytes;
using testsupport::parseVectors;
using testsupport::VectorError;
using testsupport::VectorRecord;

// The message a call throws, or "" when it does not throw.
template <typename F>
std::string thrown(F call) {
    // Only VectorError is caught, so any other exception escapes `thrown` and fails the test
    // rather than reading as "".
    try {
        call();
    } catch (const VectorError& e) {
        return e.what();
    }
    return "";
}

TEST(VectorFileFormat, RecordsInFileOrder) {
    const std::string text =
        "# leading comment\n"
        "\n"
        "name = first case\n"
        "key = 00 01 FF\n"
        "  # a comment inside a record does not end it\n"
        "message =   two words  \n"
        "\r\n"
        "\n"
        "key=0a0B\r\n"
        "message =\n"
        "count = 0x10\n";
    // The trailing arguments list required keys ("key", "message") and optional ones ("count");
    // "name" is accepted without being listed.
    const auto records = parseVectors(text, "sample.txt", {"key", "message"}, {"count"});
    ASSERT_EQ(records.size(), 2u);

    const VectorRecord& first = records[0];
    EXPECT_TRUE(first.error().empty());
    EXPECT_EQ(first.origin(), "sample.txt");
    EXPECT_EQ(first.line(), 3u);
    EXPECT_EQ(first.index(), 0u);
    const std::vector<VectorRecord::Entry> entries = {
        {"name", "first case"}, {"key", "00 01 FF"}, {"message", "two words"}};
    // Values are trimmed at both ends, inner blanks kept, and entries come back in file order.
    EXPECT_EQ(first.entries(), entries);
    EXPECT_EQ(first.hex("key"), (Bytes{0x00, 0x01, 0xFF}));
    // Blanks in the name become underscores: "first case" gives "first_case".
    EXPECT_EQ(first.name(), "first_case");
    EXPECT_FALSE(first.has("count"));

    const VectorRecord& second = records[1];
    EXPECT_EQ(second.line(), 9u);
    EXPECT_EQ(second.index(), 1u);
    // Hex digits of either case, with or without blanks between bytes: "0a0B" reads as 0A 0B.
    EXPECT_EQ(second.hex("key"), (Bytes{0x0A, 0x0B}));
    EXPECT_EQ(second.text("message"), "");
    // A "0x" prefix makes the number hex, so "0x10" is 16.
    EXPECT_EQ(second.number("count"), 16u);
    // The fallback name is "Record" plus the record's index, here 1.
    EXPECT_EQ(second.name(), "Record1") << "without a name, the index";

    std::ostringstream printed;
    testsupport::PrintTo(second, &printed);
    // PrintTo shows a record as origin:line.
    EXPECT_EQ(printed.str(), "sample.txt:9");
}

TEST(VectorFileFormat, ValuesAreCheckedWhereTheyAreRead) {
    // All six bad values load into one record without error; each fails only when hex or number
    // reads it.
    const auto records = parseVectors(
        "odd = ABC\nletter = 0G\nsplit = A B\nnumber = 12x\nhuge = 18446744073709551616\nmax = 0xFFFFFFFFFFFFFFFF\n",
        "values.txt", {}, {"odd", "letter", "split", "number", "huge", "max"});
    ASSERT_EQ(records.size(), 1u);
    const VectorRecord& r = records[0];
    // Read errors start with origin, line and the key in backquotes.
    EXPECT_NE(thrown([&] { r.hex("odd"); }).find("values.txt:1: `odd`"), std::string::npos);
    EXPECT_NE(thrown([&] { r.hex("letter"); }), "");
    EXPECT_NE(thrown([&] { r.hex("split"); }), "") << "a blank inside a byte";
    EXPECT_NE(thrown([&] { r.number("number"); }), "");
    // 18446744073709551616 is 2^64, one past UINT64_MAX, so it overflows, while 0xFFFFFFFFFFFFFFFF
    // on the next line fits exactly.
    EXPECT_NE(thrown([&] { r.number("huge"); }), "");
    EXPECT_EQ(r.number("max"), UINT64_MAX);
    EXPECT_NE(thrown([&] { r.text("absent"); }).find("no `absent`"), std::string::npos);
}

struct Malformed {
    const char* name;
    const char* text;
    // Zero only for the empty file, which has no line to point at.
    size_t line;        // where the error is reported
    const char* cause;  // part of the message
};

class MalformedVectorFile : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedVectorFile, BecomesOneFailingRecord) {
    const Malformed& m = GetParam();
    const auto records = parseVectors(m.text, "bad.txt", {"key"}, {"extra"});
    ASSERT_EQ(records.size(), 1u) << "the whole file is refused, not just the broken record";
    const VectorRecord& r = records[0];
    EXPECT_EQ(r.name(), "LoadError");
    EXPECT_EQ(r.line(), m.line);
    const std::string expected = "bad.txt:" + std::to_string(m.line) + ": ";
    EXPECT_EQ(r.error().substr(0, expected.size()), expected) << r.error();
    EXPECT_NE(r.error().find(m.cause), std::string::npos) << r.error();
    // Whatever the test case asks of it fails with the reason.
    EXPECT_EQ(thrown([&] { r.text("key"); }), r.error());
    EXPECT_EQ(thrown([&] { r.hex("key"); }), r.error());
    EXPECT_EQ(thrown([&] { r.number("key"); }), r.error());
    // Even has() throws on a LoadError record instead of answering false.
    EXPECT_EQ(thrown([&] { r.has("key"); }), r.error());
    EXPECT_EQ(thrown([&] { r.entries(); }), r.error());
}

INSTANTIATE_TEST_SUITE_P(
    Files, MalformedVectorFile,
    ::testing::Values(Malformed{"Empty", "", 0, "no records"},
                      Malformed{"OnlyComments", "# nothing\n\n# here\n", 3, "no records"},
                      Malformed{"LineWithoutEquals", "key = 00\n\nkey 00\n", 3, "expected `key = value`"},
                      Malformed{"EmptyKey", "= 00\n", 1, "not a key"},
                      Malformed{"KeyWithBlank", "the key = 00\n", 1, "not a key"},
                      Malformed{"UnexpectedKey", "key = 00\nkye = 01\n", 2, "unexpected key `kye`"},
                      Malformed{"RepeatedKey", "key = 00\nextra = 1\nkey = 01\n", 3, "given twice"},
                      Malformed{"MissingRequiredKey", "key = 00\n\nextra = 1\n\nkey = 02\n", 3, "no `key`"},
                      Malformed{"MissingKeyInLastRecord", "key = 00\n\nextra = 1", 3, "no `key`"},
                      Malformed{"TwoRecordsOfOneName", "name = a b\nkey = 00\n\nname = a_b\nkey = 01\n", 4,
                                "a second record named a_b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VectorFileFormat, MissingFileIsALoadError) {
    // A file that cannot be opened yields the same single LoadError record as a malformed one.
    const auto records = testsupport::loadVectors("no-such-file.txt", {"key"});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name(), "LoadError");
    EXPECT_NE(records[0].error().find("cannot open"), std::string::npos) << records[0].error();
    EXPECT_NE(thrown([&] { records[0].text("key"); }), "");
}

TEST(VectorFileFormat, DataFolderIsTheSourceTreesTestsData) {
    // testDataDir must name an existing folder whose path ends in tests/data.
    EXPECT_TRUE(std::filesystem::is_directory(testsupport::testDataDir())) << testsupport::testDataDir();
    EXPECT_EQ(testsupport::testDataDir().filename(), "data");
    EXPECT_EQ(testsupport::testDataDir().parent_path().filename(), "tests");
}

}  // namespace
