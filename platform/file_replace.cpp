// Replacing a file whole or not at all: a temporary file beside it, every write checked, fsync,
// rename, under the save lock.
#include "platform/file_replace.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "host/device/shell_folders.h"
#include "host/os/file.h"
#include "host/os/process.h"
#include "host/os/text.h"
#include "host/os/thread.h"
#include "platform/buffered_stream.h"
#include "platform/file_stream.h"
#include "platform/stream.h"
#include "runtime/errors.h"

namespace {

constexpr size_t kReplacePathChars = 1024;
constexpr size_t kReplaceSuffixChars = 40;
// The lock file in the data folder that every save holds.
constexpr char kReplaceLockName[] = "files.lock";
// Temporary files are the file's name, this, and the process and the save: no two saves,
// also of two processes, ever write into one temporary file.
constexpr WChar kReplaceTempMark[] = u".tmp-";

void ReplaceTempName(const WChar* path, WChar* temp, size_t capacity) {
    static std::atomic<unsigned> saves{0};
    WChar suffix[kReplaceSuffixChars];
    StrPrintf(suffix, kReplaceSuffixChars, u"%s%ud-%ud", kReplaceTempMark, unsigned(host::GetCurrentProcessId()),
              saves.fetch_add(1) + 1);
    StrCopy(temp, capacity, path);
    StrConcat(temp, capacity, suffix);
}

// The process of a temporary file's name past the file's name and the mark: "PROCESS-SAVE"
// as ReplaceTempName writes them (decimal, no leading zero). 0 for any other text.
host::DWORD ReplaceTempProcess(const std::u16string& rest) {
    size_t at = 0;
    uint64_t process = 0;
    for (; at < rest.size() && rest[at] >= u'0' && rest[at] <= u'9'; ++at) {
        process = process * 10 + unsigned(rest[at] - u'0');
        if (process > 0xFFFFFFFFu)
            return 0;
    }
    if (at == 0 || rest[0] == u'0' || at >= rest.size() || rest[at] != u'-')
        return 0;
    const size_t save = ++at;
    while (at < rest.size() && rest[at] >= u'0' && rest[at] <= u'9')
        ++at;
    if (at == save || at != rest.size() || rest[save] == u'0')
        return 0;
    return host::DWORD(process);
}

// Deletes the temporary files beside the file that saves killed before their end left: those
// of processes that are gone, and the mark alone, the one name that earlier builds gave every
// save's file. A live process's may be in the middle of its save (one whose data folder, so
// whose lock, is another), and a name of another shape is not a save's.
void ReplaceRemoveLeftovers(const WChar* path) {
    const std::u16string whole(path);
    const size_t slash = whole.find_last_of(u"/\\");
    const std::u16string folder = slash == std::u16string::npos ? u"." : whole.substr(0, slash);
    const std::u16string prefix = (slash == std::u16string::npos ? whole : whole.substr(slash + 1)) + kReplaceTempMark;
    host::FIND_DATAW entry;
    host::HANDLE find = host::FindFirstFileW((folder + u"/*").c_str(), &entry);
    if (!find)
        return;
    do {
        const std::u16string name(entry.cFileName);
        if (name.rfind(prefix, 0) != 0)
            continue;
        const host::DWORD process = ReplaceTempProcess(name.substr(prefix.size()));
        if (name.size() == prefix.size() || (process && host::NoProcessHasId(process)))
            host::DeleteFileW((folder + u"/" + name).c_str());
    } while (host::FindNextFileW(find, &entry));
    host::FindClose(find);
}

// Fills the temporary file and puts it on the disk. 0 only when every byte was written and
// synced.
int ReplaceWriteTemp(Context* ctx, const WChar* temp, FileReplaceWriteFn write, void* arg) {
    Node* file = NodeCreateOfClass(ctx, ClassFind(ctx, CLASS_FILE));
    if (!file)
        return ERR_NOTSUPPORTED;
    int result = StreamOpen(file, temp, STREAM_WRITE | STREAM_CREATE | STREAM_SILENT);
    if (result) {
        NodeDelete(file);
        return result;
    }
    Node* buffer = NodeCreateOfClass(ctx, ClassFind(ctx, CLASS_BUFS));
    if (!buffer) {
        NodeDelete(file);
        return ERR_OUTOFMEMORY;
    }
    NodeSet(buffer, STREAM_ATTACH, &file, sizeof(file));   // the buffer owns the file now
    result = write(buffer, arg);
    if (!result)
        result = BufStreamFlush(buffer);
    if (!result)
        result = FileStreamSync(file);
    NodeDelete(buffer);
    return result;
}

}  // namespace

int FileReplace(Context* ctx, const WChar* path, FileReplaceWriteFn write, FileReplaceReadyFn ready, void* arg) {
    if (!ctx || !path || !*path || !write)
        return ERR_INVALIDPARAM;
    if (StrLen(path) >= kReplacePathChars)
        return ERR_INVALIDPARAM;
    // Every save of the program's processes that share the data folder holds the lock; a
    // temporary file of a process that is gone is then one that a killed save left behind.
    host::DataFolderLock lock(kReplaceLockName);
    if (lock.Held())
        ReplaceRemoveLeftovers(path);
    WChar temp[kReplacePathChars + kReplaceSuffixChars];
    ReplaceTempName(path, temp, kReplacePathChars + kReplaceSuffixChars);
    int result = ReplaceWriteTemp(ctx, temp, write, arg);
    if (!result && ready)
        result = ready(arg);
    if (!result &&
        !host::MoveFileExW(temp, path, host::MOVEFILE_REPLACE_EXISTING | host::MOVEFILE_WRITE_THROUGH))
        result = ERR_WRITE;
    if (result) {
        FileDelete(temp);
        fprintf(stderr, "NuvoPlayer: %s could not be written (error %d); the old file is kept\n",
                host::Utf16ToUtf8(path).c_str(), result);
    }
    return result;
}
