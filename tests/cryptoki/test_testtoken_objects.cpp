// Token operations on the project's own test token, for what SoftHSM2 cannot be made to do: many
// objects, two keys, absent and unrecognised tokens, full-width descriptions, injected failures.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "card_test_support.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/module_binding.h"
#include "cryptoki/certificate_functions.h"
#include "cryptoki/file_helpers.h"
#include "cryptoki/token_objects.h"
#include "cryptoki/token_operation.h"
#include "cryptoki/token_session.h"
#include "platform/library_loader.h"
#include "base/card_session.h"

#ifdef CARD_TEST_TOKEN
#include "testtoken_control.h"

namespace pc = pelorin::cryptoki;
using MF = pc::ModuleFunctionTable;
using testsupport::shellQuote;

namespace {

// 64 characters, the last one not a blank.
const std::string kFullDescription = "Citac kartica s opisom koji zauzima svih sezdeset i cetiri znaka";

// Fixture for the test token. SetUp binds the module, finds its control entry points, writes a
// three-slot configuration, resets the token and loads the configuration, and only then
// initialises Cryptoki, so the token already reports the configured slots. TearDown finalises and
// resets, so injected failures, announced lengths and call counts never reach the next test.
class TestTokenTest : public testing::Test {
protected:
    // 0x9A123456 has bit 31 set, so a slot ID cut to a signed 32-bit value would no longer match.
    static constexpr CK_SLOT_ID kCardSlot = 0x9A123456;  // wider than 31 bits on purpose
    static constexpr CK_SLOT_ID kAbsentSlot = 2;
    static constexpr CK_SLOT_ID kUnrecognisedSlot = 3;

    // Builds the test PKI once per suite. pki.done marks a finished run, so later test processes
    // reuse it. Without openssl it returns quietly, and SetUp then skips each test because
    // user.rsa.txt is missing.
    static void SetUpTestSuite() {
        const std::string pki = CARD_TEST_PKI;
        if (!std::filesystem::exists(pki + "/pki.done")) {
            if (!testsupport::haveTool("openssl")) return;
            testsupport::runCommand(shellQuote(std::string(CARD_TEST_FIXTURES) + "/make_test_pki.sh") + " " +
                                    shellQuote(pki));
        }
    }

    void SetUp() override {
        // CK_SLOT_INFO.slotDescription is 64 bytes wide. A 64-character text fills it with no
        // blank padding, which the reader-name tests rely on.
        ASSERT_EQ(kFullDescription.size(), 64u);
        if (!std::filesystem::exists(std::string(CARD_TEST_PKI) + "/user.rsa.txt"))
            GTEST_SKIP() << "the test PKI could not be made (openssl missing?)";
        ASSERT_TRUE(pc::BindModuleFunctions(context, CARD_TEST_TOKEN, false, false));
        void* module = context.CardSession.moduleHandle.get();
        // Only control_ is asserted non-null below; calls() assumes TestToken_CallCount was found
        // as well.
        control_ = reinterpret_cast<TestToken_Control_Fn>(pelorin::platform::findSymbol(module, "TestToken_Control"));
        callCount_ = reinterpret_cast<TestToken_CallCount_Fn>(pelorin::platform::findSymbol(module, "TestToken_CallCount"));
        ASSERT_NE(control_, nullptr);

        // The card slot gets the full-width description and two private keys, the one from
        // user.rsa.txt listed first.
        std::string config = "[slot " + std::to_string(kCardSlot) + "]\n" + "description = " + kFullDescription + "\n" +
                             "private_key = user.rsa.txt | 01 | first\n" + "private_key = user2.rsa.txt | 02 | second\n";
        // 51 certificates: the first is the user's, the others another card's.
        config += "certificate = user.crt.der | 01 | first\n";
        // These 50 lines make 51 certificates, one more than the 50 a certificate search is
        // expected to report.
        for (int i = 0; i < 50; ++i) config += "certificate = user2.crt.der | 02 | other\n";
        // Slot 2 has no token, and slot 3 has a token the module does not recognise.
        config += "[slot " + std::to_string(kAbsentSlot) + "]\ndescription = Reader B\ntoken = absent\n";
        config += "[slot " + std::to_string(kUnrecognisedSlot) + "]\ndescription = Reader C\ntoken = unrecognized\n";
        // One file per test process: CTest runs these tests in parallel, and a file rewritten while
        // another process reads it gives that one half a configuration.
        const std::string configFile =
            std::string(CARD_TEST_PKI) + "/card_testtoken." + std::to_string(::getpid()) + ".conf";
        testsupport::writeFile(configFile, config);
        // Resetting before loading the configuration drops anything an earlier test in this
        // process left in the token.
        ASSERT_EQ(control_("reset"), 0);
        const auto lastError =
            reinterpret_cast<TestToken_LastError_Fn>(pelorin::platform::findSymbol(module, "TestToken_LastError"));
        // If loading fails, the token's own error text is printed with the assertion.
        ASSERT_EQ(control_(("config " + configFile).c_str()), 0) << lastError();
        ASSERT_TRUE(pc::InitializeCryptoki(context));
    }

    void TearDown() override {
        // control_ stays null when SetUp skipped or stopped before the module was bound, and then
        // there is nothing to finalise or reset.
        if (control_ == nullptr) return;
        context.FinalizeCryptoki();
        control_("reset");
    }

    // Opens a read-write session on the card slot and, if asked, logs in as the user with PIN
    // 1234. Failures are recorded as non-fatal, so the test goes on with whatever handle came
    // back, possibly 0.
    CK_SESSION_HANDLE openSession(bool login) {
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(pc::CallModule(context.ModuleFunctionTable, &MF::C_OpenSession, kCardSlot, CK_FLAGS(CKF_RW_SESSION | CKF_SERIAL_SESSION), nullptr,
                                 CK_NOTIFY(nullptr), &session),
                  CKR_OK);
        if (login) {
            CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
            EXPECT_EQ(pc::CallModule(context.ModuleFunctionTable, &MF::C_Login, session, CK_USER_TYPE(CKU_USER), pin, CK_ULONG(4)), CKR_OK);
        }
        return session;
    }

    // Makes the token answer `function` with `code` for `times` calls. For example, 2 covers the
    // first two C_GetTokenInfo calls in ReaderNamesWhenTheModuleFails.
    void inject(const std::string& function, CK_RV code, int times = 1) {
        ASSERT_EQ(control_(("inject " + function + " " + std::to_string(code) + " " + std::to_string(times)).c_str()), 0);
    }
    // Counts calls to `function` since the last "counts reset" or "reset".
    long calls(const char* function) { return callCount_(function); }

    TestToken_Control_Fn control_ = nullptr;
    TestToken_CallCount_Fn callCount_ = nullptr;
    pelorin::AppContext context;
    // Records every message the program reports through the context, so tests can assert the exact
    // texts, or that there are none.
    cardtest::RecordedMessages messages{context};
};

// Slots come back in configuration order. The absent token gives presence "0", while the
// unrecognised one still counts as present.
TEST_F(TestTokenTest, ReaderNamesAndPresence) {
    CK_SLOT_ID slots[pc::kMaxSlots];
    CK_ULONG count = pc::kMaxSlots;
    std::vector<std::string> names, presence;
    ASSERT_TRUE(pc::ListSlotsWithPresence(context, slots, count, names, &presence));
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(slots[0], kCardSlot);
    EXPECT_EQ(names, (std::vector<std::string>{kFullDescription, "Reader B", "Reader C"}));
    EXPECT_EQ(presence, (std::vector<std::string>{"1", "0", "1"}));
}

TEST_F(TestTokenTest, ReaderNamesWhenTheModuleFails) {
    // Any other code from C_GetTokenInfo (here for the first two slots): the padded description, no
    // presence entry.
    inject("C_GetTokenInfo", CKR_DEVICE_ERROR, 2);
    // The two failures hit the card slot and slot 2. Slot 3's C_GetTokenInfo is not injected and
    // succeeds.
    CK_SLOT_ID slots[pc::kMaxSlots];
    CK_ULONG count = pc::kMaxSlots;
    std::vector<std::string> names, presence;
    ASSERT_TRUE(pc::ListSlotsWithPresence(context, slots, count, names, &presence));
    // Reader B keeps its blank padding, 8 characters plus 56 blanks making 64, while Reader C is
    // trimmed. The card slot's text is unchanged because it has no padding.
    EXPECT_EQ(names, (std::vector<std::string>{kFullDescription, "Reader B" + std::string(56, ' '), "Reader C"}));
    // Only Reader C gets a presence entry, so the presence vector no longer lines up with the
    // slots by index.
    EXPECT_EQ(presence, (std::vector<std::string>{"1"}));

    // A slot whose C_GetSlotInfo fails keeps its place with an empty name.
    inject("C_GetSlotInfo", CKR_DEVICE_ERROR);
    names.clear();
    count = pc::kMaxSlots;
    // ListSlots without the presence vector. The failing slot still takes its position.
    ASSERT_TRUE(pc::ListSlots(context, slots, count, names));
    EXPECT_EQ(names, (std::vector<std::string>{"", "Reader B", "Reader C"}));
    // None of these module failures is shown to the user.
    EXPECT_TRUE(messages.all().empty());
}

// With 51 certificates on the token, a single C_FindObjects call reports 50. The call count of 1
// shows no second batch is requested. ReadCertificateValue still returns the first certificate,
// the user's.
TEST_F(TestTokenTest, OnlyTheFirstFiftyObjectsAreSeen) {
    const CK_SESSION_HANDLE session = openSession(false);
    CK_OBJECT_HANDLE first = 0;
    CK_ULONG count = 0;
    ASSERT_TRUE(pc::FindCertificate(context, session, first, count));
    EXPECT_EQ(count, 50u);
    EXPECT_EQ(calls("C_FindObjects"), 1);
    std::vector<std::uint8_t> der;
    ASSERT_TRUE(pc::ReadCertificateValue(context, session, der));
    EXPECT_EQ(der, testsupport::readFile(std::string(CARD_TEST_PKI) + "/user.crt.der"));
}

TEST_F(TestTokenTest, TheFirstOfTwoKeysSigns) {
    const CK_SESSION_HANDLE session = openSession(true);
    testsupport::TempDir dir;
    const auto data = dir / "data.bin";
    testsupport::writeFile(data, std::string("dvije tipke"));
    // The 20-byte SHA-1 digest from openssl is what SignDigestInfo signs.
    const auto digestBytes =
        testsupport::toBytes(testsupport::runOrFail("openssl dgst -sha1 -binary " + shellQuote(data.string())));
    std::uint8_t digest[20];
    std::memcpy(digest, digestBytes.data(), 20);
    std::vector<std::uint8_t> signature;
    ASSERT_TRUE(pc::SignDigestInfo(context, session, digest, signature));
    testsupport::writeFile(dir / "data.sig", signature);
    // Returns openssl's exit code. Its output is discarded, so only success or failure is
    // compared.
    const auto verifyWith = [&](const char* identity) {
        return testsupport::runCommand("openssl dgst -sha1 -verify " +
                                       shellQuote(std::string(CARD_TEST_PKI) + "/" + identity + ".pub.pem") +
                                       " -signature " + shellQuote((dir / "data.sig").string()) + " " +
                                       shellQuote(data.string()) + " >/dev/null 2>&1")
            .exitCode;
    };
    EXPECT_EQ(verifyWith("user"), 0);
    // Verification fails with the second key's public half, so the signature came from the first
    // key.
    EXPECT_NE(verifyWith("user2"), 0);
}

// One case per search step. name becomes the test-name suffix, and injected is the function made
// to fail.
struct SearchFailure {
    const char* name;
    const char* injected;
    long finalCalls;  // C_FindObjectsFinal calls expected
};

class TestTokenSearchFailure : public TestTokenTest, public testing::WithParamInterface<SearchFailure> {};

// The injected code leaves the module's search as it was, which is how a C_FindObjectsFinal failure
// looks to the program; after the other two the session must be able to search again.
TEST_P(TestTokenSearchFailure, ReportedWithTheFunctionName) {
    const CK_SESSION_HANDLE session = openSession(true);
    // Clears the counts from openSession, so finalCalls counts only this search.
    ASSERT_EQ(control_("counts reset"), 0);
    inject(GetParam().injected, CKR_DEVICE_ERROR);
    EXPECT_EQ(pc::HasTokenObjects(context, session), pc::SearchResult::Error);
    // 48 is CKR_DEVICE_ERROR (0x30), printed in decimal.
    EXPECT_EQ(messages.texts(), std::vector<std::string>{std::string("Greška u izvođenju funkcije ") +
                                                         GetParam().injected + ", rezultat=48"});
    // When C_FindObjectsInit fails no search is open, so C_FindObjectsFinal is not called (0).
    // When C_FindObjects fails, the search is still ended (1).
    EXPECT_EQ(calls("C_FindObjectsFinal"), GetParam().finalCalls);
    // After an injected C_FindObjectsFinal the module's search stays open, so a second search in
    // this session is not attempted.
    if (std::string(GetParam().injected) != "C_FindObjectsFinal") {
        CK_OBJECT_HANDLE key = 0;
        EXPECT_EQ(pc::FindPrivateKey(context, session, key, true), pc::SearchResult::Found);
    }
}

INSTANTIATE_TEST_SUITE_P(Functions, TestTokenSearchFailure,
                         testing::Values(SearchFailure{"Init", "C_FindObjectsInit", 0},
                                         SearchFailure{"Find", "C_FindObjects", 1},
                                         SearchFailure{"Final", "C_FindObjectsFinal", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TestTokenTest, CertificateAndKeySearchFailures) {
    const CK_SESSION_HANDLE session = openSession(true);
    inject("C_FindObjects", CKR_DEVICE_ERROR, 4);
    CK_OBJECT_HANDLE handle = 0;
    CK_ULONG count = 0;
    EXPECT_FALSE(pc::FindCertificate(context, session, handle, count));
    EXPECT_EQ(pc::FindPrivateKey(context, session, handle, false), pc::SearchResult::Error);
    EXPECT_EQ(pc::FindPrivateKey(context, session, handle, true), pc::SearchResult::Error);
    std::vector<std::uint8_t> der;
    EXPECT_FALSE(pc::ReadCertificateValue(context, session, der));
    const std::string text = "Greška u izvođenju funkcije C_FindObjects, rezultat=48";
    // Only two messages: from FindCertificate and from FindPrivateKey with reporting on. The
    // non-reporting FindPrivateKey and ReadCertificateValue fail silently.
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{text, text}));
    // No injection is left, so this read succeeds, showing the failed searches left the session
    // able to search.
    EXPECT_TRUE(pc::ReadCertificateValue(context, session, der));
}

TEST_F(TestTokenTest, SigningFailsSilentlyAtEachStep) {
    const CK_SESSION_HANDLE session = openSession(true);
    const std::uint8_t digest[20] = {1};
    std::vector<std::uint8_t> signature;
    // One failure per step of the signing, each injected once, so each iteration fails at a
    // different point.
    for (const char* function : {"C_FindObjects", "C_SignInit", "C_Sign"}) {
        inject(function, CKR_DEVICE_ERROR);
        EXPECT_FALSE(pc::SignDigestInfo(context, session, digest, signature)) << function;
        // A failed signing leaves the output empty.
        EXPECT_TRUE(signature.empty());
    }
    EXPECT_TRUE(messages.all().empty());
    // The injected C_Sign left that session's operation open; a fresh session signs.
    EXPECT_TRUE(pc::SignDigestInfo(context, openSession(false), digest, signature));
    EXPECT_EQ(signature.size(), 256u);
}

// A token that announces a signature longer than any key the program accepts: the signing is refused,
// and still ended, so the same session signs again (before, C_SignInit answered CKR_OPERATION_ACTIVE
// until the user reconnected).
TEST_F(TestTokenTest, ARefusedSignatureLengthStillEndsTheSigning) {
    const CK_SESSION_HANDLE session = openSession(true);
    const std::uint8_t digest[20] = {1};
    std::vector<std::uint8_t> signature;
    // The token announces a 1024-byte signature on its next C_Sign length answer, once.
    ASSERT_EQ(control_("length C_Sign 1024 1"), 0);
    EXPECT_FALSE(pc::SignDigestInfo(context, session, digest, signature));
    EXPECT_TRUE(signature.empty());
    // Same session, no injection left: this succeeds only if the refused attempt ended the signing
    // operation.
    EXPECT_TRUE(pc::SignDigestInfo(context, session, digest, signature));
    EXPECT_EQ(signature.size(), 256u);
    EXPECT_TRUE(messages.all().empty());
}

// The owner of a decryption ends what its user left after a length query, whichever way it left.
TEST_F(TestTokenTest, AnUnfinishedDecryptionIsEndedByItsOwner) {
    const CK_SESSION_HANDLE session = openSession(true);
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(pc::FindPrivateKey(context, session, key, true), pc::SearchResult::Found);
    // A triple-DES key wrapped for the card by openssl, as the bank wraps it.
    testsupport::TempDir dir;
    // The 24-byte key value is arbitrary; only the round trip through the card's key is checked.
    testsupport::writeFile(dir / "key.bin", std::string(24, '\x5A'));
    const auto wrappedBytes = testsupport::toBytes(testsupport::runOrFail(
        "openssl pkeyutl -encrypt -pubin -inkey " + shellQuote(std::string(CARD_TEST_PKI) + "/user.pub.pem") +
        " -pkeyopt rsa_padding_mode:pkcs1 -in " + shellQuote((dir / "key.bin").string())));
    // A 2048-bit RSA key gives a 256-byte ciphertext.
    ASSERT_EQ(wrappedBytes.size(), 256u);
    std::uint8_t wrapped[256];
    std::memcpy(wrapped, wrappedBytes.data(), sizeof wrapped);
    // 300 is just above the 256-byte ciphertext and 8192 far above it. Each is announced once for
    // the next C_Decrypt length answer.
    for (const char* announced : {"300", "8192"}) {
        ASSERT_EQ(control_((std::string("length C_Decrypt ") + announced + " 1").c_str()), 0);
        {
            pc::TokenOperation decryption(context, session, pc::TokenOperation::Kind::Decrypt, key, wrapped,
                                          sizeof wrapped);
            ASSERT_TRUE(decryption.active());
            CK_ULONG length = 0;
            // A null output buffer makes run() a length query. It returns the announced length and
            // leaves the decryption open.
            ASSERT_EQ(decryption.run(nullptr, length), CKR_OK);
            EXPECT_EQ(length, std::stoul(announced));
            EXPECT_TRUE(decryption.active());
        }
        CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
        // The TokenOperation has gone out of scope. C_DecryptInit succeeding on the same session
        // shows its destructor ended the open decryption, since PKCS#11 answers
        // CKR_OPERATION_ACTIVE while one is open.
        EXPECT_EQ(pc::CallModule(context.ModuleFunctionTable, &MF::C_DecryptInit, session, &mechanism, key), CKR_OK)
            << announced;
        std::uint8_t plain[256];
        CK_ULONG plainLength = sizeof plain;
        EXPECT_EQ(pc::CallModule(context.ModuleFunctionTable, &MF::C_Decrypt, session, wrapped, CK_ULONG(sizeof wrapped),
                                 plain, &plainLength),
                  CKR_OK);
        // The plaintext matches the 24 bytes written before wrapping.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain), plainLength), std::string(24, '\x5A'));
    }
}

// A session the program opens is closed when its owner goes, once, wherever it was moved; one handed
// over is not; and once the module is unloaded nothing is called at all.
TEST_F(TestTokenTest, SessionsAreClosedByTheirOwner) {
    // Clears counts so the assertions below cover only these sessions.
    ASSERT_EQ(control_("counts reset"), 0);
    CK_SESSION_HANDLE kept = 0;
    {
        pc::TokenSession first;
        ASSERT_EQ(first.open(context, kCardSlot, CKF_SERIAL_SESSION), CKR_OK);
        pc::TokenSession moved = std::move(first);
        // The move leaves first empty, so only moved will close the session.
        EXPECT_FALSE(first.isOpen());
        EXPECT_TRUE(moved.isOpen());
        pc::TokenSession handedOver;
        ASSERT_EQ(handedOver.open(context, kCardSlot, CKF_SERIAL_SESSION), CKR_OK);
        // release() gives up ownership, so handedOver will not close kept.
        kept = handedOver.release();
        EXPECT_NE(kept, 0u);
        // Opening again closes what was held.
        pc::TokenSession reopened;
        ASSERT_EQ(reopened.open(context, kCardSlot, CKF_SERIAL_SESSION), CKR_OK);
        ASSERT_EQ(reopened.open(context, kCardSlot, CKF_SERIAL_SESSION), CKR_OK);
        // The second open() closed the session from the first.
        EXPECT_EQ(calls("C_CloseSession"), 1);
    }
    // The four opens are first, handedOver and reopened twice.
    EXPECT_EQ(calls("C_OpenSession"), 4);
    // The three closes are the one from re-opening, plus moved and reopened at scope end. The
    // moved-from first closes nothing, and kept stays open.
    EXPECT_EQ(calls("C_CloseSession"), 3);
    CK_SESSION_INFO info{};
    // kept is still a valid session in the module.
    EXPECT_EQ(pc::CallModule(context.ModuleFunctionTable, &MF::C_GetSessionInfo, kept, &info), CKR_OK);

    pc::TokenSession outlived;
    ASSERT_EQ(outlived.open(context, kCardSlot, CKF_SERIAL_SESSION), CKR_OK);
    context.FinalizeCryptoki();
    // An empty function table: close() must fail with CKR_FUNCTION_NOT_SUPPORTED without calling
    // into the module.
    context.ModuleFunctionTable = {};  // as UnloadModule leaves it, with the module still mapped here
    EXPECT_EQ(outlived.close(), CKR_FUNCTION_NOT_SUPPORTED);
    // Still 3: outlived's close reached nothing.
    EXPECT_EQ(calls("C_CloseSession"), 3);
}

// A context ends what it started: C_Finalize once when C_Initialize succeeded, never otherwise; and a
// module bound again in the same context is finalised before it is replaced.
TEST_F(TestTokenTest, TheContextFinalisesWhatItInitialised) {
    // The fixture's context keeps the module loaded, so its counts outlive the contexts below.
    context.FinalizeCryptoki();
    // Counts start after the fixture's own initialisation and finalisation.
    ASSERT_EQ(control_("counts reset"), 0);
    {
        pelorin::AppContext other;
        ASSERT_TRUE(pc::BindModuleFunctions(other, CARD_TEST_TOKEN, false, false));
        ASSERT_TRUE(pc::InitializeCryptoki(other));
        // Binding again in an initialised context finalises first, giving one C_Finalize, and
        // clears cryptokiReady.
        ASSERT_TRUE(pc::BindModuleFunctions(other, CARD_TEST_TOKEN, false, false));
        EXPECT_EQ(calls("C_Finalize"), 1);
        EXPECT_FALSE(other.CardSession.cryptokiReady);
        ASSERT_TRUE(pc::InitializeCryptoki(other));
    }
    EXPECT_EQ(calls("C_Initialize"), 2);
    // other's destruction finalised its second initialisation: two C_Initialize and two
    // C_Finalize.
    EXPECT_EQ(calls("C_Finalize"), 2);
    {
        pelorin::AppContext bound;
        ASSERT_TRUE(pc::BindModuleFunctions(bound, CARD_TEST_TOKEN, false, false));
        // C_Initialize fails, so bound must not call C_Finalize when it is destroyed.
        inject("C_Initialize", CKR_DEVICE_ERROR);
        pelorin::platform::RecordingMessageService quiet;
        // bound reports the failure to quiet, a separate recorder, not to the fixture's messages.
        bound.setMessageService(&quiet);
        EXPECT_FALSE(pc::InitializeCryptoki(bound));
    }
    // Unchanged at 2: the failed initialisation was never finalised.
    EXPECT_EQ(calls("C_Finalize"), 2);
}

TEST_F(TestTokenTest, DisconnectOnAClosedSessionOfAnOldModuleClosesNothing) {
    const CK_SESSION_HANDLE session = openSession(true);
    // The session is closed before the disconnect, so the C_Logout inside works on a stale handle.
    ASSERT_EQ(pc::CallModule(context.ModuleFunctionTable, &MF::C_CloseSession, session), CKR_OK);
    ASSERT_EQ(control_("counts reset"), 0);
    pc::ButtonSet buttons = pc::bsReaderDisconnect | pc::bsLogOut;
    bool loggedOut = false;
    inject("C_Logout", CKR_USER_NOT_LOGGED_IN);
    EXPECT_TRUE(pc::DisconnectToken(context, session, kCardSlot, buttons, loggedOut, true));
    EXPECT_TRUE(loggedOut);  // "not logged in" counts as logged out
    // No C_CloseAllSessions call was made for the slot.
    EXPECT_EQ(calls("C_CloseAllSessions"), 0);
    // A successful disconnect leaves only reader selection and exit enabled.
    EXPECT_EQ(buttons, pc::bsReaderSelect | pc::bsExit);
}

TEST_F(TestTokenTest, DisconnectThatCannotCloseKeepsTheReaderActive) {
    const CK_SESSION_HANDLE session = openSession(true);
    // Both injections are pending before the disconnect; C_Logout fails as well.
    inject("C_CloseAllSessions", CKR_DEVICE_ERROR);
    pc::ButtonSet buttons = pc::bsReaderSelect | pc::bsSignVerify;
    bool loggedOut = true;
    inject("C_Logout", CKR_DEVICE_ERROR);
    // The disconnect fails because the slot's sessions could not be closed.
    EXPECT_FALSE(pc::DisconnectToken(context, session, kCardSlot, buttons, loggedOut, true));
    // A C_Logout failure other than CKR_USER_NOT_LOGGED_IN resets loggedOut to false.
    EXPECT_FALSE(loggedOut);
    // The reader stays connected, so disconnect and exit remain the enabled buttons.
    EXPECT_EQ(buttons, pc::bsReaderDisconnect | pc::bsExit);
    EXPECT_TRUE(messages.all().empty());
}

// After the token is removed, every operation on the session fails. Only HasTokenObjects reports
// it; ReadCertificateValue and IsUserLoggedIn stay silent.
TEST_F(TestTokenTest, TokenRemovedMeansNoObjects) {
    const CK_SESSION_HANDLE session = openSession(true);
    ASSERT_EQ(control_(("remove " + std::to_string(kCardSlot)).c_str()), 0);
    std::vector<std::uint8_t> der;
    EXPECT_FALSE(pc::ReadCertificateValue(context, session, der));
    EXPECT_FALSE(pc::IsUserLoggedIn(context, session));
    EXPECT_EQ(pc::HasTokenObjects(context, session), pc::SearchResult::Error);
    EXPECT_EQ(messages.texts(),
              std::vector<std::string>{"Greška u izvođenju funkcije C_FindObjectsInit, rezultat=50"});  // 0x32
}

}  // namespace

#else
// Builds without the test token get one skipped test instead of an empty suite.
TEST(TestToken, Missing) { GTEST_SKIP() << "the test token module is not part of this tree"; }
#endif
