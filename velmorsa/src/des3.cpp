// Triple-DES (EDE) in ECB mode over whole 8-byte blocks, DES as in FIPS 46.
//
// Bits are numbered as in the standard: bit 1 is the most significant bit of the first byte. The
// tables below are the standard's; everything the rounds use is derived from them at compile time:
//  - SP tables: S-box j followed by the P permutation, indexed by the six bits that feed S-box j, so a
//    round is eight lookups and XORs.
//  - The half-blocks are kept rotated left by one bit during the rounds. The six-bit groups the
//    expansion E hands to the S-boxes then lie at bytes of R' (groups 2, 4, 6, 8) and of R' rotated
//    right by four (groups 1, 3, 5, 7), and the round keys are packed to match. The SP outputs are
//    rotated the same way, and the initial/final permutation tables absorb the rotation.
//  - The initial and final permutations run once per triple-DES block: the FP of one DES pass and the
//    IP of the next cancel, leaving only the swap of the halves between passes.
#include <velmorsa/velmorsa.h>

#include <array>

#include "bytes.h"

namespace velmo {
namespace {

constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kS[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// Bit `position` (1 = most significant) of a `width`-bit value.
constexpr uint64_t bitAt(uint64_t value, int position, int width) { return (value >> (width - position)) & 1; }

// Output bit i (1-based, from the top) is input bit table[i-1].
constexpr uint64_t permute(uint64_t in, const uint8_t* table, int outWidth, int inWidth) {
    uint64_t out = 0;
    for (int i = 0; i < outWidth; ++i) out = out << 1 | bitAt(in, table[i], inWidth);
    return out;
}

constexpr uint32_t rotl1(uint32_t v) { return v << 1 | v >> 31; }
constexpr uint32_t rotr1(uint32_t v) { return v >> 1 | v << 31; }

constexpr uint64_t rotateHalvesLeft(uint64_t v) { return uint64_t(rotl1(uint32_t(v >> 32))) << 32 | rotl1(uint32_t(v)); }
constexpr uint64_t rotateHalvesRight(uint64_t v) { return uint64_t(rotr1(uint32_t(v >> 32))) << 32 | rotr1(uint32_t(v)); }

constexpr uint64_t initialPermutation(uint64_t block) { return rotateHalvesLeft(permute(block, kIP, 64, 64)); }

constexpr uint64_t finalPermutation(uint64_t block) {
    // FP is the inverse of IP: IP moves input bit kIP[i] to output bit i + 1, FP moves it back.
    uint64_t in = rotateHalvesRight(block), out = 0;
    for (int i = 0; i < 64; ++i) out |= bitAt(in, i + 1, 64) << (64 - kIP[i]);
    return out;
}

// A bit permutation of 64 bits is the OR of its images of the sixteen nibbles taken alone.
using NibbleTable = std::array<std::array<uint64_t, 16>, 16>;

template <uint64_t (*Perm)(uint64_t)>
constexpr NibbleTable makeNibbleTable() {
    NibbleTable table{};
    for (int n = 0; n < 16; ++n)
        for (int v = 0; v < 16; ++v) table[n][v] = Perm(uint64_t(v) << (60 - 4 * n));
    return table;
}

constexpr NibbleTable kIPTable = makeNibbleTable<initialPermutation>();
constexpr NibbleTable kFPTable = makeNibbleTable<finalPermutation>();

inline uint64_t applyNibbleTable(const NibbleTable& table, uint64_t x) {
    uint64_t out = 0;
    for (int n = 0; n < 16; ++n) out |= table[n][(x >> (60 - 4 * n)) & 15];
    return out;
}

using SPTable = std::array<std::array<uint32_t, 64>, 8>;

constexpr SPTable makeSPTable() {
    SPTable sp{};
    for (int j = 0; j < 8; ++j) {
        for (int x = 0; x < 64; ++x) {
            int row = ((x >> 4) & 2) | (x & 1);
            int column = (x >> 1) & 15;
            uint32_t beforeP = uint32_t(kS[j][row][column]) << (28 - 4 * j);
            sp[j][x] = rotl1(uint32_t(permute(beforeP, kP, 32, 32)));
        }
    }
    return sp;
}

constexpr SPTable kSP = makeSPTable();

// Round key in the packed form the rounds use: `a` holds groups 1, 3, 5, 7 (six bits each, one per
// byte from the top), `b` groups 2, 4, 6, 8.
struct RoundKey {
    uint32_t a;
    uint32_t b;
};

// The sixteen round keys of one DES key, in encryption or decryption order.
void makeSchedule(const uint8_t key[8], bool decrypt, RoundKey out[16]) {
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i) k = k << 8 | key[i];
    uint64_t cd = permute(k, kPC1, 56, 64);  // parity bits are not in PC-1, so they are ignored
    uint32_t c = uint32_t(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = uint32_t(cd) & 0x0FFFFFFF;
    for (int round = 0; round < 16; ++round) {
        for (int s = 0; s < kShifts[round]; ++s) {
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        uint64_t k48 = permute(uint64_t(c) << 28 | d, kPC2, 48, 56);
        uint32_t g[8];
        for (int j = 0; j < 8; ++j) g[j] = uint32_t(k48 >> (42 - 6 * j)) & 63;
        RoundKey& rk = out[decrypt ? 15 - round : round];
        rk.a = g[0] << 24 | g[2] << 16 | g[4] << 8 | g[6];
        rk.b = g[1] << 24 | g[3] << 16 | g[5] << 8 | g[7];
    }
}

inline uint32_t feistel(uint32_t r, const RoundKey& k) {
    uint32_t a = rotr32(r, 4) ^ k.a;
    uint32_t b = r ^ k.b;
    return kSP[0][(a >> 24) & 63] ^ kSP[2][(a >> 16) & 63] ^ kSP[4][(a >> 8) & 63] ^ kSP[6][a & 63] ^
           kSP[1][(b >> 24) & 63] ^ kSP[3][(b >> 16) & 63] ^ kSP[5][(b >> 8) & 63] ^ kSP[7][b & 63];
}

void cryptBlocks(const RoundKey schedule[48], const uint8_t* input, uint32_t length, uint8_t* output) {
    for (uint32_t offset = 0; offset < length; offset += 8) {
        uint64_t block = uint64_t(loadBE32(input + offset)) << 32 | loadBE32(input + offset + 4);
        block = applyNibbleTable(kIPTable, block);
        uint32_t l = uint32_t(block >> 32), r = uint32_t(block);
        for (int pass = 0; pass < 3; ++pass) {
            const RoundKey* k = schedule + 16 * pass;
            for (int round = 0; round < 16; round += 2) {
                l ^= feistel(r, k[round]);
                r ^= feistel(l, k[round + 1]);
            }
            uint32_t t = l;
            l = r;
            r = t;
        }
        block = applyNibbleTable(kFPTable, uint64_t(l) << 32 | r);
        storeBE32(output + offset, uint32_t(block >> 32));
        storeBE32(output + offset + 4, uint32_t(block));
    }
}

int32_t des3(const uint8_t* key, const uint8_t* input, uint32_t length, uint8_t* output, bool decrypt) {
    if (!key || !input || !output) return ERR_DES_NULL;
    if (length % 8 != 0) return ERR_DES_LENGTH;
    if (length == 0) return VELMO_OK;
    RoundKey schedule[48];
    // E_K3(D_K2(E_K1(x))) and its inverse D_K1(E_K2(D_K3(y))).
    const uint8_t* first = decrypt ? key + 16 : key;
    const uint8_t* last = decrypt ? key : key + 16;
    makeSchedule(first, decrypt, schedule);
    makeSchedule(key + 8, !decrypt, schedule + 16);
    makeSchedule(last, decrypt, schedule + 32);
    cryptBlocks(schedule, input, length, output);
    secureZero(schedule, sizeof schedule);
    return VELMO_OK;
}

}  // namespace
}  // namespace velmo

extern "C" {

int32_t DES3Encrypt(const uint8_t* key, const uint8_t* input, uint32_t length, uint8_t* output) {
    return velmo::des3(key, input, length, output, false);
}

int32_t DES3Decrypt(const uint8_t* key, const uint8_t* input, uint32_t length, uint8_t* output) {
    return velmo::des3(key, input, length, output, true);
}

}  // extern "C"
