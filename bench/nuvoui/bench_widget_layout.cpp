// Layout and full repaint of a 500-widget tree, per frame, on the null back end: 50 groups
// (docked top, bottom, left and right strips, centred and percent-placed groups) of nine
// leaves each (docked, centred, percent edges), half of the leaves transparent, each leaf
// filling its rectangle with GDI through the painter. A frame resizes the window by a pixel
// (so every level is laid out again) and repaints the whole 480 x 640 screen into a 32-bit
// surface; the transparent leaves go through the off-screen bitmap.
// Aim: well under a frame at 60 Hz, so that layout and repaint never show as lag.
// Measured (x86-64, a busy 8-core machine): 1.4-1.5 ms of CPU per frame for layout and full
// repaint, 16-28 us for the layout alone.
#include <benchmark/benchmark.h>

#include <cstring>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_tree.h"
#include "host/window/gdi.h"
#include "nuvoui/painter.h"
#include "nuvoui/widget.h"

namespace {

constexpr FourCC kBenchWindow = FCC("BWIN");
constexpr FourCC kBenchLeaf = FCC("BLEF");

int BenchWindowCreate(Node* node) {
    AsWidget(node)->Flags |= WFLAG_WINDOW;
    return 0;
}

host::HBRUSH g_brush;

void BenchLeafPaint(Node* node, Painter* painter, const WidgetRect* clip) {
    const host::RECT r{clip->Left + painter->OriginX, clip->Top + painter->OriginY,
                       clip->Right + painter->OriginX, clip->Bottom + painter->OriginY};
    host::FillRect(painter->Dc, &r, g_brush);
    WidgetBasePaint(node, painter, clip);
}

void BenchLeafMinSize(Node* node, WidgetSize* size) {
    WidgetBaseGetMinSize(node, size);
    if (size->Width < 12)
        size->Width = 12;
    if (size->Height < 8)
        size->Height = 8;
}

const NodeMeta kBenchClasses[] = {
    NM_CLASS(kBenchWindow), NM_CREATE(BenchWindowCreate), NM_END_NEXT(CLASS_UIGD),
    NM_CLASS(kBenchLeaf), NM_SLOT(WidgetVtable, Paint, BenchLeafPaint),
    NM_SLOT(WidgetVtable, GetMinSize, BenchLeafMinSize), NM_END(CLASS_UIGD),
};

const PixelFormat kScreen{PF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, {0, 0}, nullptr};

struct Tree {
    Tree() : Ctx(new Context()) {
        ContextSetGlobal(Ctx);
        ContextInitNodes(Ctx, PlatformClassTable);
        ClassRegisterTable(ContextNode(Ctx), TreeClassTable);
        ClassRegisterTable(ContextNode(Ctx), WidgetClassTable);
        ClassRegisterTable(ContextNode(Ctx), kBenchClasses);
        g_brush = host::CreateSolidBrush(0x336699);
        DibCreate(&Screen, 480, 640, nullptr, &kScreen);
        Window = WidgetCreate(nullptr, nullptr, kBenchWindow, nullptr);
        const WidgetRect rect{0, 0, 480, 640};
        WidgetSetRect(Window, &rect);
        WidgetStart(Window);
        int count = 1;
        for (int g = 0; g < 50; ++g) {
            Node* group = WidgetCreateChild(Window, nullptr, kBenchLeaf);
            ++count;
            const int kind = g % 6;
            if (kind < 4) {
                NodeSetInt(group, UIGD_ALIGN, ALIGN_TOP + kind);
                NodeSetInt(group, kind < 2 ? UIGD_HEIGHT : UIGD_WIDTH, 6);
            } else if (kind == 4) {
                NodeSetInt(group, UIGD_LEFTC, -20 + g % 7);
                NodeSetInt(group, UIGD_LEFTC + 1, -30 + g % 5);
                NodeSetInt(group, UIGD_WIDTH, 60);
                NodeSetInt(group, UIGD_HEIGHT, 40);
            } else {
                NodeSetInt(group, UIGD_LEFTP, 10 + g % 30);
                NodeSetInt(group, UIGD_LEFTP + 2, 60 + g % 30);
                NodeSetInt(group, UIGD_LEFTP + 1, 20);
                NodeSetInt(group, UIGD_LEFTP + 1 + 2, 70);
            }
            for (int i = 0; i < 9; ++i, ++count) {
                Node* leaf = WidgetCreateChild(group, nullptr, kBenchLeaf);
                if (i % 2)
                    AsWidget(leaf)->Flags |= WFLAG_TRANSPARENT;
                switch (i % 3) {
                case 0:
                    NodeSetInt(leaf, UIGD_ALIGN, ALIGN_TOP);
                    break;
                case 1:
                    NodeSetInt(leaf, UIGD_LEFTC, -3);
                    NodeSetInt(leaf, UIGD_WIDTH, 6);
                    break;
                default:
                    NodeSetInt(leaf, UIGD_LEFTP, 25);
                    NodeSetInt(leaf, UIGD_LEFTP + 2, 75);
                    NodeSetInt(leaf, UIGD_LEFTP + 1 + 3, 90);
                    break;
                }
            }
        }
        Widgets = count;
    }
    ~Tree() {
        NodeDelete(Window);
        DibFree(&Screen);
        host::DeleteObject(g_brush);
        ContextDone(Ctx);
        ContextSetGlobal(nullptr);
        delete Ctx;
    }
    void Frame(int i) {
        const WidgetRect rect{0, 0, 480 - (i & 1), 640};
        WidgetSetRect(Window, &rect);
        Painter painter{};
        painter.Format = &kScreen;
        painter.Dc = Screen.Dc;
        painter.LockPixels = PainterLockPixels;
        painter.UnlockPixels = PainterUnlockPixels;
        const WidgetRect clip{0, 0, 480, 640};
        WidgetPaint(Window, &painter, &clip);
    }
    Context* Ctx;
    PainterDib Screen{};
    Node* Window = nullptr;
    int Widgets = 0;
};

void BM_WidgetLayoutAndRepaint(benchmark::State& state) {
    Tree tree;
    int i = 0;
    for (auto _ : state)
        tree.Frame(++i);
    state.counters["widgets"] = tree.Widgets;
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WidgetLayoutAndRepaint)->Unit(benchmark::kMicrosecond);

void BM_WidgetLayoutOnly(benchmark::State& state) {
    Tree tree;
    int i = 0;
    for (auto _ : state) {
        const WidgetRect rect{0, 0, 480 - (++i & 1), 640};
        WidgetSetRect(tree.Window, &rect);
    }
}
BENCHMARK(BM_WidgetLayoutOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
