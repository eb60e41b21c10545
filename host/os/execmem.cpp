// Memory for generated code: read-write, then read-execute with the instruction cache flushed.
#include "host/os/execmem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace host {

namespace {

// Maps anonymous pages for generated code and switches them between writable and executable. The
// byte count given to CodeMemAlloc must come back in later calls, since each rounds it to pages
// again.
std::atomic<int> g_failAllocations{0};

size_t PageRound(size_t bytes)
{
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 5000 gives 9095 / 4096 = 2 pages, so 8192.
    return (bytes + page - 1) / page * page;
}

}  // namespace

void* CodeMemAlloc(size_t bytes)
{
    // The upper bound keeps PageRound from overflowing.
    if (bytes == 0 || bytes > SIZE_MAX / 2)
        return nullptr;
    // A failed exchange reloads left, so threads racing here cannot take the count below zero.
    for (int left = g_failAllocations.load(); left > 0;)
        if (g_failAllocations.compare_exchange_weak(left, left - 1))
            return nullptr;
    void* block = mmap(nullptr, PageRound(bytes), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

bool CodeMemUnprotect(void* block, size_t bytes)
{
    return mprotect(block, PageRound(bytes), PROT_READ | PROT_WRITE) == 0;
}

bool CodeMemProtect(void* block, size_t bytes)
{
    char* begin = static_cast<char*>(block);
    __builtin___clear_cache(begin, begin + bytes);
    return mprotect(block, PageRound(bytes), PROT_READ | PROT_EXEC) == 0;
}

void CodeMemFree(void* block, size_t bytes)
{
    if (block)
        munmap(block, PageRound(bytes));
}

void CodeMemFailAllocations(int count)
{
    g_failAllocations.store(count);
}

}  // namespace host
