// UIDB, the library browser.
#include "nuvoui/library/library_browser.h"

#include <algorithm>
#include <vector>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "library/library_host.h"
#include "nuvoui/desktop.h"
#include "nuvoui/file_dialog.h"
#include "nuvoui/style.h"
#include "nuvoui/window_base.h"
#include "player/player.h"
#include "runtime/errors.h"
#include "runtime/str.h"
#include "runtime/value_text.h"
#include "sources/playlists/playlist.h"

namespace {

// Title and duration fill the two columns. The start position goes to the player with each entry,
// and the video and image facts decide which window mode DbActivate opens.
constexpr FourCC kDbTitle = TAG_TITLE;
constexpr FourCC kDbDuration = FACT_DURATION;
constexpr FourCC kDbStart = TAG_TRACK_START;
constexpr FourCC kDbVideo = FCC("SVID");
constexpr FourCC kDbImage = FCC("SIMG");
constexpr size_t kDbCellChars = 64;

LibraryBrowserNode* DbBrowser(Node* node) { return AsLibraryBrowser(node); }

// The count comes from the array itself, so it is right straight after a removal. List.Rows is a
// separate number that changes through ListSetRows, and the two can differ until that call.
int DbCount(Node* browser) { return int(ArrayCount<uint32_t>(&DbBrowser(browser)->Rows)); }
uint32_t* DbRows(Node* browser) { return ArrayBegin<uint32_t>(&DbBrowser(browser)->Rows); }
// Turns a row of the list into an item row of the view. With Rows holding {7, 3}, row 1 gives 3
// and row 2 gives LIBRARY_NO_ROW instead of reading past the end.
int DbItem(Node* browser, int row) {
    return row >= 0 && row < DbCount(browser) ? int(DbRows(browser)[row]) : LIBRARY_NO_ROW;
}
int DbItemInt(Node* browser, int row, FourCC column) {
    // Starts at 0 because the getter's result is not looked at: a fact it does not write reads as
    // 0, which DbActivate takes as "not a video".
    int value = 0;
    LibraryViewGetItemInt(DbBrowser(browser)->View, DbItem(browser, row), column, &value);
    return value;
}

// Notifies SourceNow (the now-playing list) or Source with the notifying flag set, so that a
// writer that answers by setting the rows back does not query again.
void DbNotifySource(Node* browser) {
    LibraryBrowserNode* b = DbBrowser(browser);
    // The old value is put back rather than 0, so a notification nested in another one does not
    // clear the flag while the outer one is still running.
    const int was = b->Notifying;
    b->Notifying = 1;
    NodeNotify(browser, b->IsNow ? UIDB_SOURCENOW : UIDB_SOURCE);
    b->Notifying = was;
}

void DbRepaintIfVisible(Node* browser) {
    if (DbBrowser(browser)->Visible)
        WidgetInvalidateRect(browser, nullptr);
}

// --- the player ---

int DbPlayerTitle(void* user) {
    // Reached in three ways: from the player's PLAY_TITLE notification, once at subscription in
    // DbStart, and directly from DbSourceSet after new rows. `user` is the browser node given at
    // subscription.
    Node* browser = static_cast<Node*>(user);
    LibraryBrowserNode* b = DbBrowser(browser);
    if (!b->Player)
        return 0;
    // The default of -1 is the same "no row" value that DbCreate gives Playing.
    const int current = NodeGetInt(b->Player, PLAY_LISTCURR, -1);
    if (current != b->Playing) {
        // Stored before the repaint, because DbRowFlags compares each row with Playing when it
        // picks the flags.
        b->Playing = current;
        DbRepaintIfVisible(browser);
    }
    // A now-playing list whose row count differs from the player's is refreshed. Under NoQuery
    // that refresh runs no query; it only sets List.Rows again from the size of Rows.
    if (b->IsNow && b->List.Rows != NodeGetInt(b->Player, PLAY_LISTCOUNT, 0)) {
        LibraryBrowserRefresh(browser);
        WidgetInvalidateRect(browser, nullptr);
    } else {
        DbRepaintIfVisible(browser);
    }
    return 0;
}

// --- the view ---

void DbViewChanged(void* user, int event) {
    // Only these three events lead to a new query; other events of the view leave the rows as they
    // are.
    if (event == LIBRARY_EVENT_FILTER || event == LIBRARY_EVENT_RESET || event == LIBRARY_EVENT_CONTENT)
        LibraryBrowserRefresh(static_cast<Node*>(user));
}

int DbCreate(Node* browser) {
    LibraryBrowserNode* b = DbBrowser(browser);
    b->View = LibraryGetView(NodeFind(CLASS_DBHS), b->DbNum);
    // Starts as visible, so the refresh in DbStart works even if no WEVENT_VISIBLE has arrived
    // yet.
    b->Visible = 1;
    // Not 0, because 0 is a real row and would be marked as playing in a now-playing list.
    b->Playing = -1;
    return 0;
}

// Rows is the one field released here. View, Player, EditDialog and the mode nodes are plain
// pointers that this class does not free.
void DbDelete(Node* browser) { ArrayFree(&DbBrowser(browser)->Rows); }

int DbStart(Node* browser) {
    LibraryBrowserNode* b = DbBrowser(browser);
    // A nonzero ListenerId means the browser is already registered, so a second Start does not
    // register twice. The first query waits for a successful registration because it passes that
    // id to the view.
    if (b->View && !b->ListenerId && LibraryViewAddListener(b->View, browser, DbViewChanged, &b->ListenerId) == 0)
        LibraryBrowserRefresh(browser);
    b->List.Columns = 2;
    b->Player = NodeFind(CLASS_PLAY);
    // Subscribing also calls DbPlayerTitle at once, so Playing is right before the player's next
    // change.
    if (b->Player)
        NodeSubscribeAndCall(b->Player, PLAY_TITLE, DbPlayerTitle, browser);
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(browser, CLASS_UIDB))->Start(browser);
}

void DbStop(Node* browser) {
    LibraryBrowserNode* b = DbBrowser(browser);
    // Removing the listener and the subscription keeps later callbacks from reaching a stopped
    // browser through the pointer they were given.
    if (b->View && b->ListenerId)
        LibraryViewRemoveListener(b->View, b->ListenerId);
    // Zero lets the next DbStart register again.
    b->ListenerId = 0;
    if (b->Player)
        NodeUnsubscribe(b->Player, PLAY_TITLE, DbPlayerTitle, browser);
    reinterpret_cast<const WidgetVtable*>(NodeGetSuper(browser, CLASS_UIDB))->Stop(browser);
}

int DbEvent(Node* browser, int event, intptr_t arg, void* extra) {
    if (event == WEVENT_VISIBLE) {
        // Must be stored before the refresh, which returns at once while Visible is 0. Hiding
        // therefore only records the state, and showing queries again to catch up on view events
        // ignored meanwhile.
        DbBrowser(browser)->Visible = arg != 0;
        LibraryBrowserRefresh(browser);
    }
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(browser, CLASS_UIDB))->Event(browser, event, arg, extra);
}

// --- cells ---

void DbDurationText(Node* browser, int row, WChar* text, size_t capacity) {
    // Used for both drawing and measuring, so DbColumnWidth measures a text formatted the same way
    // as the one DbGetCell shows.
    TimeToStr(text, capacity, Tick(DbItemInt(browser, row, kDbDuration)), 0, 0, 0);
}

// The answer is the text written to `text`; the returned node is null on every path.
Node* DbGetCell(Node* browser, int row, int column, WChar* text, size_t capacity) {
    if (!text || !capacity)
        return nullptr;
    // Cleared before the row check, so a row beyond Rows shows as an empty cell and not as old
    // buffer contents.
    text[0] = 0;
    if (row < 0 || row >= DbCount(browser))
        return nullptr;
    if (column == 0)
        LibraryViewGetItemText(DbBrowser(browser)->View, DbItem(browser, row), kDbTitle, text, capacity);
    else
        DbDurationText(browser, row, text, capacity);
    // Ends the text inside the buffer whichever of the two calls filled it.
    text[capacity - 1] = 0;
    return nullptr;
}

int DbColumnWidth(Node* browser, int column, int row, Node* style) {
    if (column != 0)
        return 0;
    const ListNode* l = &DbBrowser(browser)->List;
    const int width = WidgetGetRect(browser).Right - WidgetGetRect(browser).Left;
    // Without a style nothing can be measured, so the duration's share is estimated from the row
    // height: with a width of 300 and a RowHeight of 28, 28 * 18 / 7 = 72 is set aside and the
    // title gets 228.
    if (!style)
        return width - l->RowHeight * 18 / 7;
    WChar text[kDbCellChars];
    DbDurationText(browser, row, text, kDbCellChars);
    StyleTextSize size{};
    reinterpret_cast<const StyleVtable*>(style->Vtable)->MeasureText(style, text, &size);
    // The title gets what the duration text and five margins leave over. A width of 300, a text of
    // 40 and a margin of 4 give 300 - (40 + 20) = 240.
    return width - (size.Width + 5 * l->Margin);
}

int DbRowFlags(Node* browser, int row) {
    const LibraryBrowserNode* b = DbBrowser(browser);
    // Playing is a position in the player's playlist, so it is compared with a row number only
    // when the rows are the now-playing list.
    return b->IsNow && b->NoQuery && row == b->Playing ? UIDB_ROW_PLAYING : UIDB_ROW_OTHER;
}

// Plays the whole list from the row: the player's playlist becomes the rows' paths with their
// start positions, and the window changes to the mode for the row's kind of item.
void DbActivate(Node* browser, int row) {
    LibraryBrowserNode* b = DbBrowser(browser);
    const int count = DbCount(browser);
    if (!b->Player || row < 0 || row >= count)
        return;
    const size_t n = static_cast<size_t>(count);
    // Owns the path texts that `pointers` refers to. It gets its full size here and is not resized
    // afterwards, so those pointers hold until the function returns.
    std::vector<std::vector<WChar>> paths(n, std::vector<WChar>(UIDB_PATH_CHARS, 0));
    std::vector<const WChar*> pointers(n);
    std::vector<int> starts(n);
    for (int i = 0; i < count; ++i) {
        LibraryViewGetItemPath(b->View, DbItem(browser, i), paths[size_t(i)].data(), UIDB_PATH_CHARS);
        pointers[size_t(i)] = paths[size_t(i)].data();
        starts[size_t(i)] = DbItemInt(browser, i, kDbStart);
    }
    // The video fact is tried first and the image fact second; if both are 0, the item counts as
    // audio when the mode is chosen.
    b->VideoItem = DbItemInt(browser, row, kDbVideo);
    if (!b->VideoItem)
        b->VideoItem = DbItemInt(browser, row, kDbImage);
    // Playback stops before the playlist changes and starts again as the last step, when the
    // entries, the current position and the window mode are all in place.
    NodeSetInt(b->Player, PLAY_PLAY, 0);
    const PlayerEntriesRecord record{0, count, pointers.data(), starts.data(), {0, 0}};
    NodeSet(b->Player, PLAY_ADDENTRIES, &record, sizeof(record));
    // The entries were handed over in row order, so the row number also serves as the playlist
    // position.
    NodeSetInt(b->Player, PLAY_LISTCURR, row);
    // A video item falls back to the audio mode when no OpenModeVideo is set. If the chosen mode
    // is null, the window keeps the mode it has.
    Node* mode = b->VideoItem && b->OpenModeVideo ? b->OpenModeVideo : b->OpenModeAudio;
    Node* window = WidgetFindWindow(browser);
    if (mode && window && window != browser && NodeIsA(window, CLASS_UIWB)) {
        Node* current = nullptr;
        NodeGet(window, UIWB_MODE, &current, sizeof(current));
        // A current mode with NoReplace set stays in place; playback starts all the same.
        if (!current || !AsMode(current)->NoReplace)
            NodeSet(window, UIWB_MODE, &mode, sizeof(mode));
    }
    NodeSetInt(b->Player, PLAY_PLAY, 1);
}

// --- commands ---

int DbReset(Node* browser) {
    LibraryBrowserNode* b = DbBrowser(browser);
    // An explicit list is emptied here and its source told. A query list keeps its rows for now,
    // and only the filters of the view are reset.
    if (b->NoQuery) {
        ArrayFree(&b->Rows);
        ListSetRows(browser, 0);
        DbNotifySource(browser);
        return 0;
    }
    return LibraryViewResetFilters(b->View);
}

// Exchanges the current row with the one `step` away, the playing mark going with its row.
int DbMove(Node* browser, int step) {
    LibraryBrowserNode* b = DbBrowser(browser);
    const int c = b->List.Current;
    const int to = c + step;
    // Both ends must be inside the list, so moving the first row up or the last row down does
    // nothing.
    if (c < 0 || c >= DbCount(browser) || to < 0 || to >= DbCount(browser))
        return 0;
    // With rows {5, 8, 9}, current row 1 and step 1, the rows become {5, 9, 8} and the current row
    // becomes 2.
    std::swap(DbRows(browser)[c], DbRows(browser)[to]);
    // The second test has to be an else: after Playing moved from c to `to`, a separate test would
    // move it straight back.
    if (b->Playing == c)
        b->Playing = to;
    else if (b->Playing == to)
        b->Playing = c;
    // The selection follows the moved item, so a held command carries the same item further with
    // each repeat.
    ListSetCurrent(browser, to, 1);
    WidgetInvalidateRect(browser, nullptr);
    DbNotifySource(browser);
    return 0;
}

int DbMoveUp(Node* browser) { return DbMove(browser, -1); }
int DbMoveDown(Node* browser) { return DbMove(browser, 1); }

int DbDeleteRow(Node* browser) {
    LibraryBrowserNode* b = DbBrowser(browser);
    const int c = b->List.Current;
    if (c < 0 || c >= DbCount(browser))
        return 0;
    // ArrayRemove is given bytes: removing row 2 cuts 4 bytes at offset 8.
    ArrayRemove(&b->Rows, size_t(c) * sizeof(uint32_t), sizeof(uint32_t));
    if (DbCount(browser) == 0)
        ArrayFree(&b->Rows);
    // Rows after the removed one shift up by one. If row 5 is playing and row 2 is removed,
    // Playing becomes 4; if the playing row itself goes, no row is marked.
    if (b->Playing == c)
        b->Playing = -1;
    else if (b->Playing > c)
        --b->Playing;
    ListSetRows(browser, DbCount(browser));
    // The same index now holds the row that followed. Removing the last row leaves no such row,
    // and the selection goes to row 0.
    ListSetCurrent(browser, c < DbCount(browser) ? c : 0, 1);
    WidgetInvalidateRect(browser, nullptr);
    DbNotifySource(browser);
    return 0;
}

int DbEdit(Node* browser) {
    LibraryBrowserNode* b = DbBrowser(browser);
    const int c = b->List.Current;
    if (c < 0 || c >= DbCount(browser))
        return 0;
    if (!b->View)
        return ERR_INVALIDPARAM;
    Node* desktop = NodeFind(CLASS_DESK);
    Node* dialog = desktop ? WidgetFindChild(desktop, CONTENTEDIT_NAME, 0, 0) : nullptr;
    if (!dialog)
        return 0;
    b->EditDialog = dialog;
    // Set before the popup, so the dialog already has its item when it opens.
    NodeSetInt(dialog, CONTENTEDIT_ITEM, DbItem(browser, c));
    return NodeSet(dialog, UIWB_POPUP, nullptr, 0);
}

void DbExportChosen(Node* browser, const WChar*, const Array* entries) {
    const FileDialogResultEntry* first = FileDialogResultFirst(entries);
    if (first)
        LibraryBrowserExportTo(browser, first->Path);
}

int DbExportList(Node* browser) {
    if (!DbBrowser(browser)->View)
        return ERR_INVALIDPARAM;
    // No rows are read here. DbExportChosen starts the writing, so the file gets the rows the list
    // has at that moment.
    return FileDialogOpen(browser, DbExportChosen, nullptr, 0, 1, CLASS_FMTL);
}

// --- Source and SourceNow ---

int DbSourceGet(Node* browser, int, void* out, size_t size) {
    // The id is not used: Source and SourceNow read the same Rows, and IsNow tells which of them
    // the rows belong to.
    if (!out || size != sizeof(Array))
        return ERR_INVALIDPARAM;
    return ArrayCopy(static_cast<Array*>(out), &DbBrowser(browser)->Rows) ? 0 : ERR_OUTOFMEMORY;
}

int DbSourceSet(Node* browser, int id, const void* value, size_t size) {
    // A null value is accepted with any size and means an empty list.
    if (value && size != sizeof(Array))
        return ERR_INVALIDPARAM;
    LibraryBrowserNode* b = DbBrowser(browser);
    const int isNow = id == UIDB_SOURCENOW;
    // Which of the two parameters is written decides IsNow. Its notification goes out before the
    // rows change, so a listener that reads them then still gets the old ones.
    if (b->IsNow != isNow) {
        b->IsNow = isNow;
        NodeNotify(browser, UIDB_ISNOW);
    }
    const Array none{};
    const Array* rows = value ? static_cast<const Array*>(value) : &none;
    // Writing equal rows ends here without a notification, which stops two linked lists from
    // setting each other endlessly.
    if (ArrayEqual(rows, &b->Rows))
        return 0;
    if (!ArrayCopy(&b->Rows, rows))
        return ERR_OUTOFMEMORY;
    // Before Start the rows are only stored. Afterwards the source's listeners are told first,
    // then DbPlayerTitle brings the playing mark up to date.
    if (WidgetHas(browser, WFLAG_STARTED)) {
        DbNotifySource(browser);
        DbPlayerTitle(browser);
    }
    return 0;
}

#define UIDB_EVENT(id, name, fn) \
    NM_PARAM(id, TYPE_EVENT | PFLAG_COMMAND), NM_NAME(id, name), NM_ACTION(id, fn)
#define UIDB_HELD_EVENT(id, name, fn)                                                            \
    NM_PARAM(id, TYPE_EVENT | PFLAG_COMMAND | PFLAG_REPEAT), NM_NAME(id, name), NM_ACTION(id, fn), \
        NM_REPEAT(id, UIDB_MOVE_REPEAT_TICKS)
// Both parameters share one getter and one setter; the setter tells them apart by the id. The
// element type matches the uint32_t entries of Rows.
#define UIDB_SOURCE_PARAM(id, name)                                                          \
    NM_PARAM(id, TYPE_ARRAY | PFLAG_NOTIFY), NM_NAME(id, name), NM_ELEMTYPE(id, TYPE_UINT), \
        NM_GET(id, DbSourceGet), NM_SET(id, DbSourceSet)

}  // namespace

void LibraryBrowserRefresh(Node* browser) {
    LibraryBrowserNode* b = DbBrowser(browser);
    if (!b->Visible || !b->View)
        return;
    if (!b->NoQuery && !b->Notifying) {
        Array rows{};
        // The query fills a separate array, so a failed one leaves the old rows on show. On
        // success Rows takes over the storage, which is why `rows` is not freed in that branch.
        if (LibraryViewQueryItems(b->View, b->ListenerId, nullptr, &rows) == 0) {
            ArrayFree(&b->Rows);
            b->Rows = rows;
        } else {
            ArrayFree(&rows);
        }
    }
    // Runs without a query too, so List.Rows follows Rows after an explicit list was set.
    ListSetRows(browser, DbCount(browser));
}

int LibraryBrowserExportTo(Node* browser, const WChar* path) {
    const int count = DbCount(browser);
    if (!path || !*path || !count)
        return 0;
    // The class is matched by the file name, so the name given to the export decides the playlist
    // format.
    const FourCC cls = ClassFindMatch(browser, nullptr, CLASS_FMTL, nullptr, nullptr, path, nullptr, 0);
    if (!cls)
        return 0;
    Array paths{}, durations{};
    std::vector<WChar> text(UIDB_PATH_CHARS, 0);
    for (int i = 0; i < count; ++i) {
        LibraryViewGetItemPath(DbBrowser(browser)->View, DbItem(browser, i), text.data(), text.size());
        const int duration = DbItemInt(browser, i, kDbDuration);
        // The two arrays run in step: the n-th path and the n-th duration belong to the same row.
        // If either append fails, both are freed and no file is written.
        if (!ArrayAppend(&paths, text.data(), StrByteSize(text.data()), 0) ||
            !ArrayAppend(&durations, &duration, sizeof(duration), 0)) {
            ArrayFree(&paths);
            ArrayFree(&durations);
            return 0;
        }
    }
    PlaylistWriteFiles(DbBrowser(browser)->Player, path, cls, &paths, &durations);
    ArrayFree(&paths);
    ArrayFree(&durations);
    return 1;
}

// The base is CLASS_UILV and ListNode is the first member of LibraryBrowserNode, so list code can
// work on the same node. IsNow is read-only as a parameter; DbSourceSet changes it by writing the
// field.
const NodeMeta LibraryBrowserClassTable[] = {
    NM_CLASS(CLASS_UIDB),
    NM_SIZE(sizeof(LibraryBrowserNode)),
    NM_STRING(CLASS_STRING_NAME, u"dbbrowser"),
    NM_CREATE(DbCreate),
    NM_DELETE(DbDelete),
    NM_SLOT(WidgetVtable, Start, DbStart),
    NM_SLOT(WidgetVtable, Stop, DbStop),
    NM_SLOT(WidgetVtable, Event, DbEvent),
    NM_SLOT(ListVtable, ColumnWidth, DbColumnWidth),
    NM_SLOT(ListVtable, GetCell, DbGetCell),
    NM_SLOT(ListVtable, Activate, DbActivate),
    NM_SLOT(ListVtable, RowFlags, DbRowFlags),
    NM_PARAM(UIDB_DBNUM, TYPE_INT | PFLAG_SAVE | PFLAG_NOTIFY),
    NM_NAME(UIDB_DBNUM, u"DbNum"),
    NM_STORE(UIDB_DBNUM, TYPE_INT, LibraryBrowserNode, DbNum),
    UIDB_EVENT(UIDB_RESET, u"Reset", DbReset),
    UIDB_HELD_EVENT(UIDB_MOVEUP, u"MoveUp", DbMoveUp),
    UIDB_HELD_EVENT(UIDB_MOVEDOWN, u"MoveDown", DbMoveDown),
    UIDB_EVENT(UIDB_EXPORTLIST, u"ExportList", DbExportList),
    NM_PARAM(UIDB_OPENMODEVIDEO, TYPE_NODE),
    NM_NAME(UIDB_OPENMODEVIDEO, u"OpenModeVideo"),
    NM_CLASSFILTER(UIDB_OPENMODEVIDEO, CLASS_UIMD),
    NM_STORE(UIDB_OPENMODEVIDEO, TYPE_NODE, LibraryBrowserNode, OpenModeVideo),
    NM_PARAM(UIDB_OPENMODEAUDIO, TYPE_NODE),
    NM_NAME(UIDB_OPENMODEAUDIO, u"OpenModeAudio"),
    NM_CLASSFILTER(UIDB_OPENMODEAUDIO, CLASS_UIMD),
    NM_STORE(UIDB_OPENMODEAUDIO, TYPE_NODE, LibraryBrowserNode, OpenModeAudio),
    UIDB_EVENT(UIDB_EDIT, u"Edit", DbEdit),
    UIDB_SOURCE_PARAM(UIDB_SOURCE, u"Source"),
    UIDB_SOURCE_PARAM(UIDB_SOURCENOW, u"SourceNow"),
    UIDB_EVENT(UIDB_DELETE, u"Delete", DbDeleteRow),
    NM_PARAM(UIDB_NOQUERY, TYPE_BOOL),
    NM_NAME(UIDB_NOQUERY, u"No_Query"),
    NM_STORE(UIDB_NOQUERY, TYPE_BOOL, LibraryBrowserNode, NoQuery),
    NM_PARAM(UIDB_ISNOW, TYPE_BOOL | PFLAG_READONLY | PFLAG_NOTIFY),
    NM_NAME(UIDB_ISNOW, u"IsNow"),
    NM_STORE(UIDB_ISNOW, TYPE_BOOL, LibraryBrowserNode, IsNow),
    NM_READONLY(UIDB_ISNOW),
    NM_END(CLASS_UILV),
};
