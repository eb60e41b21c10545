// A playlist of three files played through the whole program while the user-interface thread
// reads the player's state: the reader, processing and device threads and the user-interface
// thread share the player under its locks (ThreadSanitizer runs this).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/audio/wave_out.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"

namespace {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

const char* const kPlaylistFiles[] = {"t44s16.wav", "t22u8.wav", "t44s16be.aiff"};

class PlayerPlaylistThreads : public host::ConfigHome {
protected:
    void TearDown() override {
        host::ResetWaveOutConfig();
        host::ConfigHome::TearDown();
    }
};

std::u16string PlaylistPath(const char* file) {
    const std::string path = std::string(PLAYER_FIXTURES "/") + file;
    return {path.begin(), path.end()};
}

TEST_F(PlayerPlaylistThreads, PlaysEveryEntryToTheEndWhileTheStateIsRead) {
    host::WaveOutConfig config;
    config.Player = host::WaveOutPlayer::Null;
    config.Drain = host::WaveOutDrain::Fast;
    host::SetWaveOutConfig(config);
    HeadlessPlayer player;
    ASSERT_TRUE(player.Start(false));
    ASSERT_EQ(player.SetInt(PLAY_REPEAT, PLAY_REPEAT_OFF), 0);
    ASSERT_EQ(player.SetInt(PLAY_EXITATEND, 1), 0);
    ASSERT_EQ(player.Open(PlaylistPath(kPlaylistFiles[0])), 0);
    for (int i = 1; i < 3; ++i) {
        const std::u16string path = PlaylistPath(kPlaylistFiles[i]);
        ASSERT_EQ(NodeSet(player.Play(), PLAY_ENTRY_PATH + i, path.c_str(),
                          (path.size() + 1) * sizeof(char16_t)),
                  0);
    }
    ASSERT_EQ(player.GetInt(PLAY_LISTCOUNT), 3);

    const auto end = player_test::Clock::now() + 60s;
    while (!player.Has(PLAY_EXITATEND, 0, true) && player_test::Clock::now() < end) {
        player.Pump();
        WChar title[PLAY_TITLE_CHARS];
        NodeGet(player.Play(), PLAY_AUTOTITLE, title, sizeof(title));
        player.GetInt(PLAY_LISTCURR);
        player.GetInt(PLAY_PLAY);
        // The position and length come from what the processing thread moves meanwhile.
        Tick time = 0;
        NodeGet(player.Play(), PLAY_POSITION, &time, sizeof(time));
        NodeGet(player.Play(), PLAY_DURATION, &time, sizeof(time));
        Fraction percent{};
        NodeGet(player.Play(), PLAY_PERCENT, &percent, sizeof(percent));
        NodeGet(player.Play(), PLAY_TIMERANDTOTAL, title, sizeof(title));
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(player.Has(PLAY_EXITATEND, 0, true));
    int synchronised = 0;
    for (const player_test::PlayerEvent& e : player.Events())
        synchronised += e.Id == PLAY_DURATIONSET && e.Value == 1;
    EXPECT_EQ(synchronised, 3);
    EXPECT_EQ(player.Errors(), std::vector<std::u16string>{});
}

}  // namespace
