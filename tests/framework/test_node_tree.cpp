/*
 * Checks the tree links that the TREE class gives its nodes: a parent, a first child and a chain
 * of next siblings. TreeSetParent is the one call that changes them here, and the tests read the
 * result by walking the chain or through read-only parameters. Deletion order is seen through a
 * delete hook that appends each item to a global log. The fixture clears this log before each
 * test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/node_lifecycle.h"
#include "framework/node_tree.h"
#include "node_test_context.h"
#include "runtime/errors.h"

namespace {

std::vector<Node*> g_deleted;

// Keeps only the address. The node is about to disappear, so entries may be compared but not
// followed.
void RecordDelete(Node* node) { g_deleted.push_back(node); }

constexpr FourCC kItem = FCC("ITEM");
constexpr FourCC kOnly = FCC("ONLY");

// Only items have the delete hook, so the singleton would not show up in the log.
const NodeMeta kItems[] = {
    NM_CLASS(kItem), NM_DELETE(RecordDelete), NM_END_NEXT(CLASS_TREE),
    NM_CLASS(kOnly), NM_FLAGS(CFLAG_SINGLETON), NM_END(CLASS_TREE),
};

struct TreeTest : ::testing::Test {
    void SetUp() override {
        t.Register(TreeClassTable);
        t.Register(kItems);
        g_deleted.clear();
    }
    // A given parent gets the new node as its last child, because no sibling to insert before is
    // passed.
    Node* Item(Node* parent = nullptr) {
        Node* node = NodeCreate(kItem);
        if (parent)
            TreeSetParent(node, parent, nullptr);
        return node;
    }
    static std::vector<Node*> Children(Node* parent) {
        std::vector<Node*> out;
        for (Node* c = AsTree(parent)->FirstChild; c; c = AsTree(c)->Next)
            out.push_back(c);
        return out;
    }
    NodeTestContext t;
};

TEST_F(TreeTest, InsertBeforeASiblingOrLastAndReadLinksAsParameters) {
    Node* root = Item();
    Node* a = Item(root);
    Node* c = Item(root);
    Node* b = Item();
    EXPECT_EQ(TreeSetParent(b, root, c), 0);
    EXPECT_EQ(Children(root), (std::vector<Node*>{a, b, c}));
    Node* stranger = Item();
    Node* d = Item();
    TreeSetParent(d, root, stranger);   // not a child: appended
    EXPECT_EQ(Children(root), (std::vector<Node*>{a, b, c, d}));
    Node* value = nullptr;
    // The links read as node pointers, and a write through NodeSet is refused. It would change one
    // link without the others that must agree with it.
    EXPECT_EQ(NodeGet(b, TREE_PARENT, &value, sizeof(value)), 0);
    EXPECT_EQ(value, root);
    EXPECT_EQ(NodeGet(b, TREE_NEXT, &value, sizeof(value)), 0);
    EXPECT_EQ(value, c);
    EXPECT_EQ(NodeSet(b, TREE_PARENT, &a, sizeof(a)), ERR_INVALIDPARAM);   // read-only storage
    TreeSetParent(b, nullptr, nullptr);
    EXPECT_EQ(Children(root), (std::vector<Node*>{a, c, d}));
    EXPECT_EQ(AsTree(b)->Parent, nullptr);
    EXPECT_EQ(AsTree(b)->Next, nullptr);
    NodeDelete(stranger);
    NodeDelete(b);
    NodeDelete(root);
}

TEST_F(TreeTest, SettingTheCurrentPlaceDoesNothing) {
    Node* root = Item();
    Node* a = Item(root);
    Node* b = Item(root);
    // a already stands directly before b, so the order must stay and the call still reports
    // success.
    EXPECT_EQ(TreeSetParent(a, root, b), 0);
    EXPECT_EQ(Children(root), (std::vector<Node*>{a, b}));
    NodeDelete(root);
}

// A node's own destructor runs before the TREE level deletes its children, so each node is
// logged before its subtree, and each child's whole subtree before its next sibling.
TEST_F(TreeTest, DeletingANodeDeletesItsSubtreeChildByChildAndLeavesItsParent) {
    Node* top = Item();
    Node* root = Item(top);
    Node* a = Item(root);
    Node* a1 = Item(a);
    Node* a2 = Item(a);
    Node* b = Item(root);
    // Five nodes are below top at this point: root, a, a1, a2 and b. The count must drop by
    // exactly these.
    size_t live = t.LiveNodes();
    NodeDelete(root);
    EXPECT_EQ(g_deleted, (std::vector<Node*>{root, a, a1, a2, b}));
    EXPECT_EQ(AsTree(top)->FirstChild, nullptr);
    EXPECT_EQ(t.LiveNodes(), live - 5);
    NodeDelete(top);
}

TEST_F(TreeTest, DeletingAParentDetachesASingletonChildAndFinishes) {
    Node* root = Item();
    Node* single = NodeFind(kOnly);
    ASSERT_NE(single, nullptr);
    // Placed behind the singleton on purpose. Deleting root has to get past a child that survives
    // and still reach this one.
    Node* after = Item();
    TreeSetParent(single, root, nullptr);
    TreeSetParent(after, root, nullptr);
    NodeDelete(root);
    EXPECT_EQ(g_deleted, (std::vector<Node*>{root, after}));
    EXPECT_EQ(NodeFind(kOnly), single);
    EXPECT_EQ(AsTree(single)->Parent, nullptr);
    EXPECT_EQ(AsTree(single)->Next, nullptr);
}

}  // namespace
