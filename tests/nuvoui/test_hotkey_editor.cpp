// The hot-key editor: the list shows the visible, not skipped hot keys of its group with their
// key texts and commands; New keeps a hot key only when the key dialog and the command dialog
// both end with OK; the capture records the key pressed (committing 0.2 s after the release,
// or at once when a second key is released), Hold for a key held until it repeats, leaves
// modifiers alone and the soft keys to the shell's menu bar, and takes all keys while focused.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control_test_classes.h"
#include "framework/node_lifecycle.h"
#include "native_test_fixture.h"
#include "nuvoui/dialog.h"
#include "nuvoui/draw.h"
#include "nuvoui/enum_box.h"
#include "nuvoui/hotkey.h"
#include "nuvoui/hotkey_list.h"
#include "nuvoui/scroll_area.h"
#include "platform/platform_init.h"

namespace ctltest {
namespace {

// A dialog that runs without its own message loop: the test drives it through the queue.
constexpr FourCC kLooplessDialog = FCC("TDLG");
int LooplessRun(Node* dialog, Node* owner) {
    // The table below derives the dialog from CLASS_UIDG, but Run is taken from CLASS_UIW_ further
    // up, so the dialog class's own Run is bypassed and control returns to the test while the
    // dialog is still open.
    const auto* base = reinterpret_cast<const WindowVtable*>(NodeGetSuper(dialog, CLASS_UIW_));
    const int r = base->Run(dialog, owner);
    // Activation follows only a result of 0; any other result goes back to the caller with the
    // dialog not activated here.
    if (r == 0)
        WindowActivate(dialog, 1);
    return r;
}
// Replaces the Run slot alone and takes the rest from CLASS_UIDG, so OK and Cancel are still
// handled as in a real dialog.
const NodeMeta kLooplessDialogClass[] = {
    NM_CLASS(kLooplessDialog),
    NM_SLOT(WindowVtable, Run, LooplessRun),
    NM_END(CLASS_UIDG),
};

constexpr uint32_t kF5 = 0x9034;
constexpr uint32_t kF6 = 0x9035;

// Cuts each character to one byte, which keeps ASCII text intact and nothing beyond it. The loop
// stops at the zero terminator, so the callers pass zero-filled buffers.
std::string Narrow(const WChar* text) {
    std::string out;
    for (; *text; ++text)
        out += char(*text);
    return out;
}

// Builds a closed circle: the list knows its group, its base window and its two dialogs, and the
// control in each dialog refers back to one parameter of the list. The tests change hot keys
// through the list or the dialogs and then read the rows, the group or the bound targets.
struct HotKeyEditorTest : nativetest::NativeTest {
    void SetUp() override {
        nativetest::UseProfile("ppc420");
        extraTables = {ControlClassTable,     ButtonClassTable,        HotKeyClassTable,
                       ScrollAreaClassTable,  ListViewClassTable,      EnumListClassTable,
                       DrawBaseClassTable,    LabelClassTable,         DialogClassTable,
                       HotKeyListClassTable,  HotKeyCaptureClassTable, kControlTestClasses,
                       kLooplessDialogClass};
        // The tables have to be listed by now, because the nodes created below, the loopless
        // dialogs among them, are of classes those tables define.
        Build();
        audio = NodeCreate(kAudio);
        playerTarget = NodeCreate(kPlayer);
        main = MakeWindow();
        SetName(main, "main");
        group = WidgetCreate(desktop, u"keys", CLASS_UIHK, nullptr);
        // AddHotKey uses both group and main, so neither can be created later than this. Of the
        // three hot keys the one for S is skipped: the group holds 3 children while the list shows
        // 2 rows.
        AddHotKey('U', u"audio.Volume+=10");
        AddHotKey('N', u"player.Next");
        NodeSetInt(AddHotKey('S', u"player.Next"), UIGD_SKIP, 1);
        list = WidgetCreate(nullptr, nullptr, CLASS_UIHL, nullptr);
        NodeSet(list, UIHL_LIST, &group, sizeof(group));
        NodeSet(list, UIHL_LISTBASE, &main, sizeof(main));
        // DialogWith stores the list pointer in the control's action, so the list must exist
        // before the dialogs, and the dialogs can be handed to the list only afterwards.
        keyDialog = DialogWith(CLASS_UIHC, UIHL_KEY);
        cmdDialog = DialogWith(CLASS_UIEL, UIHL_CMD);
        NodeSet(list, UIHL_DLGKEY, &keyDialog, sizeof(keyDialog));
        NodeSet(list, UIHL_DLGCMD, &cmdDialog, sizeof(cmdDialog));
        const WidgetRect rect{0, 0, 200, 200};
        WidgetSetRect(list, &rect);
        TreeSetParent(list, main, nullptr);
        Pump();
    }
    void TearDown() override {
        // The group is not entered in windows as the dialogs are, so it is deleted here, before
        // the base fixture takes down the rest.
        NodeDelete(group);
        NativeTest::TearDown();
    }

    // A hot key appended to the group (the child list runs in reverse document order).
    Node* AddHotKey(uint32_t key, const char16_t* cmd) {
        Node* hotkey = WidgetCreateChild(group, nullptr, CLASS_UIHK);
        NodeSetInt(hotkey, UIHK_KEY, int(key));
        // The size is in bytes and includes the terminator: u"player.Next" has 11 characters,
        // giving (11 + 1) * 2 = 24.
        NodeSet(hotkey, UIHK_CMD, cmd, (std::char_traits<char16_t>::length(cmd) + 1) * 2);
        // Binding reads the command text, so it comes after UIHK_CMD is set; main is the window
        // from which names such as "audio" are resolved.
        HotKeyBindCommand(hotkey, main);
        return hotkey;
    }
    // A dialog under the desktop, not running, holding one control bound to the list.
    Node* DialogWith(FourCC control, int id) {
        Node* dialog = WidgetCreate(desktop, nullptr, kLooplessDialog, nullptr);
        windows.push_back(dialog);
        // The skip flag is what Running() tests, so setting it makes the dialog count as closed
        // until the list runs it.
        NodeSetInt(dialog, UIGD_SKIP, 1);
        Node* c = WidgetCreate(dialog, nullptr, control, nullptr);
        // The control edits parameter id of the list rather than a hot key directly: the capture
        // writes UIHL_KEY and the command list UIHL_CMD, and the list passes the value to its
        // current row.
        const ParamRef ref{list, id};
        NodeSet(c, UICO_ACTION, &ref, sizeof(ref));
        NodeSetInt(c, UIGD_TABSTOP, 1);
        const WidgetRect rect{0, 0, 100, 100};
        WidgetSetRect(c, &rect);
        return dialog;
    }
    Node* Capture() { return WidgetFindByClass(keyDialog, CLASS_UIHC); }
    bool Running(Node* dialog) { return !WidgetHas(dialog, WFLAG_SKIP); }

    // The rows as "key text | command".
    std::vector<std::string> Rows() {
        std::vector<std::string> out;
        for (int row = 0; row < AsList(list)->Rows; ++row) {
            WChar key[LIST_CELL_CHARS] = {};
            WChar cmd[LIST_CELL_CHARS] = {};
            ListGetCell(list, row, 0, key, LIST_CELL_CHARS);
            ListGetCell(list, row, 1, cmd, LIST_CELL_CHARS);
            out.push_back(Narrow(key) + " | " + Narrow(cmd));
        }
        return out;
    }
    // Counts all children, skipped ones included, so it starts at 3 where the list has 2 rows. The
    // difference lets a test tell a deleted hot key from one that is merely not shown.
    int HotKeysInGroup() {
        int n = 0;
        for (Node* c = WidgetFirstChild(group); c; c = WidgetNext(c))
            ++n;
        return n;
    }

    Node* audio = nullptr;
    Node* playerTarget = nullptr;
    Node* main = nullptr;
    Node* group = nullptr;
    Node* list = nullptr;
    Node* keyDialog = nullptr;
    Node* cmdDialog = nullptr;
};

TEST_F(HotKeyEditorTest, RowsAreTheVisibleNotSkippedHotKeysInDocumentOrder) {
    EXPECT_EQ(AsList(list)->Columns, 2);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"U | audio.Volume+=10", "N | player.Next"}));
    EXPECT_EQ(ListColumnWidth(list, 0, 0, nullptr), 4 * AsList(list)->RowHeight);
    EXPECT_EQ(ListColumnWidth(list, 1, 0, nullptr), 0);
    // Key, KeyName and Cmd follow the current row; without one they leave the output alone.
    ListSetCurrent(list, -1, 0);
    // An arbitrary value no hot key here uses; finding it unchanged shows that the read wrote
    // nothing, although it returned 0.
    int key = 77;
    EXPECT_EQ(NodeGet(list, UIHL_KEY, &key, sizeof(key)), 0);
    EXPECT_EQ(key, 77);
    // Setting a key without a current row also reports success but must change nothing, which the
    // 'N' read from row 1 below confirms for that row.
    EXPECT_EQ(NodeSetInt(list, UIHL_KEY, 'X'), 0);
    ListSetCurrent(list, 1, 0);
    EXPECT_EQ(NodeGetInt(list, UIHL_KEY, 0), 'N');
    NodeSetInt(list, UIHL_KEY, int(kF5));
    WChar name[64] = {};
    NodeGet(list, UIHL_KEYNAME, name, sizeof(name));
    EXPECT_EQ(Narrow(name), "F5");
    // The rows are read afresh, so this shows that the new key reached the hot key itself and that
    // its command was left as it was.
    EXPECT_EQ(Rows()[1], "F5 | player.Next");
}

TEST_F(HotKeyEditorTest, SettingCmdBindsTheHotKeyAgainstTheListBase) {
    ListSetCurrent(list, 1, 0);
    const char16_t cmd[] = u"audio.Volume=5";
    ASSERT_EQ(NodeSet(list, UIHL_CMD, cmd, sizeof(cmd)), 0);
    Node* hotkey = HotKeyListItem(list, 1);
    ASSERT_NE(hotkey, nullptr);
    // Row 1 was bound to player.Next, so a target of audio proves that setting the text also
    // resolved it again. A stale binding would still push Next.
    EXPECT_EQ(AsControl(hotkey)->Target.Target, audio);
    EXPECT_EQ(AsControl(hotkey)->Target.Id, T_VOLUME);
    ButtonPush(hotkey);
    EXPECT_EQ(Target(kAudio)->Volume, 5);
    // The command list comes from the hot key's choices.
    ChoiceList choices{};
    // PARAM_CHOICES combined with the id asks for the possible values instead of the current one.
    // The two arrays filled in belong to the caller, which frees both below.
    ASSERT_EQ(NodeGet(list, UIHL_CMD | PARAM_CHOICES, &choices, sizeof(choices)), 0);
    EXPECT_EQ(choices.ElementSize, int(HOTKEY_CHOICE_BYTES));
    EXPECT_GT(ArraySize(&choices.Values), 0u);
    ArrayFree(&choices.Values);
    ArrayFree(&choices.Names);
}

TEST_F(HotKeyEditorTest, ANewHotKeyNeedsOkInBothDialogs) {
    struct Row {
        int KeyResult;
        int CmdResult;   // 0: the command dialog must not open
        int Survives;
    };
    // The cases run on the same list. The group holds 3 hot keys before and after the two
    // cancelled cases, and 4 after the last one.
    const Row rows[] = {{UIWB_CANCEL, 0, 0}, {UIWB_OK, UIWB_CANCEL, 0}, {UIWB_OK, UIWB_OK, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.KeyResult + row.CmdResult);
        const int before = HotKeysInGroup();
        ASSERT_EQ(NodeSet(list, UIHL_ADD, nullptr, 0), 0);
        // New creates the hot key at once, before either dialog has an answer; a Cancel in either
        // then has to remove it again.
        EXPECT_EQ(HotKeysInGroup(), before + 1);
        EXPECT_EQ(AsList(list)->Current, AsList(list)->Rows - 1) << "the new hot key is the last row";
        ASSERT_TRUE(Running(keyDialog));
        EXPECT_FALSE(Running(cmdDialog));
        // Setting the result code as a parameter stands for pressing that button. The list reacts
        // through the queue, so the outcome can be checked only after Pump.
        NodeSet(keyDialog, row.KeyResult, nullptr, 0);
        Pump();
        EXPECT_EQ(Running(cmdDialog), row.CmdResult != 0);
        if (row.CmdResult) {
            NodeSet(cmdDialog, row.CmdResult, nullptr, 0);
            Pump();
        }
        EXPECT_EQ(HotKeysInGroup(), before + row.Survives);
        EXPECT_EQ(AsList(list)->Rows, HotKeyListCount(list));
    }
    // The two original rows plus the one survivor; the skipped hot key for S still does not count.
    EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(HotKeyEditorTest, DeleteRemovesTheCurrentRowsHotKeyAndActivationOpensTheCommandDialog) {
    ListSetCurrent(list, 0, 0);
    ASSERT_EQ(NodeSet(list, UIHL_DELETE, nullptr, 0), 0);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"N | player.Next"}));
    // After the deletion row 0 is the hot key for N, so the activation works on a row that has
    // moved up.
    ListActivate(list, 0);
    EXPECT_TRUE(Running(cmdDialog));
    NodeSet(cmdDialog, UIWB_CANCEL, nullptr, 0);
    Pump();
    EXPECT_EQ(Rows().size(), 1u) << "Cancel of a modification deletes nothing";
}

// The key dialog with the capture running over the list's current row.
struct CaptureTest : HotKeyEditorTest {
    void SetUp() override {
        HotKeyEditorTest::SetUp();
        ListSetCurrent(list, 1, 0);
        // Changing the key of an existing row opens the key dialog alone, so here the end of that
        // dialog ends the whole edit. Row 1 holds 'N', the key the tests expect while nothing has
        // been assigned.
        ASSERT_EQ(NodeSet(list, UIHL_MODIFYKEY, nullptr, 0), 0);
        ASSERT_TRUE(Running(keyDialog));
        // The scripted keys go to the focused control, so without this the capture would never see
        // them.
        WidgetSetFocus(Capture());
        Pump();
    }
    uint32_t CurrentKey() { return uint32_t(NodeGetInt(list, UIHL_KEY, 0)); }
};

TEST_F(CaptureTest, AReleasedKeyIsAssignedAFifthOfASecondLater) {
    // 150 ms after the release is still short of the 200 ms delay; the 60 ms that follow make it
    // 210 ms and the key is assigned.
    Script("key F5 down\nkey F5 up\npump\nclock 150\npump");
    EXPECT_TRUE(Running(keyDialog));
    EXPECT_EQ(CurrentKey(), uint32_t('N'));
    Script("clock 60\npump");
    EXPECT_FALSE(Running(keyDialog));
    EXPECT_EQ(CurrentKey(), kF5);
}

TEST_F(CaptureTest, ReleasingASecondKeyAssignsTheFirstAtOnce) {
    // No clock step is needed: F6 goes up while F5 is still down, and that release commits F5, the
    // key pressed first.
    Script("key F5 down\nkey F6 down\nkey F6 up\npump");
    EXPECT_FALSE(Running(keyDialog));
    EXPECT_EQ(CurrentKey(), kF5);
    Script("key F5 up\npump");   // the device's key state outlives the test
}

TEST_F(CaptureTest, AKeyHeldUntilItRepeatsIsAssignedWithHold) {
    const KeyEvent down{kF6, kF6};
    const KeyEvent repeat{kF6 | HOTKEY_REPEAT, kF6 | HOTKEY_REPEAT};
    EXPECT_EQ(WidgetEvent(Capture(), WEVENT_KEYDOWN, reinterpret_cast<intptr_t>(&down), nullptr), 0);
    EXPECT_EQ(WidgetEvent(Capture(), WEVENT_KEYDOWN, reinterpret_cast<intptr_t>(&repeat), nullptr), 0);
    // The release carries the plain code without the repeat bit, yet the bit is assigned, so the
    // capture must keep it from the repeat event.
    EXPECT_EQ(WidgetEvent(Capture(), WEVENT_KEYUP, reinterpret_cast<intptr_t>(&down), nullptr), 0);
    Script("clock 250\npump");
    EXPECT_FALSE(Running(keyDialog));
    EXPECT_EQ(CurrentKey(), kF6 | HOTKEY_REPEAT);
}

TEST_F(CaptureTest, ModifiersAloneAndTheCode134AreNotRecorded) {
    for (uint32_t code : {KEY_SHIFTKEY, KEY_SHIFTKEY + 1, KEY_SHIFTKEY + 2, KEY_WINKEY, 0x40086u}) {
        SCOPED_TRACE(code);
        const KeyEvent key{code, code};
        // A result other than 0 means the capture did not take the event, which leaves the key to
        // whoever handles it next.
        EXPECT_NE(WidgetEvent(Capture(), WEVENT_KEYDOWN, reinterpret_cast<intptr_t>(&key), nullptr), 0);
        EXPECT_NE(WidgetEvent(Capture(), WEVENT_KEYUP, reinterpret_cast<intptr_t>(&key), nullptr), 0);
    }
    EXPECT_EQ(AsHotKeyCapture(Capture())->FirstKey, 0u);
    // 500 ms is well past the 200 ms delay, so a commit wrongly started by one of the releases
    // would have closed the dialog by now.
    Script("clock 500\npump");
    EXPECT_TRUE(Running(keyDialog));
}

TEST_F(CaptureTest, SoftKeysPassOnOnlyWithTheShellsMenuBarOnAPocketPc) {
    struct Row {
        uint32_t Platform;
        bool MenuBar;
        bool Passes;
    };
    // A soft key passes only if both conditions hold: a Pocket PC or Smartphone platform and a
    // menu bar on the dialog. The last two rows each break one of them, and the capture then
    // records the key.
    const Row rows[] = {{PLATFORM_TYPE_POCKETPC, true, true},
                        {PLATFORM_TYPE_SMARTPHONE, true, true},
                        {PLATFORM_TYPE_CE, true, false},
                        {PLATFORM_TYPE_POCKETPC, false, false}};
    NativeWindowNode* n = AsNative(keyDialog);
    const host::HWND menuBar = n->MenuBar;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Platform * 2 + row.MenuBar);
        ctx->Ctx->Platform.Type = row.Platform;
        // If the dialog has no menu bar of its own, main's handle is used, since the case needs a
        // handle that is not null. The original value is put back after the loop.
        n->MenuBar = row.MenuBar ? (menuBar ? menuBar : WindowHandle(main)) : nullptr;
        // The third case records KEY_F1; without this reset the fourth would find it there
        // whatever the capture did.
        AsHotKeyCapture(Capture())->FirstKey = 0;
        const KeyEvent key{KEY_F1, KEY_F1};
        const int r = WidgetEvent(Capture(), WEVENT_KEYDOWN, reinterpret_cast<intptr_t>(&key), nullptr);
        EXPECT_EQ(r != 0, row.Passes);
        EXPECT_EQ(AsHotKeyCapture(Capture())->FirstKey, row.Passes ? 0u : KEY_F1);
    }
    n->MenuBar = menuBar;
}

TEST_F(CaptureTest, TheWindowTakesAllKeysWhileTheCaptureHasTheFocus) {
    EXPECT_TRUE(WidgetHas(keyDialog, WFLAG_ALLKEYS));
    // The widget flag and the native window's own field must change together, so both are checked
    // with the focus on the capture and again after it has left.
    EXPECT_EQ(AsNative(keyDialog)->AllKeys, 1);
    Node* other = WidgetCreate(keyDialog, nullptr, CLASS_UIBT, nullptr);
    NodeSetInt(other, UIGD_TABSTOP, 1);
    const WidgetRect rect{0, 100, 50, 120};
    WidgetSetRect(other, &rect);
    WidgetSetFocus(other);
    EXPECT_FALSE(WidgetHas(keyDialog, WFLAG_ALLKEYS));
    EXPECT_EQ(AsNative(keyDialog)->AllKeys, 0);
}

TEST_F(CaptureTest, ANewHotKeyGetsItsKeyFromTheCaptureAndItsCommandFromTheList) {
    // The base set-up left the key dialog open for row 1; it has to end before New can run it for
    // another hot key.
    NodeSet(keyDialog, UIWB_CANCEL, nullptr, 0);
    Pump();
    ASSERT_EQ(NodeSet(list, UIHL_ADD, nullptr, 0), 0);
    WidgetSetFocus(Capture());
    Script("key F5 press\npump\nclock 250\npump");
    ASSERT_FALSE(Running(keyDialog));
    // The command dialog follows only an OK, so its opening shows that the capture ends the key
    // dialog with OK when it commits.
    ASSERT_TRUE(Running(cmdDialog));
    Node* choices = WidgetFindByClass(cmdDialog, CLASS_UIEL);
    ASSERT_GT(AsList(choices)->Rows, 0);
    ListSetCurrent(choices, 0, 1);
    NodeSet(cmdDialog, UIWB_OK, nullptr, 0);
    Pump();
    ASSERT_EQ(Rows().size(), 3u);
    // "F5 | " is exactly 5 characters long, so a row longer than 5 has a command after the key.
    EXPECT_EQ(Rows()[2].substr(0, 5), "F5 | ");
    EXPECT_GT(Rows()[2].size(), 5u) << "the first command of the list";
}

}  // namespace
}  // namespace ctltest
