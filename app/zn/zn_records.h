// The records of a ZN payment batch: fixed-width lines of 250 characters in code page 1250. Every
// field keeps the bytes of its positions exactly as read, blanks included; text is converted from
// code page 1250 only where it is shown (cp1250.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::zn {

inline constexpr std::size_t kRecordLength = 250;

// Record type "0": the batch header, exactly one, the first line.
struct TTipSloga0 {
    std::string reserved1;     // 1, 5
    std::string reserved2;     // 6, 13
    std::string reserved3;     // 19, 50
    std::string reserved4;     // 69, 10
    std::string reserved5;     // 79, 6
    std::string reserved6;     // 85, 3
    std::string reserved7;     // 88, 7
    std::string reserved8;     // 95, 1
    std::string reserved9;     // 96, 2
    std::string formatMark;    // 98, 3: "701"
    std::string reserved10;    // 101, 7
    std::string reserved11;    // 108, 18
    std::string reserved12;    // 126, 116
    std::string fileDate;      // 242, 8: ddmmyyyy
    std::string recordType;    // 250, 1: "0"

    void fill(std::string_view line);
};

// Record type "9": opens a logical unit with the payer's data and the unit's totals.
struct TTipSloga9 {
    std::string blank1;           // 1, 5: must be blank
    std::string blank2;           // 6, 13: must be blank
    std::string payerName;        // 19, 50
    std::string payerSeat;        // 69, 10
    std::string totalAmount;      // 79, 15: hundredths of the currency unit
    std::string orderCount;       // 94, 5
    std::string payerBankNumber;  // 99, 7
    std::string payerAccount;     // 106, 18
    std::string valueDate;        // 124, 8: ddmmyyyy
    std::string reserved;         // 132, 118
    std::string recordType;       // 250, 1: "9"

    void fill(std::string_view line);
};

// Record type "1": one payment order of the unit opened by the nearest "9" record above it.
struct TTipSloga1 {
    std::string reserved1;            // 1, 5
    std::string reserved2;            // 6, 13
    std::string recipientName;        // 19, 50
    std::string recipientSeat;        // 69, 10
    std::string debitModel;           // 79, 2
    std::string debitReference;       // 81, 22
    std::string purpose;              // 103, 36
    std::string linkMark;             // 139, 2
    std::string reserved3;            // 141, 2
    std::string reserved4;            // 143, 2
    std::string amount;               // 145, 13: hundredths of the currency unit
    std::string creditModel;          // 158, 2
    std::string creditReference;      // 160, 22
    std::string recipientBankNumber;  // 182, 7
    std::string recipientAccount;     // 189, 18
    std::string priority;             // 207, 2
    std::string reserved5;            // 209, 41
    std::string recordType;           // 250, 1: "1"

    void fill(std::string_view line);
};

// A logical unit: its "9" record (created empty here, filled by the parser) and its orders in file
// order. The unit owns both; going, it releases its "9" record and then its orders, last first.
class TLogickaCjelina {
public:
    TLogickaCjelina() : sloga9_(std::make_unique<TTipSloga9>()) {}
    ~TLogickaCjelina();
    TLogickaCjelina(const TLogickaCjelina&) = delete;
    TLogickaCjelina& operator=(const TLogickaCjelina&) = delete;

    TTipSloga9& sloga9() { return *sloga9_; }
    const TTipSloga9& sloga9() const { return *sloga9_; }
    const std::vector<std::unique_ptr<TTipSloga1>>& orders() const { return orders_; }
    TTipSloga1& addOrder();

private:
    std::unique_ptr<TTipSloga9> sloga9_;
    std::vector<std::unique_ptr<TTipSloga1>> orders_;
};

using UnitList = std::vector<std::unique_ptr<TLogickaCjelina>>;

}  // namespace pelorin::zn
