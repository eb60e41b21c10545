// MPEG-4 part 2 vectors: the median predictor and its video-packet rules, chroma vectors,
// global-motion vectors and B direct mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/video/mpeg4/mpeg4_bits.h"
#include "video/mpeg4/mpeg4_vectors.h"

namespace {

// A whole-picture store (mask all ones) with entry -1 in front, every vector of macroblock m
// block b set to (m x 4 + b + 1, -(m x 4 + b + 1)) so that each candidate is recognisable.
struct Store {
    std::vector<Mpeg4VectorEntry> Entries = std::vector<Mpeg4VectorEntry>(64 * 4 + 1);
    Mpeg4VectorEntry* Entry0 = Entries.data() + 1;

    Store() {
        for (int m = 0; m < 64 * 4; m++) {
            for (int b = 0; b < 4; b++) {
                int v = m * 4 + b + 1;
                Entry0[m].V[b] = Mpeg4MakeVector(v, -v);
            }
        }
    }

    static int Tag(int mb, int block) { return mb * 4 + block + 1; }
};

TEST(DivxVectors, MedianCandidatesByBlock) {
    Store store;
    // The tags grow with the index, so the median is the candidate with the middle index;
    // y holds the negated tags and names the same candidate.
    int m = 64 + 5;
    struct {
        int Kind;
        int Expected;  // tag of the candidate that is the median
    } const cases[] = {
        // left (m - 1, 1), above (m - 64, 2), above right (m - 63, 2)
        {0, Store::Tag(m - 63, 2)},
        // block 0, above (m - 64, 3), above right (m - 63, 2)
        {1, Store::Tag(m - 63, 2)},
        // left (m - 1, 3), block 0, block 1
        {2, Store::Tag(m, 0)},
        // block 2, block 0, block 1
        {3, Store::Tag(m, 1)},
    };
    for (const auto& c : cases) {
        IdctVector v = Mpeg4PredictVector(store.Entry0, -1, c.Kind, m, 0);
        EXPECT_EQ(v.X, c.Expected) << c.Kind;
        EXPECT_EQ(v.Y, -c.Expected) << c.Kind;
    }
}

TEST(DivxVectors, PacketBoundaries) {
    Store store;
    int start = 64 + 10;  // the packet starts at row 1, column 10
    struct {
        int Mb;
        int X;  // expected x of the kind-0 prediction
    } const cases[] = {
        {start, 0},                              // all three invalid
        {start + 1, Store::Tag(start, 1)},       // the left candidate alone
        {start + 20, Store::Tag(start + 19, 1)},
        // Row 2, column 9: above is before the start, left and above right are valid: the
        // median of left, 0 and above right.
        {start + 63, Store::Tag(start, 2)},
        // Row 2, column 10 on: an ordinary median of three valid candidates.
        {start + 64, Store::Tag(start + 1, 2)},
    };
    for (const auto& c : cases) {
        IdctVector v = Mpeg4PredictVector(store.Entry0, -1, 0, c.Mb, start);
        EXPECT_EQ(v.X, c.X) << c.Mb;
    }
    // There the invalid above candidate counts as 0: with above right (-5, 7) the median
    // of left, 0 and above right is 0 in both components.
    int m = start + 63;
    store.Entry0[m - 63].V[2] = Mpeg4MakeVector(-5, 7);
    IdctVector v = Mpeg4PredictVector(store.Entry0, -1, 0, m, start);
    EXPECT_EQ(v.X, 0);
    EXPECT_EQ(v.Y, 0);
}

TEST(DivxVectors, ColumnZeroBelowThePacketStartTakesAboveRight) {
    Store store;
    int start = 64 + 1;  // row 1, column 1
    int m = 128;         // row 2, column 0: just below and left of the start
    IdctVector v = Mpeg4PredictVector(store.Entry0, -1, 0, m, start);
    EXPECT_EQ(v.X, Store::Tag(m - 63, 2));
    // Elsewhere in column 0 the left candidate is absent: with the other two valid their
    // median with 0 is taken.
    store.Entry0[128 + 64 - 64].V[2] = Mpeg4MakeVector(4, 4);
    store.Entry0[128 + 64 - 63].V[2] = Mpeg4MakeVector(9, -3);
    v = Mpeg4PredictVector(store.Entry0, -1, 0, 128 + 64, 0);
    EXPECT_EQ(v.X, 4);
    EXPECT_EQ(v.Y, 0);
}

TEST(DivxVectors, RowStoreWithMask63) {
    // A 64-entry row (plus the spare entries) keeps the row above: entry m & 63 holds the
    // vector of the macroblock above until this one overwrites it.
    std::vector<Mpeg4VectorEntry> row(1 + 67);
    Mpeg4VectorEntry* store = row.data() + 1;
    int m = 2 * 64 + 3;
    store[(m - 1) & 63].V[1] = Mpeg4MakeVector(1, 1);   // left, this row
    store[m & 63].V[2] = Mpeg4MakeVector(3, 3);         // above
    store[(m + 1) & 63].V[2] = Mpeg4MakeVector(2, 9);   // above right
    IdctVector v = Mpeg4PredictVector(store, 63, 0, m, 0);
    EXPECT_EQ(v.X, 2);
    EXPECT_EQ(v.Y, 3);
}

TEST(DivxVectors, DecodeBothComponents) {
    // x: "010" +1, y: "0011" -2, f_code 1, predictor (3, -4).
    DivxBits bits("010 0011");
    IdctVector v;
    EXPECT_TRUE(Mpeg4DecodeVector(&bits.Reader, 1, Mpeg4MakeVector(3, -4), &v));
    EXPECT_EQ(v.X, 4);
    EXPECT_EQ(v.Y, -6);
}

TEST(DivxVectors, ChromaOfOneVector) {
    struct {
        int Luma, Chroma;
    } const cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 3}, {-1, -1}, {-2, -1}, {-3, -1}, {-5, -3}};
    for (const auto& c : cases)
        EXPECT_EQ(Mpeg4ChromaComponent(c.Luma), c.Chroma) << c.Luma;
}

TEST(DivxVectors, ChromaOfFourVectors) {
    // The standard's rule: sign(s) x (2 x (|s| / 16) + table16[|s| % 16]) with table16
    // 0 0 0 1 1 1 1 1 1 1 1 1 1 1 2 2; checked over every sum the vectors can give.
    static const int kSixteenth[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
    for (int s = -4096; s <= 4096; s++) {
        int a = s < 0 ? -s : s;
        int expected = 2 * (a / 16) + kSixteenth[a % 16];
        ASSERT_EQ(Mpeg4ChromaComponent4(s), s < 0 ? -expected : expected) << s;
    }
    IdctVector four[4] = {Mpeg4MakeVector(3, -1), Mpeg4MakeVector(4, -2), Mpeg4MakeVector(2, 0),
                        Mpeg4MakeVector(5, -6)};
    IdctVector c = Mpeg4ChromaVector4(four, false);  // sums 14, -9
    EXPECT_EQ(c.X, 2);
    EXPECT_EQ(c.Y, -1);
    c = Mpeg4ChromaVector4(four, true);  // each halved, truncating: 6, -4
    EXPECT_EQ(c.X, 1);
    EXPECT_EQ(c.Y, -1);
    // Quarter-pel vectors are halved one by one before the sum: four odd components lose their
    // halves (sums 12 and -12, not 14 and -14, which would round to a whole chroma sample).
    const IdctVector odd[4] = {Mpeg4MakeVector(7, -7), Mpeg4MakeVector(7, -7), Mpeg4MakeVector(7, -7),
                               Mpeg4MakeVector(7, -7)};
    c = Mpeg4ChromaVector4(odd, true);
    EXPECT_EQ(c.X, 1);
    EXPECT_EQ(c.Y, -1);
    const IdctVector mixed[4] = {Mpeg4MakeVector(3, -3), Mpeg4MakeVector(3, -3), Mpeg4MakeVector(-1, 1),
                                 Mpeg4MakeVector(1, -1)};
    c = Mpeg4ChromaVector4(mixed, true);  // sums 2 and -2, not 3 and -3
    EXPECT_EQ(c.X, 0);
    EXPECT_EQ(c.Y, 0);
}

TEST(DivxVectors, DirectModeScalesExactly) {
    struct {
        int Mv, Delta, Trb, Trd, Forward, Backward;
    } const cases[] = {
        {3, 0, 1, 3, 1, -2},     // exact thirds: a 32.32 factor below 1/3 would give 0 and -1
        {-3, 0, 1, 3, -1, 2},
        {6, 0, 2, 3, 4, -2},
        {5, 0, 1, 2, 2, -2},     // 2.5 and -2.5 truncate toward zero
        {-5, 0, 1, 2, -2, 2},
        {5, 1, 1, 2, 3, -2},     // a delta: backward = forward - MV
        {-7, -2, 2, 5, -4, 3},
        {4, 0, 0, 0, 0, 0},      // no distance known: no division by zero
    };
    for (const auto& c : cases) {
        IdctVector f, b;
        Mpeg4DirectVector(Mpeg4MakeVector(c.Mv, -c.Mv), Mpeg4MakeVector(c.Delta, -c.Delta), c.Trb, c.Trd, &f, &b);
        EXPECT_EQ(f.X, c.Forward) << c.Mv << " " << c.Delta << " " << c.Trb << "/" << c.Trd;
        EXPECT_EQ(b.X, c.Backward) << c.Mv << " " << c.Delta << " " << c.Trb << "/" << c.Trd;
        EXPECT_EQ(f.Y, -c.Forward);
        EXPECT_EQ(b.Y, -c.Backward);
    }
    // Components take their own delta rule: x has a delta, y none.
    IdctVector f, b;
    Mpeg4DirectVector(Mpeg4MakeVector(4, 4), Mpeg4MakeVector(1, 0), 1, 2, &f, &b);
    EXPECT_EQ(b.X, 3 - 4);
    EXPECT_EQ(b.Y, -2);
}

TEST(DivxVectors, GlobalMotionVectors) {
    struct {
        int Points, Accuracy, OffsetX, OffsetY;
        int32_t A, B, C, D;
        int Mb;
        bool QuarterPel;
        int FCode, X, Y;
    } const cases[] = {
        // One point: the 16.16 offset to half pels (>> 15) rounded, halves away from zero.
        {1, 1, 3 << 16, -(2 << 16), 0x10000, 0, 0, 0x10000, 5, false, 1, 6, -4},
        {1, 1, 3 << 14, -(3 << 14), 0x10000, 0, 0, 0x10000, 5, false, 1, 2, -2},  // 1.5 -> 2, -1.5 -> -2
        {1, 1, 3 << 16, 0, 0x10000, 0, 0, 0x10000, 5, true, 1, 12, 0},          // quarter pels
        {1, 1, 40 << 16, -(40 << 16), 0x10000, 0, 0, 0x10000, 5, false, 1, 31, -32},  // clipped
        // Two points, identity matrix: every pixel moves by the offset, with accuracy 1/2
        // (code 0): 256 x (offset >> 15) summed, then >> 8.
        {2, 1, 3 << 16, 5 << 15, 0x10000, 0, 0, 0x10000, 70, false, 2, 6, 5},
        // A zoom by 1/16 (a = d = 1 + 1/16): the displacement at x is x / 16 (16.16).
        {3, 4, 0, 0, 0x11000, 0, 0, 0x11000, 64 * 2 + 1, false, 3, 3, 5},
    };
    for (const auto& c : cases) {
        const Mpeg4Gmc gmc{c.Points, c.Accuracy, c.OffsetX, c.OffsetY, 0, 0, c.A, c.B, c.C, c.D};
        IdctVector v = DivxGmcVector(c.FCode, gmc, c.Mb, c.QuarterPel);
        EXPECT_EQ(v.X, c.X) << c.Points << " " << c.OffsetX;
        EXPECT_EQ(v.Y, c.Y) << c.Points << " " << c.OffsetY;
    }
}

}  // namespace
