// The anchored-edge layout: a table of trees in a 200 x 100 window and the rectangles their
// widgets get, edge parameters, size limits and layout requests.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "framework/node_lifecycle.h"
#include "widget_test_classes.h"

using namespace uitest;

// The fixture lays out small widget trees in one window and reads back the rectangles. Leaf()
// makes a widget, sets its minimum size and alignment and links it; a test then writes edges,
// limits or Skip with SetInt and compares WidgetGetRect() straight away, as the setters themselves
// bring the layout up to date. The table test empties the window between rows, while the other
// tests start from the window SetUp gives them. The last two tests put a child into a group to see
// limits and sizes pass from child to parent.
struct LayoutTest : ::testing::Test {
    // A 200 x 100 window; Leaf() adds leaves in document order (each becomes the first child).
    void SetUp() override {
        window = WidgetCreate(nullptr, nullptr, kTestWindow, nullptr);
        const WidgetRect rect{0, 0, 200, 100};
        WidgetSetRect(window, &rect);
    }
    void TearDown() override { NodeDelete(window); }
    // A minimum of -1 stands for no minimum. The casts rely on NodeCreate(kTestLeaf) returning a
    // LeafNode. The new leaf is linked before the current first child, so the child list runs
    // opposite to document order: the leaf added first ends up last in the list.
    Node* Leaf(int align = ALIGN_FLOAT, int minWidth = -1, int minHeight = -1) {
        Node* leaf = NodeCreate(kTestLeaf);
        reinterpret_cast<LeafNode*>(leaf)->MinWidth = minWidth;
        reinterpret_cast<LeafNode*>(leaf)->MinHeight = minHeight;
        SetInt(leaf, UIGD_ALIGN, align);
        TreeSetParent(leaf, window, WidgetFirstChild(window));
        return leaf;
    }
    WidgetContext ctx;
    Node* window = nullptr;
};

namespace {

struct LayoutCase {
    const char* Name;
    // Returns the widgets to check, in the order of Expect. The fixture is passed in because the
    // lambdas of the table capture nothing.
    std::function<std::vector<Node*>(LayoutTest&)> Build;
    std::vector<WidgetRect> Expect;
};

}  // namespace

TEST_F(LayoutTest, TableOfTrees) {
    const LayoutCase cases[] = {
        {"float without edges fills the parent",
         [](LayoutTest& t) { return std::vector<Node*>{t.Leaf()}; },
         {{0, 0, 200, 100}}},
        {"top with a minimum height spans the width at that height",
         [](LayoutTest& t) { return std::vector<Node*>{t.Leaf(ALIGN_TOP, -1, 20)}; },
         {{0, 0, 200, 20}}},
        {"top without a minimum height takes the whole height",
         [](LayoutTest& t) { return std::vector<Node*>{t.Leaf(ALIGN_TOP)}; },
         {{0, 0, 200, 100}}},
        {"two tops stack in document order, a centre fills the rest",
         [](LayoutTest& t) {
             // Strips use up the free area in turn: a takes 0 to 20, b starts at 20 and ends at
             // 50, c gets what is left, 50 to 100.
             Node* a = t.Leaf(ALIGN_TOP, -1, 20);
             Node* b = t.Leaf(ALIGN_TOP, -1, 30);
             Node* c = t.Leaf(ALIGN_CENTER);
             return std::vector<Node*>{a, b, c};
         },
         {{0, 0, 200, 20}, {0, 20, 200, 50}, {0, 50, 200, 100}}},
        {"bottom and left strips, then a centre",
         [](LayoutTest& t) {
             // The bottom strip comes first and keeps the full width, so the side strips end at 90
             // instead of 100. With 40 taken on the left and 30 on the right, the centre runs from
             // 40 to 170.
             Node* a = t.Leaf(ALIGN_BOTTOM, -1, 10);
             Node* b = t.Leaf(ALIGN_LEFT, 40, -1);
             Node* c = t.Leaf(ALIGN_RIGHT, 30, -1);
             Node* d = t.Leaf(ALIGN_CENTER);
             return std::vector<Node*>{a, b, c, d};
         },
         {{0, 90, 200, 100}, {0, 0, 40, 90}, {170, 0, 200, 90}, {40, 0, 170, 90}}},
        {"LeftC = 0 alone with a minimum width centres the widget",
         [](LayoutTest& t) {
             // The parent's centre is 100, and half of the minimum width lies on either side: 80
             // to 120. The minimum height of 10 has no such effect, because without a vertical
             // edge the widget fills the height.
             Node* a = t.Leaf(ALIGN_FLOAT, 40, 10);
             SetInt(a, UIGD_LEFTC, 0);
             return std::vector<Node*>{a};
         },
         {{80, 0, 120, 100}}},
        {"LeftP = 50 alone: left at half the parent, right at its right edge",
         [](LayoutTest& t) {
             // 50 percent of 200 is 100. The missing right edge goes to the parent's right edge,
             // so the widget is 100 wide and the minimum of 40 does not matter.
             Node* a = t.Leaf(ALIGN_FLOAT, 40, -1);
             SetInt(a, UIGD_LEFTP, 50);
             return std::vector<Node*>{a};
         },
         {{100, 0, 200, 100}}},
        {"MinWidthE = 80 on a widget 50 wide keeps its right edge",
         [](LayoutTest& t) {
             // Left and width give 10 to 60. The + 8 picks the limit that holds the far edge, so
             // the growth to 80 goes to the left: 60 - 80 = -20. The result may lie outside the
             // parent.
             Node* a = t.Leaf();
             SetInt(a, UIGD_LEFT, 10);
             SetInt(a, UIGD_WIDTH, 50);
             SetInt(a, UIGD_MINWIDTH + 8, 80);
             return std::vector<Node*>{a};
         },
         {{-20, 0, 60, 100}}},
        {"MinWidthC = 80 keeps the centre, MinWidth the left edge",
         [](LayoutTest& t) {
             // Both widgets start as 10 to 60. For a the centre 35 stays, giving 35 - 40 = -5 to
             // 75; for b the left edge stays, giving 10 to 90. Floating widgets take no room from
             // one another, so both fit in one row.
             Node* a = t.Leaf();
             SetInt(a, UIGD_LEFT, 10);
             SetInt(a, UIGD_WIDTH, 50);
             SetInt(a, UIGD_MINWIDTH + 16, 80);
             Node* b = t.Leaf();
             SetInt(b, UIGD_LEFT, 10);
             SetInt(b, UIGD_WIDTH, 50);
             SetInt(b, UIGD_MINWIDTH, 80);
             return std::vector<Node*>{a, b};
         },
         {{-5, 0, 75, 100}, {10, 0, 90, 100}}},
        {"MaxHeight lowers a filling widget",
         [](LayoutTest& t) {
             Node* a = t.Leaf();
             // Limits are ordered minimum width, minimum height, maximum width, maximum height, so
             // + 3 is the maximum height.
             SetInt(a, UIGD_MINWIDTH + 3, 40);
             return std::vector<Node*>{a};
         },
         {{0, 0, 200, 40}}},
        {"Width on a right-aligned widget without edges pins its right edge",
         [](LayoutTest& t) {
             Node* a = t.Leaf(ALIGN_RIGHT);
             SetInt(a, UIGD_WIDTH, 30);
             return std::vector<Node*>{a};
         },
         {{170, 0, 200, 100}}},
        {"Width = 100 with LeftC = -50 centres over 100 pixels",
         [](LayoutTest& t) {
             Node* a = t.Leaf();
             SetInt(a, UIGD_LEFTC, -50);
             SetInt(a, UIGD_WIDTH, 100);
             return std::vector<Node*>{a};
         },
         {{50, 0, 150, 100}}},
        {"LeftP = 25 and RightP = 75 centre over half the width",
         [](LayoutTest& t) {
             // 25 and 75 percent of 200 are 50 and 150; the + 2 turns the left edge parameter into
             // the right one.
             Node* a = t.Leaf();
             SetInt(a, UIGD_LEFTP, 25);
             SetInt(a, UIGD_LEFTP + 2, 75);
             return std::vector<Node*>{a};
         },
         {{50, 0, 150, 100}}},
        {"far and centre edges, height from the top",
         [](LayoutTest& t) {
             // Far offsets count from 200, giving 140 and 190. The + 1 and + 3 are top and bottom,
             // here measured from the vertical centre 50, giving 45 and 55.
             Node* a = t.Leaf();
             SetInt(a, UIGD_LEFTE, -60);
             SetInt(a, UIGD_RIGHTE, -10);
             SetInt(a, UIGD_LEFTC + 1, -5);
             SetInt(a, UIGD_LEFTC + 3, 5);
             return std::vector<Node*>{a};
         },
         {{140, 45, 190, 55}}},
        {"only the right edge set: the left edge from the minimum width",
         [](LayoutTest& t) {
             // The right edge is 200 - 20 = 180 and the left one 180 - 30 = 150. Vertically the
             // top is the known edge, so the minimum height is added to it: 5 + 10 = 15.
             Node* a = t.Leaf(ALIGN_FLOAT, 30, 10);
             SetInt(a, UIGD_RIGHTE, -20);
             SetInt(a, UIGD_TOP, 5);
             return std::vector<Node*>{a};
         },
         {{150, 5, 180, 15}}},
        {"a skipped top strip leaves its room to the centre",
         [](LayoutTest& t) {
             // Skip is set after the strip was linked and laid out, so its 20 pixels have to be
             // given back. Only the centre is returned for checking.
             Node* a = t.Leaf(ALIGN_TOP, -1, 20);
             SetInt(a, UIGD_SKIP, 1);
             Node* c = t.Leaf(ALIGN_CENTER);
             return std::vector<Node*>{c};
         },
         {{0, 0, 200, 100}}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The rows share one window, and a strip left over from the row before would take room
        // from the next. The loop ends because deleting a child also unlinks it from the window.
        while (Node* child = WidgetFirstChild(window))
            NodeDelete(child);
        const std::vector<Node*> nodes = c.Build(*this);
        // This has to stop the test on a mismatch, because the loop below indexes Expect by the
        // number of nodes.
        ASSERT_EQ(nodes.size(), c.Expect.size());
        for (size_t i = 0; i < nodes.size(); ++i)
            EXPECT_EQ(WidgetGetRect(nodes[i]), c.Expect[i]) << "widget " << i;
    }
}

// A stored edge keeps its kind in the low three bits: 1 near, 2 far, 3 centre, 4 percent. So -7
// from the far edge becomes -7 * 8 + 2 = -54. The rows write different slots of one widget and do
// not disturb each other.
TEST_F(LayoutTest, EdgeParametersStoreValueTimesEightPlusKind) {
    Node* a = Leaf();
    const struct {
        int Id;
        int Value;
        int List;
        int Slot;
        int16_t Stored;
    } rows[] = {
        {UIGD_LEFT, 10, UIGD_EDGES, 0, 10 * 8 + 1},
        {UIGD_LEFTE + 1, -7, UIGD_EDGES, 1, int16_t(-7 * 8 + 2)},
        {UIGD_LEFTC + 2, 3, UIGD_EDGES, 2, 3 * 8 + 3},
        {UIGD_LEFTP + 3, 50, UIGD_EDGES, 3, 50 * 8 + 4},
        {UIGD_MINWIDTH, 20, UIGD_LIMITS, 0, 20 * 8 + 1},
        {UIGD_MINWIDTH + 8 + 1, 30, UIGD_LIMITS, 1, 30 * 8 + 2},
        {UIGD_MINWIDTH + 16 + 2, 40, UIGD_LIMITS, 2, 40 * 8 + 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Id);
        EXPECT_EQ(SetInt(a, row.Id, row.Value), 0);
        EXPECT_EQ(WidgetGetLayout(a, row.List).V[row.Slot], row.Stored);
        // Plain edges are left out here: reading one back gives the current rectangle, not the
        // value that was set.
        if (row.Id >= UIGD_LEFTE || row.List == UIGD_LIMITS) {
            EXPECT_EQ(NodeGetInt(a, row.Id, -999), row.Value);
        }
    }
    // The plain edges read the current rectangle.
    EXPECT_EQ(NodeGetInt(a, UIGD_LEFT, -1), WidgetGetRect(a).Left);
    EXPECT_EQ(NodeGetInt(a, UIGD_WIDTH, -1), WidgetWidth(a));
}

// 5000 * 8 does not fit into a signed 16-bit value, whose maximum is 32767, and wrapping would
// turn it negative. The offset is limited before the kind is added, so the kind survives as well.
TEST_F(LayoutTest, OffsetsBeyondThirteenBitsAreHeldAtTheEndsNotWrapped) {
    Node* a = Leaf();
    SetInt(a, UIGD_LEFT, 5000);
    EXPECT_EQ(LayoutOffset(WidgetGetLayout(a, UIGD_EDGES).V[0]), LAYOUT_OFFSET_MAX);
    EXPECT_EQ(LayoutKind(WidgetGetLayout(a, UIGD_EDGES).V[0]), LAYOUT_NEAR);
    SetInt(a, UIGD_LEFT, -5000);
    EXPECT_EQ(LayoutOffset(WidgetGetLayout(a, UIGD_EDGES).V[0]), LAYOUT_OFFSET_MIN);
}

TEST_F(LayoutTest, ResolveAndFitHelpers) {
    EXPECT_EQ(LayoutResolveEdge(LayoutMake(5, LAYOUT_NEAR), 10, 110), 15);
    EXPECT_EQ(LayoutResolveEdge(LayoutMake(-5, LAYOUT_FAR), 10, 110), 105);
    // The middle of 10 and 111 is 60.5 and is taken as 60, then the offset 3 is added. The percent
    // case below also drops its fraction: 3.3 becomes 3.
    EXPECT_EQ(LayoutResolveEdge(LayoutMake(3, LAYOUT_CENTRE), 10, 111), 63);
    EXPECT_EQ(LayoutResolveEdge(LayoutMake(33, LAYOUT_PERCENT), 0, 10), 3);
    // An unset kind resolves like a near one, 10 + 7.
    EXPECT_EQ(LayoutResolveEdge(LayoutMake(7, LAYOUT_UNSET), 10, 110), 17);
    int low = 0, high = 100;
    // The kind names what stays in place while the range is brought to 20: here the high end, next
    // the middle 50, and last the low end. Both ends are passed by pointer, hence the new values
    // before each call.
    LayoutFitSize(&low, &high, 20, LAYOUT_FAR);
    EXPECT_EQ(low, 80);
    low = 0, high = 100;
    LayoutFitSize(&low, &high, 20, LAYOUT_CENTRE);
    EXPECT_EQ(low, 40);
    EXPECT_EQ(high, 60);
    low = 10, high = 100;
    LayoutFitSize(&low, &high, 20, LAYOUT_NEAR);
    EXPECT_EQ(high, 30);
}

TEST_F(LayoutTest, HiddenWidgetIsLaidOutAndStartedButASkippedOneIsNot) {
    // Starting the window first makes the leaves start as soon as they are linked, so the started
    // flags below show what hiding and skipping do to running widgets.
    WidgetStart(window);
    Node* hidden = Leaf();
    SetInt(hidden, UIGD_VISIBLE, 0);
    Node* skipped = Leaf();
    SetInt(skipped, UIGD_SKIP, 1);
    SetInt(hidden, UIGD_LEFT, 10);
    SetInt(hidden, UIGD_WIDTH, 30);
    // The edges of a skipped widget are stored but not applied; they take effect when Skip is
    // cleared further down.
    SetInt(skipped, UIGD_LEFT, 10);
    SetInt(skipped, UIGD_WIDTH, 30);
    EXPECT_EQ(WidgetGetRect(hidden), (WidgetRect{10, 0, 40, 100}));
    EXPECT_TRUE(WidgetHas(hidden, WFLAG_STARTED));
    EXPECT_EQ(WidgetGetRect(skipped), (WidgetRect{0, 0, 200, 100}));   // as before the skip
    EXPECT_FALSE(WidgetHas(skipped, WFLAG_STARTED));
    // Un-skipping attaches, starts and places it.
    SetInt(skipped, UIGD_SKIP, 0);
    EXPECT_TRUE(WidgetHas(skipped, WFLAG_STARTED));
    EXPECT_EQ(WidgetGetRect(skipped), (WidgetRect{10, 0, 40, 100}));
}

TEST_F(LayoutTest, AChildThatFillsItsParentLendsItsLimits) {
    Node* group = Leaf();
    // Left and top alone leave the group's right and bottom edges open, so its size has to come
    // from its minimum limits.
    SetInt(group, UIGD_LEFT, 0);
    SetInt(group, UIGD_TOP, 0);
    Node* inner = NodeCreate(kTestLeaf);
    TreeSetParent(inner, group, nullptr);
    SetInt(inner, UIGD_MINWIDTH, 70);
    SetInt(inner, UIGD_MINWIDTH + 1, 25);
    // Both arrays use the order minimum width, minimum height, maximum width, maximum height;
    // 0x7FFF in a maximum means no limit was set.
    int limits[4], kinds[4];
    WidgetGetSizeLimits(group, limits, kinds);
    EXPECT_EQ(limits[0], 70);
    EXPECT_EQ(limits[1], 25);
    EXPECT_EQ(limits[2], 0x7FFF);
    EXPECT_EQ(kinds[0], LAYOUT_NEAR);
    // The group has no size of its own: its minimum comes from the child.
    EXPECT_EQ(WidgetGetRect(group), (WidgetRect{0, 0, 70, 25}));
    // A child with an edge of its own does not.
    SetInt(inner, UIGD_LEFT, 5);
    WidgetGetSizeLimits(group, limits, kinds);
    EXPECT_EQ(limits[0], 0);
}

TEST_F(LayoutTest, NestedChangeTravelsUpAndNotifiesEdges) {
    Node* group = Leaf(ALIGN_TOP);
    Node* inner = NodeCreate(kTestLeaf);
    TreeSetParent(inner, group, nullptr);
    // A top strip without a minimum height would take all 100 pixels; the child's height holds it
    // at 30.
    SetInt(inner, UIGD_HEIGHT, 30);
    // The top strip takes the height its child asks for.
    EXPECT_EQ(WidgetGetRect(group), (WidgetRect{0, 0, 200, 30}));
    EXPECT_EQ(WidgetGetRect(inner), (WidgetRect{0, 0, 200, 30}));
    int notified = 0;
    // Subscribed after the first height change, so only the step from 30 to 45 is counted. The
    // comma expression counts and then returns 0.
    NodeSubscribe(group, UIGD_HEIGHT, [](void* n) { return ++*static_cast<int*>(n), 0; }, &notified);
    SetInt(inner, UIGD_HEIGHT, 45);
    EXPECT_EQ(WidgetGetRect(group), (WidgetRect{0, 0, 200, 45}));
    EXPECT_EQ(notified, 1);
    // A layout flag still set would mean a request left pending; by the time SetInt returns, both
    // the group and the window are done.
    EXPECT_FALSE(WidgetHas(group, WFLAG_LAYOUT));
    EXPECT_FALSE(WidgetHas(window, WFLAG_LAYOUT));
}
