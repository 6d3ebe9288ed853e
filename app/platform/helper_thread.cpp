/*
 * Runs one handed-over job at a time on a worker started by the first post. state_ goes from Idle
 * to Posted in post, then to Taken and back to Idle on the worker, or straight back to Idle when
 * finish() takes the job first. Every change is made under mutex_ and announced on changed_.
 */
#include "platform/helper_thread.h"

#include <system_error>

namespace pelorin::platform {

HelperThread::~HelperThread() {
    if (!worker_.joinable()) return;
    // Finishing first lets a posted job run before stopping_ makes the worker return.
    finish();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void HelperThread::post(Function function, void* job) {
    // Only the first post tries, so after a failed start every job runs inline.
    if (!triedWorker_) {
        triedWorker_ = true;
        try {
            worker_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread to be had: every job runs on the caller's thread.
        }
    }
    if (!worker_.joinable()) {
        function(job);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        function_ = function;
        job_ = job;
        state_ = State::Posted;
    }
    changed_.notify_all();
}

void HelperThread::finish() {
    if (!worker_.joinable()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ == State::Posted) {
        // Not picked up yet: the helper has had no processor, so this thread does the work.
        state_ = State::Idle;
        const Function function = function_;
        void* const job = job_;
        lock.unlock();
        function(job);
        return;
    }
    changed_.wait(lock, [this] { return state_ == State::Idle; });
}

void HelperThread::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || state_ == State::Posted; });
        if (stopping_) return;
        state_ = State::Taken;
        const Function function = function_;
        void* const job = job_;
        lock.unlock();
        function(job);
        lock.lock();
        state_ = State::Idle;
        changed_.notify_all();
    }
}

}  // namespace pelorin::platform
