// UIHK: hot keys, their matching, registration and command texts.
#include "nuvoui/hotkey.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "framework/param_text.h"
#include "nuvoui/control.h"
#include "nuvoui/desktop.h"
#include "nuvoui/menu.h"
#include "nuvoui/native_window.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"

namespace {

// Finds the hot key a key event belongs to, keeps hot keys registered with their window, and turns
// targets with values into command texts and back. A key event enters through HotKeyMatch, which
// looks up the code with HotKeyFind and pushes the button it finds. Registration runs from
// HotKeysRegister over a window's list to HotKeyRegister; the Window field records where a hot key
// is registered, so that a key change, a deletion or the loss of the list can take it back.
// CommandParams and HotKeyCommandChoices offer commands built by CommandText and CommandLabel, and
// HotKeyBindCommand parses such a text into the button's action and its value or delta.
constexpr int kHkTextChange = 0x98;   // PLAT0098 "Change"

// An unchecked cast: the node must already be known as a hot key, through IsHotKey or because the
// class table called the function.
HotKeyNode* AsHotKey(Node* node) { return reinterpret_cast<HotKeyNode*>(node); }

bool HkUsable(Node* node) {
    return IsHotKey(node) && WidgetHas(node, WFLAG_VISIBLE) && !WidgetHas(node, WFLAG_SKIP);
}

// The list's hot keys in document order (the child list runs the other way).
std::vector<Node*> HkDocumentOrder(Node* list) {
    std::vector<Node*> keys;
    for (Node* c = list ? WidgetFirstChild(list) : nullptr; c; c = WidgetNext(c))
        if (IsHotKey(c))
            keys.insert(keys.begin(), c);
    return keys;
}

// HotKeyMatch asks this so that holding a key down does not flip an on/off target back and forth.
bool HkIsToggle(Node* hotkey) {
    const int type = ControlTargetType(hotkey);
    return type == TYPE_BOOL || type == TYPE_BIT;
}

int HkPush(Node* hotkey) {
    ButtonPush(hotkey);
    return 1;
}

// Native windows keep the all-keys state in a field of their own, other windows in a widget flag.
bool HkAllKeys(Node* window) {
    if (NodeIsA(window, CLASS_UIW_))
        return AsNative(window)->AllKeys != 0;
    return WidgetHas(window, WFLAG_ALLKEYS);
}

// Gives null for a null window, a node that is no mode, or a list of another class, so callers can
// loop over the result after a single null test.
Node* HkList(Node* window) {
    Node* list = window && NodeIsA(window, CLASS_UIMD) ? AsMode(window)->HotKey : nullptr;
    return list && NodeIsA(list, CLASS_UIHK) ? list : nullptr;
}

int HkKeySet(Node* hotkey, int, const void* value, size_t size) {
    uint32_t key = 0;
    if (ParamCopyIn(&key, value, size) != 0)
        return ERR_INVALIDDATA;
    // The old registration is taken back while Key still holds the old code, and the new one is
    // made only after the store, because the window reads the code from the node. A hot key
    // without a Window just stores the key.
    HotKeyNode* h = AsHotKey(hotkey);
    Node* window = h->Window;
    if (window)
        WindowGetVtable(window)->UnregisterHotKey(window, hotkey);
    h->Key = key;
    if (window)
        WindowGetVtable(window)->RegisterHotKey(window, hotkey);
    return 0;
}

int HkChoices(Node* hotkey, int, void* out, size_t size) {
    if (size < sizeof(ChoiceList))
        return ERR_INVALIDDATA;
    return HotKeyCommandChoices(hotkey, static_cast<ChoiceList*>(out));
}

// Set once the class has made its first node: from then on the native window reads and
// registers hot keys through this file.
bool g_hkReady = false;

// Modes and windows under the widget that show the list lose it.
void HkForgetList(Node* widget, Node* list) {
    // Walks the whole subtree, since modes can be nested at any depth.
    for (Node* c = WidgetFirstChild(widget); c; c = WidgetNext(c)) {
        if (NodeIsA(c, CLASS_UIMD) && AsMode(c)->HotKey == list) {
            // Must come before the pointer is cleared: HotKeysUnregister finds the hot keys
            // through the window's HotKey field and would see an empty list afterwards.
            if (NodeIsA(c, CLASS_UIWB))
                HotKeysUnregister(c);
            AsMode(c)->HotKey = nullptr;
        }
        HkForgetList(c, list);
    }
}

// Any node of this class can serve as a list, so each deletion also searches the tree for modes
// that still point to the node; otherwise they would keep a dangling HotKey pointer.
void HkDelete(Node* hotkey) {
    HotKeyNode* h = AsHotKey(hotkey);
    if (h->Window)
        WindowGetVtable(h->Window)->UnregisterHotKey(h->Window, hotkey);
    h->Window = nullptr;
    // The windows that show it as their list lie under the same root: while the desktop itself
    // is being deleted it is no longer found by class, but its children still hang below it.
    Node* root = hotkey;
    while (WidgetParent(root))
        root = WidgetParent(root);
    // A node without a parent has no tree of its own to search, so the desktop is looked up by
    // class instead.
    if (root == hotkey)
        root = NodeFind(CLASS_DESK);
    if (root)
        HkForgetList(root, hotkey);
}

int HkCreate(Node*) {
    g_hkReady = true;
    return 0;
}

// A parameter's display text: its language text, else its name.
void HkParamDisplay(WChar* out, size_t capacity, Node* node, int id) {
    const WChar* text = NodeGetClassString(node, id);
    if (text && *text)
        StrCopy(out, capacity, text);
    else
        NodeParamName(node, id, out, capacity);
}

// Values and Names grow together, so entry i of one belongs to entry i of the other. A value is a
// zero-padded block of HOTKEY_CHOICE_BYTES, which lets it be indexed by a fixed element size,
// while a label takes only its own string length.
void HkAddChoice(ChoiceList* out, const WChar* command, const WChar* label) {
    std::vector<uint8_t> value(HOTKEY_CHOICE_BYTES, 0);
    StrCopy(reinterpret_cast<WChar*>(value.data()), HOTKEY_CHOICE_BYTES / sizeof(WChar), command);
    ArrayAppend(&out->Values, value.data(), value.size(), 0);
    ArrayAppend(&out->Names, label, StrByteSize(label), 0);
}

}  // namespace

bool IsHotKey(Node* node) {
    return node && NodeIsA(node, CLASS_UIHK) && NodeIsA(node, CLASS_UIBT);
}

// Keep is one bit of the widget's Flags chosen by the mask, so WidgetHas with WFLAG_KEEP reads
// what the parameter stores. Cmd has no struct field and is kept as node data.
const NodeMeta HotKeyClassTable[] = {
    NM_CLASS(CLASS_UIHK),
    NM_SIZE(sizeof(HotKeyNode)),
    NM_FLAGS(CFLAG_SAVE | CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"hotkey"),
    NM_CREATE(HkCreate),
    NM_DELETE(HkDelete),
    NM_PARAM(UIHK_KEY, TYPE_INT | ParamUnit(UNIT_HOTKEY) | PFLAG_SAVE | PFLAG_OMITZERO),
    NM_NAME(UIHK_KEY, u"Key"),
    NM_SET(UIHK_KEY, HkKeySet),
    NM_STORE(UIHK_KEY, TYPE_INT, HotKeyNode, Key),
    NM_PARAM(UIHK_KEEP, TYPE_BIT | PFLAG_SAVE),
    NM_NAME(UIHK_KEEP, u"Keep"),
    NM_MASK(UIHK_KEEP, WFLAG_KEEP),
    NM_STORE(UIHK_KEEP, TYPE_BIT, WidgetNode, Flags),
    NM_PARAM(UIHK_CMD, TYPE_STRING | PFLAG_SAVE | PFLAG_OMITZERO),
    NM_NAME(UIHK_CMD, u"Cmd"),
    NM_MAXSIZE(UIHK_CMD, HOTKEY_CMD_CHARS * sizeof(WChar)),
    NM_STORE_DATA(UIHK_CMD, TYPE_STRING),
    NM_GET(UIHK_CMD | PARAM_CHOICES, HkChoices),
    NM_END(CLASS_UIBT),
};

Node* HotKeyFind(Node* list, uint32_t code) {
    // Hot keys with no key assigned hold 0 and would otherwise all match an empty code.
    if (!code)
        return nullptr;
    for (Node* hotkey : HkDocumentOrder(list))
        if (HkUsable(hotkey) && AsHotKey(hotkey)->Key == code)
            return hotkey;
    return nullptr;
}

bool HotKeyMatch(Node* window, int event, const KeyEvent*, uint32_t code, uint32_t other) {
    Node* list = HkList(window);
    Node* hotkey = HotKeyFind(list, code);
    // An auto-repeat first looks for a hold binding under its full code. Failing that it falls
    // back to the plain one, so 0x100041 finds a hot key on 0x41 and pushes it again with each
    // repeat. For a toggle the event is left unconsumed.
    if (!hotkey && (code & HOTKEY_REPEAT)) {
        hotkey = HotKeyFind(list, code & ~HOTKEY_REPEAT);
        if (hotkey && HkIsToggle(hotkey))
            hotkey = nullptr;   // toggles do not repeat
    }
    if (!hotkey)
        return false;
    // This event pushes at once: the press, hold and release logic below applies to key-down and
    // key-up only.
    if (event == WEVENT_HOTKEY)
        return HkPush(hotkey);
    // The hot key found is itself a hold binding. Its flag records that the hold has acted, so the
    // release that follows does not push the plain binding too; a release carrying the hold code
    // is consumed without a push.
    if (AsHotKey(hotkey)->Key & HOTKEY_REPEAT) {
        if (event == WEVENT_KEYDOWN) {
            AsWidget(hotkey)->Flags |= WFLAG_HOLDFIRED;
            return HkPush(hotkey);
        }
        return true;
    }
    // A plain binding: with a hold binding of the same key a short press acts at the release.
    const uint32_t plain = code & ~HOTKEY_REPEAT;
    // The event's second code may have a hold binding of its own, so both codes are checked. An
    // other of 0 is skipped, because adding the repeat bit would turn it into a nonzero code.
    Node* holds[2] = {HotKeyFind(list, plain | HOTKEY_REPEAT),
                      other ? HotKeyFind(list, (other & ~HOTKEY_REPEAT) | HOTKEY_REPEAT) : nullptr};
    const bool held = holds[0] || holds[1];
    // Take bindings on 0x41 and 0x100041. Key-down 0x41 clears the flag and waits. If the release
    // comes next, the plain binding is pushed there. If a repeat 0x100041 comes first, the hold
    // binding is pushed and flagged, and the release is consumed silently. Without a hold binding
    // the push happens at key-down and the release does nothing.
    if (event == WEVENT_KEYDOWN) {
        for (Node* h : holds)
            if (h)
                AsWidget(h)->Flags &= ~WFLAG_HOLDFIRED;
        return held ? true : HkPush(hotkey);
    }
    if (!held)
        return true;
    for (Node* h : holds)
        if (h && WidgetHas(h, WFLAG_HOLDFIRED))
            return true;
    return HkPush(hotkey);
}

void HotKeyRegister(Node* hotkey, Node* window, int id, int state) {
    HotKeyNode* h = AsHotKey(hotkey);
    if (window) {
        const KeyEvent key{h->Key, 0};
        const bool keep = WidgetHas(hotkey, WFLAG_KEEP);
        // Clearing window here means "do not register". A Keep hot key in state -1 skips the test
        // and stays registered even in all-keys mode. All others need state 1, no all-keys mode
        // and a key the window does not use for navigation; states 0 and -1 therefore drop an
        // ordinary hot key.
        if ((state >= 0 || !keep) &&
            (HkAllKeys(window) || state < 1 || WindowGetVtable(window)->IsNavigationKey(window, &key)))
            window = nullptr;
    }
    // An existing registration is taken back before Window and Id change, since it was made with
    // the old pair. With the same window and id this is skipped, and RegisterHotKey below is
    // simply called again.
    if (window != h->Window || id != h->Id) {
        if (h->Window)
            WindowGetVtable(h->Window)->UnregisterHotKey(h->Window, hotkey);
        h->Window = window;
        h->Id = id;
    }
    if (window)
        WindowGetVtable(window)->RegisterHotKey(window, hotkey);
}

void HotKeysRegister(Node* window, int state) {
    if (!window || !NodeIsA(window, CLASS_UIWB))
        return;
    // The state is stored and WindowUpdateAllKeys called ahead of the loop, because HotKeyRegister
    // tests the all-keys state for each hot key.
    AsWindow(window)->HotKeyState = state;
    WindowUpdateAllKeys(window);
    int position = 0;
    // Ids follow the child list, not document order, and count hot keys only: of three hot keys
    // the last in the document gets 1000 and the first 1002. Hidden and skipped ones take an id
    // too.
    for (Node* c = HkList(window) ? WidgetFirstChild(HkList(window)) : nullptr; c; c = WidgetNext(c))
        if (IsHotKey(c))
            HotKeyRegister(c, window, 1000 + position++, state);
}

bool HotKeyReadFields(Node* hotkey, HotKeyFields* out) {
    if (!g_hkReady || !IsHotKey(hotkey))
        return false;
    out->Id = AsHotKey(hotkey)->Id;
    out->Key = AsHotKey(hotkey)->Key;
    return true;
}

void HotKeysRegisterWhenReady(Node* window, int state) {
    if (g_hkReady)
        HotKeysRegister(window, state);
}

void HotKeysUnregister(Node* window) {
    // Goes by each hot key's own Window field, so one that is not registered is passed over and a
    // second call does nothing.
    for (Node* c = HkList(window) ? WidgetFirstChild(HkList(window)) : nullptr; c; c = WidgetNext(c)) {
        if (!IsHotKey(c) || !AsHotKey(c)->Window)
            continue;
        WindowGetVtable(AsHotKey(c)->Window)->UnregisterHotKey(AsHotKey(c)->Window, c);
        AsHotKey(c)->Window = nullptr;
    }
}

// --- Commands ---

void CommandText(WChar* out, size_t capacity, const ParamRef& target, uint32_t type,
                 const void* value, const void* delta, size_t size) {
    if (!out || !capacity)
        return;
    // The output is emptied first, so the early return for a target without a node leaves a valid
    // empty string.
    out[0] = 0;
    if (!target.Target)
        return;
    ParamRefToText(out, capacity, &target);
    if ((type & TYPE_MASK) == TYPE_EVENT)
        return;
    WChar text[HOTKEY_CMD_CHARS] = {};
    const uint32_t textType = type & ~PFLAG_OMITZERO;
    // A delta wins over a value. With a delta of 10 the text ends in "+=10", with a value of 5 in
    // "=5". A delta that gives no text falls through to the value, whereas a value that converts
    // to empty text still gets its "=".
    if (delta && ParamToText(text, HOTKEY_CMD_CHARS, delta, size, textType) && text[0]) {
        StrConcat(out, capacity, u"+=");
        StrConcat(out, capacity, text);
    } else if (value && ParamToText(text, HOTKEY_CMD_CHARS, value, size, textType)) {
        StrConcat(out, capacity, u"=");
        StrConcat(out, capacity, text);
    }
}

void CommandLabel(WChar* out, size_t capacity, Node* node, int id, uint32_t type,
                  const void* value, const void* delta, size_t size) {
    if (!out || !capacity)
        return;
    out[0] = 0;
    WChar prefix[HOTKEY_CMD_CHARS] = {};
    if (ParamTypeUnit(type) == UNIT_CHOICES) {
        StrCopy(prefix, HOTKEY_CMD_CHARS, LangGetText(CLASS_PLAT, kHkTextChange));
    } else if (delta) {
        // Only an int delta is inspected for its sign; for other types step stays 0 and no plus is
        // added. A delta of 10 thus gives "+10" before the display text, while -2 brings its own
        // minus from ParamToText.
        int step = 0;
        if ((type & TYPE_MASK) == TYPE_INT && size >= sizeof(int))
            memcpy(&step, delta, sizeof(int));
        if (step > 0)
            StrCopy(prefix, HOTKEY_CMD_CHARS, u"+");
        WChar text[64] = {};
        ParamToText(text, 64, delta, size, type & ~PFLAG_OMITZERO);
        StrConcat(prefix, HOTKEY_CMD_CHARS, text);
    } else if (value) {
        ParamToText(prefix, HOTKEY_CMD_CHARS, value, size, type & ~PFLAG_OMITZERO);
    }
    WChar display[HOTKEY_CMD_CHARS] = {};
    HkParamDisplay(display, HOTKEY_CMD_CHARS, node, id);
    if (prefix[0]) {
        StrCopy(out, capacity, prefix);
        StrConcat(out, capacity, u" ");
    }
    StrConcat(out, capacity, display);
}

void CommandParams(Node* node, ChoiceList* out) {
    if (!node)
        return;
    Array descs{};
    NodeListParams(node, &descs);
    for (const ParamDesc& d : std::vector<ParamDesc>(ArrayBegin<ParamDesc>(&descs), ArrayEnd<ParamDesc>(&descs))) {
        if (!(d.Type & PFLAG_COMMAND))
            continue;
        const ParamRef ref{node, d.Id};
        WChar command[HOTKEY_CHOICE_BYTES / sizeof(WChar)] = {};
        WChar label[HOTKEY_CHOICE_BYTES / sizeof(WChar)] = {};
        const int low = int(intptr_t(NodeGetMeta(node, d.Id, META_MIN)));
        const int high = int(intptr_t(NodeGetMeta(node, d.Id, META_MAX)));
        // An int whose minimum lies below its maximum yields five choices: the steps +2, -2, +10
        // and -10, then the plain command. Enumerations are left out, as stepping them by a number
        // makes no sense in a label that reads "Change".
        if ((d.Type & TYPE_MASK) == TYPE_INT && ParamTypeUnit(d.Type) != UNIT_CHOICES && low < high) {
            for (int step : {2, -2, 10, -10}) {
                CommandText(command, HOTKEY_CHOICE_BYTES / sizeof(WChar), ref, d.Type, nullptr, &step, sizeof(step));
                CommandLabel(label, HOTKEY_CHOICE_BYTES / sizeof(WChar), node, d.Id, d.Type, nullptr, &step, sizeof(step));
                HkAddChoice(out, command, label);
            }
        }
        // TYPE_EVENT makes CommandText stop after the target, whatever the parameter's real type.
        // The label still gets the real type, so that an enumeration is named as a change.
        CommandText(command, HOTKEY_CHOICE_BYTES / sizeof(WChar), ref, TYPE_EVENT, nullptr, nullptr, 0);
        CommandLabel(label, HOTKEY_CHOICE_BYTES / sizeof(WChar), node, d.Id, d.Type, nullptr, nullptr, 0);
        HkAddChoice(out, command, label);
    }
    ArrayFree(&descs);
}

namespace {

// The text of an item among the menu's items (depth first) that sets the window's mode to
// mode; false without one.
bool HkModeMenuText(Node* menu, Node* app, Node* mode, WChar* out, size_t capacity) {
    for (Node* item = menu ? WidgetFirstChild(menu) : nullptr; item; item = WidgetNext(item)) {
        if (!IsMenuItem(item))
            continue;
        const ParamRef& target = AsControl(item)->Target;
        Node* value = nullptr;
        // An item counts only if it targets this window's mode parameter, its value can be read
        // and equals the mode, and it has a nonempty text. Otherwise the search goes on into its
        // submenu.
        if (target.Target == app && target.Id == UIWB_MODE && ButtonValue(item, 0, &value, sizeof(value)) == 0 &&
            value == mode && MenuItemText(item, out, capacity, 0) > 0)
            return true;
        if (HkModeMenuText(item, app, mode, out, capacity))
            return true;
    }
    return false;
}

// A mode's label: what the window's menus call it, else its name.
void HkModeLabel(Node* app, Node* mode, const WChar* name, WChar* out, size_t capacity) {
    for (Node* c = WidgetFirstChild(app); c; c = WidgetNext(c)) {
        if (!WindowIsModeChild(app, c))
            continue;
        // The first match wins, with Menu tried before SoftMenu in each mode child.
        for (Node* menu : {AsMode(c)->Menu, AsMode(c)->SoftMenu})
            if (HkModeMenuText(menu, app, mode, out, capacity))
                return;
    }
    StrCopy(out, capacity, name);
}

}  // namespace

int HotKeyCommandChoices(Node* hotkey, ChoiceList* out) {
    // The choices come in four groups: the application window's own commands, its public modes,
    // the public windows directly under the desktop as popups, and the commands of singleton
    // nodes.
    out->ElementSize = int(HOTKEY_CHOICE_BYTES);
    Context* ctx = NodeGetContext(hotkey);
    Node* desktop = NodeFind(CLASS_DESK);
    Node* app = desktop && NodeIsA(desktop, CLASS_UDSK) ? AsDesktop(desktop)->AppWindow : nullptr;
    if (!app && desktop)
        app = WidgetFindByClass(desktop, CLASS_UIAP);
    WChar command[HOTKEY_CHOICE_BYTES / sizeof(WChar)] = {};
    WChar label[HOTKEY_CHOICE_BYTES / sizeof(WChar)] = {};
    if (app) {
        CommandParams(app, out);
        for (Node* c = WidgetFirstChild(app); c; c = WidgetNext(c)) {
            if (!WindowIsModeChild(app, c) || !WidgetHas(c, MODE_PUBLIC))
                continue;
            WChar name[NODE_PATH_ELEMENT_CAPACITY] = {};
            NodeGet(c, UIGD_NAME, name, sizeof(name));
            // A mode without a name cannot be written as "target=name", so it is not offered.
            if (!name[0])
                continue;
            const ParamRef ref{app, UIWB_MODE};
            ParamRefToText(command, HOTKEY_CHOICE_BYTES / sizeof(WChar), &ref);
            StrConcat(command, HOTKEY_CHOICE_BYTES / sizeof(WChar), u"=");
            StrConcat(command, HOTKEY_CHOICE_BYTES / sizeof(WChar), name);
            HkModeLabel(app, c, name, label, HOTKEY_CHOICE_BYTES / sizeof(WChar));
            HkAddChoice(out, command, label);
        }
    }
    for (Node* c = desktop ? WidgetFirstChild(desktop) : nullptr; c; c = WidgetNext(c)) {
        if (c == app || !NodeIsA(c, CLASS_UIWB) || !WidgetHas(c, MODE_PUBLIC))
            continue;
        const ParamRef ref{c, UIWB_POPUP};
        CommandText(command, HOTKEY_CHOICE_BYTES / sizeof(WChar), ref, TYPE_EVENT, nullptr, nullptr, 0);
        CommandLabel(label, HOTKEY_CHOICE_BYTES / sizeof(WChar), c, UIWB_POPUP, TYPE_EVENT, nullptr, nullptr, 0);
        HkAddChoice(out, command, label);
    }
    Array classes{};
    ClassListDerived(ContextNode(ctx), &classes, CLASS_NODE);
    for (size_t i = 0; i < ArrayCount<FourCC>(&classes); ++i) {
        const FourCC id = ArrayBegin<FourCC>(&classes)[i];
        NodeClass* cls = ClassFind(ctx, id);
        if (!cls || !(cls->Flags & CFLAG_SINGLETON))
            continue;
        // Comparing the exact class id keeps a node found under another class's id from being
        // listed again there.
        Node* node = ContextFindNode(ctx, id);
        if (node && NodeGetClassId(node) == id)
            CommandParams(node, out);
    }
    ArrayFree(&classes);
    return 0;
}

// Works in two directions: an empty Cmd is composed from the action the button already has, any
// other Cmd replaces that action. NodeSet calls run in dependency order, action first, because the
// type of the value follows from the target.
void HotKeyBindCommand(Node* hotkey, Node* window) {
    if (!IsHotKey(hotkey))
        return;
    WChar cmd[HOTKEY_CMD_CHARS] = {};
    NodeGet(hotkey, UIHK_CMD, cmd, sizeof(cmd));
    ControlNode* c = AsControl(hotkey);
    if (!cmd[0]) {
        // Written from what the skin gave: Action with its Value or Delta.
        const size_t size = ButtonValueSize(hotkey);
        const int type = ControlTargetType(hotkey);
        // The extra WChar of zeros keeps a text value terminated even when it fills all of size.
        std::vector<uint8_t> value(size + sizeof(WChar), 0), delta(size + sizeof(WChar), 0);
        const bool hasDelta = type && NodeDataGet(hotkey, UIBT_DELTA, type, delta.data(), size) == 0 &&
                              NodeDataFind(hotkey, UIBT_DELTA, type);
        // A cycling button has no fixed value to write, so its command is the bare target.
        const bool hasValue = type && WidgetHas(hotkey, WFLAG_VALUEGIVEN) && !WidgetHas(hotkey, WFLAG_CYCLE) &&
                              NodeDataGet(hotkey, UIBT_VALUE, type, value.data(), size) == 0;
        CommandText(cmd, HOTKEY_CMD_CHARS, c->Target, c->TargetType, hasValue ? value.data() : nullptr,
                    hasDelta ? delta.data() : nullptr, size);
        if (cmd[0])
            NodeSet(hotkey, UIHK_CMD, cmd, StrByteSize(cmd));
        return;
    }
    // "target", "target=value" or "target+=delta".
    WChar* equals = nullptr;
    for (WChar* p = cmd; *p && !equals; ++p)
        if (*p == u'=')
            equals = p;
    bool isDelta = false;
    const WChar* argument = nullptr;
    if (equals) {
        // For "audio.volume+=10" the cut falls on the plus, leaving "audio.volume" and the
        // argument "10". For "main.mode=browser" it falls on the equals sign. The test equals >
        // cmd guards the read before it when the text starts with "=".
        isDelta = equals > cmd && equals[-1] == u'+';
        argument = equals + 1;
        (isDelta ? equals[-1] : equals[0]) = 0;
    }
    // What an earlier command (or the settings) left is dropped: this one says it all.
    if (const int old = ControlTargetType(hotkey)) {
        NodeDataRemove(hotkey, UIBT_VALUE, old);
        NodeDataRemove(hotkey, UIBT_DELTA, old);
    }
    AsWidget(hotkey)->Flags &= ~(WFLAG_CYCLE | WFLAG_VALUEGIVEN);
    ParamTextContext context{};
    context.Current = window;
    ParamTextContextIndexNodes(&context, NodeGetContext(hotkey));
    ParamRef ref{};
    // An unresolvable target becomes an empty reference, which is still set below so that the
    // previous action does not survive.
    if (!ParamFromText(&ref, sizeof(ref), TYPE_PARAMREF, &context, cmd))
        ref = ParamRef{};
    ParamTextContextFree(&context);
    NodeSet(hotkey, UICO_ACTION, &ref, sizeof(ref));
    // c points into the node itself, so this reads the target and type as they stand after the
    // NodeSet above.
    if (!c->Target.Target || !c->TargetType)
        return;
    // An enumeration is always bound as a cycle, and an argument after "=" is ignored.
    if (ParamTypeUnit(c->TargetType) == UNIT_CHOICES) {
        NodeSetInt(hotkey, UIBT_CYCLE, 1);
        return;
    }
    if (!argument)
        return;
    const size_t size = ButtonValueSize(hotkey);
    std::vector<uint8_t> value(size + sizeof(WChar), 0);
    ParamTextContext valueContext{};
    ParamTextContextSetParam(&valueContext, c->Target.Target, c->Target.Id, c->TargetType);
    // An argument that does not parse is stored as zero or empty text; partly written bytes are
    // wiped first.
    if (!ParamFromText(value.data(), size, c->TargetType, &valueContext, argument))
        std::fill(value.begin(), value.end(), uint8_t(0));
    ParamTextContextFree(&valueContext);
    const int type = ControlTargetType(hotkey);
    // Text is stored at its actual string length, other types at their full size.
    const size_t length = ParamTypeIsText(type) ? StrByteSize(reinterpret_cast<const WChar*>(value.data())) : size;
    NodeSet(hotkey, isDelta ? UIBT_DELTA : UIBT_VALUE, value.data(), length);
}
