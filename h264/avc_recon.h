// Reconstruction glue: the geometry of the current picture and macroblock, inter prediction of
// one block from one or two reference pictures (edge clamp, plain, averaged and weighted forms),
// the reconstruction step of a macroblock (intra prediction, residual adds and transform
// bypass), the copy of a finished macroblock into the picture and the border extension of
// reference pictures. The pixel kernels are the routine table's (h264/avc_dsp.h); the
// macroblock layers of both entropy modes decide modes, vectors and coefficients and call in
// here.
//
// How the inter layers use it: before a block is predicted they point CurBlock at the block's
// BlockTable entry (the block's top-left 4x4 block in luma4x4BlkIdx order), then call PredL0 /
// PredL1 for a single-list block, or PredBiL0 followed by PredBiL1 for a bi-predicted one, with
// the reference id of the motion word, its vector and the block group (0 = 4x4, 1 = 8x8,
// 2 = 16x16; other shapes are several calls). The prediction lands in the work buffer at the
// block's place, where the residual is added afterwards.
//
// `AvcRecon`: picture and macroblock geometry, the block table, inter prediction of one block with
// the edge clamp (put, average, explicit, bi-explicit and implicit weights), the write-back of a
// finished macroblock; the reconstruction step both entropy layers call (`AvcReconResidual` on the
// layer's block reader: intra 16x16, chroma, 4x4 and 8x8 prediction, residual adds, transform
// bypass with the intra DPCM of lossless coding; I_PCM samples).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "h264/avc_decoder.h"
#include "h264/avc_dsp.h"
#include "h264/avc_mb_state.h"
#include "tables/h264_tables.h"

struct AvcSliceRefs;
struct AvcPicture;

// One 4x4 luma block of a macroblock, in luma4x4BlkIdx order: its list-0 word in the motion
// caches (MotionCache[list][CachePos]), its offset in the macroblock in quarter samples, its
// luma destination in the work buffer (byte offset LumaDst x 4) and the code of its chroma
// destination (luma destination + 568 - 2 x ChromaCode).
struct AvcBlockEntry {
    uint8_t CachePos;
    uint8_t X;
    uint8_t Y;
    uint8_t ChromaCode;
    uint16_t LumaDst;
    uint16_t Unused;
};

struct AvcRecon;
// reference id, vector in quarter samples, block group 0..2.
using AvcPredFn = void (*)(AvcRecon* recon, uint32_t id, int mvx, int mvy, int group);

struct AvcRecon {
    // The slice's macroblock state: its WorkBuf is the buffer being reconstructed, DeblockBuf
    // the one just finished; its motion caches hold the vector words of the blocks.
    AvcMbState* Mb;
    const AvcSliceRefs* Refs;
    const AvcDspTable* Dsp;
    uint8_t WeightMode;  // AVC_WEIGHT_NONE, _EXPLICIT, _IMPLICIT
    uint8_t DeblockMode; // always 0: the deblocking driver writes filtered macroblocks itself
    uint8_t ScanLayout4x4;
    const AvcBlockEntry* CurBlock;
    AvcPredFn PredL0, PredBiL0, PredL1, PredBiL1;
    uint8_t* DstY;
    uint8_t* DstU;
    uint8_t* DstV;
    int Pitch;
    int MbX, MbY; // quarter samples from the padded plane's top-left: (column + 2) x 64
    int LumaPlaneSize;
    uint8_t* LumaOrigin;
    uint8_t* ChromaOrigin;
    int LimitX, LimitY; // clamp limits in quarter samples
    const uint8_t* Scan4x4;       // 4x4 zig-zag in the routine set's layout
    const uint8_t* Scan4x4Raster; // 4x4 zig-zag at raster positions
    int PlanePitch;
    int WidthMbs, HeightMbs;
    int WidthPx;
    uint8_t* PlaneBase;
    AvcBlockEntry BlockTable[16];
};

// Allocation-time presets: the block table, the state, references and routine table it reads.
void AvcReconInit(AvcRecon* recon, AvcMbState* mb, const AvcSliceRefs* refs, const AvcDspTable* dsp);
// At the first slice of a picture: the picture geometry of the SPS.
void AvcReconSetGeometry(AvcRecon* recon, const AvcSps* sps);
// Per slice: weighting, origins, scans and the four prediction routines. The slice driver
// passes deblocking mode 0: the origins stay unshifted, and the deblocking driver
// (h264/avc_deblock.h) writes the picture, lagging by a macroblock and four rows.
void AvcReconSetup(AvcRecon* recon, const AvcPicture* picture, int deblockMode, int weightMode);
void AvcReconSetMb(AvcRecon* recon, int column, int row);
void AvcReconNextMb(AvcRecon* recon);

// The prediction routines of the table in AvcReconSetup.
void AvcPredPut(AvcRecon* recon, uint32_t id, int mvx, int mvy, int group);
void AvcPredAvg(AvcRecon* recon, uint32_t id, int mvx, int mvy, int group);
void AvcPredWeightedL0(AvcRecon* recon, uint32_t id, int mvx, int mvy, int group);
void AvcPredWeightedL1(AvcRecon* recon, uint32_t id, int mvx, int mvy, int group);
void AvcPredBiWeighted(AvcRecon* recon, uint32_t id, int mvx, int mvy, int group);
void AvcPredBiImplicit(AvcRecon* recon, uint32_t id, int mvx, int mvy, int group);

// The clamp of a block position (quarter samples in the padded plane) to the border that
// replicates the edge, keeping the low three bits (the sub-sample phase).
inline int AvcClampPos(int pos, int limit) {
    if (pos < 32)
        return 32 + (pos & 7);
    if (pos >= limit)
        return limit + (pos & 7);
    return pos;
}

// The finished macroblock (the state's DeblockBuf after the hand-over) into the picture.
void AvcReconWriteBack(AvcRecon* recon);
// The planes of the current picture for the border routines of avc_dsp.h.
AvcBorderPlanes AvcReconBorderPlanes(const AvcRecon* recon);

// ---- The reconstruction step of a macroblock ----
//
// Both entropy layers read a macroblock's syntax and hand its pixels to the functions below:
// the Intra 16x16 and chroma predictions as soon as their modes are known, then after
// mb_qp_delta the residual of the whole macroblock through AvcReconResidual, which runs the
// intra 4x4 and 8x8 prediction of each block just before its residual, and the I_PCM samples
// through AvcReconPcm.
//
// Coefficients come from the entropy layer's block reader, a one-pointer object of the Coeffs
// parameter passed by value. Its member Slice is the slice context (h264/avc_slice_context.h,
// which includes this header, so the step's body is compiled where a layer instantiates it);
// the step reaches the macroblock state, the routine table, the block table and scans, the
// PPS and QpY through it, as offsets from one register. Its members below each decode one
// block into the coefficients they are given (cleared first), place and scale its levels
// through scan and row as the layer's block decoders do, and keep the layer's own coded-block
// bookkeeping (NnzCache, CbpWord, LastScanIdx):
//   void LumaDc(int16_t* c, const uint8_t* raster, int32_t scale, int32_t dc[16])
//       the Intra 16x16 DC block after its transform, in luma4x4BlkIdx order (zeros when it
//       is not coded);
//   bool LumaDcLevels(int16_t* c, const uint8_t* raster)
//       the same block's levels untransformed at raster positions; false when not coded;
//   int LumaAc(int16_t* c, int blk, const int32_t* row, const uint8_t* scan)
//   int Luma4x4(int16_t* c, int blk, const int32_t* row, const uint8_t* scan)
//   int ChromaAc(int16_t* c, int blk, const int32_t* row, const uint8_t* scan)
//       an Intra 16x16 AC, luma 4x4 or chroma AC block (16-23); non-zero when coded;
//   int Luma8x8(int16_t* c, int blk, const int32_t* row)
//       the 8x8 block at 4x4 block blk into the 64 raster coefficients at c + 16 (c holds 80);
//       the last coefficient's 8x8 scan index, or -1 when none came;
//   void ChromaDc(int plane, int16_t* c, const uint8_t* raster, int32_t scale, int32_t dc[4])
//   bool ChromaDcLevels(int plane, int16_t* c, const uint8_t* raster)
//       the chroma DC block of Cb (0) or Cr (1), transformed into block order, or its levels
//       untransformed at positions 7, 11, 14 and 15.
//
// Transform bypass (lossless coding at QP 0) reads the same blocks with the unit row, so that
// levels pass unscaled, and adds them without a transform; a block predicted vertically or
// horizontally first accumulates its residual in that direction (the intra residual DPCM).

// The cbp word handed to the residual step: luma bits 0-3, chroma 0x10 (DC) and 0x20 (AC);
// AVC_CBP_INTRA16 marks an Intra 16x16 macroblock (DC block, mb_qp_delta always read).
inline constexpr uint32_t AVC_CBP_INTRA16 = 0x200;

// Factors that leave a level as it is: (level x 64 + 32) >> 6.
inline constexpr int32_t kAvcUnitRow[64] = {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
                                            64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
                                            64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
                                            64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64};

inline int16_t AvcSaturate16(int32_t v) {
    return int16_t(std::clamp(v, -32768, 32767));
}

// Places in the work buffer work of the current macroblock's blocks: luma 4x4 block blk
// (luma4x4BlkIdx), and chroma block k (0-3, raster) of Cb (plane 0) or Cr (plane 1).
inline uint8_t* AvcReconLumaBlock(const AvcRecon* recon, uint8_t* work, int blk) {
    return work + 4 * recon->BlockTable[blk].LumaDst;
}
inline uint8_t* AvcReconChromaBlock(uint8_t* work, int plane, int k) {
    return work + (plane ? AVC_WORK_CR : AVC_WORK_CB) + (k & 1) * 4 + (k >> 1) * 4 * AVC_WORK_STRIDE;
}

// The BlockNbMissing bytes of the four 4x4 blocks of the 8x8 block at 4x4 block blk, packed
// into the word the 8x8 intra predictions take (block blk in the low byte).
inline uint32_t AvcBlockNbMissing8x8(const AvcMbState* mb, int blk) {
    return mb->BlockNbMissing[blk] | uint32_t(mb->BlockNbMissing[blk + 1]) << 8 |
           uint32_t(mb->BlockNbMissing[blk + 2]) << 16 | uint32_t(mb->BlockNbMissing[blk + 3]) << 24;
}

// The Intra 16x16 prediction (PredIntra16x16 index, 0 DC, 1 horizontal, 2 vertical, 3 plane)
// and the chroma prediction of both planes (intra_chroma_pred_mode + 1) of the macroblock.
inline void AvcReconPredIntra16x16(const AvcRecon* recon, int mode) {
    AvcMbState* mb = recon->Mb;
    recon->Dsp->PredIntra16x16[mode](mb->WorkBuf + AVC_WORK_LUMA, mb->BlockNbMissing[0]);
}
inline void AvcReconPredChroma(const AvcRecon* recon, int mode) {
    AvcMbState* mb = recon->Mb;
    recon->Dsp->PredChroma[mode](mb->WorkBuf + AVC_WORK_CB, mb->BlockNbMissing[0]);
    recon->Dsp->PredChroma[mode](mb->WorkBuf + AVC_WORK_CR, mb->BlockNbMissing[0]);
}

// The 384 I_PCM samples (256 luma, 64 Cb, 64 Cr) into the work buffer.
void AvcReconPcm(const AvcRecon* recon, const uint8_t* samples);

// Intra residual DPCM of lossless coding: mode 0 accumulates an n x n residual down its
// columns, 1 along its rows; any other mode leaves it.
inline void AvcIntraDpcm(int32_t* r, int n, int stride, int mode) {
    if (mode == 0) {
        for (int y = 1; y < n; y++)
            for (int x = 0; x < n; x++)
                r[y * stride + x] += r[(y - 1) * stride + x];
    } else if (mode == 1) {
        for (int y = 0; y < n; y++)
            for (int x = 1; x < n; x++)
                r[y * stride + x] += r[y * stride + x - 1];
    }
}

// The DPCM mode of a chroma (intra_chroma_pred_mode + 1) or Intra 16x16 (PredIntra16x16
// index) prediction: 0 vertical, 1 horizontal, -1 none.
inline int AvcDpcmModeOfChroma(int chromaMode) {
    return chromaMode == 3 ? 0 : chromaMode == 2 ? 1 : -1;
}
inline int AvcDpcmModeOf16x16(int predIndex) {
    return predIndex == 2 ? 0 : predIndex == 1 ? 1 : -1;
}

// Adds an n x n residual (n a multiple of 4) in raster order to dst through the bypass
// routine, each 4x4 block handed over in the coefficient layout of the installed set.
inline void AvcBypassAddResidual(const AvcRecon* recon, uint8_t* dst, const int32_t* r, int stride, int n) {
    const bool transposed = recon->ScanLayout4x4 != 0;
    for (int by = 0; by < n; by += 4) {
        for (int bx = 0; bx < n; bx += 4) {
            alignas(8) int16_t block[16]; // the Wireless MMX bypass loads it as 8-byte units
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++)
                    block[transposed ? x * 4 + y : y * 4 + x] = AvcSaturate16(r[(by + y) * stride + bx + x]);
            recon->Dsp->BypassAdd4x4(dst + by * AVC_WORK_STRIDE + bx, block);
        }
    }
}

// The dequantisation row of a 4x4 list (0-5) at a QP, and the QP of a chroma plane.
inline const int32_t* AvcReconRow4x4(const AvcPps* pps, int list, int qp) {
    return pps->Dequant[list] + 16 * qp;
}
inline int AvcReconChromaQp(const AvcPps* pps, int qpY, int plane) {
    const int offset = plane ? pps->SecondChromaQpOffset : pps->ChromaQpOffset;
    return AvcChromaQp[std::clamp(qpY + offset, 0, 51)];
}

// The luma residual of an Intra 16x16 macroblock: the DC block, then the AC blocks.
template <bool Bypass, typename Coeffs>
void AvcReconLuma16x16(Coeffs coeffs, uint32_t cbp, int predIndex) {
    auto* slice = coeffs.Slice;
    const AvcRecon* recon = &slice->Recon;
    AvcMbState* mb = &slice->Mb;
    const uint8_t* raster = recon->Scan4x4Raster;
    alignas(16) int16_t c[16];
    int32_t dc[16];
    if constexpr (Bypass) {
        static constexpr uint8_t kRasterOfBlock[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
        if (coeffs.LumaDcLevels(c, raster)) {
            for (int i = 0; i < 16; i++)
                dc[i] = c[kRasterOfBlock[i]];
        } else {
            memset(dc, 0, sizeof dc);
        }
        int32_t r[256];
        for (int blk = 0; blk < 16; blk++) {
            int coded = 0;
            if (cbp & 15)
                coded = coeffs.LumaAc(c, blk, kAvcUnitRow, raster);
            else
                mb->NnzCache[kAvcBlockPos[blk]] = 0;
            if (!coded)
                memset(c, 0, sizeof c);
            c[0] = AvcSaturate16(dc[blk]);
            const AvcBlockEntry& e = recon->BlockTable[blk];
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++)
                    r[(e.Y / 4 + y) * 16 + e.X / 4 + x] = c[y * 4 + x];
        }
        AvcIntraDpcm(r, 16, 16, AvcDpcmModeOf16x16(predIndex));
        AvcBypassAddResidual(recon, mb->WorkBuf + AVC_WORK_LUMA, r, 16, 16);
    } else {
        const AvcDspTable* dsp = &slice->Dsp;
        uint8_t* const work = mb->WorkBuf;
        const int32_t* row = AvcReconRow4x4(slice->Header.Pps, 0, slice->QpY);
        coeffs.LumaDc(c, raster, row[0], dc);
        for (int blk = 0; blk < 16; blk++) {
            uint8_t* dst = AvcReconLumaBlock(recon, work, blk);
            int coded = 0;
            if (cbp & 15)
                coded = coeffs.LumaAc(c, blk, row, recon->Scan4x4);
            else
                mb->NnzCache[kAvcBlockPos[blk]] = 0;
            if (coded) {
                c[0] = AvcSaturate16(dc[blk]);
                dsp->Idct4x4Add(dst, c, mb->LastScanIdx);
            } else if (dc[blk]) {
                dsp->IdctDc4x4Add(dst, dc[blk]);
            }
        }
    }
}

// The luma residual of I_NxN and inter macroblocks, 4x4 or 8x8 transform; with predictIntra
// the intra prediction of each block runs just before its residual.
template <bool Bypass, typename Coeffs>
void AvcReconLumaBlocks(Coeffs coeffs, uint32_t flags, uint32_t cbp, bool predictIntra) {
    auto* slice = coeffs.Slice;
    const AvcRecon* recon = &slice->Recon;
    AvcMbState* mb = &slice->Mb;
    const AvcDspTable* dsp = &slice->Dsp;
    const AvcPps* pps = slice->Header.Pps;
    const int qp = slice->QpY;
    uint8_t* const work = mb->WorkBuf;
    const bool intra = (flags & MBF_INTRA) != 0 || predictIntra;
    if (flags & MBF_T8X8) {
        alignas(16) int16_t c[80];
        const int32_t* row = Bypass ? kAvcUnitRow : pps->Dequant[intra ? 6 : 7] + 64 * qp;
        for (int b8 = 0; b8 < 4; b8++) {
            const int blk = 4 * b8;
            uint8_t* dst = AvcReconLumaBlock(recon, work, blk);
            if (predictIntra)
                dsp->PredIntra8x8[mb->IntraModeCache[kAvcBlockPos[blk]]](dst, AvcBlockNbMissing8x8(mb, blk));
            if (!(cbp & (1u << b8))) {
                for (int k = 0; k < 4; k++)
                    mb->NnzCache[kAvcBlockPos[blk + k]] = 0;
                continue;
            }
            const int last = coeffs.Luma8x8(c, blk, row);
            if (last < 0)
                continue;
            if constexpr (Bypass) {
                const int mode = mb->IntraModeCache[kAvcBlockPos[blk]];
                if (predictIntra && mode <= 1) {
                    int32_t r[64];
                    for (int i = 0; i < 64; i++)
                        r[i] = c[16 + i];
                    AvcIntraDpcm(r, 8, 8, mode);
                    AvcBypassAddResidual(recon, dst, r, 8, 8);
                } else {
                    dsp->BypassAdd8x8(dst, c + 16, last);
                }
            } else {
                dsp->Idct8x8Add(dst, c + 16, last);
            }
        }
        return;
    }
    const int32_t* row = Bypass ? kAvcUnitRow : AvcReconRow4x4(pps, intra ? 0 : 3, qp);
    const uint8_t* scan = Bypass ? recon->Scan4x4Raster : recon->Scan4x4;
    alignas(16) int16_t c[16];
    for (int blk = 0; blk < 16; blk++) {
        uint8_t* dst = AvcReconLumaBlock(recon, work, blk);
        if (predictIntra)
            dsp->PredIntra4x4[mb->IntraModeCache[kAvcBlockPos[blk]]](dst, mb->BlockNbMissing[blk]);
        if (!(cbp & (1u << (blk >> 2)))) {
            mb->NnzCache[kAvcBlockPos[blk]] = 0;
            continue;
        }
        if (!coeffs.Luma4x4(c, blk, row, scan))
            continue;
        if constexpr (Bypass) {
            // Read in raster order for the DPCM; the bypass add hands it over in the set's layout.
            int32_t r[16];
            for (int i = 0; i < 16; i++)
                r[i] = c[i];
            const int mode = mb->IntraModeCache[kAvcBlockPos[blk]];
            if (predictIntra && mode <= 1)
                AvcIntraDpcm(r, 4, 4, mode);
            AvcBypassAddResidual(recon, dst, r, 4, 4);
        } else {
            dsp->Idct4x4Add(dst, c, mb->LastScanIdx);
        }
    }
}

// The chroma residual: both DC blocks, then the AC blocks of Cb and of Cr.
template <bool Bypass, typename Coeffs>
void AvcReconChroma(Coeffs coeffs, uint32_t flags, uint32_t cbp, int chromaMode) {
    auto* slice = coeffs.Slice;
    const AvcRecon* recon = &slice->Recon;
    AvcMbState* mb = &slice->Mb;
    if (!(cbp & 0x30)) {
        for (int i = 16; i < 24; i++)
            mb->NnzCache[kAvcBlockPos[i]] = 0;
        return;
    }
    const AvcDspTable* dsp = &slice->Dsp;
    uint8_t* const work = mb->WorkBuf;
    const bool intra = (flags & MBF_INTRA) != 0;
    const uint8_t* raster = recon->Scan4x4Raster;
    alignas(16) int16_t c[16];
    int32_t dc[2][4];
    const int32_t* rows[2];
    for (int plane = 0; plane < 2; plane++) {
        if constexpr (Bypass) {
            rows[plane] = kAvcUnitRow;
            if (coeffs.ChromaDcLevels(plane, c, raster)) {
                dc[plane][0] = c[7];
                dc[plane][1] = c[11];
                dc[plane][2] = c[14];
                dc[plane][3] = c[15];
            } else {
                memset(dc[plane], 0, sizeof dc[plane]);
            }
        } else {
            const AvcPps* pps = slice->Header.Pps;
            rows[plane] = AvcReconRow4x4(pps, (intra ? 1 : 4) + plane, AvcReconChromaQp(pps, slice->QpY, plane));
            coeffs.ChromaDc(plane, c, raster, rows[plane][0], dc[plane]);
        }
    }
    const uint8_t* scan = Bypass ? raster : recon->Scan4x4;
    for (int plane = 0; plane < 2; plane++) {
        [[maybe_unused]] int32_t r[64];
        for (int k = 0; k < 4; k++) {
            const int blk = 16 + 4 * plane + k;
            int coded = 0;
            if (cbp & 0x20)
                coded = coeffs.ChromaAc(c, blk, rows[plane], scan);
            else
                mb->NnzCache[kAvcBlockPos[blk]] = 0;
            if constexpr (Bypass) {
                if (!coded)
                    memset(c, 0, sizeof c);
                c[0] = AvcSaturate16(dc[plane][k]);
                for (int y = 0; y < 4; y++)
                    for (int x = 0; x < 4; x++)
                        r[((k >> 1) * 4 + y) * 8 + (k & 1) * 4 + x] = c[y * 4 + x];
            } else {
                uint8_t* dst = AvcReconChromaBlock(work, plane, k);
                if (coded) {
                    c[0] = AvcSaturate16(dc[plane][k]);
                    dsp->Idct4x4Add(dst, c, mb->LastScanIdx);
                } else if (dc[plane][k]) {
                    dsp->IdctDc4x4Add(dst, dc[plane][k]);
                }
            }
        }
        if constexpr (Bypass) {
            AvcIntraDpcm(r, 8, 8, intra ? AvcDpcmModeOfChroma(chromaMode) : -1);
            AvcBypassAddResidual(recon, AvcReconChromaBlock(work, plane, 0), r, 8, 8);
        }
    }
}

// The residual of a macroblock after its mb_qp_delta, at the slice's QpY: the luma blocks
// (the DC and AC blocks of Intra 16x16, else the 4x4 or 8x8 blocks with the intra prediction
// of each when intraNxN), then the chroma blocks; transform bypass throughout at QP 0 when the
// sequence asks for it. flags are the macroblock's (Intra 16x16 with its PredIntra16x16 index
// in bits 14-15), cbp the cbp word and chromaMode the intra chroma mode
// (intra_chroma_pred_mode + 1).
template <typename Coeffs>
void AvcReconResidual(Coeffs coeffs, uint32_t flags, uint32_t cbp, int chromaMode, bool intraNxN) {
    auto* slice = coeffs.Slice;
    if (slice->Header.Sps->TransformBypass && slice->QpY == 0) {
        if (cbp & AVC_CBP_INTRA16)
            AvcReconLuma16x16<true>(coeffs, cbp, int(flags >> 14) & 3);
        else
            AvcReconLumaBlocks<true>(coeffs, flags, cbp, intraNxN);
        AvcReconChroma<true>(coeffs, flags, cbp, chromaMode);
        return;
    }
    if (cbp & AVC_CBP_INTRA16)
        AvcReconLuma16x16<false>(coeffs, cbp, int(flags >> 14) & 3);
    else
        AvcReconLumaBlocks<false>(coeffs, flags, cbp, intraNxN);
    AvcReconChroma<false>(coeffs, flags, cbp, chromaMode);
}
