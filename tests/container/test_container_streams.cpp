// Searching a stream forwards and backwards in windows of 65536 bytes, including occurrences that
// straddle a window boundary, on memory and on files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "container/byte_stream.h"
#include "test_support.h"

using namespace pelorin::container;

namespace {

struct Placement {
    std::size_t size;
    std::size_t at;  // where "</File>" is put; the rest is 'x'
};

class StreamSearch : public ::testing::TestWithParam<Placement> {
protected:
    std::unique_ptr<std::uint8_t[]> buffer{new std::uint8_t[kWorkBufferSize]};
};

std::string WithMarkAt(const Placement& p, std::string_view mark) {
    std::string data(p.size, 'x');
    data.replace(p.at, mark.size(), mark);
    return data;
}

TEST_P(StreamSearch, FindsTheOnlyOccurrenceWhereverItLies) {
    const std::string data = WithMarkAt(GetParam(), "</File>");
    MemoryStream stream(data);
    EXPECT_EQ(FindFirstOffset(stream, "</File>", 0, buffer.get()), std::optional<std::int64_t>(GetParam().at));
    EXPECT_EQ(FindLastOffset(stream, "</File>", buffer.get()), std::optional<std::int64_t>(GetParam().at));
}

// Around the backward windows' edges (size - 65536) and the forward blocks' edges (65536).
INSTANTIATE_TEST_SUITE_P(Edges, StreamSearch,
                         ::testing::Values(Placement{7, 0}, Placement{100, 50}, Placement{65536, 65529},
                                           Placement{65536, 0}, Placement{65540, 0}, Placement{65540, 2},
                                           Placement{65540, 3}, Placement{65540, 4}, Placement{200000, 65530},
                                           Placement{200000, 65533}, Placement{200000, 200000 - 65536 - 3},
                                           Placement{200000, 200000 - 65536 - 6},
                                           Placement{200000, 200000 - 2 * 65536 + 6 - 3},
                                           Placement{200000, 199993}));

TEST(StreamSearchLast, LaterOccurrenceWinsOverOneInAnEarlierWindow) {
    std::string data(300000, 'x');
    data.replace(10, 7, "</File>");
    data.replace(300000 - 65536 - 3, 7, "</File>");  // straddles the first window's start
    MemoryStream stream(data);
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kWorkBufferSize]);
    EXPECT_EQ(FindLastOffset(stream, "</File>", buffer.get()), std::optional<std::int64_t>(300000 - 65536 - 3));
}

TEST(FindLastInStream, PositionsOneByteBeforeOrLeavesThePosition) {
    const std::string data = "ab</File>cd</File>ef";
    MemoryStream stream(data);
    ASSERT_TRUE(stream.seek(5));
    EXPECT_FALSE(FindLastInStream(stream, "]]>"));
    EXPECT_EQ(stream.position(), 5);
    EXPECT_TRUE(FindLastInStream(stream, "</File>"));
    EXPECT_EQ(stream.position(), 10);

    MemoryStream atStart(std::string_view("</File>"));
    EXPECT_TRUE(FindLastInStream(atStart, "</File>"));
    EXPECT_EQ(atStart.position(), 0);

    MemoryStream empty(std::string_view(""));
    EXPECT_FALSE(FindLastInStream(empty, "</File>"));
}

TEST(FileStreamIo, ReadsWritesSeeksAndTruncates) {
    testsupport::TempDir dir;
    const std::string path = (dir / "f.bin").string();
    FileStream file;
    EXPECT_FALSE(file.open(path, FileStream::Mode::Read));
    EXPECT_FALSE(file.open(path, FileStream::Mode::ReadWrite));
    ASSERT_TRUE(file.open(path, FileStream::Mode::CreateTruncate));
    std::string big(150000, 'q');
    big.replace(140000, 7, "</File>");
    ASSERT_TRUE(file.write(big));
    EXPECT_EQ(file.size(), 150000);
    EXPECT_TRUE(FindLastInStream(file, "</File>"));
    EXPECT_EQ(file.position(), 139999);
    EXPECT_FALSE(file.seek(150001));
    ASSERT_TRUE(file.seek(10));
    ASSERT_TRUE(file.truncateHere());
    EXPECT_EQ(file.size(), 10);
    std::uint8_t bytes[20];
    std::size_t got = 0;
    ASSERT_TRUE(file.seek(4));
    ASSERT_TRUE(file.read(bytes, sizeof bytes, got));
    EXPECT_EQ(got, 6u);
    EXPECT_FALSE(file.open(dir.path().string(), FileStream::Mode::Read)) << "a folder is not a stream";
}

// A file that shrank after its size was learnt: size() still says the old size, reads stop at the
// new end. A read that could not have been the end before used to leave the search where it was.
class ShrunkStream final : public ByteStream {
public:
    ShrunkStream(std::string data, std::int64_t statedSize) : data_(std::move(data)), statedSize_(statedSize) {}
    std::int64_t size() override { return statedSize_; }
    std::int64_t position() const override { return position_; }
    bool seek(std::int64_t offset) override {
        if (offset < 0 || offset > statedSize_) return false;
        position_ = offset;
        return true;
    }
    bool read(std::uint8_t* into, std::size_t want, std::size_t& got) override {
        // A search that keeps reading the same place is stopped here, so that the test fails rather
        // than hangs.
        if (++reads_ > kReadLimit) return false;
        const auto at = static_cast<std::size_t>(std::min<std::int64_t>(position_, data_.size()));
        got = std::min(want, data_.size() - at);
        std::memcpy(into, data_.data() + at, got);
        position_ += static_cast<std::int64_t>(got);
        return true;
    }
    int reads() const { return reads_; }

    static constexpr int kReadLimit = 1000;

private:
    std::string data_;
    std::int64_t statedSize_;
    std::int64_t position_ = 0;
    int reads_ = 0;
};

struct Shrinking {
    const char* name;
    std::size_t left;             // bytes the file still has
    std::int64_t markAt;          // where "</File>" lies in them, -1 for nowhere
};

class SearchInAShrunkFile : public ::testing::TestWithParam<Shrinking> {};

TEST_P(SearchInAShrunkFile, EndsAtTheShortRead) {
    const Shrinking& c = GetParam();
    std::string data(c.left, 'x');
    if (c.markAt >= 0) data.replace(static_cast<std::size_t>(c.markAt), 7, "</File>");
    ShrunkStream stream(data, 1000000);
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kWorkBufferSize]);
    const std::optional<std::int64_t> found = FindFirstOffset(stream, "</File>", 0, buffer.get());
    if (c.markAt >= 0) EXPECT_EQ(found, c.markAt);
    else EXPECT_EQ(found, std::nullopt);
    // One read per block that still holds bytes, and the short one that ends it.
    EXPECT_LE(stream.reads(), static_cast<int>(c.left / kBlockSize) + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SearchInAShrunkFile,
    ::testing::Values(Shrinking{"Emptied", 0, -1}, Shrinking{"ShorterThanTheText", 3, -1},
                      Shrinking{"FirstBlockShort", 100, -1}, Shrinking{"SecondBlockShort", 65536 + 100, -1},
                      Shrinking{"SecondBlockShorterThanTheText", 65536 + 3, -1},
                      Shrinking{"TextInTheShortBlock", 65536 + 100, 65536 + 50}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
