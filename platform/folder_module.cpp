// The folder of the program file.
#include "platform/folder_module.h"

#include "host/os/module.h"

// Asks the host for the program file's path and cuts it after its last "/", so "/opt/app/run"
// gives "/opt/app/" and 9; a path filling the buffer counts as failure.
size_t FolderGetModule(Node*, WChar* out, size_t capacity) {
    if (!capacity)
        return 0;
    out[0] = 0;
    host::DWORD size = capacity > 0xFFFFFFFFu ? 0xFFFFFFFFu : host::DWORD(capacity);
    host::DWORD length = host::GetModuleFileNameW(out, size);
    if (length == 0 || length >= size) {
        out[0] = 0;
        return 0;
    }
    size_t end = length;
    while (end > 0 && out[end - 1] != u'/')
        --end;
    out[end] = 0;
    return end;
}
