// Web pages as folders: the links of an HTML page are the folder's entries, so the file
// dialog can browse the directory listings of web servers.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "framework/node_params.h"
#include "platform/xml_reader.h"
#include "runtime/errors.h"
#include "runtime/url.h"
#include "sources/net/http_internal.h"
#include "sources/net/net_streams.h"

namespace {

constexpr size_t kHttpNameChars = 32;
constexpr size_t kHttpCharsetChars = 64;
// Links to other pages open as folders too.
constexpr const WChar* kHttpPageKinds = u"html:H;htm:H;asp:H;php:H";
// Playlists that servers send as HTML are no folders.
constexpr const char* kHttpPlaylistStarts[] = {"<ASX", "[playlist]", "[Reference]"};
constexpr WChar kHttpFolderKind = 'D';

bool HttpBeginsWith(TextReader* page, const char* literal) {
    const size_t n = strlen(literal);
    const uint8_t* bytes = TextReaderPeek(page, n);
    if (!bytes)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (CharUpper(WChar(bytes[i])) != CharUpper(WChar(uint8_t(literal[i]))))
            return false;
    return true;
}

bool HttpIsPlaylist(TextReader* page) {
    TextReaderSkipBlanks(page);
    for (const char* start : kHttpPlaylistStarts)
        if (HttpBeginsWith(page, start))
            return true;
    return false;
}

// "CHARSET=name" in the (upper-cased) content type sets the page's charset.
void HttpPageCharset(TextReader* page, std::u16string_view contentType) {
    constexpr std::u16string_view key = u"CHARSET=";
    const size_t found = contentType.find(key);
    if (found == std::u16string_view::npos)
        return;
    const WChar* at = contentType.data() + found + key.size();
    WChar name[kHttpCharsetChars];
    size_t n = 0;
    while (at[n] && at[n] != ';' && at[n] != ' ' && n + 1 < kHttpCharsetChars) {
        name[n] = at[n];
        ++n;
    }
    name[n] = 0;
    TextReaderSetCharset(page, CharsetParse(name, nullptr), 1);
}

// The next link of the page into the item's name: 1, or 0 at the end of the page.
int HttpNextLink(TextReader* page, StreamDirItem* item) {
    WChar element[kHttpNameChars];
    WChar attribute[kHttpNameChars];
    while (XmlNextElement(page, element, kHttpNameChars)) {
        const bool embed = StrCompareNoCaseAscii(element, u"EMBED") == 0;
        if (!embed && StrCompareNoCaseAscii(element, u"A") != 0 && StrCompareNoCaseAscii(element, u"AREA") != 0)
            continue;
        bool found = false;
        while (XmlReadAttrName(page, attribute, kHttpNameChars)) {
            const bool link = StrCompareNoCaseAscii(attribute, u"HREF") == 0 ||
                              (embed && StrCompareNoCaseAscii(attribute, u"SRC") == 0);
            if (!link || found) {
                XmlSkipAttrValue(page);
                continue;
            }
            page->UrlDecode = 1;
            const int taken = XmlReadAttrValueTaken(page, item->Name, STREAM_NAME_CHARS);
            page->UrlDecode = 0;
            // A link too long for the name would name another place once cut: left out.
            found = taken != -1 && size_t(taken) < STREAM_NAME_CHARS;
        }
        if (found)
            return 1;
    }
    return 0;
}

// "scheme://host" with nothing after the host.
bool HttpIsBareHost(std::u16string_view link) {
    const size_t scheme = link.find(u"://");
    return scheme != std::u16string_view::npos && link.find(u'/', scheme + 3) == std::u16string_view::npos;
}

// A link that is an entry: its kind set, false for links the listing leaves out.
bool HttpClassifyLink(HttpStream* h, const WChar* extensions, int onlyKnown, StreamDirItem* item) {
    WChar* name = item->Name;
    if (!name[0])
        return false;
    const auto* base = static_cast<const WChar*>(NodeDataFind(&h->Base, STREAM_FOLDERBASE, TYPE_STRING));
    const std::u16string folder = base ? base : u"";
    const size_t capacity = folder.size() + StrLen(name) + 2;
    std::vector<WChar> resolved(capacity);
    UrlResolve(resolved.data(), capacity, name, folder.c_str());
    // Column-sorting links of server listings; links to files or listening sockets, which
    // a web page must not lead to.
    const std::u16string sortLink = folder + u"/?C=";
    if (StrCompareNoCaseAsciiN(resolved.data(), sortLink.c_str(), sortLink.size()) == 0 ||
        !UrlIsOutgoingNetwork(resolved.data()))
        return false;
    item->Extra[0] = 0;
    item->Kind = kHttpFolderKind;
    item->Size = 0;
    item->Time = -1;
    const size_t length = StrLen(name);
    if (HttpIsBareHost(name))
        return true;
    if (name[length - 1] == '/') {
        name[length - 1] = 0;
        return true;
    }
    if (UrlMatchExtension(name, kHttpPageKinds))
        return true;
    item->Kind = UrlMatchExtension(name, extensions);
    return item->Kind != 0 || !onlyKnown;
}

}  // namespace

int HttpStreamOpenDir(Node* node, const WChar* url) {
    HttpStream* h = AsHttp(node);
    const int result = StreamOpen(node, url, STREAM_READ | STREAM_NOHEADERS);
    if (result != 0)
        return result;
    const auto* type = static_cast<const WChar*>(NodeDataFind(node, STREAM_CONTENTTYPE, TYPE_STRING));
    if (type && std::u16string_view(type).find(u"TEXT/HTML") != std::u16string_view::npos &&
        TextReaderOpen(&h->Page, node, NodeGetContext(node)) == 0 && !HttpIsPlaylist(&h->Page)) {
        HttpPageCharset(&h->Page, type);
        return 0;
    }
    StreamOpen(node, nullptr, 0);
    return ERR_NOTDIRECTORY;
}

int HttpStreamEnumDir(Node* node, const WChar* extensions, int onlyKnown, StreamDirItem* item) {
    HttpStream* h = AsHttp(node);
    if (!h->Page.Stream)
        return ERR_ENDOFFILE;
    while (HttpNextLink(&h->Page, item))
        if (HttpClassifyLink(h, extensions, onlyKnown, item))
            return 0;
    StreamOpen(node, nullptr, 0);
    return ERR_ENDOFFILE;
}
