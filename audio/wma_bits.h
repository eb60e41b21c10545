// The WMA decoder's own bit reader: packets are served as one MSB-first stream, and every
// read either succeeds or fails with WMA_E_NOMOREINPUT without consuming anything, so a step
// that ran out of bits is repeated once the next packet is handed in.
#pragma once

#include <cstdint>

struct WmaBitReader {
    const uint8_t* Next;    // unread bytes of the current packet
    int32_t Left;
    int FirstBits;          // unread low bits of *Next (8 but for a packet entered mid-byte)
    uint64_t Cache;         // bits taken from earlier bytes, the oldest at bit CacheBits - 1
    int CacheBits;
};

// Empties the reader, cached bits included.
void WmaBitsClear(WmaBitReader* br);
// Makes a packet the input; bits still cached from the previous packet come first.
void WmaBitsInput(WmaBitReader* br, const uint8_t* data, int32_t length);
// The same, entering the packet at bit `bit` (first bit 0); past its end nothing of it is read.
void WmaBitsInputAt(WmaBitReader* br, const uint8_t* data, int32_t length, int64_t bit);
// Drops the cached bits: the next read starts at the current packet's unread bytes.
void WmaBitsDropCache(WmaBitReader* br);
// 0 when n (at most 32) bits are there, else WMA_E_NOMOREINPUT; a failure takes the unread
// bytes of the packet into the cache, so the packet may be released.
int32_t WmaBitsEnsure(WmaBitReader* br, int n);
// Reads n bits (1 to 32) into *value, all or nothing.
int32_t WmaBitsRead(WmaBitReader* br, int n, uint32_t* value);
// Skips n bits (0 to 32), all or nothing.
int32_t WmaBitsSkip(WmaBitReader* br, int n);
// The next up to 32 bits left-aligned, zero past the data; nothing is consumed.
uint32_t WmaBitsPeek(WmaBitReader* br);
// Bits still unread: the cache and the packet's bytes.
int64_t WmaBitsAvailable(const WmaBitReader* br);
