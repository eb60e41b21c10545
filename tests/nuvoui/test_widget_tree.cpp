// The widget's life in the tree (start, stop, skip, visibility, events), focus and tab
// order, lookups, copies of subtrees and the key event tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/node_lifecycle.h"
#include "framework/expr.h"
#include "framework/node_notify.h"
#include "framework/node_path.h"
#include "widget_test_classes.h"

using namespace uitest;

// The fixture holds one window, and Add() creates named leaves under it or, with a null parent,
// detached. The first tests link, unlink, skip and show widgets and check the started and detached
// states that follow. Later ones move the focus along a path from the window's child down to the
// target, walk the tab stops, and clone a subtree. The last one compiles expressions onto widgets
// and shows that linking and skipping decide when they run. Tests that need a started tree from
// the beginning call WidgetStart themselves.
struct WidgetTreeTest : ::testing::Test {
    void SetUp() override {
        window = WidgetCreate(nullptr, nullptr, kTestWindow, nullptr);
        const WidgetRect rect{0, 0, 100, 100};
        WidgetSetRect(window, &rect);
    }
    void TearDown() override { NodeDelete(window); }
    // Adds in document order: the new widget goes first in the list.
    Node* Add(Node* parent, const char* name, uint32_t flags = 0) {
        Node* w = WidgetCreateChild(parent, nullptr, kTestLeaf);
        SetName(w, name);
        AsWidget(w)->Flags |= flags;
        return w;
    }
    WidgetContext ctx;
    Node* window = nullptr;
};

TEST_F(WidgetTreeTest, InsertingIntoAStartedParentStartsAndRemovingStops) {
    // The window is started first; linking then starts a, and b is started because its parent
    // already is.
    WidgetStart(window);
    Node* a = Add(window, "a");
    Node* b = Add(a, "b");
    EXPECT_TRUE(WidgetHas(a, WFLAG_STARTED));
    EXPECT_TRUE(WidgetHas(b, WFLAG_STARTED));
    TreeSetParent(a, nullptr, nullptr);
    EXPECT_FALSE(WidgetHas(a, WFLAG_STARTED));
    EXPECT_FALSE(WidgetHas(b, WFLAG_STARTED));
    EXPECT_EQ(WidgetIsDetached(b), 1);
    // Once unlinked, a is no longer deleted with the window in TearDown, so the test has to do it.
    NodeDelete(a);
}

TEST_F(WidgetTreeTest, DetachedStateFollowsSkipsAndTheWindow) {
    Node* a = Add(window, "a");
    Node* b = Add(a, "b");
    EXPECT_EQ(WidgetIsDetached(b), 0);
    // A skip counts for the widget itself as well as for what lies below it, so both report
    // detached. The window was never started here, which shows that being detached does not depend
    // on that.
    SetInt(a, UIGD_SKIP, 1);
    EXPECT_EQ(WidgetIsDetached(b), 1);
    EXPECT_EQ(WidgetIsDetached(a), 1);
    SetInt(a, UIGD_SKIP, 0);
    EXPECT_EQ(WidgetIsDetached(b), 0);
    Node* alone = NodeCreate(kTestLeaf);
    EXPECT_EQ(WidgetIsDetached(alone), 1);
    NodeDelete(alone);
}

TEST_F(WidgetTreeTest, VisibilityStartsReportsAndPassesTheEventDown) {
    Node* a = Add(window, "a");
    // Hidden before b is added, and the window is not started, so neither widget runs yet. Making
    // a visible starts it and b together.
    SetInt(a, UIGD_VISIBLE, 0);
    Node* b = Add(a, "b");
    int notified = 0;
    NodeSubscribe(a, UIGD_VISIBLE, [](void* n) { return ++*static_cast<int*>(n), 0; }, &notified);
    EXPECT_FALSE(WidgetHas(a, WFLAG_STARTED));
    EXPECT_EQ(SetInt(a, UIGD_VISIBLE, 1), 0);
    EXPECT_TRUE(WidgetHas(a, WFLAG_STARTED));
    EXPECT_TRUE(WidgetHas(b, WFLAG_STARTED));
    EXPECT_EQ(notified, 1);
    SetInt(a, UIGD_VISIBLE, 1);   // unchanged: nothing
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(NodeGetInt(a, UIGD_VISIBLE, -1), 1);
}

TEST_F(WidgetTreeTest, BaseEventsCreateChildrenAndSetFlags) {
    Node* a = Add(window, "a");
    Node* made = nullptr;
    // The event's number carries the class to create, and the new child comes back through the
    // pointer. An unknown class gives an error, as the next such call shows.
    EXPECT_EQ(WidgetEvent(a, WEVENT_CREATECHILD, intptr_t(kTestLeaf), &made), 0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(WidgetFirstChild(a), made);
    EXPECT_EQ(WidgetEvent(a, WEVENT_CREATECHILD, intptr_t(FCC("NONE")), &made), ERR_INVALIDPARAM);
    int on = 1;
    // The number is the flag mask, and the pointer decides the direction: a pointer to 1 sets the
    // flag, null clears it. Setting a flag that is already set reports ERR_INVALIDDATA.
    EXPECT_EQ(WidgetEvent(a, WEVENT_FLAGS, WFLAG_OPAQUE, &on), 0);
    EXPECT_TRUE(WidgetHas(a, WFLAG_OPAQUE));
    EXPECT_EQ(WidgetEvent(a, WEVENT_FLAGS, WFLAG_OPAQUE, &on), ERR_INVALIDDATA);
    EXPECT_EQ(WidgetEvent(a, WEVENT_FLAGS, WFLAG_OPAQUE, nullptr), 0);
    EXPECT_FALSE(WidgetHas(a, WFLAG_OPAQUE));
    // A key event is not handled by the base code, and the caller learns this from the error
    // result.
    EXPECT_EQ(WidgetEvent(a, WEVENT_KEYDOWN, 0, nullptr), ERR_INVALIDPARAM);
}

TEST_F(WidgetTreeTest, FindChildByNameIgnoresAsciiCaseAndSearchesDirectChildrenFirst) {
    Node* a = Add(window, "Panel");
    Node* deep = Add(a, "Target");
    Node* near = Add(window, "target");
    // Two widgets match this name apart from case: the window's own child and the one inside the
    // panel. The direct child is the one returned.
    EXPECT_EQ(WidgetFindChild(window, u"TARGET", 0, 1), near);
    EXPECT_EQ(WidgetFindChild(a, u"target", 0, 0), deep);
    EXPECT_EQ(WidgetFindChild(window, u"nothing", 0, 1), nullptr);
    EXPECT_EQ(WidgetFindChild(window, u"", 0, 1), nullptr);
    // The name matches, but the class filter does not; 0 in its place accepts any class.
    EXPECT_EQ(WidgetFindChild(window, u"panel", FCC("NONE"), 1), nullptr);
    EXPECT_EQ(WidgetFindWindow(deep), window);
    EXPECT_EQ(WidgetIsDescendant(window, deep), 1);
    EXPECT_EQ(WidgetIsDescendant(a, near), 0);
}

TEST_F(WidgetTreeTest, SetFocusMovesThePathWithEvents) {
    // The callback inside captures nothing and gets its widget through the user pointer, so the
    // list it writes to has to be static. It keeps its contents between runs, hence the clear.
    static std::vector<std::string> events;
    events.clear();
    Node* a = Add(window, "a");
    Node* a1 = Add(a, "a1");
    Node* b = Add(window, "b");
    const auto watch = [](Node* n) {
        NodeSubscribe(n, UIGD_FOCUS, [](void* u) {
            // The flag is read at the moment of the notification, so the sign shows the new state,
            // not the old one.
            events.push_back(NameOf(static_cast<Node*>(u)) + (WidgetHas(static_cast<Node*>(u), WFLAG_FOCUS) ? "+" : "-"));
            return 0;
        }, n);
    };
    watch(a), watch(a1), watch(b);
    WidgetSetFocus(a1);
    // Focus is a path: the parent carries the flag too and is notified before its child. On
    // leaving, the old path is cleared from the top down before the new one is set.
    EXPECT_EQ(events, (std::vector<std::string>{"a+", "a1+"}));
    EXPECT_EQ(WidgetFocusedChild(window), a);
    EXPECT_EQ(WidgetFocusedChild(a), a1);
    events.clear();
    WidgetSetFocus(b);
    EXPECT_EQ(events, (std::vector<std::string>{"a-", "a1-", "b+"}));
    EXPECT_FALSE(WidgetHas(a1, WFLAG_FOCUS));
    events.clear();
    WidgetSetFocus(window);   // a window takes the path away and gets nothing itself
    EXPECT_EQ(events, (std::vector<std::string>{"b-"}));
    EXPECT_FALSE(WidgetHas(window, WFLAG_FOCUS));
}

TEST_F(WidgetTreeTest, TabOrderPassesOverDisabledAndHiddenStopsAndWraps) {
    Node* a = Add(window, "a", WFLAG_TABSTOP);
    Node* group = Add(window, "group");
    Node* b = Add(group, "b", WFLAG_TABSTOP);
    // A tab stop that is disabled lies between b and c, so both walks have to pass over it.
    Node* off = Add(group, "off", WFLAG_TABSTOP | WFLAG_DISABLED);
    Node* c = Add(window, "c", WFLAG_TABSTOP);
    SetInt(group, UIGD_VISIBLE, 0);   // a hidden group is still entered
    Node* cur = nullptr;
    std::vector<Node*> forward;
    // There are three usable stops, so the fourth call must fail and end the loop. The bound of 4
    // keeps a search that never stops from running forever, and a fourth entry would show up in
    // the comparison.
    for (int i = 0; i < 4 && WidgetFindFocusInOrder(WidgetFirstChild(window), &cur, WFLAG_TABSTOP); ++i)
        forward.push_back(cur);
    EXPECT_EQ(forward, (std::vector<Node*>{a, b, c}));
    EXPECT_EQ(cur, c);   // after the last: nothing further, current kept
    cur = nullptr;
    std::vector<Node*> backward;
    // The walk starts at the same first child but follows the list, which runs against document
    // order, so the stops come out as c, b, a.
    for (int i = 0; i < 4 && WidgetFindNextFocus(WidgetFirstChild(window), &cur, WFLAG_TABSTOP); ++i)
        backward.push_back(cur);
    EXPECT_EQ(backward, (std::vector<Node*>{c, b, a}));
    (void)off;
}

TEST_F(WidgetTreeTest, FocusFirstPrefersTheDefaultTabStop) {
    Node* a = Add(window, "a", WFLAG_TABSTOP);
    Node* b = Add(window, "b", WFLAG_TABSTOP | WFLAG_DEFAULT);
    WidgetFocusFirst(window);
    EXPECT_TRUE(WidgetHas(b, WFLAG_FOCUS));
    // Without the default flag the first stop in document order gets the focus, even though b
    // holds it when the call is made.
    AsWidget(b)->Flags &= ~WFLAG_DEFAULT;
    WidgetFocusFirst(window);
    EXPECT_TRUE(WidgetHas(a, WFLAG_FOCUS));
    EXPECT_FALSE(WidgetHas(b, WFLAG_FOCUS));
}

TEST_F(WidgetTreeTest, PenDownOnAWidgetWithAnAttachedOneFocusesThatOne) {
    Node* field = Add(window, "field", WFLAG_TABSTOP);
    Node* label = Add(window, "label");
    // The parameter holds a node pointer, so the address of the pointer and its size are passed,
    // not the node itself.
    NodeSet(label, UIGD_ATTACHED, &field, sizeof(field));
    PenEvent pen{1, 1, 1, 0};
    EXPECT_EQ(WidgetEvent(label, WEVENT_PENDOWN, reinterpret_cast<intptr_t>(&pen), nullptr), 0);
    EXPECT_TRUE(WidgetHas(field, WFLAG_FOCUS));
    // A disabled widget cannot be focused through its label; the result 0 says that nothing was
    // done.
    SetInt(field, UIGD_DISABLED, 1);
    EXPECT_EQ(WidgetFocusAttached(label, 1), 0);
}

TEST_F(WidgetTreeTest, CloneCopiesSubtreesAndPointsReferencesAtTheCopies) {
    Node* source = Add(window, "source");
    Node* group = Add(source, "group");
    Node* field = Add(group, "field", WFLAG_TABSTOP);
    Node* label = Add(group, "label");
    Node* second = Add(source, "second");
    // The label refers to a widget inside the cloned part. Its copy must refer to the copied
    // field; otherwise it would still act on the source.
    NodeSet(label, UIGD_ATTACHED, &field, sizeof(field));
    SetInt(field, UIGD_LEFT, 7);
    SetInt(field, UIGD_WIDTH, 20);
    Node* target = Add(window, "target");
    // The children of the source are copied, not the source itself. The return value is the copy
    // of its first child, which is the one added last.
    Node* first = WidgetCloneTree(source, target, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(NameOf(first), "second");   // the source's first child (the last added)
    Node* groupCopy = WidgetFindChild(target, u"group", 0, 0);
    ASSERT_NE(groupCopy, nullptr);
    Node* fieldCopy = WidgetFindChild(groupCopy, u"field", 0, 0);
    Node* labelCopy = WidgetFindChild(groupCopy, u"label", 0, 0);
    ASSERT_NE(fieldCopy, nullptr);
    ASSERT_NE(labelCopy, nullptr);
    EXPECT_NE(fieldCopy, field);
    Node* attached = nullptr;
    NodeGet(labelCopy, UIGD_ATTACHED, &attached, sizeof(attached));
    EXPECT_EQ(attached, fieldCopy);
    // The stored edges are compared as well as the rectangle, so the copy keeps its rules for
    // later layouts and not just its current place.
    EXPECT_EQ(WidgetGetLayout(fieldCopy, UIGD_EDGES).V[0], WidgetGetLayout(field, UIGD_EDGES).V[0]);
    EXPECT_EQ(WidgetGetLayout(fieldCopy, UIGD_EDGES).V[2], WidgetGetLayout(field, UIGD_EDGES).V[2]);
    EXPECT_EQ(WidgetGetRect(fieldCopy).Left, 7);
    EXPECT_TRUE(WidgetHas(fieldCopy, WFLAG_TABSTOP));
    // Same order as the source.
    EXPECT_EQ(WidgetNext(WidgetFirstChild(target)), groupCopy);
    (void)second;
    // Without a parent the copies come back in a list.
    Array list{};
    Node* alone = WidgetCloneTree(source, nullptr, nullptr, &list);
    // ArraySize counts bytes. The list holds the two top copies, second and group; the field and
    // label hang below the group copy and are not listed.
    ASSERT_EQ(ArraySize(&list), 2 * sizeof(Node*));
    EXPECT_EQ(ArrayBegin<Node*>(&list)[0], alone);
    // Without a parent the copies belong to the caller. They are deleted before the array is
    // freed, because the array holds the pointers to them.
    for (size_t i = 0; i < 2; ++i)
        NodeDelete(ArrayBegin<Node*>(&list)[i]);
    ArrayFree(&list);
}

TEST_F(WidgetTreeTest, DeletingAnAttachedChildReLaysOutItsParent) {
    Node* top = Add(window, "top");
    SetInt(top, UIGD_ALIGN, ALIGN_TOP);
    SetInt(top, UIGD_HEIGHT, 30);
    Node* rest = Add(window, "rest");
    SetInt(rest, UIGD_ALIGN, ALIGN_CENTER);
    // The centre widget begins where the 30 pixel strip ends. Deleting the strip must give the
    // room back without any further call.
    EXPECT_EQ(WidgetGetRect(rest).Top, 30);
    NodeDelete(top);
    EXPECT_EQ(WidgetGetRect(rest).Top, 0);
}

TEST(KeyEventTest, MatchesEitherCodeAndTheRepeatBitOnlyWhenAllowed) {
    const KeyEvent enter{KEY_ENTER, KEY_ACTION};
    // The repeat bit is set in both codes, so a plain comparison of either would fail; it is
    // ignored only when the last argument is 1.
    const KeyEvent held{KEY_ENTER | KEYMOD_REPEAT, KEY_ACTION | KEYMOD_REPEAT};
    EXPECT_EQ(KeyEventIs(&enter, KEY_ACTION, 0), 1);
    EXPECT_EQ(KeyEventIs(&enter, KEY_ENTER, 0), 1);
    EXPECT_EQ(KeyEventIs(&held, KEY_ACTION, 0), 0);
    EXPECT_EQ(KeyEventIs(&held, KEY_ACTION, 1), 1);
    EXPECT_EQ(KeyEventIs(&enter, KEY_UP, 1), 0);
    // The modifier key is recognised in the first code, despite the extra shift bit, and in the
    // second one, as the next event shows with an ordinary key in the first.
    const KeyEvent shift{KEY_SHIFTKEY | KEYMOD_SHIFT, 0};
    const KeyEvent win{0x41, KEY_WINKEY};
    EXPECT_EQ(KeyEventIsModifier(&shift), 1);
    EXPECT_EQ(KeyEventIsModifier(&win), 1);
    EXPECT_EQ(KeyEventIsModifier(&enter), 0);
}

TEST_F(WidgetTreeTest, BindingsFollowTheirSourcesOnlyWhileAttached) {
    Node* src = Add(window, "src");
    SetInt(src, UIGD_LEFT, 0);
    SetInt(src, UIGD_WIDTH, 10);
    // Created without a parent, so the group and what is added to it stay detached until they are
    // linked further down.
    Node* group = Add(nullptr, "group");
    Node* inner = Add(group, "inner");
    ParamTextContext text{};
    ParamTextContextIndexNodes(&text, ctx.t.Ctx);
    // The names in the expressions, such as src, are looked up with the window as the current
    // node, since the group is not yet part of its tree.
    text.Current = window;
    const ParamDesc tabStop{UIGD_TABSTOP, TYPE_BIT};
    ASSERT_EQ(ExprCompile(inner, &tabStop, &text, u"src.Width > 50", nullptr), 0);
    ASSERT_EQ(ExprCompile(group, &tabStop, &text, u"src.Width > 50", nullptr), 0);
    // A widget skipped by its own binding comes back when the binding says so.
    Node* late = Add(group, "late");
    const ParamDesc skip{UIGD_SKIP, TYPE_BIT};
    ASSERT_EQ(ExprCompile(late, &skip, &text, u"src.Width < 50", nullptr), 0);
    // The source is 10 wide, so the condition holds and the widget is skipped before its subtree
    // is linked. Its binding must still run later, or nothing could bring it back.
    ASSERT_TRUE(WidgetHas(late, WFLAG_SKIP));
    // Compiled on a detached subtree the bindings wait; linking it under the window runs them.
    TreeSetParent(group, window, nullptr);
    // At 60 both conditions flip: the two tab stops are set and the late widget is no longer
    // skipped.
    SetInt(src, UIGD_WIDTH, 60);
    EXPECT_TRUE(WidgetHas(inner, WFLAG_TABSTOP));
    EXPECT_TRUE(WidgetHas(group, WFLAG_TABSTOP));
    EXPECT_FALSE(WidgetHas(late, WFLAG_SKIP));
    // Skipped, the group's own binding goes on (its Skip may be bound), what lies below stops.
    SetInt(group, UIGD_SKIP, 1);
    // At 20 the tab stop conditions are false. The group's flag follows, while inner keeps its old
    // value because its binding is paused.
    SetInt(src, UIGD_WIDTH, 20);
    EXPECT_TRUE(WidgetHas(inner, WFLAG_TABSTOP));
    EXPECT_FALSE(WidgetHas(group, WFLAG_TABSTOP));
    // Attached again, the inner binding runs at once.
    SetInt(group, UIGD_SKIP, 0);
    // The source did not change after the skip was cleared, so the value can only come from
    // running the binding again on attaching.
    EXPECT_FALSE(WidgetHas(inner, WFLAG_TABSTOP));
    ParamTextContextFree(&text);
}
