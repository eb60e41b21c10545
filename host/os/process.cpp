// CreateProcessW: a program started with its arguments as argv, no shell, not waited for, its
// end collected.
#include "host/os/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/os/command_line.h"
#include "host/os/file.h"
#include "host/os/handle_object.h"
#include "host/os/text.h"

// Turns a Windows-style program name and command line into a path and an argv, starts the program
// with posix_spawn, and reports its end through a waitable handle. CreateProcessW splits the
// command line and passes the tokens to StartProgram, which checks the file and the folder before
// spawning. A detached thread for each child then collects it and sets the shared ProcessObject.
// That object is reference counted between the thread and the handles given out, so either side
// may finish first.
extern char** environ;

namespace host {

namespace {

constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

// A started program: set once its end has been collected.
struct ProcessObject final : HandleObject {
    DWORD Wait(DWORD timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(Mutex);
        // Ended is never set back to false, so waits begun after the program's end succeed too,
        // for any number of waiters.
        return WaitFor(lock, Changed, timeoutMs, [this] { return Ended; }) ? WAIT_OBJECT_0
                                                                            : WAIT_TIMEOUT;
    }

    std::mutex Mutex;
    std::condition_variable Changed;
    bool Ended = false;
};

// Takes an errno value from stat as well as the number posix_spawn returns. Anything not listed,
// EACCES among them, becomes ERROR_ACCESS_DENIED.
DWORD ErrorOfProgramStart(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case ENOMEM:
    case EAGAIN:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

// The last name of a path, "\" and "/" both separating.
std::u16string_view ProgramLastName(std::u16string_view path)
{
    const size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

bool EndsWithExe(std::u16string_view name)
{
    static constexpr char16_t exe[] = u".exe";
    // A name that is just ".exe" does not count, since dropping the ending would leave no file
    // name.
    if (name.size() <= 4)
        return false;
    for (size_t i = 0; i < 4; ++i) {
        char16_t c = name[name.size() - 4 + i];
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != exe[i])
            return false;
    }
    return true;
}

// The file of the program a name stands for: "/" separators, ".exe" dropped.
std::string ProgramFile(std::u16string_view name)
{
    // The test looks at the last name only, so "dir/.exe" stays whole, while "dir/App.EXE" becomes
    // "dir/App".
    if (EndsWithExe(ProgramLastName(name)))
        name.remove_suffix(4);
    return PosixPathText(name);
}

}  // namespace

std::string PosixPathText(std::u16string_view path)
{
    std::u16string text(path);
    if (IsBackslashPath(text.c_str()))
        std::replace(text.begin(), text.end(), u'\\', u'/');
    return Utf16ToUtf8(text.c_str());
}

bool NoProcessHasId(DWORD processId)
{
    // kill gives 0 and negative ids a group meaning, and an id above INT_MAX would turn negative
    // in pid_t.
    if (processId == 0 || processId > DWORD(INT_MAX))
        return false;
    // Signal 0 only probes. A failure with EPERM means that the process exists, so ESRCH alone
    // counts.
    return kill(pid_t(processId), 0) != 0 && errno == ESRCH;
}

bool IsProgramName(const char16_t* name) { return name && EndsWithExe(ProgramLastName(name)); }

bool StartProgram(const char16_t* name, const std::vector<std::u16string>& arguments,
                  const char16_t* folder, HANDLE* process, DWORD* processId)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::string program = ProgramFile(name);
    std::vector<std::string> texts;
    texts.reserve(arguments.size() + 1);
    texts.push_back(program);
    for (const std::u16string& argument : arguments)
        texts.push_back(Utf16ToUtf8(argument.c_str()));
    std::vector<char*> argv;
    // The pointers are taken once texts is complete, since growing the vector could move the
    // strings. texts must then stay unchanged until the spawn returns.
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    // Checked here as well as by the start itself, whose report of a failed exec is lost
    // where the start runs as a plain fork (under qemu-user, for one).
    struct stat file;
    if (stat(program.c_str(), &file) != 0) {
        SetLastError(ErrorOfProgramStart(errno));
        return false;
    }
    if (!S_ISREG(file.st_mode) || access(program.c_str(), X_OK) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    std::string workFolder;
    if (folder && *folder) {
        workFolder = PosixPathText(folder);
        struct stat st;
        if (stat(workFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            posix_spawn_file_actions_destroy(&actions);
            SetLastError(ERROR_PATH_NOT_FOUND);
            return false;
        }
        // The folder change happens in the child, so this process, with all its threads, keeps its
        // current folder.
        if (posix_spawn_file_actions_addchdir_np(&actions, workFolder.c_str()) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
    }
    // posix_spawn, not posix_spawnp: the name is a path, never looked up in PATH, and a file
    // that is not a program is refused rather than given to a shell.
    pid_t child = 0;
    // The error number is the return value, not errno.
    const int error = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        SetLastError(ErrorOfProgramStart(error));
        return false;
    }
    auto* object = new ProcessObject;
    // Taken before the thread starts, so the object outlives whichever of caller and collector
    // lets go first.
    object->AddRef();  // the collector's reference
    std::thread([object, child] {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        {
            // Set under the mutex, so that a waiter cannot miss the change between testing Ended
            // and going to sleep.
            std::lock_guard<std::mutex> hold(object->Mutex);
            object->Ended = true;
        }
        object->Changed.notify_all();
        // Must come last, as it may destroy the object and its condition variable.
        object->Release();
    }).detach();
    if (processId)
        *processId = DWORD(child);
    // The first reference passes to the caller, or is dropped when no handle is wanted; the
    // collector still holds its own.
    if (process)
        *process = object;
    else
        object->Release();
    return true;
}

BOOL CreateProcessW(const char16_t* applicationName, const char16_t* commandLine, void*, void*,
                    BOOL inheritHandles, DWORD creationFlags, void* environment,
                    const char16_t* currentDirectory, void*, PROCESS_INFORMATION* information)
{
    if (inheritHandles || creationFlags != 0 || environment) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string program;
    // Both cases share this cursor. Without an application name, "App.exe a b" gives the program
    // App.exe and then the arguments a and b; with one, the first token is already an argument.
    const char16_t* cursor = commandLine;
    if (applicationName && *applicationName)
        program = applicationName;
    else if (!CommandLineNextToken(&cursor, &program) || program.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::u16string> arguments;
    std::u16string argument;
    while (CommandLineNextToken(&cursor, &argument))
        arguments.push_back(argument);
    HANDLE process = nullptr;
    DWORD id = 0;
    if (!StartProgram(program.c_str(), arguments, currentDirectory,
                      information ? &process : nullptr, &id))
        return FALSE;
    if (information) {
        // Both fields hold the same object, so it needs a second reference for the second
        // CloseHandle.
        process->AddRef();
        *information = {process, process, id, id};
    }
    return TRUE;
}

}  // namespace host
