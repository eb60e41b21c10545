// The coefficients of a block: run-level codes, their dequantisation by the gain and the
// exponents or envelope, the noise that fills noise-coded bands and the uncoded ends of the
// spectrum, and mid/side. Values leave here with 5 fraction bits more than the samples.
#include <bit>
#include <cmath>
#include <cstring>

#include "audio/wma/wma_internal.h"
#include "tables/wma_tables.h"

namespace {

constexpr int kWmaEscape = 0;
constexpr int kWmaEndOfBlock = 1;
constexpr int kWmaFirstPair = 2;
// Where a channel stands (WmaBlock::Value while the coefficients are read).
enum : int { kWmaAtSymbol = 0, kWmaAtEscape = 1, kWmaAtAlign = 2 };

constexpr int kWmaGainTableFirst = 18;
constexpr int kWmaGainTableLast = 145;
// Below the table the scale is one constant per step of 8: about 1.739 x 2^(gain >> 3).
constexpr int32_t kWmaLowGainMantissa = 0x0DE939B1;
constexpr int kWmaLowGainExponent = 27;
constexpr int kWmaExponentSteps = 72;
constexpr int kWmaRatioBits = 12;
// Amplitudes carry 29 fraction bits: one noise draw difference is n x 2^29.
constexpr int kWmaAmplitudeBits = 29;
// Past the largest escaped level with noise on top; keeps the products below in 64 bits.
constexpr int64_t kWmaAmplitudeLimit = (int64_t(1) << 42) + (int64_t(1) << 40);
constexpr int kWmaExtraBits = 5;
constexpr uint32_t kWmaNoiseMultiplier = 1664525u;
constexpr uint32_t kWmaNoiseIncrement = 1013904223u;
constexpr int kWmaMinNoiseRate = 32000;
constexpr int kWmaMaxNoiseRate = 44100;

// One test for the common case: v + 2^31 fits in 32 unsigned bits exactly when v fits.
[[gnu::always_inline]] inline int32_t WmaSaturate(int64_t v) {
    if (__builtin_expect((uint64_t(v) + 0x80000000u) >> 32 == 0, 1))
        return int32_t(v);
    return v > INT32_MAX ? INT32_MAX : INT32_MIN;
}

int64_t WmaClampAmplitude(int64_t t) {
    return t > kWmaAmplitudeLimit ? kWmaAmplitudeLimit : t < -kWmaAmplitudeLimit ? -kWmaAmplitudeLimit : t;
}

WmaScale WmaScaleFromDouble(double v) {
    if (!(v > 0.0) || !std::isfinite(v))
        return {0, 0};
    int e = 0;
    const double fraction = std::frexp(v, &e);
    int64_t m = std::llround(std::ldexp(fraction, 31));
    if (m >= (int64_t(1) << 31)) {
        m >>= 1;
        ++e;
    }
    return {int32_t(m), 31 - e};
}

double WmaScaleValue(WmaScale s) { return std::ldexp(double(s.Mantissa), -s.Exponent); }

WmaScale WmaScaleMul(WmaScale a, WmaScale b) {
    return {int32_t((int64_t(a.Mantissa) * b.Mantissa) >> 32), a.Exponent + b.Exponent - 32};
}

// An amplitude with 29 fraction bits times a scale, as a coefficient. Inlined, as is the
// scale's look-up: both run once per coefficient.
[[gnu::always_inline]] inline int32_t WmaApply(int64_t amplitude, WmaScale f) {
    const int64_t product = (WmaClampAmplitude(amplitude) >> 11) * f.Mantissa;
    const int shift = f.Exponent + kWmaAmplitudeBits - 11 - kWmaExtraBits;
    if (shift >= 63)
        return 0;
    if (shift >= 0)
        return WmaSaturate(product >> shift);
    if (product == 0)
        return 0;
    if (shift < -31 || (product < 0 ? -product : product) > (int64_t(INT32_MAX) >> -shift))
        return product < 0 ? INT32_MIN : INT32_MAX;
    return int32_t(product * (int64_t(1) << -shift));
}

// A noise draw difference d (n x 2^29) times a scale, as an amplitude.
int64_t WmaNoiseAmplitude(int64_t d, WmaScale s) {
    if (s.Exponent >= 63)
        return 0;
    const int64_t product = d * s.Mantissa;
    if (s.Exponent >= 0)
        return product >> s.Exponent;
    return product == 0 ? 0 : product < 0 ? -kWmaAmplitudeLimit : kWmaAmplitudeLimit;
}

int64_t WmaNoiseDraw(WmaDecoder* dec) {
    dec->NoiseSeed = dec->NoiseSeed * kWmaNoiseMultiplier + kWmaNoiseIncrement;
    const int32_t x = int32_t(dec->NoiseSeed);
    const int32_t w = (x >> 2) + (x >> 4);
    const int64_t d = int64_t(w) - dec->NoiseLast;
    dec->NoiseLast = w;
    return d;
}

// The scale of coefficient p: Q x 10^(-(max - e_b)/16) of the exponent band that holds p
// (mapped to the length the exponents were decoded at), or Q x env[p] / EnvelopeMax.
struct WmaFactors {
    const WmaChannel* Ch;
    int Lsp;
    WmaScale Band[WMA_MAX_BANDS];
    const int* Edges;
    int Count;
    int Ratio;
    int Cursor;
    int NextPosition;    // positions below it stay in band Cursor
    WmaScale Envelope;   // Q / EnvelopeMax
};

int32_t WmaFactorsInit(const WmaDecoder* dec, const WmaChannel& ch, WmaScale q, WmaFactors* f) {
    const WmaSetup& s = dec->Setup;
    f->Ch = &ch;
    f->Lsp = !s.UseExpHuffman;
    f->Cursor = 0;
    if (f->Lsp) {
        if (ch.EnvelopeMax <= 0)
            return WMA_E_FAIL;
        f->Envelope = WmaScaleFromDouble(WmaScaleValue(q) / ch.EnvelopeMax);
        return WMA_S_OK;
    }
    // Exponents that were never decoded cannot shape the block.
    if (ch.ExponentLength <= 0)
        return WMA_E_BROKENFRAME;
    f->Edges = s.BandEdges[ch.ExponentRow];
    f->Count = s.BandCount[ch.ExponentRow];
    f->Ratio = (ch.ExponentLength << kWmaRatioBits) / ch.BlockLength;
    f->NextPosition = 0;
    for (int b = 0; b < f->Count; ++b) {
        int d = ch.ExponentMax - ch.Exponents[b];
        d = d < kWmaExponentSteps ? d : kWmaExponentSteps - 1;
        f->Band[b] = WmaScaleMul(q, {WmaExponentMantissa[d], WmaExponentExponent[d]});
    }
    return WMA_S_OK;
}

// The exponent band of coefficient p; positions only grow between calls.
[[gnu::always_inline]] inline int WmaFactorBand(WmaFactors* f, int p) {
    if (p < f->NextPosition)
        return f->Cursor;
    const int mapped = int((int64_t(p) * f->Ratio) >> kWmaRatioBits);
    while (f->Cursor + 1 < f->Count && mapped >= f->Edges[f->Cursor + 1])
        ++f->Cursor;
    // The first position that maps onto the next band's edge: p Ratio >= edge 2^12.
    if (f->Cursor + 1 >= f->Count)
        f->NextPosition = INT32_MAX;
    else if (f->Ratio > 0)
        f->NextPosition = int(((int64_t(f->Edges[f->Cursor + 1]) << kWmaRatioBits) + f->Ratio - 1) / f->Ratio);
    return f->Cursor;
}

[[gnu::always_inline]] inline WmaScale WmaFactorAt(WmaFactors* f, int p) {
    if (!f->Lsp)
        return f->Band[WmaFactorBand(f, p)];
    const int64_t product = int64_t(f->Envelope.Mantissa) * f->Ch->Envelope[p];
    const int width = std::bit_width(uint64_t(product));
    const int shift = width > 31 ? width - 31 : 0;
    return {int32_t(product >> shift), f->Envelope.Exponent - shift};
}

// Reads one run-level event: a run and a signed level, or *end at the end-of-block code. An
// escape's fields are read as a step of their own.
int32_t WmaReadEvent(WmaDecoder* dec, const WmaCoefCode* code, int* run, int32_t* level, int* end) {
    WmaBitReader* br = &dec->In.Bits;
    WmaBlock& b = dec->Block;
    *end = 0;
    if (b.Value == kWmaAtSymbol) {
        int length = 0;
        const uint32_t peeked = WmaBitsPeek(br);
        const int symbol = WmaFastDecode(*code->Fast, code->Tree, peeked, &length);
        if (symbol == kWmaEndOfBlock) {
            if (const int32_t r = WmaBitsSkip(br, length))
                return r;
            *end = 1;
            return WMA_S_OK;
        }
        if (symbol != kWmaEscape) {
            // The code and its sign bit leave together; the peek already holds the sign.
            if (const int32_t r = WmaBitsSkip(br, length + 1))
                return r;
            const uint32_t sign = (peeked >> (31 - length)) & 1;
            *run = code->Run[symbol - kWmaFirstPair];
            const int32_t magnitude = code->Level[symbol - kWmaFirstPair];
            *level = sign ? magnitude : -magnitude;
            return WMA_S_OK;
        }
        if (const int32_t r = WmaBitsSkip(br, length))
            return r;
        b.Value = kWmaAtEscape;
    }
    const int runBits = dec->Setup.FrameLengthBits + 1;
    if (const int32_t r = WmaBitsEnsure(br, b.LevelBits + runBits))
        return r;
    uint32_t magnitude = 0;
    uint32_t tail = 0;
    WmaBitsRead(br, b.LevelBits, &magnitude);
    WmaBitsRead(br, runBits, &tail);
    b.Value = kWmaAtSymbol;
    *run = int(tail >> 1);
    *level = (tail & 1) ? int32_t(magnitude) : -int32_t(magnitude);
    return WMA_S_OK;
}

// The common event at a symbol: a short run-level code and its sign bit, within the 32 bits
// the cache holds. Read as WmaReadEvent reads it, without its steps; false leaves everything
// to WmaReadEvent.
[[gnu::always_inline]] inline bool WmaShortEvent(WmaBitReader* br, const WmaCoefCode* code, int* run, int32_t* level) {
    if (br->CacheBits < 32)
        WmaBitsFill(br);
    if (br->CacheBits < 32)
        return false;
    const uint32_t peeked = uint32_t(br->Cache >> (br->CacheBits - 32));
    const WmaFastCode e = code->Fast->Entry[peeked >> (32 - WMA_FAST_BITS)];
    if (e.Length == 0 || e.Symbol < kWmaFirstPair)
        return false;
    WmaBitsTake(br, e.Length + 1);
    *run = code->Run[e.Symbol - kWmaFirstPair];
    const int32_t magnitude = code->Level[e.Symbol - kWmaFirstPair];
    *level = (peeked >> (31 - e.Length)) & 1 ? magnitude : -magnitude;
    return true;
}

void WmaNoteLevel(WmaDecoder* dec, WmaChannel& ch, int32_t level) {
    if (level != 0 && dec->FirstFrame == WMA_FIRST_FRAME)
        ch.NonZero = 1;
}

// The combined decoder: each value is scaled as soon as it is read. Index counts the
// positions from the coefficient start that are done.
int32_t WmaCombinedChannel(WmaDecoder* dec, WmaChannel& ch) {
    WmaBlock& b = dec->Block;
    WmaFactors f;
    if (const int32_t r = WmaFactorsInit(dec, ch, WmaGainScale(b.Gain), &f))
        return r;
    WmaBitReader* br = &dec->In.Bits;
    const WmaCoefCode* code = ch.Code;
    while (ch.CoefBegin + b.Index < ch.CoefEnd) {
        int run = 0;
        int32_t level = 0;
        if (b.Value != kWmaAtSymbol || !WmaShortEvent(br, code, &run, &level)) {
            int end = 0;
            if (const int32_t r = WmaReadEvent(dec, code, &run, &level, &end))
                return r;
            if (end)
                break;
        }
        const int p = ch.CoefBegin + b.Index + run;
        if (p >= ch.BlockLength)
            return WMA_E_BROKENFRAME;
        ch.Coefs[p] = WmaApply(int64_t(level) << kWmaAmplitudeBits, WmaFactorAt(&f, p));
        WmaNoteLevel(dec, ch, level);
        b.Index = p + 1 - ch.CoefBegin;
    }
    return WMA_S_OK;
}

// The general decoder's first pass: the channel's coded values in a compact array.
int32_t WmaGeneralLevels(WmaDecoder* dec, WmaChannel& ch) {
    WmaBlock& b = dec->Block;
    const int count = ch.CodedCount;
    if (b.Index == 0 && b.Value == kWmaAtSymbol)
        std::memset(dec->Levels, 0, size_t(count) * sizeof(int32_t));
    WmaBitReader* br = &dec->In.Bits;
    while (b.Index < count) {
        int run = 0;
        int32_t level = 0;
        if (b.Value != kWmaAtSymbol || !WmaShortEvent(br, ch.Code, &run, &level)) {
            int end = 0;
            if (const int32_t r = WmaReadEvent(dec, ch.Code, &run, &level, &end))
                return r;
            if (end)
                break;
        }
        const int p = b.Index + run;
        if (p >= count)
            return WMA_E_BROKENFRAME;
        dec->Levels[p] = level;
        WmaNoteLevel(dec, ch, level);
        b.Index = p + 1;
    }
    return WMA_S_OK;
}

// The exponent band (in the exponents' own row) that holds coefficient p of the block.
int WmaExponentBand(const WmaSetup& s, const WmaChannel& ch, int p) {
    const int mapped = int((int64_t(p) * ch.ExponentLength) / ch.BlockLength);
    const int* edges = s.BandEdges[ch.ExponentRow];
    int band = 0;
    while (band + 1 < s.BandCount[ch.ExponentRow] && mapped >= edges[band + 1])
        ++band;
    return band;
}

// A noise-coded band of the block: its coefficient range and its power against the last one.
struct WmaNoiseBand {
    int Start;
    int Stop;
    double Power;   // where exponents decide directly: the exponent
};

double WmaHuffmanBandPower(const WmaSetup& s, const WmaChannel& ch, const WmaNoiseBand& nb) {
    const int a = WmaExponentBand(s, ch, nb.Start);
    const int z = WmaExponentBand(s, ch, nb.Stop - 1);
    const auto power = [&](int band) { return std::pow(10.0, 2.0 * (ch.Exponents[band] - ch.ExponentMax) / 16.0); };
    if (a == z)
        return power(a);
    const double boundary = double(s.BandEdges[ch.ExponentRow][a + 1]) * ch.BlockLength / ch.ExponentLength;
    const double before = (boundary - nb.Start) / double(nb.Stop - nb.Start);
    return before * power(a) + (1.0 - before) * power(z);
}

double WmaLspBandPower(const WmaChannel& ch, const WmaNoiseBand& nb) {
    double sum = 0.0;
    for (int p = nb.Start; p < nb.Stop; ++p)
        sum += double(ch.Envelope[p]) * double(ch.Envelope[p]);
    return sum / double(nb.Stop - nb.Start);
}

// Powers of the noise-coded bands, relative amplitudes R_j taken against the last band.
int WmaNoiseBands(const WmaDecoder* dec, const WmaChannel& ch, WmaNoiseBand* bands, double* ratio) {
    const WmaSetup& s = dec->Setup;
    const int k = ch.BandRow;
    const int* edges = s.BandEdges[k];
    int count = 0;
    for (int band = s.NoiseStartBand[k]; band < s.BandCount[k] && count < WMA_MAX_BANDS; ++band) {
        const int start = edges[band] > ch.NoiseStart ? edges[band] : ch.NoiseStart;
        if (start >= ch.CoefEnd)
            break;
        if (!ch.NoiseFlags[band])
            continue;
        const int stop = edges[band + 1] < ch.CoefEnd ? edges[band + 1] : ch.CoefEnd;
        bands[count++] = {start, stop, 0.0};
    }
    if (count == 0)
        return 0;
    const bool byExponent = s.UseExpHuffman && (ch.ExponentLength == ch.BlockLength ||
                                                (s.Version == 2 && s.SampleRate >= kWmaMinNoiseRate &&
                                                 s.SampleRate < kWmaMaxNoiseRate));
    for (int j = 0; j < count; ++j) {
        if (byExponent)
            bands[j].Power = ch.Exponents[WmaExponentBand(s, ch, bands[j].Start)];
        else
            bands[j].Power = s.UseExpHuffman ? WmaHuffmanBandPower(s, ch, bands[j]) : WmaLspBandPower(ch, bands[j]);
    }
    const double last = bands[count - 1].Power;
    for (int j = 0; j < count; ++j) {
        if (byExponent)
            ratio[j] = std::pow(10.0, (bands[j].Power - last) / 16.0);
        else
            ratio[j] = last > 0.0 ? std::sqrt(bands[j].Power / last) : 0.0;
    }
    return count;
}

// The general decoder's second pass: the compact values, noise and scales over the block.
void WmaGeneralDequantise(WmaDecoder* dec, WmaChannel& ch, WmaFactors* f) {
    const WmaSetup& s = dec->Setup;
    const int32_t* levels = dec->Levels;
    int32_t* out = ch.Coefs;
    int next = 0;
    if (!s.UseNoiseCoding) {
        for (int p = ch.CoefBegin; p < ch.CoefEnd; ++p)
            out[p] = WmaApply(int64_t(levels[next++]) << kWmaAmplitudeBits, WmaFactorAt(f, p));
        return;
    }
    const WmaScale q = WmaGainScale(dec->Block.Gain);
    const int64_t multiplier = std::llround(double(s.NoiseMultiplier) * double(int64_t(1) << 31));
    const auto noise = [&] { return (WmaNoiseDraw(dec) * multiplier) >> 31; };
    const auto coded = [&](int p) {
        const int64_t amplitude = (int64_t(levels[next++]) << kWmaAmplitudeBits) + noise();
        out[p] = WmaApply(amplitude, WmaFactorAt(f, p));
    };
    WmaNoiseBand bands[WMA_MAX_BANDS];
    double ratio[WMA_MAX_BANDS];
    const int noiseBands = WmaNoiseBands(dec, ch, bands, ratio);
    for (int p = 0; p < ch.CoefBegin; ++p)
        out[p] = WmaApply(noise(), WmaFactorAt(f, f->Lsp ? ch.CoefBegin : p));
    int p = ch.CoefBegin;
    for (int j = 0; j <= noiseBands; ++j) {
        const int stop = j < noiseBands ? bands[j].Start : ch.CoefEnd;
        for (; p < stop; ++p)
            coded(p);
        if (j == noiseBands)
            break;
        // A noise band carries no gain: its level is its own value and power ratio.
        const double level = ratio[j] * std::pow(10.0, ch.NoiseValues[j] / 20.0) / WmaScaleValue(q);
        const WmaScale scale = WmaScaleFromDouble(level);
        for (; p < bands[j].Stop; ++p)
            out[p] = WmaApply(WmaNoiseAmplitude(WmaNoiseDraw(dec), scale), WmaFactorAt(f, p));
    }
    for (p = ch.CoefEnd; p < ch.BlockLength; ++p)
        out[p] = WmaApply(noise(), WmaFactorAt(f, ch.CoefEnd - 1));
}

int32_t WmaGeneralChannel(WmaDecoder* dec, WmaChannel& ch) {
    if (const int32_t r = WmaGeneralLevels(dec, ch))
        return r;
    WmaFactors f;
    if (const int32_t r = WmaFactorsInit(dec, ch, WmaGainScale(dec->Block.Gain), &f))
        return r;
    WmaGeneralDequantise(dec, ch, &f);
    return WMA_S_OK;
}

void WmaReconstruct(WmaDecoder* dec) {
    const WmaSetup& s = dec->Setup;
    const WmaBlock& b = dec->Block;
    if (s.Channels == 2 && b.MidSide && b.AnyCoded) {
        WmaChannel& c0 = dec->Channel[0];
        WmaChannel& c1 = dec->Channel[1];
        for (int i = 0; i < c0.BlockLength; ++i) {
            const int64_t m = c0.Coefs[i];
            const int64_t d = c1.Coefs[i];
            c0.Coefs[i] = WmaSaturate(m + d);
            c1.Coefs[i] = WmaSaturate(m - d);
        }
        c0.Coded = 1;
        c1.Coded = 1;
    }
    if (s.UseNoiseCoding)
        return;
    for (int c = 0; c < s.Channels; ++c) {
        WmaChannel& ch = dec->Channel[c];
        std::memset(ch.Coefs + ch.CoefEnd, 0, size_t(ch.BlockLength - ch.CoefEnd) * sizeof(int32_t));
    }
}

}  // namespace

WmaScale WmaGainScale(int gain) {
    if (gain > kWmaGainTableLast)
        return WmaScaleFromDouble(std::pow(10.0, gain / 20.0));
    if (gain >= kWmaGainTableFirst)
        return {WmaGainMantissa[gain - kWmaGainTableFirst], WmaGainExponent[gain - kWmaGainTableFirst]};
    return {kWmaLowGainMantissa, kWmaLowGainExponent - (gain >> 3)};
}

int32_t WmaCoefsRun(WmaDecoder* dec) {
    const WmaSetup& s = dec->Setup;
    WmaBlock& b = dec->Block;
    WmaBitReader* br = &dec->In.Bits;
    const bool align = s.Version == 1 && s.Channels == 2;
    for (; b.Channel < s.Channels; ++b.Channel, b.Index = 0, b.Value = kWmaAtSymbol) {
        WmaChannel& ch = dec->Channel[b.Channel];
        if (ch.Coded && b.Value != kWmaAtAlign) {
            const int32_t r = s.BlockDecoder == WMA_DECODE_COMBINED ? WmaCombinedChannel(dec, ch)
                                                                    : WmaGeneralChannel(dec, ch);
            if (r)
                return r;
            b.Value = kWmaAtAlign;
        }
        // Version 1 stereo starts each channel's coefficients on a byte; packets end on one.
        if (align) {
            if (const int32_t r = WmaBitsSkip(br, int(WmaBitsAvailable(br) % 8)))
                return r;
        }
    }
    WmaReconstruct(dec);
    return WMA_S_OK;
}
