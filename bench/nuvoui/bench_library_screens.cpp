// The library screens over a generated library of 20,000 items (400 artists, 1,500 albums, 30
// genres), in one context with the library host and the screens' classes on the null back end.
// One selection change in the artist field list (a tick set or taken back) passes its filter to
// the view, and the album and genre field lists and a library browser on the same view refresh:
// each asks the view for its values or rows, then the first page (20 rows) of each list is read
// as a paint reads it. Reported per change: between two and three artists ticked, and between
// All and one artist (every other change gives the other lists the whole library).
// Measured (x86-64, one pinned core of a busy 8-core machine, CPU time, mean of three runs):
// 0.15 ms a change between two and three artists (about 150 items pass), 2.9 ms between All
// and one artist.
#include <benchmark/benchmark.h>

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
#include "nuvoui/field_list.h"
#include "nuvoui/library_browser.h"
#include "nuvoui/list_view.h"
#include "nuvoui/scroll_area.h"
#include "nuvoui/style.h"
#include "platform/stream.h"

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

}  // namespace
