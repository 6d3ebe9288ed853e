// MD5 and SHA-1: the published vectors, the padding boundaries, feeding in pieces, and the context
// record (counts and where the digest lands). SHA-1 runs on both compression paths.
#include <gtest/gtest.h>

#include <velmorsa/velmorsa.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bytes.h"
#include "symmetric.h"
#include "test_support.h"
#include "test_vectors.h"

using testsupport::Bytes;
using testsupport::toHex;
using testsupport::VectorRecord;

namespace {

enum class Algo { MD5, SHA1 };

std::string digestOf(Algo algo, const std::vector<std::pair<const uint8_t*, size_t>>& pieces) {
    if (algo == Algo::MD5) {
        MD5Context context;
        MD5Init(&context);
        for (auto& [data, size] : pieces) MD5Update(&context, data, uint32_t(size));
        return toHex(MD5Final(&context), 16);
    }
    SHAContext context;
    SHAInit(&context);
    for (auto& [data, size] : pieces) SHAUpdate(&context, data, uint32_t(size));
    return toHex(SHAFinal(&context), 20);
}

std::string digestOf(Algo algo, const Bytes& message) { return digestOf(algo, {{message.data(), message.size()}}); }

// The message in pieces of `piece` bytes (the last one shorter).
std::string digestInPieces(Algo algo, const Bytes& message, size_t piece) {
    std::vector<std::pair<const uint8_t*, size_t>> pieces;
    for (size_t at = 0; at < message.size(); at += piece)
        pieces.emplace_back(message.data() + at, std::min(piece, message.size() - at));
    return digestOf(algo, pieces);
}

Bytes patterned(size_t length) {
    Bytes message(length);
    for (size_t i = 0; i < length; ++i) message[i] = uint8_t(i * 7 + 3);
    return message;
}

std::string upper(std::string text) {
    for (char& c : text) c = char(toupper(static_cast<unsigned char>(c)));
    return text;
}

// Which SHA-1 compression the test runs on; the MD5 cases ignore it.
enum class Path { Hardware, Portable };

// A test whose parameter chooses the SHA-1 path among other things; skipped on the hardware path
// where the processor has no SHA instructions.
template <typename Param>
class OnSha1Path : public ::testing::TestWithParam<Param> {
protected:
    virtual Path path() const = 0;
    void SetUp() override {
        if (path() == Path::Hardware && !velmo::sha1HardwareAvailable())
            GTEST_SKIP() << "this processor has no SHA instructions";
        velmo::sha1ForcePortable(path() == Path::Portable);
    }
    void TearDown() override { velmo::sha1ForcePortable(false); }
};

std::string pathName(Path path) { return path == Path::Hardware ? "ShaInstructions" : "Portable"; }
void PrintTo(Path path, std::ostream* out) { *out << pathName(path); }

class DigestTest : public OnSha1Path<Path> {
protected:
    Path path() const override { return GetParam(); }
};

// ---- Published vectors (tests/data/md5.txt, sha1.txt) -------------------------------------------

// The record's message, repeated as often as it says.
Bytes messageOf(const VectorRecord& record) {
    const std::string& text = record.text("message");
    const uint64_t repeat = record.has("repeat") ? record.number("repeat") : 1;
    Bytes message;
    message.reserve(text.size() * repeat);
    for (uint64_t i = 0; i < repeat; ++i) message.insert(message.end(), text.begin(), text.end());
    return message;
}

void checkPublished(Algo algo, const VectorRecord& record) {
    const Bytes message = messageOf(record);
    const std::string digest = toHex(record.hex("digest"));
    EXPECT_EQ(digestOf(algo, message), digest);
    // Fed in pieces that straddle block ends in every way, the result is the same.
    for (size_t piece : {1, 63, 64, 65})
        EXPECT_EQ(digestInPieces(algo, message, piece), digest) << "pieces of " << piece;
    // A short message split in two at every offset, the empty first and last pieces included.
    if (message.size() > 200) return;
    for (size_t cut = 0; cut <= message.size(); ++cut)
        EXPECT_EQ(digestOf(algo, {{message.data(), cut}, {message.data() + cut, message.size() - cut}}), digest)
            << "cut at " << cut;
}

const std::vector<std::string> kDigestKeys = {"message", "digest"};

class Md5KnownAnswer : public ::testing::TestWithParam<VectorRecord> {};

TEST_P(Md5KnownAnswer, Digest) { checkPublished(Algo::MD5, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rfc1321, Md5KnownAnswer,
                         ::testing::ValuesIn(testsupport::loadVectors("md5.txt", kDigestKeys, {"repeat"})),
                         testsupport::VectorName());

// SHA-1's vectors run on both compression paths.
class Sha1KnownAnswer : public OnSha1Path<std::tuple<VectorRecord, Path>> {
protected:
    Path path() const override { return std::get<1>(GetParam()); }
};

TEST_P(Sha1KnownAnswer, Digest) { checkPublished(Algo::SHA1, std::get<0>(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Fips180, Sha1KnownAnswer,
                         ::testing::Combine(::testing::ValuesIn(testsupport::loadVectors("sha1.txt", kDigestKeys,
                                                                                         {"repeat"})),
                                            ::testing::Values(Path::Hardware, Path::Portable)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name() + "_" + pathName(std::get<1>(info.param));
                         });

// Expected digests of patterned messages of every length up to 200, from python3's hashlib.
class DigestOracle {
public:
    static const DigestOracle& get() {
        static DigestOracle oracle;
        return oracle;
    }
    bool available() const { return !md5_.empty(); }
    const std::string& expected(Algo algo, size_t length) const { return (algo == Algo::MD5 ? md5_ : sha1_).at(length); }

private:
    DigestOracle() {
        if (!testsupport::haveTool("python3")) return;
        std::string out = testsupport::runOrFail(
            "python3 -c 'import hashlib\n"
            "for n in range(201):\n"
            "    m = bytes((i * 7 + 3) & 255 for i in range(n))\n"
            "    print(n, hashlib.md5(m).hexdigest(), hashlib.sha1(m).hexdigest())'");
        std::istringstream lines(out);
        size_t n;
        std::string md5, sha1;
        while (lines >> n >> md5 >> sha1) {
            md5_[n] = upper(md5);
            sha1_[n] = upper(sha1);
        }
    }
    std::map<size_t, std::string> md5_, sha1_;
};

TEST_P(DigestTest, EveryLengthUpTo200MatchesHashlib) {
    const DigestOracle& oracle = DigestOracle::get();
    if (!oracle.available()) GTEST_SKIP() << "python3 is not installed";
    for (Algo algo : {Algo::MD5, Algo::SHA1}) {
        // 55 bytes leave room for 0x80 and the length in the last block; 56 to 63 need an extra one.
        for (size_t length = 0; length <= 200; ++length)
            EXPECT_EQ(digestOf(algo, patterned(length)), oracle.expected(algo, length)) << "length " << length;
    }
}

TEST_P(DigestTest, SplitAtEveryOffsetMatchesHashlib) {
    const DigestOracle& oracle = DigestOracle::get();
    if (!oracle.available()) GTEST_SKIP() << "python3 is not installed";
    const size_t length = 130;
    Bytes message = patterned(length);
    for (Algo algo : {Algo::MD5, Algo::SHA1}) {
        for (size_t cut = 0; cut <= length; ++cut) {
            std::string got = digestOf(algo, {{message.data(), cut}, {message.data() + cut, length - cut}});
            EXPECT_EQ(got, oracle.expected(algo, length)) << "cut at " << cut;
        }
        // Three pieces with the middle one empty: an update of nothing changes nothing.
        std::string got = digestOf(algo, {{message.data(), 70}, {message.data() + 70, 0}, {message.data() + 70, 60}});
        EXPECT_EQ(got, oracle.expected(algo, length));
    }
}

INSTANTIATE_TEST_SUITE_P(Sha1Paths, DigestTest, ::testing::Values(Path::Hardware, Path::Portable),
                         [](const ::testing::TestParamInfo<Path>& info) { return pathName(info.param); });

// The two SHA-1 paths agree on many blocks at once (the hardware path carries state across blocks
// in registers), on a long pseudo-random message.
TEST(Sha1Paths, AgreeOnLongMessages) {
    if (!velmo::sha1HardwareAvailable()) GTEST_SKIP() << "this processor has no SHA instructions";
    Bytes message(64 * 1000 + 17);
    uint32_t x = 12345;
    for (auto& b : message) b = uint8_t((x = x * 1103515245 + 12345) >> 24);
    velmo::sha1ForcePortable(true);
    std::string portable = digestOf(Algo::SHA1, message);
    velmo::sha1ForcePortable(false);
    EXPECT_EQ(digestOf(Algo::SHA1, message), portable);
}

// The context is a wire record: the final pointer is offset 64 inside it, and the byte counts sit at
// the documented offsets with a carry from the low into the high word.
TEST(DigestContext, FinalPointsIntoTheRecordAndCountsAreBytes) {
    Bytes data(1000, 0x5A);

    MD5Context md5;
    EXPECT_EQ(MD5Init(&md5), &md5);
    MD5Update(&md5, data.data(), 1000);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&md5);
    EXPECT_EQ(velmo::loadLE32(raw + 80), 1000u);
    EXPECT_EQ(velmo::loadLE32(raw + 84), 0u);
    EXPECT_EQ(MD5Final(&md5), reinterpret_cast<uint8_t*>(&md5) + 64);

    SHAContext sha;
    EXPECT_EQ(SHAInit(&sha), &sha);
    SHAUpdate(&sha, data.data(), 1000);
    raw = reinterpret_cast<const uint8_t*>(&sha);
    EXPECT_EQ(velmo::loadLE32(raw + 88), 1000u);
    EXPECT_EQ(velmo::loadLE32(raw + 84), 0u);
    EXPECT_EQ(SHAFinal(&sha), reinterpret_cast<uint8_t*>(&sha) + 64);
}

TEST(DigestContext, ByteCountCarriesIntoHighWord) {
    Bytes data(128, 1);
    MD5Context md5;
    MD5Init(&md5);
    md5.countLow = 0xFFFFFFC0;  // block-aligned, so the partial block stays empty
    MD5Update(&md5, data.data(), 128);
    EXPECT_EQ(md5.countLow, 0x40u);
    EXPECT_EQ(md5.countHigh, 1u);

    SHAContext sha;
    SHAInit(&sha);
    sha.countLow = 0xFFFFFFC0;
    SHAUpdate(&sha, data.data(), 128);
    EXPECT_EQ(sha.countLow, 0x40u);
    EXPECT_EQ(sha.countHigh, 1u);
}

}  // namespace
