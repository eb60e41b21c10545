// The byte queue with readable slack past its end.
#include "runtime/byte_buffer.h"

#include <cstdlib>
#include <cstring>

namespace {

// Data is appended at Write and taken at Read inside one heap block, with Begin <= Read <= Write
// <= End. End lies BYTEBUFFER_SLACK bytes before the block's real end, so that reading slightly
// past the data stays within the allocation. Reading only advances Read; ByteBufferConsume and
// ByteBufferReset make the space writable again. Growth may move the block, which invalidates
// pointers handed out earlier.
constexpr size_t kMaxAutoBlock = 0x4000;

size_t Offset(const uint8_t* p, const uint8_t* begin) { return size_t(p - begin); }

}  // namespace

// Count is the total wanted from Begin, not an addition. On failure the buffer stays unchanged.
int ByteBufferGrow(ByteBuffer* buffer, size_t count, size_t block)
{
    // Never below what is already written: the contents must survive a reallocation.
    const size_t written = Offset(buffer->Write, buffer->Begin);
    if (count < written)
        count = written;
    if (count > SIZE_MAX - BYTEBUFFER_SLACK)
        return 0;
    const size_t needed = count + BYTEBUFFER_SLACK;
    if (block == 0) {
        block = 16;
        while (block < kMaxAutoBlock && block * 8 <= needed)
            block *= 2;
    }
    const size_t remainder = needed % block;
    if (remainder && needed > SIZE_MAX - (block - remainder))
        return 0;
    const size_t allocation = remainder ? needed + (block - remainder) : needed;
    // Positions are kept as offsets, since the old pointers mean nothing after realloc.
    const size_t read = Offset(buffer->Read, buffer->Begin);
    auto* storage = static_cast<uint8_t*>(realloc(buffer->Begin, allocation));
    if (!storage)
        return 0;
    buffer->Begin = storage;
    buffer->Write = storage + written;
    buffer->Read = storage + read;
    buffer->End = storage + allocation - BYTEBUFFER_SLACK;
    return 1;
}

// Returns where the new bytes start; null data leaves them for the caller to fill.
uint8_t* ByteBufferWrite(ByteBuffer* buffer, const void* data, size_t count, size_t block)
{
    const size_t written = Offset(buffer->Write, buffer->Begin);
    if (count > Offset(buffer->End, buffer->Write)) {
        if (count > SIZE_MAX - written || !ByteBufferGrow(buffer, written + count, block))
            return nullptr;
    }
    uint8_t* at = buffer->Write;
    if (data && count)
        memcpy(at, data, count);
    buffer->Write += count;
    return at;
}

// Gives all count bytes or null, in which case Read stays put.
uint8_t* ByteBufferRead(ByteBuffer* buffer, size_t count)
{
    if (count > Offset(buffer->Write, buffer->Read))
        return nullptr;
    uint8_t* at = buffer->Read;
    buffer->Read += count;
    return at;
}

// Skips count unread bytes and moves the rest to the front; skipping more than remain empties the
// buffer.
void ByteBufferConsume(ByteBuffer* buffer, size_t count)
{
    const size_t unread = Offset(buffer->Write, buffer->Read);
    if (count < unread) {
        const size_t rest = unread - count;
        memmove(buffer->Begin, buffer->Read + count, rest);
        buffer->Write = buffer->Begin + rest;
    } else {
        buffer->Write = buffer->Begin;
    }
    buffer->Read = buffer->Begin;
}

void ByteBufferReset(ByteBuffer* buffer)
{
    buffer->Write = buffer->Begin;
    buffer->Read = buffer->Begin;
}

void ByteBufferFree(ByteBuffer* buffer)
{
    free(buffer->Begin);
    *buffer = {};
}
