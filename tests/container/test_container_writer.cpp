// The writer against containers built row by row from the format, with a fixed clock and a fake
// token; the digest it has signed is checked against python3's SHA-1 of the cut-out signed part.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "container/container_grammar.h"
#include "container/container_writer.h"
#include "container_test_util.h"

using namespace pelorin::container;
using containertest::AsString;
using containertest::BuildContainer;
using containertest::FakeToken;
using containertest::SignerRows;
using testsupport::Bytes;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::toHex;
using testsupport::writeFile;

namespace {

std::string PatternBytes(std::size_t size, unsigned seed = 7) {
    std::string out(size, '\0');
    std::uint32_t x = seed;
    for (auto& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return out;
}

SignerRows RowsOf(const FakeToken& token) { return {toHex(token.certificate), toHex(token.signature)}; }

class ContainerWriter : public ::testing::Test {
protected:
    TempDir dir;
    FakeToken token;
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

TEST_F(ContainerWriter, NewContainerEqualsTheRowsAndSignsThePythonDigest) {
    const std::string content = "Prvi red\r\nDrugi red \xC8\xE6\n<File>]]>\0tail";
    writeFile(dir / "report.txt", content);

    // The leading 1 is passed the same way in most calls below; the digest check afterwards is
    // what ties the signature to the bytes on disk.
    ASSERT_EQ(WriteSignedContainer(1, path("report.txt"), token.services()), kWritten);

    // The container takes the input's name with .sgn in place of the extension, in the same
    // folder.
    const std::string written = AsString(readFile(dir / "report.sgn"));
    EXPECT_EQ(written, BuildContainer(content, {RowsOf(token)}));
    // The first 24 bytes are the XML declaration, 22 characters, followed by CRLF.
    EXPECT_EQ(written.substr(0, 24), "<?xml version=\"1.0\" ?>\r\n");
    ASSERT_EQ(token.signedDigests.size(), 1u);
    // Exactly one digest reached the token, and it equals the SHA-1 taken independently of the
    // part cut out of the written file. So what was signed is byte for byte what was stored.
    EXPECT_EQ(toHex(token.signedDigests[0]), containertest::PythonSignedPartDigest(path("report.sgn")));
    // The input is compared again after the write, so any change to it would fail here.
    EXPECT_EQ(AsString(readFile(dir / "report.txt")), content) << "the input is only read";
}

// Around the block size: a last block that fits beside row 7 in the work buffer (up to 65523 bytes),
// one that does not (65524..65535), and inputs that end exactly on a block boundary.
class ContainerWriterSizes : public ContainerWriter, public ::testing::WithParamInterface<std::size_t> {};

// Every size must give both the exact layout and the matching digest, however the writer's last
// block fell.
TEST_P(ContainerWriterSizes, BytesAndDigestDoNotDependOnHowTheLastBlockIsWritten) {
    const std::string content = PatternBytes(GetParam());
    writeFile(dir / "data.bin", content);

    ASSERT_EQ(WriteSignedContainer(1, path("data.bin"), token.services()), kWritten);

    const std::string written = AsString(readFile(dir / "data.sgn"));
    // The length is asserted first so a mismatch stops before a large byte comparison. EXPECT_TRUE
    // on == then avoids gtest printing two strings of up to about 200 KB on failure.
    ASSERT_EQ(written.size(), BuildContainer(content, {RowsOf(token)}).size());
    EXPECT_TRUE(written == BuildContainer(content, {RowsOf(token)}));
    ASSERT_EQ(token.signedDigests.size(), 1u);
    EXPECT_EQ(toHex(token.signedDigests[0]), containertest::PythonSignedPartDigest(path("data.sgn")));
}

// 0 is the empty input, and 65523/65524 straddle the fit limit named above. 65536, 131072 and
// 196608 end exactly on block boundaries, for example 131059 = 65536 + 65523 and 131060 = 65536 +
// 65524 repeat the fit limit in the second block, and 196708 is three whole blocks plus 100.
INSTANTIATE_TEST_SUITE_P(BlockEdges, ContainerWriterSizes,
                         ::testing::Values(0, 1, 65522, 65523, 65524, 65530, 65535, 65536, 65537, 131059,
                                           131060, 131072, 196608 + 100));

// The second signer has its own certificate, a 128-byte signature and a clock whose year is moved.
// The result must still equal the two-signer layout built with the fixed time, so the time stamp
// written by the first signing is kept. The equal digests show that the signed part is untouched.
TEST_F(ContainerWriter, SecondSignerKeepsTimeStampAndSignedPart) {
    const std::string content = PatternBytes(70000);
    writeFile(dir / "pay.txt", content);
    ASSERT_EQ(WriteSignedContainer(1, path("pay.txt"), token.services()), kWritten);

    FakeToken second;
    // A certificate that differs from the default, so the two signer rows can be told apart.
    second.certificate = Bytes{0x30, 0x03, 0x02, 0x01, 0x07};
    second.signature = Bytes(128, 0xA5);
    ContainerServices later = second.services();
    // tm_year counts from 1900, so 127 puts the later signing in another year than FixedTime.
    later.localTime = [] {
        std::tm t = containertest::FixedTime();
        t.tm_year = 127;
        return t;
    };
    // The path given this time is the .sgn itself, which adds a signer to the existing container.
    ASSERT_EQ(WriteSignedContainer(2, path("pay.sgn"), later), kWritten);

    EXPECT_EQ(AsString(readFile(dir / "pay.sgn")), BuildContainer(content, {RowsOf(token), RowsOf(second)}));
    ASSERT_EQ(second.signedDigests.size(), 1u);
    EXPECT_EQ(second.signedDigests[0], token.signedDigests[0]);

    // A third signer with default services must keep the same signed part and append a third row.
    FakeToken third;
    ASSERT_EQ(WriteSignedContainer(3, path("pay.sgn"), third.services()), kWritten);
    EXPECT_EQ(AsString(readFile(dir / "pay.sgn")),
              BuildContainer(content, {RowsOf(token), RowsOf(second), RowsOf(third)}));
    EXPECT_EQ(third.signedDigests.at(0), token.signedDigests[0]);
}

// The existing container ends in an extra CRLF. After appending, the file must equal the plain
// two-signer layout, so that trailing line end is not kept before the new signer's rows.
TEST_F(ContainerWriter, AppendingAfterATrailingLineEndGivesTheSameLayout) {
    const std::string content = "abc";
    writeFile(dir / "x.sgn", BuildContainer(content, {RowsOf(token)}) + "\r\n");
    FakeToken second;
    ASSERT_EQ(WriteSignedContainer(1, path("x.sgn"), second.services()), kWritten);
    std::string written = AsString(readFile(dir / "x.sgn"));
    EXPECT_EQ(written, BuildContainer(content, {RowsOf(token), RowsOf(second)}));
    // IsSignedContainer reads from a stream, so the written bytes are wrapped in a MemoryStream to
    // check that the result is still recognised.
    MemoryStream stream(written);
    EXPECT_TRUE(IsSignedContainer(stream));
}

// The container bytes under a name other than .sgn are not turned into a new data.sgn. Once
// data.sgn exists with the same content, the signer is added there and data.xml is left unchanged.
TEST_F(ContainerWriter, AContainerNamedOtherwiseIsSignedOnlyIntoAnExistingSgn) {
    const std::string existing = BuildContainer("payload", {RowsOf(token)});
    writeFile(dir / "data.xml", existing);
    FakeToken second;

    EXPECT_EQ(WriteSignedContainer(1, path("data.xml"), second.services()), kContainerNotOpened);
    EXPECT_FALSE(std::filesystem::exists(dir / "data.sgn"));

    writeFile(dir / "data.sgn", existing);
    ASSERT_EQ(WriteSignedContainer(1, path("data.xml"), second.services()), kWritten);
    EXPECT_EQ(AsString(readFile(dir / "data.sgn")), BuildContainer("payload", {RowsOf(token), RowsOf(second)}));
    EXPECT_EQ(AsString(readFile(dir / "data.xml")), existing);
}

// Both cases return kContainerNotOpened and leave the file that would have been written exactly as
// it was.
TEST_F(ContainerWriter, RefusesToOverwriteWhatIsNotAContainer) {
    // An input a.sgn that is not a container would name itself as its container.
    writeFile(dir / "a.sgn", std::string("plain text, not signed"));
    EXPECT_EQ(WriteSignedContainer(1, path("a.sgn"), token.services()), kContainerNotOpened);
    EXPECT_EQ(AsString(readFile(dir / "a.sgn")), "plain text, not signed");

    // A container b.xml whose b.sgn is some other file: b.sgn is not written into.
    writeFile(dir / "b.xml", BuildContainer("payload", {RowsOf(token)}));
    writeFile(dir / "b.sgn", std::string("unrelated"));
    EXPECT_EQ(WriteSignedContainer(1, path("b.xml"), token.services()), kContainerNotOpened);
    EXPECT_EQ(AsString(readFile(dir / "b.sgn")), "unrelated");
}

// An empty path, a missing file and a directory each give kInputNotOpened.
TEST_F(ContainerWriter, ResultCodesOfTheFailures) {
    EXPECT_EQ(WriteSignedContainer(1, "", token.services()), kInputNotOpened);
    EXPECT_EQ(WriteSignedContainer(1, path("missing.txt"), token.services()), kInputNotOpened);
    std::filesystem::create_directory(dir / "folder.txt");
    EXPECT_EQ(WriteSignedContainer(1, path("folder.txt"), token.services()), kInputNotOpened);

    writeFile(dir / "c.txt", std::string("content"));
    // A directory under the container's name cannot be written, which gives kContainerNotOpened.
    std::filesystem::create_directory(dir / "c.sgn");
    EXPECT_EQ(WriteSignedContainer(1, path("c.txt"), token.services()), kContainerNotOpened);

    // With no SHA-1 function bound the result is kWriteNoMemory, and no container is left behind.
    ContainerServices unbound = token.services();
    unbound.sha1 = {};
    writeFile(dir / "d.txt", std::string("content"));
    EXPECT_EQ(WriteSignedContainer(1, path("d.txt"), unbound), kWriteNoMemory);
    EXPECT_FALSE(std::filesystem::exists(dir / "d.sgn"));
}

// An unreadable certificate and an empty one both give kNoCertificate. A refusing token gives
// kNotSigned and a stopped progress gives kCancelled. After the first good signing, e.sgn must
// keep those exact bytes through every later failure.
TEST_F(ContainerWriter, TokenFailuresLeaveAnExistingContainerAsItWas) {
    const std::string content = "order list";
    writeFile(dir / "e.txt", content);

    token.certificateReadable = false;
    EXPECT_EQ(WriteSignedContainer(1, path("e.txt"), token.services()), kNoCertificate);
    EXPECT_FALSE(std::filesystem::exists(dir / "e.sgn")) << "a new container without a signer is removed";

    token.certificateReadable = true;
    token.certificate.clear();
    EXPECT_EQ(WriteSignedContainer(1, path("e.txt"), token.services()), kNoCertificate);

    FakeToken good;
    ASSERT_EQ(WriteSignedContainer(1, path("e.txt"), good.services()), kWritten);
    const Bytes signedOnce = readFile(dir / "e.sgn");

    // The refusing token is tried both on the .sgn, which would append a signer, and on e.txt,
    // which would rebuild the container.
    FakeToken refusing;
    refusing.signs = false;
    EXPECT_EQ(WriteSignedContainer(1, path("e.sgn"), refusing.services()), kNotSigned);
    EXPECT_EQ(readFile(dir / "e.sgn"), signedOnce);
    // The file signed anew into a container of the same name: the old container stays until the new
    // one is whole.
    EXPECT_EQ(WriteSignedContainer(1, path("e.txt"), refusing.services()), kNotSigned);
    EXPECT_EQ(readFile(dir / "e.sgn"), signedOnce);
    ContainerServices stopped = good.services();
    // A progress callback that returns false asks the writer to stop.
    stopped.progress = [](std::int64_t, std::int64_t) { return false; };
    // The new input is 3 * 65536 + 5 + 1 + 300000 bytes and differs from what e.sgn was built
    // from. If the cancelled write had replaced e.sgn, the comparison below would fail.
    writeFile(dir / "e.txt", PatternBytes(3 * 65536 + 5) + "x" + PatternBytes(300000));
    EXPECT_EQ(WriteSignedContainer(1, path("e.txt"), stopped), kCancelled);
    EXPECT_EQ(readFile(dir / "e.sgn"), signedOnce);
    // Counting the folder's entries shows that no temporary work file survives the cancellation.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 2u) << "e.txt and e.sgn, nothing else";
    FakeToken noCertificate;
    noCertificate.certificateReadable = false;
    EXPECT_EQ(WriteSignedContainer(1, path("e.sgn"), noCertificate.services()), kNoCertificate);
    EXPECT_EQ(readFile(dir / "e.sgn"), signedOnce);
}

// a.txt and a.doc both map to a.sgn, so the second signing replaces the container built from "one"
// with one built from "two".
TEST_F(ContainerWriter, ContainerPathDropsTheExtension) {
    writeFile(dir / "a.txt", std::string("one"));
    writeFile(dir / "a.doc", std::string("two"));
    ASSERT_EQ(WriteSignedContainer(1, path("a.txt"), token.services()), kWritten);
    ASSERT_EQ(WriteSignedContainer(1, path("a.doc"), token.services()), kWritten);
    EXPECT_EQ(AsString(readFile(dir / "a.sgn")), BuildContainer("two", {RowsOf(token)}));

    // A bare name stays in the working folder.
    const auto previous = std::filesystem::current_path();
    // The working folder is changed so that the bare name "rel.txt" resolves into dir. It is
    // restored before the EXPECT on the result, so a failure here cannot leave it changed for
    // later tests.
    std::filesystem::current_path(dir.path());
    writeFile(dir / "rel.txt", std::string("three"));
    EXPECT_EQ(WriteSignedContainer(1, "rel.txt", token.services()), kWritten);
    std::filesystem::current_path(previous);
    EXPECT_EQ(AsString(readFile(dir / "rel.sgn")), BuildContainer("three", {RowsOf(token)}));
}

TEST_F(ContainerWriter, SystemIdentifierComesFromTheMachineSettings) {
    // PELORIN_MACHINE_SETTINGS names the settings file that DefaultContainerServices reads. Its
    // previous value is saved and restored so other tests see the same environment.
    const char* old = std::getenv("PELORIN_MACHINE_SETTINGS");
    const std::string saved = old ? old : "";
    const std::string settings = path("machine.ini");
    setenv("PELORIN_MACHINE_SETTINGS", settings.c_str(), 1);
    pelorin::AppContext context;

    // The File value under the program's section becomes the system identifier.
    writeFile(settings, std::string("[SOFTWARE\\ZazudArer\\Pelorin\\]\nFile=https://bank.example/FileUpload.dtd\n"));
    EXPECT_EQ(DefaultContainerServices(context).systemIdentifier(), "https://bank.example/FileUpload.dtd");

    // A File value under another section is not used, and neither a wrong section nor a missing
    // file yields an identifier; both give "".
    writeFile(settings, std::string("[SOFTWARE\\ZazudArer]\nFile=wrong key\n"));
    EXPECT_EQ(DefaultContainerServices(context).systemIdentifier(), "");
    std::filesystem::remove(settings);
    EXPECT_EQ(DefaultContainerServices(context).systemIdentifier(), "");

    if (old) setenv("PELORIN_MACHINE_SETTINGS", saved.c_str(), 1);
    else unsetenv("PELORIN_MACHINE_SETTINGS");

    writeFile(dir / "f.txt", std::string("x"));
    // With an empty identifier the DOCTYPE line still appears right after the 24-byte declaration.
    // It is 33 bytes: 31 characters plus CRLF, with SYSTEM "".
    ASSERT_EQ(WriteSignedContainer(1, path("f.txt"), token.services("")), kWritten);
    const std::string written = AsString(readFile(dir / "f.sgn"));
    EXPECT_EQ(written.substr(24, 33), "<!DOCTYPE FileUpload SYSTEM \"\">\r\n");
}

// The stamp is year, month, day, hour, minute and second run together. tm_year counts from 1900
// and tm_mon from 0, so a zeroed month prints as 01 and tm_year 100 prints as its year plus 1900.
TEST(ContainerTimeStamp, FourteenDigits) {
    EXPECT_EQ(FormatTimeStamp(containertest::FixedTime()), "20260314092653");
    std::tm midnight{};
    midnight.tm_year = 100;
    midnight.tm_mday = 1;
    EXPECT_EQ(FormatTimeStamp(midnight), "20000101000000");
}

}  // namespace
