// A MatroskaIo over a file or a memory buffer, for the Matroska parser's file tests, its
// driver (mkvdump), its fuzz target and its benchmark. A file is read through a window of
// 1 MiB; memory is read in place. Allocations come from malloc, counted and optionally
// capped or failed on purpose; frame references are MatroskaTestRef records (a copy of the
// bytes for a file, a view for memory) that MatroskaTestRelease frees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sources/matroska/matroska.h"

struct MatroskaTestRef {
    const uint8_t* Data;
    uint32_t Size;
};

struct MatroskaTestIo : MatroskaIo {
    const uint8_t* Memory = nullptr;  // the whole input when read from memory
    int File = -1;                    // else the open file
    uint64_t Size = 0;
    uint64_t Pos = 0;
    std::vector<uint8_t> Window;
    uint64_t WindowStart = 0;
    size_t WindowLength = 0;

    size_t AllocCap = SIZE_MAX;  // bytes the parser may hold at once
    size_t AllocHeld = 0;
    uint64_t AllocCalls = 0;     // alloc and realloc calls so far
    uint64_t FailAllocAt = 0;    // the call number (from 1) that fails; 0: none
    uint64_t ProgressCalls = 0;
    int64_t RefsHeld = 0;        // references handed out and not yet released
};

// Both fill every entry of the table; the file variant returns false when the file does not
// open. MatroskaTestIoClose closes the file (the memory stays the caller's).
bool MatroskaTestIoOpenFile(MatroskaTestIo& io, const char* path);
void MatroskaTestIoOpenMemory(MatroskaTestIo& io, const uint8_t* data, size_t size);
void MatroskaTestIoClose(MatroskaTestIo& io);

// Releases a reference handed out with a frame.
void MatroskaTestRelease(MatroskaTestIo& io, MatroskaRef ref);
