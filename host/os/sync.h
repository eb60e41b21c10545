// Critical sections, semaphores, events, the named mutex and interlocked operations, in the
// manner of the Windows CE functions of the same names.
#pragma once

#include <pthread.h>

#include "host/os/handle.h"
#include "host/os/types.h"

namespace host {

// A recursive lock: the owning thread may enter again, and leaves as often as it entered.
struct CRITICAL_SECTION {
    pthread_mutex_t Mutex;
};

void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

// A counting semaphore: WaitForSingleObject takes one count (time-outs run on the
// monotonic clock). Null with ERROR_INVALID_PARAMETER unless 0 <= initial <= maximum and
// maximum > 0.
HANDLE CreateSemaphore(LONG initial, LONG maximum);
// Adds count (> 0); FALSE with ERROR_TOO_MANY_POSTS when that would pass the maximum (the
// count is then unchanged). previous (optional) receives the count before.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG count, LONG* previous);

// An event. A manual-reset event stays set until ResetEvent and releases every waiter; an
// auto-reset event releases one waiter and is reset by it. Events with a name are shared
// inside the process: creating an existing name opens that event (its reset mode and state
// unchanged) and sets ERROR_ALREADY_EXISTS, else the last error is ERROR_SUCCESS.
HANDLE CreateEvent(BOOL manualReset, BOOL initialState, const char16_t* name);
// Another handle to the named event, or null with ERROR_FILE_NOT_FOUND.
HANDLE OpenEvent(const char16_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// A mutex named across the processes of this user, used to find a running instance: a
// lock file "<name>.lock" in $XDG_RUNTIME_DIR (without it, in a private folder of the user
// in the system temporary folder), held with an exclusive flock while the handle is open.
// When another handle holds the name the result is still a handle, with
// ERROR_ALREADY_EXISTS; else the last error is ERROR_SUCCESS. Null with ERROR_ACCESS_DENIED
// when the folder cannot be used, ERROR_INVALID_PARAMETER for an empty name.
// WaitForSingleObject does not apply to it.
HANDLE CreateMutex(const char16_t* name);

// Interlocked operations (sequentially consistent); Increment and Decrement return the new
// value, Exchange and CompareExchange the previous one.
inline LONG InterlockedIncrement(volatile LONG* target)
{
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(volatile LONG* target)
{
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(volatile LONG* target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Stores exchange when *target equals comparand.
inline LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand)
{
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}

}  // namespace host
