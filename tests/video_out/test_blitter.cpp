// The blitter's records and bookkeeping: plane sets, step codes, the rule choice and its
// cache, the rectangle fitting, plane start pointers and the strip runs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "runtime/cpu.h"
#include "runtime/errors.h"
#include "tests/video_out/blit_test_support.h"
#include "video_out/blit_routines.h"
#include "video_out/blitter.h"

namespace {

// These tests go from the blitter's small helpers (plane allocation, step codes, format classes)
// through the choice of a rule to whole blits checked by their pixels. A whole blit runs in a
// fixed order: BlitterCreate, BlitterPrepare to compile for two formats and a BlitFx, the
// rectangles through BlitterSetRects or by direct assignment, BlitterRun, then BlitterFree.
// Several tests read or overwrite Program[0] to see state that the calls do not return. The
// formats and the one-to-one BlitFx defined first are shared by the tests after them.
BlitFx BlitterOneToOne(uint32_t direction = 0) {
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
    fx.Direction = direction;
    return fx;
}

const PixelFormat BLITTER_RGB565 = BlitTestRgb(16, 0xF800, 0x07E0, 0x001F);
const PixelFormat BLITTER_RGB888 = BlitTestRgb(24, 0xFF0000, 0xFF00, 0xFF);
const PixelFormat BLITTER_RGB8888 = BlitTestRgb(32, 0xFF0000, 0xFF00, 0xFF);

TEST(Blitter, PlaneSetAllocAlignsPlanesAndStoresTheRawBlock) {
    VideoFormat f{};
    f.Width = 37;
    f.Height = 21;
    f.PixelFormat = BlitTestYuv(PF_YUV420);
    VideoFormatSetPitch(&f);
    PlaneSet planes;
    // Filling the set with ones proves that the allocation itself clears the unused fourth
    // pointer.
    std::memset(&planes, 0xFF, sizeof planes);
    ASSERT_EQ(PlaneSetAlloc(&planes, &f), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(planes.Plane[i], nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(planes.Plane[i]) % 16, 0u);
        void* raw = nullptr;
        // The address the allocator returned is kept in the bytes just before the aligned plane,
        // since the plane pointer alone cannot tell where its block began.
        std::memcpy(&raw, planes.Plane[i] - sizeof(void*), sizeof raw);
        // Together the two bounds say that the stored pointer fits between block start and plane,
        // and that alignment skips at most 15 bytes.
        EXPECT_LE(static_cast<uint8_t*>(raw) + sizeof(void*), planes.Plane[i]);
        EXPECT_GT(static_cast<uint8_t*>(raw) + sizeof(void*) + 16, planes.Plane[i]);
    }
    EXPECT_EQ(planes.Plane[3], nullptr);
    // The chroma planes hold (Height >> 1) rows of (Pitch >> 1) bytes.
    std::memset(planes.Plane[1], 1, size_t(f.Height >> 1) * size_t(f.Pitch >> 1));
    PlaneSetFree(&planes);
    for (uint8_t* plane : planes.Plane)
        EXPECT_EQ(plane, nullptr);
}

// In 32 bits 0x7FFFFFF0 x 0x7FFFFFF0 wraps to 256, a size that would be granted, so the sizes must
// be computed wider or checked. The set is left uninitialised on purpose: on failure the pointers
// must still come back null.
TEST(Blitter, PlaneSetAllocRefusesSizesBeyondMemory) {
    VideoFormat f{};
    f.Width = f.Pitch = 0x7FFFFFF0;
    f.Height = 0x7FFFFFF0;
    f.PixelFormat = BlitTestYuv(PF_YUV444);
    PlaneSet planes;
    EXPECT_EQ(PlaneSetAlloc(&planes, &f), ERR_OUTOFMEMORY);
    for (uint8_t* plane : planes.Plane)
        EXPECT_EQ(plane, nullptr);
}

// The code is the source step per destination pixel in sixteenths, 0x100000 / scale: double size
// gives 8, and triple size 5.33, cut to 5. Scales within 3 percent of one give 16, as do 0 and
// negative ones. With the palette flag the step goes to a coarser value: 1.4 would be 11.4 and
// becomes 8, 1.2 would be 13.3 and becomes 16.
TEST(Blitter, ScaleCodes) {
    struct Case {
        int Scale;
        int PaletteFlag;
        int Code;
    } cases[] = {
        {0x10000, 0, 16}, {0x10000 * 103 / 100, 0, 16}, {0x10000 * 97 / 100, 0, 16},
        {0x20000, 0, 8},  {0x8000, 0, 32},              {0x30000, 0, 5},
        {0, 0, 16},       {-5, 0, 16},                  {0x40000, 0, 4},
        {0x4000, 0, 64},  {0x10000 * 14 / 10, 1, 8},    {0x10000 * 12 / 10, 1, 16},
        {1, 0, 1048576},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BlitScaleCode(c.Scale, c.PaletteFlag), c.Code) << std::hex << c.Scale;
}

// The second argument changes the class of the same format: planar YUV is 12 or 10, packed YUV 13
// or 11, an 8-bit palette 14 or 4. A FourCC that is no raw pixel layout gives -1.
TEST(Blitter, FormatClasses) {
    PixelFormat palette{};
    palette.Flags = PF_PALETTE;
    struct Case {
        PixelFormat Format;
        int BitCount;  // palettes only
        int Yuv;
        int Class;
    } cases[] = {
        {BlitTestYuv(PF_YUV420), 0, 1, 12}, {BlitTestYuv(PF_YUV420), 0, 0, 10},
        {BlitTestFourCC("YUY2"), 0, 1, 13}, {BlitTestFourCC("UYVY"), 0, 0, 11},
        {palette, 1, 1, 1},                 {palette, 2, 0, 2},
        {palette, 4, 1, 3},                 {palette, 8, 1, 14},
        {palette, 8, 0, 4},                 {BlitTestRgb(8, 0xE0, 0x1C, 0x3), 0, 0, 5},
        {BLITTER_RGB565, 0, 1, 6},          {BLITTER_RGB888, 0, 0, 7},
        {BLITTER_RGB8888, 0, 0, 8},         {BlitTestFourCC("MJPG"), 0, 1, -1},
    };
    for (const Case& c : cases) {
        PixelFormat f = c.Format;
        if (c.BitCount)
            f.BitCount = c.BitCount;
        EXPECT_EQ(BlitFormatClass(&f, c.Yuv), c.Class) << f.Flags << " " << f.BitCount;
    }
}

// Code is the step in sixteenths of a source pixel, used on both axes: 16 is one to one, 8 doubles
// and 32 halves.
struct RuleCase {
    const char* Name;
    PixelFormat Dst;
    PixelFormat Src;
    int Code;
    uint32_t Direction;
    uint32_t Cpu;
    int Rule;
};

// The format is taken by value, so flagging it leaves the shared constants as they are.
PixelFormat WmmxBuffer(PixelFormat f) {
    f.Flags |= PF_WMMX_BUFFER;
    return f;
}

// Neighbouring cases differ in one property, to show where a special rule gives way to the general
// one: 4:2:0 at one to one has its own rule for 32 bits but not for 24, doubling has one for 16
// bits but not for 32, and turning the picture rules out the WMMX routine.
TEST(Blitter, CompileChoosesTheFirstMatchingRule) {
    PixelFormat palette8{}, palette4{}, palette1{};
    palette8.Flags = palette4.Flags = palette1.Flags = PF_PALETTE;
    palette8.BitCount = 8;
    palette4.BitCount = 4;
    palette1.BitCount = 1;
    const PixelFormat yuv420 = BlitTestYuv(PF_YUV420), yuv422 = BlitTestYuv(PF_YUV422);
    const PixelFormat yuv444 = BlitTestYuv(PF_YUV444);
    const RuleCase cases[] = {
        {"rgb to rgb", BLITTER_RGB565, BLITTER_RGB8888, 16, 0, 0, BLIT_RULE_RGB},
        {"palette to rgb", BLITTER_RGB888, palette8, 8, 0, 0, BLIT_RULE_RGB},
        {"rgb to planar", yuv420, BLITTER_RGB565, 16, 0, 0, BLIT_RULE_RGB_TO_PLANAR},
        {"planar copy", yuv420, yuv420, 16, 0, 0, BLIT_RULE_PLANAR_TO_PLANAR},
        {"444 to 420", yuv420, yuv444, 16, 0, 0, BLIT_RULE_PLANAR_TO_PLANAR},
        {"422 turned", yuv422, yuv422, 16, DIR_SWAPXY, 0, BLIT_RULE_NONE},
        {"to yuy2", BlitTestFourCC("YUY2"), yuv420, 16, 0, 0, BLIT_RULE_TO_PACKED},
        {"410 to yuy2", BlitTestFourCC("YUY2"), BlitTestYuv(PF_YUV410), 16, 0, 0, BLIT_RULE_NONE},
        {"grey palette", palette4, yuv420, 8, 0, 0, BLIT_RULE_GREY_PALETTE},
        {"wmmx scaled", WmmxBuffer(BLITTER_RGB565), WmmxBuffer(yuv420), 32, 0, CPU_FLAG_IWMMXT,
         BLIT_RULE_WMMX_SCALED},
        {"wmmx", WmmxBuffer(BLITTER_RGB565), WmmxBuffer(yuv420), 11, 0, CPU_FLAG_IWMMXT,
         BLIT_RULE_WMMX},
        {"wmmx turned", WmmxBuffer(BLITTER_RGB565), WmmxBuffer(yuv420), 11, DIR_SWAPXY,
         CPU_FLAG_IWMMXT, BLIT_RULE_YUV_TO_RGB},
        {"420 one 32", BLITTER_RGB8888, yuv420, 16, 0, 0, BLIT_RULE_420_ONE},
        {"420 one 24", BLITTER_RGB888, yuv420, 16, 0, 0, BLIT_RULE_YUV_TO_RGB},
        {"420 double", BLITTER_RGB565, yuv420, 8, 0, 0, BLIT_RULE_420_DOUBLE},
        {"420 double 32", BLITTER_RGB8888, yuv420, 8, 0, 0, BLIT_RULE_YUV_TO_RGB},
        {"420 half", BLITTER_RGB565, yuv420, 32, 0, 0, BLIT_RULE_420_HALF},
        {"422 to rgb", BLITTER_RGB565, yuv422, 16, 0, 0, BLIT_RULE_YUV_TO_RGB},
        {"to palette 8", palette8, yuv420, 16, 0, 0, BLIT_RULE_YUV_TO_RGB},
        {"to palette 1", palette1, yuv420, 16, 0, 0, BLIT_RULE_YUV_TO_RGB},
        {"packed to rgb", BLITTER_RGB565, BlitTestFourCC("YUY2"), 16, 0, 0, BLIT_RULE_NONE},
    };
    for (const RuleCase& c : cases) {
        BlitProgram p{};
        p.Allocator = HeapAllocator();
        p.CpuCaps = c.Cpu;
        BlitFx fx = BlitterOneToOne(c.Direction);
        // This inverts the step code: 0x100000 / 11 = 95325, and dividing 0x100000 by that gives
        // 11 again.
        fx.ScaleX = fx.ScaleY = 0x100000 / c.Code;
        // The result is not checked, because some cases expect that no rule matches.
        BlitCompile(&p, &c.Dst, &c.Src, &fx, 0);
        EXPECT_EQ(p.Rule, c.Rule) << c.Name;
        std::free(p.Table);
    }
}

// A source flip and DIR_MIRRORY cancel in MirrorY, leaving SourceFlip set. Strips follows
// DIR_SWAPXY, and BLITFX_STRIPS_INVERT toggles it both ways: a turned blit loses its strips and a
// straight one gains them.
TEST(Blitter, DirectionBitsAndStripFlags) {
    struct Case {
        uint32_t Direction;
        uint32_t Flags;
        uint8_t MirrorY, SourceFlip, Strips, StripsReverse;
    } cases[] = {
        {0, 0, 0, 0, 0, 1},
        {DIR_MIRRORX, 0, 0, 0, 0, 0},
        {DIR_MIRRORY, BLITFX_SOURCE_FLIP, 0, 1, 0, 1},
        {0, BLITFX_SOURCE_FLIP | BLITFX_REVERSE, 1, 1, 0, 0},
        {DIR_MIRRORY, BLITFX_SOURCE_FLIP | BLITFX_REVERSE, 1, 0, 0, 0},
        {DIR_SWAPXY, 0, 0, 0, 1, 1},
        {DIR_SWAPXY | DIR_MIRRORY, BLITFX_SOURCE_FLIP, 1, 0, 1, 0},
        {DIR_SWAPXY, BLITFX_STRIPS_INVERT, 0, 0, 0, 1},
        {0, BLITFX_STRIPS_INVERT, 0, 0, 1, 1},
        {DIR_SWAPXY | DIR_MIRRORY, BLITFX_REVERSE, 1, 0, 1, 1},
    };
    for (const Case& c : cases) {
        BlitProgram p{};
        p.Allocator = HeapAllocator();
        BlitFx fx = BlitterOneToOne(c.Direction);
        fx.Flags = c.Flags;
        PixelFormat src = BlitTestYuv(PF_YUV420);
        BlitCompile(&p, &BLITTER_RGB565, &src, &fx, 0);
        EXPECT_EQ(p.MirrorY, c.MirrorY) << c.Direction << " " << c.Flags;
        EXPECT_EQ(p.SourceFlip, c.SourceFlip) << c.Direction << " " << c.Flags;
        EXPECT_EQ(p.Strips, c.Strips) << c.Direction << " " << c.Flags;
        EXPECT_EQ(p.StripsReverse, c.StripsReverse) << c.Direction << " " << c.Flags;
    }
}

TEST(Blitter, UnchangedKeysKeepTheRoutineAndAnyChangeRecompiles) {
    Blitter* b = BlitterCreate(0, HeapAllocator());
    BlitTestFrame src(BlitTestYuv(PF_YUV420), 16, 16), dst(BLITTER_RGB565, 16, 16);
    BlitFx fx = BlitterOneToOne();
    ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0);
    b->Program[0].Caps = 99;  // a marker only a compilation overwrites
    // Same formats and same effects: the marker must survive, so the call may not compile again.
    ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0);
    EXPECT_EQ(b->Program[0].Caps, 99);
    // One changed effect field is enough to replace the program. The capabilities are then
    // rewritten in the program and also handed out through the last argument.
    fx.Brightness = 1;
    int caps = 0;
    ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, &caps), 0);
    EXPECT_EQ(b->Program[0].Caps, BLITCAPS_ALL);
    EXPECT_EQ(caps, BLITCAPS_ALL);
    BlitterFree(b);
}

// A palette format holds a pointer, so the colours can change while the format itself compares
// equal. Equal keys therefore do not prove that the compiled tables still fit.
TEST(Blitter, PaletteFormatsAlwaysRecompile) {
    Rgba colours[256] = {};
    PixelFormat palette{};
    palette.Flags = PF_PALETTE;
    palette.BitCount = 8;
    palette.Palette = colours;
    BlitTestFrame src(BlitTestYuv(PF_YUV420), 16, 16);
    VideoFormat dst{};
    dst.Width = dst.Height = 16;
    dst.PixelFormat = palette;
    VideoFormatSetPitch(&dst);
    Blitter* b = BlitterCreate(0, HeapAllocator());
    BlitterPrepare(b, &dst, &src.Format, nullptr, nullptr);
    b->Program[0].Caps = 99;
    BlitterPrepare(b, &dst, &src.Format, nullptr, nullptr);
    EXPECT_NE(b->Program[0].Caps, 99);
    BlitterFree(b);
}

// A packed source into RGB matches no rule, and that is reported as ERR_OUTOFMEMORY although no
// allocation failed; callers cannot tell the two apart by the code. Freeing a null blitter is
// allowed.
TEST(Blitter, PrepareWithoutBlitterOrRoutine) {
    BlitTestFrame src(BlitTestFourCC("YUY2"), 16, 16), dst(BLITTER_RGB565, 16, 16);
    EXPECT_EQ(BlitterPrepare(nullptr, &dst.Format, &src.Format, nullptr, nullptr),
              ERR_INVALIDPARAM);
    Blitter* b = BlitterCreate(0, HeapAllocator());
    EXPECT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, nullptr, nullptr), ERR_OUTOFMEMORY);
    BlitterFree(b);
    BlitterFree(nullptr);
}

TEST(Blitter, Nv12DestinationGetsThePortableCopyButNotMirrored) {
    BlitTestFrame src(BlitTestYuv(PF_YUV420), 16, 16), dst(BlitTestFourCC("NV12"), 16, 16);
    Blitter* b = BlitterCreate(0, HeapAllocator());
    // Starting at -1 shows that the 0 was written by the call: this copy offers no capabilities.
    int caps = -1;
    ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, nullptr, &caps), 0);
    EXPECT_EQ(caps, 0);
    EXPECT_EQ(b->Program[0].Rule, BLIT_RULE_ROWS_TO_NV);
    BlitFx mirrored = BlitterOneToOne(DIR_MIRRORX);
    EXPECT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &mirrored, nullptr), ERR_OUTOFMEMORY);
    BlitterFree(b);
}

TEST(Blitter, DebugQueryNamesRuleCapsAndAlignments) {
    BlitTestFrame src(BlitTestYuv(PF_YUV420), 16, 16), dst(BLITTER_RGB565, 16, 16);
    Blitter* b = BlitterCreate(0, HeapAllocator());
    ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, nullptr, nullptr), 0);
    char text[256];
    BlitProgramDescribe(&b->Program[0], text, sizeof text);
    // The expected text holds literal numbers, so renumbering the rules or capability bits, or
    // changing the default alignments, breaks this check. strstr allows other text around it.
    EXPECT_NE(std::strstr(text, "rule 8 entry yes caps 31 align src 2 dst 2 size 4"), nullptr)
        << text;
    BlitterFree(b);
}

// Dst and Src are the rectangles passed in, WantDst and WantSrc what they must hold after fitting.
struct FitCase {
    const char* Name;
    int CodeX, CodeY;
    int SrcAlign, DstAlign, SizeAlign;
    uint32_t Direction;
    Rect Dst, Src;
    Rect WantDst, WantSrc;
};

// Alignments, step codes and direction are written straight into the blitter, without
// BlitterPrepare, so the fitting is tested apart from any routine's own alignments. Both
// rectangles are changed in place.
void BlitterFitWith(Blitter* b, const FitCase& c, Rect* dst, Rect* src) {
    BlitProgram& p = b->Program[0];
    p.SrcAlign = c.SrcAlign;
    p.DstAlign = c.DstAlign;
    p.DstSizeAlign = c.SizeAlign;
    b->ScaleX = c.CodeX;
    b->ScaleY = c.CodeY;
    b->Fx.Direction = c.Direction;
    *dst = c.Dst;
    *src = c.Src;
    BlitterSetRects(b, dst, src);
}

TEST(Blitter, SetRectsCentresCropsAndAligns) {
    // Spare destination is split evenly, (240 - 176) / 2 = 32, and spare source is cropped evenly,
    // (176 - 100) / 2 = 38. A left edge off the alignment moves up: x 3 goes to 8, and width 40 -
    // 5 = 35 drops to 32. Too narrow a rectangle turns negative: x 1 goes to 8, and 3 - 7 = -4
    // rounds down to -8.
    const FitCase cases[] = {
        {"centred", 16, 16, 2, 2, 2, 0, {0, 0, 240, 144}, {0, 0, 176, 144},
         {32, 0, 176, 144}, {0, 0, 176, 144}},
        {"cropped", 16, 16, 2, 2, 2, 0, {0, 0, 100, 144}, {0, 0, 176, 144},
         {0, 0, 100, 144}, {38, 0, 100, 144}},
        {"doubled", 8, 8, 2, 2, 2, 0, {0, 0, 400, 400}, {0, 0, 176, 144},
         {24, 56, 352, 288}, {0, 0, 176, 144}},
        {"size align 4", 16, 16, 2, 2, 4, 0, {0, 0, 30, 30}, {0, 0, 30, 30},
         {0, 0, 28, 28}, {0, 0, 28, 28}},
        {"moved right", 16, 16, 8, 8, 8, 0, {3, 0, 40, 8}, {0, 0, 40, 8},
         {8, 0, 32, 8}, {0, 0, 32, 8}},
        {"turned", 16, 16, 2, 2, 2, DIR_SWAPXY, {0, 0, 144, 200}, {0, 0, 176, 144},
         {0, 12, 144, 176}, {0, 0, 176, 144}},
        {"empty", 16, 16, 8, 8, 8, 0, {1, 0, 3, 8}, {0, 0, 8, 8},
         {8, 0, -8, 8}, {0, 0, -8, 8}},
    };
    // One blitter can serve all cases because BlitterFitWith sets each field that they vary.
    Blitter* b = BlitterCreate(0, HeapAllocator());
    for (const FitCase& c : cases) {
        Rect dst, src;
        BlitterFitWith(b, c, &dst, &src);
        EXPECT_TRUE(RectEqual(&dst, &c.WantDst))
            << c.Name << ": dst " << dst.x << "," << dst.y << " " << dst.width << "x" << dst.height;
        EXPECT_TRUE(RectEqual(&src, &c.WantSrc))
            << c.Name << ": src " << src.x << "," << src.y << " " << src.width << "x" << src.height;
        // The fitted rectangle must also be stored in the blitter, since BlitterRun takes no
        // rectangles.
        EXPECT_TRUE(RectEqual(&b->DstRect, &dst)) << c.Name;
    }
    BlitterFree(b);
}

TEST(Blitter, FitRectRefusesNullAndCentresAtScale) {
    BlitFx fx = BlitterOneToOne();
    Rect d{0, 0, 240, 320}, s{0, 0, 176, 144};
    EXPECT_EQ(BlitFitRect(nullptr, &s, &fx, 2, 2, 0x1000, 0x40000), ERR_INVALIDPARAM);
    EXPECT_EQ(BlitFitRect(&d, nullptr, &fx, 2, 2, 0x1000, 0x40000), ERR_INVALIDPARAM);
    EXPECT_EQ(BlitFitRect(&d, &s, nullptr, 2, 2, 0x1000, 0x40000), ERR_INVALIDPARAM);
    // The refused calls must leave the destination as it was.
    EXPECT_EQ(d.width, 240);
    ASSERT_EQ(BlitFitRect(&d, &s, &fx, 2, 2, 0x1000, 0x40000), 0);
    EXPECT_EQ(d.x, 32);
    EXPECT_EQ(d.width, 176);
    EXPECT_EQ(d.y, 88);
    EXPECT_EQ(d.height, 144);
    // A scale clamped to the maximum of 1.5.
    fx.ScaleX = fx.ScaleY = 0x30000;
    Rect d2{0, 0, 400, 400}, s2{0, 0, 100, 100};
    // Scale 3 is held to 0x18000, so 100 pixels become 150. Centring gives (400 - 150) / 2 = 125,
    // which the alignment of 2 lowers to 124.
    ASSERT_EQ(BlitFitRect(&d2, &s2, &fx, 2, 2, 0x1000, 0x18000), 0);
    EXPECT_EQ(d2.width, 150);
    EXPECT_EQ(d2.x, 124);
}

// Plane starts of pixel (x, y) = (6, 4) of a 16 x 8 frame with pitch 16.
struct StartCase {
    const char* Name;
    PixelFormat Format;
    ptrdiff_t Plane0, Plane1, Plane2;  // offsets from plane 0 of the frame (or plane 1 / 2)
    bool Separate;                     // planes 1 and 2 are their own blocks
};

// The starts come back in the order Y, U, V whatever the storage order, so YV12 has its second
// start beyond its third. For I420 the luma takes 8 x 16 = 128 bytes; U row 2, column 3 at pitch 8
// adds 19, giving 147, and V lies another 32 bytes on. Interleaved NV12 keeps the full pitch: (8 +
// 2) x 16 + 6 = 166 for U and 167 for V.
TEST(Blitter, PlaneStartsOfEveryLayout) {
    const ptrdiff_t p = 16, h = 8;
    const int x = 6, y = 4;
    const ptrdiff_t p0 = y * p + x;
    const StartCase cases[] = {
        {"yuv420", BlitTestYuv(PF_YUV420), p0, (y / 2) * (p / 2) + x / 2, (y / 2) * (p / 2) + x / 2, true},
        {"420 pitch", BlitTestYuv(PF_YUV420_PITCH), p0, (y / 2) * p + x / 2, (y / 2) * p + x / 2, true},
        {"yuv422", BlitTestYuv(PF_YUV422), p0, y * (p / 2) + x / 2, y * (p / 2) + x / 2, true},
        {"yuv444", BlitTestYuv(PF_YUV444), p0, y * p + x, y * p + x, true},
        {"yuv410", BlitTestYuv(PF_YUV410), p0, (y / 4) * (p / 4) + x / 4, (y / 4) * (p / 4) + x / 4, true},
        {"I420", BlitTestFourCC("I420"), p0, h * p + 2 * 8 + 3, h * p + 2 * 8 + 3 + p * h / 4, false},
        {"YV12", BlitTestFourCC("YV12"), p0, h * p + 19 + p * h / 4, h * p + 19, false},
        {"YV16", BlitTestFourCC("YV16"), p0, h * p + 4 * 8 + 3 + p * h / 2, h * p + 35, false},
        {"YVU9", BlitTestFourCC("YVU9"), p0, h * p + 4 + 1 + p * h / 16, h * p + 5, false},
        {"YUV9", BlitTestFourCC("YUV9"), p0, h * p + 5, h * p + 5 + p * h / 16, false},
        {"NV12", BlitTestFourCC("NV12"), p0, (h + 2) * p + 6, (h + 2) * p + 7, false},
        {"NV21", BlitTestFourCC("NV21"), p0, (h + 2) * p + 7, (h + 2) * p + 6, false},
        {"IMC4", BlitTestFourCC("IMC4"), p0, (h + 2) * p + 3, (h + 2) * p + 3 + 8, false},
        {"IMC2", BlitTestFourCC("IMC2"), p0, (h + 2) * p + 3 + 8, (h + 2) * p + 3, false},
        {"YUY2", BlitTestFourCC("YUY2"), y * p + 12, y * p + 13, y * p + 15, false},
        {"YVYU", BlitTestFourCC("YVYU"), y * p + 12, y * p + 15, y * p + 13, false},
        {"UYVY", BlitTestFourCC("UYVY"), y * p + 13, y * p + 12, y * p + 14, false},
        {"VYUY", BlitTestFourCC("VYUY"), y * p + 13, y * p + 14, y * p + 12, false},
        {"565", BLITTER_RGB565, y * p + 12, -1, -1, false},
    };
    static uint8_t planes[3][4096];
    PlaneSet set = {{planes[0], planes[1], planes[2], nullptr}};
    // FourCC and RGB formats get one pointer and null for the rest, so their chroma starts must be
    // worked out from plane 0.
    PlaneSet single = {{planes[0], nullptr, nullptr, nullptr}};
    for (const StartCase& c : cases) {
        int bpp = PixelFormatBitsPerPixel(&c.Format);
        uint8_t* out[3];
        BlitPlaneStarts(&c.Format, c.Separate ? &set : &single, p, int(h), bpp, x, y, out);
        EXPECT_EQ(out[0] - planes[0], c.Plane0) << c.Name;
        // A negative offset marks a format without chroma, where the other starts must be null.
        if (c.Plane1 < 0) {
            EXPECT_EQ(out[1], nullptr) << c.Name;
            continue;
        }
        EXPECT_EQ(out[1] - (c.Separate ? planes[1] : planes[0]), c.Plane1) << c.Name;
        EXPECT_EQ(out[2] - (c.Separate ? planes[2] : planes[0]), c.Plane2) << c.Name;
    }
}

// A turned blit wider than 32 columns runs in strips, forward or from the far end; both give
// the picture of a single call (the strip rule inverted).
TEST(Blitter, TurnedStripsGiveThePictureOfOneCall) {
    std::mt19937 random(35);
    BlitTestFrame src(BlitTestYuv(PF_YUV420), 72, 100);
    src.Randomise(&random);
    std::vector<std::vector<uint8_t>> pictures;
    for (uint32_t flags : {0u, uint32_t(BLITFX_STRIPS_INVERT), uint32_t(BLITFX_REVERSE)}) {
        // Direction is the inner loop, so pictures with even indices are turned and those with odd
        // indices turned and mirrored. The comparison by i % 2 below depends on this order.
        for (uint32_t direction : {uint32_t(DIR_SWAPXY), uint32_t(DIR_SWAPXY | DIR_MIRRORX)}) {
            BlitTestFrame dst(BLITTER_RGB565, 100, 72);
            dst.Fill(0);
            Blitter* b = BlitterCreate(0, HeapAllocator());
            BlitFx fx = BlitterOneToOne(direction);
            fx.Flags = flags;
            ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0);
            EXPECT_EQ(b->Program[0].Strips, flags != BLITFX_STRIPS_INVERT);
            Rect d{0, 0, 100, 72}, s{0, 0, 72, 100};
            BlitterSetRects(b, &d, &s);
            // If fitting cropped the width to 32 or less, there would be no strips to compare.
            EXPECT_EQ(d.width, 100);
            BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1);
            pictures.push_back(dst.Bytes());
            BlitterFree(b);
        }
    }
    for (size_t i = 2; i < pictures.size(); ++i)
        EXPECT_EQ(pictures[i], pictures[i % 2]) << i;
    // The two directions must differ, or the equal pictures above would prove little.
    EXPECT_NE(pictures[0], pictures[1]);
}

TEST(Blitter, EmptyOrOutsideRectanglesDrawNothing) {
    BlitTestFrame src(BlitTestYuv(PF_YUV420), 16, 16), dst(BLITTER_RGB565, 16, 16);
    src.Fill(200);
    Blitter* b = BlitterCreate(0, HeapAllocator());
    ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, nullptr, nullptr), 0);
    // No width, a negative height, a right edge at 24 in a frame of 16, and a left edge at -4. The
    // last two overlap the frame, yet they are dropped whole and not clipped.
    const Rect dsts[] = {{0, 0, 0, 16}, {0, 0, 16, -8}, {8, 0, 16, 16}, {-4, 0, 16, 16}};
    for (const Rect& r : dsts) {
        dst.Fill(0x5A);
        // The rectangles are assigned directly because BlitterSetRects would fit them first.
        b->DstRect = r;
        b->SrcRect = {0, 0, 16, 16};
        BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1);
        for (uint8_t byte : dst.Bytes())
            ASSERT_EQ(byte, 0x5A) << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
    BlitterFree(b);
}

}  // namespace

namespace {

// Scale applies to both axes, and Pixel is the stored value with unused high bytes 0.
struct KnownCase {
    const char* Name;
    PixelFormat Src;
    PixelFormat Dst;
    int Scale;
    uint32_t Flags;
    uint32_t Pixel;
};

// Video white through the immediates (252, 253, 253) and through the literals (255, 255,
// 255); a smoothed half-size block of luma 16, 16, 235, 235 adds 502 x 0x4A00 to each channel
// (126, 127, 127 as 5:6:5).
TEST(Blitter, KnownPixelValues) {
    const KnownCase cases[] = {
        {"422 white", BlitTestYuv(PF_YUV422), BLITTER_RGB8888, BLITFX_SCALE_ONE, 0, 0xFCFDFD},
        {"420 white", BlitTestYuv(PF_YUV420), BLITTER_RGB8888, BLITFX_SCALE_ONE, 0, 0xFFFFFF},
        {"half smooth", BlitTestYuv(PF_YUV420), BLITTER_RGB565, BLITFX_SCALE_ONE / 2,
         BLITFX_SMOOTH, (126 >> 3) << 11 | (127 >> 2) << 5 | (127 >> 3)},
    };
    for (const KnownCase& c : cases) {
        int factor = c.Scale == BLITFX_SCALE_ONE ? 1 : 2;
        BlitTestFrame src(c.Src, 8 * factor, 8 * factor), dst(c.Dst, 8, 8);
        // This sets chroma to the neutral 128; the loop then overwrites luma alone. In the halved
        // case even rows are 16 and odd rows 235, so each 2 x 2 block holds two of each.
        src.Fill(128);
        for (int y = 0; y < src.Format.Height; ++y)
            std::memset(src.Planes.Plane[0] + y * src.Format.Pitch, factor == 2 && y % 2 == 0 ? 16 : 235,
                        size_t(src.Format.Width));
        Blitter* b = BlitterCreate(0, HeapAllocator());
        BlitFx fx = BlitterOneToOne();
        fx.ScaleX = fx.ScaleY = c.Scale;
        fx.Flags = c.Flags;
        ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0) << c.Name;
        Rect d{0, 0, 8, 8}, s{0, 0, src.Format.Width, src.Format.Height};
        BlitterSetRects(b, &d, &s);
        BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1);
        uint32_t pixel = 0;
        // Reads pixel 2 of row 3, away from the edges. The copy fills the low bytes of the zeroed
        // word, so a 32-bit pixel is compared with its unused top byte, which must be 0.
        std::memcpy(&pixel, dst.Planes.Plane[0] + 3 * dst.Format.Pitch + 2 * (c.Dst.BitCount / 8),
                    size_t(c.Dst.BitCount / 8));
        EXPECT_EQ(pixel, c.Pixel) << c.Name << std::hex << " got " << pixel;
        BlitterFree(b);
    }
}

}  // namespace

namespace {

// A destination walked upwards keeps its chroma rows as long as walked downwards, also with
// an odd luma pitch (53: chroma rows of 26 bytes, not 27).
TEST(Blitter, MirroredRowsKeepTheChromaPitchOfOddFrames) {
    std::mt19937 random(53);
    BlitTestFrame src(BlitTestYuv(PF_YUV420), 48, 16), dst(BlitTestYuv(PF_YUV420), 53, 16);
    src.Randomise(&random);
    dst.Fill(0);
    // The test rests on this odd pitch; a pitch rounded up to an even number would no longer tell
    // 26 from 27.
    ASSERT_EQ(dst.Format.Pitch, 53);
    Blitter* b = BlitterCreate(0, HeapAllocator());
    BlitFx fx = BlitterOneToOne(DIR_MIRRORY);
    ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0);
    Rect d{0, 0, 48, 16}, s{0, 0, 48, 16};
    BlitterSetRects(b, &d, &s);
    BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1);
    // The last chroma row starts at 7 x 26 = 182. Seven steps back of 27 bytes would end at -7,
    // before the plane, where the frame's guard check applies.
    EXPECT_TRUE(dst.Intact());
    for (int plane = 1; plane < 3; ++plane)
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 24; ++col)
                ASSERT_EQ(dst.Planes.Plane[plane][row * 26 + col],
                          src.Planes.Plane[plane][(7 - row) * 24 + col])
                    << "plane " << plane << " row " << row << " col " << col;
    BlitterFree(b);
}

}  // namespace
