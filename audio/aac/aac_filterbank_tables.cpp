// The filter bank's windows, twiddles, output orders and window segment lists, built once.
#include "audio/aac/aac_filterbank_tables.h"

#include <cmath>
#include <mutex>
#include <numbers>

#include "audio/aac/aac_filterbank.h"

extern "C" {
int32_t AacFbSineLong[1024];
int32_t AacFbKbdLong[1024];
int32_t AacFbSineShort[128];
int32_t AacFbKbdShort[128];
int32_t AacFbRotLong[2 * AAC_FB_LONG_POINTS];
int32_t AacFbRotShort[2 * AAC_FB_SHORT_POINTS];
int32_t AacFbRadix2[AAC_FB_LONG_POINTS];
int32_t AacFbRadix4Of256[64 * 6];
int32_t AacFbRadix4Of64[16 * 6];
int32_t AacFbRadix4Of16[4 * 6];
int32_t AacFbRevLong[AAC_FB_LONG_POINTS / 4];
int32_t AacFbRevShort[AAC_FB_SHORT_POINTS / 4];
AacFbSegment AacFbSegLong[AAC_FB_SEGMENTS_MAX];
AacFbSegment AacFbSegStart[AAC_FB_SEGMENTS_MAX];
AacFbSegment AacFbSegShort[AAC_FB_SEGMENTS_MAX];
AacFbSegment AacFbSegStop[AAC_FB_SEGMENTS_MAX];
}

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kQ31Max = 2147483647.0;

int32_t AacFbQ31(double v)
{
    const double scaled = std::nearbyint(v * 2147483648.0);
    return int32_t(std::fmax(-kQ31Max, std::fmin(kQ31Max, scaled)));
}

// Zeroth-order modified Bessel function of the first kind, by its power series.
double AacFbBesselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; term > sum * 1e-18; ++k) {
        const double f = x / (2.0 * k);
        term *= f * f;
        sum += term;
    }
    return sum;
}

// The rising half of the Kaiser-Bessel-derived window of length 2 x half.
void AacFbKbd(int32_t* out, int half, double alpha)
{
    const double quarter = half / 2.0;
    double kaiser[1025];
    double total = 0;
    for (int p = 0; p <= half; ++p) {
        const double r = (p - quarter) / quarter;
        kaiser[p] = AacFbBesselI0(kPi * alpha * std::sqrt(std::fmax(0.0, 1.0 - r * r)));
        total += kaiser[p];
    }
    double run = 0;
    for (int n = 0; n < half; ++n) {
        run += kaiser[n];
        out[n] = AacFbQ31(std::sqrt(run / total));
    }
}

void AacFbSine(int32_t* out, int half)
{
    for (int n = 0; n < half; ++n)
        out[n] = AacFbQ31(std::sin(kPi / (2 * half) * (n + 0.5)));
}

void AacFbPair(int32_t* out, double t)
{
    out[0] = AacFbQ31(std::cos(t));
    out[1] = AacFbQ31(std::sin(t));
}

void AacFbRotation(int32_t* out, int points)
{
    const int n = points * 4;
    for (int k = 0; k < points; ++k)
        AacFbPair(out + 2 * k, 2 * kPi * (k + 0.125) / n);
}

void AacFbRadix4(int32_t* out, int size)
{
    for (int n = 0; n < size / 4; ++n)
        for (int m = 1; m <= 3; ++m)
            AacFbPair(out + 6 * n + 2 * (m - 1), 2 * kPi * m * n / size);
}

// For each final butterfly (in-place position 4i), where its first output belongs.
void AacFbReverse(int32_t* out, int points)
{
    int bits = 0;
    while ((1 << bits) < points / 4)
        ++bits;
    for (int i = 0; i < points / 4; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        out[i] = r * 8;
    }
}

struct AacFbSegList {
    AacFbSegment* Next;
    void Add(int32_t count, int32_t dst, int32_t add, int32_t h, int32_t hStep, int32_t window,
             int32_t winPos, int32_t winStep, int32_t neg)
    {
        *Next++ = {count, dst, add, h, hStep, window, winPos, winStep, neg};
    }
};

// Output and overlap positions as offsets from the overlap.
constexpr int32_t kOut = 1024;
constexpr int32_t kNoAdd = -1;

// The first half of a long frame: the output is the overlap plus the rising long window of
// the previous shape over the first two quarters (the first is the second reversed, negated).
void AacFbLongFirstHalf(AacFbSegList* s)
{
    s->Add(512, kOut, 0, 511, -1, AAC_FB_WIN_LONG_PREV, 0, 1, 1);
    s->Add(512, kOut + 512, 512, 0, 1, AAC_FB_WIN_LONG_PREV, 512, 1, 0);
}

// The second half of a long frame into the overlap: the falling long window of the current
// shape over the third quarter and the fourth (the third reversed).
void AacFbLongSecondHalf(AacFbSegList* s)
{
    s->Add(512, 0, kNoAdd, 512, 1, AAC_FB_WIN_LONG_CUR, 1023, -1, 0);
    s->Add(512, 512, kNoAdd, 1023, -1, AAC_FB_WIN_LONG_CUR, 511, -1, 0);
}

void AacFbBuildLong()
{
    AacFbSegList s{AacFbSegLong};
    AacFbLongFirstHalf(&s);
    AacFbLongSecondHalf(&s);
}

// LONG_START: after the long rise, flat to 1471, a short fall to 1599, then zeros.
void AacFbBuildStart()
{
    AacFbSegList s{AacFbSegStart};
    AacFbLongFirstHalf(&s);
    s.Add(448, 0, kNoAdd, 512, 1, AAC_FB_WIN_ONE, 0, 0, 0);
    s.Add(64, 448, kNoAdd, 960, 1, AAC_FB_WIN_SHORT_CUR, 127, -1, 0);
    s.Add(64, 512, kNoAdd, 1023, -1, AAC_FB_WIN_SHORT_CUR, 63, -1, 0);
    s.Add(448, 576, kNoAdd, 0, 0, AAC_FB_WIN_ZERO, 0, 0, 0);
}

// LONG_STOP: zeros to 447, a short rise to 575, flat to 1023, then the long fall.
void AacFbBuildStop()
{
    AacFbSegList s{AacFbSegStop};
    s.Add(448, kOut, 0, 0, 0, AAC_FB_WIN_ZERO, 0, 0, 0);
    s.Add(64, kOut + 448, 448, 63, -1, AAC_FB_WIN_SHORT_PREV, 0, 1, 1);
    s.Add(64, kOut + 512, 512, 0, 1, AAC_FB_WIN_SHORT_PREV, 64, 1, 0);
    s.Add(448, kOut + 576, 576, 64, 1, AAC_FB_WIN_ONE, 0, 0, 0);
    AacFbLongSecondHalf(&s);
}

// EIGHT_SHORT: window j (its 128 inverse-transform values at 128 j of the scratch) lies at
// 448 + 128 j. Each 128-sample region takes the rise of window r and then adds the fall of
// window r - 1, in increasing order, so that the overlap is read before it is rewritten.
void AacFbBuildShort()
{
    AacFbSegList s{AacFbSegShort};
    s.Add(448, kOut, 0, 0, 0, AAC_FB_WIN_ZERO, 0, 0, 0);
    for (int r = 0; r <= 8; ++r) {
        for (int half = 0; half < 2; ++half) {
            const int32_t pos = 448 + 128 * r + 64 * half;
            const int32_t dst = pos < 1024 ? kOut + pos : pos - 1024;
            const int32_t add = pos < 1024 ? pos : kNoAdd;
            if (r < 8) {
                const int32_t h = 128 * r;
                const int32_t window = r == 0 ? AAC_FB_WIN_SHORT_PREV : AAC_FB_WIN_SHORT_CUR;
                if (half == 0)
                    s.Add(64, dst, add, h + 63, -1, window, 0, 1, 1);
                else
                    s.Add(64, dst, add, h, 1, window, 64, 1, 0);
            }
            if (r > 0) {
                const int32_t h = 128 * (r - 1);
                const int32_t base = r < 8 ? dst : add;
                if (half == 0)
                    s.Add(64, dst, base, h + 64, 1, AAC_FB_WIN_SHORT_CUR, 127, -1, 0);
                else
                    s.Add(64, dst, base, h + 127, -1, AAC_FB_WIN_SHORT_CUR, 63, -1, 0);
            }
        }
    }
    s.Add(448, 576, kNoAdd, 0, 0, AAC_FB_WIN_ZERO, 0, 0, 0);
}

void AacFbBuild()
{
    AacFbSine(AacFbSineLong, 1024);
    AacFbSine(AacFbSineShort, 128);
    AacFbKbd(AacFbKbdLong, 1024, 4.0);
    AacFbKbd(AacFbKbdShort, 128, 6.0);
    AacFbRotation(AacFbRotLong, AAC_FB_LONG_POINTS);
    AacFbRotation(AacFbRotShort, AAC_FB_SHORT_POINTS);
    for (int n = 0; n < AAC_FB_LONG_POINTS / 2; ++n)
        AacFbPair(AacFbRadix2 + 2 * n, 2 * kPi * n / double(AAC_FB_LONG_POINTS));
    AacFbRadix4(AacFbRadix4Of256, 256);
    AacFbRadix4(AacFbRadix4Of64, 64);
    AacFbRadix4(AacFbRadix4Of16, 16);
    AacFbReverse(AacFbRevLong, AAC_FB_LONG_POINTS);
    AacFbReverse(AacFbRevShort, AAC_FB_SHORT_POINTS);
    AacFbBuildLong();
    AacFbBuildStart();
    AacFbBuildShort();
    AacFbBuildStop();
}

}  // namespace

void AacFilterbankInitTables()
{
    static std::once_flag once;
    std::call_once(once, AacFbBuild);
}

const int32_t* AacFbWindow(int shape, bool shortWindow)
{
    if (shortWindow)
        return shape == AAC_SHAPE_KBD ? AacFbKbdShort : AacFbSineShort;
    return shape == AAC_SHAPE_KBD ? AacFbKbdLong : AacFbSineLong;
}
