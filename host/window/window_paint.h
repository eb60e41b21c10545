// Where top-level windows are and what of them waits to be painted, as the window manager
// keeps it: rectangles, visibility and update regions, with a log of the painting calls so
// that tests can see what was invalidated, validated and painted.
//
// Windows have no frame in the model: the client area is the whole window rectangle. A
// window is hidden until ShowWindow shows it, and covers the whole screen (as it is at the
// window's first geometry or painting call) until moved.
#pragma once

#include <vector>

#include "host/os/system_info.h"
#include "host/os/types.h"
#include "host/window/window.h"

namespace host {

struct POINT {
    LONG x;
    LONG y;
};

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_SHOWNA = 8;

// Window messages of the painting model.
constexpr UINT WM_PAINT = 0x000F;

// RedrawWindow flags.
constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_VALIDATE = 0x0008;
constexpr UINT RDW_ALLCHILDREN = 0x0080;
constexpr UINT RDW_UPDATENOW = 0x0100;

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

// Adds rect (client coordinates; null: the whole client area) to the window's update region.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
// Takes rect (null: everything) out of the update region.
BOOL ValidateRect(HWND window, const RECT* rect);
// The bounding rectangle of the update region (empty when none); TRUE when there is one.
BOOL GetUpdateRect(HWND window, RECT* rect, BOOL erase);
// When the update region is not empty: sends WM_PAINT to the window and validates what it
// held, as the window's BeginPaint/EndPaint would.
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
