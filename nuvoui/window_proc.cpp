// WindowProc: the system's messages to a native window turned into widget operations.
#include <cstring>
#include <new>

#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "host/device/shell_notify.h"
#include "host/os/debug_log.h"
#include "host/os/text.h"
#include "host/window/edit.h"
#include "host/window/menu.h"
#include "host/window/window_paint.h"
#include "nuvoui/control.h"
#include "nuvoui/desktop.h"
#include "nuvoui/hotkey.h"
#include "nuvoui/image.h"
#include "nuvoui/keys.h"
#include "nuvoui/library/library_settings.h"
#include "nuvoui/menu.h"
#include "nuvoui/native_window.h"
#include "nuvoui/painter.h"
#include "nuvoui/remote_bridge.h"
#include "nuvoui/style.h"
#include "nuvoui/timer.h"
#include "platform/display_power.h"
#include "player/player.h"

namespace {

// Set by StorageCardSetHandler and null until then, so both callers test it first. The second
// argument tells the cases apart: 0 for a card that came in, 1 for a card still gone after the
// delay.
StorageCardChangedFn g_wpCardHandler;

constexpr host::WPARAM kWpSettingsReset = 0x3002;
// The period of TIMER_CLIPPING and TIMER_POPUP. Both poll, because the closing of a window that
// covers this one is looked for by enumeration: 200 ms gives about five looks a second.
constexpr unsigned kWpTimerMs = 200;
constexpr unsigned kWpCardDelayMs = 2000;

bool WpFullScreen(Node* window) { return WidgetHas(window, WFLAG_FULLSCREEN); }
bool WpActive(Node* window) { return WidgetHas(window, WFLAG_FOCUS); }

// Painting adds this shift and pen handling subtracts it. Both must use the same value, or hits
// land a bar's height away from what is drawn. Full screen counts as having no bar, even while
// CommandBarHeight is still set.
int WpCommandBarShift(Node* window) {
    return WpFullScreen(window) ? 0 : AsNative(window)->CommandBarHeight;
}

host::HWND WpMainWindow(Node* node) {
    return static_cast<host::HWND>(ContextGetMainWindow(NodeGetContext(node)));
}

Node* WpPlayer() { return NodeFind(CLASS_PLAY); }

void WpPlayerSet(int id, int value) {
    if (Node* player = WpPlayer())
        NodeSetInt(player, id, value);
}

// Climbs from the handle through its parents. GetParent gives the owner of a pop-up window, so a
// dialog owned by a program window counts too. The class name alone decides, whatever node is
// attached; a null handle gives false.
bool WpIsProgramWindow(host::HWND handle) {
    WChar name[64] = {};
    for (host::HWND h = handle; h; h = host::GetParent(h)) {
        if (host::GetClassNameW(h, name, 64) > 0 &&
            StrCompareNoCaseAscii(name, NativeShell().ClassName) == 0)
            return true;
    }
    return false;
}

// A node pointer from outside (a child's handle) that is a live node of the context.
bool WpLiveNode(Context* ctx, Node* target) {
    // The target is only compared as an address and never read, so a pointer whose node is already
    // gone can be asked about. The lock keeps the registry still during the walk, and
    // ContextGetNode ends the loop past the last index.
    bool live = false;
    LockEnter(ctx->RegistryLock);
    Node* node = nullptr;
    for (size_t i = 0; !live && ContextGetNode(ctx, i, &node); ++i)
        live = node && node == target;
    LockLeave(ctx->RegistryLock);
    return live;
}

// --- Pen ---

void WpPen(Node* window, int event, host::WPARAM wParam, host::LPARAM lParam, uint32_t extra) {
    // Each half of lParam is a signed 16-bit number, as a captured pen may lie left of or above
    // the window: 0xFFF6 becomes -10. The extra bits start the button mask, so a left double-click
    // with 0x2 and MK_LBUTTON gives 0x3.
    PenEvent pen{int16_t(lParam & 0xFFFF), int16_t((lParam >> 16) & 0xFFFF), extra, 0};
    if (wParam & host::MK_LBUTTON)
        pen.Buttons |= 0x1;
    if (wParam & host::MK_RBUTTON)
        pen.Buttons |= 0x4;
    if (wParam & host::MK_MBUTTON)
        pen.Buttons |= 0x10;
    if (wParam & host::MK_SHIFT)
        pen.Buttons |= 0x10000;
    if (wParam & host::MK_CONTROL)
        pen.Buttons |= 0x20000;
    // A wheel message carries its point in screen coordinates, where button and move messages
    // carry client ones, so the window's position is taken off. The division also turns the sign:
    // with a WHEEL_DELTA of 120, a turn of 240 gives -2 and one of 60 gives 0.
    if (event == WEVENT_WHEEL) {
        pen.X -= AsWidget(window)->Left;
        pen.Y -= AsWidget(window)->Top;
        // Whole notches, toward zero.
        pen.Wheel = int16_t((wParam >> 16) & 0xFFFF) / -host::WHEEL_DELTA;
    }
    pen.Y -= WpCommandBarShift(window);
    WindowPenEvent(window, event, &pen);
    DesktopUserInput(AsWindow(window)->Desktop);
}

// Button presses: the display wakes and the press goes to the widgets only while the window
// is active; the window comes to the front in any case.
host::LRESULT WpButtonDown(Node* window, host::HWND handle, host::WPARAM wParam,
                           host::LPARAM lParam, host::WPARAM button, uint32_t doubleBits) {
    if ((wParam & button) && WpActive(window)) {
        DisplaySetPower(1, 0);
        WpPen(window, WEVENT_PENDOWN, wParam, lParam, doubleBits);
    }
    host::SetForegroundWindow(handle);
    return 0;
}

// --- Hot keys ---

host::LRESULT WpHotKey(Node* window, host::HWND handle, host::WPARAM wParam, host::LPARAM lParam) {
    // WM_HOTKEY packs the modifiers in the low word of lParam and the virtual key in the high
    // word.
    const uint32_t mods = uint32_t(lParam) & 0xFFFF;
    const uint32_t vk = (uint32_t(lParam) >> 16) & 0xFFFF;
    const bool back = vk == host::VK_ESCAPE;
    // While another window, such as an edit box, has the keyboard focus, the back key is handed to
    // the shell's SendBack and no key event is sent from here.
    if (back && NativeShell().SendBack && host::GetFocus() != handle) {
        NativeShell().SendBack(host::WM_HOTKEY, wParam, lParam);
        return 0;
    }
    // Without MOD_KEYUP the message is a press, and presses of keys other than back are dropped:
    // those keys act on release. A release also switches the display power when it reads 0, before
    // the key is sent.
    if (!(mods & host::MOD_KEYUP)) {
        if (!back)
            return 0;
    } else {
        if (DisplayGetPower() == 0)
            DisplaySetPower(0, 1);
        if (back)
            KeyEventSendHotKey(window, lParam);
    }
    KeyEventSendHotKey(window, lParam);
    return 0;
}

// --- Painting ---

void WpPaint(Node* window, host::HWND handle) {
    host::PAINTSTRUCT ps{};
    host::HDC dc = host::BeginPaint(handle, &ps);
    if (!dc)
        return;
    Node* desktop = AsWindow(window)->Desktop;
    const int shift = WpCommandBarShift(window);
    Painter painter{};
    painter.Format = desktop && NodeIsA(desktop, CLASS_UDSK) ? &AsDesktop(desktop)->Screen.PixelFormat
                                                            : nullptr;
    // Widgets are placed in screen coordinates, while the device context starts at the client
    // corner, above the bar. With Top 46 and a bar of 26, OriginY is -20, so a widget at y 46 is
    // drawn at client y 26, just below the bar.
    painter.OriginX = -AsWidget(window)->Left;
    painter.OriginY = -AsWidget(window)->Top + shift;
    painter.FillRect = PainterFillRect;
    painter.DrawText = PainterDrawText;
    painter.FillEllipse = PainterFillEllipse;
    painter.FillPolygon = PainterFillPolygon;
    painter.LockPixels = PainterLockPixels;
    painter.UnlockPixels = PainterUnlockPixels;
    painter.Dc = painter.WindowDc = dc;
    // The inverse of the origin above: client y 26 becomes 26 + 46 - 26 = 46. The clip is
    // therefore in the widgets' own coordinates, and an update that touches nothing skips the
    // widget tree but still reaches EndPaint.
    const WidgetRect clip = RectOffset({ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right,
                                        ps.rcPaint.bottom},
                                       AsWidget(window)->Left, AsWidget(window)->Top - shift);
    if (!RectEmpty(clip)) {
        WidgetPaint(window, &painter, &clip);
        // A widget may have returned with the pixels still locked. Setting the count to 1 makes
        // this single unlock the last one, however deep the locks were nested, before the device
        // context is given back.
        if (painter.LockCount != 0) {
            painter.LockCount = 1;
            PainterUnlockPixels(&painter);
        }
    }
    host::EndPaint(handle, &ps);
}

// --- Storage cards ---

void WpCardChange(Node* window, host::LPARAM lParam) {
    // A removal is not announced at once: its path is stored and TIMER_CARD started. Only when
    // 2000 ms pass without an insertion does WpCardTimer tell the handler. Another removal in that
    // time replaces the stored path and starts the delay again.
    NativeWindowNode* n = AsNative(window);
    host::HWND handle = WindowHandle(window);
    const auto* notify = reinterpret_cast<const host::FILECHANGENOTIFY*>(lParam);
    if (!notify)
        return;
    const long event = notify->fci.wEventId;
    const WChar* path = notify->fci.dwItem1 ? notify->fci.dwItem1 : u"";
    if (event == long(host::SHCNE_MEDIAREMOVED) || event == long(host::SHCNE_DRIVEREMOVED)) {
        // The path must be copied because WindowProc frees the notification record as soon as this
        // function returns. If the allocation fails, CardPath is null and the timer later finds
        // nothing to announce.
        const size_t length = StrLen(path) + 1;
        WChar* copy = new (std::nothrow) WChar[length];
        if (copy)
            StrCopy(copy, length, path);
        delete[] n->CardPath;
        n->CardPath = copy;
        host::SetTimer(handle, TIMER_CARD, kWpCardDelayMs, nullptr);
    } else if (event == long(host::SHCNE_MEDIAINSERTED) || event == long(host::SHCNE_DRIVEADD)) {
        // The timer is stopped before CardPath is examined, so a removal that is being taken back
        // cannot still be announced. Without a stored path the insertion is a new card and the
        // handler hears of it at once.
        host::KillTimer(handle, TIMER_CARD);
        if (n->CardPath) {
            // A card put back within the delay is neither announced nor scanned again.
            delete[] n->CardPath;
            n->CardPath = nullptr;
        } else if (g_wpCardHandler) {
            g_wpCardHandler(path, 0);
        }
    }
}

void WpCardTimer(Node* window) {
    NativeWindowNode* n = AsNative(window);
    // System timers repeat until killed, so this makes the delay fire once.
    host::KillTimer(WindowHandle(window), TIMER_CARD);
    if (WChar* path = n->CardPath) {
        // The node gives up the path before the handler runs, and the copy is freed only
        // afterwards. A card message that arrives during the call can then store or delete a
        // CardPath without touching the string the handler is reading.
        n->CardPath = nullptr;
        if (g_wpCardHandler)
            g_wpCardHandler(path, 1);
        delete[] path;
    }
}

// --- Pop-ups ---

struct WpPopupSearch {
    Node* Window;
    host::HWND Own;
    host::HWND Found;
};

// EnumWindows visits top-level windows from the top of the Z order down, so reaching the own
// window means that nothing above it matched. FALSE ends the enumeration and TRUE goes on. The
// menu bar is left out, or it could pass for an open pop-up.
host::BOOL WpFindPopupStep(host::HWND h, host::LPARAM lParam) {
    auto* s = reinterpret_cast<WpPopupSearch*>(lParam);
    if (h == s->Own)
        return host::FALSE;   // below this window nothing counts
    if (!host::IsWindowVisible(h) || h == AsNative(s->Window)->MenuBar)
        return host::TRUE;
    WChar name[16] = {};
    // Menu windows are matched by class name, and only while PopupWait is set, which
    // WM_INITMENUPOPUP does. At other times a menu window counts only if this window is its parent
    // or owner.
    const bool menu = AsNative(s->Window)->PopupWait && host::GetClassNameW(h, name, 16) > 0 &&
                      StrCompareNoCaseAscii(name, u"MNU") == 0;
    if (host::GetParent(h) == s->Own || menu) {
        s->Found = h;
        return host::FALSE;
    }
    return host::TRUE;
}

// The open pop-up of the window: a visible window above it that it owns, or while a system
// menu is open, a menu window.
host::HWND WpFindPopup(Node* window) {
    WpPopupSearch s{window, WindowHandle(window), nullptr};
    // With a null handle the parent test in the step would match any visible window that has no
    // parent, so the search is not started.
    if (s.Own)
        host::EnumWindows(WpFindPopupStep, reinterpret_cast<host::LPARAM>(&s));
    return s.Found;
}

// Brings the hot keys back once the pop-up that suspended them is gone. The state is read again
// after registering: the timer stops only when it has become 1 or the window is inactive, so a
// registration that did not take effect is tried again on the next tick.
void WpPopupCheck(Node* window) {
    WindowNode* w = AsWindow(window);
    if (WpActive(window) && w->HotKeyState <= 0 && !WpFindPopup(window))
        HotKeysRegisterWhenReady(window, 1);
    if (w->HotKeyState > 0 || !WpActive(window)) {
        AsNative(window)->PopupWait = 0;
        host::KillTimer(WindowHandle(window), TIMER_POPUP);
    }
}

// --- Messages ---

void WpCreate(Node* window, host::HWND handle) {
    NativeWindowNode* n = AsNative(window);
    // From here on WindowProc finds the node through the handle; only WM_CREATE itself takes it
    // from the creation parameters. The steps below may send messages to this window and rely on
    // the link.
    WidgetAttachHandle(handle, window);
    AsWindow(window)->Handle = handle;
    // Created stays 0 while the menu bar is built, so WpMoveSize ignores move and size messages
    // sent during that time.
    n->Created = 0;
    delete n->Activation;
    // The structure must carry its own size before the shell uses it. A failed allocation is
    // tolerated: the activation and setting-change handlers both skip the shell call when
    // Activation is null.
    n->Activation = new (std::nothrow) host::SHACTIVATEINFO{};
    if (n->Activation)
        n->Activation->cbSize = sizeof(host::SHACTIVATEINFO);
    // The application window watches the storage cards for the media library.
    if (NodeIsA(window, CLASS_UIAP))
        LibrarySettingsAttachWindow(window);
    WindowUpdateMenuBar(window);
    if (!AsWindow(window)->Owner)
        RemoteBridgeSetControlsTarget(handle);
    n->Created = 1;
    WChar title[128] = {};
    NodeGet(window, UIWB_TITLE, title, sizeof(title));
    // A window without a title of its own shows the project name from the context's platform node.
    if (!title[0])
        NodeGet(ContextNode(NodeGetContext(window)), PLAT_PROJNAME, title, sizeof(title));
    host::SetWindowTextW(handle, title);
    // Adornments give the bar its close button. A window with an owner gets them on any screen,
    // one without an owner only where the screen is wider than 240 pixels: at exactly 240 it goes
    // without.
    if (n->CommandBar && n->MenuBar &&
        (AsWindow(window)->Owner || host::GetSystemMetrics(host::SM_CXSCREEN) > 240))
        host::CommandBar_AddAdornments(n->MenuBar, 0, 0);
    WindowUpdateShape(window);
}

// Steps that need the native window, such as leaving full screen, come before Handle is cleared.
// The node is not deleted here, so each freed or destroyed resource also has its field reset, and
// later code finds null instead of a dead handle.
void WpDestroy(Node* window, host::HWND handle) {
    NativeWindowNode* n = AsNative(window);
    NativeBackend& shell = NativeShell();
    if (shell.ChangeNotifyDeregister)
        reinterpret_cast<decltype(&host::SHChangeNotifyDeregister)>(shell.ChangeNotifyDeregister)(handle);
    WindowSetFullScreen(window, 0);
    if (n->MenuBar)
        host::DestroyWindow(n->MenuBar);
    n->MenuBar = nullptr;
    n->CommandBar = 0;
    n->CommandBarHeight = 0;
    if (n->PopupHandle)
        host::DestroyMenu(n->PopupHandle);
    n->PopupHandle = nullptr;
    AsWindow(window)->Handle = nullptr;
    n->Region = nullptr;   // went with the window
    delete[] n->CardPath;
    n->CardPath = nullptr;
    delete n->Activation;
    n->Activation = nullptr;
    // The shell record is shared by all windows. A pointer left here would have WpActivate use
    // this window for the task bar after its native window is gone.
    if (shell.TaskBarOwner == window)
        shell.TaskBarOwner = nullptr;
    ErrorTextRedirect(handle);
}

void WpMoveSize(Node* window, host::HWND handle, host::UINT message) {
    NativeWindowNode* n = AsNative(window);
    // Until WpCreate has finished, the bar and its height are not settled, and a rectangle
    // computed from them would be wrong.
    if (!n->Created)
        return;
    host::RECT client{};
    // The area is asked for afresh instead of being read from lParam, which means different things
    // in WM_MOVE and WM_SIZE. For a 240 by 320 client at the screen corner with a bar of 26, the
    // widget rectangle becomes (0, 26, 240, 320).
    host::GetClientRect(handle, &client);
    if (n->CommandBar && n->MenuBar && !WpFullScreen(window)) {
        if (message == host::WM_SIZE)
            host::MoveWindow(n->MenuBar, 0, 0, client.right, n->CommandBarHeight, host::TRUE);
        client.top += n->CommandBarHeight;
    }
    host::POINT origin{client.left, client.top};
    host::ClientToScreen(handle, &origin);
    // The old size has to be read before WidgetSetRect replaces it. A pure move keeps the region,
    // while a new size means its shape must be computed again.
    const int oldWidth = WidgetWidth(window), oldHeight = WidgetHeight(window);
    const WidgetRect rect{origin.x, origin.y, origin.x + (client.right - client.left),
                          origin.y + (client.bottom - client.top)};
    WidgetSetRect(window, &rect);
    if (n->Region && (WidgetWidth(window) != oldWidth || WidgetHeight(window) != oldHeight))
        WindowUpdateShape(window);
}

// Returns 0 when the message is finished and -1 when WindowProc should go on to the default
// handling. That handling gives the window the keyboard focus, and the resulting WM_SETFOCUS is
// what marks it active; only deactivation is done here.
host::LRESULT WpActivate(Node* window, host::HWND handle, host::WPARAM wParam, host::LPARAM lParam) {
    NativeBackend& shell = NativeShell();
    const bool active = (wParam & 0xFFFF) != 0;
    const uint32_t style = AsWindow(window)->Style;
    if (!active) {
        // An open pop-up or menu of this window is told to cancel, so that it does not stay open
        // over the window being activated.
        if (host::HWND popup = WpFindPopup(window))
            host::SendMessageW(popup, host::WM_CANCELMODE, 0, 0);
    } else {
        // The activation that follows a file request handed to the system's player is not ours.
        if (handle == WpMainWindow(window) && RemoteBridgeRecentHandover())
            return 0;
        if (!AsWindow(window)->Owner)
            RemoteBridgeSetTarget(handle);
        // A disabled window is waiting for one it runs modally. The first window on the desktop
        // that has a handle and names this one as Owner is brought forward instead, and the return
        // of 0 leaves the task bar and the player as they were.
        if (WidgetHas(window, WFLAG_DISABLED)) {
            for (Node* c = AsWindow(window)->Desktop ? WidgetFirstChild(AsWindow(window)->Desktop) : nullptr;
                 c; c = WidgetNext(c)) {
                if (c != window && NodeIsA(c, CLASS_UIWB) && AsWindow(c)->Handle &&
                    AsWindow(c)->Owner == window) {
                    host::SetForegroundWindow(WindowHandle(c));
                    break;
                }
            }
            return 0;
        }
        TaskBarAndSip(window, (style & (WSTYLE_WINDOWED | WSTYLE_TASKBAR)) ? TASKBAR_SHOW : 0,
                      TASKBAR_SHOW);
    }
    if (shell.HandleActivate && !shell.TaskBarOwner && AsNative(window)->Activation)
        shell.HandleActivate(handle, wParam, lParam, AsNative(window)->Activation, 0);
    const bool main = handle == WpMainWindow(window);
    if (main) {
        WpPlayerSet(PLAY_FOREGROUND, active ? 1 : 0);
        if (!active) {
            WpPlayerSet(PLAY_FULLSCREEN, 0);
            DisplaySetPower(1, 0);
        }
    }
    // lParam names the window on the other side of the switch, or null when there is none to name.
    // If it is not one of the program's windows, the program as a whole is going to the background
    // or coming back; a switch between its own windows skips this.
    auto other = reinterpret_cast<host::HWND>(lParam);
    if (!other || !WpIsProgramWindow(other)) {
        if (!active) {
            host::HWND mainHandle = WpMainWindow(window);
            Node* mainNode = mainHandle ? WindowFromHandle(mainHandle, nullptr) : nullptr;
            // A main window that is already closed does not put the player into background play.
            // Its hot keys are still requested with -1, the state for background use.
            if (!mainNode || !WidgetHas(mainNode, WFLAG_CLOSED))
                WpPlayerSet(PLAY_BACKGROUND, 1);
            if (mainNode)
                HotKeysRegisterWhenReady(mainNode, -1);
            if (Node* owner = shell.TaskBarOwner)
                TaskBarAndSip(owner, TASKBAR_SHOW, TASKBAR_SHOW);
        } else {
            WpPlayerSet(PLAY_BACKGROUND, 0);
        }
    }
    if (!active)
        WindowSetActive(window, 0);
    return -1;   // on to the default handling
}

void WpSetFocus(Node* window, host::HWND handle) {
    if (!AsWindow(window)->Owner)
        RemoteBridgeSetTarget(handle);
    // The focus also returns here from a control inside the window, and WpKillFocus left the
    // window active in that case, so there is nothing to do again.
    if (WpActive(window))
        return;
    if (!WidgetHas(window, WFLAG_DIALOG))
        TaskBarAndSip(window, 0, SIP_SHOW);
    WindowSetActive(window, 1);
    // A result of 1 means clipping is still on, for example because something covers the video.
    // The timer then keeps trying to turn it off.
    if (PlayerClipping(window, 0))
        host::SetTimer(handle, TIMER_CLIPPING, kWpTimerMs, nullptr);
    else if (handle == WpMainWindow(window))
        host::UpdateWindow(handle);
}

void WpKillFocus(Node* window, host::HWND handle, host::HWND gaining) {
    // The focus moving to a control inside the window changes nothing.
    if (gaining && host::IsChild(handle, gaining))
        return;
    // This must come before the visibility test: PlayerVideoVisible answers 1 for an active
    // window, so asking first would never turn clipping on here.
    WindowSetActive(window, 0);
    if (!PlayerVideoVisible(window)) {
        PlayerClipping(window, 1);
        host::KillTimer(handle, TIMER_CLIPPING);
    }
}

// WM_COPYDATA: the text as a terminated copy of exactly cbData bytes (whole characters), so
// that a sender that left the terminator out cannot make us read past its data.
host::LRESULT WpCopyData(Node* window, host::LPARAM lParam) {
    const auto* data = reinterpret_cast<const host::COPYDATASTRUCT*>(lParam);
    if (!data)
        return 1;
    // An odd trailing byte is dropped: 7 bytes make 3 characters. A null data pointer counts as
    // empty text, and the event is still sent with an empty string.
    const size_t chars = data->lpData ? data->cbData / sizeof(WChar) : 0;
    WChar* copy = new (std::nothrow) WChar[chars + 1];
    if (!copy)
        return 0;
    if (chars)
        memcpy(copy, data->lpData, chars * sizeof(WChar));
    copy[chars] = 0;
    // Handed-over command lines go to the debug log, so that a hand-over can be followed.
    host::OutputDebugLine(("command line: " + host::Utf16ToUtf8(copy)).c_str());
    WidgetEvent(window, WEVENT_COMMANDLINE, reinterpret_cast<intptr_t>(copy), nullptr);
    delete[] copy;
    return 1;
}

void WpCommand(Node* window, host::HWND handle, host::WPARAM wParam, host::LPARAM lParam) {
    const unsigned code = unsigned(wParam >> 16) & 0xFFFF;
    auto child = reinterpret_cast<host::HWND>(lParam);
    // Codes above 1 are notifications from a child control. Codes 0 and 1 come from menus and
    // accelerators, so they go on to the item lookup below.
    if (code > 1 && child && host::GetParent(child) == handle) {
        Node* node = WidgetFromHandle(child);
        // The node comes from the child's handle and may have been deleted since, so it is looked
        // up among the live nodes before NodeIsA reads it.
        if (node && WpLiveNode(NodeGetContext(window), node) && NodeIsA(node, CLASS_UIGD))
            WidgetEvent(node, WEVENT_NOTIFY, intptr_t(code), nullptr);
        return;
    }
    const unsigned id = unsigned(wParam) & 0xFFFF;
    // Menu items are looked up first, so an item that has number 1 or 2 is pushed and does not act
    // as OK or Cancel.
    if (Node* item = MenuCommandItem(window, int(id)))
        ButtonPush(item);
    else if (id == 2)
        NodeSet(window, UIWB_CANCEL, nullptr, 0);
    else if (id == 1)
        NodeSet(window, UIWB_OK, nullptr, 0);
    // A command often means that a menu has just closed, so clipping and hot keys are put right
    // now instead of at the next timer tick.
    if (WpActive(window)) {
        PlayerClipping(window, 0);
        WpPopupCheck(window);
    }
}

}  // namespace

// Passes WM_SIZE so that the menu bar is stretched along with the widget rectangle. Nothing
// happens before the window has a handle and its creation is complete.
void WindowTakeClientArea(Node* window) {
    if (host::HWND handle = WindowHandle(window))
        WpMoveSize(window, handle, host::WM_SIZE);
}

void StorageCardSetHandler(StorageCardChangedFn handler) { g_wpCardHandler = handler; }

// An active window answers 1 even without a player. Otherwise the player's PLAY_SHOWINBACK
// decides, and no player means 0.
int PlayerVideoVisible(Node* window) {
    if (WpActive(window))
        return 1;
    Node* player = WpPlayer();
    return player ? NodeGetInt(player, PLAY_SHOWINBACK, 0) : 0;
}

namespace {

struct WpOverlapSearch {
    host::HWND Own;
    host::RECT Area;
    bool Found;
};

// Looks for any visible window above the own one that overlaps the area, whichever program it
// belongs to. The comparisons are strict, so touching edges do not count: a window starting at x
// 240 leaves a video that ends at 240 uncovered.
host::BOOL WpOverlapStep(host::HWND h, host::LPARAM lParam) {
    auto* s = reinterpret_cast<WpOverlapSearch*>(lParam);
    if (h == s->Own)
        return host::FALSE;
    host::RECT r{};
    if (host::IsWindowVisible(h) && host::GetWindowRect(h, &r) && r.left < s->Area.right &&
        s->Area.left < r.right && r.top < s->Area.bottom && s->Area.top < r.bottom) {
        s->Found = true;
        return host::FALSE;
    }
    return host::TRUE;
}

}  // namespace

// Asks for clipping on or off and returns the state that results, which can be 1 although 0 was
// asked for. Only the main window controls it; other windows, or a missing player, get 0.
int PlayerClipping(Node* window, int on) {
    on = on != 0;
    host::HWND handle = WindowHandle(window);
    if (!handle || handle != WpMainWindow(window))
        return 0;
    Node* player = WpPlayer();
    if (!player)
        return 0;
    if (NodeGetInt(player, PLAY_CLIPPING, 0) == on)
        return on;
    // Before clipping goes off, the area of a shown video is checked for windows above it. In full
    // screen the check is skipped and clipping goes off directly.
    if (!on && !WpFullScreen(window)) {
        auto* p = reinterpret_cast<PlayerNode*>(player);
        PlayerViewportRecord info{};
        if (p->ViewportInfo)
            p->ViewportInfo(p, &info);
        else
            PlayerViewportInfo(p, &info);
        if (info.VideoShown) {
            const Rect& v = info.Viewport;
            WpOverlapSearch s{handle, {v.x, v.y, v.x + v.width, v.y + v.height}, false};
            host::EnumWindows(WpOverlapStep, reinterpret_cast<host::LPARAM>(&s));
            if (s.Found)
                return 1;   // something covers the video: clipping stays on
        }
    }
    NodeSetInt(player, PLAY_CLIPPING, on);
    // The timer runs only while clipping is on and the video may be seen: each tick tries to turn
    // clipping off again. Once that succeeds the last branch stops it.
    if (on && PlayerVideoVisible(window))
        host::SetTimer(handle, TIMER_CLIPPING, kWpTimerMs, nullptr);
    else
        host::KillTimer(handle, TIMER_CLIPPING);
    return on;
}

host::LRESULT WindowProc(host::HWND handle, host::UINT message, host::WPARAM wParam,
                         host::LPARAM lParam) {
    Node* node = nullptr;
    if (message == host::WM_CREATE) {
        const auto* create = reinterpret_cast<const host::CREATESTRUCTW*>(lParam);
        node = create ? static_cast<Node*>(create->lpCreateParams) : nullptr;
    } else {
        node = WidgetFromHandle(handle);
    }
    // Messages that arrive before WM_CREATE find no attached node and get the system's default
    // treatment. Below, a case that breaks goes on to key translation and the default handling,
    // while a case that returns ends the message.
    if (!node || !NodeIsA(node, CLASS_UIW_))
        return host::DefWindowProcW(handle, message, wParam, lParam);
    switch (message) {
    case host::WM_CREATE:
        WpCreate(node, handle);
        break;
    case host::WM_DESTROY:
        WpDestroy(node, handle);
        break;
    case host::WM_MOVE:
    case host::WM_SIZE:
        WpMoveSize(node, handle, message);
        break;
    case host::WM_ACTIVATE:
        if (WpActivate(node, handle, wParam, lParam) == 0)
            return 0;
        break;
    case host::WM_SETFOCUS:
        WpSetFocus(node, handle);
        break;
    case host::WM_KILLFOCUS:
        WpKillFocus(node, handle, reinterpret_cast<host::HWND>(wParam));
        break;
    case host::WM_PAINT:
        WpPaint(node, handle);
        return 0;
    case host::WM_CLOSE:
        WindowOnClose(node);
        // Returning here keeps the default handling from destroying the native window itself;
        // closing is left to WindowOnClose.
        return 0;
    case MSG_SETTINGCHANGE: {
        NativeBackend& shell = NativeShell();
        if (shell.HandleSettingChange && !shell.TaskBarOwner && AsNative(node)->Activation)
            shell.HandleSettingChange(handle, wParam, lParam, AsNative(node)->Activation);
        if (wParam == kWpSettingsReset)
            WidgetEvent(node, WEVENT_SETTINGSRESET, 0, nullptr);
        break;
    }
    case host::WM_CANCELMODE:
        WindowCancelPen(node);
        PlayerClipping(node, 1);
        // State 0 takes the hot keys away while a menu or other modal state may be open.
        // TIMER_POPUP leads to WpPopupCheck, which registers them again.
        HotKeysRegisterWhenReady(node, 0);
        host::SetTimer(handle, TIMER_POPUP, kWpTimerMs, nullptr);
        break;
    case host::WM_SETCURSOR: {
        // The cursor over the widget under the pen, as of the last pen position.
        PenEvent pen{AsNative(node)->PenX, AsNative(node)->PenY - WpCommandBarShift(node), 0, 0};
        // WM_SETCURSOR has no pen position, hence the stored one. Returning 1 tells the system
        // that the cursor is set, so the default handling does not replace it.
        if (WindowPenEvent(node, WEVENT_CURSOR, &pen))
            return 1;
        break;
    }
    case host::WM_COPYDATA:
        return WpCopyData(node, lParam);
    case host::WM_COMMAND:
        WpCommand(node, handle, wParam, lParam);
        break;
    case host::WM_TIMER:
        switch (wParam) {
        case TIMER_CLIPPING:
            if (PlayerVideoVisible(node))
                PlayerClipping(node, 0);
            break;
        case TIMER_POPUP:
            WpPopupCheck(node);
            break;
        case TIMER_CARD:
            WpCardTimer(node);
            break;
        case TIMER_IDLE:
            IdleRun(AsWindow(node)->Desktop);
            break;
        default:
            // Timer numbers not reserved by the window belong to timers kept elsewhere, and
            // TimerFire finds them by handle and number.
            TimerFire(handle, wParam);
            break;
        }
        return 0;
    case host::WM_INITMENUPOPUP:
        PlayerClipping(node, 1);
        MenuBarRefresh(node);
        HotKeysRegisterWhenReady(node, 0);
        AsNative(node)->PopupWait = 1;
        host::SetTimer(handle, TIMER_POPUP, kWpTimerMs, nullptr);
        break;
    case host::WM_CTLCOLOREDIT: {
        // A child with a style: its colours, and its background brush. A style without a
        // background (a text meant to lie over what is beneath it) cannot paint the box: the box
        // keeps its own colours, so that its text stays readable on its own background.
        Node* child = WidgetFromHandle(reinterpret_cast<host::HWND>(lParam));
        Node* style = nullptr;
        // The order of these tests matters: the child must be known as live before its style is
        // read, and the style must be of the right class before its colours are.
        if (child && WpLiveNode(NodeGetContext(node), child) &&
            NodeGet(child, UICO_STYLE, &style, sizeof(style)) == 0 && style && NodeIsA(style, CLASS_UISY) &&
            AsStyle(style)->BackColor != STYLE_NO_COLOR) {
            auto dc = reinterpret_cast<host::HDC>(wParam);
            host::SetTextColor(dc, AsStyle(style)->Color);
            host::SetBkColor(dc, AsStyle(style)->BackColor);
            return host::LRESULT(StyleGetBrush(style));
        }
        break;
    }
    case host::WM_MOUSEMOVE:
        AsNative(node)->PenX = int16_t(lParam & 0xFFFF);
        AsNative(node)->PenY = int16_t((lParam >> 16) & 0xFFFF);
        WpPen(node, WEVENT_PENMOVE, wParam, lParam, 0);
        break;
    case host::WM_LBUTTONDOWN:
    case host::WM_LBUTTONDBLCLK:
        return WpButtonDown(node, handle, wParam, lParam, host::MK_LBUTTON,
                            message == host::WM_LBUTTONDBLCLK ? 0x2 : 0);
    case host::WM_RBUTTONDOWN:
    case host::WM_RBUTTONDBLCLK:
        return WpButtonDown(node, handle, wParam, lParam, host::MK_RBUTTON,
                            message == host::WM_RBUTTONDBLCLK ? 0x8 : 0);
    case host::WM_MBUTTONDOWN:
    case host::WM_MBUTTONDBLCLK:
        return WpButtonDown(node, handle, wParam, lParam, host::MK_MBUTTON,
                            message == host::WM_MBUTTONDBLCLK ? 0x8 : 0);
    // Unlike presses, releases reach the widgets even while the window is inactive, so a press
    // begun earlier can still be ended.
    case host::WM_LBUTTONUP:
    case host::WM_RBUTTONUP:
    case host::WM_MBUTTONUP:
        WpPen(node, WEVENT_PENUP, wParam, lParam, 0);
        return 0;
    case host::WM_MOUSEWHEEL:
        if (WpActive(node)) {
            DisplaySetPower(1, 0);
            WpPen(node, WEVENT_WHEEL, wParam, lParam, 0);
        }
        host::SetForegroundWindow(handle);
        return 0;
    case host::WM_HOTKEY:
        return WpHotKey(node, handle, wParam, lParam);
    case MSG_TASKBAR_HIDE:
        if (!(AsWindow(node)->Style & (WSTYLE_WINDOWED | WSTYLE_TASKBAR))) {
            NativeShell().TaskBarOwner = nullptr;
            TaskBarAndSip(node, 0, TASKBAR_SHOW);
        }
        break;
    case MSG_POPUP_ENDED:
        if (AsWindow(node)->PopupEnded) {
            // The flag and the menu are cleared before the notification, so a listener that opens
            // another pop-up in response does not have it wiped afterwards.
            AsWindow(node)->PopupEnded = 0;
            AsWindow(node)->PopupMenu = nullptr;
            NodeNotify(node, UIWB_POPUPMENU);
        }
        break;
    case MSG_NODE_NOTIFY:
        return ContextHandleNotifyMessage(NodeGetContext(node), wParam, lParam);
    case MSG_ERROR_TEXT:
        ErrorTextShowPosted(node, wParam, lParam);
        return 0;
    case MSG_CARD_CHANGE:
        WpCardChange(node, lParam);
        if (NativeShell().ChangeNotifyFree)
            reinterpret_cast<decltype(&host::SHChangeNotifyFree)>(NativeShell().ChangeNotifyFree)(
                reinterpret_cast<host::FILECHANGENOTIFY*>(lParam));
        return 0;
    default:
        break;
    }
    // A key that was already offered to the widgets must not be offered again, or one press would
    // act twice. A translated key ends here; the rest goes to the system.
    if (!WindowKeyAlreadyOffered(handle, message, wParam, lParam) &&
        WindowTranslateKey(handle, message, wParam, lParam, nullptr))
        return 0;
    return host::DefWindowProcW(handle, message, wParam, lParam);
}
