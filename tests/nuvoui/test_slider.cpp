// Sliders and progress bars: the thumb's place for int, tick and fraction targets, Inverse,
// the page's share, steps, the pen (with the held companion of repeating targets), targets
// without a position, ranges over all of int32; the progress bar's filler.
#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "nuvoui/slider.h"
#include "widget_test_classes.h"

using namespace uitest;

namespace {

constexpr FourCC kSlTarget = FCC("TSLT");

// The held companion's id is SLT_SHARE | PARAM_HELD, so the ids here must not use the PARAM_HELD
// bit.
enum : int {
    SLT_SMALL = 0x10,    // int 0 .. 100
    SLT_MID = 0x11,      // int 0 .. 200
    SLT_LARGE = 0x12,    // int 0 .. 1000
    SLT_WIDE = 0x13,     // int over all of int32
    SLT_FLIPPED = 0x14,  // int 100 .. 0
    SLT_TICK = 0x15,     // tick 0 .. 1000
    SLT_SHARE = 0x16,    // Fraction, repeating
    SLT_TEXT = 0x17,     // a string: no position
    SLT_QUIET = 0x18,    // int 0 .. 100 that does not notify
};

// Base stays first so that a Node pointer can be cast to this type. SLT_TEXT has no field because
// the table keeps it with NM_STORE_DATA; Held belongs to the companion of SLT_SHARE.
struct SlTargetNode {
    Node Base;
    int Small, Mid, Large, Wide, Flipped, Tick;
    Fraction Share;
    int Held;
    int Quiet;
};

// What the repeating target saw, in order: {"held", value} and {"share", numerator}.
std::vector<std::pair<const char*, int>>& SlTargetLog() {
    // A function-local static gives the change handlers, which receive only the node, one log to
    // share. It outlives each test, so the fixture's constructor empties it.
    static std::vector<std::pair<const char*, int>> log;
    return log;
}

// A change handler is not told which parameter changed, so the template makes one function for
// each id. The comma drops NodeNotify's result and the handler returns 0.
template <int Id> int SlNotify(Node* node) { return NodeNotify(node, Id), 0; }

int SlShareChanged(Node* node) {
    // Logged before the notification, so the entry stands ahead of anything the listeners cause.
    SlTargetLog().push_back({"share", reinterpret_cast<SlTargetNode*>(node)->Share.Num});
    return NodeNotify(node, SLT_SHARE), 0;
}

// Only logs: the companion is declared without PFLAG_NOTIFY, so nobody is told of its change.
int SlHeldChanged(Node* node) {
    SlTargetLog().push_back({"held", reinterpret_cast<SlTargetNode*>(node)->Held});
    return 0;
}

// The entries of one notifying int parameter. low may be greater than high, as for Flipped with
// 100 and 0, which makes the range run downwards.
#define SLT_INT(id, name, field, low, high)                                                    \
    NM_PARAM(id, TYPE_INT | PFLAG_NOTIFY), NM_NAME(id, name),                                  \
        NM_STORE(id, TYPE_INT, SlTargetNode, field), NM_ONCHANGE(id, SlNotify<id>),            \
        NM_MIN(id, low), NM_MAX(id, high)

// The exceptions matter most: Share repeats and has no limits, Text is a string and offers no
// position, and Quiet has limits but neither PFLAG_NOTIFY nor a change handler, so a slider hears
// nothing when it changes.
const NodeMeta kSlTargetClass[] = {
    NM_CLASS(kSlTarget),
    NM_SIZE(sizeof(SlTargetNode)),
    SLT_INT(SLT_SMALL, u"Small", Small, 0, 100),
    SLT_INT(SLT_MID, u"Mid", Mid, 0, 200),
    SLT_INT(SLT_LARGE, u"Large", Large, 0, 1000),
    SLT_INT(SLT_WIDE, u"Wide", Wide, INT32_MIN, INT32_MAX),
    SLT_INT(SLT_FLIPPED, u"Flipped", Flipped, 100, 0),
    NM_PARAM(SLT_TICK, TYPE_TICK | PFLAG_NOTIFY),
    NM_NAME(SLT_TICK, u"Tick"),
    NM_STORE(SLT_TICK, TYPE_TICK, SlTargetNode, Tick),
    NM_ONCHANGE(SLT_TICK, SlNotify<SLT_TICK>),
    NM_MIN(SLT_TICK, 0),
    NM_MAX(SLT_TICK, 1000),
    NM_PARAM(SLT_SHARE, TYPE_FRACTION | PFLAG_NOTIFY | PFLAG_REPEAT),
    NM_NAME(SLT_SHARE, u"Share"),
    NM_STORE(SLT_SHARE, TYPE_FRACTION, SlTargetNode, Share),
    NM_ONCHANGE(SLT_SHARE, SlShareChanged),
    NM_PARAM(SLT_TEXT, TYPE_STRING),
    NM_NAME(SLT_TEXT, u"Text"),
    NM_STORE_DATA(SLT_TEXT, TYPE_STRING),
    NM_PARAM(SLT_QUIET, TYPE_INT),
    NM_NAME(SLT_QUIET, u"Quiet"),
    NM_STORE(SLT_QUIET, TYPE_INT, SlTargetNode, Quiet),
    NM_MIN(SLT_QUIET, 0),
    NM_MAX(SLT_QUIET, 100),
    NM_PARAM(SLT_SHARE | PARAM_HELD, TYPE_INT),
    NM_STORE(SLT_SHARE | PARAM_HELD, TYPE_INT, SlTargetNode, Held),
    NM_ONCHANGE(SLT_SHARE | PARAM_HELD, SlHeldChanged),
    NM_END(CLASS_NODE),
};

// Each test works with one target and one window that holds the controls. Slider builds, binds and
// lays out in one go; Pen and Key then send events straight to the control, and the results are
// read from the target and the thumb's rectangle.
struct SliderTest : ::testing::Test {
    // The classes are registered here and not in SetUp, because the table-driven tests run SetUp
    // again for each row and the nodes it creates need the classes to exist already.
    SliderTest() {
        ctx.t.Register(ControlClassTable);
        ctx.t.Register(SliderClassTable);
        ctx.t.Register(ProgressClassTable);
        ctx.t.Register(kSlTargetClass);
        SlTargetLog().clear();
    }
    void SetUp() override {
        target = NodeCreate(kSlTarget);
        window = WidgetCreate(nullptr, nullptr, kTestWindow, nullptr);
    }
    void TearDown() override {
        // The window goes first, so its controls are removed while the target they are bound to
        // still exists.
        NodeDelete(window);
        NodeDelete(target);
    }
    SlTargetNode* T() { return reinterpret_cast<SlTargetNode*>(target); }
    // A started slider of the window's whole size on the target's parameter, with a thumb of
    // that length along the axis.
    Node* Slider(int id, int width, int height, bool vertical = false, bool inverse = false,
                 int thumb = 20) {
        // The thumb is created and the target bound before the start, and the size is set last, so
        // the layout made for that size already has the thumb and the value.
        Node* s = WidgetCreate(window, nullptr, CLASS_UISL, nullptr);
        NodeSetInt(s, UISL_VERTICAL, vertical);
        NodeSetInt(s, UISL_INVERSE, inverse);
        Node* th = WidgetCreate(s, nullptr, CLASS_UITH, nullptr);
        // The id after UIGD_MINWIDTH is the least height, which is the thumb's length on a
        // vertical slider.
        NodeSetInt(th, vertical ? UIGD_MINWIDTH + 1 : UIGD_MINWIDTH, thumb);
        Aim(s, id);
        WidgetStart(window);
        const WidgetRect rect{0, 0, width, height};
        WidgetSetRect(window, &rect);
        return s;
    }
    // Also used to bind a control again later, and for the progress bar, which takes its target
    // through the same parameter.
    void Aim(Node* control, int id) {
        const ParamRef ref{target, id};
        ASSERT_EQ(NodeSet(control, UICO_ACTION, &ref, sizeof(ref)), 0);
    }
    static Node* Thumb(Node* slider) { return AsSlider(slider)->Thumb; }
    // The event does not pass through a window, so nothing grants the capture; tests that need it
    // set WFLAG_CAPTURED by hand.
    static int Pen(Node* slider, int event, int x, int y) {
        PenEvent pen{x, y, 1, 0};
        return WidgetEvent(slider, event, reinterpret_cast<intptr_t>(&pen), nullptr);
    }
    static int Key(Node* slider, int event, uint32_t key) {
        KeyEvent k{key, 0};
        return WidgetEvent(slider, event, reinterpret_cast<intptr_t>(&k), nullptr);
    }
    void Set(int id, int value) { ASSERT_EQ(NodeSetInt(target, id, value), 0); }
    void SetShare(int num, int den) {
        const Fraction f{num, den};
        ASSERT_EQ(NodeSet(target, SLT_SHARE, &f, sizeof(f)), 0);
    }

    WidgetContext ctx;
    Node* target = nullptr;
    Node* window = nullptr;
};

// Den counts only for SLT_SHARE rows, where Value is the numerator; the others leave it 0.
struct ThumbCase {
    const char* Name;
    int Id;
    int Value;       // the int value, or the fraction's numerator
    int Den;         // the fraction's denominator
    bool Inverse;
    int ExpectLeft;
};

// The track is 200 - 20 = 180 px and the thumb's left edge is its share of the range: 250 of 1000
// gives 45, 3/4 gives 135. Flipped at 25 is (25 - 100) / (0 - 100) = 3/4, so 135 too. Inverse
// takes the share from the other end. For Wide, 0 is 2147483648 of 4294967295, which rounds to 90.
TEST_F(SliderTest, TheThumbSitsAtTheValuesPlaceAlongTheTrack) {
    const ThumbCase cases[] = {
        {"50 of 0-100 on 200 px with a 20-px thumb", SLT_SMALL, 50, 0, false, 90},
        {"the minimum at the start", SLT_SMALL, 0, 0, false, 0},
        {"the maximum at the end", SLT_SMALL, 100, 0, false, 180},
        {"a value beyond the maximum is held at the end", SLT_SMALL, 250, 0, false, 180},
        {"a tick target", SLT_TICK, 250, 0, false, 45},
        {"a fraction of three quarters", SLT_SHARE, 3, 4, false, 135},
        {"a fraction of one", SLT_SHARE, 1, 1, false, 180},
        {"a negative fraction is turned", SLT_SHARE, -1, -4, false, 45},
        {"a range from 100 down to 0", SLT_FLIPPED, 25, 0, false, 135},
        {"inverse puts the minimum at the right", SLT_SMALL, 0, 0, true, 180},
        {"and the maximum at the left", SLT_SMALL, 100, 0, true, 0},
        {"0 over all of int32 sits in the middle", SLT_WIDE, 0, 0, false, 90},
        {"the int32 minimum at the start", SLT_WIDE, INT32_MIN, 0, false, 0},
        {"the int32 maximum at the end", SLT_WIDE, INT32_MAX, 0, false, 180},
    };
    for (const ThumbCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each row gets a fresh target and window; the last pair is deleted by the regular
        // TearDown.
        TearDown();
        SetUp();
        // The value is set before the slider exists, so these rows check the first layout, not the
        // reaction to a change.
        if (c.Id == SLT_SHARE)
            SetShare(c.Value, c.Den);
        else
            Set(c.Id, c.Value);
        Node* s = Slider(c.Id, 200, 20, false, c.Inverse);
        EXPECT_EQ(WidgetGetRect(Thumb(s)), (WidgetRect{c.ExpectLeft, 0, c.ExpectLeft + 20, 20}));
        EXPECT_FALSE(WidgetHas(s, WFLAG_DISABLED));
    }
}

// Here the slider exists first and the values come later, so the thumb can only move because the
// target notifies. Along the 180 px track 50 gives top 90 and 100 gives 180.
TEST_F(SliderTest, TheThumbFollowsTheTargetAndAVerticalOneMovesDown) {
    Node* s = Slider(SLT_SMALL, 20, 200, true);
    Set(SLT_SMALL, 50);
    EXPECT_EQ(WidgetGetRect(Thumb(s)), (WidgetRect{0, 90, 20, 110}));
    Set(SLT_SMALL, 100);
    EXPECT_EQ(WidgetGetRect(Thumb(s)), (WidgetRect{0, 180, 20, 200}));
}

// The page 5/20 of 200 px makes the thumb 50 long instead of 20, which leaves a track of 150. At
// 15/15 the thumb therefore runs from 150 to 200.
TEST_F(SliderTest, APageSetsTheThumbsLeastLength) {
    SetShare(0, 15);
    Node* s = Slider(SLT_SHARE, 20, 200, true);
    const Fraction page{5, 20};
    ASSERT_EQ(NodeSet(s, UISL_PAGE, &page, sizeof(page)), 0);
    EXPECT_EQ(WidgetGetRect(Thumb(s)), (WidgetRect{0, 0, 20, 50}));
    SetShare(15, 15);
    EXPECT_EQ(WidgetGetRect(Thumb(s)), (WidgetRect{0, 150, 20, 200}));
    // A page smaller than the thumb leaves the thumb's own length; a zero denominator adds
    // nothing.
    const Fraction small{1, 100}, undefined{1, 0};
    // 1/100 of 200 px is 2, less than the thumb's own 20, so the longer one counts.
    NodeSet(s, UISL_PAGE, &small, sizeof(small));
    EXPECT_EQ(WidgetHeight(Thumb(s)), 20);
    NodeSet(s, UISL_PAGE, &undefined, sizeof(undefined));
    EXPECT_EQ(WidgetHeight(Thumb(s)), 20);
}

// Binding again must undo both effects, the disabled slider and the invisible thumb, without a
// restart of the window.
TEST_F(SliderTest, ATargetWithoutAPositionDisablesTheSliderAndHidesTheThumb) {
    Node* s = Slider(SLT_TEXT, 200, 20);
    EXPECT_TRUE(WidgetHas(s, WFLAG_DISABLED));
    EXPECT_FALSE(WidgetHas(Thumb(s), WFLAG_VISIBLE));
    // Bound again to a number it comes back.
    Aim(s, SLT_SMALL);
    EXPECT_FALSE(WidgetHas(s, WFLAG_DISABLED));
    EXPECT_TRUE(WidgetHas(Thumb(s), WFLAG_VISIBLE));
}

struct StepCase {
    const char* Name;
    int Id;
    int Start;
    bool Vertical;
    bool Inverse;
    uint32_t Key;
    int Expect;
};

// The step does not come from one divisor: 1000 / 64 is cut to 15 and 4294967295 / 64 to 67108863,
// but a range of 200 steps by 2, less than its 64th. Near a limit the step is cut short, 995 + 15
// becoming 1000; for Wide that sum would not fit an int, so it may not be formed in one.
TEST_F(SliderTest, ArrowKeysStepByTheRangesShare) {
    const StepCase cases[] = {
        {"range 1000 steps by 15", SLT_LARGE, 500, false, false, KEY_RIGHT, 515},
        {"range 200 steps by 2", SLT_MID, 100, false, false, KEY_RIGHT, 102},
        {"range 100 steps by 1", SLT_SMALL, 50, false, false, KEY_RIGHT, 51},
        {"left steps back", SLT_SMALL, 50, false, false, KEY_LEFT, 49},
        {"a step stops at the end", SLT_LARGE, 995, false, false, KEY_RIGHT, 1000},
        {"and at the start", SLT_LARGE, 5, false, false, KEY_LEFT, 0},
        {"inverse: right moves the thumb right, to lower values", SLT_SMALL, 50, false, true,
         KEY_RIGHT, 49},
        {"inverse: left to higher values", SLT_SMALL, 50, false, true, KEY_LEFT, 51},
        {"vertical: down steps forward", SLT_SMALL, 50, true, false, KEY_DOWN, 51},
        {"vertical: up steps back", SLT_SMALL, 50, true, false, KEY_UP, 49},
        {"all of int32 steps by a 64th", SLT_WIDE, 0, false, false, KEY_RIGHT, 67108863},
        {"and stops at the int32 maximum", SLT_WIDE, INT32_MAX - 5, false, false, KEY_RIGHT,
         INT32_MAX},
        {"and at the int32 minimum", SLT_WIDE, INT32_MIN + 5, false, false, KEY_LEFT, INT32_MIN},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        Set(c.Id, c.Start);
        // The long side follows the axis, so the track is the same in both directions.
        Node* s = Slider(c.Id, c.Vertical ? 20 : 200, c.Vertical ? 200 : 20, c.Vertical, c.Inverse);
        // The release is sent first, while the target still has its start value, so a step made on
        // key up would show at once.
        EXPECT_EQ(Key(s, WEVENT_KEYUP, c.Key), 0);   // consumed, no step
        EXPECT_EQ(NodeGetInt(target, c.Id, -1), c.Start);
        EXPECT_EQ(Key(s, WEVENT_KEYDOWN, c.Key), 0);
        EXPECT_EQ(NodeGetInt(target, c.Id, -1), c.Expect);
    }
}

// The non-zero result leaves the key free for others, and the value must not have moved either.
TEST_F(SliderTest, KeysAcrossTheAxisAreLeftToOthers) {
    Set(SLT_SMALL, 50);
    Node* s = Slider(SLT_SMALL, 200, 20);
    EXPECT_NE(Key(s, WEVENT_KEYDOWN, KEY_UP), 0);
    EXPECT_EQ(T()->Small, 50);
}

// The pen's place less half the thumb is the new left edge: 100 - 10 = 90 of 180 gives 50. At 190
// the edge is 180 and the value 100; -40 is held at 0; 64 gives 54 of 180, so 30.
TEST_F(SliderTest, ThePenPutsTheThumbsCentreUnderItWhileCaptured) {
    Set(SLT_SMALL, 0);
    Node* s = Slider(SLT_SMALL, 200, 20);
    // Moves and releases without the capture are only consumed.
    EXPECT_EQ(Pen(s, WEVENT_PENMOVE, 100, 5), 0);
    EXPECT_EQ(T()->Small, 0);
    EXPECT_EQ(Pen(s, WEVENT_PENDOWN, 100, 5), 0);
    // Set by hand after the press, as a window would do. The value checked next already comes from
    // the press itself.
    AsWidget(s)->Flags |= WFLAG_CAPTURED;
    EXPECT_EQ(T()->Small, 50);
    EXPECT_TRUE(WidgetHas(s, WFLAG_PUSHED));
    EXPECT_EQ(WidgetGetRect(Thumb(s)).Left, 90);
    Pen(s, WEVENT_PENMOVE, 190, 5);
    EXPECT_EQ(T()->Small, 100);
    Pen(s, WEVENT_PENMOVE, -40, 5);
    EXPECT_EQ(T()->Small, 0);
    // The release takes the pen's place once more before the pushed state ends; without that the
    // value would stay 0 from the last move.
    Pen(s, WEVENT_PENUP, 64, 5);
    EXPECT_EQ(T()->Small, 30);
    EXPECT_FALSE(WidgetHas(s, WFLAG_PUSHED));
}

// No notification comes back from this target, so the slider has to place the thumb itself after
// writing the value; otherwise it would stay at 0 while the target holds 50.
TEST_F(SliderTest, ATargetThatDoesNotNotifyIsShownAtOnce) {
    Set(SLT_QUIET, 0);
    Node* s = Slider(SLT_QUIET, 200, 20);
    AsWidget(s)->Flags |= WFLAG_CAPTURED;
    Pen(s, WEVENT_PENMOVE, 100, 5);
    EXPECT_EQ(T()->Quiet, 50);
    EXPECT_EQ(WidgetGetRect(Thumb(s)).Left, 90);
}

// The hold encloses the positions: 1 comes before the first share and 0 after the last, so the
// target knows which position is final.
TEST_F(SliderTest, ARepeatingTargetIsToldOfTheHoldAndTakesThePositionAtTheRelease) {
    SetShare(0, 1);
    Node* s = Slider(SLT_SHARE, 200, 20);
    // SetShare above has already logged an entry of its own.
    SlTargetLog().clear();
    Pen(s, WEVENT_PENDOWN, 100, 5);
    AsWidget(s)->Flags |= WFLAG_CAPTURED;
    Pen(s, WEVENT_PENMOVE, 100, 5);
    Pen(s, WEVENT_PENUP, 190, 5);
    const std::vector<std::pair<const char*, int>> expect{
        {"held", 1}, {"share", 90}, {"share", 180}, {"held", 0}};
    ASSERT_EQ(SlTargetLog().size(), expect.size());
    for (size_t i = 0; i < expect.size(); ++i) {
        // The names are C strings, and comparing the pairs directly would compare pointers, hence
        // the loop with a string comparison.
        EXPECT_STREQ(SlTargetLog()[i].first, expect[i].first);
        EXPECT_EQ(SlTargetLog()[i].second, expect[i].second);
    }
    // The fraction is written in pixels, the thumb's edge over the track's length of 180, and is
    // not reduced.
    EXPECT_EQ(T()->Share.Den, 180);
    // A cancel ends the hold without taking the pen's place.
    SlTargetLog().clear();
    // The pen at 10 would put the thumb at 0. Two entries and a numerator still at 180 show that
    // neither the press nor the cancel writes a position.
    Pen(s, WEVENT_PENDOWN, 10, 5);
    Pen(s, WEVENT_PENCANCEL, 10, 5);
    ASSERT_EQ(SlTargetLog().size(), 2u);
    EXPECT_EQ(SlTargetLog()[1].second, 0);
    EXPECT_EQ(T()->Share.Num, 180);
}

// The range is 4294967295, more than an int holds. The pen at 100 is half the track, 2147483647.5,
// which rounds up to 2147483648; added to the minimum that is exactly 0.
TEST_F(SliderTest, ThePenOverAllOfInt32ReachesBothEnds) {
    Set(SLT_WIDE, 0);
    Node* s = Slider(SLT_WIDE, 200, 20);
    AsWidget(s)->Flags |= WFLAG_CAPTURED;
    Pen(s, WEVENT_PENMOVE, 10000, 5);
    EXPECT_EQ(T()->Wide, INT32_MAX);
    Pen(s, WEVENT_PENMOVE, -10000, 5);
    EXPECT_EQ(T()->Wide, INT32_MIN);
    Pen(s, WEVENT_PENMOVE, 100, 5);
    EXPECT_EQ(T()->Wide, 0);
}

// An empty reference unbinds the slider. The right arrow lies along its axis and would be consumed
// with a target, so the non-zero result shows the base's answer.
TEST_F(SliderTest, WithoutATargetEventsGoToTheBase) {
    Node* s = Slider(SLT_SMALL, 200, 20);
    const ParamRef none{};
    NodeSet(s, UICO_ACTION, &none, sizeof(none));
    EXPECT_NE(Key(s, WEVENT_KEYDOWN, KEY_RIGHT), 0);
}

// 3 / 2 = 1.5 goes to 2 and -1.5 to -2, whichever of the three arguments carries the sign. A zero
// divisor gives 0. 4294967295 squared is beyond int64_t, so the product needs a wider form. The
// last row is the thumb's place for 0 over all of int32.
TEST(MulDivRound64Test, RoundsHalfAwayFromZeroWithoutOverflow) {
    struct Case {
        int64_t A, B, C, Expect;
    };
    const Case cases[] = {
        {180, 1, 2, 90},
        {3, 1, 2, 2},
        {-3, 1, 2, -2},
        {3, -1, 2, -2},
        {3, 1, -2, -2},
        {7, 5, 0, 0},
        {4294967295LL, 4294967295LL, 4294967295LL, 4294967295LL},
        {4294967295LL, 2147483648LL, 4294967295LL, 2147483648LL},
        {180, 2147483648LL, 4294967295LL, 90},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDivRound64(c.A, c.B, c.C), c.Expect) << c.A << " " << c.B << " " << c.C;
}

// A filler has no length of its own to subtract, so the whole 200 px are the scale: 25 gives 50,
// 99 gives 198, and 0 over all of int32 gives 100.
TEST_F(SliderTest, AProgressBarsFillerIsAsWideAsTheValue) {
    Set(SLT_SMALL, 25);
    Node* bar = WidgetCreate(window, nullptr, CLASS_UIPG, nullptr);
    Node* filler = WidgetCreate(bar, nullptr, CLASS_UIPF, nullptr);
    Aim(bar, SLT_SMALL);
    WidgetStart(window);
    const WidgetRect rect{0, 0, 200, 10};
    WidgetSetRect(window, &rect);
    EXPECT_EQ(WidgetGetRect(filler), (WidgetRect{0, 0, 50, 10}));
    Set(SLT_SMALL, 99);
    EXPECT_EQ(WidgetGetRect(filler), (WidgetRect{0, 0, 198, 10}));
    Set(SLT_WIDE, 0);
    Aim(bar, SLT_WIDE);
    EXPECT_EQ(WidgetGetRect(filler), (WidgetRect{0, 0, 100, 10}));
    // Deleting the filler must clear the bar's pointer to it. The bar is still bound, so the Set
    // that follows notifies it with no filler to resize.
    NodeDelete(filler);
    EXPECT_EQ(reinterpret_cast<ProgressNode*>(bar)->Filler, nullptr);
    Set(SLT_WIDE, 5);
}

}  // namespace
