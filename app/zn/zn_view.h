// What the batch viewer and the order detail form show, computed without windows: every text of
// TfmZNFileView and TfmNalDet, converted from code page 1250, with the amounts and dates in the
// user's separators (which the window layer takes from the locale).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zn/zn_parser.h"
#include "zn/zn_records.h"

namespace pelorin::zn {

// The user's separators: thousands and decimal for amounts, the date separator.
struct DisplayFormat {
    std::string groupSeparator = ".";
    std::string decimalSeparator = ",";
    std::string dateSeparator = ".";
};

// An amount field: trimmed, read as a 64-bit integer in hundredths, shown with the pattern
// "#,##0.00". Empty when the trimmed field does not read as an integer.
std::optional<std::string> FormatAmount(std::string_view field, const DisplayFormat& format);

// An 8-character date ddmmyyyy as dd<sep>mm<sep>yyyy, each part as stored.
std::string FormatZNDate(std::string_view date, const DisplayFormat& format);

inline constexpr std::size_t kGridColumns = 6;
// The column of the amounts, drawn right-aligned.
inline constexpr std::size_t kAmountColumn = 5;
using GridRow = std::array<std::string, kGridColumns>;

// One logical unit as the viewer shows it. The static texts start with the viewer's blank.
struct UnitView {
    std::string pageCaption;  // positions 113 to 123 of the "9" record, untrimmed
    // The page's tab: the payer's trimmed name and, in brackets, the trimmed end of the account
    // (positions 113 to 123), so that the pages of a batch with several payers tell them apart.
    std::string tabCaption;
    std::string account;      // " <bank>-<account>"
    std::string name;
    std::string address;
    std::string valueDate;
    std::string orderCount;
    std::string totalAmount;
    std::vector<GridRow> rows;  // one per order, without the header row
};

struct BatchView {
    std::string fileName;  // " <name without folder>"
    std::string fileDate;  // " dd.mm.yyyy"
    std::vector<UnitView> units;
};

// Builds what the viewer shows of a parsed batch read from path. False when an amount, a total or a
// count does not read as an integer: badField then holds that field, trimmed, converted to UTF-8.
bool BuildBatchView(const ZNBatch& batch, const std::string& path, const DisplayFormat& format, BatchView& view,
                    std::string& badField);

// The given rows of a unit (0-based, in the order given; rows it lacks are skipped) as text for the
// clipboard: one line per row ending in a line feed, the cells as shown with their surrounding blanks
// removed and a tab between them.
std::string RowsAsText(const UnitView& unit, const std::vector<std::size_t>& rows);

// The detail form's value labels, in the order of the form's table.
struct OrderDetailView {
    std::string nalogodavatelj, mjesto, racun;
    std::string nazivPrim, brojRacuna, brojBanke, sjediste;
    std::string svrha, veznaOznaka, pnbzm, pnbzb, prioritet, iznos, pnbom, pnbob, datZad, datIzv;
};

// The values of order index of unit; fileDateText is the viewer's date text (with its blank). Empty
// when the index names no order or the amount does not read as an integer.
std::optional<OrderDetailView> BuildOrderDetail(const TLogickaCjelina& unit, std::size_t index,
                                                const std::string& fileDateText, const DisplayFormat& format);

}  // namespace pelorin::zn
