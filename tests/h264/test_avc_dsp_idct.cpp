// Inverse transforms, bypass adds, the routine table's selection and scans, write-back and
// border extension. The transforms are checked against plain models of the 4x4 and 8x8
// transforms of the standard (rows, then columns, (x + 32) >> 6); each short path of the 8x8
// transform against the full path on random blocks that fit it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "h264/avc_dsp.h"
#include "runtime/cpu.h"

namespace avc_dsp_idct_test {

constexpr int kStride = AVC_WORK_STRIDE;

struct Block {
    alignas(16) uint8_t Data[8 * kStride];
};

Block RandomPrediction(std::mt19937& rng) {
    Block b;
    for (uint8_t& v : b.Data) {
        int k = int(rng() % 6);
        v = uint8_t(k == 0 ? 0 : k == 1 ? 255 : rng());
    }
    return b;
}

void Transform1d(const int* in, int* out, int n) {
    if (n == 4) {
        int e = in[0] + in[2], f = in[0] - in[2], g = (in[1] >> 1) - in[3], h = in[1] + (in[3] >> 1);
        out[0] = e + h, out[1] = f + g, out[2] = f - g, out[3] = e - h;
        return;
    }
    int a0 = in[0] + in[4], a4 = in[0] - in[4], a2 = (in[2] >> 1) - in[6], a6 = in[2] + (in[6] >> 1);
    int b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
    int a1 = -in[3] + in[5] - in[7] - (in[7] >> 1);
    int a3 = in[1] + in[7] - in[3] - (in[3] >> 1);
    int a5 = -in[1] + in[7] + in[5] + (in[5] >> 1);
    int a7 = in[3] + in[5] + in[1] + (in[1] >> 1);
    int b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2), b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
    const int r[8] = {b0 + b7, b2 + b5, b4 + b3, b6 + b1, b6 - b1, b4 - b3, b2 - b5, b0 - b7};
    std::copy(r, r + 8, out);
}

// The standard's transform of an n x n block added to the prediction, without any folding.
Block TransformModel(const Block& prediction, const int16_t* c, int n) {
    int f[64], r[64];
    for (int y = 0; y < n; y++) {
        int in[8];
        for (int x = 0; x < n; x++)
            in[x] = c[y * n + x];
        Transform1d(in, f + y * n, n);
    }
    for (int x = 0; x < n; x++) {
        int in[8], out[8];
        for (int y = 0; y < n; y++)
            in[y] = f[y * n + x];
        Transform1d(in, out, n);
        for (int y = 0; y < n; y++)
            r[y * n + x] = (out[y] + 32) >> 6;
    }
    Block out = prediction;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            out.Data[y * kStride + x] = uint8_t(std::clamp(out.Data[y * kStride + x] + r[y * n + x], 0, 255));
    return out;
}

void ExpectSame(const Block& got, const Block& want, const std::string& what) {
    for (size_t i = 0; i < sizeof got.Data; i++)
        ASSERT_EQ(got.Data[i], want.Data[i]) << what << " at row " << i / kStride << " column " << i % kStride;
}

// The whole-block transform (every coefficient may be set) of c added to pred, against the model.
void ExpectModel(const Block& pred, int16_t* c, int n, const std::string& what) {
    Block want = TransformModel(pred, c, n);
    Block got = pred;
    if (n == 4)
        AvcIdct4x4AddC(got.Data, c, 15);
    else
        AvcIdct8x8AddC(got.Data, c, 63);
    ExpectSame(got, want, what);
}

TEST(AvcIdct4x4, FullAndShortPathsMatchTheModel) {
    std::mt19937 rng(44);
    std::uniform_int_distribution<int> coef(-4000, 4000);
    for (int round = 0; round < 2000; round++) {
        Block pred = RandomPrediction(rng);
        int16_t c[16] = {};
        bool sparse = round % 2;
        for (int i = 0; i < 16; i++)
            if (!sparse || i == 0 || i == 1 || i == 4)
                c[i] = int16_t(round % 7 == 0 ? 0 : coef(rng));
        Block want = TransformModel(pred, c, 4);
        Block got = pred;
        int16_t copy[16];
        memcpy(copy, c, sizeof c);
        // A block with a coefficient past the first three scan positions has a hint of 3 or more.
        AvcIdct4x4AddC(got.Data, copy, sparse ? int(rng() % 3) : 3 + int(rng() % 13));
        ExpectSame(got, want, sparse ? "short path" : "full path");
        // The full path on the sparse block gives the same.
        if (sparse) {
            Block full = pred;
            memcpy(copy, c, sizeof c);
            AvcIdct4x4AddC(full.Data, copy, 15);
            ExpectSame(full, want, "full path on a sparse block");
        }
    }
}

TEST(AvcIdct4x4, ExtremeCoefficientsMatchTheModel) {
    // Every coefficient at the 16-bit limits with random signs: the largest residuals the
    // transform can give, far outside the clip range on both sides.
    std::mt19937 rng(46);
    for (int round = 0; round < 400; round++) {
        Block pred = RandomPrediction(rng);
        int16_t c[16];
        for (int16_t& v : c)
            v = rng() % 2 ? int16_t(32767) : int16_t(-32768);
        if (round < 2)
            std::fill(c, c + 16, round ? int16_t(32767) : int16_t(-32768));
        ExpectModel(pred, c, 4, "round " + std::to_string(round));
    }
}

TEST(AvcIdct4x4, AroundTheSixteenBitLimit) {
    // Every coefficient at one magnitude with random signs (all positive and all negative
    // first): up to 2047 each pass's sums stay within 16 bits (12.25 x 2047 at most after
    // both), beyond it they need more.
    std::mt19937 rng(47);
    for (int value : {2047, 2048, 2700, 4000}) {
        for (int round = 0; round < 300; round++) {
            Block pred = RandomPrediction(rng);
            int16_t c[16];
            for (int16_t& v : c) {
                bool negative = round == 0 ? false : round == 1 ? true : rng() % 2 != 0;
                v = int16_t(negative ? -value : value);
            }
            ExpectModel(pred, c, 4, "value " + std::to_string(value) + " round " + std::to_string(round));
        }
    }
}

TEST(AvcIdct4x4, DcOnlyAddsRoundedDc) {
    std::mt19937 rng(45);
    for (int dc : {-32, -33, 31, 32, 95, -4000, 4000, -70000, 70000}) {
        Block pred = RandomPrediction(rng);
        Block got = pred;
        AvcIdctDc4x4AddC(got.Data, dc);
        int v = (dc + 32) >> 6;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < kStride; x++) {
                int want = pred.Data[y * kStride + x];
                if (x < 4 && y < 4)
                    want = std::clamp(want + v, 0, 255);
                ASSERT_EQ(got.Data[y * kStride + x], want) << "dc " << dc;
            }
    }
}

// An 8x8 block of random coefficients at the raster positions the hint allows; magnitudes keep
// the first-pass values within 16 bits, as dequantised coefficients of conforming streams do.
void Random8x8(std::mt19937& rng, int hint, int16_t* c) {
    std::uniform_int_distribution<int> coef(-1500, 1500);
    memset(c, 0, 64 * sizeof *c);
    for (int i = 0; i < 64; i++) {
        int x = i % 8, y = i / 8;
        bool allowed = hint == 0 ? i == 0 : hint <= 2 ? (i == 0 || i == 1 || i == 8) : hint <= 9 ? (x < 4 && y < 4) : true;
        if (allowed && rng() % 4 != 0)
            c[i] = int16_t(coef(rng));
    }
}

TEST(AvcIdct8x8, EveryPathMatchesTheFullPathAndTheModel) {
    std::mt19937 rng(88);
    const int hints[] = {0, 1, 2, 3, 5, 9, 10, 35, 63};
    for (int round = 0; round < 600; round++) {
        for (int hint : hints) {
            Block pred = RandomPrediction(rng);
            int16_t c[64];
            Random8x8(rng, hint, c);
            Block want = TransformModel(pred, c, 8);
            int16_t copy[64];
            memcpy(copy, c, sizeof c);
            Block got = pred;
            AvcIdct8x8AddC(got.Data, copy, hint);
            ExpectSame(got, want, "hint " + std::to_string(hint));
            memcpy(copy, c, sizeof c);
            Block full = pred;
            AvcIdct8x8AddC(full.Data, copy, 63);
            ExpectSame(full, got, "hint 63 against hint " + std::to_string(hint));
        }
    }
}

TEST(AvcIdct8x8, ExtremeColumnsMatchTheModel) {
    // Coefficients in the first column only: every row transforms to its one value across the
    // row, so the columns receive first-pass values at the 16-bit limits.
    std::mt19937 rng(90);
    for (int round = 0; round < 400; round++) {
        Block pred = RandomPrediction(rng);
        int16_t c[64] = {};
        for (int y = 0; y < 8; y++)
            c[y * 8] = rng() % 2 ? int16_t(32000) : int16_t(-32000);
        if (round < 2)
            for (int y = 0; y < 8; y++)
                c[y * 8] = int16_t(round ? 32000 : -32000);
        ExpectModel(pred, c, 8, "round " + std::to_string(round));
    }
}

TEST(AvcIdct8x8, ColumnsAroundTheSixteenBitLimit) {
    // First-column coefficients give every row that one value across it, so the columns see
    // exactly these values, in every sign pattern: up to 4095 in magnitude their sums stay
    // within 16 bits (7.375 x 4095 at most), beyond it they need more.
    std::mt19937 rng(91);
    for (int value : {4095, 4096, 4500, 8191, 32000}) {
        for (int pattern = 0; pattern < 256; pattern++) {
            Block pred = RandomPrediction(rng);
            int16_t c[64] = {};
            for (int y = 0; y < 8; y++)
                c[y * 8] = int16_t((pattern >> y & 1) ? -value : value);
            c[0] = int16_t(c[0] - 32); // the DC's rounding brings row 0 back to the value
            ExpectModel(pred, c, 8, "value " + std::to_string(value) + " pattern " + std::to_string(pattern));
        }
    }
}

TEST(AvcIdct8x8, TableCases) {
    std::mt19937 rng(89);
    struct Case {
        const char* what;
        int count;
        int positions[3];
        int values[3];
        int hints[4];
    };
    const Case cases[] = {
        {"DC only through all four paths", 1, {0, 0, 0}, {-517, 0, 0}, {0, 1, 5, 63}},
        {"positions 0, 1 and 8", 3, {0, 1, 8}, {300, -211, 97}, {2, 2, 5, 63}},
        {"negative odd terms keep (-x) >> 2", 3, {1, 8, 9}, {-3, -5, -7}, {9, 9, 40, 63}},
    };
    for (const Case& k : cases) {
        Block pred = RandomPrediction(rng);
        int16_t c[64] = {};
        for (int i = 0; i < k.count; i++)
            c[k.positions[i]] = int16_t(k.values[i]);
        Block want = TransformModel(pred, c, 8);
        for (int hint : k.hints) {
            int16_t copy[64];
            memcpy(copy, c, sizeof c);
            Block got = pred;
            AvcIdct8x8AddC(got.Data, copy, hint);
            ExpectSame(got, want, std::string(k.what) + ", hint " + std::to_string(hint));
        }
    }
    // DC -32: (-32 + 32) >> 6 = 0, the prediction stays.
    Block pred = RandomPrediction(rng);
    Block got = pred;
    int16_t c[64] = {-32};
    AvcIdct8x8AddC(got.Data, c, 0);
    ExpectSame(got, pred, "DC -32");
}

TEST(AvcBypass, AddsClippedResiduals) {
    struct Case {
        int sample, residual, want;
    };
    const Case cases[] = {{0, -255, 0}, {255, 255, 255}, {100, 27, 127}, {100, -100, 0}, {3, -32768, 0}, {250, 32767, 255}};
    for (const Case& k : cases) {
        Block b{};
        int16_t r4[16] = {}, r8[64] = {};
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                b.Data[y * kStride + x] = uint8_t(k.sample);
        for (int16_t& v : r4)
            v = int16_t(k.residual);
        for (int16_t& v : r8)
            v = int16_t(k.residual);
        Block four = b, eight = b, one = b;
        AvcBypassAdd4x4C(four.Data, r4);
        AvcBypassAdd8x8C(eight.Data, r8, 0);
        AvcBypassAddSampleC(one.Data + kStride + 1, k.residual);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                EXPECT_EQ(four.Data[y * kStride + x], x < 4 && y < 4 ? k.want : k.sample);
                EXPECT_EQ(eight.Data[y * kStride + x], k.want);
                EXPECT_EQ(one.Data[y * kStride + x], x == 1 && y == 1 ? k.want : k.sample);
            }
    }
    // Residuals are added in raster order, each to its own sample.
    Block b{};
    int16_t r[16];
    for (int i = 0; i < 16; i++)
        r[i] = int16_t(i * 3);
    AvcBypassAdd4x4C(b.Data, r);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(b.Data[i / 4 * kStride + i % 4], i * 3);
}

// The portable table holds the whole portable set. Caps words without the ARMv6 (0x8000) and
// Wireless MMX (0x4) bits, and on builds without those sets every word, give the table of caps
// 0: on ARM the portable one, on x86-64 the portable one with the SSE2 set over it, in the raster
// layout (AvcArmSets.CapsSelectTheSets has the ARM sets; the routine checker compares the SSE2
// set's bytes with the portable ones).
TEST(AvcDspTable, PortableTableAndCapsWithoutArmSets) {
    AvcDspTable dsp;
    memset(&dsp, 0, sizeof dsp);
    AvcDspInitPortable(&dsp);
    EXPECT_EQ(dsp.ScanLayout4x4, 0);
    EXPECT_EQ(dsp.ScanLayout8x8, 0);
    for (int i = 0; i < 96; i++)
        EXPECT_EQ(dsp.McLuma[i], AvcMcLumaC[size_t(i)]) << i;
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(dsp.McChroma[i], AvcMcChromaC[i]);
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(dsp.PredIntra4x4[i], AvcPredIntra4x4C[i]);
        EXPECT_EQ(dsp.PredIntra8x8[i], AvcPredIntra8x8C[i]);
    }
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(dsp.PredIntra16x16[i], AvcPredIntra16x16C[i]);
        EXPECT_EQ(dsp.WeightUni[i], AvcWeightUniC[i]);
        EXPECT_EQ(dsp.WeightBi[i], AvcWeightBiC[i]);
    }
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(dsp.PredChroma[i], AvcPredChromaC[i]);
    EXPECT_EQ(dsp.IdctDc4x4Add, AvcIdctDc4x4AddC);
    EXPECT_EQ(dsp.Idct4x4Add, AvcIdct4x4AddC);
    EXPECT_EQ(dsp.Idct8x8Add, AvcIdct8x8AddC);
    EXPECT_EQ(dsp.BypassAddSample, AvcBypassAddSampleC);
    EXPECT_EQ(dsp.BypassAdd4x4, AvcBypassAdd4x4C);
    EXPECT_EQ(dsp.BypassAdd8x8, AvcBypassAdd8x8C);
    EXPECT_EQ(dsp.WriteBackMb, AvcWriteBackMbC);
    EXPECT_EQ(dsp.WriteBackMbDeblocked, AvcWriteBackMbDeblockedC);

    AvcDspTable none;
    memset(&none, 0, sizeof none);
    AvcDspInit(&none, 0);
#if defined(__x86_64__)
    EXPECT_EQ(none.ScanLayout4x4, 0);
    EXPECT_NE(memcmp(&none, &dsp, sizeof dsp), 0) << "the SSE2 set is installed";
#else
    EXPECT_EQ(memcmp(&none, &dsp, sizeof dsp), 0);
#endif
    std::vector<uint32_t> words = {0x1u, 0x2u, 0x2003u};
#if !defined(__arm__)
    words.insert(words.end(), {0x4u, 0x8000u, 0x8004u, 0x1ffffu});
#endif
    for (uint32_t caps : words) {
        AvcDspTable table;
        memset(&table, 0, sizeof table);
        AvcDspInit(&table, caps);
        EXPECT_EQ(memcmp(&table, &none, sizeof none), 0) << caps;
    }
}

TEST(AvcDspTable, ScansOfBothLayouts) {
    const uint8_t frame[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
    const uint8_t field[16] = {0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    const uint8_t frame_t[16] = {0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15};
    const uint8_t field_t[16] = {0, 1, 4, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(0, memcmp(AvcScan4x4(0), frame, 16));
    EXPECT_EQ(0, memcmp(AvcScan4x4(0) + 16, field, 16));
    EXPECT_EQ(0, memcmp(AvcScan4x4(32), frame_t, 16));
    EXPECT_EQ(0, memcmp(AvcScan4x4(32) + 16, field_t, 16));
}

TEST(AvcWriteBack, CopiesTheMacroblockAndNothingElse) {
    alignas(64) uint8_t work[AVC_WORK_SIZE];
    for (int i = 0; i < AVC_WORK_SIZE; i++)
        work[i] = uint8_t(i * 13 + 5);
    constexpr int kPitch = 64;
    std::vector<uint8_t> picture(size_t(kPitch * 40), 0xEE);
    AvcPlaneDst dst{picture.data() + 2 * kPitch + 4, picture.data() + 20 * kPitch + 4,
                    picture.data() + 20 * kPitch + 36, kPitch};
    AvcWriteBackMbC(&dst, work);
    std::vector<uint8_t> want(picture.size(), 0xEE);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            want[size_t((2 + y) * kPitch + 4 + x)] = work[(4 + y) * kStride + 16 + x];
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            want[size_t((20 + y) * kPitch + 4 + x)] = work[(22 + y) * kStride + 8 + x];
            want[size_t((20 + y) * kPitch + 36 + x)] = work[(22 + y) * kStride + 24 + x];
        }
    EXPECT_EQ(picture, want);
}

TEST(AvcBorders, ExtendSidesTopAndBottomOfAReferencePicture) {
    // A 32x16 picture: pitch 96, 32 rows of luma border above and below, chroma 16.
    constexpr int kWidth = 32, kHeight = 16, kPitch = kWidth + 64;
    constexpr int kLumaRows = kHeight + 64, kChromaRows = kHeight / 2 + 32;
    std::vector<uint8_t> planes(size_t(kPitch * (kLumaRows + kChromaRows)), 0xAA);
    uint8_t* luma = planes.data() + 32 * kPitch + 32;
    uint8_t* chroma = planes.data() + kLumaRows * kPitch + 16 * kPitch + 16;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            luma[y * kPitch + x] = uint8_t(y * 16 + x);
    for (int y = 0; y < kHeight / 2; y++)
        for (int x = 0; x < kWidth / 2; x++) {
            chroma[y * kPitch + x] = uint8_t(100 + y * 8 + x);
            chroma[y * kPitch + kPitch / 2 + x] = uint8_t(200 - y * 8 - x);
        }
    AvcBorderPlanes geometry{luma, chroma, kPitch, kWidth, kHeight};
    AvcExtendSideBorders(&geometry, 0, kHeight);
    AvcExtendTopBorder(&geometry);
    AvcExtendBottomBorder(&geometry);
    auto luma_at = [&](int x, int y) {
        return luma[std::clamp(y, 0, kHeight - 1) * kPitch + std::clamp(x, 0, kWidth - 1)];
    };
    for (int y = -32; y < kHeight + 32; y++)
        for (int x = -32; x < kWidth + 32; x++) {
            bool written = y >= -28 && y < kHeight + 28;
            ASSERT_EQ(luma[y * kPitch + x], written ? luma_at(x, y) : 0xAA) << "luma " << x << "," << y;
        }
    for (int plane = 0; plane < 2; plane++) {
        uint8_t* c = chroma + plane * kPitch / 2;
        for (int y = -16; y < kHeight / 2 + 16; y++)
            for (int x = -16; x < kWidth / 2 + 16; x++) {
                bool written = y >= -14 && y < kHeight / 2 + 14;
                int want = c[std::clamp(y, 0, kHeight / 2 - 1) * kPitch + std::clamp(x, 0, kWidth / 2 - 1)];
                ASSERT_EQ(c[y * kPitch + x], written ? want : 0xAA) << "chroma " << plane << " " << x << "," << y;
            }
    }
}

} // namespace avc_dsp_idct_test
