// A list over a fake source for the list tests: rows named by a table or by their number,
// flags per row or one for all, check marks and activations recorded; and a style whose "x"
// is 10 pixels high (rows of 12 with a margin of 1).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "control_test_classes.h"
#include "nuvoui/list_view.h"
#include "nuvoui/style.h"
#include "runtime/str.h"

namespace listtest {

using namespace ctltest;

inline constexpr FourCC kFakeList = FCC("TLST");
inline constexpr FourCC kFakeStyle = FCC("TSTY");
inline constexpr int kRowHeight = 12;

struct FakeSource {
    std::vector<std::u16string> Names;   // row names; empty: "row N"
    size_t LongText = 0;                 // when not 0, every cell is this many 'w' characters
    std::map<int, int> Flags;            // per row; others get AllFlags
    int AllFlags = LROW_NOTAP;
    std::map<int, int> Checked;
    std::vector<int> Activated;
    int Changes = 0;                     // events 275 seen
};
inline FakeSource& Source() {
    static FakeSource source;
    return source;
}

inline Node* FakeGetCell(Node*, int row, int, WChar* text, size_t capacity) {
    std::u16string cell;
    if (Source().LongText)
        cell.assign(Source().LongText, u'w');
    else if (size_t(row) < Source().Names.size())
        cell = Source().Names[size_t(row)];
    else
        for (char c : "row " + std::to_string(row))
            cell.push_back(char16_t(c));
    StrCopy(text, capacity, cell.c_str());
    return nullptr;
}
inline int FakeRowFlags(Node*, int row) {
    auto it = Source().Flags.find(row);
    return it == Source().Flags.end() ? Source().AllFlags : it->second;
}
inline int FakeIsChecked(Node*, int row) { return Source().Checked[row]; }
inline void FakeSetChecked(Node*, int row, int on) { Source().Checked[row] = on; }
inline void FakeActivate(Node*, int row) { Source().Activated.push_back(row); }
inline int FakeListEvent(Node* list, int event, intptr_t arg, void* extra) {
    if (event == WEVENT_LISTCHANGED)
        ++Source().Changes;
    return ListEvent(list, event, arg, extra);
}
inline int FakeMeasure(Node*, const WChar* text, StyleTextSize* out) {
    out->Width = int32_t(StrLen(text)) * 6;
    out->Height = 10;
    return 0;
}

inline const NodeMeta kListTestClasses[] = {
    NM_CLASS(kFakeList),
    NM_SLOT(WidgetVtable, Event, FakeListEvent),
    NM_SLOT(ListVtable, GetCell, FakeGetCell),
    NM_SLOT(ListVtable, RowFlags, FakeRowFlags),
    NM_SLOT(ListVtable, IsChecked, FakeIsChecked),
    NM_SLOT(ListVtable, SetChecked, FakeSetChecked),
    NM_SLOT(ListVtable, Activate, FakeActivate),
    NM_END_NEXT(CLASS_UILV),
    NM_CLASS(kFakeStyle),
    NM_SLOT(StyleVtable, MeasureText, FakeMeasure),
    NM_END(CLASS_UISY),
};

struct ListContext : ControlContext {
    ListContext() {
        t.Register(StyleClassTable);
        t.Register(ScrollAreaClassTable);
        t.Register(ListViewClassTable);
        t.Register(kListTestClasses);
        Source() = FakeSource{};
    }
    // A list of that many rows, 0..width x 0..height under a parent, measured with the style.
    Node* MakeList(int rows, int width = 100, int height = 10 * kRowHeight) {
        parent = parent ? parent : WidgetCreate(nullptr, nullptr, kTestLeaf, nullptr);
        style = style ? style : WidgetCreate(nullptr, nullptr, kFakeStyle, nullptr);
        Node* list = WidgetCreate(parent, nullptr, kFakeList, nullptr);
        NodeSet(list, UICO_STYLE, &style, sizeof(style));
        WidgetSetDetached(list, 0);
        const WidgetRect rect{0, 0, width, height};
        WidgetSetRect(list, &rect);
        NodeSetInt(list, UILV_ROWS, rows);
        return list;
    }
    ~ListContext() {
        if (parent)
            NodeDelete(parent);
        if (style)
            NodeDelete(style);
    }
    Node* parent = nullptr;
    Node* style = nullptr;
};

inline Fraction GetFraction(Node* node, int id) {
    Fraction f{-7, -7};
    NodeGet(node, id, &f, sizeof(f));
    return f;
}

}  // namespace listtest
