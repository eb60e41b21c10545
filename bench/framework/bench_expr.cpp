// Expression bindings: one watched source change re-running its binding through NodeNotify,
// and the compile of a typical skin expression.
#include <benchmark/benchmark.h>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/expr.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"

namespace {

// Measures expression bindings on two small classes, a singleton source named Player and a target
// with a width and a visible flag. One benchmark binds the target's width to the source's
// position, then changes the position and notifies in the loop. The other compiles a condition
// again on each pass. Both rely on a context that registers the classes before indexing names for
// the expressions.
constexpr FourCC kSource = FCC("BSRC");
constexpr FourCC kTarget = FCC("BTGT");

// Base must stay the first member, because the benchmarks cast between Node and these structs.
struct Source {
    Node Base;
    int Position;
};
struct Target {
    Node Base;
    int Width;
    int Visible;
};

// Parameters of the two classes.
enum : int { BSRC_POSITION = 0x20, BTGT_WIDTH = 0x20, BTGT_VISIBLE = 0x21 };

// One array describes both classes: NM_END_NEXT closes the source and lets the target follow, so a
// single registration call covers the two. The shared id 0x20 does not clash, as parameter ids
// belong to a class.
const NodeMeta kClasses[] = {
    NM_CLASS(kSource), NM_SIZE(sizeof(Source)), NM_FLAGS(CFLAG_SINGLETON),
    NM_STRING(CLASS_STRING_SECTION, u"Player"), NM_PARAM(BSRC_POSITION, TYPE_INT | PFLAG_NOTIFY),
    NM_NAME(BSRC_POSITION, u"Position"), NM_STORE(BSRC_POSITION, TYPE_INT, Source, Position),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(kTarget), NM_SIZE(sizeof(Target)), NM_PARAM(BTGT_WIDTH, TYPE_INT),
    NM_NAME(BTGT_WIDTH, u"Width"), NM_STORE(BTGT_WIDTH, TYPE_INT, Target, Width),
    NM_PARAM(BTGT_VISIBLE, TYPE_BOOL), NM_NAME(BTGT_VISIBLE, u"Visible"),
    NM_STORE(BTGT_VISIBLE, TYPE_BOOL, Target, Visible), NM_END(CLASS_NODE),
};

// At position 0 this gives 0; at 16384 it gives 200 + 4 = 204, and at 32768 it gives 404.
constexpr const WChar* kBound = u"Player.Position * 200 / 16384 + (Player.Position > 0 ? 4 : 0)";
constexpr const WChar* kCondition = u"Player.Position > 0 && !(Player.Position > 16384 * 60)";

struct BenchContext {
    BenchContext() : Ctx(new Context()) {
        ContextSetGlobal(Ctx);
        ContextInitNodes(Ctx, PlatformClassTable);
        ClassRegisterTable(ContextNode(Ctx), kClasses);
        ParamTextContextIndexNodes(&Text, Ctx);
        Player = NodeFind(kSource);
        Widget = NodeCreate(kTarget);
    }
    ~BenchContext() {
        // Only the target was created here, so only it is deleted, and that while the context
        // still exists.
        NodeDelete(Widget);
        ParamTextContextFree(&Text);
        ContextDone(Ctx);
        ContextSetGlobal(nullptr);
        delete Ctx;
    }
    Context* Ctx;
    ParamTextContext Text{};
    Node* Player;
    Node* Widget;
};

void BM_BindingRerunThroughNotify(benchmark::State& state) {
    BenchContext b;
    ParamDesc desc{BTGT_WIDTH, TYPE_INT};
    ExprCompile(b.Widget, &desc, &b.Text, kBound, nullptr);
    BindingsEnable(b.Widget);
    auto* player = reinterpret_cast<Source*>(b.Player);
    for (auto _ : state) {
        player->Position += 16384;
        // The field is written directly, so this call is what tells the binding about the change.
        NodeNotify(b.Player, BSRC_POSITION);
    }
    benchmark::DoNotOptimize(reinterpret_cast<Target*>(b.Widget)->Width);
}
BENCHMARK(BM_BindingRerunThroughNotify);

void BM_CompileSkinExpression(benchmark::State& state) {
    BenchContext b;
    ParamDesc desc{BTGT_VISIBLE, TYPE_BOOL};
    int value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ExprCompile(nullptr, &desc, &b.Text, kCondition, &value));
}
BENCHMARK(BM_CompileSkinExpression);

}  // namespace
