// Where windows are and what of them waits to be painted, as the window manager keeps it:
// rectangles, visibility and update regions, with a log of the painting calls so that tests
// can see what was invalidated, validated and painted.
//
// A window's rectangle includes its frame, which the host draws: a 1-pixel border for any of
// WS_BORDER, WS_DLGFRAME, WS_THICKFRAME, a 20-pixel caption under the border's top for
// WS_CAPTION (with a close box for WS_SYSMENU, an OK box for WS_EX_CAPTIONOKBTN), and a 2-pixel
// edge for WS_EX_CLIENTEDGE, each at 96 dots per inch and scaled to the screen's. The client
// area is what lies inside; without frame bits it is the whole rectangle. A window is hidden
// until shown (ShowWindow, WS_VISIBLE); a top-level window created without a position covers
// the whole screen (as it is at the window's first geometry or painting call) until moved.
// Rectangles given and answered are in screen coordinates, except a child's position in
// MoveWindow and SetWindowPos, which is in its parent's client coordinates.
#pragma once

#include <vector>

#include "host/os/system_info.h"
#include "host/os/types.h"
#include "host/window/display.h"
#include "host/window/window.h"

namespace host {

struct GdiObjectTag;  // a region handle (HRGN, region.h)

struct POINT {
    LONG x;
    LONG y;
};

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;  // hides; the main window also iconifies the SDL screen
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_MAXIMIZE = 12;  // shows it over the work area (SystemParametersInfoW)
constexpr int SW_SHOWMAXIMIZED = 13;

// SetWindowPos: where the window goes in the z-order, and flags.
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr UINT SWP_NOOWNERZORDER = 0x0200;

// Window messages of the painting model.
constexpr UINT WM_PAINT = 0x000F;

// RedrawWindow flags.
constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_VALIDATE = 0x0008;
constexpr UINT RDW_ALLCHILDREN = 0x0080;
constexpr UINT RDW_UPDATENOW = 0x0100;

// Moves, sizes, restacks (after insertAfter, or HWND_TOP, HWND_BOTTOM, HWND_TOPMOST,
// HWND_NOTOPMOST; a top-level window's owned windows follow it unless SWP_NOOWNERZORDER, and
// never go below it), shows or hides the window as the flags say. Sends WM_MOVE and WM_SIZE
// when the client area moved or changed size; activates a shown top-level window unless
// SWP_NOACTIVATE.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height,
                  UINT flags);
// Grows rect (a client area) to the window rectangle of a window with these styles.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle);
BOOL IsIconic(HWND window);
// The window at a screen point: the topmost shown top-level window whose rectangle (and
// window region) holds it, then down through its children the same way while the point is in
// a client area; a disabled child answers for its parent. Null when no window is there.
HWND WindowFromPoint(POINT point);
BOOL IsZoomed(HWND window);

// The geometry calls answer FALSE with ERROR_INVALID_WINDOW_HANDLE for a window that does
// not exist.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
// Returns TRUE when the window was visible before.
BOOL ShowWindow(HWND window, int command);
BOOL IsWindowVisible(HWND window);
BOOL GetWindowRect(HWND window, RECT* rect);
// {0, 0, width, height}.
BOOL GetClientRect(HWND window, RECT* rect);
BOOL ClientToScreen(HWND window, POINT* point);
BOOL ScreenToClient(HWND window, POINT* point);

// The host draws each shown window's frame where it shows, again whenever more of it shows
// or it changes (size, style, caption text): a grey border, a dark blue caption with the
// window's text in white, a close box ("X") and an OK box ("OK") at its right, and a client
// edge darker at the top and left. Screen that no window covers is painted black when a
// change uncovers it. A press on the caption of a top-level window drags it (the window
// follows each move until the left button is released); a press and release on the close box
// comes to the window as WM_CLOSE, on the OK box as WM_COMMAND IDOK; other presses and
// releases on a frame are dropped. While a window has the capture, pointer messages are all
// the window's.

// BeginPaint's record of what to paint.
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;    // the update region asked for erasing
    RECT rcPaint;   // the update region's bounds, client coordinates
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
// Takes the window's update region (validating it) and answers a device context of the window
// clipped to that region as well as to what shows (null when the window does not exist). The
// region is empty outside a WM_PAINT that has something to paint: drawing then does nothing.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
// Frees BeginPaint's device context.
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

// ScrollWindowEx flags.
constexpr UINT SW_SCROLLCHILDREN = 0x0001;
constexpr UINT SW_INVALIDATE = 0x0002;
constexpr UINT SW_ERASE = 0x0004;
// Moves what shows of the client area inside scroll (null: all of it), clipped to clip (null:
// no more), by dx, dy on the screen. The part of the update region inside scroll moves with
// it. What the move leaves without pixels (uncovered, or moved from where the window did not
// show) goes to the update region with SW_INVALIDATE (SW_ERASE marks it for erasing), to
// update (a region, may be null) and to updateRect (its bounds, may be null). With
// SW_SCROLLCHILDREN the children that scroll touches move by dx, dy. Returns the kind of that
// area (NULLREGION, SIMPLEREGION, COMPLEXREGION), 0 (ERROR) for a bad window.
int ScrollWindowEx(HWND window, int dx, int dy, const RECT* scroll, const RECT* clip,
                   GdiObjectTag* update, RECT* updateRect, UINT flags);

// Adds rect (client coordinates; null: the whole client area) to the window's update region.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
// Takes rect (null: everything) out of the update region.
BOOL ValidateRect(HWND window, const RECT* rect);
// The bounding rectangle of the update region (empty when none); TRUE when there is one.
BOOL GetUpdateRect(HWND window, RECT* rect, BOOL erase);
// When the update region is not empty: sends WM_PAINT to the window (whose BeginPaint takes
// the region), then validates what the region held if the window did not.
BOOL UpdateWindow(HWND window);
// A null window stands for the whole screen: rect is in screen coordinates and reaches each
// visible window it touches. RDW_INVALIDATE adds to the update regions, RDW_VALIDATE takes
// out, RDW_UPDATENOW paints afterwards (the bottom window of the z-order first). region must
// be null.
BOOL RedrawWindow(HWND window, const RECT* rect, void* region, UINT flags);

// What the painting model saw, for tests.
enum PaintAction : int { PAINT_INVALIDATE, PAINT_VALIDATE, PAINT_UPDATE, PAINT_REDRAW };
struct PaintRecord {
    PaintAction Action;
    HWND Window;   // null for a RedrawWindow of the whole screen
    RECT Rect;     // client coordinates (screen ones for a whole-screen redraw); the whole
                   // area when none was given
    BOOL Erase;
    UINT Flags;    // RedrawWindow's flags
};
std::vector<PaintRecord> DisplayModelPaintLog();
void DisplayModelClearPaintLog();

}  // namespace host
