// UIED, the item editor ("EditDbDialog"): a dialog over one library item that shows its path
// or URL and edits its rating and its keywords. The keyword choices are every keyword the
// library knows plus those typed in while the dialog is open (ids -2, -3, ...); they become
// keyword rows on OK. Edits reach the library only when the dialog is applied. The item's
// keywords are written only when the keyword editor set them during this run, so a skin
// without that editor keeps them; an empty selection removes them all. User-interface thread
// only.
#pragma once

#include "nuvoui/dialog.h"
#include "runtime/array.h"

inline constexpr FourCC CLASS_UIED = FCC("UIED");
// The rating choices' texts.
inline constexpr FourCC CLASS_DBRT = FCC("DBRT");

enum : int {
    UIED_ITEM = 0x310,      // int, saved: the item row
    UIED_RATING = 0x311,    // int, notify: the item's POPM, 0-5
    UIED_URL = 0x312,       // text, read-only, notify
    UIED_TAGS = 0x313,      // array of keyword rows, notify; its choices: the item's keywords
    UIED_TAGLIST = 0x314,   // int, notify; its choices: every keyword; a text set adds one
};

// The view the editor reads and writes the item through.
inline constexpr int ITEM_EDITOR_VIEW = 250;
// The longest path and keyword texts read.
inline constexpr size_t ITEM_EDITOR_URL_CHARS = 1024;
inline constexpr size_t ITEM_EDITOR_KEYWORD_CHARS = 512;

struct ItemEditorNode {
    DialogNode Dialog;
    int Item;
    int Rating;
    int Taglist;
    Node* View;
    int ItemListener;
    int KeywordListener;
    Array Tags;          // int32 keyword rows ticked
    int TagsSet;         // Tags was set since the start
    Array TaglistTexts;  // the keyword texts, terminated one after another
    Array TaglistIds;    // int32: a keyword row, or -2, -3 ... for a keyword typed in
    WChar Url[ITEM_EDITOR_URL_CHARS];
};

int ItemEditorCreate(Node* editor);
void ItemEditorDelete(Node* editor);
int ItemEditorStart(Node* editor);
void ItemEditorStop(Node* editor);
// The dialog's own apply, then the keywords and the rating into the library.
int ItemEditorApply(Node* editor);
int ItemEditorUrlGet(Node* editor, int id, void* out, size_t size);
int ItemEditorTagsGet(Node* editor, int id, void* out, size_t size);
int ItemEditorTagsSet(Node* editor, int id, const void* value, size_t size);
int ItemEditorTagsChoices(Node* editor, int id, void* out, size_t size);
int ItemEditorTaglistChoices(Node* editor, int id, void* out, size_t size);
int ItemEditorTaglistAdd(Node* editor, int id, const void* value, size_t size);

// UIED's entries in the dialogs' table.
#define ITEM_EDITOR_CLASS_ENTRIES                                                                   \
    NM_CLASS(CLASS_UIED), NM_SIZE(sizeof(ItemEditorNode)), NM_FLAGS(CFLAG_NODUMP),                   \
        NM_STRING(CLASS_STRING_NAME, u"EditDbDialog"), NM_CREATE(ItemEditorCreate),                 \
        NM_DELETE(ItemEditorDelete), NM_SLOT(WidgetVtable, Start, ItemEditorStart),                 \
        NM_SLOT(WidgetVtable, Stop, ItemEditorStop), NM_ACTION(UIDG_APPLY, ItemEditorApply),        \
        NM_PARAM(UIED_ITEM, TYPE_INT | PFLAG_SAVE), NM_STORE(UIED_ITEM, TYPE_INT, ItemEditorNode, Item), \
        NM_PARAM(UIED_RATING, TYPE_INT | PFLAG_NOTIFY | PFLAG_OMITZERO), NM_NAME(UIED_RATING, u"Rating"), \
        NM_STORE(UIED_RATING, TYPE_INT, ItemEditorNode, Rating), NM_MIN(UIED_RATING, 0),           \
        NM_MAX(UIED_RATING, 5), NM_ENUMCLASS(UIED_RATING, CLASS_DBRT),                             \
        NM_GET(UIED_RATING | PARAM_CHOICES, NodeChoicesFromLang),                                   \
        NM_PARAM(UIED_URL, TYPE_STRING | PFLAG_READONLY | PFLAG_NOTIFY), NM_NAME(UIED_URL, u"Url"),  \
        NM_GET(UIED_URL, ItemEditorUrlGet), NM_PARAM(UIED_TAGS, TYPE_ARRAY | PFLAG_NOTIFY),         \
        NM_NAME(UIED_TAGS, u"Tags"), NM_GET(UIED_TAGS, ItemEditorTagsGet),                           \
        NM_SET(UIED_TAGS, ItemEditorTagsSet), NM_GET(UIED_TAGS | PARAM_CHOICES, ItemEditorTagsChoices), \
        NM_PARAM(UIED_TAGLIST, TYPE_INT | PFLAG_NOTIFY), NM_NAME(UIED_TAGLIST, u"Taglist"),         \
        NM_STORE(UIED_TAGLIST, TYPE_INT, ItemEditorNode, Taglist),                                   \
        NM_GET(UIED_TAGLIST | PARAM_CHOICES, ItemEditorTaglistChoices),                             \
        NM_SET(UIED_TAGLIST | PARAM_CHOICES, ItemEditorTaglistAdd), NM_END_NEXT(CLASS_UIDG)
