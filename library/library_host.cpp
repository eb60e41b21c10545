// The library host DBHS and its views DBHB: opening the database at the first view, items
// and their paths, keywords, listeners with their notifications, the state row, and the
// slots through which the player reaches them (library_view.h).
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
constexpr int kHostPlayerTitle = 0xd1;   // notified when the current entry changes
constexpr int kHostPlayerRow = 0xf1;     // the library row of the current entry, -1 none
constexpr size_t kHostUrlChars = 1024;
constexpr size_t kHostTagChars = 512;
// Paths are split into buffers this large; a part that does not fit a cell is refused whole.
constexpr size_t kHostSplitChars = 2048;

LibraryHost* AsHost(Node* node) { return reinterpret_cast<LibraryHost*>(node); }
LibraryView* AsView(Node* node) { return reinterpret_cast<LibraryView*>(node); }

// The host whose lock guards a view's calls; null for a node that is no view.
Node* ViewHostOf(Node* view) { return view && NodeIsA(view, CLASS_DBHB) ? AsView(view)->Host : nullptr; }

// The table of an open library, or null (no database, never opened, or the library off).
DbTable* ViewTable(Node* view, FourCC id) {
    LibraryView* v = AsView(view);
    if (!v->Database || !NodeGetContext(view)->Database || !reinterpret_cast<Database*>(v->Database)->Opened)
        return nullptr;
    Node* table = DatabaseFindTable(v->Database, id);
    return table ? AsTable(table) : nullptr;
}

DbColumn* ViewColumn(Node* view, FourCC table, FourCC column) {
    DbTable* t = ViewTable(view, table);
    return t ? DbTableFindColumn(t, column) : nullptr;
}

bool HostRowValid(DbTable* table, int row) { return table && row > 0 && uint32_t(row) < table->RowCount; }

// A text fits a cell whole (511 bytes of UTF-8).
bool HostFitsCell(const WChar* text) {
    char utf8[2 * DB_TEXT_MAX];
    return StrLen(text) < DB_TEXT_MAX && DbWideToUtf8(text, utf8, sizeof(utf8)) < DB_TEXT_MAX;
}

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
    LibraryView* v = AsView(view);
    std::vector<LibraryListener> copy;
    {
        LockHolder hold(v->ListLock);
        copy.assign(ArrayBegin<LibraryListener>(&v->Listeners), ArrayEnd<LibraryListener>(&v->Listeners));
    }
    for (const LibraryListener& l : copy)
        if (l.Id != except && l.Callback)
            l.Callback(l.User, event);
}

// The same call once the library lock is released (at once when nothing holds it, or the view
// has no host).
void ViewCallListeners(Node* view, int except, int event) { LibraryDefer(AsView(view)->Host, view, except, event); }

void ListenerFree(LibraryListener* l) {
    ArrayFree(&l->Filter);
    ArrayFree(&l->Sort);
}

int HostDecimal(const WChar* text) {
    uint32_t value = 0;
    return LibraryParseDecimal(text, &value) && value <= 0x7fffffffu ? int(value) : 0;
}

int HostPlayerInt(Node* player, int id, int fallback) {
    int value = fallback;
    if (NodeGet(player, id, &value, sizeof(value)) != 0)
        return fallback;
    return value;
}

// One play of the current row: PLYC up by one within 16 bits, PLYD now.
void HostCountPlay(LibraryHost* h) {
    Node* table = h->Database ? DatabaseFindTable(h->Database, FCC("DICT")) : nullptr;
    if (!table || !NodeGetContext(&h->Base)->Database || h->PlayerRow <= 0 ||
        !DbTableIsLive(AsTable(table), uint32_t(h->PlayerRow)))
        return;
    DbTable* items = AsTable(table);
    DbColumn* plays = DbTableFindColumn(items, FCC("PLYC"));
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
    if (row == h->PlayerRow)
        return 0;
    h->PlayerRow = row;
    h->Counted = 0;
    h->PlayerPlay = play;
    if (h->PlayerPlay && row != LIBRARY_NO_ROW)
        HostCountPlay(h);
    return 0;
}

int HostOnPlayerPlay(void* user) {
    LibraryHost* h = static_cast<LibraryHost*>(user);
    const int play = HostPlayerInt(h->Player, kHostPlayerPlay, 0);
    LibraryLockScope lock(&h->Base);
    h->PlayerPlay = play;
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
    LibraryLockScope lock(ViewHostOf(view));
    LibraryView* v = AsView(view);
    LockHolder hold(v->ListLock);
    // Ids stay unique: one above the highest in the list.
    int next = 1;
    for (const LibraryListener* l = ArrayBegin<LibraryListener>(&v->Listeners); l != ArrayEnd<LibraryListener>(&v->Listeners); ++l)
        if (l->Id >= next)
            next = l->Id + 1;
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
    LibraryLockScope lock(ViewHostOf(view));
    DbTable* items = ViewTable(view, FCC("DICT"));
    if (!items) {
        if (capacity)
            out[0] = 0;
        return ERR_INVALIDPARAM;
    }
    LibraryGetItemPath(items, HostRowValid(items, row) ? uint32_t(row) : 0, out, capacity);
    return 0;
}

int ViewAddItem(Node* view, const WChar* path, int create, int start, int notify) {
    LibraryLockScope lock(ViewHostOf(view));
    DbTable* items = ViewTable(view, FCC("DICT"));
    if (!items)
        return LIBRARY_NO_ROW;
    return LibraryAddItem(AsView(view)->Host, items, path, create, 0, start, notify);
}

int ViewIsItemValid(Node* view, int row) {
    LibraryLockScope lock(ViewHostOf(view));
    DbTable* items = ViewTable(view, FCC("DICT"));
    return HostRowValid(items, row) && DbTableIsLive(items, uint32_t(row)) ? 1 : 0;
}

int ViewGetItemInt(Node* view, int row, FourCC column, int* value) {
    LibraryLockScope lock(ViewHostOf(view));
    DbColumn* c = ViewColumn(view, FCC("DICT"), column);
    *value = c && row > 0 ? int(DbColumnGetInt(c, uint32_t(row))) : 0;
    return c ? 0 : ERR_INVALIDPARAM;
}

int ViewSetItemInt(Node* view, int row, FourCC column, int value) {
    LibraryLockScope lock(ViewHostOf(view));
    DbColumn* c = ViewColumn(view, FCC("DICT"), column);
    if (!c || row <= 0)
        return ERR_INVALIDPARAM;
    return DbColumnSetInt(c, uint32_t(row), uint32_t(value));
}

int ViewGetListArray(Node* view, int row, FourCC column, Array* out) {
    LibraryLockScope lock(ViewHostOf(view));
    DbColumn* c = ViewColumn(view, FCC("PLST"), column);
    if (!c || row <= 0) {
        ArrayClear(out);
        return ERR_INVALIDPARAM;
    }
    DbColumnGetArray(c, uint32_t(row), out);
    return 0;
}

int ViewSetStateArray(Node* view, FourCC column, const Array* values) {
    LibraryLockScope lock(ViewHostOf(view));
    DbTable* state = ViewTable(view, FCC("DBST"));
    const uint32_t row = HostStateRow(state);
    if (!row)
        return ERR_DATANOTFOUND;
    return DbColumnSetArray(DbTableFindColumn(state, column), row, values);
}

int ViewSetNowPlaying(Node* view, int index, int audio, int video, int subtitle, int positionNum, int positionDen) {
    LibraryLockScope lock(ViewHostOf(view));
    DbTable* state = ViewTable(view, FCC("DBST"));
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
        const FourCC id = FourCC(uint8_t(cell.Column[0]) | uint8_t(cell.Column[1]) << 8 | uint8_t(cell.Column[2]) << 16 |
                                 uint32_t(uint8_t(cell.Column[3])) << 24);
        const int r = DbColumnSetInt(DbTableFindColumn(state, id), row, uint32_t(cell.Value));
        if (r < 0)
            return r;
    }
    return 0;
}

int ViewCreate(Node* view) {
    AsView(view)->ListLock = LockCreate();
    return AsView(view)->ListLock ? 0 : ERR_OUTOFMEMORY;
}

void ViewDelete(Node* view) {
    LibraryView* v = AsView(view);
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
        LockHolder hold(h->LibraryLock);
        posted.swap(h->State->Posted);
    }
    for (const LibraryDeferred& d : posted)
        ViewCallListenersNow(d.View, d.Except, d.Event);
    return 0;
}

Node* HostGetView(Node* host, int viewId) {
    LibraryHost* h = AsHost(host);
    Context* ctx = NodeGetContext(host);
    LibraryLockScope lock(host);
    Node* player = h->Player ? nullptr : ContextFindNode(ctx, FCC("PLAY"));
    if (!h->Database) {
        // The library is opened at its first view, whether or not a player exists yet.
        Node* database = ContextFindNode(ctx, CLASS_QYDB);
        if (!database || DatabaseOpen(database) < 0)
            return nullptr;
        h->Database = database;
    }
    if (!h->Reader) {
        h->Reader = NodeCreateOfClass(ctx, ClassFind(ctx, CLASS_MTRD));
        if (h->Reader)
            NodeSubscribe(h->Reader, FMNG_LOADED, LibraryOnReaderLoaded, h);
    }
    if (!h->Player && player) {
        h->Player = player;
        NodeSubscribe(h->Player, FMNG_LOADED, HostOnPlayerLoaded, h);
        NodeSubscribe(h->Player, kHostPlayerPlay, HostOnPlayerPlay, h);
        NodeSubscribe(h->Player, kHostPlayerTitle, HostOnPlayerTitle, h);
        h->PlayerRow = LIBRARY_NO_ROW;
    }
    for (const LibraryViewEntry* e = ArrayBegin<LibraryViewEntry>(&h->Views); e != ArrayEnd<LibraryViewEntry>(&h->Views); ++e)
        if (e->Id == viewId)
            return e->View;
    Node* view = NodeCreateOfClass(ctx, ClassFind(ctx, CLASS_DBHB));
    if (!view)
        return nullptr;
    AsView(view)->Host = host;
    AsView(view)->Database = h->Database;
    const LibraryViewEntry entry{viewId, view};
    if (!ArrayAppend(&h->Views, &entry, sizeof(entry), 0)) {
        NodeDelete(view);
        return nullptr;
    }
    return view;
}

int HostCreate(Node* host) {
    LibraryHost* h = AsHost(host);
    h->LibraryLock = LockCreate();
    h->State = new (std::nothrow) LibraryHostState;
    if (!h->LibraryLock || !h->State)
        return ERR_OUTOFMEMORY;
    h->ReaderRow = -1;
    h->SourceRow = -1;
    h->FolderLevel = -1;
    h->PlayerRow = -1;
    h->CheckPending = 1;
    h->ScanActive = NodeGetContext(host)->Database ? 1 : 0;
    h->BusyNotified = LibraryBusyNow(h);
    NodeSubscribe(host, kHostPostedEvents, HostOnPostedEvents, h);
    return 0;
}

void HostDelete(Node* host) {
    LibraryHost* h = AsHost(host);
    if (h->Player) {
        NodeUnsubscribe(h->Player, FMNG_LOADED, HostOnPlayerLoaded, h);
        NodeUnsubscribe(h->Player, kHostPlayerPlay, HostOnPlayerPlay, h);
        NodeUnsubscribe(h->Player, kHostPlayerTitle, HostOnPlayerTitle, h);
    }
    NodeUnsubscribe(host, kHostPostedEvents, HostOnPostedEvents, h);
    {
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
            NodeUnsubscribe(h->Reader, FMNG_LOADED, LibraryOnReaderLoaded, h);
            NodeDelete(h->Reader);
        }
        h->Reader = nullptr;
        h->ReaderRow = -1;
        h->Database = nullptr;
        h->Player = nullptr;
    }
    delete h->State;
    h->State = nullptr;
    LockDestroy(h->LibraryLock);
    h->LibraryLock = nullptr;
}

}  // namespace

// ---- The library lock ----

Node* LibraryHostOf(Context* ctx) { return ctx ? ContextFindNode(ctx, CLASS_DBHS) : nullptr; }

bool LibraryParseDecimal(const WChar* text, uint32_t* value) {
    uint64_t n = 0;
    int digits = 0;
    while (*text == u' ')
        ++text;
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
    if (!cell)
        return length == 0;
    return prefix ? strncmp(cell, want, length) == 0 : strcmp(cell, want) == 0;
}

std::vector<uint32_t> LibraryRowsByPath(DbTable* table, FourCC test, const WChar* path) {
    Array program{}, rows{};
    QueryAppendField(&program, FCC("PATH"));
    QueryAppendToken(&program, test);
    QueryAppendText(&program, path);
    std::vector<uint32_t> out;
    if (DbTableQuery(table, &rows, &program, nullptr) == 0) {
        // The query finds paths without case; a path names its file byte for byte.
        DbColumn* column = DbTableFindColumn(table, FCC("PATH"));
        for (const uint32_t* row = ArrayBegin<uint32_t>(&rows); row != ArrayEnd<uint32_t>(&rows); ++row)
            if (LibraryCellIs(column, *row, path, test == FCC("STAR")))
                out.push_back(*row);
    }
    ArrayFree(&program);
    ArrayFree(&rows);
    return out;
}

int LibraryBusyNow(const LibraryHost* h) { return h->ReaderRow != LIBRARY_NO_ROW || h->ScanActive ? 1 : 0; }

DbTable* LibraryHostTable(LibraryHost* h, FourCC id) {
    if (!h || !h->Database || !NodeGetContext(&h->Base)->Database || !reinterpret_cast<Database*>(h->Database)->Opened)
        return nullptr;
    Node* table = DatabaseFindTable(h->Database, id);
    return table ? AsTable(table) : nullptr;
}

LibraryLockScope::LibraryLockScope(Node* host)
    : Host(host && NodeIsA(host, CLASS_DBHS) && AsHost(host)->State ? AsHost(host) : nullptr) {
    if (!Host)
        return;
    // The class registry's lock comes first: the library looks classes up under its lock, and
    // the registry creates singletons (the player, which asks for its view) under its own.
    LockEnter(NodeGetContext(host)->RegistryLock);
    LockEnter(Host->LibraryLock);
    ++Host->State->Depth;
}

LibraryLockScope::~LibraryLockScope() {
    if (!Host)
        return;
    LibraryHostState* s = Host->State;
    std::vector<LibraryDeferred> due;
    if (--s->Depth == 0) {
        const int busy = LibraryBusyNow(Host);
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
                s->Posted.push_back(d);
                posted = true;
            }
    Node* host = &Host->Base;
    LockLeave(Host->LibraryLock);
    LockLeave(NodeGetContext(host)->RegistryLock);
    for (const LibraryDeferred& d : due) {
        if (!d.View)
            NodeNotifyOnUiThread(host, d.Event);
        else if (!offUi)
            ViewCallListenersNow(d.View, d.Except, d.Event);
    }
    if (posted)
        NodeNotifyOnUiThread(host, kHostPostedEvents);
}

void LibraryDefer(Node* host, Node* view, int except, int event) {
    LibraryLockScope lock(host);
    if (!host || !NodeIsA(host, CLASS_DBHS) || !AsHost(host)->State) {
        if (view)
            ViewCallListenersNow(view, except, event);
        else if (host)
            NodeNotify(host, event);
        return;
    }
    std::vector<LibraryDeferred>& queue = AsHost(host)->State->Queue;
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
    if (size != sizeof(int))
        return ERR_INVALIDPARAM;
    LibraryLockScope lock(host);
    *static_cast<int*>(out) = LibraryBusyNow(AsHost(host));
    return 0;
}

void LibraryGetItemPath(DbTable* items, uint32_t row, WChar* out, size_t capacity) {
    if (!capacity)
        return;
    out[0] = 0;
    if (!items || row == 0 || row >= items->RowCount)
        return;
    WChar part[DB_TEXT_MAX];
    DbColumnGetText(DbTableFindColumn(items, FCC("PATH")), row, part, DB_TEXT_MAX);
    StrConcat(out, capacity, part);
    DbColumnGetText(DbTableFindColumn(items, FCC("FILE")), row, part, DB_TEXT_MAX);
    StrConcat(out, capacity, part);
    DbColumnGetText(DbTableFindColumn(items, FCC("FEXT")), row, part, DB_TEXT_MAX);
    if (part[0]) {
        StrConcat(out, capacity, u".");
        StrConcat(out, capacity, part);
    }
}

int LibraryAddItem(Node* host, DbTable* items, const WChar* path, int create, int skipLookup, int start, int notify) {
    if (!items || !path || !path[0])
        return LIBRARY_NO_ROW;
    // On the stack: items are added by the thousand in a scan.
    std::array<WChar, kHostSplitChars> folder, name, ext;
    if (StrLen(path) >= kHostSplitChars - 2)
        return LIBRARY_NO_ROW;
    PathSplit(path, folder.data(), kHostSplitChars, name.data(), kHostSplitChars, ext.data(), kHostSplitChars);
    PathAddSeparator(folder.data(), kHostSplitChars);
    PathNormalize(folder.data(), kHostSplitChars);
    // An item is held whole or not at all.
    if (!HostFitsCell(folder.data()) || !HostFitsCell(name.data()) || !HostFitsCell(ext.data()))
        return LIBRARY_NO_ROW;
    if (!skipLookup) {
        Array program{}, rows{};
        QueryAppendToken(&program, FCC("SAND"));
        QueryAppendField(&program, FCC("PATH"));
        QueryAppendToken(&program, FCC("IS__"));
        QueryAppendText(&program, folder.data());
        if (start >= 0) {
            QueryAppendField(&program, FCC("STRT"));
            QueryAppendToken(&program, FCC("EQ__"));
            QueryAppendInt(&program, uint32_t(start));
        }
        QueryAppendField(&program, FCC("FILE"));
        QueryAppendToken(&program, FCC("IS__"));
        QueryAppendText(&program, name.data());
        QueryAppendField(&program, FCC("FEXT"));
        QueryAppendToken(&program, FCC("IS__"));
        QueryAppendText(&program, ext.data());
        QueryAppendToken(&program, FCC("SEND"));
        int found = LIBRARY_NO_ROW;
        if (DbTableQuery(items, &rows, &program, nullptr) == 0) {
            // The query matches without case; the item is the one whose path is the same
            // byte for byte (Song.mp3 and song.mp3 are two files).
            DbColumn* folderColumn = DbTableFindColumn(items, FCC("PATH"));
            DbColumn* nameColumn = DbTableFindColumn(items, FCC("FILE"));
            DbColumn* extColumn = DbTableFindColumn(items, FCC("FEXT"));
            for (const uint32_t* row = ArrayBegin<uint32_t>(&rows); row != ArrayEnd<uint32_t>(&rows); ++row)
                if (LibraryCellIs(folderColumn, *row, folder.data(), false) &&
                    LibraryCellIs(nameColumn, *row, name.data(), false) &&
                    LibraryCellIs(extColumn, *row, ext.data(), false)) {
                    found = int(*row);
                    break;
                }
        }
        ArrayFree(&program);
        ArrayFree(&rows);
        if (found != LIBRARY_NO_ROW)
            return found;
    }
    if (!create)
        return LIBRARY_NO_ROW;
    const uint32_t row = DbTableNewRow(items, 0);
    if (!row)
        return LIBRARY_NO_ROW;
    DbColumnSetText(DbTableFindColumn(items, FCC("PATH")), row, folder.data());
    DbColumnSetText(DbTableFindColumn(items, FCC("FILE")), row, name.data());
    DbColumnSetText(DbTableFindColumn(items, FCC("FEXT")), row, ext.data());
    if (start >= 0)
        DbColumnSetInt(DbTableFindColumn(items, FCC("STRT")), row, uint32_t(start));
    if (DbTableCommitRow(items, row, 1) < 0) {
        DbTableDiscardRow(items, row);
        return LIBRARY_NO_ROW;
    }
    const int kind = ext[0] ? FormatExtensionKind(ext.data()) : 'A';
    std::array<WChar, kHostSplitChars> title = name;
    if (ext[0]) {
        StrConcat(title.data(), kHostSplitChars, u".");
        StrConcat(title.data(), kHostSplitChars, ext.data());
    }
    if (HostFitsCell(title.data()))
        DbColumnSetText(DbTableFindColumn(items, FCC("TIT2")), row, title.data());
    else
        DbColumnSetText(DbTableFindColumn(items, FCC("TIT2")), row, name.data());
    int network = 0;
    WChar scheme[16];
    UrlSplitScheme(path, scheme, 16, &network);
    DbColumnSetInt(DbTableFindColumn(items, FCC("SCUT")), row, 1);
    DbColumnSetInt(DbTableFindColumn(items, FCC("NETS")), row, network ? 1 : 0);
    DbColumnSetInt(DbTableFindColumn(items, FCC("DTAD")), row, uint32_t(DateNow()));
    DbColumnSetInt(DbTableFindColumn(items, FCC("DTCR")), row, network ? 0 : uint32_t(FileGetTime(path)));
    DbColumnSetInt(DbTableFindColumn(items, FCC("SAUD")), row, kind == 'A' || kind == 'V' ? 1 : 0);
    DbColumnSetInt(DbTableFindColumn(items, FCC("SVID")), row, kind == 'V');
    DbColumnSetInt(DbTableFindColumn(items, FCC("SIMG")), row, kind == 'I');
    if (notify && host)
        LibraryDeferNotify(host, LIBRARY_SCOUT);
    return int(row);
}

namespace {

// Tags read from a source: the node itself (the library's own reader) or a copy taken before
// the library lock (the player, whose locks come first). The reader reads a file whole, so a
// tag it lacks is gone; what the player lacks it may only not have yet (a duration still
// unknown), so KeepMissing leaves those cells as they are.
using HostTagMap = std::map<std::pair<FourCC, int>, std::u16string>;
struct HostTags {
    Node* Source;
    const HostTagMap* Copy;
    bool KeepMissing;
};

int HostGetTag(const HostTags& tags, FourCC tag, int index, WChar* text, size_t capacity) {
    if (!tags.Copy)
        return tags.Source ? FormatManagerGetTag(tags.Source, tag, index, text, capacity) : 0;
    const auto at = tags.Copy->find({tag, index});
    if (at == tags.Copy->end() || at->second.size() >= capacity)
        return 0;
    StrCopy(text, capacity, at->second.c_str());
    return 1;
}

// Every tag and stream fact the item's cells are made from.
void HostCopyTags(Node* source, HostTagMap* out) {
    WChar text[kHostTagChars];
    auto take = [&](FourCC tag, int index) {
        if (FormatManagerGetTag(source, tag, index, text, kHostTagChars) == 1)
            (*out)[{tag, index}] = text;
    };
    for (const FourCC tag : {FCC("TIT2"), FCC("TPE1"), FCC("COMM"), FCC("TALB"), FCC("TCON"), FCC("TCOM"), FCC("TEXT"),
                             FCC("TDSK"), FCC("TRCK"), FCC("TTRK"), FACT_DURATION, FCC("CPIL"), FCC("TYER"),
                             FCC("TRDA"), FACT_STREAMS})
        take(tag, -1);
    const auto streams = out->find({FACT_STREAMS, -1});
    const int count = streams == out->end() ? 0 : HostDecimal(streams->second.c_str());
    for (int i = 0; i < count && i < 256; ++i) {
        take(FACT_TYPE, i);
        take(FACT_IMAGE, i);
    }
}

int HostCopyTextTag(const HostTags& source, DbTable* items, uint32_t row, FourCC tag, FourCC fallback) {
    WChar text[kHostTagChars];
    DbColumn* column = DbTableFindColumn(items, tag);
    if (!column)
        return 0;
    if (HostGetTag(source, tag, -1, text, kHostTagChars) == 1 ||
        (fallback && HostGetTag(source, fallback, -1, text, kHostTagChars) == 1)) {
        DbColumnSetText(column, row, text);
        return 1;
    }
    if (!source.KeepMissing)
        DbColumnClear(column, row);
    return 0;
}

int HostCopyIntTag(const HostTags& source, DbTable* items, uint32_t row, FourCC tag, FourCC fallback) {
    WChar text[kHostTagChars];
    DbColumn* column = DbTableFindColumn(items, tag);
    if (!column)
        return 0;
    if (HostGetTag(source, tag, -1, text, kHostTagChars) == 1 ||
        (fallback && HostGetTag(source, fallback, -1, text, kHostTagChars) == 1)) {
        // The tag's decimal value; a text without one clears the cell.
        uint32_t value = 0;
        if (LibraryParseDecimal(text, &value) && DbColumnSetInt(column, row, value) == 0)
            return 1;
    }
    if (!source.KeepMissing)
        DbColumnClear(column, row);
    return 0;
}

// The item's cells from the tags (the lock held); the path is the item's.
int HostUpdateItem(Node* host, const HostTags& source, DbTable* items, uint32_t r, const WChar* path) {
    WChar text[kHostTagChars];
    DbColumnGetText(DbTableFindColumn(items, FCC("MSRC")), r, text, kHostTagChars);
    if (!text[0]) {
        // An item of its own file (not from a feed or a cue sheet) takes the file's tags.
        DbColumnSetInt(DbTableFindColumn(items, FCC("SCUT")), r, 0);
        if (!HostCopyTextTag(source, items, r, FCC("TIT2"), 0) && !source.KeepMissing) {
            std::vector<WChar> folder(kHostUrlChars), name(kHostUrlChars), ext(kHostUrlChars);
            PathSplit(path, folder.data(), kHostUrlChars, name.data(), kHostUrlChars, ext.data(), kHostUrlChars);
            if (ext[0]) {
                StrConcat(name.data(), kHostUrlChars, u".");
                StrConcat(name.data(), kHostUrlChars, ext.data());
            }
            if (HostFitsCell(name.data()))
                DbColumnSetText(DbTableFindColumn(items, FCC("TIT2")), r, name.data());
        }
        for (const FourCC tag : {FCC("TPE1"), FCC("COMM"), FCC("TALB"), FCC("TCON")})
            HostCopyTextTag(source, items, r, tag, 0);
        HostCopyTextTag(source, items, r, FCC("TCOM"), FCC("TEXT"));
        for (const FourCC tag : {FCC("TDSK"), FCC("TRCK"), FCC("TTRK"), FACT_DURATION, FCC("CPIL")})
            HostCopyIntTag(source, items, r, tag, 0);
        HostCopyIntTag(source, items, r, FCC("TYER"), FCC("TRDA"));
    }
    // What the streams are: audio, video, or a still picture.
    int audio = 0, video = 0, image = 0, count = 0;
    if (HostGetTag(source, FACT_STREAMS, -1, text, kHostTagChars) == 1) {
        count = HostDecimal(text);
        for (int i = 0; i < count && i < 256; ++i) {
            if (HostGetTag(source, FACT_TYPE, i, text, kHostTagChars) != 1)
                continue;
            const int type = HostDecimal(text);
            if (type == 2)
                audio = 1;
            else if (type == 1) {
                WChar still[16] = {};
                if (HostGetTag(source, FACT_IMAGE, i, still, 16) == 1 && HostDecimal(still) != 0)
                    image = 1;
                else
                    video = 1;
            }
        }
    }
    if (count > 0 || !source.KeepMissing) {
        DbColumnSetInt(DbTableFindColumn(items, FCC("SAUD")), r, uint32_t(audio));
        DbColumnSetInt(DbTableFindColumn(items, FCC("SVID")), r, uint32_t(video));
        DbColumnSetInt(DbTableFindColumn(items, FCC("SIMG")), r, uint32_t(image));
    }
    LibraryNotifyViews(host);
    return 0;
}

}  // namespace

int LibraryCopyTextTag(Node* source, DbTable* items, uint32_t row, FourCC tag, FourCC fallback) {
    return HostCopyTextTag(HostTags{source, nullptr, false}, items, row, tag, fallback);
}

int LibraryCopyIntTagFallback(Node* source, DbTable* items, uint32_t row, FourCC tag, FourCC fallback) {
    return HostCopyIntTag(HostTags{source, nullptr, false}, items, row, tag, fallback);
}

int LibraryCopyIntTag(Node* source, DbTable* items, uint32_t row, FourCC tag) {
    return LibraryCopyIntTagFallback(source, items, row, tag, 0);
}

int LibraryUpdateItemFromTags(Node* host, Node* source, int fromReader) {
    LibraryHost* h = AsHost(host);
    if (!source)
        return ERR_INVALIDDATA;
    std::vector<WChar> path(kHostUrlChars);
    HostTagMap copy;
    if (!fromReader) {
        // The player is read whole before the library lock.
        if (NodeGet(source, FMNG_URL, path.data(), kHostUrlChars * sizeof(WChar)) != 0)
            return ERR_INVALIDDATA;
        HostCopyTags(source, &copy);
    }
    LibraryLockScope lock(host);
    DbTable* items = LibraryHostTable(h, FCC("DICT"));
    if (!items)
        return ERR_INVALIDDATA;
    int row = LIBRARY_NO_ROW;
    if (fromReader) {
        row = h->ReaderRow;
        if (row > 0)
            LibraryGetItemPath(items, uint32_t(row), path.data(), kHostUrlChars);
    } else {
        row = LibraryAddItem(host, items, path.data(), 1, 0, -1, 1);
    }
    if (row <= 0 || !DbTableIsLive(items, uint32_t(row)))
        return ERR_INVALIDDATA;
    return HostUpdateItem(host, HostTags{source, fromReader ? nullptr : &copy, !fromReader}, items, uint32_t(row), path.data());
}

int LibraryFindKeyword(DbTable* keywords, const WChar* text, int create) {
    if (!keywords || !text || !text[0] || !HostFitsCell(text))
        return LIBRARY_NO_ROW;
    Array program{}, rows{};
    QueryAppendField(&program, FCC("TIT2"));
    QueryAppendToken(&program, FCC("IS__"));
    QueryAppendText(&program, text);
    int found = LIBRARY_NO_ROW;
    if (DbTableQuery(keywords, &rows, &program, nullptr) == 0 && ArraySize(&rows))
        found = int(ArrayBegin<uint32_t>(&rows)[0]);
    ArrayFree(&program);
    ArrayFree(&rows);
    if (found != LIBRARY_NO_ROW || !create)
        return found;
    const uint32_t row = DbTableNewRow(keywords, 0);
    if (!row)
        return LIBRARY_NO_ROW;
    DbColumnSetText(DbTableFindColumn(keywords, FCC("TIT2")), row, text);
    if (DbTableCommitRow(keywords, row, 1) < 0) {
        DbTableDiscardRow(keywords, row);
        return LIBRARY_NO_ROW;
    }
    return int(row);
}

void LibraryNotifyViews(Node* host) {
    LibraryHost* h = AsHost(host);
    LibraryLockScope lock(host);
    for (const LibraryViewEntry* e = ArrayBegin<LibraryViewEntry>(&h->Views); e != ArrayEnd<LibraryViewEntry>(&h->Views); ++e)
        LibraryDefer(host, e->View, 0, LIBRARY_EVENT_CONTENT);
}

int LibraryTableCommit(DbTable* table, Node* view, int listenerId, uint32_t row) {
    LibraryLockScope lock(ViewHostOf(view));
    const int r = DbTableCommitRow(table, row, 1);
    if (r < 0)
        DbTableDiscardRow(table, row);
    if (view)
        ViewCallListeners(view, listenerId, LIBRARY_EVENT_CONTENT);
    return r;
}

int LibraryTableReplace(DbTable* table, Node* view, int listenerId, uint32_t live, uint32_t pending) {
    LibraryLockScope lock(ViewHostOf(view));
    const int r = DbTableReplaceRow(table, live, pending, 1);
    if (r < 0)
        DbTableDiscardRow(table, pending);
    if (view)
        ViewCallListeners(view, listenerId, LIBRARY_EVENT_CONTENT);
    return r;
}

int LibraryViewRemoveListener(Node* view, int id) {
    LibraryLockScope lock(ViewHostOf(view));
    if (!view || !NodeIsA(view, CLASS_DBHB))
        return ERR_INVALIDPARAM;
    LibraryView* v = AsView(view);
    LockHolder hold(v->ListLock);
    LibraryListener* begin = ArrayBegin<LibraryListener>(&v->Listeners);
    const size_t count = ArrayCount<LibraryListener>(&v->Listeners);
    for (size_t i = 0; i < count; ++i)
        if (begin[i].Id == id) {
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
    LibraryLockScope lock(ViewHostOf(view));
    ArrayClear(out);
    if (!view || !NodeIsA(view, CLASS_DBHB))
        return ERR_DATANOTFOUND;
    DbTable* state = ViewTable(view, FCC("DBST"));
    const uint32_t row = HostStateRow(state);
    if (!row)
        return ERR_DATANOTFOUND;
    DbColumnGetArray(DbTableFindColumn(state, column), row, out);
    return 0;
}

int HostViewGetNowPlaying(Node* view, int* index, int* audio, int* video, int* subtitle,
                          int* positionNum, int* positionDen) {
    LibraryLockScope lock(ViewHostOf(view));
    *index = *audio = *video = *subtitle = *positionNum = *positionDen = 0;
    if (!view || !NodeIsA(view, CLASS_DBHB))
        return ERR_DATANOTFOUND;
    DbTable* state = ViewTable(view, FCC("DBST"));
    const uint32_t row = HostStateRow(state);
    if (!row)
        return ERR_DATANOTFOUND;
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

}  // namespace

// ---- Filters and queries ----

namespace {

bool HostIsView(Node* view) { return view && NodeIsA(view, CLASS_DBHB); }

LibraryListener* ViewListener(Node* view, int id) {
    LibraryView* v = AsView(view);
    for (LibraryListener* l = ArrayBegin<LibraryListener>(&v->Listeners); l != ArrayEnd<LibraryListener>(&v->Listeners); ++l)
        if (l->Id == id)
            return l;
    return nullptr;
}

bool HostSameArray(const Array* a, const Array* b) {
    const size_t n = a ? ArraySize(a) : 0, m = b ? ArraySize(b) : 0;
    return n == m && (n == 0 || memcmp(a->Begin, b->Begin, n) == 0);
}

int HostSetArray(Array* to, const Array* from) {
    ArrayClear(to);
    if (from && ArraySize(from) && !ArrayAppend(to, from->Begin, ArraySize(from), 0))
        return ERR_OUTOFMEMORY;
    return 0;
}

// A filter counts when it is not empty and does not begin with ALL_.
bool HostFilterCounts(const Array* filter) {
    return filter && ArraySize(filter) >= 4 && ArrayBegin<uint32_t>(filter)[0] != FCC("ALL_");
}

// The listeners' combined program (entry `id` with `replacement`), their sort keys and the
// smallest limit; false when no filter counts (the program is then ALL_).
bool ViewCombine(Node* view, int id, const Array* replacement, Array* program, Array* keys, uint32_t* limit) {
    LibraryView* v = AsView(view);
    LockHolder hold(v->ListLock);
    std::vector<const LibraryListener*> counted;
    std::vector<const Array*> filters;
    *limit = 0;
    for (const LibraryListener* l = ArrayBegin<LibraryListener>(&v->Listeners); l != ArrayEnd<LibraryListener>(&v->Listeners); ++l) {
        if (keys)
            ArrayAppend(keys, l->Sort.Begin, ArraySize(&l->Sort), 0);
        const Array* filter = l->Id == id ? replacement : &l->Filter;
        if (HostFilterCounts(filter)) {
            counted.push_back(l);
            filters.push_back(filter);
        }
        if (l->Limit && (!*limit || l->Limit < *limit))
            *limit = l->Limit;
    }
    ArrayClear(program);
    if (counted.empty()) {
        QueryAppendToken(program, FCC("ALL_"));
        return false;
    }
    if (counted.size() > 1)
        QueryAppendToken(program, FCC("SAND"));
    for (size_t i = 0; i < counted.size(); ++i) {
        if (counted[i]->Column == FCC("KEYW")) {
            // A keyword filter speaks of KWDS: the items whose keywords pass it.
            QueryAppendField(program, FCC("KEYW"));
            QueryAppendToken(program, FCC("SELE"));
        }
        ArrayAppend(program, filters[i]->Begin, ArraySize(filters[i]), 32);
    }
    if (counted.size() > 1)
        QueryAppendToken(program, FCC("SEND"));
    return true;
}

void HostSortWithEnd(DbTable* table, Array* rows, const Array* keys) {
    if (!keys || ArraySize(keys) < 8)
        return;
    std::vector<uint32_t> pairs(ArrayBegin<uint32_t>(keys), ArrayEnd<uint32_t>(keys));
    pairs.resize(pairs.size() / 2 * 2);
    pairs.push_back(0);
    pairs.push_back(0);
    DbTableSortRows(table, rows, pairs.data());
}

int ViewQueryTable(Node* view, FourCC id, const Array* program, const uint32_t* sortKeys, Array* rows) {
    ArrayClear(rows);
    if (!HostIsView(view))
        return ERR_INVALIDPARAM;
    DbTable* table = ViewTable(view, id);
    if (!table)
        return ERR_INVALIDPARAM;
    return DbTableQuery(table, rows, program, sortKeys);
}

}  // namespace

int LibraryViewSetFilter(Node* view, int id, FourCC column, int numeric, const WChar* const* values, size_t count) {
    LibraryLockScope lock(ViewHostOf(view));
    if (!HostIsView(view))
        return ERR_INVALIDPARAM;
    {
        LockHolder hold(AsView(view)->ListLock);
        if (!ViewListener(view, id))
            return 0;
    }
    Array filter{};
    FourCC filtered = 0;
    if (values) {
        DbTable* items = ViewTable(view, FCC("DICT"));
        if (!items || !DbTableFindColumn(items, column))
            return ERR_INVALIDPARAM;
        filtered = column;
        QueryAppendField(&filter, column == FCC("KEYW") ? FCC("TIT2") : column);
        size_t given = 0;
        for (size_t i = 0; i < count; ++i)
            given += values[i] != nullptr;
        if (given == 0)
            QueryAppendToken(&filter, FCC("NONE"));
        if (given > 1)
            QueryAppendToken(&filter, FCC("OR__"));
        for (size_t i = 0; i < count; ++i) {
            if (!values[i])
                continue;
            if (numeric) {
                uint32_t n = 0;
                LibraryParseDecimal(values[i], &n);
                QueryAppendToken(&filter, FCC("EQ__"));
                QueryAppendInt(&filter, n);
            } else {
                QueryAppendToken(&filter, FCC("IS__"));
                QueryAppendText(&filter, values[i]);
            }
        }
        if (given > 1)
            QueryAppendToken(&filter, FCC("END_"));
    }
    bool changed = false;
    {
        LockHolder hold(AsView(view)->ListLock);
        LibraryListener* l = ViewListener(view, id);
        if (!l) {
            ArrayFree(&filter);
            return 0;
        }
        l->Column = filtered;
        if (!HostSameArray(&l->Filter, &filter) || l->Limit || ArraySize(&l->Sort)) {
            ArrayFree(&l->Filter);
            l->Filter = filter;
            filter = Array{};
            l->Limit = 0;
            ArrayFree(&l->Sort);
            changed = true;
        }
    }
    ArrayFree(&filter);
    if (changed)
        ViewCallListeners(view, id, LIBRARY_EVENT_FILTER);
    return 0;
}

int LibraryViewSetListenerQuery(Node* view, int id, const Array* filter, const Array* sortKeys, uint32_t limit) {
    LibraryLockScope lock(ViewHostOf(view));
    if (!HostIsView(view))
        return ERR_INVALIDPARAM;
    bool changed = false;
    {
        LockHolder hold(AsView(view)->ListLock);
        LibraryListener* l = ViewListener(view, id);
        if (!l)
            return 0;
        l->Column = 0;
        if (!HostSameArray(&l->Filter, filter) || !HostSameArray(&l->Sort, sortKeys) || l->Limit != limit) {
            if (HostSetArray(&l->Filter, filter) < 0 || HostSetArray(&l->Sort, sortKeys) < 0)
                return ERR_OUTOFMEMORY;
            l->Limit = limit;
            changed = true;
        }
    }
    if (changed)
        ViewCallListeners(view, id, LIBRARY_EVENT_FILTER);
    return 0;
}

int LibraryViewResetFilters(Node* view) {
    LibraryLockScope lock(ViewHostOf(view));
    if (!HostIsView(view))
        return ERR_INVALIDPARAM;
    {
        LibraryView* v = AsView(view);
        LockHolder hold(v->ListLock);
        for (LibraryListener* l = ArrayBegin<LibraryListener>(&v->Listeners); l != ArrayEnd<LibraryListener>(&v->Listeners); ++l) {
            ArrayFree(&l->Filter);
            ArrayFree(&l->Sort);
            l->Limit = 0;
        }
    }
    ViewCallListeners(view, 0, LIBRARY_EVENT_RESET);
    return 0;
}

int LibraryViewQuery(Node* view, FourCC tableId, int id, const Array* filter, Array* rows) {
    LibraryLockScope lock(ViewHostOf(view));
    ArrayClear(rows);
    if (!HostIsView(view))
        return ERR_INVALIDPARAM;
    DbTable* table = ViewTable(view, tableId);
    if (!table)
        return ERR_INVALIDPARAM;
    Array program{}, keys{};
    uint32_t limit = 0;
    if (id == -1) {
        if (HostSetArray(&program, filter) < 0 || (!ArraySize(&program) && !QueryAppendToken(&program, FCC("ALL_")))) {
            ArrayFree(&program);
            return ERR_OUTOFMEMORY;
        }
    } else {
        ViewCombine(view, id, filter, &program, &keys, &limit);
    }
    int r = DbTableQuery(table, rows, &program, nullptr);
    if (r == 0) {
        HostSortWithEnd(table, rows, &keys);
        if (limit && ArrayCount<uint32_t>(rows) > limit)
            ArraySetSize(rows, size_t(limit) * 4, 0);
    }
    ArrayFree(&program);
    ArrayFree(&keys);
    return r;
}

int LibraryViewQueryItems(Node* view, int id, const Array* filter, Array* rows) {
    LibraryLockScope lock(ViewHostOf(view));
    return LibraryViewQuery(view, FCC("DICT"), id, filter, rows);
}

int LibraryViewGetFieldRows(Node* view, int id, Array* rows, FourCC column, int descending) {
    LibraryLockScope lock(ViewHostOf(view));
    const Array none{};
    int r = LibraryViewQuery(view, FCC("DICT"), id, &none, rows);
    if (r < 0)
        return r;
    const uint32_t flags = 2u | (descending ? 1u : 0u);
    if (column != FCC("KEYW")) {
        const uint32_t keys[4] = {column, flags, 0, 0};
        DbTableSortRows(ViewTable(view, FCC("DICT")), rows, keys);
        return 0;
    }
    // Keyword rows: every keyword the rows carry, one row per distinct title.
    DbColumn* keywords = ViewColumn(view, FCC("DICT"), FCC("KEYW"));
    DbTable* words = ViewTable(view, FCC("KWDS"));
    Array all{};
    for (const uint32_t* row = ArrayBegin<uint32_t>(rows); keywords && words && row != ArrayEnd<uint32_t>(rows); ++row) {
        size_t length = 0;
        const uint8_t* data = DbColumnGetData(keywords, *row, &length);
        for (size_t i = 0; i + 4 <= length; i += 4) {
            // Only live keyword rows: a cell set by hand may name any id.
            const uint32_t id = DbLoadLE(data + i, 4);
            if (DbTableIsLive(words, id) && !ArrayAppend(&all, &id, 4, 0)) {
                ArrayFree(&all);
                return ERR_OUTOFMEMORY;
            }
        }
    }
    ArrayFree(rows);
    *rows = all;
    const uint32_t keys[4] = {FCC("TIT2"), flags, 0, 0};
    if (words)
        DbTableSortRows(words, rows, keys);
    return 0;
}

int LibraryViewGetCombinedFilter(Node* view, Array* program, Array* sortKeys) {
    LibraryLockScope lock(ViewHostOf(view));
    if (program)
        ArrayFree(program);
    if (sortKeys)
        ArrayFree(sortKeys);
    if (!HostIsView(view))
        return ERR_INVALIDPARAM;
    Array words{};
    uint32_t limit = 0;
    // The sort keys come also when no filter counts, as a query sorts by them then too.
    ViewCombine(view, -2, nullptr, &words, sortKeys, &limit);
    if (program)
        *program = words;
    else
        ArrayFree(&words);
    return 0;
}

void LibraryViewSortItems(Node* view, Array* rows, const Array* sortKeys) {
    LibraryLockScope lock(ViewHostOf(view));
    if (!HostIsView(view))
        return;
    if (DbTable* items = ViewTable(view, FCC("DICT")))
        HostSortWithEnd(items, rows, sortKeys);
}

int LibraryViewQueryLists(Node* view, const Array* program, const uint32_t* sortKeys, Array* rows) {
    LibraryLockScope lock(ViewHostOf(view));
    return ViewQueryTable(view, FCC("PLST"), program, sortKeys, rows);
}

int LibraryViewQueryLive(Node* view, const Array* program, const uint32_t* sortKeys, Array* rows) {
    LibraryLockScope lock(ViewHostOf(view));
    return ViewQueryTable(view, FCC("LIVL"), program, sortKeys, rows);
}

int LibraryViewQuerySources(Node* view, const Array* program, const uint32_t* sortKeys, Array* rows) {
    LibraryLockScope lock(ViewHostOf(view));
    return ViewQueryTable(view, FCC("SRCS"), program, sortKeys, rows);
}

// ---- Cells ----

namespace {

// The column of a view's table and a row inside the table, or null.
DbColumn* CellColumn(Node* view, FourCC table, FourCC column, int row) {
    if (!HostIsView(view) || row <= 0)
        return nullptr;
    DbTable* t = ViewTable(view, table);
    DbColumn* c = t ? DbTableFindColumn(t, column) : nullptr;
    return c && uint32_t(row) < t->RowCount ? c : nullptr;
}

int CellGetText(Node* view, FourCC table, FourCC column, int row, WChar* out, size_t capacity) {
    if (capacity)
        out[0] = 0;
    DbColumn* c = CellColumn(view, table, column, row);
    if (!c)
        return ERR_INVALIDPARAM;
    DbColumnGetText(c, uint32_t(row), out, capacity);
    return 0;
}

int CellGetInt(Node* view, FourCC table, FourCC column, int row, int* value) {
    DbColumn* c = CellColumn(view, table, column, row);
    *value = c ? int(DbColumnGetInt(c, uint32_t(row))) : 0;
    return c ? 0 : ERR_INVALIDPARAM;
}

int CellNewRow(Node* view, FourCC table) {
    DbTable* t = HostIsView(view) ? ViewTable(view, table) : nullptr;
    const uint32_t row = t ? DbTableNewRow(t, 0) : 0;
    return row ? int(row) : LIBRARY_NO_ROW;
}

int CellCommit(Node* view, FourCC table, int listenerId, int row) {
    DbTable* t = HostIsView(view) ? ViewTable(view, table) : nullptr;
    if (!t || row <= 0)
        return ERR_INVALIDPARAM;
    return LibraryTableCommit(t, view, listenerId, uint32_t(row));
}

int CellReplace(Node* view, FourCC table, int listenerId, int live, int pending) {
    DbTable* t = HostIsView(view) ? ViewTable(view, table) : nullptr;
    if (!t || live <= 0 || pending <= 0)
        return ERR_INVALIDPARAM;
    return LibraryTableReplace(t, view, listenerId, uint32_t(live), uint32_t(pending));
}

void CellDelete(Node* view, FourCC table, int row) {
    DbTable* t = HostIsView(view) ? ViewTable(view, table) : nullptr;
    if (t && row > 0 && DbTableIsLive(t, uint32_t(row)))
        DbTableDeleteRow(t, uint32_t(row), 1);
}

// A text cell of an item; KEYW reads a keyword row's title.
int ViewGetItemText(Node* view, int row, FourCC column, WChar* out, size_t capacity) {
    LibraryLockScope lock(ViewHostOf(view));
    if (column == FCC("KEYW"))
        return CellGetText(view, FCC("KWDS"), FCC("TIT2"), row, out, capacity);
    return CellGetText(view, FCC("DICT"), column, row, out, capacity);
}

}  // namespace

int LibraryViewSetItemArray(Node* view, int row, FourCC column, const Array* values) {
    LibraryLockScope lock(ViewHostOf(view));
    DbColumn* c = CellColumn(view, FCC("DICT"), column, row);
    return c ? DbColumnSetArray(c, uint32_t(row), values) : ERR_INVALIDPARAM;
}

void LibraryViewDeleteItem(Node* view, int row) {
    LibraryLockScope lock(ViewHostOf(view));
    CellDelete(view, FCC("DICT"), row);
}

int LibraryViewFindKeyword(Node* view, const WChar* text, int create) {
    LibraryLockScope lock(ViewHostOf(view));
    DbTable* keywords = HostIsView(view) ? ViewTable(view, FCC("KWDS")) : nullptr;
    return LibraryFindKeyword(keywords, text, create);
}

int LibraryViewGetListInt(Node* view, int row, FourCC column, int* value) {
    LibraryLockScope lock(ViewHostOf(view));
    return CellGetInt(view, FCC("PLST"), column, row, value);
}

int LibraryViewGetListText(Node* view, int row, FourCC column, WChar* out, size_t capacity) {
    LibraryLockScope lock(ViewHostOf(view));
    return CellGetText(view, FCC("PLST"), column, row, out, capacity);
}

int LibraryViewSetListText(Node* view, int row, FourCC column, const WChar* text) {
    LibraryLockScope lock(ViewHostOf(view));
    DbColumn* c = CellColumn(view, FCC("PLST"), column, row);
    return c ? DbColumnSetText(c, uint32_t(row), text) : ERR_INVALIDPARAM;
}

int LibraryViewSetListArray(Node* view, FourCC column, int row, const Array* values) {
    LibraryLockScope lock(ViewHostOf(view));
    DbColumn* c = CellColumn(view, FCC("PLST"), column, row);
    return c ? DbColumnSetArray(c, uint32_t(row), values) : ERR_INVALIDPARAM;
}

int LibraryViewNewList(Node* view) {
    LibraryLockScope lock(ViewHostOf(view));
    return CellNewRow(view, FCC("PLST"));
}

int LibraryViewCommitList(Node* view, int listenerId, int row) {
    LibraryLockScope lock(ViewHostOf(view));
    return CellCommit(view, FCC("PLST"), listenerId, row);
}

int LibraryViewReplaceList(Node* view, int listenerId, int live, int pending) {
    LibraryLockScope lock(ViewHostOf(view));
    return CellReplace(view, FCC("PLST"), listenerId, live, pending);
}

void LibraryViewDeleteList(Node* view, int row, int withItems) {
    LibraryLockScope lock(ViewHostOf(view));
    DbColumn* held = CellColumn(view, FCC("PLST"), FCC("ITEM"), row);
    if (!held)
        return;
    if (withItems) {
        // A copy: each item's cascade rewrites or deletes the list being walked.
        Array items{};
        DbColumnGetArray(held, uint32_t(row), &items);
        for (const uint32_t* item = ArrayBegin<uint32_t>(&items); item != ArrayEnd<uint32_t>(&items); ++item)
            CellDelete(view, FCC("DICT"), int(*item));
        ArrayFree(&items);
    }
    CellDelete(view, FCC("PLST"), row);
}

int LibraryViewGetLiveInt(Node* view, int row, FourCC column, int* value) {
    LibraryLockScope lock(ViewHostOf(view));
    return CellGetInt(view, FCC("LIVL"), column, row, value);
}

int LibraryViewSetLiveInt(Node* view, int row, FourCC column, int value) {
    LibraryLockScope lock(ViewHostOf(view));
    DbColumn* c = CellColumn(view, FCC("LIVL"), column, row);
    return c ? DbColumnSetInt(c, uint32_t(row), uint32_t(value)) : ERR_INVALIDPARAM;
}

int LibraryViewGetLiveText(Node* view, int row, FourCC column, WChar* out, size_t capacity) {
    LibraryLockScope lock(ViewHostOf(view));
    return CellGetText(view, FCC("LIVL"), column, row, out, capacity);
}

int LibraryViewSetLiveText(Node* view, int row, FourCC column, const WChar* text) {
    LibraryLockScope lock(ViewHostOf(view));
    DbColumn* c = CellColumn(view, FCC("LIVL"), column, row);
    return c ? DbColumnSetText(c, uint32_t(row), text) : ERR_INVALIDPARAM;
}

const uint8_t* LibraryViewGetLiveData(Node* view, int row, FourCC column, size_t* length) {
    LibraryLockScope lock(ViewHostOf(view));
    *length = 0;
    DbColumn* c = CellColumn(view, FCC("LIVL"), column, row);
    return c ? DbColumnGetData(c, uint32_t(row), length) : nullptr;
}

int LibraryViewSetLiveData(Node* view, int row, FourCC column, const void* data, size_t length) {
    LibraryLockScope lock(ViewHostOf(view));
    DbColumn* c = CellColumn(view, FCC("LIVL"), column, row);
    return c ? DbColumnSetData(c, uint32_t(row), data, length) : ERR_INVALIDPARAM;
}

int LibraryViewNewLive(Node* view) {
    LibraryLockScope lock(ViewHostOf(view));
    return CellNewRow(view, FCC("LIVL"));
}

int LibraryViewCommitLive(Node* view, int listenerId, int row) {
    LibraryLockScope lock(ViewHostOf(view));
    return CellCommit(view, FCC("LIVL"), listenerId, row);
}

int LibraryViewReplaceLive(Node* view, int listenerId, int live, int pending) {
    LibraryLockScope lock(ViewHostOf(view));
    return CellReplace(view, FCC("LIVL"), listenerId, live, pending);
}

void LibraryViewDeleteLive(Node* view, int row) {
    LibraryLockScope lock(ViewHostOf(view));
    CellDelete(view, FCC("LIVL"), row);
}

// ---- Scan sources ----

namespace {

Node* HostOfContext() {
    Context* ctx = ContextGetGlobal();
    return ctx ? LibraryHostOf(ctx) : nullptr;
}

// The folder with a trailing separator, normalised; false when it does not fit a cell whole.
bool HostFolder(const WChar* path, std::vector<WChar>* folder) {
    if (!path || !path[0] || StrLen(path) >= kHostSplitChars - 2)
        return false;
    folder->assign(kHostSplitChars, 0);
    StrCopy(folder->data(), kHostSplitChars, path);
    PathAddSeparator(folder->data(), kHostSplitChars);
    PathNormalize(folder->data(), kHostSplitChars);
    return HostFitsCell(folder->data());
}

void HostNotifyScan(Node* host) {
    LibraryDeferNotify(host, LIBRARY_SCAN);
    LibraryDeferNotify(host, LIBRARY_BUSY);
}

}  // namespace

int LibraryAddSource(Node* database, const WChar* path, int audio, int video, int image, int playlist) {
    LibraryLockScope lock(database ? LibraryHostOf(NodeGetContext(database)) : nullptr);
    Node* table = database ? DatabaseFindTable(database, FCC("SRCS")) : nullptr;
    std::vector<WChar> folder;
    if (!table || !HostFolder(path, &folder))
        return LIBRARY_NO_ROW;
    DbTable* sources = AsTable(table);
    const std::vector<uint32_t> found = LibraryRowsByPath(sources, FCC("IS__"), folder.data());
    uint32_t row = found.empty() ? 0 : found.front();
    if (!row) {
        row = DbTableNewRow(sources, 0);
        if (!row)
            return LIBRARY_NO_ROW;
        DbColumnSetText(DbTableFindColumn(sources, FCC("PATH")), row, folder.data());
        if (DbTableCommitRow(sources, row, 1) < 0) {
            DbTableDiscardRow(sources, row);
            return LIBRARY_NO_ROW;
        }
    }
    DbColumnSetInt(DbTableFindColumn(sources, FCC("SAUD")), row, audio ? 1 : 0);
    DbColumnSetInt(DbTableFindColumn(sources, FCC("SVID")), row, video ? 1 : 0);
    DbColumnSetInt(DbTableFindColumn(sources, FCC("SIMG")), row, image ? 1 : 0);
    DbColumnSetInt(DbTableFindColumn(sources, FCC("SPLT")), row, playlist ? 1 : 0);
    return int(row);
}

int LibraryViewAddSource(Node* view, const WChar* path, int audio, int video, int image, int playlist) {
    LibraryLockScope lock(ViewHostOf(view));
    if (!HostIsView(view) || !ViewTable(view, FCC("SRCS")))
        return LIBRARY_NO_ROW;
    return LibraryAddSource(AsView(view)->Database, path, audio, video, image, playlist);
}

int LibrarySourceSetScan(Node* host, int row, int on) {
    LibraryLockScope lock(host);
    LibraryHost* h = host ? AsHost(host) : nullptr;
    DbTable* sources = LibraryHostTable(h, FCC("SRCS"));
    DbTable* items = LibraryHostTable(h, FCC("DICT"));
    if (!sources || !items || row <= 0 || !DbTableIsLive(sources, uint32_t(row)))
        return ERR_INVALIDPARAM;
    DbColumnSetInt(DbTableFindColumn(sources, FCC("SCNP")), uint32_t(row), on ? 1 : 0);
    WChar folder[DB_TEXT_MAX];
    DbColumnGetText(DbTableFindColumn(sources, FCC("PATH")), uint32_t(row), folder, DB_TEXT_MAX);
    DbColumn* check = DbTableFindColumn(items, FCC("UDSC"));
    DbColumn* network = DbTableFindColumn(items, FCC("NETS"));
    bool marked = on != 0;
    for (uint32_t item : LibraryRowsByPath(items, FCC("STAR"), folder)) {
        // Switched off, an item is still checked when the check flags ask for its kind.
        const int kindBit = DbColumnGetInt(network, item) ? 2 : 1;
        const bool flag = on || (h->CheckFlags & kindBit);
        DbColumnSetInt(check, item, flag ? 1 : 0);
        marked = marked || flag;
    }
    if (h->SourceRow == row)
        LibraryScanStopWalk(h);
    if (marked) {
        h->ScanActive = 1;
        h->CheckPending = 1;
    }
    HostNotifyScan(host);
    return 0;
}

int LibraryScanSource(int row, int on) { return LibrarySourceSetScan(HostOfContext(), row, on); }

int LibraryAddScanPath(const WChar* path, int flags) {
    Node* host = HostOfContext();
    LibraryLockScope lock(host);
    LibraryHost* h = host ? AsHost(host) : nullptr;
    DbTable* sources = LibraryHostTable(h, FCC("SRCS"));
    std::vector<WChar> folder;
    if (!sources || !HostFolder(path, &folder))
        return ERR_INVALIDPARAM;
    std::vector<uint32_t> found = LibraryRowsByPath(sources, FCC("STAR"), folder.data());
    if (found.empty() && (flags & 1)) {
        const int row = LibraryAddSource(h->Database, folder.data(), 1, 1, 1, 1);
        if (row > 0)
            found.push_back(uint32_t(row));
    }
    for (uint32_t row : found) {
        LibrarySourceSetScan(host, int(row), 1);
        DbColumnSetInt(DbTableFindColumn(sources, FCC("SCCP")), row, (flags & 2) ? 1 : 0);
    }
    return 0;
}

void LibraryCheckItems(int enable, int local, int network) {
    Node* host = HostOfContext();
    LibraryLockScope lock(host);
    LibraryHost* h = host ? AsHost(host) : nullptr;
    DbTable* items = LibraryHostTable(h, FCC("DICT"));
    if (!items)
        return;
    DbColumn* check = DbTableFindColumn(items, FCC("UDSC"));
    DbColumn* remote = DbTableFindColumn(items, FCC("NETS"));
    for (uint32_t row = 1; row < items->RowCount; ++row)
        if (DbTableIsLive(items, row))
            DbColumnSetInt(check, row, enable && (DbColumnGetInt(remote, row) ? network : local) ? 1 : 0);
    h->CheckPending = 1;
    h->CheckFlags = (local ? 1 : 0) | (network ? 2 : 0);
    HostNotifyScan(host);
}

int LibraryViewGetSourceInt(Node* view, int row, FourCC column, int* value) {
    LibraryLockScope lock(ViewHostOf(view));
    return CellGetInt(view, FCC("SRCS"), column, row, value);
}

int LibraryViewGetSourceText(Node* view, int row, FourCC column, WChar* out, size_t capacity) {
    LibraryLockScope lock(ViewHostOf(view));
    return CellGetText(view, FCC("SRCS"), column, row, out, capacity);
}

void LibraryViewDeleteSource(Node* view, int row) {
    LibraryLockScope lock(ViewHostOf(view));
    CellDelete(view, FCC("SRCS"), row);
}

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
