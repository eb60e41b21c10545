// The WMA inverse MDCT, window and overlap in portable fixed point. Every twiddle is advanced
// by a recurrence from a start value; the step is held as (cos - 1, sin) with as many fraction
// bits as it allows, so a run of 512 steps keeps the twiddle within a few units of 2^-30. The
// runs that do not depend on the stream are advanced once and kept in tables.
#include "audio/wma_transform.h"

#include <bit>
#include <cmath>

#include "audio/wma_decoder.h"

// The loops over separate real and imaginary parts are built a second time for x86-64 cores
// with wide vectors, picked when the program starts.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define WMA_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define WMA_VECTOR_CLONES
#endif

namespace {

constexpr int kWmaQ = 30;                 // fraction bits of twiddles and window values
constexpr double kWmaOne = double(1 << kWmaQ);
constexpr int kWmaMinBits = 6;            // 64
constexpr int kWmaMaxBits = 11;           // 2048
constexpr int kWmaSizes = kWmaMaxBits + 1;
constexpr double kWmaPi = 3.14159265358979323846;
constexpr int64_t kWmaMaxFactor = 0x7FFFFFFF;

// A rotation by a fixed angle: (cos - 1) and sin scaled by 2^Shift.
struct WmaStep {
    int64_t CosM1;
    int64_t Sin;
    int Shift;
};

// A complex value with 30 fraction bits; 64-bit so that a recurrence's last-unit drift around
// magnitude 2 cannot wrap.
struct WmaTwiddle {
    int64_t Re;
    int64_t Im;
};

// A twiddle as the transform reads it. A recurrence stays within a few units of its start's
// magnitude, at most (2^31 - 1) cos(pi / 512): 32 bits hold every value exactly.
struct WmaRunTwiddle {
    int32_t Re;
    int32_t Im;
};

// Two complex values of an FFT's output that trade places.
struct WmaSwap {
    uint16_t I;
    uint16_t J;
};

struct WmaSizeConstants {
    WmaTwiddle PreStart;        // exp(-j pi / 4N)
    WmaTwiddle PreMirrorStart;  // exp(j 3 pi / 4N)
    WmaTwiddle PostMirrorStart; // exp(j pi / N)
    WmaStep Down;               // exp(-j pi / N)
    WmaStep Up;                 // exp(j pi / N)
    WmaStep FftStage;           // exp(-j 2 pi / M) for an FFT stage of M = 2^bits points
    WmaTwiddle WindowStart;     // (cos, sin) of pi / 4L for an overlap of L = 2^bits
    WmaStep WindowStep;         // exp(j pi / 2L)
};

// Each size's run of twiddles starts at entry 2^(bits - shift) of its table, so the runs of
// all sizes share one table without overlapping.
constexpr int kWmaFftRunShift = 1;      // a stage of 2^bits points turns 2^(bits-1) pairs
constexpr int kWmaQuarterRunShift = 2;  // the pre- and post-rotation of 2^bits values: 2^(bits-2)
constexpr int kWmaWindowRunShift = 1;   // an overlap of 2^bits: 2^(bits-1) pairs
constexpr int kWmaQuarterRoom = 1 << (kWmaMaxBits + 1 - kWmaQuarterRunShift);
// The pre-rotation's factor for the version-2 scale 2 / N, the same at every N.
constexpr int64_t kWmaUnitFactor = int64_t(1) << kWmaQ;

// The twiddle runs hold the values the recurrences take, in order: reading them gives the
// same bits as advancing them.
struct WmaConstants {
    WmaConstants();
    WmaSizeConstants Size[kWmaSizes];
    WmaRunTwiddle Fft[1 << (kWmaMaxBits - kWmaFftRunShift)];
    WmaRunTwiddle Post[kWmaQuarterRoom];
    WmaRunTwiddle PostMirror[kWmaQuarterRoom];
    WmaRunTwiddle UnitPre[kWmaQuarterRoom];
    WmaRunTwiddle UnitPreMirror[kWmaQuarterRoom];
    WmaRunTwiddle Window[1 << (kWmaMaxBits + 1 - kWmaWindowRunShift)];
    // The swaps of the bit-reversed order for an FFT of 2^bits points start at entry
    // 2^(bits - 1); fewer than half the points move in pairs.
    WmaSwap Swap[1 << (kWmaMaxBits - 1)];
    int SwapCount[kWmaMaxBits];
    // The FFT runs again as separate real and imaginary parts, and the bit reversal of 2^bits
    // points from entry 2^bits on, for the transform on separate parts.
    int32_t FftRe[1 << (kWmaMaxBits - kWmaFftRunShift)];
    int32_t FftIm[1 << (kWmaMaxBits - kWmaFftRunShift)];
    uint16_t Reverse[1 << kWmaMaxBits];
};

int64_t WmaRoundShift(int64_t v, int shift) { return (v + (int64_t(1) << (shift - 1))) >> shift; }

WmaTwiddle WmaTwiddleAt(double angle) {
    return {std::llround(std::cos(angle) * kWmaOne), std::llround(std::sin(angle) * kWmaOne)};
}

WmaStep WmaMakeStep(double angle) {
    const double cosM1 = std::cos(angle) - 1.0;
    const double sine = std::sin(angle);
    const double largest = std::fabs(sine) > std::fabs(cosM1) ? std::fabs(sine) : std::fabs(cosM1);
    int shift = kWmaQ;
    while (shift < 60 && largest * std::ldexp(1.0, shift + 1) < double(kWmaMaxFactor))
        ++shift;
    return {std::llround(cosM1 * std::ldexp(1.0, shift)), std::llround(sine * std::ldexp(1.0, shift)), shift};
}

void WmaRotate(WmaTwiddle* t, const WmaStep& step) {
    const int64_t re = t->Re;
    const int64_t im = t->Im;
    t->Re = re + WmaRoundShift(re * step.CosM1 - im * step.Sin, step.Shift);
    t->Im = im + WmaRoundShift(im * step.CosM1 + re * step.Sin, step.Shift);
}

// The `count` values a twiddle takes from `start` on, one step apart.
void WmaFillRun(WmaTwiddle start, const WmaStep& step, int count, WmaRunTwiddle* run) {
    for (int i = 0; i < count; ++i) {
        run[i] = {int32_t(start.Re), int32_t(start.Im)};
        WmaRotate(&start, step);
    }
}

WmaTwiddle WmaScaled(const WmaTwiddle& t, int64_t factor) {
    return {WmaRoundShift(t.Re * factor, kWmaQ), WmaRoundShift(t.Im * factor, kWmaQ)};
}

// The index pairs i < j with j the bit reversal of i among 2^bits points.
int WmaFillSwaps(int bits, WmaSwap* swaps) {
    int count = 0;
    for (int i = 1; i < (1 << bits); ++i) {
        int j = 0;
        for (int b = 0; b < bits; ++b)
            j |= ((i >> b) & 1) << (bits - 1 - b);
        if (i < j)
            swaps[count++] = {uint16_t(i), uint16_t(j)};
    }
    return count;
}

WmaConstants::WmaConstants()
    : Size{}, Fft{}, Post{}, PostMirror{}, UnitPre{}, UnitPreMirror{}, Window{}, Swap{}, SwapCount{}, FftRe{}, FftIm{},
      Reverse{} {
    for (int bits = 1; bits <= kWmaMaxBits; ++bits) {
        const double n = double(1 << bits);
        WmaSizeConstants& s = Size[bits];
        s.PreStart = WmaTwiddleAt(-kWmaPi / (4.0 * n));
        s.PreMirrorStart = WmaTwiddleAt(3.0 * kWmaPi / (4.0 * n));
        s.PostMirrorStart = WmaTwiddleAt(kWmaPi / n);
        s.Down = WmaMakeStep(-kWmaPi / n);
        s.Up = WmaMakeStep(kWmaPi / n);
        s.FftStage = WmaMakeStep(-2.0 * kWmaPi / n);
        s.WindowStart = WmaTwiddleAt(kWmaPi / (4.0 * n));
        s.WindowStep = WmaMakeStep(kWmaPi / (2.0 * n));
    }
    const WmaTwiddle unit{int64_t(1) << kWmaQ, 0};
    for (int bits = 1; bits < kWmaMaxBits; ++bits)
        WmaFillRun(unit, Size[bits].FftStage, 1 << (bits - kWmaFftRunShift), Fft + (1 << (bits - kWmaFftRunShift)));
    for (int bits = kWmaMinBits; bits <= kWmaMaxBits; ++bits) {
        const WmaSizeConstants& s = Size[bits];
        const int quarter = 1 << (bits - kWmaQuarterRunShift);
        WmaFillRun(unit, s.Down, quarter, Post + quarter);
        WmaFillRun(s.PostMirrorStart, s.Up, quarter, PostMirror + quarter);
        WmaFillRun(WmaScaled(s.PreStart, kWmaUnitFactor), s.Down, quarter, UnitPre + quarter);
        WmaFillRun(WmaScaled(s.PreMirrorStart, kWmaUnitFactor), s.Up, quarter, UnitPreMirror + quarter);
        const int pairs = 1 << (bits - kWmaWindowRunShift);
        WmaFillRun(s.WindowStart, s.WindowStep, pairs, Window + pairs);
    }
    for (int bits = 1; bits < kWmaMaxBits; ++bits)
        SwapCount[bits] = WmaFillSwaps(bits, Swap + (1 << (bits - 1)));
    for (int i = 0; i < (1 << (kWmaMaxBits - kWmaFftRunShift)); ++i) {
        FftRe[i] = Fft[i].Re;
        FftIm[i] = Fft[i].Im;
    }
    for (int bits = 1; bits < kWmaMaxBits; ++bits) {
        for (int i = 0; i < (1 << bits); ++i) {
            int j = 0;
            for (int b = 0; b < bits; ++b)
                j |= ((i >> b) & 1) << (bits - 1 - b);
            Reverse[(1 << bits) + i] = uint16_t(j);
        }
    }
}

// Built on first use; the initialisation of a function's static is thread-safe.
const WmaConstants& WmaTables() {
    static const WmaConstants constants;
    return constants;
}

// Coefficients near their 32-bit limits (a loud, clipping frame) give values beyond 32 bits in
// the rotations and in stages that do not halve: they saturate, so a sample clips instead of
// changing sign.
[[gnu::always_inline]] inline int32_t WmaTransformSaturate(int64_t v) {
    // One test for the common case: v + 2^31 fits in 32 unsigned bits exactly when v fits.
    if (__builtin_expect((uint64_t(v) + 0x80000000u) >> 32 == 0, 1))
        return int32_t(v);
    return v > INT32_MAX ? INT32_MAX : INT32_MIN;
}

// Two values saturated as WmaTransformSaturate does each, with one test for the common case
// where both fit.
[[gnu::always_inline]] inline void WmaTransformSaturatePair(int64_t a, int64_t b, int32_t* outA, int32_t* outB) {
    if (__builtin_expect(((uint64_t(a) + 0x80000000u) | (uint64_t(b) + 0x80000000u)) >> 32 == 0, 1)) {
        *outA = int32_t(a);
        *outB = int32_t(b);
        return;
    }
    *outA = WmaTransformSaturate(a);
    *outB = WmaTransformSaturate(b);
}

// (re + j im) x t with t in 30 fraction bits, rounded.
[[gnu::always_inline]] inline void WmaMultiply(int64_t re, int64_t im, const WmaRunTwiddle& t, int shift, int32_t* outRe, int32_t* outIm) {
    WmaTransformSaturatePair(WmaRoundShift(re * t.Re - im * t.Im, shift), WmaRoundShift(re * t.Im + im * t.Re, shift),
                             outRe, outIm);
}

int WmaSizeBits(int n) {
    for (int bits = kWmaMinBits; bits <= kWmaMaxBits; ++bits) {
        if (n == 1 << bits)
            return bits;
    }
    return 0;
}

// The pairs (x[2k], x[n-1-2k]) as complex values times the scaled exp(-j pi (4k+1) / 4n);
// pair k and pair n/2-1-k share their four slots, so both are done together.
void WmaPreRotate(int32_t* x, int n, const WmaRunTwiddle* t, const WmaRunTwiddle* v) {
    for (int k = 0; k < n / 4; ++k) {
        const int64_t a0 = x[2 * k];
        const int64_t a1 = x[n - 1 - 2 * k];
        const int64_t b0 = x[n - 2 - 2 * k];
        const int64_t b1 = x[2 * k + 1];
        WmaMultiply(a0, a1, t[k], kWmaQ, &x[2 * k], &x[2 * k + 1]);
        // exp(-j pi (4(n/2-1-k)+1) / 4n) = -j exp(j pi (4k+3) / 4n)
        WmaMultiply(b1, -b0, v[k], kWmaQ, &x[n - 2 - 2 * k], &x[n - 1 - 2 * k]);
    }
}

// One butterfly of a stage: a + b and (a - b) x t, both halved by 2^Down. Inlined: a call per
// butterfly would cost as much as the butterfly.
template <int Down>
[[gnu::always_inline]] inline void WmaButterfly(int32_t* a, int32_t* b, const WmaRunTwiddle& t) {
    const int64_t cr = a[0], ci = a[1], dr = b[0], di = b[1];
    WmaTransformSaturatePair((cr + dr) >> Down, (ci + di) >> Down, &a[0], &a[1]);
    WmaMultiply(cr - dr, ci - di, t, kWmaQ + Down, &b[0], &b[1]);
}

// The butterfly of a group's first pair, whose twiddle is 1: no product, no rounding.
template <int Down>
[[gnu::always_inline]] inline void WmaButterflyUnit(int32_t* a, int32_t* b) {
    const int64_t ar = a[0], ai = a[1], br = b[0], bi = b[1];
    WmaTransformSaturatePair((ar + br) >> Down, (ai + bi) >> Down, &a[0], &a[1]);
    WmaTransformSaturatePair((ar - br) >> Down, (ai - bi) >> Down, &b[0], &b[1]);
}

// One radix-2 stage over `points` complex values in groups of 2^bits, halving its outputs by
// 2^Down.
template <int Down>
void WmaFftStage(int32_t* x, int points, int bits, const WmaRunTwiddle* t) {
    const int half = 1 << (bits - 1);
    for (int g = 0; g < points; g += 2 * half) {
        int32_t* a = x + 2 * g;
        int32_t* b = a + 2 * half;
        WmaButterflyUnit<Down>(a, b);
        for (int k = 1; k < half; ++k)
            WmaButterfly<Down>(a + 2 * k, b + 2 * k, t[k]);
    }
}

// The stages of groups of 2^bits and 2^(bits-1) in one pass over memory: each quarter k of a
// group meets its three partners once, and every butterfly does what its stage alone would.
template <int Down, int NextDown>
void WmaFftStagePair(int32_t* x, int points, int bits, const WmaRunTwiddle* t, const WmaRunTwiddle* u) {
    const int quarter = 1 << (bits - 2);
    for (int g = 0; g < points; g += 4 * quarter) {
        int32_t* a = x + 2 * g;
        int32_t* b = a + 2 * quarter;
        int32_t* c = b + 2 * quarter;
        int32_t* d = c + 2 * quarter;
        WmaButterflyUnit<Down>(a, c);
        WmaButterfly<Down>(b, d, t[quarter]);
        WmaButterflyUnit<NextDown>(a, b);
        WmaButterflyUnit<NextDown>(c, d);
        for (int k = 1; k < quarter; ++k) {
            const int i = 2 * k;
            WmaButterfly<Down>(a + i, c + i, t[k]);
            WmaButterfly<Down>(b + i, d + i, t[k + quarter]);
            WmaButterfly<NextDown>(a + i, b + i, u[k]);
            WmaButterfly<NextDown>(c + i, d + i, u[k]);
        }
    }
}

// Radix-2 decimation in frequency over `points` complex values. All stages but the last
// `unhalved` halve, so the transform carries a factor 2^unhalved / points: a gain wanted at the
// output is taken where the values have shrunk, rather than as a shift of the rounded result.
void WmaFft(int32_t* x, int points, int unhalved) {
    const WmaConstants& tables = WmaTables();
    const int top = std::bit_width(unsigned(points)) - 1;
    int bits = top;
    if (bits % 2) {
        const WmaRunTwiddle* t = tables.Fft + (1 << (bits - kWmaFftRunShift));
        if (bits <= unhalved)
            WmaFftStage<0>(x, points, bits, t);
        else
            WmaFftStage<1>(x, points, bits, t);
        --bits;
    }
    for (; bits >= 2; bits -= 2) {
        const WmaRunTwiddle* t = tables.Fft + (1 << (bits - kWmaFftRunShift));
        const WmaRunTwiddle* u = tables.Fft + (1 << (bits - 1 - kWmaFftRunShift));
        if (bits <= unhalved)
            WmaFftStagePair<0, 0>(x, points, bits, t, u);
        else if (bits - 1 <= unhalved)
            WmaFftStagePair<1, 0>(x, points, bits, t, u);
        else
            WmaFftStagePair<1, 1>(x, points, bits, t, u);
    }
    const WmaSwap* swaps = tables.Swap + (1 << (top - 1));
    for (int s = 0; s < tables.SwapCount[top]; ++s) {
        int32_t* p = x + 2 * swaps[s].I;
        int32_t* q = x + 2 * swaps[s].J;
        const int32_t re = p[0], im = p[1];
        p[0] = q[0];
        p[1] = q[1];
        q[0] = re;
        q[1] = im;
    }
}

// Y[k] = Z[k] exp(-j pi k / n) gives u[2k] = Re Y[k] and u[n-1-2k] = -Im Y[k]; the block's
// time values are u reversed, written straight into their slots.
void WmaPostRotate(int32_t* x, int n, const WmaRunTwiddle* p, const WmaRunTwiddle* q) {
    for (int k = 0; k < n / 4; ++k) {
        int32_t yr, yi, mr, mi;
        WmaMultiply(x[2 * k], x[2 * k + 1], p[k], kWmaQ, &yr, &yi);
        // exp(-j pi (n/2-1-k) / n) = -j exp(j pi (k+1) / n)
        WmaMultiply(x[n - 1 - 2 * k], -int64_t(x[n - 2 - 2 * k]), q[k], kWmaQ, &mr, &mi);
        x[2 * k] = WmaTransformSaturate(-int64_t(yi));
        x[n - 1 - 2 * k] = yr;
        x[n - 2 - 2 * k] = WmaTransformSaturate(-int64_t(mi));
        x[2 * k + 1] = mr;
    }
}

// The transform of a block whose rotated values all lie within +-2^29, kept as separate real
// and imaginary parts so that the loops run over plain arrays. Every stage halves, so no value
// can leave 32 bits: the complex magnitude starts below 2^29.5 and grows by a few units of
// 2^-30 per stage at most. Butterflies and rounding are those of WmaFft, so the values are the
// same bits as there; only the checks for values beyond 32 bits are gone.
constexpr int32_t kWmaSplitLimit = int32_t(1) << 29;

struct alignas(64) WmaSplit {
    int32_t Re[WMA_TRANSFORM_MAX / 2];
    int32_t Im[WMA_TRANSFORM_MAX / 2];
};

// The parts of (dr + j di) x (tr + j ti) x 2^-31, rounded, for differences of values within
// the limit.
[[gnu::always_inline]] inline int32_t WmaSplitReal(int32_t dr, int32_t di, int32_t tr, int32_t ti) {
    return int32_t((int64_t(dr) * tr - int64_t(di) * ti + (int64_t(1) << kWmaQ)) >> (kWmaQ + 1));
}
[[gnu::always_inline]] inline int32_t WmaSplitImag(int32_t dr, int32_t di, int32_t tr, int32_t ti) {
    return int32_t((int64_t(dr) * ti + int64_t(di) * tr + (int64_t(1) << kWmaQ)) >> (kWmaQ + 1));
}

[[gnu::always_inline]] inline int32_t WmaClamp(int64_t v) {
    return int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

// WmaPreRotate into separate parts: 1 when every part lies within the limit.
WMA_VECTOR_CLONES int WmaPreRotateSplit(const int32_t* __restrict x, int n, const WmaRunTwiddle* __restrict t,
                                        const WmaRunTwiddle* __restrict v, WmaSplit* out) {
    const int half = n / 2;
    int32_t* __restrict re = out->Re;
    int32_t* __restrict im = out->Im;
    for (int k = 0; k < n / 4; ++k) {
        const int64_t a0 = x[2 * k];
        const int64_t a1 = x[n - 1 - 2 * k];
        const int64_t b0 = x[n - 2 - 2 * k];
        const int64_t b1 = x[2 * k + 1];
        re[k] = WmaClamp(WmaRoundShift(a0 * t[k].Re - a1 * t[k].Im, kWmaQ));
        im[k] = WmaClamp(WmaRoundShift(a0 * t[k].Im + a1 * t[k].Re, kWmaQ));
        re[half - 1 - k] = WmaClamp(WmaRoundShift(b1 * v[k].Re + b0 * v[k].Im, kWmaQ));
        im[half - 1 - k] = WmaClamp(WmaRoundShift(b1 * v[k].Im - b0 * v[k].Re, kWmaQ));
    }
    uint32_t outside = 0;
    for (int i = 0; i < half; ++i)
        outside |= ((uint32_t(re[i]) + uint32_t(kWmaSplitLimit)) | (uint32_t(im[i]) + uint32_t(kWmaSplitLimit)));
    return (outside >> 30) == 0;
}

// A stage of groups of 2 x Half points, Half small: the groups are the loop.
template <int Half>
WMA_VECTOR_CLONES void WmaSplitStageSmall(int32_t* __restrict re, int32_t* __restrict im, int points,
                                          const int32_t* __restrict tr, const int32_t* __restrict ti) {
    for (int g = 0; g < points; g += 2 * Half) {
        int32_t* ar = re + g;
        int32_t* ai = im + g;
        for (int k = 0; k < Half; ++k) {
            const int32_t xr = ar[k], xi = ai[k], yr = ar[k + Half], yi = ai[k + Half];
            ar[k] = (xr + yr) >> 1;
            ai[k] = (xi + yi) >> 1;
            if (k == 0) {
                ar[Half] = (xr - yr) >> 1;
                ai[Half] = (xi - yi) >> 1;
            } else {
                ar[k + Half] = WmaSplitReal(xr - yr, xi - yi, tr[k], ti[k]);
                ai[k + Half] = WmaSplitImag(xr - yr, xi - yi, tr[k], ti[k]);
            }
        }
    }
}

// A stage of groups of 2 x half points: the butterflies of a group are the loop.
WMA_VECTOR_CLONES void WmaSplitStage(int32_t* __restrict re, int32_t* __restrict im, int points, int half,
                                     const int32_t* __restrict tr, const int32_t* __restrict ti) {
    for (int g = 0; g < points; g += 2 * half) {
        int32_t* ar = re + g;
        int32_t* ai = im + g;
        int32_t* br = ar + half;
        int32_t* bi = ai + half;
        const int32_t xr = ar[0], xi = ai[0], yr = br[0], yi = bi[0];
        ar[0] = (xr + yr) >> 1;
        ai[0] = (xi + yi) >> 1;
        br[0] = (xr - yr) >> 1;
        bi[0] = (xi - yi) >> 1;
        for (int k = 1; k < half; ++k) {
            const int32_t cr = ar[k], ci = ai[k], dr = br[k], di = bi[k];
            ar[k] = (cr + dr) >> 1;
            ai[k] = (ci + di) >> 1;
            br[k] = WmaSplitReal(cr - dr, ci - di, tr[k], ti[k]);
            bi[k] = WmaSplitImag(cr - dr, ci - di, tr[k], ti[k]);
        }
    }
}

// WmaFft for values within the limit when every stage halves; the output stays in bit-reversed
// order.
void WmaFftSplit(WmaSplit* x, int points) {
    const WmaConstants& tables = WmaTables();
    int bits = std::bit_width(unsigned(points)) - 1;
    for (; bits > 3; --bits) {
        const int half = 1 << (bits - 1);
        WmaSplitStage(x->Re, x->Im, points, half, tables.FftRe + half, tables.FftIm + half);
    }
    WmaSplitStageSmall<4>(x->Re, x->Im, points, tables.FftRe + 4, tables.FftIm + 4);
    WmaSplitStageSmall<2>(x->Re, x->Im, points, tables.FftRe + 2, tables.FftIm + 2);
    WmaSplitStageSmall<1>(x->Re, x->Im, points, tables.FftRe + 1, tables.FftIm + 1);
}

// WmaPostRotate from separate parts in bit-reversed order.
void WmaPostRotateSplit(const WmaSplit* z, int n, const uint16_t* reverse, const WmaRunTwiddle* p,
                        const WmaRunTwiddle* q, int32_t* x) {
    for (int k = 0; k < n / 4; ++k) {
        const int u = reverse[k];
        const int w = reverse[n / 2 - 1 - k];
        int32_t yr, yi, mr, mi;
        WmaMultiply(z->Re[u], z->Im[u], p[k], kWmaQ, &yr, &yi);
        WmaMultiply(z->Im[w], -int64_t(z->Re[w]), q[k], kWmaQ, &mr, &mi);
        x[2 * k] = WmaTransformSaturate(-int64_t(yi));
        x[n - 1 - 2 * k] = yr;
        x[n - 2 - 2 * k] = WmaTransformSaturate(-int64_t(mi));
        x[2 * k + 1] = mr;
    }
}

}  // namespace

int32_t WmaInverseTransform(int32_t* values, int n, float scale) {
    const int bits = WmaSizeBits(n);
    if (!bits || n < WMA_TRANSFORM_MIN || n > WMA_TRANSFORM_MAX)
        return WMA_E_FAIL;
    // The pre-rotation carries n / 2 x scale, which the FFT's halving stages take back; a
    // factor beyond the 32-bit range is left to stages that do not halve.
    double w = double(n) * double(scale) * double(1 << (kWmaQ - 1));
    int shift = 0;
    while (w > double(kWmaMaxFactor)) {
        w *= 0.5;
        ++shift;
    }
    const WmaConstants& tables = WmaTables();
    const int quarter = n / 4;
    const int64_t factor = std::llround(w);
    const WmaRunTwiddle* pre = tables.UnitPre + quarter;
    const WmaRunTwiddle* mirror = tables.UnitPreMirror + quarter;
    WmaRunTwiddle scaledPre[WMA_TRANSFORM_MAX / 4];
    WmaRunTwiddle scaledMirror[WMA_TRANSFORM_MAX / 4];
    if (factor != kWmaUnitFactor) {
        const WmaSizeConstants& c = tables.Size[bits];
        WmaFillRun(WmaScaled(c.PreStart, factor), c.Down, quarter, scaledPre);
        WmaFillRun(WmaScaled(c.PreMirrorStart, factor), c.Up, quarter, scaledMirror);
        pre = scaledPre;
        mirror = scaledMirror;
    }
    if (shift == 0) {
        WmaSplit split;
        if (WmaPreRotateSplit(values, n, pre, mirror, &split)) {
            WmaFftSplit(&split, n / 2);
            WmaPostRotateSplit(&split, n, tables.Reverse + n / 2, tables.Post + quarter, tables.PostMirror + quarter,
                               values);
            return WMA_S_OK;
        }
    }
    WmaPreRotate(values, n, pre, mirror);
    WmaFft(values, n / 2, shift);
    WmaPostRotate(values, n, tables.Post + quarter, tables.PostMirror + quarter);
    return WMA_S_OK;
}

int32_t WmaOverlapBlock(int32_t* block, int n, int left, int right) {
    const int leftBits = WmaSizeBits(left);
    if (!WmaSizeBits(n) || !leftBits || !WmaSizeBits(right) || left > n || right > n)
        return WMA_E_FAIL;
    // The window rises over the overlap as sin(pi (m + 1/2) / 2L); pair m joins the previous
    // block's stored value at m and this block's mirrored value, both on the same angle.
    const WmaRunTwiddle* window = WmaTables().Window + left / 2;
    constexpr int down = kWmaQ + WMA_COEF_FRACTION_BITS;
    for (int m = 0; m < left / 2; ++m) {
        const WmaRunTwiddle& t = window[m];
        int32_t* x = block - left / 2 + m;
        int32_t* y = block + left / 2 - 1 - m;
        const int64_t xv = *x, yv = *y;
        WmaTransformSaturatePair(WmaRoundShift(xv * t.Re - yv * t.Im, down), WmaRoundShift(xv * t.Im + yv * t.Re, down),
                                 x, y);
    }
    for (int i = left / 2; i < n - right / 2; ++i)
        block[i] = int32_t(WmaRoundShift(block[i], WMA_COEF_FRACTION_BITS));
    return WMA_S_OK;
}
