// The motion of inter macroblocks, shared by both entropy layers: the partition routines
// (difference, prediction, cache words, compensation), the sub-macroblock walks of P_8x8 and
// B_8x8, P_Skip, and spatial and temporal direct prediction per 8x8 block or for the whole
// macroblock.
//
// Every routine works on the list's motion cache of the slice context and calls the
// compensation entry for the block at CurBlock (luma4x4BlkIdx) right after it wrote its words.
// Cache words keep the vector truncated to their 14- and 12-bit fields; compensation gets the
// untruncated vector.
//
// The inter motion of both entropy layers: partition routines (prediction, difference, cache words
// truncated to their fields, compensation with the whole vector through `AvcInterPredRecon`), the
// P_8x8 and B_8x8 walks with their missing top-right neighbours, P_Skip, spatial and temporal
// direct per 8x8 block (with and without direct_8x8_inference) and the whole-macroblock step; the
// co-located test reads the list heads of the co-located macroblock's own slice (`MbHeads` beside
// a picture's `MbFlags`, recorded per column and copied at the row end).
#pragma once

#include <cstdint>

struct AvcSliceContext;
struct BitReader;

// Compensation entries: list 0 alone, list 0 as the first half of a bi-prediction, list 1
// alone, list 1 as the averaging second half.
enum : int {
    AVC_PRED_L0 = 0,
    AVC_PRED_BI_L0 = 1,
    AVC_PRED_L1 = 2,
    AVC_PRED_BI_L1 = 3,
};

// Block sizes of a compensation call: the square block at CurBlock.
enum : int {
    AVC_PRED_4X4 = 0,
    AVC_PRED_8X8 = 1,
    AVC_PRED_16X16 = 2,
};

using AvcInterPredFn = void (*)(AvcSliceContext* slice, int entry, uint32_t ref, int mvx, int mvy,
                                int size);

struct AvcInterState {
    // Compensation of the square block at CurBlock; null predicts nothing.
    AvcInterPredFn Pred;
    int CurBlock;
    uint8_t Direct8x8Inference;
    // The co-located picture's list heads, two bytes per macroblock at (row << 6 | column) x 2
    // (list 0, list 1), as that picture's own slices had them; null: the picture-wide
    // ColRefIds of the slice's references.
    const uint8_t* ColMbHeads;
};

// Partition shapes of the motion routines.
enum : int {
    AVC_PART_16X16 = 0,
    AVC_PART_16X8 = 1,
    AVC_PART_8X16 = 2,
    AVC_PART_8X8 = 3,
    AVC_PART_8X4 = 4,
    AVC_PART_4X8 = 5,
    AVC_PART_4X4 = 6,
};

// The core of every partition routine once the difference is known: predicts for the
// partition of the shape at CurBlock (w: the prediction width, -1 declares the top-right
// neighbour missing; 0 takes the shape's own), adds (mvdx, mvdy), fills the partition's cache
// words of the list and compensates. The 16x8 and 8x16 shapes take the directional rule of the
// partition that starts at CurBlock.
void AvcInterPartition(AvcSliceContext* slice, int shape, uint32_t ref, int list, int entry,
                       int w, int mvdx, int mvdy);

// Writes word into the rectangle of width x height 4x4 blocks from block (luma4x4BlkIdx) of
// the list's motion cache.
void AvcInterFill(AvcSliceContext* slice, int list, int block, int width, int height,
                  uint32_t word);

// mvd as CAVLC codes it: se(v) of up to 31 leading zeros, clamped to -32768..32767 so that
// vector sums cannot overflow.
int AvcCavlcReadMvd(BitReader* br);

// CAVLC partition routines: read mvd x and y, then AvcInterPartition. 16x8 and 8x16 act on
// the partition at CurBlock (0, or 8 for the lower 16x8, 4 for the right 8x16).
void AvcCavlcPart16x16(AvcSliceContext* slice, uint32_t ref, int list, int entry);
void AvcCavlcPart16x8(AvcSliceContext* slice, uint32_t ref, int list, int entry);
void AvcCavlcPart8x16(AvcSliceContext* slice, uint32_t ref, int list, int entry);
void AvcCavlcPart8x8(AvcSliceContext* slice, uint32_t ref, int list, int entry);
void AvcCavlcPart8x4(AvcSliceContext* slice, uint32_t ref, int list, int entry, int w);
void AvcCavlcPart4x8(AvcSliceContext* slice, uint32_t ref, int list, int entry);
void AvcCavlcPart4x4(AvcSliceContext* slice, uint32_t ref, int list, int entry, int w);

// The P_8x8 walk: codes holds the four sub-macroblock codes, refs the four reference ids
// (sub-macroblock 0 in the low byte). Stops early when the remaining codes are all 0.
void AvcCavlcSubMbsP(AvcSliceContext* slice, uint32_t codes, uint32_t refs);
// The B_8x8 walk for one list (0 or 1) over the non-direct sub-macroblocks; refs holds that
// list's reference ids. A sub-macroblock without the list gets REF_NONE in its four positions.
void AvcCavlcSubMbsB(AvcSliceContext* slice, uint32_t codes, uint32_t refs, int list);

// P_Skip: ref0 of list 0 with the skip prediction in all sixteen positions, one 16x16
// list-0 compensation.
void AvcInterPSkip(AvcSliceContext* slice);

// Direct prediction of every 8x8 block whose code has SMB_DIRECT (the slice's direct mode).
// Spatial direct chooses its references and vectors from the current neighbour caches; the
// whole-macroblock step below computes them once and passes them on.
void AvcCavlcDirect8x8(AvcSliceContext* slice, uint32_t codes);
// B_Skip and B_Direct_16x16: one prediction from the co-located macroblock's block 0 when that
// macroblock is intra or 16x16, else four direct 8x8 blocks. Returns the shape the
// macroblock's flags get: 3 (16x16) for the one prediction, else 0.
uint32_t AvcInterDirectMb(AvcSliceContext* slice);

// The compensation of the reconstruction glue (h264/avc_recon.h): the block at CurBlock through
// the slice's prediction routine of the entry.
void AvcInterPredRecon(AvcSliceContext* slice, int entry, uint32_t ref, int mvx, int mvy,
                       int size);

// At the start of every slice: compensation through AvcInterPredRecon, the co-located heads, the current picture's heads store and
// the slice's own list heads for it, and the direct_8x8_inference of the sequence.
void AvcInterSliceSetup(AvcSliceContext* slice);
