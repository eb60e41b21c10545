// The colour coefficients with the adjustments folded in, and the tables of palette screens,
// palette sources, YUV adjustment and the lookup mode.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "runtime/cpu.h"
#include "tests/video_out/blit_test_support.h"
#include "video_out/blit_tables.h"
#include "video_out/blitter.h"

namespace {

// These tests fill in a BlitProgram by hand, run the coefficient code, a table builder or a whole
// compilation on it, and compare the resulting fields and table bytes with numbers worked out
// separately. TablesProgram supplies a zeroed program, which means no adjustments, and owns the
// table that a builder leaves in it. Where a table depends on the colour coefficients, the test
// calls BlitComputeCoefficients before the builder, because the expected entries are worked from
// those values. Some tests run several builders on one program, so fields set for an earlier step
// are still in force in the later ones.
struct TablesProgram {
    TablesProgram() {
        std::memset(&Program, 0, sizeof Program);
        Program.Allocator = HeapAllocator();
    }
    ~TablesProgram() { std::free(Program.Table); }
    // Two copies would hold the same Table pointer and the destructor would free it twice.
    TablesProgram(const TablesProgram&) = delete;
    TablesProgram& operator=(const TablesProgram&) = delete;

    BlitProgram Program;
};

// The index counts 32-bit words, not bytes, and is not checked against TableSize. memcpy reads the
// word without asking for an aligned table.
uint32_t TablesWord(const BlitProgram& p, int index) {
    uint32_t word;
    std::memcpy(&word, p.Table + 4 * index, 4);
    return word;
}

// The numbers are 16.16 fixed point, and each offset folds in the subtraction of 16 from luma and
// 128 from chroma. For red, -16 x 76608 - 128 x 104984 = -14663680, which is -0xDFC000; for green,
// -16 x 76608 + 128 x (25744 + 53488) = 8915968.
TEST(BlitTables, NoAdjustmentsGiveTheStandardValues) {
    TablesProgram t;
    BlitComputeCoefficients(&t.Program);
    const BlitProgram& p = t.Program;
    EXPECT_EQ(p.CoefY, 76608);
    EXPECT_EQ(p.CoefVR, 104984);
    EXPECT_EQ(p.CoefUG, -25744);
    EXPECT_EQ(p.CoefVG, -53488);
    EXPECT_EQ(p.CoefUB, 132728);
    EXPECT_EQ(p.OffR, -0xDFC000);
    EXPECT_EQ(p.OffG, 8915968);
    EXPECT_EQ(p.OffB, -0x115F000);
}

// Contrast -128 is a factor of 0, so the brightness and saturation set beside it must leave no
// trace.
TEST(BlitTables, LowestContrastCollapsesToFlatGrey) {
    TablesProgram t;
    t.Program.Fx.Contrast = -128;
    t.Program.Fx.Brightness = 40;
    t.Program.Fx.Saturation = 30;
    BlitComputeCoefficients(&t.Program);
    const BlitProgram& p = t.Program;
    for (int32_t coef : {p.CoefY, p.CoefVR, p.CoefUG, p.CoefVG, p.CoefUB})
        EXPECT_EQ(coef, 0);
    // 0x800000 is 128 in 16.16, the pivot of the contrast: with all coefficients at 0 each channel
    // is 128 for any Y, U and V.
    for (int32_t offset : {p.OffR, p.OffG, p.OffB})
        EXPECT_EQ(offset, 0x800000);
}

TEST(BlitTables, LowestSaturationDropsChroma) {
    TablesProgram t;
    t.Program.Fx.Saturation = -128;
    BlitComputeCoefficients(&t.Program);
    const BlitProgram& p = t.Program;
    for (int32_t coef : {p.CoefVR, p.CoefUG, p.CoefVG, p.CoefUB})
        EXPECT_EQ(coef, 0);
    // The chroma offsets move back to the pivot: every channel is CoefY (Y - 16).
    for (int32_t offset : {p.OffR, p.OffG, p.OffB})
        EXPECT_EQ(offset, -16 * 76608);
}

TEST(BlitTables, ScaleAndOffsetRoundAndPivot) {
    TablesProgram t;
    t.Program.Fx.Contrast = 1;     // factor 65 / 64
    t.Program.Fx.Saturation = -2;  // factor 63 / 64
    // 76608 x 65 / 64 = 77805.0; -25744 x 63 / 64 = -25341.75 -> -25342, x 65 / 64 = -25737.97
    EXPECT_EQ(BlitColorScale(&t.Program, nullptr, 76608, 0), 77805);
    // The last argument 1 marks a chroma coefficient, which takes the saturation first and then
    // the contrast, rounding after each. Contrast alone would give -26146.
    EXPECT_EQ(BlitColorScale(&t.Program, nullptr, -25744, 1), -25738);
    int64_t full = 0;
    // The product is 65 x 2^34, whose low 32 bits are all 0. The return value keeps just those
    // bits, while the full product goes out through the pointer, so a caller can detect that it
    // did not fit.
    EXPECT_EQ(BlitColorScale(&t.Program, &full, int64_t(1) << 40, 0), 0);
    EXPECT_EQ(full, (int64_t(1) << 40) * 65 / 64);
    // g = a - 2 s' d = 1000 + 2 x 42; then g + (c - g) x (-4) >> 8 with c' = 1.
    EXPECT_EQ(BlitColorOffset(&t.Program, nullptr, 1000, 0x800000, 42), 1084 + ((0x800000 - 1084) * -4 >> 8));
}

TEST(BlitTables, PreciseSetAndItsFallBack) {
    const PixelFormat src = BlitTestYuv(PF_YUV420);
    const PixelFormat dst = BlitTestRgb(32, 0xFF0000, 0xFF00, 0xFF);
    struct Case {
        int Contrast;
        uint32_t Flags;
        uint8_t Precise;
        int32_t CoefY;
    } cases[] = {
        {0, 0, 1, 0x63C000},
        {0, BLITFX_DITHER, 0, 76608},
        {0, BLITFX_LOOKUP, 0, 76608},
        // 0x63C000 x 191 / 64 x 240 leaves 32 bits: the standard set with the contrast.
        {127, 0, 0, 228627},
    };
    for (const Case& c : cases) {
        BlitProgram p{};
        p.Allocator = HeapAllocator();
        p.CpuCaps = CPU_FLAG_EDSP;
        BlitFx fx{};
        fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
        fx.Contrast = c.Contrast;
        fx.Flags = c.Flags;
        BlitCompile(&p, &dst, &src, &fx, 0);
        EXPECT_EQ(p.Precise, c.Precise) << c.Contrast << " " << c.Flags;
        EXPECT_EQ(p.CoefY, c.CoefY) << c.Contrast << " " << c.Flags;
        // This program is a plain local without an owner, so the table has to be freed in each
        // round.
        std::free(p.Table);
    }
}

// Only program 1 enlarging without a turn or smoothing repeats pixels; the others keep the
// precise set.
TEST(BlitTables, GeneralRoutineDropsThePreciseSetWhenEnlarging) {
    // A 4:2:0 source doubled into 5:6:5 would be taken by BLIT_RULE_420_DOUBLE. With 4:2:2 the
    // general rule is chosen, which is the one under test.
    const PixelFormat src = BlitTestYuv(PF_YUV422);
    const PixelFormat dst = BlitTestRgb(16, 0xF800, 0x07E0, 0x001F);
    struct Case {
        uint32_t Direction, Flags;
        // Variant 0 is what the comment above calls program 1; the case with Variant 1 keeps the
        // precise set although it enlarges.
        int Variant;
        bool Precise;
    };
    const Case cases[] = {
        {0, 0, 0, false},
        {DIR_SWAPXY, 0, 0, true},
        {0, BLITFX_SECOND_SOURCE, 1, true},
        {0, BLITFX_SMOOTH, 0, true},
    };
    for (const Case& c : cases) {
        BlitProgram p{};
        p.Allocator = HeapAllocator();
        p.CpuCaps = CPU_FLAG_EDSP;
        BlitFx fx{};
        fx.ScaleX = fx.ScaleY = 2 * BLITFX_SCALE_ONE;
        fx.Direction = c.Direction;
        fx.Flags = c.Flags;
        ASSERT_EQ(BlitCompile(&p, &dst, &src, &fx, c.Variant), 1);
        EXPECT_EQ(p.Rule, BLIT_RULE_YUV_TO_RGB);
        EXPECT_EQ(p.Precise, c.Precise ? 1 : 0) << c.Direction << " " << c.Flags;
        EXPECT_EQ(p.CoefY, c.Precise ? 0x63C000 : 76608);
    }
}

// The nearest palette entry of each cube cell, searched here without the table's code.
int TablesNearest(const Rgba* palette, int count, int64_t r, int64_t g, int64_t b) {
    int best = 0;
    int64_t bestDistance = -1;
    for (int i = 0; i < count; ++i) {
        int64_t dr = r - int64_t(palette[i] & 0xFF), dg = g - int64_t((palette[i] >> 8) & 0xFF);
        int64_t db = b - int64_t((palette[i] >> 16) & 0xFF);
        int64_t d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lower index on a tie; -1 stands for no candidate yet.
        if (bestDistance < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

TEST(BlitTables, PaletteLutIsTheNearestEntryOfEachCell) {
    std::mt19937 random(5103);
    Rgba palette[256];
    for (Rgba& c : palette)
        c = random() & 0xFFFFFF;
    palette[77] = palette[12];  // a tie: the lower index wins
    for (int yuv : {0, 1}) {
        TablesProgram t;
        BlitProgram& p = t.Program;
        BlitComputeCoefficients(&p);
        p.DstBpp = 8;
        p.DstPalette = palette;
        BlitBuildPaletteLut(&p, yuv);
        ASSERT_EQ(p.TableSize, BLIT_PALETTE_LUT_SIZE);
        for (int k0 = 0; k0 < 16; ++k0)
            for (int k1 = 0; k1 < 16; ++k1)
                for (int k2 = 0; k2 < 16; ++k2) {
                    // Cells are 32 wide and the index wraps: 0 to 11 are centred on 16 to 368,
                    // while 12 to 15 stand for negative values, so 12 gives 16 + 384 - 512 = -112
                    // and 15 gives -16.
                    auto centre = [](int k) { return int64_t(k < 12 ? 16 + 32 * k : 16 + 32 * k - 512); };
                    int64_t a = centre(k0), b = centre(k1), c = centre(k2);
                    int64_t r = a, g = b, bl = c;
                    if (yuv) {
                        // In the YUV table the three indices are Y, U and V in that order. The
                        // centre is converted with the unadjusted coefficients, and the result
                        // goes into the search unclamped.
                        r = (76608 * a + 104984 * c - 0xDFC000) >> 16;
                        g = (76608 * a - 25744 * b - 53488 * c + 8915968) >> 16;
                        bl = (76608 * a + 132728 * b - 0x115F000) >> 16;
                    }
                    const uint8_t* entry = p.Table + 4 * ((k0 * 16 + k1) * 16 + k2);
                    int want = TablesNearest(palette, 256, r, g, bl);
                    ASSERT_EQ(entry[0], want) << k0 << " " << k1 << " " << k2;
                    ASSERT_NE(entry[0], 77);
                    Rgba colour = palette[want];
                    int cr = int(colour & 0xFF), cg = int((colour >> 8) & 0xFF);
                    int cb = int((colour >> 16) & 0xFF);
                    if (yuv) {
                        int y = 0, u = 0, v = 0;
                        // Bytes 1 to 3 hold the colour of the chosen entry, not of the cell, in
                        // the same space as the indices: YUV here, RGB in the other table.
                        BlitRgbToYuv(cr, cg, cb, &y, &u, &v);
                        EXPECT_EQ(entry[1], y);
                        EXPECT_EQ(entry[2], u);
                        EXPECT_EQ(entry[3], v);
                    } else {
                        EXPECT_EQ(entry[1], cr);
                        EXPECT_EQ(entry[2], cg);
                        EXPECT_EQ(entry[3], cb);
                    }
                }
    }
}

// Fractions are dropped, not rounded: red's 65.5 counts as 65, and white ends at 234 instead of
// 235.
TEST(BlitTables, RgbToYuvOfThePaletteTables) {
    struct Case {
        Rgba Colour;
        int Y, U, V;
    } cases[] = {
        {0x000000, 16, 128, 128},
        {0xFFFFFF, 234, 128, 128},
        {0x0000FF, 81, 91, 239},  // red: (2105 x 255) / 8192 + 16 = 81
        {0xFF0000, 40, 239, 110},
    };
    for (const Case& c : cases) {
        int y, u, v;
        BlitRgbToYuv(int(c.Colour & 0xFF), int((c.Colour >> 8) & 0xFF), int(c.Colour >> 16), &y, &u, &v);
        EXPECT_EQ(y, c.Y) << std::hex << c.Colour;
        EXPECT_EQ(u, c.U) << std::hex << c.Colour;
        EXPECT_EQ(v, c.V) << std::hex << c.Colour;
    }
}

TEST(BlitTables, PaletteSourceTables) {
    Rgba palette[4] = {0x000000, 0xFFFFFF, 0x0000FF, 0xFF0000};
    TablesProgram t;
    BlitProgram& p = t.Program;
    p.SrcFormat.Flags = PF_PALETTE;
    p.SrcFormat.BitCount = 2;
    p.SrcFormat.Palette = palette;
    p.SrcBpp = 2;
    p.Fx.Brightness = 30;
    BlitBuildPaletteYuvTable(&p);
    ASSERT_EQ(p.TableSize, BLIT_YUV_TABLE_SIZE);
    // Brightness 30 moves luma alone and saturates: black 16 + 30 = 46, white 234 + 30 = 264, held
    // at 255. Luma fills the first 260 bytes, U starts at 260 and V at 516.
    const uint8_t want[4][3] = {{46, 128, 128}, {255, 128, 128}, {111, 91, 239}, {70, 239, 110}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p.Table[i], want[i][0]) << i;
        EXPECT_EQ(p.Table[260 + i], want[i][1]) << i;
        EXPECT_EQ(p.Table[516 + i], want[i][2]) << i;
    }
    PixelFormat rgb565 = BlitTestRgb(16, 0xF800, 0x07E0, 0x001F);
    p.DstBpp = 16;
    // Brightness is still 30 but must not reach this table: the entries are the plain palette
    // colours packed as 5:6:5, two bytes for each of the 4 entries, so black stays 0x0000.
    BlitBuildPalettePixelTable(&p, &rgb565);
    ASSERT_EQ(p.TableSize, 8);
    const uint16_t pixels[4] = {0x0000, 0xFFFF, 0xF800, 0x001F};
    for (int i = 0; i < 4; ++i) {
        uint16_t got;
        std::memcpy(&got, p.Table + 2 * i, 2);
        EXPECT_EQ(got, pixels[i]) << i;
    }
    // For an 8-bit destination no pixel table is built, and the pointer must not go on showing the
    // 16-bit one.
    p.DstBpp = 8;
    BlitBuildPalettePixelTable(&p, &rgb565);
    EXPECT_EQ(p.Table, nullptr);
}

TEST(BlitTables, YuvAdjustTable) {
    TablesProgram t;
    BlitProgram& p = t.Program;
    p.Fx.Brightness = 9;
    BlitBuildYuvAdjustTable(&p);
    EXPECT_EQ(p.Table, nullptr) << "brightness alone needs no table";
    p.Fx.Flags = BLITFX_DITHER;
    BlitBuildYuvAdjustTable(&p);
    ASSERT_EQ(p.TableSize, BLIT_YUV_TABLE_SIZE);
    // Luma i - 2 + 9, clamped; chroma unchanged.
    const int lumaAt[][2] = {{0, 7}, {100, 107}, {248, 255}, {259, 255}};
    for (const auto& c : lumaAt)
        EXPECT_EQ(p.Table[c[0]], c[1]) << c[0];
    for (int i : {0, 77, 255}) {
        EXPECT_EQ(p.Table[260 + i], i);
        EXPECT_EQ(p.Table[516 + i], i);
    }
    // Without dithering the shift of -2 is gone, so luma 100 maps to 100. Saturation -128 scales
    // the distance from 128 by 0, which takes V 200 to 128.
    p.Fx.Flags = 0;
    p.Fx.Brightness = 0;
    p.Fx.Saturation = -128;
    p.Fx.RedAdd = 10;
    BlitBuildYuvAdjustTable(&p);
    ASSERT_NE(p.Table, nullptr);
    EXPECT_EQ(p.Table[516 + 200], 128);
    EXPECT_EQ(p.Table[100], 100);
}

// The table is 256 luma words (1024 bytes), one to three clamp ranges of 1280 bytes, then 256
// words each for U and V. Channels with equal bit counts share a range: 5 6 5 needs two, 1024 + 2
// x 1280 + 2048 = 5632, and 5 6 4 needs three, giving 6912. A base points 512 bytes into its
// range, so the first is 1024 + 512 = 1536.
TEST(BlitTables, LookupTableLayout) {
    struct Case {
        const char* Name;
        int Bits[3];
        int PerChannel;
        int Size;
        int GreenBase, BlueBase;
    } cases[] = {
        {"single", {5, 6, 5}, 0, 4352, 1536, 1536},
        {"565", {5, 6, 5}, 1, 5632, 2816, 1536},
        {"555", {5, 5, 5}, 1, 4352, 1536, 1536},
        {"5 6 4", {5, 6, 4}, 1, 6912, 2816, 4096},
        {"6 5 5", {6, 5, 5}, 1, 5632, 2816, 2816},
    };
    for (const Case& c : cases) {
        TablesProgram t;
        BlitProgram& p = t.Program;
        BlitComputeCoefficients(&p);
        std::memcpy(p.DstMaskBits, c.Bits, sizeof c.Bits);
        BlitBuildRgbLookup(&p, c.PerChannel);
        ASSERT_EQ(p.TableSize, c.Size) << c.Name;
        EXPECT_EQ(p.LutUIndex, (c.Size - 2048) / 4) << c.Name;
        EXPECT_EQ(p.LutVIndex, (c.Size - 1024) / 4) << c.Name;
        EXPECT_EQ(TablesWord(p, 3), uint32_t(3 * 76608) << 4) << c.Name;
        uint32_t u = TablesWord(p, p.LutUIndex + 200);
        // The top half of a U word is blue with four fraction bits, already holding the clamp base
        // and the offset. For base 1536 the sum is 1663.1, clamp byte 127. Base 4096 loses its top
        // bit in the shift, and the unsigned arithmetic here wraps in the same way.
        EXPECT_EQ(u >> 16, ((uint32_t(c.BlueBase) << 16) + 200u * 132728u - 0x115F000u) << 4 >> 16)
            << c.Name;
        // The low half is U's share of green, without base or offset; those are added once, in the
        // V word below.
        EXPECT_EQ(u & 0xFFFF, uint32_t(int32_t(200 * -25744) >> 12) & 0xFFFF) << c.Name;
        uint32_t v = TablesWord(p, p.LutVIndex + 50);
        EXPECT_EQ(v & 0xFFFF,
                  uint32_t(int32_t((uint32_t(c.GreenBase) << 16) + 50u * uint32_t(-53488) + 8915968u) >> 12) &
                      0xFFFF)
            << c.Name;
        // Clamp bytes: below 0, inside, above 255; per channel rotated so the kept bits sit low.
        int red = c.PerChannel ? (8 - c.Bits[0]) & 7 : 0;
        auto rotated = [](int v, int k) { return ((v >> k) | (v << (8 - k))) & 0xFF; };
        // A range can be indexed from -512 to 767 around its base, and these checks read both
        // ends.
        EXPECT_EQ(p.Table[1536 - 512], 0) << c.Name;
        EXPECT_EQ(p.Table[1536 + 0xF8], rotated(0xF8, red)) << c.Name;
        EXPECT_EQ(p.Table[1536 + 767], rotated(255, red)) << c.Name;
        int green = c.PerChannel ? (8 - c.Bits[1]) & 7 : 0;
        EXPECT_EQ(p.Table[c.GreenBase + 0x9C], rotated(0x9C, green)) << c.Name;
        int blue = c.PerChannel ? (8 - c.Bits[2]) & 7 : 0;
        EXPECT_EQ(p.Table[c.BlueBase + 0x9C], rotated(0x9C, blue)) << c.Name;
    }
}

}  // namespace
