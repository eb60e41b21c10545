// Hot keys: matching key events (plain and hold bindings, short and long presses), the focus
// path's veto, commands in text form, registration with the system.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "control_test_classes.h"
#include "framework/node_lifecycle.h"
#include "hotkey_choices.h"
#include "native_test_fixture.h"

namespace ctltest {
namespace {

// Drives the hot keys through WindowKeyDispatch, without a native window or a message queue: the
// window refers to the list through UIMD_HOTKEY, and the test targets record what a match did.
struct HotKeyTest : ::testing::Test, ControlContext {
    void SetUp() override {
        window = WidgetCreate(desktop, nullptr, kTestWnd, nullptr);
        list = WidgetCreate(desktop, nullptr, CLASS_UIHK, nullptr);
        ASSERT_NE(window, nullptr);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(NodeSet(window, UIMD_HOTKEY, &list, sizeof(list)), 0);
    }
    void TearDown() override {
        // The window goes first, while the list it refers to still exists. A test that deletes the
        // list itself must put a new one in its place.
        NodeDelete(window);
        NodeDelete(list);
    }
    // A hot key of the list, last in document order, for key, with the command.
    Node* Bind(uint32_t key, const char16_t* cmd) {
        // Children are linked in reverse document order, so the new hot key goes in relative to
        // the present first child and becomes the last in the document. That order decides which
        // of two equal keys wins.
        Node* hk = WidgetCreate(list, nullptr, CLASS_UIHK, WidgetFirstChild(list));
        NodeSetInt(hk, UIHK_KEY, int(key));
        NodeSet(hk, UIHK_CMD, cmd, (std::char_traits<char16_t>::length(cmd) + 1) * sizeof(char16_t));
        HotKeyBindCommand(hk, window);
        return hk;
    }
    // The event carries two codes, the raw key and an action code. Most tests leave the action at
    // 0 and match on the key alone.
    int Send(int event, uint32_t key, uint32_t action = 0) {
        const KeyEvent e{key, action};
        return WindowKeyDispatch(window, event, &e);
    }
    Node* window = nullptr;
    Node* list = nullptr;
};

constexpr uint32_t kA = 'A';
// A flag combined with a key code: kA | kR is both the event of an auto-repeat and the key of a
// hold binding.
constexpr uint32_t kR = HOTKEY_REPEAT;

// The three flags choose the bindings for one case, Steps is the series of events sent, and the
// last three fields are the effects counted from a fresh start.
struct MatchCase {
    const char* Name;
    bool Plain;        // A: volume + 1
    bool Hold;         // A held: gain - 1
    bool ToggleOnA;    // A: mute instead of the volume
    const char* Steps; // d key down, r auto-repeat, u key up, h system hot key
    int Volume;        // volume steps seen
    int Gain;          // gain steps seen
    int Mute;
};

// A plain binding alone acts on the press and both repeats of "drru", giving 3. With a hold
// binding on the same key the press must wait: "du" gives 1 volume step at the release, while
// "drru" gives 2 gain steps and its release adds nothing. In "drrudu" the second press must start
// afresh, hence volume 1 and gain 2.
TEST_F(HotKeyTest, PlainAndHoldBindingsActOnShortAndLongPresses) {
    const MatchCase cases[] = {
        {"plain: at the press and each repeat", true, false, false, "drru", 3, 0, 0},
        {"plain toggle: not repeated", false, false, true, "drru", 0, 0, 1},
        {"plain, short press with a hold binding: at the release", true, true, false, "du", 1, 0, 0},
        {"plain, long press: the hold binding on each repeat", true, true, false, "drru", 0, 2, 0},
        {"a second short press after a long one", true, true, false, "drrudu", 1, 2, 0},
        {"hold alone: only repeats", false, true, false, "drrru", 0, 3, 0},
        {"system hot key", true, false, false, "h", 1, 0, 0},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // All cases use the key A, so a binding left from the case before would match first or
        // turn a plain press into a waiting one.
        while (Node* k = WidgetFirstChild(list))
            NodeDelete(k);
        TargetNode* a = Target(kAudio);
        a->Volume = 50;
        a->Gain = 0;
        Target(kPlayer)->Mute = 0;
        if (c.Plain)
            Bind(kA, u"audio.Volume+=1");
        if (c.ToggleOnA)
            Bind(kA, u"player.Mute");
        if (c.Hold)
            Bind(kA | kR, u"audio.Gain+=-1");
        for (const char* s = c.Steps; *s; ++s) {
            // A repeat is not an event of its own: it is sent as another key-down whose code
            // carries the repeat flag. The system hot key sends the plain code.
            const int event = *s == 'u' ? WEVENT_KEYUP : *s == 'h' ? WEVENT_HOTKEY : WEVENT_KEYDOWN;
            Send(event, *s == 'r' ? kA | kR : kA);
        }
        EXPECT_EQ(a->Volume - 50, c.Volume);
        // The hold binding steps the gain by -1 from 0, so the negated value is the number of
        // steps.
        EXPECT_EQ(-a->Gain, c.Gain);
        EXPECT_EQ(Target(kPlayer)->Mute, c.Mute);
    }
}

TEST_F(HotKeyTest, TheFirstInDocumentOrderWinsAndHiddenOnesAreLeftOut) {
    Node* first = Bind(kA, u"audio.Volume=10");
    Node* second = Bind(kA, u"audio.Volume=20");
    // The second hot key stands ahead of the first in the child list, so this result shows that
    // the search goes by document order and not by link order.
    EXPECT_EQ(HotKeyFind(list, kA), first);
    EXPECT_EQ(HotKeyFind(list, 0), nullptr);
    WidgetSetVisible(first, 0);
    EXPECT_EQ(HotKeyFind(list, kA), second);
    EXPECT_EQ(Send(WEVENT_KEYDOWN, kA), 0);
    // Each command sets a different value, so the volume tells which hot key ran: 20 is the
    // second, 10 would be the hidden one.
    EXPECT_EQ(Target(kAudio)->Volume, 20);
}

// The focused leaf sees the key first and its answer decides. ERR_UNHANDLED and 0 both stop the
// key and become the result of the dispatch; ERR_INVALIDPARAM lets it go on to the hot keys. The
// volume therefore stays at 50 twice and then becomes 51.
TEST_F(HotKeyTest, AKeyTheFocusPathVetoesNeverReachesTheHotKeys) {
    Bind(KEY_LEFT, u"audio.Volume+=1");
    Node* leaf = WidgetCreate(window, nullptr, kEventLeaf, nullptr);
    SetInt(leaf, UIGD_TABSTOP, 1);
    WidgetSetFocus(leaf);
    Target(kAudio)->Volume = 50;
    reinterpret_cast<EventLeaf*>(leaf)->Answer = ERR_UNHANDLED;
    // The raw code is 0x25 while the hot key is bound to KEY_LEFT, so a match can come only from
    // the action code.
    EXPECT_EQ(Send(WEVENT_KEYDOWN, 0x25, KEY_LEFT), ERR_UNHANDLED);
    EXPECT_EQ(Target(kAudio)->Volume, 50);
    reinterpret_cast<EventLeaf*>(leaf)->Answer = 0;   // consumed there
    EXPECT_EQ(Send(WEVENT_KEYDOWN, 0x25, KEY_LEFT), 0);
    EXPECT_EQ(Target(kAudio)->Volume, 50);
    reinterpret_cast<EventLeaf*>(leaf)->Answer = ERR_INVALIDPARAM;   // passed on: the action code matches
    EXPECT_EQ(Send(WEVENT_KEYDOWN, 0x25, KEY_LEFT), 0);
    EXPECT_EQ(Target(kAudio)->Volume, 51);
}

TEST_F(HotKeyTest, AWindowDropsAHotKeyListThatIsDeleted) {
    Bind(kA, u"audio.Volume+=1");
    NodeDelete(list);
    // The window must forget the list when it is deleted; a pointer left behind would lead the
    // dispatch below to a freed node.
    EXPECT_EQ(AsMode(window)->HotKey, nullptr);
    EXPECT_EQ(Send(WEVENT_KEYDOWN, kA), ERR_INVALIDPARAM);   // nothing left to match
    list = WidgetCreate(desktop, nullptr, CLASS_UIHK, nullptr);   // for the tear-down
}

// Cls and Id name the field that is set to Start and read back, not what the text must resolve to:
// in the two unknown cases the field is there to show that nothing changed.
struct CommandCase {
    const char* Name;
    const char16_t* Cmd;
    int Start;           // the target's value before the push
    FourCC Cls;
    int Id;
    bool Targeted;
    // Set when a push moves the value on from where it is, as a delta or an enumeration does, and
    // clear when it sets a value or fires an event.
    bool Cycle;
    int Expected;        // after one push
};

TEST_F(HotKeyTest, ACommandTextGivesTargetAndValueOrStep) {
    // A step may be negative and keeps the += form: 50 with "+=-10" gives 40. Repeat goes from 2
    // back to 0, so the enumeration wraps at its end.
    const CommandCase cases[] = {
        {"a delta", u"audio.Volume+=10", 50, kAudio, T_VOLUME, true, true, 60},
        {"a negative delta", u"audio.Volume+=-10", 50, kAudio, T_VOLUME, true, true, 40},
        {"a value", u"audio.Volume=30", 50, kAudio, T_VOLUME, true, false, 30},
        {"an enumeration cycles", u"player.Repeat", 2, kPlayer, T_REPEAT, true, true, 0},
        {"even with a value", u"player.Repeat=track", 0, kPlayer, T_REPEAT, true, true, 1},
        {"by class", u"TAUD.Volume+=2", 50, kAudio, T_VOLUME, true, true, 52},
        {"an event", u"player.Next", 0, kPlayer, T_NEXT, true, false, 1},
        {"an unknown path", u"nowhere.Volume+=10", 50, kAudio, T_VOLUME, false, false, 50},
        {"an unknown parameter", u"audio.Loudness=3", 50, kAudio, T_VOLUME, false, false, 50},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.Name);
        while (Node* k = WidgetFirstChild(list))
            NodeDelete(k);
        Target(kAudio)->Volume = Target(kPlayer)->Repeat = Target(kPlayer)->Nexts = 0;
        // Start is written after the zeroing above, since the field it goes to is usually one of
        // those just cleared.
        Field(c.Cls, c.Id) = c.Start;
        Node* hk = Bind(kA, c.Cmd);
        // A text that cannot be resolved leaves the hot key without a target. It still matches the
        // key below, but the push then has nothing to change.
        EXPECT_EQ(AsControl(hk)->Target.Target != nullptr, c.Targeted);
        EXPECT_EQ(WidgetHas(hk, WFLAG_CYCLE), c.Cycle);
        Send(WEVENT_KEYDOWN, kA);
        EXPECT_EQ(Field(c.Cls, c.Id), c.Expected);
    }
}

// Checks both directions: the target, value and delta given by the skin become a text, and that
// text bound to a second hot key must have the same effect when pushed.
TEST_F(HotKeyTest, AnEmptyCommandIsWrittenFromWhatTheSkinGave) {
    struct Row {
        const char* Name;
        FourCC Cls;
        int Id;
        int Value;
        int Delta;
        // Tells a given value from none at all, which Value cannot do by itself because 0 is also
        // a number a skin may give.
        bool HasValue;
        const char16_t* Expected;
    };
    const Row rows[] = {
        {"a delta", kAudio, T_VOLUME, 0, 5, false, u"TAUD.Volume+=5"},
        {"a value", kAudio, T_VOLUME, 7, 0, true, u"TAUD.Volume=7"},
        {"an event", kPlayer, T_NEXT, 0, 0, false, u"TPLR.Next"},
        // A toggle gets no value: read back it still toggles.
        {"a toggle", kPlayer, T_MUTE, 0, 0, false, u"TPLR.Mute"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        Node* hk = WidgetCreate(list, nullptr, CLASS_UIHK, nullptr);
        Aim(hk, r.Cls, r.Id);
        if (r.HasValue)
            NodeSetInt(hk, UIBT_VALUE, r.Value);
        if (r.Delta)
            NodeSetInt(hk, UIBT_DELTA, r.Delta);
        // The command is still empty here, so binding works the other way round and writes the
        // text from the target set by Aim. The target appears by its class code, as in
        // "TAUD.Volume+=5".
        HotKeyBindCommand(hk, window);
        WChar cmd[HOTKEY_CMD_CHARS] = {};
        NodeGet(hk, UIHK_CMD, cmd, sizeof(cmd));
        EXPECT_EQ(std::u16string(cmd), std::u16string(r.Expected));
        // The text binds a fresh hot key to the same push.
        Node* again = Bind(kA + 1, cmd);
        // The targets are put back to the same start before each of the two pushes; otherwise the
        // second delta would begin at 55 and the comparison would fail.
        Target(kAudio)->Volume = 50;
        Target(kPlayer)->Mute = 0;
        Target(kPlayer)->Nexts = 0;
        ButtonPush(again);
        const int after = Field(r.Cls, r.Id);
        Target(kAudio)->Volume = 50;
        Target(kPlayer)->Mute = 0;
        Target(kPlayer)->Nexts = 0;
        ButtonPush(hk);
        EXPECT_EQ(Field(r.Cls, r.Id), after);
        if (r.Id == T_MUTE) {
            // Equal results alone would also come from two pushes that did nothing; the 1 shows
            // that the toggle really acted.
            EXPECT_EQ(after, 1);
        }
    }
}

TEST_F(HotKeyTest, TheChoicesOfACommandOfferStepsForARangedIntAndChangeForAnEnumeration) {
    Node* hk = Bind(kA, u"audio.Volume+=1");
    std::vector<std::u16string> values, names;
    // The two lists run in parallel: names[i] is the display text of values[i]. They cover the
    // parameters of other targets too, so a hot key bound to audio is also offered the player's
    // commands.
    ASSERT_EQ(HotKeyCommandChoices(hk, &values, &names), 0);
    ASSERT_EQ(values.size(), names.size());
    const auto has = [&](const std::u16string& v) {
        return std::find(values.begin(), values.end(), v) != values.end();
    };
    for (const char16_t* v : {u"TAUD.Volume+=2", u"TAUD.Volume+=-2", u"TAUD.Volume+=10", u"TAUD.Volume+=-10",
                              u"TAUD.Volume", u"TPLR.Repeat", u"TPLR.Next"})
        EXPECT_TRUE(has(v)) << std::string(v, v + std::char_traits<char16_t>::length(v));
    EXPECT_FALSE(has(u"TPLR.Mute"));   // not a command
    const size_t plus2 = size_t(std::find(values.begin(), values.end(), u"TAUD.Volume+=2") - values.begin());
    EXPECT_EQ(names[plus2].substr(0, 3), u"+2 ");
}

// --- Registration with the system ---

struct HotKeyNativeTest : nativetest::NativeTest {
    void SetUp() override {
        nativetest::UseProfile("ppc420");
        extraTables = {ControlClassTable, ButtonClassTable, HotKeyClassTable, kControlTestClasses};
        Build();
        audio = NodeCreate(kAudio);
        playerTarget = NodeCreate(kPlayer);
        list = WidgetCreate(desktop, nullptr, CLASS_UIHK, nullptr);
        window = MakeWindow(CLASS_UIAP, nullptr, [&](Node* w) { NodeSet(w, UIMD_HOTKEY, &list, sizeof(list)); });
        ctx->Ctx->MainWindow = WindowHandle(window);
    }
    void TearDown() override {
        // The hot keys are deleted before the targets they point to, and the window follows with
        // the base fixture. Tests that delete the window themselves first take it out of windows.
        NodeDelete(list);
        NodeDelete(playerTarget);
        NodeDelete(audio);
        NativeTest::TearDown();
    }
    Node* Bind(uint32_t key, const char16_t* cmd, bool keep = false) {
        Node* hk = WidgetCreate(list, nullptr, CLASS_UIHK, WidgetFirstChild(list));
        NodeSetInt(hk, UIHK_KEY, int(key));
        // Keep decides whether the hot key stays registered while another program is in front, so
        // it is set before anything is registered.
        NodeSetInt(hk, UIHK_KEEP, keep);
        NodeSet(hk, UIHK_CMD, cmd, (std::char_traits<char16_t>::length(cmd) + 1) * sizeof(char16_t));
        HotKeyBindCommand(hk, window);
        return hk;
    }
    Node* audio = nullptr;
    Node* playerTarget = nullptr;
    Node* list = nullptr;
    Node* window = nullptr;
};

TEST_F(HotKeyNativeTest, OnlyKeepHotKeysWorkWhileAnotherProgramIsInFront) {
    Node* next = Bind('N', u"player.Next", true);
    Node* louder = Bind('U', u"audio.Volume+=1");
    Node* up = Bind(KEY_UP, u"audio.Volume+=5");
    HotKeysRegister(window, 1);
    EXPECT_TRUE(WidgetHas(next, WFLAG_REGISTERED));
    EXPECT_TRUE(WidgetHas(louder, WFLAG_REGISTERED));
    EXPECT_FALSE(WidgetHas(up, WFLAG_REGISTERED));   // a navigation key stays the window's
    // The script only queues the input; the registered hot keys act when the queue is pumped, so
    // the checks must come after it.
    Script("key U\nkey N");
    Pump();
    EXPECT_EQ(Target(kAudio)->Volume, 1);
    EXPECT_EQ(Target(kPlayer)->Nexts, 1);
    Script("focus lost");
    Pump();
    EXPECT_TRUE(WidgetHas(next, WFLAG_REGISTERED));
    EXPECT_FALSE(WidgetHas(louder, WFLAG_REGISTERED));
    Script("key U\nkey N");
    Pump();
    EXPECT_EQ(Target(kAudio)->Volume, 1);
    // N was pressed once in front and once behind, making 2. U counted only the first time, so the
    // volume is still 1.
    EXPECT_EQ(Target(kPlayer)->Nexts, 2);
    // Back in front: all of them again.
    Script("focus gained");
    Pump();
    EXPECT_TRUE(WidgetHas(louder, WFLAG_REGISTERED));
    Script("key U");
    Pump();
    EXPECT_EQ(Target(kAudio)->Volume, 2);
}

TEST_F(HotKeyNativeTest, ANewKeyIsRegisteredInPlaceOfTheOld) {
    Node* hk = Bind('U', u"audio.Volume+=1");
    HotKeysRegister(window, 1);
    ASSERT_TRUE(WidgetHas(hk, WFLAG_REGISTERED));
    // Changing the key of a registered hot key must drop the old registration and make a new one.
    // Both keys are then pressed: volume 1 means that only V acted, 2 would mean that U was still
    // registered.
    NodeSetInt(hk, UIHK_KEY, 'V');
    Script("key U\nkey V");
    Pump();
    EXPECT_EQ(Target(kAudio)->Volume, 1);
    // Deleting a registered hot key takes its registration back.
    NodeDelete(hk);
    Script("key V");
    Pump();
    EXPECT_EQ(Target(kAudio)->Volume, 1);
}

// The group outlives its window (it stays under the desktop across reloads): a window deleted
// first takes its hot keys' registrations back, and the hot keys deleted later leave it alone.
TEST_F(HotKeyNativeTest, AWindowDeletedBeforeItsGroupTakesItsRegistrationsBack) {
    Node* next = Bind('N', u"player.Next", true);
    HotKeysRegister(window, 1);
    // Another program in front: the kept hot key stays registered with the window.
    Script("focus lost");
    Pump();
    ASSERT_TRUE(WidgetHas(next, WFLAG_REGISTERED));
    // The fixture's list must lose the window before it is deleted here, or the tear-down would
    // delete it a second time.
    windows.erase(std::find(windows.begin(), windows.end(), window));
    ctx->Ctx->MainWindow = nullptr;
    NodeDelete(window);
    window = nullptr;
    EXPECT_FALSE(WidgetHas(next, WFLAG_REGISTERED));
    // Each hot key holds a pointer to the window it is registered with. It must be null by now,
    // because deleting the hot key next would otherwise use the freed window.
    EXPECT_EQ(reinterpret_cast<HotKeyNode*>(next)->Window, nullptr);
    NodeDelete(next);
}

// The main window deleted while it is in front: taking its native window down deactivates it,
// and the hot keys it keeps must not register with it again on the way out.
TEST_F(HotKeyNativeTest, TheMainWindowDeletedInFrontKeepsNoRegistrations) {
    Node* next = Bind('N', u"player.Next", true);
    Node* louder = Bind('U', u"audio.Volume+=1");
    HotKeysRegister(window, 1);
    ASSERT_TRUE(WidgetHas(next, WFLAG_REGISTERED));
    windows.erase(std::find(windows.begin(), windows.end(), window));
    // MainWindow is cleared only after this, unlike in the test above: the deletion has to run
    // while the window still counts as the main window in front.
    NodeDelete(window);
    window = nullptr;
    ctx->Ctx->MainWindow = nullptr;
    // Both kinds are checked because losing the front treats them differently: it drops the
    // ordinary hot key but would keep the other one registered.
    for (Node* hk : {next, louder}) {
        EXPECT_FALSE(WidgetHas(hk, WFLAG_REGISTERED));
        EXPECT_EQ(reinterpret_cast<HotKeyNode*>(hk)->Window, nullptr);
    }
    NodeDelete(next);
    NodeDelete(louder);
}

}  // namespace
}  // namespace ctltest
