// Edge values of the blit routines, one table: each case fills a small source, runs the whole
// frame through the blitter and checks the bytes it names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/video_out/blit_test_support.h"
#include "video_out/blitter.h"

namespace {

// At 16 x 8 the luma ramp x + 16 y runs from 0 to 127, so no byte wraps and each pixel has a value
// of its own.
constexpr int EDGE_WIDTH = 16;
constexpr int EDGE_HEIGHT = 8;
// Destinations are filled with this before a run, so a byte the blitter did not store can be told
// from one it did.
constexpr uint8_t EDGE_SENTINEL = 0x5A;

const PixelFormat EDGE_565 = BlitTestRgb(16, 0xF800, 0x07E0, 0x001F);
const PixelFormat EDGE_555 = BlitTestRgb(16, 0x7C00, 0x03E0, 0x001F);
const PixelFormat EDGE_8888 = BlitTestRgb(32, 0xFF0000, 0xFF00, 0xFF);

// The entries after the fifth are zero. The palette case draws with index 2.
constexpr Rgba EDGE_PALETTE[256] = {0x000000, 0x102030, 0x8040C0, 0xFFFFFF, 0x00FF00};

// A packed format as a decoder may give it: the name alone, no byte masks.
PixelFormat EdgeBareFourCC(const char (&name)[5]) {
    PixelFormat f = BlitTestFourCC(name);
    f.RMask = f.GMask = f.BMask = 0;
    return f;
}

PixelFormat EdgePalette8() {
    PixelFormat f{};
    f.Flags = PF_PALETTE;
    f.BitCount = 8;
    // The format holds a pointer to the table, so the palette has to outlive each frame that uses
    // it; a namespace constant does.
    f.Palette = EDGE_PALETTE;
    return f;
}

// Stores the pixel low byte first whatever the host's byte order: 0xA5C3 in a 16-bit format
// becomes the bytes C3 A5. Only whole-byte formats fit, as the byte count is BitCount / 8.
void EdgeFillPixels(BlitTestFrame* frame, uint32_t pixel) {
    int bytes = frame->Format.PixelFormat.BitCount / 8;
    for (int y = 0; y < frame->Format.Height; ++y)
        for (int x = 0; x < frame->Format.Width; ++x)
            for (int k = 0; k < bytes; ++k)
                frame->Planes.Plane[0][y * frame->Format.Pitch + x * bytes + k] =
                    uint8_t(pixel >> (8 * k));
}

// Reads back in the byte order EdgeFillPixels writes. Bits above the pixel's width stay zero, so a
// 16-bit pixel compares directly with a 16-bit constant.
uint32_t EdgePixel(const BlitTestFrame& frame, int x, int y) {
    int bytes = frame.Format.PixelFormat.BitCount / 8;
    uint32_t pixel = 0;
    for (int k = 0; k < bytes; ++k)
        pixel |= uint32_t(frame.Planes.Plane[0][y * frame.Format.Pitch + x * bytes + k]) << (8 * k);
    return pixel;
}

// Planar sources: luma x + 16 y of each pixel, U = 100 + chroma column, V = 200 - chroma row.
void EdgeFillRamps(BlitTestFrame* frame) {
    const VideoFormat& f = frame->Format;
    int cx = 0, cy = 0, cp = 0;
    // The three shifts turn luma sizes into chroma ones: cx for the columns, cy for the lines and
    // cp for the pitch. A 16 x 8 frame in 4:2:0 has chroma planes of 8 x 4 samples.
    PixelFormatGetChromaShift(&f.PixelFormat, &cx, &cy, &cp);
    for (int y = 0; y < f.Height; ++y)
        for (int x = 0; x < f.Width; ++x)
            frame->Planes.Plane[0][y * f.Pitch + x] = uint8_t(x + 16 * y);
    for (int y = 0; y < f.Height >> cy; ++y)
        for (int x = 0; x < f.Width >> cx; ++x) {
            frame->Planes.Plane[1][y * (f.Pitch >> cp) + x] = uint8_t(100 + x);
            frame->Planes.Plane[2][y * (f.Pitch >> cp) + x] = uint8_t(200 - y);
        }
}

void EdgeFillLuma(BlitTestFrame* frame, uint8_t luma) {
    // The ramps must come first, since they write luma too; the memset then replaces plane 0 and
    // leaves the chroma ramps in place.
    EdgeFillRamps(frame);
    std::memset(frame->Planes.Plane[0], luma, frame->Sizes[0]);
}

// Ramps with the luma bytes 250, 10, 128, 235 repeated along every line.
void EdgeFillLumaSteps(BlitTestFrame* frame) {
    static const uint8_t steps[4] = {250, 10, 128, 235};
    EdgeFillRamps(frame);
    // The pattern follows the byte index, not the column, so it starts each line with 250 only
    // while the pitch is a multiple of four.
    for (size_t i = 0; i < frame->Sizes[0]; ++i)
        frame->Planes.Plane[0][i] = steps[i % 4];
}

// Ramps whose chroma lines alternate between two values, even lines first.
void EdgeFillChromaLines(BlitTestFrame* frame, uint8_t even, uint8_t odd) {
    EdgeFillRamps(frame);
    const VideoFormat& f = frame->Format;
    int cx = 0, cy = 0, cp = 0;
    PixelFormatGetChromaShift(&f.PixelFormat, &cx, &cy, &cp);
    for (int k = 1; k < 3; ++k)
        for (int y = 0; y < f.Height >> cy; ++y)
            std::memset(frame->Planes.Plane[k] + y * (f.Pitch >> cp), y % 2 ? odd : even,
                        size_t(f.Width >> cx));
}

// The U and V samples at chroma column x of chroma line y of a planar frame.
std::vector<uint8_t> EdgeChroma(const BlitTestFrame& frame, int x, int y) {
    const VideoFormat& f = frame.Format;
    int cx = 0, cy = 0, cp = 0;
    PixelFormatGetChromaShift(&f.PixelFormat, &cx, &cy, &cp);
    ptrdiff_t at = y * (f.Pitch >> cp) + x;
    return {frame.Planes.Plane[1][at], frame.Planes.Plane[2][at]};
}

// The four bytes of the pair word holding pixels (x, x + 1) of line y.
std::vector<uint8_t> EdgePair(const BlitTestFrame& frame, int x, int y) {
    // Two pixels share four bytes, so x has to be even: x = 6 starts at byte 12, while an odd x
    // would straddle two words.
    const uint8_t* at = frame.Planes.Plane[0] + y * frame.Format.Pitch + 2 * x;
    return {at[0], at[1], at[2], at[3]};
}

// Holds references, so it is valid only while both frames live. Caps is what BlitterPrepare
// reported, and the palette case alone looks at it.
struct EdgeRun {
    BlitTestFrame& Src;
    BlitTestFrame& Dst;
    int Caps;
};

// Fill and Check are plain function pointers, so the lambdas in the table cannot capture; whatever
// a check needs has to come through EdgeRun.
struct EdgeCase {
    const char* Name;
    PixelFormat Src;
    PixelFormat Dst;
    int Brightness;
    uint32_t Flags;
    void (*Fill)(BlitTestFrame* src);
    // An empty string when the destination holds what it should, else what differs.
    std::string (*Check)(const EdgeRun& run);
};

std::string EdgeExpect(uint32_t got, uint32_t want) {
    if (got == want)
        return "";
    char text[64];
    // The longest text, with two eight-digit values, is 31 characters and fits the buffer.
    std::snprintf(text, sizeof text, "got 0x%X, want 0x%X", got, want);
    return text;
}

std::string EdgeExpectBytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    // Vector equality compares the length as well as the bytes.
    if (got == want)
        return "";
    std::string text = "got";
    for (uint8_t b : got)
        text += " " + std::to_string(b);
    text += ", want";
    for (uint8_t b : want)
        text += " " + std::to_string(b);
    return text;
}

// Objects of one file are initialised from top to bottom, so the formats copied into this table
// must stay above it. The RGB values follow from the channel widths. 0xA5C3 in 5:6:5 is red 20,
// green 46, blue 3; dropping the lowest green bit gives 23, and 20, 23, 3 in 5:5:5 is 0x52E3.
// White widened to 32 bits gives 0xF8, 0xFC, 0xF8. Going down, 0x12, 0xF3 and 0xA7 become 2, 60
// and 20.
const EdgeCase EDGE_CASES[] = {
    {"565 to 565 copies", EDGE_565, EDGE_565, 0, 0,
     [](BlitTestFrame* s) { EdgeFillPixels(s, 0xA5C3); },
     [](const EdgeRun& r) { return EdgeExpect(EdgePixel(r.Dst, 5, 3), 0xA5C3); }},
    {"565 to 555 keeps the top five green bits", EDGE_565, EDGE_555, 0, 0,
     [](BlitTestFrame* s) { EdgeFillPixels(s, 0xA5C3); },
     [](const EdgeRun& r) { return EdgeExpect(EdgePixel(r.Dst, 5, 3), 0x52E3); }},
    {"565 white to 32 bits leaves the low bits zero", EDGE_565, EDGE_8888, 0, 0,
     [](BlitTestFrame* s) { EdgeFillPixels(s, 0xFFFF); },
     [](const EdgeRun& r) { return EdgeExpect(EdgePixel(r.Dst, 5, 3), 0x00F8FCF8); }},
    {"32 bits to 565 truncates each channel", EDGE_8888, EDGE_565, 0, 0,
     [](BlitTestFrame* s) { EdgeFillPixels(s, 0x0012F3A7); },
     [](const EdgeRun& r) { return EdgeExpect(EdgePixel(r.Dst, 5, 3), 2u << 11 | 60u << 5 | 20u); }},
    {"8-bit palette to 565 through the pixel table, brightness ignored", EdgePalette8(), EDGE_565,
     60, 0, [](BlitTestFrame* s) { EdgeFillPixels(s, 2); },
     [](const EdgeRun& r) {
         // Caps other than 0 put text in front of the result, so the case fails even when the
         // pixel is right.
         std::string caps = r.Caps == 0 ? "" : "caps " + std::to_string(r.Caps) + "; ";
         // Index 2 is 0x8040C0, and the red field is expected from its low byte 0xC0: palette
         // entries carry red lowest, unlike the 32-bit pixels above. The fields are 24, 16 and 16,
         // which make 0xC210.
         return caps + EdgeExpect(EdgePixel(r.Dst, 5, 3), 0xC0 >> 3 << 11 | 0x40 >> 2 << 5 | 0x80 >> 3);
     }},
    {"565 white to 4:2:0 gives Y 227 and U V 126", EDGE_565, BlitTestYuv(PF_YUV420), 0, 0,
     [](BlitTestFrame* s) { EdgeFillPixels(s, 0xFFFF); },
     [](const EdgeRun& r) {
         const uint8_t* const* planes = r.Dst.Planes.Plane;
         return EdgeExpectBytes({planes[0][3 * EDGE_WIDTH + 5], planes[1][9], planes[2][9]},
                                {227, 126, 126});
     }},
    {"brightness +20 saturates each luma byte and leaves the chroma", BlitTestYuv(PF_YUV420),
     BlitTestYuv(PF_YUV420), 20, 0, EdgeFillLumaSteps,
     [](const EdgeRun& r) {
         const uint8_t* const* planes = r.Dst.Planes.Plane;
         const uint8_t* luma = planes[0] + EDGE_WIDTH;
         return EdgeExpectBytes({luma[0], luma[1], luma[2], luma[3], planes[1][1], planes[2][1]},
                                {255, 30, 148, 255, 101, 200});
     }},
    {"4:2:2 to 4:2:0 averages chroma lines 10 and 20 to 15", BlitTestYuv(PF_YUV422),
     BlitTestYuv(PF_YUV420), 0, 0, [](BlitTestFrame* s) { EdgeFillChromaLines(s, 10, 20); },
     [](const EdgeRun& r) { return EdgeExpectBytes(EdgeChroma(r.Dst, 3, 2), {15, 15}); }},
    // Each line is halved before the sum: 0 + 127, not (0 + 255) / 2 rounded up.
    {"4:2:2 to 4:2:0 averages chroma lines 0 and 255 to 127", BlitTestYuv(PF_YUV422),
     BlitTestYuv(PF_YUV420), 0, 0, [](BlitTestFrame* s) { EdgeFillChromaLines(s, 0, 255); },
     [](const EdgeRun& r) { return EdgeExpectBytes(EdgeChroma(r.Dst, 3, 2), {127, 127}); }},
    {"4:4:4 to 4:2:0 takes the chroma of the cell's top-left pixel", BlitTestYuv(PF_YUV444),
     BlitTestYuv(PF_YUV420), 0, 0, EdgeFillRamps,
     [](const EdgeRun& r) { return EdgeExpectBytes(EdgeChroma(r.Dst, 3, 2), {106, 196}); }},
    {"4:2:0 to YUY2 gives both lines of a chroma row its chroma", BlitTestYuv(PF_YUV420),
     BlitTestFourCC("YUY2"), 0, 0, EdgeFillRamps,
     [](const EdgeRun& r) {
         std::vector<uint8_t> lines = EdgePair(r.Dst, 4, 2);
         std::vector<uint8_t> next = EdgePair(r.Dst, 4, 3);
         lines.insert(lines.end(), next.begin(), next.end());
         return EdgeExpectBytes(lines, {36, 102, 37, 199, 52, 102, 53, 199});
     }},
    {"4:4:4 to YUY2 keeps the chroma of the even pixel", BlitTestYuv(PF_YUV444),
     BlitTestFourCC("YUY2"), 0, 0, EdgeFillRamps,
     [](const EdgeRun& r) { return EdgeExpectBytes(EdgePair(r.Dst, 6, 1), {22, 106, 23, 199}); }},
    {"brightness +20 holds luma 240 at 255", BlitTestYuv(PF_YUV422), BlitTestFourCC("YUY2"), 20,
     0, [](BlitTestFrame* s) { EdgeFillLuma(s, 240); },
     [](const EdgeRun& r) { return EdgeExpectBytes(EdgePair(r.Dst, 2, 1), {255, 101, 255, 199}); }},
    {"brightness -20 holds luma 10 at 0", BlitTestYuv(PF_YUV422), BlitTestFourCC("YUY2"), -20,
     0, [](BlitTestFrame* s) { EdgeFillLuma(s, 10); },
     [](const EdgeRun& r) { return EdgeExpectBytes(EdgePair(r.Dst, 2, 1), {0, 101, 0, 199}); }},
    {"YVYU named without masks gets its byte order", BlitTestYuv(PF_YUV422),
     EdgeBareFourCC("YVYU"), 0, 0, EdgeFillRamps,
     [](const EdgeRun& r) { return EdgeExpectBytes(EdgePair(r.Dst, 0, 0), {0, 200, 1, 100}); }},
    {"UYVY starts at the pair boundary", BlitTestYuv(PF_YUV422), BlitTestFourCC("UYVY"), 0, 0,
     EdgeFillRamps,
     [](const EdgeRun& r) { return EdgeExpectBytes(EdgePair(r.Dst, 0, 0), {100, 0, 200, 1}); }},
};

// A wrong value marks its case by name and the loop goes on, while a failed prepare ends the test,
// since there is no routine to run.
TEST(BlitEdges, EachCaseGivesItsValues) {
    for (const EdgeCase& c : EDGE_CASES) {
        BlitTestFrame src(c.Src, EDGE_WIDTH, EDGE_HEIGHT), dst(c.Dst, EDGE_WIDTH, EDGE_HEIGHT);
        // Clears the whole source first, because a case's fill may write only the visible pixels.
        src.Fill(0);
        c.Fill(&src);
        dst.Fill(EDGE_SENTINEL);
        Blitter* b = BlitterCreate(0, HeapAllocator());
        BlitFx fx{};
        fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
        fx.Brightness = c.Brightness;
        fx.Flags = c.Flags;
        // Starts at a value no case accepts as 0, so a prepare that leaves caps unwritten shows up
        // in the palette case.
        int caps = -1;
        ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, &caps), 0) << c.Name;
        Rect d{0, 0, EDGE_WIDTH, EDGE_HEIGHT}, s{0, 0, EDGE_WIDTH, EDGE_HEIGHT};
        // The rectangles are set after the prepare and before the run; here they cover the whole
        // frame at 1:1.
        BlitterSetRects(b, &d, &s);
        BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1);
        EXPECT_EQ(c.Check(EdgeRun{src, dst, caps}), "") << c.Name;
        BlitterFree(b);
    }
}

// The second-source copy stores nothing where the earlier frame is the same, and every block
// that differs.
TEST(BlitEdges, SecondSourceCopySkipsUnchangedBlocks) {
    BlitTestFrame src(EDGE_565, EDGE_WIDTH, EDGE_HEIGHT), earlier(EDGE_565, EDGE_WIDTH, EDGE_HEIGHT);
    BlitTestFrame dst(EDGE_565, EDGE_WIDTH, EDGE_HEIGHT);
    EdgeFillPixels(&src, 0x1234);
    EdgeFillPixels(&earlier, 0x1234);
    dst.Fill(EDGE_SENTINEL);
    Blitter* b = BlitterCreate(0, HeapAllocator());
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
    // With this flag the run compares the source with the earlier frame, passed as the third set
    // of planes.
    fx.Flags = BLITFX_SECOND_SOURCE;
    ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0);
    Rect d{0, 0, EDGE_WIDTH, EDGE_HEIGHT}, s{0, 0, EDGE_WIDTH, EDGE_HEIGHT};
    BlitterSetRects(b, &d, &s);
    BlitterRun(b, &dst.Planes, &src.Planes, &earlier.Planes, -1, -1);
    // Equal frames must leave each destination byte at the sentinel; any stored pixel would show
    // as 34 12 instead.
    for (uint8_t byte : dst.Bytes())
        ASSERT_EQ(byte, EDGE_SENTINEL);
    // One changed pixel redraws its block of two lines by four pixels, and only that block.
    earlier.Planes.Plane[0][3 * earlier.Format.Pitch + 2 * 5] ^= 1;
    // The same prepared blitter and rectangles serve again. The flipped bit is in the earlier
    // frame, so the source still holds 0x1234 everywhere and that is what the redrawn block must
    // show.
    BlitterRun(b, &dst.Planes, &src.Planes, &earlier.Planes, -1, -1);
    for (int y = 0; y < EDGE_HEIGHT; ++y)
        for (int x = 0; x < EDGE_WIDTH; ++x) {
            bool block = y >= 2 && y < 4 && x >= 4 && x < 8;
            // An untouched 16-bit pixel reads as the sentinel byte twice, 0x5A5A.
            EXPECT_EQ(EdgePixel(dst, x, y), block ? 0x1234u : 0x5A5Au) << x << "," << y;
        }
    BlitterFree(b);
}

}  // namespace

namespace {

// A packed destination whose masks disagree with where the blitter points plane 0 (VYUY
// named, YUY2 masks) still stores whole pair words of its rectangle and nothing beside it.
TEST(BlitEdges, PackedStoresStayInTheirPairsWhateverTheMasks) {
    BlitTestFrame src(BlitTestYuv(PF_YUV422), EDGE_WIDTH, EDGE_HEIGHT);
    PixelFormat vyuy = EdgeBareFourCC("VYUY");
    const PixelFormat yuy2 = BlitTestFourCC("YUY2");
    // EdgeBareFourCC left the masks at zero; filling them from YUY2 makes the name and the masks
    // contradict each other.
    vyuy.RMask = yuy2.RMask;
    vyuy.GMask = yuy2.GMask;
    vyuy.BMask = yuy2.BMask;
    BlitTestFrame dst(vyuy, EDGE_WIDTH, EDGE_HEIGHT);
    EdgeFillRamps(&src);
    dst.Fill(EDGE_SENTINEL);
    Blitter* b = BlitterCreate(0, HeapAllocator());
    // The effects and the caps may both be null, and the prepare must still succeed.
    ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, nullptr, nullptr), 0);
    // Only the left eight columns are drawn, which leaves the right half of each line to show a
    // store that runs too far.
    Rect d{0, 0, EDGE_WIDTH / 2, EDGE_HEIGHT}, s{0, 0, EDGE_WIDTH / 2, EDGE_HEIGHT};
    BlitterSetRects(b, &d, &s);
    BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1);
    // Here x counts bytes, not pixels: eight pixels at two bytes end at byte 15, so bytes 16 to 31
    // of each line must still be the sentinel. What lands inside the rectangle is not compared.
    for (int y = 0; y < EDGE_HEIGHT; ++y)
        for (int x = 2 * EDGE_WIDTH / 2; x < 2 * EDGE_WIDTH; ++x)
            ASSERT_EQ(dst.Planes.Plane[0][y * dst.Format.Pitch + x], EDGE_SENTINEL) << x << "," << y;
    BlitterFree(b);
}

}  // namespace
