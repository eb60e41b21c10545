// The planar YUV copies' ordered luma dither and program 2's 4 x 4 blocks, by hand: flat
// frames through the copy at 1:1, and one changed sample against an earlier frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/video_out/blit_test_support.h"
#include "video_out/blitter.h"

namespace {

// Drives whole frames through a Blitter and reads the destination planes back sample by sample.
// The first two tests share CopyRun, which owns a 16 x 16 destination and its blitter; the last
// sets up its own, since it needs another size, format and direction. Each run keeps one order:
// prepare the formats and effects, set the rectangles, run, then compare. The program 2 tests flip
// bits in the earlier frame of a pair, so the untouched source still gives the expected samples.
constexpr int COPY_SIZE = 16;

struct CopyRun {
    BlitTestFrame Dst;
    Blitter* B;
    explicit CopyRun(const PixelFormat& dst) : Dst(dst, COPY_SIZE, COPY_SIZE), B(BlitterCreate(0, HeapAllocator())) {}
    ~CopyRun() { BlitterFree(B); }
    // The destructor frees B, so a copy would free the same blitter twice.
    CopyRun(const CopyRun&) = delete;
    CopyRun& operator=(const CopyRun&) = delete;

    // Equal rectangles at scale one make the run 1:1. The rectangles are set whatever
    // BlitterPrepare returns, so callers must check for 0 before they run.
    int Prepare(const BlitTestFrame& src, uint32_t flags) {
        BlitFx fx{};
        fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
        fx.Flags = flags;
        int result = BlitterPrepare(B, &Dst.Format, &src.Format, &fx, nullptr);
        Rect d{0, 0, COPY_SIZE, COPY_SIZE}, s{0, 0, COPY_SIZE, COPY_SIZE};
        BlitterSetRects(B, &d, &s);
        return result;
    }
    // Row and column count samples of the plane itself, without a bounds check. Halving the pitch
    // for chroma holds because both users have a 4:2:0 destination: with a luma pitch of 16, At(1,
    // 3, 5) reads offset 3 * 8 + 5 = 29.
    uint8_t At(int plane, int row, int column) const {
        int pitch = plane ? Dst.Format.Pitch / 2 : Dst.Format.Pitch;
        return Dst.Planes.Plane[plane][row * pitch + column];
    }
};

// Filling each plane by its byte size, not by rows, needs no pitch or subsampling and so suits all
// three source formats.
void FillFlat(BlitTestFrame* frame, uint8_t luma, uint8_t chroma) {
    for (int k = 0; k < 3; ++k)
        for (size_t i = 0; i < frame->Sizes[k]; ++i)
            frame->Planes.Plane[k][i] = k ? chroma : luma;
}

// Luma 100 without adjustments: the dithered table holds each luma two steps low, and the
// ordered steps 3, 1 / 0, 2 give 101, 99 on even lines and 98, 100 on odd ones; chroma is
// copied (4:2:0) or reduced (4:2:2, 4:4:4) unchanged.
TEST(BlitPlanarCopy, DitheredLumaTakesTheOrderedSteps) {
    for (uint32_t sourceFlags : {PF_YUV420, PF_YUV422, PF_YUV444}) {
        SCOPED_TRACE(sourceFlags);
        BlitTestFrame src(BlitTestYuv(sourceFlags), COPY_SIZE, COPY_SIZE);
        FillFlat(&src, 100, 60);
        CopyRun run(BlitTestYuv(PF_YUV420));
        // Zero is neither an expected luma value nor the chroma value 60, so a sample left
        // unwritten fails.
        run.Dst.Fill(0);
        ASSERT_EQ(run.Prepare(src, BLITFX_DITHER), 0);
        EXPECT_EQ(run.B->Program[0].Rule, BLIT_RULE_PLANAR_TO_PLANAR);
        BlitterRun(run.B, &run.Dst.Planes, &src.Planes, nullptr, -1, -1);
        for (int row = 0; row < COPY_SIZE; ++row)
            for (int column = 0; column < COPY_SIZE; ++column) {
                // The low bits of row and column pick the step, so the pattern repeats every 2 x 2
                // samples: row 5, column 2 takes want[1][0], 98 + 0.
                static const uint8_t want[2][2] = {{101, 99}, {98, 100}};
                ASSERT_EQ(run.At(0, row, column), want[row & 1][column & 1]) << row << ", " << column;
            }
        EXPECT_EQ(run.At(1, 3, 5), 60);
        // Row 7, column 7 is the last sample of the 8 x 8 chroma plane.
        EXPECT_EQ(run.At(2, 7, 7), 60);
    }
}

// Program 2 of the equal-subsampling copy against an earlier frame that differs in one
// sample: a change in its low two bits redraws nothing, one above them redraws that plane's
// 4 x 4 block and nothing else (the rest keeps the sentinel).
TEST(BlitPlanarCopy, ProgramTwoRedrawsTheChangedBlockOfOnePlane) {
    struct Case {
        const char* Name;
        int Plane, Row, Column;
        // XORed into the earlier sample, so nothing carries or overflows: 0x03 moves it by at most
        // 3, 0x04 by exactly 4.
        uint8_t Bits;
        int Redrawn;          // samples written
        // Row and Column rounded down to multiples of 4: 5, 6 gives 4, 4 and 15, 15 gives 12, 12.
        // Not used when Redrawn is 0.
        int Top, Left;        // the block's first sample
    };
    const Case cases[] = {
        {"luma low bits", 0, 5, 6, 0x03, 0, 0, 0},
        {"luma bit 2", 0, 5, 6, 0x04, 16, 4, 4},
        {"last luma block", 0, 15, 15, 0x80, 16, 12, 12},
        {"U", 1, 2, 3, 0x10, 16, 0, 0},
        {"V low bits", 2, 6, 1, 0x02, 0, 0, 0},
        {"V", 2, 6, 1, 0xFF, 16, 4, 0},
    };
    const PixelFormat yuv420 = BlitTestYuv(PF_YUV420);
    BlitTestFrame src(yuv420, COPY_SIZE, COPY_SIZE);
    // A fixed seed keeps the picture the same from run to run.
    std::mt19937 random(0x2C0);
    src.Randomise(&random);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BlitTestFramePair pair;
        pair.Take(src);
        const int pitch = c.Plane ? src.Format.Pitch / 2 : src.Format.Pitch;
        pair.Earlier.Plane[c.Plane][c.Row * pitch + c.Column] ^= c.Bits;
        CopyRun run(yuv420);
        run.Dst.Fill(0xA5);
        ASSERT_EQ(run.Prepare(src, BLITFX_SECOND_SOURCE), 0);
        EXPECT_EQ(run.B->Program[1].Rule, BLIT_RULE_PLANAR_TO_PLANAR);
        BlitterRun(run.B, &run.Dst.Planes, &pair.Current, &pair.Earlier, -1, -1);
        int written = 0;
        for (int k = 0; k < 3; ++k) {
            const int side = k ? COPY_SIZE / 2 : COPY_SIZE;
            for (int row = 0; row < side; ++row)
                for (int column = 0; column < side; ++column) {
                    const bool inBlock = k == c.Plane && row >= c.Top && row < c.Top + 4 &&
                                         column >= c.Left && column < c.Left + 4;
                    const uint8_t got = run.At(k, row, column);
                    // Cases that redraw nothing still carry Top and Left 0, so without the Redrawn
                    // test their first block would be compared with the source instead of the
                    // sentinel.
                    if (c.Redrawn && inBlock) {
                        ++written;
                        EXPECT_EQ(got, src.Planes.Plane[k][row * (k ? src.Format.Pitch / 2 : src.Format.Pitch) + column]);
                    } else {
                        EXPECT_EQ(got, 0xA5) << "plane " << k << " at " << row << ", " << column;
                    }
                }
        }
        // The count is of positions inside the expected block, so it confirms that the table's
        // block lies wholly within the plane; the comparisons above show what was drawn.
        EXPECT_EQ(written, c.Redrawn);
    }
}

// At the planes' edges the blocks are smaller: 4:1:0 at 40 x 24 has chroma planes of 10 x 6
// samples, whose last block column is two samples wide and whose last block row two lines
// high. A changed sample there redraws only its part block.
TEST(BlitPlanarCopy, ProgramTwoRedrawsPartBlocksAtThePlanesEdges) {
    struct Case {
        const char* Name;
        int Plane, Row, Column;
        uint8_t Bits;
        // Height 0 makes the row range empty, so no sample counts as inside the block and all must
        // keep the sentinel.
        int Top, Left, Height, Width;  // the block redrawn (none: height 0)
    };
    const Case cases[] = {
        {"U in the corner block", 1, 5, 9, 0x40, 4, 8, 2, 2},
        {"V in the corner block, low bits", 2, 4, 8, 0x03, 0, 0, 0, 0},
        {"V in the last column", 2, 1, 9, 0x04, 0, 8, 4, 2},
        {"U in the last row", 1, 4, 2, 0x80, 4, 0, 2, 4},
        {"last luma sample", 0, 23, 39, 0x10, 20, 36, 4, 4},
    };
    constexpr int width = 40, height = 24;
    const PixelFormat yuv410 = BlitTestYuv(PF_YUV410);
    BlitTestFrame src(yuv410, width, height);
    std::mt19937 random(0x410);
    src.Randomise(&random);
    int cx = 0, cy = 0, cp = 0;
    // The shifts turn luma sizes into chroma sizes, 40 >> 2 = 10 and 24 >> 2 = 6; cp does the same
    // for the pitch.
    PixelFormatGetChromaShift(&yuv410, &cx, &cy, &cp);
    for (uint32_t direction : {0u, uint32_t(DIR_MIRRORX | DIR_MIRRORY)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (direction ? " mirrored" : ""));
            BlitTestFramePair pair;
            pair.Take(src);
            const int srcPitch = c.Plane ? src.Format.Pitch >> cp : src.Format.Pitch;
            pair.Earlier.Plane[c.Plane][c.Row * srcPitch + c.Column] ^= c.Bits;
            BlitTestFrame dst(yuv410, width, height);
            dst.Fill(0xA5);
            Blitter* b = BlitterCreate(0, HeapAllocator());
            BlitFx fx{};
            fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
            fx.Flags = BLITFX_SECOND_SOURCE;
            fx.Direction = direction;
            ASSERT_EQ(BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr), 0);
            EXPECT_EQ(b->Program[1].Rule, BLIT_RULE_PLANAR_TO_PLANAR);
            Rect d{0, 0, width, height}, s{0, 0, width, height};
            BlitterSetRects(b, &d, &s);
            BlitterRun(b, &dst.Planes, &pair.Current, &pair.Earlier, -1, -1);
            // The checks below read only dst and src, so the blitter can go first.
            BlitterFree(b);
            int written = 0;
            for (int k = 0; k < 3; ++k) {
                const int w = k ? width >> cx : width, h = k ? height >> cy : height;
                const int dstPitch = k ? dst.Format.Pitch >> cp : dst.Format.Pitch;
                for (int row = 0; row < h; ++row)
                    for (int column = 0; column < w; ++column) {
                        const bool inBlock = k == c.Plane && row >= c.Top && row < c.Top + c.Height &&
                                             column >= c.Left && column < c.Left + c.Width;
                        // The loops walk source positions, as the table does, and only the
                        // destination read is mirrored. The corner block at rows 4 and 5, columns
                        // 8 and 9 of a 10 x 6 plane lands in rows 1 and 0, columns 1 and 0.
                        const int outRow = direction ? h - 1 - row : row;
                        const int outColumn = direction ? w - 1 - column : column;
                        const uint8_t got = dst.Planes.Plane[k][outRow * dstPitch + outColumn];
                        if (inBlock) {
                            ++written;
                            EXPECT_EQ(got, src.Planes.Plane[k][row * (k ? src.Format.Pitch >> cp : src.Format.Pitch) + column]);
                        } else {
                            EXPECT_EQ(got, 0xA5) << "plane " << k << " at " << row << ", " << column;
                        }
                    }
            }
            // A part block counts only its own samples, 2 x 2 = 4 in the corner, and the low-bits
            // case expects 0.
            EXPECT_EQ(written, c.Height * c.Width);
            EXPECT_TRUE(dst.Intact());
        }
    }
}

}  // namespace
