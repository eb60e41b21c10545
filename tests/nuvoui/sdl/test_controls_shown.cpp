// Controls on the SDL back end over Xvfb, on a handheld with the shell's soft-key bar
// (240x320/96) and on a desktop with a command bar (640x480/96): a pointer opens the bar's
// menu and an item chosen there changes its target; XTest typing into an edit box commits to
// its target; a hot key pushes its command.
#include <X11/keysym.h>

#include "host/window/edit.h"
#include "tests/nuvoui/control_test_classes.h"
#include "tests/nuvoui/sdl/shown_fixture.h"
#include "nuvoui/edit_box.h"
#include "nuvoui/menu.h"

using namespace nativetest;
using namespace ctltest;

namespace {

struct ControlsShownTest : ShownFixture {
    void SetUp() override {
        extraTables = {ControlClassTable, ButtonClassTable, MenuClassTable, HotKeyClassTable,
                       EditBoxClassTable, kControlTestClasses};
        ShownFixture::SetUp();
        if (!Started || HasFatalFailure())
            return;
        audio = NodeCreate(kAudio);
        playerTarget = NodeCreate(kPlayer);
    }
    void TearDown() override {
        if (Started) {
            for (Node* n : {playerTarget, audio})
                if (n)
                    NodeDelete(n);
        }
        ShownFixture::TearDown();
    }
    // A menu item appended to the parent's items.
    static Node* Item(Node* parent, const char16_t* text, FourCC cls = 0, int id = 0) {
        Node* item = WidgetCreate(parent, nullptr, CLASS_UIME, WidgetFirstChild(parent));
        NodeSet(item, UIME_TEXT, text, (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t));
        if (cls)
            Aim(item, cls, id);
        return item;
    }
    // The X screen position of a point in a host window's client area.
    void ToScreen(host::HWND handle, int x, int y, int* sx, int* sy) const {
        host::POINT p{x, y};
        host::ClientToScreen(handle, &p);
        *sx = Left + p.x;
        *sy = Top + p.y;
    }
    void Focus() {
        Server->SetFocus(Screen);
        PumpAWhile();
    }
    Node* audio = nullptr;
    Node* playerTarget = nullptr;
};

TEST_P(ControlsShownTest, APointerOpensTheBarsMenuAndTheChosenItemChangesItsTarget) {
    Node* menu = WidgetCreate(desktop, nullptr, CLASS_UIME, nullptr);
    Node* play = Item(menu, u"Play");
    Item(play, u"Mute", kPlayer, T_MUTE);
    Item(play, u"Next", kPlayer, T_NEXT);
    Node* window = MakeWindow(CLASS_UIW_, nullptr, [&](Node* w) { NodeSet(w, UIMD_MENU, &menu, sizeof(menu)); });
    ASSERT_NE(window, nullptr);
    host::HWND bar = AsNative(window)->MenuBar;
    ASSERT_NE(bar, nullptr);
    const auto buttons = host::ShellBarButtons(bar);
    ASSERT_FALSE(buttons.empty());
    ASSERT_NE(buttons[0].Menu, nullptr);
    Focus();
    int x = 0, y = 0;
    const host::RECT& r = buttons[0].Rect;
    ToScreen(bar, (r.left + r.right) / 2, (r.top + r.bottom) / 2, &x, &y);
    Target(kPlayer)->Mute = 0;
    // The press opens the menu; the keys then choose its first item.
    Server->MovePointer(x, y);
    Server->Click(1);
    ASSERT_TRUE(Server->Tap(XK_Down));
    ASSERT_TRUE(Server->Tap(XK_Return));
    EXPECT_TRUE(PumpUntil([] { return Target(kPlayer)->Mute == 1; }));
}

TEST_P(ControlsShownTest, TypingIntoAnEditBoxCommitsToItsTarget) {
    Node* window = MakeWindow();
    ASSERT_NE(window, nullptr);
    Node* box = WidgetCreate(nullptr, nullptr, CLASS_UIEB, nullptr);
    NodeSetInt(box, UIGD_TABSTOP, 1);
    NodeSetInt(box, UIEB_ENTERCOMMIT, 1);
    NodeSetInt(box, UIEB_MODE, EDIT_MODE_NUMERIC);
    const WidgetRect rect{10, 10, 120, 34};
    WidgetSetRect(box, &rect);
    Aim(box, kAudio, T_VOLUME);
    TreeSetParent(box, window, nullptr);
    WidgetSetFocus(box);
    Focus();
    host::SendMessageW(reinterpret_cast<EditBoxNode*>(box)->Handle, host::EM_SETSEL, 0, -1);
    ASSERT_TRUE(Server->Tap(XK_4));
    ASSERT_TRUE(Server->Tap(XK_2));
    ASSERT_TRUE(PumpUntil([&] {
        WChar text[8] = {};
        host::GetWindowTextW(reinterpret_cast<EditBoxNode*>(box)->Handle, text, 8);
        return std::u16string(text) == u"42";
    }));
    EXPECT_EQ(Target(kAudio)->Volume, 0);
    ASSERT_TRUE(Server->Tap(XK_Return));
    EXPECT_TRUE(PumpUntil([] { return Target(kAudio)->Volume == 42; }));
}

TEST_P(ControlsShownTest, AHotKeyPushesItsCommand) {
    Node* list = WidgetCreate(desktop, nullptr, CLASS_UIHK, nullptr);
    Node* hk = WidgetCreate(list, nullptr, CLASS_UIHK, nullptr);
    NodeSetInt(hk, UIHK_KEY, 'U');
    const char16_t cmd[] = u"audio.Volume+=3";
    NodeSet(hk, UIHK_CMD, cmd, sizeof(cmd));
    Node* window = MakeWindow(CLASS_UIW_, nullptr, [&](Node* w) { NodeSet(w, UIMD_HOTKEY, &list, sizeof(list)); });
    ASSERT_NE(window, nullptr);
    HotKeyBindCommand(hk, window);
    Focus();
    Target(kAudio)->Volume = 0;
    ASSERT_TRUE(Server->Tap(XK_u));
    EXPECT_TRUE(PumpUntil([] { return Target(kAudio)->Volume == 3; }));
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        NodeDelete(*it);
    windows.clear();
    NodeDelete(list);
}

INSTANTIATE_TEST_SUITE_P(Screens, ControlsShownTest, ::testing::Values("ppc420", "desktop"));

}  // namespace
