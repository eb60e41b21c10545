// Basic types, constants and the per-thread error code of the host layer: our own stand-in
// for the Windows CE core services, with Win32-style names and values.
#pragma once

#include <cstdint>

namespace host {

struct HandleObject;
// A kernel-object handle (thread, semaphore, event, mutex); opaque to callers.
using HANDLE = HandleObject*;
using DWORD = uint32_t;
using LONG = int32_t;
using BOOL = int;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

constexpr DWORD INFINITE = 0xFFFFFFFF;

// Results of the wait functions.
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Exit code of a thread that is still running.
constexpr DWORD STILL_ACTIVE = 259;

// Error codes (GetLastError).
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_TOO_MANY_POSTS = 298;

// The calling thread's last error code, set by the host functions that document it.
DWORD GetLastError();
void SetLastError(DWORD error);
// Sets the last error and returns result: how a failing host call ends.
template <class T> T Fail(DWORD error, T result)
{
    SetLastError(error);
    return result;
}

}  // namespace host
