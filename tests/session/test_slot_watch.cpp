// The token watch's helper thread and the queue that brings token events to the user-interface thread,
// without windows: the watcher keeps time and stops at once; the callback returns at once from any
// thread and the events arrive, all of them, on the user-interface thread; the watch stops before
// C_Finalize.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "card_test_support.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/token_objects.h"
#include "session_test_support.h"
#include "session/slot_watcher.h"
#include "session/token_events.h"

namespace {

using namespace std::chrono_literals;
using pelorin::shell::SlotWatcher;
using pelorin::shell::TokenEventHandler;
using pelorin::shell::TokenEventRouter;
using pelorin::shell::WatchMethod;
using MF = pelorin::cryptoki::ModuleFunctionTable;

// Runs the user-interface thread's queue until done() or the time is up.
template <typename Done>
bool PumpUntil(Done done, std::chrono::milliseconds limit = 8000ms) {
    QElapsedTimer clock;
    clock.start();
    // Each round handles queued events for up to 20 ms, then sleeps 1 ms so helper threads get
    // time. The result is false once more than the limit has passed, about 8 s with the default,
    // and callers wrap it in ASSERT_TRUE.
    while (!done()) {
        if (clock.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(SlotWatcher, TicksUntilStopped) {
    SlotWatcher watcher;
    std::atomic<int> ticks{0};
    // The callback always returns true, so only Stop() ends the ticks. ticks is atomic because the
    // callback runs on the watcher's thread while this thread reads it.
    watcher.Start(5ms, [&] {
        ++ticks;
        return true;
    });
    EXPECT_TRUE(watcher.Running());
    while (ticks < 3) std::this_thread::sleep_for(1ms);
    watcher.Stop();
    EXPECT_FALSE(watcher.Running());
    const int stopped = ticks;
    // 30 ms is six 5 ms periods, so a thread still running after Stop() would have added ticks.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(ticks, stopped) << "no tick after Stop()";
    watcher.Stop();  // twice is harmless
}

TEST(SlotWatcher, StopDoesNotWaitOutThePeriod) {
    SlotWatcher watcher;
    // With a 60 000 ms period, finishing within 1 s shows that Stop() cuts the wait short instead
    // of sleeping it out.
    watcher.Start(std::chrono::milliseconds(60000), [] { return true; });
    const auto begin = std::chrono::steady_clock::now();
    watcher.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
}

TEST(SlotWatcher, ATickThatSaysStopEndsTheThread) {
    SlotWatcher watcher;
    std::atomic<int> ticks{0};
    // ++ticks < 2 gives 1 < 2 (go on), then 2 < 2 (stop), so the thread ends itself after exactly
    // two ticks. The 20 ms wait shows no third tick.
    watcher.Start(1ms, [&] { return ++ticks < 2; });
    while (ticks < 2) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ticks, 2);
    // Stop() comes before the restart. ticks carries on from 2, so the second callback sees 3 (go
    // on) and then 4 (stop).
    watcher.Stop();
    // Started again, a new thread ticks.
    watcher.Start(1ms, [&] { return ++ticks < 4; });
    while (ticks < 4) std::this_thread::sleep_for(1ms);
    watcher.Stop();
}

// Records each delivered event. uiThread is the thread that builds the object, which is the one
// that pumps the queue, and each delivery is checked to arrive on it.
struct RecordingTarget : pelorin::shell::TokenEventTarget {
    void TokenEvent(CK_SESSION_HANDLE session, CK_NOTIFICATION event) override {
        EXPECT_EQ(std::this_thread::get_id(), uiThread);
        events.emplace_back(session, event);
    }
    std::thread::id uiThread = std::this_thread::get_id();
    std::vector<std::pair<CK_SESSION_HANDLE, CK_NOTIFICATION>> events;
};

TEST(TokenEventHandler, QueuesCallsFromAnyThreadForTheUserInterfaceThread) {
    pelorin::AppContext context;
    RecordingTarget window;
    TokenEventRouter& router = TokenEventRouter::Of(context);
    router.SetMainWindow(&window);

    // 6 threads of 50 calls give 300 events, each carrying its thread's handle t + 1.
    constexpr int kThreads = 6, kCalls = 50;
    std::vector<std::thread> threads;
    std::atomic<int> answeredOk{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i)
                if (TokenEventHandler(CK_SESSION_HANDLE(t + 1), CKN_TOKEN_REMOVED, &context) == CKR_OK) ++answeredOk;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answeredOk, kThreads * kCalls) << "every call returned at once, before anything ran";
    // Nothing has arrived before the queue is pumped, so the handler delivered nothing on the
    // calling threads.
    EXPECT_TRUE(window.events.empty());
    ASSERT_TRUE(PumpUntil([&] { return window.events.size() == std::size_t(kThreads * kCalls); }));

    // A call on the user-interface thread is queued too: the handler never runs inside a module call.
    EXPECT_EQ(TokenEventHandler(7, CKN_TOKEN_PRESENT, &context), CKR_OK);
    // Still 300 right after the call: the 301st event waits in the queue until the pump below.
    EXPECT_EQ(window.events.size(), std::size_t(kThreads * kCalls));
    ASSERT_TRUE(PumpUntil([&] { return window.events.size() == std::size_t(kThreads * kCalls + 1); }));
    EXPECT_EQ(window.events.back(), std::make_pair(CK_SESSION_HANDLE(7), CK_NOTIFICATION(CKN_TOKEN_PRESENT)));

    // No context, or a context without a router: nothing to do, and still CKR_OK.
    pelorin::AppContext bare;
    EXPECT_EQ(TokenEventHandler(1, CKN_TOKEN_REMOVED, nullptr), CKR_OK);
    EXPECT_EQ(TokenEventHandler(1, CKN_TOKEN_REMOVED, &bare), CKR_OK);
    router.SetMainWindow(nullptr);
}

class Watch : public testing::Test {
protected:
    // The session on the card slot gets TokenEventHandler as its notify callback, with the
    // router's ApplicationData as the callback's argument. The window is hooked only after the
    // session opened.
    void SetUp() override {
        std::string why;
        if (!card.Load(sessiontest::TwoReaders(), why)) GTEST_SKIP() << why;
        ASSERT_TRUE(pelorin::cryptoki::InitializeCryptoki(context));
        ASSERT_EQ(pelorin::cryptoki::CallModule(context.ModuleFunctionTable, &MF::C_OpenSession, sessiontest::kCardSlot,
                                                CK_FLAGS(CKF_RW_SESSION | CKF_SERIAL_SESSION), router().ApplicationData(),
                                                CK_NOTIFY(&TokenEventHandler), &session),
                  CKR_OK);
        router().SetMainWindow(&window);
    }
    // window is declared after context, so it is destroyed first; unhooking it here leaves the
    // router no pointer to it.
    void TearDown() override { router().SetMainWindow(nullptr); }
    TokenEventRouter& router() { return TokenEventRouter::Of(context); }

    pelorin::AppContext context;
    cardtest::RecordedMessages messages{context};
    sessiontest::TestTokenCard card{context};
    RecordingTarget window;
    CK_SESSION_HANDLE session = 0;
};

TEST_F(Watch, DeliversTheRemovalOnceAndStops) {
    router().StartWatching(sessiontest::kCardSlot, session, this);
    ASSERT_TRUE(router().Watching());
    EXPECT_EQ(router().Method(), WatchMethod::SlotEvents);
    card.Control("set 1 token = present");  // another reader's event
    // 700 ms with the watched token unchanged lets the watch call C_WaitForSlotEvent at least
    // twice, as checked below.
    std::this_thread::sleep_for(700ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.events.empty()) << "a token that stays reports nothing";
    EXPECT_GE(card.Calls("C_WaitForSlotEvent"), 2);

    card.Control("set " + std::to_string(sessiontest::kCardSlot) + " token = absent");
    ASSERT_TRUE(PumpUntil([&] { return !window.events.empty(); }));
    EXPECT_EQ(window.events.front(), std::make_pair(session, CK_NOTIFICATION(CKN_TOKEN_REMOVED)));
    EXPECT_FALSE(router().Watching());
    // Another 400 ms and a pump still show a single event, because the watch ended with the
    // removal.
    std::this_thread::sleep_for(400ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.events.size(), 1u);
}

// A token pulled and pushed back between two reads: present again, but its session is gone.
TEST_F(Watch, ASessionThatWentCountsAsRemoval) {
    // With C_WaitForSlotEvent failing as not supported, StartWatching falls back to SlotPresence.
    card.Control("inject C_WaitForSlotEvent " + std::to_string(CKR_FUNCTION_NOT_SUPPORTED));
    router().StartWatching(sessiontest::kCardSlot, session, this);
    EXPECT_EQ(router().Method(), WatchMethod::SlotPresence);
    // The token stays present; only its session is closed, and that is reported as a removal.
    ASSERT_EQ(pelorin::cryptoki::CallModule(context.ModuleFunctionTable, &MF::C_CloseSession, session), CKR_OK);
    ASSERT_TRUE(PumpUntil([&] { return !window.events.empty(); }));
    EXPECT_EQ(window.events.front().second, CKN_TOKEN_REMOVED);
}

TEST_F(Watch, StopsBeforeFinalizeAndOnlyForItsOwner) {
    router().StartWatching(sessiontest::kCardSlot, session, this);
    router().StopWatching(&window);  // someone else's: ignored
    EXPECT_TRUE(router().Watching());
    // FinalizeCryptoki ends the watch itself, with no StopWatching call from its owner.
    context.FinalizeCryptoki();
    EXPECT_FALSE(router().Watching());
    EXPECT_EQ(router().Method(), WatchMethod::None);
}

}  // namespace

int main(int argc, char** argv) {
    // The queued token events and processEvents need a QCoreApplication; no test here makes a
    // widget.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
