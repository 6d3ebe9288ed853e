// SHA-1 compression with the x86 SHA extensions. Each sha1rnds4 does four rounds on A..D held in one
// register (A in the top lane); E travels separately and sha1nexte derives the next group's E from the
// A of four rounds earlier. The message schedule for group g is
//   W[g] = sha1msg2(sha1msg1(W[g-4], W[g-3]) ^ W[g-2], W[g-1]),
// each W holding four words with the earliest in the top lane. Only reached when the CPU has them.
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace velmo {

#define SHANI_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace {

// Four rounds of group g with the round function of g / 5; `e` already holds E plus the four words.
template <int F>
SHANI_TARGET inline __m128i rounds4(__m128i abcd, __m128i e) {
    return _mm_sha1rnds4_epu32(abcd, e, F);
}

}  // namespace

SHANI_TARGET void sha1CompressShaNi(uint32_t state[5], const uint8_t* data, size_t blocks) {
    // Reverses all sixteen bytes: big-endian words come out in host order with word 0 in the top lane.
    const __m128i byteSwap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i abcd = _mm_set_epi32(int(state[0]), int(state[1]), int(state[2]), int(state[3]));
    __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);

    for (; blocks != 0; --blocks, data += 64) {
        const __m128i abcdSaved = abcd;
        const __m128i eSaved = e0;
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), byteSwap);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), byteSwap);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), byteSwap);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), byteSwap);
        __m128i e = _mm_add_epi32(e0, w0);
        __m128i aPrev;

        // Group 0..3: the loaded words; later groups extend the schedule in place (w0..w3 rotate).
#define SHANI_GROUP(F, wNext)                     \
    aPrev = abcd;                                 \
    abcd = rounds4<F>(abcd, e);                   \
    e = _mm_sha1nexte_epu32(aPrev, wNext)
#define SHANI_EXTEND(wOld, wA, wB, wC) wOld = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(wOld, wA), wB), wC)

        SHANI_GROUP(0, w1);                                   // rounds 0-3
        SHANI_GROUP(0, w2);                                   // 4-7
        SHANI_GROUP(0, w3);                                   // 8-11
        SHANI_EXTEND(w0, w1, w2, w3); SHANI_GROUP(0, w0);     // 12-15, w0 := W[16..19]
        SHANI_EXTEND(w1, w2, w3, w0); SHANI_GROUP(0, w1);     // 16-19
        SHANI_EXTEND(w2, w3, w0, w1); SHANI_GROUP(1, w2);     // 20-23
        SHANI_EXTEND(w3, w0, w1, w2); SHANI_GROUP(1, w3);     // 24-27
        SHANI_EXTEND(w0, w1, w2, w3); SHANI_GROUP(1, w0);     // 28-31
        SHANI_EXTEND(w1, w2, w3, w0); SHANI_GROUP(1, w1);     // 32-35
        SHANI_EXTEND(w2, w3, w0, w1); SHANI_GROUP(1, w2);     // 36-39
        SHANI_EXTEND(w3, w0, w1, w2); SHANI_GROUP(2, w3);     // 40-43
        SHANI_EXTEND(w0, w1, w2, w3); SHANI_GROUP(2, w0);     // 44-47
        SHANI_EXTEND(w1, w2, w3, w0); SHANI_GROUP(2, w1);     // 48-51
        SHANI_EXTEND(w2, w3, w0, w1); SHANI_GROUP(2, w2);     // 52-55
        SHANI_EXTEND(w3, w0, w1, w2); SHANI_GROUP(2, w3);     // 56-59
        SHANI_EXTEND(w0, w1, w2, w3); SHANI_GROUP(3, w0);     // 60-63
        SHANI_EXTEND(w1, w2, w3, w0); SHANI_GROUP(3, w1);     // 64-67
        SHANI_EXTEND(w2, w3, w0, w1); SHANI_GROUP(3, w2);     // 68-71
        SHANI_EXTEND(w3, w0, w1, w2); SHANI_GROUP(3, w3);     // 72-75
        // Rounds 76-79: the E that follows them is rotl(A of round 76, 30), added to the saved E.
        aPrev = abcd;
        abcd = rounds4<3>(abcd, e);
        e0 = _mm_sha1nexte_epu32(aPrev, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);

#undef SHANI_GROUP
#undef SHANI_EXTEND
    }

    alignas(16) uint32_t out[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), abcd);
    state[0] = out[3];
    state[1] = out[2];
    state[2] = out[1];
    state[3] = out[0];
    state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

}  // namespace velmo

#endif
