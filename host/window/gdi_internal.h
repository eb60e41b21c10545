// What the window files share with the drawing of gdi.cpp: the device contexts of windows.
// Private to the host layer.
#pragma once

#include <vector>

#include "host/window/gdi.h"

namespace host {

// A device context drawing in the window's client area: coordinates start at the client
// origin and every drawing is clipped to what WindowDrawTarget gives at that moment, and to
// limit (rectangles in the context's coordinates) when given. With frame set it draws the
// frame instead: coordinates start at the window rectangle's top left, clipped to what
// WindowFrameTarget gives. Null when the window does not exist. Called without the window
// registry's lock, which it takes (as every drawing call does, inside the screen's lock, to
// ask WindowDrawTarget).
HDC GdiWindowDc(HWND window, const std::vector<RECT>* limit = nullptr, bool frame = false);
// Frees a device context of GdiWindowDc.
void GdiReleaseWindowDc(HDC dc);
// Whether dc is a context of GdiWindowDc not yet released / any context but the screen's.
bool GdiIsWindowDc(HDC dc);
bool GdiIsDc(HDC dc);

// Frees a region; FALSE when the handle is not a region. DeleteObject hands it the handles
// it does not know.
extern BOOL RegionDeleteObject(HGDIOBJ object);

}  // namespace host
