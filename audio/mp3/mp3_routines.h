// The MPEG audio routine table: the IMDCT with windowing and overlap-add of layer III, and
// the polyphase synthesis of every layer. Values are signed 32-bit with 27 fraction bits.
// A portable set exists in every build; the ARM build adds an ARMv4 and an ARMv6 set that
// reproduce it bit for bit, so output does not depend on the core the decoder runs on.
#pragma once

#include <cstdint>

enum : int {
    MP3_FRACTION_BITS = 27,
    MP3_SUBBANDS = 32,
    MP3_SUBBAND_LINES = 18,                               // spectral lines per subband
    MP3_GRANULE_VALUES = MP3_SUBBANDS * MP3_SUBBAND_LINES,  // 576: spectrum and overlap
    MP3_GRANULE_SLOTS = 18,                               // time slots one Imdct writes
    MP3_HISTORY_SLOTS = 16,
    MP3_HISTORY_VALUES = MP3_HISTORY_SLOTS * MP3_SUBBANDS,  // 512: value m of slot p at p + 16 m
    MP3_IMDCT_RESULT = 32,                                // what Imdct returns
};

// Layer III block types.
enum : int {
    MP3_BLOCK_NORMAL = 0,
    MP3_BLOCK_START = 1,
    MP3_BLOCK_SHORT = 2,
    MP3_BLOCK_STOP = 3,
};

// (spectrum, slots, overlap, block type, mixed): transforms one granule of one channel. The
// spectrum holds 576 values, 18 per subband, short blocks as line-major triplets (line k of
// windows 0, 1, 2 at 3k, 3k + 1, 3k + 2). Writes 18 time slots of 32 subband samples (slot t,
// subband s at 32 t + s) and the new overlap (576, odd subbands stored with their sign
// already inverted); returns MP3_IMDCT_RESULT.
using Mp3ImdctFunc = int (*)(const int32_t* spectrum, int32_t* slots, int32_t* overlap,
                             int blockType, int mixed);

// (slots, pcm, pcm end, history, phase): for each time slot of 32 subband samples writes 32
// PCM samples until pcm end (32 x the number of slots); returns the new phase (0..15).
using Mp3SynthFunc = int (*)(const int32_t* slots, int32_t* pcm, int32_t* pcmEnd,
                             int32_t* history, int phase);

struct Mp3Routines {
    Mp3ImdctFunc Imdct;
    Mp3SynthFunc Synth;
};

// The set for a CPUCaps word: on ARM the ARMv6 set when CPUCAPS_ARMV6 is present, else the
// ARMv4 set; on x86-64 the AVX2, else the SSE4.1, else the SSE2 set, as far as the core has them; the
// portable set everywhere else. The table is static and never null.
const Mp3Routines* Mp3RoutinesSelect(uint32_t cpuCaps);

// The portable set, on every build: the reference the other sets are checked against.
const Mp3Routines* Mp3RoutinesPortable();

#if defined(__x86_64__)
// The x86-64 sets, each bit for bit equal to the portable set: SSE2 (every x86-64 core),
// SSE4.1 and AVX2 (each only for a core that has it).
const Mp3Routines* Mp3RoutinesX86Sse2();
const Mp3Routines* Mp3RoutinesX86Sse41();
const Mp3Routines* Mp3RoutinesX86Avx2();
// Whether this core runs the SSE4.1 and the AVX2 set.
bool Mp3X86HasSse41();
bool Mp3X86HasAvx2();
#endif
