#include "tests/alloc_counter.h"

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

void FailAllocations(bool fail) {
    g_failing = fail;
    if (!fail)
        g_allowed = -1;
}

void FailAfter(int allowed) { g_allowed = allowed; }

}  // namespace alloctest

extern "C" {
void* __wrap_malloc(size_t size) {
    Count();
    return Failing() ? nullptr : __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size) {
    Count();
    return Failing() ? nullptr : __real_calloc(count, size);
}
void* __wrap_realloc(void* block, size_t size) {
    Count();
    return Failing() ? nullptr : __real_realloc(block, size);
}
void __wrap_free(void* block) { __real_free(block); }
}

void* operator new(size_t size) {
    Count();
    if (void* block = __real_malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    Count();
    return __real_malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* block) noexcept { __real_free(block); }
void operator delete[](void* block) noexcept { __real_free(block); }
void operator delete(void* block, size_t) noexcept { __real_free(block); }
void operator delete[](void* block, size_t) noexcept { __real_free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { __real_free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { __real_free(block); }
