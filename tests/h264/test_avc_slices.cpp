// Slice headers on hand-made streams: picture order count, reference lists and their
// modification, weights, the co-located picture, marking, frame_num gaps and decode flags.
#include <gtest/gtest.h>

#include <vector>

#include "h264/avc_decoder.h"
#include "h264/avc_picture.h"
#include "h264/avc_refs.h"
#include "h264/avc_slice_context.h"
#include "runtime/errors.h"
#include "tests/h264/avc_stream_builder.h"
#include "tests/h264/avc_test_support.h"

namespace {

// Builds short streams slice by slice, decodes them and compares what the decoder worked out with
// values derived by hand. SliceFlow sends parameter sets and pictures to one decoder, whose slice
// watcher copies the state of each reported slice into a SeenSlice. These collect in Seen, while
// the indices of returned pictures collect in Output. A refused slice adds no SeenSlice, so the
// size of Seen also tells whether a header was accepted.
struct SeenSlice {
    int Poc;
    int Type;
    std::vector<int> List[2];     // POCs of the entries
    std::vector<int> ListIds[2];  // ids with their occurrence bits
    int WeightMode;
    std::vector<int> ShortTerm;   // POCs after the marking, newest first
    std::vector<int> LongTerm;    // POC per LongTermFrameIdx, -1 empty
    int OutputPoc;
    int FrameNum;
    int16_t Weight0[6];           // explicit weights of list 0's first entry
    int8_t Implicit00;            // implicit weight of the first pair
    int16_t DistScale0;
};

// Length-prefixed input: every call decodes exactly the picture it brings.
std::vector<uint8_t> LengthPrefixed(const std::vector<uint8_t>& annexB) {
    // The length overwrites the four-byte start code, so the size stays the same and the input
    // must hold exactly one NAL unit. For 14 bytes the length is 10, stored big-endian as 0, 0, 0,
    // 10.
    std::vector<uint8_t> out = annexB;
    uint32_t length = uint32_t(out.size() - 4);
    out[0] = uint8_t(length >> 24);
    out[1] = uint8_t(length >> 16);
    out[2] = uint8_t(length >> 8);
    out[3] = uint8_t(length);
    return out;
}

// Drives one decoder through a test. The decoder keeps a pointer to this object as its watcher
// context, so a flow must stay at its address while it lives.
class SliceFlow {
public:
    SliceFlow(const TestSpsFields& sps, const TestPpsFields& pps) : Sps(sps), Pps(pps) {
        EXPECT_EQ(AvcInit(&Dec, 0, Heap.Allocator(), 4), 0);
        Dec.SliceWatcher = [](void* self, const AvcSliceContext* slice) {
            static_cast<SliceFlow*>(self)->Watch(slice);
        };
        Dec.SliceWatcherContext = this;
        // Must match the 4 bytes LengthPrefixed writes, and has to be set before the parameter
        // sets go in.
        Dec.NalLengthSize = 4;
        std::vector<uint8_t> sets = LengthPrefixed(TestSpsNal(sps));
        AvcAppend(&sets, LengthPrefixed(TestPpsNal(pps)));
        EXPECT_EQ(AvcDecode(&Dec, sets.data(), int(sets.size()), nullptr, nullptr, nullptr,
                            nullptr, AVCDEC_NAL_UNITS), 0);
    }
    ~SliceFlow() {
        // The decoder has to give back its memory before the heap is counted; a block still live
        // here fails the test.
        AvcDone(&Dec);
        EXPECT_EQ(Heap.Live(), 0);
    }

    // Decodes one picture of one slice (or of the slices given) and asks for a picture.
    int Picture(const TestSlice& s, uint32_t flags = 0, std::vector<TestSlice> more = {}) {
        std::vector<uint8_t> unit = LengthPrefixed(TestSliceNal(Sps, Pps, s));
        for (const TestSlice& later : more)
            AvcAppend(&unit, LengthPrefixed(TestSliceNal(Sps, Pps, later)));
        // The index is used up even if the picture is skipped or refused, so Output names a
        // picture by its place in the calls: with the third of four calls dropped, Output is 0, 1,
        // 3.
        int index = Pictures++;
        AvcOutput out;
        int got = -1;
        int result = AvcDecode(&Dec, unit.data(), int(unit.size()), &index, &out, &got, nullptr, flags);
        // With reordering, the picture handed out may be an earlier one than the picture just
        // sent.
        if (result == 0)
            Output.push_back(got);
        return result;
    }

    void Drain(uint32_t flags = 0) {
        for (;;) {
            AvcOutput out;
            int got = -1;
            // Any nonzero result ends the loop, an error as well as an empty queue, so only a
            // comparison of Output shows that everything came out.
            if (AvcDecode(&Dec, nullptr, 0, nullptr, &out, &got, nullptr, flags | AVCDEC_FLUSH) != 0)
                break;
            Output.push_back(got);
        }
    }

    // Runs inside AvcDecode when the current picture is already marked, so a short-term reference
    // picture finds itself first in its own ShortTerm.
    void Watch(const AvcSliceContext* slice) {
        const AvcSliceRefs& r = slice->Refs;
        SeenSlice s{};
        s.Poc = r.CurPoc;
        s.Type = r.SliceType;
        for (int list = 0; list < 2; list++) {
            // List 1 counts only for B slices, and intra slices use no list, so the active counts
            // are ignored there.
            int n = list == 1 && r.SliceType != AVC_SLICE_B ? 0 : r.NumRefIdxActive[list];
            if (r.SliceType == AVC_SLICE_I || r.SliceType == AVC_SLICE_SI)
                n = 0;
            // The active count can exceed the list: with 4 active and only 2 reference pictures
            // decoded, 2 entries are copied.
            for (int j = 0; j < n && j < r.RefListLength[list]; j++) {
                s.ListIds[list].push_back(r.RefPicList[list][j]);
                s.List[list].push_back(AvcPocOfId(&r, r.RefPicList[list][j]));
            }
        }
        s.WeightMode = r.WeightMode;
        for (int i = 0; i < Dec.ShortTermCount; i++)
            s.ShortTerm.push_back(Dec.ShortTerm[i]->Poc[0]);
        for (int i = 0; i < AVC_MAX_REFS; i++)
            s.LongTerm.push_back(Dec.LongTerm[i] ? Dec.LongTerm[i]->Poc[0] : -1);
        // Trailing empty indices are cut to keep expectations short: POC 0 at index 1 gives {-1,
        // 0}, and no long-term picture gives an empty list.
        while (!s.LongTerm.empty() && s.LongTerm.back() == -1)
            s.LongTerm.pop_back();
        s.OutputPoc = r.CurPicture->OutputPoc;
        s.FrameNum = r.CurPicture->FrameNum;
        // Without references these fields stay 0. Explicit weights are looked up by the whole id,
        // occurrence bits included; the other two tables take only its low five bits, so ids 3 and
        // 35 share an entry there.
        if (!s.ListIds[0].empty()) {
            for (int k = 0; k < 6; k++)
                s.Weight0[k] = r.WeightTable[0][s.ListIds[0][0]].Value[k];
            s.DistScale0 = r.DistScaleFactor[s.ListIds[0][0] & 31];
            if (!s.ListIds[1].empty())
                s.Implicit00 = r.ImplicitWeight[s.ListIds[0][0] & 31][s.ListIds[1][0] & 31];
        }
        Seen.push_back(s);
    }

    AvcTestHeap Heap;
    AvcDecoder Dec;
    TestSpsFields Sps;
    TestPpsFields Pps;
    int Pictures = 0;
    std::vector<int> Output;
    std::vector<SeenSlice> Seen;
};

TestSlice Idr(int pocLsb = 0) {
    TestSlice s;
    s.Type = 2;
    s.Idr = true;
    s.RefIdc = 3;
    s.PocLsb = pocLsb;
    return s;
}

// Types are those of the slice header: 0 is P, 1 is B, 2 is I. A refIdc of 0 makes a non-reference
// picture, which later lists never contain.
TestSlice Slice(int type, int frameNum, int pocLsb, int refIdc = 2) {
    TestSlice s;
    s.Type = type;
    s.FrameNum = frameNum;
    s.PocLsb = pocLsb;
    // The same number also serves as the delta of POC type 1, so one helper covers both types;
    // type 2 uses neither.
    s.DeltaPoc = pocLsb;
    s.RefIdc = refIdc;
    return s;
}

using Pocs = std::vector<int>;

TEST(AvcSliceHeader, PictureOrderCountOfEachType) {
    struct Case {
        const char* Name;
        TestSpsFields Sps;
        std::vector<TestSlice> Slices;
        Pocs Expected;
    };
    TestSpsFields lsbWrap;
    // Four bits make a cycle of 16. An lsb that falls by 8 or more starts the next cycle: after
    // 12, lsb 2 gives 16 + 2 = 18, and after 30 (lsb 14), lsb 4 gives 32 + 4 = 36. A rise of
    // exactly 8, from 0 to 8, stays in the cycle.
    lsbWrap.Log2MaxPocLsb = 4;
    TestSpsFields emptyCycle;
    emptyCycle.PocType = 1;
    emptyCycle.OffsetForNonRefPic = -1;
    // The copy keeps the non-reference offset of -1. Each frame adds 2, so frame 1 gives 2. The
    // non-reference picture of frame 2 counts one frame fewer, 2 - 1 = 1, and the reference
    // picture of frame 2 gives 4 plus its delta 1, which is 5.
    TestSpsFields oneEntry = emptyCycle;
    oneEntry.PocCycle = {2};
    TestSpsFields type2;
    type2.PocType = 2;
    const Case cases[] = {
        {"type 0 carries the lsb wrap into the msb", lsbWrap,
         {Idr(), Slice(0, 1, 6), Slice(0, 2, 12), Slice(0, 3, 2), Slice(0, 4, 8), Slice(0, 5, 14),
          Slice(0, 6, 4)},
         {0, 6, 12, 18, 24, 30, 36}},
        {"type 0: a lsb that falls back by less than half a cycle stays in its cycle", lsbWrap,
         {Idr(), Slice(0, 1, 8), Slice(1, 2, 6, 0), Slice(0, 2, 14), Slice(1, 3, 2, 0)},
         {0, 8, 6, 14, 18}},
        // With an empty cycle the expected count is 0, plus the non-reference offset.
        {"type 1 with an empty cycle", emptyCycle,
         {Idr(), Slice(0, 1, 4), Slice(1, 2, 3, 0), Slice(0, 2, 8)},
         {0, 4, 2, 8}},
        {"type 1 with one offset of 2", oneEntry,
         {Idr(), Slice(0, 1, 0), Slice(1, 2, 0, 0), Slice(0, 2, 1)},
         {0, 2, 1, 5}},
        {"type 2 follows frame_num, non-reference pictures one less", type2,
         {Idr(), Slice(0, 1, 0), Slice(0, 2, 0, 0), Slice(0, 2, 0)},
         {0, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SliceFlow flow(c.Sps, TestPpsFields{});
        for (const TestSlice& s : c.Slices)
            flow.Picture(s);
        Pocs seen;
        for (const SeenSlice& s : flow.Seen)
            seen.push_back(s.Poc);
        EXPECT_EQ(seen, c.Expected);
    }
}

// Frames 0, 1 and 2 have POCs 0, 16 and 8, so decode order and POC order differ and a list sorted
// by the wrong key shows up. The two B pictures are non-reference, so the P picture after them
// still has frame_num 3 and the same three references.
TEST(AvcSliceHeader, InitialListsOfPAndBSlices) {
    TestSpsFields sps;
    sps.NumRefFrames = 4;
    TestPpsFields pps;
    pps.NumRefIdxDefault[0] = 4;
    pps.NumRefIdxDefault[1] = 4;
    SliceFlow flow(sps, pps);
    flow.Picture(Idr(0));
    flow.Picture(Slice(0, 1, 16));
    flow.Picture(Slice(0, 2, 8));
    flow.Picture(Slice(1, 3, 4, 0));      // B between 0 and 8
    flow.Picture(Slice(1, 3, 20, 0));     // B after every reference
    flow.Picture(Slice(0, 3, 24));
    ASSERT_EQ(flow.Seen.size(), 6u);
    // P: newest first.
    EXPECT_EQ(flow.Seen[2].List[0], (Pocs{16, 0}));
    EXPECT_EQ(flow.Seen[5].List[0], (Pocs{8, 16, 0}));
    // B: list 0 descends from the current POC then ascends, list 1 the other way round.
    EXPECT_EQ(flow.Seen[3].List[0], (Pocs{0, 8, 16}));
    EXPECT_EQ(flow.Seen[3].List[1], (Pocs{8, 16, 0}));
    // B with every reference before it: list 1 is list 0 with its first two entries exchanged.
    EXPECT_EQ(flow.Seen[4].List[0], (Pocs{16, 8, 0}));
    // Sorted by POC alone, both lists would read 16, 8, 0; the exchange applies only when the two
    // are identical and have more than one entry.
    EXPECT_EQ(flow.Seen[4].List[1], (Pocs{8, 16, 0}));
}

TEST(AvcSliceHeader, ListModificationAndDuplicateReferencesGetTheirOwnIds) {
    TestSpsFields sps;
    sps.NumRefFrames = 3;
    TestPpsFields pps;
    pps.NumRefIdxDefault[0] = 3;
    pps.WeightedPred = true;
    SliceFlow flow(sps, pps);
    flow.Picture(Idr(0));
    flow.Picture(Slice(0, 1, 2));
    flow.Picture(Slice(0, 2, 4));
    // frame_num 3: 4 (frame 2) is newest. Move frame 0 to the front (subtract 3), then frame
    // 1 (add 1), then frame 1 again.
    TestSlice moved = Slice(0, 3, 6);
    moved.WriteMods[0] = true;
    // Distances are coded less one and count from the previous result, starting at frame_num 3: 3
    // - 3 = 0, then 0 + 1 = 1. The last place takes what is left of the initial order, frame 2
    // with POC 4.
    moved.Mods[0] = {{0, 2}, {1, 0}};
    flow.Picture(moved);
    EXPECT_EQ(flow.Seen.back().List[0], (Pocs{0, 2, 4}));

    // The same picture in all four places of a four-entry list: ids 0-3 occurrences differ.
    // MaxFrameNum 16: subtracting 16 names the current frame_num's predecessor again.
    TestSlice fourTimes = Slice(0, 4, 8);
    fourTimes.NumRefIdx[0] = 4;
    fourTimes.WriteMods[0] = true;
    // 4 - 1 = 3 names the picture of POC 6. Each coded 15 then subtracts 16, a full turn of
    // frame_num, and arrives at 3 again.
    fourTimes.Mods[0] = {{0, 0}, {0, 15}, {0, 15}, {0, 15}};
    // Each place has its own weight, which is why one picture needs four ids: the weight table is
    // indexed by id.
    fourTimes.Weights[0] = {{true, 1, 0}, {true, 2, 0}, {true, 3, 0}, {true, 4, 0}};
    flow.Picture(fourTimes);
    const SeenSlice& seen = flow.Seen.back();
    EXPECT_EQ(seen.List[0], (Pocs{6, 6, 6, 6}));
    ASSERT_EQ(seen.ListIds[0].size(), 4u);
    int id = seen.ListIds[0][0];
    EXPECT_LT(id, 16);
    // The occurrence number sits above the low four bits with its two bits swapped: occurrence 1
    // adds 32, occurrence 2 adds 16 and occurrence 3 adds 48.
    EXPECT_EQ(seen.ListIds[0], (std::vector<int>{id, id + 32, id + 16, id + 48}));
    EXPECT_EQ(seen.WeightMode, AVC_WEIGHT_EXPLICIT);
}

TEST(AvcSliceHeader, ExplicitWeights) {
    struct Case {
        const char* Name;
        int LumaDenom;
        TestWeight Weight;
        int Result;
        int Mode;
    };
    const Case cases[] = {
        {"all default: unweighted", 5, {true, 32, 0, true, 1, 0}, 0, AVC_WEIGHT_NONE},
        {"a luma offset", 5, {true, 32, 3}, 0, AVC_WEIGHT_EXPLICIT},
        {"denominator 7 with the default weight 128", 7, {}, 0, AVC_WEIGHT_NONE},
        {"denominator 8 is refused", 8, {}, ERR_INVALIDDATA, -1},
        {"a weight above 127 is refused", 6, {true, 128, 0}, ERR_INVALIDDATA, -1},
        {"an offset below -128 is refused", 6, {true, 64, -129}, ERR_INVALIDDATA, -1},
    };
    // The default weight is 2 to the power of the denominator, 32 for 5 and 128 for 7. That 128
    // passes only as the implied default; a coded weight must lie between -128 and 127. The mode
    // -1 of refused cases is not compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TestPpsFields pps;
        pps.WeightedPred = true;
        SliceFlow flow(TestSpsFields{}, pps);
        flow.Picture(Idr());
        TestSlice s = Slice(0, 1, 2);
        s.LumaDenom = c.LumaDenom;
        s.Weights[0] = {c.Weight};
        EXPECT_EQ(flow.Picture(s), c.Result);
        ASSERT_EQ(flow.Seen.size(), c.Result == 0 ? 2u : 1u);
        if (c.Result == 0) {
            EXPECT_EQ(flow.Seen[1].WeightMode, c.Mode);
        }
    }
}

TEST(AvcSliceHeader, ImplicitWeightsAndTemporalScale) {
    TestSpsFields sps;
    sps.NumRefFrames = 4;
    TestPpsFields pps;
    // Value 2 selects implicit weights for B slices, derived from POC distances instead of being
    // sent.
    pps.WeightedBipredIdc = 2;
    SliceFlow flow(sps, pps);
    flow.Picture(Idr(0));
    flow.Picture(Slice(0, 1, 16));
    TestSlice middle = Slice(1, 2, 8, 0);
    middle.DirectSpatial = false;
    flow.Picture(middle);
    TestSlice quarter = Slice(1, 2, 4, 0);
    quarter.DirectSpatial = false;
    flow.Picture(quarter);
    ASSERT_EQ(flow.Seen.size(), 4u);
    // Half-way between its references: the default weights.
    EXPECT_EQ(flow.Seen[2].WeightMode, AVC_WEIGHT_NONE);
    // tb 8, td 16 and tx 1024 give (8 * 1024 + 32) >> 6 = 128. Then w1 is 128 >> 2 = 32 and w0 is
    // 64 - 32 = 32, so both are equal and the slice counts as unweighted.
    EXPECT_EQ(flow.Seen[2].DistScale0, 128);
    // A quarter of the way: tb 4, td 16, tx 1024, scale 64, w1 16, stored w0 - 32 = 16.
    EXPECT_EQ(flow.Seen[3].WeightMode, AVC_WEIGHT_IMPLICIT);
    EXPECT_EQ(flow.Seen[3].DistScale0, 64);
    EXPECT_EQ(flow.Seen[3].Implicit00, 16);
}

TEST(AvcSliceHeader, BSlicesOfMainStreamsWithOneReferenceFrameHaveColocatedMotion) {
    TestSpsFields sps;
    // With a single reference frame both lists can only name the IDR picture, which is then the
    // co-located picture too.
    sps.NumRefFrames = 1;
    SliceFlow flow(sps, TestPpsFields{});
    flow.Picture(Idr(0));
    EXPECT_EQ(flow.Picture(Slice(1, 1, 4, 0)), ERR_NEEDMOREDATA);  // decoded, not yet due
    // The result alone would not do, as a picture waiting for a key picture gives ERR_NEEDMOREDATA
    // too; the second entry shows that the B slice was taken.
    EXPECT_EQ(flow.Seen.size(), 2u);
}

// Three short-term pictures, a long-term one and the current one make five where four are allowed,
// so a case that frees none loses its oldest short-term picture even under adaptive marking. {2,
// 16} therefore ends like the sliding window, and {3, 2, 0} moves frame 4 - 3 = 1 to long-term
// index 0 and then loses POC 4 as well.
TEST(AvcMarking, SlidingWindowAndMemoryManagementOperations) {
    struct Case {
        const char* Name;
        // The operation, then its operands. For 1 and 3 the first operand is the distance in
        // frame_num less one, so {1, 1} names frame 4 - 2 = 2, POC 4.
        std::vector<TestMmco> Ops;
        Pocs ShortTerm;
        Pocs LongTerm;
    };
    // Before the tested picture (frame_num 4, POC 8): short-term 6, 4, 2 (frames 3, 2, 1), and
    // frame 0 (POC 0) long-term at index 1.
    const Case cases[] = {
        {"sliding window drops the oldest short-term picture", {}, {8, 6, 4}, {-1, 0}},
        {"1 drops the named short-term picture", {{1, 1}}, {8, 6, 2}, {-1, 0}},
        {"2 drops a long-term picture", {{2, 1}}, {8, 6, 4, 2}, {}},
        {"2 with a number of 16 or more is ignored", {{2, 16}}, {8, 6, 4}, {-1, 0}},
        {"3 makes a short-term picture long-term", {{3, 2, 0}}, {8, 6}, {2, 0}},
        {"3 replaces the long-term picture at its index", {{3, 0, 1}}, {8, 4, 2}, {-1, 6}},
        {"4 drops long-term indices from its limit", {{4, 1}}, {8, 6, 4, 2}, {}},
        {"6 makes the current picture long-term", {{1, 0}, {6, 2}}, {4, 2}, {-1, 0, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TestSpsFields sps;
        sps.NumRefFrames = 4;
        SliceFlow flow(sps, TestPpsFields{});
        TestSlice idr = Idr(0);
        // The IDR picture must start as short-term, because operation 3 in the next picture names
        // it by its frame_num distance.
        idr.LongTermIdr = false;
        flow.Picture(idr);
        TestSlice toLong = Slice(0, 1, 2);
        toLong.Adaptive = true;
        toLong.Mmco = {{3, 0, 1}};  // frame 0 becomes long-term index 1
        flow.Picture(toLong);
        flow.Picture(Slice(0, 2, 4));
        flow.Picture(Slice(0, 3, 6));
        ASSERT_EQ(flow.Seen.back().ShortTerm, (Pocs{6, 4, 2}));
        TestSlice tested = Slice(0, 4, 8);
        tested.Adaptive = !c.Ops.empty();
        tested.Mmco = c.Ops;
        EXPECT_EQ(flow.Picture(tested), 0);
        EXPECT_EQ(flow.Seen.back().ShortTerm, c.ShortTerm);
        EXPECT_EQ(flow.Seen.back().LongTerm, c.LongTerm);
    }
}

TEST(AvcMarking, Operation5RestartsCountsAndKeepsThePicturesPlaceInOutput) {
    TestSpsFields sps;
    sps.MaxNumReorder = 2;
    SliceFlow flow(sps, TestPpsFields{});
    flow.Picture(Idr(0));
    flow.Picture(Slice(0, 1, 48));
    flow.Picture(Slice(1, 2, 44, 0));
    TestSlice reset = Slice(0, 2, 40);
    reset.Adaptive = true;
    // Drops every earlier reference and leaves the current picture with POC 0 and frame_num 0, so
    // the following pictures carry frame_num 1 and 2. Output still has to place it by its coded
    // POC 40.
    reset.Mmco = {{5}};
    flow.Picture(reset);
    flow.Picture(Slice(0, 1, 4));
    flow.Picture(Slice(0, 2, 8));
    flow.Drain();
    ASSERT_EQ(flow.Seen.size(), 6u);
    EXPECT_EQ(flow.Seen[3].ShortTerm, (Pocs{0}));
    EXPECT_EQ(flow.Seen[3].FrameNum, 0);
    EXPECT_EQ(flow.Seen[4].Poc, 4);
    // The picture of POC 40 leaves after 0 but before 44 and 48, then the new epoch.
    EXPECT_EQ(flow.Output, (std::vector<int>{0, 3, 2, 1, 4, 5}));
}

TEST(AvcMarking, FrameNumGapFillsTheWindowWithFramesThatAreNeverShown) {
    TestSpsFields sps;
    sps.NumRefFrames = 3;
    sps.GapsAllowed = true;
    // Type 2 makes the POC of a reference frame twice its frame_num, so the POCs in the lists tell
    // which frame, sent or missing, each entry is.
    sps.PocType = 2;
    TestPpsFields pps;
    pps.NumRefIdxDefault[0] = 3;
    SliceFlow flow(sps, pps);
    flow.Picture(Idr());
    flow.Picture(Slice(0, 1, 0));
    flow.Picture(Slice(0, 2, 0));
    // frame_num 2 -> 4: frame 3 (POC 6) is missing and pushes frame 0 out of the window.
    flow.Picture(Slice(0, 4, 0));
    ASSERT_EQ(flow.Seen.size(), 4u);
    EXPECT_EQ(flow.Seen[3].List[0], (Pocs{6, 4, 2}));
    EXPECT_EQ(flow.Seen[3].ShortTerm, (Pocs{8, 6, 4}));
    // A modification names frame 2 behind the gap (subtract 2 from frame_num 5).
    TestSlice named = Slice(0, 5, 0);
    named.WriteMods[0] = true;
    // The coded 2 stands for a distance of 3: 5 - 3 = 2, the frame of POC 4. It moves ahead of the
    // others in the initial order 8, 6, 4.
    named.Mods[0] = {{0, 2}};
    flow.Picture(named);
    EXPECT_EQ(flow.Seen.back().List[0], (Pocs{4, 8, 6}));
    // A jump past the whole window leaves only missing frames.
    flow.Picture(Slice(0, 12, 0));
    // Frames 6 to 11 are missing; the last three of them, 11, 10 and 9, fill the window with POCs
    // 22, 20 and 18.
    EXPECT_EQ(flow.Seen.back().List[0], (Pocs{22, 20, 18}));
    flow.Drain();
    EXPECT_EQ(flow.Output, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// Pictures that wait through over a hundred IDR pictures (a caller that takes none out) keep
// their order: each IDR lowers them, and the lowering stops at the bottom of the range.
TEST(AvcMarking, QueuedPicturesLoweredByManyIdrPicturesKeepTheirOrder) {
    TestSpsFields sps;
    sps.Profile = 66;
    SliceFlow flow(sps, TestPpsFields{});
    std::vector<uint8_t> idr = LengthPrefixed(TestSliceNal(sps, TestPpsFields{}, Idr()));
    // The calls bypass Picture to pass no output, so nothing leaves the queue, and the loop
    // counter serves as the picture index.
    for (int index = 0; index < 136; index++)
        ASSERT_EQ(AvcDecode(&flow.Dec, idr.data(), int(idr.size()), &index, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(flow.Dec.QueueCount, AVC_QUEUE_SIZE);
    flow.Drain();
    std::vector<int> expected;
    for (int i = 0; i < AVC_QUEUE_SIZE; i++)
        expected.push_back(i);
    // Every picture is coded with POC 0, so the order rests on the lowering alone. The queue keeps
    // the first pictures it took; those sent once it was full do not come out.
    EXPECT_EQ(flow.Output, expected);
}

TEST(AvcDecodeFlags, SkipsAndStates) {
    struct Case {
        const char* Name;
        uint32_t Flags;
        std::vector<int> Results;
        std::vector<int> Output;
    };
    // I (IDR) P b P b I(non-IDR) b
    const Case cases[] = {
        {"everything", 0, {0, 0, 0, 0, 0, 0, 0}, {0, 2, 1, 4, 3, 6, 5}},
        {"non-reference pictures skipped", AVCDEC_SKIP_NONREF,
         {0, 0, ERR_DROPPING, 0, ERR_DROPPING, 0, ERR_DROPPING}, {0, 1, 3, 5}},
        {"intra pictures only", AVCDEC_INTRA_ONLY,
         {0, ERR_DROPPING, ERR_DROPPING, ERR_DROPPING, ERR_DROPPING, 0, ERR_DROPPING}, {0, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TestSpsFields sps;
        sps.NumRefFrames = 2;
        sps.MaxNumReorder = 1;
        SliceFlow flow(sps, TestPpsFields{});
        // Each B picture is sent after the reference picture it precedes in POC order, so showing
        // everything gives 0, 2, 1, 4, 3, 6, 5. Dropped pictures leave holes in the indices
        // without renumbering the rest.
        std::vector<TestSlice> slices = {Idr(0),           Slice(0, 1, 8), Slice(1, 2, 4, 0),
                                         Slice(0, 2, 16),  Slice(1, 3, 12, 0),
                                         Slice(2, 3, 24),  Slice(1, 4, 20, 0)};
        std::vector<int> results;
        for (const TestSlice& s : slices) {
            int r = flow.Picture(s, c.Flags);
            // With a reorder delay of one, a decoded picture may not be due yet, so
            // ERR_NEEDMOREDATA counts as success here; the comparison of Output shows that it was
            // decoded.
            results.push_back(r == ERR_NEEDMOREDATA ? 0 : r);
        }
        flow.Drain(c.Flags);
        EXPECT_EQ(results, c.Results);
        // Output as decode indices.
        std::vector<int> out = flow.Output;
        EXPECT_EQ(out, c.Output);
    }
}

TEST(AvcDecodeFlags, ResetWaitsForAnIdrAndSkipToKeyForIntraSlices) {
    // Baseline with two references: every decoded picture comes out in its own call (0), a
    // picture waiting for a key picture gives ERR_NEEDMOREDATA, a skipped one ERR_DROPPING.
    TestSpsFields sps;
    sps.Profile = 66;
    sps.NumRefFrames = 2;
    SliceFlow flow(sps, TestPpsFields{});
    EXPECT_EQ(flow.Picture(Slice(0, 1, 2)), ERR_NEEDMOREDATA);
    EXPECT_EQ(flow.Picture(Idr(0)), 0);
    EXPECT_EQ(flow.Picture(Slice(0, 1, 2)), 0);
    AvcReset(&flow.Dec);
    EXPECT_EQ(flow.Picture(Slice(0, 2, 4)), ERR_NEEDMOREDATA);
    EXPECT_EQ(flow.Picture(Idr(0)), 0);
    AvcSkipToKey(&flow.Dec);
    EXPECT_EQ(flow.Picture(Slice(0, 1, 2)), ERR_DROPPING);
    EXPECT_EQ(flow.Picture(Slice(2, 2, 4)), 0);  // an I slice is decoded
    EXPECT_EQ(flow.Picture(Slice(0, 3, 6)), ERR_DROPPING);
    EXPECT_EQ(flow.Picture(Idr(0)), 0);
    EXPECT_EQ(flow.Picture(Slice(0, 1, 2)), 0);
    // Starting now decodes a P picture without any key picture.
    AvcReset(&flow.Dec);
    EXPECT_EQ(flow.Picture(Slice(0, 2, 4), AVCDEC_START_NOW), 0);
    // Indices 0, 3, 5 and 7 are absent: two pictures came while waiting for a key picture and two
    // were dropped.
    EXPECT_EQ(flow.Output, (std::vector<int>{1, 2, 4, 6, 8, 9, 10}));
}

TEST(AvcSliceHeader, HeaderErrorsRefuseTheSlice) {
    struct Case {
        const char* Name;
        int FirstMb;
        int NumRefIdx;
    };
    const Case cases[] = {
        {"start past the picture", 12, 0},
        {"more than 32 references", 0, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SliceFlow flow(TestSpsFields{}, TestPpsFields{});
        // Without a key picture first, the slice could give ERR_NEEDMOREDATA and the header error
        // would not show.
        flow.Picture(Idr());
        TestSlice s = Slice(0, 1, 2);
        s.FirstMb = c.FirstMb;
        s.NumRefIdx[0] = c.NumRefIdx;
        EXPECT_EQ(flow.Picture(s), ERR_INVALIDDATA);
    }
}

}  // namespace
