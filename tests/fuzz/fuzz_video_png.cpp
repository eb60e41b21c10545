// PNG_ over a fuzzed file (see image_fuzz.h).
#include "tests/fuzz/image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    image_fuzz::ImageFuzzRun(CLASS_PNG_, data, size);
    return 0;
}
