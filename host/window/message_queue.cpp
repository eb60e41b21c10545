// The per-thread message queues: posting, sending across threads, taking and dispatching.
// A queue hands out, in this order: messages sent from other threads, posted messages, the
// quit request, input messages, WM_PAINT of its windows, WM_TIMER of a due timer.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/os/thread.h"
#include "host/os/time.h"
#include "host/window/input.h"
#include "host/window/window_internal.h"
#include "host/window/window_registry.h"

namespace host {

// A message sent across threads; the sender waits until Done, which its own queue's mutex
// guards, so it can handle messages sent to it meanwhile. A message with a Task runs the task
// instead of a window procedure and has no waiting sender.
struct SentMessage {
    HWND Window;
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
    std::shared_ptr<MessageQueue> Sender;
    LRESULT Result = 0;
    bool Done = false;
    std::function<void()> Task;
};

// A timer of a thread: WM_TIMER is made when it is due and nothing else waits, so at most one
// is ever pending; then it is due again a period after that.
struct QueueTimer {
    HWND Window;
    UINT_PTR Id;
    UINT Period;
    DWORD Due;
    TIMERPROC Proc;
};

// An input message, or what the host does with a pointer message on a window's frame.
struct InputEntry {
    MSG Msg;
    FrameInput Frame;  // FRAME_NONE: Msg is the window's
};

struct MessageQueue {
    explicit MessageQueue(DWORD threadId) : ThreadId(threadId) {}

    const DWORD ThreadId;
    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<MSG> Posted;
    std::deque<std::shared_ptr<SentMessage>> Sent;
    std::deque<InputEntry> Input;
    // Counts the changes that may give a window of the thread something to paint.
    uint64_t PaintChanges = 0;
    bool QuitRequested = false;
    int QuitCode = 0;
    bool Closed = false;  // its thread has ended
    // The screen has something for the user-interface thread when it waits on Changed.
    bool ScreenWake = false;
    std::vector<QueueTimer> Timers;
    UINT_PTR NextThreadTimer = 1;
};

namespace {

constexpr WPARAM kIdOk = 1;
// The pointer messages, WM_MOUSEMOVE to WM_MBUTTONDBLCLK.
// The pointer's messages on a window's frame, in screen coordinates.

// Ends a thread's wait for the screen's events when its queue got something to handle; a
// thread that waits on its queue's condition is woken by it.
void WakeIfPumping(const MessageQueue& q)
{
    if (BackendPumpsThread(q.ThreadId) && BackendWaitsForEvents())
        BackendWake();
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
    std::shared_ptr<WindowRecord> w = FindWindowRecord(sent.Window);
    const LRESULT result =
        w ? w->Proc.load()(sent.Window, sent.Message, sent.WParam, sent.LParam) : 0;
    Complete(sent, result);
}

// Handles the oldest message sent to the queue, its lock released meanwhile; false when none
// waits. On the thread that owns the queue.
bool HandleOneSent(MessageQueue& q, std::unique_lock<std::mutex>& lock)
{
    if (q.Sent.empty())
        return false;
    std::shared_ptr<SentMessage> sent = std::move(q.Sent.front());
    q.Sent.pop_front();
    lock.unlock();
    HandleSent(*sent);
    lock.lock();
    return true;
}

// Ends a thread's queue: messages sent to it are answered 0, its windows go silently.
void CloseQueue(const std::shared_ptr<MessageQueue>& q)
{
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<std::u16string> sockets;
    {
        std::lock_guard<std::mutex> regLock(Registry().Mutex);
        WindowRegistry& reg = Registry();
        sockets = DropThreadWindowsLocked(q.get());
        auto found = reg.Queues.find(q->ThreadId);
        if (found != reg.Queues.end() && found->second == q)
            reg.Queues.erase(found);
        std::lock_guard<std::mutex> lock(q->Mutex);
        q->Closed = true;
        q->Posted.clear();
        q->Input.clear();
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
    std::shared_ptr<MessageQueue> queue;
};
thread_local QueueHolder t_queue;

BOOL Post(MessageQueue& q, const MSG& msg)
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
bool PushSent(MessageQueue& q, std::shared_ptr<SentMessage> sent)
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

// Milliseconds from now until the timer is due; 0 when it is.
DWORD TimerWait(const QueueTimer& t, DWORD now)
{
    const int32_t left = int32_t(t.Due - now);
    return left > 0 ? DWORD(left) : 0;
}

// The caller holds the queue's lock: WM_TIMER of the first due timer (taking it rearms the
// timer), or false; wait receives the milliseconds until the next one (INFINITE: none).
bool DueTimer(MessageQueue& q, bool remove, MSG* msg, DWORD* wait)
{
    const DWORD now = GetTickCount();
    *wait = INFINITE;
    for (QueueTimer& t : q.Timers) {
        const DWORD left = TimerWait(t, now);
        if (left == 0) {
            *msg = MSG{t.Window, WM_TIMER, t.Id, reinterpret_cast<LPARAM>(t.Proc)};
            if (remove) {
                t.Due = now + t.Period;
                // The next turn starts with the other timers.
                std::rotate(q.Timers.begin(), q.Timers.begin() + (&t - q.Timers.data()) + 1,
                            q.Timers.end());
            }
            return true;
        }
        *wait = std::min(*wait, left);
    }
    return false;
}

// The caller holds the queue's lock and has input waiting: true with the message the first
// entry stands for (taken off the queue when remove, the lock then let go). The frame's own
// doings are the host's: done here, never handed out, and false with the lock held again.
bool TakeInput(MessageQueue& q, std::unique_lock<std::mutex>& lock, bool remove, MSG* msg)
{
    const InputEntry entry = q.Input.front();
    const FrameAction action = entry.Frame.Action;
    if (action == FRAME_NONE || action == FRAME_CLOSE || action == FRAME_OK) {
        *msg = entry.Msg;
        if (action == FRAME_CLOSE)
            *msg = MSG{entry.Frame.Window, WM_CLOSE, 0, 0};
        else if (action == FRAME_OK)
            *msg = MSG{entry.Frame.Window, WM_COMMAND, kIdOk, 0};
        if (remove) {
            q.Input.pop_front();
            lock.unlock();
            if (action == FRAME_NONE)
                InputMessageTaken(*msg);
        }
        return true;
    }
    q.Input.pop_front();
    lock.unlock();
    FrameActionTaken(entry.Frame);
    lock.lock();
    return false;
}

// The common core of GetMessageW and PeekMessageW. On the user-interface thread of the SDL
// back end the screen's events are handled first, and waited for in place of the condition
// where SDL's wait sleeps until one comes. Where the screen has no events of its own, the
// thread waits on the condition, and what it drew is shown and the screen's events handled
// before it sleeps and whenever the screen wakes it.
BOOL Take(MSG* msg, bool wait, bool remove)
{
    const std::shared_ptr<MessageQueue>& q = CallerQueue();
    const bool pumps = BackendPumpsThread(q->ThreadId);
    if (pumps)
        BackendPoll();
    bool shown = true;
    std::unique_lock<std::mutex> lock(q->Mutex);
    const auto othersWait = [&q] {
        return !q->Sent.empty() || !q->Posted.empty() || q->QuitRequested || !q->Input.empty();
    };
    for (;;) {
        if (HandleOneSent(*q, lock)) {
            shown = false;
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
        if (!q->Input.empty()) {
            if (TakeInput(*q, lock, remove, msg))
                return TRUE;
            shown = false;
            continue;
        }
        // The paint stage looks at the windows, whose lock comes before the queue's.
        const uint64_t paintChanges = q->PaintChanges;
        lock.unlock();
        FlushScreenChanges();
        const bool paint = TakePaintMessage(q.get(), remove, msg);
        lock.lock();
        if (paint)
            return TRUE;
        if (othersWait() || q->PaintChanges != paintChanges)
            continue;
        DWORD timerWait = INFINITE;
        if (DueTimer(*q, remove, msg, &timerWait))
            return TRUE;
        if (!wait)
            return FALSE;
        // A test's tick source moves without notice: its timers are looked at every
        // millisecond.
        if (timerWait != INFINITE && !TickCountFollowsClock())
            timerWait = 1;
        if (pumps && BackendWaitsForEvents()) {
            lock.unlock();
            BackendWait(timerWait == INFINITE ? -1 : int(std::min<DWORD>(timerWait, 1u << 30)));
            lock.lock();
            continue;
        }
        if (timerWait != INFINITE && !(pumps && (q->ScreenWake || !shown))) {
            q->Changed.wait_for(lock, std::chrono::milliseconds(timerWait));
            continue;
        }
        if (pumps && (q->ScreenWake || !shown)) {
            q->ScreenWake = false;
            shown = true;
            lock.unlock();
            BackendPoll();
            lock.lock();
            continue;
        }
        q->Changed.wait(lock);
    }
}

}  // namespace

const std::shared_ptr<MessageQueue>& CallerQueue()
{
    if (!t_queue.queue) {
        auto q = std::make_shared<MessageQueue>(GetCurrentThreadId());
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        Registry().Queues[q->ThreadId] = q;
        t_queue.queue = std::move(q);
    }
    return t_queue.queue;
}

bool OwnedByCaller(const WindowRecord& window) { return window.Home == t_queue.queue; }

bool CallerHasMessagesWaiting()
{
    MessageQueue& q = *CallerQueue();
    std::lock_guard<std::mutex> lock(q.Mutex);
    return !q.Posted.empty() || !q.Input.empty();
}

void DropPostedMessagesLocked(MessageQueue& queue, HWND window)
{
    std::lock_guard<std::mutex> lock(queue.Mutex);
    std::erase_if(queue.Posted, [window](const MSG& m) { return m.hwnd == window; });
    std::erase_if(queue.Input, [window](const InputEntry& e) { return e.Msg.hwnd == window; });
}

void QueuePaintChangedLocked(MessageQueue& queue)
{
    {
        std::lock_guard<std::mutex> lock(queue.Mutex);
        queue.PaintChanges++;
        queue.Changed.notify_all();
    }
    WakeIfPumping(queue);
}

bool PostInputMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard<std::mutex> regLock(Registry().Mutex);
    const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
    if (!w)
        return false;
    InputEntry entry{MSG{window, message, wParam, lParam}, {}};
    std::shared_ptr<MessageQueue> home = w->Home;
    const bool framePointer = (message >= WM_MOUSEMOVE && message <= WM_MBUTTONDBLCLK) ||
                              (message >= WM_NCMOUSEMOVE && message <= WM_NCMBUTTONDBLCLK);
    if (framePointer) {
        entry.Frame = FrameInputLocked(window, *w, message, lParam);
        if (entry.Frame.Action == FRAME_EAT)
            return true;
        if (entry.Frame.Action != FRAME_NONE) {
            const std::shared_ptr<WindowRecord> target = FindWindowLocked(entry.Frame.Window);
            if (!target)
                return true;
            home = target->Home;
            entry.Msg.hwnd = entry.Frame.Window;
        }
    }
    {
        std::lock_guard<std::mutex> lock(home->Mutex);
        if (home->Closed)
            return false;
        // Moves coalesce: only where the pointer is now matters.
        InputEntry* last = home->Input.empty() ? nullptr : &home->Input.back();
        const bool plainMove = message == WM_MOUSEMOVE && entry.Frame.Action == FRAME_NONE;
        const bool dragMove = entry.Frame.Action == FRAME_DRAG_MOVE;
        if (last && last->Msg.hwnd == entry.Msg.hwnd &&
            ((plainMove && last->Frame.Action == FRAME_NONE && last->Msg.message == message) ||
             (dragMove && last->Frame.Action == FRAME_DRAG_MOVE))) {
            *last = entry;
        } else {
            if (home->Input.size() >= kMaxPostedMessages)
                return false;
            home->Input.push_back(entry);
        }
        home->Changed.notify_all();
    }
    WakeIfPumping(*home);
    return true;
}

void ForgetCallerQueue()
{
    // Left behind, never destroyed (see WindowsAfterForkInChild).
    new std::shared_ptr<MessageQueue>(std::move(t_queue.queue));
    t_queue.queue.reset();
}

void WakeThreadQueue(DWORD threadId)
{
    std::shared_ptr<MessageQueue> q;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        auto it = Registry().Queues.find(threadId);
        if (it != Registry().Queues.end())
            q = it->second;
    }
    if (!q)
        return;
    std::lock_guard<std::mutex> lock(q->Mutex);
    q->ScreenWake = true;
    q->Changed.notify_all();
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
        return Post(*CallerQueue(), msg);
    // Holding the registry lock keeps DestroyWindow from purging the queue before the message
    // is in it.
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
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
    std::shared_ptr<MessageQueue> q;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        auto it = Registry().Queues.find(threadId);
        if (it != Registry().Queues.end())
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
    std::shared_ptr<WindowRecord> w = FindWindowRecord(window);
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
    const std::shared_ptr<MessageQueue>& self = CallerQueue();
    if (w->Home == self)
        return w->Proc.load()(window, message, wParam, lParam);

    auto sent = std::make_shared<SentMessage>(
        SentMessage{window, message, wParam, lParam, self, 0, false, {}});
    if (!PushSent(*w->Home, sent))
        return 0;
    std::unique_lock<std::mutex> lock(self->Mutex);
    while (!sent->Done) {
        if (!HandleOneSent(*self, lock))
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

LRESULT DispatchMessageW(const MSG* msg)
{
    // A timer with a procedure calls it in place of the window's.
    if (msg && msg->message == WM_TIMER && msg->lParam) {
        if (msg->hwnd && !FindWindowRecord(msg->hwnd))
            return 0;
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (!msg || !msg->hwnd)
        return 0;
    std::shared_ptr<WindowRecord> w = FindWindowRecord(msg->hwnd);
    if (!w || !OwnedByCaller(*w))
        return 0;
    return w->Proc.load()(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode)
{
    const std::shared_ptr<MessageQueue>& q = CallerQueue();
    std::lock_guard<std::mutex> lock(q->Mutex);
    q->QuitRequested = true;
    q->QuitCode = exitCode;
    q->Changed.notify_all();
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE)
        DestroyWindow(window);
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        if (BeginPaint(window, &paint))
            EndPaint(window, &paint);
    }
    if (message == WM_SETTEXT || message == WM_GETTEXT || message == WM_GETTEXTLENGTH)
        return DefaultTextMessage(window, message, wParam, lParam);
    return 0;
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    std::shared_ptr<MessageQueue> q;
    if (window) {
        std::shared_ptr<WindowRecord> w = FindWindowRecord(window);
        if (!w || !OwnedByCaller(*w)) {
            SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        q = w->Home;
    } else {
        q = CallerQueue();
    }
    const DWORD now = GetTickCount();
    std::lock_guard<std::mutex> lock(q->Mutex);
    if (!window) {
        // A thread's timer takes a new id unless id names one of its own.
        const bool known = std::any_of(q->Timers.begin(), q->Timers.end(), [&](const QueueTimer& t) {
            return !t.Window && t.Id == id && id;
        });
        if (!known) {
            id = q->NextThreadTimer++;
            if (!id)
                id = q->NextThreadTimer++;
        }
    }
    const UINT period = std::min<UINT>(elapse, 0x7FFFFFFF);
    for (QueueTimer& t : q->Timers) {
        if (t.Window == window && t.Id == id) {
            t = QueueTimer{window, id, period, now + period, proc};
            q->Changed.notify_all();
            return window ? (id ? id : 1) : id;
        }
    }
    q->Timers.push_back(QueueTimer{window, id, period, now + period, proc});
    q->Changed.notify_all();
    WakeIfPumping(*q);
    return window ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND window, UINT_PTR id)
{
    std::shared_ptr<MessageQueue> q;
    if (window) {
        std::shared_ptr<WindowRecord> w = FindWindowRecord(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        q = w->Home;
    } else {
        q = CallerQueue();
    }
    std::lock_guard<std::mutex> lock(q->Mutex);
    const size_t before = q->Timers.size();
    std::erase_if(q->Timers, [&](const QueueTimer& t) { return t.Window == window && t.Id == id; });
    return q->Timers.size() != before ? TRUE : FALSE;
}

void DropTimersLocked(HWND window)
{
    for (auto& [thread, q] : Registry().Queues) {
        std::lock_guard<std::mutex> lock(q->Mutex);
        std::erase_if(q->Timers, [&](const QueueTimer& t) { return t.Window == window; });
    }
}

bool RunOnWindowThread(HWND window, std::function<void()> task)
{
    std::shared_ptr<WindowRecord> w = FindWindowRecord(window);
    if (!w)
        return false;
    auto sent = std::make_shared<SentMessage>(
        SentMessage{window, WM_NULL, 0, 0, nullptr, 0, false, std::move(task)});
    return PushSent(*w->Home, std::move(sent));
}

}  // namespace host
