// The SSE2 routines of the H.264 table's transforms and weighting, each giving the portable
// routine's bytes for every input: the 4x4 and 8x8 inverse transforms in 32-bit lanes (the
// portable arithmetic, whose 16-bit lanes are only taken where nothing overflows), results cut
// to 16 bits and added to the prediction with 16-bit wrapping as the portable code adds them,
// the unsigned pack as the clip; the DC additions; explicit and implicit weighting, the
// bi-predictive sums in 32-bit products (PMADDWD on the two samples and their weights).
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/x86_simd.h"
#include "h264/avc_dsp.h"
#include "h264/avc_x86.h"
#include "h264/avc_x86_rows.h"

namespace {

// The low 16 bits of each 32-bit lane as a signed value, packed: the portable int16_t casts.
inline __m128i AvcSse2Cut16(__m128i low, __m128i high) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(low, 16), 16), _mm_srai_epi32(_mm_slli_epi32(high, 16), 16));
}

// 16-bit values to 32-bit lanes.
inline __m128i AvcSse2WidenLow(__m128i v) {
    return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}

inline __m128i AvcSse2WidenHigh(__m128i v) {
    return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
}

// Four registers of four 32-bit lanes transposed.
inline void AvcSse2Transpose4(__m128i* r) {
    const __m128i a = _mm_unpacklo_epi32(r[0], r[1]);
    const __m128i b = _mm_unpackhi_epi32(r[0], r[1]);
    const __m128i c = _mm_unpacklo_epi32(r[2], r[3]);
    const __m128i d = _mm_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm_unpacklo_epi64(a, c);
    r[1] = _mm_unpackhi_epi64(a, c);
    r[2] = _mm_unpacklo_epi64(b, d);
    r[3] = _mm_unpackhi_epi64(b, d);
}

// The 4x4 butterfly on the lanes of four inputs.
inline void AvcSse2Butterfly4(__m128i* d) {
    const __m128i e = _mm_add_epi32(d[0], d[2]);
    const __m128i f = _mm_sub_epi32(d[0], d[2]);
    const __m128i g = _mm_sub_epi32(_mm_srai_epi32(d[1], 1), d[3]);
    const __m128i h = _mm_add_epi32(d[1], _mm_srai_epi32(d[3], 1));
    d[0] = _mm_add_epi32(e, h);
    d[1] = _mm_add_epi32(f, g);
    d[2] = _mm_sub_epi32(f, g);
    d[3] = _mm_sub_epi32(e, h);
}

// Rows of 16-bit residual added to N-byte rows of the work buffer with 16-bit wrapping,
// clipped by the unsigned pack.
template <int N>
inline void AvcSse2AddRow(uint8_t* dst, __m128i residual) {
    const __m128i p = _mm_unpacklo_epi8(AvcSse2LoadRow<N>(dst), _mm_setzero_si128());
    const __m128i v = _mm_add_epi16(p, residual);
    AvcSse2StoreRow<N>(dst, _mm_packus_epi16(v, v));
}

void AvcSse2Idct4x4Add(uint8_t* dst, int16_t* c, int last) {
    __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8));
    if (last < 3) {
        // Only raster positions 0, 1 and 4 count.
        low = _mm_and_si128(low, _mm_setr_epi16(-1, -1, 0, 0, -1, 0, 0, 0));
        high = _mm_setzero_si128();
    }
    // d[y] holds row y; turned, d[k] holds input k of every row.
    __m128i d[4] = {AvcSse2WidenLow(low), AvcSse2WidenHigh(low), AvcSse2WidenLow(high), AvcSse2WidenHigh(high)};
    AvcSse2Transpose4(d);
    AvcSse2Butterfly4(d);  // d[x]: output x of every row
    AvcSse2Transpose4(d);  // d[y]: row y, the inputs of every column
    AvcSse2Butterfly4(d);  // d[y]: output y of every column
    const __m128i round = _mm_set1_epi32(32);
    for (int y = 0; y < 4; y += 2) {
        const __m128i residual = AvcSse2Cut16(_mm_srai_epi32(_mm_add_epi32(d[y], round), 6),
                                              _mm_srai_epi32(_mm_add_epi32(d[y + 1], round), 6));
        AvcSse2AddRow<4>(dst + y * AVC_WORK_STRIDE, residual);
        AvcSse2AddRow<4>(dst + (y + 1) * AVC_WORK_STRIDE, _mm_srli_si128(residual, 8));
    }
}

// One value, held to -256..256 (beyond which every sum clips alike), added to N x N samples.
template <int N>
void AvcSse2AddConstant(uint8_t* dst, int value) {
    const __m128i v = _mm_set1_epi16(int16_t(value < -256 ? -256 : value > 256 ? 256 : value));
    for (int y = 0; y < N; y++)
        AvcSse2AddRow<N>(dst + y * AVC_WORK_STRIDE, v);
}

void AvcSse2IdctDc4x4Add(uint8_t* dst, int dc) {
    AvcSse2AddConstant<4>(dst, (dc + 32) >> 6);
}

// The 8x8 butterfly on the lanes of eight inputs.
inline void AvcSse2Butterfly8(__m128i* d) {
    const __m128i a0 = _mm_add_epi32(d[0], d[4]);
    const __m128i a4 = _mm_sub_epi32(d[0], d[4]);
    const __m128i a2 = _mm_sub_epi32(_mm_srai_epi32(d[2], 1), d[6]);
    const __m128i a6 = _mm_add_epi32(d[2], _mm_srai_epi32(d[6], 1));
    const __m128i b0 = _mm_add_epi32(a0, a6);
    const __m128i b2 = _mm_add_epi32(a4, a2);
    const __m128i b4 = _mm_sub_epi32(a4, a2);
    const __m128i b6 = _mm_sub_epi32(a0, a6);
    const __m128i a1 = _mm_sub_epi32(_mm_sub_epi32(_mm_sub_epi32(d[5], d[3]), d[7]), _mm_srai_epi32(d[7], 1));
    const __m128i a3 = _mm_sub_epi32(_mm_sub_epi32(_mm_add_epi32(d[1], d[7]), d[3]), _mm_srai_epi32(d[3], 1));
    const __m128i a5 = _mm_add_epi32(_mm_add_epi32(_mm_sub_epi32(d[7], d[1]), d[5]), _mm_srai_epi32(d[5], 1));
    const __m128i a7 = _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(d[3], d[5]), d[1]), _mm_srai_epi32(d[1], 1));
    const __m128i b1 = _mm_add_epi32(a1, _mm_srai_epi32(a7, 2));
    const __m128i b7 = _mm_sub_epi32(a7, _mm_srai_epi32(a1, 2));
    const __m128i b3 = _mm_add_epi32(a3, _mm_srai_epi32(a5, 2));
    const __m128i b5 = _mm_sub_epi32(_mm_srai_epi32(a3, 2), a5);
    d[0] = _mm_add_epi32(b0, b7);
    d[1] = _mm_add_epi32(b2, b5);
    d[2] = _mm_add_epi32(b4, b3);
    d[3] = _mm_add_epi32(b6, b1);
    d[4] = _mm_sub_epi32(b6, b1);
    d[5] = _mm_sub_epi32(b4, b3);
    d[6] = _mm_sub_epi32(b2, b5);
    d[7] = _mm_sub_epi32(b0, b7);
}

// One pass of the 8x8 transform on eight 16-bit registers (register k holds input k of eight
// lines), the results cut to 16 bits after their shift.
template <int Shift>
inline void AvcSse2Pass8(__m128i* r) {
    __m128i low[8], high[8];
    for (int k = 0; k < 8; k++) {
        low[k] = AvcSse2WidenLow(r[k]);
        high[k] = AvcSse2WidenHigh(r[k]);
    }
    AvcSse2Butterfly8(low);
    AvcSse2Butterfly8(high);
    for (int k = 0; k < 8; k++)
        r[k] = AvcSse2Cut16(_mm_srai_epi32(low[k], Shift), _mm_srai_epi32(high[k], Shift));
}

void AvcSse2Idct8x8Add(uint8_t* dst, int16_t* c, int last) {
    if (last == 0) {
        AvcSse2AddConstant<8>(dst, (c[0] + 32) >> 6);
        return;
    }
    // The rows the transform reads, and of each the inputs: positions 0, 1 and 8 up to scan
    // index 2, the top-left 4x4 quarter up to scan index 9.
    const int rows = last <= 9 ? (last <= 2 ? 2 : 4) : 8;
    const __m128i keep = last <= 2 ? _mm_setr_epi16(-1, -1, 0, 0, 0, 0, 0, 0)
                                   : last <= 9 ? _mm_setr_epi16(-1, -1, -1, -1, 0, 0, 0, 0) : _mm_set1_epi16(-1);
    __m128i r[8];
    for (int y = 0; y < 8; y++)
        r[y] = y < rows ? _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8 * y)), keep)
                        : _mm_setzero_si128();
    if (last <= 2)
        r[1] = _mm_and_si128(r[1], _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0));
    // The rounding of the final shift rides on the DC (a 16-bit value, as the portable sum).
    r[0] = _mm_add_epi16(r[0], _mm_setr_epi16(32, 0, 0, 0, 0, 0, 0, 0));
    X86Transpose8x16(r);  // r[k]: input k of every row
    AvcSse2Pass8<0>(r);     // r[x]: output x of every row
    X86Transpose8x16(r);  // r[y]: row y, the inputs of every column
    AvcSse2Pass8<6>(r);     // r[y]: output y of every column
    for (int y = 0; y < 8; y++)
        AvcSse2AddRow<8>(dst + y * AVC_WORK_STRIDE, r[y]);
}

// Explicit weighting of one list: clip(((w x + rounding) >> logWD) + o) in 16-bit lanes.
template <int N>
void AvcSse2WeightUni(uint8_t* dst, int log_wd, int weight, int offset) {
    const __m128i w = _mm_set1_epi16(int16_t(weight));
    const __m128i rounding = _mm_set1_epi16(int16_t(offset & ((1 << log_wd) - 1)));
    const __m128i o = _mm_set1_epi16(int16_t(offset >> log_wd));
    const __m128i shift = _mm_cvtsi32_si128(log_wd & 7);
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < N; y++) {
        uint8_t* d = dst + y * AVC_WORK_STRIDE;
        const __m128i samples = AvcSse2LoadRow<N>(d);
        auto weigh = [&](__m128i x) {
            const __m128i scaled = _mm_sra_epi16(_mm_add_epi16(_mm_mullo_epi16(w, x), rounding), shift);
            return _mm_add_epi16(scaled, o);
        };
        const __m128i low = weigh(_mm_unpacklo_epi8(samples, zero));
        const __m128i high = N == 16 ? weigh(_mm_unpackhi_epi8(samples, zero)) : low;
        AvcSse2StoreRow<N>(d, _mm_packus_epi16(low, high));
    }
}

// Weighted sum of two predictions: clip((w0 x0 + w1 x1 + o'') >> shift).
template <int N>
void AvcSse2WeightBi(uint8_t* dst, const uint8_t* second, int shift, int weight0, int weight1, int offset) {
    const __m128i weights = _mm_set1_epi32(int32_t(uint32_t(uint16_t(weight0)) | uint32_t(uint16_t(weight1)) << 16));
    const __m128i o = _mm_set1_epi32(offset);
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m128i zero = _mm_setzero_si128();
    auto weigh = [&](__m128i a, __m128i b) {
        // a, b: eight 16-bit samples of each prediction.
        const __m128i low = _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights), o), count);
        const __m128i high = _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights), o), count);
        return _mm_packs_epi32(low, high);
    };
    for (int y = 0; y < N; y++) {
        uint8_t* d = dst + y * AVC_WORK_STRIDE;
        const __m128i a = AvcSse2LoadRow<N>(d);
        const __m128i b = AvcSse2LoadRow<N>(second + y * AVC_WORK_STRIDE);
        const __m128i low = weigh(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i high = N == 16 ? weigh(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)) : low;
        AvcSse2StoreRow<N>(d, _mm_packus_epi16(low, high));
    }
}

}  // namespace

void AvcDspInstallX86Sse2Transforms(AvcDspTable* dsp) {
    dsp->Idct4x4Add = AvcSse2Idct4x4Add;
    dsp->IdctDc4x4Add = AvcSse2IdctDc4x4Add;
    dsp->Idct8x8Add = AvcSse2Idct8x8Add;
    const AvcWeightUniFn uni[4] = {AvcSse2WeightUni<2>, AvcSse2WeightUni<4>, AvcSse2WeightUni<8>, AvcSse2WeightUni<16>};
    const AvcWeightBiFn bi[4] = {AvcSse2WeightBi<2>, AvcSse2WeightBi<4>, AvcSse2WeightBi<8>, AvcSse2WeightBi<16>};
    memcpy(dsp->WeightUni, uni, sizeof uni);
    memcpy(dsp->WeightBi, bi, sizeof bi);
}
