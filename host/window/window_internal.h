// What the window files of the host layer share among themselves: the window registry
// (window_registry.cpp), the message queues (message_queue.cpp), the instance sockets
// (instance_socket.cpp), the window system with its back ends (window_system.cpp, sdl/) and
// the screen with the windows' painting (display.cpp, window_paint.cpp). Private to the host
// layer.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/os/system_info.h"
#include "host/window/display.h"
#include "host/window/pixel_surface.h"
#include "host/window/window.h"
#include "host/window/window_paint.h"

namespace host {

// --- window_registry.cpp ---

// The topmost top-level window of this process of the class, or null.
HWND LocalFindWindow(const char16_t* className);
// The window of the class that takes another process's request: the topmost one without
// owner, else the topmost one; null when there is none.
HWND LocalInstanceTarget(const char16_t* className);
// A handle value no window has or will have.
HWND AllocateWindowHandle();
// The main window of the thread: its oldest top-level window with neither owner nor WS_POPUP
// (the screen's close and the signals go to it), or null.
HWND OldestUnownedWindow(DWORD threadId);

// --- window_tree.cpp ---

// Ends the capture (only when its window is only or inside it; any for null), with
// WM_CAPTURECHANGED to the window that had it.
void WindowCaptureEnds(HWND only);
// The window is being hidden or destroyed: the capture ends, and the activation goes to its
// owner (when that can take it) or the focus to its parent.
void WindowLeavesView(HWND window);
// The program lost (false) or regained the screen: the active window gets WM_ACTIVATE and the
// focus WM_KILLFOCUS / WM_SETFOCUS, with no other window.
void WindowScreenFocus(bool gained);
// A pointer press reached the window (before its message is queued): a press on a disabled
// window activates the last enabled window of its owned chain.
void PointerPressOnWindow(HWND window);

// --- message_queue.cpp ---

// Runs task on the window's thread the next time that thread looks at its queue, before the
// posted messages, as a message sent without waiting. False when the window or its thread is
// gone; the task is then dropped without running (as it is when the thread ends first).
bool RunOnWindowThread(HWND window, std::function<void()> task);
// From any thread: ends the thread's wait on its queue's condition, so that it handles the
// screen's events and presents; nothing when the thread has no queue.
void WakeThreadQueue(DWORD threadId);
// Queues an input message (keys, characters, pointer, wheel) for the window's thread: taken
// after sent and posted messages and before WM_PAINT and WM_TIMER, in the order queued;
// a WM_MOUSEMOVE replaces a WM_MOUSEMOVE to the same window that is the last input message
// queued. False when the window has gone.
bool PostInputMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// --- input.cpp ---

// An input message is being taken from the queue (GetKeyState follows it).
void InputMessageTaken(const MSG& msg);

// --- instance_socket.cpp ---

// A window without owner of the class was created / destroyed while the window system runs:
// the first one binds the class's instance socket, the last one removes it.
void InstanceSocketRetain(const std::u16string& className);
void InstanceSocketRelease(const std::u16string& className);
// Handles standing for windows of other processes.
HWND RemoteFindWindow(const char16_t* className);
bool RemoteIsWindow(HWND window);
bool RemoteProcessId(HWND window, DWORD* processId);
BOOL RemoteSetForeground(HWND window);
LRESULT RemoteSendCopyData(HWND window, const COPYDATASTRUCT* data);

// --- window_system.cpp ---

// True between WindowSystemStart and WindowSystemStop.
bool WindowSystemRunning();
// True when the thread's waits for messages must handle the screen's events.
bool BackendPumpsThread(DWORD threadId);
// On the user-interface thread: handles the screen's pending events and presents;
// BackendWait first waits until there is one (or BackendWake is called, or timeoutMs
// milliseconds have passed unless it is negative).
void BackendPoll();
void BackendWait(int timeoutMs);
// True when the user-interface thread waits for messages in BackendWait: the screen has
// events of its own. False when it waits on its queue's condition, as every other thread
// does: no screen, or one whose events come only from the program (SDL's dummy and
// offscreen drivers, whose own wait would look for events every millisecond).
bool BackendWaitsForEvents();
// From any thread: ends the user-interface thread's wait for messages, so that it handles
// the screen's events and presents.
void BackendWake();
// On the user-interface thread: brings the screen to the front / iconifies it.
void BackendRaise();
void BackendMinimize();
// The answer of a message box when the SDL back end shows it; false when it does not (the
// null back ends then record it).
bool BackendMessageBox(HWND owner, const char16_t* text, const char16_t* caption, UINT flags,
                       int* answer);

// --- display.cpp ---

// The whole screen of the current profile: where a window is first placed and what a
// redraw of the whole screen covers.
RECT ScreenRect();

// The screen's pixels under the screen's lock, held for the holder's life (the lock is
// recursive: a display library's model holds it while a surface is locked and may take it
// again inside). Every write marks
// what it wrote with Dirty; a holder that wrote on another thread than the user-interface one
// wakes that thread when it ends, so that the presenter shows the change.
class ScreenAccess {
public:
    ScreenAccess();
    ~ScreenAccess();
    ScreenAccess(const ScreenAccess&) = delete;
    ScreenAccess& operator=(const ScreenAccess&) = delete;

    void Dirty(const RECT& area);

    PixelSurface Surface;  // empty when the screen has no memory
    uint32_t RgbMasks[3] = {};  // red, green and blue; none on palette screens
    bool WritesAccepted = true;

private:
    std::unique_lock<std::recursive_mutex> Lock;
    bool Written = false;
};

// The frame buffer's memory behind physical [physical, physical + size) when the profile
// places the frame there: the memfd and the offset in it. The range's user can write the
// frame: from then on a frame pointer is out.
bool ScreenPhysicalPages(uintptr_t physical, size_t size, int* fd, size_t* offset);

// For a display controller's model, which fetches the frame from display memory itself: the
// bytes at physical [physical, physical + size) of the display memory (false outside it), and
// the frame buffer's physical address and size in bytes (false without one). Neither counts
// as a frame pointer handed out.
bool ScreenReadPhysical(uintptr_t physical, void* out, size_t size);
bool ScreenFramePhysical(uintptr_t* physical, size_t* bytes);
// A display controller's model catching up with its frame ends: run on each wake of the
// presenter, and before a screenshot with settle set (the screenshot is of the panel once the
// switches of frames asked for have happened); never under the screen's lock. Null removes it.
void ScreenSetControllerHook(void (*hook)(bool settle));
void ScreenRunControllerHook(bool settle);

// The frame buffer's pixels for a driver that hands them out (a frame pointer is then out),
// and the game-API format flags of the screen's format (GX_* of display.h).
PixelSurface ScreenFrameSurface();
DWORD ScreenGxFormat();

// The screen's device context, and not a memory one.
bool IsScreenDc(HDC dc);
// The screen's stored pixel for the colour (the nearest entry on palette and grey screens);
// the caller holds a ScreenAccess.
uint32_t ScreenEncode(COLORREF colour);

// A written area as 0x00RRGGBB pixels, rows top-down.
struct ScreenArea {
    RECT Rect;
    std::vector<uint32_t> Pixels;
};
// For the presenter: the areas written since its last call (the whole screen when whole is
// set, or while a frame pointer is out whose writes are not told), converted, and none left
// marked. The areas' buffers already in the vector are used again.
void ScreenTakeDirty(bool whole, std::vector<ScreenArea>* areas);
// The same converted straight into a window's 0x00RRGGBB pixels (rows pitch pixels apart, the
// screen's pixel (x, y) at its (x, y)); shown gets the areas written. An area past the
// window's width or height is left out.
void ScreenTakeDirtyInto(bool whole, uint32_t* pixels, ptrdiff_t pitch, int width, int height,
                         std::vector<RECT>* shown);
// A frame pointer is out and its writer does not tell what it wrote: the presenter then shows
// the whole screen again at a refresh rate.
bool ScreenPointerWritesUnmarked();
// A display library's model ended a frame drawn through the frame pointer: the whole screen
// changed, unless the writer told its areas; the presenter is woken.
void ScreenPointerDrawn();

// --- overlay_plane.cpp ---

// Lays the plane over an area of the screen's colours (0x00RRGGBB, rows pitch pixels apart
// from the area's top left): every pixel it covers and its key lets show, as PlaneShowsAt
// would, with the stored values read from the frame for the key.
void PlaneCompose(const DisplayPlane& plane, const RECT& area, const PixelSurface& frame,
                  uint32_t* out, ptrdiff_t pitch);

// --- window_paint.cpp ---

// Every window back to unplaced and hidden, with nothing to paint, and an empty paint log.
void WindowPaintReset();

// Where a window's DC draws, asked at each drawing call under the screen lock: the client
// area's origin in screen pixels and the visible parts of the client area (screen
// rectangles, clipped by the z-order, children, siblings and the window region; empty when
// hidden). False when the window has gone.
bool WindowDrawTarget(HWND window, POINT* clientOrigin, std::vector<RECT>* visible);
// The same for the window's frame: the window rectangle's top left and the visible parts of
// the frame (the window's visible area outside its client area).
bool WindowFrameTarget(HWND window, POINT* windowOrigin, std::vector<RECT>* visible);

}  // namespace host
