// Menus: menu objects (bars and pop-ups) with string, separator and pop-up items, and the
// pop-up menu tracked by TrackPopupMenuEx, in the manner of the Windows CE menu functions.
//
// A menu belongs to the process; its handle stays valid until DestroyMenu (handles are never
// reused). A pop-up item owns its sub-menu: deleting the item or destroying the menu destroys
// the sub-menu too. Items are found by position (from 0) or by command id, the search by
// command going into sub-menus depth first.
//
// TrackPopupMenuEx shows the menu in a topmost window of the class "MNU" (one window per open
// level) and runs its own message loop until an item is chosen or the menu is cancelled. In that
// loop the menu takes every key and pointer message the thread receives; the others are
// dispatched as usual, so the program's windows keep painting and its timers run.
// - Keys: Up and Down move the highlight, skipping separators and greyed items (wrapping round);
//   Right or Enter on a pop-up item opens its sub-menu; Left and Escape close the innermost
//   sub-menu, and Escape on the top level cancels; Enter on an enabled string item chooses it.
// - Pointer: moving over an item highlights it and opens its sub-menu; a release over an
//   enabled string item chooses it when a press began inside the menu; a press outside every
//   level cancels the menu and is eaten (it reaches no window).
// - WM_CANCELMODE to a "MNU" window, the destruction of a menu window or of the owner, and
//   WM_QUIT (posted again for the loop outside) cancel it.
// Text: "&" underlines the next character ("&&" is a plain "&"), "\t" starts a part aligned to
// the right edge. Each menu is drawn in the system font with a 1-pixel frame.
#pragma once

#include <cstdint>

#include "host/os/system_info.h"
#include "host/os/types.h"
#include "host/window/window.h"

namespace host {

constexpr UINT WM_CANCELMODE = 0x001F;
// Sent to the owner before a pop-up menu shows: wParam the menu, lParam its position in the
// parent menu (low word; 0 for the menu TrackPopupMenuEx was given).
constexpr UINT WM_INITMENUPOPUP = 0x0117;
// Sent to a "MNU" window: answers the menu it shows (as an LRESULT), or 0.
constexpr UINT MN_GETHMENU = 0x01E1;

// Item flags of InsertMenuW, EnableMenuItem, CheckMenuItem and DeleteMenu.
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_SEPARATOR = 0x0800;

// MENUITEMINFOW masks, types and states.
constexpr UINT MIIM_STATE = 0x0001;
constexpr UINT MIIM_ID = 0x0002;
constexpr UINT MIIM_SUBMENU = 0x0004;
constexpr UINT MIIM_TYPE = 0x0010;
constexpr UINT MIIM_DATA = 0x0020;
constexpr UINT MFT_STRING = 0x0000;
constexpr UINT MFT_SEPARATOR = 0x0800;
constexpr UINT MFS_ENABLED = 0x0000;
constexpr UINT MFS_GRAYED = 0x0003;
constexpr UINT MFS_DISABLED = MFS_GRAYED;
constexpr UINT MFS_CHECKED = 0x0008;
constexpr UINT MFS_UNCHECKED = 0x0000;

struct MENUITEMINFOW {
    UINT cbSize;  // sizeof(MENUITEMINFOW)
    UINT fMask;   // MIIM_*
    UINT fType;   // MFT_* (MIIM_TYPE)
    UINT fState;  // MFS_* (MIIM_STATE)
    UINT wID;     // the command id (MIIM_ID)
    HMENU hSubMenu;  // the pop-up an item opens, or null (MIIM_SUBMENU)
    void* hbmpChecked;    // unused
    void* hbmpUnchecked;  // unused
    uintptr_t dwItemData;  // the caller's value (MIIM_DATA)
    char16_t* dwTypeData;  // the text (MIIM_TYPE with MFT_STRING)
    UINT cch;  // getting: room in characters; answers the text's length
};

// A menu bar (the top level of a command bar's menu) / a pop-up menu, empty. Null when the
// host holds too many menus.
HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and the sub-menus of its pop-up items. FALSE with ERROR_INVALID_MENU_HANDLE.
BOOL DestroyMenu(HMENU menu);

// Inserts before the item at position (MF_BYPOSITION; -1 or past the end appends) or before
// the item with the command id position (MF_BYCOMMAND). MF_SEPARATOR: a separator;
// MF_POPUP: an item opening idNewItem (a pop-up menu, then owned by this one); else a string
// item with the command id idNewItem. MF_GRAYED (or MF_DISABLED) and MF_CHECKED set its
// state. FALSE for a bad menu, an unknown command id, a sub-menu that is not a free pop-up
// menu, or a text longer than kMenuMostText.
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, const char16_t* text);
BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
// MIIM_TYPE answers the type, and the text cut to cch - 1 characters when dwTypeData is given
// (cch then receives the characters copied, else the text's length).
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info);
// A new MIIM_SUBMENU destroys the sub-menu it replaces.
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
// -1 for a bad menu.
int GetMenuItemCount(HMENU menu);
// The sub-menu of the pop-up item at position, or null.
HMENU GetSubMenu(HMENU menu, int position);
// Removes the item (MF_BYPOSITION or MF_BYCOMMAND) and destroys its sub-menu.
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);
// Return the item's state before (MF_GRAYED or MF_ENABLED / MF_CHECKED or MF_UNCHECKED), or
// -1 (as a DWORD) when there is no such item.
DWORD EnableMenuItem(HMENU menu, UINT item, UINT flags);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);

// Texts longer than this many UTF-16 units are refused.
constexpr size_t kMenuMostText = 1024;

// TrackPopupMenuEx flags: the point is the menu's left edge, its centre or its right edge,
// and its top, middle or bottom.
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_CENTERALIGN = 0x0004;
constexpr UINT TPM_RIGHTALIGN = 0x0008;
constexpr UINT TPM_TOPALIGN = 0x0000;
constexpr UINT TPM_VCENTERALIGN = 0x0010;
constexpr UINT TPM_BOTTOMALIGN = 0x0020;
constexpr UINT TPM_HORIZONTAL = 0x0000;  // moved sideways first to keep off the excluded area
constexpr UINT TPM_VERTICAL = 0x0040;    // moved up or down first
constexpr UINT TPM_NONOTIFY = 0x0080;    // no WM_INITMENUPOPUP
constexpr UINT TPM_RETURNCMD = 0x0100;   // the chosen command is returned, not posted

struct TPMPARAMS {
    UINT cbSize;  // sizeof(TPMPARAMS)
    RECT rcExclude;  // screen coordinates the menu must not cover, where the screen allows
};

constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;
constexpr DWORD ERROR_POPUP_ALREADY_ACTIVE = 1446;

// Shows the pop-up menu at (x, y) (screen coordinates) as the flags align it, kept on the
// screen and, with params, off params->rcExclude; owner (a window of the calling thread)
// receives WM_INITMENUPOPUP for every menu that opens (unless TPM_NONOTIFY). Returns when an
// item is chosen or the menu is cancelled: with TPM_RETURNCMD the chosen command id (0 when
// cancelled), else TRUE when an item was chosen, whose WM_COMMAND (wParam its id) is then
// posted to owner, FALSE otherwise. FALSE at once for a bad menu or owner, an empty menu, or
// with ERROR_POPUP_ALREADY_ACTIVE while the thread tracks a menu already.
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const TPMPARAMS* params);

// The screen rectangle of the item at position item of menu while a menu this thread tracks
// shows it; window is null or the "MNU" window showing it. FALSE with
// ERROR_INVALID_MENU_HANDLE when the menu does not show, ERROR_INVALID_PARAMETER for an item
// past its end or a null rect.
BOOL GetMenuItemRect(HWND window, HMENU menu, UINT item, RECT* rect);

// The class of the windows that show pop-up menus.
inline constexpr char16_t kMenuWindowClass[] = u"MNU";

}  // namespace host
