// RASX: reading metafiles by a flat walk of their elements, reference files by their
// "RefN=" lines, and writing metafiles.
#include "sources/playlists/asx_playlist.h"

#include <cstring>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "engine/tags.h"
#include "framework/node_params.h"
#include "platform/xml_reader.h"
#include "runtime/errors.h"
#include "runtime/value_text.h"

namespace {

// Element names kept, and the texts of the tags an entry reports.
constexpr size_t kAsxNameChars = 32;
constexpr size_t kAsxTagChars = 32;
constexpr size_t kAsxLineChars = 1024;

// The first bytes of an ASF file: its header object's GUID as stored.
constexpr uint8_t kAsxAsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                           0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// ENTRY's AUTHOR goes out under this tag.
constexpr FourCC kAsxAuthorTag = FCC("TEXT");

// The "encoding" of an XML declaration, when it names one, becomes the reading charset.
void AsxReadDeclaration(TextReader* text) {
    WChar attr[kAsxNameChars];
    while (XmlReadAttrName(text, attr, kAsxNameChars)) {
        WChar value[kAsxNameChars];
        if (StrCompareNoCaseAscii(attr, u"encoding") == 0 &&
            XmlReadAttrValue(text, value, kAsxNameChars))
            TextReaderSetCharset(text, CharsetParse(value, nullptr), 1);
        else
            XmlSkipAttrValue(text);
    }
}

// A PARAM named "Encoding" (as our own files carry) declares the charset too.
void AsxReadParam(TextReader* text) {
    WChar attr[kAsxNameChars];
    WChar name[kAsxNameChars] = {};
    WChar value[kAsxNameChars] = {};
    while (XmlReadAttrName(text, attr, kAsxNameChars)) {
        if (StrCompareNoCase(attr, u"NAME") == 0)
            XmlReadAttrValue(text, name, kAsxNameChars);
        else if (StrCompareNoCase(attr, u"VALUE") == 0)
            XmlReadAttrValue(text, value, kAsxNameChars);
        else
            XmlSkipAttrValue(text);
    }
    if (StrCompareNoCase(name, u"Encoding") == 0 && value[0])
        TextReaderSetCharset(text, CharsetParse(value, nullptr), 1);
}

// The value of the named attribute of the pending start tag, the others skipped.
void AsxReadAttr(TextReader* text, const WChar* name, WChar* dst, size_t capacity) {
    WChar attr[kAsxNameChars];
    while (XmlReadAttrName(text, attr, kAsxNameChars)) {
        if (StrCompareNoCase(attr, name) == 0)
            XmlReadAttrValue(text, dst, capacity);
        else
            XmlSkipAttrValue(text);
    }
}

// The element's text reported under the tag, as a fact of entry `entry`.
void AsxReportText(PlaylistNode* playlist, FourCC tag, int entry) {
    WChar value[kAsxTagChars] = {};
    XmlReadText(&playlist->Text, value, kAsxTagChars);
    PlaylistReportTag(playlist, tag, entry, value);
}

// Elements count wherever they stand: a TITLE before the first ENTRY titles that entry
// unless it has its own, and tags found there go out with entry 0.
int AsxReadEntry(PlaylistNode* playlist, WChar* url, size_t urlCapacity, WChar* title,
                 size_t titleCapacity, Tick* duration) {
    TextReader* text = &playlist->Text;
    StrCopy(url, urlCapacity, u"");
    if (title)
        StrCopy(title, titleCapacity, u"");
    if (duration)
        *duration = -1;
    int entry = 0;
    WChar name[kAsxNameChars];
    while (XmlNextElement(text, name, kAsxNameChars)) {
        if (StrCompareNoCase(name, u"ENTRY") == 0) {
            playlist->Entry = entry;
        } else if (StrCompareNoCase(name, u"/ENTRY") == 0) {
            if (urlCapacity && url[0])
                return 0;
            // An entry without REF is skipped.
            if (title)
                StrCopy(title, titleCapacity, u"");
            ++entry;
        } else if (StrCompareNoCase(name, u"TITLE") == 0) {
            if (title)
                XmlReadText(text, title, titleCapacity);
        } else if (StrCompareNoCase(name, u"REF") == 0) {
            if (urlCapacity && !url[0])
                AsxReadAttr(text, u"HREF", url, urlCapacity);
        } else if (StrCompareNoCaseAscii(name, u"?xml") == 0) {
            AsxReadDeclaration(text);
        } else if (StrCompareNoCase(name, u"PARAM") == 0) {
            AsxReadParam(text);
        } else if (playlist->Meta.Fn) {
            if (StrCompareNoCase(name, u"AUTHOR") == 0) {
                AsxReportText(playlist, kAsxAuthorTag, entry);
            } else if (StrCompareNoCase(name, u"COPYRIGHT") == 0) {
                AsxReportText(playlist, TAG_COPYRIGHT, entry);
            } else if (StrCompareNoCase(name, u"DURATION") == 0) {
                WChar value[kAsxTagChars] = {};
                AsxReadAttr(text, u"VALUE", value, kAsxTagChars);
                if (duration)
                    *duration = StrToTime(value);
            }
        }
    }
    return ERR_ENDOFFILE;
}

// One "RefN = url" line gives one entry; other lines are skipped.
int AsxReadReference(PlaylistNode* playlist, WChar* url, size_t urlCapacity, WChar* title,
                     size_t titleCapacity, Tick* duration) {
    if (title)
        StrCopy(title, titleCapacity, u"");
    if (duration)
        *duration = -1;
    WChar line[kAsxLineChars];
    while (TextReaderReadLine(&playlist->Text, line, kAsxLineChars)) {
        const WChar* rest = line;
        int number = 0;
        if (ScanPattern(&rest, u"REF % = ", &number)) {
            StrCopy(url, urlCapacity, rest);
            return 0;
        }
    }
    return ERR_ENDOFFILE;
}

// An ASF media file named like a metafile is refused, so that the media readers get it.
int AsxInit(PlaylistNode* playlist) {
    TextReader* text = &playlist->Text;
    playlist->ReadEntry = AsxReadEntry;
    text->Charset = NodeGetContext(&playlist->Base)->Charsets[CHARSET_TO_UTF8];
    const uint8_t* head = TextReaderPeek(text, sizeof(kAsxAsfHeaderGuid));
    if (head && memcmp(head, kAsxAsfHeaderGuid, sizeof(kAsxAsfHeaderGuid)) == 0) {
        ByteBufferFree(&text->Buffer);
        return ERR_INVALIDDATA;
    }
    if (TextReaderMatch(text, u"[Reference]"))
        playlist->ReadEntry = AsxReadReference;
    return 0;
}

// Titles and urls go out with & < > and " as entities: a query string's "&" or a quote in a
// path would otherwise break the document, or cut the url when it is read back.
int AsxWriteEntry(PlaylistNode* playlist, const WChar* url, const WChar* title, Tick) {
    if (playlist->Entry < 0) {
        playlist->Entry = 0;
        PlaylistWrite(playlist, u"<ASX version = \"3.0\">\n");
        PlaylistWrite(playlist, u"  <PARAM NAME = \"Encoding\" VALUE = \"UTF-8\" />\n");
    }
    if (!url) {
        PlaylistWrite(playlist, u"</ASX>\n");
        return 0;
    }
    PlaylistWrite(playlist, u"  <ENTRY>\n");
    if (title) {
        PlaylistWrite(playlist, u"    <TITLE>");
        PlaylistWriteXmlText(playlist, title);
        PlaylistWrite(playlist, u"</TITLE>\n");
    }
    PlaylistWrite(playlist, u"    <REF HREF = \"");
    PlaylistWriteXmlText(playlist, url);
    PlaylistWrite(playlist, u"\" />\n");
    PlaylistWrite(playlist, u"  </ENTRY>\n");
    return 0;
}

}  // namespace

const NodeMeta AsxClassTable[] = {
    NM_CLASS(CLASS_RASX),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"asx:P;wmx:P;wmweb:P;wmwebasf:P;wmwebasx:P;wvx:V;wax:A"),
    NM_STRING(CLASS_STRING_PROBE, u"and(text,scan(64,stri('<ASX'),0,fwd))"),
    NM_DEFAULT_FN(PlaylistNode, ReadEntry, AsxReadEntry),
    NM_DEFAULT_FN(PlaylistNode, WriteEntry, AsxWriteEntry),
    NM_DEFAULT_FN(PlaylistNode, Init, AsxInit),
    NM_END(CLASS_FMTL),
};
