// UITX: a text split into word labels that flow into rows of the widget's width.
#include <algorithm>
#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "framework/node_tree.h"
#include "framework/param_text.h"
#include "nuvoui/draw.h"

namespace {

// Turns one stored string into child labels, one per word, and sets them out in rows. TextBuild
// cuts the text and makes the labels, TextClear deletes them, and TextFlowChildren computes the
// rows both for the height request and for the layout, passing each finished row to TextPlaceRow
// for alignment. Words lists the labels made here, and Building keeps TxLayout from placing a
// half-made set. TextBuild adds to whatever exists, so old labels must be cleared first.
TextNode* AsText(Node* node) { return reinterpret_cast<TextNode*>(node); }

const TreeVtable* TxSuperTree(Node* node) {
    return reinterpret_cast<const TreeVtable*>(NodeGetSuper(node, CLASS_UITX));
}

// A word runs to the next blank or the next hyphen that is not its first character and takes
// the blanks after it.
size_t TxWordEnd(const WChar* text, size_t start) {
    // Starting one past start lets a word open with a hyphen and makes each call advance; start
    // must lie before the terminator. "well-known fact" splits into "well", "-known " and "fact".
    size_t end = start + 1;
    while (text[end] && text[end] != u' ' && text[end] != u'-')
        ++end;
    while (text[end] == u' ')
        ++end;
    return end;
}

// Words drops its pointer before the base unlinks the child, so it keeps no label that has left
// the tree. A child not found in Words goes straight to the base.
void TxRemoveChild(Node* text, Node* child) {
    Array& words = AsText(text)->Words;
    Node** begin = ArrayBegin<Node*>(&words);
    const size_t count = ArrayCount<Node*>(&words);
    for (size_t i = 0; i < count; ++i)
        if (begin[i] == child) {
            ArrayRemove(&words, i * sizeof(Node*), sizeof(Node*));
            break;
        }
    TxSuperTree(text)->RemoveChild(text, child);
}

// Labels are dropped on detaching and made again on attaching, but only when Words is empty, since
// a second build would double them.
void TxSetDetached(Node* text, int detached) {
    if (detached)
        TextClear(text);
    else if (ArraySize(&AsText(text)->Words) == 0)
        TextBuild(text);
    WidgetBaseSetDetached(text, detached);
}

// Without WFLAG_STARTED only the old labels go; the emptied Words then lets the next attach build
// from the new text.
int TxTextChanged(Node* text) {
    TextClear(text);
    if (WidgetHas(text, WFLAG_STARTED))
        TextBuild(text);
    return 0;
}

void TxGetMinSize(Node* text, WidgetSize* size) {
    // The height depends on where rows break, so it is raised only when a width is offered. The
    // entries are scratch: no child is moved here.
    if (size->AvailWidth > 0) {
        Array entries{};
        size->Height = std::max(size->Height, int32_t(TextFlowChildren(text, &entries, size->AvailWidth)));
        ArrayFree(&entries);
    }
    WidgetBaseGetMinSize(text, size);
}

void TxLayout(Node* text) {
    // Adding or deleting labels can bring a layout in the middle of the change; placing waits
    // until the set is complete.
    if (!AsText(text)->Building) {
        Array entries{};
        TextFlowChildren(text, &entries, WidgetWidth(text));
        const TextFlowEntry* e = ArrayBegin<TextFlowEntry>(&entries);
        for (size_t i = 0; i < ArrayCount<TextFlowEntry>(&entries); ++i) {
            const WidgetRect r{e[i].X, e[i].Y, e[i].X + e[i].Width, e[i].Y + e[i].Height};
            WidgetSetRect(e[i].Child, &r);
        }
        ArrayFree(&entries);
    }
    WidgetBaseLayout(text);
}

void TxDelete(Node* text) {
    TextClear(text);
    ArrayFree(&AsText(text)->Words);
}

}  // namespace

void TextBuild(Node* text) {
    const auto* stored = static_cast<const WChar*>(NodeDataFind(text, UITX_TEXT, TYPE_STRING));
    if (!stored || !*stored)
        return;
    // The data list may change while labels are made: work on a copy.
    const std::u16string copy(stored);
    TextNode* t = AsText(text);
    t->Building = 1;
    for (size_t start = 0; start < copy.size();) {
        const size_t end = TxWordEnd(copy.c_str(), start);
        const std::u16string word = copy.substr(start, end - start);
        // Advanced before the label is made, so that a failed word is skipped by continue instead
        // of being tried forever.
        start = end;
        Node* label = WidgetCreate(nullptr, nullptr, CLASS_UILA, nullptr);
        if (!label)
            continue;
        // TextFlowChildren picks its children by this alignment; a label without it would be left
        // out of the rows.
        NodeSetInt(label, UIGD_ALIGN, ALIGN_CUSTOM);
        NodeSet(label, UILA_TEXT, word.c_str(), (word.size() + 1) * sizeof(WChar));
        NodeSet(label, UIDR_STYLE, &t->Draw.Style, sizeof(Node*));
        if (!ArrayAppend(&t->Words, &label, sizeof(label), 0)) {
            NodeDelete(label);
            continue;
        }
        // Each label goes in front of the earlier ones, so the child list ends up in reverse
        // document order, which TextFlowChildren undoes.
        if (TreeSetParent(label, text, WidgetFirstChild(text)) != 0) {
            ArrayRemoveBack(&t->Words, sizeof(Node*));
            NodeDelete(label);
        }
    }
    t->Building = 0;
    // Requested after Building is cleared, because TxLayout places nothing while it is set.
    LayoutRequest(text, -1);
}

void TextClear(Node* text) {
    TextNode* t = AsText(text);
    t->Building = 1;
    // Deleting a label can shrink Words through TxRemoveChild, so the loop walks a copy.
    const std::vector<Node*> words(ArrayBegin<Node*>(&t->Words),
                                   ArrayBegin<Node*>(&t->Words) + ArrayCount<Node*>(&t->Words));
    for (Node* word : words)
        NodeDelete(word);
    ArrayFree(&t->Words);
    t->Building = 0;
}

// Fills entries in document order with positions inside the text and returns the height of all
// rows, 0 when there are none or an insertion fails. At width 100, words 40, 30 and 50 wide and 10
// high give a first row of 70 and a second at Y 10, total 20.
int TextFlowChildren(Node* text, Array* entries, int width) {
    ArrayClear(entries);
    for (Node* c = WidgetFirstChild(text); c; c = WidgetNext(c)) {
        if (WidgetAlign(c) != ALIGN_CUSTOM || WidgetHas(c, WFLAG_SKIP))
            continue;
        WidgetSize size{0, 0, width, 0};
        WidgetGetMinSize(c, &size);
        const TextFlowEntry e{c, 0, 0, size.Width, size.Height};
        // The child list runs against document order: inserting in front restores it.
        if (!ArrayInsert(entries, 0, &e, sizeof(e), 0))
            return 0;
    }
    TextFlowEntry* e = ArrayBegin<TextFlowEntry>(entries);
    const size_t count = ArrayCount<TextFlowEntry>(entries);
    int x = 0, rowTop = 0, rowHeight = 0, total = 0;
    size_t first = 0;
    for (size_t i = 0; i < count; ++i) {
        // The test on x keeps a word wider than the whole width from leaving an empty row above
        // it.
        if (x > 0 && x + e[i].Width > width) {
            TextPlaceRow(text, x, width, e + first, e + i, rowHeight);
            rowTop = total;
            x = rowHeight = 0;
            first = i;
        }
        e[i].X = x;
        e[i].Y = rowTop;
        x += e[i].Width;
        rowHeight = std::max(rowHeight, int(e[i].Height));
        total = std::max(total, rowTop + int(e[i].Height));
    }
    // The loop closes a row only when the next word overflows it, so the last row is still open
    // here.
    if (count)
        TextPlaceRow(text, x, width, e + first, e + count, rowHeight);
    return total;
}

void TextPlaceRow(Node* text, int rowWidth, int width, TextFlowEntry* first, TextFlowEntry* last,
                  int rowHeight) {
    // With width 100 and a row of 70, far shifts by 30, center by 15, and other values by 0. A
    // word wider than the row makes this negative and shifts left.
    const int free = width - rowWidth;
    const int align = AsText(text)->HAlign;
    const int shift = align == DRAW_ALIGN_FAR ? free : align == DRAW_ALIGN_CENTER ? free / 2 : 0;
    for (TextFlowEntry* e = first; e != last; ++e) {
        e->X += shift;
        // Every label takes the height of the tallest in its row, which the total already counts.
        e->Height = rowHeight;
    }
}

const NodeMeta TextClassTable[] = {
    NM_CLASS(CLASS_UITX),
    NM_SIZE(sizeof(TextNode)),
    NM_FLAGS(CFLAG_NODUMP),
    NM_STRING(CLASS_STRING_NAME, u"text"),
    NM_DELETE(TxDelete),
    NM_SLOT(TreeVtable, RemoveChild, TxRemoveChild),
    NM_SLOT(WidgetVtable, SetDetached, TxSetDetached),
    NM_SLOT(WidgetVtable, GetMinSize, TxGetMinSize),
    NM_SLOT(WidgetVtable, Layout, TxLayout),
    NM_PARAM(UITX_TEXT, TYPE_STRING | PFLAG_SAVE),
    NM_NAME(UITX_TEXT, u"Text"),
    NM_STORE_DATA(UITX_TEXT, TYPE_STRING),
    NM_ONCHANGE(UITX_TEXT, TxTextChanged),
    NM_PARAM(UITX_HALIGN, TYPE_INT | ParamUnit(UNIT_CHOICES) | PFLAG_SAVE),
    NM_NAME(UITX_HALIGN, u"HAlign"),
    NM_VALUENAMES(UITX_HALIGN, u"left,center,right"),
    NM_STORE(UITX_HALIGN, TYPE_INT, TextNode, HAlign),
    NM_END(CLASS_UIDR),
};
