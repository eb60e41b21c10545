// The user-interface thread seeks, drags, steps and skips while a playlist plays through the
// whole program: the reader, processing and device threads and the user-interface thread share
// the player under its locks (ThreadSanitizer runs this).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/player/threads_list_fixture.h"

namespace {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

constexpr int kSeekRounds = 120;

class PlayerSeekThreads : public player_test::ListThreads {};

// One action of the user interface, chosen by the round.
void SeekAction(HeadlessPlayer* player, int round) {
    Node* play = player->Play();
    const Fraction target{round % 7, 8};
    switch (round % 6) {
    case 0: NodeSet(play, PLAY_PERCENT, &target, sizeof(target)); break;
    case 1: NodeSet(play, PLAY_FORWARD, nullptr, 0); break;
    case 2: NodeSet(play, PLAY_BACKWARD, nullptr, 0); break;
    case 3:
        player->SetInt(PLAY_DRAG_PERCENT, 1);
        NodeSet(play, PLAY_PERCENT, &target, sizeof(target));
        player->SetInt(PLAY_DRAG_PERCENT, 0);
        break;
    case 4: {
        const Tick time = TICKS_PER_SECOND / 2;
        NodeSet(play, PLAY_POSITION, &time, sizeof(time));
        break;
    }
    default:
        // Skips now and then, so the list moves on while it is sought in.
        if (round % 50 == 5)
            NodeSet(play, PLAY_NEXT, nullptr, 0);
        break;
    }
}

TEST_F(PlayerSeekThreads, SeeksAndSkipsDuringPlaybackKeepThePlayerWhole) {
    HeadlessPlayer player;
    ASSERT_NO_FATAL_FAILURE(StartList(&player));
    for (int round = 0; round < kSeekRounds && !player.Has(PLAY_EXITATEND, 0, true); ++round) {
        player.Pump();
        SeekAction(&player, round);
        Fraction percent{};
        NodeGet(player.Play(), PLAY_PERCENT, &percent, sizeof(percent));
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(player.GetInt(PLAY_DRAGBITS), 0);
    // Left alone, the list plays to its end.
    ASSERT_TRUE(player.WaitFor(PLAY_EXITATEND, 0, 60s, true));
    EXPECT_EQ(player.Errors(), std::vector<std::u16string>{});
}

}  // namespace
