// FILE: local files and folders over the host's file functions.
#include "platform/file_stream.h"

#include <cstdlib>
#include <cstring>

#include "framework/class_registry.h"
#include "framework/context_charsets.h"
#include "framework/error_report.h"
#include "host/os/file.h"
#include "host/os/handle.h"
#include "host/os/time.h"
#include "platform/file_shortcut.h"
#include "runtime/errors.h"
#include "runtime/url.h"

namespace {

// A storage card may need a moment after power-up before its files open again.
constexpr host::DWORD kReopenPauseMs = 200;
constexpr int kSeekTries = 3;

// A stream can hold an open file and a running folder listing at once; the two are opened and
// closed independently.
struct FileStream {
    // Must stay the first member: AsFile casts the node's address straight to a FileStream.
    Node Base;
    WChar* Url;            // owned, any length; null when closed
    host::HANDLE Handle;   // null when closed
    FilePos Length;        // -1 when closed
    FilePos Position;
    int Flags;             // without STREAM_REOPEN
    host::HANDLE Find;     // null when no listing runs
    host::FIND_DATAW FindData;   // the current entry of the listing
};

FileStream* AsFile(Node* node) { return reinterpret_cast<FileStream*>(node); }

// Errors after which the handle or its device became invalid, as when a card went away.
bool DeviceGone(host::DWORD error) {
    switch (error) {
    case 6: case 31: case 55: case 1617: case 4319: case 4321:
        return true;
    default:
        return false;
    }
}

// Position is left alone on purpose, since OpenAt closes through here before a reopen and then
// seeks the new handle to it.
void CloseHandleOf(FileStream* f) {
    if (f->Handle)
        host::CloseHandle(f->Handle);
    f->Handle = nullptr;
    f->Length = -1;
}

void ClearUrl(FileStream* f) {
    free(f->Url);
    f->Url = nullptr;
}

void CloseListing(FileStream* f) {
    if (f->Find)
        host::FindClose(f->Find);
    f->Find = nullptr;
}

// The copy belongs to the caller, who frees it; null when memory runs out.
WChar* CopyText(const WChar* text) {
    size_t bytes = StrByteSize(text);
    auto* copy = static_cast<WChar*>(malloc(bytes));
    if (copy)
        memcpy(copy, text, bytes);
    return copy;
}

// Why the host could not open or list: only a name that is not there is "not found"; what is
// there but shut to the user, or on a device that failed, says so.
int HostFailure(host::DWORD error, int flags) {
    switch (error) {
    case host::ERROR_FILE_NOT_FOUND:
    case host::ERROR_PATH_NOT_FOUND:
        return ERR_FILENOTFOUND;
    case host::ERROR_ACCESS_DENIED:
    case host::ERROR_WRITE_PROTECT:
        return ERR_UNAUTHORIZED;
    default:
        if (DeviceGone(error))
            return ERR_DEVICEERROR;
        return flags & (STREAM_WRITE | STREAM_CREATE) ? ERR_WRITE : ERR_READ;
    }
}

// The report keeps its text whatever the cause; the result tells the cause.
int OpenFailed(const WChar* url, int flags, int result) {
    // Silent opens and reopens report nothing. Otherwise a read open refused with ERR_UNAUTHORIZED
    // is reported as ERR_FILENOTFOUND, while the caller still gets ERR_UNAUTHORIZED.
    if (!(flags & (STREAM_SILENT | STREAM_REOPEN)))
        ErrorReport(nullptr, CLASS_ERR,
                    flags & (STREAM_WRITE | STREAM_CREATE) ? ERR_DEVICEERROR : ERR_FILENOTFOUND,
                    url);
    return result;
}

int OpenAt(FileStream* f, const WChar* url, int flags, int depth);

// A short unwritten file may be a shortcut: then the target is opened in its place.
int FollowShortcut(FileStream* f, int flags, int depth) {
    char bytes[SHORTCUT_MAX_BYTES + 1];
    host::DWORD got = 0;
    char target[SHORTCUT_MAX_BYTES + 1];
    if (!host::ReadFile(f->Handle, bytes, host::DWORD(f->Length), &got) ||
        !ShortcutParse(bytes, got, target, sizeof(target))) {
        // The trial read moved the file pointer; without this the caller's first read would miss
        // the start of an ordinary short file.
        host::SetFilePointer(f->Handle, 0, nullptr, host::FILE_BEGIN);
        return 0;
    }
    // The target needs a buffer of its own, because the nested OpenAt closes the shortcut's handle
    // and frees Url before it opens the new name.
    WChar wide[STREAM_NAME_CHARS];
    StrLocalToWide(&f->Base, wide, STREAM_NAME_CHARS, target);
    // The first open has depth 0, so with a limit of 8 the file opened at depth 8 may still be an
    // ordinary one; if it is a shortcut too, the open fails here.
    if (depth >= SHORTCUT_DEPTH) {
        // A shortcut to itself or a cycle would never end.
        CloseHandleOf(f);
        ClearUrl(f);
        return OpenFailed(wide, flags, ERR_FILENOTFOUND);
    }
    return OpenAt(f, wide, flags, depth + 1);
}

// Opens url in place of whatever file the stream had; a null url just closes it. With
// STREAM_REOPEN it restores the old position and follows no shortcut, as Url already names the
// file finally reached.
int OpenAt(FileStream* f, const WChar* url, int flags, int depth) {
    CloseHandleOf(f);
    // Compares addresses, not texts: only Reopen hands in the stream's own Url, which must then
    // survive to be opened again.
    if (url && url == f->Url)
        host::Sleep(kReopenPauseMs);
    else
        ClearUrl(f);
    if (!url)
        return 0;

    host::DWORD access = (flags & STREAM_READ ? host::GENERIC_READ : 0) |
                         (flags & STREAM_WRITE ? host::GENERIC_WRITE : 0);
    host::DWORD creation = flags & STREAM_CREATE ? host::CREATE_ALWAYS : host::OPEN_EXISTING;
    host::HANDLE handle = host::CreateFileW(
        url, access, host::FILE_SHARE_READ | host::FILE_SHARE_WRITE, creation);
    // After a failed reopen Url is still set, so a later Reopen can try again; after any other
    // failed open the stream is left closed, without a Url.
    if (!handle)
        return OpenFailed(url, flags, HostFailure(host::GetLastError(), flags));

    if (url != f->Url) {
        f->Url = CopyText(url);
        if (!f->Url) {
            // The handle is not in the stream yet, so nothing else would close it.
            host::CloseHandle(handle);
            return ERR_OUTOFMEMORY;
        }
    }
    // The reopen flag describes a single call. Kept here, it would silence later reports and show
    // up in the readable STREAM_FLAGS.
    f->Flags = flags & ~STREAM_REOPEN;
    f->Handle = handle;
    int64_t size = -1;
    f->Length = host::GetFileSize(handle, &size) ? size : -1;

    if (flags & STREAM_REOPEN) {
        // Position still holds the value from before the device went away; -1 marks that it could
        // not be restored.
        int64_t moved = 0;
        if (!host::SetFilePointer(handle, f->Position, &moved, host::FILE_BEGIN))
            f->Position = -1;
        return 0;
    }
    f->Position = 0;
    // An unknown size (-1) or a file of 260 bytes or more is taken as it is. So is one opened for
    // writing, which means writing to a shortcut changes the shortcut and not its target.
    if (f->Length < 0 || f->Length > FilePos(SHORTCUT_MAX_BYTES) ||
        (flags & (STREAM_WRITE | STREAM_CREATE)))
        return 0;
    return FollowShortcut(f, flags, depth);
}

void Reopen(FileStream* f) {
    if (f->Url)
        OpenAt(f, f->Url, f->Flags | STREAM_REOPEN, 0);
}

// One host call moves at most 4 GiB - 1; a larger request reads or writes that much.
host::DWORD HostCount(size_t count) {
    return count > 0xFFFFFFFFu ? 0xFFFFFFFFu : host::DWORD(count);
}

int FileStreamOpen(Node* node, const WChar* url, int flags) {
    return OpenAt(AsFile(node), url, flags, 0);
}

// A short read still counts: with 40 bytes left, a request for 100 stores 40 in read, moves
// Position by 40 and returns ERR_ENDOFFILE.
int FileStreamRead(Node* node, void* buffer, size_t count, size_t* read) {
    FileStream* f = AsFile(node);
    host::DWORD got = 0;
    if (host::ReadFile(f->Handle, buffer, HostCount(count), &got)) {
        f->Position += got;
        if (read)
            *read = got;
        return got == count ? 0 : ERR_ENDOFFILE;
    }
    // The reopen restores the position, so the caller's next read can continue.
    if (DeviceGone(host::GetLastError()))
        Reopen(f);
    if (read)
        *read = 0;
    // The read itself is not repeated, so it fails even when the reopen worked; the caller decides
    // whether to try again.
    return ERR_READ;
}

// A partial write is an error too, but Position and written tell how much did go out. Unlike a
// read, a failed write does not reopen the file.
int FileStreamWrite(Node* node, const void* buffer, size_t count, size_t* written) {
    FileStream* f = AsFile(node);
    host::DWORD put = 0;
    int result = ERR_WRITE;
    if (host::WriteFile(f->Handle, buffer, HostCount(count), &put)) {
        f->Position += put;
        result = put == count ? 0 : ERR_WRITE;
    } else {
        put = 0;
    }
    if (written)
        *written = put;
    return result;
}

// Returns the new position from the start of the file, or -1. An origin other than 1 (current) or
// 2 (end) counts from the start.
FilePos FileStreamSeek(Node* node, FilePos position, int origin) {
    FileStream* f = AsFile(node);
    host::DWORD from = origin == 1 ? host::FILE_CURRENT
                       : origin == 2 ? host::FILE_END
                                     : host::FILE_BEGIN;
    for (int i = 0; i < kSeekTries; ++i) {
        int64_t moved = 0;
        if (host::SetFilePointer(f->Handle, position, &moved, from)) {
            f->Position = moved;
            return moved;
        }
        host::DWORD error = host::GetLastError();
        if ((error != host::ERROR_DEVICE_REMOVED && error != host::ERROR_INVALID_HANDLE) ||
            !f->Url)
            break;
        // The reopen puts the pointer back at Position, so a relative seek stays right on the next
        // try: from 1000, a move by 24 still gives 1024.
        Reopen(f);
    }
    return -1;
}

// Any earlier listing ends first, even if this call then fails. The first entry is fetched here
// already and waits in FindData for FileStreamEnumDir.
int FileStreamOpenDir(Node* node, const WChar* path) {
    FileStream* f = AsFile(node);
    CloseListing(f);
    if (!path)
        path = u"";
    if (path[0]) {
        host::DWORD attributes = host::GetFileAttributesW(path);
        if (attributes == host::INVALID_FILE_ATTRIBUTES)
            return ERR_FILENOTFOUND;
        if (!(attributes & host::FILE_ATTRIBUTE_DIRECTORY))
            return ERR_NOTDIRECTORY;
    }
    size_t length = StrLen(path);
    size_t capacity = length + 8;
    auto* pattern = static_cast<WChar*>(malloc(capacity * sizeof(WChar)));
    if (!pattern)
        return ERR_OUTOFMEMORY;
    StrCopy(pattern, capacity, path);
    if (length == 0)
        StrConcat(pattern, capacity, u"/");
    else
        PathAddSeparator(pattern, capacity);
    StrConcat(pattern, capacity, u"*.*");
    // An empty folder leaves no listing running: the first StreamEnumDir ends it. A folder
    // that cannot be listed is no empty one.
    f->Find = host::FindFirstFileW(pattern, &f->FindData);
    // Taken before free, which might change the last error.
    const host::DWORD error = f->Find ? 0 : host::GetLastError();
    free(pattern);
    return f->Find || error == host::ERROR_FILE_NOT_FOUND ? 0 : HostFailure(error, STREAM_READ);
}

void FillItem(const host::FIND_DATAW& entry, const WChar* extensions, int onlyKnown,
              StreamDirItem* item) {
    StrCopy(item->Name, STREAM_NAME_CHARS, entry.cFileName);
    host::FILETIME local = 0;
    item->Time = host::FileTimeToLocalFileTime(&entry.ftLastWriteTime, &local) ? int64_t(local)
                                                                             : -1;
    if (entry.dwFileAttributes & host::FILE_ATTRIBUTE_DIRECTORY) {
        // Folders return before the extension check, so onlyKnown never hides them.
        item->Kind = 'D';
        item->Size = 0;
        return;
    }
    item->Size = FilePos(entry.nFileSize);
    item->Kind = UrlMatchExtension(item->Name, extensions);
    // An emptied name tells FileStreamEnumDir to pass over this entry and go on.
    if (onlyKnown && !item->Kind)
        item->Name[0] = 0;
}

// Gives one entry per call and ERR_ENDOFFILE after the last. Hidden entries and names starting
// with a dot, "." and ".." among them, are skipped.
int FileStreamEnumDir(Node* node, const WChar* extensions, int onlyKnown, StreamDirItem* item) {
    FileStream* f = AsFile(node);
    item->Name[0] = 0;
    item->Extra[0] = 0;
    while (f->Find) {
        const host::FIND_DATAW& entry = f->FindData;
        if (entry.cFileName[0] != u'.' && !(entry.dwFileAttributes & host::FILE_ATTRIBUTE_HIDDEN))
            FillItem(entry, extensions, onlyKnown, item);
        // Moves on only after FillItem has copied the entry, since this overwrites FindData. When
        // the last entry is reached the listing closes, yet that entry is still returned below.
        if (!host::FindNextFileW(f->Find, &f->FindData))
            CloseListing(f);
        if (item->Name[0])
            return 0;
    }
    return ERR_ENDOFFILE;
}

// size counts bytes, not characters; a closed stream gives an empty text.
int FileStreamGetUrl(Node* node, int, void* out, size_t size) {
    if (size < sizeof(WChar))
        return ERR_INVALIDDATA;
    const WChar* url = AsFile(node)->Url;
    StrCopy(static_cast<WChar*>(out), size / sizeof(WChar), url ? url : u"");
    return 0;
}

void FileStreamDestroy(Node* node) {
    FileStream* f = AsFile(node);
    CloseHandleOf(f);
    ClearUrl(f);
    CloseListing(f);
}

}  // namespace

int FileStreamSetLength(Node* node, int, const void* value, size_t size) {
    if (!value || size != sizeof(FilePos))
        return ERR_INVALIDDATA;
    FileStream* f = AsFile(node);
    FilePos length;
    memcpy(&length, value, sizeof(length));
    int64_t saved = 0;
    // SetEndOfFile cuts or extends the file at the current pointer, so the pointer is saved, moved
    // to the wanted end and put back afterwards.
    if (!host::SetFilePointer(f->Handle, 0, &saved, host::FILE_CURRENT) ||
        !host::SetFilePointer(f->Handle, length, nullptr, host::FILE_BEGIN))
        return ERR_NOTSUPPORTED;
    bool ended = host::SetEndOfFile(f->Handle);
    int64_t moved = 0;
    // Done even when the end could not be set, so that a failed call does not move the caller's
    // place in the file.
    if (host::SetFilePointer(f->Handle, saved, &moved, host::FILE_BEGIN))
        f->Position = moved;
    if (!ended)
        return ERR_BUFFERFULL;   // -1, the answer callers have always had for an end not set
    // "Length" tells the size of the file as it now is.
    f->Length = length;
    return 0;
}

int FileStreamSync(Node* node) {
    FileStream* f = AsFile(node);
    return f->Handle && host::FlushFileBuffers(f->Handle) ? 0 : ERR_WRITE;
}

int FileGetIdentity(const WChar* path, FileIdentity* identity) {
    return path && identity && host::GetFileIdentityW(path, &identity->Volume, &identity->Index) ? 1 : 0;
}

int FileExists(const WChar* path) {
    return path && host::GetFileAttributesW(path) != host::INVALID_FILE_ATTRIBUTES;
}

int FileDelete(const WChar* path) { return path && host::DeleteFileW(path) ? 1 : 0; }

int FileIsDirectory(const WChar* path) {
    if (!path)
        return 0;
    // The failure value is ruled out before the bit test, because its bits could pass for a
    // folder's.
    host::DWORD attributes = host::GetFileAttributesW(path);
    return attributes != host::INVALID_FILE_ATTRIBUTES &&
           (attributes & host::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The time is not shifted to local time, unlike the Time of a listing entry.
DateTime FileGetTime(const WChar* path) {
    if (!path)
        return 0;
    host::FIND_DATAW entry;
    host::HANDLE find = host::FindFirstFileW(path, &entry);
    if (!find)
        return 0;
    host::FindClose(find);
    return DateFromFileTime(int64_t(entry.ftLastWriteTime));
}

// Reading "Length" takes the field directly, while setting it goes through FileStreamSetLength,
// which changes the file first.
const NodeMeta FileStreamTable[] = {
    NM_CLASS(CLASS_FILE),
    NM_SIZE(sizeof(FileStream)),
    NM_PRIORITY(1),
    NM_STRING(CLASS_STRING_SCHEMES, u"file"),
    NM_DELETE(FileStreamDestroy),
    NM_SLOT(StreamVtable, Open, FileStreamOpen),
    NM_SLOT(StreamVtable, Read, FileStreamRead),
    NM_SLOT(StreamVtable, Write, FileStreamWrite),
    NM_SLOT(StreamVtable, Seek, FileStreamSeek),
    NM_SLOT(StreamVtable, OpenDir, FileStreamOpenDir),
    NM_SLOT(StreamVtable, EnumDir, FileStreamEnumDir),
    NM_GET(STREAM_URL, FileStreamGetUrl),
    NM_SET(STREAM_LENGTH, FileStreamSetLength),
    NM_STORE(STREAM_LENGTH, TYPE_FILEPOS, FileStream, Length),
    NM_STORE(STREAM_FLAGS, TYPE_INT, FileStream, Flags),
    NM_READONLY(STREAM_FLAGS),
    NM_END(CLASS_STRM),
};
