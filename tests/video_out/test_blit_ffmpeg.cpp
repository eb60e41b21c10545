// The portable routines against ffmpeg on testsrc2 frames: YUV to RGB within 3 per channel of
// swscale's nearest-neighbour conversion, and the YUV turns and mirrors bit-exact against its
// transpose and flip filters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/video_out/blit_test_support.h"
#include "video_out/blitter.h"

namespace {

std::vector<uint8_t> FfmpegFile(const std::string& name) {
    return test_support::FileBytes(test_support::FixturePath(BLIT_FIXTURES, name));
}

// One frame of a raw yuv420p file into a frame of the blitter.
void FfmpegLoad(const std::vector<uint8_t>& file, size_t frame, BlitTestFrame* out) {
    // The file holds its planes back to back without padding, so the frame's plane sizes must add
    // up to one file frame: 25344 + 6336 + 6336 = 38016 bytes for 176 x 144. Frame n starts at n
    // times that.
    size_t size = out->Sizes[0] + out->Sizes[1] + out->Sizes[2];
    ASSERT_GE(file.size(), (frame + 1) * size);
    const uint8_t* at = file.data() + frame * size;
    for (int i = 0; i < 3; ++i) {
        std::memcpy(out->Planes.Plane[i], at, out->Sizes[i]);
        at += out->Sizes[i];
    }
}

// The chosen rule comes back through a pointer because the ASSERT macros need a function that
// returns void.
void FfmpegBlit(BlitTestFrame* src, BlitTestFrame* dst, uint32_t direction, int* rule) {
    Blitter* b = BlitterCreate(0, HeapAllocator());
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
    fx.Direction = direction;
    ASSERT_EQ(BlitterPrepare(b, &dst->Format, &src->Format, &fx, nullptr), 0);
    *rule = b->Program[0].Rule;
    // Each rectangle takes its own frame's size, as a turned picture has width and height
    // exchanged.
    Rect d{0, 0, dst->Format.Width, dst->Format.Height};
    Rect s{0, 0, src->Format.Width, src->Format.Height};
    BlitterSetRects(b, &d, &s);
    // The rectangles are passed by pointer and read back: one cut down to fit the routine would
    // leave part of the frame undrawn.
    EXPECT_EQ(d.width, dst->Format.Width);
    EXPECT_EQ(d.height, dst->Format.Height);
    BlitterRun(b, &dst->Planes, &src->Planes, nullptr, -1, -1);
    BlitterFree(b);
}

// Reference is both the file's extension and the name of its pixel layout, so Bytes has to agree
// with it: 3 for bgr24, 4 for bgra.
struct FfmpegRgbCase {
    const char* Source;
    int Width, Height, Frames;
    const char* Reference;
    int Bytes;
    int Rule;
};

TEST(BlitFfmpeg, YuvToRgbWithinThreeOfSwscale) {
    const FfmpegRgbCase cases[] = {
        {"qcif", 176, 144, 3, "bgr24", 3, BLIT_RULE_YUV_TO_RGB},
        {"qcif", 176, 144, 3, "bgra", 4, BLIT_RULE_420_ONE},
        {"cif", 352, 288, 1, "bgr24", 3, BLIT_RULE_YUV_TO_RGB},
        {"cif", 352, 288, 1, "bgra", 4, BLIT_RULE_420_ONE},
    };
    for (const FfmpegRgbCase& c : cases) {
        std::vector<uint8_t> yuv = FfmpegFile(std::string(c.Source) + ".yuv");
        std::vector<uint8_t> want = FfmpegFile(std::string(c.Source) + "." + c.Reference);
        size_t frameBytes = size_t(c.Width) * c.Height * c.Bytes;
        // An exact size also keeps the reference pointer below inside the file for each frame:
        // 76032 bytes a frame and 228096 for three in QCIF bgr24.
        ASSERT_EQ(want.size(), frameBytes * c.Frames) << c.Source << " " << c.Reference;
        int maxDiff = 0;
        for (int n = 0; n < c.Frames; ++n) {
            BlitTestFrame src(BlitTestYuv(PF_YUV420), c.Width, c.Height);
            FfmpegLoad(yuv, size_t(n), &src);
            // Red in the highest of the three mask bytes puts blue first in memory on a
            // little-endian host, the order of the reference files.
            BlitTestFrame dst(BlitTestRgb(c.Bytes * 8, 0xFF0000, 0xFF00, 0xFF), c.Width, c.Height);
            int rule = 0;
            FfmpegBlit(&src, &dst, 0, &rule);
            // Pins the routine, so that a changed selection cannot pass by comparing a different
            // one.
            EXPECT_EQ(rule, c.Rule);
            const uint8_t* ref = want.data() + frameBytes * size_t(n);
            for (size_t i = 0; i < frameBytes; ++i) {
                if (c.Bytes == 4 && i % 4 == 3)
                    continue;  // the fourth byte is no colour
                int diff = std::abs(int(dst.Planes.Plane[0][i]) - int(ref[i]));
                maxDiff = diff > maxDiff ? diff : maxDiff;
            }
        }
        // The largest difference over all frames is judged once, giving one failure a case instead
        // of one for each byte.
        EXPECT_LE(maxDiff, 3) << c.Source << " " << c.Reference;
        std::printf("%s to %s: max |diff| %d\n", c.Source, c.Reference, maxDiff);
    }
}

TEST(BlitFfmpeg, YuvTurnsAndMirrorsEqualFfmpegFilters) {
    // Each turn is an axis swap with or without mirrors, and both mirrors without a swap make the
    // half turn. Reference is the middle of the file name, as in qcif_hflip.yuv.
    struct Case {
        uint32_t Direction;
        const char* Reference;
    } cases[] = {
        {DIR_SWAPXY, "transpose0"},
        {DIR_MIRRORX, "hflip"},
        {DIR_SWAPXY | DIR_MIRRORX, "transpose1"},
        {DIR_MIRRORY, "vflip"},
        {DIR_SWAPXY | DIR_MIRRORY, "transpose2"},
        {DIR_MIRRORX | DIR_MIRRORY, "rotate180"},
        {DIR_SWAPXY | DIR_MIRRORX | DIR_MIRRORY, "transpose3"},
    };
    std::vector<uint8_t> yuv = FfmpegFile("qcif.yuv");
    for (const Case& c : cases) {
        std::vector<uint8_t> want = FfmpegFile(std::string("qcif_") + c.Reference + ".yuv");
        bool swap = (c.Direction & DIR_SWAPXY) != 0;
        for (size_t n = 0; n < 3; ++n) {
            BlitTestFrame src(BlitTestYuv(PF_YUV420), 176, 144);
            FfmpegLoad(yuv, n, &src);
            // A swap makes the 176 x 144 picture 144 x 176.
            BlitTestFrame dst(BlitTestYuv(PF_YUV420), swap ? 144 : 176, swap ? 176 : 144);
            int rule = 0;
            FfmpegBlit(&src, &dst, c.Direction, &rule);
            EXPECT_EQ(rule, BLIT_RULE_PLANAR_TO_PLANAR);
            // Loading the reference into a frame of the same format and size gives both the same
            // layout, so one comparison covers luma and chroma together.
            BlitTestFrame expected(BlitTestYuv(PF_YUV420), dst.Format.Width, dst.Format.Height);
            FfmpegLoad(want, n, &expected);
            ASSERT_EQ(dst.Bytes(), expected.Bytes()) << c.Reference << " frame " << n;
        }
    }
}

}  // namespace
