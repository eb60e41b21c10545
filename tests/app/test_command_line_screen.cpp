// The program with a video file on its command line, on the screen model, with a skin whose
// viewport shows at once inset from the window's edges (tests/app/skins/screen_skin.xml): the
// viewport is where the video goes: its area becomes "SkinViewport", the pictures appear
// inside it and nothing of them outside.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_main.h"
#include "host/window/display.h"
#include "host/window/window.h"
#include "platform/instance.h"
#include "player/player.h"
#include "runtime/context_global.h"
#include "tests/host/config_home_fixture.h"
#include "tests/host/env_restore.h"

namespace command_line_screen_test {

using namespace std::chrono_literals;

const std::u16string kClipLine = [] {
    const std::string path = H264_CONTAINER_MEDIA "/clip.264";
    return u"\"" + std::u16string(path.begin(), path.end()) + u"\"";
}();

std::string Text(const Rect& r) {
    return "{" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) +
           ", " + std::to_string(r.height) + "}";
}

struct Shot {
    std::vector<uint8_t> Rgb;
    int Width = 0;
    int Height = 0;
};

// The shot's pixels inside (or, with inside false, outside) the rectangle, row by row.
std::vector<uint8_t> Pixels(const Shot& shot, const Rect& area, bool inside) {
    std::vector<uint8_t> out;
    for (int y = 0; y < shot.Height; ++y)
        for (int x = 0; x < shot.Width; ++x) {
            const bool in = x >= area.x && x < area.x + area.width && y >= area.y &&
                            y < area.y + area.height;
            if (in == inside) {
                const uint8_t* p = shot.Rgb.data() + (size_t(y) * shot.Width + x) * 3;
                out.insert(out.end(), p, p + 3);
            }
        }
    return out;
}

class CommandLineScreen : public host::ConfigHome {};

TEST_F(CommandLineScreen, TheVideoShowsInsideTheSkinsViewport) {
    EnvRestore runtime("XDG_RUNTIME_DIR");
    const std::string runtimeFolder = Root + "/run";
    ASSERT_TRUE(std::filesystem::create_directory(runtimeFolder));
    setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
    std::filesystem::create_directories(Root + "/NuvoPlayer");
    std::ofstream(Root + "/NuvoPlayer/config.xml")
        << "<CONFIG><DESK Skin=\"" NUVO_APP_SCREEN_SKIN "\"/></CONFIG>\n";
    std::ifstream countFile(H264_CONTAINER_MEDIA "/clip.count");
    int pictures = 0;
    ASSERT_TRUE(countFile >> pictures);

    AppSetScreenWanted(false);
    std::atomic<bool> done{false};
    std::thread ui([&] {
        AppMain(kClipLine.c_str());
        done = true;
    });
    WChar className[64];
    InstanceWindowClass(INSTANCE_PRODUCT_NAME, className, 64);
    host::HWND window = nullptr;
    for (int i = 0; i < 1000 && !window && !done; ++i) {
        window = host::FindWindowW(className, nullptr);
        if (!window)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(window, nullptr);

    // Shots while the clip plays, and the viewport the player was given meanwhile.
    Rect viewport{};
    std::vector<Shot> shots;
    const auto end = std::chrono::steady_clock::now() + pictures * 40ms + 2s;
    while (window && std::chrono::steady_clock::now() < end) {
        if (Context* ctx = ContextGetGlobal(); ctx && ctx->Player && viewport.width <= 0)
            NodeGet(ctx->Player, PLAY_SKINVIEWPORT, &viewport, sizeof(viewport));
        Shot shot;
        if (host::DisplayModelScreenshot(&shot.Rgb, &shot.Width, &shot.Height) &&
            (shots.empty() || shots.back().Rgb != shot.Rgb))
            shots.push_back(std::move(shot));
        // Enough pictures seen: a dozen changed screens once the viewport is known.
        if (viewport.width > 0 && shots.size() >= 12)
            break;
        std::this_thread::sleep_for(15ms);
    }
    if (window)
        host::PostMessageW(window, host::WM_CLOSE, 0, 0);
    ui.join();

    ASSERT_GT(viewport.width, 0) << Text(viewport);
    ASSERT_GT(viewport.height, 0) << Text(viewport);
    ASSERT_FALSE(shots.empty());
    std::set<std::vector<uint8_t>> inside;
    for (const Shot& shot : shots) {
        ASSERT_LE(viewport.x + viewport.width, shot.Width);
        ASSERT_LE(viewport.y + viewport.height, shot.Height);
        inside.insert(Pixels(shot, viewport, true));
    }
    EXPECT_GE(inside.size(), 3u) << "the pictures changed inside the viewport";
    // Outside the viewport the screen keeps what the skin painted once the video shows.
    std::set<std::vector<uint8_t>> outside;
    for (size_t i = shots.size() / 2; i < shots.size(); ++i)
        outside.insert(Pixels(shots[i], viewport, false));
    EXPECT_EQ(outside.size(), 1u) << "nothing of the video outside " << Text(viewport);
}

}  // namespace command_line_screen_test
