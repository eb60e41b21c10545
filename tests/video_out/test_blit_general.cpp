// Hand-computed pictures of the YUV to RGB and palette routines: palette screens with and
// without dither, smoothing, and the lookup mode against the multiply path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "tests/video_out/blit_test_support.h"
#include "video_out/blit_gen.h"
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

// A blit of the whole source into a destination of the given size: the pixels of the
// fitted destination rectangle, row by row, and the fitted rectangles.
struct GeneralPicture {
    Rect Dst{}, Src{};
    int Rule = 0;
    std::vector<uint32_t> Pixels;

    uint32_t At(int x, int y) const { return Pixels[size_t(y * Dst.width + x)]; }
};

GeneralPicture GeneralBlit(BlitTestFrame* src, const PixelFormat& dstFormat, int width, int height,
                           const BlitFx& fx) {
    GeneralPicture picture;
    BlitTestFrame dst(dstFormat, width, height);
    Blitter* b = GeneralPrepare(&dst, src, fx);
    if (!b)
        return picture;
    BlitterRun(b, &dst.Planes, &src->Planes, nullptr, -1, -1);
    picture.Dst = b->DstRect;
    picture.Src = b->SrcRect;
    picture.Rule = b->Program[0].Rule;
    for (int y = 0; y < picture.Dst.height; ++y)
        for (int x = 0; x < picture.Dst.width; ++x)
            picture.Pixels.push_back(GeneralPixel(dst, picture.Dst.x + x, picture.Dst.y + y));
    BlitterFree(b);
    return picture;
}

BlitFx GeneralScales(int codeX, int codeY, uint32_t direction = 0) {
    BlitFx fx{};
    fx.ScaleX = 0x100000 / codeX;
    fx.ScaleY = 0x100000 / codeY;
    fx.Direction = direction;
    return fx;
}

const PixelFormat GENERAL_RGB565 = BlitTestRgb(16, 0xF800, 0x07E0, 0x001F);
const PixelFormat GENERAL_RGB8888 = BlitTestRgb(32, 0xFF0000, 0xFF00, 0xFF);

// Step codes repeat or skip source positions and nothing else: destination pixel (i, j) of
// a scaled picture is the 1:1 picture's pixel at source position (i code x / 16, j code y /
// 16). Code 8 stores each computed pixel twice (per block of 4:2:0 two words on each of two
// lines when doubled across only); code 11 walks 22 source pixels per 32 destination pixels.
TEST(BlitGeneral, ScaledPicturesRepeatOrSkipTheOneToOnePixels) {
    struct Case {
        const char* Name;
        PixelFormat Src, Dst;
        int CodeX, CodeY;
        int Rule;
    };
    const Case cases[] = {
        {"422 to 8888 doubled", BlitTestYuv(PF_YUV422), GENERAL_RGB8888, 8, 8, BLIT_RULE_YUV_TO_RGB},
        {"444 to 565 at code 11", BlitTestYuv(PF_YUV444), GENERAL_RGB565, 11, 11, BLIT_RULE_YUV_TO_RGB},
        {"420 to 565 doubled across", BlitTestYuv(PF_YUV420), GENERAL_RGB565, 8, 16, BLIT_RULE_420_DOUBLE},
        {"420 to 565 doubled", BlitTestYuv(PF_YUV420), GENERAL_RGB565, 8, 8, BLIT_RULE_420_DOUBLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::mt19937 random(0x5CA1E);
        BlitTestFrame src(c.Src, 16, 16);
        src.Randomise(&random);
        GeneralPicture one = GeneralBlit(&src, c.Dst, 16, 16, GeneralScales(16, 16));
        GeneralPicture scaled =
            GeneralBlit(&src, c.Dst, 16 * 16 / c.CodeX, 16 * 16 / c.CodeY, GeneralScales(c.CodeX, c.CodeY));
        ASSERT_EQ(one.Dst.width, 16);
        ASSERT_EQ(one.Dst.height, 16);
        EXPECT_EQ(scaled.Rule, c.Rule);
        ASSERT_GT(scaled.Dst.width, 16);
        ASSERT_GT(scaled.Dst.height, 8);
        for (int j = 0; j < scaled.Dst.height; ++j)
            for (int i = 0; i < scaled.Dst.width; ++i) {
                int x = scaled.Src.x + (i * c.CodeX >> 4), y = scaled.Src.y + (j * c.CodeY >> 4);
                EXPECT_EQ(scaled.At(i, j), one.At(x, y)) << "at " << i << ", " << j;
            }
    }
}

// A horizontal mirror stores the first computed pixel of a pair in the high half and walks
// down: the mirrored picture is the plain one flipped, pixel for pixel.
TEST(BlitGeneral, MirroredPicturesAreThePlainOnesFlipped) {
    struct Case {
        const char* Name;
        PixelFormat Src, Dst;
    };
    const Case cases[] = {
        {"422 to 565", BlitTestYuv(PF_YUV422), GENERAL_RGB565},
        {"420 to 565", BlitTestYuv(PF_YUV420), GENERAL_RGB565},
        {"410 to 8888", BlitTestYuv(PF_YUV410), GENERAL_RGB8888},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::mt19937 random(0xF11B);
        BlitTestFrame src(c.Src, 16, 16);
        src.Randomise(&random);
        GeneralPicture plain = GeneralBlit(&src, c.Dst, 16, 16, GeneralScales(16, 16));
        GeneralPicture mirrored = GeneralBlit(&src, c.Dst, 16, 16, GeneralScales(16, 16, DIR_MIRRORX));
        ASSERT_EQ(plain.Pixels.size(), size_t(256));
        ASSERT_EQ(mirrored.Pixels.size(), size_t(256));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                EXPECT_EQ(mirrored.At(15 - x, y), plain.At(x, y)) << "at " << x << ", " << y;
    }
}

// The clamp maps an accumulator of -1 to 0 and one of 0x01000000 (a channel of 256.0) to
// 255, through literal words (4:2:0 at 1:1) and immediates (4:2:2); 0x00FFFFFF is 255 as it
// stands. Only the offsets are left in the coefficients, so each channel is its offset.
TEST(BlitGeneral, ClampEdges) {
    for (uint32_t format : {uint32_t(PF_YUV420), uint32_t(PF_YUV422)}) {
        SCOPED_TRACE(format);
        BlitTestFrame src(BlitTestYuv(format), 8, 8), dst(GENERAL_RGB8888, 8, 8);
        src.Fill(128);
        Blitter* b = GeneralPrepare(&dst, &src, GeneralScales(16, 16));
        ASSERT_NE(b, nullptr);
        BlitProgram* p = &b->Program[0];
        p->CoefY = p->CoefVR = p->CoefUG = p->CoefVG = p->CoefUB = 0;
        p->OffR = 0x01000000;
        p->OffG = -1;
        p->OffB = 0x00FFFFFF;
        // A generated routine has its coefficients built in: build it from the changed ones.
        BlitGenInstall(p);
        BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1);
        EXPECT_EQ(GeneralPixel(dst, 2, 2), 0xFF00FFu);
        BlitterFree(b);
    }
}

// Video white is 255, 255, 255 through the literal words of the 4:2:0 routine on a QCIF
// frame; an inverted 16-bit destination holds the complement of both pixels of each pair
// (white is all ones in 5:6:5 through the immediates too, 252, 253, 253).
TEST(BlitGeneral, WhiteAndItsComplement) {
    struct Case {
        const char* Name;
        uint32_t Src;
        PixelFormat Dst;
        int Width, Height;
        uint32_t Pixel;
    };
    PixelFormat inverted = GENERAL_RGB565;
    inverted.Flags |= PF_INVERTED;
    const Case cases[] = {
        {"420 QCIF to 565", PF_YUV420, GENERAL_RGB565, 176, 144, 0xFFFF},
        {"420 to inverted 565", PF_YUV420, inverted, 16, 16, 0},
        {"422 to inverted 565", PF_YUV422, inverted, 16, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BlitTestFrame src(BlitTestYuv(c.Src), c.Width, c.Height);
        GeneralFill(&src, [](int, int) { return 235; });
        GeneralPicture picture = GeneralBlit(&src, c.Dst, c.Width, c.Height, GeneralScales(16, 16));
        ASSERT_EQ(picture.Pixels.size(), size_t(c.Width) * size_t(c.Height));
        for (uint32_t pixel : picture.Pixels)
            ASSERT_EQ(pixel, c.Pixel);
    }
}

// Widths the routines cannot end on never reach them: 4:2:0 at 1:1 works in blocks of four
// destination pixels (a 6-wide rectangle becomes 4 wide), a 16-bit general routine in pairs
// (7 becomes 6).
TEST(BlitGeneral, SizeAlignmentsKeepBlocksWhole) {
    struct Case {
        const char* Name;
        uint32_t Src;
        int Width;
        int Fitted;
    };
    const Case cases[] = {
        {"420 at 1:1", PF_YUV420, 6, 4},
        {"422 at 1:1", PF_YUV422, 7, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BlitTestFrame src(BlitTestYuv(c.Src), 16, 8), dst(GENERAL_RGB565, 16, 8);
        Blitter* b = BlitterCreate(0, HeapAllocator());
        BlitFx fx = GeneralScales(16, 16);
        ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0);
        Rect d{0, 0, c.Width, 8}, s{0, 0, c.Width, 8};
        BlitterSetRects(b, &d, &s);
        EXPECT_EQ(b->DstRect.width, c.Fitted);
        EXPECT_EQ(b->DstRect.width % b->Program[0].DstSizeAlign, 0);
        BlitterFree(b);
    }
}

}  // namespace
