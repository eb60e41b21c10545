// WmaDecoderNew/Free/Init: the format checks and the per-stream constants of the bitstream.
// Single precision is used here on purpose: the encoder's thresholds decide in it.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/wma/wma_internal.h"
#include "tables/wma_tables.h"

namespace {

constexpr int kWmaBitsPerSample = 16;
constexpr int kWmaBufferAlign = 32;
constexpr uint32_t kWmaByteRateLimit = 0x80000000u;
constexpr int kWmaLowBytesPerChannel = 4000;
constexpr int kWmaFewSubdivisions = 2;
constexpr int kWmaManySubdivisions = 8;

// In hertz, in ascending order: the band walks and WmaNoiseStartV1 stop at the first entry past
// their limit, so an entry out of order would cut them short.
constexpr int kWmaCriticalFreqs[WMA_CRITICAL_FREQS] = {
    100, 200, 300, 400, 510, 630, 770, 920, 1080, 1270, 1480, 1720, 2000,
    2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 24500};

// Version 2's fixed band edges for the common rates and block lengths (before the rounding
// to multiples of 4).
struct WmaFixedBands {
    // MinRate and MaxRate are both inclusive. DoubleLength is twice the block length, the same
    // quantity WmaBandsV2 calls d, and the last of the Count edges equals half of it, so the bands
    // cover the whole block.
    int MinRate;
    int MaxRate;
    int DoubleLength;
    int Count;
    int Edges[17];
};

constexpr WmaFixedBands kWmaFixedBands[] = {
    {22050, 31999, 512, 14, {5, 12, 18, 25, 34, 46, 63, 86, 102, 123, 149, 179, 221, 256}},
    {22050, 31999, 256, 10, {5, 11, 17, 23, 31, 43, 62, 89, 110, 128}},
    {32000, 44099, 1024, 16, {6, 13, 20, 29, 41, 55, 74, 101, 141, 170, 205, 246, 304, 384, 496, 512}},
    {32000, 44099, 512, 15, {5, 10, 15, 20, 28, 37, 50, 70, 85, 102, 123, 152, 192, 248, 256}},
    {32000, 44099, 256, 11, {4, 9, 14, 19, 25, 35, 51, 76, 96, 124, 128}},
    {44100, WMA_MAX_RATE, 1024, 17, {5, 12, 18, 25, 34, 46, 54, 63, 86, 102, 123, 149, 179, 221, 279, 360, 512}},
    {44100, WMA_MAX_RATE, 512, 15, {5, 11, 17, 23, 31, 37, 43, 51, 62, 74, 89, 110, 139, 180, 256}},
    {44100, WMA_MAX_RATE, 256, 12, {4, 9, 12, 16, 21, 26, 37, 45, 55, 70, 90, 128}},
};

// The logarithm rounded down; 0 and 1 both give 0, so a frame that rounds to no bytes still gets a
// valid offset width in WmaDerive.
int WmaLog2(uint32_t n) {
    int bits = 0;
    while (n > 1) {
        n >>= 1;
        ++bits;
    }
    return bits;
}

// The channel pointers must be null or own their buffers on entry. Clearing the whole struct nulls
// them again and drops HasSetup, so calling this repeatedly frees nothing twice.
void WmaRelease(WmaDecoder* dec) {
    for (WmaChannel& ch : dec->Channel) {
        std::free(ch.Overlap);
        std::free(ch.Envelope);
    }
    std::memset(static_cast<void*>(dec), 0, sizeof(*dec));
}

// The order of the tests decides the error code: a format with both a zero byte rate and a zero
// BlockAlign gives WMA_E_INVALIDARG, while a zero byte rate alone gives WMA_E_NOTSUPPORTED.
int32_t WmaCheckFormat(const WmaInputFormat* in) {
    if (in->FormatTag != WMA_TAG_V1 && in->FormatTag != WMA_TAG_V2)
        return WMA_E_NOTSUPPORTED;
    if (in->SampleRate > uint32_t(WMA_MAX_RATE) || in->Channels > WMA_MAX_CHANNELS ||
        in->BitsPerSample != kWmaBitsPerSample)
        return WMA_E_NOTSUPPORTED;
    if (in->SampleRate == 0 || in->Channels == 0)
        return WMA_E_NOTSUPPORTED;
    if ((in->AvgBytesPerSec & kWmaByteRateLimit) || in->BlockAlign == 0)
        return WMA_E_INVALIDARG;
    if (in->AvgBytesPerSec == 0)
        return WMA_E_NOTSUPPORTED;
    return WMA_S_OK;
}

int WmaBaseFrameLength(int version, int rate) {
    if (rate <= 16000)
        return 512;
    if (rate <= 22050)
        return 1024;
    if (rate <= 32000)
        return version == 1 ? 1024 : 2048;
    return 2048;
}

// Samples per frame and channel, doubled while a frame would carry no bit; lengths beyond
// the transform's tables are refused.
int32_t WmaFrameLength(WmaSetup* s) {
    // Widened before the multiplication, since a byte rate just under 2^31 times 8 exceeds 32
    // bits.
    const int64_t bitRate = int64_t(s->AvgBytesPerSec) * 8;
    int length = WmaBaseFrameLength(s->Version, s->SampleRate);
    // Bits per frame, rounded to nearest. At 16000 Hz and 1 byte per second, 512 samples give
    // (4096 + 8000) / 16000 = 0, so the length doubles to 1024, where (8192 + 8000) / 16000 = 1
    // ends the loop.
    while ((length * bitRate + s->SampleRate / 2) / s->SampleRate == 0) {
        length *= 2;
        if (length > WMA_MAX_FRAME)
            return WMA_E_NOTSUPPORTED;
    }
    s->FrameLength = length;
    s->FrameLengthBits = WmaLog2(uint32_t(length));
    return WMA_S_OK;
}

// Needs FrameLength, so WmaFrameLength must have run. Variable blocks count only together with the
// bit reservoir; without them MaxSubdivisions stays 1 and the shortest block is the whole frame.
void WmaOptions(WmaSetup* s) {
    const uint16_t opt = s->EncodeOptions;
    s->UseExpHuffman = (opt & WMA_OPT_EXP_HUFFMAN) != 0;
    s->EnvelopeAtBlockSize = (opt & WMA_OPT_ENVELOPE_AT_BLOCK) != 0;
    s->UseBitReservoir = (opt & WMA_OPT_BIT_RESERVOIR) != 0;
    s->UseVariableBlocks = s->UseBitReservoir && (opt & WMA_OPT_VARIABLE_BLOCKS);
    s->MaxSubdivisions = 1;
    if (s->UseVariableBlocks) {
        const int base = s->AvgBytesPerSec / uint32_t(s->Channels) < uint32_t(kWmaLowBytesPerChannel)
                             ? kWmaFewSubdivisions
                             : kWmaManySubdivisions;
        // The option field doubles the base count once per unit: a base of 2 with a field of 1
        // gives 4. The cap on the next line keeps the shortest block from falling below
        // WMA_MIN_BLOCK.
        const int shifted = base << ((opt & WMA_OPT_SUBDIVISION_MASK) >> WMA_OPT_SUBDIVISION_SHIFT);
        s->MaxSubdivisions = shifted < s->FrameLength / WMA_MIN_BLOCK ? shifted : s->FrameLength / WMA_MIN_BLOCK;
    }
    // Block lengths halve from the full frame down, so 8 subdivisions give log2(8) + 1 = 4 sizes.
    // Version 1 keeps a single band layout, at index 0.
    s->BlockSizeCount = s->Version == 1 ? 1 : WmaLog2(uint32_t(s->MaxSubdivisions)) + 1;
    s->MinBlockLength = s->FrameLength / s->MaxSubdivisions;
    s->NoiseMultiplier = s->UseExpHuffman ? 0.02f : 0.04f;
}

enum WmaNoiseRule { kWmaRule44100, kWmaRule22050, kWmaRule16000, kWmaRule11025, kWmaRule8000, kWmaRuleOther };

// Version 1 takes a rule only on an exact rate, version 2 the highest listed rate not above its
// own: 32000 Hz gives kWmaRuleOther in version 1 and kWmaRule22050 in version 2. The list must
// keep the order of the enum, because the index is cast to it.
WmaNoiseRule WmaPickNoiseRule(int version, int rate) {
    constexpr int rates[] = {44100, 22050, 16000, 11025, 8000};
    for (int i = 0; i < kWmaRuleOther; ++i) {
        if (version == 1 ? rate == rates[i] : rate >= rates[i])
            return WmaNoiseRule(i);
    }
    return kWmaRuleOther;
}

// The share of the band below the Nyquist frequency that is coded; 0 for no noise coding.
float WmaNoiseShare(const WmaSetup* s) {
    // Bps1 carries the stereo weighting and Bps does not; the rules differ in which one they test,
    // so WmaDerive must have set both.
    switch (WmaPickNoiseRule(s->Version, s->SampleRate)) {
    case kWmaRule44100:
        return s->Bps1 >= 0.61f ? 0.0f : 0.4f;
    case kWmaRule22050:
        return s->Bps1 >= 1.16f ? 0.0f : s->Bps1 >= 0.72f ? 0.7f : 0.6f;
    case kWmaRule16000:
        return s->Bps <= 0.5f ? 0.3f : 0.5f;
    case kWmaRule11025:
        return 0.7f;
    case kWmaRule8000:
        return s->Bps <= 0.625f ? 0.5f : s->Bps <= 0.75f ? 0.65f : 0.0f;
    case kWmaRuleOther:
        break;
    }
    return s->Bps >= 0.8f ? 0.75f : s->Bps >= 0.6f ? 0.6f : 0.5f;
}

void WmaNoiseDecision(WmaSetup* s) {
    const float share = WmaNoiseShare(s);
    s->UseNoiseCoding = share != 0.0f;
    const float half = float(s->SampleRate) * 0.5f;
    // For 44100 Hz stereo at 4000 bytes per second, Bps is about 0.363 and Bps1 about 0.58, below
    // 0.61, so the share is 0.4 and the frequency 22050 * 0.4 = 8820 Hz. Without noise coding it
    // is the Nyquist frequency.
    s->NoiseFrequency = s->UseNoiseCoding ? half * share : half;
}

constexpr int kWmaTableSets = 3;

// The six coefficient codes with their fast tables, built on first use (the initialisation of
// a function's static is thread-safe).
struct WmaCoefCodes {
    WmaCoefCodes();
    WmaFastTable Fast[kWmaTableSets][2];
    // The entries point into Fast of the same object, so a copy would still refer to the tables of
    // its source. The single instance is the static in WmaCoefCodeFor.
    WmaCoefCode Code[kWmaTableSets][2];
};

WmaCoefCodes::WmaCoefCodes()
    : Fast{},
      Code{{{WmaCoef1ATree, &Fast[0][0], WmaCoef1ARun, WmaCoef1ALevel},
            {WmaCoef1BTree, &Fast[0][1], WmaCoef1BRun, WmaCoef1BLevel}},
           {{WmaCoef2ATree, &Fast[1][0], WmaCoef2ARun, WmaCoef2ALevel},
            {WmaCoef2BTree, &Fast[1][1], WmaCoef2BRun, WmaCoef2BLevel}},
           {{WmaCoef3ATree, &Fast[2][0], WmaCoef3ARun, WmaCoef3ALevel},
            {WmaCoef3BTree, &Fast[2][1], WmaCoef3BRun, WmaCoef3BLevel}}} {
    for (int set = 0; set < kWmaTableSets; ++set) {
        for (int midSide = 0; midSide < 2; ++midSide)
            WmaFastBuild(Code[set][midSide].Tree, &Fast[set][midSide]);
    }
}

// Bytes per frame from which the superframe header would no longer fit its first 32 bits.
constexpr float kWmaMaxFrameBytes = float(1 << (WMA_MAX_BYTE_OFFSET_BITS - 1));

int32_t WmaDerive(WmaSetup* s) {
    // Average bits per sample of one channel. The next line raises the stereo figure by 1.6 before
    // it is compared with the thresholds for noise and coefficient tables.
    s->Bps = float(int64_t(s->AvgBytesPerSec) * 8) / float(s->Channels * s->SampleRate);
    s->Bps1 = s->Channels == 2 ? s->Bps * 1.6f : s->Bps;
    WmaOptions(s);
    WmaNoiseDecision(s);
    s->CoefStart = s->Version == 1 ? 3 : 0;
    // Drops the top 9 percent of the coefficients, with the dropped count truncated: 2048 - 18432
    // / 100 = 2048 - 184 = 1864.
    s->CoefEnd = s->FrameLength - s->FrameLength * 9 / 100;
    // Set 3 serves the rates below 32000 Hz as well as high bit rates; only from 32000 Hz on do
    // low values of Bps1 select set 1 or 2.
    s->CoefTableSet = 3;
    if (s->SampleRate >= 32000) {
        if (s->Bps1 < 0.72f)
            s->CoefTableSet = 1;
        else if (s->Bps1 < 1.16f)
            s->CoefTableSet = 2;
    }
    const float bytes = float(s->FrameLength) * s->Bps / 8.0f;
    if (!(bytes < kWmaMaxFrameBytes))
        return WMA_E_NOTSUPPORTED;
    // For 2048 samples at 44100 Hz stereo and 16000 bytes per second, bytes is about 371.5,
    // rounded to 372, which gives 8 + 2 = 10 bits. The check that follows is still needed: a value
    // just under the limit can round up to it and take one bit too many.
    s->ByteOffsetBits = WmaLog2(uint32_t(std::lround(bytes))) + 2;
    if (s->ByteOffsetBits > WMA_MAX_BYTE_OFFSET_BITS)
        return WMA_E_NOTSUPPORTED;
    if (s->Version == 1)
        s->TransformScale = float(std::sqrt(2.0 / s->FrameLength));
    s->ClipLow = -(1 << (s->BitsPerSample - 1));
    s->ClipHigh = (1 << (s->BitsPerSample - 1)) - 1;
    return WMA_S_OK;
}

// Each edge is the critical frequency's coefficient index, rounded to nearest; the first one
// beyond the frame is clamped and ends the list. With 512 samples at 8000 Hz, 3700 Hz gives 474
// and 4400 Hz gives 563, which becomes 512 and closes band 18.
void WmaBandsV1(WmaSetup* s) {
    int* edges = s->BandEdges[0];
    edges[0] = 0;
    for (int i = 0; i < WMA_CRITICAL_FREQS; ++i) {
        int edge = int(2.0f * float(s->FrameLength) * float(kWmaCriticalFreqs[i]) / float(s->SampleRate) + 0.5f);
        if (edge > s->FrameLength) {
            edges[i + 1] = s->FrameLength;
            s->BandCount[0] = i + 1;
            return;
        }
        edges[i + 1] = edge;
    }
    s->BandCount[0] = WMA_CRITICAL_FREQS;
}

const WmaFixedBands* WmaFindFixedBands(int rate, int doubleLength) {
    for (const WmaFixedBands& t : kWmaFixedBands) {
        if (rate >= t.MinRate && rate <= t.MaxRate && doubleLength == t.DoubleLength)
            return &t;
    }
    return nullptr;
}

// Fills the edges for blocks of FrameLength / 2^k, with d twice that length. A match in the fixed
// table wins; otherwise the edges are computed from the critical frequencies.
void WmaBandsV2(WmaSetup* s, int k) {
    const int d = 2 * s->FrameLength >> k;
    int* edges = s->BandEdges[k];
    edges[0] = 0;
    if (const WmaFixedBands* t = WmaFindFixedBands(s->SampleRate, d)) {
        for (int i = 0; i < t->Count; ++i)
            edges[i + 1] = (t->Edges[i] + 2) / 4 * 4;
        s->BandCount[k] = t->Count;
        return;
    }
    int count = 0;
    for (int i = 0; i < WMA_CRITICAL_FREQS && edges[count] < d / 2; ++i) {
        // Rounds to the nearest multiple of 4, and the test below drops edges that do not advance.
        // At 16000 Hz with d = 256, 100 Hz gives 0 and is dropped, 200 Hz gives 4, and 300 Hz
        // gives 4 again and is dropped.
        const int e = 4 * int((float(kWmaCriticalFreqs[i]) * float(d) / float(s->SampleRate) + 2.0f) * 0.25f);
        if (e > edges[count])
            edges[++count] = e;
    }
    // The last critical frequency lies above every accepted Nyquist frequency, so the walk
    // always adds an edge.
    edges[count] = d / 2;
    s->BandCount[k] = count;
}

// Band i ends at critical frequency i, so the first frequency above the noise frequency names the
// band that contains it. Band 0 is refused, as it would leave no band below the noise. If no band
// qualifies, noise coding is switched off.
int32_t WmaNoiseStartV1(WmaSetup* s) {
    const uint32_t h = uint32_t(s->NoiseFrequency);
    for (int i = 0; i < s->BandCount[0]; ++i) {
        if (uint32_t(kWmaCriticalFreqs[i]) > h) {
            s->NoiseStartBand[0] = i;
            return i == 0 ? WMA_E_NOTSUPPORTED : WMA_S_OK;
        }
    }
    s->UseNoiseCoding = 0;
    return WMA_S_OK;
}

int32_t WmaNoiseStartV2(WmaSetup* s, int k) {
    // The noise frequency as a coefficient index. At 44100 Hz with 512-sample blocks, 8820 Hz
    // gives 205, which lies between the edges 180 and 220, so noise starts in band 13. If no inner
    // edge exceeds the index, the last band is taken.
    const int p = int(float(2 * s->FrameLength >> k) * s->NoiseFrequency / float(s->SampleRate) + 0.5f);
    const int count = s->BandCount[k];
    int start = count - 1;
    for (int j = 1; j < count; ++j) {
        if (s->BandEdges[k][j] > p) {
            start = j - 1;
            break;
        }
    }
    s->NoiseStartBand[k] = start;
    return start <= 0 ? WMA_E_NOTSUPPORTED : WMA_S_OK;
}

// The edges must be complete before the noise start is searched in them. In version 2 each block
// size has its own start, and one size without a usable start refuses the stream.
int32_t WmaBands(WmaSetup* s) {
    if (s->Version == 1)
        WmaBandsV1(s);
    else
        for (int k = 0; k < s->BlockSizeCount; ++k)
            WmaBandsV2(s, k);
    if (!s->UseNoiseCoding)
        return WMA_S_OK;
    if (s->Version == 1)
        return WmaNoiseStartV1(s);
    for (int k = 0; k < s->BlockSizeCount; ++k) {
        if (const int32_t r = WmaNoiseStartV2(s, k))
            return r;
    }
    return WMA_S_OK;
}

int32_t* WmaAllocValues(int count) {
    // std::aligned_alloc expects a size that is a multiple of the alignment, so the byte count is
    // rounded up: 9 values take 36 bytes and get 64.
    const size_t bytes = (size_t(count) * sizeof(int32_t) + kWmaBufferAlign - 1) / kWmaBufferAlign * kWmaBufferAlign;
    void* p = std::aligned_alloc(kWmaBufferAlign, bytes);
    if (p)
        std::memset(p, 0, bytes);
    return static_cast<int32_t*>(p);
}

// On failure the buffers already obtained stay in the decoder, where the next WmaDecoderInit or
// WmaDecoderFree releases them. Envelope stays null when the exponents are Huffman coded.
int32_t WmaAllocChannels(WmaDecoder* dec) {
    const WmaSetup& s = dec->Setup;
    for (int c = 0; c < s.Channels; ++c) {
        WmaChannel& ch = dec->Channel[c];
        ch.Overlap = WmaAllocValues(s.FrameLength * 3 / 2);
        if (!ch.Overlap)
            return WMA_E_OUTOFMEMORY;
        if (!s.UseExpHuffman) {
            ch.Envelope = WmaAllocValues(s.FrameLength);
            if (!ch.Envelope)
                return WMA_E_OUTOFMEMORY;
        }
    }
    return WMA_S_OK;
}

// The combined decoder dequantises while decoding, which needs band exponents known before the
// coefficients and no noise bands in between.
void WmaChooseDecoders(WmaDecoder* dec) {
    WmaSetup& s = dec->Setup;
    dec->Channel[0].Code = WmaCoefCodeFor(s.CoefTableSet, 0);
    s.BlockDecoder = s.UseExpHuffman && !s.UseNoiseCoding ? WMA_DECODE_COMBINED : WMA_DECODE_GENERAL;
}

// Until a frame header says otherwise, frames are one block of the full length.
void WmaStartHistories(WmaDecoder* dec) {
    const WmaSetup& s = dec->Setup;
    for (int c = 0; c < s.Channels; ++c) {
        WmaChannel& ch = dec->Channel[c];
        ch.History[1] = uint16_t(s.FrameLength);
        ch.HistoryCount = 1;
    }
}

}  // namespace

// tableSet runs from 1 to 3, as WmaDerive sets it, and any nonzero midSide selects the second code
// of the set. The result points into static storage and must not be freed.
const WmaCoefCode* WmaCoefCodeFor(int tableSet, int midSide) {
    static const WmaCoefCodes codes;
    return &codes.Code[tableSet - 1][midSide ? 1 : 0];
}

WmaDecoder* WmaDecoderNew() {
    // The zeroed memory is a precondition of the first WmaDecoderInit, which frees the channel
    // buffers before it sets anything. A failed allocation returns null.
    auto* dec = static_cast<WmaDecoder*>(std::calloc(1, sizeof(WmaDecoder)));
    return dec;
}

void WmaDecoderFree(WmaDecoder* decoder) {
    if (!decoder)
        return;
    WmaRelease(decoder);
    std::free(decoder);
}

int32_t WmaDecoderInit(WmaDecoder* decoder, const WmaInputFormat* in, const WmaPcmFormat* out, int* state) {
    if (!decoder || !state || !in || !out)
        return WMA_E_INVALIDARG;
    // Releasing before the format check means a refused format also discards the previous stream.
    // On every failure after this point HasSetup stays 0 and *state is left unwritten.
    WmaRelease(decoder);
    if (const int32_t r = WmaCheckFormat(in))
        return r;
    WmaSetup* s = &decoder->Setup;
    s->Version = in->FormatTag == WMA_TAG_V1 ? 1 : 2;
    s->SampleRate = int(in->SampleRate);
    s->Channels = in->Channels;
    s->BitsPerSample = in->BitsPerSample;
    s->ChannelMask = in->ChannelMask;
    s->AvgBytesPerSec = in->AvgBytesPerSec;
    s->BlockAlign = in->BlockAlign;
    s->EncodeOptions = in->EncodeOptions;
    if (const int32_t r = WmaFrameLength(s))
        return r;
    // Relies on the frame length found just before; the allocation and the bands in turn rely on
    // the options and the noise frequency derived here.
    if (const int32_t r = WmaDerive(s))
        return r;
    if (const int32_t r = WmaAllocChannels(decoder))
        return r;
    if (const int32_t r = WmaBands(s))
        return r;
    // Must follow WmaBands, which can still clear UseNoiseCoding in version 1 and so change which
    // block decoder is chosen.
    WmaChooseDecoders(decoder);
    WmaStartHistories(decoder);
    decoder->HasSetup = 1;
    WmaDecoderReset(decoder);
    // Set after WmaDecoderReset so that this value is the one that stands when initialisation
    // returns.
    decoder->LastPacket = WMA_LAST_PACKET_AFTER_INIT;
    *state = WMA_STATE_INPUT;
    return WMA_S_OK;
}
