// The display as a software model of the device screen: the screen device context with its
// capabilities, pixels held in the device profile's real pixel format and the system palette;
// the display driver's orientation query and power escape; and the window manager's geometry
// and painting state of top-level windows (rectangles, visibility, update regions), recorded
// so that tests can see what was invalidated, validated and painted.
//
// Windows have no frame in the model: the client area is the whole window rectangle. A
// window is hidden until ShowWindow shows it and covers the whole screen until moved.
#pragma once

#include <cstdint>
#include <vector>

#include "host/os/system_info.h"
#include "host/os/types.h"
#include "host/window/window.h"

namespace host {

struct DeviceContextTag;
// A device context handle; opaque.
using HDC = DeviceContextTag*;
// A colour 0x00BBGGRR.
using COLORREF = DWORD;
using BYTE = uint8_t;
using WORD = uint16_t;

constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

constexpr COLORREF RGB(BYTE red, BYTE green, BYTE blue)
{
    return COLORREF(red) | COLORREF(green) << 8 | COLORREF(blue) << 16;
}
constexpr BYTE GetRValue(COLORREF colour) { return BYTE(colour); }
constexpr BYTE GetGValue(COLORREF colour) { return BYTE(colour >> 8); }
constexpr BYTE GetBValue(COLORREF colour) { return BYTE(colour >> 16); }

// The screen's device context for a null window; windows share it in the model (their
// coordinates are not translated: the model's drawing is the screen's).
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

// GetDeviceCaps indexes.
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
// The screen's width and height as the system reports them (rotation applied), its bits per
// pixel (16 for 565, 555 and 444, 8 for palette screens) and 1 plane; 0 for other indexes.
int GetDeviceCaps(HDC dc, int index);

// Stores the colour as the screen's pixel format holds it; returns the colour stored, or
// CLR_INVALID outside the screen, for a bad context, or while writes are refused.
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);
// The stored pixel as a colour (the format's bits moved to the top of each byte); CLR_INVALID
// outside the screen.
COLORREF GetPixel(HDC dc, int x, int y);

struct PALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
};
// The 256 entries of a palette screen from start on; returns the entries copied, 0 on a
// screen without palette.
UINT GetSystemPaletteEntries(HDC dc, UINT start, UINT count, PALETTEENTRY* entries);

// Display driver escapes.
constexpr int SETPOWERMANAGEMENT = 6147;
constexpr int GETPOWERMANAGEMENT = 6148;

struct VIDEO_POWER_MANAGEMENT {
    DWORD Length;       // 12
    DWORD DPMSVersion;  // 1
    DWORD PowerState;   // VideoPower*
};
constexpr DWORD VideoPowerOn = 1;
constexpr DWORD VideoPowerStandBy = 2;
constexpr DWORD VideoPowerSuspend = 3;
constexpr DWORD VideoPowerOff = 4;

// The two power escapes with a VIDEO_POWER_MANAGEMENT record (in for SET, out for GET).
// Returns 1 when done, 0 for an escape the driver does not know, -1 for a bad context or a
// record of the wrong size or state.
int ExtEscape(HDC dc, int escape, int inSize, const char* in, int outSize, char* out);

// The display-mode record of ChangeDisplaySettingsEx (192 bytes, as the system has it); only
// its size, field flags and orientation are used.
struct DEVMODEW {
    char16_t dmDeviceName[32];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;  // sizeof(DEVMODEW)
    WORD dmDriverExtra;
    DWORD dmFields;  // DM_*
    BYTE dmModeFields[108];
    DWORD dmDisplayOrientation;  // DMDO_*
    DWORD dmDisplayQueryOrientation;
};
static_assert(sizeof(DEVMODEW) == 192, "the system's display-mode record");

constexpr DWORD DM_DISPLAYORIENTATION = 0x00800000;
constexpr DWORD DM_DISPLAYQUERYORIENTATION = 0x01000000;
constexpr DWORD DMDO_0 = 0;
constexpr DWORD DMDO_90 = 1;
constexpr DWORD DMDO_180 = 2;
constexpr DWORD DMDO_270 = 4;

constexpr DWORD CDS_TEST = 2;
constexpr LONG DISP_CHANGE_SUCCESSFUL = 0;
constexpr LONG DISP_CHANGE_FAILED = -1;
constexpr LONG DISP_CHANGE_BADMODE = -2;
constexpr LONG DISP_CHANGE_BADPARAM = -5;

// Only the test queries of the orientation: with DM_DISPLAYQUERYORIENTATION the orientations
// the driver supports (a DMDO_* mask, DMDO_0 stands for itself), with DM_DISPLAYORIENTATION the
// current one (the profile's rotation); DISP_CHANGE_BADMODE when the driver cannot be asked,
// DISP_CHANGE_BADPARAM for another record or request. device must be null.
LONG ChangeDisplaySettingsEx(const char16_t* device, DEVMODEW* mode, HWND window, DWORD flags,
                             void* param);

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
// out, RDW_UPDATENOW paints afterwards. region must be null.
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

// Test knobs of the model.
// Refuses (false) or accepts pixel writes, as a driver without pixel access does.
void DisplayModelSetPixelWrites(bool accepted);
// The driver cannot (false) or can answer the orientation queries.
void DisplayModelSetOrientationQuery(bool supported);
// The last SETPOWERMANAGEMENT state (VideoPowerOn initially) and the number of such escapes.
DWORD DisplayModelPowerState();
int DisplayModelPowerEscapes();
// Back to the initial state: a blank screen of the current profile, writes and queries
// accepted, power on, an empty paint log, no window geometry.
void DisplayModelReset();

}  // namespace host
