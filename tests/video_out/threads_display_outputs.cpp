// The processing thread shows frames through the display paths while the presenter takes the
// screen model's changes on another thread: overlay planes that are put up and flipped (QTVO,
// DRAW), a frame buffer written through a handed-out pointer (RAWD) and buffers flipped by the
// XScale LCD controller's model, whose frame ends the presenter runs (XSC2). What the presenter
// last took is what the screen shows.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "host/device/device_profile.h"
#include "host/device/models/ddraw_model.h"
#include "host/window/display.h"
#include "host/window/gdi.h"
#include "host/window/window_internal.h"
#include "platform/cpu_identify.h"
#include "platform/phys_memory.h"
#include "tests/engine/engine_test_context.h"
#include "tests/video_out/blit_test_support.h"
#include "tests/video_out/display_output_support.h"
#include "video_out/ddraw_output.h"
#include "video_out/frame_install.h"
#include "video_out/qtv_output.h"
#include "video_out/raw_frame_buffer.h"
#include "video_out/xscale_output.h"

namespace {

// Every profile in these tests uses this size, and PresentLoop lays its picture out by it: pixel
// (60, 60) is entry 60 * 240 + 60 = 14460.
constexpr int PRESENT_WIDTH = 240, PRESENT_HEIGHT = 320;

// The presenter: takes the changes until told to stop, keeping the picture it was given.
class PresentLoop {
public:
    // The first take and its Keep run on the caller's thread before the presenter exists, so Shown
    // has one writer at a time and needs no lock.
    PresentLoop() : Shown(size_t(PRESENT_WIDTH) * PRESENT_HEIGHT, 0) {
        std::vector<host::ScreenArea> areas;
        host::ScreenTakeDirty(true, &areas);
        Keep(areas);
        Thread = std::thread([this] {
            std::vector<host::ScreenArea> taken;
            while (!Stop.load()) {
                // The controller hook goes before the take, so changes made by the frame ends it
                // runs can be picked up in the same pass.
                host::ScreenRunControllerHook(false);
                host::ScreenTakeDirty(false, &taken);
                Keep(taken);
            }
        });
    }
    // Stops the presenter and takes what is left.
    std::vector<uint32_t> Finish() {
        // The order matters: once join returns, the presenter no longer touches Shown and its
        // writes are visible here. The last hook and take then collect what changed after the
        // loop's final pass. Call this once, as a second join would throw.
        Stop.store(true);
        Thread.join();
        host::ScreenRunControllerHook(true);
        std::vector<host::ScreenArea> areas;
        host::ScreenTakeDirty(false, &areas);
        Keep(areas);
        return Shown;
    }

private:
    // Copies each area to its place in the picture; where areas overlap, the later one wins.
    // Pixels holds only the area's own rows, with right and bottom exclusive. For an area from
    // (32, 48) to (208, 192) the row width is 176, so pixel (33, 49) is read from entry 177 and
    // written to 49 * 240 + 33 = 11793. Nothing is clipped, so areas have to lie within the
    // screen.
    void Keep(const std::vector<host::ScreenArea>& areas) {
        for (const host::ScreenArea& a : areas) {
            const long width = a.Rect.right - a.Rect.left;
            for (long y = a.Rect.top; y < a.Rect.bottom; y++)
                for (long x = a.Rect.left; x < a.Rect.right; x++)
                    Shown[size_t(y * PRESENT_WIDTH + x)] =
                        a.Pixels[size_t((y - a.Rect.top) * width + (x - a.Rect.left))];
        }
    }

    // One 0xRRGGBB value per pixel, row by row from the top, the form ShowWhilePresenting builds
    // from the screen shot.
    std::vector<uint32_t> Shown;
    std::atomic<bool> Stop{false};
    std::thread Thread;
};

class DisplayOutputThreads : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        node.Register(OverlayClassTable);
        node.Ctx->Allocator = *HeapAllocator();
        node.Ctx->Platform.Type = 2;
        node.Ctx->Platform.OsVersion = 420;
        BlitterInstallPlaneConverter();
        host::DDrawModelReset();
        // The fixed seed gives the same two pictures on every run. One generator feeds both frames
        // in turn, so their contents differ.
        std::mt19937 random(67);
        for (auto& frame : Frames) {
            frame = std::make_unique<BlitTestFrame>(BlitTestYuv(PF_YUV420), 176, 144);
            frame->Randomise(&random);
        }
    }
    void TearDown() override {
        // Each test registers only some of these classes, so those not found are skipped.
        for (FourCC id : {CLASS_QTVO, CLASS_DRAW, CLASS_RAWD, CLASS_XSL2, CLASS_XSC2, CLASS_XSCD})
            if (NodeClass* cls = ClassFind(node.Ctx, id))
                ClassUnregister(node.Ctx, cls);
        host::DDrawModelReset();
        host::DisplayPlaneSetConverter(nullptr);
        PhysMemDone();
        host::DeviceProfileSetForTest(nullptr);
        host::DisplayModelReset();
        EngineTest::TearDown();
    }
    // The escapes and the library decide which display paths the device offers, so each test names
    // just what its output needs.
    void UseScreen(host::ScreenFormat format, uint32_t escapes, bool library) {
        host::DeviceProfile profile = DisplayTestProfile(format, PRESENT_WIDTH, PRESENT_HEIGHT);
        profile.Escapes = escapes;
        if (library)
            profile.Libraries.push_back({"DDRAW.DLL", {"DirectDrawCreate"}});
        DisplayTestUse(profile, true);
    }
    // Restarts the class, or registers its table if the restart reports false, then starts the
    // node for the frames' format. Returns null when the node is missing or doesn't start. The
    // default viewport has the frames' own size, 176 by 144.
    Node* Start(FourCC id, const NodeMeta* table, Rect viewport = Rect{32, 48, 176, 144}) {
        if (!DisplayClassRestart(node.Ctx, id))
            node.Register(table);
        Node* output = ContextFindNode(node.Ctx, id);
        if (!output || !DisplayOutputStart(output, Frames[0]->Format, viewport))
            return nullptr;
        // The player's part for an overlay: the output rectangle in the colour key.
        Rgba key = 0;
        Rect out{};
        // An output that fails either query gets no key painted.
        if (NodeGet(output, VOUT_COLKEY, &key, sizeof key) == 0 &&
            NodeGet(output, VOUT_OUTRECT, &out, sizeof out) == 0)
            DisplayTestPaintKey(out, key);
        return output;
    }
    // Frames through the output while the presenter runs; the presenter's picture and the
    // screen's agree at the end; the picture covers the pixel (x, y).
    void ShowWhilePresenting(Node* output, int x = 60, int y = 60) {
        PresentLoop presenter;
        // The two frames alternate, so each show changes the picture; the last one, i = 39, is
        // Frames[1].
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(DisplayOutputShow(output, *Frames[i % 2], true), 0);
        // The presenter has to finish before the shot is taken, so that both pictures date from
        // after the last frame.
        const std::vector<uint32_t> shown = presenter.Finish();
        std::vector<uint8_t> shot = DisplayModelShot();
        int differ = 0;
        for (size_t i = 0; i < shown.size(); ++i) {
            // The shot has three bytes per pixel, red first: 0x12, 0x34, 0x56 becomes 0x123456.
            // The top byte stays zero, so the presenter's value must have it zero too.
            const uint32_t rgb =
                uint32_t(shot[3 * i]) << 16 | uint32_t(shot[3 * i + 1]) << 8 | shot[3 * i + 2];
            // Mismatches are counted, so a bad picture gives one failure with a total instead of
            // one for each of 76800 pixels.
            differ += shown[i] != rgb;
        }
        EXPECT_EQ(differ, 0);
        // The last frame is on the screen.
        EXPECT_NE(shot[3 * (size_t(y) * PRESENT_WIDTH + size_t(x))], 0);
    }

    // Both share one format and size, since Start sets the output up from Frames[0] alone.
    std::unique_ptr<BlitTestFrame> Frames[2];
};

TEST_F(DisplayOutputThreads, QtvPlanesWhilePresenting) {
    UseScreen(host::SCREEN_RGB8888, host::PROFILE_ESCAPE_QTV | host::PROFILE_ESCAPE_RAW, false);
    Node* output = Start(CLASS_QTVO, QtvOutputClassTable);
    ASSERT_NE(output, nullptr);
    // The profile offers the raw escape as well, so this makes sure the overlay path is the one
    // under test.
    ASSERT_EQ(AsOverlay(output)->Overlay, 1);
    ShowWhilePresenting(output);
}

TEST_F(DisplayOutputThreads, DirectDrawOverlayFlipsWhilePresenting) {
    UseScreen(host::SCREEN_RGB8888, 0, true);
    host::DDrawModelConfig config;
    config.Caps.dwCaps = host::DDCAPS_OVERLAY | host::DDCAPS_COLORKEY;
    config.Caps.dwMaxVisibleOverlays = 1;
    config.OverlayFourCCs = {FCC("YV12")};
    // The model gets its capabilities before Start, so they are in place when the output starts.
    host::DDrawModelConfigure(config);
    Node* output = Start(CLASS_DRAW, DDrawOutputClassTable);
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(AsDDrawOutput(output)->SurfaceMode, DDRAW_MODE_OVERLAY);
    ASSERT_NE(AsDDrawOutput(output)->BackBuffer, nullptr);
    ShowWhilePresenting(output);
    // One flip for each of the 40 frames shown and none from starting up; this number follows the
    // loop count in ShowWhilePresenting.
    EXPECT_EQ(host::DDrawModelGetState().Flips, 40);
}

TEST_F(DisplayOutputThreads, FramePointerWritesWhilePresenting) {
    UseScreen(host::SCREEN_RGB565, host::PROFILE_ESCAPE_RAW, false);
    Node* output = Start(CLASS_RAWD, RawFrameBufferClassTable);
    ASSERT_NE(output, nullptr);
    // The pointer is already handed out before the presenter starts, so the whole run happens with
    // it held.
    EXPECT_TRUE(host::ScreenFramePointerOut());
    ShowWhilePresenting(output);
}

TEST_F(DisplayOutputThreads, XScaleFlipsWhilePresenting) {
    // UseScreen has no parameters for the frame buffer address or the LCD controller, so the
    // profile is built here.
    host::DeviceProfile profile =
        DisplayTestProfile(host::SCREEN_RGB565, PRESENT_WIDTH, PRESENT_HEIGHT);
    profile.FrameBuffer = 0x30000000;
    profile.XScaleLcd = 2;
    DisplayTestUse(profile, true);
    node.Ctx->CPUCaps = CPUCAPS_BASE | CPUCAPS_DSP | CPUCAPS_XSCALE;
    if (!DisplayClassRestart(node.Ctx, CLASS_XSCD))
        node.Register(XScaleClassTable);
    Node* output = Start(CLASS_XSC2, XScaleClassTable, Rect{0, 0, PRESENT_WIDTH, PRESENT_HEIGHT});
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(reinterpret_cast<XScaleOutputNode*>(output)->ChainsBuilt, 1);
    // The viewport fills the screen, so the pixel checked is its centre, (120, 160).
    ShowWhilePresenting(output, PRESENT_WIDTH / 2, PRESENT_HEIGHT / 2);
}

}  // namespace
