// The media properties on the user-interface thread while the player opens an AVI file whose
// stream headers its processing thread reads (the AVI reader meets them as it reads on): the
// list is built again and again meanwhile, as a new title or a published stream may build it
// at any moment, and ends showing the video block of the stream (ThreadSanitizer runs this).
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nuvoui/library/media_properties.h"
#include "tests/player/media_prop_fixture.h"

namespace {

using namespace std::chrono_literals;

class MediaPropThreads : public player_test::MediaPropFixture {};

TEST_F(MediaPropThreads, TheListBuiltWhileTheReaderPublishesItsStreamsShowsThem) {
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_NO_FATAL_FAILURE(StartList());
    const std::string path = IDCT_PLAYER_MEDIA "/qpel.avi";
    ASSERT_EQ(player.Open(std::u16string(path.begin(), path.end())), 0);

    const std::u16string wanted = u"Frame Rate : 23.976";
    bool shown = false;
    // The bound only ends a hang.
    const auto end = player_test::Clock::now() + 30s;
    while (!shown && player_test::Clock::now() < end) {
        player.Pump();
        MediaPropRebuild(list);
        for (const std::u16string& line : Lines())
            shown |= line == wanted;
    }
    EXPECT_TRUE(shown) << "the video block never showed";
    EXPECT_EQ(player.Errors(), std::vector<std::u16string>{});
}

}  // namespace
