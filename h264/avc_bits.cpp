// Exp-Golomb reads and NAL-unit extraction. Every byte load goes through the bounded refill:
// from a unit's end on the reader sees zeros and touches no memory, so callers' buffers need
// no padding.
#include "h264/avc_bits.h"

#include <cstring>

#include "h264/avc_decoder.h"
#include "h264/avc_slice_context.h"

namespace {

// 13 + 2 x the leading zeros of i as a 6-bit number (6 for 0): the code length of a code whose
// first 6 bits are i, plus 12.
constexpr uint8_t kUeLength[64] = {
    25, 23, 21, 21, 19, 19, 19, 19, 17, 17, 17, 17, 17, 17, 17, 17,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
};

int32_t SeOfCodeNum(uint32_t k) {
    if (k & 1)
        return static_cast<int32_t>((uint64_t(k) + 1) / 2);
    return -static_cast<int32_t>(k / 2);
}

} // namespace

uint32_t BitReaderReadUe(BitReader* br) {
    BitReaderRefill(br);
    uint32_t c = br->Cache << br->Pos;
    int length = (c >> 26) ? kUeLength[c >> 26] - 12 : kUeLength[c >> 20];
    br->Pos += length;
    return (c >> (32 - length)) - 1;
}

int32_t BitReaderReadSe(BitReader* br) {
    return SeOfCodeNum(BitReaderReadUe(br));
}

uint32_t BitReaderReadUeLong(BitReader* br) {
    BitReaderRefill(br);
    if (BitReaderPeek(br, 13) != 0)
        return BitReaderReadUe(br);
    BitReaderSkip(br, 13);
    int k = 14; // the leading zeros so far + 1
    for (;;) {
        BitReaderRefill(br);
        if (k == 32 || BitReaderPeekFlag(br))
            break;
        BitReaderSkip(br, 1);
        k++;
    }
    // codeNum + 1 is the k bits from the first 1 on.
    if (k <= 25)
        return BitReaderReadBits(br, k) - 1;
    uint32_t high = BitReaderReadBits(br, k - 16);
    uint32_t low = BitReaderReadBits(br, 16);
    return ((high << 16) | low) - 1;
}

int32_t BitReaderReadSeLong(BitReader* br) {
    return SeOfCodeNum(BitReaderReadUeLong(br));
}

int AvcHasEscapes(const uint8_t* bytes, int length) {
    for (int i = 2; i < length; i++)
        if (bytes[i] == 3 && bytes[i - 1] == 0 && bytes[i - 2] == 0)
            return 1;
    return 0;
}

int AvcUnescape(const uint8_t* src, uint8_t* dst, int length) {
    int out = 0;
    int zeros = 0;
    for (int i = 0; i < length; i++) {
        uint8_t b = src[i];
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        dst[out++] = b;
    }
    return out;
}

int AvcEnsureNalBuffer(AvcDecoder* decoder, AvcNalBuffer* buffer, int length) {
    if (length <= buffer->Cap)
        return 1;
    size_t cap = (size_t(length) + 256 + 4095) & ~size_t(4095);
    if (cap > size_t(INT32_MAX))
        return 0;
    void* grown = decoder->Allocator->Realloc(decoder->Allocator, buffer->Buf, cap);
    if (!grown)
        return 0;
    buffer->Buf = static_cast<uint8_t*>(grown);
    buffer->Cap = int(cap);
    return 1;
}

int AvcBitPos(const AvcSliceContext* slice) {
    return int(slice->Reader.Ptr - slice->NalStart) * 8 + slice->Reader.Pos;
}

void AvcSeekBit(AvcSliceContext* slice, int pos) {
    int bit = pos - 32;
    if (bit < 0)
        bit = 0;
    slice->Reader.Ptr = slice->NalStart + bit / 8;
    slice->Reader.Cache = 0;
    slice->Reader.Pos = 32 + bit % 8;
}

bool AvcMoreRbspData(const AvcSliceContext* slice) {
    return AvcBitPos(slice) < slice->RbspStopBit;
}

int AvcFindStopBit(const AvcSliceContext* slice) {
    const uint8_t* first = slice->NalStart;
    const uint8_t* last = slice->Reader.End - 4 - 1;
    if (last < first)
        return 32;
    while (last > first && *last == 0)
        last--;
    if (*last == 0)
        return 32; // an all-zero payload: no data before the stop bit
    int lowest = __builtin_ctz(*last);
    return int(last - first) * 8 + (7 - lowest) + 32;
}

namespace {

// The next unit of the access unit as [unit, unit + length); false when none is left.
bool NextUnitBytes(AvcSliceContext* slice, const uint8_t** unit, int* length) {
    const uint8_t* p = slice->InputPtr;
    int left = slice->InputLeft;
    if (slice->NalLengthSize > 0) {
        int n = slice->NalLengthSize;
        if (left < n)
            return false;
        uint32_t size = 0;
        for (int i = 0; i < n; i++)
            size = size << 8 | p[i];
        if (size > uint32_t(left - n))
            return false;
        *unit = p + n;
        *length = int(size);
        slice->InputPtr = p + n + size;
        slice->InputLeft = left - n - int(size);
        return true;
    }
    int i = 0;
    while (i + 3 <= left && !(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1))
        i++;
    if (i + 3 > left) {
        slice->InputPtr = p + left;
        slice->InputLeft = 0;
        return false;
    }
    int start = i + 3;
    int end = start;
    while (end + 3 <= left && !(p[end] == 0 && p[end + 1] == 0 && p[end + 2] == 1))
        end++;
    if (end + 3 > left)
        end = left;
    *unit = p + start;
    *length = end - start;
    slice->InputPtr = p + end;
    slice->InputLeft = left - end;
    return true;
}

} // namespace

int AvcNextNal(AvcSliceContext* slice) {
    for (;;) {
        const uint8_t* unit = nullptr;
        int length = 0;
        if (!NextUnitBytes(slice, &unit, &length))
            return -1;
        if (length < 2)
            continue;
        const uint8_t* data = unit;
        if (!(slice->Flags & AVCDEC_IN_PLACE) || AvcHasEscapes(unit, length)) {
            if (slice->Flags & AVCDEC_WRITABLE) {
                // The decoder's own stream buffer: the escapes go in place.
                uint8_t* writable = const_cast<uint8_t*>(unit);
                length = AvcUnescape(writable, writable, length);
            } else {
                if (!AvcEnsureNalBuffer(slice->Decoder, &slice->NalCopy, length))
                    continue;
                length = AvcUnescape(unit, slice->NalCopy.Buf, length);
                data = slice->NalCopy.Buf;
            }
        }
        if (length < 2)
            continue;
        slice->NalStart = data + 1;
        BitReaderOpen(&slice->Reader, data + 1, size_t(length - 1));
        slice->RbspStopBit = AvcFindStopBit(slice);
        return data[0];
    }
}
