// The player on a device with an ATI Imageon chip (its driver library's model, the chip named
// by the profile), the output's class chosen as the video settings choose it: with external
// memory an MPEG-4 file decodes through AHII into the overlay's frames and an H.264 file,
// whose decoder hands out ordinary frames, is blitted into them (YUV mode, the overlay plane
// on the screen); without external memory the frames are RGB and the chip's engine copies
// them into the frame buffer (RGB mode). The screen shows the video while it plays.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/video_output.h"
#include "framework/node_params.h"
#include "host/device/ahi_model.h"
#include "host/window/display.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"
#include "tests/video_out/display_output_support.h"
#include "tests/video_out/imageon_test_support.h"

namespace imageon_player_test {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

constexpr auto kPlayAllowance = 30s;
constexpr Rect kViewport{8, 16, 176, 144};

struct ImageonFile {
    const char* Name;
    const char* Path;
    uint32_t External;  // the chip's external memory: YUV mode with it, RGB mode without
    bool Decoded;       // through the decoder node (else blitted)
};

void PrintTo(const ImageonFile& file, std::ostream* os) { *os << file.Name; }

// The skin's part for an overlay: the output rectangle painted in the colour key, once per
// rectangle (the headless player's window covers no part of the screen).
void ImageonPaintKey(Node* output, Rect* painted) {
    Rgba key = 0;
    Rect out{};
    if (NodeGet(output, VOUT_COLKEY, &key, sizeof key) != 0 || key == OVERLAY_NO_COLKEY ||
        NodeGet(output, VOUT_OUTRECT, &out, sizeof out) != 0 || out.width <= 0 ||
        (out.x == painted->x && out.y == painted->y && out.width == painted->width &&
         out.height == painted->height))
        return;
    *painted = out;
    DisplayTestPaintKey(out, key);
}

// Whether the screen's rectangle holds something other than black and the key's colour.
bool ImageonLit(const Rect& area) {
    std::vector<uint8_t> screen;
    int width = 0, height = 0;
    if (!host::DisplayModelScreenshot(&screen, &width, &height) || area.x + area.width > width ||
        area.y + area.height > height)
        return false;
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            const uint8_t* p = &screen[(size_t(y) * size_t(width) + size_t(x)) * 3];
            const bool black = !p[0] && !p[1] && !p[2];
            const bool key = p[0] == 0x20 && !p[1] && p[2] == 0x20;
            if (!black && !key)
                return true;
        }
    }
    return false;
}

class ImageonThroughThePlayer : public host::ConfigHome,
                                public ::testing::WithParamInterface<ImageonFile> {
protected:
    void SetUp() override {
        host::ConfigHome::SetUp();
        profile = ImageonTestProfile();
        profile.ScreenWidth = 240;
        profile.ScreenHeight = 320;
        profile.Rotation = 0;
        profile.Format = host::SCREEN_RGB565;
        profile.ImageonChip = GetParam().External ? 0x57441002 : 0x57461002;
        profile.ImageonExternal = GetParam().External;
        profile.ImageonVersion = GetParam().External ? "1.27" : "1.26";
        host::DeviceProfileSetForTest(&profile);
        host::DisplayModelReset();
        host::AhiModelReset();
    }
    void TearDown() override {
        host::AhiModelReset();
        host::DeviceProfileSetForTest(nullptr);
        host::DisplayModelReset();
        host::ConfigHome::TearDown();
    }
    host::DeviceProfile profile;
};

TEST_P(ImageonThroughThePlayer, VideoShowsInTheModeTheChipAllows) {
    const ImageonFile& file = GetParam();
    const std::string path = file.Path;
    bool planeShown = false, lit = false;
    {
        HeadlessPlayer player;
        ASSERT_TRUE(player.Start(true));
        const FourCC chip = CLASS_AHI_;
        ASSERT_EQ(NodeSet(player.Play(), PLAY_VOUT, &chip, sizeof(chip)), 0);
        ASSERT_EQ(NodeSet(player.Play(), PLAY_SKINVIEWPORT, &kViewport, sizeof(kViewport)), 0);
        ASSERT_EQ(player.PlayListOnce(), 0);
        ASSERT_EQ(player.Open(std::u16string(path.begin(), path.end())), 0);
        const auto end = player_test::Clock::now() + kPlayAllowance;
        Node* output = nullptr;
        Rect keyed{};
        while (player_test::Clock::now() < end && !player.Has(PLAY_EXITATEND, 0, true)) {
            player.Pump();
            if (!output && NodeGet(player.Play(), PLAY_VOUTPUT, &output, sizeof(output)) != 0)
                output = nullptr;
            planeShown = planeShown || host::DisplayPlanesShown() == 1;
            if (output)
                ImageonPaintKey(output, &keyed);
            if (output && !lit) {
                Rect out{};
                NodeGet(output, VOUT_OUTRECT, &out, sizeof(out));
                lit = out.width > 0 && ImageonLit(out);
            }
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_NE(output, nullptr) << "the video was connected to an output";
        EXPECT_EQ(NodeGetClassId(output), CLASS_AHI_);
        EXPECT_EQ(AsImageon(output)->SurfaceFormat, file.External ? 9u : 5u);
        EXPECT_EQ(player.Errors(), std::vector<std::u16string>{});
    }
    EXPECT_TRUE(lit) << "the video reached the screen";
    EXPECT_EQ(planeShown, file.External != 0) << "the overlay plane in YUV mode only";
    const size_t starts = ImageonTestCalls("AhiIDCTFrameStart").size();
    if (file.Decoded) {
        EXPECT_GE(starts, 10u) << "the pictures were decoded by the chip";
    } else {
        EXPECT_EQ(starts, 0u);
    }
    if (!file.External) {
        EXPECT_GE(ImageonTestCalls("AhiDrawBitBlt").size(), 10u) << "copied into the screen";
    }
    EXPECT_EQ(host::AhiModelGetState().GroupErrors, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImageonThroughThePlayer,
    ::testing::Values(ImageonFile{"mpeg4_decoded", VIDEO_FIXTURES "/mpeg4_media/closed_12.avi",
                                  8 << 20, true},
                      ImageonFile{"h264_blitted", H264_CONTAINER_MEDIA "/clip.264", 8 << 20, false},
                      ImageonFile{"mpeg4_rgb", VIDEO_FIXTURES "/mpeg4_media/closed_12.avi", 0,
                                  false}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace imageon_player_test
