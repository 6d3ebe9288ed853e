/*
 * Splits fixed-width records into string fields through tables of 1-based position, width and
 * member pointer, one table per record type, with compile-time checks that each table tiles the
 * whole 250-byte record. TLogickaCjelina owns one unit's "9" record and its orders, added one by
 * one through addOrder as the reader meets them.
 */
#include "zn/zn_records.h"

namespace pelorin::zn {

namespace {

// The member pointer lets one FillFields serve all three record types.
template <typename Record>
struct Field {
    std::size_t position;  // 1-based, as in the format's tables
    std::size_t width;
    std::string Record::*member;
};

// The fields of a record cover positions 1 to 250 in order, without gap or overlap.
template <typename Record, std::size_t N>
constexpr bool CoversTheRecord(const Field<Record> (&fields)[N]) {
    std::size_t next = 1;
    for (const Field<Record>& field : fields) {
        if (field.position != next || field.width == 0) return false;
        next += field.width;
    }
    // For the header table: 1 + 5 = 6, 6 + 13 = 19, and so on up to {250, 1}, which ends at 251 =
    // kRecordLength + 1. A zero width is refused because it would not advance next.
    return next == kRecordLength + 1;
}

template <typename Record, std::size_t N>
void FillFields(Record& record, const Field<Record> (&fields)[N], std::string_view line) {
    for (const Field<Record>& field : fields) {
        std::size_t offset = field.position - 1;
        // A field starting past the line's end becomes empty, and substr shortens one that runs
        // past it; the reader passes only full-length lines, so there every field gets its whole
        // width.
        record.*field.member = offset < line.size() ? std::string(line.substr(offset, field.width)) : std::string();
    }
}

constexpr Field<TTipSloga0> kHeaderFields[] = {
    {1, 5, &TTipSloga0::reserved1},    {6, 13, &TTipSloga0::reserved2},   {19, 50, &TTipSloga0::reserved3},
    {69, 10, &TTipSloga0::reserved4},  {79, 6, &TTipSloga0::reserved5},   {85, 3, &TTipSloga0::reserved6},
    {88, 7, &TTipSloga0::reserved7},   {95, 1, &TTipSloga0::reserved8},   {96, 2, &TTipSloga0::reserved9},
    {98, 3, &TTipSloga0::formatMark},  {101, 7, &TTipSloga0::reserved10}, {108, 18, &TTipSloga0::reserved11},
    {126, 116, &TTipSloga0::reserved12}, {242, 8, &TTipSloga0::fileDate}, {250, 1, &TTipSloga0::recordType},
};
// The count check also catches a field added or removed without the table being updated.
static_assert(std::size(kHeaderFields) == 15 && CoversTheRecord(kHeaderFields));

constexpr Field<TTipSloga9> kUnitFields[] = {
    {1, 5, &TTipSloga9::blank1},           {6, 13, &TTipSloga9::blank2},        {19, 50, &TTipSloga9::payerName},
    {69, 10, &TTipSloga9::payerSeat},      {79, 15, &TTipSloga9::totalAmount},  {94, 5, &TTipSloga9::orderCount},
    {99, 7, &TTipSloga9::payerBankNumber}, {106, 18, &TTipSloga9::payerAccount}, {124, 8, &TTipSloga9::valueDate},
    {132, 118, &TTipSloga9::reserved},     {250, 1, &TTipSloga9::recordType},
};
// Also places orderCount at 94 and totalAmount at 79, the positions CheckUnit reads through.
static_assert(std::size(kUnitFields) == 11 && CoversTheRecord(kUnitFields));

constexpr Field<TTipSloga1> kOrderFields[] = {
    {1, 5, &TTipSloga1::reserved1},
    {6, 13, &TTipSloga1::reserved2},
    {19, 50, &TTipSloga1::recipientName},
    {69, 10, &TTipSloga1::recipientSeat},
    {79, 2, &TTipSloga1::debitModel},
    {81, 22, &TTipSloga1::debitReference},
    {103, 36, &TTipSloga1::purpose},
    {139, 2, &TTipSloga1::linkMark},
    {141, 2, &TTipSloga1::reserved3},
    {143, 2, &TTipSloga1::reserved4},
    {145, 13, &TTipSloga1::amount},
    {158, 2, &TTipSloga1::creditModel},
    {160, 22, &TTipSloga1::creditReference},
    {182, 7, &TTipSloga1::recipientBankNumber},
    {189, 18, &TTipSloga1::recipientAccount},
    {207, 2, &TTipSloga1::priority},
    {209, 41, &TTipSloga1::reserved5},
    {250, 1, &TTipSloga1::recordType},
};
// Also places amount at 145, width 13, the field CheckUnit adds up.
static_assert(std::size(kOrderFields) == 18 && CoversTheRecord(kOrderFields));

}  // namespace

void TTipSloga0::fill(std::string_view line) { FillFields(*this, kHeaderFields, line); }
void TTipSloga9::fill(std::string_view line) { FillFields(*this, kUnitFields, line); }
void TTipSloga1::fill(std::string_view line) { FillFields(*this, kOrderFields, line); }

// Releases the unit record first, then the orders from last to first.
TLogickaCjelina::~TLogickaCjelina() {
    sloga9_.reset();
    while (!orders_.empty()) orders_.pop_back();
}

// The returned reference stays valid when more orders are added, because the vector moves only the
// unique_ptr and not the order itself.
TTipSloga1& TLogickaCjelina::addOrder() {
    orders_.push_back(std::make_unique<TTipSloga1>());
    return *orders_.back();
}

}  // namespace pelorin::zn
