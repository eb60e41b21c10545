// Dialogs: controls inside a dialog edit copies of their targets that OK and Apply write back
// (in the order in which the targets' first controls started) and Cancel drops; Direct
// dialogs write at once; keys; the input dialog's query, field and events; the enumeration
// list writing only at OK.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control_test_classes.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "native_test_fixture.h"
#include "nuvoui/dialog.h"
#include "nuvoui/draw.h"
#include "nuvoui/enum_box.h"
#include "nuvoui/list_view.h"
#include "nuvoui/scroll_area.h"

namespace ctltest {
namespace {

// Which target parameters were written, in order.
std::vector<int>& DgWrites() {
    static std::vector<int> writes;
    return writes;
}
// A subscriber is not told which parameter changed, so each parameter has its own function that
// logs its id. The comma expression then answers 0.
int DgRecordVolume(void*) { return DgWrites().push_back(T_VOLUME), 0; }
int DgRecordGain(void*) { return DgWrites().push_back(T_GAIN), 0; }
int DgRecordRepeat(void*) { return DgWrites().push_back(T_REPEAT), 0; }

// Counts the runs of DgCountSignal. The reference lets a test set it back to 0 between rounds.
int& DgSignals() {
    static int count = 0;
    return count;
}

// Subscribes to three target parameters and logs their notifications, so a test can check how
// often and in what order the targets were written, not just the value they end with. An edit that
// stays in the dialog's copy leaves no entry.
struct DialogTest : nativetest::NativeTest {
    void SetUp() override {
        nativetest::UseProfile("ppc420");
        extraTables = {ControlClassTable,  ButtonClassTable,    ScrollAreaClassTable,
                       ListViewClassTable, EnumListClassTable,  DrawBaseClassTable,
                       LabelClassTable,    DialogClassTable,    kControlTestClasses};
        Build();
        audio = NodeCreate(kAudio);
        playerTarget = NodeCreate(kPlayer);
        DgWrites().clear();
        DgSignals() = 0;
        NodeSubscribe(audio, T_VOLUME, DgRecordVolume, nullptr);
        NodeSubscribe(audio, T_GAIN, DgRecordGain, nullptr);
        NodeSubscribe(playerTarget, T_REPEAT, DgRecordRepeat, nullptr);
    }
    void TearDown() override {
        // The same function and argument as in SetUp are named, and this happens while the targets
        // still exist.
        NodeUnsubscribe(audio, T_VOLUME, DgRecordVolume, nullptr);
        NodeUnsubscribe(audio, T_GAIN, DgRecordGain, nullptr);
        NodeUnsubscribe(playerTarget, T_REPEAT, DgRecordRepeat, nullptr);
        NativeTest::TearDown();   // the context takes the targets along
    }
    // Direct is set while the window is being made, so it is in place before a control joins the
    // dialog. That is the moment at which a control is either given a copy or left on its real
    // target.
    Node* Dialog(FourCC cls = CLASS_UIDG, int direct = 0) {
        return MakeWindow(cls, nullptr, [direct](Node* d) { NodeSetInt(d, UIDG_DIRECT, direct); });
    }
    // A button of the dialog on the target, setting value when pushed; made apart and then
    // put in the started dialog, as a skin's controls start.
    static Node* Button(Node* dialog, Node* target, int id, int value, const char16_t* name = nullptr) {
        Node* button = WidgetCreate(nullptr, name, CLASS_UIBT, nullptr);
        const ParamRef ref{target, id};
        // The target goes first, because a button without one refuses a Value.
        EXPECT_EQ(NodeSet(button, UICO_ACTION, &ref, sizeof(ref)), 0);
        EXPECT_EQ(NodeSet(button, UIBT_VALUE, &value, sizeof(value)), 0);
        NodeSetInt(button, UIGD_TABSTOP, 1);
        const WidgetRect rect{10, 10, 60, 30};
        WidgetSetRect(button, &rect);
        // Joining a started parent starts the button, and in a dialog that is not Direct the start
        // swaps its target for a value node.
        TreeSetParent(button, dialog, nullptr);
        EXPECT_TRUE(WidgetHas(button, WFLAG_STARTED));
        return button;
    }
    // Counts the buffered target parameters, not the controls: two controls on one parameter give
    // 1.
    static size_t ValueNodes(Node* dialog) { return ArrayCount<Node*>(&AsDialog(dialog)->ValueNodes); }
    static KeyEvent Key(uint32_t code) { return KeyEvent{code, 0}; }

    Node* audio = nullptr;
    Node* playerTarget = nullptr;
};

TEST_F(DialogTest, OkWritesTheEditOnceAndCancelLeavesTheTargetAsItWas) {
    struct Case {
        int Action;
        int Expected;
        size_t ExpectedWrites;
    };
    // The push puts 55 in the dialog's copy over a target of 10. OK must bring 55 with a single
    // write, Cancel must leave 10 with none.
    for (const Case& c : {Case{UIWB_OK, 55, 1}, Case{UIWB_CANCEL, 10, 0}}) {
        SCOPED_TRACE(c.Action);
        Target(kAudio)->Volume = 10;
        DgWrites().clear();
        Node* dialog = Dialog();
        Node* button = Button(dialog, audio, T_VOLUME, 55);
        ASSERT_EQ(ButtonPush(button), 0);
        EXPECT_EQ(Target(kAudio)->Volume, 10) << "the edit waits for OK";
        EXPECT_TRUE(DgWrites().empty());
        // OK and Cancel are parameters of the dialog; writing to them, even with no data, triggers
        // the action.
        EXPECT_EQ(NodeSet(dialog, c.Action, nullptr, 0), 0);
        // Lets anything the close left in the message queue run before the result is checked.
        Pump();
        EXPECT_EQ(Target(kAudio)->Volume, c.Expected);
        EXPECT_EQ(DgWrites().size(), c.ExpectedWrites);
        EXPECT_EQ(AsWindow(dialog)->Result, c.Action);
        EXPECT_TRUE(WidgetHas(dialog, WFLAG_SKIP));
        EXPECT_EQ(ValueNodes(dialog), 0u);
        // The button outlives the close as a node in the skipped dialog, so its restored target
        // can still be read.
        const ControlNode* control = AsControl(button);
        EXPECT_EQ(control->Target.Target, audio) << "the closed dialog gave the control its target back";
        EXPECT_EQ(control->Target.Id, T_VOLUME);
    }
}

// Zero is a value like any other: the value node keeps it as no entry, and OK writes it.
TEST_F(DialogTest, ASwitchTurnedOffIsWrittenAtOk) {
    Target(kPlayer)->Mute = 1;
    Node* dialog = Dialog();
    Node* button = WidgetCreate(nullptr, nullptr, CLASS_UIBT, nullptr);
    const ParamRef mute{playerTarget, T_MUTE};
    ASSERT_EQ(NodeSet(button, UICO_ACTION, &mute, sizeof(mute)), 0);
    TreeSetParent(button, dialog, nullptr);
    // No Value was given, so the push toggles the copy from 1 to 0. A write-back that took the
    // missing entry for a missing edit would leave Mute at 1.
    ASSERT_EQ(ButtonPush(button), 0);
    EXPECT_EQ(Target(kPlayer)->Mute, 1) << "the edit waits for OK";
    EXPECT_EQ(NodeSet(dialog, UIWB_OK, nullptr, 0), 0);
    Pump();
    EXPECT_EQ(Target(kPlayer)->Mute, 0);
}

TEST_F(DialogTest, TwoControlsOfOneTargetShareOneValueNodeAndSeeEachOthersEdits) {
    Target(kAudio)->Volume = 10;
    Node* dialog = Dialog();
    Node* first = Button(dialog, audio, T_VOLUME, 55);
    Node* second = Button(dialog, audio, T_VOLUME, 77);
    ASSERT_EQ(ValueNodes(dialog), 1u);
    // After the start the control's target is no longer audio but the node that holds the dialog's
    // copy.
    Node* value = AsControl(first)->Target.Target;
    EXPECT_TRUE(NodeIsA(value, CLASS_UIDV));
    EXPECT_EQ(AsControl(second)->Target.Target, value);
    EXPECT_EQ(NodeGetInt(value, UIDV_VALUE, -1), 10) << "the copy starts from the target";
    ButtonPush(first);
    EXPECT_EQ(NodeGetInt(value, UIDV_VALUE, -1), 55);
    // Each button compares its own Value with the shared copy: 55 matches the first button, not
    // the second with its 77.
    EXPECT_TRUE(WidgetHas(first, WFLAG_DOWN));
    EXPECT_FALSE(WidgetHas(second, WFLAG_DOWN));
    ButtonPush(second);
    EXPECT_FALSE(WidgetHas(first, WFLAG_DOWN)) << "the first control followed the second's edit";
    EXPECT_EQ(Target(kAudio)->Volume, 10);
    NodeSet(dialog, UIWB_OK, nullptr, 0);
    Pump();
    EXPECT_EQ(Target(kAudio)->Volume, 77);
    // Two edits of one parameter share one node, so OK writes once, with the last value, and 55
    // never reaches the target.
    EXPECT_EQ(DgWrites().size(), 1u);
}

TEST_F(DialogTest, TargetsAreWrittenInTheOrderTheirFirstControlsStarted) {
    Node* dialog = Dialog();
    Node* volume = Button(dialog, audio, T_VOLUME, 30);
    Node* gain = Button(dialog, audio, T_GAIN, -3);
    // Pushed in the opposite order to the starts, so writes that followed the edits would log Gain
    // first.
    ButtonPush(gain);
    ButtonPush(volume);
    NodeSet(dialog, UIDG_APPLY, nullptr, 0);
    // Checked without a pump: Apply has written to the targets by the time it returns.
    EXPECT_EQ(DgWrites(), (std::vector<int>{T_VOLUME, T_GAIN}));
    EXPECT_EQ(Target(kAudio)->Gain, -3);
    EXPECT_EQ(Target(kAudio)->Volume, 30);
    EXPECT_FALSE(WidgetHas(dialog, WFLAG_SKIP)) << "Apply keeps the dialog open";
    EXPECT_EQ(ValueNodes(dialog), 2u) << "nodes with controls stay after Apply";
    NodeSet(dialog, UIWB_CANCEL, nullptr, 0);
    Pump();
    EXPECT_EQ(Target(kAudio)->Volume, 30) << "Cancel does not undo what Apply wrote";
    // The count is still the two writes of Apply, so Cancel neither wrote the copies again nor put
    // old values back.
    EXPECT_EQ(DgWrites().size(), 2u);
}

TEST_F(DialogTest, ADirectDialogWritesAtOnceAndCancelUndoesNothing) {
    Target(kAudio)->Volume = 10;
    Node* dialog = Dialog(CLASS_UIDG, 1);
    Node* button = Button(dialog, audio, T_VOLUME, 42);
    // A Direct dialog leaves the control on its real target, so there is nothing for OK to write
    // or for Cancel to drop.
    EXPECT_EQ(AsControl(button)->Target.Target, audio);
    ButtonPush(button);
    EXPECT_EQ(Target(kAudio)->Volume, 42);
    NodeSet(dialog, UIWB_CANCEL, nullptr, 0);
    Pump();
    EXPECT_EQ(Target(kAudio)->Volume, 42);
    EXPECT_EQ(ValueNodes(dialog), 0u);
}

TEST_F(DialogTest, ControlsOnTheDialogsOwnWidgetsAndOnEventsAreNotRedirected) {
    Node* dialog = Dialog();
    // A widget inside the dialog is part of the dialog's own state, so a control aimed at it works
    // on it directly and gets no copy.
    Node* inner = WidgetCreate(dialog, u"inner", kEventLeaf, nullptr);
    Node* onWidget = WidgetCreate(nullptr, nullptr, CLASS_UIBT, nullptr);
    const ParamRef visible{inner, UIGD_VISIBLE};
    NodeSet(onWidget, UICO_ACTION, &visible, sizeof(visible));
    TreeSetParent(onWidget, dialog, nullptr);
    EXPECT_EQ(AsControl(onWidget)->Target.Target, inner);
    Node* onEvent = WidgetCreate(nullptr, nullptr, CLASS_UIBT, nullptr);
    // An event has no value to hold back, so the button stays aimed at the player and fires
    // without waiting for OK.
    const ParamRef next{playerTarget, T_NEXT};
    NodeSet(onEvent, UICO_ACTION, &next, sizeof(next));
    TreeSetParent(onEvent, dialog, nullptr);
    EXPECT_EQ(AsControl(onEvent)->Target.Target, playerTarget);
    ButtonPush(onEvent);
    EXPECT_EQ(Target(kPlayer)->Nexts, 1) << "an event fires at once";
    EXPECT_EQ(ValueNodes(dialog), 0u);
}

TEST_F(DialogTest, AControlThatStopsUnchangedTakesItsValueNodeAlong) {
    Node* dialog = Dialog();
    Node* button = Button(dialog, audio, T_VOLUME, 5);
    ASSERT_EQ(ValueNodes(dialog), 1u);
    // Skip stops the control but leaves it in the tree. It was the only user of an unedited copy,
    // so the value node goes and the control gets its real target back.
    WidgetSetSkip(button, 1);
    EXPECT_EQ(ValueNodes(dialog), 0u);
    EXPECT_EQ(AsControl(button)->Target.Target, audio);
    // Taking Skip away starts the control again with a new value node, which the push then edits.
    WidgetSetSkip(button, 0);
    ButtonPush(button);
    WidgetSetSkip(button, 1);
    EXPECT_EQ(ValueNodes(dialog), 1u) << "an unapplied edit outlives its control";
    NodeSet(dialog, UIWB_OK, nullptr, 0);
    Pump();
    // OK writes the 5 although no started control shows it any more. Dropping the node along with
    // its control would have lost the edit.
    EXPECT_EQ(Target(kAudio)->Volume, 5);
}

TEST_F(DialogTest, ActionWrittenWhileRedirectedBindsTheNewTarget) {
    Node* dialog = Dialog();
    Node* button = Button(dialog, audio, T_VOLUME, 5);
    const ParamRef gain{audio, T_GAIN};
    // At this point the button is aimed at the value node for Volume. The new action has to
    // replace the real target behind it: the control leaves that node and gets one for Gain, so
    // the count stays at 1.
    NodeSet(button, UICO_ACTION, &gain, sizeof(gain));
    Node* value = AsControl(button)->Target.Target;
    ASSERT_TRUE(NodeIsA(value, CLASS_UIDV));
    EXPECT_EQ(AsDialogValue(value)->TargetId, T_GAIN);
    EXPECT_EQ(ValueNodes(dialog), 1u) << "the volume's node went with its last control";
}

TEST_F(DialogTest, KeysOfTheDialog) {
    Target(kAudio)->Volume = 10;
    Node* dialog = Dialog();
    Node* second = Button(dialog, audio, T_GAIN, 1, u"second");
    Node* first = Button(dialog, audio, T_VOLUME, 66, u"first");
    WidgetSetFocus(first);
    KeyEvent down = Key(KEY_DOWN);
    // There are just two tab stops, so an arrow key in either direction leads from one button to
    // the other.
    EXPECT_EQ(WidgetEvent(dialog, WEVENT_KEYDOWN, intptr_t(&down), nullptr), 0);
    EXPECT_TRUE(WidgetHas(second, WFLAG_FOCUS)) << "Down moves to the next tab stop";
    KeyEvent left = Key(KEY_LEFT);
    EXPECT_EQ(WidgetEvent(dialog, WEVENT_KEYDOWN, intptr_t(&left), nullptr), 0);
    EXPECT_TRUE(WidgetHas(first, WFLAG_FOCUS));
    ButtonPush(first);
    KeyEvent enter = Key(KEY_ENTER);
    // The release of Enter is answered as handled but closes nothing; the key down that follows
    // does what OK does.
    EXPECT_EQ(WidgetEvent(dialog, WEVENT_KEYUP, intptr_t(&enter), nullptr), 0) << "key up consumed";
    EXPECT_FALSE(WidgetHas(dialog, WFLAG_SKIP));
    EXPECT_EQ(WidgetEvent(dialog, WEVENT_KEYDOWN, intptr_t(&enter), nullptr), 0);
    Pump();
    EXPECT_EQ(AsWindow(dialog)->Result, DIALOG_RESULT_OK);
    EXPECT_EQ(Target(kAudio)->Volume, 66);

    // The first dialog is closed by now, so Escape needs one of its own.
    Node* again = Dialog();
    Node* button = Button(again, audio, T_VOLUME, 20);
    ButtonPush(button);
    KeyEvent escape = Key(KEY_ESCAPE);
    // Escape comes as a hot key here, while Enter was sent as a key down.
    EXPECT_EQ(WidgetEvent(again, WEVENT_HOTKEY, intptr_t(&escape), nullptr), 0);
    Pump();
    EXPECT_EQ(AsWindow(again)->Result, DIALOG_RESULT_CANCEL);
    EXPECT_TRUE(WidgetHas(again, WFLAG_SKIP));
    // 66 is what the first dialog's OK wrote. The 20 pushed in this one was dropped.
    EXPECT_EQ(Target(kAudio)->Volume, 66);
}

TEST_F(DialogTest, ArrowsMoveTheFocusInATabKeyGroupOnlyWhenItHasTabStops) {
    Node* dialog = Dialog(CLASS_UIDG, 1);
    Node* group = WidgetCreate(dialog, nullptr, CLASS_UITK, nullptr);
    KeyEvent right = Key(KEY_RIGHT);
    // DialogTabKeys answers 0 when it leaves a key alone, the opposite of WidgetEvent below, where
    // 0 means that the key was used.
    EXPECT_EQ(DialogTabKeys(group, WEVENT_KEYDOWN, &right), 0) << "no tab stop inside";
    Node* a = Button(group, audio, T_VOLUME, 1, u"a");
    Node* b = Button(group, audio, T_GAIN, 1, u"b");
    WidgetSetFocus(b);
    EXPECT_EQ(WidgetEvent(group, WEVENT_KEYDOWN, intptr_t(&right), nullptr), 0);
    EXPECT_TRUE(WidgetHas(a, WFLAG_FOCUS));
    KeyEvent other = Key(KEY_SPACE);
    // The group has tab stops now, so this 0 comes from the key: Space does not move the focus.
    EXPECT_EQ(DialogTabKeys(group, WEVENT_KEYDOWN, &other), 0);
}

TEST_F(DialogTest, TheEnumerationListOfANonDirectDialogWritesOnlyAtOk) {
    Target(kPlayer)->Repeat = 0;
    Node* dialog = Dialog();
    Node* list = WidgetCreate(nullptr, nullptr, CLASS_UIEL, nullptr);
    const ParamRef repeat{playerTarget, T_REPEAT};
    NodeSet(list, UICO_ACTION, &repeat, sizeof(repeat));
    const WidgetRect rect{0, 0, 100, 100};
    WidgetSetRect(list, &rect);
    TreeSetParent(list, dialog, nullptr);
    ASSERT_EQ(AsList(list)->Rows, 3) << "the choices come through the value node";
    // Choosing row 2 edits the copy alone. The list must not reach past the value node to the
    // player, which would show at once as a changed Repeat and a logged write.
    ListSetCurrent(list, 2, 1);
    EXPECT_EQ(Target(kPlayer)->Repeat, 0);
    EXPECT_TRUE(DgWrites().empty());
    NodeSet(dialog, UIWB_OK, nullptr, 0);
    Pump();
    EXPECT_EQ(Target(kPlayer)->Repeat, 2);
    EXPECT_EQ(DgWrites().size(), 1u);
}

int DgCountSignal(Node*) { return ++DgSignals(), 0; }
// A singleton whose one event raises the counter, so the input dialog's signal can be counted
// without side effects on the other targets.
const NodeMeta kDgSignalClasses[] = {
    NM_CLASS(FCC("TEVT")),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PARAM(0x10, TYPE_EVENT),
    NM_ACTION(0x10, DgCountSignal),
    NM_END(CLASS_NODE),
};

TEST_F(DialogTest, TheInputDialogShowsItsQueryAimsItsFieldAndSignalsOkOrCancel) {
    // Registered before NodeCreate, which needs the class; the table is not among those that SetUp
    // lists.
    ctx->Register(kDgSignalClasses);
    Node* counter = NodeCreate(FCC("TEVT"));
    for (const int action : {UIWB_OK, UIWB_CANCEL}) {
        SCOPED_TRACE(action);
        DgSignals() = 0;
        Target(kAudio)->Volume = 1;
        Node* field = nullptr;
        Node* query = nullptr;
        // The settings and the child widgets are all made in the callback, so they are there when
        // the dialog starts. It finds the two widgets by their names, InputQuery and InputResult,
        // even though they sit one level down in a group.
        Node* dialog = MakeWindow(CLASS_UIID, nullptr, [&](Node* d) {
            const ParamRef input{audio, T_VOLUME};
            const ParamRef event{counter, 0x10};
            NodeSet(d, UIID_INPUT, &input, sizeof(input));
            // Only the event that belongs to this round's action is connected, so a count of 1
            // shows that the right one was signalled, and only once.
            NodeSet(d, action == UIWB_OK ? UIID_ONOK : UIID_ONCANCEL, &event, sizeof(event));
            NodeSetInt(d, UIID_HIDEFIELD, 1);
            NodeSet(d, UIID_QUERY, u"How loud?", sizeof(u"How loud?"));
            Node* group = WidgetCreate(d, nullptr, kEventLeaf, nullptr);
            query = WidgetCreate(group, u"InputQuery", CLASS_UILA, nullptr);
            field = WidgetCreate(group, u"InputResult", CLASS_UIBT, nullptr);
        });
        WChar text[32] = {};
        NodeGet(query, UILA_TEXT, text, sizeof(text));
        EXPECT_EQ(std::u16string(text), u"How loud?");
        // HideField was set before the start, so the field is skipped and therefore not bound yet.
        EXPECT_TRUE(WidgetHas(field, WFLAG_SKIP));
        // The field is aimed at the input through the dialog's copy.
        NodeSetInt(dialog, UIID_HIDEFIELD, 0);
        // Taking Skip away starts the field, and with that its target becomes the dialog's copy of
        // the input.
        WidgetSetSkip(field, 0);
        Node* value = AsControl(field)->Target.Target;
        ASSERT_TRUE(value && NodeIsA(value, CLASS_UIDV));
        EXPECT_EQ(AsDialogValue(value)->TargetNode, audio);
        // Edits the copy directly in place of a push. OK carries the 9 over to Volume, while
        // Cancel leaves the 1 set at the start of the round.
        NodeSetInt(value, UIDV_VALUE, 9);
        EXPECT_EQ(NodeSet(dialog, action, nullptr, 0), 0);
        Pump();
        EXPECT_EQ(DgSignals(), 1);
        EXPECT_EQ(Target(kAudio)->Volume, action == UIWB_OK ? 9 : 1);
    }
    NodeDelete(counter);
}

TEST_F(DialogTest, AnInputDialogWithoutItsWidgetsStillRuns) {
    // Made without a query, an input or the two named widgets, so each lookup at the start comes
    // back empty; the dialog must still open and close with OK.
    Node* dialog = MakeWindow(CLASS_UIID);
    EXPECT_FALSE(WidgetHas(dialog, WFLAG_SKIP));
    EXPECT_EQ(NodeSet(dialog, UIWB_OK, nullptr, 0), 0);
    Pump();
    EXPECT_EQ(AsWindow(dialog)->Result, DIALOG_RESULT_OK);
}

// The address opens at OK with the podcast flag chosen in the same run: both are buffered and
// the flag's control started first.
TEST_F(DialogTest, TheUrlDialogOpensItsAddressAtOkAsAPodcastOrNot) {
    for (const int podcast : {0, 1}) {
        SCOPED_TRACE(podcast);
        Node* playerNode = NodeFind(CLASS_PLAY);
        // The player node is found, not made, in each round, so an address left by the first round
        // would be read as the second one's result. Both strings are therefore removed.
        NodeDataRemove(playerNode, PLAY_OPEN, TYPE_STRING);
        NodeDataRemove(playerNode, PLAY_OPENPOD, TYPE_STRING);
        Node* dialog = MakeWindow(CLASS_UIUR);
        // Made before the address button, so its value node comes first and OK writes the flag
        // ahead of the address. The round without a podcast has no such button and keeps the
        // flag's 0.
        Node* flag = podcast ? Button(dialog, dialog, UIUR_ISPODCAST, 1) : nullptr;
        Node* address = WidgetCreate(nullptr, nullptr, CLASS_UIBT, nullptr);
        // The target is the dialog itself. Unlike a widget inside it, the dialog's own parameter
        // does get a value node, so the address waits for OK.
        const ParamRef url{dialog, UIUR_URL};
        NodeSet(address, UICO_ACTION, &url, sizeof(url));
        // Value takes the type of its target, so here it is a string, with its size in bytes
        // including the closing null.
        NodeSet(address, UIBT_VALUE, u"http://example.net/feed", sizeof(u"http://example.net/feed"));
        TreeSetParent(address, dialog, nullptr);
        if (flag)
            ButtonPush(flag);
        EXPECT_EQ(NodeGetInt(dialog, UIUR_ISPODCAST, -1), 0) << "the flag waits for OK too";
        ButtonPush(address);
        WChar opened[64] = {};
        EXPECT_EQ(NodeGet(playerNode, PLAY_OPEN, opened, sizeof(opened)), 0);
        EXPECT_EQ(std::u16string(opened), u"") << "nothing opens before OK";
        NodeSet(dialog, UIWB_OK, nullptr, 0);
        Pump();
        WChar asPodcast[64] = {};
        NodeGet(playerNode, PLAY_OPENPOD, asPodcast, sizeof(asPodcast));
        NodeGet(playerNode, PLAY_OPEN, opened, sizeof(opened));
        EXPECT_EQ(std::u16string(podcast ? asPodcast : opened), u"http://example.net/feed");
        // The address must reach just one of the two parameters; the other stays empty.
        EXPECT_EQ(std::u16string(podcast ? opened : asPodcast), u"");
    }
}

}  // namespace
}  // namespace ctltest
