// The command line's run on the screen: without a skin's video area the video takes the main
// window's whole client area while the run plays, the pictures reach the screen through the
// video output, and the stored "SkinViewport" comes back when the run ends; a viewport a skin
// has set, before or during the run, is left as it is.
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line_play.h"
#include "engine/flow.h"
#include "engine/video_output.h"
#include "host/window/display.h"
#include "host/window/window_paint.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"

namespace command_line_screen_test {

using namespace std::chrono_literals;
using player_test::Clock;
using player_test::HeadlessPlayer;

constexpr auto kPlayAllowance = 20s;
constexpr Rect kNoViewport{0, 0, 0, 0};
constexpr Rect kSkinViewport{8, 16, 176, 144};

const std::u16string kClipLine = [] {
    const std::string path = H264_CONTAINER_MEDIA "/clip.264";
    return u"\"" + std::u16string(path.begin(), path.end()) + u"\"";
}();

bool g_closeAsked;

// The program's main window as the run sees it: closing it is only noted, so that the test
// ends the run itself, as the window's going would.
host::LRESULT MainWindowProc(host::HWND window, host::UINT message, host::WPARAM wParam,
                             host::LPARAM lParam) {
    if (message == host::WM_CLOSE) {
        g_closeAsked = true;
        return 0;
    }
    return host::DefWindowProcW(window, message, wParam, lParam);
}

// Rectangles compare in their text form, which the failure messages show.
std::string Text(const Rect& r) {
    return "{" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) +
           ", " + std::to_string(r.height) + "}";
}

class CommandLineScreen : public host::ConfigHome {
protected:
    void SetUp() override {
        host::ConfigHome::SetUp();
        ASSERT_TRUE(Player.Start(true));
        ASSERT_EQ(Player.SetInt(PLAY_REPEAT, PLAY_REPEAT_OFF), 0);
        const host::WNDCLASSW windowClass{MainWindowProc, u"NuvoCommandLineScreen"};
        host::RegisterClassW(&windowClass);
        MainWindow = host::CreateWindowW(u"NuvoCommandLineScreen", 0, nullptr, nullptr);
        ASSERT_NE(MainWindow, nullptr);
        g_closeAsked = false;
    }
    void TearDown() override {
        CommandLinePlayEnd(Player.Ctx);
        if (MainWindow)
            host::DestroyWindow(MainWindow);
        Player.End();
        host::ConfigHome::TearDown();
    }

    Rect Viewport() {
        Rect viewport{-1, -1, -1, -1};
        NodeGet(Player.Play(), PLAY_SKINVIEWPORT, &viewport, sizeof(viewport));
        return viewport;
    }
    int SetViewport(const Rect& viewport) {
        return NodeSet(Player.Play(), PLAY_SKINVIEWPORT, &viewport, sizeof(viewport));
    }
    Rect ClientArea() {
        host::RECT client{};
        host::GetClientRect(MainWindow, &client);
        return {int(client.left), int(client.top), int(client.right - client.left),
                int(client.bottom - client.top)};
    }

    HeadlessPlayer Player;
    host::HWND MainWindow = nullptr;
};

// The screen's rectangle as RGB rows; empty when it is not wholly on the screen.
std::vector<uint8_t> ScreenArea(const Rect& area) {
    std::vector<uint8_t> screen, out;
    int width = 0, height = 0;
    if (!host::DisplayModelScreenshot(&screen, &width, &height) || area.x < 0 || area.y < 0 ||
        area.width <= 0 || area.height <= 0 || area.x + area.width > width ||
        area.y + area.height > height)
        return out;
    for (int y = area.y; y < area.y + area.height; ++y) {
        const uint8_t* row = screen.data() + (size_t(y) * width + area.x) * 3;
        out.insert(out.end(), row, row + size_t(area.width) * 3);
    }
    return out;
}

TEST_F(CommandLineScreen, TheVideoFillsTheWindowWhileTheRunPlaysAndTheStoredViewportReturns) {
    std::vector<uint8_t> screen;
    int screenWidth = 0, screenHeight = 0;
    ASSERT_TRUE(host::DisplayModelScreenshot(&screen, &screenWidth, &screenHeight));
    const Rect client = ClientArea();
    ASSERT_EQ(Text(client), Text(Rect{0, 0, screenWidth, screenHeight}))
        << "the window covers the screen";
    ASSERT_EQ(Text(Viewport()), Text(kNoViewport));
    ASSERT_EQ(Player.SetInt(PLAY_EXITATEND, 0), 0);

    ASSERT_EQ(CommandLinePlay(Player.Ctx, MainWindow, kClipLine.c_str(), true), 0);
    EXPECT_EQ(Text(Viewport()), Text(client));

    // The pictures are looked at on the screen whenever the output has shown another one,
    // until the playlist has ended and the run asks the window to close.
    Node* output = nullptr;
    bool visible = false;
    int shown = 0;
    Rect drawn{};
    std::set<std::vector<uint8_t>> distinct;
    const auto end = Clock::now() + kPlayAllowance;
    while (!g_closeAsked && Clock::now() < end) {
        Player.Pump();
        if (!output && NodeGet(Player.Play(), PLAY_VOUTPUT, &output, sizeof(output)) != 0)
            output = nullptr;
        if (output) {
            visible = visible || NodeGetInt(output, VOUT_VISIBLE, 0) == 1;
            const int now = NodeGetInt(output, OUTP_TOTAL, 0);
            if (now != shown) {
                shown = now;
                NodeGet(output, VOUT_OUTRECT, &drawn, sizeof(drawn));
                const std::vector<uint8_t> area = ScreenArea(drawn);
                if (!area.empty())
                    distinct.insert(area);
            }
        }
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(g_closeAsked) << "the playlist ended";
    ASSERT_NE(output, nullptr) << "the video was connected to an output";
    EXPECT_EQ(NodeGetClassId(output), CLASS_GDI);
    EXPECT_TRUE(visible);
    EXPECT_GT(shown, 0);
    EXPECT_GT(drawn.width, 0);
    EXPECT_GT(drawn.height, 0);
    EXPECT_LE(drawn.x + drawn.width, client.width);
    EXPECT_LE(drawn.y + drawn.height, client.height);
    EXPECT_GE(distinct.size(), 2u) << "the screen changed with the pictures";

    // The window goes: the run's settings give way to the stored ones.
    CommandLinePlayEnd(Player.Ctx);
    EXPECT_EQ(Text(Viewport()), Text(kNoViewport));
    EXPECT_EQ(Player.GetInt(PLAY_EXITATEND), 0);
}

// Files a second start hands over to a program started without any play in its window too,
// and the stored viewport returns when the program ends.
TEST_F(CommandLineScreen, FilesHandedOverShowTheirVideoToo) {
    ASSERT_EQ(Text(Viewport()), Text(kNoViewport));
    ASSERT_EQ(CommandLinePlay(Player.Ctx, MainWindow, kClipLine.c_str(), false), 0);
    EXPECT_EQ(Text(Viewport()), Text(ClientArea()));
    CommandLinePlayEnd(Player.Ctx);
    EXPECT_EQ(Text(Viewport()), Text(kNoViewport));
}

struct KeptViewportCase {
    const char* Name;
    Rect Before;       // set before the run
    bool SetDuring;    // a skin sets kSkinViewport while the run plays
    Rect DuringRun;    // what the run leaves in place
    Rect After;        // once the run has ended
};

void PrintTo(const KeptViewportCase& c, std::ostream* out) { *out << c.Name; }

class KeptViewports : public CommandLineScreen,
                      public ::testing::WithParamInterface<KeptViewportCase> {};

TEST_P(KeptViewports, ASkinsViewportIsNotReplaced) {
    const KeptViewportCase& c = GetParam();
    ASSERT_EQ(SetViewport(c.Before), 0);
    ASSERT_EQ(CommandLinePlay(Player.Ctx, MainWindow, kClipLine.c_str(), true), 0);
    const Rect duringRun = c.DuringRun.width == -1 ? ClientArea() : c.DuringRun;
    EXPECT_EQ(Text(Viewport()), Text(duringRun));
    if (c.SetDuring) {
        ASSERT_EQ(SetViewport(kSkinViewport), 0);
    }
    CommandLinePlayEnd(Player.Ctx);
    EXPECT_EQ(Text(Viewport()), Text(c.After));
}

// DuringRun width -1: the window's client area.
INSTANTIATE_TEST_SUITE_P(
    CommandLineScreen, KeptViewports,
    ::testing::Values(
        KeptViewportCase{"SetBeforeTheRun", kSkinViewport, false, kSkinViewport, kSkinViewport},
        KeptViewportCase{"SetDuringTheRun", kNoViewport, true, Rect{0, 0, -1, 0}, kSkinViewport},
        KeptViewportCase{"EmptyWidthOnly", Rect{0, 0, 0, 120}, false, Rect{0, 0, -1, 0},
                         Rect{0, 0, 0, 120}}),
    [](const ::testing::TestParamInfo<KeptViewportCase>& info) { return info.param.Name; });

}  // namespace command_line_screen_test
