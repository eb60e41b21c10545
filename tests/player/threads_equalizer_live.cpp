// The equalizer switched on and off while a WAV plays through the whole program: the player
// puts it between the decoder and the audio output and takes it out again without reopening,
// and with flat settings the sound in between is the file one sample late (ThreadSanitizer
// runs this: the user-interface thread switches while the processing thread filters).
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/equalizer.h"
#include "engine/pcm_converter.h"
#include "engine/wave_output.h"
#include "framework/node_lifecycle.h"
#include "host/audio/wave_out.h"
#include "player/player.h"
#include "runtime/sync.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

std::vector<int16_t> EqLiveSamples(const std::vector<uint8_t>& bytes, size_t from = 0) {
    std::vector<int16_t> samples((bytes.size() - std::min(from, bytes.size())) / 2);
    if (!samples.empty())
        memcpy(samples.data(), bytes.data() + from, samples.size() * 2);
    return samples;
}

// The samples of ffmpeg's canonical 16-bit WAV: everything after the "data" chunk header.
std::vector<int16_t> EqLiveWavSamples(const std::string& path) {
    const std::vector<uint8_t> bytes = test_support::FileBytes(path);
    const uint8_t data[4] = {'d', 'a', 't', 'a'};
    const auto at = std::search(bytes.begin(), bytes.end(), data, data + 4);
    return EqLiveSamples(bytes, size_t(at - bytes.begin()) + 8);
}

// The output's fade-in of 44.1 kHz stereo, as the main road test applies it.
std::vector<int16_t> EqLiveFaded(std::vector<int16_t> samples) {
    const int32_t step = 0x50000 / (2 * 44100);
    for (size_t i = 0; i < samples.size(); ++i) {
        const int64_t position = int64_t(i) * step;
        if (position < PCM_FADE_END)
            samples[i] = int16_t((samples[i] * int32_t(position)) >> 15);
    }
    return samples;
}

// The node feeding the equalizer, read as the user-interface thread reads the graph: under
// MainLock, since the processing thread may take the equalizer out.
Node* EqLiveSource(HeadlessPlayer& player, Node* eq) {
    LockHolder main(PlayerFromContext(player.Ctx)->MainLock);
    return AsCodec(eq)->In.Target;
}

class EqualizerLive : public host::ConfigHome {
protected:
    void TearDown() override {
        host::ResetWaveOutConfig();
        host::ConfigHome::TearDown();
    }
};

TEST_F(EqualizerLive, SwitchingUseInsertsAndRemovesItWhilePlaying) {
    const std::string capture = Root + "/capture.raw";
    player_test::RecordNullSound(capture, host::WaveOutDrain::RealTime);
    {
        HeadlessPlayer player;
        ASSERT_TRUE(player.Start(true));
        Node* eq = ContextFindNode(player.Ctx, CLASS_EQUA);
        ASSERT_NE(eq, nullptr);
        ASSERT_EQ(player.PlayListOnce(), 0);
        const std::string path = EQUALIZER_MEDIA "/eq_noise.wav";
        ASSERT_EQ(player.Open(std::u16string(path.begin(), path.end())), 0);
        ASSERT_TRUE(player.WaitFor(PLAY_PLAY, 1, 5s));

        auto pumpFor = [&](std::chrono::milliseconds span) {
            const auto end = player_test::Clock::now() + span;
            while (player_test::Clock::now() < end) {
                player.Pump();
                std::this_thread::sleep_for(5ms);
            }
        };
        const int on = 1, off = 0;
        pumpFor(400ms);
        ASSERT_EQ(NodeSet(eq, EQ_USE, &on, sizeof on), 0);
        EXPECT_NE(EqLiveSource(player, eq), nullptr) << "inserted";
        Node* output = AsCodec(eq)->Out.Target;
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(NodeGetClassId(output), CLASS_WAVE);
        EXPECT_EQ(AsCodec(eq)->OutFormat.Audio.Flags, uint32_t(AUDIO_PLANAR));
        pumpFor(600ms);
        ASSERT_EQ(NodeSet(eq, EQ_USE, &off, sizeof off), 0);
        // A packet the output has not taken yet keeps it in the graph until it is played.
        const auto limit = player_test::Clock::now() + 2s;
        while (EqLiveSource(player, eq) && player_test::Clock::now() < limit)
            pumpFor(5ms);
        EXPECT_EQ(EqLiveSource(player, eq), nullptr) << "removed";
        Node* stillOutput = nullptr;
        ASSERT_EQ(NodeGet(player.Play(), PLAY_AOUTPUT, &stillOutput, sizeof(stillOutput)), 0);
        EXPECT_EQ(stillOutput, output) << "the output was not reopened";
        ASSERT_TRUE(player.WaitFor(PLAY_EXITATEND, 0, 10s, true));
        EXPECT_EQ(player.Errors(), std::vector<std::u16string>{});
    }

    // Before the switch the file, then a frame of silence and the file one frame late, then
    // the file again: the frame the equalizer held back leaves with it, and nothing else is
    // lost or played twice.
    const std::vector<int16_t> want = EqLiveFaded(EqLiveWavSamples(EQUALIZER_MEDIA "/eq_noise.wav"));
    const std::vector<int16_t> got = EqLiveSamples(test_support::FileBytes(capture));
    ASSERT_EQ(want.size(), size_t(2 * 2 * 44100));
    ASSERT_EQ(got.size(), want.size());
    const size_t frames = got.size() / 2;
    auto frameIs = [&](size_t at, const int16_t* expected) {
        return got[2 * at] == expected[0] && got[2 * at + 1] == expected[1];
    };
    size_t inserted = 0;
    while (inserted < frames && frameIs(inserted, &want[2 * inserted]))
        ++inserted;
    ASSERT_LT(inserted, frames) << "the equalizer never played";
    const int16_t silence[2] = {0, 0};
    EXPECT_TRUE(frameIs(inserted, silence)) << "frame " << inserted;
    size_t removed = inserted + 1;
    while (removed < frames && frameIs(removed, &want[2 * (removed - 1)]))
        ++removed;
    EXPECT_GT(removed - inserted, size_t(44100 / 5)) << "from frame " << inserted;
    ASSERT_LT(removed, frames) << "the equalizer was never taken out";
    for (size_t at = removed; at < frames; ++at)
        ASSERT_TRUE(frameIs(at, &want[2 * at])) << "frame " << at << " after the removal at " << removed;
}

}  // namespace
