// The table of blocks lent to Java: which ranges count as inside a block, what may be freed, and
// the native-memory services that rely on it.
#include "bridge_log.h"
#include "lent_blocks.h"
#include "services.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace zentarikon;
using testsupport::TempDir;

namespace {

// The largest 64-bit length, used to check that Pin's range test does not overflow.
constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
// The first page is never mapped, so no allocator hands out an address there.
constexpr std::uintptr_t kNeverLent = 0x800;

// Lends a block and records a failure when the address is 0, which is what Lend returns on refusal
// (see NegativeSizeIsRefused). The address is returned unsigned so the tests can do arithmetic on
// it.
std::uintptr_t LendBlock(std::int64_t size) {
    const std::int64_t address = lent::Lend(size);
    EXPECT_NE(0, address);
    return static_cast<std::uintptr_t>(address);
}

// Each row asks Pin for the block that base names and checks that [target, target + length) fits
// inside it. For example, b + 4 with length 13 ends at b + 17, one past b + 16, so Pin answers 0.
// An empty range at b + 16 still counts as inside.
TEST(LentBlocks, RangesInsideAndOutsideA16ByteBlock) {
    const std::uintptr_t b = LendBlock(16);
    // base: the address that names the block; target/length: the range that must lie inside it.
    const struct {
        const char* what;
        std::uintptr_t base;
        std::uintptr_t target;
        std::uint64_t length;
        bool inside;
    } rows[] = {
        {"the whole block", b, b, 16, true},
        {"one byte more", b, b, 17, false},
        {"an interior range to the end", b, b + 4, 12, true},
        {"an interior range one byte past the end", b, b + 4, 13, false},
        {"empty, at the end", b + 16, b + 16, 0, true},
        {"empty, one past the end", b + 17, b + 17, 0, false},
        {"one byte before the block", b - 1, b - 1, 1, false},
        {"a target before the block it names", b, b - 1, 1, false},
        {"named by an interior address, the block's start", b + 8, b, 16, true},
        {"the largest length", b, b, kMost, false},
        {"a length that wraps the address space", b, b + 8, kMost - 7, false},
        {"an address never lent", kNeverLent, kNeverLent, 1, false},
        {"the null address", 0, 0, 0, false},
    };
    for (const auto& row : rows) {
        // Every successful Pin is matched by an Unpin. Otherwise the Release at the end would only
        // defer the free, as ABlockFreedWhilePinnedStaysUntilTheLastPinGoes shows.
        const std::uintptr_t pinned = lent::Pin(row.base, row.target, row.length);
        EXPECT_EQ(row.inside ? b : 0, pinned) << row.what;
        if (pinned != 0) lent::Unpin(pinned);
    }
    EXPECT_TRUE(lent::Release(b));
}

// Lend(0) still gives a nonzero address. Only a zero-length range at that address fits in the
// block.
TEST(LentBlocks, AnEmptyBlockHoldsOnlyAnEmptyRangeAtItsStart) {
    const std::uintptr_t z = LendBlock(0);
    EXPECT_EQ(z, lent::Pin(z, 0));
    lent::Unpin(z);
    EXPECT_EQ(0u, lent::Pin(z, 1));
    EXPECT_TRUE(lent::Release(z));
}

// A negative size makes Lend return 0 instead of an address.
TEST(LentBlocks, NegativeSizeIsRefused) { EXPECT_EQ(0, lent::Lend(-1)); }

// LentCount counts the blocks currently lent. Refused releases must leave it unchanged, and the
// one valid release lowers it by exactly one.
TEST(LentBlocks, OnlyTheStartOfABlockStillLentIsReleased) {
    const std::size_t before = lent::LentCount();
    const std::uintptr_t b = LendBlock(32);
    EXPECT_EQ(before + 1, lent::LentCount());
    EXPECT_FALSE(lent::Release(b + 1)) << "interior address";
    EXPECT_FALSE(lent::Release(kNeverLent)) << "never lent";
    EXPECT_FALSE(lent::Release(0)) << "null";
    EXPECT_EQ(before + 1, lent::LentCount());
    EXPECT_TRUE(lent::Release(b));
    EXPECT_FALSE(lent::Release(b)) << "freed already";
    EXPECT_EQ(before, lent::LentCount());
    // A released address no longer names a block, even for a one-byte range at its start.
    EXPECT_EQ(0u, lent::Pin(b, 1)) << "a freed block holds nothing";
}

// Java frees a block that a running call relies on: it is gone for Java at once, and its memory
// stays where the module writes until the call has returned (the sanitised build reports a write
// into freed memory otherwise).
TEST(LentBlocks, ABlockFreedWhilePinnedStaysUntilTheLastPinGoes) {
    // Both pins name the same block start, even the one made from an interior target; each pin is
    // dropped separately below.
    const std::uintptr_t b = LendBlock(16);
    const std::uintptr_t first = lent::Pin(b, 16);
    const std::uintptr_t second = lent::Pin(b + 4, 4);
    ASSERT_EQ(b, first);
    ASSERT_EQ(b, second);
    EXPECT_TRUE(lent::Release(b));
    EXPECT_FALSE(lent::Release(b)) << "a second free finds no block";
    EXPECT_EQ(0u, lent::Pin(b, 1)) << "a new call cannot rely on it";
    // This write is valid only because the block is still pinned. The sanitised build would flag
    // it if Release had freed the memory at once.
    std::memset(reinterpret_cast<void*>(b), 0xA5, 16);  // the running call writes its value
    lent::Unpin(first);
    std::memset(reinterpret_cast<void*>(b), 0x5A, 16);  // still there for the other pin
    // Only this last Unpin frees the memory; a write to b after this line would touch freed
    // memory.
    lent::Unpin(second);
}

// Pins is a scope-bound holder: Add pins a range and returns false when the range does not fit,
// and every pin it holds is dropped when it goes out of scope. Twenty blocks exceed its inline
// room, so its storage has to grow.
TEST(LentBlocks, PinsOfOneCallAreDroppedTogether) {
    std::vector<std::uintptr_t> blocks;
    for (int i = 0; i < 20; ++i) blocks.push_back(LendBlock(8));  // more than the inline room
    {
        lent::Pins pins;
        for (std::uintptr_t b : blocks) EXPECT_TRUE(pins.Add(b, 8));
        // Nine bytes do not fit in an 8-byte block, so this Add is refused. OutOfMemory then
        // confirms that the growth beyond the inline room reported no allocation failure.
        EXPECT_FALSE(pins.Add(blocks[0], 9));
        EXPECT_FALSE(pins.OutOfMemory());
        for (std::uintptr_t b : blocks) EXPECT_TRUE(lent::Release(b));  // deferred: all pinned
        for (std::uintptr_t b : blocks) std::memset(reinterpret_cast<void*>(b), 1, 8);
    }
    // Unpinned and freed: none of them is lent any more.
    for (std::uintptr_t b : blocks) EXPECT_EQ(0u, lent::Pin(b, 0));
}

// ---- the native-memory services --------------------------------------------------------------

class NativeMemory : public ::testing::Test {
protected:
    // Each test gets its own log file in a fresh temporary folder; StartLog must return 1.
    void SetUp() override { ASSERT_EQ(1, StartLog((dir_ / "bridge.log").string().c_str())); }
    // The last message logged, without its time stamp.
    std::string LastMessage() const {
        // Finds the last "\r\n" and the "> " that ends the time stamp before it, and returns the
        // text between them. For example, a log ending "…stamp> abc\r\n" gives "abc".
        const auto bytes = testsupport::readFile(dir_ / "bridge.log");
        std::string log(bytes.begin(), bytes.end());
        const auto end = log.rfind("\r\n");
        const auto start = log.rfind("> ", end);
        return log.substr(start + 2, end - start - 2);
    }
    TempDir dir_;
};

// Each row puts address + offset as the start of a length-byte range that must lie in one block.
// For example, b + 8 with offset -8 starts at b, and 16 bytes covers the whole block.
TEST_F(NativeMemory, SetMemAndGetMemCopyOnlyInsideOneBlock) {
    const std::int64_t b = jdirect_AllocMem(16);
    ASSERT_NE(0, b);
    std::vector<unsigned char> source(32, 0x99);
    const struct {
        const char* what;
        std::int64_t address;
        std::int64_t offset;
        std::int64_t length;
        bool copies;
    } rows[] = {
        {"the whole block", b, 0, 16, true},
        {"past the block", b, 0, 17, false},
        {"an offset that fits", b, 8, 8, true},
        {"an offset past the end", b, 8, 9, false},
        {"an interior address and an offset that fit", b + 4, 4, 8, true},
        {"an interior address, past the end", b + 4, 4, 9, false},
        {"a negative offset into the block", b + 8, -8, 16, true},
        {"a negative offset before the block", b, -1, 1, false},
        {"an offset that wraps", b, std::numeric_limits<std::int64_t>::min(), 1, false},
        {"an address never lent", static_cast<std::int64_t>(kNeverLent), 0, 1, false},
    };
    for (const auto& row : rows) {
        unsigned char* native = reinterpret_cast<unsigned char*>(b);
        std::memset(native, 0x11, 16);
        // The source holds 32 bytes, so the block's bounds, not the source, decide whether a row
        // is refused.
        jdirect_SetMem(row.address, source.data(), source.size(), row.offset, row.length);
        // at is the index of the first byte expected to change in the block. For refused rows it
        // is 0, because no byte should change.
        const std::size_t at = row.copies ? static_cast<std::size_t>(row.address + row.offset - b) : 0;
        for (std::size_t i = 0; i < 16; ++i) {
            const bool written = row.copies && i >= at && i < at + static_cast<std::size_t>(row.length);
            ASSERT_EQ(written ? 0x99 : 0x11, native[i]) << row.what << ", byte " << i;
        }
        if (!row.copies) {
            // A refused SetMem writes nothing and logs this line.
            EXPECT_EQ("*** BAD DESTINATION ADDRESS ***", LastMessage()) << row.what;
        }

        std::vector<unsigned char> destination(32, 0x77);
        std::memset(native, 0x22, 16);
        // GetMem fills the destination from its start. The 0x77 bytes past length show that
        // nothing more was written, and a refused row leaves all 32 bytes untouched.
        jdirect_GetMem(row.address, destination.data(), destination.size(), row.offset, row.length);
        for (std::size_t i = 0; i < destination.size(); ++i) {
            const bool copied = row.copies && i < static_cast<std::size_t>(row.length);
            ASSERT_EQ(copied ? 0x22 : 0x77, destination[i]) << row.what << ", byte " << i;
        }
        if (!row.copies) {
            EXPECT_EQ("*** BAD SOURCE ADDRESS ***", LastMessage()) << row.what;
        }
    }
    jdirect_FreeMem(b);
}

// FreeMem frees a block only when given the block's start. An interior address, a second free, and
// an address never lent each log the NO BLOCK line instead.
TEST_F(NativeMemory, FreeMemFreesOnlyTheStartOfABlockStillLent) {
    const std::int64_t b = jdirect_AllocMem(8);
    ASSERT_NE(0, b);
    jdirect_FreeMem(b + 1);
    EXPECT_EQ("*** NO BLOCK TO DEALLOCATE ***", LastMessage());
    jdirect_FreeMem(b);
    char expected[64];
    // The logged address is 16 uppercase hex digits, zero-padded.
    std::snprintf(expected, sizeof expected, "jdirect_FreeMem at address: %016llX", static_cast<unsigned long long>(b));
    EXPECT_EQ(expected, LastMessage()) << "the block is freed without a NO BLOCK line";
    jdirect_FreeMem(b);
    EXPECT_EQ("*** NO BLOCK TO DEALLOCATE ***", LastMessage());
    jdirect_FreeMem(static_cast<std::int64_t>(kNeverLent));
    EXPECT_EQ("*** NO BLOCK TO DEALLOCATE ***", LastMessage());
}

}  // namespace
