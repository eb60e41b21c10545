// UICO, the control base: a widget bound to one parameter of some node (its target, named by
// a dotted path in Action) that keeps its look in step with the target's value; and the part
// of UIBT, the button, that pushes the target (sets the button's value, steps it, or toggles
// it). Menu items (UIME) and hot keys (UIHK) are buttons.
//
// Every control reaches its target only through Action, so a dialog can redirect a control
// by giving it another target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nuvoui/batch.h"
#include "nuvoui/widget.h"

inline constexpr FourCC CLASS_UICO = FCC("UICO");

// Control parameters.
enum : int {
    UICO_ACTION = 0xF0,
    UICO_PUSHED = 0xF1,
    UICO_DATA = 0xF2,
    UICO_HOVER = UIGD_HOVER,
    UICO_STYLE = 0xAF,
    UICO_STATE = 0xC0,   // notified whenever the control's look may have changed
};
inline constexpr uint32_t WFLAG_PUSHED = 0x1000000;   // control state: held down

// Button parameters.
enum : int {
    UIBT_DOWN = 0x100,
    UIBT_VALUE = 0x101,
    UIBT_NOPUSH = 0x110,
    UIBT_CYCLE = 0x111,
    UIBT_DELTA = 0x112,
    UIBT_REVERSE = 0x113,
};
// Button state bits of the widget flags.
inline constexpr uint32_t WFLAG_NOPUSH = 0x10000;
inline constexpr uint32_t WFLAG_DOWN = 0x2000000;
inline constexpr uint32_t WFLAG_REVERSE = 0x4000000;
inline constexpr uint32_t WFLAG_CYCLE = 0x8000000;
inline constexpr uint32_t WFLAG_VALUEGIVEN = 0x80000000;

struct ControlNode {
    WidgetNode Widget;
    uint32_t TargetType;   // the target's ParamType word; 0 when it has no such parameter
    ParamRef Target;       // Action
    Node* Style;           // UISY
    Node* BoundNode;       // the subscription made by ControlBind, to take back
    int BoundId;
};

// Slots 22 and 23, and the button's 24.
using ControlOpFn = void (*)(Node* control);
struct ControlVtable {
    WidgetVtable Base;
    ControlOpFn Refresh;   // 22: read the target, update the look
    ControlOpFn Commit;    // 23: write the control's value back
};
struct ButtonVtable {
    ControlVtable Base;
    ButtonPushFn Push;     // 24
};
static_assert(offsetof(ButtonVtable, Push) == BUTTON_PUSH_SLOT * sizeof(void*),
              "the push is slot 24");

// UICO (abstract) and UIBT.
extern const NodeMeta ControlClassTable[];
extern const NodeMeta ButtonClassTable[];

inline ControlNode* AsControl(Node* node) { return reinterpret_cast<ControlNode*>(node); }
inline const ControlVtable* ControlGetVtable(const Node* node) {
    return reinterpret_cast<const ControlVtable*>(node->Vtable);
}
inline void ControlRefresh(Node* control) { ControlGetVtable(control)->Refresh(control); }
inline void ControlCommit(Node* control) { ControlGetVtable(control)->Commit(control); }
// Sets the pressed look (WFLAG_PUSHED) and notifies UICO_PUSHED when it changed.
void ControlSetPushed(Node* control, bool on);

// Subscribes the control to a notifying target and refreshes it once; takes the subscription
// back.
void ControlBind(Node* control);
void ControlUnbind(Node* control);
// After Action changed: a started control binds to the new target.
void ControlRetarget(Node* control);
// The type code of the target (bits 0-5), 0 without one.
inline int ControlTargetType(const Node* control) {
    return int(reinterpret_cast<const ControlNode*>(control)->TargetType & 0x3f);
}
int ControlBaseStart(Node* control);
void ControlBaseStop(Node* control);

// The value a push sets (advance) or would set: the button's Value, or with Cycle the
// target's next choice or the target plus Delta. out holds size bytes (zeroed when there is
// no value). 0, or a negative code when the target cannot be read.
int ButtonValue(Node* button, int advance, void* out, size_t size);
// The size of the button's value: the target's value size (texts: the largest text), 0
// without a target or for an event.
size_t ButtonValueSize(Node* button);
// UIBT's slots: the push and the refresh of Down, Data and the disabled state.
int ButtonBasePush(Node* button);
void ButtonRefresh(Node* button);

// The repeat of a held button on a PFLAG_REPEAT target. start: the timer runs for the
// target's META_REPEAT period (8192 ticks without one), doubled and at least 8192 when it
// was not running yet; a timer that cannot start ends the hold. Then the target's companion
// (id | 0x10000) is set to start.
void ButtonHold(Node* button, Node* timer, int start, int running);
// The timer's callback: pushes again while the button is pressed, else ends the hold.
void ButtonRepeatTick(Node* button, Node* timer);
// UIBT's WidgetEvent: the pen presses, previews and pushes; Space, Action and Enter push once
// per press; event 273 pushes.
int ButtonEvent(Node* button, int event, intptr_t arg, void* extra);
// ButtonValueSize of 0, or a bool or bit target: the button acts like a check box.
int ButtonIsToggleLike(Node* button);
