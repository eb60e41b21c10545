// The one translation of device input into window messages, fed by the SDL back end's events
// and by the tests' script (input_script.h). Private to the host layer. Each call runs on the
// thread that reads the device (the user-interface thread, or a test's); the messages go to
// the queues of the windows' threads.
#pragma once

#include <string_view>

#include "host/window/input.h"

namespace host {

// A key went down (again while held: a repeat) or up. vk is a virtual key; the sided
// VK_LSHIFT..VK_RMENU stand for the Shift, Ctrl and Alt keys of either side (the messages
// carry VK_SHIFT, VK_CONTROL and VK_MENU), VK_SHIFT, VK_CONTROL and VK_MENU for the left
// ones. 0 and 255 are ignored.
void InputKey(UINT vk, bool down);
// Text typed: WM_CHAR for each UTF-16 code unit, to the focus window.
void InputText(std::u16string_view text);

enum InputButton : int { INPUT_BUTTON_LEFT, INPUT_BUTTON_RIGHT, INPUT_BUTTON_MIDDLE };
// The pointer at a screen position (pixels of the screen model).
void InputPointerMove(POINT at);
void InputPointerButton(InputButton button, bool down, POINT at);
// The wheel turned by notches (positive: away from the user) where the pointer last was.
void InputWheel(int notches);

// For tests: what the translation knows forgotten: keys and buttons up, no double click
// pending, no hot keys, the key state as taken all up, the cursor's count back to 0.
void InputReset();

}  // namespace host
