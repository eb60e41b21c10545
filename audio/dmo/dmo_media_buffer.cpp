// The DMO wrapper's IMediaBuffer and its pool of idle input buffers.
#include "audio/dmo/dmo_media_buffer.h"

#include <cstring>

using host::DWORD;
using host::HRESULT;
using host::IMediaBuffer;
using host::ULONG;

namespace {

// The interface answers are the codec wrapper's own: QueryInterface fails with -1 and AddRef
// answers 0, which codecs have been seen to accept.
constexpr HRESULT kDmoBufferFailed = -1;

// Valid only while Interface stays the first member of DmoMediaBuffer.
DmoMediaBuffer* AsDmoBuffer(IMediaBuffer* self) { return reinterpret_cast<DmoMediaBuffer*>(self); }

HRESULT DmoBufferQueryInterface(IMediaBuffer* self, host::REFIID iid, void** out)
{
    // A refused interface leaves both *out and the count untouched; a granted one adds a reference
    // that the codec has to release.
    if (!host::IsEqualGUID(*iid, host::IID_IMediaBuffer) &&
        !host::IsEqualGUID(*iid, host::IID_IUnknown))
        return kDmoBufferFailed;
    ++AsDmoBuffer(self)->RefCount;
    *out = self;
    return host::S_OK;
}

ULONG DmoBufferAddRef(IMediaBuffer* self)
{
    ++AsDmoBuffer(self)->RefCount;
    return 0;
}

void DmoBufferDestroy(DmoMediaBuffer* buffer)
{
    // The allocator pointer lives in the buffer being freed, so it is read out first and the
    // object goes last.
    CodeAllocator* allocator = buffer->Allocator;
    if (buffer->Data)
        allocator->Free(allocator, buffer->Data);
    allocator->Free(allocator, buffer);
}

ULONG DmoBufferRelease(IMediaBuffer* self)
{
    DmoMediaBuffer* buffer = AsDmoBuffer(self);
    const ULONG left = --buffer->RefCount;
    if (left)
        return left;
    // At the last reference only the length is reset. Data and Capacity are kept, so a pooled
    // buffer serves the next packet without a new allocation.
    buffer->Length = 0;
    if (!buffer->Pool) {
        DmoBufferDestroy(buffer);
        return 0;
    }
    // Pool points at the list head inside the node, so the node has to outlive every pooled buffer
    // a codec still holds.
    buffer->Next = *buffer->Pool;
    *buffer->Pool = buffer;
    return 0;
}

HRESULT DmoBufferSetLength(IMediaBuffer* self, DWORD length)
{
    DmoMediaBuffer* buffer = AsDmoBuffer(self);
    // A refused length leaves the old one in place.
    if (length > buffer->Capacity)
        return kDmoBufferFailed;
    buffer->Length = length;
    return host::S_OK;
}

HRESULT DmoBufferGetMaxLength(IMediaBuffer* self, DWORD* maxLength)
{
    *maxLength = AsDmoBuffer(self)->Capacity;
    return host::S_OK;
}

HRESULT DmoBufferGetBufferAndLength(IMediaBuffer* self, uint8_t** data, DWORD* length)
{
    const DmoMediaBuffer* buffer = AsDmoBuffer(self);
    if (data)
        *data = buffer->Data;
    if (length)
        *length = buffer->Length;
    return host::S_OK;
}

// The order is the binary layout codecs call through: the three IUnknown methods, then those of
// IMediaBuffer.
constexpr host::IMediaBufferVtbl kDmoBufferMethods = {
    DmoBufferQueryInterface, DmoBufferAddRef,       DmoBufferRelease,
    DmoBufferSetLength,      DmoBufferGetMaxLength, DmoBufferGetBufferAndLength,
};

// The first idle buffer of the pool (which may be null), taken out of it, or a new empty one.
DmoMediaBuffer* DmoBufferTake(DmoMediaBuffer** pool, CodeAllocator* allocator)
{
    DmoMediaBuffer* buffer = pool ? *pool : nullptr;
    if (buffer) {
        *pool = buffer->Next;
        buffer->Next = nullptr;
        return buffer;
    }
    buffer = static_cast<DmoMediaBuffer*>(allocator->Alloc(allocator, sizeof(DmoMediaBuffer)));
    if (!buffer)
        return nullptr;
    // Zeroing gives null Data and Capacity 0, so the first reserve allocates from nothing.
    // Capacity 0 also lets DmoMediaBufferGet tell a new buffer from an idle one.
    memset(buffer, 0, sizeof *buffer);
    buffer->Interface.lpVtbl = &kDmoBufferMethods;
    buffer->Allocator = allocator;
    return buffer;
}

bool DmoBufferReserve(DmoMediaBuffer* buffer, size_t size)
{
    // Buffers only grow: after a 5000-byte packet, one of 300 bytes reuses the same block. When
    // Realloc fails, the fields still describe the old block.
    if (size <= buffer->Capacity)
        return true;
    CodeAllocator* allocator = buffer->Allocator;
    uint8_t* data = static_cast<uint8_t*>(allocator->Realloc(allocator, buffer->Data, size));
    if (!data)
        return false;
    buffer->Data = data;
    buffer->Capacity = DWORD(size);
    return true;
}

}  // namespace

DmoMediaBuffer* DmoMediaBufferGet(size_t size, DmoMediaBuffer** pool, CodeAllocator* allocator)
{
    if (size < 1 || size > DMO_BUFFER_MAX)
        return nullptr;
    DmoMediaBuffer* buffer = DmoBufferTake(pool, allocator);
    if (!buffer)
        return nullptr;
    if (!DmoBufferReserve(buffer, size)) {
        // An idle buffer goes back; a new one has nothing worth keeping.
        if (pool && buffer->Capacity) {
            buffer->Next = *pool;
            *pool = buffer;
        } else {
            DmoBufferDestroy(buffer);
        }
        return nullptr;
    }
    buffer->Length = 0;
    buffer->Pool = pool;
    // Taken from the pool or new, the buffer arrives with a count of 0, so this makes the caller's
    // single reference.
    ++buffer->RefCount;
    return buffer;
}

// Reaches idle buffers only. One that a codec still holds is not in the list and joins it at its
// last Release.
void DmoMediaBufferFreePool(DmoMediaBuffer** pool)
{
    while (DmoMediaBuffer* buffer = *pool) {
        *pool = buffer->Next;
        DmoBufferDestroy(buffer);
    }
}
