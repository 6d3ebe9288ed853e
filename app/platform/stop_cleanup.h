// Folders to remove when the process is stopped by SIGINT or SIGTERM. Such a stop skips every
// destructor, so a folder that RAII removes at the end of its owner's lifetime (a bank-file run's
// folder of plain text and unpacked entries) would stay on disk. The process's owner starts a
// StopCleanup before it starts any other thread; whoever makes such a folder keeps a
// StopCleanupFolder for it while it lives. When one of the two signals comes, every folder registered
// at that moment is removed whole (links removed, never followed), and the process then ends the way
// the signal would have ended it: its exit status still says "killed by SIGTERM" (or SIGINT).
//
// Without a started StopCleanup a StopCleanupFolder does nothing at all: no signal is touched and
// nothing is kept.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>

namespace pelorin::platform {

// The watcher of the two signals, owned by the process's entry (on its stack) or by a test's child.
class StopCleanup {
public:
    StopCleanup() = default;
    ~StopCleanup() { stop(); }
    StopCleanup(const StopCleanup&) = delete;
    StopCleanup& operator=(const StopCleanup&) = delete;

    // Blocks SIGINT and SIGTERM in the calling thread (threads it starts later inherit that) and starts
    // the one thread that waits for them. A signal whose action is not the default one (ignored, as in
    // a background job, or handled by someone else) is left as it is. 0, or an errno: EBUSY when a
    // StopCleanup is already started in the process.
    int start();
    // Ends the watcher and gives the calling thread back the signal mask it had before start(); from
    // the thread that started it. Folders still registered are then no longer removed on a signal.
    void stop();
    bool started() const { return watcher_.joinable(); }

private:
    void watch();

    sigset_t watched_{};
    sigset_t previousMask_{};
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
};

// A folder removed whole if the process is stopped by SIGINT or SIGTERM while the object lives. It does
// not remove the folder itself at its end: its owner does that, the normal way.
class StopCleanupFolder {
public:
    StopCleanupFolder() = default;
    // path: the folder, with or without a trailing "/".
    explicit StopCleanupFolder(const std::string& path);
    ~StopCleanupFolder();
    StopCleanupFolder(StopCleanupFolder&& other) noexcept : id_(other.id_) { other.id_ = 0; }
    StopCleanupFolder& operator=(StopCleanupFolder&& other) noexcept;
    StopCleanupFolder(const StopCleanupFolder&) = delete;
    StopCleanupFolder& operator=(const StopCleanupFolder&) = delete;

    // True when a started StopCleanup will remove the folder on a stop.
    bool registered() const { return id_ != 0; }

private:
    std::uint64_t id_ = 0;  // 0: nothing registered
};

// Removes path (a folder with everything below it, or a single entry) without following any link in
// it, so nothing outside it is touched whatever lies inside. Entries added while it runs are removed
// too, within a bounded number of passes. True when nothing is left at path.
bool RemoveTree(const std::string& path);
// The same for the entry name in the folder open as dir.
bool RemoveTreeAt(int dir, const std::string& name);

}  // namespace pelorin::platform
