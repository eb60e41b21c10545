#include "h264/avc_cavlc_mb.h"


#include <algorithm>
#include <bit>
#include <cstring>

#include "h264/avc_bits.h"
#include "h264/avc_cavlc.h"
#include "h264/avc_deblock.h"
#include "h264/avc_decoder.h"
#include "h264/avc_slice_context.h"
#include "tables/h264_tables.h"

namespace {

constexpr uint16_t kI16 = MBF_INTRA | MBF_SHAPE_16X16;

// Intra 16x16 mb_type 1..24: prediction mode (0 vertical, 1 horizontal, 2 DC, 3 plane) as the
// PredIntra16x16 index in bits 14-15, chroma cbp in bits 9-10, luma cbp 15 in bits 5-8.
constexpr uint16_t Intra16(int mbType) {
    constexpr uint16_t kPred[4] = {2, 1, 0, 3};
    constexpr uint16_t kChroma[3] = {0, 0x200, 0x600};
    const int k = mbType - 1;
    return uint16_t(kI16 | kPred[k % 4] << 14 | kChroma[(k / 4) % 3] | (mbType >= 13 ? 15 << 5 : 0));
}

constexpr std::array<uint16_t, 64> MakeI() {
    std::array<uint16_t, 64> t{};
    t[1] = MBF_INTRA;
    for (int mbType = 1; mbType <= 24; mbType++)
        t[size_t(mbType + 1)] = Intra16(mbType);
    t[26] = MBF_PCM | kI16;
    return t;
}
constexpr std::array<uint16_t, 64> kTypeI = MakeI();

constexpr std::array<uint16_t, 64> MakeP() {
    std::array<uint16_t, 64> t{};
    t[1] = MBF_SHAPE_16X16 | MBF_L0_P0;
    t[2] = MBF_SHAPE_16X8 | MBF_L0_P0 | MBF_L0_P1;
    t[3] = MBF_SHAPE_8X16 | MBF_L0_P0 | MBF_L0_P1;
    t[4] = MBF_SHAPE_8X8;
    t[5] = MBF_REF0;
    for (size_t i = AVC_MB_TYPE_P_INTRA; i < 64; i++)
        t[i] = kTypeI[i - 5];
    return t;
}

constexpr std::array<uint16_t, 64> MakeB() {
    // Table 7-14's partitions 1..21 by their list use: 1 L0, 2 L1, 3 Bi.
    constexpr uint8_t kUse[21][2] = {{1, 0}, {2, 0}, {3, 0}, {1, 1}, {1, 1}, {2, 2}, {2, 2},
                                     {1, 2}, {1, 2}, {2, 1}, {2, 1}, {1, 3}, {1, 3}, {2, 3},
                                     {2, 3}, {3, 1}, {3, 1}, {3, 2}, {3, 2}, {3, 3}, {3, 3}};
    std::array<uint16_t, 64> t{};
    t[1] = MBF_DIRECT16;
    for (int k = 0; k < 21; k++) {
        const uint16_t shape = k < 3 ? MBF_SHAPE_16X16 : (k % 2 ? MBF_SHAPE_16X8 : MBF_SHAPE_8X16);
        uint16_t v = shape;
        v = uint16_t(v | (kUse[k][0] & 1 ? uint32_t(MBF_L0_P0) : 0u) | (kUse[k][0] & 2 ? uint32_t(MBF_L1_P0) : 0u));
        v = uint16_t(v | (kUse[k][1] & 1 ? uint32_t(MBF_L0_P1) : 0u) | (kUse[k][1] & 2 ? uint32_t(MBF_L1_P1) : 0u));
        t[size_t(k + 2)] = v;
    }
    t[23] = MBF_SHAPE_8X8;
    for (size_t i = AVC_MB_TYPE_B_INTRA; i < 64; i++)
        t[i] = kTypeI[i - 23];
    return t;
}

constexpr std::array<uint16_t, 64> kTypeP = MakeP();
constexpr std::array<uint16_t, 64> kTypeB = MakeB();

int Column(const AvcMbState* mb) { return mb->MbAddr & 63; }

bool NeighbourMissing(const AvcSliceContext* slice, uint8_t nb) {
    return nb == MBF_UNAVAILABLE || (slice->Header.Pps->ConstrainedIntraPred && !(nb & MBF_INTRA));
}

// Work buffer positions of the blocks.
uint8_t* LumaBlock(AvcSliceContext* slice, int block) {
    return slice->Mb.WorkBuf + 4 * slice->Recon.BlockTable[block].LumaDst;
}

uint8_t* ChromaBlock(AvcSliceContext* slice, int plane, int k) {
    return slice->Mb.WorkBuf + (plane ? AVC_WORK_CR : AVC_WORK_CB) + (k & 1) * 4 + (k >> 1) * 4 * AVC_WORK_STRIDE;
}

// Unit factors for transform bypass: (level x 64 + 32) >> 6 is the level itself.
constexpr std::array<int32_t, 64> MakeUnitRow() {
    std::array<int32_t, 64> r{};
    for (auto& v : r)
        v = 64;
    return r;
}
constexpr std::array<int32_t, 64> kUnitRow = MakeUnitRow();

int16_t Saturate16(int32_t v) {
    return int16_t(std::clamp(v, -32768, 32767));
}

// Intra residual DPCM of lossless coding: the residual of a block predicted vertically (mode
// 0) or horizontally (mode 1) is accumulated along that direction over the prediction block.
void AccumulateResidual(int32_t* r, int n, int stride, int mode) {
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

// Adds an n x n residual (n = 4 or 8 per call of the bypass routine) to dst. The residual is
// in raster order; each 4x4 block goes to the routine in the layout of the installed set.
void BypassAdd(AvcSliceContext* slice, uint8_t* dst, const int32_t* r, int stride, int n) {
    const bool transposed = slice->Recon.ScanLayout4x4 != 0;
    for (int by = 0; by < n; by += 4) {
        for (int bx = 0; bx < n; bx += 4) {
            int16_t block[16];
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++)
                    block[transposed ? x * 4 + y : y * 4 + x] = Saturate16(r[(by + y) * stride + bx + x]);
            slice->Dsp.BypassAdd4x4(dst + by * AVC_WORK_STRIDE + bx, block);
        }
    }
}

// The mode of the DPCM for a chroma or Intra 16x16 prediction: 0 vertical, 1 horizontal, -1
// none.
int DpcmModeOfChroma(int chromaIndex) {
    return chromaIndex == 3 ? 0 : chromaIndex == 2 ? 1 : -1;
}

int DpcmModeOf16x16(int predIndex) {
    return predIndex == 2 ? 0 : predIndex == 1 ? 1 : -1;
}

// The I_PCM samples: byte-aligned, 256 luma then 64 Cb and 64 Cr. Samples that would pass the
// unit's end end the access unit instead.
void ReadPcm(AvcSliceContext* slice) {
    BitReader* br = &slice->Reader;
    int pos = AvcBitPos(slice);
    pos = (pos + 7) & ~7;
    const uint8_t* bytes = slice->NalStart + (pos - 32) / 8;
    const uint8_t* end = slice->Reader.End - 4;
    if (bytes > end || end - bytes < 384) {
        slice->Fault = 1;
        return;
    }
    uint8_t* work = slice->Mb.WorkBuf;
    for (int y = 0; y < 16; y++)
        memcpy(work + AVC_WORK_LUMA + y * AVC_WORK_STRIDE, bytes + 16 * y, 16);
    for (int y = 0; y < 8; y++) {
        memcpy(work + AVC_WORK_CB + y * AVC_WORK_STRIDE, bytes + 256 + 8 * y, 8);
        memcpy(work + AVC_WORK_CR + y * AVC_WORK_STRIDE, bytes + 320 + 8 * y, 8);
    }
    AvcSeekBit(slice, pos + 384 * 8);
    BitReaderRefill(br);
    for (int i = 0; i < 24; i++)
        slice->Mb.NnzCache[kAvcBlockPos[i]] = NNZ_PCM;
}

const int32_t* Dequant4x4(const AvcSliceContext* slice, int list, int qp) {
    return slice->Header.Pps->Dequant[list] + 16 * qp;
}

int ChromaQp(const AvcSliceContext* slice, int plane) {
    const AvcPps* pps = slice->Header.Pps;
    const int offset = plane ? pps->SecondChromaQpOffset : pps->ChromaQpOffset;
    return AvcChromaQp[std::clamp(slice->QpY + offset, 0, 51)];
}

// The luma residual of an Intra 16x16 macroblock: the DC block, then the AC blocks.
void Luma16x16(AvcSliceContext* slice, uint32_t cbp, int predIndex, bool bypass) {
    BitReader* br = &slice->Reader;
    AvcMbState* mb = &slice->Mb;
    const uint8_t* raster = slice->Recon.Scan4x4Raster;
    alignas(16) int16_t c[16];
    int32_t dc[16];
    const int32_t* row = bypass ? kUnitRow.data() : Dequant4x4(slice, 0, slice->QpY);
    if (bypass) {
        static constexpr uint8_t kRasterOfBlock[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
        AvcCavlcBlock(br, mb, c, 0, nullptr, raster, 16);
        for (int i = 0; i < 16; i++)
            dc[i] = c[kRasterOfBlock[i]];
    } else {
        AvcCavlcLumaDc(br, mb, c, raster, row[0], dc);
    }
    if (bypass) {
        int32_t r[256];
        for (int blk = 0; blk < 16; blk++) {
            int n = 0;
            if (cbp & 15)
                n = AvcCavlcBlock(br, mb, c, blk, row, raster, 15);
            else
                memset(c, 0, sizeof c);
            mb->NnzCache[kAvcBlockPos[blk]] = uint8_t(n);
            c[0] = Saturate16(dc[blk]);
            const AvcBlockEntry& e = slice->Recon.BlockTable[blk];
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++)
                    r[(e.Y / 4 + y) * 16 + e.X / 4 + x] = c[y * 4 + x];
        }
        AccumulateResidual(r, 16, 16, DpcmModeOf16x16(predIndex));
        BypassAdd(slice, mb->WorkBuf + AVC_WORK_LUMA, r, 16, 16);
        return;
    }
    for (int blk = 0; blk < 16; blk++) {
        uint8_t* dst = LumaBlock(slice, blk);
        int n = 0;
        if (cbp & 15)
            n = AvcCavlcBlock(br, mb, c, blk, row, slice->Recon.Scan4x4, 15);
        else
            mb->NnzCache[kAvcBlockPos[blk]] = 0;
        if (n) {
            c[0] = Saturate16(dc[blk]);
            slice->Dsp.Idct4x4Add(dst, c, mb->LastScanIdx);
        } else if (dc[blk]) {
            slice->Dsp.IdctDc4x4Add(dst, dc[blk]);
        }
    }
}

// The luma residual of I_NxN and inter macroblocks, 4x4 or 8x8 transform, with the intra
// prediction of each block just before its residual.
void LumaBlocks(AvcSliceContext* slice, uint32_t flags, uint32_t cbp, bool bypass, bool predictIntra) {
    BitReader* br = &slice->Reader;
    AvcMbState* mb = &slice->Mb;
    const bool isIntra = (flags & MBF_INTRA) != 0 || predictIntra;
    const int qp = slice->QpY;
    if (flags & MBF_T8X8) {
        alignas(16) int16_t c[80];
        const int32_t* row = bypass ? kUnitRow.data() : slice->Header.Pps->Dequant[isIntra ? 6 : 7] + 64 * qp;
        for (int b8 = 0; b8 < 4; b8++) {
            const int blk = 4 * b8;
            uint8_t* dst = LumaBlock(slice, blk);
            const int mode = mb->IntraModeCache[kAvcBlockPos[blk]];
            if (predictIntra) {
                slice->Dsp.PredIntra8x8[mode](dst, AvcBlockNbMissing8x8(mb, blk));
            }
            if (!(cbp & (1u << b8))) {
                for (int k = 0; k < 4; k++)
                    mb->NnzCache[kAvcBlockPos[blk + k]] = 0;
                continue;
            }
            const int last = AvcCavlc8x8(br, mb, c, blk, row);
            if (last < 0)
                continue;
            if (bypass) {
                int32_t r[64];
                for (int i = 0; i < 64; i++)
                    r[i] = c[16 + i];
                AccumulateResidual(r, 8, 8, predictIntra ? mode : -1);
                if (predictIntra && mode <= 1) {
                    BypassAdd(slice, dst, r, 8, 8);
                } else {
                    slice->Dsp.BypassAdd8x8(dst, c + 16, last);
                }
            } else {
                slice->Dsp.Idct8x8Add(dst, c + 16, last);
            }
        }
        return;
    }
    const int32_t* row = bypass ? kUnitRow.data() : Dequant4x4(slice, isIntra ? 0 : 3, qp);
    const uint8_t* scan = bypass ? slice->Recon.Scan4x4Raster : slice->Recon.Scan4x4;
    alignas(16) int16_t c[16];
    for (int blk = 0; blk < 16; blk++) {
        uint8_t* dst = LumaBlock(slice, blk);
        const int mode = mb->IntraModeCache[kAvcBlockPos[blk]];
        if (predictIntra)
            slice->Dsp.PredIntra4x4[mode](dst, mb->BlockNbMissing[blk]);
        if (!(cbp & (1u << (blk >> 2)))) {
            mb->NnzCache[kAvcBlockPos[blk]] = 0;
            continue;
        }
        if (!AvcCavlcBlock(br, mb, c, blk, row, scan, 16))
            continue;
        if (bypass) {
            // Read in raster order for the DPCM; BypassAdd hands it over in the set's layout.
            int32_t r[16];
            for (int i = 0; i < 16; i++)
                r[i] = c[i];
            AccumulateResidual(r, 4, 4, predictIntra && mode <= 1 ? mode : -1);
            BypassAdd(slice, dst, r, 4, 4);
        } else {
            slice->Dsp.Idct4x4Add(dst, c, mb->LastScanIdx);
        }
    }
}

// The chroma residual: both DC blocks, then the AC blocks of Cb and of Cr.
void Chroma(AvcSliceContext* slice, uint32_t flags, uint32_t cbp, int chromaIndex, bool bypass) {
    BitReader* br = &slice->Reader;
    AvcMbState* mb = &slice->Mb;
    if (!(cbp & 0x30)) {
        for (int i = 16; i < 24; i++)
            mb->NnzCache[kAvcBlockPos[i]] = 0;
        return;
    }
    const bool intra = (flags & MBF_INTRA) != 0;
    const uint8_t* raster = slice->Recon.Scan4x4Raster;
    alignas(16) int16_t c[16];
    int32_t dc[2][4];
    const int32_t* rows[2];
    for (int plane = 0; plane < 2; plane++) {
        rows[plane] = bypass ? kUnitRow.data() : Dequant4x4(slice, (intra ? 1 : 4) + plane, ChromaQp(slice, plane));
        if (bypass) {
            AvcCavlcBlock(br, mb, c, AVC_BLOCK_CHROMA_DC, nullptr, raster, 4);
            dc[plane][0] = c[7];
            dc[plane][1] = c[11];
            dc[plane][2] = c[14];
            dc[plane][3] = c[15];
        } else {
            AvcCavlcChromaDc(br, mb, c, raster, rows[plane][0], dc[plane]);
        }
    }
    const uint8_t* scan = bypass ? raster : slice->Recon.Scan4x4;
    for (int plane = 0; plane < 2; plane++) {
        int32_t r[64];
        for (int k = 0; k < 4; k++) {
            const int blk = 16 + 4 * plane + k;
            int n = 0;
            if (cbp & 0x20)
                n = AvcCavlcBlock(br, mb, c, blk, rows[plane], scan, 15);
            else
                mb->NnzCache[kAvcBlockPos[blk]] = 0;
            if (bypass) {
                if (!n)
                    memset(c, 0, sizeof c);
                c[0] = Saturate16(dc[plane][k]);
                for (int y = 0; y < 4; y++)
                    for (int x = 0; x < 4; x++)
                        r[((k >> 1) * 4 + y) * 8 + (k & 1) * 4 + x] = c[y * 4 + x];
                continue;
            }
            uint8_t* dst = ChromaBlock(slice, plane, k);
            if (n) {
                c[0] = Saturate16(dc[plane][k]);
                slice->Dsp.Idct4x4Add(dst, c, mb->LastScanIdx);
            } else if (dc[plane][k]) {
                slice->Dsp.IdctDc4x4Add(dst, dc[plane][k]);
            }
        }
        if (bypass) {
            AccumulateResidual(r, 8, 8, intra ? DpcmModeOfChroma(chromaIndex) : -1);
            BypassAdd(slice, ChromaBlock(slice, plane, 0), r, 8, 8);
        }
    }
}

} // namespace

void AvcIntraDpcm(int32_t* residual, int n, int stride, int mode) {
    AccumulateResidual(residual, n, stride, mode);
}

void AvcBypassAddResidual(AvcSliceContext* slice, uint8_t* dst, const int32_t* residual, int stride, int n) {
    BypassAdd(slice, dst, residual, stride, n);
}

const std::array<uint16_t, 64> AvcMbTypeI = kTypeI;
const std::array<uint16_t, 64> AvcMbTypeP = kTypeP;
const std::array<uint16_t, 64> AvcMbTypeB = kTypeB;
const uint8_t AvcSubMbP[16] = {0, 0x13, 0x12, 0x11, 0x10};
const uint8_t AvcSubMbB[16] = {0, 0x3B, 0x13, 0x23, 0x33, 0x52, 0x51, 0xA2, 0xA1, 0xF2, 0xF1, 0x10, 0x20, 0x30};

uint32_t AvcMbReadShortUe(BitReader* br, int g) {
    BitReaderRefill(br);
    const uint32_t bits = BitReaderPeek(br, 2 * g + 1);
    int z = std::countl_zero(bits << (31 - 2 * g) | 1u);
    if (z > g)
        z = g;
    const int length = 2 * z + 1;
    const uint32_t value = bits >> (2 * g + 1 - length);
    BitReaderSkip(br, length);
    return value;
}

uint32_t AvcMbReadUe(BitReader* br) {
    return BitReaderReadUeLong(br);
}

int32_t AvcMbReadSe(BitReader* br) {
    return BitReaderReadSeLong(br);
}

void AvcMbLoopRowStart(AvcSliceContext* slice) {
    AvcMbState* mb = &slice->Mb;
    AvcMbRowSetup(mb);
    AvcReconSetMb(&slice->Recon, Column(mb), mb->MbAddr >> 6);
}

bool AvcMbLoopRowEnd(AvcSliceContext* slice) {
    AvcMbState* mb = &slice->Mb;
    if (!AvcMbRowEnd(mb))
        return false;
    const int row = mb->MbAddr >> 6;
    // The deblocking driver holds the last macroblock's band back until here: 16 rows, 20 in
    // the last row. Rows reach the picture up to four rows late, so the side borders follow
    // 16 rows ending four rows above the row's bottom (down to the bottom in the last row).
    const bool lastRow = row == mb->HeightMbs - 1;
    AvcWriteRowEnd(slice, lastRow ? 20 : 16);
    if (slice->IsReference) {
        const AvcBorderPlanes planes = AvcReconBorderPlanes(&slice->Recon);
        const int first = row == 0 ? 0 : 16 * row - 4;
        AvcExtendSideBorders(&planes, first, (lastRow ? 16 * row + 16 : 16 * row + 12) - first);
        if (row == 0)
            AvcExtendTopBorder(&planes);
    }
    mb->MbAddr = (row + 1) << 6;
    return mb->MbAddr < slice->MbEnd;
}

bool AvcMbSliceEnded(const AvcSliceContext* slice) {
    return slice->Fault || !AvcMoreRbspData(slice);
}

void AvcIntraSetup(AvcSliceContext* slice, uint32_t flags) {
    AvcMbState* mb = &slice->Mb;
    uint8_t* work = mb->WorkBuf;
    const int column = Column(mb);
    const uint8_t* top = mb->RowPixels[column];
    memcpy(work + AVC_WORK_LUMA - AVC_WORK_STRIDE, top, 16);
    memcpy(work + AVC_WORK_CB - AVC_WORK_STRIDE, top + 16, 8);
    memcpy(work + AVC_WORK_CR - AVC_WORK_STRIDE, top + 24, 8);
    const bool nxn = (flags & (MBF_SHAPE_MASK | MBF_PCM)) == 0;
    if (nxn) // the top-right samples follow the top row (into the unused bytes of row 4)
        memcpy(work + AVC_WORK_LUMA - AVC_WORK_STRIDE + 16, mb->RowPixels[column + 1], 8);

    uint8_t* missing = mb->BlockNbMissing;
    memset(missing, 0, 16);
    for (int blk : {3, 7, 11, 13, 15})
        missing[blk] = NB_MISSING_C;
    if (NeighbourMissing(slice, mb->NbFlagsB)) {
        missing[0] |= NB_MISSING_B | NB_MISSING_C;
        missing[1] |= NB_MISSING_B | NB_MISSING_C | NB_MISSING_D;
        missing[4] |= NB_MISSING_B | NB_MISSING_C | NB_MISSING_D;
        missing[5] |= NB_MISSING_B | NB_MISSING_D;
    }
    if (NeighbourMissing(slice, mb->NbFlagsA)) {
        missing[0] |= NB_MISSING_A;
        for (int blk : {2, 8, 10})
            missing[blk] |= NB_MISSING_A | NB_MISSING_D;
    }
    if (nxn) {
        if (NeighbourMissing(slice, mb->NbFlagsD))
            missing[0] |= NB_MISSING_D;
        if (NeighbourMissing(slice, mb->NbFlagsC))
            missing[5] |= NB_MISSING_C;
    }
}

namespace {

// The prediction modes of an I_NxN macroblock: prev_intra_pred_mode_flag and
// rem_intra_pred_mode of each block.
void ReadIntraModes(AvcSliceContext* slice, bool t8x8) {
    BitReader* br = &slice->Reader;
    AvcIntraModes(&slice->Mb, t8x8, [br](int blk, int predicted) {
        if (blk % 4 == 0)
            BitReaderRefill(br); // at most 4 x 4 bits per refill
        if (BitReaderRead(br, 1))
            return predicted;
        const int r = int(BitReaderRead(br, 3));
        return r < predicted ? r : r + 1;
    });
}

void Residual(AvcSliceContext* slice, uint32_t flags, uint32_t cbp, int chromaIndex, bool intraNxN) {
    AvcMbState* mb = &slice->Mb;
    AvcCavlcNnzEdges(mb);
    if (flags & MBF_PCM) {
        ReadPcm(slice);
        AvcMbResidualTail(mb, slice, flags);
        return;
    }
    if ((cbp & 0x3F) || (cbp & AVC_CBP_INTRA16))
        slice->QpY = AvcApplyQpDelta(slice->QpY, AvcMbReadSe(&slice->Reader));
    mb->CbpWord = cbp;
    const bool bypass = slice->Header.Sps->TransformBypass && slice->QpY == 0;
    if (cbp & AVC_CBP_INTRA16)
        Luma16x16(slice, cbp, (flags >> 14) & 3, bypass);
    else
        LumaBlocks(slice, flags, cbp, bypass, intraNxN);
    Chroma(slice, flags, cbp, chromaIndex, bypass);
    AvcMbResidualTail(mb, slice, flags & (cbp & AVC_CBP_INTRA16 ? 7u : 0xFFFFu));
}

} // namespace

void AvcCavlcResidual(AvcSliceContext* slice, uint32_t flags, uint32_t cbp) {
    Residual(slice, flags, cbp, -1, false);
}

void AvcCavlcIntraMb(AvcSliceContext* slice, uint32_t flags) {
    BitReader* br = &slice->Reader;
    AvcMbState* mb = &slice->Mb;
    AvcIntraSetup(slice, flags);
    uint32_t cbp = 0;
    int chromaIndex = 0;
    bool nxn = false;
    if (flags & MBF_PCM) {
        Residual(slice, flags, 0, 0, false);
        return;
    }
    if ((flags & MBF_SHAPE_MASK) == MBF_SHAPE_16X16) {
        const int pred = int(flags >> 14) & 3;
        slice->Dsp.PredIntra16x16[pred](mb->WorkBuf + AVC_WORK_LUMA, mb->BlockNbMissing[0]);
        cbp = ((flags >> 5) & 0x3F) | AVC_CBP_INTRA16;
        flags = (flags & 7) | (pred << 14);
    } else {
        nxn = true;
        flags &= MBF_INTRA;
        if (slice->Header.Pps->Transform8x8Mode) {
            BitReaderRefill(br);
            if (BitReaderRead(br, 1))
                flags |= MBF_T8X8;
        }
        ReadIntraModes(slice, (flags & MBF_T8X8) != 0);
    }
    chromaIndex = int(AvcMbReadShortUe(br, 2)) & 7;
    slice->Dsp.PredChroma[chromaIndex](mb->WorkBuf + AVC_WORK_CB, mb->BlockNbMissing[0]);
    slice->Dsp.PredChroma[chromaIndex](mb->WorkBuf + AVC_WORK_CR, mb->BlockNbMissing[0]);
    if (nxn)
        cbp = AvcCbpIntra[AvcMbReadShortUe(br, 5) & 63];
    Residual(slice, flags, cbp, chromaIndex, nxn);
}

void AvcCavlcSliceI(AvcSliceContext* slice) {
    AvcMbState* mb = &slice->Mb;
    BitReader* br = &slice->Reader;
    for (;;) {
        AvcMbLoopRowStart(slice);
        bool ended = false;
        while (Column(mb) < mb->WidthMbs) {
            AvcMbSetTopRight(mb);
            const uint32_t type = AvcMbReadShortUe(br, 4);
            AvcCavlcIntraMb(slice, AvcMbTypeI[type & 63]);
            mb->MbAddr++;
            AvcReconNextMb(&slice->Recon);
            if (AvcMbSliceEnded(slice)) {
                ended = true;
                break;
            }
        }
        if (!AvcMbLoopRowEnd(slice) || ended)
            return;
    }
}
