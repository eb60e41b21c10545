// UIDG, the dialog: a native window that edits settings and answers OK or Cancel. Unless it
// is Direct, every control that starts inside it is redirected to a value node (UIDV) holding
// a copy of its target's value; Apply and OK write the copies back in the order in which
// their first controls started, closing without Apply drops them. Also here: UIID, the input
// dialog asking for one text; UIUR, the dialog that opens a network address in the player;
// UITK, a widget group whose arrow keys move the focus between its tab stops.
#pragma once

#include <cstdint>

#include "nuvoui/native_window.h"
#include "runtime/array.h"

inline constexpr FourCC CLASS_UIDG = FCC("UIDG");
inline constexpr FourCC CLASS_UIDV = FCC("UIDV");
inline constexpr FourCC CLASS_UIID = FCC("UIID");
inline constexpr FourCC CLASS_UIUR = FCC("UIUR");
inline constexpr FourCC CLASS_UITK = FCC("UITK");

// Dialog parameters.
enum : int {
    UIDG_APPLY = 0x300,    // event: the Apply action
    UIDG_DIRECT = 0x301,   // bool, saved: controls write their targets at once
};
inline constexpr uint32_t WSTYLE_DIRECT = 0x200;   // Direct's bit of the window's style word

// The value node's one parameter, typed like its target.
enum : int { UIDV_VALUE = 0x100 };

// Input dialog parameters.
enum : int {
    UIID_INPUT = 0x302,       // param reference: receives the text
    UIID_QUERY = 0x303,       // text: the prompt
    UIID_HIDEFIELD = 0x306,   // bool: the input field is hidden
    UIID_ONOK = 0x307,        // param reference: an event set after OK
    UIID_ONCANCEL = 0x308,    // param reference: an event set after Cancel
};

// URL dialog parameters.
enum : int {
    UIUR_URL = 0x310,         // text, write only: opens the address in the player
    UIUR_ISPODCAST = 0x311,   // bool, notifies: open it as a podcast
};

// The modal results of a dialog: the window base's OK and Cancel ids.
inline constexpr int DIALOG_RESULT_OK = UIWB_OK;
inline constexpr int DIALOG_RESULT_CANCEL = UIWB_CANCEL;

struct DialogNode {
    NativeWindowNode Native;
    Array ValueNodes;   // Node* of the dialog's value nodes, in creation order
};

struct DialogValueNode {
    Node Base;
    uint32_t TargetType;   // the target parameter's ParamType word
    Node* TargetNode;
    int TargetId;
    int Changed;           // set by every write of Value
    Array Controls;        // Node* of the controls redirected here
};

struct InputDialogNode {
    DialogNode Dialog;
    ParamRef Input;
    ParamRef OnOk;
    ParamRef OnCancel;
};

struct UrlDialogNode {
    DialogNode Dialog;
    int IsPodcast;
};

// UIDG, UIDV, UIID, UIUR, UIED (item_editor.h) and UITK.
extern const NodeMeta DialogClassTable[];

inline DialogNode* AsDialog(Node* node) { return reinterpret_cast<DialogNode*>(node); }
inline DialogValueNode* AsDialogValue(Node* node) {
    return reinterpret_cast<DialogValueNode*>(node);
}

// The dialog a widget sits in: its nearest window when that is a UIDG, else null.
Node* WidgetFindDialog(Node* widget);

// Called by the control base when a control starts (after its Action was resolved) and when
// it stops inside a dialog. Attaching redirects the control to the value node of its target
// (made on the first control) unless the dialog is Direct, the target is an event or a widget
// of the dialog itself; detaching gives the control its own target back.
void DialogAttachControl(Node* dialog, Node* control);
void DialogDetachControl(Node* dialog, Node* control);
// Deletes the value node when it holds no unapplied edit and no control.
void DialogDropValue(Node* dialog, Node* value);
// Each value node's controls commit, then changed values are written to their targets in
// the order of the value nodes. Always 0: a failing write only loses that edit.
int DialogApply(Node* dialog);
// Apply, then the result OK and the window closed; a nonzero Apply keeps the dialog open and
// is returned.
int DialogOk(Node* dialog);
int DialogCancel(Node* dialog);
// Arrow keys over the widget's tab stops: Right and Down set the window's TabNext, Left and Up
// its TabPrev. 1 when consumed.
int DialogTabKeys(Node* widget, int event, const KeyEvent* key);
int DialogEvent(Node* dialog, int event, intptr_t arg, void* extra);
int DialogSetSkip(Node* dialog, int on);
int TabKeyEvent(Node* group, int event, intptr_t arg, void* extra);

int InputDialogStart(Node* dialog);
int InputDialogOk(Node* dialog);
int InputDialogCancel(Node* dialog);
int UrlDialogSetUrl(Node* dialog, const WChar* text);
