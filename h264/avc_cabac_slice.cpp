// The CABAC I, P and B slice loops and their macroblocks: skipped, inter, direct and intra,
// with the residual of each.
#include "h264/avc_cabac_slice.h"

#include <cstring>

#include "h264/avc_bits.h"
#include "h264/avc_cabac_mb.h"
#include "h264/avc_cabac_residual.h"
#include "h264/avc_cavlc.h"
#include "h264/avc_cavlc_inter.h"
#include "h264/avc_cavlc_mb.h"
#include "h264/avc_decoder.h"
#include "h264/avc_inter.h"
#include "h264/avc_slice_context.h"
#include "tables/h264_tables.h"

namespace {

// Decodes CABAC slices one macroblock at a time, parsing and reconstructing in the same pass.
// CabacSliceLoop starts the engine and then calls the slice type's handler, which reads the skip
// flag and type where they apply and hands over to the skip, direct, inter or intra function.
// Apart from I_PCM, these end in AvcCabacResidual, which reads the coefficients through
// CabacCoeffs. They share the slice context: its engine, context states, macroblock caches and row
// arrays. A row array entry describes the macroblock above until the current one overwrites it, so
// neighbour values must be read before the new ones are stored.
int CabacColumn(const AvcMbState* mb) { return mb->MbAddr & 63; }

// The CABAC blocks as the reconstruction step (h264/avc_recon.h) reads them.
struct CabacCoeffs {
    // Borrowed from the caller. The methods are const, yet through this pointer they advance the
    // engine and change the states, NnzCache and CbpWord.
    AvcSliceContext* Slice;

    // An uncoded block leaves the coefficient buffer untouched, so dc is zeroed here rather than
    // computed from old contents.
    void LumaDc(int16_t* c, const uint8_t* raster, int32_t scale, int32_t dc[16]) const {
        if (LumaDcLevels(c, raster))
            AvcLumaDcTransform(c, scale, dc);
        else
            memset(dc, 0, 16 * sizeof(int32_t));
    }
    bool LumaDcLevels(int16_t* c, const uint8_t* raster) const {
        // The 0 selects the first DC bit of CbpWord, bit 6, both for the neighbour test and for
        // the flag that is set.
        return AvcCabacBlockRaw(&Slice->Cabac, Slice->CabacStates, &Slice->Mb, c, AVC_CABAC_CAT_LUMA_DC, 0,
                                raster) != 0;
    }
    int LumaAc(int16_t* c, int blk, const int32_t* row, const uint8_t* scan) const {
        return AvcCabacBlock(&Slice->Cabac, Slice->CabacStates, &Slice->Mb, c, blk, AVC_CABAC_CAT_LUMA_AC, row, scan);
    }
    int Luma4x4(int16_t* c, int blk, const int32_t* row, const uint8_t* scan) const {
        return AvcCabacBlock(&Slice->Cabac, Slice->CabacStates, &Slice->Mb, c, blk, AVC_CABAC_CAT_LUMA_4X4, row,
                             scan);
    }
    // Always coded: the last scan index.
    int Luma8x8(int16_t* c, int blk, const int32_t* row) const {
        // The 64 coefficients start 16 entries into the buffer, so c must have room for at least
        // 80 values.
        return AvcCabacBlock8x8(&Slice->Cabac, Slice->CabacStates, &Slice->Mb, c + 16, blk, row);
    }
    void ChromaDc(int plane, int16_t* c, const uint8_t* raster, int32_t scale, int32_t dc[4]) const {
        if (ChromaDcLevels(plane, c, raster))
            AvcChromaDcTransform(c, scale, dc);
        else
            memset(dc, 0, 4 * sizeof(int32_t));
    }
    bool ChromaDcLevels(int plane, int16_t* c, const uint8_t* raster) const {
        // Plane 0 uses DC bit 7 and plane 1 bit 8. Only scan indices 12-15 are read from raster,
        // so it must have 16 entries.
        return AvcCabacBlockRaw(&Slice->Cabac, Slice->CabacStates, &Slice->Mb, c, AVC_CABAC_CAT_CHROMA_DC, 1 + plane,
                                raster) != 0;
    }
    int ChromaAc(int16_t* c, int blk, const int32_t* row, const uint8_t* scan) const {
        return AvcCabacBlock(&Slice->Cabac, Slice->CabacStates, &Slice->Mb, c, blk, AVC_CABAC_CAT_CHROMA_AC, row,
                             scan);
    }
};

void CabacPcm(AvcSliceContext* slice, uint32_t flags) {
    AvcMbState* mb = &slice->Mb;
    const uint8_t* bytes;
    // If the samples would run past the data, the fault ends the slice loop after this macroblock;
    // the state below is still written so that the caches stay filled.
    if (AvcCabacPcmSamples(&slice->Cabac, &bytes))
        AvcReconPcm(&slice->Recon, bytes);
    else
        slice->Fault = 1;
    // An I_PCM macroblock has no coded block flags of its own, so its blocks are marked for the
    // neighbours' contexts to count as coded.
    for (int i = 0; i < 24; i++)
        mb->NnzCache[kAvcBlockPos[i]] = NNZ_PCM;
    mb->QpDeltaNonZero = 0;
    // All luma, chroma and DC bits are set, so later macroblocks see this one as fully coded.
    mb->RowCbp[CabacColumn(mb)] = 0xFF;
    AvcMbResidualTail(mb, slice, flags);
}

// The prediction modes of an I_NxN macroblock (4x4 or 8x8) into IntraModeCache.
void CabacIntraModes(AvcSliceContext* slice, bool t8x8) {
    // The shared walk works out the predicted mode of a block and this callback returns the final
    // one. The block number is ignored because the contexts do not depend on it.
    AvcIntraModes(&slice->Mb, t8x8, [slice](int, int predicted) {
        return AvcCabacIntraMode(&slice->Cabac, slice->CabacStates, predicted);
    });
}

struct CabacShape {
    int Width, Height; // 4x4 blocks
};
// Indexed by the AVC_PART values, so the order here must match theirs.
constexpr CabacShape kCabacShapes[7] = {{4, 4}, {4, 2}, {2, 4}, {2, 2}, {2, 1}, {1, 2}, {1, 1}};

// A partition at CurBlock: its difference from the neighbours' sums, kept in the difference
// cache, then the prediction, cache words and compensation of the motion layer.
void CabacPart(AvcSliceContext* slice, int shape, uint32_t ref, int list, int entry, int w) {
    AvcMbState* mb = &slice->Mb;
    const int block = slice->Inter.CurBlock;
    const int pos = kAvcBlockPos[block];
    // The caller must have set CurBlock. The horizontal component is read completely before the
    // vertical one, and both sums come from the cache before this partition's own difference is
    // written.
    const int mvdx = AvcCabacMvd(&slice->Cabac, slice->CabacStates, AvcCabacMvdSum(mb, list, pos, 0), AVC_CABAC_MVD_X);
    const int mvdy = AvcCabacMvd(&slice->Cabac, slice->CabacStates, AvcCabacMvdSum(mb, list, pos, 1), AVC_CABAC_MVD_Y);
    // The next partition may lie beside this one, so the whole area is filled before it is
    // decoded. The clamped word serves contexts alone; the full difference goes to
    // AvcInterPartition.
    AvcInterFill(slice, AVC_CACHE_MVD0 + list, block, kCabacShapes[shape].Width, kCabacShapes[shape].Height,
                 AvcCabacMvdWord(mvdx, mvdy));
    AvcInterPartition(slice, shape, ref, list, entry, w, mvdx, mvdy);
}

// One sub-macroblock of a P_8x8 or B_8x8 walk.
void CabacSubMb(AvcSliceContext* slice, int k, uint32_t code, uint32_t ref, int list, int entry) {
    const int first = 4 * k;
    // The lower 8x4 and the fourth 4x4 of sub-macroblocks 0 and 2 have their top-right
    // neighbour in the next sub-macroblock, not decoded yet.
    const int lastWidth = (k & 1) ? 0 : -1;
    // A reference, so assigning cur sets the block that CabacPart reads.
    int& cur = slice->Inter.CurBlock;
    switch (code & 3) {
    case SMB_SHAPE_8X8:
        cur = first;
        CabacPart(slice, AVC_PART_8X8, ref, list, entry, 0);
        break;
    case SMB_SHAPE_8X4:
        cur = first;
        CabacPart(slice, AVC_PART_8X4, ref, list, entry, 2);
        cur = first + 2;
        CabacPart(slice, AVC_PART_8X4, ref, list, entry, lastWidth ? lastWidth : 2);
        break;
    case SMB_SHAPE_4X8:
        cur = first;
        CabacPart(slice, AVC_PART_4X8, ref, list, entry, 0);
        cur = first + 1;
        CabacPart(slice, AVC_PART_4X8, ref, list, entry, 0);
        break;
    default:
        for (int i = 0; i < 4; i++) {
            cur = first + i;
            // In sub-macroblock 2, blocks 8, 9 and 10 pass 1 and block 11 passes -1; in
            // sub-macroblock 3 all four pass 1.
            CabacPart(slice, AVC_PART_4X4, ref, list, entry, i == 3 && lastWidth ? lastWidth : 1);
        }
        break;
    }
    cur = first;
}

// ref_idx of the partition whose first block is block (8x8 block b8) in a list: the
// reference id, written into the partition's cache positions at once for the next one.
uint32_t CabacRef(AvcSliceContext* slice, int list, int block, int width, int height, int bSlice) {
    const AvcSliceRefs& refs = slice->Refs;
    const int n = refs.NumRefIdxActive[list];
    int index = 0;
    // With a single active reference the stream carries no ref_idx, so no bin may be read and
    // index 0 is used.
    if (n >= 2) {
        // Four 4x4 blocks make one 8x8 block, so block 8, the start of the lower half, gives b8 2.
        const int b8 = (block >> 2);
        const int inc = AvcCabacRefIdxInc(&slice->Mb, list, b8, refs.RefPicList[list][0], bSlice);
        index = AvcCabacRefIdx(&slice->Cabac, slice->CabacStates, inc, n);
    }
    const uint32_t id = refs.RefPicList[list][index & (AVC_MAX_LIST - 1)];
    // The vector is still 0 here; the id is what AvcCabacRefIdxInc needs when the next partition's
    // ref_idx is read.
    AvcInterFill(slice, list, block, width, height, AvcMotionPack(id, 0, 0));
    return id;
}

// The cbp word, the transform size when allowed, and the residual of an inter macroblock.
void CabacInterResidual(AvcSliceContext* slice, uint32_t flags, bool t8x8Allowed) {
    AvcMbState* mb = &slice->Mb;
    // The pattern comes before the transform flag in the stream, and the flag's presence depends
    // on the luma bits.
    const uint32_t cbp = AvcCabacCbp(&slice->Cabac, slice->CabacStates, AvcCabacNeighbourWord(mb, flags));
    // AvcCabacTransform8x8 must stay last in this chain: it consumes a bin, and the bin exists
    // only when the earlier conditions hold.
    if (t8x8Allowed && (cbp & 15) && slice->Header.Pps->Transform8x8Mode &&
        AvcCabacTransform8x8(&slice->Cabac, slice->CabacStates, mb->NbFlagsA, mb->NbFlagsB))
        flags |= MBF_T8X8;
    AvcCabacResidual(slice, flags, cbp, false);
}

} // namespace

void AvcCabacSkipP(AvcSliceContext* slice) {
    AvcMbState* mb = &slice->Mb;
    AvcLoadMotionEdges(mb, AVC_CACHE_MV0);
    AvcLoadMotionEdges(mb, AVC_CACHE_MVD0);
    // Entries are shifted by one: column + 1 is this macroblock and column its left neighbour,
    // which leaves entry 0 as the left neighbour of the first column.
    mb->RowChromaMode[CabacColumn(mb) + 1] = 0;
    AvcInterPSkip(slice);
    // A skipped macroblock has no vector difference, so zeros are stored for the sums of later
    // neighbours.
    AvcInterFill(slice, AVC_CACHE_MVD0, 0, 4, 4, 0);
    // With a pattern of 0 this reads no bins; it clears the coefficient flags and the delta state
    // and finishes the macroblock.
    AvcCabacResidual(slice, MBF_SHAPE_16X16 | MBF_SKIP, 0, false);
    AvcStoreMotionEdges(mb, AVC_CACHE_MV0);
    AvcStoreMotionEdges(mb, AVC_CACHE_MVD0);
}

void AvcCabacInterMbP(AvcSliceContext* slice, uint32_t flags) {
    AvcMbState* mb = &slice->Mb;
    AvcLoadMotionEdges(mb, AVC_CACHE_MV0);
    AvcLoadMotionEdges(mb, AVC_CACHE_MVD0);
    mb->RowChromaMode[CabacColumn(mb) + 1] = 0;
    const uint32_t shape = flags & MBF_SHAPE_MASK;
    bool t8x8Allowed = true;
    if (shape == MBF_SHAPE_16X16) {
        const uint32_t ref = CabacRef(slice, 0, 0, 4, 4, 0);
        slice->Inter.CurBlock = 0;
        CabacPart(slice, AVC_PART_16X16, ref, 0, AVC_PRED_L0, 0);
    } else if (shape == MBF_SHAPE_16X8) {
        // Both ref_idx values precede the first vector difference in the stream, so they are read
        // before any CabacPart call.
        const uint32_t ref0 = CabacRef(slice, 0, 0, 4, 2, 0);
        const uint32_t ref1 = CabacRef(slice, 0, 8, 4, 2, 0);
        slice->Inter.CurBlock = 0;
        CabacPart(slice, AVC_PART_16X8, ref0, 0, AVC_PRED_L0, 0);
        // Block 8 starts the lower 16x8 half; in the 8x16 case below, block 4 starts the right
        // half.
        slice->Inter.CurBlock = 8;
        CabacPart(slice, AVC_PART_16X8, ref1, 0, AVC_PRED_L0, 0);
    } else if (shape == MBF_SHAPE_8X16) {
        const uint32_t ref0 = CabacRef(slice, 0, 0, 2, 4, 0);
        const uint32_t ref1 = CabacRef(slice, 0, 4, 2, 4, 0);
        slice->Inter.CurBlock = 0;
        CabacPart(slice, AVC_PART_8X16, ref0, 0, AVC_PRED_L0, 0);
        slice->Inter.CurBlock = 4;
        CabacPart(slice, AVC_PART_8X16, ref1, 0, AVC_PRED_L0, 0);
    } else {
        uint32_t codes[4];
        for (int k = 0; k < 4; k++) {
            codes[k] = AvcSubMbP[AvcCabacSubMbTypeP(&slice->Cabac, slice->CabacStates) & 15];
            // A sub-macroblock split below 8x8 rules out the 8x8 transform, and its flag is then
            // not in the stream.
            if ((codes[k] & 3) != SMB_SHAPE_8X8)
                t8x8Allowed = false;
        }
        uint32_t refs[4];
        // The stream groups the four types, then the references, then the vectors, hence three
        // separate loops.
        for (int k = 0; k < 4; k++)
            refs[k] = CabacRef(slice, 0, 4 * k, 2, 2, 0);
        for (int k = 0; k < 4; k++)
            CabacSubMb(slice, k, codes[k], refs[k], 0, AVC_PRED_L0);
    }
    slice->Inter.CurBlock = 0;
    CabacInterResidual(slice, flags, t8x8Allowed);
    // Storing comes last, once the caches hold this macroblock's final motion for its right and
    // lower neighbours to load.
    AvcStoreMotionEdges(mb, AVC_CACHE_MV0);
    AvcStoreMotionEdges(mb, AVC_CACHE_MVD0);
}

namespace {

// The four caches of a B macroblock.
void CabacLoadAllEdges(AvcMbState* mb) {
    // Relies on the two motion and two difference caches having consecutive numbers.
    for (int cache = AVC_CACHE_MV0; cache <= AVC_CACHE_MVD1; cache++)
        AvcLoadMotionEdges(mb, cache);
}

void CabacStoreAllEdges(AvcMbState* mb) {
    for (int cache = AVC_CACHE_MV0; cache <= AVC_CACHE_MVD1; cache++)
        AvcStoreMotionEdges(mb, cache);
}

// The one or two partitions of a B macroblock (16x16, 16x8, 8x16): the lists each leaves
// unused, then the ref_idx of every list and partition, then their vectors.
void CabacPartitionsB(AvcSliceContext* slice, uint32_t flags) {
    const uint32_t shape = flags & MBF_SHAPE_MASK;
    const int parts = shape == MBF_SHAPE_16X16 ? 1 : 2;
    // Indexed by partition first and list second, whereas refs below is indexed by list first.
    const bool uses[2][2] = {
        {(flags & MBF_L0_P0) != 0, (flags & MBF_L1_P0) != 0},
        {(flags & MBF_L0_P1) != 0, (flags & MBF_L1_P1) != 0},
    };
    struct Place {
        int Block, Width, Height, Shape;
    };
    const auto placeOf = [&](int p) -> Place {
        if (shape == MBF_SHAPE_16X8)
            return {p ? 8 : 0, 4, 2, AVC_PART_16X8};
        if (shape == MBF_SHAPE_8X16)
            return {p ? 4 : 0, 2, 4, AVC_PART_8X16};
        return {0, 4, 4, AVC_PART_16X16};
    };
    // A partition that does not use a list reads as unused there, with no difference,
    // before any ref_idx.
    for (int l = 0; l < 2; l++) {
        for (int p = 0; p < parts; p++) {
            if (!uses[p][l]) {
                const Place place = placeOf(p);
                AvcInterFill(slice, l, place.Block, place.Width, place.Height, REF_NONE);
                AvcInterFill(slice, AVC_CACHE_MVD0 + l, place.Block, place.Width, place.Height, 0);
            }
        }
    }
    uint32_t refs[2][2] = {};
    // References go list by list, with both partitions of list 0 before those of list 1. CabacRef
    // fills the cache at once, so partition 1 sees the reference of partition 0.
    for (int l = 0; l < 2; l++) {
        for (int p = 0; p < parts; p++) {
            if (uses[p][l]) {
                const Place place = placeOf(p);
                refs[l][p] = CabacRef(slice, l, place.Block, place.Width, place.Height, 1);
            }
        }
    }
    for (int l = 0; l < 2; l++) {
        for (int p = 0; p < parts; p++) {
            if (!uses[p][l])
                continue;
            const bool both = uses[p][0] && uses[p][1];
            // A bi-predicted partition is visited once in each list's round. With 16x8, partition
            // 0 using both lists and partition 1 list 1 alone, the calls are partition 0 with
            // BI_L0, partition 0 with BI_L1, then partition 1 with L1.
            const int entry = l ? (both ? AVC_PRED_BI_L1 : AVC_PRED_L1) : (both ? AVC_PRED_BI_L0 : AVC_PRED_L0);
            const Place place = placeOf(p);
            slice->Inter.CurBlock = place.Block;
            CabacPart(slice, place.Shape, refs[l][p], l, entry, 0);
        }
    }
}

// The four sub-macroblocks of a B_8x8 macroblock: their types, the direct ones, the lists each
// leaves unused, then the ref_idx and the vectors. Adds MBF_DIRECT8 to flags when one is
// direct; true while the 8x8 transform stays allowed.
bool CabacSubMbsB(AvcSliceContext* slice, uint32_t* flags) {
    AvcMbState* mb = &slice->Mb;
    const int column = CabacColumn(mb);
    bool t8x8Allowed = true;
    uint32_t codes[4];
    uint32_t packed = 0;
    uint32_t direct = 0;
    for (int k = 0; k < 4; k++) {
        codes[k] = AvcSubMbB[AvcCabacSubMbTypeB(&slice->Cabac, slice->CabacStates) & 15];
        // Sub-macroblock k has its code in byte k of the word that AvcCavlcDirect8x8 takes.
        packed |= codes[k] << (8 * k);
        if (codes[k] & SMB_DIRECT)
            direct |= 1u << k;
        if ((codes[k] & 3) != SMB_SHAPE_8X8)
            t8x8Allowed = false;
    }
    if (direct) {
        // The bits must be set before the first CabacRef call, because AvcCabacRefIdxInc leaves
        // direct blocks out of the increment. RowDirect keeps them for the macroblock below.
        mb->DirectMask |= direct;
        mb->RowDirect[column] = uint8_t(direct);
        *flags |= MBF_DIRECT8;
        // Direct blocks allow the 8x8 transform only when direct_8x8_inference is on.
        t8x8Allowed = t8x8Allowed && slice->Inter.Direct8x8Inference;
        AvcCavlcDirect8x8(slice, packed);
    }
    for (int k = 0; k < 4; k++) {
        for (int l = 0; l < 2; l++) {
            const uint32_t listBit = l ? SMB_L1 : SMB_L0;
            if ((codes[k] & SMB_DIRECT) || !(codes[k] & listBit)) {
                // Direct sub-macroblocks are skipped here so that REF_NONE does not overwrite
                // their derived motion; their difference is still zeroed below.
                if (!(codes[k] & SMB_DIRECT))
                    AvcInterFill(slice, l, 4 * k, 2, 2, REF_NONE);
                AvcInterFill(slice, AVC_CACHE_MVD0 + l, 4 * k, 2, 2, 0);
            }
        }
    }
    uint32_t refs[2][4] = {};
    for (int l = 0; l < 2; l++) {
        const uint32_t listBit = l ? SMB_L1 : SMB_L0;
        for (int k = 0; k < 4; k++) {
            // Direct sub-macroblocks carry neither ref_idx nor differences, so both loops pass
            // over them.
            if (!(codes[k] & SMB_DIRECT) && (codes[k] & listBit))
                refs[l][k] = CabacRef(slice, l, 4 * k, 2, 2, 1);
        }
    }
    for (int l = 0; l < 2; l++) {
        const uint32_t listBit = l ? SMB_L1 : SMB_L0;
        for (int k = 0; k < 4; k++) {
            if ((codes[k] & SMB_DIRECT) || !(codes[k] & listBit))
                continue;
            const bool both = (codes[k] & (SMB_L0 | SMB_L1)) == (SMB_L0 | SMB_L1);
            const int entry = l ? (both ? AVC_PRED_BI_L1 : AVC_PRED_L1) : (both ? AVC_PRED_BI_L0 : AVC_PRED_L0);
            CabacSubMb(slice, k, codes[k], refs[l][k], l, entry);
        }
    }
    return t8x8Allowed;
}

} // namespace

// B_Skip and B_Direct_16x16 (flags with MBF_DIRECT16, and MBF_SKIP for B_Skip).
void AvcCabacDirectMb(AvcSliceContext* slice, uint32_t flags) {
    AvcMbState* mb = &slice->Mb;
    CabacLoadAllEdges(mb);
    mb->RowChromaMode[CabacColumn(mb) + 1] = 0;
    // The derivation reports further flags of the macroblock, which must be merged before the
    // residual step uses them.
    flags |= AvcInterDirectMb(slice);
    slice->Inter.CurBlock = 0;
    AvcInterFill(slice, AVC_CACHE_MVD0, 0, 4, 4, 0);
    AvcInterFill(slice, AVC_CACHE_MVD1, 0, 4, 4, 0);
    // Marks the four 8x8 blocks as direct; the slice loop shifts these bits into the left position
    // for the next macroblock.
    mb->DirectMask |= 0xF;
    // B_Skip has no pattern in the stream, while B_Direct_16x16 carries one and may carry the
    // transform flag.
    if (flags & MBF_SKIP)
        AvcCabacResidual(slice, flags, 0, false);
    else
        CabacInterResidual(slice, flags, slice->Inter.Direct8x8Inference != 0);
    CabacStoreAllEdges(mb);
}

void AvcCabacInterMbB(AvcSliceContext* slice, uint32_t flags) {
    AvcMbState* mb = &slice->Mb;
    const int column = CabacColumn(mb);
    CabacLoadAllEdges(mb);
    mb->RowChromaMode[column + 1] = 0;
    // Left bits stay; the top macroblock's direct 8x8 blocks; none of this one yet.
    uint32_t top = 0;
    // RowDirect is written only by macroblocks with direct sub-macroblocks, so an entry may be
    // stale. The flags decide whether it counts, and a fully direct macroblock gives 0xF without
    // it.
    if (mb->NbFlagsB != MBF_UNAVAILABLE) {
        if (mb->NbFlagsB & MBF_DIRECT16)
            top = 0xF;
        else if (mb->NbFlagsB & MBF_DIRECT8)
            top = mb->RowDirect[column] & 0xF;
    }
    // With left blocks 1 and 3 direct and a fully direct macroblock above, the mask becomes 0xA00
    // | 0xF0000 = 0xF0A00.
    mb->DirectMask = (mb->DirectMask & 0xF00) | top << 16;
    slice->Inter.CurBlock = 0;
    bool t8x8Allowed = true;
    if ((flags & MBF_SHAPE_MASK) != MBF_SHAPE_8X8)
        CabacPartitionsB(slice, flags);
    else
        t8x8Allowed = CabacSubMbsB(slice, &flags);
    slice->Inter.CurBlock = 0;
    CabacInterResidual(slice, flags, t8x8Allowed);
    CabacStoreAllEdges(mb);
}

void AvcCabacSliceStart(AvcSliceContext* slice) {
    // CABAC data starts on a byte boundary, so the position is rounded up. It runs 32 bits ahead
    // of NalStart: position 45 becomes 48, and (48 - 32) / 8 starts the engine at byte 2.
    const int pos = (AvcBitPos(slice) + 7) & ~7;
    const uint32_t end = uint32_t((slice->Reader.End - 4) - slice->NalStart);
    AvcCabacStart(&slice->Cabac, slice->NalStart, uint32_t(pos - 32) / 8, end);
    const AvcSliceHeader* header = &slice->Header;
    AvcCabacInitStates(slice->CabacStates, header->CabacInitIdc == 3, header->CabacInitIdc, header->SliceQp);
    AvcMbState* mb = &slice->Mb;
    // The first macroblock has no previous delta in this slice, and chroma modes left from another
    // slice must not reach its contexts.
    mb->QpDeltaNonZero = 0;
    memset(mb->RowChromaMode, 0, sizeof mb->RowChromaMode);
}

void AvcCabacResidual(AvcSliceContext* slice, uint32_t flags, uint32_t cbp, bool intraNxN) {
    AvcMbState* mb = &slice->Mb;
    // The neighbours' coefficient flags must be in NnzCache before any block is read, since
    // AvcCabacBlock takes its context from them.
    AvcCabacNnzEdges(mb, flags);
    // The upper bits hold the neighbour fields that AvcCabacBlockRaw tests, and that function adds
    // the DC bits of coded blocks to this word.
    mb->CbpWord = cbp;
    const bool intra16 = (cbp & AVC_CBP_INTRA16) != 0;
    if (cbp) {
        // An Intra 16x16 macroblock has AVC_CBP_INTRA16 set, so it reads its delta even when its
        // pattern is empty. The new QpY carries over to the following macroblocks.
        slice->QpY = AvcApplyQpDelta(slice->QpY, AvcCabacQpDelta(&slice->Cabac, slice->CabacStates, &mb->QpDeltaNonZero));
        AvcReconResidual(CabacCoeffs{slice}, flags, cbp, mb->RowChromaMode[CabacColumn(mb) + 1], intraNxN);
    } else {
        mb->QpDeltaNonZero = 0;
        for (int i = 0; i < 24; i++)
            mb->NnzCache[kAvcBlockPos[i]] = 0;
        // Without coefficients an I_NxN macroblock is its blocks' predictions.
        if (intraNxN)
            AvcReconResidual(CabacCoeffs{slice}, flags, 0, 0, true);
    }
    // This must follow the reconstruction, which may add DC bits. Bits 1-8 are kept: pattern 0x1F
    // with the Cb DC bit is 0x9F and is stored as 0x4F, while the cast drops the neighbour fields.
    mb->RowCbp[CabacColumn(mb)] = uint8_t(mb->CbpWord >> 1);
    // For Intra 16x16 the prediction mode in bits 14-15 is dropped and just the low three flag
    // bits are passed on.
    AvcMbResidualTail(mb, slice, flags & (intra16 ? 7u : 0xFFFFu));
}

void AvcCabacIntraMb(AvcSliceContext* slice, uint32_t flags) {
    AvcMbState* mb = &slice->Mb;
    AvcCabac* c = &slice->Cabac;
    uint8_t* states = slice->CabacStates;
    const int column = CabacColumn(mb);
    AvcIntraSetup(slice, flags);
    if (flags & MBF_PCM) {
        mb->RowChromaMode[column + 1] = 0;
        // This path returns before AvcCabacResidual, so the edges it would have loaded are loaded
        // here.
        AvcCabacNnzEdges(mb, flags);
        CabacPcm(slice, flags);
        return;
    }
    uint32_t cbp = 0;
    bool nxn = false;
    if ((flags & MBF_SHAPE_MASK) == MBF_SHAPE_16X16) {
        // The type table word packs the prediction mode in bits 14-15 and the coded pattern in
        // bits 5-10, so neither needs further bins.
        const int pred = int(flags >> 14) & 3;
        AvcReconPredIntra16x16(&slice->Recon, pred);
        cbp = ((flags >> 5) & 0x3F) | AVC_CBP_INTRA16;
        flags = (flags & 7) | uint32_t(pred) << 14;
    } else {
        nxn = true;
        flags &= MBF_INTRA;
        // The transform flag precedes the prediction modes in the stream and decides whether 4x4
        // or 8x8 modes are read.
        if (slice->Header.Pps->Transform8x8Mode && AvcCabacTransform8x8(c, states, mb->NbFlagsA, mb->NbFlagsB))
            flags |= MBF_T8X8;
        CabacIntraModes(slice, (flags & MBF_T8X8) != 0);
    }
    // At this point entry column + 1 still belongs to the macroblock above; the next statement
    // replaces it, and AvcCabacResidual reads the new value back.
    const int chromaIndex = AvcCabacChromaMode(c, states, mb->RowChromaMode[column], mb->RowChromaMode[column + 1]);
    mb->RowChromaMode[column + 1] = uint8_t(chromaIndex);
    const uint32_t neighbours = AvcCabacNeighbourWord(mb, flags | MBF_INTRA);
    // I_NxN reads its pattern here. Intra 16x16 already has one and just gains the neighbour
    // fields, which its DC blocks need even when nothing else is coded.
    if (nxn)
        cbp = AvcCabacCbp(c, states, neighbours);
    else
        cbp |= neighbours;
    AvcReconPredChroma(&slice->Recon, chromaIndex);
    AvcCabacResidual(slice, flags, cbp, nxn);
}

namespace {

// The macroblock loop every slice type shares: RowStart(mb) runs as each row begins, DecodeMb(mb)
// reads and reconstructs one macroblock; the slice ends at a fault, past the data's end or at
// end_of_slice_flag.
template <typename RowStart, typename DecodeMb>
void CabacSliceLoop(AvcSliceContext* slice, RowStart rowStart, DecodeMb decodeMb) {
    AvcMbState* mb = &slice->Mb;
    AvcCabacSliceStart(slice);
    // Taken back by the same 32 bits as the engine's start position, so that both count from
    // NalStart.
    const int64_t stopBit = int64_t(slice->RbspStopBit) - 32;
    for (;;) {
        AvcMbLoopRowStart(slice);
        rowStart(mb);
        bool ended = false;
        // The column is the low six bits of MbAddr, so WidthMbs must be below 64 for this test to
        // end a row.
        while (CabacColumn(mb) < mb->WidthMbs) {
            AvcMbSetTopRight(mb);
            decodeMb(mb);
            mb->MbAddr++;
            AvcReconNextMb(&slice->Recon);
            // The order matters: end_of_slice_flag is read only when there is no fault and the
            // engine is still within the data. It follows skipped macroblocks too.
            if (slice->Fault || AvcCabacPastEnd(&slice->Cabac, stopBit) || AvcCabacTerminate(&slice->Cabac)) {
                ended = true;
                break;
            }
        }
        // The row end is called first so that it also runs for a slice that stops in the middle of
        // a row.
        if (!AvcMbLoopRowEnd(slice) || ended)
            return;
    }
}

void NoRowStart(AvcMbState*) {}

}  // namespace

void AvcCabacSliceI(AvcSliceContext* slice) {
    CabacSliceLoop(slice, NoRowStart, [slice](AvcMbState* mb) {
        const int type = AvcCabacMbTypeI(&slice->Cabac, slice->CabacStates, mb->NbFlagsA, mb->NbFlagsB);
        AvcCabacIntraMb(slice, AvcMbTypeI[size_t(type)]);
    });
}

void AvcCabacSliceP(AvcSliceContext* slice) {
    CabacSliceLoop(slice, NoRowStart, [slice](AvcMbState* mb) {
        // A skipped macroblock has no mb_type, so the handler returns before reading one.
        if (AvcCabacSkipFlag(&slice->Cabac, slice->CabacStates, AVC_CABAC_SKIP_P, mb->NbFlagsA, mb->NbFlagsB)) {
            AvcCabacSkipP(slice);
            return;
        }
        const int type = AvcCabacMbTypeP(&slice->Cabac, slice->CabacStates);
        const uint32_t flags = AvcMbTypeP[size_t(type)];
        if (type >= AVC_MB_TYPE_P_INTRA)
            AvcCabacIntraMb(slice, flags);
        else
            AvcCabacInterMbP(slice, flags);
    });
}

void AvcCabacSliceB(AvcSliceContext* slice) {
    // The first macroblock of a row has no left neighbour; without this reset the last one of the
    // previous row would be shifted into its place.
    const auto rowStart = [](AvcMbState* mb) { mb->DirectMask = 0; };
    CabacSliceLoop(slice, rowStart, [slice](AvcMbState* mb) {
        // The previous macroblock's direct blocks become the left ones.
        mb->DirectMask = (mb->DirectMask << 8) & 0xF00;
        if (AvcCabacSkipFlag(&slice->Cabac, slice->CabacStates, AVC_CABAC_SKIP_B, mb->NbFlagsA, mb->NbFlagsB)) {
            AvcCabacDirectMb(slice, MBF_DIRECT16 | MBF_SKIP);
            return;
        }
        const int type = AvcCabacMbTypeB(&slice->Cabac, slice->CabacStates, mb->NbFlagsA, mb->NbFlagsB);
        const uint32_t flags = AvcMbTypeB[size_t(type)];
        // An intra macroblock leaves the low bits of DirectMask at 0, so its right neighbour sees
        // no direct blocks there.
        if (type >= AVC_MB_TYPE_B_INTRA)
            AvcCabacIntraMb(slice, flags);
        else if (type == 1)
            AvcCabacDirectMb(slice, MBF_DIRECT16);
        else
            AvcCabacInterMbB(slice, flags);
    });
}
