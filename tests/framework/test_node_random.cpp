// A random sequence of creations, deletions, moves in the tree, data changes and class
// withdrawals, checked against a model after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "framework/node_tree.h"
#include "node_test_context.h"

namespace {

constexpr FourCC kSmall = FCC("RSML");
constexpr FourCC kBig = FCC("RBIG");
constexpr FourCC kSingle = FCC("RSNG");
constexpr int kText = 0x40;

// The big class and the singleton both derive from the small one, so every node in this test has
// kText and the tree links. The big class can be withdrawn without touching the other two.
const NodeMeta kRandomClasses[] = {
    NM_CLASS(kSmall), NM_PARAM(kText, TYPE_STRING), NM_STORE_DATA(kText, TYPE_STRING), NM_END_NEXT(CLASS_TREE),
    NM_CLASS(kBig), NM_SIZE(200), NM_END_NEXT(kSmall),
    NM_CLASS(kSingle), NM_FLAGS(CFLAG_SINGLETON), NM_END(kSmall),
};

// The expected tree, kept apart from the real one. The singleton is not in the map because
// deletion never removes it, so it needs its own parent field.
struct Model {
    std::map<Node*, Node*> Parent;   // live nodes made by the test and their parents
    Node* Single = nullptr;

    bool Live(Node* n) const { return n == Single || Parent.count(n); }
    // A node that is not in the map makes at() throw, so this may be asked only for live nodes.
    Node* ParentOf(Node* n) const { return n == Single ? SingleParent : Parent.at(n); }
    void SetParent(Node* n, Node* p) { (n == Single ? SingleParent : Parent[n]) = p; }
    std::vector<Node*> ChildrenOf(Node* p) const {
        std::vector<Node*> out;
        for (auto& [n, parent] : Parent)
            if (parent == p)
                out.push_back(n);
        if (Single && SingleParent == p)
            out.push_back(Single);
        return out;
    }
    // Starts at the parent of n, so a node is not its own ancestor and callers must test that case
    // themselves. The walk ends because the model never holds a cycle.
    bool IsAncestor(Node* a, Node* n) const {
        for (Node* p = ParentOf(n); p; p = ParentOf(p))
            if (p == a)
                return true;
        return false;
    }
    // A deleted node takes its subtree with it; the singleton survives, detached.
    void Remove(Node* n) {
        // ChildrenOf returns a separate vector, so the recursion may erase from the map while this
        // loop runs. Children of the singleton are removed as well, even though the singleton
        // stays.
        for (Node* c : ChildrenOf(n))
            Remove(c);
        if (n == Single)
            SingleParent = nullptr;
        else
            Parent.erase(n);
    }
    Node* SingleParent = nullptr;
};

// Number of class levels from the node's own class up to the root class. A big node has one level
// more than a small one.
int Depth(Node* n) {
    int depth = 0;
    for (NodeClass* c = NodeGetClass(n); c; c = c->Parent)
        ++depth;
    return depth;
}

// The ASSERT macros return only from this function, so the caller has to test for a fatal failure
// itself.
void CheckInvariants(NodeTestContext& t, const Model& m, size_t baseNodes, int baseRefs) {
    std::set<Node*> listed;
    Node* node = nullptr;
    // The index can reach slots that give a null node, so a null does not end the walk. Only the
    // return value does.
    for (size_t i = 0; ContextGetNode(t.Ctx, i, &node); ++i)
        if (node)
            listed.insert(node);
    // The singleton is already part of baseNodes. Equal totals, with each model node found in the
    // list, leave no room for a leaked or lost node.
    ASSERT_EQ(listed.size(), baseNodes + m.Parent.size());
    int refs = baseRefs;
    for (auto& [n, parent] : m.Parent) {
        ASSERT_TRUE(listed.count(n));
        refs += Depth(n);
    }
    // Each live node holds one module reference per class level, which is what Depth adds up.
    EXPECT_EQ(t.Self()->Refs, refs);
    std::vector<Node*> all;
    for (auto& [n, parent] : m.Parent)
        all.push_back(n);
    // Added only for the link checks. Its references are in baseRefs and must not be counted again
    // above.
    all.push_back(m.Single);
    for (Node* n : all) {
        ASSERT_EQ(AsTree(n)->Parent, m.ParentOf(n));
        std::vector<Node*> children;
        for (Node* c = AsTree(n)->FirstChild; c; c = AsTree(c)->Next) {
            ASSERT_EQ(AsTree(c)->Parent, n);
            children.push_back(c);
        }
        std::vector<Node*> expected = m.ChildrenOf(n);
        // The model does not record sibling order, so both lists are sorted and only membership is
        // compared.
        std::sort(children.begin(), children.end());
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(children, expected);
    }
}

TEST(NodeRandom, CreateDeleteMoveAndWithdrawKeepListsAndCountsConsistent) {
    NodeTestContext t;
    t.Register(TreeClassTable);
    t.Register(kRandomClasses);
    Model m;
    m.Single = NodeFind(kSingle);
    ASSERT_NE(m.Single, nullptr);
    // Taken once the singleton exists, so that its node and its references belong to the baseline.
    const size_t baseNodes = t.LiveNodes();
    const int baseRefs = t.Self()->Refs;
    // The seed fixes the numbers drawn. The map is ordered by address, so the node a number
    // selects also depends on where nodes were allocated.
    std::mt19937 rng(12345);
    auto pick = [&]() -> Node* {
        // Returns before the modulo below could divide by zero.
        if (m.Parent.empty())
            return nullptr;
        auto it = m.Parent.begin();
        std::advance(it, rng() % m.Parent.size());
        return it->first;
    };
    for (int step = 0; step < 3000; ++step) {
        int action = int(rng() % 100);
        Node* a = pick();
        // One time in eight the singleton is offered as the new parent. It is never the node being
        // moved or deleted, since a comes from the map.
        Node* b = rng() % 8 == 0 ? m.Single : pick();
        // Of 100 values, 30 create, 20 delete, 30 move, 17 set text and 3 withdraw a class. With
        // no node to work on, the step creates one whatever was drawn.
        if (action < 30 || !a) {
            Node* n = NodeCreate(rng() % 2 ? kSmall : kBig);
            ASSERT_NE(n, nullptr);
            m.Parent[n] = nullptr;
        } else if (action < 50) {
            NodeDelete(a);
            m.Remove(a);
        } else if (action < 80) {
            Node* parent = rng() % 5 == 0 ? nullptr : b;
            // Moving a node under itself or under its own descendant would close a cycle. Nothing
            // has changed yet, so the check can be skipped too.
            if (parent == a || (parent && m.IsAncestor(a, parent)))
                continue;
            Node* before = nullptr;
            if (parent && rng() % 2) {
                std::vector<Node*> kids = m.ChildrenOf(parent);
                if (!kids.empty())
                    before = kids[rng() % kids.size()];
            }
            TreeSetParent(a, parent, before);
            m.SetParent(a, parent);
        } else if (action < 97) {
            const WChar* texts[] = {u"", u"one", u"a somewhat longer text value"};
            const WChar* text = texts[rng() % 3];
            NodeSet(a, kText, text, 520);
        } else {
            // Withdraw the big class and register it again: its nodes and their subtrees go.
            std::vector<Node*> big;
            // Collected before the withdrawal, because afterwards these nodes are gone and their
            // class can no longer be read.
            for (auto& [n, parent] : m.Parent)
                if (NodeGetClassId(n) == kBig)
                    big.push_back(n);
            ModuleUnregisterClasses(t.Self(), kBig);
            for (Node* n : big)
                if (m.Live(n))
                    m.Remove(n);
            // The whole table is registered again while two of its classes are still present. The
            // model keeps its old singleton pointer, so that node must survive this.
            t.Register(kRandomClasses);
        }
        CheckInvariants(t, m, baseNodes, baseRefs);
        if (HasFatalFailure())
            FAIL() << "step " << step;
    }
    while (!m.Parent.empty()) {
        // One deletion can take many nodes with it, so the first entry is read afresh each time.
        Node* n = m.Parent.begin()->first;
        NodeDelete(n);
        m.Remove(n);
    }
    TreeSetParent(m.Single, nullptr, nullptr);
    EXPECT_EQ(t.LiveNodes(), baseNodes);
    EXPECT_EQ(t.Self()->Refs, baseRefs);
}

}  // namespace
