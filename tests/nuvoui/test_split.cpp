// Split panes: the bar's start from the skin's pane sizes, the layout of bar and panes, the
// drag clamped to the split, missing parts, the minimum size.
#include <gtest/gtest.h>

#include <algorithm>

#include "framework/node_lifecycle.h"
#include "nuvoui/control.h"
#include "nuvoui/split.h"
#include "widget_test_classes.h"

using namespace uitest;

namespace {

// Checks how a split node places two panes and a bar inside a 300 x 200 window. A layout test adds
// the children in document order, gives them sizes with Edges, then calls Run, which starts the
// tree and sizes the window; after that it reads the split's fields and the parts' rectangles. The
// sizes go in before the start, because the bar's first position comes from them. With
// UISP_HORIZONTAL set the panes are stacked and positions run along the height, otherwise along
// the width. The table-driven tests rebuild the tree for each row through TearDown and SetUp.
struct SplitTest : ::testing::Test {
    SplitTest() {
        ctx.t.Register(ControlClassTable);
        ctx.t.Register(SplitClassTable);
    }
    void SetUp() override {
        window = WidgetCreate(nullptr, nullptr, kTestWindow, nullptr);
        split = Add(window, CLASS_UISP);
    }
    // Only the window is deleted: the split and its parts hang below it and go with it.
    void TearDown() override { NodeDelete(window); }
    // A child after the parent's others in document order.
    static Node* Add(Node* parent, FourCC cls) {
        // The child list runs against document order, so passing the current first child puts the
        // new node at the head of the list, which is the end of the document.
        return WidgetCreate(parent, nullptr, cls, WidgetFirstChild(parent));
    }
    // Sets the part's two edges along the axis to near offsets low and high.
    static void Edges(Node* part, bool vertical, int low, int high) {
        LayoutValues v{};
        // V holds left, top, right, bottom, so an axis uses entries 1 and 3 for vertical and 0 and
        // 2 for sideways. The other two entries stay zeroed.
        v.V[vertical ? 1 : 0] = LayoutMake(low, LAYOUT_NEAR);
        v.V[vertical ? 3 : 2] = LayoutMake(high, LAYOUT_NEAR);
        ASSERT_EQ(WidgetSetLayout(part, UIGD_EDGES, &v), 0);
    }
    // Started, then sized as a window is when it is shown.
    void Run() {
        WidgetStart(window);
        const WidgetRect rect{0, 0, 300, 200};
        WidgetSetRect(window, &rect);
    }
    WidgetContext ctx;
    Node* window = nullptr;
    Node* split = nullptr;
};

struct SplitCase {
    const char* Name;
    bool Horizontal;
    int FirstSize;    // 0: no size given
    int SecondSize;
    int BarSize;      // -1: no bar
    int Panes;
    int ExpectPos;
};

// The first pane's size is the position itself. With only the second pane's size, the position is
// extent minus pane minus bar: 200 - 60 - 3 = 137, or 140 without a bar. The result is held
// between 0 and the extent.
TEST_F(SplitTest, TheBarStartsWhereTheSkinsPaneSizePutsIt) {
    const SplitCase cases[] = {
        {"second pane 60 of 200 with a 3-pixel bar", true, 0, 60, 3, 2, 137},
        {"first pane 50 of 300 wide", false, 50, 0, 4, 2, 50},
        {"the first pane's size wins over the second's", true, 40, 60, 3, 2, 40},
        {"a pane larger than the split is held at the extent", true, 500, 0, 3, 2, 200},
        {"a second pane larger than the split leaves the bar at 0", true, 0, 500, 3, 2, 0},
        {"no bar gives a bar size of 0", true, 0, 60, -1, 2, 140},
        {"no size given leaves the bar at 0", false, 0, 0, 3, 2, 0},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The fixture has already built a tree by now, so it is dropped first; the last row's tree
        // is left for the framework's own TearDown.
        TearDown();
        SetUp();
        NodeSetInt(split, UISP_HORIZONTAL, c.Horizontal);
        Node* first = Add(split, CLASS_UISI);
        Node* bar = c.BarSize >= 0 ? Add(split, CLASS_UISB) : nullptr;
        Node* second = Add(split, CLASS_UISI);
        // A size of 0 leaves the pane without any layout, which is how a row says that the skin
        // gives no size.
        if (c.FirstSize)
            Edges(first, c.Horizontal, 0, c.FirstSize);
        if (c.SecondSize)
            Edges(second, c.Horizontal, 0, c.SecondSize);
        if (bar)
            Edges(bar, c.Horizontal, 0, c.BarSize);
        Run();
        const int pos = c.ExpectPos, b = c.BarSize > 0 ? c.BarSize : 0;
        EXPECT_EQ(AsSplit(split)->SplitPos, pos);
        if (c.Horizontal) {
            EXPECT_EQ(WidgetGetRect(first), (WidgetRect{0, 0, 300, pos}));
            // A first pane of 500 puts the bar at 200, the full extent and not the extent minus
            // the bar. The second pane then starts at 203, and max makes its bottom 203 too, an
            // empty rectangle instead of an inverted one.
            EXPECT_EQ(WidgetGetRect(second), (WidgetRect{0, pos + b, 300, std::max(200, pos + b)}));
            if (bar) {
                EXPECT_EQ(WidgetGetRect(bar), (WidgetRect{0, pos, 300, pos + b}));
            }
        } else {
            EXPECT_EQ(WidgetGetRect(first), (WidgetRect{0, 0, pos, 200}));
            // No max is needed here, as the sideways rows end the bar at 54 at most, well inside
            // the 300.
            EXPECT_EQ(WidgetGetRect(second), (WidgetRect{pos + b, 0, 300, 200}));
            if (bar) {
                EXPECT_EQ(WidgetGetRect(bar), (WidgetRect{pos, 0, pos + b, 200}));
            }
        }
    }
}

// The spare bar is 9 thick so that a wrong choice shows: it would give 200 - 60 - 9 = 131 instead
// of 137.
TEST_F(SplitTest, TheLastTwoPanesAndTheFirstBarInDocumentOrderAreUsed) {
    NodeSetInt(split, UISP_HORIZONTAL, 1);
    Node* bar = Add(split, CLASS_UISB);
    Node* extraBar = Add(split, CLASS_UISB);
    Node* unused = Add(split, CLASS_UISI);
    Node* first = Add(split, CLASS_UISI);
    Node* second = Add(split, CLASS_UISI);
    Edges(bar, true, 0, 3);
    Edges(extraBar, true, 0, 9);
    Edges(second, true, 0, 60);
    Run();
    EXPECT_EQ(AsSplit(split)->Bar, bar);
    EXPECT_EQ(AsSplit(split)->FirstPane, first);
    EXPECT_EQ(AsSplit(split)->SecondPane, second);
    EXPECT_EQ(AsSplit(split)->SplitPos, 137);
    (void)unused;
}

// A lone pane keeps its own 80 and does not stretch over the split; the bar follows directly at 80
// to 83.
TEST_F(SplitTest, OnePaneIsLaidOutAlone) {
    NodeSetInt(split, UISP_HORIZONTAL, 1);
    Node* bar = Add(split, CLASS_UISB);
    Node* pane = Add(split, CLASS_UISI);
    Edges(bar, true, 0, 3);
    Edges(pane, true, 0, 80);
    Run();
    EXPECT_EQ(AsSplit(split)->SecondPane, nullptr);
    EXPECT_EQ(WidgetGetRect(pane), (WidgetRect{0, 0, 300, 80}));
    EXPECT_EQ(WidgetGetRect(bar), (WidgetRect{0, 80, 300, 83}));
}

// A layout at no extent must not use up the start position. Worked out then, 0 - 60 - 3 would be
// held at 0 and the bar would stay at the top; kept pending, it becomes 137 once Run gives the
// window its size.
TEST_F(SplitTest, ASplitLaidOutBeforeItHasASizeKeepsItsPendingStart) {
    NodeSetInt(split, UISP_HORIZONTAL, 1);
    Add(split, CLASS_UISI);
    Node* bar = Add(split, CLASS_UISB);
    Node* second = Add(split, CLASS_UISI);
    Edges(bar, true, 0, 3);
    Edges(second, true, 0, 60);
    WidgetStart(window);
    WidgetLayout(split);
    EXPECT_EQ(AsSplit(split)->PendingInit, 2);
    Run();
    EXPECT_EQ(AsSplit(split)->SplitPos, 137);
}

struct DragCase {
    const char* Name;
    bool Horizontal;
    int Move;       // along the axis, from the point of the pen down
    int ExpectPos;
};

// The drag limit differs from the start limit: the whole bar stays visible, so the largest
// position is the extent minus the bar, 200 - 3 = 197 or 300 - 3 = 297.
TEST_F(SplitTest, DraggingTheBarMovesItWithinTheSplit) {
    const DragCase cases[] = {
        {"down by 20", true, 20, 157},
        {"up by 37 reaches the top", true, -37, 100},
        {"beyond the top stops at 0", true, -500, 0},
        {"beyond the bottom stops at the extent minus the bar", true, 500, 197},
        {"sideways beyond the right", false, 1000, 297},
        {"sideways beyond the left", false, -1000, 0},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        NodeSetInt(split, UISP_HORIZONTAL, c.Horizontal);
        Node* first = Add(split, CLASS_UISI);
        Node* bar = Add(split, CLASS_UISB);
        Add(split, CLASS_UISI);
        Edges(bar, c.Horizontal, 0, 3);
        // Sizing the first pane gives the same start of 137 on both axes, whatever the extent, so
        // the expected positions are all counted from one value.
        Edges(first, c.Horizontal, 0, 137);
        Run();
        ASSERT_EQ(AsSplit(split)->SplitPos, 137);
        // One pen record serves the press, the move and the release, so Move is a distance from
        // the point of the press: 20 further on takes the bar from 137 to 157.
        PenEvent pen{1, 1, 1, 0};
        EXPECT_EQ(WidgetEvent(bar, WEVENT_PENDOWN, reinterpret_cast<intptr_t>(&pen), nullptr), 0);
        EXPECT_TRUE(WidgetHas(bar, WFLAG_PUSHED));
        // The bar moves with the drag, so the pen point stays relative to where it went.
        (c.Horizontal ? pen.Y : pen.X) += c.Move;
        EXPECT_EQ(WidgetEvent(bar, WEVENT_PENMOVE, reinterpret_cast<intptr_t>(&pen), nullptr), 0);
        EXPECT_EQ(AsSplit(split)->SplitPos, c.ExpectPos);
        const WidgetRect barRect = WidgetGetRect(bar);
        EXPECT_EQ(c.Horizontal ? barRect.Top : barRect.Left, c.ExpectPos);
        WidgetEvent(bar, WEVENT_PENUP, reinterpret_cast<intptr_t>(&pen), nullptr);
        EXPECT_FALSE(WidgetHas(bar, WFLAG_PUSHED));
        // Moves after the release do nothing.
        (c.Horizontal ? pen.Y : pen.X) += 5;
        WidgetEvent(bar, WEVENT_PENMOVE, reinterpret_cast<intptr_t>(&pen), nullptr);
        EXPECT_EQ(AsSplit(split)->SplitPos, c.ExpectPos);
    }
}

TEST_F(SplitTest, ARemovedBarOrPaneIsForgotten) {
    NodeSetInt(split, UISP_HORIZONTAL, 1);
    Node* first = Add(split, CLASS_UISI);
    Node* bar = Add(split, CLASS_UISB);
    Node* second = Add(split, CLASS_UISI);
    Edges(bar, true, 0, 3);
    Edges(second, true, 0, 60);
    Run();
    NodeDelete(bar);
    EXPECT_EQ(AsSplit(split)->Bar, nullptr);
    WidgetLayout(split);
    // The position outlives the bar, but its thickness no longer counts: the second pane starts at
    // 137, where it started at 140 with the bar.
    EXPECT_EQ(WidgetGetRect(second), (WidgetRect{0, 137, 300, 200}));
    NodeDelete(first);
    EXPECT_EQ(AsSplit(split)->FirstPane, nullptr);
    NodeDelete(second);
    EXPECT_EQ(AsSplit(split)->SecondPane, nullptr);
    // With no parts left, this layout must cope with three null pointers; getting through it is
    // the check.
    WidgetLayout(split);
}

TEST_F(SplitTest, TheMinimumSizeAlongTheAxisHoldsAllThreeParts) {
    NodeSetInt(split, UISP_HORIZONTAL, 1);
    Node* first = Add(split, CLASS_UISI);
    Node* bar = Add(split, CLASS_UISB);
    Node* second = Add(split, CLASS_UISI);
    auto leaf = [](Node* parent, int w, int h) {
        Node* l = WidgetCreate(parent, nullptr, kTestLeaf, nullptr);
        reinterpret_cast<LeafNode*>(l)->MinWidth = w;
        reinterpret_cast<LeafNode*>(l)->MinHeight = h;
    };
    leaf(first, 10, 40);
    leaf(second, 30, 25);
    // The parameter after UIGD_MINWIDTH is the minimum height, which supplies the 3 in the sum of
    // 68 below.
    NodeSetInt(bar, UIGD_MINWIDTH + 1, 3);
    Run();
    WidgetSize size{-1, -1, 300, 200};
    WidgetGetMinSize(split, &size);
    EXPECT_EQ(size.Height, 40 + 3 + 25);
}

TEST_F(SplitTest, ProportionalIsStoredAndNotifies) {
    int calls = 0;
    // The comma expression counts the call and then returns 0.
    auto count = [](void* user) { return ++*static_cast<int*>(user), 0; };
    NodeSubscribe(split, UISP_PROPORTIONAL, count, &calls);
    EXPECT_EQ(NodeSetInt(split, UISP_PROPORTIONAL, 1), 0);
    EXPECT_EQ(NodeGetInt(split, UISP_PROPORTIONAL, 0), 1);
    EXPECT_EQ(calls, 1);
    // The subscription points at a local, and the split lives on until TearDown, so it has to end
    // before this function returns.
    NodeUnsubscribe(split, UISP_PROPORTIONAL, count, &calls);
}

// Run is not used because the order is reversed: the window has its size before the start, so no
// later resize comes to settle the bar. Starting alone must place it at 137 and the second pane at
// 140.
TEST_F(SplitTest, ASplitStartedInAnAlreadySizedWindowTakesItsStartPosition) {
    const WidgetRect rect{0, 0, 300, 200};
    WidgetSetRect(window, &rect);
    NodeSetInt(split, UISP_HORIZONTAL, 1);
    Add(split, CLASS_UISI);
    Node* bar = Add(split, CLASS_UISB);
    Node* second = Add(split, CLASS_UISI);
    Edges(bar, true, 0, 3);
    Edges(second, true, 0, 60);
    WidgetStart(window);
    EXPECT_EQ(AsSplit(split)->SplitPos, 137);
    EXPECT_EQ(WidgetGetRect(second), (WidgetRect{0, 140, 300, 200}));
}

}  // namespace
