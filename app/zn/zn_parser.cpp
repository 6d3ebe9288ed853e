/*
 * Reads ZN batches: a LineSource supplies lines, either from a prepared list or streamed in blocks
 * from a byte range; ReadRecords builds the header and units while enforcing record order, and
 * CheckUnit then verifies each unit's count and total. ParseLines joins the two and drops the
 * header whenever the batch is invalid, while the units stay. LoadZNFile refuses anything but a
 * regular file, and LoadZNStream narrows a signed container to its CDATA content before streaming
 * it. ZNReadError is filled only when a unit's count field is not an integer.
 */
#include "zn/zn_parser.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <new>

#include "container/container_extract.h"
#include "container/container_grammar.h"
#include "platform/message_service.h"
#include "zn/cp1250.h"
#include "zn/zn_fields.h"

namespace pelorin::zn {

namespace {

using container::ByteStream;
using container::kBlockSize;
using container::kWorkBufferSize;

// failed() lets the reader tell a read error from the end of the input; a list never fails.
class LineSource {
public:
    virtual ~LineSource() = default;
    // The next line without its line end; false when there is none.
    virtual bool next(std::string& line) = 0;
    virtual bool failed() const { return false; }
};

// Each line is moved out, so it can be handed out once only.
class ListLines final : public LineSource {
public:
    explicit ListLines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
    bool next(std::string& line) override {
        if (index_ >= lines_.size()) return false;
        line = std::move(lines_[index_++]);
        return true;
    }

private:
    std::vector<std::string> lines_;
    std::size_t index_ = 0;
};

// Lines of a byte range, read in blocks. A line is kept only up to one byte more than a record, which
// is enough to refuse it, so a file that is no batch at all costs no memory.
class StreamLines final : public LineSource {
public:
    // A failed allocation is only flagged: the first next() then finds no buffer to refill and
    // returns false.
    StreamLines(ByteStream& stream, std::int64_t begin, std::int64_t end)
        : stream_(stream), position_(begin), end_(end), buffer_(new (std::nothrow) std::uint8_t[kWorkBufferSize]) {
        if (!buffer_) failed_ = true;
    }

    // Returns true for every line ended by CR, LF or CR LF, even an empty one, but at the end of
    // input only when bytes came since the last line end, so a trailing line end adds no empty
    // line. afterCr_ is a member, so a CR LF split across two blocks still counts as one line end.
    bool next(std::string& line) override {
        line.clear();
        bool any = false;
        for (;;) {
            if (index_ == length_ && !refill()) return any;
            char c = static_cast<char>(buffer_[index_++]);
            if (afterCr_) {
                afterCr_ = false;
                if (c == '\n') continue;
            }
            if (c == '\r') {
                afterCr_ = true;
                return true;
            }
            if (c == '\n') return true;
            any = true;
            // Keeps at most kRecordLength + 1 bytes: a 300-byte line is held as 251, which is
            // enough for ReadRecords to refuse it as not 250 long.
            if (line.size() <= kRecordLength) line.push_back(c);
        }
    }

    bool failed() const override { return failed_; }

private:
    // Reads min(bytes left, kBlockSize); a short read counts as failure, so failed() turns the
    // whole reading invalid.
    bool refill() {
        if (failed_ || position_ >= end_) return false;
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(end_ - position_, kBlockSize));
        std::size_t got = 0;
        if (!stream_.seek(position_) || !stream_.read(buffer_.get(), want, got) || got != want) {
            failed_ = true;
            return false;
        }
        position_ += static_cast<std::int64_t>(got);
        length_ = got;
        index_ = 0;
        return true;
    }

    ByteStream& stream_;
    std::int64_t position_;
    std::int64_t end_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t length_ = 0;
    std::size_t index_ = 0;
    bool afterCr_ = false;
    bool failed_ = false;
};

enum class UnitCheck { Matches, Mismatch, NotAnInteger };

// A count field that is not an integer gives NotAnInteger and fills error; a negative count or one
// that differs from the number of orders gives Mismatch. A total or amount that does not read as
// an integer counts as 0: with amounts "100" and "12a" and a total of " 100", the unit matches.
UnitCheck CheckUnit(const TLogickaCjelina& unit, ZNReadError* error) {
    std::string_view countText = TrimField(unit.sloga9().orderCount);
    std::optional<std::int32_t> count = ReadInteger<std::int32_t>(countText);
    if (!count) {
        if (error) {
            error->conversionError = true;
            error->field = Cp1250ToUtf8(countText);
            error->message = zn_text::NotAnInteger(error->field);
        }
        return UnitCheck::NotAnInteger;
    }
    if (*count < 0 || static_cast<std::size_t>(*count) != unit.orders().size()) return UnitCheck::Mismatch;

    const std::int64_t total = ReadInteger<std::int64_t>(TrimField(unit.sloga9().totalAmount)).value_or(0);
    std::int64_t sum = 0;
    for (const auto& order : unit.orders()) {
        const std::int64_t amount = ReadInteger<std::int64_t>(TrimField(order->amount)).value_or(0);
        // A sum beyond 64 bits cannot equal any total.
        if (__builtin_add_overflow(sum, amount, &sum)) return UnitCheck::Mismatch;
    }
    return sum == total ? UnitCheck::Matches : UnitCheck::Mismatch;
}

bool ReadRecords(LineSource& source, std::unique_ptr<TTipSloga0>& header, UnitList& units) {
    std::string line;
    std::size_t number = 0;
    TLogickaCjelina* current = nullptr;
    while (source.next(line)) {
        ++number;
        if (line.size() != kRecordLength) return false;
        switch (line[kRecordLength - 1]) {
        case '0':
            if (number != 1) return false;
            header = std::make_unique<TTipSloga0>();
            header->fill(line);
            // The header stays set here even when the mark is wrong; ParseLines resets it.
            if (header->formatMark != "701") return false;
            break;
        case '9':
            if (number < 2) return false;
            units.push_back(std::make_unique<TLogickaCjelina>());
            current = units.back().get();
            current->sloga9().fill(line);
            // Both leading fields of a unit record must be blank after trimming.
            if (!TrimField(current->sloga9().blank1).empty() || !TrimField(current->sloga9().blank2).empty()) return false;
            break;
        case '1':
            if (number < 3 || current == nullptr) return false;
            current->addOrder().fill(line);
            break;
        default:
            return false;
        }
    }
    return number > 0 && !source.failed();
}

bool ParseLines(LineSource& source, std::unique_ptr<TTipSloga0>& header, UnitList& units, ZNReadError* error) {
    bool valid = ReadRecords(source, header, units);
    // The units made so far are checked even after a structural fault, so a count field that is no
    // integer is reported whenever it was read.
    for (const auto& unit : units) {
        // Stops at the first unit that does not match, so later units are not checked and error
        // reflects that first unit only.
        UnitCheck check = CheckUnit(*unit, error);
        if (check == UnitCheck::Matches) continue;
        valid = false;
        break;
    }
    // Units are kept on failure; only the header shows validity.
    if (!valid) header.reset();
    return valid;
}

// False when the seek or the one-byte read fails or returns nothing.
bool ReadAt(ByteStream& stream, std::int64_t offset, char& c) {
    std::uint8_t byte = 0;
    std::size_t got = 0;
    if (!stream.seek(offset) || !stream.read(&byte, 1, got) || got != 1) return false;
    c = static_cast<char>(byte);
    return true;
}

// The content of a container's CDATA section without the line ends the writer puts around it.
std::optional<std::pair<std::int64_t, std::int64_t>> ContainerContent(ByteStream& stream) {
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kWorkBufferSize]);
    if (!buffer) return std::nullopt;
    std::optional<container::CdataSection> section = container::FindCdataSection(stream, buffer.get());
    if (!section) return std::nullopt;
    // 9 is the length of "<![CDATA[", so open is taken as where that marker begins.
    std::int64_t begin = section->open + 9;
    std::int64_t end = section->close;
    char c = 0;
    // At most one line end is stripped at each end, CR then LF at the start and LF then CR at the
    // end: content "\r\nX\r\n" becomes just "X". Each step rechecks begin < end, so an empty or
    // one-byte section cannot make the range cross.
    if (begin < end && ReadAt(stream, begin, c) && c == '\r') ++begin;
    if (begin < end && ReadAt(stream, begin, c) && c == '\n') ++begin;
    if (begin < end && ReadAt(stream, end - 1, c) && c == '\n') --end;
    if (begin < end && ReadAt(stream, end - 1, c) && c == '\r') --end;
    return std::make_pair(begin, end);
}

}  // namespace

// Same line rules as StreamLines, but lines are kept whole: "A\r\nB\n" gives {"A", "B"}, "A\n\nB"
// gives {"A", "", "B"}, and empty text gives no lines.
std::vector<std::string> SplitZNLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    bool any = false, afterCr = false;
    for (char c : text) {
        if (afterCr) {
            afterCr = false;
            if (c == '\n') continue;
        }
        if (c == '\r' || c == '\n') {
            afterCr = c == '\r';
            lines.push_back(std::move(current));
            current.clear();
            any = false;
            continue;
        }
        current.push_back(c);
        any = true;
    }
    if (any) lines.push_back(std::move(current));
    return lines;
}

bool ParseZNFile(const std::string& path, std::optional<std::vector<std::string>> lines,
                 std::unique_ptr<TTipSloga0>& header, UnitList& units, ZNReadError* error) {
    if (lines) {
        ListLines source(std::move(*lines));
        // Frees the vector now emptied by the move.
        lines.reset();
        return ParseLines(source, header, units, error);
    }
    container::FileStream file;
    // A file that cannot be opened returns false with header and units untouched.
    if (!file.open(path, container::FileStream::Mode::Read)) return false;
    StreamLines source(file, 0, file.size());
    return ParseLines(source, header, units, error);
}

bool LoadZNStream(container::ByteStream& stream, ZNBatch& batch, ZNReadError* error) {
    batch.header.reset();
    batch.units.clear();
    std::int64_t begin = 0;
    std::int64_t end = stream.size();
    // A negative size is treated as unreadable.
    if (end < 0) return false;
    if (container::IsSignedContainer(stream)) {
        auto content = ContainerContent(stream);
        if (!content) return false;
        std::tie(begin, end) = *content;
    }
    StreamLines source(stream, begin, end);
    return ParseLines(source, batch.header, batch.units, error);
}

// The error_code overload of is_regular_file does not throw; any error counts as not a regular
// file, so the path is reported as missing. A file that exists but cannot be opened returns false
// with no message.
bool LoadZNFile(platform::MessageService& messages, const std::string& path, ZNBatch& batch, ZNReadError* error) {
    // A folder (or a pipe, which would never give an end to read up to) is no batch file: it is
    // reported as missing rather than failing silently when it is read.
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored)) {
        platform::showMessage(messages, zn_text::FileMissing(path), platform::MessageIcon::Error,
                              platform::MessageButtons::Ok);
        return false;
    }
    container::FileStream file;
    if (!file.open(path, container::FileStream::Mode::Read)) return false;
    return LoadZNStream(file, batch, error);
}

}  // namespace pelorin::zn
