// AAC dequantisation, noise substitution, M/S and intensity stereo, and TNS.
#include "audio/aac/aac_coefficients.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

#include "audio/aac/aac_filterbank.h"
#include "runtime/arm_arith.h"

// Turns a channel's coded integers into fixed-point spectral coefficients and then reworks them in
// place, band by band. AacBuildTables has to run first, since dequantisation and TNS read tables
// that are all zero until then. The stages share the AacIcs record: its window groups give each
// band a codebook, scale factor and M/S flag, and first counts the windows of the groups already
// done. Intensity stereo reads what noise and M/S left in the first channel, so the order of the
// stages matters. Products keep 27 fraction bits by shifting the operands right by 11 and 16, or a
// 64-bit product by 27.
const int32_t kAacPow2Quarter[4] = {0x8000000, 0x9837F05, 0xB504F33, 0xD744FCD};
const int32_t kAacPow2MinusQuarter[4] = {0x8000000, 0x6BA27E6, 0x5A8279A, 0x4C1BF83};

namespace {

constexpr int kPow43Entries = 1024;
// A coded value has its sign in bit 0, so 2047 stands for magnitude 1023, the last entry of
// gAacPow43.
constexpr int kPow43Direct = 2047;           // largest coded value the table serves
constexpr int32_t kPow2FourThirds = 0x1428A2FA;
constexpr int kFracBits = 27;
constexpr int kSmallRows = 64;               // exponents -76..-13
constexpr int kSmallColumns = 16;
constexpr int kSmallFirstExponent = -76;
constexpr int kScaleExponentBias = 160;
constexpr uint32_t kNoiseMultiplier = 0x8088405;
constexpr int32_t kSqrtTwoQ11 = 2896;
constexpr int kTnsCoefficients = 64;
constexpr int kTnsRates = 16;

// |i|^(4/3) = m x 2^e: m x 2^27 rounded, its low 4 bits holding e.
int32_t gAacPow43[kPow43Entries];
// Row j holds the magnitudes 0 to 15 raised to 4/3 and scaled by 2^((j - 76) / 4), already
// rounded.
int32_t gAacSmallValues[kSmallRows][kSmallColumns];
int32_t gAacTnsCoef[kTnsCoefficients];

// TNS_MAX_BANDS of the LC profile for 1024-sample frames, by sampling index (the indexes
// without a rate repeat the last).
constexpr uint8_t kTnsMaxBandsLong[kTnsRates] = {31, 31, 34, 40, 42, 51, 46, 46,
                                                 42, 42, 42, 39, 39, 39, 39, 39};
constexpr uint8_t kTnsMaxBandsShort[kTnsRates] = {9, 9, 10, 14, 14, 14, 14, 14,
                                                  14, 14, 14, 14, 14, 14, 14, 14};

void AacBuildPow43()
{
    for (int i = 1; i < kPow43Entries; ++i) {
        int e = 0;
        // frexp gives m in [0.5, 1). The largest input, 1023, gives about 10308 = 0.629 x 2^14, so
        // e fits the four bits cleared for it.
        const double m = std::frexp(std::pow(double(i), 4.0 / 3.0), &e);
        const int32_t mantissa = int32_t(m * (1 << kFracBits) + 0.5);
        gAacPow43[i] = (mantissa & ~15) | e;
    }
}

void AacBuildSmallValues()
{
    for (int j = 0; j < kSmallRows; ++j) {
        // x counts quarter powers of two. Splitting it by x & 3 and x >> 2 keeps the remainder
        // non-negative: x = -13 gives 3 and -4, hence a factor of 2^(3/4) and a right shift of 4.
        const int x = j + kSmallFirstExponent;
        for (int v = 0; v < kSmallColumns; ++v)
            gAacSmallValues[j][v] = AacPow43(uint32_t(v) << 1, kAacPow2Quarter[x & 3], -(x >> 2));
    }
}

// -sin(v / q) for every coef_res r, coef_compress c and coded value v of r + 3 - c bits.
void AacBuildTnsCoef()
{
    for (int c = 0; c < 2; ++c) {
        for (int r = 0; r < 2; ++r) {
            const int bits = r + 3 - c;
            for (int code = 0; code < (1 << bits); ++code) {
                // The code is two's complement in its own width: with 4 bits, 15 means -1.
                const int v = code >= (1 << (bits - 1)) ? code - (1 << bits) : code;
                // The two signs use different step counts, so the table is not symmetric: for r =
                // 1 and c = 0, v = 1 takes 7.5 steps and gives about -0.208, v = -1 takes 8.5 and
                // gives about 0.184.
                const double steps = (1 << (r + 2)) + (v >= 0 ? -0.5 : 0.5);
                const double q = steps / (std::numbers::pi / 2);
                gAacTnsCoef[(c << 5) | (r << 4) | code] =
                    int32_t(std::lround(-std::sin(v / q) * (1 << kFracBits)));
            }
        }
    }
}

void AacBuildAll()
{
    // The small-value table is computed through AacPow43, which reads gAacPow43, so that one must
    // be built first.
    AacBuildPow43();
    AacBuildSmallValues();
    AacBuildTnsCoef();
}

// The coefficients of band b in window w of a group starting at window first.
int32_t* AacBand(const AacIcs* ics, int first, int w, int b)
{
    return ics->Coef + (first + w) * ics->WindowLength + ics->SwbOffset[b];
}

int AacBandWidth(const AacIcs* ics, int b)
{
    return ics->SwbOffset[b + 1] - ics->SwbOffset[b];
}

// Square root found bit by bit and rounded to nearest. At the end sum is the remainder, and a
// remainder above root means the argument lies beyond (root + 1/2)^2: 7 leaves root 2 and
// remainder 3 and gives 3, while 6 leaves remainder 2 and gives 2.
uint32_t AacIntegerSqrt(uint32_t sum)
{
    uint32_t root = 0;
    for (uint32_t bit = 1u << 30; bit; bit >>= 2) {
        if (sum >= root + bit) {
            sum -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
    }
    return root < sum ? root + 1 : root;
}

// The LPC coefficients of a TNS filter from its reflection coefficients (step-up).
void AacTnsLpc(const AacTnsFilterRecord* filter, int order, int32_t* a)
{
    int32_t old[AAC_TNS_MAX_ORDER_USED + 1];
    for (int m = 1; m <= order; ++m) {
        const int32_t k = gAacTnsCoef[filter->Coef[m - 1] & (kTnsCoefficients - 1)];
        // Each pass combines a[i] with a[m - i] of the previous order, so it needs a copy; without
        // one the later entries would use values already changed. With k = 0.5 and then 0.25, a[1]
        // becomes 0.5 - 0.25 x 0.5 = 0.375.
        std::memcpy(old, a, sizeof(int32_t) * m);
        a[m] = k;
        for (int i = 1; i < m; ++i)
            a[i] = ArmSub(old[i], ArmMul(k >> 11, old[m - i] >> 16));
    }
}

// The all-pole filter over x[start..end], upward or (direction 1) downward.
void AacTnsRun(int32_t* x, int start, int end, int direction, const int32_t* a, int order)
{
    const int step = direction ? -1 : 1;
    int n = direction ? end : start;
    // j is the number of outputs available so far, up to order. The first samples therefore use a
    // shorter history, and nothing outside start..end is read.
    for (int j = 0, count = end - start + 1; count > 0; --count, n += step) {
        int32_t y = x[n];
        // The samples behind n already hold filtered output, which makes the filter recursive. The
        // terms are added, not subtracted, because the table holds negated sines.
        for (int i = 1; i <= j; ++i)
            y = ArmAdd(y, ArmMul(x[n - step * i] >> 11, a[i] >> 16));
        x[n] = y;
        if (j < order)
            ++j;
    }
}

}  // namespace

void AacBuildTables()
{
    static std::once_flag once;
    std::call_once(once, AacBuildAll);
}

int32_t AacPow43(uint32_t q, int32_t factor, int shift)
{
    // Beyond the table, doubling a magnitude multiplies its power by 2^(4/3). An odd magnitude
    // takes the mean of its two neighbours' halves: 1025 (q = 2050) averages entries 512 and 513.
    // Larger values recurse until the half fits the table.
    if (q > kPow43Direct) {
        int64_t d = AacPow43(q >> 1, factor, shift);
        if (q & 2)
            d = (d + AacPow43((q >> 1) + 1, factor, shift)) / 2;
        return int32_t((d * kPow2FourThirds) >> kFracBits);
    }
    const int32_t t = gAacPow43[q >> 1];
    // The entry's own exponent cancels part of the shift. Magnitude 8 gives 16 = 0.5 x 2^5, so
    // with factor 1.0 and shift 4, c is -1 and the mantissa 0x4000000 moves left once to
    // 0x8000000, which is 1.0.
    const int c = shift - (t & 15);
    const int32_t a = int32_t((int64_t(t & ~15) * factor) >> kFracBits);
    if (c <= 0)
        return ArmShlAny(a, -c);
    // Such a shift leaves nothing of a 32-bit value, and the rounding bit below needs c under 32.
    if (c >= 32)
        return 0;
    return ArmSarAny(ArmAdd(a, int32_t(1u << (c - 1))), c);
}

void AacDequantise(const AacIcs* ics, const uint16_t* values)
{
    int first = 0;
    for (int g = 0; g < ics->GroupCount; ++g) {
        const AacWindowGroup& group = ics->Groups[g];
        for (int b = 0; b < ics->NumSwb; ++b) {
            const int width = AacBandWidth(ics, b);
            // Bands from MaxSfb up get scale factor 0 and so are zeroed below, but their coded
            // values are still stepped over: the input covers NumSwb bands.
            const int sf = b < ics->MaxSfb ? group.ScaleFactor[b] : 0;
            // With a ScaleOffset of 40, scale factor 200 gives x = 0, a gain of 1.0; 150 gives x =
            // -50, which splits into factor 2^(2/4) and right shift 13.
            const int x = sf - ics->ScaleOffset - kScaleExponentBias;
            const int32_t factor = kAacPow2Quarter[x & 3];
            const int shift = -(x >> 2);
            // Magnitudes below kSmallColumns at exponents of the small table come from the
            // band's row of it; the signs, as good as random, are applied without branches.
            const int32_t* small = x >= kSmallFirstExponent && x < kSmallFirstExponent + kSmallRows
                                       ? gAacSmallValues[x - kSmallFirstExponent] : nullptr;
            for (int w = 0; w < group.WindowCount; ++w, values += width) {
                int32_t* coef = AacBand(ics, first, w, b);
                if (sf < 1 || sf > 255) {
                    std::fill(coef, coef + width, 0);
                    continue;
                }
                for (int i = 0; i < width; ++i) {
                    const uint32_t q = values[i];
                    const uint32_t magnitude = q >> 1;
                    const int32_t m = small && magnitude < uint32_t(kSmallColumns) ? small[magnitude]
                                                                                    : AacPow43(q, factor, shift);
                    const uint32_t sign = q & 1;
                    // For sign 1 this inverts the bits and adds one, which negates m; for sign 0
                    // it changes nothing. Unsigned arithmetic keeps the wraparound defined.
                    coef[i] = int32_t((uint32_t(m) ^ (0u - sign)) + sign);
                }
            }
        }
        first += group.WindowCount;
    }
}

// Fills the band with raw noise, measures its norm, then scales it by 2^(energy / 4) / norm. The
// seed advances once per coefficient, so the order in which bands are processed determines the
// output.
void AacNoiseBand(uint32_t* seed, int32_t* coef, int energy, int start, int end)
{
    uint32_t sum = 0;
    for (int k = start; k < end; ++k) {
        *seed = *seed * kNoiseMultiplier + 1;
        const int32_t v = int32_t(*seed) >> 9;
        coef[k] = v;
        // The two shifts add up to 27, so sum is the band's energy with 27 fraction bits. Both
        // factors have the sign of v, so no term is negative.
        sum += uint32_t(ArmMul(v >> 16, v >> 11));
    }
    const uint32_t root = AacIntegerSqrt(sum);
    // The root of a 27-bit fraction has 13.5 fraction bits. The shifts by 13 and 11 bring it to
    // 15.5, and the square root of two with 11 bits supplies the remaining 11.5, for 27 in all.
    int32_t q = ArmMul(ArmShl(int32_t(root), 13) >> 11, kSqrtTwoQ11);
    // A zero norm would keep the loop below from ending and then divide by zero; the band keeps
    // its raw values.
    if (q == 0)
        return;
    int n = energy >> 2;
    // Brings the norm to at least 1.0 so that its reciprocal fits 27 fraction bits. Each step
    // multiplies q by 4, which n repays with 2: a norm of 0.25 becomes 1.0 and n grows by 2, the
    // factor 4 that 1 / 0.25 calls for.
    while (q < (1 << kFracBits)) {
        q = ArmShl(q, 2);
        n += 2;
    }
    const int64_t g = (int64_t(1) << 54) / q;
    const int32_t s = ArmShift(ArmMul(int32_t(g >> 11), kAacPow2Quarter[energy & 3] >> 16), n);
    const int32_t f = s >> 16;
    for (int k = start; k < end; ++k)
        coef[k] = ArmMul(coef[k] >> 11, f);
}

// The second channel is walked with the first's grouping, band limit and offsets, so a pair must
// share them.
void AacNoise(uint32_t* seed, AacIcs* a, AacIcs* b)
{
    if (!a->NoiseUsed && !(b && b->NoiseUsed))
        return;
    int first = 0;
    for (int g = 0; g < a->GroupCount; ++g) {
        const AacWindowGroup& ga = a->Groups[g];
        for (int w = 0; w < ga.WindowCount; ++w) {
            for (int band = 0; band < a->MaxSfb; ++band) {
                const int start = a->SwbOffset[band];
                const int end = a->SwbOffset[band + 1];
                int32_t* ca = a->Coef + (first + w) * a->WindowLength;
                if (ga.Codebook[band] == AAC_CB_NOISE)
                    AacNoiseBand(seed, ca, ga.ScaleFactor[band] - a->ScaleOffset, start, end);
                if (!b || b->Groups[g].Codebook[band] != AAC_CB_NOISE)
                    continue;
                int32_t* cb = b->Coef + (first + w) * b->WindowLength;
                // The first channel's band is already final here, so the copy includes its
                // scaling. It draws nothing from the generator.
                if (ga.MsUsed[band])
                    std::copy(ca + start, ca + end, cb + start);
                else
                    AacNoiseBand(seed, cb, b->Groups[g].ScaleFactor[band] - a->ScaleOffset,
                                 start, end);
            }
        }
        first += ga.WindowCount;
    }
}

void AacMidSide(AacIcs* a, AacIcs* b)
{
    int first = 0;
    for (int g = 0; g < a->GroupCount; ++g) {
        const AacWindowGroup& ga = a->Groups[g];
        for (int w = 0; w < ga.WindowCount; ++w) {
            for (int band = 0; band < a->MaxSfb; ++band) {
                // On noise and intensity codebooks the flag has another meaning: AacNoise takes it
                // as shared noise and AacIntensity as a sign change.
                if (!ga.MsUsed[band] || ga.Codebook[band] >= AAC_CB_NOISE)
                    continue;
                int32_t* l = AacBand(a, first, w, band);
                int32_t* r = AacBand(b, first, w, band);
                for (int k = 0, width = AacBandWidth(a, band); k < width; ++k) {
                    // l[k] is overwritten before the difference is taken, so its old value is
                    // kept.
                    const int32_t left = l[k];
                    l[k] = ArmAdd(left, r[k]);
                    r[k] = ArmSub(left, r[k]);
                }
            }
        }
        first += ga.WindowCount;
    }
}

void AacIntensity(const AacIcs* a, AacIcs* b)
{
    int first = 0;
    for (int g = 0; g < b->GroupCount; ++g) {
        const AacWindowGroup& gb = b->Groups[g];
        for (int w = 0; w < gb.WindowCount; ++w) {
            for (int band = 0; band < b->MaxSfb; ++band) {
                const int codebook = gb.Codebook[band];
                if (codebook != AAC_CB_INTENSITY && codebook != AAC_CB_INTENSITY_OUT_OF_PHASE)
                    continue;
                // The scale factor field holds the intensity position here, for a gain of 2^(-p /
                // 4): p = 5 gives 2^(-1/4) and n = 1, p = -3 gives 2^(-1/4) and n = -1, that is
                // 2^(3/4).
                const int p = gb.ScaleFactor[band];
                int32_t factor = kAacPow2MinusQuarter[p & 3];
                if (codebook == AAC_CB_INTENSITY_OUT_OF_PHASE)
                    factor = -factor;
                // This flip cancels the one above when both apply. It needs a mask value of
                // exactly 1; with any other the band flags are ignored.
                if (a->MsMaskPresent == 1 && a->Groups[g].MsUsed[band])
                    factor = -factor;
                const int n = p >> 2;
                // The second channel's bands address both: without a common window the
                // first channel's own table may differ.
                int32_t* r = AacBand(b, first, w, band);
                const int32_t* l = a->Coef + (r - b->Coef);
                // The whole 27-bit factor: its top 11 bits alone leave errors of up to 6e-4,
                // some 20 steps of 16-bit output in loud intensity bands.
                for (int k = 0, width = AacBandWidth(b, band); k < width; ++k) {
                    // A gain above 1 is shifted left after the fraction is dropped, the others
                    // take one right shift, capped at 63 because a longer shift of a 64-bit value
                    // is undefined.
                    const int64_t product = int64_t(l[k]) * factor;
                    r[k] = n < 0 ? ArmShlAny(int32_t(product >> kFracBits), -n)
                                 : int32_t(product >> std::min(kFracBits + n, 63));
                }
            }
        }
        first += gb.WindowCount;
    }
}

void AacTnsFilter(AacIcs* ics, int sfIndex)
{
    if (!ics->TnsPresent)
        return;
    const bool shortWindows = ics->WindowSequence == AAC_EIGHT_SHORT;
    const int maxb = std::min(ics->MaxSfb, AacTnsMaxBands(sfIndex, shortWindows));
    for (int w = 0; w < ics->TnsCount; ++w) {
        const AacTnsWindow& window = ics->Tns[w];
        int32_t* x = ics->Coef + w * ics->WindowLength;
        // Filters are laid out from the highest band down, each starting where the previous one
        // ended. With NumSwb 49, maxb 40 and a length of 20, the first covers bands 29 to 48 but
        // runs only on 29 to 39.
        int top = ics->NumSwb;
        for (int f = 0; f < window.FilterCount; ++f) {
            const AacTnsFilterRecord& filter = window.Filter[f];
            const int bottom = filter.Length >= top ? 0 : top - filter.Length;
            const int order = std::min<int>(filter.Order, AAC_TNS_MAX_ORDER_USED);
            if (order > 0) {
                int32_t a[AAC_TNS_MAX_ORDER_USED + 1] = {};
                AacTnsLpc(&filter, order, a);
                const int start = ics->SwbOffset[std::min(bottom, maxb)];
                const int end = ics->SwbOffset[std::min(top, maxb)] - 1;
                // A filter wholly above maxb has both edges clamped to the same offset, so end
                // falls below start and it is skipped.
                if (end >= start)
                    AacTnsRun(x, start, end, filter.Direction, a, order);
            }
            // Filters of order 0 move the edge too, so they serve as gaps.
            top = bottom;
        }
    }
}

int32_t AacTnsCoefficient(int index)
{
    return gAacTnsCoef[index & (kTnsCoefficients - 1)];
}

int AacTnsMaxBands(int sfIndex, bool shortWindows)
{
    const int i = sfIndex & (kTnsRates - 1);
    return shortWindows ? kTnsMaxBandsShort[i] : kTnsMaxBandsLong[i];
}
