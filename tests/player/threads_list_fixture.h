// Three files of the player fixtures played once through the whole program on the fast-draining
// null device, for the tests that share the running player with the user-interface thread.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "host/audio/wave_out.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"

namespace player_test {

class ListThreads : public host::ConfigHome {
protected:
    void TearDown() override {
        host::ResetWaveOutConfig();
        host::ConfigHome::TearDown();
    }

    static std::u16string FixturePath(const char* file) {
        const std::string path = std::string(PLAYER_FIXTURES "/") + file;
        return {path.begin(), path.end()};
    }

    // Starts the player with the three files, playing the first; the list ends the run.
    void StartList(HeadlessPlayer* player) {
        static const char* const files[] = {"t44s16.wav", "t22u8.wav", "t44s16be.aiff"};
        host::WaveOutConfig config;
        config.Player = host::WaveOutPlayer::Null;
        config.Drain = host::WaveOutDrain::Fast;
        host::SetWaveOutConfig(config);
        ASSERT_TRUE(player->Start(false));
        ASSERT_EQ(player->SetInt(PLAY_REPEAT, PLAY_REPEAT_OFF), 0);
        ASSERT_EQ(player->SetInt(PLAY_EXITATEND, 1), 0);
        ASSERT_EQ(player->Open(FixturePath(files[0])), 0);
        for (int i = 1; i < 3; ++i) {
            const std::u16string path = FixturePath(files[i]);
            ASSERT_EQ(NodeSet(player->Play(), PLAY_ENTRY_PATH + i, path.c_str(),
                              (path.size() + 1) * sizeof(char16_t)),
                      0);
        }
        ASSERT_EQ(player->GetInt(PLAY_LISTCOUNT), 3);
    }
};

}  // namespace player_test
