// Arbitrary bytes through the AVI reader, as readerdump runs it, with a seek chosen by the
// first byte: every packet delivered lies within the input and the run ends.
#include <cstdint>

#include "sources/avi_reader.h"
#include "tests/fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    DumpOptions options = FuzzReaderOptions(CLASS_RAVI);
    options.SeekMs = data[0] & 1 ? int64_t(data[0] >> 2) * 100 : -1;
    options.SeekPrecise = (data[0] & 2) != 0;
    FuzzCheckDeliveredOnce(FuzzRunReader(data, size, options), options, size);
    return 0;
}
