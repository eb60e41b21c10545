// UIDL, the field list, and UIFS, the field selector.
#include "nuvoui/library/field_list.h"

#include <cstdlib>
#include <vector>

#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "library/library_host.h"
#include "nuvoui/control.h"
#include "nuvoui/draw.h"
#include "nuvoui/menu.h"
#include "nuvoui/window_base.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/str.h"

namespace {

// Shows the distinct values of one item field as a tickable list and turns the ticked ones into a
// filter on a shared library view. Starting the list or changing its field runs
// FieldListSelectApply, which loads the column settings, reads the values again and sends the
// filter; ticks and the commands change the slots and send the filter directly. View events come
// back through FieldListOnViewChanged and rebuild the rows. The slots, the count of filled slots
// and the All flag describe one selection and have to change together. The selector at the end
// only drives a list: it stores a field number, updates its label and sets the list's own field
// parameter.
constexpr size_t kDlTextChars = 512;

// Numeric goes to the view with the filter, and Descending goes with the query for the value rows.
struct DlFieldSpec {
    FourCC Column;
    int Numeric;
    int Descending;
};
// Indexed by the FIELD_* values, so the order of the entries has to match that enum and the choice
// names in the class table. Year (4), for instance, reads TYER as a number in descending order,
// while the network kind (7) is numeric but ascending.
const DlFieldSpec kDlFields[FIELD_COUNT] = {
    {FCC("TPE1"), 0, 0}, {FCC("TALB"), 0, 0}, {FCC("TIT2"), 0, 0}, {FCC("TCON"), 0, 0},
    {FCC("TYER"), 1, 1}, {FCC("POPM"), 1, 1}, {FCC("PLYC"), 1, 1}, {FCC("NETS"), 1, 0},
    {FCC("KEYW"), 0, 0},
};
// This column is shown as a language text but filtered by its number, so both DlValueText and
// FieldListApplySelection treat it apart.
constexpr FourCC kDlNetwork = FCC("NETS");

FieldListNode* DlNode(Node* node) { return AsFieldList(node); }

int DlValues(Node* list) { return int(ArrayCount<uint32_t>(&DlNode(list)->ValueRows)); }
int DlValueRow(Node* list, int value) { return int(ArrayBegin<uint32_t>(&DlNode(list)->ValueRows)[value]); }
WChar** DlSlots(Node* list) { return ArrayBegin<WChar*>(&DlNode(list)->Selection); }
int DlSlotCount(Node* list) { return int(ArrayCount<WChar*>(&DlNode(list)->Selection)); }

// The caller owns the copy and releases it with free. It is null when memory runs out, which the
// slots read as not ticked.
WChar* DlCopy(const WChar* text) {
    const size_t bytes = StrByteSize(text);
    auto* copy = static_cast<WChar*>(malloc(bytes));
    if (copy)
        memcpy(copy, text, bytes);
    return copy;
}

// Frees the texts as well as the array that holds them, so the slots no longer match the value
// rows until FieldListRefreshSelection builds them again.
void DlFreeSlots(Array* selection) {
    for (WChar** s = ArrayBegin<WChar*>(selection); s != ArrayEnd<WChar*>(selection); ++s)
        free(*s);
    ArrayFree(selection);
}

// Empties the slots but keeps their number, so slot i still belongs to value row i. The All flag
// is left to the caller.
void DlClearSelection(Node* list) {
    FieldListNode* l = DlNode(list);
    for (int i = 0; i < DlSlotCount(list); ++i) {
        free(DlSlots(list)[i]);
        DlSlots(list)[i] = nullptr;
    }
    l->Selected = 0;
}

// The value starts at 0, so a lookup that writes nothing yields 0.
int DlItemInt(Node* list, int row, FourCC column) {
    int value = 0;
    LibraryViewGetItemInt(DlNode(list)->View, row, column, &value);
    return value;
}

// The text of a value: the FLDN text of the item's network kind, else the item's text of the
// column (a keyword's title for tags).
void DlValueText(Node* list, int value, WChar* text, size_t capacity) {
    // Cleared first, so a value outside the rows gives an empty text, which DlGetCell then shows
    // as the unknown text. The capacity must be at least 1.
    text[0] = 0;
    if (value < 0 || value >= DlValues(list))
        return;
    const int row = DlValueRow(list, value);
    if (DlNode(list)->Column == kDlNetwork)
        StrCopy(text, capacity, LangGetText(LANG_FLDN, DlItemInt(list, row, kDlNetwork)));
    else
        LibraryViewGetItemText(DlNode(list)->View, row, DlNode(list)->Column, text, capacity);
    text[capacity - 1] = 0;
}

void DlRepaint(Node* list) { WidgetInvalidateRect(list, nullptr); }

// --- the list ---

int DlCreate(Node* list) {
    FieldListNode* l = DlNode(list);
    StrCopy(l->AllText, UIDL_FIXED_CHARS, LangGetText(LANG_UFDA, 0));
    StrCopy(l->UnknownText, UIDL_FIXED_CHARS, LangGetText(LANG_UFUK, 0));
    // Starts with no filter, in step with a selection that has no filled slots.
    l->All = 1;
    // Counted as visible until an event says otherwise; with 0 here the refresh in DlStart would
    // return at once and leave the list without values.
    l->Visible = 1;
    return 0;
}

void DlDelete(Node* list) {
    DlFreeSlots(&DlNode(list)->Selection);
    ArrayFree(&DlNode(list)->ValueRows);
}

int DlStart(Node* list) {
    FieldListNode* l = DlNode(list);
    l->View = LibraryGetView(NodeFind(CLASS_DBHS), l->ViewId);
    // The id guards against registering twice when a start follows another without a stop between
    // them.
    if (l->View && !l->ListenerId)
        LibraryViewAddListener(l->View, list, FieldListOnViewChanged, &l->ListenerId);
    l->List.Multiple = 1;
    l->List.NoLeftToggle = 1;
    // Has to come after the listener is added, because both the value query and the filter are
    // passed to the view under the listener's id.
    FieldListSelectApply(list);
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(list, CLASS_UIDL))->Start(list);
}

void DlStop(Node* list) {
    FieldListNode* l = DlNode(list);
    if (l->View && l->ListenerId)
        LibraryViewRemoveListener(l->View, l->ListenerId);
    // Zeroed so that the next DlStart registers a new listener.
    l->ListenerId = 0;
    reinterpret_cast<const WidgetVtable*>(NodeGetSuper(list, CLASS_UIDL))->Stop(list);
}

int DlEvent(Node* list, int event, intptr_t arg, void* extra) {
    if (event == WEVENT_VISIBLE) {
        // Stored before the refresh, which does nothing for a hidden list. A list that becomes
        // visible therefore catches up here with the view changes it skipped.
        DlNode(list)->Visible = arg != 0;
        FieldListRefreshSelection(list);
    }
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(list, CLASS_UIDL))->Event(list, event, arg, extra);
}

Node* DlGetCell(Node* list, int row, int, WChar* text, size_t capacity) {
    if (!text || !capacity)
        return nullptr;
    text[0] = 0;
    // Row 0 is the All row, so the value index is one less than the row everywhere: row 3 shows
    // value 2.
    if (row == 0) {
        StrCopy(text, capacity, DlNode(list)->AllText);
        return nullptr;
    }
    std::vector<WChar> value(kDlTextChars, 0);
    DlValueText(list, row - 1, value.data(), value.size());
    // A missing year reads as the number 0, so for the year field the text "0" counts as unknown
    // too. The other fields count only an empty text, and a play count of 0 stays "0".
    const bool unknown = !value[0] || (DlNode(list)->Select == FIELD_YEAR && StrCompare(value.data(), u"0") == 0);
    StrCopy(text, capacity, unknown ? DlNode(list)->UnknownText : value.data());
    return nullptr;
}

// Also answers for values beyond the slots, which count as not ticked.
int DlSlotFilled(Node* list, int value) {
    return value >= 0 && value < DlSlotCount(list) && DlSlots(list)[value] != nullptr;
}

int DlIsChecked(Node* list, int row) { return row == 0 ? DlNode(list)->All : DlSlotFilled(list, row - 1); }

int DlRowFlags(Node* list, int row) {
    return (row == 0 ? DlNode(list)->All : DlSlotFilled(list, row - 1)) ? UIDL_ROW_TICKED : UIDL_ROW_PLAIN;
}

// Row 0 and the value rows exclude each other. Ticking row 3 from the All state fills slot 2,
// clears All and raises Selected to 1; unticking it again brings Selected to 0 and sets All. A
// call that changes row 0 to the state it already has returns without sending a filter.
void DlSetChecked(Node* list, int row, int on) {
    FieldListNode* l = DlNode(list);
    if (row == 0) {
        if ((on != 0) == (l->All != 0))
            return;
        // Ticking All drops every single tick.
        DlClearSelection(list);
        l->All = 1;
        DlRepaint(list);
    } else if (row - 1 < DlSlotCount(list)) {
        const int value = row - 1;
        l->All = 0;
        WChar*& slot = DlSlots(list)[value];
        if (on) {
            // A slot that is already filled is left alone, so Selected counts each value once.
            if (!slot) {
                std::vector<WChar> text(kDlTextChars, 0);
                DlValueText(list, value, text.data(), text.size());
                slot = DlCopy(text.data());
                if (slot)
                    ++l->Selected;
            }
        } else if (slot) {
            free(slot);
            slot = nullptr;
            // With the last tick gone the list falls back to All, since an empty selection stands
            // for no filter.
            if (--l->Selected == 0) {
                l->All = 1;
                DlRepaint(list);
            }
        }
        DlRepaint(list);
    } else {
        return;
    }
    FieldListApplySelection(list);
}

// --- commands ---

int DlReset(Node* list) {
    DlClearSelection(list);
    DlNode(list)->All = 1;
    FieldListApplySelection(list);
    DlRepaint(list);
    return 0;
}

// Swaps filled and empty slots. With 5 slots and 2 ticked, 3 end up ticked; with all 5 ticked none
// would remain, so the list goes to All. With nothing ticked it stays at All instead of ticking
// every value.
int DlInvert(Node* list) {
    FieldListNode* l = DlNode(list);
    if (l->Selected > 0) {
        const int slots = DlSlotCount(list);
        std::vector<WChar> text(kDlTextChars, 0);
        for (int i = 0; i < slots; ++i) {
            WChar*& slot = DlSlots(list)[i];
            if (slot) {
                free(slot);
                slot = nullptr;
            } else {
                DlValueText(list, i, text.data(), text.size());
                slot = DlCopy(text.data());
            }
        }
        // Has to be worked out before the next line overwrites the old count.
        l->All = l->Selected == slots;
        l->Selected = slots - l->Selected;
    } else {
        l->All = 1;
    }
    FieldListApplySelection(list);
    DlRepaint(list);
    return 0;
}

int DlFilteredGet(Node* list, int, void* out, size_t size) { return ParamCopyOut(out, size, int(!DlNode(list)->All)); }

int DlSelectChanged(Node* list) { return FieldListSelectApply(list); }

// --- the selector ---

FieldSelectorNode* FsNode(Node* node) { return reinterpret_cast<FieldSelectorNode*>(node); }

// The first child of the label class is the one whose text follows the field; a selector without
// such a child simply shows no field name.
Node* FsLabel(Node* selector) {
    for (Node* c = WidgetFirstChild(selector); c; c = WidgetNext(c))
        if (NodeIsA(c, CLASS_UILA))
            return c;
    return nullptr;
}

// Runs at the start and after each set of the field. Setting the list's parameter triggers that
// list's own after-set action, so its rows and filter follow without a direct call.
int FsApply(Node* selector) {
    FieldSelectorNode* s = FsNode(selector);
    if (s->Select < 0 || s->Select >= FIELD_COUNT)
        return ERR_INVALIDDATA;
    if (Node* label = FsLabel(selector)) {
        const WChar* text = LangGetText(LANG_UFDS, s->Select);
        NodeSet(label, UILA_TEXT, text, StrByteSize(text));
    }
    if (s->ViewList)
        NodeSetInt(s->ViewList, UIDL_SELECT, s->Select);
    return 0;
}

int FsStart(Node* selector) {
    FieldSelectorNode* s = FsNode(selector);
    // Created once and kept hidden. Its single item is bound to this selector's own field
    // parameter and marked as an enumeration, so a choice arrives as a normal set of that
    // parameter and runs FsApply.
    if (!s->Menu) {
        s->Menu = WidgetCreateChild(selector, nullptr, CLASS_UIME);
        if (s->Menu) {
            WidgetSetVisible(s->Menu, 0);
            if (Node* item = WidgetCreateChild(s->Menu, nullptr, CLASS_UIME)) {
                const ParamRef ref{selector, UIFS_SELECT};
                NodeSet(item, UICO_ACTION, &ref, sizeof(ref));
                NodeSetInt(item, UIME_ENUM, 1);
            }
        }
    }
    FsApply(selector);
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(selector, CLASS_UIFS))->Start(selector);
}

void FsStop(Node* selector) {
    FieldSelectorNode* s = FsNode(selector);
    if (s->Menu) {
        Node* menu = s->Menu;
        // The pointer is cleared before the node is deleted, so an event that reaches the selector
        // meanwhile finds no menu to open. The next start creates a new one.
        s->Menu = nullptr;
        NodeDelete(menu);
    }
    reinterpret_cast<const WidgetVtable*>(NodeGetSuper(selector, CLASS_UIFS))->Stop(selector);
}

// A right-button or held pen-down opens the menu of the fields below the selector.
int FsEvent(Node* selector, int event, intptr_t arg, void* extra) {
    const auto* pen = reinterpret_cast<const PenEvent*>(arg);
    // The argument is a pen record only for this event, so the event has to be tested before the
    // pointer is used.
    if (event == WEVENT_PENDOWN && pen && (pen->Buttons & 0x4) && FsNode(selector)->Menu) {
        Node* window = WidgetFindWindow(selector);
        if (window && window != selector && NodeIsA(window, CLASS_UIWB)) {
            WidgetRect rect;
            WidgetGetWindowRect(selector, &rect);
            NodeNotify(FsNode(selector)->Menu, UICO_STATE);
            // The pen position is relative to the selector, so its left edge is added: with Left
            // 100, X 12 and Bottom 40 the menu opens at 112, 40.
            WindowGetVtable(window)->PopupMenu(window, FsNode(selector)->Menu, {rect.Left + pen->X, rect.Bottom}, 1, 1, &rect);
        }
    }
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(selector, CLASS_UIFS))->Event(selector, event, arg, extra);
}

}  // namespace

int FieldListSelectApply(Node* list) {
    FieldListNode* l = DlNode(list);
    // A field number out of range uses entry 0, the artist, while Select itself keeps the number
    // it was given.
    const DlFieldSpec& field = kDlFields[l->Select >= 0 && l->Select < FIELD_COUNT ? l->Select : 0];
    l->Column = field.Column;
    l->Numeric = field.Numeric;
    l->Descending = field.Descending;
    // The selection is read again first, so that the filter holds only the texts that occur in
    // the new field: a text of the old field would otherwise stay a filter nothing passes.
    FieldListRefreshSelection(list);
    FieldListApplySelection(list);
    return 0;
}

void FieldListApplySelection(Node* list) {
    FieldListNode* l = DlNode(list);
    if (!l->View)
        return;
    // All is sent as a filter without values, whatever the slots hold.
    if (l->All) {
        LibraryViewSetFilter(l->View, l->ListenerId, l->Column, l->Numeric, nullptr, 0);
        return;
    }
    const int slots = DlSlotCount(list);
    // The slots go out as they are, with null for each value not ticked, so the count is that of
    // all slots and not of the ticked ones.
    if (l->Column != kDlNetwork) {
        LibraryViewSetFilter(l->View, l->ListenerId, l->Column, l->Numeric, DlSlots(list), size_t(slots));
        return;
    }
    // The slots of the network kind hold display texts, so the numbers are printed here instead.
    // If only the second of three values is ticked and its number is 2, the view gets null, "2",
    // null. The strings are sized up front because values points into them, and growing the vector
    // could move them.
    std::vector<std::u16string> numbers(static_cast<size_t>(slots));
    std::vector<const WChar*> values(static_cast<size_t>(slots), nullptr);
    for (int i = 0; i < slots && i < DlValues(list); ++i)
        if (DlSlots(list)[i]) {
            WChar text[16];
            StrPrintf(text, 16, u"%d", DlItemInt(list, DlValueRow(list, i), kDlNetwork));
            numbers[size_t(i)] = text;
            values[size_t(i)] = numbers[size_t(i)].c_str();
        }
    LibraryViewSetFilter(l->View, l->ListenerId, l->Column, l->Numeric, values.data(), values.size());
}

// Carries ticks over by text, since a value's position can change between queries. With "Rock" and
// "Jazz" ticked and the new values "Blues", "Jazz" and "Pop", slot 1 takes over "Jazz", "Rock" is
// freed, Selected becomes 1 and the list gets 4 rows.
void FieldListRefreshSelection(Node* list) {
    FieldListNode* l = DlNode(list);
    if (!l->Visible || !l->View)
        return;
    // Queried into a local array, so a failure leaves the present rows and ticks as they were.
    Array rows{};
    if (LibraryViewGetFieldRows(l->View, l->ListenerId, &rows, l->Column, l->Descending) != 0) {
        ArrayFree(&rows);
        return;
    }
    ArrayFree(&l->ValueRows);
    l->ValueRows = rows;
    // The old slots are set aside, still owning their texts, while a fresh array gets one null
    // slot per value.
    Array old = l->Selection;
    l->Selection = Array{};
    const int values = DlValues(list);
    const WChar* none = nullptr;
    for (int i = 0; i < values; ++i)
        ArrayAppend(&l->Selection, &none, sizeof(none), 0);
    int left = 0;
    for (WChar** s = ArrayBegin<WChar*>(&old); s != ArrayEnd<WChar*>(&old); ++s)
        left += *s != nullptr;
    int matched = 0;
    std::vector<WChar> text(kDlTextChars, 0);
    // Stops as soon as every old text has found its place. The slot count is compared because a
    // failed append would leave fewer slots than values, and the loop writes by value index.
    for (int i = 0; i < values && left > 0 && DlSlotCount(list) == values; ++i) {
        DlValueText(list, i, text.data(), text.size());
        for (WChar** s = ArrayBegin<WChar*>(&old); s != ArrayEnd<WChar*>(&old); ++s)
            if (*s && StrCompare(*s, text.data()) == 0) {
                // The text moves to the new slot without being copied. Nulling the old entry keeps
                // the cleanup below from freeing it, so only texts that no longer occur are
                // released.
                DlSlots(list)[i] = *s;
                *s = nullptr;
                --left;
                ++matched;
                break;
            }
    }
    DlFreeSlots(&old);
    l->Selected = matched;
    // If none of the ticked texts occurs any more, the list shows All.
    l->All = matched == 0;
    // One row more than the values, for the All row at the top.
    ListSetRows(list, values + 1);
}

void FieldListOnViewChanged(void* user, int event) {
    Node* list = static_cast<Node*>(user);
    // A reset discards the ticks before the filter is sent, so the view receives none, and the
    // refresh then rebuilds the slots for the new rows. The other two events keep the ticks that
    // still occur.
    if (event == LIBRARY_EVENT_RESET) {
        DlNode(list)->All = 1;
        DlFreeSlots(&DlNode(list)->Selection);
        DlNode(list)->Selected = 0;
        FieldListApplySelection(list);
        FieldListRefreshSelection(list);
    } else if (event == LIBRARY_EVENT_FILTER || event == LIBRARY_EVENT_CONTENT) {
        FieldListRefreshSelection(list);
    }
}

// Declares a parameter that acts as a command: setting it off runs fn on the node.
#define UIDL_EVENT(id, name, fn) \
    NM_PARAM(id, TYPE_EVENT | PFLAG_COMMAND), NM_NAME(id, name), NM_ACTION(id, fn)

// In both classes Select is stored first and acted on afterwards, so the after-set functions read
// the new value from the node. The two lists of choice names follow the FIELD_* order and have to
// change along with it.
const NodeMeta FieldListClassTable[] = {
    NM_CLASS(CLASS_UIDL),
    NM_SIZE(sizeof(FieldListNode)),
    NM_STRING(CLASS_STRING_NAME, u"dbfieldlist"),
    NM_CREATE(DlCreate),
    NM_DELETE(DlDelete),
    NM_SLOT(WidgetVtable, Start, DlStart),
    NM_SLOT(WidgetVtable, Stop, DlStop),
    NM_SLOT(WidgetVtable, Event, DlEvent),
    NM_SLOT(ListVtable, GetCell, DlGetCell),
    NM_SLOT(ListVtable, RowFlags, DlRowFlags),
    NM_SLOT(ListVtable, IsChecked, DlIsChecked),
    NM_SLOT(ListVtable, SetChecked, DlSetChecked),
    NM_PARAM(UIDL_SELECT, TYPE_INT | ParamUnit(UNIT_CHOICES) | PFLAG_SAVE | PFLAG_NOTIFY),
    NM_NAME(UIDL_SELECT, u"Select"),
    NM_VALUENAMES(UIDL_SELECT, u"artist,album,title,genre,year,rating,playcount,network,tag"),
    NM_STORE(UIDL_SELECT, TYPE_INT, FieldListNode, Select),
    NM_AFTERSET(UIDL_SELECT, DlSelectChanged),
    NM_PARAM(UIDL_VIEWID, TYPE_INT | PFLAG_SAVE | PFLAG_NOTIFY),
    NM_STORE(UIDL_VIEWID, TYPE_INT, FieldListNode, ViewId),
    UIDL_EVENT(UIDL_RESET, u"Reset", DlReset),
    UIDL_EVENT(UIDL_INVERT, u"Invert", DlInvert),
    NM_PARAM(UIDL_FILTERED, TYPE_BOOL | PFLAG_READONLY),
    NM_GET(UIDL_FILTERED, DlFilteredGet),
    NM_END_NEXT(CLASS_UILV),

    NM_CLASS(CLASS_UIFS),
    NM_SIZE(sizeof(FieldSelectorNode)),
    NM_STRING(CLASS_STRING_NAME, u"dbfieldsel"),
    NM_SLOT(WidgetVtable, Start, FsStart),
    NM_SLOT(WidgetVtable, Stop, FsStop),
    NM_SLOT(WidgetVtable, Event, FsEvent),
    NM_PARAM(UIFS_VIEW, TYPE_NODE | PFLAG_SAVE),
    NM_NAME(UIFS_VIEW, u"View"),
    NM_CLASSFILTER(UIFS_VIEW, CLASS_UIDL),
    NM_STORE(UIFS_VIEW, TYPE_NODE, FieldSelectorNode, ViewList),
    NM_PARAM(UIFS_SELECT, TYPE_INT | ParamUnit(UNIT_CHOICES) | PFLAG_SAVE | PFLAG_NOTIFY),
    NM_NAME(UIFS_SELECT, u"Select"),
    NM_VALUENAMES(UIFS_SELECT, u"artist,album,title,genre,year,rating,playcount,network,tag"),
    NM_ENUMCLASS(UIFS_SELECT, LANG_UFDS),
    NM_GET(UIFS_SELECT | PARAM_CHOICES, NodeChoicesFromLang),
    NM_STORE(UIFS_SELECT, TYPE_INT, FieldSelectorNode, Select),
    NM_AFTERSET(UIFS_SELECT, FsApply),
    NM_END(CLASS_UILH),
};
