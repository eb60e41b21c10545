// The keyboard and the pointer, in the manner of the Windows CE window manager: key and
// character messages to the focus window, pointer messages to the window under the pointer
// (or the capture), the key state as of the message taken, hot keys of the process, and the
// cursor's display count.
//
// Device input comes from the SDL back end's events or from a test's script
// (input_script.h); both go through one translation (input_device.h).
#pragma once

#include <cstdint>

#include "host/window/window.h"
#include "host/window/window_paint.h"

namespace host {

// --- Messages ---
constexpr UINT WM_SETCURSOR = 0x0020;  // wParam: the window under the pointer; lParam: hit-test
                                       // code (low word), the pointer message (high word)
constexpr UINT WM_NCMOUSEMOVE = 0x00A0;    // wParam: hit-test code; lParam: screen position
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_NCLBUTTONUP = 0x00A2;
constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
constexpr UINT WM_NCRBUTTONUP = 0x00A5;
constexpr UINT WM_NCRBUTTONDBLCLK = 0x00A6;
constexpr UINT WM_NCMBUTTONDOWN = 0x00A7;
constexpr UINT WM_NCMBUTTONUP = 0x00A8;
constexpr UINT WM_NCMBUTTONDBLCLK = 0x00A9;
// Key messages: wParam the virtual key; lParam bits 0-15 the repeat count (1), 16-23 the scan
// code, 24 an extended key (the right Ctrl and Alt, the keypad's Enter), 29 Alt held, 30 the
// key was down before (repeats and releases), 31 a release.
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;  // wParam: one UTF-16 code unit
constexpr UINT WM_SYSKEYDOWN = 0x0104;  // with Alt held (without Ctrl), F10, or no focus
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
// Pointer messages: wParam MK_* (and for the wheel its delta in the high word); lParam the
// position in the window's client coordinates as two signed 16-bit words (x low), for the
// wheel in screen coordinates.
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_HOTKEY = 0x0312;  // wParam: the hot key's id; lParam: MOD_* | vk << 16
constexpr UINT WM_HIBERNATE = 0x03FF;  // memory is short: give back what can be made again

// The wheel's delta of one notch.
constexpr int WHEEL_DELTA = 120;

// MK_* flags of the pointer messages.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

// Hit-test codes of WM_SETCURSOR and the WM_NC* messages.
constexpr UINT HTNOWHERE = 0;
constexpr UINT HTCLIENT = 1;
constexpr UINT HTCAPTION = 2;
constexpr UINT HTBORDER = 18;

// Double clicks (CS_DBLCLKS): a second press of the same button on the same window at most
// this many milliseconds after the first and at most this many pixels away in each direction.
constexpr DWORD kDoubleClickMs = 500;
constexpr LONG kDoubleClickPixels = 4;

// --- Virtual keys ---
constexpr UINT VK_LBUTTON = 0x01;
constexpr UINT VK_RBUTTON = 0x02;
constexpr UINT VK_MBUTTON = 0x04;
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_CLEAR = 0x0C;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12;  // Alt
constexpr UINT VK_PAUSE = 0x13;
constexpr UINT VK_CAPITAL = 0x14;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_PRIOR = 0x21;  // Page Up
constexpr UINT VK_NEXT = 0x22;   // Page Down
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_INSERT = 0x2D;
constexpr UINT VK_DELETE = 0x2E;
// '0'..'9' and 'A'..'Z' are their own virtual keys.
constexpr UINT VK_LWIN = 0x5B;
constexpr UINT VK_RWIN = 0x5C;
constexpr UINT VK_APPS = 0x5D;
constexpr UINT VK_NUMPAD0 = 0x60;  // ..VK_NUMPAD9 0x69
constexpr UINT VK_MULTIPLY = 0x6A;
constexpr UINT VK_ADD = 0x6B;
constexpr UINT VK_SUBTRACT = 0x6D;
constexpr UINT VK_DECIMAL = 0x6E;
constexpr UINT VK_DIVIDE = 0x6F;
constexpr UINT VK_F1 = 0x70;  // ..VK_F16 0x7F
constexpr UINT VK_F10 = 0x79;
constexpr UINT VK_F16 = 0x7F;
constexpr UINT VK_NUMLOCK = 0x90;
constexpr UINT VK_LSHIFT = 0xA0;
constexpr UINT VK_RSHIFT = 0xA1;
constexpr UINT VK_LCONTROL = 0xA2;
constexpr UINT VK_RCONTROL = 0xA3;
constexpr UINT VK_LMENU = 0xA4;
constexpr UINT VK_RMENU = 0xA5;
constexpr UINT VK_VOLUME_MUTE = 0xAD;
constexpr UINT VK_VOLUME_DOWN = 0xAE;
constexpr UINT VK_VOLUME_UP = 0xAF;
constexpr UINT VK_MEDIA_NEXT_TRACK = 0xB0;
constexpr UINT VK_MEDIA_PREV_TRACK = 0xB1;
constexpr UINT VK_MEDIA_STOP = 0xB2;
constexpr UINT VK_MEDIA_PLAY_PAUSE = 0xB3;
// The device's application keys 1-15 (0xC1..0xCF). The desktop's F17-F24 give 1-8. Like the
// device's hardware buttons they come with the Windows key: while one is down, GetKeyState
// reports VK_LWIN down and hot keys see MOD_WIN.
constexpr UINT VK_APP1 = 0xC1;
constexpr UINT VK_APP15 = 0xCF;

// The state of a key as of the last input message taken from a queue in this process: the
// high bit (the result negative) while it is down, the low bit toggled by each press. The
// generic VK_SHIFT, VK_CONTROL and VK_MENU are down while either side is; the mouse buttons
// follow the pointer messages.
int16_t GetKeyState(int virtualKey);

// --- Hot keys (of this process) ---
constexpr UINT MOD_ALT = 0x0001;
constexpr UINT MOD_CONTROL = 0x0002;
constexpr UINT MOD_SHIFT = 0x0004;
constexpr UINT MOD_WIN = 0x0008;
constexpr UINT MOD_KEYUP = 0x1000;  // the release comes as WM_HOTKEY too, with this bit

constexpr DWORD ERROR_HOTKEY_ALREADY_REGISTERED = 1409;
constexpr DWORD ERROR_HOTKEY_NOT_REGISTERED = 1419;

// A press of vk while exactly the modifiers are held comes as WM_HOTKEY(id, modifiers | vk <<
// 16) posted to the window (null: to the calling thread), in place of the key messages of the
// press, its repeats and its release; with MOD_KEYUP the release comes as WM_HOTKEY with
// MOD_KEYUP added. FALSE with ERROR_HOTKEY_ALREADY_REGISTERED when the combination (modifiers
// without MOD_KEYUP, and vk) is another hot key's or (window, id) is taken, with
// ERROR_INVALID_WINDOW_HANDLE for a window that does not exist or belongs to another thread,
// with ERROR_INVALID_PARAMETER for vk outside 1..254. A window's hot keys go with it.
BOOL RegisterHotKey(HWND window, int id, UINT modifiers, UINT vk);
// FALSE with ERROR_HOTKEY_NOT_REGISTERED when (window, id) names none.
BOOL UnregisterHotKey(HWND window, int id);

// --- The cursor ---
constexpr uintptr_t IDC_SIZENWSE = 32642;  // LoadCursorW: the diagonal sizing arrows

// Adds one (show) or takes one from the display count and returns the new count; the cursor
// shows while the count is at least 0 (it starts at 0).
int ShowCursor(BOOL show);

}  // namespace host
