#include "platform/memory_info.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/device_profile.h"

namespace {

constexpr uintptr_t PAGE = 4096;

uint64_t HostMemAvailable()
{
    FILE* file = fopen("/proc/meminfo", "r");
    if (!file)
        return 0;
    char line[128];
    unsigned long long kib = 0;
    while (fgets(line, sizeof(line), file)) {
        if (sscanf(line, "MemAvailable: %llu kB", &kib) == 1)
            break;
    }
    fclose(file);
    return static_cast<uint64_t>(kib) * 1024;
}

// Where the call is missing (emulators), writing the bytes into a pipe tells the same: the
// kernel answers EFAULT for memory it cannot read.
bool ReadableThroughPipe(const void* address, size_t size)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    bool readable = write(fds[1], address, size) == static_cast<ssize_t>(size);
    close(fds[0]);
    close(fds[1]);
    return readable;
}

bool ReadablePiece(uintptr_t at, size_t size)
{
    char buffer[PAGE];
    iovec local{buffer, size};
    iovec remote{reinterpret_cast<void*>(at), size};
    ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (got < 0 && errno != EFAULT)
        return ReadableThroughPipe(reinterpret_cast<void*>(at), size);
    return got == static_cast<ssize_t>(size);
}

}  // namespace

uint64_t MemoryGetAvailable()
{
    uint64_t profile = host::CurrentDeviceProfile().AvailableMemory;
    return profile ? profile : HostMemAvailable();
}

int MemoryIsReadable(const void* address, size_t size)
{
    // Reading our own memory through the kernel reports a bad address as an error instead
    // of a fault.
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    while (size) {
        size_t piece = size < PAGE ? size : PAGE;
        if (!ReadablePiece(at, piece))
            return 0;
        at += piece;
        size -= piece;
    }
    return 1;
}

void MemoryGetReadableRange(const void* address, uintptr_t* start, uintptr_t* end,
                            size_t* pageSize)
{
    *pageSize = PAGE;
    uintptr_t page = reinterpret_cast<uintptr_t>(address) & ~(PAGE - 1);
    uintptr_t low = page;
    while (low >= PAGE && MemoryIsReadable(reinterpret_cast<void*>(low - PAGE), 1))
        low -= PAGE;
    uintptr_t high = page;
    while (high + PAGE > high && MemoryIsReadable(reinterpret_cast<void*>(high), 1))
        high += PAGE;
    *start = low;
    *end = high;
}
