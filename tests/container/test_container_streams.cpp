// Searching a stream forwards and backwards in windows of 65536 bytes, including occurrences that
// straddle a window boundary, on memory and on files.
#include <gtest/gtest.h>

#include <memory>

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

}  // namespace
