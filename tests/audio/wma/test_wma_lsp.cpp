// The LSP envelope against a double-precision model of |A|^(-1/2) built from the same
// codebook values: A's magnitude on the unit circle from the product form of P and Q, which
// shares no step with the decoder's polynomial and rotations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "audio/wma/wma_internal.h"
#include "tables/wma_tables.h"

namespace {

constexpr int kWmaLspWidthsModel[WMA_LSP_CODES] = {3, 4, 4, 4, 4, 4, 4, 4, 3, 3};
constexpr double kWmaLspOne = 1 << 21;

// |A(e^{jw})|^2 = ((2 + 2 cos w) prod_even (2 cos w + x)^2 + (2 - 2 cos w) prod_odd (...)^2) / 4.
double WmaLspModel(const int32_t codes[WMA_LSP_CODES], double w) {
    const double c = 2.0 * std::cos(w);
    double p = 2.0 + c;
    double q = 2.0 - c;
    for (int j = 0; j < WMA_LSP_CODES; ++j) {
        const double f = c + WmaLspCodebook[j][codes[j]] / double(1 << 30);
        (j % 2 ? q : p) *= f * f;
    }
    return kWmaLspOne * std::pow((p + q) / 4.0, -0.25);
}

void WmaLspCheck(const int32_t codes[WMA_LSP_CODES], int size, double* worst) {
    std::vector<int32_t> env(size_t(size), -1);
    int32_t max = 0;
    ASSERT_EQ(WmaLspEnvelope(codes, size, size, env.data(), &max), WMA_S_OK);
    int32_t largest = 0;
    for (int i = 0; i < size; ++i) {
        const double want = WmaLspModel(codes, M_PI * i / size);
        if (want >= INT32_MAX)
            continue;
        const double error = std::fabs(env[size_t(i)] - want) / want;
        *worst = std::max(*worst, error);
        ASSERT_LE(error, std::ldexp(1.0, -16)) << "size " << size << " point " << i << " got " << env[size_t(i)]
                                               << " want " << want;
        largest = std::max(largest, env[size_t(i)]);
    }
    EXPECT_EQ(max, largest);
}

TEST(WmaLsp, RandomCodesMatchTheDoubleModelAtEverySize) {
    std::mt19937 random(20261215);
    double worst = 0.0;
    for (int size = 64; size <= 2048; size *= 2) {
        for (int trial = 0; trial < 40; ++trial) {
            int32_t codes[WMA_LSP_CODES];
            for (int j = 0; j < WMA_LSP_CODES; ++j)
                codes[j] = int32_t(random() % (1u << kWmaLspWidthsModel[j]));
            WmaLspCheck(codes, size, &worst);
            if (HasFatalFailure())
                return;
        }
    }
    RecordProperty("worst_relative_error", std::to_string(worst));
}

TEST(WmaLsp, EdgeCodesAndFailures) {
    double worst = 0.0;
    const int32_t zeros[WMA_LSP_CODES] = {};
    const int32_t highest[WMA_LSP_CODES] = {7, 15, 15, 15, 15, 15, 15, 15, 7, 7};
    WmaLspCheck(zeros, 2048, &worst);
    WmaLspCheck(highest, 512, &worst);
    std::vector<int32_t> env(2048);
    int32_t max = 0;
    struct Case {
        int Size;
        int Length;
    };
    for (const Case c : {Case{2048, 0}, Case{2048, -1}, Case{32, 32}, Case{4096, 128}, Case{768, 128}, Case{128, 256}})
        EXPECT_EQ(WmaLspEnvelope(zeros, c.Size, c.Length, env.data(), &max), WMA_E_FAIL) << c.Size << " " << c.Length;
}

// The maximum is taken over the block's length only, not over the evaluated points.
TEST(WmaLsp, MaximumCoversTheBlockLength) {
    const int32_t codes[WMA_LSP_CODES] = {0, 3, 5, 7, 9, 11, 13, 15, 7, 7};
    std::vector<int32_t> env(2048);
    int32_t full = 0;
    int32_t part = 0;
    ASSERT_EQ(WmaLspEnvelope(codes, 2048, 2048, env.data(), &full), WMA_S_OK);
    ASSERT_EQ(WmaLspEnvelope(codes, 2048, 256, env.data(), &part), WMA_S_OK);
    int32_t want = 0;
    for (int i = 0; i < 256; ++i)
        want = std::max(want, env[size_t(i)]);
    EXPECT_EQ(part, want);
    EXPECT_GE(full, part);
}

}  // namespace
