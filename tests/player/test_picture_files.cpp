// Picture files as the program plays them: a PNG or TIFF file opened with "Open" goes through
// its picture reader and decoder to the screen's video output, GDI_, which shows the picture.
#include <string>

#include <gtest/gtest.h>

#include "engine/flow.h"
#include "framework/node_params.h"
#include "tests/player/headless_player.h"
#include "video_out/gdi_output.h"

namespace {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

class PictureFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(PictureFiles, ShowThroughTheScreensOutput) {
    HeadlessPlayer player;
    ASSERT_TRUE(player.Start(true));
    ASSERT_EQ(player.SetInt(PLAY_REPEAT, PLAY_REPEAT_OFF), 0);
    const std::string path = std::string(IMAGE_FIXTURES "/") + GetParam();
    ASSERT_EQ(player.Open(std::u16string(path.begin(), path.end())), 0);
    // The picture is shown once the output has taken a frame.
    int shown = 0;
    FourCC outputClass = 0;
    for (auto end = player_test::Clock::now() + 10s; player_test::Clock::now() < end && !shown;) {
        player.Pump();
        Node* output = nullptr;
        if (NodeGet(player.Play(), PLAY_VOUTPUT, &output, sizeof(output)) == 0 && output) {
            outputClass = NodeGetClassId(output);
            shown = NodeGetInt(output, OUTP_TOTAL, 0);
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(outputClass, CLASS_GDI);
    EXPECT_GE(shown, 1);
    EXPECT_EQ(player.Errors(), std::vector<std::u16string>{});
}

INSTANTIATE_TEST_SUITE_P(Pictures, PictureFiles,
                         ::testing::Values("png_pal8_paeth.png", "png_rgb24_mixed.png", "png_rgba_sub.png",
                                           "png_gray_avg.png", "tiff_rgb24_lzw.tif",
                                           "tiff_monow_deflate.tif"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

}  // namespace
