// Arbitrary bytes through the transport stream filter and the record reader behind it, as
// readerdump runs them: packet sizes stay sane and the run ends. The first byte asks for a
// seek.
#include <cstdint>

#include "sources/ts_stream.h"
#include "tests/fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    DumpOptions options = FuzzReaderOptions(CLASS_TSFM);
    options.Filter = CLASS_TSST;
    options.SeekMs = data[0] & 1 ? int64_t(data[0]) * 10 : -1;
    FuzzCheckDeliveredOnce(FuzzRunReader(data, size, options), options, size);
    return 0;
}
