/*
 * Backs a code allocator table with malloc and supplies the zeroed context the generator runs in.
 * The hooks cast the table pointer to the whole TestAllocator, so Table must stay its first
 * member, and they share its counters. The context is installed before CodeGenInit, and only when
 * no global one exists.
 */
#include "codegen_support.h"

#include <cstdlib>
#include <cstring>

#include "framework/context.h"
#include "runtime/context_global.h"

namespace {

void* TestAlloc(CodeAllocator* self, size_t size) {
    auto* a = reinterpret_cast<TestAllocator*>(self);
    if (a->FailAfter == 0)
        return nullptr;
    if (a->FailAfter > 0)
        --a->FailAfter;
    ++a->Live;
    return std::malloc(size);
}

void TestFree(CodeAllocator* self, void* block) {
    auto* a = reinterpret_cast<TestAllocator*>(self);
    --a->Live;
    std::free(block);
}

void* TestRealloc(CodeAllocator*, void* block, size_t size) {
    return std::realloc(block, size);
}

int TestLowMemory(CodeAllocator* self) {
    TestAllocator* allocator = reinterpret_cast<TestAllocator*>(self);
    // With LowMemoryRetries at 2, the calls return 1, 1, then 0, which ends the caller's retries.
    return ++allocator->LowMemoryCalls <= allocator->LowMemoryRetries;
}

alignas(Context) unsigned char g_contextBlock[sizeof(Context)];

}  // namespace

void TestAllocatorInit(TestAllocator* allocator) {
    *allocator = TestAllocator{};
    // Resetting the struct first clears counts left by an earlier test.
    allocator->Table = {TestAlloc, TestFree, TestRealloc, TestLowMemory};
}

void CodeGenTestContextSetUp() {
    if (ContextGetGlobal())
        return;
    std::memset(g_contextBlock, 0, sizeof(g_contextBlock));
    ContextSetGlobal(reinterpret_cast<Context*>(g_contextBlock));
    CodeGenInit();
}

std::vector<uint32_t> BufferWords(const CodeBuffer& buffer) {
    std::vector<uint32_t> words(buffer.Size / 4);
    if (buffer.Size)
        std::memcpy(words.data(), buffer.Code, words.size() * 4);
    return words;
}
