// Seeks and the benchmark through the whole program: the sixty-second tone plays from the
// player's threads into the fast null sound device, whose recording is held against ffmpeg's
// decode of the file.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/pcm_converter.h"
#include "engine/wave_output.h"
#include "engine/clock.h"
#include "host/audio/wave_out.h"
#include "runtime/errors.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

constexpr int kTonePlayRate = 22050;
constexpr int kTonePlayFrames = 60 * kTonePlayRate;
constexpr auto kTonePlayLimit = 120s;

std::u16string TonePlayPath() {
    const std::string path = PLAYER_FIXTURES "/s60.wav";
    return {path.begin(), path.end()};
}

class PlayerClockPlay : public host::ConfigHome {
protected:
    void SetUp() override {
        host::ConfigHome::SetUp();
        player_test::RecordNullSound(Capture(), host::WaveOutDrain::Fast);
        ASSERT_TRUE(player.Start(true));
        ASSERT_EQ(player.SetInt(PLAY_REPEAT, PLAY_REPEAT_OFF), 0);
        ASSERT_EQ(player.SetInt(PLAY_EXITATEND, 1), 0);
    }
    void TearDown() override {
        player.End();
        host::ResetWaveOutConfig();
        host::ConfigHome::TearDown();
    }
    std::string Capture() const { return Root + "/capture.raw"; }

    HeadlessPlayer player;
};

// "Percent" 1/2 given while the open still synchronises waits for it, then the sound starts
// at the middle frame, faded in.
TEST_F(PlayerClockPlay, TheSoundAfterASeekIsTheInputFromTheMiddleFadedIn) {
    PlayerNode* p = player.Player;
    {
        // The processing thread cannot synchronise before the seek is given.
        PlayerLockAll(p, 1);
        const int opened = player.Open(TonePlayPath());
        const Fraction half{1, 2};
        const int sought = NodeSet(player.Play(), PLAY_PERCENT, &half, sizeof(half));
        const Fraction kept = p->PendingSeek;
        Fraction shown{};
        NodeGet(player.Play(), PLAY_PERCENT, &shown, sizeof(shown));
        PlayerUnlockAll(p, 1);
        ASSERT_EQ(opened, 0);
        ASSERT_EQ(sought, 0);
        EXPECT_EQ(kept.Num * 2, kept.Den) << "kept for after the synchronisation";
        EXPECT_EQ(shown.Num * 2, shown.Den);
    }
    ASSERT_TRUE(player.WaitFor(PLAY_EXITATEND, 0, kTonePlayLimit, true));
    player.End();

    const std::vector<uint8_t> reference = test_support::FileBytes(PLAYER_FIXTURES "/s60.s16le");
    std::vector<uint8_t> played = test_support::FileBytes(Capture());
    ASSERT_EQ(reference.size(), size_t(kTonePlayFrames) * 2);
    const size_t first = kTonePlayFrames / 2;
    ASSERT_EQ(played.size(), reference.size() - first * 2);
    std::vector<uint8_t> expected(reference.begin() + std::ptrdiff_t(first * 2), reference.end());
    AudioFormat format{};
    format.FormatTag = 1;
    format.Channels = 1;
    format.SampleRate = kTonePlayRate;
    format.BlockAlign = 2;
    format.Bits = 16;
    PcmFadeIn(0, expected.data(), uint32_t(expected.size()), &format);
    for (size_t i = 0; i < played.size(); i += 2)
        ASSERT_TRUE(played[i] == expected[i] && played[i + 1] == expected[i + 1])
            << "frame " << first + i / 2 << " (the " << i / 2 << "th played)";
}

// The benchmark plays the file from its start with the clock halted: the output does not wait
// for the device, the time is kept and the run ends with the media.
TEST_F(PlayerClockPlay, TheBenchmarkRunsToTheEndAndKeepsItsTime) {
    PlayerNode* p = player.Player;
    ASSERT_EQ(player.Open(TonePlayPath()), 0);
    ASSERT_TRUE(player.WaitFor(PLAY_DURATIONSET, 1, kTonePlayLimit));
    Tick halted = 0;
    FourCC clock = 0;
    {
        // The run cannot end before its clock is read.
        PlayerLockAll(p, 1);
        const int started = player.SetInt(PLAY_BENCHMARK, 1);
        if (p->Clock) {
            clock = NodeGetClassId(p->Clock);
            NodeGet(p->Clock, TIMR_TIME, &halted, sizeof(halted));
        }
        PlayerUnlockAll(p, 1);
        ASSERT_EQ(started, ERR_INVALIDPARAM);
    }
    EXPECT_EQ(clock, CLASS_WAVT) << "the audio output's clock";
    EXPECT_EQ(halted, TIMR_TIME_HALTED);
    ASSERT_TRUE(player.WaitFor(PLAY_BENCHMARK, 0, kTonePlayLimit));
    EXPECT_GT(player.GetInt(PLAY_BENCHTIME), 0);
    EXPECT_EQ(player.GetInt(PLAY_BENCHMARK), 0);
    EXPECT_EQ(player.GetInt(PLAY_PLAY), 0);
    EXPECT_EQ(player.Errors(), std::vector<std::u16string>{});
}

}  // namespace
