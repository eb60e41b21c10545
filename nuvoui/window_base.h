// UIMD, the mode: a child subtree of a window with its own hot-key list, menu and soft-key
// menu (exactly one mode of a window is not skipped: the current one); and UIWB, the abstract
// window: a widget subtree run modally with its own focus, pen capture, hover control, hot
// keys and menus. The native window class (UIW_) supplies the platform side through slots
// 22-40.
#pragma once

#include <cstdint>

#include "nuvoui/widget.h"

inline constexpr FourCC CLASS_UIMD = FCC("UIMD");
inline constexpr FourCC CLASS_UIWB = FCC("UIWB");
inline constexpr FourCC CLASS_UIHK = FCC("UIHK");
inline constexpr FourCC CLASS_UIME = FCC("UIME");

// Mode parameters.
enum : int {
    UIMD_HOTKEY = 0x1F0,
    UIMD_MENU = 0x1F1,
    UIMD_SOFTMENU = 0x1F2,
    UIMD_PUBLIC = 0x1F3,
    UIMD_NOREPLACE = 0x1F4,
};
inline constexpr uint32_t MODE_PUBLIC = 0x20000000;   // widget flag of Public

struct ModeNode {
    WidgetNode Widget;
    Node* Menu;
    Node* SoftMenu;
    Node* HotKey;
    int NoReplace;
};

// Window parameters.
enum : int {
    UIWB_CLOSE = 0x201,
    UIWB_MINIMIZED = 0x202,
    UIWB_MAXIMIZED = 0x203,
    UIWB_POPUP = 0x204,
    UIWB_MODE = 0x205,
    UIWB_MENUBAR = 0x206,
    UIWB_WINDOWED = 0x207,
    UIWB_TASKBAR = 0x208,
    UIWB_TITLEBAR = 0x209,
    UIWB_CAPTION = 0x20A,
    UIWB_SOFTKEY = 0x20B,
    UIWB_OK = 0x20C,
    UIWB_CANCEL = 0x20D,
    UIWB_TABNEXT = 0x20E,
    UIWB_TABPREV = 0x20F,
    UIWB_TOGGLEMODE = 0x210,
    UIWB_POPUPMENU = 0x211,
    UIWB_LANDSCAPE = 0x212,
    UIWB_ALLKEYS = 0x214,
    UIWB_TITLE = 0x215,
    UIWB_CHILDWINDOW = 0x216,
    UIWB_CLOSECALLBACK = 0x217,
    UIWB_HANDLE = 0xAD,
};

// The style word.
enum : uint32_t {
    WSTYLE_WINDOWED = 0x1,
    WSTYLE_SOFTKEY = 0x2,
    WSTYLE_TASKBAR = 0x4,
    WSTYLE_TITLEBAR = 0x8,
    WSTYLE_CAPTION = 0x80,
    WSTYLE_LANDSCAPE = 0x100,
    WSTYLE_CHILD = 0x400,
};
inline constexpr uint32_t WFLAG_FULLSCREEN = 0x1000000;   // window class state
inline constexpr uint32_t WFLAG_DIALOG = 0x8000000;       // window class state: a dialog
inline constexpr uint32_t WFLAG_ALLKEYS = 0x40000000;     // AllKeys

// The one-shot close callback (param 0x217): called with the window's result when it closes.
using WindowCloseFn = void (*)(void* user, Node* window, int result);
struct WindowCloseCallback {
    WindowCloseFn Fn;
    void* User;
};

struct WindowNode {
    ModeNode Mode;
    uint32_t Style;        // WSTYLE_*
    int Result;            // 0 while running, else UIWB_OK or UIWB_CANCEL
    Node* Owner;           // the window that runs this one modally
    Node* Desktop;
    Node* CurrentMode;     // param 0x205
    int UpdateLock;
    int InLayout;
    Node* MenuBarWidget;   // a skin menu bar that shows Menu itself while attached
    Node* SoftMenuWidget;
    Node* PopupMenu;       // param 0x211
    Node* PendingItem;
    int PopupEnded;
    Node* Capture;
    Node* Hover;
    Node* SavedFocus;
    int HotKeyState;       // 1 registered, 0 not, -1 registered for background use
    void* Handle;          // param 0xAD: the native window, set by the native class
    // The mode to come back to when full screen ends (the one before it, or one asked for
    // meanwhile): the native class's WindowSetFullScreen(0) sets it as Mode.
    Node* FullScreenMode;
};

// Slots 22-40.
using WindowRunFn = int (*)(Node* window, Node* owner);
using WindowOpFn = int (*)(Node* window);
using WindowSetOnFn = int (*)(Node* window, int on);
using WindowScrollFn = int (*)(Node* window, const WidgetRect* rect, int dx, int dy);
using WindowActivateFn = int (*)(Node* window, int toFront);
using WindowSetWidgetFn = int (*)(Node* window, Node* widget);
using WindowKeyFn = int (*)(Node* window, const KeyEvent* key);
using WindowPopupMenuFn = int (*)(Node* window, Node* menu, WidgetPoint point, int horizontal,
                                  int vertical, const WidgetRect* anchor);

struct WindowVtable {
    WidgetVtable Base;
    WindowRunFn Run;                        // 22
    WindowOpFn Close;                       // 23
    WindowSetOnFn SetFullScreen;            // 24
    WindowScrollFn Scroll;                  // 25
    WindowActivateFn Activate;              // 26
    WindowOpFn UpdateNow;                   // 27
    WindowOpFn BeginUpdate;                 // 28
    WindowOpFn EndUpdate;                   // 29
    WindowSetWidgetFn SetCapture;           // 30
    WindowSetWidgetFn SetHover;             // 31
    WindowOpFn UpdateShape;                 // 32
    WindowOpFn CheckRotation;               // 33
    WindowOpFn UpdateMenuBar;               // 34
    WindowSetWidgetFn RegisterHotKey;       // 35
    WindowSetWidgetFn UnregisterHotKey;     // 36
    WindowKeyFn IsNavigationKey;            // 37
    WindowSetOnFn SetAllKeys;               // 38
    WindowPopupMenuFn PopupMenu;            // 39
    WindowOpFn AdjustStyle;                 // 40
};

extern const NodeMeta WindowBaseClassTable[];

inline WindowNode* AsWindow(Node* node) { return reinterpret_cast<WindowNode*>(node); }
inline ModeNode* AsMode(Node* node) { return reinterpret_cast<ModeNode*>(node); }
inline const WindowVtable* WindowGetVtable(const Node* node) {
    return reinterpret_cast<const WindowVtable*>(node->Vtable);
}

// The virtual operations; a slot without a base version that a class leaves empty does
// nothing and answers ERR_NOTSUPPORTED.
int WindowRun(Node* window, Node* owner);
int WindowClose(Node* window);
int WindowBeginUpdate(Node* window);
int WindowEndUpdate(Node* window);
int WindowSetCapture(Node* window, Node* widget);
int WindowSetHover(Node* window, Node* control);
int WindowUpdateShape(Node* window);
int WindowUpdateMenuBar(Node* window);
int WindowAdjustStyle(Node* window);
int WindowSetFullScreen(Node* window, int on);
int WindowActivate(Node* window, int toFront);

int WindowPopup(Node* window);
// On a change of Mode: full screen left first (when the window has a "fullscreen" mode), the
// other modes skipped, the current one shown with its lists copied to the window.
void WindowModeChanged(Node* window);
// The next Public mode in child-list order ("fullscreen" left out), wrapping; ERR_ENDOFFILE
// when there is none.
int WindowToggleMode(Node* window);
// The focus to the next tab stop in document order (TabNext) or in child-list order
// (TabPrev), wrapping; ERR_ENDOFFILE without any tab stop.
int WindowTabNext(Node* window);
int WindowTabPrev(Node* window);
// UIWB's widget event: TabNext and TabPrev keys move the focus; the rest goes to the base.
int WindowBaseEvent(Node* window, int event, intptr_t arg, void* extra);
// The window's mode children (modes that are not windows themselves).
int WindowIsModeChild(Node* window, Node* child);
// Pen routing: event 256-258, 260 or 266 with the point in the window's coordinates. 1 when
// handled.
int WindowPenEvent(Node* window, int event, PenEvent* pen);
// 0 when consumed.
int WindowKeyDispatch(Node* window, int event, const KeyEvent* key);
void WindowSetActive(Node* window, int active);
void WindowCancelPen(Node* window);
Node* WindowDeepestFocus(Node* window);
// What closing does beside the platform: deactivation, WFLAG_CLOSED, the owner enabled again,
// and the window skipped (stopped, its close callback called with the result).
void WindowOnClose(Node* window);
// Drops the widget as the window's saved focus, pen-capture holder and hover control.
void WindowForgetWidget(Node* window, Node* widget);
// Runs the window's layout (its WidgetLayout) when it is a window.
void WindowLayoutNow(Node* window);
// The hit widget for the event at the point (in the widget's coordinates), or null.
Node* WidgetHitTest(Node* widget, int event, PenEvent* pen);

// Offers the event to the focus path, deepest first; 0 or ERR_UNHANDLED stops the offer.
int WidgetFocusPathEvent(Node* window, int event, intptr_t arg);
void WindowUpdateHover(Node* window, const PenEvent* pen);
// The system's all-keys mode for the window: its AllKeys, or a hot-key list registered while
// the advanced setting AllKeys is on.
void WindowUpdateAllKeys(Node* window);
