// The frames the host draws around windows, and what the pointer does on them: dragging by
// the caption, the close and OK boxes.
#include <algorithm>
#include <mutex>
#include <string>

#include "host/window/input.h"
#include "host/window/gdi.h"
#include "host/window/gdi_internal.h"
#include "host/window/window_internal.h"
#include "host/window/window_registry.h"

namespace host {

namespace {

// WM_NCMOUSEMOVE to WM_NCMBUTTONDBLCLK: the client messages' order, 0x160 lower.

constexpr COLORREF kBorderColour = RGB(128, 128, 128);
constexpr COLORREF kCaptionColour = RGB(0, 0, 128);
constexpr COLORREF kCaptionTextColour = RGB(255, 255, 255);
constexpr COLORREF kBoxColour = RGB(192, 192, 192);
constexpr COLORREF kBoxTextColour = RGB(0, 0, 0);
constexpr COLORREF kEdgeDark = RGB(128, 128, 128);
constexpr COLORREF kEdgeLight = RGB(224, 224, 224);

// What the pointer is doing on a frame; under the registry's lock.
struct FramePointer {
    HWND Dragged = nullptr;  // follows the pointer until the left button is released
    POINT Grab{};            // the pointer's place in the dragged window at the press
    HWND Pressed = nullptr;  // a box pressed and not yet released
    FrameAction Box = FRAME_NONE;
};
FramePointer g_pointer;

bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.y >= r.top && p.x < r.right && p.y < r.bottom; }

bool Blank(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

void Fill(HDC dc, const RECT& r, COLORREF colour)
{
    if (Blank(r))
        return;
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// Text in the font of the context, starting at left and centred on the rectangle's height,
// kept inside it.
void Label(HDC dc, const RECT& r, const std::u16string& text, COLORREF colour, bool centre)
{
    if (Blank(r) || text.empty())
        return;
    const UINT count = UINT(std::min<size_t>(text.size(), kGdiMostText));
    SIZE size{};
    if (!GetTextExtentExPointW(dc, text.data(), int(count), 0, nullptr, nullptr, &size))
        return;
    const int x = centre ? int(r.left + (r.right - r.left - size.cx) / 2) : int(r.left);
    const int y = int(r.top + (r.bottom - r.top - size.cy) / 2);
    SetTextColor(dc, colour);
    SetBkMode(dc, TRANSPARENT);
    ExtTextOutW(dc, x, y, ETO_CLIPPED, &r, text.data(), count, nullptr);
}

}  // namespace

FrameInput FrameInputLocked(HWND window, const WindowRecord& w, UINT message, LPARAM lParam)
{
    // A frame's own messages carry screen coordinates; the others, client coordinates; both
    // as signed 16-bit words.
    const bool nonClient = message >= WM_NCMOUSEMOVE && message <= WM_NCMBUTTONDBLCLK;
    if (nonClient)
        message = message - WM_NCMOUSEMOVE + WM_MOUSEMOVE;
    const POINT origin = WindowOriginLocked(w);
    const POINT words{int16_t(uint16_t(lParam)), int16_t(uint16_t(lParam >> 16))};
    const POINT screen = nonClient ? words
                                   : POINT{origin.x + w.Geometry.Insets.left + words.x,
                                           origin.y + w.Geometry.Insets.top + words.y};
    if (g_pointer.Dragged) {
        const std::shared_ptr<WindowRecord> dragged = FindWindowLocked(g_pointer.Dragged);
        if (dragged) {
            const HWND target = g_pointer.Dragged;
            if (message == WM_MOUSEMOVE) {
                // A top-level window's place is in screen coordinates.
                return {FRAME_DRAG_MOVE, target,
                        {screen.x - g_pointer.Grab.x, screen.y - g_pointer.Grab.y}};
            }
            if (message == WM_LBUTTONUP) {
                g_pointer.Dragged = nullptr;
                return {FRAME_DRAG_END, target, {}};
            }
            return {FRAME_EAT, nullptr, {}};
        }
        g_pointer.Dragged = nullptr;
    }
    if (g_pointer.Pressed) {
        const HWND pressed = g_pointer.Pressed;
        const FrameAction box = g_pointer.Box;
        if (message == WM_LBUTTONUP)
            g_pointer.Pressed = nullptr;
        if (message != WM_LBUTTONUP || pressed != window)
            return {FRAME_EAT, nullptr, {}};
        const FrameLayout layout = FrameLayoutLocked(w);
        const POINT at{screen.x - origin.x, screen.y - origin.y};
        const RECT& r = box == FRAME_CLOSE ? layout.CloseBox : layout.OkBox;
        return Inside(r, at) ? FrameInput{box, window, {}} : FrameInput{FRAME_EAT, nullptr, {}};
    }
    // While a window has the capture every pointer message is its own.
    if (Registry().Capture)
        return {};
    const FrameLayout layout = FrameLayoutLocked(w);
    const POINT at{screen.x - origin.x, screen.y - origin.y};
    const RECT whole{0, 0, w.Geometry.Rect.right - w.Geometry.Rect.left,
                     w.Geometry.Rect.bottom - w.Geometry.Rect.top};
    if (!Inside(whole, at) || Inside(layout.Client, at))
        return {};
    const bool press = message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK;
    if (press && w.Enabled && !w.Parent) {
        if (Inside(layout.CloseBox, at) || Inside(layout.OkBox, at)) {
            g_pointer.Pressed = window;
            g_pointer.Box = Inside(layout.CloseBox, at) ? FRAME_CLOSE : FRAME_OK;
            return {FRAME_EAT, nullptr, {}};
        }
        if (Inside(layout.Caption, at)) {
            g_pointer.Dragged = window;
            g_pointer.Grab = at;
            return {FRAME_DRAG_START, window, {}};
        }
    }
    return {FRAME_EAT, nullptr, {}};
}

void FrameActionTaken(const FrameInput& input)
{
    switch (input.Action) {
    case FRAME_DRAG_START:
        // The moves come to the dragged window wherever the pointer goes.
        SetCapture(input.Window);
        break;
    case FRAME_DRAG_MOVE:
        SetWindowPos(input.Window, nullptr, int(input.Point.x), int(input.Point.y), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        break;
    case FRAME_DRAG_END:
        if (GetCapture() == input.Window)
            ReleaseCapture();
        break;
    default:
        break;
    }
}

void PaintFrame(HWND window)
{
    FrameLayout layout;
    RECT whole;
    std::u16string text;
    DWORD exStyle;
    int edge;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
        if (!w)
            return;
        layout = FrameLayoutLocked(*w);
        whole = {0, 0, w->Geometry.Rect.right - w->Geometry.Rect.left,
                 w->Geometry.Rect.bottom - w->Geometry.Rect.top};
        text = w->Text;
        exStyle = w->ExStyle;
        edge = std::max(1, (2 * w->Geometry.FrameDpi + 48) / 96);
    }
    // Drawn through a context of the frame: only what shows of it is written.
    HDC dc = GdiWindowDc(window, nullptr, true);
    if (!dc)
        return;
    Fill(dc, whole, kBorderColour);
    if (exStyle & WS_EX_CLIENTEDGE) {
        const RECT& c = layout.Client;
        Fill(dc, {c.left - edge, c.top - edge, c.right + edge, c.top}, kEdgeDark);
        Fill(dc, {c.left - edge, c.top, c.left, c.bottom + edge}, kEdgeDark);
        Fill(dc, {c.left, c.bottom, c.right + edge, c.bottom + edge}, kEdgeLight);
        Fill(dc, {c.right, c.top, c.right + edge, c.bottom}, kEdgeLight);
    }
    if (!Blank(layout.Caption)) {
        Fill(dc, layout.Caption, kCaptionColour);
        LONG textRight = layout.Caption.right;
        for (const RECT* box : {&layout.OkBox, &layout.CloseBox})
            if (!Blank(*box))
                textRight = std::min(textRight, box->left);
        const LONG pad = edge * 2;
        Label(dc, {layout.Caption.left + pad, layout.Caption.top, textRight - pad,
                   layout.Caption.bottom},
              text, kCaptionTextColour, false);
        if (!Blank(layout.CloseBox)) {
            Fill(dc, layout.CloseBox, kBoxColour);
            Label(dc, layout.CloseBox, u"X", kBoxTextColour, true);
        }
        if (!Blank(layout.OkBox)) {
            Fill(dc, layout.OkBox, kBoxColour);
            Label(dc, layout.OkBox, u"OK", kBoxTextColour, true);
        }
    }
    GdiReleaseWindowDc(dc);
}

}  // namespace host
