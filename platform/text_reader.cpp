// The buffered token reader under every text format.
#include "platform/text_reader.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "framework/context.h"
#include "runtime/errors.h"
#include "runtime/url.h"

namespace {

// Serves text tokens out of a byte buffer filled from a stream or by appended packets. Unread
// bytes lie between Read and Write, and consuming means advancing Read. When the buffer runs
// empty, NextByte asks TextReaderRefill for more. A token is gathered as raw bytes, decoded, and
// converted to UTF-16 last. The PrefixedStream functions drain the same buffer before they touch
// the stream, so bytes read ahead are not lost.
constexpr size_t kTokenStack = 512;
constexpr int kCodePageUtf8 = 65001;

size_t Unread(const TextReader* reader) { return size_t(reader->Buffer.Write - reader->Buffer.Read); }

// The next byte, refilling when the buffer is empty; -1 at the end of input (or on a
// stream error, which the token readers treat alike).
int NextByte(TextReader* reader) {
    // A refill can answer 0 and still bring nothing, so the unread count is checked again.
    if (Unread(reader) == 0 && (TextReaderRefill(reader) != 0 || Unread(reader) == 0))
        return -1;
    return *reader->Buffer.Read;
}

bool InSet(int byte, const char* set) { return byte == 0 || strchr(set, byte) != nullptr; }

}  // namespace

// Sets every field except Buffer, which is freed or reset as found, so a new reader must arrive
// with a valid empty buffer.
int TextReaderOpen(TextReader* reader, Node* stream, Context* ctx) {
    reader->Charset = ctx ? ctx->Charsets[CHARSET_FROM_LOCAL] : 0;
    reader->InTag = 0;
    reader->SelfClosing = 0;
    reader->UrlDecode = 0;
    reader->CharsetOwned = 0;
    reader->ZeroByte = 0;
    reader->Stream = stream;
    if (!stream) {
        ByteBufferFree(&reader->Buffer);
        return 0;
    }
    ByteBufferReset(&reader->Buffer);
    if (!reader->Buffer.Begin && !ByteBufferGrow(&reader->Buffer, TEXTREADER_BLOCK, 1))
        return ERR_OUTOFMEMORY;
    return 0;
}

uint8_t* TextReaderAppend(TextReader* reader, const void* bytes, size_t count) {
    if (count && memchr(bytes, 0, count))
        reader->ZeroByte = 1;
    return ByteBufferWrite(&reader->Buffer, bytes, count, TEXTREADER_BLOCK);
}

int TextReaderRefill(TextReader* reader) {
    ByteBuffer* buffer = &reader->Buffer;
    const size_t half = size_t(buffer->End - buffer->Begin) / 2;
    // With a 4096-byte buffer half is 2048, and 2048 or more unread bytes need no read. The second
    // test matters when there is no buffer yet and half is 0.
    if (Unread(reader) >= half && Unread(reader) > 0)
        return 0;
    if (size_t(buffer->Read - buffer->Begin) > half)
        ByteBufferConsume(buffer, 0);
    if (buffer->End > buffer->Write && reader->Stream) {
        const size_t room = size_t(buffer->End - buffer->Write);
        size_t got = 0;
        const int result = StreamRead(reader->Stream, buffer->Write, room, &got);
        got = got < room ? got : room;
        if (memchr(buffer->Write, 0, got))
            reader->ZeroByte = 1;
        buffer->Write += got;
        // A stream error is held back while unread bytes remain, so text that arrived before it is
        // still served.
        if (Unread(reader) == 0 && result != 0)
            return result;
        if (result == ERR_ENDOFFILE || got < room)
            return 0;
    }
    // Reached without a stream, without room, or after a read that filled the room.
    return Unread(reader) < half || Unread(reader) == 0 ? ERR_NEEDMOREDATA : 0;
}

int TextReaderFillLine(TextReader* reader) {
    if (memchr(reader->Buffer.Read, '\n', Unread(reader)))
        return 0;
    // A 0 from here does not promise a line: half a buffer may be unread without a line feed, or
    // the last line may lack one.
    return TextReaderRefill(reader);
}

void TextReaderSetCharset(TextReader* reader, CharsetWord charset, int fromDocument) {
    if (fromDocument && charset == 0)
        return;
    reader->Charset = charset;
    reader->CharsetOwned = fromDocument;
}

const uint8_t* TextReaderPeek(TextReader* reader, size_t n) {
    // Keep n within half the buffer: a refill does nothing once half is unread, so a larger
    // request can get null while the stream still has data.
    if (Unread(reader) < n)
        TextReaderRefill(reader);
    return Unread(reader) < n ? nullptr : reader->Buffer.Read;
}

void TextReaderSkipBlanks(TextReader* reader) {
    for (;;) {
        const int byte = NextByte(reader);
        if (byte != ' ' && byte != '\t' && byte != '\r' && byte != '\n')
            return;
        ++reader->Buffer.Read;
    }
}

int TextReaderMatch(TextReader* reader, const WChar* literal) {
    // Blanks stay consumed even when the literal does not match.
    TextReaderSkipBlanks(reader);
    const size_t n = StrLen(literal);
    const uint8_t* bytes = TextReaderPeek(reader, n);
    if (!bytes)
        return 0;
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != uint8_t(literal[i]))
            return 0;
    reader->Buffer.Read += n;
    return 1;
}

int TextReaderReadToken(TextReader* reader, WChar* dst, size_t capacity, const char* set) {
    char stackBytes[kTokenStack];
    char* kept = stackBytes;
    if (capacity > kTokenStack) {
        kept = static_cast<char*>(malloc(capacity));
        if (!kept)
            return -1;
    }
    const bool putBack = set[0] == ' ' || set[0] == '<';
    bool took = false;
    size_t count = 0;
    size_t keptCount = 0;
    for (;;) {
        const int byte = NextByte(reader);
        if (byte < 0)
            break;
        if (InSet(byte, set)) {
            if (!putBack)
                ++reader->Buffer.Read;
            // A delimiter alone counts as taken, so an empty token returns 0 and not the -1 of end
            // of input.
            took = true;
            break;
        }
        ++reader->Buffer.Read;
        took = true;
        if (byte == '\r')
            continue;
        // Leaves room for the terminator. With capacity 4, "abcdef" keeps "abc" but returns 6,
        // which is how a caller can detect a cut token.
        if (keptCount + 1 < capacity)
            kept[keptCount++] = char(byte);
        ++count;
    }
    if (!took) {
        if (kept != stackBytes)
            free(kept);
        return -1;
    }
    if (capacity) {
        kept[keptCount] = 0;
        // Decoding works on bytes and so must precede the conversion. The upper half of the
        // charset word tells whether references become UTF-8: there "&#233;" turns into C3 A9,
        // which CharsetToWide then reads as one character.
        if (set[0] != '\n')
            XmlDecodeEntities(kept, (reader->Charset >> 16) == kCodePageUtf8);
        if (reader->UrlDecode)
            UrlDecode(kept, strlen(kept));
        CharsetToWide(reader->Charset, dst, capacity, kept);
    }
    if (kept != stackBytes)
        free(kept);
    return count > size_t(INT_MAX) ? INT_MAX : int(count);
}

int TextReaderReadLine(TextReader* reader, WChar* dst, size_t capacity) {
    // Compares with -1 because an empty line returns 0 and is still a line.
    return TextReaderReadToken(reader, dst, capacity, TEXT_DELIM_LINE) != -1;
}

int PrefixedStreamRead(TextReader* reader, void* buffer, size_t count, size_t* read) {
    // With 10 bytes unread and 16 wanted, 10 are copied from here and 6 are asked of the stream.
    const size_t buffered = count < Unread(reader) ? count : Unread(reader);
    if (buffered)
        memcpy(buffer, reader->Buffer.Read, buffered);
    reader->Buffer.Read += buffered;
    size_t got = 0;
    int result = 0;
    if (buffered < count) {
        if (reader->Stream)
            result = StreamRead(reader->Stream, static_cast<uint8_t*>(buffer) + buffered,
                                count - buffered, &got);
        else
            result = ERR_ENDOFFILE;
    }
    if (read)
        *read = buffered + got;
    return result;
}

int PrefixedStreamSkip(TextReader* reader, FilePos* count) {
    if (*count <= 0)
        return 0;
    const size_t unread = Unread(reader);
    // Compared as FilePos, so a count too large for size_t is not cut before the smaller value is
    // chosen.
    const size_t buffered = FilePos(unread) < *count ? unread : size_t(*count);
    reader->Buffer.Read += buffered;
    *count -= FilePos(buffered);
    if (*count == 0)
        return 0;
    return reader->Stream ? StreamSkip(reader->Stream, count) : ERR_ENDOFFILE;
}
