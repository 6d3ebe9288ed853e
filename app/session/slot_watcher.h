// The helper thread that watches a token while a session is open on it. It only keeps time: every
// period it runs the tick its owner gave (read the slot, or hand a read to the user-interface thread),
// and between ticks it blocks on a condition variable, so Stop() ends it at once, from any tick's end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace pelorin::shell {

class SlotWatcher {
public:
    SlotWatcher() = default;
    ~SlotWatcher() { Stop(); }
    SlotWatcher(const SlotWatcher&) = delete;
    SlotWatcher& operator=(const SlotWatcher&) = delete;

    // Runs tick on a new thread every period until Stop() (or until tick returns false); a watch
    // running before is stopped first. Start and Stop belong to one thread (the user interface's).
    void Start(std::chrono::milliseconds period, std::function<bool()> tick);
    // Wakes the thread and waits for it to end; a tick under way finishes first.
    void Stop();
    bool Running() const { return thread_.joinable(); }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace pelorin::shell
