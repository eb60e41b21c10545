// Edge values of the blit routines, computed by hand: flat or patterned sources through one
// routine, and the first bytes of one destination row. Also the alignment each routine asks
// for, and pictures that must not depend on how a run is split.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "runtime/cpu.h"
#include "tests/video/idct/wmmx_test_support.h"
#include "tests/video_out/blit_test_support.h"
#include "video_out/blit_gen.h"
#include "video_out/blitter.h"

namespace {

PixelFormat EdgeGrey(int bits, uint32_t extra = 0) {
    PixelFormat f{};
    f.Flags = PF_PALETTE | extra;
    f.BitCount = bits;
    return f;
}

const PixelFormat EDGE_RGB565 = BlitTestRgb(16, 0xF800, 0x07E0, 0x001F);

// 16.16 scale of a step code.
int EdgeScale(int code) { return 0x100000 / code; }

struct RoutineEdge {
    const char* Name;
    PixelFormat Dst;
    bool Wmmx;                   // Wireless MMX present, both buffers suited to it
    int CodeX, CodeY;
    uint32_t Flags;
    uint32_t Direction;
    int Brightness;
    std::vector<uint8_t> Luma;   // repeated along every source row
    uint8_t U, V;
    int Rule;
    int Row;                     // destination row read
    std::vector<uint8_t> Want;   // its first bytes
};

TEST(BlitRoutineEdges, KnownBytes) {
    const int g2 = BLIT_RULE_GREY_PALETTE, w6 = BLIT_RULE_WMMX_SCALED, w7 = BLIT_RULE_WMMX;
    const RoutineEdge cases[] = {
        // Grey levels are the top bits of luma - 16, not expanded from video range.
        {"g4 black and white", EdgeGrey(4), false, 16, 16, 0, 0, 0, {16, 255}, 128, 128, g2, 0, {0x0E, 0x0E}},
        {"g2 luma 200", EdgeGrey(2), false, 16, 16, 0, 0, 0, {200}, 128, 128, g2, 0, {0xAA, 0xAA}},
        {"g4 below black", EdgeGrey(4), false, 16, 16, 0, 0, 0, {0, 15}, 128, 128, g2, 0, {0x00, 0x00}},
        {"g2 white is top grey", EdgeGrey(2), false, 16, 16, 0, 0, 0, {235}, 128, 128, g2, 0, {0xFF}},
        {"g4 white is below top", EdgeGrey(4), false, 16, 16, 0, 0, 0, {235}, 128, 128, g2, 0, {0xDD}},
        {"g4 brightness 16", EdgeGrey(4), false, 16, 16, 0, 0, 16, {16}, 128, 128, g2, 0, {0x11}},
        // Error 7, 15, 7, ...: the levels alternate 0 and 1.
        {"g4 dither flat 24", EdgeGrey(4), false, 16, 16, BLITFX_DITHER, 0, 0, {24}, 128, 128, g2, 3,
         {0x01, 0x01, 0x01}},
        {"g4 inverted", EdgeGrey(4, PF_INVERTED), false, 16, 16, 0, 0, 0, {16, 255}, 128, 128, g2, 0, {0xF1}},
        {"g4 mirrored", EdgeGrey(4), false, 16, 16, 0, DIR_MIRRORX, 0, {16, 255, 16, 16}, 128, 128, g2, 0,
         {0x00, 0xE0}},
        {"g2 doubled across", EdgeGrey(2), false, 8, 16, 0, 0, 0, {16, 255}, 128, 128, g2, 0, {0x0F, 0x0F}},
        // The second line of a doubled pair has the pixels of each pair exchanged.
        {"g4 doubled down", EdgeGrey(4), false, 16, 8, 0, 0, 0, {16, 255}, 128, 128, g2, 1, {0xE0}},
        {"g4 turned", EdgeGrey(4), false, 16, 16, 0, DIR_SWAPXY, 0, {16, 255}, 128, 128, g2, 1, {0xEE}},
        // Y x 299, chroma x {410, 100, 208, 518} and offsets {-224, 136, -278} in 8.8; the
        // pack saturates (255 for Y = 255, 0 for Y = 0).
        {"wmmx white", EDGE_RGB565, true, 16, 16, 0, 0, 0, {255}, 128, 128, w6, 0, {0xFF, 0xFF}},
        {"wmmx black", EDGE_RGB565, true, 16, 16, 0, 0, 0, {0}, 128, 128, w6, 0, {0x00, 0x00}},
        {"wmmx grey", EDGE_RGB565, true, 16, 16, 0, 0, 0, {128}, 128, 128, w6, 0, {0x30, 0x84}},
        {"wmmx colour", EDGE_RGB565, true, 16, 16, 0, 0, 0, {128}, 60, 200, w6, 0, {0x20, 0xF3}},
        // Half width multiplies the source pair as one halfword: the odd sample shows.
        {"wmmx half pair", EDGE_RGB565, true, 32, 32, 0, 0, 0, {221, 29}, 128, 128, w6, 0, {0x82, 0x08}},
        // Smoothed: the truncating box average 125 in the high byte, 221 / 2 below it.
        {"wmmx half box", EDGE_RGB565, true, 32, 32, BLITFX_SMOOTH_HALF, 0, 0, {221, 29}, 128, 128, w6, 0,
         {0x10, 0x7C}},
        {"wmmx doubled", EDGE_RGB565, true, 8, 8, 0, 0, 0, {128}, 128, 128, w6, 3, {0x30, 0x84}},
        // Gathered samples fill only the high byte of their lanes.
        {"wmmx gathered", EDGE_RGB565, true, 11, 11, 0, 0, 0, {128}, 128, 128, w7, 0, {0x10, 0x84}},
        {"wmmx gathered colour", EDGE_RGB565, true, 11, 16, 0, 0, 0, {128}, 60, 200, w7, 0, {0x20, 0xF3}},
    };
    for (const RoutineEdge& c : cases) {
        uint32_t buffers = c.Wmmx ? uint32_t(PF_WMMX_BUFFER) : 0u;
        PixelFormat srcFormat = BlitTestYuv(PF_YUV420), dstFormat = c.Dst;
        srcFormat.Flags |= buffers;
        dstFormat.Flags |= buffers;
        BlitTestFrame src(srcFormat, 64, 64), dst(dstFormat, 16, 16);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                src.Planes.Plane[0][y * src.Format.Pitch + x] = c.Luma[size_t(x) % c.Luma.size()];
        std::memset(src.Planes.Plane[1], c.U, src.Sizes[1]);
        std::memset(src.Planes.Plane[2], c.V, src.Sizes[2]);
        dst.Fill(0x5A);
        // Generated Wireless MMX code runs only on a core with the unit, and these edges
        // saturate: an emulator's truncating pack cannot judge them (the checker compares
        // in-range frames there), so such cores check the portable routine.
        const bool unitHere = (CpuGetFlags() & CPU_FLAG_IWMMXT) && WmmxPackSaturates();
        const BlitGenMode mode = BlitGenGetMode();
        if (c.Wmmx && !unitHere)
            BlitGenSetMode(BLITGEN_PORTABLE);
        Blitter* b = BlitterCreate(c.Wmmx ? uint32_t(CPU_FLAG_IWMMXT) : 0u, HeapAllocator());
        BlitFx fx{};
        fx.ScaleX = EdgeScale(c.CodeX);
        fx.ScaleY = EdgeScale(c.CodeY);
        fx.Flags = c.Flags;
        fx.Direction = c.Direction;
        fx.Brightness = c.Brightness;
        ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0) << c.Name;
        EXPECT_EQ(b->Program[0].Rule, c.Rule) << c.Name;
        Rect d{0, 0, 16, 16}, s{0, 0, 64, 64};
        BlitterSetRects(b, &d, &s);
        EXPECT_EQ(d.width, 16) << c.Name;
        BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1);
        const uint8_t* row = dst.Planes.Plane[0] + c.Row * dst.Format.Pitch;
        EXPECT_EQ(std::vector<uint8_t>(row, row + c.Want.size()), c.Want) << c.Name;
        BlitterFree(b);
        BlitGenSetMode(mode);
    }
}

// Code 11 maps destination lines 0, 1, 2, 3, 4, ... to source lines 0, 0, 1, 2, 2, ...: every
// third line repeats the one above.
TEST(BlitRoutineEdges, CodeElevenRepeatsEveryThirdLine) {
    PixelFormat srcFormat = BlitTestYuv(PF_YUV420);
    srcFormat.Flags |= PF_WMMX_BUFFER;
    PixelFormat dstFormat = EDGE_RGB565;
    dstFormat.Flags |= PF_WMMX_BUFFER;
    BlitTestFrame src(srcFormat, 32, 32), dst(dstFormat, 16, 16);
    src.Fill(128);
    for (int y = 0; y < 32; ++y)
        std::memset(src.Planes.Plane[0] + y * src.Format.Pitch, 16 + 7 * y, 32);
    Blitter* b = BlitterCreate(CPU_FLAG_IWMMXT, HeapAllocator());
    BlitFx fx{};
    fx.ScaleX = EdgeScale(16);
    fx.ScaleY = EdgeScale(11);
    ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0);
    ASSERT_EQ(b->Program[0].Rule, BLIT_RULE_WMMX);
    Rect d{0, 0, 16, 16}, s{0, 0, 32, 32};
    BlitterSetRects(b, &d, &s);
    BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1);
    for (int y = 1; y < 16; ++y) {
        const uint8_t* line = dst.Planes.Plane[0] + y * dst.Format.Pitch;
        bool repeats = std::memcmp(line, line - dst.Format.Pitch, 32) == 0;
        EXPECT_EQ(repeats, y % 3 == 1) << "line " << y;
    }
    BlitterFree(b);
}

struct AlignEdge {
    const char* Name;
    PixelFormat Dst;
    bool Wmmx;
    int CodeX, CodeY;
    uint32_t Direction;
    int Rule, Caps, SrcAlign, DstAlign, SizeAlign;
    int FittedWidth;   // of a destination 30 columns wide
};

TEST(BlitRoutineEdges, CapsAndAlignments) {
    const AlignEdge cases[] = {
        {"grey", EdgeGrey(4), false, 16, 16, 0, BLIT_RULE_GREY_PALETTE, 3, 2, 4, 4, 28},
        {"wmmx 1:1", EDGE_RGB565, true, 16, 16, 0, BLIT_RULE_WMMX_SCALED, 31, 8, 8, 8, 24},
        {"wmmx turned", EDGE_RGB565, true, 16, 16, DIR_SWAPXY, BLIT_RULE_WMMX_SCALED, 31, 8, 8, 8, 24},
        {"wmmx doubled across", EDGE_RGB565, true, 8, 16, 0, BLIT_RULE_WMMX_SCALED, 31, 8, 8, 16, 16},
        {"wmmx doubled down", EDGE_RGB565, true, 16, 8, 0, BLIT_RULE_WMMX_SCALED, 31, 8, 8, 8, 24},
        {"wmmx other codes", EDGE_RGB565, true, 11, 24, 0, BLIT_RULE_WMMX, 31, 8, 8, 8, 24},
    };
    for (const AlignEdge& c : cases) {
        uint32_t buffers = c.Wmmx ? uint32_t(PF_WMMX_BUFFER) : 0u;
        PixelFormat srcFormat = BlitTestYuv(PF_YUV420), dstFormat = c.Dst;
        srcFormat.Flags |= buffers;
        dstFormat.Flags |= buffers;
        BlitTestFrame src(srcFormat, 96, 96), dst(dstFormat, 32, 32);
        Blitter* b = BlitterCreate(c.Wmmx ? uint32_t(CPU_FLAG_IWMMXT) : 0u, HeapAllocator());
        BlitFx fx{};
        fx.ScaleX = EdgeScale(c.CodeX);
        fx.ScaleY = EdgeScale(c.CodeY);
        fx.Direction = c.Direction;
        // Program 2 of these routines is the routine of program 1, or none.
        fx.Flags = c.Wmmx ? uint32_t(BLITFX_SECOND_SOURCE) : 0u;
        ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0) << c.Name;
        const BlitProgram& p = b->Program[0];
        EXPECT_EQ(p.Rule, c.Rule) << c.Name;
        EXPECT_EQ(p.Caps, c.Caps) << c.Name;
        EXPECT_EQ(p.SrcAlign, c.SrcAlign) << c.Name;
        EXPECT_EQ(p.DstAlign, c.DstAlign) << c.Name;
        EXPECT_EQ(p.DstSizeAlign, c.SizeAlign) << c.Name;
        if (c.Wmmx && BlitGenInstalled(&p)) {
            // Generated, each program has its own copy of the same routine.
            const BlitProgram& second = b->Program[1];
            ASSERT_TRUE(BlitGenInstalled(&second)) << c.Name;
            ASSERT_EQ(second.Code.Size, p.Code.Size) << c.Name;
            EXPECT_EQ(std::memcmp(second.Code.Code, p.Code.Code, p.Code.Size), 0) << c.Name;
        } else if (c.Wmmx) {
            EXPECT_EQ(b->Program[1].Entry, p.Entry) << c.Name;
        }
        Rect d{0, 0, 30, 30}, s{0, 0, 96, 96};
        BlitterSetRects(b, &d, &s);
        EXPECT_EQ(d.width, c.FittedWidth) << c.Name;
        BlitterFree(b);
    }
}

// A 4-bit screen run in strips of 32 columns (the strip rule inverted, unturned) gets the
// picture of one call: a strip starts 16 bytes on, not 32 x 4 / 8 truncated per column.
TEST(BlitRoutineEdges, SubBytePixelsInStripsGiveThePictureOfOneCall) {
    std::mt19937 random(127);
    BlitTestFrame src(BlitTestYuv(PF_YUV420), 80, 16);
    src.Randomise(&random);
    std::vector<std::vector<uint8_t>> pictures;
    for (uint32_t flags : {0u, uint32_t(BLITFX_STRIPS_INVERT)}) {
        for (uint32_t direction : {0u, uint32_t(DIR_MIRRORX)}) {
            BlitTestFrame dst(EdgeGrey(4), 80, 16);
            dst.Fill(0);
            Blitter* b = BlitterCreate(0, HeapAllocator());
            BlitFx fx{};
            fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
            fx.Flags = flags;
            fx.Direction = direction;
            ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0);
            EXPECT_EQ(b->Program[0].Strips, flags != 0);
            Rect d{0, 0, 80, 16}, s{0, 0, 80, 16};
            BlitterSetRects(b, &d, &s);
            BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1);
            pictures.push_back(dst.Bytes());
            BlitterFree(b);
        }
    }
    EXPECT_EQ(pictures[2], pictures[0]);
    EXPECT_EQ(pictures[3], pictures[1]);
    EXPECT_NE(pictures[0], pictures[1]);
}

}  // namespace

namespace {

// The Wireless MMX half size reads each source pair whole: a source rectangle whose last
// pair would end one sample past the frame is not run.
TEST(BlitRoutineEdges, WmmxHalfSizeReadsNoPairPastTheFrame) {
    PixelFormat srcFormat = BlitTestYuv(PF_YUV420), dstFormat = EDGE_RGB565;
    srcFormat.Flags |= PF_WMMX_BUFFER;
    dstFormat.Flags |= PF_WMMX_BUFFER;
    BlitTestFrame src(srcFormat, 32, 32), dst(dstFormat, 16, 16);
    src.Fill(128);
    Blitter* b = BlitterCreate(CPU_FLAG_IWMMXT, HeapAllocator());
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = EdgeScale(32);
    ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0);
    ASSERT_EQ(b->Program[0].Rule, BLIT_RULE_WMMX_SCALED);
    for (int x : {0, 1}) {
        dst.Fill(0x5A);
        b->DstRect = {0, 0, 16, 16};
        b->SrcRect = {x, 0, 32, 32};
        BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1);
        std::vector<uint8_t> bytes = dst.Bytes();
        bool drew = bytes != std::vector<uint8_t>(bytes.size(), 0x5A);
        EXPECT_EQ(drew, x == 0) << "source x " << x;
    }
    BlitterFree(b);
}

}  // namespace
