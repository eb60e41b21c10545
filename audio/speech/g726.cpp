// The fixed-point G.726 decoder: inverse adaptive quantiser, scale-factor adaptation with its
// fast/slow mix, the two-pole six-zero predictor on the 6-bit-mantissa floating format, tone
// and transition detection and adaptation speed control.
#include "audio/speech/g726.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace {

// The logarithmic magnitudes, scale-factor multipliers and speed-control values by code.
constexpr int16_t kDqln40[32] = {-2048, -66, 28,  104, 169, 224, 274, 318, 358, 395, 429,
                                 459,   488, 514, 539, 566, 566, 539, 514, 488, 459, 429,
                                 395,   358, 318, 274, 224, 169, 104, 28,  -66, -2048};
constexpr int16_t kWi40[32] = {448,   448,   768,   1248,  1280,  1312,  1856, 3200, 4512, 5728, 7008,
                               8960,  11456, 14080, 16928, 22272, 22272, 16928, 14080, 11456, 8960, 7008,
                               5728,  4512,  3200,  1856,  1312,  1280,  1248, 768,  448,  448};
constexpr int16_t kFi40[32] = {0,    0,    0,    0,    0,    512,  512,  512,  512, 512, 1024,
                               1536, 2048, 2560, 3072, 3072, 3072, 3072, 2560, 2048, 1536, 1024,
                               512,  512,  512,  512,  512,  0,    0,    0,    0,   0};
// The tables of each rate are mirrored, because a negative code is the bitwise complement of the
// positive one: codes 1 and 14 both give 4. The sign is taken from the code's top bit, not from
// the table.
constexpr int16_t kDqln32[16] = {-2048, 4, 135, 213, 273, 323, 373, 425, 425, 373, 323, 273, 213, 135, 4, -2048};
// Stored divided by 32, which WiScale puts back: 1122 * 32 = 35904 would not fit in int16_t.
constexpr int16_t kWi32[16] = {-12, 18, 41, 64, 112, 198, 355, 1122, 1122, 355, 198, 112, 64, 41, 18, -12};
constexpr int16_t kFi32[16] = {0, 0, 0, 512, 512, 512, 1536, 3584, 3584, 1536, 512, 512, 512, 0, 0, 0};
constexpr int16_t kDqln24[8] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
constexpr int16_t kWi24[8] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
constexpr int16_t kFi24[8] = {0, 512, 1024, 3584, 3584, 1024, 512, 0};
constexpr int16_t kDqln16[4] = {116, 365, 365, 116};
constexpr int16_t kWi16[4] = {-704, 14048, 14048, -704};
constexpr int16_t kFi16[4] = {0, 3584, 3584, 0};

constexpr int kFloatZero = 0x20;         // the floating format's +0
constexpr int kFloatNegativeZero = -0x3E0;  // 0xFC20 as a 16-bit value: -0
// Limits of the fast scale factor, in units where 512 is one step of the base-2 logarithm.
constexpr int kYuMin = 544;
constexpr int kYuMax = 5120;
// Pole coefficients use 16384 for 1.0, so this is -0.71875.
constexpr int kToneThreshold = -11776;

// The number of powers of two 1, 2, 4 ... 16384 that are not above `value`: the exponent of
// the floating format.
int G726Exponent(int value) {
    int e = 0;
    while (e < 15 && value >= (1 << e))
        ++e;
    return e;
}

// The floating-format form of a 16-bit signed value (sign, 4-bit exponent, 6-bit mantissa).
int G726ToFloat(int value) {
    if (value == 0)
        return kFloatZero;
    if (value <= -32768)
        return kFloatNegativeZero;
    const int mag = std::abs(value);
    const int exp = G726Exponent(mag);
    const int f = (exp << 6) + ((mag << 6) >> exp);
    return value > 0 ? f : f - 0x400;
}

// The multiply of a predictor coefficient by a floating-format signal value.
int G726Fmult(int an, int srn) {
    const int anmag = an > 0 ? an : ((-an) & 0x1FFF);
    const int anexp = G726Exponent(anmag) - 6;
    const int anmant = anmag == 0 ? 32 : anexp >= 0 ? anmag >> anexp : anmag << -anexp;
    const int wanexp = anexp + ((srn >> 6) & 0xF) - 13;
    const int wanmant = (anmant * (srn & 077) + 0x30) >> 4;
    const int retval = wanexp >= 0 ? ((wanmant << wanexp) & 0x7FFF) : (wanmant >> -wanexp);
    return (an ^ srn) < 0 ? -retval : retval;
}

int G726PredictorZero(const G726State* s) {
    int sezi = 0;
    for (int i = 0; i < 6; ++i)
        sezi += G726Fmult(s->B[i] >> 2, s->Dq[i]);
    return sezi;
}

int G726PredictorPole(const G726State* s) {
    return G726Fmult(s->A[1] >> 2, s->Sr[1]) + G726Fmult(s->A[0] >> 2, s->Sr[0]);
}

// Mixes the slow and fast scale factors by the speed control: at 256 or more the fast one is used
// alone. With Yl = 34816 (544 after the shift), Yu = 1056 and Ap = 128 the result is 544 + (512 *
// 32 >> 6) = 800.
int G726StepSize(const G726State* s) {
    if (s->Ap >= 256)
        return s->Yu;
    int y = s->Yl >> 6;
    const int dif = s->Yu - y;
    const int al = s->Ap >> 2;
    // The added 0x3F makes a negative product round toward zero, as the positive one does.
    if (dif > 0)
        y += (dif * al) >> 6;
    else if (dif < 0)
        y += (dif * al + 0x3F) >> 6;
    return y;
}

// The quantised difference in sign-magnitude form (sign at bit 15 as a negative 16-bit value).
int G726Reconstruct(int sign, int dqln, int y) {
    // Adding logarithms scales the table's magnitude by the step size; the lines below turn the
    // sum back to linear form. With 425 and y = 544 the sum is 561: exponent 4, mantissa 128 + 49
    // = 177, and 22656 >> 10 = 22.
    const int dql = dqln + (y >> 2);
    if (dql < 0)
        return sign ? -0x8000 : 0;
    const int dex = (dql >> 7) & 15;
    const int dqt = 128 + (dql & 127);
    const int dq = (dqt << 7) >> (14 - dex);
    return sign ? dq - 0x8000 : dq;
}

// Pole coefficient A[1]'s next value (before the transition reset).
int G726NextA2(const G726State* s, int pk0, int pks1, int dqsez) {
    int a2p = s->A[1] - (s->A[1] >> 7);
    if (dqsez == 0)
        return a2p;
    // The A[0] term is clipped so that it joins smoothly: 8191 >> 5 is 0xFF and -8191 >> 5 is
    // -0x100.
    const int fa1 = pks1 ? s->A[0] : -s->A[0];
    if (fa1 < -8191)
        a2p -= 0x100;
    else if (fa1 > 8191)
        a2p += 0xFF;
    else
        a2p += fa1 >> 5;
    // Moves the coefficient by 128, down when the sign differs from the one two samples back and
    // up when it matches. The uneven thresholds are the limit of 12288 (0.75) before that move:
    // -12160 - 128 = -12288 and 12416 - 128 = 12288.
    if (pk0 ^ s->Pk[1]) {
        if (a2p <= -12160)
            return -12288;
        if (a2p >= 12416)
            return 12288;
        return a2p - 0x80;
    }
    if (a2p <= -12416)
        return -12288;
    if (a2p >= 12160)
        return 12288;
    return a2p + 0x80;
}

void G726UpdatePredictor(G726State* s, int codeSize, int dq, int pk0, int dqsez, int a2p) {
    const int pks1 = pk0 ^ s->Pk[0];
    s->A[1] = a2p;
    s->A[0] -= s->A[0] >> 8;
    if (dqsez != 0)
        s->A[0] += pks1 == 0 ? 192 : -192;
    const int a1ul = 15360 - a2p;
    // A[0] is limited by the new A[1], which keeps the pole pair stable. As a2p stays within 12288
    // either way, the bound is at least 3072 and the clamp range is valid.
    s->A[0] = std::clamp(s->A[0], -a1ul, a1ul);
    // The zeros leak slower at 40 kbit/s.
    const int leak = codeSize == 5 ? 9 : 8;
    for (int i = 0; i < 6; ++i) {
        s->B[i] -= s->B[i] >> leak;
        // Each coefficient moves up when the new difference and the matching old one have the same
        // sign, and down otherwise. A zero difference only leaks. Dq must still hold the old
        // history here.
        if (dq & 0x7FFF)
            s->B[i] += (dq ^ s->Dq[i]) >= 0 ? 128 : -128;
    }
}

void G726UpdateSpeed(G726State* s, int fi, int y, int tr) {
    s->Dms += (fi - s->Dms) >> 5;
    // The long average is kept at four times the scale of the short one, hence the shift here and
    // in the comparison below.
    s->Dml += ((fi << 2) - s->Dml) >> 7;
    // Ap heads for 0x200 (fast) while the signal is quiet, tonal or changing, and for 0 (slow)
    // when it is steady. The shift of a negative value rounds down, so Ap does reach 0.
    if (tr)
        s->Ap = 256;
    else if (y < 1536 || s->Td == 1 || std::abs((s->Dms << 2) - s->Dml) >= (s->Dml >> 3))
        s->Ap += (0x200 - s->Ap) >> 4;
    else
        s->Ap += (-s->Ap) >> 4;
}

void G726Update(int codeSize, int y, int wi, int fi, int dq, int sr, int dqsez, G726State* s) {
    const int pk0 = dqsez < 0 ? 1 : 0;
    const int mag = dq & 0x7FFF;
    // Transition detection: a tone that turns into a large difference.
    const int ylint = s->Yl >> 15;
    const int ylfrac = (s->Yl >> 10) & 0x1F;
    const int thr1 = (32 + ylfrac) << ylint;
    const int thr2 = ylint > 9 ? 31 << 10 : thr1;
    // Three quarters of the threshold taken from the slow scale factor. At the initial Yl = 34816
    // the integer part is 1 and the fraction 2, so thr1 = 34 << 1 = 68 and the limit is 51.
    const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
    const int tr = s->Td != 0 && mag > dqthr ? 1 : 0;

    s->Yu = std::clamp(y + ((wi - y) >> 5), kYuMin, kYuMax);
    // Yl carries six more fraction bits than Yu and settles at 64 * Yu.
    s->Yl += s->Yu + ((-s->Yl) >> 6);

    int a2p = 0;
    // On a transition both predictors restart from zero, and a2p stays 0 so that the tone flag is
    // cleared too.
    if (tr) {
        std::fill(std::begin(s->A), std::end(s->A), 0);
        std::fill(std::begin(s->B), std::end(s->B), 0);
    } else {
        // A[1]'s next value needs the old A[0], so it is computed before the predictor update
        // changes both. Pk is shifted only after both have used it.
        a2p = G726NextA2(s, pk0, pk0 ^ s->Pk[0], dqsez);
        G726UpdatePredictor(s, codeSize, dq, pk0, dqsez, a2p);
    }

    for (int i = 5; i > 0; --i)
        s->Dq[i] = s->Dq[i - 1];
    // dq is in sign-magnitude form, so it is converted here and not by G726ToFloat, which expects
    // an ordinary signed value.
    if (mag == 0) {
        s->Dq[0] = int16_t(dq >= 0 ? kFloatZero : kFloatNegativeZero);
    } else {
        const int exp = G726Exponent(mag);
        const int f = (exp << 6) + ((mag << 6) >> exp);
        s->Dq[0] = int16_t(dq >= 0 ? f : f - 0x400);
    }
    s->Sr[1] = s->Sr[0];
    s->Sr[0] = G726ToFloat(sr);
    s->Pk[1] = s->Pk[0];
    s->Pk[0] = pk0;
    // The transition test above used the old flag; the speed update below needs the new one.
    s->Td = !tr && a2p < kToneThreshold ? 1 : 0;
    G726UpdateSpeed(s, fi, y, tr);
}

struct G726Rate {
    int CodeSize;
    const int16_t* Dqln;
    const int16_t* Wi;
    const int16_t* Fi;
    int WiScale;
    int MagnitudeMask;   // of a negative difference
};

// Only this rate needs the wider mask: its largest magnitude is 182 << 7 = 23296, while 32 kbit/s
// reaches 10816.
constexpr G726Rate kRate40{5, kDqln40, kWi40, kFi40, 1, 0x7FFF};
constexpr G726Rate kRate32{4, kDqln32, kWi32, kFi32, 32, 0x3FFF};
constexpr G726Rate kRate24{3, kDqln24, kWi24, kFi24, 1, 0x3FFF};
constexpr G726Rate kRate16{2, kDqln16, kWi16, kFi16, 1, 0x3FFF};

// One decoder step; the reconstructed signal (16-bit).
int G726Step(const G726Rate& rate, int code, G726State* s) {
    code &= (1 << rate.CodeSize) - 1;
    const int sezi = int16_t(G726PredictorZero(s));
    const int sez = sezi >> 1;
    const int se = int16_t(sezi + G726PredictorPole(s)) >> 1;
    const int y = G726StepSize(s);
    const int sign = code & (1 << (rate.CodeSize - 1));
    const int dq = int16_t(G726Reconstruct(sign, rate.Dqln[code], y));
    // The reconstruction and the partial one are 16-bit quantities that wrap.
    const int sr = int16_t(dq < 0 ? se - (dq & rate.MagnitudeMask) : se + dq);
    // The difference plus the zero predictor's part alone; its sign and whether it is zero steer
    // the pole adaptation.
    const int dqsez = int16_t(sr + sez - se);
    G726Update(rate.CodeSize, y, rate.Wi[code] * rate.WiScale, rate.Fi[code], dq, sr, dqsez, s);
    return sr;
}

}  // namespace

void G726Init(G726State* state) {
    *state = {};
    // Equals 64 * kYuMin, so the slow and fast scale factors start out in agreement.
    state->Yl = 34816;
    state->Yu = kYuMin;
    // An empty history is the floating format's +0, which is 0x20 and not 0, so clearing the
    // structure is not enough.
    std::fill(std::begin(state->Dq), std::end(state->Dq), int16_t(kFloatZero));
    std::fill(std::begin(state->Sr), std::end(state->Sr), kFloatZero);
}

int G726Decode40(int code, G726State* state) { return G726Step(kRate40, code, state) * 4; }

int G726Decode32(int code, G726State* state) {
    return std::clamp(G726Step(kRate32, code, state) * 4, -32768, 32767);
}

int G726Decode24(int code, G726State* state) { return G726Step(kRate24, code, state) * 4; }

int G726Decode16(int code, G726State* state) { return G726Step(kRate16, code, state) * 4; }
