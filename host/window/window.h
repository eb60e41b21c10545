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

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;   // lParam: CREATESTRUCTW*; -1 refuses the creation
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;     // wParam: the exit code given to PostQuitMessage
constexpr UINT WM_COPYDATA = 0x004A; // lParam: COPYDATASTRUCT*, sent only
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// Window styles.
constexpr DWORD WS_DISABLED = 0x08000000;

// Mouse cursors of the system (LoadCursorW with a null instance).
constexpr uintptr_t IDC_ARROW = 32512;
constexpr uintptr_t IDC_WAIT = 32514;

constexpr DWORD ERROR_TIMEOUT = 1460;

// PeekMessageW flags.
constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;

// GetWindow relations.
constexpr UINT GW_OWNER = 4;
// Child relations; every window here is a top-level one, so GetWindow finds none.
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_CHILD = 5;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_MESSAGE_SYNC_ONLY = 1159;

// Most messages a queue holds; further posts fail with ERROR_TOO_MANY_POSTS.
constexpr unsigned kMaxPostedMessages = 10000;

struct MSG {
    HWND hwnd;  // null for a thread message
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

struct WNDCLASSW {
    WNDPROC lpfnWndProc;
    const char16_t* lpszClassName;
};

struct CREATESTRUCTW {
    void* lpCreateParams;  // the param given to CreateWindowW
};

struct COPYDATASTRUCT {
    uintptr_t dwData;
    DWORD cbData;
    const void* lpData;
};

// Registers a class for the whole process; names compare ignoring ASCII case. Returns a
// nonzero atom, or 0 with ERROR_CLASS_ALREADY_EXISTS or ERROR_INVALID_PARAMETER.
ATOM RegisterClassW(const WNDCLASSW* windowClass);

// Creates a top-level window of a registered class owned by the calling thread, sending it
// WM_CREATE first. owner (optional) is the window it belongs to: destroying the owner destroys
// the owned windows of the owner's thread too. WS_DISABLED creates it disabled. Null with
// ERROR_CANNOT_FIND_WND_CLASS, ERROR_INVALID_WINDOW_HANDLE (owner), or when WM_CREATE
// answered -1.
HWND CreateWindowW(const char16_t* className, DWORD style, HWND owner, void* param);

// Destroys the owned windows, sends WM_DESTROY, then drops the window and the messages
// posted to it. Only the owning thread may destroy a window (ERROR_ACCESS_DENIED otherwise).
// When a thread ends, its windows go without messages.
BOOL DestroyWindow(HWND window);

BOOL IsWindow(HWND window);
BOOL IsWindowEnabled(HWND window);
// Returns TRUE when the window was disabled before the call.
BOOL EnableWindow(HWND window, BOOL enable);
// GW_OWNER: the owner, or null.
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

// Handles the messages sent from other threads, then waits for a posted one. FALSE when it is
// WM_QUIT, else TRUE. A quit request comes after every message posted before it.
BOOL GetMessageW(MSG* msg);
// As GetMessageW without waiting: FALSE when nothing was posted. PM_REMOVE takes the message.
BOOL PeekMessageW(MSG* msg, UINT flags);
// Nothing to translate without a keyboard; kept for the usual message loop.
BOOL TranslateMessage(const MSG* msg);
// Calls the procedure of the message's window when it still exists and belongs to the calling
// thread; returns its result (0 otherwise).
LRESULT DispatchMessageW(const MSG* msg);

// Asks the calling thread's message loop to end: GetMessageW answers WM_QUIT with this code
// once the messages posted before have been taken.
void PostQuitMessage(int exitCode);

// The default handling: WM_CLOSE destroys the window; everything else answers 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// --- Finding windows, the z-order and the foreground ---
//
// Every window is a top-level one. The z-order is kept per process: a new window goes on top,
// SetForegroundWindow moves a window to the top.

// Called by EnumWindows for each window; FALSE stops the enumeration.
using WNDENUMPROC = BOOL (*)(HWND window, LPARAM lParam);

// Calls proc for every window of this process (any thread), from the top of the z-order
// down, on the calling thread and without holding any lock (proc may create or destroy
// windows; those are not visited). Returns FALSE when proc stopped it, else TRUE.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);

// The topmost window of the class (names compare ignoring ASCII case). windowName must be
// null: windows carry no title here, so a title matches nothing. When this process has no
// such window, a window of that class in another process of the same user is looked for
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

// Makes the window the foreground window and moves it to the top of the z-order (the SDL
// back end also raises the screen). For another process's window: that process follows the
// window while it is disabled to the window it owns (repeatedly), and brings the last one
// found to the foreground; TRUE when it answered.
BOOL SetForegroundWindow(HWND window);
// The foreground window of this process, or null.
HWND GetForegroundWindow();

// SendMessageW(window of another process, WM_COPYDATA, wParam, COPYDATASTRUCT*): that
// process brings its window forward as SetForegroundWindow does, then sends WM_COPYDATA to
// the window on the window's thread with wParam = the window itself, and the answer is the
// result of its procedure. cbData must be even and at most kMaxCopyDataBytes
// (ERROR_INVALID_PARAMETER otherwise); 0 with the last error when the hand-over failed.
constexpr DWORD kMaxCopyDataBytes = 64 * 1024;

// --- Cursors ---
struct CursorTag;
using HCURSOR = CursorTag*;
// The system cursor IDC_ARROW or IDC_WAIT for a null instance; else null with
// ERROR_RESOURCE_NAME_NOT_FOUND.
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
//   one, the signal does what it did before the start (it ends the process unless ignored).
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

// For tests: the user id that peers of the instance sockets must have; (DWORD)-1 returns to
// this process's effective user id.
void WindowInstanceSetUserForTest(DWORD userId);
// For tests: a function that FindWindowW calls after this process's windows did not have the
// class and before other processes are asked (null: none).
void WindowSetFindPauseForTest(void (*pause)());

}  // namespace host
