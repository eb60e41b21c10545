// Pixel access per format, the row converter's fast paths against the per-pixel path, the
// scaled blit (weights, colour key, row order), the tiled blit, and the ellipse and polygon
// fills drawn into 16- and 32-bit surfaces.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "nuvoui/image.h"
#include "nuvoui/pixel_access.h"
#include "nuvoui/style.h"
#include "pixel_test_surface.h"
#include "runtime/errors.h"
#include "widget_test_classes.h"



using ImgSurface = pixeltest::Surface;

namespace {

// Colours are stored as 0x00BBGGRR, so entry 4, 0x123456, reads back as the triple 0x56, 0x34,
// 0x12. Entries past the sixteen listed are zero.
const Rgba kImgPalette[256] = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000, 0x123456, 0xABCDEF,
                               0x808080, 0xFFFFFF, 0x102030, 0x7F7F7F, 0x010203, 0xFEFDFC,
                               0x00A5FF, 0x5A3C1E, 0x0F0F0F, 0xF0F0F0};

PixelFormat Palette(int bits) {
    PixelFormat f{};
    f.Flags = PF_PALETTE;
    f.BitCount = bits;
    f.Palette = kImgPalette;
    return f;
}

// The bit count gives the size of a pixel and the masks give the bits in use. The two need not
// agree: 5:5:5 takes 16 bits and has 15 in its masks.
PixelFormat Masks(int bits, uint32_t r, uint32_t g, uint32_t b) {
    PixelFormat f{};
    f.Flags = PF_RGB;
    f.BitCount = bits;
    f.RMask = r;
    f.GMask = g;
    f.BMask = b;
    return f;
}

// Read is a function pointer that PixelAccessInit fills in, so the access must be initialised
// first. x counts pixels, not bytes, and the triple is ordered red, green, blue.
std::vector<uint8_t> Rgb(const PixelAccess& a, const uint8_t* row, int x) {
    uint8_t rgb[3];
    a.Read(&a, row, x, rgb);
    return {rgb[0], rgb[1], rgb[2]};
}

}  // namespace

TEST(PixelAccessTest, ReadsEveryFormatAsItsRgbTriple) {
    struct Case {
        const char* What;
        PixelFormat Format;
        std::vector<uint8_t> Row;
        int X;
        std::vector<uint8_t> Expected;
    };
    // Rows are raw bytes, low byte first, so {0xE0, 0x07} is the pixel 0x07E0. In the 1-bit row
    // 0x40, pixel 1 is bit 6, which is set and picks entry 1, red. Channels narrower than eight
    // bits are moved up and filled with zeros: five set bits read as 0xF8, six as 0xFC, and 0xE3
    // in 3:3:2 gives 0xE0, 0, 0xC0.
    const Case cases[] = {
        {"1-bit, first pixel in the top bit", Palette(1), {0x40}, 1, {0xFF, 0, 0}},
        {"1-bit, bit 0", Palette(1), {0x01}, 7, {0xFF, 0, 0}},
        {"2-bit", Palette(2), {0x1B}, 2, {0, 0xFF, 0}},   // 00 01 10 11
        {"2-bit last", Palette(2), {0x1B}, 3, {0, 0, 0xFF}},
        {"4-bit high nibble", Palette(4), {0x45}, 0, {0x56, 0x34, 0x12}},
        {"4-bit low nibble", Palette(4), {0x45}, 1, {0xEF, 0xCD, 0xAB}},
        {"8-bit", Palette(8), {0, 0, 13}, 2, {0x1E, 0x3C, 0x5A}},
        {"R16_", Masks(16, 0xF800, 0x7E0, 0x1F), {0x1F, 0x00, 0x00, 0xF8}, 1, {0xF8, 0, 0}},
        {"R16_ green", Masks(16, 0xF800, 0x7E0, 0x1F), {0xE0, 0x07}, 0, {0, 0xFC, 0}},
        {"R16_ blue", Masks(16, 0xF800, 0x7E0, 0x1F), {0x1F, 0x00}, 0, {0, 0, 0xF8}},
        {"R32_", Masks(32, 0xFF0000, 0xFF00, 0xFF), {1, 2, 3, 4, 0x30, 0x20, 0x10, 0x99}, 1,
         {0x10, 0x20, 0x30}},
        {"R24_ through masks", Masks(24, 0xFF0000, 0xFF00, 0xFF), {9, 9, 9, 0x33, 0x22, 0x11}, 1,
         {0x11, 0x22, 0x33}},
        {"5:5:5", Masks(16, 0x7C00, 0x3E0, 0x1F), {0x1F, 0x7C}, 0, {0xF8, 0, 0xF8}},
        {"B16_", Masks(16, 0x1F, 0x7E0, 0xF800), {0x1F, 0x00}, 0, {0xF8, 0, 0}},
        {"8-bit masks 3:3:2", Masks(8, 0xE0, 0x1C, 0x3), {0xE3}, 0, {0xE0, 0, 0xC0}},
        {"B32_ with a top byte", Masks(32, 0xFF, 0xFF00, 0xFF0000), {0x11, 0x22, 0x33, 0xFF}, 0,
         {0x11, 0x22, 0x33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        PixelAccess a;
        PixelAccessInit(&a, &c.Format);
        EXPECT_EQ(Rgb(a, c.Row.data(), c.X), c.Expected);
    }
    // A format without bits reads all bits set through its masks.
    PixelAccess none;
    // The row passed below is null, so with a bit count of 0 Read must answer without touching it.
    const PixelFormat empty = Masks(0, 0xFF0000, 0xFF00, 0xFF);
    PixelAccessInit(&none, &empty);
    EXPECT_EQ(Rgb(none, nullptr, 0), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
}

TEST(PixelAccessTest, WritesStoreTheValueInTheFormatsBytes) {
    struct Case {
        const char* What;
        PixelFormat Format;
        std::vector<uint8_t> Expected;   // the bytes of pixel 1 after writing {0x12, 0x34, 0x56}
    };
    // Each channel loses its low bits. In 5:6:5, 0x12 >> 3 = 2, 0x34 >> 2 = 13 and 0x56 >> 3 = 10
    // make 0x11AA, stored low byte first. In 5:5:5 green is 0x34 >> 3 = 6 and the pixel is 0x08CA.
    const Case cases[] = {
        {"R16_", Masks(16, 0xF800, 0x7E0, 0x1F), {0xAA, 0x11}},   // 00010 001101 01010
        {"R32_, top byte 0", Masks(32, 0xFF0000, 0xFF00, 0xFF), {0x56, 0x34, 0x12, 0x00}},
        {"R24_", Masks(24, 0xFF0000, 0xFF00, 0xFF), {0x56, 0x34, 0x12}},
        {"5:5:5", Masks(16, 0x7C00, 0x3E0, 0x1F), {0xCA, 0x08}},
        {"B32_", Masks(32, 0xFF, 0xFF00, 0xFF0000), {0x12, 0x34, 0x56, 0x00}},
    };
    const uint8_t rgb[3] = {0x12, 0x34, 0x56};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        PixelAccess a;
        PixelAccessInit(&a, &c.Format);
        // Twelve bytes hold three pixels of the widest format, so pixel 1 has a neighbour on both
        // sides. The 0xEE filler shows a write that spills over, and whether an unused top byte is
        // really stored as 0.
        std::vector<uint8_t> row(12, 0xEE);
        a.Write(&a, row.data(), 1, rgb);
        const size_t n = c.Expected.size();
        EXPECT_EQ(std::vector<uint8_t>(row.begin() + long(n), row.begin() + long(2 * n)), c.Expected);
        EXPECT_EQ(row[0], 0xEE);
        EXPECT_EQ(row[2 * n], 0xEE);
    }
    // Palettes are read-only.
    PixelAccess pal;
    const PixelFormat p8 = Palette(8);
    PixelAccessInit(&pal, &p8);
    uint8_t row[2] = {7, 7};
    pal.Write(&pal, row, 0, rgb);
    EXPECT_EQ(row[0], 7);
}

TEST(RowConverterTest, EveryFastPathEqualsThePerPixelPathOnRandomRows) {
    struct Case {
        const char* What;
        PixelFormat From;
        PixelFormat To;
    };
    const PixelFormat r16 = Masks(16, 0xF800, 0x7E0, 0x1F), r24 = Masks(24, 0xFF0000, 0xFF00, 0xFF),
                      r32 = Masks(32, 0xFF0000, 0xFF00, 0xFF);
    const Case cases[] = {
        {"palette 8 -> R32_", Palette(8), r32}, {"palette 8 -> R16_", Palette(8), r16},
        {"R24_ -> R32_", r24, r32},             {"R24_ -> R16_", r24, r16},
        {"R32_ -> R16_", r32, r16},
    };
    // The fixed seed gives the same palette and rows on each run, so a failure can be repeated.
    std::mt19937 rng(57);
    Rgba palette[256];
    for (Rgba& e : palette)
        e = rng() & 0xFFFFFF;
    for (Case c : cases) {
        SCOPED_TRACE(c.What);
        if (c.From.Flags & PF_PALETTE)
            c.From.Palette = palette;
        RowConverter fast;
        EXPECT_EQ(RowConverterInit(&fast, &c.From, &c.To), 0);
        EXPECT_NE(fast.Convert, RowConvertPerPixel) << "no fast path chosen";
        // The copy keeps everything RowConverterInit set up and changes only the function.
        // RowConverterInit therefore has to prepare what the per-pixel path needs even when it
        // picks a fast one.
        RowConverter slow = fast;
        slow.Convert = RowConvertPerPixel;
        for (int width : {1, 2, 3, 7, 64, 333}) {
            std::vector<uint8_t> src(size_t(width) * 4);
            for (uint8_t& b : src)
                b = uint8_t(rng());
            // Both buffers start with the same filler and have four spare bytes past the widest
            // row. Comparing them whole catches one path stopping early or writing beyond the last
            // pixel where the other does not.
            std::vector<uint8_t> a(size_t(width) * 4 + 4, 0xCC), b = a;
            fast.Convert(&fast, src.data(), a.data(), width);
            slow.Convert(&slow, src.data(), b.data(), width);
            ASSERT_EQ(a, b) << "width " << width;
        }
    }
    // Equal formats copy bytes; other pairs go pixel by pixel.
    RowConverter same, other;
    EXPECT_EQ(RowConverterInit(&same, &r16, &r16), 1);
    // This format is as wide as R16_ and differs in its masks alone, so the choice of a fast path
    // has to look at the masks as well as the bit count.
    const PixelFormat r15 = Masks(16, 0x7C00, 0x3E0, 0x1F);
    EXPECT_EQ(RowConverterInit(&other, &r15, &r32), 0);
    EXPECT_EQ(other.Convert, RowConvertPerPixel);
    // The pixels are 0x7C1F, red and blue full, and 0x03E0, green full. With blue in the lowest
    // byte they become F8 00 F8 00 and 00 F8 00 00.
    const uint8_t from[4] = {0x1F, 0x7C, 0xE0, 0x03};
    uint8_t to[8] = {};
    other.Convert(&other, from, to, 2);
    EXPECT_EQ(std::vector<uint8_t>(to, to + 8), (std::vector<uint8_t>{0xF8, 0, 0xF8, 0, 0, 0xF8, 0, 0}));
}

namespace {

// An image in memory of RGB32 pixels (0x00RRGGBB), rows top-down unless flipped.
struct ImgPixels {
    // The image works directly on Bytes, which is why At sees the result of a blit and why Bytes
    // must not be resized later. Each value gives its first bpp bytes in memory, the low ones on a
    // little-endian machine, so px holds values already in format f, at most w x h of them. dir
    // does not change the order in which px is stored.
    ImgPixels(int w, int h, std::vector<uint32_t> px, const PixelFormat& f = pixeltest::kRgb32, uint32_t dir = 0)
        : Pixels(std::move(px)) {
        VideoFormat vf{};
        vf.Width = w;
        vf.Height = h;
        vf.Direction = dir;
        vf.PixelFormat = f;
        const int bpp = (f.BitCount + 7) / 8;
        Bytes.resize(size_t(w * h * bpp));
        for (size_t i = 0; i < Pixels.size(); ++i)
            memcpy(&Bytes[i * size_t(bpp)], &Pixels[i], size_t(bpp));
        Img = ImageCreate(&vf, Bytes.data(), w * bpp);
    }
    // The destructor body runs before the members go, so the image is released while its pixel
    // memory still exists.
    ~ImgPixels() { ImageRelease(Img); }
    // y counts rows as they lie in memory, whatever the image's direction. v starts at 0 so that
    // the upper bytes of a narrower pixel read as zero.
    uint32_t At(int x, int y) const {
        uint32_t v = 0;
        memcpy(&v, &Bytes[size_t(y * Img->Pitch + x * Img->BytesPerPixel)], size_t(Img->BytesPerPixel));
        return v;
    }
    std::vector<uint32_t> Pixels;
    std::vector<uint8_t> Bytes;
    Image* Img = nullptr;
};

// The grey filler is a value no test expects, so a pixel the blit missed fails its check.
// Returning an unnamed temporary avoids a copy that would be a second owner of Img.
ImgPixels Blank(int w, int h, const PixelFormat& f = pixeltest::kRgb32, uint32_t dir = 0) {
    return ImgPixels(w, h, std::vector<uint32_t>(size_t(w * h), 0xEEEEEE), f, dir);
}

}  // namespace

TEST(ImageBlitScaledTest, TwoByTwoToFourByFourRepeatsTheEdgesAndWeighsTheMiddle) {
    // Channels apart so that each weight shows: red at (0,0), green (1,0), blue (0,1).
    ImgPixels src(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x000000});
    // The expected values follow from lining up pixel centres: target column 1 lies at 1.5 / 2 -
    // 0.5 = 0.25 in the source, and column 0 at -0.25, which is held at the edge.
    for (const PixelFormat* f : {&pixeltest::kRgb32, &pixeltest::kRgb16}) {
        ImgPixels dst = Blank(4, 4, *f);
        ASSERT_EQ(ImageBlitScaled(src.Img, dst.Img, -1, 0), 0);
        if (f == &pixeltest::kRgb16) {
            EXPECT_EQ(dst.At(0, 0), 0xF800u);
            EXPECT_EQ(dst.At(3, 0), 0x07E0u);
            continue;
        }
        EXPECT_EQ(dst.At(0, 0), 0xFF0000u);
        EXPECT_EQ(dst.At(3, 0), 0x00FF00u);
        EXPECT_EQ(dst.At(0, 3), 0x0000FFu);
        EXPECT_EQ(dst.At(3, 3), 0x000000u);
        // Column 1 is 192/256 of column 0 and 64/256 of column 1; column 2 the reverse.
        EXPECT_EQ(dst.At(1, 0), (0xBFu << 16) | (0x40u << 8));
        // Results are rounded to the nearest value: 255 x 64 / 256 = 63.75 gives 0x40, and 255 x
        // 192 / 256 = 191.25 gives 0xBF.
        EXPECT_EQ(dst.At(2, 0), (0x40u << 16) | (0xBFu << 8));
        EXPECT_EQ(dst.At(0, 1), (0xBFu << 16) | 0x40u);
        // Four samples: red 192 x 192 / 65536 of 255.
        EXPECT_EQ(dst.At(1, 1), (0x8Fu << 16) | (0x30u << 8) | 0x30u);
    }
}

// The weights of the key samples decide each target pixel. Above the bar the pixel becomes the key
// itself; otherwise the key samples count as the replacement colour, so no mixture with the key
// colour appears.
TEST(ImageBlitScaledTest, KeyPixelsStayKeysWhereTheyDominateAndTakeTheReplacementElsewhere) {
    const uint32_t key = 0xFF00FF, normal = 0x00FF00;   // magenta key (R32_ value)
    // Magenta and white stay the same with red and blue swapped, so the Rgba arguments and the
    // R32_ pixel values can be the same numbers.
    const Rgba keyRgba = 0xFF00FF, white = 0xFFFFFF;
    ImgPixels src(2, 1, {key, normal});
    ImgPixels dst = Blank(4, 1);
    ASSERT_EQ(ImageBlitScaled(src.Img, dst.Img, keyRgba, white), 0);
    EXPECT_EQ(dst.At(0, 0), key);      // one sample
    EXPECT_EQ(dst.At(1, 0), key);      // key weight 192 of 256 > 160
    // Key weight 64: the replacement (white) blended in at 64/256.
    EXPECT_EQ(dst.At(2, 0), (0x40u << 16) | (0xFFu << 8) | 0x40u);
    EXPECT_EQ(dst.At(3, 0), normal);
    // Without a key the magenta is just a colour.
    ImgPixels plain = Blank(4, 1);
    ASSERT_EQ(ImageBlitScaled(src.Img, plain.Img, -1, white), 0);
    EXPECT_EQ(plain.At(1, 0), (0xBFu << 16) | (0x40u << 8) | 0xBFu);

    // Among four samples the bar is 40000 of 65536: 192 x 192 = 36864 does not keep the key.
    ImgPixels four(2, 2, {key, normal, normal, normal});
    ImgPixels out = Blank(4, 4);
    // With black as the replacement the key samples add nothing, so only green's weight remains:
    // 65536 - 36864 = 28672, and 255 x 28672 / 65536 = 111.6, which rounds to 0x70.
    ASSERT_EQ(ImageBlitScaled(four.Img, out.Img, keyRgba, 0x000000), 0);
    EXPECT_EQ(out.At(1, 0), key);   // two samples, 192
    EXPECT_EQ(out.At(1, 1), (0x70u << 8));   // black replacement: green at 28672 / 65536
    ImgPixels allKeys(2, 2, {key, key, key, key});
    ImgPixels keys = Blank(4, 4);
    ASSERT_EQ(ImageBlitScaled(allKeys.Img, keys.Img, keyRgba, 0), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(keys.At(x, y), key);
}

TEST(ImageBlitScaledTest, RowsRunTheOtherWayWhenTheDirectionsDiffer) {
    for (int height : {3, 6}) {   // equal size: converted rows; double: scaled
        SCOPED_TRACE(height);
        // The source is marked as mirrored and the target is not, so the first row in the source's
        // memory, 0x111111, must land in the target's last row.
        ImgPixels src(1, 3, {0x111111, 0x222222, 0x333333}, pixeltest::kRgb32, DIR_MIRRORY);
        ImgPixels dst = Blank(height == 3 ? 1 : 2, height);
        ASSERT_EQ(ImageBlitScaled(src.Img, dst.Img, -1, 0), 0);
        EXPECT_EQ(dst.At(0, 0), 0x333333u);
        EXPECT_EQ(dst.At(0, height - 1), 0x111111u);
    }
}

TEST(ImageBlitScaledTest, SizesAndFailingRowsAreReported) {
    ImgPixels src(2, 2, {1, 2, 3, 4});
    ImgPixels dst = Blank(3, 3);
    VideoFormat none{};
    EXPECT_EQ(ImageCreate(&none, nullptr, 4), nullptr);
    none.Width = IMAGE_MOST_SIDE + 1;
    none.Height = 1;
    none.PixelFormat = pixeltest::kRgb32;
    EXPECT_EQ(ImageCreate(&none, nullptr, (IMAGE_MOST_SIDE + 1) * 4), nullptr);
    none.Width = 4;
    EXPECT_EQ(ImageCreate(&none, nullptr, 15), nullptr) << "a pitch below the row";
    // The blit fetches source rows through Row, and null means that the row could not be read.
    // Replacing the function makes the fetch fail, which the blit has to report as ERR_READ.
    src.Img->Row = [](Image*, int y) -> uint8_t* { return y == 0 ? nullptr : nullptr; };
    EXPECT_EQ(ImageBlitScaled(src.Img, dst.Img, -1, 0), ERR_READ);
    // Equal sizes convert whole rows without scaling, so the failing read is checked on that route
    // too.
    ImgPixels same = Blank(2, 2);
    EXPECT_EQ(ImageBlitScaled(src.Img, same.Img, -1, 0), ERR_READ);
    // A wide source into one pixel: 64-bit steps, no overflow.
    std::vector<uint32_t> wide(IMAGE_MOST_SIDE, 0x404040);
    ImgPixels big(IMAGE_MOST_SIDE, 1, wide);
    ImgPixels one = Blank(1, 1);
    EXPECT_EQ(ImageBlitScaled(big.Img, one.Img, -1, 0), 0);
    EXPECT_EQ(one.At(0, 0), 0x404040u);
}

TEST(ImageBlitTiledTest, TilesRepeatFromTheReducedPhase) {
    // A 3 x 2 source of values 10 x y + x.
    std::vector<uint32_t> src = {0, 1, 2, 10, 11, 12};
    const PixelBlock s{reinterpret_cast<uint8_t*>(src.data()), 4, 12};
    struct Case {
        int PhaseX, PhaseY;
        uint32_t First, Second, BelowFirst;
    };
    // The phase is the source pixel that lands at the target's top left. 7, 5 reduces to 7 mod 3 =
    // 1 and 5 mod 2 = 1, so the first pixel is 11, the next 12, and the row below wraps to row 0
    // and gives 1. For -1, -1 the remainders must come out as 2 and 1, which gives 12, then 10,
    // then 2.
    const Case cases[] = {
        {0, 0, 0, 1, 10}, {3, 2, 0, 1, 10},      // a phase of the size starts at 0
        {1, 1, 11, 12, 1}, {-1, -1, 12, 10, 2},  // negative phases wrap to the end
        {7, 5, 11, 12, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.PhaseX);
        std::vector<uint32_t> out(5 * 3, 99);
        const PixelBlock t{reinterpret_cast<uint8_t*>(out.data()), 4, 20};
        ImageBlitTiled(&t, 5, 3, &s, 3, 2, c.PhaseX, c.PhaseY, -1);
        EXPECT_EQ(out[0], c.First);
        EXPECT_EQ(out[1], c.Second);
        EXPECT_EQ(out[5], c.BelowFirst);
        EXPECT_EQ(out[3], out[0]);   // the width repeats
        EXPECT_EQ(out[10], out[0]);  // and the height
    }
}

TEST(ImageBlitTiledTest, KeyPixelsLeaveTheTargetAndMismatchedSizesDoNothing) {
    std::vector<uint32_t> src = {0xFF00FF, 5, 6, 0xFF00FF, 7};
    const PixelBlock s{reinterpret_cast<uint8_t*>(src.data()), 4, 20};
    std::vector<uint32_t> out(5, 1);
    const PixelBlock t{reinterpret_cast<uint8_t*>(out.data()), 4, 20};
    ImageBlitTiled(&t, 5, 1, &s, 5, 1, 0, 0, 0xFF00FF);
    EXPECT_EQ(out, (std::vector<uint32_t>{1, 5, 6, 1, 7}));
    std::vector<uint16_t> src16 = {0xF81F, 3}, out16(4, 9);
    const PixelBlock s16{reinterpret_cast<uint8_t*>(src16.data()), 2, 4};
    const PixelBlock t16{reinterpret_cast<uint8_t*>(out16.data()), 2, 8};
    // The key is compared as a raw pixel value of the blocks' own size, so 16-bit pixels take
    // 0xF81F where the 32-bit ones took 0xFF00FF.
    ImageBlitTiled(&t16, 4, 1, &s16, 2, 1, 0, 0, 0xF81F);
    EXPECT_EQ(out16, (std::vector<uint16_t>{9, 3, 9, 3}));
    // The source has four bytes a pixel and the target two. The tiled blit does not convert, so it
    // must leave the target as it was.
    ImageBlitTiled(&t16, 4, 1, &s, 5, 1, 0, 0, -1);
    EXPECT_EQ(out16, (std::vector<uint16_t>{9, 3, 9, 3}));
}

// The style class is registered before NodeCreate makes the style, and the style is deleted in the
// destructor body, while ctx still exists. Surfaces only borrow the style by pointer.
struct ShapeTest : ::testing::TestWithParam<const PixelFormat*> {
    ShapeTest() {
        ctx.t.Register(StyleClassTable);
        style = NodeCreate(CLASS_UISY);
        NodeSetInt(style, UISY_COLOR, 0x0000FF);   // red
    }
    ~ShapeTest() override { NodeDelete(style); }
    uint32_t Red() const { return GetParam()->BitCount == 16 ? 0xF800 : 0xFF0000; }
    uitest::WidgetContext ctx;
    Node* style = nullptr;
};

TEST_P(ShapeTest, AnEllipseFillsItsRectangleSymmetricallyInsideTheClip) {
    ImgSurface s(40, 40, *GetParam());
    s.P.Style = style;
    // Right and bottom are exclusive, so the fill can reach columns 4 to 23 and rows 6 to 25.
    const int16_t rect[4] = {4, 6, 24, 26};   // 20 x 20, centre (14, 16)
    const WidgetRect clip{0, 0, 40, 40};
    PainterFillEllipse(&s.P, &clip, rect);
    const uint32_t red = Red();
    EXPECT_EQ(s.At(14, 16), red);
    EXPECT_EQ(s.At(4, 16), red);     // the widest row reaches both sides
    EXPECT_EQ(s.At(23, 16), red);
    EXPECT_EQ(s.At(24, 16), 0u);
    EXPECT_EQ(s.At(4, 6), 0u);       // corners stay
    EXPECT_EQ(s.At(23, 25), 0u);
    EXPECT_EQ(s.Count(red, {0, 0, 4, 40}) + s.Count(red, {24, 0, 40, 40}), 0);
    const int area = s.Count(red);
    EXPECT_GT(area, 290);   // pi x 100 = 314
    EXPECT_LT(area, 340);
    // With 20 columns the centre falls between 13 and 14, which is why 14 + d is paired with 13 -
    // d.
    for (int y = 6; y < 26; ++y)   // every row symmetric about x = 14
        for (int d = 0; d < 10; ++d)
            EXPECT_EQ(s.At(14 + d, y), s.At(13 - d, y)) << y;
    // A clip keeps the fill inside it; one pixel high draws nothing.
    ImgSurface c(40, 40, *GetParam());
    c.P.Style = style;
    const WidgetRect half{0, 0, 14, 40};
    PainterFillEllipse(&c.P, &half, rect);
    EXPECT_EQ(c.Count(red, {14, 0, 40, 40}), 0);
    // Clipping must cut the shape and not squeeze it, so the left part has as many pixels as in
    // the unclipped fill.
    EXPECT_EQ(c.Count(red, {0, 0, 14, 40}), s.Count(red, {0, 0, 14, 40}));
    ImgSurface flat(40, 40, *GetParam());
    flat.P.Style = style;
    const int16_t line[4] = {0, 5, 30, 6};
    PainterFillEllipse(&flat.P, &clip, line);
    EXPECT_EQ(flat.Count(red), 0);
    EXPECT_EQ(flat.P.LockCount, 0);
}

TEST_P(ShapeTest, APolygonFillsByTheEvenOddRule) {
    const uint32_t red = Red();
    const WidgetRect clip{0, 0, 20, 20};
    {
        ImgSurface s(20, 20, *GetParam());
        s.P.Style = style;
        // Points are x, y pairs, and the outline closes itself from the last to the first. Right
        // and bottom edges are outside the fill, so a side from 2 to 8 is 6 pixels long.
        const int16_t square[] = {2, 2, 8, 2, 8, 8, 2, 8};
        PainterFillPolygon(&s.P, &clip, square, 4);
        EXPECT_EQ(s.Count(red), 36);
        EXPECT_EQ(s.Count(red, {2, 2, 8, 8}), 36);
    }
    {
        // An outer square with an inner one traced inside it leaves a hole.
        ImgSurface s(20, 20, *GetParam());
        s.P.Style = style;
        // One path traces both squares. The line from 0, 0 to 4, 4 that joins them is walked again
        // when the path closes, so its two crossings cancel. In row 6 a scan from the left crosses
        // the outer side at 0 and the inner one at 4, an even count, and the hole stays empty.
        const int16_t ring[] = {0, 0, 12, 0, 12, 12, 0, 12, 0, 0, 4, 4, 4, 8, 8, 8, 8, 4, 4, 4};
        PainterFillPolygon(&s.P, &clip, ring, 10);
        EXPECT_EQ(s.At(6, 6), 0u);
        EXPECT_EQ(s.At(2, 6), red);
        EXPECT_EQ(s.At(10, 6), red);
        EXPECT_EQ(s.Count(red), 144 - 16);
    }
    {
        // Points in widget coordinates against a clip elsewhere: shifted into the clip.
        ImgSurface s(20, 20, *GetParam());
        s.P.Style = style;
        // The origin is added to widget coordinates to reach the surface: x = 110 becomes 10 and y
        // = 60 becomes 10, and the clip covers the whole surface.
        s.P.OriginX = -100;
        s.P.OriginY = -50;
        const WidgetRect moved{100, 50, 120, 70};
        const int16_t square[] = {110, 60, 114, 60, 114, 64, 110, 64};
        PainterFillPolygon(&s.P, &moved, square, 4);
        EXPECT_EQ(s.Count(red, {10, 10, 14, 14}), 16);
        EXPECT_EQ(s.Count(red), 16);
    }
    {
        // A horizontal line, a single point or no style draw nothing.
        ImgSurface s(20, 20, *GetParam());
        s.P.Style = style;
        const int16_t line[] = {1, 5, 15, 5, 9, 5};
        PainterFillPolygon(&s.P, &clip, line, 3);
        PainterFillPolygon(&s.P, &clip, line, 1);
        s.P.Style = nullptr;
        const int16_t square[] = {2, 2, 8, 2, 8, 8, 2, 8};
        PainterFillPolygon(&s.P, &clip, square, 4);
        EXPECT_EQ(s.Count(red), 0);
        EXPECT_EQ(s.P.LockCount, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, ShapeTest, ::testing::Values(&pixeltest::kRgb32, &pixeltest::kRgb16),
                         [](const auto& info) { return info.param->BitCount == 16 ? "R16" : "R32"; });
