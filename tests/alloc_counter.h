// Counts every heap allocation of a test binary between StartCounting and StopCounting, and
// can make them fail. The binary is made with nuvo_alloc_test, which wraps malloc, calloc,
// realloc and free; the counter also replaces the global operator new.
#pragma once

namespace alloctest {

// Resets the count and starts counting.
void StartCounting();
// Stops counting and returns the allocations made since StartCounting.
int StopCounting();

// While set, malloc, calloc and realloc answer null (operator new is left alone).
void FailAllocations(bool fail);
// malloc, calloc and realloc succeed `allowed` more times and then answer null until
// FailAllocations(false) (a negative count: none fails).
void FailAfter(int allowed);

}  // namespace alloctest
