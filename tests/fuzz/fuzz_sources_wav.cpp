// Arbitrary bytes through the WAV or AIFF reader (chosen by the first byte), as readerdump runs
// it: every packet delivered lies within the input and the run ends.
#include <cstdint>

#include "sources/wav_reader.h"
#include "tests/fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    DumpOptions options = FuzzReaderOptions(data[0] & 1 ? CLASS_RAIF : CLASS_RWAV);
    options.SeekMs = data[0] & 2 ? int64_t(data[0]) * 10 : -1;
    FuzzCheckDeliveredOnce(FuzzRunReader(data, size, options), options, size);
    return 0;
}
