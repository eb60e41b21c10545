// The window base: running and closing with OK and Cancel, the layout loop, update locks,
// activation, pen routing with hit test and capture, and the key offer along the focus path.
#include <gtest/gtest.h>

#include "framework/node_lifecycle.h"
#include "window_test_classes.h"

using namespace uitest;

struct WindowBaseTest : ::testing::Test {
    void SetUp() override {
        desktop = NodeFind(CLASS_DESK);
        ASSERT_NE(desktop, nullptr);
        window = Make(desktop, kTestWnd, "window");
        const WidgetRect rect{10, 20, 210, 120};   // screen coordinates
        WidgetSetRect(window, &rect);
    }
    void TearDown() override { NodeDelete(window); }
    Node* Make(Node* parent, FourCC cls, const char* name) {
        Node* n = WidgetCreate(parent, nullptr, cls, nullptr);   // last in the list
        SetName(n, name);
        return n;
    }
    // The rectangle is relative to the parent, not to the screen: a leaf at 20, 10 in the window
    // gets a pen at 25, 15 as 5, 5.
    Node* Leaf(Node* parent, const char* name, WidgetRect r) {
        Node* n = Make(parent, kEventLeaf, name);
        SetInt(n, UIGD_LEFT, r.Left);
        SetInt(n, UIGD_TOP, r.Top);
        SetInt(n, UIGD_RIGHT, r.Right);
        SetInt(n, UIGD_BOTTOM, r.Bottom);
        return n;
    }
    // Only for nodes with the EventLeaf layout. A new leaf answers ERR_INVALIDPARAM, which passes
    // the event on, so a test sets 0 where the leaf has to handle it.
    static void Answer(Node* leaf, int answer) { reinterpret_cast<EventLeaf*>(leaf)->Answer = answer; }
    static std::vector<std::string> Got(int event) {
        std::vector<std::string> who;
        for (const EventRecord& r : EventLog())
            if (r.Event == event)
                who.push_back(r.Who);
        return who;
    }
    WindowContext ctx;
    Node* desktop = nullptr;
    Node* window = nullptr;
};

TEST(WindowCreateTest, AWindowNeedsTheDesktop) {
    WidgetContext ctx;
    ctx.t.Register(WindowBaseClassTable);
    ctx.t.Register(kTestWindowClasses);   // no DESK
    // The test window's class is registered, yet its node cannot be made: creation fails without a
    // desktop and gives null.
    EXPECT_EQ(NodeCreate(kTestWnd), nullptr);
}

TEST_F(WindowBaseTest, CreatedSkippedAsAWindowWithMinimumSizeAndStyle) {
    EXPECT_TRUE(WidgetHas(window, WFLAG_SKIP | WFLAG_WINDOW));
    EXPECT_TRUE(WidgetHas(window, WFLAG_NOCLAMP));   // not Windowed
    EXPECT_EQ(NodeGetInt(window, UIWB_CAPTION, 0), 1);
    EXPECT_EQ(NodeGetInt(window, UIWB_TASKBAR, 0), 1);
    int limits[4], kinds[4];
    WidgetGetSizeLimits(window, limits, kinds);
    EXPECT_EQ(limits[0], 64);
    EXPECT_EQ(limits[1], 64);
    SetInt(window, UIWB_WINDOWED, 1);
    EXPECT_FALSE(WidgetHas(window, WFLAG_NOCLAMP));
    EXPECT_EQ(NodeGetInt(window, UIWB_MINIMIZED, -1), 0);
    EXPECT_EQ(NodeGetInt(window, UIWB_MAXIMIZED, -1), 0);
    EXPECT_EQ(SetInt(window, UIWB_MINIMIZED, 1), ERR_NOTSUPPORTED);
    EXPECT_EQ(SetInt(window, UIWB_MAXIMIZED, 1), ERR_NOTSUPPORTED);
    EXPECT_EQ(SetInt(window, UIWB_MAXIMIZED, 0), 0);
}

TEST_F(WindowBaseTest, RunDisablesTheOwnerAndClosingCallsTheCallbackOnceWithTheResult) {
    struct Row {
        int Action;   // 0: Close
        int Result;
    };
    const Row rows[] = {{UIWB_OK, UIWB_OK}, {UIWB_CANCEL, UIWB_CANCEL}, {UIWB_CLOSE, 0}};
    Node* owner = Make(desktop, kTestWnd, "owner");
    Node* field = Leaf(window, "field", {0, 0, 50, 20});
    SetInt(field, UIGD_TABSTOP, 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Action);
        // Static, because a lambda that becomes a plain function pointer can capture nothing; it
        // outlives the round, hence the clear.
        static std::vector<int> results;
        results.clear();
        const WindowCloseCallback callback{
            [](void* user, Node* w, int result) {
                EXPECT_EQ(w, static_cast<Node*>(user));
                results.push_back(result);
            },
            window};
        // Set again in each round, because closing uses the callback up.
        NodeSet(window, UIWB_CLOSECALLBACK, &callback, sizeof(callback));
        ASSERT_EQ(WindowRun(window, owner), 0);
        EXPECT_FALSE(WidgetHas(window, WFLAG_SKIP));
        EXPECT_TRUE(WidgetHas(window, WFLAG_STARTED));
        EXPECT_TRUE(WidgetHas(field, WFLAG_FOCUS));   // the first tab stop
        EXPECT_TRUE(WidgetHas(owner, WFLAG_DISABLED));
        EXPECT_EQ(AsWindow(window)->Result, 0);
        // The action is a property set without a value. OK and Cancel leave their own id as the
        // result, a plain close leaves 0.
        NodeSet(window, row.Action, nullptr, 0);
        EXPECT_EQ(AsWindow(window)->Result, row.Result);
        EXPECT_TRUE(WidgetHas(window, WFLAG_SKIP | WFLAG_CLOSED));
        EXPECT_FALSE(WidgetHas(window, WFLAG_STARTED));
        EXPECT_FALSE(WidgetHas(owner, WFLAG_DISABLED));
        EXPECT_EQ(results, std::vector<int>{row.Result});
        // The callback is gone: another close calls nothing.
        WindowRun(window, owner);
        NodeSet(window, UIWB_CLOSE, nullptr, 0);
        EXPECT_EQ(results.size(), 1u);
    }
    // The owner hangs under the desktop, not under the window, so deleting the window in TearDown
    // would not remove it.
    NodeDelete(owner);
}

TEST_F(WindowBaseTest, LayoutSendsLayoutDoneToEveryAttachedWidgetParentsFirst) {
    Node* a = Leaf(window, "a", {0, 0, 50, 50});
    Leaf(a, "a1", {0, 0, 10, 10});
    Node* hidden = Leaf(window, "skipped", {0, 0, 10, 10});
    SetInt(hidden, UIGD_SKIP, 1);
    WindowRun(window, nullptr);
    EventLog().clear();
    // Setting the width is enough to lay out at once, without a call to WidgetLayout. The right
    // edge moves from 50 to 60.
    SetInt(a, UIGD_WIDTH, 60);
    EXPECT_EQ(Got(WEVENT_LAYOUTDONE), (std::vector<std::string>{"window", "a", "a1"}));
    EXPECT_EQ(WidgetGetRect(a), (WidgetRect{0, 0, 60, 50}));
    EXPECT_EQ(NodeGetInt(window, UIWB_LANDSCAPE, -1), 1);   // 200 x 100
}

namespace {

// A widget that asks for layout again every time it is placed.
void RestlessSetRect(Node* widget, const WidgetRect* rect) {
    WidgetBaseSetRect(widget, rect);
    ++reinterpret_cast<EventLeaf*>(widget)->Answer;
    // Asked for after placing, so a new request is pending when the pass ends and only the pass
    // limit can stop the loop.
    LayoutRequest(widget, 2);
}

// Shares the EventLeaf layout so that Answer can serve as the placement counter, but derives from
// UIGD directly and keeps its event handler.
const NodeMeta kRestless[] = {
    NM_CLASS(FCC("TRST")), NM_SIZE(sizeof(EventLeaf)),
    NM_SLOT(WidgetVtable, SetRect, RestlessSetRect), NM_END(CLASS_UIGD),
};

}  // namespace

TEST_F(WindowBaseTest, LayoutThatNeverSettlesStopsAfterSixteenPasses) {
    ctx.t.Register(kRestless);
    WindowRun(window, nullptr);
    Node* restless = Make(window, FCC("TRST"), "restless");
    // Creation under a running window may already have placed it; counting from 0 makes 16 mean
    // one placement in each pass of the call below.
    reinterpret_cast<EventLeaf*>(restless)->Answer = 0;
    EventLog().clear();
    WidgetLayout(window);
    EXPECT_EQ(reinterpret_cast<EventLeaf*>(restless)->Answer, 16);
    EXPECT_EQ(Got(WEVENT_LAYOUTDONE).size(), 1u);   // the window; the leaf records nothing
}

TEST_F(WindowBaseTest, UpdateLockHoldsLayoutUntilTheLastEnd) {
    Node* a = Leaf(window, "a", {0, 0, 50, 50});
    WindowRun(window, nullptr);
    WindowBeginUpdate(window);
    WindowBeginUpdate(window);
    SetInt(a, UIGD_WIDTH, 80);
    // WidgetWidth reads the placed rectangle, so the new width shows only after layout. The lock
    // counts: the first end brings it from 2 to 1, which still holds layout back.
    EXPECT_EQ(WidgetWidth(a), 50);
    WindowEndUpdate(window);
    EXPECT_EQ(WidgetWidth(a), 50);
    WindowEndUpdate(window);
    EXPECT_EQ(WidgetWidth(a), 80);
    WindowEndUpdate(window);   // an extra end changes nothing
    EXPECT_EQ(AsWindow(window)->UpdateLock, 0);
}

TEST_F(WindowBaseTest, PenDownCapturesAndTheHolderGetsMovesInItsOwnCoordinates) {
    Node* back = Leaf(window, "back", {0, 0, 200, 100});
    Node* button = Leaf(window, "button", {20, 10, 60, 30});   // below back in the list...
    // Inserts button before back. Earlier siblings are hit first; without this, back, which covers
    // the whole window, would take the pen.
    TreeSetParent(button, window, back);                        // ...now above it
    Answer(button, 0);
    Answer(back, 0);
    WindowRun(window, nullptr);
    EventLog().clear();
    PenEvent pen{25, 15, 1, 0};
    EXPECT_EQ(WindowPenEvent(window, WEVENT_PENDOWN, &pen), 1);
    EXPECT_EQ(AsWindow(window)->Capture, button);
    EXPECT_TRUE(WidgetHas(button, WFLAG_CAPTURED));
    pen = {150, 90, 1, 0};   // far outside the button
    WindowPenEvent(window, WEVENT_PENMOVE, &pen);
    pen = {150, 90, 0, 0};
    WindowPenEvent(window, WEVENT_PENUP, &pen);
    ASSERT_EQ(EventLog().size(), 3u);
    EXPECT_EQ(EventLog()[0].Who, "button");
    // 25 - 20 across and 15 - 10 down: the pen comes in window coordinates and is shifted by the
    // button's corner.
    EXPECT_EQ(EventLog()[0].X, 5);
    EXPECT_EQ(EventLog()[0].Y, 5);
    EXPECT_EQ(EventLog()[1].Who, "button");
    // 150 - 20. The value is not clamped to the button's width of 40, so the holder can tell that
    // the pen left it.
    EXPECT_EQ(EventLog()[1].X, 130);
    EXPECT_EQ(EventLog()[2].Event, WEVENT_PENUP);
    EXPECT_EQ(AsWindow(window)->Capture, nullptr);
    EXPECT_FALSE(WidgetHas(button, WFLAG_CAPTURED));
    // Without capture the next move goes to whatever lies under the pen.
    EventLog().clear();
    WindowPenEvent(window, WEVENT_PENMOVE, &pen);
    ASSERT_EQ(EventLog().size(), 1u);
    EXPECT_EQ(EventLog()[0].Who, "back");
}

TEST_F(WindowBaseTest, WidgetWithNoCaptureFlagDoesNotTakeThePenAndUnhandledFallsThrough) {
    Node* back = Leaf(window, "back", {0, 0, 200, 100});
    Node* top = Leaf(window, "top", {0, 0, 100, 100});
    TreeSetParent(top, window, back);
    Answer(back, 0);
    WindowRun(window, nullptr);
    PenEvent pen{10, 10, 1, 0};
    EventLog().clear();
    WindowPenEvent(window, WEVENT_PENDOWN, &pen);   // top does not handle it: back does
    EXPECT_EQ(Got(WEVENT_PENDOWN), (std::vector<std::string>{"top", "back"}));
    EXPECT_EQ(AsWindow(window)->Capture, back);
    pen.Buttons = 0;
    WindowPenEvent(window, WEVENT_PENUP, &pen);
    // back still answers 0 and so handles the press, but the flag keeps it from becoming the
    // holder.
    AsWidget(back)->Flags |= WFLAG_NOCAPTURE;
    WindowPenEvent(window, WEVENT_PENDOWN, &pen);
    EXPECT_EQ(AsWindow(window)->Capture, nullptr);
    Answer(back, ERR_INVALIDPARAM);
    EventLog().clear();
    // Both leaves now pass the press on, so the call gives 0; a press that a leaf handled gives 1.
    EXPECT_EQ(WindowPenEvent(window, WEVENT_PENDOWN, &pen), 0);   // nothing hit
}

TEST_F(WindowBaseTest, CancelPenTellsTheFormerHolder) {
    Node* a = Leaf(window, "a", {0, 0, 100, 100});
    Answer(a, 0);
    WindowRun(window, nullptr);
    PenEvent pen{5, 5, 1, 0};
    WindowPenEvent(window, WEVENT_PENDOWN, &pen);
    EventLog().clear();
    WindowCancelPen(window);
    EXPECT_EQ(Got(WEVENT_PENCANCEL), std::vector<std::string>{"a"});
    EXPECT_EQ(AsWindow(window)->Capture, nullptr);
    EventLog().clear();
    WindowCancelPen(window);
    EXPECT_TRUE(Got(WEVENT_PENCANCEL).empty());
}

TEST_F(WindowBaseTest, KeysGoDownTheFocusPathDeepestFirstAndStopAtZeroOrUnhandled) {
    Node* group = Leaf(window, "group", {0, 0, 100, 100});
    Node* field = Leaf(group, "field", {0, 0, 50, 20});
    SetInt(field, UIGD_TABSTOP, 1);
    WindowRun(window, nullptr);
    ASSERT_TRUE(WidgetHas(field, WFLAG_FOCUS));
    // ERR_INVALIDPARAM passes the key to the parent; 0 and ERR_UNHANDLED both end the offer and
    // become the result. In the third row the group would answer 0, but the field's ERR_UNHANDLED
    // comes first, so the group is never asked.
    struct Row {
        int FieldAnswer;
        int GroupAnswer;
        int Result;
        std::vector<std::string> Offered;
    };
    const Row rows[] = {
        {ERR_INVALIDPARAM, ERR_INVALIDPARAM, ERR_INVALIDPARAM, {"field", "group", "window"}},
        {0, ERR_INVALIDPARAM, 0, {"field"}},
        {ERR_UNHANDLED, 0, ERR_UNHANDLED, {"field"}},
        {ERR_INVALIDPARAM, 0, 0, {"field", "group"}},
    };
    for (const Row& row : rows) {
        Answer(field, row.FieldAnswer);
        Answer(group, row.GroupAnswer);
        EventLog().clear();
        const KeyEvent key{0x41, 0};
        EXPECT_EQ(WindowKeyDispatch(window, WEVENT_KEYDOWN, &key), row.Result);
        EXPECT_EQ(Got(WEVENT_KEYDOWN), row.Offered);
        // Without an action code the key code stands in for it.
        EXPECT_EQ(EventLog()[0].Action, 0x41u);
    }
}

TEST_F(WindowBaseTest, DeactivationKeepsTheFocusAndActivationGivesItBack) {
    Node* field = Leaf(window, "field", {0, 0, 50, 20});
    SetInt(field, UIGD_TABSTOP, 1);
    Answer(field, 0);
    WindowRun(window, nullptr);
    WindowSetActive(window, 1);
    PenEvent pen{5, 5, 1, 0};
    WindowPenEvent(window, WEVENT_PENDOWN, &pen);
    ASSERT_EQ(AsWindow(window)->Capture, field);
    EventLog().clear();
    WindowSetActive(window, 0);
    EXPECT_FALSE(WidgetHas(field, WFLAG_FOCUS));
    EXPECT_EQ(AsWindow(window)->Capture, nullptr);
    EXPECT_TRUE(WidgetHas(window, WFLAG_NOCAPTURE));
    EXPECT_EQ(Got(WEVENT_FOCUS), (std::vector<std::string>{"field", "window"}));
    // By now the field has lost the focus. Were a repeated call to save the focus again, the field
    // would be forgotten and the next activation could not give it back.
    WindowSetActive(window, 0);   // unchanged: nothing
    WindowSetActive(window, 1);
    EXPECT_TRUE(WidgetHas(field, WFLAG_FOCUS));
    EXPECT_TRUE(WidgetHas(window, WFLAG_FOCUS));
}

TEST_F(WindowBaseTest, StoppingAWidgetDropsItsCaptureAndSavedFocus) {
    Node* field = Leaf(window, "field", {0, 0, 50, 20});
    Answer(field, 0);
    WindowRun(window, nullptr);
    PenEvent pen{5, 5, 1, 0};
    WindowPenEvent(window, WEVENT_PENDOWN, &pen);
    ASSERT_EQ(AsWindow(window)->Capture, field);
    // Skipping stops the widget while it still holds the pen, with no pen up to end the capture;
    // the window has to drop its pointer itself.
    SetInt(field, UIGD_SKIP, 1);
    EXPECT_EQ(AsWindow(window)->Capture, nullptr);
    EXPECT_FALSE(WidgetHas(field, WFLAG_CAPTURED));
}

TEST_F(WindowBaseTest, SkinLengthsScaleWithTheDesktopsDotsPerInch) {
    Node* a = Leaf(window, "a", {0, 0, 10, 10});
    AsDesktop(desktop)->DpiX = 192;
    AsDesktop(desktop)->DpiY = 144;
    // Lengths are meant for 96 dots per inch: 10 * 192 / 96 = 20 across, 10 * 144 / 96 = 15 down.
    // Negative lengths keep their sign.
    EXPECT_EQ(WidgetScaleX(a, 10), 20);
    EXPECT_EQ(WidgetScaleY(a, 10), 15);
    EXPECT_EQ(WidgetScaleX(a, -7), -14);
    Node* alone = NodeCreate(kEventLeaf);
    EXPECT_EQ(WidgetScaleX(alone, 10), 10);   // no window: unchanged
    NodeDelete(alone);
}

TEST_F(WindowBaseTest, MovingAWidgetInvalidatesTheStripOrBothPlaces) {
    Node* a = Leaf(window, "a", {10, 10, 50, 30});
    WindowRun(window, nullptr);
    // Each row starts where the one before it ended, so their order matters; the widget begins 40
    // wide and 20 high. Old and new place merge into one rectangle while they overlap and the size
    // stays: 10 down still overlaps, 20 down does not. A new size gives both places even though
    // they overlap.
    const struct {
        WidgetRect To;
        std::vector<WidgetRect> Invalid;
    } rows[] = {
        {{15, 10, 55, 30}, {{10, 10, 55, 30}}},                      // a short slide: the strip
        {{15, 20, 55, 40}, {{15, 10, 55, 40}}},                      // down by half its height
        {{15, 40, 55, 60}, {{15, 20, 55, 40}, {15, 40, 55, 60}}},    // down by its height: both
        {{100, 60, 140, 80}, {{15, 40, 55, 60}, {100, 60, 140, 80}}},
        {{100, 60, 140, 90}, {{100, 60, 140, 80}, {100, 60, 140, 90}}},   // resized
        {{100, 60, 140, 90}, {}},                                   // unchanged
    };
    for (const auto& row : rows) {
        // The log is static and the context does not empty it as it does EventLog, so it has to be
        // cleared here.
        InvalidLog().clear();
        WidgetMoveRect(a, &row.To);
        EXPECT_EQ(WidgetGetRect(a), row.To);
        EXPECT_EQ(InvalidLog(), row.Invalid);
    }
    // Hiding invalidates where the widget was.
    InvalidLog().clear();
    SetInt(a, UIGD_VISIBLE, 0);
    EXPECT_EQ(InvalidLog(), (std::vector<WidgetRect>{{100, 60, 140, 90}}));
}
