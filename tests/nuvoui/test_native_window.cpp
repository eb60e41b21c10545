// The native window on the null back end: its geometry on two screens, full screen across a
// rotation, hot keys, the Back key through the shell's menu bar, storage cards with their
// delay, activation and focus, the clipping and pop-up timers, Minimized and Maximized, the
// node of a handle, and copied data.
#include "native_test_fixture.h"

#include <algorithm>
#include <cstring>

#include "framework/node_notify.h"
#include "host/device/shell_notify.h"
#include "host/os/system_info.h"
#include "host/window/input.h"
#include "host/window/menu.h"
#include "host/window/window_paint.h"
#include "nuvoui/control.h"
#include "nuvoui/hotkey.h"
#include "platform/display_power.h"

using namespace nativetest;

namespace {

// --- Geometry ---

struct GeometryCase {
    // The device profile that the fixture loads before it builds anything. Its first letter also
    // picks the name of the test instance, so it is more than a label.
    const char* Profile;
    int ScreenWidth;
    int ScreenHeight;
};

// The two screens differ by a factor of two in both directions, so the expectations are written
// from the row's width and height and not as fixed pixels.
constexpr GeometryCase kScreens[] = {{"ppc420", 240, 320}, {"axim-x50v", 480, 640}};

// SetUp loads the row's profile first and then calls Build itself instead of NativeTest::SetUp:
// what Build creates has to meet the screen of this row, not that of another profile.
struct NativeGeometryTest : NativeTest, ::testing::WithParamInterface<GeometryCase> {
    void SetUp() override {
        UseProfile(GetParam().Profile);
        Build();
    }
};

// Left and width are given and refer to the client area, so the frame is added around them. Height
// and top are left open: the window then takes half the screen's height, and the rest is split
// evenly above and below.
TEST_P(NativeGeometryTest, AWindowedWindowTakesItsValuesWithTheFrameAndCentresTheRest) {
    const GeometryCase& c = GetParam();
    ASSERT_EQ(host::GetSystemMetrics(host::SM_CXSCREEN), c.ScreenWidth);
    Node* w = MakeWindow(CLASS_UIW_, nullptr, [](Node* n) {
        SetInt(n, UIWB_WINDOWED, 1);
        SetInt(n, UIGD_LEFT, 10);
        SetInt(n, UIGD_WIDTH, 100);
    });
    ASSERT_NE(w, nullptr);
    // Adjusting an empty rectangle yields the frame alone: left and top come out as zero or
    // negative offsets, right and bottom as the part beyond the client area. Hence frame.left + 10
    // is the outer edge of a window whose client area starts at 10.
    host::RECT frame{0, 0, 0, 0};
    host::AdjustWindowRectEx(&frame, host::WS_VISIBLE | host::WS_OVERLAPPEDWINDOW, host::FALSE, 0);
    const int frameWidth = frame.right - frame.left;
    const host::RECT r = WindowRect(w);
    EXPECT_EQ(r.left, frame.left + 10);
    EXPECT_EQ(r.right - r.left, 100 + frameWidth);
    // The default height is that of the whole window, without a frame added. On the 240 x 320
    // screen it is 160 with the top at (320 - 160) / 2 = 80, on the 480 x 640 screen 320 with the
    // top at 160.
    EXPECT_EQ(r.bottom - r.top, c.ScreenHeight / 2);
    EXPECT_EQ(r.top, (c.ScreenHeight - c.ScreenHeight / 2) / 2);
    // The node holds the client area in screen coordinates.
    EXPECT_EQ(AsWidget(w)->Left, r.left - frame.left);
    EXPECT_EQ(WidgetWidth(w), 100);
}

// A window that is not Windowed fills the work area from the left, top and right edges, but ends
// where its menu bar begins. The bar's own rectangle gives the expected bottom, so its height is
// not assumed here.
TEST_P(NativeGeometryTest, AnotherWindowTakesTheWorkAreaAboveTheShellMenuBar) {
    Node* w = MakeWindow();
    ASSERT_NE(w, nullptr);
    host::RECT work{};
    ASSERT_TRUE(host::SystemParametersInfoW(host::SPI_GETWORKAREA, 0, &work, 0));
    host::HWND bar = AsNative(w)->MenuBar;
    ASSERT_NE(bar, nullptr);
    host::RECT b{};
    host::GetWindowRect(bar, &b);
    const host::RECT r = WindowRect(w);
    EXPECT_EQ(r.left, work.left);
    EXPECT_EQ(r.top, work.top);
    EXPECT_EQ(r.right, work.right);
    EXPECT_EQ(r.bottom, b.top);
    // Without this the test would also pass with a bar lying below the work area, where the window
    // would not have been shortened.
    EXPECT_LT(b.top, work.bottom);
    EXPECT_EQ(WidgetGetRect(w), (WidgetRect{r.left, r.top, r.right, r.bottom}));
}

// The window is sized so that it survives the turn. On 240 x 320 the height is 320 * 5 / 8 = 200;
// turned, the screen is 80 lower and 80 wider, so keeping the margins makes the window 80 lower
// and 80 wider too. A height close to 80 or less would leave nothing.
TEST_P(NativeGeometryTest, LeavingFullScreenAfterARotationKeepsTheRightAndBottomMargins) {
    const GeometryCase& c = GetParam();
    Node* w = MakeWindow(CLASS_UIW_, nullptr, [](Node* n) {
        SetInt(n, UIWB_WINDOWED, 1);
        SetInt(n, UIGD_LEFT, 20);
        SetInt(n, UIGD_TOP, 30);
        SetInt(n, UIGD_WIDTH, 120);
        SetInt(n, UIGD_HEIGHT, GetParam().ScreenHeight * 5 / 8);
    });
    ASSERT_NE(w, nullptr);
    const host::RECT before = WindowRect(w);
    ASSERT_EQ(WindowSetFullScreen(w, 1), 0);
    EXPECT_TRUE(WidgetHas(w, WFLAG_FULLSCREEN));
    const host::RECT full = WindowRect(w);
    EXPECT_EQ(full.right - full.left, c.ScreenWidth);
    EXPECT_EQ(full.bottom - full.top, c.ScreenHeight);
    // The screen turns while the window is full screen, so the rectangle saved on entering belongs
    // to the old orientation and must be fitted to the new one on leaving.
    UseProfile(GetParam().Profile, [&](host::DeviceProfile& p) {
        p.ScreenWidth = c.ScreenHeight;
        p.ScreenHeight = c.ScreenWidth;
    });
    ASSERT_EQ(host::GetSystemMetrics(host::SM_CXSCREEN), c.ScreenHeight);
    ASSERT_EQ(WindowSetFullScreen(w, 0), 0);
    const host::RECT after = WindowRect(w);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    // Width and height are crossed on purpose: after the turn the screen is ScreenHeight wide and
    // ScreenWidth high. With 240 x 320, a right edge that was 100 short of 240 has to be 100 short
    // of 320 now.
    EXPECT_EQ(c.ScreenHeight - after.right, c.ScreenWidth - before.right);
    EXPECT_EQ(c.ScreenWidth - after.bottom, c.ScreenHeight - before.bottom);
}

// The name generator looks at the first letter of the profile alone. A further row would get one
// of the two names a second time, and the test framework demands unique names, so the generator
// has to grow with kScreens.
INSTANTIATE_TEST_SUITE_P(Screens, NativeGeometryTest, ::testing::ValuesIn(kScreens),
                         [](const auto& info) {
                             return std::string(info.param.Profile[0] == 'p' ? "ppc240x320_96"
                                                                            : "axim480x640_192");
                         });

// --- Hot keys ---

host::LPARAM HotKey(uint32_t vk, uint32_t mods) { return host::LPARAM((vk << 16) | mods); }

// The messages are posted straight to the window with the modifiers in the low word and the
// virtual key in the high word, so no registration is involved; this checks just how the window
// turns a hot-key message into events.
TEST_F(NativeTest, ARegisteredKeyFiresAtItsReleaseAndBackAtThePressAndTwiceAtTheRelease) {
    Node* w = MakeWindow();
    FocusedLeaf(w);
    host::HWND h = WindowHandle(w);
    ASSERT_EQ(host::GetFocus(), h);
    struct Row {
        uint32_t Vk;
        uint32_t Mods;
        size_t Fired;
        uint32_t Key;
    };
    // A letter counts at its release, marked by MOD_KEYUP: the plain press gives 0 events, the
    // release 1, and Shift and Ctrl come along as modifier bits of the key. Key 0x1B is the
    // exception, with 1 event at the press and 2 at the release, both carrying KEY_ESCAPE.
    const Row rows[] = {
        {'A', 0, 0, 0},
        {'A', host::MOD_KEYUP, 1, 'A'},
        {'A', host::MOD_KEYUP | host::MOD_SHIFT | host::MOD_CONTROL, 1, 'A' | KEYMOD_SHIFT | KEYMOD_CTRL},
        {0x1B, 0, 1, KEY_ESCAPE},
        {0x1B, host::MOD_KEYUP, 2, KEY_ESCAPE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Vk + row.Mods);
        EventLog().clear();
        host::PostMessageW(h, host::WM_HOTKEY, 1000, HotKey(row.Vk, row.Mods));
        Pump();
        const auto got = Events(WEVENT_HOTKEY);
        ASSERT_EQ(got.size(), row.Fired);
        for (const EventRecord& e : got)
            EXPECT_EQ(e.Key, row.Key);
    }
}

// The message goes to the menu bar and not to the dialog, so it has to find its way through the
// shell's bar to the window that owns it. It carries no MOD_KEYUP, hence one event and not two.
TEST_F(NativeTest, BackOnAnOwnedWindowWithAShellMenuBarArrivesAsAHotKey) {
    Node* main = MakeWindow();
    Node* dialog = MakeWindow(CLASS_UIW_, main);
    ASSERT_NE(dialog, nullptr);
    FocusedLeaf(dialog);
    host::HWND bar = AsNative(dialog)->MenuBar;
    ASSERT_NE(bar, nullptr);
    host::PostMessageW(bar, host::WM_HOTKEY, 0, HotKey(0x1B, 0));
    Pump();
    const auto got = Events(WEVENT_HOTKEY);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Key, KEY_ESCAPE);
    // The shell did not hand it to the focus window as Backspace.
    for (const host::ShellCall& call : host::ShellCalls())
        EXPECT_NE(call.Function, "SHSendBackToFocusWindow");
}

// --- Storage cards ---

std::vector<std::pair<std::u16string, int>>& CardLog() {
    // The log is shared by the tests because the handler is a plain function with no fixture to
    // write to. NativeCardTest::SetUp empties it before the handler is set.
    static std::vector<std::pair<std::u16string, int>> log;
    return log;
}
// Storing the path as a string copies its characters, so an entry stays valid whatever becomes of
// the buffer after the handler returns.
void RecordCard(const WChar* path, int removed) { CardLog().push_back({path, removed}); }

struct NativeCardTest : NativeTest {
    void SetUp() override {
        NativeTest::SetUp();
        CardLog().clear();
        StorageCardSetHandler(RecordCard);
        window = MakeWindow();
    }
    // The handler is taken away before the window goes down, so nothing that happens during the
    // teardown can reach the log.
    void TearDown() override {
        StorageCardSetHandler(nullptr);
        NativeTest::TearDown();
    }
    // The notification lives on this stack frame and the message carries its address. That works
    // because SendMessageW returns after the window has handled it; a posted message would find
    // the structure gone.
    void Card(long event) {
        host::FILECHANGENOTIFY notify{};
        notify.fci.cbSize = sizeof(notify.fci);
        notify.fci.wEventId = event;
        notify.fci.uFlags = host::SHCNF_PATH;
        notify.fci.dwItem1 = u"\\Storage Card";
        host::SendMessageW(WindowHandle(window), MSG_CARD_CHANGE, 0, host::LPARAM(&notify));
    }
    Node* window = nullptr;
};

// The removal starts a wait of two seconds. The card is back after 1500 ms, so the insertion
// cancels the wait and is swallowed with it; the further 5000 ms show that no timer was left to
// announce the removal late.
TEST_F(NativeCardTest, ACardPutBackWithinTwoSecondsIsNeitherAnnouncedNorPending) {
    Card(host::SHCNE_MEDIAREMOVED);
    Script("clock 1500");
    Pump();
    Card(host::SHCNE_MEDIAINSERTED);
    // CardPath holds the path of a removal that still waits, so null means nothing is pending.
    EXPECT_EQ(AsNative(window)->CardPath, nullptr);
    Script("clock 5000");
    Pump();
    EXPECT_TRUE(CardLog().empty());
}

// The clock stops at 1999 ms with nothing logged and one more millisecond completes the two
// seconds. The insertion needs neither clock nor Pump: with no removal waiting, it is announced
// while the message is being sent.
TEST_F(NativeCardTest, ARemovalIsTakenAfterTwoSecondsAndAnInsertionAtOnce) {
    Card(host::SHCNE_DRIVEREMOVED);
    Script("clock 1999");
    Pump();
    EXPECT_TRUE(CardLog().empty());
    Script("clock 1");
    Pump();
    ASSERT_EQ(CardLog().size(), 1u);
    EXPECT_EQ(CardLog()[0], (std::pair<std::u16string, int>{u"\\Storage Card", 1}));
    EXPECT_EQ(AsNative(window)->CardPath, nullptr);
    // Well over two more seconds pass without a second entry, so the timer does not repeat after
    // it has fired.
    Script("clock 5000");
    Pump();
    EXPECT_EQ(CardLog().size(), 1u);
    Card(host::SHCNE_DRIVEADD);
    ASSERT_EQ(CardLog().size(), 2u);
    EXPECT_EQ(CardLog()[1].second, 0);
}

// --- Activation, focus and timers ---

std::vector<host::WPARAM>& TimerLog() {
    static std::vector<host::WPARAM> log;
    return log;
}
// Stands in front of WindowProc and notes the timer id, which a WM_TIMER message carries in its
// WPARAM. The message is still passed on, because the tests need the window to act on it as usual.
host::LRESULT RecordTimers(host::HWND h, host::UINT m, host::WPARAM w, host::LPARAM l) {
    if (m == host::WM_TIMER)
        TimerLog().push_back(w);
    return WindowProc(h, m, w, l);
}

// A main window whose timers are logged. The class tables are filled in before the base SetUp
// runs, so that the hot-key class exists for the tests. The recording procedure goes in last,
// which keeps messages from the window's creation out of the log.
struct NativeMainTest : NativeTest {
    void SetUp() override {
        extraTables = {ControlClassTable, ButtonClassTable, HotKeyClassTable};
        NativeTest::SetUp();
        ASSERT_NE(player, nullptr);
        window = MakeWindow(CLASS_UIAP);
        ASSERT_NE(window, nullptr);
        handle = WindowHandle(window);
        ctx->Ctx->MainWindow = handle;
        leaf = FocusedLeaf(window);
        TimerLog().clear();
        host::SetWindowLongW(handle, host::GWL_WNDPROC, host::LONG_PTR(&RecordTimers));
    }
    // The cover window has no owner, so nothing else takes it down. A test that destroys it early
    // must set cover to null, or it would be destroyed here a second time.
    void TearDown() override {
        if (cover)
            host::DestroyWindow(cover);
        NativeTest::TearDown();
    }
    static size_t PopupTicks() {
        return size_t(std::count(TimerLog().begin(), TimerLog().end(), host::WPARAM(TIMER_POPUP)));
    }
    // Moves the clock on by one timer period and handles what comes.
    void Tick() {
        Script("clock 200");
        Pump();
    }
    // A window of another class that stays over the video (as a pop-up menu does). A system
    // menu's window ("MNU") shows without taking the activation.
    void Cover(const WChar* className = u"NativeTestCover") {
        // The cover's 50 x 50 pixels at (10, 40) lie inside the video rectangle that the clipping
        // test sets. A menu is created hidden and then shown without activation, because a window
        // created visible could take the activation, on which the pop-up timer depends.
        const host::WNDCLASSW cls{host::DefWindowProcW, className};
        host::RegisterClassW(&cls);   // fails harmlessly when the class is known already
        const bool menu = StrCompareNoCaseAscii(className, u"MNU") == 0;
        cover = host::CreateWindowExW(host::WS_EX_TOPMOST, className, u"",
                                      host::WS_POPUP | (menu ? 0 : host::WS_VISIBLE), 10, 40, 50, 50,
                                      nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(cover, nullptr);
        if (menu)
            host::ShowWindow(cover, host::SW_SHOWNOACTIVATE);
    }
    Node* window = nullptr;
    Node* leaf = nullptr;
    host::HWND handle = nullptr;
    host::HWND cover = nullptr;
};

// Deactivation and activation are told to the player by WM_ACTIVATE, while the focus path returns
// with the WM_SETFOCUS that follows. The player's fields and the display are first set to the
// opposite of what is expected, so a message without effect cannot pass.
TEST_F(NativeMainTest, ActivationTellsThePlayerAndMovesTheFocusPath) {
    ASSERT_TRUE(WidgetHas(window, WFLAG_FOCUS));
    EventLog().clear();
    player->Foreground = 1;
    player->Fullscreen = 1;
    DisplaySetPower(0, 0);
    // Another program becomes active.
    host::SendMessageW(handle, host::WM_ACTIVATE, host::WA_INACTIVE, 0);
    EXPECT_EQ(player->Foreground, 0);
    EXPECT_EQ(player->Fullscreen, 0);
    EXPECT_EQ(player->Background, 1);
    EXPECT_EQ(DisplayGetPower(), 1);
    EXPECT_FALSE(WidgetHas(window, WFLAG_FOCUS));
    auto focus = Events(WEVENT_FOCUS);
    ASSERT_FALSE(focus.empty());
    EXPECT_EQ(focus[0].Who, "leaf");
    EventLog().clear();
    host::SendMessageW(handle, host::WM_ACTIVATE, host::WA_ACTIVE, 0);
    EXPECT_EQ(player->Foreground, 1);
    EXPECT_EQ(player->Background, 0);
    host::SendMessageW(handle, host::WM_SETFOCUS, 0, 0);
    EXPECT_TRUE(WidgetHas(window, WFLAG_FOCUS));
    EXPECT_TRUE(WidgetHas(leaf, WFLAG_FOCUS));   // the saved focus comes back
    // A window of the program taking the activation does not send the player to the back.
    Node* other = MakeWindow();
    // Creating the other window may itself have changed the activation, so the field is set again
    // right before the message that is being tested. The handle in the LPARAM is what tells this
    // case from the one above.
    player->Background = 0;
    host::SendMessageW(handle, host::WM_ACTIVATE, host::WA_INACTIVE,
                       host::LPARAM(WindowHandle(other)));
    EXPECT_EQ(player->Background, 0);
}

// Takes the timer through a whole life: armed while covered, ticking without effect as long as the
// cover stays, and ending itself on the first tick that finds the video free.
TEST_F(NativeMainTest, TheClippingTimerRunsWhileSomethingCoversTheVideo) {
    Viewport().VideoShown = 1;
    Viewport().Viewport = {0, 30, 240, 180};
    player->Clipping = 1;
    Cover();
    WindowSetActive(window, 0);
    host::SendMessageW(handle, host::WM_SETFOCUS, 0, 0);
    EXPECT_EQ(player->Clipping, 1);   // covered: stays on, timer 500 armed
    Tick();
    // The whole log is compared and not just counted, so a tick of another timer would fail the
    // test as well.
    EXPECT_EQ(TimerLog(), (std::vector<host::WPARAM>{TIMER_CLIPPING}));
    EXPECT_EQ(player->Clipping, 1);
    host::DestroyWindow(cover);
    cover = nullptr;
    Tick();
    EXPECT_EQ(player->Clipping, 0);   // uncovered: off, and the timer killed
    // The log holds the tick that ended the timer too. It has to be emptied, or the two ticks that
    // follow could not show that the timer is dead.
    TimerLog().clear();
    Tick();
    Tick();
    EXPECT_TRUE(TimerLog().empty());
    // Losing the focus while the video does not show in the back clips it at once.
    host::SendMessageW(handle, host::WM_KILLFOCUS, 0, 0);
    EXPECT_EQ(player->Clipping, 1);
    Tick();
    EXPECT_TRUE(TimerLog().empty());
}

// The timer is a watch that waits for the moment when the hot keys can be given back. HotKeyState
// is set to 0 by hand to pretend they are away; a tick that finds no menu open sets it to 1 and
// ends the watch.
TEST_F(NativeMainTest, ThePopupTimerStopsOnceTheHotKeysAreBackOrTheWindowIsInactive) {
    // The hot-key class registers lists with the system once it has made a node.
    Node* hotkey = WidgetCreate(nullptr, nullptr, CLASS_UIHK, nullptr);
    ASSERT_NE(hotkey, nullptr);
    AsWindow(window)->HotKeyState = 0;
    host::SendMessageW(handle, host::WM_CANCELMODE, 0, 0);
    Tick();
    EXPECT_EQ(PopupTicks(), 1u);
    EXPECT_EQ(AsWindow(window)->HotKeyState, 1);
    Tick();
    EXPECT_EQ(PopupTicks(), 1u);   // killed
    // An open system menu keeps the watch going while the window is active.
    AsWindow(window)->HotKeyState = 0;
    TimerLog().clear();
    host::SendMessageW(handle, host::WM_INITMENUPOPUP, 0, 0);
    EXPECT_EQ(AsNative(window)->PopupWait, 1);
    Cover(u"MNU");
    Tick();
    Tick();
    EXPECT_EQ(PopupTicks(), 2u);
    EXPECT_EQ(AsWindow(window)->HotKeyState, 0);
    WindowSetActive(window, 0);
    // The first of these two ticks still arrives, finds the window inactive and stops the watch;
    // the second brings nothing. That makes 2 + 1 = 3, with HotKeyState no longer deciding.
    Tick();
    Tick();
    EXPECT_EQ(PopupTicks(), 3u);
    EXPECT_EQ(AsNative(window)->PopupWait, 0);
    // The node was created without a parent, so no window deletes it along with its children.
    NodeDelete(hotkey);
}

// --- Parameters and handles ---

TEST_F(NativeTest, MinimizedAndMaximizedReadZeroAndShowTheWindowWhenWritten) {
    // Writing is a command to the system window and leaves no value behind. The -1 passed when
    // reading makes sure that the 0 comes from the parameter and is not the fallback handed back.
    Node* w = MakeWindow(CLASS_UIW_, nullptr, [](Node* n) { SetInt(n, UIWB_WINDOWED, 1); });
    host::HWND h = WindowHandle(w);
    EXPECT_EQ(SetInt(w, UIWB_MAXIMIZED, 1), 0);
    EXPECT_TRUE(host::IsZoomed(h));
    EXPECT_EQ(NodeGetInt(w, UIWB_MAXIMIZED, -1), 0);
    EXPECT_EQ(SetInt(w, UIWB_MAXIMIZED, 0), 0);
    EXPECT_FALSE(host::IsZoomed(h));
    EXPECT_EQ(SetInt(w, UIWB_MINIMIZED, 1), 0);
    EXPECT_TRUE(host::IsIconic(h));
    EXPECT_EQ(NodeGetInt(w, UIWB_MINIMIZED, -1), 0);
}

// Both ways have to be tried in one test, each with a profile of its own, so the fixture is
// created by hand inside the loop. The empty TestBody is there because the test class is abstract
// without it.
TEST(NativeHandleTest, TheNodeLivesInAPropertyOrWithoutGetPropInTheUserDataWord) {
    for (const bool withProps : {true, false}) {
        SCOPED_TRACE(withProps);
        UseProfile("ppc420", [&](host::DeviceProfile& p) {
            if (withProps)
                return;
            // Taking GetProp out of the library's export list makes this device look like one
            // without window properties, before Build looks for the function.
            for (host::ProfileLibrary& lib : p.Libraries)
                if (lib.Name == "coredll.dll")
                    std::erase_if(lib.Exports, [](const std::string& e) { return e == "GetProp"; });
        });
        struct Fixture : NativeTest {
            void TestBody() override {}
        } f;
        f.Build();
        Node* w = f.MakeWindow();
        ASSERT_NE(w, nullptr);
        host::HWND h = WindowHandle(w);
        EXPECT_EQ(WidgetFromHandle(h), w);
        // Comparing each result with withProps checks two things at once: the node is in the place
        // expected, and it is not in the other place as well.
        EXPECT_EQ(host::GetPropW(h, u"gadget") == host::HANDLE(w), withProps);
        EXPECT_EQ(host::GetWindowLongW(h, host::GWL_USERDATA) == host::LONG_PTR(w), !withProps);
        f.Teardown();
    }
}

// The text ends where the byte count says and not at a zero, since the sender gives none. The
// characters X and Y behind "play" would show up in the result if the window read past the count.
TEST_F(NativeTest, CopiedDataFromAnUnterminatedSenderArrivesTerminatedAndWhole) {
    Node* w = MakeWindow(CLASS_UIAP);
    const char16_t data[] = {u'p', u'l', u'a', u'y', u'X', u'Y'};   // no terminator
    struct Row {
        host::DWORD Bytes;
        std::u16string Text;
    };
    // Two bytes make a character: 8 bytes are 4 characters, 12 are 6, and of 9 the odd last byte
    // is dropped. A count of 0 still makes one command line, an empty one.
    const Row rows[] = {{8, u"play"}, {12, u"playXY"}, {9, u"play"}, {0, u""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Bytes);
        App().CommandLines.clear();
        const host::COPYDATASTRUCT cds{0, row.Bytes, data};
        EXPECT_EQ(host::SendMessageW(WindowHandle(w), host::WM_COPYDATA, 0, host::LPARAM(&cds)), 1);
        ASSERT_EQ(App().CommandLines.size(), 1u);
        EXPECT_EQ(App().CommandLines[0], row.Text);
    }
}

// The posted message carries the node's handle and not its address, so a node deleted before the
// message is handled is simply not found. The second half sends the same message for a living
// node, which proves that the count of 0 did not come from a message that goes nowhere.
TEST_F(NativeTest, ANotificationForANodeDeletedMeanwhileCallsNothing) {
    Node* w = MakeWindow();
    Node* leaf = WidgetCreate(w, nullptr, kEventLeaf, nullptr);
    // Static, so that the lambda needs no capture and can be passed as a plain function; the line
    // below resets it in case the test runs more than once in a process.
    static int calls = 0;
    calls = 0;
    NodeSubscribe(leaf, UIGD_VISIBLE, [](void*) { return ++calls, 0; }, nullptr);
    host::PostMessageW(WindowHandle(w), MSG_NODE_NOTIFY, UIGD_VISIBLE,
                       host::LPARAM(NodeGetHandle(leaf)));
    NodeDelete(leaf);
    Pump();
    EXPECT_EQ(calls, 0);
    Node* kept = WidgetCreate(w, nullptr, kEventLeaf, nullptr);
    NodeSubscribe(kept, UIGD_VISIBLE, [](void*) { return ++calls, 0; }, nullptr);
    host::PostMessageW(WindowHandle(w), MSG_NODE_NOTIFY, UIGD_VISIBLE,
                       host::LPARAM(NodeGetHandle(kept)));
    Pump();
    EXPECT_EQ(calls, 1);
}

}  // namespace

// --- Pen ---

namespace {

// Without a caption the pen's position in the window is the screen position minus the corner from
// WindowRect. The tests below rely on this when they turn widget coordinates into script
// coordinates.
struct NativePenTest : NativeTest {
    // A Windowed window without caption (its client area is its whole rectangle).
    Node* Framed() {
        return MakeWindow(CLASS_UIW_, nullptr, [](Node* n) {
            SetInt(n, UIWB_WINDOWED, 1);
            SetInt(n, UIWB_CAPTION, 0);
            SetInt(n, UIGD_LEFT, 20);
            SetInt(n, UIGD_TOP, 40);
            SetInt(n, UIGD_WIDTH, 150);
            SetInt(n, UIGD_HEIGHT, 120);
        });
    }
    static Node* Child(Node* parent, FourCC cls, WidgetRect r) {
        Node* n = WidgetCreate(parent, nullptr, cls, nullptr);
        SetInt(n, UIGD_LEFT, r.Left);
        SetInt(n, UIGD_TOP, r.Top);
        SetInt(n, UIGD_RIGHT, r.Right);
        SetInt(n, UIGD_BOTTOM, r.Bottom);
        return n;
    }
    // The messages are handled after each line, so a press has taken effect before the move that
    // depends on it is played.
    void Do(const std::string& line) {
        Script(line);
        Pump();
    }
    static std::string At(int x, int y) { return " " + std::to_string(x) + " " + std::to_string(y); }
};

// The box starts at (30, 20) in the window. A click at (35, 27) is therefore (5, 7) in the box,
// and the release is reported in the same coordinates.
TEST_F(NativePenTest, APressReachesTheHitWidgetInItsOwnCoordinates) {
    Node* w = Framed();
    ASSERT_NE(w, nullptr);
    Node* box = Child(w, kEventLeaf, {30, 20, 90, 60});
    SetName(box, "box");
    reinterpret_cast<EventLeaf*>(box)->Answer = 0;
    ASSERT_EQ(WidgetGetRect(box), (WidgetRect{30, 20, 90, 60}));
    const host::RECT r = WindowRect(w);
    EventLog().clear();
    Do("click left" + At(r.left + 35, r.top + 27));
    const auto downs = Events(WEVENT_PENDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].Who, "box");
    EXPECT_EQ(downs[0].X, 5);
    EXPECT_EQ(downs[0].Y, 7);
    const auto ups = Events(WEVENT_PENUP);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].X, 5);
    EXPECT_EQ(ups[0].Y, 7);
}

TEST_F(NativePenTest, TheGripsMoveAndSizeAWindowedWindow) {
    Node* w = Framed();
    ASSERT_NE(w, nullptr);
    Child(w, CLASS_UIWM, {0, 0, 150, 20});
    // The size grip keeps to the bottom-right corner.
    Node* size = WidgetCreate(w, nullptr, CLASS_UIWS, nullptr);
    // The values are distances from the parent's right and bottom edges: from -20 to 0 is a square
    // of 20 pixels in the corner. It moves along when the window grows, which is why the second
    // drag finds it again at the new corner.
    SetInt(size, UIGD_LEFTE, -20);
    SetInt(size, UIGD_TOPE, -20);
    SetInt(size, UIGD_RIGHTE, 0);
    SetInt(size, UIGD_BOTTOME, 0);
    const host::RECT r = WindowRect(w);
    // The press lands in the top strip of 20 pixels that belongs to the move grip. The pen then
    // goes 20 right and 10 down, and the window must follow by the same way without changing its
    // size.
    Do("down left" + At(r.left + 10, r.top + 5));
    Do("move" + At(r.left + 30, r.top + 15));
    Do("up left" + At(r.left + 30, r.top + 15));
    const host::RECT moved = WindowRect(w);
    EXPECT_EQ(moved.left, r.left + 20);
    EXPECT_EQ(moved.top, r.top + 10);
    EXPECT_EQ(moved.right - moved.left, 150);
    EXPECT_EQ(AsWidget(w)->Left, moved.left);   // the node follows
    // The size grip: larger by the pen's way, never below the window's minimum (64 x 64).
    Do("down left" + At(moved.right - 5, moved.bottom - 5));
    Do("move" + At(moved.right + 15, moved.bottom + 25));
    Do("up left" + At(moved.right + 15, moved.bottom + 25));
    const host::RECT sized = WindowRect(w);
    EXPECT_EQ(sized.left, moved.left);
    // The pen goes from -5 to +15 across and from -5 to +25 down, so by 20 and 30: 150 + 20 = 170
    // and 120 + 30 = 150.
    EXPECT_EQ(sized.right - sized.left, 170);
    EXPECT_EQ(sized.bottom - sized.top, 150);
    Do("down left" + At(sized.right - 5, sized.bottom - 5));
    Do("move" + At(sized.right - 200, sized.bottom - 200));
    Do("up left" + At(sized.right - 200, sized.bottom - 200));
    const host::RECT least = WindowRect(w);
    // From -5 to -200 the pen goes back by 195, more than the 170 and 150 the window has. The bare
    // sum would be negative, so both sides stop at the minimum.
    EXPECT_EQ(least.right - least.left, 64);
    EXPECT_EQ(least.bottom - least.top, 64);
}

TEST_F(NativePenTest, TheWheelCountsWholeNotchesTowardZero) {
    Node* w = Framed();
    Node* box = Child(w, kEventLeaf, {0, 0, 150, 120});
    SetName(box, "box");
    SetInt(box, UIGD_TABSTOP, 1);
    WidgetSetFocus(box);
    reinterpret_cast<EventLeaf*>(box)->Answer = 0;
    host::HWND h = WindowHandle(w);
    // A notch is 120 and the sign turns round. The remainder is cut off toward zero: 119 gives 0,
    // and -130 gives 1, where rounding down would have given 2. The event still comes when the
    // count is 0.
    const std::pair<int, int> rows[] = {{120, -1}, {-240, 2}, {119, 0}, {-130, 1}, {-360, 3}};
    for (const auto& [delta, clicks] : rows) {
        SCOPED_TRACE(delta);
        EventLog().clear();
        // The delta is a signed 16-bit value in the high word. Going through uint16_t keeps a
        // negative one from spilling its sign into the bits above; the low word stays 0, meaning
        // no buttons or modifier keys.
        host::SendMessageW(h, host::WM_MOUSEWHEEL, host::WPARAM(uint16_t(int16_t(delta))) << 16,
                           host::LPARAM((AsWidget(w)->Top + 10) << 16 | (AsWidget(w)->Left + 10)));
        const auto got = Events(WEVENT_WHEEL);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].X, 10);   // screen coordinates made the widget's
        EXPECT_EQ(got[0].Y, 10);
        EXPECT_EQ(got[0].Wheel, clicks);
    }
}

}  // namespace

// --- Hot-key registration, all keys, rotation ---

namespace {

struct NativeHotKeyTest : NativeTest {
    void SetUp() override {
        extraTables = {ControlClassTable, ButtonClassTable, HotKeyClassTable};
        NativeTest::SetUp();
        window = MakeWindow();
        FocusedLeaf(window);
    }
    // The hot keys have no parent and belong to this fixture. They are deleted first, while the
    // window they may be registered with still exists.
    void TearDown() override {
        for (Node* n : made)
            NodeDelete(n);
        NativeTest::TearDown();
    }
    // A hot key of no list, with its key code and an id of its own.
    Node* MakeHotKey(uint32_t key) {
        Node* n = WidgetCreate(nullptr, nullptr, CLASS_UIHK, nullptr);
        reinterpret_cast<::HotKeyNode*>(n)->Key = key;
        // The ids run on from 1000 by the number made so far, so two hot keys of one test do not
        // share an id with the system.
        reinterpret_cast<::HotKeyNode*>(n)->Id = 1000 + int(made.size());
        made.push_back(n);
        return n;
    }
    Node* window = nullptr;
    std::vector<Node*> made;
};

// Going through the registration and back, then pressing the same keys again, shows that the event
// came from the registration and not from ordinary key handling.
TEST_F(NativeHotKeyTest, AHotKeyIsRegisteredForTheVirtualKeyOfItsCode) {
    struct Row {
        const char* Name;
        uint32_t Key;
        host::UINT Vk;
        host::UINT Mods;   // without MOD_KEYUP
        const char* Press;
    };
    // The virtual key follows from the code: KEY_APP1 + 2 is 0xC1 + 2 = 0xC3 and brings the
    // Windows modifier with it, KEY_F1 + 4 is 0x70 + 4 = 0x74. Modifier bits in the code become
    // the system's modifier flags.
    const Row rows[] = {
        {"a letter with Ctrl", 'P' | KEYMOD_CTRL, 'P', host::MOD_CONTROL, "key Ctrl down\nkey P\nkey Ctrl up"},
        {"a UI code", KEY_NEXT, 0xB0, 0, "key MediaNext"},
        {"an application key", KEY_APP1 + 2, 0xC3, host::MOD_WIN, "key App3"},
        {"Shift and Alt", (KEY_F1 + 4) | KEYMOD_SHIFT | KEYMOD_ALT, 0x74, host::MOD_SHIFT | host::MOD_ALT,
         "key Shift down\nkey Alt down\nkey F5\nkey Alt up\nkey Shift up"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        host::ShellCallsClear();
        Node* hotkey = MakeHotKey(row.Key);
        ASSERT_EQ(AsWindow(window)->Desktop, desktop);
        EXPECT_EQ(WindowGetVtable(window)->RegisterHotKey(window, hotkey), 0);
        // The bit 0x40000000 on the hot key is its mark of being registered; it goes on here and
        // off again with UnregisterHotKey.
        EXPECT_TRUE(WidgetHas(hotkey, 0x40000000));
        bool released = false;
        for (const host::ShellCall& call : host::ShellCalls())
            if (call.Function == "UnregisterFunc1")
                released = call.Args == std::vector<uintptr_t>{row.Mods, row.Vk};
        EXPECT_TRUE(released);
        // The key pressed now comes as the hot key, at its release.
        EventLog().clear();
        Script(row.Press);
        Pump();
        const auto fired = Events(WEVENT_HOTKEY);
        ASSERT_EQ(fired.size(), 1u);
        EXPECT_EQ(fired[0].Key, row.Key);
        EXPECT_EQ(WindowGetVtable(window)->UnregisterHotKey(window, hotkey), 0);
        EXPECT_FALSE(WidgetHas(hotkey, 0x40000000));
        EventLog().clear();
        Script(row.Press);
        Pump();
        EXPECT_TRUE(Events(WEVENT_HOTKEY).empty());
    }
}

TEST_F(NativeHotKeyTest, AHiddenOrDisabledHotKeyIsUnregisteredInstead) {
    Node* hotkey = MakeHotKey('Q');
    WindowGetVtable(window)->RegisterHotKey(window, hotkey);
    ASSERT_TRUE(WidgetHas(hotkey, 0x40000000));
    // The flag is set directly, so nothing reacts to it yet. It is the next call to RegisterHotKey
    // that notices and takes the registration back, after which Q reaches the focused widget as an
    // ordinary key.
    AsWidget(hotkey)->Flags |= WFLAG_DISABLED;
    WindowGetVtable(window)->RegisterHotKey(window, hotkey);
    EXPECT_FALSE(WidgetHas(hotkey, 0x40000000));
    EventLog().clear();
    Script("key Q");
    Pump();
    EXPECT_TRUE(Events(WEVENT_HOTKEY).empty());
    EXPECT_EQ(Events(WEVENT_KEYDOWN).size(), 1u);
}

// The desktop remembers one holder. A release by another window must leave both the holder and the
// system alone, so the shell sees exactly the calls 1 and 0, and not a second 0.
TEST_F(NativeTest, AllKeysGoesToTheSystemAndOnlyItsHolderGivesItBack) {
    Node* a = MakeWindow();
    Node* b = MakeWindow();
    const auto allKeysCalls = [] {
        std::vector<uintptr_t> args;
        for (const host::ShellCall& call : host::ShellCalls())
            if (call.Function == "AllKeys")
                args.push_back(call.Args.at(0));
        return args;
    };
    host::ShellCallsClear();
    SetInt(a, UIWB_ALLKEYS, 1);
    EXPECT_EQ(AsDesk(desktop)->AllKeysHolder, a);
    EXPECT_EQ(AsNative(a)->AllKeys, 1);
    WindowGetVtable(b)->SetAllKeys(b, 0);   // not the holder: nothing changes
    EXPECT_EQ(AsDesk(desktop)->AllKeysHolder, a);
    SetInt(a, UIWB_ALLKEYS, 0);
    EXPECT_EQ(AsDesk(desktop)->AllKeysHolder, nullptr);
    EXPECT_EQ(allKeysCalls(), (std::vector<uintptr_t>{1, 0}));
}

host::WPARAM g_nativeLastCommand = 0;
// Keeps the whole WPARAM of the latest command. The comparison with a button's id works because
// the notification code in the high word is 0.
host::LRESULT RecordCommands(host::HWND h, host::UINT m, host::WPARAM w, host::LPARAM l) {
    if (m == host::WM_COMMAND)
        g_nativeLastCommand = w;
    return WindowProc(h, m, w, l);
}

// F2 stands for the second soft key. With all keys taken, the window itself has to send the
// command, with the id 40120 + 2 = 40122; once they are given back, no command passes through its
// procedure.
TEST_F(NativeTest, WithAllKeysTheSoftKeysStillReachTheMenuBar) {
    ctx->Ctx->Platform.Type = 2;   // Pocket PC
    Node* w = MakeWindow();
    FocusedLeaf(w);
    SetInt(w, UIWB_ALLKEYS, 1);
    g_nativeLastCommand = 0;
    host::SetWindowLongW(WindowHandle(w), host::GWL_WNDPROC, host::LONG_PTR(&RecordCommands));
    Script("key F2");
    Pump();
    EXPECT_EQ(g_nativeLastCommand, 40122u);   // the second soft key's button
    g_nativeLastCommand = 0;
    SetInt(w, UIWB_ALLKEYS, 0);
    Script("key F2");
    Pump();
    EXPECT_EQ(g_nativeLastCommand, 0u);
}

TEST_F(NativeTest, ARotationIsSeenOnceWhenTheCachedOneDiffers) {
    Node* w = MakeWindow();
    const int now = DisplayGetRotation();
    struct Row {
        int Cached;
        int Changed;
    };
    // A cache of -1 means that no rotation has been read yet, so the first reading is stored
    // without counting as a change. The last row picks a value sure to differ from the present
    // one. The cache ends up current in each case, so a change is reported once.
    const Row rows[] = {{-1, 0}, {now, 0}, {now == 5 ? 0 : 5, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Cached);
        ctx->Ctx->RotationCache = row.Cached;
        EXPECT_EQ(WindowGetVtable(w)->CheckRotation(w), row.Changed);
        EXPECT_EQ(ctx->Ctx->RotationCache, now);
    }
}

}  // namespace

namespace {

TEST(NativeMemoryTest, TheHibernateMessageReleasesMemoryOnlyBelow256KiB) {
    struct Row {
        uint64_t Available;
        int Releases;
    };
    // The limit itself does not count as low: 262143 bytes release memory, 262144 do not. The
    // profile is changed before each Build, hence a new fixture for each row.
    for (const Row row : {Row{200u << 10, 1}, Row{(256u << 10) - 1, 1}, Row{256u << 10, 0},
                          Row{8u << 20, 0}}) {
        SCOPED_TRACE(row.Available);
        UseProfile("ppc420", [&](host::DeviceProfile& p) { p.AvailableMemory = row.Available; });
        struct Fixture : NativeTest {
            void TestBody() override {}
        } f;
        f.Build();
        Node* w = f.MakeWindow();
        ASSERT_NE(w, nullptr);
        f.player->Releases = 0;
        f.Script("memory low");
        f.Pump(w);
        // The broadcast tries up to three levels until something is freed.
        if (row.Releases) {
            EXPECT_GE(f.player->Releases, 1);
        } else {
            EXPECT_EQ(f.player->Releases, 0);
        }
        f.Teardown();
    }
}

}  // namespace

namespace {

// The style follows the parameter while the window lives, in both directions. Without a caption
// the frame bits are gone as well, and a region takes over the window's shape.
TEST_F(NativeTest, ChangingTheStyleReframesTheWindowAndShapesAWindowWithoutCaption) {
    Node* w = MakeWindow(CLASS_UIW_, nullptr, [](Node* n) {
        SetInt(n, UIWB_WINDOWED, 1);
        SetInt(n, UIGD_WIDTH, 100);
        SetInt(n, UIGD_HEIGHT, 80);
    });
    host::HWND h = WindowHandle(w);
    // WS_CAPTION consists of two bits, so the masked style is compared with the full value; a
    // plain test for non-zero would accept a mere border.
    EXPECT_EQ(host::GetWindowLongW(h, host::GWL_STYLE) & host::WS_CAPTION, host::LONG_PTR(host::WS_CAPTION));
    EXPECT_EQ(AsNative(w)->Region, nullptr);
    SetInt(w, UIWB_CAPTION, 0);
    EXPECT_EQ(host::GetWindowLongW(h, host::GWL_STYLE) & host::WS_OVERLAPPEDWINDOW, 0);
    EXPECT_NE(AsNative(w)->Region, nullptr);   // the whole rectangle
    const host::RECT r = WindowRect(w);
    // A point outside a window's region does not hit the window. The middle of the 100 x 80 area
    // hitting it shows that the region does not cut the contents away.
    EXPECT_EQ(host::WindowFromPoint({r.left + 50, r.top + 40}), h);
    SetInt(w, UIWB_CAPTION, 1);
    EXPECT_EQ(host::GetWindowLongW(h, host::GWL_STYLE) & host::WS_CAPTION, host::LONG_PTR(host::WS_CAPTION));
}

TEST_F(NativeTest, AWidgetsInvalidationReachesTheNativeWindowUnlessUpdatesAreHeld) {
    Node* w = MakeWindow();
    Node* leaf = WidgetCreate(w, nullptr, kEventLeaf, nullptr);
    SetInt(leaf, UIGD_LEFT, 10);
    SetInt(leaf, UIGD_TOP, 20);
    SetInt(leaf, UIGD_RIGHT, 50);
    SetInt(leaf, UIGD_BOTTOM, 60);
    // Handles what creating and placing the leaf has set off, so that none of it turns up in the
    // paint log later.
    Pump();
    const auto invalidations = [&] {
        std::vector<host::RECT> out;
        for (const host::PaintRecord& p : host::DisplayModelPaintLog())
            if (p.Action == host::PAINT_INVALIDATE && p.Window == WindowHandle(w))
                out.push_back(p.Rect);
        return out;
    };
    host::DisplayModelClearPaintLog();
    WindowBeginUpdate(w);
    WidgetInvalidateRect(leaf, nullptr);
    EXPECT_TRUE(invalidations().empty());
    WindowEndUpdate(w);   // the whole window
    // Ending the update has invalidated the whole window to make up for what was held back. That
    // record has to go, or it would be counted with the leaf's own.
    host::DisplayModelClearPaintLog();
    WidgetInvalidateRect(leaf, nullptr);
    const auto got = invalidations();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].left, 10);
    EXPECT_EQ(got[0].top, 20);
    EXPECT_EQ(got[0].right, 50);
    EXPECT_EQ(got[0].bottom, 60);
}

// The binding is shared by the whole process. It is dropped before binding anew with the old shell
// set, and the normal binding is put back at the end, because later tests count on the shell's
// menu bar.
TEST_F(NativeTest, WithTheOldShellSetTheShellLibraryIsNotBound) {
    NativeShellUnbind();
    NativeShellBind(1);
    EXPECT_EQ(NativeShell().AygShell, nullptr);
    EXPECT_EQ(NativeShell().CreateMenuBar, nullptr);
    EXPECT_NE(NativeShell().CoreDll, nullptr);
    EXPECT_NE(NativeShell().SipShowIM, nullptr);
    // Without the shell's menu bar a window gets no soft keys and no bar.
    Node* w = MakeWindow();
    EXPECT_FALSE(AsWindow(w)->Style & WSTYLE_SOFTKEY);
    EXPECT_EQ(AsNative(w)->MenuBar, nullptr);
    NativeShellUnbind();
    NativeShellBind(0);
    EXPECT_NE(NativeShell().CreateMenuBar, nullptr);
}

}  // namespace

namespace {

// The soft-key bar has two buttons with the ids 40120 and 40122, each with a blank as text and no
// drop-down. Switching the soft keys off does not empty this bar: a new one without buttons takes
// its place and the old window is destroyed, so a kept handle goes stale.
TEST_F(NativeTest, AWindowWithoutMenuItemsGetsTheSoftKeyBarOrAnEmptyOne) {
    Node* w = MakeWindow();
    ASSERT_TRUE(AsWindow(w)->Style & WSTYLE_SOFTKEY);   // the shell's menu bar is bound
    host::HWND bar = AsNative(w)->MenuBar;
    ASSERT_NE(bar, nullptr);
    auto buttons = host::ShellBarButtons(bar);
    ASSERT_EQ(buttons.size(), 2u);
    for (size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i].Command, 40120 + 2 * int(i));
        EXPECT_EQ(buttons[i].Style & host::TBSTYLE_DROPDOWN, 0);
        EXPECT_EQ(buttons[i].Text, u" ");
    }
    SetInt(w, UIWB_SOFTKEY, 0);
    ASSERT_NE(AsNative(w)->MenuBar, nullptr);
    EXPECT_NE(AsNative(w)->MenuBar, bar);
    EXPECT_TRUE(host::ShellBarButtons(AsNative(w)->MenuBar).empty());
    EXPECT_FALSE(host::IsWindow(bar));
}

}  // namespace
