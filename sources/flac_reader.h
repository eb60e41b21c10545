// FLAC reads Free Lossless Audio files with libFLAC's stream decoder: one 16-bit PCM stream
// (deeper files scaled down), seeking by sample, Vorbis comments and an ID3v1 tag as tags.
#pragma once

#include "engine/format_reader.h"

inline constexpr FourCC CLASS_FLAC = FCC("FLAC");

extern const NodeMeta FlacReaderClassTable[];
