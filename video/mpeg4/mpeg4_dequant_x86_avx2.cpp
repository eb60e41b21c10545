// The H.263-type dequantisation of a whole block in AVX2, sixteen levels a register: the SSE2
// form's steps on registers twice as wide, so giving the portable loop's values.
#include <immintrin.h>

#include "video/mpeg4/mpeg4_blocks.h"

void Mpeg4DequantiseH263X86Avx2(int16_t* block, int quant) {
    const __m256i twiceQuant = _mm256_set1_epi16(int16_t(2 * quant));
    const __m256i offset = _mm256_set1_epi16(int16_t((quant & 1) ? quant : quant - 1));
    const __m256i high = _mm256_set1_epi16(1024);
    const __m256i low = _mm256_set1_epi16(-1024);
    const __m256i positiveCap = _mm256_set1_epi16(MPEG4_COEF_MAX);
    const __m256i zero = _mm256_setzero_si256();
    for (int i = 0; i < 64; i += 16) {
        __m256i* at = reinterpret_cast<__m256i*>(block + i);
        const __m256i level = _mm256_loadu_si256(at);
        const __m256i held = _mm256_min_epi16(_mm256_max_epi16(level, low), high);
        const __m256i size = _mm256_abs_epi16(held);
        const __m256i magnitude = _mm256_add_epi16(_mm256_mullo_epi16(size, twiceQuant), offset);
        // All ones in the lanes of negative levels: their cap is one more, their sign flipped.
        const __m256i negative = _mm256_cmpgt_epi16(zero, level);
        const __m256i cap = _mm256_sub_epi16(positiveCap, negative);
        const __m256i capped = _mm256_sub_epi16(magnitude, _mm256_subs_epu16(magnitude, cap));
        const __m256i value = _mm256_sub_epi16(_mm256_xor_si256(capped, negative), negative);
        _mm256_storeu_si256(at, _mm256_andnot_si256(_mm256_cmpeq_epi16(level, zero), value));
    }
}
