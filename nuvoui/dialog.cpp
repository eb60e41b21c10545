// UIDG with its value nodes (UIDV), UIID, UIUR and UITK.
#include "nuvoui/dialog.h"

#include <cstring>
#include <vector>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "framework/param_text.h"
#include "nuvoui/control.h"
#include "nuvoui/draw.h"
#include "nuvoui/library/item_editor.h"
#include "platform/folder_module.h"
#include "player/player.h"
#include "runtime/errors.h"

namespace {

// Buffers the edits made in a dialog until they are applied. As a control starts,
// DialogAttachControl swaps its target for a value node, shared by the controls that have the same
// target and id, and writes to that node land in DvSet, which raises Changed. DialogApply commits
// the controls and sends changed values on to the real targets; DialogOk closes the window only
// after that succeeds. DialogDropValue deletes a node once it has neither an edit nor a control,
// so a pending edit outlives its controls. Hiding the dialog discards whatever is left.
constexpr size_t kDgValueBlock = 8 * sizeof(Node*);

size_t DgCount(const Array* list) { return ArrayCount<Node*>(list); }
Node* DgAt(const Array* list, size_t i) { return ArrayBegin<Node*>(list)[i]; }

// Takes out the first match only and does nothing when the node is absent. ArrayRemove works in
// bytes: with 8-byte pointers, index 2 is removed as 8 bytes at offset 16. The node itself is not
// deleted.
void DgRemoveNode(Array* list, Node* node) {
    for (size_t i = 0; i < DgCount(list); ++i)
        if (DgAt(list, i) == node) {
            ArrayRemove(list, i * sizeof(Node*), sizeof(Node*));
            return;
        }
}

// Compares pointers without dereferencing them, so DialogApply can ask about a node that may
// already have been deleted.
bool DgHolds(const Array* list, Node* node) {
    for (size_t i = 0; i < DgCount(list); ++i)
        if (DgAt(list, i) == node)
            return true;
    return false;
}

// --- UIDV ---

int DvType(Node* value) { return int(AsDialogValue(value)->TargetType & TYPE_MASK); }

// The size comes from the target parameter, not from the copy held here, so buffers made from it
// fit what the target expects.
size_t DvSize(Node* value) {
    const DialogValueNode* v = AsDialogValue(value);
    return NodeParamSize(v->TargetNode, v->TargetId, v->TargetType);
}

int DvGet(Node* value, int, void* out, size_t size) {
    const int type = DvType(value);
    if (!type || !out)
        return ERR_INVALIDPARAM;
    memset(out, 0, size);
    NodeDataGet(value, UIDV_VALUE, type, out, size);   // nothing stored yet: zeros
    return 0;
}

// Text ignores the given size and is copied as a string, with one spare character for the
// terminator. Other types must match the target's size exactly: with 4 bytes expected, a size of 2
// gives ERR_INVALIDDATA. A null input stores zeros whatever the type. The old value is not
// compared, so writing an equal value still raises Changed and is sent to the target at the next
// apply.
int DvSet(Node* value, int, const void* in, size_t size) {
    DialogValueNode* v = AsDialogValue(value);
    const int type = DvType(value);
    if (!type || type == TYPE_EVENT)
        return ERR_INVALIDPARAM;
    const size_t expected = DvSize(value);
    std::vector<uint8_t> copy(expected + sizeof(WChar), 0);
    if (ParamTypeIsText(type)) {
        if (in)
            StrCopy(reinterpret_cast<WChar*>(copy.data()), copy.size() / sizeof(WChar),
                    static_cast<const WChar*>(in));
    } else {
        if (in && size != expected)
            return ERR_INVALIDDATA;
        if (in)
            memcpy(copy.data(), in, expected);
    }
    // A value of zeros is kept as no entry at all: only a failure to keep another is one.
    if (!NodeDataSet(value, UIDV_VALUE, type, copy.data()) &&
        !ParamIsZero(copy.data(), ParamValueSize(value, UIDV_VALUE, type, copy.data())))
        return ERR_OUTOFMEMORY;
    v->Changed = 1;
    // The notification comes after the value is stored and Changed is set, so whoever reacts to it
    // reads the new state. It follows the target's own flag.
    if (v->TargetType & PFLAG_NOTIFY)
        NodeNotify(value, UIDV_VALUE);
    return 0;
}

// The choices are asked of the target each time and not buffered, so they are its current ones
// even while Value holds an unapplied edit.
int DvChoices(Node* value, int, void* out, size_t size) {
    const DialogValueNode* v = AsDialogValue(value);
    if (!v->TargetNode)
        return ERR_INVALIDPARAM;
    return NodeGet(v->TargetNode, v->TargetId | PARAM_CHOICES, out, size);
}

// Value answers every metadata query as its target does.
int DvMeta(Node* value, int, int kind, uintptr_t* out) {
    // Name, getter and setter stay those of the value node. Passing on the target's setter would
    // let a write go round the buffer.
    if (!value || kind == META_NAME || kind == META_GET || kind == META_SET ||
        MetaKindGroup(kind) != 0)
        return 0;
    const DialogValueNode* v = AsDialogValue(value);
    if (!v->TargetNode)
        return 0;
    // The class table declares Value with type 0, because the type differs from node to node; the
    // real type word, flags included, is given here.
    if (kind == META_PARAM) {
        *out = v->TargetType;
        return *out != 0;
    }
    *out = NodeGetMeta(v->TargetNode, v->TargetId, kind);
    return *out != 0;
}

void DvDelete(Node* value) { ArrayFree(&AsDialogValue(value)->Controls); }

// The target's current value into Value, leaving Changed clear.
void DialogReadValue(Node* value) {
    // Stores through NodeDataSet and not DvSet, so loading raises neither Changed nor a
    // notification. If the target can't be read nothing is stored, and DvGet then yields zeros.
    DialogValueNode* v = AsDialogValue(value);
    const int type = DvType(value);
    if (!type || type == TYPE_EVENT)
        return;
    // The spare character is left out of the size given to NodeGet, so it stays zero and ends a
    // text that fills the rest of the buffer.
    std::vector<uint8_t> buffer(DvSize(value) + sizeof(WChar), 0);
    if (NodeGet(v->TargetNode, v->TargetId, buffer.data(), buffer.size() - sizeof(WChar)) == 0)
        NodeDataSet(value, UIDV_VALUE, type, buffer.data());
}

// Sends the buffered copy to the target and returns the target's answer. Text goes with the byte
// size of the string actually held, other types with their full size; a value stored as no entry
// is written as zeros. Changed is left to the caller.
int DialogWriteValue(Node* value) {
    DialogValueNode* v = AsDialogValue(value);
    const int type = DvType(value);
    std::vector<uint8_t> buffer(DvSize(value) + sizeof(WChar), 0);
    DvGet(value, UIDV_VALUE, buffer.data(), buffer.size() - sizeof(WChar));
    const size_t size = ParamTypeIsText(type)
                            ? StrByteSize(reinterpret_cast<const WChar*>(buffer.data()))
                            : buffer.size() - sizeof(WChar);
    return NodeSet(v->TargetNode, v->TargetId, buffer.data(), size);
}

// The value node of the dialog that holds the control, or null.
Node* DgValueOfControl(Node* dialog, Node* control) {
    // Looks through the Controls lists instead of following the control's own target, since that
    // target may have been rewritten after the control was attached.
    const Array* nodes = &AsDialog(dialog)->ValueNodes;
    for (size_t i = 0; i < DgCount(nodes); ++i)
        if (DgHolds(&AsDialogValue(DgAt(nodes, i))->Controls, control))
            return DgAt(nodes, i);
    return nullptr;
}

// --- UIDG ---

const WindowVtable* DgSuper(Node* dialog) {
    // The parent is looked up from UIDG, not from the node's own class. For an input dialog the
    // latter would lead back to UIDG, and DialogEvent or DialogSetSkip would call itself without
    // end.
    return reinterpret_cast<const WindowVtable*>(NodeGetSuper(dialog, CLASS_UIDG));
}

int DgCreate(Node* dialog) {
    AsWidget(dialog)->Flags |= WFLAG_DIALOG;
    return 0;
}

// Hiding comes first, while the value nodes still exist, because DialogSetSkip gives redirected
// controls their targets back. The loop then deletes nodes still listed, and may walk the list by
// index because deleting a value node frees only its Controls and leaves ValueNodes alone.
void DgDelete(Node* dialog) {
    WidgetSetSkip(dialog, 1);
    DialogNode* d = AsDialog(dialog);
    for (size_t i = 0; i < DgCount(&d->ValueNodes); ++i)
        NodeDelete(DgAt(&d->ValueNodes, i));
    ArrayFree(&d->ValueNodes);
}

int DgApplyAction(Node* dialog) { return DialogApply(dialog); }
int DgOkSet(Node* dialog, int, const void*, size_t) { return DialogOk(dialog); }
int DgCancelSet(Node* dialog, int, const void*, size_t) { return DialogCancel(dialog); }

// --- UIID ---

InputDialogNode* AsInput(Node* dialog) { return reinterpret_cast<InputDialogNode*>(dialog); }

// An event is set with no data. A reference without a target is skipped, so both input dialog
// events are optional.
void IdFire(const ParamRef& ref) {
    if (ref.Target)
        NodeSet(ref.Target, ref.Id, nullptr, 0);
}

int IdOkSet(Node* dialog, int, const void*, size_t) { return InputDialogOk(dialog); }
int IdCancelSet(Node* dialog, int, const void*, size_t) { return InputDialogCancel(dialog); }

// --- UIUR ---

int UrSet(Node* dialog, int, const void* in, size_t) {
    return UrlDialogSetUrl(dialog, static_cast<const WChar*>(in));
}

// --- UITK ---

int TkEvent(Node* group, int event, intptr_t arg, void* extra) {
    return TabKeyEvent(group, event, arg, extra);
}

}  // namespace

Node* WidgetFindDialog(Node* widget) {
    Node* window = widget ? WidgetFindWindow(widget) : nullptr;
    return window && NodeIsA(window, CLASS_UIDG) ? window : nullptr;
}

void DialogAttachControl(Node* dialog, Node* control) {
    ControlNode* c = AsControl(control);
    Node* target = c->Target.Target;
    if (!dialog || !target || !c->TargetType || (AsWindow(dialog)->Style & WSTYLE_DIRECT) ||
        (c->TargetType & TYPE_MASK) == TYPE_EVENT)
        return;
    // Bound already (a second bind without a stop between), or to a widget inside the dialog.
    // The dialog's own parameters are buffered like any other target: the URL dialog's
    // address and podcast flag are written at OK, in the order their controls started.
    if (NodeIsA(target, CLASS_UIDV) ||
        (NodeIsA(target, CLASS_UIGD) && target != dialog && WidgetIsDescendant(dialog, target)))
        return;
    DialogNode* d = AsDialog(dialog);
    Node* value = nullptr;
    // Target and id together identify a value; the type is not compared. Two controls on the same
    // parameter therefore share one node and see each other's edits, while a different id on the
    // same target gets a node of its own.
    for (size_t i = 0; i < DgCount(&d->ValueNodes) && !value; ++i) {
        const DialogValueNode* v = AsDialogValue(DgAt(&d->ValueNodes, i));
        if (v->TargetNode == target && v->TargetId == c->Target.Id)
            value = DgAt(&d->ValueNodes, i);
    }
    if (!value) {
        value = NodeCreate(CLASS_UIDV);
        if (!value)
            return;
        if (!ArrayAppend(&d->ValueNodes, &value, sizeof(value), kDgValueBlock)) {
            NodeDelete(value);
            return;
        }
        // The type, target and id must be filled in before DialogReadValue, which uses all three.
        // A node found by the search is not read again, as that would overwrite an edit still
        // waiting in it.
        DialogValueNode* v = AsDialogValue(value);
        v->TargetType = c->TargetType;
        v->TargetNode = target;
        v->TargetId = c->Target.Id;
        DialogReadValue(value);
    }
    // If the control can't be recorded, a node without other controls or edits is dropped again,
    // and one in use stays.
    if (!ArrayAppend(&AsDialogValue(value)->Controls, &control, sizeof(control), kDgValueBlock)) {
        DialogDropValue(dialog, value);
        return;
    }
    // Redirected last: every early return above leaves the control on its own target, writing to
    // it directly.
    c->Target = ParamRef{value, UIDV_VALUE};
}

void DialogDetachControl(Node* dialog, Node* control) {
    if (!dialog)
        return;
    Node* value = DgValueOfControl(dialog, control);
    if (!value)
        return;
    DialogValueNode* v = AsDialogValue(value);
    ControlNode* c = AsControl(control);
    // A control whose Action was written meanwhile keeps its new target.
    if (c->Target.Target == value)
        c->Target = ParamRef{v->TargetNode, v->TargetId};
    // The control must leave the list before the drop is tried, or the node would still count as
    // used. A node with an unapplied edit stays without controls, so the edit is still written by
    // a later apply, and a control that starts again on the same parameter finds it.
    DgRemoveNode(&v->Controls, control);
    DialogDropValue(dialog, value);
}

void DialogDropValue(Node* dialog, Node* value) {
    DialogValueNode* v = AsDialogValue(value);
    if (v->Changed || DgCount(&v->Controls))
        return;
    // Unlisted before it is deleted, so ValueNodes never keeps a pointer to a freed node.
    DgRemoveNode(&AsDialog(dialog)->ValueNodes, value);
    NodeDelete(value);
}

int DialogApply(Node* dialog) {
    // A copy: committing and dropping change the list.
    const Array* list = &AsDialog(dialog)->ValueNodes;
    std::vector<Node*> nodes(ArrayBegin<Node*>(list), ArrayEnd<Node*>(list));
    for (Node* value : nodes) {
        // Committing or writing an earlier value can cause this one to be dropped. The check
        // against the live list must come before the node is touched.
        if (!DgHolds(list, value))
            continue;
        DialogValueNode* v = AsDialogValue(value);
        // Copied for the same reason: a commit can make controls stop and leave the list, and
        // those are then passed over.
        std::vector<Node*> controls(ArrayBegin<Node*>(&v->Controls), ArrayEnd<Node*>(&v->Controls));
        for (Node* control : controls)
            if (DgHolds(&v->Controls, control))
                ControlCommit(control);
        // Tested after the commits, since a commit may be what writes the value and raises
        // Changed.
        if (v->Changed) {
            // Cleared before the write: if the target's reaction writes Value again, Changed is
            // raised anew and the drop below keeps the node with its new edit.
            v->Changed = 0;
            DialogWriteValue(value);   // a failing write loses only this edit
            DialogDropValue(dialog, value);
        }
    }
    return 0;
}

int DialogOk(Node* dialog) {
    // Goes through the Apply parameter rather than calling DialogApply, so a derived class that
    // replaces the action is respected. On a nonzero answer neither the result nor the window is
    // touched.
    if (int r = NodeSet(dialog, UIDG_APPLY, nullptr, 0))
        return r;
    AsWindow(dialog)->Result = DIALOG_RESULT_OK;
    WindowClose(dialog);
    return 0;
}

// Writes nothing back. The pending edits are not cleared here but in DialogSetSkip, when the
// dialog becomes hidden.
int DialogCancel(Node* dialog) {
    AsWindow(dialog)->Result = DIALOG_RESULT_CANCEL;
    WindowClose(dialog);
    return 0;
}

int DialogSetSkip(Node* dialog, int on) {
    // The flag is compared before and after the inherited call, so the values are discarded only
    // on the change from shown to hidden. Hiding a hidden dialog, or showing one, leaves them
    // alone.
    const bool was = WidgetHas(dialog, WFLAG_SKIP);
    const int result = DgSuper(dialog)->Base.SetSkip(dialog, on);
    if (!was && WidgetHas(dialog, WFLAG_SKIP)) {
        // Unapplied edits are lost; a control still redirected gets its own target back.
        DialogNode* d = AsDialog(dialog);
        // Takes the last node until the list is empty. Freeing Controls and clearing Changed are
        // both needed for DialogDropValue to remove the node; if either were left, the list would
        // not shrink and the loop would not end.
        while (DgCount(&d->ValueNodes)) {
            Node* value = DgAt(&d->ValueNodes, DgCount(&d->ValueNodes) - 1);
            DialogValueNode* v = AsDialogValue(value);
            for (size_t i = 0; i < DgCount(&v->Controls); ++i) {
                ControlNode* c = AsControl(DgAt(&v->Controls, i));
                // A control whose Action was rewritten in the meantime no longer points at this
                // node and keeps its new target.
                if (c->Target.Target == value)
                    c->Target = ParamRef{v->TargetNode, v->TargetId};
            }
            ArrayFree(&v->Controls);
            v->Changed = 0;
            DialogDropValue(dialog, value);
        }
    }
    return result;
}

int DialogTabKeys(Node* widget, int event, const KeyEvent* key) {
    if (!key || (event != WEVENT_KEYUP && event != WEVENT_KEYDOWN && event != WEVENT_HOTKEY))
        return 0;
    const bool next = KeyEventIs(key, KEY_RIGHT, 1) || KeyEventIs(key, KEY_DOWN, 1);
    const bool prev = KeyEventIs(key, KEY_LEFT, 1) || KeyEventIs(key, KEY_UP, 1);
    if (!next && !prev)
        return 0;
    // The search only tells whether there is a tab stop to go to; the node found is not used, and
    // the window makes the move itself. Without a tab stop the key is not consumed and goes on to
    // the caller's other handling.
    Node* found = nullptr;
    Node* first = WidgetFirstChild(widget);
    const int has = next ? WidgetFindFocusInOrder(first, &found, WFLAG_TABSTOP)
                         : WidgetFindNextFocus(first, &found, WFLAG_TABSTOP);
    if (!has)
        return 0;
    // The release is consumed too but moves nothing, so pressing and letting go of Right advances
    // the focus one step, not two.
    if (event != WEVENT_KEYUP)
        if (Node* window = WidgetFindWindow(widget))
            NodeSet(window, next ? UIWB_TABNEXT : UIWB_TABPREV, nullptr, 0);
    return 1;
}

int DialogEvent(Node* dialog, int event, intptr_t arg, void* extra) {
    const auto* key = reinterpret_cast<const KeyEvent*>(arg);
    const bool isKey = event == WEVENT_KEYUP || event == WEVENT_KEYDOWN || event == WEVENT_HOTKEY;
    if (isKey && key) {
        // Arrow keys get the first chance; Escape and Enter are looked at only if those did not
        // consume the event.
        if (DialogTabKeys(dialog, event, key))
            return 0;
        const bool escape = KeyEventIs(key, KEY_ESCAPE, 0);
        const bool enter = KeyEventIs(key, KEY_ENTER, 0);
        if (escape || enter) {
            // The release of Escape or Enter is swallowed, so one press answers the dialog once
            // and the inherited handler does not see the key.
            if (event == WEVENT_KEYUP)
                return 0;
            // Through the window's own OK and Cancel, so that a derived dialog's answer (the
            // input dialog's events) follows the keys as it follows its buttons.
            NodeSet(dialog, escape ? UIWB_CANCEL : UIWB_OK, nullptr, 0);
            return 0;
        }
    }
    return DgSuper(dialog)->Base.Event(dialog, event, arg, extra);
}

// The argument is a key only for key events. DialogTabKeys checks the event before reading through
// the pointer, so the cast does no harm for other events.
int TabKeyEvent(Node* group, int event, intptr_t arg, void* extra) {
    if (DialogTabKeys(group, event, reinterpret_cast<const KeyEvent*>(arg)))
        return 0;
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(group, CLASS_UITK))
        ->Event(group, event, arg, extra);
}

int InputDialogStart(Node* dialog) {
    InputDialogNode* d = AsInput(dialog);
    // Zeroed, and NodeGet is offered one character less than the array holds, so at most 1023
    // characters arrive and the text stays terminated. A failed read or an empty query leaves the
    // label's text as it is.
    WChar query[1024] = {};
    if (Node* label = WidgetFindChild(dialog, u"InputQuery", 0, 1)) {
        if (NodeGet(dialog, UIID_QUERY, query, sizeof(query) - sizeof(WChar)) == 0 && query[0])
            NodeSet(label, UILA_TEXT, query, StrByteSize(query));
    }
    // The field gets its Action before the inherited Start runs, because a control is attached to
    // the dialog's buffer when it starts, using the target it has by then. Without an Input target
    // the field keeps the Action it had.
    if (Node* field = WidgetFindChild(dialog, u"InputResult", 0, 1)) {
        NodeSetInt(field, UIGD_SKIP, NodeGetInt(dialog, UIID_HIDEFIELD, 0));
        if (d->Input.Target)
            NodeSet(field, UICO_ACTION, &d->Input, sizeof(d->Input));
    }
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(dialog, CLASS_UIID))->Start(dialog);
}

int InputDialogOk(Node* dialog) {
    const int r = DialogOk(dialog);
    // The event follows only an OK that closed the dialog.
    if (r == 0)
        IdFire(AsInput(dialog)->OnOk);
    return r;
}

// Unlike OK there is no step that can fail, so the OnCancel event always follows the close.
int InputDialogCancel(Node* dialog) {
    AsWindow(dialog)->Result = DIALOG_RESULT_CANCEL;
    WindowClose(dialog);
    IdFire(AsInput(dialog)->OnCancel);
    return 0;
}

// Null text is sent as an empty string. IsPodcast is read at this moment, so it must be written
// before the URL: with IsPodcast 1 the text goes to PLAY_OPENPOD, with 0 to PLAY_OPEN. In a
// buffered dialog that order is the one in which the two value nodes were made.
int UrlDialogSetUrl(Node* dialog, const WChar* text) {
    Node* player = NodeFind(CLASS_PLAY);
    if (!player)
        return ERR_NOTSUPPORTED;
    const WChar* url = text ? text : u"";
    const int id = reinterpret_cast<UrlDialogNode*>(dialog)->IsPodcast ? PLAY_OPENPOD : PLAY_OPEN;
    return NodeSet(player, id, url, StrByteSize(url));
}

// Each entry ends with its parent class. UIID and UIUR build on UIDG and inherit its Event and
// SetSkip slots, while UIID replaces the OK and Cancel setters to add its events. Direct has no
// field of its own: it is one masked bit of the window's Style, the bit DialogAttachControl tests.
const NodeMeta DialogClassTable[] = {
    NM_CLASS(CLASS_UIDG),
    NM_SIZE(sizeof(DialogNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"dialog"),
    NM_CREATE(DgCreate),
    NM_DELETE(DgDelete),
    NM_SLOT(WidgetVtable, Event, DialogEvent),
    NM_SLOT(WidgetVtable, SetSkip, DialogSetSkip),
    NM_PARAM(UIDG_APPLY, TYPE_EVENT | PFLAG_COMMAND),
    NM_NAME(UIDG_APPLY, u"Apply"),
    NM_ACTION(UIDG_APPLY, DgApplyAction),
    NM_PARAM(UIDG_DIRECT, TYPE_BIT | PFLAG_SAVE),
    NM_NAME(UIDG_DIRECT, u"Direct"),
    NM_MASK(UIDG_DIRECT, WSTYLE_DIRECT),
    NM_STORE(UIDG_DIRECT, TYPE_BIT, WindowNode, Style),
    NM_SET(UIWB_OK, DgOkSet),
    NM_SET(UIWB_CANCEL, DgCancelSet),
    NM_END_NEXT(CLASS_UIW_),

    NM_CLASS(CLASS_UIDV),
    NM_SIZE(sizeof(DialogValueNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_DELETE(DvDelete),
    NM_QUERY(UIDV_VALUE, DvMeta),
    NM_PARAM(UIDV_VALUE, 0),
    NM_NAME(UIDV_VALUE, u"Value"),
    NM_GET(UIDV_VALUE, DvGet),
    NM_SET(UIDV_VALUE, DvSet),
    NM_GET(UIDV_VALUE | PARAM_CHOICES, DvChoices),
    NM_END_NEXT(CLASS_NODE),

    NM_CLASS(CLASS_UIID),
    NM_SIZE(sizeof(InputDialogNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"InputDialog"),
    NM_SLOT(WidgetVtable, Start, InputDialogStart),
    NM_PARAM(UIID_INPUT, TYPE_PARAMREF),
    NM_NAME(UIID_INPUT, u"Input"),
    NM_STORE(UIID_INPUT, TYPE_PARAMREF, InputDialogNode, Input),
    NM_PARAM(UIID_QUERY, TYPE_STRING),
    NM_NAME(UIID_QUERY, u"Query"),
    NM_STORE_DATA(UIID_QUERY, TYPE_STRING),
    NM_PARAM(UIID_HIDEFIELD, TYPE_BOOL),
    NM_STORE_DATA(UIID_HIDEFIELD, TYPE_BOOL),
    NM_PARAM(UIID_ONOK, TYPE_PARAMREF),
    NM_STORE(UIID_ONOK, TYPE_PARAMREF, InputDialogNode, OnOk),
    NM_PARAM(UIID_ONCANCEL, TYPE_PARAMREF),
    NM_STORE(UIID_ONCANCEL, TYPE_PARAMREF, InputDialogNode, OnCancel),
    NM_SET(UIWB_OK, IdOkSet),
    NM_SET(UIWB_CANCEL, IdCancelSet),
    NM_END_NEXT(CLASS_UIDG),

    NM_CLASS(CLASS_UIUR),
    NM_SIZE(sizeof(UrlDialogNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"UrlDialog"),
    NM_PARAM(UIUR_URL, TYPE_STRING),
    NM_NAME(UIUR_URL, u"URL"),
    NM_MAXSIZE(UIUR_URL, FOLDER_PATH_CHARS * sizeof(WChar)),
    NM_SET(UIUR_URL, UrSet),
    NM_PARAM(UIUR_ISPODCAST, TYPE_BOOL | PFLAG_NOTIFY),
    NM_NAME(UIUR_ISPODCAST, u"IsPodcast"),
    NM_STORE(UIUR_ISPODCAST, TYPE_BOOL, UrlDialogNode, IsPodcast),
    NM_END_NEXT(CLASS_UIDG),

    ITEM_EDITOR_CLASS_ENTRIES,

    NM_CLASS(CLASS_UITK),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"tabkey"),
    NM_SLOT(WidgetVtable, Event, TkEvent),
    NM_END(CLASS_UIGD),
};
