/*
 * Turns the text of a known-answer file into VectorRecords. parseVectors splits it into records at
 * blank lines and checks every key against the required keys, the optional keys and name. On the
 * first problem it returns one load-error record in place of any records it had built. Each record
 * then serves typed lookups (text, hex, number) that throw VectorError tagged origin:line, and a
 * load-error record throws its stored reason from every lookup. name() gives each record a name
 * GoogleTest accepts, and parseVectors rejects two records whose cleaned-up names collide.
 */
#include "test_vectors.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#ifndef PELORIN_TEST_DATA
#error "PELORIN_TEST_DATA must name the tests' data folder"
#endif

namespace testsupport {

namespace {

// Only these count as blanks: getline already drops the newline, and a '\r' from CRLF line endings
// is trimmed like a space.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool isKey(const std::string& key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Shared by name() and PrintTo, so a load-error record shows the same word in test names and in
// parameter listings.
const char kLoadErrorName[] = "LoadError";

}  // namespace

std::filesystem::path testDataDir() { return std::filesystem::path(PELORIN_TEST_DATA); }

std::filesystem::path testDataFile(const std::string& name) { return testDataDir() / name; }

// ---- VectorRecord ---------------------------------------------------------------------------------

VectorRecord VectorRecord::loadError(const std::string& origin, size_t line, const std::string& why) {
    VectorRecord bad;
    bad.origin_ = origin;
    bad.line_ = line;
    // Built once here so that fail() can rethrow it unchanged from every lookup.
    bad.error_ = origin + ":" + std::to_string(line) + ": " + why;
    return bad;
}

void VectorRecord::fail(const std::string& what) const {
    // A stored load error wins over the caller's message, which is why entries, has and text pass
    // an empty one.
    if (!error_.empty()) throw VectorError(error_);
    throw VectorError(origin_ + ":" + std::to_string(line_) + ": " + what);
}

const std::vector<VectorRecord::Entry>& VectorRecord::entries() const {
    if (!error_.empty()) fail("");
    return entries_;
}

bool VectorRecord::has(const std::string& key) const {
    if (!error_.empty()) fail("");
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
}

const std::string& VectorRecord::text(const std::string& key) const {
    if (!error_.empty()) fail("");
    for (const Entry& e : entries_)
        if (e.first == key) return e.second;
    // fail never returns, so no value is needed after the loop.
    fail("the record has no `" + key + "`");
}

Bytes VectorRecord::hex(const std::string& key) const {
    const std::string& value = text(key);
    try {
        return parseHex(value);
    } catch (const VectorError& e) {
        // Rethrows parseHex's message with origin:line and the key added, since parseHex does not
        // know which record it is reading.
        fail("`" + key + "`: " + e.what());
    }
}

uint64_t VectorRecord::number(const std::string& key) const {
    const std::string& value = text(key);
    // A digit must follow 0x: a bare "0x" is read as decimal and fails at the x.
    const bool isHex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    const uint64_t base = isHex ? 16 : 10;
    if (value.empty()) fail("`" + key + "` is empty, a number was expected");
    uint64_t result = 0;
    for (size_t i = isHex ? 2 : 0; i < value.size(); ++i) {
        const int digit = hexDigit(value[i]);
        // hexDigit also accepts a to f, so this base check is what rejects "1a" as a decimal
        // number.
        if (digit < 0 || uint64_t(digit) >= base) fail("`" + key + "` is not a number: " + value);
        // Checks before multiplying. With 1844674407370955161 read so far, a last digit 5 passes,
        // because (UINT64_MAX - 5) / 10 equals it, and the result is UINT64_MAX. A last digit 6
        // fails.
        if (result > (UINT64_MAX - uint64_t(digit)) / base) fail("`" + key + "` is too large: " + value);
        result = result * base + uint64_t(digit);
    }
    return result;
}

std::string VectorRecord::name() const {
    if (!error_.empty()) return kLoadErrorName;
    for (const Entry& e : entries_) {
        // A name left empty is passed over, so the record falls back to Record<index>.
        if (e.first != "name" || e.second.empty()) continue;
        std::string out = e.second;
        for (char& c : out)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
        return out;
    }
    // index_ counts only the whole records before this one, so it matches the record's place in
    // the returned list.
    return "Record" + std::to_string(index_);
}

void PrintTo(const VectorRecord& record, std::ostream* out) {
    *out << record.origin() << ":" << record.line();
    if (!record.error().empty()) *out << " (" << kLoadErrorName << ")";
}

// ---- Reading ----------------------------------------------------------------------------------------

Bytes parseHex(const std::string& text) {
    Bytes out;
    // Exactly as long as the value, so that AddressSanitizer sees a read past its end.
    out.reserve(size_t(std::count_if(text.begin(), text.end(), [](char c) { return hexDigit(c) >= 0; })) / 2);
    int high = -1;
    for (char c : text) {
        if (isBlank(c)) {
            // Blanks may sit only between bytes: "AB CD" gives two bytes, while "A BCD" throws.
            if (high >= 0) throw VectorError("a blank splits a byte in \"" + text + "\"");
            continue;
        }
        const int digit = hexDigit(c);
        if (digit < 0) throw VectorError(std::string("'") + c + "' is not a hex digit in \"" + text + "\"");
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) throw VectorError("an odd number of hex digits in \"" + text + "\"");
    return out;
}

std::vector<VectorRecord> parseVectors(const std::string& text, const std::string& origin,
                                       const std::vector<std::string>& required,
                                       const std::vector<std::string>& optional) {
    auto failed = [&](size_t line, const std::string& why) {
        return std::vector<VectorRecord>{VectorRecord::loadError(origin, line, why)};
    };
    std::set<std::string> allowed(required.begin(), required.end());
    allowed.insert(optional.begin(), optional.end());
    // name is allowed in every file without the caller listing it.
    allowed.insert("name");

    std::vector<VectorRecord> records;
    VectorRecord current;
    bool open = false;
    // The reason the record just ended is incomplete, or "" when it is whole.
    auto close = [&]() -> std::string {
        if (!open) return "";
        open = false;
        for (const std::string& key : required)
            if (!std::any_of(current.entries_.begin(), current.entries_.end(),
                             [&](const VectorRecord::Entry& e) { return e.first == key; }))
                return "the record has no `" + key + "`";
        records.push_back(current);
        return "";
    };

    std::istringstream lines(text);
    size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        const std::string content = trimmed(line);
        if (content.empty()) {
            const size_t start = current.line_;
            // Blank lines outside a record do nothing. The first one after a record closes it, and
            // an incomplete record is reported at the line of its first key.
            if (std::string why = close(); !why.empty()) return failed(start, why);
            continue;
        }
        // A comment line neither starts nor ends a record.
        if (content[0] == '#') continue;
        const size_t equals = content.find('=');
        if (equals == std::string::npos) return failed(number, "expected `key = value`, found \"" + content + "\"");
        // The split is at the first =, so a value may itself contain =.
        const std::string key = trimmed(content.substr(0, equals));
        if (!isKey(key)) return failed(number, "\"" + key + "\" is not a key (letters, digits and _)");
        if (!allowed.count(key)) return failed(number, "unexpected key `" + key + "`");
        if (!open) {
            current = VectorRecord();
            current.origin_ = origin;
            current.line_ = number;
            current.index_ = records.size();
            open = true;
        }
        for (const auto& e : current.entries_)
            if (e.first == key) return failed(number, "`" + key + "` given twice in one record");
        current.entries_.emplace_back(key, trimmed(content.substr(equals + 1)));
    }
    // A file need not end with a blank line; the last record is closed here.
    if (std::string why = close(); !why.empty()) return failed(current.line_, why);
    // Reported at the count of lines read, which is 0 for empty text.
    if (records.empty()) return failed(number, "no records");

    std::set<std::string> names;
    for (const VectorRecord& r : records)
        if (!names.insert(r.name()).second) return failed(r.line(), "a second record named " + r.name());
    return records;
}

std::vector<VectorRecord> loadVectors(const std::string& fileName, const std::vector<std::string>& required,
                                      const std::vector<std::string>& optional) {
    const std::filesystem::path path = testDataFile(fileName);
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return {VectorRecord::loadError(fileName, 0, "cannot open " + path.string())};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {VectorRecord::loadError(fileName, 0, "cannot read " + path.string())};
    return parseVectors(text, fileName, required, optional);
}

}  // namespace testsupport
