// UICO and the pushing part of UIBT.
#include "nuvoui/control.h"

#include <cstring>
#include <vector>

#include "framework/class_registry.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "framework/param_text.h"
#include "nuvoui/dialog.h"
#include "nuvoui/style.h"
#include "nuvoui/timer.h"
#include "runtime/errors.h"

namespace {

// Both are needed: ControlRetarget leaves the type at 0 when the target node does not know the
// parameter.
bool CtlHasTarget(Node* control) {
    const ControlNode* c = AsControl(control);
    return c->Target.Target && c->TargetType;
}

// The subscription is identified by this function and the control, so ControlUnbind has to pass
// the same pair.
int CtlRefreshCall(void* user) {
    ControlRefresh(static_cast<Node*>(user));
    return 0;
}

// Fills the Refresh and Commit slots of the base class, so a derived control may leave either one
// out.
void CtlNothing(Node*) {}

// Runs after Action has been stored, when Target already names the new parameter while the control
// may still be subscribed to the old one.
int CtlActionSet(Node* control) {
    ControlRetarget(control);
    return 0;
}

int CtlHoverChanged(Node* control) {
    NodeNotify(control, UICO_HOVER);
    NodeNotify(control, UICO_STATE);
    return 0;
}

// A buffer for one value of the target (texts at their largest).
std::vector<uint8_t> CtlValueBuffer(Node* control) {
    const ControlNode* c = AsControl(control);
    size_t size = c->Target.Target ? NodeParamSize(c->Target.Target, c->Target.Id, c->TargetType) : 0;
    // At least one byte is allocated, so data() points to real storage even for a parameter
    // without a size.
    return std::vector<uint8_t>(size ? size : 1, 0);
}

// Reads the target's value in its own type and then writes it as text. The output must hold at
// least the terminator, and its size is turned from bytes into characters for ParamToText.
int CtlDataGet(Node* control, int, void* out, size_t size) {
    const ControlNode* c = AsControl(control);
    if (!CtlHasTarget(control) || !out || size < sizeof(WChar))
        return ERR_INVALIDPARAM;
    std::vector<uint8_t> value = CtlValueBuffer(control);
    if (int r = NodeGet(c->Target.Target, c->Target.Id, value.data(), value.size()))
        return r;
    ParamToText(static_cast<WChar*>(out), size / sizeof(WChar), value.data(), value.size(),
                c->TargetType & ~PFLAG_OMITZERO);
    return 0;
}

// The reverse of CtlDataGet: the text is parsed into the target's type and then set on the target.
// Text that cannot be parsed returns ERR_INVALIDDATA and leaves the target as it was.
int CtlDataSet(Node* control, int, const void* in, size_t) {
    const ControlNode* c = AsControl(control);
    if (!CtlHasTarget(control))
        return ERR_INVALIDPARAM;
    std::vector<uint8_t> value = CtlValueBuffer(control);
    ParamTextContext context{};
    ParamTextContextSetParam(&context, c->Target.Target, c->Target.Id, c->TargetType);
    const int read = ParamFromText(value.data(), value.size(), c->TargetType, &context,
                                   static_cast<const WChar*>(in));
    // Freed before the result is looked at, so the failing path does not leak the context.
    ParamTextContextFree(&context);
    if (!read)
        return ERR_INVALIDDATA;
    const int type = int(c->TargetType & TYPE_MASK);
    // A text is passed with the size of the string itself, as the buffer is sized for the longest
    // one.
    const size_t size = ParamTypeIsText(type) ? StrByteSize(reinterpret_cast<const WChar*>(value.data()))
                                              : value.size();
    return NodeSet(c->Target.Target, c->Target.Id, value.data(), size);
}

// --- UIBT ---

bool BtIsToggle(int type) { return type == TYPE_BOOL || type == TYPE_BIT; }

// Value and Delta are kept in the data list with the target's type code.
int BtStoredGet(Node* button, int id, void* out, size_t size) {
    const int type = ControlTargetType(button);
    if (!type)
        return ERR_INVALIDPARAM;
    // The result of the read below is ignored, so the buffer has to be zeroed first for the case
    // of no entry.
    if (out && size)
        memset(out, 0, size);
    NodeDataGet(button, id, type, out, size);   // nothing given: zeros
    return 0;
}

int BtStoredSet(Node* button, int id, const void* in, size_t size) {
    const int type = ControlTargetType(button);
    if (!type)
        return ERR_INVALIDPARAM;
    // Fixed-size types must arrive in exactly the target's size. Texts and events are exempt, as
    // their length does not have to match.
    if (!ParamTypeIsText(type) && type != TYPE_EVENT && in && size != ButtonValueSize(button))
        return ERR_INVALIDDATA;
    // The extra character keeps a text terminated when it fills the whole value. Null input leaves
    // the buffer at zeros, which stores a zero value.
    std::vector<uint8_t> value(ButtonValueSize(button) + sizeof(WChar), 0);
    if (in && ParamTypeIsText(type))
        StrCopy(reinterpret_cast<WChar*>(value.data()), value.size() / sizeof(WChar),
                static_cast<const WChar*>(in));
    else if (in)
        memcpy(value.data(), in, size);
    // A value of zeros is kept as no entry at all: only a failure to keep another is one.
    if (!NodeDataSet(button, id, type, value.data()) &&
        !ParamIsZero(value.data(), ParamValueSize(button, id, type, value.data())))
        return ERR_OUTOFMEMORY;
    // ButtonBasePush looks at this flag: a toggle that was given a value sets that value instead
    // of flipping the target.
    AsWidget(button)->Flags |= WFLAG_VALUEGIVEN;
    // Giving a Delta turns the button into a cycling one, since ButtonValue reads Delta only with
    // that flag set.
    if (id == UIBT_DELTA)
        AsWidget(button)->Flags |= WFLAG_CYCLE;
    NodeNotify(button, id);
    return 0;
}

// Value and Delta answer for the target's metadata: its type and unit (saved, notifying),
// range, value names and choices.
int BtTargetMeta(Node* button, int, int kind, uintptr_t* out) {
    // Returning 0 leaves the question unanswered. The button keeps its own name, getter and
    // setter; passing on the target's accessors would bypass BtStoredGet and BtStoredSet.
    if (!button || !CtlHasTarget(button) || kind == META_NAME || kind == META_GET ||
        kind == META_SET || MetaKindGroup(kind) != 0)
        return 0;
    const ControlNode* c = AsControl(button);
    if (kind == META_PARAM) {
        *out = (c->TargetType & (TYPE_MASK | 0x1F000000u)) | PFLAG_SAVE | PFLAG_NOTIFY;
        return 1;
    }
    *out = NodeGetMeta(c->Target.Target, c->Target.Id, kind);
    return *out != 0;
}

int BtTargetChoices(Node* button, int, void* out, size_t size) {
    const ControlNode* c = AsControl(button);
    if (!CtlHasTarget(button))
        return ERR_INVALIDPARAM;
    return NodeGet(c->Target.Target, c->Target.Id | PARAM_CHOICES, out, size);
}

// The step of a choice list: the value after the current one (before it with Reverse),
// wrapping; the first for a value not in the list; zeros for an empty list.
void BtStepChoice(const ChoiceList& list, bool reverse, void* out, size_t size) {
    const size_t element = size_t(list.ElementSize > 0 ? list.ElementSize : 0);
    const size_t count = element ? ArraySize(&list.Values) / element : 0;
    const uint8_t* values = ArrayBegin<uint8_t>(&list.Values);
    const size_t copy = element < size ? element : size;
    // The output buffer is also the input, so the current value is copied out before the buffer is
    // zeroed.
    std::vector<uint8_t> current(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
    memset(out, 0, size);
    if (!count)
        return;
    size_t found = count;
    // The loop stops at the first match, so with duplicates in the list the earliest one counts. A
    // value not found leaves found equal to count.
    for (size_t i = 0; i < count && found == count; ++i)
        if (memcmp(values + i * element, current.data(), copy) == 0)
            found = i;
    size_t chosen = 0;
    // Adding count before subtracting keeps the unsigned number from going below zero. In a list
    // of 4, Reverse from index 0 gives (0 + 3) % 4 = 3, and a forward step from 3 gives 0.
    if (found < count)
        chosen = reverse ? (found + count - 1) % count : (found + 1) % count;
    memcpy(out, values + chosen * element, copy);
}

}  // namespace

// Attaches to the dialog, subscribes to the target if it notifies, and refreshes once so the
// control shows the current value. BoundNode is set only when the subscription succeeded, and
// while it is set no second one is made.
void ControlBind(Node* control) {
    ControlNode* c = AsControl(control);
    if (Node* dialog = WidgetFindDialog(control))
        DialogAttachControl(dialog, control);
    if (c->Target.Target && (c->TargetType & PFLAG_NOTIFY) && !c->BoundNode) {
        if (NodeSubscribe(c->Target.Target, c->Target.Id, CtlRefreshCall, control)) {
            c->BoundNode = c->Target.Target;
            c->BoundId = c->Target.Id;
        }
    }
    ControlRefresh(control);
}

void ControlUnbind(Node* control) {
    ControlNode* c = AsControl(control);
    // Uses the remembered node and id and not Target, because after a change of Action the target
    // is already the new one.
    if (c->BoundNode)
        NodeUnsubscribe(c->BoundNode, c->BoundId, CtlRefreshCall, control);
    c->BoundNode = nullptr;
    c->BoundId = 0;
    if (Node* dialog = WidgetFindDialog(control))
        DialogDetachControl(dialog, control);
}

// The old binding has to go before the type is replaced, and the new one needs the new type to
// decide whether to subscribe. A control not yet started only gets its type; ControlBaseStart
// binds it later.
void ControlRetarget(Node* control) {
    ControlNode* c = AsControl(control);
    const bool started = WidgetHas(control, WFLAG_STARTED);
    if (started)
        ControlUnbind(control);
    ParamDesc desc{};
    c->TargetType = c->Target.Target && NodeParamInfo(c->Target.Target, c->Target.Id, &desc)
                        ? desc.Type
                        : 0;
    if (started)
        ControlBind(control);
}

int ControlBaseStart(Node* control) {
    ControlBind(control);
    return WidgetBaseStart(control);
}

// The reverse order of the start: the base stops first and the binding goes last.
void ControlBaseStop(Node* control) {
    WidgetBaseStop(control);
    ControlUnbind(control);
}

void ControlSetPushed(Node* control, bool on) {
    if (WidgetSetFlag(control, WFLAG_PUSHED, on))
        NodeNotify(control, UICO_PUSHED);
}

size_t ButtonValueSize(Node* button) {
    const ControlNode* c = AsControl(button);
    if (!c->Target.Target || !c->TargetType)
        return 0;
    return NodeParamSize(c->Target.Target, c->Target.Id, c->TargetType);
}

// Gives the value a push would set. Without Cycle this is the stored Value, or zeros if none is
// stored. With Cycle it is the target's current value, moved one step when advance is set or the
// button is held down, and the result is also kept as Value.
int ButtonValue(Node* button, int advance, void* out, size_t size) {
    const ControlNode* c = AsControl(button);
    const int type = ControlTargetType(button);
    if (out && size)
        memset(out, 0, size);
    if (!type || !out || !size)
        return 0;
    if (!WidgetHas(button, WFLAG_CYCLE)) {
        NodeDataGet(button, UIBT_VALUE, type, out, size);
        return 0;
    }
    if (int r = NodeGet(c->Target.Target, c->Target.Id, out, size))
        return r;
    if (advance || WidgetHas(button, WFLAG_PUSHED)) {
        ChoiceList list{};
        // The target's choice list decides the step. Only when there is none is Delta used, and
        // then just for integers.
        if (NodeGet(c->Target.Target, c->Target.Id | PARAM_CHOICES, &list, sizeof(list)) != 0) {
            int delta = 0;
            if (type == TYPE_INT && size >= sizeof(int) &&
                NodeDataGet(button, UIBT_DELTA, type, &delta, sizeof(delta)) == 0) {
                int current = 0;
                memcpy(&current, out, sizeof(int));
                // The sum is made in 64 bits, so it cannot overflow before it is limited. With a
                // current value of 95, a Delta of 10 and a maximum of 100, 105 becomes 100; unlike
                // the choice list, it does not wrap around.
                int64_t next = int64_t(current) + delta;
                const int64_t low = int(intptr_t(NodeGetMeta(c->Target.Target, c->Target.Id, META_MIN)));
                const int64_t high = int(intptr_t(NodeGetMeta(c->Target.Target, c->Target.Id, META_MAX)));
                if (next < low)
                    next = low;
                // A maximum of 0 is taken as no upper limit. The minimum has no such exception: 0
                // there stops the value at 0.
                if (high && next > high)
                    next = high;
                const int stored = int(next);
                memcpy(out, &stored, sizeof(int));
            }
        } else {
            BtStepChoice(list, WidgetHas(button, WFLAG_REVERSE), out, size);
        }
        // Runs for both ways of stepping; the list was zeroed at its declaration.
        ArrayFree(&list.Names);
        ArrayFree(&list.Values);
    }
    std::vector<uint8_t> stored(size, 0);
    NodeDataGet(button, UIBT_VALUE, type, stored.data(), size);
    // Storing and notifying only on a real change keeps repeated refreshes from sending
    // notifications about an unchanged Value.
    if (!ParamValueEqual(type, out, stored.data(), size)) {
        NodeDataSet(button, UIBT_VALUE, type, out);
        NodeNotify(button, UIBT_VALUE);
    }
    return 0;
}

// Sets, steps or toggles the target, depending on the type and flags. A disabled button or one
// without a target does nothing, and the result is 0 even if the target refuses the value.
int ButtonBasePush(Node* button) {
    ControlNode* c = AsControl(button);
    if (!c->Target.Target || WidgetHas(button, WFLAG_DISABLED))
        return 0;
    const int type = ControlTargetType(button);
    if (c->TargetType & PFLAG_REPEAT) {
        // ButtonRepeatTick pushes again through this same method while the button is held. Passing
        // whether the timer already runs lets ButtonHold use a longer first wait than the later
        // periods.
        Node* timer = WidgetGetTimer(button, ButtonRepeatTick);
        if (timer)
            ButtonHold(button, timer, 1, TimerIsRunning(timer));
    }
    int result = 0;
    if (WidgetHas(button, WFLAG_VALUEGIVEN) || !BtIsToggle(type)) {
        const size_t size = ButtonValueSize(button);
        std::vector<uint8_t> value(size + sizeof(WChar), 0);
        ButtonValue(button, 1, value.data(), size);
        const size_t length = ParamTypeIsText(type) ? StrByteSize(reinterpret_cast<const WChar*>(value.data()))
                                                    : size;
        // A parameter without a size, such as an event, is set with a null pointer.
        result = NodeSet(c->Target.Target, c->Target.Id, size ? value.data() : nullptr, length);
    } else {
        result = NodeParamToggle(c->Target.Target, c->Target.Id);
    }
    // A target that notifies refreshes the button through its subscription. A silent target or a
    // failed set sends nothing, so the button is refreshed here.
    if (!(c->TargetType & PFLAG_NOTIFY) || result != 0)
        ButtonRefresh(button);
    return 0;
}

// Compares the target with the button's value and derives Down and the disabled state from it.
// ButtonValue is called without advance, so a refresh steps a cycling value only while the button
// is pushed.
void ButtonRefresh(Node* button) {
    ControlNode* c = AsControl(button);
    const int type = ControlTargetType(button);
    const size_t size = ButtonValueSize(button);
    bool on = false;
    bool unavailable = !c->Target.Target;
    if (c->Target.Target && size) {
        std::vector<uint8_t> current(size, 0), value(size, 0);
        // A target that reports the parameter as unsupported disables the button; other errors
        // leave it enabled, compared against zeros or whatever was read.
        if (NodeGet(c->Target.Target, c->Target.Id, current.data(), size) == ERR_NOTSUPPORTED)
            unavailable = true;
        ButtonValue(button, 0, value.data(), size);
        if (BtIsToggle(type)) {
            // A toggle ignores its stored Value here: it is down when the target is 1, or with
            // Reverse when it is 0.
            const int v = WidgetHas(button, WFLAG_REVERSE) ? 0 : 1;
            memcpy(value.data(), &v, sizeof(int));
        }
        on = NodeParamEqual(c->Target.Target, c->Target.Id, c->TargetType, current.data(),
                            value.data()) != 0;
    }
    if (!WidgetHas(button, WFLAG_CYCLE)) {
        bool down = on;
        // While held, the button shows the opposite of its resting state. NoPush buttons do not
        // show being pressed, so they keep the plain state.
        if (WidgetHas(button, WFLAG_PUSHED) && !WidgetHas(button, WFLAG_NOPUSH))
            down = !down;
        if (WidgetSetFlag(button, WFLAG_DOWN, down))
            NodeNotify(button, UIBT_DOWN);
    }
    NodeNotify(button, UICO_DATA);
    WidgetSetDisabled(button, unavailable);
}

// Declares a saved flag parameter backed by one bit of the widget's Flags, so the code can test it
// with WidgetHas.
#define UIBT_BIT(id, name, bit)                                                               \
    NM_PARAM(id, TYPE_BIT | PFLAG_SAVE), NM_NAME(id, name), NM_MASK(id, bit),                 \
        NM_STORE(id, TYPE_BIT, WidgetNode, Flags)

// Pushed is read-only to other nodes and changes through the widget flag. Hover goes through
// CtlHoverChanged, which also announces State. Data has no storage: it is converted from and to
// the target on each access.
const NodeMeta ControlClassTable[] = {
    NM_CLASS(CLASS_UICO),
    NM_SIZE(sizeof(ControlNode)),
    NM_VTABLESIZE(sizeof(ControlVtable)),
    NM_FLAGS(CFLAG_ABSTRACT | CFLAG_NODUMP),
    NM_SLOT(WidgetVtable, Start, ControlBaseStart),
    NM_SLOT(WidgetVtable, Stop, ControlBaseStop),
    NM_SLOT(ControlVtable, Refresh, CtlNothing),
    NM_SLOT(ControlVtable, Commit, CtlNothing),
    NM_PARAM(UICO_ACTION, TYPE_PARAMREF),
    NM_NAME(UICO_ACTION, u"Action"),
    NM_STORE(UICO_ACTION, TYPE_PARAMREF, ControlNode, Target),
    NM_AFTERSET(UICO_ACTION, CtlActionSet),
    NM_PARAM(UICO_PUSHED, TYPE_BIT | PFLAG_READONLY | PFLAG_NOTIFY),
    NM_NAME(UICO_PUSHED, u"Pushed"),
    NM_MASK(UICO_PUSHED, WFLAG_PUSHED),
    NM_STORE(UICO_PUSHED, TYPE_BIT, WidgetNode, Flags),
    NM_READONLY(UICO_PUSHED),
    NM_PARAM(UICO_HOVER, TYPE_BIT | PFLAG_VOLATILE | PFLAG_NOTIFY),
    NM_NAME(UICO_HOVER, u"Hover"),
    NM_MASK(UICO_HOVER, WFLAG_HOVER),
    NM_STORE(UICO_HOVER, TYPE_BIT, WidgetNode, Flags),
    NM_ONCHANGE(UICO_HOVER, CtlHoverChanged),
    NM_PARAM(UICO_STYLE, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UICO_STYLE, u"Style"),
    NM_CLASSFILTER(UICO_STYLE, CLASS_UISY),
    NM_STORE(UICO_STYLE, TYPE_NODE, ControlNode, Style),
    NM_PARAM(UICO_DATA, TYPE_STRING | PFLAG_VOLATILE | PFLAG_NOTIFY),
    NM_NAME(UICO_DATA, u"Data"),
    NM_GET(UICO_DATA, CtlDataGet),
    NM_SET(UICO_DATA, CtlDataSet),
    NM_PARAM(UICO_STATE, TYPE_EVENT | PFLAG_READONLY | PFLAG_NOTIFY),
    NM_END(CLASS_UIGD),
};

// Value and Delta are declared with type 0 because their real type depends on the target;
// BtTargetMeta supplies it on request. Both share one getter and one setter, which tell them apart
// by id.
const NodeMeta ButtonClassTable[] = {
    NM_CLASS(CLASS_UIBT),
    NM_SIZE(sizeof(ControlNode)),
    NM_VTABLESIZE(sizeof(ButtonVtable)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"button"),
    NM_SLOT(WidgetVtable, Event, ButtonEvent),
    NM_SLOT(ControlVtable, Refresh, ButtonRefresh),
    NM_SLOT(ButtonVtable, Push, ButtonBasePush),
    NM_PARAM(UIBT_DOWN, TYPE_BIT | PFLAG_READONLY | PFLAG_NOTIFY),
    NM_NAME(UIBT_DOWN, u"Down"),
    NM_MASK(UIBT_DOWN, WFLAG_DOWN),
    NM_STORE(UIBT_DOWN, TYPE_BIT, WidgetNode, Flags),
    NM_READONLY(UIBT_DOWN),
    NM_QUERY(UIBT_VALUE, BtTargetMeta),
    NM_PARAM(UIBT_VALUE, 0),
    NM_NAME(UIBT_VALUE, u"Value"),
    NM_GET(UIBT_VALUE, BtStoredGet),
    NM_SET(UIBT_VALUE, BtStoredSet),
    NM_GET(UIBT_VALUE | PARAM_CHOICES, BtTargetChoices),
    NM_QUERY(UIBT_DELTA, BtTargetMeta),
    NM_PARAM(UIBT_DELTA, 0),
    NM_NAME(UIBT_DELTA, u"Delta"),
    NM_GET(UIBT_DELTA, BtStoredGet),
    NM_SET(UIBT_DELTA, BtStoredSet),
    NM_GET(UIBT_DELTA | PARAM_CHOICES, BtTargetChoices),
    UIBT_BIT(UIBT_NOPUSH, u"NoPush", WFLAG_NOPUSH),
    UIBT_BIT(UIBT_CYCLE, u"Cycle", WFLAG_CYCLE),
    UIBT_BIT(UIBT_REVERSE, u"Reverse", WFLAG_REVERSE),
    NM_END(CLASS_UICO),
};
