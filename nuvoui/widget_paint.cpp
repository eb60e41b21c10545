// Painting order: siblings from the bottom up, opaque widgets keeping what lies below them
// from being painted, partly covering ones painted over their background through one
// off-screen bitmap at a time; and the cell painting of lists.
#include "nuvoui/painter.h"
#include "nuvoui/widget.h"

namespace {

// What is left of `rects` once `cut` is taken away (each rectangle splits into at most four).
void Subtract(WidgetRect* rects, int* count, int capacity, const WidgetRect& cut, bool* overflow) {
    // The result is built in a local array because one rectangle can become four, which would
    // overrun unread entries of `rects` in place. The callers' capacity must not exceed 64, the
    // size of this array.
    WidgetRect out[64];
    int n = 0;
    for (int i = 0; i < *count; ++i) {
        const WidgetRect& r = rects[i];
        WidgetRect both;
        if (!RectIntersect(&both, r, cut)) {
            // A piece that finds no room is dropped and only `overflow` remembers it. Without that
            // flag PaintCover could later see an empty list and take an uncovered spot for
            // covered.
            if (n < 64)
                out[n++] = r;
            else
                *overflow = true;
            continue;
        }
        // Full-width strips above and below, and side strips only as high as the overlap, so
        // pieces do not overlap. {0,0,10,10} cut by {2,3,6,7} gives {0,0,10,3}, {0,3,2,7},
        // {6,3,10,7} and {0,7,10,10}.
        const WidgetRect pieces[4] = {
            {r.Left, r.Top, r.Right, both.Top},
            {r.Left, both.Top, both.Left, both.Bottom},
            {both.Right, both.Top, r.Right, both.Bottom},
            {r.Left, both.Bottom, r.Right, r.Bottom},
        };
        for (const WidgetRect& p : pieces) {
            if (RectEmpty(p))
                continue;
            if (n < 64)
                out[n++] = p;
            else
                *overflow = true;
        }
    }
    *count = n < capacity ? n : capacity;
    for (int i = 0; i < *count; ++i)
        rects[i] = out[i];
}

void PaintBand(Node* below, Painter* painter, const WidgetRect& band) {
    if (!RectEmpty(band))
        PaintSiblings(below, painter, &band);
}

}  // namespace

// `clip` comes in the parent's coordinates, as the widget's own Left and Top do. The children are
// placed relative to the widget, so the origin moves forward and the clip moves back by the same
// amount. The origin must be restored, since siblings painted next share this painter.
void WidgetBasePaint(Node* widget, Painter* painter, const WidgetRect* clip) {
    if (WidgetHas(widget, WFLAG_SKIP) || !WidgetFirstChild(widget))
        return;
    const WidgetNode* w = AsWidget(widget);
    painter->OriginX += w->Left;
    painter->OriginY += w->Top;
    const WidgetRect inner = RectOffset(*clip, -w->Left, -w->Top);
    PaintSiblings(WidgetFirstChild(widget), painter, &inner);
    painter->OriginX -= w->Left;
    painter->OriginY -= w->Top;
}

// The list runs from the topmost sibling down. The first child that meets the clip decides how the
// area is split; everything below it is reached by recursion, so the loop itself only skips
// children that paint nothing here.
void PaintSiblings(Node* child, Painter* painter, const WidgetRect* clip) {
    for (; child; child = WidgetNext(child)) {
        WidgetRect part;
        if (!WidgetHas(child, WFLAG_VISIBLE) || WidgetHas(child, WFLAG_SKIP) ||
            !RectIntersect(&part, WidgetGetRect(child), *clip))
            continue;
        Node* below = WidgetNext(child);
        if (!below) {
            WidgetPaint(child, painter, &part);
            return;
        }
        const int cover = PaintCover(child, &part);
        // A bitmap already locked further out takes the back-to-front painting, so a partly
        // covering widget inside it needs none of its own.
        if (cover == COVER_NONE || (cover == COVER_PARTIAL && painter->LockCount > 0)) {
            PaintSiblings(below, painter, clip);
            WidgetPaint(child, painter, &part);
            return;
        }
        // Only the siblings below show outside `part`. With clip {0,0,100,100} and part
        // {20,30,60,70} the four bands are {0,0,100,30}, {0,30,20,70}, {60,30,100,70} and
        // {0,70,100,100}.
        PaintBand(below, painter, {clip->Left, clip->Top, clip->Right, part.Top});
        PaintBand(below, painter, {clip->Left, part.Top, part.Left, part.Bottom});
        if (cover == COVER_OPAQUE) {
            WidgetPaint(child, painter, &part);
        } else if (painter->LockPixels(painter, &part, nullptr) == 0) {
            PaintSiblings(below, painter, &part);
            WidgetPaint(child, painter, &part);
            painter->UnlockPixels(painter);
        } else {
            // No bitmap to be had: straight onto the screen, which may flicker.
            PaintSiblings(below, painter, &part);
            WidgetPaint(child, painter, &part);
        }
        PaintBand(below, painter, {part.Right, part.Top, clip->Right, part.Bottom});
        PaintBand(below, painter, {clip->Left, part.Bottom, clip->Right, clip->Bottom});
        return;
    }
}

// `rect` is in the coordinates of the widget's parent. The transparent flag wins over the opaque
// one; a widget with neither is judged by its children, whose opaque areas are cut out of the
// rectangle until nothing or a remainder is left.
int PaintCover(Node* widget, const WidgetRect* rect) {
    const uint32_t flags = WidgetFlags(widget);
    if (flags & WFLAG_TRANSPARENT)
        return COVER_PARTIAL;
    if (flags & WFLAG_OPAQUE)
        return COVER_OPAQUE;
    if ((flags & WFLAG_SKIP) || !WidgetFirstChild(widget))
        return COVER_NONE;
    const WidgetNode* w = AsWidget(widget);
    const WidgetRect inner = RectOffset(*rect, -w->Left, -w->Top);
    if (RectEmpty(inner))
        return COVER_NONE;
    constexpr int kMost = 64;
    WidgetRect open[kMost] = {inner};
    int openCount = 1;
    bool covered = false, overflow = false;
    for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c)) {
        WidgetRect part;
        if (!WidgetHas(c, WFLAG_VISIBLE) || WidgetHas(c, WFLAG_SKIP) ||
            !RectIntersect(&part, WidgetGetRect(c), inner))
            continue;
        const int cover = PaintCover(c, &part);
        // One partly covering child settles the answer for the whole widget, even if opaque
        // siblings would fill the rest.
        if (cover == COVER_PARTIAL)
            return COVER_PARTIAL;
        if (cover == COVER_OPAQUE) {
            covered = true;
            Subtract(open, &openCount, kMost, part, &overflow);
        }
    }
    if (!covered)
        return COVER_NONE;
    // Too many pieces to follow counts as partly covered: the bitmap is always safe.
    return openCount == 0 && !overflow ? COVER_OPAQUE : COVER_PARTIAL;
}

// `area` and `rect` share one coordinate system. For area {10,20,110,40} and rect {50,20,200,40}
// the origin moves by 10,20 and the painter gets {40,0,100,20}. Returns 1 if the painter was
// called, 0 if nothing overlaps or it cannot fill.
int CellFill(Painter* painter, const WidgetRect* area, const WidgetRect* rect) {
    WidgetRect r;
    if (!RectIntersect(&r, *rect, *area) || !painter->FillRect)
        return 0;
    painter->OriginX += area->Left;
    painter->OriginY += area->Top;
    const WidgetRect local = RectOffset(r, -area->Left, -area->Top);
    painter->FillRect(painter, &local);
    painter->OriginX -= area->Left;
    painter->OriginY -= area->Top;
    return 1;
}

int CellDrawText(Painter* painter, const WidgetRect* area, const WidgetRect* rect,
                 const WChar* text, WidgetPoint position) {
    WidgetRect r;
    if (!RectIntersect(&r, *rect, *area) || !painter->DrawText)
        return 0;
    painter->OriginX += area->Left;
    painter->OriginY += area->Top;
    const WidgetRect local = RectOffset(r, -area->Left, -area->Top);
    // `position` is passed on unchanged, so it has to be given relative to the corner of `area`,
    // unlike `rect`.
    painter->DrawText(painter, &local, text, position);
    painter->OriginX -= area->Left;
    painter->OriginY -= area->Top;
    return 1;
}

// Turns the painter's 0 for success into 1. The origin is not moved here, so the locked rectangle
// stays in the caller's coordinates.
int CellLockPixels(Painter* painter, const WidgetRect* area, const WidgetRect* rect, void* out) {
    WidgetRect r;
    if (!RectIntersect(&r, *rect, *area))
        return 0;
    return painter->LockPixels(painter, &r, static_cast<PainterPixels*>(out)) == 0 ? 1 : 0;
}

int CellPaintWidget(Painter* painter, const WidgetRect* area, Node* widget, const WidgetRect* rect) {
    WidgetRect r;
    if (!RectIntersect(&r, *rect, *area))
        return 0;
    painter->OriginX += area->Left;
    painter->OriginY += area->Top;
    // The widget gets its full rectangle and only the clip is cut to the area; a cell half
    // scrolled out thus keeps its size instead of being squeezed. The widget keeps this rectangle
    // after painting.
    const WidgetRect place = RectOffset(*rect, -area->Left, -area->Top);
    const WidgetRect clip = RectOffset(r, -area->Left, -area->Top);
    WidgetSetRect(widget, &place);
    WidgetPaint(widget, painter, &clip);
    painter->OriginX -= area->Left;
    painter->OriginY -= area->Top;
    return 1;
}
