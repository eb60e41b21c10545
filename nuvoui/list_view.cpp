// UILV, the list view, and UILH.
#include "nuvoui/list_view.h"

#include <algorithm>
#include <cstring>

#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "nuvoui/painter.h"
#include "nuvoui/style.h"
#include "runtime/errors.h"
#include "runtime/str.h"

namespace {

constexpr uint32_t kLvDoubleTap = 0x2;   // the pen event's double-click bit

// The limits are 64-bit, so a caller's sum can't wrap before it is clamped. The low bound is
// applied last and wins if the range is empty.
int LvClampRow(int64_t row, int64_t low, int64_t high) {
    return int(std::max(low, std::min(row, high)));
}

void LvChanged(Node* list) { WidgetEvent(list, WEVENT_LISTCHANGED, 0, nullptr); }

// The base list operations.
int LvColumnWidth(Node*, int, int, Node*) { return 0; }
int LvIsChecked(Node*, int) { return 0; }
void LvSetChecked(Node*, int, int) {}
// Ends the text at once, so a caller with an uncleared buffer reads an empty cell and not old
// characters.
Node* LvGetCell(Node*, int, int, WChar* text, size_t capacity) {
    if (text && capacity)
        text[0] = 0;
    return nullptr;
}
void LvActivate(Node*, int) {}
// Under these base flags a row can't be checked, and ListRowPush activates it only on an explicit
// push.
int LvRowFlags(Node*, int) { return LROW_NOTAP; }

int LvCreate(Node* list) {
    ListNode* l = AsList(list);
    l->Columns = 1;
    l->Selectable = 1;
    // -1 stands for no current row; ListRecalc moves it to row 0 when asked to reset and there are
    // rows.
    l->Current = -1;
    // Opaque holds because ListPaint fills the rows and also the rest of the clip below them.
    AsWidget(list)->Flags |= WFLAG_OPAQUE;
    return 0;
}

// The base must store the new rectangle first, since ListRecalc reads the height back from the
// widget to count the visible rows.
void LvSetRect(Node* list, const WidgetRect* rect) {
    WidgetBaseSetRect(list, rect);
    ListRecalc(list, 0);
}

void LvSetDetached(Node* list, int detached) {
    ListMeasure(list);
    WidgetBaseSetDetached(list, detached);
}

int LvScrollVGet(Node* list, int, void* out, size_t size) {
    if (size < sizeof(Fraction))
        return ERR_INVALIDDATA;
    const ListNode* l = AsList(list);
    // The numerator is the top row and the denominator the highest top row: 100 rows with 10
    // visible, scrolled to row 45, give 45/90. When everything fits the result is 0/0, which
    // ListSetScrollV accepts as the top.
    const Fraction f{l->TopRow, std::max(0, l->Rows - l->VisibleRows)};
    memcpy(out, &f, sizeof(f));
    return 0;
}

int LvScrollVSet(Node* list, int, const void* in, size_t size) {
    if (!in || size < sizeof(Fraction))
        return ERR_INVALIDDATA;
    Fraction f;
    memcpy(&f, in, sizeof(f));
    ListSetScrollV(list, &f);
    return 0;
}

int LvPageVGet(Node* list, int, void* out, size_t size) {
    if (size < sizeof(Fraction))
        return ERR_INVALIDDATA;
    const ListNode* l = AsList(list);
    // The visible share of the rows, such as 10/100. An empty list reports 1/1, as if all of it
    // were shown, and so avoids a zero denominator.
    const Fraction f = l->Rows > 0 ? Fraction{std::min(l->VisibleRows, l->Rows), l->Rows} : Fraction{1, 1};
    memcpy(out, &f, sizeof(f));
    return 0;
}

int LvScrollUp(Node* list) {
    // At the top this asks for row -1, which ListScrollTo clamps back to 0.
    ListScrollTo(list, AsList(list)->TopRow - 1);
    return 0;
}

int LvScrollDown(Node* list) {
    ListScrollTo(list, int(std::min<int64_t>(int64_t(AsList(list)->TopRow) + 1, INT32_MAX)));
    return 0;
}

int LvRowsSet(Node* list, int, const void* in, size_t size) {
    if (!in || size != sizeof(int32_t))
        return ERR_INVALIDDATA;
    int32_t rows;
    memcpy(&rows, in, sizeof(rows));
    // The value goes through ListSetRows and is not stored directly, so that the top row and
    // current row are brought back into range with it.
    return ListSetRows(list, rows);
}

int LvMultipleChanged(Node* list) {
    WidgetInvalidateRect(list, nullptr);
    NodeNotify(list, UILV_MULTIPLE);
    return 0;
}

// Asks for the change on each row without looking at its flags, then repaints once for the whole
// list.
int LvCheckAll(Node* list, int on) {
    for (int row = 0; row < AsList(list)->Rows; ++row)
        ListSetChecked(list, row, on);
    WidgetInvalidateRect(list, nullptr);
    return 0;
}
int LvNone(Node* list) { return LvCheckAll(list, 0); }
int LvAll(Node* list) { return LvCheckAll(list, 1); }

// Pushes the current row; a toggled check mark moves the current row on by one.
void LvPushCurrent(Node* list, int byKey) {
    ListNode* l = AsList(list);
    if (l->Current < 0)
        return;
    // Only a toggle returns 1, so repeated Space presses walk down a checkable list, while an
    // activated row stays current. On the last row the current row doesn't move.
    if (ListRowPush(list, l->Current, byKey, 1) && l->Current < l->Rows - 1)
        ListSetCurrent(list, l->Current + 1, 1);
}

// Counts as an explicit push that is not a key, so a row with LROW_ACTIVATE is activated here even
// if it also has a check mark.
int LvPush(Node* list) {
    LvPushCurrent(list, 0);
    return 0;
}

// The row's rectangle in the parent's coordinates (the list's rectangle for painting).
WidgetRect LvRowRect(Node* list, int row) {
    const ListNode* l = AsList(list);
    const WidgetNode* w = AsWidget(list);
    // With the list at 10, top row 5 and a row height of 20, row 7 starts at 10 + 2 * 20 = 50. The
    // product is 64-bit because a far row could overflow an int, and the clamp to half the range
    // leaves room to add the row height.
    const int64_t top = int64_t(w->Top) + (int64_t(row) - l->TopRow) * l->RowHeight;
    const int32_t t = int32_t(std::clamp<int64_t>(top, INT32_MIN / 2, INT32_MAX / 2));
    return {w->Left, t, w->Right, t + l->RowHeight};
}

// The current row wins over stand-out, and stand-out over selected. A row with LROW_NOTAP keeps
// the focus style while pressed, since a single tap doesn't act on it.
Node* LvRowStyleChosen(const ListNode* l, Node* list, int row, int flags) {
    if (row == l->Current)
        return WidgetHas(list, WFLAG_PUSHED) && !(flags & LROW_NOTAP) ? l->StylePushed : l->StyleFocus;
    if ((flags & LROW_STANDOUT) && l->StyleStandOut)
        return l->StyleStandOut;
    if (flags & LROW_SELECTED)
        return l->StyleSelected;
    return l->ListStyle;
}

// A row whose own style the skin left out takes the list's: the list is opaque, and a row
// painted with none would keep whatever lay beneath it (a list that shows no focus, such as
// the benchmark results, names no focus style).
Node* LvRowStyle(Node* list, int row, int flags) {
    const ListNode* l = AsList(list);
    Node* style = LvRowStyleChosen(l, list, row, flags);
    return style ? style : l->ListStyle;
}

void LvFill(Painter* painter, const WidgetRect& rect, const WidgetRect& clip) {
    WidgetRect r;
    if (painter->FillRect && RectIntersect(&r, rect, clip))
        painter->FillRect(painter, &r);
}

// An image centred in the cell, given its minimum size for the cell, painted clipped to it.
void LvPaintImage(Node* image, Painter* painter, const WidgetRect& cell, int availWidth,
                  const WidgetRect& clip) {
    // The cell's size goes in with the request, so an image that scales can answer with a size
    // that fits; the result is still clamped before it is used in sums.
    WidgetSize size{0, 0, availWidth, cell.Bottom - cell.Top};
    WidgetGetMinSize(image, &size);
    const int width = std::clamp(size.Width, 0, 0x7FFF);
    const int height = std::clamp(size.Height, 0, 0x7FFF);
    // A 40 wide image in a 100 wide cell starts 30 in. One that is 140 wide starts at -20 and
    // loses the same amount on both sides to the clip.
    const int x = cell.Left + (cell.Right - cell.Left - width) / 2;
    const int y = cell.Top + (cell.Bottom - cell.Top - height) / 2;
    const WidgetRect place{x, y, x + width, y + height};
    WidgetRect part;
    if (!RectIntersect(&part, cell, clip) || !RectIntersect(&part, part, place))
        return;
    // The image is placed just before it is painted because one node serves many cells: the same
    // check mark image is moved from row to row.
    WidgetSetRect(image, &place);
    WidgetPaint(image, painter, &part);
}

void LvPaintRow(Node* list, Painter* painter, const WidgetRect& clip, int row,
                const WidgetRect& rowRect, WChar* text) {
    const ListNode* l = AsList(list);
    const int flags = ListRowFlags(list, row);
    Node* style = LvRowStyle(list, row, flags);
    // The painter is shared with whatever paints next, so its style is put back at the end of the
    // row.
    Node* saved = painter->Style;
    if (style)
        painter->Style = style;
    LvFill(painter, rowRect, clip);
    int x = rowRect.Left;
    if (l->Multiple && (l->Checked || l->UnChecked)) {
        // The check column is a square of the row height. It is kept free even on rows without
        // LROW_CHECK, so the other columns line up.
        const WidgetRect column{x, rowRect.Top, x + l->RowHeight, rowRect.Bottom};
        if (flags & LROW_CHECK)
            if (Node* image = ListIsChecked(list, row) ? l->Checked : l->UnChecked)
                LvPaintImage(image, painter, column, l->RowHeight, clip);
        x = column.Right;
    }
    const int m = l->Margin;
    for (int column = 0; column < l->Columns && x < rowRect.Right; ++column) {
        const int width = ListColumnWidth(list, column, row, painter->Style);
        // A width of 0 or less gives the column the rest of the row, which also ends the loop, as
        // x then reaches the right edge.
        const int right = width > 0 ? int(std::min<int64_t>(int64_t(x) + width, rowRect.Right)) : rowRect.Right;
        const WidgetRect cell{x, rowRect.Top, right, rowRect.Bottom};
        // The buffer is reused for all cells, so it is cleared before the call and ended by force
        // after it, whatever the cell getter wrote.
        text[0] = 0;
        Node* image = ListGetCell(list, row, column, text, LIST_CELL_CHARS);
        text[LIST_CELL_CHARS - 1] = 0;
        if (image) {
            const int avail = width > 0 ? right - x : (rowRect.Right - rowRect.Left) - 2 * m;
            LvPaintImage(image, painter, cell, avail, clip);
        } else if (text[0] && painter->DrawText) {
            // The inset is two margins at the sides but one above and below. As ListMeasure adds
            // two margins to the text height, the inner height is again exactly that of the text.
            const WidgetRect inner{cell.Left + 2 * m, cell.Top + m, cell.Right - 2 * m, cell.Bottom - m};
            WidgetRect part;
            if (RectIntersect(&part, inner, clip))
                painter->DrawText(painter, &part, text, {inner.Left, inner.Top});
        }
        x = right;
    }
    painter->Style = saved;
}

// Pen down makes the row current and records where it was hit; later events compare the pen's row
// with that current row to tell a click from a drag. The pushed flag then decides whether anything
// is pushed or toggled.
int LvPen(Node* list, int event, const PenEvent* pen) {
    ListNode* l = AsList(list);
    const bool captured = WidgetHas(list, WFLAG_CAPTURED);
    if ((event == WEVENT_PENUP || event == WEVENT_PENMOVE) && !captured)
        return 0;
    int onBody = 1;
    const int row = event == WEVENT_PENCANCEL || !pen ? -1 : ListRowAt(list, {pen->X, pen->Y}, &onBody);
    if (event == WEVENT_PENDOWN) {
        if (row >= 0) {
            ListSetCurrent(list, row, 1);
            l->Scrolled = 0;
            l->DoubleClick = (pen->Buttons & kLvDoubleTap) ? 1 : 0;
            l->PenOnRowBody = onBody;
        }
        // Focus is taken even when the pen lands below the last row.
        if (WidgetHas(list, WFLAG_TABSTOP) && !WidgetHas(list, WFLAG_FOCUS))
            WidgetSetFocus(list);
    } else if (row >= 0 && (event == WEVENT_PENMOVE || event == WEVENT_PENUP)) {
        // The zone is one and a half row heights wide: with rows of 20, X up to 30. Drags there
        // don't scroll, so the check marks can be pressed without moving the list.
        const bool inCheckColumn = l->Multiple && int64_t(pen->X) * 2 <= int64_t(l->RowHeight) * 3;
        if (!inCheckColumn && l->Current >= 0) {
            // The first scroll needs the pen two rows away, later ones only one, so a small slip
            // remains a click. With top row 0, current row 5 and the pen over row 3, the top
            // becomes 1 and the pen is over row 4; the next move makes it 2, and row 5 is under
            // the pen again.
            const int64_t s = l->Scrolled ? 1 : 2;
            int scrolled = 0;
            if (row <= l->Current - s)
                scrolled = ListScrollTo(list, int(std::min<int64_t>(int64_t(l->TopRow) + 1, INT32_MAX)));
            else if (row >= l->Current + s)
                scrolled = ListScrollTo(list, l->TopRow - 1);
            if (scrolled)
                l->Scrolled = 1;
        }
    }
    // Once the list has scrolled, the press is over for good, so releasing the pen doesn't push
    // the row.
    const bool pressed = row >= 0 && row == l->Current && !l->Scrolled && l->Selectable &&
                         event != WEVENT_PENCANCEL && event != WEVENT_PENUP;
    if (!WidgetSetFlag(list, WFLAG_PUSHED, pressed))
        return 0;
    // A release over the pressed row is the click. On the row's body a double click counts as an
    // explicit push; on the check mark only a double click on a row with LROW_ACTIVATE does more.
    if (event == WEVENT_PENUP && row >= 0 && row == l->Current) {
        if (l->PenOnRowBody)
            ListRowPush(list, l->Current, 0, l->DoubleClick);
        else if (l->DoubleClick && (ListRowFlags(list, l->Current) & LROW_ACTIVATE))
            ListRowPush(list, l->Current, 0, 1);
    } else if (!l->PenOnRowBody && l->Current >= 0) {
        // A press on the check mark toggles it at pen down. If the press is dropped by leaving the
        // row, scrolling or a cancel, this runs again and toggles it back; a release over the row
        // takes the branch above and keeps the change.
        ListSetChecked(list, l->Current, !ListIsChecked(list, l->Current));
    }
    ListRepaintRow(list, l->Current);
    NodeNotify(list, UICO_PUSHED);
    return 0;
}

int LvKey(Node* list, int event, intptr_t arg, void* extra) {
    ListNode* l = AsList(list);
    const auto* key = reinterpret_cast<const KeyEvent*>(arg);
    if (!key)
        return WidgetBaseEvent(list, event, arg, extra);
    // Key up is swallowed with the same tests as key down but does nothing, so one stroke acts
    // once and its release doesn't reach the base.
    const bool act = event != WEVENT_KEYUP;
    const bool leftToggles = l->Multiple && !l->NoLeftToggle && KeyEventIs(key, KEY_LEFT, 0);
    if (l->Selectable && (KeyEventIs(key, KEY_SPACE, 0) || leftToggles || KeyEventIs(key, KEY_ACTION, 0) ||
                          KeyEventIs(key, KEY_ENTER, 0))) {
        if (act)
            LvPushCurrent(list, KeyEventIs(key, KEY_SPACE, 0) || leftToggles);
        return 0;
    }
    const bool up = KeyEventIs(key, KEY_UP, 1), down = KeyEventIs(key, KEY_DOWN, 1);
    if (!up && !down)
        return WidgetBaseEvent(list, event, arg, extra);
    if (!act)
        return 0;
    // Without a selectable row there is nothing to move, so the arrows scroll the view.
    if (!l->Selectable) {
        ListScrollTo(list, int(std::clamp<int64_t>(int64_t(l->TopRow) + (up ? -1 : 1), 0, INT32_MAX)));
        return 0;
    }
    if (l->Rows <= 0)
        return 0;
    // The arrows wrap: up from row 0 goes to the last row and down from the last to row 0. With no
    // current row, both start at row 0.
    int row;
    if (up)
        row = l->Current < 0 ? 0 : (l->Current == 0 ? l->Rows - 1 : l->Current - 1);
    else
        row = l->Current < 0 || l->Current >= l->Rows - 1 ? 0 : l->Current + 1;
    ListSetCurrent(list, row, 1);
    return 0;
}

// The type-ahead: the first row after the current one (when the current row starts with the
// letter) or from row 0, down to the last row, whose first letter matches.
void LvTypeAhead(Node* list, uint32_t character) {
    ListNode* l = AsList(list);
    const WChar typed[2] = {WChar(character & 0xFFFF), 0};
    if (!typed[0])
        return;
    auto matches = [&](int row) {
        WChar first[2] = {0, 0};
        // Room for one character and the terminator is enough, as only the first letter is
        // compared.
        ListGetCell(list, row, l->TypeAheadColumn, first, 2);
        first[1] = 0;
        return first[0] && StrCompareNoCase(first, typed) == 0;
    };
    // With Alpha, Beta and Bravo and the current row on Beta, typing b starts at row 2 and finds
    // Bravo. Typing it again starts past the end and changes nothing, as the search doesn't wrap.
    int from = 0;
    if (l->Current >= 0 && l->Current < l->Rows && matches(l->Current))
        from = l->Current + 1;
    for (int row = from; row < l->Rows; ++row)
        if (matches(row)) {
            ListSetCurrent(list, row, 1);
            return;
        }
}

}  // namespace

// Without a style all sizes stay 0. The other methods rely on that: ListRecalc then counts no
// visible rows, ListRowAt finds none and ListPaint draws none.
void ListMeasure(Node* list) {
    ListNode* l = AsList(list);
    l->ListStyle = l->Control.Style;
    l->Margin = l->BaseRowHeight = l->RowHeight = 0;
    if (!l->ListStyle)
        return;
    StyleTextSize size{0, 0};
    reinterpret_cast<const StyleVtable*>(l->ListStyle->Vtable)->MeasureText(l->ListStyle, u"x", &size);
    const int h = std::clamp(size.Height, 0, 0x7FFF);
    // A tenth of the text height but at least 1: a height of 20 gives margin 2 and rows of 24, a
    // height of 8 gives margin 1 and rows of 10.
    l->Margin = std::max(1, h / 10);
    l->BaseRowHeight = l->RowHeight = h + 2 * l->Margin;
}

// Brings the view back into range after the height or the row count changes. The order matters:
// the visible rows limit the top row, and both must be right before anyone is notified.
void ListRecalc(Node* list, int resetCurrent) {
    ListNode* l = AsList(list);
    const int height = std::max(0, WidgetHeight(list));
    // Only whole rows count: a height of 110 with rows of 24 gives 4, and the 14 left over is
    // filled as background.
    l->VisibleRows = l->BaseRowHeight > 0 ? height / l->BaseRowHeight : 0;
    l->RowHeight = l->BaseRowHeight;
    const int rows = std::max(0, l->Rows);
    l->VisibleRows = std::min(l->VisibleRows, rows);
    l->TopRow = std::max(0, std::min(l->TopRow, rows - l->VisibleRows));
    // For an empty list this yields -1, the value for no current row.
    l->Current = std::min(l->Current, rows - 1);
    if (resetCurrent && rows > 0 && l->Current < 0)
        l->Current = 0;
    // Current already holds this row, so the base version returns early, without scrolling or a
    // change event; LvChanged is sent below in any case.
    ListSetCurrent(list, l->Current, 0);
    WidgetInvalidateRect(list, nullptr);
    NodeNotify(list, UISA_SCROLLV);
    NodeNotify(list, UISA_SCROLLH);
    NodeNotify(list, UISA_PAGEV);
    NodeNotify(list, UISA_PAGEH);
    LvChanged(list);
}

// A negative count is taken as 0. The list is recalculated before UILV_ROWS is announced, so
// listeners find a valid top row and current row.
int ListSetRows(Node* list, int rows) {
    AsList(list)->Rows = std::max(0, rows);
    ListRecalc(list, 1);
    NodeNotify(list, UILV_ROWS);
    return 0;
}

// Returns 1 only if the top row really moved. The pen code and ListBaseSetCurrent depend on that
// to know whether the view has changed.
int ListScrollTo(Node* list, int top) {
    ListNode* l = AsList(list);
    const int highest = std::max(0, l->Rows - l->VisibleRows);
    top = LvClampRow(top, 0, highest);
    if (top == l->TopRow)
        return 0;
    l->TopRow = top;
    WidgetInvalidateRect(list, nullptr);
    NodeNotify(list, UISA_SCROLLV);
    return 1;
}

void ListBaseSetCurrent(Node* list, int row, int bringIntoView) {
    ListNode* l = AsList(list);
    row = std::max(-1, std::min(row, l->Rows - 1));
    if (bringIntoView && l->VisibleRows > 0 && row >= 0) {
        int scrolled = 0;
        if (row < l->TopRow)
            scrolled = ListScrollTo(list, row);
        else if (int64_t(row) >= int64_t(l->TopRow) + l->VisibleRows)
            scrolled = ListScrollTo(list, row - l->VisibleRows + 1);
        // The scroll has already invalidated the whole list, so the two rows need no repaint of
        // their own.
        if (scrolled) {
            l->Current = row;
            LvChanged(list);
            return;
        }
    }
    if (row == l->Current)
        return;
    // Both rows change style, so the old one is remembered for its repaint. A value of -1 is
    // harmless there, as ListRepaintRow skips rows out of view.
    const int old = l->Current;
    l->Current = row;
    ListRepaintRow(list, old);
    ListRepaintRow(list, row);
    LvChanged(list);
}

void ListSetScrollV(Node* list, const Fraction* position) {
    const ListNode* l = AsList(list);
    const int64_t n = std::max(0, l->Rows - l->VisibleRows);
    // The range is cut into n + 1 equal shares, one for each possible top row. With n = 90, 1/2
    // gives 91 / 2 = 45, and 45/90 from LvScrollVGet gives 45 again. The full 90/90 gives 91,
    // which the next line caps at 90.
    int64_t top = position->Den ? int64_t(position->Num) * (n + 1) / position->Den : 0;
    top = std::max<int64_t>(INT32_MIN, std::min(top, n));
    ListScrollTo(list, int(top));
}

int ListRowAt(Node* list, WidgetPoint point, int* onBody) {
    const ListNode* l = AsList(list);
    if (onBody)
        *onBody = 1;
    // The point is relative to the list. Negative values must be turned away here, because -5 / 20
    // rounds to 0 and would hit the top row; the row height test prevents a division by zero.
    if (point.X < 0 || point.Y < 0 || point.X >= WidgetWidth(list) || point.Y >= WidgetHeight(list) ||
        l->RowHeight <= 0)
        return -1;
    const int64_t row = int64_t(point.Y / l->RowHeight) + l->TopRow;
    if (row >= l->Rows)
        return -1;
    if (onBody && l->Multiple) {
        // onBody becomes 0 where a press means the check mark: the whole row with LROW_CHECK
        // alone, or only the first one and a half row heights if LROW_CHECKCOLUMN is set too.
        const int flags = ListRowFlags(list, int(row));
        if ((flags & LROW_CHECK) &&
            (!(flags & LROW_CHECKCOLUMN) || int64_t(point.X) * 2 <= int64_t(l->RowHeight) * 3))
            *onBody = 0;
    }
    return int(row);
}

// Returns 1 only when a check mark was toggled, and 0 both when the row was activated and when
// nothing happened. A row with LROW_CHECK, LROW_CHECKCOLUMN and LROW_ACTIVATE toggles on Space but
// activates on Enter.
int ListRowPush(Node* list, int row, int byKey, int explicitPush) {
    if (row < 0 || row >= AsList(list)->Rows)
        return 0;
    const int flags = ListRowFlags(list, row);
    if (!(!byKey && explicitPush && (flags & LROW_ACTIVATE))) {
        // A key toggles any checkable row. Other pushes do so only without LROW_CHECKCOLUMN, since
        // with it the mark has its own zone, handled in LvPen.
        if (((flags & LROW_CHECK) && byKey) || ((flags & LROW_CHECK) && !(flags & LROW_CHECKCOLUMN))) {
            ListSetChecked(list, row, !ListIsChecked(list, row));
            ListRepaintRow(list, row);
            return 1;
        }
        // A single tap on such a row only makes it current; a double click or a key push goes on
        // to activate it.
        if ((flags & LROW_NOTAP) && !explicitPush)
            return 0;
    }
    ListActivate(list, row);
    return 0;
}

void ListRepaintRow(Node* list, int row) {
    const ListNode* l = AsList(list);
    if (row < l->TopRow || int64_t(row) >= int64_t(l->TopRow) + l->VisibleRows)
        return;
    const WidgetNode* w = AsWidget(list);
    // LvRowRect gives parent coordinates, while the invalidated rectangle is relative to the list,
    // so the list's own position is taken off.
    const WidgetRect r = RectOffset(LvRowRect(list, row), -w->Left, -w->Top);
    WidgetInvalidateRect(list, &r);
}

void ListPaint(Node* list, Painter* painter, const WidgetRect* clip) {
    const ListNode* l = AsList(list);
    WChar text[LIST_CELL_CHARS];
    const WidgetNode* w = AsWidget(list);
    int64_t bottom = w->Top;
    if (l->RowHeight > 0) {
        const int64_t last = std::min<int64_t>(int64_t(l->TopRow) + l->VisibleRows, l->Rows);
        for (int64_t row = l->TopRow; row < last; ++row) {
            const WidgetRect rect = LvRowRect(list, int(row));
            if (rect.Top >= clip->Bottom)
                break;
            bottom = rect.Bottom;
            WidgetRect part;
            if (RectIntersect(&part, rect, *clip))
                LvPaintRow(list, painter, *clip, int(row), rect, text);
        }
        // Computed from the row count because the loop may have stopped early at the clip. With
        // the list at 10 and 4 rows of 24, the rows end at 106.
        bottom = w->Top + (last - l->TopRow) * int64_t(l->RowHeight);
    }
    Node* saved = painter->Style;
    if (l->ListStyle)
        painter->Style = l->ListStyle;
    // If the rows reach past the clip, the clamp makes this empty and nothing is filled over them.
    const WidgetRect rest{clip->Left, int32_t(std::clamp<int64_t>(bottom, clip->Top, clip->Bottom)), clip->Right,
                          clip->Bottom};
    if (!RectEmpty(rest))
        LvFill(painter, rest, *clip);
    painter->Style = saved;
    // The base paints last, on top of the rows and with the caller's style restored.
    WidgetBasePaint(list, painter, clip);
}

int ListEvent(Node* list, int event, intptr_t arg, void* extra) {
    ListNode* l = AsList(list);
    switch (event) {
    case WEVENT_PENDOWN:
    case WEVENT_PENUP:
    case WEVENT_PENMOVE:
    case WEVENT_PENCANCEL:
        return LvPen(list, event, reinterpret_cast<const PenEvent*>(arg));
    case WEVENT_KEYUP:
    case WEVENT_KEYDOWN:
    case WEVENT_HOTKEY:
        return LvKey(list, event, arg, extra);
    case WEVENT_WHEEL:
        if (const auto* pen = reinterpret_cast<const PenEvent*>(arg))
            ListScrollTo(list, int(std::clamp<int64_t>(int64_t(l->TopRow) + pen->Wheel, INT32_MIN, INT32_MAX)));
        return 0;
    case WEVENT_CHAR:
        if (const auto* key = reinterpret_cast<const KeyEvent*>(arg))
            LvTypeAhead(list, key->Key);
        return 0;
    default:
        return WidgetBaseEvent(list, event, arg, extra);
    }
}

// Declares one saved style parameter, limited to CLASS_UISY nodes and stored straight in a
// ListNode field. A field left null is allowed for, as LvRowStyle falls back to the list's style.
#define UILV_STYLE(id, name, field)                                                           \
    NM_PARAM(id, TYPE_NODE | PFLAG_SAVE), NM_NAME(id, name), NM_CLASSFILTER(id, CLASS_UISY), \
        NM_STORE(id, TYPE_NODE, ListNode, field)

// CLASS_UILV is abstract: its ListVtable slots hold the do-nothing versions above, for concrete
// lists to replace. Multiple, the check images and the styles are marked to be saved, but Rows
// isn't. CLASS_UILH adds only a saved reference to a list.
const NodeMeta ListViewClassTable[] = {
    NM_CLASS(CLASS_UILV),
    NM_SIZE(sizeof(ListNode)),
    NM_VTABLESIZE(sizeof(ListVtable)),
    NM_FLAGS(CFLAG_ABSTRACT | CFLAG_NODUMP),
    NM_CREATE(LvCreate),
    NM_SLOT(WidgetVtable, Event, ListEvent),
    NM_SLOT(WidgetVtable, Paint, ListPaint),
    NM_SLOT(WidgetVtable, SetRect, LvSetRect),
    NM_SLOT(WidgetVtable, SetDetached, LvSetDetached),
    NM_SLOT(ListVtable, ColumnWidth, LvColumnWidth),
    NM_SLOT(ListVtable, IsChecked, LvIsChecked),
    NM_SLOT(ListVtable, SetChecked, LvSetChecked),
    NM_SLOT(ListVtable, GetCell, LvGetCell),
    NM_SLOT(ListVtable, Activate, LvActivate),
    NM_SLOT(ListVtable, RowFlags, LvRowFlags),
    NM_SLOT(ListVtable, SetCurrent, ListBaseSetCurrent),
    NM_GET(UISA_SCROLLV, LvScrollVGet),
    NM_SET(UISA_SCROLLV, LvScrollVSet),
    NM_GET(UISA_PAGEV, LvPageVGet),
    NM_ACTION(UISA_SCROLLUP, LvScrollUp),
    NM_ACTION(UISA_SCROLLDOWN, LvScrollDown),
    NM_PARAM(UILV_ROWS, TYPE_INT | PFLAG_NOTIFY),
    NM_NAME(UILV_ROWS, u"Rows"),
    NM_SET(UILV_ROWS, LvRowsSet),
    NM_STORE(UILV_ROWS, TYPE_INT, ListNode, Rows),
    NM_PARAM(UILV_MULTIPLE, TYPE_BOOL | PFLAG_SAVE | PFLAG_NOTIFY),
    NM_NAME(UILV_MULTIPLE, u"Multiple"),
    NM_STORE(UILV_MULTIPLE, TYPE_BOOL, ListNode, Multiple),
    NM_ONCHANGE(UILV_MULTIPLE, LvMultipleChanged),
    NM_PARAM(UILV_CHECKED, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UILV_CHECKED, u"Checked"),
    NM_STORE(UILV_CHECKED, TYPE_NODE, ListNode, Checked),
    NM_PARAM(UILV_UNCHECKED, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UILV_UNCHECKED, u"UnChecked"),
    NM_STORE(UILV_UNCHECKED, TYPE_NODE, ListNode, UnChecked),
    UILV_STYLE(UILV_STYLE_SELECTED, u"Style_Selected", StyleSelected),
    UILV_STYLE(UILV_STYLE_FOCUS, u"Style_Focus", StyleFocus),
    UILV_STYLE(UILV_STYLE_PUSHED, u"Style_Pushed", StylePushed),
    UILV_STYLE(UILV_STYLE_STANDOUT, u"Style_StandOut", StyleStandOut),
    NM_PARAM(UILV_NONE, TYPE_EVENT | PFLAG_COMMAND),
    NM_NAME(UILV_NONE, u"None"),
    NM_ACTION(UILV_NONE, LvNone),
    NM_PARAM(UILV_ALL, TYPE_EVENT | PFLAG_COMMAND),
    NM_NAME(UILV_ALL, u"All"),
    NM_ACTION(UILV_ALL, LvAll),
    NM_PARAM(UILV_PUSH, TYPE_EVENT | PFLAG_COMMAND),
    NM_NAME(UILV_PUSH, u"Push"),
    NM_ACTION(UILV_PUSH, LvPush),
    NM_END_NEXT(CLASS_UISA),

    NM_CLASS(CLASS_UILH),
    NM_FLAGS(CFLAG_ABSTRACT | CFLAG_NODUMP),
    NM_PARAM(UILH_LIST, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UILH_LIST, u"List"),
    NM_CLASSFILTER(UILH_LIST, CLASS_UILV),
    NM_STORE_DATA(UILH_LIST, TYPE_NODE),
    NM_END(CLASS_UIBT),
};
