// The seeded random generator against an independent python model (random_reference.py): the byte
// stream of fixed seeds, its independence from how lengths are split, the counter's carry rule, the
// seed accounting, and the clock-driven functions.
#include <gtest/gtest.h>

#include <velmorsa/velmorsa.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "symmetric.h"
#include "test_support.h"
#include "test_vectors.h"

using testsupport::Bytes;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// The model lives beside this source file.
const std::string kReference = VELMO_RANDOM_REFERENCE;

// Runs the python model over the operations and returns its output lines.
std::vector<std::string> reference(const std::vector<std::string>& operations) {
    std::string command = "python3 " + testsupport::shellQuote(kReference);
    for (const auto& op : operations) command += " " + testsupport::shellQuote(op);
    std::istringstream out(testsupport::runOrFail(command));
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
}

class RandomTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::haveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    }

    static std::string generate(RandomPool& pool, uint32_t length) {
        Bytes out(length);
        int32_t status = R_GenerateBytes(out.data(), length, &pool);
        return status == ERR_SEED_NEEDED ? "SEED_NEEDED" : status == 0 ? toHex(out) : "status " + std::to_string(status);
    }

    static Bytes seedBytes(size_t length, uint8_t start) {
        Bytes seed(length);
        for (size_t i = 0; i < length; ++i) seed[i] = uint8_t(start + i * 13);
        return seed;
    }
};

TEST_F(RandomTest, FixedSeedsGiveTheModelsStream) {
    const Bytes seeds[] = {seedBytes(100, 1), seedBytes(0, 0), seedBytes(200, 77), seedBytes(7, 9)};
    RandomPool pool;
    R_RandomInit(&pool);
    std::vector<std::string> ops{"init"};
    for (const Bytes& seed : seeds) {
        R_RandomUpdate(&pool, seed.data(), uint32_t(seed.size()));
        ops.push_back("seed:" + toHex(seed));
    }
    const uint32_t lengths[] = {1, 15, 16, 17, 0, 31, 32, 33, 100, 5};
    std::vector<std::string> got;
    for (uint32_t length : lengths) {
        got.push_back(generate(pool, length));
        ops.push_back("gen:" + std::to_string(length));
    }
    // A later seed changes the state but not the unread rest of the current block.
    Bytes late = seedBytes(3, 200);
    R_RandomUpdate(&pool, late.data(), 3);
    ops.push_back("seed:" + toHex(late));
    for (uint32_t length : {7u, 40u}) {
        got.push_back(generate(pool, length));
        ops.push_back("gen:" + std::to_string(length));
    }
    EXPECT_EQ(got, reference(ops));
}

// However the requested lengths are split, the concatenated stream is the same.
TEST_F(RandomTest, StreamDoesNotDependOnHowLengthsAreSplit) {
    Bytes seed = seedBytes(256, 42);
    std::string whole = reference({"init", "seed:" + toHex(seed), "gen:500"}).at(0);
    const std::vector<std::vector<uint32_t>> splits = {
        {500}, {1, 499}, {16, 16, 16, 452}, {15, 17, 1, 0, 467}, {250, 250}, {7, 9, 33, 64, 387}};
    for (const auto& split : splits) {
        RandomPool pool;
        R_RandomInit(&pool);
        R_RandomUpdate(&pool, seed.data(), uint32_t(seed.size()));
        std::string stream;
        for (uint32_t length : split) stream += generate(pool, length);
        EXPECT_EQ(stream, whole) << "first piece " << split.front();
    }
}

// The pieces in which seeds come do matter: each adds the digest of its own bytes.
TEST_F(RandomTest, SeedPiecesMatter) {
    Bytes seed = seedBytes(300, 5);
    RandomPool once, twice;
    R_RandomInit(&once);
    R_RandomInit(&twice);
    R_RandomUpdate(&once, seed.data(), 300);
    R_RandomUpdate(&twice, seed.data(), 150);
    R_RandomUpdate(&twice, seed.data() + 150, 150);
    EXPECT_NE(generate(once, 32), generate(twice, 32));
}

TEST_F(RandomTest, SeedAccounting) {
    RandomPool pool;
    uint32_t needed = 12345;
    EXPECT_EQ(R_RandomInit(&pool), 0);
    EXPECT_EQ(R_GetRandomBytesNeeded(&needed, &pool), 0);
    EXPECT_EQ(needed, 256u);
    EXPECT_EQ(generate(pool, 1), "SEED_NEEDED");

    Bytes seed = seedBytes(300, 3);
    R_RandomUpdate(&pool, seed.data(), 255);
    R_GetRandomBytesNeeded(&needed, &pool);
    EXPECT_EQ(needed, 1u);
    Bytes out(4, 0xEE);
    EXPECT_EQ(R_GenerateBytes(out.data(), 4, &pool), ERR_SEED_NEEDED);
    EXPECT_EQ(out, Bytes(4, 0xEE));  // nothing drawn

    R_RandomUpdate(&pool, seed.data() + 255, 45);  // 300 in all: more than needed stops at 0
    R_GetRandomBytesNeeded(&needed, &pool);
    EXPECT_EQ(needed, 0u);
    EXPECT_NE(generate(pool, 4), "SEED_NEEDED");
}

TEST_F(RandomTest, GeneratingNothingChangesNothing) {
    Bytes seed = seedBytes(256, 8);
    RandomPool pool;
    R_RandomInit(&pool);
    R_RandomUpdate(&pool, seed.data(), 256);
    generate(pool, 5);
    RandomPool before = pool;
    EXPECT_EQ(R_GenerateBytes(nullptr, 0, &pool), 0);
    EXPECT_EQ(std::memcmp(&before, &pool, sizeof pool), 0);
}

// The counter's step carries on after a byte that held 0 before the increment, not after one that
// wraps from 0xFF: 0x..00FF steps to 0x..0000 and 0x..0500 to 0x..0601 (tests/data/random_step.txt).
class RandomStep : public ::testing::TestWithParam<testsupport::VectorRecord> {};

TEST_P(RandomStep, CarriesAfterZeroNotAfterWrap) {
    Bytes state = GetParam().hex("before");
    const Bytes after = GetParam().hex("after");
    ASSERT_EQ(state.size(), 16u);
    velmo::randomStepState(state.data());
    EXPECT_EQ(toHex(state), toHex(after));
}

INSTANTIATE_TEST_SUITE_P(Counter, RandomStep,
                         ::testing::ValuesIn(testsupport::loadVectors("random_step.txt", {"before", "after"})),
                         testsupport::VectorName());

// The same rule seen through the stream: with the state set directly in the record, blocks are
// MD5 of the successive states, as the model computes them.
TEST_F(RandomTest, StreamFollowsTheStepRuleFromChosenStates) {
    for (const char* state : {"000000000000000000000000000000FF", "00000000000000000000000000000000",
                              "1234567890ABCDEF00FF00FF00FF0000", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"}) {
        RandomPool pool;
        R_RandomInit(&pool);
        Bytes bytes = fromHex(state);
        std::memcpy(pool.state, bytes.data(), 16);
        pool.seedBytesMissing = 0;
        std::string got = generate(pool, 80);
        // A seed added to the all-ones state also shows that the carry out of the top byte is lost.
        Bytes seed = seedBytes(20, 1);
        R_RandomUpdate(&pool, seed.data(), 20);
        got += "/" + generate(pool, 40);
        auto expected = reference({std::string("state:") + state, "gen:80", "seed:" + toHex(seed), "gen:40"});
        ASSERT_EQ(expected.size(), 2u);
        EXPECT_EQ(got, expected[0] + "/" + expected[1]) << state;
    }
}

TEST_F(RandomTest, FinalClearsTheWholeRecord) {
    RandomPool pool;
    std::memset(&pool, 0x5C, sizeof pool);
    EXPECT_EQ(R_RandomFinal(&pool), 0);
    RandomPool zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&pool, &zero, sizeof pool), 0);
}

// A pool record with an unread count beyond the 16-byte block (garbage, never written by the
// library) must not make the generator read outside the record: the block counts as used up.
TEST_F(RandomTest, CorruptUnreadCountDoesNotReadOutsideTheRecord) {
    RandomPool pool;
    R_RandomInit(&pool);
    pool.seedBytesMissing = 0;
    pool.outputLeft = 0xFFFFFF00;
    std::string got = generate(pool, 20);
    EXPECT_EQ(got, reference({"state:00000000000000000000000000000000", "gen:20"}).at(0));
    EXPECT_EQ(pool.outputLeft, 12u);
}

// The seed hash, over a sequence that first sets the process-wide seed word with a negative value
// (so earlier calls in this process do not matter) and then leaves it alone.
TEST_F(RandomTest, SeedHashMatchesTheModel) {
    const uint32_t inputs[] = {0x80000001, 5, 0, 1700000000, 0xFFFFFFFF, 1700000000, 0x7FFFFFFF};
    std::vector<std::string> ops, got;
    for (uint32_t t : inputs) {
        ops.push_back("hash:" + std::to_string(t));
        char text[9];
        snprintf(text, sizeof text, "%08X", velmo::randomSeedHash(t));
        got.push_back(text);
    }
    EXPECT_EQ(got, reference(ops));
    EXPECT_EQ(velmo::randomSeedHash(12345), velmo::randomSeedHash(12345));  // positive values leave the word alone
}

// Clock seeding asks for 512 bytes and twelve rounds of 44 fill them.
TEST(RandomClock, CreateSeedsCompletely) {
    RandomPool pool;
    std::memset(&pool, 0xAB, sizeof pool);
    EXPECT_EQ(R_RandomCreate(&pool), 0);
    uint32_t needed = 1;
    R_GetRandomBytesNeeded(&needed, &pool);
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(pool.outputLeft, 0u);
    uint8_t out[64];
    EXPECT_EQ(R_GenerateBytes(out, sizeof out, &pool), 0);
}

// Mixing refreshes the output block from the state and steps the state, so the stream that follows
// never repeats the block it just made; the seed accounting is untouched.
TEST(RandomClock, MixDoesNotRepeatAnOutputBlock) {
    RandomPool pool;
    R_RandomInit(&pool);
    uint8_t seed[256] = {1, 2, 3};
    R_RandomUpdate(&pool, seed, 200);
    R_RandomMix(&pool);
    uint32_t needed = 0;
    R_GetRandomBytesNeeded(&needed, &pool);
    EXPECT_EQ(needed, 56u);
    EXPECT_EQ(pool.outputLeft, 16u);

    R_RandomUpdate(&pool, seed, 56);
    R_RandomMix(&pool);  // straight before drawing: no seed in between changes the state
    uint8_t out[48];
    ASSERT_EQ(R_GenerateBytes(out, sizeof out, &pool), 0);
    EXPECT_NE(std::memcmp(out, out + 16, 16), 0);
    EXPECT_NE(std::memcmp(out + 16, out + 32, 16), 0);
}

}  // namespace
