// The return-code name table behind CkrName, visible to the tests.
#pragma once

#include <cstddef>

namespace zentarikon {

struct CkrNameEntry {
    unsigned long code;
    const char* name;
};

inline constexpr std::size_t kCkrNameTableSize = 58;
extern const CkrNameEntry kCkrNameTable[kCkrNameTableSize];

}  // namespace zentarikon
