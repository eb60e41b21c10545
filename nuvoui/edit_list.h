// UIIT, the edit list: a grid that edits a parameter whose value is a list of choices (the
// keywords of a library item), one row per element, each row an enumeration box copied from
// the skin's template "PropEditList" ("PropEnum" with FixedItems) over the choices that the
// parameter Enum offers. The edited parameter's companion (id | 0x10000) answers the current
// elements; writing the parameter takes an Array of elements, written whole at the dialog's
// Apply. UIRT, the report row: holds one element's value, hands the list's choices to its
// control and tells the list when its control takes the focus.
#pragma once

#include <cstdint>

#include "nuvoui/grid.h"
#include "runtime/array.h"

inline constexpr FourCC CLASS_UIIT = FCC("UIIT");
inline constexpr FourCC CLASS_UIRT = FCC("UIRT");

enum : int {
    UIIT_ENUM = 0x240,
    UIIT_ADD = 0x241,
    UIIT_DELETE = 0x242,
    UIIT_ROWFOCUSED = 0x243,   // node, write only: a report row announces itself
    UIIT_FIXEDITEMS = 0x244,
    UIIT_ADDNEW = 0x245,
    UIRT_OWNER = 0x100,
    UIRT_CONTENT = 0x101,
    UIRT_VALUE = 0x102,
    UIRT_CHOICERECORD = 0x103,
    UIRT_CHOICESOURCE = 0x104,
};

struct EditListNode {
    GridNode Grid;
    ParamRef Enum;
    int32_t FixedItems;
    ChoiceList ChoiceRecord;
    int32_t ElementSize;
    Array Items;          // ElementSize bytes per element
    Node* RowTemplate;    // UITE
    Node* Desktop;
    int32_t CurrentRow;   // -1 for none
};

struct ReportRowNode {
    WidgetNode Widget;
    ParamRef Owner;
    Node* Content;
    Array Value;                 // the element's bytes
    ChoiceList* ChoiceRecord;    // the list's
    ParamRef ChoiceSource;
};

// UIIT and UIRT, one chain.
extern const NodeMeta EditListClassTable[];

inline EditListNode* AsEditList(Node* node) { return reinterpret_cast<EditListNode*>(node); }
inline ReportRowNode* AsReportRow(Node* node) { return reinterpret_cast<ReportRowNode*>(node); }

// A report row for element (ElementSize bytes) in grid cell (0, index), with its copy of the
// row template as its content. Null when it cannot be made.
Node* EditListAddRow(Node* list, int index, const void* element);
// Reads each row's value back into Items and writes the target to Items.
void EditListCommit(Node* list);
