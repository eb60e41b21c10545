// Stepping through a list of three short WAVs made by ffmpeg: the shuffled order for a known
// seed, and the end of the list under "Repeat" and "ExitAtEnd", as the host callback ("Play",
// "ExitAtEnd") and the "ListPos" notifications see them.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/node_notify.h"
#include "runtime/errors.h"
#include "tests/player/player_params_fixture.h"

namespace {

std::u16string EdgesFixture(int n) {
    const std::string path = std::string(PLAYER_FIXTURES) + "/list" + std::to_string(n) + ".wav";
    return std::u16string(path.begin(), path.end());
}

// The play order the shuffle makes from a seed: four passes of swaps with the linear
// congruential generator, then, when asked, the current entry moved to the front.
std::vector<int> EdgesShuffled(uint32_t* seed, int count, int current, bool currentFirst) {
    std::vector<int> order(count);
    for (int i = 0; i < count; ++i)
        order[i] = i;
    for (int pass = 0; pass < 4; ++pass) {
        for (int i = 0; i < count; ++i) {
            *seed = *seed * 134775813u + 2428929u;
            std::swap(order[i], order[*seed % uint32_t(count)]);
        }
    }
    if (currentFirst) {
        for (int pos = 0; pos < count; ++pos)
            if (order[pos] == current)
                std::swap(order[pos], order[0]);
    }
    return order;
}

class PlayerListEdgesTest : public PlayerParamsTest {
protected:
    void StartWithThree() {
        Start();
        ASSERT_EQ(SetInt(Page(CLASS_AUDI), PLAY_AOUT, 0), 0);
        ASSERT_EQ(SetInt(PLAY_LISTCOUNT, 0), 0);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(SetText(PLAY_ENTRY_PATH + i, EdgesFixture(i + 1)), 0);
        NodeSubscribe(Play, PLAY_LISTPOS, NoteListPos, this);
        ListenToHost();
    }
    static int NoteListPos(void* user) {
        auto* self = static_cast<PlayerListEdgesTest*>(user);
        self->Positions.push_back(self->P->Current);
        return 0;
    }
    std::vector<int> Order() { return std::vector<int>(PlayerOrder(P), PlayerOrder(P) + P->EntryCount); }
    std::vector<int> HostValues(int id) {
        std::vector<int> values;
        for (const HostCall& call : HostCalls)
            if (call.Id == id)
                values.push_back(call.Value);
        return values;
    }

    std::vector<int> Positions;   // the current entry at each "ListPos"
};

TEST_F(PlayerListEdgesTest, AKnownSeedGivesAKnownShuffleAndWrapsIntoANewOne) {
    StartWithThree();
    ASSERT_EQ(SetInt(PLAY_LISTCURR, 1), 0);
    ASSERT_EQ(SetInt(PLAY_REPEAT, PLAY_REPEAT_ALL), 0);
    uint32_t seed = 0x2468ace0u;
    P->ShuffleSeed = seed;
    ASSERT_EQ(SetInt(PLAY_SHUFFLE, 1), 0);
    const std::vector<int> first = EdgesShuffled(&seed, 3, 1, true);
    ASSERT_EQ(Order(), first);
    ASSERT_EQ(first[0], 1);

    Positions.clear();
    for (int step = 0; step < 3; ++step)
        ASSERT_EQ(SetInt(PLAY_NEXTFILE, 1), 0);
    // Past the end the order is shuffled anew, this time without keeping anyone first.
    const std::vector<int> second = EdgesShuffled(&seed, 3, -1, false);
    EXPECT_EQ(Order(), second);
    EXPECT_EQ(Positions, (std::vector<int>{first[1], first[2], second[0]}));
    EXPECT_EQ(GetInt(PLAY_LISTCURR), second[0]);
    EXPECT_EQ(P->ShuffleSeed, seed);

    // Playing and pausing the open entry reach the host.
    EXPECT_EQ(SetInt(PLAY_PLAY, 1), 0);
    EXPECT_EQ(SetInt(PLAY_PLAY, 0), 0);
    EXPECT_EQ(HostValues(PLAY_PLAY), (std::vector<int>{1, 0}));
}

// A step from the last of three entries: where it lands, whether the list ends ("Play" 0
// told) and whether the host is asked to end the program.
TEST_F(PlayerListEdgesTest, TheEndOfTheListFollowsRepeatAndExitAtEnd) {
    const struct {
        const char* Name;
        int Command;
        int Repeat;
        int ExitAtEnd;
        int Current;
        std::vector<int> Play;
        int Exits;
    } cases[] = {
        {"Next, repeat off", PLAY_NEXT, PLAY_REPEAT_OFF, 0, 2, {0}, 0},
        {"Next, repeat off, exit", PLAY_NEXT, PLAY_REPEAT_OFF, 1, 2, {0}, 1},
        {"end of media, repeat all, exit", PLAY_NEXT_AT_END, PLAY_REPEAT_ALL, 1, 0, {}, 1},
        {"end of media, repeat track", PLAY_NEXT_AT_END, PLAY_REPEAT_TRACK, 1, 2, {}, 0},
        {"next file, repeat off", PLAY_NEXTFILE, PLAY_REPEAT_OFF, 1, 0, {}, 0},
        {"next file, repeat track", PLAY_NEXTFILE, PLAY_REPEAT_TRACK, 0, 0, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        StartWithThree();
        ASSERT_EQ(SetInt(PLAY_LISTCURR, 2), 0);
        ASSERT_EQ(SetInt(PLAY_REPEAT, c.Repeat), 0);
        ASSERT_EQ(SetInt(PLAY_EXITATEND, c.ExitAtEnd), 0);
        HostCalls.clear();
        Positions.clear();
        EXPECT_EQ(SetInt(c.Command, 1), 0);
        EXPECT_EQ(GetInt(PLAY_LISTCURR), c.Current);
        EXPECT_EQ(HostValues(PLAY_PLAY), c.Play);
        EXPECT_EQ(HostValues(PLAY_EXITATEND), std::vector<int>(c.Exits, 0));
        if (c.Play.empty()) {
            EXPECT_EQ(Positions, std::vector<int>{c.Current}) << "the entry is opened once";
        }
        Stop();
        HostCalls.clear();
    }
}

// Media that ended early (or could not be opened) is not played again at once. From the last
// entry the list has ended all the same, also when that entry is the only one: a host waiting
// for "ExitAtEnd" (the command-line run) is told.
TEST_F(PlayerListEdgesTest, AnEarlyEndOfTheLastEntryEndsTheList) {
    const struct {
        const char* Name;
        int Entries;
        int Repeat;
        int Exits;
    } cases[] = {
        {"one entry, repeat off", 1, PLAY_REPEAT_OFF, 1},
        {"one entry, repeat all", 1, PLAY_REPEAT_ALL, 1},
        {"two entries, repeat off", 2, PLAY_REPEAT_OFF, 1},
        {"two entries, repeat all", 2, PLAY_REPEAT_ALL, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Start();
        ASSERT_EQ(SetInt(Page(CLASS_AUDI), PLAY_AOUT, 0), 0);
        ASSERT_EQ(SetInt(PLAY_LISTCOUNT, 0), 0);
        for (int i = 0; i < c.Entries; ++i)
            ASSERT_EQ(SetText(PLAY_ENTRY_PATH + i, EdgesFixture(i + 1)), 0);
        ListenToHost();
        ASSERT_EQ(SetInt(PLAY_LISTCURR, c.Entries - 1), 0);
        ASSERT_EQ(SetInt(PLAY_REPEAT, c.Repeat), 0);
        ASSERT_EQ(SetInt(PLAY_EXITATEND, 1), 0);
        HostCalls.clear();
        PlayerLockAll(P, 1);
        PlayerNext(P, 1, 1, 1);
        PlayerUnlockAll(P, 1);
        EXPECT_EQ(HostValues(PLAY_EXITATEND), std::vector<int>(c.Exits, 0));
        Stop();
        HostCalls.clear();
    }
}

}  // namespace
