// Locks and their scoped holder, threads and their priorities, semaphores, condition variables.
#include "runtime/sync.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "host/os/sync.h"
#include "host/os/thread.h"
#include "host/os/time.h"

struct LockObject {
    host::CRITICAL_SECTION Section;
};

namespace {

constexpr int kSemaphoreMaximum = 32000;
constexpr host::DWORD kJoinLimitMs = 5000;

host::HANDLE HandleOf(Thread thread) { return reinterpret_cast<host::HANDLE>(thread); }
host::HANDLE HandleOf(Semaphore sem) { return reinterpret_cast<host::HANDLE>(sem); }

}  // namespace

Lock LockCreate()
{
    auto* lock = new (std::nothrow) LockObject;
    if (lock)
        host::InitializeCriticalSection(&lock->Section);
    return lock;
}

void LockDestroy(Lock lock)
{
    if (!lock)
        return;
    host::DeleteCriticalSection(&lock->Section);
    delete lock;
}

void LockEnter(Lock lock)
{
    if (lock)
        host::EnterCriticalSection(&lock->Section);
}

void LockLeave(Lock lock)
{
    if (lock)
        host::LeaveCriticalSection(&lock->Section);
}

Thread ThreadCreate(ThreadFn fn, void* arg)
{
    return reinterpret_cast<Thread>(host::CreateThread(fn, arg, nullptr));
}

// Windows CE's quantum function (CeSetThreadQuantum) has no Linux counterpart: threads keep
// the scheduler's own time slices, as on a device whose system lacks the function.
int ThreadSetPriority(Thread thread, int relative)
{
    const host::HANDLE handle = thread ? HandleOf(thread) : host::GetCurrentThread();
    const int previous = host::GetThreadPriority(handle);
    const int64_t level = std::clamp<int64_t>(int64_t(host::THREAD_PRIORITY_NORMAL) + relative,
                                              host::THREAD_PRIORITY_TIME_CRITICAL,
                                              host::THREAD_PRIORITY_IDLE);
    host::SetThreadPriority(handle, int(level));
    return previous - host::THREAD_PRIORITY_NORMAL;
}

uint32_t ThreadGetCurrentId() { return host::GetCurrentThreadId(); }

int ThreadJoin(Thread thread, int* exitCode)
{
    if (!thread)
        return 0;
    const host::HANDLE handle = HandleOf(thread);
    int ended = 1;
    if (host::WaitForSingleObject(handle, kJoinLimitMs) != host::WAIT_OBJECT_0) {
        // Threads are never killed: say which one is late and wait for it.
        fprintf(stderr, "ThreadJoin: thread %u has not ended within %u ms; waiting for it\n",
                unsigned(host::GetThreadId(handle)), unsigned(kJoinLimitMs));
        host::WaitForSingleObject(handle, host::INFINITE);
        ended = 0;
    }
    host::DWORD code = 0;
    host::GetExitCodeThread(handle, &code);
    if (exitCode)
        *exitCode = int(code);
    host::CloseHandle(handle);
    return ended;
}

void ThreadSleep(uint32_t milliseconds) { host::Sleep(milliseconds); }

Semaphore SemaphoreCreate(int initial)
{
    return reinterpret_cast<Semaphore>(host::CreateSemaphore(initial, kSemaphoreMaximum));
}

void SemaphoreDestroy(Semaphore sem)
{
    if (sem)
        host::CloseHandle(HandleOf(sem));
}

int SemaphoreWait(Semaphore sem, uint32_t timeoutMs)
{
    return host::WaitForSingleObject(HandleOf(sem), timeoutMs) == host::WAIT_OBJECT_0;
}

void SemaphoreRelease(Semaphore sem, int count)
{
    host::ReleaseSemaphore(HandleOf(sem), count, nullptr);
}

// Waiters counts the waiters that no signal has claimed yet. A signal claims one by
// decrementing it (never below 0) and then releases one count; a waiter whose time runs out
// withdraws by decrementing it only while it is above 0. When it is 0 every remaining
// waiter, this one included, has been claimed and a count is (or is about to be) in the
// semaphore, so the waiter takes it and reports the signal. Thus a count is released exactly
// for each waiter that returns 1, and none is left behind for a later wait.
Condition ConditionCreate() { return Condition{0, SemaphoreCreate(0)}; }

void ConditionDestroy(Condition* cond)
{
    SemaphoreDestroy(cond->Sem);
    cond->Sem = nullptr;
}

int ConditionWait(Condition* cond, uint32_t timeoutMs, Lock lock)
{
    host::InterlockedIncrement(&cond->Waiters);
    LockLeave(lock);
    int signalled = SemaphoreWait(cond->Sem, timeoutMs);
    if (!signalled) {
        host::LONG waiters = __atomic_load_n(&cond->Waiters, __ATOMIC_SEQ_CST);
        for (;;) {
            if (waiters <= 0) {
                signalled = SemaphoreWait(cond->Sem, host::INFINITE);
                break;
            }
            const host::LONG seen =
                host::InterlockedCompareExchange(&cond->Waiters, waiters - 1, waiters);
            if (seen == waiters)
                break;
            waiters = seen;
        }
    }
    LockEnter(lock);
    return signalled;
}

void ConditionSignal(Condition* cond)
{
    host::LONG waiters = __atomic_load_n(&cond->Waiters, __ATOMIC_SEQ_CST);
    while (waiters > 0) {
        const host::LONG seen =
            host::InterlockedCompareExchange(&cond->Waiters, waiters - 1, waiters);
        if (seen == waiters) {
            SemaphoreRelease(cond->Sem, 1);
            return;
        }
        waiters = seen;
    }
}
