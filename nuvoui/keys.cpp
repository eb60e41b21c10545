// Virtual keys to the interface's key events.
#include "nuvoui/keys.h"

#include "host/window/input.h"
#include "nuvoui/desktop.h"
#include "nuvoui/window_base.h"

const KeyRemapEntry KeyRemapTable[KEY_REMAP_COUNT + 1] = {
    {0xB0, 0x9003}, {0xB1, 0x9002}, {0xB2, 0x9000}, {0xB3, 0x9001},   // media keys
    {0x25, 0x9011}, {0x27, 0x9012}, {0x26, 0x9013}, {0x28, 0x9014},   // arrows
    {0x0D, 0x9020}, {0x1B, 0x9022}, {0x20, 0x9021},
    {0x11, 0x9051}, {0x10, 0x9050}, {0x12, 0x9052}, {0x5B, 0x9053}, {0x5C, 0x9053},
    {0xC1, 0x9040}, {0xC2, 0x9041}, {0xC3, 0x9042}, {0xC4, 0x9043}, {0xC5, 0x9044},
    {0xC6, 0x9045}, {0xC7, 0x9046}, {0xC8, 0x9047}, {0xC9, 0x9048}, {0xCA, 0x9049},
    {0xCB, 0x904A}, {0xCC, 0x904B}, {0xCD, 0x904C}, {0xCE, 0x904D}, {0xCF, 0x904E},
    {0x70, 0x9030}, {0x71, 0x9031}, {0x72, 0x9032}, {0x73, 0x9033}, {0x74, 0x9034},
    {0x75, 0x9035}, {0x76, 0x9036}, {0x77, 0x9037}, {0x78, 0x9038}, {0x79, 0x9039},
    {0x7A, 0x903A}, {0x7B, 0x903B}, {0x7C, 0x903C}, {0x7D, 0x903D}, {0x7E, 0x903E},
    {0x7F, 0x903F},
    {0x60, 0x9060}, {0x61, 0x9061}, {0x62, 0x9062}, {0x63, 0x9063}, {0x64, 0x9064},
    {0x65, 0x9065}, {0x66, 0x9066}, {0x67, 0x9067}, {0x68, 0x9068}, {0x69, 0x9069},
    {0, 0},
};

namespace {

constexpr uint32_t kVirtualTab = 0x09;
constexpr uint32_t kVirtualEnter = 0x0D;

bool IsApplicationKey(uint32_t code) {
    const uint32_t vk = code & 0xFFFF;
    return vk >= 0xC1 && vk <= 0xCF;
}

}  // namespace

uint32_t KeyRemap(uint32_t virtualKey) {
    for (const KeyRemapEntry* e = KeyRemapTable; e->VirtualKey; ++e)
        if (e->VirtualKey == virtualKey)
            return e->Code;
    return 0;
}

uint32_t KeyRemapReverse(uint32_t code) {
    for (const KeyRemapEntry* e = KeyRemapTable; e->VirtualKey; ++e)
        if (e->Code == code)
            return e->VirtualKey;
    return 0;
}

uint32_t KeyCodeWithModifiers(uint32_t virtualKey, intptr_t lParam) {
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
    if (const uint32_t ui = KeyRemap(code & 0xFFFF))
        key.Key = ui | (code & 0xFFFF0000u);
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
