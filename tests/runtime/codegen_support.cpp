/*
 * Supplies the generator with a malloc-backed allocator that counts live blocks and fails on
 * request. The callbacks cast the CodeAllocator pointer back to its TestAllocator, so Table must
 * stay the first member.
 */
#include "tests/runtime/codegen_support.h"

#include <cstdlib>
#include <cstring>


namespace {

void* TestAlloc(CodeAllocator* self, size_t size) {
    auto* a = reinterpret_cast<TestAllocator*>(self);
    if (a->FailAfter == 0)
        return nullptr;
    // With FailAfter at 2, two allocations succeed and the third is refused; -1 passes both tests
    // unchanged.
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
    // A resized block is still one block, so Live stays as it is.
    return std::realloc(block, size);
}

int TestLowMemory(CodeAllocator* self) {
    TestAllocator* allocator = reinterpret_cast<TestAllocator*>(self);
    // With LowMemoryRetries at 2, calls one and two return 1 and the third 0.
    return ++allocator->LowMemoryCalls <= allocator->LowMemoryRetries;
}

}  // namespace

void TestAllocatorInit(TestAllocator* allocator) {
    *allocator = TestAllocator{};
    allocator->Table = {TestAlloc, TestFree, TestRealloc, TestLowMemory};
}

void CodeGenTestSetUp() {
    static const bool started = [] {
        CodeGenInit();
        return true;
    }();
    (void)started;
}

std::vector<uint32_t> BufferWords(const CodeBuffer& buffer) {
    std::vector<uint32_t> words(buffer.Size / 4);
    if (buffer.Size)
        std::memcpy(words.data(), buffer.Code, words.size() * 4);
    return words;
}
