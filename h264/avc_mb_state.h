// What the macroblock layer keeps of the macroblocks around the current one: the flags word,
// sub-macroblock codes and packed motion words; the 8-wide neighbour caches of the slice
// context; the one-row column stores; and the bookkeeping that fills the caches before a
// macroblock, saves them after it, hands the unfiltered samples over and finishes a row.
//
// Cache geometry: position = 8 x row + column. Rows 1-4, columns 4-7 are the current
// macroblock's 4x4 blocks; column 3 the left neighbour's right column, row 0 the top
// neighbour's bottom row, position 3 the top-left block and position 8 the top-right block.
// Missing neighbours are written into the edge positions beforehand, so no reader tests
// availability per block.
//
// The macroblock flags word, sub-macroblock codes and packed motion words; the 8-wide neighbour
// caches and the column stores (`AvcMbState`, in the slice context); motion and coefficient-count
// edges, the sample hand-over between the two work buffers, the residual tail and the row end.
#pragma once

#include <cstdint>
#include <cstring>

struct AvcSliceContext;

// AvcMbFlags, the 16-bit flags word of a macroblock; its low byte is what neighbours and
// later pictures see. Bits 0-1 are the partition shape.
enum : uint32_t {
    MBF_SHAPE_8X8 = 0, // P_8x8, B_8x8 and intra NxN
    MBF_SHAPE_8X16 = 1,
    MBF_SHAPE_16X8 = 2,
    MBF_SHAPE_16X16 = 3, // also Intra 16x16 and I_PCM
    MBF_SHAPE_MASK = 3,
    MBF_INTRA = 0x4,
    MBF_SKIP = 0x8,
    MBF_T8X8 = 0x20,
    MBF_DIRECT16 = 0x40,
    MBF_DIRECT8 = 0x80,
    MBF_REF0 = 0x100,
    MBF_PCM = 0x800,
    MBF_L0_P0 = 0x1000,
    MBF_L1_P0 = 0x2000,
    MBF_L0_P1 = 0x4000,
    MBF_L1_P1 = 0x8000,
    // A missing neighbour: shape 1 with intra and skip, which no macroblock has.
    MBF_UNAVAILABLE = 13,
};

// AvcSubMbCode, one byte per 8x8 sub-macroblock; four packed with sub-macroblock 0 lowest.
enum : uint8_t {
    SMB_SHAPE_4X4 = 0,
    SMB_SHAPE_4X8 = 1,
    SMB_SHAPE_8X4 = 2,
    SMB_SHAPE_8X8 = 3,
    SMB_DIRECT = 0x08,
    SMB_L0 = 0x10,
    SMB_L1 = 0x20,
    SMB_B_DIRECT_8X8 = SMB_SHAPE_8X8 | SMB_DIRECT | SMB_L0 | SMB_L1,
};

// Reference ids of a motion word beside the picture ids 0-31 (see h264/avc_refs.h).
inline constexpr uint32_t REF_NONE = 62;        // intra, or the list is not used
inline constexpr uint32_t REF_UNAVAILABLE = 63; // the neighbour is missing

// Missing-neighbour marks of the intra sample neighbours (BlockNbMissing).
enum : uint8_t {
    NB_MISSING_A = 1,
    NB_MISSING_B = 2,
    NB_MISSING_C = 4,
    NB_MISSING_D = 8,
};

inline constexpr uint8_t NNZ_MISSING = 0x80;
inline constexpr uint8_t NNZ_PCM = 0x10;
inline constexpr uint8_t NNZ_8X8_MARK = 0x40;

inline constexpr int AVC_MAX_MB_COLUMNS = 64;
inline constexpr int AVC_MB_WORK_BUF = 960; // 30 rows of 32 bytes

// AvcMotionWord: reference id in bits 0-5, horizontal vector in bits 6-19, vertical in bits
// 20-31, quarter samples. Packed and unpacked with unsigned shifts; the vertical field wraps
// modulo 2^12.
constexpr uint32_t AvcMotionPack(uint32_t ref, int mvx, int mvy) {
    return (ref & 63) | (uint32_t(mvx) & 0x3FFF) << 6 | uint32_t(mvy) << 20;
}
constexpr uint32_t AvcMotionRef(uint32_t word) { return word & 63; }
constexpr int AvcMotionX(uint32_t word) { return int32_t(word << 12) >> 18; }
constexpr int AvcMotionY(uint32_t word) { return int32_t(word) >> 20; }

// Cache positions of the sixteen luma 4x4 blocks in luma4x4BlkIdx order, then of the chroma
// blocks 16-23 (Cb, Cr) in NnzCache.
inline constexpr uint8_t kAvcBlockPos[24] = {12, 13, 20, 21, 14, 15, 22, 23, 28, 29, 36, 37,
                                             30, 31, 38, 39, 9,  10, 17, 18, 33, 34, 41, 42};

// The motion caches: 0 vectors of list 0, 1 of list 1, 2 vector differences of list 0, 3 of
// list 1. MvdCache words carry the differences in the vector fields.
enum : int {
    AVC_CACHE_MV0 = 0,
    AVC_CACHE_MV1 = 1,
    AVC_CACHE_MVD0 = 2,
    AVC_CACHE_MVD1 = 3,
};

struct AvcMbState {
    // Neighbour caches.
    uint32_t MotionCache[4][40];
    uint8_t IntraModeCache[40];
    uint8_t NnzCache[48];
    uint8_t NbFlagsA, NbFlagsB, NbFlagsC, NbFlagsD;
    uint8_t BlockNbMissing[16];
    uint32_t DirectMask;
    uint32_t CbpWord;
    uint8_t QpDeltaNonZero;
    int LastScanIdx;
    uint32_t SavedTopLeft[4];

    // Column stores: one entry per macroblock column; RowFlags and RowChromaMode are indexed
    // by column + 1, so that the entry after the last column stands for the missing top-right.
    uint8_t RowFlags[AVC_MAX_MB_COLUMNS + 1];
    uint8_t RowChromaMode[AVC_MAX_MB_COLUMNS + 1];
    uint8_t RowCbp[AVC_MAX_MB_COLUMNS];
    uint8_t RowDirect[AVC_MAX_MB_COLUMNS];
    uint8_t RowIntraModes[AVC_MAX_MB_COLUMNS][4];
    uint8_t RowNnz[AVC_MAX_MB_COLUMNS][8]; // 4 luma, 2 Cb, 2 Cr
    uint32_t RowMotion[4][AVC_MAX_MB_COLUMNS][4]; // by cache, as MotionCache
    uint8_t RowPixels[AVC_MAX_MB_COLUMNS][32];    // 16 Y, 8 Cb, 8 Cr unfiltered bottom samples
    // The list heads (RefPicList0[0], RefPicList1[0] ids) of each column's last macroblock's
    // slice, kept with its flags and copied into the picture's heads store at the row end, so
    // that a later co-located test meets the heads of the macroblock's own slice.
    uint8_t RowHeads[AVC_MAX_MB_COLUMNS][2];
    uint8_t CurHeads[2];

    // The macroblock is reconstructed in WorkBuf and handed over to DeblockBuf (two 960-byte
    // buffers: luma at rows 4-19 bytes 16-31, Cb at rows 22-29 bytes 8-15, Cr bytes 24-31; the
    // row above and the byte left of each hold the intra neighbours).
    uint8_t* WorkBuf;
    uint8_t* DeblockBuf;
    alignas(16) uint8_t WorkBuffers[2][AVC_MB_WORK_BUF];

    // Position of the current macroblock, row << 6 | column, and of the slice's first one.
    int MbAddr;
    int FirstMb;
    int WidthMbs;
    int HeightMbs;
    // The current picture's stores (null when it keeps none): flag bytes at row << 6 | column,
    // 16 motion words per macroblock at (column + WidthMbs x row) x 16 per list.
    uint8_t* CurMbFlags;
    uint32_t* CurMotion[2];
    // Two list-head bytes per macroblock at (row << 6 | column) x 2, or null.
    uint8_t* CurMbHeads;
    // The finishing step of a macroblock (deblocking or write-back) on the buffer just
    // completed, with the macroblock's flags; none when null.
    void (*FinishMb)(AvcSliceContext* slice, uint32_t flags);
};

// Allocation-time presets: motion caches all 63, the rest zero, WorkBuf and DeblockBuf on
// the two buffers.
void AvcMbStateInit(AvcMbState* mb);
// At the first slice of a picture: every RowFlags entry missing.
void AvcMbStatePictureStart(AvcMbState* mb);

// Row setup at the first macroblock processed in a row (MbAddr set): left and top-left
// missing, top from RowFlags unless above the slice start.
void AvcMbRowSetup(AvcMbState* mb);
// Per macroblock: the top-right neighbour's flags.
void AvcMbSetTopRight(AvcMbState* mb);

// The value of an edge entry whose neighbour has flags nb, when it has no motion of its own:
// 63 missing, 62 intra. MBF_UNAVAILABLE carries MBF_INTRA, so one test finds both.
inline uint32_t AvcEdgeSubstitute(uint8_t nb) {
    return nb == MBF_UNAVAILABLE ? REF_UNAVAILABLE : REF_NONE;
}

// Before an inter macroblock, per motion cache: the left column, top row, top-left and
// top-right entries from the column stores and the left neighbour's right column. Inline, so
// that a caller loading several caches tests the neighbour flags once.
inline void AvcLoadMotionEdges(AvcMbState* mb, int cache) {
    uint32_t* c = mb->MotionCache[cache];
    const uint32_t(*row)[4] = mb->RowMotion[cache];
    const int column = mb->MbAddr & 63;
    const uint8_t a = mb->NbFlagsA, b = mb->NbFlagsB, cf = mb->NbFlagsC, d = mb->NbFlagsD;
    if (a & MBF_INTRA)
        c[11] = c[19] = c[27] = c[35] = AvcEdgeSubstitute(a);
    if (b & MBF_INTRA)
        c[4] = c[5] = c[6] = c[7] = AvcEdgeSubstitute(b);
    else
        memcpy(c + 4, row[column], 16);
    // The top-left block is the column store's old entry, saved when the left neighbour
    // replaced it, unless an intra left neighbour left it in place.
    if (d & MBF_INTRA)
        c[3] = AvcEdgeSubstitute(d);
    else
        c[3] = (a & MBF_INTRA) ? row[column - 1][3] : mb->SavedTopLeft[cache];
    c[8] = (cf & MBF_INTRA) ? AvcEdgeSubstitute(cf) : row[column + 1][0];
}

// After an inter macroblock, per motion cache: the bottom row into the column store (its old
// top-left entry kept for the next macroblock), the right column into the left one, and for
// the vector caches the sixteen words into the picture's motion store.
inline void AvcStoreMotionEdges(AvcMbState* mb, int cache) {
    uint32_t* c = mb->MotionCache[cache];
    const int column = mb->MbAddr & 63;
    uint32_t* store = mb->RowMotion[cache][column];
    mb->SavedTopLeft[cache] = store[3];
    if (cache <= AVC_CACHE_MV1 && mb->CurMotion[cache]) {
        // luma4x4BlkIdx order: the four 8x8 quadrants, each as its upper and lower pair.
        uint32_t* out = mb->CurMotion[cache] + (column + mb->WidthMbs * (mb->MbAddr >> 6)) * 16;
        for (int q = 0; q < 4; q++) {
            const uint32_t* quadrant = c + kAvcBlockPos[4 * q];
            memcpy(out + 4 * q, quadrant, 8);
            memcpy(out + 4 * q + 2, quadrant + 8, 8);
        }
    }
    memcpy(store, c + 36, 16);
    c[11] = c[15];
    c[19] = c[23];
    c[27] = c[31];
    c[35] = c[39];
}

// Before the residual of a CAVLC macroblock: missing left and top counts become 0x80, a
// present top neighbour's counts come from RowNnz.
void AvcCavlcNnzEdges(AvcMbState* mb);
// As AvcCavlcNnzEdges for CABAC: the missing value is 0x80 for intra flags, else 0.
void AvcCabacNnzEdges(AvcMbState* mb, uint32_t flags);

// Keeps the bottom samples in RowPixels, gives the other buffer its left and top-left
// neighbours, and swaps WorkBuf and DeblockBuf.
void AvcMbHandOver(AvcMbState* mb);
// After the residual and reconstruction of every macroblock: hand-over, finishing step,
// RowNnz and the left columns of NnzCache, RowFlags and the neighbour flags for the next one.
void AvcMbResidualTail(AvcMbState* mb, AvcSliceContext* slice, uint32_t flags);
// After each row of a macroblock loop (MbAddr past the last macroblock processed). A complete
// row (column of MbAddr equal to WidthMbs) copies its flags into the picture's MbFlags and
// answers true; the caller then finishes the row's samples.
bool AvcMbRowEnd(AvcMbState* mb);
