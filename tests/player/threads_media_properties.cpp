// The media properties on the user-interface thread while the player opens an AVI file whose
// stream headers its processing thread reads (the AVI reader meets them as it reads on): the
// list is built again and again meanwhile, as a new title or a published stream may build it
// at any moment, and ends showing the video block of the stream (ThreadSanitizer runs this).
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/audio/wave_out.h"
#include "nuvoui/library/media_properties.h"
#include "nuvoui/list_view.h"
#include "nuvoui/widget.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"

namespace {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

class MediaPropThreads : public host::ConfigHome {
protected:
    void TearDown() override {
        if (list) {
            WidgetStop(list);
            NodeDelete(list);
        }
        player.End();
        host::ResetWaveOutConfig();
        host::ConfigHome::TearDown();
    }

    std::vector<std::u16string> Lines() const {
        std::vector<std::u16string> out;
        for (int row = 0; row < AsList(list)->Rows; ++row) {
            WChar text[LIST_CELL_CHARS] = {};
            ListGetCell(list, row, 0, text, LIST_CELL_CHARS);
            out.push_back(text);
        }
        return out;
    }

    HeadlessPlayer player;
    Node* list = nullptr;
};

TEST_F(MediaPropThreads, TheListBuiltWhileTheReaderPublishesItsStreamsShowsThem) {
    host::WaveOutConfig config;
    config.Player = host::WaveOutPlayer::Null;
    config.Drain = host::WaveOutDrain::RealTime;
    host::SetWaveOutConfig(config);
    ASSERT_TRUE(player.Start(true, u"NuvoPlayer"));
    list = WidgetCreate(nullptr, nullptr, CLASS_UIMP, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(WidgetStart(list), 0);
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
