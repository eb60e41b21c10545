// UZIP: one zip member read as a stream, inflated on the fly from the archive stream.
#pragma once

#include <zlib.h>

#include "platform/zip_archive.h"

enum : int { ZIP_STORED = 0, ZIP_DEFLATED = 8 };

inline constexpr size_t ZIPSTREAM_INPUT = 4096;

struct ZipStream {
    Node Base;
    Node* Archive;         // not owned; shared with the archive and the other members
    z_stream Inflate;
    int Method;            // ZIP_STORED or ZIP_DEFLATED
    FilePos DataOffset;    // of the member data in the archive
    FilePos Length;        // uncompressed size ("Length", read-only)
    FilePos Position;      // in the member
    FilePos PendingSkip;   // bytes a forward seek left for the next read to skip
    uint8_t Input[ZIPSTREAM_INPUT];
};

// A new member stream reading from the archive's current position (already on the data).
Node* ZipStreamCreateFor(Node* archive, int method, FilePos dataOffset, FilePos length);

int ZipStreamRead(Node* stream, void* buffer, size_t count, size_t* read);
FilePos ZipStreamSeek(Node* stream, FilePos position, int origin);
