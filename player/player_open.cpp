// Opening the current playlist entry: a stream chosen by the URL's scheme, a probe of its
// first bytes, stream filters and format readers tried in turn, a playlist file expanded in its
// place and redirects followed; closing it again; the tags that the stream and the reader report
// and the title made from them.
#include <cstdlib>
#include <cstring>

#include "engine/byte_reader.h"
#include "engine/format_reader.h"
#include "engine/tags.h"
#include "engine/video_output.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/error_report.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "library/library_view.h"
#include "platform/folders.h"
#include "platform/stream.h"
#include "player/player.h"
#include "runtime/errors.h"
#include "runtime/url.h"
#include "sources/net/network.h"
#include "sources/playlists/playlist.h"

namespace {

constexpr size_t kOpenProbeBytes = 4096;
// A reader that read past the probe leaves the input here for the next candidate.
constexpr FilePos kOpenProbeEnd = FilePos(kOpenProbeBytes);
constexpr int kOpenNetworkReadSize = 1;
constexpr int kOpenFileReadSize = 4096;
constexpr int kOpenMaxRedirects = 8;
// Entries one playlist file may add: a hostile file cannot grow the list without end.
constexpr int kOpenMaxPlaylistEntries = 4096;
constexpr size_t kOpenContentTypeChars = 256;
constexpr const WChar* kOpenSilentExtensions = u"exe:P";
constexpr const WChar* kOpenServerScheme = u"tcpserver";

// The probe buffer: a plain allocation, freed on every way out.
struct OpenProbe {
    uint8_t* Data = nullptr;
    size_t Length = 0;
    WChar ContentType[kOpenContentTypeChars] = {};   // the input's, empty when it has none
    OpenProbe() = default;
    OpenProbe(const OpenProbe&) = delete;
    OpenProbe& operator=(const OpenProbe&) = delete;
    ~OpenProbe() { Free(); }
    void Free() {
        free(Data);
        Data = nullptr;
    }
};

// The outermost open forgets the redirects its nested opens followed.
class OpenRedirectScope {
public:
    explicit OpenRedirectScope(PlayerNode* p) : Player(p), Outer(p->Redirects == 0) {}
    ~OpenRedirectScope() {
        if (Outer)
            Player->Redirects = 0;
    }
    OpenRedirectScope(const OpenRedirectScope&) = delete;
    OpenRedirectScope& operator=(const OpenRedirectScope&) = delete;

private:
    PlayerNode* Player;
    int Outer;
};

int OpenStreamsAdded(void* player, int, int) {
    PlayerStreamsChanged(player);
    return 0;
}

int OpenStreamsRemoved(void* player, int, int) {
    PlayerStreamsRemoved(player);
    return 0;
}

MetadataRecord OpenTagCallback(PlayerNode* p) { return MetadataRecord{PlayerTagReport, p, 0}; }

int OpenIsNetworkUrl(const WChar* url) {
    int network = 0;
    UrlSplitScheme(url, nullptr, 0, &network);
    return network;
}

// What a network source may lead to: other network URLs, never a listening socket or a file.
int OpenIsNetworkTarget(const WChar* url) {
    WChar scheme[STREAM_NAME_CHARS];
    int network = 0;
    UrlSplitScheme(url, scheme, STREAM_NAME_CHARS, &network);
    return network && StrCompareNoCase(scheme, kOpenServerScheme) != 0;
}

PlaylistEntry* OpenCurrentEntry(PlayerNode* p) {
    if (p->Current < 0 || p->Current >= p->EntryCount)
        return nullptr;
    return PlayerEntry(p, p->Current);
}

void OpenSetNode(Node* node, int id, Node* value) { NodeSet(node, id, &value, sizeof(value)); }

void OpenClearMeta(Node* node, int id) {
    const MetadataRecord none{};
    NodeSet(node, id, &none, sizeof(none));
}

void OpenEarlyFailure(PlayerNode* p, int silent) {
    if (!silent)
        PlayerUpdateKeepAwake(p);
}

int OpenFirstTag(PlayerNode* p, FourCC tag, WChar* out, size_t capacity) {
    const int index = TextTableEnumId(&p->Tags, tag, 0);
    return index >= 0 && TextTableCopy(&p->Tags, tag, index, out, capacity) && out[0];
}

void OpenFreeReader(PlayerNode* p) {
    OpenClearMeta(p->Reader, READER_META);
    OpenSetNode(p->Reader, READER_INPUT, nullptr);
    NodeDelete(p->Reader);
    p->Reader = nullptr;
}

// Fills the probe from the input in one blocking read; 0 or ERR_OUTOFMEMORY.
int OpenReadProbe(PlayerNode* p, OpenProbe* probe) {
    probe->Free();
    probe->Data = static_cast<uint8_t*>(malloc(kOpenProbeBytes));
    if (!probe->Data)
        return ERR_OUTOFMEMORY;
    StreamBlocking(p->Input, 1);
    probe->Length = 0;
    StreamRead(p->Input, probe->Data, kOpenProbeBytes, &probe->Length);
    StreamBlocking(p->Input, 0);
    if (NodeGet(p->Input, STREAM_CONTENTTYPE, probe->ContentType, sizeof(probe->ContentType)) != 0)
        probe->ContentType[0] = 0;
    return 0;
}

// Offers the input to the stream filters that match it; 1 when one took it and became the input.
int OpenPlaceFilter(PlayerNode* p, const OpenProbe& probe, const WChar* path) {
    ClassIdList filters;
    ClassFindMatch(&p->Base, &filters.Ids, CLASS_STRP, probe.ContentType, nullptr, path, probe.Data,
                   probe.Length);
    for (size_t i = 0; i < filters.Count(); ++i) {
        Node* filter = NodeCreate(filters.At(i));
        if (!filter)
            continue;
        const MetadataRecord meta = OpenTagCallback(p);
        NodeSet(filter, STREAM_META, &meta, sizeof(meta));
        NodeSet(filter, STREAM_PROBE, probe.Data, probe.Length);
        if (NodeSet(filter, STREAM_INPUT, &p->Input, sizeof(p->Input)) == 0) {
            p->InputBase = p->Input;
            p->Input = filter;
            return 1;
        }
        NodeDelete(filter);
    }
    return 0;
}

// Hands the input to one reader candidate, which stays Reader when it accepts.
void OpenTryReader(PlayerNode* p, Node* reader, const OpenProbe& probe, int remote) {
    PlayerUpdateBlockTarget(p);
    p->Reader = reader;
    NodeSetInt(reader, READER_BLOCKLIMIT, p->BlockTarget);
    NodeSetInt(reader, READER_AUTOREADSIZE, remote);
    NodeSetInt(reader, READER_ALIGNMENT, p->Network ? kOpenNetworkReadSize : kOpenFileReadSize);
    NodeSet(reader, READER_PRELOAD, probe.Data, probe.Length);
    NodeSetInt(reader, READER_FINDSUBTITLES, !p->Network);
    const MetadataRecord meta = OpenTagCallback(p);
    NodeSet(reader, READER_META, &meta, sizeof(meta));
    const ReaderCallback added{OpenStreamsAdded, p};
    NodeSet(reader, READER_STREAMREADY, &added, sizeof(added));
    const ReaderCallback removed{OpenStreamsRemoved, p};
    NodeSet(reader, READER_RESET, &removed, sizeof(removed));
    p->Timed = 1;
    NodeGet(reader, READER_TIMELINE, &p->Timed, sizeof(p->Timed));
    p->Opening = 1;
    const int result = NodeSet(reader, READER_INPUT, &p->Input, sizeof(p->Input));
    p->Opening = 0;
    if (result == 0)
        return;
    OpenFreeReader(p);
    if (StreamSeek(p->Input, 0, SEEK_FROM_CURRENT) > kOpenProbeEnd)
        StreamSeek(p->Input, kOpenProbeEnd, SEEK_FROM_START);
}

void OpenFindReader(PlayerNode* p, const OpenProbe& probe, const WChar* path, int remote) {
    ClassIdList readers;
    ClassFindMatch(&p->Base, &readers.Ids, CLASS_FMTB, probe.ContentType, nullptr, path, probe.Data,
                   probe.Length);
    for (size_t i = 0; i < readers.Count() && !p->Reader; ++i) {
        if (Node* reader = NodeCreate(readers.At(i)))
            OpenTryReader(p, reader, probe, remote);
    }
}

// The playlist file's entry moves behind the entries it added and goes; the current index,
// which followed it, then lies past the list, so the first entry becomes current.
void OpenReplacePlaylistEntry(PlayerNode* p) {
    for (int i = p->Current; i + 1 < p->EntryCount; ++i)
        PlayerSwapEntries(p, i, i + 1);
    const int count = p->EntryCount - 1;
    NodeSet(&p->Base, PLAY_LISTCOUNT, &count, sizeof(count));
    if (p->Current >= p->EntryCount)
        p->Current = 0;
}

// 1 when a playlist class read the input and the entries replaced the playlist file's entry.
int OpenExpandHere(PlayerNode* p, const OpenProbe& probe, const WChar* path) {
    ClassIdList lists;
    ClassFindMatch(&p->Base, &lists.Ids, CLASS_FMTL, probe.ContentType, nullptr, path, probe.Data,
                   probe.Length);
    if (!lists.Count())
        return 0;
    StreamBlocking(p->Input, 1);
    int index = p->EntryCount;
    if (!PlayerExpandPlaylist(p, ArrayBegin<FourCC>(&lists.Ids), lists.Count(), p->Input, &index,
                              path, probe.Data, probe.Length, 0))
        return 0;
    OpenReplacePlaylistEntry(p);
    return 1;
}

// `told`: the reports of this thread before the probe. A stream that said why it gave no
// byte (a network stream that gave up) is not contradicted by "File not found!", nor is a
// probe that the program's stop cut short. A file whose stream filter gave no byte of it was
// found: its format is unknown.
void OpenReportFailure(PlayerNode* p, const OpenProbe& probe, const WChar* path, unsigned told) {
    const bool streamTold = ErrorReportsMade() != told || NetworkStopped();
    const bool filtered = p->InputBase != nullptr;
    PlayerClose(p, 0, 0, 1);
    if (probe.Length == 0 && (streamTold || !filtered)) {
        if (!streamTold)
            ErrorReport(nullptr, CLASS_ERR, ERR_FILENOTFOUND, path);
    } else if (!UrlMatchExtension(path, kOpenSilentExtensions)) {
        ErrorReport(&p->Base, CLASS_PLAY, PLAY_TEXT_UNKNOWN_FORMAT, path);
    }
}

// The state of freshly opened media, announced.
void OpenAnnounce(PlayerNode* p, const Fraction& kept, int keptPrecise) {
    FilePos length = -1;
    if (NodeGet(p->Input, STREAM_LENGTH, &length, sizeof(length)) != 0)
        length = -1;
    p->Live = p->Network && length < 0;
    NodeGet(p->Reader, READER_TIMELINE, &p->Timed, sizeof(p->Timed));
    p->ReopenNeeded = p->Network;
    p->ReadTarget = p->BlockTarget;
    p->NextTimerNotify = -1;
    p->IdctCodecClass = 0;
    p->InputEnded = 0;
    p->MediaTime = 0;
    p->Syncing = 1;
    p->ReadAhead = 0;
    PlayerNotify(p, PLAY_AUTOTITLE, 1);
    for (const int id : {PLAY_TITLE, PLAY_ARTIST, PLAY_ALBUM, PLAY_TIMER, PLAY_TIMERTOTAL,
                         PLAY_TIMERANDTOTAL, PLAY_CANRESUME})
        NodeNotifyOnUiThread(&p->Base, id);
    p->MediaOpen = 1;
    NodeNotifyOnUiThread(&p->Base, PLAY_MEDIAOPEN);
    int primary = 0;
    if (p->VideoOutput && NodeGet(p->VideoOutput, VOUT_PRIMARY, &primary, sizeof(primary)) == 0 &&
        primary)
        PlayerNotify(p, PLAY_ISVIEWPORT, 1);
    PlayerFlushGraph(p);
    if (kept.Num > 0) {
        p->PendingSeek = kept;
        p->PendingPrecise = keptPrecise;
    }
    if (p->Preloading)
        PlayerEndPreload(p);
    PlayerUpdateClockState(p);
}

// The entry that is open already: buffer, graph and position are renewed in place.
int OpenReuse(PlayerNode* p, const Fraction& kept) {
    PlayerUpdateBlockTarget(p);
    PlayerConnectStreams(p, 0, 0);
    for (Node* output : {p->AudioOutput, p->VideoOutput}) {
        if (!output)
            continue;
        NodeSetInt(output, OUTP_TOTAL, 0);
        NodeSetInt(output, OUTP_DROPPED, 0);
    }
    if (kept.Num > 0)
        return PlayerSeek(p, -1, &kept, 1);
    return PlayerSeek(p, PlayerEntryStartTime(p, p->Current), nullptr, 1);
}

// Gates, keep-awake and the reader's wake-up after an open.
int OpenSettle(PlayerNode* p) {
    PlayerUpdateReaderGate(p);
    PlayerUpdateProcessGate(p);
    PlayerUpdateKeepAwake(p);
    PlayerWakeReader(p);
    return 0;
}

// A library entry with a start time of its own starts there, in place of a kept position.
void OpenPendingStart(PlayerNode* p, Fraction* kept) {
    if (!p->LibraryHost)
        return;
    const Tick start = PlayerEntryStartTime(p, p->Current);
    if (start > 0) {
        p->PendingStart = start;
        p->VideoHeld = 1;
        kept->Num = -1;
    }
}

// The entry is no longer fresh; the title, the refused streams, the speed and the clock are
// set up for it.
void OpenNoteEntry(PlayerNode* p, PlaylistEntry* entry, const WChar* path) {
    entry->Fresh = 0;
    if (entry->Title[0])
        StrCopy(p->AutoTitleText, PLAY_TITLE_CHARS, entry->Title);
    else
        PlayerEntryDisplayName(p->AutoTitleText, PLAY_TITLE_CHARS, path);
    memset(p->StreamRefused, 0, sizeof(p->StreamRefused));
    PlayerUpdateSpeed(p);
    PlayerSetClock(p, ContextFindNode(NodeGetContext(&p->Base), CLASS_SYST), 0);
}

// The stream becomes the input and is opened; 0, else the error after the player closed.
int OpenStreamInput(PlayerNode* p, Node* stream, const WChar* path, int flags, int silent) {
    p->Input = stream;
    const MetadataRecord meta = OpenTagCallback(p);
    NodeSet(stream, STREAM_META, &meta, sizeof(meta));
    if (int result = StreamOpen(stream, path, flags)) {
        // A local file that is there but shut (permission, a failing device) is passed over as
        // a missing one is.
        if (NodeIsA(stream, CLASS_FILE))
            result = ERR_FILENOTFOUND;
        PlayerClose(p, silent, 0, 1);
        return result;
    }
    return 0;
}

// Reads the input's start into the probe, placing the filters it asks for, and looks for a
// reader; 0, else the error after the player closed.
int OpenProbeReader(PlayerNode* p, OpenProbe* probe, const WChar* path, int remote, int silent) {
    for (;;) {
        if (OpenReadProbe(p, probe) != 0) {
            PlayerClose(p, silent, 0, 1);
            return ERR_OUTOFMEMORY;
        }
        if (probe->Length == 0 || p->InputBase || !OpenPlaceFilter(p, *probe, path))
            break;
    }
    if (probe->Length > 0)
        OpenFindReader(p, *probe, path, remote);
    return 0;
}

int OpenIsSharePath(const WChar* path) { return path[0] == '\\' && path[1] == '\\'; }

}  // namespace

int PlayerOpen(PlayerNode* p, int silent, int keepChoices, int noPlaylists) {
    OpenRedirectScope redirects(p);
    PlayerWatchReset(p);
    Fraction kept = p->PendingSeek;
    const int keptPrecise = p->PendingPrecise;
    if (kept.Num > 0)
        p->VideoHeld = 1;
    p->PendingSeek.Num = -1;
    p->DragBits = 0;
    NodeNotifyOnUiThread(&p->Base, PLAY_LISTPOS);

    PlaylistEntry* entry = OpenCurrentEntry(p);
    if (p->Reader && entry && !p->ReopenNeeded && !entry->Fresh && !p->ReadRetries) {
        if (const int result = OpenReuse(p, kept))
            return result;
        return OpenSettle(p);
    }
    if (p->Reader)
        kept.Num = -1;
    PlayerClose(p, 1, keepChoices, 0);

    entry = OpenCurrentEntry(p);
    if (!entry || !entry->Path[0]) {
        OpenEarlyFailure(p, silent);
        return 0;
    }
    WChar path[PLAY_PATH_CHARS];
    StrCopy(path, PLAY_PATH_CHARS, entry->Path);
    OpenPendingStart(p, &kept);
    p->Network = OpenIsNetworkUrl(path);
    p->Live = p->Network;
    const int remote = p->Network || OpenIsSharePath(path);
    if (keepChoices && remote) {
        OpenEarlyFailure(p, silent);
        return ERR_FILENOTFOUND;
    }
    const int flags = silent ? STREAM_READ | STREAM_SILENT : STREAM_READ;
    Node* stream = StreamCreateForUrl(path, flags);
    if (!stream) {
        OpenEarlyFailure(p, silent);
        return ERR_NOTSUPPORTED;
    }

    OpenNoteEntry(p, entry, path);
    if (const int result = OpenStreamInput(p, stream, path, flags, silent))
        return result;

    OpenProbe probe;
    const unsigned told = ErrorReportsMade();
    if (const int result = OpenProbeReader(p, &probe, path, remote, silent))
        return result;
    if (!p->Reader && probe.Length > 0 && !noPlaylists &&
        OpenExpandHere(p, probe, path)) {
        probe.Free();
        return PlayerOpen(p, silent, keepChoices, 1);
    }
    if (!p->Reader) {
        OpenReportFailure(p, probe, path, told);
        return ERR_NOTSUPPORTED;
    }
    probe.Free();

    WChar redirect[PLAY_PATH_CHARS];
    int result = 0;
    if (OpenFirstTag(p, TAG_REDIRECT, redirect, PLAY_PATH_CHARS) &&
        PlayerFollowRedirect(p, redirect, path, silent, keepChoices, noPlaylists, &result))
        return result;

    OpenAnnounce(p, kept, keptPrecise);
    return OpenSettle(p);
}

void PlayerClose(PlayerNode* p, int keepPlayState, int keepChoices, int notify) {
    p->Closing = 1;
    p->Syncing = 0;
    p->Priming = 0;
    p->DragBits = 0;
    p->PendingSeek.Num = -1;
    p->PendingStart = -1;
    if (!keepPlayState)
        PlayerApplyPlayState(p, 1);
    if (!keepChoices || p->Reader) {
        for (int& choice : p->StreamChoice)
            choice = -1;
    }
    if (p->Reader)
        OpenFreeReader(p);
    StreamRelease(p->Input);
    StreamRelease(p->InputBase);
    p->Input = nullptr;
    p->InputBase = nullptr;
    ArrayFree(&p->GraphNodes);
    TextTableClear(&p->Tags);
    p->MediaTime = -1;
    p->InputEnded = 0;
    p->ReopenNeeded = 1;
    p->BufferWarned = 0;
    p->ReaderHasWait = 0;
    p->RefusedCount = 0;
    p->Closing = 0;
    if (!keepPlayState)
        PlayerUpdateKeepAwake(p);
    PlayerUpdateReaderGate(p);
    PlayerUpdateProcessGate(p);
    if (notify) {
        PlayerUpdateTitle(p);
        PlayerNotify(p, PLAY_PERCENT, 1);
        for (const int id : {PLAY_TIMER, PLAY_TIMERTOTAL, PLAY_TIMERANDTOTAL})
            NodeNotifyOnUiThread(&p->Base, id);
        PlayerNotify(p, PLAY_ISVIEWPORT, 1);
    }
    p->MediaOpen = 0;
    NodeNotifyOnUiThread(&p->Base, PLAY_MEDIAOPEN);
}

namespace {

// Writes the entries one playlist node reads from its stream from *index on; their count.
int OpenAddPlaylistEntries(PlayerNode* p, Node* playlist, int* index, const WChar* url) {
    WChar folder[PLAY_PATH_CHARS];
    PathSplit(url, folder, PLAY_PATH_CHARS, nullptr, 0, nullptr, 0);
    const int fromNetwork = OpenIsNetworkUrl(url);
    WChar ref[PLAY_PATH_CHARS];
    WChar path[PLAY_PATH_CHARS];
    WChar title[PLAY_TITLE_CHARS];
    Tick duration = -1;
    int added = 0;
    while (added < kOpenMaxPlaylistEntries &&
           PlaylistReadEntry(AsPlaylist(playlist), ref, PLAY_PATH_CHARS, title, PLAY_TITLE_CHARS,
                             &duration) == 0) {
        FolderResolveEntry(path, PLAY_PATH_CHARS, ref, folder);
        if (fromNetwork && !OpenIsNetworkTarget(path))
            continue;
        NodeSet(&p->Base, PLAY_ENTRY_PATH + *index, path, sizeof(path));
        NodeSet(&p->Base, PLAY_ENTRY_TITLE + *index, title, sizeof(title));
        const int entryDuration = duration;
        NodeSet(&p->Base, PLAY_ENTRY_DURATION + *index, &entryDuration, sizeof(entryDuration));
        ++*index;
        ++added;
    }
    return added;
}

// The library stores the playlist; its item rows join the player's list of rows.
int OpenImportPlaylist(PlayerNode* p, const FourCC* classes, size_t count, Node* input,
                       int* index, const WChar* url, const uint8_t* probe, size_t probeLength,
                       int extra) {
    const int row = LibraryImportPlaylist(p->LibraryHost, classes, count, input, url, probe,
                                          probeLength, extra);
    if (row < 0)
        return 0;
    Array rows{};
    Array items{};
    NodeGet(&p->Base, PLAY_LIBRARY_ROWS, &rows, sizeof(rows));
    LibraryViewGetListArray(p->LibraryView, row, LIBRARY_COL_ITEM, &items);
    ArrayAppend(&rows, items.Begin, ArraySize(&items), 0);
    *index += int(ArrayCount<int>(&items));
    NodeSet(&p->Base, PLAY_LIBRARY_ROWS, &rows, sizeof(rows));
    ArrayFree(&items);
    ArrayFree(&rows);
    return 1;
}

}  // namespace

int PlayerExpandPlaylist(PlayerNode* p, const FourCC* classes, size_t classCount, Node* input,
                         int* index, const WChar* url, const uint8_t* probe, size_t probeLength,
                         int extra) {
    // The library stores playlists only when it is there: without its host (or its view) the
    // player reads the playlist itself, as without the database. So it does when the library
    // keeps no stored list of the file (a cue sheet's tracks are items of their own).
    int inputTaken = 0;
    if (NodeGetContext(&p->Base)->Database && p->LibraryHost && p->LibraryView) {
        if (OpenImportPlaylist(p, classes, classCount, input, index, url, probe, probeLength,
                               extra))
            return 1;
        inputTaken = 1;
    }
    for (size_t i = 0; i < classCount; ++i) {
        Node* playlist = NodeCreate(classes[i]);
        if (!playlist)
            continue;
        if (inputTaken)
            StreamSeek(input, FilePos(probeLength), SEEK_FROM_START);
        inputTaken = 1;
        if (probeLength)
            NodeSet(playlist, PLAYLIST_FEED, probe, probeLength);
        int added = 0;
        if (NodeSet(playlist, PLAYLIST_STREAM, &input, sizeof(input)) == 0)
            added = OpenAddPlaylistEntries(p, playlist, index, url);
        OpenSetNode(playlist, PLAYLIST_STREAM, nullptr);
        NodeDelete(playlist);
        if (added)
            return 1;
    }
    return 0;
}

int PlayerFollowRedirect(PlayerNode* p, const WChar* redirect, const WChar* entryPath,
                         int silent, int keepChoices, int noPlaylists, int* result) {
    WChar folder[PLAY_PATH_CHARS];
    WChar target[PLAY_PATH_CHARS];
    PathSplit(entryPath, folder, PLAY_PATH_CHARS, nullptr, 0, nullptr, 0);
    UrlResolve(target, PLAY_PATH_CHARS, redirect, folder);
    if (StrCompareNoCase(target, entryPath) == 0 || (p->Network && !OpenIsNetworkTarget(target)))
        return 0;
    if (p->Redirects >= kOpenMaxRedirects) {
        PlayerClose(p, 0, 0, 1);
        ErrorReport(&p->Base, CLASS_PLAY, PLAY_TEXT_UNKNOWN_FORMAT, entryPath);
        *result = ERR_NOTSUPPORTED;
        return 1;
    }
    ++p->Redirects;
    NodeSet(&p->Base, PLAY_ENTRY_PATH + p->Current, target, sizeof(target));
    *result = PlayerOpen(p, silent, keepChoices, noPlaylists);
    return 1;
}

void PlayerTagReport(void* player, FourCC tag, int index, const WChar* text) {
    auto* p = static_cast<PlayerNode*>(player);
    TextTableSet(&p->Tags, 0, tag, index, text);
    if (tag == TAG_TITLE || tag == TAG_ARTIST)
        PlayerUpdateTitle(p);
    else if (tag == TAG_ALBUM)
        NodeNotifyOnUiThread(&p->Base, PLAY_ALBUM);
}

void PlayerUpdateTitle(PlayerNode* p) {
    WChar title[PLAY_TITLE_CHARS];
    WChar artist[PLAY_TITLE_CHARS];
    const int hasTitle = OpenFirstTag(p, TAG_TITLE, title, PLAY_TITLE_CHARS);
    const int hasArtist = OpenFirstTag(p, TAG_ARTIST, artist, PLAY_TITLE_CHARS);
    Context* ctx = NodeGetContext(&p->Base);
    if (!PlayerComposeTitle(p->AutoTitleText, PLAY_TITLE_CHARS, hasTitle ? title : u"", hasArtist ? artist : u"") &&
        NodeGet(ContextNode(ctx), PLAT_PROJNAME, p->AutoTitleText, sizeof(p->AutoTitleText)))
        p->AutoTitleText[0] = 0;
    PlayerNotify(p, PLAY_AUTOTITLE, 0);
    for (const int id : {PLAY_TITLE, PLAY_ARTIST, PLAY_ALBUM})
        NodeNotifyOnUiThread(&p->Base, id);
    PlaylistEntry* entry = OpenCurrentEntry(p);
    if (!(hasTitle || hasArtist) || !entry || entry->Fresh)
        return;
    StrCopy(entry->Title, PLAY_TITLE_CHARS, p->AutoTitleText);
    if (!ctx->Database)
        PlayerListChanged(p);
}

int PlayerComposeTitle(WChar* out, size_t capacity, const WChar* title, const WChar* artist) {
    if (title[0] && artist[0])
        StrPrintfChecked(out, capacity, u"%s - %s", artist, title);
    else
        StrCopy(out, capacity, title[0] ? title : artist);
    return out[0] != 0;
}

void PlayerEntryDisplayName(WChar* dst, size_t capacity, const WChar* path) {
    int network = 0;
    const WChar* rest = UrlSplitScheme(path, nullptr, 0, &network);
    bool bare = network;
    for (const WChar* c = rest; *c && bare; ++c)
        bare = *c != '/' && *c != '\\';
    if (bare)
        StrCopy(dst, capacity, path);
    else
        PathSplit(path, nullptr, 0, dst, capacity, nullptr, 0);
    // "_" and an escaped blank read as blanks.
    WChar* out = dst;
    for (const WChar* in = dst; *in; ++out) {
        if (in[0] == '%' && in[1] == '2' && in[2] == '0') {
            *out = ' ';
            in += 3;
        } else {
            *out = *in == '_' ? WChar(' ') : *in;
            ++in;
        }
    }
    *out = 0;
}

int PlayerGetUrl(PlayerNode* p, WChar* out, size_t capacity) {
    if (capacity == 0)
        return ERR_INVALIDDATA;
    out[0] = 0;
    if (p->Input && NodeGet(p->Input, STREAM_URL, out, capacity * sizeof(WChar)) != 0)
        out[0] = 0;
    if (const PlaylistEntry* entry = OpenCurrentEntry(p))
        StrCopy(out, capacity, entry->Path);
    return 0;
}
