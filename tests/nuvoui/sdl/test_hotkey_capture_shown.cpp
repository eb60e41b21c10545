// The hot-key editor on the SDL back end over Xvfb, on 240x320/96 and 480x640/192: New opens
// the key dialog, whose capture takes a real F5 pressed through XTest (named "F5" once the
// dialog closed with OK), the command dialog gives the new hot key its command, and F5 then
// pushes that command in the application window.
#include <X11/keysym.h>

#include "nuvoui/dialog.h"
#include "nuvoui/hotkey.h"
#include "nuvoui/hotkey_list.h"
#include "nuvoui/scroll_area.h"
#include "tests/nuvoui/control_test_classes.h"
#include "tests/nuvoui/sdl/shown_fixture.h"

using namespace nativetest;
using namespace ctltest;

namespace {

// A dialog that runs without its own message loop: the test pumps.
constexpr FourCC kShownLooplessDialog = FCC("TDLS");
// Goes past the dialog class to the plain window's Run, so the call comes back to the test instead
// of waiting for the dialog to close. The dialog is activated only when Run gives 0, and any other
// result is passed on unchanged.
int ShownLooplessRun(Node* dialog, Node* owner) {
    const auto* base = reinterpret_cast<const WindowVtable*>(NodeGetSuper(dialog, CLASS_UIW_));
    const int r = base->Run(dialog, owner);
    if (r == 0)
        WindowActivate(dialog, 1);
    return r;
}
// Overrides just the Run slot; the rest is inherited from CLASS_UIDG.
const NodeMeta kShownLooplessDialogClass[] = {
    NM_CLASS(kShownLooplessDialog),
    NM_SLOT(WindowVtable, Run, ShownLooplessRun),
    NM_END(CLASS_UIDG),
};

// Keeps the low byte of each character, which is enough for ASCII key names such as F5.
std::string ShownNarrow(const WChar* text) {
    std::string out;
    for (; *text; ++text)
        out += char(*text);
    return out;
}

// The list edits the same hot-key group that the main window uses, so a key added through the two
// dialogs can be pressed in that window straight away.
struct HotKeyCaptureShownTest : ShownFixture {
    void SetUp() override {
        // Set before the base SetUp, because that is where the context is built.
        extraTables = {ControlClassTable,    ButtonClassTable,        HotKeyClassTable,
                       ScrollAreaClassTable, ListViewClassTable,
                       DialogClassTable,     HotKeyListClassTable,    HotKeyCaptureClassTable,
                       kControlTestClasses,  kShownLooplessDialogClass};
        ShownFixture::SetUp();
        // A skip or failure in the base SetUp only returns from that function, so it is checked
        // again here before any node is created.
        if (!Started || HasFatalFailure())
            return;
        audio = NodeCreate(kAudio);
        group = WidgetCreate(desktop, u"keys", CLASS_UIHK, nullptr);
        main = MakeWindow(CLASS_UIW_, nullptr, [&](Node* w) { NodeSet(w, UIMD_HOTKEY, &group, sizeof(group)); });
        ASSERT_NE(main, nullptr);
        list = WidgetCreate(nullptr, nullptr, CLASS_UIHL, nullptr);
        NodeSet(list, UIHL_LIST, &group, sizeof(group));
        NodeSet(list, UIHL_LISTBASE, &main, sizeof(main));
        keyDialog = Dialog();
        Node* capture = WidgetCreate(keyDialog, nullptr, CLASS_UIHC, nullptr);
        // The capture's action is the list's UIHL_KEY, which is how the pressed key reaches the
        // hot key being added.
        const ParamRef key{list, UIHL_KEY};
        NodeSet(capture, UICO_ACTION, &key, sizeof(key));
        NodeSetInt(capture, UIGD_TABSTOP, 1);
        const WidgetRect rect{10, 10, 100, 40};
        WidgetSetRect(capture, &rect);
        cmdDialog = Dialog();
        NodeSetInt(cmdDialog, UIDG_DIRECT, 1);
        NodeSet(list, UIHL_DLGKEY, &keyDialog, sizeof(keyDialog));
        NodeSet(list, UIHL_DLGCMD, &cmdDialog, sizeof(cmdDialog));
        const WidgetRect listRect{0, 0, 200, 200};
        WidgetSetRect(list, &listRect);
        TreeSetParent(list, main, nullptr);
        Pump();
    }
    void TearDown() override {
        if (Started) {
            // Deletes the newest first and then empties the vector, since the base TearDown
            // deletes whatever is still in it. The group is not in the vector and is deleted
            // separately.
            for (auto it = windows.rbegin(); it != windows.rend(); ++it)
                NodeDelete(*it);
            windows.clear();
            if (group)
                NodeDelete(group);
            if (audio)
                NodeDelete(audio);
        }
        ShownFixture::TearDown();
    }
    Node* Dialog() {
        Node* dialog = WidgetCreate(desktop, nullptr, kShownLooplessDialog, nullptr);
        windows.push_back(dialog);
        // Marks the dialog as not running until it is opened; Running reads this state back.
        NodeSetInt(dialog, UIGD_SKIP, 1);
        return dialog;
    }
    static bool Running(Node* dialog) { return !WidgetHas(dialog, WFLAG_SKIP); }
    // Key events from XTest go to the window with the X focus, so this comes before a Tap.
    void Focus() {
        Server->SetFocus(Screen);
        PumpAWhile();
    }

    Node* audio = nullptr;
    Node* group = nullptr;
    Node* main = nullptr;
    Node* list = nullptr;
    Node* keyDialog = nullptr;
    Node* cmdDialog = nullptr;
};

TEST_P(HotKeyCaptureShownTest, ARealF5IsCapturedAndTheNewHotKeyPushesItsCommand) {
    // Adding opens the key dialog and returns while it is still up, thanks to ShownLooplessRun.
    ASSERT_EQ(NodeSet(list, UIHL_ADD, nullptr, 0), 0);
    ASSERT_TRUE(Running(keyDialog));
    Focus();
    ASSERT_TRUE(Server->Tap(XK_F5));
    ASSERT_TRUE(PumpUntil([&] { return !Running(keyDialog); })) << "the capture commits 0.2 s after the release";
    // The command dialog is already up once the key dialog has closed, with no further pumping.
    ASSERT_TRUE(Running(cmdDialog));
    WChar name[64] = {};
    NodeGet(list, UIHL_KEYNAME, name, sizeof(name));
    EXPECT_EQ(ShownNarrow(name), "F5");
    WChar cell[LIST_CELL_CHARS] = {};
    ListGetCell(list, AsList(list)->Rows - 1, 0, cell, LIST_CELL_CHARS);
    EXPECT_EQ(ShownNarrow(cell), "F5");
    const char16_t cmd[] = u"audio.Volume+=10";
    // The command is set while its dialog is still open, and the OK below then completes the hot
    // key. The size includes the terminating null.
    ASSERT_EQ(NodeSet(list, UIHL_CMD, cmd, sizeof(cmd)), 0);
    NodeSet(cmdDialog, UIWB_OK, nullptr, 0);
    Pump();
    ASSERT_EQ(HotKeyListCount(list), 1);
    WindowActivate(main, 1);
    Focus();
    // From 0, one push of the command gives exactly 10, while a second push would make it 20.
    Target(kAudio)->Volume = 0;
    ASSERT_TRUE(Server->Tap(XK_F5));
    EXPECT_TRUE(PumpUntil([] { return Target(kAudio)->Volume == 10; }));
}

SHOWN_INSTANTIATE_SCREENS(HotKeyCaptureShownTest);

}  // namespace
