// The main road of a video-only file: an MPEG-1 program stream of one group of pictures plays
// through the whole program (the reader, the decoder, the software IDCT and the video output
// under the system clock). Every picture is shown once, none dropped, and the pictures come at
// their times: the output takes a picture up to one picture time early, so the run lasts at
// least as long as all but two of the pictures.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/flow.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"

namespace {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

constexpr int kPictures = 12;
constexpr auto kPictureTime = 40ms;
constexpr auto kEndAllowance = 10s;

class MainRoadVideo : public host::ConfigHome {};

TEST_F(MainRoadVideo, AShortClipShowsEveryPictureAtItsTime) {
    const auto started = player_test::Clock::now();
    HeadlessPlayer player;
    ASSERT_TRUE(player.Start(true));
    ASSERT_EQ(player.PlayListOnce(), 0);
    const std::string path = PLAYER_FIXTURES "/short.mpg";
    ASSERT_EQ(player.Open(std::u16string(path.begin(), path.end())), 0);
    ASSERT_TRUE(player.WaitFor(PLAY_EXITATEND, 0, kEndAllowance, true));
    const auto ended = player_test::Clock::now();

    Node* output = nullptr;
    ASSERT_EQ(NodeGet(player.Play(), PLAY_VOUTPUT, &output, sizeof(output)), 0);
    ASSERT_NE(output, nullptr) << "the video was connected to an output";
    int shown = 0, dropped = 0;
    ASSERT_EQ(NodeGet(output, OUTP_TOTAL, &shown, sizeof(shown)), 0);
    ASSERT_EQ(NodeGet(output, OUTP_DROPPED, &dropped, sizeof(dropped)), 0);
    // Each picture is shown once, the first one too.
    EXPECT_EQ(shown, kPictures);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(player.Errors(), std::vector<std::u16string>{});
    EXPECT_GE(ended - started, (kPictures - 2) * kPictureTime);
}

}  // namespace
