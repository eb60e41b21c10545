// The BitReader: the one MSB-first bit reader every decoder keeps inside its own object. A peek
// is a shift of the cache, a skip an addition to the position; BitReaderRefill tops the cache
// up between groups of fields (at most 25 bits per group, 32 when Pos is 0).
//
// Cache always holds the four bytes just before Ptr, the latest in its low 8 bits; the next
// unread bit is bit 31 - Pos of Cache. Pos may exceed 32 to skip data; the next refill walks
// there. The reader has no error state: decoders find the end of their data by testing
// BitReaderAtEnd (Ptr >= End) after a refill, at their own checkpoints.
//
// Decoders may read several groups between two such checks, so the refill never loads a byte
// at or beyond End - 4 (the first byte after the data): it shifts in 0 there and still advances
// Ptr, which keeps every Ptr >= End test meaningful and reads nothing past the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "runtime/byte_order.h"

struct BitReader {
    uint32_t Cache;     // the last four bytes loaded, the most recent in the low 8 bits
    int Pos;            // bits of Cache consumed from its top; 0..7 after a refill
    const uint8_t* Ptr; // the next byte to load
    const uint8_t* End; // the caller's end mark: the data's end + 4
};

// Opens a reader on length bytes at data: the first refill loads the first four bytes, and
// after any refill Ptr >= End exactly when no data is left.
inline void BitReaderOpen(BitReader* br, const uint8_t* data, size_t length) {
    br->Cache = 0;
    br->Pos = 32;
    br->Ptr = data;
    br->End = data + length + 4;
}

inline BitReader* BitReaderRefill(BitReader* br) {
    const uint8_t* limit = br->End - 4;
    while (br->Pos >= 8) {
        br->Cache = (br->Cache << 8) | (br->Ptr < limit ? *br->Ptr : 0u);
        br->Ptr++;
        br->Pos -= 8;
    }
    return br;
}

// BitReaderRefill with one big-endian word load while the bytes to load lie before the
// refill's limit (End - 4), for loops that refill once per short code: the same state results,
// as Cache holds the four bytes before Ptr (a refill after BitReaderOpen, with Pos 32, loads
// all four anew). Near the end of the data the byte-wise refill shifts in its zeros.
inline BitReader* BitReaderRefillWord(BitReader* br) {
    const int bytes = br->Pos >> 3;
    if (br->End - br->Ptr < bytes + 4)
        return BitReaderRefill(br);
    br->Ptr += bytes;
    br->Cache = LoadBe32(br->Ptr - 4);
    br->Pos &= 7;
    return br;
}

// The next n bits, 1 <= n <= 32 - Pos, without consuming them.
inline uint32_t BitReaderPeek(const BitReader* br, int n) {
    return (br->Cache << br->Pos) >> (32 - n);
}

// The next n bits as a two's complement field.
inline int32_t BitReaderPeekSigned(const BitReader* br, int n) {
    return static_cast<int32_t>(br->Cache << br->Pos) >> (32 - n);
}

inline bool BitReaderPeekFlag(const BitReader* br) {
    return static_cast<int32_t>(br->Cache << br->Pos) < 0;
}

inline void BitReaderSkip(BitReader* br, int n) {
    br->Pos += n;
}

// A peek and a skip: the caller has refilled for the group this field belongs to.
inline uint32_t BitReaderRead(BitReader* br, int n) {
    uint32_t value = BitReaderPeek(br, n);
    br->Pos += n;
    return value;
}

inline void BitReaderAlign(BitReader* br) {
    br->Pos = (br->Pos + 7) & ~7;
}

inline bool BitReaderAtEnd(const BitReader* br) {
    return br->Ptr >= br->End;
}

// The reading position rounded up to a whole byte, where byte-wise scanning resumes.
inline const uint8_t* BitReaderBytePos(const BitReader* br) {
    return br->Ptr + (br->Pos + 7) / 8 - 4;
}

// Refills, then reads n bits, 0 <= n <= 25 (0 bits read as 0).
uint32_t BitReaderReadBits(BitReader* br, int n);

// Skips n bytes without walking them: only the byte position is recomputed, and the next
// refill loads from there. A skip beyond the data stops at End, so nothing is left to read.
void BitReaderSkipBytes(BitReader* br, size_t n);

// Scans byte-aligned 32-bit words for one that match accepts. Returns true with the reader on
// the word (Pos 0 after the refill, so BitReaderPeek(br, 32) gives it), false at the end of
// the data.
template <typename Match>
bool BitReaderScanStartCode(BitReader* br, Match match) {
    BitReaderAlign(br);
    for (;;) {
        BitReaderRefill(br);
        if (BitReaderAtEnd(br))
            return false;
        if (match(BitReaderPeek(br, 32)))
            return true;
        BitReaderSkip(br, 8);
    }
}

// A register-wide window over a reader's bytes, for loops that read many short fields between
// two checkpoints (Huffman-coded spectra): a refill loads a whole word at a time while the
// data lasts and leaves at least BIT_WINDOW_MIN_BITS (56 on 64-bit targets, 24 on 32-bit
// ones); from the data's end on it reads zeros, as the reader does. Positions count bits from
// the data's end, negative inside it. Open it on a reader, read through it only, and hand the
// position back with BitWindowStore before the reader is used again.
struct BitWindow {
    using Word = std::conditional_t<(sizeof(void*) >= 8), uint64_t, uint32_t>;
    static constexpr int kWordBits = int(8 * sizeof(Word));
    Word Bits;              // the next unread bit at the top
    int Count;              // how many of the top bits of Bits are loaded
    ptrdiff_t Offset;       // the next byte to load, from the data's end
    const uint8_t* Limit;   // the data's end
};
inline constexpr int BIT_WINDOW_MIN_BITS = BitWindow::kWordBits - 8;

[[gnu::always_inline]] inline void BitWindowRefill(BitWindow* w) {
    constexpr ptrdiff_t wordBytes = ptrdiff_t(sizeof(BitWindow::Word));
    if (w->Offset <= -wordBytes) {
        // Bits below Count already loaded are the stream's own, so or-ing them again is
        // harmless; whole bytes are taken up to the minimum.
        BitWindow::Word word;
        if constexpr (wordBytes == 8)
            word = LoadBe64(w->Limit + w->Offset);
        else
            word = LoadBe32(w->Limit + w->Offset);
        w->Bits |= word >> w->Count;
        w->Offset += (BitWindow::kWordBits - 1 - w->Count) >> 3;
        w->Count |= BIT_WINDOW_MIN_BITS;
        return;
    }
    while (w->Count < BIT_WINDOW_MIN_BITS) {
        const BitWindow::Word byte = w->Offset < 0 ? w->Limit[w->Offset] : 0u;
        w->Bits |= byte << (BIT_WINDOW_MIN_BITS - w->Count);
        w->Offset++;
        w->Count += 8;
    }
}

[[gnu::always_inline]] inline int BitWindowPosition(const BitWindow* w) {
    return int(w->Offset * 8 - w->Count);
}

// Whether the data is used up: a reader at this position would be BitReaderAtEnd after a refill.
[[gnu::always_inline]] inline bool BitWindowAtEnd(const BitWindow* w) { return BitWindowPosition(w) >= 0; }

// The next n bits, 1 <= n <= the bits loaded.
[[gnu::always_inline]] inline uint32_t BitWindowPeek(const BitWindow* w, int n) {
    return uint32_t(w->Bits >> (BitWindow::kWordBits - n));
}

[[gnu::always_inline]] inline void BitWindowSkip(BitWindow* w, int n) {
    w->Bits <<= n;
    w->Count -= n;
}

[[gnu::always_inline]] inline uint32_t BitWindowRead(BitWindow* w, int n) {
    const uint32_t value = BitWindowPeek(w, n);
    BitWindowSkip(w, n);
    return value;
}

// Moves the window to a position (bits from the data's end) and refills.
inline void BitWindowSeek(BitWindow* w, int position) {
    w->Bits = 0;
    w->Count = 0;
    w->Offset = position >> 3;
    BitWindowRefill(w);
    BitWindowSkip(w, position & 7);
}

// A window at the reader's position.
inline void BitWindowOpen(BitWindow* w, const BitReader* br) {
    w->Limit = br->End - 4;
    BitWindowSeek(w, int(br->Ptr - br->End) * 8 + br->Pos);
}

// Puts the reader at the window's position, refilled.
inline void BitWindowStore(const BitWindow* w, BitReader* br) {
    const int position = BitWindowPosition(w);
    br->Ptr = w->Limit + (position >> 3);
    br->Pos = 32 + (position & 7);
    br->Cache = 0;
    BitReaderRefill(br);
}
