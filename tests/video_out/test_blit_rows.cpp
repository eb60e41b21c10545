// The row routine of 4:2:0 to 16 bits at 1:1 against the model on frames that hold every
// pair of luma and V values: its 16-bit halves must give the 32-bit sums' top halves exactly,
// carries and borrows included, in every direction and across its passes of 256 pixels. On
// ARM the generated routine that replaces it meets the same frames with the prepared
// coefficients.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/video_out/blit_model.h"
#include "tests/video_out/blit_test_support.h"
#include "video_out/blit_gen.h"
#include "video_out/blit_routines.h"
#include "video_out/blitter.h"

namespace {

// The portable routine, or (on ARM) the generated one, for the scope's compiles.
struct RowsMode {
    explicit RowsMode(BlitGenMode mode) { BlitGenSetMode(mode); }
    ~RowsMode() { BlitGenSetMode(BLITGEN_FROM_ENVIRONMENT); }
};

#if defined(__arm__)
constexpr bool ROWS_GENERATE = true;
#else
constexpr bool ROWS_GENERATE = false;
#endif

struct RowCoefficients {
    const char* Name;
    bool Own;  // replace the prepared coefficients by these
    int32_t Y, VR, UG, VG, UB, OffR, OffG, OffB;
};

int32_t Halves(int32_t hi, uint32_t lo) { return int32_t(uint32_t(hi) << 16 | lo); }

// Luma y and V v at sample (x, row): every pair of the 256 x 256 occurs in 512 x 128 pixels
// (each chroma column is one V value, its 64 blocks of 4 pixels the 256 luma values).
void FillEveryPair(BlitTestFrame* frame) {
    const VideoFormat& f = frame->Format;
    const int chromaPitch = f.Pitch / 2;
    for (int row = 0; row < f.Height; ++row)
        for (int x = 0; x < f.Width; ++x)
            frame->Planes.Plane[0][row * f.Pitch + x] = uint8_t(4 * (row / 2) + 2 * (row % 2) + x % 2);
    for (int row = 0; row < f.Height / 2; ++row)
        for (int x = 0; x < f.Width / 2; ++x) {
            frame->Planes.Plane[1][row * chromaPitch + x] = uint8_t(255 - x - row);
            frame->Planes.Plane[2][row * chromaPitch + x] = uint8_t(x);
        }
}

TEST(BlitRows, EveryLumaAndChromaPairEqualsTheModel) {
    const RowCoefficients sets[] = {
        {"prepared", false, 0, 0, 0, 0, 0, 0, 0, 0},
        // Luma adds y to the top half and 257 y below it; each chroma adds or takes one below
        // the top half, so every sum of the low halves from 0 to 0x101FE occurs.
        {"carry edges", true, 0x10101, 1, -1, 1, 1, Halves(-40, 0x8000), Halves(100, 0x00FF),
         Halves(20, 0xFFFF)},
        {"low halves zero", true, 0x10000, 0x10000, -0x10000, 0x10000, 0x10000, Halves(-128, 0),
         Halves(0, 0), Halves(127, 0)},
        // Sums that wrap around 32 bits, and top halves far outside 0..255 both ways.
        {"wrapping terms", true, int32_t(0xFFFD1234), 0x01234567, int32_t(0x87654321), 0x00FF00FF,
         -0x10001, 0x7FFFFFFF, INT32_MIN, 0x12345678},
        {"negative luma", true, -0x12345, 0x23456, -0x6789, -0x1ABCD, 0x20202, Halves(300, 0x1234),
         Halves(250, 0xFEDC), Halves(-10, 0x8001)},
    };
    struct Target {
        const char* Name;
        PixelFormat Format;
    };
    PixelFormat inverted = BlitTestRgb(16, 0xF800, 0x07E0, 0x001F);
    inverted.Flags |= PF_INVERTED;
    const Target targets[] = {
        {"565", BlitTestRgb(16, 0xF800, 0x07E0, 0x001F)},
        {"555 bgr", BlitTestRgb(16, 0x001F, 0x03E0, 0x7C00)},
        {"444", BlitTestRgb(16, 0x0F00, 0x00F0, 0x000F)},
        {"565 inverted", inverted},
        // A mask above the 16 bits stored: that channel leaves no bits.
        {"red above 16 bits", BlitTestRgb(16, 0xF80000, 0x07E0, 0x001F)},
        {"one-bit and eight-bit channels", BlitTestRgb(16, 0x8000, 0x7F80, 0x0070)},
    };
    // The values do not depend on the direction, nor the stores on the values: every set into
    // every target unturned, and the directions with the prepared set into 5:6:5.
    struct Run {
        const RowCoefficients* Set;
        const Target* Into;
        uint32_t Direction;
    };
    std::vector<Run> runs;
    for (const RowCoefficients& set : sets)
        for (const Target& target : targets)
            runs.push_back({&set, &target, 0});
    const uint32_t directions[] = {DIR_MIRRORX, DIR_MIRRORY, DIR_MIRRORX | DIR_MIRRORY, DIR_SWAPXY,
                                   DIR_SWAPXY | DIR_MIRRORX, DIR_SWAPXY | DIR_MIRRORY};
    for (uint32_t direction : directions)
        runs.push_back({&sets[0], &targets[0], direction});
    // Widths of whole passes and of a short last pass; turned, the last pass of 132 lines has
    // two block rows, not four.
    const int sizes[][2] = {{512, 128}, {300, 132}};
    for (const auto& size : sizes) {
        const int width = size[0], height = size[1];
        BlitTestFrame src(BlitTestYuv(PF_YUV420), width, height);
        FillEveryPair(&src);
        for (const Run& run : runs) {
            for (BlitGenMode mode : {BLITGEN_PORTABLE, BLITGEN_GENERATED}) {
                const RowCoefficients& set = *run.Set;
                const Target& target = *run.Into;
                // The generated code folds the coefficients it was built with.
                if (mode == BLITGEN_GENERATED && (set.Own || !ROWS_GENERATE))
                    continue;
                RowsMode scope(mode);
                const bool swap = (run.Direction & DIR_SWAPXY) != 0;
                const int dw = swap ? height : width, dh = swap ? width : height;
                BlitTestFrame got(target.Format, dw, dh), want(target.Format, dw, dh);
                got.Fill(0x5A);
                want.Fill(0x5A);
                BlitFx fx{};
                fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
                fx.Direction = run.Direction;
                Blitter* b = BlitterCreate(0, HeapAllocator());
                ASSERT_EQ(BlitterPrepare(b, &got.Format, &src.Format, &fx, nullptr), 0);
                BlitProgram* p = &b->Program[0];
                if (mode == BLITGEN_PORTABLE)
                    ASSERT_EQ(p->Entry, &BlitYuv420RowsRoutine) << target.Name;
                else
                    ASSERT_TRUE(BlitGenInstalled(p)) << target.Name;
                if (set.Own) {
                    p->CoefY = set.Y;
                    p->CoefVR = set.VR;
                    p->CoefUG = set.UG;
                    p->CoefVG = set.VG;
                    p->CoefUB = set.UB;
                    p->OffR = set.OffR;
                    p->OffG = set.OffG;
                    p->OffB = set.OffB;
                }
                Rect d{0, 0, dw, dh}, s{0, 0, width, height};
                BlitterSetRects(b, &d, &s);
                ASSERT_EQ(d.width, dw);
                ASSERT_EQ(d.height, dh);
                BlitterRun(b, &got.Planes, &src.Planes, nullptr, -1, -1);
                p->Entry = BlitModelRoutine;
                BlitterRun(b, &want.Planes, &src.Planes, nullptr, -1, -1);
                BlitterFree(b);
                EXPECT_TRUE(got.Intact());
                ASSERT_EQ(got.Bytes(), want.Bytes())
                    << set.Name << " into " << target.Name << ", " << width << " x " << height
                    << ", direction " << run.Direction << ", mode " << mode;
            }
        }
    }
}

// Turned, the routine stores four block rows at a time, then two, then one: called directly
// with 1 to 7 block rows, each ending differently, it writes what the model writes.
TEST(BlitRows, TurnedRunsOfAnyBlockRowCountEqualTheModel) {
    constexpr int width = 32;
    std::mt19937 random(0x4277);
    for (int blockRows = 1; blockRows <= 7; ++blockRows) {
        const int height = 2 * blockRows;
        BlitTestFrame src(BlitTestYuv(PF_YUV420), width, height);
        src.Randomise(&random);
        const PixelFormat rgb = BlitTestRgb(16, 0xF800, 0x07E0, 0x001F);
        BlitTestFrame got(rgb, height, width), want(rgb, height, width);
        got.Fill(0x5A);
        want.Fill(0x5A);
        BlitFx fx{};
        fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
        fx.Direction = DIR_SWAPXY;
        RowsMode scope(BLITGEN_PORTABLE);
        Blitter* b = BlitterCreate(0, HeapAllocator());
        ASSERT_EQ(BlitterPrepare(b, &got.Format, &src.Format, &fx, nullptr), 0);
        BlitProgram* p = &b->Program[0];
        ASSERT_EQ(p->Entry, &BlitYuv420RowsRoutine);
        const uint8_t* in[3] = {src.Planes.Plane[0], src.Planes.Plane[1], src.Planes.Plane[2]};
        p->Entry(p, got.Planes.Plane, in, got.Format.Pitch, src.Format.Pitch, width, height, 0);
        ASSERT_TRUE(BlitModelRun(p, want.Planes.Plane, in, want.Format.Pitch, src.Format.Pitch, width,
                                 height, 0));
        BlitterFree(b);
        EXPECT_EQ(got.Bytes(), want.Bytes()) << blockRows << " block rows";
    }
}

}  // namespace
