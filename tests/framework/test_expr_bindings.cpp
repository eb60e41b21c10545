/*
 * Tests bindings, which are expressions compiled onto a node parameter that store their result
 * there and, once enabled, rerun when a watched source parameter changes. A test compiles through
 * the fixture's Bind, turns watching on or off with BindingsEnable and BindingsDisable, changes a
 * source, and reads the target back. Two pieces of state in the nodes' data lists tell what
 * happened: the active flag in the target's compiled program, and the notify entries that
 * subscriptions leave on the source nodes. The later tests delete or copy nodes and check that the
 * subscriptions follow.
 */
#include <gtest/gtest.h>

#include "expr_test_nodes.h"
#include "framework/expr.h"
#include "framework/expr_program.h"
#include "runtime/errors.h"

namespace {

using namespace exprtest;

// The destructor body runs before the members are destroyed, so the text context is freed while
// the node tree in f still exists.
struct BindingTest : ::testing::Test {
    BindingTest() {
        ParamTextContextIndexNodes(&text, f.t.Ctx);
        text.Current = f.button;
    }
    ~BindingTest() override { ParamTextContextFree(&text); }

    // Compiles source onto parameter id of node and returns ExprCompile's code, 0 on success. The
    // node that receives the value and the one names are resolved from are separate: the latter is
    // text.Current, the button unless a test changes it.
    int Bind(Node* node, int id, uint32_t type, const WChar* source) {
        ParamDesc desc{id, type};
        return ExprCompile(node, &desc, &text, source, nullptr);
    }
    // A parameter without a compiled program counts as inactive, so false alone does not prove
    // that a binding exists.
    static bool Active(Node* node, int id) {
        const void* program = NodeDataFind(node, id, TYPE_EXPR);
        return program && (ExprHeader(program) & EXPR_ACTIVE);
    }
    // Counts the watches on one parameter. A data key holds the parameter id above the low byte
    // and the entry type in it, and a list may hold several entries with the same key, one per
    // watching binding, so the whole list is walked instead of stopping at the first match.
    static int Subscribers(Node* node, int id) {
        int count = 0;
        for (NodeData* entry = node->Data; entry; entry = entry->Next)
            count += entry->Key == (uint32_t(id) << 8 | TYPE_NOTIFY);
        return count;
    }

    ExprTestTree f;
    ParamTextContext text{};
};

TEST_F(BindingTest, ABindingFollowsItsSourcesOnlyWhileEnabled) {
    ExprTestTree::SetInt(f.player, P_VOLUME, 10);
    // The button's Width is still 0 here, so the first run gives 10 * 2 + 0 = 20.
    ASSERT_EQ(Bind(f.label, W_COUNT, TYPE_INT, u"Player.Volume * 2 + button.Width"), 0);
    EXPECT_EQ(ExprTestTree::Int(f.label, W_COUNT), 20);   // run once at compile time
    EXPECT_FALSE(Active(f.label, W_COUNT));
    EXPECT_EQ(Subscribers(f.player, P_VOLUME), 0);

    ExprTestTree::SetInt(f.player, P_VOLUME, 11);
    EXPECT_EQ(ExprTestTree::Int(f.label, W_COUNT), 20);   // not watching yet

    BindingsEnable(f.label);
    EXPECT_TRUE(Active(f.label, W_COUNT));
    EXPECT_EQ(ExprTestTree::Int(f.label, W_COUNT), 22);   // enabling runs it
    EXPECT_EQ(Subscribers(f.player, P_VOLUME), 1);
    EXPECT_EQ(Subscribers(f.button, W_WIDTH), 1);
    ExprTestTree::SetInt(f.player, P_VOLUME, 12);
    EXPECT_EQ(ExprTestTree::Int(f.label, W_COUNT), 24);
    // The second source triggers a run as well: 12 * 2 + 5 = 29.
    ExprTestTree::SetInt(f.button, W_WIDTH, 5);
    EXPECT_EQ(ExprTestTree::Int(f.label, W_COUNT), 29);
    BindingsEnable(f.label);   // already active: no second subscription
    EXPECT_EQ(Subscribers(f.player, P_VOLUME), 1);

    BindingsDisable(f.label);
    EXPECT_FALSE(Active(f.label, W_COUNT));
    EXPECT_EQ(Subscribers(f.player, P_VOLUME), 0);
    EXPECT_EQ(Subscribers(f.button, W_WIDTH), 0);
    ExprTestTree::SetInt(f.player, P_VOLUME, 13);
    EXPECT_EQ(ExprTestTree::Int(f.label, W_COUNT), 29);
    // An explicit run works without any subscription and picks up the change missed while
    // disabled: 13 * 2 + 5 = 31.
    BindingsRun(f.label);
    EXPECT_EQ(ExprTestTree::Int(f.label, W_COUNT), 31);
}

TEST_F(BindingTest, EveryBindingOfANodeRunsAndAFailingRunKeepsTheValue) {
    ExprTestTree::SetInt(f.player, P_VOLUME, 4);
    ASSERT_EQ(Bind(f.label, W_COUNT, TYPE_INT, u"100 / Player.Volume"), 0);
    ASSERT_EQ(Bind(f.label, W_VISIBLE, TYPE_BOOL, u"Player.Volume > 2"), 0);
    ASSERT_EQ(Bind(f.label, W_CAPTION, TYPE_STRING, u"$Player.Title"), 0);
    BindingsEnable(f.label);
    EXPECT_EQ(ExprTestTree::Int(f.label, W_COUNT), 25);
    EXPECT_EQ(ExprTestTree::Int(f.label, W_VISIBLE), 1);

    ExprTestTree::SetInt(f.player, P_VOLUME, 0);   // 100 / 0 fails: Count keeps 25
    EXPECT_EQ(ExprTestTree::Int(f.label, W_COUNT), 25);
    EXPECT_EQ(ExprTestTree::Int(f.label, W_VISIBLE), 0);
    // Calling the change handler directly shows the result code of a single binding. Volume is
    // still 0, so Count's division fails while Visible's comparison of the same 0 succeeds.
    void* count = NodeDataFind(f.label, W_COUNT, TYPE_EXPR);
    EXPECT_EQ(ExprOnSourceChanged(count), ERR_INVALIDDATA);
    EXPECT_EQ(ExprOnSourceChanged(NodeDataFind(f.label, W_VISIBLE, TYPE_EXPR)), 0);

    const WChar title[] = u"Next song";
    // The size is in bytes and includes the terminator: 10 units of 2 bytes, 20 in all.
    NodeSet(f.player, P_TITLE, title, sizeof(title));
    EXPECT_EQ(ExprTestTree::Text(f.label, W_CAPTION), u"Next song");

    // A new binding for the parameter replaces the old one and its watches.
    ASSERT_EQ(Bind(f.label, W_COUNT, TYPE_INT, u"Player.Position"), 0);
    EXPECT_EQ(Subscribers(f.player, P_VOLUME), 1);   // only Visible's
    // The replacement starts inactive although the binding it replaced was active; it would need
    // another BindingsEnable to watch Position.
    EXPECT_FALSE(Active(f.label, W_COUNT));
    BindingsDisable(f.label);
    EXPECT_EQ(Subscribers(f.player, P_VOLUME), 0);
    EXPECT_EQ(Subscribers(f.player, P_TITLE), 0);
}

TEST_F(BindingTest, ABindingThatFeedsItsOwnSourceRunsOncePerChange) {
    ExprTestTree::SetInt(f.player, P_VOLUME, 1);
    ASSERT_EQ(Bind(f.player, P_VOLUME, TYPE_INT, u"Player.Volume + 1"), 0);
    BindingsEnable(f.player);
    // One run stores 10 + 1 = 11 into the parameter it watches. That store is itself a change of
    // the source, and if it started another run the value would climb past 11.
    ExprTestTree::SetInt(f.player, P_VOLUME, 10);
    EXPECT_EQ(ExprTestTree::Int(f.player, P_VOLUME), 11);
    BindingsDisable(f.player);
}

TEST_F(BindingTest, DeletingTheTargetRemovesItsWatches) {
    // The target is a node of its own, so it can be deleted while both of its sources live on and
    // their lists can still be inspected.
    Node* target = ExprTestTree::Make(f.panel, u"target");
    ASSERT_EQ(Bind(target, W_COUNT, TYPE_INT, u"Player.Volume + src.Width"), 0);
    BindingsEnable(target);
    EXPECT_EQ(Subscribers(f.player, P_VOLUME), 1);
    EXPECT_EQ(Subscribers(f.src, W_WIDTH), 1);
    NodeDelete(target);
    EXPECT_EQ(Subscribers(f.player, P_VOLUME), 0);
    EXPECT_EQ(Subscribers(f.src, W_WIDTH), 0);
    ExprTestTree::SetInt(f.player, P_VOLUME, 3);   // nobody left to call
}

TEST_F(BindingTest, ASourceDeletedWhileWatchedIsForgottenByItsBindings) {
    Node* source = ExprTestTree::Make(f.root, u"source");
    Node* target = ExprTestTree::Make(f.panel, u"target");
    ExprTestTree::SetInt(source, W_WIDTH, 6);
    ASSERT_EQ(Bind(target, W_COUNT, TYPE_INT, u"source.Width + Player.Volume"), 0);
    ASSERT_EQ(Bind(target, W_HEIGHT, TYPE_INT, u"source.Width * 2"), 0);
    BindingsEnable(target);
    EXPECT_EQ(ExprTestTree::Int(target, W_COUNT), 6);
    // Two bindings of the same target read this Width, and each holds its own subscription.
    EXPECT_EQ(Subscribers(source, W_WIDTH), 2);

    NodeDelete(source);
    // Reads of the deleted source fail, so the values stay; the live source still counts.
    ExprTestTree::SetInt(f.player, P_VOLUME, 9);
    // A read that still found the old Width would give 6 + 9 = 15; the unchanged 6 shows that the
    // run failed.
    EXPECT_EQ(ExprTestTree::Int(target, W_COUNT), 6);
    BindingsRun(target);
    EXPECT_EQ(ExprTestTree::Int(target, W_HEIGHT), 12);
    // Subscribing again must pass over the deleted source and still reach Volume, exactly once.
    BindingsDisable(target);
    BindingsEnable(target);
    EXPECT_EQ(Subscribers(f.player, P_VOLUME), 1);
    NodeDelete(target);   // unwatching skips the forgotten source
    EXPECT_EQ(Subscribers(f.player, P_VOLUME), 0);
}

// Height is read but not watched, and the second target is disabled when the source goes:
// neither holds a subscription on the source, and both must still forget it.
TEST_F(BindingTest, ASourceDeletedIsForgottenByUnwatchedReadsAndDisabledBindings) {
    Node* source = ExprTestTree::Make(f.root, u"source");
    Node* enabled = ExprTestTree::Make(f.panel, u"enabled");
    Node* disabled = ExprTestTree::Make(f.panel, u"disabled");
    ExprTestTree::SetInt(f.player, P_VOLUME, 1);
    ExprTestTree::SetInt(source, W_HEIGHT, 3);
    ExprTestTree::SetInt(source, W_WIDTH, 6);
    // Both targets start from the same values: Count is 1 + 3 = 4 and Height is 6 * 2 = 12. They
    // differ only in whether they are enabled when the source is deleted.
    for (Node* target : {enabled, disabled}) {
        ASSERT_EQ(Bind(target, W_COUNT, TYPE_INT, u"Player.Volume + source.Height"), 0);
        ASSERT_EQ(Bind(target, W_HEIGHT, TYPE_INT, u"source.Width * 2"), 0);
        BindingsEnable(target);
    }
    BindingsDisable(disabled);

    NodeDelete(source);
    for (Node* target : {enabled, disabled}) {
        BindingsRun(target);
        EXPECT_EQ(ExprTestTree::Int(target, W_COUNT), 4);
        EXPECT_EQ(ExprTestTree::Int(target, W_HEIGHT), 12);
    }
    // Enabling after the deletion makes the binding subscribe from a program compiled while the
    // source existed, so the program itself must have dropped the reference.
    BindingsEnable(disabled);
    ExprTestTree::SetInt(f.player, P_VOLUME, 2);
    // Reading the deleted node's old Height would give 2 + 3 = 5.
    EXPECT_EQ(ExprTestTree::Int(enabled, W_COUNT), 4);
    EXPECT_EQ(Subscribers(f.player, P_VOLUME), 2);
    NodeDelete(enabled);
    NodeDelete(disabled);
    EXPECT_EQ(Subscribers(f.player, P_VOLUME), 0);
}

TEST_F(BindingTest, ABindingThatWatchesItsOwnNodeEndsWithIt) {
    Node* node = ExprTestTree::Make(f.root, u"self");
    // With the node itself as Current, the unqualified Width in the expression is its own
    // parameter. Target and source then share one data list, and the deletion has to end the
    // program and the watch on it together.
    text.Current = node;
    ASSERT_EQ(Bind(node, W_COUNT, TYPE_INT, u"Width + 1"), 0);
    BindingsEnable(node);
    ExprTestTree::SetInt(node, W_WIDTH, 4);
    EXPECT_EQ(ExprTestTree::Int(node, W_COUNT), 5);
    NodeDelete(node);
}

TEST_F(BindingTest, CopiedBindingsReadTheCopiesOfTheirSources) {
    Node* source = ExprTestTree::Make(f.panel, u"source");
    Node* target = ExprTestTree::Make(f.panel, u"target");
    ExprTestTree::SetInt(source, W_WIDTH, 2);
    text.Current = target;
    ASSERT_EQ(Bind(target, W_COUNT, TYPE_INT, u"source.Width + Player.Volume"), 0);
    BindingsEnable(target);

    Node* sourceCopy = ExprTestTree::Make(f.src, u"source");
    Node* targetCopy = ExprTestTree::Make(f.src, u"target");
    ExprTestTree::SetInt(sourceCopy, W_WIDTH, 100);
    // The copy map is passed as raw bytes, so this pair has to keep the order old node, then new
    // node.
    struct Pair {
        Node* Old;
        Node* New;
    };
    Array map{};
    // Player is not in the map, so the copied binding goes on reading the same Player as the
    // original, while source is replaced by sourceCopy.
    Pair pairs[] = {{source, sourceCopy}, {target, targetCopy}};
    ASSERT_TRUE(ArrayAppend(&map, pairs, sizeof(pairs), 0));
    NodeCopyParams(targetCopy, target, &map);
    ArrayFree(&map);

    EXPECT_TRUE(Active(targetCopy, W_COUNT));   // copied active: watching at once
    EXPECT_EQ(ExprTestTree::Int(targetCopy, W_COUNT), 100);
    ExprTestTree::SetInt(sourceCopy, W_WIDTH, 200);
    EXPECT_EQ(ExprTestTree::Int(targetCopy, W_COUNT), 200);
    // Both bindings watch this Volume: the copy becomes 200 + 1 = 201 and the original 2 + 1 = 3.
    ExprTestTree::SetInt(f.player, P_VOLUME, 1);
    EXPECT_EQ(ExprTestTree::Int(targetCopy, W_COUNT), 201);
    EXPECT_EQ(ExprTestTree::Int(target, W_COUNT), 3);
    ExprTestTree::SetInt(source, W_WIDTH, 7);   // the original's source: only the original follows
    EXPECT_EQ(ExprTestTree::Int(target, W_COUNT), 8);
    EXPECT_EQ(ExprTestTree::Int(targetCopy, W_COUNT), 201);

    // The copy's store goes to the copy, under its own data entry.
    EXPECT_NE(NodeDataFind(targetCopy, W_COUNT, TYPE_EXPR),
              NodeDataFind(target, W_COUNT, TYPE_EXPR));
    EXPECT_EQ(Subscribers(f.player, P_VOLUME), 2);
    // Deleting the copy takes away its own watch on Volume and leaves the original's in place.
    NodeDelete(targetCopy);
    EXPECT_EQ(Subscribers(f.player, P_VOLUME), 1);
}

}  // namespace
