// The WMA decoder's own bit reader: packets are served as one MSB-first stream, and every
// read either succeeds or fails with WMA_E_NOMOREINPUT without consuming anything, so a step
// that ran out of bits is repeated once the next packet is handed in.
#pragma once

#include <cstdint>

#include "audio/wma/wma_decoder.h"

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
// The reader is a 64-bit cache in front of the current packet's bytes. A read that fails has
// moved every remaining byte into the cache (fewer than 32 bits), which is what carries the
// unread tail of a packet over to the next one. The calls on the path of every code are inline.

inline void WmaBitsFill(WmaBitReader* br) {
    constexpr int kCacheRoom = 56;
    while (br->CacheBits <= kCacheRoom && br->Left > 0) {
        const int n = br->FirstBits;
        br->Cache = (br->Cache << n) | (*br->Next++ & (0xFFu >> (8 - n)));
        --br->Left;
        br->CacheBits += n;
        br->FirstBits = 8;
    }
}

inline uint32_t WmaBitsTake(WmaBitReader* br, int n) {
    br->CacheBits -= n;
    const uint64_t bits = br->Cache >> br->CacheBits;
    br->Cache &= br->CacheBits ? (~uint64_t(0) >> (64 - br->CacheBits)) : 0;
    return uint32_t(bits);
}

// 0 when n (at most 32) bits are there, else WMA_E_NOMOREINPUT; a failure takes the unread
// bytes of the packet into the cache, so the packet may be released.
inline int32_t WmaBitsEnsure(WmaBitReader* br, int n) {
    if (br->CacheBits < n)
        WmaBitsFill(br);
    // The fill stops only with the cache beyond 56 bits or the bytes used up, so a shortfall
    // leaves nothing of the packet behind.
    return br->CacheBits >= n ? WMA_S_OK : WMA_E_NOMOREINPUT;
}

// Reads n bits (1 to 32) into *value, all or nothing.
inline int32_t WmaBitsRead(WmaBitReader* br, int n, uint32_t* value) {
    if (n < 1 || n > 32)
        return WMA_E_INVALIDARG;
    if (const int32_t r = WmaBitsEnsure(br, n))
        return r;
    *value = WmaBitsTake(br, n);
    return WMA_S_OK;
}

// Skips n bits (0 to 32), all or nothing.
inline int32_t WmaBitsSkip(WmaBitReader* br, int n) {
    if (n < 0 || n > 32)
        return WMA_E_INVALIDARG;
    if (n == 0)
        return WMA_S_OK;
    if (const int32_t r = WmaBitsEnsure(br, n))
        return r;
    WmaBitsTake(br, n);
    return WMA_S_OK;
}

// The next up to 32 bits left-aligned, zero past the data; nothing is consumed.
inline uint32_t WmaBitsPeek(WmaBitReader* br) {
    // A cache that holds the 32 bits already peeks the same without a fill.
    if (br->CacheBits < 32)
        WmaBitsFill(br);
    if (br->CacheBits >= 32)
        return uint32_t(br->Cache >> (br->CacheBits - 32));
    return uint32_t(br->Cache << (32 - br->CacheBits));
}

// Bits still unread: the cache and the packet's bytes.
int64_t WmaBitsAvailable(const WmaBitReader* br);
