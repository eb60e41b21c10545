// Processor clock measurement. CpuMeasureMhz itself is declared with the other services of
// the PLAT parameters in framework/platform_services.h.
#pragma once

#include <cstdint>

// Rounds a measured clock to the usual frequency next to it (415 -> 416, 399 -> 400,
// 134 -> 133 ...).
int CpuSnapMhz(int mhz);

#if defined(__arm__)
// Runs rounds of 100 single-cycle increments with the loop's decrement and branch, and
// returns the cycles spent: rounds x 103.
int64_t CpuTimingLoop(int rounds);
#endif
