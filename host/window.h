// Windows, window classes and the per-thread message queues, in the manner of the Windows CE
// window manager. A window belongs to the thread that created it: its procedure runs on that
// thread only, messages posted to it from any thread wait in that thread's queue, and a message
// sent to it from another thread waits until that thread pumps.
#pragma once

#include <cstdint>

#include "host/types.h"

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

// PeekMessageW flags.
constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;

// GetWindow relations.
constexpr UINT GW_OWNER = 4;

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

// The id of the thread that owns the window (0 for an invalid one); processId (optional)
// receives this process's id.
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

}  // namespace host
