// The inter motion of both entropy layers: the partitions and sub-macroblocks read by CAVLC,
// P skip, direct macroblocks, and the prediction and reconstruction they lead to.
#include "h264/avc_inter.h"

#include "h264/avc_bits.h"
#include "h264/avc_decoder.h"
#include "h264/avc_mv_pred.h"
#include "h264/avc_recon.h"
#include "h264/avc_slice_context.h"

namespace {

struct PartShape {
    int8_t Width, Height; // in 4x4 blocks
    int8_t PredWidth;     // prediction width (0: directional)
    int8_t Size;          // compensation block size
    int8_t Second;        // luma4x4BlkIdx step to the second compensated block, 0 none
};

constexpr PartShape kShapes[7] = {
    {4, 4, 4, AVC_PRED_16X16, 0}, // 16x16
    {4, 2, 0, AVC_PRED_8X8, 4},   // 16x8: its 8x8 block, then the one to its right
    {2, 4, 0, AVC_PRED_8X8, 8},   // 8x16: its 8x8 block, then the one below
    {2, 2, 2, AVC_PRED_8X8, 0},   // 8x8
    {2, 1, 2, AVC_PRED_4X4, 1},   // 8x4: its 4x4 block, then the one to its right
    {1, 2, 1, AVC_PRED_4X4, 2},   // 4x8: its 4x4 block, then the one below
    {1, 1, 1, AVC_PRED_4X4, 0},   // 4x4
};

// The corner 4x4 block of each co-located 8x8 block under direct_8x8_inference.
constexpr int kCorner[4] = {0, 5, 10, 15};

void Compensate(AvcSliceContext* slice, int entry, uint32_t ref, int x, int y, int size) {
    if (slice->Inter.Pred)
        slice->Inter.Pred(slice, entry, ref, x, y, size);
}

template <int Width, int Height>
void FillBlock(uint32_t* p, uint32_t word) {
    for (int r = 0; r < Height; r++)
        for (int c = 0; c < Width; c++)
            p[8 * r + c] = word;
}

// Partitions are 4, 2 or 1 blocks wide and high: each shape gets its fixed stores.
void FillRect(uint32_t* cache, int block, int width, int height, uint32_t word) {
    uint32_t* p = cache + kAvcBlockPos[block];
    switch (width * 8 + height) {
    case 4 * 8 + 4:
        FillBlock<4, 4>(p, word);
        break;
    case 4 * 8 + 2:
        FillBlock<4, 2>(p, word);
        break;
    case 2 * 8 + 4:
        FillBlock<2, 4>(p, word);
        break;
    case 2 * 8 + 2:
        FillBlock<2, 2>(p, word);
        break;
    case 2 * 8 + 1:
        FillBlock<2, 1>(p, word);
        break;
    case 1 * 8 + 2:
        FillBlock<1, 2>(p, word);
        break;
    case 1 * 8 + 1:
        FillBlock<1, 1>(p, word);
        break;
    default:
        for (int r = 0; r < height; r++)
            for (int c = 0; c < width; c++)
                p[8 * r + c] = word;
        break;
    }
}

void Fill8x8(AvcSliceContext* slice, int list, int k, uint32_t word) {
    FillRect(slice->Mb.MotionCache[list], 4 * k, 2, 2, word);
}

// One list's motion of a direct block: the cache word and the untruncated vector.
struct Motion {
    uint32_t Ref; // REF_NONE: the list is not used
    int X, Y;
    uint32_t Word() const { return AvcMotionPack(Ref, X, Y); }
};

Motion FromWord(uint32_t word) {
    return {AvcMotionRef(word), AvcMotionX(word), AvcMotionY(word)};
}

// What spatial direct decides once per macroblock from the neighbours of block 0.
struct Spatial {
    Motion List[2];
    bool Zero[2]; // the list's reference is its ref0, so a still co-located block zeroes it
};

Spatial SpatialRefs(AvcSliceContext* slice) {
    Spatial s{};
    const AvcSliceRefs& refs = slice->Refs;
    const uint32_t w0 = AvcPredictSpatialDirect(slice->Mb.MotionCache[0], refs.RefIdxOfId[0]);
    const uint32_t w1 = AvcPredictSpatialDirect(slice->Mb.MotionCache[1], refs.RefIdxOfId[1]);
    if (w0 == REF_NONE && w1 == REF_NONE) {
        // No neighbour uses either list: ref0 of both with zero vectors.
        s.List[0] = {refs.RefPicList[0][0], 0, 0};
        s.List[1] = {refs.RefPicList[1][0], 0, 0};
        return s;
    }
    const uint32_t words[2] = {w0, w1};
    for (int l = 0; l < 2; l++) {
        s.List[l] = words[l] == REF_NONE ? Motion{REF_NONE, 0, 0} : FromWord(words[l]);
        s.Zero[l] = words[l] != REF_NONE && s.List[l].Ref == refs.RefPicList[l][0];
    }
    return s;
}

struct Colocated {
    uint8_t Flags;
    const uint32_t* Words[2]; // the co-located macroblock's sixteen words per list, or null
    const uint8_t* Heads;     // its slice's list-0 and list-1 head ids
};

Colocated ColocatedMb(const AvcSliceContext* slice) {
    const AvcSliceRefs& refs = slice->Refs;
    const AvcMbState& mb = slice->Mb;
    Colocated col{};
    col.Flags = refs.ColMbFlags ? refs.ColMbFlags[mb.MbAddr] : uint8_t(MBF_INTRA);
    const int index = ((mb.MbAddr & 63) + mb.WidthMbs * (mb.MbAddr >> 6)) * 16;
    for (int l = 0; l < 2; l++)
        col.Words[l] = refs.ColMotion[l] ? refs.ColMotion[l] + index : nullptr;
    if (!col.Words[0] || !col.Words[1])
        col.Flags = MBF_INTRA;
    col.Heads = slice->Inter.ColMbHeads ? slice->Inter.ColMbHeads + mb.MbAddr * 2 : refs.ColRefIds;
    return col;
}

// The co-located list an 8x8 block reads (from its first 4x4 block): 0 or 1, or -1 when
// spatial direct finds no co-located zero there.
int SpatialColList(const AvcSliceContext* slice, const Colocated& col, int first) {
    if ((col.Flags & MBF_INTRA) || slice->Refs.ColIsLongTerm)
        return -1;
    const uint32_t ref0 = AvcMotionRef(col.Words[0][first]);
    if (ref0 == col.Heads[0])
        return 0;
    if (ref0 >= REF_NONE && AvcMotionRef(col.Words[1][first]) == col.Heads[1])
        return 1;
    return -1;
}

void SpatialBlock(const Spatial& s, const Colocated& col, int list, int block, Motion out[2]) {
    bool still = false;
    if (list >= 0) {
        const uint32_t word = col.Words[list][block];
        const int x = AvcMotionX(word), y = AvcMotionY(word);
        still = x >= -1 && x <= 1 && y >= -1 && y <= 1;
    }
    for (int l = 0; l < 2; l++) {
        out[l] = s.List[l];
        if (still && s.Zero[l])
            out[l].X = out[l].Y = 0;
    }
}

void TemporalBlock(const AvcSliceContext* slice, const Colocated& col, int list, uint32_t ref,
                   int block, Motion out[2]) {
    const AvcSliceRefs& refs = slice->Refs;
    if (col.Flags & MBF_INTRA) {
        out[0] = {refs.RefPicList[0][0], 0, 0};
        out[1] = {refs.RefPicList[1][0], 0, 0};
        return;
    }
    const uint32_t word = col.Words[list][block];
    const uint32_t picture = ref & 15;
    const int32_t f = refs.DistScaleFactor[picture];
    const int colX = AvcMotionX(word), colY = AvcMotionY(word);
    const int x0 = (f * colX + 128) >> 8, y0 = (f * colY + 128) >> 8;
    out[0] = {picture, x0, y0};
    out[1] = {refs.RefPicList[1][0], x0 - colX, y0 - colY};
}

// Compensates the block at CurBlock from the lists in use, list 0 first.
void CompensateDirect(AvcSliceContext* slice, const Motion m[2], int size) {
    const bool use0 = m[0].Ref != REF_NONE, use1 = m[1].Ref != REF_NONE;
    if (use0)
        Compensate(slice, use1 ? AVC_PRED_BI_L0 : AVC_PRED_L0, m[0].Ref, m[0].X, m[0].Y, size);
    if (use1)
        Compensate(slice, use0 ? AVC_PRED_BI_L1 : AVC_PRED_L1, m[1].Ref, m[1].X, m[1].Y, size);
}

// The motion of one direct 8x8 block k: its cache words, and per 4x4 block the motion to
// compensate with (only m[0] when the whole block moves as one: the answer is true then).
bool DirectBlockMotion(AvcSliceContext* slice, const Spatial* s, const Colocated& col, int k,
                       Motion m[4][2]) {
    const int first = 4 * k;
    const bool inference = slice->Inter.Direct8x8Inference;
    int blocks[4];
    for (int i = 0; i < 4; i++)
        blocks[i] = inference ? kCorner[k] : first + i;

    int list;
    uint32_t ref = 0;
    if (s) {
        list = SpatialColList(slice, col, first);
    } else {
        list = (col.Flags & MBF_INTRA) || AvcMotionRef(col.Words[0][first]) < REF_NONE ? 0 : 1;
        if (!(col.Flags & MBF_INTRA))
            ref = AvcMotionRef(col.Words[list][first]);
    }
    bool whole = inference || list < 0 || (col.Flags & MBF_INTRA);
    if (!whole) {
        const uint32_t* words = col.Words[list];
        whole = words[first] == words[first + 1] && words[first] == words[first + 2] &&
                words[first] == words[first + 3];
    }

    for (int i = 0; i < (whole ? 1 : 4); i++) {
        if (s)
            SpatialBlock(*s, col, list, blocks[i], m[i]);
        else
            TemporalBlock(slice, col, list, ref, blocks[i], m[i]);
    }
    if (whole) {
        for (int l = 0; l < 2; l++)
            Fill8x8(slice, l, k, m[0][l].Word());
        return true;
    }
    for (int i = 0; i < 4; i++) {
        for (int l = 0; l < 2; l++)
            slice->Mb.MotionCache[l][kAvcBlockPos[first + i]] = m[i][l].Word();
    }
    return false;
}

// Compensates direct 8x8 block k from what DirectBlockMotion gave.
void CompensateDirectBlock(AvcSliceContext* slice, int k, bool whole, const Motion m[4][2]) {
    const int first = 4 * k;
    if (whole) {
        slice->Inter.CurBlock = first;
        CompensateDirect(slice, m[0], AVC_PRED_8X8);
        return;
    }
    for (int i = 0; i < 4; i++) {
        slice->Inter.CurBlock = first + i;
        CompensateDirect(slice, m[i], AVC_PRED_4X4);
    }
    slice->Inter.CurBlock = first;
}

bool SameMotion(const Motion a[2], const Motion b[2]) {
    for (int l = 0; l < 2; l++) {
        if (a[l].Ref != b[l].Ref || a[l].X != b[l].X || a[l].Y != b[l].Y)
            return false;
    }
    return true;
}

// The direct 8x8 blocks of codes: the motion of each, then their compensation. Four blocks that
// each move as one and alike (spatial direct mostly gives that) are compensated as one 16x16
// block: the same samples in one call instead of four.
void Direct8x8Blocks(AvcSliceContext* slice, uint32_t codes, const Spatial* s) {
    const Colocated col = ColocatedMb(slice);
    Motion m[4][4][2];
    bool whole[4] = {};
    bool alike = true;
    for (int k = 0; k < 4; k++) {
        if (!((codes >> (8 * k)) & SMB_DIRECT)) {
            alike = false;
            continue;
        }
        whole[k] = DirectBlockMotion(slice, s, col, k, m[k]);
        alike = alike && whole[k] && SameMotion(m[k][0], m[0][0]);
    }
    if (alike) {
        slice->Inter.CurBlock = 0;
        CompensateDirect(slice, m[0][0], AVC_PRED_16X16);
        return;
    }
    for (int k = 0; k < 4; k++) {
        if ((codes >> (8 * k)) & SMB_DIRECT)
            CompensateDirectBlock(slice, k, whole[k], m[k]);
    }
}

// One sub-macroblock of a P_8x8 or B_8x8 walk.
void SubMb(AvcSliceContext* slice, int k, uint32_t code, uint32_t ref, int list, int entry) {
    const int first = 4 * k;
    // The lower 8x4 and the fourth 4x4 of sub-macroblocks 0 and 2 have their top-right
    // neighbour in the next sub-macroblock, not decoded yet.
    const int lastWidth = (k & 1) ? 0 : -1;
    int& cur = slice->Inter.CurBlock;
    switch (code & 3) {
    case SMB_SHAPE_8X8:
        cur = first;
        AvcCavlcPart8x8(slice, ref, list, entry);
        break;
    case SMB_SHAPE_8X4:
        cur = first;
        AvcCavlcPart8x4(slice, ref, list, entry, 2);
        cur = first + 2;
        AvcCavlcPart8x4(slice, ref, list, entry, lastWidth ? lastWidth : 2);
        break;
    case SMB_SHAPE_4X8:
        cur = first;
        AvcCavlcPart4x8(slice, ref, list, entry);
        cur = first + 1;
        AvcCavlcPart4x8(slice, ref, list, entry);
        break;
    default:
        for (int i = 0; i < 4; i++) {
            cur = first + i;
            AvcCavlcPart4x4(slice, ref, list, entry, i == 3 && lastWidth ? lastWidth : 1);
        }
        break;
    }
    cur = first;
}

void CavlcPart(AvcSliceContext* slice, int shape, uint32_t ref, int list, int entry, int w) {
    const int mvdx = AvcCavlcReadMvd(&slice->Reader);
    const int mvdy = AvcCavlcReadMvd(&slice->Reader);
    AvcInterPartition(slice, shape, ref, list, entry, w, mvdx, mvdy);
}

} // namespace

void AvcInterPartition(AvcSliceContext* slice, int shape, uint32_t ref, int list, int entry,
                       int w, int mvdx, int mvdy) {
    const PartShape& s = kShapes[shape];
    uint32_t* cache = slice->Mb.MotionCache[list];
    const int block = slice->Inter.CurBlock;
    const int p = kAvcBlockPos[block];
    uint32_t pred;
    if (shape == AVC_PART_16X8)
        pred = AvcPredictMv16x8(cache, block == 8 ? 1 : 0, ref);
    else if (shape == AVC_PART_8X16)
        pred = AvcPredictMv8x16(cache, block == 4 ? 1 : 0, ref);
    else
        pred = AvcPredictMv(cache, p, w ? w : s.PredWidth, ref);
    const int x = AvcMotionX(pred) + mvdx;
    const int y = AvcMotionY(pred) + mvdy;
    FillRect(cache, block, s.Width, s.Height, AvcMotionPack(ref, x, y));
    Compensate(slice, entry, ref, x, y, s.Size);
    if (s.Second) {
        slice->Inter.CurBlock = block + s.Second;
        Compensate(slice, entry, ref, x, y, s.Size);
        slice->Inter.CurBlock = block;
    }
}

void AvcInterFill(AvcSliceContext* slice, int list, int block, int width, int height,
                  uint32_t word) {
    FillRect(slice->Mb.MotionCache[list], block, width, height, word);
}

int AvcCavlcReadMvd(BitReader* br) {
    const int32_t v = BitReaderReadSeLong(br);
    return v < -32768 ? -32768 : v > 32767 ? 32767 : int(v);
}

void AvcCavlcPart16x16(AvcSliceContext* slice, uint32_t ref, int list, int entry) {
    CavlcPart(slice, AVC_PART_16X16, ref, list, entry, 0);
}
void AvcCavlcPart16x8(AvcSliceContext* slice, uint32_t ref, int list, int entry) {
    CavlcPart(slice, AVC_PART_16X8, ref, list, entry, 0);
}
void AvcCavlcPart8x16(AvcSliceContext* slice, uint32_t ref, int list, int entry) {
    CavlcPart(slice, AVC_PART_8X16, ref, list, entry, 0);
}
void AvcCavlcPart8x8(AvcSliceContext* slice, uint32_t ref, int list, int entry) {
    CavlcPart(slice, AVC_PART_8X8, ref, list, entry, 0);
}
void AvcCavlcPart8x4(AvcSliceContext* slice, uint32_t ref, int list, int entry, int w) {
    CavlcPart(slice, AVC_PART_8X4, ref, list, entry, w);
}
void AvcCavlcPart4x8(AvcSliceContext* slice, uint32_t ref, int list, int entry) {
    CavlcPart(slice, AVC_PART_4X8, ref, list, entry, 0);
}
void AvcCavlcPart4x4(AvcSliceContext* slice, uint32_t ref, int list, int entry, int w) {
    CavlcPart(slice, AVC_PART_4X4, ref, list, entry, w);
}

void AvcCavlcSubMbsP(AvcSliceContext* slice, uint32_t codes, uint32_t refs) {
    for (int k = 0; k < 4 && (codes >> (8 * k)) != 0; k++)
        SubMb(slice, k, (codes >> (8 * k)) & 0xFF, (refs >> (8 * k)) & 0xFF, 0, AVC_PRED_L0);
    slice->Inter.CurBlock = 0;
}

void AvcCavlcSubMbsB(AvcSliceContext* slice, uint32_t codes, uint32_t refs, int list) {
    const uint32_t listBit = list ? SMB_L1 : SMB_L0;
    for (int k = 0; k < 4; k++) {
        const uint32_t code = (codes >> (8 * k)) & 0xFF;
        if (code & SMB_DIRECT)
            continue;
        if (!(code & listBit)) {
            Fill8x8(slice, list, k, REF_NONE);
            continue;
        }
        const bool both = (code & (SMB_L0 | SMB_L1)) == (SMB_L0 | SMB_L1);
        const int entry = list ? (both ? AVC_PRED_BI_L1 : AVC_PRED_L1)
                               : (both ? AVC_PRED_BI_L0 : AVC_PRED_L0);
        SubMb(slice, k, code, (refs >> (8 * k)) & 0xFF, list, entry);
    }
    slice->Inter.CurBlock = 0;
}

void AvcInterPSkip(AvcSliceContext* slice) {
    uint32_t* cache = slice->Mb.MotionCache[0];
    const uint32_t ref0 = slice->Refs.RefPicList[0][0];
    const uint32_t word = AvcPredictPSkip(cache, ref0);
    FillRect(cache, 0, 4, 4, word);
    slice->Inter.CurBlock = 0;
    Compensate(slice, AVC_PRED_L0, ref0, AvcMotionX(word), AvcMotionY(word), AVC_PRED_16X16);
}

void AvcCavlcDirect8x8(AvcSliceContext* slice, uint32_t codes) {
    if (slice->Refs.DirectSpatial) {
        const Spatial s = SpatialRefs(slice);
        Direct8x8Blocks(slice, codes, &s);
    } else {
        Direct8x8Blocks(slice, codes, nullptr);
    }
    slice->Inter.CurBlock = 0;
}

uint32_t AvcInterDirectMb(AvcSliceContext* slice) {
    const bool spatial = slice->Refs.DirectSpatial;
    Spatial s{};
    if (spatial)
        s = SpatialRefs(slice);
    const Colocated col = ColocatedMb(slice);
    slice->Inter.CurBlock = 0;
    if (!(col.Flags & MBF_INTRA) && (col.Flags & MBF_SHAPE_MASK) != MBF_SHAPE_16X16) {
        Direct8x8Blocks(slice, 0x08080808u, spatial ? &s : nullptr);
        slice->Inter.CurBlock = 0;
        return MBF_SHAPE_8X8;
    }
    Motion m[2];
    if (spatial) {
        SpatialBlock(s, col, SpatialColList(slice, col, 0), 0, m);
    } else {
        const int list =
            (col.Flags & MBF_INTRA) || AvcMotionRef(col.Words[0][0]) < REF_NONE ? 0 : 1;
        const uint32_t ref = (col.Flags & MBF_INTRA) ? 0 : AvcMotionRef(col.Words[list][0]);
        TemporalBlock(slice, col, list, ref, 0, m);
    }
    for (int l = 0; l < 2; l++)
        FillRect(slice->Mb.MotionCache[l], 0, 4, 4, m[l].Word());
    CompensateDirect(slice, m, AVC_PRED_16X16);
    return MBF_SHAPE_16X16;
}

void AvcInterPredRecon(AvcSliceContext* slice, int entry, uint32_t ref, int mvx, int mvy,
                       int size) {
    AvcRecon* recon = &slice->Recon;
    recon->CurBlock = &recon->BlockTable[slice->Inter.CurBlock];
    const AvcPredFn routines[4] = {recon->PredL0, recon->PredBiL0, recon->PredL1, recon->PredBiL1};
    routines[entry](recon, ref, mvx, mvy, size);
}

void AvcInterSliceSetup(AvcSliceContext* slice) {
    AvcSliceRefs& refs = slice->Refs;
    AvcMbState& mb = slice->Mb;
    slice->Inter.Pred = AvcInterPredRecon;
    slice->Inter.Direct8x8Inference =
        slice->Header.Sps ? slice->Header.Sps->Direct8x8Inference : uint8_t(0);
    mb.CurHeads[0] = refs.RefPicList[0][0];
    mb.CurHeads[1] = refs.RefPicList[1][0];
    mb.CurMbHeads = mb.CurMbFlags && refs.CurPicture ? refs.CurPicture->MbHeads : nullptr;
    slice->Inter.ColMbHeads = nullptr;
    if (refs.SliceType == AVC_SLICE_B) {
        const AvcPicture* col = refs.RefById[refs.RefPicList[1][0] & 15];
        if (col && col->MbFlags)
            slice->Inter.ColMbHeads = col->MbHeads;
    }
}
