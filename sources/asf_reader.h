// RASF reads Advanced Systems Format files (ASF, WMV, WMA): the header objects give one
// stream per ASF stream with its format, the file's tags and its chapter markers; the data
// packets are cut into payloads that assemble whole media objects, one packet each, as
// chains of references into the reader's blocks (never copied). Seeking is the base's
// generic seek on the packet grid.
#pragma once

#include "engine/format_reader.h"

inline constexpr FourCC CLASS_RASF = FCC("RASF");

// A media object announcing more bytes than this is dropped with all its fragments.
inline constexpr int32_t ASF_MAX_OBJECT_BYTES = 16 << 20;
// One packet call scans at most this far for a complete object.
inline constexpr int32_t ASF_SCAN_BYTES = 32768;

// RASF.
extern const NodeMeta AsfReaderClassTable[];
