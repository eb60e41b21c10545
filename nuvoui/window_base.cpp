// UIMD and UIWB: modes and the window base. Running a window modally, closing it with OK or
// Cancel, its layout loop, activation, pen routing with hit test, capture and hover, and the
// offer of keys along the focus path.
#include "nuvoui/window_base.h"

#include <cstring>

#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "nuvoui/desktop.h"
#include "platform/advanced.h"
#include "runtime/errors.h"

namespace {

const WindowVtable* Vt(Node* window) { return WindowGetVtable(window); }

int ReadInt(const void* value, size_t size, int* out) {
    if (!value || size != sizeof(int))
        return ERR_INVALIDDATA;
    memcpy(out, value, sizeof(int));
    return 0;
}

// --- Base versions of slots 22-40 ---

int BaseScroll(Node*, const WidgetRect*, int, int) { return ERR_NOTSUPPORTED; }
int BaseNothing(Node*) { return 0; }
int BaseNothingOn(Node*, int) { return 0; }
int BaseNothingWidget(Node*, Node*) { return 0; }
int BaseIsNavigationKey(Node*, const KeyEvent*) { return 1; }
int BasePopupMenu(Node*, Node*, WidgetPoint, int, int, const WidgetRect*) { return ERR_NOTSUPPORTED; }

int BaseBeginUpdate(Node* window) {
    ++AsWindow(window)->UpdateLock;
    return 0;
}

int BaseEndUpdate(Node* window) {
    WindowNode* w = AsWindow(window);
    if (w->UpdateLock <= 0 || --w->UpdateLock > 0)
        return 0;
    WidgetLayout(window);
    WidgetInvalidateRect(window, nullptr);
    return 0;
}

int BaseSetCapture(Node* window, Node* widget) {
    WindowNode* w = AsWindow(window);
    if (w->Capture == widget)
        return 0;
    if (w->Capture)
        AsWidget(w->Capture)->Flags &= ~WFLAG_CAPTURED;
    w->Capture = widget;
    if (widget)
        AsWidget(widget)->Flags |= WFLAG_CAPTURED;
    return 0;
}

int BaseSetHover(Node* window, Node* control) {
    WindowNode* w = AsWindow(window);
    if (w->Hover == control)
        return 0;
    if (w->Hover)
        NodeSetInt(w->Hover, UIGD_HOVER, 0);
    w->Hover = nullptr;
    if (control && NodeSetInt(control, UIGD_HOVER, 1) == 0)
        w->Hover = control;
    return 0;
}

int BaseRun(Node* window, Node* owner) {
    WindowNode* w = AsWindow(window);
    w->Result = 0;
    w->Owner = owner;
    AsWidget(window)->Flags &= ~WFLAG_CLOSED;
    if (WidgetSetSkip(window, 0) != 0 || WidgetSetVisible(window, 1) != 0)
        return ERR_INVALIDDATA;
    WidgetFocusFirst(window);
    if (owner)
        WidgetSetDisabled(owner, 1);
    return 0;
}

// --- Widget slots the window overrides ---

// Every widget of the subtree that is not skipped, parents before children.
void SendLayoutDone(Node* widget) {
    if (WidgetHas(widget, WFLAG_SKIP))
        return;
    WidgetEvent(widget, WEVENT_LAYOUTDONE, 0, nullptr);
    for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c))
        SendLayoutDone(c);
}

constexpr int kMostLayoutPasses = 16;

void WindowBaseLayout(Node* window) {
    WindowNode* w = AsWindow(window);
    if (w->InLayout || w->UpdateLock > 0 || RectEmpty(WidgetGetRect(window)))
        return;
    w->InLayout = 1;
    NodeSetInt(window, UIWB_LANDSCAPE, WidgetWidth(window) > WidgetHeight(window));
    for (int pass = 0; pass < kMostLayoutPasses; ++pass) {
        WidgetBaseLayout(window);
        if (!WidgetHas(window, WFLAG_LAYOUT))
            break;
    }
    SendLayoutDone(window);
    w->InLayout = 0;
}

int WindowBaseSetSkip(Node* window, int on) {
    const bool was = WidgetHas(window, WFLAG_SKIP);
    const int result = WidgetBaseSetSkip(window, on);
    if (!was && WidgetHas(window, WFLAG_SKIP)) {
        WindowCloseCallback callback{};
        if (NodeDataGet(window, UIWB_CLOSECALLBACK, TYPE_NOTIFY, &callback, sizeof(callback)) == 0 &&
            callback.Fn) {
            NodeDataRemove(window, UIWB_CLOSECALLBACK, TYPE_NOTIFY);
            callback.Fn(callback.User, window, AsWindow(window)->Result);
        }
    }
    return result;
}

// --- Parameters ---

int CloseAction(Node* window) { return WindowClose(window), 0; }
int OkAction(Node* window) {
    AsWindow(window)->Result = UIWB_OK;
    return WindowClose(window), 0;
}
int CancelAction(Node* window) {
    AsWindow(window)->Result = UIWB_CANCEL;
    return WindowClose(window), 0;
}
int NoAction(Node*) { return 0; }
int PopupAction(Node* window) { return WindowPopup(window); }

int GetZero(Node*, int, void* out, size_t size) { return ParamCopyOut(out, size, 0); }
int SetOnlyZero(Node*, int, const void* value, size_t size) {
    int v = 0;
    if (int r = ReadInt(value, size, &v))
        return r;
    return v ? ERR_NOTSUPPORTED : 0;
}

int WindowedChanged(Node* window) {
    WidgetSetFlag(window, WFLAG_NOCLAMP, !(AsWindow(window)->Style & WSTYLE_WINDOWED));
    return 0;
}
int StyleChanged(Node* window) { return WindowAdjustStyle(window), 0; }
int LandscapeChanged(Node* window) {
    NodeNotify(window, UIWB_LANDSCAPE);
    return WindowAdjustStyle(window), 0;
}
int ModeChanged(Node* window) { return NodeNotify(window, UIWB_MODE), 0; }
int TitleChanged(Node* window) { return NodeNotify(window, UIWB_TITLE), 0; }
int AllKeysChanged(Node* window) { return WindowUpdateAllKeys(window), 0; }

int ModeCreate(Node* node) {
    AsWidget(node)->Flags |= WFLAG_SKIP;
    return 0;
}

int WindowCreate(Node* node) {
    WindowNode* w = AsWindow(node);
    w->Desktop = NodeFind(CLASS_DESK);
    if (!w->Desktop)
        return ERR_INVALIDPARAM;
    const LayoutValues minimum{{LayoutMake(64, LAYOUT_NEAR), LayoutMake(64, LAYOUT_NEAR), 0, 0}};
    if (!NodeDataSet(node, UIGD_LIMITS, TYPE_INT64, &minimum))
        return ERR_OUTOFMEMORY;
    AsWidget(node)->Flags |= WFLAG_WINDOW;
    w->Style = WSTYLE_CAPTION | WSTYLE_TASKBAR;
    const uint32_t platform = NodeGetContext(node)->Platform.Type;
    if (platform == 2 || platform == 3)
        w->Style |= WSTYLE_TITLEBAR;
    WindowedChanged(node);
    return 0;
}

#define UIWB_STYLE_BIT(id, name, bit, hook)                                                  \
    NM_PARAM(id, TYPE_BIT | PFLAG_SAVE), NM_NAME(id, name), NM_MASK(id, bit),                \
        NM_STORE(id, TYPE_BIT, WindowNode, Style), NM_ONCHANGE(id, hook)

#define UIWB_EVENT(id, name, fn) NM_PARAM(id, TYPE_EVENT), NM_NAME(id, name), NM_ACTION(id, fn)

}  // namespace

const NodeMeta WindowBaseClassTable[] = {
    NM_CLASS(CLASS_UIMD),
    NM_SIZE(sizeof(ModeNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_CREATE(ModeCreate),
    NM_END_NEXT(CLASS_UIGD),

    NM_CLASS(CLASS_UIWB),
    NM_SIZE(sizeof(WindowNode)),
    NM_VTABLESIZE(sizeof(WindowVtable)),
    NM_FLAGS(CFLAG_ABSTRACT | CFLAG_NODUMP),
    NM_CREATE(WindowCreate),
    NM_SLOT(WidgetVtable, SetSkip, WindowBaseSetSkip),
    NM_SLOT(WidgetVtable, Layout, WindowBaseLayout),
    NM_SLOT(WindowVtable, Run, BaseRun),
    NM_SLOT(WindowVtable, Scroll, BaseScroll),
    NM_SLOT(WindowVtable, BeginUpdate, BaseBeginUpdate),
    NM_SLOT(WindowVtable, EndUpdate, BaseEndUpdate),
    NM_SLOT(WindowVtable, SetCapture, BaseSetCapture),
    NM_SLOT(WindowVtable, SetHover, BaseSetHover),
    NM_SLOT(WindowVtable, UpdateShape, BaseNothing),
    NM_SLOT(WindowVtable, CheckRotation, BaseNothing),
    NM_SLOT(WindowVtable, RegisterHotKey, BaseNothingWidget),
    NM_SLOT(WindowVtable, UnregisterHotKey, BaseNothingWidget),
    NM_SLOT(WindowVtable, IsNavigationKey, BaseIsNavigationKey),
    NM_SLOT(WindowVtable, SetAllKeys, BaseNothingOn),
    NM_SLOT(WindowVtable, PopupMenu, BasePopupMenu),
    NM_SLOT(WindowVtable, AdjustStyle, BaseNothing),

    UIWB_EVENT(UIWB_CLOSE, u"Close", CloseAction),
    UIWB_EVENT(UIWB_OK, u"OK", OkAction),
    UIWB_EVENT(UIWB_CANCEL, u"Cancel", CancelAction),
    UIWB_EVENT(UIWB_MENUBAR, u"MenuBar", NoAction),
    UIWB_EVENT(UIWB_POPUP, u"Popup", PopupAction),

    NM_PARAM(UIWB_MINIMIZED, TYPE_BOOL),
    NM_NAME(UIWB_MINIMIZED, u"Minimized"),
    NM_GET(UIWB_MINIMIZED, GetZero),
    NM_SET(UIWB_MINIMIZED, SetOnlyZero),
    NM_PARAM(UIWB_MAXIMIZED, TYPE_BOOL | PFLAG_NOTIFY),
    NM_NAME(UIWB_MAXIMIZED, u"Maximized"),
    NM_GET(UIWB_MAXIMIZED, GetZero),
    NM_SET(UIWB_MAXIMIZED, SetOnlyZero),

    NM_PARAM(UIWB_WINDOWED, TYPE_BIT | PFLAG_SAVE),
    NM_NAME(UIWB_WINDOWED, u"Windowed"),
    NM_MASK(UIWB_WINDOWED, WSTYLE_WINDOWED),
    NM_STORE(UIWB_WINDOWED, TYPE_BIT, WindowNode, Style),
    NM_AFTERSET(UIWB_WINDOWED, WindowedChanged),
    UIWB_STYLE_BIT(UIWB_CAPTION, u"Caption", WSTYLE_CAPTION, StyleChanged),
    UIWB_STYLE_BIT(UIWB_TASKBAR, u"TaskBar", WSTYLE_TASKBAR, StyleChanged),
    UIWB_STYLE_BIT(UIWB_TITLEBAR, u"TitleBar", WSTYLE_TITLEBAR, StyleChanged),
    UIWB_STYLE_BIT(UIWB_SOFTKEY, u"SoftKey", WSTYLE_SOFTKEY, StyleChanged),
    NM_PARAM(UIWB_CHILDWINDOW, TYPE_BIT | PFLAG_SAVE),
    NM_MASK(UIWB_CHILDWINDOW, WSTYLE_CHILD),
    NM_STORE(UIWB_CHILDWINDOW, TYPE_BIT, WindowNode, Style),
    NM_ONCHANGE(UIWB_CHILDWINDOW, StyleChanged),
    NM_PARAM(UIWB_LANDSCAPE, TYPE_BIT | PFLAG_NOTIFY),
    NM_NAME(UIWB_LANDSCAPE, u"Landscape"),
    NM_MASK(UIWB_LANDSCAPE, WSTYLE_LANDSCAPE),
    NM_STORE(UIWB_LANDSCAPE, TYPE_BIT, WindowNode, Style),
    NM_ONCHANGE(UIWB_LANDSCAPE, LandscapeChanged),

    NM_PARAM(UIWB_MODE, TYPE_NODE | PFLAG_NOTIFY),
    NM_NAME(UIWB_MODE, u"Mode"),
    NM_CLASSFILTER(UIWB_MODE, CLASS_UIMD),
    NM_STORE(UIWB_MODE, TYPE_NODE, WindowNode, CurrentMode),
    NM_ONCHANGE(UIWB_MODE, ModeChanged),

    NM_PARAM(UIWB_POPUPMENU, TYPE_NODE | PFLAG_READONLY | PFLAG_NOTIFY),
    NM_CLASSFILTER(UIWB_POPUPMENU, CLASS_UIME),
    NM_STORE(UIWB_POPUPMENU, TYPE_NODE, WindowNode, PopupMenu),
    NM_READONLY(UIWB_POPUPMENU),

    NM_PARAM(UIWB_CLOSECALLBACK, TYPE_NOTIFY),
    NM_STORE_DATA(UIWB_CLOSECALLBACK, TYPE_NOTIFY),

    NM_PARAM(UIWB_TITLE, TYPE_STRING | PFLAG_NOTIFY | PFLAG_OMITZERO),
    NM_NAME(UIWB_TITLE, u"Title"),
    NM_STORE_DATA(UIWB_TITLE, TYPE_STRING),
    NM_ONCHANGE(UIWB_TITLE, TitleChanged),

    NM_PARAM(UIWB_ALLKEYS, TYPE_BIT),
    NM_NAME(UIWB_ALLKEYS, u"AllKeys"),
    NM_MASK(UIWB_ALLKEYS, WFLAG_ALLKEYS),
    NM_STORE(UIWB_ALLKEYS, TYPE_BIT, WidgetNode, Flags),
    NM_ONCHANGE(UIWB_ALLKEYS, AllKeysChanged),

    NM_PARAM(UIWB_HANDLE, TYPE_POINTER | PFLAG_READONLY | PFLAG_OMITZERO),
    NM_STORE(UIWB_HANDLE, TYPE_POINTER, WindowNode, Handle),
    NM_READONLY(UIWB_HANDLE),
    NM_END(CLASS_UIMD),
};

static_assert(sizeof(WindowCloseCallback) == sizeof(Subscription),
              "the close callback travels as a subscription record");

// --- Calls through the slots ---

int WindowRun(Node* window, Node* owner) {
    return Vt(window)->Run ? Vt(window)->Run(window, owner) : ERR_NOTSUPPORTED;
}
int WindowClose(Node* window) {
    return Vt(window)->Close ? Vt(window)->Close(window) : ERR_NOTSUPPORTED;
}
int WindowSetFullScreen(Node* window, int on) {
    return Vt(window)->SetFullScreen ? Vt(window)->SetFullScreen(window, on) : ERR_NOTSUPPORTED;
}
int WindowActivate(Node* window, int toFront) {
    return Vt(window)->Activate ? Vt(window)->Activate(window, toFront) : ERR_NOTSUPPORTED;
}
int WindowBeginUpdate(Node* window) {
    return Vt(window)->BeginUpdate ? Vt(window)->BeginUpdate(window) : ERR_NOTSUPPORTED;
}
int WindowEndUpdate(Node* window) {
    return Vt(window)->EndUpdate ? Vt(window)->EndUpdate(window) : ERR_NOTSUPPORTED;
}
int WindowSetCapture(Node* window, Node* widget) {
    return Vt(window)->SetCapture ? Vt(window)->SetCapture(window, widget) : ERR_NOTSUPPORTED;
}
int WindowSetHover(Node* window, Node* control) {
    return Vt(window)->SetHover ? Vt(window)->SetHover(window, control) : ERR_NOTSUPPORTED;
}
int WindowUpdateShape(Node* window) {
    return Vt(window)->UpdateShape ? Vt(window)->UpdateShape(window) : ERR_NOTSUPPORTED;
}
int WindowUpdateMenuBar(Node* window) {
    return Vt(window)->UpdateMenuBar ? Vt(window)->UpdateMenuBar(window) : ERR_NOTSUPPORTED;
}
int WindowAdjustStyle(Node* window) {
    return Vt(window)->AdjustStyle ? Vt(window)->AdjustStyle(window) : ERR_NOTSUPPORTED;
}

// --- Running and closing ---

int WindowPopup(Node* window) {
    Node* desktop = AsWindow(window)->Desktop;
    Node* app = desktop && NodeIsA(desktop, CLASS_UDSK) ? AsDesktop(desktop)->AppWindow : nullptr;
    const auto qualifies = [](Node* w) {
        return w && WidgetHas(w, WFLAG_WINDOW) && !WidgetHas(w, WFLAG_SKIP | WFLAG_DISABLED);
    };
    Node* owner = nullptr;
    if (qualifies(app)) {
        owner = app;
    } else if (desktop) {
        for (Node* c = WidgetFirstChild(desktop); c && !owner; c = WidgetNext(c))
            if (qualifies(c))
                owner = c;
    }
    if (owner == window)
        owner = AsWindow(window)->Owner;
    if (!owner)
        owner = app != window ? app : nullptr;
    return WindowRun(window, owner);
}

void WindowOnClose(Node* window) {
    WindowSetActive(window, 0);
    AsWidget(window)->Flags |= WFLAG_CLOSED;
    if (Node* owner = AsWindow(window)->Owner)
        WidgetSetDisabled(owner, 0);
    WidgetSetSkip(window, 1);
}

void WindowLayoutNow(Node* window) {
    if (WidgetHas(window, WFLAG_WINDOW))
        WidgetLayout(window);
}

void WindowForgetWidget(Node* window, Node* widget) {
    WindowNode* w = AsWindow(window);
    if (w->SavedFocus == widget)
        w->SavedFocus = nullptr;
    if (w->Capture == widget)
        WindowSetCapture(window, nullptr);
    if (w->Hover == widget)
        WindowSetHover(window, nullptr);
}

Node* WindowDeepestFocus(Node* window) {
    Node* deepest = nullptr;
    for (Node* at = WidgetFocusedChild(window); at; at = WidgetFocusedChild(at))
        deepest = at;
    return deepest;
}

void WindowSetActive(Node* window, int active) {
    WindowNode* w = AsWindow(window);
    if (!WidgetSetFlag(window, WFLAG_FOCUS, active))
        return;
    if (active) {
        Node* saved = w->SavedFocus;
        w->SavedFocus = nullptr;
        if (saved && WidgetIsDescendant(window, saved))
            WidgetSetFocus(saved);
    } else {
        w->SavedFocus = WindowDeepestFocus(window);
        WidgetSetFocus(window);
        WindowSetCapture(window, nullptr);
        AsWidget(window)->Flags |= WFLAG_NOCAPTURE;
    }
    WidgetEvent(window, WEVENT_FOCUS, active != 0, nullptr);
    NodeNotify(window, UIGD_FOCUS);
}

void WindowUpdateAllKeys(Node* window) {
    WindowNode* w = AsWindow(window);
    Node* advanced = NodeGetContext(window)->Advanced;
    const bool all = WidgetHas(window, WFLAG_ALLKEYS) ||
                     (w->Mode.HotKey && w->HotKeyState > 0 &&
                      NodeGetInt(advanced, ADVP_ALLKEYS, 0) != 0);
    if (Vt(window)->SetAllKeys)
        Vt(window)->SetAllKeys(window, all);
}

// --- Keys ---

int WidgetFocusPathEvent(Node* window, int event, intptr_t arg) {
    Node* path[64];
    int depth = 0;
    path[depth++] = window;
    for (Node* at = WidgetFocusedChild(window); at && depth < 64; at = WidgetFocusedChild(at))
        path[depth++] = at;
    int result = ERR_INVALIDPARAM;
    while (depth > 0) {
        result = WidgetEvent(path[--depth], event, arg, nullptr);
        if (result == 0 || result == ERR_UNHANDLED)
            break;
    }
    return result;
}

int WindowKeyDispatch(Node* window, int event, const KeyEvent* key) {
    KeyEvent offered = *key;
    if (offered.Action == 0)
        offered.Action = offered.Key;
    return WidgetFocusPathEvent(window, event, reinterpret_cast<intptr_t>(&offered));
}

// --- Pen ---

namespace {

bool Contains(const WidgetRect& r, int x, int y) {
    return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
}

// The window coordinates of the widget's origin (its own top-left corner).
WidgetPoint OriginInWindow(Node* widget) {
    WidgetPoint p{0, 0};
    WidgetOffsetInWindow(widget, &p);
    return p;
}

bool IsStartedPart(Node* window, Node* widget) {
    for (Node* at = widget; at; at = WidgetParent(at)) {
        if (!WidgetHas(at, WFLAG_STARTED) || WidgetHas(at, WFLAG_SKIP))
            return false;
        if (at == window)
            return true;
    }
    return false;
}

}  // namespace

Node* WidgetHitTest(Node* widget, int event, PenEvent* pen) {
    for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c)) {
        if (!WidgetHas(c, WFLAG_VISIBLE) || WidgetHas(c, WFLAG_SKIP) ||
            !Contains(WidgetGetRect(c), pen->X, pen->Y))
            continue;
        const int dx = AsWidget(c)->Left, dy = AsWidget(c)->Top;
        pen->X -= dx;
        pen->Y -= dy;
        Node* hit = WidgetHitTest(c, event, pen);
        pen->X += dx;
        pen->Y += dy;
        if (hit)
            return hit;
    }
    return WidgetEvent(widget, event, reinterpret_cast<intptr_t>(pen), nullptr) == 0 ? widget
                                                                                      : nullptr;
}

void WindowUpdateHover(Node* window, const PenEvent* pen) {
    WindowNode* w = AsWindow(window);
    if (!w->Hover || w->Capture)
        return;
    const WidgetPoint origin = OriginInWindow(w->Hover);
    const int x = pen->X - origin.X, y = pen->Y - origin.Y;
    if (!WidgetHas(w->Hover, WFLAG_VISIBLE) || WidgetHas(w->Hover, WFLAG_SKIP) ||
        !WidgetIsDescendant(window, w->Hover) ||
        !Contains({0, 0, WidgetWidth(w->Hover), WidgetHeight(w->Hover)}, x, y))
        WindowSetHover(window, nullptr);
}

int WindowPenEvent(Node* window, int event, PenEvent* pen) {
    WindowNode* w = AsWindow(window);
    if (event == WEVENT_WHEEL) {
        // Deepest first along the focus path, the point in each widget's coordinates.
        Node* path[64];
        int depth = 0;
        path[depth++] = window;
        for (Node* at = WidgetFocusedChild(window); at && depth < 64; at = WidgetFocusedChild(at))
            path[depth++] = at;
        while (depth > 0) {
            Node* at = path[--depth];
            const WidgetPoint origin = at == window ? WidgetPoint{0, 0} : OriginInWindow(at);
            PenEvent local = *pen;
            local.X -= origin.X;
            local.Y -= origin.Y;
            if (WidgetEvent(at, event, reinterpret_cast<intptr_t>(&local), nullptr) == 0)
                return 1;
        }
        return 0;
    }
    if (event == WEVENT_CURSOR) {
        PenEvent local = *pen;
        return WidgetHitTest(window, event, &local) ? 1 : 0;
    }
    if (Node* holder = w->Capture) {
        const bool inside = WidgetIsDescendant(window, holder);
        if (inside) {
            const WidgetPoint origin = holder == window ? WidgetPoint{0, 0} : OriginInWindow(holder);
            PenEvent local = *pen;
            local.X -= origin.X;
            local.Y -= origin.Y;
            WidgetEvent(holder, event, reinterpret_cast<intptr_t>(&local), nullptr);
        }
        if ((!inside || event == WEVENT_PENUP) && w->Capture == holder)
            WindowSetCapture(window, nullptr);
        WindowUpdateHover(window, pen);
        return 1;
    }
    AsWidget(window)->Flags &= ~WFLAG_NOCAPTURE;
    WindowUpdateHover(window, pen);
    PenEvent local = *pen;
    Node* hit = WidgetHitTest(window, event, &local);
    if (!hit)
        return 0;
    if (WidgetHas(window, WFLAG_NOCAPTURE))
        return 1;
    if (event == WEVENT_PENDOWN && !WidgetHas(hit, WFLAG_NOCAPTURE) && IsStartedPart(window, hit))
        WindowSetCapture(window, hit);
    if (event == WEVENT_PENMOVE && !w->Hover && IsStartedPart(window, hit))
        WindowSetHover(window, hit);
    return 1;
}

void WindowCancelPen(Node* window) {
    WindowNode* w = AsWindow(window);
    if (Node* holder = w->Capture) {
        WindowSetCapture(window, nullptr);
        WidgetEvent(holder, WEVENT_PENCANCEL, 0, nullptr);
    }
    WindowSetHover(window, nullptr);
}
