#include "module_loader.h"

#include "bridge_log.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include <dlfcn.h>

namespace zentarikon {

const char* const kBoundFunctionNames[kBoundFunctionCount] = {
#define ZENTARIKON_NAME_ENTRY(name) #name,
    ZENTARIKON_BOUND_FUNCTIONS(ZENTARIKON_NAME_ENTRY)
#undef ZENTARIKON_NAME_ENTRY
};

namespace {

#define ZENTARIKON_COUNT_ENTRY(name) +1
static_assert(0 ZENTARIKON_BOUND_FUNCTIONS(ZENTARIKON_COUNT_ENTRY) == kBoundFunctionCount);
#undef ZENTARIKON_COUNT_ENTRY

// moduleHandle and CryptokiFunctionTable. Rewritten only under the module lock held exclusively and
// read by calls under it shared; atomics all the same, so that a reader outside the lock (a test
// listing the bound names) never sees a torn entry.
std::atomic<void*> moduleHandle{nullptr};
std::atomic<EntryPoint> cryptokiFunctionTable[kBoundFunctionCount] = {};

void EmptyTable() noexcept {
    for (auto& entry : cryptokiFunctionTable) entry.store(nullptr);
}

}  // namespace

void ModuleLock::lock() noexcept {
    loading_.lock();
    closed_.store(true);
    for (auto& counter : counters_) {
        // Calls in progress run to their end, however long a card takes. The last call to leave a
        // counter while the gate is closed wakes this thread (ModuleCall's end): it sleeps, never polls.
        for (long inside = counter.value.load(); inside != 0; inside = counter.value.load()) {
            counter.value.wait(inside);
        }
    }
}

void ModuleLock::unlock() noexcept {
    closed_.store(false);
    closed_.notify_all();
    loading_.unlock();
}

EntryPoint BoundEntry(Bound which) noexcept {
    return cryptokiFunctionTable[static_cast<std::size_t>(which)].load();
}

int LoadCryptokiModule(const char* path) noexcept {
    std::lock_guard<ModuleLock> load(TheModuleLock());
    return LoadCryptokiModuleHeld(path);
}

int LoadCryptokiModuleHeld(const char* path) noexcept {
    LogLine("Cryptoki.............Load");
    LogLineText("Cryptoki.............Loading library '%s'", path);

    // The entries point into the module about to be released: empty them first, so that a failed
    // load leaves nothing of it callable. No call is inside it now: the caller holds the module
    // lock exclusively.
    EmptyTable();
    if (void* previous = moduleHandle.exchange(nullptr)) ::dlclose(previous);

    // An empty name would give the calling program itself on this platform, not a module.
    void* handle = (path != nullptr && path[0] != '\0') ? ::dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (handle == nullptr) {
        LogLineInt("Cryptoki.............Failed to load library '%p'", 0);
        return 0;
    }
    moduleHandle.store(handle);
    LogLineInt("Cryptoki.............Library loaded '%p'",
               static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(handle)));
    LogLine("Cryptoki.............Querying Proc Addresses...");

    for (std::size_t i = 0; i < kBoundFunctionCount; ++i) {
        // POSIX guarantees that dlsym's object pointer converts to a function pointer.
        cryptokiFunctionTable[i].store(reinterpret_cast<EntryPoint>(::dlsym(handle, kBoundFunctionNames[i])));
    }
    LogLine("Cryptoki.............Functions loaded...");
    return 1;
}

}  // namespace zentarikon
