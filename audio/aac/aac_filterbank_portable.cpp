// The portable filter bank, in the two roundings of the ARM sets. The transform of N/2
// coefficients is a pre-rotation into N/4 complex values, a forward FFT (long: one radix-2
// stage, radix-4 stages down to 16 points; short: radix-4 stages) whose last 4-point
// butterflies store in natural order, and a post-rotation; the segment lists then window the
// result and add the overlap. Complex values are (re, im) word pairs.
#include <cstddef>

#include "audio/aac/aac_filterbank.h"
#include "audio/aac/aac_filterbank_tables.h"
#include "runtime/arm_arith.h"

namespace {

// a x c + b x d and a x c - b x d, then shifted left by one.
struct AacFbRoundArmv4 {
    static int32_t Add(int32_t a, int32_t b, int32_t c, int32_t d)
    {
        return ArmShl(int32_t((int64_t(a) * c + int64_t(b) * d) >> 32), 1);
    }
    static int32_t Sub(int32_t a, int32_t b, int32_t c, int32_t d)
    {
        return ArmShl(int32_t((int64_t(a) * c - int64_t(b) * d) >> 32), 1);
    }
};

// The multiply-high instructions: the second product's high word is added (SMMLA) or the
// high word of the accumulator minus the product is taken (SMMLS).
struct AacFbRoundArmv6 {
    static int32_t Add(int32_t a, int32_t b, int32_t c, int32_t d)
    {
        return ArmShl(ArmAdd(ArmMulHigh(a, c), ArmMulHigh(b, d)), 1);
    }
    static int32_t Sub(int32_t a, int32_t b, int32_t c, int32_t d)
    {
        return ArmShl(ArmAdd(ArmMulHigh(a, c), int32_t((-(int64_t(b) * d)) >> 32)), 1);
    }
};

// Multiplies x[0..1] by the forward twiddle cos t - i sin t of the pair w.
template <class R>
void AacFbTwiddle(int32_t* x, const int32_t* w)
{
    const int32_t re = x[0];
    const int32_t im = x[1];
    x[0] = R::Add(re, im, w[0], w[1]);
    x[1] = R::Sub(im, re, w[0], w[1]);
}

// (a[2k] + i a[M-1-2k]) rotated by the table, for the N/4 points.
template <class R>
void AacFbPreRotate(int32_t* out, const int32_t* a, const int32_t* rot, int points)
{
    const int m = points * 2;
    for (int k = 0; k < points; ++k) {
        out[2 * k] = a[2 * k];
        out[2 * k + 1] = a[m - 1 - 2 * k];
        AacFbTwiddle<R>(out + 2 * k, rot + 2 * k);
    }
}

// The rotated results interleaved: h[2m] = Im d[m], h[2(L-1-m)+1] = -Re d[m].
template <class R>
void AacFbPostRotate(int32_t* h, const int32_t* c, const int32_t* rot, int points)
{
    for (int m = 0; m < points; ++m) {
        int32_t d[2] = {c[2 * m], c[2 * m + 1]};
        AacFbTwiddle<R>(d, rot + 2 * m);
        h[2 * m] = d[1];
        h[2 * (points - 1 - m) + 1] = ArmNeg(d[0]);
    }
}

template <class R>
void AacFbRadix2Stage(int32_t* x)
{
    constexpr int half = AAC_FB_LONG_POINTS / 2;
    for (int n = 0; n < half; ++n) {
        int32_t* u = x + 2 * n;
        int32_t* v = x + 2 * (n + half);
        const int32_t dr = ArmSub(u[0], v[0]);
        const int32_t di = ArmSub(u[1], v[1]);
        u[0] = ArmAdd(u[0], v[0]);
        u[1] = ArmAdd(u[1], v[1]);
        v[0] = dr;
        v[1] = di;
        AacFbTwiddle<R>(v, AacFbRadix2 + 2 * n);
    }
}

// One decimation-in-frequency radix-4 stage over blocks of size points: quarter 0 takes the
// sum, quarter 1 the even difference, quarters 2 and 3 the odd ones.
template <class R>
void AacFbRadix4Stage(int32_t* x, int points, int size, const int32_t* twiddles)
{
    const int q = size / 4;
    for (int block = 0; block < points; block += size) {
        for (int n = 0; n < q; ++n) {
            int32_t* p0 = x + 2 * (block + n);
            int32_t* p1 = p0 + 2 * q;
            int32_t* p2 = p1 + 2 * q;
            int32_t* p3 = p2 + 2 * q;
            const int32_t ar = ArmAdd(p0[0], p2[0]), ai = ArmAdd(p0[1], p2[1]);
            const int32_t br = ArmSub(p0[0], p2[0]), bi = ArmSub(p0[1], p2[1]);
            const int32_t cr = ArmAdd(p1[0], p3[0]), ci = ArmAdd(p1[1], p3[1]);
            const int32_t dr = ArmSub(p1[0], p3[0]), di = ArmSub(p1[1], p3[1]);
            const int32_t* w = twiddles + 6 * n;
            p0[0] = ArmAdd(ar, cr);
            p0[1] = ArmAdd(ai, ci);
            p1[0] = ArmSub(ar, cr);
            p1[1] = ArmSub(ai, ci);
            AacFbTwiddle<R>(p1, w + 2);
            p2[0] = ArmAdd(br, di);
            p2[1] = ArmSub(bi, dr);
            AacFbTwiddle<R>(p2, w);
            p3[0] = ArmSub(br, di);
            p3[1] = ArmAdd(bi, dr);
            AacFbTwiddle<R>(p3, w + 4);
        }
    }
}

// The last 4-point butterflies, from the in-place order into natural order in out.
void AacFbFinalStage(int32_t* out, const int32_t* x, int points, const int32_t* reverse)
{
    const int q = points / 4;
    for (int i = 0; i < q; ++i) {
        const int32_t* p = x + 8 * i;
        int32_t* o = out + reverse[i] / 4;
        const int32_t ar = ArmAdd(p[0], p[4]), ai = ArmAdd(p[1], p[5]);
        const int32_t br = ArmSub(p[0], p[4]), bi = ArmSub(p[1], p[5]);
        const int32_t cr = ArmAdd(p[2], p[6]), ci = ArmAdd(p[3], p[7]);
        const int32_t dr = ArmSub(p[2], p[6]), di = ArmSub(p[3], p[7]);
        o[0] = ArmAdd(ar, cr);
        o[1] = ArmAdd(ai, ci);
        o[2 * q] = ArmAdd(br, di);
        o[2 * q + 1] = ArmSub(bi, dr);
        o[4 * q] = ArmSub(ar, cr);
        o[4 * q + 1] = ArmSub(ai, ci);
        o[6 * q] = ArmSub(br, di);
        o[6 * q + 1] = ArmAdd(bi, dr);
    }
}

// The long transform: coefficients in x, the 1024 values h out in scratch; x is used up.
template <class R>
void AacFbImdctLong(int32_t* scratch, int32_t* x)
{
    AacFbPreRotate<R>(scratch, x, AacFbRotLong, AAC_FB_LONG_POINTS);
    AacFbRadix2Stage<R>(scratch);
    AacFbRadix4Stage<R>(scratch, AAC_FB_LONG_POINTS, 256, AacFbRadix4Of256);
    AacFbRadix4Stage<R>(scratch, AAC_FB_LONG_POINTS, 64, AacFbRadix4Of64);
    AacFbRadix4Stage<R>(scratch, AAC_FB_LONG_POINTS, 16, AacFbRadix4Of16);
    AacFbFinalStage(x, scratch, AAC_FB_LONG_POINTS, AacFbRevLong);
    AacFbPostRotate<R>(scratch, x, AacFbRotLong, AAC_FB_LONG_POINTS);
}

// One short window: its 128 coefficients in x, its 128 values h out in scratch (128 words).
template <class R>
void AacFbImdctShort(int32_t* scratch, int32_t* x)
{
    AacFbPreRotate<R>(scratch, x, AacFbRotShort, AAC_FB_SHORT_POINTS);
    AacFbRadix4Stage<R>(scratch, AAC_FB_SHORT_POINTS, 64, AacFbRadix4Of64);
    AacFbRadix4Stage<R>(scratch, AAC_FB_SHORT_POINTS, 16, AacFbRadix4Of16);
    AacFbFinalStage(x, scratch, AAC_FB_SHORT_POINTS, AacFbRevShort);
    AacFbPostRotate<R>(scratch, x, AacFbRotShort, AAC_FB_SHORT_POINTS);
}

void AacFbApplySegments(const AacFbSegment* seg, int shape, int prevShape, int32_t* x,
                        const int32_t* h)
{
    const int32_t* windows[4] = {
        AacFbWindow(prevShape, false), AacFbWindow(shape, false),
        AacFbWindow(prevShape, true), AacFbWindow(shape, true),
    };
    int32_t* base = x - AAC_FB_SAMPLES;
    for (; seg->Count; ++seg) {
        for (int32_t i = 0; i < seg->Count; ++i) {
            const int32_t add = seg->Add < 0 ? 0 : base[seg->Add + i];
            int32_t m = 0;
            if (seg->Window == AAC_FB_WIN_ONE)
                m = h[seg->H + seg->HStep * i];
            else if (seg->Window != AAC_FB_WIN_ZERO)
                m = ArmMulQ31(h[seg->H + seg->HStep * i],
                              windows[seg->Window][seg->WinPos + seg->WinStep * i]);
            base[seg->Dst + i] = ArmAdd(add, seg->Neg ? ArmNeg(m) : m);
        }
    }
}

template <class R>
void AacFbLong(int shape, int prevShape, int32_t* x, int32_t* scratch)
{
    AacFbImdctLong<R>(scratch, x);
    AacFbApplySegments(AacFbSegLong, shape, prevShape, x, scratch);
}

template <class R>
void AacFbLongStart(int shape, int prevShape, int32_t* x, int32_t* scratch)
{
    AacFbImdctLong<R>(scratch, x);
    AacFbApplySegments(AacFbSegStart, shape, prevShape, x, scratch);
}

template <class R>
void AacFbLongStop(int shape, int prevShape, int32_t* x, int32_t* scratch)
{
    AacFbImdctLong<R>(scratch, x);
    AacFbApplySegments(AacFbSegStop, shape, prevShape, x, scratch);
}

template <class R>
void AacFbShort(int shape, int prevShape, int32_t* x, int32_t* scratch)
{
    for (int w = 0; w < 8; ++w)
        AacFbImdctShort<R>(scratch + 128 * w, x + 128 * w);
    AacFbApplySegments(AacFbSegShort, shape, prevShape, x, scratch);
}

template <class R>
constexpr AacFilterbank kAacFbPortable = {{AacFbLong<R>, AacFbLongStart<R>, AacFbShort<R>,
                                           AacFbLongStop<R>}};

}  // namespace

void AacFbFinalStagePortable(int32_t* out, const int32_t* x, int points, const int32_t* reverse)
{
    AacFbFinalStage(out, x, points, reverse);
}

const AacFilterbank* AacFilterbankPortableArmv4()
{
    AacFilterbankInitTables();
    return &kAacFbPortable<AacFbRoundArmv4>;
}

const AacFilterbank* AacFilterbankPortableArmv6()
{
    AacFilterbankInitTables();
    return &kAacFbPortable<AacFbRoundArmv6>;
}
