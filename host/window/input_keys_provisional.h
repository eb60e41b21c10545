// Stand-in for the keyboard and pointer declarations of the input translation, which comes
// with its own header: the messages, virtual keys and key state that the edit control and the
// message box take. The values are Win32's.
#pragma once

#include <cstdint>

#include "host/window/window.h"

namespace host {

constexpr UINT WM_KEYDOWN = 0x0100;  // wParam: virtual key; lParam: bit 30 repeat, 31 release
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;     // wParam: one UTF-16 unit
constexpr UINT WM_MOUSEMOVE = 0x0200;   // wParam: MK_*; lParam: client x (low word), y
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;

constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;

constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_INSERT = 0x2D;
constexpr int VK_DELETE = 0x2E;

// The key's state as of the input message last taken: bit 15 set while it is down.
int16_t GetKeyState(int virtualKey);

// Queues an input message (keys, characters, pointer, wheel) for the window's thread: taken
// after sent and posted messages and before WM_PAINT and WM_TIMER, in the order queued;
// a WM_MOUSEMOVE replaces a WM_MOUSEMOVE to the same window that is the last input message
// queued. False when the window has gone.
bool PostInputMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace host
