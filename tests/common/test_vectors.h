// Known-answer vectors kept as text files in tests/data, read into records for parameterised tests.
//
// A file holds records of `key = value` lines; one or more blank lines end a record. A line whose
// first non-blank character is `#` is a comment (a `#` later in a line is part of the value). The
// key is letters, digits and `_`; the value is everything after the first `=`, without the blanks
// around it, and may be empty. A key appears at most once per record. `name` is optional in every
// file and names the record's test case.
//
// Errors never vanish: a file that cannot be read, a line that is not `key = value`, a repeated or
// unexpected key, a missing required key, two records of one name or a file without records all
// turn the whole file into one record named LoadError, whose every lookup (has, text, hex, number,
// entries) throws with the reason, so its test case fails instead of the file silently giving
// fewer (or no) cases.
//
//     class Md5KnownAnswer : public ::testing::TestWithParam<testsupport::VectorRecord> {};
//     TEST_P(Md5KnownAnswer, Digest) { ... GetParam().hex("digest") ... }
//     INSTANTIATE_TEST_SUITE_P(Rfc1321, Md5KnownAnswer,
//                              ::testing::ValuesIn(testsupport::loadVectors("md5.txt", {"message", "digest"})),
//                              testsupport::VectorName());
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace testsupport {

// What a vector file's reader throws: a malformed value, a missing key, or the file's load error.
class VectorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The tests' data folder (PELORIN_TEST_DATA, tests/data in the source tree) and a file in it.
std::filesystem::path testDataDir();
std::filesystem::path testDataFile(const std::string& name);

class VectorRecord;

// Reads records from text already read; `origin` names it in messages. loadVectors below reads a
// file of the data folder this way.
std::vector<VectorRecord> parseVectors(const std::string& text, const std::string& origin,
                                       const std::vector<std::string>& required,
                                       const std::vector<std::string>& optional = {});

// One record: its lines in file order, and where it came from.
class VectorRecord {
public:
    using Entry = std::pair<std::string, std::string>;

    const std::string& origin() const { return origin_; }  // the file name as given to loadVectors
    size_t line() const { return line_; }                   // of the record's first key, from 1
    size_t index() const { return index_; }                 // place in the file, from 0
    const std::vector<Entry>& entries() const;
    const std::string& error() const { return error_; }     // empty unless this is a loadError record

    bool has(const std::string& key) const;
    // The value as written; throws VectorError when the key is absent.
    const std::string& text(const std::string& key) const;
    // The value as hex digits (see parseHex); anything else, or an odd count, throws.
    Bytes hex(const std::string& key) const;
    // The value as an unsigned decimal number, or hex after 0x; anything else throws.
    uint64_t number(const std::string& key) const;
    // A GoogleTest parameter name: `name` with every character other than a letter or digit made
    // `_`, or Record<index> without one.
    std::string name() const;

    // The record that stands for a file that could not be used: named LoadError, it has no keys
    // and every lookup throws VectorError with "origin:line: why".
    static VectorRecord loadError(const std::string& origin, size_t line, const std::string& why);

private:
    friend std::vector<VectorRecord> parseVectors(const std::string&, const std::string&,
                                                  const std::vector<std::string>&, const std::vector<std::string>&);
    [[noreturn]] void fail(const std::string& what) const;

    std::string origin_;
    size_t line_ = 0;
    size_t index_ = 0;
    std::vector<Entry> entries_;
    std::string error_;
};

// Reads tests/data/<fileName>. Every record must carry the required keys and nothing but those,
// the optional ones and `name`; anything wrong with the file gives the single LoadError record.
std::vector<VectorRecord> loadVectors(const std::string& fileName, const std::vector<std::string>& required,
                                      const std::vector<std::string>& optional = {});

// Hex digits with optional blanks between bytes, as bytes in a buffer of exactly their size; throws
// VectorError on anything else.
Bytes parseHex(const std::string& text);

// The naming function for INSTANTIATE_TEST_SUITE_P over records.
struct VectorName {
    std::string operator()(const ::testing::TestParamInfo<VectorRecord>& info) const { return info.param.name(); }
};

// How GoogleTest shows a record (a failing case's parameter, CTest's test list): file:line.
void PrintTo(const VectorRecord& record, std::ostream* out);

}  // namespace testsupport
