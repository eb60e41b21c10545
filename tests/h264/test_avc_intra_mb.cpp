// The CAVLC macroblock layer's tables and readers, the intra set-up's missing-neighbour marks,
// and I_PCM macroblocks of hand-made streams: their samples, the bound of their 384 bytes, and
// the borders of reference and non-reference pictures.
#include <memory>
#include <string>
#include <vector>

#include "h264/avc_bits.h"
#include "h264/avc_cavlc_mb.h"
#include "h264/avc_decoder.h"
#include "h264/avc_slice_context.h"
#include "runtime/errors.h"
#include "tables/h264_tables.h"
#include "tests/h264/avc_bit_writer.h"
#include "tests/h264/avc_guarded_heap.h"
#include "tests/h264/avc_stream_builder.h"

#include <gtest/gtest.h>

namespace {

// A reader over the bits of a string, with zero bytes after them.
struct BitsReader {
    std::vector<uint8_t> Bytes;
    BitReader Reader;
    explicit BitsReader(const std::string& bits) {
        AvcBitWriter w;
        w.Code(bits);
        Bytes = w.Bytes;
        Bytes.resize(Bytes.size() + 16, 0);
        BitReaderOpen(&Reader, Bytes.data(), Bytes.size());
        BitReaderRefill(&Reader);
    }
    int Consumed() const { return int(Reader.Ptr - Bytes.data()) * 8 + Reader.Pos - 32; }
};

TEST(AvcIntraMb, ShortUeReadsCodesOfAtMostGLeadingZerosAsCodeNumPlusOne) {
    struct Case {
        std::string Bits;
        int G;
        uint32_t Value;
        int Length;
    } cases[] = {
        {"1", 4, 1, 1},
        {"010", 4, 2, 3},
        {"011", 4, 3, 3},
        {"00111", 4, 7, 5},
        {"000011001", 4, 25, 9},      // I_PCM in an I slice: ue 25
        {"000011010", 4, 26, 9},      // the first code past the I table
        {"000000000", 4, 0, 9},       // cut short: nine bits of value 0
        {"0000000110", 4, 3, 9},      // cut short: a longer code reads a wrong, smaller value
        {"00000101111", 5, 47, 11},   // coded_block_pattern codeNum 46
        {"00101", 2, 5, 5},           // intra_chroma_pred_mode cut at 2 zeros
        {"00011", 2, 3, 5},
        {"0001000", 3, 8, 7},
    };
    for (const Case& c : cases) {
        BitsReader bits(c.Bits);
        EXPECT_EQ(AvcMbReadShortUe(&bits.Reader, c.G), c.Value) << c.Bits;
        EXPECT_EQ(bits.Consumed(), c.Length) << c.Bits;
    }
}

// Skip runs above 8190 macroblocks and vector differences above 4095 need codes longer than
// 25 bits; the macroblock layer reads them with the long form.
TEST(AvcIntraMb, LongFormReadsSkipRunsAndDifferencesPastTheShortCodes) {
    for (uint32_t value : {8190u, 8191u, 16000u, 36863u}) {
        AvcBitWriter w;
        w.Ue(value);
        w.Se(-int64_t(value));
        std::string bits;
        for (size_t i = 0; i < w.Bytes.size() * 8; i++)
            bits += (w.Bytes[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
        BitsReader reader(bits);
        EXPECT_EQ(AvcMbReadUe(&reader.Reader), value);
        EXPECT_EQ(AvcMbReadSe(&reader.Reader), -int32_t(value));
    }
}

TEST(AvcIntraMb, TypeTablesGiveTheFlagsOfEachMbTypePlusOne) {
    struct Case {
        const char* What;
        const std::array<uint16_t, 64>& Table;
        int Index;
        uint32_t Flags;
    } cases[] = {
        {"I cut short", AvcMbTypeI, 0, 0},
        {"I_NxN", AvcMbTypeI, 1, MBF_INTRA},
        {"I_16x16_0_0_0 (vertical)", AvcMbTypeI, 2, MBF_INTRA | 3 | 2u << 14},
        {"I_16x16_1_0_0 (horizontal)", AvcMbTypeI, 3, MBF_INTRA | 3 | 1u << 14},
        {"I_16x16_2_0_0 (DC)", AvcMbTypeI, 4, MBF_INTRA | 3},
        {"I_16x16_3_2_0 (plane, chroma 2)", AvcMbTypeI, 13, MBF_INTRA | 3 | 3u << 14 | 0x600},
        {"I_16x16_0_0_1 (luma 15)", AvcMbTypeI, 14, MBF_INTRA | 3 | 2u << 14 | 15u << 5},
        {"I_16x16_2_1_1", AvcMbTypeI, 20, MBF_INTRA | 3 | 15u << 5 | 0x200},
        {"I_PCM", AvcMbTypeI, 26, MBF_PCM | MBF_INTRA | 3},
        {"past the I table", AvcMbTypeI, 27, 0},
        {"P_L0_16x16", AvcMbTypeP, 1, MBF_SHAPE_16X16 | MBF_L0_P0},
        {"P_L0_L0_16x8", AvcMbTypeP, 2, MBF_SHAPE_16X8 | MBF_L0_P0 | MBF_L0_P1},
        {"P_L0_L0_8x16", AvcMbTypeP, 3, MBF_SHAPE_8X16 | MBF_L0_P0 | MBF_L0_P1},
        {"P_8x8", AvcMbTypeP, 4, 0},
        {"P_8x8ref0", AvcMbTypeP, 5, MBF_REF0},
        {"P: I_NxN", AvcMbTypeP, 6, MBF_INTRA},
        {"P: I_PCM", AvcMbTypeP, 31, MBF_PCM | MBF_INTRA | 3},
        {"B_Direct_16x16", AvcMbTypeB, 1, MBF_DIRECT16},
        {"B_Bi_16x16", AvcMbTypeB, 4, MBF_SHAPE_16X16 | MBF_L0_P0 | MBF_L1_P0},
        {"B_L0_L0_16x8", AvcMbTypeB, 5, MBF_SHAPE_16X8 | MBF_L0_P0 | MBF_L0_P1},
        {"B_L1_L0_8x16", AvcMbTypeB, 12, MBF_SHAPE_8X16 | MBF_L1_P0 | MBF_L0_P1},
        {"B_Bi_Bi_8x16", AvcMbTypeB, 22, MBF_SHAPE_8X16 | MBF_L0_P0 | MBF_L1_P0 | MBF_L0_P1 | MBF_L1_P1},
        {"B_8x8", AvcMbTypeB, 23, 0},
        {"B: I_16x16_0_0_0", AvcMbTypeB, 25, MBF_INTRA | 3 | 2u << 14},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.Table[size_t(c.Index)], c.Flags) << c.What;
}

TEST(AvcIntraMb, SubMacroblockAndCbpTablesFollowTheirCodes) {
    EXPECT_EQ(AvcSubMbP[1], 0x13);
    EXPECT_EQ(AvcSubMbP[4], 0x10);
    EXPECT_EQ(AvcSubMbP[5], 0);
    EXPECT_EQ(AvcSubMbB[1], SMB_B_DIRECT_8X8);
    EXPECT_EQ(AvcSubMbB[4], 0x33);
    EXPECT_EQ(AvcSubMbB[13], 0x30);
    EXPECT_EQ(AvcSubMbB[14], 0);
    struct Case {
        int CodeNum;
        uint8_t Intra, Inter;
    } cases[] = {{0, 0x3F, 0}, {1, 0x1F, 0x10}, {2, 15, 1}, {3, 0, 2}, {12, 0x37, 0x3F}, {47, 0x39, 0x39}};
    for (const Case& c : cases) {
        EXPECT_EQ(AvcCbpIntra[c.CodeNum + 1], c.Intra) << c.CodeNum;
        EXPECT_EQ(AvcCbpInter[c.CodeNum + 1], c.Inter) << c.CodeNum;
    }
    EXPECT_EQ(AvcCbpIntra[0], 0);
    EXPECT_EQ(AvcCbpInter[49], 0);
}

TEST(AvcIntraMb, IntraSetupMarksTheNeighboursEachBlockMisses) {
    constexpr uint8_t kIntra = MBF_INTRA;
    constexpr uint8_t kInter = MBF_SHAPE_16X16;
    constexpr uint8_t kMissing = MBF_UNAVAILABLE;
    constexpr uint8_t A = NB_MISSING_A, B = NB_MISSING_B, C = NB_MISSING_C, D = NB_MISSING_D;
    struct Case {
        const char* What;
        uint8_t Left, Top, TopRight, TopLeft;
        bool Constrained;
        uint32_t Flags;
        uint8_t Expected[16];
    } cases[] = {
        {"all present", kIntra, kIntra, kIntra, kIntra, false, MBF_INTRA,
         {0, 0, 0, C, 0, 0, 0, C, 0, 0, 0, C, 0, C, 0, C}},
        {"top missing", kIntra, kMissing, kIntra, kIntra, false, MBF_INTRA,
         {B | C, B | C | D, 0, C, B | C | D, B | D, 0, C, 0, 0, 0, C, 0, C, 0, C}},
        {"left missing", kMissing, kIntra, kIntra, kIntra, false, MBF_INTRA,
         {A, 0, A | D, C, 0, 0, 0, C, A | D, 0, A | D, C, 0, C, 0, C}},
        {"inter top, constrained", kIntra, kInter, kIntra, kIntra, true, MBF_INTRA,
         {B | C, B | C | D, 0, C, B | C | D, B | D, 0, C, 0, 0, 0, C, 0, C, 0, C}},
        {"inter top, not constrained", kIntra, kInter, kIntra, kIntra, false, MBF_INTRA,
         {0, 0, 0, C, 0, 0, 0, C, 0, 0, 0, C, 0, C, 0, C}},
        {"top-left and top-right missing", kIntra, kIntra, kMissing, kMissing, false, MBF_INTRA,
         {D, 0, 0, C, 0, C, 0, C, 0, 0, 0, C, 0, C, 0, C}},
        {"top-left and top-right missing, Intra 16x16", kIntra, kIntra, kMissing, kMissing, false,
         MBF_INTRA | MBF_SHAPE_16X16, {0, 0, 0, C, 0, 0, 0, C, 0, 0, 0, C, 0, C, 0, C}},
        {"all missing", kMissing, kMissing, kMissing, kMissing, false, MBF_INTRA,
         {A | B | C | D, B | C | D, A | D, C, B | C | D, B | C | D, 0, C, A | D, 0, A | D, C, 0, C, 0, C}},
    };
    auto slice = std::make_unique<AvcSliceContext>();
    AvcMbStateInit(&slice->Mb);
    AvcPps pps{};
    slice->Header.Pps = &pps;
    for (const Case& c : cases) {
        pps.ConstrainedIntraPred = c.Constrained;
        slice->Mb.MbAddr = 64 + 1;
        slice->Mb.NbFlagsA = c.Left;
        slice->Mb.NbFlagsB = c.Top;
        slice->Mb.NbFlagsC = c.TopRight;
        slice->Mb.NbFlagsD = c.TopLeft;
        AvcIntraSetup(slice.get(), c.Flags);
        for (int blk = 0; blk < 16; blk++)
            EXPECT_EQ(slice->Mb.BlockNbMissing[blk], c.Expected[blk]) << c.What << ", block " << blk;
    }
}

// Hand-made pictures of I_PCM macroblocks, 2 x 1 macroblocks.
struct PcmStream {
    TestSpsFields Sps;
    bool RedundantCountPresent;
    std::vector<uint8_t> Bytes;

    explicit PcmStream(bool redundantCountPresent = false) : RedundantCountPresent(redundantCountPresent) {
        Sps.Profile = 66;
        Sps.WidthMbs = 2;
        Sps.HeightMbs = 1;
        Sps.NumRefFrames = 1;
        AvcAppend(&Bytes, TestSpsNal(Sps));
        AvcBitWriter w;
        w.Ue(0);
        w.Ue(0);
        w.Flag(false); // CAVLC
        w.Flag(false);
        w.Ue(0);
        w.Ue(0);
        w.Ue(0);
        w.Flag(false);
        w.U(2, 0);
        w.Se(0);
        w.Se(0);
        w.Se(0);
        w.Flag(true);  // deblocking_filter_control_present_flag
        w.Flag(false); // constrained_intra_pred_flag
        w.Flag(redundantCountPresent);
        w.Trailing();
        AvcAppend(&Bytes, AvcAnnexB(0x68, w.Bytes));
    }

    struct SliceFields {
        bool Idr = true;
        int RefIdc = 1;
        int FrameNum = 0;
        int PocLsb = 0;
        int First = 0;
        int Type = 7; // slice_type: 7 I, 9 SI
        int PpsId = 0;
        int RedundantCount = 0;
        int Keep = -1; // >= 0: the last macroblock's samples cut to this many bytes
    };

    // One slice of I_PCM macroblocks with the given samples (384 bytes each).
    void Slice(const SliceFields& f, const std::vector<std::vector<uint8_t>>& samples) {
        AvcBitWriter w;
        w.Ue(uint64_t(f.First));
        w.Ue(uint64_t(f.Type));
        w.Ue(uint64_t(f.PpsId));
        w.U(Sps.Log2MaxFrameNum, uint64_t(f.FrameNum));
        if (f.Idr)
            w.Ue(0);
        w.U(Sps.Log2MaxPocLsb, uint64_t(f.PocLsb));
        if (RedundantCountPresent)
            w.Ue(uint64_t(f.RedundantCount));
        if (f.RefIdc) {
            w.Flag(false);
            if (f.Idr)
                w.Flag(false);
        }
        w.Se(0);
        if (f.Type % 5 == 4)
            w.Se(0); // slice_qs_delta
        w.Ue(1);     // deblocking off
        for (size_t m = 0; m < samples.size(); m++) {
            w.Ue(f.Type % 5 == 4 ? 26 : 25); // I_PCM (after SI's own type in an SI slice)
            while (w.Bits)
                w.Bit(0);
            const bool cut = f.Keep >= 0 && m + 1 == samples.size();
            for (size_t i = 0; i < (cut ? size_t(f.Keep) : samples[m].size()); i++)
                w.U(8, samples[m][i]);
        }
        if (f.Keep < 0)
            w.Trailing();
        AvcAppend(&Bytes, AvcAnnexB(uint8_t(f.RefIdc << 5 | (f.Idr ? 5 : 1)), w.Bytes));
    }
    void Slice(int first, const std::vector<std::vector<uint8_t>>& samples) {
        SliceFields f;
        f.First = first;
        Slice(f, samples);
    }
};

std::vector<uint8_t> Samples(int seed) {
    std::vector<uint8_t> s(384);
    for (int i = 0; i < 384; i++)
        s[size_t(i)] = uint8_t(i * seed + seed);
    return s;
}

// Decodes the stream in one call and drains it: the pictures' plane pointers in output order.
std::vector<AvcOutput> DecodeAll(AvcDecoder* decoder, const std::vector<uint8_t>& bytes) {
    std::vector<AvcOutput> outputs;
    AvcOutput output;
    if (AvcDecode(decoder, bytes.data(), int(bytes.size()), nullptr, &output, nullptr, nullptr, 0) == 0)
        outputs.push_back(output);
    for (int i = 0; i < 8; i++) {
        const int result = AvcDecode(decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, AVCDEC_FLUSH);
        if (result == 0)
            outputs.push_back(output);
    }
    return outputs;
}

// The samples of macroblock column m of a 2 x 1 picture, as an I_PCM macroblock lists them.
std::vector<uint8_t> PictureSamples(const AvcOutput& out, int pitch, int m) {
    std::vector<uint8_t> s;
    for (int y = 0; y < 16; y++)
        s.insert(s.end(), out.Plane[0] + y * pitch + 16 * m, out.Plane[0] + y * pitch + 16 * m + 16);
    for (int plane = 1; plane < 3; plane++)
        for (int y = 0; y < 8; y++)
            s.insert(s.end(), out.Plane[plane] + y * pitch + 8 * m, out.Plane[plane] + y * pitch + 8 * m + 8);
    return s;
}

TEST(AvcIntraMb, PcmMacroblocksCarryTheirSamples) {
    PcmStream stream;
    stream.Slice(0, {Samples(7), Samples(37)});
    AvcGuardedHeap heap;
    AvcDecoder decoder;
    ASSERT_EQ(AvcInit(&decoder, 0, heap.Allocator(), 0), 0);
    const std::vector<AvcOutput> outputs = DecodeAll(&decoder, stream.Bytes);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(PictureSamples(outputs[0], decoder.ActiveSps->Pitch, 0), Samples(7));
    EXPECT_EQ(PictureSamples(outputs[0], decoder.ActiveSps->Pitch, 1), Samples(37));
    AvcDone(&decoder);
    EXPECT_EQ(heap.Live(), 0);
}

// Samples that would pass the unit's end are not read: the access unit ends there (its later
// slice is not decoded) and the picture is still handed out.
TEST(AvcIntraMb, PcmSamplesPastTheUnitsEndEndTheAccessUnit) {
    PcmStream stream;
    PcmStream::SliceFields cut;
    cut.Keep = 200;
    stream.Slice(cut, {Samples(7)});
    stream.Slice(1, {Samples(37)});
    AvcGuardedHeap heap;
    AvcDecoder decoder;
    ASSERT_EQ(AvcInit(&decoder, 0, heap.Allocator(), 0), 0);
    const std::vector<AvcOutput> outputs = DecodeAll(&decoder, stream.Bytes);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_NE(PictureSamples(outputs[0], decoder.ActiveSps->Pitch, 0), Samples(7));
    EXPECT_NE(PictureSamples(outputs[0], decoder.ActiveSps->Pitch, 1), Samples(37));
    AvcDone(&decoder);
}

// Later prediction reads only reference pictures' borders: a reference picture's are filled
// with its edge samples, a non-reference picture's are never written (they keep the zeros of
// fresh pages).
TEST(AvcIntraMb, OnlyReferencePicturesGetTheirBordersExtended) {
    PcmStream stream;
    const std::vector<uint8_t> flat(384, 0x80);
    stream.Slice(0, {flat, flat});
    PcmStream::SliceFields nonReference;
    nonReference.Idr = false;
    nonReference.RefIdc = 0;
    nonReference.FrameNum = 1;
    nonReference.PocLsb = 2;
    stream.Slice(nonReference, {flat, flat});
    AvcGuardedHeap heap;
    AvcDecoder decoder;
    ASSERT_EQ(AvcInit(&decoder, 0, heap.Allocator(), 0), 0);
    const std::vector<AvcOutput> outputs = DecodeAll(&decoder, stream.Bytes);
    ASSERT_EQ(outputs.size(), 2u);
    const int pitch = decoder.ActiveSps->Pitch;
    struct Probe {
        const char* What;
        int Plane;
        int Offset;
    } probes[] = {
        {"left of the first row", 0, -1},
        {"32 left of the first row", 0, -32},
        {"right of the first row", 0, 32},
        {"28 rows above", 0, -28 * pitch},
        {"28 rows below", 0, (15 + 28) * pitch + 5},
        {"left of the first Cb row", 1, -16},
        {"right of the first Cr row", 2, 8 + 15},
        {"14 rows below Cr", 2, (7 + 14) * pitch},
    };
    for (const Probe& p : probes) {
        EXPECT_EQ(outputs[0].Plane[p.Plane][p.Offset], 0x80) << "reference: " << p.What;
        EXPECT_EQ(outputs[1].Plane[p.Plane][p.Offset], 0) << "non-reference: " << p.What;
    }
    AvcDone(&decoder);
}

// The second macroblock's slice variants: a redundant copy and an SI slice are parsed and not
// decoded; a slice whose header fails is passed over and the next slice still decoded.
TEST(AvcIntraMb, LaterSlicesAreDecodedSkippedOrPassedOverByTheirHeaders) {
    struct Case {
        const char* What;
        bool RedundantPresent;
        PcmStream::SliceFields Second;
        bool Decoded;
    } cases[] = {
        {"plain", false, {.First = 1}, true},
        {"primary of a stream with redundant counts", true, {.First = 1}, true},
        {"redundant", true, {.First = 1, .RedundantCount = 1}, false},
        {"SI", false, {.First = 1, .Type = 9}, false},
    };
    for (const Case& c : cases) {
        PcmStream stream(c.RedundantPresent);
        stream.Slice(0, {Samples(7)});
        stream.Slice(c.Second, {Samples(37)});
        AvcGuardedHeap heap;
        AvcDecoder decoder;
        ASSERT_EQ(AvcInit(&decoder, 0, heap.Allocator(), 0), 0);
        const std::vector<AvcOutput> outputs = DecodeAll(&decoder, stream.Bytes);
        ASSERT_EQ(outputs.size(), 1u) << c.What;
        EXPECT_EQ(PictureSamples(outputs[0], decoder.ActiveSps->Pitch, 0), Samples(7)) << c.What;
        EXPECT_EQ(PictureSamples(outputs[0], decoder.ActiveSps->Pitch, 1) == Samples(37), c.Decoded) << c.What;
        AvcDone(&decoder);
    }
    // A failing header (an unknown PPS) between two slices.
    PcmStream stream;
    stream.Slice(0, {Samples(7)});
    stream.Slice({.First = 1, .PpsId = 5}, {Samples(11)});
    stream.Slice(1, {Samples(37)});
    AvcGuardedHeap heap;
    AvcDecoder decoder;
    ASSERT_EQ(AvcInit(&decoder, 0, heap.Allocator(), 0), 0);
    const std::vector<AvcOutput> outputs = DecodeAll(&decoder, stream.Bytes);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(PictureSamples(outputs[0], decoder.ActiveSps->Pitch, 1), Samples(37));
    AvcDone(&decoder);
}

// I_NxN prediction modes: with constrained intra prediction an inter macroblock above makes
// blocks 0, 1, 4 and 5 predict mode 2 whatever the neighbours' modes; without it they take
// the left neighbour's mode 0.
TEST(AvcIntraMb, ConstrainedIntraPredictsDcModeBelowAnInterMacroblock) {
    for (bool constrained : {false, true}) {
        auto slice = std::make_unique<AvcSliceContext>();
        AvcMbStateInit(&slice->Mb);
        AvcDspInit(&slice->Dsp, 0);
        AvcReconInit(&slice->Recon, &slice->Mb, &slice->Refs, &slice->Dsp);
        AvcPps pps{};
        AvcSps sps{};
        pps.ConstrainedIntraPred = constrained;
        slice->Header.Pps = &pps;
        slice->Header.Sps = &sps;
        slice->Recon.Scan4x4 = slice->Recon.Scan4x4Raster = AvcScan4x4(0);
        AvcMbState& mb = slice->Mb;
        mb.WidthMbs = 2;
        mb.HeightMbs = 2;
        mb.MbAddr = 64 + 1;
        mb.NbFlagsA = MBF_INTRA;                   // I_NxN on the left, all its modes 0
        mb.NbFlagsB = MBF_SHAPE_16X16;             // inter above
        mb.NbFlagsC = mb.NbFlagsD = MBF_SHAPE_16X16;
        for (int pos : {15, 23, 31, 39})
            mb.IntraModeCache[pos] = 0;
        // Sixteen prev_intra_pred_mode_flag 1, intra_chroma_pred_mode 0, coded_block_pattern 0.
        BitsReader bits(std::string(16, '1') + "1" + "00100");
        slice->Reader = bits.Reader;
        slice->NalStart = bits.Bytes.data();
        AvcCavlcIntraMb(slice.get(), MBF_INTRA);
        for (int blk : {0, 1, 4, 5})
            EXPECT_EQ(mb.IntraModeCache[kAvcBlockPos[blk]], constrained ? 2 : 0) << "block " << blk;
        // Block 2 has its left neighbour: the smaller of mode 0 and block 0's mode.
        EXPECT_EQ(mb.IntraModeCache[kAvcBlockPos[2]], 0);
        EXPECT_EQ(AvcBitPos(slice.get()), 32 + 22);
    }
}

} // namespace
