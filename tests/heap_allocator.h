// A CodeAllocator over malloc for converters and blitters made outside a context.
#pragma once

#include <cstdlib>

#include "runtime/codegen_state.h"

inline CodeAllocator* HeapAllocator()
{
    static CodeAllocator allocator{
        [](CodeAllocator*, size_t size) { return std::malloc(size); },
        [](CodeAllocator*, void* block) { std::free(block); },
        [](CodeAllocator*, void* block, size_t size) { return std::realloc(block, size); },
        [](CodeAllocator*) { return 0; },
    };
    return &allocator;
}
