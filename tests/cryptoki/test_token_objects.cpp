// Token operations against SoftHSM2, a real PKCS #11 module, bound through the program's own binder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>

#include "card_test_support.h"
#include "cryptoki/card_texts.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/module_binding.h"
#include "cryptoki/certificate_functions.h"
#include "cryptoki/file_helpers.h"
#include "cryptoki/token_objects.h"
#include "softhsm_store.h"

namespace pc = pelorin::cryptoki;
using MF = pc::ModuleFunctionTable;
using testsupport::runCommand;
using testsupport::shellQuote;

namespace {

// Fixture for SoftHSM2. The suite prepares the token store once and points SOFTHSM2_CONF at it.
// Each test binds the module and initialises Cryptoki in its own context, or skips with the reason
// if no store could be made.
class SoftHsmTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        store_ = cardtest::PrepareSoftHsmStore(&why_);
        // Overwrites any inherited SOFTHSM2_CONF, and does so before any test loads the module.
        if (!store_.folder.empty()) setenv("SOFTHSM2_CONF", store_.configFile.c_str(), 1);
    }

    void SetUp() override {
        if (store_.folder.empty()) GTEST_SKIP() << why_;
        ASSERT_TRUE(pc::BindModuleFunctions(context, CARD_SOFTHSM_MODULE, false, false));
        ASSERT_TRUE(pc::InitializeCryptoki(context));
    }

    // The slot of the token with this label (SoftHSM2 moves initialised tokens to new slot IDs).
    CK_SLOT_ID slotOf(const std::string& label) {
        CK_SLOT_ID slots[16];
        CK_ULONG count = 16;
        // CK_TRUE lists only slots with a token, at most 16.
        EXPECT_EQ(pc::CallModule(context.ModuleFunctionTable, &MF::C_GetSlotList, CK_BBOOL(CK_TRUE), slots, &count), CKR_OK);
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_TOKEN_INFO info{};
            if (pc::CallModule(context.ModuleFunctionTable, &MF::C_GetTokenInfo, slots[i], &info) != CKR_OK) continue;
            std::string text(reinterpret_cast<const char*>(info.label), sizeof info.label);
            // Labels are 32 blank-padded bytes. An all-blank label gives npos, and npos+1 is 0, so
            // the whole text is erased.
            text.erase(text.find_last_not_of(' ') + 1);
            if (text == label) return slots[i];
        }
        // Returns 0 after recording the failure, so the test goes on with an invalid slot.
        ADD_FAILURE() << "no token " << label;
        return 0;
    }

    // Opens a read-write session on the token with the given key size's label and, if asked, logs
    // in with PIN 1234.
    CK_SESSION_HANDLE openSession(int bits, bool login) {
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(pc::CallModule(context.ModuleFunctionTable, &MF::C_OpenSession, slotOf(cardtest::SoftHsmStore::label(bits)),
                                 CK_FLAGS(CKF_RW_SESSION | CKF_SERIAL_SESSION), nullptr, CK_NOTIFY(nullptr), &session),
                  CKR_OK);
        if (login) {
            CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
            EXPECT_EQ(pc::CallModule(context.ModuleFunctionTable, &MF::C_Login, session, CK_USER_TYPE(CKU_USER), pin, CK_ULONG(4)), CKR_OK);
        }
        return session;
    }

    // Shared by every test in the suite, set once in SetUpTestSuite.
    static inline cardtest::SoftHsmStore store_;
    static inline std::string why_;
    // Finalises the module when the test ends, whatever it did.
    pelorin::AppContext context;
    cardtest::RecordedMessages messages{context};
};

TEST_F(SoftHsmTest, ReadersAreListedTrimmedWithPresence) {
    // pkcs11-tool, reading the same store, gives the expected descriptions.
    const std::string listing = testsupport::runOrFail("pkcs11-tool --module " CARD_SOFTHSM_MODULE " --list-slots");
    std::vector<std::string> expected;
    std::vector<CK_SLOT_ID> expectedIds;
    // Captures the hexadecimal slot ID and the description from each "Slot" line; other lines are
    // skipped.
    const std::regex slotLine(R"(^Slot \d+ \((0x[0-9a-f]+)\): (.*)$)");
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, slotLine)) continue;
        expectedIds.push_back(std::stoul(match[1], nullptr, 16));
        expected.push_back(match[2]);
    }
    ASSERT_EQ(expected.size(), 4u);  // three tokens and the free slot

    CK_SLOT_ID slots[pc::kMaxSlots] = {};
    CK_ULONG count = pc::kMaxSlots;
    std::vector<std::string> names, presence;
    ASSERT_TRUE(pc::ListSlotsWithPresence(context, slots, count, names, &presence));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(presence, (std::vector<std::string>{"1", "1", "1", "1"}));
    // The program trims the blank padding that CK_SLOT_INFO descriptions carry.
    for (const std::string& name : names) EXPECT_NE(name.back(), ' ');
    EXPECT_EQ(std::vector<CK_SLOT_ID>(slots, slots + count), expectedIds);
    EXPECT_TRUE(messages.all().empty());

    // An array of two lists the first two slots only.
    CK_SLOT_ID two[2];
    CK_ULONG twoCount = 2;
    std::vector<std::string> twoNames;
    // count gives the array's capacity going in and the number of slots filled coming out.
    ASSERT_TRUE(pc::ListSlots(context, two, twoCount, twoNames));
    EXPECT_EQ(twoCount, 2u);
    EXPECT_EQ(twoNames, (std::vector<std::string>{expected[0], expected[1]}));
}

TEST_F(SoftHsmTest, CertificateAndKeyAreFoundAndTheCertificateReadsBack) {
    const CK_SESSION_HANDLE session = openSession(2048, true);
    EXPECT_TRUE(pc::IsUserLoggedIn(context, session));
    EXPECT_EQ(pc::HasTokenObjects(context, session), pc::SearchResult::Found);

    CK_OBJECT_HANDLE certificate = 0;
    CK_ULONG count = 0;
    ASSERT_TRUE(pc::FindCertificate(context, session, certificate, count));
    EXPECT_EQ(count, 1u);
    CK_OBJECT_HANDLE key = 0;
    EXPECT_EQ(pc::FindPrivateKey(context, session, key, true), pc::SearchResult::Found);
    // The certificate and the private key are separate objects.
    EXPECT_NE(key, certificate);

    std::vector<std::uint8_t> der;
    ASSERT_TRUE(pc::ReadCertificateValue(context, session, der));
    // The certificate bytes read from the token equal the DER file it was imported from.
    EXPECT_EQ(der, testsupport::readFile(store_.certificate(2048)));
    EXPECT_TRUE(messages.all().empty());
}

TEST_F(SoftHsmTest, WithoutLoginThePrivateKeyIsHiddenAndSigningFailsSilently) {
    const CK_SESSION_HANDLE session = openSession(2048, false);
    EXPECT_FALSE(pc::IsUserLoggedIn(context, session));
    // The certificate is found without logging in.
    EXPECT_EQ(pc::HasTokenObjects(context, session), pc::SearchResult::Found);  // the certificate is public
    CK_OBJECT_HANDLE key = 0;
    EXPECT_EQ(pc::FindPrivateKey(context, session, key, true), pc::SearchResult::None);
    const std::uint8_t digest[20] = {};
    // The signature starts non-empty, to show a failure clears it.
    std::vector<std::uint8_t> signature{1, 2, 3};
    EXPECT_FALSE(pc::SignDigestInfo(context, session, digest, signature));
    EXPECT_TRUE(signature.empty());
    EXPECT_TRUE(messages.all().empty());
}

// Parameter: RSA key size in bits.
class SoftHsmSignTest : public SoftHsmTest, public testing::WithParamInterface<int> {};

// openssl checks the token's signature over a SHA-1 DigestInfo: PKCS #1 v1.5 with SHA-1.
TEST_P(SoftHsmSignTest, OpensslVerifiesTheSignature) {
    const int bits = GetParam();
    testsupport::TempDir dir;
    const auto data = dir / "data.txt";
    testsupport::writeFile(data, std::string("Nalog za plaćanje ") + std::to_string(bits) + "\n");
    const testsupport::Bytes digestBytes =
        testsupport::toBytes(testsupport::runOrFail("openssl dgst -sha1 -binary " + shellQuote(data.string())));
    ASSERT_EQ(digestBytes.size(), 20u);
    std::uint8_t digest[20];
    std::memcpy(digest, digestBytes.data(), 20);

    const CK_SESSION_HANDLE session = openSession(bits, true);
    std::vector<std::uint8_t> signature;
    ASSERT_TRUE(pc::SignDigestInfo(context, session, digest, signature));
    // The signature is as long as the modulus: 1024 bits give 128 bytes, 2048 give 256, 4096 give
    // 512.
    EXPECT_EQ(signature.size(), static_cast<std::size_t>(bits / 8));

    testsupport::writeFile(dir / "data.sig", signature);
    const auto verify = runCommand("openssl dgst -sha1 -verify " + shellQuote(store_.publicKey(bits)) + " -signature " +
                                   shellQuote((dir / "data.sig").string()) + " " + shellQuote(data.string()));
    EXPECT_EQ(verify.exitCode, 0);
    EXPECT_EQ(verify.output, "Verified OK\n");
    EXPECT_TRUE(messages.all().empty());
}

INSTANTIATE_TEST_SUITE_P(KeySizes, SoftHsmSignTest, testing::Values(1024, 2048, 4096));

TEST_F(SoftHsmTest, DisconnectWithLogOutClosesTheSessions) {
    const CK_SLOT_ID slot = slotOf(cardtest::SoftHsmStore::label(1024));
    const CK_SESSION_HANDLE session = openSession(1024, true);
    pc::ButtonSet buttons = pc::bsReaderDisconnect | pc::bsPinEntry | pc::bsLogOut | pc::bsSignVerify;
    bool loggedOut = false;
    EXPECT_TRUE(pc::DisconnectToken(context, session, slot, buttons, loggedOut, true));
    EXPECT_TRUE(loggedOut);
    EXPECT_EQ(buttons, pc::bsReaderSelect | pc::bsExit);
    CK_SESSION_INFO info{};
    // The module no longer knows the session, so logging out closed it.
    EXPECT_EQ(pc::CallModule(context.ModuleFunctionTable, &MF::C_GetSessionInfo, session, &info), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(SoftHsmTest, DisconnectWithoutLogOutLeavesTheFlagAlone) {
    const CK_SLOT_ID slot = slotOf(cardtest::SoftHsmStore::label(1024));
    const CK_SESSION_HANDLE session = openSession(1024, false);
    pc::ButtonSet buttons = pc::bsReaderDisconnect;
    bool loggedOut = false;
    EXPECT_TRUE(pc::DisconnectToken(context, session, slot, buttons, loggedOut, false));
    EXPECT_FALSE(loggedOut);
    EXPECT_EQ(buttons, pc::bsReaderSelect | pc::bsExit);

    // The session is gone now; the module has no version resource, so nothing more is closed.
    buttons = pc::bsReaderDisconnect;
    // A second disconnect on the now-closed session still succeeds and leaves the same buttons.
    EXPECT_TRUE(pc::DisconnectToken(context, session, slot, buttons, loggedOut, true));
    EXPECT_FALSE(loggedOut);  // C_Logout on a closed session failed
    EXPECT_EQ(buttons, pc::bsReaderSelect | pc::bsExit);
    EXPECT_TRUE(messages.all().empty());
}

TEST_F(SoftHsmTest, FailuresShowTheFunctionAndTheCode) {
    // 0x7777 is not a session the module opened, so each search fails with
    // CKR_SESSION_HANDLE_INVALID.
    const CK_SESSION_HANDLE bogus = 0x7777;
    CK_OBJECT_HANDLE handle = 0;
    CK_ULONG count = 0;
    EXPECT_FALSE(pc::FindCertificate(context, bogus, handle, count));
    EXPECT_EQ(pc::HasTokenObjects(context, bogus), pc::SearchResult::Error);
    EXPECT_EQ(pc::FindPrivateKey(context, bogus, handle, false), pc::SearchResult::Error);  // silent
    EXPECT_EQ(pc::FindPrivateKey(context, bogus, handle, true), pc::SearchResult::Error);
    // SetUp already initialised, so C_Initialize answers 401 (0x191),
    // CKR_CRYPTOKI_ALREADY_INITIALIZED.
    EXPECT_FALSE(pc::InitializeCryptoki(context));  // a second time
    std::vector<std::uint8_t> der;
    EXPECT_FALSE(pc::ReadCertificateValue(context, bogus, der));  // silent

    const std::string invalid = "Greška u izvođenju funkcije C_FindObjectsInit, rezultat=179";  // 0xB3
    // The three invalid-handle messages come from FindCertificate, HasTokenObjects and the
    // reporting FindPrivateKey.
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{invalid, invalid, invalid,
                                                          "Greška u izvođenju funkcije C_Initialize, rezultat=401"}));
    for (const auto& message : messages.all()) EXPECT_EQ(message.icon, pelorin::platform::MessageIcon::Error);
}

TEST_F(SoftHsmTest, NamedFailureWhenCryptokiIsNotInitialised) {
    // Finalises behind the context's back, so the next call meets an uninitialised module.
    ASSERT_EQ(pc::CallModule(context.ModuleFunctionTable, &MF::C_Finalize, nullptr), CKR_OK);
    CK_SLOT_ID slots[pc::kMaxSlots];
    CK_ULONG count = pc::kMaxSlots;
    std::vector<std::string> names;
    EXPECT_FALSE(pc::ListSlots(context, slots, count, names));
    EXPECT_EQ(messages.texts(), std::vector<std::string>{
                                    "CKR_CRYPTOKI_NOT_INITIALIZED Greška u izvođenju funkcije C_GetSlotList, rezultat=400"});
    // Re-initialises so the context's own finalisation at the end of the test succeeds.
    ASSERT_TRUE(pc::InitializeCryptoki(context));
}

// Without a bound module nothing is called: every operation fails with CKR_FUNCTION_NOT_SUPPORTED.
TEST(EmptyTable, OperationsFailWithFunctionNotSupported) {
    // A context with no module bound.
    pelorin::AppContext context;
    cardtest::RecordedMessages messages{context};
    EXPECT_FALSE(pc::InitializeCryptoki(context));
    CK_SLOT_ID slots[pc::kMaxSlots];
    CK_ULONG count = pc::kMaxSlots;
    std::vector<std::string> names;
    EXPECT_FALSE(pc::ListSlots(context, slots, count, names));
    EXPECT_FALSE(pc::IsUserLoggedIn(context, 1));
    EXPECT_FALSE(pc::CloseSlotSessions(context, 1));
    const std::uint8_t digest[20] = {};
    std::vector<std::uint8_t> signature;
    EXPECT_FALSE(pc::SignDigestInfo(context, 1, digest, signature));
    RSAPublicKey key{};
    const std::uint8_t certificate[] = {0x30, 0x00};
    EXPECT_FALSE(pc::ExtractPublicKey(context.VelmoFunctionTable, context.messages(), certificate, key));
    // 84 is 0x54, CKR_FUNCTION_NOT_SUPPORTED. Only three of these operations report;
    // IsUserLoggedIn, CloseSlotSessions and SignDigestInfo fail silently.
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{
                  "Greška u izvođenju funkcije C_Initialize, rezultat=84",
                  "CKR_FUNCTION_NOT_SUPPORTED Greška u izvođenju funkcije C_GetSlotList, rezultat=84",
                  "CKR_FUNCTION_NOT_SUPPORTED Greška u izvođenju funkcije X509ExtractRSAPublicKey, rezultat=84"}));
}

TEST(FileHelpers, SizeReadAndMissingFile) {
    pelorin::AppContext context;
    cardtest::RecordedMessages messages{context};
    testsupport::TempDir dir;
    const std::string file = (dir / "bytes.bin").string();
    testsupport::writeFile(file, testsupport::Bytes{0, 1, 2, 0xFF});
    // FileSizeOf gives the byte count of an existing file and -1 for a missing one.
    EXPECT_EQ(pc::FileSizeOf(context.messages(), file), 4);
    std::vector<std::uint8_t> contents;
    ASSERT_TRUE(pc::ReadWholeFile(context.messages(), file, contents));
    EXPECT_EQ(contents, (std::vector<std::uint8_t>{0, 1, 2, 0xFF}));

    const std::string missing = (dir / "nema.bin").string();
    EXPECT_EQ(pc::FileSizeOf(context.messages(), missing), -1);
    EXPECT_FALSE(pc::ReadWholeFile(context.messages(), missing, contents));
    const std::string text = pc::card_text::CannotOpenFile(missing);
    // Each failed call on the missing file reports the same cannot-open text.
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{text, text}));
}

TEST(FileHelpers, WithTrailingSeparator) {
    // An empty path stays empty. Otherwise a "/" is appended only when the path does not already
    // end in one.
    EXPECT_EQ(pc::WithTrailingBackslash(""), "");
    EXPECT_EQ(pc::WithTrailingBackslash("/tmp"), "/tmp/");
    EXPECT_EQ(pc::WithTrailingBackslash("/tmp/"), "/tmp/");
}

}  // namespace
