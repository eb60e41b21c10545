#include "h264/avc_deblock_kernels.h"

#include <algorithm>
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

inline uint8_t Saturate(int v) { return uint8_t(std::clamp(v, 0, 255)); }

inline bool LineFiltered(int p1, int p0, int q0, int q1, int alphaMinus1, int betaMinus1) {
    return std::abs(p0 - q0) <= alphaMinus1 && std::abs(p1 - p0) <= betaMinus1 && std::abs(q1 - q0) <= betaMinus1;
}

template <bool Luma>
[[gnu::always_inline]] inline void NormalLine(uint8_t* q, int step, int c, int alphaMinus1, int betaMinus1) {
    const int p0 = q[-step], p1 = q[-2 * step];
    const int q0 = q[0], q1 = q[step];
    if (!LineFiltered(p1, p0, q0, q1, alphaMinus1, betaMinus1))
        return;
    int tc = c;
    if constexpr (Luma) {
        const int tc0 = c - 1;
        tc = tc0;
        const int p2 = q[-3 * step], q2 = q[2 * step];
        const int average = (p0 + q0 + 1) >> 1;
        if (std::abs(p2 - p0) <= betaMinus1) {
            q[-2 * step] = uint8_t(std::clamp((p2 + average) >> 1, p1 - tc0, p1 + tc0));
            ++tc;
        }
        if (std::abs(q2 - q0) <= betaMinus1) {
            q[step] = uint8_t(std::clamp((q2 + average) >> 1, q1 - tc0, q1 + tc0));
            ++tc;
        }
    }
    const int delta = std::clamp(((q0 - p0) * 4 + (p1 - q1) + 4) >> 3, -tc, tc);
    q[-step] = Saturate(p0 + delta);
    q[0] = Saturate(q0 - delta);
}

template <bool Luma, EdgeGeometry g>
void NormalEdge(uint8_t* q0, uint32_t tc0Plus1, int alphaMinus1, int betaMinus1) {
    constexpr int kLinesPerSegment = Luma ? 4 : 2;
    for (; tc0Plus1 != 0; tc0Plus1 >>= 8, q0 += kLinesPerSegment * g.Next) {
        const int c = int(tc0Plus1 & 0xFF);
        if (c == 0)
            continue;
        for (int line = 0; line < kLinesPerSegment; ++line)
            NormalLine<Luma>(q0 + line * g.Next, g.Step, c, alphaMinus1, betaMinus1);
    }
}

template <bool Luma, EdgeGeometry g>
void StrongEdge(uint8_t* q, int alphaMinus1, int betaMinus1, int lines) {
    const int s = g.Step;
    for (int line = 0; line < lines; ++line, q += g.Next) {
        const int p0 = q[-s], p1 = q[-2 * s];
        const int q0 = q[0], q1 = q[s];
        if (!LineFiltered(p1, p0, q0, q1, alphaMinus1, betaMinus1))
            continue;
        const int weakP0 = (2 * p1 + p0 + q1 + 2) >> 2;
        const int weakQ0 = (2 * q1 + q0 + p1 + 2) >> 2;
        if (!Luma || std::abs(p0 - q0) > ((alphaMinus1 + 1) >> 2) + 1) {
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

// min(max(v, low), high): defined for the columns that are not filtered too, whose bounds
// may cross.
inline int Bound(int v, int low, int high) { return std::min(std::max(v, low), high); }

// A horizontal luma edge, whose lines are the columns: every column is worked out without
// branches (the tests become selects, & rather than &&) so that the compiler makes vector
// code of the rows; the result is that of NormalEdge line by line. Chroma's eight columns stay
// faster with NormalEdge's early outs.
void LumaEdgeAcross(uint8_t* q, uint32_t tc0Plus1, int alphaMinus1, int betaMinus1) {
    constexpr int s = AVC_DEBLOCK_STRIDE;
    // Each segment's byte four times (four word stores rather than a byte loop).
    uint8_t tcs[16];
    for (int k = 0; k < 4; ++k)
        memset(tcs + 4 * k, int(tc0Plus1 >> (8 * k) & 0xFF), 4);
    for (int x = 0; x < 16; ++x) {
        const int c = tcs[x];
        const int p0 = q[x - s], p1 = q[x - 2 * s], p2 = q[x - 3 * s];
        const int q0 = q[x], q1 = q[x + s], q2 = q[x + 2 * s];
        const int filtered = (c != 0) & (std::abs(p0 - q0) <= alphaMinus1) & (std::abs(p1 - p0) <= betaMinus1) &
                             (std::abs(q1 - q0) <= betaMinus1);
        const int tc0 = c - 1;
        const int average = (p0 + q0 + 1) >> 1;
        const int ap = std::abs(p2 - p0) <= betaMinus1;
        const int aq = std::abs(q2 - q0) <= betaMinus1;
        const int newP1 = Bound((p2 + average) >> 1, p1 - tc0, p1 + tc0);
        const int newQ1 = Bound((q2 + average) >> 1, q1 - tc0, q1 + tc0);
        q[x - 2 * s] = uint8_t((filtered & ap) != 0 ? newP1 : p1);
        q[x + s] = uint8_t((filtered & aq) != 0 ? newQ1 : q1);
        const int tc = tc0 + ap + aq;
        const int delta = Bound(((q0 - p0) * 4 + (p1 - q1) + 4) >> 3, -tc, tc);
        q[x - s] = uint8_t(filtered != 0 ? Bound(p0 + delta, 0, 255) : p0);
        q[x] = uint8_t(filtered != 0 ? Bound(q0 - delta, 0, 255) : q0);
    }
}

}  // namespace

void FilterLumaVEdge(uint8_t* q0, uint32_t tc0Plus1, int alphaMinus1, int betaMinus1) {
    NormalEdge<true, kVertical>(q0, tc0Plus1, alphaMinus1, betaMinus1);
}

void FilterLumaHEdge(uint8_t* q0, uint32_t tc0Plus1, int alphaMinus1, int betaMinus1) {
    LumaEdgeAcross(q0, tc0Plus1, alphaMinus1, betaMinus1);
}

void FilterChromaVEdge(uint8_t* q0, uint32_t tc0Plus1, int alphaMinus1, int betaMinus1) {
    NormalEdge<false, kVertical>(q0, tc0Plus1, alphaMinus1, betaMinus1);
}

void FilterChromaHEdge(uint8_t* q0, uint32_t tc0Plus1, int alphaMinus1, int betaMinus1) {
    NormalEdge<false, kHorizontal>(q0, tc0Plus1, alphaMinus1, betaMinus1);
}

void FilterLumaVEdgeBs4(uint8_t* q0, int alphaMinus1, int betaMinus1, int lines) {
    StrongEdge<true, kVertical>(q0, alphaMinus1, betaMinus1, lines);
}

void FilterLumaHEdgeBs4(uint8_t* q0, int alphaMinus1, int betaMinus1, int lines) {
    StrongEdge<true, kHorizontal>(q0, alphaMinus1, betaMinus1, lines);
}

void FilterChromaVEdgeBs4(uint8_t* q0, int alphaMinus1, int betaMinus1, int lines) {
    StrongEdge<false, kVertical>(q0, alphaMinus1, betaMinus1, lines);
}

void FilterChromaHEdgeBs4(uint8_t* q0, int alphaMinus1, int betaMinus1, int lines) {
    StrongEdge<false, kHorizontal>(q0, alphaMinus1, betaMinus1, lines);
}
