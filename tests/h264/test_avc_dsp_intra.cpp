// Intra predictors against plain models of the H.264 prediction equations, on random
// neighbours in a work buffer, with the missing-neighbour bits; the Intra_8x8 reference
// filtering and its substitutions as a table of cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "h264/avc_dsp.h"

namespace avc_dsp_intra_test {

constexpr int kStride = AVC_WORK_STRIDE;

struct WorkBuffer {
    alignas(64) uint8_t Data[AVC_WORK_SIZE];
    uint8_t* Luma() { return Data + AVC_WORK_LUMA; }
    uint8_t* Cb() { return Data + AVC_WORK_CB; }
};

void FillRandom(std::mt19937& rng, WorkBuffer& work) {
    for (uint8_t& v : work.Data) {
        int k = int(rng() % 8);
        v = uint8_t(k == 0 ? 0 : k == 1 ? 255 : rng());
    }
}

// p[x, y] for x = -1 or y = -1 around an N x N block, as the model sees it.
struct Refs {
    int Top[16];  // p[0..2N-1, -1]
    int Left[8];  // p[-1, 0..N-1]
    int Corner;   // p[-1, -1]
    int P(int x, int y) const { return y == -1 ? (x == -1 ? Corner : Top[x]) : Left[y]; }
};

Refs ReadRefs(const uint8_t* dst, int n, bool top_right_missing) {
    Refs r{};
    for (int x = 0; x < 2 * n; x++)
        r.Top[x] = dst[-kStride + (top_right_missing && x >= n ? n - 1 : x)];
    for (int y = 0; y < n; y++)
        r.Left[y] = dst[y * kStride - 1];
    r.Corner = dst[-kStride - 1];
    return r;
}

// Clauses 8.3.1.2.x and 8.3.2.2.x: the directional modes, written per mode for size n.
int DirectionalModel(const Refs& r, int n, int mode, int x, int y) {
    auto p = [&](int i, int j) { return r.P(i, j); };
    switch (mode) {
    case 0:
        return p(x, -1);
    case 1:
        return p(-1, y);
    case 3:
        if (x == n - 1 && y == n - 1)
            return (p(2 * n - 2, -1) + 3 * p(2 * n - 1, -1) + 2) >> 2;
        return (p(x + y, -1) + 2 * p(x + y + 1, -1) + p(x + y + 2, -1) + 2) >> 2;
    case 4:
        if (x > y)
            return (p(x - y - 2, -1) + 2 * p(x - y - 1, -1) + p(x - y, -1) + 2) >> 2;
        if (x < y)
            return (p(-1, y - x - 2) + 2 * p(-1, y - x - 1) + p(-1, y - x) + 2) >> 2;
        return (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
    case 5: {
        int z = 2 * x - y;
        if (z >= 0 && z % 2 == 0)
            return (p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 1) >> 1;
        if (z >= 0)
            return (p(x - (y >> 1) - 2, -1) + 2 * p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 2) >> 2;
        if (z == -1)
            return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
        return (p(-1, y - 2 * x - 1) + 2 * p(-1, y - 2 * x - 2) + p(-1, y - 2 * x - 3) + 2) >> 2;
    }
    case 6: {
        int z = 2 * y - x;
        if (z >= 0 && z % 2 == 0)
            return (p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 1) >> 1;
        if (z >= 0)
            return (p(-1, y - (x >> 1) - 2) + 2 * p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 2) >> 2;
        if (z == -1)
            return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
        return (p(x - 2 * y - 1, -1) + 2 * p(x - 2 * y - 2, -1) + p(x - 2 * y - 3, -1) + 2) >> 2;
    }
    case 7:
        if (y % 2 == 0)
            return (p(x + (y >> 1), -1) + p(x + (y >> 1) + 1, -1) + 1) >> 1;
        return (p(x + (y >> 1), -1) + 2 * p(x + (y >> 1) + 1, -1) + p(x + (y >> 1) + 2, -1) + 2) >> 2;
    default: {
        int z = x + 2 * y;
        if (z > 2 * n - 3)
            return p(-1, n - 1);
        if (z == 2 * n - 3)
            return (p(-1, n - 2) + 3 * p(-1, n - 1) + 2) >> 2;
        if (z % 2 == 0)
            return (p(-1, y + (x >> 1)) + p(-1, y + (x >> 1) + 1) + 1) >> 1;
        return (p(-1, y + (x >> 1)) + 2 * p(-1, y + (x >> 1) + 1) + p(-1, y + (x >> 1) + 2) + 2) >> 2;
    }
    }
}

// DC of an n x n block from its references; bits 0 (left) and 1 (top) of missing.
int DcModel(const Refs& r, int n, uint32_t missing) {
    int top = 0, left = 0;
    for (int i = 0; i < n; i++) {
        top += r.Top[i];
        left += r.Left[i];
    }
    int log2n = n == 4 ? 2 : n == 8 ? 3 : 4;
    bool has_left = !(missing & AVC_NB_LEFT), has_top = !(missing & AVC_NB_TOP);
    if (has_left && has_top)
        return (top + left + n) >> (log2n + 1);
    if (has_top)
        return (top + n / 2) >> log2n;
    if (has_left)
        return (left + n / 2) >> log2n;
    return 128;
}

void ExpectBlock(const WorkBuffer& before, const WorkBuffer& after, int offset, int n,
                 const std::function<int(int, int)>& model, const std::string& what) {
    for (int i = 0; i < AVC_WORK_SIZE; i++) {
        int x = (i - offset) % kStride, y = (i - offset) / kStride;
        bool inside = i >= offset && x >= 0 && x < n && y < n;
        if (!inside) {
            ASSERT_EQ(after.Data[i], before.Data[i]) << what << ": wrote outside the block at " << i;
            continue;
        }
        ASSERT_EQ(after.Data[i], model(x, y)) << what << " at " << x << "," << y;
    }
}

TEST(AvcPredIntra4x4, EveryModeMatchesTheModel) {
    std::mt19937 rng(4);
    for (int round = 0; round < 50; round++) {
        WorkBuffer before;
        FillRandom(rng, before);
        // A 4x4 block inside the luma block, so that its neighbours lie in the buffer.
        int offset = AVC_WORK_LUMA + 4 * kStride + 4;
        for (uint32_t missing = 0; missing < 16; missing++) {
            for (int mode = 0; mode < 9; mode++) {
                WorkBuffer after = before;
                AvcPredIntra4x4C[mode](after.Data + offset, missing);
                Refs r = ReadRefs(before.Data + offset, 4, (missing & AVC_NB_TOP_RIGHT) != 0);
                auto model = [&](int x, int y) {
                    return mode == 2 ? DcModel(r, 4, missing) : DirectionalModel(r, 4, mode, x, y);
                };
                ExpectBlock(before, after, offset, 4, model,
                            "mode " + std::to_string(mode) + " missing " + std::to_string(missing));
            }
        }
    }
}

// Clause 8.3.2.2.1 with the substitutions for a missing top-left and top-right.
Refs FilterModel(const Refs& raw, bool no_corner) {
    Refs f{};
    auto top = [&](int x) { return x < 0 ? (no_corner ? raw.Top[0] : raw.Corner) : raw.Top[std::min(x, 15)]; };
    auto left = [&](int y) { return y < 0 ? (no_corner ? raw.Left[0] : raw.Corner) : raw.Left[std::min(y, 7)]; };
    for (int x = 0; x < 16; x++)
        f.Top[x] = x == 15 ? (raw.Top[14] + 3 * raw.Top[15] + 2) >> 2 : (top(x - 1) + 2 * top(x) + top(x + 1) + 2) >> 2;
    for (int y = 0; y < 8; y++)
        f.Left[y] = y == 7 ? (raw.Left[6] + 3 * raw.Left[7] + 2) >> 2 : (left(y - 1) + 2 * left(y) + left(y + 1) + 2) >> 2;
    f.Corner = (raw.Top[0] + 2 * raw.Corner + raw.Left[0] + 2) >> 2;
    return f;
}

TEST(AvcPredIntra8x8, EveryModeMatchesTheModelWithFilteredReferences) {
    std::mt19937 rng(8);
    const uint32_t words[] = {0, AVC_NB_LEFT, AVC_NB_TOP, AVC_NB_LEFT | AVC_NB_TOP, AVC_NB_TOP_LEFT,
                              AVC_NB_TOP_RIGHT << 8, (AVC_NB_TOP_RIGHT << 8) | AVC_NB_TOP_LEFT,
                              // A top-right bit of another block is not the 8x8 block's.
                              AVC_NB_TOP_RIGHT, AVC_NB_TOP_RIGHT << 16};
    for (int round = 0; round < 50; round++) {
        WorkBuffer before;
        FillRandom(rng, before);
        int offset = AVC_WORK_LUMA + 8 * kStride; // lower left 8x8 block
        for (uint32_t missing : words) {
            Refs raw = ReadRefs(before.Data + offset, 8, (missing & (AVC_NB_TOP_RIGHT << 8)) != 0);
            Refs f = FilterModel(raw, (missing & AVC_NB_TOP_LEFT) != 0);
            for (int mode = 0; mode < 9; mode++) {
                WorkBuffer after = before;
                AvcPredIntra8x8C[mode](after.Data + offset, missing);
                auto model = [&](int x, int y) {
                    return mode == 2 ? DcModel(f, 8, missing) : DirectionalModel(f, 8, mode, x, y);
                };
                ExpectBlock(before, after, offset, 8, model,
                            "mode " + std::to_string(mode) + " missing " + std::to_string(missing));
            }
        }
    }
}

TEST(AvcPredIntra8x8, FilteringEdgeCases) {
    // Neighbours: top row p[x, -1] = 10 + 10x (x = 0..15), left column 7, corner 200.
    WorkBuffer work{};
    uint8_t* dst = work.Luma() + 8;
    for (int x = 0; x < 16; x++)
        dst[-kStride + x] = uint8_t(10 + 10 * x);
    for (int y = 0; y < 8; y++)
        dst[y * kStride - 1] = 7;
    dst[-kStride - 1] = 200;
    struct Case {
        const char* what;
        int mode;
        uint32_t missing;
        int x, y, want;
    };
    const Case cases[] = {
        {"vertical, top-right present: p6 + 2 p7 + p8", 0, 0, 7, 0, (70 + 2 * 80 + 90 + 2) >> 2},
        {"vertical, top-right missing: p6 + 3 p7", 0, AVC_NB_TOP_RIGHT << 8, 7, 0, (70 + 3 * 80 + 2) >> 2},
        {"vertical, first column with the corner", 0, 0, 0, 5, (200 + 2 * 10 + 20 + 2) >> 2},
        {"vertical, first column without the corner: 3 p0 + p1", 0, AVC_NB_TOP_LEFT, 0, 5, (3 * 10 + 20 + 2) >> 2},
        {"horizontal, first row without the corner", 1, AVC_NB_TOP_LEFT, 3, 0, 7},
        {"horizontal, first row with the corner", 1, 0, 3, 0, (200 + 2 * 7 + 7 + 2) >> 2},
        {"DC with both sides missing", 2, AVC_NB_LEFT | AVC_NB_TOP, 4, 4, 128},
    };
    for (const Case& c : cases) {
        WorkBuffer copy = work;
        uint8_t* d = copy.Luma() + 8;
        AvcPredIntra8x8C[c.mode](d, c.missing);
        EXPECT_EQ(d[c.y * kStride + c.x], c.want) << c.what;
    }
    // DC with only the left column missing: the eight filtered top samples.
    WorkBuffer copy = work;
    uint8_t* d = copy.Luma() + 8;
    AvcPredIntra8x8C[2](d, AVC_NB_LEFT);
    int sum = (200 + 2 * 10 + 20 + 2) >> 2;
    for (int x = 1; x < 8; x++)
        sum += (10 * x + 2 * (10 + 10 * x) + (20 + 10 * x) + 2) >> 2;
    EXPECT_EQ(d[3 * kStride + 3], (sum + 4) >> 3);
}

TEST(AvcPredIntra16x16, EveryModeMatchesTheModel) {
    std::mt19937 rng(16);
    for (int round = 0; round < 100; round++) {
        WorkBuffer before;
        FillRandom(rng, before);
        uint8_t* src = before.Luma();
        int top[16], left[16];
        for (int i = 0; i < 16; i++) {
            top[i] = src[-kStride + i];
            left[i] = src[i * kStride - 1];
        }
        int corner = src[-kStride - 1];
        for (uint32_t missing = 0; missing < 4; missing++) {
            for (int mode = 0; mode < 4; mode++) {
                WorkBuffer after = before;
                AvcPredIntra16x16C[mode](after.Luma(), missing);
                auto model = [&](int x, int y) {
                    switch (mode) {
                    case 0: {
                        int st = 0, sl = 0;
                        for (int i = 0; i < 16; i++) {
                            st += top[i];
                            sl += left[i];
                        }
                        if (missing == 0)
                            return (st + sl + 16) >> 5;
                        if (missing == AVC_NB_LEFT)
                            return (st + 8) >> 4;
                        if (missing == AVC_NB_TOP)
                            return (sl + 8) >> 4;
                        return 128;
                    }
                    case 1:
                        return left[y];
                    case 2:
                        return top[x];
                    default: {
                        auto pt = [&](int i) { return i < 0 ? corner : top[i]; };
                        auto pl = [&](int i) { return i < 0 ? corner : left[i]; };
                        int h = 0, v = 0;
                        for (int i = 0; i <= 7; i++) {
                            h += (i + 1) * (pt(8 + i) - pt(6 - i));
                            v += (i + 1) * (pl(8 + i) - pl(6 - i));
                        }
                        int a = 16 * (left[15] + top[15]);
                        int b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
                        return std::clamp((a + b * (x - 7) + c * (y - 7) + 16) >> 5, 0, 255);
                    }
                    }
                };
                ExpectBlock(before, after, AVC_WORK_LUMA, 16, model,
                            "mode " + std::to_string(mode) + " missing " + std::to_string(missing));
            }
        }
    }
}

TEST(AvcPredChroma, EveryModeMatchesTheModel) {
    std::mt19937 rng(9);
    for (int round = 0; round < 100; round++) {
        WorkBuffer before;
        FillRandom(rng, before);
        uint8_t* src = before.Cb();
        int top[8], left[8];
        for (int i = 0; i < 8; i++) {
            top[i] = src[-kStride + i];
            left[i] = src[i * kStride - 1];
        }
        int corner = src[-kStride - 1];
        for (uint32_t missing = 0; missing < 4; missing++) {
            bool has_left = !(missing & AVC_NB_LEFT), has_top = !(missing & AVC_NB_TOP);
            for (int mode = 0; mode < 8; mode++) {
                WorkBuffer after = before;
                AvcPredChromaC[mode](after.Cb(), missing);
                auto model = [&](int x, int y) {
                    switch (mode) {
                    case 1: { // per quarter, clause 8.3.4.1 to 8.3.4.3
                        int qx = x / 4 * 4, qy = y / 4 * 4;
                        int st = 0, sl = 0;
                        for (int i = 0; i < 4; i++) {
                            st += top[qx + i];
                            sl += left[qy + i];
                        }
                        if ((qx == 0 && qy == 0) || (qx == 4 && qy == 4)) {
                            if (has_top && has_left)
                                return (st + sl + 4) >> 3;
                            if (has_left)
                                return (sl + 2) >> 2;
                            if (has_top)
                                return (st + 2) >> 2;
                            return 128;
                        }
                        if (qx == 4) {
                            if (has_top)
                                return (st + 2) >> 2;
                            if (has_left)
                                return (sl + 2) >> 2;
                            return 128;
                        }
                        if (has_left)
                            return (sl + 2) >> 2;
                        if (has_top)
                            return (st + 2) >> 2;
                        return 128;
                    }
                    case 2:
                        return left[y];
                    case 3:
                        return top[x];
                    case 4: {
                        auto pt = [&](int i) { return i < 0 ? corner : top[i]; };
                        auto pl = [&](int i) { return i < 0 ? corner : left[i]; };
                        int h = 0, v = 0;
                        for (int i = 0; i <= 3; i++) {
                            h += (i + 1) * (pt(4 + i) - pt(2 - i));
                            v += (i + 1) * (pl(4 + i) - pl(2 - i));
                        }
                        int a = 16 * (left[7] + top[7]);
                        int b = (34 * h + 32) >> 6, c = (34 * v + 32) >> 6;
                        return std::clamp((a + b * (x - 3) + c * (y - 3) + 16) >> 5, 0, 255);
                    }
                    default: // 0 (I_PCM) and 5..7 (malformed codes) leave the block as it was
                        return int(before.Cb()[y * kStride + x]);
                    }
                };
                ExpectBlock(before, after, AVC_WORK_CB, 8, model,
                            "mode " + std::to_string(mode) + " missing " + std::to_string(missing));
            }
        }
    }
}

TEST(AvcPredIntra, FlatNeighboursPredictTheirValueInEveryMode) {
    for (int value : {0, 77, 255}) {
        WorkBuffer work;
        memset(work.Data, value, sizeof work.Data);
        for (int mode = 0; mode < 9; mode++) {
            WorkBuffer a = work, b = work;
            AvcPredIntra4x4C[mode](a.Luma() + 4 * kStride + 4, 0);
            AvcPredIntra8x8C[mode](b.Luma() + 8 * kStride, 0);
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) {
                    if (x < 4 && y < 4) {
                        ASSERT_EQ(a.Luma()[(4 + y) * kStride + 4 + x], value) << "4x4 mode " << mode;
                    }
                    ASSERT_EQ(b.Luma()[(8 + y) * kStride + x], value) << "8x8 mode " << mode;
                }
        }
    }
}

} // namespace avc_dsp_intra_test
