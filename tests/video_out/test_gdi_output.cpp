// GDI_: the back buffer's shape, DIB section or per-frame device bitmap, and what reaches the
// screen model against the same frame converted apart and copied with GDI.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/device/device_profile.h"
#include "host/window/display.h"
#include "host/window/gdi.h"
#include "platform/display_power.h"
#include "tests/engine/engine_test_context.h"
#include "tests/video_out/blit_model.h"
#include "tests/video_out/blit_test_support.h"
#include "video_out/gdi_output.h"

namespace {

// Shows yuv420p frames through the GDI_ output on modelled screens and compares the screenshot
// with a picture built another way. The reference comes either from a separate blitter or from the
// output's own blitter with the model routine put in; both end in a buffer that this function
// copies to a blank screen with plain GDI calls. As that copy resets the screen, the output's
// screenshot has to be taken before the reference is made. Other tests look into the node itself,
// at the shape of the back buffer, when it is remade and how it reaches the screen. Each round
// chooses a screen, opens the output for it and then shows frames.
std::vector<uint8_t> GdiShowBuffer(const BlitTestFrame& back, const Rect& from, const Rect& out);

// The output is created by the first Open of a test and reused by later ones, so settings made in
// one round stay until they are set again.
class GdiOutput : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        node.Register(OverlayClassTable);
        node.Register(GdiOutputClassTable);
        node.Ctx->Allocator = *HeapAllocator();
    }
    // The node is deleted while the engine's context still exists, since its class and allocator
    // belong to that context.
    void TearDown() override {
        if (Output)
            NodeDelete(Output);
        EngineTest::TearDown();
    }

    // Changes only the modelled device and blanks the screen; an output that already exists learns
    // of the new format through the reset in Open, so Open must follow.
    void UseScreen(host::ScreenFormat format, int width, int height) {
        host::DeviceProfile profile;
        host::DeviceProfileBuiltIn("desktop", &profile);
        profile.AvailableMemory = PLENTY_OF_MEMORY;
        profile.Format = format;
        profile.ScreenWidth = width;
        profile.ScreenHeight = height;
        profile.Rotation = 0;
        host::DeviceProfileSetForTest(&profile);
        host::DisplayModelReset();
    }

    // The output (a singleton that outlives a screen change, so it is told of the change)
    // visible for yuv420p frames of the size, in the viewport, with the FX. Conversions the
    // blitter lacks leave the back buffer as it is; the tests look at what arrives.
    void Open(int width, int height, Rect viewport, const BlitFx& fx) {
        if (!Output)
            Output = NodeCreate(CLASS_GDI);
        ASSERT_NE(Output, nullptr);
        // Comes before the other settings so that they are applied against the new screen; a reset
        // output keeps nothing that was worked out for the old format.
        NodeSetInt(Output, VOUT_RESET, 1);
        ASSERT_EQ(NodeSetInt(Output, VOUT_VISIBLE, 1), 0);
        ASSERT_EQ(NodeSetInt(Output, VOUT_PLAY, 1), 0);
        ASSERT_EQ(NodeSet(Output, VOUT_VIEWPORT, &viewport, sizeof viewport), 0);
        ASSERT_EQ(NodeSet(Output, VOUT_FX, &fx, sizeof fx), 0);
        PacketFormat in{};
        in.Type = PACKET_VIDEO;
        in.Video.Width = width;
        in.Video.Height = height;
        in.Video.Aspect = OVERLAY_ASPECT_ONE;
        in.Video.PixelFormat = BlitTestYuv(PF_YUV420);
        // The pitch follows from the width and pixel format, so both have to be filled in first.
        VideoFormatSetPitch(&in.Video);
        // The status of this call and of the update is not checked, because a screen format
        // without a conversion may report one; the check below asks only that the output was
        // initialised.
        NodeSet(Output, OVERLAY_IN_FORMAT, &in, sizeof in);
        NodeSetInt(Output, VOUT_UPDATE, 1);
        ASSERT_EQ(Output->Vtable ? AsOverlay(Output)->Initialised : 0, 1);
    }
    // The viewport takes effect with the update, so both calls are needed before OutRect or the
    // back buffer is looked at.
    void Move(Rect viewport) {
        ASSERT_EQ(NodeSet(Output, VOUT_VIEWPORT, &viewport, sizeof viewport), 0);
        ASSERT_EQ(NodeSetInt(Output, VOUT_UPDATE, 1), 0);
    }
    // The packet only points at the frame's planes, so the frame has to live until the call
    // returns. The result is the output's status for this frame.
    int Show(const BlitTestFrame& frame) {
        Packet packet{};
        for (int i = 0; i < 3; ++i)
            packet.Data[i] = frame.Planes.Plane[i];
        FlowState state{0, -1, 0};
        return OverlayProcess(Output, &packet, &state);
    }
    GdiOutputNode* Gdi() { return AsGdiOutput(Output); }
    // The output's own blitter with the model in place of its routine, run on the frame into
    // a buffer like the back buffer, and that buffer put where the output puts its own.
    std::vector<uint8_t> ModelScreen(const BlitTestFrame& frame) {
        // Needs a frame shown beforehand, as the back buffer's format and rectangle are read from
        // the output.
        BlitTestFrame back(Gdi()->BackFormat.PixelFormat, Gdi()->BackFormat.Width,
                           Gdi()->BackFormat.Height);
        back.Fill(0);
        // The two buffers must agree in pitch, or the blitter prepared for the output's buffer
        // would write its rows to the wrong places in this one.
        EXPECT_EQ(back.Format.Pitch, Gdi()->BackFormat.Pitch);
        BlitProgram* program = &Gdi()->Overlay.Blit->Program[0];
        const BlitRoutine routine = program->Entry;
        // The blitter keeps its rectangles, scale and direction and only the routine is exchanged.
        // The old entry is put back after the run, so that later frames go through the real
        // routine again.
        program->Entry = BlitModelRoutine;
        BlitterRun(Gdi()->Overlay.Blit, &back.Planes, &frame.Planes, nullptr, -1, -1);
        program->Entry = routine;
        // BackRect selects the part of the buffer that belongs on the screen, which is needed when
        // the buffer is wider than the picture.
        return GdiShowBuffer(back, Gdi()->BackRect, OutRect());
    }
    // Where the output really draws, after scaling and centring in the viewport; it is read anew
    // because every update may change it.
    Rect OutRect() {
        Rect r{};
        NodeGet(Output, VOUT_OUTRECT, &r, sizeof r);
        return r;
    }

    Node* Output = nullptr;
};

// The same value for both axes, either a 16.16 zoom or one of the fit modes; direction and the
// other effects stay zero.
BlitFx GdiFx(int scale) {
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = scale;
    return fx;
}

// Three bytes a pixel whatever the screen's format, so screenshots of the same screen size compare
// directly.
std::vector<uint8_t> GdiScreenshot() {
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
    EXPECT_TRUE(host::DisplayModelScreenshot(&rgb, &width, &height));
    return rgb;
}

// Puts a buffer in the screen's format on a blank screen with a device bitmap and a block copy.
std::vector<uint8_t> GdiShowBuffer(const BlitTestFrame& back, const Rect& from, const Rect& out) {
    host::DisplayModelReset();
    // CreateBitmap takes no pitch and assumes rows rounded up to 16 bits. The buffers passed here
    // are a multiple of 16 pixels wide, so their rows follow one another just so: 144 pixels at 24
    // bits are 432 bytes.
    host::HBITMAP bitmap =
        host::CreateBitmap(back.Format.Width, back.Format.Height, 1,
                           PixelFormatBitsPerPixel(&back.Format.PixelFormat), back.Planes.Plane[0]);
    host::HDC mem = host::CreateCompatibleDC(nullptr);
    host::HGDIOBJ old = host::SelectObject(mem, bitmap);
    host::HDC dc = host::GetDC(nullptr);
    EXPECT_TRUE(host::BitBlt(dc, out.x, out.y, from.width, from.height, mem, from.x, from.y,
                             host::SRCCOPY));
    host::ReleaseDC(nullptr, dc);
    // GDI does not delete a bitmap that is still selected into a device context, so the old one
    // goes back first.
    host::SelectObject(mem, old);
    host::DeleteObject(bitmap);
    host::DeleteDC(mem);
    return GdiScreenshot();
}

// The frame converted by a blitter of its own into the screen's format at the output
// rectangle's size, put on a blank screen.
std::vector<uint8_t> GdiExpectedScreen(const BlitTestFrame& frame, const Rect& out,
                                       const BlitFx& fx) {
    VideoFormat screen{};
    DisplayGetFormat(&screen);
    // The width is rounded up to a multiple of 16 as in the output's own buffer: 66 gives 81 & ~15
    // = 80. Only out.width columns are copied to the screen, so the padding never shows.
    BlitTestFrame back(screen.PixelFormat, (out.width + 15) & ~15, out.height);
    back.Fill(0);
    Blitter* b = BlitterCreate(0, HeapAllocator());
    EXPECT_EQ(BlitterPrepare(b, &back.Format, &frame.Format, &fx, nullptr), 0);
    // The destination starts at the buffer's corner; the place on the screen is added only by the
    // copy at the end.
    Rect d{0, 0, out.width, out.height};
    Rect s{0, 0, frame.Format.Width, frame.Format.Height};
    BlitterSetRects(b, &d, &s);
    BlitterRun(b, &back.Planes, &frame.Planes, nullptr, -1, -1);
    BlitterFree(b);
    return GdiShowBuffer(back, Rect{0, 0, out.width, out.height}, out);
}

TEST_F(GdiOutput, FramesReachTheScreenAsTheBlitterConvertsThem) {
    struct Case {
        host::ScreenFormat Screen;
        int Width, Height;
        Rect Viewport;
        int Scale;
        bool DibMode;
    } cases[] = {
        {host::SCREEN_RGB565, 64, 48, {10, 20, 240, 180}, BLITFX_SCALE_ONE, true},
        {host::SCREEN_RGB8888, 64, 48, {0, 0, 240, 180}, OVERLAY_FIT, true},
        {host::SCREEN_RGB888, 66, 50, {8, 4, 200, 150}, BLITFX_SCALE_ONE, true},
    };
    std::mt19937 random(104);
    for (const Case& c : cases) {
        UseScreen(c.Screen, 320, 240);
        BlitTestFrame frame(BlitTestYuv(PF_YUV420), c.Width, c.Height);
        const BlitFx fx = GdiFx(c.Scale);
        Open(c.Width, c.Height, c.Viewport, fx);
        EXPECT_EQ(Gdi()->DibMode, c.DibMode ? 1 : 0);
        // The first frame makes the back buffer and the second one reuses it, so both paths are
        // compared, with new content each time.
        for (int n = 0; n < 2; ++n) {
            frame.Randomise(&random);
            ASSERT_EQ(Show(frame), 0) << "screen " << c.Screen;
            const std::vector<uint8_t> got = GdiScreenshot();
            const Rect out = OutRect();
            // The effects the output worked out are passed, not the requested ones, since a fit
            // mode is no zoom that a bare blitter could use.
            EXPECT_EQ(got, GdiExpectedScreen(frame, out, Gdi()->Overlay.EffectiveFx))
                << "screen " << c.Screen << " frame " << n;
        }
    }
}

// testsrc2 as ffmpeg made it, on 565, 888 and 8888 screens: the screenshot equals the model of
// the chosen routine applied to the frame, over viewports, zooms, fit and aspect modes and
// directions.
TEST_F(GdiOutput, ScreenshotsOfFfmpegFramesEqualTheModel) {
    // The frame is 176x144, so half size gives 88x72, and double size gives 352x288, which is
    // larger than the viewports used with it and has to be cut.
    struct Case {
        host::ScreenFormat Screen;
        Rect Viewport;
        int Scale;  // 16.16 zoom, or a fit mode
        Fraction Aspect;
        uint32_t Direction;
    } cases[] = {
        {host::SCREEN_RGB565, {0, 0, 320, 240}, OVERLAY_FIT, {0, 1}, 0},
        {host::SCREEN_RGB565, {10, 20, 200, 150}, BLITFX_SCALE_ONE, {0, 1}, DIR_SWAPXY | DIR_MIRRORX},
        {host::SCREEN_RGB565, {0, 0, 320, 240}, BLITFX_SCALE_ONE / 2, {0, 1}, DIR_MIRRORY},
        {host::SCREEN_RGB565, {4, 6, 300, 200}, BLITFX_SCALE_ONE * 2, {0, 1}, 0},
        {host::SCREEN_RGB888, {0, 0, 320, 240}, BLITFX_SCALE_ONE * 3 / 2, {0, 1}, DIR_MIRRORX},
        {host::SCREEN_RGB888, {30, 10, 240, 200}, OVERLAY_FIT_STRETCH, {0, 1}, DIR_SWAPXY},
        {host::SCREEN_RGB8888, {40, 30, 200, 200}, OVERLAY_FIT, {-4, 3}, DIR_MIRRORY},
        {host::SCREEN_RGB8888, {0, 0, 320, 240}, OVERLAY_FIT_FILL, {0, 1}, DIR_SWAPXY | DIR_MIRRORY},
        {host::SCREEN_RGB8888, {16, 16, 176, 144}, BLITFX_SCALE_ONE, {0, 1}, 0},
        {host::SCREEN_PALETTE8, {0, 0, 320, 240}, OVERLAY_FIT, {0, 1}, 0},
        {host::SCREEN_PALETTE8, {12, 8, 240, 200}, BLITFX_SCALE_ONE, {0, 1}, DIR_SWAPXY},
        {host::SCREEN_GREY4, {0, 0, 320, 240}, BLITFX_SCALE_ONE * 2, {0, 1}, DIR_MIRRORX},
        {host::SCREEN_GREY4, {8, 8, 176, 144}, BLITFX_SCALE_ONE, {0, 1}, 0},
    };
    std::ifstream in(std::string(BLIT_FIXTURES) + "/qcif.yuv", std::ios::binary);
    const std::vector<uint8_t> yuv{std::istreambuf_iterator<char>(in), {}};
    BlitTestFrame frame(BlitTestYuv(PF_YUV420), 176, 144);
    // A file that cannot be opened gives an empty vector and stops the test here, before the copy
    // below would read past its end.
    ASSERT_GE(yuv.size(), frame.Sizes[0] + frame.Sizes[1] + frame.Sizes[2]);
    const uint8_t* at = yuv.data();
    for (int p = 0; p < 3; ++p) {
        std::copy_n(at, frame.Sizes[p], frame.Planes.Plane[p]);
        at += frame.Sizes[p];
    }
    for (const Case& c : cases) {
        UseScreen(c.Screen, 320, 240);
        Open(176, 144, c.Viewport, GdiFx(c.Scale));
        // Set in every round, even when it is the default, because the output keeps the aspect of
        // the round before.
        ASSERT_EQ(NodeSet(Output, VOUT_ASPECT, &c.Aspect, sizeof c.Aspect), 0);
        // Open has passed these effects without a direction; they are sent again with it, and the
        // update below applies aspect and direction together.
        BlitFx fx = GdiFx(c.Scale);
        fx.Direction = c.Direction;
        ASSERT_EQ(NodeSet(Output, VOUT_FX, &fx, sizeof fx), 0);
        ASSERT_EQ(NodeSetInt(Output, VOUT_UPDATE, 1), 0);
        ASSERT_EQ(Show(frame), 0);
        const std::vector<uint8_t> got = GdiScreenshot();
        const Rect out = OutRect();
        // A blank screen would equal a blank model, so the picture must hold more than 4 different
        // byte values before the comparison counts.
        EXPECT_GT(std::set<uint8_t>(got.begin(), got.end()).size(), 4u)
            << "screen " << c.Screen << " shows no picture";
        EXPECT_EQ(got, ModelScreen(frame))
            << "screen " << c.Screen << " scale " << c.Scale << " direction " << c.Direction
            << " out " << out.x << "," << out.y << " " << out.width << "x" << out.height;
    }
}

TEST_F(GdiOutput, BackBufferIsSixteenPixelsWideEvenRowsAndAlignedFlag) {
    // BackWidth is the width rounded up to 16, so 130 becomes 144, and the pitch follows from the
    // depth: 144 pixels take 288 bytes at 16 bits, 432 at 24, 144 at 8 and 72 at 4. The flag is
    // expected for the pitches that are a multiple of 16, which 72 and 4 are not.
    struct Case {
        host::ScreenFormat Screen;
        int Width, Height;
        int BackWidth, Pitch;
        bool AlignedFlag;  // PF_WMMX_BUFFER after the first frame
    } cases[] = {
        {host::SCREEN_RGB565, 240, 180, 240, 480, true},
        {host::SCREEN_RGB565, 130, 98, 144, 288, true},
        {host::SCREEN_RGB888, 130, 98, 144, 432, true},
        {host::SCREEN_PALETTE8, 130, 98, 144, 144, true},
        {host::SCREEN_GREY4, 130, 98, 144, 72, false},
        {host::SCREEN_GREY2, 2, 2, 16, 4, false},
    };
    for (const Case& c : cases) {
        UseScreen(c.Screen, 320, 240);
        Open(c.Width, c.Height, Rect{0, 0, 240, 180}, GdiFx(BLITFX_SCALE_ONE));
        BlitTestFrame frame(BlitTestYuv(PF_YUV420), c.Width, c.Height);
        frame.Fill(0x80);
        // The buffer is allocated with the first frame, so its planes and flag can be checked only
        // after this; the status is left unchecked because the shape of the buffer does not depend
        // on it.
        Show(frame);
        const VideoFormat& back = Gdi()->BackFormat;
        EXPECT_EQ(back.Width, c.BackWidth) << "screen " << c.Screen << " width " << c.Width;
        EXPECT_EQ(back.Height, c.Height);
        EXPECT_EQ(back.Pitch, c.Pitch) << "screen " << c.Screen;
        // The palette and grey screens go through a device bitmap, the RGB screens through a DIB
        // section.
        EXPECT_EQ(Gdi()->DibMode, c.Screen != host::SCREEN_PALETTE8 && c.Screen != host::SCREEN_GREY4 &&
                                      c.Screen != host::SCREEN_GREY2);
        ASSERT_NE(Gdi()->BackPlanes.Plane[0], nullptr);
        EXPECT_EQ((back.PixelFormat.Flags & PF_WMMX_BUFFER) != 0, c.AlignedFlag)
            << "screen " << c.Screen << " width " << c.Width;
    }
}

TEST_F(GdiOutput, MovingTheViewportKeepsTheSectionResizingRemakesIt) {
    UseScreen(host::SCREEN_RGB565, 320, 240);
    Open(64, 48, Rect{0, 0, 100, 80}, GdiFx(BLITFX_SCALE_ONE));
    BlitTestFrame frame(BlitTestYuv(PF_YUV420), 64, 48);
    frame.Fill(0x40);
    ASSERT_EQ(Show(frame), 0);
    const host::HBITMAP section = Gdi()->Bitmap;
    ASSERT_NE(section, nullptr);
    Move(Rect{50, 60, 100, 80});
    // The size is unchanged, so the handle must be the same after the move and again after the
    // next frame.
    EXPECT_EQ(Gdi()->Bitmap, section);
    // The 64-pixel picture is centred in the 100-pixel viewport: 50 + 36 / 2 = 68.
    EXPECT_EQ(OutRect().x, 50 + (100 - 64) / 2);
    ASSERT_EQ(Show(frame), 0);
    EXPECT_EQ(Gdi()->Bitmap, section);
    // Fit mode: a larger viewport gives a larger picture and a new buffer on the next frame.
    const BlitFx fit = GdiFx(OVERLAY_FIT);
    ASSERT_EQ(NodeSet(Output, VOUT_FX, &fit, sizeof fit), 0);
    Move(Rect{0, 0, 256, 192});
    // The update drops the buffer that no longer fits but does not make another; that waits for
    // the next frame, so bitmap and plane are both null in between.
    EXPECT_EQ(Gdi()->Bitmap, nullptr);
    EXPECT_EQ(Gdi()->BackPlanes.Plane[0], nullptr);
    ASSERT_EQ(Show(frame), 0);
    EXPECT_NE(Gdi()->Bitmap, nullptr);
    // 64x48 fits 256x192 at four times its size, and 256 is already a multiple of 16.
    EXPECT_EQ(Gdi()->BackFormat.Width, 256);
}

TEST_F(GdiOutput, PaletteScreensShowEachFramesBufferThroughANewDeviceBitmap) {
    UseScreen(host::SCREEN_PALETTE8, 320, 240);
    Open(32, 16, Rect{4, 6, 100, 80}, GdiFx(BLITFX_SCALE_ONE));
    BlitTestFrame frame(BlitTestYuv(PF_YUV420), 32, 16);
    frame.Fill(0x80);
    // The first frame creates the back buffer, which the loop below writes into.
    ASSERT_EQ(Show(frame), 0);
    EXPECT_EQ(Gdi()->DibMode, 0);
    const Rect out = OutRect();
    host::PALETTEENTRY palette[256];
    host::HDC dc = host::GetDC(nullptr);
    ASSERT_EQ(host::GetSystemPaletteEntries(dc, 0, 256, palette), 256u);
    for (int n = 0; n < 3; ++n) {
        // What the conversion leaves in the buffer is what must reach the screen; bytes
        // written beforehand stay where no conversion overwrites them.
        uint8_t* back = Gdi()->BackPlanes.Plane[0];
        ASSERT_NE(back, nullptr);
        // The pattern moves by 50 with each frame, so a bitmap left over from the frame before
        // would show wrong colours. Values wrap at 256: x 31, y 15 and n 2 give 362, stored as
        // 106.
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                back[y * Gdi()->BackFormat.Pitch + x] = uint8_t(x * 7 + y * 3 + n * 50);
        ASSERT_EQ(Show(frame), 0);
        ASSERT_NE(Gdi()->Bitmap, nullptr);
        int equal = 0;
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                // Read after the frame was shown, so the comparison holds both for bytes the
                // conversion wrote and for those left from the pattern; the palette turns each
                // into the colour expected on the screen.
                const host::PALETTEENTRY& e = palette[back[y * Gdi()->BackFormat.Pitch + x]];
                equal += host::GetPixel(dc, out.x + x, out.y + y) ==
                         host::RGB(e.peRed, e.peGreen, e.peBlue);
            }
        // Counting the matches gives one failure for a wrong frame rather than one for each of its
        // 32 * 16 = 512 pixels.
        EXPECT_EQ(equal, out.width * out.height) << "frame " << n;
    }
    host::ReleaseDC(nullptr, dc);
}

}  // namespace
