// Files and folders over POSIX: CreateFileW, reading and writing, attributes, FindFirstFileW,
// card-removal faults for tests.
#include "host/os/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/device/flash_card.h"
#include "host/os/handle_object.h"
#include "host/os/regular_file.h"
#include "host/os/search_object.h"
#include "host/os/text.h"
#include "host/os/volume.h"

namespace host {

namespace {

// Maps a Windows-style file API onto POSIX calls: UTF-16 paths become UTF-8 system paths,
// descriptors and directory streams live in handle objects, and errno values become error codes
// set through Fail. An open file stands in a process-wide list that SimulateCardRemoval walks to
// mark files as removed, after which ResolveFile refuses them. Writes, flushes, deletes, moves and
// opens for writing first count a step in a shared fault state, through which tests kill the
// process or spoil a write. A search keeps its directory stream from one call to the next until
// its handle is closed.
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDelta = 11644473600;
// File times count units of 100 nanoseconds.
constexpr int64_t kTicksPerSecond = 10000000;

std::string ToSystemPath(const char16_t* path)
{
    std::string p = Utf16ToUtf8(path);
    // A backslash is a legal character in a POSIX name, so it is converted only when the whole
    // path is in backslash form: \Temp\a becomes /Temp/a, while /tmp/a\b stays as it is.
    if (IsBackslashPath(path))
        std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

// The path's last name, trailing separators ignored.
std::string LastName(const std::string& path)
{
    // For "/a/b//" end is 3 and slash is 2, so the result is the one character "b". An empty path
    // or one made of slashes alone gives an empty name.
    const size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return {};
    const size_t slash = path.rfind('/', end);
    return path.substr(slash == std::string::npos ? 0 : slash + 1,
                       slash == std::string::npos ? end + 1 : end - slash);
}

bool ParentIsFolder(const std::string& path)
{
    // "/a/b/" gives the parent "/a", "/b" gives "/" and "b" gives ".". stat follows links, so a
    // link to a folder counts as a folder.
    const size_t end = path.find_last_not_of('/');
    const size_t slash = end == std::string::npos ? end : path.rfind('/', end);
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/"
                                                                            : path.substr(0, slash);
    struct stat st;
    return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Callers that know the path go through PathErrorOf, and reads and writes through IoErrorOf,
// because ENOENT and EBADF need that context. An errno without a case here becomes
// ERROR_GEN_FAILURE.
DWORD ErrorOf(int err)
{
    switch (err) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    // A volume that went away or cannot be read answers like a removed storage card.
    case EIO:
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
        return ERROR_DEVICE_REMOVED;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Puts a rename in the folder on the disk. Best effort: the rename itself already happened,
// and a folder that cannot be synced (some file systems refuse) keeps it all the same.
void SyncFolderOf(const std::string& path)
{
    // A rename changes the folder's entries and not the file, so it is the folder that must be
    // synced: "/a" for "/a/b".
    const size_t end = path.find_last_not_of('/');
    const size_t slash = end == std::string::npos ? end : path.rfind('/', end);
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/"
                                                                            : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// A missing entry whose folder is missing too is a missing path.
DWORD PathErrorOf(int err, const std::string& path)
{
    // The parent check calls stat, which may overwrite errno; err is a copy, so the original code
    // still reaches ErrorOf.
    if (err == ENOENT && !ParentIsFolder(path))
        return ERROR_PATH_NOT_FOUND;
    return ErrorOf(err);
}

// Errors of reads and writes on a handle we hold: a bad descriptor means the handle was not
// opened for that access.
DWORD IoErrorOf(int err) { return err == EBADF ? ERROR_ACCESS_DENIED : ErrorOf(err); }

// Bytes per read or write call, below what a 32-bit ssize_t can report.
constexpr DWORD kMaxChunk = 1u << 30;

// Atomic fields, because file work on other threads may read them while a test arms a fault. Step
// is the number to strike at, Steps counts file steps while a fault is armed, Writes counts writes
// under the write faults, and Full stays set once the simulated disk has filled up.
struct FaultState {
    std::atomic<int> Kind{int(FileFault::None)};
    std::atomic<int> Step{0};
    std::atomic<int> Steps{0};
    std::atomic<int> Writes{0};
    std::atomic<bool> Full{false};
    std::atomic<void (*)(void*)> Watch{nullptr};
    std::atomic<void*> WatchArg{nullptr};
};

FaultState& Faults()
{
    static FaultState state;
    return state;
}

// One step that changes files; the armed kill happens before it.
void CountFileStep()
{
    FaultState& f = Faults();
    // The watch runs on the thread doing the file work, before the step is counted, and also when
    // no fault is armed.
    if (auto watch = f.Watch.load())
        watch(f.WatchArg.load());
    if (f.Kind.load() == int(FileFault::None))
        return;
    // Counting starts at 1: with Step 3 two steps go through and the process dies before the third
    // takes effect. SIGKILL cannot be caught, so no destructor or stream flush runs.
    const int step = ++f.Steps;
    if (f.Kind.load() == int(FileFault::Kill) && step == f.Step.load())
        kill(getpid(), SIGKILL);
}

// Half a second after the start of 1970 gives 11644473600 * 10000000 + 5000000 =
// 116444736005000000. Times before 1601 cannot be expressed and become 0.
FILETIME ToFileTime(const timespec& ts)
{
    const int64_t seconds = int64_t(ts.tv_sec) + kEpochDelta;
    return seconds < 0 ? 0 : FILETIME(seconds) * kTicksPerSecond + FILETIME(ts.tv_nsec / 100);
}

// A folder on another device than its parent is a mount point.
bool IsRemovableVolume(const std::string& path, const struct stat& st)
{
    if (StorageCardIsInjected(path))
        return true;
    struct stat parent;
    // Comparing devices rules out ordinary folders before the path is resolved. The root is its
    // own parent, so it ends here as well.
    if (stat((path + "/..").c_str(), &parent) != 0 || parent.st_dev == st.st_dev)
        return false;
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) && IsRemovableMountPoint(resolved);
}

// The path serves to look up the volume, the name only to find a leading dot.
// FILE_ATTRIBUTE_NORMAL stands alone: "a.txt" gets it, while ".cfg" gets just the hidden bit. A
// folder that is a removable volume carries the temporary bit, the mark by which Windows CE
// programs recognise a storage card.
DWORD AttributesOf(const std::string& path, const std::string& name, const struct stat& st)
{
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
        if (IsRemovableVolume(path, st))
            attributes |= FILE_ATTRIBUTE_TEMPORARY;
    }
    if (name.starts_with('.') && name != "." && name != "..")
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

struct FileObject;

// Every open file, for SimulateCardRemoval.
struct OpenFiles {
    // Guards Files, whose pointers are not owned: a FileObject adds itself when constructed and
    // takes itself out when destroyed.
    std::mutex Mutex;
    std::vector<FileObject*> Files;
};

OpenFiles& Open()
{
    // Not destroyed at exit, so a file closed late can still take itself off the list.
    static OpenFiles* const files = new OpenFiles;
    return *files;
}

// Owns the descriptor from construction on and closes it in the destructor.
struct FileObject final : HandleObject {
    explicit FileObject(int fd) : Fd(fd)
    {
        std::lock_guard<std::mutex> lock(Open().Mutex);
        Open().Files.push_back(this);
    }
    ~FileObject() override
    {
        {
            // The object must leave the list before its descriptor closes. SimulateCardRemoval
            // reads Fd under the same lock, so it cannot meet a number that is already closed or
            // reused.
            std::lock_guard<std::mutex> lock(Open().Mutex);
            std::erase(Open().Files, this);
        }
        close(Fd);
    }

    const int Fd;
    // Once set it stays set. The descriptor itself remains open until the handle is released.
    std::atomic<bool> Removed{false};
};

// State of one search, owning the directory stream if there is one.
struct FindObject final : SearchObject {
    ~FindObject() override
    {
        if (Dir)
            closedir(Dir);
    }

    DIR* Dir = nullptr;  // null when the pattern named one entry
    // Put before each entry's name in NextEntry, since the volume lookup needs a full path.
    std::string Folder;
};

// The file behind a handle, or null with the error set.
FileObject* ResolveFile(HANDLE handle)
{
    // Null and the thread pseudo-handle are sorted out before the cast looks at the object; the
    // cast then turns away handles of another kind.
    auto* file = handle && handle != CurrentThreadPseudoHandle()
                     ? dynamic_cast<FileObject*>(handle) : nullptr;
    if (!file)
        return Fail(ERROR_INVALID_HANDLE, nullptr);
    // Relaxed order is enough, as no other data is published through the flag.
    if (file->Removed.load(std::memory_order_relaxed))
        return Fail(ERROR_DEVICE_REMOVED, nullptr);
    return file;
}

FindObject* ResolveFind(HANDLE handle)
{
    // Stricter than FindClose: another kind of SearchObject can be closed there but is not
    // continued here.
    auto* find = handle && handle != CurrentThreadPseudoHandle()
                     ? dynamic_cast<FindObject*>(handle) : nullptr;
    return find ? find : Fail(ERROR_INVALID_HANDLE, nullptr);
}

void Fill(FIND_DATAW* data, const std::string& path, const std::string& name,
          const struct stat& st)
{
    data->dwFileAttributes = AttributesOf(path, name, st);
    data->ftLastAccessTime = ToFileTime(st.st_atim);
    data->ftLastWriteTime = ToFileTime(st.st_mtim);
    data->nFileSize = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
    const std::u16string wide = Utf8ToUtf16(name);
    // A name too long for the array is cut, leaving room for the terminator.
    const size_t n = std::min(wide.size(), std::size(data->cFileName) - 1);
    std::copy_n(wide.data(), n, data->cFileName);
    data->cFileName[n] = 0;
}

// The next listed entry into data; false at the end (*error 0) or when an entry cannot be
// looked at (*error its code: a folder whose names can be read but not searched is no
// listing, and taking it for an empty one would lose what it holds).
bool NextEntry(FindObject& find, FIND_DATAW* data, DWORD* error)
{
    *error = 0;
    while (const dirent* entry = readdir(find.Dir)) {
        const std::string name = entry->d_name;
        // Skipping both means that an empty folder yields no entry at all, which FindFirstFileW
        // reports as ERROR_FILE_NOT_FOUND.
        if (name == "." || name == "..")
            continue;
        struct stat st;
        // A dangling link is listed as itself; an entry gone meanwhile is passed over.
        if (fstatat(dirfd(find.Dir), name.c_str(), &st, 0) != 0 &&
            fstatat(dirfd(find.Dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // errno comes from the second look, the one that does not follow links, so ENOENT
            // means that the entry itself is gone and not merely its target.
            if (errno == ENOENT)
                continue;
            *error = ErrorOf(errno);
            return false;
        }
        // For the root folder this gives "//name", which Linux treats as "/name".
        Fill(data, find.Folder + "/" + name, name, st);
        return true;
    }
    return false;
}

}  // namespace

// Both conditions matter to ToSystemPath: "\a\b" qualifies, while "\a/b", "a\b" and null do not.
bool IsBackslashPath(const char16_t* path)
{
    if (!path || path[0] != u'\\')
        return false;
    for (const char16_t* c = path; *c; ++c)
        if (*c == u'/')
            return false;
    return true;
}

HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD, DWORD creation)
{
    if (!path)
        return Fail(ERROR_INVALID_PARAMETER, nullptr);
    const std::string p = ToSystemPath(path);
    if (p.empty())
        return Fail(ERROR_PATH_NOT_FOUND, nullptr);

    const bool read = access & GENERIC_READ;
    const bool write = access & GENERIC_WRITE;
    // Counted before the open, so an armed kill leaves the file neither created nor truncated by
    // this call.
    if (write)
        CountFileStep();
    // An access value with neither bit set opens for reading.
    int flags = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
    switch (creation) {
    case CREATE_NEW:
        // With O_EXCL the existence check and the creation are one operation, so two callers
        // cannot both succeed in creating the file.
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        // Truncating needs write access, so a request without it is refused before anything is
        // opened.
        if (!write)
            return Fail(ERROR_INVALID_PARAMETER, nullptr);
        flags |= O_TRUNC;
        break;
    default:
        return Fail(ERROR_INVALID_PARAMETER, nullptr);
    }

    const int fd = OpenRegularFile(p, flags, 0666);
    if (fd < 0) {
        // ErrorOf would answer ERROR_ALREADY_EXISTS; CREATE_NEW has a code of its own.
        if (errno == EEXIST && creation == CREATE_NEW)
            return Fail(ERROR_FILE_EXISTS, nullptr);
        return Fail(PathErrorOf(errno, p), nullptr);
    }
    return new FileObject(fd);
}

namespace {

// Moves count bytes in chunks, retrying interrupted calls; an error after some bytes moved
// ends the transfer with what was moved, as a short read or write.
template <class Byte, class Op>
BOOL TransferFile(HANDLE file, Byte* buffer, DWORD count, DWORD* transferred, Op op)
{
    // Cleared before the handle is checked, so a call that fails reports 0 bytes.
    if (transferred)
        *transferred = 0;
    FileObject* f = ResolveFile(file);
    if (!f)
        return FALSE;
    DWORD done = 0;
    while (done < count) {
        // A count of 3 GiB takes at least three calls of 1 GiB each.
        const ssize_t n = op(f->Fd, buffer + done, std::min(count - done, kMaxChunk));
        if (n < 0 && errno == EINTR)
            continue;
        // An error is reported only if nothing was moved. After a partial transfer the call
        // succeeds with the short count, and a lasting error shows up in the next call.
        if (n < 0 && done == 0)
            return Fail(IoErrorOf(errno), FALSE);
        // Zero is the end of the file for a read: ReadFile there returns TRUE with 0 bytes.
        if (n <= 0)
            break;
        done += DWORD(n);
    }
    if (transferred)
        *transferred = done;
    return TRUE;
}

}  // namespace

BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* bytesRead)
{
    return TransferFile(file, static_cast<char*>(buffer), count, bytesRead,
                        [](int fd, char* p, DWORD n) { return read(fd, p, n); });
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* bytesWritten)
{
    auto put = [](int fd, const char* p, DWORD n) { return write(fd, p, n); };
    // Counted before the handle is looked at, so a write on a bad handle is a step too.
    CountFileStep();
    FaultState& f = Faults();
    const int kind = f.Kind.load();
    if (kind == int(FileFault::FailWrite) || kind == int(FileFault::ShortWrite) ||
        kind == int(FileFault::DiskFull)) {
        if (bytesWritten)
            *bytesWritten = 0;
        // Once the disk-full fault has struck, later writes fail here without writing anything
        // until FileFaultArm clears the flag.
        if (f.Full.load())
            return Fail(ERROR_DISK_FULL, FALSE);
        // Equality makes the fault strike once: with Step 2 the first write passes and the second
        // is hit. Under FailWrite and ShortWrite the third passes again.
        if (++f.Writes == f.Step.load()) {
            if (kind == int(FileFault::FailWrite))
                return Fail(ERROR_GEN_FAILURE, FALSE);
            if (kind == int(FileFault::DiskFull))
                f.Full = true;
            // Half of the data really reaches the file: of 101 bytes, 50 are asked for. The call
            // can then return TRUE, so the caller notices the fault by comparing bytesWritten with
            // its count.
            const BOOL done = TransferFile(file, static_cast<const char*>(buffer), count / 2,
                                           bytesWritten, put);
            // Set after the transfer so that this code is the one left behind, even beside a TRUE
            // result.
            SetLastError(kind == int(FileFault::DiskFull) ? ERROR_DISK_FULL : ERROR_GEN_FAILURE);
            return done;
        }
    }
    return TransferFile(file, static_cast<const char*>(buffer), count, bytesWritten, put);
}

BOOL FlushFileBuffers(HANDLE file)
{
    // Counted before the sync, so an armed kill can strike between the last write and its flush.
    CountFileStep();
    FileObject* f = ResolveFile(file);
    if (!f)
        return FALSE;
    if (fsync(f->Fd) != 0)
        return Fail(IoErrorOf(errno), FALSE);
    return TRUE;
}

void FileFaultArm(FileFault fault, int step)
{
    FaultState& f = Faults();
    // Disarmed while the counters are reset and armed again last, so a step that starts in between
    // does not act on the new fault with old counts.
    f.Kind = int(FileFault::None);
    f.Step = step;
    f.Steps = 0;
    f.Writes = 0;
    f.Full = false;
    f.Kind = int(fault);
}

// Steps are counted only while a fault is armed. Kill with step 0 matches no step, since counting
// starts at 1, and so serves to count the steps of a run.
int FileFaultSteps() { return Faults().Steps.load(); }

void FileStepWatch(void (*fn)(void* arg), void* arg)
{
    FaultState& f = Faults();
    // Cleared while the argument changes, so a step starting in between does not call the old
    // function with the new argument.
    f.Watch = nullptr;
    f.WatchArg = arg;
    f.Watch = fn;
}

BOOL GetFileSize(HANDLE file, int64_t* size)
{
    FileObject* f = ResolveFile(file);
    if (!f)
        return FALSE;
    struct stat st;
    if (fstat(f->Fd, &st) != 0)
        return Fail(ErrorOf(errno), FALSE);
    // The size is optional; without it the call just tells whether the handle is usable.
    if (size)
        *size = st.st_size;
    return TRUE;
}

BOOL SetFilePointer(HANDLE file, int64_t distance, int64_t* newPosition, DWORD origin)
{
    FileObject* f = ResolveFile(file);
    if (!f)
        return FALSE;
    // Leaves just the three known origins, so the last branch below can stand for FILE_END.
    if (origin > FILE_END)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    const int whence = origin == FILE_BEGIN ? SEEK_SET : origin == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    const off_t position = lseek(f->Fd, off_t(distance), whence);
    // The origin is valid by now, so EINVAL means that the resulting position would be negative. A
    // position past the end is accepted and does not change the file's size by itself.
    if (position < 0)
        return Fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorOf(errno), FALSE);
    if (newPosition)
        *newPosition = position;
    return TRUE;
}

BOOL SetEndOfFile(HANDLE file)
{
    FileObject* f = ResolveFile(file);
    if (!f)
        return FALSE;
    // Seeking by 0 reads the current position without moving it. The file is then cut or extended
    // to it: at position 100 a file of 40 bytes grows to 100, the new part reading as zeros.
    const off_t position = lseek(f->Fd, 0, SEEK_CUR);
    if (position < 0 || ftruncate(f->Fd, position) != 0)
        return Fail(IoErrorOf(errno), FALSE);
    return TRUE;
}

BOOL DeleteFileW(const char16_t* path)
{
    if (!path)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    CountFileStep();
    const std::string p = ToSystemPath(path);
    // A symbolic link is removed itself, not its target. For a folder Linux answers EISDIR, which
    // becomes ERROR_ACCESS_DENIED.
    if (unlink(p.c_str()) != 0)
        return Fail(PathErrorOf(errno, p), FALSE);
    return TRUE;
}

BOOL CreateDirectoryW(const char16_t* path)
{
    if (!path)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    const std::string p = ToSystemPath(path);
    // Creates the last folder of the path only; a missing parent comes back as
    // ERROR_PATH_NOT_FOUND and an existing entry as ERROR_ALREADY_EXISTS.
    if (mkdir(p.c_str(), 0777) != 0)
        return Fail(p.empty() ? ERROR_PATH_NOT_FOUND : PathErrorOf(errno, p), FALSE);
    return TRUE;
}

BOOL MoveFileExW(const char16_t* from, const char16_t* to, DWORD flags)
{
    if (!from || !to)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    CountFileStep();
    const std::string source = ToSystemPath(from);
    const std::string target = ToSystemPath(to);
    int result;
    if (flags & MOVEFILE_REPLACE_EXISTING) {
        // Replaces an existing target in one operation, so other readers see either the old file
        // or the new one. A move between file systems is not turned into a copy: it fails with
        // EXDEV, which becomes ERROR_GEN_FAILURE.
        result = rename(source.c_str(), target.c_str());
    } else {
        result = renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        // File systems without the no-replace rename: check, then rename.
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            struct stat st;
            // lstat, so that a dangling link at the target also counts as existing.
            if (lstat(target.c_str(), &st) == 0)
                return Fail(ERROR_ALREADY_EXISTS, FALSE);
            result = rename(source.c_str(), target.c_str());
        }
    }
    if (result != 0) {
        // Saved first, because the lstat below overwrites errno.
        const int err = errno;
        // The missing one may be the source or the target's folder.
        struct stat st;
        const std::string& missing = lstat(source.c_str(), &st) == 0 ? target : source;
        return Fail(PathErrorOf(err, missing), FALSE);
    }
    if (flags & MOVEFILE_WRITE_THROUGH)
        SyncFolderOf(target);
    return TRUE;
}

namespace {

// Links followed from one path at most, as the kernel does.
constexpr int kMaxLinkHops = 40;

// The text of the symbolic link at path; false when path is no link.
bool ReadLink(const std::string& path, std::string* target)
{
    // readlink neither terminates the text nor reports that it was cut, so a completely filled
    // buffer counts as too small. A link text of 300 characters fills the 256, and the second try
    // with 512 returns it whole.
    std::string buffer(256, '\0');
    while (true) {
        const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
        // A missing path ends here too, so ResolveLinksW gives back a path that does not exist
        // instead of failing.
        if (length < 0)
            return false;
        if (size_t(length) < buffer.size()) {
            buffer.resize(size_t(length));
            *target = std::move(buffer);
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

BOOL ResolveLinksW(const char16_t* path, char16_t* out, size_t capacity)
{
    if (!path || !out)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    std::string p = ToSystemPath(path);
    std::string target;
    // Follows links in the last name only; links among the folders before it stay in the result.
    for (int hops = 0; ReadLink(p, &target); ++hops) {
        // Forty links are followed and a forty-first fails, which also ends a circle of links.
        if (hops == kMaxLinkHops)
            return Fail(ERROR_CANT_RESOLVE_FILENAME, FALSE);
        // A relative link text counts from the link's own folder: "c" read from "/a/b" becomes
        // "/a/c".
        if (target[0] != '/') {
            const size_t slash = p.rfind('/');
            target.insert(0, slash == std::string::npos ? std::string() : p.substr(0, slash + 1));
        }
        p = std::move(target);
    }
    const std::u16string wide = Utf8ToUtf16(p);
    // Equal is already too long, as the terminator needs a place: 10 characters take a capacity of
    // 11.
    if (wide.size() >= capacity)
        return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    std::copy(wide.begin(), wide.end(), out);
    out[wide.size()] = 0;
    return TRUE;
}

DWORD GetFileAttributesW(const char16_t* path)
{
    if (!path)
        return Fail(ERROR_INVALID_PARAMETER, INVALID_FILE_ATTRIBUTES);
    const std::string p = ToSystemPath(path);
    struct stat st;
    // stat follows links, so a link reports its target's attributes and a dangling one counts as
    // not found. An empty path is told apart to get ERROR_PATH_NOT_FOUND.
    if (p.empty() || stat(p.c_str(), &st) != 0)
        return Fail(p.empty() ? ERROR_PATH_NOT_FOUND : PathErrorOf(errno, p),
                    INVALID_FILE_ATTRIBUTES);
    return AttributesOf(p, LastName(p), st);
}

BOOL GetFileIdentityW(const char16_t* path, uint64_t* volume, uint64_t* index)
{
    if (!path || !volume || !index)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    const std::string p = ToSystemPath(path);
    struct stat st;
    // Follows links, so a link and its target give the same pair, as do two hard links to one
    // file.
    if (p.empty() || stat(p.c_str(), &st) != 0)
        return Fail(p.empty() ? ERROR_PATH_NOT_FOUND : PathErrorOf(errno, p), FALSE);
    *volume = uint64_t(st.st_dev);
    *index = uint64_t(st.st_ino);
    return TRUE;
}

HANDLE FindFirstFileW(const char16_t* pattern, FIND_DATAW* data)
{
    if (!pattern || !data)
        return Fail(ERROR_INVALID_PARAMETER, nullptr);
    const std::string p = ToSystemPath(pattern);
    const size_t slash = p.rfind('/');
    const std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/"
                                                                         : p.substr(0, slash);
    // "*.*" means the same as "*", so names without a dot are listed as well. Entries come in the
    // order readdir gives them, unsorted.
    if (last == "*" || last == "*.*") {
        auto* find = new FindObject;
        find->Folder = folder;
        find->Dir = opendir(folder.c_str());
        if (!find->Dir) {
            // Saved before Release, which may change errno.
            const int err = errno;
            find->Release();
            return Fail(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorOf(err),
                        nullptr);
        }
        DWORD error = 0;
        if (!NextEntry(*find, data, &error)) {
            find->Release();
            return Fail(error ? error : ERROR_FILE_NOT_FOUND, nullptr);
        }
        return find;
    }
    // Other wildcards are refused rather than looked up as literal names.
    if (last.find_first_of("*?") != std::string::npos)
        return Fail(ERROR_INVALID_PARAMETER, nullptr);
    if (last.empty())
        return Fail(ERROR_FILE_NOT_FOUND, nullptr);
    struct stat st;
    if (stat(p.c_str(), &st) != 0)
        return Fail(PathErrorOf(errno, p), nullptr);
    Fill(data, p, last, st);
    // Dir stays null, so the first FindNextFileW answers ERROR_NO_MORE_FILES.
    return new FindObject;
}

BOOL FindNextFileW(HANDLE find, FIND_DATAW* data)
{
    FindObject* f = ResolveFind(find);
    if (!f)
        return FALSE;
    if (!data)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    DWORD error = 0;
    // A zero error is the ordinary end of the listing; other codes mean that it broke off early.
    if (!f->Dir || !NextEntry(*f, data, &error))
        return Fail(error ? error : ERROR_NO_MORE_FILES, FALSE);
    return TRUE;
}

BOOL FindClose(HANDLE find)
{
    // Cast to the base type, so searches of another kind are closed here too.
    auto* f = find && find != CurrentThreadPseudoHandle() ? dynamic_cast<SearchObject*>(find)
                                                          : nullptr;
    if (!f)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    f->Release();
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local)
{
    if (!utc || !local)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    // localtime_r is not required to read the time zone setting itself.
    tzset();
    // 116444736000000000 gives 11644473600 seconds, and less the delta 0, the start of 1970.
    const time_t seconds = time_t(int64_t(*utc / kTicksPerSecond) - kEpochDelta);
    struct tm parts;
    if (!localtime_r(&seconds, &parts))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    // The offset is the one in force at that time, daylight saving included: one hour adds
    // 36000000000 ticks. Adding it to the full value keeps the fraction of a second.
    const int64_t result = int64_t(*utc) + int64_t(parts.tm_gmtoff) * kTicksPerSecond;
    if (result < 0)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    *local = FILETIME(result);
    return TRUE;
}

int SimulateCardRemoval(const char16_t* folder)
{
    char resolved[PATH_MAX];
    // The links under /proc/self/fd show resolved paths, so the folder must be resolved before
    // comparing.
    if (!folder || !realpath(ToSystemPath(folder).c_str(), resolved))
        return 0;
    std::string prefix = resolved;
    // The closing slash keeps "/card" from matching a file in "/card2".
    if (prefix.back() != '/')
        prefix += '/';
    int hit = 0;
    // Held for the whole walk, so no listed file can be destroyed under it.
    std::lock_guard<std::mutex> lock(Open().Mutex);
    for (FileObject* f : Open().Files) {
        char path[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(f->Fd);
        const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
        if (n > 0 && std::string_view(path, size_t(n)).starts_with(prefix)) {
            f->Removed.store(true, std::memory_order_relaxed);
            ++hit;
        }
    }
    return hit;
}

}  // namespace host
