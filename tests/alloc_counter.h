// Counts every heap allocation of a test binary between StartCounting and StopCounting. The
// binary is made with nuvo_alloc_test, which wraps malloc, calloc, realloc and free; the
// counter also replaces the global operator new.
#pragma once

namespace alloctest {

// Resets the count and starts counting.
void StartCounting();
// Stops counting and returns the allocations made since StartCounting.
int StopCounting();

}  // namespace alloctest
