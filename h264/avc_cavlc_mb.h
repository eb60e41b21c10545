// The CAVLC macroblock layer: the type, sub-macroblock and coded_block_pattern tables, the
// element readers, the intra set-up (shared with the CABAC layer), the residual sequence of a
// macroblock and the slice loops, with the loop table the slice driver dispatches on.
//
// A slice loop runs from the slice's first macroblock to the end of its data or of the
// picture. Per row: AvcMbLoopRowStart; per macroblock: AvcMbSetTopRight, the macroblock's own
// syntax and reconstruction, ending in AvcCavlcResidual (which runs AvcMbResidualTail and so
// the write-back), then MbAddr + 1 and AvcReconNextMb; after the row or the slice's last
// macroblock: AvcMbLoopRowEnd. An inter loop predicts its blocks into the work buffer before
// it calls AvcCavlcResidual with the macroblock's flags and cbp.
//
// The CAVLC macroblock layer: mb_type, sub-macroblock and coded_block_pattern tables, short and
// long Exp-Golomb readers, the intra set-up (`BlockNbMissing`, constrained intra) and the I_NxN
// prediction-mode set-up both entropy layers share (`AvcIntraModes`), intra macroblocks (I_NxN
// 4x4/8x8 modes, Intra 16x16, I_PCM within the unit), the residual sequence (mb_qp_delta, the
// CAVLC block reader of the reconstruction step), the row start and end of every loop, the I slice
// loop.
#pragma once

#include <array>
#include <cstdint>

#include "engine/bit_reader.h"
#include "h264/avc_mb_state.h"

struct AvcSliceContext;

// Type tables indexed by the ue(v) value + 1 (index 0 is a cut-short code), 64 entries.
// I: 1 I_NxN = MBF_INTRA; 2..25 Intra 16x16 = MBF_INTRA | shape 3 | prediction in bits 14-15
// (0 DC, 1 horizontal, 2 vertical, 3 plane) | luma cbp 15 in bits 5-8 | chroma cbp in bits
// 9-10 (1 as 0x200, 2 as 0x600); 26 I_PCM. P: 1..5, intra types from 6 (I table at index - 5).
// B: 1 direct, 2..22 the 16x16, 16x8 and 8x16 types, 23 B_8x8, intra from 24 (index - 23).
extern const std::array<uint16_t, 64> AvcMbTypeI;
extern const std::array<uint16_t, 64> AvcMbTypeP;
extern const std::array<uint16_t, 64> AvcMbTypeB;
inline constexpr int AVC_MB_TYPE_P_INTRA = 6;
inline constexpr int AVC_MB_TYPE_B_INTRA = 24;
// Sub-macroblock codes (AvcSubMbCode) by sub_mb_type + 1: P 1..4, B 1..13; others 0.
extern const uint8_t AvcSubMbP[16];
extern const uint8_t AvcSubMbB[16];

// ue(v) with at most g leading zeros: the code length is 2z + 1 with z the zeros among the
// next g bits (g when all are 0); the result is the value of those 2z + 1 bits, codeNum + 1.
uint32_t AvcMbReadShortUe(BitReader* br, int g);
// ue(v) and se(v) of the long form (up to 31 leading zeros), for mb_skip_run, ref_idx, mvd
// and mb_qp_delta.
uint32_t AvcMbReadUe(BitReader* br);
int32_t AvcMbReadSe(BitReader* br);

// Row set-up and row end of every macroblock loop. RowStart takes MbAddr as set by the loop;
// RowEnd copies a complete row's flags into the picture, extends the side borders (and after
// the first row the top border) of a reference picture, and moves MbAddr to the next row.
// RowEnd answers whether the loop may go on (a complete row below MbEnd).
void AvcMbLoopRowStart(AvcSliceContext* slice);
bool AvcMbLoopRowEnd(AvcSliceContext* slice);
// Whether the slice's data is exhausted (more_rbsp_data() false) or a guarded read failed.
bool AvcMbSliceEnded(const AvcSliceContext* slice);

// The intra set-up of a macroblock with the given flags: the top samples (and for I_NxN the
// top-right ones) from the column store, and BlockNbMissing from the neighbours' flags with
// constrained intra prediction.
void AvcIntraSetup(AvcSliceContext* slice, uint32_t flags);
// The prediction modes of an I_NxN macroblock (4x4 or 8x8) into IntraModeCache, the last row
// kept for the macroblock below: the left and top neighbours' modes (2 where they are not
// I_NxN), then per block readMode(blk, predicted), which reads the entropy layer's mode
// syntax and returns the block's mode.
template <typename ReadMode>
void AvcIntraModes(AvcMbState* mb, bool t8x8, ReadMode readMode) {
    uint8_t* cache = mb->IntraModeCache;
    static constexpr int kLeft[4] = {11, 19, 27, 35};
    static constexpr int kTop = 4;
    const int column = mb->MbAddr & 63;
    const bool leftNxN = (mb->NbFlagsA & 7) == MBF_INTRA;
    const bool topNxN = (mb->NbFlagsB & 7) == MBF_INTRA;
    for (int i = 0; i < 4; i++) {
        cache[kLeft[i]] = leftNxN ? cache[kLeft[i] + 4] : 2;
        cache[kTop + i] = topNxN ? mb->RowIntraModes[column][i] : 2;
    }
    const int step = t8x8 ? 4 : 1;
    for (int blk = 0; blk < 16; blk += step) {
        const int p = kAvcBlockPos[blk];
        int predicted = 2;
        if (!(mb->BlockNbMissing[blk] & (NB_MISSING_A | NB_MISSING_B)))
            predicted = cache[p - 1] < cache[p - 8] ? cache[p - 1] : cache[p - 8];
        const uint8_t mode = uint8_t(readMode(blk, predicted));
        cache[p] = mode;
        if (t8x8)
            cache[p + 1] = cache[p + 8] = cache[p + 9] = mode;
    }
    for (int i = 0; i < 4; i++)
        mb->RowIntraModes[column][i] = cache[36 + i];
}
// One intra macroblock of a CAVLC slice with its I-table flags, through its residual.
void AvcCavlcIntraMb(AvcSliceContext* slice, uint32_t flags);
// mb_qp_delta (when cbp or Intra 16x16 asks for it), the luma and chroma residual blocks
// with the reconstruction step of h264/avc_recon.h (intra 4x4 and 8x8 prediction block by
// block), I_PCM samples, then the macroblock's tail (hand-over, write-back, neighbour state).
// cbp is the cbp word of h264/avc_recon.h (AVC_CBP_INTRA16 for Intra 16x16).
void AvcCavlcResidual(AvcSliceContext* slice, uint32_t flags, uint32_t cbp);

// The slice loops of the CAVLC layer.
void AvcCavlcSliceI(AvcSliceContext* slice);

// The loop table: [entropy mode][slice type 0 P, 1 B, 2 I, 3 SP, 4 SI]; null entries are not
// decoded (SP, SI, and the loops that do not exist yet). Defined in avc_slice_loops.cpp.
using AvcSliceLoopFn = void (*)(AvcSliceContext* slice);
extern const AvcSliceLoopFn AvcSliceLoops[2][5];
