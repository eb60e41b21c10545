// Layer III frames: the bit reservoir, then per granule and channel the scalefactors, spectrum,
// joint stereo, reordering, alias reduction and IMDCT.
#include <algorithm>
#include <cstring>

#include "audio/mp3/mp3_layer3.h"

namespace {

constexpr int kGranuleSlots = MP3_GRANULE_SLOTS;
constexpr int kMixedAliasSubbands = 2;

// Keeps the last bytes of [from, end), at most a reservoir's worth, as the reservoir: they end
// where the main data begins. `end` may lie in the input or in the main data.
void KeepReservoir(Mp3Decoder* dec, const uint8_t* from, const uint8_t* end) {
    const int n = int(std::clamp<ptrdiff_t>(end - from, 0, MP3_RESERVOIR_BYTES));
    memmove(Mp3MainData(dec) - n, end - n, size_t(n));
    dec->ReservoirBytes = n;
}

// Appends the frame's bytes from `start` to the reservoir, keeping as many old ones before
// them as still fit.
void AppendReservoir(Mp3Decoder* dec, const uint8_t* start, const uint8_t* frameEnd) {
    const int d = int(std::clamp<ptrdiff_t>(frameEnd - start, 0, MP3_RESERVOIR_BYTES));
    const int e = std::min(dec->ReservoirBytes, MP3_RESERVOIR_BYTES - d);
    memmove(Mp3MainData(dec) - d - e, Mp3MainData(dec) - e, size_t(e));
    memcpy(Mp3MainData(dec) - d, frameEnd - d, size_t(d));
    dec->ReservoirBytes = d + e;
}

// Scalefactors and spectrum of one granule and channel; 0 when the data is unusable.
int ReadChannel(Mp3Decoder* dec, Mp3SideInfo info, int g, int ch, int32_t* spectrum) {
    BitReader* br = &dec->Bitstream;
    Mp3GranuleInfo* gi = &info[g][ch];
    const int endBit = Mp3BitPosition(br) + gi->Part23Length;
    BitReaderRefill(br);
    if (BitReaderAtEnd(br) && gi->Part23Length)
        return 0;
    if (dec->Lsf)
        Mp3ReadScalefactorsLsf(dec, gi, ch);
    else
        Mp3ReadScalefactors(dec, gi, &info[0][ch]);
    if (!Mp3ReadHuffman(dec, gi, spectrum, endBit) || Mp3BitPosition(br) > endBit)
        return 0;
    Mp3SeekBit(br, endBit);
    return 1;
}

void Transform(Mp3Decoder* dec, const Mp3GranuleInfo* gi, int32_t* spectrum, int32_t* slots, int ch) {
    const bool isShort = gi->BlockType == MP3_BLOCK_SHORT;
    if (isShort)
        Mp3Reorder(gi, spectrum);
    if (!isShort)
        Mp3AliasReduce(spectrum, MP3_SUBBANDS);
    else if (gi->Mixed)
        Mp3AliasReduce(spectrum, kMixedAliasSubbands);
    dec->Imdct(spectrum, slots, dec->Overlap[ch], gi->BlockType, gi->Mixed);
}

}  // namespace

int Mp3DecodeLayer3(Mp3Decoder* dec, Mp3FrameSlots slots) {
    BitReader* br = &dec->Bitstream;
    const uint8_t* frameEnd = br->End - 4;
    const uint8_t* start = BitReaderBytePos(br);
    Mp3SideInfo info;
    if (!Mp3ReadSideInfo(dec, info)) {
        KeepReservoir(dec, start, frameEnd);
        return -1;
    }
    const uint8_t* mainEnd = frameEnd;
    uint8_t* mainData = Mp3MainData(dec);
    if (dec->MainDataBegin) {
        const uint8_t* mainStart = BitReaderBytePos(br);
        const int a = int(std::clamp<ptrdiff_t>(frameEnd - mainStart, 0, MP3_MAIN_DATA_BYTES));
        if (dec->ReservoirBytes < dec->MainDataBegin) {
            AppendReservoir(dec, mainStart, frameEnd);
            return 0;
        }
        memcpy(mainData, mainStart, size_t(a));
        mainEnd = mainData + a;
        *br = BitReader{0, 32, mainData - dec->MainDataBegin, mainEnd + 4};
    }
    int32_t spectra[MP3_MAX_CHANNELS][MP3_GRANULE_VALUES];
    for (int g = 0; g < dec->Granules; ++g) {
        for (int ch = 0; ch < dec->Channels; ++ch) {
            if (!ReadChannel(dec, info, g, ch, spectra[ch])) {
                KeepReservoir(dec, start, frameEnd);
                return -1;
            }
        }
        if (dec->Channels == 2)
            Mp3Stereo(dec, &info[g][1], spectra);
        for (int ch = 0; ch < dec->Channels; ++ch)
            Transform(dec, &info[g][ch], spectra[ch], slots[ch] + MP3_GRANULE_VALUES * g, ch);
    }
    KeepReservoir(dec, BitReaderBytePos(br), mainEnd);
    return kGranuleSlots * dec->Granules;
}
