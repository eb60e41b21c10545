// The AAC filter bank: inverse MDCT, windowing and overlap-add of one channel and frame, as
// routine sets of four entries indexed by window sequence. Every set has a portable C++
// model; the ARM build adds hand-written ARMv4 and ARMv6 sets, each bit for bit equal to the
// portable set of its rounding. The two roundings differ only in the sums of two products
// (rotations): ARMv4 keeps the high word of the 64-bit sum, ARMv6 adds the separately
// truncated high words of the multiply-high instructions.
#pragma once

#include <cstdint>

enum : int {
    AAC_ONLY_LONG = 0,
    AAC_LONG_START = 1,
    AAC_EIGHT_SHORT = 2,
    AAC_LONG_STOP = 3,
    AAC_WINDOW_SEQUENCES = 4,
};

enum : int {
    AAC_SHAPE_SINE = 0,
    AAC_SHAPE_KBD = 1,
};

enum : int {
    AAC_FB_SAMPLES = 1024,          // output samples per channel and frame
    AAC_FB_SCRATCH_WORDS = 1024,    // the working memory an entry needs besides the buffer
};

// One frame of one channel, in place. x points at the 1024 coefficients, which the entry
// replaces with the output samples; the 1024 words before x hold the overlap, carried to the
// next frame. The previous shape selects the rising window half, the current one the falling.
using AacFbEntry = void (*)(int shape, int prevShape, int32_t* x, int32_t* scratch);

struct AacFilterbank {
    AacFbEntry Entry[AAC_WINDOW_SEQUENCES];
};

// The portable sets: the product of every build on x86-64 and the references of the ARM sets.
const AacFilterbank* AacFilterbankPortableArmv4();
const AacFilterbank* AacFilterbankPortableArmv6();
// The set a core with these CPU_FLAG_* runs: ARMv6 with CPU_FLAG_ARMV6, else ARMv4 (in the
// ARM build the hand-written sets; on x86-64 the x86-64 sets of the ARMv4 rounding, SSE4.1
// where the core has it, else SSE2; elsewhere the portable models).
const AacFilterbank* AacFilterbankSelect(uint32_t cpuFlags);

#if defined(__x86_64__)
// The x86-64 sets, each bit for bit the portable set of the ARMv4 rounding: SSE2 (every
// x86-64 core) and SSE4.1 (only for a core that has it).
const AacFilterbank* AacFilterbankX86Sse2();
const AacFilterbank* AacFilterbankX86Sse41();
bool AacFilterbankX86HasSse41();
#endif

// Builds the windows and twiddles once per process; every function above calls it.
void AacFilterbankInitTables();
