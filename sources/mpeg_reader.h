// MPEG reads MPEG-1 system streams, MPEG-2 program streams (MPG, VOB) and RIFF CDXA video CD
// tracks, whose sector headers the start-code search passes over. There is no header to
// parse: each packet call turns one PES packet into one packet, and a stream is made the first
// time its id comes with a timestamp. Times count from the first timestamp; seeking is the
// base's generic seek.
#pragma once

#include "engine/format_reader.h"

inline constexpr FourCC CLASS_MPEG = FCC("MPEG");

// Bytes one packet call searches for a start code.
inline constexpr int32_t MPEG_SEARCH_BYTES = 16384;
// Bytes parsed before the first seek is allowed: streams appear as their packets come.
inline constexpr FilePos MPEG_SEEK_THRESHOLD = 0x20000;
// Message number: scrambled (encrypted) content.
inline constexpr int MPEG_MSG_ENCRYPTED = 0x200;

// The 33-bit PES timestamp that begins with byte `first` and goes on with two big-endian
// 16-bit words read from br.
int64_t MpegReadTimestamp(ByteReader* br, int first);

extern const NodeMeta MpegReaderClassTable[];
