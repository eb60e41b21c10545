// The CAVLC inter macroblock syntax as bit strings: hand-made streams of 2x2 macroblocks (a
// flat IDR picture, then P or B pictures whose slice data is written here) decoded by the
// decoder, and the flags and motion words their reference pictures keep checked. A parse that
// reads one element too many or too few puts every later macroblock off, so each case ends
// with a macroblock of its own vector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "h264/avc_decoder.h"
#include "h264/avc_mb_state.h"
#include "h264/avc_picture.h"
#include "tests/h264/avc_access_units.h"
#include "tests/h264/avc_stream_builder.h"
#include "tests/h264/avc_test_support.h"

namespace avc_inter_syntax_test {

std::string Ue(uint64_t v) {
    AvcBitWriter w;
    w.Ue(v);
    std::string bits;
    for (size_t i = 0; i < w.Bytes.size() * 8 - size_t((8 - w.Bits) % 8); i++)
        bits += (w.Bytes[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
    return bits;
}

std::string Se(int v) { return Ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * int64_t(v))); }

std::string Mvd(int x, int y) { return Se(x) + Se(y); }

constexpr uint32_t W(uint32_t ref, int x, int y) { return AvcMotionPack(ref, x, y); }

// Intra 16x16 DC, no residual: a flat picture of 128.
const std::string kFlatIntraMb = Ue(3) + Ue(0) + Se(0) + "1";

// P_L0_16x16 with one reference, the given difference and no residual.
std::string P16x16(int x, int y) { return Ue(0) + Mvd(x, y) + Ue(0); }

struct Stream {
    TestSpsFields Sps;
    TestPpsFields Pps;
    std::vector<uint8_t> Bytes;

    Stream() {
        Sps.WidthMbs = 2;
        Sps.HeightMbs = 2;
        Sps.NumRefFrames = 5;
        AvcAppend(&Bytes, TestSpsNal(Sps));
        AvcAppend(&Bytes, TestPpsNal(Pps));
        TestSlice idr;
        idr.Type = 2;
        idr.Idr = true;
        for (int i = 0; i < 4; i++)
            idr.MbData += kFlatIntraMb;
        AvcAppend(&Bytes, TestSliceNal(Sps, Pps, idr));
    }
    // A reference picture with frame_num n and POC 2 x poc.
    void Add(const TestSlice& s) { AvcAppend(&Bytes, TestSliceNal(Sps, Pps, s)); }
    void Add(int type, int frameNum, int poc, const std::string& data, int numRefIdx = 0) {
        TestSlice s;
        s.Type = type;
        s.FrameNum = frameNum;
        s.PocLsb = 2 * poc;
        s.NumRefIdx[0] = s.NumRefIdx[1] = numRefIdx;
        s.MbData = data;
        AvcAppend(&Bytes, TestSliceNal(Sps, Pps, s));
    }
};

struct Decoded {
    AvcTestHeap Heap;
    AvcDecoder Decoder;

    explicit Decoded(const std::vector<uint8_t>& bytes) {
        EXPECT_EQ(AvcInit(&Decoder, 0, Heap.Allocator(), 0), 0);
        AvcOutput output;
        for (auto [begin, end] : AvcAccessUnits(bytes.data(), bytes.size()))
            AvcDecode(&Decoder, bytes.data() + begin, int(end - begin), nullptr, &output, nullptr,
                      nullptr, 0);
        // The last unit is taken at the end of data.
        for (int i = 0; i < 16; i++) {
            if (AvcDecode(&Decoder, nullptr, 0, nullptr, &output, nullptr, nullptr, AVCDEC_FLUSH) ==
                -6)
                break;
        }
    }
    ~Decoded() { AvcDone(&Decoder); }

    const AvcPicture* Picture(int frameNum) const {
        for (int i = 0; i < Decoder.ShortTermCount; i++) {
            if (Decoder.ShortTerm[i]->FrameNum == frameNum)
                return Decoder.ShortTerm[i];
        }
        return nullptr;
    }
};

uint8_t Flags(const AvcPicture* pic, int mb) { return pic->MbFlags[(mb >> 1) << 6 | (mb & 1)]; }
uint32_t Word(const AvcPicture* pic, int list, int mb, int block) {
    return pic->Motion[list][mb * 16 + block];
}

TEST(AvcInterSyntax, SkipRuns) {
    struct Case {
        const char* Name;
        std::string Data;
        uint8_t Flags[4];
        int Vector[4][2];
    } cases[] = {
        {"a run to the end of the picture", Ue(4), {0x0B, 0x0B, 0x0B, 0x0B}, {}},
        // A run longer than the rest of the picture stops at its end.
        {"a run past the picture's end", Ue(10000), {0x0B, 0x0B, 0x0B, 0x0B}, {}},
        // Run 0: the first macroblock is coded, the next one reads a new run. The skipped
        // macroblock right of it predicts from its left neighbour alone (the top is missing:
        // zero), the lower ones see ref0 with a zero vector above or beside them.
        {"run 0, then a run to the end", Ue(0) + P16x16(8, -4) + Ue(3),
         {0x1003 & 0xFF, 0x0B, 0x0B, 0x0B}, {{8, -4}, {0, 0}, {0, 0}, {0, 0}}},
        {"runs between coded macroblocks", Ue(1) + P16x16(6, 2) + Ue(1) + P16x16(-2, 0),
         {0x0B, 0x03, 0x0B, 0x03}, {{0, 0}, {6, 2}, {0, 0}, {-2, 0}}},
    };
    for (const Case& c : cases) {
        Stream s;
        s.Add(0, 1, 1, c.Data);
        Decoded d(s.Bytes);
        const AvcPicture* p = d.Picture(1);
        ASSERT_NE(p, nullptr) << c.Name;
        const uint32_t ref0 = d.Picture(0)->RefId;
        for (int mb = 0; mb < 4; mb++) {
            EXPECT_EQ(Flags(p, mb), c.Flags[mb]) << c.Name << " macroblock " << mb;
            EXPECT_EQ(Word(p, 0, mb, 15), W(ref0, c.Vector[mb][0], c.Vector[mb][1]))
                << c.Name << " macroblock " << mb;
        }
    }
}

TEST(AvcInterSyntax, ReferenceIndices) {
    // Pictures 1-3 are skipped P pictures, so picture 4 sees four references: list 0 is
    // frame_num 3, 2, 1, 0.
    struct Case {
        const char* Name;
        int Active;
        std::string RefIdx, Index0;
        int FrameNum; // the picture the index names
    } cases[] = {
        {"one active reference: nothing read", 1, "", "", 3},
        {"two: one inverted bit, 1 for index 0", 2, "1", "1", 3},
        {"two: 0 for index 1", 2, "0", "1", 2},
        {"four: ue(v)", 4, Ue(2), Ue(0), 1},
        {"an index past the active ones takes the last", 3, Ue(7), Ue(0), 1},
    };
    for (const Case& c : cases) {
        Stream s;
        for (int n = 1; n <= 3; n++)
            s.Add(0, n, n, Ue(4));
        s.Add(0, 4, 4,
              Ue(0) + Ue(0) + c.RefIdx + Mvd(5, 3) + Ue(0) + Ue(0) + Ue(0) + c.Index0 + Mvd(1, 1) +
                  Ue(0) + Ue(2),
              c.Active);
        Decoded d(s.Bytes);
        const AvcPicture* p = d.Picture(4);
        ASSERT_NE(p, nullptr) << c.Name;
        const uint32_t want = d.Picture(c.FrameNum)->RefId;
        EXPECT_EQ(AvcMotionRef(Word(p, 0, 0, 0)) & 15, want) << c.Name;
        EXPECT_EQ(AvcMotionX(Word(p, 0, 0, 0)), 5) << c.Name;
        // The second macroblock refers to ref0 (frame_num 3) with index 0.
        EXPECT_EQ(AvcMotionRef(Word(p, 0, 1, 0)) & 15, d.Picture(3)->RefId) << c.Name;
        // Its left neighbour (5,3) is the prediction whether or not it shares the reference.
        EXPECT_EQ(AvcMotionX(Word(p, 0, 1, 0)), 6) << c.Name;
        EXPECT_EQ(AvcMotionY(Word(p, 0, 1, 0)), 4) << c.Name;
        EXPECT_EQ(Flags(p, 2), 0x0B) << c.Name;
    }
}

TEST(AvcInterSyntax, P8x8Ref0ReadsNoIndices) {
    Stream s;
    for (int n = 1; n <= 3; n++)
        s.Add(0, n, n, Ue(4));
    // P_8x8ref0 with four 8x8 sub-macroblocks and four active references: no ref_idx.
    const std::string mb0 = Ue(4) + Ue(0) + Ue(0) + Ue(0) + Ue(0) + Mvd(1, 1) + Mvd(2, 2) +
                            Mvd(3, 3) + Mvd(4, 4) + Ue(0);
    s.Add(0, 4, 4, Ue(0) + mb0 + Ue(3), 4);
    Decoded d(s.Bytes);
    const AvcPicture* p = d.Picture(4);
    ASSERT_NE(p, nullptr);
    const uint32_t ref0 = d.Picture(3)->RefId;
    // Sub-macroblock 0: (1,1); 1: its left (1,1) + (2,2); 2: median of missing, (1,1), (3,3)
    // + (3,3); 3: median of (4,4), (3,3), top-left (1,1) + (4,4).
    const uint32_t want[4] = {W(ref0, 1, 1), W(ref0, 3, 3), W(ref0, 4, 4), W(ref0, 7, 7)};
    for (int k = 0; k < 4; k++) {
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(Word(p, 0, 0, 4 * k + i), want[k]) << "sub-macroblock " << k;
    }
    EXPECT_EQ(Flags(p, 0), 0);
    EXPECT_EQ(Flags(p, 3), 0x0B);
}

TEST(AvcInterSyntax, B8x8DirectFirstAndNoListOneIndices) {
    Stream s;
    s.Add(0, 1, 4, Ue(4)); // P, POC 8, all skipped
    // B_8x8: one direct sub-macroblock and three L0 8x8 ones (two active references in each
    // list, so a list-1 index would be one bit); then B_Skip for the rest.
    const std::string mb0 = Ue(22) + Ue(0) + Ue(1) + Ue(1) + Ue(1) + "1" + "1" + "1" +
                            Mvd(4, 4) + Mvd(8, 0) + Mvd(0, -4) + Ue(0);
    s.Add(1, 2, 2, Ue(0) + mb0 + Ue(3), 2);
    Decoded d(s.Bytes);
    const AvcPicture* b = d.Picture(2);
    ASSERT_NE(b, nullptr);
    const uint32_t l0 = d.Picture(0)->RefId; // POC 0, before
    const uint32_t l1 = d.Picture(1)->RefId; // POC 8, after
    // The direct sub-macroblock has no neighbour in either list: ref0 of both, zero vectors.
    // It is predicted first, so sub-macroblock 1 finds it as its left neighbour.
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(Word(b, 0, 0, i), W(l0, 0, 0));
        EXPECT_EQ(Word(b, 1, 0, i), W(l1, 0, 0));
    }
    const uint32_t want[3] = {W(l0, 4, 4), W(l0, 8, 0), W(l0, 4, -4)};
    for (int k = 1; k < 4; k++) {
        EXPECT_EQ(Word(b, 0, 0, 4 * k), want[k - 1]) << "sub-macroblock " << k;
        EXPECT_EQ(Word(b, 1, 0, 4 * k), REF_NONE) << "sub-macroblock " << k;
    }
    EXPECT_EQ(Flags(b, 0), 0);
    // B_Skip right of it: list 0 from the left neighbour (ref0), list 1 unused; the
    // co-located P_Skip block is still and on its own ref0, so list 0 is zeroed.
    EXPECT_EQ(Flags(b, 1), MBF_DIRECT16 | MBF_SKIP | MBF_SHAPE_16X16);
    EXPECT_EQ(Word(b, 0, 1, 0), W(l0, 0, 0));
    EXPECT_EQ(Word(b, 1, 1, 0), REF_NONE);
}

// A co-located picture of two slices whose list-0 heads differ: the spatial-direct still test
// of a later B picture takes the heads of the co-located macroblock's own slice.
TEST(AvcInterSyntax, ColocatedHeadsOfEachSlice) {
    Stream s;
    s.Add(0, 1, 1, Ue(4)); // P1, POC 2, all skipped
    // P2 (POC 8): slice 1 (macroblocks 0-1) on its default list [P1], slice 2 (macroblocks
    // 2-3) on [I0] by a modification; every macroblock P_L0_16x16 with a zero vector.
    TestSlice first;
    first.FrameNum = 2;
    first.PocLsb = 16;
    first.MbData = Ue(0) + P16x16(0, 0) + Ue(0) + P16x16(0, 0);
    s.Add(first);
    TestSlice second = first;
    second.FirstMb = 2;
    second.WriteMods[0] = true;
    second.Mods[0] = {{0, 1}}; // picNum 2 - 2 = 0: I0
    s.Add(second);
    // B3 (POC 4, lists [P1, I0] and [P2]): B_L0_16x16 with (8,8), then B_Skip.
    TestSlice b;
    b.Type = 1;
    b.FrameNum = 3;
    b.PocLsb = 8;
    b.MbData = Ue(0) + Ue(1) + Mvd(8, 8) + Ue(0) + Ue(3);
    s.Add(b);
    Decoded d(s.Bytes);
    const AvcPicture* p2 = d.Picture(2);
    const AvcPicture* b3 = d.Picture(3);
    ASSERT_NE(p2, nullptr);
    ASSERT_NE(b3, nullptr);
    const uint32_t p1 = d.Picture(1)->RefId;
    const uint32_t i0 = d.Picture(0)->RefId;
    ASSERT_EQ(AvcMotionRef(Word(p2, 0, 1, 0)), p1);
    ASSERT_EQ(AvcMotionRef(Word(p2, 0, 2, 0)), i0);
    // Macroblock 1: list 0 on P1 from its left neighbour, list 1 unused; its co-located block
    // is still and on the head of its own slice (P1), though the picture's last slice began
    // with I0: list 0 is zeroed.
    EXPECT_EQ(Word(b3, 0, 1, 0), W(p1, 0, 0));
    EXPECT_EQ(Word(b3, 1, 1, 0), REF_NONE);
}

} // namespace avc_inter_syntax_test
