// A thread waiting for messages wakes when another thread gives one of its windows something to
// paint.
#include <thread>

#include <gtest/gtest.h>

#include "host/os/time.h"
#include "host/window/display.h"
#include "host/window/window.h"
#include "host/window/window_paint.h"

namespace host {
namespace {

LRESULT WakeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(WindowQueueWake, AWaitEndsWhenAnotherThreadInvalidates)
{
    const WNDCLASSW wc{WakeProc, u"QueueWake"};
    ASSERT_NE(RegisterClassW(&wc), 0);
    DisplayModelReset();
    HWND a = CreateWindowExW(0, u"QueueWake", nullptr, WS_VISIBLE, 0, 0, 20, 20, nullptr, nullptr,
                             nullptr, nullptr);
    MSG msg;
    while (PeekMessageW(&msg, PM_REMOVE))
        DispatchMessageW(&msg);
    std::thread other([a] {
        // Most likely after the wait has begun; either way the paint must come.
        Sleep(20);
        InvalidateRect(a, nullptr, FALSE);
    });
    ASSERT_TRUE(GetMessageW(&msg));
    other.join();
    EXPECT_EQ(msg.message, WM_PAINT);
    EXPECT_EQ(msg.hwnd, a);
    DispatchMessageW(&msg);
    DestroyWindow(a);
}

}  // namespace
}  // namespace host
