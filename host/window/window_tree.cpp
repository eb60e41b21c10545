// What a window carries beside its place: its text, its pointer-sized values and named
// values; and who has the activation, the keyboard focus and the capture.
#include <algorithm>
#include <mutex>

#include "host/window/window_internal.h"
#include "host/window/window_registry.h"

namespace host {

namespace {

// The key of a property name: the text, or "#n" for an atom.
std::u16string PropKey(const char16_t* name)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(name);
    // A value below 0x10000 is an atom passed in place of a pointer, so it must not be read as
    // text. Atom 49 gives the key "#49", the same key as the text "#49".
    if (value < 0x10000) {
        std::u16string key = u"#";
        for (char c : std::to_string(value))
            key.push_back(char16_t(c));
        return key;
    }
    return name;
}

// Runs use on the window's record with the registry locked; fallback when it is none.
template <class Result, class Use> Result WithRecord(HWND window, Result fallback, Use use)
{
    // The lock is held while use runs, and std::mutex is not recursive. So use may call only
    // functions that expect the lock held, and must neither send messages nor take the lock again.
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return fallback;
    }
    return use(*w);
}

}  // namespace

// Changes no record itself: the text goes to the window's procedure as WM_SETTEXT, so a subclass
// can see or refuse it, and it is stored once the message reaches DefaultTextMessage. A null text
// is sent as an empty one.
BOOL SetWindowTextW(HWND window, const char16_t* text)
{
    if (!FindWindowRecord(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u""))
               ? TRUE
               : FALSE;
}

int GetWindowTextW(HWND window, char16_t* text, int room)
{
    if (!text || room <= 0)
        return 0;
    // Terminated before anything can fail, so the caller reads an empty string even when the
    // window is gone or its procedure does not answer WM_GETTEXT.
    text[0] = 0;
    if (!FindWindowRecord(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return int(SendMessageW(window, WM_GETTEXT, WPARAM(room), reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthW(HWND window)
{
    if (!FindWindowRecord(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return int(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
}

LRESULT DefaultTextMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETTEXT) {
        // Stores a copy of the text, so the sender's buffer need not outlive the message. A
        // missing window gives 0.
        const LRESULT set = WithRecord<LRESULT>(window, 0, [&](WindowRecord& w) -> LRESULT {
            const char16_t* text = reinterpret_cast<const char16_t*>(lParam);
            w.Text = text ? text : u"";
            // The caption shows the text.
            if ((w.Style & WS_CAPTION) == WS_CAPTION)
                MarkFrameDirtyLocked(w);
            return TRUE;
        });
        // Runs after WithRecord has released the registry, because painting the frame marked above
        // must happen with no window lock held.
        FlushScreenChanges();
        return set;
    }
    return WithRecord<LRESULT>(window, 0, [&](WindowRecord& w) -> LRESULT {
        // WM_SETTEXT was handled above; whatever is not WM_GETTEXTLENGTH is answered as
        // WM_GETTEXT.
        if (message == WM_GETTEXTLENGTH)
            return LRESULT(w.Text.size());
        char16_t* out = reinterpret_cast<char16_t*>(lParam);
        if (!out || wParam == 0)
            return 0;
        // wParam counts the terminator too. With room for 4 and the text "Hello", n is min(5, 3) =
        // 3: "Hel" is copied, out[3] becomes 0 and 3 is returned. The test for 0 above keeps
        // wParam - 1 from wrapping round.
        const size_t n = std::min(w.Text.size(), size_t(wParam - 1));
        std::copy_n(w.Text.begin(), n, out);
        out[n] = 0;
        return LRESULT(n);
    });
}

// A result of 0 can be a real value as well as a failure; an unknown index or window also sets the
// last error.
LONG_PTR GetWindowLongW(HWND window, int index)
{
    return WithRecord<LONG_PTR>(window, 0, [&](const WindowRecord& w) -> LONG_PTR {
        switch (index) {
        case GWL_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w.Proc.load());
        // The visible and disabled bits are not kept in Style, so they are put together here from
        // Geometry.Visible and Enabled.
        case GWL_STYLE:
            return LONG_PTR(w.Style | (w.Geometry.Visible ? WS_VISIBLE : 0) |
                            (w.Enabled ? 0 : WS_DISABLED));
        case GWL_EXSTYLE:
            return LONG_PTR(w.ExStyle);
        case GWL_USERDATA:
            return w.UserData;
        case GWL_ID:
            return LONG_PTR(w.Id);
        default:
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
    });
}

LONG_PTR SetWindowLongW(HWND window, int index, LONG_PTR value)
{
    return WithRecord<LONG_PTR>(window, 0, [&](WindowRecord& w) -> LONG_PTR {
        LONG_PTR before = 0;
        switch (index) {
        case GWL_WNDPROC:
            // A null procedure is refused and the present one stays, so messages to the window
            // still have somewhere to go.
            if (!value) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            // Swapped in one atomic step: the caller gets exactly the procedure it replaced, which
            // a subclass needs to pass messages on with CallWindowProcW.
            return reinterpret_cast<LONG_PTR>(w.Proc.exchange(reinterpret_cast<WNDPROC>(value)));
        case GWL_STYLE:
            before = LONG_PTR(w.Style | (w.Geometry.Visible ? WS_VISIBLE : 0) |
                              (w.Enabled ? 0 : WS_DISABLED));
            // A window stays a child or a top-level one.
            w.Style = (DWORD(value) & ~(WS_VISIBLE | WS_DISABLED | WS_CHILD)) |
                      (w.Style & WS_CHILD);
            // The two bits masked out of Style above go to their own fields. Only the flags change
            // here: no message is sent and no area is invalidated.
            w.Geometry.Visible = (DWORD(value) & WS_VISIBLE) != 0;
            w.Enabled = !(DWORD(value) & WS_DISABLED);
            return before;
        case GWL_EXSTYLE:
            before = LONG_PTR(w.ExStyle);
            w.ExStyle = DWORD(value);
            return before;
        case GWL_USERDATA:
            before = w.UserData;
            w.UserData = value;
            return before;
        case GWL_ID:
            before = LONG_PTR(w.Id);
            w.Id = uintptr_t(value);
            return before;
        default:
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
    });
}

// A null procedure answers 0 instead of being called.
LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return proc ? proc(window, message, wParam, lParam) : 0;
}

BOOL SetPropW(HWND window, const char16_t* name, HANDLE value)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string key = PropKey(name);
    return WithRecord<BOOL>(window, FALSE, [&](WindowRecord& w) {
        // A name occurs at most once in Props: setting it again replaces the value in place. The
        // old value is neither returned nor released.
        for (auto& [k, v] : w.Props) {
            if (k == key) {
                v = value;
                return TRUE;
            }
        }
        w.Props.emplace_back(key, value);
        return TRUE;
    });
}

// Null means no such window, no such name or a stored null; only the missing window sets the last
// error.
HANDLE GetPropW(HWND window, const char16_t* name)
{
    if (!name)
        return nullptr;
    const std::u16string key = PropKey(name);
    return WithRecord<HANDLE>(window, nullptr, [&](const WindowRecord& w) -> HANDLE {
        for (const auto& [k, v] : w.Props)
            if (k == key)
                return v;
        return nullptr;
    });
}

HANDLE RemovePropW(HWND window, const char16_t* name)
{
    if (!name)
        return nullptr;
    const std::u16string key = PropKey(name);
    return WithRecord<HANDLE>(window, nullptr, [&](WindowRecord& w) -> HANDLE {
        for (auto it = w.Props.begin(); it != w.Props.end(); ++it) {
            if (it->first == key) {
                // Taken out before the erase, which ends the entry's life. The caller gets the
                // value back, and whatever it refers to is left for the caller to release.
                HANDLE value = it->second;
                w.Props.erase(it);
                return value;
            }
        }
        return nullptr;
    });
}

// --- Activation, focus and capture ---

namespace {

// The window that was active when the program lost the screen, activated again when it
// comes back.
HWND g_activeBeforeScreenLoss = nullptr;  // under Registry().Mutex

// Takes the registry's lock, so it must not be called with it held. The answer holds only for that
// moment: any message sent afterwards may destroy the window, which is why the callers ask again
// before each send.
bool Exists(HWND window) { return window && FindWindowRecord(window) != nullptr; }

// Sends the messages only; the caller has already changed Registry().Focus. The second test comes
// after WM_KILLFOCUS because its handler may have destroyed the window that gains the focus.
void MoveFocus(HWND from, HWND to)
{
    if (Exists(from))
        SendMessageW(from, WM_KILLFOCUS, reinterpret_cast<WPARAM>(to), 0);
    if (Exists(to))
        SendMessageW(to, WM_SETFOCUS, reinterpret_cast<WPARAM>(from), 0);
}

// Makes window (top-level, or null) the active one, with the messages; focus follows unless
// keepFocus. Returns the window active before.
HWND Activate(HWND window, bool keepFocus)
{
    HWND old = nullptr;
    HWND oldFocus = nullptr;
    bool moveFocus = false;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        WindowRegistry& reg = Registry();
        old = reg.Active;
        // Already active: no restacking and no messages, and the caller gets the same window back.
        if (old == window)
            return old;
        // Changed before any message goes out, so a handler that calls GetActiveWindow sees the
        // new state.
        reg.Active = window;
        if (window) {
            // The snapshot has to be taken before the restacking, since the comparison with it
            // finds what each window newly shows.
            const auto uncovered = VisibleSnapshotLocked();
            RestackLocked(window, HWND_TOP, true);
            InvalidateUncoveredLocked(uncovered);
        }
        oldFocus = reg.Focus;
        // A focus already inside the window stays where it is, such as on a control of the dialog
        // being activated. Otherwise the window itself takes it; with a null window the focus is
        // cleared.
        if (!keepFocus && !(window && WithinLocked(oldFocus, window))) {
            reg.Focus = window;
            moveFocus = oldFocus != window;
        }
    }
    // From here on the lock is released: painting needs that, and the window procedures called
    // below may use the registry themselves. The old window hears first, then the new one, and the
    // focus messages come last.
    FlushScreenChanges();
    if (Exists(old))
        SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
    if (Exists(window))
        SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(Exists(old) ? old : nullptr));
    if (moveFocus)
        MoveFocus(oldFocus, window);
    return old;
}

}  // namespace

// A child stands for its top-level window. A disabled top-level window is refused with null,
// without setting an error. Otherwise the result is the window active before, which may be the
// same one.
HWND SetActiveWindow(HWND window)
{
    HWND root = nullptr;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        root = RootLocked(window);
        const std::shared_ptr<WindowRecord> r = FindWindowLocked(root);
        if (!r || !r->Enabled)
            return nullptr;
    }
    return Activate(root, false);
}

HWND GetActiveWindow()
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    return Registry().Active;
}

HWND SetFocus(HWND window)
{
    // A null window takes the focus from everyone but leaves the active window as it is.
    if (!window) {
        HWND old;
        {
            std::lock_guard<std::mutex> lock(Registry().Mutex);
            old = Registry().Focus;
            Registry().Focus = nullptr;
        }
        if (Exists(old))
            SendMessageW(old, WM_KILLFOCUS, 0, 0);
        return old;
    }
    HWND root = nullptr;
    HWND active = nullptr;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // One disabled window on the way up is enough to refuse the focus, so a control in a
        // disabled dialog cannot get it. The walk ends at the top-level window, whose Parent is
        // null.
        for (HWND up = window; up;) {
            const std::shared_ptr<WindowRecord> u = FindWindowLocked(up);
            if (!u || !u->Enabled)
                return nullptr;
            up = u->Parent;
        }
        root = RootLocked(window);
        active = Registry().Active;
    }
    // The activation comes first, with keepFocus set, so the focus does not land on the top-level
    // window for a moment before it reaches the wanted one.
    if (active != root)
        Activate(root, true);
    HWND old;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        old = Registry().Focus;
        // Looked up again because the activation's handlers ran without the lock: they may have
        // destroyed the window or already given it the focus. In both cases nothing is left to
        // send.
        if (old == window || !FindWindowLocked(window))
            return old;
        Registry().Focus = window;
    }
    MoveFocus(old, window);
    return old;
}

HWND GetFocus()
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    return Registry().Focus;
}

HWND SetCapture(HWND window)
{
    HWND old;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        if (!FindWindowLocked(window)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        old = Registry().Capture;
        Registry().Capture = window;
    }
    // The loser is told who has the capture now, after the lock is released. Capturing again for
    // the same window sends nothing.
    if (old != window && Exists(old))
        SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
    return old;
}

BOOL ReleaseCapture()
{
    // Null ends the capture whoever holds it; with no capture nothing is sent, and the result is
    // still TRUE.
    WindowCaptureEnds(nullptr);
    return TRUE;
}

HWND GetCapture()
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    return Registry().Capture;
}

void WindowCaptureEnds(HWND only)
{
    HWND old;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        old = Registry().Capture;
        // With a window given, the capture ends only when that window or one inside it holds it.
        if (!old || (only && !WithinLocked(old, only)))
            return;
        // Cleared before the message, so a handler of WM_CAPTURECHANGED that calls ReleaseCapture
        // finds nothing to end and does not recurse.
        Registry().Capture = nullptr;
    }
    if (Exists(old))
        SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
}

// Takes the capture, the activation and the focus away from the window and everything inside it,
// in that order, and passes on the last two where it can.
void WindowLeavesView(HWND window)
{
    WindowCaptureEnds(window);
    HWND next = nullptr;
    bool activeGoes = false;
    bool focusGoes = false;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        WindowRegistry& reg = Registry();
        activeGoes = reg.Active && WithinLocked(reg.Active, window);
        // Counted only when the activation stays, because Activate below moves the focus along
        // with it.
        focusGoes = !activeGoes && reg.Focus && WithinLocked(reg.Focus, window);
        if (activeGoes) {
            // The owner takes the activation back when it can.
            const std::shared_ptr<WindowRecord> w = FindWindowLocked(reg.Active);
            const std::shared_ptr<WindowRecord> owner = w ? FindWindowLocked(w->Owner) : nullptr;
            if (owner && owner->Enabled && ShownLocked(w->Owner))
                next = w->Owner;
        }
    }
    if (activeGoes) {
        // With no owner that is shown and enabled, next is null, and the program is left with no
        // active window and no focus.
        Activate(next, false);
    } else if (focusGoes) {
        HWND parent = GetParent(window);
        SetFocus(parent && IsWindowEnabled(parent) ? parent : nullptr);
    }
}

void PointerPressOnWindow(HWND window)
{
    HWND root = nullptr;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        if (!FindWindowLocked(window))
            return;
        root = RootLocked(window);
        const std::shared_ptr<WindowRecord> r = FindWindowLocked(root);
        // An enabled top-level window needs no help here; only a press on a disabled one is led to
        // its dialog.
        if (!r || r->Enabled)
            return;
    }
    // The dialog that keeps the window disabled comes forward with the windows of its owner,
    // and takes the activation.
    const HWND found = FollowDisabledWindow(root);
    // Nothing to bring forward when the search ends at the window itself or at one that is
    // disabled too.
    if (found == root || !IsWindowEnabled(found))
        return;
    // The disabled window is raised first and the dialog second, so the dialog ends in front.
    SetForegroundWindow(root);
    SetForegroundWindow(found);
    SetActiveWindow(found);
}

void WindowScreenFocus(bool gained)
{
    HWND active = nullptr;
    HWND focus = nullptr;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        WindowRegistry& reg = Registry();
        if (gained) {
            // A window activated in the meantime keeps the activation, and a remembered window
            // that has been destroyed is not brought back.
            if (reg.Active || !FindWindowLocked(g_activeBeforeScreenLoss))
                return;
            active = reg.Active = g_activeBeforeScreenLoss;
            // The focus returns to the top-level window itself, not to the control that had it at
            // the loss; the window's own handlers can pass it on.
            focus = reg.Focus = active;
            g_activeBeforeScreenLoss = nullptr;
        } else {
            // Remembered and cleared under one lock, so no other thread sees the program without
            // an active window before the old one is kept for the return.
            active = g_activeBeforeScreenLoss = reg.Active;
            focus = reg.Focus;
            reg.Active = reg.Focus = nullptr;
        }
    }
    if (!gained) {
        // Needs the lock released, as it takes it itself and sends a message. The tests that
        // follow allow for a handler destroying either window.
        WindowCaptureEnds(nullptr);
        if (Exists(active))
            SendMessageW(active, WM_ACTIVATE, WA_INACTIVE, 0);
        if (Exists(focus))
            SendMessageW(focus, WM_KILLFOCUS, 0, 0);
        return;
    }
    if (Exists(active))
        SendMessageW(active, WM_ACTIVATE, WA_ACTIVE, 0);
    if (Exists(focus))
        SendMessageW(focus, WM_SETFOCUS, 0, 0);
}

void WindowForgetLocked(HWND window)
{
    // Forgotten with the window, so that a later return of the screen has no stale handle to
    // activate.
    if (g_activeBeforeScreenLoss == window)
        g_activeBeforeScreenLoss = nullptr;
    DropTimersLocked(window);
}

}  // namespace host
