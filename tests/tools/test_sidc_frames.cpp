// The software IDCT node's size and orientation changes carried out by the blitter's own frame
// services: stored pictures rescaled exactly as the blitter converts them, turned exactly as
// ffmpeg transposes them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/frame_services.h"
#include "framework/context.h"
#include "platform/advanced.h"
#include "runtime/errors.h"
#include "tests/support/test_files.h"
#include "tests/video/idct/sidc_test_support.h"
#include "video_out/frame_install.h"

namespace {

constexpr int SIDC_FRAMES_PICTURES = 3;
// tests/media/make_video_fixtures.sh's planar frames (i420.raw) and their transposition.
constexpr int SIDC_FRAMES_RAW_WIDTH = 64;
constexpr int SIDC_FRAMES_RAW_HEIGHT = 48;

std::vector<uint8_t> SidcFramesRead(const std::string& name) {
    return test_support::FileBytes(test_support::FixturePath(VIDEO_FIXTURES, name));
}

// A packed 4:2:0 picture of the size: rows without padding, planes one after another.
struct SidcFramesPacked {
    VideoFormat Format{};
    std::vector<uint8_t> Bytes;
    PlaneSet Planes{};

    SidcFramesPacked(const VideoFormat& like, int width, int height, std::vector<uint8_t> bytes)
        : Format(like), Bytes(std::move(bytes)) {
        Format.Width = width;
        Format.Height = height;
        Format.Pitch = width;
        Format.Direction = 0;
        const size_t luma = size_t(width) * size_t(height);
        Bytes.resize(luma + luma / 2);
        Planes.Plane[0] = Bytes.data();
        Planes.Plane[1] = Bytes.data() + luma;
        Planes.Plane[2] = Bytes.data() + luma + luma / 4;
    }
};

// What the blitter makes of a stored picture at the other size.
std::vector<uint8_t> SidcFramesScaled(const VideoFormat& like, int fromWidth, int fromHeight,
                                      const std::vector<uint8_t>& from, int toWidth, int toHeight) {
    const SidcFramesPacked src(like, fromWidth, fromHeight, from);
    SidcFramesPacked dst(like, toWidth, toHeight, {});
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = int32_t(int64_t(BLITFX_SCALE_ONE) * toWidth / fromWidth);
    EXPECT_EQ(BlitterFrameServices.ConvertFrame(&src.Format, &dst.Format, &src.Planes, &dst.Planes, &fx), 0);
    return dst.Bytes;
}

class SidcFramesTest : public SidcTest {
protected:
    void SetUp() override {
        SidcTest::SetUp();
        // The blitter builds its routines in memory of the program's allocator.
        node.Ctx->Allocator = {ContextAllocHook, ContextFreeHook, ContextReallocHook,
                               ContextLowMemoryHook};
        BlitterInstallFrames(node.Ctx);
    }
    void TearDown() override {
        node.Ctx->Frames = nullptr;
        SidcTest::TearDown();
    }
    std::vector<std::vector<uint8_t>> Stored() {
        std::vector<std::vector<uint8_t>> stored;
        for (int i = 0; i < SIDC_FRAMES_PICTURES; ++i)
            stored.push_back(Picture(i));
        return stored;
    }
    // Every stored picture is the blitter's scaling of the one before.
    void ExpectScaled(const std::vector<std::vector<uint8_t>>& before, int fromWidth, int fromHeight,
                      int toWidth, int toHeight) {
        for (int i = 0; i < SIDC_FRAMES_PICTURES; ++i) {
            VideoFormat now{};
            Planes(i, &now);
            ASSERT_EQ(now.Width, toWidth);
            ASSERT_EQ(now.Height, toHeight);
            EXPECT_EQ(Picture(i), SidcFramesScaled(now, fromWidth, fromHeight, before[size_t(i)],
                                                   toWidth, toHeight))
                << "buffer " << i;
        }
    }
    // The picture to show went out again, marked as a repeat.
    void ExpectPresentedAgain(size_t deliveriesBefore) {
        ASSERT_GT(Deliveries.size(), deliveriesBefore);
        EXPECT_EQ(Deliveries.back().State.CurrTime, FLOW_TIME_REDELIVERY);
        EXPECT_EQ(Deliveries.back().Data[0], Planes(1).Plane[0]);
    }
};

TEST_F(SidcFramesTest, ShiftDownAndBackScalesEveryPictureAsTheBlitterDoes) {
    ASSERT_EQ(Configure(PF_YUV420, 96, 64, SIDC_FRAMES_PICTURES), 0);
    for (int i = 0; i < SIDC_FRAMES_PICTURES; ++i)
        FillPicture(i, uint32_t(40 + i));
    ASSERT_EQ(Set(IDCT_SHOW, 1), 0);
    const int fullSize = Sidc()->BufferSize;
    const std::vector<std::vector<uint8_t>> full = Stored();

    size_t sent = Deliveries.size();
    ASSERT_EQ(Set(IDCT_SHIFT, 1), 0);
    ExpectScaled(full, 96, 64, 48, 32);
    ExpectPresentedAgain(sent);

    const std::vector<std::vector<uint8_t>> half = Stored();
    sent = Deliveries.size();
    ASSERT_EQ(Set(IDCT_SHIFT, 0), 0);
    ExpectScaled(half, 48, 32, 96, 64);
    ExpectPresentedAgain(sent);
    for (int i = 0; i < SIDC_FRAMES_PICTURES; ++i)
        EXPECT_EQ(Sidc()->Allocated[i], fullSize) << i;
}

TEST_F(SidcFramesTest, ModeOnAClassThatServesItReturnsToFullSize) {
    ASSERT_EQ(Configure(PF_YUV420, 96, 64, SIDC_FRAMES_PICTURES, 1), 0);
    for (int i = 0; i < SIDC_FRAMES_PICTURES; ++i)
        FillPicture(i, uint32_t(50 + i));
    const std::vector<std::vector<uint8_t>> half = Stored();
    // As a derived class that serves quarter-pel prediction declares it.
    Sidc()->ModeMask = SIDC_MODE_QPEL;
    ASSERT_EQ(Set(IDCT_MODE, SIDC_MODE_QPEL), 0);
    EXPECT_EQ(Sidc()->Shift, 0);  // not readable as a parameter while a Mode is on
    ExpectScaled(half, 48, 32, 96, 64);
    // The tool needs full size: a smaller one is refused while it is on.
    EXPECT_EQ(Set(IDCT_SHIFT, 1), ERR_NOTSUPPORTED);
    EXPECT_EQ(Sidc()->Shift, 0);
}

TEST_F(SidcFramesTest, TurnedPicturesAreFfmpegsTransposition) {
    const std::vector<uint8_t> upright = SidcFramesRead("i420.raw");
    const std::vector<uint8_t> turned = SidcFramesRead("i420.t.raw");
    const size_t size = size_t(SIDC_FRAMES_RAW_WIDTH) * SIDC_FRAMES_RAW_HEIGHT * 3 / 2;
    ASSERT_EQ(upright.size(), size * SIDC_FRAMES_PICTURES);
    ASSERT_EQ(turned.size(), upright.size());
    auto frame = [&](const std::vector<uint8_t>& all, int i) {
        return std::vector<uint8_t>(all.begin() + ptrdiff_t(size) * i, all.begin() + ptrdiff_t(size) * (i + 1));
    };

    SetAdvanced(ADVP_IDCTSWAP, 1);
    ASSERT_EQ(Configure(PF_YUV420, SIDC_FRAMES_RAW_WIDTH, SIDC_FRAMES_RAW_HEIGHT, SIDC_FRAMES_PICTURES), 0);
    for (int i = 0; i < SIDC_FRAMES_PICTURES; ++i)
        WritePicture(i, frame(upright, i));
    ASSERT_EQ(OfferTurned(), 0);
    ASSERT_TRUE(SidcTurned(Sidc()));
    for (int i = 0; i < SIDC_FRAMES_PICTURES; ++i) {
        VideoFormat now{};
        Planes(i, &now);
        ASSERT_EQ(now.Width, SIDC_FRAMES_RAW_HEIGHT);
        EXPECT_EQ(Picture(i), frame(turned, i)) << "buffer " << i;
    }
    // Turned back: the first orientation, byte for byte.
    ASSERT_EQ(OfferTurned(), 0);
    EXPECT_FALSE(SidcTurned(Sidc()));
    for (int i = 0; i < SIDC_FRAMES_PICTURES; ++i)
        EXPECT_EQ(Picture(i), frame(upright, i)) << "buffer " << i;
}

}  // namespace
