// UIHL, the hot-key list: a list view over the hot keys of one hot-key group, a row each with
// the key's text and the command, and the commands that edit them (New, Modify Key, Modify
// Action, Remove) through a key dialog and a command dialog. A new hot key survives only when
// both dialogs end with OK.
//
// UIHC, the hot-key capture: a control bound to a key-code parameter that records the next key
// pressed (a second key pressed while the first is held commits the first at once; a key held
// until it repeats is recorded with the Hold bit) and closes its window with OK.
#pragma once

#include <cstdint>

#include "nuvoui/list_view.h"
#include "nuvoui/window_base.h"

inline constexpr FourCC CLASS_UIHL = FCC("UIHL");
inline constexpr FourCC CLASS_UIHC = FCC("UIHC");

enum : int {
    UIHL_LIST = 0x300,        // node UIHK: the hot-key group listed
    UIHL_KEY = 0x301,         // int, hot-key text unit: the current row's key code
    UIHL_CMD = 0x302,         // text: the current row's command; choices the command list
    UIHL_ADD = 0x303,         // command
    UIHL_DELETE = 0x304,      // command
    UIHL_MODIFYKEY = 0x305,   // command
    UIHL_MODIFYCMD = 0x306,   // command
    UIHL_DLGKEY = 0x309,      // node UIDG: the key dialog
    UIHL_DLGCMD = 0x30A,      // node UIDG: the command dialog
    UIHL_LISTBASE = 0x30B,    // node UIW_: the window commands are resolved against
    UIHL_KEYNAME = 0x30C,     // text, read-only, notifies: the text of Key
};

// The period from releasing the first key to the capture's commit (0.2 s).
inline constexpr int32_t HOTKEY_CAPTURE_TICKS = 3276;
// Codes whose low 16 bits are this one pass the capture by.
inline constexpr uint32_t HOTKEY_CAPTURE_PASS = 134;

struct HotKeyListNode {
    ListNode List;
    Node* Group;      // List
    Node* Base;       // ListBase
    Node* DlgKey;
    Node* DlgCmd;
};

struct HotKeyCaptureNode {
    ControlNode Control;
    uint32_t FirstKey;    // 0 = none
    uint32_t SecondKey;
};

extern const NodeMeta HotKeyListClassTable[];      // UIHL
extern const NodeMeta HotKeyCaptureClassTable[];   // UIHC

inline HotKeyListNode* AsHotKeyList(Node* node) { return reinterpret_cast<HotKeyListNode*>(node); }
inline HotKeyCaptureNode* AsHotKeyCapture(Node* node) {
    return reinterpret_cast<HotKeyCaptureNode*>(node);
}

// The hot key of a row (visible, not skipped hot keys of List in document order), or null.
Node* HotKeyListItem(Node* list, int row);
int HotKeyListCount(Node* list);
// Rows := the count.
void HotKeyListUpdate(Node* list);
// Runs the dialog modally over the list's window; a result function is called with the list
// when the dialog closes. Nothing without a dialog.
void HotKeyListOpenDialog(Node* list, Node* dialog, WindowCloseFn result);

// Sets the target to FirstKey (when the capture has one), then the window's OK.
void HotKeyCaptureCommit(Node* capture);
int HotKeyCaptureEvent(Node* capture, int event, intptr_t arg, void* extra);
