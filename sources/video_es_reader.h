// MVES reads files that hold a bare video bitstream without a container (MPEG-1/2, MPEG-4
// part 2, H.263): one video stream named by the bitstream's first bytes, cut into packets of
// whatever is buffered; the codec finds the frames. Only the start and a seek's landing carry
// a time, and a seek by time needs the byte rate the codec has published.
#pragma once

#include "engine/format_reader.h"

inline constexpr FourCC CLASS_MVES = FCC("MVES");

// Bytes of one packet at most.
inline constexpr int32_t MVES_PACKET_BYTES = 4096;

extern const NodeMeta VideoEsReaderClassTable[];
