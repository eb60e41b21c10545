// GetModuleFileNameW: the path of the program file.
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "host/os/module.h"
#include "host/os/text.h"

namespace host {

// Reads the link to the running executable and converts it to UTF-16. A cut path returns size,
// which a full one never reaches: "/a/bcd" with size 5 stores "/a/b" and returns 5.
DWORD GetModuleFileNameW(char16_t* buffer, DWORD size)
{
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    char path[PATH_MAX];
    // readlink writes no terminator, so only the n bytes it reports are used.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        buffer[0] = 0;
        return 0;
    }
    const std::u16string wide = Utf8ToUtf16(std::string_view(path, size_t(n)));
    const DWORD length = DWORD(std::min<size_t>(wide.size(), size - 1));
    std::copy_n(wide.data(), length, buffer);
    buffer[length] = 0;
    if (length < wide.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return length;
}

}  // namespace host
