// UIMD and UIWB: modes and the window base. Running a window modally, closing it with OK or
// Cancel, its layout loop, activation, pen routing with hit test, capture and hover, and the
// offer of keys along the focus path.
#include "nuvoui/window_base.h"

#include <cstring>
#include <string>

#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "host/os/debug_log.h"
#include "host/os/text.h"
#include "nuvoui/desktop.h"
#include "nuvoui/hotkey.h"
#include "platform/advanced.h"
#include "player/player.h"
#include "runtime/errors.h"

namespace {

const WindowVtable* Vt(Node* window) { return WindowGetVtable(window); }

// Accepts exactly the size of an int; a null value or other size leaves `*out` untouched.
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

// Calls nest by counting. While the count is above zero WindowBaseLayout returns at once.
int BaseBeginUpdate(Node* window) {
    ++AsWindow(window)->UpdateLock;
    return 0;
}

int BaseEndUpdate(Node* window) {
    WindowNode* w = AsWindow(window);
    // Only the end that brings the count to zero goes on: after two begins the first end leaves 1
    // and returns, the second lays out and repaints. An end without a begin is ignored, so the
    // count does not go negative. The decrement has to come before the layout, which would
    // otherwise refuse to run.
    if (w->UpdateLock <= 0 || --w->UpdateLock > 0)
        return 0;
    WidgetLayout(window);
    WidgetInvalidateRect(window, nullptr);
    return 0;
}

// Keeps the Capture pointer and the WFLAG_CAPTURED flag in step: the old holder loses the flag
// before the new one gets it. The old holder is sent no event here; WindowCancelPen does that
// itself when the pen is cancelled.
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

// The hovered control is told through its UIGD_HOVER parameter, the old one first. A control that
// does not accept the parameter is not recorded, and the window is then left with no hovered
// control.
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

// Without a current mode: the Default one, else the first of the document (the child list
// runs in reverse document order, so the last one seen).
void ChooseStartMode(Node* window) {
    // `first` is overwritten at each mode, so it ends as the last in the list: for modes A, B, C
    // in the document the list is C, B, A and `first` ends as A. The same holds for several modes
    // marked Default.
    Node* first = nullptr;
    Node* chosen = nullptr;
    for (Node* c = WidgetFirstChild(window); c; c = WidgetNext(c)) {
        if (!WindowIsModeChild(window, c))
            continue;
        WidgetFocusFirst(c);
        first = c;
        if (WidgetHas(c, WFLAG_DEFAULT))
            chosen = c;
    }
    if (!chosen)
        chosen = first;
    if (chosen)
        NodeSet(window, UIWB_MODE, &chosen, sizeof(chosen));
}

// Returns once the window is shown; it does not wait for a result. Result is cleared first, so a
// window closed without OK or Cancel does not report the answer of an earlier run.
int BaseRun(Node* window, Node* owner) {
    WindowNode* w = AsWindow(window);
    w->Result = 0;
    w->Owner = owner;
    AsWidget(window)->Flags &= ~WFLAG_CLOSED;
    if (!w->CurrentMode)
        ChooseStartMode(window);
    if (WidgetSetSkip(window, 0) != 0 || WidgetSetVisible(window, 1) != 0)
        return ERR_INVALIDDATA;
    WidgetFocusFirst(window);
    // The owner is disabled only after the window could be shown; a failed run returns earlier and
    // leaves it usable. WindowOnClose enables it again.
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

// Upper bound for repeated passes, so that widgets which keep asking for a new layout cannot hold
// the window in the loop forever.
constexpr int kMostLayoutPasses = 16;

// Does nothing during an update, for an empty window, or when called from within its own layout.
// The InLayout guard is needed because the landscape hook, the passes and the layout-done handlers
// can all ask for a layout again.
void WindowBaseLayout(Node* window) {
    WindowNode* w = AsWindow(window);
    if (w->InLayout || w->UpdateLock > 0 || RectEmpty(WidgetGetRect(window)))
        return;
    w->InLayout = 1;
    // Done before the passes because a change runs LandscapeChanged, which adjusts the style. A
    // square window counts as not landscape: 480 by 480 gives 0, 800 by 480 gives 1.
    NodeSetInt(window, UIWB_LANDSCAPE, WidgetWidth(window) > WidgetHeight(window));
    for (int pass = 0; pass < kMostLayoutPasses; ++pass) {
        WidgetBaseLayout(window);
        // A widget that asked for another layout during the pass leaves the flag set on the
        // window, which leads to one more pass.
        if (!WidgetHas(window, WFLAG_LAYOUT))
            break;
    }
    SendLayoutDone(window);
    w->InLayout = 0;
}

// The close callback hangs on the change from not skipped to skipped, whichever way it came about.
// Skipping a window that is skipped already does not call it.
int WindowBaseSetSkip(Node* window, int on) {
    const bool was = WidgetHas(window, WFLAG_SKIP);
    const int result = WidgetBaseSetSkip(window, on);
    // The flag is read again instead of relying on `on`, as the base call may fail or leave it
    // unchanged.
    if (!was && WidgetHas(window, WFLAG_SKIP)) {
        WindowCloseCallback callback{};
        if (NodeDataGet(window, UIWB_CLOSECALLBACK, TYPE_NOTIFY, &callback, sizeof(callback)) == 0 &&
            callback.Fn) {
            // Removed before the call, so it fires once per registration, and a callback that runs
            // the window again can register a new one without losing it here. After the call only
            // the local `result` is used, not the window.
            NodeDataRemove(window, UIWB_CLOSECALLBACK, TYPE_NOTIFY);
            callback.Fn(callback.User, window, AsWindow(window)->Result);
        }
    }
    return result;
}

// --- Parameters ---

int CloseAction(Node* window) { return WindowClose(window), 0; }
// Result has to be stored before closing, since WindowBaseSetSkip hands it to the close callback
// as soon as the window becomes skipped. CancelAction follows the same order.
int OkAction(Node* window) {
    AsWindow(window)->Result = UIWB_OK;
    return WindowClose(window), 0;
}
int CancelAction(Node* window) {
    AsWindow(window)->Result = UIWB_CANCEL;
    return WindowClose(window), 0;
}
// Lets the base window accept the MenuBar event without doing anything.
int NoAction(Node*) { return 0; }
int PopupAction(Node* window) { return WindowPopup(window); }

// With SetOnlyZero this serves Minimized and Maximized: the base window reads as neither, accepts
// 0 as no change and answers ERR_NOTSUPPORTED to any other value.
int GetZero(Node*, int, void* out, size_t size) { return ParamCopyOut(out, size, 0); }
int SetOnlyZero(Node*, int, const void* value, size_t size) {
    int v = 0;
    if (int r = ReadInt(value, size, &v))
        return r;
    return v ? ERR_NOTSUPPORTED : 0;
}

// WFLAG_NOCLAMP is kept as the opposite of WSTYLE_WINDOWED. Whoever changes Style directly has to
// call this too, as WindowCreate does.
int WindowedChanged(Node* window) {
    WidgetSetFlag(window, WFLAG_NOCLAMP, !(AsWindow(window)->Style & WSTYLE_WINDOWED));
    return 0;
}
// The result of the slot is dropped, so a window class without AdjustStyle does not make setting
// the parameter fail.
int StyleChanged(Node* window) { return WindowAdjustStyle(window), 0; }
int LandscapeChanged(Node* window) {
    NodeNotify(window, UIWB_LANDSCAPE);
    return WindowAdjustStyle(window), 0;
}
int ModeChanged(Node* window) { return WindowModeChanged(window), 0; }
int TabNextAction(Node* window) { return WindowTabNext(window); }
int TabPrevAction(Node* window) { return WindowTabPrev(window); }
int ToggleModeAction(Node* window) { return WindowToggleMode(window); }
int MenuChanged(Node* window) { return WindowUpdateMenuBar(window), 0; }

// A mode's lists go to its window when it is the one shown; an empty list leaves the
// window's as it is.
void CopyModeLists(Node* mode, Node* window) {
    const ModeNode* m = AsMode(mode);
    Node* const lists[3] = {m->HotKey, m->Menu, m->SoftMenu};
    const int ids[3] = {UIMD_HOTKEY, UIMD_MENU, UIMD_SOFTMENU};
    // Goes through NodeSet so that the window's own handling runs: HotKeyListSet exchanges the
    // registrations and MenuChanged updates the menu bar. Writing the fields directly would leave
    // both out of date.
    for (int i = 0; i < 3; ++i)
        if (lists[i])
            NodeSet(window, ids[i], &lists[i], sizeof(Node*));
}

int ModeListsChanged(Node* mode) {
    Node* window = WidgetParent(mode);
    // Windows derive from modes and inherit this hook, hence the test that leaves them out. A
    // skipped mode is not the one shown; its lists are copied when WindowModeChanged brings it up.
    if (NodeIsA(mode, CLASS_UIWB) || WidgetHas(mode, WFLAG_SKIP) || !window ||
        !NodeIsA(window, CLASS_UIWB))
        return 0;
    CopyModeLists(mode, window);
    return 0;
}
int TitleChanged(Node* window) { return NodeNotify(window, UIWB_TITLE), 0; }
// Registers again with the state the window already has, so the changed flag takes effect without
// a change of activation.
int AllKeysChanged(Node* window) {
    HotKeysRegister(window, AsWindow(window)->HotKeyState);
    return 0;
}

// A new hot-key list: the old one's keys are taken back, the new one's registered for the
// window's state.
int HotKeyListSet(Node* window, int, const void* value, size_t size) {
    Node* list = nullptr;
    if (ParamCopyIn(&list, value, size) != 0)
        return ERR_INVALIDDATA;
    if (list && !NodeIsA(list, CLASS_UIHK))
        return ERR_INVALIDDATA;
    WindowNode* w = AsWindow(window);
    if (w->Mode.HotKey == list)
        return 0;
    // The old keys are taken back while the window still points at the old list, then the pointer
    // changes, then the new keys are registered. Setting the same list again returned above, which
    // spares taking the keys back and registering them anew.
    HotKeysUnregister(window);
    w->Mode.HotKey = list;
    HotKeysRegister(window, w->HotKeyState);
    return 0;
}

// A mode starts skipped and stays out of sight until WindowModeChanged picks it.
int ModeCreate(Node* node) {
    AsWidget(node)->Flags |= WFLAG_SKIP;
    return 0;
}

// The hot keys registered with the window give their registrations back: the group outlives
// its windows (it survives a reload under the desktop) and must not reach a deleted one. The
// window lets go of the group too, as taking its native window down later deactivates it, and a
// deactivated main window registers the hot keys it keeps.
void WindowDelete(Node* window) {
    HotKeysUnregister(window);
    AsWindow(window)->Mode.HotKey = nullptr;
}

// Fails if no desktop node exists, because a window keeps a pointer to it for finding its owner. A
// failure to store the minimum size is passed on as well.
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
    // Style was assigned directly above, so no parameter hook ran; this call brings WFLAG_NOCLAMP
    // in line with it.
    WindowedChanged(node);
    return 0;
}

// Declares a saved parameter that is a single bit of WindowNode's Style, with a hook that runs
// when the bit changes.
#define UIWB_STYLE_BIT(id, name, bit, hook)                                                  \
    NM_PARAM(id, TYPE_BIT | PFLAG_SAVE), NM_NAME(id, name), NM_MASK(id, bit),                \
        NM_STORE(id, TYPE_BIT, WindowNode, Style), NM_ONCHANGE(id, hook)

#define UIWB_EVENT(id, name, fn) NM_PARAM(id, TYPE_EVENT), NM_NAME(id, name), NM_ACTION(id, fn)

}  // namespace

// Two linked classes: UIWB derives from UIMD, which derives from UIGD. A window therefore has the
// mode's HotKey, Menu and SoftMenu parameters too, but gives them its own setter and hooks further
// down. Close, SetFullScreen, Activate and UpdateMenuBar get no entry here, which is why the calls
// through the slots test for null.
const NodeMeta WindowBaseClassTable[] = {
    NM_CLASS(CLASS_UIMD),
    NM_SIZE(sizeof(ModeNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(0, u"mode"),
    NM_CREATE(ModeCreate),
    NM_PARAM(UIMD_HOTKEY, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UIMD_HOTKEY, u"HotKey"),
    NM_CLASSFILTER(UIMD_HOTKEY, CLASS_UIHK),
    NM_STORE(UIMD_HOTKEY, TYPE_NODE, ModeNode, HotKey),
    NM_AFTERSET(UIMD_HOTKEY, ModeListsChanged),
    NM_PARAM(UIMD_MENU, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UIMD_MENU, u"Menu"),
    NM_CLASSFILTER(UIMD_MENU, CLASS_UIME),
    NM_STORE(UIMD_MENU, TYPE_NODE, ModeNode, Menu),
    NM_AFTERSET(UIMD_MENU, ModeListsChanged),
    NM_PARAM(UIMD_SOFTMENU, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UIMD_SOFTMENU, u"SoftMenu"),
    NM_CLASSFILTER(UIMD_SOFTMENU, CLASS_UIME),
    NM_STORE(UIMD_SOFTMENU, TYPE_NODE, ModeNode, SoftMenu),
    NM_AFTERSET(UIMD_SOFTMENU, ModeListsChanged),
    NM_PARAM(UIMD_PUBLIC, TYPE_BIT | PFLAG_NOTIFY),
    NM_NAME(UIMD_PUBLIC, u"Public"),
    NM_MASK(UIMD_PUBLIC, MODE_PUBLIC),
    NM_STORE(UIMD_PUBLIC, TYPE_BIT, WidgetNode, Flags),
    NM_PARAM(UIMD_NOREPLACE, TYPE_BOOL | PFLAG_NOTIFY),
    NM_NAME(UIMD_NOREPLACE, u"NoReplace"),
    NM_STORE(UIMD_NOREPLACE, TYPE_BOOL, ModeNode, NoReplace),
    NM_END_NEXT(CLASS_UIGD),

    NM_CLASS(CLASS_UIWB),
    NM_SIZE(sizeof(WindowNode)),
    NM_VTABLESIZE(sizeof(WindowVtable)),
    NM_FLAGS(CFLAG_ABSTRACT | CFLAG_NODUMP),
    NM_CREATE(WindowCreate),
    NM_DELETE(WindowDelete),
    NM_SLOT(WidgetVtable, Event, WindowBaseEvent),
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
    UIWB_EVENT(UIWB_TABNEXT, u"TabNext", TabNextAction),
    UIWB_EVENT(UIWB_TABPREV, u"TabPrev", TabPrevAction),
    NM_PARAM(UIWB_TOGGLEMODE, TYPE_EVENT | PFLAG_COMMAND),
    NM_NAME(UIWB_TOGGLEMODE, u"ToggleMode"),
    NM_ACTION(UIWB_TOGGLEMODE, ToggleModeAction),
    NM_SET(UIMD_HOTKEY, HotKeyListSet),
    NM_STORE(UIMD_MENU, TYPE_NODE, ModeNode, Menu),
    NM_ONCHANGE(UIMD_MENU, MenuChanged),
    NM_STORE(UIMD_SOFTMENU, TYPE_NODE, ModeNode, SoftMenu),
    NM_ONCHANGE(UIMD_SOFTMENU, MenuChanged),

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

// WindowBaseSetSkip reads the stored TYPE_NOTIFY value straight into a WindowCloseCallback, which
// works only while both records have the same size.
static_assert(sizeof(WindowCloseCallback) == sizeof(Subscription),
              "the close callback travels as a subscription record");

// --- Calls through the slots ---

int WindowRun(Node* window, Node* owner) {
    // As in the wrappers below, a slot the window's class leaves empty yields ERR_NOTSUPPORTED
    // instead of a call through a null pointer.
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
    // Picks an owner, then runs the window. The desktop's application window comes first, then the
    // first child of the desktop that qualifies, which is the topmost one as the list runs from
    // the top down.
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
    // A window that is already up can find itself as the candidate. It then keeps its earlier
    // owner, because BaseRun would otherwise disable the very window it shows.
    if (owner == window)
        owner = AsWindow(window)->Owner;
    // With no candidate left, the application window is taken even if it did not qualify, except
    // when it is the window being opened; the owner is then null and nothing gets disabled.
    if (!owner)
        owner = app != window ? app : nullptr;
    return WindowRun(window, owner);
}

// Deactivation comes first, while the window is still shown, so that focus and capture are given
// up in order. The owner is enabled before the skip, because the skip fires the close callback,
// which then finds the owner usable again.
void WindowOnClose(Node* window) {
    WindowSetActive(window, 0);
    AsWidget(window)->Flags |= WFLAG_CLOSED;
    if (Node* owner = AsWindow(window)->Owner)
        WidgetSetDisabled(owner, 0);
    WidgetSetSkip(window, 1);
}

void WindowLayoutNow(Node* window) {
    // A node without WFLAG_WINDOW is left alone, so callers may pass one that is not a window.
    if (WidgetHas(window, WFLAG_WINDOW))
        WidgetLayout(window);
}

// Clears the three pointers the window may hold to a widget that is going away. Capture and hover
// go through their slots, whose base versions still write to the widget, so this has to be called
// while it is alive.
void WindowForgetWidget(Node* window, Node* widget) {
    WindowNode* w = AsWindow(window);
    if (w->SavedFocus == widget)
        w->SavedFocus = nullptr;
    if (w->Capture == widget)
        WindowSetCapture(window, nullptr);
    if (w->Hover == widget)
        WindowSetHover(window, nullptr);
}

namespace {
void WindowActiveChanged(Node* window, int active);
}  // namespace

// Follows the focused child from level to level. Null means the focus rests on the window itself,
// which MoveTab uses as a start from the beginning.
Node* WindowDeepestFocus(Node* window) {
    Node* deepest = nullptr;
    for (Node* at = WidgetFocusedChild(window); at; at = WidgetFocusedChild(at))
        deepest = at;
    return deepest;
}

void WindowSetActive(Node* window, int active) {
    WindowNode* w = AsWindow(window);
    // The focus work is done only when WidgetSetFlag reports a change; the hot keys below are
    // registered on each activation, even a repeated one.
    if (WidgetSetFlag(window, WFLAG_FOCUS, active))
        WindowActiveChanged(window, active);
    // State 1 stands for active, 0 for inactive. Deactivating a window whose HotKeyState is still
    // negative registers nothing.
    if (active || w->HotKeyState >= 0)
        HotKeysRegister(window, active ? 1 : 0);
}

namespace {

void WindowActiveChanged(Node* window, int active) {
    WindowNode* w = AsWindow(window);
    if (active) {
        Node* saved = w->SavedFocus;
        // Cleared before the focus moves, so the saved widget is used once. It may have been moved
        // to another window in the meantime, hence the descendant test.
        w->SavedFocus = nullptr;
        if (saved && WidgetIsDescendant(window, saved))
            WidgetSetFocus(saved);
    } else {
        // Must be read before the focus is moved up to the window on the next line, after which
        // the path to the widget would be gone.
        w->SavedFocus = WindowDeepestFocus(window);
        WidgetSetFocus(window);
        WindowSetCapture(window, nullptr);
        // Tells a pen event in progress that the window was deactivated by its own handler:
        // WindowPenEvent clears the flag before the hit test and takes no capture if it finds it
        // set afterwards.
        AsWidget(window)->Flags |= WFLAG_NOCAPTURE;
    }
    WidgetEvent(window, WEVENT_FOCUS, active != 0, nullptr);
    NodeNotify(window, UIGD_FOCUS);
}

}  // namespace

void WindowUpdateAllKeys(Node* window) {
    WindowNode* w = AsWindow(window);
    Node* advanced = NodeGetContext(window)->Advanced;
    // Either the window asks for all keys itself, or it has a hot-key list, is in the active state
    // and the advanced setting is on. An inactive window with state 0 gets them only through its
    // own flag.
    const bool all = WidgetHas(window, WFLAG_ALLKEYS) ||
                     (w->Mode.HotKey && w->HotKeyState > 0 &&
                      NodeGetInt(advanced, ADVP_ALLKEYS, 0) != 0);
    if (Vt(window)->SetAllKeys)
        Vt(window)->SetAllKeys(window, all);
}

// --- Keys ---

int WidgetFocusPathEvent(Node* window, int event, intptr_t arg) {
    // The path is collected from the window down and then offered from its end: for window, panel,
    // button the button is asked first and the window last. The array holds 64 nodes including the
    // window; widgets focused deeper than that are not asked.
    Node* path[64];
    int depth = 0;
    path[depth++] = window;
    for (Node* at = WidgetFocusedChild(window); at && depth < 64; at = WidgetFocusedChild(at))
        path[depth++] = at;
    int result = ERR_INVALIDPARAM;
    while (depth > 0) {
        result = WidgetEvent(path[--depth], event, arg, nullptr);
        // Both 0 and ERR_UNHANDLED end the walk. Other results pass the event on to the parent,
        // and the last one is returned.
        if (result == 0 || result == ERR_UNHANDLED)
            break;
    }
    return result;
}

namespace {

// The arrows in clockwise order, and the turn of the video: Direction bit 0x1 swaps x and y,
// 0x4 mirrors y.
constexpr uint32_t kClockwise[4] = {KEY_UP, KEY_RIGHT, KEY_DOWN, KEY_LEFT};

// Only the low 16 bits are compared and replaced, the upper ones are kept. KEY_RIGHT with turn 3
// goes from index 1 to (1 + 3) & 3 = 0, KEY_UP. Codes that are not arrows come back unchanged.
uint32_t RotateArrow(uint32_t code, int turn) {
    const uint32_t base = code & 0xFFFF;
    for (int i = 0; i < 4; ++i)
        if (base == kClockwise[i])
            return (code & ~0xFFFFu) | kClockwise[(i + turn) & 3];
    return code;
}

// Gives quarter turns for RotateArrow: direction 0 gives 0, 5 gives 1, 4 gives 2 and 1 gives 3.
// Other bits of the direction do not matter.
int VideoTurn(Context* ctx) {
    const int direction = NodeGetInt(ContextFindNode(ctx, CLASS_PLAY), PLAY_DIRECTION, 0);
    const bool swap = direction & 0x1, mirrorY = direction & 0x4;
    if (swap)
        return mirrorY ? 1 : 3;
    return mirrorY ? 2 : 0;
}

}  // namespace

// The focus path gets the key first and the hot keys only if no widget took it. All changes are
// made to a copy, so the caller's event keeps its original codes.
int WindowKeyDispatch(Node* window, int event, const KeyEvent* key) {
    KeyEvent offered = *key;
    Context* ctx = NodeGetContext(window);
    // The first test matters when there is no main window: a window whose Handle is null too would
    // otherwise pass as the main one.
    if (ContextGetMainWindow(ctx) && AsWindow(window)->Handle == ContextGetMainWindow(ctx) &&
        NodeGetInt(ctx->Advanced, ADVP_KEYDIR, 0)) {
        const int turn = VideoTurn(ctx);
        offered.Key = RotateArrow(offered.Key, turn);
        offered.Action = RotateArrow(offered.Action, turn);
    }
    // An event without an action of its own uses its key code, after turning, so widgets and hot
    // keys find Action filled whenever there is a key.
    if (offered.Action == 0)
        offered.Action = offered.Key;
    const int result = WidgetFocusPathEvent(window, event, reinterpret_cast<intptr_t>(&offered));
    // ERR_UNHANDLED also ends the search here: a widget can answer with it to keep a key away from
    // both its parents and the hot keys.
    if (result == 0 || result == ERR_UNHANDLED || !AsWindow(window)->Mode.HotKey)
        return result;
    // Tried in both roles, as a hot key may be bound to the code in Key or to the one in Action.
    if (HotKeyMatch(window, event, &offered, offered.Key, offered.Action) ||
        HotKeyMatch(window, event, &offered, offered.Action, offered.Key))
        return 0;
    return result;
}

// --- Pen ---

namespace {

bool Contains(const WidgetRect& r, int x, int y) {
    // Right and bottom edges are outside: a widget from 0 to 10 contains 9 but not 10, so a point
    // on the border of two neighbours belongs to just one.
    return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
}

// The window coordinates of the widget's origin (its own top-left corner).
WidgetPoint OriginInWindow(Node* widget) {
    WidgetPoint p{0, 0};
    WidgetOffsetInWindow(widget, &p);
    return p;
}

bool IsStartedPart(Node* window, Node* widget) {
    // Climbs from the widget to the window. It fails if a node on the way is not started or is
    // skipped, or if the window is not reached, as happens when a handler has just taken the
    // widget out of the tree.
    for (Node* at = widget; at; at = WidgetParent(at)) {
        if (!WidgetHas(at, WFLAG_STARTED) || WidgetHas(at, WFLAG_SKIP))
            return false;
        if (at == window)
            return true;
    }
    return false;
}

}  // namespace

// The event itself is the test: a widget is hit if it answers it with 0. Children are asked before
// their parent and upper siblings before lower ones, so a refused event falls through to what lies
// behind. `pen` must be in the widget's own coordinates.
Node* WidgetHitTest(Node* widget, int event, PenEvent* pen) {
    for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c)) {
        if (!WidgetHas(c, WFLAG_VISIBLE) || WidgetHas(c, WFLAG_SKIP) ||
            !Contains(WidgetGetRect(c), pen->X, pen->Y))
            continue;
        const int dx = AsWidget(c)->Left, dy = AsWidget(c)->Top;
        // The shared event is shifted into the child's coordinates and back, so that handlers see
        // local points and the next sibling starts from the parent's again. For a child at 30,10
        // the point 35,12 becomes 5,2.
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

// Only ends a hover, it never starts one; WindowPenEvent does that on a move. During capture the
// hover is left as it is. It also ends when the widget was hidden, skipped or removed from the
// window.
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

// `pen` is in window coordinates, and copies are handed out so that it stays so. Returns 1 if the
// event was used. Wheel events follow the focus, cursor queries the point, and other events go to
// the capture holder first if there is one.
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
            // A fresh copy for each widget, as its origin is measured from the window and not from
            // the widget asked before.
            PenEvent local = *pen;
            local.X -= origin.X;
            local.Y -= origin.Y;
            if (WidgetEvent(at, event, reinterpret_cast<intptr_t>(&local), nullptr) == 0)
                return 1;
        }
        return 0;
    }
    // A pure query: it goes through the hit test but changes neither capture nor hover.
    if (event == WEVENT_CURSOR) {
        PenEvent local = *pen;
        return WidgetHitTest(window, event, &local) ? 1 : 0;
    }
    if (Node* holder = w->Capture) {
        // Determined before the event is sent, because the handler may change the tree. A holder
        // that is no longer in the window gets no event and loses the capture.
        const bool inside = WidgetIsDescendant(window, holder);
        if (inside) {
            const WidgetPoint origin = holder == window ? WidgetPoint{0, 0} : OriginInWindow(holder);
            // The holder receives points outside its bounds too: at origin 50,50 a pen at 40,60
            // arrives as -10,10.
            PenEvent local = *pen;
            local.X -= origin.X;
            local.Y -= origin.Y;
            WidgetEvent(holder, event, reinterpret_cast<intptr_t>(&local), nullptr);
        }
        // The comparison with `holder` respects a handler that gave the capture to another widget
        // during the event; that one keeps it.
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
    // Set during the hit test when a handler deactivated the window. The event counts as used, but
    // a window no longer active should not take capture or hover.
    if (WidgetHas(window, WFLAG_NOCAPTURE))
        return 1;
    // The widget is checked again after its handler ran, as that may have stopped, skipped or
    // removed it; capturing it then would leave the window with a dead holder.
    if (event == WEVENT_PENDOWN && !WidgetHas(hit, WFLAG_NOCAPTURE) && IsStartedPart(window, hit))
        WindowSetCapture(window, hit);
    // A widget the pen has left was already dropped by WindowUpdateHover above, so an empty Hover
    // here means a new one can start. While the pen stays within the hovered widget nothing
    // changes.
    if (event == WEVENT_PENMOVE && !w->Hover && IsStartedPart(window, hit))
        WindowSetHover(window, hit);
    return 1;
}

void WindowCancelPen(Node* window) {
    WindowNode* w = AsWindow(window);
    if (Node* holder = w->Capture) {
        // Released before the event is sent, so the holder's handler finds the window without
        // capture and may set a new one.
        WindowSetCapture(window, nullptr);
        WidgetEvent(holder, WEVENT_PENCANCEL, 0, nullptr);
    }
    WindowSetHover(window, nullptr);
}

// --- Modes and tab order ---

int WindowIsModeChild(Node* window, Node* child) {
    // A window is itself derived from the mode class, so child windows have to be left out
    // explicitly.
    return WidgetParent(child) == window && NodeIsA(child, CLASS_UIMD) && !NodeIsA(child, CLASS_UIWB);
}

namespace {

bool IsFullScreenMode(Node* mode) {
    // The mode is recognised by its name alone, upper or lower case. A node whose name cannot be
    // read does not count.
    WChar name[NODE_PATH_ELEMENT_CAPACITY] = {};
    return NodeGet(mode, UIGD_NAME, name, sizeof(name)) == 0 &&
           StrCompareNoCaseAscii(name, u"fullscreen") == 0;
}

Node* FullScreenModeChild(Node* window) {
    for (Node* c = WidgetFirstChild(window); c; c = WidgetNext(c))
        if (WindowIsModeChild(window, c) && IsFullScreenMode(c))
            return c;
    return nullptr;
}

bool HasTabStop(Node* window) {
    // Starting from null searches the whole window, independent of where the focus is now.
    Node* found = nullptr;
    return WidgetFindFocusInOrder(WidgetFirstChild(window), &found, WFLAG_TABSTOP) != 0;
}

int MoveTab(Node* window, bool forward) {
    // Both finders take the same arguments, so the direction lies only in this choice and the
    // wrap-around below serves both.
    const auto find = forward ? WidgetFindFocusInOrder : WidgetFindNextFocus;
    Node* first = WidgetFirstChild(window);
    Node* at = WindowDeepestFocus(window);
    if (!find(first, &at, WFLAG_TABSTOP)) {
        // Nothing further in this direction: the search starts over without a position, which
        // wraps from the last tab stop to the first or the other way round. ERR_ENDOFFILE means
        // there is none at all.
        at = nullptr;
        if (!find(first, &at, WFLAG_TABSTOP))
            return ERR_ENDOFFILE;
    }
    WidgetSetFocus(at);
    return 0;
}

}  // namespace

// Runs after CurrentMode was set. It skips the other modes, shows the requested one and copies its
// lists to the window. A null mode, or one that is not a child of this window, leaves all mode
// children skipped.
void WindowModeChanged(Node* window) {
    WindowNode* w = AsWindow(window);
    Node* requested = w->CurrentMode;
    if (WidgetHas(window, WFLAG_FULLSCREEN)) {
        Node* full = FullScreenModeChild(window);
        if (full && full != requested) {
            // Leaving full screen puts the saved mode back, which runs this again.
            w->FullScreenMode = requested;
            // In full screen, a request for mode B is parked in FullScreenMode and the full-screen
            // mode put back as current before leaving. If that brought B back, the nested run has
            // done the work and this one returns. Otherwise B is set again and shown below.
            w->CurrentMode = full;
            WindowSetFullScreen(window, 0);
            if (w->CurrentMode == requested)
                return;
            w->CurrentMode = requested;
        }
    }
    // The skip changes below would each ask for a layout; held back like this they lead to a
    // single one in WindowEndUpdate, with only the requested mode visible.
    WindowBeginUpdate(window);
    for (Node* c = WidgetFirstChild(window); c; c = WidgetNext(c))
        if (WindowIsModeChild(window, c) && c != requested)
            WidgetSetSkip(c, 1);
    if (requested && WidgetParent(requested) == window) {
        WidgetSetSkip(requested, 0);
        CopyModeLists(requested, window);
        WidgetFocusFirst(requested);
    }
    WindowEndUpdate(window);
    // Follows WindowEndUpdate so that the shape is worked out from the finished layout of the new
    // mode.
    WindowUpdateShape(window);
    if (requested) {
        WChar windowName[64] = {};
        WChar modeName[64] = {};
        NodeGet(window, UIGD_NAME, windowName, sizeof(windowName));
        NodeGet(requested, UIGD_NAME, modeName, sizeof(modeName));
        host::OutputDebugLine(("window " + host::Utf16ToUtf8(windowName) + ": mode " +
                               host::Utf16ToUtf8(modeName)).c_str());
    }
    // Last, so that listeners find the mode shown and its lists in place.
    NodeNotify(window, UIWB_MODE);
}

// Steps through the public modes in list order and wraps around: for C, B, A with B current the
// next is A, and after A comes C. The full-screen mode is left out. If the current mode is not
// among them, the first one is chosen.
int WindowToggleMode(Node* window) {
    Node* current = AsWindow(window)->CurrentMode;
    Node* first = nullptr;
    Node* next = nullptr;
    bool passed = false;
    for (Node* c = WidgetFirstChild(window); c && !next; c = WidgetNext(c)) {
        if (!WindowIsModeChild(window, c) || IsFullScreenMode(c) || !WidgetHas(c, MODE_PUBLIC))
            continue;
        if (!first)
            first = c;
        // Tested before `passed` is set, so the current mode does not become its own successor.
        if (passed)
            next = c;
        if (c == current)
            passed = true;
    }
    Node* chosen = next ? next : first;
    if (!chosen)
        return ERR_ENDOFFILE;
    return NodeSet(window, UIWB_MODE, &chosen, sizeof(chosen));
}

int WindowTabNext(Node* window) { return MoveTab(window, true); }
int WindowTabPrev(Node* window) { return MoveTab(window, false); }

int WindowBaseEvent(Node* window, int event, intptr_t arg, void* extra) {
    if ((event == WEVENT_KEYUP || event == WEVENT_KEYDOWN || event == WEVENT_HOTKEY) && arg) {
        const auto* key = reinterpret_cast<const KeyEvent*>(arg);
        const bool next = KeyEventIs(key, KEY_TABNEXT, 1);
        // Without a tab stop the key is not used up here and goes on to the base widget.
        if ((next || KeyEventIs(key, KEY_TABPREV, 1)) && HasTabStop(window)) {
            // The focus moves on key down or hot key only. The key up is still swallowed, so that
            // one press moves once and its release does not reach other handling.
            if (event != WEVENT_KEYUP)
                next ? WindowTabNext(window) : WindowTabPrev(window);
            return 0;
        }
    }
    return WidgetBaseEvent(window, event, arg, extra);
}
