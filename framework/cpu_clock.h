// Processor clock measurement, behind the PLAT parameter "CPUMhz".
#pragma once

#include <cstdint>

// The processor clock in MHz, 0 when it cannot be measured.
int CpuMeasureMhz();

// Rounds a measured clock to the usual frequency next to it (415 -> 416, 399 -> 400,
// 134 -> 133 ...).
int CpuSnapMhz(int mhz);

#if defined(__arm__)
// Runs rounds of 100 single-cycle increments with the loop's decrement and branch, and
// returns the cycles spent: rounds x 103.
int64_t CpuTimingLoop(int rounds);
#endif
