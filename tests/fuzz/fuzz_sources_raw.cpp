// Arbitrary bytes through the raw readers, as readerdump runs them: the first byte picks the
// AAC reader (its ID3 tag path) or the PNG picture reader, with or without a seek. Every packet
// lies within the input and the run ends.
#include <cstdint>

#include "sources/raw_reader.h"
#include "tests/fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    DumpOptions options = FuzzReaderOptions(data[0] & 1 ? CLASS_RPNG : CLASS_AAC_);
    options.SeekMs = data[0] & 2 ? int64_t(data[0]) * 10 : -1;
    FuzzCheckDeliveredOnce(FuzzRunReader(data, size, options), options, size);
    return 0;
}
