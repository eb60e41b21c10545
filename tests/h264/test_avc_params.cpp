// Sequence and picture parameter sets, scaling matrices, dequantisation tables and SEI, from
// sets written field by field and run through AvcDecode as parameter-set NAL units.
#include <vector>

#include "h264/avc_decoder.h"
#include "h264/avc_slice_context.h"
#include "runtime/errors.h"
#include "tests/h264/avc_param_writer.h"
#include "tests/h264/avc_test_support.h"

namespace {

// In an H.264 NAL header the low five bits are the unit type and the two above them nal_ref_idc.
// 0x67 is therefore type 7 with nal_ref_idc 3, 0x68 is type 8 with 3, and 0x06 is type 6 with 0.
constexpr uint8_t kSpsHeader = 0x67;
constexpr uint8_t kPpsHeader = 0x68;
constexpr uint8_t kSeiHeader = 0x06;

// Fixture that owns one decoder on a counting heap. A test fills in a field struct, the helpers
// turn it into an Annex B unit and decode it, and the test then looks the stored set up by id. The
// decoder lives for the whole test, so a later set with the same id replaces an earlier one.
class AvcParams : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(AvcInit(&Decoder, 0, Heap.Allocator(), 4), 0); }
    void TearDown() override {
        // The decoder has to give back its memory before the heap is counted, since the stored
        // sets still hold allocations until then. A nonzero count after this means something
        // leaked, also on the refusal and failure paths.
        AvcDone(&Decoder);
        EXPECT_EQ(Heap.Live(), 0);
    }

    int Units(const std::vector<uint8_t>& bytes, uint32_t flags = 0) {
        // The decoder gets a separate, writable copy holding just these bytes, so the caller's
        // vector stays as it was. The four null arguments mean that a test sees nothing but the
        // return code and the decoder's own state.
        std::vector<uint8_t> exact = bytes;
        return AvcDecode(&Decoder, exact.data(), int(exact.size()), nullptr, nullptr, nullptr, nullptr,
                         AVCDEC_NAL_UNITS | flags);
    }
    int Sps(const SpsFields& f) { return Units(AvcAnnexB(kSpsHeader, SpsRbsp(f))); }
    int Pps(const PpsFields& f) { return Units(AvcAnnexB(kPpsHeader, PpsRbsp(f))); }
    // Counts list nodes whether or not they are valid, so a refused set that keeps its node is
    // still counted.
    int SpsCount() const {
        int n = 0;
        for (AvcSps* s = Decoder.SpsList; s; s = s->Next)
            n++;
        return n;
    }

    AvcTestHeap Heap;
    AvcDecoder Decoder{};
};

TEST_F(AvcParams, SpsFieldsAndDerivedSizes) {
    SpsFields f;
    f.Id = 5;
    // Both log2 fields are written as the bitstream codes them, less 4, so 2 is read back as 6 and
    // 3 as 7.
    f.Log2MaxFrameNum = 2;
    f.Log2MaxPocLsb = 3;
    f.RefFrames = 3;
    f.Gaps = true;
    f.WidthMbs = 63;
    f.HeightMbs = 36;
    ASSERT_EQ(Sps(f), 0);
    const AvcSps* sps = AvcFindSps(&Decoder, 5);
    ASSERT_NE(sps, nullptr);
    EXPECT_EQ(sps->Valid, 1);
    EXPECT_EQ(sps->ProfileIdc, 77);
    EXPECT_EQ(sps->LevelIdc, 30);
    EXPECT_EQ(sps->Log2MaxFrameNum, 6);
    EXPECT_EQ(sps->PocType, 0);
    EXPECT_EQ(sps->Log2MaxPocLsb, 7);
    EXPECT_EQ(sps->NumRefFrames, 3);
    EXPECT_EQ(sps->GapsAllowed, 1);
    EXPECT_EQ(sps->MayReorder, 1);
    EXPECT_EQ(sps->WidthMbs, 63);
    EXPECT_EQ(sps->HeightMbs, 36);
    EXPECT_EQ(sps->Pitch, 1072); // 1008 pixels and two 16-pixel borders each side
    // The plane has 40 macroblock rows, four more than the 36 of the picture, so its size comes
    // from the bordered height and not from the displayed one.
    EXPECT_EQ(sps->LumaPlaneSize, 1072 * 40 * 16);
    EXPECT_EQ(sps->DisplayWidth, 1008);
    EXPECT_EQ(sps->DisplayHeight, 576);
    EXPECT_EQ(sps->PixelFormatFlags, 0x400C00u);
    EXPECT_EQ(sps->Direct8x8Inference, 1);
    EXPECT_EQ(sps->FrameMbsOnly, 1);
    EXPECT_EQ(sps->Aspect, 0);
    EXPECT_EQ(sps->MaxNumReorder, 0);
}

TEST_F(AvcParams, CroppingGivesTheDisplayedPicture) {
    SpsFields f;
    f.WidthMbs = 13;
    f.HeightMbs = 7;
    f.Crop = true;
    // Crop offsets are coded in units of two pixels for 4:2:0 frames. Left and right remove (2 +
    // 2) * 2 = 8 columns, top and bottom (1 + 5) * 2 = 12 rows, which leaves 200 x 100 out of 208
    // x 112.
    f.CropLeft = 2;
    f.CropRight = 2;
    f.CropTop = 1;
    f.CropBottom = 5;
    ASSERT_EQ(Sps(f), 0);
    const AvcSps* sps = AvcFindSps(&Decoder, 0);
    EXPECT_EQ(sps->DisplayWidth, 208 - 8);
    EXPECT_EQ(sps->DisplayHeight, 112 - 12);
    // The stored offsets are already in pixels: the coded 2 and 1 become 4 and 2.
    EXPECT_EQ(sps->CropLeft, 4);
    EXPECT_EQ(sps->CropTop, 2);
    EXPECT_EQ(sps->PixelFormatFlags, 0x400800u); // a left crop clears 0x400
}

TEST_F(AvcParams, VuiValues) {
    struct Case {
        const char* Name;
        void (*Set)(SpsFields*);
        // Sample aspect ratio in 16.16 fixed point, rounded down: 12:11 is 12 * 65536 / 11 =
        // 71493, or 0x11745. 0 stands for no usable ratio, which covers a zero height and also
        // 65535:1, whose 0xFFFF0000 does not fit an int.
        int Aspect;
        // Full range adds 0x40000 to the base value 0x400C00 and the BT.709 matrix adds 0x80000;
        // the BT.601 matrix leaves it unchanged.
        uint32_t Flags;
        int Reorder;
    };
    const Case cases[] = {
        {"square samples", [](SpsFields* f) { f->AspectIdc = 1; }, 0x10000, 0x400C00, 0},
        {"12:11", [](SpsFields* f) { f->AspectIdc = 2; }, 0x11745, 0x400C00, 0},
        {"160:99", [](SpsFields* f) { f->AspectIdc = 13; }, 0x19DBC, 0x400C00, 0},
        {"idc 14 unspecified", [](SpsFields* f) { f->AspectIdc = 14; }, 0, 0x400C00, 0},
        {"idc 0", [](SpsFields* f) { f->AspectIdc = 0; }, 0, 0x400C00, 0},
        {"extended 4:3", [](SpsFields* f) { f->AspectIdc = 255, f->SarWidth = 4, f->SarHeight = 3; },
         0x15555, 0x400C00, 0},
        {"extended height 0", [](SpsFields* f) { f->AspectIdc = 255, f->SarWidth = 4, f->SarHeight = 0; },
         0, 0x400C00, 0},
        {"extended beyond int", [](SpsFields* f) { f->AspectIdc = 255, f->SarWidth = 65535, f->SarHeight = 1; },
         0, 0x400C00, 0},
        {"full range", [](SpsFields* f) { f->FullRange = true; }, 0, 0x440C00, 0},
        {"BT.709", [](SpsFields* f) { f->Matrix = 1; }, 0, 0x480C00, 0},
        {"BT.601 matrix", [](SpsFields* f) { f->Matrix = 6; }, 0, 0x400C00, 0},
        {"reorder 3", [](SpsFields* f) { f->Restriction = true, f->MaxNumReorder = 3; }, 0, 0x400C00, 3},
        {"reorder 20 capped", [](SpsFields* f) { f->Restriction = true, f->MaxNumReorder = 20; }, 0, 0x400C00, 15},
    };
    for (const Case& c : cases) {
        SpsFields f;
        f.Vui = true;
        // pic_struct_present_flag comes after the aspect and colour fields in the VUI, so reading
        // a wrong number of bits for any of those would tend to upset this flag as well.
        f.PicStruct = true;
        f.Restriction = false;
        // The case is applied after the common values, so that the reorder cases can switch the
        // restriction back on.
        c.Set(&f);
        ASSERT_EQ(Sps(f), 0) << c.Name;
        const AvcSps* sps = AvcFindSps(&Decoder, 0);
        EXPECT_EQ(sps->Aspect, c.Aspect) << c.Name;
        EXPECT_EQ(sps->PixelFormatFlags, c.Flags) << c.Name;
        EXPECT_EQ(sps->MaxNumReorder, c.Reorder) << c.Name;
        EXPECT_EQ(sps->PicStructPresent, 1) << c.Name;
    }
}

// The timing information is kept whole (32-bit fields), and whether the stream signals its
// reorder depth at all: a signalled 0 is not an absent one.
TEST_F(AvcParams, VuiTimingAndASignalledReorderDepth) {
    for (const bool restriction : {false, true}) {
        SpsFields f;
        f.Vui = true;
        // Both values have the top bit set, so a reader limited to 31 bits or a signed field would
        // not give them back unchanged.
        f.UnitsInTick = 0x80000001u;
        f.TimeScale = 0xFFFFFFFEu;
        f.Restriction = restriction;
        f.MaxNumReorder = 0;
        ASSERT_EQ(Sps(f), 0);
        const AvcSps* sps = AvcFindSps(&Decoder, 0);
        EXPECT_EQ(sps->UnitsInTick, 0x80000001u);
        EXPECT_EQ(sps->TickScale, 0xFFFFFFFEu);
        EXPECT_EQ(sps->ReorderSignalled, restriction ? 1 : 0);
        EXPECT_EQ(sps->MaxNumReorder, 0);
    }
}

TEST_F(AvcParams, HrdLengthsAndTheFlagsAfterThem) {
    for (int which = 0; which < 3; which++) {
        SpsFields f;
        f.Vui = true;
        // The three rounds send a NAL HRD alone, a VCL HRD alone, and both. The lengths have to
        // come out the same whichever block carried them.
        f.NalHrd = which != 1;
        f.VclHrd = which != 0;
        f.CpbCnt = 32; // the most CPBs
        // Three different lengths show up any mix-up between the fields. They are coded less one
        // in five bits, so 32 is the largest possible and 1 the smallest.
        f.InitialDelayLength = 7;
        f.CpbRemovalDelayLength = 32;
        f.DpbOutputDelayLength = 1;
        // These fields follow the HRD blocks in the VUI, so they come out right just when all 32
        // CPB entries were stepped over with the correct number of bits.
        f.PicStruct = true;
        f.Restriction = true;
        f.MaxNumReorder = 4;
        ASSERT_EQ(Sps(f), 0) << which;
        const AvcSps* sps = AvcFindSps(&Decoder, 0);
        EXPECT_EQ(sps->CpbDpbDelaysPresent, 1);
        EXPECT_EQ(sps->InitialCpbRemovalDelayLength, 7);
        EXPECT_EQ(sps->CpbRemovalDelayLength, 32);
        EXPECT_EQ(sps->DpbOutputDelayLength, 1);
        EXPECT_EQ(sps->PicStructPresent, 1);
        EXPECT_EQ(sps->MaxNumReorder, 4);
    }
}

TEST_F(AvcParams, PocTypeOneKeepsRunningSums) {
    SpsFields f;
    f.PocType = 1;
    f.DeltaPicOrderAlwaysZero = true;
    f.OffsetNonRef = -3;
    f.OffsetTopBottom = 1;
    // The last offset brings the total to exactly the largest int: 5 - 2 + 7 = 10, and 10 +
    // (0x7FFFFFFF - 10) = 0x7FFFFFFF. One more would make the set invalid.
    f.CycleOffsets = {5, -2, 7, 0x7FFFFFFF - 10};
    ASSERT_EQ(Sps(f), 0);
    const AvcSps* sps = AvcFindSps(&Decoder, 0);
    EXPECT_EQ(sps->PocType, 1);
    EXPECT_EQ(sps->DeltaPicOrderAlwaysZero, 1);
    EXPECT_EQ(sps->OffsetForNonRefPic, -3);
    EXPECT_EQ(sps->OffsetForTopToBottomField, 1);
    EXPECT_EQ(sps->NumRefFramesInPocCycle, 4);
    // Entry i is the sum of the first i offsets, so a cycle of four fills five entries, beginning
    // with 0.
    std::vector<int> sums(sps->PocCycleSums, sps->PocCycleSums + 5);
    EXPECT_EQ(sums, (std::vector<int>{0, 5, 3, 10, 0x7FFFFFFF}));

    // A cycle without offsets is legal for POC type 1, and the resent id must not keep the earlier
    // length of 4.
    SpsFields empty;
    empty.PocType = 1;
    ASSERT_EQ(Sps(empty), 0);
    EXPECT_EQ(AvcFindSps(&Decoder, 0)->NumRefFramesInPocCycle, 0);
}

// What the decoder cannot show is refused with a message id, values that would size, index or
// shift beyond their arrays make the set invalid (-3); either way the set stays unusable.
TEST_F(AvcParams, RefusedAndInvalidSets) {
    struct Case {
        const char* Name;
        void (*Set)(SpsFields*);
        int Result;
    };
    // Several cases sit one step past a limit: a coded 13 gives 13 + 4 = 17 bits, a coded depth of
    // 2 gives 10 bits, and offsets of 0x7FFFFFFF and 1 sum to one more than an int holds. The crop
    // of 44 + 44 units takes away 176 columns.
    const Case cases[] = {
        {"monochrome", [](SpsFields* f) { f->Profile = 100, f->ChromaFormat = 0; }, 0x202},
        {"4:2:2", [](SpsFields* f) { f->Profile = 122, f->ChromaFormat = 2; }, 0x202},
        {"4:4:4", [](SpsFields* f) { f->Profile = 244, f->ChromaFormat = 3; }, 0x202},
        {"CAVLC 4:4:4 profile", [](SpsFields* f) { f->Profile = 44, f->ChromaFormat = 3; }, 0x202},
        {"10-bit luma", [](SpsFields* f) { f->Profile = 110, f->BitDepthLuma = 2; }, 0x202},
        {"10-bit chroma", [](SpsFields* f) { f->Profile = 110, f->BitDepthChroma = 2; }, 0x202},
        {"POC type 3", [](SpsFields* f) { f->PocType = 3; }, 0x202},
        {"17 reference frames", [](SpsFields* f) { f->RefFrames = 17; }, 0x202},
        {"64 macroblocks wide", [](SpsFields* f) { f->WidthMbs = 64; }, 0x206},
        {"1920 wide", [](SpsFields* f) { f->WidthMbs = 120, f->HeightMbs = 68; }, 0x206},
        {"544 rows", [](SpsFields* f) { f->WidthMbs = 1, f->HeightMbs = 544; }, 0x202},
        {"huge height", [](SpsFields* f) { f->HeightMbs = 0xFFFFFFFFull; }, 0x202},
        {"interlaced", [](SpsFields* f) { f->FrameMbsOnly = false; }, 0x203},
        {"SPS id 32", [](SpsFields* f) { f->Id = 32; }, ERR_INVALIDDATA},
        {"frame_num bits 17", [](SpsFields* f) { f->Log2MaxFrameNum = 13; }, ERR_INVALIDDATA},
        {"POC lsb bits 17", [](SpsFields* f) { f->Log2MaxPocLsb = 13; }, ERR_INVALIDDATA},
        {"POC cycle 256", [](SpsFields* f) { f->PocType = 1, f->CycleLength = 256; }, ERR_INVALIDDATA},
        {"POC cycle sum beyond int", [](SpsFields* f) { f->PocType = 1, f->CycleOffsets = {0x7FFFFFFF, 1}; },
         ERR_INVALIDDATA},
        {"33 CPBs", [](SpsFields* f) { f->Vui = true, f->NalHrd = true, f->CpbCnt = 33; }, ERR_INVALIDDATA},
        {"crop all columns", [](SpsFields* f) { f->Crop = true, f->CropLeft = 44, f->CropRight = 44; }, ERR_INVALIDDATA},
        {"crop all rows", [](SpsFields* f) { f->Crop = true, f->CropBottom = 72; }, ERR_INVALIDDATA},
        {"crop beyond", [](SpsFields* f) { f->Crop = true, f->CropTop = 0xFFFFFFF0ull; }, ERR_INVALIDDATA},
    };
    for (const Case& c : cases) {
        // A valid set with the same id first: the refusal must take it out of use.
        SpsFields f;
        c.Set(&f);
        SpsFields valid;
        // Id 32 cannot be stored, so its case sends the valid set as id 0 and afterwards expects
        // the lookup of 32 to find nothing. In the other cases both sets share one id.
        valid.Id = f.Id > 31 ? 0 : f.Id;
        ASSERT_EQ(Sps(valid), 0) << c.Name;
        EXPECT_EQ(Sps(f), c.Result) << c.Name;
        const AvcSps* sps = AvcFindSps(&Decoder, uint32_t(f.Id));
        if (f.Id <= 31) {
            ASSERT_NE(sps, nullptr) << c.Name;
            EXPECT_EQ(sps->Valid, 0) << c.Name;
        } else {
            EXPECT_EQ(sps, nullptr) << c.Name;
        }
    }
}

TEST_F(AvcParams, LimitsThemselvesAreAccepted) {
    struct Case {
        const char* Name;
        void (*Set)(SpsFields*);
    };
    // The accepted side of the limits in the refusal test, such as 12 + 4 = 16 bits or a POC cycle
    // of 255. The order matters: the sizes checked after the loop belong to the last entry, so a
    // new case has to go before it.
    const Case cases[] = {
        {"SPS id 31", [](SpsFields* f) { f->Id = 31; }},
        {"frame_num bits 16", [](SpsFields* f) { f->Log2MaxFrameNum = 12; }},
        {"POC lsb bits 16", [](SpsFields* f) { f->Log2MaxPocLsb = 12; }},
        {"POC cycle 255", [](SpsFields* f) { f->PocType = 1, f->CycleOffsets = std::vector<int64_t>(255, 1); }},
        {"32 CPBs", [](SpsFields* f) { f->Vui = true, f->VclHrd = true, f->CpbCnt = 32; }},
        {"16 reference frames", [](SpsFields* f) { f->RefFrames = 16; }},
        {"POC type 2", [](SpsFields* f) { f->PocType = 2; }},
        {"63 x 543 macroblocks", [](SpsFields* f) { f->WidthMbs = 63, f->HeightMbs = 543; }},
        {"High 10 profile at 8 bits", [](SpsFields* f) { f->Profile = 110; }},
        {"two pixels left", [](SpsFields* f) { f->WidthMbs = 1, f->HeightMbs = 1, f->Crop = true, f->CropRight = 7, f->CropBottom = 7; }},
    };
    for (const Case& c : cases) {
        SpsFields f;
        c.Set(&f);
        EXPECT_EQ(Sps(f), 0) << c.Name;
        const AvcSps* sps = AvcFindSps(&Decoder, uint32_t(f.Id));
        ASSERT_NE(sps, nullptr) << c.Name;
        EXPECT_EQ(sps->Valid, 1) << c.Name;
    }
    // Id 0 still holds the last case here: one 16 x 16 macroblock with 7 units, or 14 pixels,
    // cropped from the right and the bottom, leaving 2 x 2.
    const AvcSps* sps = AvcFindSps(&Decoder, 0);
    EXPECT_EQ(sps->DisplayWidth, 2);
    EXPECT_EQ(sps->DisplayHeight, 2);
}

TEST_F(AvcParams, AResentIdIsReusedInPlace) {
    SpsFields f;
    f.Id = 3;
    ASSERT_EQ(Sps(f), 0);
    SpsFields other;
    other.Id = 4;
    ASSERT_EQ(Sps(other), 0);
    // The address is kept across the resends below. A set is rewritten in its own node, so a
    // pointer obtained earlier goes on to show the new contents, and the list does not grow.
    const AvcSps* first = AvcFindSps(&Decoder, 3);
    f.WidthMbs = 20;
    ASSERT_EQ(Sps(f), 0);
    EXPECT_EQ(AvcFindSps(&Decoder, 3), first);
    EXPECT_EQ(first->WidthMbs, 20);
    EXPECT_EQ(SpsCount(), 2);
    // A refused resend marks the existing node invalid instead of unlinking it, and leaves the set
    // with the other id alone.
    f.FrameMbsOnly = false;
    EXPECT_EQ(Sps(f), 0x203);
    EXPECT_EQ(AvcFindSps(&Decoder, 3), first);
    EXPECT_EQ(first->Valid, 0);
    EXPECT_EQ(AvcFindSps(&Decoder, 4)->Valid, 1);
    EXPECT_EQ(SpsCount(), 2);

    PpsFields p;
    p.Id = 255;
    ASSERT_EQ(Pps(p), 0);
    const AvcPps* pps = AvcFindPps(&Decoder, 255);
    p.QpMinus26 = 5;
    ASSERT_EQ(Pps(p), 0);
    EXPECT_EQ(AvcFindPps(&Decoder, 255), pps);
    // The coded value is relative to 26, so 5 gives 31. It is read through the pointer taken
    // before the resend.
    EXPECT_EQ(pps->PicInitQp, 31);
}

TEST_F(AvcParams, PpsFieldsWithAndWithoutItsTail) {
    PpsFields p;
    p.Id = 7;
    // No sequence set has been sent at all in this test: a picture set is parsed and stored
    // without its sequence set, and the id is merely recorded.
    p.SpsId = 2;
    p.Cabac = true;
    p.RefIdx0 = 32;
    p.RefIdx1 = 2;
    p.WeightedPred = true;
    p.WeightedBipred = 2;
    // The two ends of the range: 26 - 26 = 0 and 26 + 25 = 51.
    p.QpMinus26 = -26;
    p.QsMinus26 = 25;
    // Chroma offsets out of range are clamped to -12..12 rather than refused, unlike the QP
    // values: -20 becomes -12, and the 15 sent further down becomes 12.
    p.ChromaOffset = -20;
    p.Deblocking = true;
    p.ConstrainedIntra = true;
    p.Redundant = true;
    ASSERT_EQ(Pps(p), 0);
    const AvcPps* pps = AvcFindPps(&Decoder, 7);
    ASSERT_NE(pps, nullptr);
    EXPECT_EQ(pps->Valid, 1);
    EXPECT_EQ(pps->SpsId, 2u);
    EXPECT_EQ(pps->EntropyCabac, 1);
    EXPECT_EQ(pps->NumRefIdxDefault[0], 32);
    EXPECT_EQ(pps->NumRefIdxDefault[1], 2);
    EXPECT_EQ(pps->WeightedPred, 1);
    EXPECT_EQ(pps->WeightedBipredIdc, 2);
    EXPECT_EQ(pps->PicInitQp, 0);
    EXPECT_EQ(pps->PicInitQs, 51);
    EXPECT_EQ(pps->ChromaQpOffset, -12);
    EXPECT_EQ(pps->SecondChromaQpOffset, -12); // no tail: the first offset
    EXPECT_EQ(pps->DeblockingControlPresent, 1);
    EXPECT_EQ(pps->ConstrainedIntraPred, 1);
    EXPECT_EQ(pps->RedundantPicCntPresent, 1);
    EXPECT_EQ(pps->Transform8x8Mode, 0);

    // With the optional tail present, the second chroma offset has its own value and no longer
    // copies the first. The old pointer is still good because the resent id is parsed into the
    // same node.
    p.Tail = true;
    p.Transform8x8 = true;
    p.SecondChromaOffset = 15;
    ASSERT_EQ(Pps(p), 0);
    EXPECT_EQ(pps->Transform8x8Mode, 1);
    EXPECT_EQ(pps->ChromaQpOffset, -12);
    EXPECT_EQ(pps->SecondChromaQpOffset, 12);
    EXPECT_EQ(pps->ScalingMatrix.Present, 0);
}

TEST_F(AvcParams, RefusedAndInvalidPps) {
    struct Case {
        const char* Name;
        void (*Set)(PpsFields*);
        int Result;
    };
    // The QP cases lie just outside 0..51: 26 + 26 = 52 and 26 - 27 = -1. The reference counts are
    // one above the 32 that the field test accepts.
    const Case cases[] = {
        {"two slice groups", [](PpsFields* p) { p->SliceGroups = 2; }, 0x204},
        {"PPS id 256", [](PpsFields* p) { p->Id = 256; }, ERR_INVALIDDATA},
        {"33 references", [](PpsFields* p) { p->RefIdx0 = 33; }, ERR_INVALIDDATA},
        {"list 1 of 33", [](PpsFields* p) { p->RefIdx1 = 33; }, ERR_INVALIDDATA},
        {"QP 52", [](PpsFields* p) { p->QpMinus26 = 26; }, ERR_INVALIDDATA},
        {"QP -1", [](PpsFields* p) { p->QpMinus26 = -27; }, ERR_INVALIDDATA},
        {"QS 52", [](PpsFields* p) { p->QsMinus26 = 26; }, ERR_INVALIDDATA},
    };
    for (const Case& c : cases) {
        PpsFields p;
        c.Set(&p);
        PpsFields valid;
        // Id 256 is beyond the last usable id, so the valid set takes id 0 there and the lookup of
        // 256 must come back null.
        valid.Id = p.Id > 255 ? 0 : p.Id;
        ASSERT_EQ(Pps(valid), 0) << c.Name;
        EXPECT_EQ(Pps(p), c.Result) << c.Name;
        const AvcPps* pps = AvcFindPps(&Decoder, uint32_t(p.Id));
        if (p.Id <= 255) {
            ASSERT_NE(pps, nullptr) << c.Name;
            EXPECT_EQ(pps->Valid, 0) << c.Name;
        } else {
            EXPECT_EQ(pps, nullptr) << c.Name;
        }
    }
}

// The deltas that write the given list values in zig-zag order.
std::vector<int> Deltas(const std::vector<int>& values) {
    std::vector<int> deltas;
    // A scaling list starts from an assumed previous value of 8, so the first delta is relative to
    // that.
    int last = 8;
    for (int v : values) {
        // The difference is brought into -128..127, the range a delta may have, without changing
        // the result modulo 256: going from 2 to 250 is 248, written as -8.
        int d = v - last;
        if (d > 127)
            d -= 256;
        if (d < -128)
            d += 256;
        deltas.push_back(d);
        last = v;
    }
    return deltas;
}

// Maps a scan index to its raster position, row * 4 + column: index 2 is position 4, the first
// column of the second row.
const uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
// Raster order. The matrix equals its own transpose, so the same table serves for both layouts.
const uint8_t kDefault4x4Intra[16] = {6, 13, 20, 28, 13, 20, 28, 32, 20, 28, 32, 37, 28, 32, 37, 42};

TEST_F(AvcParams, ScalingListsArePlacedThroughTheScanAndItsTransposition) {
    std::vector<int> ramp;
    for (int i = 0; i < 16; i++)
        ramp.push_back(10 + i);
    for (int layout : {0, 32}) {
        // The layout must be set before the set is sent, because the lists are put in their places
        // while it is being parsed.
        Decoder.FreeSliceContexts->ScanLayout4x4 = uint8_t(layout);
        SpsFields f;
        f.Profile = 100;
        f.ScalingMatrix = true;
        std::vector<int> wrap(16, 0);
        wrap[0] = 250; // 8 + 250 is 2 modulo 256
        // Six 4x4 lists followed by two 8x8 lists; an empty entry is one not sent. The list called
        // wrap has nothing but zero deltas after its first, so it stays at 2 throughout.
        f.ScalingLists = {Deltas(ramp),
                          {-8},                // 8 - 8 = 0 first: the default list
                          Deltas({20, 30, 0}), // 0 after the first repeats the last value
                          {},
                          wrap,
                          {},
                          {-8},
                          {}};
        ASSERT_EQ(Sps(f), 0) << layout;
        const AvcScalingMatrix& m = AvcFindSps(&Decoder, 0)->ScalingMatrix;
        EXPECT_EQ(m.Present, 1);
        std::vector<int> present(m.ListPresent, m.ListPresent + 8);
        EXPECT_EQ(present, (std::vector<int>{1, 1, 1, 0, 1, 0, 1, 0}));
        for (int i = 0; i < 16; i++) {
            int raster = kZigzag4x4[i];
            // The nonzero layout swaps rows and columns: raster 1 (row 0, column 1) goes to (1 %
            // 4) * 4 + 1 / 4 = 4.
            int position = layout ? (raster % 4) * 4 + raster / 4 : raster;
            EXPECT_EQ(m.List4x4[0][position], 10 + i) << "layout " << layout << " scan index " << i;
            EXPECT_EQ(m.List4x4[2][position], i == 0 ? 20 : 30) << "layout " << layout;
            EXPECT_EQ(m.List4x4[4][position], 2) << "layout " << layout;
            EXPECT_EQ(m.List4x4[1][position], kDefault4x4Intra[position]); // symmetric
            EXPECT_EQ(m.List4x4[3][i], 16); // absent lists stay flat until the fall-back
        }
        // The first and last corners lie on the diagonal, so they hold the same values in either
        // layout.
        EXPECT_EQ(m.List8x8[0][0], 6);  // Default_8x8_Intra
        EXPECT_EQ(m.List8x8[0][63], 42);
    }
}

// Adds the step a slice goes through after parsing: AvcPrepareDequant points the picture set at
// its tables and may hand back a counted block that the caller has to release.
class AvcDequant : public AvcParams {
protected:
    // Parses the pair and prepares its tables; the slice's reference is kept in Held.
    const AvcPps* Prepare(const SpsFields& s, const PpsFields& p) {
        EXPECT_EQ(Sps(s), 0);
        EXPECT_EQ(Pps(p), 0);
        AvcPps* pps = AvcFindPps(&Decoder, uint32_t(p.Id));
        AvcDequantBlock* block = nullptr;
        EXPECT_EQ(AvcPrepareDequant(&Decoder, pps, AvcFindSps(&Decoder, uint32_t(s.Id)), &block), 0);
        // The block stays null when neither set has a matrix, as the flat tables need no
        // reference.
        if (block)
            Held.push_back(block);
        return pps;
    }
    void TearDown() override {
        // The references go back before the base class shuts the decoder down and counts the heap.
        // A block may be in the list more than once, one entry per reference, and each entry needs
        // its own release.
        for (AvcDequantBlock* block : Held)
            AvcReleaseDequant(&Decoder, block);
        AvcParams::TearDown();
    }
    std::vector<AvcDequantBlock*> Held;
};

TEST_F(AvcDequant, FlatTablesWithoutMatrices) {
    // Tables are indexed by list, then by QP * 16 + position for 4x4 and QP * 64 + position for
    // 8x8; lists 6 and 7 are the 8x8 ones.
    const AvcPps* pps = Prepare(SpsFields{}, PpsFields{});
    EXPECT_TRUE(Held.empty());
    EXPECT_EQ(pps->DequantBlock, nullptr);
    // QP 0: the three 4x4 position classes, and the 8x8 DC.
    EXPECT_EQ(pps->Dequant[0][0], 640);
    EXPECT_EQ(pps->Dequant[0][1], 832);
    EXPECT_EQ(pps->Dequant[0][5], 1024);
    EXPECT_EQ(pps->Dequant[6][0], 320);
    // QP 6 doubles QP 0; QP 51 is 2^8 times QP 3.
    EXPECT_EQ(pps->Dequant[3][6 * 16 + 0], 1280);
    // The scale doubles every 6 QP steps, and 51 = 8 * 6 + 3, hence the shift by 8 from QP 3.
    EXPECT_EQ(pps->Dequant[3][51 * 16 + 5], pps->Dequant[3][3 * 16 + 5] << 8);
    EXPECT_EQ(pps->Dequant[7][51 * 64 + 0], pps->Dequant[7][3 * 64 + 0] << 8);
}

TEST_F(AvcDequant, FallBackRulesAAndB) {
    std::vector<int> sevens(16, 0);
    // 8 - 1 = 7, and the zero deltas after it repeat the value.
    sevens[0] = -1; // 7 everywhere
    SpsFields s;
    s.Profile = 100;
    s.ScalingMatrix = true;
    s.ScalingLists = {{}, {}, {}, sevens, {}, {}, {}, {}};
    PpsFields p;
    p.Tail = true;
    p.Transform8x8 = true;
    const AvcPps* pps = Prepare(s, p);
    // Rule A on the sequence: absent 0 takes the default, 1 and 2 copy it; 3 is read, 4 and 5
    // copy it; 8x8 lists take their defaults.
    EXPECT_EQ(pps->Dequant[0][0], 640 * 6 >> 4);
    // A comparison of pointers: a list that falls back to another shares its table instead of
    // getting a copy.
    EXPECT_EQ(pps->Dequant[2], pps->Dequant[0]);
    EXPECT_EQ(pps->Dequant[3][0], 640 * 7 >> 4);
    EXPECT_EQ(pps->Dequant[5], pps->Dequant[3]);
    EXPECT_EQ(pps->Dequant[6][0], 320 * 6 >> 4);
    EXPECT_EQ(pps->Dequant[7][0], 320 * 9 >> 4);

    // Rule B: a picture matrix over a sequence matrix takes the sequence's lists for absent
    // 0 and 3.
    std::vector<int> twenties = Deltas(std::vector<int>(16, 20));
    p.ScalingMatrix = true;
    p.ScalingLists = {{}, twenties, {}, {}, {}, {}, {}, {}};
    pps = Prepare(s, p);
    EXPECT_EQ(pps->Dequant[0][0], 640 * 6 >> 4);
    EXPECT_EQ(pps->Dequant[1][0], 640 * 20 >> 4);
    EXPECT_EQ(pps->Dequant[2], pps->Dequant[1]);
    // The 7 can come only from the sequence's list 3; the default list would have given 10, as in
    // the last part of this test.
    EXPECT_EQ(pps->Dequant[3][0], 640 * 7 >> 4);

    // Rule A for a picture matrix alone: absent 0 and 3 take the defaults, not flat.
    SpsFields plain;
    PpsFields alone = p;
    alone.Id = 1;
    // The plain set replaces sequence set 0, which removes the matrix the picture set could have
    // fallen back to.
    pps = Prepare(plain, alone);
    EXPECT_EQ(pps->Dequant[0][0], 640 * 6 >> 4);
    EXPECT_EQ(pps->Dequant[1][0], 640 * 20 >> 4);
    EXPECT_EQ(pps->Dequant[3][0], 640 * 10 >> 4);
}

TEST_F(AvcDequant, PicturesInFlightKeepTheirTables) {
    SpsFields s;
    s.Profile = 100;
    PpsFields p;
    p.Tail = true;
    p.ScalingMatrix = true;
    p.ScalingLists = {Deltas(std::vector<int>(16, 32))};
    const AvcPps* pps = Prepare(s, p);
    ASSERT_EQ(Held.size(), 1u);
    AvcDequantBlock* first = Held[0];
    // One reference belongs to the picture set and one to the slice in Held.
    EXPECT_EQ(first->RefCount, 2);
    // Reading this table again after the resend is allowed because the slice's reference keeps its
    // block alive.
    const int32_t* first_table = pps->Dequant[0];
    EXPECT_EQ(first_table[0], 640 * 2);
    EXPECT_EQ(pps->Dequant[1], pps->Dequant[0]);

    // The same PPS id with another matrix while a slice holds the first block.
    p.ScalingLists = {Deltas(std::vector<int>(16, 48))};
    pps = Prepare(s, p);
    ASSERT_EQ(Held.size(), 2u);
    EXPECT_NE(Held[1], first);
    // The picture set has dropped its reference to the old block, leaving the slice's. Rewriting
    // the block in place would have changed the scaling of a picture still being decoded.
    EXPECT_EQ(first->RefCount, 1);
    EXPECT_EQ(first_table[0], 640 * 2); // untouched
    EXPECT_EQ(pps->Dequant[0][0], 640 * 3);

    // The same matrices again: nothing rebuilt, one more reference.
    Prepare(s, p);
    EXPECT_EQ(Held[2], Held[1]);
    // The picture set plus the two entries in Held. Resending identical sets must not cost a new
    // block.
    EXPECT_EQ(Held[1]->RefCount, 3);
}

TEST_F(AvcDequant, AFailedTableAllocationIsRetried) {
    SpsFields s;
    s.Profile = 100;
    PpsFields p;
    p.Tail = true;
    p.ScalingMatrix = true;
    p.ScalingLists = {Deltas(std::vector<int>(16, 32))};
    // Both sets are parsed before the heap is told to fail, so their allocations do not use up the
    // one that is allowed.
    ASSERT_EQ(Sps(s), 0);
    ASSERT_EQ(Pps(p), 0);
    AvcPps* pps = AvcFindPps(&Decoder, 0);
    const AvcSps* sps = AvcFindSps(&Decoder, 0);
    AvcDequantBlock* block = nullptr;
    Heap.FailAfter(1); // the block, then its first table fails
    EXPECT_EQ(AvcPrepareDequant(&Decoder, pps, sps, &block), ERR_OUTOFMEMORY);
    // A half-built block is not handed out, and the heap count in TearDown also requires it to be
    // freed. The picture set must not take it for finished either, or the retry would skip
    // building the tables.
    EXPECT_EQ(block, nullptr);
    Heap.FailAfter(-1);
    ASSERT_EQ(AvcPrepareDequant(&Decoder, pps, sps, &block), 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(pps->Dequant[0][0], 640 * 2);
    // This test does not go through Prepare, so its reference is not in Held and has to be
    // released here.
    AvcReleaseDequant(&Decoder, block);
}

class AvcSei : public AvcParams {
protected:
    // Builds one SEI message. The type is written as a run of 255 bytes plus a final byte below
    // 255, so 300 becomes 255, 45. The size gets a single byte, so the payload must be shorter
    // than 255 bytes.
    std::vector<uint8_t> Message(int type, const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> bytes;
        for (int t = type; ; t -= 255) {
            bytes.push_back(uint8_t(t >= 255 ? 255 : t));
            if (t < 255)
                break;
        }
        bytes.push_back(uint8_t(payload.size()));
        AvcAppend(&bytes, payload);
        return bytes;
    }
    int Sei(std::vector<uint8_t> messages, uint32_t flags = 0) {
        // The RBSP stop bit with its alignment zeros, added once after the last message of the
        // unit.
        messages.push_back(0x80);
        return Units(AvcAnnexB(kSeiHeader, messages), flags);
    }
};

TEST_F(AvcSei, PictureTimingAndRecoveryPoint) {
    SpsFields f;
    f.Vui = true;
    f.NalHrd = true;
    // Picture timing has no lengths of its own: where pic_struct starts depends on these two, 10 +
    // 6 = 16 bits, which is why an active sequence set is needed to read it.
    f.CpbRemovalDelayLength = 10;
    f.DpbOutputDelayLength = 6;
    f.PicStruct = true;
    ASSERT_EQ(Sps(f), 0);
    // Without an active set nothing is read.
    ASSERT_EQ(Sei(Message(1, {0x00, 0x00, 0x30})), 0);
    EXPECT_EQ(Decoder.PicStruct, -1);
    // Set by hand because no slice is decoded here that could activate the set.
    Decoder.ActiveSps = AvcFindSps(&Decoder, 0);
    // 16 delay bits, then pic_struct 3.
    ASSERT_EQ(Sei(Message(1, {0xFF, 0xFF, 0x30})), 0);
    EXPECT_EQ(Decoder.PicStruct, 3);
    // The four bits after the delays are 1001, or 9. The value must fall back to -1 and not stay
    // at the 3 of the message before.
    ASSERT_EQ(Sei(Message(1, {0x00, 0x00, 0x90})), 0);
    EXPECT_EQ(Decoder.PicStruct, -1); // 9 is beyond the table

    // A message of type 300 skipped by its size, then a recovery point.
    std::vector<uint8_t> messages = Message(300, {1, 2, 3, 4, 5});
    AvcAppend(&messages, Message(6, {0x80 | 0x10, 0x00}));
    EXPECT_EQ(Decoder.State, 2);
    ASSERT_EQ(Sei(messages), 0);
    EXPECT_EQ(Decoder.State, 0);
    // The previous unit moved the state to 0, so it is put back to 2 to see what the flag changes:
    // the same recovery point now leads to 3.
    Decoder.State = 2;
    ASSERT_EQ(Sei(messages, AVCDEC_RECOVERY_HIDES), 0);
    EXPECT_EQ(Decoder.State, 3);
    // A size running past the unit ends the messages.
    Decoder.State = 2;
    std::vector<uint8_t> cut = Message(5, {1, 2});
    // Type 5 takes one byte, so index 1 is the size. It now claims 200 bytes where a handful
    // follow, and the recovery point behind it must go unseen, which leaves the state at 2.
    cut[1] = 200;
    AvcAppend(&cut, Message(6, {0x80, 0x00}));
    ASSERT_EQ(Sei(cut), 0);
    EXPECT_EQ(Decoder.State, 2);
}

} // namespace
