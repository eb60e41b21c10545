// The SDL back end over the test binary's private Xvfb server: the native test context on a
// device profile (the test's parameter), the screen's X window, pumping until a condition
// holds, single pixels read back from the screen (compared by tests/support/screen_shot.h), and
// a skin's texts and window set up for the tests that load a skin file.
#pragma once

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "nuvoui/skin_desktop.h"
#include "platform/stream.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "tests/nuvoui/native_test_fixture.h"
#include "tests/support/screen_shot.h"

namespace nativetest {

struct ShownFixture : NativeTest, ::testing::WithParamInterface<const char*> {
    void SetUp() override {
#if !NUVO_HAVE_SDL
        GTEST_SKIP() << "the SDL back end is not built";
#else
        XVFB_SERVER_OR_SKIP(Server);
        Server->UseForSdl();
        UseProfile(GetParam());
        ASSERT_EQ(host::WindowSystemStart(true), host::WINDOW_BACKEND_SDL);
        Started = true;
        Build(true, false);
        Screen = Server->WaitForWindow("NuvoPlayer");
        ASSERT_NE(Screen, 0u);
        int w = 0, h = 0;
        ASSERT_TRUE(Server->Geometry(Screen, &Left, &Top, &w, &h));
#endif
    }
    void TearDown() override {
        if (!Started)
            return;
        for (auto it = windows.rbegin(); it != windows.rend(); ++it)
            NodeDelete(*it);
        windows.clear();
        Pump();
        ctx.reset();
        host::WindowSystemStop();
        Teardown();
    }
    // Pumps as the loop does until done holds (ten seconds at most: a bound for a wait that
    // never ends, not a timing check).
    template <typename Done>
    bool PumpUntil(Done done) {
        for (int i = 0; i < 1000; ++i) {
            Pump();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    // What a skin needs before it loads: a language table (the texts) and the stream classes.
    void StartSkinTexts(TextTable* texts) {
        TextTableInit(texts, 4096, 1);
        LangSetTable(texts);
        StreamRegisterTables(ctx->Self());
    }
    // Clears the desktop (the skin's windows and templates go with the rest) and ends the texts.
    void EndSkin(TextTable* texts) {
        DesktopClear(desktop);
        LangSetTable(nullptr);
        TextTableDone(texts);
    }
    // Loads the skin file into the desktop and starts its window of that name as WindowRun
    // starts it (without its loop), then activates it and pumps; *window is null on a failure.
    void LoadSkinWindow(const std::string& file, const WChar* name, Node** window) {
        *window = nullptr;
        const std::u16string path(file.begin(), file.end());
        ASSERT_EQ(NodeSet(desktop, UDSK_SKIN, path.c_str(), (path.size() + 1) * sizeof(WChar)), 0);
        ASSERT_EQ(DesktopLoadSkin(desktop), 1);
        Node* shown = WidgetFindChild(desktop, name, 0, 0);
        ASSERT_NE(shown, nullptr);
        const auto* base = reinterpret_cast<const WindowVtable*>(NodeGetSuper(shown, CLASS_UIW_));
        ASSERT_EQ(base->Run(shown, nullptr), 0);
        WindowActivate(shown, 1);
        Pump();
        *window = shown;
    }
    // Pumps for a moment (for the focus to arrive, say).
    void PumpAWhile() {
        for (int i = 0; i < 20; ++i) {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    bool Pixel(int x, int y, uint8_t rgb[3]) {
        xvfb_test::Picture p;
        if (!Server->Capture(Screen, x, y, 1, 1, &p) || p.Rgb.size() < 3)
            return false;
        std::copy_n(p.Rgb.begin(), 3, rgb);
        return true;
    }
    xvfb_test::XvfbServer* Server = nullptr;
    xvfb_test::XWindow Screen = 0;
    int Left = 0, Top = 0;
    bool Started = false;
};

// The two screens: 240x320 at 96 dpi and 480x640 at 192 dpi.
#define SHOWN_INSTANTIATE_SCREENS(Suite)                                                       \
    INSTANTIATE_TEST_SUITE_P(Screens, Suite, ::testing::Values("ppc420", "axim-x50v"),          \
                             [](const auto& info) {                                             \
                                 return std::string(info.param[0] == 'p' ? "ppc420"            \
                                                                         : "axim_x50v");       \
                             })

}  // namespace nativetest
