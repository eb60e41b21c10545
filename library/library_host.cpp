// The library host DBHS and its views DBHB: opening the database at the first view, the
// host following the player, listeners with their notifications, the library lock, the state
// row, and the slots through which the player reaches them (library_view.h). Items, filters,
// cells and scan sources have files of their own (library_*.cpp).
#include "library/library_host.h"

#include "library/library_host_internal.h"

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <new>
#include <vector>

#include "engine/format_manager.h"
#include "engine/format_reader.h"
#include "engine/meta_facts.h"
#include "engine/meta_reader.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "library/db_internal.h"
#include "platform/file_stream.h"
#include "platform/folders.h"
#include "runtime/context_global.h"
#include "runtime/errors.h"
#include "runtime/url.h"
#include "runtime/sync.h"

namespace {

// What the host reads of the player, the singleton of class "PLAY" (named here: library/
// does not include player/).
constexpr int kHostPlayerPlay = 0x32;    // bool "Play"
// The title notification only says that something changed; HostOnPlayerTitle then reads
// kHostPlayerRow to learn the new entry.
constexpr int kHostPlayerTitle = 0xd1;   // notified when the current entry changes
constexpr int kHostPlayerRow = 0xf1;     // the library row of the current entry, -1 none

}  // namespace

// The casts rely on Base being the first member of LibraryHost and LibraryView, so a node's
// address is also its struct's address. They check nothing: a caller that may hold another class
// of node tests with NodeIsA first.
LibraryHost* LibraryAsHost(Node* node) { return reinterpret_cast<LibraryHost*>(node); }
LibraryView* LibraryAsView(Node* node) { return reinterpret_cast<LibraryView*>(node); }

// The host whose lock guards a view's calls; null for a node that is no view.
Node* LibraryViewHost(Node* view) { return view && NodeIsA(view, CLASS_DBHB) ? LibraryAsView(view)->Host : nullptr; }

// The table of an open library, or null (no database, never opened, or the library off).
DbTable* LibraryViewTable(Node* view, FourCC id) {
    LibraryView* v = LibraryAsView(view);
    // Three states give null here: a view without a database, the context's database flag cleared
    // because the library is off, and a database node that was not opened. The flag is read on
    // each call, so switching the library off takes effect for views that already exist.
    if (!v->Database || !NodeGetContext(view)->Database || !reinterpret_cast<Database*>(v->Database)->Opened)
        return nullptr;
    Node* table = DatabaseFindTable(v->Database, id);
    return table ? AsTable(table) : nullptr;
}

DbColumn* LibraryViewColumn(Node* view, FourCC table, FourCC column) {
    DbTable* t = LibraryViewTable(view, table);
    return t ? DbTableFindColumn(t, column) : nullptr;
}

// A text fits a cell whole (511 bytes of UTF-8).
bool LibraryFitsCell(const WChar* text) {
    // Both lengths are tested because one UTF-16 unit can take several bytes. 300 letters "é" pass
    // the first test but need 600 bytes and fail the second. The length test also comes first so
    // that overlong text is turned away before it is converted.
    char utf8[2 * DB_TEXT_MAX];
    return StrLen(text) < DB_TEXT_MAX && DbWideToUtf8(text, utf8, sizeof(utf8)) < DB_TEXT_MAX;
}

bool LibraryIsView(Node* view) { return view && NodeIsA(view, CLASS_DBHB); }

// The pointer leads into the listener array itself, so it holds only until a listener is added or
// removed. The caller keeps the list from changing while it uses the result.
LibraryListener* LibraryViewListener(Node* view, int id) {
    LibraryView* v = LibraryAsView(view);
    for (LibraryListener* l = ArrayBegin<LibraryListener>(&v->Listeners); l != ArrayEnd<LibraryListener>(&v->Listeners); ++l)
        if (l->Id == id)
            return l;
    return nullptr;
}

namespace {

// Row 0 counts as no row throughout, which is why searches start at 1 and 0 can mean "none". The
// sign is tested before the cast, since -1 would otherwise become a huge unsigned number. A row in
// range may still be deleted; DbTableIsLive tells that.
bool HostRowValid(DbTable* table, int row) { return table && row > 0 && uint32_t(row) < table->RowCount; }

// The state is the first live row of the table, found by walking up from row 1. A null table and a
// table without live rows both give 0, so callers need just one test.
uint32_t HostStateRow(DbTable* state) {
    if (!state)
        return 0;
    for (uint32_t row = 1; row < state->RowCount; ++row)
        if (DbTableIsLive(state, row))
            return row;
    return 0;
}

// Calls the listeners (all but `except`) with the event; a callback may add or remove
// listeners, so the list is copied first. The library lock is not held.
void ViewCallListenersNow(Node* view, int except, int event) {
    LibraryView* v = LibraryAsView(view);
    std::vector<LibraryListener> copy;
    {
        // The list lock is held for the copy alone. Callbacks run after it is released, so one
        // that adds or removes a listener does not change the array being walked. Only Id, User
        // and Callback of the copy are used; the Filter and Sort storage still belongs to the
        // list.
        LockHolder hold(v->ListLock);
        copy.assign(ArrayBegin<LibraryListener>(&v->Listeners), ArrayEnd<LibraryListener>(&v->Listeners));
    }
    for (const LibraryListener& l : copy)
        if (l.Id != except && l.Callback)
            l.Callback(l.User, event);
}


// Frees what the entry owns, not the entry, which lies inside the view's listener array and is
// removed by the caller afterwards.
void ListenerFree(LibraryListener* l) {
    ArrayFree(&l->Filter);
    ArrayFree(&l->Sort);
}

int HostPlayerInt(Node* player, int id, int fallback) {
    int value = fallback;
    // The value is dropped on any nonzero result, so a getter that fails cannot leave a half-meant
    // number behind.
    if (NodeGet(player, id, &value, sizeof(value)) != 0)
        return fallback;
    return value;
}

// One play of the current row: PLYC up by one within 16 bits, PLYD now.
void HostCountPlay(LibraryHost* h) {
    Node* table = h->Database ? DatabaseFindTable(h->Database, FCC("DICT")) : nullptr;
    // The row was noted when the player changed entry and may have been deleted since, so it is
    // tested for being live before its cells are written. When this returns early Counted stays 0,
    // and a later Play notification tries again.
    if (!table || !NodeGetContext(&h->Base)->Database || h->PlayerRow <= 0 ||
        !DbTableIsLive(AsTable(table), uint32_t(h->PlayerRow)))
        return;
    DbTable* items = AsTable(table);
    DbColumn* plays = DbTableFindColumn(items, FCC("PLYC"));
    // The mask makes the count wrap: 41 becomes 42, but 65535 becomes 0.
    DbColumnSetInt(plays, uint32_t(h->PlayerRow), (DbColumnGetInt(plays, uint32_t(h->PlayerRow)) + 1) & 0xffff);
    DbColumnSetInt(DbTableFindColumn(items, FCC("PLYD")), uint32_t(h->PlayerRow), uint32_t(DateNow()));
    h->Counted = 1;
}

// The player is read before the library lock is taken (its locks come first).
int HostOnPlayerTitle(void* user) {
    LibraryHost* h = static_cast<LibraryHost*>(user);
    const int row = HostPlayerInt(h->Player, kHostPlayerRow, LIBRARY_NO_ROW);
    const int play = HostPlayerInt(h->Player, kHostPlayerPlay, 0);
    LibraryLockScope lock(&h->Base);
    // A title notification for the row already noted changes nothing, so Counted keeps its value
    // and the same entry is not counted twice.
    if (row == h->PlayerRow)
        return 0;
    h->PlayerRow = row;
    h->Counted = 0;
    h->PlayerPlay = play;
    // If the player is already playing when the entry changes, the play is counted here. If it is
    // stopped, Counted stays 0 and HostOnPlayerPlay counts the play once it starts.
    if (h->PlayerPlay && row != LIBRARY_NO_ROW)
        HostCountPlay(h);
    return 0;
}

int HostOnPlayerPlay(void* user) {
    LibraryHost* h = static_cast<LibraryHost*>(user);
    const int play = HostPlayerInt(h->Player, kHostPlayerPlay, 0);
    LibraryLockScope lock(&h->Base);
    h->PlayerPlay = play;
    // Counted makes pause and resume one play: the first start sets it, the pause leaves it alone,
    // and the second start finds it set. Only a change of row clears it.
    if (h->PlayerPlay && h->PlayerRow != LIBRARY_NO_ROW && !h->Counted)
        HostCountPlay(h);
    return 0;
}

int HostOnPlayerLoaded(void* user) {
    LibraryHost* h = static_cast<LibraryHost*>(user);
    LibraryUpdateItemFromTags(&h->Base, h->Player, 0);
    return 0;
}

// ---- DBHB slots ----

int ViewAddListener(Node* view, void* user, LibraryListenerFn callback, int* id) {
    LibraryLockScope lock(LibraryViewHost(view));
    LibraryView* v = LibraryAsView(view);
    // The list lock is taken inside the library lock. Keep this order wherever both are needed, or
    // two threads could each wait for the other.
    LockHolder hold(v->ListLock);
    // Ids stay unique: one above the highest in the list.
    int next = 1;
    // With ids 1 and 3 in the list the next is 4. Removing the highest frees its number for reuse,
    // so an id means nothing once its listener is removed. Ids start at 1, which lets 0 stand for
    // a failed add and, as `except`, for leaving nobody out.
    for (const LibraryListener* l = ArrayBegin<LibraryListener>(&v->Listeners); l != ArrayEnd<LibraryListener>(&v->Listeners); ++l)
        if (l->Id >= next)
            next = l->Id + 1;
    // Zeroing the entry gives the new listener no filter, no sort keys and no limit.
    LibraryListener entry{};
    entry.Id = next;
    entry.User = user;
    entry.Callback = callback;
    if (!ArrayAppend(&v->Listeners, &entry, sizeof(entry), 0)) {
        *id = 0;
        return ERR_OUTOFMEMORY;
    }
    *id = next;
    return 0;
}

int ViewGetItemPath(Node* view, int row, WChar* out, size_t capacity) {
    LibraryLockScope lock(LibraryViewHost(view));
    DbTable* items = LibraryViewTable(view, FCC("DICT"));
    if (!items) {
        // A capacity of 0 means there is no room even for the terminator, so nothing is written
        // then.
        if (capacity)
            out[0] = 0;
        return ERR_INVALIDPARAM;
    }
    // A row outside the table is passed on as row 0, so a negative number never reaches the column
    // calls as a huge unsigned one. A deleted row inside the table is not filtered out here.
    LibraryGetItemPath(items, HostRowValid(items, row) ? uint32_t(row) : 0, out, capacity);
    return 0;
}

int ViewAddItem(Node* view, const WChar* path, int create, int start, int notify) {
    LibraryLockScope lock(LibraryViewHost(view));
    DbTable* items = LibraryViewTable(view, FCC("DICT"));
    if (!items)
        return LIBRARY_NO_ROW;
    // The 0 after `create` is skipLookup: an item already in the library is looked up before a new
    // one is made.
    return LibraryAddItem(LibraryAsView(view)->Host, items, path, create, 0, start, notify);
}

int ViewIsItemValid(Node* view, int row) {
    LibraryLockScope lock(LibraryViewHost(view));
    DbTable* items = LibraryViewTable(view, FCC("DICT"));
    return HostRowValid(items, row) && DbTableIsLive(items, uint32_t(row)) ? 1 : 0;
}

int ViewGetItemInt(Node* view, int row, FourCC column, int* value) {
    LibraryLockScope lock(LibraryViewHost(view));
    DbColumn* c = LibraryViewColumn(view, FCC("DICT"), column);
    *value = c && row > 0 ? int(DbColumnGetInt(c, uint32_t(row))) : 0;
    // Only a missing column or library is an error. Row -1 on a known column gives the value 0 and
    // the result 0, so the result does not tell whether the row exists.
    return c ? 0 : ERR_INVALIDPARAM;
}

int ViewSetItemInt(Node* view, int row, FourCC column, int value) {
    LibraryLockScope lock(LibraryViewHost(view));
    DbColumn* c = LibraryViewColumn(view, FCC("DICT"), column);
    // Unlike the getter, the setter refuses a row of 0 or below, since there is no cell to write.
    if (!c || row <= 0)
        return ERR_INVALIDPARAM;
    return DbColumnSetInt(c, uint32_t(row), uint32_t(value));
}

int ViewGetListArray(Node* view, int row, FourCC column, Array* out) {
    LibraryLockScope lock(LibraryViewHost(view));
    DbColumn* c = LibraryViewColumn(view, FCC("PLST"), column);
    if (!c || row <= 0) {
        // The caller's array is emptied on failure, so values from an earlier call are not taken
        // for this row's.
        ArrayClear(out);
        return ERR_INVALIDPARAM;
    }
    DbColumnGetArray(c, uint32_t(row), out);
    return 0;
}

int ViewSetStateArray(Node* view, FourCC column, const Array* values) {
    LibraryLockScope lock(LibraryViewHost(view));
    DbTable* state = LibraryViewTable(view, FCC("DBST"));
    const uint32_t row = HostStateRow(state);
    // Nothing is created here: without a live state row the call fails and the values are not
    // kept.
    if (!row)
        return ERR_DATANOTFOUND;
    return DbColumnSetArray(DbTableFindColumn(state, column), row, values);
}

int ViewSetNowPlaying(Node* view, int index, int audio, int video, int subtitle, int positionNum, int positionDen) {
    LibraryLockScope lock(LibraryViewHost(view));
    DbTable* state = LibraryViewTable(view, FCC("DBST"));
    const uint32_t row = HostStateRow(state);
    if (!row)
        return ERR_DATANOTFOUND;
    // The stream numbers keep their low 8 bits: -1 is stored as 255.
    const struct {
        const char* Column;
        int Value;
    } cells[] = {{"NPIX", index}, {"NPAU", audio & 0xff}, {"NPVI", video & 0xff},
                 {"NPSU", subtitle & 0xff}, {"NPPN", positionNum}, {"NPPD", positionDen}};
    for (const auto& cell : cells) {
        // The first letter goes into the lowest byte: "NPIX" is 4E 50 49 58 and becomes
        // 0x5849504E. Each character passes through uint8_t to avoid sign extension, and the last
        // is widened to 32 bits before its shift so that it cannot overflow an int.
        const FourCC id = FourCC(uint8_t(cell.Column[0]) | uint8_t(cell.Column[1]) << 8 | uint8_t(cell.Column[2]) << 16 |
                                 uint32_t(uint8_t(cell.Column[3])) << 24);
        const int r = DbColumnSetInt(DbTableFindColumn(state, id), row, uint32_t(cell.Value));
        // The cells are written one by one without rollback: if the fourth fails, the first three
        // keep their new values.
        if (r < 0)
            return r;
    }
    return 0;
}

int ViewCreate(Node* view) {
    LibraryAsView(view)->ListLock = LockCreate();
    return LibraryAsView(view)->ListLock ? 0 : ERR_OUTOFMEMORY;
}

void ViewDelete(Node* view) {
    LibraryView* v = LibraryAsView(view);
    // Each entry's own arrays go first, because freeing the list takes away the only pointers to
    // them. The lock goes last.
    for (LibraryListener* l = ArrayBegin<LibraryListener>(&v->Listeners); l != ArrayEnd<LibraryListener>(&v->Listeners); ++l)
        ListenerFree(l);
    ArrayFree(&v->Listeners);
    LockDestroy(v->ListLock);
    v->ListLock = nullptr;
}

// ---- DBHS slots ----

// The host's own notification that listener calls made off the user-interface thread wait
// for it (not a parameter: only the host subscribes to it).
constexpr int kHostPostedEvents = 0x1f0;

int HostOnPostedEvents(void* user) {
    LibraryHost* h = static_cast<LibraryHost*>(user);
    std::vector<LibraryDeferred> posted;
    {
        // The batch is swapped out under the lock and delivered after it is released, so callbacks
        // may use the library freely. Calls posted meanwhile land in the emptied vector and wait
        // for their own notification.
        LockHolder hold(h->LibraryLock);
        posted.swap(h->State->Posted);
    }
    for (const LibraryDeferred& d : posted)
        ViewCallListenersNow(d.View, d.Except, d.Event);
    return 0;
}

Node* HostGetView(Node* host, int viewId) {
    LibraryHost* h = LibraryAsHost(host);
    Context* ctx = NodeGetContext(host);
    LibraryLockScope lock(host);
    // The player is looked up only until one has been found. Finding none is no error: the view is
    // still made, and the next call looks again.
    Node* player = h->Player ? nullptr : ContextFindNode(ctx, FCC("PLAY"));
    if (!h->Database) {
        // The library is opened at its first view, whether or not a player exists yet.
        Node* database = ContextFindNode(ctx, CLASS_QYDB);
        // h->Database is set only after a successful open, so a failed one leaves it null and the
        // next request tries again.
        if (!database || DatabaseOpen(database) < 0)
            return nullptr;
        h->Database = database;
    }
    if (!h->Reader) {
        // A missing metadata reader does not stop the view from being made; a later call tries to
        // create it again.
        h->Reader = NodeCreateOfClass(ctx, ClassFind(ctx, CLASS_MTRD));
        if (h->Reader)
            NodeSubscribe(h->Reader, FMNG_LOADED, LibraryOnReaderLoaded, h);
    }
    // Subscribing only while h->Player is null keeps each callback to one subscription however
    // many views are requested. HostDelete undoes the same three.
    if (!h->Player && player) {
        h->Player = player;
        NodeSubscribe(h->Player, FMNG_LOADED, HostOnPlayerLoaded, h);
        NodeSubscribe(h->Player, kHostPlayerPlay, HostOnPlayerPlay, h);
        NodeSubscribe(h->Player, kHostPlayerTitle, HostOnPlayerTitle, h);
        h->PlayerRow = LIBRARY_NO_ROW;
    }
    // One view exists per id: asking again for the same id returns the same node. The host owns it
    // until HostDelete, so callers do not delete it.
    for (const LibraryViewEntry* e = ArrayBegin<LibraryViewEntry>(&h->Views); e != ArrayEnd<LibraryViewEntry>(&h->Views); ++e)
        if (e->Id == viewId)
            return e->View;
    Node* view = NodeCreateOfClass(ctx, ClassFind(ctx, CLASS_DBHB));
    if (!view)
        return nullptr;
    // ViewCreate knows neither of these, so they are set before the view is handed out. Host is
    // what the view's calls find their lock through.
    LibraryAsView(view)->Host = host;
    LibraryAsView(view)->Database = h->Database;
    const LibraryViewEntry entry{viewId, view};
    if (!ArrayAppend(&h->Views, &entry, sizeof(entry), 0)) {
        // A view missing from the list would not be found by HostDelete, so it is deleted at once.
        NodeDelete(view);
        return nullptr;
    }
    return view;
}

int HostCreate(Node* host) {
    LibraryHost* h = LibraryAsHost(host);
    h->LibraryLock = LockCreate();
    h->State = new (std::nothrow) LibraryHostState;
    if (!h->LibraryLock || !h->State)
        return ERR_OUTOFMEMORY;
    // Row 0 and level 0 are numbers too, so "none" has to be written as -1. LibraryBusyNow would
    // otherwise take the reader for busy.
    h->ReaderRow = -1;
    h->SourceRow = -1;
    h->FolderLevel = -1;
    h->PlayerRow = -1;
    h->CheckPending = 1;
    h->ScanActive = NodeGetContext(host)->Database ? 1 : 0;
    // Must follow ReaderRow and ScanActive, which LibraryBusyNow reads. Starting from the true
    // value keeps the first lock release from announcing a change that did not happen.
    h->BusyNotified = LibraryBusyNow(h);
    NodeSubscribe(host, kHostPostedEvents, HostOnPostedEvents, h);
    return 0;
}

void HostDelete(Node* host) {
    LibraryHost* h = LibraryAsHost(host);
    // The subscriptions carry `h`, so they are undone before anything they use is taken apart.
    // This happens before the host's locks are taken.
    if (h->Player) {
        NodeUnsubscribe(h->Player, FMNG_LOADED, HostOnPlayerLoaded, h);
        NodeUnsubscribe(h->Player, kHostPlayerPlay, HostOnPlayerPlay, h);
        NodeUnsubscribe(h->Player, kHostPlayerTitle, HostOnPlayerTitle, h);
    }
    NodeUnsubscribe(host, kHostPostedEvents, HostOnPostedEvents, h);
    {
        // The locks are taken directly, in the same order as LibraryLockScope takes them. A scope
        // would deliver queued notifications as it ends, which is not wanted while the views are
        // being deleted.
        LockHolder registry(NodeGetContext(host)->RegistryLock);
        LockHolder hold(h->LibraryLock);
        if (h->State) {
            // Nothing waiting is delivered to views about to go.
            h->State->Queue.clear();
            h->State->Posted.clear();
            LibraryScanStopWalk(h);
        }
        for (LibraryViewEntry* e = ArrayBegin<LibraryViewEntry>(&h->Views); e != ArrayEnd<LibraryViewEntry>(&h->Views); ++e)
            NodeDelete(e->View);
        ArrayFree(&h->Views);
        if (h->Reader) {
            // Unsubscribed before deletion, as with the player, so that no load report reaches a
            // host being taken apart.
            NodeUnsubscribe(h->Reader, FMNG_LOADED, LibraryOnReaderLoaded, h);
            NodeDelete(h->Reader);
        }
        h->Reader = nullptr;
        h->ReaderRow = -1;
        h->Database = nullptr;
        h->Player = nullptr;
    }
    // The block above has ended, so both locks are released before the state is freed and the
    // library lock destroyed. With State null, a later LibraryLockScope on this host does nothing.
    delete h->State;
    h->State = nullptr;
    LockDestroy(h->LibraryLock);
    h->LibraryLock = nullptr;
}

}  // namespace

// ---- The library lock ----

void LibraryCallListeners(Node* view, int except, int event) { LibraryDefer(LibraryAsView(view)->Host, view, except, event); }

// The host is a singleton class, so looking up the class is enough to find it.
Node* LibraryHostOf(Context* ctx) { return ctx ? ContextFindNode(ctx, CLASS_DBHS) : nullptr; }

bool LibraryParseDecimal(const WChar* text, uint32_t* value) {
    uint64_t n = 0;
    int digits = 0;
    while (*text == u' ')
        ++text;
    // Stopping as soon as n passes 32 bits keeps the 64-bit sum from overflowing however long the
    // digits run. "4294967295" is accepted and "4294967296" refused. Reading ends at the first
    // other character, so "12abc" gives 12, while "-1" has no leading digit and fails. On failure
    // *value is left untouched.
    for (; *text >= u'0' && *text <= u'9' && n <= 0xffffffffu; ++text, ++digits)
        n = n * 10 + uint64_t(*text - u'0');
    if (!digits || n > 0xffffffffu)
        return false;
    *value = uint32_t(n);
    return true;
}

bool LibraryCellIs(DbColumn* column, uint32_t row, const WChar* text, bool prefix) {
    char want[2 * DB_TEXT_MAX];
    const size_t length = DbWideToUtf8(text, want, sizeof(want));
    size_t size = 0;
    const auto* cell = reinterpret_cast<const char*>(DbColumnRowGet(column, row, &size));
    // A cell without data equals empty text and nothing else.
    if (!cell)
        return length == 0;
    // The prefix test compares bytes, not folder names: "/music" also matches "/music2/a", while
    // "/music/" does not. A caller that means a folder ends the text with its separator.
    return prefix ? strncmp(cell, want, length) == 0 : strcmp(cell, want) == 0;
}

std::vector<uint32_t> LibraryRowsByPath(DbTable* table, FourCC test, const WChar* path) {
    Array program{}, rows{};
    QueryAppendField(&program, FCC("PATH"));
    QueryAppendToken(&program, test);
    QueryAppendText(&program, path);
    std::vector<uint32_t> out;
    // A failed query gives an empty result, the same as finding nothing; the two arrays are freed
    // either way.
    if (DbTableQuery(table, &rows, &program, nullptr) == 0) {
        // The query finds paths without case; a path names its file byte for byte.
        DbColumn* column = DbTableFindColumn(table, FCC("PATH"));
        // A query for "/Music/a" may also bring the row of "/music/a", which the byte comparison
        // drops. For the STAR test only the beginning of the cell has to match.
        for (const uint32_t* row = ArrayBegin<uint32_t>(&rows); row != ArrayEnd<uint32_t>(&rows); ++row)
            if (LibraryCellIs(column, *row, path, test == FCC("STAR")))
                out.push_back(*row);
    }
    ArrayFree(&program);
    ArrayFree(&rows);
    return out;
}

// Either a row in the metadata reader or an active scan is enough to be busy.
int LibraryBusyNow(const LibraryHost* h) { return h->ReaderRow != LIBRARY_NO_ROW || h->ScanActive ? 1 : 0; }

DbTable* LibraryHostTable(LibraryHost* h, FourCC id) {
    // The same conditions as in LibraryViewTable, but a null host is accepted and gives null.
    if (!h || !h->Database || !NodeGetContext(&h->Base)->Database || !reinterpret_cast<Database*>(h->Database)->Opened)
        return nullptr;
    Node* table = DatabaseFindTable(h->Database, id);
    return table ? AsTable(table) : nullptr;
}

LibraryLockScope::LibraryLockScope(Node* host)
    : Host(host && NodeIsA(host, CLASS_DBHS) && LibraryAsHost(host)->State ? LibraryAsHost(host) : nullptr) {
    // With a null node, another class or a host without state, the scope takes no lock. Callers
    // can therefore open it before checking their arguments, but must still check them.
    if (!Host)
        return;
    // The class registry's lock comes first: the library looks classes up under its lock, and
    // the registry creates singletons (the player, which asks for its view) under its own.
    LockEnter(NodeGetContext(host)->RegistryLock);
    LockEnter(Host->LibraryLock);
    // Depth is changed only while the library lock is held. Scopes nest on one thread, so the lock
    // must be one that its owner can enter again.
    ++Host->State->Depth;
}

LibraryLockScope::~LibraryLockScope() {
    if (!Host)
        return;
    LibraryHostState* s = Host->State;
    std::vector<LibraryDeferred> due;
    // Only the outermost scope delivers. In LibraryTableCommit the depth is 1, LibraryDefer raises
    // it to 2 and queues, its end brings it back to 1 and sends nothing; the commit's own end
    // reaches 0 and takes the queue.
    if (--s->Depth == 0) {
        const int busy = LibraryBusyNow(Host);
        // Busy is compared with the value last announced, so work that starts and ends within one
        // outermost scope causes no notification.
        if (busy != Host->BusyNotified) {
            Host->BusyNotified = busy;
            s->Queue.push_back({nullptr, 0, LIBRARY_BUSY});
        }
        due.swap(s->Queue);
    }
    // Listeners run on the user-interface thread: another thread's calls are posted there.
    Context* ctx = NodeGetContext(&Host->Base);
    const bool offUi = ctx->NotifyPoster && ThreadGetCurrentId() != ctx->UiThreadId;
    bool posted = false;
    if (offUi)
        for (const LibraryDeferred& d : due)
            if (d.View) {
                // Posted is shared with HostOnPostedEvents, so it is filled before the lock is
                // released. Entries without a view are left out because NodeNotifyOnUiThread
                // carries them below.
                s->Posted.push_back(d);
                posted = true;
            }
    Node* host = &Host->Base;
    // Both locks are released, in reverse order, before anything is called. `due` is local, so a
    // callback may enter the library again and queue more without disturbing this loop.
    LockLeave(Host->LibraryLock);
    LockLeave(NodeGetContext(host)->RegistryLock);
    for (const LibraryDeferred& d : due) {
        if (!d.View)
            NodeNotifyOnUiThread(host, d.Event);
        else if (!offUi)
            ViewCallListenersNow(d.View, d.Except, d.Event);
    }
    // One notification covers the whole batch, since HostOnPostedEvents takes everything posted so
    // far.
    if (posted)
        NodeNotifyOnUiThread(host, kHostPostedEvents);
}

void LibraryDefer(Node* host, Node* view, int except, int event) {
    // If no other scope is open, the end of this one delivers the event, so a lone call reaches
    // the listeners before it returns.
    LibraryLockScope lock(host);
    if (!host || !NodeIsA(host, CLASS_DBHS) || !LibraryAsHost(host)->State) {
        // Without a working host there is no queue to wait in, so the event goes out at once: to
        // the view's listeners or, with no view, to subscribers of the node itself.
        if (view)
            ViewCallListenersNow(view, except, event);
        else if (host)
            NodeNotify(host, event);
        return;
    }
    std::vector<LibraryDeferred>& queue = LibraryAsHost(host)->State->Queue;
    // A listener hears of the same change once per release of the lock; the host's own
    // notifications each count.
    if (view)
        for (const LibraryDeferred& d : queue)
            if (d.View == view && d.Except == except && d.Event == event)
                return;
    queue.push_back({view, except, event});
}

void LibraryDeferNotify(Node* host, int id) { LibraryDefer(host, nullptr, 0, id); }

int LibraryGetBusy(Node* host, int, void* out, size_t size) {
    // The size is checked before the write, because the value is stored as a whole int.
    if (size != sizeof(int))
        return ERR_INVALIDPARAM;
    LibraryLockScope lock(host);
    *static_cast<int*>(out) = LibraryBusyNow(LibraryAsHost(host));
    return 0;
}

void LibraryNotifyViews(Node* host) {
    LibraryHost* h = LibraryAsHost(host);
    // Holding the scope around the loop queues the event for all views first; the callbacks run
    // after the loop, when the Views array is no longer being walked.
    LibraryLockScope lock(host);
    for (const LibraryViewEntry* e = ArrayBegin<LibraryViewEntry>(&h->Views); e != ArrayEnd<LibraryViewEntry>(&h->Views); ++e)
        LibraryDefer(host, e->View, 0, LIBRARY_EVENT_CONTENT);
}

int LibraryTableCommit(DbTable* table, Node* view, int listenerId, uint32_t row) {
    LibraryLockScope lock(LibraryViewHost(view));
    const int r = DbTableCommitRow(table, row, 1);
    // A refused row would otherwise stay pending with nobody to commit it. The caller must not use
    // its number after an error.
    if (r < 0)
        DbTableDiscardRow(table, row);
    // The call is only queued here, because the scope above is still open. Listeners hear of it
    // once the lock is released and can read the table then. A null view means no lock and no
    // notification.
    if (view)
        LibraryCallListeners(view, listenerId, LIBRARY_EVENT_CONTENT);
    return r;
}

int LibraryTableReplace(DbTable* table, Node* view, int listenerId, uint32_t live, uint32_t pending) {
    LibraryLockScope lock(LibraryViewHost(view));
    const int r = DbTableReplaceRow(table, live, pending, 1);
    // Only the pending row is discarded; this function does not delete the live one.
    if (r < 0)
        DbTableDiscardRow(table, pending);
    if (view)
        LibraryCallListeners(view, listenerId, LIBRARY_EVENT_CONTENT);
    return r;
}

int LibraryViewRemoveListener(Node* view, int id) {
    LibraryLockScope lock(LibraryViewHost(view));
    if (!view || !NodeIsA(view, CLASS_DBHB))
        return ERR_INVALIDPARAM;
    LibraryView* v = LibraryAsView(view);
    LockHolder hold(v->ListLock);
    LibraryListener* begin = ArrayBegin<LibraryListener>(&v->Listeners);
    const size_t count = ArrayCount<LibraryListener>(&v->Listeners);
    for (size_t i = 0; i < count; ++i)
        if (begin[i].Id == id) {
            // The entry's filter and sort keys are freed before its bytes are removed. ArrayRemove
            // takes a byte offset and length, hence the multiplication, and the search ends there
            // because the array has changed.
            ListenerFree(&begin[i]);
            ArrayRemove(&v->Listeners, i * sizeof(LibraryListener), sizeof(LibraryListener));
            if (ArraySize(&v->Listeners) == 0)
                ArrayFree(&v->Listeners);
            return 0;
        }
    return ERR_DATANOTFOUND;
}

namespace {

int HostViewGetStateArray(Node* view, FourCC column, Array* out) {
    LibraryLockScope lock(LibraryViewHost(view));
    // Clearing first leaves the caller an empty array on each of the error returns below.
    ArrayClear(out);
    if (!view || !NodeIsA(view, CLASS_DBHB))
        return ERR_DATANOTFOUND;
    DbTable* state = LibraryViewTable(view, FCC("DBST"));
    const uint32_t row = HostStateRow(state);
    if (!row)
        return ERR_DATANOTFOUND;
    DbColumnGetArray(DbTableFindColumn(state, column), row, out);
    return 0;
}

int HostViewGetNowPlaying(Node* view, int* index, int* audio, int* video, int* subtitle,
                          int* positionNum, int* positionDen) {
    LibraryLockScope lock(LibraryViewHost(view));
    *index = *audio = *video = *subtitle = *positionNum = *positionDen = 0;
    if (!view || !NodeIsA(view, CLASS_DBHB))
        return ERR_DATANOTFOUND;
    DbTable* state = LibraryViewTable(view, FCC("DBST"));
    const uint32_t row = HostStateRow(state);
    if (!row)
        return ERR_DATANOTFOUND;
    // The parameter type accepts only four-letter literals, five characters with the terminator,
    // which is what a column id needs.
    auto get = [&](const char (&id)[5]) { return int(DbColumnGetInt(DbTableFindColumn(state, FCC(id)), row)); };
    // A stored 255 reads as -1 for the index and the audio and video streams.
    auto unknown = [](int v) { return v == 255 ? -1 : v; };
    *index = unknown(get("NPIX"));
    *audio = unknown(get("NPAU"));
    *video = unknown(get("NPVI"));
    *subtitle = get("NPSU");
    *positionNum = get("NPPN");
    *positionDen = get("NPPD");
    return 0;
}

// A text cell of an item; KEYW reads a keyword row's title.
int ViewGetItemText(Node* view, int row, FourCC column, WChar* out, size_t capacity) {
    // For this column `row` counts in the keyword table, not among the items, so an item's row
    // number must not be passed with it.
    if (column == FCC("KEYW"))
        return LibraryViewGetText(view, FCC("KWDS"), row, FCC("TIT2"), out, capacity);
    return LibraryViewGetText(view, FCC("DICT"), row, column, out, capacity);
}

}  // namespace

// DBHS is a singleton while DBHB is not, which lets HostGetView create one view per id. A new slot
// needs both its vtable member and its NM_SLOT entry here.
const NodeMeta LibraryClassTable[] = {
    NM_CLASS(CLASS_DBHS),
    NM_SIZE(sizeof(LibraryHost)),
    NM_VTABLESIZE(sizeof(LibraryHostVtable)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_STRING(CLASS_STRING_SECTION, u"Database"),
    NM_CREATE(HostCreate),
    NM_DELETE(HostDelete),
    NM_PARAM(LIBRARY_BUSY, TYPE_BOOL | PFLAG_READONLY | PFLAG_NOTIFY),
    NM_GET(LIBRARY_BUSY, LibraryGetBusy),
    NM_PARAM(LIBRARY_SCOUT, TYPE_EVENT | PFLAG_NOTIFY),
    NM_PARAM(LIBRARY_SCAN, TYPE_EVENT | PFLAG_NOTIFY),
    NM_SLOT(LibraryHostVtable, GetView, HostGetView),
    NM_SLOT(LibraryHostVtable, ImportPlaylist, LibraryHostImportPlaylist),
    NM_SLOT(LibraryHostVtable, ScanStep, LibraryHostScanStep),
    NM_END_NEXT(CLASS_NODE),

    NM_CLASS(CLASS_DBHB),
    NM_SIZE(sizeof(LibraryView)),
    NM_VTABLESIZE(sizeof(LibraryViewVtable)),
    NM_CREATE(ViewCreate),
    NM_DELETE(ViewDelete),
    NM_SLOT(LibraryViewVtable, AddListener, ViewAddListener),
    NM_SLOT(LibraryViewVtable, GetItemPath, ViewGetItemPath),
    NM_SLOT(LibraryViewVtable, AddItem, ViewAddItem),
    NM_SLOT(LibraryViewVtable, IsItemValid, ViewIsItemValid),
    NM_SLOT(LibraryViewVtable, GetItemInt, ViewGetItemInt),
    NM_SLOT(LibraryViewVtable, SetItemInt, ViewSetItemInt),
    NM_SLOT(LibraryViewVtable, GetListArray, ViewGetListArray),
    NM_SLOT(LibraryViewVtable, SetStateArray, ViewSetStateArray),
    NM_SLOT(LibraryViewVtable, SetNowPlaying, ViewSetNowPlaying),
    NM_SLOT(LibraryViewVtable, GetStateArray, HostViewGetStateArray),
    NM_SLOT(LibraryViewVtable, GetNowPlaying, HostViewGetNowPlaying),
    NM_SLOT(LibraryViewVtable, GetItemText, ViewGetItemText),
    NM_END_NEXT(CLASS_NODE),

    DB_DATABASE_CLASS_ENTRIES,
};
