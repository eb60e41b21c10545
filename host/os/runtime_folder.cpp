// This user's run-time folder (lock files, instance sockets) and the file names made from
// object names.
#include "host/os/runtime_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "host/device/shell_folders.h"
#include "host/os/unique_fd.h"

namespace host {

namespace {

// Whether a socket of any run-time name fits below the folder, terminator included.
bool FitsSocketAddress(const std::string& folder)
{
    return folder.size() + 1 + RUNTIME_NAME_CHARS < sizeof(sockaddr_un::sun_path);
}

std::string PrivateName() { return "/nuvoplayer-" + std::to_string(geteuid()); }

// $TMPDIR, unless the folders made in it would be too long for a socket address.
std::string TemporaryBase()
{
    const char* tmp = getenv("TMPDIR");
    if (tmp && *tmp && FitsSocketAddress(tmp + PrivateName() + "-XXXXXX"))
        return tmp;
    return "/tmp";
}

// A real directory of ours (not a link) that no one else may enter.
bool IsPrivateFolder(const std::string& folder)
{
    struct stat st;
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

bool UsualPrivateFolder(const std::string& base, std::string& folder)
{
    folder = base + PrivateName();
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return IsPrivateFolder(folder);
}

// The recorded folder when it is still private and fits; else false.
bool ReadRecord(int fd, std::string& folder)
{
    char text[sizeof(sockaddr_un::sun_path)];
    const ssize_t got = pread(fd, text, sizeof text, 0);
    if (got <= 0 || size_t(got) == sizeof text)
        return false;
    folder.assign(text, size_t(got));
    return folder[0] == '/' && folder.find('\0') == std::string::npos &&
           FitsSocketAddress(folder) && IsPrivateFolder(folder);
}

bool MakeAndRecord(int fd, const std::string& base, std::string& folder)
{
    std::string made = base + PrivateName() + "-XXXXXX";
    if (!mkdtemp(made.data()))
        return false;
    folder = made;
    return ftruncate(fd, 0) == 0 &&
           pwrite(fd, folder.data(), folder.size(), 0) == ssize_t(folder.size());
}

bool RecordedPrivateFolder(const std::string& base, std::string& folder)
{
    const std::string data = DataFolderPath();
    if (!MakeFolders(data))
        return false;
    const std::string record = data + "/" + RUNTIME_FOLDER_RECORD;
    UniqueFd fd(open(record.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (fd.Value < 0)
        return false;
    struct stat st;
    if (fstat(fd.Value, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    int locked;
    while ((locked = flock(fd.Value, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0)
        return false;
    return ReadRecord(fd.Value, folder) || MakeAndRecord(fd.Value, base, folder);
}

}  // namespace

bool RuntimeFolder(std::string& folder)
{
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (runtime && *runtime && FitsSocketAddress(runtime) && stat(runtime, &st) == 0 &&
        S_ISDIR(st.st_mode)) {
        folder = runtime;
        return true;
    }
    const std::string base = TemporaryBase();
    return UsualPrivateFolder(base, folder) || RecordedPrivateFolder(base, folder);
}

std::string RuntimeFileName(const char16_t* name)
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
    return file;
}

}  // namespace host
