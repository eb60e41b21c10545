#include "platform/file_replace.h"

#include <cstdio>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "host/os/file.h"
#include "host/os/text.h"
#include "platform/buffered_stream.h"
#include "platform/file_stream.h"
#include "platform/stream.h"
#include "runtime/errors.h"

namespace {

constexpr size_t kReplacePathChars = 1024;
constexpr size_t kReplaceSuffixChars = 8;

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
    WChar temp[kReplacePathChars + kReplaceSuffixChars];
    if (StrLen(path) >= kReplacePathChars)
        return ERR_INVALIDPARAM;
    StrCopy(temp, kReplacePathChars + kReplaceSuffixChars, path);
    StrConcat(temp, kReplacePathChars + kReplaceSuffixChars, u".tmp");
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
