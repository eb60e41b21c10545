// Picture files as the program plays them: a JPEG, PNG or TIFF file opened with "Open" goes
// through its picture reader and decoder to the screen's video output, GDI_, which shows the
// picture. A JPEG learns its size only from the picture, after the graph was built; so does the
// JPEG cover picture of an MP3 file, shown beside its sound.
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
    const std::string path = GetParam();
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
                         ::testing::Values(VIDEO_FIXTURES "/image_media/png_pal8_paeth.png",
                                           VIDEO_FIXTURES "/image_media/png_rgb24_mixed.png",
                                           VIDEO_FIXTURES "/image_media/png_rgba_sub.png",
                                           VIDEO_FIXTURES "/image_media/png_gray_avg.png",
                                           VIDEO_FIXTURES "/image_media/tiff_rgb24_lzw.tif",
                                           VIDEO_FIXTURES "/image_media/tiff_monow_deflate.tif",
                                           VIDEO_FIXTURES "/mjpeg_media/restart3b.jpg",
                                           VIDEO_FIXTURES "/mjpeg_media/grey.jpg",
                                           VIDEO_FIXTURES "/mjpeg_media/exif.jpg"),
                         [](const auto& info) {
                             const std::string path = info.param;
                             std::string name = path.substr(path.find_last_of('/') + 1);
                             for (char& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

}  // namespace
