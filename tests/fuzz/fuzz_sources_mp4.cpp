// Arbitrary bytes through the MP4 reader, as readerdump runs it (the first byte picks a seek
// and its kind): the run ends and no packet is larger than the input.
#include <cstdint>
#include <cstdlib>

#include "sources/mp4_reader.h"
#include "tests/fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    DumpOptions options = FuzzReaderOptions(CLASS_MP4F);
    options.SeekMs = data[0] & 2 ? int64_t(data[0]) * 10 : -1;
    options.SeekPrecise = data[0] & 4;
    // Tables may name the same bytes twice, but no packet is larger than the input.
    const DumpResult result = FuzzRunReader(data, size, options);
    for (const DumpPacket& packet : result.Packets)
        if (packet.Size < 0 || packet.Size > int64_t(size))
            abort();
    return 0;
}
