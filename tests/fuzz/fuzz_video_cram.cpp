// CRAM, the Microsoft Video 1 decoder, over fuzzed picture sizes and packets
// (kept_frame_fuzz.h).
#include "tests/fuzz/kept_frame_fuzz.h"
#include "video/cram_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kept_frame_fuzz::Run(CramClassTable, CLASS_CRAM, FCC("CRAM"), data, size);
}
