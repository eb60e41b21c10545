// UIGD: the widget class, its parameters, its life in the tree (start, stop, skip, detach,
// visibility) and the small tree operations every widget class uses.
#include "nuvoui/widget.h"

#include <cstring>

#include "framework/context.h"
#include "framework/expr.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "framework/param_text.h"
#include "nuvoui/cursor.h"
#include "nuvoui/desktop.h"
#include "nuvoui/window_base.h"
#include "runtime/errors.h"

namespace {

// Accepts exactly the four bytes of an int; a null pointer or another size answers ERR_INVALIDDATA
// and leaves *out alone. The memcpy asks no alignment of the caller's buffer.
int ReadIntValue(const void* value, size_t size, int* out) {
    if (!value || size != sizeof(int))
        return ERR_INVALIDDATA;
    memcpy(out, value, sizeof(int));
    return 0;
}

bool IsAttached(Node* widget) { return !WidgetIsDetached(widget); }

// Edge parameters: 0x80-0x9B.
int EdgeSlot(int id) { return id & 3; }
// The kind comes from bits 3 and 4 of the id. RightE 0x8A: (0x8A >> 3) & 3 is 1, so kind 2 (far),
// with slot 2 and bit 2 clear: the right edge. MinHeightC 0x95 gives kind 3, slot 1 and the
// limits.
int EdgeKind(int id) { return ((id >> 3) & 3) + 1; }
int EdgeList(int id) { return (id & 4) ? UIGD_LIMITS : UIGD_EDGES; }

// Ids up to 0x83 read the rectangle the widget has now, not the stored LayoutValue, so Left
// answers a position also when the edge is anchored otherwise.
int GetEdge(Node* node, int id, void* out, size_t size) {
    int value = 0;
    if (id <= 0x83) {
        const WidgetNode* w = AsWidget(node);
        const int16_t edges[4] = {w->Left, w->Top, w->Right, w->Bottom};
        value = edges[id & 3];
    } else {
        LayoutValues values = WidgetGetLayout(node, EdgeList(id));
        int v = values.V[EdgeSlot(id)];
        // A slot holds one kind at a time. With a right edge stored as far, -10, RightE reads -10
        // while RightC and RightP read 0.
        value = LayoutKind(v) == EdgeKind(id) ? LayoutOffset(v) : 0;
    }
    return ParamCopyOut(out, size, value);
}

// Reads all four values, replaces one and writes them back, so the other three slots survive. The
// written slot loses its former kind: setting Left on an edge anchored to the centre makes it a
// near edge.
int SetEdge(Node* node, int id, const void* value, size_t size) {
    int v = 0;
    if (int r = ReadIntValue(value, size, &v))
        return r;
    const int list = EdgeList(id);
    LayoutValues values = WidgetGetLayout(node, list);
    values.V[EdgeSlot(id)] = LayoutMake(v, EdgeKind(id));
    return WidgetSetLayout(node, list, &values);
}

// The size comes from the current rectangle, so a size just set reads back only after layout has
// moved the widget.
int GetSize(Node* node, int id, void* out, size_t size) {
    return ParamCopyOut(out, size, id == UIGD_WIDTH ? WidgetWidth(node) : WidgetHeight(node));
}

// Width and Height: the size kept from the near edge, or from the far edge when only that one
// is set (or for a widget docked on the far side without edges).
int SetSize(Node* node, int id, const void* value, size_t size) {
    int length = 0;
    if (int r = ReadIntValue(value, size, &length))
        return r;
    // The slots run left, top, right, bottom, so the far edge of an axis is two slots after its
    // near edge.
    const int nearSlot = id == UIGD_WIDTH ? 0 : 1;
    const int farSlot = nearSlot + 2;
    LayoutValues values = WidgetGetLayout(node, UIGD_EDGES);
    // References into the local copy: what is assigned below reaches the widget only with the
    // NodeDataSet further down.
    int16_t& nearEdge = values.V[nearSlot];
    int16_t& farEdge = values.V[farSlot];
    // An edge needs a kind before a length can be measured from it, so an axis without edges is
    // first anchored at offset 0. A window is left out: its far edge then keeps kind unset and
    // carries the length in its offset.
    if (!WidgetHas(node, WFLAG_WINDOW) && LayoutKind(nearEdge) == LAYOUT_UNSET &&
        LayoutKind(farEdge) == LAYOUT_UNSET) {
        const int farAlign = id == UIGD_WIDTH ? ALIGN_RIGHT : ALIGN_BOTTOM;
        if (WidgetAlign(node) == farAlign)
            farEdge = LayoutMake(0, LAYOUT_FAR);
        else
            nearEdge = LayoutMake(0, LAYOUT_NEAR);
    }
    // The new edge takes over the kind of the kept one, so both move with the same reference
    // point. Near edge 10 and length 100 give a far edge of 110. With only a far edge at -5, the
    // near edge becomes -105, also of the far kind. When both are set, the near one wins.
    if (LayoutKind(nearEdge) != LAYOUT_UNSET || LayoutKind(farEdge) == LAYOUT_UNSET)
        farEdge = LayoutMake(LayoutOffset(nearEdge) + length, LayoutKind(nearEdge));
    else
        nearEdge = LayoutMake(LayoutOffset(farEdge) - length, LayoutKind(farEdge));
    NodeDataSet(node, UIGD_EDGES, TYPE_INT64, &values);
    // nearSlot doubles as the direction code of LayoutRequest: 0 for a width, 1 for a height, so
    // only the changed axis is asked for.
    if (IsAttached(node))
        LayoutRequest(node, nearSlot);
    return 0;
}

// Goes through the virtual operation instead of storing the bit, because showing a widget may also
// have to start it, send WEVENT_VISIBLE and repaint the parent.
int SetVisibleParam(Node* node, int, const void* value, size_t size) {
    int on = 0;
    if (int r = ReadIntValue(value, size, &on))
        return r;
    WidgetSetVisible(node, on != 0);
    return 0;
}

// Like Visible, the bit must not be written alone: WidgetBaseSetSkip compares old and new flags to
// decide whether to detach, start or stop.
int SetSkipParam(Node* node, int, const void* value, size_t size) {
    int on = 0;
    if (int r = ReadIntValue(value, size, &on))
        return r;
    return WidgetSetSkip(node, on != 0);
}

int GetAlign(Node* node, int, void* out, size_t size) {
    return ParamCopyOut(out, size, WidgetAlign(node));
}

int SetAlign(Node* node, int, const void* value, size_t size) {
    int align = 0;
    if (int r = ReadIntValue(value, size, &align))
        return r;
    // The field has three bits, so it could hold 7, which is no align value; a larger number would
    // spill into the flags above it.
    if (align < ALIGN_FLOAT || align > ALIGN_CUSTOM)
        return ERR_INVALIDDATA;
    WidgetNode* w = AsWidget(node);
    const uint32_t flags = (w->Flags & ~WFLAG_ALIGN_MASK) | uint32_t(align) << WFLAG_ALIGN_SHIFT;
    // Setting the same value again costs no layout.
    if (flags == w->Flags)
        return 0;
    w->Flags = flags;
    if (IsAttached(node))
        LayoutRequest(node, 2);
    return 0;
}

// Runs after UIGD_EDGES or UIGD_LIMITS was set as a whole. Which slots changed is not known here,
// hence both directions.
int LayoutValuesChanged(Node* node) {
    if (IsAttached(node))
        LayoutRequest(node, 2);
    return 0;
}

// The comma expression fits a call to the hook's int signature and answers 0 whatever the call
// does.
int NotifyDisabled(Node* node) { return NodeNotify(node, UIGD_DISABLED), 0; }
int NotifyTabStop(Node* node) { return NodeNotify(node, UIGD_TABSTOP), 0; }
int NotifyDefault(Node* node) { return NodeNotify(node, UIGD_DEFAULT), 0; }
int ShowCursorOfWidget(Node* node) { return CursorShow(node), 0; }
int SetFocusAction(Node* node) { return WidgetSetFocus(node), 0; }

// Makes the Focus parameter available only on widgets that are tab stops.
int FocusAvailable(Node* node, int) { return WidgetHas(node, WFLAG_TABSTOP); }

// A new widget is visible but neither started nor docked: all other flag bits, the align field
// included, begin at 0.
int WidgetCreateHook(Node* node) {
    AsWidget(node)->Flags = WFLAG_VISIBLE;
    return 0;
}

// Stopping comes first, while the links to the window and the children still stand. Skipping an
// attached widget then detaches its children's bindings, requests a layout and repaints the place
// it held.
void WidgetDeleteHook(Node* node) {
    if (WidgetHas(node, WFLAG_STARTED))
        WidgetStop(node);
    if (IsAttached(node))
        WidgetSetSkip(node, 1);
}

void WidgetRemoveChild(Node* parent, Node* child) {
    // Must come before the unlinking: WidgetBaseStop climbs the parent links to find the window
    // that has to forget the widget.
    if (WidgetHas(child, WFLAG_STARTED))
        WidgetStop(child);
    // A skipped child needs neither step, since its subtree was detached when it was skipped. For
    // others the detaching runs before the parent link goes.
    if (IsAttached(parent) && !WidgetHas(child, WFLAG_SKIP)) {
        WidgetSetDetached(child, 1);
        TreeNodeRemoveChild(parent, child);
        LayoutRequest(parent, 2);
        return;
    }
    TreeNodeRemoveChild(parent, child);
}

// Order matters: link, take over the parent's attached state, request layout, start, repaint. When
// linking fails, nothing else is touched.
int WidgetInsertChild(Node* parent, Node* child, Node* before) {
    int r = TreeNodeInsertChild(parent, child, before);
    if (r)
        return r;
    WidgetSetDetached(child, WidgetIsDetached(parent));
    // A skipped child is only linked; WidgetBaseSetSkip starts it and requests its layout once the
    // skip is lifted.
    if (WidgetHas(child, WFLAG_SKIP))
        return 0;
    if (IsAttached(parent))
        LayoutRequest(parent, 2);
    // Under a parent not yet started the child waits, and WidgetBaseStart of the parent starts it
    // along with its siblings.
    if (WidgetHas(parent, WFLAG_STARTED) && !WidgetHas(child, WFLAG_STARTED))
        WidgetStart(child);
    WidgetInvalidateRect(child, nullptr);
    return 0;
}

// Folds only a to z, so letters beyond ASCII must match exactly. The end test follows the
// comparison, so a zero there means that both strings ended together; "ab" and "abc" differ at the
// third character.
bool AsciiEqualNoCase(const WChar* a, const WChar* b) {
    for (;; ++a, ++b) {
        WChar x = *a, y = *b;
        if (x >= 'a' && x <= 'z')
            x = WChar(x - 32);
        if (y >= 'a' && y <= 'z')
            y = WChar(y - 32);
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

// A widget without a stored name matches nothing.
bool NameIs(Node* node, const WChar* name) {
    const void* stored = NodeDataFind(node, UIGD_NAME, TYPE_STRING);
    return stored && AsciiEqualNoCase(static_cast<const WChar*>(stored), name);
}

int ScaleByDpi(Node* widget, int value, bool horizontal) {
    Node* window = WidgetFindWindow(widget);
    // The casts to window and desktop are unchecked, so the class is tested before each; a widget
    // outside such a window keeps its value unscaled.
    if (!window || !NodeIsA(window, CLASS_UIWB))
        return value;
    Node* desktop = AsWindow(window)->Desktop;
    if (!desktop || !NodeIsA(desktop, CLASS_UDSK))
        return value;
    const int dpi = horizontal ? AsDesktop(desktop)->DpiX : AsDesktop(desktop)->DpiY;
    if (dpi <= 0)
        return value;
    // The 64-bit product cannot overflow, and the division cuts toward zero: 15 at 120 dpi gives
    // 1800 / 96 = 18, and -15 gives -18.
    return int(int64_t(value) * dpi / 96);
}

// Skin lengths: 96-dpi units in skin texts, scaled by the desktop's dots per inch. Odd ids are
// vertical (top, bottom, heights).
constexpr uint32_t SkinLength(int id) {
    // Width 0xA0 and Height 0xA1 follow the same parity, so a new length id has to keep it to be
    // scaled by the right axis.
    return TYPE_INT | ParamUnit((id & 1) ? UNIT_Y : UNIT_X);
}
// For the parameters whose getters read the current rectangle, which layout can change without a
// call of their setters.
constexpr uint32_t kLive = PFLAG_VOLATILE | PFLAG_NOTIFY;

// GetEdge and SetEdge take slot, kind and list from the id alone, so one pair serves every edge
// and limit parameter.
#define UIGD_EDGE_PARAM(id, name, flags) \
    NM_PARAM(id, SkinLength(id) | (flags)), NM_NAME(id, name), NM_GET(id, GetEdge), \
        NM_SET(id, SetEdge)

}  // namespace

// Clamping makes the result fit an int16 exactly: 4095 * 8 + 7 is 32767 and -4096 * 8 is -32768.
// An offset of -10 of kind 2 becomes -78, from which & 7 gives back 2 and >> 3 gives -10.
int16_t LayoutMake(int offset, int kind) {
    if (offset < LAYOUT_OFFSET_MIN)
        offset = LAYOUT_OFFSET_MIN;
    if (offset > LAYOUT_OFFSET_MAX)
        offset = LAYOUT_OFFSET_MAX;
    return int16_t(offset * 8 + (kind & 7));
}

// The bit parameters share the one Flags word, each through its mask. Visible and Skip also name a
// setter, so that a write runs the virtual operation; Disabled, TabStop and Default store the bit
// and notify on a change.
const NodeMeta WidgetClassTable[] = {
    NM_CLASS(CLASS_UIGD),
    NM_SIZE(sizeof(WidgetNode)),
    NM_VTABLESIZE(sizeof(WidgetVtable)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(0, u"group"),
    NM_CREATE(WidgetCreateHook),
    NM_DELETE(WidgetDeleteHook),
    NM_SLOT(TreeVtable, InsertChild, WidgetInsertChild),
    NM_SLOT(TreeVtable, RemoveChild, WidgetRemoveChild),
    NM_SLOT(WidgetVtable, Event, WidgetBaseEvent),
    NM_SLOT(WidgetVtable, Start, WidgetBaseStart),
    NM_SLOT(WidgetVtable, Stop, WidgetBaseStop),
    NM_SLOT(WidgetVtable, SetDetached, WidgetBaseSetDetached),
    NM_SLOT(WidgetVtable, SetRect, WidgetBaseSetRect),
    NM_SLOT(WidgetVtable, SetDisabled, WidgetBaseSetDisabled),
    NM_SLOT(WidgetVtable, SetVisible, WidgetBaseSetVisible),
    NM_SLOT(WidgetVtable, SetSkip, WidgetBaseSetSkip),
    NM_SLOT(WidgetVtable, SetFocus, WidgetBaseSetFocus),
    NM_SLOT(WidgetVtable, Paint, WidgetBasePaint),
    NM_SLOT(WidgetVtable, InvalidateRect, WidgetBaseInvalidateRect),
    NM_SLOT(WidgetVtable, GetMinSize, WidgetBaseGetMinSize),
    NM_SLOT(WidgetVtable, Layout, WidgetBaseLayout),

    NM_PARAM(UIGD_NAME, TYPE_STRING | PFLAG_SAVE | PFLAG_OMITZERO),
    NM_NAME(UIGD_NAME, u"Name"),
    NM_STORE_DATA(UIGD_NAME, TYPE_STRING),

    NM_PARAM(UIGD_VISIBLE, TYPE_BIT | PFLAG_NOTIFY),
    NM_NAME(UIGD_VISIBLE, u"Visible"),
    NM_MASK(UIGD_VISIBLE, WFLAG_VISIBLE),
    NM_SET(UIGD_VISIBLE, SetVisibleParam),
    NM_STORE(UIGD_VISIBLE, TYPE_BIT, WidgetNode, Flags),

    NM_PARAM(UIGD_SKIP, TYPE_BIT),
    NM_NAME(UIGD_SKIP, u"Skip"),
    NM_MASK(UIGD_SKIP, WFLAG_SKIP),
    NM_SET(UIGD_SKIP, SetSkipParam),
    NM_STORE(UIGD_SKIP, TYPE_BIT, WidgetNode, Flags),

    NM_PARAM(UIGD_DISABLED, TYPE_BIT | PFLAG_NOTIFY),
    NM_NAME(UIGD_DISABLED, u"Disabled"),
    NM_MASK(UIGD_DISABLED, WFLAG_DISABLED),
    NM_STORE(UIGD_DISABLED, TYPE_BIT, WidgetNode, Flags),
    NM_ONCHANGE(UIGD_DISABLED, NotifyDisabled),

    NM_PARAM(UIGD_TABSTOP, TYPE_BIT | PFLAG_NOTIFY),
    NM_NAME(UIGD_TABSTOP, u"TabStop"),
    NM_MASK(UIGD_TABSTOP, WFLAG_TABSTOP),
    NM_STORE(UIGD_TABSTOP, TYPE_BIT, WidgetNode, Flags),
    NM_ONCHANGE(UIGD_TABSTOP, NotifyTabStop),

    NM_PARAM(UIGD_DEFAULT, TYPE_BIT | PFLAG_NOTIFY),
    NM_NAME(UIGD_DEFAULT, u"Default"),
    NM_MASK(UIGD_DEFAULT, WFLAG_DEFAULT),
    NM_STORE(UIGD_DEFAULT, TYPE_BIT, WidgetNode, Flags),
    NM_ONCHANGE(UIGD_DEFAULT, NotifyDefault),

    NM_PARAM(UIGD_FOCUS, TYPE_BIT | PFLAG_READONLY | PFLAG_VOLATILE | PFLAG_NOTIFY),
    NM_NAME(UIGD_FOCUS, u"Focus"),
    NM_MASK(UIGD_FOCUS, WFLAG_FOCUS),
    NM_AVAILABLE(UIGD_FOCUS, FocusAvailable),
    NM_STORE(UIGD_FOCUS, TYPE_BIT, WidgetNode, Flags),
    NM_READONLY(UIGD_FOCUS),

    NM_PARAM(UIGD_ALIGN, TYPE_INT | ParamUnit(UNIT_CHOICES)),
    NM_NAME(UIGD_ALIGN, u"Align"),
    NM_VALUENAMES(UIGD_ALIGN, u"float,top,bottom,left,right,center,custom"),
    NM_GET(UIGD_ALIGN, GetAlign),
    NM_SET(UIGD_ALIGN, SetAlign),

    NM_PARAM(UIGD_ATTACHED, TYPE_NODE | PFLAG_SAVE | PFLAG_OMITZERO),
    NM_NAME(UIGD_ATTACHED, u"Attached"),
    NM_CLASSFILTER(UIGD_ATTACHED, CLASS_UIGD),
    NM_STORE_DATA(UIGD_ATTACHED, TYPE_NODE),

    UIGD_EDGE_PARAM(0x80, u"Left", kLive),
    UIGD_EDGE_PARAM(0x81, u"Top", kLive),
    UIGD_EDGE_PARAM(0x82, u"Right", kLive),
    UIGD_EDGE_PARAM(0x83, u"Bottom", kLive),
    UIGD_EDGE_PARAM(0x88, u"LeftE", 0),
    UIGD_EDGE_PARAM(0x89, u"TopE", 0),
    UIGD_EDGE_PARAM(0x8A, u"RightE", 0),
    UIGD_EDGE_PARAM(0x8B, u"BottomE", 0),
    UIGD_EDGE_PARAM(0x90, u"LeftC", 0),
    UIGD_EDGE_PARAM(0x91, u"TopC", 0),
    UIGD_EDGE_PARAM(0x92, u"RightC", 0),
    UIGD_EDGE_PARAM(0x93, u"BottomC", 0),
    UIGD_EDGE_PARAM(0x98, u"LeftP", 0),
    UIGD_EDGE_PARAM(0x99, u"TopP", 0),
    UIGD_EDGE_PARAM(0x9A, u"RightP", 0),
    UIGD_EDGE_PARAM(0x9B, u"BottomP", 0),
    UIGD_EDGE_PARAM(0x84, u"MinWidth", 0),
    UIGD_EDGE_PARAM(0x85, u"MinHeight", 0),
    UIGD_EDGE_PARAM(0x86, u"MaxWidth", 0),
    UIGD_EDGE_PARAM(0x87, u"MaxHeight", 0),
    UIGD_EDGE_PARAM(0x8C, u"MinWidthE", 0),
    UIGD_EDGE_PARAM(0x8D, u"MinHeightE", 0),
    UIGD_EDGE_PARAM(0x8E, u"MaxWidthE", 0),
    UIGD_EDGE_PARAM(0x8F, u"MaxHeightE", 0),
    UIGD_EDGE_PARAM(0x94, u"MinWidthC", 0),
    UIGD_EDGE_PARAM(0x95, u"MinHeightC", 0),
    UIGD_EDGE_PARAM(0x96, u"MaxWidthC", 0),
    UIGD_EDGE_PARAM(0x97, u"MaxHeightC", 0),

    NM_PARAM(UIGD_WIDTH, SkinLength(UIGD_WIDTH) | kLive),
    NM_NAME(UIGD_WIDTH, u"Width"),
    NM_GET(UIGD_WIDTH, GetSize),
    NM_SET(UIGD_WIDTH, SetSize),
    NM_PARAM(UIGD_HEIGHT, SkinLength(UIGD_HEIGHT) | kLive),
    NM_NAME(UIGD_HEIGHT, u"Height"),
    NM_GET(UIGD_HEIGHT, GetSize),
    NM_SET(UIGD_HEIGHT, SetSize),

    NM_PARAM(UIGD_ARROW, TYPE_BIT),
    NM_MASK(UIGD_ARROW, WFLAG_ARROW),
    NM_STORE(UIGD_ARROW, TYPE_BIT, WidgetNode, Flags),
    NM_AFTERSET(UIGD_ARROW, ShowCursorOfWidget),

    NM_PARAM(UIGD_GENERATOR, TYPE_NODE | PFLAG_PRIVATE | PFLAG_OMITZERO),
    NM_STORE_DATA(UIGD_GENERATOR, TYPE_NODE),

    NM_PARAM(UIGD_SETFOCUS, TYPE_EVENT),
    NM_NAME(UIGD_SETFOCUS, u"SetFocus"),
    NM_ACTION(UIGD_SETFOCUS, SetFocusAction),

    // Last, so that a copy of the parameters ends with the stored values themselves.
    NM_PARAM(UIGD_EDGES, TYPE_INT64 | PFLAG_OMITZERO),
    NM_STORE_DATA(UIGD_EDGES, TYPE_INT64),
    NM_AFTERSET(UIGD_EDGES, LayoutValuesChanged),
    NM_PARAM(UIGD_LIMITS, TYPE_INT64 | PFLAG_OMITZERO),
    NM_STORE_DATA(UIGD_LIMITS, TYPE_INT64),
    NM_AFTERSET(UIGD_LIMITS, LayoutValuesChanged),
    NM_END(CLASS_TREE),
};

// WidgetGetLayout copies sizeof(LayoutValues) bytes out of a stored 64-bit value; a larger struct
// would read past its end.
static_assert(sizeof(LayoutValues) == 8, "four LayoutValues travel as one 64-bit value");

// Widens the 16-bit edges to 32 bits, so that callers can add offsets without wrapping.
WidgetRect WidgetGetRect(const Node* node) {
    const WidgetNode* w = reinterpret_cast<const WidgetNode*>(node);
    return {w->Left, w->Top, w->Right, w->Bottom};
}

// The zeroed start value means four times LAYOUT_UNSET, so callers need no separate case for a
// widget with nothing stored.
LayoutValues WidgetGetLayout(Node* widget, int id) {
    LayoutValues values{};
    if (const void* stored = NodeDataFind(widget, id, TYPE_INT64))
        memcpy(&values, stored, sizeof(values));
    return values;
}

int WidgetSetLayout(Node* widget, int id, const LayoutValues* values) {
    if (!NodeDataSet(widget, id, TYPE_INT64, values))
        return ERR_OUTOFMEMORY;
    if (IsAttached(widget))
        LayoutRequest(widget, 2);
    return 0;
}

// The result is built in a local first, so out may be the same object as a or b;
// WidgetBaseInvalidateRect relies on this. Rectangles that merely touch, one ending at 10 and the
// other starting there, count as empty, and any empty result is written as all zeros.
bool RectIntersect(WidgetRect* out, const WidgetRect& a, const WidgetRect& b) {
    WidgetRect r{a.Left > b.Left ? a.Left : b.Left, a.Top > b.Top ? a.Top : b.Top,
                 a.Right < b.Right ? a.Right : b.Right, a.Bottom < b.Bottom ? a.Bottom : b.Bottom};
    if (RectEmpty(r))
        r = {0, 0, 0, 0};
    *out = r;
    return !RectEmpty(r);
}

// --- Base operations ---

int WidgetBaseEvent(Node* widget, int event, intptr_t arg, void* extra) {
    switch (event) {
    case WEVENT_PENDOWN:
        // The event counts as handled only when WidgetFocusAttached reports success; otherwise the
        // caller sees it as not handled.
        return WidgetFocusAttached(widget, 0) ? 0 : ERR_INVALIDPARAM;
    case WEVENT_VISIBLE:
        // A child hears 1 only when it is shown itself and its parent is too, so a hidden child
        // below a parent being shown still hears 0.
        for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c))
            WidgetEvent(c, WEVENT_VISIBLE, WidgetHas(c, WFLAG_VISIBLE) && arg, nullptr);
        return 0;
    // arg carries the class. extra, when given, points to a Node* that receives the child, or null
    // on failure; the child becomes the first and thus the topmost.
    case WEVENT_CREATECHILD: {
        Node* child = WidgetCreateChild(widget, nullptr, FourCC(arg));
        if (extra)
            *static_cast<Node**>(extra) = child;
        return child ? 0 : ERR_INVALIDPARAM;
    }
    // Here extra is only a truth value, never followed: non-null sets the bits in arg, null clears
    // them. ERR_INVALIDDATA means that they already had that state.
    case WEVENT_FLAGS:
        return WidgetSetFlag(widget, uint32_t(arg), extra != nullptr) ? 0 : ERR_INVALIDDATA;
    default:
        return ERR_INVALIDPARAM;
    }
}

int WidgetBaseStart(Node* widget) {
    // The flag goes up before the walk, so a child inserted while the others start finds a started
    // parent and is started by WidgetInsertChild.
    AsWidget(widget)->Flags |= WFLAG_STARTED;
    for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c))
        if (!WidgetHas(c, WFLAG_STARTED | WFLAG_SKIP))
            WidgetStart(c);
    return 0;
}

// Each started child is stopped through its own slot, so the window is told to forget every widget
// of the subtree that uses this base version.
void WidgetBaseStop(Node* widget) {
    AsWidget(widget)->Flags &= ~WFLAG_STARTED;
    Node* window = WidgetFindWindow(widget);
    if (window && NodeIsA(window, CLASS_UIWB))
        WindowForgetWidget(window, widget);
    for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c))
        if (WidgetHas(c, WFLAG_STARTED))
            WidgetStop(c);
}

void WidgetBaseSetDetached(Node* widget, int detached) {
    // A skipped widget keeps its own bindings going (its Skip may be bound), while what lies
    // below it stays detached.
    if (detached)
        BindingsDisable(widget);
    else
        BindingsEnable(widget);
    // Stops the walk when attaching too: otherwise attaching an ancestor would wake bindings below
    // a widget that is still skipped.
    if (WidgetHas(widget, WFLAG_SKIP))
        return;
    for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c))
        WidgetSetDetached(c, detached);
}

int WidgetBaseSetDisabled(Node* widget, int on) {
    // An unchanged state ends here, so a listener that sets the same value again from the
    // notification causes no further round.
    if (!WidgetSetFlag(widget, WFLAG_DISABLED, on))
        return 0;
    WidgetEvent(widget, WEVENT_DISABLED, on != 0, nullptr);
    NodeNotify(widget, UIGD_DISABLED);
    return 0;
}

// Showing starts a widget that has not run yet; hiding does not stop it, which only skipping,
// removal or deletion does in this code.
int WidgetBaseSetVisible(Node* widget, int on) {
    if (!WidgetSetFlag(widget, WFLAG_VISIBLE, on))
        return 0;
    int result = 0;
    if (on && !WidgetHas(widget, WFLAG_STARTED | WFLAG_SKIP))
        result = WidgetStart(widget);
    WidgetEvent(widget, WEVENT_VISIBLE, on != 0, nullptr);
    NodeNotify(widget, UIGD_VISIBLE);
    // The parent is asked, not the widget: a widget just hidden has lost WFLAG_VISIBLE, and its
    // own InvalidateRect would return without repainting the place it leaves.
    if (Node* parent = WidgetParent(widget)) {
        const WidgetRect rect = WidgetGetRect(widget);
        WidgetInvalidateRect(parent, &rect);
    }
    return result;
}

int WidgetBaseSetSkip(Node* widget, int on) {
    if (!WidgetSetFlag(widget, WFLAG_SKIP, on))
        return 0;
    // Asked after the flag changed. Skipping therefore always gives 1, while lifting the skip
    // gives 1 only if something above is still skipped or no window is there; the widget then
    // stays stopped.
    const int detached = WidgetIsDetached(widget);
    for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c))
        WidgetSetDetached(c, detached);
    // A window's own bindings (its Title bound to a page's title) start when it is first shown:
    // its parent, the desktop, never attaches it. They stay on, so that a bound Skip could
    // show it again.
    if (!detached && WidgetHas(widget, WFLAG_WINDOW))
        BindingsEnable(widget);
    int result = 0;
    if (!detached) {
        Node* parent = WidgetParent(widget);
        // A window needs no started parent, since its start does not come from the desktop's walk;
        // any other widget waits for its parent.
        const bool startable = WidgetHas(widget, WFLAG_WINDOW) ||
                               (parent && WidgetHas(parent, WFLAG_STARTED));
        if (startable && WidgetHas(widget, WFLAG_VISIBLE) && !WidgetHas(widget, WFLAG_STARTED))
            result = WidgetStart(widget);
    } else if (WidgetHas(widget, WFLAG_STARTED)) {
        WidgetStop(widget);
    }
    LayoutRequest(widget, 2);
    // The nearest ancestor that is not docked: a docked one's siblings move with it.
    Node* target = WidgetParent(widget);
    // For a docked label in a docked panel on a floating page, the whole page is repainted. The
    // climb also ends at a node without a parent.
    while (target && WidgetParent(target) && WidgetAlign(target) != ALIGN_FLOAT)
        target = WidgetParent(target);
    if (target)
        WidgetInvalidateRect(target, nullptr);
    return result;
}

void WidgetBaseInvalidateRect(Node* widget, const WidgetRect* rect) {
    // Each level applies this test as the request climbs, so one hidden or skipped ancestor using
    // this version is enough to end it.
    if (!WidgetHas(widget, WFLAG_VISIBLE) || WidgetHas(widget, WFLAG_SKIP))
        return;
    Node* parent = WidgetParent(widget);
    if (!parent)
        return;
    const WidgetNode* w = AsWidget(widget);
    WidgetRect r = rect ? *rect : WidgetRect{0, 0, WidgetWidth(widget), WidgetHeight(widget)};
    // Turns the widget's own coordinates into the parent's: 0 to 10 in a widget at Left 20 becomes
    // 20 to 30, then is clipped to the widget's rectangle.
    r = RectOffset(r, w->Left, w->Top);
    if (RectIntersect(&r, r, WidgetGetRect(widget)))
        WidgetInvalidateRect(parent, &r);
}

// --- Tree operations ---

Node* WidgetCreate(Node* parent, const WChar* name, FourCC cls, Node* before) {
    Node* node = NodeCreate(cls);
    if (!node)
        return nullptr;
    // Callers treat the result as a WidgetNode, so a node of a class outside UIGD is deleted again
    // and null is answered.
    if (!NodeIsA(node, CLASS_UIGD)) {
        NodeDelete(node);
        return nullptr;
    }
    // The name is set before linking, because linking may start the widget at once.
    if (name && *name)
        NodeSet(node, UIGD_NAME, name, StrByteSize(name));
    if (parent)
        TreeSetParent(node, parent, before);
    return node;
}

Node* WidgetCreateChild(Node* parent, const WChar* name, FourCC cls) {
    // Inserting before the current first child makes the new one first; with no children the null
    // sibling means last, which is the same place.
    return WidgetCreate(parent, name, cls, parent ? WidgetFirstChild(parent) : nullptr);
}

Node* WidgetFindChild(Node* widget, const WChar* name, FourCC cls, int recursive) {
    if (!widget || !name || !*name)
        return nullptr;
    for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c))
        if ((!cls || NodeIsA(c, cls)) && NameIs(c, name))
            return c;
    // Only when no direct child matches. The subtrees are then searched one by one, so a deep
    // match below the first child wins over a grandchild below the second.
    if (recursive)
        for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c))
            if (Node* found = WidgetFindChild(c, name, cls, 1))
                return found;
    return nullptr;
}

// Looks at direct children only and answers the topmost match.
Node* WidgetFindByClass(Node* widget, FourCC cls) {
    if (!widget)
        return nullptr;
    for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c))
        if (NodeIsA(c, cls))
            return c;
    return nullptr;
}

Node* WidgetFindWindow(Node* widget) {
    while (widget && !WidgetHas(widget, WFLAG_WINDOW))
        widget = WidgetParent(widget);
    return widget;
}

// The node counts as its own descendant; a null node answers 0.
int WidgetIsDescendant(Node* ancestor, Node* node) {
    for (; node; node = WidgetParent(node))
        if (node == ancestor)
            return 1;
    return 0;
}

Node* WidgetFocusedChild(Node* widget) {
    for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c))
        if (WidgetHas(c, WFLAG_FOCUS) && !WidgetHas(c, WFLAG_SKIP))
            return c;
    return nullptr;
}

// The skip test comes before the window test, so a skipped window counts as detached itself, with
// everything in it.
int WidgetIsDetached(Node* widget) {
    for (; widget; widget = WidgetParent(widget)) {
        if (WidgetHas(widget, WFLAG_SKIP))
            return 1;
        if (WidgetHas(widget, WFLAG_WINDOW))
            return 0;
    }
    return 1;
}

// Changes bits only, with no event, notification or repaint. The answer lets callers tie those to
// a real change; mask may hold several bits.
int WidgetSetFlag(Node* widget, uint32_t mask, int on) {
    WidgetNode* w = AsWidget(widget);
    const uint32_t flags = on ? w->Flags | mask : w->Flags & ~mask;
    if (flags == w->Flags)
        return 0;
    w->Flags = flags;
    return 1;
}

// Adds to the point passed in, so the caller sets its start. The walk ends before the window,
// whose Left and Top are screen coordinates. For a widget at 5,5 in a panel at 10,20 of the
// window, a point of 0,0 becomes 15,25.
void WidgetOffsetInWindow(Node* widget, WidgetPoint* point) {
    for (; widget && !WidgetHas(widget, WFLAG_WINDOW); widget = WidgetParent(widget)) {
        point->X += AsWidget(widget)->Left;
        point->Y += AsWidget(widget)->Top;
    }
}

void WidgetGetWindowRect(Node* widget, WidgetRect* rect) {
    WidgetPoint origin{0, 0};
    // Starts at the parent because the widget's own rectangle already holds its Left and Top;
    // starting at the widget would count them twice. A window gets a rectangle starting at 0,0.
    if (Node* parent = WidgetParent(widget); parent && !WidgetHas(widget, WFLAG_WINDOW))
        WidgetOffsetInWindow(parent, &origin);
    const WidgetRect r = WidgetHas(widget, WFLAG_WINDOW)
                             ? WidgetRect{0, 0, WidgetWidth(widget), WidgetHeight(widget)}
                             : WidgetGetRect(widget);
    *rect = RectOffset(r, origin.X, origin.Y);
}

int WidgetScaleX(Node* widget, int x) { return ScaleByDpi(widget, x, true); }
int WidgetScaleY(Node* widget, int y) { return ScaleByDpi(widget, y, false); }
