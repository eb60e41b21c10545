// The parser's core: the error text and its formatter, the EBML readers, the container walk,
// growable arrays and the frame pool.
#include <cstring>

#include "runtime/muldiv.h"
#include "sources/matroska/matroska_internal.h"

namespace {

constexpr int MKV_LONG_BITS = 2;  // "ll": a 64-bit argument

// One formatted number or text: sign, padding, digits (or the digits then blanks when
// left-aligned), stopping one character before the capacity.
struct MkvFormatOut {
    char* buffer;
    int capacity;
    // Put keeps this at or below capacity - 1, so the slot that MatroskaFormat uses for the
    // terminator stays free.
    int used;

    // Characters that no longer fit are dropped without an error, so overlong text is cut, not
    // refused.
    void Put(char c) {
        if (used < capacity - 1)
            buffer[used++] = c;
    }
    // The sign goes out before the padding, so zeros land between sign and digits: "-" and "42"
    // with width 5 and zero set give "-0042". A left-aligned field ignores zero, because zeros
    // after the digits would change the number.
    void Field(const char* sign, const char* body, int width, bool left, bool zero) {
        int length = static_cast<int>(strlen(sign) + strlen(body));
        for (const char* s = sign; *s; ++s)
            Put(*s);
        if (!left)
            for (int i = length; i < width; ++i)
                Put(zero ? '0' : ' ');
        for (const char* s = body; *s; ++s)
            Put(*s);
        if (left)
            for (int i = length; i < width; ++i)
                Put(' ');
    }
};

// Remainders come out lowest digit first and are then reversed: 26 in base 16 yields 'a', then
// '1', and is stored as "1a". The do-while lets 0 produce one digit. Twenty digits are enough for
// a 64-bit value in decimal, so 24 characters also hold the terminator.
void MkvDigits(char* out, uint64_t value, unsigned base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[24];
    int n = 0;
    do {
        reversed[n++] = digits[value % base];
        value /= base;
    } while (value);
    for (int i = 0; i < n; ++i)
        out[i] = reversed[n - 1 - i];
    out[n] = 0;
}

// Reads one byte; -1 at the end of data.
int MkvByte(MatroskaParser* parser) { return parser->Io->ReadByte(parser->Io); }

}  // namespace

// Handles a small subset of printf: the flags '-' and '0' in that order, a width, "ll", and the
// letters d, u, x, X and s. The argument types must match the format exactly, because each va_arg
// fetch relies on it.
void MatroskaFormat(char* buffer, int capacity, const char* format, va_list args) {
    if (capacity < 1)
        return;
    MkvFormatOut out{buffer, capacity, 0};
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            out.Put(*f);
            continue;
        }
        ++f;
        bool left = false, zero = false;
        if (*f == '-') {
            left = true;
            ++f;
        }
        if (*f == '0') {
            zero = true;
            ++f;
        }
        int width = 0;
        // Digits stop accumulating once the width reaches 1000, so it cannot exceed 9999 or
        // overflow, while the loop still consumes the remaining digits.
        for (; *f >= '0' && *f <= '9'; ++f)
            width = width < 1000 ? width * 10 + (*f - '0') : width;
        int longs = 0;
        for (; *f == 'l'; ++f)
            ++longs;
        // A format that ends inside a conversion stops here; going on would let the loop's
        // increment step past the terminator.
        if (!*f)
            break;
        // With three or more 'l' the conversion is skipped and its argument is not fetched. A
        // single 'l' counts as none, so the value is read as a plain int or unsigned.
        if (longs > MKV_LONG_BITS)
            continue;
        bool wide = longs == MKV_LONG_BITS;
        char digits[24];
        switch (*f) {
            case 'd': {
                int64_t v = wide ? va_arg(args, long long) : va_arg(args, int);
                // Negating in unsigned arithmetic also covers INT64_MIN, whose magnitude
                // 9223372036854775808 does not fit in int64_t.
                uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                MkvDigits(digits, magnitude, 10, false);
                out.Field(v < 0 ? "-" : "", digits, width, left, zero);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                uint64_t v = wide ? va_arg(args, unsigned long long) : va_arg(args, unsigned);
                MkvDigits(digits, v, *f == 'u' ? 10 : 16, *f == 'X');
                out.Field("", digits, width, left, zero);
                break;
            }
            case 's': {
                const char* text = va_arg(args, const char*);
                // A null pointer prints as empty text, and the zero flag is ignored so that text
                // is padded with blanks.
                out.Field("", text ? text : "", width, left, false);
                break;
            }
            // Other letters print nothing and fetch no argument.
            default:
                break;
        }
    }
    buffer[out.used] = 0;
}

void MatroskaFormatText(char* buffer, int capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    MatroskaFormat(buffer, capacity, format, args);
    va_end(args);
}

// Records the text and the error flag and returns MATROSKA_FAILED, so a caller can fail with a
// single return statement. A later error overwrites the text of an earlier one.
int MatroskaError(MatroskaParser* parser, const char* format, ...) {
    va_list args;
    va_start(args, format);
    MatroskaFormat(parser->ErrorText, MATROSKA_ERROR_TEXT, format, args);
    va_end(args);
    parser->ParserFlags |= MATROSKA_ERROR_FLAG;
    return MATROSKA_FAILED;
}

// Copies at most capacity - 1 characters and then terminates, so a longer source is cut. With
// capacity 0 the destination is not touched.
void MatroskaCopyText(char* destination, const char* source, uint32_t capacity) {
    if (capacity < 1)
        return;
    uint32_t n = 0;
    for (; n + 1 < capacity && source[n]; ++n)
        destination[n] = source[n];
    destination[n] = 0;
}

// Drops the 32 fraction bits of a 32.32 value. The shift rounds toward minus infinity: 3.75 gives
// 3 and -1.5 gives -2.
int32_t MatroskaFixedToInt(int64_t value) { return static_cast<int32_t>(value >> 32); }

int64_t MatroskaScale(int64_t a, int64_t fixed) { return MulShift128(a, fixed, 32); }

uint64_t MatroskaTell(MatroskaParser* parser) { return parser->Io->Tell(parser->Io); }

// Seek takes a signed offset, so positions above INT64_MAX are clamped; otherwise they would turn
// negative.
void MatroskaSeekTo(MatroskaParser* parser, uint64_t position) {
    uint64_t limit = static_cast<uint64_t>(INT64_MAX);
    parser->Io->Seek(parser->Io, static_cast<int64_t>(position < limit ? position : limit),
                     MATROSKA_SEEK_SET);
}

// A size that fits a signed offset is skipped relative to the current position. A larger one goes
// to the clamped far end instead, since the cast would make it a backward seek.
void EbmlSkip(MatroskaParser* parser, uint64_t size) {
    if (size <= static_cast<uint64_t>(INT64_MAX))
        parser->Io->Seek(parser->Io, static_cast<int64_t>(size), MATROSKA_SEEK_CUR);
    else
        MatroskaSeekTo(parser, MATROSKA_UNKNOWN);
}

// The length marker stays part of the ID, so results compare directly with the MKV_ID constants.
// End of data before the first byte is not an error here: the call returns 0 with id -1, and
// callers must test for that. Valid IDs are at most 0x1FFFFFFF and therefore positive.
int EbmlReadId(MatroskaParser* parser, int32_t* id) {
    int b = MkvByte(parser);
    if (b < 0) {
        *id = -1;
        return 0;
    }
    if (b & 0x80) {
        *id = b;
        return 0;
    }
    // Without a bit in the upper half the ID would be longer than four bytes, which is not
    // accepted.
    if (!(b & 0xF0))
        return MatroskaError(parser, "Invalid first byte of EBML ID: %02X", b);
    uint32_t value = static_cast<uint32_t>(b);
    // The highest set bit of the first byte tells how many bytes follow: 0x75 has 0x40 set, so one
    // more byte is read and 0x75, 0xA1 become 0x75A1. A first byte of 0x1A takes three more.
    for (uint32_t mark = 0x40; mark >= 0x10; mark >>= 1) {
        int next = MkvByte(parser);
        if (next < 0)
            return MatroskaError(parser, "Got EOF while reading EBML ID");
        value = value << 8 | static_cast<uint32_t>(next);
        if (b & mark)
            break;
    }
    *id = static_cast<int32_t>(value);
    return 0;
}

// Length receives the number of bytes after the first, not the total. At the end of data the call
// succeeds with value 0 and leaves length unwritten, so callers set it beforehand.
int EbmlReadVInt(MatroskaParser* parser, uint64_t* value, int* length) {
    int b = MkvByte(parser);
    if (b < 0) {
        *value = 0;
        return 0;
    }
    // The loop below searches for a set bit and would not end properly on a zero byte.
    if (b == 0)
        return MatroskaError(parser, "Invalid first byte of EBML integer: 0");
    int n = 0;
    uint64_t accumulator = 0;
    // Each zero bit ahead of the marker means one more byte. For 0x41, 0x23 one byte follows, the
    // mask 0x3F leaves 1 of the first byte, and the value is 1 << 8 | 0x23 = 291.
    while (!(b & (0x80 >> n))) {
        int next = MkvByte(parser);
        if (next < 0)
            return MatroskaError(parser, "Got EOF while reading EBML unsigned integer");
        accumulator = accumulator << 8 | static_cast<uint64_t>(next);
        ++n;
    }
    *value = static_cast<uint64_t>(b & (0x7F >> n)) << (8 * n) | accumulator;
    if (length)
        *length = n;
    return 0;
}

// An unknown size has its value bits all set: 127 for a one-byte integer (length 0), 16383 for two
// bytes (length 1).
bool EbmlIsUnknownSize(uint64_t size, int length) {
    return size == MATROSKA_UNKNOWN >> (57 - 7 * length);
}

int EbmlReadSize(MatroskaParser* parser, uint64_t* size) {
    int length = 0;
    int r = EbmlReadVInt(parser, size, &length);
    if (r < 0)
        return r;
    if (EbmlIsUnknownSize(*size, length))
        return MatroskaError(parser, "Unspecified element size is not supported here.");
    return 0;
}

// Big-endian, up to eight bytes: 0x01, 0x02 gives 258. An element of size 0 yields 0.
int EbmlReadUInt(MatroskaParser* parser, uint64_t size, uint64_t* value) {
    *value = 0;
    if (size > 8)
        return MatroskaError(parser, "Unsupported integer size in readUInt: %u",
                             static_cast<unsigned>(size));
    for (uint64_t i = 0; i < size; ++i) {
        int b = MkvByte(parser);
        if (b < 0)
            return MatroskaError(parser, "Got EOF while reading EBML unsigned integer");
        *value = *value << 8 | static_cast<uint64_t>(b);
    }
    return 0;
}

// Turns the bits of an IEEE float or double into 32.32 fixed point with integer arithmetic alone.
int EbmlReadFloat(MatroskaParser* parser, uint64_t size, int64_t* value) {
    *value = 0;
    if (size != 4 && size != 8)
        return MatroskaError(parser, "Invalid float size in readFloat: %u",
                             static_cast<unsigned>(size));
    uint64_t v;
    int r = EbmlReadUInt(parser, size, &v);
    if (r < 0)
        return r;
    bool negative;
    uint64_t magnitude;
    int exponent, shift;
    bool saturate;
    if (size == 4) {
        negative = (v & 0x80000000u) != 0;
        // Normal numbers do not store their leading 1 bit, so it is added back here.
        magnitude = (v & 0x7FFFFF) | 0x800000;
        exponent = static_cast<int>((v >> 23) & 0xFF);
        // The exponent bias 127 and the 23 mantissa bits are taken off and 32 fraction bits added:
        // 127 + 23 - 32 = 118. For 1.0 the exponent is 127, and 0x800000 << 9 is 1 << 32.
        shift = exponent - 118;
        // A 24-bit mantissa shifted by 39 still fits in 63 bits; beyond that, and for infinity or
        // NaN, the result is clamped.
        saturate = exponent == 0xFF || shift > 39;
    } else {
        negative = (v >> 63) != 0;
        magnitude = (v & 0xFFFFFFFFFFFFFull) | 0x10000000000000ull;
        exponent = static_cast<int>((v >> 52) & 0x7FF);
        // The same sum for a double is 1023 + 52 - 32 = 1043, and a 53-bit mantissa leaves room
        // for a shift of 10.
        shift = exponent - 1043;
        saturate = exponent == 0x7FF || shift > 10;
    }
    // Exponent 0 means zero or a subnormal, which is far below the smallest 32.32 step.
    if (exponent == 0)
        return 0;
    if (saturate) {
        *value = negative ? INT64_MIN : INT64_MAX;
        return 0;
    }
    int64_t m = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (shift >= 0)
        *value = static_cast<int64_t>(static_cast<uint64_t>(m) << shift);
    else if (shift > -63)
        *value = m >> -shift;  // arithmetic: the dropped fraction rounds toward minus infinity
    else
        *value = negative ? -1 : 0;
    return 0;
}

// Stores at most capacity - 1 bytes and skips the rest, so the element is consumed whole: size 10
// with capacity 8 keeps 7 bytes and skips 3.
int EbmlReadString(MatroskaParser* parser, uint64_t size, char* buffer, int capacity) {
    if (capacity < 1)
        return MatroskaError(parser, "Invalid buffer size in readString: %d", capacity);
    uint64_t keep = size < static_cast<uint64_t>(capacity - 1) ? size : capacity - 1;
    int got = parser->Io->ReadBuffer(parser->Io, buffer, static_cast<int>(keep));
    // A short read leaves the position at the end of data, where the walk reports it.
    buffer[got > 0 ? got : 0] = 0;
    if (size > keep)
        EbmlSkip(parser, size - keep);
    return 0;
}

// Keeps up to three bytes; code[3] stays 0, so the result is terminated. Data that ends early
// leaves the remaining bytes zero.
int EbmlReadCode(MatroskaParser* parser, uint64_t size, char code[4]) {
    memset(code, 0, 4);
    uint64_t keep = size < 3 ? size : 3;
    for (uint64_t i = 0; i < keep; ++i) {
        int b = MkvByte(parser);
        if (b < 0)
            break;
        code[i] = static_cast<char>(b);
    }
    EbmlSkip(parser, size - keep);
    return 0;
}

// Replaces *text with a newly allocated copy, cut at MATROSKA_MAX_TEXT bytes.
int EbmlReadText(MatroskaParser* parser, uint64_t size, char** text) {
    uint64_t keep = size < MATROSKA_MAX_TEXT ? size : MATROSKA_MAX_TEXT;
    MatroskaOwned buffer(parser, parser->Io->Alloc(parser->Io, static_cast<uint32_t>(keep + 1)));
    if (!buffer.Get())
        return MatroskaError(parser, "Out of memory");
    int r = EbmlReadString(parser, size, static_cast<char*>(buffer.Get()),
                           static_cast<int>(keep + 1));
    if (r < 0)
        return r;
    // The old text is freed only once the new one has been read, so a failure leaves *text as it
    // was.
    parser->Io->Free(parser->Io, *text);
    *text = static_cast<char*>(buffer.Release());
    return 0;
}

// The end is recognised by an exact match of positions, so whoever handles a child must leave the
// position right behind it. End of data before that point is an error, since the container
// promised more.
int EbmlNextChild(MatroskaParser* parser, uint64_t end, bool* more, uint32_t* id,
                  uint64_t* size) {
    *more = MatroskaTell(parser) != end;
    if (!*more)
        return 0;
    int32_t child;
    int r = EbmlReadId(parser, &child);
    if (r < 0)
        return r;
    if (child < 0)
        return MatroskaError(parser, "Unexpected EOF while reading EBML container");
    *id = static_cast<uint32_t>(child);
    return EbmlReadSize(parser, size);
}

// Makes room for one more item by doubling: 0, 1, 2, 4 and so on.
int MatroskaArrayGrow(MatroskaParser* parser, void** items, uint32_t count, uint32_t* capacity,
                      uint32_t itemSize) {
    if (count < *capacity)
        return 0;
    uint32_t grown = *capacity ? *capacity * 2 : 1;
    // Checks for wrap-around of the doubled count and keeps the byte size multiplied below within
    // MATROSKA_MAX_ARRAY_BYTES.
    if (grown < *capacity || grown > MATROSKA_MAX_ARRAY_BYTES / itemSize)
        return MatroskaError(parser, "Out of memory in ArrayAlloc");
    void* resized = parser->Io->Realloc(parser->Io, *items, grown * itemSize);
    if (!resized)
        return MatroskaError(parser, "Out of memory in ArrayAlloc");
    *items = resized;
    *capacity = grown;
    return 0;
}

void MatroskaArrayShrink(MatroskaParser* parser, void** items, uint32_t count,
                         uint32_t* capacity, uint32_t itemSize) {
    if (count == *capacity)
        return;
    // An empty array is freed explicitly, so Realloc is not asked for zero bytes.
    if (count == 0) {
        parser->Io->Free(parser->Io, *items);
        *items = nullptr;
        *capacity = 0;
        return;
    }
    // A failed shrink keeps the larger block, which is still correct.
    void* resized = parser->Io->Realloc(parser->Io, *items, count * itemSize);
    if (resized) {
        *items = resized;
        *capacity = count;
    }
}

// Takes a record from the free list, first adding a chunk if the list is empty. Only Next is
// reset; the other fields may hold old contents, so the caller has to fill them.
int MatroskaFrameAlloc(MatroskaParser* parser, MatroskaFrame** frame) {
    if (!parser->FreeFrames) {
        if (parser->FrameChunks.Count >= MATROSKA_MAX_POOL_CHUNKS)
            return MatroskaError(parser, "Ouf of memory");
        MatroskaOwned chunk(parser, parser->Io->Alloc(parser->Io, MATROSKA_POOL_CHUNK *
                                                                      sizeof(MatroskaFrame)));
        if (!chunk.Get())
            return MatroskaError(parser, "Ouf of memory");
        MatroskaFrame** slot;
        // The slot is reserved before the chunk is released from its owner, so a failed append
        // does not leave the chunk without one.
        int r = MatroskaArrayAppend(parser, &parser->FrameChunks, &slot);
        if (r < 0)
            return r;
        auto* records = static_cast<MatroskaFrame*>(chunk.Release());
        *slot = records;
        // Links the new records into a list in array order, with the last one ending it.
        for (uint32_t i = 0; i < MATROSKA_POOL_CHUNK; ++i)
            records[i].Next = i + 1 < MATROSKA_POOL_CHUNK ? &records[i + 1] : nullptr;
        parser->FreeFrames = records;
    }
    *frame = parser->FreeFrames;
    parser->FreeFrames = (*frame)->Next;
    (*frame)->Next = nullptr;
    return 0;
}

// Pushes the record back for reuse without touching frame->Data, so the caller must have released
// or handed on that reference. Next is overwritten, so read it beforehand.
void MatroskaFrameFree(MatroskaParser* parser, MatroskaFrame* frame) {
    frame->Next = parser->FreeFrames;
    parser->FreeFrames = frame;
}
