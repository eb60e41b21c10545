// Opening a document with the desktop's handler, in the manner of the shell's ShellExecuteEx.
// Only the verb "open" of a file exists: the file is handed as one argument to "xdg-open",
// started without a shell and not waited for.
#pragma once

#include <string>
#include <vector>

#include "host/os/types.h"
#include "host/window/window.h"

namespace host {

struct SHELLEXECUTEINFOW {
    DWORD cbSize;  // sizeof(SHELLEXECUTEINFOW)
    DWORD fMask;
    HWND hwnd;
    const char16_t* lpVerb;        // "open" or null
    const char16_t* lpFile;
    const char16_t* lpParameters;  // must be null or empty
    const char16_t* lpDirectory;
    int nShow;
    void* hInstApp;
};

// FALSE with ERROR_INVALID_PARAMETER for a wrong record size, a missing file name or
// parameters, ERROR_NOT_SUPPORTED for another verb, ERROR_FILE_NOT_FOUND for a missing file,
// or the error of starting the handler.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

// For tests: while set, files are given to handler (with the verb's show mode) instead of
// being opened; null opens them again.
using ShellOpenHandler = void (*)(const std::u16string& file, int show);
void ShellExecuteSetHandlerForTest(ShellOpenHandler handler);

}  // namespace host
