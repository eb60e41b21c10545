// The shells' bars and the models of their libraries' window functions:
// - the command bar (commctrl): a bar at the top of a window's client area holding a menu bar's
//   items as drop-down buttons, with a close box as adornment;
// - aygshell's menu bar (SHCreateMenuBar) at the bottom of the work area, built from a
//   program resource, with its toolbar messages, sub-menu query, key override and soft keys;
//   SHFullScreen, SHInitDialog, the activation and setting-change handlers (ordinals 84 and
//   83), the Back key's hand-over (ordinal 97) and SHRecognizeGesture;
// - coredll's UnregisterFunc1, AllKeys (both only recorded) and the input panel's state
//   (SipShowIM, SipGetInfo).
// Sizes are given at 96 pixels per inch and scale with the profile's.
//
// A bar's buttons act on a release over the button that was pressed (a drop-down opens its
// menu at the press); a plain button sends WM_COMMAND (wParam its command id, lParam the bar)
// to the bar's window, a drop-down button tracks its menu above (menu bar) or below (command
// bar) the button, with WM_INITMENUPOPUP and the chosen item's WM_COMMAND to that window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/os/system_info.h"
#include "host/os/types.h"
#include "host/window/display.h"
#include "host/window/menu.h"
#include "host/window/window.h"
#include "host/window/window_paint.h"

namespace host {

// --- Toolbar messages of both bars ---
struct TBBUTTON {
    int iBitmap;     // I_IMAGENONE: no image (images are not drawn)
    int idCommand;
    BYTE fsState;    // TBSTATE_*
    BYTE fsStyle;    // TBSTYLE_*
    uintptr_t dwData;
    intptr_t iString;  // the label's text, or -1 (or a value below 0x10000): none
};
struct TBBUTTONINFOW {
    UINT cbSize;  // sizeof(TBBUTTONINFOW)
    DWORD dwMask;  // TBIF_*
    int idCommand;
    int iImage;
    BYTE fsState;
    BYTE fsStyle;
    WORD cx;
    uintptr_t lParam;
    char16_t* pszText;
    int cchText;
};
constexpr int I_IMAGENONE = -2;
constexpr BYTE TBSTATE_ENABLED = 0x04;
constexpr BYTE TBSTYLE_BUTTON = 0x00;
constexpr BYTE TBSTYLE_DROPDOWN = 0x08;
constexpr BYTE TBSTYLE_AUTOSIZE = 0x10;
constexpr DWORD TBIF_TEXT = 0x02;
constexpr DWORD TBIF_STATE = 0x04;
constexpr DWORD TBIF_STYLE = 0x08;
constexpr DWORD TBIF_LPARAM = 0x10;
constexpr DWORD TBIF_COMMAND = 0x20;
// wParam the index (past the end appends), lParam a TBBUTTON; TRUE when inserted.
constexpr UINT TB_INSERTBUTTON = WM_USER + 21;
// wParam the index; TRUE when deleted (a menu bar's drop-down menu goes with it).
constexpr UINT TB_DELETEBUTTON = WM_USER + 22;
constexpr UINT TB_BUTTONCOUNT = WM_USER + 24;
// wParam the button's command id, lParam a TBBUTTONINFOW (text, state, style, command,
// lParam); TRUE when found.
constexpr UINT TB_SETBUTTONINFOW = WM_USER + 64;
// Labels longer than this are cut.
constexpr size_t kBarMostLabel = 256;

// --- Command bar ---
// A command bar as child id of parent: the whole width of its client area at the top, 24
// pixels high, shown. Null for a bad parent.
HWND CommandBar_Create(void* instance, HWND parent, int id);
// Replaces the bar's buttons from index button on by one drop-down button per item of menu
// (its text, the sub-menu it opens; an item without sub-menu is a plain button of its id).
// instance must be null: menu is a menu handle (the caller keeps it). FALSE for a bad bar or
// menu.
BOOL CommandBar_InsertMenubarEx(HWND bar, void* instance, HMENU menu, WORD button);
BOOL CommandBar_Show(HWND bar, BOOL show);
// The bar's height in pixels (0 for a bad bar).
int CommandBar_Height(HWND bar);
// Adds the close box at the right end, which posts WM_CLOSE to the bar's window; flags and
// the id are not used.
BOOL CommandBar_AddAdornments(HWND bar, DWORD flags, DWORD id);

// --- aygshell ---
struct SHMENUBARINFO {
    DWORD cbSize;  // offsetof(SHMENUBARINFO, clrBk) or sizeof(SHMENUBARINFO)
    HWND hwndParent;
    DWORD dwFlags;  // SHCMBF_*
    UINT nToolBarId;  // the resource of type kMenuBarResourceType
    void* hInstRes;
    int nBmpId;
    int cBmpImages;
    HWND hwndMB;  // receives the bar
    COLORREF clrBk;  // only in the longer record; not used
};
constexpr DWORD SHCMBF_EMPTYBAR = 0x0001;  // no resource, no buttons
constexpr DWORD SHCMBF_HIDDEN = 0x0002;
constexpr DWORD SHCMBF_HIDESIPBUTTON = 0x0004;

// The program resource a menu bar is made from: MENUBAR_RESOURCE and then ButtonCount records
// MENUBAR_RESOURCE_BUTTON, of the type below.
inline constexpr char16_t kMenuBarResourceType[] = u"SHMENUBAR";
struct MENUBAR_RESOURCE {
    DWORD ButtonCount;  // at most kMenuBarMostButtons
};
struct MENUBAR_RESOURCE_BUTTON {
    DWORD Command;
    DWORD DropDown;   // nonzero: the button opens a pop-up menu of its own (empty at first)
    char16_t Label[32];  // terminated
};
constexpr DWORD kMenuBarMostButtons = 16;

// Makes the menu bar of hwndParent (hwndMB receives it): a window owned by it over the whole
// width at the bottom of the work area, 26 pixels high, shown unless SHCMBF_HIDDEN; its
// buttons come from the resource nToolBarId unless SHCMBF_EMPTYBAR, and without
// SHCMBF_HIDESIPBUTTON it ends with the input panel's button (SipShowIM toggled). FALSE for a
// bad record or parent, or a resource that is missing or malformed. The bar goes with its
// parent.
BOOL SHCreateMenuBar(SHMENUBARINFO* info);

// Messages to a menu bar.
// lParam a drop-down button's command id: its menu (0 for another button).
constexpr UINT SHCMBM_GETSUBMENU = WM_USER + 400;
// wParam a key (VK_TBACK, VK_TSOFT1, VK_TSOFT2), lParam MAKELPARAM(mask, bits) of SHMBOF_*.
// With SHMBOF_NOTIFY the key's WM_HOTKEY that reaches the bar is sent on to the bar's window
// (the Back key's default is the hand-over of SHSendBackToFocusWindow).
constexpr UINT SHCMBM_OVERRIDEKEY = WM_USER + 403;
constexpr WPARAM VK_TBACK = 0x1B;
constexpr WPARAM VK_TSOFT1 = 0x70;  // F1: the left button
constexpr WPARAM VK_TSOFT2 = 0x71;  // F2: the right button
constexpr UINT SHMBOF_NODEFAULT = 0x0001;
constexpr UINT SHMBOF_NOTIFY = 0x0002;
// The hot-key message and its key-up modifier as the bar reads them: lParam's low word the
// modifiers, its high word the key. The soft keys act at the release.
constexpr UINT kShellHotKeyMessage = 0x0312;
constexpr UINT kShellModKeyUp = 0x1000;

// SHFullScreen states; the call is recorded (ShellCalls) and answers TRUE for a window.
constexpr DWORD SHFS_SHOWTASKBAR = 0x0001;
constexpr DWORD SHFS_HIDETASKBAR = 0x0002;
constexpr DWORD SHFS_SHOWSIPBUTTON = 0x0004;
constexpr DWORD SHFS_HIDESIPBUTTON = 0x0008;
constexpr DWORD SHFS_SHOWSTARTICON = 0x0010;
constexpr DWORD SHFS_HIDESTARTICON = 0x0020;
BOOL SHFullScreen(HWND window, DWORD state);

struct SHINITDLGINFO {
    DWORD dwMask;  // SHIDIM_FLAGS
    HWND hDlg;
    DWORD dwFlags;  // SHIDIF_*
};
constexpr DWORD SHIDIM_FLAGS = 0x0001;
constexpr DWORD SHIDIF_DONEBUTTON = 0x0001;  // the caption's OK box (WS_EX_CAPTIONOKBTN)
constexpr DWORD SHIDIF_SIZEDLG = 0x0002;     // the dialog covers the work area
constexpr DWORD SHIDIF_SIZEDLGFULLSCREEN = 0x0004;  // the dialog covers the screen
// Applies the flags to the dialog; recorded. FALSE for a bad record or window.
BOOL SHInitDialog(SHINITDLGINFO* info);

// The shell's activation record, kept by the program for the two handlers below.
struct SHACTIVATEINFO {
    DWORD cbSize;  // sizeof(SHACTIVATEINFO)
    HWND hwndLastFocus;
    UINT fSipUp : 1;
    UINT fSipOnDeactivation : 1;
    UINT fActive : 1;
    UINT fReserved : 29;
};
// Ordinal 84, called on WM_ACTIVATE, and ordinal 83, on WM_SETTINGCHANGE: recorded; TRUE.
BOOL SHHandleWMActivate(HWND window, WPARAM wParam, LPARAM lParam, SHACTIVATEINFO* info,
                        DWORD flags);
BOOL SHHandleWMSettingChange(HWND window, WPARAM wParam, LPARAM lParam, SHACTIVATEINFO* info);
// Ordinal 97: the Back key's WM_HOTKEY handed to the focus window as the Backspace key: its
// press as WM_KEYDOWN (VK_BACK, repeat count 1), its release (MOD_KEYUP) as WM_KEYUP. Other
// messages and keys are not handed on.
void SHSendBackToFocusWindow(UINT message, WPARAM wParam, LPARAM lParam);

struct SHRGINFO {
    DWORD cbSize;  // sizeof(SHRGINFO)
    HWND hwndClient;
    POINT ptDown;  // the press, in the client's coordinates
    DWORD dwFlags;
};
constexpr DWORD GN_CONTEXTMENU = 1000;
// Called at a left press: answers GN_CONTEXTMENU when the button stays down 500 ms (on
// GetTickCount's clock) without the pointer moving more than 4 pixels (scaled) from the
// press, else 0. Meanwhile its own loop takes the client's pointer moves and dispatches the
// other messages; the release, a press or a move that ends the gesture stays queued.
DWORD SHRecognizeGesture(SHRGINFO* info);

// --- coredll ---
// Recorded only: the shell has no keys to give up, the host grabs no keys. TRUE.
BOOL UnregisterFunc1(UINT modifiers, UINT id);
BOOL AllKeys(BOOL all);

// The input panel: state only, nothing is drawn.
constexpr DWORD SIPF_OFF = 0x0000;
constexpr DWORD SIPF_ON = 0x0001;
struct SIPINFO {
    DWORD cbSize;  // sizeof(SIPINFO)
    DWORD fdwFlags;  // SIPF_ON while shown
    RECT rcVisibleDesktop;  // the work area above the panel (the whole work area while hidden)
    RECT rcSipRect;  // the panel: 80 pixels over the whole width, above the menu bar's place
    DWORD dwImDataSize;
    void* pvImData;
};
BOOL SipShowIM(DWORD flags);
BOOL SipGetInfo(SIPINFO* info);

// --- For tests ---
// The recorded calls, oldest first: the function's name and its arguments as numbers.
struct ShellCall {
    std::string Function;
    std::vector<uintptr_t> Args;
};
std::vector<ShellCall> ShellCalls();
// Forgets the calls and puts the input panel down.
void ShellCallsClear();

// A bar's buttons as they stand (empty for a window that is no bar).
struct ShellBarButton {
    int Command;
    std::u16string Text;
    BYTE State;
    BYTE Style;
    HMENU Menu;  // the drop-down's menu, or null
    RECT Rect;   // in the bar's client coordinates
};
std::vector<ShellBarButton> ShellBarButtons(HWND bar);

}  // namespace host
