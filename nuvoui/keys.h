// Key codes: virtual keys turned into the interface's key events (UI key codes, action
// codes) and handed to a window's key dispatch.
#pragma once

#include <cstdint>

#include "nuvoui/widget.h"

struct KeyRemapEntry {
    uint32_t VirtualKey;
    uint32_t Code;   // the UI key code
};

// The 57 pairs, searched in order (first match wins), ended by a zero key.
inline constexpr int KEY_REMAP_COUNT = 57;
extern const KeyRemapEntry KeyRemapTable[KEY_REMAP_COUNT + 1];

// The UI key code of a virtual key (bits 0-15), or 0 when the table has none.
uint32_t KeyRemap(uint32_t virtualKey);
// The virtual key of a UI key code (the first pair that names it), or 0.
uint32_t KeyRemapReverse(uint32_t code);

// Modifier bits of a WM_HOTKEY lParam's low word.
inline constexpr uint32_t HOTKEY_MOD_ALT = 0x1;
inline constexpr uint32_t HOTKEY_MOD_CONTROL = 0x2;
inline constexpr uint32_t HOTKEY_MOD_SHIFT = 0x4;
inline constexpr uint32_t HOTKEY_MOD_WIN = 0x8;
inline constexpr uint32_t HOTKEY_MOD_KEYUP = 0x1000;

// The virtual key with the modifier bits of the keys held (GetKeyState): Ctrl, Shift, Alt,
// either Windows key, and the auto-repeat bit from bit 30 of lParam (the key was down before).
// Key-up and character messages pass lParam 0.
uint32_t KeyCodeWithModifiers(uint32_t virtualKey, intptr_t lParam);

// The key event for a virtual key code with its modifier bits: application keys (0xC1-0xCF)
// have their Windows bit toggled; unless the event is a character (278) the key is remapped
// (modifier bits kept), Enter without modifiers gets the action KEY_ACTION and Tab the action
// KEY_TABNEXT, or KEY_TABPREV with Shift.
KeyEvent KeyEventMake(int event, uint32_t code);
// Delivers KeyEventMake's event through the window's key dispatch; 1 when it was consumed.
int KeyEventSend(Node* window, int event, uint32_t code);
// Event 264 for a WM_HOTKEY lParam (modifiers in the low word, the virtual key in the high).
int KeyEventSendHotKey(Node* window, intptr_t lParam);
