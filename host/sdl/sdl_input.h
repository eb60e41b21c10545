// The SDL back end's keyboard, text, pointer and wheel events handed to the window system's
// input translation (window/input_device.h). Private to the host layer; on the
// user-interface thread.
#pragma once

#include <SDL.h>

#include "host/window/window.h"

namespace host {

// The virtual key of an SDL key (0 for the keys the device has none for): letters and digits,
// editing, navigation, Shift, Ctrl and Alt by side, the Windows keys, the keypad, F1-F16,
// F17-F24 as the application keys 1-8, the media keys.
UINT SdlVirtualKey(SDL_Keycode key);

// Handles a key, text, pointer or wheel event of the screen window; false for other events.
bool SdlInputHandle(const SDL_Event& event, Uint32 screenWindowId);
// Whether the event is a key, text, button or wheel event: one whose window is decided by what
// the input before it did (the pointer's moves are not: the next move puts the pointer right).
bool SdlInputWaitsItsTurn(const SDL_Event& event);

}  // namespace host
