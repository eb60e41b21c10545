// COM's per-thread start and end. Nothing here creates objects: the count only lets callers
// pair their calls as the system expects.
#pragma once

#include <cstdint>

#include "host/os/types.h"

namespace host {

using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr DWORD COINIT_MULTITHREADED = 0x0;

// S_OK for the thread's first call, S_FALSE for each further one.
HRESULT CoInitializeEx(void* reserved, DWORD flags);
// Undoes one CoInitializeEx of the calling thread; nothing when none is left.
void CoUninitialize();

// For tests: the calling thread's count of calls not yet undone.
int CoModelThreadCount();

}  // namespace host
