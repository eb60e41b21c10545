// Zip archives read in place: ZipOpen finds the central directory in any seekable stream,
// ZipReadEntry walks its entries and ZipOpenEntry opens one member as a UZIP stream that
// decompresses on the fly.
//
// The archive stream's position is shared: members are read one at a time, each opened
// right before it is read, and the archive stream outlives them.
#pragma once

#include <cstdint>

#include "platform/stream.h"

inline constexpr FourCC CLASS_UZIP = FCC("UZIP");

struct ZipArchive {
    Node* Stream;      // not owned
    FilePos Next;      // offset of the next central-directory entry
    FilePos End;       // end of the central directory
};

struct ZipEntry {
    FilePos Offset;               // the member's local header
    // The central directory's sizes: the local header has zeros instead when the member
    // was written with a data descriptor (flag bit 3), as streaming writers do.
    uint32_t CompressedSize;
    uint32_t UncompressedSize;
};

// 1 when the central directory of a single-disk archive was found, else 0. With check set,
// the stream must begin (at its current position) with a local-header signature.
int ZipOpen(ZipArchive* archive, Node* stream, int check);
// 1 with the next entry's name (cut to 259 bytes, converted from the system code page) and
// its record; 0 at the end or on a bad record.
int ZipReadEntry(ZipArchive* archive, WChar* name, size_t capacity, ZipEntry* entry);
// A new UZIP stream positioned on the member's data, or null (bad header, method other
// than stored or deflate). Given back with StreamRelease.
Node* ZipOpenEntry(Node* stream, const ZipEntry* entry);

// The UZIP class table; registered after RESS.
extern const NodeMeta ZipStreamTable[];
