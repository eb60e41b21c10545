// The deblocking driver: the mode and thresholds of a picture and slice, the boundary strengths
// of each macroblock's edges, and the rows written out a macroblock row behind the filter.
#include "h264/avc_deblock.h"

#include <cstdlib>
#include <cstring>

#include "h264/avc_decoder.h"
#include "h264/avc_refs.h"
#include "h264/avc_slice_context.h"
#include "runtime/byte_order.h"
#include "tables/h264_tables.h"

namespace {

constexpr int kRow = AVC_WORK_STRIDE;

// Put before the fixed short loops of the copies between buffers and picture: unrolled, each
// row is a load and a store.
#define AVC_DEBLOCK_UNROLL _Pragma("GCC unroll 20")
constexpr int kNotDeblocked = 0xFF;

// Work buffer places: the luma q0 of the macroblock, the chroma ones, the rows above.
constexpr int kLumaTop = 16;             // row 0, byte 16
constexpr int kCbTop = 20 * kRow + 8;    // row 20
constexpr int kCrTop = 20 * kRow + 24;
// The chroma filters take Cr 16 bytes right of Cb.
static_assert(AVC_WORK_CR - AVC_WORK_CB == 16);

// NnzCache and motion cache positions of the left column, top row and right column, in
// RowNnz order (4 luma, 2 Cb, 2 Cr) and top to bottom for the vectors.
constexpr int kNnzLeft[8] = {11, 19, 27, 35, 8, 16, 32, 40};
constexpr int kNnzTop[8] = {4, 5, 6, 7, 1, 2, 25, 26};
constexpr int kNnzRight[8] = {15, 23, 31, 39, 10, 18, 34, 42};
constexpr int kMvLeft[4] = {11, 19, 27, 35};
constexpr int kMvRight[4] = {15, 23, 31, 39};
constexpr int kMvTop = 4;

// QPc by qPI + 12 for qPI -12..63 (clipped to 0..51 first).
struct ChromaQpMap {
    uint8_t Value[76];
};
constexpr ChromaQpMap MakeChromaQpMap() {
    constexpr uint8_t kHigh[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                   36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
    ChromaQpMap map{};
    for (int i = 0; i < 76; i++) {
        int qpi = i - 12;
        qpi = qpi < 0 ? 0 : qpi > 51 ? 51 : qpi;
        map.Value[i] = uint8_t(qpi < 30 ? qpi : kHigh[qpi - 30]);
    }
    return map;
}
constexpr ChromaQpMap kChromaQp = MakeChromaQpMap();

// The values of one edge: luma and per chroma plane the packed entry {tC0 + 1 for bS 3, 2,
// 1, alpha - 1} (0: not filtered) and beta - 1.
struct Thresholds {
    uint32_t Luma;
    uint32_t Chroma[2];
    int LumaBeta;
    int ChromaBeta[2];
};

void Side(const AvcDeblockState* d, int index, uint32_t* word, int* beta) {
    *beta = d->BetaTable[index];
    *word = *beta >= 32 ? 0 : LoadLe32(d->AlphaTable[index]);
}

// Thresholds of an edge between macroblocks of qP a and b (a == b inside a macroblock).
Thresholds EdgeThresholds(const AvcDeblockState* d, int a, int b) {
    Thresholds t;
    Side(d, (a + b + 1) >> 1, &t.Luma, &t.LumaBeta);
    for (int plane = 0; plane < 2; plane++) {
        const uint8_t* qpc = d->ChromaQpTable[plane];
        Side(d, (qpc[a] + qpc[b] + 1) >> 1, &t.Chroma[plane], &t.ChromaBeta[plane]);
    }
    return t;
}

int Alpha(uint32_t word) { return int(word >> 24); }

// Per byte of a strength word, 1 where the segment's bS is 1, 2 or 3.
struct StrengthMasks {
    uint32_t One, Two, Three;
};

StrengthMasks MasksOf(uint32_t bs) {
    const uint32_t low = bs & 0x01010101u, high = bs >> 1 & 0x01010101u;
    return {low & ~high, high & ~low, low & high};
}

// The segment word (per segment tC0 + 1 of its bS, 0 for bS 0): each mask times its value.
uint32_t SegmentWord(uint32_t entry, const StrengthMasks& m) {
    return m.One * (entry >> 16 & 0xFF) | m.Two * (entry >> 8 & 0xFF) | m.Three * (entry & 0xFF);
}

// A normal edge (bS 1 to 3 per segment); chroma too for the edges 0 and 2. bs holds the four
// segments' strengths in one word, the first in the low byte.
void FilterEdge(const AvcDspTable& dsp, uint8_t* buf, bool vertical, int edge, uint32_t bs, const Thresholds& t) {
    const StrengthMasks m = MasksOf(bs);
    const int lumaStep = vertical ? 4 : 4 * kRow;
    if (t.Luma) {
        const uint32_t word = SegmentWord(t.Luma, m);
        if (word) {
            uint8_t* q0 = buf + AVC_WORK_LUMA + edge * lumaStep;
            (vertical ? dsp.FilterLumaVEdge : dsp.FilterLumaHEdge)(q0, word, Alpha(t.Luma), t.LumaBeta);
        }
    }
    if ((edge & 1) || !(t.Chroma[0] | t.Chroma[1]))
        return;
    const uint32_t cbWord = SegmentWord(t.Chroma[0], m), crWord = SegmentWord(t.Chroma[1], m);
    if (cbWord | crWord)
        (vertical ? dsp.FilterChromaVEdge : dsp.FilterChromaHEdge)(
            buf + AVC_WORK_CB + edge * (vertical ? 2 : 2 * kRow), cbWord, crWord, Alpha(t.Chroma[0]), t.ChromaBeta[0],
            Alpha(t.Chroma[1]), t.ChromaBeta[1]);
}

// A macroblock edge with an intra macroblock on either side: bS 4 on every line.
void FilterStrongEdge(const AvcDspTable& dsp, uint8_t* buf, bool vertical, const Thresholds& t) {
    if (t.Luma)
        (vertical ? dsp.FilterLumaVEdgeBs4 : dsp.FilterLumaHEdgeBs4)(buf + AVC_WORK_LUMA, Alpha(t.Luma),
                                                                      t.LumaBeta, 16);
    // A plane whose thresholds filter nothing gets alpha - 1 = -1.
    if (t.Chroma[0] | t.Chroma[1])
        (vertical ? dsp.FilterChromaVEdgeBs4 : dsp.FilterChromaHEdgeBs4)(
            buf + AVC_WORK_CB, t.Chroma[0] ? Alpha(t.Chroma[0]) : -1, t.ChromaBeta[0],
            t.Chroma[1] ? Alpha(t.Chroma[1]) : -1, t.ChromaBeta[1]);
}

bool VectorsFar(uint32_t a, uint32_t b) {
    return std::abs(AvcMotionX(a) - AvcMotionX(b)) >= 4 || std::abs(AvcMotionY(a) - AvcMotionY(b)) >= 4;
}

bool SingleDiffers(uint32_t p, uint32_t q) {
    return AvcDeblockRefIdentity(p) != AvcDeblockRefIdentity(q) || VectorsFar(p, q);
}

// Two blocks of a B slice, each with its list-0 and list-1 word (62 for a list not used).
bool PairDiffers(uint32_t p0, uint32_t p1, uint32_t q0, uint32_t q1) {
    const uint32_t a0 = AvcDeblockRefIdentity(p0), a1 = AvcDeblockRefIdentity(p1);
    const uint32_t b0 = AvcDeblockRefIdentity(q0), b1 = AvcDeblockRefIdentity(q1);
    const bool straight = a0 == b0 && a1 == b1;
    const bool crossed = a0 == b1 && a1 == b0;
    if (!straight && !crossed)
        return true; // other pictures, or another number of vectors
    const bool straightFar = VectorsFar(p0, q0) || VectorsFar(p1, q1);
    const bool crossedFar = VectorsFar(p0, q1) || VectorsFar(p1, q0);
    if (a0 != a1)
        return straight ? straightFar : crossedFar;
    return straightFar && crossedFar; // one picture twice: either pairing may match
}

// The words a neighbour of an earlier slice shows to this slice: list 1 only from a B slice;
// a slice that is not B compares list 0 alone, so a neighbour that used list 1 alone shows
// that word and one that used both shows none (it has another number of vectors).
void AcrossSlices(uint32_t* l0, uint32_t* l1, bool neighbourB, bool currentB) {
    if (!neighbourB) {
        *l1 = REF_NONE;
        return;
    }
    if (currentB)
        return;
    if (AvcMotionRef(*l0) == REF_NONE)
        *l0 = *l1;
    else if (AvcMotionRef(*l1) != REF_NONE)
        *l0 = REF_NONE;
    *l1 = REF_NONE;
}

// Caches of a macroblock whose neighbour lies in an earlier slice, with that neighbour's
// data put back.
struct RestoredCaches {
    uint8_t Nnz[48];
    uint32_t Mv[2][40];
};

void AvcRestoreSliceEdge(const AvcDeblockState* d, int column, RestoredCaches* c, bool currentB) {
    const AvcSliceEdgeSave& save = d->SliceEdgeSave;
    for (int i = 0; i < 8; i++)
        c->Nnz[kNnzLeft[i]] = save.Nnz[i];
    const bool neighbourB = d->RowSliceType[column - 1] == AVC_SLICE_B;
    for (int i = 0; i < 4; i++) {
        uint32_t l0 = save.Mv[0][i], l1 = save.Mv[1][i];
        AcrossSlices(&l0, &l1, neighbourB, currentB);
        c->Mv[0][kMvLeft[i]] = l0;
        c->Mv[1][kMvLeft[i]] = l1;
    }
}

void AvcRestoreTopNeighbour(const AvcMbState* mb, const AvcDeblockState* d, int column, RestoredCaches* c,
                            bool currentB) {
    for (int i = 0; i < 8; i++)
        c->Nnz[kNnzTop[i]] = mb->RowNnz[column][i];
    const bool neighbourB = d->RowSliceType[column] == AVC_SLICE_B;
    for (int i = 0; i < 4; i++) {
        uint32_t l0 = mb->RowMotion[AVC_CACHE_MV0][column][i], l1 = mb->RowMotion[AVC_CACHE_MV1][column][i];
        AcrossSlices(&l0, &l1, neighbourB, currentB);
        c->Mv[0][kMvTop + i] = l0;
        c->Mv[1][kMvTop + i] = l1;
    }
}

// Where the neighbours' samples are: in the previous work buffer and RowDeblockPixels for
// filtered neighbours, in the picture for neighbours written as they were.
enum NeighbourPlace { NB_NONE, NB_BUFFERED, NB_PICTURE };

// Copies between the picture and the work buffer: the four columns left of the macroblock
// (its 16 rows; chroma 4 columns of 8 rows) or the four rows above it (16 columns; chroma 2
// rows of 8).
void PictureBand(const AvcDeblockState* d, uint8_t* buf, bool toPicture, bool leftBand, int column, int row) {
    const AvcPlaneDst& p = d->Picture;
    auto copy = [toPicture](uint8_t* pic, uint8_t* b, int n) {
        toPicture ? memcpy(pic, b, size_t(n)) : memcpy(b, pic, size_t(n));
    };
    const int lumaRows = leftBand ? 16 : 4, lumaWidth = leftBand ? 4 : 16;
    const int lumaX = leftBand ? 16 * column - 4 : 16 * column;
    const int lumaY = leftBand ? 16 * row : 16 * row - 4;
    const int lumaBufRow = leftBand ? 4 : 0, lumaBufByte = leftBand ? 12 : 16;
    for (int y = 0; y < lumaRows; y++)
        copy(p.Y + (lumaY + y) * p.Pitch + lumaX, buf + (lumaBufRow + y) * kRow + lumaBufByte, lumaWidth);
    const int chromaRows = leftBand ? 8 : 2, chromaWidth = leftBand ? 4 : 8;
    const int chromaX = leftBand ? 8 * column - 4 : 8 * column;
    const int chromaY = leftBand ? 8 * row : 8 * row - 2;
    const int chromaBufRow = leftBand ? 22 : 20, chromaBufByte = leftBand ? 4 : 8;
    for (int y = 0; y < chromaRows; y++) {
        const int offset = (chromaY + y) * p.Pitch + chromaX;
        uint8_t* b = buf + (chromaBufRow + y) * kRow + chromaBufByte;
        copy(p.U + offset, b, chromaWidth);
        copy(p.V + offset, b + 16, chromaWidth);
    }
}

// The left neighbour's four right columns beside the left edge (buffer rows 4-19, chroma rows
// 22-29, as filtered so far) to the left of the current macroblock: only for a left edge that
// is filtered, since its band goes out from the neighbour's own buffer otherwise. The rows
// above the edge are not filtered with it and go out from the neighbour's buffer alike.
void AvcDeblockLeftBand(uint8_t* cur, const uint8_t* prev) {
    AVC_DEBLOCK_UNROLL
    for (int y = 4; y < 20; y++)
        memcpy(cur + y * kRow + 12, prev + y * kRow + 28, 4);
    AVC_DEBLOCK_UNROLL
    for (int y = 22; y < 30; y++) {
        memcpy(cur + y * kRow + 4, prev + y * kRow + 12, 4);
        memcpy(cur + y * kRow + 20, prev + y * kRow + 28, 4);
    }
}

// The neighbours' bands from the picture, and the rows above a macroblock from its column's
// RowDeblockPixels.
void AvcDeblockPrepare(const AvcDeblockState* d, uint8_t* cur, int column, int row, NeighbourPlace left,
                       NeighbourPlace top) {
    if (left == NB_PICTURE)
        PictureBand(d, cur, false, true, column, row);
    if (top == NB_PICTURE)
        PictureBand(d, cur, false, false, column, row);
    if (top == NB_BUFFERED) {
        const uint8_t* s = d->RowDeblockPixels[column];
        for (int y = 0; y < 4; y++)
            memcpy(cur + kLumaTop + y * kRow, s + 16 * y, 16);
        for (int y = 0; y < 2; y++) {
            memcpy(cur + kCbTop + y * kRow, s + 64 + 8 * y, 8);
            memcpy(cur + kCrTop + y * kRow, s + 80 + 8 * y, 8);
        }
    }
}

// The bottom rows of the current macroblock go to its column's RowDeblockPixels, and the
// left neighbour's four right columns, as the left edge left them, to the neighbour's (left:
// the edge filtered them in this buffer; the neighbour's own rows hold them otherwise).
void AvcDeblockSaveBottom(AvcDeblockState* d, const uint8_t* cur, int column, bool left) {
    uint8_t* s = d->RowDeblockPixels[column];
    for (int y = 0; y < 4; y++)
        memcpy(s + 16 * y, cur + (16 + y) * kRow + 16, 16);
    for (int y = 0; y < 2; y++) {
        memcpy(s + 64 + 8 * y, cur + (28 + y) * kRow + 8, 8);
        memcpy(s + 80 + 8 * y, cur + (28 + y) * kRow + 24, 8);
    }
    if (!left)
        return;
    uint8_t* l = d->RowDeblockPixels[column - 1];
    for (int y = 0; y < 4; y++)
        memcpy(l + 16 * y + 12, cur + (16 + y) * kRow + 12, 4);
    for (int y = 0; y < 2; y++) {
        memcpy(l + 64 + 8 * y + 4, cur + (28 + y) * kRow + 4, 4);
        memcpy(l + 80 + 8 * y + 4, cur + (28 + y) * kRow + 20, 4);
    }
}

// Writes row groups first..last (4 luma rows and 2 chroma rows each; group 0 the rows above)
// of the macroblock at (column, row), whose 12 left columns come from band and whose 4 right
// columns below group 0 from right (null: from band too). Each row goes out whole from the
// band, the right buffer's columns then over its last four.
template <bool Right>
void WriteRowGroups(const AvcDeblockState* d, const uint8_t* band, const uint8_t* right, int column, int row,
                    int first, int last) {
    const int pitch = d->Picture.Pitch;
    uint8_t* y = d->Picture.Y + (16 * row - 4 + 4 * first) * pitch + 16 * column;
    const int chromaOffset = (8 * row - 2 + 2 * first) * pitch + 8 * column;
    uint8_t* u = d->Picture.U + chromaOffset;
    uint8_t* v = d->Picture.V + chromaOffset;
    // A group at a time: four luma rows and two chroma rows.
    for (int group = first; group <= last; group++) {
        AVC_DEBLOCK_UNROLL
        for (int r = 0; r < 4; r++, y += pitch) {
            const int n = 4 * group + r;
            memcpy(y, band + n * kRow + 16, 16);
            if (Right && group > 0)
                memcpy(y + 12, right + n * kRow + 12, 4);
        }
        AVC_DEBLOCK_UNROLL
        for (int r = 0; r < 2; r++, u += pitch, v += pitch) {
            const int n = 20 + 2 * group + r;
            memcpy(u, band + n * kRow + 8, 8);
            memcpy(v, band + n * kRow + 24, 8);
            if (Right && group > 0) {
                memcpy(u + 4, right + n * kRow + 4, 4);
                memcpy(v + 4, right + n * kRow + 20, 4);
            }
        }
    }
}

void AvcDeblockWriteRows(const AvcDeblockState* d, const uint8_t* band, const uint8_t* right, int column, int row,
                         int first, int last) {
    if (right)
        WriteRowGroups<true>(d, band, right, column, row, first, last);
    else
        WriteRowGroups<false>(d, band, right, column, row, first, last);
}

// Whether every inner edge of a macroblock that is not intra has bS 0: no luma block with
// coefficients and one motion word (per list) for all sixteen blocks. Equal words have the
// same pictures and vectors, so no pair of neighbours differs.
bool InnerEdgesUnfiltered(const uint8_t* nnz, const uint32_t* mv0, const uint32_t* mv1, bool bSlice) {
    // Coefficients first, four blocks of a row as one word: a macroblock with any is done.
    uint32_t coded = 0;
    for (int y = 0; y < 4; y++) {
        uint32_t counts;
        memcpy(&counts, nnz + 8 * (y + 1) + 4, 4);
        coded |= counts;
    }
    if (coded)
        return false;
    uint32_t differs = 0;
    for (int y = 0; y < 4; y++) {
        const int row = 8 * (y + 1) + 4;
        for (int x = 0; x < 4; x++) {
            differs |= mv0[row + x] ^ mv0[12];
            if (bSlice)
                differs |= mv1[row + x] ^ mv1[12];
        }
    }
    return differs == 0;
}

void DeblockCore(AvcSliceContext* slice, uint32_t flags, uint32_t left, uint32_t top, const uint8_t* nnz,
                 const uint32_t* mv0, const uint32_t* mv1) {
    AvcMbState* mb = &slice->Mb;
    AvcDeblockState* d = &slice->Deblock;
    const AvcDspTable& dsp = slice->Dsp;
    const int column = mb->MbAddr & 63;
    const int row = mb->MbAddr >> 6;
    uint8_t* cur = mb->DeblockBuf;
    const uint8_t* prev = mb->WorkBuf;

    // The previous macroblock's buffer and the rows above are usable only when they belong to
    // the neighbours: a neighbour that was not filtered in this picture counts as missing.
    const NeighbourPlace leftPlace = column == 0                         ? NB_NONE
                                     : d->LastMb == mb->MbAddr - 1      ? NB_BUFFERED
                                     : d->LastPlainMb == mb->MbAddr - 1 ? NB_PICTURE
                                                                        : NB_NONE;
    const NeighbourPlace topPlace = row == 0                               ? NB_NONE
                                    : d->RowDeblockRow[column] == row - 1 ? NB_BUFFERED
                                    : d->RowPlainRow[column] == row - 1   ? NB_PICTURE
                                                                          : NB_NONE;
    const bool leftValid = leftPlace == NB_BUFFERED;
    if (leftPlace == NB_NONE)
        left = MBF_UNAVAILABLE;
    if (topPlace == NB_NONE)
        top = MBF_UNAVAILABLE;

    const int qp = (flags & MBF_PCM) ? 0 : slice->QpY;
    const bool intra = flags & MBF_INTRA;
    const bool bSlice = d->SliceType == AVC_SLICE_B;
    const bool inner4 = !(flags & MBF_T8X8);
    const Thresholds own = EdgeThresholds(d, qp, qp);
    constexpr uint32_t kIntraInner = 0x03030303; // bS 3 on every segment
    // Strengths of every edge at once (vertical edges in bytes 0-15, horizontal in 16-31); an
    // intra macroblock's edges take bS 4 and 3.
    alignas(16) uint8_t bs[32];
    if (!intra)
        dsp.DeblockStrengths(bs, nnz, mv0, mv1, (bSlice ? AVC_STRENGTHS_B : 0) | (inner4 ? 0 : AVC_STRENGTHS_8X8));

    AvcDeblockPrepare(d, cur, column, row, leftPlace, topPlace);

    // Whether the left neighbour's band came over into this buffer to be filtered; one left
    // as it is goes out whole from the neighbour's buffer.
    bool leftBand = false;
    for (int dir = 0; dir < 2; dir++) {
        const bool vertical = dir == 0;
        const uint8_t* edgeBs = bs + 16 * dir;
        const uint32_t nb = vertical ? left : top;
        if (nb != MBF_UNAVAILABLE) {
            const int nbQp = d->RowQp[vertical ? column - 1 : column];
            const Thresholds t = nbQp == qp ? own : EdgeThresholds(d, qp, nbQp);
            const bool strong = intra || (nb & MBF_INTRA);
            // An edge with bS 0 on every segment, or whose thresholds filter nothing, is left
            // as it is.
            const uint32_t word = strong ? 0 : LoadLe32(edgeBs);
            if ((strong || word) && (t.Luma | t.Chroma[0] | t.Chroma[1])) {
                if (vertical && leftValid) {
                    AvcDeblockLeftBand(cur, prev);
                    leftBand = true;
                }
                if (strong)
                    FilterStrongEdge(dsp, cur, vertical, t);
                else
                    FilterEdge(dsp, cur, vertical, 0, word, t);
            }
        }
        for (int edge = 1; edge < 4; edge++) {
            if ((edge & 1) && !inner4)
                continue;
            if (intra) {
                FilterEdge(dsp, cur, vertical, edge, kIntraInner, own);
            } else if (const uint32_t word = LoadLe32(edgeBs + 4 * edge)) {
                FilterEdge(dsp, cur, vertical, edge, word, own);
            }
        }
    }

    d->RowQp[column] = int8_t(qp);
    d->RowSliceType[column] = d->SliceType;
    const bool lastRow = row == mb->HeightMbs - 1;
    if (leftValid)
        AvcDeblockWriteRows(d, prev, leftBand ? cur : nullptr, column - 1, row, d->LastAboveValid ? 0 : 1,
                            lastRow ? 4 : 3);
    else if (leftPlace == NB_PICTURE)
        PictureBand(d, cur, true, true, column, row);
    AvcDeblockSaveBottom(d, cur, column, leftBand);
    d->RowDeblockRow[column] = uint8_t(row);
    d->LastMb = mb->MbAddr;
    d->LastAboveValid = topPlace != NB_NONE;
}

// Mode 0: the macroblock goes to the picture as it is. What an earlier, deblocked slice of
// the picture still holds back goes out first, since no later macroblock will filter it: the
// band of the macroblock to the left and the bottom rows of the macroblock above.
void AvcDeblockWriteBackMb(AvcSliceContext* slice, uint32_t flags) {
    const AvcMbState* mb = &slice->Mb;
    AvcDeblockState* d = &slice->Deblock;
    const int column = mb->MbAddr & 63;
    const int row = mb->MbAddr >> 6;
    if (d->LastMb >= 0) {
        if (d->LastMb == mb->MbAddr - 1)
            AvcDeblockWriteRows(d, mb->WorkBuf, nullptr, column - 1, row, d->LastAboveValid ? 0 : 1,
                                row == mb->HeightMbs - 1 ? 4 : 3);
        d->LastMb = -1;
    }
    const AvcPlaneDst& p = d->Picture;
    if (row > 0 && d->RowDeblockRow[column] == row - 1) {
        const uint8_t* s = d->RowDeblockPixels[column];
        for (int y = 0; y < 4; y++)
            memcpy(p.Y + (16 * row - 4 + y) * p.Pitch + 16 * column, s + 16 * y, 16);
        for (int y = 0; y < 2; y++) {
            const int offset = (8 * row - 2 + y) * p.Pitch + 8 * column;
            memcpy(p.U + offset, s + 64 + 8 * y, 8);
            memcpy(p.V + offset, s + 80 + 8 * y, 8);
        }
        d->RowDeblockRow[column] = kNotDeblocked;
    }
    const int offset = 16 * (column + row * p.Pitch);
    const int chromaOffset = 8 * (column + row * p.Pitch);
    const AvcPlaneDst dst{p.Y + offset, p.U + chromaOffset, p.V + chromaOffset, p.Pitch};
    slice->Dsp.WriteBackMb(&dst, mb->DeblockBuf);
    // A filtered macroblock of a later slice may filter across the edges of this one.
    d->LastPlainMb = mb->MbAddr;
    d->RowPlainRow[column] = uint8_t(row);
    d->RowQp[column] = int8_t((flags & MBF_PCM) ? 0 : slice->QpY);
    d->RowSliceType[column] = d->SliceType;
}

} // namespace

int AvcDeblockModeOf(int disableIdc, uint32_t decodeFlags, bool isReference) {
    if (decodeFlags & AVCDEC_NO_DEBLOCK)
        return 0;
    if ((decodeFlags & AVCDEC_NO_DEBLOCK_NONREF) && !isReference)
        return 0;
    return disableIdc == 0 ? 1 : disableIdc == 2 ? 2 : 0;
}

void AvcDeblockPictureStart(AvcDeblockState* state) {
    state->LastMb = -1;
    state->LastAboveValid = 0;
    state->LastPlainMb = -1;
    memset(state->RowDeblockRow, kNotDeblocked, sizeof state->RowDeblockRow);
    memset(state->RowPlainRow, kNotDeblocked, sizeof state->RowPlainRow);
}

void AvcDeblockSetup(AvcSliceContext* slice, int mode, int sliceType, int alphaOffset, int betaOffset,
                     int cbQpOffset, int crQpOffset, const AvcPlaneDst& picture) {
    AvcDeblockState* d = &slice->Deblock;
    auto clampOffset = [](int v) { return v < -12 ? -12 : v > 12 ? 12 : v; };
    d->Mode = uint8_t(mode);
    d->SliceType = uint8_t(sliceType);
    d->AlphaTable = AvcDeblockAlphaTc0 + 12 + clampOffset(alphaOffset);
    d->BetaTable = AvcDeblockBeta + 12 + clampOffset(betaOffset);
    d->ChromaQpTable[0] = kChromaQp.Value + 12 + clampOffset(cbQpOffset);
    d->ChromaQpTable[1] = kChromaQp.Value + 12 + clampOffset(crQpOffset);
    d->Picture = picture;
    d->DeblockMb = mode == 1 ? AvcDeblockMbFull : mode == 2 ? AvcDeblockMb : nullptr;
    slice->Mb.FinishMb = mode ? AvcDeblockFinishMb : AvcDeblockWriteBackMb;
}

void AvcDeblockFinishMb(AvcSliceContext* slice, uint32_t flags) {
    slice->Deblock.DeblockMb(slice, flags, slice->Mb.NbFlagsA, slice->Mb.NbFlagsB);
}

void AvcDeblockMb(AvcSliceContext* slice, uint32_t flags, uint32_t left, uint32_t top) {
    const AvcMbState* mb = &slice->Mb;
    DeblockCore(slice, flags, left, top, mb->NnzCache, mb->MotionCache[AVC_CACHE_MV0],
                mb->MotionCache[AVC_CACHE_MV1]);
}

void AvcDeblockMbFull(AvcSliceContext* slice, uint32_t flags, uint32_t, uint32_t) {
    const AvcMbState* mb = &slice->Mb;
    const AvcDeblockState* d = &slice->Deblock;
    const int column = mb->MbAddr & 63;
    const int row = mb->MbAddr >> 6;
    const uint32_t left = mb->RowFlags[column];
    const uint32_t top = mb->RowFlags[column + 1];
    const bool restoreLeft = column > 0 && mb->MbAddr == mb->FirstMb && left != MBF_UNAVAILABLE &&
                             !(left & MBF_INTRA);
    const bool restoreTop = row > 0 && mb->MbAddr - 64 < mb->FirstMb && top != MBF_UNAVAILABLE &&
                            !(top & MBF_INTRA);
    if ((flags & MBF_INTRA) || (!restoreLeft && !restoreTop)) {
        AvcDeblockMb(slice, flags, left, top);
        return;
    }
    RestoredCaches c;
    memcpy(c.Nnz, mb->NnzCache, sizeof c.Nnz);
    memcpy(c.Mv[0], mb->MotionCache[AVC_CACHE_MV0], sizeof c.Mv[0]);
    memcpy(c.Mv[1], mb->MotionCache[AVC_CACHE_MV1], sizeof c.Mv[1]);
    const bool bSlice = d->SliceType == AVC_SLICE_B;
    if (restoreLeft)
        AvcRestoreSliceEdge(d, column, &c, bSlice);
    if (restoreTop)
        AvcRestoreTopNeighbour(mb, d, column, &c, bSlice);
    DeblockCore(slice, flags, left, top, c.Nnz, c.Mv[0], c.Mv[1]);
}

void AvcDeblockSaveSliceEdge(AvcSliceContext* slice) {
    const AvcMbState* mb = &slice->Mb;
    AvcSliceEdgeSave& save = slice->Deblock.SliceEdgeSave;
    for (int i = 0; i < 8; i++)
        save.Nnz[i] = mb->NnzCache[kNnzRight[i]];
    for (int list = 0; list < 2; list++) {
        for (int i = 0; i < 4; i++)
            save.Mv[list][i] = mb->MotionCache[AVC_CACHE_MV0 + list][kMvRight[i]];
    }
}

int AvcDeblockRowEndRows(const AvcSliceContext* slice) {
    return (slice->Mb.MbAddr >> 6) == slice->Mb.HeightMbs - 1 ? 20 : 16;
}

void AvcWriteRowEnd(AvcSliceContext* slice, int rows) {
    const AvcMbState* mb = &slice->Mb;
    AvcDeblockState* d = &slice->Deblock;
    const int row = mb->MbAddr >> 6;
    const int column = mb->WidthMbs - 1;
    if (d->LastMb != (row << 6 | column))
        return;
    AvcDeblockWriteRows(d, mb->DeblockBuf, nullptr, column, row, d->LastAboveValid ? 0 : 1, rows / 4 - 1);
    d->LastMb = -1;
}

namespace {

// The strengths of one edge with its direction and slice kind fixed, so that the four segments
// unroll with constant cache positions.
template <bool Vertical, bool BSlice>
void EdgeStrengths(uint8_t bs[4], int edge, const uint8_t* nnz, const uint32_t* mv0, const uint32_t* mv1) {
    constexpr int across = Vertical ? 1 : 8, along = Vertical ? 8 : 1;
    const int first = Vertical ? 12 + edge : 8 * edge + 12;
    for (int k = 0; k < 4; k++) {
        const int q = first + k * along, p = q - across;
        // Equal motion words have the same pictures and vectors: bS 0 without comparing.
        if (nnz[p] | nnz[q])
            bs[k] = 2;
        else if constexpr (!BSlice)
            bs[k] = mv0[p] != mv0[q] && SingleDiffers(mv0[p], mv0[q]);
        else
            bs[k] = (mv0[p] != mv0[q] || mv1[p] != mv1[q]) && PairDiffers(mv0[p], mv1[p], mv0[q], mv1[q]);
    }
}

} // namespace

void AvcDeblockStrengths(uint8_t bs[4], bool vertical, int edge, const uint8_t* nnz, const uint32_t* mv0,
                         const uint32_t* mv1, bool bSlice) {
    if (vertical)
        (bSlice ? EdgeStrengths<true, true> : EdgeStrengths<true, false>)(bs, edge, nnz, mv0, mv1);
    else
        (bSlice ? EdgeStrengths<false, true> : EdgeStrengths<false, false>)(bs, edge, nnz, mv0, mv1);
}

void AvcDeblockStrengthsC(uint8_t* bs, const uint8_t* nnz, const uint32_t* mv0, const uint32_t* mv1, int flags) {
    const bool bSlice = flags & AVC_STRENGTHS_B;
    const bool innerUnfiltered = InnerEdgesUnfiltered(nnz, mv0, mv1, bSlice);
    for (int dir = 0; dir < 2; dir++) {
        for (int edge = 0; edge < 4; edge++) {
            uint8_t* out = bs + 16 * dir + 4 * edge;
            if (edge > 0 && (innerUnfiltered || ((edge & 1) && (flags & AVC_STRENGTHS_8X8))))
                memset(out, 0, 4);
            else
                AvcDeblockStrengths(out, dir == 0, edge, nnz, mv0, mv1, bSlice);
        }
    }
}
