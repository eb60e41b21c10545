// The WMA synthesis against a double-precision model: the inverse MDCT of every block size,
// and a run of blocks of mixed sizes windowed and overlapped, including an all-zero block and
// a short block after a long one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "audio/wma/wma_decoder.h"
#include "audio/wma/wma_transform.h"

namespace {

constexpr double kWmaTransformPi = 3.14159265358979323846;
// At least 22 significant bits against the largest value of the reference.
const double kWmaTransformBound = std::ldexp(1.0, -22);

// y[i] for i = 0 .. 2n - 1, the block's output from n / 2 before its start. The sign is the
// one ffmpeg's decoder gives these streams: the negated sum of the MDCT's cosines.
// The cosines are those of whole multiples of pi / 4n, (2i + 1 + n)(2k + 1) of them, taken
// from one table: a cosine per term made the model the slowest part of the audio tests (far
// more so on cores without floating point).
std::vector<double> WmaTransformCosines(int n) {
    std::vector<double> cosine(size_t(8 * n));
    for (int m = 0; m < 8 * n; ++m)
        cosine[size_t(m)] = std::cos(kWmaTransformPi * m / (4.0 * n));
    return cosine;
}

std::vector<double> WmaTransformModel(const std::vector<int32_t>& coefs, double scale) {
    const int n = int(coefs.size());
    const std::vector<double> cosine = WmaTransformCosines(n);
    std::vector<double> y(size_t(2 * n));
    for (int i = 0; i < 2 * n; ++i) {
        const long step = 2L * i + 1 + n;
        double sum = 0;
        long m = step;  // (2i + 1 + n)(2k + 1) modulo 8n, k = 0 first
        for (int k = 0; k < n; ++k) {
            sum += coefs[size_t(k)] * cosine[size_t(m % (8L * n))];
            m += 2 * step;
        }
        y[size_t(i)] = -scale * sum;
    }
    return y;
}

std::vector<int32_t> WmaTransformRandom(std::mt19937* rng, int n, double amplitude) {
    std::uniform_real_distribution<double> pick(-amplitude, amplitude);
    std::vector<int32_t> c(static_cast<size_t>(n));
    for (int32_t& v : c)
        v = int32_t(std::lround(pick(*rng)));
    return c;
}

// The amplitude that brings random coefficients' output near 2^29.
double WmaTransformAmplitude(int n, double scale) {
    const double a = std::ldexp(1.0, 29) / (scale * std::sqrt(n / 2.0) * 4.0);
    return a < std::ldexp(1.0, 30) ? a : std::ldexp(1.0, 30);
}

TEST(WmaTransform, EveryBlockSizeMatchesTheMdctFormula) {
    std::mt19937 rng(32);
    for (int n = WMA_TRANSFORM_MIN; n <= WMA_TRANSFORM_MAX; n *= 2) {
        // Version 2 scales by 2 / n; version 1 by sqrt(2 / n), its blocks being whole frames.
        for (const float scale : {2.0f / float(n), float(std::sqrt(2.0 / n))}) {
            const std::vector<int32_t> coefs = WmaTransformRandom(&rng, n, WmaTransformAmplitude(n, scale));
            const std::vector<double> y = WmaTransformModel(coefs, double(scale));
            std::vector<int32_t> got = coefs;
            ASSERT_EQ(WmaInverseTransform(got.data(), n, scale), WMA_S_OK);
            double peak = 0, worst = 0;
            for (int i = 0; i < n; ++i) {
                const double want = y[size_t(n / 2 + i)];
                peak = std::fmax(peak, std::fabs(want));
                worst = std::fmax(worst, std::fabs(got[size_t(i)] - want));
            }
            EXPECT_LE(worst, peak * kWmaTransformBound) << "n " << n << " scale " << scale;
            EXPECT_GT(peak, std::ldexp(1.0, 26)) << "the inputs should use the range";
        }
    }
}

// Coefficients at the ends of their 32-bit range (a loud frame whose dequantised values
// saturate) make values beyond 32 bits inside the transform: they must saturate there, so
// that each output sample, clipped to 16 bits, has the model's clipped value and never the
// opposite sign.
TEST(WmaTransform, CoefficientsAtTheirLimitsClipRatherThanWrap) {
    const auto clipped = [](double v) { return std::clamp(v / (1 << WMA_COEF_FRACTION_BITS), -32768.0, 32767.0); };
    const std::vector<int32_t (*)(int)> patterns = {
        [](int) { return INT32_MAX; },
        [](int) { return INT32_MIN; },
        [](int k) { return (k & 1) ? INT32_MIN : INT32_MAX; },
        [](int k) { return k < 64 ? INT32_MAX : 0; },
    };
    for (int n = WMA_TRANSFORM_MIN; n <= WMA_TRANSFORM_MAX; n *= 2) {
        for (const float scale : {2.0f / float(n), float(std::sqrt(2.0 / n))}) {
            for (size_t p = 0; p < patterns.size(); ++p) {
                std::vector<int32_t> coefs(static_cast<size_t>(n));
                for (int k = 0; k < n; ++k)
                    coefs[size_t(k)] = patterns[p](k);
                std::vector<int32_t> got = coefs;
                ASSERT_EQ(WmaInverseTransform(got.data(), n, scale), WMA_S_OK);
                // The model's values n / 2 .. 3n / 2 - 1 are the transform's n.
                const std::vector<double> cosine = WmaTransformCosines(n);
                double worst = 0;
                for (int i = 0; i < n; ++i) {
                    double sum = 0;
                    for (int k = 0; k < n; ++k)
                        sum += coefs[size_t(k)] * cosine[size_t((2 * i + 1 + 2 * n) * (2 * k + 1) % (8 * n))];
                    worst = std::fmax(worst, std::fabs(clipped(got[size_t(i)]) - clipped(-double(scale) * sum)));
                }
                EXPECT_LE(worst, 1.0) << "n " << n << " scale " << scale << " pattern " << p;
            }
        }
    }
}

// Blocks whose values stay within +-2^29 after the pre-rotation skip the stages' 32-bit checks;
// they must give the checked stages' bits. Random coefficients from well inside that limit to
// beyond 32 bits inside the transform, and single coefficients and runs near it, at every
// block size and both scales (version 1's always needs the checks).
TEST(WmaTransform, UncheckedStagesGiveTheCheckedBits) {
    std::mt19937 rng(3229);
    for (int n = WMA_TRANSFORM_MIN; n <= WMA_TRANSFORM_MAX; n *= 2) {
        std::vector<std::vector<int32_t>> blocks;
        for (int step = 0; step <= 8; ++step)
            blocks.push_back(WmaTransformRandom(&rng, n, std::ldexp(1.0, 27) * std::pow(2.0, step / 2.0)));
        for (const int32_t v : {(1 << 29) - 1, 1 << 29, -(1 << 29), 3 << 28, INT32_MAX, INT32_MIN}) {
            for (const int k : {0, 1, n / 2, n - 1}) {
                std::vector<int32_t> c(size_t(n), 0);
                c[size_t(k)] = v;
                blocks.push_back(c);
            }
            blocks.emplace_back(size_t(n), v);
        }
        for (const float scale : {2.0f / float(n), float(std::sqrt(2.0 / n))}) {
            for (size_t b = 0; b < blocks.size(); ++b) {
                std::vector<int32_t> got = blocks[b];
                std::vector<int32_t> want = blocks[b];
                ASSERT_EQ(WmaInverseTransform(got.data(), n, scale), WMA_S_OK);
                ASSERT_EQ(WmaInverseTransformChecked(want.data(), n, scale), WMA_S_OK);
                ASSERT_EQ(got, want) << "n " << n << " scale " << scale << " block " << b;
            }
        }
    }
}

TEST(WmaTransform, RefusesSizesOutsideItsTables) {
    std::vector<int32_t> v(4096);
    for (const int n : {0, 64, 96, 384, 4096})
        EXPECT_EQ(WmaInverseTransform(v.data(), n, 1.0f), WMA_E_FAIL) << n;
    for (const auto& [n, left, right] : {std::tuple{256, 512, 256}, {256, 256, 512}, {256, 32, 256}, {256, 96, 256}})
        EXPECT_EQ(WmaOverlapBlock(v.data() + 2048, n, left, right), WMA_E_FAIL) << n << " " << left << " " << right;
}

// The overlap of values at the ends of their 32-bit range: each pair turned by the sine window
// and the fraction bits dropped, within the suite's bound of the model's value (plus the
// rounding), of either sign.
TEST(WmaTransform, OverlapOfValuesAtTheirLimits) {
    const std::vector<std::pair<int32_t, int32_t>> pairs = {
        {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX},
        {INT32_MIN, 0},         {0, INT32_MIN},         {-1, -1},               {-17, 16},
    };
    for (const int left : {64, 256, 2048}) {
        for (const auto& [previous, current] : pairs) {
            const int n = left;
            std::vector<int32_t> buffer(size_t(left / 2 + n), 0);
            int32_t* block = buffer.data() + left / 2;
            std::fill(buffer.begin(), buffer.begin() + left / 2, previous);
            std::fill(block, block + n, current);
            ASSERT_EQ(WmaOverlapBlock(block, n, left, n), WMA_S_OK);
            double worst = 0;
            for (int m = 0; m < left / 2; ++m) {
                // Pair m: the stored value at m and this block's value mirrored at left/2-1-m.
                const double angle = kWmaTransformPi * (m + 0.5) / (2.0 * left);
                const double x = double(previous), y = double(current);
                const double one = (x * std::cos(angle) - y * std::sin(angle)) / (1 << WMA_COEF_FRACTION_BITS);
                const double two = (x * std::sin(angle) + y * std::cos(angle)) / (1 << WMA_COEF_FRACTION_BITS);
                worst = std::fmax(worst, std::fabs(buffer[size_t(m)] - one));
                worst = std::fmax(worst, std::fabs(block[left / 2 - 1 - m] - two));
            }
            for (int i = left / 2; i < n / 2; ++i)
                worst = std::fmax(worst, std::fabs(block[i] - double(current) / (1 << WMA_COEF_FRACTION_BITS)));
            const double peak = std::ldexp(1.0, 31 - WMA_COEF_FRACTION_BITS);
            EXPECT_LE(worst, 1.0 + peak * kWmaTransformBound) << "left " << left << " values " << previous << " " << current;
        }
    }
}

struct WmaOverlapCase {
    std::vector<int> Sizes;
    int ZeroBlock;   // index of a block whose coefficients are all 0, or -1
};

// Blocks laid end to end with the sine window over each overlap, overlap = the smaller of two
// neighbours, the first block preceded by one of `first` samples whose stored half is zero.
TEST(WmaTransform, WindowAndOverlapMatchTheSineWindowModel) {
    const WmaOverlapCase cases[] = {
        {{2048, 2048, 2048}, -1},
        {{2048, 256, 256, 512, 1024, 2048}, -1},
        {{512, 128, 128, 256, 512, 1024}, 2},
        {{1024, 1024, 1024}, 1},
    };
    std::mt19937 rng(3232);
    for (const WmaOverlapCase& c : cases) {
        const int count = int(c.Sizes.size());
        const int pad = WMA_TRANSFORM_MAX;
        int total = 0;
        for (int n : c.Sizes)
            total += n;
        std::vector<int32_t> buffer(size_t(pad + total + pad));
        std::vector<double> model(buffer.size());
        int start = pad;
        for (int b = 0; b < count; ++b) {
            const int n = c.Sizes[size_t(b)];
            const int prev = b ? c.Sizes[size_t(b - 1)] : n;
            const int next = b + 1 < count ? c.Sizes[size_t(b + 1)] : n;
            const int left = b ? std::min(prev, n) : n;
            const int right = std::min(n, next);
            const float scale = 2.0f / float(n);
            std::vector<int32_t> coefs = WmaTransformRandom(&rng, n, WmaTransformAmplitude(n, scale));
            if (b == c.ZeroBlock)
                std::fill(coefs.begin(), coefs.end(), 0);
            const std::vector<double> y = WmaTransformModel(coefs, double(scale));
            for (int i = 0; i < 2 * n; ++i) {
                const int t = start - n / 2 + i;
                double w = 1.0;
                if (t < start - left / 2 || t >= start + n + right / 2)
                    w = 0.0;
                else if (t < start + left / 2)
                    w = std::sin(kWmaTransformPi * (t - (start - left / 2) + 0.5) / (2.0 * left));
                else if (t >= start + n - right / 2)
                    w = std::sin(kWmaTransformPi * (start + n + right / 2 - t - 0.5) / (2.0 * right));
                model[size_t(t)] += w * y[size_t(i)] / (1 << WMA_COEF_FRACTION_BITS);
            }
            std::copy(coefs.begin(), coefs.end(), buffer.begin() + start);
            ASSERT_EQ(WmaInverseTransform(buffer.data() + start, n, scale), WMA_S_OK);
            ASSERT_EQ(WmaOverlapBlock(buffer.data() + start, n, left, right), WMA_S_OK);
            start += n;
        }
        const int finished = start - std::min(c.Sizes.back(), c.Sizes.back()) / 2;
        double peak = 0, worst = 0;
        for (int t = pad - c.Sizes[0] / 2; t < finished; ++t) {
            peak = std::fmax(peak, std::fabs(model[size_t(t)]));
            worst = std::fmax(worst, std::fabs(buffer[size_t(t)] - model[size_t(t)]));
        }
        EXPECT_LE(worst, peak * kWmaTransformBound) << "case of " << count << " blocks";
    }
}

}  // namespace
