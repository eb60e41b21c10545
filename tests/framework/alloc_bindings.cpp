// Binding runs allocate nothing: they follow every change of a watched parameter. This binary
// is linked with malloc, calloc, realloc and free wrapped (see CMakeLists.txt) and replaces the
// global operator new, so every heap allocation of the process passes a counter.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "expr_test_nodes.h"
#include "framework/expr.h"

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};

void Count() {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* __wrap_malloc(size_t size) {
    Count();
    return __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size) {
    Count();
    return __real_calloc(count, size);
}
void* __wrap_realloc(void* block, size_t size) {
    Count();
    return __real_realloc(block, size);
}
void __wrap_free(void* block) { __real_free(block); }
}

void* operator new(size_t size) {
    Count();
    if (void* block = __real_malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    Count();
    return __real_malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* block) noexcept { __real_free(block); }
void operator delete[](void* block) noexcept { __real_free(block); }
void operator delete(void* block, size_t) noexcept { __real_free(block); }
void operator delete[](void* block, size_t) noexcept { __real_free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { __real_free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { __real_free(block); }

namespace {

using namespace exprtest;

TEST(BindingAllocations, TheCounterSeesTheHostHeap) {
    g_allocations = 0;
    g_counting = true;
    Array grown{};
    ArrayReserve(&grown, 4096, 0);
    g_counting = false;
    ArrayFree(&grown);
    EXPECT_GE(g_allocations.load(), 1);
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
    BindingsRun(f.label);

    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 50; ++i) {
        BindingsRun(f.label);
        int volume = i;
        NodeSet(f.player, P_VOLUME, &volume, sizeof(volume));
        NodeSet(f.src, W_WIDTH, &volume, sizeof(volume));
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(ExprTestTree::Int(f.label, W_COUNT), 98);
    EXPECT_EQ(ExprTestTree::Int(f.label, W_WIDTH), 49 + 15);

    NodeDelete(aliases);
    ParamTextContextFree(&text);
}

}  // namespace
