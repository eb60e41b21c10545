// CreateThread on pthreads: the int start routine, the exit code kept, ids, priority levels.
#include "host/os/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "host/os/handle_object.h"

namespace host {

namespace {

// Nice offsets of the levels 0..7 from the process's own nice value (normal, level 3).
constexpr int kNiceOffset[8] = {-15, -10, -5, 0, 5, 10, 15, 20};

int NiceOf(int level)
{
    static const int base = getpriority(PRIO_PROCESS, 0);
    const int nice = base + kNiceOffset[level];
    return nice < -20 ? -20 : nice > 19 ? 19 : nice;
}

struct ThreadObject final : HandleObject {
    DWORD Wait(DWORD timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(Mutex);
        return WaitFor(lock, Changed, timeoutMs, [this] { return Done; })
                   ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }

    THREAD_START Start = nullptr;
    void* Arg = nullptr;

    std::mutex Mutex;
    std::condition_variable Changed;  // Tid published, Done set
    DWORD Tid = 0;                    // 0 until the thread runs
    int Level = THREAD_PRIORITY_NORMAL;
    bool Done = false;
    DWORD ExitCode = STILL_ACTIVE;
};

// Applies a level to a running thread (the caller holds its Mutex). Raising above normal
// needs a right the process may lack; the thread then stays at normal.
void ApplyLevel(const ThreadObject& t)
{
    if (t.Done || t.Tid == 0)
        return;
    if (setpriority(PRIO_PROCESS, t.Tid, NiceOf(t.Level)) != 0 && t.Level < THREAD_PRIORITY_NORMAL)
        setpriority(PRIO_PROCESS, t.Tid, NiceOf(THREAD_PRIORITY_NORMAL));
}

thread_local ThreadObject* t_self = nullptr;

// The object of a thread that CreateThread did not start (the main thread, for one),
// made on first use and released when the thread ends.
struct ForeignThread {
    ~ForeignThread()
    {
        if (object)
            object->Release();
    }
    ThreadObject* object = nullptr;
};
thread_local ForeignThread t_foreign;

thread_local DWORD t_tid = 0;  // the kernel's id, read once per thread

// A forked child's only thread carries the forking thread's locals: give it its own id.
void ThreadsAfterForkInChild()
{
    t_tid = 0;
    if (t_self)
        t_self->Tid = DWORD(gettid());  // no lock: no other thread exists in the child
}

DWORD CurrentTid()
{
    if (t_tid == 0) {
        static const bool registered = pthread_atfork(nullptr, nullptr, ThreadsAfterForkInChild) == 0;
        (void)registered;
        t_tid = DWORD(gettid());
    }
    return t_tid;
}

ThreadObject* Self()
{
    if (!t_self) {
        t_foreign.object = new ThreadObject;
        t_foreign.object->Tid = CurrentTid();
        t_self = t_foreign.object;
    }
    return t_self;
}

ThreadObject* Resolve(HANDLE handle)
{
    if (handle == CurrentThreadPseudoHandle())
        return Self();
    return dynamic_cast<ThreadObject*>(handle);
}

void* ThreadMain(void* param)
{
    auto* t = static_cast<ThreadObject*>(param);
    t_self = t;
    {
        std::lock_guard<std::mutex> lock(t->Mutex);
        t->Tid = CurrentTid();
        // A new thread inherits its creator's nice value; it starts at its own level.
        ApplyLevel(*t);
    }
    t->Changed.notify_all();

    const int code = t->Start(t->Arg);

    {
        std::lock_guard<std::mutex> lock(t->Mutex);
        t->ExitCode = DWORD(code);
        t->Done = true;
    }
    t->Changed.notify_all();
    t_self = nullptr;
    t->Release();
    return nullptr;
}

}  // namespace

HANDLE CreateThread(THREAD_START start, void* arg, DWORD* threadId)
{
    auto* t = new (std::nothrow) ThreadObject;
    if (!t || !start) {
        delete t;
        SetLastError(start ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    t->Start = start;
    t->Arg = arg;
    t->Refs.store(2);  // the handle and the running thread

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    const int err = pthread_create(&id, &attr, ThreadMain, t);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete t;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId)
        *threadId = GetThreadId(t);
    return t;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode)
{
    ThreadObject* t = Resolve(thread);
    if (!t || !exitCode) {
        SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(t->Mutex);
    *exitCode = t->ExitCode;
    return TRUE;
}

DWORD GetCurrentThreadId() { return CurrentTid(); }

DWORD GetCurrentProcessId() { return DWORD(getpid()); }

DWORD GetThreadId(HANDLE thread)
{
    ThreadObject* t = Resolve(thread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::unique_lock<std::mutex> lock(t->Mutex);
    t->Changed.wait(lock, [t] { return t->Tid != 0; });
    return t->Tid;
}

HANDLE GetCurrentThread() { return CurrentThreadPseudoHandle(); }

int GetThreadPriority(HANDLE thread)
{
    ThreadObject* t = Resolve(thread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    std::lock_guard<std::mutex> lock(t->Mutex);
    return t->Level;
}

BOOL SetThreadPriority(HANDLE thread, int level)
{
    ThreadObject* t = Resolve(thread);
    if (!t || level < THREAD_PRIORITY_TIME_CRITICAL || level > THREAD_PRIORITY_IDLE) {
        SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(t->Mutex);
    t->Level = level;
    ApplyLevel(*t);
    return TRUE;
}

}  // namespace host
