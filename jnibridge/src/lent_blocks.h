// The native blocks the bridge lends to Java (jni_AllocMem), and nothing else.
//
// Java writes the addresses of these blocks into structure images (an attribute's pValue, a
// mechanism's pParameter) and the module writes or reads through them for as many bytes as the
// image says. The bridge keeps every block's address and size so that it can refuse, before the
// module runs, a pointer whose length reaches past its block or that points at memory it never
// lent; and so that jni_SetMem / jni_GetMem / jni_FreeMem touch only what is theirs.
//
// A block that a running call relies on is pinned. Freeing a pinned block takes it out of the
// table at once (a second free is refused like any unknown address) but returns its memory to the
// heap only when the last pin goes, so a module never writes into memory the heap has handed out
// again. All operations are safe for concurrent Java threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zentarikon::lent {

// Allocates a block of `size` bytes (a size of 0 gives a real, empty block) and records it.
// Returns its address, or 0 for a negative size or when memory runs out.
std::int64_t Lend(std::int64_t size) noexcept;

// Frees the block that starts at `start`. False, freeing nothing, when no lent block starts there
// (never lent, an interior address, or freed already).
bool Release(std::uintptr_t start) noexcept;

// Pins the lent block that holds `base` (its start, an interior address or its end) when the
// `length` bytes from `target` lie inside that same block. Returns the block's start, to be given
// to Unpin, or 0 when there is no such block.
std::uintptr_t Pin(std::uintptr_t base, std::uintptr_t target, std::uint64_t length) noexcept;
inline std::uintptr_t Pin(std::uintptr_t address, std::uint64_t length) noexcept {
    return Pin(address, address, length);
}

// Drops one pin taken by Pin; frees the block when it was released meanwhile and this was its last pin.
void Unpin(std::uintptr_t start) noexcept;

// Blocks lent and not yet released (for the tests).
std::size_t LentCount() noexcept;

// The blocks pinned for one call, unpinned together when it ends.
class Pins {
public:
    Pins() noexcept = default;
    ~Pins() { Clear(); }
    Pins(const Pins&) = delete;
    Pins& operator=(const Pins&) = delete;

    // Pin(base, target, length) kept until Clear. False when the range is not inside one lent
    // block, or when the pin could not be recorded (memory); `outOfMemory` tells the two apart.
    bool Add(std::uintptr_t base, std::uintptr_t target, std::uint64_t length) noexcept;
    bool Add(std::uintptr_t address, std::uint64_t length) noexcept { return Add(address, address, length); }
    bool OutOfMemory() const noexcept { return outOfMemory_; }
    void Clear() noexcept;

private:
    // Most calls pin a handful of blocks; a longer template spills to the heap.
    static constexpr std::size_t kInline = 8;
    std::uintptr_t inline_[kInline] = {};
    std::uintptr_t* spill_ = nullptr;
    std::size_t count_ = 0;
    std::size_t capacity_ = kInline;
    bool outOfMemory_ = false;
};

}  // namespace zentarikon::lent
