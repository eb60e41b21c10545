// Two's-complement 32-bit arithmetic of the AAC decoder: sums, products and left shifts wrap
// as the ARM registers do, computed unsigned so that no build meets signed overflow; right
// shifts of signed values are arithmetic.
#pragma once

#include <cstdint>

constexpr int32_t AacAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
constexpr int32_t AacSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
constexpr int32_t AacNeg(int32_t a) { return int32_t(0u - uint32_t(a)); }
constexpr int32_t AacMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
constexpr int32_t AacShl(int32_t a, int n) { return int32_t(uint32_t(a) << n); }

// The high word of the 64-bit product.
constexpr int32_t AacMulHigh(int32_t a, int32_t b) { return int32_t((int64_t(a) * b) >> 32); }

// A sample times a value with 31 fraction bits: the high word shifted back by one (the lowest
// bit is lost).
constexpr int32_t AacMulQ31(int32_t a, int32_t b) { return AacShl(AacMulHigh(a, b), 1); }

// Shifts by any amount, as an ARM register shift: a left shift by 32 or more gives 0, a
// right shift by 32 or more the sign.
constexpr int32_t AacShlAny(int32_t a, int n) { return n >= 32 ? 0 : AacShl(a, n); }
constexpr int32_t AacSarAny(int32_t a, int n) { return a >> (n >= 32 ? 31 : n); }
// A left shift by n, or a right shift by -n when n is negative.
constexpr int32_t AacShift(int32_t a, int n) { return n < 0 ? AacSarAny(a, -n) : AacShlAny(a, n); }
