// SHA-1 (FIPS 180-1). The context is the caller's 92-byte record: partial block at 0, H0..H4 at 64
// (the digest after SHAFinal), byte count high/low at 84/88. Compression takes the processor's SHA
// instructions when it has them (sha1_shani.cpp) and the portable rounds below otherwise.
#include <velmorsa/velmorsa.h>

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "bytes.h"
#include "symmetric.h"

namespace velmo {

// Defined in sha1_shani.cpp, compiled for the SHA extensions; only called when the CPU has them.
void sha1CompressShaNi(uint32_t state[5], const uint8_t* data, size_t blocks);

namespace {

// SHA-1 over a packed record the caller owns: SHAInit sets the partial block, the five state words
// and the 64-bit byte count, SHAUpdate advances the count and hands the bytes to digestAbsorb, and
// SHAFinal pads through digestPad and writes the digest over the state words. Every compression
// goes through sha1Compress, which takes the SHA-extension path when the processor has it and the
// portable path has not been forced. Sha1Work copies the state words out of the record for the
// compressions; SHAUpdate stores them back, while SHAFinal leaves digest bytes in their place, so
// hashing again needs a fresh SHAInit.
constexpr size_t kStateOffset = offsetof(SHAContext, state);

// Read on each sha1Compress call, so a change applies from the next compression; relaxed ordering
// because it guards no other data.
std::atomic<bool> forcePortable{false};

// Rounds on a 16-word circular schedule: W[t] for t >= 16 overwrites W[t mod 16].
#define SHA1_W(t) (W[(t) & 15] = rotl32(W[((t) + 13) & 15] ^ W[((t) + 8) & 15] ^ W[((t) + 2) & 15] ^ W[(t) & 15], 1))
// Choice function written as d ^ (b & (c ^ d)), which equals (b & c) | (~b & d); rounds 0-15 read
// W[t] as loaded.
#define SHA1_R0(a, b, c, d, e, t) e += rotl32(a, 5) + (d ^ (b & (c ^ d))) + 0x5A827999 + W[t]; b = rotl32(b, 30)
// Same function as R0, but for rounds 16-19 the word comes from the extended schedule.
#define SHA1_R1(a, b, c, d, e, t) e += rotl32(a, 5) + (d ^ (b & (c ^ d))) + 0x5A827999 + SHA1_W(t); b = rotl32(b, 30)
#define SHA1_R2(a, b, c, d, e, t) e += rotl32(a, 5) + (b ^ c ^ d) + 0x6ED9EBA1 + SHA1_W(t); b = rotl32(b, 30)
#define SHA1_R3(a, b, c, d, e, t) e += rotl32(a, 5) + ((b & c) | (d & (b | c))) + 0x8F1BBCDC + SHA1_W(t); b = rotl32(b, 30)
#define SHA1_R4(a, b, c, d, e, t) e += rotl32(a, 5) + (b ^ c ^ d) + 0xCA62C1D6 + SHA1_W(t); b = rotl32(b, 30)

// Values stay put and the variable roles rotate instead, so after five rounds the names line up
// again.
#define SHA1_FIVE(R, t)              \
    R(a, b, c, d, e, (t));           \
    R(e, a, b, c, d, (t) + 1);       \
    R(d, e, a, b, c, (t) + 2);       \
    R(c, d, e, a, b, (t) + 3);       \
    R(b, c, d, e, a, (t) + 4)

}  // namespace

void sha1CompressPortable(uint32_t state[5], const uint8_t* data, size_t blocks) {
    for (; blocks != 0; --blocks, data += 64) {
        uint32_t W[16];
        // SHA-1 reads each block as sixteen big-endian words.
        for (int i = 0; i < 16; ++i) W[i] = loadBE32(data + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        SHA1_FIVE(SHA1_R0, 0);
        SHA1_FIVE(SHA1_R0, 5);
        SHA1_FIVE(SHA1_R0, 10);
        // Sixteen is not a multiple of five, so rounds 15-19 are written out, keeping the same
        // rotation: round 15 takes the order of round 0, round 16 that of round 1.
        SHA1_R0(a, b, c, d, e, 15);
        SHA1_R1(e, a, b, c, d, 16);
        SHA1_R1(d, e, a, b, c, 17);
        SHA1_R1(c, d, e, a, b, 18);
        SHA1_R1(b, c, d, e, a, 19);
        SHA1_FIVE(SHA1_R2, 20);
        SHA1_FIVE(SHA1_R2, 25);
        SHA1_FIVE(SHA1_R2, 30);
        SHA1_FIVE(SHA1_R2, 35);
        SHA1_FIVE(SHA1_R3, 40);
        SHA1_FIVE(SHA1_R3, 45);
        SHA1_FIVE(SHA1_R3, 50);
        SHA1_FIVE(SHA1_R3, 55);
        SHA1_FIVE(SHA1_R4, 60);
        SHA1_FIVE(SHA1_R4, 65);
        SHA1_FIVE(SHA1_R4, 70);
        SHA1_FIVE(SHA1_R4, 75);
        // Feed-forward: the block's result is added to the state it started from.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

#undef SHA1_W
#undef SHA1_R0
#undef SHA1_R1
#undef SHA1_R2
#undef SHA1_R3
#undef SHA1_R4
#undef SHA1_FIVE

#if defined(__x86_64__) || defined(__i386__)
namespace {

// Asked of the processor directly: clang's __builtin_cpu_supports does not know "sha" everywhere.
bool cpuHasShaExtensions() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3 = ecx & (1u << 9), sse41 = ecx & (1u << 19);
    // Leaf 7, subleaf 0, reports the SHA extensions in EBX; the hardware path also needs the SSSE3
    // and SSE4.1 bits read from leaf 1.
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool sha = ebx & (1u << 29);
    return ssse3 && sse41 && sha;
}

}  // namespace
#endif

bool sha1HardwareAvailable() {
#if defined(__x86_64__) || defined(__i386__)
    // The function-local static runs CPUID once, on first use.
    static const bool available = cpuHasShaExtensions();
    return available;
#else
    return false;
#endif
}

void sha1ForcePortable(bool force) { forcePortable.store(force, std::memory_order_relaxed); }

void sha1Compress(uint32_t state[5], const uint8_t* data, size_t blocks) {
#if defined(__x86_64__) || defined(__i386__)
    if (sha1HardwareAvailable() && !forcePortable.load(std::memory_order_relaxed)) {
        sha1CompressShaNi(state, data, blocks);
        return;
    }
#endif
    sha1CompressPortable(state, data, blocks);
}

namespace {

// The record is packed, so the state words are copied out and back rather than addressed in place.
struct Sha1Work {
    uint8_t* record;
    uint32_t state[5];
    explicit Sha1Work(SHAContext* context) : record(reinterpret_cast<uint8_t*>(context)) {
        std::memcpy(state, record + kStateOffset, sizeof state);
    }
    void save() { std::memcpy(record + kStateOffset, state, sizeof state); }
    void operator()(const uint8_t* data, size_t blocks) { sha1Compress(state, data, blocks); }
};

// The record keeps the byte count as two 32-bit halves.
uint64_t countOf(const SHAContext* context) { return uint64_t(context->countHigh) << 32 | context->countLow; }

}  // namespace
}  // namespace velmo

using namespace velmo;

extern "C" {

SHAContext* SHAInit(SHAContext* context) {
    static constexpr uint32_t initial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::memset(context->buffer, 0, sizeof context->buffer);
    std::memcpy(reinterpret_cast<uint8_t*>(context) + kStateOffset, initial, sizeof initial);
    context->countHigh = 0;
    context->countLow = 0;
    return context;
}

void SHAUpdate(SHAContext* context, const uint8_t* data, uint32_t length) {
    // An empty update returns before the count or the record is touched.
    if (length == 0) return;
    uint64_t before = countOf(context);
    // The count is advanced before absorbing, but digestAbsorb gets the old count so it knows how
    // full the partial block is: before = 70 means 6 buffered bytes.
    uint64_t after = before + length;
    context->countLow = uint32_t(after);
    context->countHigh = uint32_t(after >> 32);
    Sha1Work work(context);
    digestAbsorb(context->buffer, before, data, length, [&](const uint8_t* p, size_t n) { work(p, n); });
    // Only here do the compressed state words go back into the record.
    work.save();
}

uint8_t* SHAFinal(SHAContext* context) {
    Sha1Work work(context);
    // Length 55 leaves room for 0x80 and the bit count in one block; length 56 needs an extra
    // block.
    digestPad(context->buffer, countOf(context), true, [&](const uint8_t* p, size_t n) { work(p, n); });
    uint8_t* digest = reinterpret_cast<uint8_t*>(context) + kStateOffset;
    // The digest overwrites the state area in big-endian order, and it is this pointer that is
    // returned.
    for (int i = 0; i < 5; ++i) storeBE32(digest + 4 * i, work.state[i]);
    return digest;
}

}  // extern "C"
