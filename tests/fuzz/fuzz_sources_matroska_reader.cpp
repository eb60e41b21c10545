// Arbitrary bytes through the Matroska reader, as readerdump runs it, with a seek chosen by
// the first byte (bit 0: seek; bit 1: precise; bit 2: by byte position; the rest scale the
// target): every packet delivered lies within the input and the run ends.
#include <cstdint>

#include "sources/matroska/matroska_reader.h"
#include "tests/fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    DumpOptions options = FuzzReaderOptions(CLASS_MATR);
    const bool seek = data[0] & 1;
    const bool byPosition = data[0] & 4;
    const int64_t scale = data[0] >> 3;
    options.SeekMs = seek && !byPosition ? scale * 500 : -1;
    options.SeekBytes = seek && byPosition ? int64_t(size) * scale / 32 : -1;
    options.SeekPrecise = (data[0] & 2) != 0;
    FuzzCheckDeliveredOnce(FuzzRunReader(data, size, options), options, size);
    return 0;
}
