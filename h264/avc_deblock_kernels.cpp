// The eight deblocking edge filters (luma and chroma, vertical and horizontal edges, normal
// and strong), the edge's lines in 16-bit lanes.
#include "h264/avc_deblock_kernels.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

// A line across the edge: `step` between its samples, `next` to the next line.
struct EdgeGeometry {
    int Step;
    int Next;
};

constexpr EdgeGeometry kVertical{1, AVC_DEBLOCK_STRIDE};
constexpr EdgeGeometry kHorizontal{AVC_DEBLOCK_STRIDE, 1};

inline bool LineFiltered(int p1, int p0, int q0, int q1, int alphaMinus1, int betaMinus1) {
    return std::abs(p0 - q0) <= alphaMinus1 && std::abs(p1 - p0) <= betaMinus1 && std::abs(q1 - q0) <= betaMinus1;
}

// bS 4 on luma line by line, for an edge of other than 16 lines.
template <EdgeGeometry g>
void StrongEdge(uint8_t* q, int alphaMinus1, int betaMinus1, int lines) {
    const int s = g.Step;
    for (int line = 0; line < lines; ++line, q += g.Next) {
        const int p0 = q[-s], p1 = q[-2 * s];
        const int q0 = q[0], q1 = q[s];
        if (!LineFiltered(p1, p0, q0, q1, alphaMinus1, betaMinus1))
            continue;
        const int weakP0 = (2 * p1 + p0 + q1 + 2) >> 2;
        const int weakQ0 = (2 * q1 + q0 + p1 + 2) >> 2;
        if (std::abs(p0 - q0) > ((alphaMinus1 + 1) >> 2) + 1) {
            q[-s] = uint8_t(weakP0);
            q[0] = uint8_t(weakQ0);
            continue;
        }
        const int p2 = q[-3 * s], p3 = q[-4 * s];
        const int q2 = q[2 * s], q3 = q[3 * s];
        if (std::abs(p2 - p0) <= betaMinus1) {
            q[-s] = uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
            q[-2 * s] = uint8_t((p2 + p1 + p0 + q0 + 2) >> 2);
            q[-3 * s] = uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
        } else {
            q[-s] = uint8_t(weakP0);
        }
        if (std::abs(q2 - q0) <= betaMinus1) {
            q[0] = uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
            q[s] = uint8_t((p0 + q0 + q1 + q2 + 2) >> 2);
            q[2 * s] = uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
        } else {
            q[0] = uint8_t(weakQ0);
        }
    }
}

// The filters below work on 16 lanes at once, one line across the edge per lane, without
// branches (each test becomes a mask of all ones or zeros that selects or cancels a change), so
// that the compiler makes vector code of them. The sums stay in 16 bits: the widest,
// 8 x 255 + 4, fits. q points at the lanes' q0 samples, the other samples of a lane lie `Step`
// apart (rows of the work buffer for a horizontal edge, rows of a transposed copy for a
// vertical one).
using Lane = int16_t;

// The lanes are filled and emptied through words whose byte order is taken as the memory order,
// as on the processors we build for (little-endian).
static_assert(std::endian::native == std::endian::little);

inline Lane LaneAbs(int v) { return Lane(std::abs(v)); }
inline Lane LaneMin(Lane a, Lane b) { return std::min(a, b); }
inline Lane LaneMax(Lane a, Lane b) { return std::max(a, b); }
inline Lane LaneClamp(int v, Lane low, Lane high) { return LaneMin(LaneMax(Lane(v), low), high); }
// 0..255 from -256..511 with masks alone: a negative value is cleared, then one past 255 gets all
// ones, whose low byte is 255. (Compares against the constants make branches of some loops.)
inline uint8_t LaneSaturate(Lane v) {
    const Lane nonNegative = Lane(v & ~(v >> 15));
    return uint8_t(nonNegative | -(nonNegative >> 8));
}

// |a - b| of two samples, in their own byte width (the threshold tests stay bytes wide, 16 to a
// vector, and only the sums widen).
inline uint8_t SampleDistance(uint8_t a, uint8_t b) { return uint8_t(std::max(a, b) - std::min(a, b)); }

// 1 when a distance is within its limit, so that the tests of a lane combine with & rather than
// && (no branches); byte tests stay bytes wide.
inline uint8_t Within(uint8_t distance, uint8_t limit) { return distance <= limit; }
inline uint8_t Within(Lane distance, Lane limit) { return distance <= limit; }

// All ones or zeros of a test (1 or 0) made on bytes, widened to a lane.
inline Lane LaneMask(int test) { return Lane(int8_t(-test)); }

// bS 1 to 3: c per lane is tC0 + 1 of its segment, 0 leaves the lane alone.
template <int Step>
[[gnu::always_inline]] inline void LumaNormalLanes(uint8_t* q, const uint8_t* c, int alphaMinus1, int betaMinus1) {
    constexpr int s = Step;
    // Luma's thresholds are bytes: alpha - 1 at most 254, beta - 1 at most 17.
    const uint8_t alpha = uint8_t(alphaMinus1), beta = uint8_t(betaMinus1);
    for (int x = 0; x < 16; ++x) {
        const uint8_t bp0 = q[x - s], bp1 = q[x - 2 * s], bp2 = q[x - 3 * s];
        const uint8_t bq0 = q[x], bq1 = q[x + s], bq2 = q[x + 2 * s];
        const Lane filtered = LaneMask(uint8_t(c[x] != 0) & Within(SampleDistance(bp0, bq0), alpha) &
                                       Within(SampleDistance(bp1, bp0), beta) & Within(SampleDistance(bq1, bq0), beta));
        const Lane ap = LaneMask(Within(SampleDistance(bp2, bp0), beta));
        const Lane aq = LaneMask(Within(SampleDistance(bq2, bq0), beta));
        const Lane p0 = bp0, p1 = bp1, p2 = bp2, q0 = bq0, q1 = bq1, q2 = bq2;
        const Lane tc0 = Lane(c[x] - 1);
        const Lane average = Lane((p0 + q0 + 1) >> 1);
        // p1 + clamp((p2 + average) / 2 - p1) is the standard's p1 update: its bounds never cross
        // in a filtered lane (tC0 >= 0), and an unfiltered lane's change is masked away.
        const Lane dP1 = Lane(LaneClamp((p2 + average - 2 * p1) >> 1, Lane(-tc0), tc0) & filtered & ap);
        const Lane dQ1 = Lane(LaneClamp((q2 + average - 2 * q1) >> 1, Lane(-tc0), tc0) & filtered & aq);
        const Lane tc = Lane(tc0 - ap - aq); // the masks are -1 where they hold
        const Lane delta = Lane(LaneClamp(((q0 - p0) * 4 + (p1 - q1) + 4) >> 3, Lane(-tc), tc) & filtered);
        q[x - 2 * s] = uint8_t(p1 + dP1);
        q[x + s] = uint8_t(q1 + dQ1);
        q[x - s] = LaneSaturate(Lane(p0 + delta));
        q[x] = LaneSaturate(Lane(q0 - delta));
    }
}

// bS 4 on every lane. Kept out of line: inlined into its callers gcc does not vectorise it.
template <int Step>
[[gnu::noinline]] void LumaStrongLanes(uint8_t* q, int alphaMinus1, int betaMinus1) {
    constexpr int s = Step;
    const uint8_t alpha = uint8_t(alphaMinus1), beta = uint8_t(betaMinus1);
    const uint8_t smallStep = uint8_t(((alphaMinus1 + 1) >> 2) + 1);
    for (int x = 0; x < 16; ++x) {
        const uint8_t bp0 = q[x - s], bp1 = q[x - 2 * s], bp2 = q[x - 3 * s];
        const uint8_t bq0 = q[x], bq1 = q[x + s], bq2 = q[x + 2 * s];
        const uint8_t step = SampleDistance(bp0, bq0);
        const uint8_t filter = Within(step, alpha) & Within(SampleDistance(bp1, bp0), beta) &
                               Within(SampleDistance(bq1, bq0), beta);
        const uint8_t small = filter & Within(step, smallStep);
        const Lane filtered = LaneMask(filter);
        // The three-sample forms, per side.
        const Lane ap = LaneMask(small & Within(SampleDistance(bp2, bp0), beta));
        const Lane aq = LaneMask(small & Within(SampleDistance(bq2, bq0), beta));
        const Lane p0 = bp0, p1 = bp1, p2 = bp2, p3 = q[x - 4 * s];
        const Lane q0 = bq0, q1 = bq1, q2 = bq2, q3 = q[x + 3 * s];
        const Lane weakP0 = Lane((2 * p1 + p0 + q1 + 2) >> 2);
        const Lane weakQ0 = Lane((2 * q1 + q0 + p1 + 2) >> 2);
        const Lane strongP0 = Lane((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        const Lane strongP1 = Lane((p2 + p1 + p0 + q0 + 2) >> 2);
        const Lane strongP2 = Lane((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
        const Lane strongQ0 = Lane((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        const Lane strongQ1 = Lane((p0 + q0 + q1 + q2 + 2) >> 2);
        const Lane strongQ2 = Lane((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
        const Lane newP0 = Lane(weakP0 + ((strongP0 - weakP0) & ap));
        const Lane newQ0 = Lane(weakQ0 + ((strongQ0 - weakQ0) & aq));
        q[x - 3 * s] = uint8_t(p2 + ((strongP2 - p2) & ap));
        q[x - 2 * s] = uint8_t(p1 + ((strongP1 - p1) & ap));
        q[x - s] = uint8_t(p0 + ((newP0 - p0) & filtered));
        q[x] = uint8_t(q0 + ((newQ0 - q0) & filtered));
        q[x + s] = uint8_t(q1 + ((strongQ1 - q1) & aq));
        q[x + 2 * s] = uint8_t(q2 + ((strongQ2 - q2) & aq));
    }
}

// Each segment's byte of the packed word for its four lanes, as two 8-byte words.
inline void SpreadSegments(uint8_t lanes[16], uint32_t tc0Plus1) {
    const uint64_t low = uint64_t((tc0Plus1 & 0xFF) * 0x01010101u) | uint64_t((tc0Plus1 >> 8 & 0xFF) * 0x01010101u) << 32;
    const uint64_t high =
        uint64_t((tc0Plus1 >> 16 & 0xFF) * 0x01010101u) | uint64_t((tc0Plus1 >> 24) * 0x01010101u) << 32;
    memcpy(lanes, &low, 8);
    memcpy(lanes + 8, &high, 8);
}

// An 8x8 block of bytes in eight words (word = row, byte = column) transposed in place: blocks
// of four, two and one bytes swap across the diagonal in turn.
inline void Transpose8x8(uint64_t w[8]) {
    for (int r = 0; r < 4; ++r) {
        const uint64_t t = ((w[r] >> 32) ^ w[r + 4]) & 0x00000000FFFFFFFFu;
        w[r] ^= t << 32;
        w[r + 4] ^= t;
    }
    for (int r : {0, 1, 4, 5}) {
        const uint64_t t = ((w[r] >> 16) ^ w[r + 2]) & 0x0000FFFF0000FFFFu;
        w[r] ^= t << 16;
        w[r + 2] ^= t;
    }
    for (int r : {0, 2, 4, 6}) {
        const uint64_t t = ((w[r] >> 8) ^ w[r + 1]) & 0x00FF00FF00FF00FFu;
        w[r] ^= t << 8;
        w[r + 1] ^= t;
    }
}

// The lines of a vertical luma edge are rows: the middle `Columns` of the eight samples p3..q3
// of each of the 16 rows become rows of 16 lanes (two 8x8 transposes), and back.
template <int Columns>
inline void ColumnsToLanes(const uint8_t* q0, uint8_t (*lanes)[16]) {
    constexpr int first = 4 - Columns / 2;
    for (int half = 0; half < 2; ++half) {
        uint64_t w[8];
        for (int y = 0; y < 8; ++y)
            memcpy(&w[y], q0 + (8 * half + y) * AVC_DEBLOCK_STRIDE - 4, 8);
        Transpose8x8(w);
        for (int i = 0; i < Columns; ++i)
            memcpy(lanes[i] + 8 * half, &w[first + i], 8);
    }
}

// Back to the columns: the lanes of rows 1..4 (p1..q1 of the normal filter's six rows, p2..q0 of
// the strong filter's eight, whose q1 and q2 in rows 5 and 6 go back too).
template <bool Strong>
inline void LanesToColumns(const uint8_t (*lanes)[16], uint8_t* q0) {
    for (int y = 0; y < 16; ++y) {
        const uint32_t middle = uint32_t(lanes[1][y]) | uint32_t(lanes[2][y]) << 8 | uint32_t(lanes[3][y]) << 16 |
                                uint32_t(lanes[4][y]) << 24;
        uint8_t* row = q0 + y * AVC_DEBLOCK_STRIDE;
        if constexpr (Strong) {
            memcpy(row - 3, &middle, 4);
            const uint16_t right = uint16_t(lanes[5][y] | lanes[6][y] << 8);
            memcpy(row + 1, &right, 2);
        } else {
            memcpy(row - 2, &middle, 4);
        }
    }
}

// Both chroma planes of an edge at once: lanes 0-7 are Cb's eight lines, lanes 8-15 Cr's, each
// plane with its own thresholds (alpha - 1 of -1 leaves a plane alone). The lanes are gathered
// into rows p1 p0 q0 q1 of 16 and filtered there.
struct ChromaLimits {
    Lane Alpha[16];
    Lane Beta[16];
};

inline void SetChromaLimits(ChromaLimits* l, int cbAlphaMinus1, int cbBetaMinus1, int crAlphaMinus1,
                            int crBetaMinus1) {
    for (int x = 0; x < 8; ++x) {
        l->Alpha[x] = Lane(cbAlphaMinus1);
        l->Beta[x] = Lane(cbBetaMinus1);
        l->Alpha[x + 8] = Lane(crAlphaMinus1);
        l->Beta[x + 8] = Lane(crBetaMinus1);
    }
}

// bS 1 to 3: c per lane is tC0 + 1 = tC, 0 leaves the lane alone. Out of line for the same
// reason as the strong luma lanes.
[[gnu::noinline]] void ChromaNormalLanes(uint8_t (*__restrict lanes)[16], const uint8_t* __restrict c,
                                         const ChromaLimits& __restrict l) {
    for (int x = 0; x < 16; ++x) {
        const Lane p1 = lanes[0][x], p0 = lanes[1][x], q0 = lanes[2][x], q1 = lanes[3][x];
        const Lane tc = c[x];
        const Lane filtered = Lane(-(uint8_t(tc != 0) & Within(LaneAbs(p0 - q0), l.Alpha[x]) &
                                     Within(LaneAbs(p1 - p0), l.Beta[x]) & Within(LaneAbs(q1 - q0), l.Beta[x])));
        const Lane delta = Lane(LaneClamp(((q0 - p0) * 4 + (p1 - q1) + 4) >> 3, Lane(-tc), tc) & filtered);
        lanes[1][x] = LaneSaturate(Lane(p0 + delta));
        lanes[2][x] = LaneSaturate(Lane(q0 - delta));
    }
}

[[gnu::noinline]] void ChromaStrongLanes(uint8_t (*__restrict lanes)[16], const ChromaLimits& __restrict l) {
    for (int x = 0; x < 16; ++x) {
        const Lane p1 = lanes[0][x], p0 = lanes[1][x], q0 = lanes[2][x], q1 = lanes[3][x];
        const Lane filtered = Lane(-(Within(LaneAbs(p0 - q0), l.Alpha[x]) & Within(LaneAbs(p1 - p0), l.Beta[x]) &
                                     Within(LaneAbs(q1 - q0), l.Beta[x])));
        const Lane weakP0 = Lane((2 * p1 + p0 + q1 + 2) >> 2);
        const Lane weakQ0 = Lane((2 * q1 + q0 + p1 + 2) >> 2);
        lanes[1][x] = uint8_t(p0 + ((weakP0 - p0) & filtered));
        lanes[2][x] = uint8_t(q0 + ((weakQ0 - q0) & filtered));
    }
}

// Cr's samples lie this far right of Cb's in the work buffers.
constexpr int kCrOffset = 16;

// A horizontal edge: rows p1..q1 of each plane's eight columns.
inline void ChromaRowsToLanes(const uint8_t* q0, uint8_t (*lanes)[16]) {
    for (int r = 0; r < 4; ++r) {
        const uint8_t* row = q0 + (r - 2) * AVC_DEBLOCK_STRIDE;
        memcpy(lanes[r], row, 8);
        memcpy(lanes[r] + 8, row + kCrOffset, 8);
    }
}

inline void ChromaLanesToRows(const uint8_t (*lanes)[16], uint8_t* q0) {
    for (int r = 1; r < 3; ++r) {
        uint8_t* row = q0 + (r - 2) * AVC_DEBLOCK_STRIDE;
        memcpy(row, lanes[r], 8);
        memcpy(row + kCrOffset, lanes[r] + 8, 8);
    }
}

// A vertical edge: columns p1..q1 of each plane's eight rows.
inline void ChromaColumnsToLanes(const uint8_t* q0, uint8_t (*lanes)[16]) {
    for (int y = 0; y < 16; ++y) {
        uint32_t row;
        memcpy(&row, q0 + (y & 7) * AVC_DEBLOCK_STRIDE + (y >> 3) * kCrOffset - 2, 4);
        for (int i = 0; i < 4; ++i)
            lanes[i][y] = uint8_t(row >> (8 * i));
    }
}

inline void ChromaLanesToColumns(const uint8_t (*lanes)[16], uint8_t* q0) {
    for (int y = 0; y < 16; ++y) {
        const uint16_t middle = uint16_t(lanes[1][y] | lanes[2][y] << 8);
        memcpy(q0 + (y & 7) * AVC_DEBLOCK_STRIDE + (y >> 3) * kCrOffset - 1, &middle, 2);
    }
}

// Each segment's byte of a plane's packed word for its two lanes: the bytes spread to every other
// byte of a 64-bit word, then doubled.
inline uint64_t SpreadPairs(uint32_t tc0Plus1) {
    uint64_t w = tc0Plus1;
    w = (w | w << 16) & 0x0000FFFF0000FFFFu;
    w = (w | w << 8) & 0x00FF00FF00FF00FFu;
    return w | w << 8;
}

inline void SpreadChromaSegments(uint8_t lanes[16], uint32_t cbTc0Plus1, uint32_t crTc0Plus1) {
    const uint64_t cb = SpreadPairs(cbTc0Plus1), cr = SpreadPairs(crTc0Plus1);
    memcpy(lanes, &cb, 8);
    memcpy(lanes + 8, &cr, 8);
}

// Cb and Cr of one chroma edge in the lanes: across a vertical edge the lines are rows of both
// planes' columns, across a horizontal one their rows.
template <bool Vertical>
void ChromaToLanes(const uint8_t* q0, uint8_t (*lanes)[16]) {
    if constexpr (Vertical)
        ChromaColumnsToLanes(q0, lanes);
    else
        ChromaRowsToLanes(q0, lanes);
}

template <bool Vertical>
void ChromaFromLanes(const uint8_t (*lanes)[16], uint8_t* q0) {
    if constexpr (Vertical)
        ChromaLanesToColumns(lanes, q0);
    else
        ChromaLanesToRows(lanes, q0);
}

template <bool Vertical>
void ChromaNormalEdge(uint8_t* q0, uint32_t cbTc0Plus1, uint32_t crTc0Plus1, int cbAlphaMinus1, int cbBetaMinus1,
                      int crAlphaMinus1, int crBetaMinus1) {
    alignas(16) uint8_t lanes[4][16];
    alignas(16) uint8_t c[16];
    ChromaLimits l;
    SpreadChromaSegments(c, cbTc0Plus1, crTc0Plus1);
    SetChromaLimits(&l, cbAlphaMinus1, cbBetaMinus1, crAlphaMinus1, crBetaMinus1);
    ChromaToLanes<Vertical>(q0, lanes);
    ChromaNormalLanes(lanes, c, l);
    ChromaFromLanes<Vertical>(lanes, q0);
}

template <bool Vertical>
void ChromaStrongEdge(uint8_t* q0, int cbAlphaMinus1, int cbBetaMinus1, int crAlphaMinus1, int crBetaMinus1) {
    alignas(16) uint8_t lanes[4][16];
    ChromaLimits l;
    SetChromaLimits(&l, cbAlphaMinus1, cbBetaMinus1, crAlphaMinus1, crBetaMinus1);
    ChromaToLanes<Vertical>(q0, lanes);
    ChromaStrongLanes(lanes, l);
    ChromaFromLanes<Vertical>(lanes, q0);
}

}  // namespace

void FilterLumaVEdge(uint8_t* q0, uint32_t tc0Plus1, int alphaMinus1, int betaMinus1) {
    alignas(16) uint8_t c[16];
    alignas(16) uint8_t lanes[6][16]; // p2 p1 p0 q0 q1 q2
    SpreadSegments(c, tc0Plus1);
    ColumnsToLanes<6>(q0, lanes);
    LumaNormalLanes<16>(lanes[3], c, alphaMinus1, betaMinus1);
    LanesToColumns<false>(lanes, q0);
}

void FilterLumaHEdge(uint8_t* q0, uint32_t tc0Plus1, int alphaMinus1, int betaMinus1) {
    alignas(16) uint8_t c[16];
    SpreadSegments(c, tc0Plus1);
    LumaNormalLanes<AVC_DEBLOCK_STRIDE>(q0, c, alphaMinus1, betaMinus1);
}

// A luma edge has 16 lines; the line-by-line filter serves any other count.
void FilterLumaVEdgeBs4(uint8_t* q0, int alphaMinus1, int betaMinus1, int lines) {
    if (lines != 16) {
        StrongEdge<kVertical>(q0, alphaMinus1, betaMinus1, lines);
        return;
    }
    alignas(16) uint8_t lanes[8][16]; // p3 .. q3
    ColumnsToLanes<8>(q0, lanes);
    LumaStrongLanes<16>(lanes[4], alphaMinus1, betaMinus1);
    LanesToColumns<true>(lanes, q0);
}

void FilterLumaHEdgeBs4(uint8_t* q0, int alphaMinus1, int betaMinus1, int lines) {
    if (lines != 16) {
        StrongEdge<kHorizontal>(q0, alphaMinus1, betaMinus1, lines);
        return;
    }
    LumaStrongLanes<AVC_DEBLOCK_STRIDE>(q0, alphaMinus1, betaMinus1);
}

void FilterChromaVEdge(uint8_t* q0, uint32_t cbTc0Plus1, uint32_t crTc0Plus1, int cbAlphaMinus1, int cbBetaMinus1,
                       int crAlphaMinus1, int crBetaMinus1) {
    ChromaNormalEdge<true>(q0, cbTc0Plus1, crTc0Plus1, cbAlphaMinus1, cbBetaMinus1, crAlphaMinus1, crBetaMinus1);
}

void FilterChromaHEdge(uint8_t* q0, uint32_t cbTc0Plus1, uint32_t crTc0Plus1, int cbAlphaMinus1, int cbBetaMinus1,
                       int crAlphaMinus1, int crBetaMinus1) {
    ChromaNormalEdge<false>(q0, cbTc0Plus1, crTc0Plus1, cbAlphaMinus1, cbBetaMinus1, crAlphaMinus1, crBetaMinus1);
}

void FilterChromaVEdgeBs4(uint8_t* q0, int cbAlphaMinus1, int cbBetaMinus1, int crAlphaMinus1, int crBetaMinus1) {
    ChromaStrongEdge<true>(q0, cbAlphaMinus1, cbBetaMinus1, crAlphaMinus1, crBetaMinus1);
}

void FilterChromaHEdgeBs4(uint8_t* q0, int cbAlphaMinus1, int cbBetaMinus1, int crAlphaMinus1, int crBetaMinus1) {
    ChromaStrongEdge<false>(q0, cbAlphaMinus1, cbBetaMinus1, crAlphaMinus1, crBetaMinus1);
}
