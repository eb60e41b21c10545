// State records of the run-time ARM code generator: the per-program state, the buffer a
// client owns per generated routine, and the allocator table both are fed from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/sync.h"

// Four allocation hooks, each handed the table itself first, so a client can embed the
// table in a larger record and find its own state again. The Context's allocator
// hooks have this form.
struct CodeAllocator {
    void* (*Alloc)(CodeAllocator* self, size_t size);
    void (*Free)(CodeAllocator* self, void* block);
    void* (*Realloc)(CodeAllocator* self, void* block, size_t size);
    // Frees what it can; nonzero when a failed allocation should be tried again.
    int (*LowMemory)(CodeAllocator* self);
};

struct CodeItem;

struct CodeGenState {
    CodeAllocator* Allocator;
    int Error;                // an instruction failed to form; the build will fail
    Lock BuildLock;           // held from CodeGenBegin to CodeGenBuild / CodeGenDiscard
    CodeItem* Head;
    CodeItem* Tail;
    // One-shots for the next appended instruction; every append resets them.
    int Reorder;
    int Condition;            // ARM condition 0-15, 14 = always
    int SetFlags;
    int ByteAccess;
    int HalfAccess;
    int SignedAccess;
};

// One generated routine. Code is executable memory owned by the buffer.
struct CodeBuffer {
    uint8_t* Code;
    size_t Size;              // 0 after a failed build
    size_t Capacity;          // a multiple of 512
};
