// Arbitrary bytes and charset words through both conversions: results stay within the
// capacity, terminated, and a success counts the terminator it wrote.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/charset.h"

namespace {

// Code pages worth the fuzzer's time: every converter, the system code page, an unknown one.
const uint16_t kCodePages[] = {0,     932,   936,   950,   1250,  1251,  1252,  1253,
                               1254,  1255,  1256,  1257,  28591, 28592, 28593, 28594,
                               28595, 28596, 28597, 28598, 65000, 65001, 1234};

uint16_t PickCodePage(uint8_t selector)
{
    return kCodePages[selector % (sizeof kCodePages / sizeof kCodePages[0])];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    CharsetWord charset = CharsetWord(PickCodePage(data[0])) << 16 | PickCodePage(data[1]);
    size_t capacity = data[2] < 200 ? data[2] : size * 4;
    data += 3;
    size -= 3;

    std::vector<char> bytes(data, data + size);
    bytes.push_back(0);
    std::vector<WChar> wide(capacity);
    int count = CharsetToWide(charset, wide.data(), capacity, bytes.data());
    if (count < 0 || size_t(count) > capacity)
        abort();
    if (capacity > 0 && std::find(wide.begin(), wide.end(), WChar(0)) == wide.end())
        abort();
    if (count > 0 && wide[size_t(count) - 1] != 0)
        abort();

    std::vector<WChar> text(size / 2 + 1);
    memcpy(text.data(), data, size / 2 * 2);
    text[size / 2] = 0;
    std::vector<char> narrow(capacity);
    count = CharsetFromWide(charset, narrow.data(), capacity, text.data());
    if (count < 0 || size_t(count) > capacity)
        abort();
    if (capacity > 0 && !memchr(narrow.data(), 0, capacity))
        abort();
    if (count > 0 && narrow[size_t(count) - 1] != 0)
        abort();
    return 0;
}
