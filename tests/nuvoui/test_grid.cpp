// Grids: tracks from the cells' minimum sizes, flexible and uniform tracks, scrolling by whole
// rows (steps, wheel, scroll parameters, a focused child brought into view), cells removed.
#include <gtest/gtest.h>

#include <vector>

#include "framework/node_lifecycle.h"
#include "nuvoui/grid.h"
#include "nuvoui/slider.h"
#include "widget_test_classes.h"

using namespace uitest;

namespace {

struct GridTest : ::testing::Test {
    GridTest() {
        ctx.t.Register(ControlClassTable);
        ctx.t.Register(ScrollAreaClassTable);
        ctx.t.Register(GridClassTable);
        ctx.t.Register(SliderClassTable);
    }
    void SetUp() override {
        window = WidgetCreate(nullptr, nullptr, kTestWindow, nullptr);
        grid = WidgetCreate(window, nullptr, CLASS_UIGR, nullptr);
    }
    void TearDown() override { NodeDelete(window); }
    // A leaf with those minimum sizes (-1: none) in the cell.
    Node* Cell(int column, int row, int minWidth, int minHeight) {
        Node* leaf = WidgetCreate(grid, nullptr, kTestLeaf, nullptr);
        reinterpret_cast<LeafNode*>(leaf)->MinWidth = minWidth;
        reinterpret_cast<LeafNode*>(leaf)->MinHeight = minHeight;
        EXPECT_EQ(GridSetCell(grid, leaf, column, row), 0);
        return leaf;
    }
    void Show(int width, int height) {
        WidgetStart(window);
        const WidgetRect rect{0, 0, width, height};
        WidgetSetRect(window, &rect);
    }
    Fraction Get(int id) {
        Fraction f{};
        EXPECT_EQ(NodeGet(grid, id, &f, sizeof(f)), 0);
        return f;
    }
    int ScrollY() { return AsGrid(grid)->Rows.Scroll; }
    // Ten rows of 30 pixels in a 100-pixel high grid.
    std::vector<Node*> TenRows() {
        std::vector<Node*> rows;
        for (int i = 0; i < 10; ++i)
            rows.push_back(Cell(0, i, 50, 30));
        Show(200, 100);
        return rows;
    }

    WidgetContext ctx;
    Node* window = nullptr;
    Node* grid = nullptr;
};

struct TrackCase {
    const char* Name;
    std::vector<int> Heights;   // one cell per row in one column; -1 no minimum
    std::vector<int> Tops;      // the rows' tops, and the end
};

TEST_F(GridTest, RowsFollowTheCellsAndFlexibleRowsShareTheRest) {
    const TrackCase cases[] = {
        {"20, 30 and the rest", {20, 30, -1}, {0, 20, 50, 200}},
        {"a fourth flexible row shares the rest equally", {20, 30, -1, -1}, {0, 20, 50, 125, 200}},
        {"no flexible row leaves the rest empty", {20, 30}, {0, 20, 50}},
        {"fixed rows beyond the height are not squeezed", {150, 100, -1}, {0, 150, 250, 250}},
    };
    for (const TrackCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        std::vector<Node*> cells;
        for (size_t i = 0; i < c.Heights.size(); ++i)
            cells.push_back(Cell(0, int(i), 40, c.Heights[i]));
        Show(100, 200);
        for (size_t i = 0; i < cells.size(); ++i) {
            const WidgetRect r = WidgetGetRect(cells[i]);
            EXPECT_EQ(r.Top, c.Tops[i]) << i;
            EXPECT_EQ(r.Bottom, std::min(c.Tops[i + 1], 32767)) << i;
            EXPECT_EQ(r.Left, 0);
            EXPECT_EQ(r.Right, 40);
        }
        EXPECT_EQ(AsGrid(grid)->Rows.Extent, c.Tops.back());
    }
}

TEST_F(GridTest, UniformColumnsShareTheWidthRegardlessOfContent) {
    const int widths[] = {10, 80, -1, 30};
    std::vector<Node*> cells;
    for (int i = 0; i < 4; ++i)
        cells.push_back(Cell(i, 0, widths[i], 10));
    NodeSetInt(grid, UIGR_HUNIFORM, 1);
    Show(200, 100);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(WidgetGetRect(cells[size_t(i)]), (WidgetRect{50 * i, 0, 50 * i + 50, 10})) << i;
    // Both uniform: every cell an equal share both ways.
    NodeSetInt(grid, UIGR_VUNIFORM, 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(WidgetGetRect(cells[size_t(i)]), (WidgetRect{50 * i, 0, 50 * i + 50, 100})) << i;
}

TEST_F(GridTest, StepsScrollToTheStartOfTheNextRowNeverInsideOne) {
    std::vector<Node*> rows = TenRows();
    EXPECT_EQ(Get(UISA_PAGEV).Num, 100);
    EXPECT_EQ(Get(UISA_PAGEV).Den, 300);
    NodeSet(grid, UISA_SCROLLDOWN, nullptr, 0);
    EXPECT_EQ(ScrollY(), 30);
    EXPECT_EQ(WidgetGetRect(rows[1]).Top, 0);
    EXPECT_EQ(Get(UISA_SCROLLV).Num, 30);
    EXPECT_EQ(Get(UISA_SCROLLV).Den, 200);
    GridScrollTo(grid, 0, 45);   // inside row 1
    GridScrollBy(grid, 0, 1);
    EXPECT_EQ(ScrollY(), 60);
    GridScrollBy(grid, 0, -1);
    EXPECT_EQ(ScrollY(), 30);
    GridScrollTo(grid, 0, 1000);
    EXPECT_EQ(ScrollY(), 200);
    GridScrollBy(grid, 0, 1);   // the end holds
    EXPECT_EQ(ScrollY(), 200);
    // The end (200) lies inside row 6: a step up goes to the start of row 5.
    NodeSet(grid, UISA_SCROLLUP, nullptr, 0);
    EXPECT_EQ(ScrollY(), 150);
    GridScrollTo(grid, 0, -50);
    EXPECT_EQ(ScrollY(), 0);
    NodeSet(grid, UISA_SCROLLUP, nullptr, 0);
    EXPECT_EQ(ScrollY(), 0);
}

TEST_F(GridTest, TheWheelScrollsOneRowPerClick) {
    TenRows();
    PenEvent pen{5, 5, 0, 2};
    EXPECT_EQ(WidgetEvent(grid, WEVENT_WHEEL, reinterpret_cast<intptr_t>(&pen), nullptr), 0);
    EXPECT_EQ(ScrollY(), 60);
    pen.Wheel = -1;
    WidgetEvent(grid, WEVENT_WHEEL, reinterpret_cast<intptr_t>(&pen), nullptr);
    EXPECT_EQ(ScrollY(), 30);
    pen.Wheel = INT32_MIN;   // a huge run of clicks ends at the start
    WidgetEvent(grid, WEVENT_WHEEL, reinterpret_cast<intptr_t>(&pen), nullptr);
    EXPECT_EQ(ScrollY(), 0);
}

TEST_F(GridTest, TheScrollParameterSetsAnOffsetInTheRange) {
    TenRows();
    const Fraction half{1, 2}, none{3, 0};
    EXPECT_EQ(NodeSet(grid, UISA_SCROLLV, &half, sizeof(half)), 0);
    EXPECT_EQ(ScrollY(), 100);
    EXPECT_EQ(NodeSet(grid, UISA_SCROLLV, &none, sizeof(none)), 0);
    EXPECT_EQ(ScrollY(), 0);
    const Fraction huge{INT32_MAX, 1};
    EXPECT_EQ(NodeSet(grid, UISA_SCROLLV, &huge, sizeof(huge)), 0);
    EXPECT_EQ(ScrollY(), 200);
}

TEST_F(GridTest, AFocusedChildIsBroughtIntoViewInWholeRows) {
    std::vector<Node*> rows = TenRows();
    // Row 4 (120-150) lies below: just far enough to show its bottom, in whole rows.
    WidgetRect r = WidgetGetRect(rows[4]);
    EXPECT_EQ(WidgetEvent(grid, WEVENT_SHOWRECT, reinterpret_cast<intptr_t>(&r), nullptr), 0);
    EXPECT_EQ(ScrollY(), 60);
    EXPECT_EQ(WidgetGetRect(rows[4]).Bottom, 90);
    // Row 1 lies above: the view starts at its row.
    r = WidgetGetRect(rows[1]);
    WidgetEvent(grid, WEVENT_SHOWRECT, reinterpret_cast<intptr_t>(&r), nullptr);
    EXPECT_EQ(ScrollY(), 30);
    // A visible one changes nothing.
    r = WidgetGetRect(rows[2]);
    WidgetEvent(grid, WEVENT_SHOWRECT, reinterpret_cast<intptr_t>(&r), nullptr);
    EXPECT_EQ(ScrollY(), 30);
}

TEST_F(GridTest, ARemovedChildLosesItsCellAndDeletingARowMovesTheRestUp) {
    Node* a = Cell(0, 0, 10, 10);
    Node* b = Cell(0, 1, 10, 20);
    Node* c = Cell(0, 2, 10, 30);
    Node* d = Cell(1, 2, 10, 30);
    Show(100, 100);
    NodeDelete(a);
    EXPECT_EQ(GridGetCell(grid, 0, 0), nullptr);
    EXPECT_EQ(GridGetCell(grid, 0, 1), b);
    EXPECT_EQ(GridDeleteRow(grid, 1), 1);
    EXPECT_EQ(GridGetCell(grid, 0, 1), c);
    EXPECT_EQ(GridGetCell(grid, 1, 1), d);
    EXPECT_EQ(GridGetCell(grid, 0, 2), nullptr);
    EXPECT_EQ(GridDeleteRow(grid, 7), 0);
    // Replacing a cell's widget keeps one record.
    Node* e = WidgetCreate(grid, nullptr, kTestLeaf, nullptr);
    GridSetCell(grid, e, 0, 1);
    EXPECT_EQ(GridGetCell(grid, 0, 1), e);
    EXPECT_EQ(ArrayCount<GridCell>(&AsGrid(grid)->Cells), 2u);
    EXPECT_NE(GridSetCell(grid, e, 70000, 0), 0);
}

TEST_F(GridTest, TheMinimumSizeHoldsTheFixedTracks) {
    Cell(0, 0, 40, 20);
    Cell(1, 1, 60, 30);
    Show(300, 300);
    WidgetSize size{-1, -1, 300, 300};
    WidgetGetMinSize(grid, &size);
    EXPECT_EQ(size.Width, 100);
    EXPECT_EQ(size.Height, 50);
    Cell(0, 2, 10, -1);   // a flexible row: no fixed minimum height
    WidgetSize again{-1, -1, 300, 300};
    WidgetGetMinSize(grid, &again);
    EXPECT_EQ(again.Width, 100);
    EXPECT_LT(again.Height, 50);
}

TEST_F(GridTest, AnEmptyGridShowsAllAndScrollsNowhere) {
    Show(100, 100);
    EXPECT_EQ(Get(UISA_PAGEV).Num, 1);
    EXPECT_EQ(Get(UISA_PAGEV).Den, 1);
    GridScrollBy(grid, 3, 3);
    NodeSet(grid, UISA_SCROLLDOWN, nullptr, 0);
    EXPECT_EQ(ScrollY(), 0);
}

TEST_F(GridTest, AVerticalSliderOnScrollVIsTheGridsScrollBar) {
    TenRows();
    // Beside the grid: a scroll bar 100 high whose thumb the page sizes (a third of 300).
    Node* bar = WidgetCreate(window, nullptr, CLASS_UISL, nullptr);
    NodeSetInt(bar, UISL_VERTICAL, 1);
    Node* thumb = WidgetCreate(bar, nullptr, CLASS_UITH, nullptr);
    const Fraction page = Get(UISA_PAGEV);
    NodeSet(bar, UISL_PAGE, &page, sizeof(page));
    const ParamRef ref{grid, UISA_SCROLLV};
    ASSERT_EQ(NodeSet(bar, UICO_ACTION, &ref, sizeof(ref)), 0);
    LayoutValues edges{};
    edges.V[0] = LayoutMake(190, LAYOUT_NEAR);
    edges.V[1] = LayoutMake(0, LAYOUT_NEAR);
    edges.V[2] = LayoutMake(200, LAYOUT_NEAR);
    edges.V[3] = LayoutMake(100, LAYOUT_NEAR);
    WidgetSetLayout(bar, UIGD_EDGES, &edges);
    WidgetStart(bar);
    ASSERT_EQ(WidgetGetRect(bar), (WidgetRect{190, 0, 200, 100}));
    EXPECT_EQ(WidgetGetRect(thumb), (WidgetRect{0, 0, 10, 33}));
    // The grid scrolls: the thumb follows.
    NodeSet(grid, UISA_SCROLLDOWN, nullptr, 0);
    NodeSet(grid, UISA_SCROLLDOWN, nullptr, 0);
    EXPECT_EQ(WidgetGetRect(thumb).Top, 20);   // 60 of 200 along a track of 67
    // The thumb dragged to the end scrolls the grid to its end.
    AsWidget(bar)->Flags |= WFLAG_CAPTURED;
    PenEvent pen{5, 100, 1, 0};
    WidgetEvent(bar, WEVENT_PENMOVE, reinterpret_cast<intptr_t>(&pen), nullptr);
    EXPECT_EQ(ScrollY(), 200);
    EXPECT_EQ(WidgetGetRect(thumb).Top, 67);
}

}  // namespace
