// Private to host/: the object behind a HANDLE. Each kind of object (thread, semaphore,
// event, mutex) derives from HandleObject in the file that implements it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "host/os/types.h"

namespace host {

struct HandleObject {
    HandleObject() = default;
    HandleObject(const HandleObject&) = delete;
    HandleObject& operator=(const HandleObject&) = delete;
    virtual ~HandleObject() = default;

    // WAIT_OBJECT_0 or WAIT_TIMEOUT; objects that cannot be waited on answer WAIT_FAILED.
    virtual DWORD Wait(DWORD timeoutMs);

    void AddRef() { Refs.fetch_add(1, std::memory_order_relaxed); }
    // Deletes the object with its last reference.
    virtual void Release();

    std::atomic<int> Refs{1};
};

// The value GetCurrentThread answers: never an object's address (Win32 uses -2 too).
inline HANDLE CurrentThreadPseudoHandle() { return reinterpret_cast<HANDLE>(~uintptr_t(1)); }

// Waits on cv until ready() holds or timeoutMs (INFINITE: no limit) has passed on the
// monotonic clock; answers ready().
template <class Ready>
bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, DWORD timeoutMs,
             Ready ready)
{
    if (timeoutMs == INFINITE) {
        cv.wait(lock, ready);
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return cv.wait_until(lock, deadline, ready);
}

}  // namespace host
