// ShellExecuteExW: a program started as CreateProcessW does, a document opened with the
// desktop's handler.
#include "host/device/shell_execute.h"

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "host/os/command_line.h"
#include "host/os/file.h"
#include "host/os/library.h"
#include "host/os/module.h"
#include "host/os/process.h"
#include "host/os/text.h"

extern char** environ;

namespace host {

namespace {

std::atomic<ShellOpenHandler> testHandler{nullptr};

DWORD ErrorOfSpawn(int error)
{
    return error == ENOENT ? ERROR_FILE_NOT_FOUND : error == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY
                                                                    : ERROR_ACCESS_DENIED;
}

}  // namespace

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info)
{
    if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW) || !info->lpFile || !*info->lpFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->hProcess = nullptr;
    if (info->lpVerb && std::u16string_view(info->lpVerb) != u"open") {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (IsProgramName(info->lpFile)) {
        HANDLE* process = (info->fMask & SEE_MASK_NOCLOSEPROCESS) ? &info->hProcess : nullptr;
        return StartProgram(info->lpFile, CommandLineSplit(info->lpParameters),
                            info->lpDirectory, process, nullptr) ? TRUE : FALSE;
    }
    if (info->lpParameters && *info->lpParameters) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (GetFileAttributesW(info->lpFile) == INVALID_FILE_ATTRIBUTES) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (ShellOpenHandler handler = testHandler.load()) {
        handler(info->lpFile, info->nShow);
        return TRUE;
    }
    // One argument and no shell: the file name cannot become a command or an option.
    std::string path = PosixPathText(info->lpFile);
    if (path.starts_with('-'))
        path = "./" + path;
    char program[] = "xdg-open";
    char* argv[] = {program, path.data(), nullptr};
    pid_t child;
    const int error = posix_spawnp(&child, program, nullptr, nullptr, argv, environ);
    if (error != 0) {
        SetLastError(ErrorOfSpawn(error));
        return FALSE;
    }
    // The handler is not waited for; its end is collected so that it leaves no zombie.
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
    return TRUE;
}

void ShellExecuteSetHandlerForTest(ShellOpenHandler handler) { testHandler = handler; }

}  // namespace host
