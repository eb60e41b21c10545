// WVPF reads WavPack files with the WavPack library: one PCM stream of at most two channels
// at the file's depth (24-bit samples go out as 32-bit ones), seeking by sample, an ID3v1
// tag as tags. Floating-point files are refused.
#pragma once

#include "engine/format_reader.h"

inline constexpr FourCC CLASS_WVPF = FCC("WVPF");

extern const NodeMeta WavPackReaderClassTable[];
