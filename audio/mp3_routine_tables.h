// The constants the MPEG audio routine sets share (written at build time by
// mp3_routine_tables.py) and the scales that go with them. The ARM sets read the same
// arrays by name, so they carry C linkage.
#pragma once

#include <cstdint>

enum : int {
    // The long IMDCT works at 1/256 of the input scale (the pre-multiplication holds its
    // factors divided by 16, every kept high word halves or quarters); the window product
    // is shifted back by this.
    MP3_IMDCT_LONG_SHIFT = 8,
    // The 12-point IMDCT: two halving products.
    MP3_IMDCT_SHORT_SHIFT = 2,
    MP3_IMDCT_WINDOW_LENGTH = 36,
    MP3_IMDCT_WINDOWS = 4 * MP3_IMDCT_WINDOW_LENGTH,  // one copy: the four block types
    // The matrixing output has 26 fraction bits; the history keeps 16, rounded.
    MP3_SYNTH_HISTORY_SHIFT = 10,
    // History (16 fraction bits) times the window (x 2^14) has 30; PCM keeps 27.
    MP3_SYNTH_PCM_SHIFT = 3,
    MP3_SYNTH_WINDOW_ENTRIES = 544,
    MP3_SYNTH_TAPS = 16,
    MP3_SYNTH_GROUP = MP3_SYNTH_TAPS + 1,  // the taps of one output, led by the last again
};

extern "C" {
// 1 / (2 cos(pi (2k + 1) / 72)) / 16, 31 fraction bits: the pre-multiplication that turns
// the 18-point DCT-IV into a DCT-II.
extern const int32_t Mp3ImdctPre[18];
// 9 x 9, row m: cos(pi m (2k + 1) / 18) and cos(pi (2m + 1)(2k + 1) / 36), 30 fraction bits.
extern const int32_t Mp3Dct9Even[81];
extern const int32_t Mp3Dct9Odd[81];
// 6 x 6 DCT-IV of the 12-point IMDCT: cos(pi (2n + 1)(2k + 1) / 24), 31 fraction bits.
extern const int32_t Mp3ImdctShortCos[36];
// Two copies of the four windows (block types 0-3, type 2 in its first 12 values), 31
// fraction bits, the transform's output signs folded in; the second copy has every odd value
// negated, for odd subbands.
extern const int32_t Mp3ImdctWindow[2 * MP3_IMDCT_WINDOWS];
// The DCT-IV matrices of the 32-point matrixing, sizes 16, 8, 4, 2, 1 one after the other:
// cos(pi (2m + 1)(2k + 1) / (4 size)), 31 fraction bits.
extern const int32_t Mp3SynthCos[341];
// The synthesis window x 2^14 with the matrixing's signs: 17 taps for output 0, then
// outputs j and 32 - j interleaved (j = 1..15), then output 16.
extern const int32_t Mp3SynthWindow[MP3_SYNTH_WINDOW_ENTRIES];
}
