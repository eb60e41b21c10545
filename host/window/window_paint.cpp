// The geometry and update regions of the window records, and the painting calls on them.
// What of each window shows on the screen is worked out in window_visible.cpp.
#include "host/window/window_paint.h"

#include <cstdint>
#include <functional>

#include <algorithm>
#include <mutex>

#include "host/os/thread.h"
#include "host/window/gdi_internal.h"
#include "host/window/window_paint_internal.h"
#include "host/window/window_internal.h"
#include "host/window/window_registry.h"

namespace host {

// Zero or negative extent on either axis counts as empty, so the inverted rectangle that Intersect
// gives for two areas that do not meet is caught here too.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Does not normalise its result. {0,0,10,10} with {20,0,30,10} gives {20,0,10,10}, whose right
// lies before its left, so callers have to test with Empty before they use the numbers.
RECT Intersect(const RECT& a, const RECT& b)
{
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// The parts of r outside cut (at most four), appended to out.
void Subtract(const RECT& r, const RECT& cut, std::vector<RECT>& out)
{
    const RECT overlap = Intersect(r, cut);
    if (Empty(overlap)) {
        out.push_back(r);
        return;
    }
    // The bands above and below take r's full width, the side pieces only the rows of the overlap,
    // so no two pieces share a pixel. Cutting {2,3,5,6} out of {0,0,10,10} leaves {0,0,10,3},
    // {0,6,10,10}, {0,3,2,6} and {5,3,10,6}: 91 pixels, which is 100 less the 9 cut.
    const RECT pieces[4] = {
        {r.left, r.top, r.right, overlap.top},
        {r.left, overlap.bottom, r.right, r.bottom},
        {r.left, overlap.top, overlap.left, overlap.bottom},
        {overlap.right, overlap.top, r.right, overlap.bottom},
    };
    for (const RECT& piece : pieces) {
        if (!Empty(piece))
            out.push_back(piece);
    }
}

// Rebuilds the list from what Subtract leaves of each rectangle. The list can grow, since a cut
// through the middle of one rectangle leaves four.
void RemoveArea(std::vector<RECT>& region, const RECT& area)
{
    std::vector<RECT> kept;
    for (const RECT& r : region)
        Subtract(r, area, kept);
    region.swap(kept);
}

// Keeps the region's rectangles disjoint: what the region already covers is cut from the new area,
// and only the rest is appended. Adding {5,0,15,10} to a region holding {0,0,10,10} appends
// {10,0,15,10}. The area must not be empty, because Subtract hands an empty rectangle back
// unchanged and it would end up in the list.
void AddArea(std::vector<RECT>& region, const RECT& area)
{
    std::vector<RECT> added{area};
    for (const RECT& r : region) {
        std::vector<RECT> rest;
        for (const RECT& piece : added)
            Subtract(piece, r, rest);
        added.swap(rest);
    }
    region.insert(region.end(), added.begin(), added.end());
}

RECT Bounds(const std::vector<RECT>& region)
{
    // No rectangles give the zero rectangle; the test also keeps front() from being called on an
    // empty vector.
    if (region.empty())
        return {0, 0, 0, 0};
    RECT bounds = region.front();
    for (const RECT& r : region) {
        bounds.left = std::min(bounds.left, r.left);
        bounds.top = std::min(bounds.top, r.top);
        bounds.right = std::max(bounds.right, r.right);
        bounds.bottom = std::max(bounds.bottom, r.bottom);
    }
    return bounds;
}

namespace {

// The frame's widths at the screen's dots per inch: left, top, right, bottom.
RECT FrameInsets(DWORD style, DWORD exStyle, int dpi)
{
    // Adding 48, half of 96, rounds to the nearest pixel, and the floor of 1 keeps a thin edge
    // from vanishing at a low resolution. At 144 dots per inch 1 becomes 192 / 96 = 2, and 20
    // becomes 2928 / 96 = 30.
    auto scaled = [dpi](int pixels) { return std::max(1, (pixels * dpi + 48) / 96); };
    RECT insets{0, 0, 0, 0};
    // Any one of these bits gives the same border; several together do not make it wider.
    if (style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) {
        const int border = scaled(1);
        insets = {border, border, border, border};
    }
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so both must be present; a plain
    // nonzero test would give a title bar to a window with only a border. At 96 dots per inch a
    // captioned window gets insets {1,21,1,1}, and {3,23,3,3} with a client edge as well.
    if ((style & WS_CAPTION) == WS_CAPTION)
        insets.top += scaled(20);
    if (exStyle & WS_EX_CLIENTEDGE) {
        const int edge = scaled(2);
        insets.left += edge;
        insets.top += edge;
        insets.right += edge;
        insets.bottom += edge;
    }
    return insets;
}

// The screen's dots per inch; asked outside every lock of the window system.
int ScreenDpi()
{
    constexpr int kPaintLogPixelsY = 90;
    const int dpi = GetDeviceCaps(GetDC(nullptr), kPaintLogPixelsY);
    // Without a usable answer the frame is drawn unscaled, since 96 makes the scaling in
    // FrameInsets one to one.
    return dpi > 0 ? dpi : 96;
}

}  // namespace

// In the window's own client coordinates, so the top left is 0,0 and right and bottom are the
// size. Rect {100,50,300,200} with insets {1,21,1,1} gives {0,0,198,128}. A window smaller than
// its frame gets a size of 0, not a negative one.
RECT ClientArea(const WindowGeometry& g)
{
    return {0, 0, std::max<LONG>(0, g.Rect.right - g.Rect.left - g.Insets.left - g.Insets.right),
            std::max<LONG>(0, g.Rect.bottom - g.Rect.top - g.Insets.top - g.Insets.bottom)};
}

namespace {

// Takes rect in client coordinates, null meaning the whole client area, and clips it before adding
// it. The caller holds the registry's lock.
void Invalidate(WindowRecord& w, const RECT* rect, BOOL erase)
{
    WindowGeometry& g = w.Geometry;
    const RECT area = rect ? Intersect(*rect, ClientArea(g)) : ClientArea(g);
    if (!Empty(area)) {
        AddArea(g.Update, area);
        MarkPaintLocked(w);
    }
    // The erase wish accumulates: a later call without erase does not withdraw an earlier one, and
    // it is noted even when the clipped area was empty.
    g.Erase = g.Erase || erase;
}

// Counterpart of Invalidate. The erase wish belongs to the region as a whole, so it is dropped
// only once nothing is left to paint. PaintPending is not touched here, which is why
// TakePaintMessage also looks at the region itself.
void Validate(WindowGeometry& g, const RECT* rect)
{
    if (!rect) {
        g.Update.clear();
        g.Erase = false;
        return;
    }
    RemoveArea(g.Update, *rect);
    if (g.Update.empty())
        g.Erase = false;
}

// Gives the rectangle as the caller asked for it, not clipped to the client area; used for the
// log, and by RedrawWindow, which clips it afterwards.
RECT WholeOrGiven(const WindowGeometry& g, const RECT* rect)
{
    return rect ? *rect : ClientArea(g);
}

// Appends to the shared log without locking, so the caller must already hold the registry's lock.
void Log(const PaintRecord& record) { Registry().PaintLog.push_back(record); }

// The caller holds the registry's lock: places the window on the screen when this is its
// first use, and brings its frame to the style and the screen's dots per inch.
void PlaceLocked(WindowRecord& w, const RECT& screen, int dpi)
{
    WindowGeometry& g = w.Geometry;
    if (!g.Placed) {
        // A top-level window starts out covering the screen, a child with no size, until a call
        // sets its rectangle.
        g.Rect = w.Parent ? RECT{0, 0, 0, 0} : screen;
        g.Placed = true;
    }
    const RECT insets = FrameInsets(w.Style, w.ExStyle, dpi);
    // Compared before the new values are stored, or no change would ever be seen. The resolution
    // is compared as well because rounding can hide it: a border of 1 is still 1 pixel at 120 dots
    // per inch.
    if (insets.left != g.Insets.left || insets.top != g.Insets.top ||
        insets.right != g.Insets.right || insets.bottom != g.Insets.bottom || dpi != g.FrameDpi)
        MarkFrameDirtyLocked(w);
    g.Insets = insets;
    g.FrameDpi = dpi;
}

}  // namespace

// Each Rect is relative to the parent's client area, so the walk up the parents adds position and
// frame inset at every level. For a child of a top-level window at 100,50 with insets {1,21,1,1}
// the result is 101,71; for a top-level window it is 0,0.
POINT ParentOriginLocked(const WindowRecord& w)
{
    POINT origin{0, 0};
    for (std::shared_ptr<WindowRecord> p = FindWindowLocked(w.Parent); p;
         p = FindWindowLocked(p->Parent)) {
        origin.x += p->Geometry.Rect.left + p->Geometry.Insets.left;
        origin.y += p->Geometry.Rect.top + p->Geometry.Insets.top;
    }
    return origin;
}

// One level further than ParentOriginLocked: the window's own position and inset are added, giving
// the screen position of its client point 0,0.
POINT ClientOriginLocked(const WindowRecord& w)
{
    const POINT parent = ParentOriginLocked(w);
    return {parent.x + w.Geometry.Rect.left + w.Geometry.Insets.left,
            parent.y + w.Geometry.Rect.top + w.Geometry.Insets.top};
}

// WithWindow refreshes this on each call, while it holds the registry's lock.
RECT g_lastScreen{0, 0, 0, 0};

namespace {

// What the screen and the dots per inch are, asked before the registry is locked: the two
// locks never nest.
struct ScreenFacts {
    RECT Screen;
    int Dpi;
};
ScreenFacts AskScreen() { return {ScreenRect(), ScreenDpi()}; }

// Runs use on the window's record, placed first, with the registry locked. FALSE with
// ERROR_INVALID_WINDOW_HANDLE for a window that is not one of this process's.
template <class Use> BOOL WithWindow(HWND window, Use use)
{
    const ScreenFacts facts = AskScreen();
    BOOL result;
    {
        // The inner scope ends the lock before FlushScreenChanges runs. The use callback runs
        // inside it, so it must not call anything that goes through WithWindow again: std::mutex
        // is not recursive and the thread would block itself.
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        g_lastScreen = facts.Screen;
        const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Done before use, so the callback finds a rectangle and insets that match the current
        // style and resolution.
        PlaceLocked(*w, facts.Screen, facts.Dpi);
        result = use(*w);
    }
    // What the change left to the host (the bare screen, frames) is painted at once.
    FlushScreenChanges();
    return result;
}

// For callers that need only the geometry; the lock, the placing and the error for an unknown
// window are those of WithWindow.
template <class Use> BOOL WithGeometry(HWND window, Use use)
{
    return WithWindow(window, [&](WindowRecord& w) { return use(w.Geometry); });
}

// Moves the point by the client area's position (sign 1) or back (sign -1).
BOOL Translate(HWND window, POINT* point, int sign)
{
    return WithWindow(window, [&](const WindowRecord& w) {
        // A null point returns FALSE without setting an error code, unlike an unknown window,
        // which is caught before this runs.
        if (!point)
            return FALSE;
        const POINT origin = ClientOriginLocked(w);
        // With a client origin of 101,71 the client point 5,5 becomes 106,76 on the screen for
        // sign 1, and sign -1 takes it back.
        point->x += sign * origin.x;
        point->y += sign * origin.y;
        return TRUE;
    });
}

// The client area's place in the parent's client area and its size, to tell WM_MOVE and
// WM_SIZE apart from no change.
struct ClientPlace {
    // Stays false in a place that was never filled in. ShowWindow relies on this to send no
    // messages when neither position nor state changed.
    bool Known = false;
    POINT Origin{};
    LONG Width = 0;
    LONG Height = 0;
};

// Reads the insets and size as they are now, so it has to be called once before and once after
// SetRectLocked to give NotifyPlace something to compare.
ClientPlace ClientPlaceLocked(const WindowGeometry& g)
{
    const RECT client = ClientArea(g);
    return {true, {g.Rect.left + g.Insets.left, g.Rect.top + g.Insets.top}, client.right,
            client.bottom};
}

LPARAM MakeLParam(LONG low, LONG high)
{
    // Each half is cut to 16 bits before joining, so the sign bits of a negative low value cannot
    // spill into the high half: -1 and 2 give 0x0002FFFF.
    return LPARAM(uint32_t(uint16_t(low)) | uint32_t(uint16_t(high)) << 16);
}

// Sends WM_MOVE and WM_SIZE for what changed between before and after; no lock held.
void NotifyPlace(HWND window, const ClientPlace& before, const ClientPlace& after, WPARAM kind)
{
    if (!after.Known)
        return;
    if (!before.Known || before.Origin.x != after.Origin.x || before.Origin.y != after.Origin.y)
        SendMessageW(window, WM_MOVE, 0, MakeLParam(after.Origin.x, after.Origin.y));
    // Any kind other than SIZE_RESTORED is itself news to the window, so WM_SIZE goes out for it
    // even when width and height stayed the same.
    if (!before.Known || before.Width != after.Width || before.Height != after.Height ||
        kind != SIZE_RESTORED)
        SendMessageW(window, WM_SIZE, kind, MakeLParam(after.Width, after.Height));
}

// Sets the window's rectangle (parent client coordinates), keeping the update region inside
// the client area; the caller holds the registry's lock.
ClientPlace SetRectLocked(WindowRecord& w, const RECT& rect, bool repaint)
{
    WindowGeometry& g = w.Geometry;
    // The old rectangle is still in place here; after the assignment below the comparison would
    // find no difference.
    if (g.Rect.left != rect.left || g.Rect.top != rect.top || g.Rect.right != rect.right ||
        g.Rect.bottom != rect.bottom)
        MarkFrameDirtyLocked(w);
    g.Rect = rect;
    // ClientArea already uses the new size here, so a shrunken window loses the pending parts that
    // now lie outside it.
    for (RECT& r : g.Update)
        r = Intersect(r, ClientArea(g));
    // Clipping can leave empty or inverted rectangles. Kept, they would make the region look
    // non-empty and distort its Bounds.
    std::erase_if(g.Update, [](const RECT& r) { return Empty(r); });
    // A hidden window needs no repaint yet; ShowWindow invalidates it whole when it becomes
    // visible.
    if (repaint && g.Visible)
        Invalidate(w, nullptr, TRUE);
    return ClientPlaceLocked(g);
}

}  // namespace

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint)
{
    ClientPlace before, after;
    const BOOL done = WithWindow(window, [&](WindowRecord& w) {
        // Must be taken before the geometry changes, since it has to hold the old state when
        // InvalidateUncoveredLocked receives it after the move.
        const auto uncovered = VisibleSnapshotLocked();
        before = ClientPlaceLocked(w.Geometry);
        // An explicit move ends the maximized state. Otherwise a later SW_RESTORE would throw the
        // window back to the older rectangle in Restore.
        w.Geometry.Maximized = false;
        // Negative sizes count as 0: x 10, y 20, width -5 and height 30 give {10,20,10,50}.
        after = SetRectLocked(w, {x, y, x + std::max(width, 0), y + std::max(height, 0)},
                              repaint != FALSE);
        InvalidateUncoveredLocked(uncovered);
        return TRUE;
    });
    // The window procedure may call back into these functions, so the messages go out only after
    // WithWindow has released the lock.
    if (done)
        NotifyPlace(window, before, after, SIZE_RESTORED);
    return done;
}

// Rectangle, z-order and topmost style change together under one lock. Messages, showing or
// hiding, and activation follow in that order with the lock released, because each of them can
// re-enter the window system.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height,
                  UINT flags)
{
    ClientPlace before, after;
    bool topLevel = false;
    const BOOL done = WithWindow(window, [&](WindowRecord& w) {
        const auto uncovered = VisibleSnapshotLocked();
        WindowGeometry& g = w.Geometry;
        before = ClientPlaceLocked(g);
        topLevel = !w.Parent;
        RECT rect = g.Rect;
        // Moving and sizing are independent: this step keeps the old size, and the next one starts
        // from the corner set here. {10,10,110,60} moved to 30,40 with SWP_NOSIZE becomes
        // {30,40,130,90}.
        if (!(flags & SWP_NOMOVE))
            rect = {x, y, x + (rect.right - rect.left), y + (rect.bottom - rect.top)};
        if (!(flags & SWP_NOSIZE))
            rect = {rect.left, rect.top, rect.left + std::max(width, 0),
                    rect.top + std::max(height, 0)};
        // A call that changes only the z-order or visibility leaves a maximized window maximized.
        if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE))
            g.Maximized = false;
        // Without SWP_NOREDRAW a visible window is invalidated whole, also when its rectangle
        // stays the same.
        after = SetRectLocked(w, rect, !(flags & SWP_NOREDRAW));
        if (!(flags & SWP_NOZORDER)) {
            // Only top-level windows take the topmost bit, and it changes before RestackLocked so
            // that the new order is worked out with the new style.
            if (!w.Parent && insertAfter == HWND_TOPMOST)
                w.ExStyle |= WS_EX_TOPMOST;
            if (!w.Parent && insertAfter == HWND_NOTOPMOST)
                w.ExStyle &= ~WS_EX_TOPMOST;
            RestackLocked(window, insertAfter, !(flags & SWP_NOOWNERZORDER));
        }
        InvalidateUncoveredLocked(uncovered);
        return TRUE;
    });
    if (!done)
        return FALSE;
    NotifyPlace(window, before, after, SIZE_RESTORED);
    // When both flags are given, hiding wins. Showing uses SW_SHOWNA, which does not activate in
    // ShowWindow; activation is left to the test below and its SWP_NOACTIVATE flag.
    if (flags & SWP_HIDEWINDOW)
        ShowWindow(window, SW_HIDE);
    else if (flags & SWP_SHOWWINDOW)
        ShowWindow(window, SW_SHOWNA);
    // Asked after the show or hide above, so a window that was just hidden is not activated.
    if (topLevel && !(flags & SWP_NOACTIVATE) && IsWindowVisible(window))
        SetActiveWindow(window);
    return TRUE;
}

// The reverse of ClientArea: grows a wanted client rectangle by the insets that PlaceLocked would
// give a window of this style. At 96 dots per inch {0,0,200,100} with a caption becomes
// {-1,-21,201,101}. The unnamed menu parameter adds no room.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL, DWORD exStyle)
{
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const RECT insets = FrameInsets(style, exStyle, ScreenDpi());
    rect->left -= insets.left;
    rect->top -= insets.top;
    rect->right += insets.right;
    rect->bottom += insets.bottom;
    return TRUE;
}

// Works out the new state under the lock, then sends messages and changes activation outside it.
// The result tells whether the window was visible before the call, not whether the call worked, so
// FALSE is also the normal answer for a window that was hidden.
BOOL ShowWindow(HWND window, int command)
{
    const bool minimize = command == SW_MINIMIZE || command == 2 || command == 7 || command == 11;
    const bool maximize = command == SW_MAXIMIZE || command == SW_SHOWMAXIMIZED || command == 3;
    // A minimized window is kept as not visible, with Minimized telling it apart from one that is
    // merely hidden.
    const bool hide = command == SW_HIDE || minimize;
    const bool activate = command == SW_SHOWNORMAL || command == SW_SHOW ||
                          command == SW_RESTORE || maximize || command == 10;
    RECT work{};
    // Asked before the registry is locked; when the work area is not to be had, the whole screen
    // serves.
    if (maximize && !SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
        work = ScreenRect();
    ClientPlace before, after;
    WPARAM kind = SIZE_RESTORED;
    bool was = false;
    bool topLevel = false;
    const BOOL exists = WithWindow(window, [&](WindowRecord& w) {
        const auto uncovered = VisibleSnapshotLocked();
        WindowGeometry& g = w.Geometry;
        topLevel = !w.Parent;
        was = g.Visible;
        before = ClientPlaceLocked(g);
        // Restore is saved only on the way into the maximized state. Maximizing twice would
        // otherwise overwrite the normal rectangle with the maximized one, and restoring would
        // change nothing.
        if (maximize && !g.Maximized) {
            g.Restore = g.Rect;
            g.Maximized = true;
            after = SetRectLocked(w, work, false);
            kind = SIZE_MAXIMIZED;
        } else if ((command == SW_RESTORE || command == SW_SHOWNORMAL) && g.Maximized) {
            g.Maximized = false;
            after = SetRectLocked(w, g.Restore, false);
        } else if (minimize != g.Minimized && (minimize || !hide)) {
            // Reached when the minimized state flips: on minimizing, or on showing a minimized
            // window again. A plain SW_HIDE does not get here. The rectangle stays, so only the
            // kind tells the window what happened.
            after = ClientPlaceLocked(g);
            kind = minimize ? SIZE_MINIMIZED : SIZE_RESTORED;
        }
        // A plain hide leaves Minimized as it was, so IsIconic still answers TRUE for a minimized
        // window that is then hidden.
        if (!hide || minimize)
            g.Minimized = minimize;
        g.Visible = !hide;
        // Only the step from hidden to visible asks for a full repaint; showing a visible window
        // again does not.
        if (g.Visible && !was) {
            Invalidate(w, nullptr, TRUE);
            MarkFrameDirtyLocked(w);
        }
        InvalidateUncoveredLocked(uncovered);
        return TRUE;
    });
    if (!exists)
        return FALSE;
    if (after.Known)
        NotifyPlace(window, before, after, kind);
    if (was && hide)
        WindowLeavesView(window);
    // The host's own window is minimized only along with the calling thread's oldest unowned
    // window, and only when the backend pumps that thread. Minimizing any other window stays
    // inside the model.
    if (minimize && topLevel && OldestUnownedWindow(GetCurrentThreadId()) == window &&
        BackendPumpsThread(GetCurrentThreadId()))
        BackendMinimize();
    if (!hide && activate && topLevel)
        SetActiveWindow(window);
    return was ? TRUE : FALSE;
}

namespace {

// The caller holds the registry's lock: the hit among siblings (bottom first) whose parent's
// client area starts at origin on the screen.
HWND HitLocked(const std::vector<HWND>& siblings, POINT origin, POINT point)
{
    // The list runs from bottom to top, so walking it backwards finds the uppermost window first.
    for (auto it = siblings.rbegin(); it != siblings.rend(); ++it) {
        const std::shared_ptr<WindowRecord> w = FindWindowLocked(*it);
        if (!w || !w->Geometry.Visible)
            continue;
        const RECT& r = w->Geometry.Rect;
        // Relative to the window's outer corner, frame included. Right and bottom edges are
        // exclusive: a window 100 wide is hit for x from 0 to 99.
        const LONG x = point.x - origin.x - r.left;
        const LONG y = point.y - origin.y - r.top;
        if (x < 0 || y < 0 || x >= r.right - r.left || y >= r.bottom - r.top)
            continue;
        // Outside its shape the window lets the point through to the siblings below it.
        if (w->Geometry.Shaped && !w->Geometry.Shape.Contains(x, y))
            continue;
        const RECT& in = w->Geometry.Insets;
        const RECT client = ClientArea(w->Geometry);
        // Children live in the client area only, so a point on the frame belongs to the window
        // itself and the children are not asked.
        if (x >= in.left && y >= in.top && x < in.left + client.right &&
            y < in.top + client.bottom) {
            const HWND child = HitLocked(
                w->Children, {origin.x + r.left + in.left, origin.y + r.top + in.top}, point);
            // A disabled child does not take the hit; it goes to the window that contains it. The
            // same holds at each depth, since every level of the recursion makes this test.
            const std::shared_ptr<WindowRecord> c = FindWindowLocked(child);
            if (c && c->Enabled)
                return child;
        }
        return *it;
    }
    return nullptr;
}

}  // namespace

HWND WindowFromPoint(POINT point)
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    // Top-level windows have no parent, so their rectangles are already screen coordinates and the
    // search starts at 0,0.
    return HitLocked(Registry().ZOrder, {0, 0}, point);
}

// A null region takes the shape away. On success the handle is deleted and the caller must not use
// it again; on failure it stays with the caller.
int SetWindowRgn(HWND window, HRGN region, BOOL redraw)
{
    Region shape;
    // The region's content is fetched before the window is touched, so a bad handle leaves the old
    // shape in place.
    if (region && !RegionOf(region, &shape)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const BOOL done = WithWindow(window, [&](WindowRecord& w) {
        const auto uncovered = VisibleSnapshotLocked();
        w.Geometry.Shaped = region != nullptr;
        w.Geometry.Shape = std::move(shape);
        if (redraw && w.Geometry.Visible)
            Invalidate(w, nullptr, TRUE);
        // Marked whatever redraw says, because the shape also decides how much of the frame shows.
        MarkFrameDirtyLocked(w);
        InvalidateUncoveredLocked(uncovered);
        return TRUE;
    });
    // The window owns the region from now on.
    if (done && region)
        RegionDeleteObject(region);
    return done ? 1 : 0;
}

BOOL IsIconic(HWND window)
{
    return WithGeometry(window, [](const WindowGeometry& g) { return g.Minimized ? TRUE : FALSE; });
}

BOOL IsZoomed(HWND window)
{
    return WithGeometry(window, [](const WindowGeometry& g) { return g.Maximized ? TRUE : FALSE; });
}

// Takes the registry's lock by way of WithWindow, so it can only be asked with that lock free, as
// SetWindowPos does after its change.
BOOL IsWindowVisible(HWND window)
{
    return WithGeometry(window, [](const WindowGeometry& g) { return g.Visible ? TRUE : FALSE; });
}

BOOL GetWindowRect(HWND window, RECT* rect)
{
    return WithWindow(window, [&](const WindowRecord& w) {
        if (!rect)
            return FALSE;
        // Rect is stored relative to the parent's client area; adding the parent's origin turns it
        // into screen coordinates.
        const POINT origin = ParentOriginLocked(w);
        *rect = {w.Geometry.Rect.left + origin.x, w.Geometry.Rect.top + origin.y,
                 w.Geometry.Rect.right + origin.x, w.Geometry.Rect.bottom + origin.y};
        return TRUE;
    });
}

BOOL GetClientRect(HWND window, RECT* rect)
{
    return WithGeometry(window, [&](const WindowGeometry& g) {
        if (!rect)
            return FALSE;
        *rect = ClientArea(g);
        return TRUE;
    });
}

BOOL ClientToScreen(HWND window, POINT* point) { return Translate(window, point, 1); }

BOOL ScreenToClient(HWND window, POINT* point) { return Translate(window, point, -1); }

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase)
{
    return WithWindow(window, [&](WindowRecord& w) {
        // Logged before clipping, so the log shows the rectangle as it was asked for, even if none
        // of it lies in the client area.
        Log({PAINT_INVALIDATE, window, WholeOrGiven(w.Geometry, rect), erase, 0});
        Invalidate(w, rect, erase);
        return TRUE;
    });
}

BOOL ValidateRect(HWND window, const RECT* rect)
{
    return WithGeometry(window, [&](WindowGeometry& g) {
        Log({PAINT_VALIDATE, window, WholeOrGiven(g, rect), FALSE, 0});
        Validate(g, rect);
        return TRUE;
    });
}

// Reports the bounding box of the pending rectangles and leaves them pending. FALSE means either
// nothing to paint or an unknown window; only the latter sets an error code.
BOOL GetUpdateRect(HWND window, RECT* rect, BOOL)
{
    return WithGeometry(window, [&](const WindowGeometry& g) {
        if (rect)
            *rect = Bounds(g.Update);
        return g.Update.empty() ? FALSE : TRUE;
    });
}

BOOL UpdateWindow(HWND window)
{
    std::vector<RECT> held;
    const BOOL exists = WithGeometry(window, [&](WindowGeometry& g) {
        if (g.Update.empty())
            return TRUE;
        Log({PAINT_UPDATE, window, Bounds(g.Update), g.Erase, 0});
        // Copied rather than taken, because BeginPaint in the window procedure must still find the
        // region.
        held = g.Update;
        // The message is sent directly below, so the queue must not offer the same paint a second
        // time through TakePaintMessage.
        g.PaintPending = false;
        return TRUE;
    });
    // Covers both an unknown window and one with nothing to paint; exists tells the two apart.
    if (held.empty())
        return exists;
    // The procedure may paint and call back into the model: no lock held.
    SendMessageW(window, WM_PAINT, 0, 0);
    // A procedure that did not validate is not asked again for what it was sent.
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    // Looked up afresh, since the procedure may have destroyed the window while the lock was free.
    if (const std::shared_ptr<WindowRecord> w = FindWindowLocked(window)) {
        // Only the rectangles held before the message are removed. If the procedure painted
        // {0,0,10,10} and meanwhile invalidated {0,0,20,10}, {10,0,20,10} stays for the next
        // paint.
        for (const RECT& r : held)
            RemoveArea(w->Geometry.Update, r);
        if (w->Geometry.Update.empty())
            w->Geometry.Erase = false;
    }
    return exists;
}

BOOL RedrawWindow(HWND window, const RECT* rect, void* region, UINT flags)
{
    // Only rectangles are handled; a region is refused outright, before any window is changed.
    if (region) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const BOOL erase = (flags & RDW_ERASE) ? TRUE : FALSE;
    std::vector<HWND> toPaint;
    // Takes the area in the client coordinates of the window it is given. Painting is only noted
    // here, because this runs under the registry's lock and UpdateWindow takes that lock itself.
    auto apply = [&](HWND w, WindowRecord& record, const RECT* area) {
        if (flags & RDW_INVALIDATE)
            Invalidate(record, area, erase);
        if (flags & RDW_VALIDATE)
            Validate(record.Geometry, area);
        if (flags & RDW_UPDATENOW)
            toPaint.push_back(w);
    };
    // With RDW_ALLCHILDREN the children the area (screen coordinates) touches take it too.
    std::function<void(HWND, const RECT&)> reachChildren = [&](HWND parent, const RECT& area) {
        if (!(flags & RDW_ALLCHILDREN))
            return;
        const std::shared_ptr<WindowRecord> p = FindWindowLocked(parent);
        for (HWND c : p->Children) {
            const std::shared_ptr<WindowRecord> child = FindWindowLocked(c);
            if (!child || !child->Geometry.Visible)
                continue;
            const POINT origin = ClientOriginLocked(*child);
            const RECT client = ClientArea(child->Geometry);
            const RECT inside = Intersect(
                area, {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom});
            // Tested against the whole window including its frame, while inside covers the client
            // area alone. A child touched only on its frame is still applied to, but its own
            // children are not visited.
            if (Empty(Intersect(area, WindowAreaLocked(*child).Bounds())))
                continue;
            const RECT local = {area.left - origin.x, area.top - origin.y,
                                area.right - origin.x, area.bottom - origin.y};
            apply(c, *child, &local);
            if (!Empty(inside))
                reachChildren(c, inside);
        }
    };
    if (window) {
        const BOOL exists = WithWindow(window, [&](WindowRecord& w) {
            WindowGeometry& g = w.Geometry;
            Log({PAINT_REDRAW, window, WholeOrGiven(g, rect), erase, flags});
            apply(window, w, rect);
            const POINT origin = ClientOriginLocked(w);
            // Clipped in client coordinates first and then shifted to the screen, the system in
            // which reachChildren compares areas.
            RECT area = Intersect(WholeOrGiven(g, rect), ClientArea(g));
            area = {area.left + origin.x, area.top + origin.y, area.right + origin.x,
                    area.bottom + origin.y};
            if (!Empty(area))
                reachChildren(window, area);
            return TRUE;
        });
        if (!exists)
            return FALSE;
    } else {
        // The whole screen: every visible window that the area touches.
        const RECT screen = rect ? *rect : ScreenRect();
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        Log({PAINT_REDRAW, nullptr, screen, erase, flags});
        for (HWND w : Registry().ZOrder) {
            const std::shared_ptr<WindowRecord> record = FindWindowLocked(w);
            WindowGeometry& g = record->Geometry;
            // Top-level rectangles are screen coordinates already and can be compared directly.
            if (!g.Visible || Empty(Intersect(screen, g.Rect)))
                continue;
            const POINT origin = ClientOriginLocked(*record);
            const RECT area = {screen.left - origin.x, screen.top - origin.y,
                               screen.right - origin.x, screen.bottom - origin.y};
            apply(w, *record, &area);
            reachChildren(w, screen);
        }
    }
    // Runs with the lock released, in the order of collection, so a parent is painted before its
    // children.
    for (HWND w : toPaint)
        UpdateWindow(w);
    return TRUE;
}

bool TakePaintMessage(const MessageQueue* home, bool remove, MSG* msg)
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    // Parents before their children, the bottom of each z-order first.
    std::function<HWND(const std::vector<HWND>&)> first = [&](const std::vector<HWND>& order) {
        for (HWND window : order) {
            const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
            // A hidden window is skipped with its whole subtree, as its children cannot show
            // either.
            if (!w || !w->Geometry.Visible)
                continue;
            // All three must hold: the window belongs to the asking queue, a paint is still owed,
            // and there is something to paint. PaintPending alone can be out of date, since
            // Validate may empty the region without clearing it.
            if (w->Home.get() == home && w->Geometry.PaintPending && !w->Geometry.Update.empty())
                return window;
            if (HWND child = first(w->Children))
                return child;
        }
        return HWND(nullptr);
    };
    const HWND window = first(Registry().ZOrder);
    if (!window)
        return false;
    *msg = MSG{window, WM_PAINT, 0, 0};
    // Peeking leaves the flag, so the same message is found again. Taking the message clears only
    // the flag; the region stays for BeginPaint to collect.
    if (remove)
        FindWindowLocked(window)->Geometry.PaintPending = false;
    return true;
}

// Collects the update region and validates the window at the start of painting, so whatever is
// invalidated while the procedure paints counts towards the next paint.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint)
{
    if (!paint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<RECT> update;
    BOOL erase = FALSE;
    const BOOL exists = WithGeometry(window, [&](WindowGeometry& g) {
        // The swap moves the rectangles out and leaves the window's region empty. The erase flag
        // has to be read before Validate below resets it.
        update.swap(g.Update);
        erase = g.Erase ? TRUE : FALSE;
        if (!update.empty())
            Log({PAINT_VALIDATE, window, Bounds(update), erase, 0});
        Validate(g, nullptr);
        g.PaintPending = false;
        return TRUE;
    });
    *paint = PAINTSTRUCT{};
    // The structure has been zeroed by now, so the caller of a failed call finds no stale values
    // in it.
    if (!exists)
        return nullptr;
    paint->hdc = GdiWindowDc(window, &update);
    paint->fErase = erase;
    // An empty region still yields a device context, with a zero rcPaint.
    paint->rcPaint = Bounds(update);
    return paint->hdc;
}

// Only gives the device context back. The region was already validated in BeginPaint, so the
// window argument is not needed.
BOOL EndPaint(HWND, const PAINTSTRUCT* paint)
{
    if (!paint || !GdiIsWindowDc(paint->hdc))
        return FALSE;
    GdiReleaseWindowDc(paint->hdc);
    return TRUE;
}

namespace {

// The screen's pixels of the landed parts (screen coordinates) taken from dx, dy back; every
// source pixel is read before any is written, since the parts may overlap each other's
// sources.
void ScrollMovePixels(ScreenAccess& screen, const Region& landed, int dx, int dy)
{
    const PixelSurface& pixels = screen.Surface;
    if (!pixels.Base || !screen.WritesAccepted)
        return;
    const RECT bounds{0, 0, pixels.Width, pixels.Height};
    std::vector<std::pair<RECT, std::vector<uint32_t>>> copies;
    for (const RECT& r : landed.Rectangles()) {
        // Clipped to the surface and to the surface shifted by dx, dy, so that both target and
        // source lie within it. On a surface 100 wide with dx -10 the targets run from 0 to 90 and
        // are read from 10 to 100.
        const RECT to = Intersect(
            Intersect(r, bounds),
            {bounds.left + dx, bounds.top + dy, bounds.right + dx, bounds.bottom + dy});
        if (Empty(to))
            continue;
        std::vector<uint32_t> block;
        block.reserve(size_t(to.right - to.left) * size_t(to.bottom - to.top));
        for (LONG y = to.top; y < to.bottom; y++)
            for (LONG x = to.left; x < to.right; x++)
                block.push_back(PixelSurfaceRead(pixels, x - dx, y - dy));
        copies.emplace_back(to, std::move(block));
    }
    // The second pass starts only when all blocks are copied; i walks each block in the same row
    // order in which it was filled.
    for (const auto& [to, block] : copies) {
        size_t i = 0;
        for (LONG y = to.top; y < to.bottom; y++)
            for (LONG x = to.left; x < to.right; x++)
                PixelSurfaceWrite(pixels, x, y, block[i++]);
        screen.Dirty(to);
    }
}

// The update region inside the scrolled area (client coordinates) moves with the pixels.
void ScrollMoveUpdate(WindowGeometry& g, const RECT& area, int dx, int dy)
{
    const Region areaRegion(area);
    Region pending = Region::FromRectangles(g.Update);
    Region inside = Region::Combine(pending, areaRegion, RGN_AND);
    Region outside = Region::Combine(pending, areaRegion, RGN_DIFF);
    // Only the part within the area moves, and it is clipped again afterwards so that nothing
    // leaves the area. In {0,0,100,100} with dy -10, pending {0,50,100,60} becomes {0,40,100,50},
    // while {0,0,100,5} scrolls out and is dropped.
    inside.Offset(dx, dy);
    inside = Region::Combine(inside, areaRegion, RGN_AND);
    const Region kept = Region::Combine(outside, inside, RGN_OR);
    g.Update = kept.Rectangles();
}

// The caller's region object takes the area.
void ScrollFillRegion(HRGN update, const Region& invalid)
{
    // Starts as an empty region and gathers the pieces. The final RGN_COPY writes into the
    // caller's own handle, which stays valid and becomes empty if nothing was invalid.
    HRGN made = CreateRectRgn(0, 0, 0, 0);
    for (const RECT& r : invalid.Rectangles()) {
        HRGN piece = CreateRectRgn(r.left, r.top, r.right, r.bottom);
        CombineRgn(made, made, piece, RGN_OR);
        DeleteObject(piece);
    }
    CombineRgn(update, made, nullptr, RGN_COPY);
    DeleteObject(made);
}

}  // namespace

int ScrollWindowEx(HWND window, int dx, int dy, const RECT* scroll, const RECT* clip,
                   GdiObjectTag* update, RECT* updateRect, UINT flags)
{
    Region invalid;
    std::vector<HWND> children;
    bool exists = false;
    {
        // The screen's pixels move under its lock; the windows are asked inside it.
        ScreenAccess screen;
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
        if (w) {
            exists = true;
            WindowGeometry& g = w->Geometry;
            const POINT origin = ClientOriginLocked(*w);
            RECT area = ClientArea(g);
            if (scroll)
                area = Intersect(area, *scroll);
            if (clip)
                area = Intersect(area, *clip);
            // Areas that do not meet can leave an inverted rectangle; the plain zero one keeps the
            // region work below well defined.
            if (Empty(area))
                area = {0, 0, 0, 0};
            // In screen coordinates: what shows of the area, where it goes, and what can
            // take pixels there (it showed before the move, and shows where it lands).
            Region shows = Region::Combine(
                VisibleClientLocked(window),
                Region({area.left + origin.x, area.top + origin.y, area.right + origin.x,
                        area.bottom + origin.y}),
                RGN_AND);
            Region moved = shows;
            moved.Offset(dx, dy);
            // A pixel can land only where it showed before and where the area shows. With 100
            // visible rows and dy -10 the moved rows are -10 to 90, so rows 0 to 90 land and rows
            // 90 to 100 become invalid.
            const Region landed = Region::Combine(moved, shows, RGN_AND);
            ScrollMovePixels(screen, landed, dx, dy);
            invalid = Region::Combine(shows, landed, RGN_DIFF);
            // From here on invalid is in client coordinates, as the update region and the caller's
            // output expect.
            invalid.Offset(-origin.x, -origin.y);
            // Has to come before the new strip is added below, or the freshly uncovered part would
            // be shifted along with the old pending one.
            ScrollMoveUpdate(g, area, dx, dy);
            // Without this flag the uncovered part is only reported through update and updateRect,
            // and painting it is left to the caller.
            if (flags & SW_INVALIDATE) {
                for (const RECT& r : invalid.Rectangles())
                    AddArea(g.Update, r);
                if (flags & SW_ERASE)
                    g.Erase = true;
            }
            if (!g.Update.empty())
                MarkPaintLocked(*w);
            if (flags & SW_SCROLLCHILDREN) {
                for (HWND c : w->Children) {
                    const std::shared_ptr<WindowRecord> child = FindWindowLocked(c);
                    // The child's Rect and scroll are both in this window's client coordinates.
                    // The children are only gathered here, because SetWindowPos takes the
                    // registry's lock itself.
                    if (child && (!scroll || !Empty(Intersect(child->Geometry.Rect, *scroll))))
                        children.push_back(c);
                }
            }
        }
    }
    if (!exists) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return RGN_ERROR;
    }
    for (HWND c : children) {
        RECT r{};
        GetWindowRect(c, &r);
        POINT at{r.left, r.top};
        // GetWindowRect answers in screen coordinates but SetWindowPos takes the parent's client
        // coordinates, so the corner is converted before dx and dy are added.
        ScreenToClient(GetParent(c), &at);
        SetWindowPos(c, nullptr, at.x + dx, at.y + dy, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (update)
        ScrollFillRegion(update, invalid);
    if (updateRect)
        *updateRect = invalid.Empty() ? RECT{0, 0, 0, 0} : invalid.Bounds();
    return invalid.Kind();
}

// Returns a copy made under the lock, so the caller can read it while other threads go on logging.
std::vector<PaintRecord> DisplayModelPaintLog()
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    return Registry().PaintLog;
}

void DisplayModelClearPaintLog()
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    Registry().PaintLog.clear();
}

// The window records themselves stay registered; only their geometry goes back to its defaults,
// along with the log and the areas waiting to be painted by the host.
void WindowPaintReset()
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    for (auto& [key, w] : Registry().Windows)
        w->Geometry = WindowGeometry{};
    Registry().PaintLog.clear();
    Registry().BareDirty = Region();
    Registry().FramesDirty = false;
}

}  // namespace host
