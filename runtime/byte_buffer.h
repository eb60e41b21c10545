// Byte queue with 256 bytes of readable slack past the usable end.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t BYTEBUFFER_SLACK = 256;

struct ByteBuffer {
    uint8_t* Begin;
    uint8_t* Write;      // bytes are appended here
    uint8_t* Read;       // and taken from here
    uint8_t* End;        // usable end; the allocation reaches BYTEBUFFER_SLACK further
};

int ByteBufferGrow(ByteBuffer* buffer, size_t count, size_t block);
uint8_t* ByteBufferWrite(ByteBuffer* buffer, const void* data, size_t count, size_t block);
uint8_t* ByteBufferRead(ByteBuffer* buffer, size_t count);
void ByteBufferConsume(ByteBuffer* buffer, size_t count);
void ByteBufferReset(ByteBuffer* buffer);
void ByteBufferFree(ByteBuffer* buffer);
