// The one record of each window of this process and the registry that holds them, shared by
// the files that read or change windows (window_registry.cpp, message_queue.cpp,
// window_paint.cpp). Private to the host layer.
//
// The window record and the registry (private header); classes, creating and destroying windows,
// owners, enabling, the z-order, the foreground, finding windows, following a disabled window to
// its dialog.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/window/window.h"
#include "host/window/window_paint.h"

namespace host {

struct MessageQueue;

// Where a window is and what of it waits to be painted. Windows have no frame: the client
// area is the whole rectangle.
struct WindowGeometry {
    // False until the first geometry or painting call, which places the window on the whole
    // screen as it is then.
    bool Placed = false;
    RECT Rect{};
    bool Visible = false;
    bool Erase = false;
    std::vector<RECT> Update;  // disjoint rectangles in client coordinates
};

struct WindowRecord {
    WNDPROC Proc = nullptr;
    std::u16string ClassName;  // as registered
    HWND Owner = nullptr;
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
};

// Lock order: Mutex before any queue's mutex. The screen's lock is never taken while it is
// held.
struct WindowRegistry {
    std::mutex Mutex;
    std::vector<WindowClass> Classes;
    std::unordered_map<uintptr_t, std::shared_ptr<WindowRecord>> Windows;
    std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> Queues;  // by thread id
    std::vector<HWND> ZOrder;  // bottom first
    HWND Foreground = nullptr;
    uintptr_t NextHandle = 1;
    std::vector<PaintRecord> PaintLog;
};

// Never destroyed: threads may still end (and drop their windows and queues) while statics go
// away.
WindowRegistry& Registry();

// The window's record, or null; the caller holds Registry().Mutex.
std::shared_ptr<WindowRecord> FindWindowLocked(HWND window);
// The same, taking the lock.
std::shared_ptr<WindowRecord> FindWindowRecord(HWND window);

// The caller holds Registry().Mutex: drops the windows of the queue's thread without any
// message, and returns the classes of those that were counted in an instance socket.
std::vector<std::u16string> DropThreadWindowsLocked(const MessageQueue* home);

// --- message_queue.cpp ---

// The calling thread's queue, made on first use.
const std::shared_ptr<MessageQueue>& CallerQueue();
// Whether the window belongs to the calling thread.
bool OwnedByCaller(const WindowRecord& window);
// Drops the messages posted to the window; the caller holds Registry().Mutex.
void DropPostedMessagesLocked(MessageQueue& queue, HWND window);
// In a child made by fork: the calling thread's queue was the parent's.
void ForgetCallerQueue();

}  // namespace host
