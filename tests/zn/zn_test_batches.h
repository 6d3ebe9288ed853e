// ZN records and batches built in the tests, field by field at the positions of the format, in code
// page 1250 bytes: for the parser's tests and the viewer's.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "zn/zn_records.h"

namespace zntest {

// A 250-byte record of the given type, blank but for the texts put at their 1-based positions.
inline std::string Record(char type, std::initializer_list<std::pair<std::size_t, std::string>> texts) {
    std::string line(pelorin::zn::kRecordLength - 1, ' ');
    line.push_back(type);
    for (const auto& [position, text] : texts) line.replace(position - 1, text.size(), text);
    return line;
}

inline std::string Header(const std::string& mark = "701", const std::string& date = "14032026") {
    return Record('0', {{1, "ZN001"}, {19, "TEST d.o.o."}, {98, mark}, {242, date}});
}

// The payer's fields of a "9" record.
struct Payer {
    std::string name = "Ivana Horvat \xC8\xE6\x8A";  // "Ivana Horvat ČćŠ"
    std::string seat = "Zagreb";
    std::string bank = "2484008";
    std::string account = "1100012345";
    std::string valueDate = "15032026";
};

inline std::string Unit(const std::string& total, const std::string& count, const std::string& first = "     ",
                        const std::string& second = "             ", const Payer& payer = {}) {
    return Record('9', {{1, first}, {6, second}, {19, payer.name}, {69, payer.seat}, {79, total}, {94, count},
                        {99, payer.bank}, {106, payer.account}, {124, payer.valueDate}});
}

// The fields of a "1" order.
struct Recipient {
    std::string name = "Marko Kova\xE8";  // "Marko Kovač"
    std::string seat = "Split";
    std::string debitModel = "99";
    std::string debitReference;
    std::string purpose = "Plaćanje računa";
    std::string linkMark;
    std::string creditModel;
    std::string creditReference = "HR12-3456";
    std::string bank = "2360000";
    std::string account = "1101234567";
    std::string priority = "01";
};

// A recipient whose every field differs from the defaults and from each other, names with blanks
// around them and Croatian letters: what the detail form must show field by field.
inline Recipient EveryFieldRecipient() {
    Recipient to;
    to.name = "  Ana \xC8ori\xE6  ";  // "Ana Čorić"
    to.seat = "Osijek";
    to.debitModel = "00";
    to.debitReference = "1234-5678";
    to.purpose = "Najam \x9Akole";  // "Najam škole"
    to.linkMark = "AB";
    to.creditModel = "01";
    to.creditReference = "99887766";
    to.bank = "2402006";
    to.account = "1100223344";
    to.priority = "2 ";
    return to;
}

inline std::string Order(const std::string& amount, const Recipient& to = {}) {
    return Record('1', {{19, to.name}, {69, to.seat}, {79, to.debitModel}, {81, to.debitReference}, {103, to.purpose},
                        {139, to.linkMark}, {145, amount}, {158, to.creditModel}, {160, to.creditReference},
                        {182, to.bank}, {189, to.account}, {207, to.priority}, {249, "Z"}});
}

inline std::string Join(const std::vector<std::string>& lines, const std::string& end = "\r\n", bool finalEnd = true) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        if (i + 1 < lines.size() || finalEnd) out += end;
    }
    return out;
}

}  // namespace zntest
