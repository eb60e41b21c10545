// The library's scan and playlist import: the existence check of marked items, the walk of
// the sources marked for scanning, the metadata reader's hand-over, and playlists and feeds
// turned into items and a stored playlist.
//
// Items are kept unless they are known to be gone: a local item goes only when its file is
// not found while its folder is still there, a network item only when it is not found in a
// check that asked for network items; a folder that cannot be listed keeps the items below
// it. A card or share that is not mounted, a network outage or a refused permission never
// empties the library or its stored playlists.
#include <algorithm>
#include <vector>

#include "engine/format_manager.h"
#include "engine/meta_facts.h"
#include "engine/tags.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/error_report.h"
#include "framework/node_lifecycle.h"
#include "library/db_internal.h"
#include "library/library_host.h"
#include "library/library_host_internal.h"
#include "platform/file_stream.h"
#include "platform/folders.h"
#include "platform/stream.h"
#include "runtime/date.h"
#include "runtime/errors.h"
#include "runtime/url.h"
#include "sources/net/net_streams.h"
#include "sources/playlists/playlist.h"

namespace {

// A playlist adds at most this many entries.
constexpr int kScanMaxEntries = 4096;
constexpr size_t kScanEntryChars = 2048;
constexpr size_t kScanTitleChars = 512;

LibraryHost* ScanHost(Node* node) { return reinterpret_cast<LibraryHost*>(node); }

std::vector<uint32_t> ScanQuery(DbTable* table, const Array* program) {
    Array rows{};
    std::vector<uint32_t> out;
    if (DbTableQuery(table, &rows, program, nullptr) == 0)
        out.assign(ArrayBegin<uint32_t>(&rows), ArrayEnd<uint32_t>(&rows));
    ArrayFree(&rows);
    return out;
}

// The rows whose integer column equals the value.
std::vector<uint32_t> ScanRowsWith(DbTable* table, FourCC column, uint32_t value) {
    Array program{};
    QueryAppendField(&program, column);
    QueryAppendToken(&program, FCC("EQ__"));
    QueryAppendInt(&program, value);
    std::vector<uint32_t> rows = ScanQuery(table, &program);
    ArrayFree(&program);
    return rows;
}

void ScanSetInt(DbTable* table, FourCC column, uint32_t row, uint32_t value) {
    DbColumnSetInt(DbTableFindColumn(table, column), row, value);
}

uint32_t ScanGetInt(DbTable* table, FourCC column, uint32_t row) {
    return DbColumnGetInt(DbTableFindColumn(table, column), row);
}

std::u16string ScanGetText(DbTable* table, FourCC column, uint32_t row) {
    WChar text[DB_TEXT_MAX];
    DbColumnGetText(DbTableFindColumn(table, column), row, text, DB_TEXT_MAX);
    return text;
}

std::u16string ScanItemPath(DbTable* items, uint32_t row) {
    std::vector<WChar> path(3 * DB_TEXT_MAX + 4);
    LibraryGetItemPath(items, row, path.data(), path.size());
    return path.data();
}

int ScanIsNetwork(const WChar* url) {
    int network = 0;
    UrlSplitScheme(url, nullptr, 0, &network);
    return network;
}

// Every item at or below the folder (a trailing separator) gets the bit.
void ScanMarkBelow(DbTable* items, const std::u16string& folder, FourCC bit, uint32_t value) {
    for (uint32_t row : LibraryRowsByPath(items, FCC("STAR"), folder.c_str()))
        ScanSetInt(items, bit, row, value);
}

// The folder with a trailing separator of its own kind.
std::u16string ScanWithSeparator(std::u16string folder) {
    std::vector<WChar> text(folder.begin(), folder.end());
    text.resize(folder.size() + 2, 0);
    PathAddSeparator(text.data(), text.size());
    return text.data();
}

// Whether the path lies inside the folder (which ends with a separator): the folder's
// length compared byte for byte, as the system names files.
bool ScanInside(const std::u16string& path, const std::u16string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
}

// Whether the folder is there and lists something: a folder that is missing, cannot be
// listed or lists nothing at all (the mount point of a volume that is not mounted) is not.
bool ScanFolderPresent(const std::u16string& folder) {
    Node* listing = StreamCreateForUrl(folder.c_str(), STREAM_READ | STREAM_SILENT);
    StreamDirItem item{};
    const bool present = listing && StreamOpenDir(listing, folder.c_str()) == 0 &&
                         StreamEnumDir(listing, nullptr, 0, &item) == 0;
    if (listing)
        StreamRelease(listing);
    return present;
}

// Whether a source that holds the path is not present: as with a storage card taken out,
// nothing below it is taken for gone.
bool ScanUnderAbsentSource(DbTable* sources, const std::u16string& path) {
    for (uint32_t row = 1; sources && row < sources->RowCount; ++row) {
        if (!DbTableIsLive(sources, row))
            continue;
        const std::u16string folder = ScanWithSeparator(ScanGetText(sources, FCC("PATH"), row));
        if (ScanInside(path, folder) && !ScanFolderPresent(folder))
            return true;
    }
    return false;
}

// An item whose file is gone leaves the library; the stored playlists that held it keep their
// other entries (deleting the item alone would take every such list with it).
void ScanDropGone(LibraryHost* h, DbTable* items, uint32_t row) {
    DbTable* lists = LibraryHostTable(h, FCC("PLST"));
    DbColumn* held = lists ? DbTableFindColumn(lists, FCC("ITEM")) : nullptr;
    for (uint32_t list = 1; held && list < lists->RowCount; ++list) {
        if (!DbTableIsLive(lists, list))
            continue;
        size_t length = 0;
        const uint8_t* data = DbColumnGetData(held, list, &length);
        size_t at = 0;
        while (at + 4 <= length && DbLoadLE(data + at, 4) != row)
            at += 4;
        if (at + 4 > length)
            continue;
        std::vector<uint32_t> kept;
        for (at = 0; at + 4 <= length; at += 4)
            if (DbLoadLE(data + at, 4) != row)
                kept.push_back(DbLoadLE(data + at, 4));
        DbColumnSetData(held, list, kept.data(), kept.size() * 4);
    }
    DbTableDeleteRow(items, row, 1);
    if (h->State)
        h->State->ScanChanged = true;
}

// ---- The existence check ----

// Opens the item as the player would, silently; the open's result.
int ScanOpenResult(const std::u16string& path) {
    Node* stream = StreamCreateForUrl(path.c_str(), STREAM_READ | STREAM_SILENT);
    if (!stream)
        return ERR_NOTSUPPORTED;
    const int r = StreamOpen(stream, path.c_str(), STREAM_READ | STREAM_SILENT);
    StreamRelease(stream);
    return r;
}

// Whether an item that failed its check is gone: a local file not found in a folder that is
// still there, below no source that is absent; a network item not found, when network items
// were asked for.
bool ScanItemIsGone(LibraryHost* h, DbTable* items, DbTable* sources, uint32_t row, const std::u16string& path,
                    int result) {
    if (result != ERR_FILENOTFOUND)
        return false;
    if (ScanGetInt(items, FCC("NETS"), row))
        return (h->CheckFlags & 2) != 0;
    const std::u16string folder = ScanGetText(items, FCC("PATH"), row);
    std::u16string bare = folder;
    while (bare.size() > 1 && bare.back() == u'/')
        bare.pop_back();
    return !bare.empty() && FileExists(bare.c_str()) && !path.empty() && !ScanUnderAbsentSource(sources, path);
}

// One item of a check step: read under the lock, opened without it, judged under it again.
struct ScanCheck {
    uint32_t Row;
    std::u16string Path;
    int Result;
};

// The items of one check step: up to LIBRARY_SCAN_CHECKS local items or one network item.
// `all`: they are the last of the marked items.
std::vector<ScanCheck> ScanTakeChecks(DbTable* items, const std::vector<uint32_t>& marked, bool* all) {
    std::vector<ScanCheck> checks;
    size_t handled = 0;
    int local = 0;
    for (uint32_t row : marked) {
        ++handled;
        if (!DbTableIsLive(items, row))
            continue;
        const int network = ScanGetInt(items, FCC("NETS"), row) != 0;
        checks.push_back({row, ScanItemPath(items, row), 0});
        if (network || ++local >= LIBRARY_SCAN_CHECKS)
            break;
    }
    *all = handled == marked.size();
    return checks;
}

// The checked items' fates: gone, or found (or out of reach for now) and no longer marked.
void ScanApplyChecks(Node* host, LibraryHost* h, DbTable* items, const std::vector<ScanCheck>& checks, bool all) {
    DbTable* sources = LibraryHostTable(h, FCC("SRCS"));
    for (const ScanCheck& c : checks) {
        // An item changed or deleted meanwhile is left to the next check.
        if (!DbTableIsLive(items, c.Row) || ScanItemPath(items, c.Row) != c.Path)
            continue;
        if (c.Result != 0 && ScanItemIsGone(h, items, sources, c.Row, c.Path, c.Result)) {
            ScanDropGone(h, items, c.Row);
        } else {
            ScanSetInt(items, FCC("UDSC"), c.Row, 0);
            if (c.Result == 0)
                ScanSetInt(items, FCC("UDIP"), c.Row, 0);
        }
    }
    if (all)
        h->CheckPending = 0;
    h->ScanActive = 1;
    LibraryNotifyViews(host);
}

// ---- The walk ----

void ScanReleaseLevel(LibraryScanLevel* level) {
    if (level->Listing)
        StreamRelease(level->Listing);
    level->Listing = nullptr;
}

// Starts the walk of the first source marked for scanning; with none, the scan ends, the
// items no walk found go, and the library is written, so that a kill or a power loss after
// a long scan does not lose what it found.
void ScanStartSource(Node* host, LibraryHost* h, DbTable* items, DbTable* sources) {
    const std::vector<uint32_t> marked = ScanRowsWith(sources, FCC("SCNP"), 1);
    if (marked.empty()) {
        for (uint32_t row : ScanRowsWith(items, FCC("UDIP"), 1))
            if (DbTableIsLive(items, row))
                ScanDropGone(h, items, row);
        h->ScanActive = 0;
        if (h->State->ScanChanged)
            DatabaseWriteNow(h->Database);
        h->State->ScanChanged = false;
        LibraryNotifyViews(host);
        return;
    }
    const uint32_t source = marked.front();
    LibraryHostState* s = h->State;
    s->ScanChanged = true;
    const std::u16string folder = ScanWithSeparator(ScanGetText(sources, FCC("PATH"), source));
    h->SourceRow = int(source);
    s->Extensions.clear();
    if (ScanGetInt(sources, FCC("SAUD"), source)) {
        Array joined{};
        if (ClassJoinExtensions(&joined, CLASS_FMTM))
            s->Extensions.assign(ArrayBegin<WChar>(&joined), ArrayBegin<WChar>(&joined) + StrLen(ArrayBegin<WChar>(&joined)));
        ArrayFree(&joined);
    }
    ScanMarkBelow(items, folder, FCC("UDIP"), 1);
    std::u16string level0 = folder;
    if (level0.size() > 1)
        level0.pop_back();
    s->Levels.clear();
    s->Entered.clear();
    s->Levels.push_back({level0, nullptr});
    h->FolderLevel = 0;
}

// The folder a listing's names are relative to: what the stream says it listed, else the
// level's own folder.
std::u16string ScanListedFolder(Node* listing, const std::u16string& own) {
    std::vector<WChar> base(4096);
    if (NodeGet(listing, STREAM_FOLDERBASE, base.data(), base.size() * sizeof(WChar)) == 0 && base[0])
        return ScanWithSeparator(base.data());
    return ScanWithSeparator(own);
}

// A file of the walk: found (SCUT again when its date changed) or added; no longer unseen.
void ScanFoundFile(Node* host, DbTable* items, const std::u16string& path) {
    int row = LibraryAddItem(host, items, path.c_str(), 0, 0, -1, 1);
    if (row > 0) {
        const uint32_t date = uint32_t(FileGetTime(path.c_str()));
        if (ScanGetInt(items, FCC("DTCR"), uint32_t(row)) != date) {
            ScanSetInt(items, FCC("SCUT"), uint32_t(row), 1);
            ScanSetInt(items, FCC("DTCR"), uint32_t(row), date);
        }
    } else {
        row = LibraryAddItem(host, items, path.c_str(), 1, 1, -1, 1);
    }
    if (row > 0)
        ScanSetInt(items, FCC("UDIP"), uint32_t(row), 0);
}

// One piece of the walk: the current folder's files up to its first subfolder, or to its end.
void ScanWalk(Node* host, LibraryHost* h, DbTable* items) {
    LibraryHostState* s = h->State;
    while (h->FolderLevel >= 0) {
        LibraryScanLevel& level = s->Levels[size_t(h->FolderLevel)];
        if (!level.Listing) {
            // A real folder walked already under another name (a link back up the tree, a
            // second link to one folder) is not walked again.
            FileIdentity identity{};
            if (FileGetIdentity(level.Path.c_str(), &identity) && !s->Entered.insert(identity).second) {
                s->Levels.pop_back();
                --h->FolderLevel;
                continue;
            }
            Node* listing = StreamCreateForUrl(level.Path.c_str(), STREAM_READ | STREAM_SILENT);
            // A source that lists nothing at all is not present (a volume not mounted leaves
            // its empty mount point), as one that cannot be listed.
            if (!listing || StreamOpenDir(listing, level.Path.c_str()) != 0 ||
                (h->FolderLevel == 0 && !ScanFolderPresent(level.Path))) {
                // Out of reach: the items below it are not taken for gone.
                if (listing)
                    StreamRelease(listing);
                ScanMarkBelow(items, ScanWithSeparator(level.Path), FCC("UDIP"), 0);
                s->Levels.pop_back();
                --h->FolderLevel;
                continue;
            }
            level.Listing = listing;
        }
        const std::u16string folder = ScanListedFolder(level.Listing, level.Path);
        const WChar* extensions = s->Extensions.empty() ? nullptr : s->Extensions.c_str();
        StreamDirItem item{};
        std::vector<WChar> resolved(folder.size() + STREAM_NAME_CHARS + 16);
        while (StreamEnumDir(level.Listing, extensions, extensions ? 1 : 0, &item) == 0) {
            if (!item.Name[0] || StrCompare(item.Name, u"..") == 0 || StrCompare(item.Name, u".") == 0)
                continue;
            UrlResolve(resolved.data(), resolved.size(), item.Name, folder.c_str());
            const size_t length = StrLen(resolved.data());
            const std::u16string path(resolved.data(), length);
            // Only names inside the folder, held whole.
            if (length + 1 >= resolved.size() || !ScanInside(path, folder))
                continue;
            // A name the system could not decode comes with replacement characters: it names
            // no file, and is skipped.
            if (path.find(char16_t(0xFFFD)) != std::u16string::npos && !FileExists(path.c_str()))
                continue;
            if (item.Kind == 'D') {
                if (h->FolderLevel + 1 < LIBRARY_SCAN_LEVELS) {
                    s->Levels.push_back({path, nullptr});
                    ++h->FolderLevel;
                    return;
                }
                continue;
            }
            ScanFoundFile(host, items, path);
        }
        ScanReleaseLevel(&s->Levels.back());
        s->Levels.pop_back();
        --h->FolderLevel;
        return;
    }
}

// The walk of the current source has ended.
void ScanEndSource(Node* host, LibraryHost* h, DbTable* sources) {
    const uint32_t source = uint32_t(h->SourceRow);
    if (DbTableIsLive(sources, source)) {
        if (ScanGetInt(sources, FCC("SCCP"), source))
            DbTableDeleteRow(sources, source, 1);
        else
            ScanSetInt(sources, FCC("SCNP"), source, 0);
    }
    LibraryScanStopWalk(h);
    LibraryNotifyViews(host);
}

// ---- Metadata ----

void ScanReleaseReader(LibraryHost* h) {
    if (h->Reader)
        NodeSet(h->Reader, FMNG_URL, u"", sizeof(WChar));
    h->ReaderRow = LIBRARY_NO_ROW;
}

// Gives the item to the metadata reader; false when the reader refuses it.
bool ScanHandToReader(LibraryHost* h, uint32_t row, const std::u16string& path) {
    if (!h->Reader || h->ReaderRow != LIBRARY_NO_ROW)
        return false;
    if (NodeSet(h->Reader, FMNG_URL, path.c_str(), (path.size() + 1) * sizeof(WChar)) != 0) {
        NodeSet(h->Reader, FMNG_URL, u"", sizeof(WChar));
        return false;
    }
    h->ReaderRow = int(row);
    return true;
}

// The playlist classes that take the path, in priority order.
std::vector<FourCC> ScanPlaylistClasses(Node* host, const std::u16string& path) {
    ClassIdList classes;
    ClassFindMatch(host, &classes.Ids, CLASS_FMTL, nullptr, nullptr, path.c_str(), nullptr, 0);
    std::vector<FourCC> out;
    for (size_t i = 0; i < classes.Count(); ++i)
        out.push_back(classes.At(i));
    return out;
}

void ScanMetadata(Node* host, LibraryHost* h, DbTable* items) {
    if (h->ReaderRow != LIBRARY_NO_ROW && h->Reader) {
        // A reader with nothing left to do that never delivered lets the row go.
        if (FormatManagerProcess(h->Reader) == ERR_UNHANDLED && h->ReaderRow != LIBRARY_NO_ROW)
            ScanReleaseReader(h);
    }
    if (h->ReaderRow != LIBRARY_NO_ROW)
        return;
    // The items needing their tags are looked for once per pass over them, not once per item.
    std::vector<uint32_t>& pending = h->State->TagsPending;
    if (pending.empty()) {
        Array program{};
        QueryAppendToken(&program, FCC("SAND"));
        QueryAppendField(&program, FCC("SCUT"));
        QueryAppendToken(&program, FCC("EQ__"));
        QueryAppendInt(&program, 1);
        QueryAppendField(&program, FCC("MSRC"));
        QueryAppendToken(&program, FCC("IS__"));
        QueryAppendText(&program, u"");
        QueryAppendToken(&program, FCC("SEND"));
        pending = ScanQuery(items, &program);
        ArrayFree(&program);
        std::reverse(pending.begin(), pending.end());
    }
    DbColumn* source = DbTableFindColumn(items, FCC("MSRC"));
    while (!pending.empty()) {
        const uint32_t row = pending.back();
        pending.pop_back();
        // Read since it was found, or become a feed's or cue sheet's item.
        size_t length = 0;
        const uint8_t* from = DbColumnRowGet(source, row, &length);
        if (!DbTableIsLive(items, row) || !ScanGetInt(items, FCC("SCUT"), row) || (from && from[0]))
            continue;
        ScanSetInt(items, FCC("SCUT"), row, 0);
        const std::u16string path = ScanItemPath(items, row);
        const std::vector<FourCC> classes = ScanPlaylistClasses(host, path);
        if (!classes.empty()) {
            // A playlist is no item: its entries are.
            DbTableDeleteRow(items, row, 1);
            if (Node* stream = StreamOpenUrl(path.c_str(), STREAM_READ | STREAM_SILENT)) {
                int stored = 0;
                LibraryImportPlaylistRow(host, classes.data(), classes.size(), stream, path.c_str(), nullptr, 0, 0,
                                         &stored);
                StreamRelease(stream);
            }
            if (h->ReaderRow != LIBRARY_NO_ROW)
                break;
            continue;
        }
        if (ScanHandToReader(h, row, path))
            break;
    }
}

}  // namespace

void LibraryScanStopWalk(LibraryHost* h) {
    if (LibraryHostState* s = h->State) {
        for (LibraryScanLevel& level : s->Levels)
            ScanReleaseLevel(&level);
        s->Levels.clear();
        s->Entered.clear();
        s->Extensions.clear();
    }
    h->SourceRow = LIBRARY_NO_ROW;
    h->FolderLevel = -1;
}

int LibraryHostScanStep(Node* host) {
    if (!host || !NodeIsA(host, CLASS_DBHS))
        return 0;
    // No error boxes from what the step opens; the player's threads still report.
    ErrorSilenceScope silence;
    LibraryHost* h = ScanHost(host);
    std::vector<ScanCheck> checks;
    bool all = false;
    {
        LibraryLockScope lock(host);
        DbTable* items = LibraryHostTable(h, FCC("DICT"));
        if (!items || !h->State)
            return 0;
        if (h->CheckPending) {
            const std::vector<uint32_t> marked = ScanRowsWith(items, FCC("UDSC"), 1);
            checks = ScanTakeChecks(items, marked, &all);
            if (checks.empty() && !marked.empty()) {
                ScanApplyChecks(host, h, items, checks, all);
                return 1;
            }
        }
    }
    if (!checks.empty()) {
        // The items are opened without the lock: a network item may take its time.
        for (ScanCheck& c : checks)
            c.Result = ScanOpenResult(c.Path);
        LibraryLockScope lock(host);
        if (DbTable* items = LibraryHostTable(h, FCC("DICT")))
            ScanApplyChecks(host, h, items, checks, all);
        return 1;
    }
    LibraryLockScope lock(host);
    DbTable* items = LibraryHostTable(h, FCC("DICT"));
    DbTable* sources = LibraryHostTable(h, FCC("SRCS"));
    if (!items || !sources || !h->State)
        return 0;
    const int wasActive = h->ScanActive;
    h->CheckPending = 0;
    if (h->ScanActive) {
        if (h->SourceRow == LIBRARY_NO_ROW)
            ScanStartSource(host, h, items, sources);
        else
            ScanWalk(host, h, items);
        if (h->SourceRow != LIBRARY_NO_ROW && h->FolderLevel < 0)
            ScanEndSource(host, h, sources);
    } else {
        ScanMetadata(host, h, items);
    }
    return h->ReaderRow != LIBRARY_NO_ROW || h->ScanActive || wasActive ? 1 : 0;
}

int LibraryOnReaderLoaded(void* user) {
    LibraryHost* h = static_cast<LibraryHost*>(user);
    LibraryLockScope lock(&h->Base);
    if (h->ReaderRow == LIBRARY_NO_ROW)
        return 0;
    LibraryUpdateItemFromTags(&h->Base, h->Reader, 1);
    ScanReleaseReader(h);
    return 0;
}

// ---- Playlist import ----

void LibraryImportTag(void* user, FourCC tag, int index, const WChar* text) {
    LibraryHost* h = static_cast<LibraryHost*>(user);
    if (!h || !text)
        return;
    LibraryLockScope lock(&h->Base);
    LibraryHostState* s = h->State;
    if (!s)
        return;
    if (index == PLAYLIST_WHOLE) {
        if (tag == TAG_TITLE)
            s->ListTitle = text;
        else if (tag == TAG_REFRESH)
            s->ListRefresh = text;
        else if (tag == TAG_TRACK_TOTAL)
            s->ListTracks = text;
        return;
    }
    if (!s->Importing)
        return;
    if (tag == FCC("KEYW"))
        s->EntryKeywords.push_back(text);
    else if (tag == TAG_ARTIST || tag == TAG_ALBUM || tag == TAG_GENRE || tag == TAG_COMMENT || tag == TAG_TRACK ||
             tag == TAG_DATE || tag == TAG_TRACK_STOP || tag == TAG_TRACK_START || tag == FCC("CPIL"))
        s->EntryTags[tag] = text;
}

namespace {

// The entry's cells from what the reader said of it.
void ScanFillEntry(LibraryHost* h, DbTable* items, DbTable* keywords, uint32_t row, const WChar* title, Tick duration,
                   const WChar* source) {
    LibraryHostState* s = h->State;
    if (title[0])
        DbColumnSetText(DbTableFindColumn(items, FCC("TIT2")), row, title);
    if (duration > 0)
        ScanSetInt(items, FACT_DURATION, row, uint32_t(std::min<Tick>(duration, 0x7fffffff)));
    if (source)
        DbColumnSetText(DbTableFindColumn(items, FCC("MSRC")), row, source);
    for (const FourCC tag : {TAG_ARTIST, TAG_ALBUM, TAG_GENRE, TAG_TRACK, TAG_COMMENT}) {
        const auto at = s->EntryTags.find(tag);
        if (at == s->EntryTags.end())
            continue;
        DbColumn* column = DbTableFindColumn(items, tag);
        uint32_t value = 0;
        // The track number is a number; the others are texts.
        if (tag != TAG_TRACK)
            DbColumnSetText(column, row, at->second.c_str());
        else if (LibraryParseDecimal(at->second.c_str(), &value))
            DbColumnSetInt(column, row, value);
    }
    uint32_t value = 0;
    const auto number = [&](FourCC tag) {
        const auto at = s->EntryTags.find(tag);
        return at != s->EntryTags.end() && LibraryParseDecimal(at->second.c_str(), &value);
    };
    if (number(FCC("CPIL")))
        ScanSetInt(items, FCC("CPIL"), row, value ? 1 : 0);
    if (number(TAG_TRACK_STOP))
        ScanSetInt(items, TAG_TRACK_STOP, row, value);
    else
        DbColumnClear(DbTableFindColumn(items, TAG_TRACK_STOP), row);
    if (number(TAG_DATE))
        ScanSetInt(items, TAG_DATE, row, value);
    Array ids{};
    for (const std::u16string& word : s->EntryKeywords) {
        const int id = LibraryFindKeyword(keywords, word.c_str(), 1);
        const uint32_t keyword = uint32_t(id);
        if (id > 0 && std::find(ArrayBegin<uint32_t>(&ids), ArrayEnd<uint32_t>(&ids), keyword) == ArrayEnd<uint32_t>(&ids))
            ArrayAppend(&ids, &keyword, 4, 0);
    }
    if (ArraySize(&ids))
        DbColumnSetArray(DbTableFindColumn(items, FCC("KEYW")), row, &ids);
    else
        DbColumnClear(DbTableFindColumn(items, FCC("KEYW")), row);
    ArrayFree(&ids);
}

// Stores the list: a new PLST row, or the one of the same path replaced (its id kept).
int ScanStoreList(LibraryHost* h, DbTable* lists, const WChar* given, const std::vector<uint32_t>& rows, int refresh) {
    LibraryHostState* s = h->State;
    // Stored lists are found by their normalised path, however the caller wrote it.
    std::vector<WChar> path(StrLen(given) + 4);
    StrCopy(path.data(), path.size(), given);
    PathNormalize(path.data(), path.size());
    const WChar* url = path.data();
    uint32_t r = 0;
    if (!LibraryParseDecimal(s->ListRefresh.c_str(), &r))
        r = uint32_t(refresh);
    const std::vector<uint32_t> existing = LibraryRowsByPath(lists, FCC("IS__"), url);
    const uint32_t row = DbTableNewRow(lists, 0);
    if (!row)
        return LIBRARY_NO_ROW;
    DbColumnSetText(DbTableFindColumn(lists, FCC("TIT2")), row, s->ListTitle.c_str());
    DbColumnSetText(DbTableFindColumn(lists, FCC("PATH")), row, url);
    Array held{};
    ArrayAppend(&held, rows.data(), rows.size() * 4, 0);
    DbColumnSetArray(DbTableFindColumn(lists, FCC("ITEM")), row, &held);
    ArrayFree(&held);
    ScanSetInt(lists, FCC("DTAD"), row, r ? uint32_t(DateNow()) : uint32_t(FileGetTime(given)));
    if (existing.empty()) {
        if (DbTableCommitRow(lists, row, 1) < 0) {
            DbTableDiscardRow(lists, row);
            return LIBRARY_NO_ROW;
        }
        ScanSetInt(lists, FCC("RFSH"), row, r);
        return int(row);
    }
    const uint32_t live = existing.front();
    // A list read again without a refresh of its own keeps the one it had.
    ScanSetInt(lists, FCC("RFSH"), row, r ? r : ScanGetInt(lists, FCC("RFSH"), live));
    if (DbTableReplaceRow(lists, live, row, 1) < 0) {
        DbTableDiscardRow(lists, row);
        return LIBRARY_NO_ROW;
    }
    return int(live);
}

// Reads the playlist with one reader; the rows of its entries.
std::vector<uint32_t> ScanReadEntries(Node* host, LibraryHost* h, Node* reader, DbTable* items, DbTable* keywords,
                                      const WChar* url, int entrySource) {
    LibraryHostState* s = h->State;
    std::vector<WChar> folder(StrLen(url) + 2), ref(kScanEntryChars), title(kScanTitleChars);
    PathSplit(url, folder.data(), folder.size(), nullptr, 0, nullptr, 0);
    const int fromNetwork = ScanIsNetwork(url);
    std::vector<uint32_t> rows;
    Tick duration = -1;
    while (int(rows.size()) < kScanMaxEntries &&
           PlaylistReadEntry(AsPlaylist(reader), ref.data(), ref.size(), title.data(), title.size(), &duration) == 0) {
        std::vector<WChar> path(StrLen(ref.data()) + folder.size() + 16);
        FolderResolveEntry(path.data(), path.size(), ref.data(), folder.data());
        uint32_t start = 0;
        const auto at = s->EntryTags.find(TAG_TRACK_START);
        const int startAt = at != s->EntryTags.end() && LibraryParseDecimal(at->second.c_str(), &start) && start <= 0x7fffffffu
                                ? int(start)
                                : -1;
        // What a playlist from the network names may only reach out to the network again.
        int row = LIBRARY_NO_ROW;
        if (!fromNetwork || UrlIsOutgoingNetwork(path.data())) {
            row = LibraryAddItem(host, items, path.data(), 0, 0, startAt, 1);
            if (row <= 0) {
                row = LibraryAddItem(host, items, path.data(), 1, 1, startAt, 1);
                if (row > 0 && ScanHandToReader(h, uint32_t(row), path.data()))
                    ScanSetInt(items, FCC("SCUT"), uint32_t(row), 0);
            }
        }
        if (row > 0) {
            rows.push_back(uint32_t(row));
            ScanFillEntry(h, items, keywords, uint32_t(row), title.data(), duration, entrySource ? url : nullptr);
        }
        s->EntryTags.clear();
        s->EntryKeywords.clear();
        duration = -1;
    }
    uint32_t tracks = 0;
    if (LibraryParseDecimal(s->ListTracks.c_str(), &tracks))
        for (uint32_t row : rows)
            ScanSetInt(items, TAG_TRACK_TOTAL, row, tracks);
    return rows;
}

int ScanFlag(Node* reader, int id) {
    int value = 0;
    return NodeGet(reader, id, &value, sizeof(value)) == 0 ? value : 0;
}

}  // namespace

int LibraryHostImportPlaylist(Node* host, const FourCC* classes, size_t count, Node* stream, const WChar* url,
                              const uint8_t* probe, size_t probeLength, int refresh) {
    int stored = 0;
    const int row = LibraryImportPlaylistRow(host, classes, count, stream, url, probe, probeLength, refresh, &stored);
    // The player takes the answer for a stored playlist's row: an item row would be read as
    // one. Without a stored list it reads the file itself.
    return stored ? row : LIBRARY_NO_ROW;
}

int LibraryImportPlaylistRow(Node* host, const FourCC* classes, size_t count, Node* stream, const WChar* url,
                             const uint8_t* probe, size_t probeLength, int refresh, int* stored) {
    *stored = 0;
    if (!host || !NodeIsA(host, CLASS_DBHS) || !classes || !count || !stream || !url || !url[0])
        return LIBRARY_NO_ROW;
    LibraryLockScope lock(host);
    LibraryHost* h = ScanHost(host);
    DbTable* items = LibraryHostTable(h, FCC("DICT"));
    DbTable* lists = LibraryHostTable(h, FCC("PLST"));
    DbTable* keywords = LibraryHostTable(h, FCC("KWDS"));
    LibraryHostState* s = h->State;
    if (!items || !lists || !keywords || !s || s->Importing)
        return LIBRARY_NO_ROW;
    Context* ctx = NodeGetContext(host);
    std::vector<WChar> name(StrLen(url) + 2);
    PathSplit(url, nullptr, 0, name.data(), name.size(), nullptr, 0);
    int result = LIBRARY_NO_ROW;
    bool streamTaken = false;
    for (size_t i = 0; i < count && result == LIBRARY_NO_ROW; ++i) {
        Node* reader = NodeCreateOfClass(ctx, ClassFind(ctx, classes[i]));
        if (!reader)
            continue;
        if (streamTaken)
            StreamSeek(stream, FilePos(probeLength), 0);
        streamTaken = true;
        if (probe && probeLength)
            NodeSet(reader, PLAYLIST_FEED, probe, probeLength);
        if (NodeSet(reader, PLAYLIST_STREAM, &stream, sizeof(stream)) == 0) {
            const MetadataRecord tags{LibraryImportTag, h, 0};
            NodeSet(reader, PLAYLIST_META, &tags, sizeof(tags));
            s->ListTitle = name.data();
            s->ListRefresh.clear();
            s->ListTracks.clear();
            s->EntryTags.clear();
            s->EntryKeywords.clear();
            s->Importing = 1;
            const int entrySource = ScanFlag(reader, PLAYLIST_ENTRY_SOURCE);
            const int noList = ScanFlag(reader, PLAYLIST_NO_STORED_LIST);
            const std::vector<uint32_t> rows = ScanReadEntries(host, h, reader, items, keywords, url, entrySource);
            s->Importing = 0;
            if (!rows.empty()) {
                result = noList ? int(rows.back()) : ScanStoreList(h, lists, url, rows, refresh);
                *stored = !noList && result != LIBRARY_NO_ROW;
            }
        }
        Node* none = nullptr;
        NodeSet(reader, PLAYLIST_STREAM, &none, sizeof(none));
        NodeDelete(reader);
    }
    LibraryNotifyViews(host);
    return result;
}
