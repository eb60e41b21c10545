// The portable routines against the value-level model, byte for byte, on a fixed seeded set
// of random frames, rectangles, directions, scales and effects. `--cases N` runs N cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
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
    std::mt19937 random(0xB117);
    std::map<int, int> drawn;  // rule -> cases that wrote pixels
    int cases = ModelCaseCount();
    for (int n = 0; n < cases; ++n) {
        BlitModelOutcome outcome = BlitModelCheckRandomCase(&random, MODEL_MAX_SIZE);
        ASSERT_TRUE(outcome.Equal) << "case " << n << ": " << outcome.What;
        if (outcome.Drew)
            ++drawn[outcome.Rule];
    }
    if (cases != MODEL_DEFAULT_CASES)
        return;
    for (int rule : {BLIT_RULE_PLANAR_TO_PLANAR, BLIT_RULE_420_ONE, BLIT_RULE_420_DOUBLE,
                     BLIT_RULE_420_HALF, BLIT_RULE_YUV_TO_RGB, BLIT_RULE_ROWS_TO_NV, BLIT_RULE_ROWS_PLANAR})
        EXPECT_GT(drawn[rule], 0) << "no case drew through rule " << rule;
}

// Program 2 against an earlier frame: an equal one, or one that differs only in the low two
// bits of a sample, redraws nothing; a sample changed in its top bits redraws its block (a
// few pixels), each as program 1 draws it, and nothing else.
TEST(BlitModel, ProgramTwoRedrawsOnlyBlocksWithChangedSamples) {
    struct Case {
        const char* Name;
        PixelFormat Src;
        PixelFormat Dst;
        int Code;
        uint32_t Direction;
        int Rule;
    };
    const PixelFormat rgb565 = BlitTestRgb(16, 0xF800, 0x07E0, 0x001F);
    const PixelFormat rgb888 = BlitTestRgb(24, 0xFF0000, 0xFF00, 0xFF);
    const PixelFormat rgb8888 = BlitTestRgb(32, 0xFF0000, 0xFF00, 0xFF);
    const PixelFormat yuv420 = BlitTestYuv(PF_YUV420), yuv422 = BlitTestYuv(PF_YUV422);
    const Case cases[] = {
        {"420 to 565 at 1:1", yuv420, rgb565, 16, 0, BLIT_RULE_420_ONE},
        {"420 to 8888 at 1:1 mirrored", yuv420, rgb8888, 16, DIR_MIRRORX, BLIT_RULE_420_ONE},
        {"420 to 565 turned", yuv420, rgb565, 16, DIR_SWAPXY, BLIT_RULE_420_ONE},
        {"420 to 565 doubled", yuv420, rgb565, 8, 0, BLIT_RULE_420_DOUBLE},
        {"420 to 565 halved", yuv420, rgb565, 32, 0, BLIT_RULE_420_HALF},
        {"422 to 8888 at 1:1", yuv422, rgb8888, 16, 0, BLIT_RULE_YUV_TO_RGB},
        {"422 to 565 turned", yuv422, rgb565, 16, DIR_SWAPXY, BLIT_RULE_YUV_TO_RGB},
        {"420 to 888 at code 11", yuv420, rgb888, 11, 0, BLIT_RULE_YUV_TO_RGB},
    };
    constexpr int size = 32;
    constexpr uint8_t sentinel = 0xA5;
    std::mt19937 random(0x5EC0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BlitTestFrame src(c.Src, size, size);
        src.Randomise(&random);
        BlitTestFramePair pair;
        pair.Take(src);
        int side = size * BLIT_CODE_ONE / c.Code;
        BlitTestFrame whole(c.Dst, side, side), drawn(c.Dst, side, side);
        BlitFx fx{};
        fx.ScaleX = fx.ScaleY = 0x100000 / c.Code;
        fx.Direction = c.Direction;
        fx.Flags = BLITFX_SECOND_SOURCE;
        Blitter* b = BlitterCreate(0, HeapAllocator());
        ASSERT_EQ(BlitterPrepare(b, &drawn.Format, &src.Format, &fx, nullptr), 0);
        EXPECT_EQ(b->Program[1].Rule, c.Rule);
        Rect d{0, 0, side, side}, s{0, 0, size, size};
        BlitterSetRects(b, &d, &s);
        whole.Fill(sentinel);
        BlitterRun(b, &whole.Planes, &pair.Current, nullptr, -1, -1);
        const std::vector<uint8_t> first = whole.Bytes();

        int bytes = c.Dst.BitCount / 8;
        auto redrawn = [&](uint8_t change) {
            drawn.Fill(sentinel);
            pair.Earlier.Plane[0][12 * src.Format.Pitch + 10] ^= change;
            BlitterRun(b, &drawn.Planes, &pair.Current, &pair.Earlier, -1, -1);
            pair.Earlier.Plane[0][12 * src.Format.Pitch + 10] ^= change;
            std::vector<uint8_t> got = drawn.Bytes();
            int pixels = 0;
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
        };
        EXPECT_EQ(redrawn(0), 0);
        EXPECT_EQ(redrawn(0x03), 0);
        int pixels = redrawn(0x80);
        EXPECT_GT(pixels, 0);
        EXPECT_LE(pixels, 16);
        BlitterFree(b);
    }
}

}  // namespace
