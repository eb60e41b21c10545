// A raw H.264 file plays through the whole program: the `RAVC` reader, the `AVC_` decoder and
// the headless video output, which counts as many pictures as ffprobe finds in the file.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/flow.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"

namespace main_road_h264_test {

using player_test::HeadlessPlayer;

constexpr auto kH264EndAllowance = std::chrono::seconds(20);

class MainRoadH264 : public host::ConfigHome {};

TEST_F(MainRoadH264, ARawFileShowsAsManyPicturesAsFfprobeCounts) {
    const std::string base = std::string(H264_CONTAINER_MEDIA) + "/clip";
    std::ifstream countFile(base + ".count");
    int pictures = 0;
    ASSERT_TRUE(countFile >> pictures);
    ASSERT_GT(pictures, 0);

    HeadlessPlayer player;
    ASSERT_TRUE(player.Start(true));
    ASSERT_EQ(player.PlayListOnce(), 0);
    const std::string path = base + ".264";
    ASSERT_EQ(player.Open(std::u16string(path.begin(), path.end())), 0);
    ASSERT_TRUE(player.WaitFor(PLAY_EXITATEND, 0, kH264EndAllowance, true));

    Node* output = nullptr;
    ASSERT_EQ(NodeGet(player.Play(), PLAY_VOUTPUT, &output, sizeof(output)), 0);
    ASSERT_NE(output, nullptr) << "the video was connected to an output";
    int shown = 0, dropped = 0;
    ASSERT_EQ(NodeGet(output, OUTP_TOTAL, &shown, sizeof(shown)), 0);
    ASSERT_EQ(NodeGet(output, OUTP_DROPPED, &dropped, sizeof(dropped)), 0);
    EXPECT_EQ(shown, pictures);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(player.Errors(), std::vector<std::u16string>{});
}

}  // namespace main_road_h264_test
