// Virtual keys to the interface's key events.
#include "nuvoui/keys.h"

#include "host/window/input.h"
#include "nuvoui/desktop.h"
#include "nuvoui/window_base.h"

// The function keys, the application keys and the number pad come in runs: the n-th virtual
// key of a run is the n-th UI key of its run.
#define KEY_RUN_5(vk, key, n) \
    {vk + (n), key + (n)}, {vk + (n) + 1, key + (n) + 1}, {vk + (n) + 2, key + (n) + 2}, \
    {vk + (n) + 3, key + (n) + 3}, {vk + (n) + 4, key + (n) + 4}

// Translates virtual keys into key events and passes them to a window's dispatch. A code carries
// the virtual key in its low 16 bits and the modifier bits above them; KeyCodeWithModifiers builds
// it from the keyboard state, KeyEventSendHotKey from a hot-key message. KeyEventMake then looks
// the key up in this zero-terminated table and adds an action for Enter and Tab. The lookups stop
// at the first match, so the order of pairs matters where a code appears twice.
const KeyRemapEntry KeyRemapTable[KEY_REMAP_COUNT + 1] = {
    {host::VK_MEDIA_NEXT_TRACK, KEY_NEXT}, {host::VK_MEDIA_PREV_TRACK, KEY_PREV},
    {host::VK_MEDIA_STOP, KEY_STOP}, {host::VK_MEDIA_PLAY_PAUSE, KEY_PLAY},
    {host::VK_LEFT, KEY_LEFT}, {host::VK_RIGHT, KEY_RIGHT},
    {host::VK_UP, KEY_UP}, {host::VK_DOWN, KEY_DOWN},
    {host::VK_RETURN, KEY_ENTER}, {host::VK_ESCAPE, KEY_ESCAPE}, {host::VK_SPACE, KEY_SPACE},
    {host::VK_CONTROL, KEY_CTRLKEY}, {host::VK_SHIFT, KEY_SHIFTKEY}, {host::VK_MENU, KEY_ALTKEY},
    {host::VK_LWIN, KEY_WINKEY}, {host::VK_RWIN, KEY_WINKEY},
    KEY_RUN_5(host::VK_APP1, KEY_APP1, 0), KEY_RUN_5(host::VK_APP1, KEY_APP1, 5),
    KEY_RUN_5(host::VK_APP1, KEY_APP1, 10),
    KEY_RUN_5(host::VK_F1, KEY_F1, 0), KEY_RUN_5(host::VK_F1, KEY_F1, 5),
    KEY_RUN_5(host::VK_F1, KEY_F1, 10),
    {host::VK_F16, KEY_F1 + 15},
    KEY_RUN_5(host::VK_NUMPAD0, KEY_NUMPAD0, 0), KEY_RUN_5(host::VK_NUMPAD0, KEY_NUMPAD0, 5),
    {0, 0},
};

#undef KEY_RUN_5

namespace {

constexpr uint32_t kVirtualTab = host::VK_TAB;
constexpr uint32_t kVirtualEnter = host::VK_RETURN;

bool IsApplicationKey(uint32_t code) {
    const uint32_t vk = code & 0xFFFF;
    return vk >= host::VK_APP1 && vk <= host::VK_APP15;
}

}  // namespace

uint32_t KeyRemap(uint32_t virtualKey) {
    for (const KeyRemapEntry* e = KeyRemapTable; e->VirtualKey; ++e)
        if (e->VirtualKey == virtualKey)
            return e->Code;
    return 0;
}

uint32_t KeyRemapReverse(uint32_t code) {
    // Both Windows keys share one code, so the reverse lookup names the left one, which stands
    // first.
    for (const KeyRemapEntry* e = KeyRemapTable; e->VirtualKey; ++e)
        if (e->Code == code)
            return e->VirtualKey;
    return 0;
}

uint32_t KeyCodeWithModifiers(uint32_t virtualKey, intptr_t lParam) {
    // GetKeyState sets the top bit of its 16-bit result while the key is down, which makes it
    // negative.
    const auto held = [](host::UINT vk) { return host::GetKeyState(int(vk)) < 0; };
    uint32_t code = virtualKey;
    if (held(host::VK_CONTROL))
        code |= KEYMOD_CTRL;
    if (held(host::VK_SHIFT))
        code |= KEYMOD_SHIFT;
    if (held(host::VK_MENU))
        code |= KEYMOD_ALT;
    if (lParam & (intptr_t(1) << 30))
        code |= KEYMOD_REPEAT;
    if (held(host::VK_LWIN) || held(host::VK_RWIN))
        code |= KEYMOD_WIN;
    return code;
}

KeyEvent KeyEventMake(int event, uint32_t code) {
    if (IsApplicationKey(code))
        code ^= KEYMOD_WIN;
    KeyEvent key{code, 0};
    if (event == WEVENT_CHAR)
        return key;
    // A key that has no pair keeps its virtual key as the code.
    if (const uint32_t ui = KeyRemap(code & 0xFFFF))
        key.Key = ui | (code & 0xFFFF0000u);
    // This tests the untranslated code, since key.Key may hold the UI code by now. Only the repeat
    // bit is masked out, so a held Enter keeps its action and Ctrl+Enter gets none.
    if ((code & ~KEYMOD_REPEAT) == kVirtualEnter)
        key.Action = KEY_ACTION;
    if ((code & ~(KEYMOD_REPEAT | KEYMOD_SHIFT)) == kVirtualTab)
        key.Action = (code & KEYMOD_SHIFT) ? KEY_TABPREV : KEY_TABNEXT;
    return key;
}

int KeyEventSend(Node* window, int event, uint32_t code) {
    DesktopUserInput(AsWindow(window)->Desktop);
    const KeyEvent key = KeyEventMake(event, code);
    return WindowKeyDispatch(window, event, &key) == 0 ? 1 : 0;
}

int KeyEventSendHotKey(Node* window, intptr_t lParam) {
    // The message has modifier bits of its own, translated one by one below: 0x00700003 becomes
    // virtual key 0x70 with Ctrl and Alt. Bits other than the four tested are dropped.
    const uint32_t mods = uint32_t(lParam) & 0xFFFF;
    uint32_t code = (uint32_t(lParam) >> 16) & 0xFFFF;
    if (mods & HOTKEY_MOD_SHIFT)
        code |= KEYMOD_SHIFT;
    if (mods & HOTKEY_MOD_CONTROL)
        code |= KEYMOD_CTRL;
    if (mods & HOTKEY_MOD_ALT)
        code |= KEYMOD_ALT;
    if (mods & HOTKEY_MOD_WIN)
        code |= KEYMOD_WIN;
    return KeyEventSend(window, WEVENT_HOTKEY, code);
}
