/*
 * Registers small class tables in a fresh context per test and checks how classes are found,
 * matched, turned into nodes and withdrawn. A table is a run of metadata entries: NM_END_NEXT
 * closes one class and lets another follow, NM_END closes the last. A class whose parent is still
 * unknown waits until that parent is registered. The callbacks append to the shared g_log, so a
 * test that compares the log clears it first. NodeTestContext registers tables under the context's
 * own node, whose reference count rises by one for each class level it owns in a live node.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/module_node.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "node_test_context.h"

namespace {

std::vector<std::string> g_log;

// Copies the id's four bytes in memory order, so the id of PRNT gives "PRNT". The length is passed
// because no zero byte follows them.
std::string Name(FourCC id) { return std::string(reinterpret_cast<const char*>(&id), 4); }

// Logs the class of the node itself, not the class whose constructor is running. A CHLD node
// therefore logs "create CHLD" twice, once for the constructor of PRNT and once for its own.
// Returning 0 lets the creation go on.
int LogCreate(Node* node) {
    g_log.push_back("create " + Name(NodeGetClassId(node)));
    return 0;
}

// Base has to stay the first member, because instances of this size are handled through a Node
// pointer.
struct Valued {
    Node Base;
    int Value;
};

constexpr FourCC kParent = FCC("PRNT");
constexpr FourCC kChild = FCC("CHLD");

// Gives no instance size of its own; only the parent table has one.
const NodeMeta kChildTable[] = {
    NM_CLASS(kChild), NM_FLAGS(CFLAG_SINGLETON), NM_CREATE(LogCreate), NM_END(kParent),
};
const NodeMeta kParentTable[] = {
    NM_CLASS(kParent), NM_SIZE(sizeof(Valued)), NM_FLAGS(CFLAG_SINGLETON),
    NM_CREATE(LogCreate), NM_END(CLASS_NODE),
};

// Walks the context's nodes by index until ContextGetNode reports the end. SIZE_MAX stands for a
// node that is not in the list.
size_t SlotOf(Context* ctx, Node* wanted) {
    Node* node = nullptr;
    for (size_t i = 0; ContextGetNode(ctx, i, &node); ++i)
        if (node == wanted)
            return i;
    return SIZE_MAX;
}

TEST(ClassRegistry, ChildWaitsForItsParentThenBothBecomeReadyParentFirst) {
    NodeTestContext t;
    g_log.clear();
    t.Register(kChildTable);
    ASSERT_NE(ClassFind(t.Ctx, kChild), nullptr);
    // The record can already be found while its parent is missing, but neither the singleton nor
    // an explicit NodeCreate gives a node yet.
    EXPECT_EQ(ClassFind(t.Ctx, kChild)->State, CLASS_WAITING);
    EXPECT_EQ(NodeFind(kChild), nullptr);
    EXPECT_EQ(NodeCreate(kChild), nullptr);

    // This one call makes both classes ready. Their nodes then exist without a NodeCreate here,
    // because both tables carry CFLAG_SINGLETON.
    t.Register(kParentTable);
    EXPECT_EQ(ClassFind(t.Ctx, kChild)->State, CLASS_READY);
    EXPECT_EQ(ClassFind(t.Ctx, kChild)->Parent, ClassFind(t.Ctx, kParent));
    Node* parent = NodeFind(kParent);
    Node* child = NodeFind(kChild);
    ASSERT_NE(parent, nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_LT(SlotOf(t.Ctx, parent), SlotOf(t.Ctx, child));
    // The child's node runs its parent's constructor first.
    EXPECT_EQ(g_log, (std::vector<std::string>{"create PRNT", "create CHLD", "create CHLD"}));
}

// XBAS is abstract, so it serves as the base of the search and not as a result. Semicolons
// separate the entries of an extension string, which lets XMP3 claim two extensions.
const NodeMeta kExtensionTable[] = {
    NM_CLASS(FCC("XBAS")), NM_FLAGS(CFLAG_ABSTRACT), NM_SIZE(sizeof(Valued)), NM_END_NEXT(CLASS_NODE),
    NM_CLASS(FCC("XMP3")), NM_STRING(CLASS_STRING_EXTENSIONS, u"mp3:A;mp2:A"), NM_END_NEXT(FCC("XBAS")),
    NM_CLASS(FCC("XOGG")), NM_STRING(CLASS_STRING_EXTENSIONS, u"ogg:A"), NM_END(FCC("XBAS")),
};

TEST(ClassRegistry, FindMatchByUrlExtension) {
    NodeTestContext t;
    t.Register(kExtensionTable);
    // The query part is cut off and case is ignored: "/a/f.MP3?x=1" gives mp3, which XMP3 lists.
    // With null in place of the result array, the best id is the return value.
    EXPECT_EQ(ClassFindMatch(t.Self(), nullptr, FCC("XBAS"), nullptr, nullptr, u"/a/f.MP3?x=1", nullptr, 0),
              FCC("XMP3"));
    EXPECT_EQ(ClassFindMatch(t.Self(), nullptr, FCC("XBAS"), nullptr, nullptr, u"/a/f.ogg", nullptr, 0),
              FCC("XOGG"));
    // A URL without an extension gives 0, not the first class derived from XBAS.
    EXPECT_EQ(ClassFindMatch(t.Self(), nullptr, FCC("XBAS"), nullptr, nullptr, u"/a/noext", nullptr, 0), 0u);
}

// Both probes compare the little-endian word at offset 0 with RIFF, so the word at offset 8 has to
// tell the two classes apart.
const NodeMeta kProbeTable[] = {
    NM_CLASS(FCC("YBAS")), NM_FLAGS(CFLAG_ABSTRACT), NM_SIZE(sizeof(Valued)), NM_END_NEXT(CLASS_NODE),
    NM_CLASS(FCC("YAVI")), NM_STRING(CLASS_STRING_PROBE, u"and(eq(le32,'RIFF'),eq(le32(8),'AVI '))"),
    NM_END_NEXT(FCC("YBAS")),
    NM_CLASS(FCC("YWAV")), NM_STRING(CLASS_STRING_PROBE, u"and(eq(le32,'RIFF'),eq(le32(8),'WAVE'))"),
    NM_END(FCC("YBAS")),
};

TEST(ClassRegistry, FindMatchByProbeBytes) {
    NodeTestContext t;
    t.Register(kProbeTable);
    // Neither probe reads bytes 4 to 7, so the three headers share them and differ only in bytes 8
    // to 11.
    const uint8_t wav[12] = {'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E'};
    const uint8_t avi[12] = {'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'A', 'V', 'I', ' '};
    const uint8_t other[12] = {'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'C', 'D', 'X', 'A'};
    EXPECT_EQ(ClassFindMatch(t.Self(), nullptr, FCC("YBAS"), nullptr, nullptr, nullptr, wav, sizeof(wav)),
              FCC("YWAV"));
    EXPECT_EQ(ClassFindMatch(t.Self(), nullptr, FCC("YBAS"), nullptr, nullptr, nullptr, avi, sizeof(avi)),
              FCC("YAVI"));
    EXPECT_EQ(ClassFindMatch(t.Self(), nullptr, FCC("YBAS"), nullptr, nullptr, nullptr, other, sizeof(other)),
              0u);
    // Too few bytes for the second word: no class claims them.
    EXPECT_EQ(ClassFindMatch(t.Self(), nullptr, FCC("YBAS"), nullptr, nullptr, nullptr, wav, 6), 0u);
}

// As a register check, a nonzero result keeps the class from being found or created.
int Refuse(FourCC, NodeVtable*, int, void*) { return 1; }

// Asked once for flags and once for the priority. The priority is given with 1000 added, so 1042
// ends up as 42 in the class record.
int DynFlags(Context*, NodeVtable*, int code, int* out) {
    *out = code == DYNFLAGS_FLAGS ? CFLAG_NODUMP : 1000 + 42;
    return 1;
}

constexpr FourCC kBase = FCC("BASE");
// Kept apart from kMatchTable so that BBBB can be registered first. It shares priority 1005 with
// AAAA, which makes the tie depend on the FourCC and not on the order of registration.
const NodeMeta kMatchTableB[] = {
    NM_CLASS(FCC("BBBB")), NM_SIZE(sizeof(Valued)), NM_PRIORITY(1005),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"audio/x,audio/y"), NM_END(kBase),
};
// DDDD and EEEE have the highest priority, 1100, and would lead each unfiltered result if the
// abstract flag or the refused check were ignored. OTHR derives from the node class directly, so a
// search below BASE must leave it out.
const NodeMeta kMatchTable[] = {
    NM_CLASS(kBase), NM_FLAGS(CFLAG_ABSTRACT), NM_SIZE(sizeof(Valued)), NM_END_NEXT(CLASS_NODE),
    NM_CLASS(FCC("AAAA")), NM_PRIORITY(1005), NM_STRING(CLASS_STRING_SCHEMES, u"http,mms"),
    NM_END_NEXT(kBase),
    NM_CLASS(FCC("CCCC")), NM_PRIORITY(1003), NM_STRING(CLASS_STRING_SCHEMES, u"rtsp"),
    NM_END_NEXT(kBase),
    NM_CLASS(FCC("DDDD")), NM_FLAGS(CFLAG_ABSTRACT), NM_PRIORITY(1100), NM_END_NEXT(kBase),
    NM_CLASS(FCC("EEEE")), NM_PRIORITY(1100), NM_REGISTERCHECK(Refuse), NM_END_NEXT(kBase),
    NM_CLASS(FCC("OTHR")), NM_SIZE(sizeof(Valued)), NM_DYNFLAGS(DynFlags), NM_END(CLASS_NODE),
};

// Copies the ids out of the framework's array so that they can be compared and printed as a
// vector, and stay valid after ArrayFree.
std::vector<FourCC> Ids(const Array& ids) {
    return std::vector<FourCC>(ArrayBegin<FourCC>(&ids), ArrayEnd<FourCC>(&ids));
}

// One search and its result. A null criterion is not used for filtering.
struct MatchCase {
    const char16_t* ContentType;
    const char16_t* Scheme;
    const char16_t* Url;
    std::vector<FourCC> Expected;   // in priority order; the first is the best id
};

TEST(ClassRegistry, FindMatchByCriteriaOrdersByPriorityThenFourCC) {
    NodeTestContext t;
    t.Register(kMatchTableB);   // registered before its base and before AAAA
    t.Register(kMatchTable);
    const FourCC a = FCC("AAAA"), b = FCC("BBBB"), c = FCC("CCCC");
    // A class needs to match only one of the given criteria: "audio/y" with "mms" finds BBBB by
    // its content type and AAAA by its scheme. With no criteria at all, each concrete class below
    // the base is listed.
    const MatchCase cases[] = {
        {nullptr, nullptr, nullptr, {a, b, c}},
        {u"", u"", u"", {a, b, c}},           // empty strings are absent
        {nullptr, u"http", nullptr, {a}},
        {nullptr, u"rtsp", nullptr, {c}},
        {u"audio/y", nullptr, nullptr, {b}},
        {u"audio/y", u"mms", nullptr, {a, b}},
        {u"video/z", u"ftp", nullptr, {}},
    };
    for (const MatchCase& m : cases) {
        Array out{};
        // With an array the ids go into it and the return value is 0, even when there are matches;
        // without one, the same search returns the first id of that order. Both forms are run so
        // that they cannot drift apart.
        EXPECT_EQ(ClassFindMatch(t.Self(), &out, kBase, m.ContentType, m.Scheme, m.Url, nullptr, 0), 0u);
        EXPECT_EQ(Ids(out), m.Expected);
        ArrayFree(&out);
        // 0 is the answer for a search without matches.
        FourCC best = m.Expected.empty() ? 0 : m.Expected[0];
        EXPECT_EQ(ClassFindMatch(t.Self(), nullptr, kBase, m.ContentType, m.Scheme, m.Url, nullptr, 0), best);
    }
    Array out{};
    // Listing the derived classes follows the same convention and order as a search without
    // criteria.
    EXPECT_EQ(ClassListDerived(t.Self(), &out, kBase), 0u);
    EXPECT_EQ(Ids(out), (std::vector<FourCC>{a, b, c}));
    ArrayFree(&out);
    EXPECT_EQ(ClassListDerived(t.Self(), nullptr, kBase), a);
}

TEST(ClassRegistry, RegisterCheckDisablesAndDynFlagsSetFlagsAndPriority) {
    NodeTestContext t;
    t.Register(kMatchTable);
    EXPECT_EQ(ClassFind(t.Ctx, FCC("EEEE")), nullptr);
    EXPECT_EQ(NodeCreate(FCC("EEEE")), nullptr);
    NodeClass* other = ClassFind(t.Ctx, FCC("OTHR"));
    ASSERT_NE(other, nullptr);
    // The flags come from DynFlags alone, as the table entry for OTHR sets none.
    EXPECT_EQ(other->Flags, CFLAG_NODUMP);
    EXPECT_EQ(other->Priority, 42);
}

// Two tables for the same FourCC: the first is refused by its check, the second is accepted.
constexpr FourCC kTwin = FCC("TWIN");
const NodeMeta kRefusedTwin[] = {
    NM_CLASS(kTwin), NM_SIZE(sizeof(Valued)), NM_REGISTERCHECK(Refuse), NM_END(CLASS_NODE),
};
const NodeMeta kTwinTable[] = {
    NM_CLASS(kTwin), NM_SIZE(sizeof(Valued)), NM_END(CLASS_NODE),
};

TEST(ClassRegistry, ARecordOfAnotherModuleStandsInForADisabledOne) {
    // Declared before the context so that it is destroyed after it; classes and nodes in the
    // context can refer to this module.
    ModuleNode module{};
    NodeTestContext t;
    ASSERT_EQ(NodeCreateInPlace(t.Ctx, &module, sizeof(module), CLASS_NMOD), 0);
    t.Register(kRefusedTwin);
    EXPECT_EQ(ClassFind(t.Ctx, kTwin), nullptr);
    // Registers under the module instead of the context's node, which makes the module the owner
    // of this class. The earlier refusal does not block the id for it.
    ClassRegisterTable(&module.Base, kTwinTable);
    NodeClass* live = ClassFind(t.Ctx, kTwin);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->Module, &module.Base);
    EXPECT_EQ(ClassGetModule(t.Ctx, kTwin), &module.Base);
    // References are counted per class level, on the module that owns the level. A TWIN node
    // therefore adds one to the module and one to the context's node, and deleting it returns
    // both.
    int moduleRefs = module.Base.Refs, contextRefs = t.Self()->Refs;
    Node* node = NodeCreate(kTwin);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(module.Base.Refs, moduleRefs + 1);   // the TWIN level
    EXPECT_EQ(t.Self()->Refs, contextRefs + 1);    // the NODE level
    NodeDelete(node);
    EXPECT_EQ(module.Base.Refs, moduleRefs);
    // Id 0 withdraws all classes of the module. This comes before the module node is destroyed,
    // while the class records can still refer to it.
    ModuleUnregisterClasses(&module.Base, 0);
    EXPECT_EQ(NodeCreate(kTwin), nullptr);
    EXPECT_EQ(t.Self()->Refs, contextRefs);
    NodeDestroyInPlace(&module.Base);
}

// Answers for a single string id and returns 0 for anything else, which means no answer. The
// pointer stays valid after the call because it refers to a string literal.
int StringQuery(Node*, int id, int kind, uintptr_t* out) {
    if (kind != META_STRING || id != CLASS_STRING_EXTENSIONS)
        return 0;
    *out = reinterpret_cast<uintptr_t>(u"mp3:A");
    return 1;
}

// A parameter with a range in SHDP that SHDC narrows.
constexpr int SHDP_LEVEL = 0x20;

// SHDC overrides only the minimum, so whatever else it reports has to come from SHDP.
const NodeMeta kShadowTable[] = {
    NM_CLASS(FCC("SHDP")), NM_SIZE(sizeof(Valued)), NM_STRING(CLASS_STRING_NAME, u"Parent name"),
    NM_QUERY(CLASS_STRING_EXTENSIONS, StringQuery), NM_MIN(SHDP_LEVEL, 1), NM_MAX(SHDP_LEVEL, 9),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(FCC("SHDC")), NM_MIN(SHDP_LEVEL, 5), NM_END(FCC("SHDP")),
};

TEST(ClassRegistry, MetaGetShadowsParentsButStringsComeOnlyFromTheClassOrQueries) {
    NodeTestContext t;
    t.Register(kShadowTable);
    NodeClass* child = ClassFind(t.Ctx, FCC("SHDC"));
    ASSERT_NE(child, nullptr);
    // The lookup takes the nearest class that has the entry: 5 from SHDC itself, 9 from SHDP. An
    // entry found in neither gives 0.
    EXPECT_EQ(ClassMetaGet(child, META_MIN, SHDP_LEVEL, nullptr), 5u);
    EXPECT_EQ(ClassMetaGet(child, META_MAX, SHDP_LEVEL, nullptr), 9u);
    EXPECT_EQ(ClassMetaGet(child, META_CONST, SHDP_LEVEL, nullptr), 0u);
    // A plain string entry is not inherited, so the child has an empty name, while the parent's
    // query callback still answers for the child two lines below.
    EXPECT_EQ(std::u16string(ClassGetString(child, CLASS_STRING_NAME)), u"");
    EXPECT_EQ(std::u16string(ClassIdGetString(FCC("SHDP"), CLASS_STRING_NAME)), u"Parent name");
    EXPECT_EQ(std::u16string(ClassGetString(child, CLASS_STRING_EXTENSIONS)), u"mp3:A");
    EXPECT_EQ(std::u16string(ClassIdGetString(FCC("NONE"), CLASS_STRING_NAME)), u"");
    // Id 0 and an unknown id both fall back to the context's own node.
    EXPECT_EQ(ClassGetModule(t.Ctx, 0), t.Self());
    EXPECT_EQ(ClassGetModule(t.Ctx, FCC("NONE")), t.Self());
    EXPECT_EQ(ClassGetModule(t.Ctx, FCC("SHDC")), t.Self());
}

// Logs the node's own class at each level, as LogCreate does, so a WDER node leaves two equal
// lines.
void LogDelete(Node* node) { g_log.push_back("delete " + Name(NodeGetClassId(node))); }
void LogUnregister(FourCC id, NodeVtable*) { g_log.push_back("unregister " + Name(id)); }

const NodeMeta kWithdrawTable[] = {
    NM_CLASS(FCC("WBAS")), NM_SIZE(sizeof(Valued)), NM_DELETE(LogDelete), NM_UNREGISTER(LogUnregister),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(FCC("WDER")), NM_DELETE(LogDelete), NM_UNREGISTER(LogUnregister), NM_END(FCC("WBAS")),
};

// The two nodes are left undeleted on purpose: withdrawing WBAS has to destroy them, along with
// the node of its subclass.
TEST(ClassRegistry, WithdrawingAClassDestroysSubclassNodesFirstAndKeepsTheRecord) {
    NodeTestContext t;
    t.Register(kWithdrawTable);
    int refs = t.Self()->Refs;
    ASSERT_NE(NodeCreate(FCC("WBAS")), nullptr);
    ASSERT_NE(NodeCreate(FCC("WDER")), nullptr);
    EXPECT_EQ(t.Self()->Refs, refs + 2 + 3);   // NODE+WBAS, NODE+WBAS+WDER
    g_log.clear();
    ModuleUnregisterClasses(t.Self(), FCC("WBAS"));
    // The subclass goes first and completely: its node runs the destructors of WDER and WBAS, then
    // WDER is unregistered, and only then does WBAS follow. Otherwise a WDER node would outlive
    // the parent code it depends on.
    EXPECT_EQ(g_log, (std::vector<std::string>{"delete WDER", "delete WDER", "unregister WDER",
                                               "delete WBAS", "unregister WBAS"}));
    EXPECT_EQ(t.Self()->Refs, refs);
    EXPECT_EQ(NodeCreate(FCC("WDER")), nullptr);
    NodeClass* base = ClassFind(t.Ctx, FCC("WBAS"));
    ASSERT_NE(base, nullptr);
    // The record drops its table but stays at the same address, so class pointers held elsewhere
    // still point at a record.
    EXPECT_EQ(base->Meta, nullptr);
    EXPECT_EQ(base->State, CLASS_WAITING);

    // Registering the table again reuses both records.
    t.Register(kWithdrawTable);
    EXPECT_EQ(ClassFind(t.Ctx, FCC("WBAS")), base);
    Node* again = NodeCreate(FCC("WDER"));
    ASSERT_NE(again, nullptr);
    NodeDelete(again);
}

// A nonzero result makes the creation fail.
int FailCreate(Node*) { return 1; }

const NodeMeta kFailingSingleton[] = {
    NM_CLASS(FCC("SFAI")), NM_SIZE(sizeof(Valued)), NM_FLAGS(CFLAG_SINGLETON), NM_CREATE(FailCreate),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(FCC("SFCH")), NM_END(FCC("SFAI")),
};

// The singleton is made while the class is being readied, so its failure disables SFAI and leaves
// SFCH without a usable parent. The reference count shows that the failed attempt gave back what
// it took.
TEST(ClassRegistry, SingletonThatCannotBeCreatedDisablesItsClass) {
    NodeTestContext t;
    int refs = t.Self()->Refs;
    t.Register(kFailingSingleton);
    EXPECT_EQ(ClassFind(t.Ctx, FCC("SFAI")), nullptr);
    EXPECT_EQ(NodeCreate(FCC("SFCH")), nullptr);
    EXPECT_EQ(t.Self()->Refs, refs);
}

// Extends the method table by one slot. Base comes first so that a NodeVtable pointer can be cast
// to this type.
struct ExtVtable {
    NodeVtable Base;
    int (*Extra)();
};
int ExtraA() { return 1; }
int ExtraB() { return 2; }

// VDER patches nothing and must inherit ExtraA, while VOVR replaces the slot with ExtraB.
const NodeMeta kExtDerived[] = {
    NM_CLASS(FCC("VDER")), NM_SIZE(sizeof(Valued)), NM_END_NEXT(FCC("VBAS")),
    NM_CLASS(FCC("VOVR")), NM_SLOT(ExtVtable, Extra, ExtraB), NM_END(FCC("VBAS")),
};
const NodeMeta kExtBase[] = {
    NM_CLASS(FCC("VBAS")), NM_VTABLESIZE(sizeof(ExtVtable)), NM_SLOT(ExtVtable, Extra, ExtraA),
    NM_END(CLASS_NODE),
};

// Valid only for a class whose table has grown to ExtVtable, which is why the test asserts
// VtableSize before calling it.
int CallExtra(NodeVtable* vtable) { return reinterpret_cast<ExtVtable*>(vtable)->Extra(); }

TEST(ClassRegistry, SubclassesCopyTheParentTableGrowToItAndPatchSlots) {
    NodeTestContext t;
    t.Register(kExtDerived);   // before the base: their records start at the base size
    t.Register(kExtBase);
    NodeClass* derived = ClassFind(t.Ctx, FCC("VDER"));
    NodeClass* patched = ClassFind(t.Ctx, FCC("VOVR"));
    ASSERT_EQ(derived->VtableSize, sizeof(ExtVtable));
    ASSERT_EQ(patched->VtableSize, sizeof(ExtVtable));
    // The table is copied from the parent, but its class id has to be the subclass's own.
    EXPECT_EQ(derived->Vtable.Class, FCC("VDER"));
    EXPECT_EQ(CallExtra(&derived->Vtable), 1);
    EXPECT_EQ(CallExtra(&patched->Vtable), 2);
    EXPECT_EQ(patched->Vtable.Get, derived->Vtable.Get);
    Node* node = NodeCreate(FCC("VOVR"));
    ASSERT_NE(node, nullptr);
    // The super table is the one of the named class's parent: for VOVR that is VBAS, whose Extra
    // returns 1, although the node's own table returns 2.
    EXPECT_EQ(CallExtra(NodeGetSuper(node, FCC("VOVR"))), 1);
    EXPECT_EQ(NodeGetSuper(node, FCC("VBAS")), &ClassFind(t.Ctx, CLASS_NODE)->Vtable);
    EXPECT_TRUE(NodeIsA(node, FCC("VBAS")));
    EXPECT_FALSE(NodeIsA(node, FCC("VDER")));
    EXPECT_TRUE(ClassIdIsA(t.Ctx, FCC("VDER"), CLASS_NODE));
    EXPECT_FALSE(ClassIdIsA(t.Ctx, FCC("NONE"), CLASS_NODE));
    NodeDelete(node);
}

// Registers 300 classes one at a time in scrambled order, then checks that each can be found and
// that the context's class array is sorted.
TEST(ClassRegistry, FindsEveryOneOfManyClassesRegisteredInAnyOrder) {
    NodeTestContext t;
    std::vector<std::vector<NodeMeta>> tables;
    std::vector<FourCC> ids;
    for (int i = 0; i < 300; ++i) {
        // A scrambled order of FourCCs.
        int k = (i * 7919) % 300;
        // 7919 and 300 share no factor, so k takes each value from 0 to 299 once. For i = 1, k is
        // 119 and the id is ZEp1; the two letters alone already make the ids distinct.
        FourCC id = MakeFourCC('Z', char('A' + k / 26 % 26), char('a' + k % 26), char('0' + k / 100));
        ids.push_back(id);
        // The registry is given a pointer into the inner vector. When the outer vector grows it
        // moves the inner ones, and their buffers stay where they are.
        tables.push_back({NM_CLASS(id), NM_SIZE(sizeof(Valued)), NM_END(CLASS_NODE)});
        t.Register(tables.back().data());
    }
    for (FourCC id : ids) {
        NodeClass* cls = ClassFind(t.Ctx, id);
        ASSERT_NE(cls, nullptr);
        EXPECT_EQ(cls->Vtable.Class, id);
        EXPECT_EQ(ClassFind(t.Ctx, id), cls);   // from the cache
    }
    // The second letter of the registered ids is a capital, so this id cannot be among them.
    EXPECT_EQ(ClassFind(t.Ctx, FCC("Zzzz")), nullptr);
    const Array* classes = &t.Ctx->Classes;
    for (size_t i = 1; i < ArrayCount<NodeClass*>(classes); ++i)
        EXPECT_LE(ClassRecordCompare(nullptr, &ArrayBegin<NodeClass*>(classes)[i - 1],
                                     &ArrayBegin<NodeClass*>(classes)[i]), 0);
    // The tables are declared after the context and so are freed before it. Withdrawing the
    // classes here keeps their records from pointing into freed tables during the context's
    // teardown.
    ModuleUnregisterClasses(t.Self(), 0);
}

// These classes are there without any table from the test. The context is itself a node, of class
// CLASS_PLAT, so that class has the size of a whole Context.
TEST(ClassRegistry, RootTableJoinsNodeAndModuleAndModuleSizeIsFixed) {
    NodeTestContext t;
    NodeClass* node = ClassFind(t.Ctx, CLASS_NODE);
    NodeClass* module = ClassFind(t.Ctx, CLASS_NMOD);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->Parent, node);
    EXPECT_EQ(ClassInstanceSize(node), sizeof(Node));
    EXPECT_EQ(ClassInstanceSize(module), sizeof(ModuleNode));
    EXPECT_EQ(ClassInstanceSize(ClassFind(t.Ctx, CLASS_PLAT)), sizeof(Context));
    EXPECT_EQ(node->Vtable.Get, &NodeGetParam);
}

}  // namespace
