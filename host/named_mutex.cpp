// The single-instance mutex: a lock file held with flock while the handle is open. flock
// belongs to the open file description, so a second CreateMutex of the same name fails to
// take it whether it comes from this process or another one.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "host/handle_object.h"
#include "host/sync.h"

namespace host {

namespace {

struct MutexObject final : HandleObject {
    ~MutexObject() override
    {
        if (Fd >= 0)
            close(Fd);  // drops the flock
    }
    int Fd = -1;  // holds the lock; -1 when another handle held it
};

// A private folder of this user in the system temporary folder: created with mode 0700,
// or, when it exists, accepted only as a real directory owned by us that no one else may
// enter.
bool PrivateTempFolder(std::string& folder)
{
    const char* tmp = getenv("TMPDIR");
    folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/nuvoplayer-" + std::to_string(geteuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

bool LockFolder(std::string& folder)
{
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        folder = runtime;
        return true;
    }
    return PrivateTempFolder(folder);
}

// Letters, digits, '.', '-' and '_' stand for themselves; every other UTF-16 unit becomes
// "%XXXX", so distinct names give distinct files and none leaves the folder.
std::string FileName(const char16_t* name)
{
    std::string file;
    for (; *name; ++name) {
        const char16_t c = *name;
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
            c == u'-' || c == u'_' || (c == u'.' && !file.empty())) {
            file += char(c);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "%%%04X", unsigned(c));
            file += escaped;
        }
    }
    return file + ".lock";
}

}  // namespace

HANDLE CreateMutex(const char16_t* name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path;
    if (!LockFolder(path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    path += "/" + FileName(name);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto* mutex = new (std::nothrow) MutexObject;
    if (!mutex) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    int locked;
    while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        const bool held = errno == EWOULDBLOCK;
        close(fd);
        if (!held) {
            delete mutex;
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        SetLastError(ERROR_ALREADY_EXISTS);
        return mutex;
    }
    mutex->Fd = fd;
    SetLastError(ERROR_SUCCESS);
    return mutex;
}

}  // namespace host
