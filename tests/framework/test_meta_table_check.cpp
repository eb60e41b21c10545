/*
 * Tests the checker that walks a class metadata table and returns the index of the first entry
 * breaking an order rule, or -1 if there is none. The small tables below are paired with their
 * expected index in one case list, next to the real tables of the framework, which must pass. A
 * death test then shows that registering a broken table aborts.
 */
#include <gtest/gtest.h>

#include "framework/context.h"
#include "framework/meta_table_check.h"
#include "framework/node_tree.h"
#include "node_test_context.h"

namespace {

struct Rec {
    Node Base;
    int A;
};

int Hook(Node*) { return 0; }
int Check(Node*, int) { return 1; }

constexpr FourCC kX = FCC("XXXX");
constexpr FourCC kY = FCC("YYYY");
// Parameter ids of the tables below.
enum : int { ID_A = 1, ID_B = 2 };

// A table may hold several classes, chained by NM_END_NEXT. The second class stores ID_A without
// declaring it, which is allowed because its parent kX does.
const NodeMeta kGood[] = {
    NM_CLASS(kX), NM_SIZE(sizeof(Rec)), NM_PARAM(ID_A, TYPE_INT), NM_AVAILABLE(ID_A, Check),
    NM_ACCESS(ID_A, Check), NM_STORE(ID_A, TYPE_INT, Rec, A), NM_ONCHANGE(ID_A, Hook),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(kY), NM_PARAM(ID_B, TYPE_INT), NM_STORE(ID_B, TYPE_INT, Rec, A),
    NM_AFTERSET(ID_B, Hook), NM_STORE(ID_A, TYPE_INT, Rec, A), NM_READONLY(ID_A), NM_END(kX),
};
// The hook has to follow its store directly; the name entry in between makes index 4 the bad one.
const NodeMeta kOnChangeAfterName[] = {
    NM_CLASS(kX), NM_PARAM(ID_A, TYPE_INT), NM_STORE(ID_A, TYPE_INT, Rec, A), NM_NAME(ID_A, u"A"),
    NM_ONCHANGE(ID_A, Hook), NM_END(CLASS_NODE),
};
const NodeMeta kAfterSetFirst[] = {
    NM_CLASS(kX), NM_AFTERSET(ID_A, Hook), NM_END(CLASS_NODE),
};
// A modifier after a store must carry the same id as that store.
const NodeMeta kReadOnlyOtherId[] = {
    NM_CLASS(kX), NM_STORE(ID_A, TYPE_INT, Rec, A), NM_READONLY(ID_B), NM_END(CLASS_NODE),
};
const NodeMeta kAvailableAfterStore[] = {
    NM_CLASS(kX), NM_STORE(ID_A, TYPE_INT, Rec, A), NM_AVAILABLE(ID_A, Check), NM_END(CLASS_NODE),
};
// The read-only entry at index 2 is in order; the access check at index 3 belongs before the
// store.
const NodeMeta kAccessAfterStore[] = {
    NM_CLASS(kX), NM_STORE_DATA(ID_A, TYPE_INT), NM_READONLY(ID_A), NM_ACCESS(ID_A, Check),
    NM_END(CLASS_NODE),
};
const NodeMeta kParamTwice[] = {
    NM_CLASS(kX), NM_PARAM(ID_A, TYPE_INT), NM_NAME(ID_A, u"A"), NM_PARAM(ID_A, TYPE_INT),
    NM_END(CLASS_NODE),
};
// Indexes run on across the classes of a table: kX takes 0 to 2, so the repeated parameter in kY
// is at 4.
const NodeMeta kParamInParentOfTable[] = {
    NM_CLASS(kX), NM_PARAM(ID_A, TYPE_INT), NM_END_NEXT(CLASS_NODE),
    NM_CLASS(kY), NM_PARAM(ID_A, TYPE_INT), NM_END(kX),
};
// The clash is with a parameter of CLASS_TREE, which is outside this table and can be found only
// through a context where that class is registered.
const NodeMeta kParamOfRegisteredParent[] = {
    NM_CLASS(kY), NM_PARAM(TREE_PARENT, TYPE_NODE), NM_END(CLASS_TREE),
};
const NodeMeta kNoClass[] = {NM_SIZE(4), NM_END(CLASS_NODE)};

TEST(MetaTableCheck, FindsTheFirstEntryThatBreaksAnOrderRule) {
    NodeTestContext t;
    t.Register(TreeClassTable);
    struct Case {
        const NodeMeta* Table;
        int Bad;
    } cases[] = {
        {kGood, -1},
        {NodeRootTable, -1},
        {PlatformClassTable, -1},
        {TreeClassTable, -1},
        {kOnChangeAfterName, 4},
        {kAfterSetFirst, 1},
        {kReadOnlyOtherId, 2},
        {kAvailableAfterStore, 2},
        {kAccessAfterStore, 3},
        {kParamTwice, 3},
        {kParamInParentOfTable, 4},
        {kParamOfRegisteredParent, 1},
        {kNoClass, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MetaTableCheck(t.Ctx, c.Table), c.Bad) << "case " << (&c - cases);
    EXPECT_EQ(MetaTableCheck(nullptr, kParamOfRegisteredParent), -1);   // parent unknown
}

TEST(MetaTableCheckDeathTest, RegisteringABrokenTableAbortsWhileChecking) {
    GTEST_FLAG_SET(death_test_style, "fast");   // no re-exec: works under an emulator
    // The context is built inside the statement, so it exists only in the child process that dies.
    EXPECT_DEATH(
        {
            NodeTestContext t;
            t.Register(kOnChangeAfterName);
        },
        "breaks the order rules");
}

}  // namespace
