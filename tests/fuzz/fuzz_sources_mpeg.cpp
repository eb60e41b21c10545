// Arbitrary bytes through the MPEG program stream reader, as readerdump runs it: every packet
// delivered lies within the input and the run ends. The first byte asks for a seek.
#include <cstdint>

#include "sources/mpeg_reader.h"
#include "tests/fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    DumpOptions options = FuzzReaderOptions(CLASS_MPEG);
    options.SeekMs = data[0] & 1 ? int64_t(data[0]) * 10 : -1;
    FuzzCheckDeliveredOnce(FuzzRunReader(data, size, options), options, size);
    return 0;
}
