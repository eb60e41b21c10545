// Arbitrary bytes through the playlist formats (PLS, M3U, ASX, podcast feeds, cue sheets), the
// format chosen by the first byte: the second
// byte says how many bytes go in through the feed parameter before the rest arrives as the
// Stream (whose set runs the format's init) and whether a tag callback is set. Every url and
// title read stays terminated within its small buffer, and the reading ends.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "sources/playlists/asx_playlist.h"
#include "sources/playlists/cue_reader.h"
#include "sources/playlists/line_playlists.h"
#include "sources/playlists/rss_reader.h"
#include "tests/sources/reader_dump.h"

namespace {

const FourCC kFuzzPlaylistClasses[] = {CLASS_PLS_, CLASS_M3U_, CLASS_RASX, CLASS_RSS_, CLASS_CUES};

// The readers' context with the playlist formats added, made once.
void PlaylistsFuzzContext() {
    static const bool registered = [] {
        Node* module = ContextNode(DumpContext());
        for (const NodeMeta* table : {PlaylistClassTable, PlsClassTable, M3uClassTable, AsxClassTable,
                                       RssPlaylistClassTable, CuePlaylistClassTable})
            ClassRegisterTable(module, table);
        return true;
    }();
    (void)registered;
}

bool FuzzTerminated(const WChar* text, size_t capacity) {
    return std::find(text, text + capacity, WChar(0)) != text + capacity;
}

// Tags must arrive terminated too; reading them through is the check.
void FuzzTakeTag(void*, FourCC, int, const WChar* text) {
    volatile size_t length = StrLen(text);
    (void)length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    PlaylistsFuzzContext();
    constexpr size_t kClasses = sizeof(kFuzzPlaylistClasses) / sizeof(kFuzzPlaylistClasses[0]);
    Node* list = NodeCreate(kFuzzPlaylistClasses[data[0] % kClasses]);
    Node* stream = NodeCreate(CLASS_MEMS);
    if (!list || !stream) {
        NodeDelete(list);
        NodeDelete(stream);
        return 0;
    }
    if (data[1] & 0x80) {
        const MetadataRecord meta{FuzzTakeTag, nullptr, 0};
        NodeSet(list, PLAYLIST_META, &meta, sizeof(meta));
    }
    const uint8_t* text = data + 2;
    const size_t length = size - 2;
    const size_t fed = std::min(length, size_t(data[1] & 0x7F) * 8);
    NodeSet(list, PLAYLIST_FEED, text, fed);
    NodeSet(stream, STREAM_ATTACH, text + fed, length - fed);
    if (NodeSet(list, PLAYLIST_STREAM, &stream, sizeof(stream)) == 0) {
        constexpr size_t kUrl = 24;
        constexpr size_t kTitle = 8;
        WChar url[kUrl];
        WChar title[kTitle];
        Tick duration = 0;
        size_t entries = 0;
        while (PlaylistReadEntry(AsPlaylist(list), url, kUrl, title, kTitle, &duration) == 0) {
            if (!FuzzTerminated(url, kUrl) || !FuzzTerminated(title, kTitle) || ++entries > size)
                abort();
        }
    }
    NodeDelete(list);
    NodeDelete(stream);
    return 0;
}
