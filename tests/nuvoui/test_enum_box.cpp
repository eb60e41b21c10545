// Enumeration boxes and lists over a choice target: names, steps with wrap, keys, choices by
// name (added by a keyword list that refuses a name it has in another case), and a list that
// writes its target when its current row moves.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/node_lifecycle.h"
#include "list_test_classes.h"
#include "nuvoui/enum_box.h"
#include "nuvoui/popup_menu.h"
#include "nuvoui/window_base.h"

namespace listtest {
namespace {

// Tests enum boxes and enum lists against a keyword node whose value, names and counters live in
// one static KeywordState. A box or list is aimed at K_KEYWORD through UICO_ACTION and then
// started; steps, keys and row moves reach KwSet, and names come from KwChoices. KwSet counts its
// calls and notifies, which lets a test tell a list that follows its target from one that writes
// back to it. Tests often change Kw().Keyword directly, which neither counts nor notifies.
inline constexpr FourCC kKeywords = FCC("TKWD");
inline constexpr FourCC kCountingPopup = FCC("TPPM");
enum : int { K_KEYWORD = 0x10 };

struct KeywordState {
    std::vector<std::u16string> Names{u"blues", u"Rock", u"jazz"};
    int Keyword = 0;   // values are 100 + index
    // Counts the accepted writes of K_KEYWORD, those a test makes through the node included.
    int Sets = 0;
    int PopupPushes = 0;
};
KeywordState& Kw() {
    static KeywordState state;
    return state;
}

int KwGet(Node*, int, void* out, size_t size) {
    if (size < sizeof(int))
        return ERR_INVALIDDATA;
    memcpy(out, &Kw().Keyword, sizeof(int));
    return 0;
}
// Stores any int without checking it against the choices, which lets a test set an unknown value
// such as 777. The value and the count change before the notification, so listeners see the new
// state.
int KwSet(Node* node, int, const void* in, size_t size) {
    if (!in || size != sizeof(int))
        return ERR_INVALIDDATA;
    memcpy(&Kw().Keyword, in, sizeof(int));
    ++Kw().Sets;
    NodeNotify(node, K_KEYWORD);
    return 0;
}
// Appends a value and a zero-terminated name per keyword, in the same order, so that position i in
// one array belongs to position i in the other.
int KwChoices(Node*, int, void* out, size_t size) {
    if (size < sizeof(ChoiceList))
        return ERR_INVALIDDATA;
    auto* list = static_cast<ChoiceList*>(out);
    list->ElementSize = sizeof(int);
    for (size_t i = 0; i < Kw().Names.size(); ++i) {
        const int value = 100 + int(i);
        ArrayAppend(&list->Values, &value, sizeof(value), 0);
        ArrayAppend(&list->Names, Kw().Names[i].c_str(), (Kw().Names[i].size() + 1) * sizeof(char16_t), 0);
    }
    return 0;
}
// A new keyword unless one of that name (in any case) exists.
int KwAdd(Node*, int, const void* in, size_t) {
    const std::u16string name(static_cast<const char16_t*>(in));
    for (const std::u16string& n : Kw().Names)
        if (StrCompareNoCase(n.c_str(), name.c_str()) == 0)
            return 0;
    // The new name takes the next value, 103 after the first three. The result is 0 whether it was
    // added or already there, so a caller has to look the name up in the choices to learn its
    // value.
    Kw().Names.push_back(name);
    return 0;
}
// Stands in for the pop-up's Push and does not call the base, so a push is counted and no menu
// opens.
int CountPopupPush(Node*) {
    ++Kw().PopupPushes;
    return 0;
}

// The keyword node is a plain Node, as its data lives in Kw(). Setting K_KEYWORD selects a value,
// while setting it with PARAM_CHOICES adds a name.
const NodeMeta kEnumTestClasses[] = {
    NM_CLASS(kKeywords),
    NM_SIZE(sizeof(Node)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PARAM(K_KEYWORD, TYPE_INT | PFLAG_NOTIFY),
    NM_NAME(K_KEYWORD, u"Keyword"),
    NM_GET(K_KEYWORD, KwGet),
    NM_SET(K_KEYWORD, KwSet),
    NM_GET(K_KEYWORD | PARAM_CHOICES, KwChoices),
    NM_SET(K_KEYWORD | PARAM_CHOICES, KwAdd),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(kCountingPopup),
    NM_SLOT(ButtonVtable, Push, CountPopupPush),
    NM_END(CLASS_UIPM),
};

struct EnumTest : ::testing::Test, ListContext {
    EnumTest() {
        t.Register(ButtonClassTable);
        t.Register(PopupMenuClassTable);
        t.Register(EnumBoxClassTable);
        t.Register(EnumListClassTable);
        t.Register(kEnumTestClasses);
        // The state is static and survives a test, so each fixture begins with a fresh one.
        Kw() = KeywordState{};
        keywords = NodeCreate(kKeywords);
    }
    // The widgets go before the keyword node they are aimed at. This body runs before the
    // ListContext base is destroyed, so the nodes are deleted while the context still exists.
    ~EnumTest() override {
        for (Node* n : made)
            NodeDelete(n);
        NodeDelete(keywords);
    }
    Node* Box(Node* target, int id) {
        Node* box = WidgetCreate(nullptr, nullptr, CLASS_UIEN, nullptr);
        made.push_back(box);
        const ParamRef ref{target, id};
        EXPECT_EQ(NodeSet(box, UICO_ACTION, &ref, sizeof(ref)), 0);
        WidgetStart(box);
        return box;
    }
    static std::u16string Name(Node* box) {
        // The buffer starts with a question mark, so an empty result proves that the get wrote an
        // empty name.
        WChar name[64] = {u'?'};
        EXPECT_EQ(NodeGet(box, UIEN_NAME, name, sizeof(name)), 0);
        return name;
    }
    Node* keywords = nullptr;
    std::vector<Node*> made;
};

TEST_F(EnumTest, AnUnknownValueHasNoNameAndStepsToTheFirstChoice) {
    struct Row {
        int Start;
        int Event;   // UIEN_NEXT or UIEN_PREV
        int After;
        const char16_t* NameBefore;
    };
    // The value 7 is no choice, so it has no name, and a step either way lands on the first
    // choice, 100. From a known value the step wraps: 102 is the last of three, so the next is
    // 100.
    const Row rows[] = {
        {7, UIEN_NEXT, 100, u""},
        {7, UIEN_PREV, 100, u""},
        {100, UIEN_NEXT, 101, u"blues"},
        {102, UIEN_NEXT, 100, u"jazz"},   // wraps forward
        {100, UIEN_PREV, 102, u"blues"},  // and backward
        {101, UIEN_PREV, 100, u"Rock"},
    };
    Node* box = Box(keywords, K_KEYWORD);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Start * 1000 + r.Event);
        // Set behind the node's back, without a notification: the box has to read its target at
        // each use.
        Kw().Keyword = r.Start;
        EXPECT_EQ(Name(box), r.NameBefore);
        EXPECT_EQ(NodeSet(box, r.Event, nullptr, 0), 0);
        EXPECT_EQ(Kw().Keyword, r.After);
    }
    EXPECT_EQ(NodeGetInt(box, UIEN_VALUE, -1), 100);
    EXPECT_EQ(NodeSetInt(box, UIEN_VALUE, 102), 0);
    EXPECT_EQ(Kw().Keyword, 102);
    EXPECT_EQ(Name(box), u"jazz");
    // Without a target: no name and no step.
    Node* idle = WidgetCreate(nullptr, nullptr, CLASS_UIEN, nullptr);
    made.push_back(idle);
    EXPECT_EQ(Name(idle), u"");
    EXPECT_EQ(EnumStep(idle, 1, nullptr, 0), 0);
}

TEST_F(EnumTest, KeysStepAndOpenThePopUp) {
    Node* box = Box(keywords, K_KEYWORD);
    Node* popup = WidgetCreate(nullptr, nullptr, kCountingPopup, nullptr);
    made.push_back(popup);
    NodeSet(box, UIEN_POPUP, &popup, sizeof(popup));
    Kw().Keyword = 100;
    struct Press {
        int Event;
        uint32_t Key;
        int Keyword;
        int Pushes;
    };
    // The presses build on each other, each starting from the keyword the last one left: 100, 101,
    // 102, then back to 101. Stepping accepts a repeated key; opening the pop-up takes a first
    // press.
    const Press presses[] = {
        {WEVENT_KEYDOWN, KEY_RIGHT, 101, 0},
        {WEVENT_KEYDOWN, KEY_SPACE | KEYMOD_REPEAT, 102, 0},
        {WEVENT_KEYUP, KEY_RIGHT, 102, 0},
        {WEVENT_HOTKEY, KEY_LEFT, 101, 0},
        {WEVENT_KEYDOWN, KEY_ENTER, 101, 1},
        {WEVENT_KEYDOWN, KEY_ACTION | KEYMOD_REPEAT, 101, 1},   // not a first press
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.Key);
        KeyEvent key{p.Key, 0};
        WidgetEvent(box, p.Event, reinterpret_cast<intptr_t>(&key), nullptr);
        EXPECT_EQ(Kw().Keyword, p.Keyword);
        EXPECT_EQ(Kw().PopupPushes, p.Pushes);
    }
    // A push passed on from a widget inside the box opens it too, one from outside does not.
    Node* inner = WidgetCreate(box, nullptr, kTestLeaf, nullptr);
    WidgetEvent(box, WEVENT_ATTACHED, reinterpret_cast<intptr_t>(inner), nullptr);
    EXPECT_EQ(Kw().PopupPushes, 2);
    // The pop-up was created without a parent, so it does not lie inside the box, although the box
    // refers to it.
    WidgetEvent(box, WEVENT_ATTACHED, reinterpret_cast<intptr_t>(popup), nullptr);
    EXPECT_EQ(Kw().PopupPushes, 2);
}

TEST_F(EnumTest, AChoiceByNameSelectsAnExistingOneInAnyCaseOrAddsIt) {
    Node* box = Box(keywords, K_KEYWORD);
    const char16_t rock[] = u"ROCK";
    // The keyword list refuses "ROCK" because it has "Rock", so the count stays 3 and the existing
    // value, 101, is selected. The size passed includes the terminator.
    EXPECT_EQ(NodeSet(box, UIEN_BYNAME, rock, sizeof(rock)), 0);
    EXPECT_EQ(Kw().Names.size(), 3u);
    EXPECT_EQ(Kw().Keyword, 101);
    const char16_t soul[] = u"Soul";
    EXPECT_EQ(NodeSet(box, UIEN_BYNAME, soul, sizeof(soul)), 0);
    ASSERT_EQ(Kw().Names.size(), 4u);
    EXPECT_EQ(Kw().Keyword, 103);
    // A target that takes no new choices: nothing is selected.
    Node* other = Box(NodeFind(kPlayer), T_REPEAT);
    // Starts at a value other than zero, so a selection reset to zero would show.
    Target(kPlayer)->Repeat = 1;
    const char16_t off[] = u"OFF";
    NodeSet(other, UIEN_BYNAME, off, sizeof(off));
    EXPECT_EQ(Target(kPlayer)->Repeat, 1);
    // Without the skin's input dialog nothing is asked.
    EXPECT_EQ(NodeSet(box, UIEN_ADD, nullptr, 0), 0);
}

TEST_F(EnumTest, AnEnumerationListWritesItsTargetWhenItsCurrentRowMoves) {
    Kw().Keyword = 101;
    Node* list = WidgetCreate(nullptr, nullptr, CLASS_UIEL, nullptr);
    made.push_back(list);
    // The assignment yields the style member itself, so the address passed is that of a lasting
    // pointer and not of a temporary.
    NodeSet(list, UICO_STYLE, &(style = WidgetCreate(nullptr, nullptr, kFakeStyle, nullptr)), sizeof(Node*));
    WidgetSetDetached(list, 0);
    const WidgetRect rect{0, 0, 100, 10 * kRowHeight};
    WidgetSetRect(list, &rect);
    const ParamRef ref{keywords, K_KEYWORD};
    NodeSet(list, UICO_ACTION, &ref, sizeof(ref));
    // The target is set before the start, which fills the list: three rows, with 101 at row 1.
    WidgetStart(list);
    EXPECT_EQ(AsList(list)->Rows, 3);
    EXPECT_EQ(AsList(list)->Current, 1);
    EXPECT_EQ(Kw().Sets, 0);   // the refresh wrote nothing
    WChar cell[16];
    ListGetCell(list, 2, 0, cell, 16);
    EXPECT_EQ(std::u16string(cell), u"jazz");
    // Row 3 is one past the end. The buffer still holds "jazz" from the call before, so an empty
    // string shows that the call cleared it.
    ListGetCell(list, 3, 0, cell, 16);
    EXPECT_EQ(std::u16string(cell), u"");
    KeyEvent down{KEY_DOWN, 0};
    // Moves from row 1 to row 2 and so writes 102; the row set by ListSetCurrent below writes 100
    // in the same way.
    WidgetEvent(list, WEVENT_KEYDOWN, reinterpret_cast<intptr_t>(&down), nullptr);
    EXPECT_EQ(Kw().Keyword, 102);
    ListSetCurrent(list, 0, 1);
    EXPECT_EQ(Kw().Keyword, 100);
    // The target moved elsewhere: the list follows without writing back.
    const int sets = Kw().Sets;
    // This set counts once by itself, so a total of sets + 1 means that the list added no write.
    // As 777 is no choice, the current row becomes -1.
    NodeSetInt(keywords, K_KEYWORD, 777);
    EXPECT_EQ(AsList(list)->Current, -1);
    EXPECT_EQ(Kw().Sets, sets + 1);
    WidgetStop(list);
    // Stopping the list also empties its cached choices.
    EXPECT_EQ(ArraySize(&reinterpret_cast<EnumListNode*>(list)->Choices.Values), 0u);
}

TEST_F(EnumTest, ActivatingAChoiceConfirmsTheWindow) {
    Node* window = WidgetCreate(nullptr, nullptr, kTestWnd, nullptr);
    made.push_back(window);
    Node* list = WidgetCreate(window, nullptr, CLASS_UIEL, nullptr);
    const ParamRef ref{keywords, K_KEYWORD};
    NodeSet(list, UICO_ACTION, &ref, sizeof(ref));
    WidgetStart(list);
    // Row 2 holds the value 102. One activation makes the row current, writes the target and gives
    // the enclosing window the result UIWB_OK.
    EnumListActivate(list, 2);
    EXPECT_EQ(AsList(list)->Current, 2);
    EXPECT_EQ(Kw().Keyword, 102);
    EXPECT_EQ(AsWindow(window)->Result, UIWB_OK);
}

}  // namespace
}  // namespace listtest
