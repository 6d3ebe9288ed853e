#include "lent_blocks.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace zentarikon::lent {
namespace {

struct Block {
    std::size_t size;
    std::size_t pins;
    bool released;  // freed by Java while pinned: out of reach, its memory not yet returned
};

// Every operation is a few map steps, so one plain mutex serves; the cheap forwarded calls that
// carry no pointer never come here.
std::mutex tableMutex;
std::map<std::uintptr_t, Block>& Table() {
    // Built on first use and never destroyed, so that no code runs when the library is unloaded.
    static auto* table = new std::map<std::uintptr_t, Block>();
    return *table;
}

// The live block whose range, end included, holds address; end() when none does. Blocks come
// from separate heap allocations and never overlap, so at most one can hold an address.
std::map<std::uintptr_t, Block>::iterator Holding(std::map<std::uintptr_t, Block>& table,
                                                  std::uintptr_t address) {
    auto it = table.upper_bound(address);
    if (it == table.begin()) return table.end();
    --it;
    if (it->second.released || address - it->first > it->second.size) return table.end();
    return it;
}

}  // namespace

std::int64_t Lend(std::int64_t size) noexcept {
    if (size < 0) return 0;
    // A zero size still gives a real block, never a null that would read as failure.
    void* block = std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1);
    if (block == nullptr) return 0;
    try {
        std::lock_guard<std::mutex> guard(tableMutex);
        Table().insert_or_assign(reinterpret_cast<std::uintptr_t>(block),
                                 Block{static_cast<std::size_t>(size), 0, false});
    } catch (...) {
        std::free(block);
        return 0;
    }
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(block));
}

bool Release(std::uintptr_t start) noexcept {
    void* toFree = nullptr;
    {
        std::lock_guard<std::mutex> guard(tableMutex);
        auto& table = Table();
        auto it = table.find(start);
        if (it == table.end() || it->second.released) return false;
        if (it->second.pins > 0) {
            it->second.released = true;
            return true;
        }
        table.erase(it);
        toFree = reinterpret_cast<void*>(start);
    }
    std::free(toFree);
    return true;
}

std::uintptr_t Pin(std::uintptr_t base, std::uintptr_t target, std::uint64_t length) noexcept {
    std::lock_guard<std::mutex> guard(tableMutex);
    auto& table = Table();
    auto it = Holding(table, base);
    if (it == table.end()) return 0;
    const std::uintptr_t start = it->first;
    const std::size_t size = it->second.size;
    // Unsigned steps that cannot wrap: the target lies in the block and the length fits behind it.
    if (target < start || target - start > size || length > size - (target - start)) return 0;
    ++it->second.pins;
    return start;
}

void Unpin(std::uintptr_t start) noexcept {
    void* toFree = nullptr;
    {
        std::lock_guard<std::mutex> guard(tableMutex);
        auto& table = Table();
        auto it = table.find(start);
        if (it == table.end() || it->second.pins == 0) return;
        if (--it->second.pins == 0 && it->second.released) {
            table.erase(it);
            toFree = reinterpret_cast<void*>(start);
        }
    }
    std::free(toFree);
}

std::size_t LentCount() noexcept {
    std::lock_guard<std::mutex> guard(tableMutex);
    std::size_t live = 0;
    for (const auto& entry : Table()) live += entry.second.released ? 0 : 1;
    return live;
}

bool Pins::Add(std::uintptr_t base, std::uintptr_t target, std::uint64_t length) noexcept {
    if (count_ == capacity_) {
        const std::size_t grown = capacity_ * 2;
        auto* bigger = new (std::nothrow) std::uintptr_t[grown];
        if (bigger == nullptr) {
            outOfMemory_ = true;
            return false;
        }
        std::memcpy(bigger, spill_ != nullptr ? spill_ : inline_, count_ * sizeof(std::uintptr_t));
        delete[] spill_;
        spill_ = bigger;
        capacity_ = grown;
    }
    const std::uintptr_t start = Pin(base, target, length);
    if (start == 0) return false;
    (spill_ != nullptr ? spill_ : inline_)[count_++] = start;
    return true;
}

void Pins::Clear() noexcept {
    const std::uintptr_t* starts = spill_ != nullptr ? spill_ : inline_;
    for (std::size_t i = 0; i < count_; ++i) Unpin(starts[i]);
    count_ = 0;
    delete[] spill_;
    spill_ = nullptr;
    capacity_ = kInline;
}

}  // namespace zentarikon::lent
