// UILV, the list view: the abstract base of every row list (file list, playlist, hot-key list,
// enumeration list, library browsers). It draws rows of equal height, each with an optional
// check mark and cells of text or images, keeps a current row, scrolls, follows pen, keys and
// the wheel, and jumps to a row by its first letter. It keeps no row data: derived lists
// answer for each row through the seven list operations, asked when painting.
//
// UILH, a button class that only declares List, for buttons that belong to a list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nuvoui/scroll_area.h"
#include "runtime/fraction.h"

inline constexpr FourCC CLASS_UILV = FCC("UILV");
inline constexpr FourCC CLASS_UILH = FCC("UILH");

enum : int {
    UILV_CHECKED = 0x220,        // widget drawn for a set check mark, saved
    UILV_UNCHECKED = 0x221,
    UILV_STYLE_SELECTED = 0x222,
    UILV_STYLE_PUSHED = 0x223,
    UILV_STYLE_FOCUS = 0x224,
    UILV_ROWS = 0x226,           // int, notifies
    UILV_ALL = 0x227,            // command: every row checked
    UILV_NONE = 0x228,           // command: no row checked
    UILV_MULTIPLE = 0x229,       // bool, saved, notifies: rows carry check marks
    UILV_STYLE_STANDOUT = 0x22A,
    UILV_PUSH = 0x22B,           // command: push the current row
    UILH_LIST = 0x218,
};

// Row flags, the answer of ListRowFlags.
enum : int {
    LROW_CHECK = 0x1,         // the row has a check mark
    LROW_CHECKCOLUMN = 0x2,   // the pen toggles it only in the check-mark column
    LROW_NOTAP = 0x4,         // a single tap does not activate; the focus style stays while pressed
    LROW_SELECTED = 0x8,
    LROW_STANDOUT = 0x20,
    LROW_ACTIVATE = 0x40,     // a double tap or push activates even with a check mark
};

// The capacity, in characters, of the cell text buffer of a paint.
inline constexpr size_t LIST_CELL_CHARS = 520;

struct ListNode {
    ControlNode Control;
    int32_t Rows;
    int32_t Columns;
    int32_t Current;            // -1 for none
    int32_t PenOnRowBody;
    int32_t Scrolled;
    int32_t DoubleClick;
    int32_t TopRow;
    int32_t VisibleRows;
    int32_t Multiple;
    int32_t Selectable;
    int32_t NoLeftToggle;
    int32_t RowHeight;
    int32_t BaseRowHeight;
    int32_t Margin;
    int32_t TypeAheadColumn;
    Node* Checked;
    Node* UnChecked;
    Node* ListStyle;            // the list's Style, cached at attach
    Node* StyleSelected;
    Node* StyleFocus;
    Node* StylePushed;
    Node* StyleStandOut;
};

// The list operations, after the control base's.
using ListColumnWidthFn = int (*)(Node* list, int column, int row, Node* style);
using ListRowFn = int (*)(Node* list, int row);
using ListSetCheckedFn = void (*)(Node* list, int row, int on);
using ListGetCellFn = Node* (*)(Node* list, int row, int column, WChar* text, size_t capacity);
using ListActivateFn = void (*)(Node* list, int row);
using ListSetCurrentFn = void (*)(Node* list, int row, int bringIntoView);
struct ListVtable {
    ControlVtable Base;
    ListColumnWidthFn ColumnWidth;   // pixels; 0 = to the right edge
    ListRowFn IsChecked;
    ListSetCheckedFn SetChecked;
    ListGetCellFn GetCell;           // writes the cell's text (terminated, cut); an image or null
    ListActivateFn Activate;
    ListRowFn RowFlags;
    ListSetCurrentFn SetCurrent;
};

// UILV (abstract) and UILH (abstract).
extern const NodeMeta ListViewClassTable[];

inline ListNode* AsList(Node* node) { return reinterpret_cast<ListNode*>(node); }
inline const ListVtable* ListGetVtable(const Node* node) {
    return reinterpret_cast<const ListVtable*>(node->Vtable);
}
inline int ListColumnWidth(Node* l, int column, int row, Node* style) {
    return ListGetVtable(l)->ColumnWidth(l, column, row, style);
}
inline int ListIsChecked(Node* l, int row) { return ListGetVtable(l)->IsChecked(l, row); }
inline void ListSetChecked(Node* l, int row, int on) { ListGetVtable(l)->SetChecked(l, row, on); }
inline Node* ListGetCell(Node* l, int row, int column, WChar* text, size_t capacity) {
    return ListGetVtable(l)->GetCell(l, row, column, text, capacity);
}
inline void ListActivate(Node* l, int row) { ListGetVtable(l)->Activate(l, row); }
inline int ListRowFlags(Node* l, int row) { return ListGetVtable(l)->RowFlags(l, row); }
inline void ListSetCurrent(Node* l, int row, int bringIntoView) {
    ListGetVtable(l)->SetCurrent(l, row, bringIntoView);
}

// The row metrics from the list's style ("x" measured: margin a tenth of its height, at least
// 1; the row that height plus two margins); all 0 without a style.
void ListMeasure(Node* list);
// Keeps the visible rows, the top row and the current row consistent with Rows and the
// height; resetCurrent makes row 0 current when there was none. Repaints and notifies.
void ListRecalc(Node* list, int resetCurrent);
// 1 when it scrolled.
int ListScrollTo(Node* list, int top);
// UILV's ListSetCurrent.
void ListBaseSetCurrent(Node* list, int row, int bringIntoView);
// ScrollV's set: {position, maximum}.
void ListSetScrollV(Node* list, const Fraction* position);
// The row under a point in the list's own coordinates, or -1; onBody 0 when on a check mark.
int ListRowAt(Node* list, WidgetPoint point, int* onBody);
// 1 when it toggled a check mark.
int ListRowPush(Node* list, int row, int byKey, int explicitPush);
// Sets Rows (as the parameter does).
int ListSetRows(Node* list, int rows);
void ListRepaintRow(Node* list, int row);
void ListPaint(Node* list, Painter* painter, const WidgetRect* clip);
int ListEvent(Node* list, int event, intptr_t arg, void* extra);
