#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/os/thread.h"
#include "host/window/window.h"
#include "host/window/window_internal.h"

namespace host {

namespace {

struct Queue;

// A message sent across threads; the sender waits until Done, which its own queue's mutex
// guards, so it can handle messages sent to it meanwhile. A message with a Task runs the task
// instead of a window procedure and has no waiting sender.
struct SentMessage {
    HWND Window;
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
    std::shared_ptr<Queue> Sender;
    LRESULT Result = 0;
    bool Done = false;
    std::function<void()> Task;
};

struct Queue {
    explicit Queue(DWORD threadId) : ThreadId(threadId) {}

    const DWORD ThreadId;
    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<MSG> Posted;
    std::deque<std::shared_ptr<SentMessage>> Sent;
    bool QuitRequested = false;
    int QuitCode = 0;
    bool Closed = false;  // its thread has ended
};

struct Window {
    WNDPROC Proc;
    HWND Owner;
    std::shared_ptr<Queue> Home;  // the owning thread's queue
    bool Enabled;
    bool Destroying = false;
    std::u16string ClassName;     // as registered
    bool HoldsSocket = false;     // counted in its class's instance socket
};

struct WindowClass {
    std::u16string Name;
    WNDPROC Proc;
};

// Lock order: Registry::Mutex before any Queue::Mutex.
struct Registry {
    std::mutex Mutex;
    std::vector<WindowClass> Classes;
    std::unordered_map<uintptr_t, std::shared_ptr<Window>> Windows;
    std::unordered_map<DWORD, std::shared_ptr<Queue>> Queues;
    std::vector<HWND> ZOrder;  // bottom first
    HWND Foreground = nullptr;
    uintptr_t NextHandle = 1;
};

void BeforeFork();
void AfterForkInParent();
void AfterForkInChild();

// Never destroyed: threads may still end (and drop their queues) while statics go away.
Registry& Reg()
{
    static Registry* const reg = [] {
        auto* made = new Registry;
        pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
        return made;
    }();
    return *reg;
}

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

// Caller holds Reg().Mutex.
std::shared_ptr<Window> FindLocked(HWND window)
{
    auto it = Reg().Windows.find(Key(window));
    return it == Reg().Windows.end() ? nullptr : it->second;
}

// Caller holds Reg().Mutex: takes the window out of the z-order and the foreground.
void UnlinkLocked(HWND window)
{
    Registry& reg = Reg();
    std::erase(reg.ZOrder, window);
    if (reg.Foreground == window)
        reg.Foreground = nullptr;
}

// Ends a thread's wait for the screen's events when its queue got something to handle.
void WakeIfPumping(const Queue& q)
{
    if (BackendPumpsThread(q.ThreadId))
        BackendWake();
}

std::shared_ptr<Window> Find(HWND window)
{
    std::lock_guard<std::mutex> lock(Reg().Mutex);
    return FindLocked(window);
}

void Complete(SentMessage& sent, LRESULT result)
{
    if (!sent.Sender)
        return;
    std::lock_guard<std::mutex> lock(sent.Sender->Mutex);
    sent.Result = result;
    sent.Done = true;
    sent.Sender->Changed.notify_all();
}

// Runs on the thread that owns the queue, without its mutex.
void HandleSent(SentMessage& sent)
{
    if (sent.Task) {
        sent.Task();
        return;
    }
    std::shared_ptr<Window> w = Find(sent.Window);
    const LRESULT result =
        w ? w->Proc(sent.Window, sent.Message, sent.WParam, sent.LParam) : 0;
    Complete(sent, result);
}

// Ends a thread's queue: messages sent to it are answered 0, its windows go silently.
void CloseQueue(const std::shared_ptr<Queue>& q)
{
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<std::u16string> sockets;
    {
        std::lock_guard<std::mutex> regLock(Reg().Mutex);
        Registry& reg = Reg();
        for (auto it = reg.Windows.begin(); it != reg.Windows.end();) {
            if (it->second->Home != q) {
                ++it;
                continue;
            }
            if (it->second->HoldsSocket)
                sockets.push_back(it->second->ClassName);
            UnlinkLocked(reinterpret_cast<HWND>(it->first));
            it = reg.Windows.erase(it);
        }
        auto found = reg.Queues.find(q->ThreadId);
        if (found != reg.Queues.end() && found->second == q)
            reg.Queues.erase(found);
        std::lock_guard<std::mutex> lock(q->Mutex);
        q->Closed = true;
        q->Posted.clear();
        sent.swap(q->Sent);
    }
    for (auto& s : sent)
        Complete(*s, 0);
    for (const std::u16string& className : sockets)
        InstanceSocketRelease(className);
}

struct QueueHolder {
    ~QueueHolder()
    {
        if (queue)
            CloseQueue(queue);
    }
    std::shared_ptr<Queue> queue;
};
thread_local QueueHolder t_queue;

// A forked child starts without windows and queues: those of the parent belong to the
// parent's threads (and its instance sockets stay the parent's).
void BeforeFork() { Reg().Mutex.lock(); }
void AfterForkInParent() { Reg().Mutex.unlock(); }
void AfterForkInChild()
{
    Registry& reg = Reg();
    reg.Windows.clear();
    reg.Queues.clear();
    reg.ZOrder.clear();
    reg.Foreground = nullptr;
    reg.Mutex.unlock();
    t_queue.queue.reset();
}

// The calling thread's queue, made on first use.
const std::shared_ptr<Queue>& CurrentQueue()
{
    if (!t_queue.queue) {
        auto q = std::make_shared<Queue>(GetCurrentThreadId());
        std::lock_guard<std::mutex> lock(Reg().Mutex);
        Reg().Queues[q->ThreadId] = q;
        t_queue.queue = std::move(q);
    }
    return t_queue.queue;
}

BOOL Post(Queue& q, const MSG& msg)
{
    {
        std::lock_guard<std::mutex> lock(q.Mutex);
        if (q.Closed) {
            SetLastError(msg.hwnd ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        if (q.Posted.size() >= kMaxPostedMessages) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
        q.Posted.push_back(msg);
        q.Changed.notify_all();
    }
    WakeIfPumping(q);
    return TRUE;
}

// Queues a sent message (or task) for the queue's thread; false when that thread has ended.
bool PushSent(Queue& q, std::shared_ptr<SentMessage> sent)
{
    {
        std::lock_guard<std::mutex> lock(q.Mutex);
        if (q.Closed)
            return false;
        q.Sent.push_back(std::move(sent));
        q.Changed.notify_all();
    }
    WakeIfPumping(q);
    return true;
}

// The common core of GetMessageW and PeekMessageW. On the user-interface thread of the SDL
// back end the screen's events are handled first and waited for in place of the condition.
BOOL Take(MSG* msg, bool wait, bool remove)
{
    const std::shared_ptr<Queue>& q = CurrentQueue();
    const bool pumps = BackendPumpsThread(q->ThreadId);
    if (pumps)
        BackendPoll();
    std::unique_lock<std::mutex> lock(q->Mutex);
    for (;;) {
        if (!q->Sent.empty()) {
            std::shared_ptr<SentMessage> sent = std::move(q->Sent.front());
            q->Sent.pop_front();
            lock.unlock();
            HandleSent(*sent);
            lock.lock();
            continue;
        }
        if (!q->Posted.empty()) {
            *msg = q->Posted.front();
            if (remove)
                q->Posted.pop_front();
            return TRUE;
        }
        if (q->QuitRequested) {
            *msg = MSG{nullptr, WM_QUIT, WPARAM(q->QuitCode), 0};
            if (remove)
                q->QuitRequested = false;
            return TRUE;
        }
        if (!wait)
            return FALSE;
        if (pumps) {
            lock.unlock();
            BackendWait();
            lock.lock();
            continue;
        }
        q->Changed.wait(lock);
    }
}

}  // namespace

ATOM RegisterClassW(const WNDCLASSW* windowClass)
{
    if (!windowClass || !windowClass->lpfnWndProc || !windowClass->lpszClassName ||
        !windowClass->lpszClassName[0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> lock(Reg().Mutex);
    std::vector<WindowClass>& classes = Reg().Classes;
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
    auto w = std::make_shared<Window>();
    w->Home = CurrentQueue();
    w->Owner = owner;
    w->Enabled = !(style & WS_DISABLED);
    w->HoldsSocket = !owner && WindowSystemRunning();
    HWND handle;
    {
        std::lock_guard<std::mutex> lock(Reg().Mutex);
        Registry& reg = Reg();
        const WindowClass* found = nullptr;
        for (const WindowClass& c : reg.Classes)
            if (className && SameClassName(c.Name, className))
                found = &c;
        if (!found) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (owner && !FindLocked(owner)) {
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
    std::shared_ptr<Window> w = Find(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->Home != t_queue.queue) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Only this thread changes Destroying and removes this thread's windows.
    if (w->Destroying)
        return TRUE;
    w->Destroying = true;

    std::vector<HWND> owned;
    {
        std::lock_guard<std::mutex> lock(Reg().Mutex);
        for (const auto& [key, other] : Reg().Windows)
            if (other->Owner == window && other->Home == w->Home)
                owned.push_back(reinterpret_cast<HWND>(key));
    }
    for (HWND o : owned)
        DestroyWindow(o);

    w->Proc(window, WM_DESTROY, 0, 0);

    {
        std::lock_guard<std::mutex> lock(Reg().Mutex);
        Reg().Windows.erase(Key(window));
        UnlinkLocked(window);
        std::lock_guard<std::mutex> queueLock(w->Home->Mutex);
        std::erase_if(w->Home->Posted, [window](const MSG& m) { return m.hwnd == window; });
    }
    if (w->HoldsSocket)
        InstanceSocketRelease(w->ClassName);
    return TRUE;
}

BOOL IsWindow(HWND window) { return Find(window) || RemoteIsWindow(window) ? TRUE : FALSE; }

BOOL IsWindowEnabled(HWND window)
{
    std::lock_guard<std::mutex> lock(Reg().Mutex);
    std::shared_ptr<Window> w = FindLocked(window);
    return w && w->Enabled ? TRUE : FALSE;
}

BOOL EnableWindow(HWND window, BOOL enable)
{
    std::lock_guard<std::mutex> lock(Reg().Mutex);
    std::shared_ptr<Window> w = FindLocked(window);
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
    std::lock_guard<std::mutex> lock(Reg().Mutex);
    std::shared_ptr<Window> w = FindLocked(window);
    if (!w || relation != GW_OWNER) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return FindLocked(w->Owner) ? w->Owner : nullptr;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId)
{
    std::shared_ptr<Window> w = Find(window);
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
    return w->Home->ThreadId;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Its data pointer would outlive the sender's call.
    if (message == WM_COPYDATA) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return FALSE;
    }
    const MSG msg{window, message, wParam, lParam};
    if (!window)
        return Post(*CurrentQueue(), msg);
    // Holding the registry lock keeps DestroyWindow from purging the queue before the message
    // is in it.
    std::lock_guard<std::mutex> lock(Reg().Mutex);
    std::shared_ptr<Window> w = FindLocked(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return Post(*w->Home, msg);
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COPYDATA) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return FALSE;
    }
    std::shared_ptr<Queue> q;
    {
        std::lock_guard<std::mutex> lock(Reg().Mutex);
        auto it = Reg().Queues.find(threadId);
        if (it != Reg().Queues.end())
            q = it->second;
    }
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return Post(*q, MSG{nullptr, message, wParam, lParam});
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<Window> w = Find(window);
    if (!w) {
        if (RemoteIsWindow(window)) {
            if (message == WM_COPYDATA)
                return RemoteSendCopyData(window, reinterpret_cast<const COPYDATASTRUCT*>(lParam));
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const std::shared_ptr<Queue>& self = CurrentQueue();
    if (w->Home == self)
        return w->Proc(window, message, wParam, lParam);

    auto sent = std::make_shared<SentMessage>(
        SentMessage{window, message, wParam, lParam, self, 0, false, {}});
    if (!PushSent(*w->Home, sent))
        return 0;
    std::unique_lock<std::mutex> lock(self->Mutex);
    while (!sent->Done) {
        if (!self->Sent.empty()) {
            std::shared_ptr<SentMessage> incoming = std::move(self->Sent.front());
            self->Sent.pop_front();
            lock.unlock();
            HandleSent(*incoming);
            lock.lock();
            continue;
        }
        self->Changed.wait(lock);
    }
    return sent->Result;
}

BOOL GetMessageW(MSG* msg)
{
    Take(msg, true, true);
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(MSG* msg, UINT flags) { return Take(msg, false, flags & PM_REMOVE); }

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg)
{
    if (!msg || !msg->hwnd)
        return 0;
    std::shared_ptr<Window> w = Find(msg->hwnd);
    if (!w || w->Home != t_queue.queue)
        return 0;
    return w->Proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode)
{
    const std::shared_ptr<Queue>& q = CurrentQueue();
    std::lock_guard<std::mutex> lock(q->Mutex);
    q->QuitRequested = true;
    q->QuitCode = exitCode;
    q->Changed.notify_all();
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM, LPARAM)
{
    if (message == WM_CLOSE)
        DestroyWindow(window);
    return 0;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam)
{
    std::vector<HWND> order;
    {
        std::lock_guard<std::mutex> lock(Reg().Mutex);
        order.assign(Reg().ZOrder.rbegin(), Reg().ZOrder.rend());
    }
    for (HWND window : order)
        if (IsWindow(window) && !proc(window, lParam))
            return FALSE;
    return TRUE;
}

HWND LocalFindWindow(const char16_t* className)
{
    std::lock_guard<std::mutex> lock(Reg().Mutex);
    const Registry& reg = Reg();
    for (auto it = reg.ZOrder.rbegin(); it != reg.ZOrder.rend(); ++it) {
        std::shared_ptr<Window> w = FindLocked(*it);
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
    if (HWND remote = RemoteFindWindow(className))
        return remote;
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
}

BOOL SetForegroundWindow(HWND window)
{
    std::shared_ptr<Window> w;
    {
        std::lock_guard<std::mutex> lock(Reg().Mutex);
        Registry& reg = Reg();
        w = FindLocked(window);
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
    std::lock_guard<std::mutex> lock(Reg().Mutex);
    return Reg().Foreground;
}

HWND AllocateWindowHandle()
{
    std::lock_guard<std::mutex> lock(Reg().Mutex);
    return reinterpret_cast<HWND>(Reg().NextHandle++);
}

bool RunOnWindowThread(HWND window, std::function<void()> task)
{
    std::shared_ptr<Window> w = Find(window);
    if (!w)
        return false;
    auto sent = std::make_shared<SentMessage>(
        SentMessage{window, WM_NULL, 0, 0, nullptr, 0, false, std::move(task)});
    return PushSent(*w->Home, std::move(sent));
}

HWND OldestUnownedWindow(DWORD threadId)
{
    std::lock_guard<std::mutex> lock(Reg().Mutex);
    uintptr_t oldest = 0;
    for (const auto& [key, w] : Reg().Windows)
        if (!w->Owner && w->Home->ThreadId == threadId && (!oldest || key < oldest))
            oldest = key;
    return reinterpret_cast<HWND>(oldest);
}

}  // namespace host
