/*
 * Decides from the processor's identified capabilities whether the routines can run, then tests
 * clamping on real output before asking the pack probe.
 */
#include "tests/video/idct/wmmx_test_support.h"

#include <cstdint>
#include <cstring>

#include "video/idct/motion_comp_wmmx.h"

#if defined(__arm__)
#include "platform/cpu_flags.h"
#include "platform/cpu_identify.h"
#include "runtime/cpu.h"
#endif

bool WmmxRuns() {
#if defined(__arm__)
    CpuInfo cpu{};
    CpuIdentify(&cpu);
    return CpuFlagsFromCaps(cpu.CPUCaps) & CPU_FLAG_IWMMXT;
#else
    return true;
#endif
}

bool WmmxSaturates() {
    if (!WmmxRuns())
        return false;
    alignas(8) uint8_t prediction[64];
    alignas(8) uint8_t up[64];
    alignas(8) uint8_t down[64];
    // Rows 0 to 3 hold 250 and rows 4 to 7 hold 5, so bytes 0 and 63 sample both halves.
    std::memset(prediction, 250, 32);
    std::memset(prediction + 32, 5, 32);
    IdctAddDcWmmx(10, up, 8, prediction);
    IdctAddDcWmmx(-10, down, 8, prediction);
    return up[0] == 255 && up[63] == 15 && down[0] == 240 && down[63] == 0 && WmmxPackSaturates();
}
