// The WMA bit reader: a 64-bit cache in front of the current packet's bytes. A read that
// fails has moved every remaining byte into the cache (fewer than 32 bits), which is what
// carries the unread tail of a packet over to the next one.
#include "audio/wma_bits.h"

#include "audio/wma_decoder.h"

namespace {

constexpr int kWmaCacheRoom = 56;
constexpr int kWmaMaxRead = 32;

void WmaBitsFill(WmaBitReader* br) {
    while (br->CacheBits <= kWmaCacheRoom && br->Left > 0) {
        const int n = br->FirstBits;
        br->Cache = (br->Cache << n) | (*br->Next++ & (0xFFu >> (8 - n)));
        --br->Left;
        br->CacheBits += n;
        br->FirstBits = 8;
    }
}

uint32_t WmaBitsTake(WmaBitReader* br, int n) {
    br->CacheBits -= n;
    const uint64_t bits = br->Cache >> br->CacheBits;
    br->Cache &= br->CacheBits ? (~uint64_t(0) >> (64 - br->CacheBits)) : 0;
    return uint32_t(bits);
}

}  // namespace

void WmaBitsClear(WmaBitReader* br) { *br = WmaBitReader{}; }

void WmaBitsInput(WmaBitReader* br, const uint8_t* data, int32_t length) { WmaBitsInputAt(br, data, length, 0); }

void WmaBitsInputAt(WmaBitReader* br, const uint8_t* data, int32_t length, int64_t bit) {
    const int32_t size = data && length > 0 ? length : 0;
    const int64_t byte = bit > 0 ? bit / 8 : 0;
    if (byte >= size) {
        br->Next = nullptr;
        br->Left = 0;
        br->FirstBits = 8;
        return;
    }
    br->Next = data + byte;
    br->Left = size - int32_t(byte);
    br->FirstBits = 8 - int(bit > 0 ? bit % 8 : 0);
}

void WmaBitsDropCache(WmaBitReader* br) {
    br->Cache = 0;
    br->CacheBits = 0;
}

int32_t WmaBitsEnsure(WmaBitReader* br, int n) {
    if (br->CacheBits < n)
        WmaBitsFill(br);
    // The fill stops only with the cache beyond 56 bits or the bytes used up, so a shortfall
    // leaves nothing of the packet behind.
    return br->CacheBits >= n ? WMA_S_OK : WMA_E_NOMOREINPUT;
}

int32_t WmaBitsRead(WmaBitReader* br, int n, uint32_t* value) {
    if (n < 1 || n > kWmaMaxRead)
        return WMA_E_INVALIDARG;
    if (const int32_t r = WmaBitsEnsure(br, n))
        return r;
    *value = WmaBitsTake(br, n);
    return WMA_S_OK;
}

int32_t WmaBitsSkip(WmaBitReader* br, int n) {
    if (n < 0 || n > kWmaMaxRead)
        return WMA_E_INVALIDARG;
    if (n == 0)
        return WMA_S_OK;
    if (const int32_t r = WmaBitsEnsure(br, n))
        return r;
    WmaBitsTake(br, n);
    return WMA_S_OK;
}

uint32_t WmaBitsPeek(WmaBitReader* br) {
    // A cache that holds the 32 bits already peeks the same without a fill.
    if (br->CacheBits < kWmaMaxRead)
        WmaBitsFill(br);
    if (br->CacheBits >= kWmaMaxRead)
        return uint32_t(br->Cache >> (br->CacheBits - kWmaMaxRead));
    return uint32_t(br->Cache << (kWmaMaxRead - br->CacheBits));
}

int64_t WmaBitsAvailable(const WmaBitReader* br) {
    return br->CacheBits + (br->Left > 0 ? br->FirstBits + int64_t(br->Left - 1) * 8 : 0);
}
