// MP43: the MS-MPEG-4 version 3 video decoder ("MS-MPEG4 v3"), a subclass of MP4B. Every
// packet holds one picture and no start codes; the picture size comes from the container.
// The macroblock layer reuses the MPEG-4 machinery (vector predictor, change stamps, intra
// predictor stores, IDCT calls) with this format's own fourteen code tables: six run-level
// tables (three for intra luma, three for intra chroma and inter blocks), two vector tables,
// four DC tables and the inter and intra macroblock tables.
//
// MP43, the MS-MPEG-4 v3 decoder: its fourteen code tables and escape maxima, the three-level code
// reader, the picture header, the intra loop with coded-block and DC prediction and the predicted
// loop.
#pragma once

#include <cstdint>

#include "engine/vlc.h"
#include "video/mpeg4/mpeg4_base.h"

inline constexpr FourCC CLASS_MP43 = FCC("MP43");

inline constexpr int MSMPEG4_VLC_BITS = 9;
inline constexpr int MSMPEG4_ESCAPE = 0xFF0;     // the default entry: escape or no code
inline constexpr int MSMPEG4_DC_ESCAPE = 119;
inline constexpr int MSMPEG4_RL_TABLES = 6;
inline constexpr int MSMPEG4_MAX_TABLE_BYTES = 192;  // per run-level table
inline constexpr int MSMPEG4_MAX_RUN_OFFSET = 128;   // bytes 128..191: largest run by level
inline constexpr int MSMPEG4_FLAG_STRIDE = MPEG4_MB_STRIDE + 1;  // coded flags: a spare column

// Symbols of the run-level tables.
inline int Msmpeg4RlLevel(int symbol) { return symbol & 31; }
inline int Msmpeg4RlRun(int symbol) { return (symbol >> 5) & 63; }
inline int Msmpeg4RlLast(int symbol) { return (symbol >> 11) & 1; }

struct Msmpeg4Node {
    Mpeg4Node Base;
    VlcTable Rl[MSMPEG4_RL_TABLES];
    VlcTable Mv[2];
    VlcTable Dc[4];  // luma 0, luma 1, chroma 0, chroma 1
    VlcTable MbInter;
    VlcTable MbIntra;
    uint8_t* MaxTables;  // MSMPEG4_RL_TABLES x 192 bytes, one allocation
    int RlLuma;          // intra luma table 0..2
    int RlChroma;        // intra chroma table 3..5
    int RlInter;         // inter table 3..5
    int DcIndex;
    int MvIndex;
    int UseSkip;
    int SliceHeight;     // macroblock rows per slice, at least 1
    int SliceStart;      // first macroblock of the current slice
    int DcScaleLuma;
    int DcScaleChroma;
    int FlipFlop;        // P pictures alternate their rounding type
    // Coded flags of the luma blocks (bit n block n) per macroblock, row + 1 and column + 1:
    // the spare first row and column read as not coded.
    uint8_t CodedFlags[(MPEG4_MAX_MB_ROWS + 1) * MSMPEG4_FLAG_STRIDE];
};

inline Msmpeg4Node* AsMsmpeg4(Mpeg4Node* m) { return reinterpret_cast<Msmpeg4Node*>(m); }

// Decodes one symbol through up to three table levels; the default entry where no code
// matches (no bits consumed then).
int Msmpeg4ReadVlc(const VlcTable* table, BitReader* br);

// Fills the 192-byte maximum table of a run-level code list: bytes 0-127 the largest level
// for (run + 64 x last), bytes 128-191 the largest run for (level + 32 x last).
void Msmpeg4BuildMaxTables(const uint16_t* symbols, int count, uint8_t* max);

// The luma and chroma DC scalers of a quantiser.
int Msmpeg4DcScaler(int quant, bool luma);

// The coded-flag prediction of a luma block from its left, above-left and above neighbours.
inline int Msmpeg4PredictCoded(int left, int aboveLeft, int above) {
    return aboveLeft == above ? left : above;
}

// Wraps a vector component into -64..63.
inline int Msmpeg4WrapVector(int c) {
    return ((c + 64) & 127) - 64;
}

// The coefficients of one block from scan index first on into the block (raster order,
// cleared by the caller): levels as coded when dequant is false, else dequantised with the
// H.263 rule and saturated. Positions wrap at 64. Returns the scan positions used or -1.
int Msmpeg4DecodeBlock(Msmpeg4Node* s, int table, const uint8_t* scan, int first, bool inter,
                       bool dequant, int16_t* block);

int Msmpeg4ReadPicture(Mpeg4Node* m);
int Msmpeg4DecodeI(Mpeg4Node* m);
int Msmpeg4DecodeP(Mpeg4Node* m);

extern const NodeMeta Msmpeg4ClassTable[];
