// URLs and paths: splitting, resolving, extensions, escapes.
#include "runtime/url.h"

#include <cstring>

#include "host/os/file.h"
#include "runtime/value_text.h"

namespace {

// Takes URLs and plain paths apart, joins them and rewrites them in the caller's buffers.
// SchemeEnd first decides whether a text is a URL; UrlParse then marks the rest, the host's end
// and the separators that count, and the splitting functions copy the ranges between those marks.
// The marks point into the caller's text, so a function that edits in place copies out what it
// needs before it cuts. UrlResolve joins a reference to a base and ends in PathNormalize;
// PathMakeRelative strips a base again. No state is kept between calls.
bool IsSep(WChar c) { return c == '\\' || c == '/'; }

// A share's path, "\\server\share\...": the device's network folders, kept as they are.
bool IsSharePath(const WChar* path) { return path[0] == '\\' && path[1] == '\\'; }

// The ":" of a "://", when the URL's first ":" starts one.
const WChar* SchemeEnd(const WChar* url) {
    for (const WChar* p = url; *p; ++p)
        if (*p == ':')
            return p[1] == '/' && p[2] == '/' ? p : nullptr;
    return nullptr;
}

// Schemes without a host; a scheme that only begins with one of them counts too.
const WChar* const LOCAL_SCHEMES[] = {u"file", u"conf", u"res",  u"mem",
                                      u"pose", u"vol",  u"slot", u"simu"};

// Compares leading letters only and does not look for "://", so callers ask once SchemeEnd has
// found a scheme; the plain path "reset.txt" would otherwise match "res".
bool IsLocalScheme(const WChar* url) {
    for (const WChar* name : LOCAL_SCHEMES)
        if (StrCompareNoCaseAsciiN(url, name, StrLen(name)) == 0)
            return true;
    return false;
}

// Pointers into the parsed text, not copies: they hold only while that text stays in place and
// keeps its length.
struct UrlParts {
    const WChar* Rest;     // after "://", or the whole plain path
    const WChar* End;
    const WChar* HostEnd;  // network URLs: the first separator of the rest, or the end
    bool Scheme;
    bool Network;
    bool Backslash;        // "\\" separates too: a URL, or a plain path in the backslash form

    bool Sep(WChar c) const { return c == '/' || (Backslash && c == '\\'); }
};

UrlParts UrlParse(const WChar* url) {
    UrlParts p{};
    p.End = url + StrLen(url);
    const WChar* se = SchemeEnd(url);
    p.Scheme = se != nullptr;
    p.Rest = se ? se + 3 : url;
    p.Network = se && !IsLocalScheme(url);
    p.Backslash = p.Scheme || host::IsBackslashPath(url);
    p.HostEnd = p.End;
    if (p.Network)
        for (const WChar* c = p.Rest; *c; ++c)
            if (IsSep(*c)) {
                p.HostEnd = c;
                break;
            }
    return p;
}

// Looks at the character before c, so from itself is still examined and nothing before it. With
// from at Rest, the slashes of "://" are never taken for a separator.
const WChar* LastSep(const UrlParts& p, const WChar* from) {
    for (const WChar* c = p.End; c > from; --c)
        if (p.Sep(c[-1]))
            return c - 1;
    return nullptr;
}

const WChar* FindChar(const WChar* from, const WChar* end, WChar ch) {
    for (const WChar* c = from; c < end; ++c)
        if (*c == ch)
            return c;
    return nullptr;
}

void CopyRange(WChar* dst, size_t capacity, const WChar* begin, const WChar* end) {
    if (dst)
        StrCopyN(dst, capacity, begin, size_t(end - begin));
}

void ReplaceChar(WChar* s, WChar from, WChar to) {
    for (; *s; ++s)
        if (*s == from)
            *s = to;
}

// The last component: after the last separator; a network URL without one has none.
const WChar* LastComponent(const UrlParts& p) {
    const WChar* sep = LastSep(p, p.Rest);
    if (sep)
        return sep + 1;
    return p.Network ? nullptr : p.Rest;
}

}  // namespace

const WChar* UrlSplitScheme(const WChar* url, WChar* scheme, size_t capacity, int* network) {
    const WChar* se = SchemeEnd(url);
    if (!se) {
        if (scheme)
            StrCopy(scheme, capacity, u"file");
        if (network)
            *network = 0;
        return url;
    }
    CopyRange(scheme, capacity, url, se);
    if (network)
        *network = IsLocalScheme(url) ? 0 : 1;
    return se + 3;
}

void UrlSplitAtSign(const WChar* url, WChar* a, size_t capacityA, WChar* b,
                    size_t capacityB) {
    UrlParts p = UrlParse(url);
    const WChar* at = FindChar(p.Rest, p.HostEnd, '@');
    CopyRange(a, capacityA, url, at ? at : p.HostEnd);
    CopyRange(b, capacityB, url, p.Rest);
    if (b && at)
        StrConcatN(b, capacityB, at + 1, size_t(p.HostEnd - (at + 1)));
}

void UrlSplit(const WChar* url, WChar* scheme, size_t schemeCapacity, WChar* host,
              size_t hostCapacity, int* port, WChar* path, size_t pathCapacity) {
    UrlParts p = UrlParse(url);
    UrlSplitScheme(url, scheme, schemeCapacity, nullptr);
    const WChar* pathStart = p.Rest;
    if (p.Network) {
        const WChar* colon = FindChar(p.Rest, p.HostEnd, ':');
        CopyRange(host, hostCapacity, p.Rest, colon ? colon : p.HostEnd);
        if (colon && port)
            *port = StrToInt(colon + 1, 0);
        pathStart = p.HostEnd;
    } else if (host && hostCapacity > 0) {
        host[0] = 0;
    }
    if (!path)
        return;
    if (pathStart == p.End) {
        StrCopy(path, pathCapacity, u"/");
        return;
    }
    CopyRange(path, pathCapacity, pathStart, p.End);
    if (p.Backslash)
        ReplaceChar(path, '\\', '/');
}

void PathSplit(const WChar* url, WChar* dir, size_t dirCapacity, WChar* name,
               size_t nameCapacity, WChar* ext, size_t extCapacity) {
    UrlParts p = UrlParse(url);
    const WChar* sep = LastSep(p, p.Rest);
    if (dir) {
        if (sep)
            CopyRange(dir, dirCapacity, url, sep);
        else
            CopyRange(dir, dirCapacity, url, p.Network ? p.End : p.Rest);
    }
    const WChar* component = LastComponent(p);
    // A bare host has no last component; starting at the end leaves name and extension empty.
    if (!component)
        component = p.End;
    // Has to come before the split, where writing the extension would overwrite the name in the
    // shared buffer.
    if (name && name == ext) {
        CopyRange(name, nameCapacity, component, p.End);
        return;
    }
    const WChar* dot = nullptr;
    // Runs to the end to keep the last dot: "b.tar.gz" splits into "b.tar" and "gz".
    for (const WChar* c = component; c < p.End; ++c)
        if (*c == '.')
            dot = c;
    CopyRange(name, nameCapacity, component, dot ? dot : p.End);
    if (!ext)
        return;
    if (!dot)
        StrCopy(ext, extCapacity, u"");
    else if (dot + 1 == p.End)
        StrCopy(ext, extCapacity, u".");
    else
        CopyRange(ext, extCapacity, dot + 1, p.End);
}

int PathSplitParent(WChar* path, WChar* name, size_t capacity) {
    if (!path[0])
        return 0;
    PathRemoveSeparator(path);
    UrlParts p = UrlParse(path);
    WChar* rest = path + (p.Rest - path);
    const WChar* sep = LastSep(p, p.Rest);
    if (!sep) {
        bool upnp = p.Rest - path == 7 && StrCompareNoCaseAsciiN(path, u"upnp", 4) == 0;
        if (p.Network && !upnp)
            return 0;
        CopyRange(name, capacity, rest, p.End);
        rest[0] = 0;
        return 1;
    }
    CopyRange(name, capacity, sep + 1, p.End);
    WChar* cut = path + (sep - path);
    // A run of separators goes as a whole: "a//b" leaves "a". The walk stops at rest, so the
    // scheme's slashes survive.
    while (cut > rest && p.Sep(cut[-1]))
        --cut;
    cut[0] = 0;
    return 1;
}

int PathSetExtension(WChar* path, size_t capacity, const WChar* ext) {
    UrlParts p = UrlParse(path);
    const WChar* component = LastComponent(p);
    if (!component || component == p.End)
        return 0;
    WChar* dot = nullptr;
    // Searches the last component only, so a dot in a folder's name stays: "/a.b/c" becomes
    // "/a.b/c.mp3", and "/a/b.tar.gz" becomes "/a/b.tar.mp3".
    for (WChar* c = path + (component - path); *c; ++c)
        if (*c == '.')
            dot = c;
    if (dot)
        dot[0] = 0;
    StrConcat(path, capacity, u".");
    StrConcat(path, capacity, ext);
    return 1;
}

int PathBackslashSeparates(const WChar* path) { return UrlParse(path).Backslash ? 1 : 0; }

// The separator a path adds: "\\" only to a plain path in the backslash form.
WChar PathSeparatorOf(const WChar* path) {
    return !SchemeEnd(path) && host::IsBackslashPath(path) ? '\\' : '/';
}

void PathAddSeparator(WChar* path, size_t capacity) {
    WChar sep = PathSeparatorOf(path);
    size_t length = StrLen(path);
    if (length == 0 || path[length - 1] != sep) {
        const WChar text[2] = {sep, 0};
        StrConcat(path, capacity, text);
    }
}

void PathRemoveSeparator(WChar* path) {
    const WChar* se = SchemeEnd(path);
    WChar* rest = se ? path + (se + 3 - path) : path;
    WChar sep = PathSeparatorOf(path);
    size_t length = StrLen(rest);
    if (length > 0 && rest[length - 1] == sep)
        rest[length - 1] = 0;
}

int PathFromBackslashForm(WChar* path) {
    if (SchemeEnd(path) || IsSharePath(path) || !host::IsBackslashPath(path))
        return 0;
    ReplaceChar(path, '\\', '/');
    return 1;
}

void PathNormalize(WChar* url, size_t capacity) {
    if (SchemeEnd(url)) {
        ReplaceChar(url, '\\', '/');
        return;
    }
    PathFromBackslashForm(url);
    if (url[0] == '/' || IsSharePath(url) || capacity == 0)
        return;
    // The added "/" and the terminator need two characters; in one, only the empty text fits.
    if (capacity < 2) {
        url[0] = 0;
        return;
    }
    // Leaves room for the "/" and the terminator: "abcd" in a capacity of 5 becomes "/abc".
    size_t keep = StrLen(url);
    if (keep > capacity - 2)
        keep = capacity - 2;
    memmove(url + 1, url, keep * sizeof(WChar));
    url[0] = '/';
    url[keep + 1] = 0;
}

void PathMakeRelative(WChar* out, size_t capacity, const WChar* path, const WChar* base) {
    // A plain POSIX path is itself only byte for byte: case tells files apart, and "\\" is
    // part of a name.
    const UrlParts pp = UrlParse(path);
    const bool exact = !pp.Backslash;
    if (SchemeEnd(base)) {
        UrlParts b = UrlParse(base);
        size_t p = size_t((b.Network ? b.HostEnd : b.Rest) - base);
        if (StrLen(path) > p && IsSep(path[p]) && StrCompareNoCaseN(path, base, p) == 0) {
            path += p;
            base += p;
        }
    }
    size_t n = StrLen(base);
    // Asking for a separator right after the base keeps "/ab/c" from counting as inside "/a". The
    // base is therefore given without a trailing separator.
    if (n >= 1 && StrLen(path) > n && pp.Sep(path[n]) &&
        (exact ? StrCompareN(path, base, n) : StrCompareNoCaseN(path, base, n)) == 0)
        path += n + 1;
    StrCopy(out, capacity, path);
}

void UrlResolve(WChar* out, size_t capacity, const WChar* ref, const WChar* base) {
    const WChar* baseScheme = base ? SchemeEnd(base) : nullptr;
    if (!base) {
        StrCopy(out, capacity, ref);
    } else if (baseScheme && IsSep(ref[0]) && !IsSep(ref[1])) {
        UrlParts b = UrlParse(base);
        if (b.Network) {
            StrCopyN(out, capacity, base, size_t(b.HostEnd - base));
            StrConcat(out, capacity, ref);
        } else {
            StrCopyN(out, capacity, base, size_t(b.Rest - base));
            StrConcat(out, capacity, ref + 1);
        }
    } else if (SchemeEnd(ref) || ref[0] == '/' || (ref[0] == '\\' && (baseScheme || host::IsBackslashPath(ref))) ||
               (ref[0] && ref[1] == ':' && (ref[2] == '\\' || ref[2] == 0))) {
        StrCopy(out, capacity, ref);
    } else {
        StrCopy(out, capacity, base);
        // A base folder stored in the backslash form joins a POSIX name as its POSIX path.
        PathFromBackslashForm(out);
        if (!baseScheme || baseScheme[3] != 0)
            PathAddSeparator(out, capacity);
        StrConcat(out, capacity, ref);
    }
    PathNormalize(out, capacity);
}

WChar UrlMatchExtension(const WChar* url, const WChar* list) {
    WChar ext[260];
    PathSplit(url, nullptr, 0, nullptr, 0, ext, 260);
    for (WChar* c = ext; *c; ++c)
        if (*c == '?') {
            *c = 0;
            break;
        }
    if (!list)
        return 0;
    const WChar* entry = list;
    while (*entry) {
        const WChar* c = entry;
        while (*c && *c != ':' && *c != ';')
            ++c;
        // The entry's length bounds the comparison, so "htm:P" also matches "html". The first
        // match wins, so a longer extension must stand before a shorter one it begins with.
        if (*c == ':' && c[1] && c[1] != ';' &&
            StrCompareNoCaseN(ext, entry, size_t(c - entry)) == 0)
            return c[1];
        while (*c && *c != ';')
            ++c;
        entry = *c ? c + 1 : c;
    }
    return 0;
}

void UrlDecode(char* text, size_t count) {
    size_t length = strlen(text);
    size_t limit = length < count ? length : count;
    for (size_t i = 0; i + 2 < limit; ++i) {
        if (text[i] != '%')
            continue;
        int hi = CharHexValue(WChar(uint8_t(text[i + 1])));
        int lo = CharHexValue(WChar(uint8_t(text[i + 2])));
        if (hi < 0 || lo < 0)
            continue;
        // The loop goes on behind the decoded byte, so nothing is decoded twice: "%2541" becomes
        // "%41".
        text[i] = char(hi * 16 + lo);
        // The final + 1 moves the terminator too. Limit shrinks along with length, so the search
        // still ends at the same source character.
        memmove(text + i + 1, text + i + 3, length - (i + 3) + 1);
        length -= 2;
        limit -= 2;
    }
}

void UrlEncodeSpaces(WChar* text, size_t capacity) {
    for (size_t i = 0; text[i];) {
        // The three characters of "%20" and a terminator must fit from i on; otherwise the space
        // stays.
        if (text[i] != ' ' || capacity < i + 4) {
            ++i;
            continue;
        }
        size_t tail = StrLen(text + i + 1);
        // What is left for the tail after "%20" and the terminator. "a b c" in a capacity of 8 has
        // room 8 - 1 - 4 = 3 for "b c" and becomes "a%20b c"; the second space no longer fits.
        size_t room = capacity - i - 4;
        if (tail > room)
            tail = room;
        memmove(text + i + 3, text + i + 1, tail * sizeof(WChar));
        text[i + 3 + tail] = 0;
        text[i] = '%';
        text[i + 1] = '2';
        text[i + 2] = '0';
        i += 3;
    }
}
