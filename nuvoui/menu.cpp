// UIME: menu items, their native menus, refreshes and states.
#include "nuvoui/menu.h"

#include <vector>

#include "framework/class_registry.h"
#include "framework/expr.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "nuvoui/desktop.h"
#include "nuvoui/hotkey.h"
#include "nuvoui/native_window.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"

namespace {

// Turns trees of menu nodes into native menus and keeps the two in step. MenuRefresh brings the
// nodes up to date and remakes the generated ones, MenuBuild numbers the items and creates the
// native entries, and MenuUpdateStates later corrects an existing native menu in place. The link
// between a node and its native entry is CommandId, stored as the entry's id and its data, so an
// item must be numbered before it can be updated or found by a command. MenuPopup runs the whole
// sequence for one pop-up, while MenuBarRefresh repeats only the refresh and update for a bar that
// already exists.
constexpr int kMeTextNone = 0x8E;   // PLAT008E "None"

// The menu's items in document order (the child list runs the other way).
std::vector<Node*> MeItems(Node* menu) {
    // Inserting each item at the front undoes the reversed child list: children C, B, A come out
    // as A, B, C. The result is a snapshot, and a null menu gives an empty one.
    std::vector<Node*> items;
    for (Node* c = menu ? WidgetFirstChild(menu) : nullptr; c; c = WidgetNext(c))
        if (IsMenuItem(c))
            items.insert(items.begin(), c);
    return items;
}

// The capacity counts characters, while NodeGet takes bytes. Ending the buffer first makes a
// failed read look like an empty text.
void MeText(Node* item, WChar* out, size_t capacity) {
    out[0] = 0;
    NodeGet(item, UIME_TEXT, out, capacity * sizeof(WChar));
}

// Only a text of exactly "-" counts; "-x" is an ordinary item.
bool MeIsSeparator(Node* item) {
    WChar text[4] = {};
    MeText(item, text, 4);
    return text[0] == u'-' && text[1] == 0;
}

Node* MeGenerator(Node* item) {
    Node* generator = nullptr;
    NodeGet(item, UIGD_GENERATOR, &generator, sizeof(generator));
    return generator;
}

// Looks the id up in the item data, where MenuInsertItem puts it, and at this level only.
// Sub-menus are searched by the recursion of MenuUpdateStates.
int MePositionOf(host::HMENU native, int id) {
    const int count = host::GetMenuItemCount(native);
    for (int i = 0; i < count; ++i) {
        host::MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = host::MIIM_DATA;
        if (host::GetMenuItemInfoW(native, host::UINT(i), host::TRUE, &info) && int(info.dwItemData) == id)
            return i;
    }
    return -1;
}

// Creating the menu at the first entry leaves the handle null when no item is shown, which
// MenuPopup takes as nothing to open.
void MeEnsure(host::HMENU* native, int bar) {
    if (!*native)
        *native = bar ? host::CreateMenu() : host::CreatePopupMenu();
}

bool MeIsEventTarget(Node* item) { return ControlTargetType(item) == TYPE_EVENT; }

// Marks ids at every depth, hidden and Enum items included. The vector must span the whole free
// range, since id 1001 is index 0 and 2023 is index 1022; ids outside it are ignored.
void MeCollectIds(Node* menu, std::vector<bool>& used) {
    for (Node* c = WidgetFirstChild(menu); c; c = WidgetNext(c)) {
        if (!IsMenuItem(c))
            continue;
        const int id = AsMenu(c)->CommandId;
        if (id >= MENU_FREE_FIRST && id <= MENU_FREE_LAST)
            used[size_t(id - MENU_FREE_FIRST)] = true;
        MeCollectIds(c, used);
    }
}

// Forgets the ids of the tree's items, so that the next build numbers them all.
void MeClearIds(Node* menu) {
    for (Node* c = WidgetFirstChild(menu); c; c = WidgetNext(c)) {
        if (!IsMenuItem(c))
            continue;
        AsMenu(c)->CommandId = 0;
        MeClearIds(c);
    }
}

int MeCreate(Node* item) {
    // An item starts without a bar button; MenuBarRefresh skips negative indexes.
    AsMenu(item)->Index = -1;
    return 0;
}

// Generated items of the menu bar's open pop-ups: a new one gets a free id, a removed one
// leaves the native menu.
void MeBarRefreshItem(Node* item, void* user, int removed) {
    // The handle may be null, in which case a removal has no native entry to delete. A new item
    // only gets its id here; its native entry is inserted by the MenuUpdateStates call that
    // follows the refresh.
    auto native = static_cast<host::HMENU>(user);
    if (!removed)
        MenuFreeId(item);
    else if (AsMenu(item)->CommandId && native)
        host::DeleteMenu(native, host::UINT(AsMenu(item)->CommandId), host::MF_BYCOMMAND);
}

}  // namespace

bool IsMenuItem(Node* node) { return node && NodeIsA(node, CLASS_UIME) && NodeIsA(node, CLASS_UIBT); }

// Enum and EnumHead are single bits in the widget's own Flags, so WidgetHas can test them
// directly.
const NodeMeta MenuClassTable[] = {
    NM_CLASS(CLASS_UIME),
    NM_SIZE(sizeof(MenuNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"menu"),
    NM_CREATE(MeCreate),
    NM_PARAM(UIME_TEXT, TYPE_STRING | PFLAG_SAVE | PFLAG_OMITZERO),
    NM_NAME(UIME_TEXT, u"Text"),
    NM_STORE_DATA(UIME_TEXT, TYPE_STRING),
    NM_PARAM(UIME_ENUM, TYPE_BIT | PFLAG_SAVE),
    NM_NAME(UIME_ENUM, u"Enum"),
    NM_MASK(UIME_ENUM, WFLAG_ENUM),
    NM_STORE(UIME_ENUM, TYPE_BIT, WidgetNode, Flags),
    NM_PARAM(UIME_ENUMHEAD, TYPE_BIT | PFLAG_SAVE),
    NM_NAME(UIME_ENUMHEAD, u"EnumHead"),
    NM_MASK(UIME_ENUMHEAD, WFLAG_ENUMHEAD),
    NM_STORE(UIME_ENUMHEAD, TYPE_BIT, WidgetNode, Flags),
    NM_END(CLASS_UIBT),
};

// For "&Open\tCtrl+O" the result is "Open" with length 4, or "&Open" with length 5 when ampersands
// are kept. Each "&" is dropped on its own, so "&&" leaves nothing.
size_t MenuItemText(Node* item, WChar* out, size_t capacity, int keepAmpersands) {
    if (!out || !capacity)
        return 0;
    WChar text[1024] = {};
    MeText(item, text, 1024);
    size_t length = 0;
    for (const WChar* p = text; *p && *p != u'\t' && length + 1 < capacity; ++p)
        if (*p != u'&' || keepAmpersands)
            out[length++] = *p;
    out[length] = 0;
    return length;
}

// "Open\tCtrl+O" gives "Ctrl+O". Only the first tab splits the text, and the length returned is
// that of the text as it was stored in the buffer.
size_t MenuItemShortcut(Node* item, WChar* out, size_t capacity) {
    if (!out || !capacity)
        return 0;
    WChar text[1024] = {};
    MeText(item, text, 1024);
    const WChar* tab = text;
    while (*tab && *tab != u'\t')
        ++tab;
    StrCopy(out, capacity, *tab ? tab + 1 : u"");
    return StrLen(out);
}

// An Enum item only stands for the choices generated beside it, so it gets no native entry or
// command id itself.
bool MenuItemIsActive(Node* node) { return IsMenuItem(node) && !WidgetHas(node, WFLAG_ENUM); }

bool MenuItemIsShown(Node* node) {
    if (!MenuItemIsActive(node) || !WidgetHas(node, WFLAG_VISIBLE) || WidgetHas(node, WFLAG_SKIP))
        return false;
    WChar text[2] = {};
    MeText(node, text, 2);
    return text[0] != 0;
}

// Hidden and Enum children count too, so an item whose children are all hidden is still built as a
// sub-menu, which MenuUpdateStates can fill later.
Node* MenuHasItems(Node* node) {
    const std::vector<Node*> items = MeItems(node);
    return items.empty() ? nullptr : items.front();
}

// Unlike MenuHasItems this tests the flags, but it does not look at Enum or at an empty text.
bool MenuHasVisibleItems(Node* node) {
    for (Node* item : MeItems(node))
        if (WidgetHas(item, WFLAG_VISIBLE) && !WidgetHas(item, WFLAG_SKIP))
            return true;
    return false;
}

// Works depth first on the nodes alone; native menus are touched only through the callback. A
// skipped menu has its own state and bindings refreshed, but its children and choices are left as
// they were.
void MenuRefresh(Node* menu, MenuRefreshFn callback, void* user) {
    if (!IsMenuItem(menu))
        return;
    ControlRefresh(menu);
    BindingsRun(menu);
    if (WidgetHas(menu, WFLAG_SKIP))
        return;
    Node* parent = WidgetParent(menu);
    const ControlNode* c = AsControl(menu);
    if (WidgetHas(menu, WFLAG_ENUM) && c->Target.Target && parent) {
        ChoiceList list{};
        const bool read = NodeGet(c->Target.Target, c->Target.Id | PARAM_CHOICES, &list, sizeof(list)) == 0;
        // The generated siblings are collected before any is deleted, because NodeDelete would
        // break a walk along the same child list.
        std::vector<Node*> old;
        for (Node* s = WidgetFirstChild(parent); s; s = WidgetNext(s))
            if (s != menu && IsMenuItem(s) && MeGenerator(s) == menu)
                old.push_back(s);
        for (Node* s : old) {
            // The callback runs while the node still exists, since it needs the CommandId to
            // remove the native entry.
            if (callback)
                callback(s, user, 1);
            NodeDelete(s);
        }
        // A failed read or an element size of 0 gives no choices. Otherwise 12 bytes of values
        // with elements of 4 bytes make 3 items.
        const size_t element = read && list.ElementSize > 0 ? size_t(list.ElementSize) : 0;
        const size_t count = element ? ArraySize(&list.Values) / element : 0;
        const WChar* name = ArrayBegin<WChar>(&list.Names);
        Node* previous = menu;
        // With no choices the loop still runs once, to make the single "None" item, which gets
        // neither an action nor a value.
        for (size_t i = 0; i < (count ? count : 1); ++i) {
            Node* made = WidgetCreate(parent, nullptr, CLASS_UIME, previous);
            if (!made)
                break;
            // This mark is how the next refresh recognises the item as one of this menu's and
            // replaces it.
            NodeSet(made, UIGD_GENERATOR, &menu, sizeof(menu));
            if (!count) {
                const WChar* none = LangGetText(CLASS_PLAT, kMeTextNone);
                NodeSet(made, UIME_TEXT, none, StrByteSize(none));
            } else {
                // Names is a run of zero-terminated strings, parallel to Values. When it holds
                // fewer names than there are values, the remaining items get an empty text and so
                // are not shown.
                const WChar* text = name && name < ArrayEnd<WChar>(&list.Names) ? name : u"";
                NodeSet(made, UIME_TEXT, text, StrByteSize(text));
                if (name && name < ArrayEnd<WChar>(&list.Names))
                    name += StrLen(name) + 1;
                // The item takes over the generator's target together with its own choice's value,
                // so both must be set before ControlRefresh works out its state.
                NodeSet(made, UICO_ACTION, &c->Target, sizeof(c->Target));
                NodeSet(made, UIBT_VALUE, ArrayBegin<uint8_t>(&list.Values) + i * element, element);
            }
            ControlRefresh(made);
            // Called once the item is complete and in the tree, as MenuFreeId climbs from it to
            // the top menu.
            if (callback)
                callback(made, user, 0);
            previous = made;
        }
        ArrayFree(&list.Names);
        ArrayFree(&list.Values);
    }
    for (Node* child = WidgetFirstChild(menu); child;) {
        MenuRefresh(child, callback, user);
        // The next sibling is read only after the refresh, because an Enum child deletes and
        // remakes siblings; a pointer taken earlier could be to a deleted one.
        child = WidgetNext(child);
    }
}

// Of the flags only MF_SEPARATOR and MF_POPUP are read; the position is always an index, and one
// outside 0 to the item count appends.
void MenuInsertItem(host::HMENU native, int position, int id, unsigned flags, uintptr_t submenu,
                    const WChar* text) {
    host::MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = host::MIIM_TYPE | host::MIIM_DATA | host::MIIM_ID;
    info.fType = (flags & host::MF_SEPARATOR) ? host::MFT_SEPARATOR : host::MFT_STRING;
    info.wID = host::UINT(id);
    // MePositionOf finds entries by this data, so it must equal the id.
    info.dwItemData = uintptr_t(id);
    // The structure wants a writable text pointer, and the copy also cuts the text to
    // MENU_TEXT_CHARS.
    WChar copy[MENU_TEXT_CHARS + 1] = {};
    StrCopy(copy, MENU_TEXT_CHARS + 1, text ? text : u"");
    info.dwTypeData = copy;
    if (flags & host::MF_POPUP) {
        info.fMask |= host::MIIM_SUBMENU;
        info.hSubMenu = reinterpret_cast<host::HMENU>(submenu);
    }
    const int count = host::GetMenuItemCount(native);
    if (position < 0 || position > count)
        position = count;
    host::InsertMenuItemW(native, host::UINT(position), host::TRUE, &info);
}

// Hidden items are numbered as well, though nothing is inserted for them, so that MenuUpdateStates
// can add them once they are shown. The recursion passes bar as 0, which keeps the ids already
// given in this build from being cleared.
void MenuBuild(Node* menu, int popup, int small, int bar, host::HMENU* native, int* nextId,
               int index, int hidden) {
    // A bar is built whole from its first id: an id kept from an earlier bar could be one the
    // numbering gives anew, and two items of one id take each other's place in the native menu.
    if (bar)
        MeClearIds(menu);
    for (Node* item : MeItems(menu)) {
        if (!MenuItemIsActive(item))
            continue;
        MenuNode* m = AsMenu(item);
        const bool shown = !hidden && MenuItemIsShown(item);
        WChar text[MENU_TEXT_CHARS + 1] = {};
        MenuItemText(item, text, MENU_TEXT_CHARS + 1, 1);
        // Bar items are always renumbered, and so are ids left from an earlier pop-up. Another id
        // is kept: an item with 1005 from the bar stays 1005 in a pop-up, while one with 3004 gets
        // a new number. The counter is raised first, so a start of 3000 gives 3001.
        if (index >= 0 || m->CommandId == 0 ||
            (m->CommandId >= MENU_POPUP_FIRST_ID && m->CommandId < MENU_BUTTON_FIRST_ID))
            m->CommandId = ++*nextId;
        m->Index = index;
        if (MeIsSeparator(item)) {
            if (shown && (popup || !small)) {
                MeEnsure(native, bar);
                MenuInsertItem(*native, -1, m->CommandId, host::MF_BYPOSITION | host::MF_SEPARATOR, 0, nullptr);
            }
        } else if (!MenuHasItems(item)) {
            if (shown) {
                MeEnsure(native, bar);
                MenuInsertItem(*native, -1, m->CommandId, host::MF_BYPOSITION, 0, text);
            }
        } else {
            // The sub-menu exists before its items are built, so it is valid even if it stays
            // empty. Under a hidden item it stays null, and the recursion only hands out ids.
            host::HMENU sub = shown ? host::CreatePopupMenu() : nullptr;
            MenuBuild(item, popup, small, 0, &sub, nextId, index, !shown);
            if (shown) {
                MeEnsure(native, bar);
                MenuInsertItem(*native, -1, m->CommandId, host::MF_BYPOSITION | host::MF_POPUP,
                               reinterpret_cast<uintptr_t>(sub), text);
            }
        }
    }
}

// Expects items numbered by MenuBuild or MenuFreeId; those with id 0 are passed over. Positions
// are looked up afresh for each item, because every insertion or removal shifts the later ones.
void MenuUpdateStates(Node* menu, host::HMENU native) {
    if (!native)
        return;
    int expected = 0;
    for (Node* item : MeItems(menu)) {
        const int id = AsMenu(item)->CommandId;
        if (!MenuItemIsActive(item) || !id)
            continue;
        int position = MePositionOf(native, id);
        const bool shown = MenuItemIsShown(item);
        if (!shown) {
            // DeleteMenu also destroys a sub-menu the entry opens, so an item shown again later
            // needs a new one.
            if (position >= 0)
                host::DeleteMenu(native, host::UINT(position), host::MF_BYPOSITION);
            continue;
        }
        const bool sub = MenuHasItems(item) != nullptr;
        // A missing item goes right after the last shown one. With A and C present and B newly
        // shown, A is at 0, so B is inserted at 1 and C is then found at 2.
        if (position < 0) {
            WChar text[MENU_TEXT_CHARS + 1] = {};
            MenuItemText(item, text, MENU_TEXT_CHARS + 1, 1);
            if (MeIsSeparator(item))
                MenuInsertItem(native, expected, id, host::MF_BYPOSITION | host::MF_SEPARATOR, 0, nullptr);
            else if (sub)
                MenuInsertItem(native, expected, id, host::MF_BYPOSITION | host::MF_POPUP,
                               reinterpret_cast<uintptr_t>(host::CreatePopupMenu()), text);
            else
                MenuInsertItem(native, expected, id, host::MF_BYPOSITION, 0, text);
            position = expected;
        }
        expected = position + 1;
        if (MeIsSeparator(item))
            continue;
        if (sub) {
            // This also fills a sub-menu inserted empty just above.
            MenuUpdateStates(item, host::GetSubMenu(native, position));
            continue;
        }
        host::EnableMenuItem(native, host::UINT(position),
                             host::MF_BYPOSITION | (WidgetHas(item, WFLAG_DISABLED) ? host::MF_GRAYED : host::MF_ENABLED));
        // An item that targets an event has no current value to show, so its check mark is left
        // alone.
        if (!MeIsEventTarget(item))
            host::CheckMenuItem(native, host::UINT(position),
                                host::MF_BYPOSITION | (WidgetHas(item, WFLAG_DOWN) ? host::MF_CHECKED : host::MF_UNCHECKED));
    }
}

// Climbs to the top menu first, as the id must be unique in the whole tree. With 1001, 1002 and
// 1004 taken the item gets 1003; when none is free its CommandId stays unchanged.
int MenuFreeId(Node* item) {
    Node* top = item;
    while (WidgetParent(top) && IsMenuItem(WidgetParent(top)))
        top = WidgetParent(top);
    std::vector<bool> used(size_t(MENU_FREE_LAST - MENU_FREE_FIRST + 1), false);
    MeCollectIds(top, used);
    for (size_t i = 0; i < used.size(); ++i) {
        if (!used[i]) {
            AsMenu(item)->CommandId = MENU_FREE_FIRST + int(i);
            return AsMenu(item)->CommandId;
        }
    }
    return 0;
}

// Searches below the menu, not the menu itself. Id 0 means not numbered and would match unrelated
// items, so it finds nothing.
Node* MenuFindCommand(Node* menu, int id) {
    if (!menu || !id)
        return nullptr;
    for (Node* c = WidgetFirstChild(menu); c; c = WidgetNext(c)) {
        if (!IsMenuItem(c))
            continue;
        if (AsMenu(c)->CommandId == id)
            return c;
        if (Node* found = MenuFindCommand(c, id))
            return found;
    }
    return nullptr;
}

Node* WindowCurrentMenu(Node* window) {
    const WindowNode* w = AsWindow(window);
    Node* menu = (w->Style & WSTYLE_SOFTKEY) && w->Mode.SoftMenu ? w->Mode.SoftMenu : w->Mode.Menu;
    return IsMenuItem(menu) ? menu : nullptr;
}

Node* MenuCommandItem(Node* window, int id) {
    // Relies on PopupMenu still being set when the command arrives; without it a pop-up id finds
    // no item.
    if (id >= MENU_POPUP_FIRST_ID && id < MENU_BUTTON_FIRST_ID)
        return MenuFindCommand(AsWindow(window)->PopupMenu, id);
    return MenuFindCommand(WindowCurrentMenu(window), id);
}

void MenuBarRefresh(Node* window) {
    if (!NodeIsA(window, CLASS_UIW_))
        return;
    NativeWindowNode* n = AsNative(window);
    Node* menu = WindowCurrentMenu(window);
    if (!menu || !n->MenuBar)
        return;
    // A command bar holds the whole menu in one native pop-up, so a single pass covers it.
    // Otherwise each button has its own sub-menu, fetched by button id: index 1 asks for 40120 + 2
    // = 40122.
    if (n->CommandBar) {
        MenuRefresh(menu, MeBarRefreshItem, n->PopupHandle);
        MenuUpdateStates(menu, n->PopupHandle);
        return;
    }
    for (Node* item : MeItems(menu)) {
        if (!MenuItemIsShown(item) || !MenuHasItems(item) || AsMenu(item)->Index < 0)
            continue;
        auto sub = reinterpret_cast<host::HMENU>(host::SendMessageW(
            n->MenuBar, host::SHCMBM_GETSUBMENU, 0, host::LPARAM(MENU_BUTTON_FIRST_ID + 2 * AsMenu(item)->Index)));
        MenuRefresh(item, MeBarRefreshItem, sub);
        MenuUpdateStates(item, sub);
    }
}

// Blocks while the native menu is tracked, and does nothing when this same menu is already open.
// It returns 0 in every case; the choice takes effect through ButtonPush.
int MenuPopup(Node* window, Node* menu, WidgetPoint point, int horizontal, int vertical,
              const WidgetRect* anchor) {
    WindowNode* w = AsWindow(window);
    host::HWND handle = WindowHandle(window);
    if (!menu || !handle || w->PopupMenu == menu)
        return 0;
    // Cleared first, so that an item found here after tracking was set while this menu was open.
    w->PendingItem = nullptr;
    w->PopupEnded = 0;
    w->PopupMenu = menu;
    NodeNotify(window, UIWB_POPUPMENU);
    // Must come before the build, since it makes the Enum items that are to be numbered and
    // inserted.
    MenuRefresh(menu, nullptr, nullptr);
    int nextId = MENU_POPUP_FIRST_ID;
    host::HMENU native = nullptr;
    Node* desktop = w->Desktop;
    const int small = desktop && WidgetHas(desktop, WFLAG_SMALLSCREEN) ? 1 : 0;
    MenuBuild(menu, 1, small, 0, &native, &nextId, -1, 0);
    int chosen = 0;
    if (native && host::GetMenuItemCount(native) > 0) {
        // TrackPopupMenuEx then returns the chosen id, or 0 for none, instead of sending a command
        // message.
        host::UINT flags = host::TPM_RETURNCMD | host::TPM_NONOTIFY;
        if (horizontal < 0)
            flags |= host::TPM_RIGHTALIGN;
        else if (horizontal == 0)
            flags |= host::TPM_CENTERALIGN;
        if (vertical < 0)
            flags |= host::TPM_BOTTOMALIGN;
        else if (vertical == 0)
            flags |= host::TPM_VCENTERALIGN;
        // Without the foreground window here and the empty message posted after tracking, Windows
        // may not close the menu when the user taps outside it.
        host::SetForegroundWindow(handle);
        PlayerClipping(window, 1);
        // The build inserts entries without states, so greying and check marks are set here before
        // the menu appears.
        MenuUpdateStates(menu, native);
        HotKeysRegister(window, 0);
        host::SetTimer(handle, TIMER_POPUP, 200, nullptr);
        // The point and the anchor are in the window's coordinates; the menu is placed on the
        // screen, where the window's skin area starts at its left and top (below the taskbar
        // or a command bar).
        const int32_t dx = AsWidget(window)->Left, dy = AsWidget(window)->Top;
        host::TPMPARAMS params{};
        params.cbSize = sizeof(params);
        if (anchor)
            params.rcExclude = {anchor->Left + dx, anchor->Top + dy, anchor->Right + dx, anchor->Bottom + dy};
        chosen = int(host::TrackPopupMenuEx(native, flags, point.X + dx, point.Y + dy, handle,
                                            anchor ? &params : nullptr));
        host::PostMessageW(handle, host::WM_NULL, 0, 0);
        // With nothing chosen yet, PopupMenu stays set and a message is posted, so MenuCommandItem
        // can still resolve a command that arrives in the meantime.
        if (!chosen && !w->PendingItem) {
            w->PopupEnded = 1;
            host::PostMessageW(handle, MSG_POPUP_ENDED, 0, 0);
        } else {
            w->PopupMenu = nullptr;
            NodeNotify(window, UIWB_POPUPMENU);
        }
    } else {
        // Nothing to show: the menu is not open.
        w->PopupMenu = nullptr;
        NodeNotify(window, UIWB_POPUPMENU);
    }
    // Destroys the sub-menus along with it. The lookup below still works, as it reads the ids kept
    // in the nodes.
    if (native)
        host::DestroyMenu(native);
    Node* item = chosen ? MenuFindCommand(menu, chosen) : w->PendingItem;
    w->PendingItem = nullptr;
    // The push comes after the native menu is gone and, for a choice, PopupMenu is cleared, so the
    // action may itself open a menu, even this one.
    if (item)
        ButtonPush(item);
    AsWidget(window)->Flags |= WFLAG_NOCAPTURE;
    return 0;
}
