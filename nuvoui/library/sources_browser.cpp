// UIDS, the sources browser: its rows (pages, live lists, stored playlists) and their texts and
// icons, the listeners that keep it in step with the library and the player, and the node.
#include "nuvoui/library/sources_browser.h"

#include <algorithm>
#include <vector>

#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "host/os/time.h"
#include "library/db.h"
#include "library/library_host.h"
#include "library/library_view.h"
#include "nuvoui/desktop.h"
#include "nuvoui/dialog.h"
#include "nuvoui/enum_box.h"
#include "nuvoui/library/library_settings.h"
#include "nuvoui/library/sources_browser_internal.h"
#include "nuvoui/timer.h"
#include "nuvoui/window_base.h"
#include "platform/folders.h"
#include "player/player.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/str.h"

namespace {

// Presents pages, live lists and stored playlists as one list and keeps it in step with the
// library, the player and the page browser. SrStart builds the page rows and then the lists, and
// choosing a row goes through SrSetCurrent to SourcesApplyRow. Changes also travel back: edits in
// a connected browser list go to the player or the stored playlist, and filter changes go into the
// current live list. The flags Pushing, WritingPlayer and Activating mark the browser's own
// writes, so that their notices are not taken for changes from outside.
constexpr size_t kCellChars = 260;

// These values index Icons in SrGetCell, so their order must match the way that array is filled.
enum : int { kIconNow, kIconSelected, kIconSelection, kIconSelecting, kIconPlaylist, kIconLivelist, kIconPodcast };

// Sort keys by title, ascending, ended.
constexpr uint32_t kByTitle[4] = {FCC("TIT2"), 0, 0, 0};

}  // namespace

// The stored playlist or live list of the current row, else 0.
int SrCurrentListRow(Node* browser, int kind) {
    // The index counts within the row's own kind, so it may be used on an array only after the
    // kind has matched.
    int index = 0;
    if (SourcesRowKind(browser, SrCurrent(browser), &index) != kind)
        return 0;
    SourcesBrowserNode* b = SrB(browser);
    return SrRowAt(kind == SOURCES_ROW_LIVE ? &b->Livelists : &b->Playlists, index);
}

int SrListInt(SourcesBrowserNode* b, int row, FourCC column) {
    // Stays 0 when the library writes no value, so a missing column reads as 0.
    int value = 0;
    LibraryViewGetListInt(b->Lists, row, column, &value);
    return value;
}

// The player's list as item rows.
void SrPlayerRows(SourcesBrowserNode* b, Array* rows) {
    // Whatever the array held is released first, and a missing player or a failed read gives an
    // empty array. The caller frees the result.
    ArrayFree(rows);
    if (!b->Player || NodeGet(b->Player, PLAY_LIBRARY_ROWS, rows, sizeof(*rows)) != 0)
        *rows = Array{};
}

void SrWritePlayer(SourcesBrowserNode* b, const Array* rows) {
    if (b->Player)
        NodeSet(b->Player, PLAY_LIBRARY_ROWS, rows, sizeof(*rows));
}

namespace {

// The rows a browser list behind a reference holds.
void SrTargetRows(const ParamRef& ref, Array* rows) {
    // Same contract as SrPlayerRows: old content released, empty on failure, result freed by the
    // caller.
    ArrayFree(rows);
    if (!ref.Target || NodeGet(ref.Target, ref.Id, rows, sizeof(*rows)) != 0)
        *rows = Array{};
}

}  // namespace

// Writes rows to a browser list behind a reference; the list's change notice is this
// browser's own push.
void SrPushRows(SourcesBrowserNode* b, const ParamRef& ref, const Array* rows) {
    if (!ref.Target)
        return;
    // SrOnListEdited returns at once while this is set; otherwise rows just pushed would be
    // written back to the player or playlist as if the user had edited them. It covers only
    // notices that arrive while NodeSet runs.
    b->Pushing = 1;
    NodeSet(ref.Target, ref.Id, rows, sizeof(*rows));
    b->Pushing = 0;
}

void SrNotifyRowState(Node* browser) {
    NodeNotify(browser, UIDS_ISNOW);
    NodeNotify(browser, UIDS_ISCURRENT);
    NodeNotify(browser, UIDS_CANRELOAD);
}

namespace {

// The text of a list title: a title of more than 8 characters beginning with "#" is a
// language key ("#DBHS0200": class DBHS, text 0x200).
void SrListTitle(const WChar* title, WChar* out, size_t capacity) {
    // "#DBHS0200" has 9 characters, the shortest key: the mark, four for the class and four
    // digits. The loop takes 0, 2, 0, 0 and gives 0, 2, 0x20, 0x200. "#Favourites" is long enough
    // too, but stops at the "u" and is shown as it stands.
    if (title[0] == '#' && StrLen(title) > 8) {
        WChar fourcc[5] = {title[1], title[2], title[3], title[4], 0};
        int id = 0;
        bool hex = true;
        for (const WChar* c = title + 5; *c && hex; ++c) {
            const int digit = CharHexValue(*c);
            hex = digit >= 0 && id <= 0x7FFFFFF;
            id = id * 16 + digit;
        }
        if (hex) {
            StrCopy(out, capacity, LangGetText(StrToFourCC(fourcc, 1), id));
            return;
        }
    }
    StrCopy(out, capacity, title);
}

// The UIDS text of a page type's title.
int SrPageText(int type) {
    switch (type) {
    case PAGE_NOWPLAYING: return 0x400;
    case PAGE_SELECTION: return 0x401;
    // A further page type needs its title at 0x406 plus its number, or a case of its own above.
    default: return 0x406 + type;   // 10 "Artist" 0x410 ... 20 "Keywords" 0x41A
    }
}

}  // namespace

// The text of a row.
void SrRowText(Node* browser, int row, WChar* out, size_t capacity) {
    SourcesBrowserNode* b = SrB(browser);
    // Has to come before the terminator is written: with no capacity there is no place even for
    // that.
    if (!capacity)
        return;
    out[0] = 0;
    int index = 0;
    const int kind = SourcesRowKind(browser, row, &index);
    if (kind == SOURCES_ROW_NONE)
        return;
    // Relies on the order of the row kinds: those up to SOURCES_ROW_PAGE, now playing and
    // selection among them, are backed by PageEntries.
    if (kind <= SOURCES_ROW_PAGE) {
        StrCopy(out, capacity, LangGetText(CLASS_UIDS, SrPageText(SrPageAt(b, index).Type)));
        return;
    }
    // A live list's title may be a language key and so passes through SrListTitle. A stored
    // playlist's title is copied directly, so a leading "#" in it has no special meaning.
    WChar title[kCellChars];
    if (kind == SOURCES_ROW_LIVE) {
        LibraryViewGetLiveText(b->Lists, SrRowAt(&b->Livelists, index), FCC("TIT2"), title, kCellChars);
        SrListTitle(title, out, capacity);
    } else {
        LibraryViewGetListText(b->Lists, SrRowAt(&b->Playlists, index), FCC("TIT2"), out, capacity);
    }
}

// --- pages and lists ---

namespace {

// Decides which page types get a row. Types 10 and 11 need the audio switch, 13 needs audio or
// video, and unlisted types are left out, including the -1 that SrBuildPages uses for a page
// without a type.
bool SrPageTaken(SourcesBrowserNode* b, int type) {
    switch (type) {
    case 1: case 2: case 12: case 17: case 18: case 19: case 20: return true;
    case 10: case 11: return b->SwitchAudio != 0;
    case 13: return b->SwitchAudio || b->SwitchVideo;
    default: return false;
    }
}

}  // namespace

// Collects the accepted child pages of the page browser. The entries hold plain node pointers and
// own nothing, so they are valid only as long as the pages exist.
void SrBuildPages(Node* browser) {
    SourcesBrowserNode* b = SrB(browser);
    ArrayClear(&b->PageEntries);
    std::vector<SourcesPage> pages;
    for (Node* c = b->Pages ? WidgetFirstChild(b->Pages) : nullptr; c; c = WidgetNext(c)) {
        if (!NodeIsA(c, CLASS_UIPA))
            continue;
        const int type = NodeGetInt(c, UIPA_PAGETYPE, -1);
        if (SrPageTaken(b, type))
            pages.push_back({c, type});
    }
    // Rows follow the type number, not the order of the children. Pages of equal type keep their
    // child order, and SrOnPaging picks the first of them.
    std::stable_sort(pages.begin(), pages.end(),
                     [](const SourcesPage& x, const SourcesPage& y) { return x.Type < y.Type; });
    if (!pages.empty())
        ArrayAppend(&b->PageEntries, pages.data(), pages.size() * sizeof(SourcesPage), 0);
}

// Needs PageEntries built first, as the page count goes into the total: 8 pages, 3 live lists and
// 5 playlists give 16 rows. The pages themselves are not read again here.
void SrReloadLists(Node* browser) {
    SourcesBrowserNode* b = SrB(browser);
    LibraryViewQueryLists(b->Lists, nullptr, kByTitle, &b->Playlists);
    LibraryViewQueryLive(b->Lists, nullptr, kByTitle, &b->Livelists);
    ListSetRows(browser, SrPageCount(b) + SrRowCount(&b->Livelists) + SrRowCount(&b->Playlists));
}

// --- the current rows ---

namespace {

// Owns the three arrays of one query and frees them on leaving the scope. Copying is barred
// because two copies would free the same buffers.
struct SrRowQuery {
    Array Program{};
    Array Rows{};
    Array Keys{};
    uint32_t Limit = 0;
    SrRowQuery() = default;
    SrRowQuery(const SrRowQuery&) = delete;
    SrRowQuery& operator=(const SrRowQuery&) = delete;
    ~SrRowQuery() {
        ArrayFree(&Program);
        ArrayFree(&Rows);
        ArrayFree(&Keys);
    }
};

}  // namespace

// Gives the item rows behind the current row. Only an answer of 1 from SourcesBuildRowQuery asks
// for a library query; after any other answer the rows it left in q.Rows are the result.
void SrCurrentRows(Node* browser, Array* out) {
    SourcesBrowserNode* b = SrB(browser);
    SrRowQuery q;
    if (SourcesBuildRowQuery(browser, &q.Program, &q.Rows, &q.Keys, &q.Limit) == 1) {
        LibraryViewQueryItems(b->Selection, b->SelectionListener, ArraySize(&q.Program) ? &q.Program : nullptr,
                              &q.Rows);
        LibraryViewSortItems(b->Selection, &q.Rows, &q.Keys);
        // The cut comes after sorting, so the limit keeps the first rows in sort order: with a
        // limit of 50, 200 rows shrink to 50 entries of 4 bytes. A limit of 0 means none.
        if (q.Limit > 0 && uint32_t(SrRowCount(&q.Rows)) > q.Limit)
            ArraySetSize(&q.Rows, size_t(q.Limit) * sizeof(int32_t), 0);
    }
    ArrayFree(out);
    *out = q.Rows;
    // The buffer now belongs to the caller; without this reset the destructor of q would free it.
    q.Rows = Array{};
}

// --- listeners and subscriptions ---

namespace {

// While a live list is current, a changed filter is saved as that list's own query, so that
// selecting further edits the live list. A reset only applies the current row again.
void SrOnSelectionView(void* user, int event) {
    Node* browser = static_cast<Node*>(user);
    SourcesBrowserNode* b = SrB(browser);
    if (event == LIBRARY_EVENT_FILTER) {
        const int live = SrCurrentListRow(browser, SOURCES_ROW_LIVE);
        if (live > 0) {
            Array keys{};
            LibraryViewGetCombinedFilter(b->Selection, nullptr, &keys);
            LibraryViewSetLiveData(b->Lists, live, FCC("QRST"), keys.Begin, ArraySize(&keys));
            ArrayFree(&keys);
        }
    } else if (event == LIBRARY_EVENT_RESET) {
        SourcesApplyRow(browser);
    }
}

void SrOnListsView(void* user, int event) {
    Node* browser = static_cast<Node*>(user);
    // The listener lives from SrCreate to SrDelete, so events also arrive while the browser is
    // stopped and its arrays are freed; these are ignored, and SrStart reads the lists anew.
    if (SrB(browser)->Started && (event == LIBRARY_EVENT_RESET || event == LIBRARY_EVENT_CONTENT))
        SrReloadLists(browser);
}

// The player's list changed: the now-playing browser list follows, unsorted.
int SrOnPlaylist(void* user) {
    Node* browser = static_cast<Node*>(user);
    SourcesBrowserNode* b = SrB(browser);
    // Set while SrOnListEdited writes to the player: the rows came from the browser list and need
    // not be pushed back to it.
    if (b->WritingPlayer)
        return 0;
    Array rows{};
    SrPlayerRows(b, &rows);
    // The rows are shown in the player's own order, so an earlier sort no longer describes them.
    b->NowSort = SOURCES_SORT_NONE;
    SrPushRows(b, b->NowView, &rows);
    ArrayFree(&rows);
    return 0;
}

// A browser list behind Now_View or List_View changed its rows (moved, deleted): they go
// back where they came from.
int SrOnListEdited(void* user) {
    // The current row decides where an edit goes, not the list that sent the notice. For other
    // kinds of row nothing is written, and applying the row again is the only effect.
    Node* browser = static_cast<Node*>(user);
    SourcesBrowserNode* b = SrB(browser);
    if (b->Pushing)
        return 0;
    int index = 0;
    const int kind = SourcesRowKind(browser, SrCurrent(browser), &index);
    Array rows{};
    if (kind == SOURCES_ROW_NOW) {
        SrTargetRows(b->NowView, &rows);
        // Keeps SrOnPlaylist from answering this write with a push into the list being edited.
        b->WritingPlayer = 1;
        SrWritePlayer(b, &rows);
        b->WritingPlayer = 0;
        b->NowSort = SOURCES_SORT_NONE;
    } else if (kind == SOURCES_ROW_PLAYLIST) {
        SrTargetRows(b->ListView, &rows);
        LibraryViewSetListArray(b->Lists, FCC("ITEM"), SrRowAt(&b->Playlists, index), &rows);
    }
    ArrayFree(&rows);
    SourcesApplyRow(browser);
    return 0;
}

// The page browser changed page: the page's row becomes current.
int SrOnPaging(void* user) {
    Node* browser = static_cast<Node*>(user);
    SourcesBrowserNode* b = SrB(browser);
    // During SrActivate the page browser moves on by itself, and the current row must stay where
    // it is.
    if (!b->Activating && b->Paging.Target) {
        const int type = NodeGetInt(b->Paging.Target, b->Paging.Id, -1);
        // Pages occupy the first rows, so the index in PageEntries is also the list row. A page
        // type without a row leaves the current row alone.
        for (int i = 0; i < SrPageCount(b); ++i) {
            if (SrPageAt(b, i).Type != type)
                continue;
            // Setting the row that is already current would run SourcesApplyRow again for nothing.
            if (SrCurrent(browser) != i)
                ListSetCurrent(browser, i, 1);
            break;
        }
    }
    NodeNotify(browser, UIDS_PAGETITLE);
    return 0;
}

// Subscribing and ending it must use the same function and browser, which together name the
// subscription. An unset reference is skipped.
void SrSubscribeRef(const ParamRef& ref, SubscriptionFn fn, Node* browser, int subscribe) {
    if (!ref.Target)
        return;
    if (subscribe)
        NodeSubscribeAndCall(ref.Target, ref.Id, fn, browser);
    else
        NodeUnsubscribe(ref.Target, ref.Id, fn, browser);
}

}  // namespace

// --- node ---

int SrCreate(Node* browser) {
    // Sets the defaults and registers with the library and the player for the node's whole life;
    // the references to other widgets are subscribed only between SrStart and SrStop.
    SourcesBrowserNode* b = SrB(browser);
    b->SwitchAudio = b->SwitchVideo = b->SwitchPhoto = 1;
    b->TitleText = kTextMediaLibrary;
    b->List.Columns = 2;
    b->List.TypeAheadColumn = 1;
    b->Sort = b->NowSort = b->SelectionSort = SOURCES_SORT_ARTIST;
    // 0 is a valid row, so -1 stands for none.
    b->RenameRow = -1;
    Node* host = NodeFind(CLASS_DBHS);
    b->Selection = LibraryGetView(host, b->DbNumSelection);
    if (b->Selection)
        LibraryViewAddListener(b->Selection, browser, SrOnSelectionView, &b->SelectionListener);
    b->Lists = LibraryGetView(host, SOURCES_LISTS_VIEW);
    if (b->Lists)
        LibraryViewAddListener(b->Lists, browser, SrOnListsView, &b->ListsListener);
    b->Player = NodeFind(CLASS_PLAY);
    if (b->Player)
        NodeSubscribe(b->Player, PLAY_LISTCHANGED, SrOnPlaylist, browser);
    return 0;
}

void SrDelete(Node* browser) {
    SourcesBrowserNode* b = SrB(browser);
    // The running refreshes end with their browser (their tasks take them along); each takes
    // itself off the list.
    std::vector<Node*> running(ArrayBegin<Node*>(&b->Refreshes), ArrayEnd<Node*>(&b->Refreshes));
    // The loop runs over a copy because PodcastRefreshDelete removes its entry from Refreshes,
    // which must therefore be freed only afterwards. It also joins the download thread, so this
    // can wait for a round of the download to end.
    for (Node* refresh : running)
        NodeDelete(reinterpret_cast<PodcastRefreshNode*>(refresh)->Task);
    ArrayFree(&b->Refreshes);
    if (b->Player)
        NodeUnsubscribe(b->Player, PLAY_LISTCHANGED, SrOnPlaylist, browser);
    if (b->Selection && b->SelectionListener)
        LibraryViewRemoveListener(b->Selection, b->SelectionListener);
    if (b->Lists && b->ListsListener)
        LibraryViewRemoveListener(b->Lists, b->ListsListener);
    ArrayFree(&b->Playlists);
    ArrayFree(&b->Livelists);
    ArrayFree(&b->PageEntries);
}

int SrStart(Node* browser) {
    SourcesBrowserNode* b = SrB(browser);
    // A fresh seed for each start; the addition is unsigned and may wrap.
    b->Seed = uint32_t(host::GetTickCount()) + uint32_t(DateNow());
    // PageEntries is still empty at this point, so a paging notice arriving now finds no row; the
    // direct call of SrOnPaging below makes up for it.
    SrSubscribeRef(b->NowView, SrOnListEdited, browser, 1);
    SrSubscribeRef(b->ListView, SrOnListEdited, browser, 1);
    SrSubscribeRef(b->Paging, SrOnPaging, browser, 1);
    b->Started = 1;
    SrBuildPages(browser);
    SrReloadLists(browser);
    // The page shown may have been chosen while the browser was stopped (a batch choosing the
    // page before the mode): its row becomes current now that the page rows are known.
    SrOnPaging(browser);
    SourcesApplyRow(browser);
    NodeNotify(browser, UIDS_PAGETITLE);
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(browser, CLASS_UIDS))->Start(browser);
}

// Undoes SrStart only: the listeners on the library and the player stay until SrDelete. Clearing
// Started keeps SrOnListsView from filling the freed arrays again.
void SrStop(Node* browser) {
    SourcesBrowserNode* b = SrB(browser);
    SrSubscribeRef(b->NowView, SrOnListEdited, browser, 0);
    SrSubscribeRef(b->ListView, SrOnListEdited, browser, 0);
    SrSubscribeRef(b->Paging, SrOnPaging, browser, 0);
    b->Started = 0;
    ArrayFree(&b->Playlists);
    ArrayFree(&b->Livelists);
    ArrayFree(&b->PageEntries);
    reinterpret_cast<const WidgetVtable*>(NodeGetSuper(browser, CLASS_UIDS))->Stop(browser);
}

void SrActivate(Node* browser, int) {
    SourcesBrowserNode* b = SrB(browser);
    // UIPB_CONTINUE can change the page, and SrOnPaging would then move the current row away from
    // the one just activated.
    b->Activating = 1;
    SrNotifyRowState(browser);
    if (b->Pages)
        NodeSet(b->Pages, UIPB_CONTINUE, nullptr, 0);
    b->Activating = 0;
}

int SrEvent(Node* browser, int event, intptr_t arg, void* extra) {
    const auto* key = reinterpret_cast<const KeyEvent*>(arg);
    if ((event == WEVENT_KEYDOWN || event == WEVENT_HOTKEY || event == WEVENT_KEYUP) && key &&
        KeyEventIs(key, KEY_RIGHT, 0)) {
        // The key's release is swallowed as well, so that the base class does not see half of a
        // key press that was handled here.
        if (event != WEVENT_KEYUP)
            ListActivate(browser, SrCurrent(browser));
        return 0;
    }
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(browser, CLASS_UIDS))->Event(browser, event, arg, extra);
}

// --- list operations ---

int SrColumnWidth(Node* browser, int column, int, Node*) {
    // The icon column scales with the row: a height of 28 gives 36.
    return column == 0 ? AsList(browser)->RowHeight * 9 / 7 : 0;
}

// Column 0 answers with an icon node and leaves the text empty; any other column answers with text
// and no node.
Node* SrGetCell(Node* browser, int row, int column, WChar* text, size_t capacity) {
    SourcesBrowserNode* b = SrB(browser);
    if (capacity)
        text[0] = 0;
    int index = 0;
    const int kind = SourcesRowKind(browser, row, &index);
    if (column != 0) {
        SrRowText(browser, row, text, capacity);
        return nullptr;
    }
    switch (kind) {
    case SOURCES_ROW_NOW: return b->Icons[kIconNow];
    case SOURCES_ROW_SELECTION: return b->Icons[kIconSelected];
    case SOURCES_ROW_PAGE:
        // A page whose field has been chosen shows the selecting icon; if that icon is not set,
        // the ordinary one serves.
        if (b->Icons[kIconSelecting] && NodeGetInt(SrPageAt(b, index).Page, UIPA_FIELDCHOSEN, 0))
            return b->Icons[kIconSelecting];
        return b->Icons[kIconSelection];
    case SOURCES_ROW_LIVE: return b->Icons[kIconLivelist];
    case SOURCES_ROW_PLAYLIST:
        // A nonzero RFSH value, the refresh period that the podcast import reads, marks a playlist
        // as a podcast.
        if (b->Icons[kIconPodcast] && SrListInt(b, SrRowAt(&b->Playlists, index), FCC("RFSH")))
            return b->Icons[kIconPodcast];
        return b->Icons[kIconPlaylist];
    default: return nullptr;
    }
}

// Uses the same order of kinds as SrRowText: page rows are plain, the others stand out.
int SrRowFlags(Node* browser, int row) {
    return SourcesRowKind(browser, row, nullptr) <= SOURCES_ROW_PAGE ? LROW_ACTIVATE | LROW_CHECK
                                                                     : LROW_ACTIVATE | LROW_STANDOUT | LROW_CHECK;
}

// The check mark only mirrors the current row, so at most one row carries it.
int SrIsChecked(Node* browser, int row) { return row == SrCurrent(browser); }

void SrSetCurrent(Node* browser, int row, int bringIntoView) {
    SourcesBrowserNode* b = SrB(browser);
    // Sort and filters change only on a real change of row; choosing the same row again keeps them
    // but still applies the row below.
    if (row != SrCurrent(browser)) {
        const int kind = SourcesRowKind(browser, row, nullptr);
        if (kind == SOURCES_ROW_LIVE || kind == SOURCES_ROW_PLAYLIST) {
            // Lists start in their stored order, without a sort taken over from the row before.
            // Other rows leave Sort as it is.
            b->Sort = SOURCES_SORT_NONE;
            b->UserSort = 0;
        } else {
            b->UserSort = 1;
        }
        if (kind == SOURCES_ROW_LIVE)
            LibraryViewResetFilters(b->Selection);
    }
    // The base class must store the new row first, because SourcesApplyRow is given no row and
    // works from the browser's state.
    ListBaseSetCurrent(browser, row, bringIntoView);
    SourcesApplyRow(browser);
    NodeNotify(browser, UIDS_PAGETITLE);
}
