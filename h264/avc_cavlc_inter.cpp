// The CAVLC P and B slice loops and their inter, skipped and direct macroblocks, with the
// reference indexes they read.
#include "h264/avc_cavlc_inter.h"

#include "h264/avc_bits.h"
#include "h264/avc_cavlc_mb.h"
#include "h264/avc_decoder.h"
#include "h264/avc_inter.h"
#include "h264/avc_slice_context.h"
#include "tables/h264_tables.h"

namespace {

// Decodes the macroblocks of P and B slices. InterSlice walks the rows and alternates between skip
// runs and coded macroblocks, calling the two handlers that AvcCavlcSliceP or AvcCavlcSliceB
// passes in. Handlers load the motion edges before any prediction and store them after the
// residual, while an intra type leaves for AvcCavlcIntraMb without either step. Inside an inter
// macroblock the reads follow bitstream order: reference indexes, vectors, cbp, transform flag,
// residual. slice->Inter.CurBlock tells the partition routines where the current partition starts.
int MbColumn(const AvcMbState* mb) { return mb->MbAddr & 63; }

// The 8x8 transform flag of an inter macroblock when the mode allows it here.
uint32_t ReadTransform8x8(AvcSliceContext* slice, uint32_t cbp, bool allowed) {
    // The flag is in the bitstream only when a luma bit of cbp is set: a cbp of 0x10 (chroma
    // alone) gives 0x10 & 15 = 0 and no bit is taken. Reading it anyway would eat the first bit of
    // the next element.
    if (!allowed || !(cbp & 15) || !slice->Header.Pps->Transform8x8Mode)
        return 0;
    BitReader* br = &slice->Reader;
    BitReaderRefill(br);
    return BitReaderRead(br, 1) ? uint32_t(MBF_T8X8) : 0u;
}

uint32_t ReadInterCbp(AvcSliceContext* slice) {
    // The short read gives the code number plus one, which is how the table is indexed. Five
    // leading zeros reach 63, enough for the 48 cbp codes.
    return AvcCbpInter[AvcMbReadShortUe(&slice->Reader, 5) & 63];
}

uint32_t ReadSubMbCodes(AvcSliceContext* slice, const uint8_t* table, int g) {
    uint32_t codes = 0;
    for (int k = 0; k < 4; k++)
        codes |= uint32_t(table[AvcMbReadShortUe(&slice->Reader, g) & 15]) << (8 * k);
    return codes;
}

// Tests the two shape bits only. The B table's direct code 0x3B gives 3 here just as 0x13 does, so
// a caller with direct quarters needs a check of its own.
bool AllSubMbs8x8(uint32_t codes) {
    for (int k = 0; k < 4; k++) {
        if (((codes >> (8 * k)) & 3) != SMB_SHAPE_8X8)
            return false;
    }
    return true;
}

// First block, width and height (4x4 blocks) of partition p of a 16x16, 16x8 or 8x16 shape.
struct PartPlace {
    int Block, Width, Height, Shape;
};

PartPlace PlaceOf(uint32_t shape, int p) {
    switch (shape) {
    case MBF_SHAPE_16X8:
        // Blocks are numbered quarter by quarter, four to each 8x8, so the lower half starts at
        // block 8 and, in the 8x16 case, the right half at block 4.
        return {p ? 8 : 0, 4, 2, AVC_PART_16X8};
    case MBF_SHAPE_8X16:
        return {p ? 4 : 0, 2, 4, AVC_PART_8X16};
    default:
        return {0, 4, 4, AVC_PART_16X16};
    }
}

void Partition(AvcSliceContext* slice, int shape, uint32_t ref, int list, int entry) {
    switch (shape) {
    case AVC_PART_16X8:
        AvcCavlcPart16x8(slice, ref, list, entry);
        break;
    case AVC_PART_8X16:
        AvcCavlcPart8x16(slice, ref, list, entry);
        break;
    default:
        AvcCavlcPart16x16(slice, ref, list, entry);
        break;
    }
}

void SkipP(AvcSliceContext* slice) {
    AvcMbState* mb = &slice->Mb;
    AvcLoadMotionEdges(mb, AVC_CACHE_MV0);
    AvcInterPSkip(slice);
    // A cbp of 0 means no mb_qp_delta is read and QpY stays as it was. The call is still needed,
    // because it runs the macroblock's tail.
    AvcCavlcResidual(slice, MBF_SHAPE_16X16 | MBF_SKIP, 0);
    AvcStoreMotionEdges(mb, AVC_CACHE_MV0);
}

// Serves both B_Skip and B_Direct_16x16; MBF_SKIP in flags decides whether a cbp is read.
void DirectB(AvcSliceContext* slice, uint32_t flags) {
    AvcMbState* mb = &slice->Mb;
    AvcLoadMotionEdges(mb, AVC_CACHE_MV0);
    AvcLoadMotionEdges(mb, AVC_CACHE_MV1);
    AvcCavlcDirectMb(slice, flags);
    AvcStoreMotionEdges(mb, AVC_CACHE_MV0);
    AvcStoreMotionEdges(mb, AVC_CACHE_MV1);
}

// The coded macroblock of a P or B slice after its skip run.
void CodedP(AvcSliceContext* slice) {
    // type is mb_type plus one, so the last P type, 30, is read as 31, the largest value four
    // leading zeros can give.
    const uint32_t type = AvcMbReadShortUe(&slice->Reader, 4) & 63;
    const uint32_t flags = AvcMbTypeP[type];
    if (type >= AVC_MB_TYPE_P_INTRA) {
        AvcCavlcIntraMb(slice, flags);
        return;
    }
    AvcMbState* mb = &slice->Mb;
    AvcLoadMotionEdges(mb, AVC_CACHE_MV0);
    AvcCavlcInterMbP(slice, flags);
    AvcStoreMotionEdges(mb, AVC_CACHE_MV0);
}

void CodedB(AvcSliceContext* slice) {
    const uint32_t type = AvcMbReadShortUe(&slice->Reader, 5) & 63;
    const uint32_t flags = AvcMbTypeB[type];
    if (type >= AVC_MB_TYPE_B_INTRA) {
        AvcCavlcIntraMb(slice, flags);
        return;
    }
    if (type <= 1) {
        // B_Direct_16x16, and the cut-short code read as it.
        DirectB(slice, MBF_DIRECT16);
        return;
    }
    AvcMbState* mb = &slice->Mb;
    AvcLoadMotionEdges(mb, AVC_CACHE_MV0);
    AvcLoadMotionEdges(mb, AVC_CACHE_MV1);
    AvcCavlcInterMbB(slice, flags);
    AvcStoreMotionEdges(mb, AVC_CACHE_MV0);
    AvcStoreMotionEdges(mb, AVC_CACHE_MV1);
}

// The loop of P and B slices: skip runs between coded macroblocks.
void InterSlice(AvcSliceContext* slice, void (*skipped)(AvcSliceContext*),
                void (*coded)(AvcSliceContext*)) {
    AvcMbState* mb = &slice->Mb;
    // run is -1 when the next run has yet to be read, above 0 while skipped macroblocks remain,
    // and 0 when a coded one is due. A run of 2 goes 2, 1, 0, then one coded macroblock sets it to
    // -1. It lives outside the row loop because a run may cross rows.
    int64_t run = -1;
    for (;;) {
        AvcMbLoopRowStart(slice);
        bool ended = false;
        while (MbColumn(mb) < mb->WidthMbs) {
            AvcMbSetTopRight(mb);
            if (run < 0)
                run = AvcMbReadUe(&slice->Reader);
            if (run > 0) {
                skipped(slice);
                run--;
                // Every macroblock of a run is decoded; the data may end after its last one.
                ended = run == 0 && AvcMbSliceEnded(slice);
            } else {
                coded(slice);
                run = -1;
                ended = AvcMbSliceEnded(slice);
            }
            mb->MbAddr++;
            AvcReconNextMb(&slice->Recon);
            if (ended || slice->Fault)
                break;
        }
        // The row end comes first in the condition, so it also runs for the slice's last row and
        // after a fault.
        if (!AvcMbLoopRowEnd(slice) || ended || slice->Fault)
            return;
    }
}

void SkipB(AvcSliceContext* slice) { DirectB(slice, MBF_DIRECT16 | MBF_SKIP); }

} // namespace

uint32_t AvcCavlcReadRefIdx(AvcSliceContext* slice, int list) {
    const AvcSliceRefs& refs = slice->Refs;
    const int n = refs.NumRefIdxActive[list];
    uint32_t index = 0;
    if (n == 2) {
        BitReader* br = &slice->Reader;
        BitReaderRefill(br);
        index = BitReaderRead(br, 1) ^ 1u;
    } else if (n > 2) {
        index = AvcMbReadUe(&slice->Reader);
    }
    // A malformed index past the active entries takes the last active one.
    if (n > 0 && index >= uint32_t(n))
        index = uint32_t(n - 1);
    // An index of 5 with three active entries has become 2 by now.
    return refs.RefPicList[list][index & (AVC_MAX_LIST - 1)];
}

void AvcCavlcInterMbP(AvcSliceContext* slice, uint32_t flags) {
    slice->Inter.CurBlock = 0;
    const uint32_t shape = flags & MBF_SHAPE_MASK;
    bool t8x8Allowed = true;
    if (shape != MBF_SHAPE_8X8) {
        const int parts = shape == MBF_SHAPE_16X16 ? 1 : 2;
        uint32_t refs[2];
        // All reference indexes precede the first vector in the bitstream, so they are gathered
        // before any partition is predicted.
        for (int p = 0; p < parts; p++)
            refs[p] = AvcCavlcReadRefIdx(slice, 0);
        for (int p = 0; p < parts; p++) {
            const PartPlace place = PlaceOf(shape, p);
            slice->Inter.CurBlock = place.Block;
            Partition(slice, place.Shape, refs[p], 0, AVC_PRED_L0);
        }
        slice->Inter.CurBlock = 0;
    } else {
        const uint32_t codes = ReadSubMbCodes(slice, AvcSubMbP, 2);
        uint32_t refs;
        if ((flags & MBF_REF0) || slice->Refs.NumRefIdxActive[0] < 2) {
            // No index is coded in this case, so the id of entry 0 is copied into all four bytes:
            // an id of 2 becomes 0x02020202.
            refs = uint32_t(slice->Refs.RefPicList[0][0]) * 0x01010101u;
        } else {
            refs = 0;
            for (int k = 0; k < 4; k++)
                refs |= AvcCavlcReadRefIdx(slice, 0) << (8 * k);
        }
        AvcCavlcSubMbsP(slice, codes, refs);
        t8x8Allowed = AllSubMbs8x8(codes);
    }
    const uint32_t cbp = ReadInterCbp(slice);
    flags |= ReadTransform8x8(slice, cbp, t8x8Allowed);
    AvcCavlcResidual(slice, flags, cbp);
}

void AvcCavlcInterMbB(AvcSliceContext* slice, uint32_t flags) {
    slice->Inter.CurBlock = 0;
    const uint32_t shape = flags & MBF_SHAPE_MASK;
    bool t8x8Allowed = true;
    if (shape != MBF_SHAPE_8X8) {
        const int parts = shape == MBF_SHAPE_16X16 ? 1 : 2;
        // uses goes by partition, then list, while refs below goes by list, then partition.
        const uint32_t uses[2][2] = {
            {flags & MBF_L0_P0, flags & MBF_L1_P0},
            {flags & MBF_L0_P1, flags & MBF_L1_P1},
        };
        uint32_t refs[2][2] = {};
        for (int l = 0; l < 2; l++) {
            for (int p = 0; p < parts; p++) {
                if (uses[p][l])
                    refs[l][p] = AvcCavlcReadRefIdx(slice, l);
            }
        }
        // A partition that does not use a list reads as unused there before any prediction.
        for (int l = 0; l < 2; l++) {
            for (int p = 0; p < parts; p++) {
                if (!uses[p][l]) {
                    const PartPlace place = PlaceOf(shape, p);
                    AvcInterFill(slice, l, place.Block, place.Width, place.Height, REF_NONE);
                }
            }
        }
        // Vectors come list by list, so a partition that uses both lists is visited twice, and
        // entry tells the routine which half this is. In B_L0_Bi_16x8 partition 0 gets
        // AVC_PRED_L0, and partition 1 gets AVC_PRED_BI_L0, then AVC_PRED_BI_L1 in the second
        // pass.
        for (int l = 0; l < 2; l++) {
            for (int p = 0; p < parts; p++) {
                if (!uses[p][l])
                    continue;
                const bool both = uses[p][0] && uses[p][1];
                const int entry = l ? (both ? AVC_PRED_BI_L1 : AVC_PRED_L1)
                                    : (both ? AVC_PRED_BI_L0 : AVC_PRED_L0);
                const PartPlace place = PlaceOf(shape, p);
                slice->Inter.CurBlock = place.Block;
                Partition(slice, place.Shape, refs[l][p], l, entry);
            }
        }
        slice->Inter.CurBlock = 0;
    } else {
        const uint32_t codes = ReadSubMbCodes(slice, AvcSubMbB, 3);
        bool anyDirect = false;
        for (int k = 0; k < 4; k++)
            anyDirect |= ((codes >> (8 * k)) & SMB_DIRECT) != 0;
        if (anyDirect)
            AvcCavlcDirect8x8(slice, codes);
        // A direct quarter passes the shape test, but without 8x8 inference its vectors may differ
        // between 4x4 blocks, which rules out an 8x8 transform.
        t8x8Allowed = AllSubMbs8x8(codes) && (!anyDirect || slice->Inter.Direct8x8Inference);
        uint32_t refs[2] = {0, 0};
        for (int l = 0; l < 2; l++) {
            const uint32_t listBit = l ? SMB_L1 : SMB_L0;
            for (int k = 0; k < 4; k++) {
                const uint32_t code = (codes >> (8 * k)) & 0xFF;
                // Direct quarters have no index in the bitstream, so they are ruled out whatever
                // their list bits say. A quarter without an index keeps 0 in its byte.
                if (!(code & SMB_DIRECT) && (code & listBit))
                    refs[l] |= AvcCavlcReadRefIdx(slice, l) << (8 * k);
            }
        }
        AvcCavlcSubMbsB(slice, codes, refs[0], 0);
        AvcCavlcSubMbsB(slice, codes, refs[1], 1);
    }
    const uint32_t cbp = ReadInterCbp(slice);
    flags |= ReadTransform8x8(slice, cbp, t8x8Allowed);
    AvcCavlcResidual(slice, flags, cbp);
}

void AvcCavlcDirectMb(AvcSliceContext* slice, uint32_t flags) {
    flags |= AvcInterDirectMb(slice);
    if (flags & MBF_SKIP) {
        AvcCavlcResidual(slice, flags, 0);
        return;
    }
    const uint32_t cbp = ReadInterCbp(slice);
    flags |= ReadTransform8x8(slice, cbp, slice->Inter.Direct8x8Inference != 0);
    AvcCavlcResidual(slice, flags, cbp);
}

void AvcCavlcSliceP(AvcSliceContext* slice) { InterSlice(slice, SkipP, CodedP); }

void AvcCavlcSliceB(AvcSliceContext* slice) { InterSlice(slice, SkipB, CodedB); }
