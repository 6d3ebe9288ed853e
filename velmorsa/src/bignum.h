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
bool modExp(Digit* a, const Digit* b, const Digit* c, unsigned cDigits, const Digit* d, unsigned dDigits);

// a = b^-1 mod c by the extended Euclidean algorithm, all of `digits` digits.
// Returns false, with a zero, when gcd(b, c) != 1 or c < 2.
bool modInverse(Digit* a, const Digit* b, const Digit* c, unsigned digits);

// a = gcd(b, c) by Euclid's algorithm, all of `digits` digits; gcd(0, 0) = 0.
void gcd(Digit* a, const Digit* b, const Digit* c, unsigned digits);

}  // namespace velmo::bn
