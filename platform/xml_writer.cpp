// The XML writer and the attribute forms of parameter values.
#include "platform/xml_writer.h"

#include <cstdarg>
#include <cstring>

#include "framework/class_registry.h"
#include "framework/param_text.h"
#include "platform/stream.h"
#include "platform/xml_params.h"

namespace {

// The UTF-8 writing charset: the one the context keeps for UTF-8, and the one the
// declaration names, also for writers whose stream is no node of a context.
CharsetWord Utf8Charset() { return CharsetParse(nullptr, u"UTF-8"); }

// Characters of an escaped attribute value written per XmlWriterWrite call: well below
// what one call converts, so a value is never cut inside an entity or its quotes.
constexpr size_t kEscapeChunk = 256;

// An attribute value with quotes, ampersands and angle brackets escaped; at most
// XMLWRITER_VALUE_CHARS - 1 characters are written, never part of an entity.
void WriteEscaped(XmlWriter* writer, const WChar* text) {
    WChar chunk[kEscapeChunk + 8];
    size_t used = 0;
    size_t total = 0;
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
        if (total + length > XMLWRITER_VALUE_CHARS - 1)
            break;
        // A surrogate pair stays in one chunk.
        bool pairStart = *text >= 0xD800 && *text < 0xDC00;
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
        total += length;
    }
    chunk[used] = 0;
    if (used)
        XmlWriterWrite(writer, chunk);
}

}  // namespace

void PointerToText(WChar* dst, size_t capacity, uintptr_t value) {
    uint64_t v = value;
    if (v >> 32)
        StrPrintf(dst, capacity, u"%x%08x", unsigned(v >> 32), unsigned(v & 0xFFFFFFFFu));
    else
        StrPrintf(dst, capacity, u"%08x", unsigned(v));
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
    if (!writer->Stream || !length)
        return;
    int result = StreamWrite(writer->Stream, bytes, length, nullptr);
    if (result && writer->Failure && !*writer->Failure)
        *writer->Failure = result;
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

int XmlWriteAttr(XmlWriter* writer, const WChar* name, const void* value, uint32_t type) {
    return XmlWriteAttrValue(writer, name, value, 0, type);
}

int XmlWriteAttrValue(XmlWriter* writer, const WChar* name, const void* value, size_t size,
                      uint32_t type) {
    const int code = int(type & TYPE_MASK);
    const uint32_t unit = ParamTypeUnit(type);
    const size_t typeSize = ParamTypeSize(type);
    const bool whole = value && (size ? size : typeSize) >= typeSize;

    if (code == TYPE_NODE || code == TYPE_PIN || code == TYPE_PARAMREF) {
        // Written as the address, class and id: the text form (the node's name) is not read,
        // so a dump never asks a node more than its class.
        if ((type & PFLAG_OMITZERO) && (!whole || ParamIsZero(value, typeSize)))
            return 0;
        Node* node = nullptr;
        int id = 0;
        if (whole && code == TYPE_NODE) {
            memcpy(&node, value, sizeof(node));
        } else if (whole) {
            // Pins and parameter references are both {node, id}.
            ParamRef ref;
            memcpy(&ref, value, sizeof(ref));
            node = ref.Target;
            id = ref.Id;
        }
        WChar scratch[64];
        XmlWriteNodeRef(writer, name, node, id, scratch, 64);
        return 1;
    }
    WChar text[XMLWRITER_VALUE_CHARS];
    if (!ParamToText(text, XMLWRITER_VALUE_CHARS, value, size, type))
        return 0;
    if (code == TYPE_INT && unit == UNIT_HOTKEY && whole) {
        int key;
        memcpy(&key, value, sizeof(key));
        StrPrintf(text, XMLWRITER_VALUE_CHARS, u"#%x", key);
    } else if (code == TYPE_POINTER && whole) {
        uintptr_t address;
        memcpy(&address, value, sizeof(address));
        PointerToText(text, XMLWRITER_VALUE_CHARS, address);
        WChar module[64];
        uintptr_t offset = 0;
        if (unit == UNIT_CODE &&
            ModuleFindAddress(reinterpret_cast<const void*>(address), module, 64, &offset)) {
            WChar offsetText[24];
            PointerToText(offsetText, 24, offset);
            StrCatPrintf(text, XMLWRITER_VALUE_CHARS, u" %s:%s", module, offsetText);
        }
    }
    // Every value is escaped, not only strings: a FourCC or a module name may hold a quote
    // or an ampersand too, and the document must stay well-formed.
    XmlWriterPrintf(writer, u" %s=\"", name);
    WriteEscaped(writer, text);
    XmlWriterWrite(writer, u"\"");
    return 1;
}
