// The pull-style XML walk. Nothing here recurses: nesting depth comes from the document, so
// skipping an element counts levels instead.
#include "platform/xml_reader.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "runtime/str.h"
#include "runtime/url.h"

namespace {

// Walks XML as a stream of tags, attributes and text, keeping its place in the TextReader. InTag
// is set while a tag's attributes are unread, and SelfClosing carries a "/>" over to the next
// child step, which reports it as the element's end. XmlReadRoot comes first and stops at the
// root; XmlNextChild and the attribute calls then alternate, and XmlDocumentComplete judges what
// is left. Each call continues from the state the last one left, so their order matters.
constexpr size_t kDocNameChars = 32;

// Consumes bytes up to and including the end marker (two or three bytes); 0 when the input
// ended first.
int SkipPast(TextReader* reader, std::string_view marker) {
    char last[3] = {};
    for (;;) {
        const uint8_t* byte = TextReaderPeek(reader, 1);
        if (!byte)
            return 0;
        last[0] = last[1];
        last[1] = last[2];
        last[2] = char(*byte);
        ++reader->Buffer.Read;
        // The window slides by one byte, so an overlapping start is not lost: on "--->" it holds
        // "---" and then "-->", which matches.
        if (std::string_view(last + 3 - marker.size(), marker.size()) == marker)
            return 1;
    }
}

// Steps 2-4 of XmlNextChild: 1 with a child, 0 at the parent's end or a self-closed
// element, -1 at the end of input.
int NextChildTag(TextReader* reader, WChar* dst, size_t capacity) {
    // A self-closed element has no end tag in the input, so the flag stands in for it once;
    // cleared, it lets the next call go on to the sibling.
    if (reader->SelfClosing) {
        reader->SelfClosing = 0;
        return 0;
    }
    reader->InTag = 0;
    if (!XmlSkipToTag(reader))
        return -1;
    const uint8_t* next = TextReaderPeek(reader, 1);
    if (!next)
        return -1;
    // The "/" stays unread: XmlDocumentComplete looks for it, and otherwise the next XmlSkipToTag
    // passes over the end tag's rest as text.
    if (*next == '/')
        return 0;
    const int length = TextReaderReadToken(reader, dst, dst ? capacity : 0, TEXT_DELIM_VALUE);
    if (length < 0)
        return -1;
    if (length == 0)
        return 0;
    reader->InTag = 1;
    return 1;
}

// The tag name after "<", with a leading "/" kept; 0 at the end of input.
int ReadTagName(TextReader* reader, WChar* dst, size_t capacity) {
    const uint8_t* next = TextReaderPeek(reader, 1);
    if (!next || capacity < 2)
        return 0;
    size_t at = 0;
    if (*next == '/') {
        ++reader->Buffer.Read;
        dst[at++] = '/';
    }
    dst[at] = 0;
    if (TextReaderReadToken(reader, dst + at, capacity - at, TEXT_DELIM_VALUE) < 0 && at == 0)
        return 0;
    reader->InTag = 1;
    return 1;
}

// Text content gathered for XmlReadText: at most Capacity - 1 bytes are kept.
struct TextBytes {
    char* Data;
    size_t Capacity;
    size_t Count;
};

constexpr size_t kTextStackBytes = 512;
constexpr int kXmlCodePageUtf8 = 65001;

void KeepTextByte(TextBytes* kept, int byte) {
    // Dropping CR turns CR LF into LF. Adding 1 on the left keeps room for the terminator and,
    // unlike Capacity - 1, cannot wrap at Capacity 0; with Capacity 4, three bytes are kept.
    if (byte != '\r' && kept->Count + 1 < kept->Capacity)
        kept->Data[kept->Count++] = char(byte);
}

// Character data up to the next "<" (which stays) or a 0 byte; returns the byte it stopped
// at, -1 at the end of input. `took` tells whether anything was there at all.
int TakeCharacterData(TextReader* reader, TextBytes* kept, bool* took) {
    for (;;) {
        const uint8_t* byte = TextReaderPeek(reader, 1);
        if (!byte)
            return -1;
        *took = true;
        // took is set before this test, so empty content still counts as read; only the end of
        // input leaves it false.
        if (*byte == '<' || *byte == 0)
            return *byte;
        ++reader->Buffer.Read;
        KeepTextByte(kept, *byte);
    }
}

// The content of a CDATA section, kept as it stands, and its end "]]>".
void TakeCdata(TextReader* reader, TextBytes* kept) {
    for (;;) {
        const uint8_t* byte = TextReaderPeek(reader, 1);
        if (!byte)
            return;
        if (*byte == ']') {
            const uint8_t* end = TextReaderPeek(reader, 3);
            // On "]]]>" the first "]" fails this test and is kept; the section then ends at the
            // second.
            if (end && end[1] == ']' && end[2] == '>') {
                reader->Buffer.Read += 3;
                return;
            }
        }
        KeepTextByte(kept, *reader->Buffer.Read++);
    }
}

}  // namespace

int XmlSkipToTag(TextReader* reader) {
    for (;;) {
        const uint8_t* byte;
        do {
            byte = TextReaderPeek(reader, 1);
            if (!byte)
                return 0;
            ++reader->Buffer.Read;
        } while (*byte != '<');
        if (TextReaderMatch(reader, u"!--")) {
            if (!SkipPast(reader, "-->"))
                return 0;
        } else if (TextReaderMatch(reader, u"![CDATA[")) {
            if (!SkipPast(reader, "]]>"))
                return 0;
        } else {
            // End tags, "?" and "!DOCTYPE" stop here as well; callers tell them apart by what
            // follows the "<".
            return 1;
        }
    }
}

int XmlReadAttrName(TextReader* reader, WChar* dst, size_t capacity) {
    if (!reader->InTag)
        return 0;
    TextReaderSkipBlanks(reader);
    if (TextReaderMatch(reader, u"/>")) {
        reader->SelfClosing = 1;
        reader->InTag = 0;
        return 0;
    }
    if (TextReaderMatch(reader, u">") || TextReaderMatch(reader, u"?>")) {
        reader->InTag = 0;
        return 0;
    }
    if (TextReaderReadToken(reader, dst, dst ? capacity : 0, TEXT_DELIM_NAME) > 0)
        return 1;
    // Neither a tag end nor a name was found. With InTag left set, XmlNextChild would take the
    // element for one with unread attributes and skip it.
    reader->InTag = 0;
    return 0;
}

int XmlReadAttrValueTaken(TextReader* reader, WChar* dst, size_t capacity) {
    if (!dst)
        capacity = 0;
    if (!TextReaderMatch(reader, u"="))
        return -1;
    TextReaderSkipBlanks(reader);
    const uint8_t* quote = TextReaderPeek(reader, 1);
    if (!quote)
        return -1;
    if (*quote == '"' || *quote == '\'') {
        // Only the quote that opened the value ends it, so the other kind may stand inside, as in
        // "it's".
        const char set[2] = {char(*quote), 0};
        ++reader->Buffer.Read;
        return TextReaderReadToken(reader, dst, capacity, set);
    }
    return TextReaderReadToken(reader, dst, capacity, TEXT_DELIM_VALUE);
}

int XmlReadAttrValue(TextReader* reader, WChar* dst, size_t capacity) {
    return XmlReadAttrValueTaken(reader, dst, capacity) != -1;
}

void XmlSkipAttrValue(TextReader* reader) { XmlReadAttrValue(reader, nullptr, 0); }

void XmlSkipAttrs(TextReader* reader) {
    while (XmlReadAttrName(reader, nullptr, 0))
        XmlSkipAttrValue(reader);
}

int XmlNextChild(TextReader* reader, WChar* dst, size_t capacity) {
    // An unfinished tag means the caller gave the element up. If a holds b and is followed by c,
    // and only the name of a was read, this skips a with b in it and the call answers with c.
    if (reader->InTag)
        XmlSkipElement(reader);
    return NextChildTag(reader, dst, capacity) > 0;
}

void XmlSkipElement(TextReader* reader) {
    XmlSkipAttrs(reader);
    for (size_t depth = 1; depth > 0;) {
        const int child = NextChildTag(reader, nullptr, 0);
        if (child < 0)
            return;
        if (child > 0) {
            // The child's attributes go first: a "/>" after them sets SelfClosing, which makes the
            // next NextChildTag answer 0 and take this level off again.
            XmlSkipAttrs(reader);
            ++depth;
        } else {
            --depth;
        }
    }
}

int XmlNextElement(TextReader* reader, WChar* dst, size_t capacity) {
    XmlSkipAttrs(reader);
    if (!XmlSkipToTag(reader))
        return 0;
    return ReadTagName(reader, dst, capacity);
}

int XmlReadText(TextReader* reader, WChar* dst, size_t capacity) {
    XmlSkipAttrs(reader);
    if (!dst)
        capacity = 0;
    char stackBytes[kTextStackBytes];
    TextBytes kept{stackBytes, capacity, 0};
    if (capacity > kTextStackBytes && !(kept.Data = static_cast<char*>(malloc(capacity))))
        return 0;
    const int utf8 = (reader->Charset >> 16) == kXmlCodePageUtf8;
    bool took = false;
    for (;;) {
        // Marks where this run begins, so that references are decoded in character data only. For
        // a CDATA section holding "&lt;" followed by a plain "&lt;", the first stays as four
        // bytes, start becomes 4, and only the second turns into "<".
        const size_t start = kept.Count;
        const int stop = TakeCharacterData(reader, &kept, &took);
        if (capacity) {
            kept.Data[kept.Count] = 0;
            XmlDecodeEntities(kept.Data + start, utf8);
            kept.Count = start + strlen(kept.Data + start);
        }
        if (stop != '<')
            break;
        if (TextReaderMatch(reader, u"<![CDATA[")) {
            TakeCdata(reader, &kept);
        } else if (!TextReaderMatch(reader, u"<!--") || !SkipPast(reader, "-->")) {
            break;
        }
    }
    if (capacity) {
        kept.Data[kept.Count] = 0;
        if (reader->UrlDecode)
            UrlDecode(kept.Data, kept.Count);
        CharsetToWide(reader->Charset, dst, capacity, kept.Data);
    }
    if (kept.Data != stackBytes)
        free(kept.Data);
    return took;
}

int XmlOpenDocument(TextReader* reader, Node* stream, Context* ctx, const WChar* root,
                    int keepAttrs) {
    if (TextReaderOpen(reader, stream, ctx) != 0)
        return 0;
    return XmlReadRoot(reader, root, keepAttrs);
}

int XmlReadRoot(TextReader* reader, const WChar* root, int keepAttrs) {
    WChar name[kDocNameChars];
    for (;;) {
        // Finishes the declaration, DOCTYPE or processing instruction that the round before passed
        // over.
        XmlSkipAttrs(reader);
        if (!XmlSkipToTag(reader) || !ReadTagName(reader, name, kDocNameChars))
            return 0;
        // The whole name is compared, so "?xml-stylesheet" falls through to the "?" test below.
        if (StrCompareNoCaseAscii(name, u"?xml") == 0) {
            WChar attr[kDocNameChars];
            while (XmlReadAttrName(reader, attr, kDocNameChars)) {
                if (StrCompare(attr, u"encoding") != 0) {
                    XmlSkipAttrValue(reader);
                    continue;
                }
                WChar value[kDocNameChars];
                if (XmlReadAttrValue(reader, value, kDocNameChars))
                    TextReaderSetCharset(reader, CharsetParse(value, nullptr), 1);
            }
            continue;
        }
        if (StrCompare(name, u"!DOCTYPE") == 0 || name[0] == '?')
            continue;
        if (StrCompareNoCaseAscii(name, root) != 0)
            return 0;
        // With keepAttrs the tag stays pending: the caller must read the attributes to their end
        // before XmlNextChild, which would otherwise skip the whole root.
        if (!keepAttrs)
            XmlSkipAttrs(reader);
        return 1;
    }
}

int XmlDocumentComplete(TextReader* reader, const WChar* root, int rootClosed) {
    if (!rootClosed) {
        // NextChildTag left this "/" unread at the root's end; a walk that ran out of input leaves
        // no byte here.
        const uint8_t* slash = TextReaderPeek(reader, 1);
        if (!slash || *slash != '/')
            return 0;
        ++reader->Buffer.Read;
        WChar name[kDocNameChars];
        if (TextReaderReadToken(reader, name, kDocNameChars, TEXT_DELIM_VALUE) <= 0 ||
            StrCompareNoCaseAscii(name, root) != 0 || !TextReaderMatch(reader, u">"))
            return 0;
    }
    for (;;) {
        TextReaderSkipBlanks(reader);
        if (!TextReaderPeek(reader, 1))
            return !reader->ZeroByte;
        if (TextReaderMatch(reader, u"<!--")) {
            if (!SkipPast(reader, "-->"))
                return 0;
        } else if (!TextReaderMatch(reader, u"<?") || !SkipPast(reader, "?>")) {
            return 0;
        }
    }
}
