// Files and folders over POSIX, in the manner of the Windows CE file functions.
//
// Paths are UTF-16 and become UTF-8 at the system boundary. A path is a POSIX path, where "\"
// is a character of a name like any other, unless it is in the backslash form of
// IsBackslashPath: then every "\" is a separator. Paths have no length limit of their own. Failures set GetLastError to the
// Windows code of the cause: a missing file 2 (ERROR_FILE_NOT_FOUND) or, when its folder is
// missing too, 3; permission 5; device errors 1617 (ERROR_DEVICE_REMOVED), so that callers
// take the same path as after a storage card went away.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/os/types.h"

namespace host {

// The backslash form of a path: "\" first and no "/" anywhere ("\Music\a.mp3", a share's
// "\\server\x"). It is how earlier versions stored every local path and how the device's
// own paths read; no POSIX path the program makes has it, since those begin with "/".
bool IsBackslashPath(const char16_t* path);

// 100-nanosecond ticks since 1601-01-01 (UTC unless converted to local time).
using FILETIME = uint64_t;

// CreateFileW access.
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
// CreateFileW sharing: accepted and not enforced (POSIX has no share modes).
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
// CreateFileW creation.
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

// SetFilePointer origins.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

// Attributes.
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;      // the name begins with "."
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;     // a file with no other attribute
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100; // the mount point of a removable volume
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// MoveFileExW flags.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
// The rename is on the disk when the call returns (the target's folder is synced).
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_DEVICE_REMOVED = 1617;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

// Opens a file (never a folder: ERROR_ACCESS_DENIED) for GENERIC_READ and/or GENERIC_WRITE.
// Returns its handle, to be closed with CloseHandle, or null on failure (CREATE_NEW on an
// existing file: ERROR_FILE_EXISTS).
HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD share, DWORD creation);

// Reads up to count bytes at the file position; *bytesRead (optional) gets how many came, 0 at
// the end of the file. FALSE only when nothing could be read.
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* bytesRead);
// Writes at the file position; *bytesWritten (optional) gets how many were taken. FALSE only
// when nothing could be written.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* bytesWritten);

BOOL GetFileSize(HANDLE file, int64_t* size);
// Moves the file position by distance from the origin; *newPosition (optional) gets it.
// A position before the start fails with ERROR_NEGATIVE_SEEK.
BOOL SetFilePointer(HANDLE file, int64_t distance, int64_t* newPosition, DWORD origin);
// Cuts or extends the file at the file position.
BOOL SetEndOfFile(HANDLE file);

BOOL DeleteFileW(const char16_t* path);
// ERROR_ALREADY_EXISTS when something has the name.
BOOL CreateDirectoryW(const char16_t* path);
// Renames a file or folder; with MOVEFILE_REPLACE_EXISTING an existing target file is
// replaced in one step, else the move fails with ERROR_ALREADY_EXISTS.
BOOL MoveFileExW(const char16_t* from, const char16_t* to, DWORD flags);
// Writes the file's data and size through to the disk (fsync). FALSE with the error of the
// device when that failed: what was written before may be lost.
BOOL FlushFileBuffers(HANDLE file);

// Where a file written at path lands: path itself or, when that is a symbolic link, the file
// it leads to through further links (a relative link counts from its own folder), whether
// that exists or not. FALSE with ERROR_CANT_RESOLVE_FILENAME for links that lead round in a
// circle, or ERROR_INSUFFICIENT_BUFFER when the result and its terminator need more than
// capacity characters.
BOOL ResolveLinksW(const char16_t* path, char16_t* out, size_t capacity);

// The attributes above, following symbolic links; INVALID_FILE_ATTRIBUTES when the path does
// not exist.
DWORD GetFileAttributesW(const char16_t* path);
// The volume and the number on it of the file or folder path leads to, following symbolic
// links: two paths with the same pair lead to one file or folder. FALSE with the cause when
// nothing can be reached there.
BOOL GetFileIdentityW(const char16_t* path, uint64_t* volume, uint64_t* index);

struct FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    uint64_t nFileSize;      // 0 for folders
    char16_t cFileName[260]; // the name without its folder; any Linux name (255 bytes) fits
};

// Lists a folder: pattern is the folder followed by "*" or "*.*" (every entry but "." and
// ".."); a pattern without wildcards finds that one entry. Returns a handle for FindNextFileW,
// closed with FindClose, with the first entry in *data; null with ERROR_FILE_NOT_FOUND for an
// empty folder or missing entry, ERROR_PATH_NOT_FOUND for a missing folder,
// ERROR_INVALID_PARAMETER for other wildcard patterns, or the cause (ERROR_ACCESS_DENIED ...)
// for a folder that cannot be read or whose entries cannot be looked at.
HANDLE FindFirstFileW(const char16_t* pattern, FIND_DATAW* data);
// The next entry; FALSE with ERROR_NO_MORE_FILES after the last, or the cause for an entry
// that cannot be looked at.
BOOL FindNextFileW(HANDLE find, FIND_DATAW* data);
BOOL FindClose(HANDLE find);

// A UTC file time in the local time zone (the offset in force at that moment, TZ honoured).
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);

// For tests: the storage card mounted at folder went away. Every handle open on a file under
// it fails with ERROR_DEVICE_REMOVED from now on; a new CreateFileW works again. Returns the
// number of handles hit.
int SimulateCardRemoval(const char16_t* folder);

// For tests of writers that must never leave a partial file: one fault armed for the whole
// process. Write faults count the WriteFile calls from the arming on (step 1 is the first);
// FileFault::Kill counts every step that changes files: an open for writing, WriteFile,
// FlushFileBuffers, MoveFileExW and DeleteFileW.
enum class FileFault {
    None,        // disarmed
    FailWrite,   // that write fails (ERROR_GEN_FAILURE) and writes nothing; later ones work
    ShortWrite,  // that write puts half its bytes and reports the short count
    DiskFull,    // that write puts half its bytes (a short count), later ones fail ERROR_DISK_FULL
    Kill,        // the process ends by SIGKILL just before that step
};
void FileFaultArm(FileFault fault, int step);
// The steps counted since the arming (every kind counted, whatever the fault).
int FileFaultSteps();
// For tests that look at a writer between its steps: fn(arg) runs on the writing thread just
// before every step FileFault::Kill counts, armed or not. A null fn stops it.
void FileStepWatch(void (*fn)(void* arg), void* arg);

}  // namespace host
