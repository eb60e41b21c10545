// 64-bit scaling between time bases and byte positions.
#pragma once

#include <cstdint>

// (a x b) / c: the product is taken modulo 2^64 and divided truncating toward zero.
// c = 0 gives 0; INT64_MIN / -1 wraps to INT64_MIN.
int64_t MulDiv64(int64_t a, int64_t b, int64_t c);
// The same computation; the low 32 bits of the result.
int32_t MulDiv64Int(int64_t a, int64_t b, int64_t c);
