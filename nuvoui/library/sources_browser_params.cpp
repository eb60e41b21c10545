// The sources browser's parameters and commands: its titles and states, the sort and the kind
// switches, storing, renaming and removing lists, the player's list, and the class table.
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
#include "nuvoui/library/sources_browser.h"
#include "nuvoui/library/sources_browser_internal.h"
#include "nuvoui/timer.h"
#include "nuvoui/window_base.h"
#include "platform/folders.h"
#include "player/player.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/str.h"

namespace {

// Texts of the class UI__: the input dialog's captions and questions.
constexpr int kTextStorePlaylist = 0x108;
constexpr int kTextPlaylistName = 0x109;
// The rename dialog uses this caption and kTextPlaylistName for live lists as well as for
// playlists.
constexpr int kTextRenamePlaylist = 0x10A;
constexpr int kTextStoreLivelist = 0x10B;
constexpr int kTextLivelistName = 0x10C;

// --- parameters ---

int SrTitleGet(Node* browser, int, void* out, size_t size) {
    // Sizes come in bytes, while the string helpers count characters, hence the division here and
    // in the other text parameters.
    StrCopy(static_cast<WChar*>(out), size / sizeof(WChar), LangGetText(CLASS_UIDS, SrB(browser)->TitleText));
    return 0;
}

int SrPageTitleGet(Node* browser, int, void* out, size_t size) {
    SrRowText(browser, SrCurrent(browser), static_cast<WChar*>(out), size / sizeof(WChar));
    return 0;
}

// Shared end of the number and state getters. The size must be exactly that of an int, so the BOOL
// parameters served through it need an int-sized buffer too.
int SrIntOut(void* out, size_t size, int value) {
    if (size != sizeof(int))
        return ERR_INVALIDPARAM;
    *static_cast<int*>(out) = value;
    return 0;
}

int SrIsNowGet(Node* browser, int, void* out, size_t size) {
    // Goes by position, not by SourcesRowKind: the pages come first, ordered by type, so row 0 is
    // the now-playing page as long as the page browser has one. SrIsCurrentGet relies on row 1 in
    // the same way.
    return SrIntOut(out, size, SrCurrent(browser) == 0);
}

int SrIsCurrentGet(Node* browser, int, void* out, size_t size) {
    return SrIntOut(out, size, SrCurrent(browser) == 1);
}

int SrCanReloadGet(Node* browser, int, void* out, size_t size) {
    const int row = SrCurrentListRow(browser, SOURCES_ROW_PLAYLIST);
    // SrCurrentListRow gives 0 when the current row is no playlist, and the test on row keeps RFSH
    // from being looked up for that.
    return SrIntOut(out, size, row > 0 && SrListInt(SrB(browser), row, FCC("RFSH")) != 0);
}

// While activating: the page a page row leads to, 2 for a live list, 1 for a playlist.
int SrNextPageGet(Node* browser, int, void* out, size_t size) {
    SourcesBrowserNode* b = SrB(browser);
    int answer = 0;
    int index = 0;
    const int kind = SourcesRowKind(browser, SrCurrent(browser), &index);
    // Outside an activation the answer stays 0, whatever the current row is.
    if (b->Activating) {
        // The three page kinds are consecutive (1 to 3) and share one index into PageEntries, so a
        // single range test covers them.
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

// Setting the index that is already in force turns the direction round instead. From Sort 0,
// setting 3 gives Sort 3 ascending, setting 3 again gives Sort 3 with Descending 1, and setting 5
// then goes back to ascending.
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
    // Raised before SourcesApplyRow, so that the flag already stands when the row is applied.
    b->UserSort = 1;
    const int kind = SourcesRowKind(browser, SrCurrent(browser), nullptr);
    // The selection and the now-playing list each keep their last sort index; for the other kinds
    // only Sort changes. The direction is a single flag for all kinds and is not kept per list.
    if (kind == SOURCES_ROW_SELECTION)
        b->SelectionSort = index;
    else if (kind == SOURCES_ROW_NOW)
        b->NowSort = index;
    // SOURCES_SORT_NONE only changes the stored state; the rows on show are not applied again and
    // keep their order.
    if (index != SOURCES_SORT_NONE)
        SourcesApplyRow(browser);
    // Sent even when the index is the same, since the direction has changed then and the value
    // alone would not show it.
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
    // A now-playing or playlist row offers 1 to 11, the others 2 to 11. Index 0 is not offered
    // here, though SrSortSet accepts it.
    for (int i = kind == SOURCES_ROW_NOW || kind == SOURCES_ROW_PLAYLIST ? 1 : 2; i < SOURCES_SORT_COUNT; ++i) {
        // Value and name are appended in the same pass, so the nth name belongs to the nth value.
        // The names lie end to end in one array, and both arrays are the caller's.
        ArrayAppend(&list->Values, &i, sizeof(i), 0);
        const WChar* name = LangGetText(CLASS_SORT, i);
        ArrayAppend(&list->Names, name, StrByteSize(name), 0);
    }
    return 0;
}

// SrBrowse writes the switch fields directly, past their parameters, so whoever follows the
// switches or the title learns of it only from these notices.
void SrNotifySwitches(Node* browser) {
    NodeNotify(browser, UIDS_TITLE);
    NodeNotify(browser, UIDS_SWITCHAUDIO);
    NodeNotify(browser, UIDS_SWITCHVIDEO);
    NodeNotify(browser, UIDS_SWITCHPHOTO);
}

// Runs after one of the switch parameters has been set, when its field already holds the new
// value. The filter, the page rows and the stored lists all depend on the switches, so each is
// renewed. TitleText is left as it is; only SrBrowse changes it.
int SrSwitchChanged(Node* browser) {
    SourcesApplyRow(browser);
    SrBuildPages(browser);
    SrReloadLists(browser);
    SrNotifySwitches(browser);
    return 0;
}

// Sets all three switches at once by writing the fields, so SrSwitchChanged does not run for each
// one with a half-changed mix. Everything that depends on them is then renewed once.
int SrBrowse(Node* browser, int audio, int video, int photo, int title) {
    SourcesBrowserNode* b = SrB(browser);
    b->SwitchAudio = audio;
    b->SwitchVideo = video;
    b->SwitchPhoto = photo;
    // Without a page browser the rows are not rebuilt, but the switches, the applied row and the
    // title still change.
    if (b->Pages) {
        SrBuildPages(browser);
        SrReloadLists(browser);
        NodeSet(b->Pages, UIPB_CONTINUE, nullptr, 0);
    }
    // Comes after the rebuild, so that the row applied is the current one among the new rows.
    SourcesApplyRow(browser);
    // Must be set before the notices: a listener that reads Title in answer to UIDS_TITLE gets the
    // text from this field.
    b->TitleText = title;
    SrNotifySwitches(browser);
    return 0;
}

int SrBrowseAudio(Node* browser) { return SrBrowse(browser, 1, 0, 0, kTextMusicLibrary); }
int SrBrowseVideo(Node* browser) { return SrBrowse(browser, 0, 1, 0, kTextVideoLibrary); }
int SrBrowsePhoto(Node* browser) { return SrBrowse(browser, 0, 0, 1, kTextPhotoLibrary); }

// The skin's input dialog asks for a name that goes to the parameter `input`.
int SrAskName(Node* browser, int input, int title, int query) {
    // The dialog belongs to the skin and is looked up by name. When there is none, the command
    // does nothing and still returns 0.
    Node* desktop = NodeFind(CLASS_DESK);
    Node* dialog = desktop ? WidgetFindChild(desktop, u"DialogInput", 0, 0) : nullptr;
    if (!dialog)
        return 0;
    // The name does not come back from this function: the dialog holds a reference to the
    // browser's parameter, and the text arrives in SrListNameSet or SrRenameNameSet. Callers
    // therefore set StoreLive or RenameRow before they ask.
    const ParamRef target{browser, input};
    const ParamRef none{nullptr, 0};
    NodeSet(dialog, UIID_INPUT, &target, sizeof(target));
    // Empty references replace whatever actions an earlier use of the same dialog may have left,
    // so OK and Cancel trigger nothing beyond the input.
    NodeSet(dialog, UIID_ONOK, &none, sizeof(none));
    NodeSet(dialog, UIID_ONCANCEL, &none, sizeof(none));
    NodeSetInt(dialog, UIID_HIDEFIELD, 0);
    const WChar* caption = LangGetText(CLASS_UI__, title);
    const WChar* question = LangGetText(CLASS_UI__, query);
    NodeSet(dialog, UIWB_TITLE, caption, StrByteSize(caption));
    NodeSet(dialog, UIID_QUERY, question, StrByteSize(question));
    // The lookup goes by name only, so the class is checked before the node is run as a window.
    if (NodeIsA(dialog, CLASS_UIWB))
        WindowRun(dialog, WidgetFindWindow(browser));
    return 0;
}

int SrStoreList(Node* browser) {
    // ListName serves both kinds of list, and this flag tells SrListNameSet which to store. It
    // keeps its value until the next StoreList or StoreLive.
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
    // Keeps the database row, not the position in the browser, so the rename still reaches the
    // same list if the current row moves or the rows are reloaded before the name arrives.
    b->RenameRow = SrRowAt(b->RenameLive ? &b->Livelists : &b->Playlists, index);
    return SrAskName(browser, UIDS_RENAME_NAME, kTextRenamePlaylist, kTextPlaylistName);
}

// Stores the current rows as a playlist, or the selection's filter as a live list, under the
// name; a list of that name is replaced.
int SrListNameSet(Node* browser, int, const void* value, size_t size) {
    SourcesBrowserNode* b = SrB(browser);
    // One character longer than the incoming text and filled with zeros, so the name ends properly
    // even if the value has no terminator. With two-byte characters, a size of 8 gives a buffer of
    // 5. A null value leaves the name empty, which is refused below.
    std::vector<WChar> name(size / sizeof(WChar) + 1, 0);
    if (value)
        StrCopyN(name.data(), name.size(), static_cast<const WChar*>(value), size / sizeof(WChar));
    if (!name[0] || !b->Lists)
        return ERR_INVALIDPARAM;
    Array program{}, existing{};
    // A query for the lists whose title is the new name; it serves live lists and playlists alike.
    QueryAppendField(&program, FCC("TIT2"));
    QueryAppendToken(&program, FCC("IS__"));
    QueryAppendText(&program, name.data());
    int result = 0;
    if (b->StoreLive) {
        // Looked up before the new row is made, so the new row cannot turn up as its own
        // predecessor.
        LibraryViewQueryLive(b->Lists, &program, nullptr, &existing);
        const int row = LibraryViewNewLive(b->Lists);
        if (row > 0) {
            Array query{}, keys{};
            // Taken from the selection view, not from the browser's current row: what is stored is
            // the filter in force there with its sort keys, so the live list is evaluated anew
            // instead of holding fixed items.
            LibraryViewGetCombinedFilter(b->Selection, &query, &keys);
            LibraryViewSetLiveText(b->Lists, row, FCC("TIT2"), name.data());
            LibraryViewSetLiveData(b->Lists, row, FCC("QURY"), query.Begin, ArraySize(&query));
            LibraryViewSetLiveInt(b->Lists, row, FCC("QRMX"), 0);
            LibraryViewSetLiveData(b->Lists, row, FCC("QRST"), keys.Begin, ArraySize(&keys));
            ArrayFree(&query);
            ArrayFree(&keys);
            // Only the first list of that name gives way to the new row; with no match the new row
            // is committed as an additional list.
            result = SrRowCount(&existing) ? LibraryViewReplaceLive(b->Lists, b->ListsListener, SrRowAt(&existing, 0), row)
                                         : LibraryViewCommitLive(b->Lists, b->ListsListener, row);
        }
    } else {
        LibraryViewQueryLists(b->Lists, &program, nullptr, &existing);
        Array rows{};
        // A page or live list is resolved to item rows here, so the playlist is a snapshot that
        // does not follow later changes of the filter. Reading the rows before the replacement
        // also lets the current playlist be stored under its own name.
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
    // Reached on both branches; the early return above comes before anything is allocated.
    ArrayFree(&program);
    ArrayFree(&existing);
    SrReloadLists(browser);
    // Only negative results are errors; a positive one is reported as plain success.
    return result < 0 ? result : 0;
}

// Gives the current title of the list being renamed, so that a dialog bound to this parameter can
// start from it.
int SrRenameNameGet(Node* browser, int, void* out, size_t size) {
    SourcesBrowserNode* b = SrB(browser);
    WChar* text = static_cast<WChar*>(out);
    const size_t capacity = size / sizeof(WChar);
    // Ends the text first, so the caller gets an empty string when no list is being renamed. The
    // test covers a buffer too small for even one character.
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

// Receives the new name for the list that SrRenameList noted; without a noted list or with an
// empty name nothing is written. RenameRow is not reset here, so a further set goes to the same
// list.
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
        // Passes on whether the playlist has an RFSH value, the same test that SrCanReloadGet
        // uses. It is read before the row is deleted.
        LibraryViewDeleteList(b->Lists, row, SrListInt(b, row, FCC("RFSH")) != 0);
    } else {
        return ERR_INVALIDDATA;
    }
    // The current row keeps its index, within the rows that are left.
    const int current = SrCurrent(browser);
    SrReloadLists(browser);
    const int rows = AsList(browser)->Rows;
    // With 6 rows and the last one (5) removed, 5 rows are left and min(5, 4) selects row 4;
    // removing row 3 keeps 3, which is now the list that followed. If no rows are left the result
    // is -1.
    ListBaseSetCurrent(browser, std::min(current, rows - 1), 1);
    // A different list now stands at this index, so its rows must be installed and the page title
    // announced, or the library would go on showing the removed list.
    SourcesApplyRow(browser);
    NodeNotify(browser, UIDS_PAGETITLE);
    return 0;
}

int SrReload(Node* browser) {
    const int row = SrCurrentListRow(browser, SOURCES_ROW_PLAYLIST);
    if (row <= 0)
        return ERR_INVALIDDATA;
    // The result is ignored: when a refresh already runs for this playlist no second one starts,
    // and the command still succeeds.
    SourcesStartRefresh(browser, row);
    return 0;
}

// Adding puts the current rows after the player's and keeps duplicates: player 4, 7 and current 7,
// 9 give 4, 7, 7, 9. Replacing writes the current rows alone, so an empty current row empties the
// player's list.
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
    // Still empty when replacing; it is freed on both paths.
    ArrayFree(&all);
    return 0;
}

int SrAddToNow(Node* browser) { return SrAddOrReplace(browser, 1); }
int SrReplaceNow(Node* browser) { return SrAddOrReplace(browser, 0); }

// Opens the skin's "ScanList" dialog; if it is absent or not a window, nothing happens and the
// result is 0.
int SrScanList(Node* browser) {
    Node* desktop = NodeFind(CLASS_DESK);
    Node* dialog = desktop ? WidgetFindChild(desktop, u"ScanList", 0, 0) : nullptr;
    if (dialog && NodeIsA(dialog, CLASS_UIWB))
        WindowRun(dialog, WidgetFindWindow(browser));
    return 0;
}

#define UIDS_COMMAND(id, name, fn) NM_PARAM(id, TYPE_EVENT | PFLAG_COMMAND), NM_NAME(id, name), NM_ACTION(id, fn)
// The index must match the order given at SourcesBrowserNode::Icons, since the drawing code finds
// an icon by its place in that array.
#define UIDS_ICON(id, name, index)                                                     \
    NM_PARAM(id, TYPE_NODE | PFLAG_SAVE), NM_NAME(id, name), NM_CLASSFILTER(id, CLASS_UIGD), \
        NM_STORE(id, TYPE_NODE, SourcesBrowserNode, Icons[index])
#define UIDS_REF(id, name, field) \
    NM_PARAM(id, TYPE_PARAMREF), NM_NAME(id, name), NM_STORE(id, TYPE_PARAMREF, SourcesBrowserNode, field)
// A set through the parameter stores the field and then runs SrSwitchChanged; code that writes the
// field itself must do that renewal on its own, as SrBrowse does.
#define UIDS_SWITCH(id, name, field)                                                                   \
    NM_PARAM(id, TYPE_BOOL | PFLAG_NOTIFY), NM_NAME(id, name), NM_STORE(id, TYPE_BOOL, SourcesBrowserNode, field), \
        NM_AFTERSET(id, SrSwitchChanged)
// These states are worked out on each read and stored nowhere, so a change reaches listeners only
// if code calls NodeNotify for the id.
#define UIDS_STATE(id, name, fn) \
    NM_PARAM(id, TYPE_BOOL | PFLAG_READONLY | PFLAG_NOTIFY), NM_NAME(id, name), NM_GET(id, fn)

}  // namespace

// Holds two classes one after the other: UIDS, based on CLASS_UILV, up to NM_END_NEXT, then PODF.
// New entries for the browser must go before NM_END_NEXT, or they would fall into the other class.
// UIDS_RENAME_NAME and SOURCES_NEXTPAGE have no name entry and are reached by id, the former
// through the reference that SrAskName hands to the dialog.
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
