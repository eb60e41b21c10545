// Operations common to every handle: waiting and closing.
#pragma once

#include "host/os/types.h"

namespace host {

// Waits until a thread has ended, a semaphore count could be taken or an event is set
// (an auto-reset event is reset again). timeoutMs may be INFINITE. Returns WAIT_OBJECT_0,
// WAIT_TIMEOUT, or WAIT_FAILED (ERROR_INVALID_HANDLE) for a null handle or one that cannot
// be waited on.
DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs);

// Drops this handle; the object goes when its last handle is closed (a thread's object
// also lives until the thread has ended). FALSE with ERROR_INVALID_HANDLE for null.
BOOL CloseHandle(HANDLE handle);

}  // namespace host
