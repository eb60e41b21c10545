// Arbitrary bytes through the ASF reader as readerdump runs it (a seek when the first byte
// asks for one): every packet delivered lies within the input and the run ends.
#include <cstdint>

#include "sources/asf_reader.h"
#include "tests/fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    DumpOptions options = FuzzReaderOptions(CLASS_RASF);
    options.SeekMs = data[0] & 1 ? int64_t(data[0]) * 20 : -1;
    FuzzCheckDeliveredOnce(FuzzRunReader(data, size, options), options, size);
    return 0;
}
