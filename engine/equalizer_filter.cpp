// The equalizer's arithmetic: gains, coefficients, the band filters, the ramp and the
// normaliser. Products and sums wrap at 32 bits as the registers of the ARM original do;
// they are computed unsigned so that no build meets signed overflow.
#include "engine/equalizer.h"
#include "runtime/arm_arith.h"

namespace {

// round(10^(dB / 20) x 2^27) for -18..18 dB.
constexpr int32_t kEqGainTable[EQ_GAIN_MAX_DB - EQ_GAIN_MIN_DB + 1] = {
    16897011,  18958758,  21272076,  23867662,  26779957,  30047606,  33713969,  37827695,
    42443372,  47622247,  53433040,  59952857,  67268212,  75476175,  84685661,  95018875,
    106612931, 119621676, 134217728, 150594768, 168970108, 189587580, 212720763, 238676622,
    267799575, 300476065, 337139690, 378276954, 424433723, 476222470, 534330399, 599528569,
    672682118, 754761750, 846856612, 950188747, 1066129310,
};
static_assert(kEqGainTable[-EQ_GAIN_MIN_DB] == EQ_UNITY);

// c0, c1, c2 of each band (Q27 words as stored, two's complement).
constexpr uint32_t kEqBandWords[EQ_BANDS][3] = {
    {0x00062BAE, 0xF80C57E2, 0x0FF3825E},   // 60 Hz
    {0x00116335, 0xF822C6EF, 0x0FDC07EE},   // 170 Hz
    {0x001F7C67, 0xF83EF8CF, 0x0FBD1809},   // 310 Hz
    {0x003C1052, 0xF8782129, 0x0F795A29},   // 600 Hz
    {0x006222D5, 0xF8C44630, 0x0F143633},   // 1 kHz
    {0x010B1359, 0xFA1626B3, 0x0CA9680E},   // 3 kHz
    {0x01CFFC11, 0xFB9FF8A9, 0x081F444E},   // 6 kHz
    {0x02C26E54, 0xFD84DC23, 0xFE8C78EA},   // 12 kHz
    {0x02EE770C, 0xFDDCEE9E, 0xFBD4AEC9},   // 14 kHz
    {0x030835DF, 0xFE106C44, 0xF9884AD8},   // 16 kHz
};

// Normaliser thresholds and steps.
constexpr int64_t kEqNormAbove = 0x8000000;      // above full scale: ramp down
constexpr int64_t kEqNormQuiet = 0x5FFFFFF;      // at most 0.75 of full scale: recover
constexpr int32_t kEqNormRecoverLimit = 0x7F80000;
constexpr int32_t kEqNormStep = 0x8421084;       // 32/31
constexpr int32_t kEqNormStepQ11 = 2114;         // 32/31 in Q11, to see whether it overshoots
constexpr int32_t kEqNormDown = 1920;            // 15/16 in Q11
constexpr int kEqNormDownLog2 = 5;               // 32 samples
constexpr int kEqNormUpLog2 = 10;                // 1024 samples
constexpr int32_t kEqNormMin = 2047;
constexpr int64_t kEqQ54 = int64_t(1) << 54;

// A Q27 gain applied to a Q27 sample: (gain >> 16) x (sample >> 11).
constexpr int32_t EqScale(int32_t gain, int32_t sample) { return ArmMul(gain >> 16, sample >> 11); }

// The relaxed loads and stores of the words shared with the user-interface thread.
int32_t EqLoad(const std::atomic<int32_t>& word) { return word.load(std::memory_order_relaxed); }
void EqStore(std::atomic<int32_t>& word, int32_t value) {
    word.store(value, std::memory_order_relaxed);
}

// One band over a channel's difference plane, adding its output to the samples.
void EqRunBand(const EqualizerBand& band, int32_t* kept, int32_t* samples, const int32_t* diff,
               uint32_t count) {
    const int32_t s0 = EqLoad(band.S0);
    const int32_t c1 = EqLoad(band.C1);
    const int32_t c2 = EqLoad(band.C2);
    int32_t k1 = kept[0];
    int32_t k2 = kept[1];
    for (uint32_t n = 0; n < count; ++n) {
        const int32_t y = ArmAdd(ArmAdd(ArmMul(c2, k1), ArmMul(c1, k2)), ArmMul(s0, diff[n])) >> 2;
        samples[n] = ArmAdd(samples[n], y);
        k2 = k1;
        k1 = ArmAdd(y, 2048) >> 12;
    }
    kept[0] = k1;
    kept[1] = k2;
}

// The largest absolute sample of the planes.
int64_t EqPeak(int32_t* const* planes, uint32_t count, int channels) {
    int64_t peak = 0;
    for (int c = 0; c < channels; ++c)
        for (uint32_t n = 0; n < count; ++n) {
            const int64_t v = planes[c][n] < 0 ? -int64_t(planes[c][n]) : int64_t(planes[c][n]);
            if (v > peak)
                peak = v;
        }
    return peak;
}

// Ramps toward the step gain and moves the normaliser gain by it.
void EqApplyStep(EqualizerNode* eq, int32_t step, int log2Length, int32_t* const* planes,
                 uint32_t count, int channels) {
    EqualizerRamp(planes, step, log2Length, count * uint32_t(sizeof(int32_t)), channels);
    EqStore(eq->NormGain, EqScale(step, EqLoad(eq->NormGain)));
    EqualizerUpdateGains(eq);
}

}  // namespace

int32_t EqualizerGainOf(int db) {
    if (db < EQ_GAIN_MIN_DB)
        db = EQ_GAIN_MIN_DB;
    if (db > EQ_GAIN_MAX_DB)
        db = EQ_GAIN_MAX_DB;
    return kEqGainTable[db - EQ_GAIN_MIN_DB];
}

void EqualizerBandWords(int band, int32_t* c0, int32_t* c1, int32_t* c2) {
    *c0 = int32_t(kEqBandWords[band][0]);
    *c1 = int32_t(kEqBandWords[band][1]);
    *c2 = int32_t(kEqBandWords[band][2]);
}

void EqualizerUpdateGains(EqualizerNode* eq) {
    int32_t norm = EQ_UNITY;
    if (EqLoad(eq->VolNormOn)) {
        norm = EqLoad(eq->NormGain);
        if (norm < kEqNormMin)
            norm = kEqNormMin;
    }
    EqStore(eq->NormGain, norm);
    const int32_t t = ArmMul(EqLoad(eq->PreGain) >> 16, norm >> 11);
    EqStore(eq->Gain, ArmAdd(t, 0x8000) >> 16);
    for (EqualizerBand& band : eq->Band)
        EqStore(band.S0, ArmAdd(ArmMul(EqLoad(band.Weight) >> 11, t >> 16), 4096) >> 13);
}

void EqualizerFilterChannel(EqualizerNode* eq, EqualizerChannelState* state, int32_t* samples,
                            int32_t* diff, uint32_t count) {
    const int32_t g = EqLoad(eq->Gain);
    int32_t* h = state->History;   // x[n-1], x[n-2], x[n-3]
    for (uint32_t n = 0; n < count; ++n) {
        const int32_t x = samples[n];
        const int32_t z = h[0];
        diff[n] = ArmAdd(ArmSub(z, h[2]), 2048) >> 12;
        samples[n] = ArmMul(g, z >> 11);
        h[2] = h[1];
        h[1] = h[0];
        h[0] = x;
    }
    for (int pair = 0; pair < EQ_BANDS; pair += 2) {
        if (!EqLoad(eq->Band[pair].S0) && !EqLoad(eq->Band[pair + 1].S0))
            continue;
        for (int band = pair; band < pair + 2; ++band)
            EqRunBand(eq->Band[band], state->Kept[band], samples, diff, count);
    }
}

void EqualizerRamp(int32_t* const* planes, int32_t target, int n, uint32_t bytesPerPlane,
                   int channels) {
    if (bytesPerPlane < 16)
        return;
    while ((uint32_t(4) << n) > bytesPerPlane)
        --n;
    const int32_t step = ArmSub(target, EQ_UNITY) >> n;
    const uint32_t count = bytesPerPlane / sizeof(int32_t);
    for (int c = 0; c < channels; ++c) {
        int32_t* plane = planes[c];
        int32_t gain = EQ_UNITY;
        uint32_t i = 0;
        for (; i < (uint32_t(1) << n); ++i) {
            plane[i] = EqScale(gain, plane[i]);
            gain = ArmAdd(gain, step);
        }
        for (; i < count; ++i)
            plane[i] = EqScale(gain, plane[i]);
    }
}

void EqualizerNormalize(EqualizerNode* eq, int32_t* const* planes, uint32_t count, int channels) {
    if (!EqLoad(eq->VolNormOn)) {
        if (EqLoad(eq->NormGain) != EQ_UNITY)
            EqualizerUpdateGains(eq);
        return;
    }
    const int64_t peak = EqPeak(planes, count, channels);
    const int32_t norm = EqLoad(eq->NormGain);
    if (peak > kEqNormAbove) {
        const int32_t down = ArmMul(int32_t((kEqQ54 / peak) >> 11), kEqNormDown);
        EqApplyStep(eq, down, kEqNormDownLog2, planes, count, channels);
    } else if (peak <= kEqNormQuiet && norm < kEqNormRecoverLimit) {
        int32_t step = kEqNormStep;
        if (ArmMul(norm >> 11, kEqNormStepQ11) > EQ_UNITY)
            step = int32_t(kEqQ54 / norm);
        EqApplyStep(eq, step, kEqNormUpLog2, planes, count, channels);
    }
}
