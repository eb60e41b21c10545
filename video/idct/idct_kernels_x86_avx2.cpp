// The AVX2 set of the integer IDCT kernels: the SSE2 set's arithmetic (idct_kernels_x86.h) with
// all eight columns (rows) of a pass in the 32-bit lanes of one 256-bit register, the products
// taken from pairs of 16-bit values in each 128-bit half. The first pass of the narrow kernels,
// four columns, stays in 128-bit registers. Compiled for AVX2 alone; taken only on a core that
// has it.
#include "video/idct/idct_kernels_x86.h"

namespace {

// Two 128-bit registers as the low and high half of one.
inline __m256i Avx2Join(__m128i low, __m128i high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// The pairs (a, b) of all eight 16-bit lanes, lanes 0-3 in the low half.
inline __m256i Avx2Pairs(__m128i a, __m128i b) {
    return Avx2Join(_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b));
}

inline __m256i Avx2Pair(int first, int second) {
    return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(first)) | uint32_t(uint16_t(second)) << 16));
}

// Eight 32-bit results as 16-bit registers: out[i] from y[i], in lane order.
inline void Avx2Narrow(const __m256i* y, __m128i* out) {
    IDCT_X86_UNROLL
    for (int i = 0; i < 8; i += 2) {
        // PACKSSDW packs within each half: the 64-bit quarters are put back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(y[i], y[i + 1]), _MM_SHUFFLE(3, 1, 2, 0));
        out[i] = _mm256_castsi256_si128(packed);
        out[i + 1] = _mm256_extracti128_si256(packed, 1);
    }
}

// The last butterfly of both transforms: the even sums q and the odd terms p, r into y[0..7].
inline void Avx2Outputs(__m256i q0, __m256i q3, __m256i q7, __m256i q8, __m256i p1, __m256i p6, __m256i r2,
                        __m256i r4, __m256i* y) {
    y[0] = _mm256_add_epi32(q7, p1);
    y[1] = _mm256_add_epi32(q3, r2);
    y[2] = _mm256_add_epi32(q0, r4);
    y[3] = _mm256_add_epi32(q8, p6);
    y[4] = _mm256_sub_epi32(q8, p6);
    y[5] = _mm256_sub_epi32(q0, r4);
    y[6] = _mm256_sub_epi32(q3, r2);
    y[7] = _mm256_sub_epi32(q7, p1);
}

// The eight-point transform of one pass on all eight lanes of x, the results before their
// final shift; pass 1 takes the direct products in the lanes of direct (a 32-bit mask).
template <int Pass>
inline void Avx2EightPoint(const __m128i* x, __m256i direct, __m256i* y) {
    const __m256i x17 = Avx2Pairs(x[1], x[7]);
    const __m256i x35 = Avx2Pairs(x[3], x[5]);
    const __m256i x26 = Avx2Pairs(x[2], x[6]);
    const __m256i x04 = Avx2Pairs(x[0], x[4]);
    const __m256i round = _mm256_set1_epi32(Pass == 1 ? 128 : 65536);
    const __m256i k181 = _mm256_set1_epi32(181);
    const __m256i o4 = _mm256_madd_epi16(x17, Avx2Pair(kIdctX86W1, kIdctX86W7));
    const __m256i o5 = _mm256_madd_epi16(x17, Avx2Pair(kIdctX86W7, -kIdctX86W1));
    const __m256i o6 = _mm256_madd_epi16(x35, Avx2Pair(kIdctX86W3, kIdctX86W5));
    const __m256i o7 = _mm256_madd_epi16(x35, Avx2Pair(-kIdctX86W5, kIdctX86W3));
    const __m256i e2 = _mm256_madd_epi16(x26, Avx2Pair(kIdctX86W6, -kIdctX86W2));
    const __m256i e3 = _mm256_madd_epi16(x26, Avx2Pair(kIdctX86W2, kIdctX86W6));
    const __m256i s0 = _mm256_add_epi32(_mm256_madd_epi16(x04, Avx2Pair(2048, 2048)), round);
    const __m256i s1 = _mm256_add_epi32(_mm256_madd_epi16(x04, Avx2Pair(2048, -2048)), round);
    const __m256i p1 = _mm256_add_epi32(o4, o6);
    const __m256i p4 = _mm256_sub_epi32(o4, o6);
    const __m256i p5 = _mm256_sub_epi32(o5, o7);
    const __m256i p6 = _mm256_add_epi32(o5, o7);
    const __m256i q0 = _mm256_sub_epi32(s1, e2);
    const __m256i q3 = _mm256_add_epi32(s1, e2);
    const __m256i q7 = _mm256_add_epi32(s0, e3);
    const __m256i q8 = _mm256_sub_epi32(s0, e3);
    __m256i r2, r4;
    if constexpr (Pass == 1) {
        const __m256i half = _mm256_set1_epi32(128);
        r2 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(p4, p5), k181), half), 8);
        r4 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(p4, p5), k181), half), 8);
        r2 = _mm256_blendv_epi8(r2, _mm256_madd_epi16(x17, Avx2Pair(kIdctX86W3, 0)), direct);
        r4 = _mm256_blendv_epi8(r4, _mm256_madd_epi16(x17, Avx2Pair(kIdctX86W5, 0)), direct);
    } else {
        const __m256i four = _mm256_set1_epi32(4);
        const __m256i sixteen = _mm256_set1_epi32(16);
        r2 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(p4, p5), four), 3);
        r4 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(p4, p5), four), 3);
        r2 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(r2, k181), sixteen), 5);
        r4 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(r4, k181), sixteen), 5);
    }
    Avx2Outputs(q0, q3, q7, q8, p1, p6, r2, r4, y);
}

// The second pass of the narrow kernels on all eight lanes of x0..x3, before the shift by 14.
inline void Avx2FourPoint(const __m128i* x, __m256i* y) {
    const __m128i one = _mm_set1_epi16(1);
    const __m256i x0 = Avx2Pairs(x[0], one);
    const __m256i x1 = Avx2Pairs(x[1], one);
    const __m256i x2 = Avx2Pairs(x[2], one);
    const __m256i x3 = Avx2Pairs(x[3], one);
    const __m256i a = _mm256_madd_epi16(x0, Avx2Pair(256, 8192));
    const __m256i o4 = _mm256_srai_epi32(_mm256_madd_epi16(x1, Avx2Pair(kIdctX86W1, 4)), 3);
    const __m256i o5 = _mm256_srai_epi32(_mm256_madd_epi16(x1, Avx2Pair(kIdctX86W7, 4)), 3);
    const __m256i o6 = _mm256_srai_epi32(_mm256_madd_epi16(x3, Avx2Pair(kIdctX86W3, 4)), 3);
    const __m256i o7 = _mm256_srai_epi32(_mm256_madd_epi16(x3, Avx2Pair(-kIdctX86W5, 4)), 3);
    const __m256i e3 = _mm256_srai_epi32(_mm256_madd_epi16(x2, Avx2Pair(kIdctX86W2, 4)), 3);
    const __m256i e2 = _mm256_srai_epi32(_mm256_madd_epi16(x2, Avx2Pair(kIdctX86W6, 4)), 3);
    const __m256i p1 = _mm256_add_epi32(o4, o6);
    const __m256i p4 = _mm256_sub_epi32(o4, o6);
    const __m256i p6 = _mm256_add_epi32(o5, o7);
    const __m256i p5 = _mm256_sub_epi32(o5, o7);
    const __m256i q7 = _mm256_add_epi32(a, e3);
    const __m256i q8 = _mm256_sub_epi32(a, e3);
    const __m256i q3 = _mm256_add_epi32(a, e2);
    const __m256i q0 = _mm256_sub_epi32(a, e2);
    const __m256i k181 = _mm256_set1_epi32(181);
    const __m256i half = _mm256_set1_epi32(128);
    const __m256i r2 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(p4, p5), k181), half), 8);
    const __m256i r4 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(p4, p5), k181), half), 8);
    Avx2Outputs(q0, q3, q7, q8, p1, p6, r2, r4, y);
}

template <bool Narrow, bool Turned>
void Avx2Idct(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction) {
    __m128i x[8];
    IdctX86Load<Narrow, Turned>(block, x);
    // First pass, columns in the lanes: x[i] holds value i of every column.
    const __m128i direct = IdctX86Direct(x);
    __m128i y[8];
    // Second pass, rows in the lanes: y[k] holds column k of every row.
    if constexpr (Narrow) {
        __m128i low[8];
        IdctX86EightPoint<1, false>(x, _mm_unpacklo_epi16(direct, direct), low);
        IdctX86NarrowTurn(low, y);
    } else {
        __m256i all[8];
        Avx2EightPoint<1>(x, _mm256_cvtepi16_epi32(direct), all);
        // Bits 8-23 of each lane as a signed value: the shift and the cut to 16 bits.
        IDCT_X86_UNROLL
        for (int i = 0; i < 8; ++i)
            all[i] = _mm256_srai_epi32(_mm256_slli_epi32(all[i], 8), 16);
        Avx2Narrow(all, y);
        X86Transpose8x16(y);
    }
    __m256i all[8];
    __m128i v[8];
    if constexpr (Narrow) {
        Avx2FourPoint(y, all);
        IDCT_X86_UNROLL
        for (int k = 0; k < 8; ++k)
            all[k] = _mm256_srai_epi32(all[k], 14);
        Avx2Narrow(all, v);
        // Beyond -256..256 the clip gives 0 or 255 with any prediction.
        IDCT_X86_UNROLL
        for (int k = 0; k < 8; ++k)
            v[k] = _mm_max_epi16(_mm_min_epi16(v[k], _mm_set1_epi16(256)), _mm_set1_epi16(-256));
    } else {
        Avx2EightPoint<2>(y, _mm256_setzero_si256(), all);
        // Shifted by 17 every wrapped 32-bit value fits 16 bits.
        IDCT_X86_UNROLL
        for (int k = 0; k < 8; ++k)
            all[k] = _mm256_srai_epi32(all[k], 17);
        Avx2Narrow(all, v);
    }
    // v[k] holds column k of every row: turned back into rows.
    X86Transpose8x16(v);
    IdctX86Store(v, dst, stride, prediction);
}

constexpr IdctKernels kIdctAvx2 = {Avx2Idct<false, false>, Avx2Idct<true, false>, Avx2Idct<false, true>,
                                   Avx2Idct<true, true>, IdctX86AddDc, Idct4x4, IdctAddDc4x4, Idct2x2};

}  // namespace

const IdctKernels* IdctKernelsX86Avx2() {
    return &kIdctAvx2;
}
