// ScanPattern and ScanKeyword over a fuzzed pattern and text (input: pattern, a zero byte,
// text). The cursor must stay inside the text.
#include "runtime/str.h"
#include "tests/fuzz/wide_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const SplitInput input = SplitAtZero(data, size);
    const WChar* pattern = input.First.get();
    const WChar* text = input.Second.get();
    const size_t length = StrLen(text);
    if (CountPercent(pattern) > kMaxFields)
        return 0;
    int f[kMaxFields];
    const WChar* cursor = text;
    const int matched = ScanPattern(&cursor, pattern, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5],
                                    &f[6], &f[7], &f[8], &f[9], &f[10], &f[11], &f[12], &f[13],
                                    &f[14], &f[15]);
    if (cursor < text || cursor > text + length || (!matched && cursor != text))
        __builtin_trap();
    cursor = text;
    ScanKeyword(&cursor, pattern);
    if (cursor < text || cursor > text + length)
        __builtin_trap();
    return 0;
}
