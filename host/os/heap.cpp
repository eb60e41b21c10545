// HeapAlloc, HeapReAlloc and HeapFree over malloc.
#include "host/os/heap.h"

#include <cstdlib>

namespace host {

void* HeapAlloc(size_t bytes) { return malloc(bytes ? bytes : 1); }

void* HeapReAlloc(void* block, size_t bytes) { return realloc(block, bytes ? bytes : 1); }

void HeapFree(void* block) { free(block); }

}  // namespace host
