// Menus: the menu objects, and TrackPopupMenuEx driven by messages queued before it runs (its
// loop takes them in order), with an owner window that records what it is told.
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "display_test_support.h"
#include "host/device/device_profile.h"
#include "host/window/display.h"
#include "host/window/input_device.h"
#include "host/window/input_script.h"
#include "host/window/menu.h"
#include "host/window/menu_internal.h"
#include "host/window/window.h"
#include "host/window/window_internal.h"
#include "host/window/window_paint.h"

namespace host {
namespace {

constexpr UINT kMenuTestKeyDown = 0x0100;
constexpr UINT kMenuTestLButtonDown = 0x0201;
constexpr UINT kMenuTestLButtonUp = 0x0202;
constexpr UINT kMenuTestMouseMove = 0x0200;
constexpr WPARAM kMenuTestReturn = 0x0D, kMenuTestEscape = 0x1B, kMenuTestLeft = 0x25, kMenuTestUp = 0x26,
                 kMenuTestRight = 0x27, kMenuTestDown = 0x28;
// Posted to the owner: runs the test's action inside the menu's loop.
constexpr UINT kMenuTestAction = WM_APP + 1;

struct MenuOwnerLog {
    std::vector<std::pair<WPARAM, LPARAM>> InitPopups;
    std::vector<WPARAM> Commands;
    std::vector<UINT> Input;  // key and pointer messages that reached the owner
    std::function<void()> Action;
    std::function<void()> OnPress;  // run (once) at the owner's next left-button press
};
MenuOwnerLog g_menuOwner;

LRESULT MenuOwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITMENUPOPUP)
        g_menuOwner.InitPopups.emplace_back(wParam, lParam);
    if (message == WM_COMMAND)
        g_menuOwner.Commands.push_back(wParam);
    if ((message >= 0x0100 && message <= 0x0109) || (message >= 0x0200 && message <= 0x020D))
        g_menuOwner.Input.push_back(message);
    if (message == kMenuTestAction && g_menuOwner.Action)
        g_menuOwner.Action();
    if (message == kMenuTestLButtonDown && g_menuOwner.OnPress)
        std::exchange(g_menuOwner.OnPress, nullptr)();
    return DefWindowProcW(window, message, wParam, lParam);
}

LPARAM MenuPoint(int x, int y) { return LPARAM((x & 0xFFFF) | ((y & 0xFFFF) << 16)); }

// The open menu window (the innermost when several are open).
HWND MenuWindow() { return FindWindowW(kMenuWindowClass, nullptr); }

RECT MenuRectOf(HWND window)
{
    RECT r{};
    GetWindowRect(window, &r);
    return r;
}

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool registered = [] {
            const WNDCLASSW wc{MenuOwnerProc, u"MenuOwnerTest"};
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        DisplayModelReset();
        g_menuOwner = MenuOwnerLog{};
        Owner = CreateWindowExW(0, u"MenuOwnerTest", nullptr, WS_VISIBLE, 0, 0, 240, 320,
                                nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(Owner);
        // A: 1, separator, B: 2 (greyed), C: 3 (checked), Sub -> {D: 4, E: 5}
        Sub = CreatePopupMenu();
        ASSERT_TRUE(InsertMenuW(Sub, UINT(-1), MF_BYPOSITION, 4, u"&D"));
        ASSERT_TRUE(InsertMenuW(Sub, UINT(-1), MF_BYPOSITION, 5, u"E\tCtrl+E"));
        Menu = CreatePopupMenu();
        ASSERT_TRUE(InsertMenuW(Menu, UINT(-1), MF_BYPOSITION, 1, u"&Alpha"));
        ASSERT_TRUE(InsertMenuW(Menu, UINT(-1), MF_BYPOSITION | MF_SEPARATOR, 0, nullptr));
        ASSERT_TRUE(InsertMenuW(Menu, UINT(-1), MF_BYPOSITION | MF_GRAYED, 2, u"Beta"));
        ASSERT_TRUE(InsertMenuW(Menu, UINT(-1), MF_BYPOSITION | MF_CHECKED, 3, u"Gamma"));
        ASSERT_TRUE(InsertMenuW(Menu, UINT(-1), MF_BYPOSITION | MF_POPUP, UINT_PTR(Sub), u"Sub"));
    }
    void TearDown() override
    {
        if (Menu)
            DestroyMenu(Menu);
        if (IsWindow(Owner))
            DestroyWindow(Owner);
        MSG msg;
        while (PeekMessageW(&msg, PM_REMOVE)) {
        }
        DeviceProfileSetForTest(nullptr);
        DisplayModelReset();
    }

    void Key(WPARAM vk) { PostMessageW(Owner, kMenuTestKeyDown, vk, 1); }
    void Keys(std::initializer_list<WPARAM> keys)
    {
        for (WPARAM k : keys)
            Key(k);
    }
    // Queues the action to run inside the loop (after what was queued before).
    void Then(std::function<void()> action)
    {
        g_menuOwner.Action = std::move(action);
        PostMessageW(Owner, kMenuTestAction, 0, 0);
    }
    BOOL Track(UINT flags = TPM_RETURNCMD, int x = 20, int y = 30, const TPMPARAMS* p = nullptr)
    {
        return TrackPopupMenuEx(Menu, flags, x, y, Owner, p);
    }

    HWND Owner = nullptr;
    HMENU Menu = nullptr;
    HMENU Sub = nullptr;
};

TEST(MenuObjects, ItemsByPositionAndCommandAndTheirStates)
{
    HMENU bar = CreateMenu();
    HMENU pop = CreatePopupMenu();
    ASSERT_TRUE(InsertMenuW(pop, 0, MF_BYPOSITION, 11, u"Eleven"));
    ASSERT_TRUE(InsertMenuW(bar, 0, MF_BYPOSITION, 10, u"Ten"));
    ASSERT_TRUE(InsertMenuW(bar, UINT(-1), MF_BYPOSITION | MF_POPUP, UINT_PTR(pop), u"Pop"));
    // By command: before the item with id 11, inside the sub-menu.
    ASSERT_TRUE(InsertMenuW(bar, 11, MF_BYCOMMAND, 12, u"Twelve"));
    EXPECT_EQ(GetMenuItemCount(bar), 2);
    ASSERT_EQ(GetSubMenu(bar, 1), pop);
    EXPECT_EQ(GetMenuItemCount(pop), 2);
    EXPECT_FALSE(InsertMenuW(bar, 99, MF_BYCOMMAND, 13, u"x"));

    // Enable and check by command (found in the sub-menu), answering the state before.
    EXPECT_EQ(EnableMenuItem(bar, 11, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(EnableMenuItem(bar, 11, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(EnableMenuItem(bar, 11, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(CheckMenuItem(pop, 0, MF_BYPOSITION | MF_CHECKED), MF_UNCHECKED);
    EXPECT_EQ(CheckMenuItem(bar, 12, MF_BYCOMMAND | MF_UNCHECKED), MF_CHECKED);
    EXPECT_EQ(EnableMenuItem(bar, 77, MF_BYCOMMAND | MF_GRAYED), DWORD(-1));

    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STATE | MIIM_ID | MIIM_TYPE | MIIM_DATA | MIIM_SUBMENU;
    char16_t text[4];
    info.dwTypeData = text;
    info.cch = 4;
    ASSERT_TRUE(GetMenuItemInfoW(pop, 1, TRUE, &info));
    EXPECT_EQ(info.wID, 11u);
    EXPECT_EQ(info.fState, MFS_GRAYED);
    EXPECT_EQ(std::u16string(text), u"Ele");  // cut to the room
    EXPECT_EQ(info.cch, 3u);
    EXPECT_EQ(info.hSubMenu, nullptr);

    // Setting data and state; a separator by MIIM_TYPE.
    MENUITEMINFOW set{};
    set.cbSize = sizeof(set);
    set.fMask = MIIM_DATA | MIIM_STATE;
    set.dwItemData = 0xABCD;
    set.fState = MFS_CHECKED;
    ASSERT_TRUE(SetMenuItemInfoW(bar, 11, FALSE, &set));
    MENUITEMINFOW got{};
    got.cbSize = sizeof(got);
    got.fMask = MIIM_DATA | MIIM_STATE;
    ASSERT_TRUE(GetMenuItemInfoW(pop, 1, TRUE, &got));
    EXPECT_EQ(got.dwItemData, 0xABCDu);
    EXPECT_EQ(got.fState, MFS_CHECKED);
    MENUITEMINFOW wrongSize = set;
    wrongSize.cbSize = 8;
    EXPECT_FALSE(SetMenuItemInfoW(bar, 11, FALSE, &wrongSize));

    // InsertMenuItemW: a string item with id, data and state, a separator, a pop-up item.
    HMENU more = CreatePopupMenu();
    char16_t itemText[] = u"Added";
    MENUITEMINFOW add{};
    add.cbSize = sizeof(add);
    add.fMask = MIIM_TYPE | MIIM_ID | MIIM_DATA | MIIM_STATE;
    add.fType = MFT_STRING;
    add.dwTypeData = itemText;
    add.wID = 20;
    add.dwItemData = 77;
    add.fState = MFS_GRAYED;
    ASSERT_TRUE(InsertMenuItemW(bar, 0, TRUE, &add));
    MENUITEMINFOW separator{};
    separator.cbSize = sizeof(separator);
    separator.fMask = MIIM_TYPE;
    separator.fType = MFT_SEPARATOR;
    ASSERT_TRUE(InsertMenuItemW(bar, 20, FALSE, &separator));  // before the item with id 20
    MENUITEMINFOW popup{};
    popup.cbSize = sizeof(popup);
    popup.fMask = MIIM_SUBMENU | MIIM_TYPE;
    popup.dwTypeData = itemText;
    popup.hSubMenu = more;
    ASSERT_TRUE(InsertMenuItemW(bar, UINT(-1), TRUE, &popup));
    EXPECT_EQ(GetMenuItemCount(bar), 5);
    EXPECT_EQ(GetSubMenu(bar, 4), more);
    MENUITEMINFOW read{};
    read.cbSize = sizeof(read);
    read.fMask = MIIM_TYPE | MIIM_ID | MIIM_DATA | MIIM_STATE;
    ASSERT_TRUE(GetMenuItemInfoW(bar, 0, TRUE, &read));
    EXPECT_EQ(read.fType, MFT_SEPARATOR);
    ASSERT_TRUE(GetMenuItemInfoW(bar, 20, FALSE, &read));
    EXPECT_EQ(read.fState, MFS_GRAYED);
    EXPECT_EQ(read.dwItemData, 77u);
    EXPECT_EQ(read.cch, 5u);  // the text's length without a buffer
    ASSERT_TRUE(DeleteMenu(bar, 0, MF_BYPOSITION));
    ASSERT_TRUE(DeleteMenu(bar, 20, MF_BYCOMMAND));
    ASSERT_TRUE(DeleteMenu(bar, 2, MF_BYPOSITION));
    EXPECT_EQ(GetMenuItemCount(more), -1);

    // Deleting the pop-up item destroys its sub-menu.
    ASSERT_TRUE(DeleteMenu(bar, 1, MF_BYPOSITION));
    EXPECT_EQ(GetMenuItemCount(pop), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
    EXPECT_EQ(GetMenuItemCount(bar), 1);
    ASSERT_TRUE(DestroyMenu(bar));
    EXPECT_FALSE(DestroyMenu(bar));
}

TEST(MenuObjects, SubMenusFormATree)
{
    HMENU a = CreatePopupMenu();
    HMENU b = CreatePopupMenu();
    HMENU c = CreatePopupMenu();
    ASSERT_TRUE(InsertMenuW(a, 0, MF_BYPOSITION | MF_POPUP, UINT_PTR(b), u"b"));
    // A menu cannot open itself or an ancestor, nor hang from two items.
    EXPECT_FALSE(InsertMenuW(b, 0, MF_BYPOSITION | MF_POPUP, UINT_PTR(a), u"a"));
    EXPECT_FALSE(InsertMenuW(b, 0, MF_BYPOSITION | MF_POPUP, UINT_PTR(b), u"b"));
    EXPECT_FALSE(InsertMenuW(c, 0, MF_BYPOSITION | MF_POPUP, UINT_PTR(b), u"b"));
    // A menu bar is no sub-menu.
    HMENU bar = CreateMenu();
    EXPECT_FALSE(InsertMenuW(c, 0, MF_BYPOSITION | MF_POPUP, UINT_PTR(bar), u"bar"));
    // Replacing a sub-menu through SetMenuItemInfoW destroys the one before.
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_SUBMENU;
    info.hSubMenu = c;
    ASSERT_TRUE(SetMenuItemInfoW(a, 0, TRUE, &info));
    EXPECT_EQ(GetMenuItemCount(b), -1);
    EXPECT_EQ(GetSubMenu(a, 0), c);
    // Destroying an owned sub-menu leaves its item opening nothing.
    ASSERT_TRUE(DestroyMenu(c));
    EXPECT_EQ(GetSubMenu(a, 0), nullptr);
    EXPECT_EQ(GetMenuItemCount(a), 1);
    // Overlong texts are refused.
    const std::u16string huge(kMenuMostText + 1, u'x');
    EXPECT_FALSE(InsertMenuW(a, 0, MF_BYPOSITION, 1, huge.c_str()));
    DestroyMenu(a);
    DestroyMenu(bar);
}

TEST(MenuObjects, LabelsMarkTheUnderlineAndTheRightPart)
{
    struct Case {
        const char16_t* Text;
        const char16_t* Left;
        const char16_t* Right;
        int Underline;
    };
    const Case cases[] = {
        {u"&File", u"File", u"", 0},
        {u"Save &As\tCtrl+S", u"Save As", u"Ctrl+S", 5},
        {u"A&&B", u"A&B", u"", -1},
        {u"&&&x", u"&x", u"", 1},
        {u"end&", u"end", u"", -1},
        {u"\tRight", u"", u"Right", -1},
    };
    for (const Case& c : cases) {
        const MenuLabel label = MenuLabelOf(c.Text);
        EXPECT_EQ(label.Left, c.Left);
        EXPECT_EQ(label.Right, c.Right);
        EXPECT_EQ(label.Underline, c.Underline);
    }
}

TEST_F(MenuTest, KeysMoveSkipOpenAndChoose)
{
    struct Case {
        std::vector<WPARAM> Keys;
        BOOL Chosen;
    };
    const Case cases[] = {
        {{kMenuTestDown, kMenuTestReturn}, 1},
        {{kMenuTestDown, kMenuTestDown, kMenuTestReturn}, 3},  // the separator and the greyed item are skipped
        {{kMenuTestDown, kMenuTestDown, kMenuTestDown, kMenuTestDown, kMenuTestReturn}, 1},  // wraps round
        {{kMenuTestUp, kMenuTestReturn, kMenuTestReturn}, 4},  // Enter opens the sub-menu on its first item
        {{kMenuTestUp, kMenuTestRight, kMenuTestDown, kMenuTestReturn}, 5},
        {{kMenuTestUp, kMenuTestRight, kMenuTestLeft, kMenuTestUp, kMenuTestReturn}, 3},
        {{kMenuTestUp, kMenuTestRight, kMenuTestEscape, kMenuTestDown, kMenuTestReturn}, 1},  // Escape closes one level
        {{kMenuTestUp, kMenuTestRight, kMenuTestEscape, kMenuTestEscape}, 0},
        {{kMenuTestEscape}, 0},
    };
    for (const Case& c : cases) {
        for (WPARAM k : c.Keys)
            Key(k);
        EXPECT_EQ(Track(), c.Chosen);
        EXPECT_EQ(MenuWindow(), nullptr);  // every level has gone
        EXPECT_TRUE(g_menuOwner.Input.empty());  // the keys went to the menu only
    }
}

// The underlined letter ("&") of an item is its key, in either case of the letter; a key that
// underlines nothing does nothing.
TEST_F(MenuTest, AnUnderlinedLetterChoosesItsItem)
{
    struct Case {
        std::vector<WPARAM> Keys;
        BOOL Chosen;
    };
    const Case cases[] = {
        {{'A'}, 1},
        {{kMenuTestUp, kMenuTestRight, 'D'}, 4},       // in the open sub-menu
        {{'Z', kMenuTestDown, kMenuTestReturn}, 1},    // nothing underlined: no choice, no move
        {{'G', kMenuTestEscape}, 0},                   // "Gamma" has no underline
    };
    for (const Case& c : cases) {
        // Two Escapes after the keys end a menu the keys left open.
        for (WPARAM k : c.Keys)
            Key(k);
        Keys({kMenuTestEscape, kMenuTestEscape});
        EXPECT_EQ(Track(), c.Chosen);
        EXPECT_EQ(MenuWindow(), nullptr);
        MSG left;
        while (PeekMessageW(&left, PM_REMOVE)) {
        }
    }
}

// Where several items underline the same letter, the key steps through them and Enter chooses.
TEST(MenuMnemonics, ALetterSharedByItemsStepsThroughThem)
{
    static const bool registered = [] {
        const WNDCLASSW wc{MenuOwnerProc, u"MenuMnemonicOwner"};
        return RegisterClassW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    DisplayModelReset();
    g_menuOwner = MenuOwnerLog{};
    HWND owner = CreateWindowExW(0, u"MenuMnemonicOwner", nullptr, WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_TRUE(owner);
    HMENU menu = CreatePopupMenu();
    ASSERT_TRUE(InsertMenuW(menu, UINT(-1), MF_BYPOSITION, 1, u"&Save"));
    ASSERT_TRUE(InsertMenuW(menu, UINT(-1), MF_BYPOSITION, 2, u"&Open"));
    ASSERT_TRUE(InsertMenuW(menu, UINT(-1), MF_BYPOSITION, 3, u"&stop"));
    for (const auto& [presses, chosen] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{3, 1}}) {
        for (int i = 0; i < presses; ++i)
            PostMessageW(owner, kMenuTestKeyDown, 'S', 1);
        // Enter chooses what the letter selected; the Escape ends a menu left open.
        for (WPARAM key : {kMenuTestReturn, kMenuTestEscape})
            PostMessageW(owner, kMenuTestKeyDown, key, 1);
        EXPECT_EQ(TrackPopupMenuEx(menu, TPM_RETURNCMD, 20, 30, owner, nullptr), chosen) << presses;
        MSG left;
        while (PeekMessageW(&left, PM_REMOVE)) {
        }
    }
    DestroyMenu(menu);
    DestroyWindow(owner);
    MSG msg;
    while (PeekMessageW(&msg, PM_REMOVE)) {
    }
    DisplayModelReset();
}

TEST_F(MenuTest, EveryMenuThatOpensIsAnnouncedUnlessNoNotify)
{
    Keys({kMenuTestUp, kMenuTestRight, kMenuTestEscape, kMenuTestEscape});
    EXPECT_EQ(Track(), 0);
    ASSERT_EQ(g_menuOwner.InitPopups.size(), 2u);
    EXPECT_EQ(g_menuOwner.InitPopups[0], std::make_pair(WPARAM(Menu), LPARAM(0)));
    EXPECT_EQ(g_menuOwner.InitPopups[1], std::make_pair(WPARAM(Sub), LPARAM(4)));

    g_menuOwner.InitPopups.clear();
    Keys({kMenuTestUp, kMenuTestRight, kMenuTestEscape, kMenuTestEscape});
    EXPECT_EQ(Track(TPM_RETURNCMD | TPM_NONOTIFY), 0);
    EXPECT_TRUE(g_menuOwner.InitPopups.empty());
}

TEST_F(MenuTest, WithoutReturnCmdTheChoiceIsPostedAsACommand)
{
    Keys({kMenuTestDown, kMenuTestReturn});
    EXPECT_EQ(Track(0), TRUE);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, Owner);
    EXPECT_EQ(msg.message, UINT(WM_COMMAND));
    EXPECT_EQ(msg.wParam, 1u);

    Key(kMenuTestEscape);
    EXPECT_EQ(Track(0), FALSE);
    // What the closed menu uncovered is painted again; no command comes.
    while (PeekMessageW(&msg, PM_REMOVE))
        EXPECT_EQ(msg.message, UINT(WM_PAINT)) << std::hex << msg.message;
}

TEST_F(MenuTest, TheMenuIsATopmostMnuWindowOwnedByTheOwner)
{
    HWND seen = nullptr;
    LONG_PTR exStyle = 0;
    HWND top = nullptr;
    Then([&] {
        seen = MenuWindow();
        exStyle = GetWindowLongW(seen, GWL_EXSTYLE);
        top = GetWindow(Owner, GW_HWNDFIRST);
        SendMessageW(seen, WM_CANCELMODE, 0, 0);
    });
    EXPECT_EQ(Track(), 0);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(exStyle & WS_EX_TOPMOST);
    EXPECT_EQ(top, seen);
    EXPECT_FALSE(IsWindow(seen));
}

TEST_F(MenuTest, ThePointerChoosesOnReleaseAfterAPressInside)
{
    // The menu's top-left corner is the point; the first item starts below the 1-pixel frame.
    POINT inAlpha{20 + 30, 30 + 4};
    ScreenToClient(Owner, &inAlpha);
    PostMessageW(Owner, kMenuTestMouseMove, 0, MenuPoint(inAlpha.x, inAlpha.y));
    PostMessageW(Owner, kMenuTestLButtonDown, 1, MenuPoint(inAlpha.x, inAlpha.y));
    PostMessageW(Owner, kMenuTestLButtonUp, 0, MenuPoint(inAlpha.x, inAlpha.y));
    EXPECT_EQ(Track(), 1);

    // A release alone (the one of the press that opened the menu) chooses nothing.
    PostMessageW(Owner, kMenuTestLButtonUp, 0, MenuPoint(inAlpha.x, inAlpha.y));
    Key(kMenuTestEscape);
    EXPECT_EQ(Track(), 0);
    EXPECT_TRUE(g_menuOwner.Input.empty());
}

// An open item's rectangle (found through the menu its window shows) is where the pointer
// chooses it; menus that do not show and items past the end have none.
TEST_F(MenuTest, AnOpenItemsScreenRectangleIsWhereThePointerChoosesIt)
{
    RECT r{};
    EXPECT_FALSE(GetMenuItemRect(nullptr, Menu, 0, &r));  // not open yet
    EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
    HMENU shown = nullptr;
    RECT frame{}, alpha{}, gamma{};
    BOOL found[2] = {};
    BOOL refused[4] = {TRUE, TRUE, TRUE, TRUE};
    Then([&] {
        const HWND window = MenuWindow();
        shown = HMENU(SendMessageW(window, MN_GETHMENU, 0, 0));
        frame = MenuRectOf(window);
        found[0] = GetMenuItemRect(nullptr, shown, 0, &alpha);
        found[1] = GetMenuItemRect(window, shown, 3, &gamma);
        refused[0] = GetMenuItemRect(nullptr, shown, 5, &r);   // five items
        refused[1] = GetMenuItemRect(Owner, shown, 0, &r);     // not the menu's window
        refused[2] = GetMenuItemRect(nullptr, Sub, 0, &r);     // closed
        refused[3] = GetMenuItemRect(nullptr, shown, 0, nullptr);
        POINT at{(gamma.left + gamma.right) / 2, (gamma.top + gamma.bottom) / 2};
        ScreenToClient(Owner, &at);
        PostMessageW(Owner, kMenuTestMouseMove, 0, MenuPoint(at.x, at.y));
        PostMessageW(Owner, kMenuTestLButtonDown, 1, MenuPoint(at.x, at.y));
        PostMessageW(Owner, kMenuTestLButtonUp, 0, MenuPoint(at.x, at.y));
    });
    EXPECT_EQ(Track(), 3);
    EXPECT_EQ(shown, Menu);
    EXPECT_TRUE(found[0]);
    EXPECT_TRUE(found[1]);
    for (BOOL b : refused)
        EXPECT_FALSE(b);
    // Inside the 1-pixel frame, the first item at the top, Gamma below Alpha, the separator
    // and Beta.
    EXPECT_EQ(alpha.left, frame.left + 1);
    EXPECT_EQ(alpha.right, frame.right - 1);
    EXPECT_EQ(alpha.top, frame.top + 1);
    EXPECT_GT(alpha.bottom, alpha.top);
    EXPECT_EQ(gamma.left, alpha.left);
    EXPECT_GT(gamma.top, alpha.bottom + (alpha.bottom - alpha.top));
    EXPECT_EQ(gamma.bottom - gamma.top, alpha.bottom - alpha.top);
    EXPECT_FALSE(GetMenuItemRect(nullptr, Menu, 0, &r));  // closed again
}

// A menu opened by a pen-down (as a skin's menu bar opens its menus) stays open when that
// tap's pen moves and comes up outside it: the next tap chooses an item inside, or outside
// closes the menu. The pen is the device's, through the input script.
TEST_F(MenuTest, AMenuOpenedAtAPenDownOutlivesThatTapAndTheNextTapOutsideClosesIt)
{
    struct Case {
        const char* NextTap;
        BOOL Chosen;
    };
    // The menu's top-left corner is at (20, 30); Alpha is its first item.
    const Case cases[] = {{"click left 50 34", 1}, {"click left 200 300", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.NextTap);
        BOOL chosen = -1;
        HWND window = nullptr;
        std::string error;
        g_menuOwner.Action = [&] {
            window = MenuWindow();
            // The tap's own pen, still down, drags off and comes up outside the menu; then
            // the next tap.
            EXPECT_TRUE(InputScriptRun(std::string("move 150 250\nmove 160 260\nup left 160 260\n") +
                                           c.NextTap,
                                       &error))
                << error;
        };
        g_menuOwner.OnPress = [&] {
            PostMessageW(Owner, kMenuTestAction, 0, 0);
            chosen = Track();
        };
        ASSERT_TRUE(InputScriptRun("down left 10 10", &error)) << error;
        MSG msg;
        for (int n = 0; n < 100 && PeekMessageW(&msg, PM_REMOVE); ++n)
            DispatchMessageW(&msg);
        EXPECT_EQ(chosen, c.Chosen);
        EXPECT_TRUE(window);
        EXPECT_FALSE(IsWindow(window));
        ReleaseCapture();
        InputScriptEnd();
        InputReset();
    }
}

TEST_F(MenuTest, APressOutsideCancelsAndIsEaten)
{
    PostMessageW(Owner, kMenuTestLButtonDown, 1, MenuPoint(200, 300));
    PostMessageW(Owner, kMenuTestLButtonUp, 0, MenuPoint(200, 300));
    EXPECT_EQ(Track(), 0);
    // The release after it is no longer the menu's.
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, PM_REMOVE));
    EXPECT_EQ(msg.message, kMenuTestLButtonUp);
    EXPECT_TRUE(g_menuOwner.Input.empty());
}

TEST_F(MenuTest, OtherMessagesAreDispatchedAndNestedTrackingIsRefused)
{
    BOOL nested = TRUE;
    DWORD error = 0;
    Then([&] {
        nested = TrackPopupMenuEx(Menu, TPM_RETURNCMD, 0, 0, Owner, nullptr);
        error = GetLastError();
        PostMessageW(Owner, kMenuTestKeyDown, kMenuTestEscape, 1);
    });
    EXPECT_EQ(Track(), 0);
    EXPECT_EQ(nested, FALSE);
    EXPECT_EQ(error, ERROR_POPUP_ALREADY_ACTIVE);
}

TEST_F(MenuTest, TheOwnerGoingOrAQuitEndTheLoop)
{
    Then([&] { DestroyWindow(Owner); });
    EXPECT_EQ(Track(), 0);
    EXPECT_EQ(MenuWindow(), nullptr);

    Owner = CreateWindowExW(0, u"MenuOwnerTest", nullptr, WS_VISIBLE, 0, 0, 240, 320, nullptr,
                            nullptr, nullptr, nullptr);
    PostQuitMessage(7);
    EXPECT_EQ(Track(), 0);
    MSG msg;
    EXPECT_FALSE(GetMessageW(&msg));  // the quit is there again for the loop outside
    EXPECT_EQ(msg.wParam, 7u);
}

TEST_F(MenuTest, BadArgumentsFailAtOnce)
{
    EXPECT_FALSE(TrackPopupMenuEx(nullptr, 0, 0, 0, Owner, nullptr));
    EXPECT_FALSE(TrackPopupMenuEx(Menu, 0, 0, 0, nullptr, nullptr));
    TPMPARAMS bad{4, {}};
    EXPECT_FALSE(TrackPopupMenuEx(Menu, 0, 0, 0, Owner, &bad));
    HMENU empty = CreatePopupMenu();
    EXPECT_FALSE(TrackPopupMenuEx(empty, TPM_RETURNCMD, 0, 0, Owner, nullptr));
    DestroyMenu(empty);
    EXPECT_EQ(MenuWindow(), nullptr);
}

// Where the menu goes for flags, point and excluded area, as a relation of its window
// rectangle r to the point (px, py) and the excluded area.
TEST_F(MenuTest, AlignmentsScreenEdgesAndExclusion)
{
    display_test::UseProfile("ppc420");  // 240 x 320
    struct Case {
        UINT Flags;
        int X, Y;
        RECT Exclude;  // empty: none
        const char* Expect;  // which edges must equal what
    };
    const Case cases[] = {
        {0, 50, 60, {}, "left=x top=y"},
        {TPM_RIGHTALIGN, 200, 60, {}, "right=x top=y"},
        {TPM_CENTERALIGN | TPM_VCENTERALIGN, 120, 160, {}, "centre=x middle=y"},
        {TPM_BOTTOMALIGN, 50, 300, {}, "left=x bottom=y"},
        {0, 235, 315, {}, "right=screen bottom=screen"},
        {0, 50, 60, {40, 50, 100, 80}, "left=exright top=y"},
        {TPM_VERTICAL, 50, 60, {40, 50, 100, 80}, "left=x top=exbottom"},
        {0, 50, 60, {0, 50, 239, 80}, "left=x top=exbottom"},  // no room beside it
    };
    for (const Case& c : cases) {
        RECT r{};
        Then([&] {
            r = MenuRectOf(MenuWindow());
            SendMessageW(MenuWindow(), WM_CANCELMODE, 0, 0);
        });
        TPMPARAMS params{sizeof(TPMPARAMS), c.Exclude};
        const bool exclude = c.Exclude.right > c.Exclude.left;
        EXPECT_EQ(Track(TPM_RETURNCMD | c.Flags, c.X, c.Y, exclude ? &params : nullptr), 0);
        const std::string expect = c.Expect;
        SCOPED_TRACE(expect);
        ASSERT_GT(r.right - r.left, 20);
        if (expect.find("left=x") != std::string::npos) {
            EXPECT_EQ(r.left, c.X);
        }
        if (expect.find("right=x") != std::string::npos) {
            EXPECT_EQ(r.right, c.X);
        }
        if (expect.find("centre=x") != std::string::npos) {
            EXPECT_LE(std::abs((r.left + r.right) / 2 - c.X), 1);
        }
        if (expect.find("top=y") != std::string::npos) {
            EXPECT_EQ(r.top, c.Y);
        }
        if (expect.find("bottom=y") != std::string::npos) {
            EXPECT_EQ(r.bottom, c.Y);
        }
        if (expect.find("middle=y") != std::string::npos) {
            EXPECT_LE(std::abs((r.top + r.bottom) / 2 - c.Y), 1);
        }
        if (expect.find("right=screen") != std::string::npos) {
            EXPECT_EQ(r.right, 240);
        }
        if (expect.find("bottom=screen") != std::string::npos) {
            EXPECT_EQ(r.bottom, 320);
        }
        if (expect.find("left=exright") != std::string::npos) {
            EXPECT_EQ(r.left, c.Exclude.right);
        }
        if (expect.find("top=exbottom") != std::string::npos) {
            EXPECT_EQ(r.top, c.Exclude.bottom);
        }
    }
}

// The pixels of a one-item menu showing text, row by row.
std::vector<std::vector<COLORREF>> DrawnMenu(HWND owner, const char16_t* text)
{
    HMENU menu = CreatePopupMenu();
    InsertMenuW(menu, 0, MF_BYPOSITION, 1, text);
    std::vector<std::vector<COLORREF>> rows;
    g_menuOwner.Action = [&] {
        const RECT r = MenuRectOf(MenuWindow());
        HDC screen = GetDC(nullptr);
        for (LONG y = r.top; y < r.bottom; ++y) {
            rows.emplace_back();
            for (LONG x = r.left; x < r.right; ++x)
                rows.back().push_back(GetPixel(screen, x, y));
        }
        ReleaseDC(nullptr, screen);
        SendMessageW(MenuWindow(), WM_CANCELMODE, 0, 0);
    };
    PostMessageW(owner, kMenuTestAction, 0, 0);
    TrackPopupMenuEx(menu, TPM_RETURNCMD, 20, 30, owner, nullptr);
    DestroyMenu(menu);
    return rows;
}

TEST_F(MenuTest, AnAmpersandUnderlinesTheNextCharacterOnly)
{
    const auto plain = DrawnMenu(Owner, u"ab");
    const auto marked = DrawnMenu(Owner, u"&ab");
    ASSERT_EQ(plain.size(), marked.size());
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(plain[0].size(), marked[0].size());
    std::vector<int> rows;
    int columns = 0;
    for (size_t y = 0; y < plain.size(); ++y)
        for (size_t x = 0; x < plain[y].size(); ++x)
            if (plain[y][x] != marked[y][x]) {
                if (rows.empty() || rows.back() != int(y))
                    rows.push_back(int(y));
                ++columns;
            }
    // One line, as wide as the first letter at most.
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_GT(columns, 0);
    EXPECT_LT(columns, 13);
}

// The drawing on 16- and 32-bit screens: frame, face and the highlighted item.
TEST_F(MenuTest, TheHighlightIsDrawnOnTheScreen)
{
    for (ScreenFormat format : {SCREEN_RGB565, SCREEN_RGB8888}) {
        SCOPED_TRACE(int(format));
        display_test::UseProfile("ppc420", [&](DeviceProfile& p) { p.Format = format; });
        COLORREF frame = 0, faceBefore = 0, faceAfter = 0;
        RECT r{};
        int step = 0;
        Then([&] {
            HDC screen = GetDC(nullptr);
            if (step++ == 0) {
                r = MenuRectOf(MenuWindow());
                frame = GetPixel(screen, r.left, r.top);
                // The right end of the first item holds no text.
                faceBefore = GetPixel(screen, r.right - 3, r.top + 4);
                PostMessageW(Owner, kMenuTestKeyDown, kMenuTestDown, 1);
                PostMessageW(Owner, kMenuTestAction, 0, 0);
            } else {
                faceAfter = GetPixel(screen, r.right - 3, r.top + 4);
                PostMessageW(Owner, kMenuTestKeyDown, kMenuTestEscape, 1);
            }
            ReleaseDC(nullptr, screen);
        });
        EXPECT_EQ(Track(), 0);
        // 5:6:5 keeps the top bits of each component.
        const auto stored = [&](COLORREF c) {
            return format == SCREEN_RGB565 ? c & RGB(0xF8, 0xFC, 0xF8) : c;
        };
        EXPECT_EQ(frame, stored(RGB(0, 0, 0)));
        EXPECT_EQ(faceBefore, stored(RGB(255, 255, 255)));
        EXPECT_EQ(faceAfter, stored(RGB(0, 0, 128)));
    }
}

}  // namespace
}  // namespace host
