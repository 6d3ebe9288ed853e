#include "bignum.h"

#include <algorithm>
#include <utility>

#include "bytes.h"
#include "constant_time.h"

namespace velmo::bn {

namespace {

using Wide = uint64_t;

inline Digit lowHalf(Wide w) { return static_cast<Digit>(w); }
inline Digit highHalf(Wide w) { return static_cast<Digit>(w >> kDigitBits); }

inline unsigned leadingZeros(Digit d) { return d == 0 ? kDigitBits : static_cast<unsigned>(__builtin_clz(d)); }

// a += b * m over `digits` digits; returns the carry digit.
inline Digit mulAdd(Digit* a, const Digit* b, Digit m, unsigned digits) {
    Wide carry = 0;
    for (unsigned i = 0; i < digits; ++i) {
        Wide t = static_cast<Wide>(b[i]) * m + a[i] + carry;
        a[i] = lowHalf(t);
        carry = highHalf(t);
    }
    return lowHalf(carry);
}

// a -= b * m over `digits` digits; returns what is still to be borrowed from the next digit.
inline Digit mulSub(Digit* a, const Digit* b, Digit m, unsigned digits) {
    Wide borrow = 0;
    for (unsigned i = 0; i < digits; ++i) {
        Wide product = static_cast<Wide>(b[i]) * m + borrow;
        Digit low = lowHalf(product);
        borrow = highHalf(product) + (a[i] < low ? 1 : 0);
        a[i] -= low;
    }
    return lowHalf(borrow);
}

// ---- Montgomery arithmetic on 64-bit limbs -----------------------------------------------------
// Every function here does the same work for every value: loops run over the limb count alone and
// decisions on values are taken as masks. Scratch space comes from the caller, who clears it; it
// never overlaps the modulus or the operands (__restrict), which lets the compiler keep the inner
// loops in registers.
__extension__ typedef unsigned __int128 Wide2;
__extension__ typedef __int128 SignedWide2;

inline Limb lowLimb(Wide2 w) { return static_cast<Limb>(w); }
inline Limb highLimb(Wide2 w) { return static_cast<Limb>(w >> 64); }

void toLimbs(Limb* a, const Digit* b, unsigned digits, unsigned limbs) {
    for (unsigned i = 0; i < limbs; ++i) {
        Limb low = 2 * i < digits ? b[2 * i] : 0;
        Limb high = 2 * i + 1 < digits ? b[2 * i + 1] : 0;
        a[i] = low | (high << 32);
    }
}

void fromLimbs(Digit* a, unsigned digits, const Limb* b) {
    for (unsigned i = 0; i < digits; ++i) a[i] = static_cast<Digit>(b[i / 2] >> (32 * (i % 2)));
}

// -m^-1 mod 2^64 for an odd m0. Newton's iteration doubles the correct low bits each round; an odd
// x is its own inverse modulo 8, so five rounds take 3 correct bits to 96.
Limb negativeInverse(Limb m0) {
    Limb x = m0;
    for (int i = 0; i < 5; ++i) x *= 2 - m0 * x;
    return 0 - x;
}

// a = t mod m for a t of n limbs plus a top limb, below 2m. The subtraction is always worked out;
// its borrow decides by mask whether m is taken off, because whether t >= m depends on the values.
void reduceOnce(Limb* a, const Limb* t, Limb top, const Limb* m, unsigned n) {
    Limb borrow = 0;
    for (unsigned i = 0; i < n; ++i) borrow = highLimb(static_cast<Wide2>(t[i]) - m[i] - borrow) & 1;
    // All ones when top:t < m, that is top = 0 and the subtraction borrowed.
    const Limb keep = ct::barrier(highLimb(static_cast<Wide2>(top) - borrow));
    borrow = 0;
    for (unsigned i = 0; i < n; ++i) {
        Wide2 s = static_cast<Wide2>(t[i]) - (m[i] & ~keep) - borrow;
        a[i] = lowLimb(s);
        borrow = highLimb(s) & 1;
    }
}

// a = b * c / R mod m; a may alias b or c. t: scratch of n + 2 limbs.
void montMultiply(Limb* a, const Limb* b, const Limb* c, const Limb* __restrict m, Limb mInv, unsigned n,
                  Limb* __restrict t) {
    for (unsigned i = 0; i < n + 2; ++i) t[i] = 0;
    for (unsigned i = 0; i < n; ++i) {
        Limb carry = 0;
        const Limb bi = b[i];
        for (unsigned j = 0; j < n; ++j) {
            Wide2 s = static_cast<Wide2>(bi) * c[j] + t[j] + carry;
            t[j] = lowLimb(s);
            carry = highLimb(s);
        }
        Wide2 s = static_cast<Wide2>(t[n]) + carry;
        t[n] = lowLimb(s);
        t[n + 1] = highLimb(s);

        const Limb q = t[0] * mInv;
        s = static_cast<Wide2>(q) * m[0] + t[0];
        carry = highLimb(s);
        for (unsigned j = 1; j < n; ++j) {
            s = static_cast<Wide2>(q) * m[j] + t[j] + carry;
            t[j - 1] = lowLimb(s);
            carry = highLimb(s);
        }
        s = static_cast<Wide2>(t[n]) + carry;
        t[n - 1] = lowLimb(s);
        t[n] = t[n + 1] + highLimb(s);
    }
    // t < 2m here, so one subtraction is enough.
    reduceOnce(a, t, t[n], m, n);
}

// a = p / R mod m for a double-length p (2n limbs) below m * R; p is destroyed.
void montReduce(Limb* a, Limb* __restrict p, const Limb* __restrict m, Limb mInv, unsigned n) {
    Limb top = 0;
    for (unsigned i = 0; i < n; ++i) {
        const Limb q = p[i] * mInv;
        Limb carry = 0;
        for (unsigned j = 0; j < n; ++j) {
            Wide2 s = static_cast<Wide2>(q) * m[j] + p[i + j] + carry;
            p[i + j] = lowLimb(s);
            carry = highLimb(s);
        }
        Wide2 s = static_cast<Wide2>(p[i + n]) + carry + top;
        p[i + n] = lowLimb(s);
        top = highLimb(s);
    }
    reduceOnce(a, p + n, top, m, n);
}

// a = b * b / R mod m: the cross products are summed once and doubled, which saves almost half of
// the multiplications of a general product. p: scratch of 2n limbs.
void montSquare(Limb* a, const Limb* b, const Limb* __restrict m, Limb mInv, unsigned n, Limb* __restrict p) {
    for (unsigned i = 0; i < 2 * n; ++i) p[i] = 0;
    for (unsigned i = 0; i + 1 < n; ++i) {
        Limb carry = 0;
        const Limb bi = b[i];
        for (unsigned j = i + 1; j < n; ++j) {
            Wide2 s = static_cast<Wide2>(bi) * b[j] + p[i + j] + carry;
            p[i + j] = lowLimb(s);
            carry = highLimb(s);
        }
        p[i + n] = carry;
    }
    Limb out = 0;
    for (unsigned i = 0; i < 2 * n; ++i) {
        Limb d = p[i];
        p[i] = (d << 1) | out;
        out = d >> 63;
    }
    Limb carry = 0;
    for (unsigned i = 0; i < n; ++i) {
        Wide2 sq = static_cast<Wide2>(b[i]) * b[i];
        Wide2 s = static_cast<Wide2>(p[2 * i]) + lowLimb(sq) + carry;
        p[2 * i] = lowLimb(s);
        s = static_cast<Wide2>(p[2 * i + 1]) + highLimb(sq) + highLimb(s);
        p[2 * i + 1] = lowLimb(s);
        carry = highLimb(s);
    }
    montReduce(a, p, m, mInv, n);
}

// a = 2a mod m for a below m: the doubled value may carry into a top bit, and is then brought
// below m by one masked subtraction.
void doubleMod(Limb* a, const Limb* m, unsigned n) {
    Limb out = 0;
    for (unsigned i = 0; i < n; ++i) {
        Limb d = a[i];
        a[i] = (d << 1) | out;
        out = d >> 63;
    }
    reduceOnce(a, a, out, m, n);
}

// out = table[index], read by a pass over every entry: which entry is wanted depends on secret
// exponent bits, and so must neither the addresses read nor the branches taken.
void selectEntry(Limb* out, const Limb (*table)[kMaxLimbs], unsigned entries, Limb index, unsigned n) {
    for (unsigned i = 0; i < n; ++i) out[i] = 0;
    for (unsigned k = 0; k < entries; ++k) {
        const Limb mask = ct::maskEqual(static_cast<Limb>(k), index);
        for (unsigned i = 0; i < n; ++i) out[i] |= table[k][i] & mask;
    }
}

// The walk of a public exponent, shared by both reductions: two bits at a time from the top of each
// significant digit of the exponent (leading zero pairs of the top digit skipped), squaring the
// running value twice per pair and multiplying by the precomputed power the pair selects. Which
// steps are taken follows the exponent's bits: never for a secret one (Montgomery::power).
template <typename Number, unsigned Size, typename Square, typename Multiply>
void windowedPower(Number* t, Number (&powers)[3][Size], const Digit* c, unsigned cDigits, Square square,
                   Multiply multiply) {
    unsigned cn = significantDigits(c, cDigits);
    for (unsigned i = cn; i-- > 0;) {
        Digit ci = c[i];
        unsigned pairs = kDigitBits / 2;
        if (i == cn - 1) {
            while (pairs > 0 && (ci >> (kDigitBits - 2)) == 0) {
                ci <<= 2;
                --pairs;
            }
        }
        for (; pairs > 0; --pairs, ci <<= 2) {
            square(t);
            square(t);
            unsigned pair = ci >> (kDigitBits - 2);
            if (pair != 0) multiply(t, powers[pair - 1]);
        }
    }
}

// ---- Inversion modulo an odd number, for public values ------------------------------------------
// The binary method: with b odd, a = u * y and b = v * y (mod m) throughout, an odd a has the smaller
// of the two taken off it (the pair swapped first when a is the smaller), then a is halved and u
// halved modulo m. a reaches 0 and b the gcd, odd because m is; when that is 1, v is y^-1. The
// steps are taken 31 at a time on 64-bit stand-ins for a and b, whose low 31 bits are exact (the
// parities are right) and whose top 33 bits are taken at the length of the longer of the two (the
// comparisons are nearly right); the 31 steps are recorded as factors and then applied to the full
// numbers once.
// A comparison that went wrong only makes a value come out negative, and it is negated with its
// factors. Branches and lengths depend on the values: public numbers only.

constexpr unsigned kBatch = 31;

unsigned bitLength(const Limb* a, unsigned n) {
    while (n > 0 && a[n - 1] == 0) --n;
    return n == 0 ? 0 : 64 * n - static_cast<unsigned>(__builtin_clzll(a[n - 1]));
}

// The stand-in of a number whose length within the pair is `bits` (> 64): its 33 bits from bit
// `bits` - 33 up, above its low 31 bits. a has at least (bits + 63) / 64 limbs.
Limb approximate(const Limb* a, unsigned bits) {
    const unsigned from = bits - 33, limb = from / 64, shift = from % 64;
    Limb top = a[limb] >> shift;
    if (shift > 31) top |= a[limb + 1] << (64 - shift);
    top &= (Limb{1} << 33) - 1;
    return (top << kBatch) | (a[0] & ((Limb{1} << kBatch) - 1));
}

// t = f * a + g * b over `len` limbs, two's complement in len + 1 limbs.
void linearSum(Limb* t, const Limb* a, const Limb* b, int64_t f, int64_t g, unsigned len) {
    SignedWide2 acc = 0;
    for (unsigned i = 0; i < len; ++i) {
        acc += static_cast<SignedWide2>(f) * static_cast<SignedWide2>(a[i]) +
               static_cast<SignedWide2>(g) * static_cast<SignedWide2>(b[i]);
        t[i] = static_cast<Limb>(acc);
        acc >>= 64;
    }
    t[len] = static_cast<Limb>(acc);
}

// r = |f * a + g * b| / 2^31 over `len` limbs (the division is exact); true when the sum was negative.
bool combine(Limb* r, const Limb* a, const Limb* b, int64_t f, int64_t g, unsigned len) {
    Limb t[kMaxLimbs + 1];
    linearSum(t, a, b, f, g, len);
    for (unsigned i = 0; i < len; ++i) r[i] = (t[i] >> kBatch) | (t[i + 1] << (64 - kBatch));
    const bool negative = static_cast<int64_t>(t[len]) < 0;
    secureZero(t, sizeof t);
    if (negative) {
        Limb borrow = 0;
        for (unsigned i = 0; i < len; ++i) {
            Wide2 s = static_cast<Wide2>(0) - r[i] - borrow;
            r[i] = lowLimb(s);
            borrow = highLimb(s) & 1;
        }
    }
    return negative;
}

// r = (f * u + g * v) / 2^31 mod m for u and v below m: a multiple of m is added to clear the low 31
// bits, then the sum is shifted and brought into [0, m).
void combineMod(Limb* r, const Limb* u, const Limb* v, int64_t f, int64_t g, const Limb* m, Limb mInv,
                unsigned n) {
    Limb t[kMaxLimbs + 1];
    linearSum(t, u, v, f, g, n);
    const Limb q = (t[0] * mInv) & ((Limb{1} << kBatch) - 1);
    Limb carry = 0;
    for (unsigned i = 0; i < n; ++i) {
        Wide2 s = static_cast<Wide2>(q) * m[i] + t[i] + carry;
        t[i] = lowLimb(s);
        carry = highLimb(s);
    }
    t[n] += carry;  // two's complement: the true top is small, positive or negative
    for (unsigned i = 0; i < n; ++i) r[i] = (t[i] >> kBatch) | (t[i + 1] << (64 - kBatch));
    int64_t top = static_cast<int64_t>(t[n]) >> kBatch;
    // |f| + |g| <= 2^31, so the value lies between -2m and 3m.
    while (top < 0) {
        carry = 0;
        for (unsigned i = 0; i < n; ++i) {
            Wide2 s = static_cast<Wide2>(r[i]) + m[i] + carry;
            r[i] = lowLimb(s);
            carry = highLimb(s);
        }
        top += static_cast<int64_t>(carry);
    }
    for (;;) {
        bool below = top == 0;
        if (below) {
            below = false;
            for (unsigned i = n; i-- > 0;)
                if (r[i] != m[i]) {
                    below = r[i] < m[i];
                    break;
                }
        }
        if (below) break;
        Limb borrow = 0;
        for (unsigned i = 0; i < n; ++i) {
            Wide2 s = static_cast<Wide2>(r[i]) - m[i] - borrow;
            r[i] = lowLimb(s);
            borrow = highLimb(s) & 1;
        }
        top -= static_cast<int64_t>(borrow);
    }
    secureZero(t, sizeof t);
}

enum class Inverse { Found, None, Unfinished };

// out = y^-1 mod m for an odd m of n limbs.
Inverse inverseOdd(Limb* out, const Limb* y, const Limb* m, unsigned n) {
    Limb a[kMaxLimbs + 1] = {}, b[kMaxLimbs + 1] = {}, u[kMaxLimbs] = {}, v[kMaxLimbs] = {};
    Limb na[kMaxLimbs + 1] = {}, nb[kMaxLimbs + 1] = {}, nu[kMaxLimbs], nv[kMaxLimbs];
    for (unsigned i = 0; i < n; ++i) {
        a[i] = y[i];
        b[i] = m[i];
    }
    u[0] = 1;
    const Limb mInv = negativeInverse(m[0]);
    // Every batch but the last shortens the pair by about 31 bits; twice the usual count, and the
    // Euclidean algorithm takes over should that ever not suffice.
    const unsigned rounds = 2 * (2 * 64 * n / kBatch + 2);
    unsigned len = n;
    Inverse result = Inverse::Unfinished;
    for (unsigned round = 0; round < rounds; ++round) {
        while (len > 1 && a[len - 1] == 0 && b[len - 1] == 0) --len;
        const unsigned bits = std::max(bitLength(a, len), bitLength(b, len));
        if (bitLength(a, len) == 0) {
            result = bits == 1 ? Inverse::Found : Inverse::None;  // b, odd, is the gcd
            break;
        }
        Limb ah = a[0], bh = b[0];
        if (bits > 64) {
            ah = approximate(a, bits);
            bh = approximate(b, bits);
        }
        int64_t f0 = 1, g0 = 0, f1 = 0, g1 = 1;
        for (unsigned j = 0; j < kBatch; ++j) {
            if (ah & 1) {
                if (ah < bh) {
                    std::swap(ah, bh);
                    std::swap(f0, f1);
                    std::swap(g0, g1);
                }
                ah -= bh;
                f0 -= f1;
                g0 -= g1;
            }
            ah >>= 1;
            f1 *= 2;
            g1 *= 2;
        }
        if (combine(na, a, b, f0, g0, len)) {
            f0 = -f0;
            g0 = -g0;
        }
        if (combine(nb, a, b, f1, g1, len)) {
            f1 = -f1;
            g1 = -g1;
        }
        combineMod(nu, u, v, f0, g0, m, mInv, n);
        combineMod(nv, u, v, f1, g1, m, mInv, n);
        for (unsigned i = 0; i < len; ++i) {
            a[i] = na[i];
            b[i] = nb[i];
        }
        for (unsigned i = 0; i < n; ++i) {
            u[i] = nu[i];
            v[i] = nv[i];
        }
    }
    if (result == Inverse::Found)
        for (unsigned i = 0; i < n; ++i) out[i] = v[i];
    secureZero(a, sizeof a);
    secureZero(b, sizeof b);
    secureZero(u, sizeof u);
    secureZero(v, sizeof v);
    secureZero(na, sizeof na);
    secureZero(nb, sizeof nb);
    secureZero(nu, sizeof nu);
    secureZero(nv, sizeof nv);
    return result;
}

}  // namespace

void decode(Digit* a, unsigned digits, const uint8_t* bytes, unsigned length) {
    unsigned j = length;
    for (unsigned i = 0; i < digits; ++i) {
        Digit d = 0;
        for (unsigned shift = 0; j > 0 && shift < kDigitBits; shift += 8) d |= static_cast<Digit>(bytes[--j]) << shift;
        a[i] = d;
    }
}

void encode(uint8_t* bytes, unsigned length, const Digit* a, unsigned digits) {
    for (unsigned k = 0; k < length; ++k) {
        unsigned digit = k / 4;
        bytes[length - 1 - k] = digit < digits ? static_cast<uint8_t>(a[digit] >> (8 * (k % 4))) : 0;
    }
}

void setZero(Digit* a, unsigned digits) {
    for (unsigned i = 0; i < digits; ++i) a[i] = 0;
}

void setPowerOfTwo(Digit* a, unsigned k, unsigned digits) {
    setZero(a, digits);
    if (k / kDigitBits < digits) a[k / kDigitBits] = Digit{1} << (k % kDigitBits);
}

void setDigit(Digit* a, Digit value, unsigned digits) {
    setZero(a, digits);
    if (digits > 0) a[0] = value;
}

void copy(Digit* a, const Digit* b, unsigned digits) {
    if (a == b) return;
    for (unsigned i = 0; i < digits; ++i) a[i] = b[i];
}

Digit add(Digit* a, const Digit* b, const Digit* c, unsigned digits) {
    Wide carry = 0;
    for (unsigned i = 0; i < digits; ++i) {
        Wide s = static_cast<Wide>(b[i]) + c[i] + carry;
        a[i] = lowHalf(s);
        carry = highHalf(s);
    }
    return lowHalf(carry);
}

Digit sub(Digit* a, const Digit* b, const Digit* c, unsigned digits) {
    Digit borrow = 0;
    for (unsigned i = 0; i < digits; ++i) {
        Wide s = static_cast<Wide>(b[i]) - c[i] - borrow;
        a[i] = lowHalf(s);
        borrow = highHalf(s) & 1;
    }
    return borrow;
}

Digit addDigit(Digit* a, const Digit* b, Digit c, unsigned digits) {
    Wide carry = c;
    for (unsigned i = 0; i < digits; ++i) {
        Wide s = static_cast<Wide>(b[i]) + carry;
        a[i] = lowHalf(s);
        carry = highHalf(s);
    }
    return lowHalf(carry);
}

Digit subDigit(Digit* a, const Digit* b, Digit c, unsigned digits) {
    Digit borrow = c;
    for (unsigned i = 0; i < digits; ++i) {
        Wide s = static_cast<Wide>(b[i]) - borrow;
        a[i] = lowHalf(s);
        borrow = highHalf(s) & 1;
    }
    return borrow;
}

int compare(const Digit* a, const Digit* b, unsigned digits) {
    for (unsigned i = digits; i-- > 0;) {
        if (a[i] > b[i]) return 1;
        if (a[i] < b[i]) return -1;
    }
    return 0;
}

bool isZero(const Digit* a, unsigned digits) {
    for (unsigned i = 0; i < digits; ++i)
        if (a[i] != 0) return false;
    return true;
}

unsigned significantDigits(const Digit* a, unsigned digits) {
    while (digits > 0 && a[digits - 1] == 0) --digits;
    return digits;
}

unsigned significantBits(const Digit* a, unsigned digits) {
    unsigned n = significantDigits(a, digits);
    return n == 0 ? 0 : n * kDigitBits - leadingZeros(a[n - 1]);
}

Digit shiftLeft(Digit* a, const Digit* b, unsigned bits, unsigned digits) {
    if (bits == 0) {
        copy(a, b, digits);
        return 0;
    }
    Digit carry = 0;
    for (unsigned i = 0; i < digits; ++i) {
        Digit d = b[i];
        a[i] = (d << bits) | carry;
        carry = d >> (kDigitBits - bits);
    }
    return carry;
}

Digit shiftRight(Digit* a, const Digit* b, unsigned bits, unsigned digits) {
    if (bits == 0) {
        copy(a, b, digits);
        return 0;
    }
    Digit carry = 0;
    for (unsigned i = digits; i-- > 0;) {
        Digit d = b[i];
        a[i] = (d >> bits) | carry;
        carry = d << (kDigitBits - bits);
    }
    return carry;
}

void mul(Digit* a, const Digit* b, const Digit* c, unsigned digits) {
    setZero(a, 2 * digits);
    unsigned bn = significantDigits(b, digits);
    unsigned cn = significantDigits(c, digits);
    for (unsigned i = 0; i < bn; ++i) a[i + cn] = mulAdd(a + i, c, b[i], cn);
}

void mulConstTime(Digit* a, const Digit* b, const Digit* c, unsigned digits) {
    setZero(a, 2 * digits);
    for (unsigned i = 0; i < digits; ++i) a[i + digits] = mulAdd(a + i, c, b[i], digits);
}

Digit zeroMask(const Digit* a, unsigned digits) {
    Digit any = 0;
    for (unsigned i = 0; i < digits; ++i) any |= a[i];
    return ct::maskZero(any);
}

Digit equalMask(const Digit* a, const Digit* b, unsigned digits) {
    Digit diff = 0;
    for (unsigned i = 0; i < digits; ++i) diff |= a[i] ^ b[i];
    return ct::maskZero(diff);
}

bool divide(Digit* q, Digit* r, const Digit* c, unsigned cDigits, const Digit* d, unsigned dDigits) {
    unsigned dn = significantDigits(d, dDigits);
    if (dn == 0) return false;
    unsigned cn = significantDigits(c, cDigits);

    Digit quotient[kMaxProductDigits] = {};
    Digit remainder[kMaxDigits] = {};
    if (cn < dn) {
        copy(remainder, c, cn);
    } else if (dn == 1) {
        Wide rest = 0;
        for (unsigned i = cn; i-- > 0;) {
            Wide v = (rest << kDigitBits) | c[i];
            quotient[i] = lowHalf(v / d[0]);
            rest = v % d[0];
        }
        remainder[0] = lowHalf(rest);
    } else {
        // Long division with the divisor normalised so that its top bit is set: then the
        // quotient digit estimated from the top two dividend digits and the top divisor digit
        // is at most two too large, and the next divisor digit corrects it in almost every case.
        unsigned shift = leadingZeros(d[dn - 1]);
        Digit dd[kMaxDigits];
        Digit cc[kMaxProductDigits + 1];
        shiftLeft(dd, d, shift, dn);
        cc[cn] = shiftLeft(cc, c, shift, cn);
        const Digit top = dd[dn - 1];
        const Digit next = dd[dn - 2];
        for (unsigned j = cn - dn + 1; j-- > 0;) {
            Wide numerator = (static_cast<Wide>(cc[j + dn]) << kDigitBits) | cc[j + dn - 1];
            Wide qhat = numerator / top;
            Wide rhat = numerator % top;
            while (qhat > 0xFFFFFFFFu ||
                   qhat * next > ((rhat << kDigitBits) | cc[j + dn - 2])) {
                --qhat;
                rhat += top;
                if (rhat > 0xFFFFFFFFu) break;
            }
            Digit borrow = mulSub(cc + j, dd, lowHalf(qhat), dn);
            Digit before = cc[j + dn];
            cc[j + dn] = before - borrow;
            if (before < borrow) {
                // The estimate was one too large: add the divisor back once.
                --qhat;
                cc[j + dn] += add(cc + j, cc + j, dd, dn);
            }
            quotient[j] = lowHalf(qhat);
        }
        shiftRight(remainder, cc, shift, dn);
        secureZero(dd, sizeof dd);
        secureZero(cc, sizeof cc);
    }
    if (q) copy(q, quotient, cDigits);
    if (r) copy(r, remainder, dDigits);
    // Key generation divides secrets (its random start, the search range): nothing stays behind.
    secureZero(quotient, sizeof quotient);
    secureZero(remainder, sizeof remainder);
    return true;
}

bool mod(Digit* a, const Digit* b, unsigned bDigits, const Digit* c, unsigned cDigits) {
    return divide(nullptr, a, b, bDigits, c, cDigits);
}

bool modMul(Digit* a, const Digit* b, const Digit* c, const Digit* d, unsigned digits) {
    Digit product[kMaxProductDigits];
    mul(product, b, c, digits);
    bool done = mod(a, product, 2 * digits, d, digits);
    secureZero(product, sizeof product);
    return done;
}

bool modExp(Digit* a, const Digit* b, const Digit* c, unsigned cDigits, const Digit* d, unsigned dDigits) {
    unsigned n = significantDigits(d, dDigits);
    if (n == 0) return false;

    Digit t[kMaxDigits];
    if (d[0] & 1) {
        const Montgomery mont(d, n, Montgomery::Modulus::Public);
        mod(t, b, dDigits, d, n);
        mont.toMontgomery(t, t);
        mont.powerPublic(t, t, c, cDigits);
        mont.fromMontgomery(t, t);
    } else {
        Digit powers[3][kMaxDigits];  // b, b^2, b^3 mod d
        mod(powers[0], b, dDigits, d, n);
        modMul(powers[1], powers[0], powers[0], d, n);
        modMul(powers[2], powers[1], powers[0], d, n);
        Digit one[1] = {1};
        mod(t, one, 1, d, n);
        windowedPower(
            t, powers, c, cDigits, [&](Digit* x) { modMul(x, x, x, d, n); },
            [&](Digit* x, const Digit* y) { modMul(x, x, y, d, n); });
        secureZero(powers, sizeof powers);
    }
    copy(a, t, n);
    setZero(a + n, dDigits - n);
    secureZero(t, sizeof t);
    return true;
}

void modExpSecret(Digit* a, const Digit* b, const Digit* c, unsigned cDigits, const Digit* d, unsigned digits) {
    const Montgomery mont(d, digits, Montgomery::Modulus::Secret);
    Digit t[kMaxDigits];
    mont.toMontgomery(t, b);
    mont.power(t, t, c, cDigits);
    mont.fromMontgomery(a, t);
    secureZero(t, sizeof t);
}

bool modInverse(Digit* a, const Digit* b, const Digit* c, unsigned digits) {
    Digit two[kMaxDigits];
    setDigit(two, 2, digits);
    if (compare(c, two, digits) < 0) {
        setZero(a, digits);
        return false;
    }

    if (c[0] & 1) {
        const unsigned limbs = (digits + 1) / 2;
        Limb lb[kMaxLimbs], lc[kMaxLimbs], la[kMaxLimbs];
        toLimbs(lb, b, digits, limbs);
        toLimbs(lc, c, digits, limbs);
        Inverse found = inverseOdd(la, lb, lc, limbs);
        if (found == Inverse::Found) fromLimbs(a, digits, la);
        secureZero(lb, sizeof lb);
        secureZero(lc, sizeof lc);
        secureZero(la, sizeof la);
        if (found == Inverse::Found) return true;
        if (found == Inverse::None) {
            setZero(a, digits);
            return false;
        }
        // Unfinished: Euclid below settles it.
    }

    // Extended Euclid on non-negative numbers: u1 and v1 are the cofactors of b with their signs
    // alternating from step to step, so the sign is tracked separately.
    Digit u1[kMaxDigits], v1[kMaxDigits], u3[kMaxDigits], v3[kMaxDigits];
    Digit q[kMaxDigits], t1[kMaxDigits], t3[kMaxDigits];
    Digit w[kMaxProductDigits];

    setDigit(u1, 1, digits);
    setZero(v1, digits);
    copy(u3, b, digits);
    copy(v3, c, digits);
    bool negative = false;
    while (!isZero(v3, digits)) {
        divide(q, t3, u3, digits, v3, digits);
        mul(w, q, v1, digits);
        add(t1, u1, w, digits);
        copy(u1, v1, digits);
        copy(v1, t1, digits);
        copy(u3, v3, digits);
        copy(v3, t3, digits);
        negative = !negative;
    }
    Digit one[kMaxDigits];
    setDigit(one, 1, digits);
    bool found = compare(u3, one, digits) == 0;
    if (!found) {
        setZero(a, digits);
    } else {
        if (negative) sub(u1, c, u1, digits);
        mod(a, u1, digits, c, digits);
    }
    // Key generation inverts secrets here (e modulo (p - 1)(q - 1)).
    secureZero(u1, sizeof u1);
    secureZero(v1, sizeof v1);
    secureZero(u3, sizeof u3);
    secureZero(v3, sizeof v3);
    secureZero(q, sizeof q);
    secureZero(t1, sizeof t1);
    secureZero(t3, sizeof t3);
    secureZero(w, sizeof w);
    return found;
}

void gcd(Digit* a, const Digit* b, const Digit* c, unsigned digits) {
    Digit u[kMaxDigits], v[kMaxDigits], t[kMaxDigits];
    copy(u, b, digits);
    copy(v, c, digits);
    while (!isZero(v, digits)) {
        mod(t, u, digits, v, digits);
        copy(u, v, digits);
        copy(v, t, digits);
    }
    copy(a, u, digits);
    secureZero(u, sizeof u);
    secureZero(v, sizeof v);
    secureZero(t, sizeof t);
}

// ---- Montgomery --------------------------------------------------------------------------------

Montgomery::Montgomery(const Digit* m, unsigned digits, Modulus kind) : n_((digits + 1) / 2), digits_(digits) {
    toLimbs(m_, m, digits, n_);
    mInv_ = negativeInverse(m_[0]);
    if (kind == Modulus::Public) {
        // R mod m by one short division, its square mod m by another.
        Digit wide[2 * kMaxLimbs + 1];
        setPowerOfTwo(wide, 64 * n_, 2 * n_ + 1);
        Digit r[kMaxDigits] = {};
        mod(r, wide, 2 * n_ + 1, m, digits);
        modMul(r, r, r, m, digits);
        toLimbs(r2_, r, digits, n_);
        return;
    }
    // No division, whose steps would depend on m: 64n = a * 2^s with a odd; 64n + a doublings of 1
    // give 2^a * R mod m, the Montgomery form of 2^a, and s squarings raise it to 2^(64n) = R, whose
    // Montgomery form is R^2 mod m.
    unsigned s = 0, a = 64 * n_;
    while ((a & 1) == 0) {
        a >>= 1;
        ++s;
    }
    Limb scratch[2 * kMaxLimbs];
    for (unsigned i = 0; i < n_; ++i) r2_[i] = 0;
    r2_[0] = 1;
    for (unsigned i = 0; i < 64 * n_ + a; ++i) doubleMod(r2_, m_, n_);
    for (unsigned i = 0; i < s; ++i) montSquare(r2_, r2_, m_, mInv_, n_, scratch);
    secureZero(scratch, sizeof scratch);
}

Montgomery::Montgomery(const Digit* m, unsigned digits, const Digit* r3) : n_((digits + 1) / 2), digits_(digits) {
    toLimbs(m_, m, digits, n_);
    mInv_ = negativeInverse(m_[0]);
    Limb wide[2 * kMaxLimbs];
    toLimbs(wide, r3, 2 * digits, 2 * n_);
    montReduce(r2_, wide, m_, mInv_, n_);  // R^3 / R = R^2 mod m
    secureZero(wide, sizeof wide);
}

Montgomery::~Montgomery() {
    secureZero(m_, sizeof m_);
    secureZero(r2_, sizeof r2_);
    secureZero(&mInv_, sizeof mInv_);
}

void Montgomery::toMontgomery(Digit* a, const Digit* b) const {
    Limb x[kMaxLimbs], scratch[kMaxLimbs + 2];
    toLimbs(x, b, digits_, n_);
    montMultiply(x, x, r2_, m_, mInv_, n_, scratch);
    fromLimbs(a, digits_, x);
    secureZero(x, sizeof x);
    secureZero(scratch, sizeof scratch);
}

void Montgomery::fromMontgomery(Digit* a, const Digit* b) const {
    Limb x[kMaxLimbs], one[kMaxLimbs], scratch[kMaxLimbs + 2];
    toLimbs(x, b, digits_, n_);
    for (unsigned i = 0; i < n_; ++i) one[i] = 0;
    one[0] = 1;
    montMultiply(x, x, one, m_, mInv_, n_, scratch);
    fromLimbs(a, digits_, x);
    secureZero(x, sizeof x);
    secureZero(scratch, sizeof scratch);
}

void Montgomery::reduce(Digit* a, const Digit* b) const {
    // b / R mod m by one reduction, then times R^2 / R: b mod m.
    Limb wide[2 * kMaxLimbs], x[kMaxLimbs], scratch[kMaxLimbs + 2];
    toLimbs(wide, b, 2 * digits_, 2 * n_);
    montReduce(x, wide, m_, mInv_, n_);
    montMultiply(x, x, r2_, m_, mInv_, n_, scratch);
    fromLimbs(a, digits_, x);
    secureZero(wide, sizeof wide);
    secureZero(x, sizeof x);
    secureZero(scratch, sizeof scratch);
}

void Montgomery::multiply(Digit* a, const Digit* b, const Digit* c) const {
    Limb x[kMaxLimbs], y[kMaxLimbs], scratch[kMaxLimbs + 2];
    toLimbs(x, b, digits_, n_);
    toLimbs(y, c, digits_, n_);
    montMultiply(x, x, y, m_, mInv_, n_, scratch);
    fromLimbs(a, digits_, x);
    secureZero(x, sizeof x);
    secureZero(y, sizeof y);
    secureZero(scratch, sizeof scratch);
}

void Montgomery::subtract(Digit* a, const Digit* b, const Digit* c) const {
    Limb x[kMaxLimbs], y[kMaxLimbs];
    toLimbs(x, b, digits_, n_);
    toLimbs(y, c, digits_, n_);
    Limb borrow = 0;
    for (unsigned i = 0; i < n_; ++i) {
        Wide2 s = static_cast<Wide2>(x[i]) - y[i] - borrow;
        x[i] = lowLimb(s);
        borrow = highLimb(s) & 1;
    }
    // b < c: m is added back, by mask.
    const Limb mask = ct::barrier(Limb{0} - borrow);
    Limb carry = 0;
    for (unsigned i = 0; i < n_; ++i) {
        Wide2 s = static_cast<Wide2>(x[i]) + (m_[i] & mask) + carry;
        x[i] = lowLimb(s);
        carry = highLimb(s);
    }
    fromLimbs(a, digits_, x);
    secureZero(x, sizeof x);
    secureZero(y, sizeof y);
}

void Montgomery::power(Digit* a, const Digit* b, const Digit* c, unsigned cDigits) const {
    constexpr unsigned kWindow = 4, kEntries = 1u << kWindow, kWindowsPerDigit = kDigitBits / kWindow;
    Limb table[kEntries][kMaxLimbs];
    Limb acc[kMaxLimbs], pick[kMaxLimbs], scratch[2 * kMaxLimbs];
    // table[k] = b^k in Montgomery form; b^0 is R mod m.
    for (unsigned i = 0; i < n_; ++i) pick[i] = 0;
    pick[0] = 1;
    montMultiply(table[0], r2_, pick, m_, mInv_, n_, scratch);
    toLimbs(table[1], b, digits_, n_);
    for (unsigned k = 2; k < kEntries; ++k) {
        if (k % 2 == 0) {
            montSquare(table[k], table[k / 2], m_, mInv_, n_, scratch);
        } else {
            montMultiply(table[k], table[k - 1], table[1], m_, mInv_, n_, scratch);
        }
    }
    for (unsigned i = 0; i < n_; ++i) acc[i] = table[0][i];
    // From the top window down; the first needs no squarings (they would square 1).
    const unsigned windows = cDigits * kWindowsPerDigit;
    for (unsigned w = windows; w-- > 0;) {
        const Limb bits = (c[w / kWindowsPerDigit] >> (kWindow * (w % kWindowsPerDigit))) & (kEntries - 1);
        selectEntry(pick, table, kEntries, bits, n_);
        if (w == windows - 1) {
            for (unsigned i = 0; i < n_; ++i) acc[i] = pick[i];
            continue;
        }
        for (unsigned k = 0; k < kWindow; ++k) montSquare(acc, acc, m_, mInv_, n_, scratch);
        montMultiply(acc, acc, pick, m_, mInv_, n_, scratch);
    }
    fromLimbs(a, digits_, acc);
    secureZero(table, sizeof table);
    secureZero(acc, sizeof acc);
    secureZero(pick, sizeof pick);
    secureZero(scratch, sizeof scratch);
}

void Montgomery::powerPublic(Digit* a, const Digit* b, const Digit* c, unsigned cDigits) const {
    Limb t[kMaxLimbs], powers[3][kMaxLimbs], scratch[2 * kMaxLimbs];  // b, b^2, b^3
    for (unsigned i = 0; i < n_; ++i) powers[0][i] = 0;
    powers[0][0] = 1;
    montMultiply(t, r2_, powers[0], m_, mInv_, n_, scratch);  // 1 in Montgomery form
    toLimbs(powers[0], b, digits_, n_);
    montSquare(powers[1], powers[0], m_, mInv_, n_, scratch);
    montMultiply(powers[2], powers[1], powers[0], m_, mInv_, n_, scratch);
    windowedPower(
        t, powers, c, cDigits, [&](Limb* x) { montSquare(x, x, m_, mInv_, n_, scratch); },
        [&](Limb* x, const Limb* y) { montMultiply(x, x, y, m_, mInv_, n_, scratch); });
    fromLimbs(a, digits_, t);
    secureZero(t, sizeof t);
    secureZero(powers, sizeof powers);
    secureZero(scratch, sizeof scratch);
}

}  // namespace velmo::bn
