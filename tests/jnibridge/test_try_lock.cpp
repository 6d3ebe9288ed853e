// The try-lock: one take succeeds, a second fails without waiting, release frees it; and when
// threads race, exactly one of them wins.
#include "bridge_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace zentarikon;

namespace {

TEST(TryLock, SecondTakeFailsAndOneReleaseFreesIt) {
    EXPECT_EQ(1, state::TakeLock());
    EXPECT_EQ(0, state::TakeLock());
    state::ReleaseLock();
    EXPECT_EQ(1, state::TakeLock());
    state::ReleaseLock();
    state::ReleaseLock();  // releasing a free lock changes nothing
    EXPECT_EQ(1, state::TakeLock());
    state::ReleaseLock();
}

TEST(TryLock, ExactlyOneOfManyRacingThreadsTakesIt) {
    const unsigned threads = 8;
    for (int round = 0; round < 500; ++round) {
        std::atomic<bool> go{false};
        std::atomic<int> taken{0};
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                taken += state::TakeLock();
            });
        }
        go.store(true);
        for (auto& w : workers) w.join();
        ASSERT_EQ(1, taken.load()) << "round " << round;
        state::ReleaseLock();
    }
}

}  // namespace
