// The routine sets of runtime/cpu.h that an identified caps word stands for.
#include "platform/cpu_flags.h"

#include "platform/cpu_identify.h"
#include "runtime/cpu.h"

uint32_t CpuFlagsFromCaps(uint32_t caps) {
    struct Pair {
        uint32_t Cap;
        uint32_t Flag;
    };
    static constexpr Pair pairs[] = {
        {CPUCAPS_DSP, CPU_FLAG_EDSP},
        {CPUCAPS_ARMV6, CPU_FLAG_ARMV6},
        {CPUCAPS_WMMX, CPU_FLAG_IWMMXT},
    };
    uint32_t flags = 0;
    for (const Pair& pair : pairs) {
        if (caps & pair.Cap)
            flags |= pair.Flag;
    }
    return flags;
}
