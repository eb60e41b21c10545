/*
 * Exercises the host's window calls on the test's own thread: class registration, creation and
 * destruction, posted and sent messages, ownership, and the recorded message boxes. Windows of the
 * test class share one procedure that logs its calls in a global list, and the tests read that
 * list to see what was delivered and in what order. The log, the last creation parameter, the
 * thread's message queue and the message box settings outlive a single test, so the fixture clears
 * the log before each window test and empties the queue after it.
 */
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "host/os/thread.h"
#include "host/window/message_box.h"
#include "host/window/window.h"

namespace host {
namespace {

struct Call {
    HWND Window;
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
};
// Calls to all windows of the class land here in order of arrival, so tests that count entries
// clear it after creating their windows.
std::vector<Call> g_calls;
void* g_createParam;

// Logs the call before acting on it, so even a refused creation leaves a WM_CREATE entry. WM_USER
// returns the sum of its parameters, which lets a test see that the procedure's result reaches the
// sender.
LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    g_calls.push_back(Call{window, message, wParam, lParam});
    if (message == WM_CREATE) {
        g_createParam = reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams;
        // The address of g_createParam itself serves as the signal to refuse creation, since no
        // other test passes it as a parameter.
        return g_createParam == &g_createParam ? -1 : 0;
    }
    if (message == WM_USER)
        return LRESULT(wParam + lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

const char16_t* const kClass = u"TestWindow";

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs once per process: the class stays registered between tests, and a second
        // registration under the same name would return 0 and fail the assertion.
        static const ATOM atom = [] {
            const WNDCLASSW wc{RecordingProc, kClass};
            return RegisterClassW(&wc);
        }();
        ASSERT_NE(atom, 0);
        g_calls.clear();
    }
    void TearDown() override
    {
        MSG msg;
        // Removes without dispatching, so leftovers reach no procedure. Without this, messages a
        // test leaves behind, such as the full queue of the limit test, would be read by the next
        // one.
        while (PeekMessageW(&msg, PM_REMOVE)) {
        }
    }

    std::vector<UINT> Messages(HWND window) const
    {
        std::vector<UINT> out;
        for (const Call& c : g_calls)
            if (c.Window == window)
                out.push_back(c.Message);
        return out;
    }
};

TEST_F(WindowTest, ClassNamesAreUniqueIgnoringCase)
{
    // Differs from the fixture's class name only in case, so it has to collide with it.
    const WNDCLASSW again{RecordingProc, u"testWINDOW"};
    EXPECT_EQ(RegisterClassW(&again), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

    const WNDCLASSW noProc{nullptr, u"NoProc"};
    EXPECT_EQ(RegisterClassW(&noProc), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    HWND w = CreateWindowW(u"TESTWINDOW", 0, nullptr, nullptr);
    EXPECT_NE(w, nullptr);
    EXPECT_TRUE(DestroyWindow(w));
}

TEST_F(WindowTest, CreateSendsCreateWithParamAndMayBeRefused)
{
    int param = 0;
    HWND w = CreateWindowW(kClass, 0, nullptr, &param);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(g_createParam, &param);
    EXPECT_EQ(Messages(w), std::vector<UINT>{WM_CREATE});
    EXPECT_TRUE(DestroyWindow(w));

    // The procedure answers -1 to this param.
    EXPECT_EQ(CreateWindowW(kClass, 0, nullptr, &g_createParam), nullptr);

    EXPECT_EQ(CreateWindowW(u"Unknown", 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(WindowTest, PostedMessagesArriveInOrderThroughDispatch)
{
    HWND w = CreateWindowW(kClass, 0, nullptr, nullptr);
    g_calls.clear();
    for (WPARAM i = 0; i < 3; ++i)
        EXPECT_TRUE(PostMessageW(w, WM_APP, i, 0));
    // Posting only queues; the procedure runs when the loop below dispatches.
    EXPECT_TRUE(g_calls.empty());

    MSG msg;
    // PM_NOREMOVE leaves the message in place, which is why the loop still starts at 0.
    ASSERT_TRUE(PeekMessageW(&msg, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    for (WPARAM i = 0; i < 3; ++i) {
        ASSERT_TRUE(GetMessageW(&msg));
        EXPECT_EQ(msg.hwnd, w);
        EXPECT_EQ(msg.wParam, i);
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    EXPECT_FALSE(PeekMessageW(&msg, PM_REMOVE));
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[2].WParam, 2u);
    DestroyWindow(w);
}

TEST_F(WindowTest, QuitComesAfterEarlierPosts)
{
    EXPECT_TRUE(PostMessageW(nullptr, WM_APP, 1, 2));
    // Posted between messages 1 and 3 but delivered after both: the quit waits until no posted
    // message is left. GetMessageW then returns FALSE with the exit code 7 in wParam, and the quit
    // is used up.
    PostQuitMessage(7);
    EXPECT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 3, 4));

    MSG msg;
    ASSERT_TRUE(GetMessageW(&msg));
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_EQ(msg.wParam, 1u);
    // The message has no window, so there is no procedure to call and the result is 0.
    EXPECT_EQ(DispatchMessageW(&msg), 0);
    ASSERT_TRUE(GetMessageW(&msg));
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_FALSE(GetMessageW(&msg));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_FALSE(PeekMessageW(&msg, PM_REMOVE));
}

TEST_F(WindowTest, SendOnOwnThreadCallsDirectly)
{
    HWND w = CreateWindowW(kClass, 0, nullptr, nullptr);
    // The procedure returns 40 + 2, and the empty queue afterwards shows that the send did not
    // pass through it.
    EXPECT_EQ(SendMessageW(w, WM_USER, 40, 2), 42);
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, PM_REMOVE));
    DestroyWindow(w);
}

TEST_F(WindowTest, DestroyedWindowDropsItsMessages)
{
    HWND w = CreateWindowW(kClass, 0, nullptr, nullptr);
    HWND other = CreateWindowW(kClass, 0, nullptr, nullptr);
    PostMessageW(w, WM_APP, 1, 0);
    PostMessageW(other, WM_APP, 2, 0);
    // Takes message 1 out of the queue along with the window, while message 2 for the other window
    // stays and is the only one found below.
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_FALSE(IsWindow(w));

    EXPECT_FALSE(PostMessageW(w, WM_APP, 3, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SendMessageW(w, WM_USER, 1, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(DestroyWindow(w));

    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, other);
    EXPECT_FALSE(PeekMessageW(&msg, PM_REMOVE));
    DestroyWindow(other);
}

TEST_F(WindowTest, DestroyingOwnerDestroysOwnedFirst)
{
    HWND owner = CreateWindowW(kClass, 0, nullptr, nullptr);
    HWND owned = CreateWindowW(kClass, 0, owner, nullptr);
    EXPECT_EQ(GetWindow(owned, GW_OWNER), owner);
    EXPECT_EQ(GetWindow(owner, GW_OWNER), nullptr);
    g_calls.clear();

    // DefWindowProcW destroys on WM_CLOSE.
    EXPECT_EQ(SendMessageW(owner, WM_CLOSE, 0, 0), 0);
    // Entry 0 is the WM_CLOSE itself; the owned window's WM_DESTROY comes next, and the owner's
    // last.
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[1].Window, owned);
    EXPECT_EQ(g_calls[1].Message, WM_DESTROY);
    EXPECT_EQ(g_calls[2].Window, owner);
    EXPECT_EQ(g_calls[2].Message, WM_DESTROY);
    EXPECT_FALSE(IsWindow(owned));

    // The owner's handle is stale by now, and creation fails rather than making a window without
    // an owner.
    EXPECT_EQ(CreateWindowW(kClass, 0, owner, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, EnabledFlagAndOwningThread)
{
    HWND w = CreateWindowW(kClass, WS_DISABLED, nullptr, nullptr);
    EXPECT_FALSE(IsWindowEnabled(w));
    // The result tells whether the window was disabled before the call, not whether the call
    // worked: TRUE here, then FALSE when the enabled window is disabled.
    EXPECT_TRUE(EnableWindow(w, TRUE));
    EXPECT_TRUE(IsWindowEnabled(w));
    EXPECT_FALSE(EnableWindow(w, FALSE));
    EXPECT_FALSE(IsWindowEnabled(w));

    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(w, &pid), GetCurrentThreadId());
    EXPECT_EQ(pid, DWORD(getpid()));
    DestroyWindow(w);
    EXPECT_EQ(GetWindowThreadProcessId(w, nullptr), 0u);
}

TEST_F(WindowTest, CopyDataIsSentOnly)
{
    HWND w = CreateWindowW(kClass, 0, nullptr, nullptr);
    // The message carries a pointer to the sender's structure, which has to stay valid until the
    // receiver is done; a post would return before that.
    EXPECT_FALSE(PostMessageW(w, WM_COPYDATA, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY);

    const COPYDATASTRUCT data{0, 6, u"cmd"};
    g_calls.clear();
    SendMessageW(w, WM_COPYDATA, reinterpret_cast<WPARAM>(w), reinterpret_cast<LPARAM>(&data));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(reinterpret_cast<const COPYDATASTRUCT*>(g_calls[0].LParam)->lpData, data.lpData);
    DestroyWindow(w);
}

TEST_F(WindowTest, QueueRefusesPostsBeyondItsLimit)
{
    // Counts on an empty queue at the start; one leftover message would make the last of these
    // posts fail.
    for (unsigned i = 0; i < kMaxPostedMessages; ++i)
        ASSERT_TRUE(PostMessageW(nullptr, WM_APP, i, 0));
    EXPECT_FALSE(PostMessageW(nullptr, WM_APP, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    MSG msg;
    // Taking one message out frees one place, so the next post is accepted again.
    ASSERT_TRUE(PeekMessageW(&msg, PM_REMOVE));
    EXPECT_TRUE(PostMessageW(nullptr, WM_APP, 0, 0));
}

TEST(ThreadMessage, UnknownThreadIsRefused)
{
    // Beyond the kernel's largest thread id, so no thread has it.
    EXPECT_FALSE(PostThreadMessageW(0xFFFFFFFF, WM_APP, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(MessageBox, RecordsEachBoxAndAnswersTheConfiguredButton)
{
    struct Case {
        UINT Flags;
        int Configured;
        int Expected;
    };
    // With 0 configured, the answer is the first button of the box's type, for example IDRETRY for
    // MB_RETRYCANCEL; icon flags do not change it. A nonzero setting is returned as it is.
    const Case cases[] = {
        {MB_OK | MB_ICONERROR, 0, IDOK},
        {MB_OKCANCEL, 0, IDOK},
        {MB_YESNO | MB_ICONQUESTION, 0, IDYES},
        {MB_YESNOCANCEL, 0, IDYES},
        {MB_ABORTRETRYIGNORE, 0, IDABORT},
        {MB_RETRYCANCEL, 0, IDRETRY},
        {MB_YESNO, IDNO, IDNO},
        {MB_OKCANCEL, IDCANCEL, IDCANCEL},
    };
    MessageBoxClearLog();
    for (const Case& c : cases) {
        MessageBoxSetAnswer(c.Configured);
        EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", c.Flags), c.Expected) << c.Flags;
    }
    // The setting persists between calls, so it is put back to 0 for whatever runs later.
    MessageBoxSetAnswer(0);
    EXPECT_EQ(MessageBoxLog().size(), std::size(cases));

    MessageBoxClearLog();
    MessageBoxW(nullptr, u"File not found!\n%s", nullptr, MB_TOPMOST | MB_SETFOREGROUND);
    const std::vector<MessageBoxRecord> log = MessageBoxLog();
    ASSERT_EQ(log.size(), 1u);
    // The text is recorded literally, with %s left unexpanded, and the null caption becomes an
    // empty string.
    EXPECT_EQ(log[0].Text, u"File not found!\n%s");
    EXPECT_EQ(log[0].Caption, u"");
    // MB_TOPMOST is 0x40000 and MB_SETFOREGROUND 0x10000; together they give 0x50000, so the flags
    // are logged unmasked.
    EXPECT_EQ(log[0].Flags, 0x50000u);
    MessageBoxClearLog();
}

}  // namespace
}  // namespace host
