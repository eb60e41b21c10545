// The MPEG audio routine table (IMDCT, synthesis) and its selection by the CPU flags.
#include "audio/mp3/mp3_routines.h"

#include "platform/cpu_identify.h"

#if defined(__arm__)
#include "audio/mp3/mp3_routine_tables.h"

namespace {

// Picks one constant table of routine pointers, first by the platform of the build and then by
// what the CPU supports.
constexpr Mp3Routines kMp3Arm4 = {Mp3ImdctArm4, Mp3SynthArm4};
constexpr Mp3Routines kMp3Arm6 = {Mp3ImdctArm6, Mp3SynthArm6};

}  // namespace
#endif

#if defined(__x86_64__)
bool Mp3X86HasSse41()
{
    return __builtin_cpu_supports("sse4.1");
}

bool Mp3X86HasAvx2()
{
    return __builtin_cpu_supports("avx2");
}
#endif

const Mp3Routines* Mp3RoutinesSelect(uint32_t cpuCaps)
{
#if defined(__arm__)
    return cpuCaps & CPUCAPS_ARMV6 ? &kMp3Arm6 : &kMp3Arm4;
#elif defined(__x86_64__)
    (void)cpuCaps;
    // The widest set is tried first, since a core with AVX2 also has SSE4.1 and would otherwise
    // stop there. SSE2 needs no test, being part of x86-64 itself.
    if (Mp3X86HasAvx2())
        return Mp3RoutinesX86Avx2();
    return Mp3X86HasSse41() ? Mp3RoutinesX86Sse41() : Mp3RoutinesX86Sse2();
#else
    (void)cpuCaps;
    return Mp3RoutinesPortable();
#endif
}
