// The macroblock flags, motion words and non-zero counts of the neighbour caches, set up at
// each row and macroblock and kept in the column stores for the next row.
#include "h264/avc_mb_state.h"

#include <cstring>

namespace {

// NnzCache: the left column, top row and bottom row of luma, Cb and Cr, in RowNnz order.
constexpr int kNnzLeft[8] = {11, 19, 27, 35, 8, 16, 32, 40};
constexpr int kNnzRight[8] = {15, 23, 31, 39, 10, 18, 34, 42};

// Work buffer offsets.
constexpr int kRow = 32;
constexpr int kLumaTopLeft = 3 * kRow + 15;
constexpr int kCbTopLeft = 21 * kRow + 7;
constexpr int kCrTopLeft = 21 * kRow + 23;
constexpr int kLumaBottom = 19 * kRow + 16;
constexpr int kCbBottom = 29 * kRow + 8;
constexpr int kCrBottom = 29 * kRow + 24;

int Column(const AvcMbState* mb) { return mb->MbAddr & 63; }
int Row(const AvcMbState* mb) { return mb->MbAddr >> 6; }

// The top row of NnzCache from a RowNnz entry: luma at 4-7, Cb at 1-2, Cr at 25-26.
void PutNnzTop(uint8_t* nnz, const uint8_t* top) {
    memcpy(nnz + 4, top, 4);
    memcpy(nnz + 1, top + 4, 2);
    memcpy(nnz + 25, top + 6, 2);
}

void NnzEdges(AvcMbState* mb, uint8_t missing) {
    if (mb->NbFlagsA == MBF_UNAVAILABLE) {
        for (int pos : kNnzLeft)
            mb->NnzCache[pos] = missing;
    }
    if (mb->NbFlagsB == MBF_UNAVAILABLE) {
        uint8_t fill[8];
        memset(fill, missing, sizeof fill);
        PutNnzTop(mb->NnzCache, fill);
    } else {
        PutNnzTop(mb->NnzCache, mb->RowNnz[Column(mb)]);
    }
}

} // namespace

void AvcMbStateInit(AvcMbState* mb) {
    memset(mb, 0, sizeof(*mb));
    // The vector caches are never written outside the macroblock and its edges: a block
    // there reads as unavailable. The vector-difference caches stay 0.
    for (int k = AVC_CACHE_MV0; k <= AVC_CACHE_MV1; k++) {
        for (uint32_t& word : mb->MotionCache[k])
            word = REF_UNAVAILABLE;
    }
    mb->WorkBuf = mb->WorkBuffers[0];
    mb->DeblockBuf = mb->WorkBuffers[1];
}

void AvcMbStatePictureStart(AvcMbState* mb) {
    memset(mb->RowFlags, MBF_UNAVAILABLE, sizeof(mb->RowFlags));
}

void AvcMbRowSetup(AvcMbState* mb) {
    mb->NbFlagsA = MBF_UNAVAILABLE;
    mb->NbFlagsD = MBF_UNAVAILABLE;
    mb->NbFlagsB = mb->MbAddr - 64 < mb->FirstMb ? uint8_t(MBF_UNAVAILABLE)
                                                 : mb->RowFlags[Column(mb) + 1];
}

void AvcMbSetTopRight(AvcMbState* mb) {
    mb->NbFlagsC = mb->MbAddr - 63 < mb->FirstMb ? uint8_t(MBF_UNAVAILABLE)
                                                 : mb->RowFlags[Column(mb) + 2];
}

void AvcCavlcNnzEdges(AvcMbState* mb) { NnzEdges(mb, NNZ_MISSING); }

void AvcCabacNnzEdges(AvcMbState* mb, uint32_t flags) {
    NnzEdges(mb, (flags & MBF_INTRA) ? NNZ_MISSING : 0);
}

void AvcMbHandOver(AvcMbState* mb) {
    uint8_t* cur = mb->WorkBuf;
    uint8_t* next = mb->DeblockBuf;
    uint8_t* saved = mb->RowPixels[Column(mb)];
    // The old bottom samples of this column are the top-left samples of the next macroblock.
    next[kLumaTopLeft] = saved[15];
    next[kCbTopLeft] = saved[23];
    next[kCrTopLeft] = saved[31];
    memcpy(saved, cur + kLumaBottom, 16);
    memcpy(saved + 16, cur + kCbBottom, 8);
    memcpy(saved + 24, cur + kCrBottom, 8);
    for (int y = 4; y < 20; y++)
        next[y * kRow + 15] = cur[y * kRow + 31];
    for (int y = 22; y < 30; y++) {
        next[y * kRow + 7] = cur[y * kRow + 15];
        next[y * kRow + 23] = cur[y * kRow + 31];
    }
    mb->WorkBuf = next;
    mb->DeblockBuf = cur;
}

void AvcMbResidualTail(AvcMbState* mb, AvcSliceContext* slice, uint32_t flags) {
    AvcMbHandOver(mb);
    if (mb->FinishMb)
        mb->FinishMb(slice, flags);
    // RowNnz takes the bottom row: luma at 36-39, Cb at 17-18, Cr at 41-42.
    uint8_t* nnz = mb->NnzCache;
    uint8_t* top = mb->RowNnz[Column(mb)];
    memcpy(top, nnz + 36, 4);
    memcpy(top + 4, nnz + 17, 2);
    memcpy(top + 6, nnz + 41, 2);
    for (int i = 0; i < 8; i++)
        nnz[kNnzLeft[i]] = nnz[kNnzRight[i]];
    mb->RowFlags[Column(mb) + 1] = uint8_t(flags);
    memcpy(mb->RowHeads[Column(mb)], mb->CurHeads, 2);
    mb->NbFlagsD = mb->NbFlagsB;
    mb->NbFlagsB = mb->NbFlagsC;
    mb->NbFlagsA = uint8_t(flags);
}

bool AvcMbRowEnd(AvcMbState* mb) {
    if (Column(mb) != mb->WidthMbs)
        return false;
    if (mb->CurMbFlags)
        memcpy(mb->CurMbFlags + (Row(mb) << 6), mb->RowFlags + 1, size_t(mb->WidthMbs));
    if (mb->CurMbHeads)
        memcpy(mb->CurMbHeads + (Row(mb) << 7), mb->RowHeads, size_t(mb->WidthMbs) * 2);
    return true;
}
