// The card: its record's rules across every transition, with the test token's injected failures, and
// its trace point, which sees every call the card layer makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <unistd.h>

#include "card_test_support.h"
#include "cryptoki/card.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/module_binding.h"
#include "cryptoki/token_objects.h"
#include "platform/library_loader.h"

namespace pc = pelorin::cryptoki;
using MF = pc::ModuleFunctionTable;

namespace {

// Every entry is named by its own name: the trace names calls by the entry's place in the table.
TEST(CardTrace, EveryEntryIsNamedByItsOwnName) {
// The macro expands once for each entry listed in PELORIN_MODULE_FUNCTIONS. It looks up the name
// from the member pointer and compares it with the entry's spelled name.
#define PELORIN_EXPECT_NAME(name) EXPECT_STREQ(pc::ModuleFunctionName(&MF::name), #name);
    PELORIN_MODULE_FUNCTIONS(PELORIN_EXPECT_NAME)
#undef PELORIN_EXPECT_NAME
}

}  // namespace

#ifdef CARD_TEST_TOKEN
#include "testtoken_control.h"

namespace {

// The same slot id goes into the test token's configuration, into selectSlot and into the "remove"
// injections, so all three must agree.
constexpr CK_SLOT_ID kCardSlot = 0x9A123456;

// One transition table row: injected failures ("C_Login 160 1" each), the steps (blank-separated:
// open, connect, login:PIN, pinpad, logout, event, finalize, keep, closed, notclosed, close, forget),
// then what the record holds after them and the last step's result. An injection "remove SLOT at
// C_xxx" takes the token out at that call instead.
struct Transition {
    // Also becomes the test's name suffix through the naming lambda of the instantiation.
    const char* name;
    // Each string is sent to the token's control entry before any step runs.
    std::vector<std::string> injections;
    const char* steps;
    CK_RV lastResult;
    // Expected state after the last step: a session handle is held, connected, logged in, and
    // cryptoki is initialised.
    bool session, connected, loggedIn, ready;
};

// Each test gets its own context. The test token module is loaded into it, one slot is configured
// with PIN 1234 and one private key, cryptoki is initialised, and that slot is selected.
class CardTransitions : public testing::TestWithParam<Transition> {
protected:
    void SetUp() override {
        // The key file comes from the test PKI made at build time. Without it the token has no
        // key, so the test is skipped rather than failed.
        if (!std::filesystem::exists(std::string(CARD_TEST_PKI) + "/user.rsa.txt"))
            GTEST_SKIP() << "the test PKI could not be made (openssl missing?)";
        ASSERT_TRUE(pc::BindModuleFunctions(context, CARD_TEST_TOKEN, false, false));
        // The control entry is looked up in the module handle that binding just loaded, so
        // commands reach the same token the card layer uses.
        control_ = reinterpret_cast<TestToken_Control_Fn>(
            pelorin::platform::findSymbol(context.CardSession.moduleHandle.get(), "TestToken_Control"));
        ASSERT_NE(control_, nullptr);
        // The process id in the name keeps test programs that run at once from overwriting each
        // other's configuration.
        const std::string config = std::string(CARD_TEST_PKI) + "/card_transitions." + std::to_string(::getpid()) + ".conf";
        testsupport::writeFile(config, "[slot " + std::to_string(kCardSlot) +
                                           "]\nuser_pin = 1234\nprivate_key = user.rsa.txt | 01 | key\n");
        // Reset comes before config so injections and removals left from an earlier test do not
        // carry over.
        ASSERT_EQ(control_("reset"), 0);
        ASSERT_EQ(control_(("config " + config).c_str()), 0);
        ASSERT_EQ(context.card.initialize(), CKR_OK);
        context.card.selectSlot(kCardSlot, "Test Reader");
    }
    void TearDown() override {
        // control_ stays null when SetUp skipped or failed before finding it. In that case there
        // is nothing to finalize or reset.
        if (control_ == nullptr) return;
        // The module stays loaded until the context goes: its control entry must still be there.
        context.FinalizeCryptoki();
        control_("reset");
    }

    // Runs one step; fails the test when the record breaks a rule after it.
    CK_RV Step(const std::string& step) {
        auto& card = context.card;
        CK_RV rv = CKR_OK;
        if (step == "open") {
            rv = card.openSession(nullptr, nullptr);
        } else if (step == "connect") {
            // markConnected only answers yes or no. A refusal is mapped to
            // CKR_SESSION_HANDLE_INVALID so the table rows can expect it as a result.
            rv = card.markConnected() ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
        } else if (step.rfind("login:", 0) == 0) {
            // The text after "login:" is the PIN, so "login:1234" logs in with "1234".
            std::string pin = step.substr(6);
            rv = card.login(pc::PinSource::Typed, pin);
        } else if (step == "pinpad") {
            std::string none;
            rv = card.login(pc::PinSource::PinPad, none);
        } else if (step == "logout") {
            rv = card.logout();
        } else if (step == "event") {
            card.tokenEvent();
        } else if (step == "finalize") {
            rv = card.finalize();
        } else if (step == "keep") {
            card.keepInitialized();
        } else if (step == "closed" || step == "notclosed") {
            card.disconnected(step == "closed");
        } else if (step == "close") {
            rv = card.closeSession(context.CardSession.sessionHandle);
        } else if (step == "forget") {
            card.forgetSession();
        } else {
            ADD_FAILURE() << "unknown step " << step;
        }
        const auto& record = context.CardSession;
        // These two checks run after every step of every row: being connected and being logged in
        // each require a held session handle.
        EXPECT_TRUE(!record.connected || record.sessionHandle != 0) << "connected without a session after " << step;
        EXPECT_TRUE(!record.loggedIn || record.sessionHandle != 0) << "logged in without a session after " << step;
        return rv;
    }

    pelorin::AppContext context;
    TestToken_Control_Fn control_ = nullptr;
};

TEST_P(CardTransitions, KeepTheRecordsRules) {
    const Transition& row = GetParam();
    for (const std::string& injection : row.injections) {
        // "remove ... at C_xxx" is the token's own command; everything else an injected result.
        const std::string command = injection.rfind("remove ", 0) == 0 ? injection : "inject " + injection;
        ASSERT_EQ(control_(command.c_str()), 0) << command;
    }
    std::istringstream steps(row.steps);
    std::string step;
    CK_RV last = CKR_OK;
    while (steps >> step) last = Step(step);
    const auto& record = context.CardSession;
    EXPECT_EQ(last, row.lastResult);
    EXPECT_EQ(record.sessionHandle != 0, row.session);
    EXPECT_EQ(record.connected, row.connected);
    EXPECT_EQ(record.loggedIn, row.loggedIn);
    EXPECT_EQ(record.cryptokiReady, row.ready);
}

// The result code in an injection is written in decimal, matching each row's expected result: 48
// comes back as CKR_DEVICE_ERROR, 6 as CKR_FUNCTION_FAILED, and 179 as CKR_SESSION_HANDLE_INVALID.
// For example, FinalizeRefusedKeepsTheSession fails C_Finalize, so the session, connection and
// login remain while ready turns false. StillInitialisedAfterARefusal then shows that "keep" sets
// ready back.
INSTANTIATE_TEST_SUITE_P(
    Card, CardTransitions,
    testing::Values(
        Transition{"OpenHoldsButDoesNotConnect", {}, "open", CKR_OK, true, false, false, true},
        Transition{"OpenThenConnect", {}, "open connect", CKR_OK, true, true, false, true},
        Transition{"OpenRefused", {"C_OpenSession 48 1"}, "open", CKR_DEVICE_ERROR, false, false, false, true},
        Transition{"NoConnectionWithoutASession", {"C_OpenSession 48 1"}, "open connect", CKR_SESSION_HANDLE_INVALID,
                   false, false, false, true},
        Transition{"LoggedIn", {}, "open connect login:1234", CKR_OK, true, true, true, true},
        Transition{"WrongPin", {}, "open connect login:9999", CKR_PIN_INCORRECT, true, true, false, true},
        Transition{"LoginRefused", {"C_Login 48 1"}, "open connect login:1234", CKR_DEVICE_ERROR, true, true, false, true},
        Transition{"NoLoginWithoutASession", {}, "login:1234", CKR_SESSION_HANDLE_INVALID, false, false, false, true},
        Transition{"LoggedOut", {}, "open connect login:1234 logout", CKR_OK, true, true, false, true},
        Transition{"LogoutRefused", {"C_Logout 48 1"}, "open connect login:1234 logout", CKR_DEVICE_ERROR, true, true,
                   true, true},
        Transition{"ATokenEventForgetsTheSession", {}, "open connect login:1234 event", CKR_OK, false, false, false,
                   true},
        Transition{"FinalizeEndsEverySession", {}, "open connect login:1234 finalize", CKR_OK, false, false, false,
                   false},
        Transition{"FinalizeRefusedKeepsTheSession", {"C_Finalize 6 1"}, "open connect login:1234 finalize",
                   CKR_FUNCTION_FAILED, true, true, true, false},
        Transition{"StillInitialisedAfterARefusal", {"C_Finalize 6 1"}, "open connect finalize keep", CKR_OK, true,
                   true, false, true},
        Transition{"DisconnectedAndClosed", {}, "open connect login:1234 closed", CKR_OK, false, false, false, true},
        Transition{"DisconnectNotClosedStaysConnected", {}, "open connect login:1234 notclosed", CKR_OK, true, true,
                   true, true},
        Transition{"ClosingTheHeldSessionForgetsIt", {}, "open connect login:1234 close", CKR_OK, false, false, false,
                   true},
        Transition{"ACloseRefusedStillForgetsIt", {"C_CloseSession 179 1"}, "open connect close",
                   CKR_SESSION_HANDLE_INVALID, false, false, false, true},
        Transition{"TokenGoneAtTheLogin", {"remove " + std::to_string(kCardSlot) + " at C_Login"},
                   "open connect login:1234", CKR_DEVICE_REMOVED, true, true, false, true},
        Transition{"TokenGoneThenTheEvent", {"remove " + std::to_string(kCardSlot) + " at C_Login"},
                   "open connect login:1234 event", CKR_OK, false, false, false, true},
        Transition{"ANewSessionStartsLoggedOut", {}, "open connect login:1234 open", CKR_OK, true, false, false, true}),
    [](const testing::TestParamInfo<Transition>& info) { return std::string(info.param.name); });

// The trace sees every call of the card layer, the free token operations' included, in order, with
// their results.
TEST_F(CardTransitions, TheTraceSeesEveryCallInOrder) {
    std::vector<std::string> calls;
    // Records each call as "name=result", with the result in decimal, in the order the card layer
    // makes the calls.
    context.card.setTrace([&calls](const char* function, CK_RV rv) {
        calls.push_back(std::string(function) + "=" + std::to_string(rv));
    });
    ASSERT_EQ(Step("open"), CKR_OK);
    // markConnected adds nothing to the expected trace, so it makes no module call.
    ASSERT_TRUE(context.card.markConnected());
    // The wrong PIN appears in the trace as C_Login=160, which is CKR_PIN_INCORRECT in decimal.
    ASSERT_EQ(Step("login:9999"), CKR_PIN_INCORRECT);
    ASSERT_EQ(Step("login:1234"), CKR_OK);
    // IsUserLoggedIn is a free function, yet its C_GetSessionInfo call appears in the card's
    // trace.
    EXPECT_TRUE(pc::IsUserLoggedIn(context, context.CardSession.sessionHandle));
    CK_ULONG present = 0;
    // presentTokens appears in the trace as C_GetSlotList. One token is present because only one
    // slot is configured.
    EXPECT_EQ(context.card.presentTokens(present), CKR_OK);
    EXPECT_EQ(present, 1u);
    EXPECT_EQ(Step("finalize"), CKR_OK);
    const std::vector<std::string> expected{"C_OpenSession=0", "C_Login=160", "C_Login=0", "C_GetSessionInfo=0",
                                            "C_GetSlotList=0", "C_Finalize=0"};
    EXPECT_EQ(calls, expected);
}

}  // namespace

#endif  // CARD_TEST_TOKEN
