// Multi-precision unsigned arithmetic for RSA and key generation (internal, never exported).
//
// A number is an array of 32-bit digits, least significant first. Every function works on the digit
// counts it is given and touches nothing beyond them; callers keep numbers in fixed stack arrays of
// kMaxDigits digits (kMaxProductDigits for double-length products), so no count may exceed those.
// Outputs may alias inputs unless a comment says otherwise. Nothing here allocates or throws.
#pragma once

#include <cstdint>

namespace velmo::bn {

using Digit = uint32_t;

constexpr unsigned kDigitBits = 32;
constexpr unsigned kMaxDigits = 129;               // 4096 bits plus one spare digit for carries
constexpr unsigned kMaxProductDigits = 2 * kMaxDigits;

// Big-endian byte string -> number of `digits` digits: bytes fill from the last one backwards,
// four per digit; digits left over are zero; bytes that do not fit are ignored.
void decode(Digit* a, unsigned digits, const uint8_t* bytes, unsigned length);
// Number -> big-endian byte string of exactly `length` bytes, zero-padded in front; digits that do
// not fit are dropped.
void encode(uint8_t* bytes, unsigned length, const Digit* a, unsigned digits);

void setZero(Digit* a, unsigned digits);
void setPowerOfTwo(Digit* a, unsigned k, unsigned digits);  // a = 2^k; k < 32 * digits
void setDigit(Digit* a, Digit value, unsigned digits);      // a = value
void copy(Digit* a, const Digit* b, unsigned digits);

Digit add(Digit* a, const Digit* b, const Digit* c, unsigned digits);  // a = b + c, returns carry
Digit sub(Digit* a, const Digit* b, const Digit* c, unsigned digits);  // a = b - c, returns borrow
Digit addDigit(Digit* a, const Digit* b, Digit c, unsigned digits);    // a = b + c, returns carry
Digit subDigit(Digit* a, const Digit* b, Digit c, unsigned digits);    // a = b - c, returns borrow

int compare(const Digit* a, const Digit* b, unsigned digits);  // -1, 0, 1
bool isZero(const Digit* a, unsigned digits);
unsigned significantDigits(const Digit* a, unsigned digits);  // 0 for zero
unsigned significantBits(const Digit* a, unsigned digits);    // 0 for zero

// a = b << bits and a = b >> bits for bits < 32; returns the bits shifted out (in the low bits
// for a left shift, in the high bits for a right shift).
Digit shiftLeft(Digit* a, const Digit* b, unsigned bits, unsigned digits);
Digit shiftRight(Digit* a, const Digit* b, unsigned bits, unsigned digits);

// a = b * c; a has 2 * digits digits and must not alias b or c. digits <= kMaxDigits.
void mul(Digit* a, const Digit* b, const Digit* c, unsigned digits);
// The same product without skipping zero digits: the same work for every value of b and c.
void mulConstTime(Digit* a, const Digit* b, const Digit* c, unsigned digits);

// All ones when a is zero / when a equals b, else zero; every digit is looked at, whatever they hold.
Digit zeroMask(const Digit* a, unsigned digits);
Digit equalMask(const Digit* a, const Digit* b, unsigned digits);

// Division of c (cDigits <= kMaxProductDigits) by d (dDigits <= kMaxDigits):
// q gets cDigits digits, r gets dDigits digits; either may be null when not wanted.
// Returns false, leaving q and r untouched, when d is zero.
bool divide(Digit* q, Digit* r, const Digit* c, unsigned cDigits, const Digit* d, unsigned dDigits);

// a = b mod c; a has cDigits digits. Returns false when c is zero.
bool mod(Digit* a, const Digit* b, unsigned bDigits, const Digit* c, unsigned cDigits);

// a = b * c mod d, all of `digits` digits. Returns false when d is zero.
bool modMul(Digit* a, const Digit* b, const Digit* c, const Digit* d, unsigned digits);

// a = b^c mod d; a, b and d have dDigits digits, c has cDigits digits (each <= kMaxDigits).
// b need not be reduced. Returns false when d is zero. 0^0 mod d is 1 mod d.
// For public exponents: the time depends on the bits of c (zero bit pairs are skipped), and the
// reductions of b and of d's Montgomery constants divide.
bool modExp(Digit* a, const Digit* b, const Digit* c, unsigned cDigits, const Digit* d, unsigned dDigits);

// a = b^c mod d in constant time, for secret exponents and moduli (key generation): b < d, and a, b,
// d of `digits` digits, d odd; c of cDigits digits, all of whose bits are walked.
void modExpSecret(Digit* a, const Digit* b, const Digit* c, unsigned cDigits, const Digit* d, unsigned digits);

// a = b^-1 mod c, all of `digits` digits. Returns false, with a zero, when gcd(b, c) != 1 or c < 2.
// An odd c takes a binary method on 64-bit words, an even one the extended Euclidean algorithm;
// either way the time depends on the values: for public numbers only.
bool modInverse(Digit* a, const Digit* b, const Digit* c, unsigned digits);

// a = gcd(b, c) by Euclid's algorithm, all of `digits` digits; gcd(0, 0) = 0.
void gcd(Digit* a, const Digit* b, const Digit* c, unsigned digits);

// ---- Montgomery arithmetic -------------------------------------------------------------------

// Inside, pairs of 32-bit digits are handled as one 64-bit limb: a 64 x 64 -> 128-bit product costs
// the processor about as much as a 32-bit one, so this needs a quarter of the multiplications.
using Limb = uint64_t;
constexpr unsigned kMaxLimbs = (kMaxDigits + 1) / 2;

// Arithmetic modulo an odd m of `digits` digits (its top digits may be zero) in Montgomery form: x
// is held as x * R mod m with R = 2^(64 * limbs), so that each product is reduced by a row of
// multiply-adds instead of a long division.
//
// Constant time: each operation does the same work and touches the same memory whatever m and the
// operands hold; only the digit counts, which follow from the key size, steer it. The one exception
// is building the context for a Public modulus, which finds R^2 mod m by division; for a Secret one
// it is found by doublings with a masked subtraction, or from R^3 mod a public multiple of m.
// Results are fully reduced (below m) whenever the stated bounds hold; otherwise they are wrong,
// but nothing is read or written out of bounds. An even m gives meaningless results, never
// undefined behaviour. Every scratch array is cleared by the function that filled it, and the
// context clears itself when it goes.
class Montgomery {
public:
    enum class Modulus { Secret, Public };

    Montgomery(const Digit* m, unsigned digits, Modulus kind);
    // For a secret m that divides a public n (a prime of an RSA modulus): R^2 mod m is then one
    // reduction of R^3 mod n, which the caller finds by division, n being public, and which is below
    // m * R whenever n / m is below R. r3 has 2 * digits digits. Should m not divide n, the results
    // are wrong, never out of bounds.
    Montgomery(const Digit* m, unsigned digits, const Digit* r3);
    ~Montgomery();
    Montgomery(const Montgomery&) = delete;
    Montgomery& operator=(const Montgomery&) = delete;

    unsigned digits() const { return digits_; }

    // Numbers below are arrays of digits() digits, a may alias any input.
    // a = b * R mod m, for any b.
    void toMontgomery(Digit* a, const Digit* b) const;
    // a = b / R mod m, for any b: from Montgomery form to the plain residue.
    void fromMontgomery(Digit* a, const Digit* b) const;
    // a = b mod m for a b of 2 * digits() digits below m * R (c mod p for c < n = p * q, q < R).
    void reduce(Digit* a, const Digit* b) const;
    // a = b * c / R mod m, for b * c < m * R (one of them below m). With one factor in Montgomery
    // form and the other plain, the result is the plain product.
    void multiply(Digit* a, const Digit* b, const Digit* c) const;
    // a = b - c mod m, for b and c below m.
    void subtract(Digit* a, const Digit* b, const Digit* c) const;
    // a = b^c in Montgomery form, b below m: fixed windows of four bits over all cDigits digits of c,
    // four squarings and one multiplication per window whatever its bits, the multiplier read from
    // the table of b^0..b^15 by a masked pass over every entry.
    void power(Digit* a, const Digit* b, const Digit* c, unsigned cDigits) const;
    // The same for a public exponent: only its significant bits are walked and zero bit pairs skip
    // their multiplication. Still constant time in b and m.
    void powerPublic(Digit* a, const Digit* b, const Digit* c, unsigned cDigits) const;

private:
    Limb m_[kMaxLimbs];
    Limb r2_[kMaxLimbs];  // R^2 mod m
    Limb mInv_;           // -m^-1 mod 2^64
    unsigned n_;          // limbs
    unsigned digits_;
};

}  // namespace velmo::bn
