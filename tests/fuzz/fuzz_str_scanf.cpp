// StrScanf over a fuzzed pattern and text (input: pattern, a zero byte, text).
#include "runtime/str.h"
#include "tests/fuzz/wide_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const SplitInput input = SplitAtZero(data, size);
    if (CountPercent(input.First.get()) > kMaxFields)
        return 0;
    int f[kMaxFields];
    const int stored = StrScanf(input.Second.get(), input.First.get(), &f[0], &f[1], &f[2], &f[3],
                                &f[4], &f[5], &f[6], &f[7], &f[8], &f[9], &f[10], &f[11], &f[12],
                                &f[13], &f[14], &f[15]);
    if (stored < 0 || size_t(stored) > CountPercent(input.First.get()))
        __builtin_trap();
    return 0;
}
