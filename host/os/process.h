// Starting programs, in the manner of the Windows CE process functions.
//
// A program is named by its path ("\" is a separator as well as "/"); "X.exe" stands for the
// program file "X" in the same folder, since programs here have no extension. The name is used
// as given: a relative one is relative to the current folder, and no search path is tried.
// Arguments are the tokens of the command line (command_line.h) and go to the program as its
// argv without a shell, so no character in them can start another command. The caller does
// not wait for the program; its end is collected, so that it leaves no zombie.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/os/types.h"

namespace host {

struct PROCESS_INFORMATION {
    HANDLE hProcess;   // set when the program ends; CloseHandle it
    HANDLE hThread;    // the same (the program's first thread ends with it); CloseHandle it
    DWORD dwProcessId;
    DWORD dwThreadId;  // the first thread's id, which is the process id
};

// Starts applicationName with the arguments of commandLine, as Windows CE does: the command
// line holds only the arguments, and argv[0] is the program's path. With applicationName null,
// the command line's first token names the program and the rest are its arguments.
// Security attributes and startup information are ignored; inheritHandles must be FALSE,
// creationFlags 0 and environment null (the program gets this process's environment),
// otherwise FALSE with ERROR_INVALID_PARAMETER. currentDirectory (optional) is the program's
// working folder. information is optional; without it no handle is made.
// Failures: ERROR_INVALID_PARAMETER (no program name), ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY.
BOOL CreateProcessW(const char16_t* applicationName, const char16_t* commandLine,
                    void* processAttributes, void* threadAttributes, BOOL inheritHandles,
                    DWORD creationFlags, void* environment, const char16_t* currentDirectory,
                    void* startupInfo, PROCESS_INFORMATION* information);

// A path whose separators may be "\" as the UTF-8 text of its POSIX form.
std::string PosixPathText(std::u16string_view path);

// Whether no process has the id now (kill(id, 0) fails with ESRCH). False for a live process,
// another user's too, and for 0 or an id beyond the range of process ids, which name none.
bool NoProcessHasId(DWORD processId);

// For the shell: whether name ends in a program's ".exe" (any case).
bool IsProgramName(const char16_t* name);

// For the shell: starts the program name (see above) with arguments, in folder (null or
// empty: this process's current folder). With process, a handle set when it ends is
// returned there. False with GetLastError set on failure.
bool StartProgram(const char16_t* name, const std::vector<std::u16string>& arguments,
                  const char16_t* folder, HANDLE* process, DWORD* processId);

}  // namespace host
