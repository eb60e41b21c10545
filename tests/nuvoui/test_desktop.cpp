// The desktop: the skin loop with a test application window (closing, no window, no desktop,
// a reload at the saved rectangle), clearing that keeps hot keys, and the screen's metrics.
#include "native_test_fixture.h"

#include "framework/error_report.h"
#include "host/os/thread.h"
#include "nuvoui/cursor.h"
#include "platform/display_power.h"
#include "runtime/lang_text.h"

using namespace nativetest;

namespace {

// The skin of the tests: the desktop cleared, then an application window (Windowed) unless
// none is wanted.
bool g_deskWantApp = true;
// A reload runs this again, so it clears first; otherwise the closed window of the earlier pass
// would stay beside the new one.
int DeskTestLoader(Node* desktop) {
    DesktopClear(desktop);
    if (!g_deskWantApp)
        return 0;
    Node* app = WidgetCreate(desktop, nullptr, CLASS_UIAP, nullptr);
    SetInt(app, UIWB_WINDOWED, 1);
    return 0;
}

struct DesktopRunTest : NativeTest {
    void SetUp() override {
        NativeTest::SetUp();
        // A global that an earlier test may have turned off, so it is set again for each test.
        g_deskWantApp = true;
        DesktopSetSkinLoader(DeskTestLoader);
    }
    void TearDown() override {
        // Taken out before the desktop is cleared, so the test skin cannot be loaded again while
        // the fixture goes down.
        DesktopSetSkinLoader(nullptr);
        if (desktop)
            DesktopClear(desktop);
        NativeTest::TearDown();
    }
};

TEST_F(DesktopRunTest, RunsTheApplicationWindowAndAnswersOneWhenItCloses) {
    // Called from inside DesktopRun when the window starts. Closing the window right here lets the
    // run end; otherwise the test would wait in the window's loop.
    App().OnStart = [&](Node* app) {
        EXPECT_EQ(AsDesktop(desktop)->AppWindow, app);
        WindowClose(app);
    };
    // A wait cursor is set first, so that finding the arrow after the run proves that the run
    // changed it.
    host::SetCursor(host::LoadCursorW(nullptr, host::IDC_WAIT));
    const int before = host::GetThreadPriority(host::GetCurrentThread());
    EXPECT_EQ(DesktopRun(ctx->Ctx), 1);
    EXPECT_EQ(App().Starts, 1);
    // The main window's loop runs one step above normal; the level comes back afterwards.
    EXPECT_EQ(App().LoopPriority, host::THREAD_PRIORITY_ABOVE_NORMAL);
    EXPECT_EQ(host::GetThreadPriority(host::GetCurrentThread()), before);
    EXPECT_EQ(host::GetCursor(), host::LoadCursorW(nullptr, host::IDC_ARROW));
    EXPECT_EQ(AsDesktop(desktop)->AppWindow, nullptr);
    // Closing empties AppWindow but leaves the window's node under the desktop, marked closed and
    // without a native window.
    Node* app = WidgetFindByClass(desktop, CLASS_UIAP);
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(WidgetHas(app, WFLAG_CLOSED | WFLAG_SKIP));
    EXPECT_EQ(AsWindow(app)->Handle, nullptr);
}

TEST_F(DesktopRunTest, ASkinWithoutApplicationWindowAnswersZero) {
    g_deskWantApp = false;
    // Zero tells a skin that opened no application window from a run that ended by closing one,
    // which answers 1.
    EXPECT_EQ(DesktopRun(ctx->Ctx), 0);
}

TEST_F(DesktopRunTest, ASetReloadRequestReopensTheWindowAtTheSavedRectangle) {
    // Each start adds an entry to both lists: index 0 is the first window and index 1 the reopened
    // one.
    std::vector<LayoutValues> seen;
    std::vector<host::RECT> rects;
    App().OnStart = [&](Node* app) {
        seen.push_back(WidgetGetLayout(app, UIGD_EDGES));
        host::RECT r{};
        host::GetWindowRect(WindowHandle(app), &r);
        rects.push_back(r);
        // Only the first start asks for a reload. Asking at each start would reopen the window
        // without end.
        if (App().Starts == 1) {
            // What the skin's change does: the request, the rectangle, the window closed.
            DesktopNode* d = AsDesktop(desktop);
            d->ReloadRequest = 1;
            d->SavedApp = {{LayoutMake(15, LAYOUT_NEAR), LayoutMake(25, LAYOUT_NEAR),
                            LayoutMake(135, LAYOUT_NEAR), LayoutMake(125, LAYOUT_NEAR)}};
        }
        // Both starts close: the first so that the reload can take place, the second to end the
        // run.
        WindowClose(app);
    };
    EXPECT_EQ(DesktopRun(ctx->Ctx), 1);
    ASSERT_EQ(App().Starts, 2);
    // The request has to be used up by the reload, or the next close would reopen the window
    // again.
    EXPECT_EQ(AsDesktop(desktop)->ReloadRequest, 0);
    const LayoutValues wanted{{LayoutMake(15, LAYOUT_NEAR), LayoutMake(25, LAYOUT_NEAR),
                               LayoutMake(135, LAYOUT_NEAR), LayoutMake(125, LAYOUT_NEAR)}};
    EXPECT_EQ(memcmp(&seen[1], &wanted, sizeof(wanted)), 0);
    // Adjusting an empty rectangle gives the size of the frame alone. The saved edges describe the
    // inside of the window, 135 - 15 = 120 wide and 125 - 25 = 100 high, so the outer rectangle is
    // that plus the frame.
    host::RECT frame{0, 0, 0, 0};
    host::AdjustWindowRectEx(&frame, host::WS_VISIBLE | host::WS_OVERLAPPEDWINDOW, host::FALSE, 0);
    EXPECT_EQ(rects[1].left, frame.left + 15);
    EXPECT_EQ(rects[1].top, frame.top + 25);
    EXPECT_EQ(rects[1].right - rects[1].left, 120 + frame.right - frame.left);
    EXPECT_EQ(rects[1].bottom - rects[1].top, 100 + frame.bottom - frame.top);
}

TEST(DesktopRunWithoutDesktopTest, AnswersOne) {
    UseProfile("ppc420");
    // An empty TestBody makes the fixture a class that can be created as a plain object, so the
    // test can build it in its own way.
    struct Fixture : NativeTest {
        void TestBody() override {}
    } f;
    // The false argument builds the context without a desktop, which is the state under test.
    f.Build(false);
    EXPECT_EQ(f.desktop, nullptr);
    EXPECT_EQ(DesktopRun(f.ctx->Ctx), 1);
    f.Teardown();
}

TEST_F(NativeTest, ClearingTheDesktopKeepsItsHotKeys) {
    std::vector<Node*> keys;
    for (int i = 0; i < 6; ++i) {
        // Hot keys come at i = 1 and i = 4 with other widgets on both sides, so the clearing has
        // to step over a kept node and carry on behind it.
        Node* c = WidgetCreate(desktop, nullptr, i % 3 == 1 ? CLASS_UIHK : CLASS_UIGD, nullptr);
        if (NodeIsA(c, CLASS_UIHK))
            keys.push_back(c);
    }
    WidgetCreate(desktop, nullptr, CLASS_UIW_, nullptr);
    DesktopClear(desktop);
    std::vector<Node*> left;
    for (Node* c = WidgetFirstChild(desktop); c; c = WidgetNext(c))
        left.push_back(c);
    // Compares the pointers in order: the same nodes must be left, in their old order.
    EXPECT_EQ(left, keys);
    DesktopUnload(ctx->Ctx);
    // Unloading spares the hot keys just as clearing does.
    EXPECT_EQ(WidgetFirstChild(desktop), keys[0]);
}

// --- Metrics ---

struct MetricsCase {
    const char* Profile;
    host::ScreenFormat Format;
    int Width;
    int Height;
    int Dpi;
    bool Small;
    // Depth of the desktop's own pixel format, not of the device: palette and RGB888 screens both
    // come out as 32.
    int Bits;
};

TEST(DesktopMetricsTest, ScreenRectangleDpiFormatAndTheSmallScreenState) {
    // The small state is expected at 320 by 240 and at 176 by 220, but not at 240 by 320. The 480
    // by 640 screen is not small either; at 192 dpi it covers the same area as 240 by 320 at 96.
    const MetricsCase cases[] = {
        {"ppc420", host::SCREEN_RGB565, 240, 320, 96, false, 16},
        {"ppc421", host::SCREEN_RGB565, 320, 240, 96, true, 16},
        {"smartphone", host::SCREEN_RGB565, 176, 220, 96, true, 16},
        {"axim-x50v", host::SCREEN_RGB565, 480, 640, 192, false, 16},
        {"ppc420", host::SCREEN_PALETTE8, 240, 320, 96, false, 32},
        {"ppc420", host::SCREEN_RGB888, 240, 320, 96, false, 32},
    };
    for (const MetricsCase& c : cases) {
        SCOPED_TRACE(std::string(c.Profile) + " " + std::to_string(int(c.Format)));
        // The format is changed in the profile before Build, because the desktop takes its metrics
        // from the screen it is built on.
        UseProfile(c.Profile, [&](host::DeviceProfile& p) { p.Format = c.Format; });
        struct Fixture : NativeTest {
            void TestBody() override {}
        } f;
        f.Build();
        ASSERT_NE(f.desktop, nullptr);
        DesktopNode* d = AsDesktop(f.desktop);
        EXPECT_EQ(WidgetGetRect(f.desktop), (WidgetRect{0, 0, c.Width, c.Height}));
        EXPECT_EQ(d->DpiX, c.Dpi);
        EXPECT_EQ(d->DpiY, c.Dpi);
        EXPECT_EQ(WidgetHas(f.desktop, WFLAG_SMALLSCREEN), c.Small);
        EXPECT_EQ(d->Screen.PixelFormat.BitCount, c.Bits);
        // A palette screen must show no trace of its palette here, and the three colour masks
        // together have to fill exactly the low 24 bits.
        if (c.Bits == 32) {
            EXPECT_EQ(d->Screen.PixelFormat.Flags & PF_PALETTE, 0u);
            EXPECT_EQ(d->Screen.PixelFormat.RMask | d->Screen.PixelFormat.GMask |
                          d->Screen.PixelFormat.BMask,
                      0xFFFFFFu);
        }
        f.Teardown();
    }
}

}  // namespace
