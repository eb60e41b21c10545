// Motion compensation and weighting against plain models of the H.264 equations: the six-tap
// half samples b, h, j and their quarter-sample averages for luma, bilinear eighth samples for
// chroma, explicit and implicit weighting, on random pictures that include the extremes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "h264/avc_dsp.h"

namespace avc_dsp_mc_test {

constexpr int kStride = AVC_WORK_STRIDE;

int Clip1(int v) {
    return std::min(std::max(v, 0), 255);
}

// A reference picture with a margin wide enough for every tap of a 16x16 block.
struct Picture {
    static constexpr int kPitch = 48;
    static constexpr int kRows = 40;
    std::vector<uint8_t> Data = std::vector<uint8_t>(kPitch * kRows);
    // The block's integer position.
    uint8_t* At() { return Data.data() + 8 * kPitch + 8; }
    int G(int x, int y) const { return Data[size_t((8 + y) * kPitch + 8 + x)]; }
};

void FillRandom(std::mt19937& rng, std::vector<uint8_t>& data) {
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<int> any(0, 255);
    for (uint8_t& v : data) {
        int k = pick(rng);
        v = uint8_t(k == 0 ? 0 : k == 1 ? 255 : any(rng));
    }
}

int Tap(int e, int f, int g, int h, int i, int j) {
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

// The luma sample at quarter-sample fraction (dx, dy) of integer sample (x, y).
int LumaModel(const Picture& p, int x, int y, int dx, int dy) {
    auto b1 = [&](int xx, int yy) {
        return Tap(p.G(xx - 2, yy), p.G(xx - 1, yy), p.G(xx, yy), p.G(xx + 1, yy), p.G(xx + 2, yy), p.G(xx + 3, yy));
    };
    auto h1 = [&](int xx, int yy) {
        return Tap(p.G(xx, yy - 2), p.G(xx, yy - 1), p.G(xx, yy), p.G(xx, yy + 1), p.G(xx, yy + 2), p.G(xx, yy + 3));
    };
    auto b = [&](int xx, int yy) { return Clip1((b1(xx, yy) + 16) >> 5); };
    auto h = [&](int xx, int yy) { return Clip1((h1(xx, yy) + 16) >> 5); };
    // j from the intermediate b1 values of the rows around it.
    auto j = [&](int xx, int yy) {
        int j1 = Tap(b1(xx, yy - 2), b1(xx, yy - 1), b1(xx, yy), b1(xx, yy + 1), b1(xx, yy + 2), b1(xx, yy + 3));
        return Clip1((j1 + 512) >> 10);
    };
    auto avg = [](int u, int v) { return (u + v + 1) >> 1; };
    int G = p.G(x, y);
    int bv = b(x, y), hv = h(x, y), jv = j(x, y);
    int m = h(x + 1, y), s = b(x, y + 1);
    switch (dy * 4 + dx) {
    case 0: return G;
    case 1: return avg(G, bv);
    case 2: return bv;
    case 3: return avg(bv, p.G(x + 1, y));
    case 4: return avg(G, hv);
    case 5: return avg(bv, hv);
    case 6: return avg(bv, jv);
    case 7: return avg(bv, m);
    case 8: return hv;
    case 9: return avg(hv, jv);
    case 10: return jv;
    case 11: return avg(jv, m);
    case 12: return avg(hv, p.G(x, y + 1));
    case 13: return avg(hv, s);
    case 14: return avg(jv, s);
    default: return avg(m, s);
    }
}

TEST(AvcMcLuma, EveryEntryMatchesTheSixTapModel) {
    std::mt19937 rng(41);
    std::uniform_int_distribution<int> any(0, 255);
    for (int round = 0; round < 12; round++) {
        Picture pic;
        FillRandom(rng, pic.Data);
        for (int index = 0; index < 96; index++) {
            int group = index / 16, dx = index % 4, dy = index / 4 % 4;
            int n = 4 << (group % 3);
            bool average = group >= 3;
            uint8_t dst[16 * kStride];
            for (uint8_t& v : dst)
                v = uint8_t(any(rng));
            uint8_t before[sizeof dst];
            memcpy(before, dst, sizeof dst);
            AvcMcLumaC[size_t(index)](dst, pic.At(), Picture::kPitch);
            for (int y = 0; y < 16; y++) {
                for (int x = 0; x < kStride; x++) {
                    int got = dst[y * kStride + x];
                    if (x >= n || y >= n) {
                        ASSERT_EQ(got, before[y * kStride + x]) << "entry " << index << " wrote outside its block";
                        continue;
                    }
                    int want = LumaModel(pic, x, y, dx, dy);
                    if (average)
                        want = (want + before[y * kStride + x] + 1) >> 1;
                    ASSERT_EQ(got, want) << "entry " << index << " at " << x << "," << y << " round " << round;
                }
            }
        }
    }
}

TEST(AvcMcLuma, SixteenBySixteenEqualsFourEightByEightCalls) {
    std::mt19937 rng(7);
    Picture pic;
    FillRandom(rng, pic.Data);
    for (int group : {2, 5}) {
        for (int position = 0; position < 16; position++) {
            uint8_t whole[16 * kStride], quarters[16 * kStride];
            for (size_t i = 0; i < sizeof whole; i++)
                whole[i] = quarters[i] = uint8_t(rng());
            AvcMcLumaC[size_t(group * 16 + position)](whole, pic.At(), Picture::kPitch);
            const AvcMcLumaFn eight = AvcMcLumaC[size_t((group - 1) * 16 + position)];
            for (int q = 0; q < 4; q++) {
                int ox = q % 2 * 8, oy = q / 2 * 8;
                eight(quarters + oy * kStride + ox, pic.At() + oy * Picture::kPitch + ox, Picture::kPitch);
            }
            ASSERT_EQ(0, memcmp(whole, quarters, sizeof whole)) << "group " << group << " position " << position;
        }
    }
}

TEST(AvcMcLuma, ReadsStayInsideTheBlocksSixTapWindow) {
    // The source is exactly the (N + 5) x (N + 5) window: a read outside it shows under the
    // address sanitizer, and the window's values are checked against the model.
    std::mt19937 rng(5);
    for (int index = 0; index < 96; index++) {
        int n = 4 << (index / 16 % 3);
        int pitch = n + 5;
        std::vector<uint8_t> window(size_t(pitch * pitch));
        for (uint8_t& v : window)
            v = uint8_t(rng());
        uint8_t dst[16 * kStride] = {};
        AvcMcLumaC[size_t(index)](dst, window.data() + 2 * pitch + 2, pitch);
        Picture pic;
        for (int y = 0; y < pitch; y++)
            memcpy(pic.Data.data() + (6 + y) * Picture::kPitch + 6, window.data() + y * pitch, size_t(pitch));
        if (index / 16 >= 3)
            continue;
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
                ASSERT_EQ(dst[y * kStride + x], LumaModel(pic, x, y, index % 4, index / 4 % 4)) << "entry " << index;
    }
}

TEST(AvcMcLuma, FlatAreaGivesItsValueAtEveryPosition) {
    for (int value : {0, 1, 128, 254, 255}) {
        Picture pic;
        std::fill(pic.Data.begin(), pic.Data.end(), uint8_t(value));
        for (int index = 0; index < 96; index++) {
            uint8_t dst[16 * kStride];
            memset(dst, value, sizeof dst);
            AvcMcLumaC[size_t(index)](dst, pic.At(), Picture::kPitch);
            for (uint8_t v : dst)
                ASSERT_EQ(v, value) << "entry " << index;
        }
    }
}

TEST(AvcMcLuma, CentreOfASinglePeakClipsNegativeSums) {
    // One 255 among zeros: the first-pass sums around it are negative (-5 x 255) and the centre
    // values they give clip to 0; the peak's own quarter gives 400 x 255 / 1024 rounded.
    Picture pic;
    pic.Data[size_t((8 + 2) * Picture::kPitch + 8 + 2)] = 255;
    uint8_t dst[16 * kStride] = {};
    AvcMcLumaC[AvcMcLumaIndex(1, 2, 2)](dst, pic.At(), Picture::kPitch);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            ASSERT_EQ(dst[y * kStride + x], LumaModel(pic, x, y, 2, 2)) << x << "," << y;
    EXPECT_EQ(dst[2 * kStride + 2], (400 * 255 + 512) >> 10);
    EXPECT_EQ(dst[0 * kStride + 2], 0); // -5 x 20 x 255: negative, clipped
}

TEST(AvcMcLuma, CentreAtTheExtremesOfItsSums) {
    // The rows around the centre sample give first-pass sums at their limits (10710 and
    // -2550) in the order that drives the second pass furthest both ways: its sum then needs
    // 20 bits and its partial sums leave 16.
    const uint8_t high[6] = {255, 0, 255, 255, 0, 255};
    const uint8_t low[6] = {0, 255, 0, 0, 255, 0};
    for (bool up : {true, false}) {
        Picture pic;
        for (int r = 0; r < 6; r++) {
            const bool row_high = (r == 1 || r == 4) != up;
            for (int k = 0; k < 6; k++)
                pic.Data[size_t((8 + r - 2) * Picture::kPitch + 8 + k - 2)] = row_high ? high[k] : low[k];
        }
        for (int group = 0; group < 3; group++) {
            uint8_t dst[16 * kStride] = {};
            AvcMcLumaC[AvcMcLumaIndex(group, 2, 2)](dst, pic.At(), Picture::kPitch);
            const int n = 4 << group;
            for (int y = 0; y < n; y++)
                for (int x = 0; x < n; x++)
                    ASSERT_EQ(dst[y * kStride + x], LumaModel(pic, x, y, 2, 2))
                        << (up ? "high" : "low") << " group " << group << " at " << x << "," << y;
            EXPECT_EQ(dst[0], up ? 255 : 0);
        }
    }
}

int ChromaModel(const uint8_t* src, int pitch, int x, int y, int dx, int dy) {
    const uint8_t* p = src + y * pitch + x;
    return ((8 - dx) * (8 - dy) * p[0] + dx * (8 - dy) * p[1] + (8 - dx) * dy * p[pitch] + dx * dy * p[pitch + 1] +
            32) >> 6;
}

TEST(AvcMcChroma, EveryGroupAndFractionMatchesTheBilinearModel) {
    std::mt19937 rng(3);
    std::vector<uint8_t> src(16 * 16);
    FillRandom(rng, src);
    for (int group = 0; group < 6; group++) {
        int n = 2 << (group % 3);
        for (int dy = 0; dy < 8; dy++) {
            for (int dx = 0; dx < 8; dx++) {
                uint8_t dst[8 * kStride];
                for (uint8_t& v : dst)
                    v = uint8_t(rng());
                uint8_t before[sizeof dst];
                memcpy(before, dst, sizeof dst);
                AvcMcChromaC[size_t(group)](dst, src.data() + 16 + 1, 16, dx, dy);
                for (int y = 0; y < 8; y++) {
                    for (int x = 0; x < kStride; x++) {
                        int got = dst[y * kStride + x];
                        if (x >= n || y >= n) {
                            ASSERT_EQ(got, before[y * kStride + x]);
                            continue;
                        }
                        int want = ChromaModel(src.data() + 16 + 1, 16, x, y, dx, dy);
                        if (group >= 3)
                            want = (want + before[y * kStride + x] + 1) >> 1;
                        ASSERT_EQ(got, want) << "group " << group << " dx " << dx << " dy " << dy;
                    }
                }
            }
        }
    }
}

TEST(AvcMcChroma, WholeSamplePositionReadsOnlyTheBlock) {
    // The source is exactly the block: a read beyond it shows under the address sanitizer.
    for (int group = 0; group < 6; group++) {
        int n = 2 << (group % 3);
        std::vector<uint8_t> src(size_t(n * n));
        for (size_t i = 0; i < src.size(); i++)
            src[i] = uint8_t(i * 7 + 1);
        uint8_t dst[8 * kStride] = {};
        AvcMcChromaC[size_t(group)](dst, src.data(), n, 0, 0);
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
                ASSERT_EQ(dst[y * kStride + x], group < 3 ? src[size_t(y * n + x)] : (src[size_t(y * n + x)] + 1) >> 1);
    }
}

TEST(AvcMcChroma, SeventhEighthWeighsOneAndSeven) {
    uint8_t src[4 * 4] = {8, 80, 0, 0, 8, 80, 0, 0, 8, 80, 0, 0, 8, 80, 0, 0};
    uint8_t dst[8 * kStride] = {};
    AvcMcChromaC[0](dst, src, 4, 7, 0);
    EXPECT_EQ(dst[0], (8 * 8 + 56 * 80 + 32) >> 6);
}

// The weighted prediction equations with offsets and rounding as written, not folded.
int UniModel(int x, int log_wd, int w, int o) {
    if (log_wd >= 1)
        return Clip1(((x * w + (1 << (log_wd - 1))) >> log_wd) + o);
    return Clip1(x * w + o);
}

int BiModel(int x0, int x1, int log_wd, int w0, int w1, int o0, int o1) {
    return Clip1(((x0 * w0 + x1 * w1 + (1 << log_wd)) >> (log_wd + 1)) + ((o0 + o1 + 1) >> 1));
}

TEST(AvcWeight, UniWithFoldedOffsetMatchesTheEquation) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> weight(-128, 127);
    for (int k = 0; k < 4; k++) {
        int n = 2 << k;
        for (int round = 0; round < 200; round++) {
            int log_wd = round % 8;
            int w = round < 16 ? 127 : weight(rng);
            int o = round < 16 ? 127 : weight(rng);
            int folded = (o << log_wd) + (log_wd > 0 ? 1 << (log_wd - 1) : 0);
            uint8_t dst[16 * kStride];
            for (uint8_t& v : dst)
                v = uint8_t(rng());
            uint8_t before[sizeof dst];
            memcpy(before, dst, sizeof dst);
            AvcWeightUniC[k](dst, log_wd, w, folded);
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < kStride; x++) {
                    int i = y * kStride + x;
                    int want = x < n && y < n ? UniModel(before[i], log_wd, w, o) : before[i];
                    ASSERT_EQ(dst[i], want) << "size " << n << " logWD " << log_wd << " w " << w << " o " << o;
                }
        }
    }
}

TEST(AvcWeight, BiWithFoldedOffsetMatchesTheEquation) {
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> weight(-128, 127);
    for (int k = 0; k < 4; k++) {
        int n = 2 << k;
        for (int round = 0; round < 200; round++) {
            int log_wd = round % 8;
            int w0 = weight(rng), w1 = weight(rng), o0 = weight(rng), o1 = weight(rng);
            int folded = (((o0 + o1 + 1) & ~1) + 1) << log_wd;
            uint8_t dst[16 * kStride], second[16 * kStride];
            for (size_t i = 0; i < sizeof dst; i++) {
                dst[i] = uint8_t(rng());
                second[i] = uint8_t(rng());
            }
            uint8_t before[sizeof dst];
            memcpy(before, dst, sizeof dst);
            AvcWeightBiC[k](dst, second, log_wd + 1, w0, w1, folded);
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < kStride; x++) {
                    int i = y * kStride + x;
                    int want = x < n && y < n ? BiModel(before[i], second[i], log_wd, w0, w1, o0, o1) : before[i];
                    ASSERT_EQ(dst[i], want) << "size " << n << " logWD " << log_wd;
                }
        }
    }
}

TEST(AvcWeight, TableCases) {
    struct Case {
        const char* what;
        int x0, x1, shift, w0, w1, offset, want;
    };
    const Case cases[] = {
        {"implicit 32/32 is the plain rounded average", 10, 13, 6, 32, 32, 32, 12},
        {"implicit 32/32 rounds up halves", 0, 1, 6, 32, 32, 32, 1},
        {"implicit 16/48", 200, 40, 6, 16, 48, 32, (200 * 16 + 40 * 48 + 32) >> 6},
        {"large weights saturate high", 255, 255, 1, 127, 127, 1 << 0, 255},
        {"negative sums saturate low", 255, 255, 1, -128, -128, 1, 0},
    };
    for (const Case& c : cases) {
        uint8_t dst[2 * kStride] = {}, second[2 * kStride] = {};
        dst[0] = uint8_t(c.x0);
        second[0] = uint8_t(c.x1);
        AvcWeightBiC[0](dst, second, c.shift, c.w0, c.w1, c.offset);
        EXPECT_EQ(dst[0], c.want) << c.what;
    }
    // logWD 0: clip(w x + o) exactly, without rounding, also far outside the clip table.
    const int uni[][4] = {{100, 1, 5, 105}, {100, 2, -3, 197}, {255, 127, 127, 255}, {255, -128, -128, 0}, {3, 0, 7, 7}};
    for (const auto& u : uni) {
        uint8_t dst[2 * kStride] = {};
        dst[0] = uint8_t(u[0]);
        AvcWeightUniC[0](dst, 0, u[1], u[2]);
        EXPECT_EQ(dst[0], u[3]) << u[0] << " x " << u[1] << " + " << u[2];
    }
}

} // namespace avc_dsp_mc_test
