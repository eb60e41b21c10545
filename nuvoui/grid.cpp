// UIGR, the grid: cells placed by column and row, its tracks measured, distributed and scrolled.
#include "nuvoui/grid.h"

#include <algorithm>
#include <vector>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "framework/node_tree.h"
#include "nuvoui/menu.h"
#include "nuvoui/template.h"
#include "nuvoui/timer.h"
#include "nuvoui/window_base.h"
#include "runtime/errors.h"
#include "runtime/fraction.h"

namespace {

// Keeps a flat list of cells, each tying a widget to a column and a row, and turns it into pixel
// rectangles. A layout pass runs GridMeasure, which rebuilds both tracks from the cells, then
// GridDistribute, which widens the flexible entries and sets the extent, and then clamps the
// scroll offsets and places the widgets. The order matters: distribution shifts the starts just
// measured, and the scroll limit comes from the extent. Wheel, scroll actions, fractions and show
// requests all end in GridScrollTo, which stores clamped offsets and, when they changed, requests
// the layout that moves the widgets.
GridCell* GrCells(Node* grid) { return ArrayBegin<GridCell>(&AsGrid(grid)->Cells); }
size_t GrCellCount(Node* grid) { return ArrayCount<GridCell>(&AsGrid(grid)->Cells); }
GridTrackEntry* GrEntries(GridTrack* t) { return ArrayBegin<GridTrackEntry>(&t->Entries); }

// Names UIGR rather than the node's own class, so that a node of a class derived from the grid
// also gets the table above the grid and GrRemoveChild does not reach itself again.
const TreeVtable* GrSuperTree(Node* node) {
    return reinterpret_cast<const TreeVtable*>(NodeGetSuper(node, CLASS_UIGR));
}

int32_t GrSaturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Zero when the content fits the view, so the result can serve as the upper bound of a clamp that
// starts at 0.
int GrMaxScroll(const GridTrack& t, int view) { return std::max(0, t.Extent - view); }

// Makes the track's Count + 1 entries from the sizes (negative: flexible, 0 empty).
void GrFinishTrack(GridTrack* t, const std::vector<int32_t>& sizes) {
    t->FlexCount = 0;
    t->FixedTotal = 0;
    ArrayClear(&t->Entries);
    if (!ArraySetSize(&t->Entries, (sizes.size() + 1) * sizeof(GridTrackEntry), 0)) {
        // With no entries the count must drop to 0 too: GrLayout, GrStepScroll and GrShowScroll
        // test it before they index the entries.
        t->Count = 0;
        return;
    }
    GridTrackEntry* e = GrEntries(t);
    int64_t at = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        e[i].Start = GrSaturate(at);
        e[i].Unused = 0;
        if (sizes[i] == 0) {
            e[i].Kind = TRACK_EMPTY;
        } else if (sizes[i] < 0) {
            e[i].Kind = TRACK_FLEXIBLE;
            ++t->FlexCount;
        } else {
            e[i].Kind = TRACK_FIXED;
            at += sizes[i];
            t->FixedTotal = GrSaturate(int64_t(t->FixedTotal) + sizes[i]);
        }
    }
    // The closing entry gives the last column or row an end, so the size of entry i is always the
    // start of i + 1 less its own.
    e[sizes.size()] = {GrSaturate(at), TRACK_EMPTY, 0};
}

// The entry that holds the position: the first whose next start lies beyond it; Count when
// none does.
int GrEntryAt(GridTrack* t, int64_t position) {
    const GridTrackEntry* e = GrEntries(t);
    for (int i = 0; i < t->Count; ++i)
        if (e[i + 1].Start > position)
            return i;
    return t->Count;
}

// A scroll offset for the step of whole entries from the one that holds the view's start.
int GrStepScroll(GridTrack* t, int step) {
    if (t->Count <= 0 || !step)
        return t->Scroll;
    // With rows of 40 and an offset of 110, entry 2 holds the view's start; a step of -1 gives
    // entry 1 and the offset 40. Stepping past the last entry gives the end position, which
    // GridScrollTo cuts to the largest offset.
    const int64_t i = std::clamp<int64_t>(int64_t(GrEntryAt(t, t->Scroll)) + step, 0, t->Count);
    return GrEntries(t)[i].Start;
}

// The offset that shows [start, end) of the view's coordinates in whole entries.
int GrShowScroll(GridTrack* t, int start, int end, int view) {
    if (t->Count <= 0)
        return t->Scroll;
    const GridTrackEntry* e = GrEntries(t);
    if (start < 0)
        return e[GrEntryAt(t, int64_t(start) + t->Scroll)].Start;
    if (end > view) {
        // The smallest offset that brings the end into view, rounded up to an entry's start. With
        // rows of 40, a view of 100, offset 0 and end 130, it is 30 and the result is 40.
        const int64_t want = int64_t(end) + t->Scroll - view;
        for (int i = 0; i <= t->Count; ++i)
            if (e[i].Start >= want)
                return e[i].Start;
        return e[t->Count].Start;
    }
    return t->Scroll;
}

void GrDelete(Node* grid) {
    GridNode* g = AsGrid(grid);
    ArrayFree(&g->Columns.Entries);
    ArrayFree(&g->Rows.Entries);
    ArrayFree(&g->Cells);
}

// Drops the cell along with the child, so that later measuring and placing do not reach a widget
// that has left the grid. The other cells keep their column and row.
void GrRemoveChild(Node* grid, Node* child) {
    GrSuperTree(grid)->RemoveChild(grid, child);
    for (size_t i = 0; i < GrCellCount(grid); ++i)
        if (GrCells(grid)[i].Widget == child) {
            ArrayRemove(&AsGrid(grid)->Cells, i * sizeof(GridCell), sizeof(GridCell));
            break;
        }
}

void GrLayout(Node* grid) {
    GridNode* g = AsGrid(grid);
    const int width = WidgetWidth(grid), height = WidgetHeight(grid);
    GridMeasure(grid, width, height);
    if (g->Columns.Count > 0 && g->Rows.Count > 0) {
        // Distribution adds to the starts, so it needs the fresh entries of the GridMeasure above;
        // a second run on the same entries would widen the flexible ones twice.
        GridDistribute(&g->Columns, width);
        GridDistribute(&g->Rows, height);
        // The content may have shrunk or the view grown since the last pass, leaving the old
        // offset beyond the new limit. This must follow the distribution, which sets Extent.
        g->Columns.Scroll = std::clamp(g->Columns.Scroll, 0, GrMaxScroll(g->Columns, width));
        g->Rows.Scroll = std::clamp(g->Rows.Scroll, 0, GrMaxScroll(g->Rows, height));
        NodeNotify(grid, UISA_SCROLLV);
        NodeNotify(grid, UISA_SCROLLH);
        NodeNotify(grid, UISA_PAGEV);
        NodeNotify(grid, UISA_PAGEH);
        // The cells may change while widgets are placed: work on a copy.
        const std::vector<GridCell> cells(GrCells(grid), GrCells(grid) + GrCellCount(grid));
        const GridTrackEntry* cols = GrEntries(&g->Columns);
        const GridTrackEntry* rows = GrEntries(&g->Rows);
        for (const GridCell& c : cells) {
            WidgetNode* w = AsWidget(c.Widget);
            w->Flags = (w->Flags & ~WFLAG_ALIGN_MASK) | (uint32_t(ALIGN_CUSTOM) << WFLAG_ALIGN_SHIFT);
            // The copy is taken after the notifications, so a cell added since the measure could
            // lie outside the tracks. An index below Count also keeps the + 1 reads below within
            // the closing entry.
            if (WidgetHas(c.Widget, WFLAG_SKIP) || c.Column >= g->Columns.Count ||
                c.Row >= g->Rows.Count)
                continue;
            const WidgetRect r{cols[c.Column].Start - g->Columns.Scroll, rows[c.Row].Start - g->Rows.Scroll,
                               cols[c.Column + 1].Start - g->Columns.Scroll,
                               rows[c.Row + 1].Start - g->Rows.Scroll};
            WidgetSetRect(c.Widget, &r);
        }
    }
    WidgetBaseLayout(grid);
}

void GrGetMinSize(Node* grid, WidgetSize* size) {
    GridNode* g = AsGrid(grid);
    if (!WidgetHas(grid, WFLAG_SKIP)) {
        // Measures again only while a layout is pending; otherwise the totals of the last measure
        // are used. A negative available size counts as 0.
        if (WidgetHas(grid, WFLAG_LAYOUT))
            GridMeasure(grid, std::max(0, size->AvailWidth), std::max(0, size->AvailHeight));
        // One flexible column is enough to leave the width as the caller passed it, because
        // FixedTotal then covers only part of the columns.
        if (g->Columns.FlexCount == 0)
            size->Width = std::max(size->Width, g->Columns.FixedTotal);
        if (g->Rows.FlexCount == 0)
            size->Height = std::max(size->Height, g->Rows.FixedTotal);
    }
    WidgetBaseGetMinSize(grid, size);
}

int GrEvent(Node* grid, int event, intptr_t arg, void* extra) {
    GridNode* g = AsGrid(grid);
    if (event == WEVENT_WHEEL) {
        const auto* pen = reinterpret_cast<const PenEvent*>(arg);
        if (!pen)
            return ERR_INVALIDPARAM;
        // One whole row per click; a long run of clicks stops once the end is reached.
        const int64_t clicks = pen->Wheel;
        // Widened to 64 bits before the sign is turned, so the most negative count does not
        // overflow. The cap of Count + 1 bounds the loop: with 5 rows, 1000 clicks make 6 steps.
        const int steps = int(std::min<int64_t>(clicks < 0 ? -clicks : clicks, int64_t(g->Rows.Count) + 1));
        for (int i = 0; i < steps; ++i)
            GridScrollBy(grid, 0, clicks > 0 ? 1 : -1);
        return 0;
    }
    if (event == WEVENT_SHOWRECT) {
        const auto* r = reinterpret_cast<const WidgetRect*>(arg);
        if (!r)
            return ERR_INVALIDPARAM;
        // The rectangle is in view coordinates, as placed by GrLayout with the offset subtracted;
        // GrShowScroll adds the offset back before it searches the entries.
        const int x = GrShowScroll(&g->Columns, r->Left, r->Right, WidgetWidth(grid));
        const int y = GrShowScroll(&g->Rows, r->Top, r->Bottom, WidgetHeight(grid));
        GridScrollTo(grid, x, y);
        return 0;
    }
    return WidgetBaseEvent(grid, event, arg, extra);
}

// ScrollV and ScrollH: {offset, largest offset}; PageV and PageH: {view, extent}.
int GrPositionGet(Node* grid, int id, void* out, size_t size) {
    GridNode* g = AsGrid(grid);
    const bool vertical = id == UISA_SCROLLV || id == UISA_PAGEV;
    const GridTrack& t = vertical ? g->Rows : g->Columns;
    const int view = vertical ? WidgetHeight(grid) : WidgetWidth(grid);
    Fraction f{};
    if (id == UISA_SCROLLV || id == UISA_SCROLLH)
        f = {t.Scroll, GrMaxScroll(t, view)};
    else if (t.Extent <= 0)
        f = {1, 1};
    else
        f = {std::min(view, t.Extent), t.Extent};
    return ParamCopyOut(out, size, f);
}

int GrScrollSet(Node* grid, int id, const void* in, size_t size) {
    GridNode* g = AsGrid(grid);
    Fraction f{};
    if (int r = ParamCopyIn(&f, in, size))
        return r;
    const bool vertical = id == UISA_SCROLLV;
    const GridTrack& t = vertical ? g->Rows : g->Columns;
    const int span = GrMaxScroll(t, vertical ? WidgetHeight(grid) : WidgetWidth(grid));
    // Scales the fraction to the scrollable span: 1/2 with an extent of 300 and a view of 100
    // gives 100. A zero denominator, which the getter returns when everything fits, means offset
    // 0. Values outside the span are clamped by GridScrollTo.
    const int offset = f.Den == 0 ? 0 : GrSaturate(int64_t(f.Num) * span / f.Den);
    if (vertical)
        GridScrollTo(grid, g->Columns.Scroll, offset);
    else
        GridScrollTo(grid, offset, g->Rows.Scroll);
    return 0;
}

int GrScrollUp(Node* grid) { return GridScrollBy(grid, 0, -1), 0; }
int GrScrollDown(Node* grid) { return GridScrollBy(grid, 0, 1), 0; }
int GrScrollLeft(Node* grid) { return GridScrollBy(grid, -1, 0), 0; }
int GrScrollRight(Node* grid) { return GridScrollBy(grid, 1, 0), 0; }

int GrUniformChanged(Node* grid) {
    LayoutRequest(grid, 2);
    return 0;
}

}  // namespace

int GridSetCell(Node* grid, Node* widget, int column, int row) {
    // Cells store their position in 16 bits; a larger index would wrap and land on another cell.
    if (column < 0 || row < 0 || column > UINT16_MAX || row > UINT16_MAX)
        return ERR_INVALIDPARAM;
    // Searching first keeps one cell per position, which GridGetCell relies on when it returns the
    // first match.
    for (size_t i = 0; i < GrCellCount(grid); ++i) {
        GridCell& c = GrCells(grid)[i];
        if (c.Column == column && c.Row == row) {
            c.Widget = widget;
            LayoutRequest(grid, 2);
            return 0;
        }
    }
    const GridCell cell{widget, uint16_t(column), uint16_t(row)};
    if (!ArrayAppend(&AsGrid(grid)->Cells, &cell, sizeof(cell), 0))
        return ERR_OUTOFMEMORY;
    LayoutRequest(grid, 2);
    return 0;
}

Node* GridGetCell(Node* grid, int column, int row) {
    for (size_t i = 0; i < GrCellCount(grid); ++i) {
        const GridCell& c = GrCells(grid)[i];
        if (c.Column == column && c.Row == row)
            return c.Widget;
    }
    return nullptr;
}

int GridDeleteRow(Node* grid, int row) {
    std::vector<Node*> removed;
    for (size_t i = 0; i < GrCellCount(grid);) {
        GridCell& c = GrCells(grid)[i];
        if (c.Row == row) {
            removed.push_back(c.Widget);
            ArrayRemove(&AsGrid(grid)->Cells, i * sizeof(GridCell), sizeof(GridCell));
            // The removal moves the next cell into slot i, so the index must stay or that cell
            // would be passed over.
            continue;
        }
        if (c.Row > row)
            --c.Row;
        ++i;
    }
    // The widgets are deleted only after the loop, when their cells are gone, so a deletion that
    // changes the cell list cannot disturb the walk above.
    for (Node* w : removed)
        NodeDelete(w);
    if (!removed.empty())
        LayoutRequest(grid, 2);
    return removed.empty() ? 0 : 1;
}

void GridMeasure(Node* grid, int width, int height) {
    GridNode* g = AsGrid(grid);
    int columns = 0, rows = 0;
    for (size_t i = 0; i < GrCellCount(grid); ++i) {
        // Counts come from the highest index, not from the number of cells: cells in columns 0 and
        // 3 make four columns, with 1 and 2 empty and of no width.
        columns = std::max(columns, GrCells(grid)[i].Column + 1);
        rows = std::max(rows, GrCells(grid)[i].Row + 1);
    }
    g->Columns.Count = columns;
    g->Rows.Count = rows;
    const bool hUniform = WidgetHas(grid, WFLAG_HUNIFORM), vUniform = WidgetHas(grid, WFLAG_VUNIFORM);
    const int w = columns > 0 ? width / columns : width;
    const int h = rows > 0 ? height / rows : height;
    std::vector<int32_t> colSizes(size_t(columns), 0), rowSizes(size_t(rows), 0);
    // One negative size makes the whole track flexible for good, whatever cells follow; otherwise
    // the largest cell decides. Sizes 20, -1, 50 give -1, while 20, 50 give 50.
    auto widen = [](int32_t& track, int32_t cell) {
        if (cell < 0)
            track = -1;
        else if (track >= 0)
            track = std::max(track, cell);
    };
    for (size_t i = 0; i < GrCellCount(grid); ++i) {
        const GridCell c = GrCells(grid)[i];
        // Both sizes start at -1, so an axis that stays unset makes its track flexible.
        WidgetSize size{-1, -1, w, h};
        if (!(hUniform && vUniform))
            WidgetGetMinSize(c.Widget, &size);
        // With only HUniform set, each cell's column gets the fixed share w: 100 pixels over 3
        // columns give 33 each. With both flags the widgets are not asked, and the sizes of -1
        // make the occupied columns and rows flexible, to be shared out by GridDistribute.
        widen(colSizes[c.Column], hUniform && !vUniform ? w : size.Width);
        widen(rowSizes[c.Row], vUniform && !hUniform ? h : size.Height);
    }
    GrFinishTrack(&g->Columns, colSizes);
    GrFinishTrack(&g->Rows, rowSizes);
}

void GridDistribute(GridTrack* t, int extent) {
    GridTrackEntry* e = GrEntries(t);
    if (t->FlexCount > 0) {
        // When the fixed entries already exceed the extent the share is 0 and the track scrolls
        // instead. The division drops the remainder, so a few pixels may stay free at the end.
        const int share = int(std::max<int64_t>(0, (int64_t(extent) - t->FixedTotal) / t->FlexCount));
        int64_t moved = 0;
        for (int i = 0; i <= t->Count; ++i) {
            // Each start moves by the shares of the flexible entries before it, the closing entry
            // included. Starts 0, 50, 50 and end 80, with the middle entry flexible and an extent
            // of 200, become 0, 50, 170 and 200.
            e[i].Start = GrSaturate(e[i].Start + moved);
            if (i < t->Count && e[i].Kind == TRACK_FLEXIBLE)
                moved += share;
        }
    }
    t->Extent = ArrayCount<GridTrackEntry>(&t->Entries) ? e[t->Count].Start : 0;
}

void GridScrollTo(Node* grid, int x, int y) {
    GridNode* g = AsGrid(grid);
    const int oldX = g->Columns.Scroll, oldY = g->Rows.Scroll;
    g->Columns.Scroll = std::clamp(x, 0, GrMaxScroll(g->Columns, WidgetWidth(grid)));
    g->Rows.Scroll = std::clamp(y, 0, GrMaxScroll(g->Rows, WidgetHeight(grid)));
    // Widget positions include the offset, so a change needs a new layout, which also sends the
    // scroll notifications. An unchanged offset costs nothing, as when scrolling on at either end.
    if (g->Columns.Scroll != oldX || g->Rows.Scroll != oldY) {
        LayoutRequest(grid, 2);
        WidgetInvalidateRect(grid, nullptr);
    }
}

void GridScrollBy(Node* grid, int columns, int rows) {
    GridNode* g = AsGrid(grid);
    GridScrollTo(grid, GrStepScroll(&g->Columns, columns), GrStepScroll(&g->Rows, rows));
}

// The bit lives in the widget's Flags, where GridMeasure reads it; a change alters the track sizes
// and so requests a layout.
#define UIGR_BIT(id, name, bit)                                                               \
    NM_PARAM(id, TYPE_BIT | PFLAG_SAVE), NM_NAME(id, name), NM_MASK(id, bit),                 \
        NM_STORE(id, TYPE_BIT, WidgetNode, Flags), NM_ONCHANGE(id, GrUniformChanged)

const NodeMeta GridClassTable[] = {
    NM_CLASS(CLASS_UIGR),
    NM_SIZE(sizeof(GridNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"grid"),
    NM_DELETE(GrDelete),
    NM_SLOT(TreeVtable, RemoveChild, GrRemoveChild),
    NM_SLOT(WidgetVtable, Event, GrEvent),
    NM_SLOT(WidgetVtable, GetMinSize, GrGetMinSize),
    NM_SLOT(WidgetVtable, Layout, GrLayout),
    NM_GET(UISA_SCROLLH, GrPositionGet),
    NM_SET(UISA_SCROLLH, GrScrollSet),
    NM_GET(UISA_SCROLLV, GrPositionGet),
    NM_SET(UISA_SCROLLV, GrScrollSet),
    NM_GET(UISA_PAGEH, GrPositionGet),
    NM_GET(UISA_PAGEV, GrPositionGet),
    NM_ACTION(UISA_SCROLLUP, GrScrollUp),
    NM_ACTION(UISA_SCROLLDOWN, GrScrollDown),
    NM_ACTION(UISA_SCROLLLEFT, GrScrollLeft),
    NM_ACTION(UISA_SCROLLRIGHT, GrScrollRight),
    UIGR_BIT(UIGR_HUNIFORM, u"HUniform", WFLAG_HUNIFORM),
    UIGR_BIT(UIGR_VUNIFORM, u"VUniform", WFLAG_VUNIFORM),
    NM_END(CLASS_UISA),
};
