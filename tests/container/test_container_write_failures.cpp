// Writes that fail part way, at chosen byte counts, through files that stop taking bytes: a new
// container or an extracted file is removed, an existing container keeps every byte it had, and the
// file being signed is never touched. Where each failure falls is worked out from the containers built
// row by row, not from the writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "container/byte_stream.h"
#include "container/container_extract.h"
#include "container/container_writer.h"
#include "container_test_util.h"
#include "failing_file.h"

using namespace pelorin::container;
using containertest::AsString;
using containertest::BuildContainer;
using containertest::ContainerHead;
using containertest::FailingOpener;
using containertest::FakeToken;
using containertest::SignerRows;
using containertest::WriteFault;
using containertest::WriteLog;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::toHex;
using testsupport::writeFile;

namespace {

// Row 7, which closes the signed part, and the closing tag with its CRLF.
constexpr std::size_t kFileEndSize = sizeof("\r\n]]>\r\n</File>") - 1;
// Length of the CRLF and closing tag that end a container; sizeof minus one drops the terminating
// NUL. An appended signer block is written over these bytes and writes them again.
constexpr std::size_t kClosingSize = sizeof("\r\n</FileUpload>") - 1;

// Deterministic content whose bytes vary, so a lost or shifted block changes the file that is
// compared.
std::string Pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 167 + i / 509) & 0xFF);
    return out;
}

// A signer's two rows as the container holds them: the token's certificate and its signature as
// hex text.
SignerRows RowsOf(const FakeToken& token) { return {toHex(token.certificate), toHex(token.signature)}; }

// --- A new container -------------------------------------------------------------------------------

// Two whole blocks of the file and a last piece that goes out together with row 7.
const std::string kNewContent = Pattern(150000);

// acceptedBytes is how many bytes the opened file takes before its writes start failing.
struct NewCase {
    std::string name;
    std::int64_t acceptedBytes;
};
void PrintTo(const NewCase& c, std::ostream* os) { *os << c.name << ", " << c.acceptedBytes << " bytes"; }

std::vector<NewCase> NewCases() {
    FakeToken token;
    const std::string head = ContainerHead(kNewContent);
    const auto headerRows = static_cast<std::int64_t>(head.find("<TimeStamp>"));
    // The head ends with the content and then the file end, so subtracting both from its size
    // gives the offset of the first carried byte. For example, FirstBlockWhole lets the header
    // rows and exactly 65536 content bytes through.
    const auto body = static_cast<std::int64_t>(head.size() - kFileEndSize - kNewContent.size());
    // signedEnd is the end of the signed part, and total is the whole container with one signer;
    // LastByteMissing stops one byte short of total.
    const auto signedEnd = static_cast<std::int64_t>(head.size());
    const auto total = static_cast<std::int64_t>(BuildContainer(kNewContent, {RowsOf(token)}).size());
    const auto size = static_cast<std::int64_t>(kNewContent.size());
    return {
        {"NoByte", 0},
        {"OneByte", 1},
        {"InsideTheHeader", headerRows / 2},
        {"InsideTheTimeStamp", headerRows + 16},
        {"FirstBlockShortByOne", body + 65535},
        {"FirstBlockWhole", body + 65536},
        {"SecondBlockStarted", body + 65537},
        {"SecondBlockShortByOne", body + 131071},
        {"InsideTheLastPiece", body + size - 100},
        {"InsideTheFileEnd", body + size + 7},
        {"SignedRowsWhole", signedEnd},
        {"InsideTheSignerBlock", signedEnd + 300},
        {"LastByteMissing", total - 1},
    };
}

// Each case gets a fresh folder, a fake token, and a log that the failing opener fills with the
// paths it opened, their modes, and byte and failure counts.
class NewContainerFailure : public ::testing::TestWithParam<NewCase> {
protected:
    TempDir dir;
    FakeToken token;
    std::shared_ptr<WriteLog> log = std::make_shared<WriteLog>();
};

TEST_P(NewContainerFailure, LeavesNoContainer) {
    writeFile(dir / "data.bin", kNewContent);
    ContainerServices services = token.services();
    // Only the opener is swapped; reading the file and signing still go through the fake token's
    // services.
    services.opener = FailingOpener(WriteFault{GetParam().acceptedBytes}, log);

    // A failed write of a new container is reported as kContainerNotOpened, the same result as a
    // failed open.
    EXPECT_EQ(WriteSignedContainer(1, (dir / "data.bin").string(), services), kContainerNotOpened);

    ASSERT_EQ(log->opened.size(), 1u);
    // rfind at position 0 is a prefix test: the work file's path must start with the folder
    // followed by .pelorin.
    EXPECT_EQ(log->opened[0].first.rfind((dir / ".pelorin.").string(), 0), 0u) << "written beside the container";
    EXPECT_EQ(log->opened[0].second, FileStream::Mode::CreateNew);
    EXPECT_EQ(log->writtenBeforeFailure, GetParam().acceptedBytes) << "the failure came where it was meant to";
    EXPECT_GE(log->failedWrites, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "data.sgn"));
    EXPECT_FALSE(std::filesystem::exists(log->opened[0].first)) << "nothing left beside it either";
    EXPECT_TRUE(AsString(readFile(dir / "data.bin")) == kNewContent) << "the file being signed is only read";
    const std::int64_t signedEnd = static_cast<std::int64_t>(ContainerHead(kNewContent).size());
    // A failure before signedEnd stops the writer before it asks for a signature. At signedEnd or
    // later, the digest was signed once and the signer block then failed.
    EXPECT_EQ(token.signedDigests.size(), GetParam().acceptedBytes >= signedEnd ? 1u : 0u)
        << "the token is asked only once the signed part is written";
}

INSTANTIATE_TEST_SUITE_P(ContainerWriteFailures, NewContainerFailure, ::testing::ValuesIn(NewCases()),
                         [](const auto& info) { return info.param.name; });

// Two limits must both give the exact container: a limit equal to the container's size, and -1,
// which puts no limit on writes.
TEST(ContainerNewWrite, AFileThatTakesEveryByteGivesTheWholeContainer) {
    TempDir dir;
    FakeToken token;
    writeFile(dir / "data.bin", kNewContent);
    const std::string expected = BuildContainer(kNewContent, {RowsOf(token)});
    for (std::int64_t accepted : {static_cast<std::int64_t>(expected.size()), std::int64_t{-1}}) {
        auto log = std::make_shared<WriteLog>();
        ContainerServices services = token.services();
        services.opener = FailingOpener(WriteFault{accepted}, log);
        ASSERT_EQ(WriteSignedContainer(1, (dir / "data.bin").string(), services), kWritten) << accepted;
        EXPECT_EQ(log->failedWrites, 0);
        EXPECT_EQ(log->writtenBeforeFailure, static_cast<std::int64_t>(expected.size()));
        EXPECT_TRUE(AsString(readFile(dir / "data.sgn")) == expected) << accepted;
    }
}

TEST(ContainerNewWrite, AContainerThatCannotBeOpenedIsNotCreated) {
    TempDir dir;
    FakeToken token;
    writeFile(dir / "data.bin", std::string("order list"));
    auto log = std::make_shared<WriteLog>();
    ContainerServices services = token.services();
    // The third WriteFault field makes the open itself fail. Nothing is created and the token is
    // never asked.
    services.opener = FailingOpener(WriteFault{-1, false, true}, log);

    EXPECT_EQ(WriteSignedContainer(1, (dir / "data.bin").string(), services), kContainerNotOpened);
    EXPECT_EQ(log->opened.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "data.sgn"));
    EXPECT_TRUE(token.signedDigests.empty());
    EXPECT_EQ(AsString(readFile(dir / "data.bin")), "order list");
}

TEST(ContainerNewWrite, AFailedTokenLeavesNoContainer) {
    // Not an I/O failure: the signed part was whole, but a container without a signer is no result.
    TempDir dir;
    FakeToken token;
    token.signs = false;
    writeFile(dir / "data.bin", kNewContent);
    auto log = std::make_shared<WriteLog>();
    ContainerServices services = token.services();
    // The limit lets exactly the signed part through. No write fails, and the only failure is the
    // token's refusal.
    services.opener = FailingOpener(WriteFault{static_cast<std::int64_t>(ContainerHead(kNewContent).size())}, log);

    EXPECT_EQ(WriteSignedContainer(1, (dir / "data.bin").string(), services), kNotSigned);
    EXPECT_EQ(log->failedWrites, 0);
    EXPECT_EQ(log->writtenBeforeFailure, static_cast<std::int64_t>(ContainerHead(kNewContent).size()))
        << "the signed part was written before the token was asked";
    EXPECT_FALSE(std::filesystem::exists(dir / "data.sgn"));
}

// --- A signer appended to an existing container ------------------------------------------------------

const std::string kAppendContent = Pattern(70000);

FakeToken FirstSigner() { return FakeToken{}; }

// Its certificate and signature differ from the default token's, so the appended block differs
// from the first signer's.
FakeToken SecondSigner() {
    FakeToken second;
    second.certificate = testsupport::Bytes{0x30, 0x03, 0x02, 0x01, 0x07, 0x42};
    second.signature = testsupport::Bytes(128, 0xA5);
    return second;
}

struct AppendCase {
    std::string name;
    std::string tail;  // what follows the closing tag of the existing container
    std::int64_t acceptedBytes;
    // Whether writes succeed again after the first failure. The writer needs that to put back old
    // bytes it has already overwritten.
    bool recovers;
};
void PrintTo(const AppendCase& c, std::ostream* os) {
    *os << c.name << ", " << c.acceptedBytes << " bytes" << (c.recovers ? ", then writes again" : "");
}

// The new signer's block and closing tag (the bytes written) go over the old CRLF and closing tag and
// whatever follows them; what reaches past the old end can simply be cut off again. Once the old
// bytes themselves are overwritten, only a disk that takes writes again lets them be put back, so
// those cases fail once and recover.
std::vector<AppendCase> AppendCases() {
    const std::string block = containertest::SignerBlock(RowsOf(SecondSigner()));
    // Bytes written by an append: the new signer block followed by a fresh closing tag.
    const auto written = static_cast<std::int64_t>(block.size() + kClosingSize);
    std::vector<AppendCase> cases;
    const std::vector<std::pair<std::string, std::string>> tails = {
        {"Plain", ""}, {"TrailingLineEnd", "\r\n"}, {"LongTrailingText", "\r\n" + std::string(1000, 'x')}};
    for (const auto& [tailName, tail] : tails) {
        // overwritten is how much of the append lands on old bytes, which are the old CRLF,
        // closing tag and tail, capped at written. pastTheEnd is the rest, which only lengthens
        // the file. With the Plain tail, overwritten is kClosingSize and pastTheEnd is the block's
        // size.
        const auto overwritten = std::min<std::int64_t>(static_cast<std::int64_t>(kClosingSize + tail.size()), written);
        const std::int64_t pastTheEnd = written - overwritten;
        auto add = [&](const std::string& name, std::int64_t accepted, bool recovers) {
            cases.push_back({tailName + "_" + name, tail, accepted, recovers});
        };
        add("NoByte", 0, false);
        // One accepted byte recovers only when pastTheEnd is at most one, so that byte cannot be
        // one that lengthens the file.
        add("OneByte", 1, pastTheEnd <= 1);
        // Only when pastTheEnd exceeds two do these two cases fall between OneByte and pastTheEnd.
        if (pastTheEnd > 2) {
            add("HalfOfTheNewBytes", pastTheEnd / 2, false);
            add("NewBytesShortByOne", pastTheEnd - 1, false);
        }
        // From pastTheEnd on, every case lets writes succeed again after the failure.
        add("OldBytesNotYetOverwritten", pastTheEnd, true);
        add("FiveOldBytesOverwritten", pastTheEnd + 5, true);
        add("LastByteMissing", written - 1, true);
    }
    return cases;
}

class AppendFailure : public ::testing::TestWithParam<AppendCase> {
protected:
    TempDir dir;
    std::shared_ptr<WriteLog> log = std::make_shared<WriteLog>();
};

// Whatever the failure point, the file must keep its old size and every old byte. Bytes past the
// old end are cut off and overwritten bytes are put back.
TEST_P(AppendFailure, LeavesTheContainerByteForByte) {
    const std::string existing = BuildContainer(kAppendContent, {RowsOf(FirstSigner())}) + GetParam().tail;
    writeFile(dir / "x.sgn", existing);
    FakeToken second = SecondSigner();
    ContainerServices services = second.services();
    services.opener = FailingOpener(WriteFault{GetParam().acceptedBytes, GetParam().recovers}, log);

    // A failed append, like a failed new container, is reported as kContainerNotOpened.
    EXPECT_EQ(WriteSignedContainer(1, (dir / "x.sgn").string(), services), kContainerNotOpened);

    ASSERT_EQ(log->opened.size(), 1u);
    EXPECT_EQ(log->opened[0].second, FileStream::Mode::ReadWrite);
    EXPECT_EQ(log->writtenBeforeFailure, GetParam().acceptedBytes) << "the failure came where it was meant to";
    EXPECT_GE(log->failedWrites, 1);
    // The signature is made before any byte is written, so every case here fails after the token
    // was asked once.
    ASSERT_EQ(second.signedDigests.size(), 1u) << "the token signed before the block was written";
    const std::string after = AsString(readFile(dir / "x.sgn"));
    EXPECT_EQ(after.size(), existing.size());
    EXPECT_TRUE(after == existing);
}

INSTANTIATE_TEST_SUITE_P(ContainerWriteFailures, AppendFailure, ::testing::ValuesIn(AppendCases()),
                         [](const auto& info) { return info.param.name; });

// The limit equals the append's byte count exactly, so writing even one more byte would fail. The
// text after the old closing tag is gone in the result, which equals a container built with both
// signers.
TEST(ContainerAppendWrite, AFileThatTakesEveryByteGetsTheSigner) {
    const std::string expected =
        BuildContainer(kAppendContent, {RowsOf(FirstSigner()), RowsOf(SecondSigner())});
    const auto written = static_cast<std::int64_t>(
        containertest::SignerBlock(RowsOf(SecondSigner())).size() + kClosingSize);
    for (const std::string tail : {"", "\r\n", "\r\n  trailing text  "}) {
        TempDir dir;
        writeFile(dir / "x.sgn", BuildContainer(kAppendContent, {RowsOf(FirstSigner())}) + tail);
        auto log = std::make_shared<WriteLog>();
        FakeToken second = SecondSigner();
        ContainerServices services = second.services();
        services.opener = FailingOpener(WriteFault{written}, log);
        ASSERT_EQ(WriteSignedContainer(1, (dir / "x.sgn").string(), services), kWritten);
        EXPECT_EQ(log->failedWrites, 0);
        EXPECT_TRUE(AsString(readFile(dir / "x.sgn")) == expected) << toHex(testsupport::toBytes(tail));
    }
}

// data.xml is signed, so the container opened is data.sgn. Its open fails, so nothing is signed
// and both files stay as they were.
TEST(ContainerAppendWrite, AContainerThatCannotBeOpenedStaysAsItWas) {
    TempDir dir;
    const std::string existing = BuildContainer("payload", {RowsOf(FirstSigner())});
    writeFile(dir / "data.xml", existing);
    writeFile(dir / "data.sgn", existing);
    auto log = std::make_shared<WriteLog>();
    FakeToken second = SecondSigner();
    ContainerServices services = second.services();
    services.opener = FailingOpener(WriteFault{-1, false, true}, log);

    EXPECT_EQ(WriteSignedContainer(1, (dir / "data.xml").string(), services), kContainerNotOpened);
    ASSERT_EQ(log->opened.size(), 1u);
    EXPECT_EQ(log->opened[0].first, (dir / "data.sgn").string());
    EXPECT_TRUE(second.signedDigests.empty());
    EXPECT_EQ(AsString(readFile(dir / "data.sgn")), existing);
    EXPECT_EQ(AsString(readFile(dir / "data.xml")), existing);
}

TEST(ContainerAppendWrite, TheFileSignedUnderAnotherNameIsNotTouchedWhenTheWriteFails) {
    TempDir dir;
    const std::string existing = BuildContainer(kAppendContent, {RowsOf(FirstSigner())});
    writeFile(dir / "data.xml", existing);
    writeFile(dir / "data.sgn", existing);
    auto log = std::make_shared<WriteLog>();
    FakeToken second = SecondSigner();
    ContainerServices services = second.services();
    // Ten accepted bytes fail the write to the container; data.xml, which holds a whole container
    // too, must stay unchanged as well.
    services.opener = FailingOpener(WriteFault{10}, log);

    EXPECT_EQ(WriteSignedContainer(1, (dir / "data.xml").string(), services), kContainerNotOpened);
    EXPECT_EQ(log->writtenBeforeFailure, 10);
    EXPECT_TRUE(AsString(readFile(dir / "data.sgn")) == existing);
    EXPECT_TRUE(AsString(readFile(dir / "data.xml")) == existing);
}

// --- Extraction ----------------------------------------------------------------------------------------

const std::string kCarried = Pattern(150000);

struct ExtractCase {
    std::string name;
    std::int64_t acceptedBytes;
};
void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.name << ", " << c.acceptedBytes << " bytes"; }

// The carried file is copied in blocks of 65536 bytes counted from its first byte.
std::vector<ExtractCase> ExtractCases() {
    // Offsets count from the first carried byte, because only the carried file reaches the output.
    // 131072 + 1000 falls in the third and last block of the 150000 bytes.
    const auto size = static_cast<std::int64_t>(kCarried.size());
    return {
        {"NoByte", 0},
        {"OneByte", 1},
        {"FirstBlockShortByOne", 65535},
        {"FirstBlockWhole", 65536},
        {"SecondBlockStarted", 65537},
        {"InsideTheLastBlock", 131072 + 1000},
        {"LastByteMissing", size - 1},
    };
}

class ExtractFailure : public ::testing::TestWithParam<ExtractCase> {
protected:
    TempDir dir;
    std::shared_ptr<WriteLog> log = std::make_shared<WriteLog>();
};

TEST_P(ExtractFailure, LeavesNoOutput) {
    const std::string container = BuildContainer(kCarried, {RowsOf(FirstSigner())});
    writeFile(dir / "c.sgn", container);
    // An output left from before stays as it was: the new one is written beside it and only a whole
    // one takes its place.
    writeFile(dir / "out.bin", std::string("an older output"));
    FileStream file;
    ASSERT_TRUE(file.open((dir / "c.sgn").string(), FileStream::Mode::Read));

    // Fails as kOutputNotCreated; the work file is opened CreateNew beside out.bin.
    EXPECT_EQ(ExtractContainerContent((dir / "out.bin").string(), file,
                                      FailingOpener(WriteFault{GetParam().acceptedBytes}, log)),
              kOutputNotCreated);

    ASSERT_EQ(log->opened.size(), 1u);
    EXPECT_EQ(log->opened[0].second, FileStream::Mode::CreateNew);
    EXPECT_NE(log->opened[0].first, (dir / "out.bin").string()) << "written beside the output, not into it";
    EXPECT_EQ(log->writtenBeforeFailure, GetParam().acceptedBytes) << "the failure came where it was meant to";
    EXPECT_EQ(AsString(readFile(dir / "out.bin")), "an older output");
    EXPECT_FALSE(std::filesystem::exists(log->opened[0].first)) << "the cut copy is removed";
    EXPECT_TRUE(AsString(readFile(dir / "c.sgn")) == container);
}

INSTANTIATE_TEST_SUITE_P(ContainerWriteFailures, ExtractFailure, ::testing::ValuesIn(ExtractCases()),
                         [](const auto& info) { return info.param.name; });

TEST(ContainerExtractWrite, AFileThatTakesEveryByteGetsTheCarriedFile) {
    TempDir dir;
    testsupport::writeFile(dir / "c.sgn", BuildContainer(kCarried, {RowsOf(FirstSigner())}));
    FileStream file;
    ASSERT_TRUE(file.open((dir / "c.sgn").string(), FileStream::Mode::Read));
    auto log = std::make_shared<WriteLog>();
    // The limit equals the carried size exactly, so the output takes no byte beyond the carried
    // file.
    ASSERT_EQ(ExtractContainerContent((dir / "out.bin").string(), file,
                                      FailingOpener(WriteFault{static_cast<std::int64_t>(kCarried.size())}, log)),
              kExtracted);
    EXPECT_EQ(log->failedWrites, 0);
    EXPECT_TRUE(AsString(readFile(dir / "out.bin")) == kCarried);
}

TEST(ContainerExtractWrite, AnOutputThatCannotBeOpenedIsNotCreated) {
    TempDir dir;
    const std::string container = BuildContainer("abc", {RowsOf(FirstSigner())});
    MemoryStream stream(container);
    auto log = std::make_shared<WriteLog>();
    EXPECT_EQ(ExtractContainerContent((dir / "out.bin").string(), stream,
                                      FailingOpener(WriteFault{-1, false, true}, log)),
              kOutputNotCreated);
    EXPECT_EQ(log->opened.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
}

// A write error that the file system reports only when the file is closed leaves a short file behind
// that every write call accepted: the close decides, for a new container, an appended signer and an
// extracted file alike, and whatever lay at the name before stays as it was.
TEST(WriteFailsAtClose, NothingIsReportedAsWritten) {
    TempDir dir;
    FakeToken token;
    auto log = std::make_shared<WriteLog>();
    // The fourth WriteFault field lets every write through and fails only the close.
    const WriteFault atClose{-1, false, false, true};

    writeFile(dir / "data.bin", kNewContent);
    ContainerServices services = token.services();
    services.opener = FailingOpener(atClose, log);
    EXPECT_EQ(WriteSignedContainer(1, (dir / "data.bin").string(), services), kContainerNotOpened);
    EXPECT_FALSE(std::filesystem::exists(dir / "data.sgn"));

    const std::string container = BuildContainer(kCarried, {RowsOf(FirstSigner())});
    writeFile(dir / "c.sgn", container);
    // c.sgn already holds a container, so this call takes the append path under the same failing
    // close.
    EXPECT_EQ(WriteSignedContainer(1, (dir / "c.sgn").string(), services), kContainerNotOpened);

    writeFile(dir / "out.bin", std::string("an older output"));
    FileStream file;
    ASSERT_TRUE(file.open((dir / "c.sgn").string(), FileStream::Mode::Read));
    EXPECT_EQ(ExtractContainerContent((dir / "out.bin").string(), file, FailingOpener(atClose, log)),
              kOutputNotCreated);
    EXPECT_EQ(AsString(readFile(dir / "out.bin")), "an older output");
    EXPECT_EQ(log->failedWrites, 0) << "every write itself went through";
    // No work file starting with .pelorin. may remain from any of the three runs.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".pelorin.", 0), std::string::npos)
            << "no work file stays: " << entry.path();
}

// A link at the container's name is replaced by the new container, never written through: a failure
// leaves the link and its target as they were, a success leaves the target as it was too.
TEST(ContainerAtALink, IsReplacedNeverWrittenThrough) {
    TempDir dir;
    FakeToken token;
    writeFile(dir / "data.bin", kNewContent);
    writeFile(dir / "elsewhere.txt", std::string("someone's file"));
    std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "data.sgn");
    // With 100 accepted bytes the write fails part way; with -1 it finishes and the container
    // replaces the link.
    for (const std::int64_t accepted : {std::int64_t{100}, std::int64_t{-1}}) {
        auto log = std::make_shared<WriteLog>();
        ContainerServices services = token.services();
        services.opener = FailingOpener(WriteFault{accepted}, log);
        const int result = WriteSignedContainer(1, (dir / "data.bin").string(), services);
        EXPECT_EQ(AsString(readFile(dir / "elsewhere.txt")), "someone's file") << accepted;
        if (accepted >= 0) {
            EXPECT_EQ(result, kContainerNotOpened);
            EXPECT_TRUE(std::filesystem::is_symlink(dir / "data.sgn")) << "the failed container took nothing's place";
        } else {
            EXPECT_EQ(result, kWritten);
            EXPECT_FALSE(std::filesystem::is_symlink(dir / "data.sgn"));
            EXPECT_TRUE(AsString(readFile(dir / "data.sgn")) == BuildContainer(kNewContent, {RowsOf(token)}));
        }
    }
}

// The extracted file takes the permissions it is given, and nobody else can read it while it is
// written: it is made readable by its owner alone.
TEST(ContainerExtractWrite, TakesTheGivenPermissionsAndIsPrivateWhileWritten) {
    TempDir dir;
    testsupport::writeFile(dir / "c.sgn", BuildContainer(kCarried, {RowsOf(FirstSigner())}));
    // 0400 is among the cases, so even an output that ends read-only must first receive all its
    // bytes.
    for (const unsigned permissions : {0600u, 0640u, 0400u}) {
        FileStream file;
        ASSERT_TRUE(file.open((dir / "c.sgn").string(), FileStream::Mode::Read));
        auto log = std::make_shared<WriteLog>();
        ASSERT_EQ(ExtractContainerContent((dir / "out.bin").string(), file, FailingOpener(WriteFault{}, log),
                                          permissions),
                  kExtracted);
        ASSERT_EQ(log->opened.size(), 1u);
        // CreatePrivate is the mode expected for the work file that becomes the extracted output.
        EXPECT_EQ(log->opened[0].second, FileStream::Mode::CreatePrivate);
        EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(dir / "out.bin").permissions()), permissions);
        EXPECT_TRUE(AsString(readFile(dir / "out.bin")) == kCarried);
    }
}

}  // namespace
