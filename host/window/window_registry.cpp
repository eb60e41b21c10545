// The windows of this process: their classes, records, owners, the z-order and the
// foreground.
#include "host/window/window_registry.h"

#include <pthread.h>

#include <atomic>

#include "host/os/thread.h"
#include "host/window/window_internal.h"

namespace host {

namespace {

std::atomic<void (*)()> g_findPause{nullptr};

void BeforeFork();
void AfterForkInParent();
void WindowsAfterForkInChild();

uintptr_t Key(HWND window) { return reinterpret_cast<uintptr_t>(window); }

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

bool SameClassName(const std::u16string& a, const char16_t* b)
{
    size_t i = 0;
    for (; i < a.size(); ++i)
        if (b[i] == 0 || AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return b[i] == 0;
}

// Caller holds the lock: takes the window out of the z-order and the foreground.
void UnlinkLocked(HWND window)
{
    WindowRegistry& reg = Registry();
    std::erase(reg.ZOrder, window);
    if (reg.Foreground == window)
        reg.Foreground = nullptr;
}

// Caller holds the lock: the window's owner while that still exists, else null.
HWND LiveOwnerLocked(const WindowRecord& w) { return FindWindowLocked(w.Owner) ? w.Owner : nullptr; }

// Caller holds the lock: the window highest in the z-order that owner owns, or null.
HWND TopOwnedLocked(HWND owner)
{
    const WindowRegistry& reg = Registry();
    for (auto it = reg.ZOrder.rbegin(); it != reg.ZOrder.rend(); ++it) {
        const std::shared_ptr<WindowRecord> w = FindWindowLocked(*it);
        if (w && LiveOwnerLocked(*w) == owner)
            return *it;
    }
    return nullptr;
}

// A forked child starts without windows and queues: those of the parent belong to the
// parent's threads (and its instance sockets stay the parent's).
void BeforeFork() { Registry().Mutex.lock(); }
void AfterForkInParent() { Registry().Mutex.unlock(); }
void WindowsAfterForkInChild()
{
    WindowRegistry& reg = Registry();
    reg.Windows.clear();
    reg.Queues.clear();
    reg.ZOrder.clear();
    reg.Foreground = nullptr;
    reg.Mutex.unlock();
    ForgetCallerQueue();
}

}  // namespace

WindowRegistry& Registry()
{
    static WindowRegistry* const reg = [] {
        auto* made = new WindowRegistry;
        pthread_atfork(BeforeFork, AfterForkInParent, WindowsAfterForkInChild);
        return made;
    }();
    return *reg;
}

std::shared_ptr<WindowRecord> FindWindowLocked(HWND window)
{
    auto it = Registry().Windows.find(Key(window));
    return it == Registry().Windows.end() ? nullptr : it->second;
}

std::shared_ptr<WindowRecord> FindWindowRecord(HWND window)
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    return FindWindowLocked(window);
}

std::vector<std::u16string> DropThreadWindowsLocked(const MessageQueue* home)
{
    WindowRegistry& reg = Registry();
    std::vector<std::u16string> sockets;
    for (auto it = reg.Windows.begin(); it != reg.Windows.end();) {
        if (it->second->Home.get() != home) {
            ++it;
            continue;
        }
        if (it->second->HoldsSocket)
            sockets.push_back(it->second->ClassName);
        UnlinkLocked(reinterpret_cast<HWND>(it->first));
        it = reg.Windows.erase(it);
    }
    return sockets;
}

ATOM RegisterClassW(const WNDCLASSW* windowClass)
{
    if (!windowClass || !windowClass->lpfnWndProc || !windowClass->lpszClassName ||
        !windowClass->lpszClassName[0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    std::vector<WindowClass>& classes = Registry().Classes;
    for (const WindowClass& c : classes) {
        if (SameClassName(c.Name, windowClass->lpszClassName)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    // Atoms of registered classes live in 0xC000..0xFFFF.
    if (classes.size() >= 0x4000) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    classes.push_back(WindowClass{windowClass->lpszClassName, windowClass->lpfnWndProc});
    return ATOM(0xC000 + classes.size() - 1);
}

HWND CreateWindowW(const char16_t* className, DWORD style, HWND owner, void* param)
{
    auto w = std::make_shared<WindowRecord>();
    w->Home = CallerQueue();
    w->ThreadId = GetCurrentThreadId();
    w->Owner = owner;
    w->Enabled = !(style & WS_DISABLED);
    w->HoldsSocket = !owner && WindowSystemRunning();
    HWND handle;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        WindowRegistry& reg = Registry();
        const WindowClass* found = nullptr;
        for (const WindowClass& c : reg.Classes)
            if (className && SameClassName(c.Name, className))
                found = &c;
        if (!found) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (owner && !FindWindowLocked(owner)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        w->Proc = found->Proc;
        w->ClassName = found->Name;
        handle = reinterpret_cast<HWND>(reg.NextHandle++);
        reg.Windows[Key(handle)] = w;
        reg.ZOrder.push_back(handle);
    }
    if (w->HoldsSocket)
        InstanceSocketRetain(w->ClassName);
    CREATESTRUCTW create{param};
    if (w->Proc(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    return handle;
}

BOOL DestroyWindow(HWND window)
{
    std::shared_ptr<WindowRecord> w = FindWindowRecord(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!OwnedByCaller(*w)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Only this thread changes Destroying and removes this thread's windows.
    if (w->Destroying)
        return TRUE;
    w->Destroying = true;

    std::vector<HWND> owned;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        for (const auto& [key, other] : Registry().Windows)
            if (other->Owner == window && other->Home == w->Home)
                owned.push_back(reinterpret_cast<HWND>(key));
    }
    for (HWND o : owned)
        DestroyWindow(o);

    w->Proc(window, WM_DESTROY, 0, 0);

    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        Registry().Windows.erase(Key(window));
        UnlinkLocked(window);
        DropPostedMessagesLocked(*w->Home, window);
    }
    if (w->HoldsSocket)
        InstanceSocketRelease(w->ClassName);
    return TRUE;
}

BOOL IsWindow(HWND window)
{
    return FindWindowRecord(window) || RemoteIsWindow(window) ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window)
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
    return w && w->Enabled ? TRUE : FALSE;
}

BOOL EnableWindow(HWND window, BOOL enable)
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const bool wasDisabled = !w->Enabled;
    w->Enabled = enable != FALSE;
    return wasDisabled ? TRUE : FALSE;
}

HWND GetWindow(HWND window, UINT relation)
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
    if (!w || relation != GW_OWNER) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return LiveOwnerLocked(*w);
}

HWND FollowDisabledWindow(HWND window)
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    for (;;) {
        const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
        if (w && w->Enabled)
            return window;
        const HWND owned = TopOwnedLocked(window);
        if (!owned)
            return window;
        window = owned;
    }
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId)
{
    std::shared_ptr<WindowRecord> w = FindWindowRecord(window);
    if (!w) {
        DWORD remote = 0;
        if (RemoteProcessId(window, &remote)) {
            if (processId)
                *processId = remote;
            return 0;
        }
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId)
        *processId = GetCurrentProcessId();
    return w->ThreadId;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam)
{
    std::vector<HWND> order;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        order.assign(Registry().ZOrder.rbegin(), Registry().ZOrder.rend());
    }
    for (HWND window : order)
        if (IsWindow(window) && !proc(window, lParam))
            return FALSE;
    return TRUE;
}

HWND LocalFindWindow(const char16_t* className)
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    const WindowRegistry& reg = Registry();
    for (auto it = reg.ZOrder.rbegin(); it != reg.ZOrder.rend(); ++it) {
        std::shared_ptr<WindowRecord> w = FindWindowLocked(*it);
        if (w && SameClassName(w->ClassName, className))
            return *it;
    }
    return nullptr;
}

HWND FindWindowW(const char16_t* className, const char16_t* windowName)
{
    if (!className || !className[0] || windowName) {
        SetLastError(windowName ? ERROR_CANNOT_FIND_WND_CLASS : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (HWND local = LocalFindWindow(className))
        return local;
    if (void (*pause)() = g_findPause.load())
        pause();
    if (HWND remote = RemoteFindWindow(className))
        return remote;
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
}

void WindowSetFindPauseForTest(void (*pause)()) { g_findPause.store(pause); }

BOOL SetForegroundWindow(HWND window)
{
    std::shared_ptr<WindowRecord> w;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        WindowRegistry& reg = Registry();
        w = FindWindowLocked(window);
        if (w) {
            std::erase(reg.ZOrder, window);
            reg.ZOrder.push_back(window);
            reg.Foreground = window;
        }
    }
    if (!w) {
        if (RemoteIsWindow(window))
            return RemoteSetForeground(window);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (BackendPumpsThread(GetCurrentThreadId()))
        BackendRaise();
    return TRUE;
}

HWND GetForegroundWindow()
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    return Registry().Foreground;
}

HWND AllocateWindowHandle()
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    return reinterpret_cast<HWND>(Registry().NextHandle++);
}

HWND OldestUnownedWindow(DWORD threadId)
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    uintptr_t oldest = 0;
    for (const auto& [key, w] : Registry().Windows)
        if (!w->Owner && w->ThreadId == threadId && (!oldest || key < oldest))
            oldest = key;
    return reinterpret_cast<HWND>(oldest);
}

}  // namespace host
