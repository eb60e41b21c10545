// GDI bitmaps and memory device contexts, and the block copy between them and the screen:
// what a video output needs to draw a frame off screen and copy it to the display. A copy
// moves pixels of one format only; converting copies are not offered.
#pragma once

#include <cstdint>

#include "host/os/media_formats.h"
#include "host/os/types.h"
#include "host/window/display.h"

namespace host {

struct GdiObjectTag;
// A bitmap handle; opaque.
using HGDIOBJ = GdiObjectTag*;
using HBITMAP = HGDIOBJ;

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

// Selects a bitmap into a memory device context; returns the one it held, or null when dc or
// bitmap is not valid or the bitmap is held by another context.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Frees a bitmap; FALSE while a device context holds it. The stock bitmap stays.
BOOL DeleteObject(HGDIOBJ object);

// Copies a width x height block from (srcX, srcY) of source to (x, y) of target with SRCCOPY,
// clipped to both. TRUE when done (also when nothing is left after clipping); FALSE for
// another operation, a bad context, or formats that differ.
BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int srcX, int srcY,
            DWORD rop);

}  // namespace host
