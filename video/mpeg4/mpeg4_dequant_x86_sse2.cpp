// The H.263-type dequantisation of a whole block in SSE2, eight levels a register, giving the
// portable loop's values: the level held within -1024..1024 before its magnitude is taken (a
// larger one saturates with any quantiser, and so does 1024), the magnitude wrapping to 16 bits
// as the portable one does, then capped at 2047 (positive) or 2048 (negative) by the unsigned
// saturating subtraction; a level 0 stays 0.
#include <emmintrin.h>

#include "video/mpeg4/mpeg4_blocks.h"

void Mpeg4DequantiseH263X86Sse2(int16_t* block, int quant) {
    const __m128i twiceQuant = _mm_set1_epi16(int16_t(2 * quant));
    const __m128i offset = _mm_set1_epi16(int16_t((quant & 1) ? quant : quant - 1));
    const __m128i high = _mm_set1_epi16(1024);
    const __m128i low = _mm_set1_epi16(-1024);
    const __m128i positiveCap = _mm_set1_epi16(MPEG4_COEF_MAX);
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) {
        __m128i* at = reinterpret_cast<__m128i*>(block + i);
        const __m128i level = _mm_loadu_si128(at);
        const __m128i held = _mm_min_epi16(_mm_max_epi16(level, low), high);
        const __m128i size = _mm_max_epi16(held, _mm_sub_epi16(zero, held));
        const __m128i magnitude = _mm_add_epi16(_mm_mullo_epi16(size, twiceQuant), offset);
        // All ones in the lanes of negative levels: their cap is one more, their sign flipped.
        const __m128i negative = _mm_cmpgt_epi16(zero, level);
        const __m128i cap = _mm_sub_epi16(positiveCap, negative);
        const __m128i capped = _mm_sub_epi16(magnitude, _mm_subs_epu16(magnitude, cap));
        const __m128i value = _mm_sub_epi16(_mm_xor_si128(capped, negative), negative);
        _mm_storeu_si128(at, _mm_andnot_si128(_mm_cmpeq_epi16(level, zero), value));
    }
}
