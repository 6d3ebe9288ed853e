// Loading and storing integers in byte strings of a fixed order. Records and digests are wire formats,
// so every multi-byte value goes through these instead of a pointer cast (no alignment or aliasing
// assumptions, same result on any host).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmo {

inline uint32_t loadBE32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline uint32_t loadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint16_t loadBE16(const uint8_t* p) { return uint16_t(uint16_t(p[0]) << 8 | p[1]); }

inline uint16_t loadLE16(const uint8_t* p) { return uint16_t(p[0] | uint16_t(p[1]) << 8); }

inline void storeBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline void storeLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline void storeBE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

inline void storeLE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline uint32_t rotl32(uint32_t v, unsigned n) { return (v << (n & 31)) | (v >> ((32 - n) & 31)); }

inline uint32_t rotr32(uint32_t v, unsigned n) { return (v >> (n & 31)) | (v << ((32 - n) & 31)); }

// The library's one way of clearing secrets (key schedules, pool scratch, every number derived from a
// private key): an ordinary memset, then an empty assembler statement that claims to read the memory,
// so the optimiser has to keep the zeros even when the buffer is never used again. A memset costs a
// fraction of a byte-wise volatile loop, which matters where the arithmetic clears its scratch.
inline void secureZero(void* p, size_t n) {
    std::memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace velmo
