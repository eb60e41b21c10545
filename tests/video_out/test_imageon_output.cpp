// AHI_ and AHII on the driver library's model, judged by the model's call log and state:
// creation by driver version, holding the library (NoRelease), the display mode's Direction,
// the failures of opening, the mode chosen by memory and input, frames in the overlay, the
// stretch surfaces, the colour key, the bounded waits of the low-bit-depth switch, and the
// decoder node's frame starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/idct_codec.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/error_report.h"
#include "framework/node_lifecycle.h"
#include "host/os/time.h"
#include "runtime/errors.h"
#include "tests/engine/engine_test_context.h"
#include "tests/heap_allocator.h"
#include "tests/video_out/display_output_support.h"
#include "tests/video_out/imageon_test_support.h"
#include "video/idct/idct_kernels.h"
#include "video_out/blitter.h"
#include "video_out/frame_install.h"
#include "video_out/gdi_output.h"

namespace {

// Whole macroblocks, 4 by 3. One YUV 4:2:0 frame takes 64 x 48 x 3 / 2 = 4608 bytes, the figure
// behind the small memory budgets scripted further down.
constexpr int AHIT_WIDTH = 64, AHIT_HEIGHT = 48;

// Fixture that puts the real output node on top of the scripted library. A test scripts the
// library, creates the node with Probe, drives it through node properties or its functions, and
// then compares the node's own fields with the model's state and call log. Script before node is
// the order that matters, because the node looks at the library while it is being created.
class ImageonOutput : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The Imageon class is left out here and registered by Probe, after the test has written
        // its script.
        node.Register(OverlayClassTable);
        node.Register(IdctClassTable);
        node.Register(GdiOutputClassTable);
        node.Ctx->Allocator = *HeapAllocator();
        host::AhiModelReset();
        host::AhiModelSetTransform(Idct8x8);
        Use(ImageonTestProfile());
    }
    void TearDown() override {
        // The class, and its node with it, goes first: closing still calls into the library, so
        // the model must not be reset before that.
        if (NodeClass* cls = ClassFind(node.Ctx, CLASS_AHI_))
            ClassUnregister(node.Ctx, cls);
        host::SetSleepStandIn(nullptr);
        host::AhiModelSetTransform(nullptr);
        host::AhiModelReset();
        EngineTest::TearDown();
    }
    // Forces one known screen, 240 x 320 unturned with plenty of memory, whatever the given
    // profile says, so that the rectangles in the tests hold. The copy is kept in the fixture for
    // as long as the test runs.
    void Use(host::DeviceProfile p) {
        profile = p;
        profile.AvailableMemory = PLENTY_OF_MEMORY;
        profile.ScreenWidth = 240;
        profile.ScreenHeight = 320;
        profile.Rotation = 0;
        DisplayTestUse(profile, false);
    }
    // Creates the node anew under the current script: a class that is already registered is
    // restarted, otherwise it is registered now. The result is null when the class finds no
    // library and makes no node. Callers store the result in output, because a pointer from before
    // a restart belongs to the old node.
    Node* Probe() {
        if (!DisplayClassRestart(node.Ctx, CLASS_AHI_))
            node.Register(ImageonClassTable);
        return ContextFindNode(node.Ctx, CLASS_AHI_);
    }
    // Looks at output on each call, so it follows the node through a new Probe. Pointers taken
    // from it do not.
    ImageonNode* A() { return AsImageon(output); }
    VideoFormat Yuv(int width, int height) {
        VideoFormat f{};
        f.Width = width;
        f.Height = height;
        // Luma rows are packed, and the tests take the chroma pitch as half of this.
        f.Pitch = width;
        f.Aspect = 0x10000;
        f.PixelFormat.Flags = PF_YUV420;
        return f;
    }
    // Starts the ordinary path, where whole pictures are blitted to the output. False covers both
    // a missing node and an opening that failed; output is set in the second case, so the test can
    // still inspect the node.
    bool Start(const host::AhiScript& script, Rect viewport = Rect{0, 0, 240, 320}) {
        host::AhiModelScript(script);
        output = Probe();
        if (!output)
            return false;
        return DisplayOutputStart(output, Yuv(AHIT_WIDTH, AHIT_HEIGHT), viewport);
    }
    // IDCT mode with the decoder's buffers; the result of asking for count of them.
    int OpenIdct(const host::AhiScript& script, int count) {
        host::AhiModelScript(script);
        output = Probe();
        EXPECT_NE(output, nullptr);
        // The decoder node is built, or not, when the output is created, so this can be asked
        // before anything is opened.
        if (!output || !A()->IdctBuilt)
            return ERR_NOTSUPPORTED;
        BlitFx fx{};
        fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
        // Visibility, viewport and effects are set before the buffers are asked for, so that the
        // surfaces are made with the geometry already known.
        NodeSetInt(output, VOUT_VISIBLE, 1);
        NodeSetInt(output, VOUT_PLAY, 1);
        const Rect viewport{0, 0, AHIT_WIDTH, AHIT_HEIGHT};
        NodeSet(output, VOUT_VIEWPORT, &viewport, sizeof viewport);
        NodeSet(output, VOUT_FX, &fx, sizeof fx);
        Node* idct = &A()->Idct.Base;
        // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT. The
        // buffer size has to be in place before the format and the count.
        EXPECT_EQ(NodeSetInt(idct, IDCT_BUFWIDTH, AHIT_WIDTH), 0);
        EXPECT_EQ(NodeSetInt(idct, IDCT_BUFHEIGHT, AHIT_HEIGHT), 0);
        const VideoFormat format = Yuv(AHIT_WIDTH, AHIT_HEIGHT);
        if (const int r = NodeSet(idct, IDCT_FORMAT, &format, sizeof format))
            return r;
        // Asking for the buffers allocates the frames, so a shortage of memory comes back from
        // here as the result.
        return NodeSetInt(idct, IDCT_BUFCOUNT, count);
    }
    host::DeviceProfile profile;
    Node* output = nullptr;
};

TEST_F(ImageonOutput, TheDriverVersionDecidesTheOverlayAndTheDecoder) {
    const struct {
        const char* Version;
        bool Decoder;
        bool Opens;
    } cases[] = {{"1.23", false, false}, {"1.26", false, true}, {"1.27", true, true},
                 {"2.0", true, true},    {"x", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Version);
        host::AhiModelReset();
        host::AhiScript script;
        script.Devices[0].Version = c.Version;
        const unsigned reports = ErrorReportsMade();
        EXPECT_EQ(Start(script), c.Opens);
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(A()->IdctBuilt != 0, c.Decoder);
        EXPECT_EQ(AsOverlay(output)->Idct != nullptr, c.Decoder);
        // The report counter runs on across passes, hence the difference. The node exists even for
        // the refused version, which reports once.
        EXPECT_EQ(ErrorReportsMade() - reports, c.Opens ? 0u : 1u);
        EXPECT_EQ(A()->IDCTBug, 1) << "chip 0x57441002";
        // Clearing the input format closes the output, so that the model reset at the top of the
        // next pass does not pull an open device away from the node.
        NodeSet(output, OVERLAY_IN_FORMAT, nullptr, 0);
    }
}

TEST_F(ImageonOutput, NoReleaseKeepsTheLibraryUntilCleared) {
    host::AhiScript script;
    ASSERT_TRUE(Start(script));
    EXPECT_EQ(host::AhiModelGetState().DevicesOpen, 1);
    EXPECT_EQ(host::AhiModelGetState().ClientVersion, "1.29.031201.07700");
    ASSERT_EQ(NodeSetInt(output, IMAGEON_NO_RELEASE, 1), 0);
    // Closing with the flag set closes the device but leaves the library initialised.
    NodeSet(output, OVERLAY_IN_FORMAT, nullptr, 0);
    EXPECT_EQ(host::AhiModelGetState().DevicesOpen, 0);
    EXPECT_EQ(host::AhiModelGetState().Initialised, 1);
    // The output is already closed at this point, so clearing the flag has to release the library
    // itself; no later close would do it.
    ASSERT_EQ(NodeSetInt(output, IMAGEON_NO_RELEASE, 0), 0);
    EXPECT_EQ(host::AhiModelGetState().Initialised, 0);
}

// A pure function of two codes, tested without the fixture. Rotations 0 to 3 give 0, 3, 6 and 5,
// and the mirror bits then flip parts of that: bit 1 flips 4 and bit 2 flips 2. So {1, 2} is 3 ^ 2
// = 1, and {0, 3} is 4 ^ 2 = 6.
TEST(ImageonDirectionOfMode, RotationCodesAndMirrorBits) {
    const struct {
        uint32_t Rotation, Mirror, Direction;
    } cases[] = {{0, 0, 0}, {3, 0, 5}, {1, 2, 1}, {1, 0, 3}, {2, 0, 6}, {0, 1, 4}, {0, 3, 6}};
    for (const auto& c : cases)
        EXPECT_EQ(ImageonDirection(c.Rotation, c.Mirror), c.Direction)
            << c.Rotation << " " << c.Mirror;
}

TEST_F(ImageonOutput, OpeningFailuresReportTheirMessage) {
    const struct {
        int Devices;
        int Fault;
        int Result;
        unsigned Reports;
    } cases[] = {{0, 0, ERR_DEVICEERROR, 0}, {1, 1, ERR_NOTSUPPORTED, 1},
                 {1, 2, ERR_NOTSUPPORTED, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Fault);
        host::AhiModelReset();
        host::AhiScript script;
        script.Devices.resize(size_t(c.Devices));
        script.OpenFault = c.Fault;
        host::AhiModelScript(script);
        output = Probe();
        ASSERT_NE(output, nullptr);
        // The format is written straight into the node and Init is called by hand, so the test
        // sees the raw result of opening.
        A()->Overlay.InFormat.Video = Yuv(AHIT_WIDTH, AHIT_HEIGHT);
        const unsigned reports = ErrorReportsMade();
        EXPECT_EQ(A()->Overlay.Init(&A()->Overlay), c.Result);
        EXPECT_EQ(ErrorReportsMade() - reports, c.Reports);
        // The node's handle and the model's count are both checked: a failed opening may neither
        // keep a stale handle nor leave the device open.
        EXPECT_EQ(A()->Device, 0u);
        EXPECT_EQ(host::AhiModelGetState().DevicesOpen, 0);
    }
}

TEST_F(ImageonOutput, TheDesktopWithoutTheLibraryHasNoNode) {
    host::DeviceProfile desktop;
    host::DeviceProfileBuiltIn("desktop", &desktop);
    // Replaces the profile set by SetUp before the class is registered, so registration runs on
    // the desktop.
    Use(desktop);
    EXPECT_EQ(Probe(), nullptr);
}

TEST_F(ImageonOutput, YuvModeWithExternalMemoryShowsFramesInTheOverlay) {
    host::AhiScript script;
    // The viewport has the picture's size, so no scaling is involved, and an offset of (10, 20)
    // that the overlay record has to repeat.
    ASSERT_TRUE(Start(script, Rect{10, 20, AHIT_WIDTH, AHIT_HEIGHT}));
    EXPECT_EQ(A()->SurfaceFormat, 9u);
    EXPECT_EQ(AsOverlay(output)->Overlay, 1);
    const auto allocs = ImageonTestCalls("AhiSurfAlloc");
    ASSERT_FALSE(allocs.empty());
    EXPECT_EQ(allocs[0], (std::vector<int64_t>{64, 48, 9, 64})) << "internal memory first";
    BlitTestFrame frame(Yuv(AHIT_WIDTH, AHIT_HEIGHT).PixelFormat, AHIT_WIDTH, AHIT_HEIGHT);
    std::mt19937 random(68);
    frame.Randomise(&random);
    // Show sends the frame and updates the display; the checks that follow read the model, not the
    // node.
    EXPECT_EQ(DisplayOutputShow(output, frame, true), 0);
    const host::AhiModelState state = host::AhiModelGetState();
    EXPECT_EQ(state.OverlayOn, 1);
    ASSERT_NE(state.OverlaySurface, 0u);
    int32_t words[13];
    std::memcpy(words, state.OverlayRecord, sizeof words);
    EXPECT_EQ(words[0], 10);
    EXPECT_EQ(words[1], 20);
    // The record holds edges, not sizes: left 10 and top 20 give right 74 and bottom 68. The
    // source rectangle in words 4 to 7 has the same form.
    EXPECT_EQ(words[2], 10 + AHIT_WIDTH);
    EXPECT_EQ(words[3], 20 + AHIT_HEIGHT);
    EXPECT_EQ(words[6] - words[4], AHIT_WIDTH);
    // The frame holds the picture's luma.
    host::AhiPicture shown;
    // Read through the model and not through a lock, so the check itself is no CPU access to the
    // surface. The surface rows are packed at 64 bytes, while the test frame has a pitch of its
    // own.
    ASSERT_TRUE(host::AhiModelReadSurface(state.OverlaySurface, &shown));
    for (int y = 0; y < AHIT_HEIGHT; ++y)
        for (int x = 0; x < AHIT_WIDTH; ++x)
            ASSERT_EQ(shown.Data[size_t(y * AHIT_WIDTH + x)],
                      frame.Planes.Plane[0][y * frame.Format.Pitch + x])
                << x << " " << y;
}

TEST_F(ImageonOutput, RgbModeWithoutExternalMemory) {
    host::AhiScript script;
    // External memory decides the mode: with none the node falls back to 565 surfaces copied to
    // the screen, with no overlay and no decoder.
    script.Devices[0].External = 0;
    ASSERT_TRUE(Start(script, Rect{0, 0, AHIT_WIDTH, AHIT_HEIGHT}));
    EXPECT_EQ(A()->SurfaceFormat, 5u);
    EXPECT_EQ(AsOverlay(output)->Overlay, 0);
    EXPECT_FALSE(A()->IdctBuilt) << "no decoder without external memory";
    BlitTestFrame frame(Yuv(AHIT_WIDTH, AHIT_HEIGHT).PixelFormat, AHIT_WIDTH, AHIT_HEIGHT);
    std::mt19937 random(69);
    frame.Randomise(&random);
    // Drops the calls made while starting, so the order checked below is that of one shown frame.
    host::AhiModelClearCalls();
    EXPECT_EQ(DisplayOutputShow(output, frame, true), 0);
    const auto names = host::AhiModelCalls();
    std::vector<std::string> order;
    for (const auto& call : names)
        if (call.Name == "AhiDrawIdle" || call.Name == "AhiSurfLock" || call.Name == "AhiDrawBitBlt")
            order.push_back(call.Name);
    // The idle wait has to come before the lock, or the CPU would reach a surface the engine may
    // still be using. The copy comes last, once the frame is written. The exact list also proves
    // that each of the three happens once.
    EXPECT_EQ(order, (std::vector<std::string>{"AhiDrawIdle", "AhiSurfLock", "AhiDrawBitBlt"}));
}

TEST_F(ImageonOutput, AScaledViewportStretchesIntoTwoSurfaces) {
    host::AhiScript script;
    BlitFx fx{};
    ASSERT_TRUE(Start(script, Rect{0, 0, 2 * AHIT_WIDTH, 2 * AHIT_HEIGHT}));
    // Starts from the node's current effects, so the change touches the scale and nothing else.
    fx = AsOverlay(output)->Fx;
    fx.ScaleX = fx.ScaleY = 0x20000;
    NodeSet(output, VOUT_FX, &fx, sizeof fx);
    // Setting the effects marks the change; the update is what works out the geometry again and
    // makes the stretch surfaces.
    NodeSetInt(output, VOUT_UPDATE, 1);
    EXPECT_NE(A()->Slots[6].Surface, 0u);
    EXPECT_NE(A()->Slots[7].Surface, 0u) << "StretchFlip is on by default";
    // Checked before the loop, which would pass without testing anything if there were no calls.
    EXPECT_FALSE(ImageonTestCalls("AhiDrawStretchBlt").empty());
    for (const auto& call : ImageonTestCalls("AhiDrawStretchBlt"))
        EXPECT_EQ(call[8], 1) << "nearest without a smooth flag";
}

TEST_F(ImageonOutput, WithoutStretchFlipOnlyOneStretchSurface) {
    host::AhiScript script;
    ASSERT_TRUE(Start(script, Rect{0, 0, 2 * AHIT_WIDTH, 2 * AHIT_HEIGHT}));
    // Set before the scale changes, because the update that follows decides how many stretch
    // surfaces to allocate.
    ASSERT_EQ(NodeSetInt(output, IMAGEON_STRETCH_FLIP, 0), 0);
    BlitFx fx = AsOverlay(output)->Fx;
    fx.ScaleX = fx.ScaleY = 0x20000;
    NodeSet(output, VOUT_FX, &fx, sizeof fx);
    NodeSetInt(output, VOUT_UPDATE, 1);
    EXPECT_NE(A()->Slots[6].Surface, 0u);
    EXPECT_EQ(A()->Slots[7].Surface, 0u);
    // With a single stretch surface there is nothing to flip to, so the overlay shows slot 6
    // itself.
    EXPECT_EQ(host::AhiModelGetState().OverlaySurface, A()->Slots[6].Surface);
}

TEST_F(ImageonOutput, TheColourKeyRecord) {
    host::AhiScript script;
    ASSERT_TRUE(Start(script, Rect{0, 0, AHIT_WIDTH, AHIT_HEIGHT}));
    const struct {
        int FullScr;
        int32_t Key, Mask;
    } cases[] = {{1, 0, 15}, {0, 0x2004, 0xFFFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.FullScr);
        AsOverlay(output)->FullScr = c.FullScr;
        // The flag is written straight into the node, so the reinit is needed to build the overlay
        // record again from it.
        ASSERT_TRUE(ImageonReinit(A(), 1, 0));
        int32_t words[13];
        std::memcpy(words, A()->OverlayRecord, sizeof words);
        EXPECT_EQ(words[8], c.Key);
        // Words 8 and 9 are the key and its mask. Full screen uses key 0 with a mask of 15;
        // otherwise the node's key is compared over 16 bits.
        EXPECT_EQ(words[9], c.Mask);
    }
}

// Sleeps the low-bit-depth waits ask for, counted (no real time passes).
int ahitSleeps = 0;
void AhitSleep(host::DWORD) { ++ahitSleeps; }

TEST_F(ImageonOutput, ARegisterThatNeverTogglesEndsTheWaitAndIsWrittenAnyway) {
    // Installed before the start, since opening may sleep as well; the counter is cleared
    // afterwards, so it covers the one call under test.
    host::SetSleepStandIn(AhitSleep);
    host::AhiScript script;
    script.RegisterToggles = false;
    ASSERT_TRUE(Start(script));
    ahitSleeps = 0;
    // Both fields are set by hand to put the node in the state in which the switch applies.
    A()->Overlay.FullScr = 1;
    A()->Overlay.Shown = 1;
    ImageonUpdateLowBitDepth(A());
    // The wait gives up, but the mode still has to be written: the low three bits hold 2 although
    // the register bit was not seen to toggle.
    EXPECT_EQ(host::AhiModelGetState().DepthRegister & 7, 2u);
    EXPECT_LE(ahitSleeps, 100);
    // A range and not an exact number: the wait has to be a real one, yet end after a bounded
    // number of sleeps.
    EXPECT_GE(ahitSleeps, 50);
}

TEST_F(ImageonOutput, DecoderFramesAlternateMemoryKindsAndTheDecoderIsSetUp) {
    host::AhiScript script;
    ASSERT_EQ(OpenIdct(script, 3), 0);
    EXPECT_EQ(A()->DecoderFrames, 3);
    EXPECT_NE(A()->IdctHandle, 0u);
    const host::AhiModelState state = host::AhiModelGetState();
    // The library's property is the reverse of the codec's rounding control: the control is 0, as
    // the last check of this test reads back, and the property is 1.
    EXPECT_EQ(state.Properties[3], 1u) << "rounding";
    EXPECT_EQ(state.Properties[2], 0u);
    // Internal memory first while it lasts (192 KB holds three 64 x 48 frames).
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(A()->Slots[i].Kind, 64) << i;
    EXPECT_EQ(NodeGetInt(&A()->Idct.Base, IDCT_ROUNDING, -1), 0);
}

TEST_F(ImageonOutput, ExternalMemoryTakesOverWhenInternalRunsOut) {
    host::AhiScript script;
    // After one frame of 4608 bytes 392 are left, so the second internal request fails.
    script.Devices[0].Internal = 5000;
    ASSERT_EQ(OpenIdct(script, 3), 0);
    EXPECT_EQ(A()->DecoderFrames, 3);
    EXPECT_EQ(A()->InternalFirst, 0);
    // One frame fits internally: the second fails, so all start again alternating (odd
    // frames internal first, even ones external first), which keeps the kinds balanced.
    EXPECT_EQ(A()->Slots[0].Kind, 32);
    EXPECT_EQ(A()->Slots[1].Kind, 64);
    EXPECT_EQ(A()->Slots[2].Kind, 32);
}

TEST_F(ImageonOutput, ExhaustedMemoryLowersTheFramesAndReportsOnce) {
    host::AhiScript script;
    // The first allocation succeeds and the rest fail, so the decoder stops with one frame instead
    // of the three asked for.
    script.AllocFailAfter = 1;
    const unsigned reports = ErrorReportsMade();
    EXPECT_NE(OpenIdct(script, 3), 0);
    EXPECT_EQ(A()->FrameCount, 1);
    // The limit is lowered to what could be had, which keeps later requests from running into the
    // same failure again.
    EXPECT_EQ(A()->MaxFrames, 1);
    EXPECT_EQ(ErrorReportsMade() - reports, 1u);
    // Asks for more frames and updates once more: both go through the allocation path again, and
    // neither may report a second time.
    NodeSetInt(&A()->Idct.Base, IDCT_BUFCOUNT, 2);
    NodeSetInt(output, VOUT_UPDATE, 1);
    EXPECT_EQ(ErrorReportsMade() - reports, 1u) << "AHI_0200 once";
}

TEST_F(ImageonOutput, NullSurfacesAnsweredAsSuccessCountAsFailedAllocations) {
    host::AhiScript script;
    // The library answers success but gives a handle of 0. The node has to look at the handle as
    // well as at the result, otherwise it would count frames it does not have.
    script.ZeroSurface = true;
    const unsigned reports = ErrorReportsMade();
    EXPECT_NE(OpenIdct(script, 3), 0);
    EXPECT_EQ(A()->FrameCount, 0);
    EXPECT_EQ(ErrorReportsMade() - reports, 1u);
}

TEST_F(ImageonOutput, NoDecoderHandleFailsTheDecoderOpening) {
    host::AhiScript script;
    script.IdctZeroHandle = true;
    const unsigned reports = ErrorReportsMade();
    EXPECT_NE(OpenIdct(script, 3), 0);
    EXPECT_EQ(ErrorReportsMade() - reports, 1u);
    // The failure comes after the device was opened, so the node has to undo that step too.
    EXPECT_EQ(host::AhiModelGetState().DevicesOpen, 0);
}

TEST_F(ImageonOutput, FrameStartsKeepTheFrameOnScreen) {
    host::AhiScript script;
    ASSERT_EQ(OpenIdct(script, 3), 0);
    IdctNode* idct = &A()->Idct;
    const uintptr_t shown = A()->Slots[A()->DisplayIndex].Surface;
    IdctFrame frame{};
    frame.Time = 40;
    // The codec asks to decode into the very frame on screen. Writing there would show a
    // half-decoded picture, so the node gives this index another frame's surface and lets the old
    // one stay on show.
    frame.Current = A()->DisplayIndex;
    // -1 means no reference frame, as for an intra picture.
    frame.Forward = frame.Backward = -1;
    frame.Show = frame.Current;
    host::AhiModelClearCalls();
    ASSERT_EQ(idct->FrameStart(idct, &frame), 0);
    const auto starts = ImageonTestCalls("AhiIDCTFrameStart");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(uintptr_t(starts[0][0]), shown) << "another frame took the displayed one's place";
    idct->FrameEnd(idct);
    EXPECT_EQ(ImageonTestCalls("AhiIDCTFrameEnd").size(), 1u);
    // The clock is -1, meaning none, so the send is not held back for its time and shows the
    // picture at once.
    const FlowState state{0, -1, 0};
    EXPECT_EQ(idct->Send(idct, 40, &state, 0), 0);
    EXPECT_EQ(host::AhiModelGetState().OverlaySurface, uintptr_t(starts[0][0]));
}

TEST_F(ImageonOutput, ABrightnessChangeRerendersEveryDecodedFrame) {
    for (const int extra : {0, 1}) {
        SCOPED_TRACE(extra);
        host::AhiModelReset();
        host::AhiModelSetTransform(Idct8x8);
        host::AhiScript script;
        ASSERT_EQ(OpenIdct(script, 3), 0);
        if (extra) {
            // The same three frames with one surface more: the rerender then has a spare to work
            // with, and without it has to manage with the frames themselves. Both ways must give
            // the same pictures.
            ASSERT_TRUE(ImageonReinit(A(), 3, 1));
        }
        // Frame i holds luma 50 + 10 i, times 100 + i.
        for (int i = 0; i < 3; ++i) {
            PlaneSet planes{};
            ASSERT_EQ(ImageonLockFrame(A(), i, &planes), 0);
            std::memset(planes.Plane[0], 50 + 10 * i, size_t(A()->FrameFormat.Pitch) * AHIT_HEIGHT);
            ImageonUnlockFrame(A(), i);
            A()->Slots[i].Time = 100 + i;
        }
        // The frames are rendered again through the decoder with an offset on the DC. In an 8 x 8
        // transform a DC of 8 is one grey level, so brightness 5 becomes 40, and frame 1 goes from
        // 60 to 65.
        ImageonSetBrightness(A(), 5);
        EXPECT_EQ(A()->DcOffset, 40);
        for (int i = 0; i < 3; ++i) {
            PlaneSet planes{};
            ASSERT_EQ(ImageonLockFrame(A(), i, &planes), 0);
            EXPECT_EQ(planes.Plane[0][0], 55 + 10 * i) << i;
            // The last pixel as well as the first, so a rerender that stops before the last
            // macroblock is caught.
            EXPECT_EQ(planes.Plane[0][(AHIT_HEIGHT - 1) * A()->FrameFormat.Pitch + AHIT_WIDTH - 1],
                      55 + 10 * i) << i;
            ImageonUnlockFrame(A(), i);
            // Rerendering may swap surfaces between slots, but the time stamps have to stay with
            // their index, since the codec finds its pictures by them.
            EXPECT_EQ(A()->Slots[i].Time, 100 + i);
        }
        // The count so far is the base line: setting the same brightness again must not start
        // another frame.
        const size_t copies = ImageonTestCalls("AhiIDCTFrameStart").size();
        ImageonSetBrightness(A(), 5);
        EXPECT_EQ(ImageonTestCalls("AhiIDCTFrameStart").size(), copies) << "unchanged: nothing";
        NodeSet(output, OVERLAY_IN_FORMAT, nullptr, 0);
    }
}

TEST_F(ImageonOutput, TransposedFramesKeepEveryPictureTurned) {
    for (const int extra : {0, 1}) {
        SCOPED_TRACE(extra);
        host::AhiModelReset();
        host::AhiScript script;
        ASSERT_EQ(OpenIdct(script, 3), 0);
        if (extra) {
            ASSERT_TRUE(ImageonReinit(A(), 3, 1));
        }
        std::mt19937 random(680 + extra);
        std::vector<std::vector<uint8_t>> before;
        const int pitch = A()->FrameFormat.Pitch;
        for (int i = 0; i < 3; ++i) {
            PlaneSet planes{};
            ASSERT_EQ(ImageonLockFrame(A(), i, &planes), 0);
            std::vector<uint8_t> luma(size_t(AHIT_WIDTH * AHIT_HEIGHT));
            for (int y = 0; y < AHIT_HEIGHT; ++y)
                for (int x = 0; x < AHIT_WIDTH; ++x)
                    planes.Plane[0][y * pitch + x] = luma[size_t(y * AHIT_WIDTH + x)] =
                        uint8_t(random());
            planes.Plane[1][0] = uint8_t(10 + i);
            // Row 1, column 1 of the chroma plane. A point on the diagonal keeps its place when
            // rows and columns are exchanged, so it can be checked at the same position
            // afterwards.
            planes.Plane[2][pitch / 2 + 1] = uint8_t(20 + i);
            ImageonUnlockFrame(A(), i);
            before.push_back(luma);
        }
        ImageonSetTranspose(A(), DIR_SWAPXY);
        EXPECT_EQ(A()->FrameFormat.Width, AHIT_HEIGHT);
        EXPECT_EQ(A()->FrameFormat.Height, AHIT_WIDTH);
        EXPECT_EQ(A()->Transposed, 1);
        // Read again after the turn: the frames are now 48 wide, and the old pitch no longer
        // applies.
        const int turnedPitch = A()->FrameFormat.Pitch;
        for (int i = 0; i < 3; ++i) {
            PlaneSet planes{};
            ASSERT_EQ(ImageonLockFrame(A(), i, &planes), 0);
            int wrong = 0;
            for (int y = 0; y < AHIT_WIDTH; ++y)
                for (int x = 0; x < AHIT_HEIGHT; ++x)
                    wrong += planes.Plane[0][y * turnedPitch + x] !=
                             before[size_t(i)][size_t(x * AHIT_WIDTH + y)];
            EXPECT_EQ(wrong, 0) << i;
            EXPECT_EQ(planes.Plane[1][0], 10 + i) << i;
            EXPECT_EQ(planes.Plane[2][turnedPitch / 2 + 1], 20 + i) << i;
            ImageonUnlockFrame(A(), i);
        }
        NodeSet(output, OVERLAY_IN_FORMAT, nullptr, 0);
    }
}

TEST_F(ImageonOutput, FullScreenWithoutMemoryBorrowsTheDisplaySurfaceAndGivesItBackCleared) {
    host::AhiScript script;
    script.Devices[0].Internal = 0;
    // Not zero, so the node still works in YUV mode, but far below the 240 x 320 x 3 / 2 = 115200
    // bytes of one frame. A 565 screen of that size has 153600 bytes, enough to hold such a frame.
    script.Devices[0].External = 1024;
    host::AhiModelScript(script);
    output = Probe();
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(DisplayOutputStart(output, Yuv(240, 320), Rect{0, 0, 240, 320}));
    // The first update learns that the picture covers the screen after its frames failed;
    // the next one borrows the screen.
    EXPECT_EQ(A()->FullScreen, 1);
    // Marks the geometry as changed, so the update goes through the allocation again, now knowing
    // that the picture covers the screen.
    AsOverlay(output)->GeometryDirty = 1;
    NodeSetInt(output, VOUT_UPDATE, 1);
    EXPECT_EQ(A()->PrimaryInUse, 1);
    ASSERT_GE(A()->FrameCount, 1);
    // Kind -4 marks a frame that lies on the display surface and not in memory the node allocated,
    // so it has to be given back and not freed.
    EXPECT_EQ(A()->Slots[0].Kind, -4);
    EXPECT_EQ(AsOverlay(output)->ColKey, OVERLAY_NO_COLKEY) << "no key on the borrowed screen";
    // The frame's luma fills the display's memory; leaving full screen clears it.
    PlaneSet planes{};
    ASSERT_EQ(ImageonLockFrame(A(), 0, &planes), 0);
    // Any value but 0 would do: the fill makes leftovers visible when the screen is read at the
    // end.
    std::memset(planes.Plane[0], 200, 240 * 320);
    ImageonUnlockFrame(A(), 0);
    const Rect smaller{0, 0, 120, 160};
    NodeSet(output, VOUT_VIEWPORT, &smaller, sizeof smaller);
    NodeSetInt(output, VOUT_UPDATE, 1);
    EXPECT_EQ(A()->FullScreen, 0);
    EXPECT_EQ(A()->PrimaryInUse, 0);
    host::AhiPicture screen;
    // Without the clearing, the luma written above would appear on the desktop as coloured noise
    // once the overlay is gone.
    ASSERT_TRUE(host::AhiModelReadSurface(A()->DisplaySurface, &screen));
    int lit = 0;
    for (uint8_t b : screen.Data)
        lit += b != 0;
    EXPECT_EQ(lit, 0);
}

TEST_F(ImageonOutput, SavedStateGivesBackPicturesStampsAndTheShownFrame) {
    host::AhiScript script;
    ASSERT_EQ(OpenIdct(script, 3), 0);
    // Saving and restoring need the context's frame functions. The test takes them out again at
    // its end.
    BlitterInstallFrames(node.Ctx);
    Node* idct = &A()->Idct.Base;
    std::mt19937 random(59);
    std::vector<std::vector<uint8_t>> pictures;
    const int pitch = A()->FrameFormat.Pitch;
    for (int i = 0; i < 3; ++i) {
        PlaneSet planes{};
        ASSERT_EQ(ImageonLockFrame(A(), i, &planes), 0);
        std::vector<uint8_t> luma;
        for (int y = 0; y < AHIT_HEIGHT; ++y)
            for (int x = 0; x < AHIT_WIDTH; ++x)
                luma.push_back(planes.Plane[0][y * pitch + x] = uint8_t(random()));
        planes.Plane[1][1] = uint8_t(30 + i);
        ImageonUnlockFrame(A(), i);
        pictures.push_back(luma);
        // The time stamps are properties with consecutive numbers, one for each frame index.
        ASSERT_EQ(NodeSetInt(idct, IDCT_BUFFERTIME + i, 100 * (i + 1)), 0);
    }
    ASSERT_EQ(NodeSetInt(idct, IDCT_SHOW, 1), 0);
    IdctState state{};
    EXPECT_NE(NodeGet(idct, IDCT_STATE, &state, sizeof state - 1), 0) << "a record of another size";
    // Reading the state is not a plain query: it moves the pictures out and gives up the surfaces,
    // so the model holds none until the state is set back. The refused read before it must not
    // have had that effect.
    ASSERT_EQ(NodeGet(idct, IDCT_STATE, &state, sizeof state), 0);
    EXPECT_EQ(state.BufCount, 3);
    EXPECT_EQ(state.Shown, 1);
    EXPECT_EQ(host::AhiModelGetState().SurfacesHeld, 0) << "the frames are given up";
    // Setting the same record allocates the frames again and fills in the pictures, the stamps and
    // the index on show.
    ASSERT_EQ(NodeSet(idct, IDCT_STATE, &state, sizeof state), 0);
    ASSERT_EQ(A()->DecoderFrames, 3);
    EXPECT_EQ(A()->ShowIndex, 1);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(NodeGetInt(idct, IDCT_BUFFERTIME + i, -99), 100 * (i + 1));
        PlaneSet planes{};
        ASSERT_EQ(ImageonLockFrame(A(), i, &planes), 0);
        int wrong = 0;
        for (int y = 0; y < AHIT_HEIGHT; ++y)
            for (int x = 0; x < AHIT_WIDTH; ++x)
                wrong += planes.Plane[0][y * A()->FrameFormat.Pitch + x] !=
                         pictures[size_t(i)][size_t(y * AHIT_WIDTH + x)];
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(planes.Plane[1][1], 30 + i);
        ImageonUnlockFrame(A(), i);
    }
    node.Ctx->Frames = nullptr;
}

// A frame's picture copied out through a lock, with the frame's format (rows packed).
struct AhitKept {
    VideoFormat Format{};
    PlaneSet Planes{};
    AhitKept() = default;
    AhitKept(const AhitKept&) = delete;
    AhitKept& operator=(const AhitKept&) = delete;
    ~AhitKept() { PlaneSetFree(&Planes); }
};

// The pitch is computed afresh for the copy, so the conversion drops the padding of the surface
// rows. It returns void because ASSERT demands that, so a caller has to wrap it in
// ASSERT_NO_FATAL_FAILURE to stop with it.
void AhitKeep(ImageonNode* a, int i, AhitKept* kept) {
    kept->Format = a->FrameFormat;
    VideoFormatSetPitch(&kept->Format);
    ASSERT_EQ(PlaneSetAlloc(&kept->Planes, &kept->Format), 0);
    PlaneSet frame{};
    ASSERT_EQ(ImageonLockFrame(a, i, &frame), 0);
    BlitterConvertFrame(&a->FrameFormat, &kept->Format, &frame, &kept->Planes, nullptr);
    ImageonUnlockFrame(a, i);
}

// The bytes of a kept picture's three planes that hold the picture.
std::vector<uint8_t> AhitBytes(const VideoFormat& f, const PlaneSet& planes) {
    std::vector<uint8_t> out;
    for (int p = 0; p < 3; ++p) {
        const int w = p ? f.Width / 2 : f.Width, h = p ? f.Height / 2 : f.Height;
        const int pitch = p ? f.Pitch / 2 : f.Pitch;
        for (int y = 0; y < h; ++y)
            out.insert(out.end(), planes.Plane[p] + y * pitch, planes.Plane[p] + y * pitch + w);
    }
    return out;
}

// On a turned display with external memory (rotate-capable) the decoder's frames are turned
// by the engine, each keeping its picture: the blitter's transposing copy of the frame before.
// With the engine's idle waits left out, the CPU reaches frames the engine is still writing.
TEST_F(ImageonOutput, TransposingOnATurnedDisplayKeepsEveryPictureUnlessTheIdleIsLeftOut) {
    for (const bool idle : {true, false}) {
        SCOPED_TRACE(idle);
        host::AhiModelReset();
        host::AhiModelSetTransform(Idct8x8);
        host::AhiScript script;
        // A 320 x 240 screen with rotation code 1, so the display is already turned when the
        // decoder opens.
        script.Devices[0].Mode = host::AhiDisplayMode{320, 240, 5, 0, 1, 0};
        ASSERT_EQ(OpenIdct(script, 3), 0);
        EXPECT_EQ(A()->RotateCapable, 1);
        std::mt19937 random(6803);
        AhitKept before[3];
        for (int i = 0; i < 3; ++i) {
            PlaneSet planes{};
            ASSERT_EQ(ImageonLockFrame(A(), i, &planes), 0);
            const VideoFormat& f = A()->FrameFormat;
            // Fills whole rows, padding included, in the three planes; the chroma planes have half
            // the pitch and half the height.
            for (int p = 0; p < 3; ++p)
                for (int b = 0; b < (p ? f.Pitch / 2 * f.Height / 2 : f.Pitch * f.Height); ++b)
                    planes.Plane[p][b] = uint8_t(random());
            ImageonUnlockFrame(A(), i);
            ASSERT_NO_FATAL_FAILURE(AhitKeep(A(), i, &before[i]));
        }
        host::AhiScript later = script;
        // The waits are switched off after the frames have been written and copied, so the
        // pictures to compare with are good in both passes.
        later.IdleIgnored = !idle;
        host::AhiModelScript(later);
        // The turn is relative to the current direction: on a turned display the frames need not
        // start at 0, and flipping the one bit exchanges the axes whichever way they stand.
        const uint32_t turned = A()->FrameFormat.Direction ^ DIR_SWAPXY;
        ImageonSetTranspose(A(), turned);
        ASSERT_EQ(A()->FrameFormat.Direction, turned);
        EXPECT_FALSE(ImageonTestCalls("AhiDrawRotateBlt").empty());
        int unequal = 0;
        for (int i = 0; i < 3; ++i) {
            AhitKept now;
            ASSERT_NO_FATAL_FAILURE(AhitKeep(A(), i, &now));
            PlaneSet expected{};
            ASSERT_EQ(PlaneSetAlloc(&expected, &now.Format), 0);
            // The expected picture comes from the software blitter, turned from the copy made
            // before, so engine and software are compared on the same input.
            BlitterCopyFrame(&before[i].Format, &now.Format, &before[i].Planes, &expected,
                             DIR_SWAPXY);
            unequal += AhitBytes(now.Format, now.Planes) != AhitBytes(now.Format, expected);
            PlaneSetFree(&expected);
        }
        // With the waits in place not one frame may differ. Without them at least one has to,
        // which shows that the waits are what protects the pictures.
        EXPECT_EQ(unequal == 0, idle);
        // Brings the working waits back before the output is closed.
        host::AhiModelScript(script);
        NodeSet(output, OVERLAY_IN_FORMAT, nullptr, 0);
    }
}

// Frame i's luma filled with value; its first luma byte.
void AhitPaint(ImageonNode* a, int i, uint8_t value) {
    PlaneSet planes{};
    ASSERT_EQ(ImageonLockFrame(a, i, &planes), 0);
    std::memset(planes.Plane[0], value, size_t(a->FrameFormat.Pitch) * size_t(a->FrameFormat.Height));
    ImageonUnlockFrame(a, i);
}
int AhitFirstLuma(ImageonNode* a, int i) {
    PlaneSet planes{};
    if (ImageonLockFrame(a, i, &planes) != 0)
        return -1;
    // Reads the last byte of the luma plane: a picture moved just in part would still show the old
    // value there. A failed lock gives -1, which no byte can equal.
    const int value = planes.Plane[0][size_t(a->FrameFormat.Pitch) * size_t(a->FrameFormat.Height) - 1];
    ImageonUnlockFrame(a, i);
    return value;
}

// Frames on the borrowed display surface go when the screen is given back; a frame before the
// last one on it takes the last frame's memory, the engine moving its picture there, so that
// every index kept keeps its picture.
TEST_F(ImageonOutput, GivingTheDisplaySurfaceBackMovesAFramesPictureIntoTheLastOnesMemory) {
    host::AhiScript script;
    script.Devices[0].Internal = 0;
    // 2 x 115200 = 230400 bytes, so the third frame finds no memory and can live on the screen
    // alone.
    script.Devices[0].External = 2 * 240 * 320 * 3 / 2;  // two full-screen frames
    host::AhiModelScript(script);
    output = Probe();
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(A()->IdctBuilt);
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
    NodeSetInt(output, VOUT_VISIBLE, 1);
    NodeSetInt(output, VOUT_PLAY, 1);
    const Rect screen{0, 0, 240, 320};
    NodeSet(output, VOUT_VIEWPORT, &screen, sizeof screen);
    NodeSet(output, VOUT_FX, &fx, sizeof fx);
    Node* idct = &A()->Idct.Base;
    ASSERT_EQ(NodeSetInt(idct, IDCT_BUFWIDTH, 240), 0);
    ASSERT_EQ(NodeSetInt(idct, IDCT_BUFHEIGHT, 320), 0);
    const VideoFormat format = Yuv(240, 320);
    ASSERT_EQ(NodeSet(idct, IDCT_FORMAT, &format, sizeof format), 0);
    NodeSetInt(idct, IDCT_BUFCOUNT, 3);
    // The first try learns that the picture covers the screen; the next borrows the screen.
    ImageonNode* a = A();
    // The full-screen state is learnt by an update, so it has to run before the third frame can be
    // asked for on the screen.
    AsOverlay(output)->GeometryDirty = 1;
    NodeSetInt(output, VOUT_UPDATE, 1);
    ASSERT_EQ(a->FullScreen, 1);
    // The update may already have made the third frame; it is asked for again if not.
    if (a->FrameCount < 3)
        NodeSetInt(idct, IDCT_BUFCOUNT, 3);
    ASSERT_EQ(a->PrimaryInUse, 1);
    ASSERT_EQ(a->FrameCount, 3);
    ASSERT_EQ(a->Slots[2].Kind, -4);
    // The borrowed frame first, so that giving it back moves a picture.
    std::swap(a->Slots[0], a->Slots[2]);
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(AhitPaint(a, i, uint8_t(50 * (i + 1))));
    host::AhiModelClearCalls();
    // Index 2 goes, and the screen has to be given back as well. Frame 0 lives there, so its
    // picture moves into the external memory that index 2 leaves: the value 150 is lost and 50
    // survives.
    ASSERT_EQ(NodeSetInt(idct, IDCT_BUFCOUNT, 2), 0);
    EXPECT_EQ(a->PrimaryInUse, 0);
    // The count alone would not show which picture was dropped, hence the checks of kind and
    // content after it.
    ASSERT_EQ(a->FrameCount, 2);
    EXPECT_EQ(a->Slots[0].Kind, int(IMAGEON_MEMORY_EXTERNAL)) << "the last frame's memory";
    EXPECT_FALSE(ImageonTestCalls("AhiDrawBitBlt").empty()) << "the picture moved by the engine";
    EXPECT_EQ(AhitFirstLuma(a, 0), 50) << "index 0 kept its picture";
    EXPECT_EQ(AhitFirstLuma(a, 1), 100);
    host::AhiPicture shown;
    ASSERT_TRUE(host::AhiModelReadSurface(a->DisplaySurface, &shown));
    EXPECT_EQ(std::count(shown.Data.begin(), shown.Data.end(), uint8_t(0)),
              std::ptrdiff_t(shown.Data.size()))
        << "the screen given back cleared";
}

// Only external memory (a chip without internal memory left): every frame is external, in
// the decoder's frames and in YUV mode's, and nothing is reported.
TEST_F(ImageonOutput, ExternalMemoryAloneHoldsEveryFrame) {
    for (const bool decoder : {true, false}) {
        SCOPED_TRACE(decoder ? "decoder" : "blit");
        host::AhiModelReset();
        host::AhiScript script;
        // Internal memory is tried first and fails here for every frame. That is an ordinary
        // fallback and must not be reported as a shortage.
        script.Devices[0].Internal = 0;
        const unsigned reports = ErrorReportsMade();
        if (decoder) {
            ASSERT_EQ(OpenIdct(script, 3), 0);
            EXPECT_EQ(A()->DecoderFrames, 3);
        } else {
            // The viewport has the picture's size, so no stretch surface joins the frames.
            ASSERT_TRUE(Start(script, Rect{0, 0, AHIT_WIDTH, AHIT_HEIGHT}));
        }
        ASSERT_GE(A()->FrameCount, 1);
        for (int i = 0; i < A()->FrameCount; ++i)
            EXPECT_EQ(A()->Slots[i].Kind, int(IMAGEON_MEMORY_EXTERNAL)) << i;
        EXPECT_EQ(host::AhiModelGetState().InternalUsed, 0u);
        EXPECT_GT(host::AhiModelGetState().ExternalUsed, 0u);
        EXPECT_EQ(ErrorReportsMade() - reports, 0u);
        NodeSet(output, OVERLAY_IN_FORMAT, nullptr, 0);
    }
}

// The library's records of a surface of another size than asked (more rows than its memory,
// or a pitch below its width) count as failed allocations, in YUV and in RGB mode: no surface
// is kept and the CPU writes nothing by them.
TEST_F(ImageonOutput, SurfaceRecordsOfAnotherSizeCountAsFailedAllocations) {
    for (const int fault : {1, 2}) {
        // 8 MB of external memory selects YUV mode and none selects RGB, so each fault runs
        // through both ways of allocating.
        for (const uint32_t external : {uint32_t(8) << 20, uint32_t(0)}) {
            SCOPED_TRACE(::testing::Message() << "fault " << fault << ", external " << external);
            host::AhiModelReset();
            host::AhiScript script;
            script.InfoFault = fault;
            script.Devices[0].External = external;
            host::AhiModelScript(script);
            output = Probe();
            ASSERT_NE(output, nullptr);
            const unsigned reports = ErrorReportsMade();
            // The result is not checked, since the two modes may differ in it; what counts is what
            // the node holds afterwards.
            DisplayOutputStart(output, Yuv(AHIT_WIDTH, AHIT_HEIGHT), Rect{0, 0, 240, 320});
            EXPECT_EQ(A()->SurfaceFormat, external ? 9u : 5u);
            EXPECT_EQ(A()->FrameCount, 0);
            // An empty packet has no planes. Processing it with no frames has to end before
            // anything is read or written.
            Packet packet{};
            FlowState state{0, -1, 0};
            OverlayProcess(output, &packet, &state);
            NodeSetInt(output, VOUT_UPDATE, 1);
            // YUV mode reports AHI_0200 (once); RGB mode's update fails.
            EXPECT_EQ(ErrorReportsMade() - reports, external ? 1u : 0u);
            // A surface whose record is refused was still allocated, so it has to be freed and not
            // just left out of the count.
            EXPECT_EQ(host::AhiModelGetState().SurfacesHeld, 0);
            NodeSet(output, OVERLAY_IN_FORMAT, nullptr, 0);
        }
    }
}

// A display mode no screen has (a side of 0 or past the chip's, a rotation code past 3) is the
// library's error: the opening fails and closes the device again.
TEST_F(ImageonOutput, ADisplayModeNoScreenHasFailsTheOpening) {
    const host::AhiDisplayMode modes[] = {{0, 320, 5, 0, 0, 0},
                                          {240, 100000, 5, 0, 0, 0},
                                          {0xFFFFFFFFu, 320, 5, 0, 0, 0},
                                          {240, 320, 5, 0, 7, 0}};
    for (const host::AhiDisplayMode& mode : modes) {
        SCOPED_TRACE(::testing::Message() << mode.Width << " x " << mode.Height << " turn "
                                          << mode.Rotation);
        host::AhiModelReset();
        host::AhiScript script;
        script.Devices[0].Mode = mode;
        host::AhiModelScript(script);
        output = Probe();
        ASSERT_NE(output, nullptr);
        A()->Overlay.InFormat.Video = Yuv(AHIT_WIDTH, AHIT_HEIGHT);
        // Called directly so the result is seen. The mode is read with the device already open, so
        // the refusal has to close it and leave no surface behind.
        EXPECT_EQ(A()->Overlay.Init(&A()->Overlay), ERR_DEVICEERROR);
        EXPECT_EQ(A()->Device, 0u);
        EXPECT_EQ(host::AhiModelGetState().DevicesOpen, 0);
        EXPECT_EQ(host::AhiModelGetState().SurfacesHeld, 0);
    }
}

// Fewer decoder frames with the alternating policy: a frame about to be freed in the scarcer
// memory kind takes the place of a kept frame of the other kind, the engine moving the kept
// picture into it, so that the kept frames stay balanced; every index keeps its picture.
TEST_F(ImageonOutput, FewerFramesKeepTheKindsBalancedAndThePictures) {
    host::AhiScript script;
    script.Devices[0].Internal = 5000;  // one 64 x 48 frame
    // One frame fits internally, so the kinds alternate: external, internal, external. Index 3
    // would take internal memory first, but 392 bytes are left and it goes external too.
    ASSERT_EQ(OpenIdct(script, 4), 0);
    ImageonNode* a = A();
    const int internal = int(IMAGEON_MEMORY_INTERNAL), external = int(IMAGEON_MEMORY_EXTERNAL);
    ASSERT_EQ(a->FrameCount, 4);
    ASSERT_EQ(a->Slots[0].Kind, external);
    ASSERT_EQ(a->Slots[1].Kind, internal);
    ASSERT_EQ(a->Slots[2].Kind, external);
    // The two kept frames both external, the internal one about to go.
    std::swap(a->Slots[1], a->Slots[2]);
    for (int i = 0; i < 4; ++i)
        ASSERT_NO_FATAL_FAILURE(AhitPaint(a, i, uint8_t(10 * (i + 1))));
    host::AhiModelClearCalls();
    // Two frames remain. The internal memory of index 2 replaces that of one kept frame, whose
    // picture the engine copies first. Which of the two is moved is left open: the test asks for
    // different kinds and for both pictures.
    ASSERT_TRUE(ImageonReinit(a, 2, 0));
    ASSERT_EQ(a->FrameCount, 2);
    EXPECT_NE(a->Slots[0].Kind, a->Slots[1].Kind) << "one of each kind";
    EXPECT_FALSE(ImageonTestCalls("AhiDrawBitBlt").empty()) << "the picture moved by the engine";
    EXPECT_EQ(AhitFirstLuma(a, 0), 10);
    EXPECT_EQ(AhitFirstLuma(a, 1), 20);
    // Already balanced: nothing moves.
    ASSERT_EQ(NodeSetInt(&a->Idct.Base, IDCT_BUFCOUNT, 4), 0);
    const int kinds[2] = {a->Slots[0].Kind, a->Slots[1].Kind};
    host::AhiModelClearCalls();
    ASSERT_TRUE(ImageonReinit(a, 2, 0));
    // An engine copy here would mean work for nothing, so the call log has to stay empty of them
    // and both kinds unchanged.
    EXPECT_TRUE(ImageonTestCalls("AhiDrawBitBlt").empty());
    EXPECT_EQ(a->Slots[0].Kind, kinds[0]);
    EXPECT_EQ(a->Slots[1].Kind, kinds[1]);
}

// With a stretch surface and three decoder frames of mixed kinds, the odd kind's frame goes to
// index 2 (frames exchanging memory, each index keeping its picture and time).
TEST_F(ImageonOutput, AStretchPutsTheOddKindOfThreeFramesLast) {
    host::AhiScript script;
    // Two frames take 9216 bytes and the third fails, so the allocation starts over alternating:
    // external, internal, external. The internal frame is the odd one, at index 1.
    script.Devices[0].Internal = 10000;  // two 64 x 48 frames: the kinds alternate
    ASSERT_EQ(OpenIdct(script, 3), 0);
    ImageonNode* a = A();
    const int internal = int(IMAGEON_MEMORY_INTERNAL), external = int(IMAGEON_MEMORY_EXTERNAL);
    ASSERT_EQ(a->Slots[0].Kind, external);
    ASSERT_EQ(a->Slots[1].Kind, internal);
    ASSERT_EQ(a->Slots[2].Kind, external);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NO_FATAL_FAILURE(AhitPaint(a, i, uint8_t(50 + i)));
        a->Slots[i].Time = 700 + i;
    }
    // The handles are kept so that the test can prove an exchange of memory between indices 1 and
    // 2, and not a fresh allocation.
    const uintptr_t second = a->Slots[1].Surface, third = a->Slots[2].Surface;
    const Rect viewport{0, 0, 240, 320};
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = 2 * BLITFX_SCALE_ONE;
    NodeSet(output, VOUT_VIEWPORT, &viewport, sizeof viewport);
    NodeSet(output, VOUT_FX, &fx, sizeof fx);
    // The update makes the stretch surface and reorders the frames in the same go.
    NodeSetInt(output, VOUT_UPDATE, 1);
    ASSERT_NE(a->Slots[6].Surface, 0u) << "a stretch surface";
    EXPECT_EQ(a->Slots[0].Kind, external);
    EXPECT_EQ(a->Slots[1].Kind, external);
    EXPECT_EQ(a->Slots[2].Kind, internal);
    EXPECT_EQ(a->Slots[1].Surface, third);
    EXPECT_EQ(a->Slots[2].Surface, second);
    for (int i = 0; i < 3; ++i) {
        // The memory has changed places but the pictures have not: index 1 now reads 51 from the
        // surface that held 52 before.
        EXPECT_EQ(AhitFirstLuma(a, i), 50 + i) << i;
        EXPECT_EQ(a->Slots[i].Time, 700 + i) << i;
    }
}

// A picture larger than the chip's surfaces can be: every allocation is refused, the output
// reports AHI_0200 once and takes frames without touching memory it does not have (the packet
// has no planes to read).
TEST_F(ImageonOutput, APictureTooLargeForTheChipReportsOutOfMemoryOnce) {
    host::AhiScript script;
    host::AhiModelScript(script);
    output = Probe();
    ASSERT_NE(output, nullptr);
    const unsigned reports = ErrorReportsMade();
    // The result is not checked here; the frame count and the single report tell that the opening
    // ended without surfaces.
    DisplayOutputStart(output, Yuv(4112, 4112), Rect{0, 0, 240, 320});
    EXPECT_EQ(A()->FrameCount, 0);
    EXPECT_EQ(ErrorReportsMade() - reports, 1u);
    Packet packet{};
    FlowState state{0, -1, 0};
    // The packet is empty, so this holds just as long as the node gives up before it looks for
    // planes. The update then tries again and must stay silent.
    OverlayProcess(output, &packet, &state);
    NodeSetInt(output, VOUT_UPDATE, 1);
    EXPECT_EQ(ErrorReportsMade() - reports, 1u) << "once";
    EXPECT_EQ(host::AhiModelGetState().SurfacesHeld, 0);
}

// Scales near 1:1 count as 1:1 (no stretch surface); others stretch with the filter the
// effects ask for (5 smooth, 1 nearest), from the shown part of the frame into the whole
// stretch surface, whose record shows it from its corner.
TEST_F(ImageonOutput, ScalesNearOneToOneAreOneToOneOthersStretchWithTheirFilter) {
    const struct {
        int32_t Scale;
        uint32_t Flags;
        bool Stretch;
        int64_t Filter;
    } cases[] = {{0x10100, 0, false, 0},   {0x10800, 0, true, 1},  {0xFE00, 0, false, 0},
                 {0x20000, 0x100, true, 5}, {0x20000, 0x1, true, 5}, {0x8000, 0, true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Scale);
        host::AhiModelReset();
        host::AhiScript script;
        ASSERT_TRUE(Start(script, Rect{0, 0, 240, 320}));
        BlitFx fx = AsOverlay(output)->Fx;
        fx.ScaleX = fx.ScaleY = c.Scale;
        fx.Flags = c.Flags;
        // Cleared after the start, so the stretches counted below come from the new effects.
        host::AhiModelClearCalls();
        NodeSet(output, VOUT_FX, &fx, sizeof fx);
        NodeSetInt(output, VOUT_UPDATE, 1);
        EXPECT_EQ(A()->Stretching != 0, c.Stretch);
        EXPECT_EQ(A()->Slots[6].Surface != 0, c.Stretch);
        const auto stretches = ImageonTestCalls("AhiDrawStretchBlt");
        // The near-1:1 cases must make no stretch at all: not a surface, not a call.
        EXPECT_EQ(stretches.empty(), !c.Stretch);
        const Rect dst = AsOverlay(output)->DstRect;
        for (const auto& call : stretches) {
            // Argument 8 is the filter. Arguments 0 to 3 are the destination's edges and 4 to 7
            // the source's, so each pass has to begin in the corner of the stretch surface.
            EXPECT_EQ(call[8], c.Filter);
            EXPECT_EQ(call[0], 0);
            EXPECT_EQ(call[1], 0);
        }
        if (c.Stretch) {
            ASSERT_FALSE(stretches.empty());
            // The luma pass last: the whole stretch surface from the frame's shown part.
            EXPECT_EQ(stretches.back()[2], dst.width);
            EXPECT_EQ(stretches.back()[3], dst.height);
            // The source is the visible part of the frame, given by its edges, so the width is a
            // difference.
            EXPECT_EQ(stretches.back()[6] - stretches.back()[4], A()->BlitRect.width);
            int32_t words[13];
            std::memcpy(words, A()->OverlayRecord, sizeof words);
            EXPECT_EQ(words[4], 0) << "the stretch surface from its corner";
            // The overlay shows the stretched picture 1:1: its source is as wide as the
            // destination, since the engine has already done the scaling.
            EXPECT_EQ(words[6], dst.width);
            EXPECT_EQ(host::AhiModelGetState().OverlaySurface, A()->Slots[6].Surface);
        }
        NodeSet(output, OVERLAY_IN_FORMAT, nullptr, 0);
    }
}

// The decoder's timed send through the stretch surfaces: a picture due within the show-ahead
// is copied into the stretch surface on show; one up to 131 ticks early goes to the other
// stretch surface, which is then shown (the slots flip); earlier ones, or early ones without
// the second surface, wait.
TEST_F(ImageonOutput, EarlyPicturesFlipTheStretchSurfacesWithinTheirAllowance) {
    const struct {
        Tick Ahead;        // the picture's time less the clock's less the show-ahead (655)
        bool StretchFlip;
        int Result;
        bool Flipped;
    } cases[] = {{-1, true, 0, false}, {0, true, 0, true},  {131, true, 0, true},
                 {132, true, ERR_BUFFERFULL, false}, {0, false, ERR_BUFFERFULL, false},
                 {-40, false, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ahead);
        SCOPED_TRACE(c.StretchFlip);
        host::AhiModelReset();
        host::AhiModelSetTransform(Idct8x8);
        host::AhiScript script;
        ASSERT_EQ(OpenIdct(script, 3), 0);
        // Chosen before the scale, because the update below allocates the second surface or leaves
        // it out.
        ASSERT_EQ(NodeSetInt(output, IMAGEON_STRETCH_FLIP, c.StretchFlip ? 1 : 0), 0);
        const Rect viewport{0, 0, 240, 320};
        BlitFx fx = AsOverlay(output)->Fx;
        fx.ScaleX = fx.ScaleY = 2 * BLITFX_SCALE_ONE;
        NodeSet(output, VOUT_VIEWPORT, &viewport, sizeof viewport);
        NodeSet(output, VOUT_FX, &fx, sizeof fx);
        NodeSetInt(output, VOUT_UPDATE, 1);
        ASSERT_NE(A()->Slots[6].Surface, 0u);
        ASSERT_EQ(A()->Slots[7].Surface != 0, c.StretchFlip);
        // Puts a picture on show first, so that the send has something to stretch.
        ASSERT_EQ(NodeSetInt(&A()->Idct.Base, IDCT_SHOW, 1), 0);
        // Taken after the setup, which may draw and count by itself; from here on the changes
        // belong to the one send.
        const int index = A()->StretchIndex;
        const int total = AsOverlay(output)->Total;
        host::AhiModelClearCalls();
        const Tick clock = 4000;
        const FlowState state{0, clock, 0};
        IdctNode* idct = &A()->Idct;
        // With Ahead 131 the picture's time is 4000 + 655 + 131 = 4786. ERR_BUFFERFULL tells the
        // caller to keep the picture and try again later.
        EXPECT_EQ(idct->Send(idct, clock + 655 + c.Ahead, &state, 0), c.Result);
        EXPECT_EQ(A()->StretchIndex != index, c.Flipped);
        // A picture that waits is not counted, so a later retry does not count it twice.
        EXPECT_EQ(AsOverlay(output)->Total - total, c.Result == 0 ? 1 : 0);
        const auto stretches = ImageonTestCalls("AhiDrawStretchBlt");
        // The copy into a stretch surface happens exactly when the send succeeds; a refused
        // picture must not touch either surface.
        EXPECT_EQ(stretches.empty(), c.Result != 0);
        const auto shows = ImageonTestCalls("AhiDispOverlaySurf");
        if (c.Flipped) {
            ASSERT_EQ(shows.size(), 1u);
            // After the flip the index names the surface just drawn, and that is the one handed to
            // the overlay. Without a flip the surface is on show already and the overlay is not
            // called.
            EXPECT_EQ(uintptr_t(shows[0][0]), A()->Slots[6 + A()->StretchIndex].Surface);
        } else {
            EXPECT_TRUE(shows.empty());
        }
        NodeSet(output, OVERLAY_IN_FORMAT, nullptr, 0);
    }
}

}  // namespace
