// MP4F reads ISO base media files and QuickTime movies (MP4, M4A, M4B, M4V, 3GP, 3G2, K3G,
// MOV, MQV). Its init walks the atom tree once: one stream per usable track with its sample
// tables in compact form (mp4_tables.h), metadata items, chapters and compressed movie
// headers. Packets come chunk by chunk in file order over both ByteReaders; seeks walk the
// tables of the main stream to a key sample.
//
// A cover inside a zlib-compressed movie header has no place in the file to be read from: its
// bytes are copied out and published as the picture stream when the reader opens; other covers are
// named by their place in the file.
#pragma once

#include "engine/format_reader.h"

inline constexpr FourCC CLASS_MP4F = FCC("MP4F");
// Message: the sample descriptions of one track name different formats.
inline constexpr int MP4F_MSG_MIXED_FORMATS = 0x201;
// Atom payloads that become memory (codec configuration, compressed movie headers) at most.
inline constexpr int64_t MP4_MAX_ATOM_DATA = 16 << 20;

extern const NodeMeta Mp4ReaderClassTable[];
