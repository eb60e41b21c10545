// The library host's side of the database: opening "library.db" into the database node at
// first use, the version check, the default live lists, and writing the file back when the
// database node is deleted.
//
// The user's library is never lost to a bad read or a bad write: a file that exists but does
// not load whole, or that a newer major version wrote, switches the library off for this run
// (the context's database flag is cleared, stderr and one message say so) and is left exactly
// as it is;
// the file is written back only when it was opened here, through a temporary file that is
// renamed over it once whole on the disk. User-interface thread only.
#pragma once

#include "framework/node.h"
#include "runtime/sync.h"
#include "library/db.h"
#include "library/library_view.h"

// The file the library lives in, in the user's data folder.
inline constexpr const WChar* LIBRARY_FILE_NAME = u"library.db";

// The version this program writes into the state row (DBVH.DBVL).
inline constexpr uint32_t LIBRARY_VERSION_MAJOR = 1;
inline constexpr uint32_t LIBRARY_VERSION_MINOR = 1;

// Reads "library.db" when it exists, applies the six schemas, checks the version and, when
// there was no file, makes the default live lists. 0 (also when already open); -5 with the
// library switched off; the load's error, or -5 for a newer major version, when the file is
// refused (the library is then off for this run); -2 when a table cannot be made.
int DatabaseOpen(Node* database);
// The database node's destructor: writes the file back when it was opened and the library
// is still on (compacted first). Failures leave the old file and are written to stderr.
void DatabaseDelete(Node* database);
// Tells the user in a message, once, of a "library.db" refused before the program's main
// window ran (the application window calls it as it starts): where the file is, that it was
// left as it is and that the library is off. A refusal made while the main window runs is
// told at once; stderr has it at once either way.
void DatabaseTellRefusal(Node* database);
// Writes the file as the library stands while it is in use, as DatabaseDelete does but
// without compacting: the row ids that views and the player hold stay what they are. 0, or
// the error (ERR_NOTSUPPORTED when the library was not opened here or is off).
int DatabaseWriteNow(Node* database);

// Creates the state row at the current version, or brings an older library up to it (1.0
// paths are normalised); a newer major version is refused with -5 and nothing is changed.
// Paths stored in the backslash form by earlier versions become their POSIX paths.
int LibraryCheckVersion(Node* database);
// Rewrites the column's paths of every live row: whole, through PathNormalize; else only
// those in the backslash form (PathFromBackslashForm). Empty cells stay empty.
void LibraryNormalizePaths(DbTable* table, FourCC column, bool whole);
// The four live lists of a new library: never played, top 50, not rated, 100 last played.
void LibraryCreateDefaultLists(Node* database);

// ---- The library host (DBHS) and its views (DBHB) ----

// DBHS parameters.
enum : int {
    LIBRARY_BUSY = 0x100,    // bool, read-only, notifies: the reader or a scan is at work
    LIBRARY_SCOUT = 0x101,   // event: a new item was found
    LIBRARY_SCAN = 0x102,    // event: sources or items were marked for scanning
};

struct LibraryHostState;

struct LibraryHost {
    Node Base;
    Lock LibraryLock;     // the library lock (library_host_internal.h)
    LibraryHostState* State;
    Array Views;          // LibraryViewEntry
    Node* Database;       // QYDB, once opened
    Node* Player;         // PLAY, once found
    Node* Reader;         // MTRD
    int ReaderRow;        // -1 while the reader is idle
    int CheckFlags;       // bit 0 local items, bit 1 network items
    uint8_t CheckPending;
    uint8_t ScanActive;
    uint8_t Counted;      // the current row's play was counted
    int SourceRow;        // -1 none
    int FolderLevel;      // -1 none
    int PlayerRow;        // the player's current library row, -1 none
    int PlayerPlay;       // the player's last Play value
    int BusyNotified;     // the busy value subscribers last heard
};

struct LibraryViewEntry {
    int Id;
    Node* View;
};

struct LibraryListener {
    int Id;
    void* User;
    LibraryListenerFn Callback;
    Array Filter;   // u32 program words for DICT; empty: no filter
    FourCC Column;  // what LibraryViewSetFilter filtered on, else 0
    Array Sort;     // {column, flags} pairs without the end pair
    uint32_t Limit; // 0: none
};

struct LibraryView {
    Node Base;
    Node* Host;        // DBHS
    Node* Database;
    Array Listeners;   // LibraryListener
    Lock ListLock;     // held while the listener list is read for a query
};

// The database node's class entries, shared by the engine's own table and the library's.
#define DB_DATABASE_CLASS_ENTRIES                                                                  \
    NM_CLASS(CLASS_QYDB), NM_SIZE(sizeof(Database)), NM_VTABLESIZE(sizeof(DatabaseVtable)),         \
        NM_FLAGS(CFLAG_SINGLETON), NM_SLOT(DatabaseVtable, Open, DatabaseOpen),                     \
        NM_DELETE(DatabaseDelete), NM_END(CLASS_DBIX)

// DBHS, DBHB and QYDB, in that order (one built-in table).
extern const NodeMeta LibraryClassTable[];

// The DBHS getter of LIBRARY_BUSY.
int LibraryGetBusy(Node* host, int id, void* out, size_t size);

// Adds an item (a path or URL, start in 1/1024 s or -1): looked up first (folder without
// case, name, extension, start) unless `skipLookup`, else made with `create`. The row, or
// -1 when empty, not found without `create`, refused, or too long to be held whole.
int LibraryAddItem(Node* host, DbTable* items, const WChar* path, int create, int skipLookup, int start, int notify);
// Folder, name, "." and extension of the item ("." dropped without an extension).
void LibraryGetItemPath(DbTable* items, uint32_t row, WChar* out, size_t capacity);
// The item's cells from the tags of the player (its URL's item, made when missing) or of
// the metadata reader (the row it was given). 0, or -3 without a URL or an item.
int LibraryUpdateItemFromTags(Node* host, Node* source, int fromReader);
// A tag (else the fallback tag) into the item's column of that name, as text or as its
// decimal value; a missing tag clears the cell. 1 when a tag was copied.
int LibraryCopyTextTag(Node* source, DbTable* items, uint32_t row, FourCC tag, FourCC fallback);
int LibraryCopyIntTag(Node* source, DbTable* items, uint32_t row, FourCC tag);
int LibraryCopyIntTagFallback(Node* source, DbTable* items, uint32_t row, FourCC tag, FourCC fallback);
// The keyword row of the text, made with `create`; -1 when absent or refused.
int LibraryFindKeyword(DbTable* keywords, const WChar* text, int create);
// Calls every listener of every view with LIBRARY_EVENT_CONTENT.
void LibraryNotifyViews(Node* host);
// Commits (or replaces) a row with the unique check; a refused row is discarded. Every
// listener but `listenerId` hears LIBRARY_EVENT_CONTENT. The commit's result.
int LibraryTableCommit(DbTable* table, Node* view, int listenerId, uint32_t row);
int LibraryTableReplace(DbTable* table, Node* view, int listenerId, uint32_t live, uint32_t pending);

int LibraryViewRemoveListener(Node* view, int id);
// LibraryViewGetStateArray and LibraryViewGetNowPlaying (library_view.h) read the state row's
// array cells and now-playing values; ERR_DATANOTFOUND without one.

// ---- Filters and queries of a view ----

// A field filter for the listener: the values (count of them; a null entry is skipped) as
// numbers or texts on a DICT column (KEYW: keyword titles). Null values: no filter. 0, or
// ERR_INVALIDPARAM for a column DICT lacks; the other listeners hear LIBRARY_EVENT_FILTER
// when it changed.
int LibraryViewSetFilter(Node* view, int id, FourCC column, int numeric, const WChar* const* values, size_t count);
// The listener's own program (null: none), sort keys ({column, flags} pairs without the end
// pair; null: none) and row limit (0: none).
int LibraryViewSetListenerQuery(Node* view, int id, const Array* filter, const Array* sortKeys, uint32_t limit);
// Drops every filter, sort key and limit; every listener hears LIBRARY_EVENT_RESET.
int LibraryViewResetFilters(Node* view);
// The rows of a table that pass every listener's filter (the listener `id` with `filter` in
// place of its own; -1: only `filter`, or every row), sorted by all listeners' keys and cut
// to the smallest limit.
int LibraryViewQuery(Node* view, FourCC table, int id, const Array* filter, Array* rows);
int LibraryViewQueryItems(Node* view, int id, const Array* filter, Array* rows);
// One DICT row per distinct value of the column among the rows the other listeners let
// through (KEYW: keyword rows), in the column's order or its reverse.
int LibraryViewGetFieldRows(Node* view, int id, Array* rows, FourCC column, int descending);
// The program and sort keys that reproduce the listeners' selection (for a live list).
int LibraryViewGetCombinedFilter(Node* view, Array* program, Array* sortKeys);
void LibraryViewSortItems(Node* view, Array* rows, const Array* sortKeys);
int LibraryViewQueryLists(Node* view, const Array* program, const uint32_t* sortKeys, Array* rows);
int LibraryViewQueryLive(Node* view, const Array* program, const uint32_t* sortKeys, Array* rows);
int LibraryViewQuerySources(Node* view, const Array* program, const uint32_t* sortKeys, Array* rows);

// ---- Cells of a view's tables ----
// The cells of a table of the view's library (DICT items, KWDS keywords, PLST stored
// playlists, LIVL live lists, SRCS scan sources), as the column calls of db.h answer them.
// Without a view, an open library or a row inside the table the setters and text getters
// answer ERR_INVALIDPARAM (GetInt too, with 0), NewRow -1, GetData null, the rest nothing.
int LibraryViewGetInt(Node* view, FourCC table, int row, FourCC column, int* value);
int LibraryViewSetInt(Node* view, FourCC table, int row, FourCC column, int value);
int LibraryViewGetText(Node* view, FourCC table, int row, FourCC column, WChar* out, size_t capacity);
int LibraryViewSetText(Node* view, FourCC table, int row, FourCC column, const WChar* text);
int LibraryViewSetArray(Node* view, FourCC table, int row, FourCC column, const Array* values);
const uint8_t* LibraryViewGetData(Node* view, FourCC table, int row, FourCC column, size_t* length);
int LibraryViewSetData(Node* view, FourCC table, int row, FourCC column, const void* data, size_t length);
// A pending row of the table, committed (listeners but `listenerId` hear the change), put in
// a live row's place, or dropped; a live row deleted with its cascade.
int LibraryViewNewRow(Node* view, FourCC table);
int LibraryViewCommitRow(Node* view, FourCC table, int listenerId, int row);
int LibraryViewReplaceRow(Node* view, FourCC table, int listenerId, int live, int pending);
void LibraryViewDeleteRow(Node* view, FourCC table, int row);
int LibraryViewFindKeyword(Node* view, const WChar* text, int create);
// Deletes a stored playlist; with its items, the DICT rows it holds go first (their cascade
// takes the list too).
void LibraryViewDeleteList(Node* view, int row, int withItems);

// The same calls on one table each, as the screens and the player name them.
inline int LibraryViewSetItemArray(Node* view, int row, FourCC column, const Array* values) {
    return LibraryViewSetArray(view, FCC("DICT"), row, column, values);
}
inline void LibraryViewDeleteItem(Node* view, int row) { LibraryViewDeleteRow(view, FCC("DICT"), row); }
inline int LibraryViewGetListInt(Node* view, int row, FourCC column, int* value) {
    return LibraryViewGetInt(view, FCC("PLST"), row, column, value);
}
inline int LibraryViewGetListText(Node* view, int row, FourCC column, WChar* out, size_t capacity) {
    return LibraryViewGetText(view, FCC("PLST"), row, column, out, capacity);
}
inline int LibraryViewSetListText(Node* view, int row, FourCC column, const WChar* text) {
    return LibraryViewSetText(view, FCC("PLST"), row, column, text);
}
inline int LibraryViewSetListArray(Node* view, FourCC column, int row, const Array* values) {
    return LibraryViewSetArray(view, FCC("PLST"), row, column, values);
}
inline int LibraryViewNewList(Node* view) { return LibraryViewNewRow(view, FCC("PLST")); }
inline int LibraryViewCommitList(Node* view, int listenerId, int row) {
    return LibraryViewCommitRow(view, FCC("PLST"), listenerId, row);
}
inline int LibraryViewReplaceList(Node* view, int listenerId, int live, int pending) {
    return LibraryViewReplaceRow(view, FCC("PLST"), listenerId, live, pending);
}
inline int LibraryViewGetLiveInt(Node* view, int row, FourCC column, int* value) {
    return LibraryViewGetInt(view, FCC("LIVL"), row, column, value);
}
inline int LibraryViewSetLiveInt(Node* view, int row, FourCC column, int value) {
    return LibraryViewSetInt(view, FCC("LIVL"), row, column, value);
}
inline int LibraryViewGetLiveText(Node* view, int row, FourCC column, WChar* out, size_t capacity) {
    return LibraryViewGetText(view, FCC("LIVL"), row, column, out, capacity);
}
inline int LibraryViewSetLiveText(Node* view, int row, FourCC column, const WChar* text) {
    return LibraryViewSetText(view, FCC("LIVL"), row, column, text);
}
inline const uint8_t* LibraryViewGetLiveData(Node* view, int row, FourCC column, size_t* length) {
    return LibraryViewGetData(view, FCC("LIVL"), row, column, length);
}
inline int LibraryViewSetLiveData(Node* view, int row, FourCC column, const void* data, size_t length) {
    return LibraryViewSetData(view, FCC("LIVL"), row, column, data, length);
}
inline int LibraryViewNewLive(Node* view) { return LibraryViewNewRow(view, FCC("LIVL")); }
inline int LibraryViewCommitLive(Node* view, int listenerId, int row) {
    return LibraryViewCommitRow(view, FCC("LIVL"), listenerId, row);
}
inline int LibraryViewReplaceLive(Node* view, int listenerId, int live, int pending) {
    return LibraryViewReplaceRow(view, FCC("LIVL"), listenerId, live, pending);
}
inline void LibraryViewDeleteLive(Node* view, int row) { LibraryViewDeleteRow(view, FCC("LIVL"), row); }
inline int LibraryViewGetSourceInt(Node* view, int row, FourCC column, int* value) {
    return LibraryViewGetInt(view, FCC("SRCS"), row, column, value);
}
inline int LibraryViewGetSourceText(Node* view, int row, FourCC column, WChar* out, size_t capacity) {
    return LibraryViewGetText(view, FCC("SRCS"), row, column, out, capacity);
}
inline void LibraryViewDeleteSource(Node* view, int row) { LibraryViewDeleteRow(view, FCC("SRCS"), row); }

// ---- Scan and playlist import ----

// The folder levels a walk enters: the source's folder and nine below it.
inline constexpr int LIBRARY_SCAN_LEVELS = 10;
// At most this many local items are checked for existence in one step.
inline constexpr int LIBRARY_SCAN_CHECKS = 20;

// The host's LibraryScanStep (library_view.h): one bounded piece of the scan: existence
// checks, a folder's files up to its first subfolder, the end of a source, or a step of the
// metadata reader. 1 while work remains.
int LibraryHostScanStep(Node* host);
// The playlist reader's tag callback: list-level tags with index -1, the current entry's
// otherwise (only while an import runs).
void LibraryImportTag(void* host, FourCC tag, int index, const WChar* text);

// ---- Scan sources ----

// The SRCS row of the folder (separator added, normalised), made when missing, with the kinds
// it is scanned for. -1 for an empty or too long path or a refused row.
int LibraryAddSource(Node* database, const WChar* path, int audio, int video, int image, int playlist);
int LibraryViewAddSource(Node* view, const WChar* path, int audio, int video, int image, int playlist);
// Marks the sources at or below the folder for scanning (flags bit 0: make a source when none
// matches; bit 1: they are card sources, deleted after their walk). 0, or ERR_INVALIDPARAM
// without a host, an open library or a path.
int LibraryAddScanPath(const WChar* path, int flags);
// Marks a source for scanning (or not) with the items below it for the existence check.
int LibrarySourceSetScan(Node* host, int row, int on);
int LibraryScanSource(int row, int on);
// Marks every item for the existence check: local ones with `local`, network ones with
// `network`.
void LibraryCheckItems(int enable, int local, int network);
