// The main road: a file opened with "Open" plays end to end through the whole program (the
// context, the player's threads, the reader, the audio output) into the null sound device,
// whose recording must be ffmpeg's decode of the file after the output's fade-in.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/wave_output.h"
#include "engine/pcm_converter.h"
#include "host/audio/wave_out.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"
#include "tests/support/test_files.h"
#include "tests/support/user_file_access.h"

// SDL keeps a per-thread error buffer for every thread that calls it and frees it only for
// threads it made itself; the player's processing thread opens the SDL device.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2-2.0.so\n"; }

namespace {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;
using player_test::PlayerEvent;

struct MainRoadMedia {
    const char* File;
    const char* Reference;   // ffmpeg's decode: signed 16-bit little-endian
    int Rate;
    int Channels;
};

const MainRoadMedia kMainRoadMedia[] = {
    {"t44s16.wav", "t44s16.s16le", 44100, 2},
    {"t22u8.wav", "t22u8.s16le", 22050, 1},
    {"t44s16be.aiff", "t44s16be.s16le", 44100, 2},
};

constexpr Tick kMainRoadTicks = 32768;   // two seconds
constexpr auto kMainRoadLength = 2s;
constexpr auto kMainRoadEndAllowance = 5s;

int16_t MainRoadSample(const std::vector<uint8_t>& bytes, size_t i) {
    return int16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

// The output's fade-in: sample i is scaled by position / 0x8000 while the position, rising by
// 0x50000 / (channels x rate) per sample, is below full volume.
int16_t MainRoadFaded(int16_t in, size_t i, const MainRoadMedia& media) {
    const int32_t step = std::max<int32_t>(1, 0x50000 / (media.Channels * media.Rate));
    const int64_t position = int64_t(i) * step;
    return position < PCM_FADE_END ? int16_t((in * int32_t(position)) >> 15) : in;
}

size_t MainRoadIndexOf(const std::vector<PlayerEvent>& events, int id, int value) {
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].Id == id && (value < 0 || events[i].Value == value))
            return i;
    return events.size();
}

// The notifications as "id=value" in order, for a failure's message.
std::string MainRoadEventText(const std::vector<PlayerEvent>& events) {
    std::string text;
    for (const PlayerEvent& e : events)
        text += " " + std::to_string(e.Id) + "=" + std::to_string(e.Value);
    return text;
}

enum class MainRoadSound { NullDevice, SdlDummy };

class MainRoad : public host::ConfigHome,
                 public ::testing::WithParamInterface<std::tuple<int, MainRoadSound>> {
protected:
    void TearDown() override {
        host::ResetWaveOutConfig();
        unsetenv("SDL_AUDIODRIVER");
        host::ConfigHome::TearDown();
    }
};

TEST_P(MainRoad, PlaysTheFileWholeIntoTheSoundDevice) {
    const MainRoadMedia& media = kMainRoadMedia[std::get<0>(GetParam())];
    const MainRoadSound sound = std::get<1>(GetParam());
#ifdef __arm__
    if (std::get<0>(GetParam()) != 0 || sound != MainRoadSound::NullDevice)
        GTEST_SKIP() << "the ARM run plays the CD-format file on the null device only";
#endif
    const std::string capture = Root + "/capture.raw";
    host::WaveOutConfig config;
    config.Player = host::WaveOutPlayer::Null;
    config.Drain = host::WaveOutDrain::RealTime;
    config.RecordPath = capture;
    if (sound == MainRoadSound::SdlDummy) {
#ifndef NUVO_HAVE_SDL
        GTEST_SKIP() << "built without SDL";
#endif
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        config.Player = host::WaveOutPlayer::Sdl;
    }
    host::SetWaveOutConfig(config);

    const auto started = player_test::Clock::now();
    {
        HeadlessPlayer player;
        ASSERT_TRUE(player.Start(true));
        ASSERT_EQ(player.PlayListOnce(), 0);
        const std::string path = std::string(PLAYER_FIXTURES "/") + media.File;
        ASSERT_EQ(player.Open(std::u16string(path.begin(), path.end())), 0);

        ASSERT_TRUE(player.WaitFor(PLAY_DURATIONSET, 1, kMainRoadLength + kMainRoadEndAllowance));
        EXPECT_EQ(player.GetInt(PLAY_DURATION), kMainRoadTicks);
        Node* output = nullptr;
        ASSERT_EQ(NodeGet(player.Play(), PLAY_AOUTPUT, &output, sizeof(output)), 0);
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(NodeGetClassId(output), CLASS_WAVE);

        ASSERT_TRUE(player.WaitFor(PLAY_EXITATEND, 0, kMainRoadLength + kMainRoadEndAllowance, true))
            << "notified:" << MainRoadEventText(player.Events());
        const std::vector<PlayerEvent> events = player.Events();
        EXPECT_LT(MainRoadIndexOf(events, PLAY_PLAY, 1), MainRoadIndexOf(events, PLAY_EXITATEND, -1))
            << "playing began before the end";
        EXPECT_EQ(player.Errors(), std::vector<std::u16string>{});
    }
    EXPECT_GE(player_test::Clock::now() - started, kMainRoadLength);

    const std::vector<uint8_t> reference =
        test_support::FileBytes(std::string(PLAYER_FIXTURES "/") + media.Reference);
    const std::vector<uint8_t> played = test_support::FileBytes(capture);
    ASSERT_EQ(reference.size(), size_t(2) * media.Rate * media.Channels * 2);
    ASSERT_EQ(played.size(), reference.size());
    for (size_t i = 0; i < played.size() / 2; ++i)
        ASSERT_EQ(MainRoadSample(played, i), MainRoadFaded(MainRoadSample(reference, i), i, media))
            << "sample " << i << " (frame " << i / size_t(media.Channels) << ")";
}

INSTANTIATE_TEST_SUITE_P(Media, MainRoad,
                         ::testing::Combine(::testing::Values(0, 1, 2),
                                            ::testing::Values(MainRoadSound::NullDevice,
                                                              MainRoadSound::SdlDummy)),
                         [](const auto& info) {
                             std::string name = kMainRoadMedia[std::get<0>(info.param)].File;
                             for (char& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name + (std::get<1>(info.param) == MainRoadSound::SdlDummy
                                                ? "_SdlDummy"
                                                : "_NullDevice");
                         });

// An entry whose file cannot be opened is passed over to the next, whether it is missing or
// there but shut to the user (the file stream tells the two apart).
TEST_F(MainRoad, AnEntryThatDoesNotOpenIsPassedOverWhateverKeptItShut) {
    for (const bool shut : {false, true}) {
        SCOPED_TRACE(shut ? "shut" : "missing");
        player_test::RecordNullSound(Root + "/capture.raw", host::WaveOutDrain::Fast);
        const std::string first = Root + "/first.wav", last = Root + "/last.wav";
        test_support::WriteQuietWave(first, 8000);
        test_support::WriteQuietWave(last, 8000);
        if (shut)
            test_support::WriteQuietWave(Root + "/middle.wav", 8000);
        else
            std::filesystem::remove(Root + "/middle.wav");
        HeadlessPlayer player;
        ASSERT_TRUE(player.Start(true));
        test_support::UserFileAccess user(Root);
        if (!user.Ok)
            GTEST_SKIP() << "permissions cannot be made to hold for this process";
        chmod((Root + "/middle.wav").c_str(), 0);
        int index = 0;
        for (const std::string& path : {first, Root + "/middle.wav", last}) {
            const std::u16string wide(path.begin(), path.end());
            ASSERT_EQ(NodeSet(player.Play(), PLAY_ENTRY_PATH + index++, wide.c_str(), (wide.size() + 1) * sizeof(char16_t)), 0);
        }
        ASSERT_EQ(player.SetInt(PLAY_LISTCURR, 1), 0);
        EXPECT_EQ(player.SetInt(PLAY_PLAY, 1), 0);
        EXPECT_EQ(player.GetInt(PLAY_LISTCURR), 2);
        EXPECT_EQ(player.GetInt(PLAY_PLAY), 1);
        player.SetInt(PLAY_PLAY, 0);
        user.Restore();
    }
}

}  // namespace
