// Replacing a file whole or not at all: the new contents go to a temporary file of their own
// beside it ("NAME.tmp-PROCESS-SAVE"), every write checked, then to the disk (fsync), and only
// then is the temporary file renamed over the old one. A failure or a crash at any step leaves
// the old file or the new one, never a part of either. Saves hold a lock of the data folder
// ("files.lock") from start to end, so the program's processes save one after the other; the
// next save of the file takes away what killed ones left (the temporary files of processes that
// are gone, never a live process's).
#pragma once

#include "framework/context.h"
#include "framework/node.h"
#include "runtime/str.h"

// Writes the new contents into the stream (a buffered stream over the temporary file); 0 or
// an error. Every write's result must be checked.
using FileReplaceWriteFn = int (*)(Node* stream, void* arg);
// Runs after the temporary file is whole on the disk, just before the rename; an error
// leaves the old file.
using FileReplaceReadyFn = int (*)(void* arg);

// Replaces the file at `path`. 0 when the new file is in place. On failure the temporary
// file goes, the old file stays as it was, stderr gets a line naming the file, and the
// write's, sync's, `ready`'s or ERR_WRITE (open, rename) is the result. `ready` may be null.
int FileReplace(Context* ctx, const WChar* path, FileReplaceWriteFn write, FileReplaceReadyFn ready, void* arg);
