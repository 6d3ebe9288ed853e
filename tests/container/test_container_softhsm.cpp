// Containers signed on SoftHSM2 through the card layer, as the program signs, and checked by the
// openssl command line alone: every signer's signature verifies over the signed part cut out by a few
// lines of script, and a flipped byte of the carried file makes every one of them fail.
#include <gtest/gtest.h>

#include <cstdlib>

#include "container/container_extract.h"
#include "container/container_grammar.h"
#include "container/container_writer.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/module_binding.h"
#include "cryptoki/token_objects.h"
#include "pkcs11_module.h"
#include "test_support.h"

namespace pc = pelorin::cryptoki;
using namespace pelorin::container;
using MF = pc::ModuleFunctionTable;
using testsupport::readFile;
using testsupport::runCommand;
using testsupport::shellQuote;
using testsupport::TempDir;

namespace {

// Labels given to the two SoftHSM2 tokens by the fixture script; loggedIn picks a slot by
// comparing the token label with these.
constexpr const char* kFirstCard = "Container Card One";
constexpr const char* kSecondCard = "Container Card Two";

// Tokens are made once per suite and one bound context is shared by every test. If any tool or
// step is missing, the reason is kept in why_ and each test skips with it instead of failing.
class SoftHsmContainer : public ::testing::Test {
protected:
    // The order matters. The test PKI must exist before the token script imports from it. The
    // second token is added with --add into the same store. SOFTHSM2_CONF must point at that store
    // before the module is bound and initialised.
    static void SetUpTestSuite() {
        for (const char* tool : {"softhsm2-util", "pkcs11-tool", "openssl", "python3"}) {
            if (!testsupport::haveTool(tool)) {
                why_ = std::string(tool) + " is not installed";
                return;
            }
        }
        store_ = new TempDir;
        const std::string pki = testsupport::testPkiDir().string();
        const std::string script = testsupport::fixtureScript("softhsm_token.sh").string();
        // The PKI fixture is idempotent: a finished folder costs nothing.
        if (runCommand(shellQuote(testsupport::fixtureScript("make_test_pki.sh").string()) + " " + shellQuote(pki) +
                       " >/dev/null")
                .exitCode != 0 ||
            runCommand("TOKEN_LABEL=" + shellQuote(kFirstCard) + " IDENTITY=user " + shellQuote(script) + " " +
                       shellQuote(store_->path().string()) + " " + shellQuote(pki) + " >/dev/null")
                    .exitCode != 0 ||
            runCommand("TOKEN_LABEL=" + shellQuote(kSecondCard) + " IDENTITY=user2 OBJECT_ID=02 " + shellQuote(script) +
                       " --add " + shellQuote(store_->path().string()) + " " + shellQuote(pki) + " >/dev/null")
                    .exitCode != 0) {
            why_ = "the SoftHSM2 token could not be made";
            return;
        }
        // Set with overwrite, so the module reads this suite's store rather than any configuration
        // already in the environment.
        setenv("SOFTHSM2_CONF", (store_->path() / "softhsm2.conf").c_str(), 1);
        context_ = std::make_unique<pelorin::AppContext>();
        if (!pc::BindVelmoFunctions(ctx()) || !pc::BindModuleFunctions(ctx(), testsupport::softHsmModule(), true, false) ||
            !pc::InitializeCryptoki(ctx())) {
            why_ = "SoftHSM2 or libvelmorsa.so could not be bound";
            return;
        }
        ready_ = true;
    }

    static void TearDownTestSuite() {
        context_.reset();  // finalises and unloads SoftHSM2 before its store goes
        delete store_;
        store_ = nullptr;
    }

    // Each test gets its own machine settings file, found through PELORIN_MACHINE_SETTINGS. The
    // DTD name it holds is the one the first test expects in the container's DOCTYPE line.
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << why_;
        settings_ = (dir / "machine.ini").string();
        testsupport::writeFile(settings_, std::string("[SOFTWARE\\ZazudArer\\Pelorin\\]\nFile=FileUpload.dtd\n"));
        setenv("PELORIN_MACHINE_SETTINGS", settings_.c_str(), 1);
    }

    // Closes every session opened by loggedIn, so sessions do not pile up on the module shared by
    // the suite.
    void TearDown() override {
        unsetenv("PELORIN_MACHINE_SETTINGS");
        for (CK_SESSION_HANDLE session : sessions_) pc::CallModule(ctx().ModuleFunctionTable, &MF::C_CloseSession, session);
    }

    // Looks through up to eight slots that hold a token for the one with this label. It opens a
    // read-write serial session and logs in as user with the fixture PIN. If no label matches, the
    // expectation fails and slot 0 is used.
    CK_SESSION_HANDLE loggedIn(const std::string& label) {
        CK_SLOT_ID slots[8];
        CK_ULONG count = 8;
        EXPECT_EQ(pc::CallModule(ctx().ModuleFunctionTable, &MF::C_GetSlotList, CK_BBOOL(CK_TRUE), slots, &count), CKR_OK);
        CK_SLOT_ID slot = 0;
        bool found = false;
        for (CK_ULONG i = 0; i < count && !found; ++i) {
            CK_TOKEN_INFO info{};
            if (pc::CallModule(ctx().ModuleFunctionTable, &MF::C_GetTokenInfo, slots[i], &info) != CKR_OK) continue;
            if (testsupport::fieldText(info.label, sizeof info.label) == label) {
                slot = slots[i];
                found = true;
            }
        }
        EXPECT_TRUE(found) << label;
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(pc::CallModule(ctx().ModuleFunctionTable, &MF::C_OpenSession, slot, CK_FLAGS(CKF_RW_SESSION | CKF_SERIAL_SESSION), nullptr,
                                 CK_NOTIFY(nullptr), &session),
                  CKR_OK);
        CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
        pc::CallModule(ctx().ModuleFunctionTable, &MF::C_Login, session, CK_USER_TYPE(CKU_USER), pin, CK_ULONG(4));
        sessions_.push_back(session);
        return session;
    }

    // Runs the verification script on the container, using a work folder for the signed part and
    // certificates it cuts out. stderr is merged, so the output holds both the signer count and
    // openssl's messages.
    testsupport::CommandResult verify(const std::string& container, const std::string& work) {
        return runCommand(shellQuote(CONTAINER_VERIFY_SCRIPT) + " " + shellQuote(container) + " " + shellQuote(work) +
                          " 2>&1");
    }

    static pelorin::AppContext& ctx() { return *context_; }

    static inline std::unique_ptr<pelorin::AppContext> context_;
    static inline TempDir* store_ = nullptr;
    static inline bool ready_ = false;
    static inline std::string why_;
    TempDir dir;
    std::string settings_;
    std::vector<CK_SESSION_HANDLE> sessions_;
};

// Deterministic content whose bytes vary along the file, so a lost, moved or doubled block changes
// what is compared.
std::string Pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7919 + (i >> 9)) & 0xFF);
    return out;
}

TEST_F(SoftHsmContainer, EverySignerVerifiesWithOpensslAndAFlippedByteFails) {
    const std::string content = Pattern(200000);  // several blocks
    testsupport::writeFile(dir / "placanja.txt", content);
    const std::string file = (dir / "placanja.txt").string();
    const std::string container = (dir / "placanja.sgn").string();

    // The first call signs the text file into placanja.sgn. The second is given that container and
    // adds the second card's signer to it, so verification must count two signers.
    ASSERT_EQ(WriteSignedContainer(loggedIn(kFirstCard), file, DefaultContainerServices(ctx())), kWritten);
    ASSERT_EQ(WriteSignedContainer(loggedIn(kSecondCard), container, DefaultContainerServices(ctx())), kWritten);

    testsupport::CommandResult result = verify(container, (dir / "v").string());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("signers=2"), std::string::npos) << result.output;
    // Certificates come out in signing order: cert0 is the first card's user certificate, cert1
    // the second card's.
    EXPECT_EQ(readFile(dir / "v" / "cert0.der"), readFile(testsupport::testPkiDir() / "user.crt.der"));
    EXPECT_EQ(readFile(dir / "v" / "cert1.der"), readFile(testsupport::testPkiDir() / "user2.crt.der"));

    const testsupport::Bytes written = readFile(container);
    const std::string bytes(written.begin(), written.end());
    // The DOCTYPE line starts at byte 24 and runs 47 bytes including its CRLF; it names the DTD
    // set in the settings file.
    EXPECT_EQ(bytes.substr(24, 47), "<!DOCTYPE FileUpload SYSTEM \"FileUpload.dtd\">\r\n");
    FileStream stream;
    ASSERT_TRUE(stream.open(container, FileStream::Mode::Read));
    EXPECT_TRUE(IsSignedContainer(stream));
    // Extraction reads the same stream that IsSignedContainer has just checked, and must give back
    // the signed file byte for byte.
    ASSERT_EQ(ExtractContainerContent((dir / "out.txt").string(), stream), kExtracted);
    EXPECT_EQ(readFile(dir / "out.txt"), readFile(file));

    std::string flipped = bytes;
    // The flipped byte lies 150000 bytes into the carried content, counted from 11 bytes past the
    // start of the CDATA marker. Every signature covers that same signed part, so none may verify.
    flipped[bytes.find("<![CDATA[") + 11 + 150000] ^= 0x01;
    testsupport::writeFile(dir / "flipped.sgn", flipped);
    result = verify((dir / "flipped.sgn").string(), (dir / "f").string());
    EXPECT_NE(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output.find("Verified OK"), std::string::npos) << "no signer may verify: " << result.output;
}

// Content of exactly two 65536-byte blocks, so the signed part ends on a block edge with no short
// last block.
TEST_F(SoftHsmContainer, ExactBlockMultipleVerifies) {
    testsupport::writeFile(dir / "blok.bin", Pattern(2 * 65536));
    // The container's name is the file's name with sgn in place of bin.
    ASSERT_EQ(WriteSignedContainer(loggedIn(kFirstCard), (dir / "blok.bin").string(), DefaultContainerServices(ctx())), kWritten);
    testsupport::CommandResult result = verify((dir / "blok.sgn").string(), (dir / "v").string());
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST_F(SoftHsmContainer, NotLoggedInTheTokenDoesNotSign) {
    // A session without log-in sees the certificate but no private key.
    CK_SESSION_HANDLE session = loggedIn(kFirstCard);
    // After logout the session handle stays valid, so the writer gets as far as looking for a key
    // and must report kNotSigned.
    pc::CallModule(ctx().ModuleFunctionTable, &MF::C_Logout, session);
    testsupport::writeFile(dir / "x.txt", std::string("data"));
    EXPECT_EQ(WriteSignedContainer(session, (dir / "x.txt").string(), DefaultContainerServices(ctx())), kNotSigned);
}

}  // namespace
