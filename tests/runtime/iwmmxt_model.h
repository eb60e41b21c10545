// A model of the Wireless MMX intrinsics of GCC's <mmintrin.h> for the x86-64 build, written
// from the instruction definitions (saturation included), so that a routine source written
// with them compiles and runs natively and is judged on every input, also where qemu computes
// the instruction wrongly. Force-included (-include) into such a source, which then skips
// <mmintrin.h>. Only the intrinsics the routines use are modelled.
#pragma once

#include <cstdint>

#define NUVO_IWMMXT_MODEL 1

using __m64 = unsigned long long;

namespace iwmmxt_model {

inline unsigned Byte(__m64 v, int lane) { return unsigned(v >> (8 * lane)) & 0xff; }

// Applies op to each byte lane pair; op's result is taken modulo 256.
template <typename Op>
inline __m64 Bytes(__m64 a, __m64 b, Op op) {
    __m64 r = 0;
    for (int lane = 0; lane < 8; ++lane)
        r |= __m64(unsigned(op(Byte(a, lane), Byte(b, lane))) & 0xff) << (8 * lane);
    return r;
}

}  // namespace iwmmxt_model

// WALIGNR: bytes n..n + 7 of the pair (high:low), n the low three bits of the wCGR register.
static inline __m64 _mm_align_si64(__m64 low, __m64 high, int n) {
    const int bytes = n & 7;
    if (bytes == 0)
        return low;
    return (low >> (8 * bytes)) | (high << (64 - 8 * bytes));
}

// WAVG2BR: (a + b + 1) >> 1 per unsigned byte.
static inline __m64 _mm_avg_pu8(__m64 a, __m64 b) {
    return iwmmxt_model::Bytes(a, b, [](unsigned x, unsigned y) { return (x + y + 1) >> 1; });
}

// WAVG2B: (a + b) >> 1 per unsigned byte.
static inline __m64 _mm_avg2_pu8(__m64 a, __m64 b) {
    return iwmmxt_model::Bytes(a, b, [](unsigned x, unsigned y) { return (x + y) >> 1; });
}

// WADDB: byte sums modulo 256.
static inline __m64 _mm_add_pi8(__m64 a, __m64 b) {
    return iwmmxt_model::Bytes(a, b, [](unsigned x, unsigned y) { return x + y; });
}

// WADDBUS: unsigned byte sums saturated to 255.
static inline __m64 _mm_adds_pu8(__m64 a, __m64 b) {
    return iwmmxt_model::Bytes(a, b, [](unsigned x, unsigned y) { return x + y > 255 ? 255u : x + y; });
}

// WSUBBUS: unsigned byte differences saturated to 0.
static inline __m64 _mm_subs_pu8(__m64 a, __m64 b) {
    return iwmmxt_model::Bytes(a, b, [](unsigned x, unsigned y) { return x < y ? 0u : x - y; });
}

// WAND.
static inline __m64 _mm_and_si64(__m64 a, __m64 b) { return a & b; }

// WSRLD: a 64-bit logical right shift; 64 or more gives 0.
static inline __m64 _mm_srli_si64(__m64 a, int count) {
    return count < 0 || count > 63 ? 0 : a >> count;
}

// The byte in every lane.
static inline __m64 _mm_set1_pi8(char b) {
    return 0x0101010101010101ull * static_cast<unsigned char>(b);
}
