// The CAVLC macroblock layer and the I slice loop: Exp-Golomb reads, the row starts and ends of
// the loop, the intra set-up both entropy layers share, and the residual of a macroblock.
#include "h264/avc_cavlc_mb.h"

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
    // mb_type 15 gives k = 14: 14 % 4 = 2 selects DC, stored as 0; 14 / 4 % 3 = 0 means no chroma;
    // and 15 >= 13 sets the luma bits.
    return uint16_t(kI16 | kPred[k % 4] << 14 | kChroma[(k / 4) % 3] | (mbType >= 13 ? 15 << 5 : 0));
}

constexpr std::array<uint16_t, 64> MakeI() {
    std::array<uint16_t, 64> t{};
    t[1] = MBF_INTRA;
    for (int mbType = 1; mbType <= 24; mbType++)
        t[size_t(mbType + 1)] = Intra16(mbType);
    // I_PCM carries the Intra 16x16 bits as well, so MBF_PCM has to be tested before the shape, as
    // AvcCavlcIntraMb does.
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
        // From k = 3 on the shapes alternate, odd for 16x8 and even for 8x16. k = 11 is 16x8 with
        // uses {1, 3}: list 0 for the first partition, both lists for the second, stored at index
        // 13.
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
    // Under constrained intra prediction an inter neighbour counts as missing, since only intra
    // samples may then be used.
    return nb == MBF_UNAVAILABLE || (slice->Header.Pps->ConstrainedIntraPred && !(nb & MBF_INTRA));
}

// The CAVLC blocks as the reconstruction step (h264/avc_recon.h) reads them.
struct CavlcCoeffs {
    AvcSliceContext* Slice;

    void LumaDc(int16_t* c, const uint8_t* raster, int32_t scale, int32_t dc[16]) const {
        AvcCavlcLumaDc(&Slice->Reader, &Slice->Mb, c, raster, scale, dc);
    }
    bool LumaDcLevels(int16_t* c, const uint8_t* raster) const {
        return AvcCavlcBlock(&Slice->Reader, &Slice->Mb, c, 0, nullptr, raster, 16) != 0;
    }
    // At most 15 levels, because the DC level comes in a block of its own.
    int LumaAc(int16_t* c, int blk, const int32_t* row, const uint8_t* scan) const {
        return AvcCavlcBlock(&Slice->Reader, &Slice->Mb, c, blk, row, scan, 15);
    }
    int Luma4x4(int16_t* c, int blk, const int32_t* row, const uint8_t* scan) const {
        return AvcCavlcBlock(&Slice->Reader, &Slice->Mb, c, blk, row, scan, 16);
    }
    int Luma8x8(int16_t* c, int blk, const int32_t* row) const {
        return AvcCavlc8x8(&Slice->Reader, &Slice->Mb, c, blk, row);
    }
    void ChromaDc(int, int16_t* c, const uint8_t* raster, int32_t scale, int32_t dc[4]) const {
        AvcCavlcChromaDc(&Slice->Reader, &Slice->Mb, c, raster, scale, dc);
    }
    bool ChromaDcLevels(int, int16_t* c, const uint8_t* raster) const {
        return AvcCavlcBlock(&Slice->Reader, &Slice->Mb, c, AVC_BLOCK_CHROMA_DC, nullptr, raster, 4) != 0;
    }
    int ChromaAc(int16_t* c, int blk, const int32_t* row, const uint8_t* scan) const {
        return AvcCavlcBlock(&Slice->Reader, &Slice->Mb, c, blk, row, scan, 15);
    }
};

// The I_PCM samples: byte-aligned, 256 luma then 64 Cb and 64 Cr. Samples that would pass the
// unit's end end the access unit instead.
void ReadPcm(AvcSliceContext* slice) {
    BitReader* br = &slice->Reader;
    int pos = AvcBitPos(slice);
    pos = (pos + 7) & ~7;
    // Position 32 is the first byte of NalStart. A position of 37 has been rounded up to 40, so
    // its samples start at byte 1.
    const uint8_t* bytes = slice->NalStart + (pos - 32) / 8;
    const uint8_t* end = slice->Reader.End - 4;
    // Exactly 384 bytes left is enough. After a fault nothing is copied, and the slice loop stops
    // at its next check.
    if (bytes > end || end - bytes < 384) {
        slice->Fault = 1;
        return;
    }
    AvcReconPcm(&slice->Recon, bytes);
    // The samples were taken straight from the unit, so the reader has to be moved past them here.
    AvcSeekBit(slice, pos + 384 * 8);
    BitReaderRefill(br);
    for (int i = 0; i < 24; i++)
        slice->Mb.NnzCache[kAvcBlockPos[i]] = NNZ_PCM;
}

} // namespace

const std::array<uint16_t, 64> AvcMbTypeI = kTypeI;
const std::array<uint16_t, 64> AvcMbTypeP = kTypeP;
const std::array<uint16_t, 64> AvcMbTypeB = kTypeB;
const uint8_t AvcSubMbP[16] = {0, 0x13, 0x12, 0x11, 0x10};
const uint8_t AvcSubMbB[16] = {0, 0x3B, 0x13, 0x23, 0x33, 0x52, 0x51, 0xA2, 0xA1, 0xF2, 0xF1, 0x10, 0x20, 0x30};

uint32_t AvcMbReadShortUe(BitReader* br, int g) {
    BitReaderRefill(br);
    const uint32_t bits = BitReaderPeek(br, 2 * g + 1);
    // The peeked bits move to the top of the word, and the low 1 stops the count at 31 if they are
    // all 0. With g = 2 and bits 01011, z = 1, length = 3 and value = 11 >> 2 = 2, which is code
    // number 1.
    int z = std::countl_zero(bits << (31 - 2 * g) | 1u);
    if (z > g)
        z = g;
    const int length = 2 * z + 1;
    const uint32_t value = bits >> (2 * g + 1 - length);
    BitReaderSkip(br, length);
    return value;
}

// Gives the code number itself, not plus one as AvcMbReadShortUe does.
uint32_t AvcMbReadUe(BitReader* br) {
    return BitReaderReadUeLong(br);
}

int32_t AvcMbReadSe(BitReader* br) {
    return BitReaderReadSeLong(br);
}

void AvcMbLoopRowStart(AvcSliceContext* slice) {
    AvcMbState* mb = &slice->Mb;
    AvcMbRowSetup(mb);
    // MbAddr keeps the column in its low six bits and the row above them: 130 is row 2, column 2.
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
    // Must run before MbAddr moves on, since AvcWriteRowEnd takes the row from it.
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
    // The row above is kept per column as 16 luma, 8 Cb and 8 Cr bytes. It is copied even when
    // that neighbour is missing; the flags set below tell the difference.
    memcpy(work + AVC_WORK_LUMA - AVC_WORK_STRIDE, top, 16);
    memcpy(work + AVC_WORK_CB - AVC_WORK_STRIDE, top + 16, 8);
    memcpy(work + AVC_WORK_CR - AVC_WORK_STRIDE, top + 24, 8);
    const bool nxn = (flags & (MBF_SHAPE_MASK | MBF_PCM)) == 0;
    if (nxn) // the top-right samples follow the top row (into the unused bytes of row 4)
        memcpy(work + AVC_WORK_LUMA - AVC_WORK_STRIDE + 16, mb->RowPixels[column + 1], 8);

    uint8_t* missing = mb->BlockNbMissing;
    memset(missing, 0, 16);
    // The top-right neighbour of these blocks is decoded later: 3 and 11 look at blocks 4 and 12,
    // while 7, 13 and 15 look into the macroblock to the right.
    for (int blk : {3, 7, 11, 13, 15})
        missing[blk] = NB_MISSING_C;
    // Block 0's corner lies in macroblock D and block 5's top-right in macroblock C, so those two
    // bits are left to the I_NxN checks below.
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
        // Three bits name one of the eight modes that are not the predicted one. With 4 predicted,
        // 3 stays 3 and 4 becomes 5.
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
    // Intra 16x16 carries mb_qp_delta even when its cbp bits are all 0. For other types a cbp of 0
    // leaves QpY unchanged.
    if ((cbp & 0x3F) || (cbp & AVC_CBP_INTRA16))
        slice->QpY = AvcApplyQpDelta(slice->QpY, AvcMbReadSe(&slice->Reader));
    mb->CbpWord = cbp;
    AvcReconResidual(CavlcCoeffs{slice}, flags, cbp, chromaIndex, intraNxN);
    AvcMbResidualTail(mb, slice, flags & (cbp & AVC_CBP_INTRA16 ? 7u : 0xFFFFu));
}

} // namespace

void AvcCavlcResidual(AvcSliceContext* slice, uint32_t flags, uint32_t cbp) {
    Residual(slice, flags, cbp, -1, false);
}

void AvcCavlcIntraMb(AvcSliceContext* slice, uint32_t flags) {
    BitReader* br = &slice->Reader;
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
        AvcReconPredIntra16x16(&slice->Recon, pred);
        cbp = ((flags >> 5) & 0x3F) | AVC_CBP_INTRA16;
        flags = (flags & 7) | (pred << 14);
    } else {
        nxn = true;
        flags &= MBF_INTRA;
        // The transform flag comes before the modes, because it decides whether 4 or 16 of them
        // follow.
        if (slice->Header.Pps->Transform8x8Mode) {
            BitReaderRefill(br);
            if (BitReaderRead(br, 1))
                flags |= MBF_T8X8;
        }
        ReadIntraModes(slice, (flags & MBF_T8X8) != 0);
    }
    // This is intra_chroma_pred_mode plus one, so the four modes read as 1 to 4.
    chromaIndex = int(AvcMbReadShortUe(br, 2)) & 7;
    AvcReconPredChroma(&slice->Recon, chromaIndex);
    // Only I_NxN codes a cbp here; Intra 16x16 has it in its type.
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
            // The address steps on before this test, so AvcMbLoopRowEnd sees the one after the
            // last decoded macroblock.
            if (AvcMbSliceEnded(slice)) {
                ended = true;
                break;
            }
        }
        if (!AvcMbLoopRowEnd(slice) || ended)
            return;
    }
}
