/*
 * Checks the pixel and video format helpers by handing them small hand-built formats and comparing
 * exact masks, names, sizes and rectangles. Two builders supply many of the inputs: one marks a
 * format as FourCC, the other goes through PixelFormatSetRgb, so those RGB cases depend on that
 * function too. Before a YUV colour is mapped, PixelFormatSetYuvMasks fills the masks that say
 * where its bytes go. Several tests change one field of a shared format at a time, so the order of
 * their statements matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/pixel_format.h"

namespace {

PixelFormat FourCCFormat(FourCC fourcc) {
    PixelFormat f{};
    f.Flags = PF_FOURCC;
    f.FourCC = fourcc;
    return f;
}

PixelFormat RgbFormat(int bits, int r, int g, int b) {
    PixelFormat f{};
    PixelFormatSetRgb(&f, bits, r, g, b, 0, 0, 0);
    return f;
}

}  // namespace

// Fields are stacked upwards from blue: for 5:6:5 blue takes bits 0 to 4, green 5 to 10 and red 11
// to 15. The FourCC set beforehand must survive the call.
TEST(PixelFormatSetRgb, BuildsMasksFromTheLowBitUp) {
    PixelFormat f{};
    f.FourCC = FCC("KEEP");
    EXPECT_EQ(PixelFormatSetRgb(&f, 16, 5, 6, 5, 0, 0, 0), &f);
    EXPECT_EQ(f.Flags, PF_RGB);
    EXPECT_EQ(f.BitCount, 16);
    EXPECT_EQ(f.RMask, 0xF800u);
    EXPECT_EQ(f.GMask, 0x07E0u);
    EXPECT_EQ(f.BMask, 0x001Fu);
    EXPECT_EQ(f.FourCC, FCC("KEEP"));
    // 5:5:5 with one bit unused above green.
    PixelFormatSetRgb(&f, 16, 5, 5, 5, 1, 0, 0);
    EXPECT_EQ(f.RMask, 0xF800u);
    EXPECT_EQ(f.GMask, 0x03E0u);
    // A blue shift and a gap above blue.
    PixelFormatSetRgb(&f, 32, 8, 8, 8, 0, 2, 4);
    // The last two arguments are the gap above blue and the blue shift: blue covers bits 4 to 11,
    // two bits are skipped, green starts at 14 and red at 22.
    EXPECT_EQ(f.BMask, 0xFF0u);
    EXPECT_EQ(f.GMask, 0x3FC000u);
    EXPECT_EQ(f.RMask, 0x3FC00000u);
    // A field of 32 bits is all ones; one shifted to 32 or beyond is empty.
    PixelFormatSetRgb(&f, 32, 8, 0, 32, 0, 0, 0);
    EXPECT_EQ(f.BMask, 0xFFFFFFFFu);
    EXPECT_EQ(f.RMask, 0u);
}

TEST(PixelFormatToFourCC, NamesRgbAndNormalisesYuv) {
    PixelFormat r16 = RgbFormat(16, 5, 6, 5);
    EXPECT_EQ(PixelFormatToFourCC(&r16), FCC("R16_"));
    r16.Flags |= PF_NOFOURCC;
    EXPECT_EQ(PixelFormatToFourCC(&r16), 0u);
    PixelFormat r32 = RgbFormat(32, 8, 8, 8);
    EXPECT_EQ(PixelFormatToFourCC(&r32), FCC("R32_"));
    PixelFormat r24 = RgbFormat(24, 8, 8, 8);
    EXPECT_EQ(PixelFormatToFourCC(&r24), FCC("R24_"));
    // Filled in by hand because RgbFormat puts blue lowest and this layout has red there. The name
    // says 15, the bits the masks cover, although BitCount is 16.
    PixelFormat b15{};
    b15.Flags = PF_RGB;
    b15.BitCount = 16;
    b15.RMask = 0x1F;
    b15.GMask = 0x3E0;
    b15.BMask = 0x7C00;
    EXPECT_EQ(PixelFormatToFourCC(&b15), FCC("B15_"));
    PixelFormat odd = RgbFormat(16, 4, 4, 4);
    EXPECT_EQ(PixelFormatToFourCC(&odd), 0u);

    // Each pair is an input code and its expected result. YV12 and I420 store U and V in opposite
    // order yet share one result, so plane order can't be read from it. DIVX has no alias and
    // comes back unchanged.
    const std::pair<const char*, const char*> names[] = {
        {"YV12", "I420"}, {"IYUV", "I420"}, {"V422", "YUY2"}, {"YUNV", "YUY2"},
        {"YUYV", "YUY2"}, {"Y422", "UYVY"}, {"UYNV", "UYVY"}, {"IMC2", "IMC4"},
        {"YVU9", "YUV9"}, {"NV12", "NV12"}, {"DIVX", "DIVX"},
    };
    for (auto [from, to] : names) {
        PixelFormat f = FourCCFormat(MakeFourCC(from[0], from[1], from[2], from[3]));
        EXPECT_EQ(PixelFormatToFourCC(&f), MakeFourCC(to[0], to[1], to[2], to[3])) << from;
    }
    // Flags name a format even with no FourCC set. With both flags present, as in the last row,
    // 4:2:0 wins.
    const std::pair<uint32_t, const char*> flags[] = {
        {PF_YUV420, "I420"}, {PF_YUV420_PITCH, "IMC4"}, {PF_YUV422, "YV16"},
        {PF_YUV410, "YUV9"}, {PF_YUV420 | PF_YUV422, "I420"}};
    for (auto [flag, to] : flags) {
        PixelFormat f{};
        f.Flags = flag;
        EXPECT_EQ(PixelFormatToFourCC(&f), MakeFourCC(to[0], to[1], to[2], to[3])) << to;
    }
}

TEST(PixelFormatFamilies, ClassifyByFlagsAndFourCC) {
    struct Case {
        const char* fourcc;  // null: flags only
        uint32_t flags;
        int p420, p422, p444, packed, yuv, compressed, bpp;
        // Right shifts from luma to chroma width, height and pitch. NV12 and IMC2 halve the chroma
        // width but keep the full pitch, hence 1, 1, 0.
        int xs, ys, ps;
    };
    const Case cases[] = {
        {"I420", 0, 1, 0, 0, 0, 1, 0, 8, 1, 1, 1},
        {"YV12", 0, 1, 0, 0, 0, 1, 0, 8, 1, 1, 1},
        {"NV12", 0, 1, 0, 0, 0, 1, 0, 8, 1, 1, 0},
        {"IMC2", 0, 1, 0, 0, 0, 1, 0, 8, 1, 1, 0},
        {"YV16", 0, 0, 1, 0, 0, 1, 0, 8, 1, 0, 1},
        {"YVU9", 0, 0, 0, 0, 0, 1, 0, 8, 2, 2, 2},
        {"YUY2", 0, 0, 0, 0, 1, 1, 0, 16, 0, 0, 0},
        {"VYUY", 0, 0, 0, 0, 1, 1, 0, 16, 0, 0, 0},
        {"DIVX", 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
        {nullptr, PF_YUV420_PITCH, 1, 0, 0, 0, 1, 0, 8, 1, 1, 0},
        {nullptr, PF_YUV422, 0, 1, 0, 0, 1, 0, 8, 1, 0, 1},
        {nullptr, PF_YUV444, 0, 0, 1, 0, 1, 0, 8, 0, 0, 0},
        {nullptr, PF_YUV410, 0, 0, 0, 0, 1, 0, 8, 2, 2, 2},
    };
    for (const Case& c : cases) {
        PixelFormat f{};
        f.Flags = c.flags;
        if (c.fourcc)
            f = FourCCFormat(MakeFourCC(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]));
        SCOPED_TRACE(c.fourcc ? c.fourcc : "flags");
        EXPECT_EQ(PixelFormatIsPlanar420(&f), c.p420);
        EXPECT_EQ(PixelFormatIsPlanar422(&f), c.p422);
        EXPECT_EQ(PixelFormatIsPlanar444(&f), c.p444);
        EXPECT_EQ(PixelFormatIsPacked422(&f), c.packed);
        EXPECT_EQ(PixelFormatIsYuv(&f), c.yuv);
        EXPECT_EQ(PixelFormatIsCompressed(&f), c.compressed);
        EXPECT_EQ(PixelFormatBitsPerPixel(&f), c.bpp);
        // Starting at -1 proves that the shifts are written even when the call returns 0, as for
        // YUY2 and DIVX.
        int xs = -1, ys = -1, ps = -1;
        // The last term covers YVU9 and PF_YUV410, which have chroma planes but belong to none of
        // the three planar families.
        EXPECT_EQ(PixelFormatGetChromaShift(&f, &xs, &ys, &ps),
                  c.p420 || c.p422 || c.p444 || (c.yuv && !c.packed));
        EXPECT_EQ(xs, c.xs);
        EXPECT_EQ(ys, c.ys);
        EXPECT_EQ(ps, c.ps);
    }
    // A FourCC without the FourCC flag names nothing.
    PixelFormat bare{};
    bare.FourCC = FCC("I420");
    EXPECT_EQ(PixelFormatIsYuv(&bare), 0);
    EXPECT_EQ(PixelFormatGetChromaShift(&bare, nullptr, nullptr, nullptr), 0);
    PixelFormat rgb = RgbFormat(16, 5, 6, 5);
    EXPECT_EQ(PixelFormatBitsPerPixel(&rgb), 16);
}

// RMask, GMask and BMask hold Y, U and V here. For packed formats they mark bytes of a
// little-endian 32-bit word: YUY2 stores Y U Y V, so Y is 0x00FF00FF. For planar formats the byte
// position gives the plane order: YV12 has V second, at 0xFF00.
TEST(PixelFormatSetYuvMasks, PlacesEachPlaneOrByte) {
    struct Case {
        const char* fourcc;
        uint32_t y, u, v;
        int bits;
    };
    const Case cases[] = {
        {"YUY2", 0x00FF00FF, 0x0000FF00, 0xFF000000, 16},
        {"UYVY", 0xFF00FF00, 0x000000FF, 0x00FF0000, 16},
        {"YVYU", 0x00FF00FF, 0xFF000000, 0x0000FF00, 16},
        {"VYUY", 1, 2, 3, 16},
        {"I420", 0xFF, 0xFF00, 0xFF0000, 8},
        {"YV12", 0xFF, 0xFF0000, 0xFF00, 8},
        {"YVU9", 0xFF, 0xFF0000, 0xFF00, 8},
        {"DIVX", 1, 2, 3, 0},
    };
    for (const Case& c : cases) {
        PixelFormat f = FourCCFormat(MakeFourCC(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]));
        // Marker values reveal which formats leave the masks alone: VYUY and DIVX keep 1, 2, 3,
        // though VYUY still gets its bit count.
        f.RMask = 1;
        f.GMask = 2;
        f.BMask = 3;
        PixelFormatSetYuvMasks(&f);
        EXPECT_EQ(f.RMask, c.y) << c.fourcc;
        EXPECT_EQ(f.GMask, c.u) << c.fourcc;
        EXPECT_EQ(f.BMask, c.v) << c.fourcc;
        EXPECT_EQ(f.BitCount, c.bits) << c.fourcc;
    }
}

// FourCC formats compare by code and ignore bit count and masks; RGB formats compare masks and
// ignore the code. Codes aren't normalised first, so I420 and YV12 differ.
TEST(PixelFormatEqual, ComparesOnlyWhatTheFlagsUse) {
    PixelFormat a = FourCCFormat(FCC("I420"));
    PixelFormat b = a;
    b.BitCount = 12;
    b.RMask = 5;
    EXPECT_EQ(PixelFormatEqual(&a, &b), 1);
    b.FourCC = FCC("YV12");
    EXPECT_EQ(PixelFormatEqual(&a, &b), 0);
    PixelFormat r = RgbFormat(16, 5, 6, 5);
    PixelFormat s = r;
    s.FourCC = FCC("XXXX");
    EXPECT_EQ(PixelFormatEqual(&r, &s), 1);
    s.GMask = 0x3E0;
    EXPECT_EQ(PixelFormatEqual(&r, &s), 0);
    s = r;
    s.Flags |= PF_INVERTED;
    EXPECT_EQ(PixelFormatEqual(&r, &s), 0);
}

// Colours arrive with red in the low byte. Each component keeps as many top bits as its mask has:
// 0x80 becomes 0x10 in five bits and 0x20 in six, so 0x808080 gives 0x8000 + 0x0400 + 0x0010 =
// 0x8410.
TEST(PixelFormatMapColor, RgbTopBitsAndYuvBytes) {
    PixelFormat r16 = RgbFormat(16, 5, 6, 5);
    EXPECT_EQ(PixelFormatMapColor(0x0000FF, &r16), 0xF800u);
    EXPECT_EQ(PixelFormatMapColor(0x00FF00, &r16), 0x07E0u);
    EXPECT_EQ(PixelFormatMapColor(0x808080, &r16), 0x8410u);
    // White maps to 0xFFFF and inverts to 0, so the bits above the 16 in use stay clear.
    r16.Flags |= PF_INVERTED;
    EXPECT_EQ(PixelFormatMapColor(0xFFFFFF, &r16), 0u);
    PixelFormat b32{};
    b32.Flags = PF_RGB;
    b32.RMask = 0xFF;
    b32.GMask = 0xFF00;
    b32.BMask = 0xFF0000;
    EXPECT_EQ(PixelFormatMapColor(0x123456, &b32), 0x123456u);
    // A mask in the top byte still receives the component.
    PixelFormat top{};
    top.Flags = PF_RGB;
    top.RMask = 0xFF000000;
    EXPECT_EQ(PixelFormatMapColor(0xAB, &top), 0xAB000000u);

    PixelFormat yuy2 = FourCCFormat(FCC("YUY2"));
    PixelFormatSetYuvMasks(&yuy2);
    uint32_t red = PixelFormatMapColor(0x0000FF, &yuy2);
    // Fixed-point conversion in which 8192 stands for 1.0 and division truncates towards zero: y =
    // 65 + 16 = 81, u = -37 + 128 = 91, v = 111 + 128 = 239.
    int y = (2105 * 255) / 8192 + 16;
    int u = (-1212 * 255) / 8192 + 128;
    int v = (3596 * 255) / 8192 + 128;
    EXPECT_EQ(red & 0xFF, uint32_t(y));
    EXPECT_EQ((red >> 16) & 0xFF, uint32_t(y));
    EXPECT_EQ((red >> 8) & 0xFF, uint32_t(u));
    EXPECT_EQ(red >> 24, uint32_t(v));
    yuy2.Flags |= PF_INVERTED;
    EXPECT_EQ(PixelFormatMapColor(0x0000FF, &yuy2), red ^ 0xFFFFFFFF);
    PixelFormat i420 = FourCCFormat(FCC("I420"));
    PixelFormatSetYuvMasks(&i420);
    EXPECT_EQ(PixelFormatMapColor(0, &i420), 0x808010u);
}

// The size is the magnitude of pitch times height, plus the chroma planes scaled by their shifts.
// I420 takes 176 * 144 = 25344 plus 2 * 88 * 72 = 12672, together 38016.
TEST(VideoFormat, FrameSizePitchAndEquality) {
    VideoFormat v{};
    v.PixelFormat = FourCCFormat(FCC("I420"));
    v.Width = 176;
    v.Height = 144;
    v.Pitch = 176;
    EXPECT_EQ(VideoFormatFrameSize(&v), 38016);
    v.Pitch = -176;
    EXPECT_EQ(VideoFormatFrameSize(&v), 38016);
    v.PixelFormat = FourCCFormat(FCC("YVU9"));
    v.Pitch = 160;
    v.Height = 120;
    EXPECT_EQ(VideoFormatFrameSize(&v), 21600);
    v.PixelFormat = FourCCFormat(FCC("YV16"));
    EXPECT_EQ(VideoFormatFrameSize(&v), 2 * 160 * 120);
    v.PixelFormat.Flags = PF_YUV444;
    EXPECT_EQ(VideoFormatFrameSize(&v), 3 * 160 * 120);
    v.PixelFormat = RgbFormat(16, 5, 6, 5);
    EXPECT_EQ(VideoFormatFrameSize(&v), 160 * 120);

    // 101 pixels of 2 bytes make 202, rounded up to a multiple of four. The return value is the
    // bits per pixel. The YV12 case below keeps a pitch of 101, without rounding.
    v.Width = 101;
    EXPECT_EQ(VideoFormatSetPitch(&v), 16);
    EXPECT_EQ(v.Pitch, 204);
    v.PixelFormat = PixelFormat{};
    v.PixelFormat.Flags = PF_PALETTE;
    // 101 pixels of 4 bits need 50.5 bytes: 51 whole ones, then 52 after alignment.
    v.PixelFormat.BitCount = 4;
    EXPECT_EQ(VideoFormatSetPitch(&v), 4);
    EXPECT_EQ(v.Pitch, 52);
    v.PixelFormat = FourCCFormat(FCC("YV12"));
    EXPECT_EQ(VideoFormatSetPitch(&v), 8);
    EXPECT_EQ(v.Pitch, 101);

    VideoFormat w = v;
    w.Direction = DIR_SWAPXY;
    w.Aspect = 0x20000;
    EXPECT_EQ(VideoFormatEqual(&v, &w), 1);
    w.Pitch = 102;
    EXPECT_EQ(VideoFormatEqual(&v, &w), 0);
    w = v;
    w.PixelFormat.FourCC = FCC("I420");
    EXPECT_EQ(VideoFormatEqual(&v, &w), 0);
}

TEST(Rect, ClipAndOrientation) {
    VideoFormat f{};
    f.Width = 320;
    f.Height = 240;
    struct ClipCase {
        Rect in, out;
    };
    // Moving an edge to 0 also shrinks the size: x -10 with width 50 leaves 40. A rectangle wholly
    // outside in x ends with x and width 0, while y and height stay as they were.
    const ClipCase clips[] = {
        {{-10, -20, 50, 60}, {0, 0, 40, 40}},
        {{300, 200, 50, 60}, {300, 200, 20, 40}},
        {{400, 10, 50, 60}, {0, 10, 0, 60}},
        {{-100, 10, 50, 60}, {0, 10, 0, 60}},
    };
    for (const ClipCase& c : clips) {
        Rect r = c.in;
        EXPECT_EQ(RectClip(&r, &f), &r);
        EXPECT_EQ(RectEqual(&r, &c.out), 1) << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }

    const Rect display{10, 20, 30, 40};
    Rect out;
    f.Direction = DIR_SWAPXY;
    VideoFormatRectToPhysical(&display, &out, &f);
    Rect expect{20, 10, 40, 30};
    EXPECT_EQ(RectEqual(&out, &expect), 1);
    f.Direction = DIR_MIRRORX;
    VideoFormatRectToPhysical(&display, &out, &f);
    expect = Rect{320 - 30 - 10, 20, 30, 40};
    EXPECT_EQ(RectEqual(&out, &expect), 1);
    f.Direction = DIR_MIRRORY;
    f.PixelFormat.Flags = PF_HALFSIZE;
    VideoFormatRectToPhysical(&display, &out, &f);
    // Halving comes before mirroring, and the mirror uses the full height: y 20 and height 40
    // become 10 and 20, then 240 - 20 - 10 = 210.
    expect = Rect{5, 240 - 20 - 10, 15, 20};
    EXPECT_EQ(RectEqual(&out, &expect), 1);
    // A null rectangle stands for the whole surface, which is neither halved nor mirrored.
    VideoFormatRectToPhysical(nullptr, &out, &f);
    expect = Rect{0, 0, 320, 240};
    EXPECT_EQ(RectEqual(&out, &expect), 1);

    // Logical undoes physical for every orientation inside the surface.
    f.PixelFormat.Flags = 0;
    const Rect logical{8, 12, 30, 40};
    for (uint32_t d = 0; d < 8; ++d) {
        f.Direction = d;
        // Width and Height describe the physical surface, so they trade places under a swap; the
        // logical area stays 320 by 240.
        f.Width = (d & DIR_SWAPXY) ? 240 : 320;
        f.Height = (d & DIR_SWAPXY) ? 320 : 240;
        Rect phys, back;
        VideoFormatRectToPhysical(&logical, &phys, &f);
        VideoFormatRectToLogical(&phys, &back, &f);
        EXPECT_EQ(RectEqual(&back, &logical), 1) << "direction " << d;
    }
    f.Direction = 0;
    f.PixelFormat.Flags = PF_HALFSIZE;
    Rect surface{1, 2, 3, 4};
    VideoFormatRectToLogical(&surface, &out, &f);
    expect = Rect{2, 4, 6, 8};
    EXPECT_EQ(RectEqual(&out, &expect), 1);
}

// With the first two directions 0 the third comes back unchanged. Two swaps cancel, as do two
// equal mirrors when no swap is involved.
TEST(DirectionCombine, ComposesSwapsAndMirrors) {
    for (uint32_t d = 0; d < 8; ++d)
        EXPECT_EQ(DirectionCombine(0, 0, d), d);
    EXPECT_EQ(DirectionCombine(DIR_SWAPXY, 0, 0), DIR_SWAPXY);
    EXPECT_EQ(DirectionCombine(0, DIR_SWAPXY, 0), DIR_SWAPXY);
    EXPECT_EQ(DirectionCombine(DIR_SWAPXY, DIR_SWAPXY, 0), 0u);
    EXPECT_EQ(DirectionCombine(DIR_MIRRORX, DIR_MIRRORX, 0), 0u);
    // With the swap in effect, a mirror in x of one side is a mirror in y of the other.
    EXPECT_EQ(DirectionCombine(0, DIR_MIRRORX, DIR_SWAPXY), DIR_SWAPXY | DIR_MIRRORY);
    EXPECT_EQ(DirectionCombine(DIR_SWAPXY | DIR_MIRRORX, 0, 0), DIR_SWAPXY | DIR_MIRRORY);
    EXPECT_EQ(DirectionCombine(DIR_MIRRORY, 0, 0), DIR_MIRRORY);
}

TEST(SurfaceFillRect, FillsEachDepthWithinTheRectangle) {
    struct Case {
        int bits;
        uint32_t value;
        int x, width;
        std::vector<uint8_t> row;  // the first 8 bytes of a filled row
    };
    // Below 8 bits the value repeats across each byte: 2 in two bits is binary 10 four times,
    // 0xAA. At 8 bits 0x1C7 is cut to 0xC7, wider pixels are stored low byte first, and 24 bits
    // writes nothing.
    const Case cases[] = {
        {1, 1, 0, 16, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}},
        {2, 2, 0, 8, {0xAA, 0xAA, 0, 0, 0, 0, 0, 0}},
        {4, 3, 0, 8, {0x33, 0x33, 0x33, 0x33, 0, 0, 0, 0}},
        {8, 0x1C7, 2, 3, {0, 0, 0xC7, 0xC7, 0xC7, 0, 0, 0}},
        {16, 0xBEEF, 1, 2, {0, 0, 0xEF, 0xBE, 0xEF, 0xBE, 0, 0}},
        {32, 0x11223344, 1, 1, {0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}},
        {24, 0xFFFFFF, 0, 2, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> surface(4 * 16, 0);
        SurfaceFillRect(surface.data(), 16, c.x, 1, c.width, 2, c.bits, c.value);
        for (int row = 0; row < 4; ++row)
            for (int i = 0; i < 8; ++i) {
                uint8_t want = (row == 1 || row == 2) ? c.row[size_t(i)] : 0;
                EXPECT_EQ(surface[size_t(row * 16 + i)], want)
                    << c.bits << " bits, row " << row << " byte " << i;
            }
    }
    std::vector<uint8_t> surface(16, 0);
    SurfaceFillRect(surface.data(), 4, 0, 0, 0, 4, 8, 0xFF);
    SurfaceFillRect(surface.data(), 4, 0, 0, 4, -1, 8, 0xFF);
    EXPECT_EQ(surface, std::vector<uint8_t>(16, 0));
}
