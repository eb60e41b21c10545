// The reader targets' common run: the first input byte picks the options (a seek and its
// kind, or the class), the rest is the file, run through the reader as readerdump runs it.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "tests/sources/reader_dump.h"

// Options for a run of the class with the small buffer every reader target uses.
inline DumpOptions FuzzReaderOptions(FourCC readerClass) {
    DumpOptions options;
    options.Class = readerClass;
    options.BufferBlocks = 8;
    return options;
}

// Runs the bytes after the first one through the reader; nothing when no stream could be made.
inline DumpResult FuzzRunReader(const uint8_t* data, size_t size, const DumpOptions& options) {
    DumpContext();
    Node* input = NodeCreate(CLASS_MEMS);
    if (!input)
        return {};
    NodeSet(input, STREAM_ATTACH, data + 1, size - 1);
    DumpResult result = DumpReader(input, options);
    NodeDelete(input);
    return result;
}

// Aborts on a packet of negative size, or when a run without a seek delivered more bytes than
// the input holds (every byte is delivered at most once).
inline void FuzzCheckDeliveredOnce(const DumpResult& result, const DumpOptions& options,
                                   size_t size) {
    int64_t total = 0;
    for (const DumpPacket& packet : result.Packets) {
        if (packet.Size < 0)
            abort();
        total += packet.Size;
    }
    if (options.SeekMs < 0 && options.SeekBytes < 0 && total > int64_t(size))
        abort();
}
