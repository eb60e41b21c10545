// StrToGuid over fuzzed text: a failure must leave the GUID all zero.
#include <cstring>

#include "runtime/str.h"
#include "tests/fuzz/wide_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::unique_ptr<WChar[]> text = WideText(data, size);
    Guid guid;
    memset(&guid, 0xA5, sizeof guid);
    if (StrToGuid(text.get(), &guid) == 0) {
        const Guid zero{};
        if (memcmp(&guid, &zero, sizeof guid) != 0)
            __builtin_trap();
    }
    return 0;
}
