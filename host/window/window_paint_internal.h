// Private to the window paint files (window_paint.cpp, window_visible.cpp): rectangle lists
// as areas, and the places of windows on the screen. The *Locked calls want the registry's
// lock held.
#pragma once

#include <vector>

#include "host/window/region.h"
#include "host/window/window_internal.h"

namespace host {

bool Empty(const RECT& r);
RECT Intersect(const RECT& a, const RECT& b);
// The parts of r outside cut (at most four), appended to out.
void Subtract(const RECT& r, const RECT& cut, std::vector<RECT>& out);
void RemoveArea(std::vector<RECT>& region, const RECT& area);
void AddArea(std::vector<RECT>& region, const RECT& area);
RECT Bounds(const std::vector<RECT>& region);

// The client area of a geometry, at 0, 0.
RECT ClientArea(const WindowGeometry& g);
// The screen position of the window's parent's client area (0, 0 for a top-level window), and
// of the window's own client area.
POINT ParentOriginLocked(const WindowRecord& w);
POINT ClientOriginLocked(const WindowRecord& w);
// The window's rectangle on the screen cut to its window region, and what of its client area
// shows.
Region WindowAreaLocked(const WindowRecord& w);
Region VisibleClientLocked(HWND window);

// The screen as the geometry calls last saw it, for drawing calls made under the screen's lock
// (which cannot ask it); under the registry's lock.
extern RECT g_lastScreen;

}  // namespace host
