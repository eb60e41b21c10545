// What the SDL screen window shows on the X server equals the screen model's screenshot, at the
// places that matter (each window, its text, the bare screen around them), on the desktop's
// and a Pocket PC's screen: framed top-level windows, a child and text in the system font and
// a bold one, painted by their procedures; then an edit box after a user's typing, an open
// pop-up menu and an in-screen message box, the last two seen from inside their modal loops.
#include <SDL.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/device/device_profile.h"
#include "host/window/display.h"
#include "host/window/edit.h"
#include "host/window/gdi.h"
#include "host/window/menu.h"
#include "host/window/message_box.h"
#include "host/window/window.h"
#include "host/window/window_paint.h"
#include "tests/support/xvfb_server.h"

#include <X11/keysym.h>

namespace host {
namespace {

// Each window fills its client area with the colour of its id and writes its text on it.
LRESULT ShownProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_PAINT)
        return DefWindowProcW(window, message, wParam, lParam);
    const LONG_PTR id = GetWindowLongW(window, GWL_USERDATA);
    const COLORREF fill = id == 1 ? RGB(0x20, 0x40, 0xA0) : id == 2 ? RGB(0xF0, 0xE0, 0x80)
                                                                   : RGB(0x30, 0xA0, 0x50);
    HDC dc = GetDC(window);
    RECT client{};
    GetClientRect(window, &client);
    HBRUSH brush = CreateSolidBrush(fill);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    char16_t text[64];
    const int length = GetWindowTextW(window, text, 64);
    HFONT bold = nullptr;
    if (id == 2) {
        LOGFONTW font{};
        font.lfHeight = -15;
        font.lfWeight = 700;
        bold = CreateFontIndirectW(&font);
        SelectObject(dc, bold);
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, id == 2 ? RGB(0x10, 0x10, 0x10) : RGB(0xFF, 0xFF, 0xFF));
    ExtTextOutW(dc, 4, 4, 0, nullptr, text, UINT(length), nullptr);
    if (bold) {
        SelectObject(dc, GetStockObject(SYSTEM_FONT));
        DeleteObject(bold);
    }
    ReleaseDC(window, dc);
    ValidateRect(window, nullptr);
    return 0;
}

struct Region {
    const char* Name;
    RECT Rect;  // screen pixels
};

// The rows and columns of rect out of an RGB24 picture width pixels wide.
std::vector<uint8_t> Cut(const std::vector<uint8_t>& rgb, int width, const RECT& rect)
{
    std::vector<uint8_t> out;
    for (LONG y = rect.top; y < rect.bottom; ++y)
        out.insert(out.end(), rgb.begin() + (ptrdiff_t(y) * width + rect.left) * 3,
                   rgb.begin() + (ptrdiff_t(y) * width + rect.right) * 3);
    return out;
}

size_t Colours(const std::vector<uint8_t>& rgb)
{
    std::set<uint32_t> seen;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        seen.insert(uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
    return seen.size();
}

RECT WindowRectOf(HWND window)
{
    RECT r{};
    GetWindowRect(window, &r);
    return r;
}

// The client area's rows holding the text (its first line, in screen pixels).
RECT TextRectOf(HWND window)
{
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    return RECT{origin.x, origin.y, origin.x + client.right, origin.y + std::min<LONG>(client.bottom, 24)};
}

// Pumps as the message loop does until the SDL window shows the screenshot (ten seconds at
// most, a bound rather than a timing check); false when it never did.
bool PumpUntilShown(xvfb_test::XvfbServer* server, xvfb_test::XWindow screen, int w, int h,
                    std::vector<uint8_t>* shot, xvfb_test::Picture* shown)
{
    for (int i = 0; i < 1000; ++i) {
        MSG msg;
        while (PeekMessageW(&msg, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        int shotWidth = 0, shotHeight = 0;
        if (!DisplayModelScreenshot(shot, &shotWidth, &shotHeight) || shotWidth != w ||
            shotHeight != h || !server->Capture(screen, 0, 0, w, h, shown))
            return false;
        if (shown->Rgb == *shot)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A look at the screen from inside a modal loop: a timer of the thread compares the SDL window
// with the screenshot on each tick until they are equal with the modal window drawn (or the
// ticks run out), keeps both, and ends the loop (WM_CANCELMODE to a menu, WM_CLOSE to a box).
struct ModalLook {
    xvfb_test::XvfbServer* Server = nullptr;
    xvfb_test::XWindow Screen = 0;
    int Width = 0, Height = 0;
    const char16_t* ModalClass = nullptr;
    UINT EndMessage = 0;
    // What the last tick saw.
    int Ticks = 0;
    bool Done = false;
    bool Equal = false;
    RECT ModalRect{};
    std::vector<uint8_t> Shot;
    xvfb_test::Picture Shown;
};
ModalLook* g_look = nullptr;

void LookTick(HWND, UINT, UINT_PTR, DWORD)
{
    ModalLook& l = *g_look;
    if (l.Done)
        return;
    HWND modal = FindWindowW(l.ModalClass, nullptr);
    if (!modal)
        return;
    ++l.Ticks;
    GetWindowRect(modal, &l.ModalRect);
    int shotWidth = 0, shotHeight = 0;
    const bool read = DisplayModelScreenshot(&l.Shot, &shotWidth, &shotHeight) &&
                      shotWidth == l.Width && shotHeight == l.Height &&
                      l.Server->Capture(l.Screen, 0, 0, l.Width, l.Height, &l.Shown);
    // Drawn: the modal window's pixels are more than one colour (frame and text).
    l.Equal = read && l.Shown.Rgb == l.Shot && Colours(Cut(l.Shot, l.Width, l.ModalRect)) >= 2;
    if (l.Equal || !read || l.Ticks >= 1000) {
        l.Done = true;
        PostMessageW(modal, l.EndMessage, 0, 0);
    }
}

// The regions of the screen (and the modal window's, which comes first) equal in the SDL window
// and the screenshot, and none is one flat colour.
void ExpectShownAt(const ModalLook& l, const std::vector<Region>& regions)
{
    ASSERT_TRUE(l.Done) << "the modal loop never showed its window";
    EXPECT_TRUE(l.Equal) << "the SDL window never showed the screenshot, ticks " << l.Ticks;
    std::vector<Region> all = {{"the modal window", l.ModalRect}};
    all.insert(all.end(), regions.begin(), regions.end());
    for (const Region& r : all) {
        SCOPED_TRACE(r.Name);
        ASSERT_LT(r.Rect.left, r.Rect.right);
        ASSERT_LE(r.Rect.right, l.Width);
        ASSERT_LE(r.Rect.bottom, l.Height);
        ASSERT_EQ(l.Shown.Rgb.size(), l.Shot.size());
        const std::vector<uint8_t> expected = Cut(l.Shot, l.Width, r.Rect);
        EXPECT_EQ(Cut(l.Shown.Rgb, l.Width, r.Rect), expected);
        EXPECT_GE(Colours(expected), 2u);
    }
}

// An edit box in main takes a user's typing (XTest keys with the screen focused); then a pop-up
// menu over it and an in-screen message box, each looked at from inside its own loop.
void CheckEditMenuAndBox(xvfb_test::XvfbServer* server, xvfb_test::XWindow screen, HWND main,
                         int w, int h)
{
    HWND edit = CreateWindowExW(0, u"EDIT", u"", WS_CHILD | WS_VISIBLE | WS_BORDER |
                                    ES_AUTOHSCROLL, 6, 96, w / 3 - 20, 22, main, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    SetFocus(edit);
    server->SetFocus(screen);
    for (const unsigned long key : {XK_n, XK_u, XK_v, XK_o, XK_space, XK_4, XK_2})
        ASSERT_TRUE(server->Tap(key));
    std::vector<uint8_t> shot;
    xvfb_test::Picture shown;
    for (int i = 0; i < 1000 && GetWindowTextLengthW(edit) < 7; ++i) {
        MSG msg;
        while (PeekMessageW(&msg, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    char16_t typed[16] = {};
    GetWindowTextW(edit, typed, 16);
    EXPECT_EQ(std::u16string(typed), u"nuvo 42");
    ASSERT_TRUE(PumpUntilShown(server, screen, w, h, &shot, &shown));
    const Region editRegion{"the edit box after typing", WindowRectOf(edit)};
    {
        SCOPED_TRACE(editRegion.Name);
        const std::vector<uint8_t> expected = Cut(shot, w, editRegion.Rect);
        EXPECT_EQ(Cut(shown.Rgb, w, editRegion.Rect), expected);
        EXPECT_GE(Colours(expected), 3u) << "frame, background and glyphs";
    }

    ModalLook look;
    look.Server = server;
    look.Screen = screen;
    look.Width = w;
    look.Height = h;
    g_look = &look;
    {
        SCOPED_TRACE("an open pop-up menu");
        HMENU menu = CreatePopupMenu();
        InsertMenuW(menu, 0, MF_BYPOSITION | MF_STRING, 1, u"&Open\tCtrl+O");
        InsertMenuW(menu, 1, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
        InsertMenuW(menu, 2, MF_BYPOSITION | MF_STRING | MF_CHECKED, 2, u"Checked");
        InsertMenuW(menu, 3, MF_BYPOSITION | MF_STRING | MF_GRAYED, 3, u"Greyed");
        look.ModalClass = kMenuWindowClass;
        look.EndMessage = WM_CANCELMODE;
        const UINT_PTR timer = SetTimer(nullptr, 0, 10, LookTick);
        const BOOL chosen = TrackPopupMenuEx(menu, TPM_RETURNCMD, w / 4, h / 4, main, nullptr);
        KillTimer(nullptr, timer);
        DestroyMenu(menu);
        EXPECT_EQ(chosen, 0) << "cancelled";
        ExpectShownAt(look, {editRegion});
    }
    look = ModalLook{};
    look.Server = server;
    look.Screen = screen;
    look.Width = w;
    look.Height = h;
    {
        SCOPED_TRACE("an in-screen message box");
        look.ModalClass = kMessageBoxClassName;
        look.EndMessage = WM_CLOSE;
        const UINT_PTR timer = SetTimer(nullptr, 0, 10, LookTick);
        const int answer = MessageBoxW(main, u"Delete the playlist?", u"Playlist", MB_OKCANCEL);
        KillTimer(nullptr, timer);
        EXPECT_EQ(answer, IDCANCEL);
        ExpectShownAt(look, {editRegion, {"the main window", WindowRectOf(main)}});
    }
    g_look = nullptr;
    DestroyWindow(edit);
}

TEST(SdlScreenShown, TheWindowShowsTheScreenshotOnEachProfile)
{
#if !NUVO_HAVE_SDL
    GTEST_SKIP() << "the SDL back end is not built";
#else
    xvfb_test::XvfbServer* server = nullptr;
    XVFB_SERVER_OR_SKIP(server);
    server->UseForSdl();
    const WNDCLASSW wc{ShownProc, u"wSdlShown"};
    ASSERT_NE(RegisterClassW(&wc), 0);
    for (const char* name : {"desktop", "ppc420"}) {
        SCOPED_TRACE(name);
        DeviceProfile profile;
        ASSERT_TRUE(DeviceProfileBuiltIn(name, &profile));
        DeviceProfileSetForTest(&profile);
        DisplayModelReset();
        ASSERT_EQ(WindowSystemStart(true), WINDOW_BACKEND_SDL);
        const int w = profile.ScreenWidth, h = profile.ScreenHeight;

        // A framed main window over most of the screen, a child in it, and an owned pop-up
        // with a border overlapping both.
        HWND main = CreateWindowExW(0, u"wSdlShown", u"Main window", WS_CAPTION | WS_SYSMENU,
                                    8, 8, w - 40, h - 60, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(main, nullptr);
        SetWindowLongW(main, GWL_USERDATA, 1);
        HWND child = CreateWindowExW(0, u"wSdlShown", u"Child text", WS_CHILD | WS_VISIBLE, 6,
                                     40, w / 2, 50, main, nullptr, nullptr, nullptr);
        ASSERT_NE(child, nullptr);
        SetWindowLongW(child, GWL_USERDATA, 3);
        HWND popup = CreateWindowExW(WS_EX_CLIENTEDGE, u"wSdlShown", u"Bold pop-up",
                                     WS_POPUP | WS_BORDER, w / 3, h / 2, w / 2, 60, main,
                                     nullptr, nullptr, nullptr);
        ASSERT_NE(popup, nullptr);
        SetWindowLongW(popup, GWL_USERDATA, 2);
        ShowWindow(main, SW_SHOW);
        ShowWindow(popup, SW_SHOW);
        // The procedures paint, from the bottom of the z-order up.
        for (HWND window : {main, child, popup})
            UpdateWindow(window);

        const xvfb_test::XWindow screen = server->WaitForWindow("NuvoPlayer");
        ASSERT_NE(screen, 0u);
        const std::vector<Region> regions = {
            {"the main window", WindowRectOf(main)},
            {"the main window's text", TextRectOf(main)},
            {"the child", WindowRectOf(child)},
            {"the child's text", TextRectOf(child)},
            {"the pop-up", WindowRectOf(popup)},
            {"the pop-up's text", TextRectOf(popup)},
            {"the bare screen's bottom rows", RECT{0, h - 20, w, h}},
        };

        std::vector<uint8_t> shot;
        int shotWidth = 0, shotHeight = 0;
        xvfb_test::Picture shown;
        // The presenter runs as the loop looks at the queue; the X server may take a moment
        // to show what SDL sent (ten seconds at most, a bound rather than a timing check).
        for (int i = 0; i < 1000; ++i) {
            MSG msg;
            while (PeekMessageW(&msg, PM_REMOVE))
                DispatchMessageW(&msg);
            ASSERT_TRUE(DisplayModelScreenshot(&shot, &shotWidth, &shotHeight));
            ASSERT_TRUE(server->Capture(screen, 0, 0, w, h, &shown));
            if (shown.Rgb == shot)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(shotWidth, w);
        ASSERT_EQ(shotHeight, h);
        for (const Region& r : regions) {
            SCOPED_TRACE(r.Name);
            ASSERT_LE(r.Rect.right, w);
            ASSERT_LE(r.Rect.bottom, h);
            const std::vector<uint8_t> expected = Cut(shot, w, r.Rect);
            EXPECT_EQ(Cut(shown.Rgb, w, r.Rect), expected);
            // Not a blank area: the text's rows hold glyphs on the window's colour.
            if (std::string(r.Name).find("text") != std::string::npos) {
                EXPECT_GE(Colours(expected), 2u);
            }
        }
        EXPECT_TRUE(shown.Rgb == shot) << "the whole screen";

        CheckEditMenuAndBox(server, screen, main, w, h);

        DestroyWindow(main);
        WindowSystemStop();
    }
    UnregisterClassW(u"wSdlShown", nullptr);
    DeviceProfileSetForTest(nullptr);
    DisplayModelReset();
#endif
}

}  // namespace
}  // namespace host
