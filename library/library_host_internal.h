// What the host's files share: the host's working state beyond its record (the scan's folder
// stack, the playlist import's scratch, the deliveries waiting for the lock to be released)
// and the library lock.
//
// The library lock is one recursive lock of the host taken by every entry point of the
// library (view calls, import, the scan step, the host's callbacks). It is taken after the
// player's locks and after the class registry's (taken with it), and never held while the
// library calls into the player or a listener: the
// host reads the player first, and listener calls and the host's own notifications wait in a
// queue until the outermost entry point leaves the lock. They are then delivered on the
// user-interface thread; another thread's are posted there.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "library/library_host.h"
#include "platform/file_stream.h"

// One level of the scan's folder stack: the folder (held whole) and its open listing.
struct LibraryScanLevel {
    std::u16string Path;
    Node* Listing = nullptr;
};

// A listener call or a host notification waiting for the lock's release.
struct LibraryDeferred {
    Node* View;   // null: NodeNotify(host, Id)
    int Except;
    int Event;
};

// The tag texts of an entry being imported.
using LibraryTagTexts = std::map<FourCC, std::u16string>;

struct LibraryHostState {
    // The folder stack of the walk, level 0 the source's folder.
    std::vector<LibraryScanLevel> Levels;
    std::u16string Extensions;   // of the current source; empty: every file is listed
    // The real folders the walk of the current source has entered, whatever names led there.
    std::set<FileIdentity> Entered;
    // The running scan walked a source or let an item go: the library is written at its end.
    bool ScanChanged = false;
    // The items found needing their tags read, in row order, taken one by one; looked for
    // again only once they are done.
    std::vector<uint32_t> TagsPending;
    // Playlist import: the list title and list-level tags, the current entry's tags and
    // keywords; Importing while an import runs.
    int Importing = 0;
    std::u16string ListTitle;
    std::u16string ListRefresh;
    std::u16string ListTracks;
    LibraryTagTexts EntryTags;
    std::vector<std::u16string> EntryKeywords;
    // The lock's depth on its owning thread and what waits for the outermost release.
    int Depth = 0;
    std::vector<LibraryDeferred> Queue;
    // Listener calls made off the user-interface thread, delivered there.
    std::vector<LibraryDeferred> Posted;
};

// The host of a context, or null.
Node* LibraryHostOf(Context* ctx);

// The longest URL the host reads of the player, the longest tag text it copies, and the
// buffers paths are split into (a part that does not fit a cell is refused whole).
inline constexpr size_t LIBRARY_URL_CHARS = 1024;
inline constexpr size_t LIBRARY_TAG_CHARS = 512;
inline constexpr size_t LIBRARY_SPLIT_CHARS = 2048;

LibraryHost* LibraryAsHost(Node* node);
LibraryView* LibraryAsView(Node* node);
// Whether the node is a view (DBHB); the host whose lock guards a view's calls (null for a
// node that is no view).
bool LibraryIsView(Node* view);
Node* LibraryViewHost(Node* view);
// The table of an open library, or null (no database, never opened, or the library off), and
// a column of it.
DbTable* LibraryViewTable(Node* view, FourCC id);
DbColumn* LibraryViewColumn(Node* view, FourCC table, FourCC column);
// The view's listener with the id, or null (the caller holds the view's list lock).
LibraryListener* LibraryViewListener(Node* view, int id);
// Calls the view's listeners (all but `except`) with the event once the library lock is
// released (at once when nothing holds it, or the view has no host).
void LibraryCallListeners(Node* view, int except, int event);
// A text fits a cell whole (511 bytes of UTF-8).
bool LibraryFitsCell(const WChar* text);

// Takes the library lock of the host for the scope (nothing for a null host); the outermost
// scope delivers what waits once it has left the lock.
class LibraryLockScope {
public:
    explicit LibraryLockScope(Node* host);
    ~LibraryLockScope();
    LibraryLockScope(const LibraryLockScope&) = delete;
    LibraryLockScope& operator=(const LibraryLockScope&) = delete;

private:
    LibraryHost* Host;
};

// Queues a call of the view's listeners (all but `except`) with the event, or a notification
// of the host's parameter `id` (view null), for the release of the lock.
void LibraryDefer(Node* host, Node* view, int except, int event);
void LibraryDeferNotify(Node* host, int id);

// The leading decimal number of a tag's text (spaces before it skipped); false without one or
// beyond 32 bits.
bool LibraryParseDecimal(const WChar* text, uint32_t* value);

// Whether the text cell holds the text byte for byte (with `prefix`: begins with it).
bool LibraryCellIs(DbColumn* column, uint32_t row, const WChar* text, bool prefix);
// The rows of the table whose PATH is the path (IS__) or begins with it (STAR), byte for byte.
std::vector<uint32_t> LibraryRowsByPath(DbTable* table, FourCC test, const WChar* path);

// The busy value: the reader works on a row or a scan is active.
int LibraryBusyNow(const LibraryHost* h);

// The host's open table, or null (no database, never opened, or the library off).
DbTable* LibraryHostTable(LibraryHost* h, FourCC id);

// Scan and import (library_scan.cpp). The import's row: the stored playlist's, or for a
// reader that keeps no list (a cue sheet) the last item's; `stored` tells which. The host's
// slot answers only a stored playlist's row.
int LibraryImportPlaylistRow(Node* host, const FourCC* classes, size_t count, Node* stream, const WChar* url,
                             const uint8_t* probe, size_t probeLength, int refresh, int* stored);
int LibraryHostImportPlaylist(Node* host, const FourCC* classes, size_t count, Node* stream, const WChar* url,
                              const uint8_t* probe, size_t probeLength, int refresh);
int LibraryOnReaderLoaded(void* user);
// Stops the walk: every open listing released, no current source.
void LibraryScanStopWalk(LibraryHost* h);
