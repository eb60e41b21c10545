// UIEN, the enumeration box: shows the name of its target's current choice, steps through the
// choices, opens a pop-up menu with all of them, and asks for a new choice by name. UIEL, the
// enumeration list: a list view with one row per choice that writes its target when its
// current row moves.
#pragma once

#include "framework/node.h"
#include "nuvoui/dialog.h"
#include "nuvoui/list_view.h"

inline constexpr FourCC CLASS_UIEN = FCC("UIEN");
inline constexpr FourCC CLASS_UIEL = FCC("UIEL");

enum : int {
    UIEN_NEXT = 0x140,     // event
    UIEN_PREV = 0x141,     // event
    UIEN_POPUP = 0x142,    // UIPM
    UIEN_NAME = 0x143,     // text, read-only: the current choice's name, "" when not found
    UIEN_VALUE = 0x144,    // typed like the target
    UIEN_ADD = 0x145,      // event: ask for a new choice
    UIEN_BYNAME = 0x146,   // text, write only: a choice by name
};

// Dialog parameters the box sets on "DialogInput".
enum : int {
    INPUT_INPUT = UIID_INPUT,
    INPUT_QUERY = UIID_QUERY,
    INPUT_HIDEFIELD = UIID_HIDEFIELD,
    INPUT_ONOK = UIID_ONOK,
    INPUT_ONCANCEL = UIID_ONCANCEL,
};
// Language texts of the class "UI__".
inline constexpr FourCC CLASS_UI__ = FCC("UI__");
inline constexpr int UI_TEXT_NEWKEYWORD = 0x142;
inline constexpr int UI_TEXT_NEWKEYWORDQUERY = 0x143;

struct EnumBoxNode {
    ControlNode Control;
    Node* Popup;
};

struct EnumListNode {
    ListNode List;
    ChoiceList Choices;
    int32_t Refreshing;
};

extern const NodeMeta EnumBoxClassTable[];    // UIEN
extern const NodeMeta EnumListClassTable[];   // UIEL

// Steps the target by direction (+1, -1; 0 only reads); name (when not null) gets the current
// choice's name. 0, or the failing set's code.
int EnumStep(Node* box, int direction, WChar* name, size_t capacity);
void EnumRefresh(Node* box);
int EnumEvent(Node* box, int event, intptr_t arg, void* extra);
// 0 without the skin's input dialog.
int EnumAdd(Node* box);
int EnumSetByName(Node* box, const WChar* text);
void EnumListRefresh(Node* list);
void EnumListActivate(Node* list, int row);
