// RWAV reads RIFF WAVE files (also with "RMP3" or "SDSS" in place of "RIFF"); its subclass
// RAIF reads AIFF and AIFC files. One audio stream whose data is one contiguous chunk: the
// chunks before it are parsed one per packet call, then the data goes out in slices of whole
// sample blocks. Times and seeking follow from the byte rate; MS and IMA ADPCM whose byte rate
// disagrees with their blocks (ffmpeg writes a nominal one) are timed by the samples per block.
#pragma once

#include "engine/format_reader.h"

inline constexpr FourCC CLASS_RWAV = FCC("RWAV");
inline constexpr FourCC CLASS_RAIF = FCC("RAIF");

// Bytes of one data slice at most (rounded down to whole blocks, at least one block).
inline constexpr int32_t WAV_SLICE_BYTES = 4096;

// RWAV and RAIF.
extern const NodeMeta WavReaderClassTable[];
