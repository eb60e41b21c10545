#include "host/os/com.h"

#include <cstdlib>

namespace host {

namespace {

thread_local int initCount = 0;

}  // namespace

HRESULT CoInitializeEx(void*, DWORD)
{
    return initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (initCount > 0)
        --initCount;
}

int CoModelThreadCount() { return initCount; }

}  // namespace host

extern "C" void* CoTaskMemAlloc(size_t bytes)
{
    return malloc(bytes);
}

extern "C" void CoTaskMemFree(void* block)
{
    free(block);
}
