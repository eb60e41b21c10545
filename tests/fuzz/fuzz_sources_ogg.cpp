// Arbitrary bytes through the Ogg reader, as readerdump runs it (the first byte picks a seek):
// the run ends and no packet is larger than the input.
#include <cstdint>
#include <cstdlib>

#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "sources/ogg_reader.h"
#include "tests/sources/reader_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    DumpContext();
    DumpOptions options;
    options.Class = CLASS_OGGV;
    options.BufferBlocks = 8;
    options.SeekMs = data[0] & 2 ? int64_t(data[0]) * 10 : -1;
    Node* input = NodeCreate(CLASS_MEMS);
    if (!input)
        return 0;
    NodeSet(input, STREAM_ATTACH, data + 1, size - 1);
    const DumpResult result = DumpReader(input, options);
    NodeDelete(input);
    for (const DumpPacket& packet : result.Packets)
        if (packet.Size < 0 || packet.Size > int64_t(size))
            abort();
    return 0;
}
