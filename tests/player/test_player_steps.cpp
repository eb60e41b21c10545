// "Forward" and "Backward" on media whose position the player cannot tell: a reader without a
// time line gives neither a time nor a file position, so there is nothing to step within and
// the commands move through the playlist as "Next" and "Prev" do.
#include <gtest/gtest.h>

#include "runtime/errors.h"
#include "tests/player/player_fixture.h"

namespace {

using PlayerStepTest = PlayerFixture;

const TestStream kStepAudio{PACKET_AUDIO, TEST_AUDIO_TAG, u"", u""};

int StepSend(PlayerNode* player, int id) { return NodeSet(&player->Base, id, nullptr, 0); }

TEST_F(PlayerStepTest, WithoutAPositionForwardAndBackwardGoToTheNextAndPreviousEntry) {
    struct Case {
        const char* Name;
        bool Sized;  // the input answers its length
    };
    for (const Case& c : {Case{"a length but no file position", true},
                          Case{"no length either", false}}) {
        SCOPED_TRACE(c.Name);
        ReaderScript untimed{{kStepAudio}, 1, 0, u""};
        untimed.Timeline = 0;
        world.Unsized.clear();
        std::vector<std::u16string> urls;
        for (const char16_t* url : {u"simu://m/a.ptr", u"simu://m/b.ptr", u"simu://m/c.ptr"}) {
            urls.push_back(AddScripted(url, untimed));
            if (!c.Sized)
                world.Unsized.push_back(url);
        }
        SetEntries(urls);
        ASSERT_EQ(OpenEntry(1), 0);
        ASSERT_NE(player->Reader, nullptr);
        ASSERT_EQ(player->Live, 0);
        Fraction percent{};
        ASSERT_EQ(NodeGet(&player->Base, PLAY_PERCENT, &percent, sizeof(percent)),
                  ERR_INVALIDPARAM)
            << "the player knows where the media is";

        world.Opens.clear();
        EXPECT_EQ(StepSend(player, PLAY_FORWARD), 0);
        EXPECT_EQ(player->Current, 2);
        EXPECT_EQ(world.Opens[urls[2]], 1);
        EXPECT_EQ(StepSend(player, PLAY_BACKWARD), 0);
        EXPECT_EQ(player->Current, 1);
        EXPECT_EQ(StepSend(player, PLAY_BACKWARD), 0);
        EXPECT_EQ(player->Current, 0);
        EXPECT_EQ(world.Opens[urls[0]], 1);
        EXPECT_NE(player->Reader, nullptr);
    }
}

}  // namespace
