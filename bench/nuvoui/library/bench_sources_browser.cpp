// The sources browser on a generated library of 20,000 items: a Random sort of a now-playing
// list of all of them (the player's rows read, shuffled, written back to the player and
// pushed to the now-playing browser list), and a page change that installs the browser's
// kind filter and sort on the selection view while a query list of that view refreshes
// (its query and the first page of rows).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_tree.h"
#include "library/db.h"
#include "library/library_host.h"
#include "library/library_view.h"
#include "nuvoui/control.h"
#include "nuvoui/draw.h"
#include "nuvoui/library/sources_browser.h"
#include "nuvoui/list_view.h"
#include "nuvoui/page_browser.h"
#include "nuvoui/scroll_area.h"
#include "nuvoui/widget.h"
#include "platform/stream.h"
#include "player/player.h"

namespace {

constexpr int kItems = 20000;
constexpr int kFirstPage = 20;

// The player: its list as library rows.
struct BenchPlayer {
    Node Base;
    Array Rows;
};
int BenchRowsGet(Node* node, int, void* out, size_t) {
    Array copy{};
    ArrayCopy(&copy, &reinterpret_cast<BenchPlayer*>(node)->Rows);
    memcpy(out, &copy, sizeof(copy));
    return 0;
}
int BenchRowsSet(Node* node, int, const void* value, size_t) {
    ArrayCopy(&reinterpret_cast<BenchPlayer*>(node)->Rows, static_cast<const Array*>(value));
    return 0;
}
// The now-playing browser list: keeps what it is given.
struct BenchList {
    WidgetNode Widget;
    Array Rows;
};
int BenchListSet(Node* node, int, const void* value, size_t) {
    ArrayCopy(&reinterpret_cast<BenchList*>(node)->Rows, static_cast<const Array*>(value));
    return 0;
}
constexpr FourCC kBenchList = FCC("BNLS");
constexpr int kBenchSourceNow = 0x249;
const NodeMeta kBenchClasses[] = {
    NM_CLASS(CLASS_PLAY),
    NM_SIZE(sizeof(BenchPlayer)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PARAM(PLAY_LIBRARY_ROWS, TYPE_ARRAY),
    NM_GET(PLAY_LIBRARY_ROWS, BenchRowsGet),
    NM_SET(PLAY_LIBRARY_ROWS, BenchRowsSet),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(kBenchList),
    NM_SIZE(sizeof(BenchList)),
    NM_PARAM(kBenchSourceNow, TYPE_ARRAY),
    NM_SET(kBenchSourceNow, BenchListSet),
    NM_END(CLASS_UIGD),
};

struct Setup {
    Setup() {
        ctx = new Context();
        ContextSetGlobal(ctx);
        ContextInitNodes(ctx, PlatformClassTable);
        Node* module = ContextNode(ctx);
        StreamRegisterTables(module);
        for (const NodeMeta* table : {TreeClassTable, WidgetClassTable, ControlClassTable, ScrollAreaClassTable,
                                      ListViewClassTable, DrawBaseClassTable, PageBrowserClassTable,
                                      DatabaseBaseClassTable, LibraryClassTable, kBenchClasses,
                                      SourcesBrowserClassTable})
            ClassRegisterTable(module, table);
        ctx->Database = 1;
        Node* host = ContextFindNode(ctx, CLASS_DBHS);
        view = LibraryGetView(host, 0);
        player = reinterpret_cast<BenchPlayer*>(NodeFind(CLASS_PLAY));
        DbTable* items = AsTable(DatabaseFindTable(ContextFindNode(ctx, CLASS_QYDB), FCC("DICT")));
        for (int i = 0; i < kItems; ++i) {
            const std::string path = "/media/artist" + std::to_string(i % 500) + "/song" + std::to_string(i) + ".mp3";
            const int row = LibraryViewAddItem(view, std::u16string(path.begin(), path.end()).c_str(), 1, -1, 1);
            DbColumnSetInt(DbTableFindColumn(items, FCC("SAUD")), uint32_t(row), 1);
            const std::string artist = "Artist " + std::to_string((i * 7919) % 500);
            DbColumnSetText(DbTableFindColumn(items, FCC("TPE1")), uint32_t(row),
                            std::u16string(artist.begin(), artist.end()).c_str());
            ArrayAppend(&player->Rows, &row, sizeof(row), 0);
        }
        window = WidgetCreate(nullptr, nullptr, CLASS_UIGD, nullptr);
        pages = WidgetCreate(window, nullptr, CLASS_UIPB, nullptr);
        for (int type : {10, 2, 1}) {
            Node* page = WidgetCreate(pages, nullptr, CLASS_UIPA, nullptr);
            NodeSetInt(page, UIPA_PAGETYPE, type);
        }
        nowList = WidgetCreate(window, nullptr, kBenchList, nullptr);
        browser = WidgetCreate(window, nullptr, CLASS_UIDS, nullptr);
        NodeSet(browser, UIDS_PAGES, &pages, sizeof(pages));
        const ParamRef now{nowList, kBenchSourceNow};
        NodeSet(browser, UIDS_NOW_VIEW, &now, sizeof(now));
        WidgetStart(window);
        LibraryViewAddListener(view, this, nullptr, &queryList);
    }
    Context* ctx;
    Node* view;
    BenchPlayer* player;
    Node* window;
    Node* pages;
    Node* nowList;
    Node* browser;
    int queryList = 0;
};

Setup& Bench() {
    static Setup* setup = new Setup();   // kept to the end: the library is never written
    return *setup;
}

void BM_SourcesRandomShuffleOfTheNowList(benchmark::State& state) {
    Setup& s = Bench();
    ListSetCurrent(s.browser, 0, 1);
    for (auto _ : state)
        NodeSetInt(s.browser, UIDS_SORT, SOURCES_SORT_RANDOM);
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_SourcesRandomShuffleOfTheNowList)->Unit(benchmark::kMillisecond);

// A change between the selection page and the artist page, then what a query list of the
// view does on the change: its query and the texts of its first page of rows.
void BM_SourcesPageChangeWithAQueryListRefreshing(benchmark::State& state) {
    Setup& s = Bench();
    int row = 1;
    Array rows{};
    WChar text[256];
    for (auto _ : state) {
        row = row == 1 ? 2 : 1;
        ListSetCurrent(s.browser, row, 1);
        LibraryViewQueryItems(s.view, s.queryList, nullptr, &rows);
        for (int i = 0; i < kFirstPage && i < int(ArrayCount<int>(&rows)); ++i)
            LibraryViewGetItemText(s.view, ArrayBegin<int>(&rows)[i], FCC("TIT2"), text, 256);
        benchmark::DoNotOptimize(ArraySize(&rows));
    }
    ArrayFree(&rows);
}
BENCHMARK(BM_SourcesPageChangeWithAQueryListRefreshing)->Unit(benchmark::kMillisecond);

}  // namespace
