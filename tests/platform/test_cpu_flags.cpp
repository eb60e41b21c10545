// The routine sets an identified caps word stands for.
#include "platform/cpu_flags.h"

#include <gtest/gtest.h>

#include "platform/cpu_identify.h"
#include "runtime/cpu.h"

namespace {

TEST(CpuFlagsFromCaps, EachCoreRunsTheSetsOfItsCaps) {
    struct Case {
        const char* Core;
        uint32_t Caps;
        uint32_t Flags;
    };
    // The XScale bit sets no flag of its own: the last two rows differ only in CPUCAPS_WMMX, and
    // CPU_FLAG_IWMMXT goes with that difference.
    const Case cases[] = {
        {"x86-64 (portable only)", CPUCAPS_BASE, 0},
        {"ARM926", CPUCAPS_BASE | CPUCAPS_DSP, CPU_FLAG_EDSP},
        {"ARM1136", CPUCAPS_BASE | CPUCAPS_DSP | CPUCAPS_ARMV6, CPU_FLAG_EDSP | CPU_FLAG_ARMV6},
        {"PXA270", CPUCAPS_BASE | CPUCAPS_DSP | CPUCAPS_XSCALE | CPUCAPS_WMMX,
         CPU_FLAG_EDSP | CPU_FLAG_IWMMXT},
        {"XScale without Wireless MMX", CPUCAPS_BASE | CPUCAPS_DSP | CPUCAPS_XSCALE, CPU_FLAG_EDSP},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the core's name says which row it was.
    for (const Case& c : cases)
        EXPECT_EQ(CpuFlagsFromCaps(c.Caps), c.Flags) << c.Core;
}

}  // namespace
