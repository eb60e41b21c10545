// The geometry and update regions of the window records, and the painting calls on them.
#include "host/window/window_paint.h"

#include <cstdint>
#include <functional>

#include <algorithm>
#include <mutex>

#include "host/os/thread.h"
#include "host/window/window_internal.h"
#include "host/window/window_registry.h"

namespace host {

namespace {

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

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

void RemoveArea(std::vector<RECT>& region, const RECT& area)
{
    std::vector<RECT> kept;
    for (const RECT& r : region)
        Subtract(r, area, kept);
    region.swap(kept);
}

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

// The frame's widths at the screen's dots per inch: left, top, right, bottom.
RECT FrameInsets(DWORD style, DWORD exStyle, int dpi)
{
    auto scaled = [dpi](int pixels) { return std::max(1, (pixels * dpi + 48) / 96); };
    RECT insets{0, 0, 0, 0};
    if (style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) {
        const int border = scaled(1);
        insets = {border, border, border, border};
    }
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
    return dpi > 0 ? dpi : 96;
}

RECT ClientArea(const WindowGeometry& g)
{
    return {0, 0, std::max<LONG>(0, g.Rect.right - g.Rect.left - g.Insets.left - g.Insets.right),
            std::max<LONG>(0, g.Rect.bottom - g.Rect.top - g.Insets.top - g.Insets.bottom)};
}

void Invalidate(WindowGeometry& g, const RECT* rect, BOOL erase)
{
    const RECT area = rect ? Intersect(*rect, ClientArea(g)) : ClientArea(g);
    if (!Empty(area))
        AddArea(g.Update, area);
    g.Erase = g.Erase || erase;
}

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

RECT WholeOrGiven(const WindowGeometry& g, const RECT* rect)
{
    return rect ? *rect : ClientArea(g);
}

void Log(const PaintRecord& record) { Registry().PaintLog.push_back(record); }

// The caller holds the registry's lock: places the window on the screen when this is its
// first use, and brings its frame to the style and the screen's dots per inch.
void PlaceLocked(WindowRecord& w, const RECT& screen, int dpi)
{
    WindowGeometry& g = w.Geometry;
    if (!g.Placed) {
        g.Rect = w.Parent ? RECT{0, 0, 0, 0} : screen;
        g.Placed = true;
    }
    g.Insets = FrameInsets(w.Style, w.ExStyle, dpi);
}

// The caller holds the registry's lock: the screen position of the window's parent's client
// area (0, 0 for a top-level window).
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

// The caller holds the registry's lock: the client area's origin on the screen.
POINT ClientOriginLocked(const WindowRecord& w)
{
    const POINT parent = ParentOriginLocked(w);
    return {parent.x + w.Geometry.Rect.left + w.Geometry.Insets.left,
            parent.y + w.Geometry.Rect.top + w.Geometry.Insets.top};
}

// The screen as the geometry calls last saw it, for drawing calls made under the screen's lock
// (which cannot ask it); under the registry's lock.
RECT g_lastScreen{0, 0, 0, 0};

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
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    g_lastScreen = facts.Screen;
    const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    PlaceLocked(*w, facts.Screen, facts.Dpi);
    return use(*w);
}

template <class Use> BOOL WithGeometry(HWND window, Use use)
{
    return WithWindow(window, [&](WindowRecord& w) { return use(w.Geometry); });
}

// Moves the point by the client area's position (sign 1) or back (sign -1).
BOOL Translate(HWND window, POINT* point, int sign)
{
    return WithWindow(window, [&](const WindowRecord& w) {
        if (!point)
            return FALSE;
        const POINT origin = ClientOriginLocked(w);
        point->x += sign * origin.x;
        point->y += sign * origin.y;
        return TRUE;
    });
}

// The client area's place in the parent's client area and its size, to tell WM_MOVE and
// WM_SIZE apart from no change.
struct ClientPlace {
    bool Known = false;
    POINT Origin{};
    LONG Width = 0;
    LONG Height = 0;
};

ClientPlace ClientPlaceLocked(const WindowGeometry& g)
{
    const RECT client = ClientArea(g);
    return {true, {g.Rect.left + g.Insets.left, g.Rect.top + g.Insets.top}, client.right,
            client.bottom};
}

LPARAM MakeLParam(LONG low, LONG high)
{
    return LPARAM(uint32_t(uint16_t(low)) | uint32_t(uint16_t(high)) << 16);
}

// Sends WM_MOVE and WM_SIZE for what changed between before and after; no lock held.
void NotifyPlace(HWND window, const ClientPlace& before, const ClientPlace& after, WPARAM kind)
{
    if (!after.Known)
        return;
    if (!before.Known || before.Origin.x != after.Origin.x || before.Origin.y != after.Origin.y)
        SendMessageW(window, WM_MOVE, 0, MakeLParam(after.Origin.x, after.Origin.y));
    if (!before.Known || before.Width != after.Width || before.Height != after.Height ||
        kind != SIZE_RESTORED)
        SendMessageW(window, WM_SIZE, kind, MakeLParam(after.Width, after.Height));
}

// Sets the window's rectangle (parent client coordinates), keeping the update region inside
// the client area; the caller holds the registry's lock.
ClientPlace SetRectLocked(WindowRecord& w, const RECT& rect, bool repaint)
{
    WindowGeometry& g = w.Geometry;
    g.Rect = rect;
    for (RECT& r : g.Update)
        r = Intersect(r, ClientArea(g));
    std::erase_if(g.Update, [](const RECT& r) { return Empty(r); });
    if (repaint && g.Visible)
        Invalidate(g, nullptr, TRUE);
    return ClientPlaceLocked(g);
}

}  // namespace

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint)
{
    ClientPlace before, after;
    const BOOL done = WithWindow(window, [&](WindowRecord& w) {
        const auto uncovered = VisibleSnapshotLocked();
        before = ClientPlaceLocked(w.Geometry);
        w.Geometry.Maximized = false;
        after = SetRectLocked(w, {x, y, x + std::max(width, 0), y + std::max(height, 0)},
                              repaint != FALSE);
        InvalidateUncoveredLocked(uncovered);
        return TRUE;
    });
    if (done)
        NotifyPlace(window, before, after, SIZE_RESTORED);
    return done;
}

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
        if (!(flags & SWP_NOMOVE))
            rect = {x, y, x + (rect.right - rect.left), y + (rect.bottom - rect.top)};
        if (!(flags & SWP_NOSIZE))
            rect = {rect.left, rect.top, rect.left + std::max(width, 0),
                    rect.top + std::max(height, 0)};
        if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE))
            g.Maximized = false;
        after = SetRectLocked(w, rect, !(flags & SWP_NOREDRAW));
        if (!(flags & SWP_NOZORDER)) {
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
    if (flags & SWP_HIDEWINDOW)
        ShowWindow(window, SW_HIDE);
    else if (flags & SWP_SHOWWINDOW)
        ShowWindow(window, SW_SHOWNA);
    if (topLevel && !(flags & SWP_NOACTIVATE) && IsWindowVisible(window))
        SetActiveWindow(window);
    return TRUE;
}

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

BOOL ShowWindow(HWND window, int command)
{
    const bool minimize = command == SW_MINIMIZE || command == 2 || command == 7 || command == 11;
    const bool maximize = command == SW_MAXIMIZE || command == SW_SHOWMAXIMIZED || command == 3;
    const bool hide = command == SW_HIDE || minimize;
    const bool activate = command == SW_SHOWNORMAL || command == SW_SHOW ||
                          command == SW_RESTORE || maximize || command == 10;
    RECT work{};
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
        if (maximize && !g.Maximized) {
            g.Restore = g.Rect;
            g.Maximized = true;
            after = SetRectLocked(w, work, false);
            kind = SIZE_MAXIMIZED;
        } else if ((command == SW_RESTORE || command == SW_SHOWNORMAL) && g.Maximized) {
            g.Maximized = false;
            after = SetRectLocked(w, g.Restore, false);
        } else if (minimize != g.Minimized && (minimize || !hide)) {
            after = ClientPlaceLocked(g);
            kind = minimize ? SIZE_MINIMIZED : SIZE_RESTORED;
        }
        if (!hide || minimize)
            g.Minimized = minimize;
        g.Visible = !hide;
        if (g.Visible && !was)
            Invalidate(g, nullptr, TRUE);
        InvalidateUncoveredLocked(uncovered);
        return TRUE;
    });
    if (!exists)
        return FALSE;
    if (after.Known)
        NotifyPlace(window, before, after, kind);
    if (was && hide)
        WindowLeavesView(window);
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
    for (auto it = siblings.rbegin(); it != siblings.rend(); ++it) {
        const std::shared_ptr<WindowRecord> w = FindWindowLocked(*it);
        if (!w || !w->Geometry.Visible)
            continue;
        const RECT& r = w->Geometry.Rect;
        const LONG x = point.x - origin.x - r.left;
        const LONG y = point.y - origin.y - r.top;
        if (x < 0 || y < 0 || x >= r.right - r.left || y >= r.bottom - r.top)
            continue;
        if (w->Geometry.Shaped && !w->Geometry.Shape.Contains(x, y))
            continue;
        const RECT& in = w->Geometry.Insets;
        const RECT client = ClientArea(w->Geometry);
        if (x >= in.left && y >= in.top && x < in.left + client.right &&
            y < in.top + client.bottom) {
            const HWND child = HitLocked(
                w->Children, {origin.x + r.left + in.left, origin.y + r.top + in.top}, point);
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
    return HitLocked(Registry().ZOrder, {0, 0}, point);
}

int SetWindowRgn(HWND window, HRGN region, BOOL redraw)
{
    Region shape;
    if (region && !RegionOf(region, &shape)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const BOOL done = WithWindow(window, [&](WindowRecord& w) {
        const auto uncovered = VisibleSnapshotLocked();
        w.Geometry.Shaped = region != nullptr;
        w.Geometry.Shape = std::move(shape);
        if (redraw && w.Geometry.Visible)
            Invalidate(w.Geometry, nullptr, TRUE);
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

BOOL IsWindowVisible(HWND window)
{
    return WithGeometry(window, [](const WindowGeometry& g) { return g.Visible ? TRUE : FALSE; });
}

BOOL GetWindowRect(HWND window, RECT* rect)
{
    return WithWindow(window, [&](const WindowRecord& w) {
        if (!rect)
            return FALSE;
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
    return WithGeometry(window, [&](WindowGeometry& g) {
        Log({PAINT_INVALIDATE, window, WholeOrGiven(g, rect), erase, 0});
        Invalidate(g, rect, erase);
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
    bool paint = false;
    const BOOL exists = WithGeometry(window, [&](WindowGeometry& g) {
        if (g.Update.empty())
            return TRUE;
        Log({PAINT_UPDATE, window, Bounds(g.Update), g.Erase, 0});
        Validate(g, nullptr);
        paint = true;
        return TRUE;
    });
    // The procedure may paint and call back into the model: no lock held.
    if (paint)
        SendMessageW(window, WM_PAINT, 0, 0);
    return exists;
}

namespace {
Region WindowAreaLocked(const WindowRecord& w);
}  // namespace

BOOL RedrawWindow(HWND window, const RECT* rect, void* region, UINT flags)
{
    if (region) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const BOOL erase = (flags & RDW_ERASE) ? TRUE : FALSE;
    std::vector<HWND> toPaint;
    auto apply = [&](HWND w, WindowGeometry& g, const RECT* area) {
        if (flags & RDW_INVALIDATE)
            Invalidate(g, area, erase);
        if (flags & RDW_VALIDATE)
            Validate(g, area);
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
            if (Empty(Intersect(area, WindowAreaLocked(*child).Bounds())))
                continue;
            const RECT local = {area.left - origin.x, area.top - origin.y,
                                area.right - origin.x, area.bottom - origin.y};
            apply(c, child->Geometry, &local);
            if (!Empty(inside))
                reachChildren(c, inside);
        }
    };
    if (window) {
        const BOOL exists = WithWindow(window, [&](WindowRecord& w) {
            WindowGeometry& g = w.Geometry;
            Log({PAINT_REDRAW, window, WholeOrGiven(g, rect), erase, flags});
            apply(window, g, rect);
            const POINT origin = ClientOriginLocked(w);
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
            if (!g.Visible || Empty(Intersect(screen, g.Rect)))
                continue;
            const POINT origin = ClientOriginLocked(*record);
            const RECT area = {screen.left - origin.x, screen.top - origin.y,
                               screen.right - origin.x, screen.bottom - origin.y};
            apply(w, g, &area);
            reachChildren(w, screen);
        }
    }
    for (HWND w : toPaint)
        UpdateWindow(w);
    return TRUE;
}

namespace {


// The caller holds the registry's lock: the window's rectangle on the screen, cut to its
// window region.
Region WindowAreaLocked(const WindowRecord& w)
{
    const POINT origin = ParentOriginLocked(w);
    RECT r = w.Geometry.Rect;
    if (!w.Geometry.Placed && !w.Parent)
        r = g_lastScreen;
    r = {r.left + origin.x, r.top + origin.y, r.right + origin.x, r.bottom + origin.y};
    Region area(r);
    if (w.Geometry.Shaped) {
        Region shape = w.Geometry.Shape;
        shape.Offset(r.left, r.top);
        area = Region::Combine(area, shape, RGN_AND);
    }
    return area;
}

// The caller holds the registry's lock: the window's client area on the screen, cut to its
// window region.
Region ClientAreaLocked(const WindowRecord& w)
{
    Region area = WindowAreaLocked(w);
    const POINT origin = ClientOriginLocked(w);
    const RECT client = ClientArea(w.Geometry);
    return Region::Combine(
        area, Region({origin.x, origin.y, origin.x + client.right, origin.y + client.bottom}),
        RGN_AND);
}

// The caller holds the registry's lock: what of the window's client area shows on the
// screen: inside every ancestor's client area, outside the shown siblings above it and
// above each ancestor, and outside its own shown children.
Region VisibleClientLocked(HWND window)
{
    if (!ShownLocked(window))
        return {};
    const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
    Region visible = ClientAreaLocked(*w);
    for (HWND child : w->Children) {
        const std::shared_ptr<WindowRecord> c = FindWindowLocked(child);
        if (c && c->Geometry.Visible)
            visible = Region::Combine(visible, WindowAreaLocked(*c), RGN_DIFF);
    }
    for (HWND level = window; level && !visible.Empty();) {
        const std::shared_ptr<WindowRecord> l = FindWindowLocked(level);
        const std::vector<HWND>& siblings = SiblingsLocked(*l);
        auto at = std::find(siblings.begin(), siblings.end(), level);
        for (auto above = at == siblings.end() ? at : at + 1; above != siblings.end(); ++above) {
            const std::shared_ptr<WindowRecord> s = FindWindowLocked(*above);
            if (s && s->Geometry.Visible)
                visible = Region::Combine(visible, WindowAreaLocked(*s), RGN_DIFF);
        }
        const std::shared_ptr<WindowRecord> parent = FindWindowLocked(l->Parent);
        if (parent)
            visible = Region::Combine(visible, ClientAreaLocked(*parent), RGN_AND);
        level = l->Parent;
    }
    return visible;
}

}  // namespace

std::vector<std::pair<HWND, Region>> VisibleSnapshotLocked()
{
    std::vector<std::pair<HWND, Region>> shown;
    for (const auto& [key, w] : Registry().Windows) {
        const HWND window = reinterpret_cast<HWND>(key);
        if (w->Geometry.Visible && w->Geometry.Placed)
            shown.emplace_back(window, VisibleClientLocked(window));
    }
    return shown;
}

void InvalidateUncoveredLocked(const std::vector<std::pair<HWND, Region>>& before)
{
    for (const auto& [key, w] : Registry().Windows) {
        const HWND window = reinterpret_cast<HWND>(key);
        if (!w->Geometry.Visible || !w->Geometry.Placed)
            continue;
        Region now = VisibleClientLocked(window);
        for (const auto& [was, area] : before)
            if (was == window)
                now = Region::Combine(now, area, RGN_DIFF);
        if (now.Empty())
            continue;
        const POINT origin = ClientOriginLocked(*w);
        now.Offset(-origin.x, -origin.y);
        for (const RECT& r : now.Rectangles())
            AddArea(w->Geometry.Update, r);
        w->Geometry.Erase = true;
    }
}

bool WindowDrawTarget(HWND window, POINT* clientOrigin, std::vector<RECT>* visible)
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
    if (!w)
        return false;
    *clientOrigin = ClientOriginLocked(*w);
    *visible = VisibleClientLocked(window).Rectangles();
    return true;
}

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

void WindowPaintReset()
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    for (auto& [key, w] : Registry().Windows)
        w->Geometry = WindowGeometry{};
    Registry().PaintLog.clear();
}

}  // namespace host
