// The block-based decoders through the player's own graph: MPEG-1 video with B pictures in a
// program stream and in Matroska (each with sound beside it), and MPEG-4 with quarter-pel
// vectors or global motion, for which the player replaces the plain software IDCT by the one
// that serves them and plays the stream again from its start. The capture output takes each
// picture at its time, as the screen's output does. Every picture comes exactly once, as many
// as ffprobe counts, at strictly increasing times spaced as ffprobe's display times.
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/flow.h"
#include "engine/video_output.h"
#include "framework/class_registry.h"
#include "framework/node_params.h"
#include "host/audio/wave_out.h"
#include "platform/advanced.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"
#include "tests/tools/video_rig.h"

namespace idct_player_pictures_test {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

constexpr auto kPlayAllowance = 30s;
// Times are compared in microseconds; ours come in ticks and ffprobe's rounded to its unit.
constexpr int64_t kSpacingSlackUs = 1000;

struct IdctFile {
    const char* Name;
};

void PrintTo(const IdctFile& file, std::ostream* os) { *os << file.Name; }

// ffprobe's display times in microseconds, -1 where it gives none.
std::vector<int64_t> ReadTimes(const std::string& path) {
    std::vector<int64_t> times;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            times.push_back(std::strtoll(line.c_str(), nullptr, 10));
    return times;
}

int64_t TicksToUs(Tick time) { return int64_t(time) * 1000000 / TICKS_PER_SECOND; }

class IdctThroughThePlayer : public host::ConfigHome, public ::testing::WithParamInterface<IdctFile> {
protected:
    void SetUp() override {
        host::ConfigHome::SetUp();
        // The sound plays into the null device, drained in real time: its clock leads.
        host::WaveOutConfig config;
        config.Player = host::WaveOutPlayer::Null;
        config.Drain = host::WaveOutDrain::RealTime;
        host::SetWaveOutConfig(config);
    }
    void TearDown() override {
        VideoCaptureSetSink(nullptr);
        host::ResetWaveOutConfig();
        host::ConfigHome::TearDown();
    }
};

TEST_P(IdctThroughThePlayer, EveryPictureOnceAtItsDisplayTime) {
    const std::string path = std::string(IDCT_PLAYER_MEDIA) + "/" + GetParam().Name;
    const std::vector<int64_t> want = ReadTimes(path + ".times");
    ASSERT_FALSE(want.empty());

    VideoCaptureSink sink;
    sink.Paced = true;
    VideoCaptureSetSink(&sink);
    {
        HeadlessPlayer player;
        ASSERT_TRUE(player.Start(true));
        if (!ClassFind(player.Ctx, CLASS_VCAP))
            ClassRegisterTable(ContextNode(player.Ctx), VideoCaptureClassTable);
        // Every picture is checked: a loaded machine must not make the player skip late ones.
        NodeSetInt(player.Ctx->Advanced, ADVP_DROPTOL, 0x4000);
        NodeSetInt(player.Ctx->Advanced, ADVP_SKIPTOL, 0x4000);
        const FourCC capture = CLASS_VCAP;
        ASSERT_EQ(NodeSet(player.Play(), PLAY_VOUT, &capture, sizeof(capture)), 0);
        ASSERT_EQ(player.PlayListOnce(), 0);
        ASSERT_EQ(player.Open(std::u16string(path.begin(), path.end())), 0);
        ASSERT_TRUE(player.WaitFor(PLAY_EXITATEND, 0, kPlayAllowance, true));
        EXPECT_EQ(player.Errors(), std::vector<std::u16string>{});
    }

    std::lock_guard<std::mutex> lock(sink.Lock);
    EXPECT_EQ(sink.Result.Error, 0);
    EXPECT_EQ(sink.Dropped, 0);
    std::vector<int64_t> ours;
    for (const VideoPicture& picture : sink.Result.Pictures)
        ours.push_back(TicksToUs(picture.Time));
    ASSERT_EQ(ours.size(), want.size()) << ::testing::PrintToString(ours);
    for (size_t i = 1; i < ours.size(); ++i) {
        EXPECT_GT(ours[i], ours[i - 1]) << "picture " << i << " of " << ::testing::PrintToString(ours);
        if (want[i] >= 0 && want[i - 1] >= 0) {
            EXPECT_NEAR(ours[i] - ours[i - 1], want[i] - want[i - 1], kSpacingSlackUs)
                << "picture " << i << " of " << ::testing::PrintToString(ours);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, IdctThroughThePlayer,
                         ::testing::Values(IdctFile{"mpeg1.mpg"}, IdctFile{"mpeg1.mkv"},
                                           IdctFile{"qpel.avi"}, IdctFile{"gmc.avi"}),
                         [](const auto& info) {
                             std::string name = info.param.Name;
                             name[name.find('.')] = '_';
                             return name;
                         });

}  // namespace idct_player_pictures_test
