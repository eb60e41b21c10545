// The windows of this process: their classes, records, parents and owners, the z-orders and
// the foreground.
#include "host/window/window_registry.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>

#include "host/os/thread.h"
#include "host/window/edit.h"
#include "host/window/window_internal.h"

namespace host {

namespace {

// Keeps the process's windows: a table from handle to record, the class list, and bottom-to-top
// lists for the top-level windows and for the children of a parent. One mutex guards this state;
// functions whose names end in Locked expect it held, and window procedures and enumeration
// callbacks run with it released, since they may call back in here. Creation enters the record in
// the table and its list before WM_CREATE, while destruction hides the window, sends WM_DESTROY
// and takes the children down before the record goes. Some calls turn to the Remote functions when
// a handle or class is not found here.
std::atomic<void (*)()> g_findPause{nullptr};

void BeforeFork();
void AfterForkInParent();
void WindowsAfterForkInChild();

uintptr_t Key(HWND window) { return reinterpret_cast<uintptr_t>(window); }

// Folds A to Z alone, by adding 32 (u'A' is 65, u'a' is 97); accented and other letters must match
// exactly.
char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

// The zero test inside the loop stops at b's terminator when b is the shorter, and the last test
// refuses a longer b: "Main" against "MainWnd" ends with b[4] == 'W', so false. b must not be
// null.
bool SameClassName(const std::u16string& a, const char16_t* b)
{
    size_t i = 0;
    for (; i < a.size(); ++i)
        if (b[i] == 0 || AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return b[i] == 0;
}

bool SameText(const std::u16string& a, const char16_t* b) { return SameClassName(a, b); }

// Caller holds the lock: takes the window out of its z-order, and out of the foreground,
// activation, focus and capture.
void UnlinkLocked(HWND window, const WindowRecord& w)
{
    WindowRegistry& reg = Registry();
    // The list is chosen by whether the parent is still in the table. For a child whose parent has
    // gone the erase runs on the z-order, where it finds nothing to remove.
    if (const std::shared_ptr<WindowRecord> parent = FindWindowLocked(w.Parent))
        std::erase(parent->Children, window);
    else
        std::erase(reg.ZOrder, window);
    for (HWND* held : {&reg.Foreground, &reg.Active, &reg.Focus, &reg.Capture})
        if (*held == window)
            *held = nullptr;
}

// Caller holds the lock: whether the top-level window keeps above the others.
bool TopmostLocked(HWND window)
{
    const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
    return w && (w->ExStyle & WS_EX_TOPMOST);
}

// Caller holds the lock: whether owner owns window, directly or through owned windows.
bool OwnsLocked(HWND owner, HWND window)
{
    // The bound ends the walk even if the owner links formed a ring; an owner more than 64 links
    // up is not found.
    for (int depth = 0; depth < 64; ++depth) {
        const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
        if (!w || !w->Owner)
            return false;
        // Compared before the owner is looked up, so a handle matches even when that owner is no
        // longer in the table.
        if (w->Owner == owner)
            return true;
        window = w->Owner;
    }
    return false;
}

// Caller holds the lock: the window's owner while that still exists, else null.
HWND LiveOwnerLocked(const WindowRecord& w) { return FindWindowLocked(w.Owner) ? w.Owner : nullptr; }

// Caller holds the lock: the window highest in the z-order that owner owns, or null.
HWND TopOwnedLocked(HWND owner)
{
    const WindowRegistry& reg = Registry();
    // The z-order runs from bottom to top, so the reverse walk meets the highest window first.
    for (auto it = reg.ZOrder.rbegin(); it != reg.ZOrder.rend(); ++it) {
        const std::shared_ptr<WindowRecord> w = FindWindowLocked(*it);
        if (w && LiveOwnerLocked(*w) == owner)
            return *it;
    }
    return nullptr;
}

// A forked child starts without windows and queues: those of the parent belong to the
// parent's threads (and its instance sockets stay the parent's). They are left behind, never
// destroyed: their condition variables may count waiters that are threads of the parent only
// (the forking thread itself, when a signal interrupted its wait), and destroying one of those
// would wait for good.
void BeforeFork() { Registry().Mutex.lock(); }
// The lock is held across the fork so that the child's copy of the tables is not caught halfway
// through a change by another thread.
void AfterForkInParent() { Registry().Mutex.unlock(); }
void WindowsAfterForkInChild()
{
    WindowRegistry& reg = Registry();
    // Moves the map into a heap object whose pointer is dropped on purpose: no destructor runs for
    // the parent's records or, on the next line, for its queues. The clear calls afterwards then
    // find nothing left to destroy. Classes and the handle counter are kept, so registered classes
    // still work in the child.
    new decltype(reg.Windows)(std::move(reg.Windows));
    new decltype(reg.Queues)(std::move(reg.Queues));
    reg.Windows.clear();
    reg.Queues.clear();
    reg.ZOrder.clear();
    reg.Foreground = reg.Active = reg.Focus = reg.Capture = nullptr;
    // The child's only thread is the copy of the one that took the lock in BeforeFork, so it is
    // the one to release it.
    reg.Mutex.unlock();
    ForgetCallerQueue();
}

}  // namespace

WindowRegistry& Registry()
{
    // The static's initializer runs once even when threads race to the first call, so the fork
    // handlers are registered once. The registry is never deleted and stays usable while other
    // statics are destroyed at exit.
    static WindowRegistry* const reg = [] {
        auto* made = new WindowRegistry;
        // The system's own classes.
        made->Classes.push_back(
            WindowClass{kEditClassName, EditWindowProc, CS_DBLCLKS, nullptr, nullptr});
        pthread_atfork(BeforeFork, AfterForkInParent, WindowsAfterForkInChild);
        return made;
    }();
    return *reg;
}

// The shared pointer keeps the record alive for the caller after the window has left the table;
// finding one says that the window exists only as long as the lock is held.
std::shared_ptr<WindowRecord> FindWindowLocked(HWND window)
{
    auto it = Registry().Windows.find(Key(window));
    return it == Registry().Windows.end() ? nullptr : it->second;
}

// Takes the lock itself, so calling it with the lock held would deadlock: the mutex is not
// recursive.
std::shared_ptr<WindowRecord> FindWindowRecord(HWND window)
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    return FindWindowLocked(window);
}

// The reference points into the parent's record or the registry, so use it only under the lock and
// while the parent stays in the table.
std::vector<HWND>& SiblingsLocked(const WindowRecord& w)
{
    if (const std::shared_ptr<WindowRecord> parent = FindWindowLocked(w.Parent))
        return parent->Children;
    return Registry().ZOrder;
}

// A handle that is not in the table is answered unchanged, so the result is not proof that a
// window exists.
HWND RootLocked(HWND window)
{
    for (;;) {
        const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
        if (!w || !w->Parent)
            return window;
        window = w->Parent;
    }
}

// A window counts as within itself. The walk goes by parents, not owners, and a null window is
// within nothing.
bool WithinLocked(HWND window, HWND ancestor)
{
    while (window) {
        if (window == ancestor)
            return true;
        const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
        window = w ? w->Parent : nullptr;
    }
    return false;
}

// One hidden ancestor hides the window, whatever its own flag says. Owners are not asked, and a
// null window answers true because the loop does not run.
bool ShownLocked(HWND window)
{
    while (window) {
        const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
        if (!w || !w->Geometry.Visible)
            return false;
        window = w->Parent;
    }
    return true;
}

void RestackLocked(HWND window, HWND insertAfter, bool ownedFollow)
{
    const std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
    if (!w)
        return;
    // Index 0 is the bottom. Inserting at the position of insertAfter therefore puts the window
    // directly below it: moving A after C in {A, B, C} erases A, finds C at 1 and gives {B, A, C}.
    std::vector<HWND>& order = SiblingsLocked(*w);
    if (w->Parent) {
        // Erased before the search so that the position found is right for the shortened list. An
        // insertAfter that is not a sibling, or is the window itself, is not found and leaves the
        // window on top.
        std::erase(order, window);
        auto at = order.end();
        if (insertAfter == HWND_BOTTOM)
            at = order.begin();
        else if (insertAfter != HWND_TOP && insertAfter != HWND_TOPMOST &&
                 insertAfter != HWND_NOTOPMOST)
            at = std::find(order.begin(), order.end(), insertAfter);
        order.insert(at, window);
        return;
    }
    // The window and, bottom first, what it owns.
    std::vector<HWND> group{window};
    if (ownedFollow)
        for (HWND other : order)
            if (other != window && OwnsLocked(window, other))
                group.push_back(other);
    // The whole group leaves the list first, so the positions worked out below count only the
    // windows that stay.
    std::erase_if(order, [&](HWND h) { return std::find(group.begin(), group.end(), h) != group.end(); });
    const bool topmost = (w->ExStyle & WS_EX_TOPMOST) != 0;
    // Topmost windows stand together at the upper end, and bandStart counts the ordinary ones
    // below them. With {A, B, T} and T topmost it is 2: an ordinary window may go to 0..2, a
    // topmost one to 2..3. The band comes from ExStyle, which this function does not change, so a
    // caller has to set WS_EX_TOPMOST before restacking.
    size_t bandStart = 0;
    while (bandStart < order.size() && !TopmostLocked(order[bandStart]))
        ++bandStart;
    const size_t low = topmost ? bandStart : 0;
    const size_t high = topmost ? order.size() : bandStart;
    size_t at = high;
    if (insertAfter == HWND_BOTTOM) {
        at = low;
    } else if (insertAfter != HWND_TOP && insertAfter != HWND_TOPMOST &&
               insertAfter != HWND_NOTOPMOST) {
        const auto found = std::find(order.begin(), order.end(), insertAfter);
        // Keeps the window in its band when insertAfter lies in the other one: a topmost window
        // put after A in {A, B, T} would get 0 and is raised to 2, just below T.
        if (found != order.end())
            at = std::clamp(size_t(found - order.begin()), low, high);
    }
    // Never below what owns it.
    for (size_t i = 0; i < order.size(); ++i)
        if (OwnsLocked(order[i], window))
            at = std::max(at, i + 1);
    // The owner rule comes after the clamp and outranks it: an ordinary window owned by T in {A,
    // T} goes to 2, above T, not to 1. The group goes in as one block, with the window lowest and
    // its owned windows above it in their former order.
    order.insert(order.begin() + std::ptrdiff_t(at), group.begin(), group.end());
}

namespace {

// Caller holds the lock: drops every window whose parent is gone, and the windows this leaves
// without a parent in turn. A pass that drops one is followed by another, as a child may stand
// before its parent in the table.
void DropOrphansLocked()
{
    WindowRegistry& reg = Registry();
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (auto it = reg.Windows.begin(); it != reg.Windows.end();) {
            if (!it->second->Parent || FindWindowLocked(it->second->Parent)) {
                ++it;
                continue;
            }
            // Unlinking and forgetting come before the erase, which may free the record; erase
            // then gives the iterator to go on with.
            UnlinkLocked(reinterpret_cast<HWND>(it->first), *it->second);
            WindowForgetLocked(reinterpret_cast<HWND>(it->first));
            it = reg.Windows.erase(it);
            dropped = true;
        }
    }
}

}  // namespace

// Removes the windows without sending them WM_DESTROY. The class names of those that held an
// instance socket go back to the caller, one entry per window, so a name can occur twice; the
// sockets are not released here.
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
        UnlinkLocked(reinterpret_cast<HWND>(it->first), *it->second);
        WindowForgetLocked(reinterpret_cast<HWND>(it->first));
        it = reg.Windows.erase(it);
    }
    // Children of other threads whose parent went lose their place.
    DropOrphansLocked();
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
    // A cleared name from UnregisterClassW cannot match here, as the new name is known not to be
    // empty; the same name can thus be registered again and gets a new atom.
    for (const WindowClass& c : classes) {
        if (SameClassName(c.Name, windowClass->lpszClassName)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    // Atoms of registered classes live in 0xC000..0xFFFF.
    if (classes.size() >= 0x4000) {
        // Gaps count towards the limit too, since each keeps its atom.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // An unregistered class leaves a gap: atoms are never reused.
    classes.push_back(WindowClass{windowClass->lpszClassName, windowClass->lpfnWndProc,
                                  windowClass->style, windowClass->hIcon, windowClass->hCursor});
    // The atom is 0xC000 plus the index: the system class holds index 0, so the first class
    // registered here gets 0xC001, and the last possible index, 0x3FFF, gives 0xFFFF.
    return ATOM(0xC000 + classes.size() - 1);
}

BOOL UnregisterClassW(const char16_t* className, void*)
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    WindowRegistry& reg = Registry();
    for (WindowClass& c : reg.Classes) {
        // Without the empty test, an empty className would match the gap of a class already
        // unregistered.
        if (!className || c.Name.empty() || !SameClassName(c.Name, className))
            continue;
        for (const auto& [key, w] : reg.Windows) {
            if (SameClassName(w->ClassName, className)) {
                SetLastError(ERROR_CLASS_HAS_WINDOWS);
                return FALSE;
            }
        }
        // Clearing the name rather than erasing the entry keeps the later indices, and with them
        // their atoms, unchanged.
        c.Name.clear();
        return TRUE;
    }
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
}

int GetClassNameW(HWND window, char16_t* name, int room)
{
    const std::shared_ptr<WindowRecord> w = FindWindowRecord(window);
    if (!w || !name || room <= 0) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // One place is kept for the terminator: "Main" with room 3 gives "Ma" and returns 2. With room
    // 1 the result is an empty string and 0, with no error set.
    const size_t n = std::min(w->ClassName.size(), size_t(room - 1));
    std::copy_n(w->ClassName.begin(), n, name);
    name[n] = 0;
    return int(n);
}

HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* name, DWORD style,
                     int x, int y, int width, int height, HWND parent, HMENU menu, void*,
                     void* param)
{
    const bool child = (style & WS_CHILD) != 0;
    auto w = std::make_shared<WindowRecord>();
    w->Home = CallerQueue();
    w->ThreadId = GetCurrentThreadId();
    // The one parent argument means two things: the parent of a WS_CHILD window, the owner of any
    // other.
    w->Owner = child ? nullptr : parent;
    w->Parent = child ? parent : nullptr;
    // Both bits are held elsewhere: Enabled carries the disabled state, and visibility starts off
    // and is set by ShowWindow after WM_CREATE.
    w->Style = style & ~(WS_VISIBLE | WS_DISABLED);
    w->ExStyle = exStyle;
    w->Id = child ? reinterpret_cast<uintptr_t>(menu) : 0;
    w->Text = name ? name : u"";
    w->Enabled = !(style & WS_DISABLED);
    w->HoldsSocket = !child && !parent && WindowSystemRunning();
    // x decides for y as well, and width for height. 10, 20, 100, 50 gives {10, 20, 110, 70}. A
    // top-level window with a default x or width stays unplaced, while a child is always placed,
    // with 0 for defaults. Negative sizes become 0.
    if (child || x != CW_USEDEFAULT) {
        const int left = x == CW_USEDEFAULT ? 0 : x;
        const int top = x == CW_USEDEFAULT ? 0 : y;
        const int wide = width == CW_USEDEFAULT ? 0 : std::max(width, 0);
        const int high = width == CW_USEDEFAULT ? 0 : std::max(height, 0);
        if (child || width != CW_USEDEFAULT) {
            w->Geometry.Placed = true;
            w->Geometry.Rect = {left, top, left + wide, top + high};
        }
    }
    HWND handle;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        WindowRegistry& reg = Registry();
        const WindowClass* found = nullptr;
        for (const WindowClass& c : reg.Classes)
            if (className && !c.Name.empty() && SameClassName(c.Name, className))
                found = &c;
        if (!found) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if ((parent && !FindWindowLocked(parent)) || (child && !parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // Copied from the class under the lock, because found points into a vector that a later
        // registration may reallocate.
        w->Proc = found->Proc;
        w->ClassName = found->Name;
        w->ClassStyle = found->Style;
        w->ClassCursor = found->Cursor;
        handle = reinterpret_cast<HWND>(reg.NextHandle++);
        reg.Windows[Key(handle)] = w;
        SiblingsLocked(*w).push_back(handle);
        // The push alone could leave an ordinary window above the topmost ones; restacking moves
        // it to the top of its own band. It owns nothing yet, so nothing has to follow.
        RestackLocked(handle, HWND_TOP, false);
    }
    if (w->HoldsSocket)
        InstanceSocketRetain(w->ClassName);
    CREATESTRUCTW create{param};
    create.hMenu = menu;
    create.hwndParent = parent;
    create.x = x;
    create.y = y;
    create.cx = width;
    create.cy = height;
    create.style = LONG(style);
    create.lpszName = name;
    create.lpszClass = className;
    create.dwExStyle = exStyle;
    // Called without the lock, as the procedure may create or look up windows itself. An answer of
    // -1 takes the window down again through DestroyWindow, so it also gets WM_DESTROY.
    if (w->Proc.load()(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    // The WM_CREATE handler may already have destroyed the window, hence the second look.
    if ((style & WS_VISIBLE) && IsWindow(handle))
        ShowWindow(handle, SW_SHOW);
    return handle;
}

// With everything at default a top-level window stays unplaced, while a WS_CHILD one gets an empty
// rectangle at 0, 0.
HWND CreateWindowW(const char16_t* className, DWORD style, HWND owner, void* param)
{
    return CreateWindowExW(0, className, nullptr, style, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, nullptr, param);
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
    // Set before any message goes out, so that a DestroyWindow from within the window's own
    // handlers returns TRUE at once instead of starting over.
    w->Destroying = true;

    // Handles are collected under the lock and destroyed after it, because each DestroyWindow
    // takes the lock and changes the table being walked. Owned windows with another queue are left
    // alone and become unowned as far as LiveOwnerLocked can tell.
    std::vector<HWND> owned;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        for (const auto& [key, other] : Registry().Windows)
            if (other->Owner == window && other->Home == w->Home)
                owned.push_back(reinterpret_cast<HWND>(key));
    }
    for (HWND o : owned)
        DestroyWindow(o);

    // Hidden first, so that what it covered is painted again.
    ShowWindow(window, SW_HIDE);
    w->Proc.load()(window, WM_DESTROY, 0, 0);

    // Read after WM_DESTROY, whose handler may still add or remove children, and copied because
    // each child unlinks itself from the list. A child of another thread is refused with
    // ERROR_ACCESS_DENIED and stays until DropOrphansLocked below.
    std::vector<HWND> children;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        children = w->Children;
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        DestroyWindow(*it);

    std::vector<std::u16string> sockets;
    {
        std::lock_guard<std::mutex> lock(Registry().Mutex);
        WindowRegistry& reg = Registry();
        // All traces go under one lock, so no other thread sees the window half removed. The local
        // w keeps the record alive past the erase for the socket release at the end.
        UnlinkLocked(window, *w);
        reg.Windows.erase(Key(window));
        DropPostedMessagesLocked(*w->Home, window);
        WindowForgetLocked(window);
        // Children of other threads go without messages.
        DropOrphansLocked();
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
    // Answers the former state, not success: enabling a disabled window twice gives TRUE, then
    // FALSE.
    return wasDisabled ? TRUE : FALSE;
}

HWND GetWindow(HWND window, UINT relation)
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
    if (!w || relation > GW_CHILD) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (relation == GW_OWNER)
        return LiveOwnerLocked(*w);
    if (relation == GW_CHILD)
        return w->Children.empty() ? nullptr : w->Children.back();
    // The list runs bottom to top while the relations count from the top, so first is back() and
    // next is one index lower. In {A, B, C} the first is C, the next after C is B and the last is
    // A.
    const std::vector<HWND>& order = SiblingsLocked(*w);
    if (relation == GW_HWNDFIRST)
        return order.empty() ? nullptr : order.back();
    if (relation == GW_HWNDLAST)
        return order.empty() ? nullptr : order.front();
    const auto at = std::find(order.begin(), order.end(), window);
    if (at == order.end())
        return nullptr;
    if (relation == GW_HWNDNEXT)
        return at == order.begin() ? nullptr : *(at - 1);
    return at + 1 == order.end() ? nullptr : *(at + 1);
}

HWND GetParent(HWND window)
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    std::shared_ptr<WindowRecord> w = FindWindowLocked(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // A top-level window answers its owner if that still exists; null for an unowned one comes
    // without an error.
    return w->Parent ? w->Parent : LiveOwnerLocked(*w);
}

BOOL IsChild(HWND parent, HWND child)
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    const std::shared_ptr<WindowRecord> w = FindWindowLocked(child);
    // The walk starts at the child's parent, so a window is not its own child.
    return parent && w && w->Parent && WithinLocked(w->Parent, parent) ? TRUE : FALSE;
}

// Steps from a disabled window to the highest window it owns until one is enabled: if A and its
// dialog B are disabled and B owns an enabled C, the answer is C. When a disabled window owns
// nothing, that window itself is returned.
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
            // For a remote window the process id is filled in but the thread id is 0, without an
            // error set; 0 alone therefore does not mean failure.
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
    // Works on a copy, topmost first, so the callback runs unlocked and may create or destroy
    // windows. Those destroyed meanwhile are skipped, and those created meanwhile are not
    // reported.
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

namespace {

// A null class or title matches anything; the highest match in the z-order wins.
HWND FindLocal(const char16_t* className, const char16_t* title)
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    const WindowRegistry& reg = Registry();
    for (auto it = reg.ZOrder.rbegin(); it != reg.ZOrder.rend(); ++it) {
        std::shared_ptr<WindowRecord> w = FindWindowLocked(*it);
        if (w && (!className || SameClassName(w->ClassName, className)) &&
            (!title || SameText(w->Text, title)))
            return *it;
    }
    return nullptr;
}

}  // namespace

HWND LocalFindWindow(const char16_t* className) { return FindLocal(className, nullptr); }

// Prefers the highest window of the class that has no living owner, and settles for the highest
// owned one otherwise.
HWND LocalInstanceTarget(const char16_t* className)
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    const WindowRegistry& reg = Registry();
    HWND any = nullptr;
    for (auto it = reg.ZOrder.rbegin(); it != reg.ZOrder.rend(); ++it) {
        std::shared_ptr<WindowRecord> w = FindWindowLocked(*it);
        if (!w || !SameClassName(w->ClassName, className))
            continue;
        if (!LiveOwnerLocked(*w))
            return *it;
        if (!any)
            any = *it;
    }
    return any;
}

HWND FindWindowW(const char16_t* className, const char16_t* windowName)
{
    if ((!className || !className[0]) && !windowName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (className && !className[0])
        className = nullptr;
    if (HWND local = FindLocal(className, windowName))
        return local;
    // Remote windows are looked up by class alone, so a search that names a title ends here.
    if (windowName || !className) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    // Runs between the local miss and the remote lookup, so a test can change things at just that
    // moment; null unless a test set it.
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
            // A child's handle brings its top-level window forward, and that one is recorded as
            // the foreground.
            window = RootLocked(window);
            // Must be taken before the restack: what shows afterwards is compared with it to find
            // the areas to repaint.
            const auto uncovered = VisibleSnapshotLocked();
            RestackLocked(window, HWND_TOP, true);
            InvalidateUncoveredLocked(uncovered);
            reg.Foreground = window;
        }
    }
    // Called after the lock is released. When the handle was not found here, window is still the
    // caller's value and goes on to the remote lookup.
    FlushScreenChanges();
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

// Draws from the same counter as CreateWindowExW, so the number cannot also become a window's
// handle. No record is made for it.
HWND AllocateWindowHandle()
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    return reinterpret_cast<HWND>(Registry().NextHandle++);
}

HWND OldestUnownedWindow(DWORD threadId)
{
    std::lock_guard<std::mutex> lock(Registry().Mutex);
    uintptr_t oldest = 0;
    // Handles are given out in rising order, so the smallest key is the oldest window. Owner is
    // tested as stored, so a window whose owner has gone still does not count. With no match the
    // result is null.
    for (const auto& [key, w] : Registry().Windows)
        if (!w->Owner && !w->Parent && !(w->Style & WS_POPUP) && w->ThreadId == threadId &&
            (!oldest || key < oldest))
            oldest = key;
    return reinterpret_cast<HWND>(oldest);
}

}  // namespace host
