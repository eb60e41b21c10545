// Arbitrary bytes through the raw readers, as readerdump runs them: the first byte picks the
// AAC reader (its ID3 tag path) or the PNG picture reader, with or without a seek. Every packet
// lies within the input and the run ends.
#include <cstdint>
#include <cstdlib>

#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "sources/raw_reader.h"
#include "tests/sources/reader_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    DumpContext();
    DumpOptions options;
    options.Class = data[0] & 1 ? CLASS_RPNG : CLASS_AAC_;
    options.BufferBlocks = 8;
    options.SeekMs = data[0] & 2 ? int64_t(data[0]) * 10 : -1;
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
    if (options.SeekMs < 0 && total > int64_t(size))
        abort();
    return 0;
}
