// The application window's video area and the viewport widget.
#include "app/app_viewport.h"

#include "app/app_window.h"
#include "framework/node_lifecycle.h"
#include "host/os/time.h"
#include "nuvoui/native_window.h"
#include "nuvoui/style.h"
#include "nuvoui/timer.h"
#include "nuvoui/window_base.h"
#include "player/player.h"
#include "runtime/errors.h"

namespace {

// Paints that follow a change of the video area closer than this to the previous one wait
// this long, so that a resize does not starve the video output.
constexpr uint32_t kVpPaintPaceMs = 5;

// The same table as the next function returns, read through its widget slots. The cast holds only
// while WindowVtable begins with those slots, its Base.
const WidgetVtable* VpAppSuper(Node* app) {
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(app, CLASS_UIAP));
}
const WindowVtable* VpAppWindowSuper(Node* app) {
    return reinterpret_cast<const WindowVtable*>(NodeGetSuper(app, CLASS_UIAP));
}
const WidgetVtable* VpSuper(Node* viewport) {
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(viewport, CLASS_UIVW));
}

// The sum of the left and top edges of the widget and of each ancestor up to and including
// the first that owns a native window, which *owner receives (null when there is none).
WidgetPoint VpPositionInScreen(Node* widget, Node** owner) {
    WidgetPoint at{0, 0};
    *owner = nullptr;
    for (Node* w = widget; w; w = WidgetParent(w)) {
        // The edges are added before the window test below, so the window's own edges count too: a
        // viewport at Left 10 in a panel at 20 in a window at 100 gives X 130.
        at.X += AsWidget(w)->Left;
        at.Y += AsWidget(w)->Top;
        if (WidgetHas(w, WFLAG_WINDOW)) {
            *owner = w;
            break;
        }
    }
    return at;
}

void VpPlayerInfo(Node* player, PlayerViewportRecord* out) {
    *out = PlayerViewportRecord{};
    // A colour key of -1 means that there is none. With no player the record stays otherwise zero,
    // so ViewportPaint finds no picture and an empty view.
    out->ColourKey = -1;
    if (!player)
        return;
    auto* p = reinterpret_cast<PlayerNode*>(player);
    // A player node with its own ViewportInfo function answers for itself; the common function
    // serves the others.
    if (p->ViewportInfo)
        p->ViewportInfo(p, out);
    else
        PlayerViewportInfo(p, out);
}

bool VpSameRect(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Fills the part of rect inside clip with the painter's current style.
void VpFillClipped(Painter* painter, const WidgetRect& rect, const WidgetRect* clip) {
    WidgetRect part;
    if (painter->FillRect && RectIntersect(&part, rect, *clip))
        painter->FillRect(painter, &part);
}

void VpHideMouse(Node* viewport, Node*) { NodeSetInt(viewport, UIGD_ARROW, 0); }

void VpArmHideTimer(Node* viewport) {
    // Nothing is armed while mousehide is 0 or the widget is not started, so a pen event outside
    // its running time leaves no timer behind.
    if (!AsViewport(viewport)->MouseHide || !WidgetHas(viewport, WFLAG_STARTED))
        return;
    if (Node* timer = WidgetGetTimer(viewport, VpHideMouse))
        TimerStart(timer, AsViewport(viewport)->MouseHide);
}

void VpToggle(Node* player, int id) { NodeSetInt(player, id, !NodeGetInt(player, id, 0)); }

}  // namespace

// --- The application window's side ---

void AppSyncViewport(Node* app, Node* viewport, int force) {
    // Works out the area, checks that it belongs to an application window, and writes it to the
    // player only when it differs. The follow-up events are left as flags for
    // AppFlushViewportEvents.
    Node* owner = app;
    Rect area{0, 0, 0, 0};
    if (viewport) {
        const WidgetPoint at = VpPositionInScreen(viewport, &owner);
        // With an app given, the viewport must lie in that very window; without one
        // (ViewportSetRect) any UIAP will do. A viewport in another kind of window is not
        // reported.
        if (!owner || (app ? owner != app : !NodeIsA(owner, CLASS_UIAP)))
            return;
        area = Rect{at.X, at.Y, WidgetWidth(viewport), WidgetHeight(viewport)};
    } else {
        force = 0;
    }
    if (!owner || !NodeIsA(owner, CLASS_UIAP))
        return;
    AppWindowNode* a = AsApp(owner);
    // Under an update lock the edges may still change, so the area waits; AppEndUpdate passes
    // force for the last lock.
    if (AsWindow(owner)->UpdateLock != 0 && !force)
        return;
    if (viewport)
        AsViewport(viewport)->ColorKeyStyle = a->DefaultStyle;
    Node* player = a->Player;
    // The picture is hidden here and shown again by AppFlushViewportEvents. RotationChanged also
    // defeats the comparison below, so an unchanged rectangle is sent again after a rotation.
    if (WindowGetVtable(owner)->CheckRotation && WindowGetVtable(owner)->CheckRotation(owner)) {
        if (player) {
            NodeSet(player, PLAY_VIDEO_HIDE, nullptr, 0);
            NodeSet(player, PLAY_VIDEO_CMD_93, nullptr, 0);
        }
        a->RotationChanged = 1;
    }
    if (!player)
        return;
    Rect current{};
    // A failed read counts as a change, so the area is then sent.
    if (NodeGet(player, PLAY_SKINVIEWPORT, &current, sizeof(current)) == 0 &&
        VpSameRect(current, area) && !a->RotationChanged)
        return;
    NodeSet(player, PLAY_SKINVIEWPORT, &area, sizeof(area));
    a->ViewportChanged = 1;
    if (viewport)
        WidgetInvalidateRect(viewport, nullptr);
}

int AppFlushViewportEvents(Node* app) {
    AppWindowNode* a = AsApp(app);
    const int changed = a->ViewportChanged;
    if (a->ViewportChanged) {
        // Each flag is cleared before the player is told, so a change raised during that call
        // stays pending for the next flush.
        a->ViewportChanged = 0;
        if (a->Player)
            NodeSet(a->Player, PLAY_VIDEO_REAPPLY, nullptr, 0);
    }
    if (a->RotationChanged) {
        a->RotationChanged = 0;
        if (a->Player)
            NodeSet(a->Player, PLAY_VIDEO_SHOW, nullptr, 0);
    }
    return changed;
}

void AppInvalidateViewport(Node* app) {
    if (Node* viewport = ViewportFind(app))
        WidgetInvalidateRect(viewport, nullptr);
}

int AppSetFullScreen(Node* app, int on) {
    // Any nonzero value becomes 1, so that the comparison with the player's value is one of 0 and
    // 1.
    on = on != 0;
    Node* player = AsApp(app)->Player;
    // Written only on a difference: ApFullscreenChanged follows this same value and sets the
    // window's full screen, and without the test the two could keep answering each other. A closed
    // window leaves the player's value alone.
    if (player && !WidgetHas(app, WFLAG_CLOSED) && NodeGetInt(player, PLAY_FULLSCREEN, 0) != on)
        NodeSetInt(player, PLAY_FULLSCREEN, on);
    const WindowVtable* base = VpAppWindowSuper(app);
    const int r = base->SetFullScreen ? base->SetFullScreen(app, on) : 0;
    AppFlushViewportEvents(app);
    return r;
}

void AppSetRect(Node* app, const WidgetRect* rect) {
    // The base stores the new edges first, because the area is summed from them. Without a
    // viewport the player is told an empty area.
    VpAppSuper(app)->SetRect(app, rect);
    AppSyncViewport(app, ViewportFind(app), 0);
}

int AppEndUpdate(Node* app) {
    // A lock of 1 means that this call ends the outermost update. At 2, only the base's EndUpdate
    // runs and the area waits for the last one.
    const bool last = AsWindow(app)->UpdateLock == 1 && !WidgetHas(app, WFLAG_SKIP);
    Node* viewport = last ? ViewportFind(app) : nullptr;
    // The lock still stands here, so force is needed to get past the test in AppSyncViewport; the
    // player thus knows the area before the base ends the update.
    if (viewport)
        AppSyncViewport(app, viewport, 1);
    const WindowVtable* base = VpAppWindowSuper(app);
    const int r = base->EndUpdate ? base->EndUpdate(app) : 0;
    // A mode without a video area (the meta mode after the video mode, or full screen left for
    // it) tells the player an empty one once the lock is gone, so that the picture is no longer
    // drawn over the mode's widgets. An empty area is never forced under the lock.
    if (last && !viewport && AsWindow(app)->UpdateLock == 0)
        AppSyncViewport(app, nullptr, 0);
    return r;
}

void AppPaint(Node* app, Painter* painter, const WidgetRect* clip) {
    // The player is told before the widgets are painted. A paint without a pending area change
    // neither waits nor moves LastPaintTick.
    const int changed = AppFlushViewportEvents(app);
    VpAppSuper(app)->Paint(app, painter, clip);
    if (!changed)
        return;
    AppWindowNode* a = AsApp(app);
    const uint32_t t = host::GetTickCount();
    // Unsigned: a tick before the last one (the clock wrapped) does not wait.
    if (t - a->LastPaintTick < kVpPaintPaceMs)
        host::Sleep(kVpPaintPaceMs);
    // The tick read before the sleep is kept. With the last at 1000 and t at 1003, the difference
    // 3 sleeps 5 ms and stores 1003; a change painted at 1009 differs by 6 and does not wait.
    a->LastPaintTick = t;
}

// --- The viewport ---

Node* ViewportFind(Node* widget) {
    if (!widget)
        return nullptr;
    if (NodeGetClassId(widget) == CLASS_UIVW)
        return widget;
    for (Node* child = WidgetFirstChild(widget); child; child = WidgetNext(child)) {
        // The skip flag is tested on children only, so a search that starts at a skipped widget
        // still looks inside it.
        if (WidgetHas(child, WFLAG_SKIP))
            continue;
        if (Node* found = ViewportFind(child))
            return found;
    }
    return nullptr;
}

int ViewportCreate(Node* viewport) {
    Node* player = ContextFindNode(NodeGetContext(viewport), CLASS_PLAY);
    // Without a player the viewport is refused, which lets ViewportEvent use Player without a
    // test.
    if (!player)
        return ERR_NOTSUPPORTED;
    AsViewport(viewport)->Player = player;
    AsWidget(viewport)->Flags |= WFLAG_OPAQUE;
    return 0;
}

int ViewportEvent(Node* viewport, int event, intptr_t arg, void* extra) {
    ViewportNode* v = AsViewport(viewport);
    switch (event) {
    case WEVENT_PENUP:
    case WEVENT_PENMOVE:
        if (v->MouseHide) {
            NodeSetInt(viewport, UIGD_ARROW, 1);
            VpArmHideTimer(viewport);
        }
        // While the pen is captured the event ends here; otherwise the base class handles it as
        // well.
        if (WidgetHas(viewport, WFLAG_CAPTURED))
            return 0;
        break;
    case WEVENT_PENDOWN: {
        const auto* pen = reinterpret_cast<const PenEvent*>(arg);
        // With PLAY_ONECLICKFULL on, a tap toggles only PLAY_FULLSCREEN_PLAY. Otherwise it toggles
        // play, and full screen too when bit 2 is set: Buttons 3 toggles both, Buttons 1 only
        // play.
        if (NodeGetInt(v->Player, PLAY_ONECLICKFULL, 0)) {
            VpToggle(v->Player, PLAY_FULLSCREEN_PLAY);
        } else {
            VpToggle(v->Player, PLAY_PLAY);
            if (pen && (pen->Buttons & 2))
                VpToggle(v->Player, PLAY_FULLSCREEN);
        }
        return 0;
    }
    case WEVENT_PENCANCEL:
        return 0;
    default:
        break;
    }
    return VpSuper(viewport)->Event(viewport, event, arg, extra);
}

int ViewportStart(Node* viewport) {
    const int r = VpSuper(viewport)->Start(viewport);
    VpArmHideTimer(viewport);
    return r;
}

void ViewportStop(Node* viewport) {
    // The timer may have hidden the cursor, so it is turned on again before the widget stops.
    if (AsViewport(viewport)->MouseHide)
        NodeSetInt(viewport, UIGD_ARROW, 1);
    VpSuper(viewport)->Stop(viewport);
}

void ViewportSetRect(Node* viewport, const WidgetRect* rect) {
    VpSuper(viewport)->SetRect(viewport, rect);
    // No app is passed: the window is found by walking up from the viewport, and an update lock on
    // it still holds the area back.
    AppSyncViewport(nullptr, viewport, 0);
}

void ViewportPaint(Node* viewport, Painter* painter, const WidgetRect* clip) {
    ViewportNode* v = AsViewport(viewport);
    Node* saved = painter->Style;
    if (v->Draw.Style)
        painter->Style = v->Draw.Style;
    // The player's rectangles are the screen's; the clip and the painter take the coordinates
    // of the viewport's parent.
    Node* owner = nullptr;
    const WidgetPoint at = VpPositionInScreen(viewport, &owner);
    // These offsets turn screen coordinates into the parent's. For Left 10 and a screen X of 130,
    // dx is -120, and the player's x of 130 becomes 10 again.
    const int dx = AsWidget(viewport)->Left - at.X;
    const int dy = AsWidget(viewport)->Top - at.Y;
    PlayerViewportRecord info;
    VpPlayerInfo(v->Player, &info);
    const WidgetRect view{info.Viewport.x + dx, info.Viewport.y + dy,
                          info.Viewport.x + dx + info.Viewport.width,
                          info.Viewport.y + dy + info.Viewport.height};
    const WidgetRect pic{info.OutRect.x + dx, info.OutRect.y + dy,
                         info.OutRect.x + dx + info.OutRect.width,
                         info.OutRect.y + dy + info.OutRect.height};
    if (info.OutRect.width > 0 && info.OutRect.height > 0) {
        WidgetRect keyed;
        // RectIntersect stands last because keyed is used only when it succeeds. The key's colour
        // goes into the application window's DefaultStyle, and the painter's style is put back so
        // that the borders keep theirs.
        if (info.ColourKey != -1 && v->ColorKeyStyle && painter->FillRect &&
            RectIntersect(&keyed, pic, *clip)) {
            const Rgba key = Rgba(info.ColourKey);
            NodeSet(v->ColorKeyStyle, UISY_BACKCOLOR, &key, sizeof(key));
            Node* before = painter->Style;
            painter->Style = v->ColorKeyStyle;
            painter->FillRect(painter, &keyed);
            painter->Style = before;
        }
        // Top and bottom borders span the full width, left and right ones only the picture's
        // height, so no border overlaps another. A 640x360 picture centred in 640x480 gets bars of
        // 60 above and below and none at the sides.
        VpFillClipped(painter, {view.Left, view.Top, view.Right, pic.Top}, clip);
        VpFillClipped(painter, {view.Left, pic.Bottom, view.Right, view.Bottom}, clip);
        VpFillClipped(painter, {view.Left, pic.Top, pic.Left, pic.Bottom}, clip);
        VpFillClipped(painter, {pic.Right, pic.Top, view.Right, pic.Bottom}, clip);
    } else {
        VpFillClipped(painter, view, clip);
    }
    painter->Style = saved;
    WidgetBasePaint(viewport, painter, clip);
}

const NodeMeta ViewportClassTable[] = {
    VIEWPORT_CLASS_ENTRIES,
};
