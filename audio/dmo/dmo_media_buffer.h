// DmoMediaBuffer: the IMediaBuffer the codec wrapper hands to media objects. Idle buffers wait
// in a pool list for the next packet; a codec may keep a reference past ProcessInput, and the
// buffer returns to its pool only with the last Release. Counts are not atomic: the codecs are
// called from one thread, synchronously.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/os/media_object.h"
#include "runtime/codegen_state.h"

struct DmoMediaBuffer {
    host::IMediaBuffer Interface;
    host::ULONG RefCount;
    host::DWORD Length;
    host::DWORD Capacity;
    uint8_t* Data;
    DmoMediaBuffer** Pool;  // the list it returns to, or null: freed at the last Release
    DmoMediaBuffer* Next;   // in the pool
    CodeAllocator* Allocator;  // the heap of the object and its data
};

// The largest buffer handed out; a larger request gets none.
inline constexpr size_t DMO_BUFFER_MAX = size_t{256} << 20;

// The first idle buffer of the pool (or a new one from the allocator) with length 0, room for
// at least size bytes and one reference; without a pool (null) it is freed at its last
// Release. Null for a size of 0 or above DMO_BUFFER_MAX, or when memory for it is short; an
// idle buffer then stays in the pool. The pool's buffers all come from the one allocator.
DmoMediaBuffer* DmoMediaBufferGet(size_t size, DmoMediaBuffer** pool, CodeAllocator* allocator);
// Frees every idle buffer of the pool.
void DmoMediaBufferFreePool(DmoMediaBuffer** pool);
