// The reconstruction step both entropy layers call: the picture's geometry, inter prediction
// (plain, averaged and weighted), the write-back and border planes, and I_PCM macroblocks.
#include "h264/avc_recon.h"

#include "h264/avc_decoder.h"
#include "h264/avc_mb_state.h"
#include "h264/avc_picture.h"
#include "h264/avc_refs.h"

namespace {

// The explicit weights of a reference id in list 0 or 1.
const AvcWeight& WeightOf(const AvcSliceRefs* refs, int list, uint32_t id) {
    // The mask keeps the low bits of the id as the table index, so higher bits an id may carry are
    // ignored.
    return refs->WeightTable[list][id & (AVC_ID_COUNT - 1)];
}

// The block table stores the luma position in units of 4 bytes; multiplying by 4 restores the byte
// offset.
uint8_t* LumaDst(const AvcRecon* recon, uint8_t* buffer) {
    return buffer + 4 * recon->CurBlock->LumaDst;
}

// Block 0 has code 0, so its chroma starts 568 bytes after its luma. One block to the right moves
// luma by 4 bytes and the code by 1, which leaves the 2-byte step of half-width chroma; one block
// down takes 64 bytes off the luma step.
uint8_t* ChromaDst(const AvcRecon* recon, uint8_t* buffer) {
    return LumaDst(recon, buffer) + 568 - 2 * recon->CurBlock->ChromaCode;
}

// Predicts the current block into buffer (the work buffer or a temporary laid out like it);
// average selects the averaging kernels (groups 3 to 5).
void Predict(const AvcRecon* recon, uint8_t* buffer, uint32_t id, int mvx, int mvy, int group, bool average) {
    const AvcBlockEntry* block = recon->CurBlock;
    // Positions are in quarter pixels from PlaneBase, border included. In column 0, a block with X
    // 16 and mvx 5 gives 128 + 16 + 5 = 149: whole pixel 37 (32 of border, 4 of block, 1 of
    // motion) and fraction 1.
    const int x = AvcClampPos(mvx + recon->MbX + block->X, recon->LimitX);
    const int y = AvcClampPos(mvy + recon->MbY + block->Y, recon->LimitY);
    const uint8_t* plane = recon->Refs->RefPlane[id & 31];
    const int pitch = recon->Pitch;
    const int kernel = average ? group + 3 : group;
    recon->Dsp->McLuma[AvcMcLumaIndex(kernel, x & 3, y & 3)](LumaDst(recon, buffer),
                                                             plane + pitch * (y >> 2) + (x >> 2), pitch);
    // The same number read in eighths is the chroma position, as chroma has half the resolution:
    // 149 gives sample 18 and fraction 5. Cb and Cr share each row, Cr half a pitch further on.
    const uint8_t* chroma = plane + recon->LumaPlaneSize + pitch * (y >> 3) + (x >> 3);
    uint8_t* dst = ChromaDst(recon, buffer);
    recon->Dsp->McChroma[kernel](dst, chroma, pitch, x & 7, y & 7);
    recon->Dsp->McChroma[kernel](dst + 16, chroma + pitch / 2, pitch, x & 7, y & 7);
}

// Moves the offset and the rounding term in front of the kernel's right shift, so one addition
// does both. Offset 3 with logWd 5 gives 96 + 16 = 112; logWd 0 has no rounding term, and the test
// avoids a shift by -1.
int FoldedOffset(int offset, int logWd) {
    return (offset << logWd) + (logWd > 0 ? 1 << (logWd - 1) : 0);
}

// Weights the block in place, so the prediction must already be in the work buffer. Value holds
// weight and offset pairs for luma, Cb and Cr.
void WeightUni(AvcRecon* recon, int list, uint32_t id, int group) {
    const AvcSliceRefs* refs = recon->Refs;
    const int16_t* w = WeightOf(refs, list, id).Value;
    uint8_t* luma = LumaDst(recon, recon->Mb->WorkBuf);
    // Luma is twice as wide as chroma, so its kernel index is one higher for the same group.
    recon->Dsp->WeightUni[group + 1](luma, refs->LumaLog2Denom, w[0], FoldedOffset(w[1], refs->LumaLog2Denom));
    if (!refs->ChromaWeighted)
        return;
    uint8_t* chroma = ChromaDst(recon, recon->Mb->WorkBuf);
    const int logWd = refs->ChromaLog2Denom;
    recon->Dsp->WeightUni[group](chroma, logWd, w[2], FoldedOffset(w[3], logWd));
    recon->Dsp->WeightUni[group](chroma + 16, logWd, w[4], FoldedOffset(w[5], logWd));
}

// Combines the list-1 prediction in second with the list-0 prediction in the work buffer.
void WeightBi(AvcRecon* recon, const uint8_t* second, int group, int shift, const int w0[3], const int w1[3],
              const int offset[3]) {
    uint8_t* work = recon->Mb->WorkBuf;
    // Kept as offsets rather than pointers because both buffers have the same layout.
    const ptrdiff_t luma = LumaDst(recon, work) - work;
    const ptrdiff_t chroma = ChromaDst(recon, work) - work;
    recon->Dsp->WeightBi[group + 1](work + luma, second + luma, shift, w0[0], w1[0], offset[0]);
    recon->Dsp->WeightBi[group](work + chroma, second + chroma, shift, w0[1], w1[1], offset[1]);
    recon->Dsp->WeightBi[group](work + chroma + 16, second + chroma + 16, shift, w0[2], w1[2], offset[2]);
}

} // namespace

// Stores the pointers without taking ownership, so mb, refs and dsp must outlive their use here.
// AvcReconSetup reads the scan layout kept by this call.
void AvcReconInit(AvcRecon* recon, AvcMbState* mb, const AvcSliceRefs* refs, const AvcDspTable* dsp) {
    recon->Mb = mb;
    recon->Refs = refs;
    recon->Dsp = dsp;
    recon->ScanLayout4x4 = dsp->ScanLayout4x4;
    for (int i = 0; i < 16; i++) {
        // luma4x4BlkIdx to the block's position in 4x4 units.
        const int bx = (i & 1) | ((i >> 1) & 2);
        // Index 6 (binary 0110) gives bx 2 and by 1: 8 pixels right and 4 down.
        const int by = ((i >> 1) & 1) | ((i >> 2) & 2);
        AvcBlockEntry& e = recon->BlockTable[i];
        e.CachePos = kAvcBlockPos[i];
        e.X = uint8_t(16 * bx);
        e.Y = uint8_t(16 * by);
        e.LumaDst = uint16_t((AVC_WORK_LUMA + 4 * by * AVC_WORK_STRIDE + 4 * bx) / 4);
        e.ChromaCode = uint8_t(32 * by + bx);
        e.Unused = 0;
    }
    recon->CurBlock = &recon->BlockTable[0];
}

// Must run before AvcReconSetup, which derives the plane origins and the width from these values.
void AvcReconSetGeometry(AvcRecon* recon, const AvcSps* sps) {
    recon->WidthMbs = sps->WidthMbs;
    recon->HeightMbs = sps->HeightMbs;
    recon->PlanePitch = sps->Pitch;
    recon->Pitch = sps->Pitch;
    recon->LumaPlaneSize = sps->LumaPlaneSize;
    // The 40 pixels are the 32-pixel left border plus 8 beyond the picture's edge; the factor 4
    // turns them into quarter pixels. LimitY works alike.
    recon->LimitX = (sps->WidthMbs * 16 + 40) * 4;
    recon->LimitY = (sps->HeightMbs * 16 + 40) * 4;
}

void AvcReconSetup(AvcRecon* recon, const AvcPicture* picture, int deblockMode, int weightMode) {
    recon->WeightMode = uint8_t(weightMode);
    recon->DeblockMode = uint8_t(deblockMode);
    recon->Pitch = recon->PlanePitch;
    recon->PlaneBase = picture->PlaneBase;
    // Pitch + 1 is one row down and one pixel right, so this skips 32 border rows and columns;
    // chroma skips 16 of each.
    recon->LumaOrigin = picture->PlaneBase + (recon->Pitch + 1) * 32;
    recon->ChromaOrigin = picture->PlaneBase + recon->LumaPlaneSize + (recon->Pitch + 1) * 16;
    recon->WidthPx = recon->WidthMbs * 16;
    recon->Scan4x4 = AvcScan4x4(recon->ScanLayout4x4);
    recon->Scan4x4Raster = AvcScan4x4(0);
    // Bi-prediction takes two calls: PredBiL0 leaves its result in the work buffer, then PredBiL1
    // combines its own with it, so the order matters.
    switch (weightMode) {
    case AVC_WEIGHT_EXPLICIT:
        recon->PredL0 = AvcPredWeightedL0;
        // The first half stays unweighted, since AvcPredBiWeighted applies both weights together
        // and rounds only once.
        recon->PredBiL0 = AvcPredPut;
        recon->PredL1 = AvcPredWeightedL1;
        recon->PredBiL1 = AvcPredBiWeighted;
        break;
    case AVC_WEIGHT_IMPLICIT:
        recon->PredL0 = recon->PredBiL0 = recon->PredL1 = AvcPredPut;
        recon->PredBiL1 = AvcPredBiImplicit;
        break;
    default:
        recon->PredL0 = recon->PredBiL0 = recon->PredL1 = AvcPredPut;
        recon->PredBiL1 = AvcPredAvg;
        break;
    }
}

// The + 2 is the 32-pixel border, 2 macroblocks of 64 quarter pixels, which motion positions
// include and LumaOrigin has already skipped.
void AvcReconSetMb(AvcRecon* recon, int column, int row) {
    recon->MbY = (row + 2) * 64;
    recon->MbX = (column + 2) * 64;
    recon->DstY = recon->LumaOrigin + 16 * (column + row * recon->Pitch);
    recon->DstU = recon->ChromaOrigin + 8 * (column + row * recon->Pitch);
    recon->DstV = recon->DstU + recon->Pitch / 2;
}

// Steps right within a row only; MbY stays, so a new row needs AvcReconSetMb.
void AvcReconNextMb(AvcRecon* recon) {
    recon->MbX += 64;
    recon->DstY += 16;
    recon->DstU += 8;
    recon->DstV += 8;
}

void AvcPredPut(AvcRecon* recon, uint32_t id, int mvx, int mvy, int group) {
    Predict(recon, recon->Mb->WorkBuf, id, mvx, mvy, group, false);
}

void AvcPredAvg(AvcRecon* recon, uint32_t id, int mvx, int mvy, int group) {
    Predict(recon, recon->Mb->WorkBuf, id, mvx, mvy, group, true);
}

void AvcPredWeightedL0(AvcRecon* recon, uint32_t id, int mvx, int mvy, int group) {
    Predict(recon, recon->Mb->WorkBuf, id, mvx, mvy, group, false);
    WeightUni(recon, 0, id, group);
}

void AvcPredWeightedL1(AvcRecon* recon, uint32_t id, int mvx, int mvy, int group) {
    Predict(recon, recon->Mb->WorkBuf, id, mvx, mvy, group, false);
    WeightUni(recon, 1, id, group);
}

void AvcPredBiWeighted(AvcRecon* recon, uint32_t id, int mvx, int mvy, int group) {
    alignas(16) uint8_t second[AVC_WORK_SIZE];
    Predict(recon, second, id, mvx, mvy, group, false);
    const AvcSliceRefs* refs = recon->Refs;
    // The id argument belongs to list 1. The list-0 id comes from the motion cache, which must
    // still hold this block's list-0 entry.
    const uint32_t id0 = AvcMotionRef(recon->Mb->MotionCache[AVC_CACHE_MV0][recon->CurBlock->CachePos]);
    const int16_t* a = WeightOf(refs, 0, id0).Value;
    const int16_t* b = WeightOf(refs, 1, id).Value;
    const int lumaWd = refs->LumaLog2Denom;
    const int chromaWd = refs->ChromaLog2Denom;
    const int w0[3] = {a[0], a[2], a[4]};
    const int w1[3] = {b[0], b[2], b[4]};
    // Folds the rounded mean of both offsets and the rounding term for a shift of logWd + 1.
    // Offsets 3 and 4 with logWd 5 give mean 4 and (8 + 1) << 5 = 288, which is 4 x 64 + 32.
    const int offset[3] = {(2 * ((a[1] + b[1] + 1) >> 1) + 1) << lumaWd,
                           (2 * ((a[3] + b[3] + 1) >> 1) + 1) << chromaWd,
                           (2 * ((a[5] + b[5] + 1) >> 1) + 1) << chromaWd};
    // Luma and chroma shifts differ; the chroma planes are combined in a second pass.
    uint8_t* work = recon->Mb->WorkBuf;
    const ptrdiff_t luma = LumaDst(recon, work) - work;
    const ptrdiff_t chroma = ChromaDst(recon, work) - work;
    recon->Dsp->WeightBi[group + 1](work + luma, second + luma, lumaWd + 1, w0[0], w1[0], offset[0]);
    recon->Dsp->WeightBi[group](work + chroma, second + chroma, chromaWd + 1, w0[1], w1[1], offset[1]);
    recon->Dsp->WeightBi[group](work + chroma + 16, second + chroma + 16, chromaWd + 1, w0[2], w1[2],
                                offset[2]);
}

void AvcPredBiImplicit(AvcRecon* recon, uint32_t id, int mvx, int mvy, int group) {
    const uint32_t id0 = AvcMotionRef(recon->Mb->MotionCache[AVC_CACHE_MV0][recon->CurBlock->CachePos]);
    const int v = recon->Refs->ImplicitWeight[id0 & 31][id & 31];
    // Equal weights reduce to the plain average: (32a + 32b + 32) >> 6 equals (a + b + 1) >> 1, so
    // no temporary buffer is needed.
    if (v == 0) {
        AvcPredAvg(recon, id, mvx, mvy, group);
        return;
    }
    alignas(16) uint8_t second[AVC_WORK_SIZE];
    Predict(recon, second, id, mvx, mvy, group, false);
    // The weights sum to 64, matching the shift of 6, with 32 as rounding: v = 16 gives 48 for
    // list 0 and 16 for list 1.
    const int w0[3] = {32 + v, 32 + v, 32 + v};
    const int w1[3] = {32 - v, 32 - v, 32 - v};
    const int offset[3] = {32, 32, 32};
    WeightBi(recon, second, group, 6, w0, w1, offset);
}

// Reads DeblockBuf, not the WorkBuf that the predictions and AvcReconPcm fill.
void AvcReconWriteBack(AvcRecon* recon) {
    const AvcPlaneDst dst = {recon->DstY, recon->DstU, recon->DstV, recon->Pitch};
    recon->Dsp->WriteBackMb(&dst, recon->Mb->DeblockBuf);
}

AvcBorderPlanes AvcReconBorderPlanes(const AvcRecon* recon) {
    return {recon->LumaOrigin, recon->ChromaOrigin, recon->Pitch, recon->WidthMbs * 16, recon->HeightMbs * 16};
}

// samples must hold 384 bytes: 256 of luma, then 64 of Cb from 256 and 64 of Cr from 320, packed
// without row gaps.
void AvcReconPcm(const AvcRecon* recon, const uint8_t* samples) {
    uint8_t* work = recon->Mb->WorkBuf;
    for (int y = 0; y < 16; y++)
        memcpy(work + AVC_WORK_LUMA + y * AVC_WORK_STRIDE, samples + 16 * y, 16);
    for (int y = 0; y < 8; y++) {
        memcpy(work + AVC_WORK_CB + y * AVC_WORK_STRIDE, samples + 256 + 8 * y, 8);
        memcpy(work + AVC_WORK_CR + y * AVC_WORK_STRIDE, samples + 320 + 8 * y, 8);
    }
}
