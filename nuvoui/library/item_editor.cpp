// UIED, the item editor.
#include "nuvoui/library/item_editor.h"

#include <cstring>
#include <vector>

#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "library/db.h"
#include "library/library_host.h"
#include "library/library_view.h"
#include "runtime/errors.h"
#include "runtime/str.h"

namespace {

// Edits the rating and the keywords of one library item on working copies in the node, which reach
// the library when the dialog is applied. Starting the editor loads the path, the rating and the
// keyword choices; the get and set functions then work on the node's arrays, and stopping it
// releases them. The choices live in two parallel arrays, texts and ids, where a negative id marks
// a keyword that has no library row yet. ItemEditorApply turns such ids into rows before it writes
// the selection.
ItemEditorNode* Ed(Node* node) { return reinterpret_cast<ItemEditorNode*>(node); }

// The texts of the keyword choices, in order.
std::vector<const WChar*> EdTexts(ItemEditorNode* e) {
    std::vector<const WChar*> texts;
    // The texts lie one after another, so each step skips a text and its terminator: "ab" followed
    // by "c" starts at characters 0 and 3. The pointers lead into the array itself and hold only
    // until it changes.
    for (const WChar* t = ArrayBegin<WChar>(&e->TaglistTexts); t < ArrayEnd<WChar>(&e->TaglistTexts); t += StrLen(t) + 1)
        texts.push_back(t);
    return texts;
}

// Both arrays grow together, because a choice's text and id are matched by index alone.
void EdAppendChoice(ItemEditorNode* e, const WChar* text, int32_t id) {
    ArrayAppend(&e->TaglistTexts, text, StrByteSize(text), 0);
    ArrayAppend(&e->TaglistIds, &id, sizeof(id), 0);
}

int EdCopyArray(const Array* from, void* out, size_t size) {
    if (size != sizeof(Array))
        return ERR_INVALIDPARAM;
    Array copy{};
    if (!ArrayCopy(&copy, from))
        return ERR_OUTOFMEMORY;
    // Hands the copy's storage over to the caller, which is why it is not freed here. The bytes
    // are written over whatever out held before.
    memcpy(out, &copy, sizeof(copy));
    return 0;
}

}  // namespace

int ItemEditorCreate(Node* editor) {
    Ed(editor)->View = LibraryGetView(NodeFind(CLASS_DBHS), ITEM_EDITOR_VIEW);
    return 0;
}

void ItemEditorDelete(Node* editor) {
    ItemEditorNode* e = Ed(editor);
    ArrayFree(&e->Tags);
    ArrayFree(&e->TaglistTexts);
    ArrayFree(&e->TaglistIds);
}

int ItemEditorStart(Node* editor) {
    ItemEditorNode* e = Ed(editor);
    e->Url[0] = 0;
    e->Rating = 0;
    // Forgets a selection from an earlier run, so that applying this one without a new selection
    // leaves the item's keywords alone.
    e->TagsSet = 0;
    ArrayClear(&e->Tags);
    ArrayClear(&e->TaglistTexts);
    ArrayClear(&e->TaglistIds);
    if (e->View) {
        // Two listeners are needed because the query set on one narrows what the other reads:
        // ItemEditorTagsChoices limits the first to the edited item and asks for keywords through
        // the second.
        LibraryViewAddListener(e->View, editor, nullptr, &e->ItemListener);
        LibraryViewAddListener(e->View, editor, nullptr, &e->KeywordListener);
        LibraryViewGetItemPath(e->View, e->Item, e->Url, ITEM_EDITOR_URL_CHARS);
        LibraryViewGetItemInt(e->View, e->Item, FCC("POPM"), &e->Rating);
        // Every keyword in use, by title: no filter passes every item yet.
        Array rows{};
        LibraryViewGetFieldRows(e->View, e->ItemListener, &rows, FCC("KEYW"), 0);
        std::vector<WChar> text(ITEM_EDITOR_KEYWORD_CHARS);
        for (const int32_t* row = ArrayBegin<int32_t>(&rows); row != ArrayEnd<int32_t>(&rows); ++row) {
            LibraryViewGetItemText(e->View, *row, FCC("KEYW"), text.data(), text.size());
            // The keyword's row serves as the id of the choice, so a ticked choice can be written
            // to the item without a lookup.
            EdAppendChoice(e, text.data(), *row);
        }
        ArrayFree(&rows);
    }
    // Sent with or without a view; without one the path is empty and the rating 0.
    NodeNotify(editor, UIED_URL);
    NodeNotify(editor, UIED_RATING);
    return reinterpret_cast<const WidgetVtable*>(NodeGetSuper(editor, CLASS_UIED))->Start(editor);
}

void ItemEditorStop(Node* editor) {
    ItemEditorNode* e = Ed(editor);
    // The base class stops first, while the listeners and the arrays are still in place.
    reinterpret_cast<const WidgetVtable*>(NodeGetSuper(editor, CLASS_UIED))->Stop(editor);
    if (e->View) {
        LibraryViewRemoveListener(e->View, e->ItemListener);
        LibraryViewRemoveListener(e->View, e->KeywordListener);
    }
    e->ItemListener = e->KeywordListener = 0;
    ArrayFree(&e->Tags);
    ArrayFree(&e->TaglistTexts);
    ArrayFree(&e->TaglistIds);
}

int ItemEditorApply(Node* editor) {
    ItemEditorNode* e = Ed(editor);
    const int r = DialogApply(editor);
    if (!e->View)
        return r;
    // Keywords typed in become keyword rows, in the choices and in the selection.
    const std::vector<const WChar*> texts = EdTexts(e);
    // This pointer and the texts stay valid through the loop, since it replaces ids in place and
    // appends nothing to the choices.
    int32_t* ids = ArrayBegin<int32_t>(&e->TaglistIds);
    for (size_t i = 0; i < texts.size() && i < ArrayCount<int32_t>(&e->TaglistIds); ++i) {
        if (ids[i] >= 0)
            continue;
        const int row = LibraryViewFindKeyword(e->View, texts[i], 1);
        if (row <= 0)
            continue;
        // The selection may refer to the new keyword by its temporary id. With the choice -2
        // stored as row 40, each -2 among the tags becomes 40 as well.
        for (int32_t* tag = ArrayBegin<int32_t>(&e->Tags); tag != ArrayEnd<int32_t>(&e->Tags); ++tag)
            if (*tag == ids[i])
                *tag = row;
        ids[i] = row;
    }
    // Only a selection made in this run is written: without a keyword editor the item keeps
    // its keywords.
    if (e->TagsSet) {
        Array keywords{};
        // Ids still negative here got no row and are left out, so no temporary id reaches the
        // library.
        for (const int32_t* tag = ArrayBegin<int32_t>(&e->Tags); tag != ArrayEnd<int32_t>(&e->Tags); ++tag)
            if (*tag > 0)
                ArrayAppend(&keywords, tag, sizeof(*tag), 0);
        LibraryViewSetItemArray(e->View, e->Item, FCC("KEYW"), &keywords);
        ArrayFree(&keywords);
    }
    LibraryViewSetItemInt(e->View, e->Item, FCC("POPM"), e->Rating);
    return r;
}

int ItemEditorUrlGet(Node* editor, int, void* out, size_t size) {
    // The size counts bytes and StrCopy takes characters, hence the division.
    StrCopy(static_cast<WChar*>(out), size / sizeof(WChar), Ed(editor)->Url);
    return 0;
}

int ItemEditorTagsGet(Node* editor, int, void* out, size_t size) { return EdCopyArray(&Ed(editor)->Tags, out, size); }

// Any selection, an empty one too (no keywords).
int ItemEditorTagsSet(Node* editor, int, const void* value, size_t size) {
    // A null value clears the selection and counts as a set, so applying it removes the item's
    // keywords. A wrong size or a failed copy returns before TagsSet is raised.
    ItemEditorNode* e = Ed(editor);
    if (value && size != sizeof(Array))
        return ERR_INVALIDPARAM;
    if (value) {
        if (!ArrayCopy(&e->Tags, static_cast<const Array*>(value)))
            return ERR_OUTOFMEMORY;
    } else {
        ArrayClear(&e->Tags);
    }
    e->TagsSet = 1;
    NodeNotify(editor, UIED_TAGS);
    return 0;
}

// The item's own keywords, as the values ticked at first.
int ItemEditorTagsChoices(Node* editor, int, void* out, size_t size) {
    ItemEditorNode* e = Ed(editor);
    if (size < sizeof(ChoiceList))
        return ERR_INVALIDDATA;
    auto* list = static_cast<ChoiceList*>(out);
    // Filled in before the view is tested, so an editor without a view still returns a well-formed
    // list with no values.
    list->ElementSize = sizeof(int32_t);
    if (!e->View)
        return 0;
    Array program{}, rows{};
    QueryAppendList(&program, uint32_t(e->Item));
    // Limits the first listener to the edited item; the second one's query below then finds only
    // the keywords of that item.
    LibraryViewSetListenerQuery(e->View, e->ItemListener, &program, nullptr, 0);
    LibraryViewGetFieldRows(e->View, e->KeywordListener, &rows, FCC("KEYW"), 0);
    for (const int32_t* row = ArrayBegin<int32_t>(&rows); row != ArrayEnd<int32_t>(&rows); ++row) {
        ArrayAppend(&list->Values, row, sizeof(*row), 0);
        ArrayAppend(&list->Names, u"", sizeof(WChar), 0);
    }
    ArrayFree(&program);
    ArrayFree(&rows);
    return 0;
}

int ItemEditorTaglistChoices(Node* editor, int, void* out, size_t size) {
    ItemEditorNode* e = Ed(editor);
    if (size < sizeof(ChoiceList))
        return ERR_INVALIDDATA;
    auto* list = static_cast<ChoiceList*>(out);
    list->ElementSize = sizeof(int32_t);
    // The caller gets copies of both arrays, in the same order, so name i belongs to value i.
    if (!ArrayCopy(&list->Names, &e->TaglistTexts) || !ArrayCopy(&list->Values, &e->TaglistIds))
        return ERR_OUTOFMEMORY;
    return 0;
}

// A keyword typed in: new unless a choice has that text in any letter case.
int ItemEditorTaglistAdd(Node* editor, int, const void* value, size_t size) {
    ItemEditorNode* e = Ed(editor);
    // One character more than the input and filled with zeros, so the text ends properly even if
    // the value has no terminator. A null value leaves it empty and is refused below.
    std::vector<WChar> text(size / sizeof(WChar) + 1, 0);
    if (value)
        StrCopyN(text.data(), text.size(), static_cast<const WChar*>(value), size / sizeof(WChar));
    if (!text[0])
        return ERR_INVALIDPARAM;
    for (const WChar* existing : EdTexts(e))
        if (StrCompareNoCase(existing, text.data()) == 0)
            return 0;
    // Looks for an unused temporary id from -2 downwards. With the ids 7, 12, -2 and -3 the search
    // passes -2 and -3 and gives the new keyword -4.
    int32_t id = -2;
    for (const int32_t* other = ArrayBegin<int32_t>(&e->TaglistIds); other != ArrayEnd<int32_t>(&e->TaglistIds); ++other)
        if (*other == id)
            --id;
    EdAppendChoice(e, text.data(), id);
    NodeNotify(editor, UIED_TAGLIST);
    return 0;
}
