// UIGR, the grid: a scroll area that places its children in cells of columns and rows sized by
// the children's minimum sizes, shares the room left among flexible columns and rows, and
// scrolls by whole columns and rows. UIMB, the menu bar, is a grid of one row with a copy of a
// skin template per item of a menu.
#pragma once

#include <cstdint>

#include "nuvoui/scroll_area.h"
#include "runtime/array.h"

inline constexpr FourCC CLASS_UIGR = FCC("UIGR");
inline constexpr FourCC CLASS_UIMB = FCC("UIMB");

enum : int {
    UIGR_HUNIFORM = 0x230,
    UIGR_VUNIFORM = 0x231,
    UIMB_MENU = 0x200,
    UIMB_MENUITEM = 0x201,
    UIMB_AUTOHIDE = 0x202,
    // The menu item a copy of the MenuItem template shows.
    MENUITEM_COPY_MENU = 0x200,
};
inline constexpr uint32_t WFLAG_HUNIFORM = 0x4000000;
inline constexpr uint32_t WFLAG_VUNIFORM = 0x2000000;

enum : int16_t { TRACK_EMPTY = 0, TRACK_FIXED = 1, TRACK_FLEXIBLE = 2 };

struct GridTrackEntry {
    int32_t Start;   // a position within the track, in pixels
    int16_t Kind;    // TRACK_*
    int16_t Unused;
};

// The columns or the rows.
struct GridTrack {
    int32_t Count;
    int32_t FlexCount;
    Array Entries;       // Count + 1 GridTrackEntry; the last holds the end position
    int32_t FixedTotal;
    int32_t Extent;      // the end position after the distribution
    int32_t Scroll;      // the view's offset in pixels
};

struct GridCell {
    Node* Widget;
    uint16_t Column;
    uint16_t Row;
};

struct GridNode {
    ControlNode Control;
    GridTrack Columns;
    GridTrack Rows;
    Array Cells;   // GridCell
};

struct MenuBarNode {
    GridNode Grid;
    Node* Menu;       // UIME, or null: the window's
    Node* MenuItem;   // UITE
    int32_t AutoHide; // ticks; 0 never
};

// UIGR; UIMB.
extern const NodeMeta GridClassTable[];
extern const NodeMeta MenuBarClassTable[];

inline GridNode* AsGrid(Node* node) { return reinterpret_cast<GridNode*>(node); }

// Replaces the widget of the cell at (column, row), else adds a cell.
int GridSetCell(Node* grid, Node* widget, int column, int row);
Node* GridGetCell(Node* grid, int column, int row);
// Removes the row's cells (deleting their widgets) and moves the rows below up by one; 1 when
// something was removed.
int GridDeleteRow(Node* grid, int row);
// Sizes both tracks from the cells for a grid of that size (before distribution).
void GridMeasure(Node* grid, int width, int height);
// Shares the room left among the flexible entries.
void GridDistribute(GridTrack* track, int extent);
void GridScrollTo(Node* grid, int x, int y);
// Scrolls by whole columns and rows.
void GridScrollBy(Node* grid, int columns, int rows);
