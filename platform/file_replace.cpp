// Replacing a file whole or not at all: a temporary file beside it, every write checked, fsync,
// rename, under the save lock.
#include "platform/file_replace.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "host/device/shell_folders.h"
#include "host/os/file.h"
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
    StrPrintf(suffix, kReplaceSuffixChars, u"%s%u-%u", kReplaceTempMark, unsigned(host::GetCurrentProcessId()),
              saves.fetch_add(1) + 1);
    StrCopy(temp, capacity, path);
    StrConcat(temp, capacity, suffix);
}

// Deletes the temporary files beside the file that saves killed before their end left.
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
        if (std::u16string(entry.cFileName).rfind(prefix, 0) == 0)
            host::DeleteFileW((folder + u"/" + entry.cFileName).c_str());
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
    // Every save of the program's processes holds the lock; a temporary file of another
    // name is then one that a killed save left behind.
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
