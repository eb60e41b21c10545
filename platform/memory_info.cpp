// The device's memory queries.
#include "platform/memory_info.h"

#include "host/os/fault_guard.h"
#include "host/os/system_info.h"

namespace {

// Answers memory queries through the host and finds readable runs by probing page by page.
constexpr uintptr_t VM_PAGE = 4096;

}  // namespace

uint64_t MemoryGetAvailable()
{
    return host::GetAvailablePhysicalMemory();
}

int MemoryIsReadable(const void* address, size_t size)
{
    return host::IsBadReadPtr(address, size) ? 0 : 1;
}

void MemoryGetReadableRange(const void* address, uintptr_t* start, uintptr_t* end,
                            size_t* pageSize)
{
    *pageSize = VM_PAGE;
    // Rounds down to the page start: 0x12345 becomes 0x12000.
    uintptr_t page = reinterpret_cast<uintptr_t>(address) & ~(VM_PAGE - 1);
    uintptr_t low = page;
    // The first test stops at address 0 before the subtraction could wrap.
    while (low >= VM_PAGE && MemoryIsReadable(reinterpret_cast<void*>(low - VM_PAGE), 1))
        low -= VM_PAGE;
    uintptr_t high = page;
    // The sum wraps at the top of the address space, which ends the loop.
    while (high + VM_PAGE > high && MemoryIsReadable(reinterpret_cast<void*>(high), 1))
        high += VM_PAGE;
    *start = low;
    *end = high;
}
