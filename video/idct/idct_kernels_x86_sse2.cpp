// The SSE2 set of the integer IDCT kernels: the portable side-by-side passes with the columns
// (then the rows) in the lanes of 128-bit registers, four 32-bit lanes at a time
// (idct_kernels_x86.h). The first pass's results are cut to 16 bits as the portable pass stores
// them; between the passes and before the store the 8x8 values are transposed. The DC addition
// is a saturating byte addition or subtraction. The kernels read their block and never write it
// (the portable ones use it as their work area, which callers do not read back); the reduced
// sizes are the portable kernels.
#include "video/idct/idct_kernels_x86.h"

namespace {

// An 8x8 kernel. Narrow reads columns 0-3 of the block (turned: rows 0-3) only; Turned takes
// row c of the block as column c.
template <bool Narrow, bool Turned>
void Sse2Idct(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction) {
    __m128i x[8];
    IdctX86Load<Narrow, Turned>(block, x);
    // First pass, columns in the lanes: x[i] holds value i of every column.
    const __m128i direct = IdctX86Direct(x);
    __m128i low[8], high[8];
    IdctX86EightPoint<1, false>(x, _mm_unpacklo_epi16(direct, direct), low);
    __m128i y[8];
    // Second pass, rows in the lanes: y[k] holds column k of every row.
    if constexpr (Narrow) {
        IdctX86NarrowTurn(low, y);
    } else {
        IdctX86EightPoint<1, true>(x, _mm_unpackhi_epi16(direct, direct), high);
        IDCT_X86_UNROLL
        for (int i = 0; i < 8; ++i)
            y[i] = _mm_packs_epi32(IdctX86Pass1Value(low[i]), IdctX86Pass1Value(high[i]));
        X86Transpose8x16(y);
    }
    __m128i v[8];
    if constexpr (Narrow) {
        IdctX86FourPoint<false>(y, low);
        IdctX86FourPoint<true>(y, high);
        IDCT_X86_UNROLL
        for (int k = 0; k < 8; ++k)
            v[k] = IdctX86NarrowValue(low[k], high[k]);
    } else {
        IdctX86EightPoint<2, false>(y, _mm_setzero_si128(), low);
        IdctX86EightPoint<2, true>(y, _mm_setzero_si128(), high);
        // Shifted by 17 every wrapped 32-bit value fits 16 bits.
        IDCT_X86_UNROLL
        for (int k = 0; k < 8; ++k)
            v[k] = _mm_packs_epi32(_mm_srai_epi32(low[k], 17), _mm_srai_epi32(high[k], 17));
    }
    // v[k] holds column k of every row: turned back into rows.
    X86Transpose8x16(v);
    IdctX86Store(v, dst, stride, prediction);
}

constexpr IdctKernels kIdctSse2 = {Sse2Idct<false, false>, Sse2Idct<true, false>, Sse2Idct<false, true>,
                                   Sse2Idct<true, true>, IdctX86AddDc, Idct4x4, IdctAddDc4x4, Idct2x2};

}  // namespace

const IdctKernels* IdctKernelsX86Sse2() {
    return &kIdctSse2;
}
