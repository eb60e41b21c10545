// The file stream FILE (scheme "file" and every plain path) and the small file functions.
//
// FILE follows shortcut files (at most SHORTCUT_DEPTH deep), reopens a file in place after
// its storage card went away and came back, and lists folders. A failed open or listing tells
// why: ERR_FILENOTFOUND only for a name that is not there, ERR_UNAUTHORIZED for one shut to
// the user, ERR_DEVICEERROR for a device that failed, else ERR_READ (ERR_WRITE for writing).
#pragma once

#include "platform/stream.h"
#include "runtime/date.h"

// Shortcuts followed from one open at most; deeper, the open fails as for a missing file.
inline constexpr int SHORTCUT_DEPTH = 8;

// Setter of "Length": sets the file's end (value: a FilePos). 0, ERR_BUFFERFULL when the end
// could not be set, ERR_INVALIDDATA for a wrong size, ERR_NOTSUPPORTED when the file pointer
// cannot move.
int FileStreamSetLength(Node* stream, int id, const void* value, size_t size);
// Puts what was written to an open FILE stream on the disk. 0, or ERR_WRITE when the device
// reports that it could not (the written data may then be lost).
int FileStreamSync(Node* stream);

// What a path leads to, links followed: the same for every path of one real file or folder.
struct FileIdentity {
    uint64_t Volume;
    uint64_t Index;
    bool operator<(const FileIdentity& o) const { return Volume != o.Volume ? Volume < o.Volume : Index < o.Index; }
};
// 1 with the identity of what the path leads to, 0 when nothing can be reached there.
int FileGetIdentity(const WChar* path, FileIdentity* identity);

// 1 when the path names a file or folder.
int FileExists(const WChar* path);
// 1 when the file was deleted.
int FileDelete(const WChar* path);
// 1 for an existing folder, else 0 (also for a missing path).
int FileIsDirectory(const WChar* path);
// The last-write time of the file (seconds since 2001-01-01), 0 when no file matches.
DateTime FileGetTime(const WChar* path);
