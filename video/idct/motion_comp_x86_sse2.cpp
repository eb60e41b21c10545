// The SSE2 motion-compensation set: the half-pel predictors and averages of 8x8 blocks and the
// block copies, a row of eight pixels in the low half of a register, loaded from any address
// (the source row and, across, the one that starts a byte later: no byte beyond those the
// portable routines read). The rounding-0 averages are PAVGB; the rounding-1 ones take back the
// half PAVGB rounded up where the two sums are odd; the four-sample averages add in 16-bit
// lanes. The 4x4 bilinear predictors of the reduced sizes weigh two rows a register in 16-bit
// lanes.
#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "video/idct/motion_comp.h"

namespace {

enum Sse2McKind { kSse2Full, kSse2HalfH, kSse2HalfV, kSse2HalfHV };

inline __m128i Sse2Load8(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void Sse2Store8(uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// Per byte (a + b + 1) >> 1, or (a + b) >> 1 when Down.
template <bool Down>
inline __m128i Sse2Average2(__m128i a, __m128i b) {
    const __m128i up = _mm_avg_epu8(a, b);
    if constexpr (Down)
        return _mm_sub_epi8(up, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
    return up;
}

// The sums a + b of a row and the row a byte later, in 16-bit lanes.
inline __m128i Sse2PairSums(const uint8_t* p) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_add_epi16(_mm_unpacklo_epi8(Sse2Load8(p), zero), _mm_unpacklo_epi8(Sse2Load8(p + 1), zero));
}

// Eight pixels (a + b + c + d + 2) >> 2, or + 1 when Down, from the pair sums of two rows.
template <bool Down>
inline __m128i Sse2Average4(__m128i upper, __m128i lower) {
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(upper, lower), _mm_set1_epi16(Down ? 1 : 2));
    const __m128i v = _mm_srli_epi16(sum, 2);
    return _mm_packus_epi16(v, v);
}

// 8x8 pixels of the Kind prediction; with Average the prediction (rounding type 0) is
// averaged into dst instead of stored.
template <Sse2McKind Kind, bool Down, bool Average>
void Sse2Block8(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    __m128i previous;
    if constexpr (Kind == kSse2HalfV)
        previous = Sse2Load8(src);
    else if constexpr (Kind == kSse2HalfHV)
        previous = Sse2PairSums(src);
    for (int r = 0; r < 8; ++r) {
        __m128i p;
        if constexpr (Kind == kSse2Full) {
            p = Sse2Load8(src);
        } else if constexpr (Kind == kSse2HalfH) {
            p = Sse2Average2<Down>(Sse2Load8(src), Sse2Load8(src + 1));
        } else if constexpr (Kind == kSse2HalfV) {
            const __m128i below = Sse2Load8(src + srcStride);
            p = Sse2Average2<Down>(previous, below);
            previous = below;
        } else {
            const __m128i below = Sse2PairSums(src + srcStride);
            p = Sse2Average4<Down>(previous, below);
            previous = below;
        }
        if constexpr (Average)
            p = _mm_avg_epu8(Sse2Load8(dst), p);
        Sse2Store8(dst, p);
        src += srcStride;
        dst += dstStride;
    }
}

template <Sse2McKind Kind, bool Down>
void Sse2Predict8(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    Sse2Block8<Kind, Down, false>(src, dst, srcStride, dstStride);
}

template <Sse2McKind Kind>
void Sse2AverageBlock8(const uint8_t* src, uint8_t* scratch, int srcStride) {
    Sse2Block8<Kind, false, true>(src, scratch, srcStride, MC_SCRATCH_STRIDE);
}

// Four bytes of a row.
inline __m128i Sse2Load4(const uint8_t* p) {
    return _mm_loadu_si32(p);
}

// Rows r and r + 1 of a 4-wide block, four 16-bit lanes each.
inline __m128i Sse2TwoRows4(const uint8_t* p, int stride) {
    return _mm_unpacklo_epi8(_mm_unpacklo_epi32(Sse2Load4(p), Sse2Load4(p + stride)), _mm_setzero_si128());
}

// The 4x4 bilinear prediction at (FX, FY) quarters, rounding type R: two rows a register, each
// sample (sum of the weighted neighbours + 8 - R) >> 4 in 16-bit lanes; with Average the
// prediction (type 0) is averaged into the 8-stride scratch. Only the neighbours of nonzero
// weight are read.
template <int FX, int FY, int R, bool Average>
void Sse2Bilinear4(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    const __m128i round = _mm_set1_epi16(int16_t(8 - R));
    for (int r = 0; r < 4; r += 2) {
        const uint8_t* s = src + ptrdiff_t(r) * srcStride;
        __m128i sum = _mm_mullo_epi16(Sse2TwoRows4(s, srcStride), _mm_set1_epi16((4 - FX) * (4 - FY)));
        if constexpr (FX != 0)
            sum = _mm_add_epi16(sum, _mm_mullo_epi16(Sse2TwoRows4(s + 1, srcStride), _mm_set1_epi16(FX * (4 - FY))));
        if constexpr (FY != 0)
            sum = _mm_add_epi16(sum, _mm_mullo_epi16(Sse2TwoRows4(s + srcStride, srcStride), _mm_set1_epi16((4 - FX) * FY)));
        if constexpr (FX != 0 && FY != 0)
            sum = _mm_add_epi16(sum, _mm_mullo_epi16(Sse2TwoRows4(s + srcStride + 1, srcStride), _mm_set1_epi16(FX * FY)));
        const __m128i v = _mm_srli_epi16(_mm_add_epi16(sum, round), 4);
        __m128i pixels = _mm_packus_epi16(v, v);
        uint8_t* d = dst + ptrdiff_t(r) * dstStride;
        if constexpr (Average)
            pixels = _mm_avg_epu8(_mm_unpacklo_epi32(Sse2Load4(d), Sse2Load4(d + dstStride)), pixels);
        _mm_storeu_si32(d, pixels);
        _mm_storeu_si32(d + dstStride, _mm_srli_si128(pixels, 4));
    }
}

template <int Index, int R>
void Sse2Predict4(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    Sse2Bilinear4<(Index & 3), (Index >> 2), R, false>(src, dst, srcStride, dstStride);
}

template <int Index>
void Sse2Average4(const uint8_t* src, uint8_t* scratch, int srcStride) {
    Sse2Bilinear4<(Index & 3), (Index >> 2), 0, true>(src, scratch, srcStride, MC_SCRATCH_STRIDE);
}

template <int R, int... I>
constexpr auto Sse2Predict4Set(std::integer_sequence<int, I...>) {
    return std::array<McPredictFn, MC_QUARTER_PEL>{Sse2Predict4<I, R>...};
}

template <int... I>
constexpr auto Sse2Average4Set(std::integer_sequence<int, I...>) {
    return std::array<McAverageFn, MC_QUARTER_PEL>{Sse2Average4<I>...};
}

void Sse2CopyAligned4(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    for (int r = 0; r < 4; ++r)
        _mm_storeu_si32(dst + ptrdiff_t(r) * dstStride, _mm_loadu_si32(src + ptrdiff_t(r) * srcStride));
}

void Sse2CopyAligned8(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    for (int r = 0; r < 8; ++r)
        Sse2Store8(dst + ptrdiff_t(r) * dstStride, Sse2Load8(src + ptrdiff_t(r) * srcStride));
}

// 16 rows of 16 bytes, from any source alignment.
void Sse2Copy16(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    for (int r = 0; r < 16; ++r)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + ptrdiff_t(r) * dstStride),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + ptrdiff_t(r) * srcStride)));
}

McRoutines Sse2MakeSet() {
    McRoutines set = *McRoutinesPortable();
    const McPredictFn predict[MC_ROUNDINGS][MC_HALF_PEL] = {
        {Sse2Predict8<kSse2Full, false>, Sse2Predict8<kSse2HalfH, false>, Sse2Predict8<kSse2HalfV, false>,
         Sse2Predict8<kSse2HalfHV, false>},
        {Sse2Predict8<kSse2Full, false>, Sse2Predict8<kSse2HalfH, true>, Sse2Predict8<kSse2HalfV, true>,
         Sse2Predict8<kSse2HalfHV, true>},
    };
    const McAverageFn average[MC_HALF_PEL] = {Sse2AverageBlock8<kSse2Full>, Sse2AverageBlock8<kSse2HalfH>,
                                              Sse2AverageBlock8<kSse2HalfV>, Sse2AverageBlock8<kSse2HalfHV>};
    for (int rounding = 0; rounding < MC_ROUNDINGS; ++rounding)
        for (int index = 0; index < MC_HALF_PEL; ++index)
            set.Predict8[rounding][index] = predict[rounding][index];
    for (int index = 0; index < MC_HALF_PEL; ++index)
        set.Average8[index] = average[index];
    const auto sequence = std::make_integer_sequence<int, MC_QUARTER_PEL>();
    const auto round0 = Sse2Predict4Set<0>(sequence);
    const auto round1 = Sse2Predict4Set<1>(sequence);
    const auto averages = Sse2Average4Set(sequence);
    for (int index = 0; index < MC_QUARTER_PEL; ++index) {
        set.Predict4[0][index] = round0[index];
        set.Predict4[1][index] = round1[index];
        set.Average4[index] = averages[index];
    }
    set.CopyAligned4 = Sse2CopyAligned4;
    set.CopyAligned8 = Sse2CopyAligned8;
    set.CopyAligned16 = Sse2Copy16;
    set.Copy16 = Sse2Copy16;
    return set;
}

}  // namespace

const McRoutines* McRoutinesX86Sse2() {
    static const McRoutines set = Sse2MakeSet();
    return &set;
}
