// The deblocking driver: the loop filter runs macroblock by macroblock inside the two work
// buffers, right after each macroblock is handed over (AvcMbHandOver), and never as a pass
// over the finished picture. It derives the boundary strengths from the macroblock layer's
// caches, looks the thresholds up for the edge's quantiser and calls the edge filters of the
// routine table. Filtered samples reach the picture one macroblock and four rows late: the
// right four columns of a macroblock wait for its right neighbour's left edge, its bottom
// four rows for the top edge of the macroblock below.
//
// Modes: 0 off (the macroblock is written back as it is), 1 on across slice edges, 2 on but
// not across slice edges. Mode 1 restores the data of neighbours in earlier slices, which the
// macroblock layer treats as missing, from SliceEdgeSave and the column stores.
//
// Work buffer layout as seen here (rows of 32 bytes): luma rows 4-19 bytes 16-31, the four
// rows above it in rows 0-3 and the four columns left of it in bytes 12-15 (rows 0-19); Cb and
// Cr rows 22-29 at bytes 8-15 and 24-31, two rows above in rows 20-21, four columns left in
// bytes 4-7 and 20-23.
//
// The deblocking driver: the mode of a slice (disable_deblocking_filter_idc, `AVCDEC_NO_DEBLOCK`,
// `AVCDEC_NO_DEBLOCK_NONREF`), the threshold tables moved by the slice's filter offsets and the
// chroma QP tables by the Cb and Cr offsets (each chroma plane filtered with its own), boundary
// strengths 4, 3, 2 (8x8 transform blocks included), 1 and the B pairings from the macroblock
// layer's caches with the picture behind an id as id & 15 (no reference never equals a picture),
// the macroblock filtered in `DeblockBuf` as its finishing step (`Mb.FinishMb`) with its left and
// top neighbours' bands, the output one macroblock and four rows late (`AvcWriteRowEnd` at a row
// end, 20 rows in the last row); mode 1 puts back the data of neighbours in earlier slices
// (`SliceEdgeSave`, `RowNnz`, `RowMv`, with list 1 folded into list 0 for a slice that is not B),
// mode 2 stops at slice edges; mode 0 writes the macroblock as it is, after what filtered slices
// held back around it, and a later filtered macroblock filters across its edges in the picture; a
// neighbour not decoded in this picture counts as missing.
#pragma once

#include <cstdint>

#include "h264/avc_dsp.h"
#include "h264/avc_mb_state.h"

struct AvcSliceContext;

// What a slice that ends inside a row leaves for the first macroblock of the next slice: the
// right column of its last macroblock (4 luma, 2 Cb, 2 Cr coefficient counts; 4 vector words
// per list, top to bottom).
struct AvcSliceEdgeSave {
    uint8_t Nnz[8];
    uint32_t Mv[2][4];
};

using AvcDeblockMbFn = void (*)(AvcSliceContext* slice, uint32_t flags, uint32_t left, uint32_t top);

// Bytes per column of RowDeblockPixels: four luma rows of 16, two rows of Cb and of Cr of 8.
inline constexpr int AVC_DEBLOCK_ROW_BYTES = 96;

struct AvcDeblockState {
    // Per slice.
    AvcDeblockMbFn DeblockMb;     // null in mode 0
    uint8_t Mode;                 // 0, 1 or 2
    uint8_t SliceType;            // AVC_SLICE_*
    const uint8_t (*AlphaTable)[4]; // by qP: {tC0 + 1 for bS 3, 2, 1, alpha - 1}, moved by FilterOffsetA
    const uint8_t* BetaTable;       // by qP: beta - 1 (32: not filtered), moved by FilterOffsetB
    const uint8_t* ChromaQpTable[2]; // by qP: QPc of Cb and of Cr
    // The picture's first luma, Cb and Cr samples (no lag applied) and the row step of all.
    AvcPlaneDst Picture;

    // Per picture. The last filtered macroblock (row << 6 | column, -1 none), whose band is
    // still held back, and whether its four rows above were filtered with it; the last
    // macroblock written as it is (by a slice without the filter).
    int LastMb;
    uint8_t LastAboveValid;
    int LastPlainMb;
    // Per column, of its last macroblock: the row when it was filtered (its bottom rows in
    // RowDeblockPixels) or when it was written as it is (0xFF none), qP and slice type.
    uint8_t RowDeblockRow[AVC_MAX_MB_COLUMNS];
    uint8_t RowPlainRow[AVC_MAX_MB_COLUMNS];
    int8_t RowQp[AVC_MAX_MB_COLUMNS];
    uint8_t RowSliceType[AVC_MAX_MB_COLUMNS];
    AvcSliceEdgeSave SliceEdgeSave;
    // Per column the bottom four luma rows and two chroma rows of the last filtered
    // macroblock, as filtered so far (its four right columns as its right neighbour's left
    // edge left them).
    alignas(16) uint8_t RowDeblockPixels[AVC_MAX_MB_COLUMNS][AVC_DEBLOCK_ROW_BYTES];
};

// The slice's deblocking mode: disable_deblocking_filter_idc 0 gives 1, 1 gives 0, 2 gives 2;
// 0 under AVCDEC_NO_DEBLOCK, and for non-reference pictures under AVCDEC_NO_DEBLOCK_NONREF.
int AvcDeblockModeOf(int disableIdc, uint32_t decodeFlags, bool isReference);

// Per slice: mode, slice type, the threshold tables moved by the filter offsets (doubled,
// -12..12) and the chroma QP tables moved by the Cb and Cr offsets (-12..12). Installs the
// finishing step of the macroblock layer (Mb.FinishMb): the filter for modes 1 and 2; for 0
// the write-back of the macroblock at its place in the picture, after what an earlier
// deblocked slice of the picture still holds back around it.
void AvcDeblockSetup(AvcSliceContext* slice, int mode, int sliceType, int alphaOffset, int betaOffset,
                     int cbQpOffset, int crQpOffset, const AvcPlaneDst& picture);

// The finishing step of the macroblock layer (Mb.FinishMb): DeblockMb with the macroblock's
// flags and the neighbour flags NbFlagsA and NbFlagsB.
void AvcDeblockFinishMb(AvcSliceContext* slice, uint32_t flags);

// Mode 1: takes the neighbour flags from RowFlags (so that only picture edges stop the
// filter), restores the data of neighbours in earlier slices, then runs AvcDeblockMb.
void AvcDeblockMbFull(AvcSliceContext* slice, uint32_t flags, uint32_t left, uint32_t top);
// Mode 2, and the core of mode 1: filters the macroblock in DeblockBuf with its left and top
// neighbours (13 = missing, not filtered) and writes the previous macroblock's band.
void AvcDeblockMb(AvcSliceContext* slice, uint32_t flags, uint32_t left, uint32_t top);

// At the first slice of every picture: no macroblock filtered yet.
void AvcDeblockPictureStart(AvcDeblockState* state);
// By the slice driver when a slice ends inside a macroblock row (in every mode: the next slice
// may filter across the edge): keeps the right column of its last macroblock in
// SliceEdgeSave for the next slice's first macroblock.
void AvcDeblockSaveSliceEdge(AvcSliceContext* slice);
// By the macroblock layer when a row is complete (MbAddr one past its last macroblock): writes
// the last macroblock's held-back band, 16 rows (20 in the picture's last row).
void AvcWriteRowEnd(AvcSliceContext* slice, int rows);
// The rows AvcWriteRowEnd takes for the row just completed.
int AvcDeblockRowEndRows(const AvcSliceContext* slice);

// Boundary strengths of one inter edge of the macroblock (exposed for tests): the vertical
// edge x = 4 x edge, or the horizontal edge y = 4 x edge, edge 0..3; segment k is luma rows
// (or columns) 4k..4k + 3. nnz is the coefficient-count cache, mv0/mv1 the two
// vector caches (mv1 read in B slices only). Writes bS 0..2 per segment (bS 4 and the intra
// inner value 3 are the caller's).
void AvcDeblockStrengths(uint8_t bs[4], bool vertical, int edge, const uint8_t* nnz, const uint32_t* mv0,
                         const uint32_t* mv1, bool bSlice);
// The portable DeblockStrengths slot: AvcDeblockStrengths for every edge the flags leave, the
// inner ones skipped as 0 when one motion word per list covers a macroblock without luma
// coefficients.
void AvcDeblockStrengthsC(uint8_t* bs, const uint8_t* nnz, const uint32_t* mv0, const uint32_t* mv1, int flags);
// The picture a reference id stands for, as the strengths compare it (none and unavailable
// never equal a picture).
constexpr uint32_t AvcDeblockRefIdentity(uint32_t word) {
    const uint32_t ref = word & 63;
    return ref >= REF_NONE ? ref : ref & 15;
}
