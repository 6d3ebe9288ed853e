// The structure check: the tag syntax and word rules, complete containers with one or more signers,
// and the refusal of every truncation and of every missing tag or text.
#include <gtest/gtest.h>

#include <functional>

#include "container/container_grammar.h"
#include "container/container_tokenizer.h"
#include "container_test_util.h"

using namespace pelorin::container;
using containertest::BuildContainer;
using containertest::SignerRows;

namespace {

// Two signers with different texts, so a MissingPart case that removes a signer's hex hits only
// kSigner2.
const SignerRows kSigner{"3082010A0282010100C3", "5A5A5A5A5A5A5A5A"};
const SignerRows kSigner2{"30030201", "A5A5A5A5"};

// Runs the full structure check over bytes held in memory.
bool Check(const std::string& bytes) {
    MemoryStream stream(bytes);
    return IsSignedContainer(stream);
}

struct SyntaxCase {
    const char* tag;
    bool passes;
};

class TagSyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(TagSyntax, PassesOrFails) { EXPECT_EQ(PassesTagSyntax(GetParam().tag), GetParam().passes) << GetParam().tag; }

// Reading the expectations: an xml tag needs "version" followed by "=", and DOCTYPE words must
// come in order. Blanks, tabs, CR and LF before '>' pass, and so does a trailing "/". Words made
// of letters only pass ("SignSign"), while a digit, '-', '=' or an unknown word ("Foo") fails.
INSTANTIATE_TEST_SUITE_P(
    Tags, TagSyntax,
    ::testing::Values(SyntaxCase{"<?xml version= ?>", true}, SyntaxCase{"<?xml version ?>", false},
                      SyntaxCase{"<?xml = version ?>", false}, SyntaxCase{"<?xml <version= ?>", false},
                      SyntaxCase{"<!DOCTYPE FileUpload SYSTEM >", true},
                      SyntaxCase{"<!DOCTYPE SYSTEM FileUpload >", false}, SyntaxCase{"<!FileUpload>", false},
                      SyntaxCase{"<FileUpload>", true}, SyntaxCase{"</File>", true},
                      SyntaxCase{"< /Signer \t\r\n>", true}, SyntaxCase{"<Certificate/>", true},
                      SyntaxCase{"<SignSign>", true}, SyntaxCase{"<File1>", false}, SyntaxCase{"<File-x>", false},
                      SyntaxCase{"<Foo>", false}, SyntaxCase{"<>", false}, SyntaxCase{"<File=x>", false},
                      SyntaxCase{"<TimeStamp>", true}, SyntaxCase{"<Time Stamp>", false}));

// A blank right after '<' gives an empty first word, a blank inside a later word stays ("c d"),
// and "<a =b>" yields only "a".
TEST(TagWords, SplitAtTheFirstBlankAndAtEachEqualsSign) {
    using W = std::vector<std::string_view>;
    EXPECT_EQ(TagWords("<?xml version= ?>"), (W{"?xml", "version"}));
    EXPECT_EQ(TagWords("</Signer>"), (W{"/Signer"}));
    EXPECT_EQ(TagWords("<!DOCTYPE FileUpload SYSTEM >"), (W{"!DOCTYPE", "FileUpload"}));
    EXPECT_EQ(TagWords("< File>"), (W{"", "File"}));
    EXPECT_EQ(TagWords("<a b=c d=e f>"), (W{"a", "b", "c d", "e"}));
    EXPECT_EQ(TagWords("<a =b>"), (W{"a"}));
}

// Item 17 branches to 18 or back to 10, which lets signers repeat. The loop requires that only
// item 18 may end the container.
TEST(ContainerGrammar, HasTheNineteenItemsInOrder) {
    const auto& grammar = ContainerGrammar();
    EXPECT_EQ(grammar[1].text, "?xml version=\"\" ?");
    EXPECT_EQ(grammar[2].text, "!DOCTYPE FileUpload SYSTEM \"\"");
    EXPECT_EQ(grammar[17].successorCount, 2u);
    EXPECT_EQ(grammar[17].successors[0], 18u);
    EXPECT_EQ(grammar[17].successors[1], 10u);
    for (std::size_t i = 0; i < grammar.size(); ++i) EXPECT_EQ(grammar[i].mayEnd, i == 18) << i;
}

TEST(IsSignedContainer, AcceptsOneOrRepeatedSigners) {
    EXPECT_TRUE(Check(BuildContainer("data", {kSigner})));
    EXPECT_TRUE(Check(BuildContainer("data", {kSigner, kSigner2, kSigner})));
    // An empty carried file and an empty system identifier are both accepted.
    EXPECT_TRUE(Check(BuildContainer("", {kSigner}, "")));
}

// Tags, markers, an unclosed quote and zero bytes inside the file bytes do not affect the result,
// because the check never parses them.
TEST(IsSignedContainer, NeverLooksIntoTheFileBytes) {
    const std::string hostile = "<Signer></FileUpload><<<\"unclosed quote > </File> <![CDATA[ ]]> <?xml";
    EXPECT_TRUE(Check(BuildContainer(hostile, {kSigner})));
    std::string big(300000, '<');
    big[150000] = '\0';
    EXPECT_TRUE(Check(BuildContainer(big, {kSigner, kSigner2})));
}

// Every strict prefix must be refused. On failure, the message shows the 20 bytes before the cut.
TEST(IsSignedContainer, RefusesEveryTruncation) {
    const std::string whole = BuildContainer("line one\r\nline two", {kSigner, kSigner2});
    ASSERT_TRUE(Check(whole));
    for (std::size_t length = 0; length < whole.size(); ++length)
        EXPECT_FALSE(Check(whole.substr(0, length))) << "cut at " << length << ": ..."
                                                     << whole.substr(length > 20 ? length - 20 : 0, 20);
}

class MissingPart : public ::testing::TestWithParam<const char*> {};

TEST_P(MissingPart, IsRefused) {
    // The part is removed at its last occurrence, so from the second signer when there are two.
    for (const auto& signers : {std::vector<SignerRows>{kSigner2}, std::vector<SignerRows>{kSigner, kSigner2}}) {
        std::string bytes = BuildContainer("payload", signers, "SYS", "20260314092653");
        // Uses rfind so that "<Signer>" and similar tags are taken from the last signer block;
        // "30030201" and "A5A5A5A5" are kSigner2's certificate and signature texts.
        std::size_t at = bytes.rfind(GetParam());
        ASSERT_NE(at, std::string::npos) << GetParam();
        bytes.erase(at, std::string_view(GetParam()).size());
        EXPECT_FALSE(Check(bytes)) << "without " << GetParam() << " (" << signers.size() << " signers)";
    }
}

INSTANTIATE_TEST_SUITE_P(TagsAndTexts, MissingPart,
                         ::testing::Values("<?xml version=\"1.0\" ?>", "<!DOCTYPE FileUpload SYSTEM \"SYS\">",
                                           "<FileUpload>", "<TimeStamp>", "20260314092653", "</TimeStamp>",
                                           "<File>", "</File>", "<Signer>", "<Certificate>", "30030201",
                                           "</Certificate>", "<Sign>", "A5A5A5A5", "</Sign>", "</Signer>",
                                           "</FileUpload>"));

TEST(IsSignedContainer, MissingCloseInTheMiddleOfThreeSigners) {
    std::string bytes = BuildContainer("x", {kSigner, kSigner2, kSigner});
    // Removes the first signer's nine-character "</Signer>", leaving the blocks after it intact.
    std::size_t first = bytes.find("</Signer>");
    bytes.erase(first, 9);
    EXPECT_FALSE(Check(bytes));
}

TEST(IsSignedContainer, OtherRefusals) {
    EXPECT_FALSE(Check(""));
    EXPECT_FALSE(Check("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n"));
    std::string withNul = BuildContainer("x", {kSigner});
    // A zero byte inserted right before "<FileUpload>" ends the text the quick test reads.
    withNul.insert(withNul.find("<FileUpload>"), 1, '\0');
    EXPECT_FALSE(Check(withNul)) << "the quick test reads the head as text up to its first zero byte";
    EXPECT_FALSE(Check(BuildContainer("x", {kSigner}) + "<Signer>")) << "nothing may follow the end";
    std::string wrongOrder = BuildContainer("x", {kSigner});
    // Puts "<Sign>" where "<Certificate>" (13 characters) stood, so the signer's items come out of
    // order.
    wrongOrder.replace(wrongOrder.find("<Certificate>"), 13, "<Sign>");
    EXPECT_FALSE(Check(wrongOrder));
    // The only "</File>" lies before <File>: the check does not go back and tokenize the file bytes.
    std::string noFileEnd = BuildContainer("x", {kSigner}, "</File>");
    noFileEnd.replace(noFileEnd.rfind("</File>"), 7, "</Fil_>");
    EXPECT_FALSE(Check(noFileEnd));
}

TEST(IsSignedContainer, ToleratesWhatTheTokenizerSkips) {
    // Trailing blank lines and trailing text pass, as does a blank before '>' in the closing tag.
    EXPECT_TRUE(Check(BuildContainer("x", {kSigner}) + "\r\n\r\n"));
    EXPECT_TRUE(Check(BuildContainer("x", {kSigner}) + " trailing text"));
    std::string spaced = BuildContainer("x", {kSigner});
    spaced.replace(spaced.rfind("</FileUpload>"), 13, "</FileUpload >");
    EXPECT_TRUE(Check(spaced));
    std::string quotedGt = BuildContainer("x", {kSigner}, "a>b");
    EXPECT_TRUE(Check(quotedGt)) << "a \">\" inside quotes does not end the tag";
}

// Counts what the check reads: the carried file's bytes are jumped over, not read.
class CountingStream final : public ByteStream {
public:
    // Passes every call to a MemoryStream and counts only the bytes actually delivered.
    explicit CountingStream(const std::string& data) : inner_(data) {}
    std::int64_t size() override { return inner_.size(); }
    std::int64_t position() const override { return inner_.position(); }
    bool seek(std::int64_t offset) override { return inner_.seek(offset); }
    bool read(std::uint8_t* into, std::size_t want, std::size_t& got) override {
        bool ok = inner_.read(into, want, got);
        // Adds got rather than want, so short reads at the end are counted exactly.
        bytesRead += got;
        return ok;
    }
    std::size_t bytesRead = 0;

private:
    MemoryStream inner_;
};

TEST(IsSignedContainer, JumpsOverTheCarriedFile) {
    // An 8 MiB carried file, so reading it through would exceed the 4 * kBlockSize bound many
    // times over.
    const std::string bytes = BuildContainer(std::string(8 << 20, 'f'), {kSigner, kSigner2});
    CountingStream stream(bytes);
    EXPECT_TRUE(IsSignedContainer(stream));
    // The first block (quick test and header), the last window (the search for "</File>") and the
    // signer blocks after it.
    EXPECT_LT(stream.bytesRead, 4 * kBlockSize);
}

TEST(IsSignedContainer, ReadsFiles) {
    testsupport::TempDir dir;
    // The same check through a real file with a 200000-byte carried file.
    testsupport::writeFile(dir / "c.sgn", BuildContainer(std::string(200000, 'z'), {kSigner}));
    FileStream file;
    ASSERT_TRUE(file.open((dir / "c.sgn").string(), FileStream::Mode::Read));
    EXPECT_TRUE(IsSignedContainer(file));
}

}  // namespace
