// Motion-vector prediction on hand-filled caches, and the median prediction against the
// clause's own formulation (availability, the left-neighbour substitution, the single match)
// on random neighbourhoods.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <utility>
#include <vector>

#include "h264/avc_mv_pred.h"

namespace {

using Cache = std::array<uint32_t, 40>;

// Cache entries and expected results are built with the same packing, so one integer comparison
// checks the reference and both vector components together.
constexpr uint32_t W(uint32_t ref, int x, int y) { return AvcMotionPack(ref, x, y); }

// Positions not listed stay REF_UNAVAILABLE, so a case names just the neighbours it needs. If a
// position is listed twice, the later entry wins.
Cache Filled(std::initializer_list<std::pair<int, uint32_t>> entries) {
    Cache c;
    c.fill(REF_UNAVAILABLE);
    for (auto [pos, word] : entries)
        c[size_t(pos)] = word;
    return c;
}

// Selects the predictor that a case in HandFilledCaches calls; P and Width change their meaning
// with it, and kPSkip reads neither.
enum Kind { kMedian, k16x8, k8x16, kPSkip };

struct Case {
    const char* Name;
    Kind What;
    int P, Width; // position and width (kMedian), partition (16x8, 8x16)
    // The expected word carries this reference even when no neighbour uses it, because prediction
    // changes the vector and not the reference.
    uint32_t Ref;
    Cache Words;
    uint32_t Want;
};

// The cache is read as rows of eight. The macroblock's 4x4 blocks start at 12, 20, 28 and 36, four
// to a row; the row above is 4 to 7, its top-right is 8, its top-left is 3, and the left column is
// 11, 19, 27 and 35.
TEST(AvcMvPred, HandFilledCaches) {
    // When one neighbour has the wanted reference, its vector is taken whole; otherwise each
    // component gets its own median. In "none match", x is the median of -100, 5 and 3, which is
    // 3, and y that of 10, -3 and 700, which is 10, so the result mixes two neighbours.
    const Case cases[] = {
        {"all neighbours missing", kMedian, 12, 4, 0, Filled({}), W(0, 0, 0)},
        {"left only, another reference", kMedian, 12, 4, 1, Filled({{11, W(3, 5, -7)}}), W(1, 5, -7)},
        {"only the top-right matches", kMedian, 12, 4, 1,
         Filled({{11, W(2, 10, 10)}, {4, W(3, 20, 20)}, {8, W(1, -4, 6)}, {3, W(1, 99, 99)}}),
         W(1, -4, 6)},
        {"only the left matches", kMedian, 12, 4, 1,
         Filled({{11, W(1, 3, 4)}, {4, W(2, 20, 20)}, {8, W(2, -4, 6)}}), W(1, 3, 4)},
        {"only the top matches", kMedian, 12, 2, 5,
         Filled({{11, W(1, 3, 4)}, {4, W(5, -20, 21)}, {6, W(2, -4, 6)}}), W(5, -20, 21)},
        {"all match: median", kMedian, 12, 4, 0,
         Filled({{11, W(0, 1, 10)}, {4, W(0, 5, -3)}, {8, W(0, 3, 7)}}), W(0, 3, 7)},
        {"none match: median", kMedian, 12, 4, 4,
         Filled({{11, W(0, -100, 10)}, {4, W(1, 5, -3)}, {8, W(2, 3, 700)}}), W(4, 3, 10)},
        {"top-right missing: top-left in its place", kMedian, 12, 4, 1,
         Filled({{11, W(2, 1, 1)}, {4, W(2, 2, 2)}, {3, W(1, 9, 9)}}), W(1, 9, 9)},
        {"intra neighbours read as zero vectors", kMedian, 12, 4, 1,
         Filled({{11, W(1, 4, 4)}, {4, REF_NONE}, {8, W(1, -6, 2)}}), W(1, 0, 2)},
        {"left and top missing: the top-right alone does not take over", kMedian, 12, 4, 2,
         Filled({{8, W(1, 30, 30)}}), W(2, 0, 0)},
        // The lower 16x8 partition: its top-right (position 24) is always missing, so the
        // left macroblock's block in row 2 (position 19) stands in.
        {"16x8 lower, left with another reference", k16x8, 0, 1, 1,
         Filled({{27, W(2, 8, 8)}, {20, W(3, 2, -2)}, {19, W(0, 4, 6)}}), W(1, 4, 6)},
        {"16x8 lower, left matching", k16x8, 0, 1, 2,
         Filled({{27, W(2, 8, 9)}, {20, W(1, 2, -2)}, {19, W(0, 4, 6)}}), W(2, 8, 9)},
        {"16x8 upper, top matching", k16x8, 0, 0, 3,
         Filled({{11, W(3, 1, 1)}, {4, W(3, -5, 5)}, {8, W(3, 7, 7)}}), W(3, -5, 5)},
        {"16x8 upper, top not matching: median", k16x8, 0, 0, 3,
         Filled({{11, W(3, 1, 1)}, {4, W(2, -5, 5)}, {8, W(3, 7, 7)}}), W(3, 1, 5)},
        {"8x16 left, left matching", k8x16, 0, 0, 0,
         Filled({{11, W(0, 11, 12)}, {4, W(0, 1, 1)}, {6, W(0, 2, 2)}}), W(0, 11, 12)},
        {"8x16 right, top-right matching", k8x16, 0, 1, 6,
         Filled({{13, W(1, 1, 1)}, {6, W(6, 3, 3)}, {8, W(6, -9, 4)}}), W(6, -9, 4)},
        {"8x16 right, top-right missing: top-left matching", k8x16, 0, 1, 6,
         Filled({{13, W(1, 1, 1)}, {6, W(1, 3, 3)}, {5, W(6, 17, -1)}}), W(6, 17, -1)},
        {"8x16 right, nothing directional: median with w 2", k8x16, 0, 1, 6,
         Filled({{13, W(6, 1, 1)}, {6, W(6, 3, 3)}, {8, W(1, -9, 4)}, {5, W(2, 0, 0)}}), W(6, 1, 3)},
        // The fourth 4x4 block of sub-macroblock 0 (position 21) is given w -1: the stale word
        // at its top-right (position 14) is ignored for the top-left (position 12).
        {"4x4 with the top-right declared missing", kMedian, 21, -1, 0,
         Filled({{20, W(1, 1, 1)}, {13, W(2, 2, 2)}, {14, W(0, 50, 50)}, {12, W(0, -3, 8)}}),
         W(0, -3, 8)},
        {"P_Skip: intra left, top ref0 with zero vector", kPSkip, 0, 0, 0,
         Filled({{11, REF_NONE}, {4, W(0, 0, 0)}, {8, W(0, 40, 40)}}), W(0, 0, 0)},
        {"P_Skip: left missing", kPSkip, 0, 0, 2,
         Filled({{4, W(2, 5, 5)}, {8, W(2, 40, 40)}}), W(2, 0, 0)},
        {"P_Skip: top missing", kPSkip, 0, 0, 2,
         Filled({{11, W(2, 5, 5)}}), W(2, 0, 0)},
        {"P_Skip: ref0 with a vector predicts", kPSkip, 0, 0, 0,
         Filled({{11, W(0, 1, 0)}, {4, W(0, 6, 6)}, {8, W(1, 7, 7)}}), W(0, 6, 6)},
        {"P_Skip: neighbours with other references", kPSkip, 0, 0, 0,
         Filled({{11, W(1, 0, 0)}, {4, W(2, 0, 0)}, {8, W(0, -7, 9)}}), W(0, -7, 9)},
    };
    for (const Case& c : cases) {
        uint32_t got = 0;
        switch (c.What) {
        case kMedian:
            got = AvcPredictMv(c.Words.data(), c.P, c.Width, c.Ref);
            break;
        case k16x8:
            // Width holds the partition number here, 0 for the upper and 1 for the lower; in the
            // next case it is 0 for the left and 1 for the right.
            got = AvcPredictMv16x8(c.Words.data(), c.Width, c.Ref);
            break;
        case k8x16:
            got = AvcPredictMv8x16(c.Words.data(), c.Width, c.Ref);
            break;
        case kPSkip:
            // Ref is the reference that a skipped block uses. A zero vector in a neighbour with a
            // different reference does not force a zero result, as the last case shows.
            got = AvcPredictPSkip(c.Words.data(), c.Ref);
            break;
        }
        EXPECT_EQ(got, c.Want) << c.Name << ": got ref " << AvcMotionRef(got) << " ("
                               << AvcMotionX(got) << "," << AvcMotionY(got) << ")";
    }
}

// The reference is chosen by the smallest list index among the neighbours, not by the smallest
// picture number: picture 7 has index 1 and beats picture 9 with index 2. The vector is then the
// median prediction for that reference.
TEST(AvcMvPred, SpatialDirectReference) {
    uint8_t refIdx[64];
    // 32 is above the list indices set below, so a picture left at this value loses to those in
    // the list.
    for (int i = 0; i < 64; i++)
        refIdx[i] = 32;
    refIdx[4] = 0;
    refIdx[7] = 1;
    refIdx[9] = 2;
    // Without the occurrence bit, word 36 would be looked up as picture 4, get index 0 and win.
    // With it the index is 3, and picture 9 with index 2 wins in "the occurrence bits count".
    refIdx[4 + 32] = 3; // a second occurrence of picture 4
    struct {
        const char* Name;
        Cache Words;
        uint32_t Want;
    } cases[] = {
        {"no neighbour uses the list", Filled({{11, REF_NONE}, {4, REF_NONE}}), REF_NONE},
        {"all missing", Filled({}), REF_NONE},
        {"smallest list index wins", Filled({{11, W(9, 1, 1)}, {4, W(7, 2, 2)}, {8, W(9, 3, 3)}}),
         W(7, 2, 2)},
        {"ties keep the first, then the median", Filled({{11, W(4, 1, 5)}, {4, W(4, 2, 6)}, {8, W(9, 3, 3)}}),
         W(4, 2, 5)},
        {"the occurrence bits count", Filled({{11, W(36, 1, 1)}, {4, W(9, 2, 2)}}), W(9, 2, 2)},
        {"top-left when the top-right is missing", Filled({{11, W(9, 1, 1)}, {3, W(4, -8, 8)}}),
         W(4, -8, 8)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AvcPredictSpatialDirect(c.Words.data(), refIdx), c.Want) << c.Name;
}

TEST(AvcMvPred, TemporalDirect) {
    // Scale factors are in units of 1/256 and are indexed by picture without the occurrence bit,
    // so reference 32 + 7 uses entry 7 and comes out as reference 7.
    int16_t dsf[32] = {};
    dsf[2] = 256;
    dsf[3] = 128;
    dsf[5] = -512;
    dsf[7] = 1023;
    // The list 1 result has reference 9 in every case, while ref0L0 shows up just for the intra
    // block, where both vectors are zero.
    const uint32_t ref0L0 = 1, ref0L1 = 9;
    struct {
        const char* Name;
        uint8_t ColFlags;
        // The list 0 word is used when it has a reference, even if list 1 has one too; list 1 is
        // the fallback.
        uint32_t ColL0, ColL1;
        // List 0 gets (scale * v + 128) >> 8, and list 1 gets that minus v. With scale 128 and v =
        // -3 this is (-384 + 128) >> 8 = -1, then -1 + 3 = 2. With scale -512 and v = 8 it is
        // -3968 >> 8 = -16, then -24.
        uint32_t Want0, Want1;
    } cases[] = {
        {"intra co-located", MBF_INTRA, W(2, 5, 5), W(3, 6, 6), W(1, 0, 0), W(9, 0, 0)},
        {"scale 1: all to list 0", MBF_SHAPE_16X16, W(2, 10, -6), REF_NONE, W(2, 10, -6), W(9, 0, 0)},
        {"half, rounding toward minus infinity", MBF_SHAPE_16X16, W(3, -3, 3), REF_NONE,
         W(3, -1, 2), W(9, 2, -1)},
        {"list 1 only: its vector and picture", MBF_SHAPE_16X16, REF_NONE, W(5, 8, -4),
         W(5, -16, 8), W(9, -24, 12)},
        {"second occurrence of a picture", MBF_SHAPE_16X16, W(32 + 7, 100, -50), W(2, 1, 1),
         W(7, 400, -200), W(9, 300, -150)},
    };
    for (const auto& c : cases) {
        uint32_t out[2];
        AvcTemporalDirect(c.ColFlags, c.ColL0, c.ColL1, dsf, ref0L0, ref0L1, out);
        EXPECT_EQ(out[0], c.Want0) << c.Name << " list 0: (" << AvcMotionX(out[0]) << ","
                                   << AvcMotionY(out[0]) << ") ref " << AvcMotionRef(out[0]);
        EXPECT_EQ(out[1], c.Want1) << c.Name << " list 1: (" << AvcMotionX(out[1]) << ","
                                   << AvcMotionY(out[1]) << ") ref " << AvcMotionRef(out[1]);
    }
}

// Clause 8.4.1.3 as written: neighbours A, B, C (D when C is not available), each with
// availability, refIdx (-1 for not available or not using the list) and vector.
uint32_t ClauseMedian(const Cache& c, int p, int w, uint32_t r) {
    struct Nb {
        bool Available;
        int Ref, X, Y;
    };
    auto read = [&](int pos) {
        const uint32_t word = c[size_t(pos)];
        if (word == REF_UNAVAILABLE)
            return Nb{false, -1, 0, 0};
        if (AvcMotionRef(word) == REF_NONE)
            return Nb{true, -1, 0, 0};
        return Nb{true, int(AvcMotionRef(word)), AvcMotionX(word), AvcMotionY(word)};
    };
    Nb a = read(p - 1), b = read(p - 8);
    // A negative width declares the top-right missing whatever word the cache holds there, which
    // may be stale.
    Nb cc = w < 0 ? Nb{false, -1, 0, 0} : read(p - 8 + w);
    if (!cc.Available)
        cc = read(p - 9);
    if (!b.Available && !cc.Available && a.Available) {
        b = a;
        cc = a;
    }
    // Compared as signed, so the -1 of a neighbour without a reference cannot equal a wanted one.
    const int rr = int(r);
    const int matches = (a.Ref == rr) + (b.Ref == rr) + (cc.Ref == rr);
    int x, y;
    if (matches == 1) {
        // Exactly one neighbour matches here, so the order of the tests does not matter.
        const Nb& m = a.Ref == rr ? a : b.Ref == rr ? b : cc;
        x = m.X;
        y = m.Y;
    } else {
        // Clamps p3 between the smaller and the larger of p1 and p2: for 10, -3 and 7 the bounds
        // are -3 and 10, giving 7.
        auto med = [](int p1, int p2, int p3) {
            return std::max(std::min(p1, p2), std::min(std::max(p1, p2), p3));
        };
        x = med(a.X, b.X, cc.X);
        y = med(a.Y, b.Y, cc.Y);
    }
    return AvcMotionPack(r, x, y);
}

TEST(AvcMvPred, MedianMatchesTheClauseOnRandomNeighbours) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(2026);
    const int positions[] = {12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31, 36, 37, 38, 39};
    const int widths[] = {-1, 1, 2, 4};
    for (int round = 0; round < 20000; round++) {
        Cache c;
        for (uint32_t& word : c) {
            // About three words in five carry motion. Three references and components from -8 to 8
            // keep single, double and triple matches frequent.
            switch (rng() % 5) {
            case 0:
                word = REF_UNAVAILABLE;
                break;
            case 1:
                word = REF_NONE;
                break;
            default:
                word = W(rng() % 3, int(rng() % 17) - 8, int(rng() % 17) - 8);
            }
        }
        const int p = positions[rng() % 16];
        int w = widths[rng() % 4];
        // A block may not reach past the macroblock's right edge, or its top-right would be looked
        // up in the wrong place. Position 14 is in column 2, so width 4 gives 6 and is cut to 1;
        // position 12 with width 4 gives exactly 4 and stays.
        if ((p & 7) - 4 + w > 4)
            w = 1;
        const uint32_t r = rng() % 3;
        // Stops at the first mismatch, so the message shows the earliest failing round rather than
        // thousands of them.
        ASSERT_EQ(AvcPredictMv(c.data(), p, w, r), ClauseMedian(c, p, w, r))
            << "round " << round << " p " << p << " w " << w;
    }
}

} // namespace
