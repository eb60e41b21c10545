// The WMA inverse MDCT, window and overlap in portable fixed point. Every twiddle is advanced
// by a recurrence from a start value; the step is held as (cos - 1, sin) with as many fraction
// bits as it allows, so a run of 512 steps keeps the twiddle within a few units of 2^-30. The
// runs that do not depend on the stream are advanced once and kept in tables.
#include "audio/wma/wma_transform.h"

#include <bit>
#include <cmath>

#include "audio/wma/wma_decoder.h"
#include "audio/wma/wma_internal.h"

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
    // The FFT runs again as separate real and imaginary parts.
    int32_t FftRe[1 << (kWmaMaxBits - kWmaFftRunShift)];
    int32_t FftIm[1 << (kWmaMaxBits - kWmaFftRunShift)];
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
    : Size{}, Fft{}, Post{}, PostMirror{}, UnitPre{}, UnitPreMirror{}, Window{}, Swap{}, SwapCount{}, FftRe{}, FftIm{} {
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
// 2^-30 per stage at most, and the post-rotation keeps it. Butterflies and rounding are those
// of WmaFft, so the values are the same bits as there; only the checks for values beyond 32
// bits are gone.
constexpr int kWmaSplitLimitBits = 29;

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

// The parts of (xr + j xi) x (tr + j ti) with the rounding for a shift by 30; the value is
// the top bits from bit 30 on. Only unsigned shifts are taken of it below, which every vector
// unit has.
[[gnu::always_inline]] inline int64_t WmaRotatedReal(int32_t xr, int32_t xi, int32_t tr, int32_t ti) {
    return int64_t(xr) * tr - int64_t(xi) * ti + (int64_t(1) << (kWmaQ - 1));
}
[[gnu::always_inline]] inline int64_t WmaRotatedImag(int32_t xr, int32_t xi, int32_t tr, int32_t ti) {
    return int64_t(xr) * ti + int64_t(xi) * tr + (int64_t(1) << (kWmaQ - 1));
}

// The low 32 bits of v >> 30.
[[gnu::always_inline]] inline int32_t WmaRotatedValue(int64_t v) { return int32_t(uint32_t(uint64_t(v) >> kWmaQ)); }

// Nonzero unless v >> 30 lies within +-2^29, that is v within +-2^59.
[[gnu::always_inline]] inline uint64_t WmaOutsideLimit(int64_t v) {
    return (uint64_t(v) + (uint64_t(1) << (kWmaQ + kWmaSplitLimitBits))) >> (kWmaQ + kWmaSplitLimitBits + 1);
}

// to[i] = from[count - 1 - i]. The rotations read and write the block's upper half through a
// reversed copy: the vectoriser takes a reversed run of plain values, not of pairs.
WMA_VECTOR_CLONES void WmaReverse(const int32_t* __restrict from, int count, int32_t* __restrict to) {
    for (int i = 0; i < count; ++i)
        to[i] = from[count - 1 - i];
}

// WmaPreRotate into separate parts: 1 when every part lies within the limit (and so is the
// value WmaPreRotate gives), 0 when the block needs the checked transform. r holds the block
// reversed: r[2k] = x[n-1-2k], r[2k+1] = x[n-2-2k].
WMA_VECTOR_CLONES int WmaPreRotateSplit(const int32_t* __restrict x, const int32_t* __restrict r, int n,
                                        const WmaRunTwiddle* __restrict t, const WmaRunTwiddle* __restrict v,
                                        int32_t* __restrict re, int32_t* __restrict im) {
    const int half = n / 2;
    uint64_t outside = 0;
    for (int k = 0; k < n / 4; ++k) {
        const int32_t a0 = x[2 * k];
        const int32_t a1 = r[2 * k];
        const int32_t b0 = r[2 * k + 1];
        const int32_t b1 = x[2 * k + 1];
        // (b1 - j b0) x v, the -j folded into the twiddle's parts.
        const int64_t r0 = WmaRotatedReal(a0, a1, t[k].Re, t[k].Im);
        const int64_t i0 = WmaRotatedImag(a0, a1, t[k].Re, t[k].Im);
        const int64_t r1 = WmaRotatedReal(b1, b0, v[k].Re, -v[k].Im);
        const int64_t i1 = WmaRotatedImag(b1, b0, -v[k].Re, v[k].Im);
        outside |= WmaOutsideLimit(r0) | WmaOutsideLimit(i0) | WmaOutsideLimit(r1) | WmaOutsideLimit(i1);
        re[k] = WmaRotatedValue(r0);
        im[k] = WmaRotatedValue(i0);
        re[half - 1 - k] = WmaRotatedValue(r1);
        im[half - 1 - k] = WmaRotatedValue(i1);
    }
    return outside == 0;
}

// The FFT stages run as a self-sorting (Stockham) FFT: stage by stage the same butterflies as
// WmaFft's, on the same values with the same twiddles, but each stage writes its results to
// a second buffer in the order that leaves the last stage's output in natural order. In a
// stage of sub-transforms of 2m points spread `stride` apart, butterfly (p, q) pairs x[q +
// stride p] with x[q + stride (p + m)] under twiddle p of the sub-transform.
// Each stage reads the real parts xr and imaginary parts xi and writes yr and yi.

// The butterflies of twiddle 1 (p = 0): halved sums and differences, no product.
[[gnu::always_inline]] inline void WmaStageUnit(const int32_t* __restrict xr, const int32_t* __restrict xi,
                                                int32_t* __restrict yr, int32_t* __restrict yi, int stride, int m) {
    for (int q = 0; q < stride; ++q) {
        const int32_t ar = xr[q], ai = xi[q], br = xr[q + stride * m], bi = xi[q + stride * m];
        yr[q] = (ar + br) >> 1;
        yi[q] = (ai + bi) >> 1;
        yr[q + stride] = (ar - br) >> 1;
        yi[q + stride] = (ai - bi) >> 1;
    }
}

// A stage of stride 1, 2 or 4: the twiddles are the loop, the few q of each spelt out.
template <int Stride>
WMA_VECTOR_CLONES void WmaStageNarrow(const int32_t* __restrict xr, const int32_t* __restrict xi,
                                      int32_t* __restrict yr, int32_t* __restrict yi, int m,
                                      const int32_t* __restrict tr, const int32_t* __restrict ti) {
    WmaStageUnit(xr, xi, yr, yi, Stride, m);
    const int32_t* __restrict br = xr + Stride * m;
    const int32_t* __restrict bi = xi + Stride * m;
    for (int p = 1; p < m; ++p) {
        for (int q = 0; q < Stride; ++q) {
            const int i = Stride * p + q;
            const int o = 2 * Stride * p + q;
            yr[o] = (xr[i] + br[i]) >> 1;
            yi[o] = (xi[i] + bi[i]) >> 1;
            yr[o + Stride] = WmaSplitReal(xr[i] - br[i], xi[i] - bi[i], tr[p], ti[p]);
            yi[o + Stride] = WmaSplitImag(xr[i] - br[i], xi[i] - bi[i], tr[p], ti[p]);
        }
    }
}

// A stage of stride 8 or more: the q of one twiddle are the loop.
WMA_VECTOR_CLONES void WmaStageWide(const int32_t* __restrict xr, const int32_t* __restrict xi,
                                    int32_t* __restrict yr, int32_t* __restrict yi, int stride, int m,
                                    const int32_t* __restrict tr, const int32_t* __restrict ti) {
    WmaStageUnit(xr, xi, yr, yi, stride, m);
    for (int p = 1; p < m; ++p) {
        const int32_t wr = tr[p], wi = ti[p];
        const int32_t* __restrict ar = xr + stride * p;
        const int32_t* __restrict ai = xi + stride * p;
        const int32_t* __restrict br = xr + stride * (p + m);
        const int32_t* __restrict bi = xi + stride * (p + m);
        int32_t* __restrict sr = yr + stride * 2 * p;
        int32_t* __restrict si = yi + stride * 2 * p;
        int32_t* __restrict dr = sr + stride;
        int32_t* __restrict di = si + stride;
        for (int q = 0; q < stride; ++q) {
            sr[q] = (ar[q] + br[q]) >> 1;
            si[q] = (ai[q] + bi[q]) >> 1;
            dr[q] = WmaSplitReal(ar[q] - br[q], ai[q] - bi[q], wr, wi);
            di[q] = WmaSplitImag(ar[q] - br[q], ai[q] - bi[q], wr, wi);
        }
    }
}

// WmaFft for values within the limit when every stage halves, from *x in natural order;
// *scratch takes every other stage. The output in natural order is in the buffer returned.
WmaSplit* WmaFftSplit(WmaSplit* x, WmaSplit* scratch, int points) {
    const WmaConstants& tables = WmaTables();
    WmaSplit* from = x;
    WmaSplit* to = scratch;
    for (int stride = 1; stride < points; stride *= 2) {
        const int m = points / (2 * stride);
        const int32_t* tr = tables.FftRe + m;
        const int32_t* ti = tables.FftIm + m;
        if (stride == 1)
            WmaStageNarrow<1>(from->Re, from->Im, to->Re, to->Im, m, tr, ti);
        else if (stride == 2)
            WmaStageNarrow<2>(from->Re, from->Im, to->Re, to->Im, m, tr, ti);
        else if (stride == 4)
            WmaStageNarrow<4>(from->Re, from->Im, to->Re, to->Im, m, tr, ti);
        else
            WmaStageWide(from->Re, from->Im, to->Re, to->Im, stride, m, tr, ti);
        WmaSplit* t = from;
        from = to;
        to = t;
    }
    return from;
}

// WmaPostRotate from separate parts in natural order, for values within the limit: the
// rotation keeps their magnitude below 2^31, so nothing saturates. The block's lower half goes
// to x, its upper half reversed to r (r[2k] = x[n-1-2k], r[2k+1] = x[n-2-2k]).
WMA_VECTOR_CLONES void WmaPostRotateSplit(const int32_t* __restrict zr, const int32_t* __restrict zi, int n,
                                          const WmaRunTwiddle* __restrict p, const WmaRunTwiddle* __restrict q,
                                          int32_t* __restrict x, int32_t* __restrict r) {
    const int half = n / 2;
    for (int k = 0; k < n / 4; ++k) {
        // Z[k] p[k], and (Im - j Re) of Z[n/2-1-k] times q[k], the -j folded into the twiddle.
        const int32_t ur = zr[k], ui = zi[k];
        const int32_t wr = zi[half - 1 - k], wi = zr[half - 1 - k];
        x[2 * k] = -WmaRotatedValue(WmaRotatedImag(ur, ui, p[k].Re, p[k].Im));
        r[2 * k] = WmaRotatedValue(WmaRotatedReal(ur, ui, p[k].Re, p[k].Im));
        r[2 * k + 1] = -WmaRotatedValue(WmaRotatedImag(wr, wi, -q[k].Re, q[k].Im));
        x[2 * k + 1] = WmaRotatedValue(WmaRotatedReal(wr, wi, q[k].Re, -q[k].Im));
    }
}

// The overlap's pairs: x[m] (the previous block's value) and y[half-1-m] (this block's
// mirrored value) turned by window value m, fraction bits removed. Values of 32 bits against
// window values of at most 2^30 give sums within 2^62, so the results lie within 2^27 and
// nothing saturates: the top 29 bits of the rounded sum are the value.
WMA_VECTOR_CLONES void WmaWindowPairs(int32_t* __restrict x, int32_t* __restrict y, int half,
                                      const WmaRunTwiddle* __restrict w) {
    constexpr int down = kWmaQ + WMA_COEF_FRACTION_BITS;
    constexpr int64_t round = int64_t(1) << (down - 1);
    const auto value = [](int64_t v) { return int32_t(uint32_t(uint64_t(v) >> down) << (down - 32)) >> (down - 32); };
    for (int m = 0; m < half; ++m) {
        const int64_t xv = x[m], yv = y[half - 1 - m];
        x[m] = value(xv * w[m].Re - yv * w[m].Im + round);
        y[half - 1 - m] = value(xv * w[m].Im + yv * w[m].Re + round);
    }
}

// v rounded by 2^-5 for each value: (v + 16) >> 5 without leaving 32 bits.
WMA_VECTOR_CLONES void WmaDropFraction(int32_t* __restrict v, int count) {
    for (int i = 0; i < count; ++i)
        v[i] = (v[i] >> WMA_COEF_FRACTION_BITS) + ((v[i] >> (WMA_COEF_FRACTION_BITS - 1)) & 1);
}

}  // namespace

namespace {

int32_t WmaTransformBlock(int32_t* values, int n, float scale, bool checked) {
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
    if (shift == 0 && !checked) {
        WmaSplit split[2];
        alignas(64) int32_t reversed[WMA_TRANSFORM_MAX / 2];
        WmaReverse(values + n / 2, n / 2, reversed);
        if (WmaPreRotateSplit(values, reversed, n, pre, mirror, split[0].Re, split[0].Im)) {
            const WmaSplit* z = WmaFftSplit(&split[0], &split[1], n / 2);
            WmaPostRotateSplit(z->Re, z->Im, n, tables.Post + quarter, tables.PostMirror + quarter, values, reversed);
            WmaReverse(reversed, n / 2, values + n / 2);
            return WMA_S_OK;
        }
    }
    WmaPreRotate(values, n, pre, mirror);
    WmaFft(values, n / 2, shift);
    WmaPostRotate(values, n, tables.Post + quarter, tables.PostMirror + quarter);
    return WMA_S_OK;
}

}  // namespace

int32_t WmaInverseTransform(int32_t* values, int n, float scale) { return WmaTransformBlock(values, n, scale, false); }

int32_t WmaInverseTransformChecked(int32_t* values, int n, float scale) {
    return WmaTransformBlock(values, n, scale, true);
}

int32_t WmaOverlapBlock(int32_t* block, int n, int left, int right) {
    const int leftBits = WmaSizeBits(left);
    if (!WmaSizeBits(n) || !leftBits || !WmaSizeBits(right) || left > n || right > n)
        return WMA_E_FAIL;
    // The window rises over the overlap as sin(pi (m + 1/2) / 2L); pair m joins the previous
    // block's stored value at m and this block's mirrored value, both on the same angle.
    WmaWindowPairs(block - left / 2, block, left / 2, WmaTables().Window + left / 2);
    WmaDropFraction(block + left / 2, n - right / 2 - left / 2);
    return WMA_S_OK;
}
