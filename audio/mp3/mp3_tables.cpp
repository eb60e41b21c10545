// The process-wide tables of the MPEG audio decoder, built once on first use: the power table
// and the small-value rows of layer III, the quantizers and degrouping tables of layers I and II.
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "audio/mp3/mp3_decoder.h"
#include "runtime/arm_arith.h"

namespace {

// Mp3Requantize looks magnitudes below this up directly and reaches larger ones by halving. The
// largest entry, 1023^(4/3), is just under 2^14, so its exponent still fits the 4 bits that
// BuildPow gives it.
constexpr int kPowEntries = 1024;
constexpr int kSmallRows = 64;
constexpr int kSmallFirstGain = -84;
constexpr int kUngroupedMin = 2;
constexpr int kUngroupedMax = 16;
constexpr int kGroupedLevels[3] = {3, 5, 9};
constexpr int kGroupedBits[3] = {5, 7, 10};
constexpr int kGroupedShift[3] = {27, 26, 25};
constexpr int kFactorScale = 4096;
// 2^(4/3) with 27 fraction bits: one doubling of a magnitude.
constexpr int64_t kPowOfTwo = 0x1428A2FA;
// 2^((i - 3) / 4) with 27 fraction bits.
constexpr int64_t kQuarterSteps[7] = {79806339, 94906266, 112863206, 134217728,
                                      159612677, 189812531, 225726413};

// Entries 0 and 1 of Ungrouped are never filled. Levels3 is set only for the Grouped rows, where
// Mp3Degroup uses it to choose the table.
struct Mp3Tables {
    int32_t Pow[kPowEntries];      // mantissa with 27 fraction bits, exponent in the low 4 bits
    int32_t Small[kSmallRows][MP3_SMALL_VALUES];
    Mp3Quantizer Ungrouped[kUngroupedMax + 1];
    Mp3Quantizer Grouped[3];
    uint16_t Degroup3[1 << 5];
    uint16_t Degroup5[1 << 7];
    uint16_t Degroup9[1 << 10];
};

Mp3Tables gTables;
std::once_flag gTablesOnce;

// Clearing the low 4 bits of the rounded mantissa makes room for the exponent, so readers must
// mask with 15 before using either part.
void BuildPow(int32_t* pow) {
    pow[0] = 0;
    for (int i = 1; i < kPowEntries; ++i) {
        int e = 0;
        const double m = std::frexp(std::pow(double(i), 4.0 / 3.0), &e);
        pow[i] = int32_t((std::lround(std::ldexp(m, MP3_FRACTION_BITS)) & ~15L) | e);
    }
}

void SetFactors(Mp3Quantizer* q, double scale) {
    for (int k = 0; k < 3; ++k)
        q->Factor[k] = int32_t(std::floor(kFactorScale * scale * std::exp2(-k / 3.0)));
}

// Splits a codeword into three base-`levels` digits, first sample in the low 4 bits. With 3 levels
// codeword 14 gives digits 2, 1, 1 and is stored as 0x112.
void BuildDegroup(uint16_t* table, int levels, int bits) {
    for (int c = 0; c < (1 << bits); ++c)
        table[c] = uint16_t(c % levels | (c / levels % levels) << 4 | (c / (levels * levels)) << 8);
}

void BuildQuantizers(Mp3Tables* t) {
    for (int b = kUngroupedMin; b <= kUngroupedMax; ++b) {
        Mp3Quantizer* q = &t->Ungrouped[b];
        const int levels = (1 << b) - 1;
        q->Bits = uint8_t(b);
        q->Shift = uint8_t(28 - b);
        q->Offset = (levels - 1) / 2;
        SetFactors(q, double(1 << b) / levels);
    }
    for (int g = 0; g < 3; ++g) {
        Mp3Quantizer* q = &t->Grouped[g];
        const int levels = kGroupedLevels[g];
        q->Bits = uint8_t(kGroupedBits[g]);
        q->Shift = uint8_t(kGroupedShift[g]);
        q->Levels3 = uint8_t(levels);
        q->Offset = (levels - 1) / 2;
        SetFactors(q, double(levels - 1) / levels);
    }
    BuildDegroup(t->Degroup3, 3, 5);
    BuildDegroup(t->Degroup5, 5, 7);
    BuildDegroup(t->Degroup9, 9, 10);
}

void BuildTables() {
    // The powers must come first: the rows below are computed by Mp3Requantize, which reads them.
    // The null row pointer passed there makes it calculate instead of returning the entry still
    // being filled.
    BuildPow(gTables.Pow);
    for (int r = 0; r < kSmallRows; ++r) {
        const Mp3BandScale scale = Mp3GainScale(kSmallFirstGain + r);
        for (int j = 0; j < MP3_SMALL_VALUES; ++j)
            gTables.Small[r][j] = Mp3Requantize(j, Mp3BandScale{scale.Shift, scale.Fraction, nullptr});
    }
    BuildQuantizers(&gTables);
}

// Shifts without overflow traps: large left shifts keep the low 32 bits as the hardware does.
int32_t Mp3ShiftLeft(int64_t x, int s) { return ArmShl(ArmWrap(x), s & 31); }

}  // namespace

void Mp3BuildTables() { std::call_once(gTablesOnce, BuildTables); }

// Splits a gain in quarter powers of two into a right shift and an index into kQuarterSteps.
// Division truncates towards zero, so the remainder runs from -3 to 3 and needs seven steps. Gain
// -21 gives Shift 5 and Fraction 2, which is 2^-5 times 2^(-1/4).
Mp3BandScale Mp3GainScale(int gain) {
    if (gain < MP3_MIN_GAIN)
        gain = MP3_MIN_GAIN;
    const int quarters = gain / 4;
    Mp3BandScale scale{int8_t(-quarters), uint8_t(gain - 4 * quarters + 3), nullptr};
    if (gain >= kSmallFirstGain && gain < kSmallFirstGain + kSmallRows)
        scale.Small = gTables.Small[gain - kSmallFirstGain];
    return scale;
}

// Returns magnitude^(4/3) times the gain. Magnitude 8 has the power 16, so at gain -20 (Shift 5)
// the result is 0.5, or 2^26.
int32_t Mp3Requantize(int magnitude, const Mp3BandScale& scale) {
    if (magnitude < MP3_SMALL_VALUES && scale.Small)
        return scale.Small[magnitude];
    // Beyond the table the value at half the magnitude is scaled by 2^(4/3). An odd magnitude
    // averages its two neighbours first: 1025 uses 512 and 513.
    if (magnitude >= kPowEntries) {
        int64_t x = Mp3Requantize(magnitude >> 1, scale);
        if (magnitude & 1)
            x = (x + Mp3Requantize((magnitude >> 1) + 1, scale)) / 2;
        return int32_t((x * kPowOfTwo) >> MP3_FRACTION_BITS);
    }
    const int32_t p = gTables.Pow[magnitude];
    const int64_t x = (kQuarterSteps[scale.Fraction] * int64_t(p & ~15)) >> MP3_FRACTION_BITS;
    const int s = scale.Shift - (p & 15);
    if (s <= 0)
        return Mp3ShiftLeft(x, -s);
    // The product stays below 2^28, so such a shift would round to zero anyway.
    if (s > 31)
        return 0;
    return int32_t((x + (int64_t(1) << (s - 1))) >> s);
}

const Mp3Quantizer* Mp3UngroupedQuantizer(int bits) { return &gTables.Ungrouped[bits]; }

// Any level count other than 3 or 5 selects the 9-level row.
const Mp3Quantizer* Mp3GroupedQuantizer(int levels) {
    return &gTables.Grouped[levels == 3 ? 0 : levels == 5 ? 1 : 2];
}

int Mp3Degroup(const Mp3Quantizer* q, uint32_t codeword) {
    if (q->Levels3 == 3)
        return gTables.Degroup3[codeword & 31];
    if (q->Levels3 == 5)
        return gTables.Degroup5[codeword & 127];
    return gTables.Degroup9[codeword & 1023];
}

// Each three scalefactor steps halve the value and the remainder picks one of the three factors.
// For 3 levels, value 2 becomes 1 << 27, then 65536 * 2730, about 4/3 with 27 fraction bits;
// scalefactor 3 halves that.
int32_t Mp3Dequantize(const Mp3Quantizer* q, int32_t value, int scalefactor) {
    int32_t x = Mp3ShiftLeft(value - q->Offset, q->Shift);
    x = (x >> 11) * q->Factor[scalefactor % 3];
    const int e = scalefactor / 3;
    // The rounding term shifts by e - 1, so a zero exponent has to skip it.
    if (e)
        x = int32_t((int64_t(x) + (int64_t(1) << (e - 1))) >> e);
    return x;
}
