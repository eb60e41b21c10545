// Sound and pictures line up as ffmpeg lines them up: the player plays files with a tone and
// pictures (MPEG-1 in a program stream and in Matroska, MPEG-4 with quarter-pel motion in AVI
// and in Matroska, H.264 in a transport stream with and without B pictures, in AVI, MP4,
// Matroska and a program stream) through its own graph into capture outputs for sound and pictures. It delivers
// ffprobe's number of pictures, each at ffprobe's time counted from the first picture (to
// 1 ms), and the first picture's time less the time of the file's first sound packet is
// ffprobe's to 2 ms. The sound packet's time is the one the reader gives it (read here by the
// reader dump): while the player synchronises its start it lets go of the sound before the
// video packet it has reached, and how far that is depends on the threads' timing.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/audio_output.h"
#include "engine/flow.h"
#include "engine/video_output.h"
#include "framework/class_registry.h"
#include "framework/node_params.h"
#include "platform/advanced.h"
#include "platform/stream.h"
#include "runtime/context_global.h"
#include "runtime/errors.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"
#include "tests/sources/reader_dump.h"
#include "tests/tools/video_rig.h"

namespace av_offset_test {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

constexpr auto kPlayAllowance = 30s;
constexpr double kSpacingMs = 1.0;
constexpr double kOffsetMs = 2.0;

// The sound's capture output, "ACAP": takes decoded sound (so that the player puts the decoder
// in front) and keeps the time of every packet it is handed, at once, as the pictures' capture
// output is told to do: nothing waits for the clock.
constexpr FourCC CLASS_ACAP = FCC("ACAP");

struct SoundTimes {
    std::mutex Lock;
    std::vector<Tick> Times;
};

SoundTimes* gSound = nullptr;

struct SoundCapture {
    Node Base;
    Pin In;
    PacketFormat InFormat;
    PinProcessFn InProcess;
};

int SoundCaptureProcess(Node*, const Packet* packet, const FlowState* state) {
    if (!packet || !gSound || (state && state->CurrTime == FLOW_TIME_REDELIVERY))
        return 0;
    std::lock_guard<std::mutex> lock(gSound->Lock);
    gSound->Times.push_back(packet->RefTime);
    return 0;
}

int SoundCaptureInputChanged(Node* node) {
    auto* capture = reinterpret_cast<SoundCapture*>(node);
    const PacketFormat& format = capture->InFormat;
    if (format.Type == PACKET_NONE ||
        (format.Type == PACKET_AUDIO && format.Audio.FormatTag == WAVE_FORMAT_PCM))
        return 0;
    PacketFormatClear(&capture->InFormat);
    return ERR_INVALIDDATA;
}

const NodeMeta SoundCaptureClassTable[] = {
    NM_CLASS(CLASS_ACAP),
    NM_SIZE(sizeof(SoundCapture)),
    NM_STORE(OUTP_IN, TYPE_PIN, SoundCapture, In),
    NM_STORE(OUTP_IN | PIN_FORMAT, TYPE_PACKETFORMAT, SoundCapture, InFormat),
    NM_AFTERSET(OUTP_IN | PIN_FORMAT, SoundCaptureInputChanged),
    NM_STORE(OUTP_IN | PIN_PROCESS, TYPE_FUNCTION, SoundCapture, InProcess),
    NM_READONLY(OUTP_IN | PIN_PROCESS),
    NM_DEFAULT_FN(SoundCapture, InProcess, SoundCaptureProcess),
    NM_END(CLASS_AOUT),
};

double Ms(Tick time) { return double(time) * 1000.0 / TICKS_PER_SECOND; }

// ffprobe's picture times in output order; nullopt where it gives none.
std::vector<std::optional<double>> ReadFrameTimes(const std::string& path) {
    std::vector<std::optional<double>> times;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "-")
            times.push_back(std::nullopt);
        else
            times.push_back(std::stod(line));
    }
    return times;
}

// The time the reader gives the file's first sound packet; -1 when it gives none.
Tick FirstSoundPacketTime(const std::string& path) {
    ContextSetGlobal(DumpContext());
    const std::u16string url(path.begin(), path.end());
    Node* input = StreamOpenUrl(url.c_str(), STREAM_READ);
    if (!input)
        return -1;
    DumpOptions options;
    options.MaxPackets = 64;
    const DumpResult result = DumpReader(input, options);
    StreamRelease(input);
    for (const DumpPacket& packet : result.Packets)
        if (size_t(packet.Stream) < result.Formats.size() &&
            result.Formats[size_t(packet.Stream)].Type == PACKET_AUDIO && packet.Time >= 0)
            return packet.Time;
    return -1;
}

struct AvFile {
    const char* Name;
};

void PrintTo(const AvFile& file, std::ostream* os) { *os << file.Name; }

class SoundAndPictures : public host::ConfigHome, public ::testing::WithParamInterface<AvFile> {
protected:
    void TearDown() override {
        VideoCaptureSetSink(nullptr);
        gSound = nullptr;
        host::ConfigHome::TearDown();
    }
};

TEST_P(SoundAndPictures, LineUpAsFfprobeSays) {
    const std::string path = std::string(AV_OFFSET_MEDIA) + "/" + GetParam().Name;
    const std::vector<std::optional<double>> want = ReadFrameTimes(path + ".frames");
    ASSERT_FALSE(want.empty());
    ASSERT_TRUE(want.front().has_value());
    double wantAudio = 0;
    ASSERT_TRUE(std::ifstream(path + ".audio") >> wantAudio);

    VideoCaptureSink pictures;
    SoundTimes sound;
    VideoCaptureSetSink(&pictures);
    gSound = &sound;
    {
        HeadlessPlayer player;
        ASSERT_TRUE(player.Start(true));
        if (!ClassFind(player.Ctx, CLASS_VCAP))
            ClassRegisterTable(ContextNode(player.Ctx), VideoCaptureClassTable);
        if (!ClassFind(player.Ctx, CLASS_ACAP))
            ClassRegisterTable(ContextNode(player.Ctx), SoundCaptureClassTable);
        // Every picture is checked: a loaded machine must not make the player skip late ones.
        NodeSetInt(player.Ctx->Advanced, ADVP_DROPTOL, 0x4000);
        NodeSetInt(player.Ctx->Advanced, ADVP_SKIPTOL, 0x4000);
        const FourCC videoOut = CLASS_VCAP, audioOut = CLASS_ACAP;
        ASSERT_EQ(NodeSet(player.Play(), PLAY_VOUT, &videoOut, sizeof(videoOut)), 0);
        ASSERT_EQ(NodeSet(player.Play(), PLAY_AOUT, &audioOut, sizeof(audioOut)), 0);
        ASSERT_EQ(player.PlayListOnce(), 0);
        ASSERT_EQ(player.Open(std::u16string(path.begin(), path.end())), 0);
        ASSERT_TRUE(player.WaitFor(PLAY_EXITATEND, 0, kPlayAllowance, true));

        Node* output = nullptr;
        ASSERT_EQ(NodeGet(player.Play(), PLAY_VOUTPUT, &output, sizeof(output)), 0);
        ASSERT_NE(output, nullptr) << "the pictures were connected to an output";
        EXPECT_EQ(NodeGetClassId(output), CLASS_VCAP);
        ASSERT_EQ(NodeGet(player.Play(), PLAY_AOUTPUT, &output, sizeof(output)), 0);
        ASSERT_NE(output, nullptr) << "the sound was connected to an output";
        EXPECT_EQ(NodeGetClassId(output), CLASS_ACAP);
        EXPECT_EQ(player.Errors(), std::vector<std::u16string>{});
    }

    const Tick firstSound = FirstSoundPacketTime(path);
    ASSERT_GE(firstSound, 0) << "the reader gives the first sound packet a time";

    std::lock_guard<std::mutex> lockPictures(pictures.Lock);
    std::lock_guard<std::mutex> lockSound(sound.Lock);
    EXPECT_EQ(pictures.Result.Error, 0);
    EXPECT_EQ(pictures.Dropped, 0);
    const std::vector<VideoPicture>& got = pictures.Result.Pictures;
    EXPECT_EQ(got.size(), want.size()) << "pictures delivered";
    ASSERT_FALSE(got.empty());
    EXPECT_FALSE(sound.Times.empty()) << "the sound was played";
    ASSERT_GE(got.front().Time, 0);

    // Spacing: each picture's time from the first, against ffprobe's.
    const double first = Ms(got.front().Time);
    std::ostringstream spacing;
    int wrong = 0;
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        if (!want[i])
            continue;
        const double ours = Ms(got[i].Time) - first, theirs = *want[i] - *want.front();
        if (std::fabs(ours - theirs) > kSpacingMs && wrong++ < 5)
            spacing << " picture " << i << ": " << ours << " ms, ffprobe " << theirs << " ms;";
    }
    EXPECT_EQ(wrong, 0) << "pictures off ffprobe's spacing:" << spacing.str();

    const double offset = first - Ms(firstSound);
    const double wantOffset = *want.front() - wantAudio;
    EXPECT_NEAR(offset, wantOffset, kOffsetMs)
        << "first picture at " << first << " ms, first sound packet at " << Ms(firstSound) << " ms";
}

INSTANTIATE_TEST_SUITE_P(Files, SoundAndPictures,
                         ::testing::Values(AvFile{"mpeg1.mpg"}, AvFile{"mpeg1.mkv"},
                                           AvFile{"mpeg4_qpel.avi"}, AvFile{"mpeg4.mkv"},
                                           AvFile{"h264_nob.ts"}, AvFile{"h264_b.ts"},
                                           AvFile{"h264.avi"}, AvFile{"h264.mp4"},
                                           AvFile{"h264.mkv"}, AvFile{"h264.vob"}),
                         [](const auto& info) {
                             std::string name = info.param.Name;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

}  // namespace av_offset_test
