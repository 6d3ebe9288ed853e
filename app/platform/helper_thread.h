// A second thread for a caller that splits its own work in two: the caller hands one job over, does its
// own share, and waits for the job before it hands over the next. Digesting one block while the caller
// writes it, or decrypting half a chunk while the caller decrypts the other half.
//
// The hand-over blocks on a condition variable and never spins: on a machine whose processors are all
// busy a spinning thread takes the time slices the other one needs. A job that the helper has not
// picked up by the time the caller waits for it is taken back and run on the caller's thread, so a
// helper that gets no processor never makes the work slower than doing it all on one thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace pelorin::platform {

class HelperThread {
public:
    HelperThread() = default;
    // Waits for a job still running, then ends the thread.
    ~HelperThread();
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    // Hands job over; it must stay valid until finish() returns. The thread is started with the first
    // job, so work too small to hand over never pays for it; when no thread can be had the job runs
    // here and now.
    template <typename Job>
    void start(Job& job) {
        post(&RunJob<Job>, &job);
    }

    // Returns once the job given to start() has run (on either thread). Nothing to do without one.
    void finish();

    // Whether a thread was started: false after a failed start, or before the first job.
    bool threaded() const { return worker_.joinable(); }

private:
    using Function = void (*)(void*);
    template <typename Job>
    static void RunJob(void* job) {
        (*static_cast<Job*>(job))();
    }
    void post(Function function, void* job);
    void run();

    // Idle: nothing to do. Posted: a job waits for the helper. Taken: the helper runs it.
    enum class State { Idle, Posted, Taken };

    bool triedWorker_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    Function function_ = nullptr;
    void* job_ = nullptr;
    State state_ = State::Idle;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace pelorin::platform
