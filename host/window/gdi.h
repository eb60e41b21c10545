// GDI: bitmaps and memory device contexts, the block copy between them and the screen (what a
// video output needs to draw a frame off screen and copy it to the display), brushes, fonts
// and text. Drawing goes to the screen's device context, a window's (GetDC of a window, and
// BeginPaint's) or a memory one; a window's draws at its client origin, clipped at each call
// to what of the window shows.
#pragma once

#include <cstdint>

#include "host/os/media_formats.h"
#include "host/os/types.h"
#include "host/window/display.h"

namespace host {

struct GdiObjectTag;
// A bitmap, brush, font or region handle; opaque.
using HGDIOBJ = GdiObjectTag*;
using HBITMAP = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HFONT = HGDIOBJ;

struct SIZE {
    LONG cx;
    LONG cy;
};

// The header, then the red, green and blue masks of BI_BITFIELDS.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    DWORD bmiColors[3];
};

constexpr UINT DIB_RGB_COLORS = 0;
constexpr DWORD SRCCOPY = 0x00CC0020;

// A memory device context compatible with the screen (dc null or the screen's); it holds a
// stock 1 x 1 bitmap until another is selected. Null for another dc.
HDC CreateCompatibleDC(HDC dc);
// Frees a memory device context; what it holds stays alive. FALSE for the screen's.
BOOL DeleteDC(HDC dc);

// A bitmap over memory of its own: a 40-byte header, one plane, BI_RGB with 24 bits or
// BI_BITFIELDS with 16 or 32 bits and the masks after the header; a negative height gives
// top-down rows, else bottom-up. Rows are padded to 4 bytes and the bits start on 16 bytes;
// *bits points at the first row in memory. Null for another header, a file section, or a
// size beyond what the host hands out.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
// A device bitmap of 2 to 32 bits per pixel with rows padded to 2 bytes, filled from bits
// (rows top-down) or blank when bits is null. It has the screen's format when its depth is the
// screen's.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits);

// Selects a bitmap into a memory device context, or a brush or font into any context; returns
// the one of its kind it held, or null when dc or object is not valid or the bitmap is held by
// another context.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Frees a bitmap, brush, font or region; FALSE while a device context holds it. Stock objects
// stay.
BOOL DeleteObject(HGDIOBJ object);

// Copies a width x height block from (srcX, srcY) of source to (x, y) of target with SRCCOPY,
// clipped to both. A source of 32 bits with 8:8:8 colours (a DIB section or a device bitmap)
// is converted to any target: RGB pixels are packed, palette and grey screens take their
// nearest entry. TRUE when done (also when nothing is left after clipping); FALSE for another
// operation, a bad context, or other formats that differ.
BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int srcX, int srcY,
            DWORD rop);

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int SYSTEM_FONT = 13;
// The stock brush or font; null for another index. The system font has a 13-pixel cell at 96
// pixels per inch, scaled to the profile's.
HGDIOBJ GetStockObject(int index);
HBRUSH CreateSolidBrush(COLORREF colour);

// Font weights.
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;

struct LOGFONTW {
    LONG lfHeight;  // > 0: the cell's height, < 0: the characters' height, 0: the default
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;  // 600 and above draw bold
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    char16_t lfFaceName[32];
};
// Every face name draws DejaVu Sans; width, angles, underline and strike-out are not drawn.
// Null for a null record or when no font file can be opened.
HFONT CreateFontIndirectW(const LOGFONTW* font);

// Fills the rectangle (right and bottom edges excluded) with the brush; 0 for a bad context
// or brush.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
// Each returns the previous setting; CLR_INVALID or 0 for a bad context (or mode).
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF SetBkColor(HDC dc, COLORREF colour);
int SetBkMode(HDC dc, int mode);

// ExtTextOutW options.
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;
// Texts longer than this many UTF-16 units are refused by the text calls.
constexpr UINT kGdiMostText = 8192;
// Draws count UTF-16 units of text with the cell's top-left corner at (x, y) in the selected
// font and text colour, on the background colour in OPAQUE mode. ETO_OPAQUE first fills rect
// with the background colour, ETO_CLIPPED keeps the text inside rect; dx (may be null) gives
// each character's advance. FALSE for a bad context, a long text or a font that cannot be had.
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, const char16_t* text,
                 UINT count, const int* dx);
// The size of count UTF-16 units of text in the selected font: the width as the font lays it
// out and the cell's height. fit (may be null) receives how many leading units fit maxExtent
// pixels, dx (may be null) the width of each leading part (as many as fit when fit is given,
// else all).
BOOL GetTextExtentExPointW(HDC dc, const char16_t* text, int count, int maxExtent, int* fit,
                           int* dx, SIZE* size);

}  // namespace host
