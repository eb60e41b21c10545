// The Wireless MMX routine set: luma and chroma motion compensation, and the 4x4 transforms
// and bypass on transposed coefficients (index 4x + y, so each 64-bit load is one column),
// writing the bytes of the portable routines.
//
// The reference is read in aligned units only. A routine takes the first address of its first
// row (less 2 for a horizontal filter, less 2 pitches for a vertical one), its shift k within
// the unit and the aligned base; row r lies at base + r x pitch with the same k, so pitches
// are multiples of 8. Rows of 8-byte units are put together by WALIGNR with k; 4-byte units
// are joined into 8 bytes and shifted right by 8k.
//
// Samples are widened to four 16-bit lanes per vector; six-tap sums wrap in 16 bits (they lie
// in -2550..10710) and are narrowed with unsigned saturation. The centre's second pass
// multiplies pairs of lanes into 32-bit lanes (its sums reach 20 bits). Lane shifts use
// WALIGNR with byte counts the compiler cannot see as constants, never WALIGNI.
//
// Everything here has internal linkage apart from the set itself, and vectors move through
// memcpy: nothing compiled for Wireless MMX can be shared with code for other cores. A test
// build compiles this file against a model of the intrinsics (NUVO_IWMMXT_MODEL), which
// names the set AvcRoutinesWmmxModel.
#include "h264/avc_dsp_arm.h"

#if defined(__arm__) || defined(NUVO_IWMMXT_MODEL)

#include <cstdint>
#include <cstring>

#ifndef NUVO_IWMMXT_MODEL
#include <mmintrin.h>
#define AVC_WMMX_SET AvcRoutinesWmmx
#else
#define AVC_WMMX_SET AvcRoutinesWmmxModel
extern const AvcWmmxSet AvcRoutinesWmmxModel;
#endif

#define WMMX_INLINE static inline __attribute__((always_inline))

namespace {

WMMX_INLINE __m64 WmmxLoad8(const uint8_t* p) {
    __m64 v;
    std::memcpy(&v, __builtin_assume_aligned(p, 8), sizeof v);
    return v;
}

WMMX_INLINE void WmmxStore8(uint8_t* p, __m64 v) {
    std::memcpy(__builtin_assume_aligned(p, 8), &v, sizeof v);
}

WMMX_INLINE uint32_t WmmxLoadWord(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, __builtin_assume_aligned(p, 4), sizeof v);
    return v;
}

WMMX_INLINE __m64 WmmxLoad4(const uint8_t* p) {
    return _mm_cvtsi32_si64(int(WmmxLoadWord(p)));
}

// The low four bytes of v.
WMMX_INLINE void WmmxStore4(uint8_t* p, __m64 v) {
    const uint32_t w = uint32_t(_mm_cvtsi64_si32(v));
    std::memcpy(__builtin_assume_aligned(p, 4), &w, sizeof w);
}

// A value the compiler cannot fold, so that alignments by it stay WALIGNR.
WMMX_INLINE int WmmxOpaque(int v) {
    __asm__("" : "+r"(v));
    return v;
}

// The per-call constants: lane shifts of 1, 2 and 3 lanes for WALIGNR, and the multipliers
// and rounding terms.
struct WmmxConsts {
    int Lane1, Lane2, Lane3;
    __m64 Five, Sixteen;
};

WMMX_INLINE WmmxConsts WmmxMakeConsts() {
    return {WmmxOpaque(2), WmmxOpaque(4), WmmxOpaque(6), _mm_set1_pi16(5), _mm_set1_pi16(16)};
}

// An aligned source position: the unit-aligned base and the shift k.
struct WmmxSrc {
    const uint8_t* Base;
    int K;
};

WMMX_INLINE WmmxSrc WmmxSplit(const uint8_t* first, uintptr_t unit) {
    const int k = int(reinterpret_cast<uintptr_t>(first) & (unit - 1));
    return {first - k, k};
}

// The unrounded six-tap sum of four lanes: ((G + H) << 2 - F - I) x 5 + E + J.
WMMX_INLINE __m64 WmmxTaps(const WmmxConsts& c, __m64 e, __m64 f, __m64 g, __m64 h, __m64 i, __m64 j) {
    __m64 s = _mm_sub_pi16(_mm_sub_pi16(_mm_slli_pi16(_mm_add_pi16(g, h), 2), f), i);
    s = _mm_add_pi16(_mm_add_pi16(_mm_mullo_pi16(s, c.Five), e), j);
    return s;
}

// (s + 16) >> 5 per lane; the pack that follows saturates to 0..255.
WMMX_INLINE __m64 WmmxRound(const WmmxConsts& c, __m64 s) {
    return _mm_srai_pi16(_mm_add_pi16(s, c.Sixteen), 5);
}

// Four outputs of a row from the widened samples from 2 before them (a: 4 lanes, b: the next
// 4, n: the next); g and h receive the integer samples at offsets 0 and +1.
struct WmmxRowSums {
    __m64 Sum;
    __m64 G;
    __m64 H;
};

WMMX_INLINE WmmxRowSums WmmxRowTaps(const WmmxConsts& c, __m64 a, __m64 b, __m64 n) {
    const __m64 f = _mm_align_si64(a, b, c.Lane1);
    const __m64 g = _mm_align_si64(a, b, c.Lane2);
    const __m64 h = _mm_align_si64(a, b, c.Lane3);
    const __m64 j = _mm_align_si64(b, n, c.Lane1);
    return {WmmxTaps(c, a, f, g, h, b, j), g, h};
}

// The horizontal sums of one row of N outputs (N 4 or 8): sums[0..N/4), and the integer
// samples at offsets 0 and +1 as bytes.
template <int N>
struct WmmxHRow {
    __m64 Sum[N / 4];
    __m64 Whole;
    __m64 Right;
};

template <int N>
WMMX_INLINE WmmxHRow<N> WmmxHorizontal(const WmmxConsts& c, const uint8_t* row, int k) {
    WmmxHRow<N> out;
    const __m64 u0 = WmmxLoad8(row);
    const __m64 u1 = WmmxLoad8(row + 8);
    const __m64 r0 = _mm_align_si64(u0, u1, k);
    const __m64 l0 = _mm_unpackel_pu8(r0);
    const __m64 l1 = _mm_unpackeh_pu8(r0);
    if constexpr (N == 4) {
        const __m64 l2 = _mm_unpackel_pu8(_mm_align_si64(u1, _mm_setzero_si64(), k));
        const WmmxRowSums s = WmmxRowTaps(c, l0, l1, l2);
        out.Sum[0] = s.Sum;
        out.Whole = _mm_packs_pu16(s.G, s.G);
        out.Right = _mm_packs_pu16(s.H, s.H);
    } else {
        const __m64 r1 = _mm_align_si64(u1, WmmxLoad8(row + 16), k);
        const __m64 l2 = _mm_unpackel_pu8(r1);
        const __m64 l3 = _mm_unpackeh_pu8(r1);
        const WmmxRowSums s0 = WmmxRowTaps(c, l0, l1, l2);
        const WmmxRowSums s1 = WmmxRowTaps(c, l1, l2, l3);
        out.Sum[0] = s0.Sum;
        out.Sum[1] = s1.Sum;
        out.Whole = _mm_packs_pu16(s0.G, s1.G);
        out.Right = _mm_packs_pu16(s0.H, s1.H);
    }
    return out;
}

template <int N>
WMMX_INLINE __m64 WmmxLoadN(const uint8_t* p) {
    if constexpr (N == 4)
        return WmmxLoad4(p);
    else
        return WmmxLoad8(p);
}

template <int N>
WMMX_INLINE void WmmxStoreN(uint8_t* p, __m64 v) {
    if constexpr (N == 4)
        WmmxStore4(p, v);
    else
        WmmxStore8(p, v);
}

// Writes a row of N result bytes, averaged with the destination when Average is set.
template <int N, bool Average>
WMMX_INLINE void WmmxPut(uint8_t* d, __m64 v) {
    if constexpr (Average)
        v = _mm_avg_pu8(v, WmmxLoadN<N>(d));
    WmmxStoreN<N>(d, v);
}

// How a filter's result meets a second block.
enum WmmxSecond {
    WMMX_NONE,  // stored as it is
    WMMX_WHOLE, // averaged with the integer samples at offset 0
    WMMX_RIGHT, // ... one column right (horizontal) or one row down (vertical)
    WMMX_PLANE, // averaged with a scratch plane of rows of N bytes
};

// ---- Copy (position 0).

template <int N, bool Average>
WMMX_INLINE void WmmxCopy(uint8_t* dst, const uint8_t* src, int pitch) {
    if constexpr (N == 4) {
        const WmmxSrc s = WmmxSplit(src, 4);
        if (s.K == 0) {
            for (int y = 0; y < 4; y++)
                WmmxPut<4, Average>(dst + y * AVC_WORK_STRIDE, WmmxLoad4(s.Base + y * pitch));
        } else {
            const int shift = 8 * s.K;
            for (int y = 0; y < 4; y++) {
                const uint8_t* row = s.Base + y * pitch;
                const __m64 joined = _mm_set_pi32(int(WmmxLoadWord(row + 4)), int(WmmxLoadWord(row)));
                WmmxPut<4, Average>(dst + y * AVC_WORK_STRIDE, _mm_srli_si64(joined, shift));
            }
        }
    } else {
        const WmmxSrc s = WmmxSplit(src, 8);
        if (s.K == 0) {
            for (int y = 0; y < N; y++)
                for (int x = 0; x < N; x += 8)
                    WmmxPut<8, Average>(dst + y * AVC_WORK_STRIDE + x, WmmxLoad8(s.Base + y * pitch + x));
        } else {
            for (int y = 0; y < N; y++) {
                const uint8_t* row = s.Base + y * pitch;
                __m64 low = WmmxLoad8(row);
                for (int x = 0; x < N; x += 8) {
                    const __m64 high = WmmxLoad8(row + x + 8);
                    WmmxPut<8, Average>(dst + y * AVC_WORK_STRIDE + x, _mm_align_si64(low, high, s.K));
                    low = high;
                }
            }
        }
    }
}

// ---- Horizontal six-tap (b), alone or averaged with a second block (a, c, e, f, g, p, q, r).

template <int N, bool Average, WmmxSecond Second>
WMMX_INLINE void WmmxSixTapH(uint8_t* dst, const uint8_t* src, int pitch, const uint8_t* plane) {
    const WmmxConsts c = WmmxMakeConsts();
    const WmmxSrc s = WmmxSplit(src - 2, 8);
    for (int y = 0; y < N; y++) {
        const WmmxHRow<N> r = WmmxHorizontal<N>(c, s.Base + y * pitch, s.K);
        __m64 v;
        if constexpr (N == 4)
            v = _mm_packs_pu16(WmmxRound(c, r.Sum[0]), WmmxRound(c, r.Sum[0]));
        else
            v = _mm_packs_pu16(WmmxRound(c, r.Sum[0]), WmmxRound(c, r.Sum[1]));
        if constexpr (Second == WMMX_WHOLE)
            v = _mm_avg_pu8(v, r.Whole);
        else if constexpr (Second == WMMX_RIGHT)
            v = _mm_avg_pu8(v, r.Right);
        else if constexpr (Second == WMMX_PLANE)
            v = _mm_avg_pu8(v, WmmxLoadN<N>(plane + y * N));
        WmmxPut<N, Average>(dst + y * AVC_WORK_STRIDE, v);
    }
}

// ---- Vertical six-tap (h), alone or averaged with a second block (d, n, and i, k through
// WmmxSixTapHV's plane). The rows slide down: one new source row per output row. step is the
// destination's row step (32, or N for a scratch plane).

// Source row of the 4-wide vertical filter: widened, and as bytes.
struct WmmxVRow {
    __m64 Lo;
    __m64 Hi;
};

template <int N, bool Average, WmmxSecond Second>
WMMX_INLINE void WmmxSixTapV(uint8_t* dst, int step, const uint8_t* src, int pitch, const uint8_t* plane) {
    const WmmxConsts c = WmmxMakeConsts();
    if constexpr (N == 4) {
        // 4-byte units: one per row when k is 0, else two joined and shifted.
        const WmmxSrc s = WmmxSplit(src - 2 * pitch, 4);
        const int shift = 8 * s.K;
        auto fetch = [&](int y) -> WmmxVRow {
            const uint8_t* row = s.Base + y * pitch;
            const __m64 v = shift == 0 ? WmmxLoad4(row)
                                       : _mm_srli_si64(_mm_set_pi32(int(WmmxLoadWord(row + 4)), int(WmmxLoadWord(row))),
                                                       shift);
            return {_mm_unpackel_pu8(v), v};
        };
        WmmxVRow r0 = fetch(0), r1 = fetch(1), r2 = fetch(2), r3 = fetch(3), r4 = fetch(4);
        for (int y = 0; y < 4; y++) {
            const WmmxVRow r5 = fetch(y + 5);
            const __m64 sum = WmmxTaps(c, r0.Lo, r1.Lo, r2.Lo, r3.Lo, r4.Lo, r5.Lo);
            __m64 v = _mm_packs_pu16(WmmxRound(c, sum), WmmxRound(c, sum));
            if constexpr (Second == WMMX_WHOLE)
                v = _mm_avg_pu8(v, r2.Hi);
            else if constexpr (Second == WMMX_RIGHT)
                v = _mm_avg_pu8(v, r3.Hi);
            else if constexpr (Second == WMMX_PLANE)
                v = _mm_avg_pu8(v, WmmxLoad4(plane + y * 4));
            WmmxPut<4, Average>(dst + y * step, v);
            r0 = r1;
            r1 = r2;
            r2 = r3;
            r3 = r4;
            r4 = r5;
        }
    } else {
        // The rows stay bytes (six vectors live) and are widened where they are used.
        const WmmxSrc s = WmmxSplit(src - 2 * pitch, 8);
        auto fetch = [&](int y) -> __m64 {
            const uint8_t* row = s.Base + y * pitch;
            return _mm_align_si64(WmmxLoad8(row), WmmxLoad8(row + 8), s.K);
        };
        __m64 r0 = fetch(0), r1 = fetch(1), r2 = fetch(2), r3 = fetch(3), r4 = fetch(4);
        for (int y = 0; y < 8; y++) {
            const __m64 r5 = fetch(y + 5);
            const __m64 lo = WmmxTaps(c, _mm_unpackel_pu8(r0), _mm_unpackel_pu8(r1), _mm_unpackel_pu8(r2),
                                      _mm_unpackel_pu8(r3), _mm_unpackel_pu8(r4), _mm_unpackel_pu8(r5));
            const __m64 hi = WmmxTaps(c, _mm_unpackeh_pu8(r0), _mm_unpackeh_pu8(r1), _mm_unpackeh_pu8(r2),
                                      _mm_unpackeh_pu8(r3), _mm_unpackeh_pu8(r4), _mm_unpackeh_pu8(r5));
            __m64 v = _mm_packs_pu16(WmmxRound(c, lo), WmmxRound(c, hi));
            if constexpr (Second == WMMX_WHOLE)
                v = _mm_avg_pu8(v, r2);
            else if constexpr (Second == WMMX_RIGHT)
                v = _mm_avg_pu8(v, r3);
            else if constexpr (Second == WMMX_PLANE)
                v = _mm_avg_pu8(v, WmmxLoad8(plane + y * 8));
            WmmxPut<8, Average>(dst + y * step, v);
            r0 = r1;
            r1 = r2;
            r2 = r3;
            r3 = r4;
            r4 = r5;
        }
    }
}

// ---- Centre (j): first-pass sums of rows -2..N+2 in 16-bit lanes (rows of N lanes), then per
// output row (20 (G + H) - 5 (F + I)) by pairwise multiply-add into 32-bit lanes, plus
// E + J + 512 widened, shifted right by 10, packed to signed 16 and then to bytes.

// sums: (N + 5) x 2N bytes. A scratch plane (step N) may lie at its start: its row y falls into
// sums row y / 2, which output row y no longer needs.
template <int N>
WMMX_INLINE void WmmxSixTapHV(uint8_t* dst, int step, const uint8_t* src, int pitch, uint8_t* sums) {
    const WmmxConsts c = WmmxMakeConsts();
    const WmmxSrc s = WmmxSplit(src - 2 * pitch - 2, 8);
    for (int y = 0; y < N + 5; y++) {
        const WmmxHRow<N> r = WmmxHorizontal<N>(c, s.Base + y * pitch, s.K);
        for (int g = 0; g < N / 4; g++)
            WmmxStore8(sums + y * 2 * N + 8 * g, r.Sum[g]);
    }
    const __m64 weights = _mm_set_pi16(-5, 20, -5, 20);
    const __m64 rounding = _mm_set1_pi16(512);
    for (int y = 0; y < N; y++) {
        __m64 words[N / 4];
        for (int g = 0; g < N / 4; g++) {
            const uint8_t* at = sums + y * 2 * N + 8 * g;
            auto row = [&](int r) { return WmmxLoad8(at + r * 2 * N); };
            const __m64 ej = _mm_add_pi16(_mm_add_pi16(row(0), row(5)), rounding);
            const __m64 fi = _mm_add_pi16(row(1), row(4));
            const __m64 gh = _mm_add_pi16(row(2), row(3));
            const __m64 lo = _mm_add_pi32(_mm_madd_pi16(_mm_unpacklo_pi16(gh, fi), weights), _mm_unpackel_pi16(ej));
            const __m64 hi = _mm_add_pi32(_mm_madd_pi16(_mm_unpackhi_pi16(gh, fi), weights), _mm_unpackeh_pi16(ej));
            words[g] = _mm_packs_pi32(_mm_srai_pi32(lo, 10), _mm_srai_pi32(hi, 10));
        }
        if constexpr (N == 4)
            WmmxStore4(dst + y * step, _mm_packs_pu16(words[0], words[0]));
        else
            WmmxStore8(dst + y * step, _mm_packs_pu16(words[0], words[1]));
    }
}

// ---- The 16 positions (P = dy x 4 + dx) of a 4x4 or 8x8 block.

template <int N, int P, bool Average>
WMMX_INLINE void WmmxLumaBody(uint8_t* dst, const uint8_t* src, int pitch) {
    // The half-sample plane; with the centre the first-pass sums, which the plane overwrites.
    constexpr bool centre = P == 6 || P == 9 || P == 10 || P == 11 || P == 14;
    alignas(8) uint8_t plane[centre ? (N + 5) * N * 2 : N * N];
    (void)plane;
    constexpr int dx = P % 4;
    constexpr int dy = P / 4;
    if constexpr (P == 0) {
        WmmxCopy<N, Average>(dst, src, pitch);
    } else if constexpr (P == 1 || P == 3) { // a, c
        WmmxSixTapH<N, Average, P == 1 ? WMMX_WHOLE : WMMX_RIGHT>(dst, src, pitch, nullptr);
    } else if constexpr (P == 2) { // b
        WmmxSixTapH<N, Average, WMMX_NONE>(dst, src, pitch, nullptr);
    } else if constexpr (P == 4 || P == 12) { // d, n
        WmmxSixTapV<N, Average, P == 4 ? WMMX_WHOLE : WMMX_RIGHT>(dst, AVC_WORK_STRIDE, src, pitch, nullptr);
    } else if constexpr (P == 8) { // h
        WmmxSixTapV<N, Average, WMMX_NONE>(dst, AVC_WORK_STRIDE, src, pitch, nullptr);
    } else if constexpr (P == 10) { // j
        if constexpr (Average) {
            WmmxSixTapHV<N>(plane, N, src, pitch, plane);
            for (int y = 0; y < N; y++)
                WmmxPut<N, true>(dst + y * AVC_WORK_STRIDE, WmmxLoadN<N>(plane + y * N));
        } else {
            WmmxSixTapHV<N>(dst, AVC_WORK_STRIDE, src, pitch, plane);
        }
    } else if constexpr (P == 5 || P == 7 || P == 13 || P == 15) { // e, g, p, r
        WmmxSixTapV<N, false, WMMX_NONE>(plane, N, src + (dx == 3 ? 1 : 0), pitch, nullptr);
        WmmxSixTapH<N, Average, WMMX_PLANE>(dst, src + (dy == 3 ? pitch : 0), pitch, plane);
    } else if constexpr (P == 6 || P == 14) { // f, q
        WmmxSixTapHV<N>(plane, N, src, pitch, plane);
        WmmxSixTapH<N, Average, WMMX_PLANE>(dst, src + (dy == 3 ? pitch : 0), pitch, plane);
    } else { // i, k
        WmmxSixTapHV<N>(plane, N, src, pitch, plane);
        WmmxSixTapV<N, Average, WMMX_PLANE>(dst, AVC_WORK_STRIDE, src + (dx == 3 ? 1 : 0), pitch, plane);
    }
}

template <int N, int P, bool Average>
static void WmmxLuma(uint8_t* dst, const uint8_t* src, int pitch) {
    WmmxLumaBody<N, P, Average>(dst, src, pitch);
}

// 16x16: position 0 copies 16 wide, the others run the 8x8 routine on the four quarters (top
// left, top right, bottom left, bottom right).
template <int P, bool Average>
static void WmmxLuma16(uint8_t* dst, const uint8_t* src, int pitch) {
    if constexpr (P == 0) {
        WmmxCopy<16, Average>(dst, src, pitch);
    } else {
        WmmxLuma<8, P, Average>(dst, src, pitch);
        WmmxLuma<8, P, Average>(dst + 8, src + 8, pitch);
        src += 8 * pitch;
        WmmxLuma<8, P, Average>(dst + 8 * AVC_WORK_STRIDE, src, pitch);
        WmmxLuma<8, P, Average>(dst + 8 * AVC_WORK_STRIDE + 8, src + 8, pitch);
    }
}

// ---- Chroma: one 4x4 kernel; rows 0..4 as two aligned words joined, columns 0..3 and 1..4
// shifted out, h = (8 - dx) P0 + dx P1, then ((8 - dy) h(y) + dy h(y + 1) + 32) >> 6.

template <bool Average>
WMMX_INLINE void WmmxChroma4x4(uint8_t* dst, const uint8_t* src, int pitch, __m64 left, __m64 right, __m64 top,
                               __m64 bottom) {
    const WmmxSrc s = WmmxSplit(src, 4);
    const int shift0 = 8 * s.K;
    const int shift1 = shift0 + 8;
    const __m64 rounding = _mm_set1_pi16(32);
    __m64 above = _mm_setzero_si64();
    for (int y = 0; y < 5; y++) {
        const uint8_t* row = s.Base + y * pitch;
        const __m64 joined = _mm_set_pi32(int(WmmxLoadWord(row + 4)), int(WmmxLoadWord(row)));
        const __m64 p0 = _mm_unpackel_pu8(_mm_srli_si64(joined, shift0));
        const __m64 p1 = _mm_unpackel_pu8(_mm_srli_si64(joined, shift1));
        const __m64 h = _mm_add_pi16(_mm_mullo_pi16(p0, left), _mm_mullo_pi16(p1, right));
        if (y > 0) {
            const __m64 sum = _mm_add_pi16(_mm_add_pi16(_mm_mullo_pi16(above, top), _mm_mullo_pi16(h, bottom)), rounding);
            const __m64 v = _mm_srai_pi16(sum, 6);
            WmmxPut<4, Average>(dst + (y - 1) * AVC_WORK_STRIDE, _mm_packs_pu16(v, v));
        }
        above = h;
    }
}

template <int N, bool Average>
static void WmmxChroma(uint8_t* dst, const uint8_t* src, int pitch, int dx, int dy) {
    if ((((8 - dx) | (8 - dy)) & 7) == 0) {
        if constexpr (N == 4)
            WmmxCopy<4, Average>(dst, src, pitch);
        else
            WmmxCopy<8, Average>(dst, src, pitch);
        return;
    }
    const __m64 left = _mm_set1_pi16(short(8 - dx));
    const __m64 right = _mm_set1_pi16(short(dx));
    const __m64 top = _mm_set1_pi16(short(8 - dy));
    const __m64 bottom = _mm_set1_pi16(short(dy));
    WmmxChroma4x4<Average>(dst, src, pitch, left, right, top, bottom);
    if constexpr (N == 8) {
        WmmxChroma4x4<Average>(dst + 4 * AVC_WORK_STRIDE, src + 4 * pitch, pitch, left, right, top, bottom);
        WmmxChroma4x4<Average>(dst + 4, src + 4, pitch, left, right, top, bottom);
        WmmxChroma4x4<Average>(dst + 4 * AVC_WORK_STRIDE + 4, src + 4 * pitch + 4, pitch, left, right, top, bottom);
    }
}

// ---- 4x4 transforms and bypass.

// Adds the four 16-bit lanes of v to the four samples of a destination row, saturated.
WMMX_INLINE void WmmxAddRow(uint8_t* row, __m64 v) {
    const __m64 sum = _mm_add_pi16(_mm_unpackel_pu8(WmmxLoad4(row)), v);
    WmmxStore4(row, _mm_packs_pu16(sum, sum));
}

// The block's four vectors of four lanes, turned by 90 degrees (columns into rows).
WMMX_INLINE void WmmxTranspose(__m64& a, __m64& b, __m64& c, __m64& d) {
    const __m64 ab_lo = _mm_unpacklo_pi16(a, b);
    const __m64 cd_lo = _mm_unpacklo_pi16(c, d);
    const __m64 ab_hi = _mm_unpackhi_pi16(a, b);
    const __m64 cd_hi = _mm_unpackhi_pi16(c, d);
    a = _mm_unpacklo_pi32(ab_lo, cd_lo);
    b = _mm_unpackhi_pi32(ab_lo, cd_lo);
    c = _mm_unpacklo_pi32(ab_hi, cd_hi);
    d = _mm_unpackhi_pi32(ab_hi, cd_hi);
}

// The 1-D transform of four vectors lane by lane.
WMMX_INLINE void WmmxButterfly(__m64& k0, __m64& k1, __m64& k2, __m64& k3) {
    const __m64 e = _mm_add_pi16(k0, k2);
    const __m64 f = _mm_sub_pi16(k0, k2);
    const __m64 g = _mm_sub_pi16(_mm_srai_pi16(k1, 1), k3);
    const __m64 h = _mm_add_pi16(k1, _mm_srai_pi16(k3, 1));
    k0 = _mm_add_pi16(e, h);
    k1 = _mm_add_pi16(f, g);
    k2 = _mm_sub_pi16(f, g);
    k3 = _mm_sub_pi16(e, h);
}

static void WmmxIdctDc4x4Add(uint8_t* dst, int dc) {
    const int v = (dc + 32) >> 6;
    const __m64 add = _mm_set1_pi16(short(uint16_t(unsigned(v) & 0xFFFFu)));
    for (int y = 0; y < 4; y++)
        WmmxAddRow(dst + y * AVC_WORK_STRIDE, add);
}

static void WmmxIdct4x4Add(uint8_t* dst, int16_t* coefficients, int last) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(coefficients);
    const __m64 rounding = _mm_set1_pi16(32);
    __m64 r0, r1, r2, r3;
    if (last < 3) {
        // Only c(0, 0), c(1, 0) and c(0, 1): row 0 of the row-transformed block is
        // (a + b, a + b/2, a - b/2, a - b), row 1 is d everywhere.
        const int a = coefficients[0];
        const int b = coefficients[4];
        const int d = coefficients[1];
        const int half = int16_t(b) >> 1;
        const __m64 row0 = _mm_set_pi16(short(a - b), short(a - half), short(a + half), short(a + b));
        const __m64 base = _mm_add_pi16(row0, rounding);
        const __m64 row1 = _mm_set1_pi16(short(d));
        const __m64 row1_half = _mm_srai_pi16(row1, 1);
        r0 = _mm_add_pi16(base, row1);
        r1 = _mm_add_pi16(base, row1_half);
        r2 = _mm_sub_pi16(base, row1_half);
        r3 = _mm_sub_pi16(base, row1);
    } else {
        r0 = WmmxLoad8(bytes);
        r1 = WmmxLoad8(bytes + 8);
        r2 = WmmxLoad8(bytes + 16);
        r3 = WmmxLoad8(bytes + 24);
        WmmxButterfly(r0, r1, r2, r3);
        WmmxTranspose(r0, r1, r2, r3);
        r0 = _mm_add_pi16(r0, rounding);
        WmmxButterfly(r0, r1, r2, r3);
    }
    WmmxAddRow(dst, _mm_srai_pi16(r0, 6));
    WmmxAddRow(dst + AVC_WORK_STRIDE, _mm_srai_pi16(r1, 6));
    WmmxAddRow(dst + 2 * AVC_WORK_STRIDE, _mm_srai_pi16(r2, 6));
    WmmxAddRow(dst + 3 * AVC_WORK_STRIDE, _mm_srai_pi16(r3, 6));
}

static void WmmxBypassAdd4x4(uint8_t* dst, const int16_t* residual) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(residual);
    __m64 r0 = WmmxLoad8(bytes);
    __m64 r1 = WmmxLoad8(bytes + 8);
    __m64 r2 = WmmxLoad8(bytes + 16);
    __m64 r3 = WmmxLoad8(bytes + 24);
    WmmxTranspose(r0, r1, r2, r3);
    WmmxAddRow(dst, r0);
    WmmxAddRow(dst + AVC_WORK_STRIDE, r1);
    WmmxAddRow(dst + 2 * AVC_WORK_STRIDE, r2);
    WmmxAddRow(dst + 3 * AVC_WORK_STRIDE, r3);
}

} // namespace

#define WMMX_GROUP(n, average)                                                                               \
    WmmxLuma<n, 0, average>, WmmxLuma<n, 1, average>, WmmxLuma<n, 2, average>, WmmxLuma<n, 3, average>,      \
        WmmxLuma<n, 4, average>, WmmxLuma<n, 5, average>, WmmxLuma<n, 6, average>, WmmxLuma<n, 7, average>,  \
        WmmxLuma<n, 8, average>, WmmxLuma<n, 9, average>, WmmxLuma<n, 10, average>,                          \
        WmmxLuma<n, 11, average>, WmmxLuma<n, 12, average>, WmmxLuma<n, 13, average>,                        \
        WmmxLuma<n, 14, average>, WmmxLuma<n, 15, average>

#define WMMX_GROUP16(average)                                                                                \
    WmmxLuma16<0, average>, WmmxLuma16<1, average>, WmmxLuma16<2, average>, WmmxLuma16<3, average>,          \
        WmmxLuma16<4, average>, WmmxLuma16<5, average>, WmmxLuma16<6, average>, WmmxLuma16<7, average>,      \
        WmmxLuma16<8, average>, WmmxLuma16<9, average>, WmmxLuma16<10, average>, WmmxLuma16<11, average>,    \
        WmmxLuma16<12, average>, WmmxLuma16<13, average>, WmmxLuma16<14, average>, WmmxLuma16<15, average>

const AvcWmmxSet AVC_WMMX_SET = {
    {WMMX_GROUP(4, false), WMMX_GROUP(8, false), WMMX_GROUP16(false), WMMX_GROUP(4, true), WMMX_GROUP(8, true),
     WMMX_GROUP16(true)},
    {nullptr, WmmxChroma<4, false>, WmmxChroma<8, false>, nullptr, WmmxChroma<4, true>, WmmxChroma<8, true>},
    WmmxIdctDc4x4Add,
    WmmxIdct4x4Add,
    WmmxBypassAdd4x4,
};

#endif
