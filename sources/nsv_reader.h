// RNSV reads NSV files and streams: an optional "NSVf" file header, then frames, each a sync
// frame ("NSVs" with the stream FourCCs, picture size, frame rate and A/V offset) or a plain
// frame, carrying auxiliary chunks, one video and one audio payload. Streams appear with the
// first payload of a known FourCC. H.264 video is timed by counting its pictures; otherwise
// only a stream's first packet carries a time. After the start and after seeks nothing is
// delivered before a sync frame; a seek behind the file's last sync frame lands on that one.
#pragma once

#include "engine/format_reader.h"

inline constexpr FourCC CLASS_RNSV = FCC("RNSV");

// Bytes one packet call reads at most without finding a payload.
inline constexpr int32_t NSV_SEARCH_BYTES = 32768;
inline constexpr int32_t NSV_MAX_AUDIO = 32768;
inline constexpr int32_t NSV_MAX_AUX = 32768;
inline constexpr int32_t NSV_MAX_VIDEO = 524288;
// Bytes parsed before the first seek is allowed.
inline constexpr FilePos NSV_SEEK_THRESHOLD = 0x20000;

// The frame rate a sync frame's rate byte stands for, as numerator / denominator.
void NsvFrameRate(int rate, int32_t* num, int32_t* den);

extern const NodeMeta NsvReaderClassTable[];
