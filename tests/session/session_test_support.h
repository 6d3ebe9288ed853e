// What the card-window tests share: a context bound to our test token with a configuration of the
// test's own, the token's control entry points, and the windows' texts.
#pragma once

#include <pkcs11/cryptoki.h>

#include <string>

#include "cryptoki/app_context.h"
#include "testtoken_control.h"

namespace sessiontest {

// The test token's slots in the configurations below: an empty reader first, the card in the second
// (a slot ID wider than 31 bits, as SoftHSM2's are).
inline constexpr CK_SLOT_ID kEmptySlot = 1;
inline constexpr CK_SLOT_ID kCardSlot = 0x9A123456;
inline constexpr const char* kUserPin = "1234";

// Reader A empty, reader B holding the user's card (PIN 1234, three tries, at most 8 digits, the test
// PKI's user identity); extra lines go into the card's section.
std::string TwoReaders(const std::string& cardLines = "");

// Binds the test token into the context through the program's binder, configures it with the text
// (written to a file of this process's own beside the test PKI) and resets it; the context's
// Cryptoki is not initialised here. Ends the token's state again when it goes.
class TestTokenCard {
public:
    explicit TestTokenCard(pelorin::AppContext& context) : context_(context) {}
    ~TestTokenCard();
    TestTokenCard(const TestTokenCard&) = delete;
    TestTokenCard& operator=(const TestTokenCard&) = delete;

    // False with the reason when the test PKI or the module is missing.
    bool Load(const std::string& configuration, std::string& why);
    // A control command; fails the test when refused.
    void Control(const std::string& command);
    long Calls(const char* function) const;

private:
    pelorin::AppContext& context_;
    TestToken_Control_Fn control_ = nullptr;
    TestToken_CallCount_Fn callCount_ = nullptr;
    TestToken_LastError_Fn lastError_ = nullptr;
    void* keep_ = nullptr;
};

}  // namespace sessiontest
