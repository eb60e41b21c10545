// Arbitrary bytes as an ID3v2 tag, and their last 128 bytes as an ID3v1 tag: every text
// reported is terminated, and every cover lies inside the input.
#include <cstdint>
#include <cstdlib>

#include "engine/id3.h"
#include "engine/tags.h"
#include "runtime/str.h"
#include "tests/fuzz/platform_fuzz_context.h"

namespace {

struct Input {
    size_t Size;
};

void Check(bool ok) {
    if (!ok)
        abort();
}

void Report(Node*, FourCC tag, intptr_t value, const WChar* text) {
    const size_t length = StrLen(text);
    Check(length < 0x10000);
    if (tag != TAG_COVER)
        return;
    // ":offset:length:type", each number within the input.
    const auto* input = reinterpret_cast<const Input*>(value);
    long long numbers[2] = {0, 0};
    const WChar* at = text;
    for (long long& number : numbers) {
        Check(*at++ == u':');
        for (; CharIsDigit(*at); ++at)
            number = number * 10 + (*at - u'0');
    }
    Check(*at == u':' && numbers[1] > 0 && size_t(numbers[0] + numbers[1]) <= input->Size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input input{size};
    const TagReport report{Report, ContextNode(FuzzContext()), reinterpret_cast<intptr_t>(&input)};
    Id3ReadV2(data, size, &report, 0);
    if (size >= size_t(ID3V1_BYTES))
        Id3ReadV1(data + size - ID3V1_BYTES, &report);
    return 0;
}
