/*
 * Runs a tick periodically on one helper thread, waiting on a condition variable between ticks so
 * Stop can wake and join it.
 */
#include "session/slot_watcher.h"

#include <utility>

namespace pelorin::shell {

void SlotWatcher::Start(std::chrono::milliseconds period, std::function<bool()> tick) {
    Stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = false;
    }
    thread_ = std::thread([this, period, tick = std::move(tick)] {
        std::unique_lock<std::mutex> lock(mutex_);
        // wait_for is false on timeout, so a tick runs. A tick returning false ends the thread,
        // though Running stays true until Stop joins it.
        while (!wake_.wait_for(lock, period, [this] { return stop_; })) {
            // The tick calls the module; Stop() must not wait for the lock behind it.
            lock.unlock();
            const bool goOn = tick();
            lock.lock();
            if (!goOn) break;
        }
    });
}

void SlotWatcher::Stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

}  // namespace pelorin::shell
