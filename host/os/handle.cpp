// WaitForSingleObject on threads, semaphores and events, and CloseHandle.
#include "host/os/handle.h"

#include "host/os/handle_object.h"

namespace host {

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD error) { t_lastError = error; }

DWORD HandleObject::Wait(DWORD)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

void HandleObject::Release()
{
    if (Refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs)
{
    if (!handle || handle == CurrentThreadPseudoHandle()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // As with kernel objects, a wait keeps its object alive even when the handle is closed.
    handle->AddRef();
    const DWORD result = handle->Wait(timeoutMs);
    handle->Release();
    return result;
}

BOOL CloseHandle(HANDLE handle)
{
    if (handle == CurrentThreadPseudoHandle())
        return TRUE;
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    handle->Release();
    return TRUE;
}

}  // namespace host
