// The player on a device with the Intel 2700G (its driver library's model), the output's class
// chosen as the video settings choose it: an MPEG-4 file decodes through the 2700G's decoder
// node into the chip's frames, which the overlay flips; an H.264 file, whose decoder hands out
// ordinary frames, is blitted into the chip's frames in software mode. The screen shows the
// overlay plane while the video plays.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/video_output.h"
#include "framework/node_params.h"
#include "host/device/models/pvr_model.h"
#include "host/window/display.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"
#include "tests/video_out/intel2700_test_support.h"

namespace intel2700_player_test {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

constexpr auto kPlayAllowance = 30s;
constexpr Rect kViewport{8, 16, 176, 144};

struct ChipFile {
    const char* Path;
    bool Decoded;   // through the decoder node (else blitted in software mode)
};

void PrintTo(const ChipFile& file, std::ostream* os) { *os << file.Path; }

class ChipThroughThePlayer : public host::ConfigHome, public ::testing::WithParamInterface<ChipFile> {
protected:
    void SetUp() override {
        host::ConfigHome::SetUp();
        profile = Intel2700TestProfile();
        host::DeviceProfileSetForTest(&profile);
        host::PvrModelReset();
    }
    void TearDown() override {
        host::PvrModelReset();
        host::DeviceProfileSetForTest(nullptr);
        host::ConfigHome::TearDown();
    }
    host::DeviceProfile profile;
};

TEST_P(ChipThroughThePlayer, VideoShowsThroughTheOverlay) {
    const std::string path = GetParam().Path;
    host::PvrModelCaptureFlips(true);
    bool planeShown = false;
    {
        HeadlessPlayer player;
        ASSERT_TRUE(player.Start(true));
        const FourCC chip = CLASS_270G;
        ASSERT_EQ(NodeSet(player.Play(), PLAY_VOUT, &chip, sizeof(chip)), 0);
        ASSERT_EQ(NodeSet(player.Play(), PLAY_SKINVIEWPORT, &kViewport, sizeof(kViewport)), 0);
        ASSERT_EQ(player.PlayListOnce(), 0);
        ASSERT_EQ(player.Open(std::u16string(path.begin(), path.end())), 0);
        const auto end = player_test::Clock::now() + kPlayAllowance;
        Node* output = nullptr;
        while (player_test::Clock::now() < end && !player.Has(PLAY_EXITATEND, 0, true)) {
            player.Pump();
            if (!output && NodeGet(player.Play(), PLAY_VOUTPUT, &output, sizeof(output)) != 0)
                output = nullptr;
            planeShown = planeShown || host::DisplayPlanesShown() == 1;
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_NE(output, nullptr) << "the video was connected to an output";
        EXPECT_EQ(NodeGetClassId(output), CLASS_270G);
        EXPECT_EQ(player.Errors(), std::vector<std::u16string>{});
    }
    const std::vector<host::PvrFlippedFrame> flips = host::PvrModelTakeFlips();
    EXPECT_GE(flips.size(), 5u);
    EXPECT_TRUE(planeShown);
    const size_t begun = Intel2700TestCalls("M24VA_BeginFrame").size();
    // Decoded pictures each begin a chip frame (the flips also count the overlay's first
    // programming); blitted ones begin none.
    if (GetParam().Decoded)
        EXPECT_GE(begun + 2, flips.size());
    else
        EXPECT_EQ(begun, 0u);
    EXPECT_EQ(host::PvrModelGetState().CommandErrors, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, ChipThroughThePlayer,
                         ::testing::Values(ChipFile{VIDEO_FIXTURES "/mpeg4_media/closed.avi", true},
                                           ChipFile{H264_CONTAINER_MEDIA "/clip.264", false}),
                         [](const auto& info) { return std::string(info.param.Decoded ? "mpeg4" : "h264"); });

}  // namespace intel2700_player_test
