// The shell's ShellExecuteEx with the verb "open": a program ("X.exe") is started with the
// parameters as its arguments (host/os/process.h); any other file is a document, handed as
// one argument to the desktop's handler "xdg-open". Both start without a shell and are not
// waited for.
#pragma once

#include <string>
#include <vector>

#include "host/os/types.h"
#include "host/window/window.h"

namespace host {

// fMask bits.
constexpr DWORD SEE_MASK_NOCLOSEPROCESS = 0x40;  // a started program's handle in hProcess
constexpr DWORD SEE_MASK_FLAG_NO_UI = 0x400;     // accepted: no error is ever shown

struct SHELLEXECUTEINFOW {
    DWORD cbSize;  // sizeof(SHELLEXECUTEINFOW)
    DWORD fMask;
    HWND hwnd;
    const char16_t* lpVerb;        // "open" or null
    const char16_t* lpFile;
    const char16_t* lpParameters;  // a program's command line; null or empty for a document
    const char16_t* lpDirectory;   // a program's working folder (optional)
    int nShow;
    void* hInstApp;
    void* lpIDList;                // not used
    const char16_t* lpClass;       // not used
    void* hkeyClass;               // not used
    DWORD dwHotKey;                // not used
    HANDLE hIcon;                  // not used
    HANDLE hProcess;               // out: see SEE_MASK_NOCLOSEPROCESS; null otherwise
};

// FALSE with ERROR_INVALID_PARAMETER for a wrong record size, a missing file name or a
// document with parameters, ERROR_NOT_SUPPORTED for another verb, ERROR_FILE_NOT_FOUND for a
// missing file or program, or the error of starting the program or the handler.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

// For tests: while set, documents are given to handler (with the verb's show mode) instead
// of being opened; null opens them again. Programs are always started.
using ShellOpenHandler = void (*)(const std::u16string& file, int show);
void ShellExecuteSetHandlerForTest(ShellOpenHandler handler);

}  // namespace host
