// The shells' bars and library models: the command bar, the shell's menu bar with its
// toolbar messages, sub-menu query, key override and soft keys, the card notifications, the
// tap-and-hold gesture, the recorded calls and the input panel, and the export tables.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "display_test_support.h"
#include "host/device/device_profile.h"
#include "host/device/flash_card.h"
#include "host/device/shell_notify.h"
#include "host/os/library.h"
#include "host/os/module.h"
#include "host/os/text.h"
#include "host/os/time.h"
#include "host/window/gdi.h"
#include "host/window/menu.h"
#include "host/window/shell_bar.h"
#include "host/window/window.h"
#include "host/window/window_paint.h"

namespace host {
namespace {

constexpr UINT kBarKeyDown = 0x0100;
constexpr UINT kBarKeyUp = 0x0101;
constexpr UINT kBarMouseMove = 0x0200;
constexpr UINT kBarLButtonDown = 0x0201;
constexpr UINT kBarLButtonUp = 0x0202;
constexpr UINT kBarHotKey = 0x0312;
constexpr WPARAM kBarVkReturn = 0x0D, kBarVkEscape = 0x1B, kBarVkDown = 0x28, kBarVkBack = 0x08;
constexpr UINT kBarRunAction = WM_APP + 2;

// LParam is kept raw, so for WM_FILECHANGEINFO it is a pointer that stays valid only until
// ShellCards::Notices frees the notice.
struct BarSeen {
    HWND Window;
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
};
std::vector<BarSeen> g_barSeen;
// Runs inside the window procedure when kBarRunAction is dispatched, which lets a test act while
// another call, such as a menu's tracking loop, has not yet returned. The lambdas capture test
// locals by reference, so it has to be emptied before the next test.
std::function<void()> g_barAction;

// Records only the messages the tests count, so painting and activation traffic cannot upset the
// expected sizes. WM_CLOSE is swallowed because DefWindowProcW would destroy the window, and the
// close box test goes on using Owner afterwards.
LRESULT BarOwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND || message == WM_INITMENUPOPUP || message == WM_CLOSE ||
        message == kBarHotKey || message == kBarKeyDown || message == kBarKeyUp ||
        message == WM_FILECHANGEINFO)
        g_barSeen.push_back(BarSeen{window, message, wParam, lParam});
    if (message == kBarRunAction && g_barAction)
        g_barAction();
    if (message == WM_CLOSE)
        return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

// The shift binds tighter than the bitwise or, so only the high part moves up: MakeLParam(1, 2)
// gives 0x20001.
LPARAM MakeLParam(UINT low, UINT high) { return LPARAM((low & 0xFFFF) | (high & 0xFFFF) << 16); }

// Packs a client position as mouse messages carry it. The masks keep a negative x out of the y
// half: At(-1, 5) gives 0x5FFFF, not a value with all upper bits set.
LPARAM At(LONG x, LONG y) { return LPARAM((x & 0xFFFF) | ((y & 0xFFFF) << 16)); }

RECT BarRectOf(HWND window)
{
    RECT r{};
    GetWindowRect(window, &r);
    return r;
}

// Two menu-bar resources of the test: two plain buttons, and a plain and a drop-down one;
// one that claims more buttons than it holds.
struct TwoButtons {
    // The head must come first with the buttons right behind it, since the resource is registered
    // as one block of sizeof(TwoButtons) bytes.
    MENUBAR_RESOURCE Head;
    MENUBAR_RESOURCE_BUTTON Buttons[2];
};
const TwoButtons kPlainPair{{2}, {{40120, 0, u"Left"}, {40122, 0, u"Right"}}};
// The middle value selects the kind of button: with 1 the bar makes a sub-menu for 40122, with 0
// the button 40120 has none.
const TwoButtons kWithDropDown{{2}, {{40120, 0, u"Done"}, {40122, 1, u"Menu"}}};
// Claims three buttons, but its entry below is registered with the size of the head alone, so
// creation must fail on the size instead of reading on.
const MENUBAR_RESOURCE kShort{3};
const ResourceEntry kBarResources[] = {
    {kMenuBarResourceType, 9110, &kPlainPair, sizeof(kPlainPair)},
    {kMenuBarResourceType, 9112, &kWithDropDown, sizeof(kWithDropDown)},
    {kMenuBarResourceType, 9199, &kShort, sizeof(kShort)},
};
// Registers during static initialisation, before a test can run. The comma operator makes the flag
// true whatever the call gives back.
const bool g_barResources = (RegisterResources(kBarResources, std::size(kBarResources)), true);

class ShellBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The static local registers the window class once for the whole process and keeps the
        // outcome; registering the same class name for each test would fail from the second one
        // on.
        static const bool registered = [] {
            const WNDCLASSW wc{BarOwnerProc, u"ShellBarOwner"};
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered && g_barResources);
        g_barSeen.clear();
        g_barAction = nullptr;
        // The list of recorded calls outlives a test, and RecordedCallsAndTheDialogSetUp expects
        // exactly four entries.
        ShellCallsClear();
    }
    void TearDown() override
    {
        // Some tests destroy Owner themselves, hence the check. The window goes while its profile
        // is still in force, and the queue is emptied afterwards so that the next test does not
        // receive leftovers.
        if (IsWindow(Owner))
            DestroyWindow(Owner);
        Drain();
        g_barAction = nullptr;
        DeviceProfileSetForTest(nullptr);
        DisplayModelReset();
    }
    // Takes edges and passes a size: {0, 26, 240, 294} becomes a window of 240 by 268 at y 26. A
    // failed assertion here leaves only this helper, not the calling test.
    void MakeOwner(RECT r)
    {
        Owner = CreateWindowExW(0, u"ShellBarOwner", nullptr, WS_VISIBLE, r.left, r.top,
                                r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr,
                                nullptr);
        ASSERT_TRUE(Owner);
    }
    // Dispatches what waits.
    static void Drain()
    {
        // Ends as soon as the queue is empty and never waits. Messages posted by the handlers it
        // runs are dispatched in the same loop.
        MSG msg;
        while (PeekMessageW(&msg, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    // Returns copies in order of arrival, so a result stays usable after g_barSeen is cleared.
    static std::vector<BarSeen> Of(UINT message)
    {
        std::vector<BarSeen> out;
        for (const BarSeen& s : g_barSeen)
            if (s.Message == message)
                out.push_back(s);
        return out;
    }
    // A tap in the middle of a button.
    static void Tap(HWND bar, const ShellBarButton& b)
    {
        // Button rectangles are in the bar's own coordinates, as mouse messages expect. Both
        // messages are sent, not posted, so the bar has dealt with them when Tap returns; on a
        // drop-down that means after its menu has closed.
        const LONG x = (b.Rect.left + b.Rect.right) / 2;
        const LONG y = (b.Rect.top + b.Rect.bottom) / 2;
        SendMessageW(bar, kBarLButtonDown, 1, At(x, y));
        SendMessageW(bar, kBarLButtonUp, 0, At(x, y));
    }
    // Needs Owner to exist already. An empty bar passes 0 as the resource.
    HWND MenuBar(DWORD flags, UINT resource)
    {
        SHMENUBARINFO info{};
        info.cbSize = sizeof(info);
        info.hwndParent = Owner;
        info.dwFlags = flags;
        info.nToolBarId = resource;
        EXPECT_TRUE(SHCreateMenuBar(&info));
        return info.hwndMB;
    }

    HWND Owner = nullptr;
};

TEST_F(ShellBarTest, BarHeightsFollowThePixelsPerInch)
{
    for (int dpi : {96, 192}) {
        // The profile is set before the windows are made, so each round builds its bars under its
        // own density.
        display_test::UseProfile("ppc420", [&](DeviceProfile& p) { p.Dpi = dpi; });
        MakeOwner(RECT{0, 0, 240, 320});
        HWND command = CommandBar_Create(nullptr, Owner, 1000);
        ASSERT_TRUE(command);
        // 24 pixels at 96 per inch, 48 at 192.
        EXPECT_EQ(CommandBar_Height(command), 24 * dpi / 96);
        const RECT c = BarRectOf(command);
        EXPECT_EQ(c.bottom - c.top, 24 * dpi / 96);
        EXPECT_EQ(c.right - c.left, 240);
        EXPECT_EQ(GetParent(command), Owner);
        EXPECT_EQ(GetWindowLongW(command, GWL_ID), 1000);

        HWND bar = MenuBar(SHCMBF_EMPTYBAR, 0);
        RECT work{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        const RECT m = BarRectOf(bar);
        // The work area is read after the bar exists. Their bottom edges agree, so the bar lies
        // inside the work area and does not shrink it.
        EXPECT_EQ(m.bottom, work.bottom);
        EXPECT_EQ(m.bottom - m.top, 26 * dpi / 96);
        // The command bar is a child of the window, while the menu bar is a separate window that
        // Owner owns. Both ties must take the bar down with Owner.
        EXPECT_EQ(GetWindow(bar, GW_OWNER), Owner);
        // Destroyed inside the loop because the next round overwrites Owner, and TearDown would
        // only see the last one.
        DestroyWindow(Owner);
        // The bars go with their window.
        EXPECT_FALSE(IsWindow(command));
        EXPECT_FALSE(IsWindow(bar));
    }
}

TEST_F(ShellBarTest, CommandBarDropDownsAnnounceTheirMenuAndPostTheChoice)
{
    display_test::UseProfile("desktop");
    MakeOwner(RECT{0, 0, 640, 480});
    HMENU file = CreatePopupMenu();
    InsertMenuW(file, 0, MF_BYPOSITION, 101, u"&Open");
    InsertMenuW(file, 1, MF_BYPOSITION, 102, u"E&xit");
    HMENU menu = CreateMenu();
    // The popup now belongs to menu, so the single DestroyMenu(menu) at the end frees file as
    // well.
    InsertMenuW(menu, 0, MF_BYPOSITION | MF_POPUP, UINT_PTR(file), u"&File");
    InsertMenuW(menu, 1, MF_BYPOSITION, 103, u"&Help");

    HWND bar = CommandBar_Create(nullptr, Owner, 1000);
    ASSERT_TRUE(CommandBar_InsertMenubarEx(bar, nullptr, menu, 0));
    ASSERT_TRUE(CommandBar_Show(bar, TRUE));
    ASSERT_TRUE(CommandBar_AddAdornments(bar, 0, 0));
    std::vector<ShellBarButton> buttons = ShellBarButtons(bar);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].Menu, file);
    // An item without a popup becomes a plain button that carries the item's own command.
    EXPECT_EQ(buttons[1].Command, 103);

    // The drop-down opens below the bar; Down, Down, Enter choose Exit.
    RECT menuRect{};
    // Runs while the menu is open, the only time its window can be found and measured. The first
    // Down selects Open, the second Exit, and Enter then yields 102.
    g_barAction = [&] {
        menuRect = BarRectOf(FindWindowW(kMenuWindowClass, nullptr));
        for (WPARAM k : {kBarVkDown, kBarVkDown, kBarVkReturn})
            PostMessageW(Owner, kBarKeyDown, k, 1);
    };
    // Must be queued before the tap: the tap does not return until the menu closes, and the keys
    // that close it come from this action.
    PostMessageW(Owner, kBarRunAction, 0, 0);
    Tap(bar, buttons[0]);
    EXPECT_EQ(menuRect.top, BarRectOf(bar).bottom);
    // The button's left edge is in bar coordinates and the menu's in screen coordinates. They can
    // be compared directly because Owner and its bar start at x 0.
    EXPECT_EQ(menuRect.left, buttons[0].Rect.left);
    // The menu's choice is posted, so it reaches Owner only here. The plain button further down
    // needs no Drain, as its command is sent during the tap.
    Drain();
    ASSERT_EQ(Of(WM_INITMENUPOPUP).size(), 1u);
    EXPECT_EQ(Of(WM_INITMENUPOPUP)[0].WParam, WPARAM(file));
    ASSERT_EQ(Of(WM_COMMAND).size(), 1u);
    EXPECT_EQ(Of(WM_COMMAND)[0].WParam, 102u);

    // A plain button: its command, with the bar as lParam.
    g_barSeen.clear();
    Tap(bar, buttons[1]);
    ASSERT_EQ(Of(WM_COMMAND).size(), 1u);
    EXPECT_EQ(Of(WM_COMMAND)[0].WParam, 103u);
    EXPECT_EQ(Of(WM_COMMAND)[0].LParam, reinterpret_cast<LPARAM>(bar));
    // A press on one button released over another does nothing.
    g_barSeen.clear();
    SendMessageW(bar, kBarLButtonDown, 1, At(buttons[1].Rect.left + 2, 5));
    // 30 pixels past the right edge of the last button, so the release no longer hits the button
    // that was pressed.
    SendMessageW(bar, kBarLButtonUp, 0, At(buttons[1].Rect.right + 30, 5));
    EXPECT_TRUE(g_barSeen.empty());

    // The close box at the right end.
    const RECT b = BarRectOf(bar);
    // Three pixels in from the right end, in bar coordinates. The press alone asks for the close;
    // no release is needed.
    SendMessageW(bar, kBarLButtonDown, 1, At(b.right - b.left - 3, 5));
    Drain();
    EXPECT_EQ(Of(WM_CLOSE).size(), 1u);

    // Inserting again replaces the buttons; hiding hides.
    HMENU other = CreateMenu();
    InsertMenuW(other, 0, MF_BYPOSITION, 104, u"One");
    ASSERT_TRUE(CommandBar_InsertMenubarEx(bar, nullptr, other, 0));
    EXPECT_EQ(ShellBarButtons(bar).size(), 1u);
    ASSERT_TRUE(CommandBar_Show(bar, FALSE));
    EXPECT_FALSE(IsWindowVisible(bar));
    // Owner is a valid window but not a command bar, so the call has to refuse it.
    EXPECT_FALSE(CommandBar_InsertMenubarEx(Owner, nullptr, other, 0));
    // Owner goes before the count is taken, so the count shows that neither replacing the buttons
    // nor destroying the bar freed the caller's menu.
    DestroyWindow(Owner);
    // The caller's menus stay its own.
    EXPECT_EQ(GetMenuItemCount(menu), 2);
    DestroyMenu(menu);
    DestroyMenu(other);
}

TEST_F(ShellBarTest, MenuBarsComeFromResourcesAndTakeToolbarMessages)
{
    display_test::UseProfile("ppc420");
    MakeOwner(RECT{0, 26, 240, 294});
    // The record's shorter form (without the colour) is accepted; other sizes are not.
    SHMENUBARINFO info{};
    // The offset of the last accepted field's successor is the size of the record cut off just
    // before clrBk.
    info.cbSize = offsetof(SHMENUBARINFO, clrBk);
    info.hwndParent = Owner;
    info.nToolBarId = 9112;
    info.dwFlags = SHCMBF_HIDESIPBUTTON;
    ASSERT_TRUE(SHCreateMenuBar(&info));
    HWND bar = info.hwndMB;
    // Each bad record starts as a copy of the accepted one, so a refusal can only come from the
    // one field changed.
    SHMENUBARINFO bad = info;
    bad.cbSize = 12;
    EXPECT_FALSE(SHCreateMenuBar(&bad));
    // Restores the valid size; otherwise the next two refusals would prove nothing about the
    // resource.
    bad = info;
    bad.nToolBarId = 9111;  // missing
    EXPECT_FALSE(SHCreateMenuBar(&bad));
    bad.nToolBarId = 9199;  // shorter than it says
    EXPECT_FALSE(SHCreateMenuBar(&bad));

    std::vector<ShellBarButton> buttons = ShellBarButtons(bar);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].Text, u"Done");
    // The button is named by its command in lParam, not by its position. A plain button has no
    // sub-menu and answers 0.
    EXPECT_EQ(SendMessageW(bar, SHCMBM_GETSUBMENU, 0, 40120), 0);
    const HMENU sub = reinterpret_cast<HMENU>(SendMessageW(bar, SHCMBM_GETSUBMENU, 0, 40122));
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub, buttons[1].Menu);
    // Goes into the very menu the bar holds, so the tap further down shows this item without
    // handing the menu back.
    InsertMenuW(sub, 0, MF_BYPOSITION, 3001, u"Item");

    // The toolbar messages: insert a plain button, relabel it, delete another.
    TBBUTTON add{I_IMAGENONE, 40124, TBSTATE_ENABLED, TBSTYLE_AUTOSIZE, 0, -1};
    // The wParam of TB_INSERTBUTTON and TB_DELETEBUTTON is a position, that of TB_SETBUTTONINFOW
    // here a command. Position 2 is right behind the two existing buttons.
    EXPECT_TRUE(SendMessageW(bar, TB_INSERTBUTTON, 2, reinterpret_cast<LPARAM>(&add)));
    char16_t label[] = u"Play";
    TBBUTTONINFOW set{};
    set.cbSize = sizeof(set);
    set.dwMask = TBIF_TEXT;
    set.pszText = label;
    EXPECT_TRUE(SendMessageW(bar, TB_SETBUTTONINFOW, 40124, reinterpret_cast<LPARAM>(&set)));
    EXPECT_FALSE(SendMessageW(bar, TB_SETBUTTONINFOW, 49999, reinterpret_cast<LPARAM>(&set)));
    // Removes "Done" at position 0. Of the three buttons 40122 and 40124 remain, and 40122 moves
    // to the front.
    EXPECT_TRUE(SendMessageW(bar, TB_DELETEBUTTON, 0, 0));
    EXPECT_FALSE(SendMessageW(bar, TB_DELETEBUTTON, 5, 0));
    EXPECT_EQ(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0), 2);
    // The earlier vector is a snapshot, so the buttons are read again after the changes.
    buttons = ShellBarButtons(bar);
    EXPECT_EQ(buttons[0].Command, 40122);
    EXPECT_EQ(buttons[1].Text, u"Play");

    // Tapping the drop-down tracks its menu above the bar; Enter chooses its item.
    RECT menuRect{};
    // The menu has a single item, so one Down selects it and Enter chooses 3001.
    g_barAction = [&] {
        menuRect = BarRectOf(FindWindowW(kMenuWindowClass, nullptr));
        PostMessageW(Owner, kBarKeyDown, kBarVkDown, 1);
        PostMessageW(Owner, kBarKeyDown, kBarVkReturn, 1);
    };
    PostMessageW(Owner, kBarRunAction, 0, 0);
    // The press alone opens the menu, and the call returns only once the menu has closed, so
    // menuRect is filled in by then.
    SendMessageW(bar, kBarLButtonDown, 1, At(buttons[0].Rect.left + 3, 5));
    EXPECT_EQ(menuRect.bottom, BarRectOf(bar).top);
    Drain();
    ASSERT_EQ(Of(WM_COMMAND).size(), 1u);
    EXPECT_EQ(Of(WM_COMMAND)[0].WParam, 3001u);

    // The drop-down's menu goes with the bar.
    DestroyWindow(bar);
    // A count of -1 means the handle is no longer a menu. This menu was made by the bar, unlike
    // the caller's menus of the command bar, which survive it.
    EXPECT_EQ(GetMenuItemCount(sub), -1);
}

TEST_F(ShellBarTest, SoftKeysTapTheirButtonsAtTheRelease)
{
    display_test::UseProfile("ppc420");
    MakeOwner(RECT{0, 26, 240, 294});
    HWND bar = MenuBar(SHCMBF_HIDESIPBUTTON, 9110);
    for (WPARAM key : {VK_TSOFT1, VK_TSOFT2}) {
        g_barSeen.clear();
        // The key sits in the high half of lParam and the modifiers in the low half; adding
        // kShellModKeyUp turns the same message into the release. The press must give no command,
        // or one stroke would count twice.
        PostMessageW(bar, kBarHotKey, 0, LPARAM(key << 16));
        Drain();
        EXPECT_TRUE(Of(WM_COMMAND).empty());
        PostMessageW(bar, kBarHotKey, 0, LPARAM((key << 16) + kShellModKeyUp));
        Drain();
        ASSERT_EQ(Of(WM_COMMAND).size(), 1u);
        // The first soft key stands for the left button, the second for the right one, following
        // the order in the resource.
        EXPECT_EQ(Of(WM_COMMAND)[0].WParam, key == VK_TSOFT1 ? 40120u : 40122u);
    }
}

// Old Pocket PCs' programs pad soft-key labels with blanks to 32 characters to widen the
// keys: with the host's wider blanks the two keys share the bar, and each word, centred in
// its key, stays whole inside the bar. Labels that fit keep their own widths.
TEST_F(ShellBarTest, PaddedSoftKeysShareTheBarAndKeepTheirWordsWhole)
{
    display_test::UseProfile("ppc420");
    MakeOwner(RECT{0, 26, 240, 294});
    HWND bar = MenuBar(SHCMBF_HIDESIPBUTTON, 9110);
    RECT client{};
    GetClientRect(bar, &client);
    std::vector<ShellBarButton> buttons = ShellBarButtons(bar);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_LT(buttons[1].Rect.right, client.right);   // "Left" and "Right" fit as they are
    EXPECT_EQ(buttons[0].Rect.right, buttons[1].Rect.left);

    // Measures in the stock system font on a memory device context of its own. The checks below
    // hold only as long as the bar lays out its labels in that font.
    auto textWidth = [](const std::u16string& text) {
        HDC dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, GetStockObject(SYSTEM_FONT));
        SIZE size{};
        GetTextExtentExPointW(dc, text.data(), int(text.size()), 0, nullptr, nullptr, &size);
        DeleteDC(dc);
        return int(size.cx);
    };
    const std::u16string words[] = {u"Open", u"Menu"};
    for (int i = 0; i < 2; ++i) {
        // Both words have four letters: (32 - 4) / 2 = 14 blanks on each side, and 14 + 4 + 14 =
        // 32.
        const std::u16string side((32 - words[i].size()) / 2, u' ');
        std::u16string padded = side + words[i] + side;
        TBBUTTONINFOW set{};
        set.cbSize = sizeof(set);
        set.dwMask = TBIF_TEXT;
        set.pszText = padded.data();
        // The step of 2 gives the commands 40120 and 40122.
        ASSERT_TRUE(SendMessageW(bar, TB_SETBUTTONINFOW, 40120 + 2 * i, reinterpret_cast<LPARAM>(&set)));
    }
    // Guards the premise of the test: if one padded label fitted in half the bar, both would fit
    // unchanged and the sharing would never be exercised.
    ASSERT_GT(textWidth(std::u16string(14, u' ') + u"Open" + std::u16string(14, u' ')), int(client.right) / 2);
    buttons = ShellBarButtons(bar);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].Rect.left, 0);
    EXPECT_EQ(buttons[0].Rect.right, buttons[1].Rect.left);
    EXPECT_EQ(buttons[1].Rect.right, client.right);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const RECT& r = buttons[size_t(i)].Rect;
        const int word = textWidth(words[i]);
        // Left plus right is twice the key's centre. In a key from 0 to 120 a word of 30 runs from
        // 45 to 75, inside both edges.
        EXPECT_GE((r.left + r.right - word) / 2, r.left);
        EXPECT_LE((r.left + r.right + word) / 2, r.right);
    }
    // A tap still reaches the right key.
    g_barSeen.clear();
    Tap(bar, buttons[1]);
    Drain();
    ASSERT_EQ(Of(WM_COMMAND).size(), 1u);
    EXPECT_EQ(Of(WM_COMMAND)[0].WParam, 40122u);
}

TEST_F(ShellBarTest, BackGoesToTheFocusUntilOverriddenThenToTheBarsWindow)
{
    display_test::UseProfile("ppc420");
    MakeOwner(RECT{0, 26, 240, 294});
    HWND bar = MenuBar(SHCMBF_EMPTYBAR, 0);
    // Without an override the key goes to the window with the focus, so Owner must have it to see
    // the two key messages.
    SetFocus(Owner);
    const LPARAM press = LPARAM(VK_TBACK << 16);
    const LPARAM release = press + kShellModKeyUp;
    PostMessageW(bar, kBarHotKey, 0, press);
    PostMessageW(bar, kBarHotKey, 0, release);
    Drain();
    ASSERT_EQ(g_barSeen.size(), 2u);
    EXPECT_EQ(g_barSeen[0].Message, kBarKeyDown);
    EXPECT_EQ(g_barSeen[0].WParam, kBarVkBack);
    EXPECT_EQ(g_barSeen[1].Message, kBarKeyUp);

    g_barSeen.clear();
    // The low half names the flags to change and the high half gives their new values. Here both
    // flags are named and both are switched on.
    EXPECT_TRUE(SendMessageW(bar, SHCMBM_OVERRIDEKEY, VK_TBACK,
                             MakeLParam(SHMBOF_NODEFAULT | SHMBOF_NOTIFY,
                                                 SHMBOF_NODEFAULT | SHMBOF_NOTIFY)));
    PostMessageW(bar, kBarHotKey, 7, press);
    PostMessageW(bar, kBarHotKey, 7, release);
    Drain();
    ASSERT_EQ(g_barSeen.size(), 2u);
    EXPECT_EQ(g_barSeen[0].Window, Owner);
    EXPECT_EQ(g_barSeen[0].Message, kBarHotKey);
    // The id 7 and the untouched lParam show that the message is passed on as it came, not rebuilt
    // as a key message.
    EXPECT_EQ(g_barSeen[0].WParam, 7u);
    EXPECT_EQ(g_barSeen[0].LParam, press);
    EXPECT_EQ(g_barSeen[1].LParam, release);

    // No default and no notice: the key goes nowhere.
    g_barSeen.clear();
    // Names only SHMBOF_NOTIFY and gives it the value 0. SHMBOF_NODEFAULT stays on from the first
    // override, so neither the focus window nor Owner gets the key.
    SendMessageW(bar, SHCMBM_OVERRIDEKEY, VK_TBACK, MakeLParam(SHMBOF_NOTIFY, 0));
    PostMessageW(bar, kBarHotKey, 7, press);
    Drain();
    EXPECT_TRUE(g_barSeen.empty());
}

TEST_F(ShellBarTest, TheInputPanelButtonTogglesThePanel)
{
    display_test::UseProfile("ppc420");
    MakeOwner(RECT{0, 26, 240, 294});
    HWND bar = MenuBar(SHCMBF_EMPTYBAR, 0);
    const RECT b = BarRectOf(bar);
    SIPINFO sip{};
    sip.cbSize = sizeof(sip);
    ASSERT_TRUE(SipGetInfo(&sip));
    EXPECT_EQ(sip.fdwFlags, SIPF_OFF);
    // With the panel off the visible desktop reaches the full 320 lines; the bar's 26 are not
    // taken away.
    EXPECT_EQ(sip.rcVisibleDesktop.bottom, 320);
    // Four pixels in from the right end lies on the panel's button, and the press alone toggles
    // it.
    SendMessageW(bar, kBarLButtonDown, 1, At(b.right - b.left - 4, 5));
    ASSERT_TRUE(SipGetInfo(&sip));
    EXPECT_EQ(sip.fdwFlags, SIPF_ON);
    EXPECT_EQ(sip.rcSipRect.bottom, 320 - 26);
    // The panel is 80 lines high and stands on the bar, so it spans 214 to 294, and the visible
    // desktop then ends at 214.
    EXPECT_EQ(sip.rcSipRect.top, 320 - 26 - 80);
    EXPECT_EQ(sip.rcVisibleDesktop.bottom, sip.rcSipRect.top);
    SendMessageW(bar, kBarLButtonDown, 1, At(b.right - b.left - 4, 5));
    ASSERT_TRUE(SipGetInfo(&sip));
    EXPECT_EQ(sip.fdwFlags, SIPF_OFF);
    sip.cbSize = 4;
    EXPECT_FALSE(SipGetInfo(&sip));

    // A second bar for the same window, created hidden, must not hide the first.
    HWND hidden = MenuBar(SHCMBF_EMPTYBAR | SHCMBF_HIDDEN, 0);
    EXPECT_FALSE(IsWindowVisible(hidden));
    EXPECT_TRUE(IsWindowVisible(bar));
}

class ShellCards : public ShellBarTest {
protected:
    // The card is taken out before its folder is deleted, and the registration is dropped while
    // Owner still exists, since the base class destroys it.
    void TearDown() override
    {
        StorageCardClearForTest();
        if (IsWindow(Owner))
            SHChangeNotifyDeregister(Owner);
        std::filesystem::remove_all(Folder);
        ShellBarTest::TearDown();
    }
    // Collects only what arrives during this call, while Events and Paths keep growing over the
    // whole test. The receiver owns each notice, so id and path are copied before
    // SHChangeNotifyFree; the LParam values in the returned list are dead pointers, good only for
    // counting.
    std::vector<BarSeen> Notices()
    {
        g_barSeen.clear();
        Drain();
        std::vector<BarSeen> out = Of(WM_FILECHANGEINFO);
        for (const BarSeen& s : out) {
            auto* n = reinterpret_cast<FILECHANGENOTIFY*>(s.LParam);
            Events.push_back(n->fci.wEventId);
            Paths.push_back(n->fci.dwItem1 ? Utf16ToUtf8(n->fci.dwItem1) : "");
            EXPECT_EQ(n->fci.cbSize, sizeof(FILECHANGEINFO));
            SHChangeNotifyFree(n);
        }
        return out;
    }
    // The process id keeps test runs that go on at the same time out of each other's folder. The
    // test creates the folder itself.
    std::string Folder = std::filesystem::temp_directory_path().string() + "/nuvo-shell-cards-" +
                         std::to_string(GetCurrentProcessIdForTest());
    std::vector<LONG> Events;
    std::vector<std::string> Paths;

    static unsigned GetCurrentProcessIdForTest() { return unsigned(::getpid()); }
};

TEST_F(ShellCards, AnInjectedCardIsAnnouncedAsItComesAndGoes)
{
    std::filesystem::create_directories(Folder);
    // Announced by the folder it is mounted at.
    const std::string card = std::filesystem::canonical(Folder).string();
    MakeOwner(RECT{0, 0, 100, 100});
    // The mask takes in both drive events expected below.
    const SHCHANGENOTIFYENTRY entry{0x1E0, nullptr, FALSE};
    ASSERT_TRUE(SHChangeNotifyRegister(Owner, &entry));
    StorageCardInjectForTest(Folder);
    EXPECT_EQ(Notices().size(), 1u);
    StorageCardClearForTest();
    EXPECT_EQ(Notices().size(), 1u);
    EXPECT_EQ(Events, (std::vector<LONG>{LONG(SHCNE_DRIVEADD), LONG(SHCNE_DRIVEREMOVED)}));
    EXPECT_EQ(Paths, (std::vector<std::string>{card, card}));
    // Notices freed both records, so none may still be counted as handed out.
    EXPECT_EQ(ShellNotifyOutstanding(), 0u);

    // A mask without the events, then no registration at all: nothing comes.
    const SHCHANGENOTIFYENTRY inserts{SHCNE_MEDIAINSERTED, nullptr, FALSE};
    // Registering the same window again replaces the earlier entry: the drive events stop, and a
    // single deregistration is enough, so the second one fails.
    ASSERT_TRUE(SHChangeNotifyRegister(Owner, &inserts));
    StorageCardInjectForTest(Folder);
    EXPECT_TRUE(Notices().empty());
    ASSERT_TRUE(SHChangeNotifyDeregister(Owner));
    EXPECT_FALSE(SHChangeNotifyDeregister(Owner));
    StorageCardClearForTest();
    EXPECT_TRUE(Notices().empty());
    // Freeing what was never handed out is ignored.
    FILECHANGENOTIFY stray{};
    SHChangeNotifyFree(&stray);
    SHChangeNotifyFree(nullptr);
}

// The gesture runs on a test clock that the queued messages move.
std::atomic<DWORD> g_gestureTicks{0};
DWORD GestureTicks() { return g_gestureTicks.load(); }

class ShellGesture : public ShellBarTest {
protected:
    void SetUp() override
    {
        ShellBarTest::SetUp();
        g_gestureTicks = 1000;
        SetTickSource(GestureTicks);
        MakeOwner(RECT{0, 0, 200, 200});
    }
    void TearDown() override
    {
        // The tick source is shared by the whole process; left in place, it would hold time still
        // for later tests.
        SetTickSource(nullptr);
        ShellBarTest::TearDown();
    }
    // The press lies at (50, 60), the point the moves in the cases are measured from. The call
    // blocks until the hold time has passed or a message ends the gesture.
    DWORD Recognise()
    {
        SHRGINFO info{sizeof(SHRGINFO), Owner, POINT{50, 60}, 0};
        return SHRecognizeGesture(&info);
    }
};

TEST_F(ShellGesture, AHoldWithinFourPixelsIsAContextMenu)
{
    struct Case {
        const char* Name;
        std::vector<MSG> Queued;  // before the clock moves 500 ms
        DWORD Result;
        UINT Left;  // the message still queued after, or 0
    };
    const Case cases[] = {
        {"held still", {}, GN_CONTEXTMENU, 0},
        {"small moves", {{nullptr, kBarMouseMove, 1, At(54, 56)}, {nullptr, kBarMouseMove, 1, At(46, 64)}},
         GN_CONTEXTMENU, 0},
        {"released", {{nullptr, kBarLButtonUp, 0, At(50, 60)}}, 0, kBarLButtonUp},
        {"moved away", {{nullptr, kBarMouseMove, 1, At(55, 60)}}, 0, kBarMouseMove},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Queued ahead of the clock's step, so the gesture meets these messages while no time has
        // passed yet. (54, 56) and (46, 64) are 4 pixels off on each axis and still count as held;
        // (55, 60) is 5 off and does not.
        for (const MSG& m : c.Queued)
            PostMessageW(Owner, m.message, m.wParam, m.lParam);
        g_barAction = [] { g_gestureTicks += 500; };
        PostMessageW(Owner, kBarRunAction, 0, 0);
        EXPECT_EQ(Recognise(), c.Result);
        MSG left{};
        if (c.Left) {
            // The message that ended the gesture must still be first in the queue, as the caller
            // has to handle it itself.
            ASSERT_TRUE(PeekMessageW(&left, PM_REMOVE));
            EXPECT_EQ(left.message, c.Left);
        }
        // When a release or a move ends the gesture early, the action is still queued and must be
        // cleared before the next case.
        Drain();
    }
}

TEST_F(ShellGesture, AnEmptyQueueWaitsForTheClock)
{
    std::thread clock([] {
        // The pause gives Recognise time to begin its wait. The clock then jumps without a message
        // being posted, so the wait has to look at the clock by itself.
        Sleep(20);
        g_gestureTicks += 500;
    });
    EXPECT_EQ(Recognise(), GN_CONTEXTMENU);
    // A std::thread that is still joinable when destroyed ends the program.
    clock.join();
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, PM_REMOVE));  // its timer left nothing behind
}

TEST_F(ShellBarTest, RecordedCallsAndTheDialogSetUp)
{
    display_test::UseProfile("ppc420");
    MakeOwner(RECT{10, 40, 100, 100});
    EXPECT_TRUE(SHFullScreen(Owner, SHFS_HIDETASKBAR | SHFS_HIDESIPBUTTON));
    EXPECT_TRUE(UnregisterFunc1(0x0008, 0xC1));
    EXPECT_TRUE(AllKeys(TRUE));
    SHACTIVATEINFO activation{sizeof(SHACTIVATEINFO), nullptr, 0, 0, 0, 0};
    EXPECT_TRUE(SHHandleWMActivate(Owner, 1, 0, &activation, 0));
    const std::vector<ShellCall> calls = ShellCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].Function, "SHFullScreen");
    // Arguments are stored as plain integers in call order: the window, then the flags 0x2 | 0x8 =
    // 0xA.
    EXPECT_EQ(calls[0].Args, (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(Owner), 0xA}));
    EXPECT_EQ(calls[1].Function, "UnregisterFunc1");
    EXPECT_EQ(calls[1].Args, (std::vector<uintptr_t>{8, 0xC1}));
    EXPECT_EQ(calls[2].Function, "AllKeys");
    EXPECT_EQ(calls[3].Function, "SHHandleWMActivate");

    // The first field says which members count. The record without SHIDIM_FLAGS at the end is
    // refused although it asks for a button too.
    SHINITDLGINFO dialog{SHIDIM_FLAGS, Owner, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLG};
    ASSERT_TRUE(SHInitDialog(&dialog));
    EXPECT_TRUE(GetWindowLongW(Owner, GWL_EXSTYLE) & LONG_PTR(WS_EX_CAPTIONOKBTN));
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Owner was made as 10..100 by 40..100, so matching edges prove that SHIDIF_SIZEDLG stretched
    // it over the work area.
    const RECT r = BarRectOf(Owner);
    EXPECT_EQ(r.top, work.top);
    EXPECT_EQ(r.bottom, work.bottom);
    EXPECT_EQ(r.right, work.right);
    SHINITDLGINFO noMask{0, Owner, SHIDIF_DONEBUTTON};
    EXPECT_FALSE(SHInitDialog(&noMask));
}

TEST_F(ShellBarTest, TheProfilesListTheShellExports)
{
    struct Case {
        const char* Profile;
        const char16_t* Library;
        const char16_t* Name;  // null: the ordinal
        uint16_t Ordinal;
        bool Found;
    };
    const Case cases[] = {
        {"ppc420", u"aygshell.dll", u"SHCreateMenuBar", 0, true},
        {"ppc420", u"aygshell.dll", u"SHRecognizeGesture", 0, true},
        {"ppc420", u"aygshell.dll", u"SHChangeNotifyFree", 0, true},
        {"ppc420", u"aygshell.dll", nullptr, 84, true},
        {"ppc420", u"aygshell.dll", nullptr, 97, true},
        {"ppc420", u"coredll.dll", u"SipShowIM", 0, true},
        {"ppc420", u"coredll.dll", u"AllKeys", 0, true},
        {"ppc420", u"coredll.dll", u"GetProp", 0, true},
        {"smartphone", u"coredll.dll", u"SipGetInfo", 0, false},
        {"smartphone", u"coredll.dll", u"UnregisterFunc1", 0, true},
        {"desktop", u"coredll.dll", u"SetWindowRgn", 0, true},
        {"desktop", u"coredll.dll", u"AllKeys", 0, false},
        {"desktop", u"aygshell.dll", u"SHCreateMenuBar", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Profile) + " " + Utf16ToUtf8(c.Name ? c.Name : u"#"));
        // The profile decides what a library exports, so it is set before the library is loaded.
        display_test::UseProfile(c.Profile);
        HMODULE library = LoadLibraryW(c.Library);
        // MAKEINTRESOURCEW passes the ordinal in place of a name pointer. A library that does not
        // load counts as an export not found.
        FARPROC f = library ? GetProcAddressW(library, c.Name ? c.Name : MAKEINTRESOURCEW(c.Ordinal))
                            : nullptr;
        EXPECT_EQ(f != nullptr, c.Found);
        if (library)
            FreeLibrary(library);
    }
    // The ordinals are the handlers they stand for.
    display_test::UseProfile("ppc420");
    HMODULE ayg = LoadLibraryW(u"aygshell.dll");
    EXPECT_EQ(GetProcAddressW(ayg, MAKEINTRESOURCEW(83)),
              reinterpret_cast<FARPROC>(&SHHandleWMSettingChange));
    FreeLibrary(ayg);
}

}  // namespace
}  // namespace host
