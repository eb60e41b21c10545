#include <gtest/gtest.h>

#include <string>

#include "host/os/text.h"
#include "runtime/url.h"
#include "tests/runtime/str_test_text.h"

TEST(UrlSplitScheme, SchemeNetworkFlagAndRest) {
    struct Case {
        const char* url;
        const char* scheme;
        int network;
        const char* rest;
    };
    const Case cases[] = {
        {"\\My Documents\\a.mp3", "file", 0, "\\My Documents\\a.mp3"},
        {"http://host/a", "http", 1, "host/a"},
        {"res://skin.vsk", "res", 0, "skin.vsk"},
        {"RES://skin.vsk", "RES", 0, "skin.vsk"},
        {"files://x", "files", 0, "x"},
        {"fil://x", "fil", 1, "x"},
        {"content://x", "content", 1, "x"},
        {"c:/x", "file", 0, "c:/x"},
        {"a:b://x", "file", 0, "a:b://x"},
        {"", "file", 0, ""},
    };
    for (const Case& c : cases) {
        std::u16string url = Wide(c.url);
        WChar scheme[16];
        int network = -1;
        const WChar* rest = UrlSplitScheme(url.c_str(), scheme, 16, &network);
        EXPECT_EQ(Utf8(scheme), c.scheme) << c.url;
        EXPECT_EQ(network, c.network) << c.url;
        EXPECT_EQ(Utf8(rest), c.rest) << c.url;
    }
    // Null outputs are allowed; a small buffer truncates.
    EXPECT_EQ(Utf8(UrlSplitScheme(u"http://h", nullptr, 0, nullptr)), "h");
    WChar small[3];
    UrlSplitScheme(u"http://h", small, 3, nullptr);
    EXPECT_EQ(Utf8(small), "ht");
}

TEST(UrlSplit, HostPortAndPath) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        int port;  // -1: left untouched
        const char* path;
    };
    const Case cases[] = {
        {"http://host:8080/dir\\f.mp3", "http", "host", 8080, "/dir/f.mp3"},
        {"http://host", "http", "host", -1, "/"},
        {"http://host/a\\b", "http", "host", -1, "/a/b"},
        {"http://host\\a/b", "http", "host", -1, "/a/b"},
        {"http://host/a:1", "http", "host", -1, "/a:1"},
        {"\\dir\\f.mp3", "file", "", -1, "/dir/f.mp3"},
        {"/dir/AC\\DC.mp3", "file", "", -1, "/dir/AC\\DC.mp3"},   // "\\" is part of a POSIX name
        {"file://a\\b", "file", "", -1, "a/b"},
        {"mem://", "mem", "", -1, "/"},
    };
    for (const Case& c : cases) {
        std::u16string url = Wide(c.url);
        WChar scheme[16], host[32], path[64];
        host[0] = 'X';
        host[1] = 0;
        int port = -1;
        UrlSplit(url.c_str(), scheme, 16, host, 32, &port, path, 64);
        EXPECT_EQ(Utf8(scheme), c.scheme) << c.url;
        EXPECT_EQ(Utf8(host), c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(Utf8(path), c.path) << c.url;
    }
}

TEST(UrlSplitAtSign, SplitsPeerAndLocalAddress) {
    struct Case {
        const char* url;
        const char* a;
        const char* b;
    };
    const Case cases[] = {
        {"udp://1.2.3.4:5000@0.0.0.0:6000/x", "udp://1.2.3.4:5000", "udp://0.0.0.0:6000"},
        {"udp://1.2.3.4:5000/x", "udp://1.2.3.4:5000", "udp://"},
        {"udp://1.2.3.4:5000", "udp://1.2.3.4:5000", "udp://"},
        // The "@" of a path is not in the authority.
        {"http://h/a@b", "http://h", "http://"},
        // A local URL looks in its whole rest.
        {"file://a/b@c", "file://a/b", "file://c"},
    };
    for (const Case& c : cases) {
        std::u16string url = Wide(c.url);
        WChar a[64], b[64];
        UrlSplitAtSign(url.c_str(), a, 64, b, 64);
        EXPECT_EQ(Utf8(a), c.a) << c.url;
        EXPECT_EQ(Utf8(b), c.b) << c.url;
    }
}

TEST(PathSplit, DirectoryNameAndExtension) {
    struct Case {
        const char* url;
        const char* dir;
        const char* name;
        const char* ext;
    };
    const Case cases[] = {
        {"\\a\\b.c.mp3", "\\a", "b.c", "mp3"},
        {"\\a\\b.", "\\a", "b", "."},
        {"\\a/b", "\\a", "b", ""},
        {"b.mp3", "", "b", "mp3"},
        {"http://host", "http://host", "", ""},
        {"http://host/d/f.ogg", "http://host/d", "f", "ogg"},
        {"file://x.mp3", "file://", "x", "mp3"},
        {"\\a.b\\c", "\\a.b", "c", ""},
        // In a POSIX path "\\" is part of a name; only a path in the backslash form splits at it.
        {"/m/AC\\DC - Back.mp3", "/m", "AC\\DC - Back", "mp3"},
        {"/m/AC\\DC/x.mp3", "/m/AC\\DC", "x", "mp3"},
        {"a\\b.mp3", "", "a\\b", "mp3"},
    };
    for (const Case& c : cases) {
        std::u16string url = Wide(c.url);
        WChar dir[64], name[64], ext[64];
        PathSplit(url.c_str(), dir, 64, name, 64, ext, 64);
        EXPECT_EQ(Utf8(dir), c.dir) << c.url;
        EXPECT_EQ(Utf8(name), c.name) << c.url;
        EXPECT_EQ(Utf8(ext), c.ext) << c.url;
    }
    WChar both[64];
    PathSplit(u"\\a\\b.c.mp3", nullptr, 0, both, 64, both, 64);
    EXPECT_EQ(Utf8(both), "b.c.mp3");
}

TEST(PathSplitParent, CutsTheLastComponent) {
    struct Case {
        const char* path;
        int result;
        const char* name;
        const char* left;
    };
    const Case cases[] = {
        {"\\a\\b\\", 1, "b", "\\a"},
        {"/a/AC\\DC/", 1, "AC\\DC", "/a"},
        {"/a/b\\", 1, "b\\", "/a"},
        {"\\a\\\\b", 1, "b", "\\a"},
        {"\\b", 1, "b", ""},
        {"b", 1, "b", ""},
        {"upnp://server", 1, "server", "upnp://"},
        {"UPnP://server/", 1, "server", "UPnP://"},
        {"http://host", 0, "", "http://host"},
        {"http://host/", 0, "", "http://host"},
        {"http://host/a/b", 1, "b", "http://host/a"},
        {"file://x", 1, "x", "file://"},
        {"", 0, "", ""},
    };
    for (const Case& c : cases) {
        std::u16string buffer = Wide(c.path);
        buffer.push_back(0);
        WChar name[32] = {0};
        EXPECT_EQ(PathSplitParent(buffer.data(), name, 32), c.result) << c.path;
        EXPECT_EQ(Utf8(name), c.name) << c.path;
        EXPECT_EQ(Utf8(buffer.c_str()), c.left) << c.path;
    }
}

TEST(PathSetExtension, ReplacesTheLastExtension) {
    struct Case {
        const char* path;
        int result;
        const char* out;
    };
    const Case cases[] = {
        {"\\a\\b.mp3", 1, "\\a\\b.m3u"},
        {"\\a.d\\b", 1, "\\a.d\\b.m3u"},
        {"http://h/x.y.z", 1, "http://h/x.y.m3u"},
        {"\\a\\", 0, "\\a\\"},
        {"http://host", 0, "http://host"},
    };
    for (const Case& c : cases) {
        WChar path[32];
        StrCopy(path, 32, Wide(c.path).c_str());
        EXPECT_EQ(PathSetExtension(path, 32, u"m3u"), c.result) << c.path;
        EXPECT_EQ(Utf8(path), c.out) << c.path;
    }
    WChar tight[8];
    StrCopy(tight, 8, u"\\ab.mp3");
    PathSetExtension(tight, 8, u"flac");
    EXPECT_EQ(Utf8(tight), "\\ab.fla");
}

TEST(PathSeparators, AddRemoveAndNormalize) {
    struct Case {
        const char* in;
        const char* added;
        const char* removed;
        const char* normalized;
    };
    const Case cases[] = {
        {"", "/", "", "/"},
        // The backslash form of earlier versions keeps its separator until normalised.
        {"\\a", "\\a\\", "\\a", "/a"},
        {"\\a\\", "\\a\\", "\\a", "/a/"},
        {"a/b", "a/b/", "a/b", "/a/b"},
        {"/a/b", "/a/b/", "/a/b", "/a/b"},
        // A POSIX name may end with "\\"; a share's path stays as it is.
        {"/a/b\\", "/a/b\\/", "/a/b\\", "/a/b\\"},
        {"\\\\srv\\x", "\\\\srv\\x\\", "\\\\srv\\x", "\\\\srv\\x"},
        {"http://x\\y", "http://x\\y/", "http://x\\y", "http://x/y"},
        {"http://x/", "http://x/", "http://x", "http://x/"},
        {"http://", "http://", "http://", "http://"},
    };
    for (const Case& c : cases) {
        std::u16string in = Wide(c.in);
        WChar buffer[32];
        StrCopy(buffer, 32, in.c_str());
        PathAddSeparator(buffer, 32);
        EXPECT_EQ(Utf8(buffer), c.added) << c.in;
        StrCopy(buffer, 32, in.c_str());
        PathRemoveSeparator(buffer);
        EXPECT_EQ(Utf8(buffer), c.removed) << c.in;
        StrCopy(buffer, 32, in.c_str());
        PathNormalize(buffer, 32);
        EXPECT_EQ(Utf8(buffer), c.normalized) << c.in;
    }
    // Inserting the leading separator cuts the end to fit.
    WChar full[4] = {'a', 'b', 'c', 0};
    PathNormalize(full, 4);
    EXPECT_EQ(Utf8(full), "/ab");
}

TEST(PathMakeRelative, StripsTheBaseFolder) {
    struct Case {
        const char* path;
        const char* base;
        const char* out;
    };
    const Case cases[] = {
        {"\\a\\b\\c.mp3", "\\A\\B", "c.mp3"},
        {"\\a\\bc.mp3", "\\a\\b", "\\a\\bc.mp3"},
        {"\\x\\c.mp3", "\\a", "\\x\\c.mp3"},
        // POSIX paths are themselves byte for byte.
        {"/a/b/c.mp3", "/a/b", "c.mp3"},
        {"/a/b/c.mp3", "/A/B", "/a/b/c.mp3"},
        {"/a/b\\c.mp3", "/a/b", "/a/b\\c.mp3"},
        {"http://h/x/y", "http://h/z", "/x/y"},
        {"http://h/z/y", "http://h/z", "y"},
        {"http://other/z/y", "http://h/z", "http://other/z/y"},
        {"file://a/b", "file://a", "b"},
        {"file://q/b", "file://a", "file://q/b"},
    };
    for (const Case& c : cases) {
        WChar out[64];
        PathMakeRelative(out, 64, Wide(c.path).c_str(), Wide(c.base).c_str());
        EXPECT_EQ(Utf8(out), c.out) << c.path << " against " << c.base;
    }
}

TEST(UrlResolve, AgainstBaseFolders) {
    struct Case {
        const char* ref;
        const char* base;  // null: none
        const char* out;
    };
    const Case cases[] = {
        {"b.mp3", "\\a", "/a/b.mp3"},
        {"b.mp3", "\\a\\", "/a/b.mp3"},
        {"b.mp3", "/a", "/a/b.mp3"},
        {"sub\\b.mp3", "/a", "/a/sub\\b.mp3"},
        {"/x.mp3", "http://host/dir/list.m3u", "http://host/x.mp3"},
        {"\\x.mp3", "http://host", "http://host/x.mp3"},
        {"/x.mp3", "file://dir/sub", "file://x.mp3"},
        {"//srv/x", "http://host/dir", "//srv/x"},
        {"http://other/y", "\\a", "http://other/y"},
        {"\\x", "\\a", "/x"},
        {"\\x\\y.mp3", "/a", "/x/y.mp3"},
        {"c:\\x", "\\a", "/c:\\x"},
        {"c:", "\\a", "/c:"},
        {"c:x", "\\a", "/a/c:x"},
        {"d/e.mp3", "http://h/dir", "http://h/dir/d/e.mp3"},
        {"d\\..\\e.mp3", "http://h", "http://h/d/../e.mp3"},
        {"e.mp3", "mem://", "mem://e.mp3"},
        {"a/b", nullptr, "/a/b"},
    };
    for (const Case& c : cases) {
        WChar out[64];
        std::u16string base = c.base ? Wide(c.base) : u"";
        UrlResolve(out, 64, Wide(c.ref).c_str(), c.base ? base.c_str() : nullptr);
        EXPECT_EQ(Utf8(out), c.out) << c.ref << " against " << (c.base ? c.base : "none");
    }
}

TEST(UrlMatchExtension, FirstEntryTheExtensionBeginsWith) {
    const WChar* list = u"mp3:A;ogg:A;avi:V;m3u:P";
    struct Case {
        const char* url;
        WChar kind;
    };
    const Case cases[] = {
        {"\\a\\f.MP3?x=1", 'A'}, {"\\a\\noext", 0},    {"\\a\\f.mp3x", 'A'},
        {"\\a\\f.mp", 0},        {"http://h/v.AVI", 'V'}, {"http://h", 0},
        {"f.m3u8", 'P'},         {"\\a.mp3\\b", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlMatchExtension(Wide(c.url).c_str(), list), c.kind) << c.url;
    EXPECT_EQ(UrlMatchExtension(u"f.mp3", nullptr), 0);
    EXPECT_EQ(UrlMatchExtension(u"f.mp3", u""), 0);
    EXPECT_EQ(UrlMatchExtension(u"f.gvi", u"avi:V;divx:V;gvi:V"), 'V');
}

TEST(UrlDecode, DecodesEscapesInPlace) {
    struct Case {
        const char* in;
        size_t count;
        const char* out;
    };
    const Case cases[] = {
        {"a%20b", 100, "a b"},
        {"%41%42%43", 100, "ABC"},
        {"%2541", 100, "%41"},  // a decoded byte is not looked at again
        {"%4", 100, "%4"},
        {"%zz%4a", 100, "%zzJ"},
        {"ab%41", 4, "ab%41"},  // the escape reaches past the count
        {"ab%41cd", 5, "abAcd"},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        UrlDecode(text.data(), c.count);
        EXPECT_STREQ(text.c_str(), c.out) << c.in;
    }
}

TEST(UrlEncodeSpaces, WithinTheCapacity) {
    struct Case {
        const char* in;
        size_t capacity;
        const char* out;
    };
    const Case cases[] = {
        {"/a b/c d", 64, "/a%20b/c%20d"},
        {"a b", 6, "a%20b"},
        {"a b", 5, "a%20"},
        {"ab c", 5, "ab c"},
        {" ", 4, "%20"},
    };
    for (const Case& c : cases) {
        WChar text[64];
        StrCopy(text, 64, Wide(c.in).c_str());
        UrlEncodeSpaces(text, c.capacity);
        EXPECT_EQ(Utf8(text), c.out) << c.in << " in " << c.capacity;
    }
}
