// Arbitrary bytes through the Matroska reader, as readerdump runs it, with a seek chosen by
// the first byte (bit 0: seek; bit 1: precise; bit 2: by byte position; the rest scale the
// target): every packet delivered lies within the input and the run ends.
#include <cstdint>
#include <cstdlib>

#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "sources/matroska_reader.h"
#include "tests/sources/reader_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    DumpContext();
    DumpOptions options;
    options.Class = CLASS_MATR;
    options.BufferBlocks = 8;
    const bool seek = data[0] & 1;
    const bool byPosition = data[0] & 4;
    const int64_t scale = data[0] >> 3;
    options.SeekMs = seek && !byPosition ? scale * 500 : -1;
    options.SeekBytes = seek && byPosition ? int64_t(size) * scale / 32 : -1;
    options.SeekPrecise = (data[0] & 2) != 0;
    Node* input = NodeCreate(CLASS_MEMS);
    if (!input)
        return 0;
    NodeSet(input, STREAM_ATTACH, data + 1, size - 1);
    const DumpResult result = DumpReader(input, options);
    NodeDelete(input);
    int64_t total = 0;
    for (const DumpPacket& packet : result.Packets) {
        if (packet.Size < 0)
            abort();
        total += packet.Size;
    }
    // Without a seek every byte is delivered at most once.
    if (!seek && total > int64_t(size))
        abort();
    return 0;
}
