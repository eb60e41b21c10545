// Hand-computed pictures of the YUV to RGB and palette routines: palette screens with and
// without dither, smoothing, and the lookup mode against the multiply path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "tests/video_out/blit_test_support.h"
#include "video_out/blitter.h"

namespace {

// A palette of black at index 0 and white everywhere else (ties go to index 1).
PixelFormat GeneralBlackWhitePalette() {
    static Rgba palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = i ? 0xFFFFFFu : 0u;
    PixelFormat f{};
    f.Flags = PF_PALETTE;
    f.BitCount = 8;
    f.Palette = palette;
    return f;
}

// Fills the source: luma from a function of the column and row, chroma 128.
template <typename Luma>
void GeneralFill(BlitTestFrame* src, Luma luma) {
    src->Fill(128);
    for (int y = 0; y < src->Format.Height; ++y)
        for (int x = 0; x < src->Format.Width; ++x)
            src->Planes.Plane[0][y * src->Format.Pitch + x] = uint8_t(luma(x, y));
}

// Prepares a blitter for the whole frames; null when it has no routine.
Blitter* GeneralPrepare(BlitTestFrame* dst, BlitTestFrame* src, const BlitFx& fx) {
    Blitter* b = BlitterCreate(0, HeapAllocator());
    if (BlitterPrepare(b, &dst->Format, &src->Format, &fx, nullptr) != 0) {
        BlitterFree(b);
        return nullptr;
    }
    Rect d{0, 0, dst->Format.Width, dst->Format.Height};
    Rect s{0, 0, src->Format.Width, src->Format.Height};
    BlitterSetRects(b, &d, &s);
    return b;
}

uint32_t GeneralPixel(const BlitTestFrame& frame, int x, int y) {
    int bytes = frame.Format.PixelFormat.BitCount / 8;
    uint32_t pixel = 0;
    std::memcpy(&pixel, frame.Planes.Plane[0] + y * frame.Format.Pitch + x * bytes, size_t(bytes));
    return pixel;
}

// Flat grey (Y 128) on a black and white palette: without dither every pixel is white;
// with dither the error carried from pixel to pixel alternates white and black along the
// first line (white Y 234 leaves -106, black Y 16 then takes +6 a pair), and a second call
// starts again from no error, giving the same picture.
TEST(BlitGeneral, PaletteDitherCarriesAlongTheLineAndRestartsEachCall) {
    for (bool dither : {false, true}) {
        SCOPED_TRACE(dither ? "dither" : "no dither");
        BlitTestFrame src(BlitTestYuv(PF_YUV420), 16, 4), dst(GeneralBlackWhitePalette(), 16, 4);
        GeneralFill(&src, [](int, int) { return 128; });
        BlitFx fx{};
        fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
        fx.Flags = dither ? uint32_t(BLITFX_DITHER) : 0u;
        Blitter* b = GeneralPrepare(&dst, &src, fx);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->Program[0].Rule, BLIT_RULE_YUV_TO_RGB);
        dst.Fill(0xA5);
        BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1);
        const std::vector<uint8_t> first = dst.Bytes();
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(GeneralPixel(dst, x, 0), dither ? uint32_t(x % 2 == 0) : 1u) << "x " << x;
        dst.Fill(0xA5);
        BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1);
        EXPECT_EQ(dst.Bytes(), first);
        BlitterFree(b);
    }
}

// Smoothing mixes neighbours with 4-bit fractions: doubled on one axis, every second
// destination pixel is half of each neighbour. With columns (or rows) of luma 16 and 235 it
// takes 299 x 8 x 16 x (16 + 235) as the luma term, whichever pair it mixes; through the
// immediates that is 127, 128, 128.
TEST(BlitGeneral, SmoothingMixesNeighboursByTheirFractions) {
    struct Case {
        const char* Name;
        int ScaleX, ScaleY;
        bool Rows;  // luma alternates by row, else by column
    };
    const Case cases[] = {
        {"doubled across", 2 * BLITFX_SCALE_ONE, BLITFX_SCALE_ONE, false},
        {"doubled down", BLITFX_SCALE_ONE, 2 * BLITFX_SCALE_ONE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BlitTestFrame src(BlitTestYuv(PF_YUV444), 16, 16);
        BlitTestFrame dst(BlitTestRgb(32, 0xFF0000, 0xFF00, 0xFF), 32, 32);
        bool rows = c.Rows;
        GeneralFill(&src, [rows](int x, int y) { return (rows ? y : x) % 2 ? 235 : 16; });
        BlitFx fx{};
        fx.ScaleX = c.ScaleX;
        fx.ScaleY = c.ScaleY;
        fx.Flags = BLITFX_SMOOTH;
        Blitter* b = GeneralPrepare(&dst, &src, fx);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->Program[0].Rule, BLIT_RULE_YUV_TO_RGB);
        EXPECT_TRUE(b->Program[0].Smooth);
        BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1);
        const Rect& r = b->DstRect;
        ASSERT_GT(r.width, 4);
        ASSERT_GT(r.height, 4);
        for (int j = 1; j < r.height; j += 2)
            for (int i = 1; i < r.width; i += 2) {
                int x = r.x + (rows ? i - 1 : i), y = r.y + (rows ? j : j - 1);
                EXPECT_EQ(GeneralPixel(dst, x, y), 0x7F8080u) << "at " << x << ", " << y;
            }
        BlitterFree(b);
    }
}

// The lookup tables against the multiply-accumulate path of the same 4:2:0 routines, with a
// brightness of 10: each channel within one step of its bits, at 1:1 and doubled.
TEST(BlitGeneral, LookupModeIsWithinOneStepOfTheMultiplyPath) {
    struct Case {
        const char* Name;
        PixelFormat Dst;
        int Scale;
        int Rule;
    };
    const Case cases[] = {
        {"8888", BlitTestRgb(32, 0xFF0000, 0xFF00, 0xFF), BLITFX_SCALE_ONE, BLIT_RULE_420_ONE},
        {"565", BlitTestRgb(16, 0xF800, 0x07E0, 0x001F), BLITFX_SCALE_ONE, BLIT_RULE_420_ONE},
        {"565 doubled", BlitTestRgb(16, 0xF800, 0x07E0, 0x001F), 2 * BLITFX_SCALE_ONE,
         BLIT_RULE_420_DOUBLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::mt19937 random(0x100C);
        BlitTestFrame src(BlitTestYuv(PF_YUV420), 16, 16);
        src.Randomise(&random);
        int side = c.Scale == BLITFX_SCALE_ONE ? 16 : 32;
        BlitTestFrame multiplied(c.Dst, side, side), looked(c.Dst, side, side);
        BlitFx fx{};
        fx.ScaleX = fx.ScaleY = c.Scale;
        fx.Brightness = 10;
        Blitter* plain = GeneralPrepare(&multiplied, &src, fx);
        fx.Flags = BLITFX_LOOKUP;
        Blitter* lookup = GeneralPrepare(&looked, &src, fx);
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(lookup, nullptr);
        EXPECT_EQ(lookup->Program[0].Rule, c.Rule);
        EXPECT_NE(lookup->Program[0].Table, nullptr);
        BlitterRun(plain, &multiplied.Planes, &src.Planes, nullptr, -1, -1);
        BlitterRun(lookup, &looked.Planes, &src.Planes, nullptr, -1, -1);
        const uint32_t masks[3] = {c.Dst.RMask, c.Dst.GMask, c.Dst.BMask};
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                uint32_t a = GeneralPixel(multiplied, x, y), b = GeneralPixel(looked, x, y);
                for (uint32_t mask : masks) {
                    int shift = __builtin_ctz(mask);
                    int va = int((a & mask) >> shift), vb = int((b & mask) >> shift);
                    EXPECT_LE(std::abs(va - vb), 1) << "at " << x << ", " << y;
                }
            }
        BlitterFree(plain);
        BlitterFree(lookup);
    }
}

}  // namespace
