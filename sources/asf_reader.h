// RASF reads Advanced Systems Format files (ASF, WMV, WMA): the header objects give one
// stream per ASF stream with its format, the file's tags and its chapter markers; the data
// packets are cut into payloads that assemble whole media objects, one packet each, as
// chains of references into the reader's blocks (never copied). Seeking is the base's
// generic seek on the packet grid.
#pragma once

#include "engine/format_reader.h"

inline constexpr FourCC CLASS_RASF = FCC("RASF");
// RASH reads the framed ASF a Windows Media server sends over HTTP: header chunks, then one
// data packet per data chunk. It starts playing and seeks by handing its input a Pragma
// request line and reopening it.
inline constexpr FourCC CLASS_RASH = FCC("RASH");
// RASM reads an input that delivers the ASF header and then fixed-size data packets, and that
// tells both sizes itself.
inline constexpr FourCC CLASS_RASM = FCC("RASM");

// Integer parameters of an input read by RASM.
enum : int {
    ASF_MMS_HEADER_BYTES = 0x2b0,   // get: the ASF header's size
    ASF_MMS_PACKET_BYTES = 0x2b1,   // get: the data packets' size
    ASF_MMS_START_TIME = 0xa0,      // set: the time (Tick) the next reopen at byte 0 starts at
};

// A media object announcing more bytes than this is dropped with all its fragments.
inline constexpr int32_t ASF_MAX_OBJECT_BYTES = 16 << 20;
// One packet call scans at most this far for a complete object.
inline constexpr int32_t ASF_SCAN_BYTES = 32768;

// RASF, RASH and RASM.
extern const NodeMeta AsfReaderClassTable[];
