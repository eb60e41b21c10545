/*
 * Checks how messages cross between threads: posts go into the queue of the window's thread, and
 * sends run the window procedure on that thread while the sender waits for its answer. Proc
 * answers or records the test messages, MakeWindow ties a window to the calling thread, and Pump
 * serves that thread's queue. A thread that is sent to has to keep fetching messages, be in a send
 * of its own or end, or the sender goes on waiting. Latches make sure that a worker's window
 * handle and thread id are written before the test reads them.
 */
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/os/thread.h"
#include "host/window/window.h"

namespace host {
namespace {

constexpr UINT kAdd = WM_USER;           // answers wParam + lParam
constexpr UINT kSendBack = WM_USER + 1;  // sends kAdd to the window in lParam, answers that + 1
constexpr UINT kDone = WM_APP + 1;

struct Received {
    WPARAM Sender;
    LPARAM Sequence;
    DWORD Thread;
};
// Written only by the thread that owns the window being called.
std::vector<Received> g_received;
// Atomic because the window's thread counts while a test on another thread reads.
std::atomic<int> g_userCalls;

LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case kAdd:
        g_userCalls.fetch_add(1);
        return LRESULT(wParam + lParam);
    case kSendBack:
        return SendMessageW(reinterpret_cast<HWND>(lParam), kAdd, wParam, 1) + 1;
    case WM_APP:
        g_received.push_back(Received{wParam, lParam, GetCurrentThreadId()});
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

HWND MakeWindow()
{
    // A static initializer runs once even if two threads arrive together, so the class is
    // registered a single time for the whole process.
    static const ATOM atom = [] {
        const WNDCLASSW wc{Proc, u"ThreadsWindow"};
        return RegisterClassW(&wc);
    }();
    EXPECT_NE(atom, 0);
    return CreateWindowW(u"ThreadsWindow", 0, nullptr, nullptr);
}

// Pumps the calling thread's queue until WM_QUIT.
void Pump()
{
    MSG msg;
    while (GetMessageW(&msg))
        DispatchMessageW(&msg);
}

TEST(MessageQueueThreads, PostsFromEightThreadsArriveInPerSenderOrder)
{
    constexpr int kSenders = 8;
    constexpr int kEach = 1000;
    HWND w = MakeWindow();
    ASSERT_NE(w, nullptr);
    g_received.clear();

    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([w, s] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(PostMessageW(w, WM_APP, WPARAM(s), i));
        });
    }
    MSG msg;
    while (g_received.size() < size_t(kSenders * kEach) && GetMessageW(&msg))
        DispatchMessageW(&msg);
    for (std::thread& t : senders)
        t.join();

    std::vector<LPARAM> next(kSenders, 0);
    for (const Received& r : g_received) {
        ASSERT_LT(r.Sender, WPARAM(kSenders));
        // Posts of different senders may interleave in any way; only each sender's own numbers
        // must run 0, 1, 2 and on without a gap or repeat.
        EXPECT_EQ(r.Sequence, next[r.Sender]++) << "sender " << r.Sender;
        EXPECT_EQ(r.Thread, GetCurrentThreadId());
    }
    DestroyWindow(w);
}

TEST(MessageQueueThreads, CrossThreadSendWaitsForTheResult)
{
    HWND mine = MakeWindow();
    HWND theirs = nullptr;
    DWORD theirThread = 0;
    std::latch ready(1);
    std::thread worker([&] {
        theirs = MakeWindow();
        theirThread = GetCurrentThreadId();
        ready.count_down();
        Pump();
        DestroyWindow(theirs);
    });
    ready.wait();

    const int before = g_userCalls.load();
    EXPECT_EQ(SendMessageW(theirs, kAdd, 40, 2), 42);
    EXPECT_EQ(g_userCalls.load(), before + 1);
    EXPECT_EQ(GetWindowThreadProcessId(theirs, nullptr), theirThread);

    // Their handler sends back to us while we wait: we handle it inside our own send.
    EXPECT_EQ(SendMessageW(theirs, kSendBack, 5, reinterpret_cast<LPARAM>(mine)), 7);

    EXPECT_TRUE(PostThreadMessageW(theirThread, WM_QUIT, 0, 0));
    worker.join();
    DestroyWindow(mine);
}

TEST(MessageQueueThreads, ConcurrentSendersEachGetTheirOwnResult)
{
    constexpr int kSenders = 8;
    HWND w = MakeWindow();
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([w, s] {
            for (int i = 0; i < 200; ++i)
                EXPECT_EQ(SendMessageW(w, kAdd, WPARAM(s), i * 100), LRESULT(s + i * 100));
            EXPECT_TRUE(PostMessageW(w, kDone, 0, 0));
        });
    }
    int done = 0;
    MSG msg;
    // Sends are handled inside GetMessageW, which returns for the posted kDone messages. Joining
    // before this loop would hang, as the senders need this thread to answer.
    while (done < kSenders && GetMessageW(&msg))
        done += msg.message == kDone;
    for (std::thread& t : senders)
        t.join();
    DestroyWindow(w);
}

TEST(MessageQueueThreads, MessageToDestroyedWindowIsDropped)
{
    HWND theirs = nullptr;
    DWORD theirThread = 0;
    std::latch ready(1), posted(1), destroyed(1);
    std::thread worker([&] {
        theirs = MakeWindow();
        theirThread = GetCurrentThreadId();
        g_received.clear();
        ready.count_down();
        // The latches fix the order: the first post is queued before the window is destroyed, and
        // the second is tried after.
        posted.wait();
        DestroyWindow(theirs);
        destroyed.count_down();
        Pump();
        EXPECT_TRUE(g_received.empty());
    });
    ready.wait();
    EXPECT_TRUE(PostMessageW(theirs, WM_APP, 0, 1));
    posted.count_down();
    destroyed.wait();

    EXPECT_FALSE(PostMessageW(theirs, WM_APP, 0, 2));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SendMessageW(theirs, kAdd, 1, 1), 0);
    EXPECT_TRUE(PostThreadMessageW(theirThread, WM_QUIT, 0, 0));
    worker.join();
}

TEST(MessageQueueThreads, SendToWindowWhoseThreadEndsAnswersZero)
{
    HWND theirs = nullptr;
    DWORD theirThread = 0;
    std::latch ready(1), go(1);
    std::thread worker([&] {
        theirs = MakeWindow();
        theirThread = GetCurrentThreadId();
        ready.count_down();
        // The worker ends without fetching a message or destroying its window, so the end of the
        // thread itself has to release the sender and remove the window.
        go.wait();
    });
    ready.wait();
    go.count_down();
    // Whether the thread ends before or while we wait, nothing handles the message.
    EXPECT_EQ(SendMessageW(theirs, kAdd, 1, 1), 0);
    worker.join();
    EXPECT_FALSE(IsWindow(theirs));
    EXPECT_FALSE(PostThreadMessageW(theirThread, WM_APP, 0, 0));
}

}  // namespace
}  // namespace host
