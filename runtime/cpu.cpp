// The CPU feature flags that choose routine sets, narrowed by a mask in tests and the routine
// checker.
#include "runtime/cpu.h"

#include <atomic>

namespace {

std::atomic<uint32_t> g_identified{0};
std::atomic<uint32_t> g_mask{CPU_FLAG_ALL};

}  // namespace

void CpuSetFlags(uint32_t identified) {
    g_identified.store(identified & CPU_FLAG_ALL, std::memory_order_relaxed);
}

uint32_t CpuGetFlags() {
    return g_identified.load(std::memory_order_relaxed) & g_mask.load(std::memory_order_relaxed);
}

void CpuSetFlagsMask(uint32_t mask) {
    g_mask.store(mask, std::memory_order_relaxed);
}
