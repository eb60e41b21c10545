// Shortcut files naming another file.
#include "platform/file_shortcut.h"

#include <cstring>

namespace {

size_t CountOf(const char* begin, const char* end, char c) {
    size_t n = 0;
    for (const char* p = begin; p < end; ++p)
        n += *p == c;
    return n;
}

// The first CR or LF in [begin, end), or end.
const char* LineEnd(const char* begin, const char* end) {
    const char* p = begin;
    while (p < end && *p != '\r' && *p != '\n')
        ++p;
    return p;
}

}  // namespace

int ShortcutParse(const char* bytes, size_t length, char* target, size_t capacity) {
    if (length == 0)
        return 0;
    const char* p = bytes;
    const char* end = static_cast<const char*>(memchr(bytes, 0, length));
    if (!end)
        end = bytes + length;
    while (p < end && *p >= '0' && *p <= '9')
        ++p;
    if (p >= end || *p != '#')
        return 0;
    ++p;
    if (p < end && *p == ':')
        return 0;

    const char* first = p;
    const char* last;
    const char* rest;
    if (p < end && *p == '"') {
        first = p + 1;
        last = static_cast<const char*>(memchr(first, '"', size_t(end - first)));
        if (!last)
            return 0;
        rest = last + 1;
    } else {
        last = LineEnd(first, end);
        rest = first;
    }
    // One line end at most: a CR, an LF or CR LF.
    if (CountOf(rest, end, '\r') > 1 || CountOf(rest, end, '\n') > 1)
        return 0;
    size_t n = size_t(last - first);
    if (n == 0 || n >= capacity)
        return 0;
    memcpy(target, first, n);
    target[n] = 0;
    return 1;
}
