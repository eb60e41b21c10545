// The filter bank a core runs: chosen once, at decoder set-up, from the CPU flags.
#include "audio/aac/aac_filterbank.h"
#include "runtime/cpu.h"

#if defined(__arm__)
extern "C" const AacFilterbank AacFbTable_armv4;
extern "C" const AacFilterbank AacFbTable_armv6;
#endif

#if defined(__x86_64__)
bool AacFilterbankX86HasSse41()
{
    return __builtin_cpu_supports("sse4.1");
}
#endif

const AacFilterbank* AacFilterbankSelect(uint32_t cpuFlags)
{
#if defined(__arm__)
    AacFilterbankInitTables();
    return (cpuFlags & CPU_FLAG_ARMV6) ? &AacFbTable_armv6 : &AacFbTable_armv4;
#else
    if (cpuFlags & CPU_FLAG_ARMV6)
        return AacFilterbankPortableArmv6();
#if defined(__x86_64__)
    return AacFilterbankX86HasSse41() ? AacFilterbankX86Sse41() : AacFilterbankX86Sse2();
#else
    return AacFilterbankPortableArmv4();
#endif
#endif
}
