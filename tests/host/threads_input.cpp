// Input read on one thread reaches a window of another: the pointer's messages and the
// cursor query run on the window's thread, a hot key comes to the thread that registered it.
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/os/thread.h"
#include "host/window/input.h"
#include "host/window/input_device.h"
#include "host/window/input_script.h"
#include "host/window/window.h"
#include "host/window/window_paint.h"

namespace host {
namespace {

struct Handled {
    UINT Message;
    DWORD Thread;
};
std::vector<Handled> g_handled;  // written by the window's thread only

LRESULT WorkerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETCURSOR || message == WM_LBUTTONDOWN || message == WM_LBUTTONUP ||
        message == WM_HOTKEY || message == WM_KEYDOWN)
        g_handled.push_back({message, GetCurrentThreadId()});
    if (message == WM_HOTKEY)
        DestroyWindow(window);
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(InputThreadsTest, InputReachesTheWindowsThread)
{
    static const WNDCLASSW worker{WorkerProc, u"InputWorker"};
    static const bool registered = RegisterClassW(&worker) != 0;
    ASSERT_TRUE(registered);
    InputReset();
    g_handled.clear();
    std::promise<HWND> made;
    DWORD workerThread = 0;
    std::thread thread([&] {
        workerThread = GetCurrentThreadId();
        HWND w = CreateWindowExW(0, u"InputWorker", nullptr, WS_VISIBLE, 0, 0, 100, 100,
                                 nullptr, nullptr, nullptr, nullptr);
        RegisterHotKey(w, 9, MOD_CONTROL, VK_F1 + 4);
        made.set_value(w);
        MSG msg;
        while (IsWindow(w) && GetMessageW(&msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    });
    HWND w = made.get_future().get();
    ASSERT_NE(w, nullptr);
    std::string error;
    EXPECT_TRUE(InputScriptRun("click left 10 10\nkey ctrl down\nkey f5\nkey ctrl up", &error))
        << error;
    thread.join();
    // Each pointer message comes after its cursor query, which runs on the window's thread.
    std::vector<UINT> messages;
    int queries = 0;
    for (const Handled& h : g_handled) {
        EXPECT_EQ(h.Thread, workerThread);
        if (h.Message == WM_SETCURSOR)
            ++queries;
        else if (h.Message != WM_KEYDOWN)
            messages.push_back(h.Message);
        if (h.Message == WM_LBUTTONDOWN) {
            EXPECT_GE(queries, 1);
        }
        if (h.Message == WM_LBUTTONUP) {
            EXPECT_EQ(queries, 2);
        }
    }
    EXPECT_EQ(messages, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_HOTKEY}));
    InputReset();
}

}  // namespace
}  // namespace host
