// ffmpeg's MS and IMA ADPCM WAV files, which carry ffmpeg's nominal byte rate of 16000 in
// place of their blocks' rate, play through the whole program into the fast null sound device:
// whole, and after a seek to 1 s or 2 s given while the file opens. The recording is ffmpeg's
// decode from the first sample of the block the sound starts at, sample for sample after the
// output's fade-in, to the end; once the file has settled the player stands at that block's
// time and tells the file's whole length.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/pcm_converter.h"
#include "host/audio/wave_out.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

struct AdpcmPlayFile {
    const char* Name;
    int Rate;
    int Channels;
    int BlockSamples;  // in ffmpeg's 1024-byte blocks
};

const AdpcmPlayFile kAdpcmPlayFiles[] = {
    {"ima_8k_mono", 8000, 1, 2041},   {"ms_8k_mono", 8000, 1, 2036},
    {"ima_8k_stereo", 8000, 2, 1017}, {"ms_8k_stereo", 8000, 2, 1012},
    {"ima_22k_mono", 22050, 1, 2041}, {"ms_22k_mono", 22050, 1, 2036},
};

constexpr auto kAdpcmPlayLimit = 60s;

// Until the file has synchronised and a seek given at the open has settled: the first
// synchronisation ran it and the second has come.
bool AdpcmSettled(HeadlessPlayer* player, std::chrono::milliseconds limit) {
    const auto end = player_test::Clock::now() + limit;
    for (;;) {
        player->Pump();
        PlayerNode* p = player->Player;
        PlayerLockAll(p, 1);
        const bool settled = p->DurationNotified && p->PendingSeek.Num < 0 && !p->Syncing;
        PlayerUnlockAll(p, 1);
        if (settled)
            return true;
        if (player_test::Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

class AdpcmWavPlay : public host::ConfigHome, public ::testing::WithParamInterface<std::tuple<int, int>> {
protected:
    void TearDown() override {
        host::ResetWaveOutConfig();
        host::ConfigHome::TearDown();
    }
};

TEST_P(AdpcmWavPlay, TheSoundIsFfmpegsDecodeFromTheBlockOfTheStart) {
    const AdpcmPlayFile& file = kAdpcmPlayFiles[std::get<0>(GetParam())];
    const int seconds = std::get<1>(GetParam());
    const std::string base = std::string(ADPCM_WAV_MEDIA "/") + file.Name;
    const std::vector<uint8_t> reference = test_support::FileBytes(base + ".s16le");
    const size_t frameBytes = size_t(2 * file.Channels);
    const size_t frames = reference.size() / frameBytes;
    ASSERT_GT(frames, size_t(3 * file.Rate)) << "three seconds of sound";
    // The sound starts at the first sample of the block that holds the time sought.
    const size_t first = size_t(seconds) * size_t(file.Rate) / size_t(file.BlockSamples) * size_t(file.BlockSamples);

    const std::string capture = Root + "/capture.raw";
    player_test::RecordNullSound(capture, host::WaveOutDrain::Fast);
    {
        HeadlessPlayer player;
        ASSERT_TRUE(player.Start(true));
        ASSERT_EQ(player.PlayListOnce(), 0);
        // Given before the processing thread can synchronise, a seek runs after the first
        // synchronisation; the player holds still where the file settles.
        PlayerNode* p = player.Player;
        const std::string path = base + ".wav";
        PlayerLockAll(p, 1);
        const int opened = player.Open(std::u16string(path.begin(), path.end()));
        const Fraction at{seconds * file.Rate, int32_t(frames)};
        const int sought = seconds ? NodeSet(player.Play(), PLAY_PERCENT, &at, sizeof(at)) : 0;
        const int paused = player.SetInt(PLAY_PLAY, 0);
        PlayerUnlockAll(p, 1);
        ASSERT_EQ(opened, 0);
        ASSERT_EQ(sought, 0);
        ASSERT_EQ(paused, 0);
        ASSERT_TRUE(AdpcmSettled(&player, kAdpcmPlayLimit));
        EXPECT_EQ(player.GetInt(PLAY_DURATION), Tick(frames * TICKS_PER_SECOND / size_t(file.Rate)));
        Tick position = -1;
        ASSERT_EQ(NodeGet(player.Play(), PLAY_POSITION, &position, sizeof(position)), 0);
        EXPECT_NEAR(double(position) / TICKS_PER_SECOND, double(first) / file.Rate, 1.0 / TICKS_PER_SECOND);
        ASSERT_EQ(player.SetInt(PLAY_PLAY, 1), 0);
        ASSERT_TRUE(player.WaitFor(PLAY_EXITATEND, 0, kAdpcmPlayLimit, true));
        EXPECT_EQ(player.Errors(), std::vector<std::u16string>{});
    }

    const std::vector<uint8_t> played = test_support::FileBytes(capture);
    std::vector<uint8_t> expected(reference.begin() + std::ptrdiff_t(first * frameBytes), reference.end());
    AudioFormat format{};
    format.FormatTag = 1;
    format.Channels = file.Channels;
    format.SampleRate = file.Rate;
    format.BlockAlign = int32_t(frameBytes);
    format.Bits = 16;
    PcmFadeIn(0, expected.data(), uint32_t(expected.size()), &format);
    ASSERT_EQ(played.size() / frameBytes, expected.size() / frameBytes)
        << "frames played from frame " << first << " (" << frames << " in all)";
    const auto differs = std::mismatch(played.begin(), played.end(), expected.begin());
    EXPECT_EQ(differs.first, played.end())
        << "first difference at frame " << first + size_t(differs.first - played.begin()) / frameBytes;
}

INSTANTIATE_TEST_SUITE_P(Files, AdpcmWavPlay,
                         ::testing::Combine(::testing::Range(0, int(std::size(kAdpcmPlayFiles))),
                                            ::testing::Values(0, 1, 2)),
                         [](const auto& info) {
                             const int seconds = std::get<1>(info.param);
                             return std::string(kAdpcmPlayFiles[std::get<0>(info.param)].Name) +
                                    (seconds ? "_from_" + std::to_string(seconds) + "s" : "_whole");
                         });

}  // namespace
