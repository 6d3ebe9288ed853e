// What the batch viewer and the detail form show, without windows: amounts, dates and every text of a
// unit, from batches built field by field.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "zn/zn_parser.h"
#include "zn/zn_view.h"
#include "zn_test_batches.h"

using namespace pelorin::zn;
using namespace zntest;

namespace {

// The three strings are the thousands separator, the decimal separator and the date separator, as
// the expectations below show: with them 123456 reads 1.234,56 and a date reads 14.03.2026.
const DisplayFormat kCroatian{".", ",", "."};
// The same three roles with comma, point and slash, giving 1,234.56 and 14/03/2026.
const DisplayFormat kEnglish{",", ".", "/"};

// One raw amount field, given exactly as it stands in a record with its blanks and sign, and what
// each locale must show for it.
struct AmountCase {
    const char* field;
    const char* croatian;  // nullptr: not an integer
    const char* english;
};

class Amounts : public testing::TestWithParam<AmountCase> {};

// Both locales must agree on whether a field is an integer: a nullptr case expects no value from
// either of them.
TEST_P(Amounts, PatternWithTheLocalesSeparators) {
    const AmountCase& c = GetParam();
    const auto croatian = FormatAmount(c.field, kCroatian);
    const auto english = FormatAmount(c.field, kEnglish);
    if (c.croatian == nullptr) {
        // gtest builds the streamed message only when the expectation fails, so *croatian is read
        // only when it holds a value, and the message then shows what was wrongly accepted.
        EXPECT_FALSE(croatian.has_value()) << *croatian;
        EXPECT_FALSE(english.has_value());
        return;
    }
    // ASSERT rather than EXPECT, so the dereferences below never run on an empty result.
    ASSERT_TRUE(croatian && english);
    EXPECT_EQ(*croatian, c.croatian);
    EXPECT_EQ(*english, c.english);
}

// The last two digits are the cents, so 5 gives 0,05. Blanks around the digits and a leading + or
// - are accepted. The range is that of a signed 64-bit integer, so 9223372036854775808, one past
// the maximum, is rejected just like inner blanks, hex, a point or a field of only blanks.
INSTANTIATE_TEST_SUITE_P(
    Fields, Amounts,
    testing::Values(AmountCase{"0000000123456", "1.234,56", "1,234.56"}, AmountCase{"0000000000000", "0,00", "0.00"},
                    AmountCase{"0000000000005", "0,05", "0.05"}, AmountCase{"0000000000099", "0,99", "0.99"},
                    AmountCase{"0000000100000", "1.000,00", "1,000.00"},
                    AmountCase{"   12345      ", "123,45", "123.45"}, AmountCase{"+12", "0,12", "0.12"},
                    AmountCase{"-00000000001", "-0,01", "-0.01"}, AmountCase{"-123456789", "-1.234.567,89", "-1,234,567.89"},
                    AmountCase{"999999999999999", "9.999.999.999.999,99", "9,999,999,999,999.99"},
                    AmountCase{"9223372036854775807", "92.233.720.368.547.758,07", "92,233,720,368,547,758.07"},
                    AmountCase{"-9223372036854775808", "-92.233.720.368.547.758,08", "-92,233,720,368,547,758.08"},
                    AmountCase{"9223372036854775808", nullptr, nullptr}, AmountCase{"   12x5      ", nullptr, nullptr},
                    AmountCase{"             ", nullptr, nullptr}, AmountCase{"12 34", nullptr, nullptr},
                    AmountCase{"0x10", nullptr, nullptr}, AmountCase{"1.5", nullptr, nullptr}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// The eight characters are read as day, month and year, in parts of two, two and four, joined by
// the locale's date separator. The third check shows that a blank inside a part is kept and is not
// turned into a zero.
TEST(ZNView, DatesWithTheLocalesSeparator) {
    EXPECT_EQ(FormatZNDate("14032026", kCroatian), "14.03.2026");
    EXPECT_EQ(FormatZNDate("14032026", kEnglish), "14/03/2026");
    EXPECT_EQ(FormatZNDate(" 1 32026", kCroatian), " 1. 3.2026") << "each part as stored";
}

// EXPECT rather than ASSERT, because a fatal gtest assertion cannot sit in a function that returns
// a value; a failed parse is reported and the batch is still returned.
ZNBatch Parse(const std::vector<std::string>& lines) {
    ZNBatch batch;
    EXPECT_TRUE(ParseZNFile("", lines, batch.header, batch.units));
    return batch;
}

TEST(ZNView, EveryTextOfAUnit) {
    Recipient to;
    to.name = "Tvrtka \x9A\x9E\xF0 d.o.o.";  // "Tvrtka šžđ d.o.o."
    to.account = "  2500009876";
    to.creditReference = "HR00 123-456";
    // One unit with total 123456 and count 1, holding one order of that same amount, so the total
    // agrees with its order.
    const ZNBatch batch = Parse({Header(), Unit("000000000123456", "00001"), Order("0000000123456", to)});
    BatchView view;
    std::string bad;
    ASSERT_TRUE(BuildBatchView(batch, "/data/placanja/nalog.zn", kCroatian, view, bad));
    // The header texts carry a leading blank, and the file name keeps only the last component of
    // the path.
    EXPECT_EQ(view.fileName, " nalog.zn");
    EXPECT_EQ(view.fileDate, " 14.03.2026");
    ASSERT_EQ(view.units.size(), 1u);
    const UnitView& unit = view.units[0];
    // The payer's bank, a hyphen and the trimmed account, all taken from the Payer defaults
    // 2484008 and 1100012345.
    EXPECT_EQ(unit.account, " 2484008-1100012345");
    EXPECT_EQ(unit.name, " Ivana Horvat ČćŠ");
    EXPECT_EQ(unit.address, " Zagreb");
    EXPECT_EQ(unit.valueDate, " 15.03.2026");
    EXPECT_EQ(unit.orderCount, " 1");
    EXPECT_EQ(unit.totalAmount, " 1.234,56");
    // Positions 113 to 123 of the "9" record: the account field's last 11 characters, blanks kept.
    EXPECT_EQ(unit.pageCaption, "345        ");
    ASSERT_EQ(unit.rows.size(), 1u);
    const GridRow& row = unit.rows[0];
    // Rows are numbered from 1 with a trailing point, though the vector is indexed from 0.
    EXPECT_EQ(row[0], "1.");
    EXPECT_EQ(row[1], "Tvrtka šžđ d.o.o." + std::string(50 - 17, ' ')) << "the name as read, 50 characters";
    EXPECT_EQ(row[2], "2360000");
    EXPECT_EQ(row[3], "2500009876") << "the account trimmed";
    EXPECT_EQ(row[4], "HR00 123-456" + std::string(22 - 12, ' ')) << "the reference as read";
    EXPECT_EQ(row[kAmountColumn], "1.234,56");
}

// A page's tab names its payer, with the account's end that tells two accounts of one payer apart.
TEST(ZNView, TabCaptionsNameThePayer) {
    struct Case {
        std::string name, account, caption;
    };
    // The caption is the trimmed name followed, in parentheses, by the trimmed record positions
    // 113 to 123, the same span as the page caption. For example, 1100012345678901 placed at
    // position 106 leaves 345678901 there. A blank name gives the bare span, and a blank span
    // gives the bare name.
    const Case cases[] = {
        {"Ivana Horvat \xC8\xE6\x8A", "1100012345678901", "Ivana Horvat ČćŠ (345678901)"},
        {"  Drugi  ", "99887766554433  ", "Drugi (6554433)"},
        {"", "123456789012345678", "89012345678"},
        {"Samo ime", "", "Samo ime"},
    };
    for (const Case& c : cases) {
        Payer payer;
        payer.name = c.name;
        payer.account = c.account;
        // A unit with no orders, so its total and its count are zero.
        const ZNBatch batch = Parse({Header(), Unit("000000000000000", "00000", "     ", "             ", payer)});
        BatchView view;
        std::string bad;
        ASSERT_TRUE(BuildBatchView(batch, "n.zn", kCroatian, view, bad));
        EXPECT_EQ(view.units[0].tabCaption, c.caption) << c.account;
    }
}

// The clipboard's text: the rows asked for, in the order asked, cells trimmed, tabs between them.
TEST(ZNView, RowsAsTabSeparatedText) {
    Recipient second;
    second.name = "  \xD0uro  ";  // "Đuro"
    second.creditReference = "";
    const ZNBatch batch =
        Parse({Header(), Unit("000000000123490", "00002"), Order("0000000123456"), Order("0000000000034", second)});
    BatchView view;
    std::string bad;
    ASSERT_TRUE(BuildBatchView(batch, "n.zn", kCroatian, view, bad));
    const UnitView& unit = view.units[0];
    // Row 1 comes first because it is asked for first. The blank-padded name is trimmed, the empty
    // reference leaves two tabs side by side, and every row ends with a newline.
    EXPECT_EQ(RowsAsText(unit, {1, 0}),
              "2.\tĐuro\t2360000\t1101234567\t\t0,34\n"
              "1.\tMarko Kovač\t2360000\t1101234567\tHR12-3456\t1.234,56\n");
    EXPECT_EQ(RowsAsText(unit, {}), "");
    // Indexes past the last row are skipped and are not an error.
    EXPECT_EQ(RowsAsText(unit, {2, 7}), "") << "rows the unit lacks";
}

TEST(ZNView, ANumberThatIsNoIntegerNamesItsField) {
    // The parser counts an amount that is no integer as 0, so these batches are valid; the viewer
    // cannot show them.
    struct Bad {
        std::vector<std::string> lines;
        const char* field;
    };
    // The viewer must reject an order's amount, a unit's total, and the total of a second unit
    // that follows a valid first one, so the check does not stop at the first unit. The returned
    // field is trimmed, which leaves nothing of the blank total.
    const Bad cases[] = {
        {{Header(), Unit("000000000012000", "00002"), Order("0000000012000"), Order("   12x5      ")}, "12x5"},
        {{Header(), Unit("      abc      ", "00000")}, "abc"},
        {{Header(), Unit("000000000000000", "00000"), Unit("               ", "00000")}, ""},
    };
    for (const Bad& c : cases) {
        const ZNBatch batch = Parse(c.lines);
        BatchView view;
        std::string bad;
        EXPECT_FALSE(BuildBatchView(batch, "n.zn", kEnglish, view, bad));
        EXPECT_EQ(bad, c.field);
    }
}

TEST(ZNView, OrderDetailValues) {
    const Recipient to = EveryFieldRecipient();
    const ZNBatch batch = Parse({Header(), Unit("000000000000345", "00002"), Order("0000000000000"),
                                 Order("0000000000345", to)});
    // Orders are counted from 0, so index 1 picks the second order, the one built from
    // EveryFieldRecipient.
    const auto detail = BuildOrderDetail(*batch.units[0], 1, " 14.03.2026", kCroatian);
    ASSERT_TRUE(detail);
    // Every text is trimmed: the name loses its surrounding blanks and priority "2 " becomes "2".
    // pnbzm and pnbzb carry the debit model and reference, and pnbom and pnbob carry the credit
    // ones.
    EXPECT_EQ(detail->nalogodavatelj, "Ivana Horvat ČćŠ");
    EXPECT_EQ(detail->mjesto, "Zagreb");
    EXPECT_EQ(detail->racun, "1100012345");
    EXPECT_EQ(detail->nazivPrim, "Ana Čorić");
    EXPECT_EQ(detail->brojRacuna, "1100223344");
    EXPECT_EQ(detail->brojBanke, "2402006");
    EXPECT_EQ(detail->sjediste, "Osijek");
    EXPECT_EQ(detail->svrha, "Najam škole");
    EXPECT_EQ(detail->veznaOznaka, "AB");
    EXPECT_EQ(detail->pnbzm, "00");
    EXPECT_EQ(detail->pnbzb, "1234-5678");
    EXPECT_EQ(detail->prioritet, "2");
    EXPECT_EQ(detail->iznos, "3,45");
    EXPECT_EQ(detail->pnbom, "01");
    EXPECT_EQ(detail->pnbob, "99887766");
    EXPECT_EQ(detail->datZad, "14.03.2026") << "without the viewer's leading blank";
    EXPECT_EQ(detail->datIzv, "15.03.2026");

    EXPECT_FALSE(BuildOrderDetail(*batch.units[0], 2, " 14.03.2026", kCroatian)) << "no third order";
}

}  // namespace
