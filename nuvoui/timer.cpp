// UITM, UIIL and UILT: timers, the idle list and idle tasks.
#include "nuvoui/timer.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "host/window/window.h"
#include "nuvoui/desktop.h"
#include "nuvoui/window_base.h"
#include "runtime/context_global.h"
#include "runtime/errors.h"

namespace {

// Drives timer nodes from window timers and runs idle callbacks from a list headed in the desktop
// node. A timer's node handle serves as its window timer id, which TimerFire turns back into a
// node; a timer lasts one shot unless its callback starts it again. IdleAdd links an entry,
// IdleTimerUpdate sets the pace, and IdleRun calls the entries, dropping those that return 0. Idle
// tasks are built on such entries. Callbacks may delete nodes, so the live sets are checked again
// after each call.
constexpr unsigned kTmIdleTimer = 502;
// The wait after input before a pass; once a pass has run, the period is 0 until IdleInput is
// called.
constexpr unsigned kTmIdleWaitMs = 200;

// Timer and idle nodes alive now: a WM_TIMER id and the idle pass reach nodes only through
// these sets.
std::unordered_set<Node*>& TmLiveTimers() {
    // Local to the function, so the set is constructed by the first use, whatever the order of
    // static initialisation.
    static std::unordered_set<Node*> live;
    return live;
}
std::unordered_set<Node*>& TmLiveEntries() {
    static std::unordered_set<Node*> live;
    return live;
}

TimerNode* AsTimer(Node* node) { return reinterpret_cast<TimerNode*>(node); }
IdleNode* AsIdle(Node* node) { return reinterpret_cast<IdleNode*>(node); }

// --- UILT ---

struct IdleTaskNode {
    // Must stay first: the node pointer is cast directly to this struct.
    Node Base;
    IdleTaskStepFn Step;
    // Owned by the task and deleted with it.
    Node* Argument;
    Node* Entry;   // the idle entry stepping the task
};

// Entry and task point at each other, and the one deleted first cuts the link. The live set is
// asked before the entry is touched, as it may already be gone. The entry itself is left alone:
// its next step finds no User, returns 0 and is dropped by IdleRun.
void LtDelete(Node* task) {
    auto* t = reinterpret_cast<IdleTaskNode*>(task);
    // The entry must not step a task that is gone.
    if (t->Entry && TmLiveEntries().count(t->Entry) && AsIdle(t->Entry)->User == task)
        AsIdle(t->Entry)->User = nullptr;
    if (Node* argument = t->Argument) {
        t->Argument = nullptr;
        NodeDelete(argument);
    }
}

// Null for no window or for a node that is not a UIWB; callers take null as having nowhere to set
// a timer.
host::HWND TmWindowHandle(Node* window) {
    return window && NodeIsA(window, CLASS_UIWB) ? static_cast<host::HWND>(AsWindow(window)->Handle)
                                                 : nullptr;
}

}  // namespace

const NodeMeta TimerClassTable[] = {
    TIMER_CLASSES(NM_END),
};

const NodeMeta IdleTaskClassTable[] = {
    NM_CLASS(CLASS_UILT),
    NM_SIZE(sizeof(IdleTaskNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"idletask"),
    NM_DELETE(LtDelete),
    NM_END(CLASS_NODE),
};

// --- UITM ---

int TimerNodeCreate(Node* timer) {
    TmLiveTimers().insert(timer);
    return 0;
}

void TimerNodeDelete(Node* timer) {
    // Stopping first kills the window timer, so its id does not go on firing for a deleted node.
    if (AsTimer(timer)->Running)
        TimerStop(timer);
    TmLiveTimers().erase(timer);
}

void TimerWidgetStop(Node* timer) {
    TimerStop(timer);
    WidgetBaseStop(timer);
}

// --- UIIL ---

int IdleNodeCreate(Node* entry) {
    AsIdle(entry)->Desktop = NodeFind(CLASS_DESK);
    // An entry is of no use without a desktop to list it, so creation fails before it joins the
    // live set.
    if (!AsIdle(entry)->Desktop)
        return ERR_INVALIDPARAM;
    TmLiveEntries().insert(entry);
    return 0;
}

void IdleNodeDelete(Node* entry) {
    // Unlinking comes first, as it needs the entry's Desktop and Next. The entry then leaves the
    // live set and lets go of User before deleting it, so LtDelete does not write back into this
    // entry.
    IdleRemove(entry);
    TmLiveEntries().erase(entry);
    if (Node* user = AsIdle(entry)->User) {
        AsIdle(entry)->User = nullptr;
        NodeDelete(user);
    }
}

// The list head goes with the desktop, so entries are reset rather than unlinked one by one. With
// Desktop null, later IdleAdd and IdleRemove calls do nothing.
void IdleDesktopGone(Node* desktop) {
    for (Node* entry : TmLiveEntries()) {
        IdleNode* e = AsIdle(entry);
        if (e->Desktop != desktop)
            continue;
        e->Desktop = nullptr;
        e->Listed = 0;
        e->Next = nullptr;
    }
}

void IdleWidgetStop(Node* entry) {
    IdleRemove(entry);
    WidgetBaseStop(entry);
}

int IdleAddSlot(Node* entry, int32_t) { return IdleAdd(entry); }


// --- Timers ---

int TimerStart(Node* timer, int32_t period) {
    TimerNode* t = AsTimer(timer);
    // A callback restarting its own timer with the same period leaves the window timer ticking;
    // setting Restarted is enough to keep it.
    if (!(t->Running && t->InCallback && t->Period == period)) {
        host::HWND handle = TmWindowHandle(WidgetFindWindow(timer));
        const uintptr_t id = NodeGetHandle(timer);
        if (!handle || !id)
            return ERR_INVALIDPARAM;
        // SetTimer replaces a timer only on the same window, so one left on a former window must
        // be killed.
        if (t->Running && t->Window && t->Window != handle)
            host::KillTimer(static_cast<host::HWND>(t->Window), t->Id);
        // Periods count 16384 to the second: 16384 gives 1000 ms, 8192 gives 500, and 1 rounds
        // down to 0. The product is 64-bit because a 32-bit one would overflow above 2147483.
        const auto ms = host::UINT(int64_t(period < 0 ? 0 : period) * 1000 / 16384);
        if (!host::SetTimer(handle, id, ms, nullptr))
            return ERR_INVALIDPARAM;
        t->Window = handle;
        t->Id = id;
    }
    t->Running = 1;
    t->Restarted = 1;
    t->Period = period;
    return 0;
}

int TimerStop(Node* timer) {
    TimerNode* t = AsTimer(timer);
    if (t->Window)
        host::KillTimer(static_cast<host::HWND>(t->Window), t->Id);
    t->Window = nullptr;
    t->Running = 0;
    // Set here too, so that TimerFire does not stop the timer again after a callback that stopped
    // it.
    t->Restarted = 1;
    return 0;
}

int TimerIsRunning(Node* timer) { return AsTimer(timer)->Running; }

void TimerFire(void* window, uintptr_t id) {
    // The id names a node only while that node lives; it is a timer when it is in the set.
    auto& live = TmLiveTimers();
    // The round trip rejects an id that does not fit a NodeHandle, which could otherwise be cut
    // down to another node's handle.
    Node* timer = NodeHandle(id) == id ? NodeFromHandle(ContextGetGlobal(), NodeHandle(id)) : nullptr;
    if (!timer || !live.count(timer))
        return;
    TimerNode* t = AsTimer(timer);
    Node* owner = WidgetParent(timer);
    // A WM_TIMER already queued can still arrive after KillTimer, so window and id must match the
    // current start. A timer without a parent is passed over, having no owner to call.
    if (!owner || !t->Running || t->Window != window || t->Id != id)
        return;
    t->Restarted = 0;
    t->InCallback = 1;
    if (t->Callback)
        t->Callback(owner, timer);
    if (!live.count(timer))
        return;   // the callback deleted it
    t->InCallback = 0;
    // Neither started nor stopped by the callback: the single shot is over.
    if (!t->Restarted)
        TimerStop(timer);
}

// --- Idle list ---

int IdleIsListed(Node* entry) { return AsIdle(entry)->Listed; }

int IdleAdd(Node* entry) {
    IdleNode* e = AsIdle(entry);
    // Linking a listed entry again could make the list loop back on itself.
    if (e->Listed || !e->Desktop)
        return 0;
    // New entries go to the head, so the latest added runs first in the next pass.
    e->Next = AsDesk(e->Desktop)->IdleHead;
    AsDesk(e->Desktop)->IdleHead = entry;
    e->Listed = 1;
    IdleTimerUpdate(e->Desktop);
    return 0;
}

int IdleRemove(Node* entry) {
    IdleNode* e = AsIdle(entry);
    if (!e->Listed || !e->Desktop)
        return 0;
    // The walk holds the address of each link, so the head and a middle entry are unlinked by the
    // same assignment. The window timer is left as it is; the next IdleTimerUpdate kills it if the
    // list is empty.
    for (Node** link = &AsDesk(e->Desktop)->IdleHead; *link; link = &AsIdle(*link)->Next) {
        if (*link == entry) {
            *link = e->Next;
            break;
        }
    }
    e->Next = nullptr;
    e->Listed = 0;
    return 0;
}

void IdleTimerUpdate(Node* desktop) {
    if (!desktop || !NodeIsA(desktop, CLASS_DESK))
        return;
    DeskNode* desk = AsDesk(desktop);
    host::HWND handle = TmWindowHandle(desk->Desktop.AppWindow);
    if (!handle)
        return;
    // Setting the same id again restarts the wait, so repeated input keeps pushing the pass back
    // by 200 ms.
    if (desk->IdleHead && !desk->IdlePaused)
        host::SetTimer(handle, kTmIdleTimer, desk->IdleInput ? 0 : kTmIdleWaitMs, nullptr);
    else
        host::KillTimer(handle, kTmIdleTimer);
}

void IdleInput(Node* desktop) {
    if (!desktop || !NodeIsA(desktop, CLASS_DESK))
        return;
    // Zero means that input has just come; IdleRun sets it to 1 when a pass ends.
    AsDesk(desktop)->IdleInput = 0;
    IdleTimerUpdate(desktop);
}

void IdleRun(Node* desktop) {
    if (!desktop || !NodeIsA(desktop, CLASS_DESK))
        return;
    DeskNode* desk = AsDesk(desktop);
    // The entries of this pass, in list order: callbacks may add, remove and delete entries,
    // and each one is reached again only while it is still alive and listed.
    std::vector<Node*> pass;
    for (Node* e = desk->IdleHead; e; e = AsIdle(e)->Next)
        pass.push_back(e);
    auto& live = TmLiveEntries();
    for (Node* entry : pass) {
        // Running is still set when a callback leads to a nested pass, which then skips that entry
        // instead of entering it twice.
        if (!live.count(entry) || !AsIdle(entry)->Listed || AsIdle(entry)->Running)
            continue;
        IdleNode* e = AsIdle(entry);
        e->Running = 1;
        const int again = e->Callback ? e->Callback(WidgetParent(entry), entry) : 0;
        // Checked before e is used again, since the callback may have deleted the entry.
        if (!live.count(entry))
            continue;
        if (!again) {
            IdleRemove(entry);
            // An idle task's own entry has no other owner: it goes with its task.
            if (e->Callback == IdleTaskStep && !WidgetParent(entry)) {
                NodeDelete(entry);
                // The entry is freed, so Running must not be written below.
                continue;
            }
        }
        e->Running = 0;
    }
    desk->IdleInput = 1;
    IdleTimerUpdate(desktop);
}

// --- Owners ---

namespace {

// A new child of the widget (its first), or a node alone, started at once.
Node* TmMakeChild(Node* widget, FourCC cls) {
    Node* made = widget ? WidgetCreateChild(widget, nullptr, cls)
                        : WidgetCreate(nullptr, nullptr, cls, nullptr);
    if (made && !widget)
        WidgetStart(made);
    return made;
}

}  // namespace

// One timer per callback and widget: asking again returns the existing child. A null widget gets a
// new timer on each call. The caller still has to call TimerStart.
Node* WidgetGetTimer(Node* widget, TimerCallback callback) {
    for (Node* c = widget ? WidgetFirstChild(widget) : nullptr; c; c = WidgetNext(c))
        if (NodeGetClassId(c) == CLASS_UITM && AsTimer(c)->Callback == callback)
            return c;
    Node* made = TmMakeChild(widget, CLASS_UITM);
    if (made)
        AsTimer(made)->Callback = callback;
    return made;
}

Node* WidgetGetIdle(Node* widget, IdleCallback callback) {
    for (Node* c = widget ? WidgetFirstChild(widget) : nullptr; c; c = WidgetNext(c))
        if (NodeGetClassId(c) == CLASS_UIIL && AsIdle(c)->Callback == callback)
            return c;
    Node* made = TmMakeChild(widget, CLASS_UIIL);
    if (made)
        AsIdle(made)->Callback = callback;
    return made;
}

// --- Idle tasks ---

Node* IdleTaskStart(IdleTaskStepFn step, Node* argument) {
    Node* entry = WidgetCreate(nullptr, nullptr, CLASS_UIIL, nullptr);
    if (!entry)
        return nullptr;
    Node* task = NodeCreate(CLASS_UILT);
    if (!task) {
        NodeDelete(entry);
        return nullptr;
    }
    auto* t = reinterpret_cast<IdleTaskNode*>(task);
    t->Step = step;
    t->Argument = argument;
    t->Entry = entry;
    AsIdle(entry)->Callback = IdleTaskStep;
    // Both links are in place before the entry is listed, so its first pass already finds the
    // task.
    AsIdle(entry)->User = task;
    WidgetStart(entry);
    IdleAdd(entry);
    return task;
}

int IdleTaskStep(Node*, Node* entry) {
    Node* task = AsIdle(entry)->User;
    auto* t = reinterpret_cast<IdleTaskNode*>(task);
    if (t && t->Step && t->Step(t->Argument, entry))
        return 1;
    // The step may have deleted its own task, and LtDelete then cleared User; comparing again
    // avoids a second delete. Returning 0 lets IdleRun remove the entry as well.
    if (task && AsIdle(entry)->User == task) {
        AsIdle(entry)->User = nullptr;
        NodeDelete(task);
    }
    return 0;
}
