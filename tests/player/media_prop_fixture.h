// The media properties list beside a headless player on the null device, which plays at the
// pace of real time: the player started, the list made and started, and the list's lines read.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/audio/wave_out.h"
#include "nuvoui/library/media_properties.h"
#include "nuvoui/list_view.h"
#include "nuvoui/widget.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"

namespace player_test {

class MediaPropFixture : public host::ConfigHome {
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

    void StartPlayer() {
        host::WaveOutConfig config;
        config.Player = host::WaveOutPlayer::Null;
        config.Drain = host::WaveOutDrain::RealTime;
        host::SetWaveOutConfig(config);
        ASSERT_TRUE(player.Start(true, u"NuvoPlayer"));
    }
    void StartList() {
        list = WidgetCreate(nullptr, nullptr, CLASS_UIMP, nullptr);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(WidgetStart(list), 0);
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

}  // namespace player_test
