// UIW_, the native window: the only window class that owns a real window of the program's
// window class. WindowProc, the class's one window procedure, turns the system's messages
// into widget operations (rectangles, activation, painting, pen and key events, timers, hot
// keys, copied data, posted notifications and error texts, storage cards). Also here: the
// message loop of a native window with its key pre-translation, the node of a native handle,
// the player's video clipping, native child controls, and the grips "winmove" (UIWM) and
// "winsize" (UIWS).
//
// The process-wide native back end (class name, shell libraries and their bound functions)
// is set up by the desktop's creation.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/os/library.h"
#include "host/window/input.h"
#include "host/window/region.h"
#include "host/window/shell_bar.h"
#include "host/window/window.h"
#include "nuvoui/window_base.h"

inline constexpr FourCC CLASS_UIW_ = FCC("UIW_");
inline constexpr FourCC CLASS_UIWM = FCC("UIWM");
inline constexpr FourCC CLASS_UIWS = FCC("UIWS");
inline constexpr FourCC CLASS_UIEB = FCC("UIEB");

// Private window messages.
inline constexpr host::UINT MSG_TASKBAR_HIDE = 0x499;
inline constexpr host::UINT MSG_POPUP_ENDED = 0x49A;
inline constexpr host::UINT MSG_ERROR_TEXT = 0x49C;   // wParam "ERR_", lParam a copy's number
inline constexpr host::UINT MSG_CARD_CHANGE = 0x8101; // the shell's file-change notification
inline constexpr host::UINT MSG_SETTINGCHANGE = 0x001A;  // WM_SETTINGCHANGE: wParam what changed

// Window timers.
enum : unsigned {
    TIMER_CLIPPING = 500,   // video clipping re-check, 200 ms
    TIMER_POPUP = 501,      // pop-up watch, 200 ms
    TIMER_IDLE = 502,       // the desktop's idle list
    TIMER_CARD = 503,       // storage-card removal delay, 2000 ms
};

// The native window's record, after the window base's.
struct NativeWindowNode {
    WindowNode Window;
    int Created;              // WM_CREATE was handled
    int LoopRunning;          // WindowMessageLoop runs
    int PopupWait;            // a system pop-up menu is open (timer 501 runs)
    WChar* CardPath;          // storage-card path of a pending removal (heap)
    host::HWND MenuBar;       // the shell menu bar or the command bar
    int CommandBar;           // MenuBar is a command bar
    int CommandBarHeight;     // non-zero for a command bar at the top of the client area
    uint32_t MenuBarMask;     // the state the current menu bar was built from
    int MenuBarCount;
    host::HMENU PopupHandle;  // the native menu inserted in a command bar
    host::HRGN Region;        // set by WindowUpdateShape
    host::SHACTIVATEINFO* Activation;
    int AllKeys;
    int16_t SavedRect[4];     // window rectangle when full screen was entered
    int SavedScreenWidth;
    int SavedScreenHeight;
    int32_t PenX;             // the last pen position (client coordinates), for cursor queries
    int32_t PenY;
};

inline NativeWindowNode* AsNative(Node* node) { return reinterpret_cast<NativeWindowNode*>(node); }
inline host::HWND WindowHandle(Node* window) {
    return static_cast<host::HWND>(AsWindow(window)->Handle);
}

// UIW_, UIWM and UIWS.
extern const NodeMeta NativeWindowClassTable[];

// The grips "winmove" and "winsize": drag the window or its bottom-right corner.
struct GripNode {
    WidgetNode Widget;
    int32_t X;          // the pen at the press, in the grip's coordinates
    int32_t Y;
    uint32_t Buttons;   // the press's buttons (0x2: a double click)
};
int GripEvent(Node* grip, int event, intptr_t arg, void* extra);

// The task bar and the input panel: what says which of them to change, flags whether to
// show them.
enum : int { TASKBAR_SHOW = 0x1, SIP_SHOW = 0x2 };
void TaskBarAndSip(Node* window, int flags, int what);


// The process-wide native back end: filled by the desktop's creation, emptied by its delete.
struct NativeBackend {
    WChar ClassName[32];
    void* Instance;
    host::HMODULE AygShell;
    host::HMODULE CoreDll;
    decltype(&host::SHCreateMenuBar) CreateMenuBar;
    decltype(&host::SHInitDialog) InitDialog;
    decltype(&host::SHFullScreen) FullScreen;
    host::FARPROC ChangeNotifyRegister;
    host::FARPROC ChangeNotifyDeregister;
    host::FARPROC ChangeNotifyFree;
    host::FARPROC RecognizeGesture;
    decltype(&host::SHHandleWMActivate) HandleActivate;            // ordinal 84
    decltype(&host::SHHandleWMSettingChange) HandleSettingChange;  // ordinal 83
    decltype(&host::SHSendBackToFocusWindow) SendBack;             // ordinal 97
    decltype(&host::UnregisterFunc1) UnregisterFunc1;
    decltype(&host::SetWindowRgn) SetWindowRgn;
    decltype(&host::AllKeys) AllKeys;
    decltype(&host::SipShowIM) SipShowIM;
    decltype(&host::SipGetInfo) SipGetInfo;
    decltype(&host::GetPropW) GetProp;
    decltype(&host::SetPropW) SetProp;
    Node* TaskBarOwner;          // the window that hid the task bar, or null
    int TaskBarHiddenDirectly;   // hidden without SHFullScreen
    std::atomic<int> LoopsRunning;   // native message loops running on the UI thread
};
NativeBackend& NativeShell();

// Binds the shell libraries as the desktop's creation does (aygshell unless oldShell) and
// forgets them again.
void NativeShellBind(int oldShell);
void NativeShellUnbind();

// The shell's menu-bar resources 110-114, registered once with the program's resources.
void MenuBarResourcesRegister();

// The window procedure of the program's class.
host::LRESULT WindowProc(host::HWND handle, host::UINT message, host::WPARAM wParam,
                         host::LPARAM lParam);

// The node of a native handle: the "gadget" property when GetProp and SetProp are bound,
// else the user-data word.
Node* WidgetFromHandle(host::HWND handle);
void WidgetAttachHandle(host::HWND handle, Node* node);
// The running window, or the nearest window widget of the first handle up the parent chain
// that is of the program's class; null when none.
Node* WindowFromHandle(host::HWND handle, Node* running);

// The node's rectangle from the native window's client area, as WM_MOVE and WM_SIZE set it.
void WindowTakeClientArea(Node* window);

// The native window's WindowRun: runs the window's loop until its native window goes or
// WM_QUIT arrives; a nested run only activates the window.
int WindowMessageLoop(Node* window, Node* owner);
void WindowPreTranslate(Node* window, const host::MSG* msg);
// Key messages to the window's key events; true when consumed.
bool WindowTranslateKey(host::HWND handle, host::UINT message, host::WPARAM wParam,
                        host::LPARAM lParam, Node* running);
// True while WindowPreTranslate dispatches this very message after offering it as a key.
bool WindowKeyAlreadyOffered(host::HWND handle, host::UINT message, host::WPARAM wParam,
                             host::LPARAM lParam);
// The soft keys F1 and F2 handed to the shell menu bar while the window holds all keys.
void WindowForwardSoftKey(Node* window, host::UINT message, host::WPARAM vk, host::LPARAM lParam);

// The application window (the context's main window) stops (on) or resumes clipping the
// video; answers the resulting state.
int PlayerClipping(Node* window, int on);
// The video shows: the window is active, else PLAY ShowInBack.
int PlayerVideoVisible(Node* window);

// A native control for the widget inside its window, stored in *slot; null on failure or
// when the slot holds one already.
host::HWND NativeChildCreate(host::HWND* slot, Node* widget, const WChar* cls, host::DWORD style,
                             host::DWORD exStyle);
// The native side of events 265, 269, 270 and 272 for a widget owning handle.
void NativeChildEvent(Node* widget, host::HWND handle, int event, intptr_t arg, void* extra);

// Storage cards: a removal or insertion reported to the media library. Until the library host
// exists this is a hook (null: nothing is told).
using StorageCardChangedFn = void (*)(const WChar* path, int removed);
void StorageCardSetHandler(StorageCardChangedFn handler);

// Error texts posted to the user-interface thread (heap copies of DesktopErrorHook): each is
// registered under a number of its own until it is shown, so that one whose message was
// dropped is still freed.
// Shows and frees a posted copy (MSG_ERROR_TEXT with wParam "ERR_", lParam its number).
void ErrorTextShowPosted(Node* window, host::WPARAM wParam, host::LPARAM lParam);
// The copies still posted to the window are posted to the user-interface thread instead.
void ErrorTextRedirect(host::HWND gone);
// Writes every copy still registered to stderr and frees it.
void ErrorTextDrain();
