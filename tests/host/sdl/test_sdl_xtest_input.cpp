// Keys and the pointer a user gives the X server (through XTest) reach SDL on the screen window
// as the keys, characters, positions in screen pixels, buttons and wheel notches that the
// back end translates: the device input of the SDL back end, seen where it enters.
#include <SDL.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/device/device_profile.h"
#include "host/window/display.h"
#include "host/window/input.h"
#include "host/window/window.h"
#include "host/window/window_paint.h"
#include "tests/support/xvfb_server.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace host {
namespace {

// The SDL events of the screen's input, as SDL queues them.
std::vector<SDL_Event> g_events;

int Watch(void*, SDL_Event* event)
{
    switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
        g_events.push_back(*event);
        break;
    default:
        break;
    }
    return 1;
}

// The key, character and pointer messages a window takes (moves aside), with Shift's state as
// GetKeyState tells it while the message is handled.
struct Taken {
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
    bool Shift;
    bool operator==(const Taken&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Taken& t)
{
    return out << "{0x" << std::hex << t.Message << " 0x" << t.WParam << " 0x" << t.LParam
               << std::dec << (t.Shift ? " shift}" : "}");
}

std::vector<Taken> g_taken;

LRESULT TakenProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if ((message >= WM_KEYDOWN && message <= WM_SYSCHAR) ||
        (message > WM_MOUSEMOVE && message <= WM_MOUSEWHEEL))
        g_taken.push_back({message, wParam, lParam, GetKeyState(VK_SHIFT) < 0});
    return DefWindowProcW(window, message, wParam, lParam);
}

LPARAM Point(int x, int y)
{
    return LPARAM(uint16_t(int16_t(x)) | (uint32_t(uint16_t(int16_t(y))) << 16));
}

// Pumps as the message loop does until done holds (ten seconds at most, a bound for a wait
// that never ends rather than a timing check).
template <typename Done>
bool PumpInputUntil(Done done)
{
    for (int i = 0; i < 2000; ++i) {
        MSG msg;
        while (PeekMessageW(&msg, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

const SDL_Event* FindEvent(Uint32 type)
{
    for (const SDL_Event& e : g_events)
        if (e.type == type)
            return &e;
    return nullptr;
}

struct KeyCase {
    const char* Name;
    unsigned long Keysym;
    SDL_Keycode Sdl;
    const char* Text;  // the character it types, or null
};

class SdlXTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if !NUVO_HAVE_SDL
        GTEST_SKIP() << "the SDL back end is not built";
#else
        XVFB_SERVER_OR_SKIP(Server);
        Server->UseForSdl();
        DeviceProfile profile;
        ASSERT_TRUE(DeviceProfileBuiltIn("ppc420", &profile));
        DeviceProfileSetForTest(&profile);
        DisplayModelReset();
        // The keys the server's keyboard lacks, bound before SDL reads the keyboard.
        for (unsigned long keysym = XK_F13; keysym <= XK_F24; ++keysym)
            ASSERT_TRUE(Server->BindKey(keysym));
        ASSERT_EQ(WindowSystemStart(true), WINDOW_BACKEND_SDL);
        Started = true;
        Screen = Server->WaitForWindow("NuvoPlayer");
        ASSERT_NE(Screen, 0u);
        int width = 0, height = 0;
        ASSERT_TRUE(Server->Geometry(Screen, &Left, &Top, &width, &height));
        Server->SetFocus(Screen);
        // A moment for the focus to arrive.
        for (int i = 0; i < 20; ++i) {
            MSG msg;
            while (PeekMessageW(&msg, PM_REMOVE))
                DispatchMessageW(&msg);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        SDL_AddEventWatch(Watch, nullptr);
        g_events.clear();
#endif
    }
    void TearDown() override
    {
        if (!Started)
            return;
        SDL_DelEventWatch(Watch, nullptr);
        g_events.clear();
        WindowSystemStop();
        DeviceProfileSetForTest(nullptr);
        DisplayModelReset();
    }

    xvfb_test::XvfbServer* Server = nullptr;
    xvfb_test::XWindow Screen = 0;
    int Left = 0, Top = 0;
    bool Started = false;
};

TEST_F(SdlXTest, KeysArriveWithTheirCharacters)
{
    const KeyCase cases[] = {
        {"letter", XK_a, SDLK_a, "a"},
        {"digit", XK_7, SDLK_7, "7"},
        {"return", XK_Return, SDLK_RETURN, nullptr},
        {"escape", XK_Escape, SDLK_ESCAPE, nullptr},
        {"backspace", XK_BackSpace, SDLK_BACKSPACE, nullptr},
        {"tab", XK_Tab, SDLK_TAB, nullptr},
        {"left arrow", XK_Left, SDLK_LEFT, nullptr},
        {"home", XK_Home, SDLK_HOME, nullptr},
        {"delete", XK_Delete, SDLK_DELETE, nullptr},
        {"F1", XK_F1, SDLK_F1, nullptr},
        {"F12", XK_F12, SDLK_F12, nullptr},
        {"keypad enter", XK_KP_Enter, SDLK_KP_ENTER, nullptr},
        {"left shift", XK_Shift_L, SDLK_LSHIFT, nullptr},
        {"left control", XK_Control_L, SDLK_LCTRL, nullptr},
        {"left Windows key", XK_Super_L, SDLK_LGUI, nullptr},
        {"media play", XF86XK_AudioPlay, SDLK_AUDIOPLAY, nullptr},
        {"volume up", XF86XK_AudioRaiseVolume, SDLK_VOLUMEUP, nullptr},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.Name);
        g_events.clear();
        ASSERT_TRUE(Server->Tap(c.Keysym)) << "the server's keyboard has no such key";
        const size_t wanted = c.Text ? 3 : 2;
        EXPECT_TRUE(PumpInputUntil([&] { return g_events.size() >= wanted; }));
        const SDL_Event* down = FindEvent(SDL_KEYDOWN);
        const SDL_Event* up = FindEvent(SDL_KEYUP);
        ASSERT_NE(down, nullptr);
        ASSERT_NE(up, nullptr);
        EXPECT_EQ(down->key.keysym.sym, c.Sdl);
        EXPECT_EQ(up->key.keysym.sym, c.Sdl);
        EXPECT_EQ(down->key.repeat, 0);
        const SDL_Event* text = FindEvent(SDL_TEXTINPUT);
        if (c.Text) {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text->text.text, c.Text);
        } else {
            EXPECT_EQ(text, nullptr);
        }
    }
}

// F13 to F24 (above F16 the application keys of the device's buttons), which the server's
// keyboard has only when bound.
TEST_F(SdlXTest, FunctionKeysAboveF12)
{
    const unsigned long keysyms[] = {XK_F13, XK_F16, XK_F17, XK_F20, XK_F24};
    const SDL_Keycode sdl[] = {SDLK_F13, SDLK_F16, SDLK_F17, SDLK_F20, SDLK_F24};
    for (size_t i = 0; i < std::size(keysyms); ++i) {
        SCOPED_TRACE(i);
        g_events.clear();
        ASSERT_TRUE(Server->Tap(keysyms[i]));
        EXPECT_TRUE(PumpInputUntil([] { return g_events.size() >= 2; }));
        const SDL_Event* down = FindEvent(SDL_KEYDOWN);
        ASSERT_NE(down, nullptr);
        EXPECT_EQ(down->key.keysym.sym, sdl[i]);
    }
}

TEST_F(SdlXTest, PointerPositionsAreScreenPixels)
{
    Server->MovePointer(Left + 30, Top + 40);
    ASSERT_TRUE(PumpInputUntil([] { return FindEvent(SDL_MOUSEMOTION) != nullptr; }));
    const SDL_Event* motion = nullptr;
    for (const SDL_Event& e : g_events)
        if (e.type == SDL_MOUSEMOTION)
            motion = &e;
    EXPECT_EQ(motion->motion.x, 30);
    EXPECT_EQ(motion->motion.y, 40);

    struct ButtonCase {
        unsigned XButton;
        Uint8 SdlButton;
    };
    for (const ButtonCase& b : {ButtonCase{1, SDL_BUTTON_LEFT}, ButtonCase{3, SDL_BUTTON_RIGHT}}) {
        SCOPED_TRACE(b.XButton);
        g_events.clear();
        Server->Click(b.XButton);
        ASSERT_TRUE(PumpInputUntil([] { return FindEvent(SDL_MOUSEBUTTONUP) != nullptr; }));
        const SDL_Event* down = FindEvent(SDL_MOUSEBUTTONDOWN);
        ASSERT_NE(down, nullptr);
        EXPECT_EQ(down->button.button, b.SdlButton);
        EXPECT_EQ(down->button.x, 30);
        EXPECT_EQ(down->button.y, 40);
    }

    // One wheel notch each way.
    for (const int notch : {1, -1}) {
        SCOPED_TRACE(notch);
        g_events.clear();
        Server->Click(notch > 0 ? 4 : 5);
        ASSERT_TRUE(PumpInputUntil([] { return FindEvent(SDL_MOUSEWHEEL) != nullptr; }));
        EXPECT_EQ(FindEvent(SDL_MOUSEWHEEL)->wheel.y, notch);
    }

    // The far corner of the screen.
    g_events.clear();
    const DeviceProfile& profile = CurrentDeviceProfile();
    Server->MovePointer(Left + profile.ScreenWidth - 1, Top + profile.ScreenHeight - 1);
    ASSERT_TRUE(PumpInputUntil([] { return FindEvent(SDL_MOUSEMOTION) != nullptr; }));
    EXPECT_EQ(FindEvent(SDL_MOUSEMOTION)->motion.x, profile.ScreenWidth - 1);
    EXPECT_EQ(FindEvent(SDL_MOUSEMOTION)->motion.y, profile.ScreenHeight - 1);
}

// What a user's keys and pointer make of the window's messages: virtual keys with their lParam
// bits, characters, Shift's state, an application key above F16, a click in client
// coordinates and wheel notches of 120 at the pointer's screen position.
TEST_F(SdlXTest, KeysAndThePointerArriveAsTheWindowsMessages)
{
    static const bool registered = [] {
        const WNDCLASSW wc{TakenProc, u"wSdlTaken"};
        return RegisterClassW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    HWND window = CreateWindowExW(0, u"wSdlTaken", u"taken", WS_POPUP | WS_VISIBLE, 20, 30, 200,
                                  150, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(GetFocus(), window);
    const int x = 20 + 35, y = 30 + 45;  // a screen pixel of the window

    struct Case {
        const char* Name;
        std::function<void()> Steps;
        std::vector<Taken> Expected;
    };
    const xvfb_test::XvfbServer& server = *Server;
    const int left = Left, top = Top;
    const Case cases[] = {
        {"a letter",
         [&] { ASSERT_TRUE(server.Tap(XK_a)); },
         {{WM_KEYDOWN, 'A', 1, false},
          {WM_CHAR, 'a', 1, false},
          {WM_KEYUP, 'A', LPARAM(0xC0000001u), false}}},
        {"a letter with Shift held",
         [&] {
             ASSERT_TRUE(server.Key(XK_Shift_L, true));
             ASSERT_TRUE(server.Tap(XK_b));
             ASSERT_TRUE(server.Key(XK_Shift_L, false));
         },
         {{WM_KEYDOWN, VK_SHIFT, 0x002A0001, true},
          {WM_KEYDOWN, 'B', 1, true},
          {WM_CHAR, 'B', 1, true},
          {WM_KEYUP, 'B', LPARAM(0xC0000001u), true},
          {WM_KEYUP, VK_SHIFT, LPARAM(0xC02A0001u), false}}},
        {"return, translated to a character",
         [&] { ASSERT_TRUE(server.Tap(XK_Return)); },
         {{WM_KEYDOWN, VK_RETURN, 1, false},
          {WM_CHAR, u'\r', 1, false},
          {WM_KEYUP, VK_RETURN, LPARAM(0xC0000001u), false}}},
        {"F17, the first application key",
         [&] { ASSERT_TRUE(server.Tap(XK_F17)); },
         {{WM_KEYDOWN, 0xC1, 1, false}, {WM_KEYUP, 0xC1, LPARAM(0xC0000001u), false}}},
        {"a left click",
         [&] {
             server.MovePointer(left + x, top + y);
             server.Click(1);
         },
         {{WM_LBUTTONDOWN, MK_LBUTTON, Point(35, 45), false},
          {WM_LBUTTONUP, 0, Point(35, 45), false}}},
        {"a wheel notch each way",
         [&] {
             server.MovePointer(left + x, top + y);
             server.Click(4);
             server.Click(5);
         },
         {{WM_MOUSEWHEEL, WPARAM(120) << 16, Point(x, y), false},
          {WM_MOUSEWHEEL, WPARAM(uint16_t(-120)) << 16, Point(x, y), false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        g_taken.clear();
        c.Steps();
        EXPECT_TRUE(PumpInputUntil([&] { return g_taken.size() >= c.Expected.size(); }));
        // A moment more, for messages beyond the table.
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            PumpInputUntil([] { return true; });
        }
        EXPECT_EQ(g_taken, c.Expected);
    }
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
    DestroyWindow(window);
}


// A dialog over its disabled owner that closes on Return's press, as the program's dialogs do:
// the press posts WM_CLOSE, which gives the owner its input back and ends the dialog.
std::vector<Taken> g_ownerTaken;

LRESULT OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if ((message >= WM_KEYDOWN && message <= WM_KEYUP) ||
        (message > WM_MOUSEMOVE && message <= WM_MBUTTONDBLCLK))
        g_ownerTaken.push_back({message, wParam, lParam, false});
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT ClosingDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KEYDOWN && wParam == VK_RETURN) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (message == WM_CLOSE)
        EnableWindow(GetParent(window), TRUE);
    return DefWindowProcW(window, message, wParam, lParam);
}

// Input the user gave after the key that closes a dialog reaches what lies beneath once the
// dialog is gone, even when it all reached the screen before the program took the key: a click
// on the owner where the dialog was, and the key's release.
TEST_F(SdlXTest, InputAfterAKeyThatClosesADialogGoesToWhatIsLeft)
{
    static const bool registered = [] {
        const WNDCLASSW owner{OwnerProc, u"wSdlOwner"};
        const WNDCLASSW dialog{ClosingDialogProc, u"wSdlClosing"};
        return RegisterClassW(&owner) != 0 && RegisterClassW(&dialog) != 0;
    }();
    ASSERT_TRUE(registered);
    HWND owner = CreateWindowExW(0, u"wSdlOwner", u"owner", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    EnableWindow(owner, FALSE);
    HWND dialog = CreateWindowExW(0, u"wSdlClosing", u"dialog", WS_POPUP | WS_VISIBLE, 0, 0, 240,
                                  320, owner, nullptr, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(GetFocus(), dialog);
    // The pointer rests where the click will be, its move taken.
    Server->MovePointer(Left + 100, Top + 200);
    ASSERT_TRUE(PumpInputUntil([] { return FindEvent(SDL_MOUSEMOTION) != nullptr; }));
    g_ownerTaken.clear();
    g_events.clear();

    // Return's press, a click and Return's release, all on the screen before the program looks.
    ASSERT_TRUE(Server->Key(XK_Return, true));
    Server->Click(1);
    ASSERT_TRUE(Server->Key(XK_Return, false));
    EXPECT_TRUE(PumpInputUntil([] { return g_events.size() >= 4; })) << "the screen's events";
    EXPECT_TRUE(PumpInputUntil([] { return g_ownerTaken.size() >= 3; }));
    EXPECT_FALSE(IsWindow(dialog));
    const std::vector<Taken> expected = {{WM_LBUTTONDOWN, MK_LBUTTON, Point(100, 200), false},
                                         {WM_LBUTTONUP, 0, Point(100, 200), false},
                                         {WM_KEYUP, VK_RETURN, LPARAM(0xC0000001u), false}};
    EXPECT_EQ(g_ownerTaken, expected);
    EXPECT_GE(GetKeyState(VK_RETURN), 0) << "Return is held no more";
    DestroyWindow(owner);
}

}  // namespace
}  // namespace host
