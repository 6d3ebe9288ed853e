/*
 * Prepares the test token for session tests. TwoReaders builds a configuration with an empty
 * reader slot and a card slot holding the user PIN, certificate and key. TestTokenCard::Load binds
 * the test module into the context, looks up the token's control entry points and hands it the
 * configuration through a file per process. Control and Calls then drive and inspect the token.
 * The destructor finalises Cryptoki, resets the token and unloads the module, in that order.
 */
#include "session_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <dlfcn.h>
#include <unistd.h>

#include "cryptoki/module_binding.h"
#include "pkcs11_module.h"
#include "platform/library_loader.h"
#include "test_support.h"

namespace sessiontest {

// cardLines come last, so they extend the card slot's section rather than the empty slot's.
std::string TwoReaders(const std::string& cardLines) {
    return "[slot " + std::to_string(kEmptySlot) + "]\ndescription = Pelorin Reader A\ntoken = absent\n" +
           "[slot " + std::to_string(kCardSlot) + "]\ndescription = Pelorin Reader B\nlabel = Pelorin Card\n" +
           "serial = ab12cd34\nuser_pin = " + kUserPin + "\npin_tries = 3\nmax_pin_len = 8\n" +
           "certificate = user.crt.der | 01 | user\nprivate_key = user.rsa.txt | 01 | user\n" + cardLines;
}

// Without control entry points, only the handle from Load's own dlopen, if any, needs closing.
TestTokenCard::~TestTokenCard() {
    if (control_ == nullptr) {
        if (keep_ != nullptr) ::dlclose(keep_);
        return;
    }
    // Before the context unloads the module: the watch stopped and Cryptoki finalised, then the token's
    // state reset for the next test (the module may stay loaded).
    context_.FinalizeCryptoki();
    control_("reset");
    // The context drops its handle first; this object's own reference from Load is released last.
    context_.UnloadModule();
    ::dlclose(keep_);
}

// Returns false with a reason in why when the test PKI is absent, binding fails, an entry point is
// missing, or the token rejects the configuration. A handle opened before such a failure is closed
// by the destructor.
bool TestTokenCard::Load(const std::string& configuration, std::string& why) {
    const std::filesystem::path pki = testsupport::testPkiDir();
    if (!std::filesystem::exists(pki / "user.rsa.txt")) {
        why = "the test PKI is missing (openssl?)";
        return false;
    }
    const std::string module = testsupport::testTokenModule().string();
    // Kept loaded by this object too, so that its control entry points outlive the context's unloading.
    keep_ = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (keep_ == nullptr || !pelorin::cryptoki::BindVelmoFunctions(context_) ||
        !pelorin::cryptoki::BindModuleFunctions(context_, module, false, false)) {
        why = "cannot bind " + module;
        return false;
    }
    void* handle = context_.CardSession.moduleHandle.get();
    control_ = reinterpret_cast<TestToken_Control_Fn>(pelorin::platform::findSymbol(handle, "TestToken_Control"));
    callCount_ = reinterpret_cast<TestToken_CallCount_Fn>(pelorin::platform::findSymbol(handle, "TestToken_CallCount"));
    lastError_ = reinterpret_cast<TestToken_LastError_Fn>(pelorin::platform::findSymbol(handle, "TestToken_LastError"));
    if (control_ == nullptr || callCount_ == nullptr || lastError_ == nullptr) {
        why = "the test token's control entry points are missing";
        return false;
    }
    // One file per test process: CTest runs tests in parallel.
    const std::string file = (pki / ("session_testtoken." + std::to_string(::getpid()) + ".conf")).string();
    testsupport::writeFile(file, configuration);
    // Reset comes first so a previous configuration does not carry over. On refusal, lastError_
    // supplies the token's own reason.
    if (control_("reset") != 0 || control_(("config " + file).c_str()) != 0) {
        why = std::string("the test token refused its configuration: ") + lastError_();
        return false;
    }
    return true;
}

void TestTokenCard::Control(const std::string& command) {
    // A failed ASSERT returns only from this function; the calling test goes on.
    ASSERT_NE(control_, nullptr);
    EXPECT_EQ(control_(command.c_str()), 0) << command << ": " << lastError_();
}

// -1 means the count entry point was never bound, which keeps it apart from a real count of 0.
long TestTokenCard::Calls(const char* function) const { return callCount_ == nullptr ? -1 : callCount_(function); }

}  // namespace sessiontest
