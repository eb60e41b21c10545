// MPCF reads Musepack files (SV7 and SV8) with libmpcdec: one PCM stream of 32-bit samples
// with 29 fraction bits, seeking by sample, ID3v1 and leading ID3v2 tags as tags.
#pragma once

#include "engine/format_reader.h"

inline constexpr FourCC CLASS_MPCF = FCC("MPCF");

extern const NodeMeta MusepackReaderClassTable[];
