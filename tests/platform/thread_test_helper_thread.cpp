// The helper thread's hand-over: every job runs exactly once, each is over when finish() returns (so
// jobs run in the order they were handed over), and the thread ends cleanly however it was left.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/helper_thread.h"

namespace {

using pelorin::platform::HelperThread;

TEST(HelperThread, EveryJobRunsOnceAndInOrder) {
    HelperThread helper;
    std::vector<int> order;
    constexpr int kJobs = 20000;
    for (int i = 0; i < kJobs; ++i) {
        // Writes the vector the caller reads after finish(): a job still running then would be a data
        // race that the thread sanitizer reports.
        auto job = [&order, i] { order.push_back(i); };
        helper.start(job);
        if (i % 3 == 0) std::this_thread::yield();  // lets the helper pick some up, leaves others to be taken back
        helper.finish();
        ASSERT_EQ(order.size(), static_cast<std::size_t>(i + 1));
        ASSERT_EQ(order.back(), i);
    }
    EXPECT_TRUE(helper.threaded());
}

TEST(HelperThread, FinishWaitsForAJobTheHelperIsRunning) {
    HelperThread helper;
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    std::atomic<bool> done{false};
    auto job = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            started = true;
        }
        changed.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        done = true;
    };
    helper.start(job);
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return started; });
    }
    helper.finish();
    EXPECT_TRUE(done);
}

TEST(HelperThread, EndsCleanly) {
    {
        HelperThread unused;  // never started a thread
        EXPECT_FALSE(unused.threaded());
        unused.finish();      // nothing to wait for
    }
    int runs = 0;
    {
        HelperThread helper;
        auto job = [&runs] { ++runs; };
        helper.start(job);
        // Left without finish(): the destructor waits for the job before the thread ends.
    }
    EXPECT_EQ(runs, 1);
}

}  // namespace
