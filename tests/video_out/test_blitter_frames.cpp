// Whole-frame conversion through the context's frame services: plane copies, turns, mirrors
// and halving of planar YUV against plane-by-plane copies, and YUV to RGB against the model.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "runtime/context_global.h"
#include "runtime/errors.h"
#include "tests/video_out/blit_model.h"
#include "tests/video_out/blit_test_support.h"
#include "video_out/frame_install.h"

namespace {

// A global context with heap hooks and the blitter's frame services, as start-up leaves it.
class BlitterFrames : public ::testing::Test {
protected:
    void SetUp() override {
        // Ctx is a member and dies with the fixture, so the context that was global before is kept
        // here for TearDown to put back; otherwise the global pointer would outlive its target.
        Previous = ContextGetGlobal();
        Ctx.Allocator = *HeapAllocator();
        BlitterInstallFrames(&Ctx);
        ContextSetGlobal(&Ctx);
    }
    void TearDown() override { ContextSetGlobal(Previous); }

    const FrameServices* Frames() { return FrameServicesGet(&Ctx); }

    Context Ctx{};
    Context* Previous = nullptr;
};

// Sets only the scales and the direction; every other field stays zero. Scales are 16.16, so
// BLITFX_SCALE_ONE / 2 asks for half the width and half the height.
BlitFx FramesFx(int scale, uint32_t direction) {
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = scale;
    fx.Direction = direction;
    return fx;
}

// What a whole-frame copy leaves in one plane of dst: each destination sample comes from the
// source sample it lands on after the turn (source x and y exchanged) and the mirrors (of the
// destination's axes), taken every step samples.
std::vector<uint8_t> FramesExpectedPlane(const BlitTestFrame& src, const BlitTestFrame& dst,
                                         int plane, uint32_t direction, int step) {
    // Planes 1 and 2 hold chroma at half the luma size both ways, so one shift serves pitch, width
    // and height alike: a 64x32 frame has 32x16 chroma samples.
    const int shift = plane ? 1 : 0;
    const int srcPitch = src.Format.Pitch >> shift;
    const int dstPitch = dst.Format.Pitch >> shift;
    const int width = dst.Format.Width >> shift;
    const int height = dst.Format.Height >> shift;
    // Sized by the whole plane and zero outside the picture, the same shape FramesPlane returns,
    // so that the two vectors compare directly.
    std::vector<uint8_t> out(dst.Sizes[plane]);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The mirrors act on destination coordinates and the exchange comes after them; the
            // other order would mirror the wrong axis. With DIR_SWAPXY | DIR_MIRRORX and a 32x64
            // luma destination, sample (0, 0) gives u = 31 and v = 0, and after the exchange reads
            // source column 0 of row 31.
            int u = direction & DIR_MIRRORX ? width - 1 - x : x;
            int v = direction & DIR_MIRRORY ? height - 1 - y : y;
            if (direction & DIR_SWAPXY)
                std::swap(u, v);
            // Halving picks samples and averages nothing: with step 2, destination (3, 1) reads
            // source (6, 2).
            out[size_t(y) * dstPitch + x] = src.Planes.Plane[plane][size_t(v * step) * srcPitch + u * step];
        }
    return out;
}

// rowBytes is the luma width and is halved here for chroma. Bytes of a row beyond it stay 0 in the
// result, so what the frame holds in its padding cannot upset a comparison.
std::vector<uint8_t> FramesPlane(const BlitTestFrame& frame, int plane, int rowBytes) {
    const int shift = plane ? 1 : 0;
    const int pitch = frame.Format.Pitch >> shift;
    std::vector<uint8_t> out(frame.Sizes[plane]);
    for (size_t row = 0; row < frame.Sizes[plane] / size_t(pitch); ++row)
        for (int x = 0; x < rowBytes >> shift; ++x)
            out[row * pitch + x] = frame.Planes.Plane[plane][row * pitch + x];
    return out;
}

TEST_F(BlitterFrames, YuvFramesCopyTurnAndHalveLikePlaneCopies) {
    struct Case {
        int Scale;  // 16.16, the same both ways
        uint32_t Direction;
        bool ThroughCopy;  // BlitterCopyFrame rather than the services' conversion
        int Result;
    } cases[] = {
        {BLITFX_SCALE_ONE, 0, false, 0},
        {BLITFX_SCALE_ONE, 0, true, 0},
        {BLITFX_SCALE_ONE, DIR_SWAPXY, true, 0},
        {BLITFX_SCALE_ONE, DIR_MIRRORX, true, 0},
        {BLITFX_SCALE_ONE, DIR_MIRRORY, true, 0},
        {BLITFX_SCALE_ONE, DIR_SWAPXY | DIR_MIRRORX, true, 0},
        {BLITFX_SCALE_ONE, DIR_SWAPXY | DIR_MIRRORY, true, 0},
        {BLITFX_SCALE_ONE, DIR_MIRRORX | DIR_MIRRORY, true, 0},
        {BLITFX_SCALE_ONE, DIR_SWAPXY | DIR_MIRRORX | DIR_MIRRORY, false, 0},
        {BLITFX_SCALE_ONE / 2, 0, false, 0},
        // Planar copies scale or turn, not both: no routine, and nothing is drawn.
        {BLITFX_SCALE_ONE / 2, DIR_SWAPXY, false, ERR_OUTOFMEMORY},
    };
    const int srcWidth = 64, srcHeight = 32;
    std::mt19937 random(35);
    for (const Case& c : cases) {
        const int step = c.Scale == BLITFX_SCALE_ONE ? 1 : 2;
        const bool swap = c.Direction & DIR_SWAPXY;
        BlitTestFrame src(BlitTestYuv(PF_YUV420), srcWidth, srcHeight);
        src.Randomise(&random);
        // A turn exchanges the sides before the step divides them: 64x32 becomes 32x64 when turned
        // and 32x16 when halved. The source is not square, so a turn that was left out would show.
        BlitTestFrame dst(BlitTestYuv(PF_YUV420), (swap ? srcHeight : srcWidth) / step,
                          (swap ? srcWidth : srcHeight) / step);
        // The refused case expects each visible sample to be 0 still, which only tells something
        // because the frame starts out cleared.
        dst.Fill(0);
        const BlitFx fx = FramesFx(c.Scale, c.Direction);
        // BlitterCopyFrame is given a direction but no scale, so the halving rows have to go
        // through ConvertFrame, which takes the whole fx.
        const int result =
            c.ThroughCopy
                ? BlitterCopyFrame(&src.Format, &dst.Format, &src.Planes, &dst.Planes, c.Direction)
                : Frames()->ConvertFrame(&src.Format, &dst.Format, &src.Planes, &dst.Planes, &fx);
        ASSERT_EQ(result, c.Result) << c.Scale << " " << c.Direction;
        EXPECT_TRUE(dst.Intact());
        for (int plane = 0; plane < 3; ++plane) {
            const std::vector<uint8_t> got = FramesPlane(dst, plane, dst.Format.Width);
            if (c.Result == 0)
                EXPECT_EQ(got, FramesExpectedPlane(src, dst, plane, c.Direction, step))
                    << "scale " << c.Scale << " direction " << c.Direction << " plane " << plane;
            else
                EXPECT_EQ(got, std::vector<uint8_t>(got.size(), 0)) << "plane " << plane;
        }
    }
}

// The same source is converted twice: by ConvertFrame into got, and into want by a blitter driven
// by hand whose routine is replaced with the model's. Equal bytes then mean that the chosen
// routine computes what the model does.
TEST_F(BlitterFrames, YuvToRgbFramesEqualTheModel) {
    struct Case {
        int BitCount;
        uint32_t R, G, B;
        uint32_t Direction;
        int Scale;
    } cases[] = {
        {16, 0xF800, 0x07E0, 0x001F, 0, BLITFX_SCALE_ONE},
        {16, 0xF800, 0x07E0, 0x001F, DIR_SWAPXY | DIR_MIRRORX, BLITFX_SCALE_ONE},
        {16, 0xF800, 0x07E0, 0x001F, 0, BLITFX_SCALE_ONE / 2},
        {24, 0xFF0000, 0xFF00, 0xFF, DIR_MIRRORY, BLITFX_SCALE_ONE},
        {32, 0xFF0000, 0xFF00, 0xFF, 0, BLITFX_SCALE_ONE},
        {32, 0xFF0000, 0xFF00, 0xFF, DIR_SWAPXY | DIR_MIRRORY, BLITFX_SCALE_ONE / 2},
    };
    const int srcWidth = 64, srcHeight = 48;
    std::mt19937 random(350);
    for (const Case& c : cases) {
        const int step = c.Scale == BLITFX_SCALE_ONE ? 1 : 2;
        const bool swap = c.Direction & DIR_SWAPXY;
        const PixelFormat rgb = BlitTestRgb(c.BitCount, c.R, c.G, c.B);
        // In the last row the 64x48 source is turned and halved, so the destination is 24 wide and
        // 32 high.
        const int width = (swap ? srcHeight : srcWidth) / step;
        const int height = (swap ? srcWidth : srcHeight) / step;
        BlitTestFrame src(BlitTestYuv(PF_YUV420), srcWidth, srcHeight);
        src.Randomise(&random);
        BlitTestFrame got(rgb, width, height);
        BlitTestFrame want(rgb, width, height);
        // Bytes() is compared as a whole at the end, so both frames must start alike, also where
        // neither conversion writes.
        got.Fill(0);
        want.Fill(0);
        const BlitFx fx = FramesFx(c.Scale, c.Direction);
        ASSERT_EQ(Frames()->ConvertFrame(&src.Format, &got.Format, &src.Planes, &got.Planes, &fx), 0);

        // The order matters: the blitter is prepared for the formats, then given its rectangles,
        // and only then gets the model as its entry, so that the model runs with the parameters
        // worked out for this conversion.
        Blitter* b = BlitterCreate(Ctx.CPUCaps, &Ctx.Allocator);
        ASSERT_EQ(BlitterPrepare(b, &want.Format, &src.Format, &fx, nullptr), 0);
        Rect d{0, 0, width, height};
        Rect s{0, 0, srcWidth, srcHeight};
        // The rectangles are passed by pointer and may come back changed; the next two checks make
        // sure that the destination still covers the whole frame.
        BlitterSetRects(b, &d, &s);
        EXPECT_EQ(d.width, width);
        EXPECT_EQ(d.height, height);
        b->Program[0].Entry = BlitModelRoutine;
        BlitterRun(b, &want.Planes, &src.Planes, nullptr, -1, -1);
        // Read before BlitterFree, as the failure message below still needs it when the blitter is
        // gone.
        const int rule = b->Program[0].Rule;
        BlitterFree(b);
        EXPECT_TRUE(got.Intact());
        EXPECT_EQ(got.Bytes(), want.Bytes())
            << c.BitCount << " bits, direction " << c.Direction << ", scale " << c.Scale
            << ", rule " << rule;
    }
}

TEST_F(BlitterFrames, FreedPlaneSetsAreClear) {
    VideoFormat format{};
    format.Width = 20;
    format.Height = 10;
    format.PixelFormat = BlitTestYuv(PF_YUV420);
    VideoFormatSetPitch(&format);
    PlaneSet planes;
    ASSERT_EQ(Frames()->PlaneSetAlloc(&planes, &format), 0);
    EXPECT_NE(planes.Plane[2], nullptr);
    Frames()->PlaneSetFree(&planes);
    // Walks the whole pointer array, so an entry left standing in any plane is caught, not just
    // the one checked above.
    for (uint8_t* plane : planes.Plane)
        EXPECT_EQ(plane, nullptr);
}

}  // namespace
