// DRAW over the display library's model: the caps pick overlay, stretching blit or primary;
// the FourCC search and its format classes; descriptions in both interfaces; pictures of the
// overlay (composed by the screen model) and of the primary against GDI_'s; lost surfaces
// restored a bounded number of times; hostile answers refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "host/device/device_profile.h"
#include "host/device/models/ddraw_model.h"
#include "host/window/display.h"
#include "host/window/gdi.h"
#include "host/window/window.h"
#include "host/window/window_paint.h"
#include "platform/phys_memory.h"
#include "tests/engine/engine_test_context.h"
#include "tests/video_out/blit_test_support.h"
#include "tests/video_out/display_output_support.h"
#include "video_out/ddraw_output.h"
#include "video_out/frame_install.h"
#include "video_out/gdi_output.h"
#include "video_out/raw_frame_buffer.h"

namespace {

// The upright screen in pixels. The screen profile, the primary surfaces made up below and the
// indexing of screen shots all use these sides.
constexpr int DDT_WIDTH = 240, DDT_HEIGHT = 320;

host::LRESULT DdtWindowProc(host::HWND window, host::UINT message, host::WPARAM w,
                            host::LPARAM l) {
    return host::DefWindowProcW(window, message, w, l);
}

uint32_t DdtFourCC(const char (&s)[5]) { return FCC(s); }

PixelFormat DdtPf(uint32_t flags, FourCC code, int bits = 0, uint32_t r = 0, uint32_t g = 0,
                  uint32_t b = 0) {
    PixelFormat f{};
    f.Flags = flags;
    f.FourCC = code;
    f.BitCount = bits;
    f.RMask = r;
    f.GMask = g;
    f.BMask = b;
    return f;
}

// A test configures the display library's model, then opens DRAW and looks at the node, the
// model's call list or the screen. The output node lives as long as its class is registered:
// unregistering CLASS_DRAW deletes it and lets its surfaces go, which is why that step comes
// before each reset of the model.
class DDrawOutput : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        DisplayTestRegister(node);
        // Type 2 with OS 420 is the Pocket PC of OS 4.20 in the device table further down. Tests
        // that try other devices set these fields themselves and put them back at their end.
        node.Ctx->Platform.Type = 2;
        node.Ctx->Platform.OsVersion = 420;
        node.Ctx->Platform.Model = 0;
        BlitterInstallPlaneConverter();
        host::DDrawModelReset();
        UseScreen(host::SCREEN_RGB8888);
        // Both statics are initialised once in the process, so the window class is registered by
        // whichever test runs first and reused by the others.
        static const host::WNDCLASSW mainClass{DdtWindowProc, u"ddrawtest"};
        static const bool registered = host::RegisterClassW(&mainClass);
        ASSERT_TRUE(registered);
        Main = host::CreateWindowW(u"ddrawtest", 0, nullptr, nullptr);
        ASSERT_NE(Main, nullptr);
        host::ShowWindow(Main, host::SW_SHOWNOACTIVATE);
        node.Ctx->MainWindow = Main;
    }
    void TearDown() override {
        // The output goes first, while the window and the model's objects that it uses still
        // exist; only then are the window destroyed and the model reset.
        if (NodeClass* cls = ClassFind(node.Ctx, CLASS_DRAW))
            ClassUnregister(node.Ctx, cls);
        node.Ctx->MainWindow = nullptr;
        host::DestroyWindow(Main);
        host::DDrawModelReset();
        host::DisplayPlaneSetConverter(nullptr);
        EngineTest::TearDown();
    }
    // sx and sy are the byte steps from one pixel to the next and from one row to the next; a
    // negative or exchanged pair describes a screen stored mirrored or turned. With library false
    // the profile has no DDRAW.DLL, and DRAW cannot be created.
    void UseScreen(host::ScreenFormat format, int sx = 0, int sy = 0, bool library = true) {
        host::DeviceProfile profile = DisplayTestProfile(format, DDT_WIDTH, DDT_HEIGHT);
        profile.StrideX = sx;
        profile.StrideY = sy;
        profile.Escapes = host::PROFILE_ESCAPE_RAW;
        if (library)
            profile.Libraries.push_back({"DDRAW.DLL", {"DirectDrawCreate"}});
        DisplayTestUse(profile, false);
    }
    // The model afresh, after the output that holds its objects is gone.
    void ResetModel() {
        if (NodeClass* cls = ClassFind(node.Ctx, CLASS_DRAW))
            ClassUnregister(node.Ctx, cls);
        host::DDrawModelReset();
    }
    // Creates the output through its class but starts no video, which is enough to look at what it
    // learned from the caps. Open goes on to give it a format and a viewport.
    Node* Probe() { return DisplayClassProbe(node, CLASS_DRAW, DDrawOutputClassTable); }
    Node* Open(FourCC cls, const VideoFormat& format, Rect viewport, uint32_t direction = 0) {
        return DisplayOutputOpen(node, cls, DDrawOutputClassTable, format, viewport, direction);
    }
    // On the model configured so, DRAW takes the stretching blit (or the primary when stretch is
    // false) and shows the frame in the viewport as expected.
    void ExpectBlitShown(const host::DDrawModelConfig& config, bool stretch,
                         const BlitTestFrame& frame, Rect viewport,
                         const std::vector<uint8_t>& expected) {
        // The configuration has to be in place before Open, because the output picks its mode from
        // the caps while it is being opened.
        host::DDrawModelConfigure(config);
        Node* draw = Open(CLASS_DRAW, frame.Format, viewport);
        ASSERT_NE(draw, nullptr);
        EXPECT_EQ(AsDDrawOutput(draw)->SurfaceMode,
                  stretch ? DDRAW_MODE_STRETCH : DDRAW_MODE_PRIMARY);
        ASSERT_EQ(DisplayOutputShow(draw, frame, true), 0);
        // Compared as one bool, so a mismatch does not print both pictures, which are 240 * 320 *
        // 3 = 230400 bytes each.
        EXPECT_TRUE(DisplayModelShot() == expected);
    }
    // GDI_'s picture of the frame in the viewport, on a fresh screen.
    std::vector<uint8_t> GdiPicture(const BlitTestFrame& frame, Rect viewport) {
        // The reference picture is drawn with no main window in the context and between two resets
        // of the screen, so neither the window nor the reference itself leaves pixels in the DRAW
        // picture it is compared with later.
        host::DisplayModelReset();
        node.Ctx->MainWindow = nullptr;
        Node* gdi = Open(CLASS_GDI, frame.Format, viewport);
        EXPECT_NE(gdi, nullptr);
        if (!gdi)
            return {};
        EXPECT_EQ(DisplayOutputShow(gdi, frame, true), 0);
        std::vector<uint8_t> shot = DisplayModelShot();
        // The GDI_ node is deleted before the screen is reset, so that it cannot touch the fresh
        // screen afterwards.
        NodeDelete(gdi);
        host::DisplayModelReset();
        node.Ctx->MainWindow = Main;
        return shot;
    }
    // The player's part: the output rectangle painted in the colour key.
    static void PaintKey(const Rect& r) { DisplayTestPaintKey(r); }
    static std::vector<std::string> Methods() {
        std::vector<std::string> out;
        for (const host::DDrawModelCall& c : host::DDrawModelCalls())
            out.push_back(c.Method);
        return out;
    }
    // Counts over the calls recorded since the list was last cleared. A test interested in a
    // single operation calls DDrawModelClearCalls just before it.
    static int Count(const char* method) {
        const std::vector<std::string> m = Methods();
        return int(std::count(m.begin(), m.end(), std::string(method)));
    }
    // The FourCCs CreateSurface was asked for, in order (0: no pixel format given).
    static std::vector<uint32_t> AskedFourCCs() {
        // The primary surface is marked by a different flag in each interface, so both are tested
        // and requests for it are left out. What remains are the overlays tried and the off-screen
        // surface of the stretching mode.
        std::vector<uint32_t> out;
        for (const host::DDrawModelCall& c : host::DDrawModelCalls())
            if (std::string(c.Method) == "CreateSurface" && !(c.Flags & host::DDSCAPS_PRIMARYSURFACE) &&
                !(c.Flags & host::DDSCAPS4_PRIMARYSURFACE))
                out.push_back(c.Key);
        return out;
    }

    host::HWND Main = nullptr;
};

std::unique_ptr<BlitTestFrame> DdtFrame(int width, int height) {
    // The generator is shared by all calls in the process, so each frame differs from the one
    // before and its content depends on which tests ran earlier. An expected picture must
    // therefore be made from the very frame that is shown.
    static std::mt19937 random(66);
    auto frame = std::make_unique<BlitTestFrame>(BlitTestYuv(PF_YUV420), width, height);
    frame->Randomise(&random);
    return frame;
}

// A keyed overlay of the FourCCs with flip chains, as a first-interface driver has it.
host::DDrawModelConfig DdtOverlayConfig(std::vector<uint32_t> fourccs) {
    // The stretching blit is offered next to the overlay, so an output that finds no overlay
    // surface falls back to DDRAW_MODE_STRETCH and not to the primary. Only the first interface's
    // caps are filled in; tests of the newer one add Caps4.
    host::DDrawModelConfig c;
    c.Caps.dwCaps = host::DDCAPS_OVERLAY | host::DDCAPS_COLORKEY | host::DDCAPS_BLTSTRETCH;
    c.Caps.dwMaxVisibleOverlays = 1;
    c.OverlayFourCCs = std::move(fourccs);
    return c;
}

TEST(DDrawDescriptions, FormatsToDescriptionsAndBack) {
    const struct {
        const char* Name;
        PixelFormat Format;
        int WithFormat;
        int Made;
        host::DWORD Flags, PfFlags, Width, Height;
    } cases[] = {
        {"YV12 rounds both sides", DdtPf(PF_FOURCC, FCC("YV12")), 1, 1, 0x1006, 4, 176, 100},
        {"YUY2 rounds the width", DdtPf(PF_FOURCC, FCC("YUY2")), 1, 1, 0x1006, 4, 176, 99},
        {"YV16 rounds the width", DdtPf(PF_FOURCC, FCC("YV16")), 1, 1, 0x1006, 4, 176, 99},
        {"565", DdtPf(PF_RGB, 0, 16, 0xF800, 0x7E0, 0x1F), 1, 1, 0x1006, 0x40, 175, 99},
        {"8-bit palette", DdtPf(PF_PALETTE, 0, 8), 1, 1, 0x1006, 0x20, 175, 99},
        {"4-bit palette", DdtPf(PF_PALETTE, 0, 4), 1, 1, 0x1006, 0x8, 175, 99},
        {"generic planar flags name no surface", DdtPf(PF_YUV420, 0), 1, 0, 0, 0, 0, 0},
        {"without format: sizes only", DdtPf(PF_FOURCC, FCC("YV12")), 0, 1, 6, 0, 175, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        VideoFormat f{};
        // Both sides are odd, so rounding shows: 175 becomes 176 and 99 becomes 100. YV12 halves
        // chroma both ways and rounds both; YUY2 and YV16 halve it only across and keep the height
        // of 99.
        f.Width = 175;
        f.Height = 99;
        f.PixelFormat = c.Format;
        host::DDSURFACEDESC desc;
        // A format that cannot be described returns 0, and the loop then leaves desc unread.
        ASSERT_EQ(DDrawFormatToDesc(&f, &desc, c.WithFormat), c.Made);
        if (!c.Made)
            continue;
        EXPECT_EQ(desc.dwSize, sizeof desc);
        EXPECT_EQ(desc.dwFlags, c.Flags);
        EXPECT_EQ(desc.ddpfPixelFormat.dwFlags, c.PfFlags);
        EXPECT_EQ(desc.dwWidth, c.Width);
        EXPECT_EQ(desc.dwHeight, c.Height);
        if (!c.WithFormat)
            continue;
        EXPECT_EQ(desc.ddpfPixelFormat.dwSize, 32u);
        VideoFormat back{};
        DDrawDescToFormat(&desc, &back);
        // The way back yields the surface's width and not the one asked for: a YV12 picture of 175
        // returns as 176.
        EXPECT_EQ(back.Width, int(c.Width));
        EXPECT_EQ(back.Aspect, 0x10000);
        EXPECT_EQ(back.PixelFormat.Flags, c.Format.Flags);
        EXPECT_EQ(back.PixelFormat.FourCC, c.Format.FourCC);
        EXPECT_EQ(back.PixelFormat.BitCount, c.Format.BitCount);
        EXPECT_EQ(back.PixelFormat.RMask, c.Format.RMask);
        // The newer interface takes palettes of 8 bits only.
        host::DDSURFACEDESC4 desc4;
        const bool palette = c.Format.Flags & PF_PALETTE;
        // The 8-bit palette passes in both interfaces, while the 4-bit one, which the first
        // interface describes, returns 0 here.
        EXPECT_EQ(DDrawFormatToDesc4(&f, &desc4, 1), palette && c.Format.BitCount != 8 ? 0 : 1);
    }
}

// The direction is a sum of bits: 1 for exchanged axes, 2 for mirrored rows, 4 for bottom-up. In
// the stored turned row, 320x240 with steps 2 and -480 is exchanged to 240x320 with pitch -480 and
// pixel step 2; the negative pitch is then made positive by moving the start back 319 rows, which
// gives 1 + 4 = 5.
TEST(DDrawDescriptions, NormalisedToTheStoredLayout) {
    // Only addresses are worked out from this memory and nothing is read through them, so four
    // bytes do although the moves reach far outside.
    static uint8_t memory[4];
    uint8_t* const base = memory;
    const struct {
        const char* Name;
        host::DWORD Width, Height;
        int32_t Pitch, XPitch;
        host::DWORD OutWidth, OutHeight;
        int32_t OutPitch, OutXPitch;
        ptrdiff_t Move;
        uint32_t Direction;
    } cases[] = {
        {"upright", 240, 320, 480, 2, 240, 320, 480, 2, 0, 0},
        {"stored turned", 320, 240, 2, -480, 240, 320, 480, 2, -480 * 319, 5},
        {"bottom-up", 240, 320, -480, 2, 240, 320, 480, 2, -480 * 319, 4},
        {"mirrored rows", 240, 320, 480, -2, 240, 320, 480, 2, -2 * 239, 2},
        {"turned the other way", 320, 240, -2, 480, 240, 320, 480, 2, -2 * 239, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        host::DDSURFACEDESC4 d{};
        d.dwWidth = c.Width;
        d.dwHeight = c.Height;
        d.lPitch = c.Pitch;
        d.lXPitch = c.XPitch;
        d.lpSurface = base;
        EXPECT_EQ(DDrawNormalizeDesc(&d), c.Direction);
        EXPECT_EQ(d.dwWidth, c.OutWidth);
        EXPECT_EQ(d.dwHeight, c.OutHeight);
        EXPECT_EQ(d.lPitch, c.OutPitch);
        EXPECT_EQ(d.lXPitch, c.OutXPitch);
        // The moved address lies outside the array, where subtracting pointers is undefined, so
        // the difference is taken on integers. A negative move wraps in the same way on both sides
        // of the comparison.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(d.lpSurface) - reinterpret_cast<uintptr_t>(base),
                  uintptr_t(c.Move));
    }
}

TEST_F(DDrawOutput, CapsScenariosReachTheThreeModes) {
    const std::unique_ptr<BlitTestFrame> frame = DdtFrame(176, 144);
    const Rect viewport{16, 32, 176, 144};
    host::DDrawModelConfig overlay = DdtOverlayConfig({DdtFourCC("YV12")});
    host::DDrawModelConfig blits;
    blits.Caps.dwCaps = host::DDCAPS_BLTSTRETCH;
    host::DDrawModelConfig none;
    host::DDrawModelConfig fixed;  // the newer interface, an overlay that cannot scale
    // Only the newer interface answers, so the mode must come from Caps4 and not from the first
    // interface's caps.
    fixed.First = false;
    fixed.Newer = true;
    fixed.Caps4.dwOverlayCaps = host::DDOVERLAYCAPS4_OVERLAYSUPPORT | host::DDOVERLAYCAPS4_CKEYDEST;
    // Stretch limits are in thousandths: a least and a greatest factor of 1000 allow one to one
    // only. The output then prefers the stretching blit, although YV12 overlays are on offer.
    fixed.Caps4.dwMinOverlayStretch = fixed.Caps4.dwMaxOverlayStretch = 1000;
    fixed.Caps4.dwVidMemTotal = 1 << 20;
    fixed.OverlayFourCCs = {DdtFourCC("YV12")};
    const struct {
        const char* Name;
        host::DDrawModelConfig Config;
        int Mode, Overlay, ColKeyed, Blit, BlitZoom, SelfClipping;
    } cases[] = {
        {"keyed overlay", overlay, DDRAW_MODE_OVERLAY, 1, 1, 0, 1, 0},
        {"stretching blits only", blits, DDRAW_MODE_STRETCH, 0, 0, 1, 1, 1},
        {"no help at all", none, DDRAW_MODE_PRIMARY, 0, 0, 1, 0, 0},
        {"overlay that cannot scale", fixed, DDRAW_MODE_STRETCH, 0, 0, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ResetModel();
        host::DDrawModelConfigure(c.Config);
        Node* draw = Open(CLASS_DRAW, frame->Format, viewport);
        ASSERT_NE(draw, nullptr);
        DDrawOutputNode* d = AsDDrawOutput(draw);
        EXPECT_EQ(d->SurfaceMode, c.Mode);
        EXPECT_EQ(d->Overlay.Overlay, c.Overlay);
        // Two truths are compared: the key equals DDRAW_COLKEY exactly in the rows that expect a
        // keyed overlay.
        EXPECT_EQ(d->Overlay.ColKey == DDRAW_COLKEY, c.ColKeyed == 1);
        EXPECT_EQ(d->Blit, c.Blit);
        EXPECT_EQ(d->BlitZoom, c.BlitZoom);
        // The stretching mode clips by itself only through the first interface; the last row
        // reaches the same mode through the newer one and expects 0.
        EXPECT_EQ(d->Overlay.SelfClipping, c.SelfClipping);
        EXPECT_EQ(d->Overlay.FxForceOn, c.Mode == DDRAW_MODE_STRETCH ? 0u : uint32_t(BLITFX_SOURCE_FLIP));
        // The cooperative level is set, with the value 8, only on the first interface; on the
        // newer one the model's flags stay 0.
        EXPECT_EQ(host::DDrawModelGetState().CooperativeFlags, c.Config.Newer ? 0u : 8u);
        ASSERT_EQ(DisplayOutputShow(draw, *frame, true), 0);
    }
}

TEST_F(DDrawOutput, OverlayAtOneToOneEqualsGdiPicture) {
    const std::unique_ptr<BlitTestFrame> frame = DdtFrame(176, 144);
    const Rect viewport{16, 32, 176, 144};
    // Made once, ahead of the loops, because GdiPicture resets the screen and takes the main
    // window out of the context while it works.
    const std::vector<uint8_t> expected = GdiPicture(*frame, viewport);
    // Planar and packed layouts alike must give GDI_'s picture, so a wrong plane order or byte
    // order in any of them changes the shot.
    for (FourCC fourcc : {FCC("YV12"), FCC("YUY2"), FCC("I420"), FCC("UYVY"), FCC("IMC4"),
                          FCC("YVYU"), FCC("YV16")}) {
        SCOPED_TRACE(fourcc);
        for (bool newer : {false, true}) {
            SCOPED_TRACE(newer ? "newer interface" : "first interface");
            ResetModel();
            host::DisplayModelReset();
            host::DDrawModelConfig config = DdtOverlayConfig({fourcc});
            config.First = !newer;
            config.Newer = newer;
            config.Caps4.dwOverlayCaps =
                host::DDOVERLAYCAPS4_OVERLAYSUPPORT | host::DDOVERLAYCAPS4_CKEYDEST;
            config.Caps4.dwVidMemTotal = 1 << 20;
            host::DDrawModelConfigure(config);
            Node* draw = Open(CLASS_DRAW, frame->Format, viewport);
            ASSERT_NE(draw, nullptr);
            DDrawOutputNode* d = AsDDrawOutput(draw);
            ASSERT_EQ(d->SurfaceMode, DDRAW_MODE_OVERLAY);
            EXPECT_EQ(d->VideoSurfaceFormat.PixelFormat.FourCC, fourcc);
            EXPECT_NE(d->BackBuffer, nullptr);
            // The overlay is keyed, so it shows only where the screen holds the key colour.
            // Without this paint the shot would lack the video.
            PaintKey(d->Overlay.OutRect);
            // With a back buffer each picture ends in a flip. Two of them bring both buffers to
            // the screen in turn, which accounts for the two flips.
            for (int i = 0; i < 2; ++i)
                ASSERT_EQ(DisplayOutputShow(draw, *frame, true), 0);
            EXPECT_EQ(host::DDrawModelGetState().Flips, 2);
            EXPECT_NE(host::DDrawModelGetState().OverlayPlane, 0);
            EXPECT_TRUE(DisplayModelShot() == expected);
        }
    }
}

TEST_F(DDrawOutput, ScaledOverlayKeepsItsRectanglesAndKeyArea) {
    const std::unique_ptr<BlitTestFrame> frame = DdtFrame(88, 72);
    host::DDrawModelConfig config = DdtOverlayConfig({DdtFourCC("YV12")});
    // The limits 500 to 4000 stand for half size to four times, so the doubling asked for below is
    // within the hardware's reach.
    config.Caps.dwCaps |= host::DDCAPS_OVERLAYSTRETCH;
    config.Caps.dwMinOverlayStretch = 500;
    config.Caps.dwMaxOverlayStretch = 4000;
    host::DDrawModelConfigure(config);
    const Rect viewport{20, 40, 176, 144};
    Node* draw = Open(CLASS_DRAW, frame->Format, Rect{20, 40, 176, 144});
    ASSERT_NE(draw, nullptr);
    BlitFx fx{};
    // The 88x72 frame at twice its size fills the 176x144 viewport exactly.
    fx.ScaleX = fx.ScaleY = 2 * BLITFX_SCALE_ONE;
    NodeSet(draw, VOUT_FX, &fx, sizeof fx);
    NodeSetInt(draw, VOUT_UPDATE, 1);
    DDrawOutputNode* d = AsDDrawOutput(draw);
    const Rect out = d->Overlay.OutRect;
    EXPECT_EQ(out.width, 176);
    EXPECT_EQ(out.height, 144);
    // The source rectangle keeps its 88 pixels while the output is 176 wide: the overlay does the
    // scaling, and the frame is written to the surface unscaled.
    EXPECT_EQ(d->VideoSurfaceRect.width, 88);
    host::DisplayPlane plane{};
    ASSERT_TRUE(host::DisplayPlaneGet(host::DDrawModelGetState().OverlayPlane, &plane));
    EXPECT_EQ(plane.Destination.left, out.x);
    EXPECT_EQ(plane.Destination.right, out.x + out.width);
    EXPECT_EQ(plane.Source.right - plane.Source.left, 88);
    EXPECT_TRUE(plane.Keyed);
    EXPECT_EQ(plane.Key, 0x00200020u);
    // Only the keyed half of the output shows video; the rest stays as painted.
    PaintKey(Rect{out.x, out.y, out.width / 2, out.height});
    ASSERT_EQ(DisplayOutputShow(draw, *frame, true), 0);
    const std::vector<uint8_t> shot = DisplayModelShot();
    // The shot holds three bytes for each pixel, red first, row after row: pixel (20, 40) begins
    // at (40 * 240 + 20) * 3 = 28860.
    auto at = [&](int x, int y) {
        const size_t i = (size_t(y) * DDT_WIDTH + size_t(x)) * 3;
        return uint32_t(shot[i]) << 16 | uint32_t(shot[i + 1]) << 8 | shot[i + 2];
    };
    // The last column of the output lies in the half that was not painted, and the second point is
    // just outside on the left. Both must stay black although the overlay covers the first of
    // them.
    EXPECT_EQ(at(out.x + out.width - 1, out.y), 0u);
    EXPECT_EQ(at(out.x - 1, out.y), 0u);
    // Counts the pixels of one row in the keyed half that no longer show the key; all 88 of them
    // must have turned into video.
    int video = 0;
    for (int x = out.x; x < out.x + out.width / 2; ++x)
        video += at(x, out.y + 5) != 0x200020u;
    EXPECT_EQ(video, out.width / 2);
    (void)viewport;
}

TEST_F(DDrawOutput, PrimaryAndStretchPicturesEqualGdi) {
    const std::unique_ptr<BlitTestFrame> frame = DdtFrame(176, 144);
    const Rect viewport{16, 32, 176, 144};
    for (host::ScreenFormat format : {host::SCREEN_RGB565, host::SCREEN_RGB8888}) {
        UseScreen(format);
        // The reference is taken anew for each screen format, because RGB565 keeps fewer bits than
        // RGB8888 and the two pictures differ.
        const std::vector<uint8_t> expected = GdiPicture(*frame, viewport);
        for (bool stretch : {false, true}) {
            SCOPED_TRACE(stretch ? "stretching blit" : "primary");
            ResetModel();
            // A configuration without any caps leaves DRAW nothing but the primary; the stretching
            // bit alone moves it to the blit.
            host::DDrawModelConfig config;
            if (stretch)
                config.Caps.dwCaps = host::DDCAPS_BLTSTRETCH;
            // An ASSERT inside the helper only returns from the helper, so the macro is needed to
            // end the test as well.
            ASSERT_NO_FATAL_FAILURE(ExpectBlitShown(config, stretch, *frame, viewport, expected));
        }
    }
}

TEST_F(DDrawOutput, TurnedPrimaryOfTheNewerInterfaceEqualsGdi) {
    const std::unique_ptr<BlitTestFrame> frame = DdtFrame(176, 144);
    const Rect viewport{16, 32, 176, 144};
    // Steps in bytes on a 16-bit screen. An upright row takes 240 * 2 = 480 bytes; stored turned,
    // a memory row holds 320 pixels and takes 640, so the step of 640 moves to x and the step of 2
    // to y. The signs cover mirrored storage.
    const struct {
        int Sx, Sy;
    } strides[] = {{2, 480}, {2, -480}, {-640, 2}, {640, -2}};
    for (const auto& s : strides) {
        SCOPED_TRACE(std::to_string(s.Sx) + "," + std::to_string(s.Sy));
        UseScreen(host::SCREEN_RGB565, s.Sx, s.Sy);
        const std::vector<uint8_t> expected = GdiPicture(*frame, viewport);
        ResetModel();
        for (bool stretch : {false, true}) {
            SCOPED_TRACE(stretch ? "stretching blit" : "primary");
            ResetModel();
            host::DDrawModelConfig config;
            config.First = false;
            config.Newer = true;
            config.PrimarySystemMemory = !stretch;  // no stretching blits then
            ASSERT_NO_FATAL_FAILURE(ExpectBlitShown(config, stretch, *frame, viewport, expected));
        }
    }
}

TEST_F(DDrawOutput, FormatChoicesSteerTheSearch) {
    const std::unique_ptr<BlitTestFrame> frame = DdtFrame(176, 144);
    // The order of both lists counts: they are compared with the sequence of FourCCs that the
    // output asks the library for.
    const std::vector<uint32_t> packed = {FCC("YUY2"), FCC("YUNV"), FCC("V422"), FCC("YUYV"),
                                          FCC("YVYU"), FCC("UYVY"), FCC("Y422"), FCC("UYNV")};
    const std::vector<uint32_t> planar = {FCC("YV12"), FCC("IYUV"), FCC("I420"),
                                          FCC("IMC2"), FCC("IMC4"), FCC("YV16")};
    // The automatic choice goes through the six planar codes before the eight packed ones,
    // fourteen in all, and asks for an RGB overlay last.
    std::vector<uint32_t> all = planar;
    all.insert(all.end(), packed.begin(), packed.end());
    // In the first row YV12 is on offer but is not a packed code, so the search runs through all
    // eight and ends in the stretching mode. The I420 row stops at the third code because that one
    // succeeds.
    const struct {
        const char* Name;
        int Format;
        std::vector<uint32_t> Offered;
        bool RgbOverlay;
        std::vector<uint32_t> Asked;  // 0: without a pixel format
        int Mode;
    } cases[] = {
        {"packed only, none offered", DDRAW_FORMAT_PACKED, {FCC("YV12")}, true, packed,
         DDRAW_MODE_STRETCH},
        {"RGB: no FourCC", DDRAW_FORMAT_RGB, {FCC("YV12")}, true, {0}, DDRAW_MODE_OVERLAY},
        {"planar finds I420", DDRAW_FORMAT_PLANAR, {FCC("I420")}, false,
         {FCC("YV12"), FCC("IYUV"), FCC("I420")}, DDRAW_MODE_OVERLAY},
        {"auto: all, then RGB", DDRAW_FORMAT_AUTO, {}, true, [&] {
             std::vector<uint32_t> v = all;
             v.push_back(0);
             return v;
         }(), DDRAW_MODE_OVERLAY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ResetModel();
        host::DDrawModelConfig config = DdtOverlayConfig(c.Offered);
        config.RgbOverlay = c.RgbOverlay;
        host::DDrawModelConfigure(config);
        Node* draw = Open(CLASS_DRAW, frame->Format, Rect{0, 0, 176, 144});
        ASSERT_NE(draw, nullptr);
        ASSERT_EQ(NodeSetInt(draw, DDRAW_FORMAT, c.Format), 0);
        // Opening the output and the first setting have already searched, so the list is cleared
        // to keep only the search that the next setting starts.
        host::DDrawModelClearCalls();
        // A change of the setting runs the init again.
        NodeSetInt(draw, DDRAW_FORMAT, c.Format);
        // Neighbouring repeats are folded together: YV12, YV12, IYUV, IYUV, I420 counts as three
        // codes asked.
        std::vector<uint32_t> asked = AskedFourCCs();
        // Each failed flip chain is asked again without back buffer.
        asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
        if (c.Mode == DDRAW_MODE_STRETCH)
            asked.pop_back();  // the off-screen surface
        EXPECT_EQ(asked, c.Asked);
        EXPECT_EQ(AsDDrawOutput(draw)->SurfaceMode, c.Mode);
        int format = -1;
        EXPECT_EQ(NodeGet(draw, DDRAW_FORMAT, &format, sizeof format), 0);
        EXPECT_EQ(format, c.Format);
        ASSERT_EQ(DisplayOutputShow(draw, *frame, true), 0);
    }
}

TEST_F(DDrawOutput, LargeInputsSkipTheOverlaySearch) {
    host::DDrawModelConfigure(DdtOverlayConfig({DdtFourCC("YV12")}));
    VideoFormat wide = DdtFrame(16, 16)->Format;
    wide.Width = 2048;
    wide.Height = 16;
    // The format was copied from a 16x16 frame, so its pitch has to be worked out again for the
    // width of 2048.
    VideoFormatSetPitch(&wide);
    Node* draw = Open(CLASS_DRAW, wide, Rect{0, 0, 240, 320});
    ASSERT_NE(draw, nullptr);
    EXPECT_TRUE(AskedFourCCs().size() <= 1);  // at most the off-screen surface
    EXPECT_NE(AsDDrawOutput(draw)->SurfaceMode, DDRAW_MODE_OVERLAY);
}

TEST_F(DDrawOutput, FramesWithoutFlipGoToTheVisibleBuffer) {
    const std::unique_ptr<BlitTestFrame> frame = DdtFrame(176, 144);
    host::DDrawModelConfigure(DdtOverlayConfig({DdtFourCC("YV12")}));
    Node* draw = Open(CLASS_DRAW, frame->Format, Rect{0, 0, 176, 144});
    ASSERT_NE(draw, nullptr);
    ASSERT_NE(AsDDrawOutput(draw)->BackBuffer, nullptr);
    Packet packet{};
    for (int i = 0; i < 3; ++i)
        packet.Data[i] = frame->Planes.Plane[i];
    // With the clock time at -3 the picture is written straight to the visible surface: one Lock
    // and no flip. Once it is 0 again, the same call draws to the back buffer and flips.
    AsOverlay(draw)->LastClockTime = -3;
    host::DDrawModelClearCalls();
    // BlitFrame is called directly, without DisplayOutputShow, so that the clock time set above is
    // the one in force during the call.
    ASSERT_EQ(AsOverlay(draw)->BlitFrame(AsOverlay(draw), &packet, nullptr, 1), 0);
    EXPECT_EQ(host::DDrawModelGetState().Flips, 0);
    EXPECT_EQ(Count("Lock"), 1);
    AsOverlay(draw)->LastClockTime = 0;
    ASSERT_EQ(AsOverlay(draw)->BlitFrame(AsOverlay(draw), &packet, nullptr, 1), 0);
    EXPECT_EQ(host::DDrawModelGetState().Flips, 1);
}

TEST_F(DDrawOutput, DeletingTheOutputLetsGoOfEverySurface) {
    const std::unique_ptr<BlitTestFrame> frame = DdtFrame(176, 144);
    host::DDrawModelConfigure(DdtOverlayConfig({DdtFourCC("YV12")}));
    Node* draw = Open(CLASS_DRAW, frame->Format, Rect{0, 0, 176, 144});
    ASSERT_NE(draw, nullptr);
    ASSERT_EQ(DisplayOutputShow(draw, *frame, true), 0);
    EXPECT_EQ(host::DisplayPlanesShown(), 1);
    EXPECT_EQ(host::DDrawModelGetState().Surfaces, 3);  // primary, overlay, back buffer
    // Unregistering the class deletes the node, and with it must go the three surfaces, the
    // library object, the video memory and the plane on the screen.
    ClassUnregister(node.Ctx, ClassFind(node.Ctx, CLASS_DRAW));
    const host::DDrawModelState state = host::DDrawModelGetState();
    EXPECT_EQ(state.Surfaces, 0);
    EXPECT_EQ(state.Objects, 0);
    EXPECT_EQ(state.VideoMemoryUsed, 0u);
    EXPECT_EQ(host::DisplayPlanesShown(), 0);
}

TEST_F(DDrawOutput, SmoothingNeedsTheHardwaresArithmeticStretch) {
    const std::unique_ptr<BlitTestFrame> frame = DdtFrame(176, 144);
    for (bool capable : {false, true}) {
        SCOPED_TRACE(capable);
        ResetModel();
        host::DDrawModelConfig config = DdtOverlayConfig({DdtFourCC("YV12")});
        if (capable)
            config.Caps.dwFXCaps = host::DDFXCAPS_OVERLAYARITHSTRETCHY;
        host::DDrawModelConfigure(config);
        Node* draw = Open(CLASS_DRAW, frame->Format, Rect{0, 0, 176, 144});
        ASSERT_NE(draw, nullptr);
        BlitFx fx{};
        fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
        fx.Flags = BLITFX_SMOOTH;
        NodeSet(draw, VOUT_FX, &fx, sizeof fx);
        NodeSetInt(draw, VOUT_UPDATE, 1);
        DDrawOutputNode* d = AsDDrawOutput(draw);
        // Either smoothing flag counts for the hardware, and neither may be set unless the caps
        // offer it. The software effects keep BLITFX_SMOOTH in both rounds.
        EXPECT_EQ((d->HwFx.Flags & (BLITFX_SMOOTH | BLITFX_SMOOTH_HALF)) != 0, capable);
        EXPECT_TRUE(d->SwFx.Flags & BLITFX_SMOOTH);
        EXPECT_EQ(d->SwFx.ScaleX, BLITFX_SCALE_ONE);
        const std::vector<host::DDrawModelCall> calls = host::DDrawModelCalls();
        // Searched from the end, because opening the output has already updated the overlay before
        // smoothing was asked for, and only the latest call carries the new effects.
        auto last = std::find_if(calls.rbegin(), calls.rend(), [](const host::DDrawModelCall& c) {
            return std::string(c.Method) == "UpdateOverlay";
        });
        ASSERT_NE(last, calls.rend());
        EXPECT_EQ((last->Flags & host::DDOVER_DDFX) != 0, capable);
    }
}

// Lost surfaces: a bounded number of restores per operation, then the blit fails and the
// paint gives up silently.
TEST_F(DDrawOutput, LostSurfacesRecoverWithinTheBound) {
    const std::unique_ptr<BlitTestFrame> frame = DdtFrame(176, 144);
    // Lost says how many operations find their surface lost and Restores how many restores
    // succeed; -1 means no limit in both. Lost twice thus takes two restores and then draws, while
    // a single failing restore ends the blit at once.
    const struct {
        const char* Name;
        int Lost, Restores;
        int Result, RestoreCalls;
    } cases[] = {
        {"lost twice", 2, -1, 0, 2},
        {"restore fails", 1, 0, ERR_NOTSUPPORTED, 1},
        {"lost for ever, restore always succeeds", -1, -1, ERR_NOTSUPPORTED, DDRAW_MOST_RESTORES},
    };
    for (bool newer : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (newer ? " (newer)" : ""));
            ResetModel();
            host::DDrawModelConfig config;
            config.First = !newer;
            config.Newer = newer;
            config.Caps.dwCaps = host::DDCAPS_BLTSTRETCH;
            host::DDrawModelConfigure(config);
            // Both interfaces must end up in the stretching mode here, so the same table of losses
            // and restores holds for each.
            Node* draw = Open(CLASS_DRAW, frame->Format, Rect{0, 0, 176, 144});
            ASSERT_NE(draw, nullptr);
            ASSERT_EQ(AsDDrawOutput(draw)->SurfaceMode, DDRAW_MODE_STRETCH);
            host::DDrawModelClearCalls();
            host::DDrawModelLoseSurfaces(c.Lost, c.Restores);
            Packet packet{};
            for (int i = 0; i < 3; ++i)
                packet.Data[i] = frame->Planes.Plane[i];
            EXPECT_EQ(AsOverlay(draw)->BlitFrame(AsOverlay(draw), &packet, nullptr, 1), c.Result);
            EXPECT_EQ(Count("Restore"), c.RestoreCalls);
            // The paint's fill stops as well.
            host::DDrawModelClearCalls();
            host::DDrawModelLoseSurfaces(-1, -1);
            AsOverlay(draw)->Shown = 1;
            NodeSetInt(draw, VOUT_REPAINT, 1);
            // Every lost fill is followed by a restore until the bound is used up, and one last
            // fill then fails. That makes one more Blt than there are restores.
            EXPECT_EQ(Count("Restore"), DDRAW_MOST_RESTORES);
            EXPECT_EQ(Count("Blt"), DDRAW_MOST_RESTORES + 1);
            // The endless loss is switched off before the next round, which begins by deleting
            // this output.
            host::DDrawModelLoseSurfaces(0, -1);
        }
    }
}

TEST_F(DDrawOutput, FailedSurfacesWalkDownToThePrimary) {
    const std::unique_ptr<BlitTestFrame> frame = DdtFrame(176, 144);
    const Rect viewport{16, 32, 176, 144};
    const std::vector<uint8_t> expected = GdiPicture(*frame, viewport);
    host::DDrawModelConfig config = DdtOverlayConfig({DdtFourCC("YV12"), DdtFourCC("YUY2")});
    config.RgbOverlay = true;
    // A 176x144 picture in 4:2:0 alone takes 176 * 144 * 3 / 2 = 38016 bytes, so each overlay and
    // the off-screen surface fail while the primary still works.
    config.VideoMemory = 1024;  // no surface fits
    host::DDrawModelConfigure(config);
    Node* draw = Open(CLASS_DRAW, frame->Format, viewport);
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(AsDDrawOutput(draw)->SurfaceMode, DDRAW_MODE_PRIMARY);
    // The two FourCCs, the RGB overlay, the off-screen surface and the primary are all asked for
    // before the output settles.
    EXPECT_GT(Count("CreateSurface"), 4);
    EXPECT_EQ(host::DDrawModelGetState().Surfaces, 1);  // the primary
    ASSERT_EQ(DisplayOutputShow(draw, *frame, true), 0);
    EXPECT_TRUE(DisplayModelShot() == expected);
}

TEST_F(DDrawOutput, BothBuffersAreClearedToBlack) {
    host::DDrawModelConfig config = DdtOverlayConfig({DdtFourCC("YV12")});
    config.First = false;
    config.Newer = true;
    config.Caps4.dwOverlayCaps = host::DDOVERLAYCAPS4_OVERLAYSUPPORT;
    config.Caps4.dwVidMemTotal = 1 << 20;
    host::DDrawModelConfigure(config);
    const std::unique_ptr<BlitTestFrame> frame = DdtFrame(64, 48);
    Node* draw = Open(CLASS_DRAW, frame->Format, Rect{0, 0, 64, 48});
    ASSERT_NE(draw, nullptr);
    DDrawOutputNode* d = AsDDrawOutput(draw);
    ASSERT_EQ(d->SurfaceMode, DDRAW_MODE_OVERLAY);
    ASSERT_NE(d->BackBuffer, nullptr);
    // Both buffers matter, because the first flip shows the one that was hidden until then. The
    // cast to the newer surface type holds only because the configuration lets no other interface
    // answer.
    for (void* s : {d->VideoSurface, d->BackBuffer}) {
        auto* surface = static_cast<host::IDirectDrawSurface4*>(s);
        host::DDSURFACEDESC4 desc{};
        desc.dwSize = sizeof desc;
        ASSERT_EQ(surface->lpVtbl->Lock(surface, nullptr, &desc, 8, nullptr), host::DD_OK);
        const uint8_t* b = static_cast<uint8_t*>(desc.lpSurface);
        // The chroma planes begin right after 48 rows of luma.
        const size_t luma = size_t(desc.lPitch) * 48;
        EXPECT_EQ(b[0], 16);
        EXPECT_EQ(b[size_t(desc.lPitch) * 47 + 63], 16);
        EXPECT_EQ(b[luma], 128);
        // Chroma rows are half as long, and the two planes have 24 rows each, so row 47 counted
        // from the first one is the last row of the second. Together with the byte at luma this
        // covers both ends. Black is 16 in luma and 128 in chroma.
        EXPECT_EQ(b[luma + size_t(desc.lPitch / 2) * 47 + 31], 128);
        surface->lpVtbl->Unlock(surface, nullptr);
    }
}

TEST_F(DDrawOutput, NewerInterfaceBindingAndClassPriority) {
    const struct {
        const char* Name;
        uint32_t Model;
        bool SystemPrimary, Elsewhere;
        host::DWORD VideoMemory, MinStretch, MaxStretch;
        bool Created;
        int Blit, BlitZoom, Priority;
    } cases[] = {
        {"scaling overlay", 0, false, false, 1 << 20, 500, 4000, true, 0, 1, DDRAW_PRIORITY},
        {"fixed overlay, no video memory", 0, false, false, 0, 1000, 1000, true, 1, 1, 1001},
        {"fixed overlay, primary elsewhere", 0, true, true, 1 << 20, 1000, 1000, true, 1, 0, 1001},
        {"fixed overlay, primary is the frame buffer", 0, true, false, 1 << 20, 1000, 1000, true,
         1, 0, DDRAW_PRIORITY},
        {"model 39 refused", 39, false, false, 1 << 20, 500, 4000, false, 0, 0, 0},
    };
    // Stands for a primary surface that is not the screen's own memory; it is large enough for a
    // full picture at four bytes a pixel.
    static uint8_t elsewhere[DDT_WIDTH * DDT_HEIGHT * 4];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        UseScreen(host::SCREEN_RGB8888);
        node.Ctx->Platform.Model = c.Model;
        ResetModel();
        host::DDrawModelConfig config;
        config.First = false;
        config.Newer = true;
        config.Caps4.dwOverlayCaps = host::DDOVERLAYCAPS4_OVERLAYSUPPORT;
        config.Caps4.dwVidMemTotal = c.VideoMemory;
        config.Caps4.dwMinOverlayStretch = c.MinStretch;
        config.Caps4.dwMaxOverlayStretch = c.MaxStretch;
        config.PrimarySystemMemory = c.SystemPrimary;
        if (c.Elsewhere) {
            config.PrimaryOverride = true;
            config.Primary4.dwWidth = DDT_WIDTH;
            config.Primary4.dwHeight = DDT_HEIGHT;
            config.Primary4.lPitch = DDT_WIDTH * 4;
            config.Primary4.lXPitch = 4;
            config.Primary4.lpSurface = elsewhere;
        }
        host::DDrawModelConfigure(config);
        Node* draw = Probe();
        ASSERT_EQ(draw != nullptr, c.Created);
        if (!draw) {
            // A refused creation must leave no library object behind.
            EXPECT_EQ(host::DDrawModelGetState().Objects, 0);
            continue;
        }
        DDrawOutputNode* d = AsDDrawOutput(draw);
        EXPECT_EQ(d->Newer, 1);
        EXPECT_EQ(d->Blit, c.Blit);
        EXPECT_EQ(d->BlitZoom, c.BlitZoom);
        // The class holds its priority less 1000, so the table's 1001 is a stored 1. DRAW drops to
        // it where the overlay is fixed and there is either no video memory or a primary
        // elsewhere.
        EXPECT_EQ(ClassFind(node.Ctx, CLASS_DRAW)->Priority + 1000, c.Priority);
        EXPECT_EQ(host::DDrawModelGetState().Objects, 1);
        EXPECT_EQ(host::DDrawModelGetState().Surfaces, 0);  // the probe's primary is let go
        if (NodeClass* cls = ClassFind(node.Ctx, CLASS_DRAW)) {
            ClassUnregister(node.Ctx, cls);
            cls->Priority = DDRAW_PRIORITY - 1000;
        }
    }
    node.Ctx->Platform.Model = 0;
}

TEST_F(DDrawOutput, RefusedWhereItCannotServe) {
    // Two ways to have no library object: the DLL is absent from the device, or it is there and
    // hands out neither interface. Both must refuse the node.
    const struct {
        const char* Name;
        bool Library, First, Newer;
    } cases[] = {
        {"no library (the desktop)", false, true, true},
        {"no interface answered", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        UseScreen(host::SCREEN_RGB565, 0, 0, c.Library);
        ResetModel();
        host::DDrawModelConfig config;
        config.First = c.First;
        config.Newer = c.Newer;
        host::DDrawModelConfigure(config);
        EXPECT_EQ(Probe(), nullptr);
        EXPECT_EQ(host::DDrawModelGetState().Objects, 0);
    }
}

// On an older handheld PC with a small screen the direct frame-buffer output serves instead.
TEST_F(DDrawOutput, DirectOutputsServeSmallOlderDevices) {
    node.Ctx->Platform.Type = 1;
    UseScreen(host::SCREEN_RGB565);
    node.Register(RawFrameBufferClassTable);
    // The refusal below depends on a direct output being registered, so its presence is made sure
    // of first.
    ASSERT_NE(ClassListDerived(ContextNode(node.Ctx), nullptr, CLASS_RAWD), 0u);
    // Only type 1 below OS 5.00 gives way to the direct output: the same type with OS 500 gets
    // DRAW, and so do the other two types with OS 420.
    const struct {
        const char* Name;
        uint32_t Type, Os;
        bool Refused;
    } cases[] = {
        {"handheld PC, OS 4.20", 1, 420, true},
        {"handheld PC, OS 5.00", 1, 500, false},
        {"Pocket PC", 2, 420, false},
        {"Smartphone", 3, 420, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        node.Ctx->Platform.Type = c.Type;
        node.Ctx->Platform.OsVersion = c.Os;
        ResetModel();
        EXPECT_EQ(Probe() == nullptr, c.Refused);
    }
    node.Ctx->Platform.Type = 2;
    node.Ctx->Platform.OsVersion = 420;
}

// Hostile answers of the library: the output refuses or draws nothing, and never writes
// outside what it was given.
TEST_F(DDrawOutput, HostileAnswersAreRefused) {
    const std::unique_ptr<BlitTestFrame> frame = DdtFrame(64, 48);
    // Far smaller than the picture sizes claimed for it, so drawing that believed the answer would
    // run past its end at once.
    static uint8_t small[64];
    // In the third row 0x10000 rows of 0x40000000 bytes make 2^46, which does not fit in 32 bits
    // and would wrap to 0 in such arithmetic.
    const struct {
        const char* Name;
        int32_t Pitch, XPitch;
        host::DWORD Width, Height;
        void* Surface;
    } cases[] = {
        {"zero steps", 0, 0, DDT_WIDTH, DDT_HEIGHT, small},
        {"null frame", DDT_WIDTH * 2, 2, DDT_WIDTH, DDT_HEIGHT, nullptr},
        {"sides beyond 32 bits of bytes", 0x40000000, 2, 0x10000, 0x10000, small},
        {"zero size", DDT_WIDTH * 2, 2, 0, 0, small},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        UseScreen(host::SCREEN_RGB565);
        ResetModel();
        host::DDrawModelConfig config;
        config.First = false;
        config.Newer = true;
        config.PrimarySystemMemory = true;  // no stretching blits: the primary is drawn
        config.PrimaryOverride = true;
        config.Primary4.dwWidth = c.Width;
        config.Primary4.dwHeight = c.Height;
        config.Primary4.lPitch = c.Pitch;
        config.Primary4.lXPitch = c.XPitch;
        config.Primary4.lpSurface = c.Surface;
        host::DDrawModelConfigure(config);
        Node* draw = Probe();
        ASSERT_NE(draw, nullptr);
        // Two outcomes are accepted: the start is refused, or it succeeds and the picture is then
        // turned down with ERR_NOTSUPPORTED.
        if (DisplayOutputStart(draw, frame->Format, Rect{0, 0, 64, 48})) {
            Packet packet{};
            for (int i = 0; i < 3; ++i)
                packet.Data[i] = frame->Planes.Plane[i];
            EXPECT_EQ(AsOverlay(draw)->BlitFrame(AsOverlay(draw), &packet, nullptr, 1),
                      ERR_NOTSUPPORTED);
        }
    }
    // Absurd stretch limits of the first interface.
    ResetModel();
    host::DDrawModelConfig config = DdtOverlayConfig({DdtFourCC("YV12")});
    config.Caps.dwCaps |= host::DDCAPS_OVERLAYSTRETCH;
    // The least factor is above the greatest, so no scale satisfies both. The node is still
    // created, and it is the start that has to fail.
    config.Caps.dwMinOverlayStretch = 0xFFFFFFFF;
    config.Caps.dwMaxOverlayStretch = 1;
    host::DDrawModelConfigure(config);
    UseScreen(host::SCREEN_RGB8888);
    Node* draw = Probe();
    ASSERT_NE(draw, nullptr);
    EXPECT_FALSE(DisplayOutputStart(draw, frame->Format, Rect{0, 0, 64, 48}));
}

}  // namespace
