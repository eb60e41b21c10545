/*
 * Checks three ways of scaling 64-bit integers that differ in how they treat a wide product.
 * MulDiv64 keeps the product modulo 2^64 before it divides, and MulDiv64Int returns the low 32
 * bits of the same result. MulShift128 and MulDiv128 keep the exact product and saturate the
 * result to the int64_t range, the shift rounding down and the division toward zero. Tables fix
 * the edge cases, then random operands from fixed seeds are compared with separate reference
 * arithmetic, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "runtime/muldiv.h"

namespace {

// A reference that shares no arithmetic with the implementation: the product modulo 2^64
// from 32-bit partial products, the quotient by restoring division of the magnitudes.
int64_t Reference(int64_t a, int64_t b, int64_t c)
{
    // A zero divisor yields 0 by agreement with MulDiv64; without this the loop below would
    // subtract zero and set every quotient bit.
    if (c == 0)
        return 0;
    const uint64_t ua = uint64_t(a), ub = uint64_t(b);
    const uint64_t lo = (ua & 0xFFFFFFFF) * (ub & 0xFFFFFFFF);
    // The product of the two high halves is left out because it is a multiple of 2^64. The sum may
    // wrap as well, since the shift by 32 keeps just its low half.
    const uint64_t cross = (ua >> 32) * (ub & 0xFFFFFFFF) + (ua & 0xFFFFFFFF) * (ub >> 32);
    const uint64_t product = lo + (cross << 32);

    // The sign comes from the wrapped product, not from a and b: INT64_MAX * 2 wraps to -2, and
    // dividing by 2 must give -1.
    const bool negative = (int64_t(product) < 0) != (c < 0);
    // Negating in unsigned arithmetic turns INT64_MIN into 2^63, where a signed negation would
    // overflow.
    const uint64_t n = int64_t(product) < 0 ? 0 - product : product;
    const uint64_t d = c < 0 ? 0 - uint64_t(c) : uint64_t(c);
    uint64_t quotient = 0, remainder = 0;
    for (int bit = 63; bit >= 0; --bit) {
        // The remainder stays below d, which is at most 2^63, so doubling it and adding a bit
        // still fits 64 bits.
        remainder = remainder << 1 | (n >> bit & 1);
        if (remainder >= d) {
            remainder -= d;
            quotient |= uint64_t(1) << bit;
        }
    }
    return int64_t(negative ? 0 - quotient : quotient);
}

#ifdef __SIZEOF_INT128__
// A second reference from the compiler's own wide arithmetic: the product through __int128
// truncated to 64 bits, then divided.
int64_t Reference128(int64_t a, int64_t b, int64_t c)
{
    if (c == 0)
        return 0;
    // Two 64-bit factors give at most 2^126, so the wide product is exact before it is cut to 64
    // bits.
    const int64_t product = int64_t(uint64_t((unsigned __int128)((__int128)a * b)));
    // The division is done in 128 bits so that INT64_MIN / -1 gives 2^63 and then wraps to
    // INT64_MIN; in 64 bits it would overflow.
    return int64_t(uint64_t((unsigned __int128)((__int128)product / c)));
}
#endif

}  // namespace

TEST(MulDiv64, EdgeCases)
{
    struct Case {
        int64_t A, B, C, Result;
        // What MulDiv64Int must return: the low 32 bits of Result, read as a signed number.
        int32_t Low;
    };
    const int64_t min = INT64_MIN;
    // In the last row 44100000 / 16384 is about 2691.65, and the fraction is dropped.
    const Case cases[] = {
        {int64_t(1) << 40, 3, 4, int64_t(3) << 38, 0},
        {123456789, 987654321, 0, 0, 0},
        {min, 0, 0, 0, 0},
        {min, 1, -1, min, 0},  // wraps as the ARM runtime's division does
        {min, -1, 1, min, 0},  // the product wraps first
        {int64_t(1) << 32, 3, 1, int64_t(3) << 32, 0},
        {(int64_t(1) << 32) + 5, 1, 1, (int64_t(1) << 32) + 5, 5},
        {int64_t(3) << 30, 1, 1, int64_t(3) << 30, int32_t(0xC0000000u)},  // above 2^31
        {-7, 1, 2, -3, -3},  // truncates toward zero
        {7, -1, 2, -3, -3},
        {-7, -1, -2, -3, -3},
        {INT64_MAX, 2, 2, -1, -1},  // the product modulo 2^64 is -2
        {1000, 44100, 16384, 2691, 2691},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MulDiv64(c.A, c.B, c.C), c.Result) << c.A << " * " << c.B << " / " << c.C;
        EXPECT_EQ(MulDiv64Int(c.A, c.B, c.C), c.Low) << c.A << " * " << c.B << " / " << c.C;
    }
}

TEST(MulDiv64, MatchesTheReferenceOnRandomTriples)
{
    std::mt19937_64 rng(42);
    // Full-width values, values of a few bits, and the usual time-base magnitudes.
    auto draw = [&rng]() -> int64_t {
        // Four kinds of operand are equally likely. The arithmetic shift spreads values over every
        // width, and the list of specials brings up zero divisors and INT64_MIN with -1, which
        // full-width values would hardly ever hit.
        switch (rng() % 4) {
        case 0: return int64_t(rng());
        case 1: return int64_t(rng()) >> (rng() % 64);
        case 2: return int64_t(rng() % 2000001) - 1000000;
        default: {
            const int64_t specials[] = {0, 1, -1, 2, INT64_MIN, INT64_MAX, 16384, 1000, 90000};
            return specials[rng() % 9];
        }
        }
    };
    for (int i = 0; i < 200000; ++i) {
        const int64_t a = draw(), b = draw(), c = draw();
        const int64_t expected = Reference(a, b, c);
        ASSERT_EQ(MulDiv64(a, b, c), expected) << a << " * " << b << " / " << c;
        // The narrowing goes through unsigned types, so it takes the low 32 bits and does not
        // clamp.
        ASSERT_EQ(MulDiv64Int(a, b, c), int32_t(uint32_t(uint64_t(expected))))
            << a << " * " << b << " / " << c;
#ifdef __SIZEOF_INT128__
        // The two references are also held against each other, so that a mistake in one is not
        // blamed on the function under test.
        ASSERT_EQ(expected, Reference128(a, b, c)) << a << " * " << b << " / " << c;
#endif
    }
}

TEST(MulShift128, ExactProductsShiftedAndSaturated)
{
    struct Case {
        int64_t A, B;
        int S;
        int64_t Result;
    };
    const int64_t min = INT64_MIN, max = INT64_MAX;
    // A negative product shows the rounding: -3 >> 1 is -1.5 and gives -2. At the upper limit, min
    // * min is 2^126, and shifting by 63 leaves 2^63, one more than max can hold.
    const Case cases[] = {
        {int64_t(2148) << 32, 1000000, 32, 2148000000},  // the product needs 75 bits
        {-(int64_t(5) << 32) - 1, 1000000, 32, -5000001},  // rounds toward minus infinity
        {-3, 1, 1, -2},
        {-4, 1, 1, -2},
        {3, -1, 1, -2},
        {int64_t(1) << 40, 3, 2, int64_t(3) << 38},
        {max, 1, 0, max},
        {min, 1, 0, min},
        {min, -1, 0, max},  // 2^63 saturates
        {min, min, 63, max},
        {min, max, 63, min + 1},
        {max, max, 63, max - 1},
        {-1, 1, 63, -1},
        {1, 1, 63, 0},
        {max, 2, 1, max},
        {max, 4, 1, max},
        {min, 4, 2, min},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulShift128(c.A, c.B, c.S), c.Result) << c.A << " * " << c.B << " >> " << c.S;
}

TEST(MulShift128, EveryShiftOfProductsThatFit)
{
    // Where the product fits 64 bits the result is the language's own arithmetic shift.
    const int64_t pairs[][2] = {{0x12345678, 0x9abcdef}, {-0x12345678, 0x9abcdef},
                                {-1, 1},  {1, 1},  {-(int64_t(1) << 31), int64_t(1) << 31},
                                {0, -5}};
    // The widest product here is -2^62, so p[0] * p[1] cannot overflow.
    for (const auto& p : pairs)
        for (int s = 0; s < 64; ++s)
            ASSERT_EQ(MulShift128(p[0], p[1], s), (p[0] * p[1]) >> s) << p[0] << " >> " << s;
}

TEST(MulDiv128, ExactProductsDividedAndSaturated)
{
    struct Case {
        int64_t A, B, C, Result;
    };
    const int64_t min = INT64_MIN, max = INT64_MAX;
    // In the row max * max / min the exact quotient lies just beyond -(2^63 - 2), and cutting
    // toward zero gives min + 2.
    const Case cases[] = {
        {123, 456, 0, 0},
        {-7, 1, 2, -3},  // truncates toward zero
        {7, -1, 2, -3},
        {-7, -1, -2, -3},
        {1000000000000000000, 1000000, 1000000000, 1000000000000000},
        {7000000000, 90000, 1000000000, 630000},
        {max, max, max, max},
        {min, min, min, min},
        {max, 5, max, 5},
        {1, 1, max, 0},
        {max, max, min, min + 2},
        {min, 1, 1, min},
        {min, -1, 1, max},  // 2^63 saturates
        {min, 1, -1, max},
        {int64_t(1) << 62, 4, 1, max},
        {-(int64_t(1) << 62), 4, 1, min},
        {max, max, int64_t(1) << 62, max},  // a quotient of 65 bits
        {3000000000000000000, -3000000000000000000, 7, min},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv128(c.A, c.B, c.C), c.Result) << c.A << " * " << c.B << " / " << c.C;
}

TEST(MulDiv128, EveryDivisorMagnitude)
{
    // (q x d) / d = q for divisors 2^k - 1 and 2^k of every width and either sign, however
    // wide the product.
    const int64_t quotients[] = {1, -3, 0x7fffffff, 0x123456789abcdefLL, -INT64_MAX, INT64_MAX};
    for (int k = 1; k < 64; ++k) {
        // At k = 63 the power 2^63 is no int64_t, so its negative, INT64_MIN, stands in.
        const int64_t divisors[] = {int64_t((uint64_t(1) << k) - 1),
                                    k < 63 ? int64_t(1) << k : INT64_MIN};
        for (int64_t d : divisors)
            for (int64_t q : quotients) {
                ASSERT_EQ(MulDiv128(q, d, d), q) << q << " * " << d;
                // The factors change places and the sign flips. INT64_MIN is absent from the
                // quotients because -q would overflow.
                ASSERT_EQ(MulDiv128(d, -q, d), -q) << q << " * " << d;
            }
    }
}

#ifdef __SIZEOF_INT128__
TEST(MulDiv128, MatchesTheCompilersWideArithmetic)
{
    // Compares in 128 bits before narrowing, since a cast made first would already have lost the
    // overflow.
    auto saturate = [](__int128 v) {
        return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : int64_t(v);
    };
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200000; ++i) {
        // Random shifts vary the width of the operands, so some results fit and others saturate.
        const int64_t a = int64_t(rng()) >> (rng() % 64), b = int64_t(rng()) >> (rng() % 64);
        const int64_t c = int64_t(rng()) >> (rng() % 64);
        const int s = int(rng() % 64);
        const __int128 product = (__int128)a * b;
        ASSERT_EQ(MulShift128(a, b, s), saturate(product >> s)) << a << " * " << b << " >> " << s;
        // Division by zero is undefined for the built-in operator; the table of exact products
        // covers that case.
        if (c != 0) {
            ASSERT_EQ(MulDiv128(a, b, c), saturate(product / c)) << a << " * " << b << " / " << c;
        }
    }
}
#endif
