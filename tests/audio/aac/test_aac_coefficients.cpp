// The AAC coefficient stage against its definitions: |x|^(4/3) x 2^(x/4),
// noise bands of unit energy times 2^(E/4), M/S, intensity with its sign rules, and TNS.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/aac/aac_filterbank.h"
#include "audio/aac/aac_coefficients.h"

namespace {

// One in the Q27 fixed-point form of the coefficients, 2^27. The expected values are computed in
// double and multiplied by this, so they compare directly with the integers the stage writes.
constexpr double kQ27 = 134217728.0;
constexpr int kSpBandWidth = 32;
constexpr int kSpBands = 32;

// A long-window channel of 32 bands of 32 coefficients, one group, every band of the given
// codebook and scale factor.
struct SpChannel {
    std::vector<int32_t> Coef = std::vector<int32_t>(1024, 0);
    AacIcs Ics{};
    SpChannel(int codebook = 1, int scaleFactor = 100)
    {
        AacBuildTables();
        // Ics holds a bare pointer into this object's own vector, so a copied SpChannel would
        // still write to the buffer of the one it was copied from. The tests construct each
        // channel in place and copy out just Coef.
        Ics.Coef = Coef.data();
        Ics.WindowLength = 128;
        Ics.MaxSfb = kSpBands;
        Ics.NumSwb = kSpBands;
        Ics.ScaleOffset = AAC_SCALE_OFFSET_LONG;
        Ics.WindowSequence = AAC_ONLY_LONG;
        for (int b = 0; b <= kSpBands; ++b)
            Ics.SwbOffset[b] = uint16_t(b * kSpBandWidth);
        Ics.GroupCount = 1;
        Ics.Groups[0].WindowCount = 1;
        for (int b = 0; b < kSpBands; ++b) {
            Ics.Groups[0].Codebook[b] = uint8_t(codebook);
            Ics.Groups[0].ScaleFactor[b] = int16_t(scaleFactor);
            Ics.Groups[0].Offset[b] = uint16_t(b * kSpBandWidth);
        }
        // Closes the last band: band b runs from Offset[b] to Offset[b + 1], so 32 bands need 33
        // entries, and 32 x 32 = 1024 fills the window.
        Ics.Groups[0].Offset[kSpBands] = 1024;
    }
};

// Packs a signed value with its sign in bit 0 and its magnitude above it: 5 becomes 10 and -9
// becomes (9 << 1) | 1 = 19. The largest magnitude used here, 8191, gives 16382 and still fits 16
// bits.
uint16_t SpCoded(int value)
{
    return uint16_t(value < 0 ? (-value << 1) | 1 : value << 1);
}

double SpExact(int value, int sf, int scaleOffset)
{
    // The scale factor works in quarter powers of two, so four steps double the result. Dividing
    // by 4.0 keeps the quarters that an integer division would drop.
    const double magnitude = std::pow(std::abs(double(value)), 4.0 / 3.0) *
                             std::pow(2.0, (sf - scaleOffset - 160) / 4.0) * kQ27;
    return value < 0 ? -magnitude : magnitude;
}

TEST(AacSpectral, DequantisedValuesFollowThePowerLaw)
{
    struct Case {
        int Value;
        int ScaleFactor;
    } const cases[] = {
        {1, 200}, {-1, 200}, {7, 150}, {15, 130}, {-15, 139}, {16, 180}, {100, 180},
        {1023, 140}, {-1024, 140}, {2000, 120}, {2001, 120}, {8191, 110}, {3, 200}, {5, 1},
    };
    for (const Case& c : cases) {
        SpChannel channel(1, c.ScaleFactor);
        std::vector<uint16_t> values(1024, 0);
        values[40] = SpCoded(c.Value);
        AacDequantise(&channel.Ics, values.data());
        const double want = SpExact(c.Value, c.ScaleFactor, AAC_SCALE_OFFSET_LONG);
        // The relative part of the tolerance governs large results; the fixed 1.5 units cover
        // rounding where the exact value is so small that a relative bound would demand more than
        // an integer can hold.
        EXPECT_NEAR(channel.Coef[40], want, std::fabs(want) * 2e-6 + 1.5)
            << "value " << c.Value << " sf " << c.ScaleFactor;
    }
}

// A magnitude of 1024 or more is derived by halving: 2000 from 1000, 2001 from the mean of
// 1000 and 1001, each times 2^(4/3).
TEST(AacSpectral, LargeMagnitudesAreDerivedByHalving)
{
    AacBuildTables();
    const int32_t unit = kAacPow2Quarter[0];
    // Kept in 64 bits because the product with the Q27 constant below does not fit in 32.
    const int64_t m1000 = AacPow43(SpCoded(1000), unit, 0);
    const int64_t m1001 = AacPow43(SpCoded(1001), unit, 0);
    // 0x1428A2FA is 2^(4/3), about 2.51984, in Q27, and the shift by 27 takes that scale out
    // again. The comparison is exact, so the order of truncations counts: for 2001 the mean is cut
    // to an integer before it is multiplied.
    EXPECT_EQ(AacPow43(SpCoded(2000), unit, 0), int32_t((m1000 * 0x1428A2FA) >> 27));
    EXPECT_EQ(AacPow43(SpCoded(2001), unit, 0),
              int32_t((((m1000 + m1001) / 2) * 0x1428A2FA) >> 27));
}

TEST(AacSpectral, ScaleFactorsOutsideTheRangeGiveZeros)
{
    for (int sf : {0, 256, -3}) {
        SpChannel channel(1, sf);
        // Filled with a nonzero value first, so the test fails if the stage merely skips such a
        // band instead of writing zeros to it.
        std::fill(channel.Coef.begin(), channel.Coef.end(), 77);
        std::vector<uint16_t> values(1024, SpCoded(5));
        AacDequantise(&channel.Ics, values.data());
        EXPECT_EQ(channel.Coef, std::vector<int32_t>(1024, 0)) << "sf " << sf;
    }
}

// Short windows: the coded values of a group are stored band by band, the band's windows one
// after another; each lands in its own window at stride 128.
TEST(AacSpectral, ShortWindowGroupsPlaceEachWindow)
{
    SpChannel channel(1, 120);
    AacIcs& ics = channel.Ics;
    ics.ScaleOffset = AAC_SCALE_OFFSET_SHORT;
    ics.WindowSequence = AAC_EIGHT_SHORT;
    ics.NumSwb = ics.MaxSfb = 4;
    for (int b = 0; b <= 4; ++b)
        ics.SwbOffset[b] = uint16_t(b * 32);
    ics.GroupCount = 2;
    ics.Groups[0].WindowCount = 3;
    ics.Groups[1].WindowCount = 5;
    // Four steps above group 0's 120, a factor of two, so taking the scale factor from the wrong
    // group would halve the result and be noticed.
    ics.Groups[1].ScaleFactor[1] = 124;
    std::vector<uint16_t> values(1024, 0);
    // Group 0 holds 3 x 128 values; in group 1, band 1 of window 2 starts at 5 x 32 + 2 x 32.
    values[3 * 128 + 5 * 32 + 2 * 32 + 4] = SpCoded(-9);
    AacDequantise(&ics, values.data());
    // Group 0 has three windows, so window 2 of group 1 is window 5 of the frame. The value read
    // from position 612 must land at 5 x 128 + 32 + 4 = 676.
    const int at = (3 + 2) * 128 + 32 + 4;
    EXPECT_NEAR(channel.Coef[at], SpExact(-9, 124, AAC_SCALE_OFFSET_SHORT), 2.0);
    // Counts the nonzero outputs, so a value written a second time at a wrong place fails too.
    int nonzero = 0;
    for (int32_t c : channel.Coef)
        nonzero += c != 0;
    EXPECT_EQ(nonzero, 1);
}

// Sum of squares with the Q27 scale removed, so a band of unit energy gives 1.0.
double SpEnergy(const int32_t* c, int n)
{
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += (c[i] / kQ27) * (c[i] / kQ27);
    return sum;
}

// Over the energies of real streams (E is about the standard's noise energy minus 100).
TEST(AacSpectral, NoiseBandHasTheEnergyOfItsScale)
{
    uint32_t seed = 0;
    for (int energy : {-24, -13, -6, 0, 5}) {
        std::vector<int32_t> coef(96, 0);
        AacNoiseBand(&seed, coef.data(), energy, 0, 96);
        // Amplitude grows as 2^(E/4), so energy, its square, grows as 2^(E/2): E = -6 expects 2^-3
        // = 0.125. The seed runs on from one energy to the next, so each band gets different
        // noise.
        EXPECT_NEAR(SpEnergy(coef.data(), 96) / std::pow(2.0, energy / 2.0), 1.0, 0.03)
            << "energy " << energy;
    }
}

// The generator's first value lands below 2^16, so the energy sum is 0: the raw value stays.
TEST(AacSpectral, NoiseBandWithoutEnergyKeepsTheRawValues)
{
    // seed' = seed x 0x8088405 + 1 = 0x100; 0x8088405 has the inverse 0xC94D48CD... found by
    // iteration below rather than written out.
    uint32_t inverse = 1;
    // Newton's iteration for the inverse modulo 2^32, with unsigned wraparound as the modulus.
    // Each round doubles the number of correct low bits; an odd multiplier makes 1 correct in at
    // least one bit, so five rounds reach 32.
    for (int i = 0; i < 5; ++i)
        inverse *= 2 - 0x8088405u * inverse;
    // Runs the generator one step backwards, so that its next value is exactly 0x100.
    uint32_t seed = (0x100u - 1) * inverse;
    int32_t coef[1] = {0};
    AacNoiseBand(&seed, coef, 10, 0, 1);
    EXPECT_EQ(seed, 0x100u);
    EXPECT_EQ(coef[0], 0);
    // The first case yields 0 either way, since 0x100 >> 9 is 0. This one leaves 0x3FFFFF >> 9 =
    // 8191, which shows that the raw value is kept and that energy 10 does not scale it.
    seed = (0x3FFFFFu - 1) * inverse;
    AacNoiseBand(&seed, coef, 10, 0, 1);
    EXPECT_EQ(coef[0], 0x3FFFFF >> 9);
}

TEST(AacSpectral, NoiseInBothChannelsWithMsUsedIsIdentical)
{
    SpChannel a(AAC_CB_NOISE, 40), b(AAC_CB_NOISE, 30);
    a.Ics.NoiseUsed = b.Ics.NoiseUsed = 1;
    a.Ics.MsMaskPresent = 1;
    for (int band = 0; band < kSpBands; ++band)
        a.Ics.Groups[0].MsUsed[band] = band & 1;
    uint32_t seed = 1234;
    AacNoise(&seed, &a.Ics, &b.Ics);
    for (int band = 0; band < kSpBands; ++band) {
        const int32_t* ca = a.Coef.data() + band * kSpBandWidth;
        const int32_t* cb = b.Coef.data() + band * kSpBandWidth;
        const bool same = std::equal(ca, ca + kSpBandWidth, cb);
        EXPECT_EQ(same, bool(band & 1)) << "band " << band;
        // In the odd bands, b repeats a's noise at a's scale factor 40, which is unit energy; its
        // own 30 plays no part. In the even bands 30 applies, ten steps lower, so the energy is
        // 2^-5.
        EXPECT_NEAR(SpEnergy(cb, kSpBandWidth) / std::pow(2.0, (band & 1 ? 0 : -10) / 2.0), 1.0,
                    0.05) << "band " << band;
    }
}

TEST(AacSpectral, MidSideSumsAndDifferencesTheUsedBands)
{
    SpChannel a, b;
    a.Ics.Groups[0].MsUsed[1] = 1;
    a.Ics.Groups[0].MsUsed[2] = 1;
    // Band 2 is flagged as used as well, but its intensity codebook must keep it out of the sum
    // and difference.
    a.Ics.Groups[0].Codebook[2] = AAC_CB_INTENSITY;
    for (int k = 0; k < 1024; ++k) {
        a.Coef[k] = 1000 + k;
        b.Coef[k] = 3 * k;
    }
    AacMidSide(&a.Ics, &b.Ics);
    // Covers three kinds of band: 0 unflagged, 1 flagged, 2 flagged but intensity. At k = 40, in
    // band 1, 1040 and 120 become 1160 and 920.
    for (int k = 0; k < 3 * kSpBandWidth; ++k) {
        const bool used = k >= kSpBandWidth && k < 2 * kSpBandWidth;
        EXPECT_EQ(a.Coef[k], used ? 1000 + 4 * k : 1000 + k) << k;
        EXPECT_EQ(b.Coef[k], used ? 1000 - 2 * k : 3 * k) << k;
    }
}

TEST(AacSpectral, IntensityFollowsTheSignRules)
{
    struct Case {
        int Codebook;
        int MsMaskPresent;
        int MsUsed;
        int Position;
        double Sign;
    } const cases[] = {
        {AAC_CB_INTENSITY, 0, 0, 6, 1},
        {AAC_CB_INTENSITY_OUT_OF_PHASE, 0, 0, 6, -1},
        {AAC_CB_INTENSITY, 1, 1, 5, -1},
        {AAC_CB_INTENSITY_OUT_OF_PHASE, 1, 1, 5, 1},
        {AAC_CB_INTENSITY, 2, 1, 0, 1},
        {AAC_CB_INTENSITY, 0, 0, -7, 1},
    };
    for (const Case& c : cases) {
        // For an intensity band the scale factor field carries the position, so it goes in as the
        // second argument.
        SpChannel a, b(c.Codebook, c.Position);
        a.Ics.MsMaskPresent = uint8_t(c.MsMaskPresent);
        a.Ics.Groups[0].MsUsed[3] = uint8_t(c.MsUsed);
        for (int k = 0; k < 1024; ++k)
            a.Coef[k] = (k - 512) * 40000;
        AacIntensity(&a.Ics, &b.Ics);
        for (int k = 3 * kSpBandWidth; k < 4 * kSpBandWidth; ++k) {
            // Position 6 scales by 2^-1.5, about 0.354, and -7 amplifies by about 3.36. The M/S
            // flag turns the sign when the mask is 1, but not when it is 2.
            const double want = c.Sign * a.Coef[k] * std::pow(2.0, -c.Position / 4.0);
            EXPECT_NEAR(b.Coef[k], want, std::fabs(want) * 1e-6 + 1)
                << "codebook " << c.Codebook << " ms " << c.MsMaskPresent << c.MsUsed
                << " k " << k;
        }
    }
}

// An order-1 filter upward is y[n] = x[n] + k y[n-1], with k the coefficient's top 11
// fraction bits as the filter uses them.
TEST(AacSpectral, TnsFirstOrderFilterFollowsItsCoefficient)
{
    SpChannel channel;
    AacIcs& ics = channel.Ics;
    ics.TnsPresent = 1;
    ics.TnsCount = 1;
    ics.MaxSfb = ics.NumSwb = 20;
    ics.Tns[0].FilterCount = 1;
    // Length 20 bands, order 1, direction 0 (upward), then the coefficient index. The 20 bands of
    // 32 end at coefficient 640, from where the input must come through unchanged.
    ics.Tns[0].Filter[0] = {20, 1, 0, {0x10 | 5}};
    for (int k = 0; k < 1024; ++k)
        channel.Coef[k] = (k % 7 - 3) << 20;
    // The filter works in place, so the input is copied before it runs.
    const std::vector<int32_t> in = channel.Coef;
    AacTnsFilter(&ics, 4);
    const double k1 = (AacTnsCoefficient(0x10 | 5) >> 16) / 2048.0;
    double previous = 0;
    for (int n = 0; n < 640; ++n) {
        const double y = in[n] + k1 * previous;
        // The reference feeds back its own output, so the filter's rounding errors add up along
        // the recursion. Coefficient index 0x15 is about -0.866, which limits their growth to
        // roughly 1 / (1 - 0.866), or 7.5 times one step's error.
        EXPECT_NEAR(channel.Coef[n], y, 4096) << n;
        previous = y;
    }
    EXPECT_TRUE(std::equal(in.begin() + 640, in.end(), channel.Coef.begin() + 640));
}

TEST(AacSpectral, TnsUsesTwentyCoefficientsAndNothingAboveMaxBands)
{
    auto run = [](int order, int length, int maxSfb) {
        SpChannel channel;
        AacIcs& ics = channel.Ics;
        ics.TnsPresent = 1;
        ics.TnsCount = 1;
        ics.MaxSfb = maxSfb;
        ics.Tns[0].FilterCount = 2;
        // Filters are laid out from the top band down: with length 10 the first covers bands
        // 22..31, and the second takes the remaining 0..21. They run in opposite directions.
        ics.Tns[0].Filter[0] = {uint8_t(length), uint8_t(order), 1, {}};
        ics.Tns[0].Filter[1] = {uint8_t(32 - length), uint8_t(order), 0, {}};
        // The indices cycle through 1, 2 and 3 and are never 0, so the twentieth coefficient has
        // an effect and orders 19 and 20 must differ.
        for (int i = 0; i < AAC_MAX_TNS_ORDER; ++i)
            ics.Tns[0].Filter[0].Coef[i] = ics.Tns[0].Filter[1].Coef[i] = uint8_t(1 + i % 3);
        for (int k = 0; k < 1024; ++k)
            channel.Coef[k] = ((k * 37) % 101 - 50) << 18;
        AacTnsFilter(&ics, 4);
        return channel.Coef;
    };
    // Order 25 behaving like 20 shows the limit; 19 differing from 20 shows that the twentieth
    // coefficient is really used.
    EXPECT_EQ(run(25, 10, 32), run(20, 10, 32));
    EXPECT_NE(run(19, 10, 32), run(20, 10, 32));
    // The upper filter covers bands 22..31, above the 42 of index 4 capped by max_sfb 22.
    const std::vector<int32_t> capped = run(5, 10, 22);
    // Must be filled by the same formula as in run, since it stands for the input before
    // filtering.
    SpChannel untouched;
    for (int k = 0; k < 1024; ++k)
        untouched.Coef[k] = ((k * 37) % 101 - 50) << 18;
    EXPECT_TRUE(std::equal(capped.begin() + 22 * 32, capped.end(),
                           untouched.Coef.begin() + 22 * 32));
    // Guards against a pass by doing nothing: the lower filter must have changed the bands below
    // max_sfb.
    EXPECT_FALSE(std::equal(capped.begin(), capped.begin() + 22 * 32, untouched.Coef.begin()));
}

TEST(AacSpectral, TnsCoefficientsAreTheNegatedInverseQuantisedSines)
{
    AacBuildTables();
    struct Case {
        // Bit 0x10 selects 4-bit resolution over 3-bit, and bit 0x20 means the index was sent with
        // one bit less. The low bits are a two's complement number of that width: 7 in 3 bits is
        // -1, and so is 3 in the 2 bits of 0x20 | 3. Negative values divide by 4.5 or 8.5,
        // positive ones by 3.5 or 7.5.
        int Index;
        double Want;
    } const cases[] = {
        {0, 0.0},
        {1, -std::sin(1 / (3.5 / (M_PI / 2)))},
        {7, -std::sin(-1 / (4.5 / (M_PI / 2)))},
        {0x10 | 7, -std::sin(7 / (7.5 / (M_PI / 2)))},
        {0x10 | 8, -std::sin(-8 / (8.5 / (M_PI / 2)))},
        {0x20 | 3, -std::sin(-1 / (4.5 / (M_PI / 2)))},
        {0x30 | 4, -std::sin(-4 / (8.5 / (M_PI / 2)))},
        {0x20 | 8, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(AacTnsCoefficient(c.Index), c.Want * kQ27, 0.5) << "index " << c.Index;
}

}  // namespace
