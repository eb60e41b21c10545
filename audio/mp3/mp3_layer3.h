// Layer III internals: granule side information, band tables, scalefactors, Huffman decoding
// with requantisation, joint stereo and alias reduction.
#pragma once

#include <cstdint>

#include "audio/mp3/mp3_decoder.h"

inline constexpr int MP3_MAX_BAND_ENTRIES = 40;
inline constexpr int MP3_LONG_BANDS = 22;
inline constexpr int MP3_BAND_TABLES = 7;

struct Mp3GranuleInfo {
    int Part23Length;         // bits
    int BigValues;            // lines, at most 576
    int ScalefacCompress;
    uint8_t GlobalGain;
    uint8_t BlockType;
    uint8_t Mixed;
    uint8_t TableSelect[3];
    uint8_t SubblockGain[3];
    uint8_t ScalefacScale;
    uint8_t Count1Table;
    uint8_t Scfsi;            // granule 1 of MPEG-1 only
    uint8_t Preflag;
    const uint8_t* Bands;     // a count byte, the widths in lines, 0
    int ShortStart;           // the first short-block entry; the count of a long table
    int Region1;
    int Region2;
    uint8_t Scalefac[MP3_MAX_BAND_ENTRIES];
};

// The records of one frame, granule-major.
using Mp3SideInfo = Mp3GranuleInfo[2][MP3_MAX_CHANNELS];

// Bit position of the reader relative to its End mark (unchanged by refills).
inline int Mp3BitPosition(const BitReader* br) { return int(br->Ptr - br->End) * 8 + br->Pos; }
// Moves the reader to a position taken with Mp3BitPosition.
void Mp3SeekBit(BitReader* br, int position);

int Mp3ReadSideInfo(Mp3Decoder* dec, Mp3SideInfo info);
void Mp3ReadScalefactors(Mp3Decoder* dec, Mp3GranuleInfo* gi, const Mp3GranuleInfo* granule0);
void Mp3ReadScalefactorsLsf(Mp3Decoder* dec, Mp3GranuleInfo* gi, int channel);
void Mp3BandScales(const Mp3GranuleInfo* gi, Mp3BandScale* scales);
int Mp3ReadHuffman(Mp3Decoder* dec, const Mp3GranuleInfo* gi, int32_t* spectrum, int endBit);
void Mp3Stereo(const Mp3Decoder* dec, const Mp3GranuleInfo* gi1, int32_t (*spectra)[MP3_GRANULE_VALUES]);
void Mp3IntensityBand(int32_t* left, int32_t* right, int count, int32_t leftFactor, int32_t rightFactor);
void Mp3MidSide(int32_t* mid, int32_t* side, int count);
void Mp3AliasReduce(int32_t* spectrum, int subbands);
// The short-block lines of a granule from window-major bands to line-major triplets.
void Mp3Reorder(const Mp3GranuleInfo* gi, int32_t* spectrum);
