// Menu items: texts and shortcuts, native menus built from menu trees (ids, separators,
// greyed and checked states, enumeration items), the menu bar, pop-up menus and WM_COMMAND.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control_test_classes.h"
#include "framework/node_lifecycle.h"
#include "native_test_fixture.h"
#include "nuvoui/menu.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"

namespace ctltest {
namespace {

// Builds native menus from trees of menu items and checks them by reading the native side back
// into plain values. Fixtures create the item tree and two target nodes; a test changes a target,
// has the menu refreshed, built or opened, and compares texts, ids and states. Input for pop-up
// menus is scripted before the menu is shown, because the call returns after the menu has ended.
// The same tree is shown as a pop-up, as the shell's menu bar and, under another profile, as a
// command bar.
struct NativeItem {
    std::u16string Text;   // "-" for a separator
    int Id;
    bool Greyed;
    bool Checked;
    std::vector<NativeItem> Sub;
    // The default comparison includes Sub, so comparing two lists compares the whole trees below
    // them.
    bool operator==(const NativeItem&) const = default;
};

// Copies a native menu depth first. A null handle gives an empty list, so callers can pass a menu
// that was not made.
std::vector<NativeItem> ReadMenu(host::HMENU menu) {
    std::vector<NativeItem> out;
    for (int i = 0; menu && i < host::GetMenuItemCount(menu); ++i) {
        WChar text[128] = {};
        // Set up anew for every item, because the call writes the text length back into cch. A
        // value kept from a short text would cut off the next one.
        host::MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = host::MIIM_TYPE | host::MIIM_DATA | host::MIIM_STATE | host::MIIM_SUBMENU;
        info.dwTypeData = text;
        info.cch = 128;
        host::GetMenuItemInfoW(menu, host::UINT(i), host::TRUE, &info);
        // The id comes from the item data, which the mask asks for, and not from the native
        // command id. A separator has no text of its own, so "-" stands for it.
        NativeItem item{(info.fType & host::MFT_SEPARATOR) ? u"-" : std::u16string(text), int(info.dwItemData),
                        (info.fState & host::MFS_GRAYED) != 0, (info.fState & host::MFS_CHECKED) != 0, {}};
        if (info.hSubMenu)
            item.Sub = ReadMenu(info.hSubMenu);
        out.push_back(item);
    }
    return out;
}

// Found by gtest through the type's namespace, so a failed comparison prints the menu tree rather
// than raw bytes. It has to stay beside NativeItem for that. The texts are narrowed to char, which
// suits the plain letters used here.
void PrintTo(const NativeItem& item, std::ostream* os) {
    *os << "{" << std::string(item.Text.begin(), item.Text.end()) << " " << item.Id
        << (item.Greyed ? " grey" : "") << (item.Checked ? " check" : "");
    for (const NativeItem& s : item.Sub) {
        *os << " ";
        PrintTo(s, os);
    }
    *os << "}";
}

struct MenuTest : nativetest::NativeTest {
    void SetUp() override { Start("ppc420"); }
    // Kept apart from SetUp so that a derived fixture can run the same preparation under another
    // profile.
    void Start(const char* profile) {
        nativetest::UseProfile(profile);
        extraTables = {ControlClassTable, ButtonClassTable, MenuClassTable, kControlTestClasses};
        Build();
        // The one text entered is the "None" that the pop-up test expects, greyed, for an
        // enumeration without choices.
        TextTableInit(&texts, 1024, 1);
        TextTableSet(&texts, 1, CLASS_PLAT, 0x8E, u"None");
        LangSetTable(&texts);
        audio = NodeCreate(kAudio);
        playerTarget = NodeCreate(kPlayer);
        menu = WidgetCreate(desktop, nullptr, CLASS_UIME, nullptr);
    }
    void TearDown() override {
        NativeTest::TearDown();
        // The language code holds a pointer to the table, so it is taken back before the table's
        // contents are released.
        LangSetTable(nullptr);
        TextTableDone(&texts);
    }
    TextTable texts{};
    // An item appended to the parent's items (last in document order).
    Node* Item(Node* parent, const char16_t* text, FourCC cls = 0, int id = 0) {
        // Children are linked with the last in document order at the front, so placing an item
        // before the first child appends it to the menu.
        Node* item = WidgetCreate(parent, nullptr, CLASS_UIME, WidgetFirstChild(parent));
        // The size is in bytes and includes the terminating zero, hence the + 1 before the
        // multiplication.
        if (text)
            NodeSet(item, UIME_TEXT, text, (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t));
        // Without a class the item gets no target; the built menu then shows a plain command
        // greyed.
        if (cls)
            Aim(item, cls, id);
        return item;
    }
    // Has no text of its own. When the menu is built, the choices of the target's value take its
    // place, such as off, all and track for T_REPEAT.
    Node* EnumItem(Node* parent, FourCC cls, int id) {
        Node* item = Item(parent, nullptr, cls, id);
        NodeSetInt(item, UIME_ENUM, 1);
        return item;
    }
    // The tree of most tests: a command with a shortcut, a separator, a flag, a hidden item, an
    // item without target, the repeat modes and an enumeration without choices.
    void Fill() {
        play = Item(menu, u"&Play\tSpace", kPlayer, T_NEXT);
        Item(menu, u"-");
        mute = Item(menu, u"Mute", kPlayer, T_MUTE);
        // Hidden before the menu is built: it is left out of the native menu but still uses up an
        // id.
        WidgetSetVisible(Item(menu, u"Hidden", kPlayer, T_MUTE), 0);
        Item(menu, u"Broken");
        Node* repeat = Item(menu, u"Repeat");
        EnumItem(repeat, kPlayer, T_REPEAT);
        Node* empty = Item(menu, u"Volume");
        EnumItem(empty, kAudio, T_VOLUME);
    }
    Node* audio = nullptr;
    Node* playerTarget = nullptr;
    Node* menu = nullptr;
    Node* play = nullptr;
    Node* mute = nullptr;
};

// MenuItemText and MenuItemShortcut split one stored text at the tab and return the length of
// their part. With Keep at 0 the & is dropped from the label, with 1 it stays; a text without a
// tab has an empty shortcut.
TEST(MenuText, TheLabelEndsAtATabAndTheShortcutFollowsIt) {
    struct Row {
        const char16_t* Text;
        int Keep;
        const char16_t* Label;
        const char16_t* Shortcut;
    };
    const Row rows[] = {
        {u"label\tCtrl+O", 0, u"label", u"Ctrl+O"},
        {u"&Open\tCtrl+O", 0, u"Open", u"Ctrl+O"},
        {u"&Open\tCtrl+O", 1, u"&Open", u"Ctrl+O"},
        {u"Plain", 0, u"Plain", u""},
        {u"\tonly", 0, u"", u"only"},
    };
    // No window is needed, so a bare context with the three class tables that the items rely on
    // takes the fixture's place.
    uitest::WindowContext context;
    context.t.Register(ControlClassTable);
    context.t.Register(ButtonClassTable);
    context.t.Register(MenuClassTable);
    for (const Row& r : rows) {
        Node* item = WidgetCreate(nullptr, nullptr, CLASS_UIME, nullptr);
        NodeSet(item, UIME_TEXT, r.Text, (std::char_traits<char16_t>::length(r.Text) + 1) * sizeof(char16_t));
        WChar out[32] = {};
        EXPECT_EQ(MenuItemText(item, out, 32, r.Keep), std::char_traits<char16_t>::length(r.Label));
        EXPECT_EQ(std::u16string(out), r.Label);
        EXPECT_EQ(MenuItemShortcut(item, out, 32), std::char_traits<char16_t>::length(r.Shortcut));
        EXPECT_EQ(std::u16string(out), r.Shortcut);
        // The capacity holds.
        WChar small[3] = {u'x', u'x', u'x'};
        EXPECT_LE(MenuItemText(item, small, 3, 1), 2u);
        EXPECT_EQ(small[2] == 0 || small[1] == 0 || small[0] == 0, true);
        NodeDelete(item);
    }
}

TEST_F(MenuTest, APopUpMenuHasIdsFrom3001TheStatesAndTheEnumeratedChoices) {
    Fill();
    Target(kPlayer)->Mute = 1;
    Target(kPlayer)->Repeat = 1;
    // Refreshing comes before building, since the choices and states have to reflect the targets
    // set just above.
    MenuRefresh(menu, nullptr, nullptr);
    host::HMENU native = nullptr;
    // The build counts this up as it hands out ids, so it must be set back to the first id before
    // each build that expects the same numbers.
    int next = MENU_POPUP_FIRST_ID;
    MenuBuild(menu, 1, 1, 0, &native, &next, -1, 0);
    ASSERT_NE(native, nullptr);
    MenuUpdateStates(menu, native);
    // Document order: Play 3001, separator 3002, Mute 3003, Hidden 3004, Broken 3005, Repeat
    // 3006 (its choices 3007-3009), Volume 3010 ("None" 3011).
    const std::vector<NativeItem> expected = {
        {u"&Play", 3001, false, false, {}},
        {u"-", 3002, false, false, {}},
        {u"Mute", 3003, false, true, {}},
        {u"Broken", 3005, true, false, {}},
        {u"Repeat", 3006, false, false,
         {{u"off", 3007, false, false, {}}, {u"all", 3008, false, true, {}}, {u"track", 3009, false, false, {}}}},
        {u"Volume", 3010, false, false, {{u"None", 3011, true, false, {}}}},
    };
    EXPECT_EQ(ReadMenu(native), expected);
    // The target changes: states follow, the items stay.
    Target(kPlayer)->Repeat = 2;
    Target(kPlayer)->Mute = 0;
    MenuRefresh(menu, nullptr, nullptr);
    host::DestroyMenu(native);
    native = nullptr;
    next = MENU_POPUP_FIRST_ID;
    MenuBuild(menu, 1, 1, 0, &native, &next, -1, 0);
    MenuUpdateStates(menu, native);
    const auto again = ReadMenu(native);
    ASSERT_EQ(again.size(), 6u);
    EXPECT_FALSE(again[2].Checked);
    ASSERT_EQ(again[4].Sub.size(), 3u);
    EXPECT_TRUE(again[4].Sub[2].Checked);
    EXPECT_FALSE(again[4].Sub[1].Checked);
    host::DestroyMenu(native);
}

TEST_F(MenuTest, SeparatorsGoOnASmallDesktopButStayInPopUps) {
    Fill();
    MenuRefresh(menu, nullptr, nullptr);
    for (int popup : {0, 1}) {
        for (int small : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "popup " << popup << " small " << small);
            host::HMENU native = nullptr;
            int next = MENU_BAR_FIRST_ID;
            MenuBuild(menu, popup, small, 0, &native, &next, -1, 0);
            const auto items = ReadMenu(native);
            // Item 1 is the "-" when separators are kept; when they are dropped, Mute moves up
            // into its place. Of the four combinations only a bar on a small desktop loses it.
            const bool separator = items.size() > 1 && items[1].Text == u"-";
            EXPECT_EQ(separator, popup || !small);
            host::DestroyMenu(native);
        }
    }
}

// The items are spread over the menu and its sub-menu by turns, so the consecutive ids show that
// both levels draw on one range. Two items of a tree with the same id would make a command
// ambiguous.
TEST_F(MenuTest, FreeIdsRunOutAfter1023ItemsOfOneTree) {
    Node* sub = Item(menu, u"Sub");
    std::vector<Node*> items;
    for (int i = 0; i < 1023; ++i)
        items.push_back(Item(i % 2 ? sub : menu, u"x"));
    // Asserts, so that the first wrong id stops the test instead of repeating the failure for each
    // item after it.
    for (size_t i = 0; i < items.size(); ++i)
        ASSERT_EQ(MenuFreeId(items[i]), MENU_FREE_FIRST + int(i));
    Node* last = Item(sub, u"one too many");
    // 0 means that no id was left, and the item's own CommandId stays 0 as well.
    EXPECT_EQ(MenuFreeId(last), 0);
    EXPECT_EQ(AsMenu(last)->CommandId, 0);
    // One given back is taken again.
    AsMenu(items[500])->CommandId = 0;
    EXPECT_EQ(MenuFreeId(last), MENU_FREE_FIRST + 500);
}

TEST_F(MenuTest, APopUpMenuChosenByKeysPushesItsItem) {
    Fill();
    Node* window = MakeWindow();
    Target(kPlayer)->Mute = 0;
    // Down to the first item, past the separator to Mute, then Enter.
    Script("key Down\nkey Down\nkey Enter");
    EXPECT_EQ(WindowGetVtable(window)->PopupMenu(window, menu, WidgetPoint{20, 40}, 1, 1, nullptr), 0);
    EXPECT_EQ(Target(kPlayer)->Mute, 1);
    EXPECT_EQ(AsWindow(window)->PopupMenu, nullptr);
    EXPECT_TRUE(WidgetHas(window, WFLAG_NOCAPTURE));
    // Escape chooses nothing: the menu stays recorded until the window hears it ended.
    Script("key Escape");
    WindowGetVtable(window)->PopupMenu(window, menu, WidgetPoint{20, 40}, 1, 1, nullptr);
    EXPECT_EQ(Target(kPlayer)->Mute, 1);
    EXPECT_EQ(AsWindow(window)->PopupMenu, menu);
    Pump();
    EXPECT_EQ(AsWindow(window)->PopupMenu, nullptr);
}

// The point and the anchor are in the window's coordinates; the menu shows at that place of
// the window on the screen (the Pocket PC's window starts below the task bar), so a tap just
// inside the menu's corner lands on its first item.
TEST_F(MenuTest, APopUpMenuShowsWhereTheWindowsPointIsOnTheScreen) {
    Fill();
    Node* window = MakeWindow();
    const WidgetNode* w = AsWidget(window);
    // If the window began at the top of the screen, window and screen coordinates would agree
    // vertically and the test could not tell them apart.
    ASSERT_GT(w->Top, 0);
    // The screen place of the window's point (20, 40), moved 6 units right and down to get past
    // the menu's edge and onto the first item.
    const int x = w->Left + 20 + 6, y = w->Top + 40 + 6;
    Script("click left " + std::to_string(x) + " " + std::to_string(y));
    // The anchor ends at y 40, where the point lies, so the menu opens directly below it.
    const WidgetRect anchor{0, 20, 60, 40};
    WindowGetVtable(window)->PopupMenu(window, menu, WidgetPoint{20, 40}, 1, 1, &anchor);
    EXPECT_EQ(Target(kPlayer)->Nexts, 1);   // "Play", the first item
    Pump();
}

TEST_F(MenuTest, TheShellMenuBarShowsTheItemsAndCommandsReachThem) {
    Node* file = Item(menu, u"&File");
    Node* open = Item(file, u"Open", kPlayer, T_NEXT);
    Item(file, u"Mute", kPlayer, T_MUTE);
    Node* louder = Item(menu, u"Louder", kAudio, T_VOLUME);
    // Pushing the item adds 10 to its target, which is why the volume goes from 0 to 10 further
    // down.
    NodeSetInt(louder, UIBT_DELTA, 10);
    // The menu is given in the callback, so that the bar is already there when MakeWindow returns.
    Node* window = MakeWindow(CLASS_UIW_, nullptr, [&](Node* w) {
        NodeSetInt(w, UIWB_SOFTKEY, 0);
        NodeSet(w, UIMD_MENU, &menu, sizeof(menu));
    });
    host::HWND bar = AsNative(window)->MenuBar;
    ASSERT_NE(bar, nullptr);
    const auto buttons = host::ShellBarButtons(bar);
    ASSERT_GE(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].Command, MENU_BUTTON_FIRST_ID);
    EXPECT_EQ(buttons[0].Text, u"File");
    ASSERT_NE(buttons[0].Menu, nullptr);
    // The second button's id is two past the first, not one, so a button's place in the bar does
    // not give its command.
    EXPECT_EQ(buttons[1].Command, MENU_BUTTON_FIRST_ID + 2);
    EXPECT_EQ(buttons[1].Text, u"Louder");
    EXPECT_EQ(buttons[1].Menu, nullptr);   // a plain button
    const auto sub = ReadMenu(buttons[0].Menu);
    ASSERT_EQ(sub.size(), 2u);
    EXPECT_EQ(sub[0].Text, u"Open");
    // The plain button's command and a sub-menu item's command push their items.
    Target(kAudio)->Volume = 0;
    host::SendMessageW(WindowHandle(window), host::WM_COMMAND, host::WPARAM(MENU_BUTTON_FIRST_ID + 2), 0);
    EXPECT_EQ(Target(kAudio)->Volume, 10);
    Target(kPlayer)->Nexts = 0;
    // The id is read from the item rather than written out, as sub-menu items get theirs when the
    // bar is built. The message is sent, not posted, so its effect can be checked at once.
    host::SendMessageW(WindowHandle(window), host::WM_COMMAND, host::WPARAM(AsMenu(open)->CommandId), 0);
    EXPECT_EQ(Target(kPlayer)->Nexts, 1);
    // An unknown id that is the caption's OK box closes the window with OK.
    host::SendMessageW(WindowHandle(window), host::WM_COMMAND, 1, 0);
    EXPECT_EQ(AsWindow(window)->Result, UIWB_OK);
}

TEST_F(MenuTest, OpeningABarMenuRefreshesItsStates) {
    Node* file = Item(menu, u"&File");
    Node* mute = Item(file, u"Mute", kPlayer, T_MUTE);
    Node* window = MakeWindow(CLASS_UIW_, nullptr, [&](Node* w) {
        NodeSetInt(w, UIWB_SOFTKEY, 0);
        NodeSet(w, UIMD_MENU, &menu, sizeof(menu));
    });
    const auto buttons = host::ShellBarButtons(AsNative(window)->MenuBar);
    ASSERT_FALSE(buttons.empty());
    // Changed after the bar was built, so the check mark can only appear if opening the menu reads
    // the target again.
    Target(kPlayer)->Mute = 1;
    host::SendMessageW(WindowHandle(window), host::WM_INITMENUPOPUP, host::WPARAM(buttons[0].Menu), 0);
    auto items = ReadMenu(buttons[0].Menu);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].Checked);
    // Hidden now: it leaves the open menu.
    WidgetSetVisible(mute, 0);
    // The same native handle is used before and after, so the item must be taken out of the
    // existing menu and not left to a rebuilt one.
    host::SendMessageW(WindowHandle(window), host::WM_INITMENUPOPUP, host::WPARAM(buttons[0].Menu), 0);
    EXPECT_TRUE(ReadMenu(buttons[0].Menu).empty());
}

// Runs under the profile without the shell's menu bar, so the window has to hold its menu in a
// command bar of its own.
struct CommandBarTest : MenuTest {
    void SetUp() override { Start("desktop"); }
};

TEST_F(CommandBarTest, WithoutTheShellTheMenuIsACommandBarAndPenYMovesByItsHeight) {
    Node* file = Item(menu, u"&File");
    Item(file, u"Open", kPlayer, T_NEXT);
    Node* window = MakeWindow(CLASS_UIW_, nullptr, [&](Node* w) { NodeSet(w, UIMD_MENU, &menu, sizeof(menu)); });
    NativeWindowNode* n = AsNative(window);
    ASSERT_TRUE(n->CommandBar);
    ASSERT_GT(n->CommandBarHeight, 0);
    ASSERT_NE(n->PopupHandle, nullptr);
    // The command bar's menu keeps the & of the label, which the shell's buttons drop.
    EXPECT_EQ(ReadMenu(n->PopupHandle)[0].Text, u"&File");
    Node* leaf = FocusedLeaf(window);
    // The leaf is made large enough to lie under the tap, so that it receives the pen event.
    WidgetRect all{0, 0, 400, 400};
    WidgetSetRect(leaf, &all);
    host::POINT origin{0, 0};
    host::ClientToScreen(WindowHandle(window), &origin);
    // Scripted clicks are in screen coordinates. The tap lands 7 units below the command bar, and
    // the widget must see y 7, with the bar's height taken off.
    Script("click left " + std::to_string(origin.x + 5) + " " + std::to_string(origin.y + n->CommandBarHeight + 7));
    Pump();
    const auto downs = Events(WEVENT_PENDOWN);
    ASSERT_FALSE(downs.empty());
    EXPECT_EQ(downs[0].Y, 7);
}

// The bar made again (as a mode's change does) numbers its items afresh: the enumeration items
// made for it take no id an item kept from the first bar holds, so opening a menu, which makes
// them again and takes the old ones out of the native menu by id, takes out only those.
TEST_F(CommandBarTest, ABarMadeAgainKeepsEachItemOnceWhenAMenuOpens) {
    Node* file = Item(menu, u"&File");
    Item(file, u"Open", kPlayer, T_NEXT);
    Item(file, u"Mute", kPlayer, T_MUTE);
    Node* view = Item(menu, u"&View");
    Node* repeat = Item(view, u"Repeat");
    EnumItem(repeat, kPlayer, T_REPEAT);
    Node* window = MakeWindow(CLASS_UIW_, nullptr, [&](Node* w) { NodeSet(w, UIMD_MENU, &menu, sizeof(menu)); });
    ASSERT_TRUE(AsNative(window)->CommandBar);
    // Makes the bar a second time, while the items still hold the ids of the first one.
    WindowUpdateMenuBar(window);
    const auto expected = [] {
        return std::vector<std::u16string>{u"&File", u"Open", u"Mute", u"&View", u"Repeat", u"off", u"all", u"track"};
    };
    // Flattens the menu tree with each item ahead of its sub-items, so a doubled or missing entry
    // shows up at its place. The local name hides the fixture's text table.
    const auto texts = [&] {
        std::vector<std::u16string> out;
        // A lambda cannot name itself, so it is passed in as self. The return type is spelled out
        // because the recursive call needs it before it could be deduced.
        const auto walk = [&](const auto& self, const std::vector<NativeItem>& items) -> void {
            for (const NativeItem& item : items) {
                out.push_back(item.Text);
                self(self, item.Sub);
            }
        };
        walk(walk, ReadMenu(AsNative(window)->PopupHandle));
        return out;
    };
    ASSERT_EQ(texts(), expected());
    const auto bar = ReadMenu(AsNative(window)->PopupHandle);
    ASSERT_EQ(bar.size(), 2u);
    host::HMENU viewMenu = host::GetSubMenu(AsNative(window)->PopupHandle, 1);
    // The last argument is the place of the opened menu in its parent: 1 for View in the bar, and
    // 0 for Repeat inside View below.
    host::SendMessageW(WindowHandle(window), host::WM_INITMENUPOPUP, host::WPARAM(viewMenu), 1);
    EXPECT_EQ(texts(), expected());
    // Repeat's handle is fetched afresh from the View menu, after opening View has had its chance
    // to change the items.
    host::SendMessageW(WindowHandle(window), host::WM_INITMENUPOPUP, host::WPARAM(host::GetSubMenu(viewMenu, 0)), 0);
    EXPECT_EQ(texts(), expected());
}

}  // namespace
}  // namespace ctltest
