// RLE_, the RLE8 decoder, over fuzzed picture sizes and packets (kept_frame_fuzz.h).
#include "tests/fuzz/kept_frame_fuzz.h"
#include "video/rle_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kept_frame_fuzz::Run(RleClassTable, CLASS_RLE_, FCC("RLE8"), data, size);
}
