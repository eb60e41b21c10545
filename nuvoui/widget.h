// UIGD, the widget: a tree node with a rectangle, a flags word and the widget operations.
// Every element of a skin is a widget. Children are placed by anchored edges (LayoutValue),
// painted in list order with their opacity deciding what lies below, and reached by pen and
// keys along the focus path.
//
// A widget's child list runs in reverse document order: the first child is the topmost one.
// Hit tests and key routing try it first, painting paints it last, layout walks the list from
// its end. Everything here runs on the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/node.h"
#include "framework/node_path.h"
#include "framework/node_tree.h"

struct Painter;

inline constexpr FourCC CLASS_UIGD = FCC("UIGD");

// A rectangle of four int32 edges, right and bottom excluded.
struct WidgetRect {
    int32_t Left;
    int32_t Top;
    int32_t Right;
    int32_t Bottom;
    bool operator==(const WidgetRect&) const = default;
};

// The size record of WidgetGetMinSize: the size found so far (negative: not yet asked) and
// the size available, so that a widget can answer a height that depends on its width.
struct WidgetSize {
    int32_t Width;
    int32_t Height;
    int32_t AvailWidth;
    int32_t AvailHeight;
};

struct WidgetPoint {
    int32_t X;
    int32_t Y;
};

// The argument of the key events 262, 263, 264 and 278.
struct KeyEvent {
    uint32_t Key;      // virtual key or UI key code in bits 0-15, KEYMOD_* above
    uint32_t Action;   // an action code such as KEY_ACTION, or 0
};

inline constexpr uint32_t KEYMOD_SHIFT = 0x10000;
inline constexpr uint32_t KEYMOD_CTRL = 0x20000;
inline constexpr uint32_t KEYMOD_ALT = 0x40000;
inline constexpr uint32_t KEYMOD_WIN = 0x80000;
inline constexpr uint32_t KEYMOD_REPEAT = 0x100000;

// UI key codes.
inline constexpr uint32_t KEY_STOP = 0x9000;
inline constexpr uint32_t KEY_PLAY = 0x9001;
inline constexpr uint32_t KEY_PREV = 0x9002;
inline constexpr uint32_t KEY_NEXT = 0x9003;
inline constexpr uint32_t KEY_ACTION = 0x9010;
inline constexpr uint32_t KEY_LEFT = 0x9011;
inline constexpr uint32_t KEY_RIGHT = 0x9012;
inline constexpr uint32_t KEY_UP = 0x9013;
inline constexpr uint32_t KEY_DOWN = 0x9014;
inline constexpr uint32_t KEY_ENTER = 0x9020;
inline constexpr uint32_t KEY_SPACE = 0x9021;
inline constexpr uint32_t KEY_ESCAPE = 0x9022;
inline constexpr uint32_t KEY_TABNEXT = 0x9023;
inline constexpr uint32_t KEY_TABPREV = 0x9024;
inline constexpr uint32_t KEY_F1 = 0x9030;     // ..F16 0x903F
inline constexpr uint32_t KEY_APP1 = 0x9040;   // ..application key 15 0x904E
inline constexpr uint32_t KEY_SHIFTKEY = 0x9050;
inline constexpr uint32_t KEY_CTRLKEY = 0x9051;
inline constexpr uint32_t KEY_ALTKEY = 0x9052;
inline constexpr uint32_t KEY_WINKEY = 0x9053;
inline constexpr uint32_t KEY_NUMPAD0 = 0x9060;   // ..9 0x9069

// The argument of the pen events 256-258 and the wheel event 266.
struct PenEvent {
    int32_t X;
    int32_t Y;
    uint32_t Buttons;
    int32_t Wheel;
};

// WidgetFlags.
enum : uint32_t {
    WFLAG_VISIBLE = 0x1,
    WFLAG_FOCUS = 0x2,
    WFLAG_STARTED = 0x4,
    WFLAG_DISABLED = 0x8,
    WFLAG_CLOSED = 0x10,
    WFLAG_OPAQUE = 0x20,
    WFLAG_TRANSPARENT = 0x40,
    WFLAG_SKIP = 0x80,
    WFLAG_WINDOW = 0x100,
    WFLAG_CAPTURED = 0x200,
    WFLAG_HOVER = 0x400,
    WFLAG_NOCLAMP = 0x800,
    WFLAG_TABSTOP = 0x2000,
    WFLAG_DEFAULT = 0x4000,
    WFLAG_LAYOUT = 0x8000,
    WFLAG_NOCAPTURE = 0x10000,   // widgets: no capture on pen down; windows: pen event dealt with
    WFLAG_ARROW = 0x20000,
    WFLAG_ALIGN_SHIFT = 21,
    WFLAG_ALIGN_MASK = 0x7u << 21,
};

// Align values (bits 21-23 of the flags).
enum : int {
    ALIGN_FLOAT = 0,
    ALIGN_TOP = 1,
    ALIGN_BOTTOM = 2,
    ALIGN_LEFT = 3,
    ALIGN_RIGHT = 4,
    ALIGN_CENTER = 5,
    ALIGN_CUSTOM = 6,
};

// LayoutValue: int16, bits 0-2 the kind, the rest (arithmetic >> 3) a signed offset in pixels
// or a percentage.
enum : int {
    LAYOUT_UNSET = 0,
    LAYOUT_NEAR = 1,      // offset from the reference's left or top
    LAYOUT_FAR = 2,       // offset from its right or bottom
    LAYOUT_CENTRE = 3,    // offset from its centre
    LAYOUT_PERCENT = 4,   // percent of its extent from the near edge
};
inline constexpr int LayoutKind(int value) { return value & 7; }
inline constexpr int LayoutOffset(int value) { return value >> 3; }
// The offsets a LayoutValue can hold; larger ones are held at the nearest end.
inline constexpr int LAYOUT_OFFSET_MIN = -4096;
inline constexpr int LAYOUT_OFFSET_MAX = 4095;
int16_t LayoutMake(int offset, int kind);

// Four LayoutValues: the edges {left, top, right, bottom} (UIGD_EDGES) or the limits
// {min width, min height, max width, max height} (UIGD_LIMITS).
struct LayoutValues {
    int16_t V[4];
};

// Parameter ids.
enum : int {
    UIGD_NAME = NODE_PARAM_NAME,
    UIGD_LEFT = 0x80,      // 0x80-0x83 Left, Top, Right, Bottom: kind 1 edges
    UIGD_TOP = 0x81,
    UIGD_RIGHT = 0x82,
    UIGD_BOTTOM = 0x83,
    UIGD_MINWIDTH = 0x84,  // 0x84-0x87 MinWidth, MinHeight, MaxWidth, MaxHeight
    UIGD_LEFTE = 0x88,     // 0x88-0x8B: kind 2 edges; 0x8C-0x8F the limits
    UIGD_TOPE = 0x89,
    UIGD_RIGHTE = 0x8A,
    UIGD_BOTTOME = 0x8B,
    UIGD_LEFTC = 0x90,     // 0x90-0x93: kind 3 edges; 0x94-0x97 the limits
    UIGD_TOPC = 0x91,
    UIGD_LEFTP = 0x98,     // 0x98-0x9B: kind 4 edges
    UIGD_WIDTH = 0xA0,
    UIGD_HEIGHT = 0xA1,
    UIGD_VISIBLE = 0xA2,
    UIGD_SKIP = 0xA3,
    UIGD_FOCUS = 0xA4,
    UIGD_ALIGN = 0xA5,
    UIGD_HOVER = 0xA6,
    UIGD_DISABLED = 0xA7,
    UIGD_DEFAULT = 0xA9,
    UIGD_TABSTOP = 0xAA,
    UIGD_EDGES = 0xAB,
    UIGD_LIMITS = 0xAC,
    UIGD_ARROW = 0xAE,
    UIGD_ATTACHED = 0xB1,
    UIGD_GENERATOR = 0xB2,
    UIGD_SETFOCUS = 0xB3,
};
// The edge parameter ids 0x80-0x9B: slot p & 3, limits when p & 4, kind ((p >> 3) & 3) + 1.
inline constexpr int UIGD_EDGE_FIRST = 0x80;
inline constexpr int UIGD_EDGE_LAST = 0x9B;

// Widget events; a handler answers 0 when it consumed the event, ERR_INVALIDPARAM (-4) when
// it did not handle it, and for keys ERR_UNHANDLED (-18): not consumed, offered no further.
enum : int {
    WEVENT_PENUP = 256,
    WEVENT_PENDOWN = 257,
    WEVENT_PENMOVE = 258,
    WEVENT_PENCANCEL = 259,
    WEVENT_CURSOR = 260,
    WEVENT_SETTINGSRESET = 261,
    WEVENT_KEYUP = 262,
    WEVENT_KEYDOWN = 263,
    WEVENT_HOTKEY = 264,
    WEVENT_FOCUS = 265,
    WEVENT_WHEEL = 266,
    WEVENT_NOTIFY = 268,
    WEVENT_VISIBLE = 269,
    WEVENT_DISABLED = 270,
    WEVENT_COMMANDLINE = 271,
    WEVENT_LAYOUTDONE = 272,
    WEVENT_ATTACHED = 273,
    WEVENT_SHOWRECT = 274,
    WEVENT_LISTCHANGED = 275,
    WEVENT_CREATECHILD = 276,
    WEVENT_FLAGS = 277,
    WEVENT_CHAR = 278,
};

struct WidgetNode {
    TreeNode Tree;
    int16_t Left;     // relative to the parent's top-left corner; a window's: the screen's
    int16_t Top;
    int16_t Right;
    int16_t Bottom;
    uint32_t Flags;   // WFLAG_*
};

// Slots 9-21. arg and extra carry what the event table of each event says.
using WidgetEventFn = int (*)(Node* widget, int event, intptr_t arg, void* extra);
using WidgetStartFn = int (*)(Node* widget);
using WidgetStopFn = void (*)(Node* widget);
using WidgetSetDetachedFn = void (*)(Node* widget, int detached);
using WidgetSetRectFn = void (*)(Node* widget, const WidgetRect* rect);
using WidgetSetBoolFn = int (*)(Node* widget, int on);
using WidgetSetFocusFn = void (*)(Node* widget);
using WidgetPaintFn = void (*)(Node* widget, Painter* painter, const WidgetRect* clip);
using WidgetInvalidateRectFn = void (*)(Node* widget, const WidgetRect* rect);
using WidgetGetMinSizeFn = void (*)(Node* widget, WidgetSize* size);
using WidgetLayoutFn = void (*)(Node* widget);

struct WidgetVtable {
    TreeVtable Base;
    WidgetEventFn Event;
    WidgetStartFn Start;
    WidgetStopFn Stop;
    WidgetSetDetachedFn SetDetached;
    WidgetSetRectFn SetRect;
    WidgetSetBoolFn SetDisabled;
    WidgetSetBoolFn SetVisible;
    WidgetSetBoolFn SetSkip;
    WidgetSetFocusFn SetFocus;
    WidgetPaintFn Paint;
    WidgetInvalidateRectFn InvalidateRect;
    WidgetGetMinSizeFn GetMinSize;
    WidgetLayoutFn Layout;
};

extern const NodeMeta WidgetClassTable[];

inline WidgetNode* AsWidget(Node* node) { return reinterpret_cast<WidgetNode*>(node); }
inline const WidgetVtable* WidgetGetVtable(const Node* node) {
    return reinterpret_cast<const WidgetVtable*>(node->Vtable);
}
inline Node* WidgetParent(Node* node) { return AsTree(node)->Parent; }
inline Node* WidgetFirstChild(Node* node) { return AsTree(node)->FirstChild; }
inline Node* WidgetNext(Node* node) { return AsTree(node)->Next; }
inline uint32_t WidgetFlags(const Node* node) {
    return reinterpret_cast<const WidgetNode*>(node)->Flags;
}
inline bool WidgetHas(const Node* node, uint32_t flags) { return (WidgetFlags(node) & flags) != 0; }
inline int WidgetAlign(const Node* node) {
    return int((WidgetFlags(node) & WFLAG_ALIGN_MASK) >> WFLAG_ALIGN_SHIFT);
}
inline int WidgetWidth(const Node* node) {
    const WidgetNode* w = reinterpret_cast<const WidgetNode*>(node);
    return w->Right - w->Left;
}
inline int WidgetHeight(const Node* node) {
    const WidgetNode* w = reinterpret_cast<const WidgetNode*>(node);
    return w->Bottom - w->Top;
}
WidgetRect WidgetGetRect(const Node* node);

// The virtual operations.
inline int WidgetEvent(Node* w, int event, intptr_t arg, void* extra) {
    return WidgetGetVtable(w)->Event(w, event, arg, extra);
}
inline int WidgetStart(Node* w) { return WidgetGetVtable(w)->Start(w); }
inline void WidgetStop(Node* w) { WidgetGetVtable(w)->Stop(w); }
inline void WidgetSetDetached(Node* w, int detached) { WidgetGetVtable(w)->SetDetached(w, detached); }
inline void WidgetSetRect(Node* w, const WidgetRect* r) { WidgetGetVtable(w)->SetRect(w, r); }
inline int WidgetSetDisabled(Node* w, int on) { return WidgetGetVtable(w)->SetDisabled(w, on); }
inline int WidgetSetVisible(Node* w, int on) { return WidgetGetVtable(w)->SetVisible(w, on); }
inline int WidgetSetSkip(Node* w, int on) { return WidgetGetVtable(w)->SetSkip(w, on); }
inline void WidgetSetFocus(Node* w) { WidgetGetVtable(w)->SetFocus(w); }
inline void WidgetPaint(Node* w, Painter* p, const WidgetRect* clip) {
    WidgetGetVtable(w)->Paint(w, p, clip);
}
inline void WidgetInvalidateRect(Node* w, const WidgetRect* r) {
    WidgetGetVtable(w)->InvalidateRect(w, r);
}
inline void WidgetGetMinSize(Node* w, WidgetSize* s) { WidgetGetVtable(w)->GetMinSize(w, s); }
inline void WidgetLayout(Node* w) { WidgetGetVtable(w)->Layout(w); }

// The base versions, for classes that override a slot and call on.
int WidgetBaseEvent(Node* widget, int event, intptr_t arg, void* extra);
int WidgetBaseStart(Node* widget);
void WidgetBaseStop(Node* widget);
void WidgetBaseSetDetached(Node* widget, int detached);
void WidgetBaseSetRect(Node* widget, const WidgetRect* rect);
int WidgetBaseSetDisabled(Node* widget, int on);
int WidgetBaseSetVisible(Node* widget, int on);
int WidgetBaseSetSkip(Node* widget, int on);
void WidgetBaseSetFocus(Node* widget);
void WidgetBasePaint(Node* widget, Painter* painter, const WidgetRect* clip);
void WidgetBaseInvalidateRect(Node* widget, const WidgetRect* rect);
void WidgetBaseGetMinSize(Node* widget, WidgetSize* size);
void WidgetBaseLayout(Node* widget);

// --- Tree operations ---
// A new widget linked under the parent before the sibling (or last), named when name is not
// empty; without a parent it stands alone. Null when the class cannot be created.
Node* WidgetCreate(Node* parent, const WChar* name, FourCC cls, Node* before);
// The same as the parent's first child.
Node* WidgetCreateChild(Node* parent, const WChar* name, FourCC cls);
// Direct children first, then (recursive) each child's subtree; the name compared without
// regard to ASCII case (an empty or null name finds nothing), the class when not 0.
Node* WidgetFindChild(Node* widget, const WChar* name, FourCC cls, int recursive);
Node* WidgetFindByClass(Node* widget, FourCC cls);
// The widget itself or its nearest ancestor with WFLAG_WINDOW.
Node* WidgetFindWindow(Node* widget);
int WidgetIsDescendant(Node* ancestor, Node* node);
// The first child on the focus path that is not skipped.
Node* WidgetFocusedChild(Node* widget);
// 1 when the widget or an ancestor below its window is skipped, or no window is above it.
int WidgetIsDetached(Node* widget);
// 1 when the flags changed.
int WidgetSetFlag(Node* widget, uint32_t mask, int on);
void WidgetOffsetInWindow(Node* widget, WidgetPoint* point);
void WidgetGetWindowRect(Node* widget, WidgetRect* rect);
// Skin lengths to pixels: x * dpi / 96 with the desktop's dots per inch; unchanged without a
// window.
int WidgetScaleX(Node* widget, int x);
int WidgetScaleY(Node* widget, int y);
// The widget's LayoutValues (all unset when none are stored).
LayoutValues WidgetGetLayout(Node* widget, int id);
int WidgetSetLayout(Node* widget, int id, const LayoutValues* values);

// --- Layout ---
int LayoutResolveEdge(int value, int low, int high);
// The missing opposite edge of a direction in which only `given` is set; which: 0 left given,
// 1 right given, 2 top given, 3 bottom given. size caches WidgetGetMinSize.
int LayoutCompleteEdge(Node* widget, int* given, int which, WidgetSize* size);
// values {left, top, right, bottom} as LayoutValues in, as coordinates out.
void LayoutComputeRect(Node* widget, int values[4], const WidgetRect* area, int availWidth,
                       int availHeight, int fill);
// limits {min width, min height, max width, max height}, kinds the LayoutValue kind of each.
void WidgetGetSizeLimits(Node* widget, int limits[4], int kinds[4]);
void LayoutFitSize(int* low, int* high, int size, int kind);
void LayoutClampRect(Node* widget, WidgetRect* rect);
// WidgetSetRect, then invalidation of what changed on the screen.
void WidgetMoveRect(Node* widget, const WidgetRect* rect);
// direction: 0 horizontal, 1 vertical, 2 both.
void LayoutRequest(Node* widget, int direction);

// --- Focus ---
// Walks the subtree of the child list starting at `first` in document order (InOrder) or in
// list order (Next): after *current is passed (or from the start when it is null) the first
// visible, not skipped, enabled widget with all mask bits becomes *current. 1 when found.
int WidgetFindFocusInOrder(Node* first, Node** current, uint32_t mask);
int WidgetFindNextFocus(Node* first, Node** current, uint32_t mask);
void WidgetFocusFirst(Node* widget);
int WidgetFocusAttached(Node* widget, int quiet);
int KeyEventIs(const KeyEvent* event, uint32_t code, int allowRepeat);
int KeyEventIsModifier(const KeyEvent* event);

// --- Painting ---
void PaintSiblings(Node* child, Painter* painter, const WidgetRect* clip);
// 64 partly transparent, 32 opaque over rect, 0 nothing painted there.
int PaintCover(Node* widget, const WidgetRect* rect);
enum : int { COVER_NONE = 0, COVER_OPAQUE = 32, COVER_PARTIAL = 64 };

// Cell painting for lists: the rectangle clipped to the area, the painter's origin at the
// area's top-left corner while the operation runs. Each answers 0 when the cell showed
// nothing (empty after clipping).
int CellFill(Painter* painter, const WidgetRect* area, const WidgetRect* rect);
int CellDrawText(Painter* painter, const WidgetRect* area, const WidgetRect* rect,
                 const WChar* text, WidgetPoint position);
int CellLockPixels(Painter* painter, const WidgetRect* area, const WidgetRect* rect, void* out);
int CellPaintWidget(Painter* painter, const WidgetRect* area, Node* widget, const WidgetRect* rect);

// --- Copies ---
// Copies the source's children (whole subtrees) with their parameters, node references
// inside the subtree pointing at the copies. With a parent the copies are linked under it
// before `before`; without one they are handed back in list (Node* entries) or, without a
// list, all but the returned one are deleted. The copy of the source's first child.
Node* WidgetCloneTree(Node* source, Node* parent, Node* before, Array* list);

// Rectangle helpers.
inline bool RectEmpty(const WidgetRect& r) { return r.Left >= r.Right || r.Top >= r.Bottom; }
bool RectIntersect(WidgetRect* out, const WidgetRect& a, const WidgetRect& b);
inline WidgetRect RectOffset(const WidgetRect& r, int dx, int dy) {
    return {r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
}
