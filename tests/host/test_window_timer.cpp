// Timers on a test's tick source: their place after posted messages, one WM_TIMER at a time,
// and what KillTimer and DestroyWindow drop.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/os/time.h"
#include "host/window/window.h"

namespace host {
namespace {

DWORD g_now = 1000;
DWORD FakeTicks() { return g_now; }

std::vector<UINT_PTR> g_procTimers;
void TimerProcedure(HWND, UINT message, UINT_PTR id, DWORD)
{
    if (message == WM_TIMER)
        g_procTimers.push_back(id);
}

LRESULT TimerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

class WindowTimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool registered = [] {
            const WNDCLASSW wc{TimerWindowProc, u"TimerTestWindow"};
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        g_now = 1000;
        SetTickSource(FakeTicks);
        Window = CreateWindowW(u"TimerTestWindow", 0, nullptr, nullptr);
        ASSERT_TRUE(Window);
        g_procTimers.clear();
    }
    void TearDown() override
    {
        if (IsWindow(Window))
            DestroyWindow(Window);
        SetTickSource(nullptr);
        MSG msg;
        while (PeekMessageW(&msg, PM_REMOVE)) {
        }
    }

    // What the queue hands out now, in order: "t<id>" for WM_TIMER, "p<wParam>" for WM_USER.
    std::vector<std::string> Drain(size_t most = 20)
    {
        std::vector<std::string> out;
        MSG msg;
        while (PeekMessageW(&msg, PM_REMOVE)) {
            if (msg.message == WM_TIMER)
                out.push_back("t" + std::to_string(msg.wParam));
            else if (msg.message == WM_USER)
                out.push_back("p" + std::to_string(msg.wParam));
            DispatchMessageW(&msg);
            if (out.size() >= most)
                break;
        }
        return out;
    }

    HWND Window = nullptr;
};

using Seq = std::vector<std::string>;

// Timers due together come in turn; which one first is not fixed.
Seq Sorted(Seq seq)
{
    std::sort(seq.begin(), seq.end());
    return seq;
}

TEST_F(WindowTimerTest, TimersComeAfterPostedMessagesOneAtATime)
{
    EXPECT_EQ(SetTimer(Window, 7, 100, nullptr), 7u);
    EXPECT_EQ(SetTimer(Window, 8, 0, nullptr), 8u) << "0 ms is allowed";
    PostMessageW(Window, WM_USER, 1, 0);
    PostMessageW(Window, WM_USER, 2, 0);
    // 0 ms: due at every look, but after the posted messages.
    EXPECT_EQ(Drain(3), (Seq{"p1", "p2", "t8"}));
    PostMessageW(Window, WM_USER, 3, 0);
    EXPECT_EQ(Drain(2), (Seq{"p3", "t8"}));
    KillTimer(Window, 8);

    SetTimer(Window, 9, 30, nullptr);
    g_now += 99;
    EXPECT_EQ(Drain(), (Seq{"t9"}));
    g_now += 1;
    EXPECT_EQ(Drain(), (Seq{"t7"}));
    // Long overdue, a timer still gives one WM_TIMER, then waits a whole period.
    g_now += 1000;
    EXPECT_EQ(Sorted(Drain()), (Seq{"t7", "t9"}));
    g_now += 50;
    EXPECT_EQ(Drain(), (Seq{"t9"}));

    // Looking without taking leaves the timer due.
    g_now += 100;
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(Sorted(Drain()), (Seq{"t7", "t9"}));
}

TEST_F(WindowTimerTest, KillTimerAndDestroyWindowDropTheTimer)
{
    const UINT_PTR big = UINT_PTR(1) << (sizeof(UINT_PTR) * 8 - 1);
    EXPECT_EQ(SetTimer(Window, big, 10, nullptr), big) << "pointer-sized ids";
    SetTimer(Window, 2, 10, nullptr);
    g_now += 10;
    EXPECT_TRUE(KillTimer(Window, 2));
    EXPECT_FALSE(KillTimer(Window, 2));
    EXPECT_EQ(Drain(), (Seq{"t" + std::to_string(big)}));
    // Restarting an existing timer moves its due time.
    g_now += 5;
    SetTimer(Window, big, 10, nullptr);
    g_now += 5;
    EXPECT_TRUE(Drain().empty());
    g_now += 5;
    EXPECT_EQ(Drain().size(), 1u);
    g_now += 10;
    DestroyWindow(Window);
    EXPECT_TRUE(Drain().empty());
    EXPECT_FALSE(KillTimer(Window, big));
}

TEST_F(WindowTimerTest, ThreadTimersAndProceduresAndTheWait)
{
    const UINT_PTR a = SetTimer(nullptr, 0, 20, TimerProcedure);
    const UINT_PTR b = SetTimer(nullptr, 0, 30, TimerProcedure);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    g_now += 30;
    Drain();
    EXPECT_EQ(g_procTimers, (std::vector<UINT_PTR>{a, b}));
    KillTimer(nullptr, a);
    KillTimer(nullptr, b);

    // GetMessageW waits for the next timer; the test's clock moves on another thread.
    SetTimer(Window, 3, 40, nullptr);
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            __atomic_add_fetch(&g_now, 1, __ATOMIC_RELAXED);
        }
    });
    MSG msg;
    ASSERT_TRUE(GetMessageW(&msg));
    stop.store(true);
    ticker.join();
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, 3u);
}

}  // namespace
}  // namespace host
