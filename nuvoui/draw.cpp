// UIDR and the shape widgets: fill, circle and poly.
#include "nuvoui/draw.h"

#include <algorithm>
#include <vector>

#include "framework/class_registry.h"
#include "framework/param_text.h"
#include "nuvoui/painter.h"
#include "nuvoui/style.h"

namespace {

// Paints the fill, circle and poly widgets through the painter's function table. Each class's
// Paint slot hands its own drawing function to DrawWithStyle, which puts the widget's style on the
// painter for that one call and then lets the base widget paint. A painter without the needed
// shape function simply draws no shape.
DrawNode* AsDraw(Node* node) { return reinterpret_cast<DrawNode*>(node); }

// A fill covers its whole rectangle, so nothing behind it shows. Circle and poly leave parts of
// theirs uncovered and are marked transparent instead.
int DrSetOpaque(Node* node) {
    AsWidget(node)->Flags |= WFLAG_OPAQUE;
    return 0;
}

int DrSetTransparent(Node* node) {
    AsWidget(node)->Flags |= WFLAG_TRANSPARENT;
    return 0;
}

// The clip itself is the area filled; the widget's own bounds are not consulted.
void DrFill(Node*, Painter* painter, const WidgetRect* clip) {
    if (painter->FillRect)
        painter->FillRect(painter, clip);
}

void DrCircle(Node* node, Painter* painter, const WidgetRect* clip) {
    const WidgetNode* w = AsWidget(node);
    // The full bounds go along with the clip, because an ellipse cut down to the clip would have
    // another shape. A widget 40 wide and 20 high gives a flat ellipse.
    const int16_t rect[4] = {w->Left, w->Top, w->Right, w->Bottom};
    if (painter->FillEllipse)
        painter->FillEllipse(painter, clip, rect);
}

void DrPoly(Node* node, Painter* painter, const WidgetRect* clip) {
    const Array& points = reinterpret_cast<PolyNode*>(node)->Points;
    // Points are stored as x, y pairs, so a leftover single number is ignored: 5 values make 2
    // points.
    const size_t count = ArrayCount<int16_t>(&points) / 2;
    if (count == 0 || !painter->FillPolygon)
        return;
    // Points are relative to the widget; the painter takes the clip's coordinates.
    const WidgetNode* w = AsWidget(node);
    // Works on a copy, so the stored Points stay relative to the widget and are not shifted again
    // at each paint.
    std::vector<int16_t> moved(ArrayBegin<int16_t>(&points), ArrayBegin<int16_t>(&points) + 2 * count);
    for (size_t i = 0; i < count; ++i) {
        // With Left 100 and Top 50, the point (10, -5) becomes (110, 45).
        moved[2 * i] = int16_t(moved[2 * i] + w->Left);
        moved[2 * i + 1] = int16_t(moved[2 * i + 1] + w->Top);
    }
    painter->FillPolygon(painter, clip, moved.data(), int(count));
}

void FillPaint(Node* node, Painter* painter, const WidgetRect* clip) { DrawWithStyle(node, painter, clip, DrFill); }
void CirclePaint(Node* node, Painter* painter, const WidgetRect* clip) { DrawWithStyle(node, painter, clip, DrCircle); }
void PolyPaint(Node* node, Painter* painter, const WidgetRect* clip) { DrawWithStyle(node, painter, clip, DrPoly); }

// The span of the points per axis: the largest coordinate of 1 or more and the smallest below
// 1, both starting from 0.
void PolyGetMinSize(Node* node, WidgetSize* size) {
    const Array& points = reinterpret_cast<PolyNode*>(node)->Points;
    const int16_t* p = ArrayBegin<int16_t>(&points);
    const size_t count = ArrayCount<int16_t>(&points) / 2;
    int low[2] = {0, 0}, high[2] = {0, 0};
    for (size_t i = 0; i < count; ++i)
        for (int axis = 0; axis < 2; ++axis) {
            // For the points (-5, 2) and (10, 8) the width is 10 - (-5) = 15. The height is 8 and
            // not 6, since the low end stays at 0.
            const int v = p[2 * i + size_t(axis)];
            if (v >= 1)
                high[axis] = std::max(high[axis], v);
            else
                low[axis] = std::min(low[axis], v);
        }
    // Only raises what the caller passed in; without points the span is 0 and the size goes to the
    // base unchanged.
    size->Width = std::max(size->Width, int32_t(high[0] - low[0]));
    size->Height = std::max(size->Height, int32_t(high[1] - low[1]));
    WidgetBaseGetMinSize(node, size);
}

}  // namespace

void DrawWithStyle(Node* widget, Painter* painter, const WidgetRect* clip,
                   void (*draw)(Node* widget, Painter* painter, const WidgetRect* clip)) {
    // A widget without a style draws with the one already on the painter. The old style is put
    // back before the base paints, so the widget's style affects its shape alone and does not leak
    // into later painting.
    Node* saved = painter->Style;
    if (Node* style = AsDraw(widget)->Style)
        painter->Style = style;
    draw(widget, painter, clip);
    painter->Style = saved;
    WidgetBasePaint(widget, painter, clip);
}

const NodeMeta DrawBaseClassTable[] = {
    NM_CLASS(CLASS_UIDR),
    NM_SIZE(sizeof(DrawNode)),
    NM_FLAGS(CFLAG_ABSTRACT | CFLAG_NODUMP),
    NM_PARAM(UIDR_STYLE, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UIDR_STYLE, u"Style"),
    NM_CLASSFILTER(UIDR_STYLE, CLASS_UISY),
    NM_STORE(UIDR_STYLE, TYPE_NODE, DrawNode, Style),
    NM_END(CLASS_UIGD),
};

// Fill and circle give no size, as they add no fields to the DrawNode they inherit.
const NodeMeta FillClassTable[] = {
    NM_CLASS(CLASS_UIFI),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"fill"),
    NM_CREATE(DrSetOpaque),
    NM_SLOT(WidgetVtable, Paint, FillPaint),
    NM_END(CLASS_UIDR),
};

const NodeMeta CircleClassTable[] = {
    NM_CLASS(CLASS_UICR),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"circle"),
    NM_CREATE(DrSetTransparent),
    NM_SLOT(WidgetVtable, Paint, CirclePaint),
    NM_END(CLASS_UIDR),
};

// The one shape with data of its own, hence its own node size. It also replaces GetMinSize, so
// that its minimum size follows the points.
const NodeMeta PolyClassTable[] = {
    NM_CLASS(CLASS_UIPY),
    NM_SIZE(sizeof(PolyNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"poly"),
    NM_CREATE(DrSetTransparent),
    NM_SLOT(WidgetVtable, Paint, PolyPaint),
    NM_SLOT(WidgetVtable, GetMinSize, PolyGetMinSize),
    NM_PARAM(UIPY_POINTS, TYPE_ARRAY | PFLAG_SAVE | PFLAG_OMITZERO),
    NM_NAME(UIPY_POINTS, u"Points"),
    NM_ELEMTYPE(UIPY_POINTS, TYPE_POINT16),
    NM_STORE(UIPY_POINTS, TYPE_ARRAY, PolyNode, Points),
    NM_END(CLASS_UIDR),
};
