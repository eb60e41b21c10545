// Device input made into window messages: keys to the focus window, pointer events to the
// window under the pointer or the capture, hot keys in place of their keys; the key state as of
// the messages taken; TranslateMessage; the cursor's display count.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "host/os/thread.h"
#include "host/os/time.h"
#include "host/window/input_device.h"
#include "host/window/window_internal.h"
#include "host/window/window_registry.h"

#if NUVO_HAVE_SDL
#include "host/sdl/sdl_screen.h"
#endif

namespace host {

namespace {

struct HotKey {
    HWND Window;     // null: the thread's
    DWORD ThreadId;  // the registering thread
    int Id;
    UINT Modifiers;  // MOD_* with MOD_KEYUP
    UINT Vk;
};

// A press that fired a hot key: its repeats and release belong to that hot key.
struct HotKeyHeld {
    UINT Vk;
    HotKey Key;
};

// What the devices are doing, as the translation saw them.
struct Devices {
    std::mutex Mutex;
    bool Down[256] = {};  // keys, the sided ones for Shift, Ctrl and Alt
    bool Buttons[3] = {};
    POINT Pointer{0, 0};
    // The press a second one may make a double click of.
    bool ClickArmed = false;
    HWND ClickWindow = nullptr;
    InputButton ClickButton = INPUT_BUTTON_LEFT;
    DWORD ClickTime = 0;
    POINT ClickAt{0, 0};
    std::vector<HotKey> HotKeys;
    std::vector<HotKeyHeld> Held;
    int CursorCount = 0;
};

Devices& D()
{
    static Devices* const devices = new Devices;
    return *devices;
}

// The key state as of the last input message taken: 0x80 down, 0x01 toggled.
struct TakenKeys {
    std::mutex Mutex;
    uint8_t Keys[256] = {};
};

TakenKeys& Taken()
{
    static TakenKeys* const taken = new TakenKeys;
    return *taken;
}

bool IsAppKey(UINT vk) { return vk >= VK_APP1 && vk <= VK_APP15; }

// The key of the device behind a virtual key: the generic Shift, Ctrl and Alt are the left ones.
UINT DeviceKey(UINT vk)
{
    switch (vk) {
    case VK_SHIFT:
        return VK_LSHIFT;
    case VK_CONTROL:
        return VK_LCONTROL;
    case VK_MENU:
        return VK_LMENU;
    default:
        return vk;
    }
}

// The virtual key the messages carry for a key of the device.
UINT MessageKey(UINT deviceKey)
{
    switch (deviceKey) {
    case VK_LSHIFT:
    case VK_RSHIFT:
        return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL:
        return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU:
        return VK_MENU;
    default:
        return deviceKey;
    }
}

// Scan code (bits 16-23) and extended bit (24) of the keys whose side the messages tell.
LPARAM SideBits(UINT deviceKey)
{
    switch (deviceKey) {
    case VK_LSHIFT:
        return LPARAM(0x2A) << 16;
    case VK_RSHIFT:
        return LPARAM(0x36) << 16;
    case VK_LCONTROL:
        return LPARAM(0x1D) << 16;
    case VK_RCONTROL:
        return (LPARAM(0x1D) << 16) | (LPARAM(1) << 24);
    case VK_LMENU:
        return LPARAM(0x38) << 16;
    case VK_RMENU:
        return (LPARAM(0x38) << 16) | (LPARAM(1) << 24);
    default:
        return 0;
    }
}

// The caller holds D().Mutex.
bool ShiftHeld(const Devices& d) { return d.Down[VK_LSHIFT] || d.Down[VK_RSHIFT]; }
bool CtrlHeld(const Devices& d) { return d.Down[VK_LCONTROL] || d.Down[VK_RCONTROL]; }
bool AltHeld(const Devices& d) { return d.Down[VK_LMENU] || d.Down[VK_RMENU]; }
bool WinHeld(const Devices& d)
{
    if (d.Down[VK_LWIN] || d.Down[VK_RWIN])
        return true;
    for (UINT vk = VK_APP1; vk <= VK_APP15; ++vk)
        if (d.Down[vk])
            return true;
    return false;
}

UINT ModifiersHeld(const Devices& d)
{
    return (AltHeld(d) ? MOD_ALT : 0) | (CtrlHeld(d) ? MOD_CONTROL : 0) |
           (ShiftHeld(d) ? MOD_SHIFT : 0) | (WinHeld(d) ? MOD_WIN : 0);
}

WPARAM MkFlags(const Devices& d)
{
    return (d.Buttons[INPUT_BUTTON_LEFT] ? MK_LBUTTON : 0) |
           (d.Buttons[INPUT_BUTTON_RIGHT] ? MK_RBUTTON : 0) |
           (d.Buttons[INPUT_BUTTON_MIDDLE] ? MK_MBUTTON : 0) | (ShiftHeld(d) ? MK_SHIFT : 0) |
           (CtrlHeld(d) ? MK_CONTROL : 0);
}

bool HotKeyAlive(const HotKey& k) { return !k.Window || FindWindowRecord(k.Window) != nullptr; }

// The caller holds D().Mutex: hot keys of windows that have gone are forgotten.
void DropDeadHotKeysLocked(Devices& d)
{
    std::erase_if(d.HotKeys, [](const HotKey& k) { return !HotKeyAlive(k); });
}

void PostHotKey(const HotKey& k, bool release)
{
    const LPARAM lParam = LPARAM((k.Modifiers & ~MOD_KEYUP) | (release ? MOD_KEYUP : 0)) |
                          (LPARAM(k.Vk) << 16);
    if (k.Window)
        PostInputMessage(k.Window, WM_HOTKEY, WPARAM(k.Id), lParam);
    else
        PostThreadMessageW(k.ThreadId, WM_HOTKEY, WPARAM(k.Id), lParam);
}

LPARAM PackPoint(LONG x, LONG y)
{
    return LPARAM(uint32_t(uint16_t(int16_t(x))) | (uint32_t(uint16_t(int16_t(y))) << 16));
}

// Where a screen point falls in a window: its client area, its caption or the rest of its
// frame.
UINT HitCode(HWND window, POINT at)
{
    POINT origin{0, 0};
    RECT client{};
    RECT whole{};
    if (!ClientToScreen(window, &origin) || !GetClientRect(window, &client) ||
        !GetWindowRect(window, &whole))
        return HTNOWHERE;
    const LONG x = at.x - origin.x;
    const LONG y = at.y - origin.y;
    if (x >= 0 && y >= 0 && x < client.right && y < client.bottom)
        return HTCLIENT;
    const DWORD style = DWORD(GetWindowLongW(window, GWL_STYLE));
    // The caption lies above the client area, below a border as wide as the left one.
    const LONG border = origin.x - whole.left;
    if ((style & WS_CAPTION) == WS_CAPTION && x >= 0 && x < client.right && y < 0 &&
        at.y >= whole.top + border)
        return HTCAPTION;
    return HTBORDER;
}

// Asks the window under the pointer for the cursor; when its procedure leaves it to the
// system, the class's cursor shows over the client area and the arrow over the frame. A window
// of another thread is asked on its thread, before the messages posted to it are taken.
void QueryCursor(HWND window, UINT hit, UINT message)
{
    const auto query = [window, hit, message] {
        const LPARAM lParam = LPARAM(hit | (message << 16));
        if (SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), lParam))
            return;
        if (hit != HTCLIENT) {
            SetCursor(LoadCursorW(nullptr, IDC_ARROW));
            return;
        }
        const std::shared_ptr<WindowRecord> w = FindWindowRecord(window);
        if (w && w->ClassCursor)
            SetCursor(w->ClassCursor);
    };
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
        query();
    else
        RunOnWindowThread(window, query);
}

constexpr UINT kClientDown[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
constexpr UINT kFrameDown[3] = {WM_NCLBUTTONDOWN, WM_NCRBUTTONDOWN, WM_NCMBUTTONDOWN};

// What a pointer event is: a move, or a button's press or release.
struct PointerEvent {
    bool Move;
    InputButton Button;
    bool Down;
};

// The message of the event for a window: offset 0 down, 1 up, 2 double click from the button's
// first message.
UINT PointerMessage(const PointerEvent& e, bool client, bool doubleClick)
{
    if (e.Move)
        return client ? WM_MOUSEMOVE : WM_NCMOUSEMOVE;
    const UINT first = (client ? kClientDown : kFrameDown)[e.Button];
    return first + (!e.Down ? 1 : doubleClick ? 2 : 0);
}

// The caller holds D().Mutex: whether a press on the window makes a double click, arming the
// next one otherwise.
bool DoubleClickLocked(Devices& d, HWND window, bool classAllows, InputButton button, POINT at)
{
    const DWORD now = GetTickCount();
    const bool twice = classAllows && d.ClickArmed && d.ClickWindow == window &&
                       d.ClickButton == button && DWORD(now - d.ClickTime) <= kDoubleClickMs &&
                       std::labs(long(at.x - d.ClickAt.x)) <= kDoubleClickPixels &&
                       std::labs(long(at.y - d.ClickAt.y)) <= kDoubleClickPixels;
    if (twice) {
        d.ClickArmed = false;
        return true;
    }
    d.ClickArmed = true;
    d.ClickWindow = window;
    d.ClickButton = button;
    d.ClickTime = now;
    d.ClickAt = at;
    return false;
}

void Pointer(const PointerEvent& e, POINT at)
{
    Devices& d = D();
    WPARAM mk;
    {
        std::lock_guard<std::mutex> lock(d.Mutex);
        d.Pointer = at;
        if (!e.Move)
            d.Buttons[e.Button] = e.Down;
        mk = MkFlags(d);
    }
    const bool press = !e.Move && e.Down;
    HWND target = GetCapture();
    UINT hit = HTCLIENT;
    if (!target) {
        target = WindowFromPoint(at);
        if (!target)
            return;
        if (press)
            PointerPressOnWindow(target);
        // A disabled window takes no pointer input.
        if (!IsWindowEnabled(target))
            return;
        hit = HitCode(target, at);
        if (hit == HTNOWHERE)
            return;
        QueryCursor(target, hit, e.Move ? WM_MOUSEMOVE : PointerMessage(e, true, false));
    }
    bool twice = false;
    if (press) {
        const std::shared_ptr<WindowRecord> w = FindWindowRecord(target);
        // Double clicks on the frame come whatever the class.
        const bool allows = w && (hit != HTCLIENT || (w->ClassStyle & CS_DBLCLKS));
        std::lock_guard<std::mutex> lock(d.Mutex);
        twice = DoubleClickLocked(d, target, allows, e.Button, at);
    }
    const UINT message = PointerMessage(e, hit == HTCLIENT, twice);
    if (hit != HTCLIENT) {
        PostInputMessage(target, message, WPARAM(hit), PackPoint(at.x, at.y));
        return;
    }
    POINT client = at;
    if (!ScreenToClient(target, &client))
        return;
    PostInputMessage(target, message, mk, PackPoint(client.x, client.y));
}

}  // namespace

void InputKey(UINT vk, bool down)
{
    if (vk == 0 || vk >= 255)
        return;
    const UINT key = DeviceKey(vk);
    const UINT messageKey = MessageKey(key);
    Devices& d = D();
    bool wasDown;
    bool alt;
    bool ctrl;
    {
        std::lock_guard<std::mutex> lock(d.Mutex);
        wasDown = d.Down[key];
        // The modifiers held besides the key itself; an application key brings the Windows key.
        d.Down[key] = false;
        UINT modifiers = ModifiersHeld(d);
        if (IsAppKey(key))
            modifiers |= MOD_WIN;
        d.Down[key] = down;
        alt = AltHeld(d);
        ctrl = CtrlHeld(d);
        auto held = std::find_if(d.Held.begin(), d.Held.end(),
                                 [&](const HotKeyHeld& h) { return h.Vk == key; });
        if (held != d.Held.end()) {
            // Repeats and the release of a hot key's press are the hot key's.
            const HotKey k = held->Key;
            if (!down)
                d.Held.erase(held);
            if (down || (k.Modifiers & MOD_KEYUP))
                PostHotKey(k, !down);
            return;
        }
        if (down) {
            DropDeadHotKeysLocked(d);
            for (const HotKey& k : d.HotKeys) {
                if (k.Vk == messageKey && (k.Modifiers & ~MOD_KEYUP) == modifiers) {
                    d.Held.push_back({key, k});
                    PostHotKey(k, false);
                    return;
                }
            }
        }
    }
    // Without a focus window the active one takes the keys, as system keys.
    HWND target = GetFocus();
    bool system = false;
    if (!target) {
        target = GetActiveWindow();
        system = true;
    }
    if (!target)
        return;
    if (down)
        system = system || (alt && !ctrl) || messageKey == VK_F10;
    else
        system = system || ((alt || messageKey == VK_MENU) && !ctrl) || messageKey == VK_F10;
    LPARAM lParam = 1 | SideBits(key);
    if (alt)
        lParam |= LPARAM(1) << 29;
    if (wasDown || !down)
        lParam |= LPARAM(1) << 30;
    if (!down)
        lParam |= LPARAM(1u << 31);
    const UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN)
                              : (system ? WM_SYSKEYUP : WM_KEYUP);
    PostInputMessage(target, message, WPARAM(messageKey), lParam);
}

void InputText(std::u16string_view text)
{
    const HWND target = GetFocus();
    if (!target)
        return;
    for (char16_t c : text)
        if (!PostInputMessage(target, WM_CHAR, WPARAM(c), 1))
            return;
}

void InputPointerMove(POINT at) { Pointer({true, INPUT_BUTTON_LEFT, false}, at); }

void InputPointerButton(InputButton button, bool down, POINT at)
{
    if (button < INPUT_BUTTON_LEFT || button > INPUT_BUTTON_MIDDLE)
        return;
    Pointer({false, button, down}, at);
}

void InputWheel(int notches)
{
    Devices& d = D();
    POINT at;
    WPARAM mk;
    {
        std::lock_guard<std::mutex> lock(d.Mutex);
        at = d.Pointer;
        mk = MkFlags(d);
    }
    HWND target = GetCapture();
    if (!target) {
        target = WindowFromPoint(at);
        if (!target || !IsWindowEnabled(target))
            return;
    }
    // The delta is a signed 16-bit word.
    const int delta = std::clamp(notches, -(0x7FFF / WHEEL_DELTA), 0x7FFF / WHEEL_DELTA) *
                      WHEEL_DELTA;
    PostInputMessage(target, WM_MOUSEWHEEL, (WPARAM(uint16_t(int16_t(delta))) << 16) | mk,
                     PackPoint(at.x, at.y));
}

void InputReset()
{
    {
        Devices& d = D();
        std::lock_guard<std::mutex> lock(d.Mutex);
        std::fill(std::begin(d.Down), std::end(d.Down), false);
        std::fill(std::begin(d.Buttons), std::end(d.Buttons), false);
        d.Pointer = {0, 0};
        d.ClickArmed = false;
        d.HotKeys.clear();
        d.Held.clear();
        d.CursorCount = 0;
    }
    std::lock_guard<std::mutex> lock(Taken().Mutex);
    std::fill(std::begin(Taken().Keys), std::end(Taken().Keys), uint8_t(0));
}

void InputMessageTaken(const MSG& msg)
{
    TakenKeys& t = Taken();
    const auto press = [&t](UINT vk, bool down, bool repeat) {
        if (down && !repeat && !(t.Keys[vk] & 0x80))
            t.Keys[vk] ^= 0x01;
        t.Keys[vk] = uint8_t((t.Keys[vk] & 0x01) | (down ? 0x80 : 0));
    };
    switch (msg.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
        const UINT vk = UINT(msg.wParam & 0xFF);
        const bool down = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
        const bool repeat = down && (msg.lParam & (LPARAM(1) << 30));
        const UINT scan = UINT(msg.lParam >> 16) & 0xFF;
        const bool extended = (msg.lParam >> 24) & 1;
        UINT side = 0;
        UINT other = 0;
        if (vk == VK_SHIFT) {
            side = scan == 0x36 ? VK_RSHIFT : VK_LSHIFT;
            other = side == VK_RSHIFT ? VK_LSHIFT : VK_RSHIFT;
        } else if (vk == VK_CONTROL) {
            side = extended ? VK_RCONTROL : VK_LCONTROL;
            other = extended ? VK_LCONTROL : VK_RCONTROL;
        } else if (vk == VK_MENU) {
            side = extended ? VK_RMENU : VK_LMENU;
            other = extended ? VK_LMENU : VK_RMENU;
        }
        std::lock_guard<std::mutex> lock(t.Mutex);
        if (side) {
            press(side, down, repeat);
            // The generic key is down while either side is.
            press(vk, down || (t.Keys[other] & 0x80), repeat || (t.Keys[vk] & 0x80));
        } else {
            press(vk, down, repeat);
        }
        return;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
    case WM_MOUSEWHEEL: {
        std::lock_guard<std::mutex> lock(t.Mutex);
        press(VK_LBUTTON, msg.wParam & MK_LBUTTON, false);
        press(VK_RBUTTON, msg.wParam & MK_RBUTTON, false);
        press(VK_MBUTTON, msg.wParam & MK_MBUTTON, false);
        return;
    }
    default:
        return;
    }
}

int16_t GetKeyState(int virtualKey)
{
    if (virtualKey <= 0 || virtualKey >= 256)
        return 0;
    TakenKeys& t = Taken();
    std::lock_guard<std::mutex> lock(t.Mutex);
    uint8_t state = t.Keys[virtualKey];
    // The application keys come with the Windows key.
    if (virtualKey == VK_LWIN)
        for (UINT vk = VK_APP1; vk <= VK_APP15; ++vk)
            state |= t.Keys[vk] & 0x80;
    return int16_t((state & 0x80 ? 0x8000 : 0) | (state & 0x01));
}

BOOL TranslateMessage(const MSG* msg)
{
    if (!msg || !msg->hwnd || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return FALSE;
    WPARAM character;
    switch (msg->wParam) {
    case VK_RETURN:
        character = u'\r';
        break;
    case VK_ESCAPE:
        character = 0x1B;
        break;
    case VK_BACK:
        character = 0x08;
        break;
    case VK_TAB:
        character = u'\t';
        break;
    default:
        return FALSE;
    }
    const UINT message = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    return PostMessageW(msg->hwnd, message, character, msg->lParam);
}

BOOL RegisterHotKey(HWND window, int id, UINT modifiers, UINT vk)
{
    if (vk == 0 || vk >= 255 || (modifiers & ~(MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN |
                                               MOD_KEYUP))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (window && GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const DWORD thread = GetCurrentThreadId();
    const auto same = [&](const HotKey& k) {
        return k.Window == window && k.Id == id && (window || k.ThreadId == thread);
    };
    Devices& d = D();
    std::lock_guard<std::mutex> lock(d.Mutex);
    DropDeadHotKeysLocked(d);
    for (const HotKey& k : d.HotKeys) {
        if (!same(k) && k.Vk == vk && (k.Modifiers & ~MOD_KEYUP) == (modifiers & ~MOD_KEYUP)) {
            SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
            return FALSE;
        }
    }
    // Registering an id again gives it the new combination.
    std::erase_if(d.HotKeys, same);
    d.HotKeys.push_back({window, thread, id, modifiers, vk});
    return TRUE;
}

BOOL UnregisterHotKey(HWND window, int id)
{
    const DWORD thread = GetCurrentThreadId();
    Devices& d = D();
    std::lock_guard<std::mutex> lock(d.Mutex);
    DropDeadHotKeysLocked(d);
    const size_t before = d.HotKeys.size();
    std::erase_if(d.HotKeys, [&](const HotKey& k) {
        return k.Window == window && k.Id == id && (window || k.ThreadId == thread);
    });
    if (d.HotKeys.size() == before) {
        SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
        return FALSE;
    }
    return TRUE;
}

int ShowCursor(BOOL show)
{
    Devices& d = D();
    int count;
    bool changed;
    {
        std::lock_guard<std::mutex> lock(d.Mutex);
        const bool before = d.CursorCount >= 0;
        d.CursorCount += show ? 1 : -1;
        count = d.CursorCount;
        changed = before != (count >= 0);
    }
#if NUVO_HAVE_SDL
    // SDL's cursor belongs to the user-interface thread.
    if (changed && BackendPumpsThread(GetCurrentThreadId()))
        SdlScreenShowCursor(count >= 0);
#else
    (void)changed;
#endif
    return count;
}

}  // namespace host
