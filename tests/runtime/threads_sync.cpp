#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "runtime/sync.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

TEST(Lock, NullLockDoesNothing)
{
    LockEnter(nullptr);
    LockLeave(nullptr);
    LockDestroy(nullptr);
}

TEST(Lock, IsRecursiveAndExcludesOtherThreads)
{
    Lock lock = LockCreate();
    ASSERT_NE(lock, nullptr);
    LockEnter(lock);
    LockEnter(lock);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        LockEnter(lock);
        entered = true;
        LockLeave(lock);
    });
    LockLeave(lock);
    ThreadSleep(50);
    EXPECT_FALSE(entered) << "still held once";
    LockLeave(lock);
    other.join();
    EXPECT_TRUE(entered);
    LockDestroy(lock);
}

TEST(Lock, SerialisesEightThreads)
{
    Lock lock = LockCreate();
    long counter = 0;  // plain: the lock alone protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                LockEnter(lock);
                ++counter;
                LockLeave(lock);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 8 * 20000);
    LockDestroy(lock);
}

namespace {

// Counts twice under a holder, or once when it leaves early.
int CountUnderHolder(Lock lock, long* counter, bool early)
{
    LockHolder hold(lock);
    ++*counter;
    if (early)
        return 1;
    ++*counter;
    return 0;
}

}  // namespace

// A holder left through either exit must give the lock back: a kept lock stalls the
// other threads, a missing one shows as a race and a wrong count.
TEST(Lock, HolderSerialisesThreadsAndLeavesOnEveryExit)
{
    Lock lock = LockCreate();
    long counter = 0;  // plain: the holders alone protect it
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i)
                CountUnderHolder(lock, &counter, i % 2 != 0);
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 8 * 20000 / 2 * 3);
    LockDestroy(lock);
}

TEST(Thread, RunsAndJoinsWithItsExitCode)
{
    struct Arg {
        uint32_t Id;
        int Value;
    } arg{0, 41};
    Thread thread = ThreadCreate(
        [](void* p) {
            auto* a = static_cast<Arg*>(p);
            a->Id = ThreadGetCurrentId();
            return a->Value + 1;
        },
        &arg);
    ASSERT_NE(thread, nullptr);
    int code = 0;
    EXPECT_EQ(ThreadJoin(thread, &code), 1);
    EXPECT_EQ(code, 42);
    EXPECT_NE(arg.Id, 0u);
    EXPECT_NE(arg.Id, ThreadGetCurrentId());
    EXPECT_EQ(ThreadJoin(nullptr, &code), 0);
}

// The platform level is 3 + relative clamped to 0..7; each call answers the previous
// relative priority.
TEST(Thread, SetPriorityReturnsThePreviousRelativeValue)
{
    struct Step {
        int Relative, Previous;
    };
    const Step steps[] = {{-1, 0}, {2, -1},      {10, 2},       {-10, 4},
                          {1, -3}, {INT_MAX, 1}, {INT_MIN, 4}, {0, -3}};
    for (const Step& s : steps)
        EXPECT_EQ(ThreadSetPriority(nullptr, s.Relative), s.Previous) << "set " << s.Relative;

    Semaphore go = SemaphoreCreate(0);
    Thread thread = ThreadCreate([](void* sem) { return SemaphoreWait(Semaphore(sem), 10000); }, go);
    for (const Step& s : steps)
        EXPECT_EQ(ThreadSetPriority(thread, s.Relative), s.Previous) << "set " << s.Relative;
    SemaphoreRelease(go, 1);
    int code = 0;
    EXPECT_EQ(ThreadJoin(thread, &code), 1);
    EXPECT_EQ(code, 1);
    SemaphoreDestroy(go);
}

// Threads are never killed: a thread that ends after the 5000 ms limit is waited for, named
// on stderr, and reported with 0 and its exit code.
TEST(Thread, JoinPastTheLimitWaitsAndReturnsZero)
{
    Thread thread = ThreadCreate(
        [](void*) {
            ThreadSleep(5600);
            return 7;
        },
        nullptr);
    ASSERT_NE(thread, nullptr);
    const auto start = Clock::now();
    testing::internal::CaptureStderr();
    int code = 0;
    const int result = ThreadJoin(thread, &code);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(code, 7);
    EXPECT_GE(MsSince(start), 5000);
    EXPECT_NE(err.find("ThreadJoin: thread "), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(Semaphore, CountsAndTimesOut)
{
    Semaphore sem = SemaphoreCreate(2);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(SemaphoreWait(sem, 0), 1);
    EXPECT_EQ(SemaphoreWait(sem, 0), 1);
    EXPECT_EQ(SemaphoreWait(sem, 0), 0);
    const auto start = Clock::now();
    EXPECT_EQ(SemaphoreWait(sem, 60), 0);
    EXPECT_GE(MsSince(start), 60);
    SemaphoreRelease(sem, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SemaphoreWait(sem, 0), 1);
    EXPECT_EQ(SemaphoreWait(sem, 0), 0);
    SemaphoreDestroy(sem);
}

TEST(Semaphore, WakesAWaitingThread)
{
    Semaphore sem = SemaphoreCreate(0);
    std::thread releaser([sem] {
        ThreadSleep(20);
        SemaphoreRelease(sem, 1);
    });
    EXPECT_EQ(SemaphoreWait(sem, 10000), 1);
    releaser.join();
    SemaphoreDestroy(sem);
}

TEST(Condition, SignalWithoutWaiterIsNotStored)
{
    Condition cond = ConditionCreate();
    ASSERT_NE(cond.Sem, nullptr);
    ConditionSignal(&cond);
    ConditionSignal(&cond);
    const auto start = Clock::now();
    EXPECT_EQ(ConditionWait(&cond, 50, nullptr), 0);
    EXPECT_GE(MsSince(start), 50);
    EXPECT_EQ(cond.Waiters, 0);
    ConditionDestroy(&cond);
    EXPECT_EQ(cond.Sem, nullptr);
}

TEST(Condition, WaitLeavesTheLockAndSignalWakesTheWaiter)
{
    Condition cond = ConditionCreate();
    Lock lock = LockCreate();
    bool ready = false;  // guarded by lock
    LockEnter(lock);
    std::thread signaller([&] {
        LockEnter(lock);  // possible only while the waiter has left the lock
        ready = true;
        ConditionSignal(&cond);
        LockLeave(lock);
    });
    int signalled = 0;
    while (!ready)
        signalled = ConditionWait(&cond, 10000, lock);
    EXPECT_EQ(signalled, 1);
    LockLeave(lock);
    signaller.join();
    LockDestroy(lock);
    ConditionDestroy(&cond);
}

// Seven waiters with a time-out of 0 against a signaller that signals without pause, round
// after round; the signal then often claims a waiter whose time has just run out. Every
// signal that meets a waiter is delivered to one (result 1), and after each round no count
// is left in the semaphore (a waiter that withdraws without checking the count would leave
// one there, and the waiter count below 0).
TEST(Condition, SignalRacingWithTimeOutIsDeliveredOrDropped)
{
    constexpr int kWaiters = 7;
    constexpr int kRounds = 500;
    Condition cond = ConditionCreate();
    std::barrier sync(kWaiters + 1);
    std::atomic<int> done{0};
    std::atomic<long> delivered{0};
    std::vector<std::thread> waiters;
    for (int t = 0; t < kWaiters; ++t) {
        waiters.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                sync.arrive_and_wait();
                delivered += ConditionWait(&cond, 0, nullptr);
                ++done;
                sync.arrive_and_wait();
            }
        });
    }
    long signals = 0;
    int firstBadRound = -1;
    for (int round = 0; round < kRounds; ++round) {
        done = 0;
        sync.arrive_and_wait();
        while (done < kWaiters) {
            ConditionSignal(&cond);
            ++signals;
        }
        sync.arrive_and_wait();
        const bool left = SemaphoreWait(cond.Sem, 0) == 1;
        if ((left || cond.Waiters != 0) && firstBadRound < 0)
            firstBadRound = round;
    }
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(firstBadRound, -1) << "a count left in the semaphore or a waiter count off";
    EXPECT_GT(delivered, 0);
    EXPECT_LE(delivered, signals);
    EXPECT_EQ(ConditionWait(&cond, 20, nullptr), 0);
    ConditionDestroy(&cond);
}
