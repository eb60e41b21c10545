// Device input made into window messages, driven by the null back end's script: key messages
// with their lParam bits, the key state as of the message taken, characters, pointer messages
// to the window hit (z-order, children, regions, capture, frames), double clicks on a fake
// clock, the wheel, the cursor query, hot keys; and the SDL back end's events through the same
// translation.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/os/time.h"
#include "host/window/input.h"
#include "host/window/input_device.h"
#include "host/window/input_script.h"
#include "host/window/gdi.h"
#include "host/window/region.h"
#include "host/window/window.h"
#include "host/window/window_internal.h"
#include "host/window/window_paint.h"

#if NUVO_HAVE_SDL
#include "host/sdl/sdl_input.h"
#endif

namespace host {
namespace {

struct Seen {
    HWND Window;
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    return out << "{" << s.Window << " 0x" << std::hex << s.Message << " 0x" << s.WParam << " 0x"
               << s.LParam << std::dec << "}";
}

std::vector<Seen> g_seen;
// GetKeyState of these keys as each recorded message was handled.
std::vector<std::vector<int16_t>> g_states;
std::vector<int> g_stateKeys;
// What WM_SETCURSOR answers.
LRESULT g_setCursorAnswer = 0;

bool Recorded(UINT message)
{
    return (message >= WM_KEYDOWN && message <= WM_SYSCHAR) ||
           (message >= WM_MOUSEMOVE && message <= WM_MOUSEWHEEL) ||
           (message >= WM_NCMOUSEMOVE && message <= WM_NCMBUTTONDBLCLK) ||
           message == WM_HOTKEY || message == WM_SETCURSOR || message == WM_HIBERNATE ||
           message == WM_ACTIVATE;
}

LRESULT InputProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (Recorded(message)) {
        g_seen.push_back({window, message, wParam, lParam});
        std::vector<int16_t> states;
        for (int vk : g_stateKeys)
            states.push_back(GetKeyState(vk));
        g_states.push_back(states);
    }
    if (message == WM_SETCURSOR && g_setCursorAnswer)
        return g_setCursorAnswer;
    return DefWindowProcW(window, message, wParam, lParam);
}

const char16_t* const kPlain = u"InputPlain";
const char16_t* const kDouble = u"InputDouble";
HCURSOR g_classCursor = nullptr;

LPARAM Point(int x, int y)
{
    return LPARAM(uint16_t(int16_t(x)) | (uint32_t(uint16_t(int16_t(y))) << 16));
}

class InputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool registered = [] {
            g_classCursor = LoadCursorW(nullptr, IDC_SIZENWSE);
            WNDCLASSW plain{InputProc, kPlain};
            plain.hCursor = g_classCursor;
            WNDCLASSW twice{InputProc, kDouble};
            twice.style = CS_DBLCLKS;
            return RegisterClassW(&plain) && RegisterClassW(&twice);
        }();
        ASSERT_TRUE(registered);
        DisplayModelReset();
        InputReset();
        g_seen.clear();
        g_states.clear();
        g_stateKeys.clear();
        g_setCursorAnswer = 0;
    }
    void TearDown() override
    {
        for (auto it = Made.rbegin(); it != Made.rend(); ++it)
            if (IsWindow(*it))
                DestroyWindow(*it);
        ReleaseCapture();
        SetFocus(nullptr);
        Pump();
        InputScriptEnd();
        InputReset();
    }

    HWND Make(DWORD style, HWND parent, RECT r, const char16_t* cls = kPlain)
    {
        HWND w = CreateWindowExW(0, cls, nullptr, style | WS_VISIBLE, r.left, r.top,
                                 r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr,
                                 nullptr);
        Made.push_back(w);
        return w;
    }

    static void Pump()
    {
        MSG msg;
        while (PeekMessageW(&msg, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    // Runs the script, then handles what it queued; the messages recorded, of the kinds asked
    // for (none: every kind).
    std::vector<Seen> Run(const std::string& script, std::vector<UINT> only = {})
    {
        std::string error;
        EXPECT_TRUE(InputScriptRun(script, &error)) << error;
        Pump();
        std::vector<Seen> out;
        for (const Seen& s : g_seen)
            if (only.empty() || std::find(only.begin(), only.end(), s.Message) != only.end())
                out.push_back(s);
        g_seen.clear();
        return out;
    }

    std::vector<HWND> Made;
};

const std::vector<UINT> kKeyMessages = {WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP,
                                        WM_CHAR, WM_SYSCHAR, WM_HOTKEY};

// Key messages and their lParam bits: repeat count 1, the side of Shift, Ctrl and Alt in the
// scan code and extended bit, 29 with Alt, 30 on repeats and releases, 31 on releases.
TEST_F(InputTest, KeysBecomeMessagesWithTheirBits)
{
    HWND w = Make(WS_OVERLAPPED, nullptr, {0, 0, 100, 100});
    SetFocus(w);
    ASSERT_EQ(GetFocus(), w);
    struct Case {
        const char* Script;
        std::vector<Seen> Expected;
    };
    const Case cases[] = {
        {"key a", {{w, WM_KEYDOWN, 'A', 0x00000001}, {w, WM_KEYUP, 'A', LPARAM(0xC0000001u)}}},
        {"key 7 down\nkey 7 down\nkey 7 down\nkey 7 up",
         {{w, WM_KEYDOWN, '7', 0x00000001},
          {w, WM_KEYDOWN, '7', 0x40000001},
          {w, WM_KEYDOWN, '7', 0x40000001},
          {w, WM_KEYUP, '7', LPARAM(0xC0000001u)}}},
        {"key alt down\nkey x\nkey alt up",
         {{w, WM_SYSKEYDOWN, VK_MENU, 0x20380001},
          {w, WM_SYSKEYDOWN, 'X', 0x20000001},
          {w, WM_SYSKEYUP, 'X', LPARAM(0xE0000001u)},
          {w, WM_SYSKEYUP, VK_MENU, LPARAM(0xC0380001u)}}},
        // Ctrl with Alt types as plain keys.
        {"key ctrl down\nkey alt down\nkey q\nkey alt up\nkey ctrl up",
         {{w, WM_KEYDOWN, VK_CONTROL, 0x001D0001},
          {w, WM_KEYDOWN, VK_MENU, 0x20380001},
          {w, WM_KEYDOWN, 'Q', 0x20000001},
          {w, WM_KEYUP, 'Q', LPARAM(0xE0000001u)},
          {w, WM_KEYUP, VK_MENU, LPARAM(0xC0380001u)},
          {w, WM_KEYUP, VK_CONTROL, LPARAM(0xC01D0001u)}}},
        {"key rctrl\nkey rshift\nkey ralt",
         {{w, WM_KEYDOWN, VK_CONTROL, 0x011D0001},
          {w, WM_KEYUP, VK_CONTROL, LPARAM(0xC11D0001u)},
          {w, WM_KEYDOWN, VK_SHIFT, 0x00360001},
          {w, WM_KEYUP, VK_SHIFT, LPARAM(0xC0360001u)},
          {w, WM_SYSKEYDOWN, VK_MENU, 0x21380001},
          {w, WM_SYSKEYUP, VK_MENU, LPARAM(0xC1380001u)}}},
        {"key f10", {{w, WM_SYSKEYDOWN, VK_F10, 1}, {w, WM_SYSKEYUP, VK_F10, LPARAM(0xC0000001u)}}},
        // F17-F24 are the application keys 1-8; 9-15 come only by their own names.
        {"key f1 down\nkey f16 down\nkey f17 down\nkey f24 down\nkey app15 down",
         {{w, WM_KEYDOWN, VK_F1, 1},
          {w, WM_KEYDOWN, 0x7F, 1},
          {w, WM_KEYDOWN, 0xC1, 1},
          {w, WM_KEYDOWN, 0xC8, 1},
          {w, WM_KEYDOWN, 0xCF, 1}}},
        {"key num5 down\nkey medianext down\nkey volumemute down\nkey mediaplay down\n"
         "key lwin down\nkey delete down\nkey pageup down\nkey 0xBA down",
         {{w, WM_KEYDOWN, 0x65, 1},
          {w, WM_KEYDOWN, 0xB0, 1},
          {w, WM_KEYDOWN, 0xAD, 1},
          {w, WM_KEYDOWN, 0xB3, 1},
          {w, WM_KEYDOWN, VK_LWIN, 1},
          {w, WM_KEYDOWN, VK_DELETE, 1},
          {w, WM_KEYDOWN, VK_PRIOR, 1},
          {w, WM_KEYDOWN, 0xBA, 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.Script, kKeyMessages), c.Expected) << c.Script;
        InputReset();
    }
}

TEST_F(InputTest, KeysGoToTheFocusElseTheActiveWindowAsSystemKeys)
{
    HWND top = Make(WS_OVERLAPPED, nullptr, {0, 0, 100, 100});
    HWND child = Make(WS_CHILD, top, {0, 0, 10, 10});
    SetFocus(child);
    EXPECT_EQ(Run("key b down", kKeyMessages), (std::vector<Seen>{{child, WM_KEYDOWN, 'B', 1}}));

    SetFocus(nullptr);
    ASSERT_EQ(GetActiveWindow(), top);
    EXPECT_EQ(Run("key c down", kKeyMessages),
              (std::vector<Seen>{{top, WM_SYSKEYDOWN, 'C', 1}}));

    // Nowhere to go: dropped.
    DestroyWindow(top);
    EXPECT_EQ(Run("key d\ntext hi", kKeyMessages), std::vector<Seen>{});
}

// GetKeyState answers as of the message being handled, not as the keyboard is now: every event
// is queued before the first message is taken.
TEST_F(InputTest, KeyStateFollowsTheMessagesTaken)
{
    HWND w = Make(WS_OVERLAPPED, nullptr, {0, 0, 100, 100});
    SetFocus(w);
    g_stateKeys = {VK_SHIFT, VK_LSHIFT, VK_RSHIFT, VK_CAPITAL, VK_LWIN, VK_LBUTTON};
    std::string error;
    ASSERT_TRUE(InputScriptRun("key lshift down\nkey rshift down\nkey a down\nkey lshift up\n"
                               "key a up\nkey rshift up\nkey capslock\nkey f18 down\n"
                               "key f18 up\nkey capslock\ndown left 5 5\nup left 5 5",
                               &error))
        << error;
    g_seen.clear();
    g_states.clear();
    Pump();
    // Per message: each key down (D) or up (-), then Caps Lock's toggle (1) or not (0).
    const std::vector<std::string> expected = {
        "DD----0",  // left Shift down
        "DDD---0",  // right Shift down
        "DDD---0",  // A down
        "D-D---0",  // left Shift up: Shift is still down
        "D-D---0",  // A up
        "------0",  // right Shift up
        "---D--1",  // Caps Lock down, toggled on
        "------1",  // up
        "----D-1",  // the application key holds the Windows key
        "------1",
        "---D--0",  // Caps Lock toggled off
        "------0",
    };
    const auto row = [](const std::vector<int16_t>& states) {
        std::string out;
        for (int16_t state : states)
            out += state < 0 ? 'D' : '-';
        return out + ((states[3] & 1) ? '1' : '0');
    };
    std::vector<std::string> keys;
    std::vector<std::string> pointer;
    for (size_t i = 0; i < g_seen.size(); ++i) {
        if (g_seen[i].Message == WM_KEYDOWN || g_seen[i].Message == WM_KEYUP)
            keys.push_back(row(g_states[i]));
        if (g_seen[i].Message == WM_LBUTTONDOWN || g_seen[i].Message == WM_LBUTTONUP)
            pointer.push_back(row(g_states[i]));
    }
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(pointer, (std::vector<std::string>{"-----D0", "------0"}));
    EXPECT_EQ(GetKeyState(0), 0);
    EXPECT_EQ(GetKeyState(300), 0);
}

TEST_F(InputTest, CharactersComeFromTextAndFromTranslatedControlKeys)
{
    HWND w = Make(WS_OVERLAPPED, nullptr, {0, 0, 100, 100});
    SetFocus(w);
    // Text in UTF-16 code units, a pair for a character beyond the first plane.
    EXPECT_EQ(Run("text h\xC3\xA9 \xF0\x9F\x98\x80", {WM_CHAR}),
              (std::vector<Seen>{{w, WM_CHAR, u'h', 1},
                                 {w, WM_CHAR, 0xE9, 1},
                                 {w, WM_CHAR, u' ', 1},
                                 {w, WM_CHAR, 0xD83D, 1},
                                 {w, WM_CHAR, 0xDE00, 1}}));
    // TranslateMessage makes the characters of Enter, Escape, Backspace and Tab only; a key
    // whose character comes as text gets none.
    for (const auto& [key, character] : std::vector<std::pair<std::string, WPARAM>>{
             {"enter", u'\r'}, {"escape", 0x1B}, {"backspace", 0x08}, {"tab", u'\t'}}) {
        EXPECT_EQ(Run("key " + key + " down", {WM_CHAR}),
                  (std::vector<Seen>{{w, WM_CHAR, character, 1}}))
            << key;
        Run("key " + key + " up");
    }
    EXPECT_EQ(Run("key a\nkey space\nkey delete", {WM_CHAR}), std::vector<Seen>{});
    EXPECT_EQ(Run("key alt down\nkey enter down", {WM_CHAR, WM_SYSCHAR}),
              (std::vector<Seen>{{w, WM_SYSCHAR, u'\r', 0x20000001}}));
    const MSG up{w, WM_KEYUP, VK_RETURN, 0};
    EXPECT_FALSE(TranslateMessage(&up));
    EXPECT_FALSE(TranslateMessage(nullptr));
}

const std::vector<UINT> kPointerMessages = {
    WM_MOUSEMOVE,     WM_LBUTTONDOWN, WM_LBUTTONUP,     WM_LBUTTONDBLCLK, WM_RBUTTONDOWN,
    WM_RBUTTONUP,     WM_RBUTTONDBLCLK, WM_MBUTTONDOWN, WM_MBUTTONUP,     WM_MBUTTONDBLCLK,
    WM_MOUSEWHEEL,    WM_NCMOUSEMOVE, WM_NCLBUTTONDOWN, WM_NCLBUTTONUP,   WM_NCLBUTTONDBLCLK};

// Pointer events go to the window hit: the top of the z-order, into children, past a disabled
// child to its parent, through window regions; positions in the window's client coordinates.
TEST_F(InputTest, PointerMessagesGoToTheWindowHit)
{
    HWND back = Make(WS_OVERLAPPED, nullptr, {0, 0, 100, 100});
    HWND child = Make(WS_CHILD, back, {10, 10, 50, 50});
    HWND dead = Make(WS_CHILD | WS_DISABLED, back, {60, 0, 80, 20});
    HWND front = Make(WS_OVERLAPPED, nullptr, {70, 70, 150, 150});
    struct Case {
        const char* Script;
        std::vector<Seen> Expected;
    };
    const Case cases[] = {
        {"click left 20 30",
         {{child, WM_LBUTTONDOWN, MK_LBUTTON, Point(10, 20)}, {child, WM_LBUTTONUP, 0, Point(10, 20)}}},
        {"click right 5 5",
         {{back, WM_RBUTTONDOWN, MK_RBUTTON, Point(5, 5)}, {back, WM_RBUTTONUP, 0, Point(5, 5)}}},
        {"down middle 90 90\nmove 100 91\nup middle 100 91",
         {{front, WM_MBUTTONDOWN, MK_MBUTTON, Point(20, 20)},
          {front, WM_MOUSEMOVE, MK_MBUTTON, Point(30, 21)},
          {front, WM_MBUTTONUP, 0, Point(30, 21)}}},
        {"click left 65 5",
         {{back, WM_LBUTTONDOWN, MK_LBUTTON, Point(65, 5)}, {back, WM_LBUTTONUP, 0, Point(65, 5)}}},
        // Buttons held and Shift, Ctrl in the flags.
        {"key shift down\nkey ctrl down\ndown left 1 1\ndown right 1 1\nup left 1 1\n"
         "up right 1 1\nkey ctrl up\nkey shift up",
         {{back, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT | MK_CONTROL, Point(1, 1)},
          {back, WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON | MK_SHIFT | MK_CONTROL, Point(1, 1)},
          {back, WM_LBUTTONUP, MK_RBUTTON | MK_SHIFT | MK_CONTROL, Point(1, 1)},
          {back, WM_RBUTTONUP, MK_SHIFT | MK_CONTROL, Point(1, 1)}}},
        {"move 300 300", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.Script, kPointerMessages), c.Expected) << c.Script;

    // A region cut out of the front window lets the pointer through to the one below.
    HRGN hole = CreateRectRgn(0, 0, 80, 80);
    HRGN cut = CreateRectRgn(0, 0, 20, 20);
    ASSERT_NE(CombineRgn(hole, hole, cut, RGN_DIFF), RGN_ERROR);
    DeleteObject(cut);
    ASSERT_TRUE(SetWindowRgn(front, hole, FALSE));
    EXPECT_EQ(Run("move 75 75\nmove 95 95", {WM_MOUSEMOVE}),
              (std::vector<Seen>{{back, WM_MOUSEMOVE, 0, Point(75, 75)},
                                 {front, WM_MOUSEMOVE, 0, Point(25, 25)}}));
    (void)dead;
}

TEST_F(InputTest, TheCaptureTakesEveryPointerMessage)
{
    HWND back = Make(WS_OVERLAPPED, nullptr, {0, 0, 100, 100});
    HWND child = Make(WS_CHILD, back, {10, 10, 50, 50});
    HWND front = Make(WS_OVERLAPPED, nullptr, {70, 70, 150, 150});
    SetCapture(child);
    EXPECT_EQ(Run("click left 100 100\nmove 0 300\nwheel 1", kPointerMessages),
              (std::vector<Seen>{{child, WM_LBUTTONDOWN, MK_LBUTTON, Point(90, 90)},
                                 {child, WM_LBUTTONUP, 0, Point(90, 90)},
                                 {child, WM_MOUSEMOVE, 0, Point(-10, 290)},
                                 {child, WM_MOUSEWHEEL, WPARAM(120) << 16, Point(0, 300)}}));
    ReleaseCapture();
    EXPECT_EQ(Run("click left 100 100", {WM_LBUTTONDOWN}),
              (std::vector<Seen>{{front, WM_LBUTTONDOWN, MK_LBUTTON, Point(30, 30)}}));
}

TEST_F(InputTest, ADisabledWindowTakesNoPointerInput)
{
    HWND w = Make(WS_OVERLAPPED | WS_DISABLED, nullptr, {0, 0, 100, 100});
    ASSERT_FALSE(IsWindowEnabled(w));
    EXPECT_EQ(Run("move 10 10\nclick left 10 10\nwheel 1"), std::vector<Seen>{});
}

// The frame's presses come to the host as the non-client messages with the part hit and
// screen positions, and the host keeps them: a caption press and release drags the window by
// the pointer's way, a move over the border is dropped, and the client area gets its own.
TEST_F(InputTest, FramePartsAreTheHostsAndTheCaptionDrags)
{
    HWND w = Make(WS_CAPTION | WS_SYSMENU, nullptr, {20, 20, 120, 120});
    POINT origin{0, 0};
    ASSERT_TRUE(ClientToScreen(w, &origin));
    ASSERT_GT(origin.y, 21);
    const int captionY = origin.y - 5;
    EXPECT_EQ(Run("click left 60 " + std::to_string(captionY) + "\nmove 20 60\nmove 60 " +
                      std::to_string(origin.y),
                  kPointerMessages),
              (std::vector<Seen>{{w, WM_MOUSEMOVE, 0, Point(60 - origin.x, 0)}}));
    EXPECT_EQ(Run("down left 60 " + std::to_string(captionY) + "\nmove 75 " +
                      std::to_string(captionY + 30) + "\nup left 75 " + std::to_string(captionY + 30),
                  {WM_NCLBUTTONDOWN, WM_NCLBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}),
              std::vector<Seen>{});
    RECT moved{};
    ASSERT_TRUE(GetWindowRect(w, &moved));
    EXPECT_EQ(moved.left, 35);
    EXPECT_EQ(moved.top, 50);
}

TEST_F(InputTest, TheWindowHitIsAskedForTheCursor)
{
    HWND w = Make(WS_OVERLAPPED, nullptr, {0, 0, 100, 100});
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_EQ(Run("move 10 10\ndown left 10 10", {WM_SETCURSOR, WM_MOUSEMOVE, WM_LBUTTONDOWN}),
              (std::vector<Seen>{{w, WM_SETCURSOR, WPARAM(w), LPARAM(HTCLIENT | (WM_MOUSEMOVE << 16))},
                                 {w, WM_SETCURSOR, WPARAM(w), LPARAM(HTCLIENT | (WM_LBUTTONDOWN << 16))},
                                 {w, WM_MOUSEMOVE, 0, Point(10, 10)},
                                 {w, WM_LBUTTONDOWN, MK_LBUTTON, Point(10, 10)}}));
    EXPECT_EQ(GetCursor(), g_classCursor);
    ASSERT_NE(g_classCursor, nullptr);
    EXPECT_NE(g_classCursor, LoadCursorW(nullptr, IDC_ARROW));

    // A window that answers sets its own.
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    g_setCursorAnswer = TRUE;
    Run("move 11 11");
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));

    // The capture is not asked.
    SetCapture(w);
    EXPECT_EQ(Run("move 12 12", {WM_SETCURSOR}), std::vector<Seen>{});
}

// A second press of the same button on a CS_DBLCLKS window within 500 ms and 4 pixels is a
// double click; the press after it starts again.
TEST_F(InputTest, DoubleClicksWithinTimeAndDistance)
{
    Make(WS_OVERLAPPED, nullptr, {0, 0, 100, 100}, kDouble);
    HWND plain = Make(WS_OVERLAPPED, nullptr, {100, 0, 200, 100});
    struct Case {
        int Ms;
        int Dx;
        int Dy;
        const char* Second;
        UINT Expected;
    };
    const Case cases[] = {
        {0, 0, 0, "left", WM_LBUTTONDBLCLK},    {500, 4, -4, "left", WM_LBUTTONDBLCLK},
        {501, 0, 0, "left", WM_LBUTTONDOWN},    {0, 5, 0, "left", WM_LBUTTONDOWN},
        {0, 0, -5, "left", WM_LBUTTONDOWN},     {100, 0, 0, "right", WM_RBUTTONDOWN},
    };
    for (const Case& c : cases) {
        InputReset();
        const std::string script = "click left 50 50\nclock " + std::to_string(c.Ms) +
                                   "\nclick " + c.Second + " " + std::to_string(50 + c.Dx) +
                                   " " + std::to_string(50 + c.Dy);
        const std::vector<Seen> got =
            Run(script, {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN});
        ASSERT_EQ(got.size(), 2u) << script;
        EXPECT_EQ(got[0].Message, WM_LBUTTONDOWN) << script;
        EXPECT_EQ(got[1].Message, c.Expected) << script;
    }
    // The press after a double click is a press; right double clicks too.
    InputReset();
    std::vector<UINT> messages;
    for (const Seen& s : Run("click right 10 10\nclick right 10 10\nclick right 10 10\n"
                             "click right 10 10",
                             kPointerMessages))
        messages.push_back(s.Message);
    EXPECT_EQ(messages, (std::vector<UINT>{WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK,
                                           WM_RBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP,
                                           WM_RBUTTONDBLCLK, WM_RBUTTONUP}));
    // Without CS_DBLCLKS, and on another window, no double click.
    EXPECT_EQ(Run("click left 150 50\nclick left 150 50", {WM_LBUTTONDBLCLK}),
              std::vector<Seen>{});
    Run("click left 99 50");
    EXPECT_EQ(Run("click left 101 50", {WM_LBUTTONDBLCLK, WM_LBUTTONDOWN}),
              (std::vector<Seen>{{plain, WM_LBUTTONDOWN, MK_LBUTTON, Point(1, 50)}}));
}

TEST_F(InputTest, TheWheelGoesToTheWindowUnderThePointerInNotchesOf120)
{
    HWND back = Make(WS_OVERLAPPED, nullptr, {0, 0, 100, 100});
    HWND child = Make(WS_CHILD, back, {10, 10, 50, 50});
    EXPECT_EQ(Run("move 30 30\nwheel 1\nkey ctrl down\nwheel -2\nkey ctrl up\nmove 5 5\n"
                  "wheel 1000",
                  {WM_MOUSEWHEEL}),
              (std::vector<Seen>{
                  {child, WM_MOUSEWHEEL, WPARAM(120) << 16, Point(30, 30)},
                  {child, WM_MOUSEWHEEL, (WPARAM(uint16_t(-240)) << 16) | MK_CONTROL, Point(30, 30)},
                  {back, WM_MOUSEWHEEL, WPARAM(uint16_t(273 * 120)) << 16, Point(5, 5)}}));
    std::string error;
    EXPECT_FALSE(InputScriptRun("wheel 0x7FFFFFFF", &error));
}

// A registered combination comes as WM_HOTKEY in place of its key messages: at the press and
// its repeats, and with MOD_KEYUP at the release too.
TEST_F(InputTest, HotKeysReplaceTheirKeyMessages)
{
    HWND w = Make(WS_OVERLAPPED, nullptr, {0, 0, 100, 100});
    SetFocus(w);
    ASSERT_TRUE(RegisterHotKey(w, 5, MOD_CONTROL, 'P'));
    ASSERT_TRUE(RegisterHotKey(w, 6, MOD_KEYUP, VK_ESCAPE));
    ASSERT_TRUE(RegisterHotKey(w, 7, MOD_WIN, 0xC1));  // as the device's buttons register
    ASSERT_TRUE(RegisterHotKey(nullptr, 8, MOD_ALT | MOD_SHIFT, VK_F1));
    struct Case {
        const char* Script;
        std::vector<Seen> Expected;
    };
    const LPARAM keyUp = LPARAM(0xC0000001u);
    const Case cases[] = {
        {"key ctrl down\nkey p down\nkey p down\nkey p up\nkey ctrl up",
         {{w, WM_KEYDOWN, VK_CONTROL, 0x001D0001},
          {w, WM_HOTKEY, 5, MOD_CONTROL | ('P' << 16)},
          {w, WM_HOTKEY, 5, MOD_CONTROL | ('P' << 16)},
          {w, WM_KEYUP, VK_CONTROL, LPARAM(0xC01D0001u)}}},
        // The modifiers must be exactly the registered ones.
        {"key p\nkey ctrl down\nkey shift down\nkey p down\nkey p up",
         {{w, WM_KEYDOWN, 'P', 1},
          {w, WM_KEYUP, 'P', keyUp},
          {w, WM_KEYDOWN, VK_CONTROL, 0x001D0001},
          {w, WM_KEYDOWN, VK_SHIFT, 0x002A0001},
          {w, WM_KEYDOWN, 'P', 1},
          {w, WM_KEYUP, 'P', keyUp}}},
        {"key escape", {{w, WM_HOTKEY, 6, VK_ESCAPE << 16}, {w, WM_HOTKEY, 6, MOD_KEYUP | (VK_ESCAPE << 16)}}},
        {"key f17", {{w, WM_HOTKEY, 7, MOD_WIN | (0xC1 << 16)}}},
        // Released after its modifier: still the hot key's.
        {"key ctrl down\nkey p down\nkey ctrl up\nkey p up",
         {{w, WM_KEYDOWN, VK_CONTROL, 0x001D0001},
          {w, WM_HOTKEY, 5, MOD_CONTROL | ('P' << 16)},
          {w, WM_KEYUP, VK_CONTROL, LPARAM(0xC01D0001u)}}},
    };
    for (const Case& c : cases) {
        InputReset();
        ASSERT_TRUE(RegisterHotKey(w, 5, MOD_CONTROL, 'P'));
        ASSERT_TRUE(RegisterHotKey(w, 6, MOD_KEYUP, VK_ESCAPE));
        ASSERT_TRUE(RegisterHotKey(w, 7, MOD_WIN, 0xC1));
        EXPECT_EQ(Run(c.Script, kKeyMessages), c.Expected) << c.Script;
    }

    // A thread's hot key comes as a thread message.
    InputReset();
    ASSERT_TRUE(RegisterHotKey(nullptr, 8, MOD_ALT | MOD_SHIFT, VK_F1));
    ASSERT_TRUE(InputScriptRun("key alt down\nkey shift down\nkey f1\nkey shift up\nkey alt up",
                               nullptr));
    std::vector<MSG> thread;
    MSG msg;
    while (PeekMessageW(&msg, PM_REMOVE))
        if (!msg.hwnd)
            thread.push_back(msg);
        else
            DispatchMessageW(&msg);
    ASSERT_EQ(thread.size(), 1u);
    EXPECT_EQ(thread[0].message, WM_HOTKEY);
    EXPECT_EQ(thread[0].wParam, 8u);
    EXPECT_EQ(thread[0].lParam, LPARAM(MOD_ALT | MOD_SHIFT | (VK_F1 << 16)));
}

TEST_F(InputTest, AHotKeyCombinationBelongsToOneRegistration)
{
    HWND w = Make(WS_OVERLAPPED, nullptr, {0, 0, 100, 100});
    HWND other = Make(WS_OVERLAPPED, nullptr, {0, 0, 100, 100});
    SetFocus(w);
    ASSERT_TRUE(RegisterHotKey(w, 1, MOD_CONTROL, 'K'));
    // Taken, MOD_KEYUP or not.
    EXPECT_FALSE(RegisterHotKey(other, 1, MOD_CONTROL | MOD_KEYUP, 'K'));
    EXPECT_EQ(GetLastError(), ERROR_HOTKEY_ALREADY_REGISTERED);
    EXPECT_FALSE(RegisterHotKey(nullptr, 2, MOD_CONTROL, 'K'));
    EXPECT_TRUE(RegisterHotKey(other, 1, MOD_CONTROL | MOD_SHIFT, 'K'));
    // The same id again takes the new combination.
    EXPECT_TRUE(RegisterHotKey(w, 1, MOD_CONTROL, 'L'));
    EXPECT_TRUE(RegisterHotKey(other, 2, MOD_CONTROL, 'K'));
    EXPECT_TRUE(UnregisterHotKey(other, 2));
    EXPECT_FALSE(UnregisterHotKey(other, 2));
    EXPECT_EQ(GetLastError(), ERROR_HOTKEY_NOT_REGISTERED);
    EXPECT_FALSE(RegisterHotKey(w, 3, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(RegisterHotKey(w, 3, 0x20, 'A'));
    EXPECT_FALSE(RegisterHotKey(reinterpret_cast<HWND>(0x7777), 3, 0, 'A'));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

    // Unregistered, the key types again; a window's hot keys go with it.
    EXPECT_TRUE(UnregisterHotKey(w, 1));
    EXPECT_EQ(Run("key ctrl down\nkey l down", {WM_KEYDOWN, WM_HOTKEY}).back().Message,
              WM_KEYDOWN);
    Run("key l up\nkey ctrl up");
    DestroyWindow(other);
    EXPECT_TRUE(RegisterHotKey(w, 4, MOD_CONTROL | MOD_SHIFT, 'K'));
}

TEST_F(InputTest, TheScriptTellsFocusLossMemoryPressureAndTheClock)
{
    HWND main = Make(WS_OVERLAPPED, nullptr, {0, 0, 100, 100});
    HWND owned = CreateWindowExW(0, kPlain, nullptr, WS_VISIBLE, 0, 0, 10, 10, main, nullptr,
                                 nullptr, nullptr);
    Made.push_back(owned);
    SetActiveWindow(main);
    Run("pump");
    EXPECT_EQ(Run("memory low", {WM_HIBERNATE}), (std::vector<Seen>{{main, WM_HIBERNATE, 0, 0}}));
    EXPECT_EQ(Run("focus lost", {WM_ACTIVATE}),
              (std::vector<Seen>{{main, WM_ACTIVATE, WA_INACTIVE, 0}}));
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_EQ(Run("focus gained", {WM_ACTIVATE}),
              (std::vector<Seen>{{main, WM_ACTIVATE, WA_ACTIVE, 0}}));

    // The tick count goes on with the real clock besides the script's steps, so a millisecond
    // may pass while the script runs.
    const DWORD before = GetTickCount();
    ASSERT_TRUE(InputScriptRun("clock 1000\n# a comment\n\nclock 0x10", nullptr));
    const DWORD moved = GetTickCount() - before;
    EXPECT_GE(moved, 1016u);
    EXPECT_LE(moved, 1016u + 100u);
    InputScriptEnd();
    EXPECT_TRUE(TickCountFollowsClock());
}

TEST_F(InputTest, TheScriptRefusesWhatItCannotRead)
{
    const char* const bad[] = {"key",          "key nosuchkey",  "key a sideways", "key 255",
                               "key f25",      "key app16",      "move 1",         "move 1 y",
                               "move 1 40000", "click up 1 1",   "down left 1",    "wheel",
                               "clock -1",     "clock 99999999999", "focus away",  "memory",
                               "pump now",     "dance"};
    for (const char* line : bad) {
        std::string error;
        EXPECT_FALSE(InputScriptRun(std::string("# first\n") + line, &error)) << line;
        EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
    }
    EXPECT_TRUE(InputScriptRun("", nullptr));
    EXPECT_TRUE(InputScriptRun("\r\n  \n#\n", nullptr));
}

TEST_F(InputTest, TheCursorShowsWhileItsCountIsNotNegative)
{
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_EQ(ShowCursor(FALSE), -2);
    EXPECT_EQ(ShowCursor(TRUE), -1);
    EXPECT_EQ(ShowCursor(TRUE), 0);
    EXPECT_EQ(ShowCursor(TRUE), 1);
    HCURSOR size = LoadCursorW(nullptr, IDC_SIZENWSE);
    ASSERT_NE(size, nullptr);
    EXPECT_NE(size, LoadCursorW(nullptr, IDC_WAIT));
}

#if NUVO_HAVE_SDL
TEST_F(InputTest, SdlKeysMapToTheDevicesVirtualKeys)
{
    const std::pair<SDL_Keycode, UINT> table[] = {
        {SDLK_a, 'A'},           {SDLK_z, 'Z'},           {SDLK_0, '0'},
        {SDLK_9, '9'},           {SDLK_RETURN, VK_RETURN}, {SDLK_KP_ENTER, VK_RETURN},
        {SDLK_BACKSPACE, VK_BACK}, {SDLK_DELETE, VK_DELETE}, {SDLK_PAGEDOWN, VK_NEXT},
        {SDLK_UP, VK_UP},        {SDLK_RSHIFT, VK_RSHIFT}, {SDLK_LCTRL, VK_LCONTROL},
        {SDLK_RALT, VK_RMENU},   {SDLK_LGUI, VK_LWIN},    {SDLK_RGUI, VK_RWIN},
        {SDLK_KP_0, 0x60},       {SDLK_KP_9, 0x69},       {SDLK_KP_DIVIDE, VK_DIVIDE},
        {SDLK_F1, 0x70},         {SDLK_F16, 0x7F},        {SDLK_F17, 0xC1},
        {SDLK_F24, 0xC8},        {SDLK_AUDIOMUTE, 0xAD},  {SDLK_VOLUMEUP, 0xAF},
        {SDLK_AUDIONEXT, 0xB0},  {SDLK_AUDIOPLAY, 0xB3},  {SDLK_UNKNOWN, 0},
        {SDLK_SEMICOLON, 0},
    };
    for (const auto& [key, vk] : table)
        EXPECT_EQ(SdlVirtualKey(key), vk) << key;
}

// The SDL back end's events reach windows through the same translation as the script's.
TEST_F(InputTest, SdlEventsTakeTheSameTranslation)
{
    HWND w = Make(WS_OVERLAPPED, nullptr, {0, 0, 100, 100});
    SetFocus(w);
    const Uint32 screen = 3;
    g_seen.clear();
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = screen;
    e.key.keysym.sym = SDLK_F18;
    EXPECT_TRUE(SdlInputHandle(e, screen));
    e.key.repeat = 1;
    EXPECT_TRUE(SdlInputHandle(e, screen));
    e.type = SDL_KEYUP;
    EXPECT_TRUE(SdlInputHandle(e, screen));
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = screen;
    std::strcpy(text.text.text, "\xC3\xBC");
    EXPECT_TRUE(SdlInputHandle(text, screen));
    SDL_Event button{};
    button.type = SDL_MOUSEBUTTONDOWN;
    button.button.windowID = screen;
    button.button.button = SDL_BUTTON_RIGHT;
    button.button.x = 40;
    button.button.y = 41;
    EXPECT_TRUE(SdlInputHandle(button, screen));
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = screen;
    wheel.wheel.y = 1;
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    EXPECT_TRUE(SdlInputHandle(wheel, screen));
    // Another window's events are taken but not delivered; others are not the input's.
    e.key.windowID = screen + 1;
    EXPECT_TRUE(SdlInputHandle(e, screen));
    SDL_Event other{};
    other.type = SDL_WINDOWEVENT;
    EXPECT_FALSE(SdlInputHandle(other, screen));
    Pump();
    std::vector<Seen> got;
    for (const Seen& s : g_seen)
        if (s.Message != WM_SETCURSOR)
            got.push_back(s);
    EXPECT_EQ(got, (std::vector<Seen>{{w, WM_KEYDOWN, 0xC2, 1},
                                      {w, WM_KEYDOWN, 0xC2, 0x40000001},
                                      {w, WM_KEYUP, 0xC2, LPARAM(0xC0000001u)},
                                      {w, WM_CHAR, 0xFC, 1},
                                      {w, WM_RBUTTONDOWN, MK_RBUTTON, Point(40, 41)},
                                      {w, WM_MOUSEWHEEL,
                                       (WPARAM(uint16_t(-120)) << 16) | MK_RBUTTON,
                                       Point(40, 41)}}));
}
#endif

}  // namespace
}  // namespace host
