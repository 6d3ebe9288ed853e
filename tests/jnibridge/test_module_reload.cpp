// Reloading the module while other threads call into it: the release waits for the calls in
// progress, and no call ever finds the table half rewritten. Built with ThreadSanitizer too
// (scripts/test.sh), which also watches the table of lent blocks under concurrent use.
#include "forwarding.h"
#include "lent_blocks.h"
#include "module_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace zentarikon;

namespace {

const std::string kProbeModule = ZENTARIKON_TEST_PROBE_MODULE;

// The probe module's C_ResetToken stays n milliseconds inside the module for slot 0x5EE00000 + n,
// then writes the module's own data; C_CloseAllSessions(i) answers how often the i-th forwarded
// function has been called (C_ResetToken is the 44th, index 43).
constexpr CK_SLOT_ID kSlowSlots = 0x5EE00000UL;
constexpr CK_SLOT_ID kResetTokenIndex = 43;

TEST(ModuleReload, WaitsForACallInProgress) {
    ASSERT_EQ(1, LoadCryptokiModule(kProbeModule.c_str()));
    const CK_RV callsBefore = ck::C_CloseAllSessions(kResetTokenIndex);

    const CK_SLOT_ID slow = kSlowSlots + 300;
    std::atomic<bool> returned{false};
    CK_RV rv = 0;
    std::thread caller([&] {
        rv = ck::C_ResetToken(slow);
        returned.store(true);
    });
    // The call has entered the module once the module has counted it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ck::C_CloseAllSessions(kResetTokenIndex) == callsBefore && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_FALSE(returned.load()) << "the call is still inside the module";

    EXPECT_EQ(1, LoadCryptokiModule(kProbeModule.c_str()));
    EXPECT_TRUE(returned.load()) << "the reload returned before the call it would have released";
    caller.join();
    EXPECT_EQ(slow, rv);
}

TEST(ModuleReload, CallsInALoopWhileAnotherThreadReloads) {
    ASSERT_EQ(1, LoadCryptokiModule(kProbeModule.c_str()));
    std::atomic<bool> stop{false};
    std::atomic<long> wrong{0};
    std::atomic<long> made{0};
    std::vector<std::thread> callers;
    for (CK_ULONG t = 0; t < 3; ++t) {
        callers.emplace_back([&, t] {
            for (CK_ULONG i = 0; !stop.load(); ++i) {
                // Each returns its argument; a call that met a half-loaded table would answer 0
                // ("not supported"), and one whose module was released under it would crash.
                const CK_SESSION_HANDLE code = 0x100 + t * 0x1000 + (i & 0xFFF);
                if (ck::C_CloseSession(code) != code) wrong.fetch_add(1);
                if (ck::C_ResetToken(kSlowSlots) != kSlowSlots) wrong.fetch_add(1);
                made.fetch_add(2);
            }
        });
    }
    int reloads = 0;
    for (; reloads < 100; ++reloads) {
        if (LoadCryptokiModule(kProbeModule.c_str()) != 1) break;
    }
    stop.store(true);
    for (auto& c : callers) c.join();
    EXPECT_EQ(100, reloads);
    EXPECT_EQ(0, wrong.load()) << "of " << made.load() << " calls";
    EXPECT_GT(made.load(), 0);
}

// Java threads lend, use and free blocks at the same time as calls pin them.
TEST(LentBlocksThreads, LendPinAndReleaseFromManyThreads) {
    std::atomic<long> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 2000; ++round) {
                const auto b = static_cast<std::uintptr_t>(lent::Lend(24));
                if (b == 0) {
                    failures.fetch_add(1);
                    continue;
                }
                {
                    lent::Pins pins;
                    if (!pins.Add(b, 24) || pins.Add(b + 8, 17)) failures.fetch_add(1);
                    std::memset(reinterpret_cast<void*>(b), round & 0xFF, 24);
                    if (!lent::Release(b) || lent::Release(b)) failures.fetch_add(1);
                    std::memset(reinterpret_cast<void*>(b), 0, 24);  // still pinned, still ours
                }
                if (lent::Pin(b, 0) != 0) failures.fetch_add(1);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, failures.load());
}

}  // namespace
