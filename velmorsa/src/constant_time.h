// Building blocks for code that must not let a secret value steer a branch or a memory address:
// all-ones / all-zeros masks made by arithmetic alone, selection by mask, and the points where a
// value passes from secret to public (or the other way) for a checking tool to follow.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmo::ct {

// Hides a value from the optimiser, so that mask arithmetic built on it cannot be turned back into
// a comparison and a jump.
template <typename T>
inline T barrier(T x) {
    __asm__("" : "+r"(x));
    return x;
}

// All ones when x is not zero, else zero.
inline uint64_t maskNonZero(uint64_t x) { return barrier(uint64_t{0} - ((x | (uint64_t{0} - x)) >> 63)); }
inline uint32_t maskNonZero(uint32_t x) { return barrier(uint32_t{0} - ((x | (uint32_t{0} - x)) >> 31)); }

inline uint64_t maskZero(uint64_t x) { return ~maskNonZero(x); }
inline uint32_t maskZero(uint32_t x) { return ~maskNonZero(x); }

inline uint64_t maskEqual(uint64_t a, uint64_t b) { return maskZero(a ^ b); }
inline uint32_t maskEqual(uint32_t a, uint32_t b) { return maskZero(a ^ b); }

// All ones when a < b: the borrow of a - b, taken from the top of a double-width subtraction.
inline uint32_t maskLess(uint32_t a, uint32_t b) {
    return barrier(static_cast<uint32_t>((static_cast<uint64_t>(a) - b) >> 32));
}

// a where the mask is set, b elsewhere.
inline uint64_t select(uint64_t mask, uint64_t a, uint64_t b) { return (a & mask) | (b & ~mask); }
inline uint32_t select(uint32_t mask, uint32_t a, uint32_t b) { return (a & mask) | (b & ~mask); }

// Where the code decides that a value is secret from now on (a blinding factor), or that a value
// derived from secrets may be seen (a status the caller gets anyway, a released signature), it says
// so with these. In normal use nothing happens. A checking tool installs its own markers with
// setMarkers: the constant-time test runs under valgrind, marks the key as undefined memory and has
// these mark the named bytes undefined (secret) or defined (public) again, so that memcheck reports
// every branch and every address that still depends on a secret.
using Marker = void (*)(const void* data, size_t length);
void setMarkers(Marker secret, Marker released);
void markSecret(const void* data, size_t length);
void markPublic(const void* data, size_t length);

}  // namespace velmo::ct
