// Layer III side information, band tables, scalefactors and the band scales they give.
#include <algorithm>
#include <cstring>

#include "audio/mp3/mp3_layer3.h"
#include "tables/mpa_tables.h"

namespace {

// Turns the side information at the reader's position into granule records, then reads
// scalefactors and combines them with the gains into one scale per band entry. Mp3ReadSideInfo has
// to run first: it clears the records, fills them through ReadGranule and attaches the band layout
// that later steps index by entry. The scalefactor reader that suits Lsf then fills Scalefac,
// which Mp3BandScales needs. These reads share the decoder's one bit reader, so their order is the
// order of the stream.
constexpr int kShortBands = 13;
constexpr int kNoRegion = 64;       // a region that begins beyond every band table
constexpr int kGainBias = 210;

// The rows of the band-width tables by band table (44100, 48000, 32000, 22050, 24000, 16000,
// 8000 Hz); 11025 and 12000 Hz share the 16000 Hz row.
constexpr int kWidthRow[MP3_BAND_TABLES] = {0, 1, 2, 3, 4, 5, 8};
// Long bands of a mixed block (they cover the first 36 lines) by band table.
constexpr uint8_t kMixedLongBands[MP3_BAND_TABLES] = {8, 8, 8, 6, 6, 6, 3};
constexpr int kMixedLongLines = 36;
constexpr int kShortSplitLines = 12;   // per window, what the long part of a mixed block covers

// A count byte, the widths, 0.
using BandTable = uint8_t[MP3_MAX_BAND_ENTRIES + 2];

struct BandTables {
    BandTable Long[MP3_BAND_TABLES];
    BandTable Short[MP3_BAND_TABLES];
    BandTable Mixed[MP3_BAND_TABLES];
};

BandTables BuildBandTables() {
    BandTables t{};
    for (int i = 0; i < MP3_BAND_TABLES; ++i) {
        const uint8_t* longWidths = MpaL3SfbWidthLong[kWidthRow[i]];
        const uint8_t* shortWidths = MpaL3SfbWidthShort[kWidthRow[i]];
        t.Long[i][0] = MP3_LONG_BANDS;
        for (int b = 0; b < MP3_LONG_BANDS; ++b)
            t.Long[i][1 + b] = longWidths[b];
        t.Short[i][0] = 3 * kShortBands;
        for (int b = 0; b < kShortBands; ++b) {
            for (int w = 0; w < 3; ++w)
                t.Short[i][1 + 3 * b + w] = shortWidths[b];
        }
        int n = 0;
        for (; n < kMixedLongBands[i]; ++n)
            t.Mixed[i][1 + n] = longWidths[n];
        int edge = 0;
        for (int b = 0; b < kShortBands; ++b) {
            const int start = edge;
            edge += shortWidths[b];
            // A short band wholly inside the first 12 lines is covered by the long part and
            // dropped. One that straddles the edge keeps its upper lines: a band from 8 to 16
            // gives three entries of width 4.
            if (edge <= kShortSplitLines)
                continue;
            const int width = edge - std::max(start, kShortSplitLines);
            for (int w = 0; w < 3; ++w)
                t.Mixed[i][1 + n++] = uint8_t(width);
        }
        t.Mixed[i][0] = uint8_t(n);
    }
    return t;
}

// Built on the first call and never rebuilt, so the pointers that granules keep into it stay
// valid.
const BandTables& Bands() {
    static const BandTables tables = BuildBandTables();
    return tables;
}

constexpr uint8_t kPretab[MP3_LONG_BANDS] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

uint32_t SideRead(BitReader* br, int bits) { return BitReaderReadBits(br, bits); }

// Bytes of side information by MPEG-1 or not, and by channels.
int SideInfoBytes(const Mp3Decoder* dec) {
    // The sizes follow from the fields: a complete granule takes 59 bits for MPEG-1 and 63
    // otherwise, in either window branch. MPEG-1 stereo is thus 9 + 3 + 8 + 4 * 59 = 256 bits, or
    // 32 bytes.
    if (!dec->Lsf)
        return dec->Channels == 2 ? 32 : 17;
    return dec->Channels == 2 ? 17 : 9;
}

// Needs BlockType and Mixed already read, and a BandIndex below MP3_BAND_TABLES. ShortStart is the
// number of leading long entries; from there on, entries come in threes, one per window.
void ChooseBands(const Mp3Decoder* dec, Mp3GranuleInfo* gi) {
    const int index = dec->BandIndex;
    if (gi->BlockType == MP3_BLOCK_SHORT && !gi->Mixed) {
        gi->Bands = Bands().Short[index];
        gi->ShortStart = 0;
    } else if (gi->BlockType == MP3_BLOCK_SHORT) {
        gi->Bands = Bands().Mixed[index];
        gi->ShortStart = kMixedLongBands[index];
    } else {
        gi->Bands = Bands().Long[index];
        gi->ShortStart = MP3_LONG_BANDS;
    }
}

// One granule and channel; 0 for a window-switching granule of block type 0.
int ReadGranule(Mp3Decoder* dec, Mp3GranuleInfo* gi) {
    BitReader* br = &dec->Bitstream;
    gi->Part23Length = int(SideRead(br, 12));
    // The field counts pairs: 511 of them would be 1022 values, so the clamp keeps the count
    // within the granule.
    gi->BigValues = std::min<int>(int(SideRead(br, 9)) * 2, MP3_GRANULE_VALUES);
    gi->GlobalGain = uint8_t(SideRead(br, 8));
    gi->ScalefacCompress = int(SideRead(br, dec->Lsf ? 9 : 4));
    if (SideRead(br, 1)) {
        gi->BlockType = uint8_t(SideRead(br, 2));
        if (gi->BlockType == MP3_BLOCK_NORMAL)
            return 0;
        gi->Mixed = uint8_t(SideRead(br, 1));
        for (int i = 0; i < 2; ++i)
            gi->TableSelect[i] = uint8_t(SideRead(br, 5));
        for (int i = 0; i < 3; ++i)
            gi->SubblockGain[i] = uint8_t(SideRead(br, 3));
        const bool nine = gi->BlockType == MP3_BLOCK_SHORT && (!gi->Mixed || dec->BandIndex == 6);
        // Region bounds count band-table entries, not lines: nine entries are three short bands of
        // three windows each.
        gi->Region1 = nine ? 9 : 8;
        gi->Region2 = kNoRegion;
    } else {
        for (int i = 0; i < 3; ++i)
            gi->TableSelect[i] = uint8_t(SideRead(br, 5));
        const int region0 = int(SideRead(br, 4));
        const int region1 = int(SideRead(br, 3));
        gi->Region1 = region0 + 1;
        gi->Region2 = gi->Region1 + region1 + 1;
    }
    // The lower rates have no preflag bit; LsfLengths sets the flag later from scalefac_compress.
    gi->Preflag = dec->Lsf ? 0 : uint8_t(SideRead(br, 1));
    gi->ScalefacScale = uint8_t(SideRead(br, 1));
    gi->Count1Table = uint8_t(SideRead(br, 1));
    ChooseBands(dec, gi);
    return 1;
}

// A length of 0 stores zeros and consumes no bits.
void ReadValues(BitReader* br, uint8_t* out, int count, int bits) {
    for (int i = 0; i < count; ++i)
        out[i] = bits ? uint8_t(SideRead(br, bits)) : 0;
}

// The four lengths and the row of the band counts of a lower-rate scalefac_compress.
int LsfLengths(int compress, bool intensity, int* slen, uint8_t* preflag) {
    // Only the branch below 400 sets a fourth length; the others rely on this zero.
    slen[3] = 0;
    if (intensity) {
        int c = compress >> 1;
        // Three digits in bases 5, 6 and 6: c = 100 gives lengths 2, 4 and 4.
        if (c < 180) {
            slen[0] = c / 36;
            slen[1] = c % 36 / 6;
            slen[2] = c % 6;
            return 3;
        }
        if (c < 244) {
            c -= 180;
            slen[0] = c % 64 >> 4;
            slen[1] = c % 16 >> 2;
            slen[2] = c % 4;
            return 4;
        }
        c -= 244;
        slen[0] = c / 3;
        slen[1] = c % 3;
        slen[2] = 0;
        return 5;
    }
    if (compress < 400) {
        // For 155 the upper part is 9, giving 1 and 4; the low four bits, 11, give 2 and 3.
        slen[0] = (compress >> 4) / 5;
        slen[1] = (compress >> 4) % 5;
        slen[2] = compress % 16 >> 2;
        slen[3] = compress % 4;
        return 0;
    }
    if (compress < 500) {
        const int c = compress - 400;
        slen[0] = (c >> 2) / 5;
        slen[1] = (c >> 2) % 5;
        slen[2] = c % 4;
        return 1;
    }
    const int c = compress - 500;
    slen[0] = c / 3;
    slen[1] = c % 3;
    slen[2] = 0;
    *preflag = 1;
    return 2;
}

}  // namespace

// Position counts bits from End, negative before it. The 4 bytes taken from Ptr cancel the 32 bits
// added to Pos: -13 gives rest 3, Ptr = End - 6 and Pos = 35, and -48 + 35 is -13 again.
void Mp3SeekBit(BitReader* br, int position) {
    const int rest = position & 7;
    br->Ptr = br->End + ((position - rest) >> 3) - 4;
    br->Pos = 32 + rest;
    br->Cache = 0;
}

int Mp3ReadSideInfo(Mp3Decoder* dec, Mp3SideInfo info) {
    BitReader* br = &dec->Bitstream;
    const int channels = dec->Channels;
    // Tested before anything is read or written, so too little data leaves the decoder and info
    // unchanged.
    if (br->End - 4 - BitReaderBytePos(br) < SideInfoBytes(dec))
        return 0;
    // The size must come from the type, as the array parameter is only a pointer. Fields that
    // ReadGranule skips, such as SubblockGain in a normal block, and the Scfsi of granule 0 rely
    // on this zero.
    memset(info, 0, sizeof(Mp3SideInfo));
    if (dec->Lsf) {
        dec->MainDataBegin = int(SideRead(br, 8));
        BitReaderSkip(br, channels);
        dec->Granules = 1;
    } else {
        dec->MainDataBegin = int(SideRead(br, 9));
        BitReaderSkip(br, channels == 2 ? 3 : 5);
        dec->Granules = 2;
        for (int ch = 0; ch < channels; ++ch)
            info[1][ch].Scfsi = uint8_t(SideRead(br, 4));
    }
    for (int g = 0; g < dec->Granules; ++g) {
        for (int ch = 0; ch < channels; ++ch) {
            if (!ReadGranule(dec, &info[g][ch]))
                return 0;
        }
    }
    return 1;
}

// For MPEG-1 only, where scalefac_compress has 4 bits. Granule 0 must be read before granule 1 of
// the same channel, which may copy from it.
void Mp3ReadScalefactors(Mp3Decoder* dec, Mp3GranuleInfo* gi, const Mp3GranuleInfo* granule0) {
    BitReader* br = &dec->Bitstream;
    const int slen1 = MpaL3Slen[gi->ScalefacCompress][0];
    const int slen2 = MpaL3Slen[gi->ScalefacCompress][1];
    if (gi->BlockType == MP3_BLOCK_SHORT) {
        // Six short bands make 18 entries; a mixed block has 8 long entries and three short bands,
        // 17 in all.
        const int first = gi->Mixed ? 17 : 18;
        ReadValues(br, gi->Scalefac, first, slen1);
        ReadValues(br, gi->Scalefac + first, 18, slen2);
        memset(gi->Scalefac + first + 18, 0, 3);
        return;
    }
    constexpr int kGroupStart[5] = {0, 6, 11, 16, 21};
    for (int group = 0; group < 4; ++group) {
        const int start = kGroupStart[group];
        const int count = kGroupStart[group + 1] - start;
        // The highest of the four bits stands for the first group; a shared group takes no bits
        // from the stream.
        if (gi->Scfsi & (8 >> group))
            memcpy(gi->Scalefac + start, granule0->Scalefac + start, size_t(count));
        else
            ReadValues(br, gi->Scalefac + start, count, group < 2 ? slen1 : slen2);
    }
    gi->Scalefac[21] = 0;
}

void Mp3ReadScalefactorsLsf(Mp3Decoder* dec, Mp3GranuleInfo* gi, int channel) {
    const bool intensity = channel == 1 && (dec->ModeExtension & 1);
    int slen[4];
    const int row = LsfLengths(gi->ScalefacCompress, intensity, slen, &gi->Preflag);
    const int block = gi->BlockType != MP3_BLOCK_SHORT ? 0 : gi->Mixed ? 2 : 1;
    int at = 0;
    for (int group = 0; group < 4; ++group) {
        const int count = MpaL3LsfNrOfSfb[row][block][group];
        ReadValues(&dec->Bitstream, gi->Scalefac + at, count, slen[group]);
        at += count;
    }
    // Bands without a transmitted scalefactor, the last one included, must read as 0 in
    // Mp3BandScales.
    memset(gi->Scalefac + at, 0, size_t(MP3_MAX_BAND_ENTRIES - at));
}

void Mp3BandScales(const Mp3GranuleInfo* gi, Mp3BandScale* scales) {
    const int count = gi->Bands[0];
    const int shift = gi->ScalefacScale + 1;
    const int base = gi->GlobalGain - kGainBias;
    for (int e = 0; e < count; ++e) {
        int gain;
        if (e < gi->ShortStart) {
            // With GlobalGain 210, scalefactor 3, Preflag 1 and ScalefacScale 1, entry 20 gives 0
            // - ((3 + 2) << 2) = -20.
            gain = base - ((gi->Scalefac[e] + gi->Preflag * kPretab[e]) << shift);
        } else {
            // Counted from ShortStart because the long entries need not be a multiple of 3: with 8
            // of them, entry 9 is window 1.
            const int window = (e - gi->ShortStart) % 3;
            gain = base - 8 * gi->SubblockGain[window] - (gi->Scalefac[e] << shift);
        }
        scales[e] = Mp3GainScale(gain);
    }
}
