// The SSE2 deblocking edge filters: the portable lane filters (avc_deblock_kernels.cpp), the
// sixteen lines of an edge in the lanes of a register. The threshold tests run on bytes
// (saturating differences), the filter sums in 16-bit lanes, each half a register of eight
// lines; the chroma filters keep Cb's eight lines in the low half and Cr's in the high half, so
// that each half has its plane's thresholds. Vertical edges are transposed into lanes and back;
// the strong luma filters of other than 16 lines are the portable ones. The boundary strengths
// of a macroblock's edges come from its caches four segments at a time.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "h264/avc_deblock_kernels.h"
#include "h264/avc_dsp.h"
#include "h264/avc_mb_state.h"
#include "h264/avc_x86.h"

namespace {

constexpr int kDbkRow = AVC_DEBLOCK_STRIDE;
// Cr's samples lie this far right of Cb's in the work buffers.
constexpr int kDbkCr = 16;

inline __m128i DbkLoad8(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void DbkStore8(uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

inline __m128i DbkLoad16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void DbkStore16(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// |a - b| per byte.
inline __m128i DbkDistance(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// All ones in the bytes whose distance is within limit.
inline __m128i DbkWithin(__m128i distance, __m128i limit) {
    return _mm_cmpeq_epi8(_mm_subs_epu8(distance, limit), _mm_setzero_si128());
}

inline __m128i DbkLow(__m128i v) {
    return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}

inline __m128i DbkHigh(__m128i v) {
    return _mm_unpackhi_epi8(v, _mm_setzero_si128());
}

// A byte mask widened to 16-bit lanes.
inline __m128i DbkMaskLow(__m128i m) {
    return _mm_unpacklo_epi8(m, m);
}

inline __m128i DbkMaskHigh(__m128i m) {
    return _mm_unpackhi_epi8(m, m);
}

inline __m128i DbkClamp(__m128i v, __m128i low, __m128i high) {
    return _mm_min_epi16(_mm_max_epi16(v, low), high);
}

// Sixteen lines of eight samples (p3..q3, the lines kDbkRow apart, q0 at column 4) into eight
// registers of sixteen lanes, and back.
inline void DbkTransposeIn(const uint8_t* q0, __m128i* lanes) {
    __m128i half[2][4];
    for (int h = 0; h < 2; ++h) {
        const uint8_t* p = q0 - 4 + 8 * h * kDbkRow;
        __m128i r[8];
        for (int y = 0; y < 8; ++y)
            r[y] = DbkLoad8(p + y * kDbkRow);
        const __m128i b0 = _mm_unpacklo_epi8(r[0], r[1]);
        const __m128i b1 = _mm_unpacklo_epi8(r[2], r[3]);
        const __m128i b2 = _mm_unpacklo_epi8(r[4], r[5]);
        const __m128i b3 = _mm_unpacklo_epi8(r[6], r[7]);
        const __m128i c0 = _mm_unpacklo_epi16(b0, b1);
        const __m128i c1 = _mm_unpackhi_epi16(b0, b1);
        const __m128i c2 = _mm_unpacklo_epi16(b2, b3);
        const __m128i c3 = _mm_unpackhi_epi16(b2, b3);
        // Two columns of the eight lines each.
        half[h][0] = _mm_unpacklo_epi32(c0, c2);
        half[h][1] = _mm_unpackhi_epi32(c0, c2);
        half[h][2] = _mm_unpacklo_epi32(c1, c3);
        half[h][3] = _mm_unpackhi_epi32(c1, c3);
    }
    for (int k = 0; k < 4; ++k) {
        lanes[2 * k] = _mm_unpacklo_epi64(half[0][k], half[1][k]);
        lanes[2 * k + 1] = _mm_unpackhi_epi64(half[0][k], half[1][k]);
    }
}

inline void DbkTransposeOut(const __m128i* lanes, uint8_t* q0) {
    // Lines 0-7 from the low halves, 8-15 from the high ones.
    for (int h = 0; h < 2; ++h) {
        __m128i col[8];
        for (int k = 0; k < 8; ++k)
            col[k] = h ? _mm_unpackhi_epi64(lanes[k], lanes[k]) : lanes[k];
        const __m128i b0 = _mm_unpacklo_epi8(col[0], col[1]);
        const __m128i b1 = _mm_unpacklo_epi8(col[2], col[3]);
        const __m128i b2 = _mm_unpacklo_epi8(col[4], col[5]);
        const __m128i b3 = _mm_unpacklo_epi8(col[6], col[7]);
        const __m128i c0 = _mm_unpacklo_epi16(b0, b1);
        const __m128i c1 = _mm_unpackhi_epi16(b0, b1);
        const __m128i c2 = _mm_unpacklo_epi16(b2, b3);
        const __m128i c3 = _mm_unpackhi_epi16(b2, b3);
        const __m128i rows[4] = {_mm_unpacklo_epi32(c0, c2), _mm_unpackhi_epi32(c0, c2), _mm_unpacklo_epi32(c1, c3),
                                 _mm_unpackhi_epi32(c1, c3)};
        uint8_t* p = q0 - 4 + 8 * h * kDbkRow;
        for (int k = 0; k < 4; ++k) {
            DbkStore8(p + (2 * k) * kDbkRow, rows[k]);
            DbkStore8(p + (2 * k + 1) * kDbkRow, _mm_unpackhi_epi64(rows[k], rows[k]));
        }
    }
}

// Each segment's byte of the packed word for its four lanes.
inline __m128i DbkSegments(uint32_t tc0Plus1) {
    const __m128i w = _mm_cvtsi32_si128(int32_t(tc0Plus1));
    const __m128i pairs = _mm_unpacklo_epi8(w, w);
    return _mm_unpacklo_epi16(pairs, pairs);
}

// The normal luma filter (bS 1 to 3) on the lanes l[0..5] = p2 p1 p0 q0 q1 q2; c: tC0 + 1 per
// lane, 0 leaves a lane alone. l[1..4] are updated.
inline void DbkLumaNormal(__m128i* l, __m128i c, int alphaMinus1, int betaMinus1) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha = _mm_set1_epi8(char(alphaMinus1));
    const __m128i beta = _mm_set1_epi8(char(betaMinus1));
    const __m128i p2 = l[0], p1 = l[1], p0 = l[2], q0 = l[3], q1 = l[4], q2 = l[5];
    const __m128i filtered = _mm_andnot_si128(
        _mm_cmpeq_epi8(c, zero),
        _mm_and_si128(DbkWithin(DbkDistance(p0, q0), alpha),
                      _mm_and_si128(DbkWithin(DbkDistance(p1, p0), beta), DbkWithin(DbkDistance(q1, q0), beta))));
    const __m128i ap = DbkWithin(DbkDistance(p2, p0), beta);
    const __m128i aq = DbkWithin(DbkDistance(q2, q0), beta);
    const __m128i average = _mm_avg_epu8(p0, q0);
    const __m128i one = _mm_set1_epi16(1);
    __m128i out[4][2];  // p1 p0 q0 q1, halves
    for (int h = 0; h < 2; ++h) {
        auto widen = [h](__m128i v) { return h ? DbkHigh(v) : DbkLow(v); };
        auto mask = [h](__m128i m) { return h ? DbkMaskHigh(m) : DbkMaskLow(m); };
        const __m128i wp2 = widen(p2), wp1 = widen(p1), wp0 = widen(p0);
        const __m128i wq0 = widen(q0), wq1 = widen(q1), wq2 = widen(q2);
        const __m128i wavg = widen(average);
        const __m128i mf = mask(filtered), map = mask(ap), maq = mask(aq);
        const __m128i tc0 = _mm_sub_epi16(widen(c), one);
        const __m128i negativeTc0 = _mm_sub_epi16(_mm_setzero_si128(), tc0);
        const __m128i dP1 = _mm_and_si128(
            DbkClamp(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(wp2, wavg), _mm_add_epi16(wp1, wp1)), 1), negativeTc0, tc0),
            _mm_and_si128(mf, map));
        const __m128i dQ1 = _mm_and_si128(
            DbkClamp(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(wq2, wavg), _mm_add_epi16(wq1, wq1)), 1), negativeTc0, tc0),
            _mm_and_si128(mf, maq));
        const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(tc0, map), maq);
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(wq0, wp0), 2), _mm_sub_epi16(wp1, wq1)),
                                          _mm_set1_epi16(4));
        const __m128i delta = _mm_and_si128(DbkClamp(_mm_srai_epi16(sum, 3), _mm_sub_epi16(_mm_setzero_si128(), tc), tc), mf);
        out[0][h] = _mm_add_epi16(wp1, dP1);
        out[1][h] = _mm_add_epi16(wp0, delta);
        out[2][h] = _mm_sub_epi16(wq0, delta);
        out[3][h] = _mm_add_epi16(wq1, dQ1);
    }
    for (int k = 0; k < 4; ++k)
        l[1 + k] = _mm_packus_epi16(out[k][0], out[k][1]);
}

// The strong luma filter (bS 4) on the lanes l[0..7] = p3 .. q3; l[1..6] are updated.
inline void DbkLumaStrong(__m128i* l, int alphaMinus1, int betaMinus1) {
    const __m128i alpha = _mm_set1_epi8(char(alphaMinus1));
    const __m128i beta = _mm_set1_epi8(char(betaMinus1));
    const __m128i smallStep = _mm_set1_epi8(char(((alphaMinus1 + 1) >> 2) + 1));
    const __m128i p3 = l[0], p2 = l[1], p1 = l[2], p0 = l[3], q0 = l[4], q1 = l[5], q2 = l[6], q3 = l[7];
    const __m128i step = DbkDistance(p0, q0);
    const __m128i filter = _mm_and_si128(
        DbkWithin(step, alpha), _mm_and_si128(DbkWithin(DbkDistance(p1, p0), beta), DbkWithin(DbkDistance(q1, q0), beta)));
    const __m128i small = _mm_and_si128(filter, DbkWithin(step, smallStep));
    const __m128i ap = _mm_and_si128(small, DbkWithin(DbkDistance(p2, p0), beta));
    const __m128i aq = _mm_and_si128(small, DbkWithin(DbkDistance(q2, q0), beta));
    const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
    __m128i out[6][2];  // p2 p1 p0 q0 q1 q2, halves
    for (int h = 0; h < 2; ++h) {
        auto widen = [h](__m128i v) { return h ? DbkHigh(v) : DbkLow(v); };
        auto mask = [h](__m128i m) { return h ? DbkMaskHigh(m) : DbkMaskLow(m); };
        auto select = [](__m128i m, __m128i a, __m128i b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); };
        const __m128i wp3 = widen(p3), wp2 = widen(p2), wp1 = widen(p1), wp0 = widen(p0);
        const __m128i wq0 = widen(q0), wq1 = widen(q1), wq2 = widen(q2), wq3 = widen(q3);
        const __m128i mf = mask(filter), map = mask(ap), maq = mask(aq);
        const __m128i p0q0 = _mm_add_epi16(wp0, wq0);
        const __m128i weakP0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(wp1, wp1), _mm_add_epi16(wp0, wq1)), two), 2);
        const __m128i weakQ0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(wq1, wq1), _mm_add_epi16(wq0, wp1)), two), 2);
        // p2 + 2 p1 + 2 p0 + 2 q0 + q1 + 4
        const __m128i strongP0 = _mm_srai_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(wp2, wq1), _mm_slli_epi16(_mm_add_epi16(wp1, p0q0), 1)), four), 3);
        const __m128i strongP1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(wp2, wp1), p0q0), two), 2);
        // 2 p3 + 3 p2 + p1 + p0 + q0 + 4
        const __m128i strongP2 = _mm_srai_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(wp3, wp2), 1), wp2),
                                        _mm_add_epi16(wp1, p0q0)),
                          four),
            3);
        const __m128i strongQ0 = _mm_srai_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(wq2, wp1), _mm_slli_epi16(_mm_add_epi16(wq1, p0q0), 1)), four), 3);
        const __m128i strongQ1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(wq2, wq1), p0q0), two), 2);
        const __m128i strongQ2 = _mm_srai_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(wq3, wq2), 1), wq2),
                                        _mm_add_epi16(wq1, p0q0)),
                          four),
            3);
        out[0][h] = select(map, strongP2, wp2);
        out[1][h] = select(map, strongP1, wp1);
        out[2][h] = select(mf, select(map, strongP0, weakP0), wp0);
        out[3][h] = select(mf, select(maq, strongQ0, weakQ0), wq0);
        out[4][h] = select(maq, strongQ1, wq1);
        out[5][h] = select(maq, strongQ2, wq2);
    }
    for (int k = 0; k < 6; ++k)
        l[1 + k] = _mm_packus_epi16(out[k][0], out[k][1]);
}

void DbkLumaVEdge(uint8_t* q0, uint32_t tc0Plus1, int alphaMinus1, int betaMinus1) {
    __m128i lanes[8];
    DbkTransposeIn(q0, lanes);
    DbkLumaNormal(lanes + 1, DbkSegments(tc0Plus1), alphaMinus1, betaMinus1);
    DbkTransposeOut(lanes, q0);
}

void DbkLumaHEdge(uint8_t* q0, uint32_t tc0Plus1, int alphaMinus1, int betaMinus1) {
    __m128i lanes[6];
    for (int k = 0; k < 6; ++k)
        lanes[k] = DbkLoad16(q0 + (k - 3) * kDbkRow);
    DbkLumaNormal(lanes, DbkSegments(tc0Plus1), alphaMinus1, betaMinus1);
    for (int k = 1; k < 5; ++k)
        DbkStore16(q0 + (k - 3) * kDbkRow, lanes[k]);
}

void DbkLumaVEdgeBs4(uint8_t* q0, int alphaMinus1, int betaMinus1, int lines) {
    if (lines != 16) {
        FilterLumaVEdgeBs4(q0, alphaMinus1, betaMinus1, lines);
        return;
    }
    __m128i lanes[8];
    DbkTransposeIn(q0, lanes);
    DbkLumaStrong(lanes, alphaMinus1, betaMinus1);
    DbkTransposeOut(lanes, q0);
}

void DbkLumaHEdgeBs4(uint8_t* q0, int alphaMinus1, int betaMinus1, int lines) {
    if (lines != 16) {
        FilterLumaHEdgeBs4(q0, alphaMinus1, betaMinus1, lines);
        return;
    }
    __m128i lanes[8];
    for (int k = 0; k < 8; ++k)
        lanes[k] = DbkLoad16(q0 + (k - 4) * kDbkRow);
    DbkLumaStrong(lanes, alphaMinus1, betaMinus1);
    for (int k = 1; k < 7; ++k)
        DbkStore16(q0 + (k - 4) * kDbkRow, lanes[k]);
}

// Both chroma planes of an edge in the lanes l[0..3] = p1 p0 q0 q1: lanes 0-7 Cb's lines,
// 8-15 Cr's.
inline void DbkChromaIn(const uint8_t* q0, bool vertical, __m128i* l) {
    if (!vertical) {
        for (int r = 0; r < 4; ++r) {
            const uint8_t* row = q0 + (r - 2) * kDbkRow;
            l[r] = _mm_unpacklo_epi64(DbkLoad8(row), DbkLoad8(row + kDbkCr));
        }
        return;
    }
    // Line y: four samples at column -2 of row y & 7 of Cb (y < 8) or Cr; four lines a register.
    __m128i quad[4];
    for (int j = 0; j < 4; ++j) {
        int32_t v[4];
        for (int i = 0; i < 4; ++i) {
            const int y = 4 * j + i;
            memcpy(&v[i], q0 + (y & 7) * kDbkRow + (y >> 3) * kDbkCr - 2, 4);
        }
        quad[j] = _mm_setr_epi32(v[0], v[1], v[2], v[3]);
    }
    const __m128i s0 = _mm_unpacklo_epi8(quad[0], quad[1]);
    const __m128i s1 = _mm_unpackhi_epi8(quad[0], quad[1]);
    const __m128i s2 = _mm_unpacklo_epi8(quad[2], quad[3]);
    const __m128i s3 = _mm_unpackhi_epi8(quad[2], quad[3]);
    const __m128i t0 = _mm_unpacklo_epi8(s0, s1);
    const __m128i t1 = _mm_unpackhi_epi8(s0, s1);
    const __m128i t2 = _mm_unpacklo_epi8(s2, s3);
    const __m128i t3 = _mm_unpackhi_epi8(s2, s3);
    const __m128i u0 = _mm_unpacklo_epi8(t0, t1);
    const __m128i u1 = _mm_unpackhi_epi8(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi8(t2, t3);
    const __m128i u3 = _mm_unpackhi_epi8(t2, t3);
    l[0] = _mm_unpacklo_epi64(u0, u2);
    l[1] = _mm_unpackhi_epi64(u0, u2);
    l[2] = _mm_unpacklo_epi64(u1, u3);
    l[3] = _mm_unpackhi_epi64(u1, u3);
}

// p0 and q0 back.
inline void DbkChromaOut(const __m128i* l, bool vertical, uint8_t* q0) {
    if (!vertical) {
        for (int r = 1; r < 3; ++r) {
            uint8_t* row = q0 + (r - 2) * kDbkRow;
            DbkStore8(row, l[r]);
            DbkStore8(row + kDbkCr, _mm_unpackhi_epi64(l[r], l[r]));
        }
        return;
    }
    const __m128i pairs[2] = {_mm_unpacklo_epi8(l[1], l[2]), _mm_unpackhi_epi8(l[1], l[2])};
    alignas(16) uint16_t words[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(words), pairs[0]);
    _mm_store_si128(reinterpret_cast<__m128i*>(words + 8), pairs[1]);
    for (int y = 0; y < 16; ++y)
        memcpy(q0 + (y & 7) * kDbkRow + (y >> 3) * kDbkCr - 1, &words[y], 2);
}

// The thresholds of the two planes as 16-bit lanes: Cb's in the low half, Cr's in the high.
inline __m128i DbkPlanes(int cb, int cr) {
    return _mm_unpacklo_epi64(_mm_set1_epi16(int16_t(cb)), _mm_set1_epi16(int16_t(cr)));
}

inline __m128i DbkAbs16(__m128i v) {
    const __m128i sign = _mm_srai_epi16(v, 15);
    return _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
}

// The chroma line test of one half: all ones where the line is filtered.
inline __m128i DbkChromaTest(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i alpha, __m128i beta) {
    const __m128i a = _mm_cmpgt_epi16(DbkAbs16(_mm_sub_epi16(p0, q0)), alpha);
    const __m128i b = _mm_cmpgt_epi16(DbkAbs16(_mm_sub_epi16(p1, p0)), beta);
    const __m128i c = _mm_cmpgt_epi16(DbkAbs16(_mm_sub_epi16(q1, q0)), beta);
    return _mm_xor_si128(_mm_or_si128(a, _mm_or_si128(b, c)), _mm_set1_epi16(-1));
}

template <bool Strong>
void DbkChromaEdge(uint8_t* q0, bool vertical, uint32_t cbTc0Plus1, uint32_t crTc0Plus1, int cbAlphaMinus1,
                   int cbBetaMinus1, int crAlphaMinus1, int crBetaMinus1) {
    __m128i l[4];
    DbkChromaIn(q0, vertical, l);
    const __m128i alpha = DbkPlanes(cbAlphaMinus1, crAlphaMinus1);
    const __m128i beta = DbkPlanes(cbBetaMinus1, crBetaMinus1);
    // Each plane's segment bytes for its pairs of lines, as 16-bit lanes: line y of a plane
    // takes byte y / 2 of its word.
    const __m128i cb = _mm_cvtsi32_si128(int32_t(cbTc0Plus1));
    const __m128i cr = _mm_cvtsi32_si128(int32_t(crTc0Plus1));
    const __m128i spread = _mm_unpacklo_epi8(_mm_unpacklo_epi32(cb, cr), _mm_setzero_si128());
    // spread: Cb's four bytes in lanes 0-3, Cr's in 4-7; each doubled.
    const __m128i low = _mm_unpacklo_epi16(spread, spread);
    const __m128i high = _mm_unpackhi_epi16(spread, spread);
    __m128i out[2][2];
    for (int h = 0; h < 2; ++h) {
        const __m128i p1 = h ? DbkHigh(l[0]) : DbkLow(l[0]);
        const __m128i p0 = h ? DbkHigh(l[1]) : DbkLow(l[1]);
        const __m128i wq0 = h ? DbkHigh(l[2]) : DbkLow(l[2]);
        const __m128i q1 = h ? DbkHigh(l[3]) : DbkLow(l[3]);
        const __m128i a = h ? _mm_unpackhi_epi64(alpha, alpha) : _mm_unpacklo_epi64(alpha, alpha);
        const __m128i b = h ? _mm_unpackhi_epi64(beta, beta) : _mm_unpacklo_epi64(beta, beta);
        __m128i filtered = DbkChromaTest(p1, p0, wq0, q1, a, b);
        if constexpr (Strong) {
            const __m128i two = _mm_set1_epi16(2);
            const __m128i weakP0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p1, p1), _mm_add_epi16(p0, q1)), two), 2);
            const __m128i weakQ0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q1, q1), _mm_add_epi16(wq0, p1)), two), 2);
            out[0][h] = _mm_or_si128(_mm_and_si128(filtered, weakP0), _mm_andnot_si128(filtered, p0));
            out[1][h] = _mm_or_si128(_mm_and_si128(filtered, weakQ0), _mm_andnot_si128(filtered, wq0));
        } else {
            const __m128i tc = h ? high : low;
            filtered = _mm_andnot_si128(_mm_cmpeq_epi16(tc, _mm_setzero_si128()), filtered);
            const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(wq0, p0), 2), _mm_sub_epi16(p1, q1)),
                                              _mm_set1_epi16(4));
            const __m128i delta =
                _mm_and_si128(DbkClamp(_mm_srai_epi16(sum, 3), _mm_sub_epi16(_mm_setzero_si128(), tc), tc), filtered);
            out[0][h] = _mm_add_epi16(p0, delta);
            out[1][h] = _mm_sub_epi16(wq0, delta);
        }
    }
    l[1] = _mm_packus_epi16(out[0][0], out[0][1]);
    l[2] = _mm_packus_epi16(out[1][0], out[1][1]);
    DbkChromaOut(l, vertical, q0);
}

void DbkChromaVEdge(uint8_t* q0, uint32_t cbTc0Plus1, uint32_t crTc0Plus1, int cbAlphaMinus1, int cbBetaMinus1,
                    int crAlphaMinus1, int crBetaMinus1) {
    DbkChromaEdge<false>(q0, true, cbTc0Plus1, crTc0Plus1, cbAlphaMinus1, cbBetaMinus1, crAlphaMinus1, crBetaMinus1);
}

void DbkChromaHEdge(uint8_t* q0, uint32_t cbTc0Plus1, uint32_t crTc0Plus1, int cbAlphaMinus1, int cbBetaMinus1,
                    int crAlphaMinus1, int crBetaMinus1) {
    DbkChromaEdge<false>(q0, false, cbTc0Plus1, crTc0Plus1, cbAlphaMinus1, cbBetaMinus1, crAlphaMinus1, crBetaMinus1);
}

void DbkChromaVEdgeBs4(uint8_t* q0, int cbAlphaMinus1, int cbBetaMinus1, int crAlphaMinus1, int crBetaMinus1) {
    DbkChromaEdge<true>(q0, true, 0, 0, cbAlphaMinus1, cbBetaMinus1, crAlphaMinus1, crBetaMinus1);
}

void DbkChromaHEdgeBs4(uint8_t* q0, int cbAlphaMinus1, int cbBetaMinus1, int crAlphaMinus1, int crBetaMinus1) {
    DbkChromaEdge<true>(q0, false, 0, 0, cbAlphaMinus1, cbBetaMinus1, crAlphaMinus1, crBetaMinus1);
}

// The boundary strengths: four segments in the 32-bit lanes of a register. A motion word gives
// the picture it stands for (its reference id & 15, none and unavailable as they are) and its
// vector as 4x in the low 16 bits and y in the high 16 bits (the id's top bits cleared), so that
// one saturating 16-bit difference tests both components.
struct DbkMotion {
    __m128i Id, Xy;
};

inline DbkMotion DbkMotionOf(__m128i w) {
    const __m128i ref = _mm_and_si128(w, _mm_set1_epi32(63));
    const __m128i kept = _mm_cmpgt_epi32(ref, _mm_set1_epi32(int(REF_NONE) - 1));
    return {_mm_or_si128(_mm_and_si128(ref, _mm_set1_epi32(15)), _mm_and_si128(ref, kept)),
            _mm_and_si128(_mm_srai_epi32(w, 4), _mm_set1_epi32(~3))};
}

// All ones in the lanes whose vectors differ by less than 4 in x and in y (quarter samples):
// |4 dx| <= 15 in the low half, |dy| <= 3 in the high half.
inline __m128i DbkNear(const DbkMotion& p, const DbkMotion& q) {
    const __m128i d = _mm_subs_epi16(p.Xy, q.Xy);
    const __m128i far = _mm_or_si128(_mm_cmpgt_epi16(d, _mm_set1_epi32(0x0003000F)),
                                     _mm_cmpgt_epi16(_mm_set1_epi32(int32_t(0xFFFDFFF1u)), d));
    return _mm_cmpeq_epi32(far, _mm_setzero_si128());
}

inline __m128i DbkSame(const DbkMotion& p, const DbkMotion& q) {
    return _mm_and_si128(_mm_cmpeq_epi32(p.Id, q.Id), DbkNear(p, q));
}

inline __m128i DbkLoadWords(const uint32_t* words) {
    return DbkLoad16(reinterpret_cast<const uint8_t*>(words));
}

inline uint32_t DbkLoad32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// The strengths of four segments, one in each lane: p0 and q0 the list-0 words of the blocks on
// either side, p1 and q1 the list-1 words (B slices); coded holds the four segments' p | q
// coefficient counts in its low four bytes. 2 where either side has coefficients; else 0 where
// the motion words are equal, without unpacking them, or where the same pictures (either
// pairing of a B block's two) are reached by vectors less than 4 apart, and 1 elsewhere.
template <bool BSlice>
inline __m128i DbkSegments(__m128i coded, __m128i p0, __m128i q0, __m128i p1, __m128i q1) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i none = _mm_cmpeq_epi32(_mm_unpacklo_epi16(_mm_unpacklo_epi8(coded, zero), zero), zero);
    const __m128i two = _mm_andnot_si128(none, _mm_set1_epi32(2));
    if (_mm_movemask_epi8(none) == 0)
        return two;
    __m128i equal = _mm_cmpeq_epi32(p0, q0);
    if constexpr (BSlice)
        equal = _mm_and_si128(equal, _mm_cmpeq_epi32(p1, q1));
    if (_mm_movemask_epi8(_mm_or_si128(equal, _mm_andnot_si128(none, _mm_set1_epi32(-1)))) == 0xFFFF)
        return two;
    const DbkMotion a = DbkMotionOf(p0), b = DbkMotionOf(q0);
    __m128i same;
    if constexpr (!BSlice) {
        same = DbkSame(a, b);
    } else {
        const DbkMotion c = DbkMotionOf(p1), d = DbkMotionOf(q1);
        same = _mm_or_si128(_mm_and_si128(DbkSame(a, b), DbkSame(c, d)), _mm_and_si128(DbkSame(a, d), DbkSame(c, b)));
    }
    return _mm_or_si128(two, _mm_and_si128(none, _mm_andnot_si128(same, _mm_set1_epi32(1))));
}

// DbkSegments with the words at cache positions p and q onwards.
template <bool BSlice>
inline __m128i DbkSegmentsAt(__m128i coded, const uint32_t* mv0, const uint32_t* mv1, int p, int q) {
    const __m128i p0 = DbkLoadWords(mv0 + p), q0 = DbkLoadWords(mv0 + q);
    if constexpr (!BSlice)
        return DbkSegments<false>(coded, p0, q0, p0, q0);
    else
        return DbkSegments<true>(coded, p0, q0, DbkLoadWords(mv1 + p), DbkLoadWords(mv1 + q));
}

// Whether the sixteen blocks have no coefficients and one motion word per list (inner edges all 0).
template <bool BSlice>
inline bool DbkUniform(const uint8_t* nnz, const uint32_t* mv0, const uint32_t* mv1) {
    if (DbkLoad32(nnz + 12) | DbkLoad32(nnz + 20) | DbkLoad32(nnz + 28) | DbkLoad32(nnz + 36))
        return false;
    __m128i equal = _mm_set1_epi32(-1);
    for (int list = 0; list < (BSlice ? 2 : 1); ++list) {
        const uint32_t* mv = list ? mv1 : mv0;
        const __m128i first = _mm_set1_epi32(int(mv[12]));
        for (int r = 1; r < 5; ++r)
            equal = _mm_and_si128(equal, _mm_cmpeq_epi32(DbkLoadWords(mv + 8 * r + 4), first));
    }
    return _mm_movemask_epi8(equal) == 0xFFFF;
}

inline __m128i DbkColumn3(const uint32_t* mv) {
    return _mm_set_epi32(int(mv[35]), int(mv[27]), int(mv[19]), int(mv[11]));
}

// Vertical edges a cache row at a time (the lanes its four edges), turned into edges at the end;
// horizontal edges an edge at a time. A macroblock of one motion without coefficients has its
// left and top edges alone to work out.
template <bool BSlice>
void DbkStrengthsOf(uint8_t* bs, const uint8_t* nnz, const uint32_t* mv0, const uint32_t* mv1, int flags) {
    const __m128i zero = _mm_setzero_si128();
    if (DbkUniform<BSlice>(nnz, mv0, mv1)) {
        const __m128i left = _mm_cvtsi32_si128(int(uint32_t(nnz[11]) | uint32_t(nnz[19]) << 8 |
                                                   uint32_t(nnz[27]) << 16 | uint32_t(nnz[35]) << 24));
        const __m128i q0 = _mm_set1_epi32(int(mv0[12]));
        const __m128i q1 = BSlice ? _mm_set1_epi32(int(mv1[12])) : q0;
        const __m128i v = DbkSegments<BSlice>(left, DbkColumn3(mv0), q0, BSlice ? DbkColumn3(mv1) : q0, q1);
        const __m128i h = DbkSegments<BSlice>(_mm_cvtsi32_si128(int(DbkLoad32(nnz + 4))), DbkLoadWords(mv0 + 4), q0,
                                              BSlice ? DbkLoadWords(mv1 + 4) : q0, q1);
        DbkStore16(bs, _mm_packus_epi16(_mm_packs_epi32(v, zero), zero));
        DbkStore16(bs + 16, _mm_packus_epi16(_mm_packs_epi32(h, zero), zero));
        return;
    }
    __m128i v[4], h[4];
    for (int y = 0; y < 4; ++y) {
        const int row = 8 * (y + 1) + 3;
        const __m128i counts = DbkLoad8(nnz + row);
        v[y] = DbkSegmentsAt<BSlice>(_mm_or_si128(counts, _mm_srli_si128(counts, 1)), mv0, mv1, row, row + 1);
    }
    for (int e = 0; e < 4; ++e) {
        const __m128i counts = _mm_cvtsi32_si128(int(DbkLoad32(nnz + 8 * e + 4) | DbkLoad32(nnz + 8 * e + 12)));
        h[e] = DbkSegmentsAt<BSlice>(counts, mv0, mv1, 8 * e + 4, 8 * e + 12);
    }
    const __m128i t0 = _mm_unpacklo_epi32(v[0], v[1]), t1 = _mm_unpacklo_epi32(v[2], v[3]);
    const __m128i t2 = _mm_unpackhi_epi32(v[0], v[1]), t3 = _mm_unpackhi_epi32(v[2], v[3]);
    __m128i vertical = _mm_packus_epi16(_mm_packs_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1)),
                                        _mm_packs_epi32(_mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)));
    __m128i horizontal = _mm_packus_epi16(_mm_packs_epi32(h[0], h[1]), _mm_packs_epi32(h[2], h[3]));
    if (flags & AVC_STRENGTHS_8X8) {
        const __m128i even = _mm_set_epi32(0, -1, 0, -1);
        vertical = _mm_and_si128(vertical, even);
        horizontal = _mm_and_si128(horizontal, even);
    }
    DbkStore16(bs, vertical);
    DbkStore16(bs + 16, horizontal);
}

void DbkStrengths(uint8_t* bs, const uint8_t* nnz, const uint32_t* mv0, const uint32_t* mv1, int flags) {
    (flags & AVC_STRENGTHS_B ? DbkStrengthsOf<true> : DbkStrengthsOf<false>)(bs, nnz, mv0, mv1, flags);
}

}  // namespace

void AvcDspInstallX86Sse2Deblock(AvcDspTable* dsp) {
    dsp->FilterLumaVEdge = DbkLumaVEdge;
    dsp->FilterLumaHEdge = DbkLumaHEdge;
    dsp->FilterLumaVEdgeBs4 = DbkLumaVEdgeBs4;
    dsp->FilterLumaHEdgeBs4 = DbkLumaHEdgeBs4;
    dsp->FilterChromaVEdge = DbkChromaVEdge;
    dsp->FilterChromaHEdge = DbkChromaHEdge;
    dsp->FilterChromaVEdgeBs4 = DbkChromaVEdgeBs4;
    dsp->FilterChromaHEdgeBs4 = DbkChromaHEdgeBs4;
    dsp->DeblockStrengths = DbkStrengths;
}
