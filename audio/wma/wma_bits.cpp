// The WMA bit reader's calls that are not on the path of every code (the others are inline in
// the header).
#include "audio/wma/wma_bits.h"

#include "audio/wma/wma_decoder.h"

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

int64_t WmaBitsAvailable(const WmaBitReader* br) {
    return br->CacheBits + (br->Left > 0 ? br->FirstBits + int64_t(br->Left - 1) * 8 : 0);
}
