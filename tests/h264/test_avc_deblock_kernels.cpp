// The eight edge filters against a plain model of the standard's sample filtering (clause
// 8.7.2.3 for bS below 4, 8.7.2.4 for bS 4), written with alpha, beta and tC0 as the standard
// has them, on random edges in a 32-byte-row work buffer; and the packed threshold tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "h264/avc_deblock_kernels.h"
#include "tables/h264_tables.h"

namespace {

// With 32 rows of 32 bytes, a 16-line edge starting at row or column 8 leaves 8 spare lines on
// either side, so a whole-buffer compare also notices writes beyond the ends of the edge.
constexpr int kRows = 32;
// Row 8, column 8. The same position starts a vertical edge, whose lines run down the rows, and a
// horizontal one, whose lines run along the columns.
constexpr int kOrigin = 8 * AVC_DEBLOCK_STRIDE + 8;   // q0 of the edge's first line

int Clip3(int lo, int hi, int v) { return std::min(hi, std::max(lo, v)); }

// One line p3..p0 q0..q3 as the standard filters it.
void ModelLine(int* p, int* q, bool luma, int bS, int alpha, int beta, int tc0) {
    // All three tests are strict, so a difference equal to its threshold leaves the line alone,
    // and alpha 0 lets no line through.
    const bool filter = std::abs(p[0] - q[0]) < alpha && std::abs(p[1] - p[0]) < beta && std::abs(q[1] - q[0]) < beta;
    if (!filter)
        return;
    // ap and aq tell how flat each side is. They are taken from the unfiltered samples and judged
    // separately, so one side may get the longer filter while the other does not.
    const int ap = std::abs(p[2] - p[0]);
    const int aq = std::abs(q[2] - q[0]);
    // Results go to copies because every formula below needs the unfiltered neighbours: pf[1], for
    // instance, uses p[0] as it was, not the new pf[0]. Entries no branch touches keep their input
    // value.
    int pf[3] = {p[0], p[1], p[2]}, qf[3] = {q[0], q[1], q[2]};
    if (bS < 4) {
        // Each flat luma side widens the clip range by one; chroma has a fixed + 1. With tC0 2 and
        // 10 10 10 10 | 60 60 60 60, tc is 4, delta is (200 - 50 + 4) >> 3 = 19 clipped to 4, and
        // p0 and q0 become 14 and 56.
        const int tc = luma ? tc0 + (ap < beta ? 1 : 0) + (aq < beta ? 1 : 0) : tc0 + 1;
        const int delta = Clip3(-tc, tc, (((q[0] - p[0]) << 2) + (p[1] - q[1]) + 4) >> 3);
        pf[0] = Clip3(0, 255, p[0] + delta);
        qf[0] = Clip3(0, 255, q[0] - delta);
        // The second sample is limited by tc0, not by tc, so tC0 0 leaves it unchanged even where
        // p0 moves. No clip to 0..255 is needed: the correction moves p1 towards the mean of p2
        // and the rounded p0/q0 average, which is itself in range.
        if (luma && ap < beta)
            pf[1] = p[1] + Clip3(-tc0, tc0, (p[2] + ((p[0] + q[0] + 1) >> 1) - (p[1] << 1)) >> 1);
        if (luma && aq < beta)
            qf[1] = q[1] + Clip3(-tc0, tc0, (q[2] + ((p[0] + q[0] + 1) >> 1) - (q[1] << 1)) >> 1);
    } else {
        // The three-sample smoothing needs a small step across the edge as well as a flat side.
        // Otherwise, and for chroma in every case, only the sample next to the edge changes.
        const bool small = std::abs(p[0] - q[0]) < ((alpha >> 2) + 2);
        if (luma && ap < beta && small) {
            pf[0] = (p[2] + 2 * p[1] + 2 * p[0] + 2 * q[0] + q[1] + 4) >> 3;
            pf[1] = (p[2] + p[1] + p[0] + q[0] + 2) >> 2;
            pf[2] = (2 * p[3] + 3 * p[2] + p[1] + p[0] + q[0] + 4) >> 3;
        } else {
            pf[0] = (2 * p[1] + p[0] + q[1] + 2) >> 2;
        }
        if (luma && aq < beta && small) {
            qf[0] = (p[1] + 2 * p[0] + 2 * q[0] + 2 * q[1] + q[2] + 4) >> 3;
            qf[1] = (p[0] + q[0] + q[1] + q[2] + 2) >> 2;
            qf[2] = (2 * q[3] + 3 * q[2] + q[1] + q[0] + p[0] + 4) >> 3;
        } else {
            qf[0] = (2 * q[1] + q[0] + p[1] + 2) >> 2;
        }
    }
    for (int i = 0; i < 3; ++i) {
        p[i] = pf[i];
        q[i] = qf[i];
    }
}

// The model over a buffer: lines of `lines`, segments of `segment` lines with their own bS and tC0.
void ModelEdge(std::vector<uint8_t>& buf, bool vertical, bool luma, int lines, const int* bS, const int* tc0,
               int alpha, int beta, int origin = kOrigin) {
    // step goes across the edge, from q0 to q1, and next goes along it to the following line.
    // Swapping the two is the whole difference between vertical and horizontal edges.
    const int step = vertical ? 1 : AVC_DEBLOCK_STRIDE;
    const int next = vertical ? AVC_DEBLOCK_STRIDE : 1;
    // One bS entry covers 4 luma or 2 chroma lines, so 16 luma and 8 chroma lines both use four
    // entries.
    const int segment = luma ? 4 : 2;
    for (int line = 0; line < lines; ++line) {
        const int s = line / segment;
        if (bS[s] == 0)
            continue;
        uint8_t* q0 = buf.data() + origin + line * next;
        // The samples are widened to int, with p counted away from the edge: p[0] is at -step and
        // p[3] at -4 * step. All eight are written back, though ModelLine never changes p[3] or
        // q[3].
        int p[4], q[4];
        for (int i = 0; i < 4; ++i) {
            p[i] = q0[-(i + 1) * step];
            q[i] = q0[i * step];
        }
        ModelLine(p, q, luma, bS[s], alpha, beta, tc0[s]);
        for (int i = 0; i < 4; ++i) {
            q0[-(i + 1) * step] = uint8_t(p[i]);
            q0[i * step] = uint8_t(q[i]);
        }
    }
}

// An edge that the filters' thresholds often let through: a level on each side, small noise,
// now and then a wild sample or a full-range value.
std::vector<uint8_t> RandomBuffer(std::mt19937& rng) {
    std::vector<uint8_t> buf(kRows * AVC_DEBLOCK_STRIDE);
    std::uniform_int_distribution<int> level(0, 255), noise(-6, 6), percent(0, 99);
    const int left = level(rng);
    // The step between the sides is at most 30 either way, small enough for many alpha values to
    // accept it.
    const int right = std::clamp(left + int(rng() % 61) - 30, 0, 255);
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < AVC_DEBLOCK_STRIDE; ++x) {
            // One buffer serves both directions: x < 8 is the p side of a vertical edge and y < 8
            // that of a horizontal one. A vertical Cr edge, at column 24, has the right-hand level
            // on both sides and so differs only by noise and wild samples.
            const bool pSide = x < 8 || y < 8;
            int v = std::clamp((pSide ? left : right) + noise(rng), 0, 255);
            if (percent(rng) < 4)
                v = level(rng);
            if (percent(rng) < 2)
                v = percent(rng) < 50 ? 0 : 255;
            buf[size_t(y * AVC_DEBLOCK_STRIDE + x)] = uint8_t(v);
        }
    return buf;
}

// Cr's edge in the work buffers lies 16 bytes right of Cb's.
constexpr int kCrOrigin = kOrigin + 16;

// A plane's thresholds for the chroma filters: index 16 + 0..35, or now and then below 16
// (alpha 0: the plane is left alone).
struct PlaneThresholds {
    int IndexA, IndexB;
    int AlphaMinus1, BetaMinus1; // as the kernels take them (-1: alpha 0)
};

PlaneThresholds RandomPlane(std::mt19937& rng) {
    PlaneThresholds t;
    t.IndexA = rng() % 8 == 0 ? int(rng() % 16) : 16 + int(rng() % 36);
    t.IndexB = 16 + int(rng() % 36);
    // The tables start at index -12, hence the + 12. Column 3 holds alpha - 1, and -1 stands for
    // alpha 0 here because the table's entry below index 16 is 0, which would read as alpha 1.
    t.AlphaMinus1 = t.IndexA < 16 ? -1 : AvcDeblockAlphaTc0[t.IndexA + 12][3];
    t.BetaMinus1 = AvcDeblockBeta[t.IndexB + 12];
    return t;
}

// Luma takes the first plane (never below index 16: the driver does not call the luma filters
// with alpha 0); chroma's Cb and Cr have thresholds of their own, the same in about half the cases.
void RandomPlanes(std::mt19937& rng, bool isLuma, PlaneThresholds planes[2]) {
    planes[0] = RandomPlane(rng);
    planes[1] = RandomPlane(rng);
    // A luma draw with alpha 0 is moved up to index 16, the lowest with a nonzero alpha, and keeps
    // its beta.
    if (isLuma && planes[0].AlphaMinus1 < 0)
        planes[0] = {16, planes[0].IndexB, AvcDeblockAlphaTc0[16 + 12][3], planes[0].BetaMinus1};
    if (rng() % 2)
        planes[1] = planes[0];
}

// Each trial runs the model and the kernel on copies of the same random buffer and compares every
// byte. Segments get a random bS of 0 to 3, packed into one threshold word per plane.
TEST(AvcDeblockKernels, NormalFiltersEqualTheStandardOnRandomEdges) {
    const AvcEdgeFilterFn luma[2] = {FilterLumaHEdge, FilterLumaVEdge};
    const AvcChromaEdgeFilterFn chroma[2] = {FilterChromaHEdge, FilterChromaVEdge};
    std::mt19937 rng(2024);
    int filtered = 0;
    for (int trial = 0; trial < 6000; ++trial) {
        // The two low bits of the trial number pick plane type and direction, so each of the four
        // filters gets 1500 trials.
        const bool isLuma = trial & 1, vertical = (trial >> 1) & 1;
        PlaneThresholds planes[2];
        RandomPlanes(rng, isLuma, planes);
        int bS[4], tc0[2][4];
        uint32_t words[2] = {0, 0};
        for (int s = 0; s < 4; ++s)
            bS[s] = int(rng() % 4);
        for (int plane = 0; plane < 2; ++plane) {
            const uint8_t* entry = AvcDeblockAlphaTc0[planes[plane].IndexA + 12];
            for (int s = 0; s < 4; ++s) {
                // Columns 0 to 2 hold tC0 + 1 for bS 3, 2 and 1. For bS 0 the subscript would be
                // 3, the alpha column, so that case is handled apart. At index 51 and bS 3 the
                // entry is 26: tC0 is 25 and the segment's byte is 26.
                tc0[plane][s] = bS[s] ? entry[3 - bS[s]] - 1 : 0;
                // A plane below index 16 has tC0 + 1 of 0 in every segment.
                words[plane] |= uint32_t(bS[s] && planes[plane].IndexA >= 16 ? tc0[plane][s] + 1 : 0) << (8 * s);
            }
        }
        std::vector<uint8_t> buf = RandomBuffer(rng), want = buf;
        const std::vector<uint8_t> original = buf;
        const std::string what = std::string(isLuma ? "luma" : "chroma") + (vertical ? " V" : " H");
        if (isLuma) {
            // The model takes the thresholds as the standard has them, so the 1 the kernels leave
            // out is added back.
            ModelEdge(want, vertical, true, 16, bS, tc0[0], planes[0].AlphaMinus1 + 1, planes[0].BetaMinus1 + 1);
            luma[vertical](buf.data() + kOrigin, words[0], planes[0].AlphaMinus1, planes[0].BetaMinus1);
        } else {
            // A single chroma kernel call filters both planes, while the model runs once per
            // plane. The two edges share no samples, so the order of the planes does not matter.
            for (int plane = 0; plane < 2; ++plane)
                if (planes[plane].AlphaMinus1 >= 0)
                    ModelEdge(want, vertical, false, 8, bS, tc0[plane], planes[plane].AlphaMinus1 + 1,
                              planes[plane].BetaMinus1 + 1, plane ? kCrOrigin : kOrigin);
            chroma[vertical](buf.data() + kOrigin, words[0], words[1], planes[0].AlphaMinus1, planes[0].BetaMinus1,
                             planes[1].AlphaMinus1, planes[1].BetaMinus1);
        }
        ASSERT_EQ(buf, want) << "trial " << trial << " " << what << " indexA " << planes[0].IndexA << "/"
                             << planes[1].IndexA << " indexB " << planes[0].IndexB << "/" << planes[1].IndexB
                             << " words " << std::hex << words[0] << " " << words[1];
        // Reached only when the kernel agreed with the model; it counts the trials in which at
        // least one sample changed.
        filtered += buf != original;
    }
    // The random edges reach the filters' arithmetic, not only their thresholds.
    EXPECT_GT(filtered, 2000);
}

TEST(AvcDeblockKernels, StrongFiltersEqualTheStandardOnRandomEdges) {
    const AvcStrongEdgeFilterFn luma[2] = {FilterLumaHEdgeBs4, FilterLumaVEdgeBs4};
    const AvcChromaStrongEdgeFilterFn chroma[2] = {FilterChromaHEdgeBs4, FilterChromaVEdgeBs4};
    std::mt19937 rng(4242);
    int filtered = 0;
    for (int trial = 0; trial < 6000; ++trial) {
        const bool isLuma = trial & 1, vertical = (trial >> 1) & 1;
        PlaneThresholds planes[2];
        RandomPlanes(rng, isLuma, planes);
        // The model picks its strong branch from bS 4 and does not read tC0 there, so zeros will
        // do.
        const int bS[8] = {4, 4, 4, 4, 4, 4, 4, 4}, tc0[8] = {};
        std::vector<uint8_t> buf = RandomBuffer(rng), want = buf;
        const std::vector<uint8_t> original = buf;
        if (isLuma) {
            ModelEdge(want, vertical, true, 16, bS, tc0, planes[0].AlphaMinus1 + 1, planes[0].BetaMinus1 + 1);
            luma[vertical](buf.data() + kOrigin, planes[0].AlphaMinus1, planes[0].BetaMinus1, 16);
        } else {
            for (int plane = 0; plane < 2; ++plane)
                if (planes[plane].AlphaMinus1 >= 0)
                    ModelEdge(want, vertical, false, 8, bS, tc0, planes[plane].AlphaMinus1 + 1,
                              planes[plane].BetaMinus1 + 1, plane ? kCrOrigin : kOrigin);
            chroma[vertical](buf.data() + kOrigin, planes[0].AlphaMinus1, planes[0].BetaMinus1, planes[1].AlphaMinus1,
                             planes[1].BetaMinus1);
        }
        ASSERT_EQ(buf, want) << "trial " << trial << (isLuma ? " luma" : " chroma") << (vertical ? " V" : " H")
                             << " indexA " << planes[0].IndexA << "/" << planes[1].IndexA << " indexB "
                             << planes[0].IndexB << "/" << planes[1].IndexB;
        filtered += buf != original;
    }
    // The floor is higher than for the normal filters, half of the trials, as no segment here can
    // be skipped by a bS of 0.
    EXPECT_GT(filtered, 3000);
}

// The strong luma filters' line-by-line form, for an edge of fewer lines.
TEST(AvcDeblockKernels, StrongLumaFiltersTakeOtherLineCounts) {
    std::mt19937 rng(77);
    for (int trial = 0; trial < 400; ++trial) {
        const bool vertical = trial & 1;
        // 1 to 15 lines, so never the 16 used above. The buffer holds picture-like samples past
        // the last line too, and filtering too many lines would show in the compare.
        const int lines = 1 + int(rng() % 15);
        const int indexA = 16 + int(rng() % 36), indexB = 16 + int(rng() % 36);
        const int alphaMinus1 = AvcDeblockAlphaTc0[indexA + 12][3], betaMinus1 = AvcDeblockBeta[indexB + 12];
        const int bS[16] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, tc0[16] = {};
        std::vector<uint8_t> buf = RandomBuffer(rng), want = buf;
        ModelEdge(want, vertical, true, lines, bS, tc0, alphaMinus1 + 1, betaMinus1 + 1);
        (vertical ? FilterLumaVEdgeBs4 : FilterLumaHEdgeBs4)(buf.data() + kOrigin, alphaMinus1, betaMinus1, lines);
        ASSERT_EQ(buf, want) << "trial " << trial << " lines " << lines;
    }
}

// A vertical luma edge whose lines are all `line` (p3 p2 p1 p0 q0 q1 q2 q3).
std::vector<uint8_t> EdgeOfLines(const std::array<int, 8>& line) {
    std::vector<uint8_t> buf(kRows * AVC_DEBLOCK_STRIDE, 0);
    // All 32 rows get the line, not just the 16 that are filtered.
    for (int y = 0; y < kRows; ++y)
        for (int i = 0; i < 8; ++i)
            buf[size_t(kOrigin - 4 + (y - 8) * AVC_DEBLOCK_STRIDE + i)] = uint8_t(line[size_t(i)]);
    return buf;
}

// Reads back the eight samples around the edge; y is a buffer row, so the edge's first line is y =
// 8.
std::array<int, 8> LineAt(const std::vector<uint8_t>& buf, int y) {
    std::array<int, 8> line{};
    for (int i = 0; i < 8; ++i)
        line[size_t(i)] = buf[size_t(kOrigin - 4 + (y - 8) * AVC_DEBLOCK_STRIDE + i)];
    return line;
}

TEST(AvcDeblockKernels, WorkedLinesGiveTheirValues) {
    // Word carries tC0 + 1 in each byte, so 0x03030303 means tC0 2 in all four segments; the
    // strong filters take no word and leave it unused.
    const struct {
        const char* What;
        std::array<int, 8> In;
        bool Strong;
        uint32_t Word;   // normal filters
        int AlphaMinus1, BetaMinus1;
        std::array<int, 8> Out;
    } cases[] = {
        {"tC0 2 with ap and aq", {10, 10, 10, 10, 60, 60, 60, 60}, false, 0x03030303, 63, 8,
         {10, 10, 12, 14, 56, 58, 60, 60}},
        {"tC0 0: p1 and q1 stay", {10, 10, 10, 10, 20, 20, 20, 20}, false, 0x01010101, 63, 8,
         {10, 10, 10, 12, 18, 20, 20, 20}},
        {"|p0 - q0| = alpha - 1 filters", {50, 50, 50, 50, 60, 60, 60, 60}, false, 0x02020202, 10, 8,
         {50, 50, 51, 53, 57, 59, 60, 60}},
        {"|p0 - q0| = alpha leaves it", {50, 50, 50, 50, 60, 60, 60, 60}, false, 0x02020202, 9, 8,
         {50, 50, 50, 50, 60, 60, 60, 60}},
        // alpha 40: (alpha >> 2) + 2 = 12. A step of 11 takes the three-sample path.
        {"strong, step (alpha >> 2) + 1", {40, 40, 40, 40, 51, 51, 51, 51}, true, 0, 39, 8,
         {40, 41, 43, 44, 47, 48, 50, 51}},
        {"strong, step (alpha >> 2) + 2", {40, 40, 40, 40, 52, 52, 52, 52}, true, 0, 39, 8,
         {40, 40, 40, 43, 49, 52, 52, 52}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<uint8_t> buf = EdgeOfLines(c.In);
        if (c.Strong)
            FilterLumaVEdgeBs4(buf.data() + kOrigin, c.AlphaMinus1, c.BetaMinus1, 16);
        else
            FilterLumaVEdge(buf.data() + kOrigin, c.Word, c.AlphaMinus1, c.BetaMinus1);
        for (int y = 8; y < 24; ++y)
            EXPECT_EQ(LineAt(buf, y), c.Out) << "line " << y - 8;
    }
}

TEST(AvcDeblockKernels, OnlySegmentsWithANonZeroByteAreFiltered) {
    const std::array<int, 8> step = {10, 10, 10, 10, 20, 20, 20, 20};
    const struct {
        bool Luma;
        bool Vertical;
        int FirstLine, LastLine;   // of the 16 luma or 8 chroma lines
    } cases[] = {{true, true, 4, 7}, {true, false, 4, 7}, {false, true, 2, 3}, {false, false, 2, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.Luma ? "luma" : "chroma") << (c.Vertical ? " V" : " H"));
        std::vector<uint8_t> buf(kRows * AVC_DEBLOCK_STRIDE, 0);
        const int across = c.Vertical ? 1 : AVC_DEBLOCK_STRIDE, along = c.Vertical ? AVC_DEBLOCK_STRIDE : 1;
        for (int line = -8; line < 24; ++line)
            for (int i = 0; i < 8; ++i)
                buf[size_t(kOrigin + line * along + (i - 4) * across)] = uint8_t(step[size_t(i)]);
        const std::vector<uint8_t> before = buf;
        if (c.Luma)
            (c.Vertical ? FilterLumaVEdge : FilterLumaHEdge)(buf.data() + kOrigin, 0x00000100, 63, 8);
        else // Cr's edge, 16 bytes right, gets no segment
            (c.Vertical ? FilterChromaVEdge : FilterChromaHEdge)(buf.data() + kOrigin, 0x00000100, 0, 63, 8, 63, 8);
        for (int line = -8; line < 24; ++line) {
            const bool filtered = line >= c.FirstLine && line <= c.LastLine;
            const int p0 = buf[size_t(kOrigin + line * along - across)], q0 = buf[size_t(kOrigin + line * along)];
            // The byte 1 means tC0 0. Luma's two flat sides raise tc to 2, giving 12 and 18, while
            // chroma has tc 1, giving 11 and 19; the unclipped delta is (40 - 10 + 4) >> 3 = 4 in
            // both.
            EXPECT_EQ(p0, filtered ? (c.Luma ? 12 : 11) : 10) << "line " << line;
            EXPECT_EQ(q0, filtered ? (c.Luma ? 18 : 19) : 20) << "line " << line;
        }
        for (size_t i = 0; i < buf.size(); ++i) {
            const int line = c.Vertical ? int(i) / AVC_DEBLOCK_STRIDE - 8 : int(i) % AVC_DEBLOCK_STRIDE - 8;
            const int offset = c.Vertical ? int(i) % AVC_DEBLOCK_STRIDE - 8 : int(i) / AVC_DEBLOCK_STRIDE - 8;
            // With tC0 0 the second samples stay as well, so nothing but p0 and q0 may differ from
            // the input.
            if (offset != -1 && offset != 0) {
                ASSERT_EQ(buf[i], before[i]) << "sample " << i << " line " << line;
            }
        }
    }
}

TEST(AvcDeblockKernels, PackedThresholdsFollowTheStandardsTables) {
    // The indices run from -12 to 63, the range of a QP of 0 to 51 plus an offset of -12 to 12.
    // The standard clips that sum to 0..51; here the table repeats its end entries instead, so 63
    // reads the same as 51.
    const struct {
        int Index;
        uint8_t AlphaTc0[4];
        uint8_t Beta;
    } cases[] = {
        {-12, {0, 0, 0, 0}, 32}, {15, {0, 0, 0, 0}, 32},  {16, {1, 1, 1, 3}, 1},
        {17, {2, 1, 1, 3}, 1},   {23, {2, 2, 2, 9}, 3},   {30, {3, 2, 2, 24}, 7},
        {40, {8, 6, 5, 79}, 12}, {51, {26, 18, 14, 254}, 17}, {63, {26, 18, 14, 254}, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Index);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(AvcDeblockAlphaTc0[c.Index + 12][i], c.AlphaTc0[i]) << i;
        EXPECT_EQ(AvcDeblockBeta[c.Index + 12], c.Beta);
    }
}

}  // namespace
