// The display as a software model of the device screen: the screen device context with its
// capabilities, pixels held in the device profile's real pixel format in one frame buffer
// (which the SDL back end presents), and the system palette;
// the display driver's orientation query and escapes. Where windows are and what they paint
// is in window_paint.h; the overlay planes composed over the frame buffer in overlay_plane.h.
//
// The screen model: device context, one memfd frame buffer in the profile's format (written under
// the screen lock, which records dirty areas for the presenter and wakes the user-interface
// thread), palette, screenshots, the driver's orientation query and power escape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/os/system_info.h"
#include "host/os/types.h"
#include "host/window/overlay_plane.h"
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

// The screen's device context for a null window (one for the process, drawing on the whole
// screen); for a window, a context of its own drawing in its client area (see gdi.h), which
// ReleaseDC frees. Null with ERROR_INVALID_WINDOW_HANDLE for a window that does not exist.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

// GetDeviceCaps indexes.
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
// The screen's width and height as the system reports them (rotation applied), its bits per
// pixel (16 for 565, 555 and 444, 24 and 32 for 888 and 8888, 8 for palette screens, 4 and 2
// for grey ones), 1 plane and the profile's pixels per logical inch both ways; 0 for other
// indexes. Every device context answers as the screen.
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
// The entries of a palette screen from start on (256; 16 or 4 greys from black to white on
// grey screens); returns the entries copied, 0 on a screen without palette.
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

// Asks whether the driver answers an escape: the input is the escape's number (4 bytes).
constexpr int QUERYESCSUPPORT = 8;
// The frame buffer's address and layout (RawFrameBufferInfo out, no input).
constexpr int GETRAWFRAMEBUFFER = 0x20001;
// The game-API information (GXDeviceInfo in and out, Version set to 100 by the caller).
constexpr int GETGXINFO = 0x20000;

// The QTv overlay escapes: the query answers for QTV_ESCAPE_SUPPORT; SHOW and NEXT take a
// QtvOverlayRecord (no output), HIDE nothing.
constexpr int QTV_ESCAPE_SUPPORT = 100004;
constexpr int QTV_ESCAPE_SHOW = 100010;
constexpr int QTV_ESCAPE_NEXT = 100011;
constexpr int QTV_ESCAPE_HIDE = 100012;
constexpr int QTV_RECORD_BYTES = 88;
// The record's 32-bit words (byte offset / 4).
enum : int {
    QTV_WORD_FORMAT = 1,     // 0 RGB 5:6:5, 1 RGB 32-bit, 2 NV21
    QTV_WORD_PHYSICAL = 2,
    QTV_WORD_CHROMA = 3,
    QTV_WORD_ROW = 4,        // NV21 pitch, 5:6:5 pitch / 2, 32-bit pitch / 16
    QTV_WORD_LEFT = 5,       // the source rectangle, inclusive
    QTV_WORD_RIGHT = 6,
    QTV_WORD_TOP = 7,
    QTV_WORD_BOTTOM = 8,
    QTV_WORD_X = 9,          // the destination's corner
    QTV_WORD_Y = 10,
    QTV_WORD_MODE = 11,      // 0x80, | 0x3 turned half round, | 0x4 rows and columns swapped
    QTV_WORD_KEY = 12,       // the stored pixel value shown through
    QTV_WORD_WIDTH = 16,     // the destination's size, exchanged with the swap
    QTV_WORD_HEIGHT = 17,
};

// The record's formats.
enum : uint32_t { QTV_FORMAT_RGB565 = 0, QTV_FORMAT_RGB32 = 1, QTV_FORMAT_NV21 = 2 };
// For tests: the plane the QTv escapes show (false while none is), and the escapes the driver
// has taken.
bool DisplayModelQtvPlane(DisplayPlane* plane);
int DisplayModelQtvEscapes();

// RawFrameBufferInfo's formats.
constexpr WORD RAW_FORMAT_565 = 1;
constexpr WORD RAW_FORMAT_555 = 2;
constexpr WORD RAW_FORMAT_OTHER = 3;

struct RawFrameBufferInfo {
    WORD wFormat;         // RAW_FORMAT_*
    WORD wBPP;            // bits per pixel
    void* pFramePointer;  // pixel (0, 0)
    int cxStride;         // bytes between horizontally adjacent pixels, signed
    int cyStride;         // bytes between rows, signed
    int cxPixels;
    int cyPixels;
};

// GXDeviceInfo's format flags.
constexpr DWORD GX_LANDSCAPE = 0x8;
constexpr DWORD GX_PALETTE = 0x10;
constexpr DWORD GX_DIRECT = 0x20;
constexpr DWORD GX_DIRECT555 = 0x40;
constexpr DWORD GX_DIRECT565 = 0x80;
constexpr DWORD GX_DIRECT888 = 0x100;
constexpr DWORD GX_DIRECT444 = 0x200;
constexpr DWORD GX_INVERTED = 0x400;
constexpr int GX_INFO_VERSION = 100;

// The game-API information record; the driver answers only the first seven members.
struct GXDeviceInfo {
    int32_t Version;        // GX_INFO_VERSION
    void* pvFrameBuffer;    // pixel (0, 0)
    int32_t cbStride;       // bytes between rows, signed
    int32_t cxWidth;
    int32_t cyHeight;
    int32_t cBPP;
    int32_t ffFormat;       // GX_* flags
    BYTE Reserved[104];
};

// The two power escapes with a VIDEO_POWER_MANAGEMENT record (in for SET, out for GET), the
// escape query and, as the profile's escapes say, the raw frame-buffer and game-API records.
// A handed-out frame pointer is written without the screen lock: from then on the presenter
// takes the whole screen as changed, unless its writer tells what it wrote
// (ScreenFrameWritten). Returns 1 when done, 0 for an escape the driver does not know, -1 for
// a bad context or a record of the wrong size or state.
int ExtEscape(HDC dc, int escape, int inSize, const char* in, int outSize, char* out);

// Maps the frame buffer at a fixed address, as a driver running in kernel mode finds it
// there: address must be the profile's frame-buffer address (its lowest byte). The mapping
// lives until the screen changes; a second call answers the same. Null when the address is
// not the frame buffer's or cannot be had (it is taken already). A frame pointer is out.
void* MapFixedAddress(uintptr_t address);

// For the presenter: a frame pointer was handed out (see ExtEscape).
bool ScreenFramePointerOut();

// A driver that wrote through a handed-out frame pointer tells the area it wrote: the
// rectangle of a surface as the driver lays it out (pixel (0, 0) at base, rows pitch bytes
// apart, bits per pixel). Where that memory is the frame buffer (through any mapping of it the
// model made), the presenter shows the area (the whole screen when the layout puts it off the
// screen's pixels) and is woken; other memory is left alone. From the first such area on, the
// presenter shows only the areas told, no longer the whole screen at its refresh rate.
void ScreenFrameWritten(const void* base, ptrdiff_t pitch, int bits, const RECT& area);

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

// Test knobs of the model.
// Refuses (false) or accepts pixel writes, as a driver without pixel access does.
void DisplayModelSetPixelWrites(bool accepted);
// The driver cannot (false) or can answer the orientation queries.
void DisplayModelSetOrientationQuery(bool supported);
// The last SETPOWERMANAGEMENT state (VideoPowerOn initially) and the number of such escapes.
DWORD DisplayModelPowerState();
int DisplayModelPowerEscapes();
// The screen as it looks: RGB24 rows, top-down; false when the screen has no memory.
bool DisplayModelScreenshot(std::vector<uint8_t>* rgb, int* width, int* height);
// Replaces the driver's answer to GETRAWFRAMEBUFFER or GETGXINFO (null: the model's own
// again), so that tests can hand out any record.
void DisplayModelSetRawRecord(const RawFrameBufferInfo* record);
void DisplayModelSetGxRecord(const GXDeviceInfo* record);
// Back to the initial state: a blank screen of the current profile, writes and queries
// accepted, power on, an empty paint log, and every window unplaced (see window_paint.h).
void DisplayModelReset();

}  // namespace host
