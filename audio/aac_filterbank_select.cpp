// The filter bank a core runs: chosen once, at decoder set-up, from the CPU flags.
#include "audio/aac_filterbank.h"
#include "runtime/cpu.h"

const AacFilterbank* AacFilterbankSelect(uint32_t cpuFlags)
{
    if (cpuFlags & CPU_FLAG_ARMV6)
        return AacFilterbankPortableArmv6();
    return AacFilterbankPortableArmv4();
}
