// The SDL back end's device events, translated once into the window system's device input.
#include "host/sdl/sdl_input.h"

#include "host/os/text.h"
#include "host/window/input_device.h"

namespace host {

namespace {

// Turns SDL's key, text, pointer and wheel events into calls of the window system's Input
// functions. SdlInputHandle picks the call by event type, after checking that the event belongs to
// the screen window; keys pass through SdlVirtualKey and its table, buttons through ButtonOf.
// SdlInputWaitsItsTurn only classifies an event, so that the screen can hold it back before
// handing it on. Nothing here keeps state between events.
struct KeyPair {
    SDL_Keycode Key;
    UINT Vk;
};

// Searched from the front, so an SDL key should stand here once; several keys may share one
// virtual key, as Return and the keypad's Enter do. Letters and digits are computed in
// SdlVirtualKey instead.
constexpr KeyPair kKeys[] = {
    {SDLK_RETURN, VK_RETURN},
    {SDLK_ESCAPE, VK_ESCAPE},
    {SDLK_BACKSPACE, VK_BACK},
    {SDLK_TAB, VK_TAB},
    {SDLK_SPACE, VK_SPACE},
    {SDLK_INSERT, VK_INSERT},
    {SDLK_DELETE, VK_DELETE},
    {SDLK_HOME, VK_HOME},
    {SDLK_END, VK_END},
    {SDLK_PAGEUP, VK_PRIOR},
    {SDLK_PAGEDOWN, VK_NEXT},
    {SDLK_LEFT, VK_LEFT},
    {SDLK_RIGHT, VK_RIGHT},
    {SDLK_UP, VK_UP},
    {SDLK_DOWN, VK_DOWN},
    {SDLK_CLEAR, VK_CLEAR},
    {SDLK_PAUSE, VK_PAUSE},
    {SDLK_CAPSLOCK, VK_CAPITAL},
    {SDLK_NUMLOCKCLEAR, VK_NUMLOCK},
    {SDLK_LSHIFT, VK_LSHIFT},
    {SDLK_RSHIFT, VK_RSHIFT},
    {SDLK_LCTRL, VK_LCONTROL},
    {SDLK_RCTRL, VK_RCONTROL},
    {SDLK_LALT, VK_LMENU},
    {SDLK_RALT, VK_RMENU},
    {SDLK_LGUI, VK_LWIN},
    {SDLK_RGUI, VK_RWIN},
    {SDLK_APPLICATION, VK_APPS},
    {SDLK_KP_0, VK_NUMPAD0},
    {SDLK_KP_1, VK_NUMPAD0 + 1},
    {SDLK_KP_2, VK_NUMPAD0 + 2},
    {SDLK_KP_3, VK_NUMPAD0 + 3},
    {SDLK_KP_4, VK_NUMPAD0 + 4},
    {SDLK_KP_5, VK_NUMPAD0 + 5},
    {SDLK_KP_6, VK_NUMPAD0 + 6},
    {SDLK_KP_7, VK_NUMPAD0 + 7},
    {SDLK_KP_8, VK_NUMPAD0 + 8},
    {SDLK_KP_9, VK_NUMPAD0 + 9},
    {SDLK_KP_MULTIPLY, VK_MULTIPLY},
    {SDLK_KP_PLUS, VK_ADD},
    {SDLK_KP_MINUS, VK_SUBTRACT},
    {SDLK_KP_PERIOD, VK_DECIMAL},
    {SDLK_KP_DIVIDE, VK_DIVIDE},
    {SDLK_KP_ENTER, VK_RETURN},
    {SDLK_F1, VK_F1},
    {SDLK_F2, VK_F1 + 1},
    {SDLK_F3, VK_F1 + 2},
    {SDLK_F4, VK_F1 + 3},
    {SDLK_F5, VK_F1 + 4},
    {SDLK_F6, VK_F1 + 5},
    {SDLK_F7, VK_F1 + 6},
    {SDLK_F8, VK_F1 + 7},
    {SDLK_F9, VK_F1 + 8},
    {SDLK_F10, VK_F1 + 9},
    {SDLK_F11, VK_F1 + 10},
    {SDLK_F12, VK_F1 + 11},
    {SDLK_F13, VK_F1 + 12},
    {SDLK_F14, VK_F1 + 13},
    {SDLK_F15, VK_F1 + 14},
    {SDLK_F16, VK_F16},
    {SDLK_F17, VK_APP1},
    {SDLK_F18, VK_APP1 + 1},
    {SDLK_F19, VK_APP1 + 2},
    {SDLK_F20, VK_APP1 + 3},
    {SDLK_F21, VK_APP1 + 4},
    {SDLK_F22, VK_APP1 + 5},
    {SDLK_F23, VK_APP1 + 6},
    {SDLK_F24, VK_APP1 + 7},
    {SDLK_AUDIOMUTE, VK_VOLUME_MUTE},
    {SDLK_MUTE, VK_VOLUME_MUTE},
    {SDLK_VOLUMEDOWN, VK_VOLUME_DOWN},
    {SDLK_VOLUMEUP, VK_VOLUME_UP},
    {SDLK_AUDIONEXT, VK_MEDIA_NEXT_TRACK},
    {SDLK_AUDIOPREV, VK_MEDIA_PREV_TRACK},
    {SDLK_AUDIOSTOP, VK_MEDIA_STOP},
    {SDLK_AUDIOPLAY, VK_MEDIA_PLAY_PAUSE},
};

// Writes *button only when it returns true, so a caller must test the result before reading it.
bool ButtonOf(Uint8 sdlButton, InputButton* button)
{
    switch (sdlButton) {
    case SDL_BUTTON_LEFT:
        *button = INPUT_BUTTON_LEFT;
        return true;
    case SDL_BUTTON_RIGHT:
        *button = INPUT_BUTTON_RIGHT;
        return true;
    case SDL_BUTTON_MIDDLE:
        *button = INPUT_BUTTON_MIDDLE;
        return true;
    default:
        return false;
    }
}

}  // namespace

UINT SdlVirtualKey(SDL_Keycode key)
{
    // SDL names a letter key by its lower-case character whatever Shift does, and the virtual key
    // is the capital: SDLK_c is SDLK_a + 2, which gives 'A' + 2 = 'C'.
    if (key >= SDLK_a && key <= SDLK_z)
        return UINT('A' + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9)
        return UINT('0' + (key - SDLK_0));
    for (const KeyPair& pair : kKeys)
        if (pair.Key == key)
            return pair.Vk;
    return 0;
}

// Looks at the type alone, not at the window or the message queue; the caller adds the test for
// waiting messages.
bool SdlInputWaitsItsTurn(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
        return true;
    default:
        return false;
    }
}

// True means that the event was of a kind dealt with here, even if it was dropped for belonging to
// another window or for an unmapped button.
bool SdlInputHandle(const SDL_Event& event, Uint32 screenWindowId)
{
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        // A key without a mapping is still passed on, as virtual key 0.
        if (event.key.windowID == screenWindowId)
            InputKey(SdlVirtualKey(event.key.keysym.sym), event.type == SDL_KEYDOWN);
        return true;
    case SDL_TEXTINPUT:
        if (event.text.windowID == screenWindowId)
            InputText(Utf8ToUtf16(event.text.text));
        return true;
    case SDL_MOUSEMOTION:
        if (event.motion.windowID == screenWindowId)
            InputPointerMove({event.motion.x, event.motion.y});
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        InputButton button;
        // The order of the tests matters: button has no value until ButtonOf succeeds.
        if (event.button.windowID == screenWindowId && ButtonOf(event.button.button, &button))
            InputPointerButton(button, event.type == SDL_MOUSEBUTTONDOWN,
                               {event.button.x, event.button.y});
        return true;
    }
    case SDL_MOUSEWHEEL: {
        if (event.wheel.windowID != screenWindowId)
            return true;
        // A flipped wheel reports the opposite sign, so y = -1 becomes 1 notch.
        const int notches =
            event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
        // A purely sideways scroll has y = 0 and sends nothing.
        if (notches != 0)
            InputWheel(notches);
        return true;
    }
    default:
        // Lets the caller go on to look at the event as a window event.
        return false;
    }
}

}  // namespace host
