// The command bar and the shell's menu bar: one bar window with toolbar buttons, drawn by the
// host, whose drop-down buttons track their menus.
#include "host/window/input.h"
#include "host/window/shell_bar.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "host/os/module.h"
#include "host/window/gdi.h"
#include "host/window/menu_internal.h"

namespace host {

namespace {


// The kind decides the bar's height, the side of its dark edge line, whether menus open above or
// below it, and whether it answers hot keys.
enum class BarKind { Command, Menu };

struct BarButtonRecord {
    int Command = 0;
    std::u16string Text;
    BYTE State = TBSTATE_ENABLED;
    BYTE Style = TBSTYLE_BUTTON;
    uintptr_t Data = 0;
    // Null for a plain button. A button with a menu opens it when pressed and sends no command of
    // its own.
    HMENU Menu = nullptr;
    bool OwnsMenu = false;  // a menu bar's drop-down menu, destroyed with the button
};

// The state behind one bar window. It is shared so that a handler still running keeps the record
// alive when the window is destroyed under it.
struct BarRecord {
    BarKind Kind = BarKind::Command;
    HWND Parent = nullptr;  // receives the commands
    std::vector<BarButtonRecord> Buttons;
    bool CloseBox = false;
    bool SipButton = false;
    std::map<WPARAM, UINT> Overrides;  // SHMBOF_* per key
    // An index into Buttons, or -1 for none. It is also set while a button's menu is open, which
    // keeps the button drawn dark.
    int Pressed = -1;   // the button held by the pointer
    int Dpi = 96;
};

// Mutex guards the map alone, not the contents of the records.
struct ShellBarTable {
    std::mutex Mutex;
    std::map<HWND, std::shared_ptr<BarRecord>> ShellBars;
};

ShellBarTable& ShellBars()
{
    // Never destroyed, so a bar's late messages at exit still find the table.
    static ShellBarTable* const table = new ShellBarTable;
    return *table;
}

// Returns a shared reference taken under the lock, so the record stays valid after the lock is
// released. Null means that the window is no bar, is still being created or is already destroyed.
std::shared_ptr<BarRecord> ShellBarOf(HWND window)
{
    ShellBarTable& t = ShellBars();
    std::lock_guard<std::mutex> lock(t.Mutex);
    auto it = t.ShellBars.find(window);
    return it == t.ShellBars.end() ? nullptr : it->second;
}

// Converts a length at 96 dpi, and the 48 rounds to the nearest pixel: 7 at 120 dpi is 888 / 96,
// which gives 9.
int ShellScaled(int pixels, int dpi) { return (pixels * dpi + 48) / 96; }

int BarScreenDpi()
{
    HDC screen = GetDC(nullptr);
    // At least 1, so a device that reports 0 does not shrink every length to nothing.
    const int dpi = std::max(1, GetDeviceCaps(screen, LOGPIXELSY));
    ReleaseDC(nullptr, screen);
    return dpi;
}

int ShellBarHeight(const BarRecord& bar)
{
    return ShellScaled(bar.Kind == BarKind::Command ? 24 : 26, bar.Dpi);
}

// Measures with the same font and the same shown part of the label as ShellPaintBar, so that
// layout and drawing agree. A memory DC is enough, as nothing is drawn.
int ShellLabelWidth(const std::u16string& text)
{
    const std::u16string shown = MenuLabelOf(text).Left;
    if (shown.empty())
        return 0;
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    SIZE size{};
    GetTextExtentExPointW(dc, shown.data(), int(shown.size()), 0, nullptr, nullptr, &size);
    DeleteDC(dc);
    return size.cx;
}

// The buttons' places from the left; the close box and the input panel's button at the right.
struct ShellBarLayout {
    std::vector<RECT> Buttons;
    RECT Close{};
    RECT Sip{};
};

// Computes every place afresh from the window's size and the record. Painting, hit testing and
// ShellBarButtons all use it, so a tap lands on what is drawn; Buttons has one rectangle per
// button, in the same order.
ShellBarLayout ShellLayOutBar(HWND window, const BarRecord& bar)
{
    RECT client{};
    GetClientRect(window, &client);
    ShellBarLayout layout;
    const int h = client.bottom;
    LONG right = client.right;
    // The close box is a square at the right end, and the input panel's button then goes to the
    // left of it.
    if (bar.CloseBox) {
        layout.Close = RECT{right - h, 0, right, h};
        right -= h;
    }
    if (bar.SipButton) {
        const int w = ShellScaled(24, bar.Dpi);
        layout.Sip = RECT{right - w, 0, right, h};
    }
    // Each button as wide as its label (programs pad labels with blanks to widen their soft
    // keys); buttons that would run past the bar share its width in proportion instead.
    std::vector<int64_t> widths;
    int64_t total = 0;
    for (const BarButtonRecord& b : bar.Buttons) {
        // The label plus a margin on both sides, but never narrower than 24 pixels at 96 dpi.
        widths.push_back(std::max(ShellScaled(24, bar.Dpi), ShellLabelWidth(b.Text) + 2 * ShellScaled(6, bar.Dpi)));
        total += widths.back();
    }
    // What remains to the left of the right-hand boxes, held at zero when the window is narrower
    // than they are.
    const int64_t room = std::max<int64_t>(0, bar.SipButton ? layout.Sip.left : right);
    int64_t x = 0, before = 0;
    for (const int64_t natural : widths) {
        before += natural;
        // Scaling the running sum instead of each width keeps rounding errors from adding up, and
        // the last button ends exactly at room. Widths 100, 100 and 200 in a room of 240 end at
        // 60, 120 and 240.
        const int64_t end = total > room ? before * room / total : x + natural;
        layout.Buttons.push_back(RECT{LONG(x), 0, LONG(end), h});
        x = end;
    }
    return layout;
}

bool ShellInside(const RECT& r, LONG x, LONG y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Draws the whole client area back to front: the face, the edge line, the buttons and then the
// boxes at the right.
void ShellPaintBar(HWND window, const BarRecord& bar)
{
    HDC dc = GetDC(window);
    if (!dc)
        return;
    const ShellBarLayout layout = ShellLayOutBar(window, bar);
    RECT client{};
    GetClientRect(window, &client);
    HBRUSH face = GetStockObject(LTGRAY_BRUSH);
    HBRUSH dark = GetStockObject(DKGRAY_BRUSH);
    HBRUSH black = GetStockObject(BLACK_BRUSH);
    // Covers everything drawn before, which is why ShellRedraw can ask for no erasing.
    FillRect(dc, &client, face);
    // A line on the side that faces the window's contents.
    const RECT edge = bar.Kind == BarKind::Menu ? RECT{0, 0, client.right, 1}
                                                : RECT{0, client.bottom - 1, client.right, client.bottom};
    FillRect(dc, &edge, dark);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    SetBkMode(dc, TRANSPARENT);
    SIZE cell{};
    // One height, measured from a single letter, places all labels on the same line.
    GetTextExtentExPointW(dc, u"M", 1, 0, nullptr, nullptr, &cell);
    for (size_t i = 0; i < bar.Buttons.size(); ++i) {
        const BarButtonRecord& b = bar.Buttons[i];
        const RECT& r = layout.Buttons[i];
        const bool pressed = int(i) == bar.Pressed;
        if (pressed)
            FillRect(dc, &r, dark);
        // A disabled button is grey even when pressed; a pressed one turns white to stand out on
        // the dark fill.
        SetTextColor(dc, !(b.State & TBSTATE_ENABLED) ? RGB(128, 128, 128)
                         : pressed                    ? RGB(255, 255, 255)
                                                      : RGB(0, 0, 0));
        const std::u16string shown = MenuLabelOf(b.Text).Left;
        if (!shown.empty()) {
            // Centred: a label wider than its button keeps its middle, where a padded
            // label's word stands.
            const int x = int(r.left) + (int(r.right - r.left) - ShellLabelWidth(b.Text)) / 2;
            const int y = (int(r.bottom) - int(cell.cy)) / 2;
            // Clipped to the button, since a centred label that is too wide starts left of it and
            // would run into its neighbour.
            ExtTextOutW(dc, x, y, ETO_CLIPPED, &r, shown.data(), UINT(shown.size()), nullptr);
        }
    }
    if (bar.CloseBox) {
        // An X of two diagonals.
        const RECT& c = layout.Close;
        const int pad = ShellScaled(7, bar.Dpi);
        const int n = int(c.right - c.left) - 2 * pad;
        const int s = std::max(1, ShellScaled(1, bar.Dpi));
        // Each step puts one small square on both diagonals. At 96 dpi a box of 24 has pad 7, so
        // ten steps run from 7 to 16 on the way down from the left. A box too small for the
        // padding makes n negative and draws nothing.
        for (int i = 0; i < n; ++i) {
            const RECT a{c.left + pad + i, c.top + pad + i, c.left + pad + i + s, c.top + pad + i + s};
            const RECT d{c.right - pad - i - s, c.top + pad + i, c.right - pad - i, c.top + pad + i + s};
            FillRect(dc, &a, black);
            FillRect(dc, &d, black);
        }
    }
    if (bar.SipButton) {
        // A keyboard's outline.
        const RECT& k = layout.Sip;
        const int pad = ShellScaled(5, bar.Dpi);
        const RECT outer{k.left + pad, k.top + pad + 2, k.right - pad, k.bottom - pad - 2};
        const RECT inner{outer.left + 1, outer.top + 1, outer.right - 1, outer.bottom - 1};
        FillRect(dc, &outer, black);
        FillRect(dc, &inner, face);
    }
    ReleaseDC(window, dc);
}

// UpdateWindow paints at once instead of waiting for the message loop, so a pressed button shows
// before a menu or a command takes over.
void ShellRedraw(HWND window)
{
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
}

// Tracks a drop-down button's menu next to the bar, the button left out.
void ShellOpenDropDown(HWND window, BarRecord& bar, size_t index)
{
    const ShellBarLayout layout = ShellLayOutBar(window, bar);
    RECT r = layout.Buttons[index];
    POINT topLeft{r.left, r.top};
    POINT bottomRight{r.right, r.bottom};
    ClientToScreen(window, &topLeft);
    ClientToScreen(window, &bottomRight);
    // The button in screen coordinates is the area that the menu must not cover.
    TPMPARAMS params{sizeof(TPMPARAMS), RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y}};
    // A menu bar stands at the bottom of the work area, so its menus end at the button's top;
    // those of a command bar start at its bottom.
    const bool above = bar.Kind == BarKind::Menu;
    const HMENU menu = bar.Buttons[index].Menu;
    const HWND parent = bar.Parent;
    bar.Pressed = int(index);
    ShellRedraw(window);
    // Returns only when the menu has closed. The choice goes straight from the menu to the parent
    // as a command.
    TrackPopupMenuEx(menu, TPM_LEFTALIGN | TPM_VERTICAL | (above ? TPM_BOTTOMALIGN : TPM_TOPALIGN),
                     topLeft.x, above ? topLeft.y : bottomRight.y, parent, &params);
    // A command handled in the meantime may have destroyed the bar, so the window is checked
    // before it is drawn again. The caller's shared reference keeps bar itself valid.
    if (IsWindow(window)) {
        bar.Pressed = -1;
        ShellRedraw(window);
    }
}

// A button was tapped (or its soft key released).
void ShellActivate(HWND window, const std::shared_ptr<BarRecord>& bar, size_t index)
{
    // A soft key asks for button 0 or 1 without knowing how many there are.
    if (index >= bar->Buttons.size())
        return;
    const BarButtonRecord& b = bar->Buttons[index];
    if (!(b.State & TBSTATE_ENABLED))
        return;
    if (b.Menu) {
        ShellOpenDropDown(window, *bar, index);
        return;
    }
    // The identifier goes in the low word with a high word of 0, and the bar is named as the
    // sender. The parent may destroy the bar while handling this, so nothing after it touches the
    // window.
    SendMessageW(bar->Parent, WM_COMMAND, WPARAM(b.Command & 0xFFFF),
                 reinterpret_cast<LPARAM>(window));
}

// Tries the close box, then the input panel's button, then the bar's own buttons. One with a menu
// opens it at the press, while a plain one only darkens here and acts in ShellRelease.
void ShellPress(HWND window, const std::shared_ptr<BarRecord>& bar, LONG x, LONG y)
{
    const ShellBarLayout layout = ShellLayOutBar(window, *bar);
    if (bar->CloseBox && ShellInside(layout.Close, x, y)) {
        // Posted, not sent, so this handler is finished before the parent begins to close and
        // perhaps destroys the bar.
        PostMessageW(bar->Parent, WM_CLOSE, 0, 0);
        return;
    }
    if (bar->SipButton && ShellInside(layout.Sip, x, y)) {
        SIPINFO info{};
        // The size has to be filled in before the call, which uses it to recognise the structure.
        info.cbSize = sizeof(info);
        SipGetInfo(&info);
        // Toggles the panel by its present state.
        SipShowIM(info.fdwFlags & SIPF_ON ? SIPF_OFF : SIPF_ON);
        return;
    }
    for (size_t i = 0; i < layout.Buttons.size(); ++i) {
        if (!ShellInside(layout.Buttons[i], x, y) || !(bar->Buttons[i].State & TBSTATE_ENABLED))
            continue;
        if (bar->Buttons[i].Menu) {
            ShellActivate(window, bar, i);
        } else {
            bar->Pressed = int(i);
            ShellRedraw(window);
        }
        return;
    }
}

// Completes a tap. The command goes out only when the pointer is let go over the button that was
// pressed; anywhere else the press is dropped.
void ShellRelease(HWND window, const std::shared_ptr<BarRecord>& bar, LONG x, LONG y)
{
    const int pressed = bar->Pressed;
    if (pressed < 0)
        return;
    // Cleared before the button acts, so it does not stay dark while the parent handles the
    // command.
    bar->Pressed = -1;
    ShellRedraw(window);
    const ShellBarLayout layout = ShellLayOutBar(window, *bar);
    // The buttons may have changed since the press, so the index is checked against a fresh
    // layout.
    if (size_t(pressed) < layout.Buttons.size() && ShellInside(layout.Buttons[size_t(pressed)], x, y))
        ShellActivate(window, bar, size_t(pressed));
}

// WM_HOTKEY that reached a menu bar: the soft keys tap their buttons at the release, an
// overridden key with SHMBOF_NOTIFY goes to the bar's window, the Back key is otherwise
// handed to the focus window.
void ShellHotKey(HWND window, const std::shared_ptr<BarRecord>& bar, WPARAM wParam, LPARAM lParam)
{
    // WM_HOTKEY carries the key in the high word of lParam and the modifiers in the low word,
    // where the key-up flag is looked for too.
    const WPARAM key = WPARAM((lParam >> 16) & 0xFFFF);
    const bool release = (lParam & kShellModKeyUp) != 0;
    auto it = bar->Overrides.find(key);
    const UINT flags = it == bar->Overrides.end() ? 0 : it->second;
    // Tested before SHMBOF_NODEFAULT, so a key with both flags still reaches the parent. Either
    // flag alone also keeps the default action below from running.
    if (flags & SHMBOF_NOTIFY) {
        SendMessageW(bar->Parent, kShellHotKeyMessage, wParam, lParam);
        return;
    }
    if (flags & SHMBOF_NODEFAULT)
        return;
    // The first soft key taps button 0 and the second button 1. Acting only on release keeps one
    // stroke from counting twice.
    if ((key == VK_TSOFT1 || key == VK_TSOFT2) && release)
        ShellActivate(window, bar, key == VK_TSOFT1 ? 0 : 1);
    else if (key == VK_TBACK)
        SHSendBackToFocusWindow(kShellHotKeyMessage, wParam, lParam);
}

// Destroys only menus made for the button itself. Those that CommandBar_InsertMenubarEx attaches
// belong to the program's menu and must survive. index must be in range.
void ShellDropButton(BarRecord& bar, size_t index)
{
    if (bar.Buttons[index].OwnsMenu)
        DestroyMenu(bar.Buttons[index].Menu);
    bar.Buttons.erase(bar.Buttons.begin() + ptrdiff_t(index));
}

// Stops at the terminator or after kBarMostLabel characters, so an unterminated text cannot be
// read without end. A null pointer gives an empty label.
std::u16string ShellBoundedText(const char16_t* text)
{
    std::u16string out;
    for (size_t i = 0; text && text[i] && i < kBarMostLabel; ++i)
        out += text[i];
    return out;
}

// Answers the toolbar messages and returns -1 for others, which ShellBarProc passes to the default
// procedure. None of the handled messages returns -1 itself.
LRESULT ShellToolbarMessage(HWND window, BarRecord& bar, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case TB_INSERTBUTTON: {
        const auto* b = reinterpret_cast<const TBBUTTON*>(lParam);
        if (!b)
            return FALSE;
        BarButtonRecord record;
        record.Command = b->idCommand;
        record.State = b->fsState;
        record.Style = b->fsStyle;
        record.Data = b->dwData;
        // Values below 0x10000 are not pointers, and such a button is left without a label.
        if (b->iString >= 0x10000)
            record.Text = ShellBoundedText(reinterpret_cast<const char16_t*>(b->iString));
        // The button starts with an empty menu of its own, which the program can fetch with
        // SHCMBM_GETSUBMENU and fill.
        if (b->fsStyle & TBSTYLE_DROPDOWN) {
            record.Menu = CreatePopupMenu();
            record.OwnsMenu = record.Menu != nullptr;
        }
        // A position past the end appends the button.
        const size_t at = std::min<size_t>(wParam, bar.Buttons.size());
        bar.Buttons.insert(bar.Buttons.begin() + ptrdiff_t(at), std::move(record));
        ShellRedraw(window);
        return TRUE;
    }
    case TB_DELETEBUTTON:
        if (wParam >= bar.Buttons.size())
            return FALSE;
        ShellDropButton(bar, wParam);
        ShellRedraw(window);
        return TRUE;
    case TB_BUTTONCOUNT:
        return LRESULT(bar.Buttons.size());
    case TB_SETBUTTONINFOW: {
        const auto* info = reinterpret_cast<const TBBUTTONINFOW*>(lParam);
        if (!info || info->cbSize != sizeof(TBBUTTONINFOW))
            return FALSE;
        // wParam is a command identifier here, not a position; the first button that has it is
        // changed.
        auto it = std::find_if(bar.Buttons.begin(), bar.Buttons.end(),
                               [&](const BarButtonRecord& b) { return b.Command == int(wParam); });
        if (it == bar.Buttons.end())
            return FALSE;
        // Only the fields named in dwMask are taken over, and the rest keep their values.
        if (info->dwMask & TBIF_TEXT)
            it->Text = ShellBoundedText(info->pszText);
        if (info->dwMask & TBIF_STATE)
            it->State = info->fsState;
        if (info->dwMask & TBIF_STYLE)
            it->Style = info->fsStyle;
        if (info->dwMask & TBIF_COMMAND)
            it->Command = info->idCommand;
        if (info->dwMask & TBIF_LPARAM)
            it->Data = info->lParam;
        ShellRedraw(window);
        return TRUE;
    }
    default:
        return -1;
    }
}

LRESULT ShellBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // This reference keeps the record alive to the end of the message, even when handling it
    // destroys the window and removes the table's entry.
    std::shared_ptr<BarRecord> bar = ShellBarOf(window);
    // Messages sent during creation arrive before ShellMakeBar has stored the record, and the last
    // ones come after WM_DESTROY has removed it.
    if (!bar)
        return DefWindowProcW(window, message, wParam, lParam);
    // Each half is sign-extended, so a pointer left of the window gives -1 and not 65535.
    const LONG x = LONG(int16_t(lParam & 0xFFFF));
    const LONG y = LONG(int16_t((lParam >> 16) & 0xFFFF));
    switch (message) {
    case WM_PAINT:
        ShellPaintBar(window, *bar);
        // ShellPaintBar draws through GetDC, which does not clear the update region; without this
        // call WM_PAINT would keep coming.
        ValidateRect(window, nullptr);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        ShellPress(window, bar, x, y);
        return 0;
    case WM_LBUTTONUP:
        ShellRelease(window, bar, x, y);
        return 0;
    case kShellHotKeyMessage:
        if (bar->Kind == BarKind::Menu)
            ShellHotKey(window, bar, wParam, lParam);
        return 0;
    case SHCMBM_GETSUBMENU:
        // lParam is the button's command identifier. The answer is 0 both for an unknown button
        // and for one without a menu.
        for (const BarButtonRecord& b : bar->Buttons)
            if (b.Command == int(lParam))
                return reinterpret_cast<LRESULT>(b.Menu);
        return 0;
    case SHCMBM_OVERRIDEKEY: {
        const UINT mask = UINT(lParam & 0xFFFF);
        const UINT bits = UINT((lParam >> 16) & 0xFFFF);
        UINT& flags = bar->Overrides[wParam];
        // Only the bits in the mask change: flags 1 with mask 3 and bits 2 become 2. A key seen
        // for the first time starts from 0.
        flags = (flags & ~mask) | (bits & mask);
        return TRUE;
    }
    case WM_DESTROY: {
        // Releases the menus that the bar owns while the record is still at hand, from the last
        // button to the first so that none has to be moved.
        while (!bar->Buttons.empty())
            ShellDropButton(*bar, bar->Buttons.size() - 1);
        ShellBarTable& t = ShellBars();
        std::lock_guard<std::mutex> lock(t.Mutex);
        t.ShellBars.erase(window);
        return 0;
    }
    default: {
        const LRESULT result = ShellToolbarMessage(window, *bar, message, wParam, lParam);
        return result == -1 ? DefWindowProcW(window, message, wParam, lParam) : result;
    }
    }
}

bool ShellRegisterBarClass()
{
    // Registered once, at the first bar, even when several threads ask together. A failure is
    // remembered and not tried again.
    static const bool registered = [] {
        const WNDCLASSW wc{ShellBarProc, u"ShellBar"};
        return RegisterClassW(&wc) != 0;
    }();
    return registered;
}

// Completes the record, creates the window and only then enters the record in the table, as the
// handle is not known before. On failure the record is dropped without destroying its menus, which
// is left to the caller.
HWND ShellMakeBar(BarKind kind, HWND parent, DWORD style, RECT r, uintptr_t id,
             std::shared_ptr<BarRecord> record)
{
    if (!ShellRegisterBarClass())
        return nullptr;
    record->Kind = kind;
    record->Parent = parent;
    record->Dpi = BarScreenDpi();
    HWND window = CreateWindowExW(0, u"ShellBar", nullptr, style, r.left, r.top, r.right - r.left,
                                  r.bottom - r.top, parent, reinterpret_cast<HMENU>(id), nullptr,
                                  nullptr);
    if (!window)
        return nullptr;
    {
        ShellBarTable& t = ShellBars();
        std::lock_guard<std::mutex> lock(t.Mutex);
        t.ShellBars[window] = std::move(record);
    }
    // Any painting during creation went to the default procedure, so a visible bar is drawn now
    // that its record can be found.
    if (style & WS_VISIBLE)
        ShellRedraw(window);
    return window;
}

// Keeps the CommandBar calls from acting on a menu bar, whose window belongs to the same class.
std::shared_ptr<BarRecord> ShellCommandBarOf(HWND bar)
{
    std::shared_ptr<BarRecord> record = ShellBarOf(bar);
    return record && record->Kind == BarKind::Command ? record : nullptr;
}

// The buttons of a menu-bar resource; false when it is missing or malformed.
bool ShellReadMenuBarResource(UINT id, std::vector<BarButtonRecord>* buttons)
{
    HRSRC found = FindResourceW(id, kMenuBarResourceType);
    const auto* data = static_cast<const uint8_t*>(LoadResource(found));
    const DWORD size = SizeofResource(found);
    MENUBAR_RESOURCE head{};
    if (!data || size < sizeof(head))
        return false;
    std::memcpy(&head, data, sizeof(head));
    // The count is limited first, which keeps the multiplication small, and the size check then
    // ensures that every button lies inside the resource.
    if (head.ButtonCount > kMenuBarMostButtons ||
        size < sizeof(head) + head.ButtonCount * sizeof(MENUBAR_RESOURCE_BUTTON))
        return false;
    for (DWORD i = 0; i < head.ButtonCount; ++i) {
        MENUBAR_RESOURCE_BUTTON b{};
        // Copied out because the bytes of a resource need not be aligned for the structure.
        std::memcpy(&b, data + sizeof(head) + i * sizeof(b), sizeof(b));
        BarButtonRecord record;
        record.Command = int(b.Command);
        size_t n = 0;
        // A label that fills its whole array has no terminator, so the length is limited by the
        // array.
        while (n < std::size(b.Label) && b.Label[n])
            ++n;
        record.Text.assign(b.Label, n);
        if (b.DropDown) {
            record.Style = TBSTYLE_DROPDOWN;
            record.Menu = CreatePopupMenu();
            record.OwnsMenu = record.Menu != nullptr;
        }
        buttons->push_back(std::move(record));
    }
    return true;
}

}  // namespace

HWND CommandBar_Create(void*, HWND parent, int id)
{
    if (!IsWindow(parent))
        return Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
    RECT client{};
    GetClientRect(parent, &client);
    auto record = std::make_shared<BarRecord>();
    // Worked out here because ShellMakeBar sets the record's Dpi only later; 24 must match the
    // height that ShellBarHeight gives for a command bar.
    const int height = ShellScaled(24, BarScreenDpi());
    return ShellMakeBar(BarKind::Command, parent, WS_CHILD | WS_VISIBLE,
                   RECT{0, 0, client.right, height}, uintptr_t(id), std::move(record));
}

BOOL CommandBar_InsertMenubarEx(HWND bar, void* instance, HMENU menu, WORD button)
{
    std::shared_ptr<BarRecord> record = ShellCommandBarOf(bar);
    std::vector<MenuItemView> items;
    // Menus are accepted only by handle, so an instance to load one from is refused. Taking the
    // snapshot before any button is dropped leaves the bar unchanged on failure.
    if (!record || instance || !MenuSnapshot(menu, &items))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    // Buttons from the given position on are replaced: with four buttons and button 1, the first
    // stays and three go.
    while (record->Buttons.size() > button)
        ShellDropButton(*record, record->Buttons.size() - 1);
    for (const MenuItemView& item : items) {
        if (item.Separator)
            continue;
        BarButtonRecord b;
        b.Command = int(item.Id);
        b.Text = item.Text;
        b.State = item.Grayed ? 0 : TBSTATE_ENABLED;
        b.Style = item.SubMenu ? TBSTYLE_DROPDOWN : TBSTYLE_BUTTON;
        // OwnsMenu stays false, since the submenu is still part of the program's menu.
        b.Menu = item.SubMenu;
        record->Buttons.push_back(std::move(b));
    }
    ShellRedraw(bar);
    return TRUE;
}

BOOL CommandBar_Show(HWND bar, BOOL show)
{
    if (!ShellCommandBarOf(bar))
        return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // Shown without being activated, so the focus stays where it was.
    ShowWindow(bar, show ? SW_SHOWNA : SW_HIDE);
    if (show)
        ShellRedraw(bar);
    return TRUE;
}

// Derived from the kind and the screen's dpi, not from the window, so a hidden bar answers the
// same. 0 when the handle is not a command bar.
int CommandBar_Height(HWND bar)
{
    std::shared_ptr<BarRecord> record = ShellCommandBarOf(bar);
    return record ? ShellBarHeight(*record) : 0;
}

// Both flag arguments are ignored; the close box is the one adornment added, and calling again
// changes nothing.
BOOL CommandBar_AddAdornments(HWND bar, DWORD, DWORD)
{
    std::shared_ptr<BarRecord> record = ShellCommandBarOf(bar);
    if (!record)
        return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    record->CloseBox = true;
    ShellRedraw(bar);
    return TRUE;
}

BOOL SHCreateMenuBar(SHMENUBARINFO* info)
{
    // The shorter size, which ends before clrBk, is accepted as well, so that field must not be
    // read without checking cbSize.
    if (!info || (info->cbSize != sizeof(SHMENUBARINFO) &&
                  info->cbSize != offsetof(SHMENUBARINFO, clrBk)))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (!IsWindow(info->hwndParent))
        return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    auto record = std::make_shared<BarRecord>();
    if (!(info->dwFlags & SHCMBF_EMPTYBAR) && !ShellReadMenuBarResource(info->nToolBarId, &record->Buttons)) {
        for (BarButtonRecord& b : record->Buttons)
            if (b.OwnsMenu)
                DestroyMenu(b.Menu);
        return Fail(ERROR_RESOURCE_NAME_NOT_FOUND, FALSE);
    }
    record->SipButton = !(info->dwFlags & SHCMBF_HIDESIPBUTTON);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // 26 must match the menu bar's height in ShellBarHeight.
    const int height = ShellScaled(26, BarScreenDpi());
    const DWORD style = WS_POPUP | (info->dwFlags & SHCMBF_HIDDEN ? 0 : WS_VISIBLE);
    // ShellMakeBar takes the record over, so the menu handles are copied first for the failure
    // path. On success the copy just goes away and the bar alone owns the menus.
    std::vector<BarButtonRecord> buttons = record->Buttons;
    HWND bar = ShellMakeBar(BarKind::Menu, info->hwndParent, style,
                       RECT{work.left, work.bottom - height, work.right, work.bottom}, 0,
                       std::move(record));
    if (!bar) {
        for (BarButtonRecord& b : buttons)
            if (b.OwnsMenu)
                DestroyMenu(b.Menu);
        return FALSE;
    }
    // Written only on success, so a failed call leaves hwndMB as the caller set it.
    info->hwndMB = bar;
    return TRUE;
}

// Returns copies, with rectangles in the bar's client coordinates; later changes to the bar do not
// reach them. A window that is no bar gives an empty list.
std::vector<ShellBarButton> ShellBarButtons(HWND window)
{
    std::vector<ShellBarButton> out;
    std::shared_ptr<BarRecord> bar = ShellBarOf(window);
    if (!bar)
        return out;
    const ShellBarLayout layout = ShellLayOutBar(window, *bar);
    for (size_t i = 0; i < bar->Buttons.size(); ++i) {
        const BarButtonRecord& b = bar->Buttons[i];
        out.push_back(ShellBarButton{b.Command, b.Text, b.State, b.Style, b.Menu, layout.Buttons[i]});
    }
    return out;
}

}  // namespace host
