/*
 * Checks the host's critical sections, semaphores, events, threads and interlocked operations from
 * the caller's side. Helper threads stand on the other side of a lock or wait, and the test joins
 * them, waits on their handle or polls an atomic before it reads what they did. A wait with
 * timeout 0 reads an object's state without blocking, but a successful one also uses up a
 * semaphore count or an auto-reset event, so the order of the waits matters. WaitOnEvent is the
 * body of threads that must stay alive until the test sets their event.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/os/sync.h"
#include "host/os/thread.h"
#include "host/os/time.h"

using namespace host;

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops fractions, so 39.9 ms counts as 39: a comparison with 40 fails for a wait that
// returns even slightly early.
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits on the event given as argument and exits with 5.
int WaitOnEvent(void* event)
{
    return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE) == WAIT_OBJECT_0 ? 5 : -1;
}

}  // namespace

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs)) << "the owner enters again";
    // Starts as true so that the false expected below can only come from the other thread's
    // attempt.
    bool otherEntered = true;
    std::thread([&] { otherEntered = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherEntered);
    // One leave for the enter and one for the successful try; after just one the section would
    // still be owned.
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread([&] {
        otherEntered = TryEnterCriticalSection(&cs);
        // Ownership belongs to the thread, so it has to leave before it ends and the section is
        // deleted.
        if (otherEntered)
            LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(otherEntered);
    DeleteCriticalSection(&cs);
}

TEST(Semaphore, TakesCountsUpToTheMaximumAndTimesOut)
{
    EXPECT_EQ(CreateSemaphore(3, 2), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    HANDLE sem = CreateSemaphore(1, 3);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    const auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(sem, 40), WAIT_TIMEOUT);
    EXPECT_GE(MsSince(start), 40);

    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(sem, 2, &previous));
    EXPECT_EQ(previous, 0);
    // The refused release adds nothing, not even the one count that would fit: the next release
    // still finds 2, and 2 + 1 gives the three waits below.
    EXPECT_FALSE(ReleaseSemaphore(sem, 2, &previous)) << "2 + 2 passes the maximum of 3";
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_TRUE(ReleaseSemaphore(sem, 1, &previous));
    EXPECT_EQ(previous, 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);

    // The pause gives the main thread time to block first; if it is late, the count stays for it
    // and the wait still succeeds.
    std::thread releaser([sem] {
        Sleep(20);
        ReleaseSemaphore(sem, 1, nullptr);
    });
    EXPECT_EQ(WaitForSingleObject(sem, INFINITE), WAIT_OBJECT_0);
    releaser.join();
    EXPECT_TRUE(CloseHandle(sem));
}

// Three waiters: a manual-reset event set once releases them all and stays set; an
// auto-reset event releases one per SetEvent and is reset by it.
TEST(Event, AutoResetReleasesOneWaiterManualResetAll)
{
    for (BOOL manual : {FALSE, TRUE}) {
        HANDLE event = CreateEvent(manual, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        std::atomic<int> woken{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] { woken += WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0; });
        // Time for the waiters to block. One that comes late still gets through, since a set event
        // stays set until a wait or ResetEvent resets it.
        Sleep(20);
        EXPECT_EQ(woken, 0);
        SetEvent(event);
        while (woken == 0)
            Sleep(1);
        if (!manual) {
            Sleep(30);
            EXPECT_EQ(woken, 1) << "one waiter per SetEvent";
            for (int more = 2; more <= 3; ++more) {
                SetEvent(event);  // setting a set event does nothing: wait for each waiter
                while (woken < more)
                    Sleep(1);
            }
        }
        for (std::thread& t : waiters)
            t.join();
        EXPECT_EQ(woken, 3);
        // For the auto-reset event the last waiter used up the last SetEvent, so nothing is left
        // to take.
        EXPECT_EQ(WaitForSingleObject(event, 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        ResetEvent(event);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        CloseHandle(event);
    }
    HANDLE set = CreateEvent(FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_OBJECT_0) << "created set";
    EXPECT_EQ(WaitForSingleObject(set, 40), WAIT_TIMEOUT) << "and reset by the wait";
    CloseHandle(set);
}

TEST(Event, NamedEventsAreSharedInTheProcess)
{
    EXPECT_EQ(OpenEvent(u"nuvo.test"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE first = CreateEvent(TRUE, FALSE, u"nuvo.test");
    ASSERT_NE(first, nullptr);
    // Success has to replace the ERROR_FILE_NOT_FOUND of the failed open, or a caller could not
    // tell a new event from an existing one.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Asks for auto-reset and set, the opposite of the first event in both, so the waits below
    // show which settings hold. Were the event auto-reset, the wait on first would use up the
    // signal and the one on second would time out.
    HANDLE second = CreateEvent(FALSE, TRUE, u"nuvo.test");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT) << "the existing event, unchanged";
    HANDLE opened = OpenEvent(u"nuvo.test");
    ASSERT_NE(opened, nullptr);
    std::thread([opened] { SetEvent(opened); }).join();
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0) << "manual reset, as first created";
    HANDLE unnamed = CreateEvent(FALSE, FALSE, u"");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(unnamed);
    for (HANDLE h : {first, second, opened})
        CloseHandle(h);
    EXPECT_EQ(OpenEvent(u"nuvo.test"), nullptr) << "the name goes with the last handle";
}

TEST(Thread, KeepsItsExitCodeAndId)
{
    HANDLE go = CreateEvent(TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE thread = CreateThread(WaitOnEvent, go, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(GetThreadId(thread), id);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "stays ended";
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 5u);
    CloseHandle(thread);
    CloseHandle(go);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(nullptr));
}

// Without the handle the test cannot wait for the thread, so it polls Finished. That also keeps
// arg, which lives on this stack, and its event alive until the thread has made its last use of
// them.
TEST(Thread, HandleClosedWhileRunningLetsTheThreadFinish)
{
    struct Arg {
        HANDLE Go;
        std::atomic<bool> Finished{false};
    } arg;
    arg.Go = CreateEvent(TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(
        [](void* p) {
            auto* a = static_cast<Arg*>(p);
            WaitForSingleObject(a->Go, INFINITE);
            a->Finished = true;
            return 0;
        },
        &arg, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    SetEvent(arg.Go);
    while (!arg.Finished)
        Sleep(1);
    CloseHandle(arg.Go);
}

// The level set is the level reported. Levels below normal become the thread's nice value
// (the process's own plus 5 per level); levels above normal apply only with the right.
TEST(Thread, PriorityLevelsAreStoredAndBelowNormalIsApplied)
{
    const int base = getpriority(PRIO_PROCESS, 0);
    HANDLE go = CreateEvent(TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE thread = CreateThread(WaitOnEvent, go, &id);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    // Raising the nice value needs no right, lowering it does: below-normal levels go down.
    for (int level : {4, 5, 7, 1, 0}) {
        ASSERT_TRUE(SetThreadPriority(thread, level));
        EXPECT_EQ(GetThreadPriority(thread), level);
        if (level > THREAD_PRIORITY_NORMAL) {
            // Nice values end at 19: with a base of 0, two levels below normal give 10, while four
            // would give 20 and are held at 19.
            const int nice = std::min(19, base + 5 * (level - THREAD_PRIORITY_NORMAL));
            // Linux keeps a nice value per thread, and this lookup relies on the id being the
            // kernel's thread id.
            EXPECT_EQ(getpriority(PRIO_PROCESS, id), nice) << "level " << level;
        }
    }
    EXPECT_FALSE(SetThreadPriority(thread, 8));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetThreadPriority(thread), 0);
    SetEvent(go);
    WaitForSingleObject(thread, INFINITE);
    EXPECT_TRUE(SetThreadPriority(thread, 6)) << "an ended thread keeps the level";
    EXPECT_EQ(GetThreadPriority(thread), 6);
    CloseHandle(thread);
    CloseHandle(go);

    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));
}

TEST(Interlocked, OperationsAndTheirResults)
{
    // Increment and decrement return the new value, the exchanges the old one.
    volatile LONG value = 5;
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 8), 9) << "no match: unchanged";
    EXPECT_EQ(value, 9);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 9), 9);
    EXPECT_EQ(value, 1);

    volatile LONG counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread adds 10000 and takes back one for each odd i, 5000 net; a lost update would
        // shift the final 40000.
        threads.emplace_back([&counter] {
            for (int i = 0; i < 10000; ++i) {
                InterlockedIncrement(&counter);
                if (i % 2)
                    InterlockedDecrement(&counter);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 8 * 5000);
}
