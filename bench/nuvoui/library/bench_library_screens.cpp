// The library screens over a generated library of 20,000 items (400 artists, 1,500 albums, 30
// genres), in one context with the library host and the screens' classes on the null back end.
// One selection change in the artist field list (a tick set or taken back) passes its filter to
// the view, and the album and genre field lists and a library browser on the same view refresh:
// each asks the view for its values or rows, then the first page (20 rows) of each list is read
// as a paint reads it. Reported per change: between two and three artists ticked, and between
// All and one artist (every other change gives the other lists the whole library). And Random
// on the sources browser's now-playing row of all 20,000 items: the player's list shuffled and
// written back, the now-playing library browser given the new order and its first page read.
// Measured (x86-64, one pinned core of a busy 8-core machine, CPU time, mean of three runs):
// 0.15-0.21 ms a change between two and three artists (about 150 items pass), 2.9-3.5 ms
// between All and one artist, 0.1 ms a shuffle of the now-playing list.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_tree.h"
#include "library/db.h"
#include "library/library_host.h"
#include "library/library_view.h"
#include "nuvoui/control.h"
#include "nuvoui/draw.h"
#include "nuvoui/library/field_list.h"
#include "nuvoui/library/library_browser.h"
#include "nuvoui/library/sources_browser.h"
#include "nuvoui/list_view.h"
#include "nuvoui/page_browser.h"
#include "nuvoui/scroll_area.h"
#include "nuvoui/style.h"
#include "platform/stream.h"
#include "player/player.h"

namespace {

constexpr int kScreensItems = 20000;
constexpr int kScreensPage = 20;

std::u16string ScreensWide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct ScreensBench {
    ScreensBench() {
        ctx = new Context();
        ContextSetGlobal(ctx);
        ContextInitNodes(ctx, PlatformClassTable);
        StreamRegisterTables(ContextNode(ctx));
        for (const NodeMeta* table : {TreeClassTable, DatabaseBaseClassTable, LibraryClassTable, WidgetClassTable,
                                      StyleClassTable, ControlClassTable, ButtonClassTable, ScrollAreaClassTable,
                                      ListViewClassTable, FieldListClassTable, LibraryBrowserClassTable})
            ClassRegisterTable(ContextNode(ctx), table);
        ctx->Database = 1;
        host = ContextFindNode(ctx, CLASS_DBHS);
        view = LibraryGetView(host, 0);
        if (!view)
            return;
        DbTable* items = AsTable(DatabaseFindTable(ContextFindNode(ctx, CLASS_QYDB), FCC("DICT")));
        uint32_t seed = 7;
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
        for (int i = 0; i < kScreensItems; ++i) {
            const std::u16string path = u"/music/a" + ScreensWide(std::to_string(i % 400)) + u"/t" +
                                        ScreensWide(std::to_string(i)) + u".mp3";
            const int row = LibraryViewAddItem(view, path.c_str(), 1, -1, 0);
            if (row <= 0)
                continue;
            const struct {
                FourCC Column;
                std::string Text;
            } cells[] = {{FCC("TPE1"), "Artist " + std::to_string(next() % 400)},
                         {FCC("TALB"), "Album " + std::to_string(next() % 1500)},
                         {FCC("TCON"), "Genre " + std::to_string(next() % 30)},
                         {FCC("TIT2"), "Track " + std::to_string(i)}};
            for (const auto& cell : cells)
                DbColumnSetText(DbTableFindColumn(items, cell.Column), uint32_t(row), ScreensWide(cell.Text).c_str());
        }
        for (int field : {FIELD_ARTIST, FIELD_ALBUM, FIELD_GENRE}) {
            Node* list = WidgetCreate(nullptr, nullptr, CLASS_UIDL, nullptr);
            NodeSetInt(list, UIDL_SELECT, field);
            lists.push_back(list);
        }
        lists.push_back(WidgetCreate(nullptr, nullptr, CLASS_UIDB, nullptr));
        for (Node* list : lists)
            WidgetStart(list);
    }
    ~ScreensBench() {
        for (Node* list : lists) {
            WidgetStop(list);
            NodeDelete(list);
        }
        ctx->Database = 0;
        ContextDone(ctx);
        ContextSetGlobal(nullptr);
        delete ctx;
    }
    // The first page of every list, as a paint reads it.
    size_t ReadPages() {
        size_t chars = 0;
        WChar text[LIST_CELL_CHARS];
        for (Node* list : lists)
            for (int row = 0; row < kScreensPage && row < AsList(list)->Rows; ++row)
                for (int column = 0; column < AsList(list)->Columns; ++column) {
                    ListGetCell(list, row, column, text, LIST_CELL_CHARS);
                    chars += StrLen(text);
                }
        return chars;
    }

    Context* ctx;
    Node* host = nullptr;
    Node* view = nullptr;
    std::vector<Node*> lists;   // artist, album, genre, browser
};

void BM_FieldListSelectionChange(benchmark::State& state) {
    ScreensBench bench;
    if (!bench.view) {
        state.SkipWithError("no library view");
        return;
    }
    Node* artists = bench.lists[0];
    // Two artists ticked, then a third ticked and taken back in turn.
    ListSetChecked(artists, 3, 1);
    ListSetChecked(artists, 9, 1);
    int on = 1;
    for (auto _ : state) {
        ListSetChecked(artists, 17, on);
        on = !on;
        benchmark::DoNotOptimize(bench.ReadPages());
    }
    state.counters["browser_rows"] = double(AsList(bench.lists[3])->Rows);
    state.counters["albums"] = double(AsList(bench.lists[1])->Rows);
}
BENCHMARK(BM_FieldListSelectionChange)->Unit(benchmark::kMillisecond);

// One artist ticked and taken back in turn: every other change leaves the whole library to the
// other lists, the heaviest refresh.
void BM_FieldListSelectionFromAll(benchmark::State& state) {
    ScreensBench bench;
    if (!bench.view) {
        state.SkipWithError("no library view");
        return;
    }
    Node* artists = bench.lists[0];
    int on = 1;
    for (auto _ : state) {
        ListSetChecked(artists, 17, on);
        on = !on;
        benchmark::DoNotOptimize(bench.ReadPages());
    }
}
BENCHMARK(BM_FieldListSelectionFromAll)->Unit(benchmark::kMillisecond);

// The player of the shuffle: its list as library rows, its count, current entry and title (the
// now-playing browser list watches them).
struct NowPlayer {
    Node Base;
    Array Rows;
    int Count;
    int Current;
};
int NowRowsGet(Node* node, int, void* out, size_t) {
    Array copy{};
    ArrayCopy(&copy, &reinterpret_cast<NowPlayer*>(node)->Rows);
    memcpy(out, &copy, sizeof(copy));
    return 0;
}
int NowRowsSet(Node* node, int, const void* value, size_t) {
    NowPlayer* p = reinterpret_cast<NowPlayer*>(node);
    ArrayCopy(&p->Rows, static_cast<const Array*>(value));
    p->Count = int(ArrayCount<int32_t>(&p->Rows));
    return 0;
}
const NodeMeta kNowPlayerClass[] = {
    NM_CLASS(CLASS_PLAY),
    NM_SIZE(sizeof(NowPlayer)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PARAM(PLAY_LIBRARY_ROWS, TYPE_ARRAY),
    NM_GET(PLAY_LIBRARY_ROWS, NowRowsGet),
    NM_SET(PLAY_LIBRARY_ROWS, NowRowsSet),
    NM_PARAM(PLAY_LISTCOUNT, TYPE_INT),
    NM_STORE(PLAY_LISTCOUNT, TYPE_INT, NowPlayer, Count),
    NM_PARAM(PLAY_LISTCURR, TYPE_INT),
    NM_STORE(PLAY_LISTCURR, TYPE_INT, NowPlayer, Current),
    NM_PARAM(PLAY_TITLE, TYPE_STRING),
    NM_STORE_DATA(PLAY_TITLE, TYPE_STRING),
    NM_END(CLASS_NODE),
};

// The sources browser on the now-playing row of a list of all 20,000 items, its now-playing
// page showing a library browser ("nowlist", No_Query) bound as its Now_View.
struct NowListBench {
    NowListBench() {
        ctx = new Context();
        ContextSetGlobal(ctx);
        ContextInitNodes(ctx, PlatformClassTable);
        StreamRegisterTables(ContextNode(ctx));
        for (const NodeMeta* table :
             {TreeClassTable, DatabaseBaseClassTable, LibraryClassTable, WidgetClassTable, StyleClassTable,
              ControlClassTable, ButtonClassTable, ScrollAreaClassTable, ListViewClassTable, DrawBaseClassTable,
              PageBrowserClassTable, kNowPlayerClass, LibraryBrowserClassTable, SourcesBrowserClassTable})
            ClassRegisterTable(ContextNode(ctx), table);
        ctx->Database = 1;
        Node* view = LibraryGetView(ContextFindNode(ctx, CLASS_DBHS), 0);
        player = reinterpret_cast<NowPlayer*>(NodeFind(CLASS_PLAY));
        if (!view || !player)
            return;
        DbTable* items = AsTable(DatabaseFindTable(ContextFindNode(ctx, CLASS_QYDB), FCC("DICT")));
        for (int i = 0; i < kScreensItems; ++i) {
            const std::u16string path = u"/music/a" + ScreensWide(std::to_string(i % 400)) + u"/t" +
                                        ScreensWide(std::to_string(i)) + u".mp3";
            const int row = LibraryViewAddItem(view, path.c_str(), 1, -1, 0);
            if (row <= 0)
                continue;
            DbColumnSetInt(DbTableFindColumn(items, FCC("SAUD")), uint32_t(row), 1);
            DbColumnSetText(DbTableFindColumn(items, FCC("TIT2")), uint32_t(row),
                            (u"Track " + ScreensWide(std::to_string(i))).c_str());
            ArrayAppend(&player->Rows, &row, sizeof(row), 0);
        }
        player->Count = int(ArrayCount<int32_t>(&player->Rows));
        window = WidgetCreate(nullptr, nullptr, CLASS_UIGD, nullptr);
        Node* pages = WidgetCreate(window, nullptr, CLASS_UIPB, nullptr);
        for (int type : {10, 2, 1}) {
            Node* page = WidgetCreate(pages, nullptr, CLASS_UIPA, nullptr);
            NodeSetInt(page, UIPA_PAGETYPE, type);
        }
        nowList = WidgetCreate(window, nullptr, CLASS_UIDB, nullptr);
        NodeSetInt(nowList, UIDB_NOQUERY, 1);
        browser = WidgetCreate(window, nullptr, CLASS_UIDS, nullptr);
        NodeSet(browser, UIDS_PAGES, &pages, sizeof(pages));
        const ParamRef now{nowList, UIDB_SOURCENOW};
        NodeSet(browser, UIDS_NOW_VIEW, &now, sizeof(now));
        WidgetStart(window);
    }
    ~NowListBench() {
        if (window) {
            WidgetStop(window);
            NodeDelete(window);
        }
        if (player)
            ArrayFree(&player->Rows);
        ctx->Database = 0;
        ContextDone(ctx);
        ContextSetGlobal(nullptr);
        delete ctx;
    }

    Context* ctx;
    NowPlayer* player = nullptr;
    Node* window = nullptr;
    Node* nowList = nullptr;
    Node* browser = nullptr;
};

// Random on the now-playing row: the player's rows read, shuffled, written back to the player
// and pushed to the now-playing list, whose first page is then read as a paint reads it.
void BM_RandomShuffleOfTheNowList(benchmark::State& state) {
    NowListBench bench;
    if (!bench.browser) {
        state.SkipWithError("no library view");
        return;
    }
    ListSetCurrent(bench.browser, 0, 1);
    WChar text[LIST_CELL_CHARS];
    for (auto _ : state) {
        NodeSetInt(bench.browser, UIDS_SORT, SOURCES_SORT_RANDOM);
        size_t chars = 0;
        for (int row = 0; row < kScreensPage && row < AsList(bench.nowList)->Rows; ++row) {
            ListGetCell(bench.nowList, row, 0, text, LIST_CELL_CHARS);
            chars += StrLen(text);
        }
        benchmark::DoNotOptimize(chars);
    }
    // The list shows the player's order, which the shuffles moved.
    Array shown{};
    NodeGet(bench.nowList, UIDB_SOURCENOW, &shown, sizeof(shown));
    const Array& played = bench.player->Rows;
    int moved = 0;
    for (size_t i = 0; i < ArrayCount<int32_t>(&played); ++i)
        moved += ArrayBegin<int32_t>(&played)[i] != int32_t(i + 1);
    if (ArraySize(&shown) != ArraySize(&played) || memcmp(shown.Begin, played.Begin, ArraySize(&played)) != 0)
        state.SkipWithError("the now-playing list does not show the player's order");
    ArrayFree(&shown);
    state.counters["now_rows"] = double(AsList(bench.nowList)->Rows);
    state.counters["moved"] = double(moved);
}
BENCHMARK(BM_RandomShuffleOfTheNowList)->Unit(benchmark::kMillisecond);

}  // namespace
