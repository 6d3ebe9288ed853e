#include "bridge_state.h"

#include "bridge_log.h"

#include <cstring>
#include <mutex>

namespace zentarikon::state {
namespace {

std::mutex pathMutex;
char logFilePath[kPathBufferSize] = {};
char loadedModulePathBuffer[kPathBufferSize] = {};
// Points into loadedModulePathBuffer while a path is remembered, null otherwise.
char* loadedModulePath = nullptr;

// Copies a path that is known to fit; returns false (copying nothing) when it does not.
bool CopyPath(char (&buffer)[kPathBufferSize], const char* path) noexcept {
    const std::size_t length = std::strlen(path);
    if (length >= kPathBufferSize) return false;
    std::memcpy(buffer, path, length + 1);
    return true;
}

}  // namespace

std::string LogFilePath() {
    std::lock_guard<std::mutex> guard(pathMutex);
    return std::string(logFilePath);
}

void SetLogFilePath(const char* path) noexcept {
    std::lock_guard<std::mutex> guard(pathMutex);
    CopyPath(logFilePath, path);
}

bool IsLoadedModulePath(const char* path) noexcept {
    std::lock_guard<std::mutex> guard(pathMutex);
    return loadedModulePath != nullptr && path != nullptr && std::strcmp(loadedModulePath, path) == 0;
}

void RememberLoadedModulePath(const char* path) noexcept {
    std::lock_guard<std::mutex> guard(pathMutex);
    loadedModulePath = (path != nullptr && CopyPath(loadedModulePathBuffer, path)) ? loadedModulePathBuffer
                                                                                   : nullptr;
}

void ForgetLoadedModulePath() noexcept {
    std::lock_guard<std::mutex> guard(pathMutex);
    loadedModulePath = nullptr;
}

bool HasLoadedModulePath() noexcept {
    std::lock_guard<std::mutex> guard(pathMutex);
    return loadedModulePath != nullptr;
}

int TakeLock() noexcept {
    // The exchange is the test and the set in one step: of two threads racing here exactly one
    // sees the old value 0.
    if (lockHeld.exchange(1) != 0) {
        LogLine("...(locked)...");
        return 0;
    }
    LogLine("... LOCK ...");
    return 1;
}

void ReleaseLock() noexcept {
    LogLine("... UNLOCK ...");
    lockHeld.store(0);
}

}  // namespace zentarikon::state
