// H.264 through the player's own graph: the player opens a raw stream, an MP4 (avcC,
// length-prefixed units), a Matroska file and an AVI (Annex B) of the same stream, and a
// cropped stream, picks the reader and `AVC_` itself and delivers to the capture video output
// chosen as its video output. Every delivered picture, read with its pitch and cropped to the
// format's size, equals ffmpeg's framemd5 of the raw stream, in order, none missing, none extra;
// a picture delivered again repeats the one before it. The capture takes each picture at its
// time, as the screen's output does; taking every picture at once, it lets the reader run more
// than half a second ahead of the clock, and so does a stream whose times jump ahead: the
// decoder is told that the early packet waits, and keeps its reordered pictures.
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/flow.h"
#include "engine/video_output.h"
#include "framework/class_registry.h"
#include "framework/node_params.h"
#include "platform/advanced.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"
#include "tests/tools/framemd5.h"
#include "tests/tools/video_rig.h"

namespace avc_player_graph_test {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

constexpr auto kPlayAllowance = 30s;

struct AvcFile {
    const char* Name;
    const char* Extension;
    size_t Pictures;
    int Width, Height;
    bool Paced;   // the capture takes pictures at their time, as the screen's output does
};

void PrintTo(const AvcFile& file, std::ostream* os) {
    *os << file.Name << file.Extension << (file.Paced ? "" : " taken at once");
}

class AvcThroughThePlayer : public host::ConfigHome, public ::testing::WithParamInterface<AvcFile> {
protected:
    void TearDown() override {
        VideoCaptureSetSink(nullptr);
        host::ConfigHome::TearDown();
    }
};

TEST_P(AvcThroughThePlayer, EveryDeliveredPictureEqualsFfmpegs) {
    const AvcFile& file = GetParam();
    const std::string base = std::string(H264_CONTAINER_MEDIA) + "/" + file.Name;
    const std::vector<std::string> want = Framemd5Column(base + ".framemd5");
    ASSERT_EQ(want.size(), file.Pictures);

    VideoCaptureSink sink;
    sink.Paced = file.Paced;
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
        FourCC chosen = 0;
        ASSERT_EQ(NodeGet(player.Play(), PLAY_VOUT, &chosen, sizeof(chosen)), 0);
        ASSERT_EQ(chosen, CLASS_VCAP);
        ASSERT_EQ(player.PlayListOnce(), 0);
        const std::string path = base + file.Extension;
        ASSERT_EQ(player.Open(std::u16string(path.begin(), path.end())), 0);
        ASSERT_TRUE(player.WaitFor(PLAY_EXITATEND, 0, kPlayAllowance, true));

        Node* output = nullptr;
        ASSERT_EQ(NodeGet(player.Play(), PLAY_VOUTPUT, &output, sizeof(output)), 0);
        ASSERT_NE(output, nullptr) << "the video was connected to an output";
        EXPECT_EQ(NodeGetClassId(output), CLASS_VCAP);
        EXPECT_EQ(player.Errors(), std::vector<std::u16string>{});
    }

    std::lock_guard<std::mutex> lock(sink.Lock);
    EXPECT_EQ(sink.Result.Error, 0);
    EXPECT_EQ(sink.Dropped, 0);
    EXPECT_EQ(sink.Result.Format.Width, file.Width);
    EXPECT_EQ(sink.Result.Format.Height, file.Height);
    std::vector<std::string> ours;
    for (const VideoPicture& picture : sink.Result.Pictures)
        ours.push_back(VideoMd5(picture.Bytes));
    EXPECT_EQ(ours, want);
    for (const VideoRepeat& repeat : sink.Repeats) {
        ASSERT_GT(repeat.After, 0u) << "a re-delivery before any picture";
        EXPECT_EQ(repeat.Picture.Bytes, sink.Result.Pictures[repeat.After - 1].Bytes)
            << "the re-delivery after picture " << repeat.After;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, AvcThroughThePlayer,
                         ::testing::Values(AvcFile{"clip", ".264", 20, 176, 144, true},
                                           AvcFile{"clip", ".mp4", 20, 176, 144, true},
                                           AvcFile{"clip", ".mkv", 20, 176, 144, true},
                                           AvcFile{"clip", ".avi", 20, 176, 144, true},
                                           AvcFile{"crop", ".264", 8, 170, 134, true},
                                           AvcFile{"crop", ".mp4", 8, 170, 134, true},
                                           AvcFile{"gap", ".mkv", 20, 176, 144, true},
                                           AvcFile{"clip", ".mp4", 20, 176, 144, false},
                                           AvcFile{"clip", ".avi", 20, 176, 144, false}),
                         [](const auto& info) {
                             return std::string(info.param.Name) + "_" + (info.param.Extension + 1) +
                                    (info.param.Paced ? "" : "_at_once");
                         });

}  // namespace avc_player_graph_test
