// UIIT, the edit list, and UIRT, its report rows.
#include "nuvoui/edit_list.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "nuvoui/control.h"
#include "nuvoui/desktop.h"
#include "nuvoui/enum_box.h"
#include "nuvoui/native_window.h"
#include "nuvoui/template.h"
#include "runtime/errors.h"

namespace {

// Edits an array parameter as grid rows, one per element. EitStart loads the target's elements
// into Items and makes a row for each; a row keeps its own bytes in Value, which the box cloned
// from a desktop template edits. EditListCommit gathers the rows' values into Items and writes the
// whole array to the target. The choices come from Enum and are cached in ChoiceRecord, which the
// rows point to instead of copying. Element i of Items belongs to grid row i, so adding and
// deleting must change both. A focused row reports itself through Owner, which sets CurrentRow,
// the row Delete acts on.
constexpr int kRowMinHeight = 18;

void ChoicesFree(ChoiceList* list) {
    ArrayFree(&list->Names);
    ArrayFree(&list->Values);
    list->ElementSize = 0;
}

// A deep copy of a choice list into a zeroed one. 0 or ERR_OUTOFMEMORY.
int ChoicesCopy(ChoiceList* out, const ChoiceList& in) {
    // The arrays are appended to, so out must start empty. When memory runs out, out may already
    // hold the names, and the caller still has to free it.
    out->ElementSize = in.ElementSize;
    if ((ArraySize(&in.Names) && !ArrayAppend(&out->Names, ArrayBegin<uint8_t>(&in.Names), ArraySize(&in.Names), 0)) ||
        (ArraySize(&in.Values) && !ArrayAppend(&out->Values, ArrayBegin<uint8_t>(&in.Values), ArraySize(&in.Values), 0)))
        return ERR_OUTOFMEMORY;
    return 0;
}

// The element width in bytes, with a negative size read as 0. Callers take 0 as "no elements
// known", which also keeps ItemCount from dividing by zero.
size_t Element(Node* list) {
    const int32_t size = AsEditList(list)->ElementSize;
    return size > 0 ? size_t(size) : 0;
}

size_t ItemCount(Node* list) {
    const size_t element = Element(list);
    return element ? ArraySize(&AsEditList(list)->Items) / element : 0;
}

// The highest row number plus one, not the number of cells: cells in rows 0 and 3 give 4. A row
// below the count can therefore be empty, and callers test what GridGetCell returns.
int RowCount(Node* list) {
    int rows = 0;
    const Array* cells = &AsGrid(list)->Cells;
    for (size_t i = 0; i < ArrayCount<GridCell>(cells); ++i)
        rows = std::max(rows, int(ArrayBegin<GridCell>(cells)[i].Row) + 1);
    return rows;
}

Node* RowContent(Node* row) { return row ? AsReportRow(row)->Content : nullptr; }

// Focusing the box also selects the row: the focus notice runs ErtFocused, which passes the row to
// the list, and EitRowFocusedSet stores its index.
void FocusRow(Node* list, int index) {
    if (Node* content = RowContent(GridGetCell(list, 0, index)))
        WidgetSetFocus(content);
}

// --- UIRT ---

int ErtFocused(void* user) {
    Node* row = static_cast<Node*>(user);
    const ParamRef& owner = AsReportRow(row)->Owner;
    // The value passed is the row's pointer, hence the address of the local variable.
    if (owner.Target)
        NodeSet(owner.Target, owner.Id, &row, sizeof(row));
    return 0;
}

void ErtUnsubscribe(Node* row) {
    ReportRowNode* r = AsReportRow(row);
    if (r->Content)
        NodeUnsubscribe(r->Content, UIGD_FOCUS, ErtFocused, row);
}

int ErtContentSet(Node* row, int, const void* in, size_t size) {
    Node* content = nullptr;
    if (int r = ParamCopyIn(&content, in, size))
        return r;
    // The old box is let go before Content changes; otherwise its focus would go on selecting this
    // row.
    ErtUnsubscribe(row);
    AsReportRow(row)->Content = content;
    if (content && !NodeSubscribe(content, UIGD_FOCUS, ErtFocused, row))
        return ERR_OUTOFMEMORY;
    return 0;
}

int ErtContentGet(Node* row, int, void* out, size_t size) {
    return ParamCopyOut(out, size, AsReportRow(row)->Content);
}

int ErtValueGet(Node* row, int, void* out, size_t size) {
    const Array* value = &AsReportRow(row)->Value;
    // A buffer larger than the value is filled up with zeros: 4 bytes read into 8 leave the last
    // four zero. A smaller one is refused, not given a cut value.
    if (!out || size < ArraySize(value))
        return ERR_INVALIDDATA;
    memset(out, 0, size);
    if (ArraySize(value))
        memcpy(out, ArrayBegin<uint8_t>(value), ArraySize(value));
    return 0;
}

int ErtValueSet(Node* row, int, const void* in, size_t size) {
    Array* value = &AsReportRow(row)->Value;
    if (!in && size)
        return ERR_INVALIDDATA;
    // Value is emptied before the new bytes are read, so in must not point into it. The bytes are
    // stored at whatever size they come, and listeners are told even when the value is the same.
    ArrayClear(value);
    if (size && !ArrayAppend(value, in, size, 0))
        return ERR_OUTOFMEMORY;
    NodeNotify(row, UIRT_VALUE);
    return 0;
}

int ErtChoicesGet(Node* row, int, void* out, size_t size) {
    const ChoiceList* record = AsReportRow(row)->ChoiceRecord;
    if (!out || size < sizeof(ChoiceList))
        return ERR_INVALIDDATA;
    if (!record)
        return ERR_INVALIDPARAM;
    // The caller must pass a zeroed list and owns the copy it gets; the record itself stays with
    // the edit list.
    return ChoicesCopy(static_cast<ChoiceList*>(out), *record);
}

// A new choice goes to the list's Enum, which then tells the list.
int ErtChoicesSet(Node* row, int, const void* in, size_t size) {
    const ParamRef& source = AsReportRow(row)->ChoiceSource;
    if (!source.Target)
        return ERR_INVALIDPARAM;
    return NodeSet(source.Target, source.Id | PARAM_CHOICES, in, size);
}

void ErtStop(Node* row) {
    WidgetBaseStop(row);
    ErtUnsubscribe(row);
    ArrayFree(&AsReportRow(row)->Value);
}

// EditListAddRow fills Value without regard to whether the row is started, so deletion has to
// release it as well as ErtStop.
void ErtDelete(Node* row) {
    ErtUnsubscribe(row);
    ArrayFree(&AsReportRow(row)->Value);
}

// --- UIIT ---

int EitOnChoices(void* user) {
    Node* list = static_cast<Node*>(user);
    EditListNode* l = AsEditList(list);
    // The record is refilled in place, because the rows hold its address. It is emptied first
    // since a getter such as ErtChoicesGet appends to what it is given.
    ChoicesFree(&l->ChoiceRecord);
    if (l->Enum.Target)
        NodeGet(l->Enum.Target, l->Enum.Id | PARAM_CHOICES, &l->ChoiceRecord, sizeof(l->ChoiceRecord));
    // The rows' boxes show the names anew.
    for (int i = 0; i < RowCount(list); ++i)
        if (Node* row = GridGetCell(list, 0, i))
            NodeNotify(row, UIRT_VALUE);
    return 0;
}

void EitClearRows(Node* list) {
    // The widgets are collected and the cells freed before the first deletion, so the loop does
    // not walk a cell array that deleting a row could change.
    std::vector<Node*> rows;
    for (size_t i = 0; i < ArrayCount<GridCell>(&AsGrid(list)->Cells); ++i)
        rows.push_back(ArrayBegin<GridCell>(&AsGrid(list)->Cells)[i].Widget);
    ArrayFree(&AsGrid(list)->Cells);
    for (Node* row : rows)
        NodeDelete(row);
}

int EitStart(Node* list) {
    EditListNode* l = AsEditList(list);
    ControlNode* c = AsControl(list);
    l->Desktop = NodeFind(CLASS_DESK);
    l->RowTemplate = l->Desktop ? WidgetFindChild(l->Desktop, l->FixedItems ? u"PropEnum" : u"PropEditList",
                                                  CLASS_UITE, 0)
                                : nullptr;
    ArrayFree(&l->Items);
    l->ElementSize = 0;
    if (c->Target.Target) {
        ChoiceList current{};
        // The target's own choice record supplies the current elements: Values becomes Items and
        // ElementSize their width.
        if (NodeGet(c->Target.Target, c->Target.Id | PARAM_CHOICES, &current, sizeof(current)) == 0) {
            l->ElementSize = current.ElementSize;
            l->Items = current.Values;
            // Items has taken over the buffer, so current must forget it before ChoicesFree, which
            // would otherwise free memory Items still uses.
            current.Values = Array{};
        }
        ChoicesFree(&current);
    }
    // All these are needed before a row can work: choices to show, a target to write, a box to
    // clone and a known element width. The test comes before the subscription, so a refused start
    // leaves none behind.
    if (!l->Enum.Target || !c->Target.Target || !l->RowTemplate || l->ElementSize <= 0) {
        ArrayFree(&l->Items);
        return ERR_INVALIDDATA;
    }
    AsWidget(list)->Flags |= WFLAG_HUNIFORM;
    GridScrollTo(list, 0, 0);
    l->CurrentRow = -1;
    NodeSubscribe(l->Enum.Target, l->Enum.Id, EitOnChoices, list);
    // Called once by hand because the subscription only reports later changes; the rows made below
    // then find the names already loaded.
    EitOnChoices(list);
    const size_t count = ItemCount(list);
    for (size_t i = 0; i < count; ++i)
        EditListAddRow(list, int(i), ArrayBegin<uint8_t>(&l->Items) + i * Element(list));
    // Focusing the first tab stop among the rows also sets CurrentRow, so Delete has a row to act
    // on from the start.
    Node* first = nullptr;
    if (WidgetFindFocusInOrder(WidgetFirstChild(list), &first, WFLAG_TABSTOP) && first)
        WidgetSetFocus(first);
    return ControlBaseStart(list);
}

void EitStop(Node* list) {
    EditListNode* l = AsEditList(list);
    ControlBaseStop(list);
    // The subscription ends before the record is freed, so a late change of Enum cannot fill it
    // again.
    if (l->Enum.Target)
        NodeUnsubscribe(l->Enum.Target, l->Enum.Id, EitOnChoices, list);
    ArrayFree(&l->Items);
    ChoicesFree(&l->ChoiceRecord);
    EitClearRows(list);
    l->CurrentRow = -1;
}

void EitDelete(Node* list) {
    EditListNode* l = AsEditList(list);
    ArrayFree(&l->Items);
    ChoicesFree(&l->ChoiceRecord);
}

int EitCreate(Node* list) {
    // -1 stands for no current row; the 0 of a fresh node would name the first one.
    AsEditList(list)->CurrentRow = -1;
    return 0;
}

void EitCommit(Node* list) { EditListCommit(list); }

// A row at the end holding the element, which Items gains too: the row, or null with nothing
// kept when memory runs out.
Node* AppendRow(Node* list, const void* value) {
    EditListNode* l = AsEditList(list);
    const size_t element = Element(list);
    const int index = int(ItemCount(list));
    if (!ArrayAppend(&l->Items, value, element, 0))
        return nullptr;
    // Items grows first and is cut back if the row cannot be made. A leftover element would have
    // no row, yet the next commit would write it to the target.
    Node* row = EditListAddRow(list, index, value);
    if (!row)
        ArrayRemove(&l->Items, size_t(index) * element, element);
    return row;
}

int EitAdd(Node* list) {
    EditListNode* l = AsEditList(list);
    const size_t element = Element(list);
    // Add copies the first choice into the new item, so there must be at least one choice and its
    // width must match the items'. Otherwise the command does nothing and still returns 0. The
    // target changes only at the next commit.
    if (!WidgetHas(list, WFLAG_STARTED) || !element ||
        size_t(l->ChoiceRecord.ElementSize) != element || ArraySize(&l->ChoiceRecord.Values) < element)
        return 0;
    const int index = int(ItemCount(list));
    if (!AppendRow(list, ArrayBegin<uint8_t>(&l->ChoiceRecord.Values)))
        return ERR_OUTOFMEMORY;
    FocusRow(list, index);
    WidgetInvalidateRect(list, nullptr);
    return 0;
}

int EitDeleteRow(Node* list) {
    EditListNode* l = AsEditList(list);
    // The index is kept in a local because CurrentRow is reset below and moves again with the
    // focus.
    const int index = l->CurrentRow;
    if (index < 0 || !GridGetCell(list, 0, index))
        return 0;
    GridDeleteRow(list, index);
    const size_t element = Element(list);
    // The same position is taken out of Items so that later elements keep matching their rows.
    if (element && size_t(index) < ItemCount(list))
        ArrayRemove(&l->Items, size_t(index) * element, element);
    l->CurrentRow = -1;
    const int rows = RowCount(list);
    // Focus goes to the row that moved up, or to the new last one: of three rows, deleting row 1
    // focuses row 1 again, and deleting row 2 also focuses row 1. CurrentRow follows from that
    // focus.
    if (rows > 0)
        FocusRow(list, index < rows ? index : rows - 1);
    WidgetInvalidateRect(list, nullptr);
    return 0;
}

int EitRowFocusedSet(Node* list, int, const void* in, size_t size) {
    Node* row = nullptr;
    if (int r = ParamCopyIn(&row, in, size))
        return r;
    EditListNode* l = AsEditList(list);
    // The index is searched for by pointer each time, since deletions shift the rows. A null or
    // unknown row leaves -1.
    l->CurrentRow = -1;
    const Array* cells = &AsGrid(list)->Cells;
    for (size_t i = 0; row && i < ArrayCount<GridCell>(cells); ++i)
        if (ArrayBegin<GridCell>(cells)[i].Widget == row)
            l->CurrentRow = ArrayBegin<GridCell>(cells)[i].Row;
    return 0;
}

int EitAddNew(Node* list) {
    // With rows present, the first row's box asks for the new choice, whichever row is current.
    Node* content = RowContent(GridGetCell(list, 0, 0));
    if (content && NodeIsA(content, CLASS_UIEN))
        return NodeSet(content, UIEN_ADD, nullptr, 0);
    // Without a row there is no box to ask through, and with no choice either Add makes none: an
    // item without keywords in a library that has none could never get its first. A row is made
    // to take the new choice, and goes again when the input dialog gives none.
    const size_t element = Element(list);
    if (RowCount(list) != 0 || !WidgetHas(list, WFLAG_STARTED) || !element)
        return 0;
    // Zero bytes mark the row as not yet filled; the comparison after the dialog looks for exactly
    // this pattern.
    const std::vector<uint8_t> blank(element, 0);
    Node* row = AppendRow(list, blank.data());
    if (!row)
        return ERR_OUTOFMEMORY;
    content = RowContent(row);
    if (content && NodeIsA(content, CLASS_UIEN))
        NodeSet(content, UIEN_ADD, nullptr, 0);
    // The input dialog has ended: a row still holding nothing was cancelled.
    row = GridGetCell(list, 0, 0);
    // The row is fetched from the grid again, since it may have gone while the dialog ran.
    if (!row)
        return 0;
    const Array* value = &AsReportRow(row)->Value;
    if (ArraySize(value) < element || std::memcmp(ArrayBegin<uint8_t>(value), blank.data(), element) == 0) {
        // EitDeleteRow works on CurrentRow, so it is pointed at this row whatever the dialog did
        // to the focus. The deletion takes the blank element out of Items too.
        AsEditList(list)->CurrentRow = 0;
        return EitDeleteRow(list);
    }
    FocusRow(list, 0);
    WidgetInvalidateRect(list, nullptr);
    return 0;
}

}  // namespace

// Makes the row and its box but leaves Items alone, so EitStart can use it for elements already
// there while AppendRow adds the element itself. It returns null when the row or its value could
// not be made; without a template copy the row comes back with no box.
Node* EditListAddRow(Node* list, int index, const void* element) {
    EditListNode* l = AsEditList(list);
    Node* row = WidgetCreate(list, nullptr, CLASS_UIRT, WidgetFirstChild(list));
    if (!row)
        return nullptr;
    ReportRowNode* r = AsReportRow(row);
    r->Owner = ParamRef{list, UIIT_ROWFOCUSED};
    r->ChoiceRecord = &l->ChoiceRecord;
    r->ChoiceSource = l->Enum;
    // Owner, choices and value are in place before a box is bound to the row, because the box
    // reads them through it.
    if (Element(list) && !ArrayAppend(&r->Value, element, Element(list), 0)) {
        NodeDelete(row);
        return nullptr;
    }
    GridSetCell(list, row, 0, index);
    // The id after UIGD_MINWIDTH takes the minimum height, hence the vertical scale.
    NodeSetInt(row, UIGD_MINWIDTH + 1, WidgetScaleY(list, kRowMinHeight));
    NodeSetInt(row, UIGD_ALIGN, ALIGN_TOP);
    Node* copy = l->RowTemplate ? WidgetCloneTree(l->RowTemplate, nullptr, nullptr, nullptr) : nullptr;
    if (!copy)
        return row;
    NodeSet(row, UIRT_CONTENT, &copy, sizeof(copy));
    NodeSetInt(copy, UIGD_LEFT, 0);
    NodeSetInt(copy, UIGD_RIGHTE, 0);
    NodeSetInt(copy, UIGD_TOPC, 0);
    // The box is bound to the row's Value and not to the list's target, so an edit stays in the
    // row until EditListCommit. Its requests for choices reach ErtChoicesGet and ErtChoicesSet the
    // same way.
    const ParamRef action{row, UIRT_VALUE};
    NodeSet(copy, UICO_ACTION, &action, sizeof(action));
    // What the template could not compile before its box had a target (its pop-up's list of
    // the choices) compiles now.
    TemplateCompileCopy(copy, l->RowTemplate);
    NodeSetInt(copy, UIGD_TABSTOP, 1);
    NodeSet(row, UIGD_ATTACHED, &copy, sizeof(copy));
    // The box joins the tree last, with its target, offsets and compiled parts already set.
    TreeSetParent(copy, row, WidgetFirstChild(row));
    return row;
}

void EditListCommit(Node* list) {
    EditListNode* l = AsEditList(list);
    const ControlNode* c = AsControl(list);
    const size_t element = Element(list);
    if (!c->Target.Target || !element)
        return;
    const size_t count = ItemCount(list);
    // An index without a row, or a value too large for an element, leaves the bytes Items already
    // had, so the array keeps its length and order.
    for (size_t i = 0; i < count; ++i)
        if (Node* row = GridGetCell(list, 0, int(i)))
            NodeGet(row, UIRT_VALUE, ArrayBegin<uint8_t>(&l->Items) + i * element, element);
    // The target is handed the Array itself, not its bytes, hence the size of the descriptor.
    NodeSet(c->Target.Target, c->Target.Id, &l->Items, sizeof(l->Items));
}

// Declares both classes in one table, the list built on UIGR and its row on UIGD. UIRT_VALUE is
// declared as an int, but its getter and setter move raw bytes, so the width really comes from the
// list's ElementSize.
const NodeMeta EditListClassTable[] = {
    NM_CLASS(CLASS_UIIT),
    NM_SIZE(sizeof(EditListNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"editlist"),
    NM_CREATE(EitCreate),
    NM_DELETE(EitDelete),
    NM_SLOT(WidgetVtable, Start, EitStart),
    NM_SLOT(WidgetVtable, Stop, EitStop),
    NM_SLOT(ControlVtable, Commit, EitCommit),
    NM_PARAM(UIIT_ENUM, TYPE_PARAMREF | PFLAG_SAVE),
    NM_NAME(UIIT_ENUM, u"Enum"),
    NM_STORE(UIIT_ENUM, TYPE_PARAMREF, EditListNode, Enum),
    NM_PARAM(UIIT_ADD, TYPE_EVENT | PFLAG_COMMAND),
    NM_NAME(UIIT_ADD, u"Add"),
    NM_ACTION(UIIT_ADD, EitAdd),
    NM_PARAM(UIIT_DELETE, TYPE_EVENT | PFLAG_COMMAND),
    NM_NAME(UIIT_DELETE, u"Delete"),
    NM_ACTION(UIIT_DELETE, EitDeleteRow),
    NM_PARAM(UIIT_ROWFOCUSED, TYPE_NODE),
    NM_SET(UIIT_ROWFOCUSED, EitRowFocusedSet),
    NM_PARAM(UIIT_FIXEDITEMS, TYPE_BOOL | PFLAG_SAVE),
    NM_NAME(UIIT_FIXEDITEMS, u"FixedItems"),
    NM_STORE(UIIT_FIXEDITEMS, TYPE_BOOL, EditListNode, FixedItems),
    NM_PARAM(UIIT_ADDNEW, TYPE_EVENT | PFLAG_COMMAND),
    NM_NAME(UIIT_ADDNEW, u"AddNew"),
    NM_ACTION(UIIT_ADDNEW, EitAddNew),
    NM_END_NEXT(CLASS_UIGR),

    NM_CLASS(CLASS_UIRT),
    NM_SIZE(sizeof(ReportRowNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"panel_report"),
    NM_DELETE(ErtDelete),
    NM_SLOT(WidgetVtable, Stop, ErtStop),
    NM_PARAM(UIRT_OWNER, TYPE_PARAMREF),
    NM_NAME(UIRT_OWNER, u"Owner"),
    NM_STORE(UIRT_OWNER, TYPE_PARAMREF, ReportRowNode, Owner),
    NM_PARAM(UIRT_CONTENT, TYPE_NODE),
    NM_NAME(UIRT_CONTENT, u"Content"),
    NM_GET(UIRT_CONTENT, ErtContentGet),
    NM_SET(UIRT_CONTENT, ErtContentSet),
    NM_PARAM(UIRT_VALUE, TYPE_INT | ParamUnit(UNIT_CHOICES) | PFLAG_NOTIFY),
    NM_GET(UIRT_VALUE, ErtValueGet),
    NM_SET(UIRT_VALUE, ErtValueSet),
    NM_GET(UIRT_VALUE | PARAM_CHOICES, ErtChoicesGet),
    NM_SET(UIRT_VALUE | PARAM_CHOICES, ErtChoicesSet),
    NM_PARAM(UIRT_CHOICERECORD, TYPE_POINTER),
    NM_STORE(UIRT_CHOICERECORD, TYPE_POINTER, ReportRowNode, ChoiceRecord),
    NM_PARAM(UIRT_CHOICESOURCE, TYPE_PARAMREF),
    NM_NAME(UIRT_CHOICESOURCE, u"ChoiceSource"),
    NM_STORE(UIRT_CHOICESOURCE, TYPE_PARAMREF, ReportRowNode, ChoiceSource),
    NM_END(CLASS_UIGD),
};
