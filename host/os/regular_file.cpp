// Opening files that must be regular files, without waiting on a FIFO or a device.
#include "host/os/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace host {

int OpenRegularFile(const std::string& path, int flags, mode_t mode)
{
    int fd;
    do
        fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = EACCES;
    } else {
        const int status = fcntl(fd, F_GETFL);
        if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
            error = errno;
    }
    if (error) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool ReadToEnd(int fd, size_t maxBytes, std::string* bytes)
{
    bytes->clear();
    // The size known up front refuses a large file without reading it; the count below
    // still holds for a file that grows while it is read.
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        if (uint64_t(st.st_size) > maxBytes) {
            errno = EFBIG;
            return false;
        }
        bytes->reserve(size_t(st.st_size));
    }
    char buffer[65536];
    while (true) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (size_t(got) > maxBytes - bytes->size()) {
            errno = EFBIG;
            return false;
        }
        bytes->append(buffer, size_t(got));
    }
}

}  // namespace host
