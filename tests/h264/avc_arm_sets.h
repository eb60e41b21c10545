// The processor-specific H.264 routine sets in the tests: which of them this core runs, the
// model build of the Wireless MMX set (its own source compiled against the model of the
// intrinsics, tests/runtime/iwmmxt_model.h, which runs everywhere and counts the lanes its
// instructions saturate), and the hook that installs that build in a decoder.
#pragma once

#include <cstdint>
#include <cstring>

#include "h264/avc_decoder.h"
#include "h264/avc_dsp.h"
#include "h264/avc_dsp_arm.h"
#include "h264/avc_recon.h"
#include "h264/avc_slice_context.h"
#include "platform/cpu_identify.h"

// The model build of the Wireless MMX set (library avc_wmmx_model).
extern const AvcWmmxSet AvcRoutinesWmmxModel;
// Lanes the model build's instructions clamped since the last clearing.
unsigned long AvcWmmxModelSaturations();
void AvcWmmxModelClearSaturations();

// The portable table with the model build of the Wireless MMX set over it.
inline void AvcDspInitWmmxModel(AvcDspTable* dsp) {
    AvcDspInitPortable(dsp);
    AvcDspInstallWmmx(dsp, &AvcRoutinesWmmxModel);
}

// Installs the model build in every slice context of an initialised decoder, before its first
// unit (so that scaling lists are parsed in the set's layout as well).
inline void AvcInstallWmmxModel(AvcDecoder* decoder) {
    for (AvcSliceContext* slice = decoder->FreeSliceContexts; slice; slice = slice->Next) {
        AvcDspInstallWmmx(&slice->Dsp, &AvcRoutinesWmmxModel);
        slice->ScanLayout4x4 = slice->Dsp.ScanLayout4x4;
        AvcReconInit(&slice->Recon, &slice->Mb, &slice->Refs, &slice->Dsp);
    }
}

// The caps bits (CPUCAPS_ARMV6, CPUCAPS_WMMX) of this core; on x86-64 none of them.
inline uint32_t AvcCoreCaps() {
#if defined(__arm__)
    CpuInfo cpu{};
    CpuIdentify(&cpu);
    return cpu.CPUCaps & (CPUCAPS_ARMV6 | CPUCAPS_WMMX);
#else
    return 0;
#endif
}

// Whether the real Wireless MMX set's narrowing packs saturate here (250 + 10 gives 255,
// 5 - 10 gives 0 through WPACKHUS): on hardware they do, qemu 7.2 truncates instead. Only
// then are the real routines judged on inputs where they saturate.
inline bool AvcWmmxPacksSaturate() {
#if defined(__arm__)
    if (!(AvcCoreCaps() & CPUCAPS_WMMX))
        return false;
    alignas(8) uint8_t up[4 * AVC_WORK_STRIDE];
    alignas(8) uint8_t down[4 * AVC_WORK_STRIDE];
    memset(up, 250, sizeof up);
    memset(down, 5, sizeof down);
    AvcRoutinesWmmx.IdctDc4x4Add(up, 10 * 64);
    AvcRoutinesWmmx.IdctDc4x4Add(down, -10 * 64);
    return up[0] == 255 && up[3 * AVC_WORK_STRIDE + 3] == 255 && down[0] == 0 && down[3 * AVC_WORK_STRIDE + 3] == 0;
#else
    return false;
#endif
}

// Whether a McLuma case of the Wireless MMX set aligns a source row by WALIGNR with k = 0,
// which qemu 7.2 computes wrongly: the horizontal and centre passes align from src - 2, the
// 8-wide vertical pass from its source (src, or src + 1 one column right); the copies branch
// around k = 0, and the 4-wide vertical pass and chroma shift 64-bit words instead.
inline bool AvcWmmxAlignsByZero(int index, const uint8_t* src) {
    const int n = 4 << (index / 16 % 3);
    const int p = index % 16;
    const int dx = p % 4, dy = p / 4;
    auto zero = [](const uint8_t* at) { return (reinterpret_cast<uintptr_t>(at) & 7) == 0; };
    if (p == 0)
        return false;
    if (dx != 0 && zero(src - 2))
        return true;
    const bool vertical8 = n != 4 && dy != 0 && p != 6 && p != 10 && p != 14;
    if (vertical8 && zero(dx == 3 ? src + 1 : src))
        return true;
    return false;
}
