// Arbitrary bytes through the transport stream filter and the record reader behind it, as
// readerdump runs them: packet sizes stay sane and the run ends. The first byte asks for a
// seek.
#include <cstdint>
#include <cstdlib>

#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "sources/ts_stream.h"
#include "tests/sources/reader_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    DumpContext();
    DumpOptions options;
    options.Filter = CLASS_TSST;
    options.Class = CLASS_TSFM;
    options.BufferBlocks = 8;
    options.SeekMs = data[0] & 1 ? int64_t(data[0]) * 10 : -1;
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
    // Each transport packet carries at most 184 payload bytes, delivered once without a seek.
    if (options.SeekMs < 0 && total > int64_t(size))
        abort();
    return 0;
}
