// The card path a Linux user's card takes, for tests: pcscd in the foreground with the vpcd virtual
// reader driver, private to the test, and our emulated PIV card in the reader (virtual_reader.py and
// piv_card.py beside this file). OpenSC's opensc-pkcs11.so reaches the card through pcscd as it
// reaches a real one.
//
// A test says which keys the card holds, in which PIV key slots, and starts the reader; the card can
// then be taken out and put back on command. The reader is private: its own pcscd socket and TCP port,
// so tests run side by side.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

#include "cryptoki/app_context.h"
#include "test_support.h"

namespace pcsctest {

// OpenSC's PKCS #11 module as Debian installs it.
inline constexpr const char* kOpenScModule = "/usr/lib/x86_64-linux-gnu/pkcs11/opensc-pkcs11.so";
// The user PIN of every emulated card.
inline constexpr const char* kPin = "1234";
// The reader's slot that holds the card, as OpenSC names it: vpcd opens two slots per reader.
inline constexpr const char* kCardReaderName = "Virtual PCD 00 00";
inline constexpr const char* kEmptyReaderName = "Virtual PCD 00 01";

// PIV key references.
inline constexpr const char* kAuthenticationSlot = "9a";  // PIN once per session
inline constexpr const char* kSignatureSlot = "9c";       // PIN before every use
inline constexpr const char* kKeyManagementSlot = "9d";   // PIN once per session

struct CardKey {
    std::string slot;      // kAuthenticationSlot, ...
    std::string identity;  // of the test PKI: user, user2
};

struct CardOptions {
    std::vector<CardKey> keys{{kAuthenticationSlot, "user"}};
    int pinTries = 3;
};

class VirtualCard {
public:
    VirtualCard() = default;
    ~VirtualCard();
    VirtualCard(const VirtualCard&) = delete;
    VirtualCard& operator=(const VirtualCard&) = delete;

    enum class Start {
        Ready,
        Unavailable,  // pcscd, the vpcd driver, OpenSC, python3-cryptography or openssl is missing, or
                      // pcscd cannot be started here: the test skips
        Broken,       // everything is there, yet the reader or the card failed: the test fails
    };
    // Makes the test PKI when needed, starts pcscd and puts the card in; the reason in why unless
    // Ready. Points PCSCLITE_CSOCK_NAME at this reader for the whole process.
    Start start(const CardOptions& options, std::string& why);

    // Takes the card out / puts it back; true once the reader has done so.
    bool remove();
    bool insert();

    // What the card was asked and answered so far: "> APDU" and "< response" lines in hex.
    std::string apduLog() const;

private:
    bool command(const std::string& line, const std::string& expected);
    void stop();

    testsupport::TempDir work_;
    pid_t child_ = -1;
    std::FILE* toChild_ = nullptr;
    std::FILE* fromChild_ = nullptr;
};

// Starts the card's reader and binds OpenSC into the context as the program binds it, with Cryptoki
// initialised and the card seen in the reader: the reader has the card once it took the ATR, and
// pcscd powers it up in its own time, as with a card just pushed into a real reader. Broken (with
// why) when the card path is there but OpenSC does not reach the card.
VirtualCard::Start StartWithOpenSc(VirtualCard& card, pelorin::AppContext& context, const CardOptions& options,
                                   std::string& why);

}  // namespace pcsctest

// In a test: starts the card and OpenSC, skips the test when the card path cannot be had on this
// machine and fails it when it broke.
#define PCSC_START_CARD(card, context, ...)                                                               \
    do {                                                                                                 \
        std::string whyNot;                                                                              \
        switch (pcsctest::StartWithOpenSc(card, context, pcsctest::CardOptions{__VA_ARGS__}, whyNot)) { \
            case pcsctest::VirtualCard::Start::Ready: break;                                            \
            case pcsctest::VirtualCard::Start::Unavailable: GTEST_SKIP() << whyNot;                     \
            case pcsctest::VirtualCard::Start::Broken: FAIL() << whyNot;                                \
        }                                                                                                \
    } while (false)
