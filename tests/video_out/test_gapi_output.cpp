// GAPI: binding "gx.dll" by its decorated names, opening the display for the main window at
// a settings change, the surface described from the display properties (table of strides,
// sizes and hostile answers), the picture on turned frame buffers against GDI_'s, and the
// presenter shown only the video's rectangle of each frame drawn through the frame pointer.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "host/device/device_profile.h"
#include "host/device/models/gx_model.h"
#include "host/window/display.h"
#include "host/window/shell_bar.h"
#include "host/window/window.h"
#include "host/window/window_internal.h"
#include "host/window/window_paint.h"
#include "tests/engine/engine_test_context.h"
#include "tests/video_out/blit_test_support.h"
#include "tests/video_out/display_output_support.h"
#include "video_out/gapi_output.h"
#include "video_out/gdi_output.h"

namespace {

// Runs the GAPI output against a modelled gx.dll and screen, and judges its pictures by the
// screenshots GDI_ gives for the same frame. A test first describes the screen and the library's
// exports, then probes the class, sets the main window and signals a settings change, which is the
// step that opens the display. Frames go through the output after that, and the model's counters
// and dirty areas tell what reached the library. The order of the names below matters, because one
// test leaves out the first or the last two by position.
const std::vector<std::string> GAPI_EXPORTS = {
    "?GXOpenDisplay@@YAHPAUHWND__@@K@Z",
    "?GXCloseDisplay@@YAHXZ",
    "?GXBeginDraw@@YAPAXXZ",
    "?GXEndDraw@@YAHXZ",
    "?GXGetDisplayProperties@@YA?AUGXDisplayProperties@@XZ",
    "?GXSetViewport@@YAHKKKK@Z",
    "?GXIsDisplayDRAMBuffer@@YAHXZ",
};

// Shared by both window classes of the fixture; the tests look at the windows' state and not at
// their messages, so default handling is enough.
host::LRESULT GapiWindowProc(host::HWND window, host::UINT message, host::WPARAM w, host::LPARAM l) {
    return host::DefWindowProcW(window, message, w, l);
}

// Holds one output at a time. Tests that go through several screens drop the GAPI output and clear
// the main window between rounds, so that each round binds and opens the library afresh.
class GapiOutput : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        DisplayTestRegister(node);
        // A neutral platform, so that no model's special handling takes part; the held-frame test
        // sets model 35 itself before it opens the output.
        node.Ctx->Platform.OsVersion = 420;
        node.Ctx->Platform.Model = 0;
        node.Ctx->Platform.Flags = 0;
        host::GxModelReset();
        // The recorded shell calls outlive a test, and the attach test compares the complete list
        // of SHFullScreen states.
        host::ShellCallsClear();
        static const host::WNDCLASSW mainClass{GapiWindowProc, u"gapitest"};
        static const host::WNDCLASSW barClass{GapiWindowProc, u"HHTaskbar"};
        // Registering a class name a second time fails, so the static keeps the first result and
        // later tests in the same process reuse the two classes.
        static const bool registered =
            host::RegisterClassW(&mainClass) && host::RegisterClassW(&barClass);
        ASSERT_TRUE(registered);
        Main = host::CreateWindowW(u"gapitest", 0, nullptr, nullptr);
        ASSERT_NE(Main, nullptr);
    }
    // The output goes first, while the window it is attached to still exists; the windows follow,
    // then the model, and the engine's context last because dropping the output needs it.
    void TearDown() override {
        if (Output)
            DropOutput();
        node.Ctx->MainWindow = nullptr;
        if (Taskbar)
            host::DestroyWindow(Taskbar);
        host::DestroyWindow(Main);
        host::GxModelReset();
        EngineTest::TearDown();
    }
    // The output goes with its class, so the pointer is cleared here, and TearDown does not drop
    // it a second time.
    void DropOutput() {
        if (NodeClass* cls = ClassFind(node.Ctx, CLASS_GAPI))
            ClassUnregister(node.Ctx, cls);
        Output = nullptr;
    }
    // Has to run before Probe, since the library's names are bound when the output is created. The
    // strides are in bytes and may be negative; a shorter export list stands for a library that
    // lacks functions.
    void UseScreen(int width, int height, int sx, int sy,
                   const std::vector<std::string>& exports = GAPI_EXPORTS) {
        host::DeviceProfile profile = DisplayTestProfile(host::SCREEN_RGB565, width, height);
        profile.StrideX = sx;
        profile.StrideY = sy;
        profile.Libraries.push_back({"gx.dll", exports});
        profile.Libraries.push_back({"aygshell.dll", {"SHFullScreen"}});
        DisplayTestUse(profile, false);
    }
    // GAPI's singleton made anew, as at start-up; null when its create refuses.
    Node* Probe() {
        Output = DisplayClassProbe(node, CLASS_GAPI, GapiOutputClassTable);
        return Output;
    }
    // The output looks at the context's main window when told of this change: it opens the display
    // for a new window and closes it when the window is gone. The result is the status of that
    // attempt.
    int SettingsChanged() { return NodeSetInt(Output, OVERLAY_SETTINGS, 1); }
    // The output attached to the main window, visible and playing, for the frame at 1:1.
    bool Open(FourCC cls, const BlitTestFrame& frame, Rect viewport) {
        if (cls == CLASS_GDI) {
            // GDI_ needs neither window nor library, but its node can outlive the previous screen,
            // so the reset makes it take up the current one.
            Output = NodeCreate(CLASS_GDI);
            NodeSetInt(Output, VOUT_RESET, 1);
        } else {
            if (!Probe())
                return false;
            // The window is set after the probe, so the settings change below is the call that
            // attaches it and reports the result.
            node.Ctx->MainWindow = Main;
            EXPECT_EQ(SettingsChanged(), 0);
        }
        return DisplayOutputStart(Output, frame.Format, viewport);
    }
    int Show(const BlitTestFrame& frame) { return DisplayOutputShow(Output, frame); }
    static std::vector<uint8_t> Screenshot() { return DisplayModelShot(); }
    // Gives the screenshot of one frame shown by the class on a blank screen, or an empty vector
    // when the output could not be opened. Callers check for empty first, so that a refusal is not
    // reported as a wrong picture.
    std::vector<uint8_t> ShownBy(FourCC cls, const BlitTestFrame& frame, Rect viewport) {
        host::DisplayModelReset();
        std::vector<uint8_t> shot;
        if (Open(cls, frame, viewport)) {
            EXPECT_EQ(Show(frame), 0);
            shot = Screenshot();
        }
        // GAPI is removed so the next round probes it again with that round's properties; GDI_
        // stays registered and is reset by Open.
        if (cls != CLASS_GDI)
            DropOutput();
        node.Ctx->MainWindow = nullptr;
        return shot;
    }

    host::HWND Main = nullptr;
    // Null except in the test that creates it, as TearDown destroys it only when set.
    host::HWND Taskbar = nullptr;
    // Null when nothing is open or the probe refused. A GDI_ node may be left here by ShownBy
    // until the next Open replaces it.
    Node* Output = nullptr;
};

// The seed is fixed but the generator is shared, so successive calls give different frames, and a
// frame's content depends on how many were made before it in the process.
std::unique_ptr<BlitTestFrame> GapiRandomFrame(int width, int height) {
    static std::mt19937 random(106);
    auto frame = std::make_unique<BlitTestFrame>(BlitTestYuv(PF_YUV420), width, height);
    frame->Randomise(&random);
    return frame;
}

TEST_F(GapiOutput, StridedFrameBuffersGiveGdiPicture) {
    // Bytes from one pixel to the next across (X) and down (Y), on 240x320 with 2-byte pixels. 2
    // and 480 is the upright layout, as 240 pixels fill 480 bytes; -480 stores the rows bottom-up.
    // With 640 or -640 across, a row in memory holds 320 pixels and runs along a screen column.
    const struct {
        int X, Y;
    } strides[] = {{2, 480}, {2, -480}, {-640, 2}, {640, -2}};
    const std::unique_ptr<BlitTestFrame> frame = GapiRandomFrame(176, 144);
    const Rect viewport{32, 48, 176, 144};
    for (const auto& s : strides) {
        SCOPED_TRACE(std::to_string(s.X) + "," + std::to_string(s.Y));
        UseScreen(240, 320, s.X, s.Y);
        const std::vector<uint8_t> gdi = ShownBy(CLASS_GDI, *frame, viewport);
        const std::vector<uint8_t> gapi = ShownBy(CLASS_GAPI, *frame, viewport);
        ASSERT_FALSE(gapi.empty()) << "GAPI refused";
        EXPECT_TRUE(gdi == gapi);
    }
}

// Drawn through the frame pointer, a frame changes the screen only in the video's rectangle:
// the presenter converts that area and no more, with the pixels the screen holds.
TEST_F(GapiOutput, ThePresenterTakesTheVideoRectangleOfEachFrame) {
    const struct {
        int X, Y;
    } strides[] = {{2, 480}, {2, -480}, {-640, 2}, {640, -2}};
    const std::unique_ptr<BlitTestFrame> first = GapiRandomFrame(176, 144);
    // A second frame with other content, so that showing it really changes the pixels of the
    // rectangle.
    const std::unique_ptr<BlitTestFrame> second = GapiRandomFrame(176, 144);
    const Rect viewport{32, 48, 176, 144};
    for (const auto& s : strides) {
        SCOPED_TRACE(std::to_string(s.X) + "," + std::to_string(s.Y));
        UseScreen(240, 320, s.X, s.Y);
        ASSERT_TRUE(Open(CLASS_GAPI, *first, viewport));
        std::vector<host::ScreenArea> areas;
        ASSERT_EQ(Show(*first), 0);
        // Takes away what opening and the first frame marked, so the areas checked below come from
        // the second frame alone. Each call replaces the vector's content, which the last check
        // for an empty list relies on.
        host::ScreenTakeDirty(false, &areas);
        ASSERT_EQ(Show(*second), 0);
        host::ScreenTakeDirty(false, &areas);
        const std::vector<uint8_t> shot = Screenshot();
        ASSERT_EQ(areas.size(), 1u);
        const host::RECT& r = areas[0].Rect;
        // The rectangle is in screen coordinates whatever the strides: 32 + 176 = 208 and 48 + 144
        // = 192 are its open right and bottom edges.
        EXPECT_EQ(r.left, 32);
        EXPECT_EQ(r.top, 48);
        EXPECT_EQ(r.right, 32 + 176);
        EXPECT_EQ(r.bottom, 48 + 144);
        EXPECT_EQ(DisplayAreaDiffers(areas[0], shot, 240), 0);
        host::ScreenTakeDirty(false, &areas);
        EXPECT_TRUE(areas.empty()) << "nothing drawn since";
        DropOutput();
        node.Ctx->MainWindow = nullptr;
    }
}

// One answer of the library and the surface expected from it. When Result is not zero, the fields
// after it are not looked at.
struct GapiPropsCase {
    const char* Name;
    host::GXDisplayProperties Props;
    int Result;
    int Width, Height, Pitch;
    uint32_t Direction;
    // Bytes from the library's frame pointer to the lowest address of the surface, so zero or
    // negative: with -640 across, the last of 240 columns lies 640 * 239 bytes before the pointer.
    ptrdiff_t FrameOffset;
};

TEST_F(GapiOutput, PropertiesDescribeTheSurface) {
    // In the turned case the surface is 320x240 with a pitch of 640, and the direction flags make
    // up for the turn. A size told as 320x240 with a pitch of 480 needs 640 bytes a row, so the
    // two are exchanged. A missing x pitch follows from the depth, 16 bits giving 2 bytes. Rows of
    // 480 bytes at a pitch of 100 would overlap and are refused, as are sizes whose byte counts
    // exceed 32 bits.
    const GapiPropsCase cases[] = {
        {"plain", {240, 320, 2, 480, 16, 0xA0}, 0, 240, 320, 480, 0, 0},
        {"rows down the screen", {240, 320, -640, 2, 16, 0xA0}, 0, 320, 240, 640,
         DIR_SWAPXY | DIR_MIRRORY, -640 * 239},
        {"bottom-up", {240, 320, 2, -480, 16, 0xA0}, 0, 240, 320, 480, DIR_MIRRORY, -480 * 319},
        {"size told turned", {320, 240, 2, 480, 16, 0xA0}, 0, 240, 320, 480, 0, 0},
        {"no x pitch", {240, 320, 0, 480, 16, 0xA0}, 0, 240, 320, 480, 0, 0},
        {"no depth", {240, 320, 2, 480, 0, 0xA0}, ERR_DEVICEERROR, 0, 0, 0, 0, 0},
        {"rows overlap", {240, 320, 2, 100, 16, 0xA0}, ERR_DEVICEERROR, 0, 0, 0, 0, 0},
        {"width beyond 32 bits", {0xFFFFFFF0u, 320, 2, 480, 16, 0xA0}, ERR_DEVICEERROR, 0, 0, 0,
         0, 0},
        {"rows beyond 32 bits", {240, 0x7FFFFFF0u, 2, 480, 16, 0xA0}, ERR_DEVICEERROR, 0, 0, 0,
         0, 0},
    };
    UseScreen(240, 320, 0, 0);
    ASSERT_NE(Probe(), nullptr);
    node.Ctx->MainWindow = Main;
    for (const GapiPropsCase& c : cases) {
        SCOPED_TRACE(c.Name);
        host::GxModelSetProperties(&c.Props);
        GapiOutputNode* gapi = AsGapiOutput(Output);
        // Forgetting the window makes the next settings change attach again and read this case's
        // properties; with the same window it would do nothing.
        gapi->Window = nullptr;
        // Attaching succeeds even for the refused cases, because their size is not zero; depth and
        // pitch are judged by the init below.
        ASSERT_EQ(SettingsChanged(), 0);
        EXPECT_EQ(GapiOutputInit(&gapi->Overlay), c.Result);
        if (c.Result)
            continue;
        const VideoFormat& out = gapi->Overlay.OutFormat.Video;
        EXPECT_EQ(out.Width, c.Width);
        EXPECT_EQ(out.Height, c.Height);
        EXPECT_EQ(out.Pitch, c.Pitch);
        EXPECT_EQ(out.Direction, c.Direction);
        EXPECT_EQ(gapi->FrameOffset, c.FrameOffset);
        EXPECT_EQ(gapi->Overlay.FxForceOn, uint32_t(BLITFX_SOURCE_FLIP));
    }
}

TEST_F(GapiOutput, AttachesOncePerWindowWithTheShellCalls) {
    UseScreen(240, 320, 0, 0);
    Taskbar = host::CreateWindowW(u"HHTaskbar", 0, nullptr, nullptr);
    ASSERT_NE(Probe(), nullptr);
    node.Ctx->MainWindow = Main;
    EXPECT_EQ(SettingsChanged(), 0);
    // The second change finds the same window, so the count of opens stays at 1.
    EXPECT_EQ(SettingsChanged(), 0);
    host::GxModelState state = host::GxModelGetState();
    EXPECT_EQ(state.Opens, 1);
    EXPECT_EQ(state.Window, Main);
    std::vector<uintptr_t> states;
    // Args[1] is the state argument of SHFullScreen. Other shell functions are passed over, and
    // both the number and the order of the states are compared.
    for (const host::ShellCall& call : host::ShellCalls()) {
        if (call.Function == "SHFullScreen")
            states.push_back(call.Args[1]);
    }
    EXPECT_EQ(states, (std::vector<uintptr_t>{host::SHFS_SHOWSTARTICON, host::SHFS_SHOWTASKBAR}));
    EXPECT_TRUE(host::IsWindowVisible(Taskbar));
    int width = 0;
    EXPECT_EQ(NodeGet(Output, GAPI_WIDTH, &width, sizeof width), 0);
    EXPECT_EQ(width, 240);
    // The main window goes: the display is closed.
    node.Ctx->MainWindow = nullptr;
    EXPECT_EQ(SettingsChanged(), 0);
    state = host::GxModelGetState();
    EXPECT_FALSE(state.Open);
    EXPECT_EQ(state.Closes, 1);
}

TEST_F(GapiOutput, FailuresOfTheLibrary) {
    const std::unique_ptr<BlitTestFrame> frame = GapiRandomFrame(176, 144);
    // A required export missing: no node.
    std::vector<std::string> partial(GAPI_EXPORTS.begin() + 1, GAPI_EXPORTS.end());
    UseScreen(240, 320, 0, 0, partial);
    EXPECT_EQ(Probe(), nullptr);
    // The optional ones missing: a node.
    std::vector<std::string> required(GAPI_EXPORTS.begin(), GAPI_EXPORTS.begin() + 5);
    // Leaves out GXSetViewport and GXIsDisplayDRAMBuffer, without which the output can still be
    // created.
    UseScreen(240, 320, 0, 0, required);
    EXPECT_NE(Probe(), nullptr);

    // The display cannot be opened, from either folder.
    UseScreen(240, 320, 0, 0);
    ASSERT_NE(Probe(), nullptr);
    host::GxModelFailOpen(true);
    node.Ctx->MainWindow = Main;
    EXPECT_EQ(SettingsChanged(), ERR_NOTSUPPORTED);
    // The flag shows that the second folder was tried before the output gave up.
    EXPECT_EQ(AsGapiOutput(Output)->UseWindowsFolder, 1);
    EXPECT_EQ(GapiOutputInit(AsOverlay(Output)), ERR_NOTSUPPORTED);
    host::GxModelFailOpen(false);
    DropOutput();

    // A display without size is closed again.
    const host::GXDisplayProperties empty{0, 320, 2, 480, 16, 0xA0};
    host::GxModelSetProperties(&empty);
    node.Ctx->MainWindow = nullptr;
    ASSERT_NE(Probe(), nullptr);
    node.Ctx->MainWindow = Main;
    EXPECT_EQ(SettingsChanged(), ERR_DEVICEERROR);
    EXPECT_FALSE(host::GxModelGetState().Open);
    host::GxModelSetProperties(nullptr);
    DropOutput();

    // No frame now: the frame is not drawn.
    ASSERT_TRUE(Open(CLASS_GAPI, *frame, Rect{32, 48, 176, 144}));
    host::GxModelFailBeginDraw(true);
    EXPECT_EQ(Show(*frame), ERR_NOTSUPPORTED);
    host::GxModelFailBeginDraw(false);
    // The failure is confined to its frame: the same output draws the next one without being
    // opened again.
    EXPECT_EQ(Show(*frame), 0);
}

TEST_F(GapiOutput, DramBufferShowsTheFrameRowsOnly) {
    const std::unique_ptr<BlitTestFrame> frame = GapiRandomFrame(176, 144);
    const Rect viewport{32, 48, 176, 144};
    UseScreen(240, 320, 0, 0);
    const std::vector<uint8_t> gdi = ShownBy(CLASS_GDI, *frame, viewport);
    host::GxModelSetDram(true);
    host::DisplayModelReset();
    // A mark outside the frame's rows, which a whole-screen copy would wipe.
    host::HDC dc = host::GetDC(nullptr);
    // Set after the last model reset, which would blank it, and at row 5, above the video's first
    // row 48. The colour's low bits are zero, so a 565 screen holds it exactly.
    host::SetPixel(dc, 5, 5, host::RGB(0xF8, 0xFC, 0xF8));
    ASSERT_TRUE(Open(CLASS_GAPI, *frame, viewport));
    EXPECT_EQ(AsGapiOutput(Output)->Overlay.FxForceOff, uint32_t(BLITFX_SECOND_SOURCE));
    ASSERT_EQ(Show(*frame), 0);
    const host::GxModelState state = host::GxModelGetState();
    // The viewport passed to the library covers rows 48 to 191, the video's rows and no others.
    EXPECT_EQ(state.ViewportTop, 48u);
    EXPECT_EQ(state.ViewportHeight, 144u);
    std::vector<uint8_t> shot = Screenshot();
    EXPECT_EQ(host::GetPixel(dc, 5, 5), host::RGB(0xF8, 0xFC, 0xF8));
    for (int y = 48; y < 48 + 144; ++y) {
        // Whole screen rows are compared, 240 * 3 = 720 bytes each, so pixels left and right of
        // the video are checked too; row 48 starts at byte 34560.
        const size_t row = size_t(y) * 240 * 3;
        ASSERT_TRUE(std::equal(gdi.begin() + row, gdi.begin() + row + 240 * 3, shot.begin() + row))
            << "row " << y;
    }
}

}  // namespace

namespace {

// Model 35's DRAM display keeps one frame begun while it is open: frames draw into it
// without further begin or end.
TEST_F(GapiOutput, DramModelHoldsOneFrame) {
    const std::unique_ptr<BlitTestFrame> frame = GapiRandomFrame(176, 144);
    UseScreen(240, 320, 0, 0);
    host::GxModelSetDram(true);
    // Set before Open, because the frame is begun while the display is being opened: one begin is
    // counted before any frame is shown.
    node.Ctx->Platform.Model = 35;
    ASSERT_TRUE(Open(CLASS_GAPI, *frame, Rect{32, 48, 176, 144}));
    GapiOutputNode* gapi = AsGapiOutput(Output);
    ASSERT_NE(gapi->HeldFrame, nullptr);
    EXPECT_EQ(host::GxModelGetState().Begins, 1);
    ASSERT_EQ(Show(*frame), 0);
    ASSERT_EQ(Show(*frame), 0);
    const host::GxModelState state = host::GxModelGetState();
    EXPECT_EQ(state.Begins, 1);
    EXPECT_EQ(state.Ends, 0);
    // Zero as the viewport was never set; unlike the ordinary DRAM path, this one does not
    // announce rows to the library.
    EXPECT_EQ(state.ViewportHeight, 0u);
    // The window goes, the held frame keeps the display open.
    node.Ctx->MainWindow = nullptr;
    EXPECT_EQ(SettingsChanged(), 0);
    EXPECT_TRUE(host::GxModelGetState().Open);
}

}  // namespace

namespace {

// The stride matrix with the library telling the size in the other orientation: the output
// exchanges it back and still gives GDI_'s picture.
TEST_F(GapiOutput, SizesToldTurnedStillGiveGdiPicture) {
    const struct {
        int X, Y;
    } strides[] = {{2, 480}, {2, -480}, {-640, 2}, {640, -2}};
    const std::unique_ptr<BlitTestFrame> frame = GapiRandomFrame(176, 144);
    const Rect viewport{32, 48, 176, 144};
    for (const auto& s : strides) {
        SCOPED_TRACE(std::to_string(s.X) + "," + std::to_string(s.Y));
        UseScreen(240, 320, s.X, s.Y);
        // Null makes the model answer from the current screen again, so the swap starts from the
        // true size of this round's strides and not from the previous round's exchanged one.
        host::GxModelSetProperties(nullptr);
        host::GXDisplayProperties props = host::GXGetDisplayProperties();
        ASSERT_EQ(props.cxWidth, 240u);
        // 240x320 becomes 320x240 while the pitches stay, so only the pitches can tell the output
        // which way the size is meant.
        std::swap(props.cxWidth, props.cyHeight);
        host::GxModelSetProperties(&props);
        const std::vector<uint8_t> gdi = ShownBy(CLASS_GDI, *frame, viewport);
        const std::vector<uint8_t> gapi = ShownBy(CLASS_GAPI, *frame, viewport);
        ASSERT_FALSE(gapi.empty()) << "GAPI refused";
        EXPECT_TRUE(gdi == gapi);
        host::GxModelSetProperties(nullptr);
    }
}

}  // namespace
