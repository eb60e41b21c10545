// Locks, threads, semaphores and condition variables of the base runtime.
#pragma once

#include <cstdint>

struct LockObject;
// A recursive lock: the owning thread may enter again. A null Lock is accepted by
// LockEnter and LockLeave and does nothing.
using Lock = LockObject*;

struct ThreadObject;
using Thread = ThreadObject*;

struct SemaphoreObject;
using Semaphore = SemaphoreObject*;

using ThreadFn = int (*)(void* arg);

Lock LockCreate();
void LockDestroy(Lock lock);
void LockEnter(Lock lock);
void LockLeave(Lock lock);

// Holds a lock for its scope.
class LockHolder {
public:
    explicit LockHolder(Lock lock) : Held(lock) { LockEnter(Held); }
    ~LockHolder() { LockLeave(Held); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    Lock Held;
};

// Starts fn(arg) at once with normal priority; null on failure.
Thread ThreadCreate(ThreadFn fn, void* arg);
// Sets 3 + relative (clamped to 0..7; 0 time-critical, 7 idle) and returns the previous
// relative priority. A null thread means the calling thread.
int ThreadSetPriority(Thread thread, int relative);
uint32_t ThreadGetCurrentId();
// Waits for the thread to end. Returns 1 when it ended within 5000 ms; after that the
// wait goes on (threads are never killed), a warning naming the thread goes to stderr
// and 0 is returned once it has ended. The exit code is stored in either case and the
// handle is closed. A null thread returns 0.
int ThreadJoin(Thread thread, int* exitCode);
void ThreadSleep(uint32_t milliseconds);

// Maximum count 32000.
Semaphore SemaphoreCreate(int initial);
void SemaphoreDestroy(Semaphore sem);
// 1 when a count was taken, 0 on time-out.
int SemaphoreWait(Semaphore sem, uint32_t timeoutMs);
void SemaphoreRelease(Semaphore sem, int count);

struct Condition {
    int32_t Waiters;     // changed only with atomic operations
    Semaphore Sem;
};

// A null Sem in the result tells that the semaphore could not be created.
Condition ConditionCreate();
void ConditionDestroy(Condition* cond);
// 1 when signalled, 0 on time-out. The lock (if any) is left while waiting.
int ConditionWait(Condition* cond, uint32_t timeoutMs, Lock lock);
// Wakes one waiter; with no waiter nothing is stored.
void ConditionSignal(Condition* cond);
