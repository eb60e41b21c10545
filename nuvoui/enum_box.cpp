// UIEN and UIEL.
#include "nuvoui/enum_box.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "nuvoui/batch.h"
#include "nuvoui/desktop.h"
#include "nuvoui/popup_menu.h"
#include "nuvoui/window_base.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/str.h"

namespace {

// The longest target value an enumeration list reads.
constexpr size_t kEnValueMax = 1024;

// A choice list read from a target, freed with it.
struct EnChoices {
    ChoiceList List{};
    bool Read = false;
    EnChoices() = default;
    EnChoices(const EnChoices&) = delete;
    EnChoices& operator=(const EnChoices&) = delete;
    // Runs whether or not the read worked, so a list that a failed get left half filled is
    // released too. Copying is deleted because two owners would free the same arrays.
    ~EnChoices() {
        ArrayFree(&List.Names);
        ArrayFree(&List.Values);
    }
};

size_t EnElement(const ChoiceList& list) { return list.ElementSize > 0 ? size_t(list.ElementSize) : 0; }
// Whole elements only: 10 bytes of values with an element size of 4 count as 2. An element size of
// zero or less gives 0 choices, which also keeps the division away from zero.
size_t EnCount(const ChoiceList& list) {
    const size_t element = EnElement(list);
    return element ? ArraySize(&list.Values) / element : 0;
}
// The index must be below EnCount. The pointer goes straight into the list's own array and lasts
// no longer than that.
const uint8_t* EnValue(const ChoiceList& list, size_t index) {
    return ArrayBegin<uint8_t>(&list.Values) + index * EnElement(list);
}

// The index-th name, or null past the names.
const WChar* EnName(const ChoiceList& list, size_t index) {
    // The names lie back to back, each ended by a zero, so the walk counts terminators. In "a",
    // "bc" index 1 skips "a" and its zero and returns "bc". An empty name still takes a position,
    // which keeps names in step with the values.
    const WChar* at = ArrayBegin<WChar>(&list.Names);
    const WChar* end = at + ArraySize(&list.Names) / sizeof(WChar);
    while (at < end) {
        const WChar* start = at;
        while (at < end && *at)
            ++at;
        if (at == end)
            return nullptr;   // not terminated
        if (index == 0)
            return start;
        --index;
        ++at;
    }
    return nullptr;
}

// False also for a control without a target. The arrays read here belong to out, whose destructor
// frees them.
bool EnReadChoices(const ParamRef& target, EnChoices* out) {
    if (!target.Target)
        return false;
    out->Read = NodeGet(target.Target, target.Id | PARAM_CHOICES, &out->List, sizeof(out->List)) == 0;
    return out->Read;
}

// The index of value among the choices, compared as the type; count when not there.
size_t EnFind(const ChoiceList& list, int type, const uint8_t* value) {
    // The first match wins when a value occurs twice. The caller's value must hold at least one
    // whole element, which EnCurrent sees to.
    const size_t count = EnCount(list);
    for (size_t i = 0; i < count; ++i)
        if (ParamValueEqual(type, EnValue(list, i), value, EnElement(list)))
            return i;
    return count;
}

// Writes one choice to the target. The copy keeps the bytes valid should the write lead to a
// refresh that frees the list they came from. Its extra zero character stops the length count of a
// text that fills its whole element; other types are written at the full element size.
int EnSetTarget(const ParamRef& target, int type, const uint8_t* value, size_t element) {
    std::vector<uint8_t> copy(value, value + element);
    copy.resize(element + sizeof(WChar), 0);
    const size_t size = ParamTypeIsText(type) ? StrByteSize(reinterpret_cast<const WChar*>(copy.data())) : element;
    return NodeSet(target.Target, target.Id, copy.data(), size);
}

// A buffer holding the target's current value and at least one choice element.
std::vector<uint8_t> EnCurrent(Node* control, size_t element, size_t most) {
    const ControlNode* c = AsControl(control);
    // The parameter may be shorter than a choice element, and EnFind compares whole elements, so
    // the buffer takes the larger of both: 4 bytes against an element of 64 give 64 zeroed bytes
    // plus a character. A most of 0 means no limit.
    size_t size = NodeParamSize(c->Target.Target, c->Target.Id, c->TargetType);
    if (most && size > most)
        size = most;
    std::vector<uint8_t> value(std::max(size, element) + sizeof(WChar), 0);
    NodeGet(c->Target.Target, c->Target.Id, value.data(), size);
    return value;
}

int EnNext(Node* box) { return EnumStep(box, 1, nullptr, 0); }
int EnPrev(Node* box) { return EnumStep(box, -1, nullptr, 0); }
int EnAdd(Node* box) { return EnumAdd(box); }

// Direction 0 makes EnumStep read without writing. It empties the text first, so a missing target
// or an unknown value comes out as "" with a result of 0. The size arrives in bytes and is passed
// on in characters.
int EnNameGet(Node* box, int, void* out, size_t size) {
    if (!out || size < sizeof(WChar))
        return ERR_INVALIDDATA;
    EnumStep(box, 0, static_cast<WChar*>(out), size / sizeof(WChar));
    return 0;
}

// Serves both the value and its list of choices: the PARAM_CHOICES bit of the asked id is carried
// over to the target's id, so a control bound to this box can read the target's choices through
// it.
int EnValueGet(Node* box, int id, void* out, size_t size) {
    const ControlNode* c = AsControl(box);
    if (!c->Target.Target || !c->TargetType)
        return ERR_INVALIDPARAM;
    return NodeGet(c->Target.Target, (id & PARAM_CHOICES) | c->Target.Id, out, size);
}

int EnValueSet(Node* box, int, const void* in, size_t size) {
    const ControlNode* c = AsControl(box);
    if (!c->Target.Target || !c->TargetType)
        return ERR_INVALIDPARAM;
    // The refresh follows a failed set too, so that the box goes back to showing what the target
    // really holds.
    const int r = NodeSet(c->Target.Target, c->Target.Id, in, size);
    EnumRefresh(box);
    return r;
}

// enumvalue answers metadata queries with the target's: its type and unit, saved and notifying.
int EnTargetMeta(Node* box, int, int kind, uintptr_t* out) {
    // Returns 1 when it has answered and 0 when not. Name, get and set are left out, since this
    // class's table has its own entries for them.
    const ControlNode* c = AsControl(box);
    if (!c->Target.Target || !c->TargetType || kind == META_NAME || kind == META_GET ||
        kind == META_SET || MetaKindGroup(kind) != 0)
        return 0;
    if (kind == META_PARAM) {
        *out = (c->TargetType & (TYPE_MASK | 0x1F000000u)) | PFLAG_SAVE | PFLAG_NOTIFY;
        return 1;
    }
    *out = NodeGetMeta(c->Target.Target, c->Target.Id, kind);
    return *out != 0;
}

int EnByNameSet(Node* box, int, const void* in, size_t size) {
    if (!in || size < sizeof(WChar))
        return ERR_INVALIDDATA;
    // The text may come without a terminator, so the buffer has one zero character more. An odd
    // last byte is dropped: 7 bytes give 3 characters and the zero.
    std::vector<WChar> text(size / sizeof(WChar) + 1, 0);
    memcpy(text.data(), in, size / sizeof(WChar) * sizeof(WChar));
    return EnumSetByName(box, text.data());
}

// --- UIEL ---

EnumListNode* AsEnumList(Node* node) { return reinterpret_cast<EnumListNode*>(node); }

// Called on refresh, stop and delete, so it also meets a list that is already empty. With the
// element size at 0, EnCount reports no choices until the next read.
void ElFreeChoices(Node* list) {
    EnumListNode* l = AsEnumList(list);
    ArrayFree(&l->Choices.Names);
    ArrayFree(&l->Choices.Values);
    l->Choices.ElementSize = 0;
}

void ElDelete(Node* list) { ElFreeChoices(list); }

void ElStop(Node* list) {
    ControlBaseStop(list);
    ElFreeChoices(list);
}

// The text goes out through the buffer and the returned node stays null in all cases. A row
// without a choice or without a terminated name shows as empty.
Node* ElGetCell(Node* list, int row, int, WChar* text, size_t capacity) {
    if (!text || !capacity)
        return nullptr;
    text[0] = 0;
    const ChoiceList& choices = AsEnumList(list)->Choices;
    if (row >= 0 && size_t(row) < EnCount(choices))
        if (const WChar* name = EnName(choices, size_t(row)))
            StrCopy(text, capacity, name);
    return nullptr;
}

int ElEvent(Node* list, int event, intptr_t arg, void* extra) {
    EnumListNode* l = AsEnumList(list);
    const ControlNode* c = AsControl(list);
    const int current = l->List.Current;
    // Moving the current row writes that row's value to the target. Refreshing shuts out the moves
    // EnumListRefresh makes itself, which would otherwise write the target just for displaying it.
    // The bounds check covers the state with no current row (-1).
    if (event == WEVENT_LISTCHANGED && !l->Refreshing && current >= 0 &&
        size_t(current) < EnCount(l->Choices) && c->Target.Target && c->TargetType)
        EnSetTarget(c->Target, int(c->TargetType & TYPE_MASK), EnValue(l->Choices, size_t(current)),
                    EnElement(l->Choices));
    return ListEvent(list, event, arg, extra);
}

}  // namespace

int EnumStep(Node* box, int direction, WChar* name, size_t capacity) {
    if (name && capacity)
        name[0] = 0;
    const ControlNode* c = AsControl(box);
    if (!c->Target.Target || !c->TargetType)
        return 0;
    // The choices are read afresh on every call, since the target's list may have changed since
    // the last step.
    EnChoices choices;
    if (!EnReadChoices(c->Target, &choices) || EnCount(choices.List) == 0)
        return 0;
    const ChoiceList& list = choices.List;
    const size_t count = EnCount(list);
    const int type = int(c->TargetType & TYPE_MASK);
    const std::vector<uint8_t> current = EnCurrent(box, EnElement(list), 0);
    const size_t found = EnFind(list, type, current.data());
    // A value that is not among the choices leaves step at 0, so a step in either direction then
    // lands on the first choice.
    size_t step = 0;
    if (found < count) {
        if (name && capacity)
            if (const WChar* text = EnName(list, found))
                StrCopy(name, capacity, text);
        // Wraps at both ends: with 3 choices, forward from 2 gives 3 % 3 = 0 and back from 0 gives
        // (0 + 3 - 1) % 3 = 2. Adding count first keeps the unsigned index from going below zero.
        step = direction > 0 ? (found + 1) % count : (found + count - 1) % count;
    }
    if (!direction)
        return 0;
    const int r = EnSetTarget(c->Target, type, EnValue(list, step), EnElement(list));
    // A target that notifies announces a successful write itself. Without that flag, or after a
    // failed write, the box has to refresh itself.
    if (!(c->TargetType & PFLAG_NOTIFY) || r != 0)
        EnumRefresh(box);
    return r;
}

// The box keeps no copy of the value, so it announces its data, name and value together; all three
// derive from the target, and whatever is bound to them has to read again.
void EnumRefresh(Node* box) {
    NodeNotify(box, UICO_DATA);
    NodeNotify(box, UIEN_NAME);
    NodeNotify(box, UIEN_VALUE);
}

int EnumEvent(Node* box, int event, intptr_t arg, void* extra) {
    const ControlNode* c = AsControl(box);
    if (!c->Target.Target || !c->TargetType)
        return WidgetBaseEvent(box, event, arg, extra);
    Node* popup = reinterpret_cast<EnumBoxNode*>(box)->Popup;
    if ((event == WEVENT_KEYUP || event == WEVENT_KEYDOWN || event == WEVENT_HOTKEY) && arg) {
        const auto* key = reinterpret_cast<const KeyEvent*>(arg);
        // Handled keys act on the press alone, but their release is consumed as well, so the base
        // class does not see half of a key stroke.
        const bool act = event != WEVENT_KEYUP;
        // Without a pop-up these two keys are not taken here and go on to the base class.
        if (popup && (KeyEventIs(key, KEY_ACTION, 0) || KeyEventIs(key, KEY_ENTER, 0))) {
            if (act)
                ButtonPush(popup);
            return 0;
        }
        if (KeyEventIs(key, KEY_LEFT, 1)) {
            if (act)
                EnumStep(box, -1, nullptr, 0);
            return 0;
        }
        if (KeyEventIs(key, KEY_RIGHT, 1) || KeyEventIs(key, KEY_SPACE, 1)) {
            if (act)
                EnumStep(box, 1, nullptr, 0);
            return 0;
        }
        return WidgetBaseEvent(box, event, arg, extra);
    }
    // An attach from the box itself or from a node inside it opens the pop-up. The event still
    // goes on to the base class afterwards.
    if (event == WEVENT_ATTACHED && popup) {
        Node* from = reinterpret_cast<Node*>(arg);
        if (from && (from == box || WidgetIsDescendant(box, from)))
            ButtonPush(popup);
    }
    return WidgetBaseEvent(box, event, arg, extra);
}

// Only starts the question. The typed text comes back through the dialog's input reference as a
// write to UIEN_BYNAME, which ends in EnumSetByName.
int EnumAdd(Node* box) {
    Node* desktop = NodeFind(CLASS_DESK);
    Node* dialog = desktop ? WidgetFindChild(desktop, u"DialogInput", 0, 0) : nullptr;
    if (!dialog)
        return 0;
    const ParamRef input{box, UIEN_BYNAME};
    // The input dialog is looked up on the desktop and not owned by this box, so references an
    // earlier use left for OK and Cancel are overwritten with empty ones.
    const ParamRef none{nullptr, 0};
    NodeSet(dialog, INPUT_INPUT, &input, sizeof(input));
    NodeSet(dialog, INPUT_ONOK, &none, sizeof(none));
    NodeSet(dialog, INPUT_ONCANCEL, &none, sizeof(none));
    NodeSetInt(dialog, INPUT_HIDEFIELD, 0);
    const WChar* title = LangGetText(CLASS_UI__, UI_TEXT_NEWKEYWORD);
    const WChar* query = LangGetText(CLASS_UI__, UI_TEXT_NEWKEYWORDQUERY);
    NodeSet(dialog, UIWB_TITLE, title, StrByteSize(title));
    NodeSet(dialog, INPUT_QUERY, query, StrByteSize(query));
    if (NodeIsA(dialog, CLASS_UIWB))
        WindowRun(dialog, WidgetFindWindow(box));
    return 0;
}

int EnumSetByName(Node* box, const WChar* text) {
    const ControlNode* c = AsControl(box);
    if (!text || !c->Target.Target || !c->TargetType)
        return ERR_INVALIDPARAM;
    // Writing a text to the choices parameter offers the new name to the target. If it refuses,
    // its code is returned and the current value stays as it was.
    if (int r = NodeSet(c->Target.Target, c->Target.Id | PARAM_CHOICES, text, StrByteSize(text)))
        return r;
    // The list is read only after that write, so that it can include the new choice, whose value
    // is known only to the target. If the list cannot be read, the value is left alone and the
    // result is still 0.
    EnChoices choices;
    if (!EnReadChoices(c->Target, &choices))
        return 0;
    const size_t count = EnCount(choices.List);
    for (size_t i = 0; i < count; ++i) {
        const WChar* name = EnName(choices.List, i);
        // Case is ignored, so a target that keeps the name in another case is still matched. The
        // first such name wins.
        if (name && StrCompareNoCase(name, text) == 0) {
            const int r = EnSetTarget(c->Target, int(c->TargetType & TYPE_MASK), EnValue(choices.List, i),
                                      EnElement(choices.List));
            if (!(c->TargetType & PFLAG_NOTIFY) || r != 0)
                EnumRefresh(box);
            return r;
        }
    }
    return 0;
}

void EnumListRefresh(Node* list) {
    EnumListNode* l = AsEnumList(list);
    const ControlNode* c = AsControl(list);
    ElFreeChoices(list);
    // The old arrays are freed before the get overwrites the list. A failed get is followed by
    // another free, so the list falls back to no rows.
    if (c->Target.Target && c->TargetType &&
        NodeGet(c->Target.Target, c->Target.Id | PARAM_CHOICES, &l->Choices, sizeof(l->Choices)) != 0)
        ElFreeChoices(list);
    // Stays set until the current row is in place, because ElEvent would take the change below for
    // a choice by the user.
    l->Refreshing = 1;
    const size_t count = EnCount(l->Choices);
    l->List.TopRow = 0;
    // Row counts are int, so a larger count is cut to INT32_MAX.
    ListSetRows(list, count > size_t(INT32_MAX) ? INT32_MAX : int(count));
    int index = -1;
    if (c->Target.Target && c->TargetType && count) {
        // The value is read up to 1024 bytes here, while EnumStep sets no limit. A value not found
        // gives -1, which leaves no row current instead of pointing at a wrong one.
        const std::vector<uint8_t> current = EnCurrent(list, EnElement(l->Choices), kEnValueMax);
        const size_t found = EnFind(l->Choices, int(c->TargetType & TYPE_MASK), current.data());
        index = found < count ? int(found) : -1;
    }
    ListSetCurrent(list, index, 1);
    l->Refreshing = 0;
}

void EnumListActivate(Node* list, int row) {
    // The row is made current first, since that change is what writes the target through ElEvent.
    // Only then is the window around it told OK. A list that is its own window, or whose window is
    // not a UIWB, skips that.
    ListSetCurrent(list, row, 1);
    if (Node* window = WidgetFindWindow(list); window && window != list && NodeIsA(window, CLASS_UIWB))
        NodeSet(window, UIWB_OK, nullptr, 0);
}

#define UIEN_EVENT(id, name, fn)                                                              \
    NM_PARAM(id, TYPE_EVENT | PFLAG_COMMAND), NM_NAME(id, name), NM_ACTION(id, fn)

// The value's parameter entry has type 0 because EnTargetMeta supplies the target's type at run
// time. UIEN_BYNAME has a setter and no getter.
const NodeMeta EnumBoxClassTable[] = {
    NM_CLASS(CLASS_UIEN),
    NM_SIZE(sizeof(EnumBoxNode)),
    NM_VTABLESIZE(sizeof(ControlVtable)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"enumbox"),
    NM_SLOT(WidgetVtable, Event, EnumEvent),
    NM_SLOT(ControlVtable, Refresh, EnumRefresh),
    UIEN_EVENT(UIEN_NEXT, u"enumnext", EnNext),
    UIEN_EVENT(UIEN_PREV, u"enumprev", EnPrev),
    UIEN_EVENT(UIEN_ADD, u"add", EnAdd),
    NM_PARAM(UIEN_NAME, TYPE_STRING | PFLAG_READONLY | PFLAG_NOTIFY),
    NM_NAME(UIEN_NAME, u"enumname"),
    NM_GET(UIEN_NAME, EnNameGet),
    NM_QUERY(UIEN_VALUE, EnTargetMeta),
    NM_PARAM(UIEN_VALUE, 0),
    NM_NAME(UIEN_VALUE, u"enumvalue"),
    NM_GET(UIEN_VALUE, EnValueGet),
    NM_SET(UIEN_VALUE, EnValueSet),
    NM_GET(UIEN_VALUE | PARAM_CHOICES, EnValueGet),
    NM_PARAM(UIEN_POPUP, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UIEN_POPUP, u"popup"),
    NM_CLASSFILTER(UIEN_POPUP, CLASS_UIPM),
    NM_STORE(UIEN_POPUP, TYPE_NODE, EnumBoxNode, Popup),
    NM_PARAM(UIEN_BYNAME, TYPE_STRING),
    NM_SET(UIEN_BYNAME, EnByNameSet),
    NM_END(CLASS_UICO),
};

// Row texts come from ElGetCell and the write to the target from ElEvent. Both read Choices, which
// the Refresh entry fills and the Stop and delete entries free.
const NodeMeta EnumListClassTable[] = {
    NM_CLASS(CLASS_UIEL),
    NM_SIZE(sizeof(EnumListNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"enumlist"),
    NM_DELETE(ElDelete),
    NM_SLOT(WidgetVtable, Event, ElEvent),
    NM_SLOT(WidgetVtable, Stop, ElStop),
    NM_SLOT(ControlVtable, Refresh, EnumListRefresh),
    NM_SLOT(ListVtable, GetCell, ElGetCell),
    NM_SLOT(ListVtable, Activate, EnumListActivate),
    NM_END(CLASS_UILV),
};
