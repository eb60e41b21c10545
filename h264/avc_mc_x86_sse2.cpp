// The SSE2 motion compensation of the H.264 table: the portable quarter-sample luma and
// eighth-sample chroma (avc_mc.cpp), a row of up to eight samples in the 16-bit lanes of a
// register. Half samples are computed row by row from six loads of the row at the taps' offsets
// (each reading only the samples the portable filter reads); the centre samples take the
// horizontal sums of the block's rows once and the portable 16-bit decomposition down the
// columns; quarter samples and the averaging forms are PAVGB, which rounds as (a + b + 1) >> 1.
#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <utility>

#include "h264/avc_dsp.h"
#include "h264/avc_x86.h"
#include "h264/avc_x86_rows.h"

namespace {

// The widest row one register of 16-bit lanes takes: blocks of 16 run as two halves.
template <int N>
constexpr int kMcGroup = N < 8 ? N : 8;

template <int W>
inline __m128i McSse2Widen(const uint8_t* p) {
    return _mm_unpacklo_epi8(AvcSse2LoadRow<W>(p), _mm_setzero_si128());
}

// (e + j) - 5 (f + i) + 20 (g + h) in 16-bit lanes (-2550..10710).
inline __m128i McSse2SixTap(__m128i e, __m128i f, __m128i g, __m128i h, __m128i i, __m128i j) {
    const __m128i outer = _mm_add_epi16(e, j);
    const __m128i inner = _mm_mullo_epi16(_mm_add_epi16(f, i), _mm_set1_epi16(5));
    const __m128i centre = _mm_mullo_epi16(_mm_add_epi16(g, h), _mm_set1_epi16(20));
    return _mm_add_epi16(_mm_sub_epi16(outer, inner), centre);
}

// The horizontal six-tap sums of W samples from p (W = 4 or 8).
template <int W>
inline __m128i McSse2SumsAcross(const uint8_t* p) {
    return McSse2SixTap(McSse2Widen<W>(p - 2), McSse2Widen<W>(p - 1), McSse2Widen<W>(p), McSse2Widen<W>(p + 1),
                        McSse2Widen<W>(p + 2), McSse2Widen<W>(p + 3));
}

// The vertical six-tap sums of W samples from p, rows pitch apart.
template <int W>
inline __m128i McSse2SumsDown(const uint8_t* p, int pitch) {
    return McSse2SixTap(McSse2Widen<W>(p - 2 * pitch), McSse2Widen<W>(p - pitch), McSse2Widen<W>(p),
                        McSse2Widen<W>(p + pitch), McSse2Widen<W>(p + 2 * pitch), McSse2Widen<W>(p + 3 * pitch));
}

// clip((sum + 16) >> 5) of one or two registers of sums, as bytes.
inline __m128i McSse2Half(__m128i low, __m128i high) {
    const __m128i sixteen = _mm_set1_epi16(16);
    return _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(low, sixteen), 5),
                            _mm_srai_epi16(_mm_add_epi16(high, sixteen), 5));
}

// Row y of the horizontal half-sample plane b of an N x N block at src.
template <int N>
inline __m128i McSse2RowH(const uint8_t* src, int pitch, int y) {
    const uint8_t* p = src + y * pitch;
    const __m128i low = McSse2SumsAcross<kMcGroup<N>>(p);
    return McSse2Half(low, N == 16 ? McSse2SumsAcross<8>(p + 8) : low);
}

// Row y of the vertical half-sample plane h.
template <int N>
inline __m128i McSse2RowV(const uint8_t* src, int pitch, int y) {
    const uint8_t* p = src + y * pitch;
    const __m128i low = McSse2SumsDown<kMcGroup<N>>(p, pitch);
    return McSse2Half(low, N == 16 ? McSse2SumsDown<8>(p + 8, pitch) : low);
}

// The centre plane j: the horizontal sums of rows -2..N+2 kept as 16-bit values, then the
// same taps down each column as the portable decomposition computes them:
// j = clip(((quarter + A) + 32) >> 6) with A = c2 + c3, B = c1 + c4, C = c0 + c5,
// p = (C - B) >> 2, q = A - B and quarter = (p >> 2) + (q >> 2) + ((p & 3) + (q & 3)) >> 2.
template <int N>
struct McSse2Centre {
    static constexpr int kGroups = N == 16 ? 2 : 1;
    __m128i Sums[N + 5][kGroups];

    McSse2Centre(const uint8_t* src, int pitch) {
        for (int r = 0; r < N + 5; r++)
            for (int g = 0; g < kGroups; g++)
                Sums[r][g] = McSse2SumsAcross<kMcGroup<N>>(src + (r - 2) * pitch + 8 * g);
    }

    __m128i Column(int y, int g) const {
        const __m128i* const c[6] = {&Sums[y][g],     &Sums[y + 1][g], &Sums[y + 2][g],
                                     &Sums[y + 3][g], &Sums[y + 4][g], &Sums[y + 5][g]};
        const __m128i a = _mm_add_epi16(*c[2], *c[3]);
        const __m128i b = _mm_add_epi16(*c[1], *c[4]);
        const __m128i cc = _mm_add_epi16(*c[0], *c[5]);
        const __m128i p = _mm_srai_epi16(_mm_sub_epi16(cc, b), 2);
        const __m128i q = _mm_sub_epi16(a, b);
        const __m128i three = _mm_set1_epi16(3);
        const __m128i rest = _mm_srai_epi16(_mm_add_epi16(_mm_and_si128(p, three), _mm_and_si128(q, three)), 2);
        const __m128i quarter = _mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(p, 2), _mm_srai_epi16(q, 2)), rest);
        return _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(quarter, a), _mm_set1_epi16(32)), 6);
    }

    __m128i Row(int y) const {
        const __m128i low = Column(y, 0);
        return _mm_packus_epi16(low, kGroups == 2 ? Column(y, 1) : low);
    }
};

// Writes row y of the prediction, averaged with the destination when Average is set.
template <int N, bool Average>
inline void McSse2Emit(uint8_t* dst, int y, __m128i v) {
    uint8_t* d = dst + y * AVC_WORK_STRIDE;
    if constexpr (Average)
        v = _mm_avg_epu8(AvcSse2LoadRow<N>(d), v);
    AvcSse2StoreRow<N>(d, v);
}

// One luma position of a 4x4, 8x8 or 16x16 block; DX and DY are the quarter-sample fractions.
template <int N, int DX, int DY, bool Average>
void McSse2Luma(uint8_t* dst, const uint8_t* src, int pitch) {
    constexpr int P = DY * 4 + DX;
    // The full sample right of or below the quarter position's half samples.
    const uint8_t* right = src + (DX == 3 ? 1 : 0);
    const uint8_t* below = src + (DY == 3 ? pitch : 0);
    if constexpr (P == 0) {
        for (int y = 0; y < N; y++)
            McSse2Emit<N, Average>(dst, y, AvcSse2LoadRow<N>(src + y * pitch));
    } else if constexpr (P == 2) {
        for (int y = 0; y < N; y++)
            McSse2Emit<N, Average>(dst, y, McSse2RowH<N>(src, pitch, y));
    } else if constexpr (P == 8) {
        for (int y = 0; y < N; y++)
            McSse2Emit<N, Average>(dst, y, McSse2RowV<N>(src, pitch, y));
    } else if constexpr (P == 1 || P == 3) {  // a, c: b with G or G + c
        for (int y = 0; y < N; y++)
            McSse2Emit<N, Average>(dst, y,
                                   _mm_avg_epu8(McSse2RowH<N>(src, pitch, y), AvcSse2LoadRow<N>(right + y * pitch)));
    } else if constexpr (P == 4 || P == 12) {  // d, n: h with G or G + r
        for (int y = 0; y < N; y++)
            McSse2Emit<N, Average>(dst, y,
                                   _mm_avg_epu8(McSse2RowV<N>(src, pitch, y), AvcSse2LoadRow<N>(below + y * pitch)));
    } else if constexpr (P == 5 || P == 7 || P == 13 || P == 15) {  // e, g, p, r: b (+ r) with h (+ c)
        for (int y = 0; y < N; y++)
            McSse2Emit<N, Average>(dst, y, _mm_avg_epu8(McSse2RowH<N>(below, pitch, y), McSse2RowV<N>(right, pitch, y)));
    } else {
        const McSse2Centre<N> centre(src, pitch);
        for (int y = 0; y < N; y++) {
            __m128i v = centre.Row(y);
            if constexpr (P == 6 || P == 14)  // f, q: j with b (+ r)
                v = _mm_avg_epu8(v, McSse2RowH<N>(below, pitch, y));
            else if constexpr (P == 9 || P == 11)  // i, k: j with h (+ c)
                v = _mm_avg_epu8(v, McSse2RowV<N>(right, pitch, y));
            McSse2Emit<N, Average>(dst, y, v);
        }
    }
}

template <int Group, int P>
constexpr AvcMcLumaFn McSse2LumaEntry() {
    return McSse2Luma<4 << (Group % 3), P % 4, P / 4, (Group >= 3)>;
}

template <int Group, int... P>
constexpr void McSse2FillGroup(std::array<AvcMcLumaFn, 96>& table, std::integer_sequence<int, P...>) {
    ((table[Group * 16 + P] = McSse2LumaEntry<Group, P>()), ...);
}

constexpr std::array<AvcMcLumaFn, 96> McSse2LumaTable() {
    std::array<AvcMcLumaFn, 96> table{};
    constexpr auto positions = std::make_integer_sequence<int, 16>{};
    McSse2FillGroup<0>(table, positions);
    McSse2FillGroup<1>(table, positions);
    McSse2FillGroup<2>(table, positions);
    McSse2FillGroup<3>(table, positions);
    McSse2FillGroup<4>(table, positions);
    McSse2FillGroup<5>(table, positions);
    return table;
}

constexpr std::array<AvcMcLumaFn, 96> kMcSse2Luma = McSse2LumaTable();

// Chroma: ((8 - dy) H0 + dy H1 + 32) >> 6 with H the horizontal sums (8 - dx) P0 + dx P1 of two
// rows, each row filtered once, in 16-bit lanes as the portable sums.
template <int N, bool Average>
void McSse2Chroma(uint8_t* dst, const uint8_t* src, int pitch, int dx, int dy) {
    if (dx == 0 && dy == 0) {
        for (int y = 0; y < N; y++)
            McSse2Emit<N, Average>(dst, y, AvcSse2LoadRow<N>(src + y * pitch));
        return;
    }
    const __m128i left = _mm_set1_epi16(int16_t(8 - dx)), right = _mm_set1_epi16(int16_t(dx));
    const __m128i top = _mm_set1_epi16(int16_t(8 - dy)), bottom = _mm_set1_epi16(int16_t(dy));
    auto across = [&](const uint8_t* p) {
        return _mm_add_epi16(_mm_mullo_epi16(McSse2Widen<N>(p), left), _mm_mullo_epi16(McSse2Widen<N>(p + 1), right));
    };
    __m128i upper = across(src);
    for (int y = 0; y < N; y++) {
        const __m128i lower = across(src + (y + 1) * pitch);
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(upper, top), _mm_mullo_epi16(lower, bottom)),
                                          _mm_set1_epi16(32));
        const __m128i v = _mm_srli_epi16(sum, 6);
        McSse2Emit<N, Average>(dst, y, _mm_packus_epi16(v, v));
        upper = lower;
    }
}

}  // namespace

void AvcDspInstallX86Sse2Mc(AvcDspTable* dsp) {
    for (int i = 0; i < 96; i++)
        dsp->McLuma[i] = kMcSse2Luma[size_t(i)];
    const AvcMcChromaFn chroma[6] = {McSse2Chroma<2, false>, McSse2Chroma<4, false>, McSse2Chroma<8, false>,
                                     McSse2Chroma<2, true>,  McSse2Chroma<4, true>,  McSse2Chroma<8, true>};
    for (int i = 0; i < 6; i++)
        dsp->McChroma[i] = chroma[i];
}
