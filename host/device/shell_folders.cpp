// The folders the system asks for by number, and the program's data folder.
#include "host/device/shell_folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/os/file.h"
#include "host/os/module.h"
#include "host/os/text.h"

namespace host {

// Works out folders from the environment, creates them where needed and returns them as UTF-16.
// The home folder is the fallback for the config folder, which holds the data folder, and the lock
// file lies in the last. Nothing is cached, so a changed variable counts from the next call.
std::string HomeFolderPath()
{
    // Not the password database: the static test builds cannot reach its shared modules.
    const char* home = getenv("HOME");
    return home && *home ? home : "/";
}

std::string ConfigFolderPath()
{
    // XDG rules: a relative value is ignored.
    const char* config = getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return config;
    return HomeFolderPath() + "/.config";
}

std::string DataFolderPath() { return ConfigFolderPath() + "/NuvoPlayer"; }

bool MakeFolders(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const size_t cut = path.find_last_of('/');
    // Parents are made first; a cut at 0 means the parent is "/", which needs no making.
    if (cut != std::string::npos && cut > 0 && !MakeFolders(path.substr(0, cut)))
        return false;
    // EEXIST covers another process creating the folder after the stat above.
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

DataFolderLock::DataFolderLock(const char* name)
{
    const std::string folder = DataFolderPath();
    if (!MakeFolders(folder))
        return;
    // An flock belongs to the open file, so without O_CLOEXEC a started program would inherit the
    // descriptor and could keep the lock held.
    Fd = open((folder + "/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Waits for the lock, retrying when a signal interrupts; any other error leaves Fd at -1, with
    // no lock held.
    while (Fd >= 0 && flock(Fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(Fd);
            Fd = -1;
        }
    }
}

DataFolderLock::~DataFolderLock()
{
    if (Fd >= 0)
        close(Fd);
}

BOOL CopyFolderPath(const std::string& folder, char16_t* path)
{
    const std::u16string text = Utf8ToUtf16(folder);
    // Leaves room for the terminator: at most MAX_PATH - 1 characters fit.
    if (text.size() >= MAX_PATH) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    text.copy(path, text.size());
    path[text.size()] = 0;
    return TRUE;
}

BOOL SHGetSpecialFolderPath(HWND, char16_t* path, int folder, BOOL create)
{
    std::string folderPath;
    switch (folder) {
    case CSIDL_PERSONAL: folderPath = HomeFolderPath(); break;
    case CSIDL_APPDATA: folderPath = ConfigFolderPath(); break;
    case CSIDL_WINDOWS:
        folderPath = DataFolderPath() + "/Windows";
        // This folder is made even when the caller did not ask for it.
        create = TRUE;
        break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    if (create && !MakeFolders(folderPath)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return CopyFolderPath(folderPath, path);
}

}  // namespace host
