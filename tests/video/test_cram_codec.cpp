// CRAM, the Microsoft Video 1 decoder: ffmpeg's msvideo1 clip (5:5:5) and hand-built 8-bit
// packets against ffmpeg's decodes, a 170-pixel-wide picture decoded as 172, each block code's
// edge cases on a small picture, the formats it makes or refuses before allocating, and
// re-delivery of the kept picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/node.h"
#include "tests/tools/video_rig.h"
#include "tests/video/kept_frame_test_support.h"
#include "video/cram_codec.h"
#include "video/kept_frame.h"

namespace cram_codec_test {

constexpr size_t PALETTE_BYTES = 1024;

// Decodes the fixture and compares every picture with ffmpeg's, `frame` bytes each.
void ExpectFfmpegPictures(const std::string& avi, const std::string& raw, int width, int height,
                          size_t frame, size_t frames) {
    const VideoRigResult result = VideoRigRun(RleCramFixture(avi), VideoRigOptions{});
    ASSERT_EQ(result.Error, 0);
    EXPECT_EQ(result.Codec, CLASS_CRAM);
    EXPECT_EQ(result.Format.Width, width);
    EXPECT_EQ(result.Format.Height, height);
    const std::vector<uint8_t> want = RleCramReadFile(RleCramFixture(raw));
    ASSERT_EQ(want.size(), frames * frame);
    ASSERT_EQ(result.Pictures.size(), frames);
    for (size_t i = 0; i < frames; ++i) {
        const std::vector<uint8_t> ffmpeg(want.begin() + ptrdiff_t(i * frame),
                                          want.begin() + ptrdiff_t((i + 1) * frame));
        EXPECT_TRUE(result.Pictures[i].Bytes == ffmpeg) << "frame " << i;
    }
}

TEST(CramClip, FfmpegsRgb555ClipDecodesBitExact) {
    ExpectFfmpegPictures("cram16.avi", "cram16.raw", 176, 144, 176 * 144 * 2, 10);
}

TEST(CramClip, HandBuiltEightBitPacketsDecodeAsFfmpegDoes) {
    ExpectFfmpegPictures("cram8.avi", "cram8.raw", 32, 16, 32 * 16 + PALETTE_BYTES, 4);
}

// The file says 170 pixels, its packets hold 43 blocks a row: the picture is 172 wide and
// equals ffmpeg's decode of the same packets in the file that says 172.
TEST(CramClip, WidthOf170DecodesAs172) {
    ExpectFfmpegPictures("cram170.avi", "cram172.raw", 172, 128, 172 * 128 * 2, 2);
}

using Bytes = std::vector<uint8_t>;

// An 8 x 8 picture of 2 x 2 blocks. Blocks are coded bottom row first: block 0 is the
// bottom-left one, block 3 the top-right one.
constexpr int SMALL = 8;

// The 8-bit picture (rows top-down) whose blocks 0-3 are each one colour.
Bytes FourBlocks(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    Bytes picture(SMALL * SMALL);
    for (int y = 0; y < SMALL; ++y)
        for (int x = 0; x < SMALL; ++x)
            picture[size_t(y * SMALL + x)] = y < 4 ? (x < 4 ? b2 : b3) : (x < 4 ? b0 : b1);
    return picture;
}

// Block 0 (the bottom-left 4 x 4) of an 8-bit picture, rows top-down.
Bytes BottomLeftBlock(const Bytes& picture) {
    Bytes block;
    for (int y = 4; y < SMALL; ++y)
        block.insert(block.end(), picture.begin() + y * SMALL, picture.begin() + y * SMALL + 4);
    return block;
}

// Block 0 of a 16-bit picture as pixel values, rows top-down.
std::vector<unsigned> BottomLeftBlock16(const Bytes& picture) {
    std::vector<unsigned> block;
    for (int y = 4; y < SMALL; ++y)
        for (int x = 0; x < 4; ++x) {
            const size_t at = size_t(y * SMALL * 2 + x * 2);
            block.push_back(unsigned(picture[at]) | unsigned(picture[at + 1]) << 8);
        }
    return block;
}

// The four one-colour blocks 0x11, 0x22, 0x33, 0x44 (the 8-bit fill codes 0x80xx-0x8Fxx).
const Bytes kFourFills = {0x11, 0x80, 0x22, 0x8F, 0x33, 0x83, 0x44, 0x88};

struct CramTest : KeptFrameTest {
    void SetUp() override {
        KeptFrameTest::SetUp();
        node.Register(CramClassTable);
    }
    TestPalette Palette;
    PacketFormat Format(int width, int height, bool palette) {
        return OldVideoFormat("CRAM", width, height, palette ? 8 : 16, palette ? &Palette : nullptr);
    }
    // Decodes the packets in turn; the last picture.
    Bytes Decode(bool palette, const std::vector<Bytes>& packets) {
        CodecDriver d(CLASS_CRAM);
        EXPECT_EQ(d.Connect(Format(SMALL, SMALL, palette)), 0);
        Tick time = 0;
        for (const Bytes& p : packets)
            EXPECT_EQ(d.SendBytes(p, time += 100, 0, Flow(FLOW_DROP_NONE, FLOW_TIME_NONE)), 0);
        const auto pictures = TakenPictures(d);
        EXPECT_EQ(pictures.size(), packets.size());
        return pictures.empty() ? Bytes{} : pictures.back();
    }
};

TEST_F(CramTest, EightBitBlockCodes) {
    const struct {
        const char* Name;
        std::vector<Bytes> Packets;
        Bytes Picture;
    } cases[] = {
        {"one-colour codes fill their blocks", {kFourFills}, FourBlocks(0x11, 0x22, 0x33, 0x44)},
        {"the first picture starts all zero", {{0x55, 0x80}}, FourBlocks(0x55, 0, 0, 0)},
        {"a frame of skips leaves the picture", {kFourFills, {0x04, 0x84}},
         FourBlocks(0x11, 0x22, 0x33, 0x44)},
        {"a skip runs on into the next block row", {kFourFills, {0x55, 0x80, 0x02, 0x84, 0x66, 0x80}},
         FourBlocks(0x55, 0x22, 0x33, 0x66)},
        {"a skip carried over counts down before the next code is read",
         {kFourFills, {0x03, 0x84, 0x77, 0x80}}, FourBlocks(0x11, 0x22, 0x33, 0x77)},
        {"skip code 0x8400 and 0x8401 leave their own block only",
         {kFourFills, {0x00, 0x84, 0x77, 0x80, 0x01, 0x84, 0x88, 0x80}},
         FourBlocks(0x11, 0x77, 0x33, 0x88)},
        {"a packet ending inside a code ends decoding", {kFourFills, {0x99, 0x80, 0x01}},
         FourBlocks(0x99, 0x22, 0x33, 0x44)},
        {"two colours cut short end decoding", {kFourFills, {0x99, 0x80, 0xFF, 0x7F, 5}},
         FourBlocks(0x99, 0x22, 0x33, 0x44)},
        {"eight colours cut short end decoding",
         {kFourFills, {0x99, 0x80, 0x00, 0x90, 1, 2, 3, 4, 5, 6, 7}},
         FourBlocks(0x99, 0x22, 0x33, 0x44)},
        {"an empty packet changes nothing", {kFourFills, {}}, FourBlocks(0x11, 0x22, 0x33, 0x44)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Decode(true, c.Packets), c.Picture);
    }
}

// Mask bit k belongs to pixel k mod 4 of block row k div 4, block row 0 at the bottom; a set
// bit takes the first colour of the pixel's pair.
TEST_F(CramTest, MaskBitsPickColoursPixelByPixel) {
    const uint8_t a = 0xA0, b = 0xB0;
    // Bits 3, 6, 9 and 12: a diagonal from the block's top-left to its bottom-right.
    EXPECT_EQ(BottomLeftBlock(Decode(true, {{0x48, 0x12, a, b, 0x04, 0x84}})),
              (Bytes{a, b, b, b, /**/ b, a, b, b, /**/ b, b, a, b, /**/ b, b, b, a}));
    // Eight colours (code 0x9000 and up), a pair per quadrant; bits 12 and 15 are the top row's
    // ends.
    const Bytes c = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7};
    Bytes packet = {0x00, 0x90};
    packet.insert(packet.end(), c.begin(), c.end());
    EXPECT_EQ(BottomLeftBlock(Decode(true, {packet})),
              (Bytes{c[4], c[5], c[7], c[6], /**/ c[5], c[5], c[7], c[7],
                     /**/ c[1], c[1], c[3], c[3], /**/ c[1], c[1], c[3], c[3]}));
    // 0xFFFF is eight colours with every pixel on its pair's first.
    packet = {0xFF, 0xFF};
    packet.insert(packet.end(), c.begin(), c.end());
    EXPECT_EQ(BottomLeftBlock(Decode(true, {packet})),
              (Bytes{c[4], c[4], c[6], c[6], /**/ c[4], c[4], c[6], c[6],
                     /**/ c[0], c[0], c[2], c[2], /**/ c[0], c[0], c[2], c[2]}));
}

TEST_F(CramTest, SixteenBitBlockCodes) {
    const unsigned a = 0x7C00, b = 0x001F;
    const auto fill = [](unsigned v) { return std::vector<unsigned>(16, v); };
    // Codes with the high bit set (other than skips) are one colour, that code.
    EXPECT_EQ(BottomLeftBlock16(Decode(false, {{0x23, 0x81}})), fill(0x8123));
    EXPECT_EQ(BottomLeftBlock16(Decode(false, {{0xFF, 0xFF}})), fill(0xFFFF));
    // Two colours: a where the mask bit is set; bit 15 is the top row's last pixel.
    EXPECT_EQ(BottomLeftBlock16(Decode(false, {{0xFF, 0x7F, 0x00, 0x7C, 0x1F, 0x00}})),
              (std::vector<unsigned>{a, a, a, b, a, a, a, a, a, a, a, a, a, a, a, a}));
    EXPECT_EQ(BottomLeftBlock16(Decode(false, {{0x00, 0x00, 0x00, 0x7C, 0x1F, 0x00}})), fill(b));
    // A first colour with bit 15 set brings six more: a pair per quadrant (mask bit 0 is the
    // bottom row's first pixel).
    Bytes packet = {0x01, 0x00};
    for (unsigned i = 0; i < 8; ++i) {
        const unsigned colour = 0x0100 * (i + 1) | (i == 0 ? 0x8000 : 0);
        packet.push_back(uint8_t(colour));
        packet.push_back(uint8_t(colour >> 8));
    }
    const unsigned q[8] = {0x8100, 0x0200, 0x0300, 0x0400, 0x0500, 0x0600, 0x0700, 0x0800};
    EXPECT_EQ(BottomLeftBlock16(Decode(false, {packet})),
              (std::vector<unsigned>{q[5], q[5], q[7], q[7], /**/ q[5], q[5], q[7], q[7],
                                     /**/ q[1], q[1], q[3], q[3], /**/ q[0], q[1], q[3], q[3]}));
    // Cut short: the two colours, or the six further ones, missing.
    const Bytes before = {0x23, 0x81, 0x23, 0x81, 0x23, 0x81, 0x23, 0x81};
    EXPECT_EQ(BottomLeftBlock16(Decode(false, {before, {0x00, 0x00, 0x00, 0x7C, 0x1F}})),
              fill(0x8123));
    packet.pop_back();
    EXPECT_EQ(BottomLeftBlock16(Decode(false, {before, packet})), fill(0x8123));
}

TEST_F(CramTest, FormatsAreRoundedToBlocksAndCheckedBeforeAnyAllocation) {
    const struct {
        int Width, Height;
        bool Palette;
        int Result;
        int OutWidth, OutHeight, Pitch;
    } cases[] = {
        {170, 128, false, 0, 172, 128, 344},
        {170, 128, true, 0, 172, 128, 172},
        {1, 1, false, 0, 4, 4, 8},
        {KEPT_FRAME_MAX_SIDE - 3, 4, false, 0, KEPT_FRAME_MAX_SIDE, 4, 2 * KEPT_FRAME_MAX_SIDE},
        {0, 4, false, ERR_NOTSUPPORTED, 0, 0, 0},
        {4, 0, true, ERR_NOTSUPPORTED, 0, 0, 0},
        {-8, 4, false, ERR_NOTSUPPORTED, 0, 0, 0},
        {KEPT_FRAME_MAX_SIDE + 1, 4, false, ERR_NOTSUPPORTED, 0, 0, 0},
        {4, KEPT_FRAME_MAX_SIDE + 1, true, ERR_NOTSUPPORTED, 0, 0, 0},
        {0x7FFFFFFF, 4, false, ERR_NOTSUPPORTED, 0, 0, 0},
        // 16384 x 8196 x 2 bytes is just above 256 MiB.
        {KEPT_FRAME_MAX_SIDE, 8193, false, ERR_NOTSUPPORTED, 0, 0, 0},
        {KEPT_FRAME_MAX_SIDE, KEPT_FRAME_MAX_SIDE, false, ERR_NOTSUPPORTED, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height << (c.Palette ? " palette" : ""));
        CountingFrames::Allocations = 0;
        CodecDriver d(CLASS_CRAM);
        ASSERT_EQ(d.Connect(Format(c.Width, c.Height, c.Palette)), c.Result);
        EXPECT_EQ(CountingFrames::Allocations, c.Result ? 0 : 1);
        if (c.Result)
            continue;
        const VideoFormat& out = d.OutputFormat()->Video;
        EXPECT_EQ(out.Width, c.OutWidth);
        EXPECT_EQ(out.Height, c.OutHeight);
        EXPECT_EQ(out.Pitch, c.Pitch);
        if (c.Palette) {
            EXPECT_EQ(out.PixelFormat.Flags, uint32_t(PF_PALETTE));
            EXPECT_EQ(out.PixelFormat.BitCount, 8);
            EXPECT_NE(out.PixelFormat.Palette, nullptr);
        } else {
            EXPECT_EQ(out.PixelFormat.Flags, uint32_t(PF_RGB));
            EXPECT_EQ(out.PixelFormat.BitCount, 16);
            EXPECT_EQ(out.PixelFormat.RMask, 0x7C00u);
            EXPECT_EQ(out.PixelFormat.GMask, 0x03E0u);
            EXPECT_EQ(out.PixelFormat.BMask, 0x001Fu);
        }
    }
}

TEST_F(CramTest, NoMemoryForThePictureRefusesTheFormat) {
    CountingFrames::Refuse = true;
    CodecDriver d(CLASS_CRAM);
    EXPECT_EQ(d.Connect(Format(SMALL, SMALL, false)), ERR_OUTOFMEMORY);
}

TEST_F(CramTest, ResendOffersTheKeptPictureAgainAsARedelivery) {
    CodecDriver d(CLASS_CRAM);
    ASSERT_EQ(d.Connect(Format(SMALL, SMALL, true)), 0);
    EXPECT_EQ(NodeSet(d.CodecNodePtr, CODEC_RESEND, nullptr, 0), ERR_INVALIDDATA);
    ASSERT_EQ(d.SendBytes(kFourFills, 700, 1, Flow(FLOW_DROP_NONE, FLOW_TIME_NONE)), 0);
    EXPECT_EQ(d.Log.Taken().back().RefTime, 700);
    EXPECT_EQ(NodeSet(d.CodecNodePtr, CODEC_RESEND, nullptr, 0), 0);
    ASSERT_EQ(d.Log.Calls.size(), 2u);
    const Delivery& again = d.Log.Calls.back();
    EXPECT_EQ(again.RefTime, TIME_UNKNOWN);
    EXPECT_EQ(again.State.CurrTime, FLOW_TIME_REDELIVERY);
    EXPECT_EQ(again.Data, FourBlocks(0x11, 0x22, 0x33, 0x44));
}

}  // namespace cram_codec_test
