/*
 * Turns a parsed ZN batch into the strings the batch viewer and the order detail form display,
 * without any window code. BuildBatchView walks each unit's "9" record and its "1" orders in file
 * order. It builds captions, payer texts and one grid row per order, and stops at the first count
 * or amount that does not read as an integer, naming that field in badField. FormatAmount and
 * FormatZNDate format amounts and dates for both forms, using the separators in DisplayFormat.
 * RowsAsText reads back finished grid rows for the clipboard, while BuildOrderDetail works from
 * one order's records directly.
 */
#include "zn/zn_view.h"

#include <charconv>
#include <filesystem>

#include "zn/cp1250.h"
#include "zn/zn_fields.h"

namespace pelorin::zn {

namespace {

// Shown converts a field as stored, blanks included; Trimmed trims the raw code page 1250 bytes
// first and then converts.
std::string Shown(std::string_view field) { return Cp1250ToUtf8(field); }
std::string Trimmed(std::string_view field) { return Cp1250ToUtf8(TrimField(field)); }

}  // namespace

// Worked example: " -123456789" with "." and "," reads as -123456789, so whole is "1234567" and
// cents is 89, giving "-1.234.567,89"; "5" gives "0,05".
std::optional<std::string> FormatAmount(std::string_view field, const DisplayFormat& format) {
    const std::optional<std::int64_t> value = ReadInteger<std::int64_t>(TrimField(field));
    if (!value) return std::nullopt;
    // The magnitude as unsigned, so that the smallest 64-bit value has one too.
    const bool negative = *value < 0;
    // Negating in unsigned arithmetic wraps modulo 2^64, so the smallest int64 gives 2^63 without
    // the signed overflow that negating *value would cause.
    const std::uint64_t magnitude =
        negative ? std::uint64_t{0} - static_cast<std::uint64_t>(*value) : static_cast<std::uint64_t>(*value);
    const std::string whole = std::to_string(magnitude / 100);
    const unsigned cents = static_cast<unsigned>(magnitude % 100);

    std::string out = negative ? "-" : "";
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A separator goes before each digit that has a multiple of three digits from it to the
        // end, never before the first; for "1234567" that is before index 1 and index 4.
        if (i > 0 && (whole.size() - i) % 3 == 0) out += format.groupSeparator;
        out += whole[i];
    }
    out += format.decimalSeparator;
    // Cents always take two digits, so 7 hundredths show as 0,07.
    out += static_cast<char>('0' + cents / 10);
    out += static_cast<char>('0' + cents % 10);
    return out;
}

// A part that starts past the end of a short date comes out empty, but its separator still
// appears; "0103" gives "01.03.".
std::string FormatZNDate(std::string_view date, const DisplayFormat& format) {
    auto part = [&](std::size_t from, std::size_t length) {
        return from < date.size() ? Shown(date.substr(from, length)) : std::string();
    };
    return part(0, 2) + format.dateSeparator + part(2, 2) + format.dateSeparator + part(4, 4);
}

bool BuildBatchView(const ZNBatch& batch, const std::string& path, const DisplayFormat& format, BatchView& view,
                    std::string& badField) {
    // On a false return, view keeps the units and rows built before the bad field, so callers must
    // go by the return value.
    view = BatchView{};
    badField.clear();
    auto amount = [&](std::string_view field, std::string& into) {
        std::optional<std::string> shown = FormatAmount(field, format);
        if (!shown) {
            badField = Trimmed(field);
            return false;
        }
        into = std::move(*shown);
        return true;
    };

    view.fileName = " " + std::filesystem::path(path).filename().string();
    // A batch without a header record leaves fileDate empty.
    if (batch.header) view.fileDate = " " + FormatZNDate(batch.header->fileDate, format);
    for (const auto& unit : batch.units) {
        const TTipSloga9& record = unit->sloga9();
        UnitView shown;
        // Positions 113 to 123 are the last 11 of the account field (106, 18).
        shown.pageCaption = Shown(std::string_view(record.payerAccount).substr(std::min<std::size_t>(7, record.payerAccount.size())));
        const std::string payer = Trimmed(record.payerName);
        const std::string accountEnd(TrimField(std::string_view(shown.pageCaption)));
        // Both parts give "name (end)", one empty part gives the other alone, and both empty give
        // an empty tab.
        shown.tabCaption = payer.empty() ? accountEnd : accountEnd.empty() ? payer : payer + " (" + accountEnd + ")";
        shown.account = " " + Trimmed(record.payerBankNumber) + "-" + Trimmed(record.payerAccount);
        shown.name = " " + Trimmed(record.payerName);
        shown.address = " " + Trimmed(record.payerSeat);
        shown.valueDate = " " + FormatZNDate(record.valueDate, format);
        // The count is checked before the total, and the total before the orders' amounts in file
        // order, so badField names the first failing field in that order.
        const std::optional<std::int32_t> count = ReadInteger<std::int32_t>(TrimField(record.orderCount));
        if (!count) {
            badField = Trimmed(record.orderCount);
            return false;
        }
        shown.orderCount = " " + std::to_string(*count);
        std::string total;
        if (!amount(record.totalAmount, total)) return false;
        shown.totalAmount = " " + total;

        // Row numbers restart at 1 in each unit.
        std::size_t number = 0;
        for (const auto& order : unit->orders()) {
            GridRow row;
            row[0] = std::to_string(++number) + ".";
            row[1] = Shown(order->recipientName);
            row[2] = Shown(order->recipientBankNumber);
            row[3] = Trimmed(order->recipientAccount);
            row[4] = Shown(order->creditReference);
            // On failure the unit is not added to view.units.
            if (!amount(order->amount, row[kAmountColumn])) return false;
            shown.rows.push_back(std::move(row));
        }
        view.units.push_back(std::move(shown));
    }
    return true;
}

std::string RowsAsText(const UnitView& unit, const std::vector<std::size_t>& rows) {
    std::string text;
    for (std::size_t row : rows) {
        // Indexes past the last row are skipped, and a repeated index repeats its line.
        if (row >= unit.rows.size()) continue;
        for (std::size_t column = 0; column < kGridColumns; ++column) {
            if (column > 0) text += '\t';
            // Cells made by Shown keep their blanks, so each cell is trimmed here.
            text += TrimField(unit.rows[row][column]);
        }
        text += '\n';
    }
    return text;
}

std::optional<OrderDetailView> BuildOrderDetail(const TLogickaCjelina& unit, std::size_t index,
                                                const std::string& fileDateText, const DisplayFormat& format) {
    // An empty unit, or an index past its last order, gives nullopt.
    if (index >= unit.orders().size()) return std::nullopt;
    const TTipSloga9& payer = unit.sloga9();
    const TTipSloga1& order = *unit.orders()[index];
    std::optional<std::string> amount = FormatAmount(order.amount, format);
    if (!amount) return std::nullopt;
    OrderDetailView detail;
    detail.nalogodavatelj = Trimmed(payer.payerName);
    detail.mjesto = Trimmed(payer.payerSeat);
    detail.racun = Trimmed(payer.payerAccount);
    detail.nazivPrim = Trimmed(order.recipientName);
    detail.brojRacuna = Trimmed(order.recipientAccount);
    detail.brojBanke = Trimmed(order.recipientBankNumber);
    detail.sjediste = Trimmed(order.recipientSeat);
    detail.svrha = Trimmed(order.purpose);
    detail.veznaOznaka = Trimmed(order.linkMark);
    detail.pnbzm = Trimmed(order.debitModel);
    detail.pnbzb = Trimmed(order.debitReference);
    detail.prioritet = Trimmed(order.priority);
    detail.iznos = std::move(*amount);
    detail.pnbom = Trimmed(order.creditModel);
    detail.pnbob = Trimmed(order.creditReference);
    // The viewer's date text carries a leading blank, which trimming drops.
    detail.datZad = std::string(TrimField(fileDateText));
    // The value date comes from the unit's "9" record, so every order of a unit shows the same
    // one.
    detail.datIzv = FormatZNDate(payer.valueDate, format);
    return detail;
}

}  // namespace pelorin::zn
