// The shell's documents folder of a volume.
#include "host/device/shell_folders.h"
#include "host/os/module.h"

namespace host {

BOOL SHGetDocumentsFolder(const char16_t* volume, char16_t* path)
{
    const std::u16string main = volume ? std::u16string(volume) : std::u16string();
    if (!path || (main != u"\\" && main != u"/")) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return CopyFolderPath(HomeFolderPath(), path);
}

}  // namespace host
