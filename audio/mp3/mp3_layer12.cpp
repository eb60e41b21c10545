// Layers I and II: bit allocation, scalefactors and the quantized subband samples of a frame.
#include <algorithm>

#include "audio/mp3/mp3_decoder.h"

namespace {

// Each slot holds one value for each of the 32 subbands, so a frame yields 12 * 32 = 384 samples
// per channel; layer II yields 36 * 32 = 1152.
constexpr int kLayer1Slots = 12;
constexpr int kLayer2Slots = 36;
constexpr int kAllocBitsLayer1 = 4;
constexpr int kScalefactorBits = 6;
constexpr int kScfsiBits = 2;
constexpr int kGranules = 12;       // layer II: 3 parts of 4 granules of 3 time slots
constexpr int kGranulesPerPart = 4;

using QuantizerSet = const Mp3Quantizer* [MP3_MAX_CHANNELS][MP3_SUBBANDS];

// The first subband whose samples both channels share. Extensions 0 to 3 give 4, 8, 12 and 16, cut
// to the limit: with a limit of 8, extension 3 returns 8 and nothing is shared. Other modes return
// the limit to the same effect.
int JointBound(const Mp3Decoder* dec, int limit) {
    if (dec->Mode != MP3_MODE_JOINT)
        return limit;
    return std::min(4 * (dec->ModeExtension + 1), limit);
}

uint32_t LayerRead(Mp3Decoder* dec, int bits) { return BitReaderReadBits(&dec->Bitstream, bits); }

// Layer I.

const Mp3Quantizer* Layer1Quantizer(uint32_t allocation) {
    // Allocation n means n + 1 bits per sample, so 1 reads two bits. Null marks a subband without
    // samples, for which neither a scalefactor nor sample bits are read.
    return allocation ? Mp3UngroupedQuantizer(int(allocation) + 1) : nullptr;
}

}  // namespace

int Mp3DecodeLayer1(Mp3Decoder* dec, Mp3FrameSlots slots) {
    const int channels = dec->Channels;
    const int bound = JointBound(dec, MP3_SUBBANDS);
    QuantizerSet q = {};
    uint8_t scale[MP3_MAX_CHANNELS][MP3_SUBBANDS] = {};
    for (int sb = 0; sb < MP3_SUBBANDS; ++sb) {
        if (sb < bound) {
            for (int ch = 0; ch < channels; ++ch)
                q[ch][sb] = Layer1Quantizer(LayerRead(dec, kAllocBitsLayer1));
        } else {
            // Mono does not get here, since its bound is the full subband count; q[1] then stays
            // null.
            q[0][sb] = q[1][sb] = Layer1Quantizer(LayerRead(dec, kAllocBitsLayer1));
        }
    }
    for (int sb = 0; sb < MP3_SUBBANDS; ++sb) {
        // Shared subbands still carry a scalefactor per channel, so this pass ignores the bound.
        for (int ch = 0; ch < channels; ++ch) {
            if (q[ch][sb])
                scale[ch][sb] = uint8_t(LayerRead(dec, kScalefactorBits));
        }
    }
    for (int slot = 0; slot < kLayer1Slots; ++slot) {
        BitReaderRefill(&dec->Bitstream);
        // Checked once per slot, not per value. On -1 the earlier slots are already written, and
        // the caller must not use them.
        if (BitReaderAtEnd(&dec->Bitstream))
            return -1;
        for (int sb = 0; sb < MP3_SUBBANDS; ++sb) {
            const int at = MP3_SUBBANDS * slot + sb;
            if (sb < bound) {
                for (int ch = 0; ch < channels; ++ch) {
                    const Mp3Quantizer* quant = q[ch][sb];
                    slots[ch][at] = quant ? Mp3Dequantize(quant, int32_t(LayerRead(dec, quant->Bits)), scale[ch][sb]) : 0;
                }
                continue;
            }
            // One code is read for both channels and scaled by each channel's own scalefactor,
            // which keeps their levels apart.
            const Mp3Quantizer* quant = q[0][sb];
            const int32_t v = quant ? int32_t(LayerRead(dec, quant->Bits)) : 0;
            for (int ch = 0; ch < channels; ++ch)
                slots[ch][at] = quant ? Mp3Dequantize(quant, v, scale[ch][sb]) : 0;
        }
    }
    return kLayer1Slots;
}

// Layer II.

namespace {

// Each list holds 2^Bits - 1 levels, so every nonzero allocation that can be read finds an entry:
// 2 bits give the values 1 to 3 and three levels.
struct Layer2Class {
    uint8_t Bits;
    uint16_t Levels[15];      // by allocation value 1..; 0 ends the list
};

constexpr Layer2Class kLayer2Classes[8] = {
    {4, {3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}},
    {4, {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535}},
    {3, {3, 5, 7, 9, 15, 31, 65535}},
    {2, {3, 5, 65535}},
    {4, {3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}},
    {3, {3, 5, 9, 15, 31, 63, 127}},
    {4, {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383}},
    {2, {3, 5, 9}},
};

// Classes holds indices into kLayer2Classes, valid below Limit. Subbands from Limit on have no
// allocation in the stream and stay silent.
struct Layer2Table {
    uint8_t Limit;
    uint8_t Classes[30];
};

// The subband limit and each subband's allocation class of the five layer II tables.
constexpr Layer2Table kLayer2Tables[5] = {
    {27, {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3}},
    {30, {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3}},
    {8, {4, 4, 5, 5, 5, 5, 5, 5}},
    {12, {4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}},
    {30, {6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
};

constexpr int kLowRateTable = 4;
constexpr int kLowBitRate = 48000;     // per channel
constexpr int kMidBitRate = 80000;

// For stereo at 44100 Hz, 192000 bit/s is 96000 per channel and takes table 1 with 30 subbands,
// 128000 takes table 0 with 27, and 64000 takes table 2 with 8. The choice fixes how many
// allocation bits follow, so a wrong table misreads the whole frame.
int Layer2TableIndex(const Mp3Decoder* dec) {
    if (dec->Lsf)
        return kLowRateTable;
    const int highTable = dec->SampleRate == 48000 ? 0 : 1;
    // The measured bit rate plays no part in the choice for free format.
    if (dec->FreeFormat)
        return highTable;
    const int perChannel = dec->Channels == 2 ? dec->BitRate / 2 : dec->BitRate;
    if (perChannel <= kLowBitRate)
        return dec->SampleRate == 32000 ? 3 : 2;
    if (perChannel <= kMidBitRate)
        return 0;
    return highTable;
}

const Mp3Quantizer* Layer2Quantizer(int levels) {
    // These three level counts pack three samples into one codeword; ReadTriple tells them apart
    // by Levels3.
    if (levels == 3 || levels == 5 || levels == 9)
        return Mp3GroupedQuantizer(levels);
    int bits = 0;
    // Finds the width whose 2^bits - 1 reaches the level count: 7 gives 3 bits, 65535 gives 16.
    while ((1 << bits) - 1 < levels)
        ++bits;
    return Mp3UngroupedQuantizer(bits);
}

const Mp3Quantizer* ReadAllocation(Mp3Decoder* dec, const Layer2Class& cls) {
    const uint32_t allocation = LayerRead(dec, cls.Bits);
    return allocation ? Layer2Quantizer(cls.Levels[allocation - 1]) : nullptr;
}

// Three scalefactors per subband and channel, one per part, from the coded ones by scfsi.
void ReadScalefactors(Mp3Decoder* dec, uint32_t scfsi, uint8_t* parts) {
    const uint8_t first = uint8_t(LayerRead(dec, kScalefactorBits));
    // The value says which parts share: 0 reads three scalefactors, 1 reads two with the first for
    // parts 0 and 1, 2 reads one for all, and 3 reads two with the second for parts 1 and 2.
    switch (scfsi) {
    case 0:
        parts[0] = first;
        parts[1] = uint8_t(LayerRead(dec, kScalefactorBits));
        parts[2] = uint8_t(LayerRead(dec, kScalefactorBits));
        break;
    case 1:
        parts[0] = parts[1] = first;
        parts[2] = uint8_t(LayerRead(dec, kScalefactorBits));
        break;
    case 2:
        parts[0] = parts[1] = parts[2] = first;
        break;
    default:
        parts[0] = first;
        parts[1] = parts[2] = uint8_t(LayerRead(dec, kScalefactorBits));
        break;
    }
}

// Three consecutive values of a subband: one grouped codeword or three plain values.
void ReadTriple(Mp3Decoder* dec, const Mp3Quantizer* q, int32_t* v) {
    if (q->Levels3) {
        // The three values come back packed four bits each, the earliest in the lowest bits.
        const int d = Mp3Degroup(q, LayerRead(dec, q->Bits));
        v[0] = d & 15;
        v[1] = d >> 4 & 15;
        v[2] = d >> 8 & 15;
        return;
    }
    for (int k = 0; k < 3; ++k)
        v[k] = int32_t(LayerRead(dec, q->Bits));
}

}  // namespace

// Allocations, scfsi codes and scalefactors are each stored for all subbands before the next kind
// begins, so the three passes cannot be merged. Each pass depends on the one before to know which
// fields are present.
int Mp3DecodeLayer2(Mp3Decoder* dec, Mp3FrameSlots slots) {
    const Layer2Table& table = kLayer2Tables[Layer2TableIndex(dec)];
    const int limit = table.Limit;
    const int channels = dec->Channels;
    const int bound = JointBound(dec, limit);
    QuantizerSet q = {};
    for (int sb = 0; sb < limit; ++sb) {
        const Layer2Class& cls = kLayer2Classes[table.Classes[sb]];
        if (sb < bound) {
            for (int ch = 0; ch < channels; ++ch)
                q[ch][sb] = ReadAllocation(dec, cls);
        } else {
            q[0][sb] = q[1][sb] = ReadAllocation(dec, cls);
        }
    }
    uint8_t scfsi[MP3_MAX_CHANNELS][MP3_SUBBANDS] = {};
    for (int sb = 0; sb < limit; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            if (q[ch][sb])
                scfsi[ch][sb] = uint8_t(LayerRead(dec, kScfsiBits));
        }
    }
    uint8_t scale[MP3_MAX_CHANNELS][MP3_SUBBANDS][3] = {};
    for (int sb = 0; sb < limit; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            if (q[ch][sb])
                ReadScalefactors(dec, scfsi[ch][sb], scale[ch][sb]);
        }
    }
    // The sample loop skips subbands without an allocation and does not reach those from limit on,
    // so their slots must be zeroed here.
    for (int ch = 0; ch < channels; ++ch)
        std::fill(slots[ch], slots[ch] + MP3_SUBBANDS * kLayer2Slots, 0);
    for (int g = 0; g < kGranules; ++g) {
        BitReaderRefill(&dec->Bitstream);
        if (BitReaderAtEnd(&dec->Bitstream))
            return -1;
        // Each part covers 12 time slots with one scalefactor: granules 0 to 3 use part 0, and
        // granule 7 uses part 1.
        const int part = g / kGranulesPerPart;
        for (int sb = 0; sb < limit; ++sb) {
            // Declared outside the channel loop so that channel 1 of a shared subband reuses the
            // values read for channel 0. Both have the same quantizer there, so channel 0 is not
            // skipped when channel 1 needs them.
            int32_t v[3];
            const bool shared = sb >= bound;
            for (int ch = 0; ch < channels; ++ch) {
                const Mp3Quantizer* quant = q[ch][sb];
                if (!quant)
                    continue;
                if (!shared || ch == 0)
                    ReadTriple(dec, quant, v);
                // The triple is consecutive in time, not in frequency: granule 7 fills slots 21,
                // 22 and 23 of this subband.
                for (int k = 0; k < 3; ++k)
                    slots[ch][MP3_SUBBANDS * (3 * g + k) + sb] = Mp3Dequantize(quant, v[k], scale[ch][sb][part]);
            }
        }
    }
    return kLayer2Slots;
}
