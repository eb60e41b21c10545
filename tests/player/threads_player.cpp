// A playlist of three files played through the whole program while the user-interface thread
// reads the player's state: the reader, processing and device threads and the user-interface
// thread share the player under its locks (ThreadSanitizer runs this).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/player/threads_list_fixture.h"

namespace {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;


class PlayerPlaylistThreads : public player_test::ListThreads {};

TEST_F(PlayerPlaylistThreads, PlaysEveryEntryToTheEndWhileTheStateIsRead) {
    HeadlessPlayer player;
    ASSERT_NO_FATAL_FAILURE(StartList(&player));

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
