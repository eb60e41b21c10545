// Arbitrary bytes fed to a line playlist through its feed parameter, in pieces whose size the
// first byte chooses, then read entry by entry into small buffers: every url and title stays
// terminated within its buffer and the reading ends.
#include <cstdint>
#include <cstdlib>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "tests/sources/playlists/playlist_test_support.h"
#include "tests/sources/reader_dump.h"

namespace {

// The readers' context with the playlist classes added, made once.
void PlaylistFuzzContext() {
    static const bool registered = [] {
        Node* module = ContextNode(DumpContext());
        ClassRegisterTable(module, PlaylistClassTable);
        ClassRegisterTable(module, LinePlaylistTable);
        return true;
    }();
    (void)registered;
}

bool Terminated(const WChar* text, size_t capacity) {
    for (size_t i = 0; i < capacity; ++i)
        if (!text[i])
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    PlaylistFuzzContext();
    Node* node = NodeCreate(CLASS_TPLS);
    if (!node)
        return 0;
    const size_t piece = size_t(data[0] % 64) + 1;
    for (size_t at = 1; at < size; at += piece)
        NodeSet(node, PLAYLIST_FEED, data + at, std::min(piece, size - at));
    constexpr size_t kUrl = 24;
    constexpr size_t kTitle = 8;
    WChar url[kUrl];
    WChar title[kTitle];
    Tick duration = 0;
    size_t entries = 0;
    while (PlaylistReadEntry(AsPlaylist(node), url, kUrl, title, kTitle, &duration) == 0) {
        if (!Terminated(url, kUrl) || !Terminated(title, kTitle) || ++entries > size)
            abort();
    }
    NodeDelete(node);
    return 0;
}
