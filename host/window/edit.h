// The system's "EDIT" window class: a single-line edit box. It takes its input as the messages
// of the keyboard and the pointer, keeps its text, caret and selection, draws itself in
// WM_PAINT (its frame is the host's, by the window's frame bits), and tells its parent what
// happens through WM_COMMAND (notification in the high word of wParam, id in the low word,
// the edit box in lParam). Its state follows the window, not the procedure, so a subclass
// that hands messages on with CallWindowProcW keeps it working.
//
// Keys: Left, Right, Home and End move the caret (Control: by words), with Shift extending
// the selection; Delete and Backspace delete the selection or one character; Shift+Delete
// cuts, Control+Insert copies, Shift+Insert pastes; the control characters of Control+C, X, V
// and Z copy, cut, paste and undo. The pointer places the caret, Shift extends, a drag selects
// (scrolling the text past the edges), a double click selects a word. Only the focused box
// shows its caret and selection.
#pragma once

#include "host/window/window.h"

namespace host {

// The class name, registered for every process.
constexpr char16_t kEditClassName[] = u"EDIT";

// Edit styles.
constexpr DWORD ES_LEFT = 0x0000;
constexpr DWORD ES_UPPERCASE = 0x0008;    // typed, pasted and set text is upper-cased
constexpr DWORD ES_AUTOHSCROLL = 0x0080;  // the text scrolls; without it, no more is taken
                                          // than the box's width shows
constexpr DWORD ES_NUMBER = 0x2000;       // only digits are typed (pasting is not checked)

// Edit messages.
constexpr UINT EM_GETSEL = 0x00B0;    // wParam, lParam: DWORD* start, end (either may be null);
                                      // answers start | end << 16 (each at most 0xFFFF)
constexpr UINT EM_SETSEL = 0x00B1;    // wParam start (anchor), lParam end (caret); start -1
                                      // drops the selection, end -1 is the end of the text
constexpr UINT EM_LIMITTEXT = 0x00C5; // wParam: most characters typed or pasted (0: kEditMostText)
constexpr UINT EM_CANUNDO = 0x00C6;
constexpr UINT EM_UNDO = 0x00C7;      // as WM_UNDO
constexpr UINT EM_SETSYMBOLS = 0x00DF;  // lParam: the symbols of a phone's symbol key; kept
constexpr UINT WM_SETFONT = 0x0030;   // wParam: HFONT (null: the system font); lParam: redraw
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_CUT = 0x0300;
constexpr UINT WM_COPY = 0x0301;
constexpr UINT WM_PASTE = 0x0302;
constexpr UINT WM_CLEAR = 0x0303;
constexpr UINT WM_UNDO = 0x0304;
// Sent to the parent before painting: wParam the edit box's HDC, lParam the edit box. The
// parent may set the text and background colours; a nonzero answer is the HBRUSH the
// background is filled with (else white).
constexpr UINT WM_CTLCOLOREDIT = 0x0133;

// Notifications (the high word of WM_COMMAND's wParam).
constexpr UINT EN_SETFOCUS = 0x0100;
constexpr UINT EN_KILLFOCUS = 0x0200;
// The user or WM_SETTEXT changed the text (drawn at the next WM_PAINT).
constexpr UINT EN_CHANGE = 0x0300;

// The most characters an edit box holds: also the limit of EM_LIMITTEXT 0; WM_SETTEXT with a
// longer text fails and changes nothing.
constexpr UINT kEditMostText = 8192;

// The edit control's window procedure (what the class was registered with).
LRESULT EditWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace host
