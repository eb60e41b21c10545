// The list view over a fake source: row metrics, scrolling, the current row, pen gestures
// with check marks, keys, type-ahead, the commands, painting, and extreme row counts.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/node_lifecycle.h"
#include "list_test_classes.h"
#include "nuvoui/painter.h"

namespace listtest {
namespace {

// Drives a list view through node attributes, widget events, direct list calls and the painter,
// then reads the outcome from the list's own fields and from the fake source behind Source().
// Tests build a list with MakeList, steer the source through its flags, names and text length, and
// compare the current and top rows with positions worked out for ten visible rows, the default
// height. The small helpers build pen and key events and keep the capture flag in step with a
// gesture. Painting runs into recording callbacks that share one log, which has to be cleared
// before each paint that is examined.
struct ListTest : ::testing::Test, ListContext {};

// Takes a pointer to member, so one helper reads whichever int field of ListNode a test names.
int Get(Node* list, int ListNode::*field) { return AsList(list)->*field; }

// Sends one pen event and returns the list's answer. The buttons default to a single press; a test
// passes 0x3 for the second press of a double tap.
int Pen(Node* list, int event, int x, int y, uint32_t buttons = 0x1) {
    PenEvent pen{x, y, buttons, 0};
    // The events go straight to the list, so the helper sets the capture flag itself. It must be
    // set by the time the first move arrives, since moves and releases without it do nothing.
    if (event == WEVENT_PENDOWN)
        AsWidget(list)->Flags |= WFLAG_CAPTURED;
    const int r = WidgetEvent(list, event, reinterpret_cast<intptr_t>(&pen), nullptr);
    // Cleared after the event has been handled, not before: a release that reached the list
    // without the capture would be ignored, and no tap could ever activate a row.
    if (event == WEVENT_PENUP || event == WEVENT_PENCANCEL)
        AsWidget(list)->Flags &= ~WFLAG_CAPTURED;
    return r;
}
// The middle of a row counted from the top of the view, not from the start of the list. With
// TopRow 11, RowY(5) lies on row 16, and the same y means another row once the list has scrolled.
int RowY(int visibleRow) { return visibleRow * kRowHeight + kRowHeight / 2; }

// The event's action is left at 0, so the list has to decide by the key code alone, modifier and
// repeat bits included.
int Key(Node* list, uint32_t code, int event = WEVENT_KEYDOWN) {
    KeyEvent key{code, 0};
    return WidgetEvent(list, event, reinterpret_cast<intptr_t>(&key), nullptr);
}

TEST_F(ListTest, RowsTakeTheHeightOfAnXAndTwoMargins) {
    Node* list = MakeList(3);
    EXPECT_EQ(Get(list, &ListNode::Margin), 1);
    EXPECT_EQ(Get(list, &ListNode::BaseRowHeight), kRowHeight);
    EXPECT_EQ(Get(list, &ListNode::RowHeight), kRowHeight);
    EXPECT_EQ(Get(list, &ListNode::Columns), 1);
    EXPECT_TRUE(WidgetHas(list, WFLAG_OPAQUE));
    // Without a style nothing is measured and no row can be hit.
    Node* bare = WidgetCreate(parent, nullptr, kFakeList, nullptr);
    WidgetSetDetached(bare, 0);
    const WidgetRect rect{0, 0, 100, 100};
    WidgetSetRect(bare, &rect);
    // There are rows and a rectangle 100 high, so the zero visible rows below can only come from
    // the missing row height. A point well inside the rectangle must then give -1, the answer for
    // no row.
    NodeSetInt(bare, UILV_ROWS, 5);
    EXPECT_EQ(Get(bare, &ListNode::RowHeight), 0);
    EXPECT_EQ(Get(bare, &ListNode::VisibleRows), 0);
    EXPECT_EQ(ListRowAt(bare, {5, 5}, nullptr), -1);
}

// The page is the visible rows over all rows, and the scroll position is the top row over the
// highest possible top row. For 25 rows with 10 visible that is 10/25 and 0/15, because 25 - 10 =
// 15.
TEST_F(ListTest, PageAndScrollFollowRowsAndHeight) {
    struct Row {
        int Rows;
        int Height;
        Fraction Page;
        Fraction Scroll;
    };
    // The edge rows matter most. Three rows in room for ten give a page of 3/3 and nothing to
    // scroll, an empty list reports a full page of 1/1 rather than 0/0, and a height of 0 leaves
    // all 25 rows to scroll through.
    const Row rows[] = {
        {3, 10 * kRowHeight, {3, 3}, {0, 0}},
        {0, 10 * kRowHeight, {1, 1}, {0, 0}},
        {25, 10 * kRowHeight, {10, 25}, {0, 15}},
        {25, 10 * kRowHeight + kRowHeight - 1, {10, 25}, {0, 15}},   // no part rows
        {25, 0, {0, 25}, {0, 25}},
    };
    for (const Row& r : rows) {
        // Rows and height are packed into one number to name the failing case: 25 rows at height 0
        // show as 25000.
        SCOPED_TRACE(r.Rows * 1000 + r.Height);
        Node* list = MakeList(r.Rows, 100, r.Height);
        const Fraction page = GetFraction(list, UISA_PAGEV);
        const Fraction scroll = GetFraction(list, UISA_SCROLLV);
        EXPECT_EQ(page.Num, r.Page.Num);
        EXPECT_EQ(page.Den, r.Page.Den);
        EXPECT_EQ(scroll.Num, r.Scroll.Num);
        EXPECT_EQ(scroll.Den, r.Scroll.Den);
    }
}

TEST_F(ListTest, SettingRowsKeepsTheCurrentRowWithinThem) {
    Node* list = MakeList(0);
    EXPECT_EQ(Get(list, &ListNode::Current), -1);
    NodeSetInt(list, UILV_ROWS, 20);   // rows on an empty list: row 0 becomes current
    EXPECT_EQ(Get(list, &ListNode::Current), 0);
    // Row 15 lies below the ten visible rows 0 to 9, so it becomes the last visible one: 15 - 9 =
    // 6.
    ListSetCurrent(list, 15, 1);
    EXPECT_EQ(Get(list, &ListNode::TopRow), 6);
    // Shrinking to ten rows cuts the current row from 15 to 9, the new last one. The top row falls
    // back to 0, since ten rows fit the view and a top of 6 would leave empty space under them.
    NodeSetInt(list, UILV_ROWS, 10);
    EXPECT_EQ(Get(list, &ListNode::Current), 9);
    EXPECT_EQ(Get(list, &ListNode::TopRow), 0);
    NodeSetInt(list, UILV_ROWS, 0);
    EXPECT_EQ(Get(list, &ListNode::Current), -1);
    EXPECT_EQ(NodeGetInt(list, UILV_ROWS, -1), 0);
    NodeSetInt(list, UILV_ROWS, -5);   // a negative count is none
    EXPECT_EQ(NodeGetInt(list, UILV_ROWS, -1), 0);
}

// A row below the view is brought to its bottom edge and a row above it to its top edge, so the
// list scrolls no further than needed. Row 50 gives a top of 50 - 9 = 41; row 5 gives a top of 5.
TEST_F(ListTest, AFarCurrentRowBecomesTheLastVisibleOneAndANearOneTheFirst) {
    Node* list = MakeList(100);
    // MakeList may already have reported a change when row 0 became current, so the count starts
    // afresh here.
    Source().Changes = 0;
    ListSetCurrent(list, 50, 1);
    EXPECT_EQ(Get(list, &ListNode::Current), 50);
    EXPECT_EQ(Get(list, &ListNode::TopRow), 41);
    EXPECT_EQ(Source().Changes, 1);
    ListSetCurrent(list, 45, 1);   // visible: no scroll
    EXPECT_EQ(Get(list, &ListNode::TopRow), 41);
    ListSetCurrent(list, 5, 1);
    EXPECT_EQ(Get(list, &ListNode::TopRow), 5);
    ListSetCurrent(list, 500, 1);   // beyond the last: the last
    EXPECT_EQ(Get(list, &ListNode::Current), 99);
    EXPECT_EQ(Get(list, &ListNode::TopRow), 90);
    // The count is compared with itself rather than with a fixed number, so the check stays right
    // if steps are added above.
    const int changes = Source().Changes;
    ListSetCurrent(list, 99, 1);   // already current: nothing
    EXPECT_EQ(Source().Changes, changes);
    ListSetCurrent(list, 3, 0);   // without bringing into view
    EXPECT_EQ(Get(list, &ListNode::Current), 3);
    EXPECT_EQ(Get(list, &ListNode::TopRow), 90);
}

// The position is a fraction of the highest top row, whatever its denominator: 45/90 and 1/2 both
// give 45. A zero denominator gives 0, and fractions below 0 or above 1 stop at the ends.
TEST_F(ListTest, ScrollVSetsTheTopRowInProportionAndTheStepsMoveOneRow) {
    Node* list = MakeList(100);   // 10 visible, top 0..90
    struct Row {
        Fraction Position;
        int Top;
    };
    for (const Row& r : {Row{{0, 90}, 0}, Row{{45, 90}, 45}, Row{{90, 90}, 90}, Row{{1, 2}, 45},
                         Row{{5, 0}, 0}, Row{{-3, 90}, 0}, Row{{200, 90}, 90}}) {
        SCOPED_TRACE(r.Position.Num);
        ASSERT_EQ(NodeSet(list, UISA_SCROLLV, &r.Position, sizeof(r.Position)), 0);
        EXPECT_EQ(Get(list, &ListNode::TopRow), r.Top);
    }
    NodeSet(list, UISA_SCROLLDOWN, nullptr, 0);
    EXPECT_EQ(Get(list, &ListNode::TopRow), 90);   // at the end
    NodeSet(list, UISA_SCROLLUP, nullptr, 0);
    EXPECT_EQ(Get(list, &ListNode::TopRow), 89);
    // A negative wheel count moves towards the start, one row a step: 89 - 3 = 86.
    PenEvent wheel{5, 5, 0, -3};
    EXPECT_EQ(WidgetEvent(list, WEVENT_WHEEL, reinterpret_cast<intptr_t>(&wheel), nullptr), 0);
    EXPECT_EQ(Get(list, &ListNode::TopRow), 86);
}

// A pan is measured by the row under the pen, which shifts as the list scrolls. That is why the
// same y can be sent again and again below and still move the list, until the pressed row 16 is
// back under the pen.
TEST_F(ListTest, DraggingPansAfterTwoRowsThenOneAndReleasingDoesNotActivate) {
    Node* list = MakeList(100);
    ListSetCurrent(list, 20, 1);   // top 11
    ASSERT_EQ(Get(list, &ListNode::TopRow), 11);
    Source().AllFlags = 0;   // a single tap activates
    Pen(list, WEVENT_PENDOWN, 50, RowY(5));   // row 16
    EXPECT_EQ(Get(list, &ListNode::Current), 16);
    EXPECT_TRUE(WidgetHas(list, WFLAG_PUSHED));
    Pen(list, WEVENT_PENMOVE, 50, RowY(4));   // one row up: no pan yet
    EXPECT_EQ(Get(list, &ListNode::TopRow), 11);
    EXPECT_FALSE(WidgetHas(list, WFLAG_PUSHED));   // left the row
    // Visible row 3 is row 11 + 3 = 14, two rows away from 16. That passes the threshold that row
    // 15 did not, and the top moves by one.
    Pen(list, WEVENT_PENMOVE, 50, RowY(3));   // two rows: the list follows
    EXPECT_EQ(Get(list, &ListNode::TopRow), 12);
    Pen(list, WEVENT_PENMOVE, 50, RowY(2));   // row 14: from now on one row each
    EXPECT_EQ(Get(list, &ListNode::TopRow), 13);
    Pen(list, WEVENT_PENMOVE, 50, RowY(2));   // row 15
    EXPECT_EQ(Get(list, &ListNode::TopRow), 14);
    // With the top at 14, visible row 2 is row 16 again. Although the pen is on the pressed row,
    // it must not look pushed, because a gesture that has panned no longer counts as a tap.
    Pen(list, WEVENT_PENMOVE, 50, RowY(2));   // row 16, the current one: no pan, not pressed
    EXPECT_EQ(Get(list, &ListNode::TopRow), 14);
    EXPECT_FALSE(WidgetHas(list, WFLAG_PUSHED));
    Pen(list, WEVENT_PENUP, 50, RowY(2));
    EXPECT_TRUE(Source().Activated.empty());
    // A plain tap activates on release inside.
    Pen(list, WEVENT_PENDOWN, 50, RowY(1));
    Pen(list, WEVENT_PENUP, 50, RowY(1));
    EXPECT_EQ(Source().Activated, std::vector<int>{15});
    // Moves and releases without the capture do nothing.
    EXPECT_EQ(WidgetEvent(list, WEVENT_PENUP, 0, nullptr), 0);
}

TEST_F(ListTest, ACheckMarkTogglesAtPenDownRevertsWhenLeftAndStaysOnRelease) {
    Node* list = MakeList(10);
    NodeSetInt(list, UILV_MULTIPLE, 1);
    // With these flags x decides what a press means: 5 lies in the check column and 60 in the body
    // of the row.
    Source().AllFlags = LROW_CHECK | LROW_CHECKCOLUMN | LROW_NOTAP;
    Pen(list, WEVENT_PENDOWN, 5, RowY(2));
    EXPECT_EQ(Source().Checked[2], 1);
    Pen(list, WEVENT_PENMOVE, 5, RowY(4));
    EXPECT_EQ(Source().Checked[2], 0);
    Pen(list, WEVENT_PENMOVE, 5, RowY(2));
    EXPECT_EQ(Source().Checked[2], 1);
    Pen(list, WEVENT_PENUP, 5, RowY(2));
    EXPECT_EQ(Source().Checked[2], 1);
    EXPECT_TRUE(Source().Activated.empty());
    // The body of a flag-0x2 row: a single tap does nothing, a double tap activates.
    Pen(list, WEVENT_PENDOWN, 60, RowY(3));
    Pen(list, WEVENT_PENUP, 60, RowY(3));
    EXPECT_TRUE(Source().Activated.empty());
    EXPECT_EQ(Source().Checked[3], 0);
    // Bit 0x2 in the buttons marks the second press of a double tap. It gets past LROW_NOTAP and
    // activates the row without touching its check mark.
    Pen(list, WEVENT_PENDOWN, 60, RowY(3), 0x3);
    Pen(list, WEVENT_PENUP, 60, RowY(3));
    EXPECT_EQ(Source().Activated, std::vector<int>{3});
    EXPECT_EQ(Source().Checked[3], 0);
    // A cancel takes back the toggle.
    Pen(list, WEVENT_PENDOWN, 5, RowY(5));
    EXPECT_EQ(Source().Checked[5], 1);
    Pen(list, WEVENT_PENCANCEL, 0, 0);
    EXPECT_EQ(Source().Checked[5], 0);
}

// ListRowPush returns 1 if it toggled a check mark and 0 otherwise, so a 0 covers both an
// activation and no effect at all. The separate Activated column tells these two apart.
TEST_F(ListTest, RowPushTogglesChecksOrActivatesByTheRowFlags) {
    Node* list = MakeList(10);
    NodeSetInt(list, UILV_MULTIPLE, 1);
    struct Row {
        const char* Name;
        int Flags;
        int ByKey;
        int Explicit;
        int Toggled;
        bool Activated;
    };
    // Read in pairs, the cases show who wins. A key toggles where a pen push activates, both for a
    // check column and for LROW_ACTIVATE, and LROW_NOTAP holds back a push only when it is not
    // explicit.
    const Row rows[] = {
        {"check on the whole row", LROW_CHECK, 0, 0, 1, false},
        {"check column only, by pen", LROW_CHECK | LROW_CHECKCOLUMN, 0, 1, 0, true},
        {"check column only, by key", LROW_CHECK | LROW_CHECKCOLUMN, 1, 1, 1, false},
        {"no tap on a single tap", LROW_NOTAP, 0, 0, 0, false},
        {"no tap pushed explicitly", LROW_NOTAP, 0, 1, 0, true},
        {"activate despite the check", LROW_CHECK | LROW_ACTIVATE, 0, 1, 0, true},
        {"but a key still toggles", LROW_CHECK | LROW_ACTIVATE, 1, 1, 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        // The source outlives the loop's rounds, so marks and activations from the last case have
        // to go before the next one is judged.
        Source().Checked.clear();
        Source().Activated.clear();
        Source().AllFlags = r.Flags;
        EXPECT_EQ(ListRowPush(list, 4, r.ByKey, r.Explicit), r.Toggled);
        EXPECT_EQ(Source().Checked[4], r.Toggled);
        EXPECT_EQ(!Source().Activated.empty(), r.Activated);
    }
    EXPECT_EQ(ListRowPush(list, 10, 1, 1), 0);   // no such row
    EXPECT_EQ(ListRowPush(list, -1, 1, 1), 0);
}

TEST_F(ListTest, KeysMoveWithWrapOrScrollAndSpaceTogglesThenMovesOn) {
    Node* list = MakeList(30);
    // Starts with no current row, from which even Up goes to row 0 instead of wrapping to the end.
    ListSetCurrent(list, -1, 0);
    Key(list, KEY_UP);
    EXPECT_EQ(Get(list, &ListNode::Current), 0);
    // The repeat bit must not hide the key: a held Up wraps from row 0 to row 29, and the top
    // becomes 29 - 9 = 20.
    Key(list, KEY_UP | KEYMOD_REPEAT);
    EXPECT_EQ(Get(list, &ListNode::Current), 29);
    EXPECT_EQ(Get(list, &ListNode::TopRow), 20);
    Key(list, KEY_DOWN);
    EXPECT_EQ(Get(list, &ListNode::Current), 0);
    EXPECT_EQ(Get(list, &ListNode::TopRow), 0);
    EXPECT_EQ(Key(list, KEY_DOWN, WEVENT_KEYUP), 0);   // consumed, no move
    EXPECT_EQ(Get(list, &ListNode::Current), 0);
    // Space toggles a check mark by key and moves on; Enter pushes.
    NodeSetInt(list, UILV_MULTIPLE, 1);
    Source().AllFlags = LROW_CHECK | LROW_CHECKCOLUMN;
    Key(list, KEY_SPACE);
    EXPECT_EQ(Source().Checked[0], 1);
    EXPECT_EQ(Get(list, &ListNode::Current), 1);
    // Left does the same as Space here: it toggles row 1 and moves on to row 2.
    Key(list, KEY_LEFT);
    EXPECT_EQ(Source().Checked[1], 1);
    EXPECT_EQ(Get(list, &ListNode::Current), 2);
    // Enter activates row 2 although the row has a check mark, unlike Space, and leaves the row
    // current. UILV_PUSH then does the same, which adds the second 2.
    Key(list, KEY_ENTER);
    EXPECT_EQ(Source().Activated, std::vector<int>{2});
    NodeSet(list, UILV_PUSH, nullptr, 0);
    EXPECT_EQ(Source().Activated, (std::vector<int>{2, 2}));
    // Without Selectable the arrows scroll.
    AsList(list)->Selectable = 0;
    Key(list, KEY_DOWN);
    EXPECT_EQ(Get(list, &ListNode::TopRow), 1);
    EXPECT_EQ(Get(list, &ListNode::Current), 2);
    // Two steps up from a top of 1: the second finds the list at its start and must leave it at 0.
    Key(list, KEY_UP);
    Key(list, KEY_UP);
    EXPECT_EQ(Get(list, &ListNode::TopRow), 0);
}

TEST_F(ListTest, AllAndNoneSetEveryCheckMark) {
    Node* list = MakeList(5);
    NodeSet(list, UILV_ALL, nullptr, 0);
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(Source().Checked[row], 1);
    NodeSet(list, UILV_NONE, nullptr, 0);
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(Source().Checked[row], 0);
}

// A search goes on below the current row if that row already matches, and otherwise starts from
// the top. From row 1 the next b is row 2, then row 4 past the cherry in row 3; case makes no
// difference.
TEST_F(ListTest, TypeAheadGoesDownThroughRowsOfTheLetterAndStopsAtTheLast) {
    Node* list = MakeList(6);
    Source().Names = {u"apple", u"Banana", u"berry", u"cherry", u"blue", u"date"};
    auto type = [&](char16_t c) {
        KeyEvent key{c, 0};
        WidgetEvent(list, WEVENT_CHAR, reinterpret_cast<intptr_t>(&key), nullptr);
        return Get(list, &ListNode::Current);
    };
    EXPECT_EQ(type(u'b'), 1);
    EXPECT_EQ(type(u'B'), 2);
    EXPECT_EQ(type(u'b'), 4);
    EXPECT_EQ(type(u'b'), 4);   // no wrap
    EXPECT_EQ(type(u'a'), 0);   // the current row does not match: from the top
    // No row begins with z, so the current row stays at 0.
    EXPECT_EQ(type(u'z'), 0);
}

// A painter that records its fills and texts with the style in force.
struct PaintOp {
    Node* Style;
    WidgetRect Rect;
    std::u16string Text;
};
// The log is static because the painter's callbacks are plain functions with nowhere else to put
// their records. It therefore keeps its contents from one test to the next.
std::vector<PaintOp>& Ops() {
    static std::vector<PaintOp> ops;
    return ops;
}
// A fill is logged with an empty text. Style is read from the painter at the time of the call, so
// it shows what was in force for that very fill.
void RecFill(Painter* p, const WidgetRect* r) { Ops().push_back({p->Style, *r, {}}); }
void RecText(Painter* p, const WidgetRect* r, const WChar* text, WidgetPoint) {
    Ops().push_back({p->Style, *r, std::u16string(text)});
}

TEST_F(ListTest, PaintFillsRowsByTheirStylesDrawsCellsAndFillsTheRest) {
    Node* list = MakeList(3, 100, 10 * kRowHeight);
    Node* focus = WidgetCreate(nullptr, nullptr, kFakeStyle, nullptr);
    Node* selected = WidgetCreate(nullptr, nullptr, kFakeStyle, nullptr);
    NodeSet(list, UILV_STYLE_FOCUS, &focus, sizeof(focus));
    NodeSet(list, UILV_STYLE_SELECTED, &selected, sizeof(selected));
    // Rows 0, 1 and 2 are made plain, current and selected, so each takes a different style and a
    // mix-up shows at once.
    Source().Flags[2] = LROW_SELECTED;
    ListSetCurrent(list, 1, 1);
    Painter painter{};
    painter.FillRect = RecFill;
    painter.DrawText = RecText;
    Ops().clear();
    const WidgetRect clip{0, 0, 100, 10 * kRowHeight};
    WidgetPaint(list, &painter, &clip);
    ASSERT_EQ(Ops().size(), 7u);   // three rows of a fill and a text, then the rest
    const Node* styles[] = {style, focus, selected};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        // The log holds a fill and then a text for each row, so row 2 sits at entries 4 and 5, and
        // entry 6 is the space under the rows.
        const PaintOp& fill = Ops()[size_t(2 * row)];
        const PaintOp& text = Ops()[size_t(2 * row + 1)];
        EXPECT_EQ(fill.Style, styles[row]);
        EXPECT_EQ(fill.Rect.Top, row * kRowHeight);
        EXPECT_EQ(fill.Rect.Bottom, (row + 1) * kRowHeight);
        EXPECT_EQ(text.Text, u"row " + std::u16string(1, char16_t(u'0' + row)));
        EXPECT_EQ(text.Rect.Left, 2);   // inset by two margins and one
        EXPECT_EQ(text.Rect.Top, row * kRowHeight + 1);
        EXPECT_EQ(text.Rect.Right, 98);
    }
    EXPECT_EQ(Ops()[6].Style, style);
    EXPECT_EQ(Ops()[6].Rect.Top, 3 * kRowHeight);
    EXPECT_EQ(Ops()[6].Rect.Bottom, 10 * kRowHeight);
    // A clip over row 1 only paints row 1.
    Ops().clear();
    // A strip two units high inside row 1. It gives just that row's fill and text, with no fill of
    // the rest, which begins at 3 * kRowHeight.
    const WidgetRect one{0, kRowHeight + 2, 100, kRowHeight + 4};
    WidgetPaint(list, &painter, &one);
    ASSERT_EQ(Ops().size(), 2u);
    EXPECT_EQ(Ops()[0].Style, focus);
    NodeDelete(focus);
    NodeDelete(selected);
}

// A row whose style the skin leaves out (no focus, pushed or selected style) is painted with
// the list's own, never left unpainted: the list is opaque.
TEST_F(ListTest, RowsWithoutAStyleOfTheirOwnTakeTheListsStyle) {
    Node* list = MakeList(3, 100, 10 * kRowHeight);
    Source().Flags[2] = LROW_SELECTED;
    ListSetCurrent(list, 0, 1);
    Painter painter{};
    painter.FillRect = RecFill;
    painter.DrawText = RecText;
    Ops().clear();
    const WidgetRect clip{0, 0, 100, 10 * kRowHeight};
    WidgetPaint(list, &painter, &clip);
    ASSERT_EQ(Ops().size(), 7u);
    for (const PaintOp& op : Ops())
        EXPECT_EQ(op.Style, style) << op.Rect.Top;
    EXPECT_EQ(Ops()[1].Text, u"row 0");
    EXPECT_EQ(painter.Style, nullptr);   // the painter's own style is restored
}

// Each count goes through scrolling, keys, wheel, pen, painting and type-ahead. Sums such as top
// plus wheel or row plus one would overflow an int at INT_MAX rows if they were not bounded first.
TEST_F(ListTest, ExtremeRowCountsAndLongCellsStayInBounds) {
    Source().LongText = 2000;
    for (int rows : {0, 1, INT_MAX}) {
        SCOPED_TRACE(rows);
        Node* list = MakeList(rows);
        const int expectedTop = rows > 10 ? rows - 10 : 0;
        // Zero-crossing and negative denominators and products far beyond 32 bits. These positions
        // carry no expectation of their own; the loop only has to get through them before a plain
        // full fraction sets the known end.
        const Fraction ends[] = {{INT_MAX, INT_MAX}, {INT_MAX, 1}, {INT_MIN, 1}, {1, INT_MIN}, {INT_MAX, -1}};
        for (const Fraction& f : ends)
            NodeSet(list, UISA_SCROLLV, &f, sizeof(f));
        const Fraction end{INT_MAX, INT_MAX};
        NodeSet(list, UISA_SCROLLV, &end, sizeof(end));
        EXPECT_EQ(Get(list, &ListNode::TopRow), expectedTop);
        NodeSet(list, UISA_SCROLLDOWN, nullptr, 0);
        EXPECT_EQ(Get(list, &ListNode::TopRow), expectedTop);
        ListSetCurrent(list, INT_MAX, 1);
        // For an empty list rows - 1 is -1, which is also the mark for no current row, so one
        // expression serves all three counts.
        EXPECT_EQ(Get(list, &ListNode::Current), rows - 1);
        Key(list, KEY_DOWN);
        EXPECT_EQ(Get(list, &ListNode::Current), rows ? 0 : -1);
        Key(list, KEY_UP);
        EXPECT_EQ(Get(list, &ListNode::Current), rows - 1);
        PenEvent wheel{0, 0, 0, INT_MAX};
        WidgetEvent(list, WEVENT_WHEEL, reinterpret_cast<intptr_t>(&wheel), nullptr);
        EXPECT_EQ(Get(list, &ListNode::TopRow), expectedTop);
        wheel.Wheel = INT_MIN;
        WidgetEvent(list, WEVENT_WHEEL, reinterpret_cast<intptr_t>(&wheel), nullptr);
        EXPECT_EQ(Get(list, &ListNode::TopRow), 0);
        // A drag from the last unit of visible row 9 up to the first row, run at the very start of
        // the list where the wheel has just left it.
        Pen(list, WEVENT_PENDOWN, 1, 10 * kRowHeight - 1);
        Pen(list, WEVENT_PENMOVE, 1, 0);
        Pen(list, WEVENT_PENUP, 1, 0);
        Painter painter{};
        painter.FillRect = RecFill;
        painter.DrawText = RecText;
        Ops().clear();
        const WidgetRect clip{0, 0, 100, 10 * kRowHeight};
        WidgetPaint(list, &painter, &clip);
        for (const PaintOp& op : Ops())
            EXPECT_LT(op.Text.size(), LIST_CELL_CHARS);
        if (rows) {
            ASSERT_GE(Ops().size(), 2u);
            // Text of 2000 characters is cut to the cell buffer, whose last place is taken by the
            // terminator.
            EXPECT_EQ(Ops()[1].Text.size(), LIST_CELL_CHARS - 1);
        }
        KeyEvent key{u'w', 0};
        WidgetEvent(list, WEVENT_CHAR, reinterpret_cast<intptr_t>(&key), nullptr);
    }
}

}  // namespace
}  // namespace listtest
