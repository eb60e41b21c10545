// Class lookup, parameter reads and node creation of the node framework.
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"

namespace {

// Times class lookup, a parameter read and a create-delete pair in a context filled with generated
// classes. The item class carries one integer parameter and serves the read and creation
// benchmarks, while the fillers give the lookups a registry of realistic size. Each benchmark
// builds its own context before the timed loop, so registration is not measured.
struct Item {
    Node Base;
    int Value;
};

constexpr int BITM_VALUE = 0x20;

const NodeMeta kItemClass[] = {
    NM_CLASS(FCC("BITM")), NM_SIZE(sizeof(Item)), NM_PARAM(BITM_VALUE, TYPE_INT),
    NM_STORE(BITM_VALUE, TYPE_INT, Item, Value), NM_END(CLASS_NODE),
};

// A context with about as many classes as the player registers.
struct BenchContext {
    BenchContext() : Ctx(new Context()) {
        ContextSetGlobal(Ctx);
        ContextInitNodes(Ctx, PlatformClassTable);
        ClassRegisterTable(ContextNode(Ctx), kItemClass);
        for (int i = 0; i < 225; ++i) {
            // The two middle letters count in base 26, so the ids are distinct: 0 gives CAA_, 100
            // gives CDW_ and 224 gives CIQ_.
            FourCC id = MakeFourCC('C', char('A' + i / 26 % 26), char('A' + i % 26), '_');
            Tables.push_back({NM_CLASS(id), NM_SIZE(sizeof(Item)), NM_END(CLASS_NODE)});
            Ids.push_back(id);
        }
        for (auto& table : Tables)
            ClassRegisterTable(ContextNode(Ctx), table.data());
    }
    ~BenchContext() {
        ContextDone(Ctx);
        ContextSetGlobal(nullptr);
        delete Ctx;
    }
    Context* Ctx;
    // As a member, the table storage outlives the ContextDone call in the destructor body.
    std::vector<std::vector<NodeMeta>> Tables;
    std::vector<FourCC> Ids;
};

void BM_ClassFindCached(benchmark::State& state) {
    BenchContext b;
    for (auto _ : state)
        benchmark::DoNotOptimize(ClassFind(b.Ctx, b.Ids[100]));
}
BENCHMARK(BM_ClassFindCached);

void BM_ClassFindSearch(benchmark::State& state) {
    BenchContext b;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ClassFind(b.Ctx, b.Ids[i]));
        // 97 shares no factor with 225, so the walk 0, 97, 194, 66 and so on visits every id
        // before repeating, and no two lookups in a row ask for the same class.
        i = (i + 97) % b.Ids.size();
    }
}
BENCHMARK(BM_ClassFindSearch);

void BM_NodeGetObjectInt(benchmark::State& state) {
    BenchContext b;
    Node* node = NodeCreate(FCC("BITM"));
    int value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(NodeGet(node, BITM_VALUE, &value, sizeof(value)));
    NodeDelete(node);
}
BENCHMARK(BM_NodeGetObjectInt);

void BM_NodeCreateDelete(benchmark::State& state) {
    BenchContext b;
    for (auto _ : state)
        NodeDelete(NodeCreate(FCC("BITM")));
}
BENCHMARK(BM_NodeCreateDelete);

}  // namespace
