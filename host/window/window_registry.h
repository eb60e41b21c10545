// The one record of each window of this process and the registry that holds them, shared by
// the files that read or change windows (window_registry.cpp, message_queue.cpp,
// window_paint.cpp). Private to the host layer.
//
// The window record and the registry (private header); classes, creating and destroying windows,
// owners, enabling, the z-order, the foreground, finding windows, following a disabled window to
// its dialog.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/window/window.h"
#include "host/window/region.h"
#include "host/window/window_paint.h"

namespace host {

struct MessageQueue;

// Where a window is and what of it waits to be painted.
struct WindowGeometry {
    // False until the first geometry or painting call, which places a top-level window on
    // the whole screen as it is then.
    bool Placed = false;
    RECT Rect{};  // frame included; in the parent's client coordinates (the screen's for a
                  // top-level window)
    bool Visible = false;
    bool Minimized = false;
    bool Maximized = false;
    RECT Restore{};  // the rectangle before maximizing
    bool Shaped = false;  // clipped to Shape (window coordinates) by SetWindowRgn
    Region Shape;
    RECT Insets{};   // the frame's widths (left, top, right, bottom), brought up to date
                     // with every geometry call
    bool Erase = false;
    std::vector<RECT> Update;  // disjoint rectangles in client coordinates
    // The queue makes WM_PAINT once for each growth of the update region; taking it clears
    // this, so a procedure that never validates is not asked again and again.
    bool PaintPending = false;
    bool FrameDirty = false;  // the frame is drawn again at the next flush
    int FrameDpi = 96;        // the dots per inch the frame was last laid out for
};

struct WindowRecord {
    std::atomic<WNDPROC> Proc{nullptr};  // replaced by subclassing
    std::u16string ClassName;  // as registered
    UINT ClassStyle = 0;
    HCURSOR ClassCursor = nullptr;
    HWND Owner = nullptr;
    HWND Parent = nullptr;          // a child's parent; null for a top-level window
    std::vector<HWND> Children;     // its children's z-order, bottom first
    DWORD Style = 0;                // WS_VISIBLE and WS_DISABLED are kept in Geometry, Enabled
    DWORD ExStyle = 0;
    uintptr_t Id = 0;               // a child's id
    LONG_PTR UserData = 0;
    std::u16string Text;
    std::vector<std::pair<std::u16string, HANDLE>> Props;
    std::shared_ptr<MessageQueue> Home;  // the owning thread's queue
    DWORD ThreadId = 0;                  // the owning thread
    bool Enabled = true;
    bool Destroying = false;    // changed only by the owning thread
    bool HoldsSocket = false;   // counted in its class's instance socket
    WindowGeometry Geometry;    // under the registry's lock
};

struct WindowClass {
    std::u16string Name;
    WNDPROC Proc;
    UINT Style;
    HICON Icon;
    HCURSOR Cursor;
};

// Lock order: Mutex before any queue's mutex. The screen's lock is never taken while it is
// held.
struct WindowRegistry {
    std::mutex Mutex;
    std::vector<WindowClass> Classes;
    std::unordered_map<uintptr_t, std::shared_ptr<WindowRecord>> Windows;
    std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> Queues;  // by thread id
    std::vector<HWND> ZOrder;  // the top-level windows, bottom first
    HWND Foreground = nullptr;
    HWND Active = nullptr;
    HWND Focus = nullptr;
    HWND Capture = nullptr;
    uintptr_t NextHandle = 1;
    std::vector<PaintRecord> PaintLog;
    Region BareDirty;          // screen uncovered by every window, not yet painted black
    bool FramesDirty = false;  // some window's FrameDirty is set
};

// Never destroyed: threads may still end (and drop their windows and queues) while statics go
// away.
WindowRegistry& Registry();

// The window's record, or null; the caller holds Registry().Mutex.
std::shared_ptr<WindowRecord> FindWindowLocked(HWND window);
// The same, taking the lock.
std::shared_ptr<WindowRecord> FindWindowRecord(HWND window);

// The caller holds Registry().Mutex for these.
// The siblings of the window (the top-level z-order or its parent's children), bottom first.
std::vector<HWND>& SiblingsLocked(const WindowRecord& w);
// The window's top-level ancestor (itself when top-level).
HWND RootLocked(HWND window);
// Whether window is ancestor or a descendant of it (or ancestor itself).
bool WithinLocked(HWND window, HWND ancestor);
// Whether the window is shown and every ancestor is too.
bool ShownLocked(HWND window);
// Moves the window in its siblings' z-order: to the top (insertAfter HWND_TOP), the bottom,
// or just below insertAfter; top-level windows keep WS_EX_TOPMOST ones above the others and
// owned windows above their owner, and with ownedFollow the windows it owns move with it.
void RestackLocked(HWND window, HWND insertAfter, bool ownedFollow);

// --- window_paint.cpp ---

// What of a window showed before a change (screen coordinates).
struct VisibleBefore {
    HWND Window;
    Region Client;
    Region Frame;
};
struct VisibleSnapshot {
    std::vector<VisibleBefore> Windows;
    Region Bare;  // the screen no window covers
};
// The caller holds Registry().Mutex. What of each shown window shows on the screen, taken
// before a change of the windows; after it, what each window shows of its client area that it
// did not is added to its update region, a frame that shows more is drawn again, and the
// screen newly left bare is painted black (by FlushScreenChanges).
VisibleSnapshot VisibleSnapshotLocked();
void InvalidateUncoveredLocked(const VisibleSnapshot& before);
// With no lock of the window system held: paints what the changes left to the host, the bare
// screen black and the frames marked dirty.
void FlushScreenChanges();
// The caller holds Registry().Mutex: the window's frame must be drawn again.
void MarkFrameDirtyLocked(WindowRecord& w);
// The window's update region grew: its thread's queue makes WM_PAINT.
void MarkPaintLocked(WindowRecord& w);
// The queue's paint stage: WM_PAINT for the first shown window of the queue's thread whose
// update region waits (parents before children, the bottom of the z-order first); remove
// takes it. False when none waits.
bool TakePaintMessage(const MessageQueue* home, bool remove, MSG* msg);

// The frame's parts in window coordinates (the window rectangle's top left is 0, 0), empty
// where the style has none.
struct FrameLayout {
    RECT Caption;
    RECT CloseBox;
    RECT OkBox;
    RECT Client;
};
FrameLayout FrameLayoutLocked(const WindowRecord& w);
// The caller holds Registry().Mutex: the screen position of the window rectangle's top left.
POINT WindowOriginLocked(const WindowRecord& w);

// --- window_tree.cpp ---

// DefWindowProcW's answer to WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH.
LRESULT DefaultTextMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The window has gone: drops what is kept for it beside its record (timers, its region).
void WindowForgetLocked(HWND window);

// The caller holds Registry().Mutex: drops the windows of the queue's thread without any
// message, and returns the classes of those that were counted in an instance socket.
std::vector<std::u16string> DropThreadWindowsLocked(const MessageQueue* home);

// --- message_queue.cpp ---

// The calling thread's queue, made on first use.
const std::shared_ptr<MessageQueue>& CallerQueue();
// Whether the window belongs to the calling thread.
bool OwnedByCaller(const WindowRecord& window);
// Whether the calling thread's queue holds posted or input messages it has not taken yet.
bool CallerHasMessagesWaiting();
// Drops the messages posted to the window; the caller holds Registry().Mutex.
void DropPostedMessagesLocked(MessageQueue& queue, HWND window);
// Stops the window's timers; the caller holds Registry().Mutex.
void DropTimersLocked(HWND window);
// The caller holds Registry().Mutex: a window of the queue's thread may want painting; a wait
// for messages looks again.
void QueuePaintChangedLocked(MessageQueue& queue);

// --- window_frame.cpp ---

// What the host does with a pointer message instead of handing it to the window.
enum FrameAction : int {
    FRAME_NONE,        // the window's own
    FRAME_EAT,         // a press or release on the frame that does nothing
    FRAME_DRAG_START,  // a press on the caption: the window follows the pointer
    FRAME_DRAG_MOVE,   // Point: the window's new top left (parent coordinates)
    FRAME_DRAG_END,
    FRAME_CLOSE,       // released on the close box: WM_CLOSE
    FRAME_OK,          // released on the OK box: WM_COMMAND IDOK
};
struct FrameInput {
    FrameAction Action = FRAME_NONE;
    HWND Window = nullptr;  // the window the action is for
    POINT Point{};
};
// The caller holds Registry().Mutex: sorts a pointer message to the window w (lParam in its
// client coordinates) into the window's own and the frame's.
FrameInput FrameInputLocked(HWND window, const WindowRecord& w, UINT message, LPARAM lParam);
// On the window's thread, no lock held: does a frame action other than FRAME_CLOSE and
// FRAME_OK.
void FrameActionTaken(const FrameInput& input);
// Draws the window's frame where it shows.
void PaintFrame(HWND window);
// In a child made by fork: the calling thread's queue was the parent's; it is left behind,
// never destroyed.
void ForgetCallerQueue();

}  // namespace host
