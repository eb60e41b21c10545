// The native back end's shell bindings, the node of a native handle, and the message loop of
// a native window with its key pre-translation.
#include <cstring>

#include "framework/context.h"
#include "framework/node_broadcast.h"
#include "host/os/system_info.h"
#include "host/os/thread.h"
#include "nuvoui/desktop.h"
#include "nuvoui/keys.h"
#include "nuvoui/native_window.h"
#include "platform/display_power.h"

namespace {

// Key under which a native window carries its Node pointer when window properties are available.
// Attaching and looking up must use the same text, or the lookup finds nothing.
constexpr char16_t kGadgetProperty[] = u"gadget";
constexpr uint64_t kLowMemoryBytes = 0x40000;   // 256 KiB

// The message WindowPreTranslate offered as a key and is dispatching now.
thread_local const host::MSG* tKeyOffered = nullptr;

// Looks up one export and casts it to the field's own type, so callers pass decltype of the field.
// A null module gives nullptr, and users of the bound pointers test them before calling.
template <typename Fn>
Fn LoopBind(host::HMODULE module, const char16_t* name) {
    return module ? reinterpret_cast<Fn>(host::GetProcAddressW(module, name)) : nullptr;
}

// An export without a name is asked for by number: MAKEINTRESOURCEW puts the number itself where
// the name pointer would be, so 84 travels as a pointer of value 84.
template <typename Fn>
Fn LoopBindOrdinal(host::HMODULE module, uint16_t ordinal) {
    return LoopBind<Fn>(module, host::MAKEINTRESOURCEW(ordinal));
}

// True when the handle's window class is the one registered for the program, ignoring ASCII case.
// An empty ClassName matches nothing, and a failed class query counts as foreign.
bool LoopIsProgramClass(host::HWND handle) {
    const NativeBackend& shell = NativeShell();
    if (!shell.ClassName[0])
        return false;
    WChar name[64] = {};
    if (host::GetClassNameW(handle, name, 64) <= 0)
        return false;
    return StrCompareNoCaseAscii(name, shell.ClassName) == 0;
}

}  // namespace

// The single backend record, zeroed on first use. Until NativeShellBind has run, every function
// pointer reads as null, which callers take as "not available".
NativeBackend& NativeShell() {
    static NativeBackend shell{};
    return shell;
}

void NativeShellBind(int oldShell) {
    NativeBackend& s = NativeShell();
    if (!oldShell)
        s.AygShell = host::LoadLibraryW(u"aygshell.dll");
    if (host::HMODULE a = s.AygShell) {
        s.CreateMenuBar = LoopBind<decltype(s.CreateMenuBar)>(a, u"SHCreateMenuBar");
        s.InitDialog = LoopBind<decltype(s.InitDialog)>(a, u"SHInitDialog");
        s.FullScreen = LoopBind<decltype(s.FullScreen)>(a, u"SHFullScreen");
        s.ChangeNotifyRegister = host::GetProcAddressW(a, u"SHChangeNotifyRegister");
        s.ChangeNotifyDeregister = host::GetProcAddressW(a, u"SHChangeNotifyDeregister");
        s.ChangeNotifyFree = host::GetProcAddressW(a, u"SHChangeNotifyFree");
        s.RecognizeGesture = host::GetProcAddressW(a, u"SHRecognizeGesture");
        s.HandleActivate = LoopBindOrdinal<decltype(s.HandleActivate)>(a, 84);
        s.HandleSettingChange = LoopBindOrdinal<decltype(s.HandleSettingChange)>(a, 83);
        s.SendBack = LoopBindOrdinal<decltype(s.SendBack)>(a, 97);
    }
    s.CoreDll = host::LoadLibraryW(u"coredll.dll");
    if (host::HMODULE c = s.CoreDll) {
        s.UnregisterFunc1 = LoopBind<decltype(s.UnregisterFunc1)>(c, u"UnregisterFunc1");
        s.SetWindowRgn = LoopBind<decltype(s.SetWindowRgn)>(c, u"SetWindowRgn");
        s.AllKeys = LoopBind<decltype(s.AllKeys)>(c, u"AllKeys");
        s.SipShowIM = LoopBind<decltype(s.SipShowIM)>(c, u"SipShowIM");
        s.SipGetInfo = LoopBind<decltype(s.SipGetInfo)>(c, u"SipGetInfo");
        s.GetProp = LoopBind<decltype(s.GetProp)>(c, u"GetProp");
        s.SetProp = LoopBind<decltype(s.SetProp)>(c, u"SetProp");
    }
}

// Releases both libraries and then clears each pointer into them, since a pointer left behind
// would lead into unloaded code. Clearing ClassName also makes LoopIsProgramClass answer false
// from here on.
void NativeShellUnbind() {
    NativeBackend& s = NativeShell();
    if (s.AygShell)
        host::FreeLibrary(s.AygShell);
    if (s.CoreDll)
        host::FreeLibrary(s.CoreDll);
    s.AygShell = s.CoreDll = nullptr;
    s.CreateMenuBar = nullptr;
    s.InitDialog = nullptr;
    s.FullScreen = nullptr;
    s.ChangeNotifyRegister = s.ChangeNotifyDeregister = s.ChangeNotifyFree = nullptr;
    s.RecognizeGesture = nullptr;
    s.HandleActivate = nullptr;
    s.HandleSettingChange = nullptr;
    s.SendBack = nullptr;
    s.UnregisterFunc1 = nullptr;
    s.SetWindowRgn = nullptr;
    s.AllKeys = nullptr;
    s.SipShowIM = nullptr;
    s.SipGetInfo = nullptr;
    s.GetProp = nullptr;
    s.SetProp = nullptr;
    s.TaskBarOwner = nullptr;
    s.TaskBarHiddenDirectly = 0;
    s.ClassName[0] = 0;
}

// Reads the node from the same place WidgetAttachHandle wrote it: the property when both property
// functions are bound, else the window's user data. Testing the pair in both functions keeps
// reader and writer in agreement, so the binding must not change while windows exist.
Node* WidgetFromHandle(host::HWND handle) {
    const NativeBackend& s = NativeShell();
    if (s.GetProp && s.SetProp)
        return reinterpret_cast<Node*>(s.GetProp(handle, kGadgetProperty));
    return reinterpret_cast<Node*>(host::GetWindowLongW(handle, host::GWL_USERDATA));
}

void WidgetAttachHandle(host::HWND handle, Node* node) {
    const NativeBackend& s = NativeShell();
    if (s.GetProp && s.SetProp)
        s.SetProp(handle, kGadgetProperty, reinterpret_cast<host::HANDLE>(node));
    else
        host::SetWindowLongW(handle, host::GWL_USERDATA, reinterpret_cast<host::LONG_PTR>(node));
}

// Climbs from the handle through its parents, because a key often arrives at a native control
// inside the window. The running window wins as soon as it is met. Otherwise the first window of
// the program's class decides, even when it yields no node, and the climb stops there.
Node* WindowFromHandle(host::HWND handle, Node* running) {
    for (host::HWND h = handle; h; h = host::GetParent(h)) {
        Node* node = WidgetFromHandle(h);
        if (node && node == running)
            return running;
        // Only a window of the program's class holds a node of ours.
        if (LoopIsProgramClass(h)) {
            Node* window = node ? WidgetFindWindow(node) : nullptr;
            return window && NodeIsA(window, CLASS_UIWB) ? window : nullptr;
        }
    }
    return nullptr;
}

// Runs the base class's Run first and gives up on its non-zero result. A window whose loop already
// runs is only activated, so it never gets two loops. The node must outlive its native window,
// because its fields are still written after the loop.
int WindowMessageLoop(Node* window, Node* owner) {
    const auto* super = reinterpret_cast<const WindowVtable*>(NodeGetSuper(window, CLASS_UIW_));
    if (int r = super->Run(window, owner))
        return r;
    NativeWindowNode* n = AsNative(window);
    if (n->LoopRunning) {
        WindowActivate(window, 0);
        return 0;
    }
    n->LoopRunning = 1;
    NativeShell().LoopsRunning.fetch_add(1);
    // An unowned window's loop runs at the normal priority value minus one, an owned one's at the
    // normal value. The previous priority is put back at the end, since the thread may return to
    // an outer loop.
    host::HANDLE thread = host::GetCurrentThread();
    const int previous = host::GetThreadPriority(thread);
    host::SetThreadPriority(thread, host::THREAD_PRIORITY_NORMAL + (owner ? 0 : -1));
    WindowActivate(window, 0);
    // Ends when the window's Handle becomes null or when GetMessageW reports no further message.
    // Both ways pass through the cleanup below, which keeps LoopsRunning balanced.
    while (AsWindow(window)->Handle) {
        host::MSG msg;
        if (!host::GetMessageW(&msg))
            break;
        WindowPreTranslate(window, &msg);
    }
    host::SetThreadPriority(thread, previous);
    NativeShell().LoopsRunning.fetch_sub(1);
    n->LoopRunning = 0;
    return 0;
}

// Handles one message from the queue. Memory is released on WM_HIBERNATE only if less than 256 KiB
// is free, and the message still goes on to be dispatched.
void WindowPreTranslate(Node* window, const host::MSG* msg) {
    if (msg->message == host::WM_HIBERNATE &&
        host::GetAvailablePhysicalMemory() < kLowMemoryBytes)
        NodeReleaseMemory();
    // A message posted to the thread has no window, so DispatchMessageW could deliver it nowhere.
    // Posted error text must therefore be picked out here.
    if (!msg->hwnd && msg->message == MSG_ERROR_TEXT) {
        ErrorTextShowPosted(nullptr, msg->wParam, msg->lParam);
        return;
    }
    // A consumed key is neither translated nor dispatched, so it also produces no WM_CHAR.
    if (!WindowTranslateKey(msg->hwnd, msg->message, msg->wParam, msg->lParam, window)) {
        host::TranslateMessage(msg);
        // The window procedure offers keys that reach it by other roads; this one was offered.
        const host::MSG* outer = tKeyOffered;
        // Dispatching can start a nested message loop that sets this pointer itself. Saving and
        // restoring the outer value keeps the outer message marked, and the pointer never outlasts
        // the message it refers to.
        tKeyOffered = msg;
        host::DispatchMessageW(msg);
        tKeyOffered = outer;
    }
}

bool WindowKeyAlreadyOffered(host::HWND handle, host::UINT message, host::WPARAM wParam,
                             host::LPARAM lParam) {
    // All four fields must agree, so a different key sent while this one is being dispatched is
    // still offered.
    const host::MSG* m = tKeyOffered;
    return m && m->hwnd == handle && m->message == message && m->wParam == wParam &&
           m->lParam == lParam;
}

// Offers a keyboard message to the window it belongs to and returns true when it was consumed.
// Messages that are not keys, have no handle or belong to no window of ours return false and take
// the normal road.
bool WindowTranslateKey(host::HWND handle, host::UINT message, host::WPARAM wParam,
                        host::LPARAM lParam, Node* running) {
    const bool down = message == host::WM_KEYDOWN || message == host::WM_SYSKEYDOWN;
    const bool up = message == host::WM_KEYUP || message == host::WM_SYSKEYUP;
    const bool character = message == host::WM_CHAR || message == host::WM_SYSCHAR;
    if (!handle || (!down && !up && !character))
        return false;
    Node* target = WindowFromHandle(handle, running);
    if (!target)
        return false;
    const bool allKeys = NodeIsA(target, CLASS_UIW_) && AsNative(target)->AllKeys;
    const uint32_t vk = uint32_t(wParam) & 0xFFFF;
    if (down) {
        if (KeyEventSend(target, WEVENT_KEYDOWN, KeyCodeWithModifiers(vk, lParam)))
            return true;
        // A soft key goes to the menu bar only after the widgets declined it. Returning false
        // still lets the message be dispatched as usual.
        if (message == host::WM_KEYDOWN && allKeys)
            WindowForwardSoftKey(target, message, wParam, lParam);
        return false;
    }
    if (up) {
        // A released key must not wake a blanked display.
        if (DisplayGetPower() == 0)
            DisplaySetPower(0, 1);
        if (KeyEventSend(target, WEVENT_KEYUP, KeyCodeWithModifiers(vk, 0)))
            return true;
        if (message == host::WM_KEYUP && allKeys)
            WindowForwardSoftKey(target, message, wParam, lParam);
        return false;
    }
    return KeyEventSend(target, WEVENT_CHAR, KeyCodeWithModifiers(vk, 0)) != 0;
}

// Passes F1 or F2 to the shell's menu bar, which would otherwise miss keys taken in all-keys mode.
// Bit 30 of lParam marks an auto-repeat, which is skipped so that holding the key acts once. One
// key-down posts both halves of the press, so a key-up forwards nothing.
void WindowForwardSoftKey(Node* window, host::UINT message, host::WPARAM vk, host::LPARAM lParam) {
    if (!NodeIsA(window, CLASS_UIW_))
        return;
    NativeWindowNode* n = AsNative(window);
    const uint32_t platform = NodeGetContext(window)->Platform.Type;
    if (!n->MenuBar || n->CommandBar || (vk != host::VK_F1 && vk != host::VK_F1 + 1) ||
        (platform != 2 && platform != 3) || message != host::WM_KEYDOWN || (lParam & (1 << 30)))
        return;
    // WM_HOTKEY carries the key in the high word and the modifiers in the low one: VK_F1, 0x70,
    // becomes 0x700000, and the second post adds MOD_KEYUP to mark the release.
    const host::LPARAM key = host::LPARAM(vk) << 16;
    host::PostMessageW(n->MenuBar, host::WM_HOTKEY, 0, key);
    host::PostMessageW(n->MenuBar, host::WM_HOTKEY, 0, key + host::MOD_KEYUP);
}
