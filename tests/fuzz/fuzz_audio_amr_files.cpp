// Arbitrary bytes through the AMR file readers, as readerdump runs them: the first byte picks
// the narrowband or wideband reader, with or without a seek. The magic check and the frame walk
// of the byte-rate estimate stay within the input and the run ends.
#include <cstdint>

#include "audio/speech/amr_codec.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "tests/fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        ClassRegisterTable(ContextNode(DumpContext()), AmrNarrowbandClassTable);
        ClassRegisterTable(ContextNode(DumpContext()), AmrWidebandClassTable);
        return true;
    }();
    (void)ready;
    if (size < 1)
        return 0;
    DumpOptions options = FuzzReaderOptions(data[0] & 1 ? CLASS_AMFW : CLASS_AMFN);
    options.SeekMs = data[0] & 2 ? int64_t(data[0]) * 10 : -1;
    FuzzCheckDeliveredOnce(FuzzRunReader(data, size, options), options, size);
    return 0;
}
