// Activation, focus and capture on the SDL back end with a real screen window: the order of
// WM_ACTIVATE, WM_KILLFOCUS/WM_SETFOCUS and WM_CAPTURECHANGED as the program's own calls
// make it and as the X server's focus moving to another program and back makes it ("other"
// null), the user-interface thread pumping as its message loop does.
#include <SDL.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/device/device_profile.h"
#include "host/window/display.h"
#include "host/window/window.h"
#include "host/window/window_paint.h"
#include "tests/support/xvfb_server.h"

// D-Bus, which SDL's video starts, keeps a buffer that it never frees; it is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace host {
namespace {

std::vector<std::string> g_order;

// A window's text names it in the log (known from its creation on).
std::string NameOf(HWND window)
{
    if (!window)
        return "null";
    char16_t text[16];
    const int length = GetWindowTextW(window, text, 16);
    return length > 0 ? std::string(text, text + length) : "?";
}

LRESULT OrderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto self = [window] { return NameOf(window); };
    switch (message) {
    case WM_ACTIVATE: {
        const char* state = wParam == WA_INACTIVE ? "inactive"
                            : wParam == WA_ACTIVE ? "active"
                                                  : "click";
        g_order.push_back(self() + " activate " + state + " " +
                          NameOf(reinterpret_cast<HWND>(lParam)));
        break;
    }
    case WM_SETFOCUS:
        g_order.push_back(self() + " setfocus " + NameOf(reinterpret_cast<HWND>(wParam)));
        break;
    case WM_KILLFOCUS:
        g_order.push_back(self() + " killfocus " + NameOf(reinterpret_cast<HWND>(wParam)));
        break;
    case WM_CAPTURECHANGED:
        g_order.push_back(self() + " capturechanged " + NameOf(reinterpret_cast<HWND>(lParam)));
        break;
    case WM_DESTROY:
        g_order.push_back(self() + " destroy");
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The message loop's part, without blocking: handles the screen's events and what they queue
// until the log holds count entries, then a tenth of a second more, so that messages beyond
// the table show too. At most ten seconds, a bound for a wait that never ends rather than a
// timing check.
void PumpOrderUntil(size_t count)
{
    using Clock = std::chrono::steady_clock;
    const auto limit = Clock::now() + std::chrono::seconds(10);
    auto settled = Clock::time_point::max();
    while (Clock::now() < limit && Clock::now() < settled) {
        MSG msg;
        while (PeekMessageW(&msg, PM_REMOVE))
            DispatchMessageW(&msg);
        if (g_order.size() >= count && settled == Clock::time_point::max())
            settled = Clock::now() + std::chrono::milliseconds(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

struct Scene {
    xvfb_test::XvfbServer* Server;
    xvfb_test::XWindow Screen;
    HWND Main;
    HWND Popup;  // owned by Main, shown and active when a case starts
    HWND Child;  // a child of Main
    HWND Other = nullptr;  // another top-level window, when a case makes one
};

// The X focus goes to another program's window; back to the screen.
void ScreenLosesFocus(Scene& s) { s.Server->SetFocus(s.Server->OtherWindow()); }
void ScreenGainsFocus(Scene& s) { s.Server->SetFocus(s.Screen); }

HWND MakeWindow(const char16_t* name, DWORD style, HWND parent, int x, int y);

// Another top-level window, away from the scene's, takes the activation; Main is disabled by
// its pop-up, as a modal dialog does; then a user presses and releases the left button at a
// point of window (its client coordinates) on the screen.
void TapWithMainDisabled(Scene& s, HWND window, POINT at)
{
    s.Other = MakeWindow(u"other", WS_POPUP | WS_VISIBLE, nullptr, 300, 200);
    EnableWindow(s.Main, FALSE);
    PumpOrderUntil(0);
    ASSERT_EQ(GetActiveWindow(), s.Other);
    g_order.clear();
    ClientToScreen(window, &at);
    ASSERT_EQ(WindowFromPoint(at), window) << "the point is the window's";
    int left = 0, top = 0, width = 0, height = 0;
    ASSERT_TRUE(s.Server->Geometry(s.Screen, &left, &top, &width, &height));
    s.Server->MovePointer(left + at.x, top + at.y);
    s.Server->Click(1);
}

void PopupTookTheTap(Scene& s)
{
    EXPECT_EQ(GetActiveWindow(), s.Popup);
    EXPECT_EQ(GetFocus(), s.Popup);
    EXPECT_EQ(GetForegroundWindow(), s.Popup);
    EXPECT_EQ(GetWindow(s.Popup, GW_HWNDFIRST), s.Popup) << "on top of the z-order";
}

struct OrderCase {
    const char* Name;
    std::function<void(Scene&)> Steps;
    std::vector<std::string> Expected;
    std::function<void(Scene&)> Check;  // optional: the state afterwards
};

HWND MakeWindow(const char16_t* name, DWORD style, HWND parent, int x, int y)
{
    return CreateWindowExW(0, u"wSdlOrder", name, style, x, y, 120, 90, parent, nullptr,
                           nullptr, nullptr);
}

TEST(SdlWindowOrder, ActivationFocusAndCaptureOnTheScreen)
{
#if !NUVO_HAVE_SDL
    GTEST_SKIP() << "the SDL back end is not built";
#else
    xvfb_test::XvfbServer* server = nullptr;
    XVFB_SERVER_OR_SKIP(server);
    server->UseForSdl();
    DeviceProfile profile;
    ASSERT_TRUE(DeviceProfileBuiltIn("desktop", &profile));
    DeviceProfileSetForTest(&profile);
    DisplayModelReset();
    const WNDCLASSW wc{OrderProc, u"wSdlOrder"};
    ASSERT_NE(RegisterClassW(&wc), 0);
    // The screen starts without the X focus, which each case gives it first.
    server->SetFocus(server->OtherWindow());
    ASSERT_EQ(WindowSystemStart(true), WINDOW_BACKEND_SDL);
    const xvfb_test::XWindow screen = server->WaitForWindow("NuvoPlayer");
    ASSERT_NE(screen, 0u);

    const std::vector<OrderCase> cases = {
        {"an owned pop-up is shown, then destroyed",
         [](Scene& s) {
             DestroyWindow(s.Popup);
             s.Popup = MakeWindow(u"popup", WS_POPUP | WS_VISIBLE, s.Main, 40, 40);
             DestroyWindow(s.Popup);
         },
         {
             // The case's own pop-up leaves first (it was active).
             "popup activate inactive main", "main activate active popup",
             "popup killfocus main", "main setfocus popup", "popup destroy",
             // The new one comes, takes activation and focus, and goes.
             "main activate inactive popup", "popup activate active main",
             "main killfocus popup", "popup setfocus main",
             "popup activate inactive main", "main activate active popup",
             "popup killfocus main", "main setfocus popup", "popup destroy",
         },
         [](Scene& s) {
             EXPECT_EQ(GetActiveWindow(), s.Main);
             EXPECT_EQ(GetFocus(), s.Main);
         }},
        {"another program takes the screen's focus and gives it back",
         [](Scene& s) {
             ScreenLosesFocus(s);
             PumpOrderUntil(2);
             ScreenGainsFocus(s);
         },
         {"popup activate inactive null", "popup killfocus null", "popup activate active null",
          "popup setfocus null"},
         [](Scene& s) {
             EXPECT_EQ(GetActiveWindow(), s.Popup);
             EXPECT_EQ(GetFocus(), s.Popup);
         }},
        {"the focus in a child, then the screen's focus lost and regained",
         [](Scene& s) {
             SetActiveWindow(s.Main);
             SetFocus(s.Child);
             ScreenLosesFocus(s);
             PumpOrderUntil(8);
             ScreenGainsFocus(s);
         },
         {"popup activate inactive main", "main activate active popup", "popup killfocus main",
          "main setfocus popup", "main killfocus child", "child setfocus main",
          "main activate inactive null", "child killfocus null", "main activate active null",
          "main setfocus null"},
         nullptr},
        {"the capture ends when the screen loses the focus",
         [](Scene& s) {
             SetCapture(s.Popup);
             ScreenLosesFocus(s);
         },
         {"popup capturechanged null", "popup activate inactive null", "popup killfocus null"},
         [](Scene&) { EXPECT_EQ(GetCapture(), nullptr); }},
        {"the capture passes to another window, then ends with it hidden",
         [](Scene& s) {
             SetCapture(s.Main);
             SetCapture(s.Popup);
             ShowWindow(s.Popup, SW_HIDE);
         },
         {"main capturechanged popup", "popup capturechanged null",
          "popup activate inactive main", "main activate active popup", "popup killfocus main",
          "main setfocus popup"},
         [](Scene& s) {
             EXPECT_EQ(GetCapture(), nullptr);
             EXPECT_EQ(GetActiveWindow(), s.Main);
         }},
        // The press on a window whose top-level owner is disabled brings forward the pop-up
        // that disables it, which takes the activation and the focus.
        {"a tap on a disabled owner",
         [](Scene& s) { TapWithMainDisabled(s, s.Main, POINT{4, 4}); },
         {"other activate inactive popup", "popup activate active other",
          "other killfocus popup", "popup setfocus other"},
         PopupTookTheTap},
        {"a tap on a child of a disabled owner",
         [](Scene& s) { TapWithMainDisabled(s, s.Child, POINT{2, 2}); },
         {"other activate inactive popup", "popup activate active other",
          "other killfocus popup", "popup setfocus other"},
         PopupTookTheTap},
    };

    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Scene s{server, screen, nullptr, nullptr, nullptr};
        s.Main = MakeWindow(u"main", WS_VISIBLE, nullptr, 0, 0);
        s.Child = MakeWindow(u"child", WS_CHILD | WS_VISIBLE, s.Main, 10, 10);
        s.Popup = MakeWindow(u"popup", WS_POPUP | WS_VISIBLE, s.Main, 40, 40);
        ASSERT_NE(s.Main, nullptr);
        ASSERT_NE(s.Child, nullptr);
        ASSERT_NE(s.Popup, nullptr);
        ScreenGainsFocus(s);
        PumpOrderUntil(0);
        ASSERT_EQ(GetActiveWindow(), s.Popup);
        g_order.clear();

        c.Steps(s);
        PumpOrderUntil(c.Expected.size());
        EXPECT_EQ(g_order, c.Expected);
        if (c.Check)
            c.Check(s);
        ReleaseCapture();
        if (s.Other)
            DestroyWindow(s.Other);
        DestroyWindow(s.Main);
        g_order.clear();
    }

    WindowSystemStop();
    UnregisterClassW(u"wSdlOrder", nullptr);
    DeviceProfileSetForTest(nullptr);
    DisplayModelReset();
#endif
}

}  // namespace
}  // namespace host
