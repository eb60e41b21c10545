// 64-bit scaling between time bases and byte positions.
#pragma once

#include <cstdint>

// (a x b) / c: the product is taken modulo 2^64 and divided truncating toward zero.
// c = 0 gives 0; INT64_MIN / -1 wraps to INT64_MIN.
int64_t MulDiv64(int64_t a, int64_t b, int64_t c);
// The same computation; the low 32 bits of the result.
int32_t MulDiv64Int(int64_t a, int64_t b, int64_t c);

// Exact signed products through a 128-bit intermediate, for scales whose products outgrow 64
// bits (32.32 fixed point, nanosecond times by large rates). Results beyond the int64 range
// saturate to INT64_MIN or INT64_MAX.
// (a x b) >> s, shifting arithmetically (rounding toward minus infinity); s is taken in 0..63.
int64_t MulShift128(int64_t a, int64_t b, int s);
// (a x b) / c, truncating toward zero; c = 0 gives 0.
int64_t MulDiv128(int64_t a, int64_t b, int64_t c);
