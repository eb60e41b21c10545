// The routine checker's entry: this core's identified flags, then every family.
#include <iterator>

#include "families.h"
#include "platform/cpu_flags.h"
#include "platform/cpu_identify.h"
#include "runtime/cpu.h"

namespace {

// The code generator emits ARMv5TE (QADD, PLD), so its routines need the edsp set.
const RoutineFamily FAMILIES[] = {
    {"codegen_arm", CPU_FLAG_EDSP, CheckCodeGenArm},
    {"codegen_schedule_arm", CPU_FLAG_EDSP, CheckCodeGenScheduleArm},
    {"codegen_iwmmxt", CPU_FLAG_IWMMXT, CheckCodeGenIwmmxt},
    {"codegen_schedule_iwmmxt", CPU_FLAG_IWMMXT, CheckCodeGenScheduleIwmmxt},
    {"converter", 0, CheckConverter},
    // On ARM the portable slot holds the ARMv4 MPEG audio set, which every core runs.
    {"mp3_imdct", 0, CheckMp3Imdct},
    {"mp3_synth", 0, CheckMp3Synth},
    {"mp3_imdct", CPU_FLAG_ARMV6, CheckMp3Imdct},
    {"mp3_synth", CPU_FLAG_ARMV6, CheckMp3Synth},
    {"aac_filterbank", 0, CheckAacFilterbank},
    {"aac_filterbank", CPU_FLAG_ARMV6, CheckAacFilterbank},
    {"idct_kernels", 0, CheckIdctKernels},
    {"motion_comp", 0, CheckMotionComp},
    {"motion_comp_wmmx", CPU_FLAG_IWMMXT, CheckMotionCompWmmx},
    {"qpel", 0, CheckQpel},
    {"mpeg4_dequant", 0, CheckMpeg4Dequant},
    {"blit", 0, CheckBlit},
    {"blit", CPU_FLAG_EDSP, CheckBlit},
    {"blit", CPU_FLAG_IWMMXT, CheckBlit},
    {"avc_dsp", 0, CheckAvcDsp},
    {"avc_dsp", CPU_FLAG_ARMV6, CheckAvcDsp},
    {"avc_dsp", CPU_FLAG_IWMMXT, CheckAvcDsp},
    {"screen_rows", 0, CheckScreenRows},
};

}  // namespace

int main(int argc, char** argv) {
    CpuInfo cpu{};
    CpuIdentify(&cpu);
    CpuSetFlags(CpuFlagsFromCaps(cpu.CPUCaps));
    return RoutinesRun(FAMILIES, std::size(FAMILIES), argc, argv);
}
