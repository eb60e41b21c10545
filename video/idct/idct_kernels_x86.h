// What the x86-64 sets of the IDCT kernels share: the passes of the portable side-by-side
// kernels on four lanes of 128-bit registers, the transpose of eight 16-bit registers, the
// store with the prediction and the DC addition. Each pass takes its 16-bit inputs in pairs into
// 32-bit products (PMADDWD, whose sums of two products of a 16-bit value with a cosine never
// overflow), adds and shifts in wrapping 32-bit lanes, and multiplies by 181 keeping the low 32
// bits, so every lane computes what the portable arithmetic computes, hostile coefficients
// included. Included by each set's source, compiled for that set's instruction level: the
// helpers are private to the including file, so that no set's code reaches another's.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/x86_simd.h"
#include "video/idct/idct_kernels.h"

// The passes' loops run over registers: unrolled, the registers stay registers.
#define IDCT_X86_UNROLL _Pragma("GCC unroll 8")

namespace {

// The cosines scaled by 2048, as the portable kernels take them.
constexpr int kIdctX86W1 = 2841;
constexpr int kIdctX86W2 = 2676;
constexpr int kIdctX86W3 = 2408;
constexpr int kIdctX86W5 = 1609;
constexpr int kIdctX86W6 = 1108;
constexpr int kIdctX86W7 = 565;

// For PMADDWD on pairs (a, b) of 16-bit lanes: a * first + b * second in each 32-bit lane.
inline __m128i IdctX86Pair(int first, int second) {
    return _mm_set1_epi32(int32_t(uint32_t(uint16_t(first)) | uint32_t(uint16_t(second)) << 16));
}

// The low 32 bits of 181 times each lane.
inline __m128i IdctX86Mul181(__m128i v) {
#if defined(__SSE4_1__)
    return _mm_mullo_epi32(v, _mm_set1_epi32(181));
#else
    const __m128i k = _mm_set1_epi32(181);
    const __m128i even = _mm_mul_epu32(v, k);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), k);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
#endif
}

// Lanes of mask from a, the others from b.
inline __m128i IdctX86Select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Pairs of lanes 0-3 (High false) or 4-7 (High true) of two 16-bit registers.
template <bool High>
inline __m128i IdctX86Interleave(__m128i a, __m128i b) {
    return High ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
}

// The last butterfly of both transforms: the even sums q and the odd terms p, r into y[0..7].
inline void IdctX86Outputs(__m128i q0, __m128i q3, __m128i q7, __m128i q8, __m128i p1, __m128i p6, __m128i r2,
                           __m128i r4, __m128i* y) {
    y[0] = _mm_add_epi32(q7, p1);
    y[1] = _mm_add_epi32(q3, r2);
    y[2] = _mm_add_epi32(q0, r4);
    y[3] = _mm_add_epi32(q8, p6);
    y[4] = _mm_sub_epi32(q8, p6);
    y[5] = _mm_sub_epi32(q0, r4);
    y[6] = _mm_sub_epi32(q3, r2);
    y[7] = _mm_sub_epi32(q7, p1);
}

// The eight-point transform of one pass on four lanes (columns or rows) of the eight 16-bit
// registers x, the results before their final shift. Pass 1 rounds its centre products at 8
// bits and takes the direct products kW3 x1, kW5 x1 in the lanes of direct (a 32-bit mask);
// pass 2 rounds its centre products at 3 and 5 bits.
template <int Pass, bool High>
inline void IdctX86EightPoint(const __m128i* x, __m128i direct, __m128i* y) {
    const __m128i x17 = IdctX86Interleave<High>(x[1], x[7]);
    const __m128i x35 = IdctX86Interleave<High>(x[3], x[5]);
    const __m128i x26 = IdctX86Interleave<High>(x[2], x[6]);
    const __m128i x04 = IdctX86Interleave<High>(x[0], x[4]);
    const __m128i round = _mm_set1_epi32(Pass == 1 ? 128 : 65536);
    const __m128i o4 = _mm_madd_epi16(x17, IdctX86Pair(kIdctX86W1, kIdctX86W7));
    const __m128i o5 = _mm_madd_epi16(x17, IdctX86Pair(kIdctX86W7, -kIdctX86W1));
    const __m128i o6 = _mm_madd_epi16(x35, IdctX86Pair(kIdctX86W3, kIdctX86W5));
    const __m128i o7 = _mm_madd_epi16(x35, IdctX86Pair(-kIdctX86W5, kIdctX86W3));
    const __m128i e2 = _mm_madd_epi16(x26, IdctX86Pair(kIdctX86W6, -kIdctX86W2));
    const __m128i e3 = _mm_madd_epi16(x26, IdctX86Pair(kIdctX86W2, kIdctX86W6));
    const __m128i s0 = _mm_add_epi32(_mm_madd_epi16(x04, IdctX86Pair(2048, 2048)), round);
    const __m128i s1 = _mm_add_epi32(_mm_madd_epi16(x04, IdctX86Pair(2048, -2048)), round);
    const __m128i p1 = _mm_add_epi32(o4, o6);
    const __m128i p4 = _mm_sub_epi32(o4, o6);
    const __m128i p5 = _mm_sub_epi32(o5, o7);
    const __m128i p6 = _mm_add_epi32(o5, o7);
    const __m128i q0 = _mm_sub_epi32(s1, e2);
    const __m128i q3 = _mm_add_epi32(s1, e2);
    const __m128i q7 = _mm_add_epi32(s0, e3);
    const __m128i q8 = _mm_sub_epi32(s0, e3);
    __m128i r2, r4;
    if constexpr (Pass == 1) {
        const __m128i half = _mm_set1_epi32(128);
        r2 = _mm_srai_epi32(_mm_add_epi32(IdctX86Mul181(_mm_add_epi32(p4, p5)), half), 8);
        r4 = _mm_srai_epi32(_mm_add_epi32(IdctX86Mul181(_mm_sub_epi32(p4, p5)), half), 8);
        r2 = IdctX86Select(direct, _mm_madd_epi16(x17, IdctX86Pair(kIdctX86W3, 0)), r2);
        r4 = IdctX86Select(direct, _mm_madd_epi16(x17, IdctX86Pair(kIdctX86W5, 0)), r4);
    } else {
        const __m128i four = _mm_set1_epi32(4);
        const __m128i sixteen = _mm_set1_epi32(16);
        r2 = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(p4, p5), four), 3);
        r4 = _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(p4, p5), four), 3);
        r2 = _mm_srai_epi32(_mm_add_epi32(IdctX86Mul181(r2), sixteen), 5);
        r4 = _mm_srai_epi32(_mm_add_epi32(IdctX86Mul181(r4), sixteen), 5);
    }
    IdctX86Outputs(q0, q3, q7, q8, p1, p6, r2, r4, y);
}

// The second pass of the narrow kernels on four lanes of x0..x3, the results before their
// shift by 14.
template <bool High>
inline void IdctX86FourPoint(const __m128i* x, __m128i* y) {
    const __m128i one = _mm_set1_epi16(1);
    const __m128i x0 = IdctX86Interleave<High>(x[0], one);
    const __m128i x1 = IdctX86Interleave<High>(x[1], one);
    const __m128i x2 = IdctX86Interleave<High>(x[2], one);
    const __m128i x3 = IdctX86Interleave<High>(x[3], one);
    const __m128i a = _mm_madd_epi16(x0, IdctX86Pair(256, 8192));
    const __m128i o4 = _mm_srai_epi32(_mm_madd_epi16(x1, IdctX86Pair(kIdctX86W1, 4)), 3);
    const __m128i o5 = _mm_srai_epi32(_mm_madd_epi16(x1, IdctX86Pair(kIdctX86W7, 4)), 3);
    const __m128i o6 = _mm_srai_epi32(_mm_madd_epi16(x3, IdctX86Pair(kIdctX86W3, 4)), 3);
    const __m128i o7 = _mm_srai_epi32(_mm_madd_epi16(x3, IdctX86Pair(-kIdctX86W5, 4)), 3);
    const __m128i e3 = _mm_srai_epi32(_mm_madd_epi16(x2, IdctX86Pair(kIdctX86W2, 4)), 3);
    const __m128i e2 = _mm_srai_epi32(_mm_madd_epi16(x2, IdctX86Pair(kIdctX86W6, 4)), 3);
    const __m128i p1 = _mm_add_epi32(o4, o6);
    const __m128i p4 = _mm_sub_epi32(o4, o6);
    const __m128i p6 = _mm_add_epi32(o5, o7);
    const __m128i p5 = _mm_sub_epi32(o5, o7);
    const __m128i q7 = _mm_add_epi32(a, e3);
    const __m128i q8 = _mm_sub_epi32(a, e3);
    const __m128i q3 = _mm_add_epi32(a, e2);
    const __m128i q0 = _mm_sub_epi32(a, e2);
    const __m128i half = _mm_set1_epi32(128);
    const __m128i r2 = _mm_srai_epi32(_mm_add_epi32(IdctX86Mul181(_mm_add_epi32(p4, p5)), half), 8);
    const __m128i r4 = _mm_srai_epi32(_mm_add_epi32(IdctX86Mul181(_mm_sub_epi32(p4, p5)), half), 8);
    IdctX86Outputs(q0, q3, q7, q8, p1, p6, r2, r4, y);
}

// Bits 8-23 of each 32-bit lane as a signed value: the first pass's shift and its cut to the
// 16 bits it is stored in.
inline __m128i IdctX86Pass1Value(__m128i v) {
    return _mm_srai_epi32(_mm_slli_epi32(v, 8), 16);
}

// The rows of 16-bit values plus the prediction when given, clipped to 0..255 and stored.
inline void IdctX86Store(const __m128i* rows, uint8_t* dst, int stride, const uint8_t* prediction) {
    const __m128i zero = _mm_setzero_si128();
    IDCT_X86_UNROLL
    for (int r = 0; r < 8; r += 2) {
        __m128i upper = rows[r];
        __m128i lower = rows[r + 1];
        if (prediction) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction + IDCT_PREDICTION_STRIDE * r));
            upper = _mm_add_epi16(upper, _mm_unpacklo_epi8(p, zero));
            lower = _mm_add_epi16(lower, _mm_unpackhi_epi8(p, zero));
        }
        const __m128i pixels = _mm_packus_epi16(upper, lower);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + ptrdiff_t(r) * stride), pixels);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + ptrdiff_t(r + 1) * stride), _mm_srli_si128(pixels, 8));
    }
}

// The first pass of the narrow kernels (four columns: low[i] holds value i of columns 0-3 in
// 32-bit lanes) cut to 16 bits and turned: y[k] holds column k of every row.
inline void IdctX86NarrowTurn(const __m128i* low, __m128i* y) {
    __m128i b[4];  // rows 2j (lanes 0-3) and 2j + 1 (lanes 4-7)
    IDCT_X86_UNROLL
    for (int j = 0; j < 4; ++j)
        b[j] = _mm_packs_epi32(IdctX86Pass1Value(low[2 * j]), IdctX86Pass1Value(low[2 * j + 1]));
    const __m128i t0 = _mm_unpacklo_epi16(b[0], b[1]);  // rows 0 and 2
    const __m128i t1 = _mm_unpackhi_epi16(b[0], b[1]);  // rows 1 and 3
    const __m128i t2 = _mm_unpacklo_epi16(b[2], b[3]);
    const __m128i t3 = _mm_unpackhi_epi16(b[2], b[3]);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1);  // columns 0 and 1 of rows 0-3
    const __m128i u1 = _mm_unpackhi_epi16(t0, t1);  // columns 2 and 3 of rows 0-3
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3);
    const __m128i u3 = _mm_unpackhi_epi16(t2, t3);
    y[0] = _mm_unpacklo_epi64(u0, u2);
    y[1] = _mm_unpackhi_epi64(u0, u2);
    y[2] = _mm_unpacklo_epi64(u1, u3);
    y[3] = _mm_unpackhi_epi64(u1, u3);
}

// The block as eight registers x[i] holding value i of every column: its rows, or turned its
// columns; the narrow turned kernels read rows 0-3 only.
template <bool Narrow, bool Turned>
inline void IdctX86Load(const int16_t* block, __m128i* x) {
    IDCT_X86_UNROLL
    for (int i = 0; i < 8; ++i)
        x[i] = Turned && Narrow && i >= 4 ? _mm_setzero_si128()
                                          : _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
    if constexpr (Turned)
        X86Transpose8x16(x);
}

// The columns whose values past x1 are zero, as 16-bit lanes of all ones: the first pass takes
// direct products there.
inline __m128i IdctX86Direct(const __m128i* x) {
    const __m128i rest = _mm_or_si128(_mm_or_si128(_mm_or_si128(x[2], x[3]), _mm_or_si128(x[4], x[5])),
                                      _mm_or_si128(x[6], x[7]));
    return _mm_cmpeq_epi16(rest, _mm_setzero_si128());
}

// The narrow second pass's results, held to -256..256 (beyond which the clip gives 0 or 255
// with any prediction) as 16-bit values.
inline __m128i IdctX86NarrowValue(__m128i low, __m128i high) {
    const __m128i value = _mm_packs_epi32(_mm_srai_epi32(low, 14), _mm_srai_epi32(high, 14));
    return _mm_max_epi16(_mm_min_epi16(value, _mm_set1_epi16(256)), _mm_set1_epi16(-256));
}

inline void IdctX86AddDc(int dc, uint8_t* dst, int stride, const uint8_t* prediction) {
    const int magnitude = std::abs(dc);
    const __m128i lanes = _mm_set1_epi8(char(magnitude > 255 ? 255 : magnitude));
    IDCT_X86_UNROLL
    for (int r = 0; r < 8; r += 2) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction + IDCT_PREDICTION_STRIDE * r));
        const __m128i pixels = dc < 0 ? _mm_subs_epu8(p, lanes) : _mm_adds_epu8(p, lanes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + ptrdiff_t(r) * stride), pixels);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + ptrdiff_t(r + 1) * stride), _mm_srli_si128(pixels, 8));
    }
}

}  // namespace
