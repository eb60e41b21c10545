// UIDS, the sources browser.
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
#include "nuvoui/timer.h"
#include "nuvoui/window_base.h"
#include "platform/folders.h"
#include "player/player.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/str.h"

namespace {

// Texts of the class UIDS.
constexpr int kTextMediaLibrary = 0x316;
constexpr int kTextMusicLibrary = 0x317;
constexpr int kTextVideoLibrary = 0x318;
constexpr int kTextPhotoLibrary = 0x319;
// Texts of the class UI__: the input dialog's captions and questions.
constexpr int kTextStorePlaylist = 0x108;
constexpr int kTextPlaylistName = 0x109;
constexpr int kTextRenamePlaylist = 0x10A;
constexpr int kTextStoreLivelist = 0x10B;
constexpr int kTextLivelistName = 0x10C;

constexpr size_t kCellChars = 260;

enum : int { kIconNow, kIconSelected, kIconSelection, kIconSelecting, kIconPlaylist, kIconLivelist, kIconPodcast };

// The columns of each sort index; all keys of one sort share the descending flag.
constexpr FourCC kSortColumns[SOURCES_SORT_COUNT][4] = {
    {},
    {},
    {FCC("DURA")},
    {FCC("TPE1"), FCC("TALB"), FCC("TRCK"), FCC("TIT2")},
    {FCC("TALB")},
    {FCC("TRCK")},
    {FCC("TIT2")},
    {FCC("FEXT")},
    {FCC("DTAD")},
    {FCC("PLYC")},
    {FCC("PLYD")},
    {FCC("PATH"), FCC("FILE"), FCC("FEXT")},
};

// Sort keys by title, ascending, ended.
constexpr uint32_t kByTitle[4] = {FCC("TIT2"), 0, 0, 0};

SourcesBrowserNode* SrB(Node* node) { return AsSources(node); }

int SrRowCount(const Array* rows) { return int(ArrayCount<int32_t>(rows)); }
int32_t SrRowAt(const Array* rows, int i) { return ArrayBegin<int32_t>(rows)[i]; }

int SrPageCount(SourcesBrowserNode* b) { return int(ArrayCount<SourcesPage>(&b->PageEntries)); }
const SourcesPage& SrPageAt(SourcesBrowserNode* b, int i) { return ArrayBegin<SourcesPage>(&b->PageEntries)[i]; }

int SrCurrent(Node* browser) { return AsList(browser)->Current; }

// The stored playlist or live list of the current row, else 0.
int SrCurrentListRow(Node* browser, int kind) {
    int index = 0;
    if (SourcesRowKind(browser, SrCurrent(browser), &index) != kind)
        return 0;
    SourcesBrowserNode* b = SrB(browser);
    return SrRowAt(kind == SOURCES_ROW_LIVE ? &b->Livelists : &b->Playlists, index);
}

int SrListInt(SourcesBrowserNode* b, int row, FourCC column) {
    int value = 0;
    LibraryViewGetListInt(b->Lists, row, column, &value);
    return value;
}

// The player's list as item rows.
void SrPlayerRows(SourcesBrowserNode* b, Array* rows) {
    ArrayFree(rows);
    if (!b->Player || NodeGet(b->Player, PLAY_LIBRARY_ROWS, rows, sizeof(*rows)) != 0)
        *rows = Array{};
}

void SrWritePlayer(SourcesBrowserNode* b, const Array* rows) {
    if (b->Player)
        NodeSet(b->Player, PLAY_LIBRARY_ROWS, rows, sizeof(*rows));
}

// The rows a browser list behind a reference holds.
void SrTargetRows(const ParamRef& ref, Array* rows) {
    ArrayFree(rows);
    if (!ref.Target || NodeGet(ref.Target, ref.Id, rows, sizeof(*rows)) != 0)
        *rows = Array{};
}

// Writes rows to a browser list behind a reference; the list's change notice is this
// browser's own push.
void SrPushRows(SourcesBrowserNode* b, const ParamRef& ref, const Array* rows) {
    if (!ref.Target)
        return;
    b->Pushing = 1;
    NodeSet(ref.Target, ref.Id, rows, sizeof(*rows));
    b->Pushing = 0;
}

void SrNotifyRowState(Node* browser) {
    NodeNotify(browser, UIDS_ISNOW);
    NodeNotify(browser, UIDS_ISCURRENT);
    NodeNotify(browser, UIDS_CANRELOAD);
}

// The text of a list title: a title of more than 8 characters beginning with "#" is a
// language key ("#DBHS0200": class DBHS, text 0x200).
void SrListTitle(const WChar* title, WChar* out, size_t capacity) {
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
    default: return 0x406 + type;   // 10 "Artist" 0x410 ... 20 "Keywords" 0x41A
    }
}

// The text of a row.
void SrRowText(Node* browser, int row, WChar* out, size_t capacity) {
    SourcesBrowserNode* b = SrB(browser);
    if (!capacity)
        return;
    out[0] = 0;
    int index = 0;
    const int kind = SourcesRowKind(browser, row, &index);
    if (kind == SOURCES_ROW_NONE)
        return;
    if (kind <= SOURCES_ROW_PAGE) {
        StrCopy(out, capacity, LangGetText(CLASS_UIDS, SrPageText(SrPageAt(b, index).Type)));
        return;
    }
    WChar title[kCellChars];
    if (kind == SOURCES_ROW_LIVE) {
        LibraryViewGetLiveText(b->Lists, SrRowAt(&b->Livelists, index), FCC("TIT2"), title, kCellChars);
        SrListTitle(title, out, capacity);
    } else {
        LibraryViewGetListText(b->Lists, SrRowAt(&b->Playlists, index), FCC("TIT2"), out, capacity);
    }
}

// --- pages and lists ---

bool SrPageTaken(SourcesBrowserNode* b, int type) {
    switch (type) {
    case 1: case 2: case 12: case 17: case 18: case 19: case 20: return true;
    case 10: case 11: return b->SwitchAudio != 0;
    case 13: return b->SwitchAudio || b->SwitchVideo;
    default: return false;
    }
}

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
    std::stable_sort(pages.begin(), pages.end(),
                     [](const SourcesPage& x, const SourcesPage& y) { return x.Type < y.Type; });
    if (!pages.empty())
        ArrayAppend(&b->PageEntries, pages.data(), pages.size() * sizeof(SourcesPage), 0);
}

void SrReloadLists(Node* browser) {
    SourcesBrowserNode* b = SrB(browser);
    LibraryViewQueryLists(b->Lists, nullptr, kByTitle, &b->Playlists);
    LibraryViewQueryLive(b->Lists, nullptr, kByTitle, &b->Livelists);
    ListSetRows(browser, SrPageCount(b) + SrRowCount(&b->Livelists) + SrRowCount(&b->Playlists));
}

// The sort index whose first key is the column, else 0.
int SrSortIndexOf(FourCC column) {
    for (int i = 2; i < SOURCES_SORT_COUNT; ++i)
        if (kSortColumns[i][0] == column)
            return i;
    return SOURCES_SORT_NONE;
}

// --- the current rows ---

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

// The rows of the current row, a query run with the keys and cut to the limit.
void SrCurrentRows(Node* browser, Array* out) {
    SourcesBrowserNode* b = SrB(browser);
    SrRowQuery q;
    if (SourcesBuildRowQuery(browser, &q.Program, &q.Rows, &q.Keys, &q.Limit) == 1) {
        LibraryViewQueryItems(b->Selection, b->SelectionListener, ArraySize(&q.Program) ? &q.Program : nullptr,
                              &q.Rows);
        LibraryViewSortItems(b->Selection, &q.Rows, &q.Keys);
        if (q.Limit > 0 && uint32_t(SrRowCount(&q.Rows)) > q.Limit)
            ArraySetSize(&q.Rows, size_t(q.Limit) * sizeof(int32_t), 0);
    }
    ArrayFree(out);
    *out = q.Rows;
    q.Rows = Array{};
}

// --- listeners and subscriptions ---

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
    if (SrB(browser)->Started && (event == LIBRARY_EVENT_RESET || event == LIBRARY_EVENT_CONTENT))
        SrReloadLists(browser);
}

// The player's list changed: the now-playing browser list follows, unsorted.
int SrOnPlaylist(void* user) {
    Node* browser = static_cast<Node*>(user);
    SourcesBrowserNode* b = SrB(browser);
    if (b->WritingPlayer)
        return 0;
    Array rows{};
    SrPlayerRows(b, &rows);
    b->NowSort = SOURCES_SORT_NONE;
    SrPushRows(b, b->NowView, &rows);
    ArrayFree(&rows);
    return 0;
}

// A browser list behind Now_View or List_View changed its rows (moved, deleted): they go
// back where they came from.
int SrOnListEdited(void* user) {
    Node* browser = static_cast<Node*>(user);
    SourcesBrowserNode* b = SrB(browser);
    if (b->Pushing)
        return 0;
    int index = 0;
    const int kind = SourcesRowKind(browser, SrCurrent(browser), &index);
    Array rows{};
    if (kind == SOURCES_ROW_NOW) {
        SrTargetRows(b->NowView, &rows);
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
    if (!b->Activating && b->Paging.Target) {
        const int type = NodeGetInt(b->Paging.Target, b->Paging.Id, -1);
        for (int i = 0; i < SrPageCount(b); ++i) {
            if (SrPageAt(b, i).Type != type)
                continue;
            if (SrCurrent(browser) != i)
                ListSetCurrent(browser, i, 1);
            break;
        }
    }
    NodeNotify(browser, UIDS_PAGETITLE);
    return 0;
}

void SrSubscribeRef(const ParamRef& ref, SubscriptionFn fn, Node* browser, int subscribe) {
    if (!ref.Target)
        return;
    if (subscribe)
        NodeSubscribeAndCall(ref.Target, ref.Id, fn, browser);
    else
        NodeUnsubscribe(ref.Target, ref.Id, fn, browser);
}

// --- node ---

int SrCreate(Node* browser) {
    SourcesBrowserNode* b = SrB(browser);
    b->SwitchAudio = b->SwitchVideo = b->SwitchPhoto = 1;
    b->TitleText = kTextMediaLibrary;
    b->List.Columns = 2;
    b->List.TypeAheadColumn = 1;
    b->Sort = b->NowSort = b->SelectionSort = SOURCES_SORT_ARTIST;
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
    b->Seed = uint32_t(host::GetTickCount()) + uint32_t(DateNow());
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
        if (event != WEVENT_KEYUP)
            ListActivate(browser, SrCurrent(browser));
        return 0;
    }
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(browser, CLASS_UIDS))->Event(browser, event, arg, extra);
}

// --- list operations ---

int SrColumnWidth(Node* browser, int column, int, Node*) {
    return column == 0 ? AsList(browser)->RowHeight * 9 / 7 : 0;
}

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
        if (b->Icons[kIconSelecting] && NodeGetInt(SrPageAt(b, index).Page, UIPA_FIELDCHOSEN, 0))
            return b->Icons[kIconSelecting];
        return b->Icons[kIconSelection];
    case SOURCES_ROW_LIVE: return b->Icons[kIconLivelist];
    case SOURCES_ROW_PLAYLIST:
        if (b->Icons[kIconPodcast] && SrListInt(b, SrRowAt(&b->Playlists, index), FCC("RFSH")))
            return b->Icons[kIconPodcast];
        return b->Icons[kIconPlaylist];
    default: return nullptr;
    }
}

int SrRowFlags(Node* browser, int row) {
    return SourcesRowKind(browser, row, nullptr) <= SOURCES_ROW_PAGE ? LROW_ACTIVATE | LROW_CHECK
                                                                     : LROW_ACTIVATE | LROW_STANDOUT | LROW_CHECK;
}

int SrIsChecked(Node* browser, int row) { return row == SrCurrent(browser); }

void SrSetCurrent(Node* browser, int row, int bringIntoView) {
    SourcesBrowserNode* b = SrB(browser);
    if (row != SrCurrent(browser)) {
        const int kind = SourcesRowKind(browser, row, nullptr);
        if (kind == SOURCES_ROW_LIVE || kind == SOURCES_ROW_PLAYLIST) {
            b->Sort = SOURCES_SORT_NONE;
            b->UserSort = 0;
        } else {
            b->UserSort = 1;
        }
        if (kind == SOURCES_ROW_LIVE)
            LibraryViewResetFilters(b->Selection);
    }
    ListBaseSetCurrent(browser, row, bringIntoView);
    SourcesApplyRow(browser);
    NodeNotify(browser, UIDS_PAGETITLE);
}

// --- parameters ---

int SrTitleGet(Node* browser, int, void* out, size_t size) {
    StrCopy(static_cast<WChar*>(out), size / sizeof(WChar), LangGetText(CLASS_UIDS, SrB(browser)->TitleText));
    return 0;
}

int SrPageTitleGet(Node* browser, int, void* out, size_t size) {
    SrRowText(browser, SrCurrent(browser), static_cast<WChar*>(out), size / sizeof(WChar));
    return 0;
}

int SrIntOut(void* out, size_t size, int value) {
    if (size != sizeof(int))
        return ERR_INVALIDPARAM;
    *static_cast<int*>(out) = value;
    return 0;
}

int SrIsNowGet(Node* browser, int, void* out, size_t size) {
    return SrIntOut(out, size, SrCurrent(browser) == 0);
}

int SrIsCurrentGet(Node* browser, int, void* out, size_t size) {
    return SrIntOut(out, size, SrCurrent(browser) == 1);
}

int SrCanReloadGet(Node* browser, int, void* out, size_t size) {
    const int row = SrCurrentListRow(browser, SOURCES_ROW_PLAYLIST);
    return SrIntOut(out, size, row > 0 && SrListInt(SrB(browser), row, FCC("RFSH")) != 0);
}

// While activating: the page a page row leads to, 2 for a live list, 1 for a playlist.
int SrNextPageGet(Node* browser, int, void* out, size_t size) {
    SourcesBrowserNode* b = SrB(browser);
    int answer = 0;
    int index = 0;
    const int kind = SourcesRowKind(browser, SrCurrent(browser), &index);
    if (b->Activating) {
        if (kind >= SOURCES_ROW_NOW && kind <= SOURCES_ROW_PAGE)
            answer = SrPageAt(b, index).Type;
        else if (kind == SOURCES_ROW_LIVE)
            answer = PAGE_SELECTION;
        else if (kind == SOURCES_ROW_PLAYLIST)
            answer = PAGE_NOWPLAYING;
    }
    return SrIntOut(out, size, answer);
}

int SrSortGet(Node* browser, int, void* out, size_t size) { return SrIntOut(out, size, SrB(browser)->Sort); }

int SrSortSet(Node* browser, int, const void* value, size_t size) {
    SourcesBrowserNode* b = SrB(browser);
    if (!value || size != sizeof(int))
        return ERR_INVALIDPARAM;
    const int index = *static_cast<const int*>(value);
    if (index < 0 || index >= SOURCES_SORT_COUNT)
        return ERR_INVALIDDATA;
    if (index == b->Sort) {
        b->Descending = !b->Descending;
    } else {
        b->Sort = index;
        b->Descending = 0;
    }
    b->UserSort = 1;
    const int kind = SourcesRowKind(browser, SrCurrent(browser), nullptr);
    if (kind == SOURCES_ROW_SELECTION)
        b->SelectionSort = index;
    else if (kind == SOURCES_ROW_NOW)
        b->NowSort = index;
    if (index != SOURCES_SORT_NONE)
        SourcesApplyRow(browser);
    NodeNotify(browser, UIDS_SORT);
    return 0;
}

// The choices: Random only for the lists of their own order (now playing, stored playlists).
int SrSortChoices(Node* browser, int, void* out, size_t size) {
    if (size < sizeof(ChoiceList))
        return ERR_INVALIDDATA;
    auto* list = static_cast<ChoiceList*>(out);
    const int kind = SourcesRowKind(browser, SrCurrent(browser), nullptr);
    list->ElementSize = sizeof(int);
    for (int i = kind == SOURCES_ROW_NOW || kind == SOURCES_ROW_PLAYLIST ? 1 : 2; i < SOURCES_SORT_COUNT; ++i) {
        ArrayAppend(&list->Values, &i, sizeof(i), 0);
        const WChar* name = LangGetText(CLASS_SORT, i);
        ArrayAppend(&list->Names, name, StrByteSize(name), 0);
    }
    return 0;
}

void SrNotifySwitches(Node* browser) {
    NodeNotify(browser, UIDS_TITLE);
    NodeNotify(browser, UIDS_SWITCHAUDIO);
    NodeNotify(browser, UIDS_SWITCHVIDEO);
    NodeNotify(browser, UIDS_SWITCHPHOTO);
}

int SrSwitchChanged(Node* browser) {
    SourcesApplyRow(browser);
    SrBuildPages(browser);
    SrReloadLists(browser);
    SrNotifySwitches(browser);
    return 0;
}

int SrBrowse(Node* browser, int audio, int video, int photo, int title) {
    SourcesBrowserNode* b = SrB(browser);
    b->SwitchAudio = audio;
    b->SwitchVideo = video;
    b->SwitchPhoto = photo;
    if (b->Pages) {
        SrBuildPages(browser);
        SrReloadLists(browser);
        NodeSet(b->Pages, UIPB_CONTINUE, nullptr, 0);
    }
    SourcesApplyRow(browser);
    b->TitleText = title;
    SrNotifySwitches(browser);
    return 0;
}

int SrBrowseAudio(Node* browser) { return SrBrowse(browser, 1, 0, 0, kTextMusicLibrary); }
int SrBrowseVideo(Node* browser) { return SrBrowse(browser, 0, 1, 0, kTextVideoLibrary); }
int SrBrowsePhoto(Node* browser) { return SrBrowse(browser, 0, 0, 1, kTextPhotoLibrary); }

// The skin's input dialog asks for a name that goes to the parameter `input`.
int SrAskName(Node* browser, int input, int title, int query) {
    Node* desktop = NodeFind(CLASS_DESK);
    Node* dialog = desktop ? WidgetFindChild(desktop, u"DialogInput", 0, 0) : nullptr;
    if (!dialog)
        return 0;
    const ParamRef target{browser, input};
    const ParamRef none{nullptr, 0};
    NodeSet(dialog, UIID_INPUT, &target, sizeof(target));
    NodeSet(dialog, UIID_ONOK, &none, sizeof(none));
    NodeSet(dialog, UIID_ONCANCEL, &none, sizeof(none));
    NodeSetInt(dialog, UIID_HIDEFIELD, 0);
    const WChar* caption = LangGetText(CLASS_UI__, title);
    const WChar* question = LangGetText(CLASS_UI__, query);
    NodeSet(dialog, UIWB_TITLE, caption, StrByteSize(caption));
    NodeSet(dialog, UIID_QUERY, question, StrByteSize(question));
    if (NodeIsA(dialog, CLASS_UIWB))
        WindowRun(dialog, WidgetFindWindow(browser));
    return 0;
}

int SrStoreList(Node* browser) {
    SrB(browser)->StoreLive = 0;
    return SrAskName(browser, UIDS_LISTNAME, kTextStorePlaylist, kTextPlaylistName);
}

int SrStoreLive(Node* browser) {
    SrB(browser)->StoreLive = 1;
    return SrAskName(browser, UIDS_LISTNAME, kTextStoreLivelist, kTextLivelistName);
}

int SrRenameList(Node* browser) {
    SourcesBrowserNode* b = SrB(browser);
    int index = 0;
    const int kind = SourcesRowKind(browser, SrCurrent(browser), &index);
    if (kind != SOURCES_ROW_LIVE && kind != SOURCES_ROW_PLAYLIST)
        return ERR_INVALIDDATA;
    b->RenameLive = kind == SOURCES_ROW_LIVE;
    b->RenameRow = SrRowAt(b->RenameLive ? &b->Livelists : &b->Playlists, index);
    return SrAskName(browser, UIDS_RENAME_NAME, kTextRenamePlaylist, kTextPlaylistName);
}

// Stores the current rows as a playlist, or the selection's filter as a live list, under the
// name; a list of that name is replaced.
int SrListNameSet(Node* browser, int, const void* value, size_t size) {
    SourcesBrowserNode* b = SrB(browser);
    std::vector<WChar> name(size / sizeof(WChar) + 1, 0);
    if (value)
        StrCopyN(name.data(), name.size(), static_cast<const WChar*>(value), size / sizeof(WChar));
    if (!name[0] || !b->Lists)
        return ERR_INVALIDPARAM;
    Array program{}, existing{};
    QueryAppendField(&program, FCC("TIT2"));
    QueryAppendToken(&program, FCC("IS__"));
    QueryAppendText(&program, name.data());
    int result = 0;
    if (b->StoreLive) {
        LibraryViewQueryLive(b->Lists, &program, nullptr, &existing);
        const int row = LibraryViewNewLive(b->Lists);
        if (row > 0) {
            Array query{}, keys{};
            LibraryViewGetCombinedFilter(b->Selection, &query, &keys);
            LibraryViewSetLiveText(b->Lists, row, FCC("TIT2"), name.data());
            LibraryViewSetLiveData(b->Lists, row, FCC("QURY"), query.Begin, ArraySize(&query));
            LibraryViewSetLiveInt(b->Lists, row, FCC("QRMX"), 0);
            LibraryViewSetLiveData(b->Lists, row, FCC("QRST"), keys.Begin, ArraySize(&keys));
            ArrayFree(&query);
            ArrayFree(&keys);
            result = SrRowCount(&existing) ? LibraryViewReplaceLive(b->Lists, b->ListsListener, SrRowAt(&existing, 0), row)
                                         : LibraryViewCommitLive(b->Lists, b->ListsListener, row);
        }
    } else {
        LibraryViewQueryLists(b->Lists, &program, nullptr, &existing);
        Array rows{};
        SrCurrentRows(browser, &rows);
        const int row = LibraryViewNewList(b->Lists);
        if (row > 0) {
            LibraryViewSetListText(b->Lists, row, FCC("TIT2"), name.data());
            LibraryViewSetListArray(b->Lists, FCC("ITEM"), row, &rows);
            result = SrRowCount(&existing) ? LibraryViewReplaceList(b->Lists, b->ListsListener, SrRowAt(&existing, 0), row)
                                         : LibraryViewCommitList(b->Lists, b->ListsListener, row);
        }
        ArrayFree(&rows);
    }
    ArrayFree(&program);
    ArrayFree(&existing);
    SrReloadLists(browser);
    return result < 0 ? result : 0;
}

int SrRenameNameGet(Node* browser, int, void* out, size_t size) {
    SourcesBrowserNode* b = SrB(browser);
    WChar* text = static_cast<WChar*>(out);
    const size_t capacity = size / sizeof(WChar);
    if (capacity)
        text[0] = 0;
    if (b->RenameRow <= 0)
        return 0;
    if (b->RenameLive)
        LibraryViewGetLiveText(b->Lists, b->RenameRow, FCC("TIT2"), text, capacity);
    else
        LibraryViewGetListText(b->Lists, b->RenameRow, FCC("TIT2"), text, capacity);
    return 0;
}

int SrRenameNameSet(Node* browser, int, const void* value, size_t size) {
    SourcesBrowserNode* b = SrB(browser);
    std::vector<WChar> name(size / sizeof(WChar) + 1, 0);
    if (value)
        StrCopyN(name.data(), name.size(), static_cast<const WChar*>(value), size / sizeof(WChar));
    if (!name[0] || b->RenameRow <= 0)
        return ERR_INVALIDPARAM;
    const int r = b->RenameLive ? LibraryViewSetLiveText(b->Lists, b->RenameRow, FCC("TIT2"), name.data())
                                : LibraryViewSetListText(b->Lists, b->RenameRow, FCC("TIT2"), name.data());
    WidgetInvalidateRect(browser, nullptr);
    return r < 0 ? r : 0;
}

int SrRemoveList(Node* browser) {
    SourcesBrowserNode* b = SrB(browser);
    int index = 0;
    const int kind = SourcesRowKind(browser, SrCurrent(browser), &index);
    if (kind == SOURCES_ROW_LIVE) {
        LibraryViewDeleteLive(b->Lists, SrRowAt(&b->Livelists, index));
    } else if (kind == SOURCES_ROW_PLAYLIST) {
        const int row = SrRowAt(&b->Playlists, index);
        LibraryViewDeleteList(b->Lists, row, SrListInt(b, row, FCC("RFSH")) != 0);
    } else {
        return ERR_INVALIDDATA;
    }
    // The current row keeps its index, within the rows that are left.
    const int current = SrCurrent(browser);
    SrReloadLists(browser);
    const int rows = AsList(browser)->Rows;
    ListBaseSetCurrent(browser, std::min(current, rows - 1), 1);
    SourcesApplyRow(browser);
    NodeNotify(browser, UIDS_PAGETITLE);
    return 0;
}

int SrReload(Node* browser) {
    const int row = SrCurrentListRow(browser, SOURCES_ROW_PLAYLIST);
    if (row <= 0)
        return ERR_INVALIDDATA;
    SourcesStartRefresh(browser, row);
    return 0;
}

int SrAddOrReplace(Node* browser, int add) {
    SourcesBrowserNode* b = SrB(browser);
    Array rows{}, all{};
    SrCurrentRows(browser, &rows);
    if (add) {
        SrPlayerRows(b, &all);
        ArrayAppend(&all, rows.Begin, ArraySize(&rows), 0);
        SrWritePlayer(b, &all);
    } else {
        SrWritePlayer(b, &rows);
    }
    ArrayFree(&rows);
    ArrayFree(&all);
    return 0;
}

int SrAddToNow(Node* browser) { return SrAddOrReplace(browser, 1); }
int SrReplaceNow(Node* browser) { return SrAddOrReplace(browser, 0); }

int SrScanList(Node* browser) {
    Node* desktop = NodeFind(CLASS_DESK);
    Node* dialog = desktop ? WidgetFindChild(desktop, u"ScanList", 0, 0) : nullptr;
    if (dialog && NodeIsA(dialog, CLASS_UIWB))
        WindowRun(dialog, WidgetFindWindow(browser));
    return 0;
}

#define UIDS_COMMAND(id, name, fn) NM_PARAM(id, TYPE_EVENT | PFLAG_COMMAND), NM_NAME(id, name), NM_ACTION(id, fn)
#define UIDS_ICON(id, name, index)                                                     \
    NM_PARAM(id, TYPE_NODE | PFLAG_SAVE), NM_NAME(id, name), NM_CLASSFILTER(id, CLASS_UIGD), \
        NM_STORE(id, TYPE_NODE, SourcesBrowserNode, Icons[index])
#define UIDS_REF(id, name, field) \
    NM_PARAM(id, TYPE_PARAMREF), NM_NAME(id, name), NM_STORE(id, TYPE_PARAMREF, SourcesBrowserNode, field)
#define UIDS_SWITCH(id, name, field)                                                                   \
    NM_PARAM(id, TYPE_BOOL | PFLAG_NOTIFY), NM_NAME(id, name), NM_STORE(id, TYPE_BOOL, SourcesBrowserNode, field), \
        NM_AFTERSET(id, SrSwitchChanged)
#define UIDS_STATE(id, name, fn) \
    NM_PARAM(id, TYPE_BOOL | PFLAG_READONLY | PFLAG_NOTIFY), NM_NAME(id, name), NM_GET(id, fn)

}  // namespace

int SourcesRowKind(Node* browser, int row, int* index) {
    SourcesBrowserNode* b = SrB(browser);
    if (index)
        *index = 0;
    if (row < 0)
        return SOURCES_ROW_NONE;
    const int pages = SrPageCount(b), live = SrRowCount(&b->Livelists), lists = SrRowCount(&b->Playlists);
    if (row < pages) {
        if (index)
            *index = row;
        const int type = SrPageAt(b, row).Type;
        return type == PAGE_NOWPLAYING ? SOURCES_ROW_NOW : type == PAGE_SELECTION ? SOURCES_ROW_SELECTION : SOURCES_ROW_PAGE;
    }
    if (row < pages + live) {
        if (index)
            *index = row - pages;
        return SOURCES_ROW_LIVE;
    }
    if (row < pages + live + lists) {
        if (index)
            *index = row - pages - live;
        return SOURCES_ROW_PLAYLIST;
    }
    return SOURCES_ROW_NONE;
}

void SourcesKindFilter(int audio, int video, int photo, Array* program) {
    const int count = (audio != 0) + (video != 0) + (photo != 0);
    if (count == 0) {
        QueryAppendToken(program, FCC("NONE"));
        return;
    }
    if (count == 3)
        return;
    auto term = [&](FourCC column, uint32_t value) {
        QueryAppendField(program, column);
        QueryAppendToken(program, FCC("EQ__"));
        QueryAppendInt(program, value);
    };
    if (count == 2)
        QueryAppendToken(program, FCC("SOR_"));
    if (video)
        term(FCC("SVID"), 1);
    if (audio) {
        QueryAppendToken(program, FCC("SAND"));
        term(FCC("SVID"), 0);
        term(FCC("SAUD"), 1);
        QueryAppendToken(program, FCC("SEND"));
    }
    if (photo) {
        QueryAppendToken(program, FCC("SAND"));
        term(FCC("SVID"), 0);
        term(FCC("SAUD"), 0);
        term(FCC("SIMG"), 1);
        QueryAppendToken(program, FCC("SEND"));
    }
    if (count == 2)
        QueryAppendToken(program, FCC("SEND"));
}

void SourcesSortKeys(int index, int descending, Array* keys) {
    ArrayClear(keys);
    if (index < 2 || index >= SOURCES_SORT_COUNT)
        return;
    for (FourCC column : kSortColumns[index]) {
        if (!column)
            break;
        const uint32_t pair[2] = {column, descending ? 1u : 0u};
        ArrayAppend(keys, pair, sizeof(pair), 0);
    }
}

namespace {

// A live list's program (its query within the kind switches), its stored sort keys unless the
// user sorts, and its row limit; true when its keys were taken.
bool SrLiveQuery(SourcesBrowserNode* b, int listRow, Array* program, Array* sortKeys, uint32_t* limit) {
    QueryAppendToken(program, FCC("SAND"));
    SourcesKindFilter(b->SwitchAudio, b->SwitchVideo, b->SwitchPhoto, program);
    size_t length = 0;
    const uint8_t* words = LibraryViewGetLiveData(b->Lists, listRow, FCC("QURY"), &length);
    if (words && length >= 4)
        ArrayAppend(program, words, length / 4 * 4, 0);
    QueryAppendToken(program, FCC("SEND"));
    bool liveKeys = false;
    const uint8_t* keys = LibraryViewGetLiveData(b->Lists, listRow, FCC("QRST"), &length);
    if (keys && length >= 8 && !b->UserSort) {
        ArrayAppend(sortKeys, keys, length / 8 * 8, 0);
        b->Sort = SrSortIndexOf(ArrayBegin<uint32_t>(sortKeys)[0]);
        b->Descending = ArrayBegin<uint32_t>(sortKeys)[1] & 1;
        liveKeys = true;
    }
    int max = 0;
    LibraryViewGetLiveInt(b->Lists, listRow, FCC("QRMX"), &max);
    *limit = uint32_t(max);
    return liveKeys;
}

// The current sort on the rows (or, for a query, as its keys): random shuffles once, the
// others sort by their columns.
void SrApplySort(SourcesBrowserNode* b, int kind, int query, Array* rows, Array* sortKeys) {
    if (b->Sort != SOURCES_SORT_RANDOM) {
        SourcesSortKeys(b->Sort, b->Descending, sortKeys);
        if (!query)
            LibraryViewSortItems(b->Selection ? b->Selection : b->Lists, rows, sortKeys);
        return;
    }
    if (!query) {
        ArrayShuffle(rows, sizeof(int32_t), b->Seed);
        b->Seed = b->Seed * 1664525u + 1013904223u;
    }
    // Shuffled once: the remembered sort of the list goes too, so that the next look at it
    // does not shuffle it again.
    b->Sort = SOURCES_SORT_NONE;
    if (kind == SOURCES_ROW_NOW)
        b->NowSort = SOURCES_SORT_NONE;
    else if (kind == SOURCES_ROW_SELECTION)
        b->SelectionSort = SOURCES_SORT_NONE;
}

// A sort the user chose is kept where the rows come from: the player's list, the stored
// playlist's items, or the live list's sort keys.
void SrPushUserSort(SourcesBrowserNode* b, int kind, int listRow, const Array* rows, const Array* sortKeys) {
    b->UserSort = 0;
    b->Pushing = 1;
    if (kind == SOURCES_ROW_NOW) {
        b->WritingPlayer = 1;
        SrWritePlayer(b, rows);
        b->WritingPlayer = 0;
    } else if (kind == SOURCES_ROW_PLAYLIST) {
        LibraryViewSetListArray(b->Lists, FCC("ITEM"), listRow, rows);
    } else if (kind == SOURCES_ROW_LIVE) {
        LibraryViewSetLiveData(b->Lists, listRow, FCC("QRST"), sortKeys->Begin, ArraySize(sortKeys));
    }
    b->Pushing = 0;
}

}  // namespace

int SourcesBuildRowQuery(Node* browser, Array* program, Array* rows, Array* sortKeys, uint32_t* limit) {
    SourcesBrowserNode* b = SrB(browser);
    ArrayClear(program);
    ArrayClear(rows);
    ArrayClear(sortKeys);
    *limit = 0;
    int index = 0;
    const int kind = SourcesRowKind(browser, SrCurrent(browser), &index);
    int query = 0;
    bool liveKeys = false;
    int listRow = 0;
    switch (kind) {
    case SOURCES_ROW_NOW:
        b->Sort = b->NowSort;
        SrPlayerRows(b, rows);
        break;
    case SOURCES_ROW_SELECTION:
    case SOURCES_ROW_PAGE:
        if (kind == SOURCES_ROW_SELECTION)
            b->Sort = b->SelectionSort;
        SourcesKindFilter(b->SwitchAudio, b->SwitchVideo, b->SwitchPhoto, program);
        query = 1;
        break;
    case SOURCES_ROW_LIVE:
        listRow = SrRowAt(&b->Livelists, index);
        liveKeys = SrLiveQuery(b, listRow, program, sortKeys, limit);
        query = 1;
        break;
    case SOURCES_ROW_PLAYLIST: {
        listRow = SrRowAt(&b->Playlists, index);
        LibraryViewGetListArray(b->Lists, listRow, FCC("ITEM"), rows);
        const int refresh = SrListInt(b, listRow, FCC("RFSH"));
        const int refreshed = SrListInt(b, listRow, FCC("DTAD"));
        if (refresh && (!refreshed || int64_t(refreshed) + refresh < int64_t(DateNow())))
            SourcesStartRefresh(browser, listRow);
        break;
    }
    default:
        break;
    }
    if (b->Sort == SOURCES_SORT_RANDOM || (b->Sort > SOURCES_SORT_RANDOM && !liveKeys))
        SrApplySort(b, kind, query, rows, sortKeys);
    if (b->UserSort)
        SrPushUserSort(b, kind, listRow, rows, sortKeys);
    return query;
}

void SourcesApplyRow(Node* browser) {
    SourcesBrowserNode* b = SrB(browser);
    SrRowQuery q;
    const int kind = SourcesRowKind(browser, SrCurrent(browser), nullptr);
    if (SourcesBuildRowQuery(browser, &q.Program, &q.Rows, &q.Keys, &q.Limit) == 1) {
        LibraryViewSetListenerQuery(b->Selection, b->SelectionListener, ArraySize(&q.Program) ? &q.Program : nullptr,
                                    ArraySize(&q.Keys) ? &q.Keys : nullptr, q.Limit);
    } else if (kind == SOURCES_ROW_NOW) {
        SrPushRows(b, b->NowView, &q.Rows);
    } else if (kind == SOURCES_ROW_PLAYLIST) {
        SrPushRows(b, b->ListView, &q.Rows);
    }
    SrNotifyRowState(browser);
}

const NodeMeta SourcesBrowserClassTable[] = {
    NM_CLASS(CLASS_UIDS),
    NM_SIZE(sizeof(SourcesBrowserNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"sourcesbrowser"),
    NM_CREATE(SrCreate),
    NM_DELETE(SrDelete),
    NM_SLOT(WidgetVtable, Start, SrStart),
    NM_SLOT(WidgetVtable, Stop, SrStop),
    NM_SLOT(WidgetVtable, Event, SrEvent),
    NM_SLOT(ListVtable, ColumnWidth, SrColumnWidth),
    NM_SLOT(ListVtable, GetCell, SrGetCell),
    NM_SLOT(ListVtable, RowFlags, SrRowFlags),
    NM_SLOT(ListVtable, IsChecked, SrIsChecked),
    NM_SLOT(ListVtable, Activate, SrActivate),
    NM_SLOT(ListVtable, SetCurrent, SrSetCurrent),
    NM_PARAM(UIDS_PAGES, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UIDS_PAGES, u"Pages"),
    NM_CLASSFILTER(UIDS_PAGES, CLASS_UIGD),
    NM_STORE(UIDS_PAGES, TYPE_NODE, SourcesBrowserNode, Pages),
    NM_PARAM(UIDS_DBNUM_SELECTION, TYPE_INT),
    NM_NAME(UIDS_DBNUM_SELECTION, u"DbNum_Selection"),
    NM_STORE(UIDS_DBNUM_SELECTION, TYPE_INT, SourcesBrowserNode, DbNumSelection),
    UIDS_ICON(UIDS_ICON_NOW, u"Icon_Now", 0),
    UIDS_ICON(UIDS_ICON_SELECTED, u"Icon_Selected", 1),
    UIDS_ICON(UIDS_ICON_SELECTION, u"Icon_Selection", 2),
    UIDS_ICON(UIDS_ICON_SELECTING, u"Icon_Selecting", 3),
    UIDS_ICON(UIDS_ICON_PLAYLIST, u"Icon_Playlist", 4),
    UIDS_ICON(UIDS_ICON_LIVELIST, u"Icon_Livelist", 5),
    UIDS_ICON(UIDS_ICON_PODCAST, u"Icon_Podcast", 6),
    NM_PARAM(UIDS_TITLE, TYPE_STRING | PFLAG_READONLY | PFLAG_NOTIFY),
    NM_NAME(UIDS_TITLE, u"Title"),
    NM_GET(UIDS_TITLE, SrTitleGet),
    NM_PARAM(UIDS_PAGETITLE, TYPE_STRING | PFLAG_READONLY | PFLAG_NOTIFY),
    NM_NAME(UIDS_PAGETITLE, u"PageTitle"),
    NM_GET(UIDS_PAGETITLE, SrPageTitleGet),
    UIDS_REF(UIDS_LIST_VIEW, u"List_View", ListView),
    UIDS_REF(UIDS_NOW_VIEW, u"Now_View", NowView),
    UIDS_REF(UIDS_PAGING, u"Paging", Paging),
    NM_PARAM(UIDS_SORT, TYPE_INT | PFLAG_NOTIFY),
    NM_NAME(UIDS_SORT, u"Sort"),
    NM_GET(UIDS_SORT, SrSortGet),
    NM_SET(UIDS_SORT, SrSortSet),
    NM_GET(UIDS_SORT | PARAM_CHOICES, SrSortChoices),
    UIDS_SWITCH(UIDS_SWITCHAUDIO, u"SwitchAudio", SwitchAudio),
    UIDS_SWITCH(UIDS_SWITCHVIDEO, u"SwitchVideo", SwitchVideo),
    UIDS_SWITCH(UIDS_SWITCHPHOTO, u"SwitchPhoto", SwitchPhoto),
    UIDS_COMMAND(UIDS_BROWSEAUDIO, u"BrowseAudio", SrBrowseAudio),
    UIDS_COMMAND(UIDS_BROWSEVIDEO, u"BrowseVideo", SrBrowseVideo),
    UIDS_COMMAND(UIDS_BROWSEPHOTO, u"BrowsePhoto", SrBrowsePhoto),
    UIDS_COMMAND(UIDS_STORELIST, u"StoreList", SrStoreList),
    UIDS_COMMAND(UIDS_STORELIVE, u"StoreLive", SrStoreLive),
    UIDS_COMMAND(UIDS_RENAMELIST, u"RenameList", SrRenameList),
    UIDS_COMMAND(UIDS_REMOVELIST, u"RemoveList", SrRemoveList),
    NM_PARAM(UIDS_LISTNAME, TYPE_STRING | PFLAG_COMMAND),
    NM_NAME(UIDS_LISTNAME, u"ListName"),
    NM_SET(UIDS_LISTNAME, SrListNameSet),
    NM_PARAM(UIDS_RENAME_NAME, TYPE_STRING),
    NM_GET(UIDS_RENAME_NAME, SrRenameNameGet),
    NM_SET(UIDS_RENAME_NAME, SrRenameNameSet),
    UIDS_COMMAND(UIDS_RELOAD, u"Reload", SrReload),
    UIDS_STATE(UIDS_CANRELOAD, u"CanReload", SrCanReloadGet),
    UIDS_STATE(UIDS_ISNOW, u"IsNow", SrIsNowGet),
    UIDS_STATE(UIDS_ISCURRENT, u"IsCurrent", SrIsCurrentGet),
    UIDS_COMMAND(UIDS_ADDTONOW, u"AddToNow", SrAddToNow),
    UIDS_COMMAND(UIDS_REPLACENOW, u"ReplaceNow", SrReplaceNow),
    UIDS_COMMAND(UIDS_SCANLIST, u"ScanList", SrScanList),
    NM_PARAM(SOURCES_NEXTPAGE, TYPE_INT | PFLAG_READONLY),
    NM_GET(SOURCES_NEXTPAGE, SrNextPageGet),
    NM_END_NEXT(CLASS_UILV),
    PODCAST_REFRESH_CLASS_ENTRIES,
};
