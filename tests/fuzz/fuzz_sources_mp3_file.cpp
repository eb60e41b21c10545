// Arbitrary bytes through the MPEG audio file reader, as readerdump runs it (the first byte
// picks a seek, which goes through the Xing or VBRI table when the input has one): every
// packet lies within the input and the run ends.
#include <cstdint>

#include "audio/mp3/mp3_file_reader.h"
#include "tests/fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    DumpOptions options = FuzzReaderOptions(CLASS_MP3_);
    options.SeekMs = data[0] & 2 ? int64_t(data[0]) * 40 : -1;
    FuzzCheckDeliveredOnce(FuzzRunReader(data, size, options), options, size);
    return 0;
}
