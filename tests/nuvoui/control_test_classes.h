// Targets for the control tests: two singletons reached as "audio" and "player" in command
// texts, with a ranged volume, a gain without a maximum, a repeat mode chosen from three
// names, a mute flag, a level that does not notify and a "next" event; and a control that
// counts its refreshes.
#pragma once

#include <cstring>

#include "framework/class_registry.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "framework/param_text.h"
#include "nuvoui/control.h"
#include "nuvoui/hotkey.h"
#include "nuvoui/timer.h"
#include "runtime/errors.h"
#include "window_test_classes.h"

namespace ctltest {

using namespace uitest;

inline constexpr FourCC kAudio = FCC("TAUD");
inline constexpr FourCC kPlayer = FCC("TPLR");
inline constexpr FourCC kCounting = FCC("TCTL");

enum : int {
    T_VOLUME = 0x10,
    T_GAIN = 0x11,
    T_LEVEL = 0x12,
    T_REPEAT = 0x20,
    T_MUTE = 0x21,
    T_NEXT = 0x22,
};

struct TargetNode {
    Node Base;
    int Volume;
    int Gain;
    int Level;
    int Repeat;
    int Mute;
    int Nexts;
};

inline TargetNode* Target(FourCC cls) { return reinterpret_cast<TargetNode*>(NodeFind(cls)); }

// The field behind a target parameter.
inline int& Field(FourCC cls, int id) {
    TargetNode* t = Target(cls);
    switch (id) {
    case T_VOLUME: return t->Volume;
    case T_GAIN: return t->Gain;
    case T_LEVEL: return t->Level;
    case T_REPEAT: return t->Repeat;
    case T_MUTE: return t->Mute;
    default: return t->Nexts;
    }
}

template <int Id> int NotifyChange(Node* node) { return NodeNotify(node, Id), 0; }

inline int CountNext(Node* node) {
    ++reinterpret_cast<TargetNode*>(node)->Nexts;
    return 0;
}

// Three repeat modes, with their names.
inline int RepeatChoices(Node*, int, void* out, size_t size) {
    if (size < sizeof(ChoiceList))
        return ERR_INVALIDDATA;
    auto* list = static_cast<ChoiceList*>(out);
    list->ElementSize = sizeof(int);
    const char16_t* names[] = {u"off", u"all", u"track"};
    for (int i = 0; i < 3; ++i) {
        ArrayAppend(&list->Values, &i, sizeof(i), 0);
        ArrayAppend(&list->Names, names[i], StrByteSize(names[i]), 0);
    }
    return 0;
}

inline int& Refreshes() {
    static int count = 0;
    return count;
}
inline void CountRefresh(Node*) { ++Refreshes(); }

#define CTLTEST_INT(id, name, flags, field, hook)                                             \
    NM_PARAM(id, TYPE_INT | (flags)), NM_NAME(id, name), NM_STORE(id, TYPE_INT, TargetNode, field), \
        NM_ONCHANGE(id, hook)

inline const NodeMeta kControlTestClasses[] = {
    NM_CLASS(kAudio),
    NM_SIZE(sizeof(TargetNode)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_STRING(CLASS_STRING_SECTION, u"audio"),
    CTLTEST_INT(T_VOLUME, u"Volume", PFLAG_NOTIFY | PFLAG_COMMAND, Volume, NotifyChange<T_VOLUME>),
    NM_MIN(T_VOLUME, 0),
    NM_MAX(T_VOLUME, 100),
    CTLTEST_INT(T_GAIN, u"Gain", PFLAG_NOTIFY, Gain, NotifyChange<T_GAIN>),
    NM_MIN(T_GAIN, -10),
    NM_PARAM(T_LEVEL, TYPE_INT),
    NM_NAME(T_LEVEL, u"Level"),
    NM_STORE(T_LEVEL, TYPE_INT, TargetNode, Level),
    NM_END_NEXT(CLASS_NODE),

    NM_CLASS(kPlayer),
    NM_SIZE(sizeof(TargetNode)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_STRING(CLASS_STRING_SECTION, u"player"),
    CTLTEST_INT(T_REPEAT, u"Repeat", PFLAG_NOTIFY | PFLAG_COMMAND | ParamUnit(UNIT_CHOICES), Repeat,
                NotifyChange<T_REPEAT>),
    NM_VALUENAMES(T_REPEAT, u"off,all,track"),
    NM_GET(T_REPEAT | PARAM_CHOICES, RepeatChoices),
    NM_PARAM(T_MUTE, TYPE_BOOL | PFLAG_NOTIFY),
    NM_NAME(T_MUTE, u"Mute"),
    NM_STORE(T_MUTE, TYPE_BOOL, TargetNode, Mute),
    NM_ONCHANGE(T_MUTE, NotifyChange<T_MUTE>),
    NM_PARAM(T_NEXT, TYPE_EVENT | PFLAG_COMMAND),
    NM_NAME(T_NEXT, u"Next"),
    NM_ACTION(T_NEXT, CountNext),
    NM_END_NEXT(CLASS_NODE),

    NM_CLASS(kCounting),
    NM_SLOT(ControlVtable, Refresh, CountRefresh),
    NM_END(CLASS_UICO),
};

// Sets the control's Action to the parameter of a target.
inline int Aim(Node* control, FourCC cls, int id) {
    const ParamRef ref{NodeFind(cls), id};
    return NodeSet(control, UICO_ACTION, &ref, sizeof(ref));
}

// The widget, window and control classes with the targets, and both targets made.
struct ControlContext : WindowContext {
    ControlContext() {
        t.Register(ControlClassTable);
        t.Register(ButtonClassTable);
        t.Register(HotKeyClassTable);
        t.Register(TimerClassTable);
        t.Register(IdleTaskClassTable);
        t.Register(kControlTestClasses);
        audio = NodeCreate(kAudio);
        player = NodeCreate(kPlayer);
        desktop = NodeFind(CLASS_DESK);
        Refreshes() = 0;
    }
    ~ControlContext() {
        NodeDelete(player);
        NodeDelete(audio);
    }
    Node* audio = nullptr;
    Node* player = nullptr;
    Node* desktop = nullptr;
};

}  // namespace ctltest
