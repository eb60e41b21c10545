// Layout of a 50 x 50 grid of 2,500 leaves (every third column and row flexible, the others
// fixed by their leaves' minimum sizes) per frame, on a 240 x 320 and a 480 x 640 window: a
// frame resizes the window by a pixel, so the grid measures both tracks, shares the room left
// and places every cell again. And one whole-row scroll step with its layout.
// Aim: well under a frame at 60 Hz for a grid larger than any screen of the program shows.
// Measured (x86-64, a busy 8-core machine): 140-180 us of CPU per layout, 190-320 us per scroll
// step with its layout.
#include <benchmark/benchmark.h>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_tree.h"
#include "nuvoui/grid.h"
#include "nuvoui/widget.h"

namespace {

constexpr FourCC kBenchGridWindow = FCC("BGWN");
constexpr FourCC kBenchGridLeaf = FCC("BGLF");
constexpr int kBenchGridSide = 50;

int BenchGridWindowCreate(Node* node) {
    AsWidget(node)->Flags |= WFLAG_WINDOW;
    return 0;
}

// Leaves of the flexible tracks report no minimum; the others 20 x 24, so the grid is larger than either window.
struct BenchGridLeaf {
    WidgetNode Widget;
    int Flexible;
};

void BenchGridLeafMinSize(Node* node, WidgetSize* size) {
    WidgetBaseGetMinSize(node, size);
    if (reinterpret_cast<BenchGridLeaf*>(node)->Flexible)
        return;
    if (size->Width < 20)
        size->Width = 20;
    if (size->Height < 24)
        size->Height = 24;
}

const NodeMeta kBenchGridClasses[] = {
    NM_CLASS(kBenchGridWindow), NM_CREATE(BenchGridWindowCreate), NM_END_NEXT(CLASS_UIGD),
    NM_CLASS(kBenchGridLeaf), NM_SIZE(sizeof(BenchGridLeaf)),
    NM_SLOT(WidgetVtable, GetMinSize, BenchGridLeafMinSize), NM_END(CLASS_UIGD),
};

struct BenchGrid {
    BenchGrid(int width, int height) : Ctx(new Context()), Width(width), Height(height) {
        ContextSetGlobal(Ctx);
        ContextInitNodes(Ctx, PlatformClassTable);
        for (const NodeMeta* table : {TreeClassTable, WidgetClassTable, ControlClassTable,
                                      ScrollAreaClassTable, GridClassTable,
                                      static_cast<const NodeMeta*>(kBenchGridClasses)})
            ClassRegisterTable(ContextNode(Ctx), table);
        Window = WidgetCreate(nullptr, nullptr, kBenchGridWindow, nullptr);
        Grid = WidgetCreate(Window, nullptr, CLASS_UIGR, nullptr);
        for (int row = 0; row < kBenchGridSide; ++row)
            for (int column = 0; column < kBenchGridSide; ++column) {
                Node* leaf = WidgetCreate(Grid, nullptr, kBenchGridLeaf, nullptr);
                reinterpret_cast<BenchGridLeaf*>(leaf)->Flexible = row % 3 == 0 && column % 3 == 0;
                GridSetCell(Grid, leaf, column, row);
            }
        const WidgetRect rect{0, 0, Width, Height};
        WidgetSetRect(Window, &rect);
        WidgetStart(Window);
    }
    ~BenchGrid() {
        NodeDelete(Window);
        ContextDone(Ctx);
        ContextSetGlobal(nullptr);
        delete Ctx;
    }
    Context* Ctx;
    int Width;
    int Height;
    Node* Window = nullptr;
    Node* Grid = nullptr;
};

void BM_GridLayout(benchmark::State& state) {
    BenchGrid bench(int(state.range(0)), int(state.range(1)));
    int i = 0;
    for (auto _ : state) {
        const WidgetRect rect{0, 0, bench.Width - (++i & 1), bench.Height};
        WidgetSetRect(bench.Window, &rect);
    }
    state.counters["cells"] = kBenchGridSide * kBenchGridSide;
}
BENCHMARK(BM_GridLayout)->Args({240, 320})->Args({480, 640})->Unit(benchmark::kMicrosecond);

void BM_GridScrollStep(benchmark::State& state) {
    BenchGrid bench(int(state.range(0)), int(state.range(1)));
    int i = 0;
    for (auto _ : state)
        GridScrollBy(bench.Grid, 0, (++i & 1) ? 1 : -1);
}
BENCHMARK(BM_GridScrollStep)->Args({240, 320})->Args({480, 640})->Unit(benchmark::kMicrosecond);

}  // namespace
