// RAVI reads AVI files: RIFF "AVI " with OpenDML "AVIX" continuations, the idx1 index and
// OpenDML's two-level indexes, badly interleaved files (a far stream goes through the second
// ByteReader) and files with empty chunks (dropped frames keep their time slots). Every chunk,
// header or data, is handled by the packet call as the input reaches it.
#pragma once

#include "engine/format_reader.h"

inline constexpr FourCC CLASS_RAVI = FCC("RAVI");
// Message: the index cannot be used, seeking fails.
inline constexpr int RAVI_INDEX_CORRUPT = 0x100;

// RAVI.
extern const NodeMeta AviReaderClassTable[];
