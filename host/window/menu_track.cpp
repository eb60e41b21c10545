// TrackPopupMenuEx: the pop-up menu's windows ("MNU", one per open level), its layout and
// drawing, and the loop that takes the thread's input while it is open.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/os/thread.h"
#include "host/window/input.h"
#include "host/window/display.h"
#include "host/window/gdi.h"
#include "host/window/menu_internal.h"
#include "host/window/window_paint.h"

namespace host {

namespace {

// Input messages the menu loop takes for itself.
constexpr UINT kMenuKeyLast = 0x0109;
// Both limits are inclusive. MenuWindowProc and MenuRunModalLoop test keys from WM_KEYDOWN up to
// kMenuKeyLast and pointer messages from WM_MOUSEMOVE up to this value, so the two places must
// keep using the same pair.
constexpr UINT kMenuMouseLast = 0x020D;


// Colours of the menu.
constexpr COLORREF kMenuFace = RGB(255, 255, 255);
// MenuPaintLevel also uses the brush of this colour for the marks of a normal item (underline,
// check, arrow), which therefore match the text only while kMenuText is the same colour.
constexpr COLORREF kMenuFrame = RGB(0, 0, 0);
constexpr COLORREF kMenuText = RGB(0, 0, 0);
constexpr COLORREF kMenuGreyText = RGB(128, 128, 128);
constexpr COLORREF kMenuHighlight = RGB(0, 0, 128);
constexpr COLORREF kMenuHighlightText = RGB(255, 255, 255);

// Sizes at 96 pixels per inch.
struct MenuMetrics {
    int Dpi = 96;
    // Already in device pixels: MenuReadScreenMetrics measures it from the font, so it must not go
    // through Scale.
    int CellHeight = 13;
    // Rounds to the nearest pixel by adding half of 96 before dividing. At 120 pixels per inch, 14
    // gives (1680 + 48) / 96 = 18; at 96 a size is unchanged.
    int Scale(int pixels) const { return (pixels * Dpi + 48) / 96; }
    int CheckColumn() const { return Scale(14); }
    int ArrowColumn() const { return Scale(12); }
    int Gap() const { return Scale(16); }
    int ItemHeight() const { return CellHeight + Scale(6); }
    int SeparatorHeight() const { return Scale(7); }
};

// One open menu window. Items, Labels and ItemRects run in parallel, with an entry for separators
// too, so one index serves all three. MenuLayOut fills them together.
struct MenuLevel {
    HMENU Menu = nullptr;
    HWND Window = nullptr;
    std::vector<MenuItemView> Items;
    std::vector<MenuLabel> Labels;
    std::vector<RECT> ItemRects;  // client coordinates
    // Right and bottom are exclusive. Hit testing and painting take the window's place and size
    // from here and do not ask the window, so this must match what CreateWindowExW was given.
    RECT Screen{};  // the window on the screen
    // Index into Items, or -1 while nothing is highlighted.
    int Selected = -1;
    int RightWidth = 0;
};

// The state of one TrackPopupMenuEx call, held on that call's stack. Levels runs from the
// outermost menu to the innermost: Levels[i + 1] is a sub-menu opened from Levels[i], and the
// keyboard acts on the last one.
struct MenuTracking {
    HWND Owner = nullptr;     // receives WM_INITMENUPOPUP and WM_COMMAND
    HWND HangFrom = nullptr;  // the owner's top-level window, which owns the menu windows
    UINT Flags = 0;
    MenuMetrics Metrics;
    std::vector<std::unique_ptr<MenuLevel>> Levels;
    bool Done = false;
    // While set, WM_DESTROY and WM_CAPTURECHANGED at a menu window do not count as the user
    // dismissing the menu.
    bool Closing = false;  // its windows are going on purpose
    UINT Chosen = 0;
    // Set by the first press on a menu window and kept until tracking ends. Until then a button
    // release chooses nothing, so letting go of the button that brought the menu up does not pick
    // the item under the pointer.
    bool PressInside = false;
    bool Waiting = false;  // in GetMessageW
};

// The window procedure reaches the tracking state through this pointer, as nothing is passed to
// CreateWindowExW. Being per thread, it allows one open menu on each thread and refuses a second
// on the same one.
thread_local MenuTracking* t_menuTracking = nullptr;

LRESULT MenuWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

bool MenuRegisterMenuClass()
{
    // The initializer runs once for the whole process, with other threads waiting for it. A failed
    // registration is remembered as well and is not tried again.
    static const bool registered = [] {
        const WNDCLASSW wc{MenuWindowProc, kMenuWindowClass};
        return RegisterClassW(&wc) != 0;
    }();
    return registered;
}

// Null for a window whose level is not in Levels: one still being created, or one that
// MenuCloseLevelsAfter has already removed.
MenuLevel* MenuLevelOf(MenuTracking& t, HWND window)
{
    for (auto& level : t.Levels)
        if (level->Window == window)
            return level.get();
    return nullptr;
}

// The first call decides the result, and later ones change nothing, so a cancel that arrives after
// a choice cannot erase it. This only marks the end; TrackPopupMenuEx closes the windows once the
// loop has returned.
void MenuEndTracking(MenuTracking& t, UINT chosen)
{
    if (t.Done)
        return;
    t.Done = true;
    t.Chosen = chosen;
    // Wakes the loop when this came from a message handled while it waits.
    if (t.Waiting)
        PostMessageW(nullptr, WM_NULL, 0, 0);
}

// Measures in the font selected into dc, so the caller selects it first. Empty text and a failed
// measurement both count as width 0.
int MenuTextWidth(HDC dc, const std::u16string& text)
{
    SIZE size{};
    if (text.empty() || !GetTextExtentExPointW(dc, text.data(), int(text.size()), 0, nullptr,
                                               nullptr, &size))
        return 0;
    return size.cx;
}

// Reads the menu's items (after WM_INITMENUPOPUP) and lays them out; false when it has none.
bool MenuLayOut(MenuTracking& t, MenuLevel& level, SIZE* size)
{
    if (!MenuSnapshot(level.Menu, &level.Items) || level.Items.empty())
        return false;
    const MenuMetrics& m = t.Metrics;
    HDC dc = CreateCompatibleDC(nullptr);
    // The same font that MenuPaintLevel selects; with another one the measured widths would not
    // fit the drawn text.
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    int leftWidth = 0;
    level.RightWidth = 0;
    level.Labels.clear();
    for (const MenuItemView& item : level.Items) {
        // Done before the separator test so that Labels keeps one entry per item.
        level.Labels.push_back(MenuLabelOf(item.Text));
        if (item.Separator)
            continue;
        leftWidth = std::max(leftWidth, MenuTextWidth(dc, level.Labels.back().Left));
        level.RightWidth = std::max(level.RightWidth, MenuTextWidth(dc, level.Labels.back().Right));
    }
    DeleteDC(dc);
    // The 1 at each end is the frame. At 96 pixels per inch, a left part of 50 and a right part of
    // 30 give 1 + 14 + 50 + (16 + 30) + 12 + 1 = 124; without any right part the gap goes too and
    // the width is 78.
    const int width = 1 + m.CheckColumn() + leftWidth +
                      (level.RightWidth ? m.Gap() + level.RightWidth : 0) + m.ArrowColumn() + 1;
    // Starts below the top frame line. With items 19 high and a separator 7 high, item, separator,
    // item take 1 to 20, 20 to 27 and 27 to 46, and the window is 47 high with the bottom frame
    // line.
    int y = 1;
    level.ItemRects.clear();
    for (const MenuItemView& item : level.Items) {
        const int h = item.Separator ? m.SeparatorHeight() : m.ItemHeight();
        level.ItemRects.push_back(RECT{1, y, width - 1, y + h});
        y += h;
    }
    *size = SIZE{width, y + 1};
    return true;
}

RECT MenuScreenArea() { return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

// Moves r (keeping its size) into [low, high) along one axis.
void MenuKeepInside(LONG* start, LONG* end, LONG low, LONG high)
{
    const LONG size = *end - *start;
    if (*end > high) {
        *start = high - size;
        *end = high;
    }
    // Tested after the high end, so a rectangle larger than the range starts at low and runs past
    // high: the beginning of an oversized menu stays visible.
    if (*start < low) {
        *start = low;
        *end = low + size;
    }
}

bool MenuOverlaps(const RECT& a, const RECT& b)
{
    // The comparisons are strict: rectangles that merely share an edge do not overlap, so a menu
    // may lie flush against the excluded area.
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The top level's place: aligned at the point, kept on the screen and off the excluded area
// where the screen leaves room beside or above and below it.
RECT MenuPlaceTopLevel(UINT flags, int x, int y, SIZE size, const TPMPARAMS* params)
{
    RECT r{};
    // Right alignment wins over centring when both flags are set. For x = 500 and a width of 200,
    // left becomes 300 (right), 400 (centre) or 500 (neither flag).
    r.left = flags & TPM_RIGHTALIGN ? x - size.cx : flags & TPM_CENTERALIGN ? x - size.cx / 2 : x;
    r.top = flags & TPM_BOTTOMALIGN ? y - size.cy : flags & TPM_VCENTERALIGN ? y - size.cy / 2 : y;
    r.right = r.left + size.cx;
    r.bottom = r.top + size.cy;
    const RECT screen = MenuScreenArea();
    MenuKeepInside(&r.left, &r.right, screen.left, screen.right);
    MenuKeepInside(&r.top, &r.bottom, screen.top, screen.bottom);
    if (!params || !MenuOverlaps(r, params->rcExclude))
        return r;
    const RECT& ex = params->rcExclude;
    // Tries the right of the excluded area, then its left, keeping the vertical position. For an
    // area from 100 to 200 and a width of 150, the menu goes to 200 to 350 if the screen reaches
    // that far. When neither side fits, out is left alone.
    auto sideways = [&](RECT* out) {
        if (ex.right + size.cx <= screen.right) {
            *out = RECT{ex.right, r.top, ex.right + size.cx, r.bottom};
            return true;
        }
        if (ex.left - size.cx >= screen.left) {
            *out = RECT{ex.left - size.cx, r.top, ex.left, r.bottom};
            return true;
        }
        return false;
    };
    // The same for below, then above, keeping the horizontal position.
    auto upDown = [&](RECT* out) {
        if (ex.bottom + size.cy <= screen.bottom) {
            *out = RECT{r.left, ex.bottom, r.right, ex.bottom + size.cy};
            return true;
        }
        if (ex.top - size.cy >= screen.top) {
            *out = RECT{r.left, ex.top - size.cy, r.right, ex.top};
            return true;
        }
        return false;
    };
    RECT moved = r;
    // TPM_VERTICAL only changes which direction is tried first; the other one remains the
    // fallback.
    if (flags & TPM_VERTICAL) {
        if (upDown(&moved) || sideways(&moved))
            return moved;
    } else if (sideways(&moved) || upDown(&moved)) {
        return moved;
    }
    // No side has room, so the menu stays on the screen and covers part of the excluded area.
    return r;
}

// A sub-menu's place: beside its item, on the right unless the screen ends there.
RECT MenuPlaceSubLevel(const MenuLevel& parent, int index, SIZE size)
{
    const RECT screen = MenuScreenArea();
    const RECT& item = parent.ItemRects[size_t(index)];
    // The windows share one frame column. The 1 taken from the top makes up for the sub-menu's own
    // frame: with the parent at 100 and the item at 20, the window starts at 119 and its first
    // item at 120, level with the parent's item.
    RECT r{parent.Screen.right - 1, parent.Screen.top + item.top - 1, 0, 0};
    // Flips to the left of the parent, again sharing one column. Near the screen's left edge it is
    // held at that edge and may then cover the parent.
    if (r.left + size.cx > screen.right)
        r.left = std::max<LONG>(screen.left, parent.Screen.left + 1 - size.cx);
    r.right = r.left + size.cx;
    r.bottom = r.top + size.cy;
    MenuKeepInside(&r.top, &r.bottom, screen.top, screen.bottom);
    return r;
}

void MenuRepaint(const MenuLevel& level)
{
    // No background erase is asked for, since painting fills the whole window. UpdateWindow then
    // paints at once, without waiting for the queue to run dry.
    InvalidateRect(level.Window, nullptr, FALSE);
    UpdateWindow(level.Window);
}

// Opens menu as a new level at r (computed by place from the laid-out size); false when it
// has no items or its window cannot be made.
template <class Place>
bool MenuOpenLevel(MenuTracking& t, HMENU menu, int indexInParent, Place place)
{
    // Sent before the items are read, so that the owner can still add, grey or check items for
    // this opening.
    if (!(t.Flags & TPM_NONOTIFY))
        SendMessageW(t.Owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu),
                     LPARAM(indexInParent & 0xFFFF));
    // The owner's handler can run any code: it may have ended the tracking or destroyed the owner
    // itself.
    if (t.Done || !IsWindow(t.Owner))
        return false;
    auto level = std::make_unique<MenuLevel>();
    level->Menu = menu;
    SIZE size{};
    if (!MenuLayOut(t, *level, &size))
        return false;
    level->Screen = place(size);
    // Messages sent during creation find no level yet and go to DefWindowProcW.
    level->Window = CreateWindowExW(WS_EX_TOPMOST, kMenuWindowClass, nullptr, WS_POPUP,
                                    level->Screen.left, level->Screen.top, size.cx, size.cy,
                                    t.HangFrom, nullptr, nullptr, nullptr);
    if (!level->Window)
        return false;
    // Refers to the heap object, which stays where it is when the unique_ptr moves into Levels and
    // when Levels grows.
    MenuLevel& shown = *level;
    // Must come before the window is shown: MenuWindowProc paints only windows it finds in Levels.
    t.Levels.push_back(std::move(level));
    // Shows the window without activating it, so the owner's window stays the active one.
    ShowWindow(shown.Window, SW_SHOWNA);
    UpdateWindow(shown.Window);
    return true;
}

// Closes from the innermost level outwards until keep levels remain. The MenuLevel objects are
// freed, so references to levels beyond keep are invalid afterwards.
void MenuCloseLevelsAfter(MenuTracking& t, size_t keep)
{
    // The former value is put back at the end because TrackPopupMenuEx calls this with Closing
    // already set.
    const bool closing = t.Closing;
    t.Closing = true;
    while (t.Levels.size() > keep) {
        HWND window = t.Levels.back()->Window;
        // Removed before its window is destroyed, so the WM_DESTROY that follows finds no level
        // and cannot touch a freed one.
        t.Levels.pop_back();
        if (IsWindow(window))
            DestroyWindow(window);
    }
    t.Closing = closing;
}

// What can be chosen and what the keyboard stops at. The pointer can still highlight a greyed
// item, but not choose it.
bool MenuSelectable(const MenuItemView& item) { return !item.Separator && !item.Grayed; }

// Changes the highlight only; opening and closing sub-menus is left to the callers. Selecting the
// same item again returns early, which spares a repaint for each pointer move within an item.
void MenuSelect(MenuTracking& t, size_t levelIndex, int item)
{
    MenuLevel& level = *t.Levels[levelIndex];
    if (level.Selected == item)
        return;
    level.Selected = item;
    MenuRepaint(level);
}

// Opens the sub-menu of the level's selected item (when it is an enabled pop-up item not
// open yet); with selectFirst its first selectable item is highlighted.
void MenuOpenSelected(MenuTracking& t, size_t levelIndex, bool selectFirst)
{
    MenuLevel& level = *t.Levels[levelIndex];
    if (level.Selected < 0)
        return;
    const MenuItemView item = level.Items[size_t(level.Selected)];
    if (!item.SubMenu || item.Grayed)
        return;
    // Already open. Without this test each pointer move over the item would close the sub-menu and
    // open it again.
    if (t.Levels.size() > levelIndex + 1 && t.Levels[levelIndex + 1]->Menu == item.SubMenu)
        return;
    MenuCloseLevelsAfter(t, levelIndex + 1);
    const int index = level.Selected;
    const MenuLevel* parent = &level;
    if (!MenuOpenLevel(t, item.SubMenu, index,
                   [&](SIZE size) { return MenuPlaceSubLevel(*parent, index, size); }))
        return;
    // The keyboard needs a starting point in the new menu; when the pointer opened it, nothing is
    // highlighted until the pointer gets there.
    if (selectFirst) {
        MenuLevel& sub = *t.Levels.back();
        for (size_t i = 0; i < sub.Items.size(); ++i)
            if (MenuSelectable(sub.Items[i])) {
                MenuSelect(t, t.Levels.size() - 1, int(i));
                break;
            }
    }
}

// Acts on the level's current selection, so callers select first. A sub-menu item opens and
// tracking goes on; a plain one ends tracking with its Id.
void MenuChoose(MenuTracking& t, size_t levelIndex)
{
    const MenuLevel& level = *t.Levels[levelIndex];
    if (level.Selected < 0)
        return;
    const MenuItemView& item = level.Items[size_t(level.Selected)];
    if (!MenuSelectable(item))
        return;
    if (item.SubMenu) {
        MenuOpenSelected(t, levelIndex, true);
        return;
    }
    MenuEndTracking(t, item.Id);
}

// Up (step -1) or Down (+1) from the selection of the innermost level, skipping separators
// and greyed items and wrapping round.
void MenuStep(MenuTracking& t, int step)
{
    const size_t levelIndex = t.Levels.size() - 1;
    MenuLevel& level = *t.Levels[levelIndex];
    const int count = int(level.Items.size());
    // With no selection, Down starts from -1 and so reaches item 0 first, while Up starts from
    // count and reaches the last item first.
    int at = level.Selected < 0 ? (step > 0 ? -1 : count) : level.Selected;
    // Bounded by count, so a menu with nothing selectable leaves the loop with its selection
    // unchanged.
    for (int tries = 0; tries < count; ++tries) {
        // C++ keeps the sign in a remainder, hence the second step: with 5 items, Up from 0 gives
        // -1, then 4; Down from 4 gives 0.
        at = ((at + step) % count + count) % count;
        if (MenuSelectable(level.Items[size_t(at)])) {
            MenuSelect(t, levelIndex, at);
            return;
        }
    }
}

// The letter or digit key of an underlined letter ("&" in the item's text) of the innermost
// level: the one item that has it is chosen; where several have it, the next of them after the
// selection is selected. False when no item has it.
bool MenuMnemonic(MenuTracking& t, WPARAM key)
{
    // The virtual-key codes of letters and digits equal the characters "A" to "Z" and "0" to "9",
    // so a key can be compared with the label's character once that is in upper case.
    const bool letter = key >= 'A' && key <= 'Z';
    if (!letter && !(key >= '0' && key <= '9'))
        return false;
    const size_t inner = t.Levels.size() - 1;
    MenuLevel& level = *t.Levels[inner];
    std::vector<int> matches;
    for (size_t i = 0; i < level.Items.size() && i < level.Labels.size(); ++i) {
        const MenuLabel& label = level.Labels[i];
        // An underline position at or past the end of the text has no character to match.
        if (label.Underline < 0 || size_t(label.Underline) >= label.Left.size() ||
            !MenuSelectable(level.Items[i]))
            continue;
        char16_t c = label.Left[size_t(label.Underline)];
        if (letter && c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
        if (c == char16_t(key))
            matches.push_back(int(i));
    }
    if (matches.empty())
        return false;
    if (matches.size() == 1) {
        MenuSelect(t, inner, matches[0]);
        MenuChoose(t, inner);
        return true;
    }
    // matches is in ascending order, so upper_bound finds the first match after the selection.
    // With matches 1, 4 and 6, a selection of 4 moves to 6, and 6 wraps to 1; with no selection
    // (-1) it is 1.
    const auto next = std::upper_bound(matches.begin(), matches.end(), level.Selected);
    MenuSelect(t, inner, next == matches.end() ? matches[0] : *next);
    return true;
}

void MenuKey(MenuTracking& t, UINT message, WPARAM key)
{
    // Releases and character messages in the key range are dropped here; both callers treat them
    // as handled.
    if (message != WM_KEYDOWN && message != WM_SYSKEYDOWN)
        return;
    const size_t inner = t.Levels.size() - 1;
    if (MenuMnemonic(t, key))
        return;
    switch (key) {
    case VK_UP:
        MenuStep(t, -1);
        break;
    case VK_DOWN:
        MenuStep(t, 1);
        break;
    case VK_RIGHT:
        MenuOpenSelected(t, inner, true);
        break;
    case VK_LEFT:
        // Keeping inner levels closes just the innermost one. On the outermost menu Left does
        // nothing, whereas Escape ends the tracking.
        if (inner > 0)
            MenuCloseLevelsAfter(t, inner);
        break;
    case VK_ESCAPE:
        if (inner > 0)
            MenuCloseLevelsAfter(t, inner);
        else
            MenuEndTracking(t, 0);
        break;
    case VK_RETURN:
        MenuChoose(t, inner);
        break;
    default:
        break;
    }
}

// The level and item under a screen point (item -1 on a level's frame); false outside.
bool MenuHitTest(const MenuTracking& t, POINT p, size_t* levelIndex, int* item)
{
    // Innermost first: a sub-menu lies over its parent where their windows overlap, so it must win
    // there.
    for (size_t i = t.Levels.size(); i-- > 0;) {
        const MenuLevel& level = *t.Levels[i];
        const RECT& s = level.Screen;
        if (p.x < s.left || p.x >= s.right || p.y < s.top || p.y >= s.bottom)
            continue;
        *levelIndex = i;
        *item = -1;
        // Item rectangles are in client coordinates. The window has no border of its own, so
        // adding the window's origin gives screen coordinates.
        for (size_t k = 0; k < level.ItemRects.size(); ++k) {
            const RECT& r = level.ItemRects[k];
            if (p.y >= s.top + r.top && p.y < s.top + r.bottom && p.x >= s.left + r.left &&
                p.x < s.left + r.right)
                *item = int(k);
        }
        return true;
    }
    return false;
}

// A pointer message at a screen point.
void MenuPointer(MenuTracking& t, UINT message, POINT p)
{
    size_t levelIndex = 0;
    int item = -1;
    const bool inside = MenuHitTest(t, p, &levelIndex, &item);
    const bool press = message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK ||
                       message == WM_RBUTTONDOWN || message == WM_RBUTTONDBLCLK ||
                       message == WM_MBUTTONDOWN || message == WM_MBUTTONDBLCLK;
    // A press outside dismisses the menu; a move or release outside leaves the selection and open
    // sub-menus as they are.
    if (!inside) {
        if (press)
            MenuEndTracking(t, 0);
        return;
    }
    if (press)
        t.PressInside = true;
    if (message == WM_MOUSEMOVE || press) {
        // Crossing a separator or the frame changes nothing, so an open sub-menu survives the
        // pointer passing over them.
        if (item < 0 || t.Levels[levelIndex]->Items[size_t(item)].Separator)
            return;
        // Deeper levels that are not this item's sub-menu close.
        const MenuItemView& view = t.Levels[levelIndex]->Items[size_t(item)];
        // For a plain item SubMenu is null and matches no open level, so whatever is open deeper
        // closes.
        if (t.Levels.size() > levelIndex + 1 &&
            t.Levels[levelIndex + 1]->Menu != view.SubMenu)
            MenuCloseLevelsAfter(t, levelIndex + 1);
        MenuSelect(t, levelIndex, item);
        MenuOpenSelected(t, levelIndex, false);
        return;
    }
    // Only a left release chooses. Releasing on a sub-menu item keeps the menu open.
    if (message == WM_LBUTTONUP && t.PressInside && item >= 0) {
        const MenuItemView& view = t.Levels[levelIndex]->Items[size_t(item)];
        if (MenuSelectable(view) && !view.SubMenu) {
            MenuSelect(t, levelIndex, item);
            MenuEndTracking(t, view.Id);
        }
    }
}

void MenuDrawCheck(HDC dc, const MenuMetrics& m, int cx, int cy, HBRUSH brush)
{
    // Below 48 pixels per inch Scale(1) would be 0 and the mark would vanish.
    const int s = std::max(1, m.Scale(1));
    // A short stroke down to the right, then a long one up to the right.
    for (int i = 0; i < 3; ++i) {
        const RECT r{cx - 3 * s + i * s, cy - s + i * s, cx - 2 * s + i * s, cy + i * s + s};
        FillRect(dc, &r, brush);
    }
    // Begins on the last block of the short stroke. With s = 1 and the centre at 10, 10, both have
    // the block at x 9, y 11 to 13; the mark then spans x 7 to 13.
    for (int i = 0; i < 5; ++i) {
        const RECT r{cx + i * s - s, cy + s - i * s, cx + i * s, cy + 2 * s - i * s + s};
        FillRect(dc, &r, brush);
    }
}

void MenuDrawArrow(HDC dc, const MenuMetrics& m, int x, int cy, HBRUSH brush)
{
    const int h = m.Scale(3);
    // One-pixel columns that shrink by one at both ends. For h = 3 their heights are 7, 5, 3 and
    // 1, which makes a triangle pointing right.
    for (int i = 0; i <= h; ++i) {
        const RECT r{x + i, cy - (h - i), x + i + 1, cy + (h - i) + 1};
        FillRect(dc, &r, brush);
    }
}

void MenuPaintLevel(const MenuTracking& t, const MenuLevel& level)
{
    HDC dc = GetDC(level.Window);
    if (!dc)
        return;
    const MenuMetrics& m = t.Metrics;
    const LONG width = level.Screen.right - level.Screen.left;
    const LONG height = level.Screen.bottom - level.Screen.top;
    HBRUSH face = CreateSolidBrush(kMenuFace);
    HBRUSH frame = CreateSolidBrush(kMenuFrame);
    HBRUSH highlight = CreateSolidBrush(kMenuHighlight);
    HBRUSH grey = CreateSolidBrush(kMenuGreyText);
    HBRUSH highlightText = CreateSolidBrush(kMenuHighlightText);
    const RECT all{0, 0, width, height};
    // Filling everything with the frame colour and then the inside with the face colour leaves a
    // one-pixel frame.
    FillRect(dc, &all, frame);
    const RECT inside{1, 1, width - 1, height - 1};
    FillRect(dc, &inside, face);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    SetBkMode(dc, TRANSPARENT);
    for (size_t i = 0; i < level.Items.size(); ++i) {
        const MenuItemView& item = level.Items[i];
        const RECT& r = level.ItemRects[i];
        if (item.Separator) {
            const LONG mid = (r.top + r.bottom) / 2;
            const RECT line{r.left + m.Scale(2), mid, r.right - m.Scale(2), mid + 1};
            FillRect(dc, &line, grey);
            continue;
        }
        const bool selected = int(i) == level.Selected;
        if (selected)
            FillRect(dc, &r, highlight);
        // Grayed is tested first, so a greyed item keeps its grey ink even on the highlight.
        const COLORREF ink = item.Grayed ? kMenuGreyText : selected ? kMenuHighlightText : kMenuText;
        HBRUSH inkBrush = item.Grayed ? grey : selected ? highlightText : frame;
        SetTextColor(dc, ink);
        const MenuLabel& label = level.Labels[i];
        // Centres the line of text: for an item from 1 to 20 and a cell height of 13 the text
        // starts at 1 + (19 - 13) / 2 = 4.
        const int textTop = int(r.top) + (int(r.bottom - r.top) - m.CellHeight) / 2;
        const int textLeft = int(r.left) + m.CheckColumn();
        if (!label.Left.empty())
            ExtTextOutW(dc, textLeft, textTop, ETO_CLIPPED, &r, label.Left.data(),
                        UINT(label.Left.size()), nullptr);
        if (label.Underline >= 0 && size_t(label.Underline) < label.Left.size()) {
            // The underline is drawn by hand, so its start is found by measuring the text before
            // the letter and its length by measuring the letter.
            const int before = MenuTextWidth(dc, label.Left.substr(0, size_t(label.Underline)));
            const int glyph = MenuTextWidth(dc, label.Left.substr(size_t(label.Underline), 1));
            const int y = textTop + m.CellHeight - std::max(1, m.Scale(2));
            const RECT line{textLeft + before, y, textLeft + before + glyph, y + 1};
            FillRect(dc, &line, inkBrush);
        }
        if (!label.Right.empty()) {
            const int rightWidth = MenuTextWidth(dc, label.Right);
            // Right-aligned against the arrow column, so these texts end at the same place in each
            // item.
            const int x = int(r.right) - m.ArrowColumn() - rightWidth;
            ExtTextOutW(dc, x, textTop, ETO_CLIPPED, &r, label.Right.data(),
                        UINT(label.Right.size()), nullptr);
        }
        const int cy = (int(r.top) + int(r.bottom)) / 2;
        if (item.Checked)
            MenuDrawCheck(dc, m, int(r.left) + m.CheckColumn() / 2, cy, inkBrush);
        if (item.SubMenu)
            MenuDrawArrow(dc, m, int(r.right) - m.ArrowColumn() + m.Scale(3), cy, inkBrush);
    }
    ReleaseDC(level.Window, dc);
    for (HBRUSH b : {face, frame, highlight, grey, highlightText})
        DeleteObject(b);
}

LRESULT MenuWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    MenuTracking* t = t_menuTracking;
    MenuLevel* level = t ? MenuLevelOf(*t, window) : nullptr;
    if (!level)
        return DefWindowProcW(window, message, wParam, lParam);
    if (message == MN_GETHMENU)
        return LRESULT(level->Menu);
    if (message == WM_PAINT) {
        MenuPaintLevel(*t, *level);
        // Painting uses GetDC, which does not clear the update region as BeginPaint would. Without
        // this call WM_PAINT would keep coming.
        ValidateRect(window, nullptr);
        return 0;
    }
    // WM_CANCELMODE always ends the tracking; a lost capture or a destroyed window does so only
    // when the menu code did not cause it.
    if (message == WM_CANCELMODE || (message == WM_DESTROY && !t->Closing) ||
        (message == WM_CAPTURECHANGED && !t->Closing)) {
        MenuEndTracking(*t, 0);
        return 0;
    }
    if (message >= WM_KEYDOWN && message <= kMenuKeyLast) {
        // This can close the level that received the message, so level must not be used
        // afterwards.
        MenuKey(*t, message, wParam);
        return 0;
    }
    // The wheel is left out because its coordinates are already screen coordinates, unlike those
    // of the other messages here.
    if (message >= WM_MOUSEMOVE && message <= kMenuMouseLast && message != WM_MOUSEWHEEL) {
        // Each half is a signed 16-bit value: with the capture held, a point left of the window
        // arrives as 0xFFF0, for instance, and must become -16.
        POINT p{LONG(int16_t(lParam & 0xFFFF)), LONG(int16_t((lParam >> 16) & 0xFFFF))};
        ClientToScreen(window, &p);
        MenuPointer(*t, message, p);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The window a pop-up menu hangs from: the top-level window of owner.
HWND MenuTopLevelOf(HWND window)
{
    // Only child windows step up to their parent; the depth limit makes the walk end in any case.
    for (int depth = 0; depth < 256 && (GetWindowLongW(window, GWL_STYLE) & WS_CHILD); ++depth)
        window = GetParent(window);
    return window;
}

// The screen's resolution and the height of a line of the system font.
void MenuReadScreenMetrics(MenuTracking& t)
{
    {
        HDC screen = GetDC(nullptr);
        t.Metrics.Dpi = std::max(1, GetDeviceCaps(screen, LOGPIXELSY));
        ReleaseDC(nullptr, screen);
    }
    {
        HDC dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, GetStockObject(SYSTEM_FONT));
        SIZE cell{};
        // If the measurement fails, the default height stays.
        if (GetTextExtentExPointW(dc, u"M", 1, 0, nullptr, nullptr, &cell))
            t.Metrics.CellHeight = cell.cy;
        DeleteDC(dc);
    }
}

// Takes the thread's messages until the menu closes: keys and pointer go to the menu, the rest
// is dispatched. A quit message ends the menu and is posted again for the loop outside.
void MenuRunModalLoop(MenuTracking& t)
{
    while (!t.Done) {
        // Checked before each wait, because a dispatched message may have destroyed either window.
        // Levels.front() exists here: during the loop levels are only closed down to the outermost
        // one.
        if (!IsWindow(t.Owner) || !IsWindow(t.Levels.front()->Window)) {
            MenuEndTracking(t, 0);
            break;
        }
        MSG msg{};
        // GetMessageW also runs handlers for messages sent to this thread. If one of them ends the
        // tracking, this flag makes MenuEndTracking post a message, as the wait would otherwise go
        // on.
        t.Waiting = true;
        const BOOL more = GetMessageW(&msg);
        t.Waiting = false;
        if (!more) {
            // The loop outside ends too.
            PostQuitMessage(int(msg.wParam));
            MenuEndTracking(t, 0);
            break;
        }
        // Tracking may have ended during the wait. The message just fetched then belongs to the
        // menu no more and is dispatched as usual.
        if (!t.Done && msg.message >= WM_KEYDOWN && msg.message <= kMenuKeyLast) {
            MenuKey(t, msg.message, msg.wParam);
            continue;
        }
        if (!t.Done && msg.message >= WM_MOUSEMOVE && msg.message <= kMenuMouseLast) {
            if (msg.message == WM_MOUSEWHEEL)
                continue;
            POINT p{LONG(int16_t(msg.lParam & 0xFFFF)), LONG(int16_t((msg.lParam >> 16) & 0xFFFF))};
            // Client coordinates of whichever window the message was for; without a window they
            // are taken as screen coordinates.
            if (msg.hwnd)
                ClientToScreen(msg.hwnd, &p);
            MenuPointer(t, msg.message, p);
            continue;
        }
        // The wake-up posted by MenuEndTracking has done its work by arriving.
        if (msg.message == WM_NULL && !msg.hwnd)
            continue;
        DispatchMessageW(&msg);
    }
}

}  // namespace

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const TPMPARAMS* params)
{
    std::vector<MenuItemView> probe;
    // Only tests the handle. The items shown are read again in MenuLayOut, after the owner has had
    // WM_INITMENUPOPUP.
    if (!MenuSnapshot(menu, &probe))
        return Fail(ERROR_INVALID_MENU_HANDLE, FALSE);
    // The owner must belong to the calling thread, whose messages the loop takes.
    if (!IsWindow(owner) || GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId())
        return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    if (params && params->cbSize != sizeof(TPMPARAMS))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (t_menuTracking)
        return Fail(ERROR_POPUP_ALREADY_ACTIVE, FALSE);
    if (!MenuRegisterMenuClass())
        return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);

    MenuTracking t;
    t.Owner = owner;
    t.Flags = flags;
    MenuReadScreenMetrics(t);
    t.HangFrom = MenuTopLevelOf(owner);
    // Set before the first level opens: its first paint needs the state, and a further call made
    // from the owner's WM_INITMENUPOPUP handler must be refused.
    t_menuTracking = &t;
    if (!MenuOpenLevel(t, menu, 0, [&](SIZE size) { return MenuPlaceTopLevel(flags, x, y, size, params); })) {
        MenuCloseLevelsAfter(t, 0);
        t_menuTracking = nullptr;
        return FALSE;
    }
    // Sends pointer messages from outside the menu to the outermost window as well, which is how a
    // press elsewhere is noticed.
    SetCapture(t.Levels.front()->Window);
    MenuRunModalLoop(t);
    t.Closing = true;
    // The capture may have passed to another window meanwhile, which must keep it.
    if (!t.Levels.empty() && GetCapture() == t.Levels.front()->Window)
        ReleaseCapture();
    MenuCloseLevelsAfter(t, 0);
    // t ends with this call, so the pointer must not outlive it; left set, it would also block the
    // next menu on this thread.
    t_menuTracking = nullptr;
    // The caller gets the item's Id, or 0 for no choice, and no WM_COMMAND is posted.
    if (flags & TPM_RETURNCMD)
        return BOOL(t.Chosen);
    // Posted, so the owner handles the command after this function has returned. The owner may
    // have been destroyed while the menu was open.
    if (t.Chosen && IsWindow(owner))
        PostMessageW(owner, WM_COMMAND, t.Chosen, 0);
    return t.Chosen ? TRUE : FALSE;
}

// Answers only for menus open on the calling thread, in screen coordinates. item is a position
// that counts separators, and a null window matches whichever window shows the menu.
BOOL GetMenuItemRect(HWND window, HMENU menu, UINT item, RECT* rect)
{
    if (!rect)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    const MenuTracking* t = t_menuTracking;
    if (t) {
        for (const auto& level : t->Levels) {
            if (level->Menu != menu || (window && window != level->Window))
                continue;
            if (item >= level->ItemRects.size())
                return Fail(ERROR_INVALID_PARAMETER, FALSE);
            const RECT& r = level->ItemRects[item];
            *rect = RECT{level->Screen.left + r.left, level->Screen.top + r.top,
                         level->Screen.left + r.right, level->Screen.top + r.bottom};
            return TRUE;
        }
    }
    return Fail(ERROR_INVALID_MENU_HANDLE, FALSE);
}

}  // namespace host
