// Tests of the playlist formats: a context with the stream classes and the formats, a node of a
// format read over a text or written into bytes, and the entries and tags it gave.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "framework/context_charsets.h"
#include "framework/node_lifecycle.h"
#include "host/os/text.h"
#include "sources/playlists/asx_playlist.h"
#include "sources/playlists/line_playlists.h"
#include "tests/platform/stream_test_support.h"

struct FormatEntry {
    std::u16string Url;
    std::u16string Title;
    Tick Duration;
    bool operator==(const FormatEntry&) const = default;
};

struct FormatTag {
    FourCC Tag;
    int Entry;
    std::u16string Text;
    bool operator==(const FormatTag&) const = default;
};

inline void FormatKeepTag(void* user, FourCC tag, int entry, const WChar* text) {
    static_cast<std::vector<FormatTag>*>(user)->push_back({tag, entry, text});
}

// Printing entries keeps failures readable.
inline void PrintTo(const FormatEntry& e, std::ostream* os) {
    *os << "{" << testing::PrintToString(e.Url) << ", " << testing::PrintToString(e.Title)
        << ", " << e.Duration << "}";
}

inline std::string FormatUtf8(const std::u16string& text) { return host::Utf16ToUtf8(text.c_str()); }

struct PlaylistFormatTest : StreamTest {
    void SetUp() override {
        StreamTest::SetUp();
        ContextInitCharsets(node.Ctx);
        for (const NodeMeta* table : {PlaylistClassTable, PlsClassTable, M3uClassTable, AsxClassTable})
            node.Register(table);
    }
    void TearDown() override {
        Close();
        StreamTest::TearDown();
    }
    void Close() {
        NodeDelete(list);
        list = nullptr;
        NodeDelete(stream);
        stream = nullptr;
    }
    // A node of the class over the text; with `withTags` its tag callback keeps into Tags.
    // The Stream set's result.
    int Open(FourCC classId, const std::string& text, bool withTags = true) {
        Close();
        Tags.clear();
        input.Data.assign(text.begin(), text.end());
        input.Position = 0;
        list = NodeCreate(classId);
        EXPECT_NE(list, nullptr);
        if (!list)
            return ERR_OUTOFMEMORY;
        if (withTags) {
            const MetadataRecord meta{FormatKeepTag, &Tags, 0};
            NodeSet(list, PLAYLIST_META, &meta, sizeof(meta));
        }
        stream = Recording(&input);
        return NodeSet(list, PLAYLIST_STREAM, &stream, sizeof(stream));
    }
    std::vector<FormatEntry> ReadAll() {
        std::vector<FormatEntry> entries;
        WChar url[1024];
        WChar title[256];
        Tick duration = 0;
        while (entries.size() < 100 &&
               PlaylistReadEntry(AsPlaylist(list), url, 1024, title, 256, &duration) == 0)
            entries.push_back({url, title, duration});
        return entries;
    }
    std::vector<FormatEntry> Read(FourCC classId, const std::string& text, bool withTags = true) {
        EXPECT_EQ(Open(classId, text, withTags), 0);
        return list ? ReadAll() : std::vector<FormatEntry>{};
    }
    // The bytes a node of the class writes for the entries and the end.
    std::string Write(FourCC classId, const std::vector<FormatEntry>& entries) {
        Close();
        StreamRecord output;
        list = NodeCreate(classId);
        stream = Recording(&output);
        EXPECT_EQ(NodeSet(list, PLAYLIST_STREAM, &stream, sizeof(stream)), 0);
        for (const FormatEntry& e : entries)
            EXPECT_EQ(PlaylistWriteEntry(AsPlaylist(list), e.Url.c_str(), e.Title.c_str(), e.Duration), 0);
        EXPECT_EQ(PlaylistWriteEntry(AsPlaylist(list), nullptr, nullptr, -1), 0);
        EXPECT_EQ(PlaylistWriteFailed(AsPlaylist(list)), 0);
        Close();
        return std::string(output.Data.begin(), output.Data.end());
    }
    // xmllint's verdict on a written document.
    bool WellFormed(const std::string& document) {
        const std::string path = Path("written.xml");
        std::ofstream(path, std::ios::binary) << document;
        return std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()) == 0;
    }

    Node* list = nullptr;
    Node* stream = nullptr;
    StreamRecord input;
    std::vector<FormatTag> Tags;
};
