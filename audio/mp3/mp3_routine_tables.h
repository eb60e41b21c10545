// The scales that go with the constants of the MPEG audio routine sets (generated at build
// time by engine/tables/mpa.py: Mp3ImdctPre, Mp3Dct9Even/Odd, Mp3ImdctShortCos,
// Mp3ImdctWindow, Mp3SynthCos, Mp3SynthWindow), and the ARM sets' routines. The ARM sets read
// the arrays by name: global-namespace arrays keep their plain symbol names.
#pragma once

#include <cstdint>

#include "tables/mpa_tables.h"

enum : int {
    // The long IMDCT works at 1/32 of the input scale: the pre-multiplication holds its
    // factors (up to 11.5) divided by 16 and its high word is shifted up by
    // MP3_IMDCT_PRE_SHIFT, the 9-point transforms and the window halve. Truncation error
    // grows with that loss, while the pairs (k, 17 - k) must stay below 2^31 for spectral
    // values up to 10; the window product is shifted back by MP3_IMDCT_LONG_SHIFT.
    MP3_IMDCT_PRE_SHIFT = 2,
    MP3_IMDCT_LONG_SHIFT = 5,
    // The 12-point IMDCT: two halving products.
    MP3_IMDCT_SHORT_SHIFT = 2,
    MP3_IMDCT_WINDOW_LENGTH = 36,
    MP3_IMDCT_WINDOWS = 4 * MP3_IMDCT_WINDOW_LENGTH,  // one copy: the four block types
    // The matrixing output has 26 fraction bits; the history keeps 16, rounded.
    MP3_SYNTH_HISTORY_SHIFT = 10,
    // History (16 fraction bits) times the window (x 2^14) has 30; PCM keeps 27.
    MP3_SYNTH_PCM_SHIFT = 3,
    MP3_SYNTH_TAPS = 16,
    MP3_SYNTH_GROUP = MP3_SYNTH_TAPS + 1,  // the taps of one output, led by the last again
};

// The portable set's long IMDCT of subbands 0..count-1 (the window parity follows the subband
// index, so a later start must be even) and short IMDCT of one subband, for the sets that do
// only part of the work themselves.
void Mp3ImdctLongPortable(const int32_t* spectrum, int32_t* slots, int32_t* overlap, int count,
                          int blockType);
void Mp3ImdctShortPortable(const int32_t* spectrum, int32_t* slots, int32_t* overlap, int subband);

#if defined(__arm__)
// The ARM sets (mp3_routines_arm.inc): the two entries, and the routines they are built of,
// with the arguments of the portable ones.
extern "C" {
int Mp3ImdctArm4(const int32_t* spectrum, int32_t* slots, int32_t* overlap, int blockType,
                 int mixed);
int Mp3SynthArm4(const int32_t* slots, int32_t* pcm, int32_t* pcmEnd, int32_t* history,
                 int phase);
void Mp3ImdctLongArm4(const int32_t* spectrum, int32_t* slots, int32_t* overlap, int count,
                      int blockType);
void Mp3ImdctShortArm4(const int32_t* spectrum, int32_t* slots, int32_t* overlap, int subband);
void Mp3Dct9Arm4(const int32_t* in, int32_t* out, const int32_t* matrix);
int Mp3ImdctArm6(const int32_t* spectrum, int32_t* slots, int32_t* overlap, int blockType,
                 int mixed);
int Mp3SynthArm6(const int32_t* slots, int32_t* pcm, int32_t* pcmEnd, int32_t* history,
                 int phase);
void Mp3ImdctLongArm6(const int32_t* spectrum, int32_t* slots, int32_t* overlap, int count,
                      int blockType);
void Mp3ImdctShortArm6(const int32_t* spectrum, int32_t* slots, int32_t* overlap, int subband);
void Mp3Dct9Arm6(const int32_t* in, int32_t* out, const int32_t* matrix);
}
#endif
