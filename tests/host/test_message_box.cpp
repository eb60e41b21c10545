// Message boxes as windows of the screen on the null back end: the modal loop with its owner
// disabled, answers by keys, pointer and closing, the box's window going, WM_QUIT, boxes asked
// for on another thread, boxes without a loop to take them, and what a box draws.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/os/thread.h"
#include "host/window/gdi.h"
#include "host/window/input.h"
#include "host/window/message_box.h"
#include "host/window/window_internal.h"
#include "tests/host/display_test_support.h"

namespace {

using namespace host;
using display_test::UseProfile;

constexpr UINT kRunScript = WM_APP;
constexpr UINT kCount = WM_APP + 1;
constexpr UINT kWorkerDone = WM_APP + 2;

// What the test windows run inside a box's loop, and what they saw.
std::function<void()> g_script;
int g_counted = 0;
bool g_workerDone = false;

LRESULT MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case kRunScript:
        if (g_script)
            g_script();
        return 0;
    case kCount:
        g_counted++;
        return 0;
    case kWorkerDone:
        g_workerDone = true;
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

HWND FindBox()
{
    HWND found = nullptr;
    EnumWindows(
        [](HWND window, LPARAM lParam) -> BOOL {
            char16_t name[16] = {};
            GetClassNameW(window, name, 16);
            if (std::u16string_view(name) != kMessageBoxClassName)
                return TRUE;
            *reinterpret_cast<HWND*>(lParam) = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

LPARAM ButtonCentre(HWND box, int index)
{
    RECT r{};
    EXPECT_TRUE(MessageBoxButtonRect(box, index, &r));
    return LPARAM((r.left + r.right) / 2) | LPARAM((r.top + r.bottom) / 2) << 16;
}

// Queues input for the box: R L Right / Left, T Tab, t Shift+Tab (Shift stays down until
// ReleaseShift), E Enter, S Space, X Escape, C the close box (WM_CLOSE), 0-2 a click on that
// button, m a press on button 1 released on button 0.
void Drive(HWND box, const std::string& actions)
{
    const auto key = [box](int vk, UINT message = WM_KEYDOWN) {
        PostInputMessage(box, message, WPARAM(vk), message == WM_KEYUP ? 0xC0000001 : 1);
    };
    for (char a : actions) {
        switch (a) {
        case 'R': key(VK_RIGHT); break;
        case 'L': key(VK_LEFT); break;
        case 'T': key(VK_TAB); break;
        case 't':
            key(VK_SHIFT);
            key(VK_TAB);
            break;
        case 'E': key(VK_RETURN); break;
        case 'S': key(VK_SPACE); break;
        case 'X': key(VK_ESCAPE); break;
        case 'C': PostMessageW(box, WM_CLOSE, 0, 0); break;
        case 'm':
            PostInputMessage(box, WM_LBUTTONDOWN, MK_LBUTTON, ButtonCentre(box, 1));
            PostInputMessage(box, WM_LBUTTONUP, 0, ButtonCentre(box, 0));
            break;
        default:
            PostInputMessage(box, WM_LBUTTONDOWN, MK_LBUTTON, ButtonCentre(box, a - '0'));
            PostInputMessage(box, WM_LBUTTONUP, 0, ButtonCentre(box, a - '0'));
            break;
        }
    }
}

void ReleaseShift(HWND window)
{
    PostInputMessage(window, WM_KEYUP, VK_SHIFT, 0xC0000001);
    MSG msg;
    while (PeekMessageW(&msg, PM_REMOVE))
        DispatchMessageW(&msg);
}

class MessageBoxInScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseProfile("ppc420", [](DeviceProfile& p) {
            p.Format = SCREEN_RGB8888;
            p.ScreenWidth = 240;
            p.ScreenHeight = 320;
        });
        static const ATOM atom = [] {
            const WNDCLASSW wc{MainProc, u"BoxTestMain"};
            return RegisterClassW(&wc);
        }();
        ASSERT_NE(atom, 0);
        g_script = nullptr;
        g_counted = 0;
        g_workerDone = false;
        MessageBoxClearLog();
        MessageBoxInScreenForTest(GetCurrentThreadId());
        Main = CreateWindowExW(0, u"BoxTestMain", u"main", WS_VISIBLE, 0, 0, 240, 320, nullptr,
                               nullptr, nullptr, nullptr);
        ASSERT_NE(Main, nullptr);
    }

    void TearDown() override
    {
        MessageBoxInScreenForTest(0);
        g_script = nullptr;
        if (IsWindow(Main))
            DestroyWindow(Main);
        MSG msg;
        while (PeekMessageW(&msg, PM_REMOVE))
            DispatchMessageW(&msg);
        MessageBoxClearLog();
        DeviceProfileSetForTest(nullptr);
        DisplayModelReset();
    }

    HWND Main = nullptr;
};

TEST_F(MessageBoxInScreen, ModalLoopAnswersByKeysPointerAndClosing)
{
    struct Case {
        UINT Flags;
        const char* Actions;
        int Answer;
    };
    const Case cases[] = {
        {MB_OK, "E", IDOK},
        {MB_OK, "X", IDOK},
        {MB_OKCANCEL, "X", IDCANCEL},
        {MB_OKCANCEL, "RE", IDCANCEL},
        {MB_OKCANCEL, "S", IDOK},
        {MB_YESNOCANCEL, "RRE", IDCANCEL},
        {MB_YESNOCANCEL, "RRRE", IDYES},  // the focus goes round
        {MB_YESNO, "LE", IDNO},
        {MB_YESNO, "C", IDNO},
        {MB_YESNO, "mE", IDNO},  // a release off the pressed button chooses nothing
        {MB_ABORTRETRYIGNORE, "1", IDRETRY},
        {MB_ABORTRETRYIGNORE, "X", IDIGNORE},
        {MB_ABORTRETRYIGNORE, "tE", IDIGNORE},
        {MB_RETRYCANCEL, "TS", IDCANCEL},
        {MB_RETRYCANCEL, "0", IDRETRY},
        {MB_OK | MB_TOPMOST | MB_SETFOREGROUND, "E", IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Flags << " " << c.Actions);
        bool ran = false;
        g_script = [&] {
            ran = true;
            const HWND box = FindBox();
            ASSERT_NE(box, nullptr);
            // Owned by the owner's window, which stays disabled while the box is up, and the
            // box has the focus.
            EXPECT_EQ(GetWindow(box, GW_OWNER), Main);
            EXPECT_FALSE(IsWindowEnabled(Main));
            EXPECT_EQ(GetFocus(), box);
            char16_t caption[16] = {};
            GetWindowTextW(box, caption, 16);
            EXPECT_EQ(std::u16string(caption), u"Title");
            EXPECT_EQ((GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0,
                      (c.Flags & MB_TOPMOST) != 0);
            if (c.Flags & MB_SETFOREGROUND) {
                EXPECT_EQ(GetForegroundWindow(), box);
            }
            Drive(box, c.Actions);
        };
        PostMessageW(Main, kRunScript, 0, 0);
        EXPECT_EQ(MessageBoxW(Main, u"Question?", u"Title", c.Flags), c.Answer);
        ReleaseShift(Main);
        EXPECT_TRUE(ran);
        EXPECT_TRUE(IsWindowEnabled(Main));
        EXPECT_EQ(FindBox(), nullptr);
        const std::vector<MessageBoxRecord> log = MessageBoxLog();
        ASSERT_FALSE(log.empty());
        EXPECT_TRUE(log.back().InScreen);
        EXPECT_EQ(log.back().Answer, c.Answer);
        EXPECT_EQ(log.back().Owner, Main);
        EXPECT_EQ(log.back().Text, u"Question?");
    }
}

TEST_F(MessageBoxInScreen, OtherWindowsGoOnAndAnOwnerAlreadyDisabledStaysSo)
{
    HWND other = CreateWindowExW(0, u"BoxTestMain", u"other", WS_VISIBLE, 0, 0, 10, 10, nullptr,
                                 nullptr, nullptr, nullptr);
    g_script = [&] {
        PostMessageW(other, kCount, 0, 0);
        PostMessageW(other, kCount, 0, 0);
        PostMessageW(FindBox(), WM_CLOSE, 0, 0);
    };
    PostMessageW(Main, kRunScript, 0, 0);
    EXPECT_EQ(MessageBoxW(Main, u"x", nullptr, MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(g_counted, 2);
    // An owner disabled before the box is not enabled by it; a child owner stands for its
    // top-level window.
    EnableWindow(Main, FALSE);
    g_script = [&] { Drive(FindBox(), "E"); };
    PostMessageW(Main, kRunScript, 0, 0);
    EXPECT_EQ(MessageBoxW(Main, u"x", u"", MB_OK), IDOK);
    EXPECT_FALSE(IsWindowEnabled(Main));
    EnableWindow(Main, TRUE);
    HWND child = CreateWindowExW(0, u"BoxTestMain", u"", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, Main,
                                 nullptr, nullptr, nullptr);
    g_script = [&] {
        EXPECT_EQ(GetWindow(FindBox(), GW_OWNER), Main);
        EXPECT_FALSE(IsWindowEnabled(Main));
        Drive(FindBox(), "E");
    };
    PostMessageW(Main, kRunScript, 0, 0);
    EXPECT_EQ(MessageBoxW(child, u"x", u"", MB_OK), IDOK);
    EXPECT_TRUE(IsWindowEnabled(Main));
    DestroyWindow(other);
}

TEST_F(MessageBoxInScreen, TheLoopEndsWithItsWindowAndPassesWmQuitOn)
{
    // The owner destroyed under the box takes the box along: the escape answer.
    g_script = [&] { DestroyWindow(Main); };
    PostMessageW(Main, kRunScript, 0, 0);
    EXPECT_EQ(MessageBoxW(Main, u"gone", u"", MB_YESNOCANCEL), IDCANCEL);
    EXPECT_FALSE(IsWindow(Main));
    EXPECT_EQ(FindBox(), nullptr);
    // WM_QUIT ends the box and is posted again for the loop outside it.
    Main = CreateWindowExW(0, u"BoxTestMain", u"main", WS_VISIBLE, 0, 0, 240, 320, nullptr,
                           nullptr, nullptr, nullptr);
    g_script = [] { PostQuitMessage(5); };
    PostMessageW(Main, kRunScript, 0, 0);
    EXPECT_EQ(MessageBoxW(Main, u"quit", u"", MB_RETRYCANCEL), IDCANCEL);
    EXPECT_TRUE(IsWindowEnabled(Main));
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 5u);
}

TEST_F(MessageBoxInScreen, AnotherThreadsBoxIsShownByTheUserInterfaceThread)
{
    const DWORD ui = GetCurrentThreadId();
    DWORD boxThread = 0;
    bool ownerDisabled = false;
    g_script = [&] {
        const HWND box = FindBox();
        if (!box) {
            // The worker's box has not come yet.
            PostMessageW(Main, kRunScript, 0, 0);
            return;
        }
        boxThread = GetWindowThreadProcessId(box, nullptr);
        ownerDisabled = !IsWindowEnabled(Main);
        Drive(box, "RE");
    };
    int answer = 0;
    std::thread worker([&] {
        PostMessageW(Main, kRunScript, 0, 0);
        answer = MessageBoxW(Main, u"From a worker", u"Worker", MB_YESNO);
        PostMessageW(Main, kWorkerDone, 0, 0);
    });
    MSG msg;
    while (!g_workerDone && GetMessageW(&msg))
        DispatchMessageW(&msg);
    worker.join();
    EXPECT_EQ(answer, IDNO);
    EXPECT_EQ(boxThread, ui);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(IsWindowEnabled(Main));
    const std::vector<MessageBoxRecord> log = MessageBoxLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].InScreen);
    EXPECT_EQ(log[0].Caption, u"Worker");
}

TEST_F(MessageBoxInScreen, WithoutALoopTheBoxIsRecordedAndAnsweredAtOnce)
{
    // The user-interface thread has no window to take the box.
    DWORD idle = 0;
    std::thread([&] { idle = GetCurrentThreadId(); }).join();
    MessageBoxInScreenForTest(idle);
    MessageBoxSetAnswer(IDNO);
    EXPECT_EQ(MessageBoxW(Main, u"nobody", u"c", MB_YESNO), IDNO);
    MessageBoxSetAnswer(0);
    EXPECT_EQ(MessageBoxW(nullptr, u"nobody", u"c", MB_RETRYCANCEL), IDRETRY);
    // The crash notice never goes to the screen's windows, even on the loop's own thread.
    MessageBoxInScreenForTest(GetCurrentThreadId());
    EXPECT_EQ(MessageBoxOutsideScreenW(nullptr, u"crash", u"Crash", 0x50010), IDOK);
    EXPECT_EQ(FindBox(), nullptr);
    const std::vector<MessageBoxRecord> log = MessageBoxLog();
    ASSERT_EQ(log.size(), 3u);
    for (const MessageBoxRecord& r : log)
        EXPECT_FALSE(r.InScreen);
    EXPECT_EQ(log[0].Answer, IDNO);
    EXPECT_EQ(log[1].Answer, IDRETRY);
    EXPECT_EQ(log[2].Text, u"crash");
}

// The box as drawn on 16- and 32-bit screens: inside the work area, face and focused button,
// long texts wrapped and cut to the screen.
TEST_F(MessageBoxInScreen, DrawsInsideTheScreen)
{
    for (const ScreenFormat format : {SCREEN_RGB565, SCREEN_RGB8888}) {
        SCOPED_TRACE(format);
        DestroyWindow(Main);
        UseProfile("ppc420", [format](DeviceProfile& p) {
            p.Format = format;
            p.ScreenWidth = 240;
            p.ScreenHeight = 320;
        });
        Main = CreateWindowExW(0, u"BoxTestMain", u"main", WS_VISIBLE, 0, 0, 240, 320, nullptr,
                               nullptr, nullptr, nullptr);
        std::u16string longText;
        for (int i = 0; i < 3000; i++)
            longText += u"word ";
        for (const std::u16string& text : {std::u16string(u"Short"), longText}) {
            g_script = [&] {
                const HWND box = FindBox();
                ASSERT_NE(box, nullptr);
                RECT area{}, window{};
                ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
                GetWindowRect(box, &window);
                EXPECT_GE(window.left, area.left);
                EXPECT_GE(window.top, area.top);
                EXPECT_LE(window.right, area.right);
                EXPECT_LE(window.bottom, area.bottom);
                POINT origin{0, 0};
                ClientToScreen(box, &origin);
                RECT button{};
                ASSERT_TRUE(MessageBoxButtonRect(box, 0, &button));
                ScreenAccess screen;
                const auto at = [&](int x, int y) {
                    return PixelSurfaceRead(screen.Surface, origin.x + x, origin.y + y);
                };
                // The face at the client's corner, the focused button's frame two pixels wide.
                EXPECT_EQ(at(0, 0), ScreenEncode(RGB(0xC0, 0xC0, 0xC0)));
                const int mid = (button.top + button.bottom) / 2;
                EXPECT_EQ(at(button.left, mid), ScreenEncode(RGB(0, 0, 0)));
                EXPECT_EQ(at(button.left + 1, mid), ScreenEncode(RGB(0, 0, 0)));
                EXPECT_EQ(at(button.left + 2, mid) == ScreenEncode(RGB(0, 0, 0)),
                          false);
                PostInputMessage(box, WM_KEYDOWN, VK_RETURN, 1);
            };
            PostMessageW(Main, kRunScript, 0, 0);
            EXPECT_EQ(MessageBoxW(Main, text.c_str(), u"Drawn", MB_OK), IDOK);
        }
    }
}

}  // namespace
