// ZN batches built in the test, good and bad, plain and inside signed-file containers.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <utility>

#include <sys/stat.h>

#include "container/container_writer.h"
#include "platform/message_service.h"
#include "test_support.h"
#include "zn/cp1250.h"
#include "zn/zn_parser.h"
#include "zn_test_batches.h"

using namespace pelorin::zn;
using testsupport::TempDir;

namespace {

using zntest::Header;
using zntest::Join;
using zntest::Order;
using zntest::Record;
using zntest::Unit;

// The two order amounts add up to the unit total (12000 + 345 = 12345); the total is written 15
// characters wide and each amount 13, the widths of totalAmount and amount in the layout test
// below.
const std::string kTotal12345 = "000000000012345";
const std::string kAmount12000 = "0000000012000";
const std::string kAmount345 = "0000000000345";

// A valid batch of one header, one unit that declares 2 orders and a total of 12345, and the two
// orders whose amounts make that total; most table cases are this batch with a single line swapped
// out.
std::vector<std::string> GoodLines() {
    return {Header(), Unit(kTotal12345, "00002"), Order(kAmount12000), Order(kAmount345)};
}

// One table row: the batch text, whether it must parse, whether the failure must be flagged as a
// conversion error, and how many units the parser must have built by the time it stops.
struct BatchCase {
    const char* name;
    std::string text;
    bool valid;
    bool conversionError = false;
    std::size_t units = 0;  // units made, valid or not
};

// Test listings show the case's name rather than the bytes of the record.
void PrintTo(const BatchCase& batch, std::ostream* out) { *out << batch.name; }

// Each case carries the units count expected even on failure, because units built before the fault
// stay in the list; for example, Line251 keeps its 1 unit, while OrderRightAfterHeader keeps 0.
std::vector<BatchCase> Cases() {
    std::vector<std::string> good = GoodLines();
    // Copies the good lines, replaces the one at index, and joins them, so a case differs from the
    // good batch in exactly one record.
    auto with = [&](std::size_t index, const std::string& line) {
        std::vector<std::string> lines = good;
        lines[index] = line;
        return Join(lines);
    };
    // AmountNotANumberCountsAsZero traces the zero rule: the orders are 12000 and "12x5", the
    // second counts as 0, and 12000 + 0 matches the unit total of 12000. The Line251 and Line249
    // cases make an order one byte longer or shorter than the 250-byte record. LfCrIsTwoLineEnds
    // yields an empty line right after the header, so no unit is made.
    std::vector<BatchCase> cases = {
        {"Good", Join(good), true, false, 1},
        {"GoodLf", Join(good, "\n"), true, false, 1},
        {"GoodCr", Join(good, "\r"), true, false, 1},
        {"GoodWithoutFinalLineEnd", Join(good, "\r\n", false), true, false, 1},
        {"UnitWithoutOrders", Join({Header(), Unit("000000000000000", "00000")}), true, false, 1},
        {"TwoUnits",
         Join({Header(), Unit("000000000000100", "00001"), Order("0000000000100"), Unit(kTotal12345, "00002"),
               Order(kAmount12000), Order(kAmount345)}),
         true, false, 2},
        {"BlanksAroundNumbers",
         Join({Header(), Unit("    12345      ", " 2   "), Order("  12000      "), Order("345          ")}), true,
         false, 1},
        {"LeadingFieldsOfControlCharacters", with(1, Unit(kTotal12345, "00002", " \t   ", "\t            ")), true,
         false, 1},
        {"AmountNotANumberCountsAsZero",
         Join({Header(), Unit("000000000012000", "00002"), Order(kAmount12000), Order("   12x5      ")}), true,
         false, 1},
        {"FormatMark702", with(0, Header("702")), false, false, 0},
        {"Line251", with(2, Order(kAmount12000) + " "), false, false, 1},
        {"Line249", with(2, Order(kAmount12000).substr(1)), false, false, 1},
        {"EmptyLineBetweenRecords", Join({Header(), Unit(kTotal12345, "00002"), "", Order(kAmount12000)}), false,
         false, 1},
        {"LfCrIsTwoLineEnds", Join(good, "\n\r"), false, false, 0},
        {"OrderRightAfterHeader", Join({Header(), Order(kAmount12000), Unit(kTotal12345, "00001")}), false, false, 0},
        {"SecondHeader", Join({Header(), Unit(kTotal12345, "00002"), Header(), Order(kAmount12000)}), false, false, 1},
        {"UnitOnLineOne", Join({Unit("000000000000000", "00000")}), false, false, 0},
        {"AmountOffByOne", with(3, Order("0000000000346")), false, false, 1},
        {"TotalOffByOne", with(1, Unit("000000000012346", "00002")), false, false, 1},
        {"CountMismatch", with(1, Unit(kTotal12345, "00003")), false, false, 1},
        {"NonBlankFirstField", with(1, Unit(kTotal12345, "00002", "  X  ")), false, false, 1},
        {"NonBlankSecondField", with(1, Unit(kTotal12345, "00002", "     ", "     7       ")), false, false, 1},
        {"UnknownRecordType", with(3, Record('5', {})), false, false, 1},
        {"Empty", "", false, false, 0},
        {"OnlyLineEnds", "\r\n\r\n", false, false, 0},
        {"CountNotAnInteger", with(1, Unit(kTotal12345, "00x02")), false, true, 1},
        {"CountBlank", with(1, Unit(kTotal12345, "     ")), false, true, 1},
        {"CountNotAnIntegerAfterAFault",
         Join({Header(), Unit(kTotal12345, "two  "), Order(kAmount12000), "short line"}), false, true, 1},
        {"SumBeyondSixtyFourBits",
         Join({Header(), Unit("-00000000000001", "00002"), Order("9223372036854"), Order("9223372036854")}), false,
         false, 1},
    };
    // The checks stop at the first mismatch, so a later count field is never read.
    cases.push_back({"FirstMismatchStopsTheChecks",
                     Join({Header(), Unit(kTotal12345, "00009"), Order(kAmount12000), Unit(kTotal12345, "abcde")}),
                     false, false, 2});
    // FirstMismatchStopsTheChecks expects no conversion error although "abcde" is not a number:
    // the count 00009 against one order already fails, and 2 units exist by then.
    return cases;
}

// Runs each BatchCase as its own test, named by the case's name field.
class ZNBatches : public ::testing::TestWithParam<BatchCase> {};

// Every case goes through three entry points, which must agree: parsing a file on disk, parsing
// lines already split in memory, and LoadZNFile, which reports through a message service.
TEST_P(ZNBatches, FromAFileAndFromLines) {
    const BatchCase& c = GetParam();
    TempDir dir;
    testsupport::writeFile(dir / "batch.zn", c.text);

    std::unique_ptr<TTipSloga0> header;
    UnitList units;
    ZNReadError error;
    // The nullopt lines argument makes the parser read the batch from the path.
    EXPECT_EQ(ParseZNFile((dir / "batch.zn").string(), std::nullopt, header, units, &error), c.valid);
    // For a failing case, the header pointer must end up null even if the header line itself was
    // read.
    EXPECT_EQ(header != nullptr, c.valid) << "the header is kept only for a valid batch";
    EXPECT_EQ(units.size(), c.units);
    EXPECT_EQ(error.conversionError, c.conversionError) << error.message;

    std::unique_ptr<TTipSloga0> header2;
    UnitList units2;
    ZNReadError error2;
    // When lines are supplied, the path is not read, so a path that does not exist must give the
    // same result as the file did.
    EXPECT_EQ(ParseZNFile("/nonexistent/ignored", SplitZNLines(c.text), header2, units2, &error2), c.valid);
    EXPECT_EQ(units2.size(), c.units);
    EXPECT_EQ(error2.conversionError, c.conversionError);

    ZNBatch batch;
    // Only LoadZNFile's result is compared here; its messages go to the standard error-message
    // service.
    EXPECT_EQ(LoadZNFile(pelorin::platform::standardErrorMessages(), (dir / "batch.zn").string(), batch), c.valid);
}

INSTANTIATE_TEST_SUITE_P(Table, ZNBatches, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<BatchCase>& info) { return info.param.name; });

// The message quotes the count field with its blanks stripped, " 0x2 " becoming '0x2', and a
// hexadecimal prefix is not accepted as an integer.
TEST(ZNParser, ConversionErrorNamesTheField) {
    std::unique_ptr<TTipSloga0> header;
    UnitList units;
    ZNReadError error;
    std::vector<std::string> lines = GoodLines();
    lines[1] = Unit(kTotal12345, " 0x2 ");
    EXPECT_FALSE(ParseZNFile("", lines, header, units, &error));
    EXPECT_TRUE(error.conversionError);
    EXPECT_EQ(error.message, "'0x2' is not a valid integer value");
}

// The parser stores every field as the exact bytes of the line, without decoding or trimming.
TEST(ZNParser, FieldsKeepTheirRawBytes) {
    std::unique_ptr<TTipSloga0> header;
    UnitList units;
    ASSERT_TRUE(ParseZNFile("", GoodLines(), header, units));
    EXPECT_EQ(header->formatMark, "701");
    EXPECT_EQ(header->fileDate, "14032026");
    EXPECT_EQ(header->recordType, "0");
    ASSERT_EQ(units.size(), 1u);
    const TTipSloga9& unit = units[0]->sloga9();
    // The name is 13 plain characters plus 3 code-page bytes, 16 in all, followed by blanks that
    // pad it to the field's 50.
    EXPECT_EQ(unit.payerName, "Ivana Horvat \xC8\xE6\x8A" + std::string(50 - 16, ' '));
    // Decoding is a separate step on the stored bytes, and here it covers only the first 16.
    EXPECT_EQ(Cp1250ToUtf8(unit.payerName.substr(0, 16)), "Ivana Horvat ČćŠ");
    EXPECT_EQ(unit.totalAmount, kTotal12345);
    EXPECT_EQ(unit.orderCount, "00002");
    EXPECT_EQ(unit.valueDate, "15032026");
    ASSERT_EQ(units[0]->orders().size(), 2u);
    const TTipSloga1& order = *units[0]->orders()[1];
    EXPECT_EQ(order.amount, kAmount345);
    EXPECT_EQ(order.debitModel, "99");
    EXPECT_EQ(order.recipientBankNumber, "2360000");
    EXPECT_EQ(order.priority, "01");
    // reserved5 is 41 wide, and its last byte, just before the record type, is the only non-blank
    // one; a record cut short would lose it.
    EXPECT_EQ(order.reserved5, std::string(40, ' ') + "Z");
    EXPECT_EQ(order.recordType, "1");
}

// Each field of each record type filled with its own letter: every field must read back exactly its
// own letters, so no field is shifted, shortened or overlapping.
template <typename RecordT>
void CheckLayout(const std::vector<std::pair<std::string RecordT::*, std::size_t>>& fields) {
    // Builds one line whose fields are runs of successive letters, a for the first field, b for
    // the second, and so on, each as wide as its field.
    std::string line;
    char letter = 'a';
    for (const auto& field : fields) line += std::string(field.second, letter++);
    // The listed widths must add up to the full record length, so a missing or wrongly sized field
    // fails here before fill runs.
    ASSERT_EQ(line.size(), kRecordLength);
    RecordT record;
    // fill slices the line by the record's own layout; the loop below then compares each member
    // with its run of letters.
    record.fill(line);
    letter = 'a';
    for (const auto& field : fields) EXPECT_EQ(record.*field.first, std::string(field.second, letter++));
}

// The pairs must be listed in the order the fields sit in the line, because CheckLayout assigns
// letters by position. For the header, 5 + 13 + 50 + ... + 8 + 1 adds up to 250.
TEST(ZNRecords, FieldWidthsInTableOrder) {
    CheckLayout<TTipSloga0>({{&TTipSloga0::reserved1, 5}, {&TTipSloga0::reserved2, 13}, {&TTipSloga0::reserved3, 50},
                             {&TTipSloga0::reserved4, 10}, {&TTipSloga0::reserved5, 6}, {&TTipSloga0::reserved6, 3},
                             {&TTipSloga0::reserved7, 7}, {&TTipSloga0::reserved8, 1}, {&TTipSloga0::reserved9, 2},
                             {&TTipSloga0::formatMark, 3}, {&TTipSloga0::reserved10, 7},
                             {&TTipSloga0::reserved11, 18}, {&TTipSloga0::reserved12, 116},
                             {&TTipSloga0::fileDate, 8}, {&TTipSloga0::recordType, 1}});
    CheckLayout<TTipSloga9>({{&TTipSloga9::blank1, 5}, {&TTipSloga9::blank2, 13}, {&TTipSloga9::payerName, 50},
                             {&TTipSloga9::payerSeat, 10}, {&TTipSloga9::totalAmount, 15},
                             {&TTipSloga9::orderCount, 5}, {&TTipSloga9::payerBankNumber, 7},
                             {&TTipSloga9::payerAccount, 18}, {&TTipSloga9::valueDate, 8},
                             {&TTipSloga9::reserved, 118}, {&TTipSloga9::recordType, 1}});
    CheckLayout<TTipSloga1>(
        {{&TTipSloga1::reserved1, 5},        {&TTipSloga1::reserved2, 13},      {&TTipSloga1::recipientName, 50},
         {&TTipSloga1::recipientSeat, 10},   {&TTipSloga1::debitModel, 2},      {&TTipSloga1::debitReference, 22},
         {&TTipSloga1::purpose, 36},         {&TTipSloga1::linkMark, 2},        {&TTipSloga1::reserved3, 2},
         {&TTipSloga1::reserved4, 2},        {&TTipSloga1::amount, 13},         {&TTipSloga1::creditModel, 2},
         {&TTipSloga1::creditReference, 22}, {&TTipSloga1::recipientBankNumber, 7},
         {&TTipSloga1::recipientAccount, 18}, {&TTipSloga1::priority, 2},       {&TTipSloga1::reserved5, 41},
         {&TTipSloga1::recordType, 1}});
}

// Default-constructed records hold empty strings, not blank-filled fields, and a new unit has no
// orders.
TEST(ZNParser, FreshRecordsAreEmpty) {
    TTipSloga1 order;
    EXPECT_TRUE(order.amount.empty() && order.recordType.empty());
    TLogickaCjelina unit;
    EXPECT_TRUE(unit.sloga9().payerName.empty());
    EXPECT_TRUE(unit.orders().empty());
}

// CRLF counts as one line end and a lone LF or CR as one each. A final line end adds no empty
// line, "\n\r" counts as two ends and so adds one, and empty text gives no lines at all.
TEST(ZNSplit, LineEnds) {
    using L = std::vector<std::string>;
    EXPECT_EQ(SplitZNLines("a\r\nb\nc\rd"), (L{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitZNLines("a\r\n"), (L{"a"}));
    EXPECT_EQ(SplitZNLines("a\r\n\r\n"), (L{"a", ""}));
    EXPECT_EQ(SplitZNLines("a\n\r"), (L{"a", ""}));
    EXPECT_EQ(SplitZNLines(""), (L{}));
}

// The code page against python3's own cp1250 codec, all 256 bytes (unassigned ones as U+FFFD).
TEST(Cp1250, MatchesPython) {
    // The comparison needs an outside reference, so without python3 the test is skipped rather
    // than failed.
    if (!testsupport::haveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    std::string all;
    // Every byte value from 0 to 255, in order, in one string.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // The 'replace' error handler makes python emit U+FFFD for unassigned bytes, and Cp1250ToUtf8
    // must do the same.
    std::string expected = testsupport::runOrFail(
        "python3 -c \"import sys; sys.stdout.buffer.write(bytes(range(256)).decode('cp1250', 'replace')"
        ".encode('utf-8'))\"");
    EXPECT_EQ(Cp1250ToUtf8(all), expected);
}

// Containers: the batch is read from the CDATA section, with or without a final line end in the
// signed file, and the last record keeps all its 250 bytes.
std::string Container(const std::string& fileBytes) {
    // The batch sits between a CRLF after "<![CDATA[" and a CRLF before "]]>". The reader must
    // strip those wrapper line ends without eating into the batch's own last record.
    return "<?xml version=\"1.0\" ?>\r\n<!DOCTYPE FileUpload SYSTEM \"\">\r\n<FileUpload>\r\n<TimeStamp>\r\n"
           "20260314092653\r\n</TimeStamp>\r\n<File>\r\n<![CDATA[\r\n" +
           fileBytes + "\r\n]]>\r\n</File>\r\n<Signer>\r\n<Certificate>\r\n3082\r\n</Certificate>\r\n<Sign>\r\n"
           "5A5A\r\n</Sign>\r\n</Signer>\r\n</FileUpload>";
}

TEST(ZNContainer, ReadsTheCarriedBatch) {
    // Four runs: CRLF and LF line ends, each with and without a line end after the last record.
    for (bool finalEnd : {true, false}) {
        for (const char* end : {"\r\n", "\n"}) {
            const std::string batchText = Join(GoodLines(), end, finalEnd);
            const std::string bytes = Container(batchText);
            pelorin::container::MemoryStream stream(bytes);
            ZNBatch batch;
            ASSERT_TRUE(LoadZNStream(stream, batch)) << finalEnd;
            ASSERT_EQ(batch.units.size(), 1u);
            ASSERT_EQ(batch.units[0]->orders().size(), 2u);
            // The Z is the last non-blank byte of the last order, so any trimming at the end of
            // the CDATA section would show up here.
            EXPECT_EQ(batch.units[0]->orders()[1]->reserved5, std::string(40, ' ') + "Z");
        }
    }
}

// A container whose payload does not parse as a batch is refused.
TEST(ZNContainer, NotABatchInside) {
    const std::string pdf = Container("%PDF-1.4\r\n<< /Type /Catalog >>");
    pelorin::container::MemoryStream stream(pdf);
    ZNBatch batch;
    EXPECT_FALSE(LoadZNStream(stream, batch));

    std::string noSection = Container(Join(GoodLines()));
    // Damages the 9-character section marker, so the container has no CDATA section to read.
    noSection.replace(noSection.find("<![CDATA["), 9, "<!-CDATA[");
    pelorin::container::MemoryStream stream2(noSection);
    EXPECT_FALSE(LoadZNStream(stream2, batch)) << "a container without a CDATA section is no batch";
}

// Writes a real signed container from a batch file, then loads it back, so the writer's output and
// the batch reader are checked together.
TEST(ZNContainer, SignedByTheWriter) {
    TempDir dir;
    const std::string batchText = Join(GoodLines(), "\r\n", false);
    testsupport::writeFile(dir / "nalog.txt", batchText);
    pelorin::container::ContainerServices services;
    // Every outside service is stubbed: a fixed time and identifier, the SHA-1 functions, a 2-byte
    // certificate and a 128-byte signature, so no token or session is needed.
    services.localTime = [] { return std::tm{}; };
    services.systemIdentifier = [] { return std::string("x"); };
    services.sha1 = {&SHAInit, &SHAUpdate, &SHAFinal};
    services.readCertificate = [](CK_SESSION_HANDLE, std::vector<std::uint8_t>& v) {
        v = {0x30, 0x00};
        return true;
    };
    services.signDigest = [](CK_SESSION_HANDLE, const std::uint8_t (&)[20], std::vector<std::uint8_t>& s) {
        s.assign(128, 1);
        return true;
    };
    // A return of 0 is taken as success; the container is then expected as nalog.sgn beside
    // nalog.txt.
    ASSERT_EQ(pelorin::container::WriteSignedContainer(1, (dir / "nalog.txt").string(), services), 0);
    ZNBatch batch;
    ASSERT_TRUE(LoadZNFile(pelorin::platform::standardErrorMessages(), (dir / "nalog.sgn").string(), batch));
    EXPECT_EQ(batch.header->formatMark, "701");
    EXPECT_EQ(batch.units.at(0)->orders().size(), 2u);
}

// Each parameter is a path, relative to the temporary folder, that LoadZNFile must report as
// missing.
class ZNLoadMissing : public testing::TestWithParam<const char*> {};

// A path that names no file: nothing there, a folder, or a pipe (which would block the reader).
TEST_P(ZNLoadMissing, IsReported) {
    // All three kinds of entry are created for every run, and the parameter picks which one the
    // path names.
    TempDir dir;
    std::filesystem::create_directory(dir / "folder.zn");
    // The pipe must exist for the Pipe case to mean anything, so a failing mkfifo stops the test.
    ASSERT_EQ(mkfifo((dir / "pipe.zn").c_str(), 0600), 0);
    const std::string path = (dir / GetParam()).string();
    pelorin::platform::RecordingMessageService messages;
    ZNBatch batch;
    // Exactly one message is expected: an error with an Ok button and the missing-file wording for
    // the full path.
    EXPECT_FALSE(LoadZNFile(messages, path, batch));
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages()[0].text, pelorin::zn::zn_text::FileMissing(path));
    EXPECT_EQ(messages.messages()[0].icon, pelorin::platform::MessageIcon::Error);
    EXPECT_EQ(messages.messages()[0].buttons, pelorin::platform::MessageButtons::Ok);
}

INSTANTIATE_TEST_SUITE_P(Paths, ZNLoadMissing, testing::Values("nowhere/nalog.zn", "folder.zn", "pipe.zn"),
                         [](const auto& info) {
                             // Names the instances by index, in the order of the values above.
                             return std::string(info.index == 0 ? "Nothing" : info.index == 1 ? "Folder" : "Pipe");
                         });

// An absolute path under a folder that does not exist must be reported with the same single error
// message as in the cases above.
TEST(ZNLoad, MissingFileIsReported) {
    pelorin::platform::RecordingMessageService messages;
    ZNBatch batch;
    EXPECT_FALSE(LoadZNFile(messages, "/nonexistent/folder/nalog.zn", batch));
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages()[0].text, pelorin::zn::zn_text::FileMissing("/nonexistent/folder/nalog.zn"));
    // The wording, once, word for word.
    EXPECT_EQ(pelorin::zn::zn_text::FileMissing("/a b/n.zn"), "Ne postoji datoteka '/a b/n.zn'");
    EXPECT_EQ(messages.messages()[0].icon, pelorin::platform::MessageIcon::Error);
    EXPECT_EQ(messages.messages()[0].buttons, pelorin::platform::MessageButtons::Ok);
}

// 3 MiB of 'x' forms no valid first record, so loading must fail on the first line and leave the
// unit list empty.
TEST(ZNLoad, LargeFileThatIsNoBatchIsRefusedAtTheFirstLine) {
    TempDir dir;
    testsupport::writeFile(dir / "big.bin", std::string(3 * 1024 * 1024, 'x'));
    ZNBatch batch;
    EXPECT_FALSE(LoadZNFile(pelorin::platform::standardErrorMessages(), (dir / "big.bin").string(), batch));
    EXPECT_TRUE(batch.units.empty());
}

}  // namespace
