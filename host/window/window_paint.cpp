// The geometry and update regions of the window records, and the painting calls on them.
#include "host/window/window_paint.h"

#include <algorithm>
#include <mutex>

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

RECT ClientArea(const WindowGeometry& g)
{
    return {0, 0, g.Rect.right - g.Rect.left, g.Rect.bottom - g.Rect.top};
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

// Runs use on the window's geometry, placed on the screen first when this is its first use,
// with the registry locked. FALSE with ERROR_INVALID_WINDOW_HANDLE for a window that is not
// one of this process's.
template <class Use> BOOL WithGeometry(HWND window, Use use)
{
    // Asked before the registry is locked: the two locks never nest.
    const RECT screen = ScreenRect();
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    WindowGeometry& g = w->Geometry;
    if (!g.Placed) {
        g.Rect = screen;
        g.Placed = true;
    }
    return use(g);
}

// Moves the point by the window's position (sign 1) or back (sign -1).
BOOL Translate(HWND window, POINT* point, int sign)
{
    return WithGeometry(window, [&](const WindowGeometry& g) {
        if (!point)
            return FALSE;
        point->x += sign * g.Rect.left;
        point->y += sign * g.Rect.top;
        return TRUE;
    });
}

}  // namespace

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint)
{
    return WithGeometry(window, [&](WindowGeometry& g) {
        g.Rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
        // The update region stays inside the client area.
        for (RECT& r : g.Update)
            r = Intersect(r, ClientArea(g));
        std::erase_if(g.Update, [](const RECT& r) { return Empty(r); });
        if (repaint && g.Visible)
            Invalidate(g, nullptr, TRUE);
        return TRUE;
    });
}

BOOL ShowWindow(HWND window, int command)
{
    return WithGeometry(window, [&](WindowGeometry& g) {
        const bool was = g.Visible;
        g.Visible = command != SW_HIDE;
        if (g.Visible && !was)
            Invalidate(g, nullptr, TRUE);
        return was ? TRUE : FALSE;
    });
}

BOOL IsWindowVisible(HWND window)
{
    return WithGeometry(window, [](const WindowGeometry& g) { return g.Visible ? TRUE : FALSE; });
}

BOOL GetWindowRect(HWND window, RECT* rect)
{
    return WithGeometry(window, [&](const WindowGeometry& g) {
        if (!rect)
            return FALSE;
        *rect = g.Rect;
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
    if (window) {
        const BOOL exists = WithGeometry(window, [&](WindowGeometry& g) {
            Log({PAINT_REDRAW, window, WholeOrGiven(g, rect), erase, flags});
            apply(window, g, rect);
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
            WindowGeometry& g = FindWindowLocked(w)->Geometry;
            if (!g.Visible || Empty(Intersect(screen, g.Rect)))
                continue;
            const RECT area = {screen.left - g.Rect.left, screen.top - g.Rect.top,
                               screen.right - g.Rect.left, screen.bottom - g.Rect.top};
            apply(w, g, &area);
        }
    }
    for (HWND w : toPaint)
        UpdateWindow(w);
    return TRUE;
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
