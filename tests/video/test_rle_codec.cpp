// RLE_, the RLE8 decoder: the test encoder's clip against ffmpeg's msrle decode (indices and
// palette, every frame), each code's edge cases on a small picture, the input formats it takes
// or refuses before allocating, and re-delivery of the kept picture.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/node.h"
#include "tests/tools/video_rig.h"
#include "tests/video/kept_frame_test_support.h"
#include "video/kept_frame.h"
#include "video/rle_codec.h"

namespace rle_codec_test {

// Two kinds of test share this code. The clip tests run a whole AVI file through the video rig and
// compare the pictures byte for byte with a stored decode, then check that the clip's statistics
// list the codes that comparison relies on. The RleTest cases work one level lower: a CodecDriver
// is connected with a format, fed hand-written packets, and its log of deliveries is read back.
// Connect has to come first, since it sets the picture size and allocates the kept picture that
// later packets only modify. The allocation tests steer and read static members of CountingFrames,
// which outlive a single driver.
constexpr int QCIF_WIDTH = 176;
constexpr int QCIF_HEIGHT = 144;
constexpr size_t PALETTE_BYTES = 1024;

TEST(RleClip, EveryFrameEqualsFfmpegsDecode) {
    const VideoRigResult result = VideoRigRun(RleCramFixture("rle8.avi"), VideoRigOptions{});
    ASSERT_EQ(result.Error, 0);
    EXPECT_EQ(result.Codec, CLASS_RLE_);
    EXPECT_EQ(result.Format.Width, QCIF_WIDTH);
    EXPECT_EQ(result.Format.Height, QCIF_HEIGHT);
    const std::vector<uint8_t> want = RleCramReadFile(RleCramFixture("rle8.raw"));
    // A reference frame is the index bytes followed by its palette: 176 * 144 + 1024 = 26368
    // bytes, so the ten frames take 263680.
    const size_t frame = size_t(QCIF_WIDTH * QCIF_HEIGHT) + PALETTE_BYTES;
    ASSERT_EQ(want.size(), 10 * frame);
    // This must stop the test on a mismatch, because the loop below slices the reference by
    // picture index and would run past its end if there were more pictures than frames.
    ASSERT_EQ(result.Pictures.size(), want.size() / frame);
    for (size_t i = 0; i < result.Pictures.size(); ++i) {
        const std::vector<uint8_t> ffmpeg(want.begin() + ptrdiff_t(i * frame),
                                          want.begin() + ptrdiff_t((i + 1) * frame));
        // One comparison covers the length, the indices and the palette, so a wrong palette fails
        // here even when the indices are right.
        EXPECT_TRUE(result.Pictures[i].Bytes == ffmpeg) << "frame " << i;
    }
}

// The clip holds every kind of code the comparison above is meant to cover.
TEST(RleClip, EncoderWroteEveryKindOfCode) {
    std::istringstream stats(std::string(
        [] { auto b = RleCramReadFile(RleCramFixture("rle8.stats")); return std::string(b.begin(), b.end()); }()));
    std::map<std::string, int> counts;
    std::string kind;
    int count = 0;
    // The statistics are pairs of a word and an integer; reading ends at the first pair that does
    // not parse.
    while (stats >> kind >> count)
        counts[kind] = count;
    // Looking up a kind that the statistics do not list inserts it with a count of 0, so a missing
    // kind fails just as a kind counted zero times does.
    for (const char* k : {"run", "absolute_odd", "absolute_even", "end_of_line", "delta",
                          "end_of_bitmap", "key_frames", "delta_frames", "bitmap_end_only"})
        EXPECT_GT(counts[k], 0) << k;
}

// A 4 x 3 picture; pictures are written top row first.
constexpr int SMALL_WIDTH = 4;
constexpr int SMALL_HEIGHT = 3;

using Bytes = std::vector<uint8_t>;

// Fixture for the packet-level tests. The base set-up runs before the decoder's class table is
// registered. The palette is a member because the formats are built with its address: it has to
// outlive the drivers, which are locals of the test bodies.
struct RleTest : KeptFrameTest {
    void SetUp() override {
        KeptFrameTest::SetUp();
        node.Register(RleClassTable);
    }
    TestPalette Palette;
    PacketFormat Format(int width, int height, int bits = 8) {
        return OldVideoFormat("RLE8", width, height, bits, &Palette);
    }
};

TEST_F(RleTest, CodesOnASmallPicture) {
    // Packets are pairs of count and value; a zero count introduces an end of line (0), end of
    // bitmap (1), delta (2, then x and y) or an absolute run (3 and up). Decoding starts at the
    // bottom row, so the last row listed in a picture is written first. Example: {2, 1, 0, 2, 5,
    // 0, 1, 4} writes two ones, leaving x at 2; the delta makes it 7, which in a picture 4 wide is
    // x 3 one row up, where the 4 lands.
    const struct {
        const char* Name;
        // {12, 9} fills all 4 * 3 pixels with 9, so any pixel the tested packet leaves alone shows
        // as 9.
        Bytes Before;    // decoded first, when not empty
        Bytes Packet;
        Bytes Picture;   // rows top-down
    } cases[] = {
        {"a run crossing the right edge goes on in the row above", {}, {6, 7},
         {0, 0, 0, 0, /**/ 7, 7, 0, 0, /**/ 7, 7, 7, 7}},
        {"end of line, then a run at the row's start", {}, {1, 5, 0, 0, 2, 6},
         {0, 0, 0, 0, /**/ 6, 6, 0, 0, /**/ 5, 0, 0, 0}},
        {"end of bitmap leaves the rest as it was", Bytes{12, 9}, {1, 3, 0, 1, 4, 3},
         {9, 9, 9, 9, /**/ 9, 9, 9, 9, /**/ 3, 9, 9, 9}},
        {"a packet of end of bitmap alone changes nothing", Bytes{12, 9}, {0, 1},
         {9, 9, 9, 9, /**/ 9, 9, 9, 9, /**/ 9, 9, 9, 9}},
        {"the first picture starts all zero", {}, {0, 1}, Bytes(12, 0)},
        {"a delta moves right and up, keeping x", {}, {0, 2, 1, 1, 2, 8},
         {0, 0, 0, 0, /**/ 0, 8, 8, 0, /**/ 0, 0, 0, 0}},
        {"a delta past the row end wraps to the rows above", {}, {2, 1, 0, 2, 5, 0, 1, 4},
         {0, 0, 0, 0, /**/ 0, 0, 0, 4, /**/ 1, 1, 0, 0}},
        {"a delta to the row end puts the next pixel on the next row", {}, {0, 2, 4, 0, 1, 4},
         {0, 0, 0, 0, /**/ 4, 0, 0, 0, /**/ 0, 0, 0, 0}},
        {"a delta to the row end leaves the row to an end of line", {}, {0, 2, 4, 0, 0, 0, 1, 4},
         {0, 0, 0, 0, /**/ 4, 0, 0, 0, /**/ 0, 0, 0, 0}},
        {"a delta beyond the last row ends the packet", {}, {1, 1, 0, 2, 0, 5, 4, 8},
         {0, 0, 0, 0, /**/ 0, 0, 0, 0, /**/ 1, 0, 0, 0}},
        {"a delta cut short by the packet's end ends it", {}, {1, 1, 0, 2, 1},
         {0, 0, 0, 0, /**/ 0, 0, 0, 0, /**/ 1, 0, 0, 0}},
        {"an odd absolute run skips its pad byte", {}, {0, 3, 1, 2, 3, 0x55, 1, 4},
         {0, 0, 0, 0, /**/ 0, 0, 0, 0, /**/ 1, 2, 3, 4}},
        {"an even absolute run has no pad byte", {}, {0, 4, 1, 2, 3, 4, 2, 5},
         {0, 0, 0, 0, /**/ 5, 5, 0, 0, /**/ 1, 2, 3, 4}},
        {"an absolute run wraps at the row end", {}, {0, 5, 1, 2, 3, 4, 5, 0, 1, 6},
         {0, 0, 0, 0, /**/ 5, 6, 0, 0, /**/ 1, 2, 3, 4}},
        {"an absolute run cut by the packet's end keeps what is there", {}, {0, 6, 1, 2, 3},
         {0, 0, 0, 0, /**/ 0, 0, 0, 0, /**/ 1, 2, 3, 0}},
        {"a run longer than the picture stops at its last pixel", {}, {13, 7, 1, 9},
         Bytes(12, 7)},
        {"an absolute run longer than the picture stops at its last pixel", {},
         {0, 15, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0},
         {9, 10, 11, 12, /**/ 5, 6, 7, 8, /**/ 1, 2, 3, 4}},
        {"ends of line past the last row write nothing", {}, {0, 0, 0, 0, 0, 0, 4, 1},
         Bytes(12, 0)},
        {"a lone last byte is ignored", {}, {4, 1, 2}, {0, 0, 0, 0, /**/ 0, 0, 0, 0, /**/ 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new driver for each case gives it a zeroed picture; nothing carries over from the case
        // before.
        CodecDriver d(CLASS_RLE_);
        ASSERT_EQ(d.Connect(Format(SMALL_WIDTH, SMALL_HEIGHT)), 0);
        size_t sent = 0;
        if (!c.Before.empty()) {
            ASSERT_EQ(d.SendBytes(c.Before, 0, 1, Flow(FLOW_DROP_NONE, FLOW_TIME_NONE)), 0);
            ++sent;
        }
        ASSERT_EQ(d.SendBytes(c.Packet, 1234, 0, Flow(FLOW_DROP_NONE, FLOW_TIME_NONE)), 0);
        ++sent;
        const auto pictures = TakenPictures(d);
        // Each packet sent must yield one picture, including those that write no pixel or are cut
        // short.
        ASSERT_EQ(pictures.size(), sent);
        EXPECT_EQ(pictures.back(), c.Picture);
        // The time given with the tested packet must reach the receiver unchanged; the earlier
        // packet was sent with time 0, so the two cannot be confused.
        EXPECT_EQ(d.Log.Taken().back().RefTime, 1234);
    }
}

TEST_F(RleTest, OutputIsTheInputWithItsPaletteAsEightBitPaletteIndices) {
    CodecDriver d(CLASS_RLE_);
    ASSERT_EQ(d.Connect(Format(5, 3)), 0);
    const PacketFormat* out = d.OutputFormat();
    ASSERT_EQ(out->Type, PACKET_VIDEO);
    EXPECT_EQ(out->Video.PixelFormat.Flags, uint32_t(PF_PALETTE));
    EXPECT_EQ(out->Video.PixelFormat.BitCount, 8);
    EXPECT_EQ(out->Video.Width, 5);
    EXPECT_EQ(out->Video.Height, 3);
    // A width of 5 gives a pitch of 6, so a delivered picture is 18 bytes, not 15.
    EXPECT_EQ(out->Video.Pitch, 6);
    EXPECT_EQ(out->Video.Direction, 0u);
    ASSERT_NE(out->Video.PixelFormat.Palette, nullptr);
    EXPECT_EQ(std::memcmp(out->Video.PixelFormat.Palette, Palette.Colours, sizeof Palette.Colours), 0);
    // The pitch's padding byte is part of each delivered row.
    ASSERT_EQ(d.SendBytes({7, 4}, 0, 1, Flow(FLOW_DROP_NONE, FLOW_TIME_NONE)), 0);
    // The run of 7 fills the five pixels of the bottom row and puts two in the row above. The
    // sixth byte of the bottom row stays 0, which shows that runs wrap at the width and not at the
    // pitch.
    EXPECT_EQ(TakenPictures(d).back(), (Bytes{0, 0, 0, 0, 0, 0, /**/ 4, 4, 0, 0, 0, 0,
                                              /**/ 4, 4, 4, 4, 4, 0}));
}

TEST_F(RleTest, SizesAndBitCountsAreCheckedBeforeAnyAllocation) {
    // The largest side is accepted in both directions and one more is refused. The last size case
    // multiplies to more than 32 bits can hold, so it must be refused by its sides and not by a
    // product that may have overflowed.
    const struct {
        int Width, Height, Bits;
        int Result;
    } cases[] = {
        {4, 3, 8, 0},
        {KEPT_FRAME_MAX_SIDE, 1, 8, 0},
        {1, KEPT_FRAME_MAX_SIDE, 8, 0},
        {0, 3, 8, ERR_NOTSUPPORTED},
        {4, 0, 8, ERR_NOTSUPPORTED},
        {-4, 3, 8, ERR_NOTSUPPORTED},
        {KEPT_FRAME_MAX_SIDE + 1, 1, 8, ERR_NOTSUPPORTED},
        {1, KEPT_FRAME_MAX_SIDE + 1, 8, ERR_NOTSUPPORTED},
        {0x7FFFFFFF, 0x7FFFFFFF, 8, ERR_NOTSUPPORTED},
        {4, 3, 4, ERR_NOTSUPPORTED},
        {4, 3, 24, ERR_NOTSUPPORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height << "x" << c.Bits);
        // The counter is static and would otherwise still hold the allocations of earlier cases.
        CountingFrames::Allocations = 0;
        CodecDriver d(CLASS_RLE_);
        EXPECT_EQ(d.Connect(Format(c.Width, c.Height, c.Bits)), c.Result);
        // An accepted format allocates exactly once; a refused one must not reach the allocator at
        // all.
        EXPECT_EQ(CountingFrames::Allocations, c.Result ? 0 : 1);
    }
}

TEST_F(RleTest, NoMemoryForThePictureRefusesTheFormat) {
    // The size used here connects without error in the other tests, so the result below can only
    // come from the refused allocation.
    CountingFrames::Refuse = true;
    CodecDriver d(CLASS_RLE_);
    EXPECT_EQ(d.Connect(Format(SMALL_WIDTH, SMALL_HEIGHT)), ERR_OUTOFMEMORY);
}

TEST_F(RleTest, ANewFormatStartsFromAZeroPicture) {
    CodecDriver d(CLASS_RLE_);
    ASSERT_EQ(d.Connect(Format(SMALL_WIDTH, SMALL_HEIGHT)), 0);
    ASSERT_EQ(d.SendBytes({12, 9}, 0, 1, Flow(FLOW_DROP_NONE, FLOW_TIME_NONE)), 0);
    // Reconnecting the same driver replaces the picture full of nines. The packet that follows
    // holds only an end of bitmap and writes nothing, so what is delivered is the new picture's
    // starting content: 4 * 2 zeros.
    ASSERT_EQ(d.Connect(Format(SMALL_WIDTH, 2)), 0);
    ASSERT_EQ(d.SendBytes({0, 1}, 0, 1, Flow(FLOW_DROP_NONE, FLOW_TIME_NONE)), 0);
    EXPECT_EQ(TakenPictures(d).back(), Bytes(SMALL_WIDTH * 2, 0));
}

TEST_F(RleTest, ResendOffersTheKeptPictureAgainAsARedelivery) {
    CodecDriver d(CLASS_RLE_);
    ASSERT_EQ(d.Connect(Format(SMALL_WIDTH, SMALL_HEIGHT)), 0);
    // Nothing decoded yet: no picture to offer.
    EXPECT_EQ(NodeSet(d.CodecNodePtr, CODEC_RESEND, nullptr, 0), ERR_INVALIDDATA);
    // The refusal has to come before the receiver is called, not from its answer.
    EXPECT_TRUE(d.Log.Calls.empty());
    ASSERT_EQ(d.SendBytes({5, 3}, 4000, 1, Flow(FLOW_DROP_NONE, FLOW_TIME_NONE)), 0);
    EXPECT_EQ(NodeSet(d.CodecNodePtr, CODEC_RESEND, nullptr, 0), 0);
    ASSERT_EQ(d.Log.Calls.size(), 2u);
    // This refers to an entry inside the log, so it is used only before the next delivery is
    // added.
    const Delivery& again = d.Log.Calls.back();
    // The picture was decoded at 4000, but its redelivery carries no time of its own; the flow
    // state's current time marks it as a repeat.
    EXPECT_EQ(again.RefTime, TIME_UNKNOWN);
    EXPECT_EQ(again.State.CurrTime, FLOW_TIME_REDELIVERY);
    EXPECT_EQ(again.State.DropLevel, FLOW_DROP_NONE);
    EXPECT_EQ(again.Data, d.Log.Calls.front().Data);
    // The receiver's answer is the result; the next packet keeps its own time.
    d.Log.Answers.push_back(ERR_BUFFERFULL);
    EXPECT_EQ(NodeSet(d.CodecNodePtr, CODEC_RESEND, nullptr, 0), ERR_BUFFERFULL);
    // An end of bitmap alone leaves the picture as it was, so this checks only the time: neither
    // the unknown time nor the refusal of the resend before it may stick to the next packet.
    ASSERT_EQ(d.SendBytes({0, 1}, 5000, 0, Flow(FLOW_DROP_NONE, FLOW_TIME_NONE)), 0);
    EXPECT_EQ(d.Log.Taken().back().RefTime, 5000);
}

}  // namespace rle_codec_test
