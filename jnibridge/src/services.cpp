#include "services.h"

#include "bridge_log.h"
#include "bridge_state.h"
#include "module_loader.h"

#include <cstdlib>
#include <cstring>

namespace zentarikon {
namespace {

void* At(std::int64_t address, std::int64_t offset) noexcept {
    // Integer arithmetic: the block's bounds are the Java side's business, and a pointer sum that
    // leaves an object would be undefined before it is even used.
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
    if (state::IsLoadedModulePath(path)) {
        LogLine("jdirect_LoadPKCS: skipping, already loaded");
        return 1;
    }
    LogLineText("Loading library: %s", path);
    if (LoadCryptokiModule(path) == 1) {
        state::RememberLoadedModulePath(path);
        return 1;
    }
    state::ForgetLoadedModulePath();
    return 0;
}

std::int64_t jdirect_AllocMem(std::int32_t size) noexcept {
    const std::int64_t wide = size;
    // A negative size is refused here rather than passed on as an enormous unsigned request; a
    // zero size still gives a real (empty) block, never a null that would read as failure.
    void* block = wide < 0 ? nullptr : std::malloc(wide > 0 ? static_cast<std::size_t>(wide) : 1);
    if (block == nullptr) {
        LogLine("*** FAILED TO ALLOCATE MEMORY ***");
        return 0;
    }
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(block));
}

void jdirect_SetMem(std::int64_t address, const void* source, std::size_t sourceSize, std::int64_t offset,
                    std::int64_t length) noexcept {
    if (address == 0) {
        LogLine("*** BAD DESTINATION ADDRESS ***");
    } else if (source == nullptr) {
        LogLine("*** BAD SOURCE ADDRESS ***");
    } else if (!LengthFits(length, sourceSize)) {
        LogLine("*** BAD LENGTH ***");
    } else if (length > 0) {
        std::memcpy(At(address, offset), source, static_cast<std::size_t>(length));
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
    } else if (length > 0) {
        std::memcpy(destination, At(address, offset), static_cast<std::size_t>(length));
    }
}

void jdirect_FreeMem(std::int64_t address) noexcept {
    LogLineInt("jdirect_FreeMem at address: %p", address);
    if (address == 0) {
        LogLine("*** NO BLOCK TO DEALLOCATE ***");
        return;
    }
    std::free(reinterpret_cast<void*>(static_cast<std::intptr_t>(address)));
}

}  // namespace zentarikon
