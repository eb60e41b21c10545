// Controls and buttons: binding to the target, pushing it (values, steps, cycles, toggles,
// events), Down, Data.
#include <gtest/gtest.h>

#include "control_test_classes.h"
#include "framework/node_lifecycle.h"

namespace ctltest {
namespace {

// Checks what controls do to their targets and how they hear of changes, without windows or input:
// pushes are direct calls. Targets come from ControlContext, and the controls go into a list that
// TearDown deletes. A control is aimed first, because Value and Delta take their type and range
// from the target, and is started only where a test needs it to follow that target. A write
// straight into a target's field is silent, while one through NodeSetInt can notify, and the tests
// choose between them for that reason.
struct ControlTest : ::testing::Test, ControlContext {
    Node* Button(FourCC cls, int id) {
        Node* b = WidgetCreate(nullptr, nullptr, CLASS_UIBT, nullptr);
        made.push_back(b);
        EXPECT_EQ(Aim(b, cls, id), 0);
        return b;
    }
    // Runs before the ControlContext base is destroyed, so the controls go before anything that
    // base releases.
    void TearDown() override {
        for (Node* n : made)
            NodeDelete(n);
    }
    std::vector<Node*> made;
};

struct PushCase {
    const char* Name;
    FourCC Cls;
    int Id;
    int Start;
    int Value;      // set as Value when given
    // Tells a Value of zero from no Value at all: both have 0 in Value, but only the first may
    // write it to the target.
    bool HasValue;
    int Delta;      // set as Delta when not 0
    bool Cycle;
    bool Reverse;
    int Expected;
};

TEST_F(ControlTest, APushSetsStepsCyclesOrTogglesTheTarget) {
    // Volume runs from 0 to 100, so 95 plus 10 stops at 100 and 5 minus 10 at 0. Gain has a
    // minimum of -10, and its maximum of 0 counts as no limit, so 0 plus 5 gives 5. Repeat has the
    // choices 0, 1 and 2: forward from 2 wraps to 0, back from 0 wraps to 2, and 7 is no choice,
    // so it goes to 0 in either direction.
    const PushCase cases[] = {
        {"value", kAudio, T_VOLUME, 50, 30, true, 0, false, false, 30},
        {"a value of zero", kAudio, T_VOLUME, 50, 0, true, 0, false, false, 0},
        {"delta up", kAudio, T_VOLUME, 50, 0, false, 10, false, false, 60},
        {"delta stops at the maximum", kAudio, T_VOLUME, 95, 0, false, 10, false, false, 100},
        {"delta stops at the minimum", kAudio, T_VOLUME, 5, 0, false, -10, false, false, 0},
        {"no maximum when it is 0", kAudio, T_GAIN, 0, 0, false, 5, false, false, 5},
        {"a minimum below 0", kAudio, T_GAIN, -8, 0, false, -5, false, false, -10},
        {"cycle forward", kPlayer, T_REPEAT, 0, 0, false, 0, true, false, 1},
        {"cycle wraps at the end", kPlayer, T_REPEAT, 2, 0, false, 0, true, false, 0},
        {"reverse steps back", kPlayer, T_REPEAT, 1, 0, false, 0, true, true, 0},
        {"reverse wraps at the start", kPlayer, T_REPEAT, 0, 0, false, 0, true, true, 2},
        {"an unknown value goes to the first", kPlayer, T_REPEAT, 7, 0, false, 0, true, false, 0},
        {"also backwards", kPlayer, T_REPEAT, 7, 0, false, 0, true, true, 0},
        {"a flag toggles on", kPlayer, T_MUTE, 0, 0, false, 0, false, false, 1},
        {"and off", kPlayer, T_MUTE, 1, 0, false, 0, false, false, 0},
        {"a flag with a value is set", kPlayer, T_MUTE, 1, 1, true, 0, false, false, 1},
        {"a flag with a value of zero is cleared", kPlayer, T_MUTE, 1, 0, true, 0, false, false, 0},
        {"and stays cleared", kPlayer, T_MUTE, 0, 0, true, 0, false, false, 0},
        {"an event fires", kPlayer, T_NEXT, 0, 0, false, 0, false, false, 1},
    };
    for (const PushCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Written straight into the field, which allows a start such as Repeat 7 that is none of
        // the choices.
        Field(c.Cls, c.Id) = c.Start;
        Node* b = Button(c.Cls, c.Id);
        if (c.HasValue) {
            EXPECT_EQ(NodeSetInt(b, UIBT_VALUE, c.Value), 0);
        }
        if (c.Delta) {
            EXPECT_EQ(NodeSetInt(b, UIBT_DELTA, c.Delta), 0);
            EXPECT_TRUE(WidgetHas(b, WFLAG_CYCLE));   // a delta steps
        }
        if (c.Cycle)
            NodeSetInt(b, UIBT_CYCLE, 1);
        if (c.Reverse)
            NodeSetInt(b, UIBT_REVERSE, 1);
        // The button was never started, so the push has to read and write the target without
        // relying on a binding.
        EXPECT_EQ(ButtonPush(b), 0);
        EXPECT_EQ(Field(c.Cls, c.Id), c.Expected);
    }
}

TEST_F(ControlTest, ValueAndDeltaAnswerWithTheTargetsTypeRangeAndChoices) {
    Node* b = Button(kPlayer, T_REPEAT);
    ParamDesc desc{};
    ASSERT_TRUE(NodeParamInfo(b, UIBT_VALUE, &desc));
    EXPECT_EQ(desc.Type & TYPE_MASK, uint32_t(TYPE_INT));
    EXPECT_EQ(ParamTypeUnit(desc.Type), UNIT_CHOICES);
    EXPECT_TRUE(desc.Type & PFLAG_SAVE);
    // A mode name reads in the target's own text form.
    ParamTextContext text{};
    // The context names the button and its Value, not the player, so "track" is found through the
    // choices that the button passes on.
    ParamTextContextSetParam(&text, b, UIBT_VALUE, desc.Type);
    int value = 0;
    EXPECT_EQ(ParamFromText(&value, sizeof(value), desc.Type, &text, u"track"), 1);
    EXPECT_EQ(value, 2);
    ChoiceList list{};
    EXPECT_EQ(NodeGet(b, UIBT_VALUE | PARAM_CHOICES, &list, sizeof(list)), 0);
    // ArraySize counts bytes: three modes of one int each.
    EXPECT_EQ(ArraySize(&list.Values), 3 * sizeof(int));
    // The caller owns both arrays of the filled list and frees them.
    ArrayFree(&list.Names);
    ArrayFree(&list.Values);
    Node* v = Button(kAudio, T_VOLUME);
    EXPECT_EQ(int(intptr_t(NodeGetMeta(v, UIBT_DELTA, META_MAX))), 100);
    // Without a target there is nothing to answer with, and no value to keep.
    Node* loose = WidgetCreate(nullptr, nullptr, CLASS_UIBT, nullptr);
    made.push_back(loose);
    EXPECT_FALSE(NodeParamInfo(loose, UIBT_VALUE, &desc));
    EXPECT_NE(NodeSetInt(loose, UIBT_VALUE, 1), 0);
    // The refused write must not mark a Value as given, or the button would pass for one that sets
    // a value.
    EXPECT_FALSE(WidgetHas(loose, WFLAG_VALUEGIVEN));
}

TEST_F(ControlTest, DownFollowsTheTargetThroughItsNotification) {
    Node* b = Button(kPlayer, T_REPEAT);
    NodeSetInt(b, UIBT_VALUE, 2);
    WidgetStart(b);
    EXPECT_FALSE(WidgetHas(b, WFLAG_DOWN));
    // Set through the node so that a notification goes out; the button follows without a refresh
    // from the test.
    NodeSetInt(player, T_REPEAT, 2);
    EXPECT_TRUE(WidgetHas(b, WFLAG_DOWN));
    NodeSetInt(player, T_REPEAT, 0);
    EXPECT_FALSE(WidgetHas(b, WFLAG_DOWN));
    // A flag button is down while the flag is on (off with Reverse).
    Node* mute = Button(kPlayer, T_MUTE);
    WidgetStart(mute);
    NodeSetInt(player, T_MUTE, 1);
    EXPECT_TRUE(WidgetHas(mute, WFLAG_DOWN));
    NodeSetInt(mute, UIBT_REVERSE, 1);
    // Reverse changes what counts as down while the flag itself stays 1, so the button has to
    // compare anew.
    ButtonRefresh(mute);
    EXPECT_FALSE(WidgetHas(mute, WFLAG_DOWN));
    // A target that does not notify is read again after the push.
    Node* level = Button(kAudio, T_LEVEL);
    NodeSetInt(level, UIBT_VALUE, 4);
    WidgetStart(level);
    EXPECT_FALSE(WidgetHas(level, WFLAG_DOWN));
    ButtonPush(level);
    EXPECT_EQ(Target(kAudio)->Level, 4);
    EXPECT_TRUE(WidgetHas(level, WFLAG_DOWN));
    // A button without a target is disabled, and its push does nothing.
    Node* loose = WidgetCreate(nullptr, nullptr, CLASS_UIBT, nullptr);
    made.push_back(loose);
    WidgetStart(loose);
    EXPECT_TRUE(WidgetHas(loose, WFLAG_DISABLED));
    // A push with nothing to act on answers 0 and is not an error.
    EXPECT_EQ(ButtonPush(loose), 0);
    WidgetStop(b);
    WidgetStop(mute);
    WidgetStop(level);
    WidgetStop(loose);
}

TEST_F(ControlTest, AControlListensOnlyToANotifyingTargetAndOnlyWhileStarted) {
    Node* c = WidgetCreate(nullptr, nullptr, kCounting, nullptr);
    made.push_back(c);
    Aim(c, kAudio, T_VOLUME);
    EXPECT_EQ(Refreshes(), 0);   // not started: not bound
    WidgetStart(c);
    EXPECT_EQ(Refreshes(), 1);   // once at the bind
    NodeSetInt(audio, T_VOLUME, 20);
    EXPECT_EQ(Refreshes(), 2);
    // Another target: the old one is no longer heard.
    Aim(c, kAudio, T_GAIN);
    EXPECT_EQ(Refreshes(), 3);
    NodeSetInt(audio, T_VOLUME, 21);
    EXPECT_EQ(Refreshes(), 3);
    NodeSetInt(audio, T_GAIN, -1);
    EXPECT_EQ(Refreshes(), 4);
    // A target that does not notify gets no subscription: one refresh at the bind only.
    Aim(c, kAudio, T_LEVEL);
    EXPECT_EQ(Refreshes(), 5);
    // Written to the parameter aimed at before, so a subscription left behind on Gain would show
    // as a sixth refresh.
    NodeSetInt(audio, T_GAIN, -2);
    EXPECT_EQ(Refreshes(), 5);
    Aim(c, kAudio, T_VOLUME);
    WidgetStop(c);
    // Read after the stop, so refreshes caused by aiming or stopping do not matter; only the write
    // that follows must add none.
    const int stopped = Refreshes();
    NodeSetInt(audio, T_VOLUME, 22);
    EXPECT_EQ(Refreshes(), stopped);
}

TEST_F(ControlTest, DataReadsAndWritesTheTargetAsText) {
    Node* b = Button(kPlayer, T_REPEAT);
    NodeSetInt(player, T_REPEAT, 1);
    WChar text[32] = {};
    ASSERT_EQ(NodeGet(b, UICO_DATA, text, sizeof(text)), 0);
    EXPECT_EQ(std::u16string(text), u"1");   // the value as settings files write it
    // Writing accepts a choice's name although reading gives its number, so "track" stores 2.
    EXPECT_EQ(NodeSet(b, UICO_DATA, u"track", sizeof(u"track")), 0);
    EXPECT_EQ(Target(kPlayer)->Repeat, 2);
    Node* v = Button(kAudio, T_VOLUME);
    EXPECT_EQ(NodeSet(v, UICO_DATA, u"42", sizeof(u"42")), 0);
    EXPECT_EQ(Target(kAudio)->Volume, 42);
    // Without a target nothing is read or written.
    Node* loose = WidgetCreate(nullptr, nullptr, CLASS_UIBT, nullptr);
    made.push_back(loose);
    EXPECT_NE(NodeGet(loose, UICO_DATA, text, sizeof(text)), 0);
    // Both directions must report an error, so a caller can tell a missing target from an empty
    // text.
    EXPECT_NE(NodeSet(loose, UICO_DATA, u"1", sizeof(u"1")), 0);
}

TEST_F(ControlTest, HoverTellsTheLookChangedNotification) {
    Node* b = Button(kAudio, T_VOLUME);
    // Static so that the lambda can use it without a capture, which keeps it convertible to a
    // plain function pointer. It is set to 0 separately because the initialiser runs only once per
    // process.
    static int told = 0;
    told = 0;
    NodeSubscribe(b, UICO_STATE, [](void*) { return ++told, 0; }, nullptr);
    EXPECT_EQ(NodeSetInt(b, UICO_HOVER, 1), 0);
    EXPECT_TRUE(WidgetHas(b, WFLAG_HOVER));
    EXPECT_EQ(told, 1);
    NodeSetInt(b, UICO_HOVER, 1);
    EXPECT_EQ(told, 1);   // unchanged: nothing told
}

}  // namespace
}  // namespace ctltest
