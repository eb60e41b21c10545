// The folders the system asks for by number, and the program's data folder they build on.
#pragma once

#include <string>

#include "host/os/types.h"
#include "host/window/window.h"

namespace host {

// Folder numbers of SHGetSpecialFolderPath.
constexpr int CSIDL_PERSONAL = 5;   // documents: $HOME
constexpr int CSIDL_APPDATA = 26;   // $XDG_CONFIG_HOME, else ~/.config
constexpr int CSIDL_WINDOWS = 36;   // "Windows" inside the data folder, created when asked

constexpr DWORD MAX_PATH = 260;

// $HOME, else "/".
std::string HomeFolderPath();
// $XDG_CONFIG_HOME when set to an absolute path, else ~/.config.
std::string ConfigFolderPath();
// The program's data folder: ConfigFolderPath() + "/NuvoPlayer".
std::string DataFolderPath();
// Makes a folder and its missing parents. False when it cannot be made.
bool MakeFolders(const std::string& path);

// An exclusive lock across the program's processes on a lock file of the data folder (the
// folder and the file are made when missing), waited for, held until the object goes.
class DataFolderLock {
public:
    explicit DataFolderLock(const char* name);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;
    // False when the lock file could not be made or locked.
    bool Held() const { return Fd >= 0; }

private:
    int Fd = -1;
};

// Copies a host folder path into path (MAX_PATH characters) as UTF-16. FALSE with
// ERROR_INSUFFICIENT_BUFFER when it does not fit; a path is never cut.
BOOL CopyFolderPath(const std::string& folder, char16_t* path);

// Fills path (MAX_PATH characters) with the folder. FALSE for an unknown number, a folder that
// cannot be made (ERROR_PATH_NOT_FOUND) or a path that does not fit (ERROR_INSUFFICIENT_BUFFER;
// real paths are never cut). With create set a missing folder is made; the Windows folder
// always is.
BOOL SHGetSpecialFolderPath(HWND owner, char16_t* path, int folder, BOOL create);

// The documents folder of a volume (the shell's library ordinal 75) into path (MAX_PATH
// characters): the main volume "\" (or "/") has $HOME. FALSE with ERROR_INVALID_PARAMETER
// for another volume, ERROR_INSUFFICIENT_BUFFER when the path does not fit.
BOOL SHGetDocumentsFolder(const char16_t* volume, char16_t* path);

}  // namespace host
