// The XML text writer.
#include "platform/xml_writer.h"

#include <cstdarg>
#include <cstring>

#include "platform/stream.h"
#include "runtime/errors.h"

namespace {

// The UTF-8 writing charset: the one the context keeps for UTF-8, and the one the
// declaration names, also for writers whose stream is no node of a context.
CharsetWord Utf8Charset() { return CharsetParse(nullptr, u"UTF-8"); }

// Characters of an escaped attribute value written per XmlWriterWrite call: well below
// what one call converts, so a value is never cut inside an entity or its quotes.
constexpr size_t kEscapeChunk = 256;

// Characters per piece of XmlWriterWriteAll: four bytes each at most in any charset, with
// room for the CR before each LF, stays below the bytes one XmlWriterWrite converts.
constexpr size_t kWholePiece = 200;

bool IsHighSurrogate(WChar c) { return c >= 0xD800 && c < 0xDC00; }

// The bytes to the writer's memory or stream; without either they go nowhere, unreported.
int Deliver(const XmlWriter* writer, const char* bytes, size_t length) {
    if (writer->Memory)
        return ArrayAppend(writer->Memory, bytes, length, 0) ? 0 : ERR_OUTOFMEMORY;
    if (writer->Stream)
        return StreamWrite(writer->Stream, bytes, length, nullptr);
    return 0;
}

}  // namespace

// Written whole: a value cut here would read back as another path or title.
void XmlWriterWriteEscaped(XmlWriter* writer, const WChar* text) {
    WChar chunk[kEscapeChunk + 8];
    size_t used = 0;
    for (; *text; ++text) {
        const WChar* entity = nullptr;
        switch (*text) {
        case '"': entity = u"&quot;"; break;
        case '&': entity = u"&amp;"; break;
        case '<': entity = u"&lt;"; break;
        case '>': entity = u"&gt;"; break;
        default: break;
        }
        size_t length = entity ? StrLen(entity) : 1;
        // A surrogate pair stays in one chunk.
        bool pairStart = IsHighSurrogate(*text);
        if (used + length + (pairStart ? 1 : 0) > kEscapeChunk) {
            chunk[used] = 0;
            XmlWriterWrite(writer, chunk);
            used = 0;
        }
        if (entity) {
            memcpy(chunk + used, entity, length * sizeof(WChar));
        } else {
            chunk[used] = *text;
        }
        used += length;
    }
    chunk[used] = 0;
    if (used)
        XmlWriterWrite(writer, chunk);
}

void XmlWriterWrite(XmlWriter* writer, const WChar* text) {
    char bytes[XMLWRITER_BYTES];
    if (!CharsetFromWide(writer->Charset, bytes, sizeof(bytes), text))
        bytes[sizeof(bytes) - 1] = 0;
    size_t length = strlen(bytes);
    for (size_t i = 0; i < length && length + 1 < sizeof(bytes); ++i) {
        if (bytes[i] != '\n')
            continue;
        memmove(bytes + i + 1, bytes + i, length - i + 1);
        bytes[i] = '\r';
        ++length;
        ++i;
    }
    if (!length)
        return;
    int result = Deliver(writer, bytes, length);
    if (result && writer->Failure && !*writer->Failure)
        *writer->Failure = result;
}

void XmlWriterWriteAll(XmlWriter* writer, const WChar* text) {
    WChar piece[kWholePiece + 1];
    while (*text) {
        size_t n = 0;
        while (n < kWholePiece && text[n])
            ++n;
        if (n == kWholePiece && IsHighSurrogate(text[n - 1]))
            --n;
        memcpy(piece, text, n * sizeof(WChar));
        piece[n] = 0;
        XmlWriterWrite(writer, piece);
        text += n;
    }
}

void XmlWriterPrintf(XmlWriter* writer, const WChar* format, ...) {
    WChar text[XMLWRITER_FORMAT_CHARS];
    va_list args;
    va_start(args, format);
    StrVPrintf(text, XMLWRITER_FORMAT_CHARS, format, args);
    va_end(args);
    XmlWriterWrite(writer, text);
}

int XmlWriterFailed(const XmlWriter* writer) {
    return writer->Failure ? *writer->Failure : 0;
}

void XmlWriteBegin(XmlWriter* writer, const WChar* root) {
    writer->Charset = Utf8Charset();
    writer->Name = root;
    writer->Indent = 1;
    writer->HasChildren = 0;
    writer->Status = 0;
    writer->Failure = &writer->Status;
    XmlWriterPrintf(writer, u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<%s", root);
}

void XmlWriteChild(XmlWriter* child, XmlWriter* parent, const WChar* name) {
    if (!parent->HasChildren) {
        XmlWriterPrintf(parent, u">\n");
        parent->HasChildren = 1;
    }
    child->Stream = parent->Stream;
    child->Memory = parent->Memory;
    child->Charset = parent->Charset;
    child->Name = name;
    child->Indent = parent->Indent + 2;
    child->HasChildren = 0;
    child->Failure = parent->Failure;
    child->Status = 0;
    XmlWriterPrintf(child, u"%*c%s", child->Indent, '<', name);
}

void XmlWriteEnd(XmlWriter* writer) {
    if (!writer->HasChildren)
        XmlWriterPrintf(writer, u"/>\n");
    else
        XmlWriterPrintf(writer, u"%*c/%s>\n", writer->Indent, '<', writer->Name);
}

void XmlWriteAttrText(XmlWriter* writer, const WChar* name, const WChar* value) {
    XmlWriterPrintf(writer, u" %s=\"", name);
    XmlWriterWriteEscaped(writer, value);
    XmlWriterWrite(writer, u"\"");
}
