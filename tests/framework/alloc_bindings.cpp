// Binding runs allocate nothing: they follow every change of a watched parameter. Every heap
// allocation of this binary passes the counter of tests/alloc_counter.h.
#include <gtest/gtest.h>

#include "expr_test_nodes.h"
#include "framework/expr.h"
#include "tests/alloc_counter.h"

namespace {

using namespace exprtest;

// Checks that bindings run and follow changes without touching the heap. The first test shows that
// the counter sees an ArrayReserve, without which a count of zero would prove nothing. The second
// compiles bindings of several types, then counts over 50 rounds that run them and change two
// watched parameters.
TEST(BindingAllocations, TheCounterSeesTheHostHeap) {
    alloctest::StartCounting();
    Array grown{};
    ArrayReserve(&grown, 4096, 0);
    const int allocations = alloctest::StopCounting();
    ArrayFree(&grown);
    EXPECT_GE(allocations, 1);
}

TEST(BindingAllocations, RunningAndNotifyingBindingsAllocatesNothing) {
    ExprTestTree f;
    ParamTextContext text{};
    ParamTextContextIndexNodes(&text, f.t.Ctx);
    text.Current = f.button;
    text.ScaleX = 0x18000;
    struct Binding {
        int Id;
        uint32_t Type;
        const WChar* Text;
    };
    const Binding bindings[] = {
        {W_COUNT, TYPE_INT, u"Player.Volume * 2 + button.Width / 3 - (Player.Position ? 1 : 0)"},
        {W_WIDTH, TYPE_INT | kUnitX, u"%w + 10"},
        {W_VISIBLE, TYPE_BOOL, u"Player.Speed > 1:2 && !Player.Mute || Player.Volume >= 50"},
        {W_COLOR, TYPE_COLOR, u"Player.Volume > 5 ? #FF0000 : #00FF00"},
        {W_CAPTION, TYPE_STRING, u"$Player.Title"},
        {W_HEIGHT, TYPE_INT, u"Player.Position"},
    };
    Node* aliases = ExprTestTree::Make(nullptr, u"aliases");
    NodeDataAdd(aliases, 1, TYPE_NODETEXT, u"w:src.Width");
    text.AliasA = aliases;
    for (const Binding& b : bindings) {
        ParamDesc desc{b.Id, b.Type};
        ASSERT_EQ(ExprCompile(f.label, &desc, &text, b.Text, nullptr), 0);
    }
    ParamDesc caption{W_CAPTION, TYPE_STRING};
    ASSERT_EQ(ExprCompile(f.src, &caption, &text, u"$#PLAT006C", nullptr), 0);
    BindingsEnable(f.label);
    // This first run comes before the counting, so whatever it allocates once is left out.
    BindingsRun(f.label);

    alloctest::StartCounting();
    for (int i = 0; i < 50; ++i) {
        BindingsRun(f.label);
        int volume = i;
        NodeSet(f.player, P_VOLUME, &volume, sizeof(volume));
        NodeSet(f.src, W_WIDTH, &volume, sizeof(volume));
    }
    EXPECT_EQ(alloctest::StopCounting(), 0);
    // The last volume is 49, while button.Width and Player.Position stay 0: 49 * 2 + 0 / 3 - 0 =
    // 98.
    EXPECT_EQ(ExprTestTree::Int(f.label, W_COUNT), 98);
    // ScaleX 0x18000 is 1.5 in 16.16 and this binding has the x unit, so the literal 10 becomes
    // 15; %w reads src.Width, 49, unscaled.
    EXPECT_EQ(ExprTestTree::Int(f.label, W_WIDTH), 49 + 15);

    // Made without a parent, so deleting the tree's root would not reach it.
    NodeDelete(aliases);
    ParamTextContextFree(&text);
}

}  // namespace
