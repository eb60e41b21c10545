#include "runtime/muldiv.h"

#include <cstdint>

int64_t MulDiv64(int64_t a, int64_t b, int64_t c)
{
    if (c == 0)
        return 0;
    // The product wraps modulo 2^64, as the platform's multiplication does.
    const int64_t product = int64_t(uint64_t(a) * uint64_t(b));
    // INT64_MIN / -1 traps on x86-64; the ARM runtime's division wraps.
    if (c == -1)
        return int64_t(0 - uint64_t(product));
    return product / c;
}

int32_t MulDiv64Int(int64_t a, int64_t b, int64_t c)
{
    return int32_t(uint32_t(uint64_t(MulDiv64(a, b, c))));
}
