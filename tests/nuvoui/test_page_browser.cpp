// The page browser: the page it starts on, CurrentPage, Continue through the navigation lists,
// Finished, the pages' arrow keys, nested browsers.
#include <gtest/gtest.h>

#include <vector>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "nuvoui/draw.h"
#include "nuvoui/page_browser.h"
#include "widget_test_classes.h"

using namespace uitest;

namespace {

// Stand-ins for the library's navigation lists: the sources browser answers the page it
// chose, the field list whether a value is ticked.
struct FakeNavigation {
    WidgetNode Widget;
    int Answer;
};

const NodeMeta kPbFakeLists[] = {
    NM_CLASS(CLASS_UIDS),
    NM_SIZE(sizeof(FakeNavigation)),
    NM_PARAM(SOURCES_NEXTPAGE, TYPE_INT),
    NM_STORE(SOURCES_NEXTPAGE, TYPE_INT, FakeNavigation, Answer),
    NM_END_NEXT(CLASS_UIGD),
    NM_CLASS(CLASS_UIDL),
    NM_SIZE(sizeof(FakeNavigation)),
    NM_PARAM(FIELDLIST_CHOSEN, TYPE_INT),
    NM_STORE(FIELDLIST_CHOSEN, TYPE_INT, FakeNavigation, Answer),
    NM_END(CLASS_UIGD),
};

struct PageBrowserTest : ::testing::Test {
    PageBrowserTest() {
        ctx.t.Register(DrawBaseClassTable);
        ctx.t.Register(PageBrowserClassTable);
        ctx.t.Register(kPbFakeLists);
    }
    void SetUp() override {
        window = WidgetCreate(nullptr, nullptr, kTestWindow, nullptr);
        browser = Add(window, CLASS_UIPB);
    }
    void TearDown() override {
        if (subscribed)
            NodeUnsubscribe(browser, UIPB_CURRENTPAGE, CountShow, &shows);
        NodeDelete(window);
    }
    static Node* Add(Node* parent, FourCC cls) {
        return WidgetCreate(parent, nullptr, cls, WidgetFirstChild(parent));
    }
    // A page of that type; with a navigation list of the class when cls is not 0.
    Node* Page(int type, FourCC nav = 0, int answer = 0, Node* parent = nullptr) {
        Node* page = Add(parent ? parent : browser, CLASS_UIPA);
        NodeSetInt(page, UIPA_PAGETYPE, type);
        if (nav) {
            Node* list = Add(page, nav);
            reinterpret_cast<FakeNavigation*>(list)->Answer = answer;
            NodeSet(page, UIPA_NAVIGATION, &list, sizeof(list));
        }
        return page;
    }
    static int CountShow(void* user) { return ++*static_cast<int*>(user), 0; }
    void Start() {
        WidgetStart(window);
        NodeSubscribe(browser, UIPB_CURRENTPAGE, CountShow, &shows);
        subscribed = true;
    }
    int Current() { return NodeGetInt(browser, UIPB_CURRENTPAGE, -99); }
    // The types of the visible pages.
    std::vector<int> Shown() {
        std::vector<int> out;
        const Array& pages = AsPageBrowser(browser)->PageWidgets;
        for (size_t i = 0; i < ArrayCount<Node*>(&pages); ++i) {
            Node* p = ArrayBegin<Node*>(&pages)[i];
            if (WidgetHas(p, WFLAG_VISIBLE))
                out.push_back(NodeGetInt(p, UIPA_PAGETYPE, -1));
        }
        return out;
    }
    void Command(int id) { EXPECT_EQ(NodeSet(browser, id, nullptr, 0), 0); }

    WidgetContext ctx;
    Node* window = nullptr;
    Node* browser = nullptr;
    int shows = 0;
    bool subscribed = false;
};

TEST_F(PageBrowserTest, CurrentPageIsMinusOneAtCreation) { EXPECT_EQ(Current(), -1); }

struct StartCase {
    const char* Name;
    std::vector<int> Types;
    int Expect;
};

TEST_F(PageBrowserTest, StartsOnPageZeroElseFiveElseNothing) {
    const StartCase cases[] = {
        {"page 0 first", {5, 1, 0}, 0},
        {"no page 0 starts on 5", {1, 5, 11}, 5},
        {"neither shows nothing", {1, 2}, -1},
        {"no page at all", {}, -1},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        subscribed = false;
        for (int type : c.Types)
            Page(type);
        Start();
        EXPECT_EQ(Current(), c.Expect);
        EXPECT_EQ(Shown(), c.Expect < 0 ? std::vector<int>{} : std::vector<int>{c.Expect});
    }
}

TEST_F(PageBrowserTest, AStartKeepsThePageThatWasCurrent) {
    Page(0);
    Page(1);
    Start();
    NodeSetInt(browser, UIPB_CURRENTPAGE, 1);
    WidgetStop(window);
    WidgetStart(window);
    EXPECT_EQ(Current(), 1);
    EXPECT_EQ(Shown(), std::vector<int>{1});
}

// A page chosen while the browser is stopped (its mode not shown) is the one it starts on; a
// type the skin lacks starts on the first page instead.
TEST_F(PageBrowserTest, APageChosenWhileStoppedIsShownAtTheStart) {
    Page(0);
    Page(1);
    Page(5);
    EXPECT_EQ(NodeSetInt(browser, UIPB_CURRENTPAGE, 5), 0);
    EXPECT_EQ(Current(), 5);
    Start();
    EXPECT_EQ(Current(), 5);
    EXPECT_EQ(Shown(), std::vector<int>{5});
    WidgetStop(window);
    EXPECT_EQ(NodeSetInt(browser, UIPB_CURRENTPAGE, 7), 0);
    WidgetStart(window);
    EXPECT_EQ(Current(), 0);
    EXPECT_EQ(Shown(), std::vector<int>{0});
}

TEST_F(PageBrowserTest, SettingTheShownOrAMissingPageDoesNothing) {
    Page(0);
    Page(1);
    Start();
    EXPECT_EQ(NodeSetInt(browser, UIPB_CURRENTPAGE, 0), 0);
    EXPECT_EQ(shows, 0);
    EXPECT_EQ(NodeSetInt(browser, UIPB_CURRENTPAGE, 7), 0);
    EXPECT_EQ(shows, 0);
    EXPECT_EQ(Current(), 0);
    EXPECT_EQ(NodeSetInt(browser, UIPB_CURRENTPAGE, 1), 0);
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(Current(), 1);
    EXPECT_EQ(Shown(), std::vector<int>{1});
}

// A page deleted while the browser runs leaves its pages: showing its type afterwards finds
// nothing (ASan sees a use of the deleted page otherwise), and the other pages still show.
TEST_F(PageBrowserTest, APageDeletedWhileRunningLeavesTheBrowsersPages) {
    Page(0);
    Node* doomed = Page(1);
    Node* group = Add(browser, CLASS_UIGD);
    Node* nested = Page(2, 0, 0, group);
    Start();
    ASSERT_EQ(ArrayCount<Node*>(&AsPageBrowser(browser)->PageWidgets), 3u);
    NodeDelete(doomed);
    NodeDelete(group);
    EXPECT_EQ(ArrayCount<Node*>(&AsPageBrowser(browser)->PageWidgets), 1u);
    EXPECT_EQ(PageBrowserFind(browser, 1), nullptr);
    EXPECT_EQ(NodeSetInt(browser, UIPB_CURRENTPAGE, 1), 0);
    EXPECT_EQ(NodeSetInt(browser, UIPB_CURRENTPAGE, 2), 0);
    EXPECT_EQ(Current(), 0);
    EXPECT_EQ(Shown(), std::vector<int>{0});
    (void)nested;
}

TEST_F(PageBrowserTest, ContinueGoesFromAFieldPageToFiveAndFromFiveToTheChosenPage) {
    Page(5, CLASS_UIDS, 11);
    Page(11, CLASS_UIDL);
    Page(1);
    Start();
    ASSERT_EQ(Current(), 5);
    EXPECT_EQ(NodeGetInt(browser, UIPB_CANCONTINUE, -1), 1);
    Command(UIPB_CONTINUE);
    EXPECT_EQ(Current(), 11);
    EXPECT_EQ(Shown(), std::vector<int>{11});
    EXPECT_EQ(NodeGetInt(browser, UIPB_CANCONTINUE, -1), 1);
    Command(UIPB_CONTINUE);
    EXPECT_EQ(Current(), 5);
    NodeSetInt(browser, UIPB_CURRENTPAGE, 1);
    EXPECT_EQ(NodeGetInt(browser, UIPB_CANCONTINUE, -1), 0);   // page 1 has no navigation
    Command(UIPB_CONTINUE);
    EXPECT_EQ(Current(), 1);
}

TEST_F(PageBrowserTest, ContinueToAPageTheSkinLacksStays) {
    Page(5, CLASS_UIDS, 13);
    Start();
    EXPECT_EQ(NodeGetInt(browser, UIPB_CANCONTINUE, -1), 0);
    Command(UIPB_CONTINUE);
    EXPECT_EQ(Current(), 5);
}

TEST_F(PageBrowserTest, FinishedShowsTheSelectionUnlessNowPlayingIsShown) {
    Page(5);
    Page(1);
    Page(2);
    Page(12);
    Start();
    NodeSetInt(browser, UIPB_CURRENTPAGE, 1);
    Command(UIPB_FINISHED);
    EXPECT_EQ(Current(), 1);
    NodeSetInt(browser, UIPB_CURRENTPAGE, 12);
    Command(UIPB_FINISHED);
    EXPECT_EQ(Current(), 2);
    EXPECT_EQ(Shown(), std::vector<int>{2});
}

TEST_F(PageBrowserTest, APagesLeftAndRightKeysContinueAndFinish) {
    Node* five = Page(5, CLASS_UIDS, 11);
    Page(11, CLASS_UIDL);
    Page(2);
    Start();
    struct KeyCase {
        int Event;
        uint32_t Key;
        int Expect;
    };
    const KeyCase cases[] = {
        {WEVENT_KEYUP, KEY_LEFT, 5},                       // key up only consumed
        {WEVENT_KEYDOWN, KEY_LEFT, 11},                    // Left continues
        {WEVENT_HOTKEY, KEY_RIGHT, 2},                     // Right finishes
    };
    Node* page = five;
    for (const KeyCase& c : cases) {
        KeyEvent key{c.Key, 0};
        EXPECT_EQ(WidgetEvent(page, c.Event, reinterpret_cast<intptr_t>(&key), nullptr), 0);
        EXPECT_EQ(Current(), c.Expect);
        page = PageBrowserFind(browser, Current());
    }
    KeyEvent up{KEY_UP, 0};
    EXPECT_NE(WidgetEvent(page, WEVENT_KEYDOWN, reinterpret_cast<intptr_t>(&up), nullptr), 0);
}

TEST_F(PageBrowserTest, PagesOfANestedBrowserAreNotCollected) {
    Page(5);
    Node* holder = Add(browser, kTestLeaf);
    Page(11, 0, 0, holder);   // deeper, still this browser's
    Node* nested = Add(holder, CLASS_UIPB);
    Page(0, 0, 0, nested);
    Start();
    EXPECT_EQ(ArrayCount<Node*>(&AsPageBrowser(browser)->PageWidgets), 2u);
    EXPECT_EQ(Current(), 5);
    EXPECT_NE(PageBrowserFind(browser, 11), nullptr);
    EXPECT_EQ(PageBrowserFind(browser, 0), nullptr);
    EXPECT_EQ(NodeGetInt(nested, UIPB_CURRENTPAGE, -99), 0);
}

TEST_F(PageBrowserTest, APageReadsWhetherItsFieldListHasAChoice) {
    Node* field = Page(11, CLASS_UIDL, 1);
    Node* sources = Page(5, CLASS_UIDS, 1);
    Node* plain = Page(1);
    EXPECT_EQ(NodeGetInt(field, UIPA_FIELDCHOSEN, -1), 1);
    EXPECT_EQ(NodeGetInt(sources, UIPA_FIELDCHOSEN, -1), 0);
    EXPECT_EQ(NodeGetInt(plain, UIPA_FIELDCHOSEN, -1), 0);
}

TEST_F(PageBrowserTest, TheShownPageGetsTheFocus) {
    Node* zero = Page(0);
    Node* one = Page(1);
    Node* first = Add(zero, kTestLeaf);
    Node* second = Add(one, kTestLeaf);
    for (Node* leaf : {first, second})
        NodeSetInt(leaf, UIGD_TABSTOP, 1);
    Start();
    EXPECT_TRUE(WidgetHas(first, WFLAG_FOCUS));
    NodeSetInt(browser, UIPB_CURRENTPAGE, 1);
    EXPECT_TRUE(WidgetHas(second, WFLAG_FOCUS));
    EXPECT_FALSE(WidgetHas(first, WFLAG_FOCUS));
    // Focus taken elsewhere, then given to the browser: it goes into the shown page.
    Node* outside = Add(window, kTestLeaf);
    NodeSetInt(outside, UIGD_TABSTOP, 1);
    WidgetSetFocus(outside);
    ASSERT_FALSE(WidgetHas(second, WFLAG_FOCUS));
    WidgetSetFocus(browser);
    EXPECT_TRUE(WidgetHas(second, WFLAG_FOCUS));
}

// The tab stops of the hidden pages are out of the window's reach: the first tab stop of the
// window (as a mode switch takes it) and the next one after the shown page's are its own, though
// a hidden page comes first in the document; a hidden group elsewhere is still entered.
TEST_F(PageBrowserTest, TheHiddenPagesTabStopsAreLeftOut) {
    Node* zero = Page(0);
    Node* five = Page(5);
    Node* hidden = Add(zero, kTestLeaf);
    Node* shown = Add(five, kTestLeaf);
    Node* group = Add(window, kTestLeaf);
    Node* grouped = Add(group, kTestLeaf);
    for (Node* leaf : {hidden, shown, grouped})
        NodeSetInt(leaf, UIGD_TABSTOP, 1);
    NodeSetInt(browser, UIPB_CURRENTPAGE, 5);
    Start();
    NodeSetInt(group, UIGD_VISIBLE, 0);
    ASSERT_EQ(Current(), 5);
    WidgetFocusFirst(window);
    EXPECT_TRUE(WidgetHas(shown, WFLAG_FOCUS));
    EXPECT_FALSE(WidgetHas(hidden, WFLAG_FOCUS));
    Node* at = shown;
    ASSERT_TRUE(WidgetFindFocusInOrder(WidgetFirstChild(window), &at, WFLAG_TABSTOP));
    EXPECT_EQ(at, grouped);
    at = shown;
    EXPECT_FALSE(WidgetFindNextFocus(WidgetFirstChild(window), &at, WFLAG_TABSTOP)) << "nothing before it";
    NodeSetInt(browser, UIPB_CURRENTPAGE, 0);
    WidgetFocusFirst(window);
    EXPECT_TRUE(WidgetHas(hidden, WFLAG_FOCUS));
}

}  // namespace
