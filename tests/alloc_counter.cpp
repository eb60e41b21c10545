/*
 * Stands between the test binary and the C heap: the linker's wrap option sends malloc, calloc,
 * realloc and free to the __wrap_ functions, which reach the real heap through the __real_ names.
 * Each allocation is first counted, then perhaps refused, and a block that was obtained is added
 * to the held bytes. The operator new replacements call __real_malloc directly, so they are
 * counted once and never refused on purpose. The switches and counters are atomics shared by all
 * threads.
 */
#include "tests/alloc_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
std::atomic<bool> g_failing{false};
std::atomic<int> g_allowed{-1};

// A negative g_allowed means no limit. Otherwise each call takes one from it and it stops at 0:
// after FailAfter(2) two calls pass and the third fails. The compare-exchange keeps two threads
// from both taking the last one.
bool Failing() {
    if (g_failing.load(std::memory_order_relaxed))
        return true;
    int allowed = g_allowed.load(std::memory_order_relaxed);
    while (allowed >= 0) {
        if (allowed == 0)
            return true;
        if (g_allowed.compare_exchange_weak(allowed, allowed - 1, std::memory_order_relaxed))
            return false;
    }
    return false;
}

void Count() {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}

std::atomic<bool> g_measuring{false};
std::atomic<long long> g_held{0};
std::atomic<long long> g_peak{0};

// A block taken (sign 1) or given back (-1) while measuring.
void Held(void* block, int sign) {
    if (!block || !g_measuring.load(std::memory_order_relaxed))
        return;
    // fetch_add returns the old total, so the change is added again to get the new one.
    const long long now = g_held.fetch_add(sign * (long long)malloc_usable_size(block), std::memory_order_relaxed) +
                          sign * (long long)malloc_usable_size(block);
    long long peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void* Taken(void* block) {
    Held(block, 1);
    return block;
}

// The size has to be read while the block is still allocated, so measuring comes before the free.
void GiveBack(void* block) {
    Held(block, -1);
    __real_free(block);
}

}  // namespace

namespace alloctest {

void StartCounting() {
    g_allocations = 0;
    g_counting = true;
}

int StopCounting() {
    g_counting = false;
    return g_allocations.load();
}

// Switching failures off also lifts a limit set by FailAfter.
void FailAllocations(bool fail) {
    g_failing = fail;
    if (!fail)
        g_allowed = -1;
}

void FailAfter(int allowed) { g_allowed = allowed; }

void StartMeasuring() {
    g_held = 0;
    g_peak = 0;
    g_measuring = true;
}

long long StopMeasuring() {
    g_measuring = false;
    return g_peak.load();
}

}  // namespace alloctest

extern "C" {
// A refused call still counts as an allocation.
void* __wrap_malloc(size_t size) {
    Count();
    return Failing() ? nullptr : Taken(__real_malloc(size));
}
void* __wrap_calloc(size_t count, size_t size) {
    Count();
    return Failing() ? nullptr : Taken(__real_calloc(count, size));
}
void* __wrap_realloc(void* block, size_t size) {
    Count();
    if (Failing())
        return nullptr;
    // The old block is taken off first, since its size can't be read once realloc has moved it.
    Held(block, -1);
    void* moved = __real_realloc(block, size);
    // A failed realloc keeps the old block (unless the size was 0, which frees it).
    Held(moved ? moved : size ? block : nullptr, 1);
    return moved;
}
void __wrap_free(void* block) { GiveBack(block); }
}

void* operator new(size_t size) {
    Count();
    // malloc(0) may return null, but operator new must not, hence at least one byte.
    if (void* block = __real_malloc(size ? size : 1))
        return Taken(block);
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    Count();
    return Taken(__real_malloc(size ? size : 1));
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* block) noexcept { GiveBack(block); }
void operator delete[](void* block) noexcept { GiveBack(block); }
void operator delete(void* block, size_t) noexcept { GiveBack(block); }
void operator delete[](void* block, size_t) noexcept { GiveBack(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { GiveBack(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { GiveBack(block); }
