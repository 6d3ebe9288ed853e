// Why a watcher thread and not a signal handler: removing a tree needs directory listings, path
// strings and a list of folders that grows and shrinks while runs come and go. In a handler all of
// that would have to be done with raw system calls and fixed-size storage, and the list could not be
// guarded by a lock (the handler may interrupt the very thread that holds it). Here SIGINT and SIGTERM
// are blocked in every thread (start() blocks them before the program starts other threads, which
// inherit the mask) and one thread takes them with sigwaitinfo: the removal is ordinary code, and the
// list is guarded by an ordinary mutex. Once the folders are gone the watcher puts back the default
// action and lets the signal through to itself, so the process ends as the signal would have ended it.
#include "platform/stop_cleanup.h"

#include <cerrno>
#include <fcntl.h>
#include <dirent.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pelorin::platform {
namespace {

// The folders to remove on a stop. This is the process's one piece of shared state, and the signal is
// what forces it: a signal carries no pointer to anyone's context, so the watcher can only find the
// folders in a place known to the whole process. It holds the list and whether a watcher runs, nothing
// more, guarded by one mutex (the run threads register and unregister, the watcher reads).
struct Registry {
    struct Entry {
        std::uint64_t id;
        std::string path;
    };
    std::mutex mutex;
    bool watching = false;
    std::uint64_t nextId = 1;
    std::vector<Entry> folders;
};

// Never destroyed: a watcher woken by a signal while static objects are being destroyed at exit must
// still find a valid mutex.
Registry& TheRegistry() {
    static Registry& registry = *new Registry;
    return registry;
}

// Passes over a folder that keeps getting entries (a run still writing into it while it is removed).
constexpr int kRemovalPasses = 64;

void RemoveEntryAt(int dir, const char* name) {
    if (::unlinkat(dir, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
    for (int pass = 0; pass < kRemovalPasses; ++pass) {
        // O_NOFOLLOW: a link that took the folder's place is not followed (unlinkat above removed it,
        // or it is not there any more).
        const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        DIR* folder = ::fdopendir(fd);
        if (folder == nullptr) {
            ::close(fd);
            return;
        }
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(folder)) {
            const std::string entryName = entry->d_name;
            if (entryName != "." && entryName != "..") names.push_back(entryName);
        }
        for (const std::string& entryName : names) RemoveEntryAt(::dirfd(folder), entryName.c_str());
        ::closedir(folder);
        if (::unlinkat(dir, name, AT_REMOVEDIR) == 0 || (errno != ENOTEMPTY && errno != EEXIST)) return;
    }
}

// Ends the process with sig as its cause. Called by the watcher, which has sig blocked: the default
// action is put back, the signal sent to this thread and then let through.
[[noreturn]] void EndBySignal(int sig) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_kill(::pthread_self(), sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    // Not reached: the signal's default action ends the process. Should it not, still no normal exit.
    ::_exit(128 + sig);
}

}  // namespace

bool RemoveTree(const std::string& path) {
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty() || folder == "/") return false;
    const std::size_t slash = folder.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
    const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno == ENOENT;
    RemoveEntryAt(dir, name.c_str());
    struct stat st {};
    const bool gone = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    ::close(dir);
    return gone;
}

bool RemoveTreeAt(int dir, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    RemoveEntryAt(dir, name.c_str());
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

int StopCleanup::start() {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (registry.watching || watcher_.joinable()) return EBUSY;
    sigemptyset(&watched_);
    for (const int sig : {SIGINT, SIGTERM}) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0) return errno;
        // Only a signal that would end the process as it stands: an ignored one stays ignored (a
        // background job's SIGINT), and a handler someone else put in place keeps its signal.
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL) sigaddset(&watched_, sig);
    }
    if (sigismember(&watched_, SIGINT) != 1 && sigismember(&watched_, SIGTERM) != 1) return 0;
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &watched_, &previousMask_)) return error;
    stopping_.store(false);
    try {
        watcher_ = std::thread([this] { watch(); });
    } catch (const std::system_error& failure) {
        ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
        return failure.code().value() != 0 ? failure.code().value() : EAGAIN;
    }
    registry.watching = true;
    return 0;
}

void StopCleanup::stop() {
    if (!watcher_.joinable()) return;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.watching = false;
    }
    // The watcher waits only for the watched signals, so one of them sent to that thread alone wakes
    // it; it tells that wake-up from a real stop by its sender (this process) and the flag.
    stopping_.store(true);
    const int wake = sigismember(&watched_, SIGTERM) == 1 ? SIGTERM : SIGINT;
    ::pthread_kill(watcher_.native_handle(), wake);
    watcher_.join();
    ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void StopCleanup::watch() {
    for (;;) {
        siginfo_t info{};
        const int sig = ::sigwaitinfo(&watched_, &info);
        if (sig < 0) continue;  // EINTR
        // The wake-up of stop() comes from this process; a stop sent from outside is still honoured.
        if (stopping_.load() && info.si_pid == ::getpid()) return;
        Registry& registry = TheRegistry();
        // Kept locked to the end: no run registers or unregisters a folder while the process ends.
        registry.mutex.lock();
        for (const Registry::Entry& entry : registry.folders) RemoveTree(entry.path);
        EndBySignal(sig);
    }
}

StopCleanupFolder::StopCleanupFolder(const std::string& path) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (!registry.watching) return;
    try {
        registry.folders.push_back({registry.nextId, path});
    } catch (const std::bad_alloc&) {
        return;  // not registered: registered() tells
    }
    id_ = registry.nextId++;
}

StopCleanupFolder::~StopCleanupFolder() {
    if (id_ == 0) return;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (auto at = registry.folders.begin(); at != registry.folders.end(); ++at) {
        if (at->id == id_) {
            registry.folders.erase(at);
            break;
        }
    }
}

StopCleanupFolder& StopCleanupFolder::operator=(StopCleanupFolder&& other) noexcept {
    if (this != &other) {
        StopCleanupFolder gone(std::move(*this));
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

}  // namespace pelorin::platform
