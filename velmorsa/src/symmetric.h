// Internals of the digests and the random generator that other library sources and the white-box
// tests reach directly. The public entry points stay in velmorsa.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmo {

// The update step both digests share. `countBefore` is the message length absorbed so far; the caller
// keeps the count in its own record layout. Whole blocks are compressed straight from the caller's
// data, only the tail is copied into the partial block.
template <typename Compress>
void digestAbsorb(uint8_t buffer[64], uint64_t countBefore, const uint8_t* data, uint32_t length, Compress compress) {
    if (length == 0) return;
    size_t used = size_t(countBefore & 63);
    if (used + length < 64) {
        std::memcpy(buffer + used, data, length);
        return;
    }
    if (used != 0) {
        size_t fill = 64 - used;
        std::memcpy(buffer + used, data, fill);
        compress(buffer, 1);
        data += fill;
        length -= uint32_t(fill);
    }
    size_t blocks = length / 64;
    if (blocks != 0) compress(data, blocks);
    size_t rest = length % 64;
    std::memcpy(buffer, data + blocks * 64, rest);
}

// The padding step both digests share: 0x80, zeros up to 56 bytes modulo 64 (an extra block when
// the length no longer fits), then the 64-bit bit count in the digest's own byte order.
template <typename Compress>
void digestPad(uint8_t buffer[64], uint64_t count, bool bigEndianLength, Compress compress) {
    size_t used = size_t(count & 63);
    buffer[used++] = 0x80;
    if (used > 56) {
        std::memset(buffer + used, 0, 64 - used);
        compress(buffer, 1);
        used = 0;
    }
    std::memset(buffer + used, 0, 56 - used);
    uint64_t bits = count << 3;
    for (int i = 0; i < 8; ++i) {
        int shift = bigEndianLength ? 56 - 8 * i : 8 * i;
        buffer[56 + i] = uint8_t(bits >> shift);
    }
    compress(buffer, 1);
}

// One-shot MD5 of a byte string into out[16]; the random generator hashes its state and seeds with it.
void md5Digest(const uint8_t* data, uint32_t length, uint8_t out[16]);

// SHA-1 compression of `blocks` whole 64-byte blocks into the five state words. The processor's SHA
// instructions are used when present, unless the portable path has been forced.
void sha1Compress(uint32_t state[5], const uint8_t* data, size_t blocks);
void sha1CompressPortable(uint32_t state[5], const uint8_t* data, size_t blocks);

// True when this processor offers the SHA extensions (and so the hardware path is taken by default).
bool sha1HardwareAvailable();

// Forces the portable SHA-1 path (true) or restores the run-time choice (false). For tests and
// benchmarks that must reach both paths on a machine with SHA instructions.
void sha1ForcePortable(bool force);

// The random generator's counter step, exposed so that its peculiar carry rule can be tested alone.
void randomStepState(uint8_t state[16]);

// The seed hash of R_RandomCreate: mixes a 32-bit time value with the process-wide seed word.
uint32_t randomSeedHash(uint32_t t);

// `length` bytes from the operating system's random source (getrandom, else /dev/urandom), for the
// blinding of the private-key operations, which take no RandomPool. False when neither answers.
bool systemRandomBytes(uint8_t* output, size_t length);

}  // namespace velmo
