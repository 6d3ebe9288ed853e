#include "services.h"

#include "bridge_log.h"
#include "bridge_state.h"
#include "lent_blocks.h"
#include "module_loader.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zentarikon {
namespace {

// Pins the lent block that holds address when the `length` bytes at address + offset lie inside it
// too; 0 otherwise. The sum is taken in integers, where it wraps instead of leaving an object; an
// offset large enough to wrap cannot land inside the block, so it is refused with the rest.
std::uintptr_t PinRange(std::int64_t address, std::int64_t offset, std::int64_t length) noexcept {
    const auto base = static_cast<std::uintptr_t>(address);
    const std::uintptr_t target = base + static_cast<std::uintptr_t>(offset);
    return lent::Pin(base, target, static_cast<std::uint64_t>(length));
}

void* At(std::int64_t address, std::int64_t offset) noexcept {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address) + static_cast<std::uintptr_t>(offset));
}

// The Java array is the one bound we know; a length outside it would read or write past the array.
bool LengthFits(std::int64_t length, std::size_t arraySize) noexcept {
    return length >= 0 && static_cast<std::uint64_t>(length) <= arraySize;
}

}  // namespace

std::int32_t jdirect_GetLibVersion() noexcept {
    LogLineInt("jdirect_GetLibVersion - version: %p", kLibVersion);
    return kLibVersion;
}

std::int32_t jdirect_EnableZentarikon(std::int32_t enable) noexcept {
    LogLineInt("jdirect_EnableZentarikon enable: %p", static_cast<std::int64_t>(enable));
    state::zentarikonEnabled.store(enable);
    return 1;
}

std::int32_t jdirect_LoadPKCS(const char* path) noexcept {
    LogLine("jdirect_LoadPKCS");
    if (state::zentarikonEnabled.load() == 0) {
        LogLine("jdirect_LoadPKCS: Not authorized, loading is disabled");
        return 0;
    }
    if (path == nullptr) return 0;
    // Calls running on other threads need not wait for a load that finds its module in place.
    {
        const ModuleCall asACall(TheModuleLock());
        if (state::IsLoadedModulePath(path)) {
            LogLine("jdirect_LoadPKCS: skipping, already loaded");
            return 1;
        }
    }
    // Exclusive from the check to the remembered path: the unload waits for every call in progress,
    // and two threads loading at once leave the path of the module actually loaded.
    std::unique_lock<ModuleLock> load(TheModuleLock());
    if (state::IsLoadedModulePath(path)) {
        LogLine("jdirect_LoadPKCS: skipping, already loaded");
        return 1;
    }
    LogLineText("Loading library: %s", path);
    if (LoadCryptokiModuleHeld(path) == 1) {
        state::RememberLoadedModulePath(path);
        return 1;
    }
    state::ForgetLoadedModulePath();
    return 0;
}

std::int64_t jdirect_AllocMem(std::int32_t size) noexcept {
    // A negative size is refused rather than passed on as an enormous unsigned request.
    const std::int64_t block = lent::Lend(size);
    if (block == 0) LogLine("*** FAILED TO ALLOCATE MEMORY ***");
    return block;
}

void jdirect_SetMem(std::int64_t address, const void* source, std::size_t sourceSize, std::int64_t offset,
                    std::int64_t length) noexcept {
    if (address == 0) {
        LogLine("*** BAD DESTINATION ADDRESS ***");
    } else if (source == nullptr) {
        LogLine("*** BAD SOURCE ADDRESS ***");
    } else if (!LengthFits(length, sourceSize)) {
        LogLine("*** BAD LENGTH ***");
    } else if (const std::uintptr_t block = PinRange(address, offset, length); block == 0) {
        LogLine("*** BAD DESTINATION ADDRESS ***");
    } else {
        if (length > 0) std::memcpy(At(address, offset), source, static_cast<std::size_t>(length));
        lent::Unpin(block);
    }
}

void jdirect_GetMem(std::int64_t address, void* destination, std::size_t destinationSize, std::int64_t offset,
                    std::int64_t length) noexcept {
    if (destination == nullptr) {
        LogLine("*** BAD DESTINATION ADDRESS ***");
    } else if (address == 0) {
        LogLine("*** BAD SOURCE ADDRESS ***");
    } else if (!LengthFits(length, destinationSize)) {
        LogLine("*** BAD LENGTH ***");
    } else if (const std::uintptr_t block = PinRange(address, offset, length); block == 0) {
        LogLine("*** BAD SOURCE ADDRESS ***");
    } else {
        if (length > 0) std::memcpy(destination, At(address, offset), static_cast<std::size_t>(length));
        lent::Unpin(block);
    }
}

void jdirect_FreeMem(std::int64_t address) noexcept {
    LogLineInt("jdirect_FreeMem at address: %p", address);
    // Only the start of a block still lent is freed: 0, an address never lent, an interior
    // address and a block freed already all leave the heap alone.
    if (!lent::Release(static_cast<std::uintptr_t>(address))) LogLine("*** NO BLOCK TO DEALLOCATE ***");
}

}  // namespace zentarikon
