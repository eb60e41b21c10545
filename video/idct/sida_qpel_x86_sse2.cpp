// The SSE2 quarter-pel position functions of the SIDA node: the portable interpolation (8-tap
// filter with the block edges mirrored, then the average with the full- or half-sample
// neighbour) with eight outputs in the 16-bit lanes of a register. A row's taps are loads of
// the row, those that reach past its ends completed with the mirrored samples by shuffles;
// the columns' taps are whole rows, the mirrored ones taken from their mirror rows. Filter
// sums lie within -3570 .. 11730, so 16-bit lanes hold them; the clip to 0..255 is the
// unsigned pack.
#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "video/idct/sida.h"

namespace {

inline __m128i QpelSse2Widen(const uint8_t* p, bool high) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return high ? _mm_unpackhi_epi8(v, _mm_setzero_si128()) : _mm_unpacklo_epi8(v, _mm_setzero_si128());
}

inline __m128i QpelSse2Widen8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// The half-sample values of eight lanes from their taps t[0..7] (the samples 3 before to 4
// after), rounded, scaled and clipped to bytes in the low half of the result.
template <int ROUND>
inline __m128i QpelSse2Filter(const __m128i* t) {
    const __m128i a = _mm_add_epi16(t[3], t[4]);
    const __m128i b = _mm_add_epi16(t[2], t[5]);
    const __m128i c = _mm_add_epi16(t[1], t[6]);
    const __m128i d = _mm_add_epi16(t[0], t[7]);
    __m128i sum = _mm_mullo_epi16(a, _mm_set1_epi16(20));
    sum = _mm_sub_epi16(sum, _mm_mullo_epi16(b, _mm_set1_epi16(6)));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(c, _mm_set1_epi16(3)));
    sum = _mm_sub_epi16(sum, d);
    sum = _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(16 - ROUND)), 5);
    return _mm_packus_epi16(sum, sum);
}

// Per byte (a + b + 1) >> 1, or (a + b) >> 1 with ROUND.
template <int ROUND>
inline __m128i QpelSse2Mean(__m128i a, __m128i b) {
    const __m128i up = _mm_avg_epu8(a, b);
    if constexpr (ROUND != 0)
        return _mm_sub_epi8(up, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
    return up;
}

inline __m128i QpelSse2Load(const uint8_t* p, int n) {
    return n == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                   : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void QpelSse2Store(uint8_t* p, __m128i v, int n) {
    if (n == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// The low 64 bits of low with the high 64 bits of high.
inline __m128i QpelSse2Join(__m128i low, __m128i high) {
    return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(high), _mm_castsi128_pd(low)));
}

// Tap J of the eight outputs from X0 (0 or 8) of a row of N + 1 samples, each tap the
// samples 3 before to 4 after the outputs, those beyond the row mirrored at its ends (before
// it s2 s1 s0, after it s[N] s[N - 1] s[N - 2]). The taps are built in registers from loads of
// the row itself: a tap laid out in memory by byte stores and loaded back could not take the
// stores' values straight from them and would wait for them to land.
template <int N, int X0, int J>
inline __m128i QpelSse2Tap(const uint8_t* s) {
    constexpr int first = X0 + J - 3;
    if constexpr (first < 0) {
        // Taps 0-2 of the first outputs: w = s0..s7.
        const __m128i w = QpelSse2Widen8(s);
        if constexpr (J == 0)
            return QpelSse2Join(_mm_shufflelo_epi16(w, _MM_SHUFFLE(0, 0, 1, 2)), _mm_slli_si128(w, 6));
        else if constexpr (J == 1)
            return QpelSse2Join(_mm_shufflelo_epi16(w, _MM_SHUFFLE(1, 0, 0, 1)), _mm_slli_si128(w, 4));
        else
            return QpelSse2Join(_mm_shufflelo_epi16(w, _MM_SHUFFLE(2, 1, 0, 0)), _mm_slli_si128(w, 2));
    } else if constexpr (first + 7 > N) {
        // Taps 5-7 of the last outputs: w = the eight samples ending with s[N].
        const __m128i w = QpelSse2Widen8(s + N - 7);
        if constexpr (J == 5)
            return QpelSse2Join(_mm_srli_si128(w, 2), _mm_shufflehi_epi16(w, _MM_SHUFFLE(3, 3, 2, 1)));
        else if constexpr (J == 6)
            return QpelSse2Join(_mm_srli_si128(w, 4), _mm_shufflehi_epi16(w, _MM_SHUFFLE(2, 3, 3, 2)));
        else
            return QpelSse2Join(_mm_srli_si128(w, 6), _mm_shufflehi_epi16(w, _MM_SHUFFLE(1, 2, 3, 3)));
    } else {
        return QpelSse2Widen8(s + first);
    }
}

template <int N, int X0, size_t... J>
inline void QpelSse2TapsOf(const uint8_t* s, __m128i* t, std::index_sequence<J...>) {
    ((t[J] = QpelSse2Tap<N, X0, int(J)>(s)), ...);
}

template <int N, int X0>
inline void QpelSse2Taps(const uint8_t* s, __m128i* t) {
    QpelSse2TapsOf<N, X0>(s, t, std::make_index_sequence<8>{});
}

// One row at horizontal position FX (1-3): the half-sample row between the N + 1 samples at
// src, averaged with the full samples left (FX 1) or right (FX 3) of it.
template <int N, int FX, int ROUND>
inline __m128i QpelSse2Row(const uint8_t* s) {
    __m128i half;
    if constexpr (N == 16) {
        __m128i low[8], high[8];
        QpelSse2Taps<N, 0>(s, low);
        QpelSse2Taps<N, 8>(s, high);
        half = _mm_unpacklo_epi64(QpelSse2Filter<ROUND>(low), QpelSse2Filter<ROUND>(high));
    } else {
        __m128i t[8];
        QpelSse2Taps<N, 0>(s, t);
        half = QpelSse2Filter<ROUND>(t);
    }
    if constexpr (FX == 1)
        return QpelSse2Mean<ROUND>(half, QpelSse2Load(s, N));
    else if constexpr (FX == 3)
        return QpelSse2Mean<ROUND>(half, QpelSse2Load(s + 1, N));
    return half;
}

// Vertical position FY (1-3) of the N + 1 rows at src (stride) into dst, the rows beyond the
// block taken mirrored.
template <int N, int FY, int ROUND>
void QpelSse2Vertical(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    const uint8_t* rows[N + 8];
    for (int i = -3; i <= N + 4; ++i) {
        const int mirrored = i < 0 ? -1 - i : i > N ? 2 * N + 1 - i : i;
        rows[i + 3] = src + ptrdiff_t(mirrored) * srcStride;
    }
    for (int y = 0; y < N; ++y) {
        const uint8_t* const* r = rows + y;
        __m128i half;
        if constexpr (N == 16) {
            __m128i low[8], high[8];
            for (int j = 0; j < 8; ++j) {
                low[j] = QpelSse2Widen(r[j], false);
                high[j] = QpelSse2Widen(r[j], true);
            }
            half = _mm_unpacklo_epi64(QpelSse2Filter<ROUND>(low), QpelSse2Filter<ROUND>(high));
        } else {
            __m128i t[8];
            for (int j = 0; j < 8; ++j)
                t[j] = QpelSse2Widen8(r[j]);
            half = QpelSse2Filter<ROUND>(t);
        }
        if constexpr (FY == 1)
            half = QpelSse2Mean<ROUND>(half, QpelSse2Load(src + ptrdiff_t(y) * srcStride, N));
        else if constexpr (FY == 3)
            half = QpelSse2Mean<ROUND>(half, QpelSse2Load(src + ptrdiff_t(y + 1) * srcStride, N));
        QpelSse2Store(dst + ptrdiff_t(y) * dstStride, half, N);
    }
}

template <int N, int FX, int FY, int ROUND>
void QpelSse2Position(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    if constexpr (FY == 0) {
        for (int y = 0; y < N; ++y)
            QpelSse2Store(dst + ptrdiff_t(y) * dstStride, QpelSse2Row<N, FX, ROUND>(src + ptrdiff_t(y) * srcStride), N);
    } else if constexpr (FX == 0) {
        QpelSse2Vertical<N, FY, ROUND>(src, dst, srcStride, dstStride);
    } else {
        // The N + 1 rows of the horizontal position, with room for the last row's wide load.
        alignas(16) uint8_t rows[(N + 1) * N + 16];
        for (int y = 0; y <= N; ++y)
            QpelSse2Store(rows + y * N, QpelSse2Row<N, FX, ROUND>(src + ptrdiff_t(y) * srcStride), N);
        QpelSse2Vertical<N, FY, ROUND>(rows, dst, N, dstStride);
    }
}

template <int N, int ROUND, size_t... I>
constexpr std::array<SidaQpelFn, MC_QUARTER_PEL> QpelSse2Table(std::index_sequence<I...>) {
    return {{(I == 0 ? nullptr : &QpelSse2Position<N, int(I & 3), int(I >> 2), ROUND>)...}};
}

constexpr std::array<SidaQpelFn, MC_QUARTER_PEL> kQpelSse2Small[2] = {
    QpelSse2Table<8, 0>(std::make_index_sequence<MC_QUARTER_PEL>{}),
    QpelSse2Table<8, 1>(std::make_index_sequence<MC_QUARTER_PEL>{}),
};
constexpr std::array<SidaQpelFn, MC_QUARTER_PEL> kQpelSse2Large[2] = {
    QpelSse2Table<16, 0>(std::make_index_sequence<MC_QUARTER_PEL>{}),
    QpelSse2Table<16, 1>(std::make_index_sequence<MC_QUARTER_PEL>{}),
};

}  // namespace

const SidaQpelFn* SidaQpelTableX86Sse2(int rounding, int size) {
    const int r = rounding ? 1 : 0;
    return size == 16 ? kQpelSse2Large[r].data() : kQpelSse2Small[r].data();
}

void SidaAverageRowsX86Sse2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int width, int rows,
                            int aStride, int bStride, int dstStride, int rounding) {
    const int n = width == 16 ? 16 : 8;
    for (int y = 0; y < rows; ++y) {
        const __m128i u = QpelSse2Load(a + ptrdiff_t(y) * aStride, n);
        const __m128i v = QpelSse2Load(b + ptrdiff_t(y) * bStride, n);
        QpelSse2Store(dst + ptrdiff_t(y) * dstStride, rounding ? QpelSse2Mean<1>(u, v) : QpelSse2Mean<0>(u, v), n);
    }
}
