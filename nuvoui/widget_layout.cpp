// The anchored-edge layout: edges resolved against the parent's area, missing edges completed
// from the minimum size, docked strips taken in document order, size limits and the layout
// requests that travel up to the window.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "nuvoui/widget.h"
#include "nuvoui/window_base.h"

namespace {

// Layout and measuring share one path: ForEachDocked hands out the children, LayoutComputeRect
// turns their four packed edges into coordinates, and ShrinkArea takes a docked child's strip from
// what later children get. WidgetBaseLayout runs this from the widget's real size and stores the
// results through WidgetSetRect, while WidgetBaseGetMinSize runs it from an empty area to find the
// room the children need. LayoutCompleteEdge links the two by asking for a minimum size when it
// has to place a missing edge. WFLAG_LAYOUT is the shared state: LayoutRequest sets it up the
// parent chain, WidgetBaseSetRect tests it and WidgetBaseLayout clears it.
constexpr int kNoSize = 0x7FFF;

// The children of a widget in document order (the child list from its end).
class DocumentOrder {
public:
    explicit DocumentOrder(Node* widget) {
        for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c)) {
            if (count_ < kInline)
                inline_[count_] = c;
            else
                more_.push_back(c);
            ++count_;
        }
    }
    size_t Count() const { return count_; }
    // i = 0 is the last child of the list.
    Node* operator[](size_t i) const {
        // i must be below Count(), or the subtraction wraps. With 40 children, i = 0 gives at =
        // 39, which is more_[7].
        const size_t at = count_ - 1 - i;
        return at < kInline ? inline_[at] : more_[at - kInline];
    }

private:
    static constexpr size_t kInline = 32;
    Node* inline_[kInline];
    std::vector<Node*> more_;
    size_t count_ = 0;
};

int Max3(int a, int b, int c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }

// Which Align values occur among the children that are not skipped (bit per value).
unsigned PresentAligns(Node* widget) {
    unsigned present = 0;
    for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c))
        if (!WidgetHas(c, WFLAG_SKIP))
            present |= 1u << WidgetAlign(c);
    return present;
}

// Index order is left, top, right, bottom, so entry i + 2 is the far edge that belongs to near
// edge i.
void ReadEdges(Node* widget, int values[4]) {
    const LayoutValues stored = WidgetGetLayout(widget, UIGD_EDGES);
    for (int i = 0; i < 4; ++i)
        values[i] = stored.V[i];
}

// A docked child's unset edge on its docking side is the area's edge.
void DefaultDockedEdge(int align, int values[4]) {
    switch (align) {
    case ALIGN_TOP:
        if (LayoutKind(values[1]) == LAYOUT_UNSET)
            values[1] = LAYOUT_NEAR;
        break;
    case ALIGN_BOTTOM:
        if (LayoutKind(values[3]) == LAYOUT_UNSET)
            values[3] = LAYOUT_FAR;
        break;
    case ALIGN_LEFT:
        if (LayoutKind(values[0]) == LAYOUT_UNSET)
            values[0] = LAYOUT_NEAR;
        break;
    case ALIGN_RIGHT:
        if (LayoutKind(values[2]) == LAYOUT_UNSET)
            values[2] = LAYOUT_FAR;
        break;
    default:
        break;
    }
}

// An align without a docking side leaves the area as it is, so such children are placed in the
// same area and may overlap.
void ShrinkArea(int align, const WidgetRect& child, WidgetRect* area) {
    switch (align) {
    case ALIGN_TOP:
        area->Top = child.Bottom;
        break;
    case ALIGN_BOTTOM:
        area->Bottom = child.Top;
        break;
    case ALIGN_LEFT:
        area->Left = child.Right;
        break;
    case ALIGN_RIGHT:
        area->Right = child.Left;
        break;
    default:
        break;
    }
}

// Leaves both edges set. whichNear is 0 for left/right and 2 for top/bottom; adding 1 tells
// LayoutCompleteEdge that the far edge is the given one. With neither edge set, fill stretches the
// widget over the area; otherwise it sits at the near edge with its minimum size.
void CompleteDirection(Node* widget, int* nearEdge, int* farEdge, int whichNear, int fill,
                       WidgetSize* cache) {
    const bool nearSet = LayoutKind(*nearEdge) != LAYOUT_UNSET;
    const bool farSet = LayoutKind(*farEdge) != LAYOUT_UNSET;
    if (!nearSet && !farSet) {
        *nearEdge = LAYOUT_NEAR;
        *farEdge = fill ? LAYOUT_FAR : LayoutCompleteEdge(widget, nearEdge, whichNear, cache);
    } else if (!nearSet) {
        *nearEdge = LayoutCompleteEdge(widget, farEdge, whichNear + 1, cache);
    } else if (!farSet) {
        *farEdge = LayoutCompleteEdge(widget, nearEdge, whichNear, cache);
    }
}

// Widget edges are stored in 16 bits. Saturating keeps 40000 at 32767 instead of letting it wrap
// to a negative edge.
int16_t ToShort(int v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// limits holds minimum width, minimum height, maximum width and maximum height. The largest
// minimum and the smallest maximum win, and kinds keeps the winner's kind for LayoutFitSize; on a
// tie the one found first stays.
void GatherLimits(Node* widget, int limits[4], int kinds[4]) {
    if (const void* stored = NodeDataFind(widget, UIGD_LIMITS, TYPE_INT64)) {
        LayoutValues values;
        memcpy(&values, stored, sizeof(values));
        for (int i = 0; i < 4; ++i) {
            const int v = values.V[i];
            if (LayoutKind(v) == LAYOUT_UNSET)
                continue;
            const int off = LayoutOffset(v);
            if (i < 2 ? off > limits[i] : off < limits[i]) {
                limits[i] = off;
                kinds[i] = LayoutKind(v);
            }
        }
    }
    for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c)) {
        if (WidgetHas(c, WFLAG_SKIP))
            continue;
        const LayoutValues edges = WidgetGetLayout(c, UIGD_EDGES);
        bool any = false;
        for (int i = 0; i < 4; ++i)
            any = any || LayoutKind(edges.V[i]) != LAYOUT_UNSET;
        // A child with no edge set passes its limits up: an own minimum width of 100 and 150 from
        // such a child give 150. A child with any edge set is left out together with its subtree.
        if (!any)
            GatherLimits(c, limits, kinds);
    }
}

// Walks the children in docking order: by Align value, then in document order, skipping the
// skipped ones; hands each child its align and its edges, the docked side's unset edge filled in.
template <typename Visit>
void ForEachDocked(Node* widget, Visit visit) {
    const unsigned present = PresentAligns(widget);
    // The children are captured before the first visit, so visit must not delete one that is still
    // to come.
    const DocumentOrder children(widget);
    for (int align = ALIGN_FLOAT; align <= ALIGN_CENTER; ++align) {
        if (!(present & (1u << align)))
            continue;
        for (size_t i = 0; i < children.Count(); ++i) {
            Node* child = children[i];
            if (WidgetHas(child, WFLAG_SKIP) || WidgetAlign(child) != align)
                continue;
            int values[4];
            ReadEdges(child, values);
            DefaultDockedEdge(align, values);
            visit(child, align, values);
        }
    }
}

}  // namespace

// A percentage counts from the low edge: 25 percent between 100 and 300 gives 150. The product is
// formed in 64 bits so that it cannot overflow before the division.
int LayoutResolveEdge(int value, int low, int high) {
    const int off = LayoutOffset(value);
    switch (LayoutKind(value)) {
    case LAYOUT_FAR:
        return high + off;
    case LAYOUT_CENTRE:
        return ((low + high) >> 1) + off;
    case LAYOUT_PERCENT:
        return low + int(int64_t(high - low) * off / 100);
    default:
        return low + off;
    }
}

// Returns the missing edge in packed form and may rewrite the given one. An odd which means the
// far edge is given and the near one is wanted. The kind sits below the offset, so adding s * 8
// moves the offset by s and keeps the kind.
int LayoutCompleteEdge(Node* widget, int* given, int which, WidgetSize* size) {
    // Negative sizes mean not measured yet. A dimension the widget leaves negative becomes
    // kNoSize, which also stops a second measurement.
    if (size->Width < 0 || size->Height < 0) {
        WidgetGetMinSize(widget, size);
        if (size->Width < 0)
            size->Width = kNoSize;
        if (size->Height < 0)
            size->Height = kNoSize;
    }
    int s = which < 2 ? size->Width : size->Height;
    const bool odd = (which & 1) != 0;
    const int kind = LayoutKind(*given);
    // Without a minimum size the widget takes all the room on the open side; a centred or
    // percentage edge gives way to the area's own edge.
    if (s == kNoSize) {
        if (kind == LAYOUT_CENTRE || kind == LAYOUT_PERCENT)
            *given = odd ? LAYOUT_FAR : LAYOUT_NEAR;
        return odd ? LAYOUT_NEAR : LAYOUT_FAR;
    }
    if (odd)
        s = -s;
    // The given edge moves back by half the size so that the widget straddles the centre. Width 41
    // around 100 gives 80 to 121, whichever edge was given: clearing the low bit of -41 yields
    // -42, so the far edge moves by 21.
    if (kind == LAYOUT_CENTRE) {
        *given += (-(s & ~1) / 2) * 8;
        return *given + s * 8;
    }
    if (kind == LAYOUT_PERCENT)
        return odd ? LAYOUT_NEAR : LAYOUT_FAR;
    return *given + s * 8;
}

void LayoutComputeRect(Node* widget, int values[4], const WidgetRect* area, int availWidth,
                       int availHeight, int fill) {
    // The cache serves both directions, so the widget is measured at most once per call.
    WidgetSize cache{-1, -1, availWidth, availHeight};
    // A widget whose left and right edges both stand measures its height at the width they
    // leave it of the width available: a text that flows into lines takes as many as that
    // width makes, not those of its parent's whole width.
    if (availWidth > 0 && LayoutKind(values[0]) != LAYOUT_UNSET && LayoutKind(values[2]) != LAYOUT_UNSET) {
        // This must run while values still holds packed edges, since they become coordinates
        // below. A left offset of 10 and a far offset of -20 in 200 leave 170.
        const int width = LayoutResolveEdge(values[2], 0, availWidth) - LayoutResolveEdge(values[0], 0, availWidth);
        if (width > 0 && width < availWidth)
            cache.AvailWidth = width;
    }
    CompleteDirection(widget, &values[0], &values[2], 0, fill, &cache);
    values[0] = LayoutResolveEdge(values[0], area->Left, area->Right);
    values[2] = LayoutResolveEdge(values[2], area->Left, area->Right);
    CompleteDirection(widget, &values[1], &values[3], 2, fill, &cache);
    values[1] = LayoutResolveEdge(values[1], area->Top, area->Bottom);
    values[3] = LayoutResolveEdge(values[3], area->Top, area->Bottom);
}

void WidgetBaseLayout(Node* widget) {
    // Cleared before the children are placed, and also when there are none, so a childless widget
    // does not stay marked.
    AsWidget(widget)->Flags &= ~WFLAG_LAYOUT;
    if (!WidgetFirstChild(widget))
        return;
    WidgetRect area{0, 0, WidgetWidth(widget), WidgetHeight(widget)};
    ForEachDocked(widget, [&](Node* child, int align, int values[4]) {
        LayoutComputeRect(child, values, &area, area.Right - area.Left, area.Bottom - area.Top, 1);
        const WidgetRect rect{values[0], values[1], values[2], values[3]};
        WidgetSetRect(child, &rect);
        // The rect is read back because WidgetSetRect may have clamped it; the next child must
        // start where this one really ends.
        ShrinkArea(align, WidgetGetRect(child), &area);
    });
}

void WidgetGetSizeLimits(Node* widget, int limits[4], int kinds[4]) {
    // These starting values are the widest range, so a widget without limits gets 0 to kNoSize.
    limits[0] = limits[1] = 0;
    limits[2] = limits[3] = kNoSize;
    kinds[0] = kinds[1] = kinds[2] = kinds[3] = 0;
    GatherLimits(widget, limits, kinds);
}

void LayoutFitSize(int* low, int* high, int size, int kind) {
    if (kind == LAYOUT_FAR) {
        *low = *high - size;
    } else if (kind == LAYOUT_CENTRE || kind == LAYOUT_PERCENT) {
        *low = (*low + *high - size) / 2;
        *high = *low + size;
    } else {
        *high = *low + size;
    }
}

void LayoutClampRect(Node* widget, WidgetRect* rect) {
    if (WidgetHas(widget, WFLAG_NOCLAMP))
        return;
    int limits[4], kinds[4];
    WidgetGetSizeLimits(widget, limits, kinds);
    const int width = rect->Right - rect->Left;
    if (width < limits[0])
        LayoutFitSize(&rect->Left, &rect->Right, limits[0], kinds[0]);
    else if (width > limits[2])
        LayoutFitSize(&rect->Left, &rect->Right, limits[2], kinds[2]);
    const int height = rect->Bottom - rect->Top;
    if (height < limits[1])
        LayoutFitSize(&rect->Top, &rect->Bottom, limits[1], kinds[1]);
    else if (height > limits[3])
        LayoutFitSize(&rect->Top, &rect->Bottom, limits[3], kinds[3]);
}

void WidgetBaseSetRect(Node* widget, const WidgetRect* rect) {
    WidgetRect r = *rect;
    LayoutClampRect(widget, &r);
    WidgetNode* w = AsWidget(widget);
    const WidgetRect old = WidgetGetRect(widget);
    w->Left = ToShort(r.Left);
    w->Top = ToShort(r.Top);
    w->Right = ToShort(r.Right);
    w->Bottom = ToShort(r.Bottom);
    // Sizes are compared after clamping and saturation, so a request that ends in the same size
    // does not count as a change.
    const bool widthChanged = WidgetWidth(widget) != old.Right - old.Left;
    const bool heightChanged = WidgetHeight(widget) != old.Bottom - old.Top;
    // A pure move needs no new layout because children are placed relative to the widget's own
    // origin. Layout runs before the notifications, so listeners find the children already placed.
    if (!WidgetHas(widget, WFLAG_SKIP) &&
        (WidgetHas(widget, WFLAG_LAYOUT) || widthChanged || heightChanged))
        WidgetLayout(widget);
    if (w->Left != old.Left)
        NodeNotify(widget, UIGD_LEFT);
    if (w->Top != old.Top)
        NodeNotify(widget, UIGD_TOP);
    if (w->Right != old.Right)
        NodeNotify(widget, UIGD_RIGHT);
    if (w->Bottom != old.Bottom)
        NodeNotify(widget, UIGD_BOTTOM);
    if (widthChanged)
        NodeNotify(widget, UIGD_WIDTH);
    if (heightChanged)
        NodeNotify(widget, UIGD_HEIGHT);
}

void WidgetMoveRect(Node* widget, const WidgetRect* rect) {
    const WidgetRect old = WidgetGetRect(widget);
    WidgetSetRect(widget, rect);
    // The move is judged by the rect actually stored, which clamping can make differ from the
    // requested one.
    const WidgetRect now = WidgetGetRect(widget);
    const int dx = now.Left - old.Left, dy = now.Top - old.Top;
    const bool sameSize = now.Right - now.Left == old.Right - old.Left &&
                          now.Bottom - now.Top == old.Bottom - old.Top;
    if (sameSize && dx == 0 && dy == 0)
        return;
    Node* parent = WidgetParent(widget);
    // True when the widget slid along one axis by less than its own extent, so the old and new
    // places overlap. One rect then covers both: 10..110 moved by 30 gives 10..140.
    const bool strip = sameSize && ((dy == 0 && std::abs(dx) < now.Right - now.Left) ||
                                    (dx == 0 && std::abs(dy) < now.Bottom - now.Top));
    if (strip) {
        if (parent) {
            const WidgetRect both{old.Left < now.Left ? old.Left : now.Left,
                                  old.Top < now.Top ? old.Top : now.Top,
                                  old.Right > now.Right ? old.Right : now.Right,
                                  old.Bottom > now.Bottom ? old.Bottom : now.Bottom};
            WidgetInvalidateRect(parent, &both);
        }
        return;
    }
    if (parent)
        WidgetInvalidateRect(parent, &old);
    WidgetInvalidateRect(widget, nullptr);
}

// Only raises the sizes in size, never lowers them. A skipped widget leaves them untouched, which
// LayoutCompleteEdge then reads as no minimum.
void WidgetBaseGetMinSize(Node* widget, WidgetSize* size) {
    if (WidgetHas(widget, WFLAG_SKIP))
        return;
    const LayoutValues e = WidgetGetLayout(widget, UIGD_EDGES);
    for (int d = 0; d < 2; ++d) {
        const int nearEdge = e.V[d], farEdge = e.V[d + 2];
        const int kind = LayoutKind(nearEdge);
        // Two edges measured from the same reference fix the extent whatever the parent's size:
        // offsets 10 and 60 give 50. Percentages are excluded because their distance scales with
        // the parent.
        if (kind == LayoutKind(farEdge) && kind != LAYOUT_UNSET && kind != LAYOUT_PERCENT) {
            int32_t& target = d == 0 ? size->Width : size->Height;
            const int fixed = LayoutOffset(farEdge) - LayoutOffset(nearEdge);
            if (fixed > target)
                target = fixed;
        }
    }
    if (!WidgetHas(widget, WFLAG_NOCLAMP) && NodeDataFind(widget, UIGD_LIMITS, TYPE_INT64)) {
        int limits[4], kinds[4];
        WidgetGetSizeLimits(widget, limits, kinds);
        if (limits[0] > size->Width)
            size->Width = limits[0];
        if (limits[1] > size->Height)
            size->Height = limits[1];
    }
    if (!WidgetFirstChild(widget))
        return;
    // Docked strips push the edges of this empty area past each other. A top child 20 high sets
    // Top to 20, a bottom child 30 high then sets Bottom to -30, and the distance of 50 is the
    // height needed.
    WidgetRect used{0, 0, 0, 0};
    int availWidth = size->AvailWidth, availHeight = size->AvailHeight;
    ForEachDocked(widget, [&](Node* child, int align, int values[4]) {
        LayoutComputeRect(child, values, &used, availWidth, availHeight, 0);
        WidgetRect r{values[0], values[1], values[2], values[3]};
        // Measuring clamps as WidgetBaseSetRect does, so a child's limits count in its parent's
        // minimum size.
        LayoutClampRect(child, &r);
        ShrinkArea(align, r, &used);
        // Later children are measured in what remains: with 200 available, a left child 50 wide
        // leaves 150.
        if (align == ALIGN_LEFT || align == ALIGN_RIGHT)
            availWidth -= r.Right - r.Left;
        else if (align == ALIGN_TOP || align == ALIGN_BOTTOM)
            availHeight -= r.Bottom - r.Top;
        // The distance from the origin counts as well as the child's extent: a child 40 wide at
        // offset 10 needs 50.
        size->Width = Max3(size->Width, std::abs(r.Left - r.Right),
                           Max3(std::abs(r.Left), std::abs(r.Right), 0));
        size->Height = Max3(size->Height, std::abs(r.Top - r.Bottom),
                            Max3(std::abs(r.Top), std::abs(r.Bottom), 0));
    });
    size->Width = Max3(size->Width, std::abs(used.Left - used.Right),
                       Max3(std::abs(used.Left), std::abs(used.Right), 0));
    size->Height = Max3(size->Height, std::abs(used.Top - used.Bottom),
                        Max3(std::abs(used.Top), std::abs(used.Bottom), 0));
}

// Marks the path from the widget to its window and runs the window's layout. Every level is
// marked, also above a widget whose own edges fix its extent: the window's layout reaches a
// widget only through marked (or resized) ancestors, so a level left unmarked would leave the
// change unapplied.
void LayoutRequest(Node* widget, int direction) {
    (void)direction;
    for (Node* w = widget; w; w = WidgetParent(w)) {
        AsWidget(w)->Flags |= WFLAG_LAYOUT;
        if (WidgetHas(w, WFLAG_WINDOW)) {
            // A skipped window is marked but not laid out now. A chain that ends without a window
            // is only marked.
            if (!WidgetHas(w, WFLAG_SKIP))
                WidgetLayout(w);
            return;
        }
    }
}
