// The process heap, in the manner of the Windows CE heap functions.
#pragma once

#include <cstddef>

namespace host {

// A block of at least bytes (0 counts as 1, so success is never null); null when out of
// memory.
void* HeapAlloc(size_t bytes);
// Resizes, moving the contents when needed; null when out of memory (the block then stays
// valid). A null block allocates.
void* HeapReAlloc(void* block, size_t bytes);
// Null does nothing.
void HeapFree(void* block);

}  // namespace host
