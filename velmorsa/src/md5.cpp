// MD5 (RFC 1321). The context is the caller's 88-byte record: partial block at 0, state words at 64
// (the digest after MD5Final), byte count low/high at 80/84.
#include <velmorsa/velmorsa.h>

#include <cstring>

#include "bytes.h"
#include "symmetric.h"

namespace velmo {
namespace {

// Taken from the struct layout rather than written as a number, so that every byte copy of the
// state words below follows MD5Context if its fields move.
constexpr size_t kStateOffset = offsetof(MD5Context, state);

// Where a bit of x is set this takes y's bit, elsewhere z's, written with one fewer operation than
// the and/or form.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// Where a bit of z is set this takes x's bit, elsewhere y's.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Wants a local array X in scope; all sums wrap modulo 2^32 through uint32_t. The callers rotate
// the order of a, b, c, d from step to step, so no value is ever moved between variables.
#define MD5_STEP(f, a, b, c, d, k, s, t) a = b + rotl32(a + f(b, c, d) + X[k] + (t), s)

// Runs `blocks` consecutive 64-byte blocks through the compression, keeping the chaining value in
// locals and writing state back once at the end. With blocks = 0 the state is written back
// unchanged; data must hold 64 * blocks bytes.
void md5Compress(uint32_t state[4], const uint8_t* data, size_t blocks) {
    uint32_t a0 = state[0], b0 = state[1], c0 = state[2], d0 = state[3];
    for (; blocks != 0; --blocks, data += 64) {
        uint32_t X[16];
        // Little-endian whatever the host order, as MD5 defines its message words.
        for (int i = 0; i < 16; ++i) X[i] = loadLE32(data + 4 * i);
        uint32_t a = a0, b = b0, c = c0, d = d0;

        // Round one takes the message words in order 0 to 15; the later rounds take them in the
        // orders written out below.
        MD5_STEP(F, a, b, c, d, 0, 7, 0xd76aa478);
        MD5_STEP(F, d, a, b, c, 1, 12, 0xe8c7b756);
        MD5_STEP(F, c, d, a, b, 2, 17, 0x242070db);
        MD5_STEP(F, b, c, d, a, 3, 22, 0xc1bdceee);
        MD5_STEP(F, a, b, c, d, 4, 7, 0xf57c0faf);
        MD5_STEP(F, d, a, b, c, 5, 12, 0x4787c62a);
        MD5_STEP(F, c, d, a, b, 6, 17, 0xa8304613);
        MD5_STEP(F, b, c, d, a, 7, 22, 0xfd469501);
        MD5_STEP(F, a, b, c, d, 8, 7, 0x698098d8);
        MD5_STEP(F, d, a, b, c, 9, 12, 0x8b44f7af);
        MD5_STEP(F, c, d, a, b, 10, 17, 0xffff5bb1);
        MD5_STEP(F, b, c, d, a, 11, 22, 0x895cd7be);
        MD5_STEP(F, a, b, c, d, 12, 7, 0x6b901122);
        MD5_STEP(F, d, a, b, c, 13, 12, 0xfd987193);
        MD5_STEP(F, c, d, a, b, 14, 17, 0xa679438e);
        MD5_STEP(F, b, c, d, a, 15, 22, 0x49b40821);

        MD5_STEP(G, a, b, c, d, 1, 5, 0xf61e2562);
        MD5_STEP(G, d, a, b, c, 6, 9, 0xc040b340);
        MD5_STEP(G, c, d, a, b, 11, 14, 0x265e5a51);
        MD5_STEP(G, b, c, d, a, 0, 20, 0xe9b6c7aa);
        MD5_STEP(G, a, b, c, d, 5, 5, 0xd62f105d);
        MD5_STEP(G, d, a, b, c, 10, 9, 0x02441453);
        MD5_STEP(G, c, d, a, b, 15, 14, 0xd8a1e681);
        MD5_STEP(G, b, c, d, a, 4, 20, 0xe7d3fbc8);
        MD5_STEP(G, a, b, c, d, 9, 5, 0x21e1cde6);
        MD5_STEP(G, d, a, b, c, 14, 9, 0xc33707d6);
        MD5_STEP(G, c, d, a, b, 3, 14, 0xf4d50d87);
        MD5_STEP(G, b, c, d, a, 8, 20, 0x455a14ed);
        MD5_STEP(G, a, b, c, d, 13, 5, 0xa9e3e905);
        MD5_STEP(G, d, a, b, c, 2, 9, 0xfcefa3f8);
        MD5_STEP(G, c, d, a, b, 7, 14, 0x676f02d9);
        MD5_STEP(G, b, c, d, a, 12, 20, 0x8d2a4c8a);

        MD5_STEP(H, a, b, c, d, 5, 4, 0xfffa3942);
        MD5_STEP(H, d, a, b, c, 8, 11, 0x8771f681);
        MD5_STEP(H, c, d, a, b, 11, 16, 0x6d9d6122);
        MD5_STEP(H, b, c, d, a, 14, 23, 0xfde5380c);
        MD5_STEP(H, a, b, c, d, 1, 4, 0xa4beea44);
        MD5_STEP(H, d, a, b, c, 4, 11, 0x4bdecfa9);
        MD5_STEP(H, c, d, a, b, 7, 16, 0xf6bb4b60);
        MD5_STEP(H, b, c, d, a, 10, 23, 0xbebfbc70);
        MD5_STEP(H, a, b, c, d, 13, 4, 0x289b7ec6);
        MD5_STEP(H, d, a, b, c, 0, 11, 0xeaa127fa);
        MD5_STEP(H, c, d, a, b, 3, 16, 0xd4ef3085);
        MD5_STEP(H, b, c, d, a, 6, 23, 0x04881d05);
        MD5_STEP(H, a, b, c, d, 9, 4, 0xd9d4d039);
        MD5_STEP(H, d, a, b, c, 12, 11, 0xe6db99e5);
        MD5_STEP(H, c, d, a, b, 15, 16, 0x1fa27cf8);
        MD5_STEP(H, b, c, d, a, 2, 23, 0xc4ac5665);

        MD5_STEP(I, a, b, c, d, 0, 6, 0xf4292244);
        MD5_STEP(I, d, a, b, c, 7, 10, 0x432aff97);
        MD5_STEP(I, c, d, a, b, 14, 15, 0xab9423a7);
        MD5_STEP(I, b, c, d, a, 5, 21, 0xfc93a039);
        MD5_STEP(I, a, b, c, d, 12, 6, 0x655b59c3);
        MD5_STEP(I, d, a, b, c, 3, 10, 0x8f0ccc92);
        MD5_STEP(I, c, d, a, b, 10, 15, 0xffeff47d);
        MD5_STEP(I, b, c, d, a, 1, 21, 0x85845dd1);
        MD5_STEP(I, a, b, c, d, 8, 6, 0x6fa87e4f);
        MD5_STEP(I, d, a, b, c, 15, 10, 0xfe2ce6e0);
        MD5_STEP(I, c, d, a, b, 6, 15, 0xa3014314);
        MD5_STEP(I, b, c, d, a, 13, 21, 0x4e0811a1);
        MD5_STEP(I, a, b, c, d, 4, 6, 0xf7537e82);
        MD5_STEP(I, d, a, b, c, 11, 10, 0xbd3af235);
        MD5_STEP(I, c, d, a, b, 2, 15, 0x2ad7d2bb);
        MD5_STEP(I, b, c, d, a, 9, 21, 0xeb86d391);

        // Each block's result is added to the chaining value that entered it, not stored in its
        // place.
        a0 += a;
        b0 += b;
        c0 += c;
        d0 += d;
    }
    state[0] = a0;
    state[1] = b0;
    state[2] = c0;
    state[3] = d0;
}

#undef MD5_STEP

// The record is packed, so the state words are copied out and back rather than addressed in place.
struct Md5Work {
    uint8_t* record;
    uint32_t state[4];
    // memcpy rather than a uint32_t pointer, since the state words inside the packed record need
    // not be aligned.
    explicit Md5Work(MD5Context* context) : record(reinterpret_cast<uint8_t*>(context)) {
        std::memcpy(state, record + kStateOffset, sizeof state);
    }
    // Must follow the absorbing; until then the new state exists only in this object.
    void save() { std::memcpy(record + kStateOffset, state, sizeof state); }
    // Lets the object be handed to digestAbsorb and digestPad as their block callback.
    void operator()(const uint8_t* data, size_t blocks) { md5Compress(state, data, blocks); }
};

// The byte count as one 64-bit number: countHigh 1 and countLow 5 give 2^32 + 5.
uint64_t countOf(const MD5Context* context) { return uint64_t(context->countHigh) << 32 | context->countLow; }

}  // namespace

// One-shot digest on a stack context, which is wiped afterwards because it still holds message
// bytes and state.
void md5Digest(const uint8_t* data, uint32_t length, uint8_t out[16]) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, data, length);
    // MD5Final returns a pointer into the context itself, so the digest is copied out before the
    // wipe.
    std::memcpy(out, MD5Final(&context), 16);
    secureZero(&context, sizeof context);
}

}  // namespace velmo

using namespace velmo;

extern "C" {

MD5Context* MD5Init(MD5Context* context) {
    static constexpr uint32_t initial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::memset(context->buffer, 0, sizeof context->buffer);
    // Written through the byte address for the same alignment reason as in Md5Work.
    std::memcpy(reinterpret_cast<uint8_t*>(context) + kStateOffset, initial, sizeof initial);
    context->countLow = 0;
    context->countHigh = 0;
    return context;
}

void MD5Update(MD5Context* context, const uint8_t* data, uint32_t length) {
    // An empty update leaves the count and the record untouched.
    if (length == 0) return;
    uint64_t before = countOf(context);
    // Summed in 64 bits so that the low word carries into the high one: before 0xFFFFFFFF plus
    // length 2 gives countLow 1 and countHigh 1.
    uint64_t after = before + length;
    context->countLow = uint32_t(after);
    context->countHigh = uint32_t(after >> 32);
    Md5Work work(context);
    // The count stored above is already the new total, so digestAbsorb is handed `before`, the
    // count from before this call.
    digestAbsorb(context->buffer, before, data, length, [&](const uint8_t* p, size_t n) { work(p, n); });
    work.save();
}

uint8_t* MD5Final(MD5Context* context) {
    Md5Work work(context);
    // The count and buffer are not reset here, so hashing a new message starts with MD5Init.
    digestPad(context->buffer, countOf(context), false, [&](const uint8_t* p, size_t n) { work(p, n); });
    uint8_t* digest = reinterpret_cast<uint8_t*>(context) + kStateOffset;
    // The digest is written over the state words, little-endian, and lives as long as the context.
    for (int i = 0; i < 4; ++i) storeLE32(digest + 4 * i, work.state[i]);
    return digest;
}

}  // extern "C"
