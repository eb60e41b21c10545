// Regions: areas of the plane as y-banded lists of rectangles, the GDI objects that hold them
// (HRGN), and window regions that clip a window's painting and hit tests.
#pragma once

#include <vector>

#include "host/os/system_info.h"
#include "host/window/gdi.h"
#include "host/window/window.h"

namespace host {

// A region handle; a GDI object that DeleteObject frees.
using HRGN = HGDIOBJ;

// Region kinds answered by the region calls.
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;

// CombineRgn modes.
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;

// An area as rectangles in bands: sorted by top, then left; the rectangles of one band share
// their top and bottom and neither overlap nor touch; bands do not overlap, and a band that
// touches the one above with the same left and right edges is merged into it. Two equal areas
// therefore have equal lists.
class Region {
public:
    Region() = default;
    explicit Region(const RECT& rect);

    static Region Combine(const Region& a, const Region& b, int mode);
    void Offset(LONG dx, LONG dy);

    bool Empty() const { return Rects.empty(); }
    bool Contains(LONG x, LONG y) const;
    RECT Bounds() const;
    int Kind() const;
    const std::vector<RECT>& Rectangles() const { return Rects; }
    bool operator==(const Region& other) const;

    // The area of any rectangles (they may overlap).
    static Region FromRectangles(const std::vector<RECT>& rects);

private:
    std::vector<RECT> Rects;
};

// A region of one rectangle (empty when right <= left or bottom <= top). Null when the host
// holds too many regions.
HRGN CreateRectRgn(int left, int top, int right, int bottom);
// target = source1 (mode) source2 (source2 unused for RGN_COPY); target may be either source.
// Returns the kind of the result, RGN_ERROR for a bad handle or mode.
int CombineRgn(HRGN target, HRGN source1, HRGN source2, int mode);
int OffsetRgn(HRGN region, int dx, int dy);
// The bounding rectangle; returns the kind.
int GetRgnBox(HRGN region, RECT* box);
BOOL PtInRegion(HRGN region, int x, int y);
BOOL EqualRgn(HRGN a, HRGN b);
// Frees a region; FALSE when the handle is not a region. DeleteObject hands it the handles
// it does not know.
BOOL RegionDeleteObject(HGDIOBJ object);
// The region's area, for the window files; false when the handle is not a region.
bool RegionOf(HRGN region, Region* area);

// Clips the window (painting and hit tests) to region, given in window coordinates (the
// window rectangle's top left is 0, 0); null removes the clipping. The window then owns the
// region: the handle is freed. With redraw the window is repainted. 0 for a bad window or
// region.
int SetWindowRgn(HWND window, HRGN region, BOOL redraw);

}  // namespace host
