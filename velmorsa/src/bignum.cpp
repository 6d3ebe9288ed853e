#include "bignum.h"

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

// Montgomery arithmetic modulo an odd m: numbers are kept as x * R mod m, so that each reduction
// is a row of multiply-adds instead of a long division. Inside, pairs of 32-bit digits are
// handled as one 64-bit limb: a 64 x 64 -> 128-bit product costs the processor about as much as
// a 32-bit one, so this needs a quarter of the multiplications. R = 2^(64 n) for n limbs.
__extension__ typedef unsigned __int128 Wide2;
using Limb = uint64_t;
constexpr unsigned kMaxLimbs = (kMaxDigits + 1) / 2;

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

bool limbsBelow(const Limb* a, const Limb* b, unsigned n) {
    for (unsigned i = n; i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i];
    return false;
}

Limb subLimbs(Limb* a, const Limb* b, const Limb* c, unsigned n) {
    Limb borrow = 0;
    for (unsigned i = 0; i < n; ++i) {
        Wide2 s = static_cast<Wide2>(b[i]) - c[i] - borrow;
        a[i] = lowLimb(s);
        borrow = highLimb(s) != 0 ? 1 : 0;
    }
    return borrow;
}

struct Montgomery {
    Limb m[kMaxLimbs];
    unsigned n;  // limbs
    Limb mInv;   // -m^-1 mod 2^64

    Montgomery(const Digit* modulus, unsigned digits) : n((digits + 1) / 2) {
        toLimbs(m, modulus, digits, n);
        // Newton's iteration doubles the correct low bits each round; an odd x is its own inverse
        // modulo 8, so five rounds take 3 correct bits to 96.
        Limb x = m[0];
        for (int i = 0; i < 5; ++i) x *= 2 - m[0] * x;
        mInv = 0 - x;
    }

    // a = b * c / R mod m; a may alias b or c.
    void multiply(Limb* a, const Limb* b, const Limb* c) const {
        Limb t[kMaxLimbs + 2] = {};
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
        if (t[n] != 0 || !limbsBelow(t, m, n)) subLimbs(t, t, m, n);
        for (unsigned i = 0; i < n; ++i) a[i] = t[i];
    }

    // a = b * b / R mod m: the cross products are summed once and doubled, which saves almost
    // half of the multiplications of a general product.
    void square(Limb* a, const Limb* b) const {
        Limb p[2 * kMaxLimbs + 1] = {};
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
        reduce(a, p);
    }

    // a = p / R mod m for a double-length p < m * R (p is destroyed).
    void reduce(Limb* a, Limb* p) const {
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
        Limb* t = p + n;
        if (top != 0 || !limbsBelow(t, m, n)) subLimbs(t, t, m, n);
        for (unsigned i = 0; i < n; ++i) a[i] = t[i];
    }
};

// The exponent walk shared by both reductions: two bits at a time from the top of each
// significant digit of the exponent (leading zero pairs of the top digit skipped), squaring the
// running value twice per pair and multiplying by the precomputed power the pair selects.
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
        borrow = highHalf(s) != 0 ? 1 : 0;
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
        borrow = highHalf(s) != 0 ? 1 : 0;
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
    }
    if (q) copy(q, quotient, cDigits);
    if (r) copy(r, remainder, dDigits);
    return true;
}

bool mod(Digit* a, const Digit* b, unsigned bDigits, const Digit* c, unsigned cDigits) {
    return divide(nullptr, a, b, bDigits, c, cDigits);
}

bool modMul(Digit* a, const Digit* b, const Digit* c, const Digit* d, unsigned digits) {
    Digit product[kMaxProductDigits];
    mul(product, b, c, digits);
    return mod(a, product, 2 * digits, d, digits);
}

bool modExp(Digit* a, const Digit* b, const Digit* c, unsigned cDigits, const Digit* d, unsigned dDigits) {
    unsigned n = significantDigits(d, dDigits);
    if (n == 0) return false;

    Digit t[kMaxDigits];
    if (d[0] & 1) {
        const Montgomery mont(d, n);
        // R mod d (the Montgomery form of 1) by one short division, b * R mod d from it.
        Digit wide[kMaxDigits + 2];
        setPowerOfTwo(wide, 64 * mont.n, 2 * mont.n + 1);
        mod(t, wide, 2 * mont.n + 1, d, n);
        Digit base[kMaxDigits];
        mod(base, b, dDigits, d, n);
        modMul(base, base, t, d, n);

        Limb lt[kMaxLimbs];
        Limb lp[3][kMaxLimbs];  // b, b^2, b^3 in Montgomery form
        toLimbs(lt, t, n, mont.n);
        toLimbs(lp[0], base, n, mont.n);
        mont.square(lp[1], lp[0]);
        mont.multiply(lp[2], lp[1], lp[0]);
        windowedPower(
            lt, lp, c, cDigits, [&](Limb* x) { mont.square(x, x); },
            [&](Limb* x, const Limb* y) { mont.multiply(x, x, y); });
        // Leave the Montgomery form: multiply by 1.
        Limb one[kMaxLimbs] = {1};
        mont.multiply(lt, lt, one);
        fromLimbs(t, n, lt);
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
    }
    copy(a, t, n);
    setZero(a + n, dDigits - n);
    return true;
}

bool modInverse(Digit* a, const Digit* b, const Digit* c, unsigned digits) {
    // Extended Euclid on non-negative numbers: u1 and v1 are the cofactors of b with their signs
    // alternating from step to step, so the sign is tracked separately.
    Digit u1[kMaxDigits], v1[kMaxDigits], u3[kMaxDigits], v3[kMaxDigits];
    Digit q[kMaxDigits], t1[kMaxDigits], t3[kMaxDigits];
    Digit w[kMaxProductDigits];

    Digit two[kMaxDigits];
    setDigit(two, 2, digits);
    if (compare(c, two, digits) < 0) {
        setZero(a, digits);
        return false;
    }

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
    if (compare(u3, one, digits) != 0) {
        setZero(a, digits);
        return false;
    }
    if (negative) sub(u1, c, u1, digits);
    mod(a, u1, digits, c, digits);
    return true;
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
}

}  // namespace velmo::bn
