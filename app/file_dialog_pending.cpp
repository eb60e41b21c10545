// Until the file dialog is merged: the calls the application window makes of it, as a skin
// without a "FileDialog" answers them.
#include "nuvoui/file_dialog.h"

#include "runtime/errors.h"

int FileDialogOpen(Node*, FileDialogResultFn, const WChar*, int, int, FourCC) {
    return ERR_NOTSUPPORTED;
}

const FileDialogResultEntry* FileDialogResultFirst(const Array* entries) {
    if (!entries || !ArrayCount<uint8_t>(entries))
        return nullptr;
    return reinterpret_cast<const FileDialogResultEntry*>(ArrayBegin<uint8_t>(entries));
}

const FileDialogResultEntry* FileDialogResultNext(const Array* entries,
                                                  const FileDialogResultEntry* entry) {
    const uint8_t* end = ArrayEnd<uint8_t>(entries);
    const WChar* p = entry->Path;
    while (reinterpret_cast<const uint8_t*>(p + 1) <= end && *p)
        ++p;
    const auto* next = reinterpret_cast<const uint8_t*>(p + 1);
    if (next >= end)
        return nullptr;
    return reinterpret_cast<const FileDialogResultEntry*>(next);
}
