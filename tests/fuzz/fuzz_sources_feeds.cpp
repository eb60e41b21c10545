// Arbitrary bytes fed to a podcast feed or a cue sheet reader (the first byte's low bit
// chooses, its other bits the size of the pieces fed), then read entry by entry into small
// buffers: every url and title stays terminated within its buffer and the reading ends.
#include <cstdint>
#include <cstdlib>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "sources/cue_reader.h"
#include "sources/rss_reader.h"
#include "tests/sources/reader_dump.h"

namespace {

// The readers' context with the two formats added, made once. The metadata reader is not
// there, so a sheet naming a file that exists leaves its total unknown.
void FeedsFuzzContext() {
    static const bool registered = [] {
        Node* module = ContextNode(DumpContext());
        ClassRegisterTable(module, PlaylistClassTable);
        ClassRegisterTable(module, RssPlaylistClassTable);
        ClassRegisterTable(module, CuePlaylistClassTable);
        return true;
    }();
    (void)registered;
}

bool FeedsTerminated(const WChar* text, size_t capacity) {
    for (size_t i = 0; i < capacity; ++i)
        if (!text[i])
            return true;
    return false;
}

void FeedsCountTag(void* user, FourCC, int, const WChar* text) {
    if (!text)
        abort();
    ++*static_cast<size_t*>(user);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    FeedsFuzzContext();
    Node* node = NodeCreate(data[0] & 1 ? CLASS_CUES : CLASS_RSS_);
    if (!node)
        return 0;
    size_t tags = 0;
    const MetadataRecord meta{FeedsCountTag, &tags, 0};
    NodeSet(node, PLAYLIST_META, &meta, sizeof(meta));
    const size_t piece = size_t((data[0] >> 1) % 64) + 1;
    for (size_t at = 1; at < size; at += piece)
        NodeSet(node, PLAYLIST_FEED, data + at, std::min(piece, size - at));
    constexpr size_t kUrl = 24;
    constexpr size_t kTitle = 8;
    WChar url[kUrl];
    WChar title[kTitle];
    Tick duration = 0;
    size_t entries = 0;
    while (PlaylistReadEntry(AsPlaylist(node), url, kUrl, title, kTitle, &duration) == 0) {
        if (!FeedsTerminated(url, kUrl) || !FeedsTerminated(title, kTitle) || ++entries > size)
            abort();
    }
    NodeDelete(node);
    return 0;
}
