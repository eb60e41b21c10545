// The allocator hooks kept in the context for libraries and subsystems that take them.
#include "framework/context.h"
#include "framework/node_broadcast.h"
#include "host/os/heap.h"

void* ContextAllocHook(CodeAllocator*, size_t size) { return host::HeapAlloc(size); }

void ContextFreeHook(CodeAllocator*, void* block) { host::HeapFree(block); }

void* ContextReallocHook(CodeAllocator*, void* block, size_t size) {
    return host::HeapReAlloc(block, size);
}

int ContextLowMemoryHook(CodeAllocator*) { return NodeReleaseMemory(); }
