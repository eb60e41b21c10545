// UISP, UISB and UISI: the split, its bar and its panes.
#include "nuvoui/split.h"

#include <algorithm>

#include "framework/class_registry.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "framework/node_tree.h"
#include "nuvoui/window_base.h"
#include "runtime/errors.h"

namespace {

SplitBarNode* AsSplitBar(Node* node) { return reinterpret_cast<SplitBarNode*>(node); }

const TreeVtable* SpSuperTree(Node* node) {
    return reinterpret_cast<const TreeVtable*>(NodeGetSuper(node, CLASS_UISP));
}

// The near and far edge slots of the split's axis: top and bottom for a horizontal split.
int SpNearSlot(const Node* split) { return AsSplit(const_cast<Node*>(split))->Horizontal ? 1 : 0; }

int SpExtent(Node* split) {
    return AsSplit(split)->Horizontal ? WidgetHeight(split) : WidgetWidth(split);
}

// A pane's or the bar's size along the axis as the skin gave it: the difference of its two
// edge values when both are set with different offsets, in skin units; 0 otherwise.
int SpGivenSize(Node* split, Node* part) {
    if (!part)
        return 0;
    const LayoutValues edges = WidgetGetLayout(part, UIGD_EDGES);
    const int nearSlot = SpNearSlot(split);
    const int low = edges.V[nearSlot], high = edges.V[nearSlot + 2];
    if (LayoutKind(low) == LAYOUT_UNSET || LayoutKind(high) == LAYOUT_UNSET ||
        LayoutOffset(low) == LayoutOffset(high))
        return 0;
    return (high - low) >> 3;
}

bool SpHasGivenSize(Node* split, Node* pane) { return SpGivenSize(split, pane) != 0; }

int SpStart(Node* split) {
    SplitNode* s = AsSplit(split);
    s->Bar = s->FirstPane = s->SecondPane = nullptr;
    // The child list runs in reverse document order: the last bar met is the first in the
    // document, the first two panes met are the last two.
    for (Node* c = WidgetFirstChild(split); c; c = WidgetNext(c)) {
        if (NodeIsA(c, CLASS_UISB)) {
            s->Bar = c;
        } else if (NodeIsA(c, CLASS_UISI)) {
            if (!s->SecondPane)
                s->SecondPane = c;
            else if (!s->FirstPane)
                s->FirstPane = c;
        }
    }
    if (s->SecondPane && !s->FirstPane) {
        // One pane only: it is the first.
        s->FirstPane = s->SecondPane;
        s->SecondPane = nullptr;
    }
    s->PendingInit = 0;
    if (SpHasGivenSize(split, s->FirstPane))
        s->PendingInit = 1;
    else if (SpHasGivenSize(split, s->SecondPane))
        s->PendingInit = 2;
    const int r = WidgetBaseStart(split);
    // The bar's start position needs a layout to take effect, also in a split already sized.
    if (s->PendingInit)
        LayoutRequest(split, s->Horizontal ? 1 : 0);
    return r;
}

void SpPlace(Node* part, int left, int top, int right, int bottom) {
    if (!part)
        return;
    const WidgetRect r{left, top, right, bottom};
    WidgetSetRect(part, &r);
}

void SpLayout(Node* split) {
    SplitNode* s = AsSplit(split);
    SplitInit(split);
    const int b = SpGivenSize(split, s->Bar);
    const int w = WidgetWidth(split), h = WidgetHeight(split), p = s->SplitPos;
    if (s->Horizontal) {
        SpPlace(s->Bar, 0, p, w, p + b);
        SpPlace(s->FirstPane, 0, 0, w, p);
        SpPlace(s->SecondPane, 0, p + b, w, h);
    } else {
        SpPlace(s->Bar, p, 0, p + b, h);
        SpPlace(s->FirstPane, 0, 0, p, h);
        SpPlace(s->SecondPane, p + b, 0, w, h);
    }
    WidgetBaseLayout(split);
}

// Along the axis the three minimum sizes add up; across it the base rule holds.
void SpGetMinSize(Node* split, WidgetSize* size) {
    SplitNode* s = AsSplit(split);
    int64_t along = 0;
    for (Node* part : {s->SecondPane, s->Bar, s->FirstPane}) {
        if (!part || WidgetHas(part, WFLAG_SKIP))
            continue;
        WidgetSize one{-1, -1, size->AvailWidth, size->AvailHeight};
        WidgetGetMinSize(part, &one);
        along += std::max(0, s->Horizontal ? one.Height : one.Width);
    }
    const int32_t sum = int32_t(std::min<int64_t>(along, INT32_MAX));
    if (s->Horizontal)
        size->Height = std::max(size->Height, sum);
    else
        size->Width = std::max(size->Width, sum);
    WidgetBaseGetMinSize(split, size);
}

void SpRemoveChild(Node* split, Node* child) {
    SplitNode* s = AsSplit(split);
    if (s->Bar == child)
        s->Bar = nullptr;
    if (s->FirstPane == child)
        s->FirstPane = nullptr;
    if (s->SecondPane == child)
        s->SecondPane = nullptr;
    SpSuperTree(split)->RemoveChild(split, child);
}

int SpPartCreate(Node* part) {
    NodeSetInt(part, UIGD_ALIGN, ALIGN_CUSTOM);
    return 0;
}

int SpProportionalChanged(Node* split) { return NodeNotify(split, UISP_PROPORTIONAL), 0; }

int SbEvent(Node* bar, int event, intptr_t arg, void* extra) {
    SplitBarNode* b = AsSplitBar(bar);
    Node* split = WidgetParent(bar);
    const auto* pen = reinterpret_cast<const PenEvent*>(arg);
    switch (event) {
    case WEVENT_PENDOWN:
        if (!pen)
            break;
        b->Dragging = 1;
        b->DragStart = {pen->X, pen->Y};
        ControlSetPushed(bar, true);
        return 0;
    case WEVENT_PENMOVE:
        if (!b->Dragging || !pen || !split || !NodeIsA(split, CLASS_UISP))
            break;
        {
            SplitNode* s = AsSplit(split);
            const int moved = s->Horizontal ? pen->Y - b->DragStart.Y : pen->X - b->DragStart.X;
            const int64_t limit = int64_t(SpExtent(split)) - SpGivenSize(split, bar);
            const int64_t wanted = std::clamp<int64_t>(int64_t(s->SplitPos) + moved, 0,
                                                       std::max<int64_t>(0, limit));
            if (wanted != s->SplitPos) {
                s->SplitPos = int32_t(wanted);
                LayoutRequest(split, s->Horizontal ? 1 : 0);
                WidgetInvalidateRect(split, nullptr);
            }
        }
        return 0;
    case WEVENT_PENUP:
    case WEVENT_PENCANCEL:
        b->Dragging = 0;
        ControlSetPushed(bar, false);
        break;
    default:
        break;
    }
    return WidgetBaseEvent(bar, event, arg, extra);
}

}  // namespace

void SplitInit(Node* split) {
    SplitNode* s = AsSplit(split);
    const int extent = SpExtent(split);
    // A split not yet sized keeps its pending start, or the skin's pane size would be lost.
    if (!s->PendingInit || extent <= 0)
        return;
    if (s->PendingInit == 1) {
        s->SplitPos = std::min(extent, SpGivenSize(split, s->FirstPane));
    } else {
        s->SplitPos = extent - std::min(extent, SpGivenSize(split, s->SecondPane)) -
                      SpGivenSize(split, s->Bar);
    }
    s->SplitPos = std::max(0, s->SplitPos);
    s->PendingInit = 0;
}

const NodeMeta SplitClassTable[] = {
    NM_CLASS(CLASS_UISP),
    NM_SIZE(sizeof(SplitNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"split"),
    NM_SLOT(TreeVtable, RemoveChild, SpRemoveChild),
    NM_SLOT(WidgetVtable, Start, SpStart),
    NM_SLOT(WidgetVtable, GetMinSize, SpGetMinSize),
    NM_SLOT(WidgetVtable, Layout, SpLayout),
    NM_PARAM(UISP_HORIZONTAL, TYPE_BOOL | PFLAG_SAVE | PFLAG_OMITZERO),
    NM_NAME(UISP_HORIZONTAL, u"Horizontal"),
    NM_STORE(UISP_HORIZONTAL, TYPE_BOOL, SplitNode, Horizontal),
    NM_PARAM(UISP_PROPORTIONAL, TYPE_BOOL | PFLAG_SAVE | PFLAG_NOTIFY),
    NM_NAME(UISP_PROPORTIONAL, u"Proportional"),
    NM_STORE(UISP_PROPORTIONAL, TYPE_BOOL, SplitNode, Proportional),
    NM_ONCHANGE(UISP_PROPORTIONAL, SpProportionalChanged),
    NM_END_NEXT(CLASS_UIGD),

    NM_CLASS(CLASS_UISB),
    NM_SIZE(sizeof(SplitBarNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"splitbar"),
    NM_CREATE(SpPartCreate),
    NM_SLOT(WidgetVtable, Event, SbEvent),
    NM_END_NEXT(CLASS_UICO),

    NM_CLASS(CLASS_UISI),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"splititem"),
    NM_CREATE(SpPartCreate),
    NM_END(CLASS_UIGD),
};
