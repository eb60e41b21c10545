// 64-bit scaling (a x b / c) with exact 128-bit products, and bit counting.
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

namespace {

// An unsigned 128-bit value as two halves; armel has no native 128-bit type.
struct Wide {
    uint64_t Hi, Lo;
};

uint64_t Magnitude(int64_t v)
{
    return v < 0 ? 0 - uint64_t(v) : uint64_t(v);
}

Wide MultiplyMagnitudes(uint64_t a, uint64_t b)
{
    const uint64_t aLo = a & 0xFFFFFFFF, aHi = a >> 32;
    const uint64_t bLo = b & 0xFFFFFFFF, bHi = b >> 32;
    const uint64_t low = aLo * bLo;
    const uint64_t mid1 = aHi * bLo, mid2 = aLo * bHi;
    const uint64_t middle = (low >> 32) + (mid1 & 0xFFFFFFFF) + (mid2 & 0xFFFFFFFF);
    return {aHi * bHi + (mid1 >> 32) + (mid2 >> 32) + (middle >> 32),
            (middle << 32) | (low & 0xFFFFFFFF)};
}

// The signed value of magnitude m, saturated to the int64 range.
int64_t Saturate(Wide m, bool negative)
{
    const uint64_t limit = negative ? uint64_t(1) << 63 : uint64_t(INT64_MAX);
    if (m.Hi != 0 || m.Lo > limit)
        return negative ? INT64_MIN : INT64_MAX;
    return negative ? int64_t(0 - m.Lo) : int64_t(m.Lo);
}

}  // namespace

int64_t MulShift128(int64_t a, int64_t b, int s)
{
    s &= 63;
    const bool negative = (a < 0) != (b < 0);
    const Wide m = MultiplyMagnitudes(Magnitude(a), Magnitude(b));
    Wide q = s == 0 ? m : Wide{m.Hi >> s, (m.Lo >> s) | (m.Hi << (64 - s))};
    // An arithmetic shift of a negative value rounds away from zero in magnitude.
    const uint64_t dropped = s == 0 ? 0 : m.Lo & ((uint64_t(1) << s) - 1);
    if (negative && dropped != 0 && ++q.Lo == 0)
        ++q.Hi;
    return Saturate(q, negative);
}

int64_t MulDiv128(int64_t a, int64_t b, int64_t c)
{
    if (c == 0)
        return 0;
    const bool negative = ((a < 0) != (b < 0)) != (c < 0);
    const Wide m = MultiplyMagnitudes(Magnitude(a), Magnitude(b));
    const uint64_t d = Magnitude(c);
    if (m.Hi == 0)
        return Saturate({0, m.Lo / d}, negative);
    if (m.Hi >= d)  // the quotient needs more than 64 bits
        return negative ? INT64_MIN : INT64_MAX;
    // Restoring division of the low half, with the high half as the first remainder. The
    // remainder stays below d <= 2^63, so doubling it never carries out.
    uint64_t q = 0, remainder = m.Hi;
    for (int bit = 63; bit >= 0; --bit) {
        remainder = remainder << 1 | (m.Lo >> bit & 1);
        if (remainder >= d) {
            remainder -= d;
            q |= uint64_t(1) << bit;
        }
    }
    return Saturate({0, q}, negative);
}
