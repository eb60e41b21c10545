// The inter motion routines on hand-filled caches: partition routines (cache words, the
// compensation calls and their vectors), the P_8x8 and B_8x8 walks with their missing
// top-right neighbours, P_Skip, spatial and temporal direct per 8x8 block and for the whole
// macroblock. A recording compensation hook shows every call in order.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "h264/avc_bits.h"
#include "h264/avc_inter.h"
#include "h264/avc_mv_pred.h"
#include "h264/avc_slice_context.h"
#include "tests/h264/avc_bit_writer.h"

namespace avc_inter_test {

constexpr uint32_t W(uint32_t ref, int x, int y) { return AvcMotionPack(ref, x, y); }

struct Call {
    int Entry, Block;
    uint32_t Ref;
    int X, Y, Size;
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << "{entry " << c.Entry << " block " << c.Block << " ref " << c.Ref << " ("
              << c.X << "," << c.Y << ") size " << c.Size << "}";
}

std::vector<Call>* g_calls;

void Record(AvcSliceContext* slice, int entry, uint32_t ref, int x, int y, int size) {
    g_calls->push_back({entry, slice->Inter.CurBlock, ref, x, y, size});
}

// A slice context at macroblock (0, 0) of a one-macroblock-wide picture whose neighbours are
// all missing, with ref0 ids 1 (list 0) and 2 (list 1) and a co-located macroblock of the
// given flags.
struct Fixture {
    std::unique_ptr<AvcSliceContext> Slice = std::make_unique<AvcSliceContext>();
    std::vector<Call> Calls;
    AvcBitWriter Bits;
    uint8_t ColFlags[64] = {};
    uint32_t ColMotion[2][16] = {};

    Fixture() {
        AvcMbStateInit(&Slice->Mb);
        Slice->Mb.WidthMbs = 1;
        Slice->Mb.HeightMbs = 1;
        Slice->Inter.Pred = Record;
        g_calls = &Calls;
        AvcSliceRefs& refs = Slice->Refs;
        for (int l = 0; l < 2; l++) {
            for (uint8_t& idx : refs.RefIdxOfId[l])
                idx = AVC_NOT_IN_LIST;
        }
        refs.RefPicList[0][0] = 1;
        refs.RefPicList[0][1] = 3;
        refs.RefPicList[1][0] = 2;
        refs.RefPicList[1][1] = 3;
        refs.RefIdxOfId[0][1] = 0;
        refs.RefIdxOfId[0][3] = 1;
        refs.RefIdxOfId[1][2] = 0;
        refs.RefIdxOfId[1][3] = 1;
        refs.ColMbFlags = ColFlags;
        refs.ColMotion[0] = ColMotion[0];
        refs.ColMotion[1] = ColMotion[1];
        refs.ColRefIds[0] = 5;
        refs.ColRefIds[1] = 6;
        for (int16_t& f : refs.DistScaleFactor)
            f = 256;
    }
    ~Fixture() { g_calls = nullptr; }
    uint32_t* Cache(int list) { return Slice->Mb.MotionCache[list]; }
    // Opens the reader on the differences written so far.
    void OpenBits() {
        Bits.Trailing();
        BitReaderOpen(&Slice->Reader, Bits.Bytes.data(), Bits.Bytes.size());
    }
    void Mvd(int x, int y) {
        Bits.Se(x);
        Bits.Se(y);
    }
    uint32_t Block(int list, int blk) { return Cache(list)[kAvcBlockPos[blk]]; }
};

TEST(AvcInter, PartitionWordsAndCompensationCalls) {
    struct Case {
        const char* Name;
        int Shape, Block, W;
        std::vector<int> Covered;   // blocks that get the word
        std::vector<int> Compensated;
        int Size;
    } cases[] = {
        {"16x16", AVC_PART_16X16, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {0}, 2},
        {"16x8 upper", AVC_PART_16X8, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 4}, 1},
        {"16x8 lower", AVC_PART_16X8, 8, 0, {8, 9, 10, 11, 12, 13, 14, 15}, {8, 12}, 1},
        {"8x16 left", AVC_PART_8X16, 0, 0, {0, 1, 2, 3, 8, 9, 10, 11}, {0, 8}, 1},
        {"8x16 right", AVC_PART_8X16, 4, 0, {4, 5, 6, 7, 12, 13, 14, 15}, {4, 12}, 1},
        {"8x8", AVC_PART_8X8, 12, 0, {12, 13, 14, 15}, {12}, 1},
        {"8x4", AVC_PART_8X4, 6, 0, {6, 7}, {6, 7}, 0},
        {"4x8", AVC_PART_4X8, 9, 0, {9, 11}, {9, 11}, 0},
        {"4x4", AVC_PART_4X4, 13, 0, {13}, {13}, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        for (int blk = 0; blk < 16; blk++)
            f.Cache(0)[kAvcBlockPos[blk]] = REF_NONE;
        f.Slice->Inter.CurBlock = c.Block;
        // Neighbours without a vector: the prediction is zero, the vector the difference.
        AvcInterPartition(f.Slice.get(), c.Shape, 4, 0, AVC_PRED_L0, c.W, -7, 5);
        for (int blk = 0; blk < 16; blk++) {
            bool covered = false;
            for (int b : c.Covered)
                covered |= b == blk;
            EXPECT_EQ(f.Block(0, blk), covered ? W(4, -7, 5) : REF_NONE) << c.Name << " block " << blk;
        }
        std::vector<Call> want;
        for (int b : c.Compensated)
            want.push_back({AVC_PRED_L0, b, 4, -7, 5, c.Size});
        EXPECT_EQ(f.Calls, want) << c.Name;
        EXPECT_EQ(f.Slice->Inter.CurBlock, c.Block) << c.Name << ": CurBlock restored";
    }
}

// A difference beyond the short Exp-Golomb reach and a sum beyond the word's 14-bit field:
// the cache keeps the truncated word, compensation the whole vector.
TEST(AvcInter, LongDifferencesAndUntruncatedVectors) {
    Fixture f;
    f.Cache(0)[11] = W(1, 8000, -2000); // left, the only match
    f.Mvd(5000, -40);
    f.Mvd(-70000, 0); // clamped to -32768
    f.OpenBits();
    AvcCavlcPart16x16(f.Slice.get(), 1, 0, AVC_PRED_L0);
    EXPECT_EQ(f.Block(0, 0), W(1, 13000, -2040));
    EXPECT_EQ(AvcMotionX(f.Block(0, 0)), 13000 - 16384);
    ASSERT_EQ(f.Calls.size(), 1u);
    EXPECT_EQ(f.Calls[0], (Call{AVC_PRED_L0, 0, 1, 13000, -2040, 2}));
    EXPECT_EQ(AvcCavlcReadMvd(&f.Slice->Reader), -32768);
    EXPECT_EQ(AvcCavlcReadMvd(&f.Slice->Reader), 0);
}

// Sub-macroblock 0 as four 4x4 blocks: the fourth block's top-right (position 14, block 5 of
// sub-macroblock 1) holds a stale word of the same reference that must not be used.
TEST(AvcInter, PWalkFourthBlockIgnoresStaleTopRight) {
    Fixture f;
    f.Cache(0)[14] = W(1, 100, 100); // stale, from the previous macroblock
    // Block 0: no neighbour, zero prediction. Block 1: only the left matches. Block 2: top
    // and top-right match, left missing: median. Block 3: w -1, top-left for top-right.
    f.Mvd(4, 0);
    f.Mvd(0, 8);
    f.Mvd(12, 0);
    f.Mvd(0, 0);
    // Sub-macroblocks 1-3 as 8x8 with zero differences.
    for (int i = 0; i < 3; i++)
        f.Mvd(0, 0);
    f.OpenBits();
    AvcCavlcSubMbsP(f.Slice.get(), 0x13131310u, 0x01010101u);
    EXPECT_EQ(f.Block(0, 0), W(1, 4, 0));
    EXPECT_EQ(f.Block(0, 1), W(1, 4, 8));
    EXPECT_EQ(f.Block(0, 2), W(1, 16, 0));
    // median((16,0), (4,8), top-left (4,0)) = (4,0); the stale word would give (16,8).
    EXPECT_EQ(f.Block(0, 3), W(1, 4, 0));
    const std::vector<Call> want = {
        {AVC_PRED_L0, 0, 1, 4, 0, 0},   {AVC_PRED_L0, 1, 1, 4, 8, 0},
        {AVC_PRED_L0, 2, 1, 16, 0, 0},  {AVC_PRED_L0, 3, 1, 4, 0, 0},
        {AVC_PRED_L0, 4, 1, 4, 8, 1},   // left block 1 (4,8), top missing: the left alone
        {AVC_PRED_L0, 8, 1, 4, 0, 1},   // top block 2, top-right block 6 (4,8), left missing
        {AVC_PRED_L0, 12, 1, 4, 0, 1},  // left 9 (4,0), top 6 (4,8), top-left 3 (4,0)
    };
    EXPECT_EQ(f.Calls, want);
}

TEST(AvcInter, PWalkShapesAndMissingTopRight) {
    // 8x4 in sub-macroblock 0: the lower half's top-right (block 4 at position 14) is stale and
    // declared missing; 4x8 in sub-macroblock 1: the right half's top-right is the macroblock's
    // top-right neighbour at position 8.
    Fixture f;
    f.Cache(0)[14] = W(2, 100, 100);
    f.Cache(0)[3] = W(2, -6, 2);  // top-left
    f.Cache(0)[8] = W(2, 40, -4); // top-right of the macroblock
    f.Mvd(10, 0); // 8x4 upper: only the top-left? no: all missing but top-left is not used
    f.Mvd(0, 0);  // 8x4 lower
    f.Mvd(0, 0);  // 4x8 left
    f.Mvd(0, 0);  // 4x8 right
    f.OpenBits();
    AvcCavlcSubMbsP(f.Slice.get(), 0x00001112u, 0x00000202u);
    // Upper 8x4 at 12: left 11, top 4 missing, top-right 6 missing -> top-left 3 (2,-6,2)
    // is the only match.
    EXPECT_EQ(f.Block(0, 0), W(2, 4, 2));
    EXPECT_EQ(f.Block(0, 1), W(2, 4, 2));
    // Lower 8x4 at 20: left 19 missing, top 12 (4,2), top-right forced to top-left 11 (63):
    // only the top matches.
    EXPECT_EQ(f.Block(0, 2), W(2, 4, 2));
    // 4x8 left at 14: left 13 (4,2), top 6 missing, top-right 7 missing -> top-left 5
    // missing: only the left matches.
    EXPECT_EQ(f.Block(0, 4), W(2, 4, 2));
    EXPECT_EQ(f.Block(0, 6), W(2, 4, 2));
    // 4x8 right at 15: left 14 (4,2), top 7 missing, top-right 8 (40,-4): median of
    // (4,2), (0,0), (40,-4) = (4,0).
    EXPECT_EQ(f.Block(0, 5), W(2, 4, 0));
    EXPECT_EQ(f.Block(0, 7), W(2, 4, 0));
    const std::vector<Call> want = {
        {AVC_PRED_L0, 0, 2, 4, 2, 0}, {AVC_PRED_L0, 1, 2, 4, 2, 0},
        {AVC_PRED_L0, 2, 2, 4, 2, 0}, {AVC_PRED_L0, 3, 2, 4, 2, 0},
        {AVC_PRED_L0, 4, 2, 4, 2, 0}, {AVC_PRED_L0, 6, 2, 4, 2, 0},
        {AVC_PRED_L0, 5, 2, 4, 0, 0}, {AVC_PRED_L0, 7, 2, 4, 0, 0},
    };
    EXPECT_EQ(f.Calls, want) << "the walk stops after the last non-zero code";
}

TEST(AvcInter, BWalkListsEntriesAndUnusedLists) {
    Fixture f;
    // Sub-macroblocks: 0 direct, 1 L0 8x8, 2 L1 8x8, 3 Bi 8x8.
    const uint32_t codes = 0x33231300u | SMB_B_DIRECT_8X8;
    for (int blk = 0; blk < 16; blk++) {
        f.Cache(0)[kAvcBlockPos[blk]] = W(9, 9, 9);
        f.Cache(1)[kAvcBlockPos[blk]] = W(9, 9, 9);
    }
    f.Mvd(1, 0); // list 0, sub 1
    f.Mvd(2, 0); // list 0, sub 3
    f.Mvd(3, 0); // list 1, sub 2
    f.Mvd(4, 0); // list 1, sub 3
    f.OpenBits();
    AvcCavlcSubMbsB(f.Slice.get(), codes, 0x01000100u | 0x00010000u, 0);
    AvcCavlcSubMbsB(f.Slice.get(), codes, 0x02020000u, 1);
    EXPECT_EQ(f.Block(0, 0), W(9, 9, 9)) << "direct blocks are left to the direct step";
    EXPECT_EQ(f.Block(1, 0), W(9, 9, 9));
    EXPECT_EQ(f.Block(1, 4), REF_NONE);
    EXPECT_EQ(f.Block(1, 7), REF_NONE);
    EXPECT_EQ(f.Block(0, 8), REF_NONE);
    EXPECT_EQ(f.Block(0, 11), REF_NONE);
    ASSERT_EQ(f.Calls.size(), 4u);
    EXPECT_EQ(f.Calls[0].Entry, AVC_PRED_L0);
    EXPECT_EQ(f.Calls[0].Block, 4);
    EXPECT_EQ(f.Calls[1].Entry, AVC_PRED_BI_L0);
    EXPECT_EQ(f.Calls[1].Block, 12);
    EXPECT_EQ(f.Calls[2].Entry, AVC_PRED_L1);
    EXPECT_EQ(f.Calls[2].Block, 8);
    EXPECT_EQ(f.Calls[3].Entry, AVC_PRED_BI_L1);
    EXPECT_EQ(f.Calls[3].Block, 12);
}

TEST(AvcInter, PSkipFillsAndCompensatesOnce) {
    Fixture f;
    f.Cache(0)[11] = W(1, 6, -2);
    f.Cache(0)[4] = W(3, 20, 20);
    f.Cache(0)[8] = W(3, 2, 2);
    AvcInterPSkip(f.Slice.get());
    for (int blk = 0; blk < 16; blk++)
        EXPECT_EQ(f.Block(0, blk), W(1, 6, -2));
    EXPECT_EQ(f.Calls, (std::vector<Call>{{AVC_PRED_L0, 0, 1, 6, -2, 2}}));
}

TEST(AvcInter, SpatialDirectWithoutNeighboursIsBiFromRef0) {
    Fixture f;
    f.Slice->Refs.DirectSpatial = 1;
    f.ColFlags[0] = MBF_SHAPE_16X16;
    for (uint32_t& w : f.ColMotion[0])
        w = W(5, 40, 40);
    EXPECT_EQ(AvcInterDirectMb(f.Slice.get()), uint32_t(MBF_SHAPE_16X16));
    for (int blk = 0; blk < 16; blk++) {
        EXPECT_EQ(f.Block(0, blk), W(1, 0, 0));
        EXPECT_EQ(f.Block(1, blk), W(2, 0, 0));
    }
    EXPECT_EQ(f.Calls, (std::vector<Call>{{AVC_PRED_BI_L0, 0, 1, 0, 0, 2},
                                         {AVC_PRED_BI_L1, 0, 2, 0, 0, 2}}));
}

// Spatial direct with list 0 from the neighbours (ref0) and list 1 on ref 3: a still
// co-located block zeroes list 0 only.
TEST(AvcInter, SpatialDirectColocatedZero) {
    struct Case {
        const char* Name;
        uint32_t ColL0, ColL1;
        uint8_t ColFlags;
        uint8_t LongTerm;
        bool Zero;
    } cases[] = {
        {"list-0 word on the head, still", W(5, 1, -1), W(6, 9, 9), MBF_SHAPE_16X16, 0, true},
        {"list-0 word on the head, moving", W(5, 2, 0), W(6, 0, 0), MBF_SHAPE_16X16, 0, false},
        {"list-0 word on another picture", W(4, 0, 0), W(6, 0, 0), MBF_SHAPE_16X16, 0, false},
        {"list 0 unused, list-1 head still", REF_NONE, W(6, -1, 1), MBF_SHAPE_16X16, 0, true},
        {"list 0 unused, list 1 elsewhere", REF_NONE, W(7, 0, 0), MBF_SHAPE_16X16, 0, false},
        {"long-term co-located picture", W(5, 0, 0), W(6, 0, 0), MBF_SHAPE_16X16, 1, false},
        {"intra co-located", W(5, 0, 0), W(6, 0, 0), MBF_INTRA | MBF_SHAPE_16X16, 0, false},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.Slice->Refs.DirectSpatial = 1;
        f.Slice->Refs.ColIsLongTerm = c.LongTerm;
        f.Cache(0)[11] = W(1, 12, 4);
        f.Cache(1)[4] = W(3, -8, 4);
        f.ColFlags[0] = c.ColFlags;
        for (int i = 0; i < 16; i++) {
            f.ColMotion[0][i] = c.ColL0;
            f.ColMotion[1][i] = c.ColL1;
        }
        EXPECT_EQ(AvcInterDirectMb(f.Slice.get()), uint32_t(MBF_SHAPE_16X16)) << c.Name;
        EXPECT_EQ(f.Block(0, 15), c.Zero ? W(1, 0, 0) : W(1, 12, 4)) << c.Name;
        EXPECT_EQ(f.Block(1, 15), W(3, -8, 4)) << c.Name;
        EXPECT_EQ(f.Calls.size(), 2u) << c.Name;
    }
}

// The co-located test takes the heads of the co-located macroblock's own slice, not those of
// the picture's last slice.
TEST(AvcInter, SpatialDirectUsesTheColocatedMacroblocksOwnHeads) {
    Fixture f;
    f.Slice->Refs.DirectSpatial = 1;
    f.Cache(0)[11] = W(1, 12, 4);
    f.ColFlags[0] = MBF_SHAPE_16X16;
    for (uint32_t& w : f.ColMotion[0])
        w = W(7, 0, 0); // picture 7 was RefPicList0[0] of the slice this macroblock was in
    const uint8_t heads[2] = {7, 6};
    f.Slice->Inter.ColMbHeads = heads;
    AvcInterDirectMb(f.Slice.get());
    EXPECT_EQ(f.Block(0, 0), W(1, 0, 0));
    f.Slice->Inter.ColMbHeads = nullptr; // the picture-wide heads (5, 6) would not zero it
    AvcInterDirectMb(f.Slice.get());
    EXPECT_EQ(f.Block(0, 0), W(1, 12, 4));
}

TEST(AvcInter, TemporalDirectColocatedListOneOnly) {
    Fixture f;
    f.Slice->Refs.DirectSpatial = 0;
    f.Slice->Refs.DistScaleFactor[3] = 128; // half way
    f.ColFlags[0] = MBF_SHAPE_16X16;
    for (int i = 0; i < 16; i++) {
        f.ColMotion[0][i] = REF_NONE;
        f.ColMotion[1][i] = W(3 + 32, 20, -9);
    }
    EXPECT_EQ(AvcInterDirectMb(f.Slice.get()), uint32_t(MBF_SHAPE_16X16));
    // mvL0 = (128 x mvCol + 128) >> 8, mvL1 = mvL0 - mvCol; picture 3 (id & 15) in list 0.
    EXPECT_EQ(f.Block(0, 0), W(3, 10, -4));
    EXPECT_EQ(f.Block(1, 0), W(2, -10, 5));
    EXPECT_EQ(f.Calls, (std::vector<Call>{{AVC_PRED_BI_L0, 0, 3, 10, -4, 2},
                                         {AVC_PRED_BI_L1, 0, 2, -10, 5, 2}}));
}

TEST(AvcInter, TemporalDirectUntruncatedVectors) {
    Fixture f;
    f.Slice->Refs.DistScaleFactor[1] = 1023;
    f.ColFlags[0] = MBF_SHAPE_16X16;
    for (uint32_t& w : f.ColMotion[0])
        w = W(1, 8000, 0);
    AvcInterDirectMb(f.Slice.get());
    const int x0 = (1023 * 8000 + 128) >> 8;
    ASSERT_EQ(f.Calls.size(), 2u);
    EXPECT_EQ(f.Calls[0].X, x0);
    EXPECT_EQ(f.Calls[1].X, x0 - 8000);
    EXPECT_EQ(f.Block(0, 0), W(1, x0, 0));
}

// Direct 8x8 granularity with and without direct_8x8_inference, on a co-located macroblock of
// four different 4x4 vectors in its 8x8 block 1 and a 16x16 P macroblock.
TEST(AvcInter, Direct8x8Granularity) {
    struct Case {
        const char* Name;
        uint8_t Inference;
        bool Varied; // block 1 of the co-located macroblock has four different vectors
        std::vector<int> Blocks;
        int Size;
    } cases[] = {
        {"16x16 P co-located, no inference: one 8x8", 0, false, {4}, 1},
        {"varied, no inference: four 4x4", 0, true, {4, 4, 5, 5, 6, 6, 7, 7}, 0},
        {"varied, inference: one 8x8 from the corner", 1, true, {4}, 1},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.Slice->Inter.Direct8x8Inference = c.Inference;
        f.ColFlags[0] = MBF_SHAPE_8X8;
        for (int i = 0; i < 16; i++)
            f.ColMotion[0][i] = W(1, 8, 8);
        if (c.Varied) {
            for (int i = 4; i < 8; i++)
                f.ColMotion[0][i] = W(1, 4 * i, -4 * i);
        }
        // B_8x8 with sub-macroblock 1 direct (temporal, factor 256: mvL0 = mvCol, mvL1 = 0).
        AvcCavlcDirect8x8(f.Slice.get(), uint32_t(SMB_B_DIRECT_8X8) << 8 | 0x13131013u);
        std::vector<int> blocks;
        for (const Call& call : f.Calls) {
            blocks.push_back(call.Block);
            EXPECT_EQ(call.Size, c.Size) << c.Name;
        }
        // The two calls of each block are list 0 then list 1.
        for (size_t i = 0; i + 1 < f.Calls.size(); i += 2) {
            EXPECT_EQ(f.Calls[i].Entry, AVC_PRED_BI_L0) << c.Name;
            EXPECT_EQ(f.Calls[i + 1].Entry, AVC_PRED_BI_L1) << c.Name;
        }
        std::vector<int> want;
        for (int b : c.Blocks) {
            want.push_back(b);
            if (c.Size == 1)
                want.push_back(b);
        }
        EXPECT_EQ(blocks, want) << c.Name;
        for (int i = 4; i < 8; i++) {
            const uint32_t col = !c.Varied ? W(1, 8, 8) : c.Inference ? W(1, 20, -20) : W(1, 4 * i, -4 * i);
            EXPECT_EQ(f.Block(0, i), col) << c.Name << " block " << i;
            EXPECT_EQ(AvcMotionRef(f.Block(1, i)), 2u) << c.Name;
        }
        EXPECT_EQ(f.Block(0, 0), REF_UNAVAILABLE) << c.Name << ": other blocks untouched";
    }
}

TEST(AvcInter, DirectMbOfAPartitionedColocatedUsesFourBlocks) {
    Fixture f;
    f.ColFlags[0] = MBF_SHAPE_16X8;
    for (int i = 0; i < 16; i++)
        f.ColMotion[0][i] = W(1, i < 8 ? 4 : -4, 0);
    EXPECT_EQ(AvcInterDirectMb(f.Slice.get()), uint32_t(MBF_SHAPE_8X8));
    ASSERT_EQ(f.Calls.size(), 8u);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(f.Calls[2 * k].Block, 4 * k);
        EXPECT_EQ(f.Calls[2 * k].Size, 1);
        EXPECT_EQ(f.Calls[2 * k].X, k < 2 ? 4 : -4);
    }
}

// A direct macroblock over a partitioned co-located macroblock: four 8x8 blocks that come out
// alike are compensated as one 16x16 block, else block by block; the cache words are the same
// either way.
TEST(AvcInter, DirectMbCompensatesAlikeBlocksAsOne) {
    struct Case {
        const char* Name;
        uint8_t Spatial;
        uint32_t Corner15; // the co-located word under 8x8 block 3 (blocks 0-2 read W(5, 8, 8))
        uint32_t Want3[2];  // the words of 8x8 block 3 (blocks 0-2: Want[])
        uint32_t Want[2];
        bool One;
    } cases[] = {
        {"spatial, all moving", 1, W(5, 8, 8), {W(1, 12, 4), W(3, -8, 4)}, {W(1, 12, 4), W(3, -8, 4)}, true},
        {"spatial, block 3 still", 1, W(5, 1, 0), {W(1, 0, 0), W(3, -8, 4)}, {W(1, 12, 4), W(3, -8, 4)}, false},
        {"temporal, all alike", 0, W(5, 8, 8), {W(5, 8, 8), W(2, 0, 0)}, {W(5, 8, 8), W(2, 0, 0)}, true},
        {"temporal, block 3 apart", 0, W(5, 4, 8), {W(5, 4, 8), W(2, 0, 0)}, {W(5, 8, 8), W(2, 0, 0)}, false},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.Slice->Refs.DirectSpatial = c.Spatial;
        f.Slice->Inter.Direct8x8Inference = 1;
        f.Cache(0)[11] = W(1, 12, 4);
        f.Cache(1)[4] = W(3, -8, 4);
        f.ColFlags[0] = MBF_SHAPE_8X8;
        for (int i = 0; i < 16; i++) {
            f.ColMotion[0][i] = i == 15 ? c.Corner15 : W(5, 8, 8);
            f.ColMotion[1][i] = W(6, 0, 0);
        }
        EXPECT_EQ(AvcInterDirectMb(f.Slice.get()), uint32_t(MBF_SHAPE_8X8)) << c.Name;
        for (int blk = 0; blk < 16; blk++) {
            for (int l = 0; l < 2; l++)
                EXPECT_EQ(f.Block(l, blk), blk >= 12 ? c.Want3[l] : c.Want[l]) << c.Name << " block " << blk;
        }
        std::vector<Call> want;
        for (int k = 0; k < (c.One ? 1 : 4); k++) {
            const uint32_t* m = k == 3 ? c.Want3 : c.Want;
            const int size = c.One ? AVC_PRED_16X16 : AVC_PRED_8X8;
            const uint32_t ref0 = AvcMotionRef(m[0]), ref1 = AvcMotionRef(m[1]);
            want.push_back({AVC_PRED_BI_L0, 4 * k, ref0, AvcMotionX(m[0]), AvcMotionY(m[0]), size});
            want.push_back({AVC_PRED_BI_L1, 4 * k, ref1, AvcMotionX(m[1]), AvcMotionY(m[1]), size});
        }
        EXPECT_EQ(f.Calls, want) << c.Name;
    }
}

// The heads of each macroblock's slice reach the picture's store at the row end.
TEST(AvcInter, ListHeadsRecordedPerMacroblock) {
    AvcMbState mb;
    AvcMbStateInit(&mb);
    mb.WidthMbs = 3;
    mb.HeightMbs = 2;
    uint8_t flags[128] = {};
    uint8_t heads[256] = {};
    mb.CurMbFlags = flags;
    mb.CurMbHeads = heads;
    mb.MbAddr = 64;
    const uint8_t sliceHeads[3][2] = {{1, 2}, {3, 4}, {3, 4}};
    for (int column = 0; column < 3; column++) {
        mb.CurHeads[0] = sliceHeads[column][0];
        mb.CurHeads[1] = sliceHeads[column][1];
        AvcMbResidualTail(&mb, nullptr, MBF_SHAPE_16X16);
        mb.MbAddr++;
    }
    EXPECT_TRUE(AvcMbRowEnd(&mb));
    for (int column = 0; column < 3; column++) {
        EXPECT_EQ(heads[(64 + column) * 2], sliceHeads[column][0]);
        EXPECT_EQ(heads[(64 + column) * 2 + 1], sliceHeads[column][1]);
    }
}

} // namespace avc_inter_test
