// The buffered text reader: reads an 8-bit stream in blocks, hands out tokens up to
// delimiter bytes and converts each token to UTF-16 with its charset. Every text format
// (settings, language files, playlists, HTTP headers) is read through it; the XML reader
// (xml_reader.h) walks documents on top of it.
//
// A reader belongs to one thread at a time. The stream belongs to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/stream.h"
#include "runtime/byte_buffer.h"
#include "runtime/charset.h"

struct Context;

struct TextReader {
    Node* Stream;          // null for a reader fed with TextReaderAppend
    ByteBuffer Buffer;
    CharsetWord Charset;
    int InTag;             // a start tag's attributes are still to be read
    int SelfClosing;       // the last start tag ended with "/>"
    int UrlDecode;         // tokens get %xx escapes decoded
    int CharsetOwned;      // the charset came from the document
    int ZeroByte;          // a 0 byte came in, which no text format of ours holds
};

inline constexpr size_t TEXTREADER_BLOCK = 4096;

// Delimiter sets of the token reader.
inline constexpr const char* TEXT_DELIM_NAME = " \t\n/>=";
inline constexpr const char* TEXT_DELIM_VALUE = " \t\n/>";
inline constexpr const char* TEXT_DELIM_LINE = "\n";
inline constexpr const char* TEXT_DELIM_TEXT = "<";

// Charset = the context's system-code-page reading word (0 without a context); the flags
// cleared. A null stream frees the buffer: this is how a reader is closed. Otherwise a
// buffer of TEXTREADER_BLOCK bytes is made when there is none. 0, or ERR_OUTOFMEMORY.
int TextReaderOpen(TextReader* reader, Node* stream, Context* ctx);
// Appends bytes for a reader that receives its text in packets; null without memory.
uint8_t* TextReaderAppend(TextReader* reader, const void* bytes, size_t count);
// Keeps at least half a buffer unread when the stream can give it. 0; the stream's
// result when nothing is unread; ERR_NEEDMOREDATA when still less than half a buffer is
// unread.
int TextReaderRefill(TextReader* reader);
// 0 when a whole line is buffered, else TextReaderRefill.
int TextReaderFillLine(TextReader* reader);
// With fromDocument set, a word of 0 keeps the current charset.
void TextReaderSetCharset(TextReader* reader, CharsetWord charset, int fromDocument);
// The next n unread bytes (refilling once), or null when fewer are there. Consumes nothing.
const uint8_t* TextReaderPeek(TextReader* reader, size_t n);
// Consumes spaces, tabs, CR and LF.
void TextReaderSkipBlanks(TextReader* reader);
// Skips blanks; 1 and consumed when the next bytes equal the literal's low bytes, else 0.
int TextReaderMatch(TextReader* reader, const WChar* literal);
// Reads up to a byte of the set (or a 0 byte). The delimiter is put back when the set
// begins with a space or "<", else consumed. CR is dropped. The whole token is consumed;
// at most capacity - 1 bytes are kept and converted (entities decoded unless the set is
// the line set). Returns the bytes taken (without CR and delimiter), -1 at end of input
// when nothing was taken. A capacity of 0 only counts (destination may be null).
int TextReaderReadToken(TextReader* reader, WChar* dst, size_t capacity, const char* set);
// 1 with a line (without CR LF), 0 at end of input.
int TextReaderReadLine(TextReader* reader, WChar* dst, size_t capacity);

// Reads the unread buffered bytes first, then the stream. `read` gets the total. The
// stream's result (0 when the buffer sufficed).
int PrefixedStreamRead(TextReader* reader, void* buffer, size_t count, size_t* read);
// Skips buffered bytes first, then StreamSkip; `count` keeps what was not skipped.
int PrefixedStreamSkip(TextReader* reader, FilePos* count);

// Decodes XML character and entity references in place. In a UTF-8 text (utf8 set) a
// reference becomes the UTF-8 bytes of its code point; otherwise a value up to 255 becomes
// that byte and a decimal reference above 255 stays as written. Hexadecimal references and
// unknown names stay.
void XmlDecodeEntities(char* text, int utf8);
