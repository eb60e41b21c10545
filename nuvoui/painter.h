// The painter a window hands its widgets for one paint: the device context, the origin that
// turns widget coordinates into the context's, the current style and the drawing operations.
// PainterLockPixels opens an off-screen bitmap over a rectangle (counted: nested calls share
// it) and PainterUnlockPixels copies it to the screen when the count returns to 0.
#pragma once

#include <cstdint>

#include "host/window/display.h"
#include "host/window/gdi.h"
#include "runtime/pixel_format.h"
#include "nuvoui/widget.h"

struct Node;

// A DIB section with the memory device context that holds it.
struct PainterDib {
    host::HBITMAP Bitmap;
    host::HDC Dc;
    host::HGDIOBJ Previous;   // what the context held before the bitmap
    uint8_t* Bits;            // first row (top-down)
    int Width;
    int Height;
    int BytesPerPixel;
    int Pitch;
};

// The pixels under a locked rectangle.
struct PainterPixels {
    uint8_t* Address;   // the rectangle's first pixel
    int BytesPerPixel;
    int Pitch;
    int Reserved;
};

using PainterFillRectFn = void (*)(Painter* painter, const WidgetRect* rect);
using PainterFillEllipseFn = void (*)(Painter* painter, const WidgetRect* clip, const int16_t rect[4]);
using PainterFillPolygonFn = void (*)(Painter* painter, const WidgetRect* clip, const int16_t* points,
                                      int count);
using PainterDrawTextFn = void (*)(Painter* painter, const WidgetRect* rect, const WChar* text,
                                   WidgetPoint position);
using PainterLockPixelsFn = int (*)(Painter* painter, const WidgetRect* rect, PainterPixels* out);
using PainterUnlockPixelsFn = void (*)(Painter* painter);

struct Painter {
    int32_t LockCount;
    const PixelFormat* Format;   // the screen's
    Node* Style;                 // current style, or null
    int32_t OriginX;             // added to widget coordinates to reach the context's
    int32_t OriginY;
    PainterFillRectFn FillRect;
    PainterFillEllipseFn FillEllipse;
    PainterFillPolygonFn FillPolygon;
    PainterDrawTextFn DrawText;
    PainterLockPixelsFn LockPixels;
    PainterUnlockPixelsFn UnlockPixels;
    host::HDC Dc;         // current device context
    host::HDC WindowDc;
    // The off-screen bitmap while the lock count is above 0.
    PainterDib Dib;
    host::HDC SavedDc;
    int32_t SavedOriginX;
    int32_t SavedOriginY;
    WidgetRect LockedRect;   // in the saved context's coordinates
};

// 0, or ERR_OUTOFMEMORY (-2) when the bitmap cannot be made (the count is then unchanged).
// A nested call with out answers ERR_INVALIDPARAM for a rectangle outside the open bitmap.
int PainterLockPixels(Painter* painter, const WidgetRect* rect, PainterPixels* out);
// Nothing at lock count 0.
void PainterUnlockPixels(Painter* painter);

// A top-down DIB section of width x height in the format (16 and 32 bits with bit fields,
// else plain RGB) held by a memory context compatible with dc. 0, or ERR_OUTOFMEMORY with
// everything freed.
int DibCreate(PainterDib* dib, int width, int height, host::HDC dc, const PixelFormat* format);
void DibFree(PainterDib* dib);
