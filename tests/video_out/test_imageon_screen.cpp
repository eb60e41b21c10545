// AHI_'s pictures on the screen model at 1:1, against GDI_'s of the same frame: the overlay as
// the screen's plane in YUV mode on a 32-bit screen (its colour key, key mask and mirror
// flags), and RGB mode's engine copy into the 5:6:5 frame buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "host/window/overlay_plane.h"
#include "tests/engine/engine_test_context.h"
#include "tests/video_out/blit_test_support.h"
#include "tests/video_out/display_output_support.h"
#include "tests/video_out/imageon_test_support.h"
#include "video/idct/idct_kernels.h"
#include "video_out/frame_install.h"

namespace {

constexpr int AHIS_FRAME_WIDTH = 176, AHIS_FRAME_HEIGHT = 144;
constexpr int AHIS_SCREEN_WIDTH = 240, AHIS_SCREEN_HEIGHT = 320;

std::unique_ptr<BlitTestFrame> AhisFrame(uint32_t seed) {
    std::mt19937 random(seed);
    auto frame = std::make_unique<BlitTestFrame>(BlitTestYuv(PF_YUV420), AHIS_FRAME_WIDTH,
                                                 AHIS_FRAME_HEIGHT);
    frame->Randomise(&random);
    return frame;
}

// The record's 32-bit word i as the model holds it.
int32_t AhisRecordWord(int i) {
    int32_t word = 0;
    std::memcpy(&word, host::AhiModelGetState().OverlayRecord + 4 * i, sizeof word);
    return word;
}

class ImageonScreen : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        DisplayTestRegister(node);
        BlitterInstallPlaneConverter();
        host::AhiModelReset();
        host::AhiModelSetTransform(Idct8x8);
    }
    void TearDown() override {
        if (NodeClass* cls = ClassFind(node.Ctx, CLASS_AHI_))
            ClassUnregister(node.Ctx, cls);
        host::AhiModelSetTransform(nullptr);
        host::AhiModelReset();
        host::DisplayPlaneSetConverter(nullptr);
        EngineTest::TearDown();
    }
    // A screen of the format with the driver library; the model's device shows a mode of the
    // screen's size in the library's format code.
    host::AhiScript UseScreen(host::ScreenFormat format, uint32_t code, int width = AHIS_SCREEN_WIDTH,
                              int height = AHIS_SCREEN_HEIGHT) {
        host::DeviceProfile profile = DisplayTestProfile(format, width, height);
        profile.Libraries.push_back(ImageonTestProfile().Libraries.back());
        DisplayTestUse(profile, false);
        host::AhiScript script;
        script.Devices[0].Mode = host::AhiDisplayMode{uint32_t(width), uint32_t(height), code, 0, 0, 0};
        return script;
    }
    // GDI_'s picture of the frame in the viewport, turned so, on a fresh screen.
    std::vector<uint8_t> GdiPicture(const BlitTestFrame& frame, Rect viewport, uint32_t direction) {
        host::DisplayModelReset();
        Node* gdi = DisplayOutputOpen(node, CLASS_GDI, nullptr, frame.Format, viewport, direction);
        EXPECT_NE(gdi, nullptr);
        if (!gdi)
            return {};
        EXPECT_EQ(DisplayOutputShow(gdi, frame, true), 0);
        std::vector<uint8_t> shot = DisplayModelShot();
        NodeDelete(gdi);
        host::DisplayModelReset();
        return shot;
    }
    // AHI_ on the scripted model, the frame shown twice; the screenshot.
    std::vector<uint8_t> ImageonPicture(const host::AhiScript& script, const BlitTestFrame& frame,
                                        Rect viewport, uint32_t direction, bool paintKey,
                                        bool fullScreen = false) {
        host::AhiModelReset();
        host::AhiModelSetTransform(Idct8x8);
        host::AhiModelScript(script);
        Node* output =
            DisplayOutputOpen(node, CLASS_AHI_, ImageonClassTable, frame.Format, viewport, direction);
        EXPECT_NE(output, nullptr);
        if (!output)
            return {};
        if (fullScreen) {
            NodeSetInt(output, VOUT_FULLSCREEN, 1);
            AsOverlay(output)->GeometryDirty = 1;
            NodeSetInt(output, VOUT_UPDATE, 1);
        }
        if (paintKey)
            DisplayTestPaintKey(AsOverlay(output)->OutRect);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(DisplayOutputShow(output, frame, true), 0);
        return DisplayModelShot();
    }
    ImageonNode* A() { return AsImageon(ContextFindNode(node.Ctx, CLASS_AHI_)); }
};

// YUV mode: the overlay plane over a 32-bit screen shows what GDI_ draws, mirrored as it
// mirrors. Away from full screen the key is the painted one (the library has no code for the
// screen's format, so no key bits: the plane shows over its whole rectangle); in full screen
// the key is black with mask 15, where the screen is black.
TEST_F(ImageonScreen, YuvModePlaneOnA32BitScreenEqualsGdi) {
    const std::unique_ptr<BlitTestFrame> frame = AhisFrame(68);
    const struct {
        Rect Viewport;
        uint32_t Direction;
        int ScreenWidth, ScreenHeight;
        int32_t Mask, Mirror;
    } cases[] = {
        {{32, 48, 176, 144}, 0, AHIS_SCREEN_WIDTH, AHIS_SCREEN_HEIGHT, 0, 0},
        {{32, 48, 176, 144}, DIR_MIRRORX, AHIS_SCREEN_WIDTH, AHIS_SCREEN_HEIGHT, 0, 2},
        {{32, 48, 176, 144}, DIR_MIRRORY, AHIS_SCREEN_WIDTH, AHIS_SCREEN_HEIGHT, 0, 1},
        {{0, 0, 176, 144}, DIR_MIRRORX, 176, 144, 15, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Direction);
        SCOPED_TRACE(c.ScreenWidth);
        const host::AhiScript script = UseScreen(host::SCREEN_RGB8888, 0, c.ScreenWidth, c.ScreenHeight);
        const std::vector<uint8_t> expected = GdiPicture(*frame, c.Viewport, c.Direction);
        const std::vector<uint8_t> shot =
            ImageonPicture(script, *frame, c.Viewport, c.Direction, c.Mask == 0, c.Mask != 0);
        ASSERT_NE(A(), nullptr);
        EXPECT_EQ(A()->SurfaceFormat, 9u) << "YUV mode";
        EXPECT_EQ(AhisRecordWord(9), c.Mask);
        EXPECT_EQ(AhisRecordWord(11), c.Mirror);
        host::DisplayPlane plane{};
        ASSERT_TRUE(host::DisplayPlaneGet(host::AhiModelGetState().PlaneId, &plane));
        EXPECT_EQ(plane.KeyMask, uint32_t(c.Mask));
        EXPECT_EQ(plane.Turn, uint32_t(c.Mirror & 2 ? 2 : 0) | uint32_t(c.Mirror & 1 ? 4 : 0));
        EXPECT_TRUE(shot == expected);
        NodeDelete(&A()->Overlay.Base);
    }
}

// On a 5:6:5 screen the key decides: the plane shows where the key was painted, the rest of
// its rectangle keeps the screen's pixels.
TEST_F(ImageonScreen, YuvModePlaneShowsOnlyWhereTheKeyIsPainted) {
    const std::unique_ptr<BlitTestFrame> frame = AhisFrame(69);
    const host::AhiScript script = UseScreen(host::SCREEN_RGB565, 5);
    host::AhiModelScript(script);
    Node* output = DisplayOutputOpen(node, CLASS_AHI_, ImageonClassTable, frame->Format,
                                     Rect{32, 48, 176, 144}, 0);
    ASSERT_NE(output, nullptr);
    const Rect out = AsOverlay(output)->OutRect;
    EXPECT_EQ(AhisRecordWord(8), 0x2004) << "0x200020 in 5:6:5";
    EXPECT_EQ(AhisRecordWord(9), 0xFFFF);
    DisplayTestPaintKey(Rect{out.x, out.y, out.width / 2, out.height});
    ASSERT_EQ(DisplayOutputShow(output, *frame, true), 0);
    const std::vector<uint8_t> shot = DisplayModelShot();
    auto black = [&](int x, int y) {
        const size_t i = (size_t(y) * AHIS_SCREEN_WIDTH + size_t(x)) * 3;
        return shot[i] == 0 && shot[i + 1] == 0 && shot[i + 2] == 0;
    };
    int unkeyedLit = 0, keyedBlack = 0;
    for (int y = out.y; y < out.y + out.height; ++y) {
        for (int x = out.x; x < out.x + out.width; ++x) {
            if (x < out.x + out.width / 2)
                keyedBlack += black(x, y);
            else
                unkeyedLit += !black(x, y);
        }
    }
    EXPECT_EQ(unkeyedLit, 0);
    EXPECT_LT(keyedBlack, out.width * out.height / 100) << "the random picture shows";
}

// RGB mode: the software blit into the chip's frame and the engine's copy into the 5:6:5
// frame buffer give GDI_'s picture, at the screen's corner and inside it.
TEST_F(ImageonScreen, RgbModeCopyIntoTheFrameBufferEqualsGdi) {
    const std::unique_ptr<BlitTestFrame> frame = AhisFrame(70);
    host::AhiScript script = UseScreen(host::SCREEN_RGB565, 5);
    script.Devices[0].External = 0;
    for (const Rect viewport : {Rect{32, 48, 176, 144}, Rect{0, 0, 176, 144}}) {
        SCOPED_TRACE(viewport.x);
        const std::vector<uint8_t> expected = GdiPicture(*frame, viewport, 0);
        const std::vector<uint8_t> shot = ImageonPicture(script, *frame, viewport, 0, false);
        ASSERT_NE(A(), nullptr);
        EXPECT_EQ(A()->SurfaceFormat, 5u) << "RGB mode";
        uintptr_t display = 0;
        ASSERT_EQ(A()->Lib.DispSurfGet(A()->Device, &display), 0);
        const auto targets = ImageonTestCalls("AhiDrawSurfDstSet");
        ASSERT_FALSE(targets.empty());
        EXPECT_EQ(uintptr_t(targets.back()[0]), display);
        const auto blits = ImageonTestCalls("AhiDrawBitBlt");
        ASSERT_FALSE(blits.empty());
        const Rect out = A()->Overlay.OutRect;
        EXPECT_EQ(blits.back(), (std::vector<int64_t>{out.x, out.y, out.x + out.width,
                                                      out.y + out.height, 0, 0, out.width,
                                                      out.height}));
        EXPECT_TRUE(shot == expected);
        NodeDelete(&A()->Overlay.Base);
    }
}

}  // namespace
