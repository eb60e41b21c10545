// UIEB, the edit box (skin element "editbox"): a native "EDIT" control bound to a parameter
// like every control. Its text is the target's value as text; it is written back when Enter
// or Action is released (EnterCommit; an empty box leaves those keys to its window) or when
// the box loses the focus. AutoNext and AutoPrev move on to the next or previous tab stop past
// the ends of the text; where the shell recognises a tap and hold, the box offers its edit
// menu (undo, cut, copy, paste, clear, select all).
#pragma once

#include <cstdint>

#include "host/window/window.h"
#include "nuvoui/control.h"
#include "nuvoui/native_window.h"

enum : int {
    UIEB_HANDLE = 0xAD,
    UIEB_MODE = 0x230,
    UIEB_MAXLENGTH = 0x231,
    UIEB_AUTOPREV = 0x232,
    UIEB_AUTONEXT = 0x233,
    UIEB_ENTERCOMMIT = 0x234,
};
inline constexpr uint32_t WFLAG_AUTOPREV = 0x2000000;
inline constexpr uint32_t WFLAG_AUTONEXT = 0x4000000;
// Modes: 0 "abc", 1 "numeric", 2 "upper"; 3 is sized like numeric but takes any text.
enum : int { EDIT_MODE_TEXT = 0, EDIT_MODE_NUMERIC = 1, EDIT_MODE_UPPER = 2, EDIT_MODE_WIDE_DIGITS = 3 };
inline constexpr int EDIT_DEFAULT_MAXLENGTH = 520;
// The edit menu's Select All command.
inline constexpr unsigned EDIT_SELECT_ALL = 1124;

struct EditBoxNode {
    ControlNode Control;
    host::HWND Handle;
    int Mode;
    int MaxLength;
    host::WNDPROC Previous;   // the control's own procedure
    int EnterCommit;
};

// UIEB's class entries, for the table that declares the classes (the caller ends them).
int EditBoxCreate(Node* box);
int EditBoxStart(Node* box);
void EditBoxStop(Node* box);
int EditBoxEvent(Node* box, int event, intptr_t arg, void* extra);
void EditBoxGetMinSize(Node* box, WidgetSize* size);
void EditBoxRefresh(Node* box);
void EditBoxCommit(Node* box);
#define EDITBOX_CLASS_ENTRIES                                                                   \
    NM_CLASS(CLASS_UIEB), NM_SIZE(sizeof(EditBoxNode)), NM_FLAGS(CFLAG_NODUMP),            \
        NM_STRING(CLASS_STRING_NAME, u"editbox"), NM_CREATE(EditBoxCreate),                      \
        NM_SLOT(WidgetVtable, Start, EditBoxStart), NM_SLOT(WidgetVtable, Stop, EditBoxStop),   \
        NM_SLOT(WidgetVtable, Event, EditBoxEvent),                                              \
        NM_SLOT(WidgetVtable, GetMinSize, EditBoxGetMinSize),                                    \
        NM_SLOT(ControlVtable, Refresh, EditBoxRefresh), NM_SLOT(ControlVtable, Commit, EditBoxCommit), \
        NM_PARAM(UIEB_HANDLE, TYPE_POINTER | PFLAG_READONLY | PFLAG_OMITZERO),                    \
        NM_STORE(UIEB_HANDLE, TYPE_POINTER, EditBoxNode, Handle), NM_READONLY(UIEB_HANDLE),       \
        NM_PARAM(UIEB_MODE, TYPE_INT | ParamUnit(UNIT_CHOICES) | PFLAG_SAVE),                   \
        NM_NAME(UIEB_MODE, u"Mode"), NM_VALUENAMES(UIEB_MODE, u"abc,numeric,upper"),             \
        NM_STORE(UIEB_MODE, TYPE_INT, EditBoxNode, Mode),                                        \
        NM_PARAM(UIEB_MAXLENGTH, TYPE_INT | PFLAG_SAVE), NM_NAME(UIEB_MAXLENGTH, u"MaxLength"),  \
        NM_MIN(UIEB_MAXLENGTH, 1), NM_MAX(UIEB_MAXLENGTH, EDIT_DEFAULT_MAXLENGTH),               \
        NM_STORE(UIEB_MAXLENGTH, TYPE_INT, EditBoxNode, MaxLength),                              \
        NM_PARAM(UIEB_ENTERCOMMIT, TYPE_BOOL | PFLAG_SAVE), NM_NAME(UIEB_ENTERCOMMIT, u"EnterCommit"), \
        NM_STORE(UIEB_ENTERCOMMIT, TYPE_BOOL, EditBoxNode, EnterCommit),                         \
        NM_PARAM(UIEB_AUTONEXT, TYPE_BIT | PFLAG_SAVE), NM_NAME(UIEB_AUTONEXT, u"AutoNext"),     \
        NM_MASK(UIEB_AUTONEXT, WFLAG_AUTONEXT), NM_STORE(UIEB_AUTONEXT, TYPE_BIT, WidgetNode, Flags), \
        NM_PARAM(UIEB_AUTOPREV, TYPE_BIT | PFLAG_SAVE), NM_NAME(UIEB_AUTOPREV, u"AutoPrev"),     \
        NM_MASK(UIEB_AUTOPREV, WFLAG_AUTOPREV), NM_STORE(UIEB_AUTOPREV, TYPE_BIT, WidgetNode, Flags)
// UIEB alone, for tests.
extern const NodeMeta EditBoxClassTable[];

// The native control's procedure: the edit menu on a tap and hold, the rest to the control.
host::LRESULT EditSubclassProc(host::HWND handle, host::UINT message, host::WPARAM wParam,
                               host::LPARAM lParam);
