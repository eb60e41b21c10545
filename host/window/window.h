// Windows, window classes and the per-thread message queues, in the manner of the Windows CE
// window manager. A window belongs to the thread that created it: its procedure runs on that
// thread only, messages posted to it from any thread wait in that thread's queue, and a message
// sent to it from another thread waits until that thread pumps.
#pragma once

#include <cstdint>

#include "host/os/types.h"

namespace host {

struct WindowTag;
// A window handle; opaque. Handles are never reused, so a stale one is just invalid.
using HWND = WindowTag*;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using ATOM = uint16_t;

using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Pointer-sized window values (GetWindowLongW).
using LONG_PTR = intptr_t;

struct CursorTag;
using HCURSOR = CursorTag*;
struct IconTag;
using HICON = IconTag*;
struct MenuTag;
// A menu handle, or a child window's id where CreateWindowExW takes one.
using HMENU = MenuTag*;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;   // lParam: CREATESTRUCTW*; -1 refuses the creation
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;      // lParam: the client area's left (low word) and top
constexpr UINT WM_SIZE = 0x0005;      // wParam: SIZE_*; lParam: client width (low word), height
constexpr UINT WM_ACTIVATE = 0x0006;  // wParam: WA_*; lParam: the other window (or null)
constexpr UINT WM_SETFOCUS = 0x0007;  // wParam: the window that lost the focus (or null)
constexpr UINT WM_KILLFOCUS = 0x0008; // wParam: the window that gains the focus (or null)
constexpr UINT WM_SETTEXT = 0x000C;   // lParam: the text
constexpr UINT WM_GETTEXT = 0x000D;   // wParam: room in characters, terminator included
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;     // wParam: the exit code given to PostQuitMessage
constexpr UINT WM_COPYDATA = 0x004A; // lParam: COPYDATASTRUCT*, sent only
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;    // wParam: the timer's id
constexpr UINT WM_CAPTURECHANGED = 0x0215;  // lParam: the window that takes the capture
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_CAPTION = 0x00C00000;  // a title bar: WS_BORDER | WS_DLGFRAME
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_SYSMENU = 0x00080000;  // the caption's close box
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;  // every frame bit
// Extended styles.
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;   // a sunken edge inside the frame
constexpr DWORD WS_EX_CAPTIONOKBTN = 0x80000000; // an OK box in the caption: WM_COMMAND IDOK

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;

// CreateWindowExW: the system chooses the position or size.
constexpr int CW_USEDEFAULT = int(0x80000000);

// WM_SIZE kinds.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_ACTIVATE states.
constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;
constexpr WPARAM WA_CLICKACTIVE = 2;

// Get/SetWindowLongW indexes.
constexpr int GWL_WNDPROC = -4;
constexpr int GWL_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWL_USERDATA = -21;

// Mouse cursors of the system (LoadCursorW with a null instance).
constexpr uintptr_t IDC_ARROW = 32512;
constexpr uintptr_t IDC_WAIT = 32514;

constexpr DWORD ERROR_TIMEOUT = 1460;

// PeekMessageW flags.
constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;

// GetWindow relations.
constexpr UINT GW_HWNDFIRST = 0;
constexpr UINT GW_HWNDLAST = 1;
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_HWNDPREV = 3;
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr DWORD ERROR_INVALID_INDEX = 1413;
constexpr DWORD ERROR_MESSAGE_SYNC_ONLY = 1159;

// Most messages a queue holds; further posts fail with ERROR_TOO_MANY_POSTS.
constexpr unsigned kMaxPostedMessages = 10000;

struct MSG {
    HWND hwnd;  // null for a thread message
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// The procedure and the name come first, so that {proc, name} is a whole class.
struct WNDCLASSW {
    WNDPROC lpfnWndProc;
    const char16_t* lpszClassName;
    UINT style = 0;           // CS_*
    HICON hIcon = nullptr;
    HCURSOR hCursor = nullptr;  // the cursor over the window; null: the window sets its own
};

struct CREATESTRUCTW {
    void* lpCreateParams;  // the param given to CreateWindowW
    HMENU hMenu = nullptr;    // a child's id
    HWND hwndParent = nullptr;  // the parent, or the owner of a top-level window
    int cy = 0;
    int cx = 0;
    int y = 0;
    int x = 0;
    LONG style = 0;
    const char16_t* lpszName = nullptr;
    const char16_t* lpszClass = nullptr;
    DWORD dwExStyle = 0;
};

struct COPYDATASTRUCT {
    uintptr_t dwData;
    DWORD cbData;
    const void* lpData;
};

// Registers a class for the whole process; names compare ignoring ASCII case. Returns a
// nonzero atom, or 0 with ERROR_CLASS_ALREADY_EXISTS or ERROR_INVALID_PARAMETER.
ATOM RegisterClassW(const WNDCLASSW* windowClass);

// Creates a window of a registered class owned by the calling thread, sending it WM_CREATE
// first. With WS_CHILD, parent is the window whose client area holds it (required) and menu is
// its id; otherwise it is a top-level window and parent (optional) its owner: destroying the
// owner destroys the owned windows of the owner's thread too, and owned windows stay above
// their owner in the z-order. A new window goes on top of its siblings (top-level windows with
// WS_EX_TOPMOST above the others). x, y, width and height are the window's rectangle (frame
// included) in the parent's client coordinates, or the screen's; CW_USEDEFAULT in x or width
// leaves a top-level window unplaced (see window_paint.h), and places a child at 0 or with no
// size. WS_DISABLED creates it disabled; WS_VISIBLE shows it after WM_CREATE. name is the
// window's text. Null with ERROR_CANNOT_FIND_WND_CLASS, ERROR_INVALID_WINDOW_HANDLE (parent or
// owner; also a child without parent), or when WM_CREATE answered -1.
HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* name, DWORD style,
                     int x, int y, int width, int height, HWND parent, HMENU menu,
                     void* instance, void* param);
// CreateWindowExW without extended style, name and geometry: owner is the parent of a WS_CHILD
// window, else the owner.
HWND CreateWindowW(const char16_t* className, DWORD style, HWND owner, void* param);

// Destroys the owned windows, sends WM_DESTROY, destroys the children, then drops the window
// and the messages posted to it. Only the owning thread may destroy a window
// (ERROR_ACCESS_DENIED otherwise). When a thread ends, its windows go without messages.
BOOL DestroyWindow(HWND window);

// FALSE with ERROR_CLASS_HAS_WINDOWS while a window of the class exists, or
// ERROR_CANNOT_FIND_WND_CLASS.
BOOL UnregisterClassW(const char16_t* className, void* instance);
// Copies the class name (truncated to room - 1 characters) with its terminator; returns the
// characters copied without it, 0 for an invalid window.
int GetClassNameW(HWND window, char16_t* name, int room);

// The parent of a child window, else the owner of a top-level one (null when none).
HWND GetParent(HWND window);
// Whether child is a descendant of parent.
BOOL IsChild(HWND parent, HWND child);

// The window's text: SetWindowTextW sends WM_SETTEXT, GetWindowTextW WM_GETTEXT and
// GetWindowTextLengthW WM_GETTEXTLENGTH, which DefWindowProcW answers from the stored text.
BOOL SetWindowTextW(HWND window, const char16_t* text);
int GetWindowTextW(HWND window, char16_t* text, int room);
int GetWindowTextLengthW(HWND window);

// Pointer-sized window values: GWL_WNDPROC, GWL_STYLE, GWL_EXSTYLE, GWL_USERDATA, GWL_ID.
// SetWindowLongW returns the value before (0 with ERROR_INVALID_INDEX for another index,
// ERROR_INVALID_WINDOW_HANDLE). A new GWL_WNDPROC takes the following messages (subclassing;
// the old one is called through CallWindowProcW); GWL_STYLE changes the enabled state and the
// visibility flag as the bits say, without painting.
LONG_PTR GetWindowLongW(HWND window, int index);
LONG_PTR SetWindowLongW(HWND window, int index, LONG_PTR value);
LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Named values of a window. A name below 0x10000 is an atom. SetPropW replaces the value of
// a name; RemovePropW returns the value and forgets it; GetPropW answers null when unknown.
BOOL SetPropW(HWND window, const char16_t* name, HANDLE value);
HANDLE GetPropW(HWND window, const char16_t* name);
HANDLE RemovePropW(HWND window, const char16_t* name);

BOOL IsWindow(HWND window);
BOOL IsWindowEnabled(HWND window);
// Returns TRUE when the window was disabled before the call.
BOOL EnableWindow(HWND window, BOOL enable);
// GW_OWNER: the owner, or null. GW_CHILD: the topmost child. GW_HWNDNEXT / GW_HWNDPREV: the
// sibling below / above (top-level windows of this process are siblings); GW_HWNDFIRST /
// GW_HWNDLAST: the top / bottom sibling.
HWND GetWindow(HWND window, UINT relation);
// While the window is disabled, the window it owns that is highest in the z-order, and so on
// down the chain: the dialog that keeps it disabled, or the one that dialog keeps disabled.
// The window itself when it is enabled or owns none.
HWND FollowDisabledWindow(HWND window);

// The id of the thread that owns the window (0 for an invalid one); processId (optional)
// receives this process's id, or for another process's window (thread 0) that process's id.
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);

// Queues a message for the window's thread; a null window posts to the calling thread.
// FALSE with ERROR_INVALID_WINDOW_HANDLE, ERROR_TOO_MANY_POSTS, or ERROR_MESSAGE_SYNC_ONLY for
// WM_COPYDATA (its data would outlive the sender's call).
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// FALSE with ERROR_INVALID_THREAD_ID for a thread that has no queue (it never created a window
// nor looked at its queue).
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

// On the window's thread a direct call. From another thread the caller waits until the owning
// thread has handled the message in GetMessageW/PeekMessageW, handling messages sent to its own
// windows meanwhile. 0 with ERROR_INVALID_WINDOW_HANDLE, or 0 when the window or its thread
// went before handling it.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Handles the messages sent from other threads, then waits for a message: the posted ones in
// the order posted, then a quit request (WM_QUIT, answered FALSE, else TRUE), then input
// messages (keys, characters, pointer, wheel) in the order they came, then WM_PAINT of a
// shown window whose update region waits (made once for each growth of the region; taking
// it with PM_NOREMOVE leaves it), then WM_TIMER of a due timer. Re-entrant: a window
// procedure may run a loop of its own, which takes the messages while it runs.
BOOL GetMessageW(MSG* msg);
// As GetMessageW without waiting: FALSE when nothing waits. PM_REMOVE takes the message.
BOOL PeekMessageW(MSG* msg, UINT flags);
// WM_KEYDOWN (WM_SYSKEYDOWN) of Enter, Escape, Backspace and Tab posts WM_CHAR (WM_SYSCHAR)
// with that character; the other keys' characters come as the screen's text (input.h). TRUE
// when it posted one.
BOOL TranslateMessage(const MSG* msg);
// Calls the procedure of the message's window when it still exists and belongs to the calling
// thread; returns its result (0 otherwise).
LRESULT DispatchMessageW(const MSG* msg);

// --- Timers ---
using UINT_PTR = uintptr_t;
// Called by DispatchMessageW for WM_TIMER of a timer set with a procedure: window, WM_TIMER,
// the id and GetTickCount.
using TIMERPROC = void (*)(HWND window, UINT message, UINT_PTR id, DWORD time);
// Starts or restarts the timer (window, id) of the window's thread (the window must be the
// caller's; null: a timer of the calling thread with an id of its own, unless id names one
// of them), due every elapse milliseconds on GetTickCount's clock (0 allowed). Its WM_TIMER
// (wParam id, lParam proc) is made only when nothing else waits in the queue, so at most one
// is pending; taking it makes the timer due again elapse milliseconds later. Returns the id
// (nonzero), 0 on failure.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
// Stops the timer; its WM_TIMER is not made any more. Destroying the window stops its timers.
BOOL KillTimer(HWND window, UINT_PTR id);

// Asks the calling thread's message loop to end: GetMessageW answers WM_QUIT with this code
// once the messages posted before have been taken.
void PostQuitMessage(int exitCode);

// The default handling: WM_CLOSE destroys the window; WM_PAINT validates the update region
// (BeginPaint and EndPaint); WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH keep and answer the
// window's text; everything else answers 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// --- Finding windows, the z-order and the foreground ---
//
// Top-level windows are kept in one z-order per process, children in their parent's: a new
// window goes on top of its siblings, SetForegroundWindow moves a top-level window to the top
// (with the windows it owns above it).

// Called by EnumWindows for each window; FALSE stops the enumeration.
using WNDENUMPROC = BOOL (*)(HWND window, LPARAM lParam);

// Calls proc for every top-level window of this process (any thread), from the top of the z-order
// down, on the calling thread and without holding any lock (proc may create or destroy
// windows; those are not visited). Returns FALSE when proc stopped it, else TRUE.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);

// The topmost top-level window of the class (names compare ignoring ASCII case) whose text
// is windowName (ignoring ASCII case; null: any). className may be null when windowName is
// given. A window with a title is looked for in this process only. When this process has no
// window of the class and no title is asked for, a window of that class in another process of the same user is looked for
// through its instance socket (see WindowSystemStart): found, the result is a handle that
// stands for that window. Null with ERROR_CANNOT_FIND_WND_CLASS when there is none. A socket
// that answers for this very process (its window was made while the lookup ran) gives the
// window's own handle.
//
// A handle of another process's window answers only these calls: IsWindow (TRUE),
// GetWindowThreadProcessId (thread 0, processId = that process), SetForegroundWindow and
// SendMessageW with WM_COPYDATA; the other calls treat it as no window of theirs. Each
// call opens one connection and waits at most 10 seconds for the answer (ERROR_TIMEOUT).
HWND FindWindowW(const char16_t* className, const char16_t* windowName);
// For the calling thread, from now on: the calls above that reach another process's window
// wait only until ms milliseconds from this call while that process has not taken the
// request (its socket accepts but nobody reads: a process stopped or stuck), then fail with
// ERROR_TIMEOUT (each request gets at least a tenth of a second to be taken); a request it
// has read still gets its 10 seconds. 0 lifts the limit.
void SetRemoteTakeLimit(DWORD ms);
// For tests of the whole program: the wait for a running instance that NUVO_HANDOVER_WAIT_MS
// gives (milliseconds, 1 to 600000), else `fallback`.
DWORD HandOverWaitFromEnvironment(DWORD fallback);

// Makes the window the foreground window and moves it to the top of the z-order (the SDL
// back end also raises the screen). For another process's window: that process follows the
// window while it is disabled to the window it owns (repeatedly), and brings the last one
// found to the foreground; TRUE when it answered.
BOOL SetForegroundWindow(HWND window);
// The foreground window of this process, or null.
HWND GetForegroundWindow();

// --- Activation, the keyboard focus and the capture (per process) ---
//
// SetActiveWindow makes a top-level window of the caller's thread the active one: the window
// losing it gets WM_ACTIVATE(WA_INACTIVE, the new one), then the new one WM_ACTIVATE(WA_ACTIVE,
// the old one); the focus then moves to the new window unless it is inside it already.
// SetFocus(window) activates the window's top-level ancestor first, then sends WM_KILLFOCUS
// (the new focus) to the old focus before WM_SETFOCUS (the old focus) to the new one; null
// takes the focus away. Both return the window that had it, null when window is invalid
// (ERROR_INVALID_WINDOW_HANDLE) or disabled. Focus and activation leave with a destroyed or
// hidden window.
HWND SetActiveWindow(HWND window);
HWND GetActiveWindow();
HWND SetFocus(HWND window);
HWND GetFocus();
// The window that takes every pointer message while the capture lasts; the one losing it gets
// WM_CAPTURECHANGED (lParam: the new holder, or null). The capture also ends when its window
// goes or is hidden, and when the program loses the screen.
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();

// SendMessageW(window of another process, WM_COPYDATA, wParam, COPYDATASTRUCT*): that
// process brings its window forward as SetForegroundWindow does, then sends WM_COPYDATA to
// the window on the window's thread with wParam = the window itself, and the answer is the
// result of its procedure. cbData must be even and at most kMaxCopyDataBytes
// (ERROR_INVALID_PARAMETER otherwise); 0 with the last error when the hand-over failed.
constexpr DWORD kMaxCopyDataBytes = 64 * 1024;

// --- Cursors ---
// The system cursor IDC_ARROW, IDC_WAIT or IDC_SIZENWSE (input.h) for a null instance; else
// null with ERROR_RESOURCE_NAME_NOT_FOUND.
HCURSOR LoadCursorW(void* instance, uintptr_t cursorId);
// Shows cursor (null hides it) and returns the one shown before. The null back end records
// it; the SDL back end also shows the matching SDL system cursor when called on the
// user-interface thread (calls from other threads are only recorded).
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

// --- The window system of the program ---
enum WindowBackend : int {
    WINDOW_BACKEND_NONE,  // not started: the null back end as tests use it
    WINDOW_BACKEND_NULL,  // started without a screen: message boxes go to stderr
    WINDOW_BACKEND_SDL,   // one SDL window is the device screen
};

// Starts the window system on the calling thread, which becomes the user-interface thread:
// - with wantScreen, SDL built in and a display that opens: the SDL back end, whose window
//   is the device screen (size and pixel format of the device profile); its events are
//   handled while the thread waits in GetMessageW/PeekMessageW. Otherwise the null back end;
// - from now on each class of windows without an owner is reachable from other processes
//   of this user (see FindWindowW) through its instance socket "<class>.sock" (lower case,
//   escaped as the mutex's file names are) in the named mutex's folder ($XDG_RUNTIME_DIR,
//   else the private temporary folder), mode 0600, peers of this user only, removed when the
//   class's last such window goes. Windows created before the start stay unreachable;
// - SIGINT and SIGTERM become WM_CLOSE to the main window, as closing the screen does. The
//   main window is the oldest window without an owner of the user-interface thread; without
//   one, the signal does what it did before the start (it ends the process unless ignored),
//   unless the program's own signals run (ProgramSignalsStart).
// Returns the back end in use; a second start only returns it.
// A child made by fork (without exec) starts with no windows and no queue of its own; it
// must not use a window system its parent had started.
WindowBackend WindowSystemStart(bool wantScreen);
// Ends what WindowSystemStart began (on the user-interface thread): the screen, the signal
// hand-over; sockets already bound stay until their windows go.
void WindowSystemStop();
// With ending set, the program has begun to end on its own (its main window has gone): SIGINT
// and SIGTERM are dropped from then on, through WindowSystemStop, until the call with ending
// clear gives back what they did before the start. A signal cannot then cut short the end's
// saving and clean-up, which take a moment; the program ends anyway.
void WindowSystemSignalsWhileEnding(bool ending);
WindowBackend WindowSystemBackend();

// How long the program's end may take before its watchdog ends the process.
inline constexpr DWORD PROGRAM_END_WATCHDOG_MS = 15000;
// The program's own signals, started once by the program's entry as soon as it is the
// running instance and before it has made or saved anything; they stay to the process's end,
// through WindowSystemStart and WindowSystemStop. From then on SIGINT and SIGTERM never take
// the action they had: the first one asks the program to end (WM_CLOSE to the main window
// when there is one; ProgramEndRequested answers true from then on, so that a start without
// a window yet ends without showing one) and every later one is held (dropped) while the end
// runs. From that first signal, or from WindowSystemSignalsWhileEnding(true), the end is
// bounded: when the process has not ended PROGRAM_END_WATCHDOG_MS later (a thread that does
// not end), it is ended, with exit code 0 once ProgramEndSaved was called (its marker
// removed first unless ProgramEndMarkerRemoved followed), else with exit code 1.
void ProgramSignalsStart();
bool ProgramEndRequested();
// The program's settings and library are saved; marker is the file that tells the next
// start that a run did not end cleanly. Ignored unless ProgramSignalsStart ran.
void ProgramEndSaved(const char16_t* marker);
// The program removed the marker itself: the watchdog leaves the file alone (a next instance
// may make it anew once this one has released the single-instance lock).
void ProgramEndMarkerRemoved();

// For tests: the user id that peers of the instance sockets must have; (DWORD)-1 returns to
// this process's effective user id.
void WindowInstanceSetUserForTest(DWORD userId);
// For tests: a function that FindWindowW calls after this process's windows did not have the
// class and before other processes are asked (null: none).
void WindowSetFindPauseForTest(void (*pause)());

}  // namespace host
