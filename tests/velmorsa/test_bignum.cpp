// The multi-precision arithmetic checked against python3's integers on random operands of many
// sizes, including the shapes that stress long division (divisor top digit small or all ones,
// dividend just above a multiple of the divisor) and the extremes of the working length.
#include "bignum.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace velmo::bn;
using testsupport::TempDir;

using Number = std::vector<Digit>;  // least significant digit first

// Each digit becomes eight hex characters, most significant digit first, which assumes 32-bit
// digits. The "0x0" prefix keeps an empty number valid for python's int(x, 16). Example: {0x1,
// 0x2} gives "0x00000000200000001".
std::string toPyHex(const Number& a) {
    std::string out = "0x0";
    static const char hex[] = "0123456789abcdef";
    for (size_t i = a.size(); i-- > 0;)
        for (int shift = 28; shift >= 0; shift -= 4) out += hex[(a[i] >> shift) & 0xF];
    return out;
}

// Reads hex characters from the end back to the 'x', four bits each, so the result is
// right-aligned. Bits beyond `digits` 32-bit digits are dropped and missing high digits stay zero.
// Only lower-case letters are decoded, which matches python's hex(). Example: "0x1ff" with digits
// 1 gives {0x1ff}.
Number fromPyHex(const std::string& text, unsigned digits) {
    Number a(digits, 0);
    unsigned bit = 0;
    // The loop stops at the 'x', so the "0x" prefix is skipped. A string without one is read
    // whole.
    for (size_t i = text.size(); i-- > 0 && text[i] != 'x';) {
        char ch = text[i];
        Digit v = ch <= '9' ? ch - '0' : ch - 'a' + 10;
        if (bit / 32 < digits) a[bit / 32] |= v << (bit % 32);
        bit += 4;
    }
    return a;
}

// Random operand of `digits` digits with a chosen shape of its top digit.
enum class Shape { Random, TopOnes, TopSmall, Sparse };

// Every digit is first filled from rng. The shape then rewrites only what it needs, so the same
// seed gives the same operands.
Number randomNumber(std::mt19937& rng, unsigned digits, Shape shape) {
    Number a(digits);
    for (auto& d : a) d = rng();
    // Returns before the switch, which would otherwise index a[-1] on an empty number.
    if (digits == 0) return a;
    switch (shape) {
    case Shape::Random: break;
    case Shape::TopOnes:
        // Two all-ones top digits make the quotient-digit estimate of long division as large as it
        // gets.
        a[digits - 1] = 0xFFFFFFFFu;
        if (digits > 1) a[digits - 2] = 0xFFFFFFFFu;
        break;
    // A top digit of 1 to 3 forces the widest normalizing shift in division.
    case Shape::TopSmall: a[digits - 1] = 1 + rng() % 3; break;
    case Shape::Sparse:
        // About three in four lower digits become zero. The top digit keeps its random value and
        // is only raised to 1 when it came out zero, so the length stays exact.
        for (unsigned i = 0; i + 1 < digits; ++i) a[i] = (rng() % 4 == 0) ? rng() : 0;
        if (a[digits - 1] == 0) a[digits - 1] = 1;
        break;
    }
    return a;
}

// Runs a python3 program over lines of operands and returns its output lines.
std::vector<std::string> python(const std::string& program, const std::string& input) {
    // The program and the operands go to files, and python3 reads the operands on stdin. Callers
    // match output line i to input line i, so each input line must produce exactly one output
    // line.
    TempDir dir;
    testsupport::writeFile(dir / "calc.py", program);
    testsupport::writeFile(dir / "in.txt", input);
    std::string out = testsupport::runOrFail("python3 " + testsupport::shellQuote((dir / "calc.py").string()) + " < " +
                                             testsupport::shellQuote((dir / "in.txt").string()));
    std::vector<std::string> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Missing arguments are padded with 0x0, so "mul a b" and "exp a b c" share one parser. Division
// prints quotient and remainder on one line. inv prints "none" when the modulus is at most 1 or
// shares a factor with a.
const char* kPythonCalc = R"(import sys, math
for line in sys.stdin:
    op, *args = line.split()
    a, b, c = (int(x, 16) for x in (args + ['0x0'] * 3)[:3])
    if op == 'mul': print(hex(a * b))
    elif op == 'div': print(hex(a // b), hex(a % b))
    elif op == 'exp': print(hex(pow(a, b, c)))
    elif op == 'inv':
        print(hex(pow(a, -1, b)) if b > 1 and math.gcd(a, b) == 1 else 'none')
    elif op == 'gcd': print(hex(math.gcd(a, b)))
    elif op == 'mulmod': print(hex(a * b % c))
)";

// The fixed seed makes every run draw the same operands. The sizes sit on both sides of powers of
// two, where digit loops and buffer bounds change.
class ArithmeticAgainstPython : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::haveTool("python3")) GTEST_SKIP() << "python3 not found";
    }
    std::mt19937 rng{20261212};
    const std::vector<unsigned> sizes{1, 2, 3, 5, 16, 17, 32, 33, 64, 65, 127, 128, 129};
    const std::vector<Shape> shapes{Shape::Random, Shape::TopOnes, Shape::TopSmall, Shape::Sparse};
};

TEST_F(ArithmeticAgainstPython, MultiplyGivesTheDoubleLengthProduct) {
    struct Case { Number b, c; };
    std::vector<Case> cases;
    std::string input;
    for (unsigned n : sizes)
        for (Shape s : shapes) {
            // Only the first factor takes the shape; the second is always random, of equal length.
            Case k{randomNumber(rng, n, s), randomNumber(rng, n, Shape::Random)};
            input += "mul " + toPyHex(k.b) + " " + toPyHex(k.c) + "\n";
            cases.push_back(k);
        }
    auto expected = python(kPythonCalc, input);
    ASSERT_EQ(expected.size(), cases.size());
    // Index i pairs each case with python's line i, since each case wrote one input line.
    for (size_t i = 0; i < cases.size(); ++i) {
        unsigned n = static_cast<unsigned>(cases[i].b.size());
        Number product(2 * n);
        mul(product.data(), cases[i].b.data(), cases[i].c.data(), n);
        // fromPyHex pads python's product to 2n digits, so a correct product must fill all 2n
        // digits exactly.
        EXPECT_EQ(product, fromPyHex(expected[i], 2 * n)) << "case " << i << " digits " << n;
    }
}

TEST_F(ArithmeticAgainstPython, DivideGivesQuotientAndRemainder) {
    struct Case { Number c, d; };
    std::vector<Case> cases;
    std::string input;
    // Dividends of dn, dn + 1 and 2 dn digits cover a quotient of one digit up to full width.
    for (unsigned dn : sizes)
        for (unsigned cn : {dn, dn + 1, 2 * dn})
            for (Shape s : shapes) {
                // Dividends longer than the library's product length are skipped.
                if (cn > kMaxProductDigits) continue;
                Case k{randomNumber(rng, cn, Shape::Random), randomNumber(rng, dn, s)};
                input += "div " + toPyHex(k.c) + " " + toPyHex(k.d) + "\n";
                cases.push_back(k);
            }
    // A dividend one above a multiple of the divisor, and one just below the next multiple: the
    // quotient estimate must be corrected in both directions.
    for (unsigned dn : {2u, 33u, 129u}) {
        // With d of shape TopOnes and c = d q, "above" leaves remainder 1 and "below" leaves
        // remainder d - 1 with quotient q - 1.
        Number d = randomNumber(rng, dn, Shape::TopOnes);
        Number q = randomNumber(rng, dn, Shape::Random);
        Number c(2 * dn);
        mul(c.data(), d.data(), q.data(), dn);
        Number above = c, below = c;
        addDigit(above.data(), above.data(), 1, 2 * dn);
        subDigit(below.data(), below.data(), 1, 2 * dn);
        for (const Number& x : {above, below}) {
            input += "div " + toPyHex(x) + " " + toPyHex(d) + "\n";
            cases.push_back({x, d});
        }
    }
    auto expected = python(kPythonCalc, input);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        unsigned cn = static_cast<unsigned>(cases[i].c.size()), dn = static_cast<unsigned>(cases[i].d.size());
        // The quotient buffer is as long as the dividend and the remainder as long as the divisor.
        Number q(cn), r(dn);
        // divide is expected to succeed on every non-zero divisor; the zero case is checked
        // separately below.
        ASSERT_TRUE(divide(q.data(), r.data(), cases[i].c.data(), cn, cases[i].d.data(), dn));
        std::istringstream line(expected[i]);
        std::string qHex, rHex;
        line >> qHex >> rHex;
        EXPECT_EQ(q, fromPyHex(qHex, cn)) << "quotient, case " << i;
        EXPECT_EQ(r, fromPyHex(rHex, dn)) << "remainder, case " << i;
    }
}

TEST_F(ArithmeticAgainstPython, ModularExponentiationWithOddAndEvenModuli) {
    struct Case { Number b, c, d; };
    std::vector<Case> cases;
    std::string input;
    for (unsigned n : sizes)
        for (Shape s : shapes)
            for (bool odd : {true, false}) {
                // Long moduli with full-length exponents are slow in python too: two shapes suffice.
                if (n > 64 && (s == Shape::Sparse || s == Shape::TopSmall)) continue;
                Number d = randomNumber(rng, n, s);
                // Forces the lowest bit of the modulus, so each size and shape is tried with an
                // odd and an even modulus.
                d[0] = odd ? (d[0] | 1) : (d[0] & ~1u);
                // Base longer than the modulus, exponents short and long.
                Number b = randomNumber(rng, n, Shape::Random);
                // Even moduli get exponents of at most four digits. The resize pads every exponent
                // to n digits, because modExp is called with the exponent as long as the modulus.
                Number c = randomNumber(rng, odd ? n : std::min(n, 4u), Shape::Random);
                c.resize(n, 0);
                input += "exp " + toPyHex(b) + " " + toPyHex(c) + " " + toPyHex(d) + "\n";
                cases.push_back({b, c, d});
            }
    // Edge exponents: 0, 1, 2, 3, 65537, and a modulus of 1.
    for (Digit e : {0u, 1u, 2u, 3u, 65537u}) {
        // A 32-digit odd modulus with exponents small enough to hit the first steps of the
        // exponentiation loop. Exponent 0 must give 1.
        Number d = randomNumber(rng, 32, Shape::Random), b = randomNumber(rng, 32, Shape::Random), c(32, 0);
        d[0] |= 1;
        c[0] = e;
        input += "exp " + toPyHex(b) + " " + toPyHex(c) + " " + toPyHex(d) + "\n";
        cases.push_back({b, c, d});
    }
    // With modulus 1 every power is 0, which python prints as 0x0.
    Number one(3, 0), b3 = randomNumber(rng, 3, Shape::Random), c3 = randomNumber(rng, 3, Shape::Random);
    one[0] = 1;
    input += "exp " + toPyHex(b3) + " " + toPyHex(c3) + " " + toPyHex(one) + "\n";
    cases.push_back({b3, c3, one});

    auto expected = python(kPythonCalc, input);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        unsigned n = static_cast<unsigned>(cases[i].d.size());
        Number a(n);
        // The exponent and the modulus are both passed with length n.
        ASSERT_TRUE(modExp(a.data(), cases[i].b.data(), cases[i].c.data(), n, cases[i].d.data(), n));
        EXPECT_EQ(a, fromPyHex(expected[i], n)) << "case " << i << " digits " << n << " modulus "
                                                << (cases[i].d[0] & 1 ? "odd" : "even");
    }
}

TEST_F(ArithmeticAgainstPython, ModularMultiplication) {
    std::vector<std::vector<Number>> cases;
    std::string input;
    for (unsigned n : sizes)
        for (Shape s : shapes) {
            Number d = randomNumber(rng, n, s);
            // The factors are not reduced below d first, so modMul must also reduce inputs larger
            // than the modulus.
            Number b = randomNumber(rng, n, Shape::Random), c = randomNumber(rng, n, Shape::Random);
            input += "mulmod " + toPyHex(b) + " " + toPyHex(c) + " " + toPyHex(d) + "\n";
            cases.push_back({b, c, d});
        }
    auto expected = python(kPythonCalc, input);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        unsigned n = static_cast<unsigned>(cases[i][2].size());
        Number a(n);
        ASSERT_TRUE(modMul(a.data(), cases[i][0].data(), cases[i][1].data(), cases[i][2].data(), n));
        EXPECT_EQ(a, fromPyHex(expected[i], n)) << "case " << i;
    }
}

TEST_F(ArithmeticAgainstPython, InverseAndGcd) {
    struct Case { Number b, c; };
    std::vector<Case> cases;
    std::string input;
    for (unsigned n : sizes)
        for (Shape s : shapes) {
            Number c = randomNumber(rng, n, s);
            Number b = randomNumber(rng, n, Shape::Random);
            cases.push_back({b, c});
            // A shared factor of 6 makes both the gcd interesting and the inverse impossible.
            Number b6(n), c6(n);
            Number six(n, 0);
            six[0] = 6;
            Number wide(2 * n);
            Number half = b;
            // Halving the top digit by four bits leaves room for the factor 6. For n = 1, x >> 4 <
            // 2^28 and 6 * 2^28 < 2^32, so the low n digits of `wide` hold the whole product.
            half[n - 1] >>= 4;
            mul(wide.data(), half.data(), six.data(), n);
            b6.assign(wide.begin(), wide.begin() + n);
            half = c;
            half[n - 1] >>= 4;
            mul(wide.data(), half.data(), six.data(), n);
            c6.assign(wide.begin(), wide.begin() + n);
            // Both operands are multiples of 6, so the gcd is at least 6 unless an operand is
            // zero, and python reports no inverse.
            cases.push_back({b6, c6});
        }
    // All inverse lines come first and all gcd lines after, so gcd answers start at index
    // cases.size().
    for (const Case& k : cases) input += "inv " + toPyHex(k.b) + " " + toPyHex(k.c) + "\n";
    for (const Case& k : cases) input += "gcd " + toPyHex(k.b) + " " + toPyHex(k.c) + "\n";
    auto expected = python(kPythonCalc, input);
    ASSERT_EQ(expected.size(), 2 * cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        unsigned n = static_cast<unsigned>(cases[i].c.size());
        Number a(n);
        // Asks for the inverse of b modulo c; `found` must agree with python's "none".
        bool found = modInverse(a.data(), cases[i].b.data(), cases[i].c.data(), n);
        if (expected[i] == "none") {
            EXPECT_FALSE(found) << "case " << i;
        } else {
            EXPECT_TRUE(found) << "case " << i;
            EXPECT_EQ(a, fromPyHex(expected[i], n)) << "inverse, case " << i;
        }
        // `a` is reused; gcd overwrites it whether or not an inverse was found.
        gcd(a.data(), cases[i].b.data(), cases[i].c.data(), n);
        EXPECT_EQ(a, fromPyHex(expected[cases.size() + i], n)) << "gcd, case " << i;
    }
}

TEST(Arithmetic, ZeroDivisorAndModulusAreRefused) {
    Digit zero[4] = {}, c[4] = {1, 2, 3, 4}, q[4] = {9, 9, 9, 9}, r[4] = {7, 7, 7, 7};
    // Beyond the false result, the first digits of q and r must keep their prior values: nothing
    // is written on a zero divisor.
    EXPECT_FALSE(divide(q, r, c, 4, zero, 4));
    EXPECT_EQ(q[0], 9u);
    EXPECT_EQ(r[0], 7u);
    EXPECT_FALSE(modExp(r, c, c, 4, zero, 4));
    EXPECT_FALSE(modMul(r, c, c, zero, 4));
    EXPECT_FALSE(modInverse(r, c, zero, 4));
}

TEST(Arithmetic, ByteConversionIsBigEndianRightAligned) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    Digit a[3] = {0xDEAD, 0xBEEF, 0xCAFE};
    // Seven bytes fill the lowest digit with the last four bytes and the next with the first
    // three. The top digit is cleared, overwriting 0xCAFE.
    decode(a, 3, bytes, sizeof bytes);
    EXPECT_EQ(a[0], 0x04050607u);
    EXPECT_EQ(a[1], 0x00010203u);
    EXPECT_EQ(a[2], 0u);
    uint8_t out[10];
    // A 10-byte output is left-padded with zeros in front of the seven significant bytes.
    encode(out, sizeof out, a, 3);
    EXPECT_EQ(testsupport::toHex(out, sizeof out), "00000001020304050607");
    // Digits that do not fit the length are dropped.
    encode(out, 3, a, 3);
    EXPECT_EQ(testsupport::toHex(out, 3), "050607");
}

TEST(Arithmetic, ShiftsReturnTheBitsShiftedOut) {
    Digit a[2] = {0x80000001u, 0xF0000000u}, out[2];
    // The value 0xF0000000_80000001 shifted left by 4 loses its top nibble 0xF, which is returned,
    // leaving 0x00000008_00000010.
    EXPECT_EQ(shiftLeft(out, a, 4, 2), 0xFu);
    EXPECT_EQ(out[0], 0x00000010u);
    EXPECT_EQ(out[1], 0x00000008u);
    // Shifting right, the low nibble 1 falls out and is returned in the digit's top bits as
    // 0x10000000.
    EXPECT_EQ(shiftRight(out, a, 4, 2), 0x10000000u);
    EXPECT_EQ(out[0], 0x08000000u);
    EXPECT_EQ(out[1], 0x0F000000u);
    // The top bit of a[1] is set, so all 64 bits count. 5 is binary 101: three bits in one digit.
    EXPECT_EQ(significantBits(a, 2), 64u);
    Digit small[3] = {5, 0, 0};
    EXPECT_EQ(significantDigits(small, 3), 1u);
    EXPECT_EQ(significantBits(small, 3), 3u);
}


// ---- Constant-time Montgomery arithmetic and the inversion for odd moduli -----------------------

const char* kPythonMontgomery = R"(import sys, math
for line in sys.stdin:
    op, *args = line.split()
    v = [int(x, 16) for x in args]
    if op == 'pow': print(hex(pow(v[0], v[1], v[2])))
    elif op == 'mod': print(hex(v[0] % v[1]))
    elif op == 'submod': print(hex((v[0] - v[1]) % v[2]))
    elif op == 'mulmod': print(hex(v[0] * v[1] % v[2]))
    elif op == 'montmul': print(hex(v[0] * v[1] * pow(v[3], -1, v[2]) % v[2]))
    elif op == 'inv': print(hex(pow(v[0], -1, v[1])) if math.gcd(v[0], v[1]) == 1 else 'none')
    elif op == 'mul': print(hex(v[0] * v[1]))
)";

// A random number below m (same digit count; m's top digit not zero).
Number below(std::mt19937& rng, const Number& m) {
    Number a = randomNumber(rng, static_cast<unsigned>(m.size()), Shape::Random);
    // A top digit strictly below m's top digit makes the whole number smaller than m, whatever the
    // lower digits are. When m's top digit is 1, the top digit becomes 0.
    a.back() = m.back() > 1 ? rng() % m.back() : 0;
    return a;
}

// Returns low + high * 2^(32 * low.size()).
Number concat(const Number& low, const Number& high) {
    Number a = low;
    a.insert(a.end(), high.begin(), high.end());
    return a;
}

TEST_F(ArithmeticAgainstPython, MontgomeryOperationsForSecretAndPublicModuli) {
    struct Case {
        Number m, b, c, wide, e;
        Montgomery::Modulus kind;
        unsigned significant;  // digits of m that may be non-zero; the rest are leading zeros
        Number multiple;       // not empty: the context is built from R^3 mod this multiple of m
    };
    std::vector<Case> cases;
    std::string input;
    for (unsigned n : sizes)
        for (Shape s : shapes)
            for (int way = 0; way < 3; ++way)
                for (bool leadingZeros : {false, true}) {
                    // way 0 builds a secret-modulus context, way 1 a public one, and way 2 one
                    // from R^3 modulo a multiple of m. The kind field is not used for way 2.
                    const auto kind = way == 1 ? Montgomery::Modulus::Public : Montgomery::Modulus::Secret;
                    if (leadingZeros && n < 3) continue;
                    // Long moduli with full-length exponents are slow in python too.
                    if (n > 64 && (s == Shape::Sparse || s == Shape::TopSmall)) continue;
                    Case k;
                    k.kind = kind;
                    // With leading zeros, the two top digits of m are zero, so the context must
                    // handle a modulus shorter than its digit count.
                    k.significant = leadingZeros ? n - 2 : n;
                    Number m = randomNumber(rng, k.significant, s);
                    m[0] |= 1;
                    m.resize(n, 0);
                    k.m = m;
                    Number top(m.begin(), m.begin() + k.significant);
                    k.b = below(rng, top);
                    k.c = below(rng, top);
                    k.b.resize(n, 0);
                    k.c.resize(n, 0);
                    Number high = below(rng, top);
                    high.resize(n, 0);
                    k.wide = concat(randomNumber(rng, n, Shape::Random), high);  // below m * 2^(32 n)
                    // Exponents are one digit, n digits, or at most eight digits, chosen by n mod
                    // 3.
                    unsigned eDigits = (n % 3 == 0) ? 1 : (n % 3 == 1 ? n : std::min(n, 8u));
                    k.e = randomNumber(rng, eDigits, Shape::Random);
                    // R is 2^(64 * ceil(n / 2)), n rounded up to an even digit count. For n = 5,
                    // 48 hex zeros give 2^192.
                    const std::string R = "0x1" + std::string(16 * ((n + 1) / 2), '0');
                    if (way == 2) {  // m times a cofactor below R
                        Number cofactor = randomNumber(rng, n, Shape::Random);
                        k.multiple.resize(2 * n);
                        mul(k.multiple.data(), m.data(), cofactor.data(), n);
                    }
                    // Five expected lines per case, in this order: the Montgomery product b c / R,
                    // b R (Montgomery form), wide mod m, b - c mod m, and b^e mod m.
                    input += "montmul " + toPyHex(k.b) + " " + toPyHex(k.c) + " " + toPyHex(m) + " " + R + "\n";
                    input += "mulmod " + toPyHex(k.b) + " " + R + " " + toPyHex(m) + "\n";
                    input += "mod " + toPyHex(k.wide) + " " + toPyHex(m) + "\n";
                    input += "submod " + toPyHex(k.b) + " " + toPyHex(k.c) + " " + toPyHex(m) + "\n";
                    input += "pow " + toPyHex(k.b) + " " + toPyHex(k.e) + " " + toPyHex(m) + "\n";
                    cases.push_back(k);
                }
    // Exponent 0 and a modulus of 1.
    {
        Case k;
        k.kind = Montgomery::Modulus::Secret;
        k.significant = 4;
        k.m = randomNumber(rng, 4, Shape::Random);
        k.m[0] |= 1;
        k.b = below(rng, k.m), k.c = below(rng, k.m);
        k.wide = concat(randomNumber(rng, 4, Shape::Random), below(rng, k.m));
        // A zero exponent of three digits, whose power must be 1.
        k.e = Number(3, 0);
        const std::string R = "0x1" + std::string(32, '0');
        input += "montmul " + toPyHex(k.b) + " " + toPyHex(k.c) + " " + toPyHex(k.m) + " " + R + "\n";
        input += "mulmod " + toPyHex(k.b) + " " + R + " " + toPyHex(k.m) + "\n";
        input += "mod " + toPyHex(k.wide) + " " + toPyHex(k.m) + "\n";
        input += "submod " + toPyHex(k.b) + " " + toPyHex(k.c) + " " + toPyHex(k.m) + "\n";
        input += "pow " + toPyHex(k.b) + " " + toPyHex(k.e) + " " + toPyHex(k.m) + "\n";
        cases.push_back(k);
    }

    // R^3 mod the multiple, for the contexts built from one.
    for (const Case& k : cases)
        if (!k.multiple.empty())
            input += "pow 0x2 " + toPyHex(Number{3 * 64 * ((static_cast<Digit>(k.m.size()) + 1) / 2)}) + " " +
                     toPyHex(k.multiple) + "\n";
    // The R^3 lines were appended after all five-line groups, so their answers start at 5 *
    // cases.size(). Each is 2 to the power 3 log2 R, reduced modulo the 2n-digit multiple.
    auto expected = python(kPythonMontgomery, input);
    size_t withMultiple = 0;
    for (const Case& k : cases) withMultiple += k.multiple.empty() ? 0 : 1;
    ASSERT_EQ(expected.size(), 5 * cases.size() + withMultiple);
    size_t nextR3 = 5 * cases.size();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& k = cases[i];
        const unsigned n = static_cast<unsigned>(k.m.size());
        const std::string where = "case " + std::to_string(i) + " digits " + std::to_string(n) +
                                  (!k.multiple.empty()                          ? " from a multiple"
                                   : k.kind == Montgomery::Modulus::Secret ? " secret"
                                                                              : " public");
        // Read in case order by nextR3, matching the order in which the lines were appended. They
        // are 2n digits long because the multiple is.
        const Number r3 = k.multiple.empty() ? Number() : fromPyHex(expected[nextR3++], 2 * n);
        const Montgomery mont = k.multiple.empty() ? Montgomery(k.m.data(), n, k.kind)
                                                   : Montgomery(k.m.data(), n, r3.data());
        Number a(n), x(n);
        mont.multiply(a.data(), k.b.data(), k.c.data());
        EXPECT_EQ(a, fromPyHex(expected[5 * i], n)) << "multiply, " << where;
        // x, b in Montgomery form, is kept: it is the input of both power checks below.
        mont.toMontgomery(x.data(), k.b.data());
        EXPECT_EQ(x, fromPyHex(expected[5 * i + 1], n)) << "toMontgomery, " << where;
        mont.fromMontgomery(a.data(), x.data());
        // Converting back must give b exactly, which holds because b < m.
        EXPECT_EQ(a, k.b) << "fromMontgomery, " << where;
        mont.reduce(a.data(), k.wide.data());
        EXPECT_EQ(a, fromPyHex(expected[5 * i + 2], n)) << "reduce, " << where;
        mont.subtract(a.data(), k.b.data(), k.c.data());
        EXPECT_EQ(a, fromPyHex(expected[5 * i + 3], n)) << "subtract, " << where;
        const Number want = fromPyHex(expected[5 * i + 4], n);
        mont.power(a.data(), x.data(), k.e.data(), static_cast<unsigned>(k.e.size()));
        // power leaves its result in Montgomery form; it is converted back in place, which also
        // tests aliased output and input.
        mont.fromMontgomery(a.data(), a.data());
        EXPECT_EQ(a, want) << "power, " << where;
        mont.powerPublic(a.data(), x.data(), k.e.data(), static_cast<unsigned>(k.e.size()));
        mont.fromMontgomery(a.data(), a.data());
        EXPECT_EQ(a, want) << "powerPublic, " << where;
        Number e(k.e);
        // modExpSecret is given an exponent of at least one digit.
        e.resize(std::max<size_t>(e.size(), 1), 0);
        // It takes the plain base b, not x, and must agree with both Montgomery powers.
        modExpSecret(a.data(), k.b.data(), e.data(), static_cast<unsigned>(e.size()), k.m.data(), n);
        EXPECT_EQ(a, want) << "modExpSecret, " << where;
    }
}

TEST_F(ArithmeticAgainstPython, InverseModuloOddNumbers) {
    struct Case { Number b, c; };
    std::vector<Case> cases;
    std::string input;
    auto add = [&](const Number& b, const Number& c) {
        input += "inv " + toPyHex(b) + " " + toPyHex(c) + "\n";
        cases.push_back({b, c});
    };
    for (unsigned n : sizes)
        for (Shape s : shapes) {
            Number c = randomNumber(rng, n, s);
            c[0] |= 1;
            add(randomNumber(rng, n, Shape::Random), c);
            // b above c and b below c check that a base larger than the modulus is reduced first.
            add(below(rng, c), c);
            Number one(n, 0), minusOne = c, plusOne = c;
            one[0] = 1;
            // The inverse of c - 1 is c - 1 itself, and that of 1 is 1.
            minusOne[0] -= 1;  // c is odd: no borrow
            add(one, c);
            add(minusOne, c);
            // Skipped when the low digit is all ones, since adding 1 would carry into the next
            // digit.
            if (c[0] != 0xFFFFFFFFu) {
                plusOne[0] += 1;
                add(plusOne, c);  // b > c
            }
            // A common factor of 3: no inverse.
            Number three(n, 0), b3(2 * n), c3(2 * n);
            three[0] = 3;
            Number halfB = randomNumber(rng, n, Shape::Random), halfC = c;
            halfB[n - 1] >>= 4;
            halfC[n - 1] >>= 4;
            mul(b3.data(), halfB.data(), three.data(), n);
            mul(c3.data(), halfC.data(), three.data(), n);
            Number bb(b3.begin(), b3.begin() + n), cc(c3.begin(), c3.begin() + n);
            // 3 * halfC is odd only when halfC is odd. For n = 1 the shift can make it even, so
            // only odd multiples of 3 are tested as moduli.
            if (cc[0] & 1) add(bb, cc);
        }
    Number three{3, 0}, two{2, 0}, zero{0, 0};
    add(two, three);
    // Small two-digit cases: 2 is its own inverse mod 3, and 0 has none.
    add(zero, three);
    add(zero, Number{1, 0});

    auto expected = python(kPythonMontgomery, input);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        unsigned n = static_cast<unsigned>(cases[i].c.size());
        // The output is prefilled with 0xDEAD so that a refused inverse can be checked to clear
        // it.
        Number a(n, 0xDEAD);
        bool found = modInverse(a.data(), cases[i].b.data(), cases[i].c.data(), n);
        // A modulus of 1 is expected to be refused even though python's pow returns 0 for it.
        if (expected[i] == "none" || isZero(cases[i].c.data(), n) ||
            (cases[i].c[0] == 1 && significantDigits(cases[i].c.data(), n) == 1)) {
            EXPECT_FALSE(found) << "case " << i;
            // A refused inverse must leave every output digit zero, not the prefilled value.
            EXPECT_TRUE(isZero(a.data(), n)) << "case " << i;
        } else {
            EXPECT_TRUE(found) << "case " << i;
            EXPECT_EQ(a, fromPyHex(expected[i], n)) << "case " << i << " digits " << n;
        }
    }
}

TEST_F(ArithmeticAgainstPython, ConstantTimeProductAndMasks) {
    std::vector<std::pair<Number, Number>> cases;
    std::string input;
    for (unsigned n : sizes)
        for (Shape s : shapes) {
            // Sparse second factors put many zero digits into the constant-time product, which
            // must still be exact.
            cases.push_back({randomNumber(rng, n, s), randomNumber(rng, n, Shape::Sparse)});
            input += "mul " + toPyHex(cases.back().first) + " " + toPyHex(cases.back().second) + "\n";
        }
    auto expected = python(kPythonMontgomery, input);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        unsigned n = static_cast<unsigned>(cases[i].first.size());
        Number product(2 * n);
        mulConstTime(product.data(), cases[i].first.data(), cases[i].second.data(), n);
        EXPECT_EQ(product, fromPyHex(expected[i], 2 * n)) << "case " << i;
    }
    Number zero(5, 0), one(5, 0), other(5, 0);
    one[4] = 1;
    other[4] = 1;
    // The masks are all ones for true and zero for false. zero is all zero digits, while one has
    // only its top digit set.
    EXPECT_EQ(zeroMask(zero.data(), 5), 0xFFFFFFFFu);
    EXPECT_EQ(zeroMask(one.data(), 5), 0u);
    EXPECT_EQ(equalMask(one.data(), other.data(), 5), 0xFFFFFFFFu);
    // One differing low bit in an otherwise equal pair must clear the equality mask.
    other[0] = 0x80000000u;
    EXPECT_EQ(equalMask(one.data(), other.data(), 5), 0u);
}

}  // namespace
