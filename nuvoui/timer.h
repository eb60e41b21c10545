// Time and background work of the interface, all on the user-interface thread.
//
// UITM, the timer node: a child of its owner widget that calls the owner back once after a
// period (in 1/16384 s), through a native timer of the owner's window whose id is the node's
// handle (NodeGetHandle). A callback that starts the timer again keeps it running. The window
// procedure hands a WM_TIMER to TimerFire only when its id names a live timer node, so a timer
// message still queued for a deleted node does nothing, also when another timer has been made
// at its address meanwhile.
//
// UIIL, the idle entry: called back again and again while the user leaves the interface
// alone (the desktop's timer 502: at once after an idle pass, 200 ms after user input), until
// its callback answers 0. UILT, the idle task, steps a job through an idle entry of its own.
#pragma once

#include <cstdint>

#include "framework/class_registry.h"
#include "nuvoui/widget.h"

inline constexpr FourCC CLASS_UITM = FCC("UITM");
inline constexpr FourCC CLASS_UIIL = FCC("UIIL");
inline constexpr FourCC CLASS_UILT = FCC("UILT");

// The timer's callback, called with its owner (the timer's parent).
using TimerCallback = void (*)(Node* owner, Node* timer);
// The idle callback: 1 to be called again.
using IdleCallback = int (*)(Node* owner, Node* entry);

struct TimerNode {
    WidgetNode Widget;
    TimerCallback Callback;
    int Running;
    int InCallback;
    int Restarted;
    int32_t Period;     // 1/16384 s
    void* Window;       // the native window the timer runs on
    uintptr_t Id;       // the native timer's id while it runs: the node's handle
};

struct IdleNode {
    WidgetNode Widget;
    IdleCallback Callback;
    Node* User;         // deleted with the entry
    int Listed;
    int Running;
    Node* Next;
    Node* Desktop;
};

// Slots 22-24 of both.
using TimerStartFn = int (*)(Node* node, int32_t period);
using TimerOpFn = int (*)(Node* node);
struct TimerVtable {
    WidgetVtable Base;
    TimerOpFn IsRunning;   // 22
    TimerOpFn Stop;        // 23
    TimerStartFn Start;    // 24 (UIIL: IdleAdd, the period unused)
};

// The classes' hooks, for the table that declares them.
int TimerNodeCreate(Node* timer);
void TimerNodeDelete(Node* timer);
void TimerWidgetStop(Node* timer);
int IdleNodeCreate(Node* entry);
void IdleNodeDelete(Node* entry);
void IdleWidgetStop(Node* entry);
int IdleAddSlot(Node* entry, int32_t unused);

// UITM and UIIL, which the native window's table declares after its own classes; END ends the
// last one (NM_END, or NM_END_NEXT when more classes follow).
#define TIMER_CLASSES(END)                                                                       \
    NM_CLASS(CLASS_UITM), NM_SIZE(sizeof(TimerNode)), NM_VTABLESIZE(sizeof(TimerVtable)),       \
        NM_FLAGS(CFLAG_NODUMP), NM_STRING(CLASS_STRING_NAME, u"timer"),                      \
        NM_CREATE(TimerNodeCreate), NM_DELETE(TimerNodeDelete),                               \
        NM_SLOT(WidgetVtable, Stop, TimerWidgetStop), NM_SLOT(TimerVtable, IsRunning, TimerIsRunning), \
        NM_SLOT(TimerVtable, Stop, TimerStop), NM_SLOT(TimerVtable, Start, TimerStart),       \
        NM_END_NEXT(CLASS_UIGD),                                                              \
    NM_CLASS(CLASS_UIIL), NM_SIZE(sizeof(IdleNode)), NM_VTABLESIZE(sizeof(TimerVtable)),        \
        NM_FLAGS(CFLAG_NODUMP), NM_STRING(CLASS_STRING_NAME, u"idle"),                       \
        NM_CREATE(IdleNodeCreate), NM_DELETE(IdleNodeDelete),                                 \
        NM_SLOT(WidgetVtable, Stop, IdleWidgetStop), NM_SLOT(TimerVtable, IsRunning, IdleIsListed), \
        NM_SLOT(TimerVtable, Stop, IdleRemove), NM_SLOT(TimerVtable, Start, IdleAddSlot),     \
        END(CLASS_UIGD)
// UITM and UIIL alone, for tests; UILT.
extern const NodeMeta TimerClassTable[];
extern const NodeMeta IdleTaskClassTable[];

// 0, or ERR_INVALIDPARAM without a window or when the native timer cannot be set.
int TimerStart(Node* timer, int32_t period);
int TimerStop(Node* timer);
int TimerIsRunning(Node* timer);
// WM_TIMER with an id outside 500-503 on the window: ignored unless the id is the handle of a
// live timer node running on that window.
void TimerFire(void* window, uintptr_t id);

int IdleAdd(Node* entry);
// The desktop's deletion: its entries leave its list and never reach it again (an entry may
// outlive it, such as the entry of an idle task ended before its next pass).
void IdleDesktopGone(Node* desktop);
int IdleRemove(Node* entry);
int IdleIsListed(Node* entry);
// One idle pass over the desktop's list (timer 502).
void IdleRun(Node* desktop);
// Timer 502 of the application window: 0 ms after an idle pass, 200 ms after input; off
// while the list is empty or the desktop pauses idle work (param 0x107).
void IdleTimerUpdate(Node* desktop);
// User input: idle work waits 200 ms.
void IdleInput(Node* desktop);

// The widget's first child timer (idle entry) with that callback, else a new one made its
// first child; without a widget a new node that stands alone, started at once.
Node* WidgetGetTimer(Node* widget, TimerCallback callback);
Node* WidgetGetIdle(Node* widget, IdleCallback callback);

// An idle task: step(argument, entry) runs on every idle pass until it answers 0; then the
// task and its argument node are deleted. Deleting the task ends it early and deletes the
// argument node. The task node, or null.
using IdleTaskStepFn = int (*)(Node* argument, Node* entry);
Node* IdleTaskStart(IdleTaskStepFn step, Node* argument);
int IdleTaskStep(Node* owner, Node* entry);
