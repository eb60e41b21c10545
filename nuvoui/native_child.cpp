// Native controls inside a widget's window, and the grips "winmove" and "winsize" that drag a
// Windowed window or its bottom-right corner.
#include <algorithm>
#include <vector>

#include "nuvoui/native_window.h"
#include "host/window/edit.h"
#include "host/window/region.h"
#include "host/window/window_paint.h"
#include "nuvoui/control.h"
#include "nuvoui/style.h"

namespace {

// The nearest ancestor with a native window, and the widget's position in its client area.
Node* ChildNativeParent(Node* widget, int* x, int* y) {
    *x = AsWidget(widget)->Left;
    *y = AsWidget(widget)->Top;
    for (Node* at = WidgetParent(widget); at; at = WidgetParent(at)) {
        if (NodeIsA(at, CLASS_UIWB) && AsWindow(at)->Handle) {
            if (NodeIsA(at, CLASS_UIW_) && !WidgetHas(at, WFLAG_FULLSCREEN))
                *y += AsNative(at)->CommandBarHeight;
            return at;
        }
        *x += AsWidget(at)->Left;
        *y += AsWidget(at)->Top;
    }
    return nullptr;
}

// The widget's rectangle and those of its ancestors up to its native window, in that
// window's client coordinates: the widget's first.
std::vector<WidgetRect> ChildRects(Node* widget) {
    std::vector<Node*> chain;   // the widget, then its ancestors below the native window
    for (Node* at = widget; at && !(NodeIsA(at, CLASS_UIWB) && AsWindow(at)->Handle); at = WidgetParent(at))
        chain.push_back(at);
    int x = 0, y = 0;
    std::vector<WidgetRect> rects(chain.size());
    for (size_t i = chain.size(); i-- > 0;) {
        x += AsWidget(chain[i])->Left;
        y += AsWidget(chain[i])->Top;
        rects[i] = WidgetRect{x, y, x + WidgetWidth(chain[i]), y + WidgetHeight(chain[i])};
    }
    return rects;
}

// Whether the widget's rectangle reaches into that of every ancestor up to its native window:
// a native child paints over its parents, so one scrolled wholly out of a list or grid is
// hidden, as the widgets drawn there are clipped away.
bool ChildReachesIntoAncestors(const std::vector<WidgetRect>& rects) {
    for (size_t i = 1; i < rects.size(); ++i) {
        const WidgetRect& own = rects[0];
        const WidgetRect& area = rects[i];
        if (own.Right <= area.Left || own.Left >= area.Right || own.Bottom <= area.Top || own.Top >= area.Bottom)
            return false;
    }
    return true;
}

// Shows the widget's native child or hides it; one partly out of its ancestors (a row of a
// list scrolled half out of view) is cut to the part inside them, so that it paints nothing
// over what lies beside them.
void ChildShowInside(Node* widget, host::HWND handle, bool shown) {
    const std::vector<WidgetRect> rects = ChildRects(widget);
    if (!shown || !ChildReachesIntoAncestors(rects)) {
        host::ShowWindow(handle, host::SW_HIDE);
        return;
    }
    // A window of its own has no ancestors here, and keeps its shape.
    if (!rects.empty()) {
        WidgetRect part = rects[0];
        for (size_t i = 1; i < rects.size(); ++i)
            RectIntersect(&part, part, rects[i]);
        const WidgetRect& own = rects[0];
        const bool cut = part.Left > own.Left || part.Top > own.Top || part.Right < own.Right || part.Bottom < own.Bottom;
        host::SetWindowRgn(handle,
                           cut ? host::CreateRectRgn(part.Left - own.Left, part.Top - own.Top, part.Right - own.Left,
                                                     part.Bottom - own.Top)
                               : nullptr,
                           host::FALSE);
    }
    host::ShowWindow(handle, host::SW_SHOWNA);
}

}  // namespace

host::HWND NativeChildCreate(host::HWND* slot, Node* widget, const WChar* cls, host::DWORD style,
                             host::DWORD exStyle) {
    if (!slot || *slot)
        return nullptr;
    int x = 0, y = 0;
    Node* parent = ChildNativeParent(widget, &x, &y);
    if (!parent)
        return nullptr;
    style |= host::WS_CHILD;
    if (WidgetHas(widget, WFLAG_TABSTOP))
        style |= host::WS_TABSTOP;
    if (WidgetHas(widget, WFLAG_VISIBLE))
        style |= host::WS_VISIBLE;
    if (WidgetHas(widget, WFLAG_DISABLED))
        style |= host::WS_DISABLED;
    host::HWND handle = host::CreateWindowExW(exStyle, cls, u"", style, x, y, WidgetWidth(widget),
                                              WidgetHeight(widget), WindowHandle(parent), nullptr,
                                              NativeShell().Instance, widget);
    if (!handle)
        return nullptr;
    WidgetAttachHandle(handle, widget);
    *slot = handle;
    Node* look = nullptr;
    if (NodeGet(widget, UICO_STYLE, &look, sizeof(look)) == 0 && look && NodeIsA(look, CLASS_UISY))
        host::SendMessageW(handle, host::WM_SETFONT, host::WPARAM(StyleGetFont(look)), 0);
    if (WidgetHas(widget, WFLAG_FOCUS))
        WidgetEvent(widget, WEVENT_FOCUS, 1, nullptr);
    return handle;
}

void NativeChildEvent(Node* widget, host::HWND handle, int event, intptr_t arg, void*) {
    switch (event) {
    case WEVENT_FOCUS:
        if (arg) {
            host::SetFocus(handle);
            Node* window = WidgetFindWindow(widget);
            if (window && WidgetHas(window, WFLAG_DIALOG))
                TaskBarAndSip(window, NodeIsA(widget, CLASS_UIEB) ? SIP_SHOW : 0, SIP_SHOW);
        } else {
            int x = 0, y = 0;
            if (Node* parent = ChildNativeParent(widget, &x, &y))
                host::SetFocus(WindowHandle(parent));
        }
        break;
    case WEVENT_VISIBLE:
        ChildShowInside(widget, handle, arg != 0);
        break;
    case WEVENT_DISABLED:
        host::EnableWindow(handle, arg ? host::FALSE : host::TRUE);
        break;
    case WEVENT_LAYOUTDONE:
        if (!WidgetHas(widget, WFLAG_WINDOW)) {
            int x = 0, y = 0;
            if (ChildNativeParent(widget, &x, &y)) {
                host::MoveWindow(handle, x, y, WidgetWidth(widget), WidgetHeight(widget), host::FALSE);
                if (WidgetHas(widget, WFLAG_VISIBLE))
                    ChildShowInside(widget, handle, true);
            }
        }
        break;
    default:
        break;
    }
}

int GripEvent(Node* grip, int event, intptr_t arg, void* extra) {
    Node* window = WidgetFindWindow(grip);
    host::HWND handle = window && NodeIsA(window, CLASS_UIW_) ? WindowHandle(window) : nullptr;
    if (!handle || !(AsWindow(window)->Style & WSTYLE_WINDOWED))
        return WidgetBaseEvent(grip, event, arg, extra);
    auto* g = reinterpret_cast<GripNode*>(grip);
    const auto* pen = reinterpret_cast<const PenEvent*>(arg);
    const bool mover = NodeIsA(grip, CLASS_UIWM);
    switch (event) {
    case WEVENT_PENDOWN:
        if (!pen)
            break;
        g->X = pen->X;
        g->Y = pen->Y;
        g->Buttons = pen->Buttons;
        return 0;
    case WEVENT_PENUP:
    case WEVENT_PENMOVE: {
        if (!pen || !WidgetHas(grip, WFLAG_CAPTURED))
            break;
        if (mover && (g->Buttons & 0x2)) {
            // A double click on the mover toggles maximized, once, at the release.
            if (event == WEVENT_PENUP)
                NodeSetInt(window, UIWB_MAXIMIZED, host::IsZoomed(handle) ? 0 : 1);
            return 0;
        }
        const int dx = pen->X - g->X, dy = pen->Y - g->Y;
        host::RECT r{};
        host::GetWindowRect(handle, &r);
        const int width = r.right - r.left, height = r.bottom - r.top;
        if (mover) {
            host::MoveWindow(handle, r.left + dx, r.top + dy, width, height, host::TRUE);
        } else {
            host::RECT client{};
            host::GetClientRect(handle, &client);
            const int frameWidth = width - client.right, frameHeight = height - client.bottom;
            int limits[4], kinds[4];
            WidgetGetSizeLimits(window, limits, kinds);
            const int w = std::clamp(width + dx, limits[0] + frameWidth,
                                     std::max(limits[0], limits[2]) + frameWidth);
            const int h = std::clamp(height + dy, limits[1] + frameHeight,
                                     std::max(limits[1], limits[3]) + frameHeight);
            host::MoveWindow(handle, r.left, r.top, w, h, host::TRUE);
        }
        return 0;
    }
    case WEVENT_CURSOR:
        if (mover)
            break;
        host::SetCursor(host::LoadCursorW(nullptr, host::IDC_SIZENWSE));
        return 0;
    default:
        break;
    }
    return WidgetBaseEvent(grip, event, arg, extra);
}
