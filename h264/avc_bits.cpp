// Exp-Golomb reads and NAL-unit extraction. Every byte load goes through the bounded refill:
// from a unit's end on the reader sees zeros and touches no memory, so callers' buffers need
// no padding.
#include "h264/avc_bits.h"

#include <cstring>

#include "h264/avc_decoder.h"
#include "h264/avc_slice_context.h"
#include "runtime/byte_order.h"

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

// A code of at most 12 leading zeros at the top of c, the reader's bits from its position on.
uint32_t ShortUe(BitReader* br, uint32_t c) {
    int length = (c >> 26) ? kUeLength[c >> 26] - 12 : kUeLength[c >> 20];
    br->Pos += length;
    return (c >> (32 - length)) - 1;
}

} // namespace

uint32_t BitReaderReadUe(BitReader* br) {
    BitReaderRefill(br);
    return ShortUe(br, br->Cache << br->Pos);
}

int32_t BitReaderReadSe(BitReader* br) {
    return SeOfCodeNum(BitReaderReadUe(br));
}

uint32_t BitReaderReadUeLong(BitReader* br) {
    BitReaderRefill(br);
    const uint32_t c = br->Cache << br->Pos;
    if (c >> 19) // a one among the next 13 bits: the short code, on the same refill
        return ShortUe(br, c);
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

namespace {

// The first position i in [from, length - 3] with bytes 00 00 third at i, or -1. Zero bytes are
// rare in coded data, so memchr finds the candidates; a candidate's next two bytes say how far
// the following one can be.
int FindZeroPair(const uint8_t* bytes, int from, int length, uint8_t third) {
    int i = from;
    while (length - i >= 3) {
        const void* hit = memchr(bytes + i, 0, size_t(length - i - 2));
        if (!hit)
            return -1;
        const int zero = int(static_cast<const uint8_t*>(hit) - bytes);
        if (bytes[zero + 1] != 0)
            i = zero + 2; // neither zero nor zero + 1 begins a pair
        else if (bytes[zero + 2] == third)
            return zero;
        else
            i = bytes[zero + 2] == 0 ? zero + 1 : zero + 3;
    }
    return -1;
}

// The index of the 03 of the first 00 00 03 whose zeros lie at from or later, or -1.
int NextEscape(const uint8_t* bytes, int from, int length) {
    const int pair = FindZeroPair(bytes, from, length, 3);
    return pair < 0 ? -1 : pair + 2;
}

} // namespace

const uint8_t* AvcFindStartCode(const uint8_t* from, const uint8_t* end) {
    const int found = FindZeroPair(from, 0, int(end - from), 1);
    return found < 0 ? end : from + found;
}

int AvcHasEscapes(const uint8_t* bytes, int length) {
    return NextEscape(bytes, 0, length) >= 0;
}

namespace {

// AvcUnescape with the first escape already found (-1: none).
int UnescapeFrom(const uint8_t* src, uint8_t* dst, int length, int escape) {
    // After a removed 03 the zeros count afresh: the next escape's zeros lie past it.
    int out = 0;
    int in = 0;
    auto copy = [&](int count) {
        if (count > 0 && dst + out != src + in)
            memmove(dst + out, src + in, size_t(count));
        out += count;
    };
    for (; escape >= 0; escape = NextEscape(src, in, length)) {
        copy(escape - in);
        in = escape + 1;
    }
    copy(length - in);
    return out;
}

} // namespace

int AvcUnescape(const uint8_t* src, uint8_t* dst, int length) {
    return UnescapeFrom(src, dst, length, NextEscape(src, 0, length));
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
        const uint32_t size = LoadBeN<uint32_t>(p, n);
        if (size > uint32_t(left - n))
            return false;
        *unit = p + n;
        *length = int(size);
        slice->InputPtr = p + n + size;
        slice->InputLeft = left - n - int(size);
        return true;
    }
    const uint8_t* end = p + left;
    const uint8_t* code = AvcFindStartCode(p, end);
    if (code == end) {
        slice->InputPtr = end;
        slice->InputLeft = 0;
        return false;
    }
    const uint8_t* next = AvcFindStartCode(code + 3, end);
    *unit = code + 3;
    *length = int(next - (code + 3));
    slice->InputPtr = next;
    slice->InputLeft = int(end - next);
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
        const int escape = NextEscape(unit, 0, length);
        if (!(slice->Flags & AVCDEC_IN_PLACE) || escape >= 0) {
            if (slice->Flags & AVCDEC_WRITABLE) {
                // The decoder's own stream buffer: the escapes go in place.
                uint8_t* writable = const_cast<uint8_t*>(unit);
                length = UnescapeFrom(writable, writable, length, escape);
            } else {
                if (!AvcEnsureNalBuffer(slice->Decoder, &slice->NalCopy, length))
                    continue;
                length = UnescapeFrom(unit, slice->NalCopy.Buf, length, escape);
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
