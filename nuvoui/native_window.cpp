// UIW_: the native window's class and the window operations that touch the platform:
// creation of the native window, full screen, the task bar and input panel, capture, shape,
// rotation, activation, hot-key registration, all-keys mode and the shell menu bar.
#include "nuvoui/native_window.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "host/os/system_info.h"
#include "host/window/menu.h"
#include "host/window/window_paint.h"
#include "nuvoui/bitmap.h"
#include "nuvoui/desktop.h"
#include "nuvoui/hotkey.h"
#include "nuvoui/keys.h"
#include "nuvoui/library/library_settings.h"
#include "nuvoui/menu.h"
#include "nuvoui/remote_bridge.h"
#include "nuvoui/style.h"
#include "nuvoui/timer.h"
#include "platform/display_power.h"
#include "runtime/errors.h"

namespace {

// The vtable of the class above UIW_. The overrides here do the platform part and pass on through
// it, as calling the window's own slot would re-enter them.
const WindowVtable* NwSuper(Node* window) {
    return reinterpret_cast<const WindowVtable*>(NodeGetSuper(window, CLASS_UIW_));
}

bool NwFullScreen(Node* window) { return WidgetHas(window, WFLAG_FULLSCREEN); }

// --- Creation ---

int NwCreate(Node* window) {
    // Soft keys are the default wherever the shell can make a menu bar. The bindings must
    // therefore be in place before the first window node is created.
    if (NativeShell().CreateMenuBar)
        AsWindow(window)->Style |= WSTYLE_SOFTKEY;
    return 0;
}

// Derives the native style from the node's own style bits and its owner. WS_VISIBLE is part of
// each variant, which is why NwStart has to hide an invisible window itself. The frame needs both
// WINDOWED and CAPTION. NwAdjustStyle uses the same function, so creation and later changes agree.
host::DWORD NwStyle(Node* window) {
    const WindowNode* w = AsWindow(window);
    host::DWORD style;
    if (w->Style & WSTYLE_CHILD)
        style = host::WS_CHILD | host::WS_VISIBLE;
    else
        style = w->Owner ? host::WS_POPUP | host::WS_VISIBLE : host::WS_VISIBLE;
    if ((w->Style & WSTYLE_WINDOWED) && (w->Style & WSTYLE_CAPTION))
        style |= host::WS_OVERLAPPEDWINDOW;
    return style;
}

struct NwGeometry {
    int X, Y, Width, Height;
};

// A Windowed window: its layout values with the frame's margins, half the screen and centred
// where a value is missing.
NwGeometry NwWindowedGeometry(Node* window, host::DWORD style, host::DWORD exStyle) {
    // Adjusting an empty rectangle yields the margins alone, with left and top negative. A border
    // of 4 and a caption of 20 give {-4, -24, 4, 4}, hence a frame width of 8 and a height of 28.
    host::RECT frame{0, 0, 0, 0};
    host::AdjustWindowRectEx(&frame, style, host::FALSE, exStyle);
    const int frameWidth = frame.right - frame.left, frameHeight = frame.bottom - frame.top;
    const LayoutValues v = WidgetGetLayout(window, UIGD_EDGES);
    const int screenWidth = host::GetSystemMetrics(host::SM_CXSCREEN);
    const int screenHeight = host::GetSystemMetrics(host::SM_CYSCREEN);
    // Far is the right or bottom value. When it is of the same kind as near, the size is their
    // difference; otherwise far is itself the size. With near at 10, far at 210 and a margin of 8
    // the result is 208. The fallback already means the outer size, so it gets no margin.
    const auto extent = [](int near, int far, int fallback, int margin) {
        if (!far)
            return fallback;
        const int size = LayoutKind(far) == LayoutKind(near) ? LayoutOffset(far) - LayoutOffset(near)
                                                             : LayoutOffset(far);
        return size + margin;
    };
    NwGeometry g{};
    g.Width = extent(v.V[0], v.V[2], screenWidth / 2, frameWidth);
    g.Height = extent(v.V[1], v.V[3], screenHeight / 2, frameHeight);
    // The sizes come first because centring needs them: a width of 240 on a screen of 480 puts X
    // at 120. A given position is moved out by the negative margin, so that the client area and
    // not the frame lands on it.
    g.X = v.V[0] ? frame.left + LayoutOffset(v.V[0]) : (screenWidth - g.Width) / 2;
    g.Y = v.V[1] ? frame.top + LayoutOffset(v.V[1]) : (screenHeight - g.Height) / 2;
    return g;
}

// Any other: the work area, ending above a shell menu bar that exists.
NwGeometry NwWorkAreaGeometry(Node* window) {
    // Filled with the whole screen beforehand, so that a failing work area query still leaves a
    // usable rectangle.
    host::RECT work{0, 0, host::GetSystemMetrics(host::SM_CXSCREEN),
                    host::GetSystemMetrics(host::SM_CYSCREEN)};
    host::SystemParametersInfoW(host::SPI_GETWORKAREA, 0, &work, 0);
    const NativeWindowNode* n = AsNative(window);
    host::RECT bar;
    // Only the shell's bar is a window outside this one; a command bar lies within it and takes
    // nothing from the work area. With a bar starting at 294 and a work area ending at 320, the
    // window ends at 294.
    if (n->MenuBar && !n->CommandBar && host::GetWindowRect(n->MenuBar, &bar) && bar.top < work.bottom)
        work.bottom = bar.top;
    // The shell's task bar windows do not exist here: nothing to extend over.
    return {work.left, work.top, work.right - work.left, work.bottom - work.top};
}

// Creates the native window unless one exists, then lets the base class start. When creation fails
// the base Start is not reached, so nothing is left half started.
int NwStart(Node* window) {
    WindowNode* w = AsWindow(window);
    NativeBackend& shell = NativeShell();
    if (!w->Handle) {
        const host::DWORD style = NwStyle(window);
        // The OK button in the caption belongs to owned windows, and is asked for only where
        // aygshell is loaded.
        const host::DWORD exStyle = w->Owner && shell.AygShell ? host::WS_EX_CAPTIONOKBTN : 0;
        const NwGeometry g = (w->Style & WSTYLE_WINDOWED) ? NwWindowedGeometry(window, style, exStyle)
                                                         : NwWorkAreaGeometry(window);
        WidgetNode* wn = AsWidget(window);
        wn->Left = wn->Top = wn->Right = wn->Bottom = 0;
        const WChar* title = NodeGetClassString(window, CLASS_STRING_NAME);
        host::HWND parent = w->Owner ? WindowHandle(w->Owner) : nullptr;
        // The node goes along as the creation parameter, so the window procedure can learn it from
        // the creation messages, which arrive before this call returns a handle.
        host::HWND handle = host::CreateWindowExW(exStyle, shell.ClassName, title ? title : u"", style,
                                                  g.X, g.Y, g.Width, g.Height, parent, nullptr,
                                                  shell.Instance, window);
        if (!handle)
            return ERR_INVALIDDATA;
        // The system places a new window without telling it: take the client area now.
        WindowTakeClientArea(window);
        // The creation style asked for a visible window, so an invisible one must be hidden
        // explicitly. An owned window is shown without being brought to the foreground.
        if (WidgetHas(window, WFLAG_VISIBLE)) {
            host::ShowWindow(handle, host::SW_SHOW);
            if (!w->Owner)
                host::SetForegroundWindow(handle);
        } else {
            host::ShowWindow(handle, host::SW_HIDE);
        }
        // Posted rather than sent, so it is handled only when messages are next fetched, after
        // this start has finished.
        host::PostMessageW(handle, MSG_TASKBAR_HIDE, 0, 0);
        if (WidgetHas(window, WFLAG_DISABLED))
            host::EnableWindow(handle, host::FALSE);
    }
    return NwSuper(window)->Base.Start(window);
}

// The closed flag goes first so that whatever runs during the stop can see it. The native window
// is destroyed last, and its handle is read only after the base Stop, which may already have
// changed it.
void NwStop(Node* window) {
    AsWidget(window)->Flags |= WFLAG_CLOSED;
    NwSuper(window)->Base.Stop(window);
    if (host::HWND handle = WindowHandle(window))
        host::DestroyWindow(handle);
}

// The native side follows focus, visibility and disabling through the same handler as native child
// controls. The base class then sees the event too, and its result is the one returned.
int NwEvent(Node* window, int event, intptr_t arg, void* extra) {
    if (host::HWND handle = WindowHandle(window))
        NativeChildEvent(window, handle, event, arg, extra);
    return NwSuper(window)->Base.Event(window, event, arg, extra);
}

// A null rectangle means the whole client area. While UpdateLock is above zero the request is
// dropped here.
void NwInvalidate(Node* window, const WidgetRect* rect) {
    host::HWND handle = WindowHandle(window);
    if (!handle || AsWindow(window)->UpdateLock > 0)
        return;
    if (!rect) {
        host::InvalidateRect(handle, nullptr, host::FALSE);
        return;
    }
    // Window coordinates to client coordinates: below a command bar when not full screen.
    const int shift = NwFullScreen(window) ? 0 : AsNative(window)->CommandBarHeight;
    // With a command bar 24 high, rows 0 to 10 of the window are client rows 24 to 34. NwScroll
    // shifts its rectangle the same way.
    const host::RECT r{rect->Left, rect->Top + shift, rect->Right, rect->Bottom + shift};
    host::InvalidateRect(handle, &r, host::FALSE);
}

// --- Slots 22-40 ---

int NwClose(Node* window) {
    // Posting returns at once, so the window still exists when the caller goes on; the closing
    // happens when the message is handled.
    if (host::HWND handle = WindowHandle(window))
        host::PostMessageW(handle, host::WM_CLOSE, 0, 0);
    return 0;
}

int NwScroll(Node* window, const WidgetRect* rect, int dx, int dy) {
    host::HWND handle = WindowHandle(window);
    if (!handle)
        return 0;
    const int shift = NwFullScreen(window) ? 0 : AsNative(window)->CommandBarHeight;
    host::RECT r{};
    if (rect)
        r = {rect->Left, rect->Top + shift, rect->Right, rect->Bottom + shift};
    // Without a rectangle the whole client area moves. SW_INVALIDATE marks the uncovered strip for
    // repainting, which would otherwise keep its old pixels.
    host::ScrollWindowEx(handle, dx, dy, rect ? &r : nullptr, nullptr, nullptr, nullptr,
                         host::SW_INVALIDATE);
    return 0;
}

// The desktop child with a native window that this window owns.
Node* NwOwnedWindow(Node* window) {
    Node* desktop = AsWindow(window)->Desktop;
    if (!desktop)
        return nullptr;
    // The first match in the child list is returned, so with several owned windows the order of
    // the list decides.
    for (Node* c = WidgetFirstChild(desktop); c; c = WidgetNext(c))
        if (c != window && NodeIsA(c, CLASS_UIWB) && AsWindow(c)->Handle && AsWindow(c)->Owner == window)
            return c;
    return nullptr;
}

// Makes the window active and, with toFront, brings it forward. Since a disabled window cannot
// take input, the search then moves to a window it owns: if A and B are disabled, A owns B and B
// owns C, then C is activated. The limit of 32 steps ends the search should ownership ever form a
// ring.
int NwActivate(Node* window, int toFront) {
    if (!WindowHandle(window))
        return 0;
    Node* chosen = window;
    if (toFront) {
        for (int depth = 0; depth < 32 && WidgetHas(chosen, WFLAG_DISABLED); ++depth) {
            Node* owned = NwOwnedWindow(chosen);
            if (!owned)
                break;
            chosen = owned;
        }
        host::SetForegroundWindow(WindowHandle(chosen));
    }
    host::SetActiveWindow(WindowHandle(chosen));
    return 0;
}

// Paints what is pending now instead of when the queue runs empty. The menu bar is a window of its
// own and needs its own call.
int NwUpdateNow(Node* window) {
    if (host::HWND handle = WindowHandle(window))
        host::UpdateWindow(handle);
    if (host::HWND bar = AsNative(window)->MenuBar)
        host::UpdateWindow(bar);
    return 0;
}

// Widgets have no native window of their own, so the native capture is held by this window while
// the base class records which widget it is for. The old capture is released before the new widget
// is recorded; a null widget only releases.
int NwSetCapture(Node* window, Node* widget) {
    WindowNode* w = AsWindow(window);
    if (w->Capture == widget)
        return 0;
    if (w->Capture)
        host::ReleaseCapture();
    NwSuper(window)->SetCapture(window, widget);
    if (widget)
        if (host::HWND handle = WindowHandle(window))
            host::SetCapture(handle);
    return 0;
}

// Only a Windowed window without a caption is shaped; others keep the form the system gives them.
int NwUpdateShape(Node* window) {
    NativeWindowNode* n = AsNative(window);
    const uint32_t style = AsWindow(window)->Style;
    host::HWND handle = WindowHandle(window);
    if (!handle || !(style & WSTYLE_WINDOWED) || (style & WSTYLE_CAPTION))
        return 0;
    // The window takes the region it is given (and frees it): the old one is its own.
    n->Region = nullptr;
    host::HRGN region = nullptr;
    WindowBuildShapeRegion(WidgetFirstChild(window), 0, 0, WidgetWidth(window),
                           WidgetHeight(window), &region);
    // Children that give no region leave the full rectangle, which also replaces an earlier shape.
    if (!region)
        region = host::CreateRectRgn(0, 0, WidgetWidth(window), WidgetHeight(window));
    if (!region)
        return ERR_OUTOFMEMORY;
    // The region was built in widget coordinates, but the system measures it from the window's
    // outer corner. With the outer corner at (100, 100), the client origin at (104, 130) and a
    // command bar 20 high, it moves by (4, 50).
    host::RECT outer{};
    host::POINT client{0, 0};
    host::GetWindowRect(handle, &outer);
    host::ClientToScreen(handle, &client);
    const int shift = NwFullScreen(window) ? 0 : n->CommandBarHeight;
    host::OffsetRgn(region, client.x - outer.left, client.y - outer.top + shift);
    // The system owns the region only after a successful call. In the other case it still belongs
    // to this function and must be deleted here.
    if (NativeShell().SetWindowRgn && NativeShell().SetWindowRgn(handle, region, host::TRUE))
        n->Region = region;
    else
        host::DeleteObject(region);
    return 0;
}

// Returns 1 only when a rotation was cached and the fresh one differs. With -1 cached there is
// nothing to compare, so the answer is 0. The cache is emptied before the rotation is asked for,
// and so no longer holds the old value by then.
int NwCheckRotation(Node* window) {
    Context* ctx = NodeGetContext(window);
    const int cached = ctx->RotationCache;
    ctx->RotationCache = -1;
    const int fresh = DisplayGetRotation();
    return cached != -1 && cached != fresh ? 1 : 0;
}

// The wish is stored even without a native window; the system is told only when there is one.
int NwSetAllKeys(Node* window, int on) {
    NativeWindowNode* n = AsNative(window);
    n->AllKeys = on != 0;
    if (!WindowHandle(window))
        return 0;
    Node* desktop = AsWindow(window)->Desktop;
    DeskNode* desk = desktop && NodeIsA(desktop, CLASS_DESK) ? AsDesk(desktop) : nullptr;
    // Another window holds the keys now. Switching off here must not take them away from it.
    if (!on && desk && desk->AllKeysHolder && desk->AllKeysHolder != window)
        return 0;
    if (NativeShell().AllKeys)
        NativeShell().AllKeys(on ? host::TRUE : host::FALSE);
    // The headset's keys follow the window that takes every key, else the application window.
    Node* app = desk ? desk->Desktop.AppWindow : nullptr;
    if (on || app)
        RemoteBridgeSetTarget(on ? WindowHandle(window) : WindowHandle(app));
    // The holder is what the check above relies on, so it changes together with the system's
    // state.
    if (desk)
        desk->AllKeysHolder = on ? window : nullptr;
    return 0;
}

// Relies on the codes from KEY_ACTION to KEY_DOWN being contiguous: a key code placed between them
// would count as navigation too.
int NwIsNavigationKey(Node*, const KeyEvent* key) {
    const uint32_t code = key->Key;
    return (code >= KEY_ACTION && code <= KEY_DOWN) || code == KEY_ENTER ? 1 : 0;
}

// Marks a hot key as registered. It shares the widget's Flags with the WFLAG bits, so no flag may
// use the same bit.
constexpr uint32_t kHotKeyRegistered = 0x40000000;

// Brings the system's registration in line with the hot key's present state. A visible, enabled
// key with a code is registered, while one that has become hidden, skipped, disabled or empty is
// withdrawn.
int NwRegisterHotKey(Node* window, Node* hotkey) {
    HotKeyFields f{};
    if (!hotkey || !HotKeyReadFields(hotkey, &f))
        return 0;
    const bool usable = WidgetHas(hotkey, WFLAG_VISIBLE) &&
                        !WidgetHas(hotkey, WFLAG_SKIP | WFLAG_DISABLED) && f.Key;
    host::HWND handle = WindowHandle(window);
    if (!usable) {
        // The mark goes even when the window has no handle, so that a later usable state starts
        // afresh.
        if (WidgetHas(hotkey, kHotKeyRegistered)) {
            AsWidget(hotkey)->Flags &= ~kHotKeyRegistered;
            if (handle)
                host::UnregisterHotKey(handle, f.Id);
        }
        return 0;
    }
    if (!handle)
        return 0;
    AsWidget(hotkey)->Flags |= kHotKeyRegistered;
    // MOD_KEYUP asks for a message at the release as well as at the press.
    host::UINT mods = host::MOD_KEYUP;
    if (f.Key & KEYMOD_SHIFT)
        mods |= host::MOD_SHIFT;
    if (f.Key & KEYMOD_ALT)
        mods |= host::MOD_ALT;
    if (f.Key & KEYMOD_CTRL)
        mods |= host::MOD_CONTROL;
    if (f.Key & KEYMOD_WIN)
        mods |= host::MOD_WIN;
    // The program's key code is turned back into a native one; zero means there is no mapping, and
    // the code is used as it is.
    host::UINT vk = KeyRemapReverse(f.Key & 0xFFFF);
    if (!vk)
        vk = f.Key & 0xFFFF;
    // For the application keys the Windows modifier is flipped, not added: a key without
    // KEYMOD_WIN gets MOD_WIN, and one with it loses it.
    if (vk >= host::VK_APP1 && vk <= host::VK_APP15)
        mods ^= host::MOD_WIN;
    // Frees the combination from a holder in the system first, as RegisterHotKey fails on one
    // already taken. It is named here without MOD_KEYUP.
    if (NativeShell().UnregisterFunc1)
        NativeShell().UnregisterFunc1(mods & ~host::MOD_KEYUP, vk);
    host::RegisterHotKey(handle, f.Id, mods, vk);
    return 0;
}

// Does nothing for a key never registered, so it may be called more than once. The mark is cleared
// even if the fields can't be read, but the system needs the Id to drop the key.
int NwUnregisterHotKey(Node* window, Node* hotkey) {
    HotKeyFields f{};
    if (!hotkey || !WidgetHas(hotkey, kHotKeyRegistered))
        return 0;
    AsWidget(hotkey)->Flags &= ~kHotKeyRegistered;
    if (HotKeyReadFields(hotkey, &f))
        if (host::HWND handle = WindowHandle(window))
            host::UnregisterHotKey(handle, f.Id);
    return 0;
}

// The shell menu bar of a window without menu items: the soft-key bar of resource 110 with
// SoftKey, else an empty bar; the Back key overridden for an owned window. Without the shell's
// bar no command bar is made (there is no menu to put in it).
constexpr host::UINT kMenuBarSoftKeys = 110;
// Must equal the first command of the menu bar resources, whose buttons are numbered in steps of
// two: button 0 is 40120, button 1 is 40122. Buttons are addressed by these commands below.
constexpr int kMenuBarFirstCommand = 40120;

// Serves both kinds of bar. The bar goes before PopupHandle, the menu a command bar displays. With
// everything zeroed the next update makes a new bar, and the coordinate shifts for a command bar
// vanish.
void NwReleaseMenuBar(NativeWindowNode* n) {
    if (n->MenuBar)
        host::DestroyWindow(n->MenuBar);
    n->MenuBar = nullptr;
    n->CommandBar = 0;
    n->CommandBarHeight = 0;
    n->MenuBarCount = 0;
    n->MenuBarMask = 0;
    if (n->PopupHandle)
        host::DestroyMenu(n->PopupHandle);
    n->PopupHandle = nullptr;
}

// The visible items of the window's current menu in child-list order.
std::vector<Node*> NwBarItems(Node* window) {
    // The child list runs against document order, so the document's first item is the last element
    // here. Without a current menu the list is empty.
    std::vector<Node*> items;
    Node* menu = WindowCurrentMenu(window);
    for (Node* c = menu ? WidgetFirstChild(menu) : nullptr; c; c = WidgetNext(c))
        if (MenuItemIsShown(c))
            items.push_back(c);
    return items;
}

// The shell bar's button labels and sub-menus: the document's first item is button 0.
void NwFillShellBar(Node* window, const std::vector<Node*>& items, int count) {
    NativeWindowNode* n = AsNative(window);
    // Buttons without an item get a blank label, so a text from an earlier menu does not stay.
    // With one item on a soft-key bar this is button 1, command 40122.
    const int buttons = int(host::SendMessageW(n->MenuBar, host::TB_BUTTONCOUNT, 0, 0));
    char16_t blank[] = u" ";
    for (int i = int(items.size()); i < buttons; ++i) {
        host::TBBUTTONINFOW bi{};
        bi.cbSize = sizeof(bi);
        bi.dwMask = host::TBIF_TEXT;
        bi.pszText = blank;
        host::SendMessageW(n->MenuBar, host::TB_SETBUTTONINFOW, kMenuBarFirstCommand + 2 * i, host::LPARAM(&bi));
    }
    // On this platform type with a system version below 500, labels are centred by filling them
    // with spaces to a fixed width.
    const bool pad = NodeGetContext(window)->Platform.Type == 2 &&
                     NodeGetContext(window)->Platform.OsVersion < 500;
    // One counter runs through all the sub-menus of the bar, so that numbering does not begin
    // again with each button.
    int nextId = MENU_BAR_FIRST_ID;
    Node* desktop = AsWindow(window)->Desktop;
    const int small = desktop && WidgetHas(desktop, WFLAG_SMALLSCREEN) ? 1 : 0;
    // Both limits are needed: a soft-key bar always counts two buttons, even when the menu has one
    // item or none.
    for (int index = 0; index < count && index < int(items.size()); ++index) {
        // Reads the list from its end: of three items, index 0 takes items[2], the document's
        // first.
        Node* item = items[items.size() - 1 - size_t(index)];
        const int command = kMenuBarFirstCommand + 2 * index;
        WChar label[MENU_TEXT_CHARS + 1] = {};
        MenuItemText(item, label, MENU_TEXT_CHARS + 1, 0);
        WChar padded[40] = {};
        if (pad) {
            const int width = WidgetHas(window, WFLAG_DIALOG) ? 28 : 32;
            const int length = int(StrLen(label));
            // Half the free space goes in front: a label of 4 in a width of 32 gets 14 spaces
            // before it, and the loop below adds 14 behind. A label as long as the width or longer
            // gets none.
            const int side = length < width ? (width - length) / 2 : 0;
            for (int i = 0; i < side; ++i)
                padded[i] = u' ';
            StrConcat(padded, 40, label);
            for (int i = int(StrLen(padded)); i < width && i < 39; ++i)
                padded[i] = u' ';
        }
        host::TBBUTTONINFOW bi{};
        bi.cbSize = sizeof(bi);
        bi.dwMask = host::TBIF_TEXT;
        bi.pszText = pad ? padded : label;
        host::SendMessageW(n->MenuBar, host::TB_SETBUTTONINFOW, command, host::LPARAM(&bi));
        AsMenu(item)->Index = index;
        // An item without visible sub-items takes the button's own command, which ties a press of
        // that button to the item.
        if (!MenuHasVisibleItems(item)) {
            AsMenu(item)->CommandId = command;
            continue;
        }
        // The sub-menu belongs to the bar, so it is emptied and refilled in place rather than
        // replaced. A button that yields no sub-menu is left as it is.
        auto sub = reinterpret_cast<host::HMENU>(
            host::SendMessageW(n->MenuBar, host::SHCMBM_GETSUBMENU, 0, host::LPARAM(command)));
        if (!sub)
            continue;
        // Deleting position 0 each time works because the remaining entries move up.
        while (host::GetMenuItemCount(sub) > 0)
            host::DeleteMenu(sub, 0, host::MF_BYPOSITION);
        AsMenu(item)->CommandId = command;
        MenuBuild(item, 0, small, 0, &sub, &nextId, index, 0);
    }
}

// The resource's eight drop-downs: those beyond the items go, and an item without sub-items
// becomes a plain button.
void NwTrimDropDowns(NativeWindowNode* n, const std::vector<Node*>& items, int count) {
    // Buttons are removed from the right, so the positions still to be visited do not move.
    const int buttons = int(host::SendMessageW(n->MenuBar, host::TB_BUTTONCOUNT, 0, 0));
    for (int i = buttons - 1; i >= count; --i)
        host::SendMessageW(n->MenuBar, host::TB_DELETEBUTTON, host::WPARAM(i), 0);
    for (int index = 0; index < count; ++index) {
        if (MenuHasVisibleItems(items[items.size() - 1 - size_t(index)]))
            continue;
        // A button can't simply change from drop-down to plain here, so it is removed and a new
        // one put in the same position. It keeps its command, by which NwFillShellBar finds it
        // afterwards.
        host::SendMessageW(n->MenuBar, host::TB_DELETEBUTTON, host::WPARAM(index), 0);
        host::TBBUTTON button{host::I_IMAGENONE, kMenuBarFirstCommand + 2 * index,
                              host::TBSTATE_ENABLED,
                              host::BYTE(host::TBSTYLE_BUTTON | host::TBSTYLE_AUTOSIZE), 0, -1};
        host::SendMessageW(n->MenuBar, host::TB_INSERTBUTTON, host::WPARAM(index),
                           host::LPARAM(&button));
    }
}

// Makes the shell's menu bar for count items (mask: which have visible sub-items), from the
// soft-key resource that mask names or from the drop-down one; the window ends above it.
void NwCreateShellBar(Node* window, const std::vector<Node*>& items, bool softKey, int count,
                      uint32_t mask) {
    NativeWindowNode* n = AsNative(window);
    host::HWND handle = WindowHandle(window);
    NativeBackend& shell = NativeShell();
    // Released before the new bar is made. If the shell then refuses, MenuBar stays null and the
    // caller can turn to a command bar.
    NwReleaseMenuBar(n);
    host::SHMENUBARINFO info{};
    const bool smartphone = NodeGetContext(window)->Platform.Type == 3;
    // The structure's size tells the shell which fields it may read. Platforms other than type 3
    // get the shorter form, ending before clrBk.
    info.cbSize = smartphone ? sizeof(info) : offsetof(host::SHMENUBARINFO, clrBk);
    info.hwndParent = handle;
    info.hInstRes = shell.Instance;
    // The mask selects among 110 to 113: mask 2 gives 112, whose second button opens a menu.
    // Without soft keys resource 114 supplies the drop-downs, and with no items an empty bar needs
    // no resource.
    if (softKey)
        info.nToolBarId = kMenuBarSoftKeys + mask;
    else if (count > 0)
        info.nToolBarId = kMenuBarSoftKeys + 4;
    else
        info.dwFlags |= host::SHCMBF_EMPTYBAR;
    if (!WidgetHas(window, WFLAG_DIALOG))
        info.dwFlags |= host::SHCMBF_HIDESIPBUTTON;
    if (!shell.CreateMenuBar(&info) || !info.hwndMB)
        return;
    n->MenuBar = info.hwndMB;
    n->MenuBarCount = count;
    n->MenuBarMask = mask;
    host::RECT bar{}, own{};
    host::GetWindowRect(n->MenuBar, &bar);
    host::GetWindowRect(handle, &own);
    // The window is shortened only if the bar starts inside it. A window from 26 to 320 with a bar
    // at 294 becomes 268 high. A bar beginning at or above the window's top would leave no height,
    // so it is ignored.
    if (bar.top < own.bottom && bar.top > own.top)
        host::SetWindowPos(handle, nullptr, 0, 0, own.right - own.left, bar.top - own.top,
                           host::SWP_NOMOVE | host::SWP_NOZORDER | host::SWP_NOACTIVATE);
    if (AsWindow(window)->Owner)
        host::SendMessageW(n->MenuBar, host::SHCMBM_OVERRIDEKEY, host::VK_TBACK, 0x30003);
    if (!softKey)
        NwTrimDropDowns(n, items, count);
}

// The shell's menu bar over the window's bar items, made again when their count or their
// visible sub-items change; false when there is none.
bool NwShellMenuBar(Node* window, const std::vector<Node*>& items) {
    NativeWindowNode* n = AsNative(window);
    const bool softKey = (AsWindow(window)->Style & WSTYLE_SOFTKEY) != 0;
    int count = 0;
    uint32_t mask = 0;
    for (Node* item : items) {
        ++count;
        // The last item shifted in, the document's first, ends up in bit 0. If only the second of
        // two items has sub-items, the list runs second, first, and the mask is 2.
        mask = mask << 1 | (MenuHasVisibleItems(item) ? 1u : 0u);
    }
    // A soft-key bar has two buttons whatever the menu holds, and the low two bits belong to the
    // document's first two items. Of three items where only the first is plain, the mask 6 becomes
    // 2.
    if (softKey) {
        count = 2;
        mask &= 3;
    }
    // The bar is made again only when its structure changes. New labels and sub-menu contents go
    // into the existing bar below, which avoids replacing its window at each update.
    if (!n->MenuBar || count != n->MenuBarCount || mask != n->MenuBarMask)
        NwCreateShellBar(window, items, softKey, count, mask);
    if (!n->MenuBar)
        return false;
    NwFillShellBar(window, items, count);
    return true;
}

// A command bar holding the window's current menu as a native menu bar.
void NwCommandBarMenu(Node* window) {
    // Used when the shell supplies no bar. The native menu is built first, because whether a bar
    // is needed depends on it.
    NativeWindowNode* n = AsNative(window);
    Node* menu = WindowCurrentMenu(window);
    host::HMENU native = nullptr;
    int nextId = MENU_BAR_FIRST_ID;
    Node* desktop = AsWindow(window)->Desktop;
    const int small = desktop && WidgetHas(desktop, WFLAG_SMALLSCREEN) ? 1 : 0;
    if (menu) {
        MenuRefresh(menu, nullptr, nullptr);
        MenuBuild(menu, 0, small, 1, &native, &nextId, -1, 0);
    }
    if (!native) {
        // With nothing to show only a command bar is taken down; a shell bar is not this
        // function's to remove.
        if (n->MenuBar && n->CommandBar)
            NwReleaseMenuBar(n);
        return;
    }
    // The height stored here is what invalidation, scrolling and shaping add to vertical
    // positions, since the bar covers the top of the client area.
    if (!n->MenuBar) {
        n->MenuBar = host::CommandBar_Create(NativeShell().Instance, WindowHandle(window), 1000);
        n->CommandBar = n->MenuBar ? 1 : 0;
        n->CommandBarHeight = n->MenuBar ? host::CommandBar_Height(n->MenuBar) : 0;
    } else {
        // An existing command bar is reused: its old buttons go, from the right so that the
        // positions stay valid, and the new menu takes their place.
        for (int i = int(host::SendMessageW(n->MenuBar, host::TB_BUTTONCOUNT, 0, 0)) - 1; i >= 0; --i)
            host::SendMessageW(n->MenuBar, host::TB_DELETEBUTTON, host::WPARAM(i), 0);
    }
    if (!n->MenuBar) {
        // No bar took the menu, so it is still owned here and would leak.
        host::DestroyMenu(native);
        return;
    }
    host::CommandBar_InsertMenubarEx(n->MenuBar, nullptr, native, 0);
    host::CommandBar_Show(n->MenuBar, host::TRUE);
    // The previous menu is destroyed only after the bar shows the new one. PopupHandle owns the
    // new menu until the next update or NwReleaseMenuBar.
    if (n->PopupHandle)
        host::DestroyMenu(n->PopupHandle);
    n->PopupHandle = native;
    MenuUpdateStates(menu, native);
}

// Tries the shell's bar first and falls back to a command bar. Once a window has a command bar the
// shell is not asked again, so the two kinds never mix in the one MenuBar field.
int NwUpdateMenuBar(Node* window) {
    if (!WindowHandle(window))
        return 0;
    const std::vector<Node*> items = NwBarItems(window);
    bool made = false;
    if (NativeShell().CreateMenuBar && !AsNative(window)->CommandBar)
        made = NwShellMenuBar(window, items);
    if (!made)
        NwCommandBarMenu(window);
    return 0;
}

int NwPopupMenu(Node* window, Node* menu, WidgetPoint point, int horizontal, int vertical,
                const WidgetRect* anchor) {
    return MenuPopup(window, menu, point, horizontal, vertical, anchor);
}

int NwAdjustStyle(Node* window) {
    host::HWND handle = WindowHandle(window);
    if (!handle)
        return 0;
    const host::DWORD style = NwStyle(window);
    const host::DWORD frame = host::WS_OVERLAPPEDWINDOW;
    const host::LONG_PTR old = host::GetWindowLongW(handle, host::GWL_STYLE);
    // Only the frame bits are exchanged. The rest of the current style, such as the visible and
    // disabled state, is kept, as the node's style does not describe it.
    host::SetWindowLongW(handle, host::GWL_STYLE, (old & ~host::LONG_PTR(frame)) | (style & frame));
    // The system applies changed frame bits only when told of them; SWP_FRAMECHANGED does that
    // without moving or resizing the window.
    host::SetWindowPos(handle, nullptr, 0, 0, 0, 0,
                       host::SWP_NOMOVE | host::SWP_NOSIZE | host::SWP_NOZORDER |
                           host::SWP_NOACTIVATE | host::SWP_FRAMECHANGED);
    const uint32_t s = AsWindow(window)->Style;
    TaskBarAndSip(window, (s & (WSTYLE_WINDOWED | WSTYLE_TASKBAR)) ? TASKBAR_SHOW : 0, TASKBAR_SHOW);
    // The menu bar comes before the shape, because it can change CommandBarHeight, by which the
    // shape is shifted.
    WindowUpdateMenuBar(window);
    WindowUpdateShape(window);
    return 0;
}

// --- Parameters ---

int NwShowParam(Node* window, int id, const void* value, size_t size) {
    int on = 0;
    if (ParamCopyIn(&on, value, size) != 0)
        return ERR_INVALIDPARAM;
    host::HWND handle = WindowHandle(window);
    if (handle) {
        // Writing 0 restores the window (the host's command 13 would maximize it).
        const int command = !on ? host::SW_RESTORE
                                : id == UIWB_MINIMIZED ? host::SW_MINIMIZE : host::SW_MAXIMIZE;
        host::ShowWindow(handle, command);
    }
    NodeNotify(window, id);
    WindowUpdateShape(window);
    return 0;
}

}  // namespace

int NwSetFullScreen(Node* window, int on);

// One table registers several classes in a row, each closed by its base class. Slots not named for
// UIW_ come from UIWB. Both grips share GripEvent, which tells them apart by class.
const NodeMeta NativeWindowClassTable[] = {
    NM_CLASS(CLASS_UIW_),
    NM_SIZE(sizeof(NativeWindowNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"window"),
    NM_CREATE(NwCreate),
    NM_SLOT(WidgetVtable, Event, NwEvent),
    NM_SLOT(WidgetVtable, Start, NwStart),
    NM_SLOT(WidgetVtable, Stop, NwStop),
    NM_SLOT(WidgetVtable, InvalidateRect, NwInvalidate),
    NM_SLOT(WindowVtable, Run, WindowMessageLoop),
    NM_SLOT(WindowVtable, Close, NwClose),
    NM_SLOT(WindowVtable, SetFullScreen, NwSetFullScreen),
    NM_SLOT(WindowVtable, Scroll, NwScroll),
    NM_SLOT(WindowVtable, Activate, NwActivate),
    NM_SLOT(WindowVtable, UpdateNow, NwUpdateNow),
    NM_SLOT(WindowVtable, SetCapture, NwSetCapture),
    NM_SLOT(WindowVtable, UpdateShape, NwUpdateShape),
    NM_SLOT(WindowVtable, CheckRotation, NwCheckRotation),
    NM_SLOT(WindowVtable, UpdateMenuBar, NwUpdateMenuBar),
    NM_SLOT(WindowVtable, RegisterHotKey, NwRegisterHotKey),
    NM_SLOT(WindowVtable, UnregisterHotKey, NwUnregisterHotKey),
    NM_SLOT(WindowVtable, IsNavigationKey, NwIsNavigationKey),
    NM_SLOT(WindowVtable, SetAllKeys, NwSetAllKeys),
    NM_SLOT(WindowVtable, AdjustStyle, NwAdjustStyle),
    NM_SLOT(WindowVtable, PopupMenu, NwPopupMenu),
    NM_SET(UIWB_MINIMIZED, NwShowParam),
    NM_SET(UIWB_MAXIMIZED, NwShowParam),
    NM_END_NEXT(CLASS_UIWB),

    STYLE_CLASS_ENTRIES,
    NM_END_NEXT(CLASS_UIGD),

    NM_CLASS(CLASS_UIWM),
    NM_SIZE(sizeof(GripNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"winmove"),
    NM_SLOT(WidgetVtable, Event, GripEvent),
    NM_END_NEXT(CLASS_UIGD),

    NM_CLASS(CLASS_UIWS),
    NM_SIZE(sizeof(GripNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"winsize"),
    NM_SLOT(WidgetVtable, Event, GripEvent),
    NM_END_NEXT(CLASS_UIGD),

    TIMER_CLASSES(NM_END_NEXT),
    LIBRARY_SETTINGS_CLASS_ENTRIES,
};

// The argument what says which of the two to change and flags gives the new state. Passing 0 and
// SIP_SHOW hides the input panel and leaves the task bar alone.
void TaskBarAndSip(Node* window, int flags, int what) {
    NativeBackend& shell = NativeShell();
    if ((what & SIP_SHOW) && shell.SipShowIM)
        shell.SipShowIM((flags & SIP_SHOW) ? host::SIPF_ON : host::SIPF_OFF);
    if (!(what & TASKBAR_SHOW))
        return;
    // TaskBarOwner is the window for which the task bar is hidden, or null while it is shown. A
    // request that changes nothing returns early, but another window hiding it is passed on to the
    // shell.
    Node* owner = (flags & TASKBAR_SHOW) ? nullptr : window;
    if (shell.TaskBarOwner == owner)
        return;
    shell.TaskBarOwner = owner;
    // The shell's own task-bar windows do not exist here; the shell is told by SHFullScreen.
    if (shell.FullScreen && WindowHandle(window))
        shell.FullScreen(WindowHandle(window),
                         (flags & TASKBAR_SHOW) ? host::SHFS_SHOWTASKBAR : host::SHFS_HIDETASKBAR);
}

int NwSetFullScreen(Node* window, int on) {
    // Reduced to 0 or 1 so that it can be compared with the flag. A repeated request then returns
    // early, which keeps the paired calls below in balance.
    on = on != 0;
    if (int(NwFullScreen(window)) == on)
        return 0;
    NativeWindowNode* n = AsNative(window);
    NativeBackend& shell = NativeShell();
    host::HWND handle = WindowHandle(window);
    // Must be matched by WindowEndUpdate at the end, so no path between them may return.
    WindowBeginUpdate(window);
    const int screenWidth = host::GetSystemMetrics(host::SM_CXSCREEN);
    const int screenHeight = host::GetSystemMetrics(host::SM_CYSCREEN);
    if (on) {
        // Where the shell can't hide its task bar, the window must be topmost to cover it. Where
        // it can, the top of the normal order is enough.
        host::HWND z = host::HWND_TOPMOST;
        if (shell.FullScreen && handle) {
            shell.FullScreen(handle, host::SHFS_HIDETASKBAR | host::SHFS_HIDESIPBUTTON);
            z = host::HWND_TOP;
        }
        // The current mode is remembered before the optional "fullscreen" mode replaces it, so
        // that leaving can bring it back.
        AsWindow(window)->FullScreenMode = AsWindow(window)->CurrentMode;
        if (Node* full = WidgetFindChild(window, u"fullscreen", CLASS_UIMD, 0))
            NodeSet(window, UIWB_MODE, &full, sizeof(full));
        if (n->MenuBar)
            host::ShowWindow(n->MenuBar, host::SW_HIDE);
        // The rectangle and screen size are taken before the window is resized, since leaving full
        // screen computes the old place from them.
        host::RECT r{};
        if (handle)
            host::GetWindowRect(handle, &r);
        n->SavedRect[0] = int16_t(r.left);
        n->SavedRect[1] = int16_t(r.top);
        n->SavedRect[2] = int16_t(r.right);
        n->SavedRect[3] = int16_t(r.bottom);
        n->SavedScreenWidth = screenWidth;
        n->SavedScreenHeight = screenHeight;
        // Set before the resize, because the command bar's shift depends on this flag, and the
        // size messages already arrive during SetWindowPos.
        WidgetSetFlag(window, WFLAG_FULLSCREEN, 1);
        if (handle)
            host::SetWindowPos(handle, z, 0, 0, screenWidth, screenHeight, 0);
        // A window that already covered the screen gets no WM_SIZE, yet its client area now
        // takes in the hidden command bar's strip.
        WindowTakeClientArea(window);
        // The system counts these calls, so each hiding here needs exactly one showing on the way
        // out.
        host::ShowCursor(host::FALSE);
        KeyboardLightSet(0);
    } else {
        KeyboardLightSet(1);
        host::ShowCursor(host::TRUE);
        if (n->MenuBar)
            host::ShowWindow(n->MenuBar, host::SW_SHOWNA);
        WidgetSetFlag(window, WFLAG_FULLSCREEN, 0);
        // The right and bottom margins to the screen's edges stay as they were.
        const int right = n->SavedRect[2] + screenWidth - n->SavedScreenWidth;
        // If the screen was turned meanwhile, the saved edge moves along: a bottom of 294 on a
        // height of 320 becomes 214 on a height of 240, still 26 above the edge.
        const int bottom = n->SavedRect[3] + screenHeight - n->SavedScreenHeight;
        if (handle)
            host::SetWindowPos(handle, host::HWND_NOTOPMOST, n->SavedRect[0], n->SavedRect[1],
                               right - n->SavedRect[0], bottom - n->SavedRect[1], 0);
        // Likewise the command bar shown again takes its strip back without a change of size.
        WindowTakeClientArea(window);
        // The task bar comes back only if no window has it hidden through TaskBarAndSip.
        if (!shell.TaskBarOwner && shell.FullScreen && handle)
            shell.FullScreen(handle, host::SHFS_SHOWTASKBAR);
        if (Node* mode = AsWindow(window)->FullScreenMode) {
            // Cleared before the mode is set, so that anything the change sets off no longer finds
            // a mode waiting to be restored.
            AsWindow(window)->FullScreenMode = nullptr;
            NodeSet(window, UIWB_MODE, &mode, sizeof(mode));
        }
    }
    WindowEndUpdate(window);
    return 0;
}
