// The program's card paths on the path a Linux user's card takes: OpenSC's opensc-pkcs11.so, chosen as
// the module and bound by the program's own binder, talks through pcscd and the vpcd reader driver to
// our emulated PIV card. The openssl command line judges every signature, the bank's files come from
// make_bank_files.sh, and the card's own log shows what OpenSC asked of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "bank_test_support.h"
#include "bankfile/bank_file.h"
#include "container/container_writer.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/module_binding.h"
#include "cryptoki/certificate_functions.h"
#include "cryptoki/file_helpers.h"
#include "cryptoki/token_objects.h"
#include "cryptoki/token_operation.h"
#include "pkcs11_module.h"
#include "platform/library_loader.h"
#include "base/card_session.h"
#include "test_support.h"
#include "virtual_card.h"

namespace pc = pelorin::cryptoki;
namespace pcn = pelorin::container;
using MF = pc::ModuleFunctionTable;
using pcsctest::CardKey;
using pcsctest::CardOptions;
using pelorin::shell::PinStatus;
using testsupport::readFile;
using testsupport::shellQuote;

namespace {

// The token's label: OpenSC names a PIV card after the first certificate's common name.
constexpr const char* kTokenLabel = "Ivana Horvat";
// A GENERAL AUTHENTICATE with RSA 2048 on a key reference, as the card's log shows its last part.
std::string GeneralAuthenticate(std::string reference) {
    std::transform(reference.begin(), reference.end(), reference.begin(), [](unsigned char c) { return std::toupper(c); });
    return "> 008707" + reference;
}

class OpenScCard : public testing::Test {
protected:
    // The slot of the reader that holds the card, through the program's own listing.
    CK_SLOT_ID cardSlot() {
        CK_SLOT_ID slots[pc::kMaxSlots];
        CK_ULONG count = pc::kMaxSlots;
        std::vector<std::string> names;
        EXPECT_TRUE(pc::ListSlots(context, slots, count, names));
        for (CK_ULONG i = 0; i < count; ++i)
            if (names[i] == pcsctest::kCardReaderName) return slots[i];
        ADD_FAILURE() << "no reader " << pcsctest::kCardReaderName;
        return 0;
    }

    // A read-write session on the card as the card session's, optionally logged in.
    CK_SESSION_HANDLE openSession(bool logIn) {
        const CK_SLOT_ID slot = cardSlot();
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(pc::CallModule(context.ModuleFunctionTable, &MF::C_OpenSession, slot,
                                 CK_FLAGS(CKF_RW_SESSION | CKF_SERIAL_SESSION), nullptr, CK_NOTIFY(nullptr), &session),
                  CKR_OK);
        context.card.useSession(slot, session);
        if (logIn) {
            EXPECT_EQ(login(session, pcsctest::kPin), CKR_OK);
        }
        return session;
    }

    // A new logged-in session in place of one a refused operation may have left busy.
    CK_SESSION_HANDLE reopenSession(CK_SESSION_HANDLE session) {
        pc::CallModule(context.ModuleFunctionTable, &MF::C_CloseSession, session);
        return openSession(true);
    }

    CK_RV login(CK_SESSION_HANDLE session, const std::string& pin) {
        std::string copy = pin;
        return pc::CallModule(context.ModuleFunctionTable, &MF::C_Login, session, CK_USER_TYPE(CKU_USER),
                              reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()), CK_ULONG(copy.size()));
    }

    // C_WaitForSlotEvent, looked up in the module the context loaded: the program's table has no entry
    // for it.
    CK_RV waitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID& slot) {
        const auto wait = reinterpret_cast<CK_C_WaitForSlotEvent>(
            pelorin::platform::findSymbol(context.CardSession.moduleHandle.get(), "C_WaitForSlotEvent"));
        if (wait == nullptr) return CKR_FUNCTION_NOT_SUPPORTED;
        return wait(flags, &slot, nullptr);
    }

    CK_TOKEN_INFO tokenInfo() {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(pc::CallModule(context.ModuleFunctionTable, &MF::C_GetTokenInfo, context.CardSession.slotId, &info),
                  CKR_OK);
        return info;
    }

    // Answers the context-specific log-in with a fixed PIN and remembers the labels it was asked with.
    void answerContextPin(const std::string& pin, bool answer = true) {
        context.contextPin = [this, pin, answer](const std::string& label, std::string& out) {
            contextPinLabels.push_back(label);
            out = pin;
            return answer;
        };
    }

    // Signs a file into a container (next to it, ".sgn") through the card layer, as the program does.
    int signFile(CK_SESSION_HANDLE session, const std::string& name) {
        const std::string file = (dir / name).string();
        if (!std::filesystem::exists(file)) testsupport::writeFile(file, std::string("Nalog za placanje 1\r\n"));
        return pcn::WriteSignedContainer(session, file, pcn::DefaultContainerServices(context));
    }

    // verify_container.sh's verdict on a container: every signer's SHA-1 signature checked by openssl.
    testsupport::CommandResult verify(const std::string& container) {
        return testsupport::runCommand(shellQuote(CONTAINER_VERIFY_SCRIPT) + " " + shellQuote((dir / container).string()) +
                                       " " + shellQuote((dir / "check").string()) + " 2>&1");
    }

    // Declared first, gone last: the context finalises OpenSC before pcscd stops.
    pcsctest::VirtualCard card;
    testsupport::TempDir dir;
    pelorin::AppContext context;
    banktest::Messages messages{context};
    std::vector<std::string> contextPinLabels;
};

// Starts the card with the keys given (the user's key in the authentication slot when none are).
#define START_CARD(...) PCSC_START_CARD(card, context, __VA_ARGS__)

TEST_F(OpenScCard, ReadersTokenAndPublicObjectsThroughTheCardLayer) {
    START_CARD();
    // vpcd opens two slots per reader; OpenSC gives each a slot of its own, the second one empty.
    CK_SLOT_ID slots[pc::kMaxSlots];
    CK_ULONG count = pc::kMaxSlots;
    std::vector<std::string> names, presence;
    ASSERT_TRUE(pc::ListSlotsWithPresence(context, slots, count, names, &presence));
    EXPECT_EQ(names, (std::vector<std::string>{pcsctest::kCardReaderName, pcsctest::kEmptyReaderName}));
    EXPECT_EQ(presence, (std::vector<std::string>{"1", "0"}));

    const CK_SESSION_HANDLE session = openSession(false);
    const CK_TOKEN_INFO info = tokenInfo();
    EXPECT_EQ(testsupport::fieldText(info.label, sizeof info.label), kTokenLabel);
    const CK_FLAGS expected = CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
    EXPECT_EQ(info.flags & expected, expected);
    EXPECT_EQ(pelorin::shell::PinStatusOf(info.flags), PinStatus::Normal);

    // Before the log-in the certificate is there and the private key is not, as on SoftHSM2.
    EXPECT_FALSE(pc::IsUserLoggedIn(context, session));
    std::vector<std::uint8_t> certificate;
    ASSERT_TRUE(pc::ReadCertificateValue(context, session, certificate));
    EXPECT_EQ(certificate, readFile(testsupport::testPkiDir() / "user.crt.der"));
    CK_OBJECT_HANDLE key = 0;
    EXPECT_EQ(pc::FindPrivateKey(context, session, key, true), pc::SearchResult::None);
    EXPECT_EQ(pc::HasTokenObjects(context, session), pc::SearchResult::Found);
    EXPECT_TRUE(messages.all().empty());
}

// The PIN's retry counter as the card keeps it and OpenSC reports it: each step's answer to C_Login
// and the flags of C_GetTokenInfo afterwards. OpenSC never sets CKF_USER_PIN_COUNT_LOW for this card.
// After a log-in it asks the card nothing more about the PIN (C_Logout sends the card nothing either:
// the PIN stays verified on the card), so the count it saw last stands until the next VERIFY.
TEST_F(OpenScCard, WrongPinFinalTryLockedPin) {
    START_CARD();
    const CK_SESSION_HANDLE session = openSession(false);
    struct Step {
        const char* pin;
        CK_RV result;
        CK_FLAGS flags;  // of CKF_USER_PIN_COUNT_LOW, _FINAL_TRY, _LOCKED
        PinStatus status;
        CK_FLAGS flagsLoggedOut;  // after C_Logout, for a step that logged in
    };
    constexpr CK_FLAGS kPinFlags = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;
    const Step steps[] = {
        {"9999", CKR_PIN_INCORRECT, 0, PinStatus::Normal, 0},
        {"9999", CKR_PIN_INCORRECT, CKF_USER_PIN_FINAL_TRY, PinStatus::FinalTry, 0},
        // The right PIN gives every try back; the flags say so only after the next wrong one.
        {pcsctest::kPin, CKR_OK, CKF_USER_PIN_FINAL_TRY, PinStatus::FinalTry, CKF_USER_PIN_FINAL_TRY},
        {"9999", CKR_PIN_INCORRECT, 0, PinStatus::Normal, 0},
        {"9999", CKR_PIN_INCORRECT, CKF_USER_PIN_FINAL_TRY, PinStatus::FinalTry, 0},
        {"9999", CKR_PIN_LOCKED, CKF_USER_PIN_LOCKED, PinStatus::Locked, 0},
        {pcsctest::kPin, CKR_PIN_LOCKED, CKF_USER_PIN_LOCKED, PinStatus::Locked, 0},
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(index++) + ", PIN " + step.pin);
        EXPECT_EQ(login(session, step.pin), step.result);
        const CK_TOKEN_INFO info = tokenInfo();
        EXPECT_EQ(info.flags & kPinFlags, step.flags);
        EXPECT_EQ(pelorin::shell::PinStatusOf(info.flags), step.status);
        EXPECT_EQ(pc::IsUserLoggedIn(context, session), step.result == CKR_OK);
        if (step.result == CKR_OK) {
            EXPECT_EQ(pc::CallModule(context.ModuleFunctionTable, &MF::C_Logout, session), CKR_OK);
            EXPECT_FALSE(pc::IsUserLoggedIn(context, session));
            EXPECT_EQ(tokenInfo().flags & kPinFlags, step.flagsLoggedOut);
        }
    }
}

// Both kinds of key on the card: the first private key OpenSC lists (the authentication key) signs,
// without a second PIN; openssl verifies the container and names the user's certificate.
TEST_F(OpenScCard, SignedContainerVerifiesWithOpenssl) {
    START_CARD({{pcsctest::kAuthenticationSlot, "user"}, {pcsctest::kSignatureSlot, "user2"}});
    answerContextPin(pcsctest::kPin);
    const CK_SESSION_HANDLE session = openSession(true);
    ASSERT_EQ(signFile(session, "nalog.txt"), pcn::kWritten);
    const testsupport::CommandResult result = verify("nalog.sgn");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("signers=1"), std::string::npos) << result.output;
    EXPECT_EQ(readFile(dir / "check" / "cert0.der"), readFile(testsupport::testPkiDir() / "user.crt.der"));
    EXPECT_TRUE(contextPinLabels.empty()) << "a key without CKA_ALWAYS_AUTHENTICATE needs no second PIN";
    EXPECT_NE(card.apduLog().find(GeneralAuthenticate(pcsctest::kAuthenticationSlot)), std::string::npos);
    EXPECT_TRUE(messages.all().empty());
}

// ".ENC" bank files: the triple-DES key is unwrapped by the card's key (GENERAL AUTHENTICATE), the rest
// decrypted by the program and the bank's signature verified; a file for another card is refused with
// the wrong-card message.
TEST_F(OpenScCard, EncryptedBankFileUnwrappedOnTheCard) {
    std::string why;
    if (!banktest::HaveBankFiles(why)) GTEST_SKIP() << why;
    START_CARD();
    banktest::RunFolders folders(context);
    openSession(true);
    pcn::MessageBoxReporter reporter(context);

    const std::string mine = banktest::BankFile("Izvod_txt.ENC");
    const pcn::BankFileOutcome outcome = pcn::ProcessBankFile(context, mine, folders.outputDir(), reporter);
    EXPECT_EQ(outcome.status, pcn::BankFileStatus::VerifiedAndWritten) << outcome.message;
    EXPECT_EQ(readFile(outcome.outputPath), readFile(banktest::BankFile("izvod.txt")));
    EXPECT_NE(card.apduLog().find(GeneralAuthenticate(pcsctest::kAuthenticationSlot)), std::string::npos);

    const pcn::BankFileOutcome other =
        pcn::ProcessBankFile(context, banktest::BankFile("Tudji_txt.ENC"), folders.outputDir(), reporter);
    EXPECT_EQ(other.status, pcn::BankFileStatus::Failed);
    EXPECT_EQ(other.message, pcn::bank_text::WrongCard().box);
}

// The card taken out while the user is logged in: C_WaitForSlotEvent reports the slot, the session is
// gone with the card, and the card put back in is used again after a new session and log-in.
TEST_F(OpenScCard, RemovalWhileLoggedInAndReinsertion) {
    START_CARD();
    const CK_SESSION_HANDLE session = openSession(true);
    const CK_SLOT_ID slot = context.CardSession.slotId;
    CK_SLOT_ID eventSlot = ~CK_SLOT_ID(0);
    // Whatever the start left pending is taken first; then nothing happens until the card moves.
    waitForSlotEvent(CKF_DONT_BLOCK, eventSlot);
    EXPECT_EQ(waitForSlotEvent(CKF_DONT_BLOCK, eventSlot), CKR_NO_EVENT);

    ASSERT_TRUE(card.remove());
    ASSERT_EQ(waitForSlotEvent(0, eventSlot), CKR_OK);
    EXPECT_EQ(eventSlot, slot);
    CK_TOKEN_INFO info{};
    EXPECT_EQ(pc::CallModule(context.ModuleFunctionTable, &MF::C_GetTokenInfo, slot, &info), CKR_TOKEN_NOT_PRESENT);
    EXPECT_FALSE(pc::IsUserLoggedIn(context, session));
    std::uint8_t digest[pc::kSha1DigestLength] = {1, 2, 3};
    std::vector<std::uint8_t> signature;
    EXPECT_FALSE(pc::SignDigestInfo(context, session, digest, signature));
    CK_SLOT_ID slots[pc::kMaxSlots];
    CK_ULONG count = pc::kMaxSlots;
    std::vector<std::string> names, presence;
    ASSERT_TRUE(pc::ListSlotsWithPresence(context, slots, count, names, &presence));
    EXPECT_EQ(presence, (std::vector<std::string>{"0", "0"}));
    // The program's tear-down on a card that is gone: the sessions are closed all the same.
    pc::ButtonSet buttons = pc::bsReaderDisconnect | pc::bsLogOut | pc::bsSignVerify;
    bool loggedOut = false;
    EXPECT_TRUE(pc::DisconnectToken(context, session, slot, buttons, loggedOut, true));

    ASSERT_TRUE(card.insert());
    ASSERT_EQ(waitForSlotEvent(0, eventSlot), CKR_OK);
    EXPECT_EQ(eventSlot, slot);
    const CK_SESSION_HANDLE again = openSession(true);
    EXPECT_TRUE(pc::IsUserLoggedIn(context, again));
    EXPECT_EQ(signFile(again, "posle.txt"), pcn::kWritten);
    const testsupport::CommandResult result = verify("posle.sgn");
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

// The digital-signature key alone (CKA_ALWAYS_AUTHENTICATE true): without a second PIN the card refuses
// it, as before; with contextPin answering, each signature logs in for its own use, names the token in
// the question, and openssl verifies every signer.
TEST_F(OpenScCard, AlwaysAuthenticateKeySignsAfterContextLogin) {
    START_CARD({{pcsctest::kSignatureSlot, "user"}});
    CK_SESSION_HANDLE session = openSession(true);
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(pc::FindPrivateKey(context, session, key, true), pc::SearchResult::Found);
    CK_BBOOL always = CK_FALSE;
    CK_ATTRIBUTE attribute{CKA_ALWAYS_AUTHENTICATE, &always, sizeof always};
    ASSERT_EQ(pc::CallModule(context.ModuleFunctionTable, &MF::C_GetAttributeValue, session, key, &attribute, CK_ULONG(1)),
              CKR_OK);
    EXPECT_EQ(always, CK_TRUE);

    const std::uint8_t digest[pc::kSha1DigestLength] = {0x5A};
    const auto digestInfo = pc::MakeSha1DigestInfo(digest);
    auto sign = [&](CK_RV& initResult) {
        pc::TokenOperation signing(context, session, pc::TokenOperation::Kind::Sign, key, digestInfo.data(),
                                   CK_ULONG(digestInfo.size()));
        initResult = signing.initResult();
        std::vector<std::uint8_t> signature(256);
        CK_ULONG length = signature.size();
        return signing.active() ? signing.run(signature.data(), length) : CKR_OPERATION_NOT_INITIALIZED;
    };
    CK_RV initResult = CKR_OK;
    auto cardAsked = [&](std::size_t from, const char* command) { return card.apduLog().find(command, from) != std::string::npos; };
    // Nobody to ask: the operations go ahead without a log-in of their own. The card lets the key
    // sign once after the session's VERIFY and refuses it after that.
    EXPECT_EQ(sign(initResult), CKR_OK);
    EXPECT_EQ(sign(initResult), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(initResult, CKR_OK);
    session = reopenSession(session);

    // A question the user cancels: nothing starts, no PIN and no key operation reach the card.
    answerContextPin("", false);
    std::size_t logged = card.apduLog().size();
    EXPECT_EQ(sign(initResult), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(initResult, CKR_FUNCTION_CANCELED);
    EXPECT_FALSE(cardAsked(logged, "> 0020")) << card.apduLog().substr(logged);
    EXPECT_FALSE(cardAsked(logged, "> 1087"));
    EXPECT_FALSE(cardAsked(logged, "> 0087"));
    EXPECT_EQ(context.CardSession.sessionHandle, session);

    // A wrong PIN goes to the card once. OpenSC keeps the refused operation for another log-in, so
    // its owner ends it the only way left: the session is closed, and with it the card session.
    answerContextPin("9999");
    logged = card.apduLog().size();
    EXPECT_EQ(sign(initResult), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(initResult, CKR_PIN_INCORRECT);
    EXPECT_TRUE(cardAsked(logged, "> 002000800839393939FFFFFFFF"));
    EXPECT_EQ(context.CardSession.sessionHandle, 0u);
    session = openSession(true);

    answerContextPin(pcsctest::kPin);
    contextPinLabels.clear();
    ASSERT_EQ(signFile(session, "ugovor.txt"), pcn::kWritten);
    ASSERT_EQ(signFile(session, "ugovor.sgn"), pcn::kWritten);  // a second signer on the same container
    EXPECT_EQ(contextPinLabels, (std::vector<std::string>{kTokenLabel, kTokenLabel}));
    const testsupport::CommandResult result = verify("ugovor.sgn");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("signers=2"), std::string::npos) << result.output;
    EXPECT_EQ(readFile(dir / "check" / "cert0.der"), readFile(testsupport::testPkiDir() / "user.crt.der"));
    // The right PIN gave the tries back.
    EXPECT_EQ(tokenInfo().flags & CKF_USER_PIN_COUNT_LOW, 0u);
}

// The same key unwraps a bank file's key after its own log-in: decryption takes the same path.
TEST_F(OpenScCard, AlwaysAuthenticateKeyUnwrapsBankFile) {
    std::string why;
    if (!banktest::HaveBankFiles(why)) GTEST_SKIP() << why;
    START_CARD({{pcsctest::kSignatureSlot, "user"}});
    banktest::RunFolders folders(context);
    openSession(true);
    answerContextPin(pcsctest::kPin);
    pcn::MessageBoxReporter reporter(context);
    const pcn::BankFileOutcome outcome =
        pcn::ProcessBankFile(context, banktest::BankFile("Izvod_txt.ENC"), folders.outputDir(), reporter);
    EXPECT_EQ(outcome.status, pcn::BankFileStatus::VerifiedAndWritten) << outcome.message;
    EXPECT_EQ(readFile(outcome.outputPath), readFile(banktest::BankFile("izvod.txt")));
    EXPECT_EQ(contextPinLabels, std::vector<std::string>{kTokenLabel});
    EXPECT_NE(card.apduLog().find(GeneralAuthenticate(pcsctest::kSignatureSlot)), std::string::npos);
}

}  // namespace
