// UIHL, the hot-key list, and UIHC, the hot-key capture.
#include "nuvoui/hotkey_list.h"

#include <algorithm>
#include <cstring>

#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "framework/param_text.h"
#include "nuvoui/hotkey.h"
#include "nuvoui/native_window.h"
#include "nuvoui/style.h"
#include "nuvoui/timer.h"
#include "platform/platform_init.h"
#include "runtime/errors.h"
#include "runtime/str.h"
#include "runtime/value_text.h"

namespace {

// --- The list ---

constexpr size_t kHlKeyChars = 64;

// Shows a group of hot keys as a two-column list, key and command, and captures new keys from the
// keyboard. Rows are computed from the group's visible hot keys on demand, so after a change
// HotKeyListUpdate must recount them. The Key, Cmd and KeyName parameters all act on the current
// row, which is how dialogs edit a hot key through the list. Adding creates the hot key first,
// then runs the key dialog and the command dialog in turn, and removes it again if either does not
// end in OK. The capture control collects key events, writes the key to its target and sends OK to
// its window.
bool HlRowKey(Node* node) {
    return IsHotKey(node) && WidgetHas(node, WFLAG_VISIBLE) && !WidgetHas(node, WFLAG_SKIP);
}

Node* HlCurrent(Node* list) { return HotKeyListItem(list, AsList(list)->Current); }

// Without a current row this reports success and leaves out untouched, so a caller should set a
// default first, as HlKeyNameGet does.
int HlKeyGet(Node* list, int, void* out, size_t size) {
    if (Node* hotkey = HlCurrent(list))
        return NodeGet(hotkey, UIHK_KEY, out, size);
    return 0;
}

int HlKeySet(Node* list, int, const void* in, size_t size) {
    Node* hotkey = HlCurrent(list);
    if (!hotkey)
        return 0;
    const int r = NodeSet(hotkey, UIHK_KEY, in, size);
    // KeyName is computed from the key, so its watchers have to be told here.
    NodeNotify(list, UIHL_KEYNAME);
    ListRepaintRow(list, AsList(list)->Current);
    return r;
}

int HlCmdGet(Node* list, int, void* out, size_t size) {
    if (Node* hotkey = HlCurrent(list))
        return NodeGet(hotkey, UIHK_CMD, out, size);
    return 0;
}

int HlCmdSet(Node* list, int, const void* in, size_t size) {
    Node* hotkey = HlCurrent(list);
    if (!hotkey)
        return 0;
    const int r = NodeSet(hotkey, UIHK_CMD, in, size);
    // Storing the text alone would leave the button's old action in force; the bind resolves the
    // new text from Base. An empty text is filled in again from the action the hot key already
    // has.
    HotKeyBindCommand(hotkey, AsHotKeyList(list)->Base);
    ListRepaintRow(list, AsList(list)->Current);
    return r;
}

int HlCmdChoices(Node* list, int, void* out, size_t size) {
    if (Node* hotkey = HlCurrent(list))
        return NodeGet(hotkey, UIHK_CMD | PARAM_CHOICES, out, size);
    return 0;
}

int HlKeyNameGet(Node* list, int, void* out, size_t size) {
    // There must be room for at least the terminator, which is written before the key is looked
    // at.
    if (size < sizeof(WChar))
        return ERR_INVALIDDATA;
    uint32_t key = 0;
    NodeGet(list, UIHL_KEY, &key, sizeof(key));
    WChar* text = static_cast<WChar*>(out);
    text[0] = 0;
    if (key)
        HotKeyToText(text, size / sizeof(WChar), key, 0);
    return 0;
}

// The current row is resolved before deleting and the rows are counted afterwards, so the list
// does not keep a row for a hot key that is gone.
void HlDeleteCurrent(Node* list) {
    if (Node* hotkey = HlCurrent(list))
        NodeDelete(hotkey);
    HotKeyListUpdate(list);
}

// Second step of adding. Any result but OK discards the new hot key, which is still the current
// row.
void HlCmdResult(void* user, Node*, int result) {
    Node* list = static_cast<Node*>(user);
    if (result != UIWB_OK)
        HlDeleteCurrent(list);
    else
        HotKeyListUpdate(list);
}

// First step of adding: OK leads on to the command dialog, with HlCmdResult as the next step.
void HlKeyResult(void* user, Node*, int result) {
    Node* list = static_cast<Node*>(user);
    if (result == UIWB_OK)
        HotKeyListOpenDialog(list, AsHotKeyList(list)->DlgCmd, HlCmdResult);
    else
        HlDeleteCurrent(list);
}

int HlAdd(Node* list) {
    HotKeyListNode* l = AsHotKeyList(list);
    if (!l->Group || !WidgetCreateChild(l->Group, nullptr, CLASS_UIHK))
        return ERR_OUTOFMEMORY;
    HotKeyListUpdate(list);
    // The new hot key is last in document order and so takes the last row. It must be current
    // before the dialog opens, since the dialog and both result handlers reach it through the
    // current row.
    ListSetCurrent(list, l->List.Rows - 1, 1);
    HotKeyListOpenDialog(list, l->DlgKey, HlKeyResult);
    return 0;
}

int HlDelete(Node* list) {
    HlDeleteCurrent(list);
    return 0;
}

int HlModifyKey(Node* list) {
    HotKeyListOpenDialog(list, AsHotKeyList(list)->DlgKey, nullptr);
    return 0;
}

int HlModifyCmd(Node* list) {
    HotKeyListOpenDialog(list, AsHotKeyList(list)->DlgCmd, nullptr);
    return 0;
}

// Before the start there is nothing to refresh, because HlStart counts the rows itself.
int HlGroupChanged(Node* list) {
    if (WidgetHas(list, WFLAG_STARTED))
        HotKeyListUpdate(list);
    return 0;
}

// The keys' column: four rows' heights, or wider where a key's name needs it, with a row's
// height between the widest name and the commands.
int HlColumnWidth(Node* list, int column, int, Node* style) {
    if (column != 0)
        return 0;
    const ListNode* l = AsList(list);
    // With a row height of 20 and a margin of 2 the column starts at 80. A name 70 wide needs 70 +
    // 8 + 20 = 98 and widens it, while one 40 wide needs 68 and does not. The sums are 64-bit and
    // capped at INT32_MAX on return.
    int64_t width = 4 * int64_t(l->RowHeight);
    if (!style)
        style = l->ListStyle;
    for (int row = 0; style && row < l->Rows; ++row) {
        Node* hotkey = HotKeyListItem(list, row);
        const uint32_t key = hotkey ? reinterpret_cast<HotKeyNode*>(hotkey)->Key : 0;
        WChar text[kHlKeyChars] = {};
        StyleTextSize size{};
        // The comma operator fills text before it is measured; a row without a key or with a
        // failed measurement does not affect the width.
        if (key && (HotKeyToText(text, kHlKeyChars, key, 0), StyleMeasureText(style, text, &size) == 0))
            width = std::max<int64_t>(width, int64_t(size.Width) + 4 * int64_t(l->Margin) + l->RowHeight);
    }
    return int(std::min<int64_t>(width, INT32_MAX));
}

Node* HlGetCell(Node* list, int row, int column, WChar* text, size_t capacity) {
    if (!text || !capacity)
        return nullptr;
    text[0] = 0;
    Node* hotkey = HotKeyListItem(list, row);
    if (!hotkey)
        return nullptr;
    if (column == 0) {
        if (const uint32_t key = reinterpret_cast<HotKeyNode*>(hotkey)->Key)
            HotKeyToText(text, capacity, key, 0);
    } else {
        // The capacity is given in bytes here, and the last character is forced to zero so that a
        // command cut to fit is still terminated.
        NodeGet(hotkey, UIHK_CMD, text, capacity * sizeof(WChar));
        text[capacity - 1] = 0;
    }
    return nullptr;
}

void HlActivate(Node* list, int row) {
    // The dialog works on the current row, so the activated row has to be made current first.
    ListSetCurrent(list, row, 1);
    HotKeyListOpenDialog(list, AsHotKeyList(list)->DlgCmd, nullptr);
}

int HlStart(Node* list) {
    // Columns and rows are set before the base class starts, so its Start already sees the final
    // layout.
    AsList(list)->Columns = 2;
    HotKeyListUpdate(list);
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(list, CLASS_UIHL))->Start(list);
}

// --- The capture ---

const WidgetVtable* HcSuper(Node* capture) {
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(capture, CLASS_UIHC));
}

void HcTimer(Node* capture, Node*) { HotKeyCaptureCommit(capture); }

// The soft keys stay soft keys where the shell's menu bar takes them.
bool HcSoftKeyPasses(Node* capture, uint32_t code) {
    // The low 16 bits are compared, so modifier and repeat bits do not matter. The key passes only
    // in a native window with a menu bar on a Pocket PC or Smartphone platform; elsewhere F1 and
    // F2 can be captured like other keys.
    const uint32_t key = code & 0xFFFF;
    if (key != KEY_F1 && key != KEY_F1 + 1)
        return false;
    Node* window = WidgetFindWindow(capture);
    if (!window || !NodeIsA(window, CLASS_UIW_) || !AsNative(window)->MenuBar)
        return false;
    const uint32_t platform = NodeGetContext(capture)->Platform.Type;
    return platform == PLATFORM_TYPE_POCKETPC || platform == PLATFORM_TYPE_SMARTPHONE;
}

// Clears the keys of an earlier run; otherwise the first key pressed would be taken as a second
// one.
int HcStart(Node* capture) {
    HotKeyCaptureNode* h = AsHotKeyCapture(capture);
    h->FirstKey = 0;
    h->SecondKey = 0;
    return HcSuper(capture)->Start(capture);
}

}  // namespace

Node* HotKeyListItem(Node* list, int row) {
    Node* group = AsHotKeyList(list)->Group;
    if (!group || row < 0)
        return nullptr;
    // Document order is the child list's reverse: row r is the r-th from its end.
    const int count = HotKeyListCount(list);
    if (row >= count)
        return nullptr;
    // With three shown hot keys, row 0 gives index 2 and so the third match from the head of the
    // child list. The index drops only at nodes that pass HlRowKey, the same test HotKeyListCount
    // uses, which keeps rows and count in step.
    int index = count - 1 - row;
    for (Node* c = WidgetFirstChild(group); c; c = WidgetNext(c))
        if (HlRowKey(c) && index-- == 0)
            return c;
    return nullptr;
}

int HotKeyListCount(Node* list) {
    int count = 0;
    Node* group = AsHotKeyList(list)->Group;
    for (Node* c = group ? WidgetFirstChild(group) : nullptr; c; c = WidgetNext(c))
        if (HlRowKey(c))
            ++count;
    return count;
}

void HotKeyListUpdate(Node* list) { ListSetRows(list, HotKeyListCount(list)); }

void HotKeyListOpenDialog(Node* list, Node* dialog, WindowCloseFn result) {
    if (!dialog || !NodeIsA(dialog, CLASS_UIWB))
        return;
    if (result) {
        // The list travels as the callback's user pointer, which HlKeyResult and HlCmdResult cast
        // back. It is set before the dialog runs so that it is in place when the dialog closes.
        const WindowCloseCallback callback{result, list};
        NodeSet(dialog, UIWB_CLOSECALLBACK, &callback, sizeof(callback));
    }
    WindowRun(dialog, WidgetFindWindow(list));
}

// The key is written before OK is sent, because OK can end the dialog and start the next step,
// which relies on the stored key. With no target bound, OK is sent all the same.
void HotKeyCaptureCommit(Node* capture) {
    HotKeyCaptureNode* h = AsHotKeyCapture(capture);
    const ControlNode* c = AsControl(capture);
    if (c->Target.Target && c->TargetType)
        NodeSet(c->Target.Target, c->Target.Id, &h->FirstKey, sizeof(h->FirstKey));
    if (Node* window = WidgetFindWindow(capture); window && window != capture)
        NodeSet(window, UIWB_OK, nullptr, 0);
}

int HotKeyCaptureEvent(Node* capture, int event, intptr_t arg, void* extra) {
    // All-keys mode lasts as long as the focus. Hot keys are not registered for an active window
    // in that mode, so a combination already in use can reach the capture.
    if (event == WEVENT_FOCUS) {
        if (Node* window = WidgetFindWindow(capture); window && window != capture)
            NodeSetInt(window, UIWB_ALLKEYS, arg != 0);
        return HcSuper(capture)->Event(capture, event, arg, extra);
    }
    if ((event != WEVENT_KEYUP && event != WEVENT_KEYDOWN && event != WEVENT_HOTKEY) || !arg)
        return HcSuper(capture)->Event(capture, event, arg, extra);
    const auto* key = reinterpret_cast<const KeyEvent*>(arg);
    const uint32_t code = key->Action ? key->Action : key->Key;
    // A modifier on its own is no hot key, so it goes to the base class and the capture waits for
    // the key pressed with it.
    if (KeyEventIsModifier(key) || (code & 0xFFFF) == HOTKEY_CAPTURE_PASS || HcSoftKeyPasses(capture, code))
        return HcSuper(capture)->Event(capture, event, arg, extra);
    HotKeyCaptureNode* h = AsHotKeyCapture(capture);
    // The repeat bit is ignored in telling keys apart. Holding a key sends 0x41 and then 0x100041,
    // and the second replaces the first in FirstKey, so a long press is recorded as a hold
    // binding. A different key goes to SecondKey.
    if (event != WEVENT_KEYUP) {
        if (h->FirstKey && (code & ~HOTKEY_REPEAT) != (h->FirstKey & ~HOTKEY_REPEAT))
            h->SecondKey = code;
        else
            h->FirstKey = code;
    }
    if (event == WEVENT_KEYDOWN)
        return 0;
    // Reached on key-up and also on WEVENT_HOTKEY, which thus counts as press and release in one.
    // Only the low 16 bits are compared, as the modifiers may have been let go before the key.
    // Releasing the first key starts a timer that leaves time for a second; releasing the second
    // commits at once.
    if (h->FirstKey && (code & 0xFFFF) == (h->FirstKey & 0xFFFF)) {
        if (Node* timer = WidgetGetTimer(capture, HcTimer))
            TimerStart(timer, HOTKEY_CAPTURE_TICKS);
    } else if (h->SecondKey && (code & 0xFFFF) == (h->SecondKey & 0xFFFF)) {
        HotKeyCaptureCommit(capture);
    }
    return 0;
}

// PFLAG_COMMAND is the flag by which CommandParams picks the parameters it offers as commands.
#define UIHL_COMMAND(id, name, fn) \
    NM_PARAM(id, TYPE_EVENT | PFLAG_COMMAND), NM_NAME(id, name), NM_ACTION(id, fn)
#define UIHL_NODE(id, name, cls, field)                                                        \
    NM_PARAM(id, TYPE_NODE | PFLAG_SAVE), NM_NAME(id, name), NM_CLASSFILTER(id, cls),          \
        NM_STORE(id, TYPE_NODE, HotKeyListNode, field)

// KeyName is read-only and derived from Key, whose setter sends its notification. List has a
// change handler because another group means other rows.
const NodeMeta HotKeyListClassTable[] = {
    NM_CLASS(CLASS_UIHL),
    NM_SIZE(sizeof(HotKeyListNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"hotkeylist"),
    NM_SLOT(WidgetVtable, Start, HlStart),
    NM_SLOT(ListVtable, ColumnWidth, HlColumnWidth),
    NM_SLOT(ListVtable, GetCell, HlGetCell),
    NM_SLOT(ListVtable, Activate, HlActivate),
    UIHL_NODE(UIHL_LIST, u"List", CLASS_UIHK, Group),
    NM_ONCHANGE(UIHL_LIST, HlGroupChanged),
    UIHL_NODE(UIHL_LISTBASE, u"ListBase", CLASS_UIWB, Base),
    UIHL_NODE(UIHL_DLGKEY, u"DlgKey", CLASS_UIWB, DlgKey),
    UIHL_NODE(UIHL_DLGCMD, u"DlgCmd", CLASS_UIWB, DlgCmd),
    NM_PARAM(UIHL_KEY, TYPE_INT | ParamUnit(UNIT_HOTKEY)),
    NM_NAME(UIHL_KEY, u"Key"),
    NM_GET(UIHL_KEY, HlKeyGet),
    NM_SET(UIHL_KEY, HlKeySet),
    NM_PARAM(UIHL_KEYNAME, TYPE_STRING | PFLAG_READONLY | PFLAG_NOTIFY),
    NM_NAME(UIHL_KEYNAME, u"KeyName"),
    NM_MAXSIZE(UIHL_KEYNAME, 64 * sizeof(WChar)),
    NM_GET(UIHL_KEYNAME, HlKeyNameGet),
    NM_PARAM(UIHL_CMD, TYPE_STRING | ParamUnit(UNIT_CHOICES)),
    NM_NAME(UIHL_CMD, u"Cmd"),
    NM_MAXSIZE(UIHL_CMD, HOTKEY_CMD_CHARS * sizeof(WChar)),
    NM_GET(UIHL_CMD, HlCmdGet),
    NM_SET(UIHL_CMD, HlCmdSet),
    NM_GET(UIHL_CMD | PARAM_CHOICES, HlCmdChoices),
    UIHL_COMMAND(UIHL_ADD, u"Add", HlAdd),
    UIHL_COMMAND(UIHL_DELETE, u"Delete", HlDelete),
    UIHL_COMMAND(UIHL_MODIFYKEY, u"ModifyKey", HlModifyKey),
    UIHL_COMMAND(UIHL_MODIFYCMD, u"ModifyCmd", HlModifyCmd),
    NM_END(CLASS_UILV),
};

// The base class supplies the target that HotKeyCaptureCommit writes to; only event handling and
// the start are replaced here.
const NodeMeta HotKeyCaptureClassTable[] = {
    NM_CLASS(CLASS_UIHC),
    NM_SIZE(sizeof(HotKeyCaptureNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"hotkeycapture"),
    NM_SLOT(WidgetVtable, Event, HotKeyCaptureEvent),
    NM_SLOT(WidgetVtable, Start, HcStart),
    NM_END(CLASS_UICO),
};
