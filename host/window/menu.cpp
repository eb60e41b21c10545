// Menu objects: bars and pop-ups, their items, and the look-ups by position and by command.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "host/window/menu_internal.h"

namespace host {

namespace {

// Keeps a process-wide table of menus behind opaque handles and offers functions to create,
// change, query and destroy them. Handles are plain keys into the table, so a stale or made-up one
// fails the look-up instead of being followed as a pointer. The public functions take the table's
// one mutex, directly or through a helper, and then work through functions whose names end in
// Locked, which expect it to be held. Item operations first resolve a position or command id to a
// menu and index, then act on that entry. Menus form trees: an entry's SubMenu points down, the
// sub-menu's Parent points back up, and both links must change together.
struct MenuEntry {
    bool Separator = false;
    std::u16string Text;
    UINT Id = 0;
    UINT State = 0;  // MF_GRAYED, MF_DISABLED, MF_CHECKED
    uintptr_t Data = 0;
    uintptr_t SubMenu = 0;  // the handle value of an owned pop-up menu
};

// Popup is fixed at creation and decides whether the menu may become a sub-menu. Parent is 0 while
// no item owns the menu; a non-zero value bars a second owner, so one sub-menu is never destroyed
// through two items.
struct MenuObject {
    bool Popup = false;
    uintptr_t Parent = 0;  // the menu whose item owns this one
    std::vector<MenuEntry> Items;
};

// Enough for any program; a leak of menus fails instead of taking the memory.
constexpr size_t kMenuMostObjects = 1 << 16;

// The mutex guards the map, each menu in it and Next. It is not recursive, so code that holds it
// must not call a function that locks it again, such as InsertMenuEntry or DestroyMenu. Next
// starts above 0, which leaves key 0 free to mean "no menu" in SubMenu and Parent.
struct MenuTable {
    std::mutex Mutex;
    std::unordered_map<uintptr_t, MenuObject> Menus;
    uintptr_t Next = 0x10000;  // handle values are never reused
};

// The table is created on first use and never deleted, so menu calls made while static objects are
// being destroyed at exit still find a live mutex and map.
MenuTable& Menus()
{
    static MenuTable* const table = new MenuTable;
    return *table;
}

uintptr_t MenuKeyOf(HMENU menu) { return reinterpret_cast<uintptr_t>(menu); }
HMENU MenuHandleOf(uintptr_t key) { return reinterpret_cast<HMENU>(key); }

// The pointer is good only while the lock is held and the menu stays in the table; null means the
// handle names no living menu.
MenuObject* FindMenuLocked(MenuTable& t, HMENU menu)
{
    auto it = t.Menus.find(MenuKeyOf(menu));
    return it == t.Menus.end() ? nullptr : &it->second;
}

HMENU NewMenu(bool popup)
{
    MenuTable& t = Menus();
    std::lock_guard<std::mutex> lock(t.Mutex);
    // The limit counts living menus, not handles given out, so destroying menus makes room again.
    if (t.Menus.size() >= kMenuMostObjects)
        return Fail<HMENU>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    const uintptr_t key = t.Next++;
    t.Menus[key].Popup = popup;
    return MenuHandleOf(key);
}

// Removes a menu and, recursively, the whole tree below it. It does not touch the item that owned
// the menu, so a caller must clear or erase that item itself. An unknown key is ignored.
void DestroyMenuLocked(MenuTable& t, uintptr_t key)
{
    auto it = t.Menus.find(key);
    if (it == t.Menus.end())
        return;
    // The keys of the sub-menus are copied out first because erasing the record frees its Items.
    std::vector<uintptr_t> subs;
    for (const MenuEntry& e : it->second.Items)
        if (e.SubMenu)
            subs.push_back(e.SubMenu);
    t.Menus.erase(it);
    for (uintptr_t sub : subs)
        DestroyMenuLocked(t, sub);
}

// Where an item is: its menu and index.
struct MenuItemPlace {
    MenuObject* Menu = nullptr;
    uintptr_t MenuKey = 0;
    size_t Index = 0;
};

// Searches depth first in item order, so the first match wins when ids repeat: a match inside the
// sub-menu of item 0 comes before one at item 1. An item that opens a sub-menu is never matched
// itself, only searched through. The starting menu has depth 0, and menus deeper than 64 are not
// searched.
bool FindByCommandLocked(MenuTable& t, uintptr_t key, UINT id, MenuItemPlace* place, int depth)
{
    MenuObject* m = FindMenuLocked(t, MenuHandleOf(key));
    if (!m || depth > 64)
        return false;
    for (size_t i = 0; i < m->Items.size(); ++i) {
        const MenuEntry& e = m->Items[i];
        if (!e.Separator && !e.SubMenu && e.Id == id) {
            *place = MenuItemPlace{m, key, i};
            return true;
        }
        if (e.SubMenu && FindByCommandLocked(t, e.SubMenu, id, place, depth + 1))
            return true;
    }
    return false;
}

// By position the place is always in the given menu; by command it may lie in a sub-menu, so
// callers must go on with place->Menu or place->MenuKey and not with the handle they were passed.
bool FindItemLocked(MenuTable& t, HMENU menu, UINT item, bool byPosition, MenuItemPlace* place)
{
    MenuObject* m = FindMenuLocked(t, menu);
    if (!m)
        return Fail(ERROR_INVALID_MENU_HANDLE, false);
    if (byPosition) {
        if (item >= m->Items.size())
            return Fail(ERROR_INVALID_PARAMETER, false);
        *place = MenuItemPlace{m, MenuKeyOf(menu), item};
        return true;
    }
    if (!FindByCommandLocked(t, MenuKeyOf(menu), item, place, 0))
        return Fail(ERROR_INVALID_PARAMETER, false);
    return true;
}

// Whether sub may become the sub-menu of an item of the menu key: a pop-up menu that no item
// owns yet and that is neither that menu nor one of its ancestors.
bool AdoptableLocked(MenuTable& t, uintptr_t key, uintptr_t sub)
{
    MenuObject* s = FindMenuLocked(t, MenuHandleOf(sub));
    if (!s || !s->Popup || s->Parent)
        return false;
    // Walking up from the future owner keeps the menus a tree, which the recursive search and
    // destruction rely on. If A owns B and B owns C, adding A to C visits C, B and then A, and is
    // refused; the Parent test above would let it through, since A has no owner.
    for (uintptr_t at = key; at; ) {
        if (at == sub)
            return false;
        MenuObject* m = FindMenuLocked(t, MenuHandleOf(at));
        at = m ? m->Parent : 0;
    }
    return true;
}

// Counting stops just past the limit, so an overlong text is not read to its end. With the limit
// of 1024, a text of 1024 units stops at its terminator and fits, while a longer one stops at n =
// 1025 and does not. Null counts as fitting.
bool MenuTextFits(const char16_t* text)
{
    if (!text)
        return true;
    size_t n = 0;
    while (text[n] && n <= kMenuMostText)
        ++n;
    return n <= kMenuMostText;
}

// Inserts entry before the item at the place (an index equal to the size appends).
BOOL InsertMenuEntry(HMENU menu, UINT position, bool byPosition, MenuEntry entry)
{
    MenuTable& t = Menus();
    std::lock_guard<std::mutex> lock(t.Mutex);
    MenuItemPlace place;
    if (byPosition) {
        MenuObject* m = FindMenuLocked(t, menu);
        if (!m)
            return Fail(ERROR_INVALID_MENU_HANDLE, FALSE);
        // Clamping makes a position past the end append: -1 arrives as the largest UINT and
        // becomes 3 in a menu of three items.
        place = MenuItemPlace{m, MenuKeyOf(menu), std::min<size_t>(position, m->Items.size())};
    } else if (!FindItemLocked(t, menu, position, false, &place)) {
        return FALSE;
    }
    if (entry.SubMenu) {
        if (!AdoptableLocked(t, place.MenuKey, entry.SubMenu))
            return Fail(ERROR_INVALID_PARAMETER, FALSE);
        // The owner is the menu where the item really goes, which for an insertion by command may
        // be a sub-menu of the one passed in.
        FindMenuLocked(t, MenuHandleOf(entry.SubMenu))->Parent = place.MenuKey;
    }
    // The sub-menu's record may have moved the table; find the menu again.
    MenuObject* m = FindMenuLocked(t, MenuHandleOf(place.MenuKey));
    m->Items.insert(m->Items.begin() + ptrdiff_t(place.Index), std::move(entry));
    return TRUE;
}

// Applies the parts of info that fMask names to an item; the sub-menu is checked by the
// caller.
void ApplyMenuItemInfo(MenuEntry& e, const MENUITEMINFOW& info)
{
    if (info.fMask & MIIM_TYPE) {
        e.Separator = (info.fType & MFT_SEPARATOR) != 0;
        e.Text = e.Separator || !info.dwTypeData ? std::u16string() : std::u16string(info.dwTypeData);
    }
    // MFS_GRAYED spans both the MF_GRAYED and MF_DISABLED bits, so this mask keeps either of them,
    // and other bits of fState are dropped.
    if (info.fMask & MIIM_STATE)
        e.State = (info.fState & MFS_GRAYED) | (info.fState & MFS_CHECKED);
    if (info.fMask & MIIM_ID)
        e.Id = info.wID;
    if (info.fMask & MIIM_DATA)
        e.Data = info.dwItemData;
}

// The text pointer is examined only when MIIM_TYPE asks for a non-separator, as the caller need
// not have set dwTypeData otherwise.
bool MenuInfoUsable(const MENUITEMINFOW* info)
{
    if (!info || info->cbSize != sizeof(MENUITEMINFOW))
        return false;
    return !(info->fMask & MIIM_TYPE) || (info->fType & MFT_SEPARATOR) || MenuTextFits(info->dwTypeData);
}

// Replaces only the state bits in the mask and answers their earlier value. With State 0x0009
// (greyed and checked), enabling uses bits 0x0003: the answer is 0x0001 and State becomes 0x0008,
// so the check mark survives. Masking flags also keeps MF_BYPOSITION out of State.
DWORD ChangeMenuItemState(HMENU menu, UINT item, UINT flags, UINT bits)
{
    MenuTable& t = Menus();
    std::lock_guard<std::mutex> lock(t.Mutex);
    MenuItemPlace place;
    if (!FindItemLocked(t, menu, item, (flags & MF_BYPOSITION) != 0, &place))
        return DWORD(-1);
    MenuEntry& e = place.Menu->Items[place.Index];
    const DWORD before = e.State & bits;
    e.State = (e.State & ~bits) | (flags & bits);
    return before;
}

}  // namespace

HMENU CreateMenu() { return NewMenu(false); }

HMENU CreatePopupMenu() { return NewMenu(true); }

BOOL DestroyMenu(HMENU menu)
{
    MenuTable& t = Menus();
    std::lock_guard<std::mutex> lock(t.Mutex);
    MenuObject* m = FindMenuLocked(t, menu);
    if (!m)
        return Fail(ERROR_INVALID_MENU_HANDLE, FALSE);
    // An owned sub-menu leaves its item, which then opens nothing.
    if (MenuObject* parent = m->Parent ? FindMenuLocked(t, MenuHandleOf(m->Parent)) : nullptr) {
        // The item stays in the parent with its text and state. Its link must go, or it would keep
        // naming a destroyed menu.
        for (MenuEntry& e : parent->Items)
            if (e.SubMenu == MenuKeyOf(menu))
                e.SubMenu = 0;
    }
    DestroyMenuLocked(t, MenuKeyOf(menu));
    return TRUE;
}

// MF_SEPARATOR wins over the other flags: a separator gets no text, id, sub-menu or state. With
// MF_POPUP, idNewItem is taken as a menu handle and the item's Id stays 0.
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, const char16_t* text)
{
    if (!MenuTextFits(text))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    MenuEntry entry;
    entry.Separator = (flags & MF_SEPARATOR) != 0;
    if (!entry.Separator) {
        entry.Text = text ? text : u"";
        if (flags & MF_POPUP) {
            if (!idNewItem)
                return Fail(ERROR_INVALID_PARAMETER, FALSE);
            entry.SubMenu = idNewItem;
        } else {
            entry.Id = UINT(idNewItem);
        }
        entry.State = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
    }
    return InsertMenuEntry(menu, position, (flags & MF_BYPOSITION) != 0, std::move(entry));
}

BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info)
{
    if (!MenuInfoUsable(info))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    MenuEntry entry;
    ApplyMenuItemInfo(entry, *info);
    // A separator never takes ownership of a sub-menu; hSubMenu is ignored for it and that menu
    // stays free. A null hSubMenu gives key 0, an item without a sub-menu.
    if ((info->fMask & MIIM_SUBMENU) && !entry.Separator)
        entry.SubMenu = MenuKeyOf(info->hSubMenu);
    return InsertMenuEntry(menu, item, byPosition != FALSE, std::move(entry));
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info)
{
    if (!info || info->cbSize != sizeof(MENUITEMINFOW))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    MenuTable& t = Menus();
    std::lock_guard<std::mutex> lock(t.Mutex);
    MenuItemPlace place;
    if (!FindItemLocked(t, menu, item, byPosition != FALSE, &place))
        return FALSE;
    const MenuEntry& e = place.Menu->Items[place.Index];
    // Either disabling bit is reported as the full MFS_GRAYED, so an item inserted with
    // MF_DISABLED alone (0x0002) reads back as 0x0003.
    if (info->fMask & MIIM_STATE)
        info->fState = ((e.State & (MF_GRAYED | MF_DISABLED)) ? MFS_GRAYED : MFS_ENABLED) |
                       (e.State & MF_CHECKED ? MFS_CHECKED : MFS_UNCHECKED);
    if (info->fMask & MIIM_ID)
        info->wID = e.Id;
    if (info->fMask & MIIM_SUBMENU)
        info->hSubMenu = MenuHandleOf(e.SubMenu);
    if (info->fMask & MIIM_DATA)
        info->dwItemData = e.Data;
    if (info->fMask & MIIM_TYPE) {
        info->fType = e.Separator ? MFT_SEPARATOR : MFT_STRING;
        // With cch = 5 and the text "Options", n is 4: "Opti" and a terminator are written and cch
        // becomes 4. The test for cch > 0 keeps cch - 1 from wrapping round. Without a buffer cch
        // becomes 7, so a caller can ask for the length first and then pass room for one more.
        if (info->dwTypeData && info->cch > 0) {
            const size_t n = std::min<size_t>(e.Text.size(), info->cch - 1);
            std::copy_n(e.Text.data(), n, info->dwTypeData);
            info->dwTypeData[n] = 0;
            info->cch = UINT(n);
        } else {
            info->cch = UINT(e.Text.size());
        }
    }
    return TRUE;
}

BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info)
{
    if (!MenuInfoUsable(info))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    MenuTable& t = Menus();
    std::lock_guard<std::mutex> lock(t.Mutex);
    MenuItemPlace place;
    if (!FindItemLocked(t, menu, item, byPosition != FALSE, &place))
        return FALSE;
    const uintptr_t menuKey = place.MenuKey;
    const size_t index = place.Index;
    uintptr_t dropped = 0;
    if (info->fMask & MIIM_SUBMENU) {
        const uintptr_t old = place.Menu->Items[index].SubMenu;
        const uintptr_t sub = MenuKeyOf(info->hSubMenu);
        // Naming the sub-menu the item already has must be skipped, since AdoptableLocked would
        // refuse it for having a Parent. A new one is checked before anything is changed, so a
        // refusal leaves the item untouched.
        if (sub != old) {
            if (sub && !AdoptableLocked(t, menuKey, sub))
                return Fail(ERROR_INVALID_PARAMETER, FALSE);
            if (sub)
                FindMenuLocked(t, info->hSubMenu)->Parent = menuKey;
            dropped = old;
            FindMenuLocked(t, MenuHandleOf(menuKey))->Items[index].SubMenu = sub;
        }
    }
    MenuEntry& e = FindMenuLocked(t, MenuHandleOf(menuKey))->Items[index];
    ApplyMenuItemInfo(e, *info);
    // An item turned into a separator cannot keep a sub-menu, so the link is cleared here and the
    // menu destroyed below.
    if (e.Separator && e.SubMenu) {
        dropped = e.SubMenu;
        e.SubMenu = 0;
    }
    if (dropped)
        DestroyMenuLocked(t, dropped);
    return TRUE;
}

int GetMenuItemCount(HMENU menu)
{
    MenuTable& t = Menus();
    std::lock_guard<std::mutex> lock(t.Mutex);
    MenuObject* m = FindMenuLocked(t, menu);
    return m ? int(m->Items.size()) : Fail(ERROR_INVALID_MENU_HANDLE, -1);
}

// An item without a sub-menu holds key 0, which turns into the null handle, so null does not tell
// a bad menu or position from a plain item.
HMENU GetSubMenu(HMENU menu, int position)
{
    MenuTable& t = Menus();
    std::lock_guard<std::mutex> lock(t.Mutex);
    MenuObject* m = FindMenuLocked(t, menu);
    if (!m || position < 0 || size_t(position) >= m->Items.size())
        return nullptr;
    return MenuHandleOf(m->Items[size_t(position)].SubMenu);
}

BOOL DeleteMenu(HMENU menu, UINT item, UINT flags)
{
    MenuTable& t = Menus();
    std::lock_guard<std::mutex> lock(t.Mutex);
    MenuItemPlace place;
    if (!FindItemLocked(t, menu, item, (flags & MF_BYPOSITION) != 0, &place))
        return FALSE;
    // The key is read before the erase, which destroys the entry. It can be non-zero only for a
    // look-up by position, because the search by command skips items that have a sub-menu.
    const uintptr_t sub = place.Menu->Items[place.Index].SubMenu;
    place.Menu->Items.erase(place.Menu->Items.begin() + ptrdiff_t(place.Index));
    if (sub)
        DestroyMenuLocked(t, sub);
    return TRUE;
}

// A pop-up item can be reached only with MF_BYPOSITION; the search by command passes over it and
// looks inside its sub-menu.
DWORD EnableMenuItem(HMENU menu, UINT item, UINT flags)
{
    return ChangeMenuItemState(menu, item, flags, MF_GRAYED | MF_DISABLED);
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags)
{
    return ChangeMenuItemState(menu, item, flags, MF_CHECKED);
}

// Lists one level only, under a single lock, so the views agree with one another; sub-menus appear
// as handles to be listed in turn. For a bad menu, items is left as it was.
bool MenuSnapshot(HMENU menu, std::vector<MenuItemView>* items)
{
    MenuTable& t = Menus();
    std::lock_guard<std::mutex> lock(t.Mutex);
    MenuObject* m = FindMenuLocked(t, menu);
    if (!m)
        return false;
    items->clear();
    for (const MenuEntry& e : m->Items)
        items->push_back(MenuItemView{e.Separator, e.Text, e.Id,
                                      (e.State & (MF_GRAYED | MF_DISABLED)) != 0,
                                      (e.State & MF_CHECKED) != 0, MenuHandleOf(e.SubMenu)});
    return true;
}

// Splits at the first tab and strips the markers from the left part; the right part is taken as it
// stands. "&Save && Exit\tCtrl+S" gives Left "Save & Exit", Underline 0 and Right "Ctrl+S".
MenuLabel MenuLabelOf(const std::u16string& text)
{
    MenuLabel label;
    const size_t tab = text.find(u'\t');
    const std::u16string left = text.substr(0, tab);
    if (tab != std::u16string::npos)
        label.Right = text.substr(tab + 1);
    for (size_t i = 0; i < left.size(); ++i) {
        if (left[i] != u'&') {
            label.Left += left[i];
            continue;
        }
        if (i + 1 >= left.size())
            break;  // a last "&" marks nothing
        if (left[i + 1] == u'&') {
            label.Left += u'&';
        } else if (label.Underline < 0) {
            // The index counts characters already in Left, not in the source text: in "A&&B&C" the
            // marker before C gives 3, its place in "A&BC". Only the first marker counts; later
            // single ones are dropped.
            label.Underline = int(label.Left.size());
        }
        // Steps over the second half of "&&", which would otherwise be read as a marker for the
        // character after it.
        if (left[i + 1] == u'&')
            ++i;
    }
    return label;
}

}  // namespace host
