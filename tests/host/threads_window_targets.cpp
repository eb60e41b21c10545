// Which window takes what comes from outside: another process's command line goes to the
// class's window without owner, and SIGTERM to the main window, not to a pop-up made first.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "host/window/window.h"
#include "tests/host/window_process_fixture.h"

namespace host {
namespace {

// Both tests pair this process with a forked child. In the first, this process owns the windows
// and the child sends a command line, with the window procedure recording which handle received
// it. In the second the child owns the windows, and its window procedure reports over a pipe which
// one a SIGTERM closes.
std::vector<HWND> g_copyTargets;

LRESULT TargetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COPYDATA) {
        g_copyTargets.push_back(window);
        // The child exits with 0 only if this value comes back from its SendMessageW.
        return 42;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class WindowTargetTest : public WindowsTest {
protected:
    void SetUp() override
    {
        WindowsTest::SetUp();
        static const bool registered = [] {
            const WNDCLASSW wc{TargetProc, u"wTargetMain"};
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        g_copyTargets.clear();
    }
};

TEST_F(WindowTargetTest, CommandLineReachesTheWindowWithoutOwnerUnderADialogOfItsClass)
{
    ChildProcess child([] {
        HWND found = FindWindowW(u"wTargetMain", nullptr);
        static const char16_t text[] = u"--play a.mp3";
        // The size is in bytes and includes the terminator: 13 char16_t units make 26.
        const COPYDATASTRUCT copy{1, sizeof text, text};
        return found && SendMessageW(found, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)) == 42
                   ? 0
                   : 1;
    });
    ASSERT_EQ(WindowSystemStart(false), WINDOW_BACKEND_NULL);
    // The skin's modal dialog: the same class, on top, its owner disabled meanwhile.
    HWND main = Create(u"wTargetMain", nullptr, WS_DISABLED);
    HWND dialog = Create(u"wTargetMain", main);
    // A lookup in this process yields the dialog, so delivery to main below cannot come from this
    // same order.
    ASSERT_EQ(FindWindowW(u"wTargetMain", nullptr), dialog);
    child.Go();
    // Pumping matters: this thread must handle the message while the child waits for its answer.
    EXPECT_EQ(ExitCode(child.PumpUntilExit()), 0);
    EXPECT_EQ(g_copyTargets, (std::vector<HWND>{main}));
    EXPECT_EQ(GetForegroundWindow(), dialog) << "the foreground follows the enabled dialog";
}

// Set before the fork so that the child inherits the descriptor's number.
int g_closeReport = -1;

LRESULT ClosingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        const char who = (GetWindowLongW(window, GWL_STYLE) & WS_POPUP) ? 'P' : 'M';
        if (write(g_closeReport, &who, 1) != 1)
            _exit(20);
    }
    // Only the main window's end stops the child's loop; closing the pop-up leaves it running.
    if (message == WM_DESTROY && !(GetWindowLongW(window, GWL_STYLE) & WS_POPUP))
        PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(WindowSystemTargets, SigtermClosesTheMainWindowNotAnEarlierHiddenPopUp)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "signal delivery is deferred under ThreadSanitizer";
#endif
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    g_closeReport = report[1];
    ChildProcess child([] {
        const WNDCLASSW wc{ClosingProc, u"wTargetClosing"};
        RegisterClassW(&wc);
        WindowSystemStart(false);
        // The bridge's hidden pop-up comes first, then the application's window.
        if (!CreateWindowW(u"wTargetClosing", WS_POPUP, nullptr, nullptr) ||
            !CreateWindowW(u"wTargetClosing", WS_OVERLAPPED, nullptr, nullptr))
            return 21;
        // Sent once both windows exist, so the signal cannot arrive before them.
        if (write(g_closeReport, "R", 1) != 1)
            return 22;
        MSG msg;
        while (GetMessageW(&msg))
            DispatchMessageW(&msg);
        WindowSystemStop();
        return 0;
    });
    // With the child holding the only write end, its early death ends the read below instead of
    // blocking it.
    close(report[1]);
    child.Go();
    char byte = 0;
    ASSERT_EQ(read(report[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'R');
    ASSERT_EQ(kill(child.Pid, SIGTERM), 0);
    pollfd readable{report[0], POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 30000), 1);
    ASSERT_EQ(read(report[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'M') << "WM_CLOSE went to the main window";
    // After 'P' the child's loop would still run and Wait would hang; the ChildProcess destructor
    // kills it instead.
    if (byte == 'M') {
        EXPECT_EQ(ExitCode(child.Wait()), 0);
    }
    close(report[0]);
}

}  // namespace
}  // namespace host
