// FMTL, the base of the playlist formats.
#include "sources/playlists/playlist.h"

#include <cstdarg>
#include <limits>

#include "framework/node_params.h"
#include "platform/stream.h"
#include "runtime/errors.h"

namespace {

// Characters of a title written per piece once its control characters became blanks.
constexpr size_t kTitlePiece = 128;

// In UTF-16 a unit from 0xD800 to 0xDBFF is the first half of a pair and means nothing without the
// unit after it.
bool PlaylistIsHighSurrogate(WChar c) { return c >= 0xD800 && c < 0xDC00; }

// Formats that read no playlist: no entries.
int PlaylistNoEntries(PlaylistNode*, WChar* url, size_t urlCapacity, WChar*, size_t, Tick*) {
    // With a capacity of 0 the url is not touched.
    if (urlCapacity)
        url[0] = 0;
    return ERR_ENDOFFILE;
}

// Formats that write no playlist.
int PlaylistNoWriter(PlaylistNode*, const WChar*, const WChar*, Tick) { return ERR_NOTSUPPORTED; }

// Runs after each set of Stream, null included, and puts entry counter, writer and text reader
// back to their start.
int PlaylistOpen(Node* node) {
    PlaylistNode* playlist = AsPlaylist(node);
    Node* stream = playlist->Text.Stream;
    playlist->Entry = -1;
    playlist->Writer.Stream = stream;
    playlist->Writer.Status = 0;
    // The writer's error slot is its own Status inside this node, cleared just above, so errors
    // met on an earlier stream do not count for the new one.
    playlist->Writer.Failure = &playlist->Writer.Status;
    ByteBuffer fed{};
    if (stream && playlist->FedFirst) {
        const ByteBuffer& buffer = playlist->Text.Buffer;
        // Bytes fed ahead of the stream sit in the text reader that is about to be reopened. They
        // are copied aside here and appended again after TextReaderOpen, so reading meets them
        // before the stream's own bytes.
        ByteBufferWrite(&fed, buffer.Read, size_t(buffer.Write - buffer.Read), 0);
    }
    // Cleared on a null stream too, so a later set does not take old bytes for newly fed ones.
    playlist->FedFirst = 0;
    int result = TextReaderOpen(&playlist->Text, stream, NodeGetContext(node));
    if (result == 0 && fed.Write != fed.Read &&
        !TextReaderAppend(&playlist->Text, fed.Read, size_t(fed.Write - fed.Read)))
        result = ERR_OUTOFMEMORY;
    ByteBufferFree(&fed);
    // The format's Init runs last, on a reader that already holds the fed bytes, and its error
    // becomes the result of setting Stream.
    if (result != 0 || !stream || !playlist->Init)
        return result;
    return playlist->Init(playlist);
}

int PlaylistFeed(Node* node, int, const void* value, size_t size) {
    if (!value || !size)
        return 0;
    PlaylistNode* playlist = AsPlaylist(node);
    // Only bytes fed while no stream is set are marked to survive the next PlaylistOpen; later
    // ones just join the open reader's buffer.
    if (!playlist->Text.Stream)
        playlist->FedFirst = 1;
    return TextReaderAppend(&playlist->Text, value, size) ? 0 : ERR_OUTOFMEMORY;
}

void PlaylistDelete(Node* node) {
    // Goes to the text reader directly and not through PlaylistOpen, so neither the writer nor a
    // format's Init is involved in the deletion.
    TextReaderOpen(&AsPlaylist(node)->Text, nullptr, NodeGetContext(node));
}

}  // namespace

void PlaylistReportTag(PlaylistNode* playlist, FourCC tag, int entry, const WChar* text) {
    if (playlist->Meta.Fn && text)
        playlist->Meta.Fn(playlist->Meta.User, tag, entry, text);
}

void PlaylistWrite(PlaylistNode* playlist, const WChar* text) {
    // Copied before each write, because a format may change the reader's charset after Stream was
    // set.
    playlist->Writer.Charset = playlist->Text.Charset;
    XmlWriterWriteAll(&playlist->Writer, text);
}

void PlaylistWritef(PlaylistNode* playlist, const WChar* format, ...) {
    WChar text[XMLWRITER_FORMAT_CHARS];
    va_list args;
    va_start(args, format);
    StrVPrintf(text, XMLWRITER_FORMAT_CHARS, format, args);
    va_end(args);
    PlaylistWrite(playlist, text);
}

void PlaylistWriteTitle(PlaylistNode* playlist, const WChar* title) {
    WChar piece[kTitlePiece + 1];
    size_t used = 0;
    for (; title && *title; ++title) {
        // Tab is below 0x20 and becomes a blank as well; units from 0x80 up pass unchanged.
        piece[used++] = *title < 0x20 || *title == 0x7F ? u' ' : *title;
        // A piece never ends between the two halves of a surrogate pair.
        if (used >= kTitlePiece - 1 && !PlaylistIsHighSurrogate(piece[used - 1])) {
            piece[used] = 0;
            PlaylistWrite(playlist, piece);
            used = 0;
        }
    }
    // What is left over goes out last; for a null or empty title this piece is empty.
    piece[used] = 0;
    PlaylistWrite(playlist, piece);
}

void PlaylistWriteXmlText(PlaylistNode* playlist, const WChar* text) {
    playlist->Writer.Charset = playlist->Text.Charset;
    XmlWriterWriteEscaped(&playlist->Writer, text ? text : u"");
}

int PlaylistWriteFailed(const PlaylistNode* playlist) { return XmlWriterFailed(&playlist->Writer); }

Tick PlaylistSecondsToTicks(int seconds) {
    // The limits are divided down to seconds first, so the multiplication below cannot overflow a
    // Tick.
    constexpr int kMost = std::numeric_limits<Tick>::max() / TICKS_PER_SECOND;
    constexpr int kLeast = std::numeric_limits<Tick>::min() / TICKS_PER_SECOND;
    return Tick(seconds > kMost ? kMost : seconds < kLeast ? kLeast : seconds) * TICKS_PER_SECOND;
}

int PlaylistFlagTrue(Node*, int, void* out, size_t size) { return ParamCopyOut(out, size, 1); }

// Stream is stored straight into Text.Stream before PlaylistOpen runs, which is why PlaylistOpen
// takes it from there. A format that sets no ReadEntry or WriteEntry keeps the two stubs.
const NodeMeta PlaylistClassTable[] = {
    NM_CLASS(CLASS_FMTL),
    NM_SIZE(sizeof(PlaylistNode)),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_DELETE(PlaylistDelete),
    NM_DEFAULT_FN(PlaylistNode, ReadEntry, PlaylistNoEntries),
    NM_DEFAULT_FN(PlaylistNode, WriteEntry, PlaylistNoWriter),
    NM_DEFAULT(TYPE_INT, PlaylistNode, Entry, -1),
    NM_PARAM(PLAYLIST_STREAM, TYPE_NODE),
    NM_NAME(PLAYLIST_STREAM, u"Stream"),
    NM_CLASSFILTER(PLAYLIST_STREAM, CLASS_STRM),
    NM_STORE(PLAYLIST_STREAM, TYPE_NODE, PlaylistNode, Text.Stream),
    NM_AFTERSET(PLAYLIST_STREAM, PlaylistOpen),
    NM_SET(PLAYLIST_FEED, PlaylistFeed),
    NM_PARAM(PLAYLIST_META, TYPE_METADATA),
    NM_STORE(PLAYLIST_META, TYPE_METADATA, PlaylistNode, Meta),
    NM_END(CLASS_FMTM),
};
