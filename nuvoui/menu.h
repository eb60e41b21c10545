// UIME, the menu item: a button arranged in menu trees. A menu is a UIME node whose UIME
// children are its items, in document order; an item with visible items of its own opens a
// sub-menu. The native window turns a window's current menu into the shell's menu bar (or a
// command bar) and opens menus as pop-ups; a chosen item is pushed like a button.
//
// Item texts: "-" is a separator, "&" marks the mnemonic, and what follows a "\t" is the
// item's shortcut text. An item with Enum lists the choices of its target as items of its
// own menu, made again whenever the menu is refreshed; the current choice is checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/window/menu.h"
#include "nuvoui/control.h"
#include "nuvoui/window_base.h"

enum : int {
    UIME_TEXT = 0x200,
    UIME_ENUM = 0x201,
    UIME_ENUMHEAD = 0x203,
};
inline constexpr uint32_t WFLAG_ENUM = 0x10000000;
inline constexpr uint32_t WFLAG_ENUMHEAD = 0x20000000;

// Command ids: items of the menu bar's pop-ups from 1001 (those made while they are open in
// 1001-2023), pop-up menus of WindowPopupMenu from 3001, the menu bar's buttons 40120 + 2 x
// index.
inline constexpr int MENU_BAR_FIRST_ID = 1000;
inline constexpr int MENU_FREE_FIRST = 1001;
inline constexpr int MENU_FREE_LAST = 2023;
inline constexpr int MENU_POPUP_FIRST_ID = 3000;
inline constexpr int MENU_BUTTON_FIRST_ID = 40120;
// Item texts are kept to this many characters in native menus.
inline constexpr size_t MENU_TEXT_CHARS = 64;

struct MenuNode {
    ControlNode Control;
    int CommandId;   // given when a native menu is built
    int Index;       // the menu-bar button the item was built for, or -1
};

extern const NodeMeta MenuClassTable[];

inline MenuNode* AsMenu(Node* node) { return reinterpret_cast<MenuNode*>(node); }
bool IsMenuItem(Node* node);

// The label: Text up to "\t", "&" dropped unless kept; at most capacity - 1 characters. Its
// length.
size_t MenuItemText(Node* item, WChar* out, size_t capacity, int keepAmpersands);
// The text after the first "\t", or empty; its length.
size_t MenuItemShortcut(Node* item, WChar* out, size_t capacity);
// A UIME without Enum.
bool MenuItemIsActive(Node* node);
// Active, visible, not skipped, with a Text.
bool MenuItemIsShown(Node* node);
// The first menu item child in document order, or null.
Node* MenuHasItems(Node* node);
// Whether a menu item child is visible and not skipped: the item opens a sub-menu.
bool MenuHasVisibleItems(Node* node);

// Called for each generated item made (removed 0) or about to go (removed 1).
using MenuRefreshFn = void (*)(Node* item, void* user, int removed);
// Refreshes states and makes the enumeration items again, recursively.
void MenuRefresh(Node* menu, MenuRefreshFn callback, void* user);
// Builds the native menu (made at first need: a bar at level 0 when bar is set, its items then
// numbered afresh, else a pop-up) from the menu's items. popup: opened by WindowPopupMenu
// (separators always kept); small: the desktop is small (separators dropped elsewhere); index:
// the menu-bar button, or -1.
void MenuBuild(Node* menu, int popup, int small, int bar, host::HMENU* native, int* nextId,
               int index, int hidden);
// Inserts at position (-1: appends) an item carrying id as its data.
void MenuInsertItem(host::HMENU native, int position, int id, unsigned flags, uintptr_t submenu,
                    const WChar* text);
// Shown items inserted, hidden ones removed, greyed and checked states set, recursively.
void MenuUpdateStates(Node* menu, host::HMENU native);
// The first id of 1001-2023 no item of the item's top menu uses, given to the item; 0 when
// all are used.
int MenuFreeId(Node* item);
// The item of the menu tree with that command id, or null.
Node* MenuFindCommand(Node* menu, int id);
// WM_INITMENUPOPUP: the window's menu-bar menus refreshed and their states set.
void MenuBarRefresh(Node* window);
// The menu the window's bar shows: its soft-key menu with SoftKey when it has one, else its
// menu.
Node* WindowCurrentMenu(Node* window);
// The window's pop-up menu (UIW_'s WindowPopupMenu): the menu refreshed and built with ids
// from 3001, tracked at the point (screen coordinates) aligned by horizontal and vertical
// (negative: right or bottom, 0: centre), off the anchor when given; the chosen item pushed.
int MenuPopup(Node* window, Node* menu, WidgetPoint point, int horizontal, int vertical,
              const WidgetRect* anchor);
// WM_COMMAND's look-up: ids 3000-40119 in the window's pop-up menu, others in its bar's menu.
Node* MenuCommandItem(Node* window, int id);
