// Process-wide state of the bridge: one instance per process, in static storage, with its initial
// values from the moment the library is loaded (no code runs at load or unload).
//
// Flags are atomics and the two path buffers sit behind a private mutex so that Java threads
// calling at the same time never race on them; neither is visible to the Java side, which still
// serialises its own sequences with the try-lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace zentarikon::state {

// The enable switch read by the module load: 0 refuses every load.
inline std::atomic<std::int32_t> zentarikonEnabled{1};
// 1 once StartLog has succeeded; nothing clears it.
inline std::atomic<std::int32_t> loggingOn{0};
// The try-lock flag.
inline std::atomic<std::int32_t> lockHeld{0};

// logFilePath: at most 259 characters; a longer path is refused by StartLog and never stored.
std::string LogFilePath();
void SetLogFilePath(const char* path) noexcept;

// loadedModulePath: the path of the module last loaded successfully, or none. A path that does not
// fit its 260-byte buffer is not remembered at all (a truncated copy could equal another path).
bool IsLoadedModulePath(const char* path) noexcept;
void RememberLoadedModulePath(const char* path) noexcept;
void ForgetLoadedModulePath() noexcept;
bool HasLoadedModulePath() noexcept;

// The try-lock: TakeLock returns 1 when this call took it and 0 when it was already held, without
// waiting; ReleaseLock frees it whoever took it. Both log their line.
int TakeLock() noexcept;
void ReleaseLock() noexcept;

}  // namespace zentarikon::state
