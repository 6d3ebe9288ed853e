// The signed part's digest against python3's hashlib, and extraction of the carried file, also when
// it spans several blocks or holds "]]>" itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "container/container_digest.h"
#include "container/container_extract.h"
#include "container_test_util.h"

using namespace pelorin::container;
using containertest::AsString;
using containertest::BuildContainer;
using containertest::SignerRows;
using testsupport::TempDir;
using testsupport::toHex;

namespace {

// Signer rows whose text lies after the last "</File>", outside what the digest covers and outside
// the carried file, so their short hex does not matter here.
const SignerRows kSigner{"3082010A", "5A5A"};

// Deterministic bytes for any size, zero bytes included: i=0 gives 0 and i=1 gives 131. The i /
// 251 term adds one every 251 bytes, so the data has no 256-byte period that could hide a block
// being digested twice or skipped.
std::string Pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return out;
}

class DigestSizes : public ::testing::TestWithParam<std::size_t> {};

// Digests a file on disk through FileStream and compares the result with the upper-case hex that
// python3 prints for the same cut.
TEST_P(DigestSizes, EqualsPythonOverTheCutPart) {
    TempDir dir;
    // Two signers, so the part after the last "</File>" holds more than one signer block.
    const std::string bytes = BuildContainer(Pattern(GetParam()), {kSigner, kSigner});
    testsupport::writeFile(dir / "c.sgn", bytes);
    FileStream file;
    ASSERT_TRUE(file.open((dir / "c.sgn").string(), FileStream::Mode::Read));
    // An empty optional means no digest could be made; the ASSERT below stops before the
    // dereference.
    std::optional<Sha1Digest> digest = DigestSignedPart(file, containertest::LinkedSha1());
    ASSERT_TRUE(digest);
    EXPECT_EQ(toHex(digest->data(), digest->size()), containertest::PythonSignedPartDigest((dir / "c.sgn").string()));
}

// Beyond 65536 bytes the part goes through the digest pipeline: one block, several, and more blocks
// than the pipeline has buffers.
INSTANTIATE_TEST_SUITE_P(Sizes, DigestSizes,
                         ::testing::Values(0, 100, 65400, 65536, 65600, 200000, 262144, 600000, 2100000));

// The pipeline digests in the order of posting, whoever digests: the helper, or the caller when every
// buffer waits. Pauses on the caller's side let the helper catch up now and then; bursts fill the ring.
TEST(DigestPipeline, DigestsInPostingOrderWhoeverDigests) {
    const Sha1Functions sha1 = containertest::LinkedSha1();
    // The pipeline works in memory the test owns; it is declared outside the inner scope so it
    // outlives the pipeline.
    std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[DigestPipeline::kMemorySize]);
    const std::string data = Pattern(3000000);
    Sha1 piped(sha1);
    Sha1 direct(sha1);
    {
        DigestPipeline pipeline(piped, memory.get());
        std::size_t at = 0;
        for (int i = 0; at < data.size(); ++i) {
            // Lengths run from 1 to kBlock bytes, capped by what is left: i=0 posts 1 byte, and
            // each later block steps by 7919 modulo kBlock, so block sizes vary from one post to
            // the next.
            const std::size_t length =
                std::min<std::size_t>(data.size() - at, 1 + (static_cast<std::size_t>(i) * 7919) % DigestPipeline::kBlock);
            // Each block is acquired from the pipeline, filled and posted back; direct gets the
            // same bytes in the same order on this thread.
            std::uint8_t* block = pipeline.acquire();
            std::memcpy(block, data.data() + at, length);
            pipeline.post(block, length);
            direct.update(reinterpret_cast<const std::uint8_t*>(data.data() + at), length);
            at += length;
            // A pause every fifth block and a drain every seventh mix the helper digesting with
            // the caller digesting.
            if (i % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (i % 7 == 0) pipeline.drain();
        }
    }
    // Equal digests hold only if every byte was digested once and in posting order.
    EXPECT_EQ(piped.finish(), direct.finish());
}

// Different signer lists over the same file give equal digests, while a single changed file byte
// changes the digest.
TEST(DigestSignedPart, SignerBlocksAreNotCovered) {
    const std::string oneBytes = BuildContainer("abc", {kSigner});
    const std::string twoBytes = BuildContainer("abc", {{"FFFF", "0000"}, kSigner});
    const std::string otherBytes = BuildContainer("abd", {kSigner});
    MemoryStream one(oneBytes), two(twoBytes), other(otherBytes);
    auto sha1 = containertest::LinkedSha1();
    EXPECT_EQ(DigestSignedPart(one, sha1), DigestSignedPart(two, sha1));
    EXPECT_NE(DigestSignedPart(one, sha1), DigestSignedPart(other, sha1));
}

// Input with no "<TimeStamp>" and a default Sha1Functions with no functions bound both give no
// digest.
TEST(DigestSignedPart, NeedsATimeStampAndBoundFunctions) {
    MemoryStream none(std::string_view("no time stamp here </File>"));
    EXPECT_FALSE(DigestSignedPart(none, containertest::LinkedSha1()));
    const std::string bytes = BuildContainer("abc", {kSigner});
    MemoryStream fine(bytes);
    EXPECT_FALSE(DigestSignedPart(fine, Sha1Functions{}));
}

class ExtractSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ExtractSizes, ReturnsExactlyTheSignedFile) {
    TempDir dir;
    const std::string content = Pattern(GetParam());
    testsupport::writeFile(dir / "c.sgn", BuildContainer(content, {kSigner}));
    FileStream file;
    ASSERT_TRUE(file.open((dir / "c.sgn").string(), FileStream::Mode::Read));
    // The path overload opens the output itself; the size check comes first so that a mismatch
    // does not print megabytes.
    ASSERT_EQ(ExtractContainerContent((dir / "out.bin").string(), file), kExtracted);
    const std::string extracted = AsString(testsupport::readFile(dir / "out.bin"));
    ASSERT_EQ(extracted.size(), content.size());
    EXPECT_TRUE(extracted == content);
}

// The content starts 152 bytes into these containers, so these sizes put its end on both sides of
// the first and second block boundaries.
INSTANTIATE_TEST_SUITE_P(Sizes, ExtractSizes,
                         ::testing::Values(0, 1, 65384, 65385, 65386, 65387, 65536, 130920, 130921, 131072,
                                           300000));

// The content holds "]]>" and even the whole closing sequence "\r\n]]>\r\n</File>" early on. The
// test expects every byte back, so the first marker found must not end the content.
TEST(ExtractContainerContent, KeepsContentThatHoldsTheClosingMarker) {
    std::string content = "before ]]> middle\r\n]]>\r\n</File> after";
    content += Pattern(70000) + "]]>";
    const std::string bytes = BuildContainer(content, {kSigner});
    MemoryStream stream(bytes);
    MemorySink sink;
    // The sink overload takes a work buffer of kWorkBufferSize bytes from the caller.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kWorkBufferSize]);
    ASSERT_EQ(ExtractContainerContent(sink, stream, buffer.get()), kExtracted);
    EXPECT_EQ(AsString(sink.bytes()), content);
}

TEST(ExtractContainerContent, TakesNothingFromOutsideTheSignedPart) {
    const std::string content = "signed bytes";
    // The system identifier puts an opening marker in the DOCTYPE row, ahead of the real one, and
    // " ]]> appended" follows "</FileUpload>". Only the content between them may come out.
    const std::string bytes = BuildContainer(content, {kSigner}, "<![CDATA[\r\nforged") + " ]]> appended";
    MemoryStream stream(bytes);
    MemorySink sink;
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kWorkBufferSize]);
    ASSERT_EQ(ExtractContainerContent(sink, stream, buffer.get()), kExtracted);
    EXPECT_EQ(AsString(sink.bytes()), content);
}

TEST(ExtractContainerContent, Failures) {
    TempDir dir;
    // There is no "<![CDATA[" at all, so no output file may appear.
    MemoryStream noSection(std::string_view("<File>\r\nno marker\r\n</File>"));
    EXPECT_EQ(ExtractContainerContent((dir / "a").string(), noSection), kNoCdataSection);
    EXPECT_FALSE(std::filesystem::exists(dir / "a")) << "no output without content";
    MemoryStream unclosed(std::string_view("<![CDATA[\r\nnever closed"));
    EXPECT_EQ(ExtractContainerContent((dir / "b").string(), unclosed), kNoCdataSection);
    // The closing marker comes before the opening one, which counts as no section.
    MemoryStream backwards(std::string_view("]]> <![CDATA[\r\n"));
    EXPECT_EQ(ExtractContainerContent((dir / "c").string(), backwards), kNoCdataSection);

    const std::string bytes = BuildContainer("abc", {kSigner});
    MemoryStream good(bytes);
    // The output path's folder is missing here, and in the next call the path is a folder itself.
    EXPECT_EQ(ExtractContainerContent((dir / "missing" / "out").string(), good), kOutputNotCreated);
    EXPECT_EQ(ExtractContainerContent(dir.path().string(), good), kOutputNotCreated);
}

}  // namespace
