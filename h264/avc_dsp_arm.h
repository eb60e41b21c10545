// The processor-specific H.264 routine sets (ARM builds only): the ARMv6 set (motion
// compensation and the DC-only 4x4 transform) and the Wireless MMX set (motion compensation,
// the 4x4 transforms and the 4x4 bypass on transposed coefficients). AvcDspInit installs them
// by the processor's caps word; they write the bytes the portable routines write.
//
// The ARMv6 set reads the reference as aligned words and needs a pitch that is a multiple of
// 4 and destinations aligned to 4; the Wireless MMX set reads aligned 8-byte units and needs
// a pitch that is a multiple of 8 and 8x8 and 16x16 destinations aligned to 8. Both read a
// few bytes beside the filter window (at most 3 before and 4 after it for ARMv6, 7 and 11 for
// Wireless MMX), which the picture borders and the motion-vector clamp keep inside the picture.
#pragma once

#include "h264/avc_dsp.h"

// The ARMv6 set: all 96 luma entries; chroma entries 1, 2, 4, 5 (0 and 3 are null).
struct AvcArmv6Set {
    AvcMcLumaFn McLuma[96];
    AvcMcChromaFn McChroma[6];
    AvcIdctDcFn IdctDc4x4Add;
};

// The Wireless MMX set, reading 4x4 coefficients and residuals in transposed order (layout 32).
struct AvcWmmxSet {
    AvcMcLumaFn McLuma[96];
    AvcMcChromaFn McChroma[6];
    AvcIdctDcFn IdctDc4x4Add;
    AvcIdctFn Idct4x4Add;
    AvcBypass4x4Fn BypassAdd4x4;
};

// The slots of a set, as AvcDspInit's steps put them over the portable table (Wireless MMX
// also sets ScanLayout4x4 to 32); tests install other builds of a set through them.
void AvcDspInstallArmv6(AvcDspTable* dsp, const AvcArmv6Set* set);
void AvcDspInstallWmmx(AvcDspTable* dsp, const AvcWmmxSet* set);

#if defined(__arm__)
extern const AvcArmv6Set AvcRoutinesArmv6;
extern const AvcWmmxSet AvcRoutinesWmmx;
#endif
