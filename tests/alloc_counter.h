// Counts every heap allocation of a test binary between StartCounting and StopCounting,
// measures the peak of the bytes the heap holds between StartMeasuring and StopMeasuring, and
// can make allocations fail. The binary is made with nuvo_alloc_test, which wraps malloc, calloc,
// realloc and free; the counter also replaces the global operator new.
#pragma once

namespace alloctest {

// Resets the count and starts counting.
void StartCounting();
// Stops counting and returns the allocations made since StartCounting.
int StopCounting();

// Starts following the bytes the heap holds (the usable size of every block taken or given
// back, by any thread) from zero.
void StartMeasuring();
// Stops and returns the most bytes held above the start at any moment since StartMeasuring.
long long StopMeasuring();

// While set, malloc, calloc and realloc answer null (operator new is left alone).
void FailAllocations(bool fail);
// malloc, calloc and realloc succeed `allowed` more times and then answer null until
// FailAllocations(false) (a negative count: none fails).
void FailAfter(int allowed);

}  // namespace alloctest
