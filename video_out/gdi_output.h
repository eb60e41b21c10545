// GDI_: the video output that works on every screen. The blitter converts each frame into a
// back buffer in the screen's own pixel format, which a block copy then puts on the screen.
// RGB screens get a top-down DIB section the blitter writes directly; palette and grey
// screens get plain planes from which a device bitmap is made for every frame.
#pragma once

#include "host/window/display.h"
#include "host/window/gdi.h"
#include "video_out/overlay.h"

inline constexpr FourCC CLASS_GDI = FCC("GDI_");

// The back buffer's width is a multiple of this many pixels, so that routines may store
// whole words and 16-byte groups.
inline constexpr int GDI_BACK_WIDTH_ALIGN = 16;

struct GdiOutputNode {
    OverlayNode Overlay;
    int DibMode;               // the screen has RGB masks: the back buffer is a DIB section
    host::HBITMAP Bitmap;      // the DIB section or this frame's device bitmap, or null
    host::HGDIOBJ OldBitmap;   // what MemDC held before Bitmap
    host::HDC MemDC;
    VideoFormat BackFormat;
    Rect BackRect;             // where the picture lies in the back buffer
    PlaneSet BackPlanes;       // plane 0 belongs to the DIB section in DibMode
};

inline GdiOutputNode* AsGdiOutput(Node* node) { return reinterpret_cast<GdiOutputNode*>(node); }

extern const NodeMeta GdiOutputClassTable[];

int GdiOutputInit(OverlayNode* overlay);
int GdiOutputDone(OverlayNode* overlay);
// As Done, then Init.
int GdiOutputReset(OverlayNode* overlay);
int GdiOutputUpdate(OverlayNode* overlay);
// Makes the back buffer for BackFormat; 0 or ERR_OUTOFMEMORY (BackPlanes left empty).
int GdiOutputAllocBuffer(GdiOutputNode* gdi);
int GdiOutputBlit(OverlayNode* overlay, const Packet* frame, const PlaneSet* second, int redraw);
