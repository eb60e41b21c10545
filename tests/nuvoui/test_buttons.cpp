// Buttons under the pen and keys (check boxes, radio buttons, buttons that act at once), the
// repeat of a held button on the input script's clock, and pop-up menu buttons.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control_test_classes.h"
#include "framework/node_lifecycle.h"
#include "native_test_fixture.h"
#include "nuvoui/menu.h"
#include "nuvoui/popup_menu.h"

namespace ctltest {
namespace {

// Drives buttons with made-up pen and key events and checks the target parameters they change, the
// look they take on and the menus they ask for. The fixture builds the test context, its targets
// and one window; a test then aims a widget at a target and sends it events, with the pen position
// relative to the widget. Pushes of the repeating events are stamped with a counter that moves in
// step with the scripted clock. The pop-up's window class records the request and opens nothing.
// Both records are function statics shared by all tests here, so they have to be emptied before
// each one.
inline constexpr FourCC kRepeater = FCC("TRPT");
inline constexpr FourCC kPopupWnd = FCC("TPWN");
enum : int { R_FAST = 0x10, R_PLAIN = 0x11 };

struct RepeatLog {
    std::vector<int> Fired;   // the clock (ms) at each push
    std::vector<int> Holds;   // the companion's values as set
    // Raised only by ButtonTest::Clock, so it is the scripted time since the log was last reset,
    // not a reading of a real clock.
    int Now = 0;
};
// The reference lets a test empty the log by assigning a new RepeatLog to it, which also puts Now
// back to 0.
RepeatLog& Log() {
    static RepeatLog log;
    return log;
}
// Action of both repeating events. Clock raises Now before it pumps, so a push that falls due in a
// step carries the time at that step's end.
int RpFire(Node*) {
    Log().Fired.push_back(Log().Now);
    return 0;
}
// A null or wrongly sized input is logged as -1, a value no test expects, so a malformed write
// shows up and is not lost.
int RpHold(Node*, int, const void* in, size_t size) {
    int v = -1;
    if (in && size == sizeof(int))
        memcpy(&v, in, sizeof(v));
    Log().Holds.push_back(v);
    return 0;
}

struct PopupCall {
    Node* Menu;
    WidgetPoint Point;
    int Horizontal;
    int Vertical;
};
std::vector<PopupCall>& PopupCalls() {
    static std::vector<PopupCall> calls;
    return calls;
}
// Takes the place of the window's PopupMenu method and returns at once, so the button's press and
// release finish without a menu on screen. The owner and the rectangle are left out of the record.
int RecordPopup(Node*, Node* menu, WidgetPoint point, int horizontal, int vertical, const WidgetRect*) {
    PopupCalls().push_back({menu, point, horizontal, vertical});
    return 0;
}

// One table holds two classes: NM_END_NEXT closes the first and NM_END the whole table. The two
// events share their handlers and differ in their period, which R_FAST states and R_PLAIN leaves
// to the default. The PARAM_CHOICES companion of each event is what tells RpHold that a hold
// begins or ends.
const NodeMeta kButtonTestClasses[] = {
    NM_CLASS(kRepeater),
    NM_SIZE(sizeof(Node)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PARAM(R_FAST, TYPE_EVENT | PFLAG_REPEAT),
    NM_NAME(R_FAST, u"ScrollDown"),
    NM_REPEAT(R_FAST, 0x800),
    NM_ACTION(R_FAST, RpFire),
    NM_SET(R_FAST | PARAM_CHOICES, RpHold),
    NM_PARAM(R_PLAIN, TYPE_EVENT | PFLAG_REPEAT),
    NM_NAME(R_PLAIN, u"Forward"),
    NM_ACTION(R_PLAIN, RpFire),
    NM_SET(R_PLAIN | PARAM_CHOICES, RpHold),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(kPopupWnd),
    NM_SLOT(WindowVtable, PopupMenu, RecordPopup),
    NM_END(CLASS_UIAP),
};

struct ButtonTest : nativetest::NativeTest {
    void SetUp() override {
        nativetest::UseProfile("ppc420");
        // Listed before Build so that the NodeCreate and MakeWindow calls below find their
        // classes.
        extraTables = {ControlClassTable, ButtonClassTable, MenuClassTable, PopupMenuClassTable,
                       kControlTestClasses, kButtonTestClasses};
        Build();
        Log() = RepeatLog{};
        PopupCalls().clear();
        audio = NodeCreate(kAudio);
        playerTarget = NodeCreate(kPlayer);
        repeater = NodeCreate(kRepeater);
        window = MakeWindow(kPopupWnd);
    }
    void TearDown() override {
        // Windows go newest first and ahead of the targets, because controls inside them may still
        // refer to those nodes.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it)
            NodeDelete(*it);
        // Without this the list would hold pointers to deleted nodes when the base's TearDown
        // runs.
        windows.clear();
        NodeDelete(repeater);
        NodeDelete(playerTarget);
        NodeDelete(audio);
        NativeTest::TearDown();
    }
    // A started 40 x 20 button at (10, 10) of the window, aimed at the target.
    Node* Button(FourCC targetClass, int id, FourCC cls = CLASS_UIBT) {
        Node* b = WidgetCreate(window, nullptr, cls, nullptr);
        const WidgetRect rect{10, 10, 50, 30};
        WidgetSetRect(b, &rect);
        EXPECT_EQ(Aim(b, targetClass, id), 0);
        // Starting is what binds a control, so it comes after the rectangle and the target are in
        // place.
        WidgetStart(b);
        return b;
    }
    // On the 40 wide button, x 5 and x 30 are inside and x 60 is outside.
    static void Pen(Node* b, int event, int x, int y, bool captured = true, uint32_t buttons = 1) {
        PenEvent pen{x, y, buttons, 0};
        // The event goes straight to the widget, so the captured state has to be set by hand
        // before each one.
        WidgetSetFlag(b, WFLAG_CAPTURED, captured);
        EXPECT_EQ(WidgetEvent(b, event, reinterpret_cast<intptr_t>(&pen), nullptr), 0);
        // An up or a cancel ends the gesture, so the button must not be left holding the pen.
        if (event == WEVENT_PENUP || event == WEVENT_PENCANCEL)
            AsWidget(b)->Flags &= ~WFLAG_CAPTURED;
    }
    void Clock(int ms) {
        // Raised before the pump, since the pushes made during it read this value.
        Log().Now += ms;
        Script("clock " + std::to_string(ms));
        Pump();
    }
    Node* audio = nullptr;
    Node* playerTarget = nullptr;
    Node* repeater = nullptr;
    Node* window = nullptr;
};

TEST_F(ButtonTest, ACheckBoxPreviewsWhilePressedAndTogglesOnlyOnReleaseInside) {
    struct Step {
        int Event;
        int X;
        bool Down;   // the look after the step
    };
    struct Gesture {
        const char* Name;
        std::vector<Step> Steps;
        int Mute;    // afterwards, from 0
    };
    // After a tap the button stays down because Mute is now 1, while before the release the same
    // look is only a preview. Dragging to x 60 leaves the button, so the look goes back up and the
    // release changes nothing; returning to x 30 brings the preview back and the release toggles 0
    // to 1.
    const Gesture gestures[] = {
        {"tap", {{WEVENT_PENDOWN, 5, true}, {WEVENT_PENUP, 5, true}}, 1},
        {"drag out", {{WEVENT_PENDOWN, 5, true}, {WEVENT_PENMOVE, 60, false}, {WEVENT_PENUP, 60, false}}, 0},
        {"out and back",
         {{WEVENT_PENDOWN, 5, true}, {WEVENT_PENMOVE, 60, false}, {WEVENT_PENMOVE, 30, true}, {WEVENT_PENUP, 30, true}},
         1},
        {"cancelled", {{WEVENT_PENDOWN, 5, true}, {WEVENT_PENCANCEL, 5, false}}, 0},
    };
    for (const Gesture& g : gestures) {
        SCOPED_TRACE(g.Name);
        Target(kPlayer)->Mute = 0;
        Node* b = Button(kPlayer, T_MUTE);
        EXPECT_FALSE(WidgetHas(b, WFLAG_DOWN));
        for (const Step& s : g.Steps) {
            Pen(b, s.Event, s.X, 5);
            EXPECT_EQ(WidgetHas(b, WFLAG_DOWN), s.Down) << s.Event << " at " << s.X;
            // Down may already show the coming state, but the target has to stay 0 until the
            // release, the one step that may change it.
            if (s.Event != WEVENT_PENUP) {
                EXPECT_EQ(Target(kPlayer)->Mute, 0);
            }
        }
        EXPECT_EQ(Target(kPlayer)->Mute, g.Mute);
        // Down can outlast the gesture, the press itself cannot, whether it ended by a release
        // inside, a release outside or a cancel.
        EXPECT_FALSE(WidgetHas(b, WFLAG_PUSHED));
        NodeDelete(b);
    }
}

TEST_F(ButtonTest, ARadioButtonAlreadyDownDoesNothingUnderThePen) {
    Target(kAudio)->Volume = 30;
    Node* b = Button(kAudio, T_VOLUME);
    NodeSetInt(b, UIBT_VALUE, 30);
    // The Value was given after the start, so the button has to compare again: 30 against 30 makes
    // it down.
    ControlRefresh(b);
    ASSERT_TRUE(WidgetHas(b, WFLAG_DOWN));
    Target(kAudio)->Volume = 30;
    Pen(b, WEVENT_PENDOWN, 5, 5);
    EXPECT_TRUE(WidgetHas(b, WFLAG_DOWN));
    // Written straight into the field, so no notification reaches the button and it still looks
    // down.
    Target(kAudio)->Volume = 31;   // would show if the release pushed again
    Pen(b, WEVENT_PENUP, 5, 5);
    EXPECT_EQ(Target(kAudio)->Volume, 31);
    // Not down: the release pushes.
    ControlRefresh(b);
    // The refresh compared 31 with the button's 30, so it is up now and the next press and release
    // sets 30 again.
    ASSERT_FALSE(WidgetHas(b, WFLAG_DOWN));
    Pen(b, WEVENT_PENDOWN, 5, 5);
    Pen(b, WEVENT_PENUP, 5, 5);
    EXPECT_EQ(Target(kAudio)->Volume, 30);
}

TEST_F(ButtonTest, SpaceActionAndEnterPushOncePerPress) {
    Target(kPlayer)->Nexts = 0;
    Node* b = Button(kPlayer, T_NEXT);
    struct Press {
        int Event;
        uint32_t Key;
        // A running total over the rows, not the pushes of one row.
        int Nexts;
        int Answer;
    };
    // Space pushes at key down, and its key up is consumed without a second push. With the repeat
    // bit set the same key is refused, so holding Space does not push again. ERR_INVALIDPARAM is
    // also the answer to a key the button has no use for, such as Up.
    const Press presses[] = {
        {WEVENT_KEYDOWN, KEY_SPACE, 1, 0},
        {WEVENT_KEYDOWN, KEY_SPACE | KEYMOD_REPEAT, 1, ERR_INVALIDPARAM},
        {WEVENT_KEYUP, KEY_SPACE, 1, 0},
        {WEVENT_HOTKEY, KEY_ACTION, 2, 0},
        {WEVENT_KEYDOWN, KEY_ENTER, 3, 0},
        {WEVENT_KEYDOWN, KEY_UP, 3, ERR_INVALIDPARAM},
    };
    for (const Press& p : presses) {
        KeyEvent key{p.Key, 0};
        EXPECT_EQ(WidgetEvent(b, p.Event, reinterpret_cast<intptr_t>(&key), nullptr), p.Answer) << p.Key;
        EXPECT_EQ(Target(kPlayer)->Nexts, p.Nexts) << p.Key;
    }
    EXPECT_EQ(WidgetEvent(b, WEVENT_ATTACHED, 0, nullptr), ERR_INVALIDPARAM);   // pushed, then the base
    // The base's error answer does not mean that nothing happened: the total went from 3 to 4.
    EXPECT_EQ(Target(kPlayer)->Nexts, 4);
}

TEST_F(ButtonTest, ANoPushButtonActsAtPenDownAndOnMovesItDoesNotHold) {
    Target(kPlayer)->Mute = 0;
    Node* b = Button(kPlayer, T_MUTE);
    NodeSetInt(b, UIBT_NOPUSH, 1);
    Pen(b, WEVENT_PENDOWN, 5, 5);
    EXPECT_EQ(Target(kPlayer)->Mute, 1);
    // The press toggled Mute from 0 to 1, and the flag being on keeps the button down.
    EXPECT_TRUE(WidgetHas(b, WFLAG_DOWN));
    // Moving and releasing while holding the pen neither pushes nor changes the look.
    Pen(b, WEVENT_PENMOVE, 60, 5);
    Pen(b, WEVENT_PENMOVE, 6, 5);
    Pen(b, WEVENT_PENUP, 6, 5);
    EXPECT_EQ(Target(kPlayer)->Mute, 1);
    EXPECT_TRUE(WidgetHas(b, WFLAG_DOWN));
    EXPECT_FALSE(WidgetHas(b, WFLAG_PUSHED));
    // A mouse passing over without a button held does not push it...
    Pen(b, WEVENT_PENMOVE, 6, 5, false, 0);
    EXPECT_EQ(Target(kPlayer)->Mute, 1);
    // ...the pen dragged in from elsewhere pushes it at once (a menu bar opens each menu).
    Pen(b, WEVENT_PENMOVE, 6, 5, false);
    // The move is the same as the one before, but the buttons argument is back at its default of
    // 1, so Mute toggles from 1 to 0.
    EXPECT_EQ(Target(kPlayer)->Mute, 0);
}

// For R_FAST twice the period is 250 ms, less than the 500 ms minimum, so the first repeat comes
// at 500 and the others 125 ms apart; the one due at 1125 falls after the release at 1100. For
// R_PLAIN twice 500 is 1000, and 1500 is not reached.
TEST_F(ButtonTest, AHeldButtonRepeatsAfterTwiceItsPeriodThenEveryPeriod) {
    struct Row {
        int Id;
        std::vector<int> Fired;   // ms
    };
    // Held from 0 to 1100 ms, released, then the clock runs on.
    const Row rows[] = {
        {R_FAST, {0, 500, 625, 750, 875, 1000}},   // 0x800 ticks = 125 ms, the first at least 0.5 s
        {R_PLAIN, {0, 1000}},                      // 8192 ticks = 0.5 s, the first doubled
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Id);
        Log() = RepeatLog{};
        Node* b = Button(kRepeater, r.Id);
        Pen(b, WEVENT_PENDOWN, 5, 5);
        // The hold is announced at the press, before the clock has moved.
        ASSERT_EQ(Log().Holds, std::vector<int>{1});
        // Steps of 25 ms divide both 125 and 500, so every due time is the end of a step and the
        // stamps come out exact.
        for (int t = 0; t < 1100; t += 25)
            Clock(25);
        Pen(b, WEVENT_PENUP, 5, 5);
        // Counted after the release, when the closing 0 has not come yet. It arrives as the clock
        // runs on, hence exactly one entry more below.
        const size_t holds = Log().Holds.size();
        for (int t = 0; t < 1000; t += 25)
            Clock(25);
        EXPECT_EQ(Log().Fired, r.Fired);
        EXPECT_EQ(Log().Holds.size(), holds + 1);
        EXPECT_EQ(Log().Holds.back(), 0);
        // Each entry before the last is 1, so the hold was not dropped and taken up again in
        // between.
        for (size_t i = 0; i + 1 < Log().Holds.size(); ++i)
            EXPECT_EQ(Log().Holds[i], 1);
        NodeDelete(b);
    }
}

TEST_F(ButtonTest, AHoldWhoseTimerCannotStartEndsAtOnce) {
    Node* b = WidgetCreate(nullptr, nullptr, CLASS_UIBT, nullptr);   // no window: no timer
    ASSERT_EQ(Aim(b, kRepeater, R_FAST), 0);
    const WidgetRect rect{0, 0, 10, 10};
    WidgetSetRect(b, &rect);
    WidgetStart(b);
    Pen(b, WEVENT_PENDOWN, 0, 0);
    EXPECT_EQ(Log().Fired.size(), 1u);
    // The press still pushes once, but the companion hears only the 0 that ends a hold and no 1
    // before it.
    EXPECT_EQ(Log().Holds, std::vector<int>{0});
    // This button belongs to no window, so the fixture's clean-up of windows would not reach it.
    NodeDelete(b);
}

TEST_F(ButtonTest, APopUpOpensItsMenuAtTheEdgeItsPositionsName) {
    Node* menu = WidgetCreate(window, nullptr, CLASS_UIME, nullptr);
    const char16_t text[] = u"&View\tCtrl+V";
    NodeSet(menu, UIME_TEXT, text, sizeof(text));
    Node* popup = WidgetCreate(window, nullptr, CLASS_UIPM, nullptr);
    const WidgetRect rect{10, 100, 50, 120};
    WidgetSetRect(popup, &rect);
    EXPECT_EQ(NodeGetInt(popup, UIPM_POSX, 0), 1);
    EXPECT_EQ(NodeGetInt(popup, UIPM_POSY, 0), 1);
    EXPECT_TRUE(WidgetHas(popup, WFLAG_NOPUSH));
    EXPECT_EQ(ButtonPush(popup), ERR_INVALIDDATA);   // without a menu nothing opens
    EXPECT_TRUE(PopupCalls().empty());
    // The value is the node pointer itself, so its address and the size of a pointer are passed.
    NodeSet(popup, UIPM_MENU, &menu, sizeof(menu));
    WChar title[32] = {};
    NodeGet(popup, UIPM_TITLE, title, sizeof(title));
    // The title drops the & mark and all from the tab on, so the menu's key text does not show on
    // the button.
    EXPECT_EQ(std::u16string(title), u"View");
    WidgetStart(popup);
    struct Row {
        int PosX;
        int PosY;
        WidgetPoint Point;
    };
    // With the rectangle 10, 100, 50, 120, PosX 1 is the left edge 10, -1 the right edge 50 and 0
    // the middle 30. PosY 1 is the bottom 120, -1 the top 100 and 0 the middle 110.
    for (const Row& r : {Row{1, 1, {10, 120}}, Row{1, -1, {10, 100}}, Row{-1, 0, {50, 110}}, Row{0, 1, {30, 120}}}) {
        SCOPED_TRACE(r.PosX * 10 + r.PosY);
        PopupCalls().clear();
        NodeSetInt(popup, UIPM_POSX, r.PosX);
        NodeSetInt(popup, UIPM_POSY, r.PosY);
        Pen(popup, WEVENT_PENDOWN, 5, 5);
        Pen(popup, WEVENT_PENUP, 5, 5);
        // Press and release together must open one menu; the assert also guards the reads of the
        // first entry below.
        ASSERT_EQ(PopupCalls().size(), 1u);
        EXPECT_EQ(PopupCalls()[0].Menu, menu);
        EXPECT_EQ(PopupCalls()[0].Point.X, r.Point.X);
        EXPECT_EQ(PopupCalls()[0].Point.Y, r.Point.Y);
        EXPECT_EQ(PopupCalls()[0].Horizontal, r.PosX);
        EXPECT_EQ(PopupCalls()[0].Vertical, r.PosY);
    }
    // Down while the window's pop-up menu is this menu.
    EXPECT_FALSE(WidgetHas(popup, WFLAG_DOWN));
    // The recorder opened nothing, so the window's state is set by hand. A bare field write tells
    // no one, so the notification has to follow.
    AsWindow(window)->PopupMenu = menu;
    NodeNotify(window, UIWB_POPUPMENU);
    EXPECT_TRUE(WidgetHas(popup, WFLAG_DOWN));
    AsWindow(window)->PopupMenu = nullptr;
    NodeNotify(window, UIWB_POPUPMENU);
    EXPECT_FALSE(WidgetHas(popup, WFLAG_DOWN));
}

TEST_F(ButtonTest, APopUpSetToAParameterListsItsChoices) {
    Node* popup = WidgetCreate(window, nullptr, CLASS_UIPM, nullptr);
    const ParamRef ref{playerTarget, T_REPEAT};
    ASSERT_EQ(NodeSet(popup, UIPM_ENUM, &ref, sizeof(ref)), 0);
    Node* menu = AsPopup(popup)->Menu;
    ASSERT_NE(menu, nullptr);
    // The pop-up made this menu itself, as its own child, and keeps it hidden until it is opened.
    EXPECT_EQ(WidgetParent(menu), popup);
    EXPECT_FALSE(WidgetHas(menu, WFLAG_VISIBLE));
    Node* item = WidgetFirstChild(menu);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(WidgetHas(item, WFLAG_ENUM));
    EXPECT_EQ(AsControl(item)->Target.Target, playerTarget);
    EXPECT_EQ(AsControl(item)->Target.Id, T_REPEAT);
    // A second parameter re-aims the same item.
    const ParamRef other{audio, T_VOLUME};
    NodeSet(popup, UIPM_ENUM, &other, sizeof(other));
    EXPECT_EQ(AsPopup(popup)->Menu, menu);
    // The item pointer was taken before the second set, so this holds only if the item was kept
    // and not replaced.
    EXPECT_EQ(AsControl(item)->Target.Target, audio);
}

}  // namespace
}  // namespace ctltest
