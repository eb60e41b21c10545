// One page of a list view over a fake source of 100 and of 100,000 rows, on the null back end
// into a 32-bit surface at 240 x 320 (text 12 pixels high) and 480 x 640 (text 24 pixels
// high): a full paint of the page, and a scroll by one page followed by the paint of the new
// page. The list keeps no row data, so one page of the large source should cost what one page
// of the small one does.
// Aim: one page of the 100,000-row source at most 1.2x one page of the 100-row source.
// Measured (x86-64, one pinned core of a busy 8-core machine, CPU time, mean of three runs;
// 22 rows a page): paint 221 us (100 rows) and 232 us (100,000 rows) at 240 x 320, 631 and
// 670 us at 480 x 640; scroll and paint 219 and 238 us, 652 and 692 us: 1.05-1.08x (the
// large source's longer row numbers are the difference).
#include <benchmark/benchmark.h>

#include <string>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_tree.h"
#include "host/window/gdi.h"
#include "nuvoui/control.h"
#include "nuvoui/list_view.h"
#include "nuvoui/painter.h"
#include "nuvoui/style.h"
#include "runtime/str.h"

namespace {

constexpr FourCC kBenchList = FCC("BLST");

Node* BenchGetCell(Node*, int row, int, WChar* text, size_t capacity) {
    const std::string s = "Track " + std::to_string(row) + " - Artist name";
    size_t i = 0;
    for (; i + 1 < capacity && i < s.size(); ++i)
        text[i] = WChar(s[i]);
    text[i] = 0;
    return nullptr;
}
int BenchRowFlags(Node*, int row) { return row % 7 == 0 ? LROW_SELECTED : LROW_NOTAP; }

const NodeMeta kBenchListClasses[] = {
    NM_CLASS(kBenchList),
    NM_SLOT(ListVtable, GetCell, BenchGetCell),
    NM_SLOT(ListVtable, RowFlags, BenchRowFlags),
    NM_END(CLASS_UILV),
};

const PixelFormat kBenchScreen{PF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, {0, 0}, nullptr};

struct BenchList {
    BenchList(int rows, int width, int height) : Ctx(new Context()) {
        ContextSetGlobal(Ctx);
        ContextInitNodes(Ctx, PlatformClassTable);
        for (const NodeMeta* table : {TreeClassTable, WidgetClassTable, StyleClassTable, ControlClassTable,
                                      ButtonClassTable, ScrollAreaClassTable, ListViewClassTable,
                                      static_cast<const NodeMeta*>(kBenchListClasses)})
            ClassRegisterTable(ContextNode(Ctx), table);
        DibCreate(&Screen, width, height, nullptr, &kBenchScreen);
        P.Format = &kBenchScreen;
        P.Dc = P.WindowDc = Screen.Dc;
        P.FillRect = PainterFillRect;
        P.DrawText = PainterDrawText;
        P.LockPixels = PainterLockPixels;
        P.UnlockPixels = PainterUnlockPixels;
        Style = WidgetCreate(nullptr, nullptr, CLASS_UISY, nullptr);
        NodeSetInt(Style, UISY_TEXTHEIGHT, height / 320 * 12);
        NodeSetInt(Style, UISY_BACKCOLOR, 0xFFFFFF);
        NodeSetInt(Style, UISY_COLOR, 0x000000);
        Selected = WidgetCreate(nullptr, nullptr, CLASS_UISY, nullptr);
        NodeSetInt(Selected, UISY_TEXTHEIGHT, height / 320 * 12);
        NodeSetInt(Selected, UISY_BACKCOLOR, 0x336699);
        List = WidgetCreate(nullptr, nullptr, kBenchList, nullptr);
        NodeSet(List, UICO_STYLE, &Style, sizeof(Style));
        NodeSet(List, UILV_STYLE_SELECTED, &Selected, sizeof(Selected));
        NodeSet(List, UILV_STYLE_FOCUS, &Selected, sizeof(Selected));
        WidgetSetDetached(List, 0);
        const WidgetRect rect{0, 0, width, height};
        WidgetSetRect(List, &rect);
        NodeSetInt(List, UILV_ROWS, rows);
        Clip = rect;
    }
    ~BenchList() {
        NodeDelete(List);
        NodeDelete(Selected);
        NodeDelete(Style);
        DibFree(&Screen);
        ContextDone(Ctx);
        ContextSetGlobal(nullptr);
        delete Ctx;
    }
    Context* Ctx;
    PainterDib Screen{};
    Painter P{};
    Node* Style = nullptr;
    Node* Selected = nullptr;
    Node* List = nullptr;
    WidgetRect Clip{};
};

// Arguments: rows, width (the height is 4/3 of it).
void BM_ListPaintPage(benchmark::State& state) {
    const int width = int(state.range(1));
    BenchList b(int(state.range(0)), width, width * 4 / 3);
    ListScrollTo(b.List, int(state.range(0)) / 2);
    for (auto _ : state)
        WidgetPaint(b.List, &b.P, &b.Clip);
    state.counters["rows_shown"] = AsList(b.List)->VisibleRows;
}

void BM_ListScrollPage(benchmark::State& state) {
    const int width = int(state.range(1));
    const int rows = int(state.range(0));
    BenchList b(rows, width, width * 4 / 3);
    const int page = AsList(b.List)->VisibleRows;
    int pageIndex = 0;
    for (auto _ : state) {
        pageIndex = (pageIndex + 1) % 4;   // four pages in the middle of the source, in turn
        ListScrollTo(b.List, rows / 2 - 2 * page + pageIndex * page);
        WidgetPaint(b.List, &b.P, &b.Clip);
    }
}

BENCHMARK(BM_ListPaintPage)->Args({100, 240})->Args({100000, 240})->Args({100, 480})->Args({100000, 480});
BENCHMARK(BM_ListScrollPage)->Args({100, 240})->Args({100000, 240})->Args({100, 480})->Args({100000, 480});

}  // namespace
