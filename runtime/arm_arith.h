// 32-bit arithmetic as the ARM registers do it, for the fixed-point code whose results must
// match its ARM routine sets bit for bit: sums, differences, products and left shifts wrap at
// 32 bits (computed unsigned, so that no build meets signed overflow), right shifts of signed
// values are arithmetic, and a product's high word is that of the 64-bit product (SMULL,
// SMMUL).
//
// 32-bit arithmetic as the ARM registers do it (wrapping sums, products and shifts, high words of
// products, shifts by any amount), which the fixed-point audio code shares with its ARM routines.
#pragma once

#include <cstdint>

[[gnu::always_inline]] constexpr int32_t ArmAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
[[gnu::always_inline]] constexpr int32_t ArmSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
[[gnu::always_inline]] constexpr int32_t ArmNeg(int32_t a) { return int32_t(0u - uint32_t(a)); }
[[gnu::always_inline]] constexpr int32_t ArmMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
// A left shift by 0..31.
[[gnu::always_inline]] constexpr int32_t ArmShl(int32_t a, int n) { return int32_t(uint32_t(a) << n); }

// The low word of a wider value (what a register keeps of it).
[[gnu::always_inline]] constexpr int32_t ArmWrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// The high word of the 64-bit product.
[[gnu::always_inline]] constexpr int32_t ArmMulHigh(int32_t a, int32_t b) { return int32_t((int64_t(a) * b) >> 32); }

// A sample times a value with 31 fraction bits: the high word shifted back by one (the lowest
// bit is lost).
[[gnu::always_inline]] constexpr int32_t ArmMulQ31(int32_t a, int32_t b) { return ArmShl(ArmMulHigh(a, b), 1); }

// Shifts by any amount, as a shift by a register: a left shift by 32 or more gives 0, a right
// shift by 32 or more the sign.
[[gnu::always_inline]] constexpr int32_t ArmShlAny(int32_t a, int n) { return n >= 32 ? 0 : ArmShl(a, n); }
[[gnu::always_inline]] constexpr int32_t ArmSarAny(int32_t a, int n) { return a >> (n >= 32 ? 31 : n); }
// A left shift by n, or a right shift by -n when n is negative.
[[gnu::always_inline]] constexpr int32_t ArmShift(int32_t a, int n) { return n < 0 ? ArmSarAny(a, -n) : ArmShlAny(a, n); }
