/*
 * Follows nodes from creation to deletion: constructor order and unwinding, pool or heap memory,
 * singletons, the context's slots, nodes built in the caller's memory, and parameters that own
 * memory. Metadata tables define the test classes, and a test registers its table with a
 * NodeTestContext before creating nodes. The layered classes report through the globals
 * g_lifecycleLog and FailLevel, so a test sets FailLevel before creating one and clears the log
 * before the step it measures.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "host/os/heap.h"
#include "runtime/errors.h"
#include "runtime/packet_format.h"
#include "node_test_context.h"

namespace {

std::vector<std::string> g_lifecycleLog;

// Base comes first so that a Node pointer can be cast to this record and back.
struct Layered {
    Node Base;
    int A;
    int B;
    int SeenB;       // B as the level-2 constructor saw it
    int Settings;    // NODE_SETTINGS_CHANGED messages received
};

// Level whose constructor reports failure; 0 lets them all succeed.
int FailLevel = 0;

// A nonzero return means failure. The call is logged before that, so a failing constructor still
// appears in the log.
int Create1(Node*) { g_lifecycleLog.push_back("create 1"); return FailLevel == 1; }
int Create2(Node* node) {
    reinterpret_cast<Layered*>(node)->SeenB = reinterpret_cast<Layered*>(node)->B;
    g_lifecycleLog.push_back("create 2");
    return FailLevel == 2;
}
int Create3(Node*) { g_lifecycleLog.push_back("create 3"); return FailLevel == 3; }
void Delete1(Node*) { g_lifecycleLog.push_back("delete 1"); }
void Delete2(Node*) { g_lifecycleLog.push_back("delete 2"); }
void Delete3(Node*) { g_lifecycleLog.push_back("delete 3"); }

// Counts the settings message and hands everything else to the parent's Set. LAY3 is named because
// this hook is installed on that class; without the forwarding, other parameters could no longer
// be set on such a node.
int CountSettings(Node* node, int id, const void* value, size_t size) {
    if (id == NODE_SETTINGS_CHANGED) {
        reinterpret_cast<Layered*>(node)->Settings++;
        return 0;
    }
    return NodeGetSuper(node, FCC("LAY3"))->Set(node, id, value, size);
}

// Three stacked classes share one record. Only LAY1 states its size, and the two above inherit it.
const NodeMeta kLayers[] = {
    NM_CLASS(FCC("LAY1")), NM_SIZE(sizeof(Layered)), NM_DEFAULT(TYPE_INT, Layered, A, 7),
    NM_CREATE(Create1), NM_DELETE(Delete1), NM_END_NEXT(CLASS_NODE),
    // The level-2 constructor sees the default before it, not the one after it.
    NM_CLASS(FCC("LAY2")), NM_CREATE(Create2), NM_DEFAULT(TYPE_INT, Layered, B, 9),
    NM_DELETE(Delete2), NM_END_NEXT(FCC("LAY1")),
    NM_CLASS(FCC("LAY3")), NM_SLOT(NodeVtable, Set, CountSettings), NM_CREATE(Create3),
    NM_DELETE(Delete3), NM_END(FCC("LAY2")),
};

TEST(NodeLifecycle, ConstructorsRunBaseFirstWithDefaultsInTableOrder) {
    NodeTestContext t;
    t.Register(kLayers);
    FailLevel = 0;
    g_lifecycleLog.clear();
    auto* node = reinterpret_cast<Layered*>(NodeCreate(FCC("LAY3")));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(g_lifecycleLog, (std::vector<std::string>{"create 1", "create 2", "create 3"}));
    EXPECT_EQ(node->A, 7);
    EXPECT_EQ(node->B, 9);
    // The record is zeroed before the constructors run, and B's default of 9 is written only after
    // Create2, so that constructor saw 0.
    EXPECT_EQ(node->SeenB, 0);
    // Creation delivers the settings message exactly once, counted up from the zeroed field.
    EXPECT_EQ(node->Settings, 1);
    EXPECT_EQ(node->Base.Refs, 1);
    g_lifecycleLog.clear();
    NodeDelete(&node->Base);
    EXPECT_EQ(g_lifecycleLog, (std::vector<std::string>{"delete 3", "delete 2", "delete 1"}));
}

// The destructor of the failing level does not run: a failure at level 2 logs "delete 1" alone. A
// constructor must therefore undo its own work before it returns an error.
TEST(NodeLifecycle, ConstructorFailureRunsOnlyTheLevelsBelowIt) {
    NodeTestContext t;
    t.Register(kLayers);
    // Baselines for the loop: a failed creation has to give back its references and leave no node
    // behind.
    int refs = t.Self()->Refs;
    size_t live = t.LiveNodes();
    const std::vector<std::string> expected[] = {
        {"create 1"},
        {"create 1", "create 2", "delete 1"},
        {"create 1", "create 2", "create 3", "delete 2", "delete 1"},
    };
    for (int level = 1; level <= 3; ++level) {
        FailLevel = level;
        g_lifecycleLog.clear();
        EXPECT_EQ(NodeCreate(FCC("LAY3")), nullptr);
        EXPECT_EQ(g_lifecycleLog, expected[level - 1]) << "failing level " << level;
        EXPECT_EQ(t.Self()->Refs, refs);
        EXPECT_EQ(t.LiveNodes(), live);
    }
    // Built in place, the failure leaves the memory without a class.
    FailLevel = 2;
    // Left uninitialized on purpose of the check below: the null Vtable must come from the failed
    // creation, not from the test.
    Layered memory;
    EXPECT_EQ(NodeCreateInPlace(t.Ctx, &memory, sizeof(memory), FCC("LAY3")), ERR_NOTSUPPORTED);
    EXPECT_EQ(memory.Base.Vtable, nullptr);
    EXPECT_EQ(t.Self()->Refs, refs);
    // The level is global, so leaving it at 2 would make later creations of the layered classes
    // fail.
    FailLevel = 0;
}

// S127 and S128 sit on both sides of the pool's size limit, and SHEP is small enough for the pool
// but asks for the heap by flag.
const NodeMeta kSizes[] = {
    NM_CLASS(FCC("S127")), NM_SIZE(127), NM_END_NEXT(CLASS_NODE),
    NM_CLASS(FCC("S128")), NM_SIZE(128), NM_END_NEXT(CLASS_NODE),
    NM_CLASS(FCC("SHEP")), NM_SIZE(sizeof(Node) + 4), NM_FLAGS(CFLAG_HEAP), NM_END_NEXT(CLASS_NODE),
    NM_CLASS(FCC("SNOS")), NM_END_NEXT(CLASS_NODE),   // inherits NODE's size
    NM_CLASS(FCC("SABS")), NM_FLAGS(CFLAG_ABSTRACT), NM_END_NEXT(CLASS_NODE),
    NM_CLASS(FCC("SONE")), NM_FLAGS(CFLAG_SINGLETON), NM_END(CLASS_NODE),
};

TEST(NodeLifecycle, SmallNodesComeFromThePoolUnlessHeapIsAsked) {
    NodeTestContext t;
    t.Register(kSizes);
    struct Case {
        FourCC Id;
        bool Pool;
    } cases[] = {{FCC("S127"), true}, {FCC("S128"), false}, {FCC("SHEP"), false}, {FCC("SNOS"), true}};
    for (const Case& c : cases) {
        Node* node = NodeCreate(c.Id);
        ASSERT_NE(node, nullptr);
        // A null page means that the block did not come from the pool.
        EXPECT_EQ(SmallHeapFindPage(&t.Ctx->Pool, node) != nullptr, c.Pool);
        NodeDelete(node);
    }
    EXPECT_EQ(NodeCreate(FCC("SABS")), nullptr);
    EXPECT_EQ(NodeCreate(FCC("NONE")), nullptr);
}

TEST(NodeLifecycle, SingletonIsReturnedAgainAndOutlivesBalancedDeletes) {
    NodeTestContext t;
    t.Register(kSizes);
    // The instance is found although this test has not called NodeCreate, and the creations below
    // must return the same one.
    Node* first = NodeFind(FCC("SONE"));
    ASSERT_NE(first, nullptr);
    int refs = t.Self()->Refs;
    Node* a = NodeCreate(FCC("SONE"));
    Node* b = NodeCreate(FCC("SONE"));
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, first);
    // The two creations add four references to the context's own node, and the two deletes take
    // all four back without ending the singleton.
    EXPECT_EQ(t.Self()->Refs, refs + 4);
    NodeDelete(a);
    NodeDelete(b);
    EXPECT_EQ(t.Self()->Refs, refs);
    EXPECT_EQ(NodeFind(FCC("SONE")), first);
    EXPECT_NE(first->Vtable, nullptr);
}

TEST(NodeLifecycle, DeletedSlotIsReusedByTheNextCreation) {
    NodeTestContext t;
    t.Register(kSizes);
    Node* a = NodeCreate(FCC("S127"));
    Node* b = NodeCreate(FCC("S127"));
    size_t slotA = 0;
    Node* node = nullptr;
    // ContextGetNode returns false only past the last slot; a free slot still gives true, with a
    // null node. Loops over the slots rely on the difference.
    for (size_t i = 0; ContextGetNode(t.Ctx, i, &node); ++i)
        if (node == a)
            slotA = i;
    NodeDelete(a);
    ASSERT_TRUE(ContextGetNode(t.Ctx, slotA, &node));
    EXPECT_EQ(node, nullptr);
    // A heap node takes the slot that a pool node left, so slots do not depend on where the memory
    // came from.
    Node* c = NodeCreate(FCC("SHEP"));
    ASSERT_TRUE(ContextGetNode(t.Ctx, slotA, &node));
    EXPECT_EQ(node, c);
    EXPECT_EQ(ContextFindNode(t.Ctx, FCC("SHEP")), c);
    EXPECT_EQ(ContextFindNode(nullptr, FCC("SHEP")), nullptr);
    size_t count = 0;
    while (ContextGetNode(t.Ctx, count, &node))
        ++count;
    EXPECT_FALSE(ContextGetNode(t.Ctx, count, &node));
    NodeDelete(b);
    NodeDelete(c);
    NodeDelete(nullptr);
}

// Whatever the order of deletions, each creation takes the lowest free slot and each deletion
// frees its own node's slot.
TEST(NodeLifecycle, CreationsTakeTheLowestFreeSlotAfterDeletionsInAnyOrder) {
    NodeTestContext t;
    t.Register(kSizes);
    std::vector<Node*> made;
    for (int i = 0; i < 300; ++i)
        made.push_back(NodeCreate(FCC("S127")));
    // A fixed seed repeats the same sequence on every run. The shift by 8 below drops the low
    // bits, which have short periods in a generator of this kind.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 4; ++round) {
        for (int k = 0; k < 60; ++k) {
            const size_t i = (next() >> 8) % made.size();
            // The pick may hit a node that is already deleted, so a round frees at most 60 nodes.
            if (!made[i])
                continue;
            NodeDelete(made[i]);
            made[i] = nullptr;
        }
        for (int k = 0; k < 40; ++k) {
            size_t lowest = 0;
            Node* node = nullptr;
            // Stops at the first free slot or, when none is free, just past the end, where the new
            // node must then be appended.
            while (ContextGetNode(t.Ctx, lowest, &node) && node)
                ++lowest;
            Node* created = NodeCreate(FCC("S127"));
            ASSERT_TRUE(ContextGetNode(t.Ctx, lowest, &node));
            ASSERT_EQ(node, created) << "round " << round << ", creation " << k;
            made.push_back(created);
        }
    }
    // The vector still holds nulls for the nodes deleted above, which NodeDelete accepts.
    for (Node* node : made)
        NodeDelete(node);
    Node* node = nullptr;
    for (size_t i = 0; ContextGetNode(t.Ctx, i, &node); ++i)
        EXPECT_TRUE(node == nullptr || node == t.Self() || !(node->Vtable->Class == FCC("S127")))
            << i;
}

TEST(NodeLifecycle, InPlaceNodeIsEndedOnlyByDestroyInPlace) {
    NodeTestContext t;
    t.Register(kLayers);
    FailLevel = 0;
    int refs = t.Self()->Refs;
    Layered memory;
    ASSERT_EQ(NodeCreateInPlace(t.Ctx, &memory, sizeof(memory), FCC("LAY2")), 0);
    EXPECT_EQ(memory.A, 7);
    EXPECT_EQ(ContextFindNode(t.Ctx, FCC("LAY2")), nullptr);   // not a singleton: no slot
    // In a debug build this dies in a child process. In a release build the statement runs right
    // here, so the check after it shows that the node survived the call.
    EXPECT_DEBUG_DEATH(NodeDelete(&memory.Base), "");
    EXPECT_NE(memory.Base.Vtable, nullptr);
    g_lifecycleLog.clear();
    NodeDestroyInPlace(&memory.Base);
    EXPECT_EQ(g_lifecycleLog, (std::vector<std::string>{"delete 2", "delete 1"}));
    EXPECT_EQ(memory.Base.Vtable, nullptr);
    EXPECT_EQ(t.Self()->Refs, refs);
    // The first call cleared the class, so a second one on the same memory does nothing, as does a
    // null pointer.
    NodeDestroyInPlace(&memory.Base);
    NodeDestroyInPlace(nullptr);
    EXPECT_EQ(NodeCreateInPlace(t.Ctx, &memory, sizeof(memory), FCC("NONE")), ERR_NOTSUPPORTED);
}

TEST(NodeLifecycle, PoolBlocksComeFromTheContextPool) {
    NodeTestContext t;
    void* block = NodePoolAlloc(t.Self(), 40);
    ASSERT_NE(block, nullptr);
    EXPECT_NE(SmallHeapFindPage(&t.Ctx->Pool, block), nullptr);
    // The pool is told the size again on release, so the caller has to keep it.
    NodePoolFree(t.Self(), block, 40);
}

struct WithArray {
    Node Base;
    Array Items;
};

// Parameters of ARRN.
enum : int { ARRN_ITEMS = 0x30, ARRN_TEXT = 0x31 };

const NodeMeta kArrayClass[] = {
    NM_CLASS(FCC("ARRN")), NM_SIZE(sizeof(WithArray)), NM_PARAM(ARRN_ITEMS, TYPE_ARRAY),
    NM_STORE(ARRN_ITEMS, TYPE_ARRAY, WithArray, Items), NM_PARAM(ARRN_TEXT, TYPE_STRING),
    NM_STORE_DATA(ARRN_TEXT, TYPE_STRING), NM_END(CLASS_NODE),
};

TEST(NodeLifecycle, DestructionFreesArrayParametersAndTheDataList) {
    NodeTestContext t;
    t.Register(kArrayClass);
    Node* node = NodeCreate(FCC("ARRN"));
    ASSERT_NE(node, nullptr);
    Array items{};
    int values[] = {1, 2, 3};
    ArrayAppend(&items, values, sizeof(values), 0);
    ASSERT_EQ(NodeSet(node, ARRN_ITEMS, &items, sizeof(items)), 0);
    // The local array is gone before the node's items are counted, so the count of 3 proves that
    // the node holds its own copy.
    ArrayFree(&items);
    // 34 bytes are 16 characters and the terminator, 2 bytes each.
    ASSERT_EQ(NodeSet(node, ARRN_TEXT, u"kept in the list", 34), 0);
    EXPECT_EQ(ArrayCount<int>(&reinterpret_cast<WithArray*>(node)->Items), 3u);
    NodeDelete(node);   // leaks would show under the address sanitizer
}

struct WithFormat {
    Node Base;
    PacketFormat Format;
};

// One format kept in the object, one in the data list.
constexpr int FMTN_FORMAT = 0x30;
constexpr int FMTN_DATA_FORMAT = 0x31;

const NodeMeta kFormatClass[] = {
    NM_CLASS(FCC("FMTN")), NM_SIZE(sizeof(WithFormat)),
    NM_PARAM(FMTN_FORMAT, TYPE_PACKETFORMAT),
    NM_STORE(FMTN_FORMAT, TYPE_PACKETFORMAT, WithFormat, Format),
    NM_PARAM(FMTN_DATA_FORMAT, TYPE_PACKETFORMAT), NM_STORE_DATA(FMTN_DATA_FORMAT, TYPE_PACKETFORMAT),
    NM_END(CLASS_NODE),
};

TEST(NodeLifecycle, AStoredPacketFormatOwnsACopyOfItsExtraDataUntilDestruction) {
    NodeTestContext t;
    t.Register(kFormatClass);
    // The two ids run the same ownership checks on both kinds of storage, the field in the object
    // and the data list.
    for (int id : {FMTN_FORMAT, FMTN_DATA_FORMAT}) {
        SCOPED_TRACE(id);
        Node* node = NodeCreate(FCC("FMTN"));
        ASSERT_NE(node, nullptr);
        PacketFormat source{};
        source.Type = PACKET_AUDIO;
        source.Audio.FormatTag = 0x161;
        source.Extra = host::HeapAlloc(10);
        memset(source.Extra, 0x33, 10);
        source.ExtraLength = 10;
        ASSERT_EQ(NodeSet(node, id, &source, sizeof(source)), 0);
        // Kept for comparing addresses only; the block must not be read once source is cleared.
        const void* sourceExtra = source.Extra;
        PacketFormatClear(&source);

        // A read hands out the node's own extra data, a copy of what was set.
        PacketFormat read{};
        ASSERT_EQ(NodeGet(node, id, &read, sizeof(read)), 0);
        ASSERT_EQ(read.ExtraLength, 10);
        ASSERT_NE(read.Extra, nullptr);
        // The node made its copy while the source's block was still allocated, so the two
        // addresses cannot coincide by reuse.
        EXPECT_NE(read.Extra, sourceExtra);
        EXPECT_EQ(static_cast<const uint8_t*>(read.Extra)[9], 0x33);
        // A second read returns the same pointer, so reading allocates nothing and the reader must
        // not free or clear what it got.
        PacketFormat again{};
        ASSERT_EQ(NodeGet(node, id, &again, sizeof(again)), 0);
        EXPECT_EQ(again.Extra, read.Extra);
        // Setting another format frees the one before; so does the node's deletion (a leak of
        // either copy would show under the address sanitizer).
        source.Type = PACKET_AUDIO;
        // Success is 1 here, unlike NodeSet and NodeGet, which return 0.
        ASSERT_EQ(PacketFormatSetExtra(&source, 4), 1);
        // From this point read.Extra and again.Extra refer to the replaced format's data and must
        // not be used.
        ASSERT_EQ(NodeSet(node, id, &source, sizeof(source)), 0);
        PacketFormatClear(&source);
        NodeDelete(node);
    }
}

}  // namespace
