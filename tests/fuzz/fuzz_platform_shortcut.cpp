// Shortcut-file parsing over arbitrary bytes: no crash, no read past the given length, and a
// target that always fits its buffer terminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file_shortcut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exactly-sized copy so that any read past the end is caught.
    std::vector<char> bytes(data, data + size);
    for (size_t capacity : {size_t(1), size_t(16), size_t(260)}) {
        std::vector<char> target(capacity, 'x');
        if (ShortcutParse(bytes.data(), bytes.size(), target.data(), capacity) &&
            (target[0] == 0 || !memchr(target.data(), 0, capacity)))
            abort();
    }
    return 0;
}
