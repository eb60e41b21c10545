// UIDL, the field list: the skin element "dbfieldlist", a list of the distinct values of one
// item field (artist, album, title, genre, year, rating, play count, network kind or keyword)
// among the items the other listeners of its library view let through. Row 0 is "All"; the
// ticked values become this list's filter on the view, so that every other list of the view
// narrows. UIFS, the field selector: the skin element "dbfieldsel", a button whose label names
// the field of a field list and whose menu chooses it.
#pragma once

#include <cstdint>

#include "nuvoui/list_view.h"
#include "nuvoui/page_browser.h"
#include "runtime/array.h"

inline constexpr FourCC CLASS_UIFS = FCC("UIFS");

enum : int {
    UIDL_SELECT = 0x238,    // int, saved, notifies: the field (FIELD_*)
    UIDL_VIEWID = 0x239,    // int, saved, notifies: the library view id
    UIDL_RESET = 0x23C,     // event: All
    UIDL_INVERT = 0x23D,    // event: the selection inverted
    UIDL_FILTERED = FIELDLIST_CHOSEN,   // bool, read: a filter is active (not All)
    UIFS_VIEW = 0x23B,      // node (UIDL), saved: the field list driven
    UIFS_SELECT = 0x23A,    // int, saved, notifies: the field; texts UFDS
};

// The fields, the values of Select.
enum : int {
    FIELD_ARTIST = 0,
    FIELD_ALBUM = 1,
    FIELD_TITLE = 2,
    FIELD_GENRE = 3,
    FIELD_YEAR = 4,
    FIELD_RATING = 5,
    FIELD_PLAYCOUNT = 6,
    FIELD_NETWORK = 7,
    FIELD_TAG = 8,
    FIELD_COUNT = 9,
};

// Language classes of the field texts.
inline constexpr FourCC LANG_UFDA = FCC("UFDA");   // 0: "All"
inline constexpr FourCC LANG_UFUK = FCC("UFUK");   // 0: "<Unknown>"
inline constexpr FourCC LANG_FLDN = FCC("FLDN");   // 0-2: the network kinds
inline constexpr FourCC LANG_UFDS = FCC("UFDS");   // 0-8: the field names

// Row flags: a check box, drawn selected when ticked.
inline constexpr int UIDL_ROW_TICKED = LROW_CHECK | LROW_SELECTED;
inline constexpr int UIDL_ROW_PLAIN = LROW_CHECK;

inline constexpr size_t UIDL_FIXED_CHARS = 32;   // the "All" and missing-value texts

struct FieldListNode {
    ListNode List;
    Array ValueRows;       // u32: one representative item (keyword row for tags) per value
    Array Selection;       // WChar*: one slot per value row, a copy of its text or null
    int Selected;          // filled slots
    int All;
    WChar AllText[UIDL_FIXED_CHARS];
    WChar UnknownText[UIDL_FIXED_CHARS];
    FourCC Column;
    int Numeric;
    int Descending;
    Node* View;
    int ListenerId;
    int Visible;
    int Select;
    int ViewId;
};

struct FieldSelectorNode {
    ControlNode Control;   // UIBT's record; UILH keeps List among the node's data
    Node* ViewList;
    int Select;
    Node* Menu;
};

extern const NodeMeta FieldListClassTable[];   // UIDL and UIFS

inline FieldListNode* AsFieldList(Node* node) { return reinterpret_cast<FieldListNode*>(node); }

// Column and flags from the field, then the selection read again and passed to the view.
int FieldListSelectApply(Node* list);
// Passes the selection to the view as this list's filter (none for All).
void FieldListApplySelection(Node* list);
// Reads the value rows again and keeps the selected texts that still occur (while visible and
// with a view); Rows := values + 1.
void FieldListRefreshSelection(Node* list);
// The view's listener.
void FieldListOnViewChanged(void* list, int event);
