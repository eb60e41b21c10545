// The portable routines against the value-level model, byte for byte, on a fixed seeded set
// of random frames, rectangles, directions, scales and effects. `--cases N` runs N cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/video_out/blit_model_cases.h"
#include "tests/video_out/blit_test_support.h"
#include "video_out/blitter.h"

namespace {

constexpr int MODEL_DEFAULT_CASES = 3000;
constexpr int MODEL_MAX_SIZE = 64;

int ModelCaseCount() {
    const std::vector<std::string> args = testing::internal::GetArgvs();
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--cases")
            return std::atoi(args[i + 1].c_str());
    return MODEL_DEFAULT_CASES;
}

TEST(BlitModel, PortableRoutinesEqualTheModelOnRandomCases) {
    std::mt19937 random(0xB119);
    std::map<int, int> drawn;  // rule -> cases that wrote pixels
    std::map<std::pair<int, std::string>, int> modes;  // (rule, mode) -> cases that wrote pixels
    std::map<int, int> reduced;  // chroma reduction of planar copies -> cases that drew
    int cases = ModelCaseCount();
    for (int n = 0; n < cases; ++n) {
        BlitModelOutcome outcome = BlitModelCheckRandomCase(&random, MODEL_MAX_SIZE);
        ASSERT_TRUE(outcome.Equal) << "case " << n << ": " << outcome.What;
        if (outcome.Drew) {
            ++drawn[outcome.Rule];
            ++modes[{outcome.Rule, outcome.Mode}];
            if (outcome.ChromaDown)
                ++reduced[outcome.ChromaDown];
        }
    }
    if (cases != MODEL_DEFAULT_CASES)
        return;
    for (int rule : {BLIT_RULE_RGB, BLIT_RULE_RGB_TO_PLANAR, BLIT_RULE_PLANAR_TO_PLANAR,
                     BLIT_RULE_TO_PACKED, BLIT_RULE_GREY_PALETTE, BLIT_RULE_WMMX_SCALED,
                     BLIT_RULE_WMMX, BLIT_RULE_420_ONE, BLIT_RULE_420_DOUBLE, BLIT_RULE_420_HALF,
                     BLIT_RULE_YUV_TO_RGB, BLIT_RULE_ROWS_TO_NV, BLIT_RULE_ROWS_PLANAR,
                     BLIT_RULE_ROWS_TO_422})
        EXPECT_GT(drawn[rule], 0) << "no case drew through rule " << rule;
    const std::pair<int, std::string> kinds[] = {
        {BLIT_RULE_YUV_TO_RGB, "palette"}, {BLIT_RULE_YUV_TO_RGB, "smooth"}, {BLIT_RULE_420_HALF, "smooth"},
        {BLIT_RULE_420_ONE, "lookup"},     {BLIT_RULE_420_DOUBLE, "lookup"},
        {BLIT_RULE_PLANAR_TO_PLANAR, "second"}, {BLIT_RULE_PLANAR_TO_PLANAR, "dither"},
        {BLIT_RULE_GREY_PALETTE, "second"}};
    for (const auto& kind : kinds)
        EXPECT_GT(modes[kind], 0) << "no case drew through rule " << kind.first << " " << kind.second;
    // 4:2:2 and 4:4:4 into 4:2:0.
    for (int down : {1, 3})
        EXPECT_GT(reduced[down], 0) << "no planar copy drew with chroma reduction " << down;
}

// Program 2 on a 32 x 32 source: program 1's picture, then program 2 against an earlier frame
// that differs from the current one only by one byte XORed with a change, each into a
// sentinel-filled destination. Counts the pixels program 2 wrote; each must be program 1's.
struct ModelRedrawCase {
    PixelFormat Src;
    PixelFormat Dst;
    int Code;
    uint32_t Direction;
    uint32_t Flags;
    int Rule;
};

struct ModelChange {
    int Plane, Row, Column;
    uint8_t Bits;
};

constexpr int MODEL_REDRAW_SIZE = 32;

int ModelRedrawnPixels(const ModelRedrawCase& c, const ModelChange& change) {
    constexpr uint8_t sentinel = 0xA5;
    std::mt19937 random(0x5EC0);
    BlitTestFrame src(c.Src, MODEL_REDRAW_SIZE, MODEL_REDRAW_SIZE);
    src.Randomise(&random);
    BlitTestFramePair pair;
    pair.Take(src);
    int side = MODEL_REDRAW_SIZE * BLIT_CODE_ONE / c.Code;
    BlitTestFrame whole(c.Dst, side, side), drawn(c.Dst, side, side);
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = 0x100000 / c.Code;
    fx.Direction = c.Direction;
    fx.Flags = BLITFX_SECOND_SOURCE | c.Flags;
    Blitter* b = BlitterCreate(0, HeapAllocator());
    EXPECT_EQ(BlitterPrepare(b, &drawn.Format, &src.Format, &fx, nullptr), 0);
    EXPECT_EQ(b->Program[1].Rule, c.Rule);
    Rect d{0, 0, side, side}, s{0, 0, MODEL_REDRAW_SIZE, MODEL_REDRAW_SIZE};
    BlitterSetRects(b, &d, &s);
    whole.Fill(sentinel);
    BlitterRun(b, &whole.Planes, &pair.Current, nullptr, -1, -1);
    const std::vector<uint8_t> first = whole.Bytes();

    int pitch = src.Format.Pitch;
    if (change.Plane > 0)
        pitch >>= 1;
    pair.Earlier.Plane[change.Plane][change.Row * pitch + change.Column] ^= change.Bits;
    drawn.Fill(sentinel);
    BlitterRun(b, &drawn.Planes, &pair.Current, &pair.Earlier, -1, -1);
    BlitterFree(b);
    std::vector<uint8_t> got = drawn.Bytes();
    int bytes = c.Dst.BitCount / 8, pixels = 0;
    for (size_t row = 0; row < got.size(); row += size_t(drawn.Format.Pitch)) {
        for (size_t i = row; i < row + size_t(side * bytes); i += size_t(bytes)) {
            bool written = false;
            for (int k = 0; k < bytes; ++k)
                written |= got[i + size_t(k)] != sentinel;
            if (!written)
                continue;
            ++pixels;
            for (int k = 0; k < bytes; ++k)
                EXPECT_EQ(got[i + size_t(k)], first[i + size_t(k)]) << "byte " << i + size_t(k);
        }
    }
    return pixels;
}

const PixelFormat MODEL_RGB565 = BlitTestRgb(16, 0xF800, 0x07E0, 0x001F);

// Program 2 against an earlier frame: an equal one, or one that differs only in the low two
// bits of a sample, redraws nothing; a sample changed in its top bits redraws its block (a
// few pixels), each as program 1 draws it, and nothing else.
TEST(BlitModel, ProgramTwoRedrawsOnlyBlocksWithChangedSamples) {
    struct Case {
        const char* Name;
        ModelRedrawCase Redraw;
    };
    const PixelFormat rgb888 = BlitTestRgb(24, 0xFF0000, 0xFF00, 0xFF);
    const PixelFormat rgb8888 = BlitTestRgb(32, 0xFF0000, 0xFF00, 0xFF);
    const PixelFormat yuv420 = BlitTestYuv(PF_YUV420), yuv422 = BlitTestYuv(PF_YUV422);
    const Case cases[] = {
        {"420 to 565 at 1:1", {yuv420, MODEL_RGB565, 16, 0, 0, BLIT_RULE_420_ONE}},
        {"420 to 8888 at 1:1 mirrored", {yuv420, rgb8888, 16, DIR_MIRRORX, 0, BLIT_RULE_420_ONE}},
        {"420 to 565 turned", {yuv420, MODEL_RGB565, 16, DIR_SWAPXY, 0, BLIT_RULE_420_ONE}},
        {"420 to 565 doubled", {yuv420, MODEL_RGB565, 8, 0, 0, BLIT_RULE_420_DOUBLE}},
        {"420 to 565 halved", {yuv420, MODEL_RGB565, 32, 0, 0, BLIT_RULE_420_HALF}},
        {"422 to 8888 at 1:1", {yuv422, rgb8888, 16, 0, 0, BLIT_RULE_YUV_TO_RGB}},
        {"422 to 565 turned", {yuv422, MODEL_RGB565, 16, DIR_SWAPXY, 0, BLIT_RULE_YUV_TO_RGB}},
        {"420 to 888 at code 11", {yuv420, rgb888, 11, 0, 0, BLIT_RULE_YUV_TO_RGB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ModelRedrawnPixels(c.Redraw, {0, 12, 8, 0}), 0);
        EXPECT_EQ(ModelRedrawnPixels(c.Redraw, {0, 12, 8, 0x03}), 0);
        int pixels = ModelRedrawnPixels(c.Redraw, {0, 12, 8, 0x80});
        EXPECT_GT(pixels, 0);
        EXPECT_LE(pixels, 16);
    }
}

// At half size program 2 compares words of four luma samples and halfwords of two chroma
// samples: without smoothing the first pixel's unused odd luma byte and the second chroma
// sample fall in the cleared bits 8-15, the low three bits of bytes 0 and 3 are ignored, and
// byte 2 (the second pixel's luma) counts whole; smoothed, every byte of all four luma lines
// counts except its low three bits. The block of destination (4, 6) reads luma lines 12-15
// from column 8 and chroma lines 6 and 7 from column 4.
TEST(BlitModel, ProgramTwoAtHalfSizeComparesWordsThroughItsMasks) {
    const PixelFormat yuv420 = BlitTestYuv(PF_YUV420);
    const ModelRedrawCase plain{yuv420, MODEL_RGB565, 32, 0, 0, BLIT_RULE_420_HALF};
    const ModelRedrawCase smooth{yuv420, MODEL_RGB565, 32, 0, BLITFX_SMOOTH, BLIT_RULE_420_HALF};
    struct Case {
        const char* Name;
        const ModelRedrawCase* Redraw;
        ModelChange Change;
        bool Redrawn;
    };
    const Case cases[] = {
        {"first luma, low three bits", &plain, {0, 12, 8, 0x07}, false},
        {"first luma, bit 3", &plain, {0, 12, 8, 0x08}, true},
        {"unused odd luma", &plain, {0, 12, 9, 0xFF}, false},
        {"second luma, lowest bit", &plain, {0, 12, 10, 0x01}, true},
        {"second luma's neighbour, low bits", &plain, {0, 12, 11, 0x07}, false},
        {"second luma's neighbour, bit 3", &plain, {0, 12, 11, 0x08}, true},
        {"second line, second luma", &plain, {0, 14, 10, 0x01}, true},
        {"luma line not read", &plain, {0, 13, 10, 0xFF}, false},
        {"first U, low bits", &plain, {1, 6, 4, 0x07}, false},
        {"first V of the lower line", &plain, {2, 7, 4, 0x08}, true},
        {"second U, cleared byte", &plain, {1, 6, 5, 0xFF}, false},
        {"smoothed, odd luma of line 13", &smooth, {0, 13, 9, 0x08}, true},
        {"smoothed, odd luma of line 13, low bits", &smooth, {0, 13, 9, 0x07}, false},
        {"smoothed, second U", &smooth, {1, 6, 5, 0x08}, true},
        {"smoothed, second luma, low bits", &smooth, {0, 15, 10, 0x07}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        int pixels = ModelRedrawnPixels(*c.Redraw, c.Change);
        if (c.Redrawn)
            EXPECT_EQ(pixels, 4);
        else
            EXPECT_EQ(pixels, 0);
    }
}

// The routines without a change test (grey palettes, planar copies that reduce chroma) serve
// program 2 too: against an unchanged earlier frame it draws program 1's whole picture.
TEST(BlitModel, ProgramTwoWithoutChangeTestDrawsProgramOnesPicture) {
    PixelFormat grey4{}, grey2{};
    grey4.Flags = grey2.Flags = PF_PALETTE;
    grey4.BitCount = 4;
    grey2.BitCount = 2;
    const PixelFormat yuv420 = BlitTestYuv(PF_YUV420);
    struct Case {
        const char* Name;
        PixelFormat Src, Dst;
        uint32_t Direction;
        int Rule;
    };
    const Case cases[] = {
        {"420 to grey 4", yuv420, grey4, 0, BLIT_RULE_GREY_PALETTE},
        {"420 to grey 2 turned", yuv420, grey2, DIR_SWAPXY, BLIT_RULE_GREY_PALETTE},
        {"422 to 420", BlitTestYuv(PF_YUV422), yuv420, 0, BLIT_RULE_PLANAR_TO_PLANAR},
        {"444 to 420 mirrored", BlitTestYuv(PF_YUV444), yuv420, DIR_MIRRORX, BLIT_RULE_PLANAR_TO_PLANAR},
    };
    constexpr int size = 32;
    std::mt19937 random(0x2D2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BlitTestFrame src(c.Src, size, size);
        src.Randomise(&random);
        BlitTestFramePair pair;
        pair.Take(src);
        BlitTestFrame first(c.Dst, size, size), second(c.Dst, size, size);
        first.Fill(0xA5);
        second.Fill(0xA5);
        BlitFx fx{};
        fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
        fx.Direction = c.Direction;
        fx.Flags = BLITFX_SECOND_SOURCE;
        Blitter* b = BlitterCreate(0, HeapAllocator());
        ASSERT_EQ(BlitterPrepare(b, &first.Format, &src.Format, &fx, nullptr), 0);
        EXPECT_EQ(b->Program[1].Rule, c.Rule);
        Rect d{0, 0, size, size}, s{0, 0, size, size};
        BlitterSetRects(b, &d, &s);
        BlitterRun(b, &first.Planes, &pair.Current, nullptr, -1, -1);
        BlitterRun(b, &second.Planes, &pair.Current, &pair.Earlier, -1, -1);
        BlitterFree(b);
        EXPECT_EQ(second.Bytes(), first.Bytes());
        bool drew = false;
        for (uint8_t byte : first.Bytes())
            drew |= byte != 0xA5;
        EXPECT_TRUE(drew);
    }
}

}  // namespace
