// The filter bank sets against a double-precision inverse MDCT with the same windows and
// overlap, on random spectra, for every window sequence and shape pair; and its exact edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audio/aac/aac_filterbank.h"
#include "audio/aac/aac_filterbank_tables.h"
#include "platform/cpu_identify.h"
#include "runtime/cpu.h"

namespace {

constexpr int kFbFrame = AAC_FB_SAMPLES;

// One channel: the overlap, then the coefficients / output, and the scratch.
struct FbChannel {
    std::vector<int32_t> Buffer = std::vector<int32_t>(2 * kFbFrame);
    std::vector<int32_t> Scratch = std::vector<int32_t>(AAC_FB_SCRATCH_WORDS);
    int32_t* X() { return Buffer.data() + kFbFrame; }
};

// The exact transform: x[n] = sum a[k] cos(2 pi / N (n + (N/2 + 1) / 2)(k + 1/2)).
std::vector<double> FbImdct(const int32_t* a, int n)
{
    std::vector<double> cosines(4 * n);
    for (int i = 0; i < 4 * n; ++i)
        cosines[i] = std::cos(std::numbers::pi * i / (2 * n));
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) {
        double sum = 0;
        for (int k = 0; k < n / 2; ++k)
            sum += a[k] * cosines[(int64_t(2 * i + n / 2 + 1) * (2 * k + 1)) % (4 * n)];
        x[i] = sum;
    }
    return x;
}

double FbWindowValue(int shape, bool shortWindow, int n)
{
    return AacFbWindow(shape, shortWindow)[n] / 2147483648.0;
}

// The windowed 2048 values of a frame.
std::vector<double> FbWindowed(const int32_t* a, int sequence, int shape, int prevShape)
{
    std::vector<double> z(2 * kFbFrame, 0.0);
    if (sequence == AAC_EIGHT_SHORT) {
        for (int w = 0; w < 8; ++w) {
            const std::vector<double> x = FbImdct(a + 128 * w, 256);
            const int rise = w == 0 ? prevShape : shape;
            for (int n = 0; n < 128; ++n) {
                z[448 + 128 * w + n] += x[n] * FbWindowValue(rise, true, n);
                z[576 + 128 * w + n] += x[128 + n] * FbWindowValue(shape, true, 127 - n);
            }
        }
        return z;
    }
    const std::vector<double> x = FbImdct(a, 2048);
    for (int n = 0; n < kFbFrame; ++n) {
        double rise = FbWindowValue(prevShape, false, n);
        double fall = FbWindowValue(shape, false, kFbFrame - 1 - n);
        if (sequence == AAC_LONG_STOP)
            rise = n < 448 ? 0 : n < 576 ? FbWindowValue(prevShape, true, n - 448) : 1;
        if (sequence == AAC_LONG_START)
            fall = n < 448 ? 1 : n < 576 ? FbWindowValue(shape, true, 575 - n) : 0;
        z[n] = x[n] * rise;
        z[kFbFrame + n] = x[kFbFrame + n] * fall;
    }
    return z;
}

struct FbReference {
    std::vector<double> Overlap = std::vector<double>(kFbFrame, 0.0);
    std::vector<double> Run(const int32_t* a, int sequence, int shape, int prevShape)
    {
        const std::vector<double> z = FbWindowed(a, sequence, shape, prevShape);
        std::vector<double> out(kFbFrame);
        for (int n = 0; n < kFbFrame; ++n) {
            out[n] = Overlap[n] + z[n];
            Overlap[n] = z[kFbFrame + n];
        }
        return out;
    }
};

std::vector<int32_t> FbRandomSpectrum(std::mt19937* random, int32_t amplitude)
{
    std::uniform_int_distribution<int32_t> value(-amplitude, amplitude);
    std::vector<int32_t> a(kFbFrame);
    for (int32_t& v : a)
        v = value(*random);
    return a;
}

struct FbSetCase {
    const char* Name;
    const AacFilterbank* (*Set)();
};

const AacFilterbank* FbSelectedArmv4() { return AacFilterbankSelect(0); }
const AacFilterbank* FbSelectedArmv6() { return AacFilterbankSelect(CPU_FLAG_ARMV6); }

// The portable sets and the sets this core selects (the hand-written ones on ARM; the
// ARMv6 set only on a core that has its instructions).
std::vector<FbSetCase> FbSets()
{
    std::vector<FbSetCase> sets = {
        {"portable_armv4", AacFilterbankPortableArmv4},
        {"portable_armv6", AacFilterbankPortableArmv6},
        {"selected_armv4", FbSelectedArmv4},
    };
    CpuInfo cpu{};
    CpuIdentify(&cpu);
#if defined(__arm__)
    if (cpu.CPUCaps & CPUCAPS_ARMV6)
#endif
        sets.push_back({"selected_armv6", FbSelectedArmv6});
    return sets;
}

// Under emulation with soft floating point the exact transform is costly: there each
// sequence is compared with one shape pair (the routine checker compares every pair with
// the portable sets bit for bit).
#if defined(__arm__)
constexpr int kFbPairStep = 4;
#else
constexpr int kFbPairStep = 1;
#endif

// Three frames: random data under ONLY_LONG, the sequence under test, then zeros, which
// output exactly the overlap the tested frame left. The reference runs once per case.
TEST(AacFilterbank, EverySequenceAndShapePairStaysNearTheExactTransform)
{
    AacFilterbankInitTables();
    std::mt19937 random(31);
    for (int sequence = 0; sequence < AAC_WINDOW_SEQUENCES; ++sequence) {
        for (int pair = sequence % kFbPairStep; pair < 4; pair += kFbPairStep) {
            const int prevShape = pair >> 1;
            const int shape = pair & 1;
            // Near full scale (1 << 27), where the bound is meant to hold.
            const int32_t amplitude = sequence == AAC_EIGHT_SHORT ? 1 << 23 : 1 << 21;
            const std::vector<int32_t> frames[3] = {FbRandomSpectrum(&random, amplitude),
                                                    FbRandomSpectrum(&random, amplitude),
                                                    std::vector<int32_t>(kFbFrame, 0)};
            const int sequences[3] = {AAC_ONLY_LONG, sequence, AAC_ONLY_LONG};
            const int shapes[3] = {prevShape, shape, shape};
            const int previous[3] = {prevShape, prevShape, shape};
            FbReference reference;
            std::vector<double> want[3];
            for (int f = 0; f < 3; ++f)
                want[f] = reference.Run(frames[f].data(), sequences[f], shapes[f], previous[f]);
            for (const FbSetCase& set : FbSets()) {
                FbChannel channel;
                for (int f = 0; f < 3; ++f) {
                    std::copy(frames[f].begin(), frames[f].end(), channel.X());
                    set.Set()->Entry[sequences[f]](shapes[f], previous[f], channel.X(),
                                                   channel.Scratch.data());
                    double peak = 1;
                    for (double v : want[f])
                        peak = std::fmax(peak, std::fabs(v));
                    for (int n = 0; n < kFbFrame; ++n) {
                        ASSERT_NEAR(channel.X()[n], want[f][n], 1e-4 * peak)
                            << set.Name << " sequence " << sequence << " shapes " << prevShape
                            << "->" << shape << " frame " << f << " sample " << n;
                    }
                }
            }
        }
    }
}

TEST(AacFilterbank, ZeroFrameOutputsTheOverlapAndStoresZeros)
{
    std::mt19937 random(7);
    for (const FbSetCase& set : FbSets()) {
        for (int sequence = 0; sequence < AAC_WINDOW_SEQUENCES; ++sequence) {
            FbChannel channel;
            const std::vector<int32_t> a = FbRandomSpectrum(&random, 1 << 18);
            std::copy(a.begin(), a.end(), channel.X());
            set.Set()->Entry[AAC_ONLY_LONG](AAC_SHAPE_KBD, AAC_SHAPE_SINE, channel.X(),
                                            channel.Scratch.data());
            const std::vector<int32_t> overlap(channel.Buffer.begin(),
                                               channel.Buffer.begin() + kFbFrame);
            std::fill(channel.X(), channel.X() + kFbFrame, 0);
            set.Set()->Entry[sequence](AAC_SHAPE_SINE, AAC_SHAPE_KBD, channel.X(),
                                       channel.Scratch.data());
            EXPECT_EQ(std::vector<int32_t>(channel.X(), channel.X() + kFbFrame), overlap)
                << set.Name << " sequence " << sequence;
            EXPECT_EQ(std::vector<int32_t>(channel.Buffer.begin(), channel.Buffer.begin() + kFbFrame),
                      std::vector<int32_t>(kFbFrame, 0))
                << set.Name << " sequence " << sequence;
        }
    }
}

// One coefficient of 2^20 from a silent start: X[n] is the transform times the sine rise.
TEST(AacFilterbank, SingleCoefficientGivesTheWindowedCosine)
{
    for (const FbSetCase& set : FbSets()) {
        for (int k : {0, 1, 37, 511, 1023}) {
            FbChannel channel;
            channel.X()[k] = 1 << 20;
            set.Set()->Entry[AAC_ONLY_LONG](AAC_SHAPE_SINE, AAC_SHAPE_SINE, channel.X(),
                                            channel.Scratch.data());
            for (int n = 0; n < kFbFrame; ++n) {
                const double want =
                    (1 << 20) * std::cos(2 * std::numbers::pi / 2048 * (n + 512.5) * (k + 0.5)) *
                    std::sin(std::numbers::pi / 2048 * (n + 0.5));
                ASSERT_NEAR(channel.X()[n], want, 16) << set.Name << " k " << k << " n " << n;
            }
        }
    }
}

// The windows computed from their definition agree with the published Q31 values.
TEST(AacFilterbank, KbdWindowsMatchTheTableFiles)
{
    AacFilterbankInitTables();
    struct {
        const char* File;
        const int32_t* Window;
        int Count;
    } const files[] = {
        {"kbd_window_long.txt", AacFbKbdLong, 1024},
        {"kbd_window_short.txt", AacFbKbdShort, 128},
    };
    for (const auto& f : files) {
        std::ifstream in(std::string(AAC_TABLES) + "/" + f.File);
        ASSERT_TRUE(in) << f.File;
        std::string line;
        int rows = 0;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            int n = 0;
            double value = 0;
            int64_t q31 = 0;
            fields >> n >> value >> q31;
            ASSERT_LT(n, f.Count);
            EXPECT_EQ(f.Window[n], q31) << f.File << " n " << n;
            ++rows;
        }
        EXPECT_EQ(rows, f.Count) << f.File;
    }
}

}  // namespace
