// The Wireless MMX routine set against the portable one, byte for byte. Natively the set's own
// source is compiled against the model of its intrinsics (tests/runtime/iwmmxt_model.h) and is
// judged on every input; on ARM it runs where the core has Wireless MMX (qemu's pxa270), and
// the saturating DC additions are judged only when a probe finds that they saturate there.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tests/video/idct/wmmx_test_support.h"
#include "tests/video/idct/wmmx_twins.h"
#include "video/idct/idct_kernels.h"
#include "video/idct/motion_comp.h"
#include "video/idct/motion_comp_wmmx.h"

namespace {

// Random bytes, or runs of the extremes where byte-lane arithmetic would carry.
void Fill(std::mt19937& random, std::vector<uint8_t>& bytes) {
    const uint32_t kind = random() % 3;
    for (uint8_t& b : bytes)
        b = kind == 0 ? uint8_t(random()) : uint8_t(random() % 2 ? 255 : kind == 1 ? 0 : 254);
}

constexpr uint8_t GUARD = 0xa5;
constexpr int MARGIN = 64;

TEST(WmmxPredictors, EqualThePortableTwinsAtEverySourceAlignment) {
    if (!WmmxRuns())
        GTEST_SKIP() << "no Wireless MMX on this core";
    std::mt19937 random(5);
    for (const WmmxTwin& pair : WmmxTwins()) {
        for (int align = 0; align < 8; ++align) {
            for (int n = 0; n < 60; ++n) {
                const int srcStride = pair.Side + 8 + 8 * int(random() % 4);
                const int dstStride = pair.WmmxAverage ? MC_SCRATCH_STRIDE : 8 * int(2 + random() % 3) + 8 * (pair.Side / 16);
                alignas(8) static uint8_t src[2 * MARGIN + 17 * 56 + 8];
                std::vector<uint8_t> bytes(sizeof src);
                Fill(random, bytes);
                std::memcpy(src, bytes.data(), sizeof src);
                const uint8_t* at = src + MARGIN + align;
                // Destinations start on 8-byte boundaries, with guard bytes all round.
                alignas(8) static uint8_t want[48 * 20 + 16], got[48 * 20 + 16];
                std::memset(want, GUARD, sizeof want);
                if (pair.WmmxAverage) {
                    std::vector<uint8_t> scratch(64);
                    Fill(random, scratch);
                    std::memcpy(want + 8, scratch.data(), 64);
                }
                std::memcpy(got, want, sizeof want);
                if (pair.WmmxAverage) {
                    pair.PortableAverage(at, want + 8, srcStride);
                    pair.WmmxAverage(at, got + 8, srcStride);
                } else {
                    pair.Portable(at, want + dstStride, srcStride, dstStride);
                    pair.Wmmx(at, got + dstStride, srcStride, dstStride);
                }
                for (size_t i = 0; i < sizeof want; ++i)
                    ASSERT_EQ(got[i], want[i]) << pair.Name << ": source alignment " << align
                                               << ", stride " << srcStride << ", byte " << i;
            }
        }
    }
}

// A source 7 bytes past a word boundary: its pixels 1..8 are the second aligned word itself.
TEST(WmmxPredictors, HalfXAtOffsetSevenTakesTheNextWordWhole) {
    if (!WmmxRuns())
        GTEST_SKIP() << "no Wireless MMX on this core";
    alignas(8) uint8_t src[16 * 10] = {};
    for (int r = 0; r < 10; ++r)
        for (int k = 0; k < 16; ++k)
            src[16 * r + k] = uint8_t(k < 8 ? 0 : 2 * k);
    alignas(8) uint8_t dst[64];
    WmmxHalfH8(src + 7, dst, 16, 8);
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(dst[8 * r], (0 + 16 + 1) >> 1) << "row " << r;
        for (int k = 1; k < 8; ++k)
            EXPECT_EQ(dst[8 * r + k], (2 * (7 + k) + 2 * (8 + k) + 1) >> 1) << "row " << r << " pixel " << k;
    }
}

struct DcCase {
    int Dc;
    int Want;  // -1: clip(prediction + dc)
};

// The extremes that (c[0] + 4) >> 3 reaches saturate every pixel; beyond them the broadcast
// byte must not wrap.
const DcCase DC_CASES[] = {
    {256, 255}, {-256, 0}, {255, -1}, {-255, -1}, {1, -1},   {-1, -1},   {7, -1},
    {-100, -1}, {128, -1}, {-128, -1}, {512, 255}, {-512, 0}, {5000, 255}, {INT_MAX, 255},
    {INT_MIN + 1, 0},
};

TEST(WmmxAddDc, EqualsThePortableKernel) {
    if (!WmmxRuns())
        GTEST_SKIP() << "no Wireless MMX on this core";
    const bool saturates = WmmxSaturates();
    std::mt19937 random(9);
    for (const DcCase& c : DC_CASES) {
        for (int stride : {8, 24, 40}) {
            for (int n = 0; n < 40; ++n) {
                std::vector<uint8_t> bytes(64);
                Fill(random, bytes);
                alignas(8) uint8_t prediction[64];
                std::memcpy(prediction, bytes.data(), 64);
                bool saturating = false;
                for (uint8_t p : prediction) {
                    const long v = long(p) + c.Dc;
                    saturating |= v < 0 || v > 255;
                }
                if (saturating && !saturates)
                    continue;
                alignas(8) uint8_t want[40 * 10], got[40 * 10];
                std::memset(want, GUARD, sizeof want);
                std::memset(got, GUARD, sizeof got);
                IdctAddDc(c.Dc, want + stride, stride, prediction);
                IdctAddDcWmmx(c.Dc, got + stride, stride, prediction);
                ASSERT_EQ(std::memcmp(got, want, sizeof want), 0) << "dc " << c.Dc << " stride " << stride;
                if (c.Want < 0)
                    continue;
                for (int r = 0; r < 8; ++r) {
                    for (int k = 0; k < 8; ++k)
                        ASSERT_EQ(got[stride * (r + 1) + k], c.Want) << "dc " << c.Dc;
                }
            }
        }
    }
}

TEST(WmmxAddDc, ZeroCopiesThePredictionOrLeavesItInPlace) {
    if (!WmmxRuns())
        GTEST_SKIP() << "no Wireless MMX on this core";
    alignas(8) uint8_t prediction[64];
    for (int i = 0; i < 64; ++i)
        prediction[i] = uint8_t(i * 37);
    alignas(8) uint8_t dst[16 * 8];
    std::memset(dst, GUARD, sizeof dst);
    IdctAddDcWmmx(0, dst, 16, prediction);
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(std::memcmp(dst + 16 * r, prediction + 8 * r, 8), 0) << "row " << r;
        for (int k = 8; k < 16; ++k)
            EXPECT_EQ(dst[16 * r + k], GUARD);
    }
    alignas(8) uint8_t same[64];
    std::memcpy(same, prediction, 64);
    IdctAddDcWmmx(0, same, 8, same);
    EXPECT_EQ(std::memcmp(same, prediction, 64), 0);
}

}  // namespace
