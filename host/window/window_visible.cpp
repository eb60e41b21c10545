// What of each window shows on the screen: its area cut to its window region, inside its
// ancestors and outside the shown windows above it; the bare screen painted black; the
// frames and update regions marked dirty, and the targets drawing calls write through.
#include "host/window/window_paint.h"

#include <algorithm>
#include <mutex>

#include "host/window/gdi_internal.h"
#include "host/window/window_internal.h"
#include "host/window/window_paint_internal.h"
#include "host/window/window_registry.h"

namespace host {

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

namespace {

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

// The caller holds the registry's lock: what of the window (its client area, or with whole
// its whole area) shows on the screen: inside every ancestor's client area, outside the shown
// siblings above it and above each ancestor, and outside its own shown children.
Region VisibleAreaLocked(HWND window, bool whole)
{
    if (!ShownLocked(window))
        return {};
    const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
    Region visible = whole ? WindowAreaLocked(*w) : ClientAreaLocked(*w);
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

Region VisibleClientLocked(HWND window) { return VisibleAreaLocked(window, false); }

namespace {

// The caller holds the registry's lock: what of the window's frame shows.
Region VisibleFrameLocked(HWND window)
{
    const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
    const RECT& in = w->Geometry.Insets;
    if (!in.left && !in.top && !in.right && !in.bottom)
        return {};
    return Region::Combine(VisibleAreaLocked(window, true), ClientAreaLocked(*w), RGN_DIFF);
}

// The caller holds the registry's lock: the screen that no shown top-level window covers.
Region BareScreenLocked()
{
    Region bare(g_lastScreen);
    for (HWND top : Registry().ZOrder) {
        const std::shared_ptr<WindowRecord> w = FindWindowLocked(top);
        if (w && w->Geometry.Visible)
            bare = Region::Combine(bare, WindowAreaLocked(*w), RGN_DIFF);
    }
    return bare;
}

bool HasFrame(const WindowGeometry& g)
{
    return g.Insets.left || g.Insets.top || g.Insets.right || g.Insets.bottom;
}

// Paints the given part of the screen black where no window covers it now.
void PaintBare()
{
    ScreenAccess screen;
    Region area;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        area = Region::Combine(Registry().BareDirty, BareScreenLocked(), RGN_AND);
        Registry().BareDirty = Region();
    }
    const PixelSurface& pixels = screen.Surface;
    if (!pixels.Base || !screen.WritesAccepted)
        return;
    const uint32_t black = ScreenEncode(RGB(0, 0, 0));
    for (const RECT& r : area.Rectangles()) {
        const RECT part = Intersect(r, {0, 0, pixels.Width, pixels.Height});
        if (Empty(part))
            continue;
        for (LONG y = part.top; y < part.bottom; y++)
            for (LONG x = part.left; x < part.right; x++)
                PixelSurfaceWrite(pixels, x, y, black);
        screen.Dirty(part);
    }
}

}  // namespace

void MarkFrameDirtyLocked(WindowRecord& w)
{
    if (!HasFrame(w.Geometry) && !(w.Style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) &&
        !(w.ExStyle & WS_EX_CLIENTEDGE))
        return;
    w.Geometry.FrameDirty = true;
    Registry().FramesDirty = true;
}

void MarkPaintLocked(WindowRecord& w)
{
    w.Geometry.PaintPending = true;
    if (w.Home)
        QueuePaintChangedLocked(*w.Home);
}

VisibleSnapshot VisibleSnapshotLocked()
{
    VisibleSnapshot shown;
    for (const auto& [key, w] : Registry().Windows) {
        const HWND window = reinterpret_cast<HWND>(key);
        if (w->Geometry.Visible && w->Geometry.Placed)
            shown.Windows.push_back(
                {window, VisibleClientLocked(window), VisibleFrameLocked(window)});
    }
    shown.Bare = BareScreenLocked();
    return shown;
}

void InvalidateUncoveredLocked(const VisibleSnapshot& before)
{
    for (const auto& [key, w] : Registry().Windows) {
        const HWND window = reinterpret_cast<HWND>(key);
        if (!w->Geometry.Visible || !w->Geometry.Placed)
            continue;
        Region now = VisibleClientLocked(window);
        Region frame = HasFrame(w->Geometry) ? VisibleFrameLocked(window) : Region();
        for (const VisibleBefore& was : before.Windows) {
            if (was.Window == window) {
                now = Region::Combine(now, was.Client, RGN_DIFF);
                frame = Region::Combine(frame, was.Frame, RGN_DIFF);
            }
        }
        if (!frame.Empty())
            MarkFrameDirtyLocked(*w);
        if (now.Empty())
            continue;
        const POINT origin = ClientOriginLocked(*w);
        now.Offset(-origin.x, -origin.y);
        for (const RECT& r : now.Rectangles())
            AddArea(w->Geometry.Update, r);
        w->Geometry.Erase = true;
        MarkPaintLocked(*w);
    }
    const Region bare = Region::Combine(BareScreenLocked(), before.Bare, RGN_DIFF);
    if (!bare.Empty())
        Registry().BareDirty = Region::Combine(Registry().BareDirty, bare, RGN_OR);
}

void FlushScreenChanges()
{
    std::vector<HWND> frames;
    bool bare = false;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        WindowRegistry& reg = Registry();
        bare = !reg.BareDirty.Empty();
        if (reg.FramesDirty) {
            reg.FramesDirty = false;
            for (const auto& [key, w] : reg.Windows) {
                if (!w->Geometry.FrameDirty)
                    continue;
                w->Geometry.FrameDirty = false;
                const HWND window = reinterpret_cast<HWND>(key);
                if (HasFrame(w->Geometry) && w->Geometry.Placed && ShownLocked(window))
                    frames.push_back(window);
            }
        }
    }
    // The bare screen first: a frame drawn meanwhile is never painted over.
    if (bare)
        PaintBare();
    for (HWND window : frames)
        PaintFrame(window);
}

FrameLayout FrameLayoutLocked(const WindowRecord& w)
{
    const WindowGeometry& g = w.Geometry;
    const int dpi = g.FrameDpi;
    auto scaled = [dpi](int pixels) { return std::max(1, (pixels * dpi + 48) / 96); };
    const LONG width = g.Rect.right - g.Rect.left;
    const LONG height = g.Rect.bottom - g.Rect.top;
    FrameLayout layout{};
    layout.Client = {g.Insets.left, g.Insets.top, std::max(g.Insets.left, width - g.Insets.right),
                     std::max(g.Insets.top, height - g.Insets.bottom)};
    if ((w.Style & WS_CAPTION) != WS_CAPTION)
        return layout;
    const LONG border = scaled(1);
    const LONG caption = scaled(20);
    const LONG margin = scaled(2);
    const LONG box = caption - 2 * margin;
    layout.Caption = {border, border, width - border, border + caption};
    LONG right = width - border - margin;
    if (w.Style & WS_SYSMENU) {
        layout.CloseBox = {right - box, border + margin, right, border + margin + box};
        right -= box + margin;
    }
    if (w.ExStyle & WS_EX_CAPTIONOKBTN)
        layout.OkBox = {right - 2 * box, border + margin, right, border + margin + box};
    return layout;
}

POINT WindowOriginLocked(const WindowRecord& w)
{
    const POINT parent = ParentOriginLocked(w);
    RECT r = w.Geometry.Rect;
    if (!w.Geometry.Placed && !w.Parent)
        r = g_lastScreen;
    return {parent.x + r.left, parent.y + r.top};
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

bool WindowFrameTarget(HWND window, POINT* windowOrigin, std::vector<RECT>* visible)
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
    if (!w)
        return false;
    *windowOrigin = WindowOriginLocked(*w);
    *visible = VisibleFrameLocked(window).Rectangles();
    return true;
}

}  // namespace host
