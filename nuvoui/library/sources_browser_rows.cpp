// The sources browser's current rows: what kind each row is, the kind filter and sort keys of
// a query, and the rows of a page, live list or playlist built, sorted and handed on.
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

// The sort index whose first key is the column, else 0.
int SrSortIndexOf(FourCC column) {
    for (int i = 2; i < SOURCES_SORT_COUNT; ++i)
        if (kSortColumns[i][0] == column)
            return i;
    return SOURCES_SORT_NONE;
}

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
