// Loading generated skins of 2,000 and 20,000 elements, both passes, at 96 and 192 dpi: a
// quarter of the elements named, groups nested three deep, leaves with numbers, lengths,
// texts and references, templates with instances passing arguments. One iteration parses the
// document from memory into a fresh root and deletes the tree again.
// Aim: the larger skin costs at most 12 times the smaller (no worse than linear by much).
#include <benchmark/benchmark.h>

#include <string>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_tree.h"
#include "framework/param_text.h"
#include "nuvoui/batch.h"
#include "nuvoui/desktop.h"
#include "nuvoui/skin_loader.h"
#include "nuvoui/template.h"
#include "nuvoui/window_base.h"
#include "platform/stream.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"

namespace {

struct BenchSkinLeaf {
    WidgetNode Widget;
    int Count;
    int Size;
    Node* Target;
};

const NodeMeta kBenchSkinClasses[] = {
    NM_CLASS(CLASS_UDSK),
    NM_SIZE(sizeof(DesktopNode)),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_END_NEXT(CLASS_UIGD),
    NM_CLASS(CLASS_DESK),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_END_NEXT(CLASS_UDSK),
    NM_CLASS(FCC("BSKL")),
    NM_SIZE(sizeof(BenchSkinLeaf)),
    NM_STRING(0, u"leaf"),
    NM_PARAM(0x100, TYPE_INT),
    NM_NAME(0x100, u"Count"),
    NM_STORE(0x100, TYPE_INT, BenchSkinLeaf, Count),
    NM_PARAM(0x101, TYPE_INT | ParamUnit(UNIT_X)),
    NM_NAME(0x101, u"Size"),
    NM_STORE(0x101, TYPE_INT, BenchSkinLeaf, Size),
    NM_PARAM(0x102, TYPE_STRING | PFLAG_OMITZERO),
    NM_NAME(0x102, u"Text"),
    NM_STORE_DATA(0x102, TYPE_STRING),
    NM_PARAM(0x103, TYPE_NODE),
    NM_NAME(0x103, u"Target"),
    NM_STORE(0x103, TYPE_NODE, BenchSkinLeaf, Target),
    NM_END(CLASS_UIGD),
};

// About `elements` elements: four templates, then groups of groups of leaves and instances.
std::string BenchSkinDocument(int elements) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SKIN DPI=\"96\">\n";
    int made = 0;
    for (int t = 0; t < 4; ++t) {
        doc += "<template name=\"T" + std::to_string(t) + "\" count=\"3\" size=\"8\">"
               "<leaf name=\"a\" Count=\"%count\" Size=\"%size\"/><leaf Text=\"caption\"/>"
               "<group name=\"g\"><leaf Size=\"4\"/></group></template>\n";
        made += 5;
    }
    // Leaves and instances are numbered apart from the groups, so that every multiple of four
    // names a leaf and each Target finds the leaf it names.
    int serial = 0;
    int groups = 0;
    const auto element = [&](std::string& out) {
        const int n = serial++;
        const std::string name = n % 4 == 0 ? " name=\"n" + std::to_string(n) + "\"" : "";
        if (n % 8 == 3)
            out += "<T" + std::to_string(n % 4) + name + " count=\"" + std::to_string(n % 50) + "\"/>";
        else if (n % 8 == 5 && n >= 8)
            out += "<leaf" + name + " Target=\"n" + std::to_string((n - 5) / 4 * 4) + "\" Count=\"" +
                   std::to_string(n) + "\"/>";
        else
            out += "<leaf" + name + " Count=\"" + std::to_string(n) + "\" Size=\"" +
                   std::to_string(n % 90) + "\" Text=\"item " + std::to_string(n) + "\"/>";
        ++made;
    };
    while (made < elements) {
        doc += "<group name=\"G" + std::to_string(groups++) + "\">";
        ++made;
        for (int g = 0; g < 4 && made < elements; ++g) {
            doc += "<group>";
            ++made;
            for (int i = 0; i < 8 && made < elements; ++i)
                element(doc);
            doc += "</group>";
        }
        doc += "</group>\n";
    }
    return doc + "</SKIN>\n";
}

struct BenchSkinWorld {
    BenchSkinWorld() : Ctx(new Context()) {
        ContextSetGlobal(Ctx);
        ContextInitNodes(Ctx, PlatformClassTable);
        TextTableInit(&Texts, 4096, 1);
        LangSetTable(&Texts);
        Node* self = ContextNode(Ctx);
        StreamRegisterTables(self);
        ClassRegisterTable(self, TreeClassTable);
        ClassRegisterTable(self, WidgetClassTable);
        ClassRegisterTable(self, WindowBaseClassTable);
        ClassRegisterTable(self, kBenchSkinClasses);
        ClassRegisterTable(self, SkinDataClassTable);
        ClassRegisterTable(self, TemplateClassTable);
        ClassRegisterTable(self, BatchClassTable);
        ClassRegisterTable(self, FepClassTable);
        Desktop = NodeFind(CLASS_DESK);
    }
    ~BenchSkinWorld() {
        LangSetTable(nullptr);
        TextTableDone(&Texts);
        ContextDone(Ctx);
        ContextSetGlobal(nullptr);
        delete Ctx;
    }
    Context* Ctx;
    TextTable Texts{};
    Node* Desktop = nullptr;
};

void BM_SkinLoad(benchmark::State& state) {
    BenchSkinWorld world;
    const int dpi = int(state.range(1));
    AsDesktop(world.Desktop)->DpiX = dpi;
    AsDesktop(world.Desktop)->DpiY = dpi;
    const std::string doc = BenchSkinDocument(int(state.range(0)));
    int nodes = 0;
    for (auto _ : state) {
        Node* root = WidgetCreateChild(world.Desktop, u"root", CLASS_UIGD);
        Node* stream = NodeCreate(CLASS_MEMS);
        NodeSet(stream, STREAM_ATTACH, doc.data(), doc.size());
        SkinParse(root, stream);
        StreamRelease(stream);
        state.PauseTiming();
        nodes = 0;
        for (Node* at = WidgetFirstChild(root); at; at = WidgetNext(at))
            ++nodes;
        NodeDelete(root);
        state.ResumeTiming();
    }
    state.counters["elements"] = double(state.range(0));
    state.counters["bytes"] = double(doc.size());
    state.counters["top_nodes"] = nodes;
}

}  // namespace

BENCHMARK(BM_SkinLoad)
    ->Args({2000, 96})
    ->Args({2000, 192})
    ->Args({20000, 96})
    ->Args({20000, 192})
    ->Unit(benchmark::kMillisecond);
