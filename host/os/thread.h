// Threads on pthreads, in the manner of the Windows CE thread functions.
#pragma once

#include "host/os/handle.h"
#include "host/os/types.h"

namespace host {

// A thread's start routine; its result is the thread's exit code.
using THREAD_START = int (*)(void* arg);

// Windows CE priority levels: 0 is the highest, 7 the lowest.
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 0;
constexpr int THREAD_PRIORITY_HIGHEST = 1;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 2;
constexpr int THREAD_PRIORITY_NORMAL = 3;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = 4;
constexpr int THREAD_PRIORITY_LOWEST = 5;
constexpr int THREAD_PRIORITY_ABOVE_IDLE = 6;
constexpr int THREAD_PRIORITY_IDLE = 7;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// Starts start(arg) at once at normal priority. Returns the thread's handle (wait on it,
// then CloseHandle), or null with ERROR_NOT_ENOUGH_MEMORY. threadId (optional) receives
// the thread's id.
HANDLE CreateThread(THREAD_START start, void* arg, DWORD* threadId);

// The exit code, or STILL_ACTIVE while the thread runs.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// The kernel's id of the calling thread (as ps and gdb show it).
DWORD GetCurrentThreadId();
// The id of this process, as GetWindowThreadProcessId reports it.
DWORD GetCurrentProcessId();
DWORD GetThreadId(HANDLE thread);

// A pseudo-handle standing for the calling thread; closing it does nothing.
HANDLE GetCurrentThread();

// The level last set (THREAD_PRIORITY_NORMAL for a new thread), whatever the system made
// of it; THREAD_PRIORITY_ERROR_RETURN for a null handle.
int GetThreadPriority(HANDLE thread);

// Stores the level (0..7, else FALSE with ERROR_INVALID_PARAMETER) and applies it as the
// thread's nice value where possible: levels below normal always, levels above normal
// only when the process has the right (otherwise the thread runs at normal).
BOOL SetThreadPriority(HANDLE thread, int level);

}  // namespace host
