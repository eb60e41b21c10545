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

#include "host/os/handle_object.h"
#include "host/os/runtime_folder.h"
#include "host/os/sync.h"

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

}  // namespace

HANDLE CreateMutex(const char16_t* name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path;
    if (!RuntimeFolder(path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    path += "/" + RuntimeFileName(name) + ".lock";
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
