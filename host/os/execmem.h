// Memory for generated machine code: written while read-write, run while read-execute.
#pragma once

#include <cstddef>

namespace host {

// Maps whole pages, read-write (zero-filled); null when the memory cannot be had.
void* CodeMemAlloc(size_t bytes);
// Makes the block read-write again so that its code can be rewritten.
bool CodeMemUnprotect(void* block, size_t bytes);
// Makes the block read-execute and makes the written code visible to the instruction
// stream (__builtin___clear_cache: ARM caches are not coherent with it). Call it after
// every rewrite before running the code.
bool CodeMemProtect(void* block, size_t bytes);
// Unmaps a block of CodeMemAlloc (bytes as allocated); null does nothing.
void CodeMemFree(void* block, size_t bytes);
// Test hook: the next count calls of CodeMemAlloc fail as if memory were exhausted.
void CodeMemFailAllocations(int count);

}  // namespace host
