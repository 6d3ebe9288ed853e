// The bridge's own services behind the Java service methods: version, enable switch, module load,
// native memory. Kept apart from the JNI glue so that they can be exercised without a virtual machine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zentarikon {

inline constexpr std::int32_t kLibVersion = 9;

std::int32_t jdirect_GetLibVersion() noexcept;
std::int32_t jdirect_EnableZentarikon(std::int32_t enable) noexcept;

// Loads the module at path unless the switch refuses it or the same path (byte for byte) is already
// loaded. 1 when loaded or already loaded, 0 when refused or failed; a failure also forgets the
// path loaded before, because that module has been released.
std::int32_t jdirect_LoadPKCS(const char* path) noexcept;

// Native blocks lent to Java. Addresses travel as 64-bit integers.
std::int64_t jdirect_AllocMem(std::int32_t size) noexcept;
// source/sourceSize: the Java array's bytes (null for a null array). Copies length bytes from the
// start of source to address + offset.
void jdirect_SetMem(std::int64_t address, const void* source, std::size_t sourceSize, std::int64_t offset,
                    std::int64_t length) noexcept;
// destination/destinationSize: the Java array's bytes. Copies length bytes from address + offset to
// the start of destination.
void jdirect_GetMem(std::int64_t address, void* destination, std::size_t destinationSize, std::int64_t offset,
                    std::int64_t length) noexcept;
void jdirect_FreeMem(std::int64_t address) noexcept;

}  // namespace zentarikon
