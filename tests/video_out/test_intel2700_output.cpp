// 270G and 270I on the driver library's model, judged by the model's call log: binding and
// the driver's date, the colour matrix, the frame pool, losing the chip, a busy chip, the
// attribute record and its first showing, flips timed to the scan line (and not while the
// overlay turns the picture by a quarter), frame starts that keep the frame on screen, a save
// and restore of the decoder's pictures, and decoded frames on screen against GDI_'s picture
// whether the decoder or the overlay turns them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "engine/format_manager.h"
#include "engine/idct_codec.h"
#include "runtime/errors.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/error_report.h"
#include "framework/node_lifecycle.h"
#include "host/os/library.h"
#include "host/os/time.h"
#include "host/window/window.h"
#include "tests/engine/engine_test_context.h"
#include "tests/heap_allocator.h"
#include "tests/video_out/display_output_support.h"
#include "tests/video_out/intel2700_test_support.h"
#include "host/window/gdi.h"
#include "video_out/gdi_output.h"
#include "video_out/intel2700.h"

namespace {

// Both sides are multiples of 16, so the picture is whole macroblocks, 4 x 3, and its chroma
// planes are 32 x 24.
constexpr int I27T_WIDTH = 64, I27T_HEIGHT = 48;

// A tick count that moves one millisecond at every reading, from a chosen start.
std::atomic<uint32_t> gI27TTicks{0};
// Reading is what moves the time, so a loop that polls the clock reaches its end without real
// waiting. fetch_add returns the value before the step: a start of 10 is read as 10, then as 11.
host::DWORD I27TTicks() { return gI27TTicks.fetch_add(1); }

// Use() puts a device profile in place, Probe() makes the output for it, and OpenSoftware() or
// OpenIdct() brings the output to the state where frames can be shown. Tests that need other
// settings call Prepare() or Probe() and do the rest themselves. Results are read from the model's
// state, its call log and screenshots.
class Intel2700Output : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        node.Register(OverlayClassTable);
        node.Register(IdctClassTable);
        node.Register(GdiOutputClassTable);
        node.Ctx->Allocator = *HeapAllocator();
        host::PvrModelReset();
        Intel2700InstallChipTransform();
        Use(Intel2700TestProfile());
    }
    void TearDown() override {
        // The class goes first, while the model is still there to take the closing calls. The
        // lookup can come back empty, as some tests unregister the class themselves.
        if (NodeClass* cls = ClassFind(node.Ctx, CLASS_270G))
            ClassUnregister(node.Ctx, cls);
        // Some tests install I27TTicks as the clock; null takes it out again before the next test.
        host::SetTickSource(nullptr);
        host::PvrModelReset();
        EngineTest::TearDown();
    }
    void Use(host::DeviceProfile profile, int rotation = 0,
             host::ScreenFormat format = host::SCREEN_RGB565) {
        // The profile is passed by value, so these changes stay out of the caller's copy.
        profile.AvailableMemory = PLENTY_OF_MEMORY;
        profile.Escapes |= host::PROFILE_ESCAPE_RAW;
        // The screen is 240 x 320 when upright; at 90 and 270 degrees width and height change
        // places.
        const bool turned = rotation == 90 || rotation == 270;
        profile.ScreenWidth = turned ? 320 : 240;
        profile.ScreenHeight = turned ? 240 : 320;
        profile.Rotation = rotation;
        profile.Format = format;
        DisplayTestUse(profile, false);
    }
    // A class left from an earlier call is restarted; when that reports false, the class table is
    // registered. The result is null when the output declines the device, so callers have to test
    // it.
    Node* Probe() {
        if (!DisplayClassRestart(node.Ctx, CLASS_270G))
            node.Register(Intel2700ClassTable);
        return ContextFindNode(node.Ctx, CLASS_270G);
    }
    // Valid once output is set. Tests that unregister the class put output back to null, because
    // the node goes with its class.
    Intel2700Node* G() { return AsIntel2700(output); }
    Node* Idct() { return &G()->Idct.Base; }
    // Shown and playing over a viewport, with no input yet.
    void Prepare(uint32_t direction = 0) {
        output = Probe();
        ASSERT_NE(output, nullptr);
        BlitFx fx{};
        fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
        fx.Direction = direction;
        NodeSetInt(output, VOUT_VISIBLE, 1);
        NodeSetInt(output, VOUT_PLAY, 1);
        const Rect viewport{0, 0, 240, 320};
        NodeSet(output, VOUT_VIEWPORT, &viewport, sizeof viewport);
        NodeSet(output, VOUT_FX, &fx, sizeof fx);
    }
    // Fields not set here stay zero. The pitch equals the width, so luma rows are packed.
    VideoFormat Yuv(int width, int height) {
        VideoFormat f{};
        f.Width = width;
        f.Height = height;
        f.Pitch = width;
        f.Aspect = 0x10000;
        f.PixelFormat.Flags = PF_YUV420;
        return f;
    }
    // Software mode for a 4:2:0 input.
    void OpenSoftware() {
        Prepare();
        ASSERT_TRUE(DisplayOutputStart(output, Yuv(I27T_WIDTH, I27T_HEIGHT), Rect{0, 0, 240, 320}));
    }
    // IDCT mode with the decoder's buffers and count.
    void OpenIdct(int count = 3) {
        Prepare();
        // The buffer size is given before the format, because setting the format switches IDCT
        // mode on, as the check right after it shows. The buffer count then sizes the pool of chip
        // frames, and the update applies the geometry.
        ASSERT_EQ(NodeSetInt(Idct(), IDCT_BUFWIDTH, I27T_WIDTH), 0);
        ASSERT_EQ(NodeSetInt(Idct(), IDCT_BUFHEIGHT, I27T_HEIGHT), 0);
        const VideoFormat format = Yuv(I27T_WIDTH, I27T_HEIGHT);
        ASSERT_EQ(NodeSet(Idct(), IDCT_FORMAT, &format, sizeof format), 0);
        ASSERT_TRUE(G()->IdctMode);
        ASSERT_EQ(NodeSetInt(Idct(), IDCT_BUFCOUNT, count), 0);
        NodeSetInt(output, VOUT_UPDATE, 1);
    }
    Node* output = nullptr;
};

TEST_F(Intel2700Output, NoNodeWithoutTheLibraryOrOneOfItsExports) {
    // One missing export from either family, VDISP_ or M24VA_, is enough to refuse the output, and
    // the library must not stay loaded after the refusal.
    for (const auto& missing : {std::vector<std::string>{"VDISP_OverlayGamma"},
                                std::vector<std::string>{"M24VA_FrameDimensions"}}) {
        Use(Intel2700TestProfile(missing));
        EXPECT_EQ(Probe(), nullptr) << missing[0];
        EXPECT_EQ(host::GetModuleHandleW(u"PVRVADD.DLL"), nullptr);
    }
    host::DeviceProfile desktop;
    host::DeviceProfileBuiltIn("desktop", &desktop);
    Use(desktop);
    EXPECT_EQ(Probe(), nullptr);
    Use(Intel2700TestProfile());
    Node* found = Probe();
    ASSERT_NE(found, nullptr);
    EXPECT_NE(AsOverlay(found)->Idct, nullptr);
    // -99 is the fallback value of the read, so a parameter that isn't answered can't pass for one
    // that is set.
    EXPECT_EQ(NodeGetInt(found, INTEL2700_IDCT_ROTATE, -99), 1);
    EXPECT_EQ(NodeGetInt(found, INTEL2700_CLOSE_WMP, -99), 1);
    Node* parent = nullptr;
    // Parameter 11 of the IDCT node gives back the output that it belongs to.
    EXPECT_EQ(NodeGet(AsOverlay(found)->Idct, 11, &parent, sizeof parent), 0);
    EXPECT_EQ(parent, found);
}

TEST_F(Intel2700Output, DriverDatedBeforeFifthOfDecember2004TurnsVSyncOn) {
    const std::string path = ::testing::TempDir() + "intel2700_driver.dll";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    const struct {
        // Day 0 stands for a driver whose file can't be found: the profile then names a path that
        // doesn't exist, and VSync stays off as it does for a newer driver.
        int Day;
        int VSync;
    } cases[] = {{4, 1}, {5, 0}, {0, 0}};
    for (const auto& c : cases) {
        host::DeviceProfile profile = Intel2700TestProfile();
        profile.Libraries.back().File = c.Day ? path : path + ".missing";
        if (c.Day) {
            std::tm when{};
            // The tm structure counts years from 1900 and months from 0, so 104 and 11 are
            // December 2004. Noon UTC keeps the date the same in time zones less than twelve hours
            // away.
            when.tm_year = 104;
            when.tm_mon = 11;
            when.tm_mday = c.Day;
            when.tm_hour = 12;
            const time_t seconds = timegm(&when);
            const utimbuf times{seconds, seconds};
            ASSERT_EQ(utime(path.c_str(), &times), 0);
        }
        Use(profile);
        Node* found = Probe();
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(NodeGetInt(found, INTEL2700_VSYNC, -99), c.VSync) << c.Day;
    }
    std::remove(path.c_str());
}

// The nine values are three rows, for red, green and blue, with the factors of Y, U and V. The
// expected numbers fit a chroma factor of (64 + s) / 64: saturation 127 takes -100 to -299,
// rounded down, and 408 to 1217, which is cut to 1023.
TEST(Intel2700ColorMatrix, CoefficientsFromTheColourSettings) {
    const struct {
        int Saturation, Red, Green, Blue;
        int Expected[9];
    } cases[] = {
        {0, 0, 0, 0, {298, 0, 408, 298, -100, -208, 298, 517, 0}},
        // A negative saturation is halved: -32 gives 204 for R/V.
        {-64, 0, 0, 0, {298, 0, 204, 298, -50, -104, 298, 258, 0}},
        // Saturation 127 pushes B/U to 1542, sent as 1023.
        {127, 0, 0, 0, {298, 0, 1023, 298, -299, -621, 298, 1023, 0}},
        {0, 63, -64, 0, {371, 0, 508, 223, -75, -156, 298, 517, 0}},
    };
    // Red, green and blue scale a whole row, and the expected numbers fit (256 + value) / 256: red
    // 63 takes 298 to 371 and 408 to 508, green -64 takes 298 to 223 and -208 to -156.
    for (const auto& c : cases) {
        int m[9];
        Intel2700ColorMatrix(c.Saturation, c.Red, c.Green, c.Blue, m);
        // Compared as vectors, so that a failure prints all nine values of both sides.
        EXPECT_EQ(std::vector<int>(m, m + 9), std::vector<int>(c.Expected, c.Expected + 9))
            << c.Saturation << " " << c.Red;
    }
}

TEST_F(Intel2700Output, OpeningSendsTheColourSettingsAndTakesThreeBlackFrames) {
    OpenSoftware();
    EXPECT_EQ(G()->FrameCount, 3);
    const host::PvrModelState chip = host::PvrModelGetState();
    EXPECT_EQ(chip.Brightness, 128);
    EXPECT_EQ(chip.Contrast, 128);
    EXPECT_EQ(std::vector<int>(chip.Matrix, chip.Matrix + 9),
              (std::vector<int>{298, 0, 408, 298, -100, -208, 298, 517, 0}));
    EXPECT_EQ(G()->FrameFormat.PixelFormat.FourCC, INTEL2700_FOURCC_IMC4);
    EXPECT_EQ(G()->FrameFormat.Width, I27T_WIDTH);
    EXPECT_EQ(G()->FrameFormat.Height, I27T_HEIGHT);
    host::PvrFlippedFrame frame;
    // The last frame of the pool is read as a sample. Black is luma 0 and chroma 128, and the
    // first chroma byte comes right after pitch * height bytes of luma.
    ASSERT_TRUE(host::PvrModelReadFrame(G()->FrameHandle[2], &frame));
    EXPECT_EQ(frame.Data[0], 0);
    EXPECT_EQ(frame.Data[size_t(frame.Pitch) * size_t(frame.Height)], 128);
    // Settings changed by the player reach the chip on the next update.
    BlitFx fx = AsOverlay(output)->Fx;
    // Brightness is sent around a middle of 128, so 10 becomes 138. A saturation of -64 is halved
    // and gives 204 for V in the red row, as in the matrix test.
    fx.Saturation = -64;
    fx.Brightness = 10;
    NodeSet(output, VOUT_FX, &fx, sizeof fx);
    NodeSetInt(output, VOUT_UPDATE, 1);
    EXPECT_EQ(host::PvrModelGetState().Brightness, 138);
    EXPECT_EQ(host::PvrModelGetState().Matrix[2], 204);
}

TEST_F(Intel2700Output, FramePoolSizes) {
    OpenIdct(2);
    Intel2700Node* g = G();
    // 5 + 2 asks for seven frames and is refused, while the six of the next call are accepted.
    EXPECT_EQ(Intel2700SetFrameCount(g, 5, 2, 0), ERR_INVALIDPARAM);
    ASSERT_EQ(Intel2700SetFrameCount(g, 6, 0, 0), 0);
    EXPECT_EQ(g->FrameCount, 6);
    // Shrinking from six to three frees just the highest slots, and their three handles go back in
    // a single call.
    const std::vector<int64_t> last = {g->FrameHandle[3], g->FrameHandle[4], g->FrameHandle[5]};
    host::PvrModelClearCalls();
    ASSERT_EQ(Intel2700SetFrameCount(g, 3, 0, 0), 0);
    EXPECT_EQ(Intel2700TestCalls("M24VA_FrameFree"), (std::vector<std::vector<int64_t>>{last}));
    EXPECT_EQ(g->FrameCount, 3);
    ASSERT_EQ(Intel2700SetFrameCount(g, 0, 0, 0), 0);
    // A single decoder frame gets an extra one beside it, as the overlay is sent no attribute
    // record with fewer than two frames.
    ASSERT_EQ(Intel2700SetFrameCount(g, 1, 0, 0), 0);
    EXPECT_EQ(g->FrameCount, 2);
    EXPECT_EQ(g->DecoderFrames, 1);
    EXPECT_EQ(g->ExtraFrames, 1);
    // BufCount at its value touches nothing.
    host::PvrModelClearCalls();
    EXPECT_EQ(NodeSetInt(Idct(), IDCT_BUFCOUNT, 1), 0);
    EXPECT_TRUE(host::PvrModelCalls().empty());
    // An allocation that fails gives the backups made for it back.
    host::PvrScript script;
    // The pool has two frames here and is asked to grow to five. It stops at three when the
    // allocation fails, keeps those and reports the error, and the backup meant for slot 3 has
    // been released.
    script.AllocateFailAfter = 3;
    host::PvrModelScript(script);
    EXPECT_EQ(Intel2700SetFrameCount(g, 5, 0, 0), ERR_OUTOFMEMORY);
    EXPECT_EQ(g->FrameCount, 3);
    EXPECT_EQ(g->FrameBackup[3].Plane[0], nullptr);
}

// Each case costs exactly one new M24VA_Initialise: a first loss is followed by a reopening and a
// second try, while a second loss is reported and not tried again. In both outcomes the chip is
// open afterwards and the decoder still has its frames.
TEST_F(Intel2700Output, ChipLostOnceIsRecoveredTwiceFails) {
    OpenIdct(3);
    Intel2700Node* g = G();
    const int decoder = g->DecoderFrames, extra = g->ExtraFrames;
    ASSERT_EQ(decoder, 3);
    const struct {
        const char* Where;
        int LoseCount;
        int Expected;
    } cases[] = {{"lock", 1, 0}, {"lock", 2, ERR_DEVICEERROR}, {"start", 1, 0},
                 {"start", 2, ERR_DEVICEERROR}, {"dimensions", 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Where) + " " + std::to_string(c.LoseCount));
        host::PvrScript script;
        script.LoseCount = c.LoseCount;
        if (std::string(c.Where) == "lock")
            script.LoseAtBeginAccess = 0;
        else if (std::string(c.Where) == "start")
            script.LoseAtBeginFrame = 0;
        else
            script.LoseAtDimensions = 0;
        host::PvrModelScript(script);
        host::PvrModelClearCalls();
        int result = 0;
        if (std::string(c.Where) == "lock") {
            PlaneSet planes{};
            result = Intel2700LockFrame(g, 1, &planes, 1);
            if (result == 0)
                Intel2700UnlockFrame(g, 1);
        } else if (std::string(c.Where) == "start") {
            IdctFrame frame{1000, 2, -1, 1};
            frame.Show = 1;
            IdctNode* idct = &g->Idct;
            result = idct->FrameStart(idct, &frame);
            // The end call belongs to a start that succeeded, just as the unlock above belongs to
            // a successful lock.
            if (result == 0)
                idct->FrameEnd(idct);
        } else {
            // A new turn rebuilds the frames.
            BlitFx fx = AsOverlay(output)->Fx;
            // Flipping one mirror bit gives a direction that differs from the current one. The
            // rebuild sets the frame dimensions again, which is where this case loses the chip.
            // This path yields no result code, so result stays 0.
            fx.Direction ^= DIR_MIRRORY;
            NodeSet(output, VOUT_FX, &fx, sizeof fx);
            NodeSetInt(output, VOUT_UPDATE, 1);
        }
        EXPECT_EQ(result, c.Expected);
        const std::vector<std::string> names = Intel2700TestCallNames();
        EXPECT_EQ(std::count(names.begin(), names.end(), "M24VA_Initialise"), 1);
        EXPECT_EQ(g->DecoderFrames, decoder);
        // The pool may come out larger than it was, but not smaller.
        EXPECT_EQ(g->ExtraFrames + g->DecoderFrames >= decoder + extra, true);
        EXPECT_TRUE(g->ChipOpen);
        host::PvrModelScript(host::PvrScript{});
    }
}

// A window of the test standing for the other player that holds the chip.
host::LRESULT I27TWindowProc(host::HWND window, host::UINT message, host::WPARAM w, host::LPARAM l) {
    return host::DefWindowProcW(window, message, w, l);
}

TEST_F(Intel2700Output, BusyChipClosesTheOtherPlayerOnlyWithCloseWMP) {
    host::WNDCLASSW cls{I27TWindowProc, u"I27TPlayer"};
    host::RegisterClassW(&cls);
    // Two windows with the same class and title, which differ in WS_POPUP: the close request has
    // to go to the plain one.
    host::HWND player = host::CreateWindowExW(0, u"I27TPlayer", u"Windows Media", 0, 0, 0, 10, 10,
                                              nullptr, nullptr, nullptr, nullptr);
    host::HWND popup = host::CreateWindowExW(0, u"I27TPlayer", u"Windows Media", host::WS_POPUP, 0,
                                             0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(player, nullptr);
    for (int closeWmp : {0, 1}) {
        SCOPED_TRACE(closeWmp);
        host::PvrScript busy;
        // Far more refusals than the output makes tries, so the chip stays busy until
        // PvrModelReleaseBusy() below.
        busy.InitialiseBusy = 100;
        host::PvrModelScript(busy);
        host::PvrModelClearCalls();
        Prepare();
        NodeSetInt(output, INTEL2700_CLOSE_WMP, closeWmp);
        const unsigned reports = ErrorReportsMade();
        {
            // The failure is wanted here. The scope keeps the report quiet, yet it still counts,
            // as the check below shows.
            ErrorSilenceScope quiet;
            DisplayOutputStart(output, Yuv(I27T_WIDTH, I27T_HEIGHT), Rect{0, 0, 240, 320});
        }
        EXPECT_FALSE(AsOverlay(output)->Initialised);
        EXPECT_EQ(ErrorReportsMade(), reports + 1);
        const std::vector<std::string> names = Intel2700TestCallNames();
        // Four tries are made on a busy chip. With the closing switched on, a second round of four
        // follows, which makes eight.
        EXPECT_EQ(std::count(names.begin(), names.end(), "M24VA_Initialise"), closeWmp ? 8 : 4);
        int closes = 0;
        host::MSG msg{};
        // Messages are taken off the queue but not dispatched, so WM_CLOSE is counted without
        // destroying the player's window, which the second round still needs.
        while (host::PeekMessageW(&msg, host::PM_REMOVE)) {
            if (msg.message == host::WM_CLOSE) {
                EXPECT_EQ(msg.hwnd, player);
                ++closes;
            }
        }
        EXPECT_EQ(closes, closeWmp);
    }
    host::DestroyWindow(popup);
    host::DestroyWindow(player);
    // Once free, the chip opens.
    host::PvrModelReleaseBusy();
    EXPECT_TRUE(DisplayOutputStart(output, Yuv(I27T_WIDTH, I27T_HEIGHT), Rect{0, 0, 240, 320}));
}

TEST_F(Intel2700Output, FirstShowProgramsAStampThenTheRecordAndRepeatsNothing) {
    OpenSoftware();
    const std::vector<std::vector<int64_t>> sent = Intel2700TestCalls("VDISP_OverlaySetAttributes");
    // The 16 x 16 record enabled (OS 5.02 of the desktop), then the real one, each for frames
    // 0 and 1.
    ASSERT_GE(sent.size(), 4u);
    host::PvrAttributes shown;
    ASSERT_TRUE(host::PvrModelAttributes(G()->FrameHandle[0], &shown));
    EXPECT_EQ(shown.Enable, 1);
    EXPECT_EQ(shown.Raw[0], 0x77);
    EXPECT_EQ(shown.ColourKey, PixelFormatMapColor(0x200020, &AsOverlay(output)->OutFormat.Video.PixelFormat));
    EXPECT_EQ(shown.Rotation, 0);
    EXPECT_EQ(shown.SrcRight - shown.SrcLeft, I27T_WIDTH);
    EXPECT_EQ(shown.DstRight - shown.DstLeft, AsOverlay(output)->DstRect.width);
    host::PvrModelClearCalls();
    // Nothing has changed since the first showing, so neither the update nor the reset may send a
    // record.
    NodeSetInt(output, VOUT_UPDATE, 1);
    NodeSet(output, VOUT_RESET, nullptr, 0);
    EXPECT_TRUE(Intel2700TestCalls("VDISP_OverlaySetAttributes").empty());
    // Hidden: the record goes with enable 0.
    NodeSetInt(output, VOUT_VISIBLE, 0);
    NodeSetInt(output, VOUT_UPDATE, 1);
    ASSERT_TRUE(host::PvrModelAttributes(G()->FrameHandle[1], &shown));
    EXPECT_EQ(shown.Enable, 0);
}

TEST_F(Intel2700Output, SoftwareFramesAreBlittedIntoChipFramesAndFlipped) {
    OpenSoftware();
    // Capture is switched on after opening, so flips made while opening don't count towards the
    // one expected.
    host::PvrModelCaptureFlips(true);
    // Away from the last flip, so that this one is not held back.
    G()->LastFlipTick -= 1000;
    BlitTestFrame frame(BlitTestYuv(PF_YUV420), I27T_WIDTH, I27T_HEIGHT);
    std::mt19937 random(5);
    frame.Randomise(&random);
    ASSERT_EQ(DisplayOutputShow(output, frame, true), 0);
    const std::vector<host::PvrFlippedFrame> flips = host::PvrModelTakeFlips();
    ASSERT_EQ(flips.size(), 1u);
    const host::PvrFlippedFrame& f = flips[0];
    // The chip frame and the source have their own pitches, so luma is compared pixel by pixel and
    // not as one block of memory.
    for (int y = 0; y < I27T_HEIGHT; ++y)
        for (int x = 0; x < I27T_WIDTH; ++x)
            ASSERT_EQ(f.Data[size_t(y * f.Pitch + x)],
                      frame.Planes.Plane[0][size_t(y * frame.Format.Pitch + x)]) << x << "," << y;
}

// The largest difference of a channel between two 8:8:8 screenshots.
int I27TLargestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // A size mismatch is reported here, and the loop then stops at the end of the shorter picture.
    EXPECT_EQ(a.size(), b.size());
    int worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

TEST_F(Intel2700Output, OverlayPlaneShowsWhatGdiDrawsOnEveryTurnedScreen) {
    BlitTestFrame frame(BlitTestYuv(PF_YUV420), I27T_WIDTH, I27T_HEIGHT);
    std::mt19937 random(21);
    frame.Randomise(&random);
    // Smooth content: the chip's matrix and the blitter's coefficients round alike there.
    for (int y = 0; y < I27T_HEIGHT; ++y)
        for (int x = 0; x < I27T_WIDTH; ++x)
            frame.Planes.Plane[0][size_t(y * frame.Format.Pitch + x)] = uint8_t(40 + 2 * x + y);
    // 128 x 96 is twice the picture's 64 x 48, so both outputs scale by two in each direction.
    const Rect viewport{16, 24, 128, 96};
    for (int rotation : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotation);
        Use(Intel2700TestProfile(), rotation, host::SCREEN_RGB8888);
        // The software output draws first and its screenshot becomes the reference. It is deleted
        // and the display model reset before the overlay runs, so nothing it drew can pass for the
        // overlay's picture.
        Node* gdi = NodeCreate(CLASS_GDI);
        ASSERT_NE(gdi, nullptr);
        NodeSetInt(gdi, VOUT_RESET, 1);
        ASSERT_TRUE(DisplayOutputStart(gdi, frame.Format, viewport));
        ASSERT_EQ(DisplayOutputShow(gdi, frame, true), 0);
        const std::vector<uint8_t> expected = DisplayModelShot();
        NodeDelete(gdi);
        host::DisplayModelReset();
        Prepare();
        ASSERT_TRUE(DisplayOutputStart(output, frame.Format, viewport));
        // The overlay shows through its colour key, so its rectangle is painted with the key
        // before the frame goes out.
        DisplayTestPaintKey(AsOverlay(output)->OutRect);
        G()->LastFlipTick -= 1000;
        ASSERT_EQ(DisplayOutputShow(output, frame, true), 0);
        // Tells that the picture comes from an overlay plane; the screenshot alone couldn't tell
        // it from one drawn on the screen.
        EXPECT_EQ(host::DisplayPlanesShown(), 1);
        EXPECT_LE(I27TLargestDifference(DisplayModelShot(), expected), 4);
    }
}

TEST_F(Intel2700Output, FlipsWaitForTheScanLineOnlyWhenDueSoon) {
    OpenIdct(3);
    Intel2700Node* g = G();
    g->VSync = 1;
    ASSERT_NE(g->ScanLineRegister, 0u);
    ASSERT_EQ(g->LineTarget, 330 - 16);
    g->NoFlipWait = 0;
    host::SetTickSource(I27TTicks);
    // At 10 ms the line is 201: 113 lines, about 92 ticks, before the target.
    const struct {
        // Early is how far the frame's time lies ahead of the clock. At 1000 the flip is refused,
        // at 700 it is granted after a wait for the scan line, and at 600 it is granted at once.
        Tick Early;
        int Flip;
        bool Waits;
    } cases[] = {{700, 1, true}, {1000, 0, false}, {600, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Early);
        // Each case starts from the same tick. Otherwise the clock readings of the case before
        // would have moved the scan line, and the distance to the target with it.
        gI27TTicks = 10;
        host::PvrModelRegisters(host::PvrRegisterScript{});
        const Tick clock = 5000;
        EXPECT_EQ(Intel2700WaitForFlip(g, clock, clock + c.Early), c.Flip);
        // A single read tells where the line is; more than one means that the call polled and
        // waited for the line.
        EXPECT_EQ(host::PvrModelScanLineReads() > 1, c.Waits);
    }
    // A line that never moves: the wait ends at its bound.
    host::PvrRegisterScript stuck;
    // With the line stuck at 200 the target of 314 never comes. The flip is still granted, after
    // three reads at most.
    stuck.StuckLine = 200;
    host::PvrModelRegisters(stuck);
    EXPECT_EQ(Intel2700WaitForFlip(g, 5000, 5700), 1);
    EXPECT_LE(host::PvrModelScanLineReads(), 3);
}

TEST_F(Intel2700Output, FrameStartKeepsTheFramesOnScreenAndTheShownOne) {
    OpenIdct(3);
    Intel2700Node* g = G();
    ASSERT_EQ(g->FrameCount, 3);
    // Slots 0 and 1 count as on screen and slot 2 is the one to show, so no slot is free to take
    // the new picture meant for slot 0. The pool grows to four: the old picture moves to slot 3,
    // DisplayIndex follows it there, and slot 0 gets a new frame.
    g->DisplayIndex = 0;
    g->PrevDisplayIndex = 1;
    const uint32_t before[3] = {g->FrameHandle[0], g->FrameHandle[1], g->FrameHandle[2]};
    IdctNode* idct = &g->Idct;
    IdctFrame frame{1000, 0, -1, 2};
    frame.Show = 2;
    ASSERT_EQ(idct->FrameStart(idct, &frame), 0);
    idct->FrameEnd(idct);
    EXPECT_EQ(g->FrameCount, 4);
    EXPECT_EQ(g->FrameHandle[3], before[0]);
    EXPECT_NE(g->FrameHandle[0], before[0]);
    EXPECT_EQ(g->DisplayIndex, 3);
    EXPECT_EQ(g->ShowIndex, 2);
    EXPECT_EQ(g->FrameTime[0], 1000);
    // A free frame is taken when there is one, never the one to show.
    g->DisplayIndex = 0;
    // With no previous frame on screen slot 3 is free. Slots 0 and 3 exchange their handles, so
    // the picture on screen isn't written over and the pool stays at four.
    g->PrevDisplayIndex = -1;
    const uint32_t three = g->FrameHandle[3], zero = g->FrameHandle[0];
    frame = IdctFrame{2000, 0, -1, 1};
    frame.Show = 2;
    ASSERT_EQ(idct->FrameStart(idct, &frame), 0);
    idct->FrameEnd(idct);
    EXPECT_EQ(g->FrameHandle[0], three);
    EXPECT_EQ(g->FrameHandle[3], zero);
    EXPECT_EQ(g->FrameCount, 4);
}

TEST_F(Intel2700Output, IdctParameters) {
    OpenIdct(3);
    // The call succeeds although 3 is beyond the frames 0 to 2, but what is kept is -1, no frame.
    EXPECT_EQ(NodeSetInt(Idct(), IDCT_SHOW, 3), 0);
    EXPECT_EQ(NodeGetInt(Idct(), IDCT_SHOW, -99), -1);
    EXPECT_EQ(NodeSetInt(Idct(), IDCT_SHOW, 1), 0);
    EXPECT_EQ(NodeGetInt(Idct(), IDCT_SHOW, -99), 1);
    // The time stamps are a run of parameters from IDCT_BUFFERTIME on, one for each slot. The
    // first number past the pool isn't answered.
    EXPECT_EQ(NodeSetInt(Idct(), IDCT_BUFFERTIME + 1, 1234), 0);
    EXPECT_EQ(NodeGetInt(Idct(), IDCT_BUFFERTIME + 1, -99), 1234);
    int unanswered = 0;
    EXPECT_NE(NodeGet(Idct(), IDCT_BUFFERTIME + G()->FrameCount, &unanswered, sizeof unanswered), 0);
    EXPECT_EQ(NodeGetInt(Idct(), FLOW_BUFFERED, -99), 1);
    EXPECT_NE(NodeSetInt(Idct(), IDCT_MODE, 1), 0);
    EXPECT_EQ(NodeSetInt(Idct(), IDCT_MODE, 0), 0);
}

TEST_F(Intel2700Output, SaveAndRestoreKeepPicturesAndStamps) {
    OpenIdct(3);
    Intel2700Node* g = G();
    std::mt19937 random(8);
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 3; ++i) {
        PlaneSet planes{};
        ASSERT_EQ(Intel2700LockFrame(g, i, &planes, 1), 0);
        // The height times 3 / 2 covers the luma rows and the chroma rows below them. The pitch is
        // used and not the width, so padding is filled and compared as well.
        const size_t bytes = size_t(g->FrameFormat.Pitch) * size_t(I27T_HEIGHT * 3 / 2);
        for (size_t b = 0; b < bytes; ++b)
            planes.Plane[0][b] = uint8_t(random());
        pictures.emplace_back(planes.Plane[0], planes.Plane[0] + bytes);
        Intel2700UnlockFrame(g, i);
        g->FrameTime[i] = 100 * (i + 1);
    }
    g->ShowIndex = 1;
    IdctState state{};
    // Reading the state also gives up the frames: the pool is empty afterwards, and the pictures
    // wait in the state until it is set again. Code that only wants to look at the state must not
    // read it this way.
    ASSERT_EQ(NodeGet(Idct(), IDCT_STATE, &state, sizeof state), 0);
    EXPECT_EQ(g->FrameCount, 0);
    EXPECT_EQ(state.BufCount, 3);
    EXPECT_EQ(state.Shown, 1);
    ASSERT_EQ(NodeSet(Idct(), IDCT_STATE, &state, sizeof state), 0);
    ASSERT_TRUE(g->IdctMode);
    EXPECT_EQ(g->DecoderFrames, 3);
    EXPECT_EQ(g->ShowIndex, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(NodeGetInt(Idct(), IDCT_BUFFERTIME + i, -99), 100 * (i + 1));
        host::PvrFlippedFrame frame;
        ASSERT_TRUE(host::PvrModelReadFrame(g->FrameHandle[i], &frame));
        // The data is compared whole, so the frame size and the pitch have to come back the same
        // too.
        EXPECT_EQ(frame.Data, pictures[size_t(i)]) << i;
    }
}

}  // namespace

namespace {

// The frame's IMC4 bytes through a lock.
std::vector<uint8_t> I27TFrameBytes(Intel2700Node* g, int index) {
    PlaneSet planes{};
    // The last argument is 0 here, where the bytes are just read, and 1 where a test fills the
    // frame.
    EXPECT_EQ(Intel2700LockFrame(g, index, &planes, 0), 0);
    const VideoFormat& f = g->FrameFormat;
    // The bytes are copied out while the lock is held, as the plane pointers belong to it.
    std::vector<uint8_t> bytes(planes.Plane[0],
                               planes.Plane[0] + size_t(f.Pitch) * size_t(f.Height * 3 / 2));
    Intel2700UnlockFrame(g, index);
    return bytes;
}

TEST_F(Intel2700Output, NewTurnRebuildsFramesWithTheirPicturesTurned) {
    OpenIdct(3);
    Intel2700Node* g = G();
    std::mt19937 random(12);
    // A copy and not a reference: the turn below changes g->FrameFormat, and the old layout is
    // still needed to read the saved pictures.
    const VideoFormat before = g->FrameFormat;
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < g->DecoderFrames; ++i) {
        PlaneSet planes{};
        ASSERT_EQ(Intel2700LockFrame(g, i, &planes, 1), 0);
        const size_t bytes = size_t(before.Pitch) * size_t(before.Height * 3 / 2);
        for (size_t b = 0; b < bytes; ++b)
            planes.Plane[0][b] = uint8_t(random());
        pictures.emplace_back(planes.Plane[0], planes.Plane[0] + bytes);
        Intel2700UnlockFrame(g, i);
    }
    // A quarter turn asked by the player: the decoder writes turned frames from now on.
    BlitFx fx = AsOverlay(output)->Fx;
    fx.Direction = DIR_SWAPXY | DIR_MIRRORY;
    NodeSet(output, VOUT_FX, &fx, sizeof fx);
    NodeSetInt(output, VOUT_UPDATE, 1);
    ASSERT_NE(g->FrameFormat.Direction, before.Direction);
    EXPECT_EQ(g->FrameFormat.Width, before.Height);
    EXPECT_EQ(g->DecoderFrames, 3);
    // The old frames may already have a direction of their own, so the saved pictures are turned
    // by the step from the old direction to the new one, not by the player's turn.
    const uint32_t turn = DirectionCombine(before.Direction, 0, g->FrameFormat.Direction);
    for (int i = 0; i < g->DecoderFrames; ++i) {
        VideoFormat source = before;
        VideoFormatSetPitch(&source);
        PlaneSet from{};
        from.Plane[0] = pictures[size_t(i)].data();
        std::vector<uint8_t> expected(size_t(g->FrameFormat.Pitch) * size_t(g->FrameFormat.Height * 3 / 2));
        PlaneSet to{};
        to.Plane[0] = expected.data();
        ASSERT_EQ(BlitterCopyFrame(&source, &g->FrameFormat, &from, &to, turn), 0);
        // The frames have to match byte for byte, without a tolerance, as stored YUV is compared
        // here and the chip's colour matrix plays no part.
        EXPECT_EQ(I27TFrameBytes(g, i), expected) << i;
    }
}

}  // namespace

namespace {

// Frames of a size the chip refused would be smaller than the output's geometry: it takes
// none, and the opening fails.
TEST_F(Intel2700Output, OpeningFailsWhenTheChipRefusesTheFrameSize) {
    host::PvrScript script;
    // The chip is lost again at each attempt to set the size, so reopening it doesn't help and the
    // opening has to give up.
    script.LoseAtDimensions = 0;
    script.LoseCount = 100;
    host::PvrModelScript(script);
    Prepare();
    EXPECT_FALSE(DisplayOutputStart(output, Yuv(I27T_WIDTH, I27T_HEIGHT), Rect{0, 0, 240, 320}));
    EXPECT_TRUE(Intel2700TestCalls("M24VA_FrameAllocate").empty());
    EXPECT_FALSE(host::PvrModelGetState().ChipOpen);
    host::PvrModelScript(host::PvrScript{});
    // The same node opens once the script is empty, so the failed start leaves nothing behind that
    // blocks a later one.
    EXPECT_TRUE(DisplayOutputStart(output, Yuv(I27T_WIDTH, I27T_HEIGHT), Rect{0, 0, 240, 320}));
    EXPECT_EQ(G()->FrameCount, 3);
}

}  // namespace

namespace {

// The frame buffer's strides tell the screen's turn (before the display's rotation): plain
// rows, and rows running down the screen from the right.
TEST_F(Intel2700Output, ScreenDirectionFromTheFrameBufferStrides) {
    const struct {
        // StrideX is the step in bytes to the pixel on the right and StrideY the step to the line
        // below. 2 and 480 are plain rows of 240 pixels of 2 bytes. With -480 and 2, going right
        // steps back a stored row and going down moves on by one pixel.
        int StrideX, StrideY;
        uint32_t Direction;
    } cases[] = {{2, 480, 0}, {-480, 2, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.StrideX);
        host::DeviceProfile profile = Intel2700TestProfile();
        profile.StrideX = c.StrideX;
        profile.StrideY = c.StrideY;
        Use(profile);
        OpenSoftware();
        EXPECT_EQ(G()->ScreenDirection, c.Direction);
    }
}

// Fewer than two frames: no attribute record is sent.
TEST_F(Intel2700Output, NoRecordWithFewerThanTwoFrames) {
    OpenSoftware();
    ASSERT_EQ(Intel2700SetFrameCount(G(), 0, 1, 0), 0);
    ASSERT_EQ(G()->FrameCount, 1);
    host::PvrModelClearCalls();
    // The viewport is changed so that a new record would be due. Without a change none would be
    // sent with a full pool either, and the test would prove nothing.
    const Rect viewport{10, 10, 100, 80};
    NodeSet(output, VOUT_VIEWPORT, &viewport, sizeof viewport);
    NodeSetInt(output, VOUT_UPDATE, 1);
    EXPECT_TRUE(Intel2700TestCalls("VDISP_OverlaySetAttributes").empty());
}

}  // namespace

namespace {

struct I27TDecodedCase {
    uint32_t Turn;   // the player's
    int IdctRotate;  // 0: the decoder writes unturned frames and the overlay turns them
};

// Decoded pictures turned 0-270 degrees by the player, the decoder writing turned frames (variant
// 0 unturned, 1-3 turned) or unturned ones that the overlay's rotation turns: the screenshot
// equals GDI_'s picture of the same frame and turn within the chip matrix's 4 levels per channel.
TEST_F(Intel2700Output, DecodedFramesShowWhatGdiDrawsWhoeverTurnsThem) {
    BlitTestFrame frame(BlitTestYuv(PF_YUV420), I27T_WIDTH, I27T_HEIGHT);
    std::mt19937 random(43);
    frame.Randomise(&random);
    // Smooth content, as for the software frames: the chip's matrix and the blitter's
    // coefficients round alike there.
    for (int y = 0; y < I27T_HEIGHT; ++y)
        for (int x = 0; x < I27T_WIDTH; ++x)
            frame.Planes.Plane[0][size_t(y * frame.Format.Pitch + x)] = uint8_t(30 + 2 * x + 3 * y);
    const Rect viewport{16, 24, 128, 96};
    constexpr uint32_t quarter = DIR_SWAPXY | DIR_MIRRORY, half = DIR_MIRRORX | DIR_MIRRORY,
                       threeQuarters = DIR_SWAPXY | DIR_MIRRORX;
    const I27TDecodedCase cases[] = {{0, 1},       {0, 0},    {quarter, 1},       {quarter, 0},
                                     {half, 1},    {half, 0}, {threeQuarters, 1}, {threeQuarters, 0}};
    for (const I27TDecodedCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "turn " << c.Turn << ", IDCTRotate " << c.IdctRotate);
        Use(Intel2700TestProfile(), 0, host::SCREEN_RGB8888);
        Node* gdi = NodeCreate(CLASS_GDI);
        ASSERT_NE(gdi, nullptr);
        NodeSetInt(gdi, VOUT_RESET, 1);
        ASSERT_TRUE(DisplayOutputStart(gdi, frame.Format, viewport, c.Turn));
        ASSERT_EQ(DisplayOutputShow(gdi, frame, true), 0);
        const std::vector<uint8_t> expected = DisplayModelShot();
        NodeDelete(gdi);
        host::DisplayModelReset();

        output = Probe();
        ASSERT_NE(output, nullptr);
        Intel2700Node* g = G();
        // Set before the decoder's format is given, so that the first geometry is already worked
        // out with it.
        g->IDCTRotate = c.IdctRotate;
        BlitFx fx{};
        fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
        fx.Direction = c.Turn;
        NodeSetInt(output, VOUT_VISIBLE, 1);
        NodeSetInt(output, VOUT_PLAY, 1);
        NodeSet(output, VOUT_VIEWPORT, &viewport, sizeof viewport);
        NodeSet(output, VOUT_FX, &fx, sizeof fx);
        ASSERT_EQ(NodeSetInt(Idct(), IDCT_BUFWIDTH, I27T_WIDTH), 0);
        ASSERT_EQ(NodeSetInt(Idct(), IDCT_BUFHEIGHT, I27T_HEIGHT), 0);
        ASSERT_EQ(NodeSet(Idct(), IDCT_FORMAT, &frame.Format, sizeof frame.Format), 0);
        ASSERT_EQ(NodeSetInt(Idct(), IDCT_BUFCOUNT, 3), 0);
        NodeSetInt(output, VOUT_UPDATE, 1);
        ASSERT_TRUE(g->IdctMode);
        // Who turns: the decoder's frames, or the overlay alone.
        EXPECT_EQ(g->FrameFormat.Direction, c.IdctRotate ? c.Turn : 0u);
        EXPECT_EQ(g->DecodeFx.Direction, g->FrameFormat.Direction);
        EXPECT_EQ(g->OverlayFx.Direction, c.IdctRotate ? 0u : c.Turn);

        DisplayTestPaintKey(AsOverlay(output)->OutRect);
        // The decoder's picture in frame 1, written as the decoder writes it.
        PlaneSet planes{};
        ASSERT_EQ(Intel2700LockFrame(g, 1, &planes, 1), 0);
        ASSERT_EQ(BlitterCopyFrame(&frame.Format, &g->FrameFormat, &frame.Planes, &planes,
                                   g->FrameFormat.Direction),
                  0);
        Intel2700UnlockFrame(g, 1);
        // IDCT_SHOW names the frame, and Send() without data then puts it on screen, which
        // DisplayIndex confirms.
        ASSERT_EQ(NodeSetInt(Idct(), IDCT_SHOW, 1), 0);
        g->LastFlipTick -= 1000;
        IdctNode* idct = AsIdct(Idct());
        ASSERT_EQ(idct->Send(idct, 0, nullptr, 0), 0);
        ASSERT_EQ(g->DisplayIndex, 1);
        EXPECT_EQ(host::DisplayPlanesShown(), 1);
        EXPECT_LE(I27TLargestDifference(DisplayModelShot(), expected), 4);
        // The node goes with its class, so the next case starts from a new output. Neither g nor
        // output may be used after this call.
        ClassUnregister(node.Ctx, ClassFind(node.Ctx, CLASS_270G));
        output = nullptr;
    }
}

struct I27TFlipWaitCase {
    const char* Name;
    int VSync;
    int IdctRotate;
    uint32_t Turn;  // the player's
    int NoFlipWait;
};

// Flips are timed to the scan line only while the overlay's picture runs along the display's
// scan: a picture the overlay turns by a quarter flips at once, early or not.
TEST_F(Intel2700Output, NoFlipWaitWhenTheOverlayTurnsByAQuarter) {
    constexpr uint32_t quarter = DIR_SWAPXY | DIR_MIRRORY;
    // NoFlipWait is 1 when VSync is off or when the overlay itself makes a quarter turn. A half
    // turn keeps the picture's rows along the scan lines, and a quarter turn written by the
    // decoder leaves the overlay nothing to turn, so both of these can still be timed.
    const I27TFlipWaitCase cases[] = {
        {"no VSync", 0, 1, 0, 1},
        {"no VSync, overlay turning", 0, 0, quarter, 1},
        {"upright", 1, 1, 0, 0},
        {"upright, overlay turns nothing", 1, 0, 0, 0},
        {"quarter turn written by the decoder", 1, 1, quarter, 0},
        {"quarter turn made by the overlay", 1, 0, quarter, 1},
        {"half turn made by the overlay", 1, 0, DIR_MIRRORX | DIR_MIRRORY, 0},
    };
    host::SetTickSource(I27TTicks);
    for (const I27TFlipWaitCase& c : cases) {
        SCOPED_TRACE(c.Name);
        host::PvrModelReset();
        OpenIdct(3);
        Intel2700Node* g = G();
        g->VSync = c.VSync;
        g->IDCTRotate = c.IdctRotate;
        BlitFx fx = AsOverlay(output)->Fx;
        fx.Direction = c.Turn;
        NodeSet(output, VOUT_FX, &fx, sizeof fx);
        // The settings take effect at the next geometry update.
        ASSERT_EQ(OverlayCalcOutRect(AsOverlay(output), 1), 0);
        EXPECT_EQ(g->NoFlipWait, c.NoFlipWait);
        ASSERT_NE(g->ScanLineRegister, 0u);
        // 700 ticks early with the target line about 92 ticks away: timed flips wait for the
        // line; untimed ones are refused until the frame is due.
        gI27TTicks = 10;
        host::PvrModelRegisters(host::PvrRegisterScript{});
        // A frame that is 700 early gets 0 when flips are untimed, and 1 after the wait when they
        // are timed. At 600 both kinds give 1.
        EXPECT_EQ(Intel2700WaitForFlip(g, 5000, 5700), c.NoFlipWait ? 0 : 1);
        EXPECT_EQ(host::PvrModelScanLineReads() > 1, c.NoFlipWait == 0);
        EXPECT_EQ(Intel2700WaitForFlip(g, 5000, 5600), 1);
        ClassUnregister(node.Ctx, ClassFind(node.Ctx, CLASS_270G));
        output = nullptr;
    }
}

}  // namespace

namespace {

struct I27TPanelCase {
    const char* Name;
    // Signed steps in bytes to the pixel on the right and to the one below. 960 is a row of 240
    // pixels of 4 bytes and 1280 a stored row of 320; a negative value means that the step goes
    // backwards in memory.
    int StrideX, StrideY;  // of the 240 x 320 screen's 32-bit frame buffer
    uint32_t ScreenDirection;
};

// Frame buffers stored turned 0, 90, 180 and 270 degrees: the chip's frames are written turned
// (software blits, or the decoder with IDCTRotate 1) and the overlay turns them back, or the
// decoder writes them unturned (IDCTRotate 0); each way the screen shows GDI_'s picture within
// the chip matrix's 4 levels.
TEST_F(Intel2700Output, PanelsStoredTurnedShowWhatGdiDraws) {
    BlitTestFrame frame(BlitTestYuv(PF_YUV420), I27T_WIDTH, I27T_HEIGHT);
    std::mt19937 random(44);
    frame.Randomise(&random);
    for (int y = 0; y < I27T_HEIGHT; ++y)
        for (int x = 0; x < I27T_WIDTH; ++x)
            frame.Planes.Plane[0][size_t(y * frame.Format.Pitch + x)] = uint8_t(40 + 2 * x + y);
    const Rect viewport{16, 24, 128, 96};
    const I27TPanelCase panels[] = {
        {"plain rows", 4, 960, 0},
        {"rows down the screen from the right", -1280, 4, DIR_SWAPXY | DIR_MIRRORY},
        {"rows up from the bottom right", -4, -960, DIR_MIRRORX | DIR_MIRRORY},
        {"rows up the screen from the left", 1280, -4, DIR_SWAPXY | DIR_MIRRORX},
    };
    for (const I27TPanelCase& panel : panels) {
        for (int mode : {-1, 1, 0}) {  // software, IDCTRotate 1, IDCTRotate 0
            SCOPED_TRACE(testing::Message() << panel.Name << ", mode " << mode);
            host::DeviceProfile profile = Intel2700TestProfile();
            profile.StrideX = panel.StrideX;
            profile.StrideY = panel.StrideY;
            Use(profile, 0, host::SCREEN_RGB8888);
            Node* gdi = NodeCreate(CLASS_GDI);
            ASSERT_NE(gdi, nullptr);
            NodeSetInt(gdi, VOUT_RESET, 1);
            ASSERT_TRUE(DisplayOutputStart(gdi, frame.Format, viewport));
            ASSERT_EQ(DisplayOutputShow(gdi, frame, true), 0);
            const std::vector<uint8_t> expected = DisplayModelShot();
            NodeDelete(gdi);
            host::DisplayModelReset();
            Prepare();
            Intel2700Node* g = G();
            // True for -1 as well, so software mode runs with IDCTRotate 1 and its frames are
            // written turned, like the decoder's.
            g->IDCTRotate = mode != 0;
            const VideoFormat format = Yuv(I27T_WIDTH, I27T_HEIGHT);
            if (mode < 0) {
                ASSERT_TRUE(DisplayOutputStart(output, frame.Format, viewport));
            } else {
                // Replaces the full-screen viewport that Prepare() set. In software mode
                // DisplayOutputStart() is given the viewport instead.
                NodeSet(output, VOUT_VIEWPORT, &viewport, sizeof viewport);
                ASSERT_EQ(NodeSetInt(Idct(), IDCT_BUFWIDTH, I27T_WIDTH), 0);
                ASSERT_EQ(NodeSetInt(Idct(), IDCT_BUFHEIGHT, I27T_HEIGHT), 0);
                ASSERT_EQ(NodeSet(Idct(), IDCT_FORMAT, &format, sizeof format), 0);
                ASSERT_EQ(NodeSetInt(Idct(), IDCT_BUFCOUNT, 3), 0);
                NodeSetInt(output, VOUT_UPDATE, 1);
                ASSERT_TRUE(g->IdctMode);
            }
            EXPECT_EQ(g->ScreenDirection, panel.ScreenDirection);
            // The player asks for no turn here, so what remains is the panel's own direction, and
            // the frames take it unless IDCTRotate is 0.
            EXPECT_EQ(g->DecodeFx.Direction, mode == 0 ? 0u : panel.ScreenDirection);
            DisplayTestPaintKey(AsOverlay(output)->OutRect);
            g->LastFlipTick -= 1000;
            if (mode < 0) {
                ASSERT_EQ(DisplayOutputShow(output, frame, true), 0);
            } else {
                PlaneSet planes{};
                ASSERT_EQ(Intel2700LockFrame(g, 1, &planes, 1), 0);
                ASSERT_EQ(BlitterCopyFrame(&frame.Format, &g->FrameFormat, &frame.Planes, &planes,
                                           g->FrameFormat.Direction),
                          0);
                Intel2700UnlockFrame(g, 1);
                ASSERT_EQ(NodeSetInt(Idct(), IDCT_SHOW, 1), 0);
                IdctNode* idct = AsIdct(Idct());
                ASSERT_EQ(idct->Send(idct, 0, nullptr, 0), 0);
            }
            EXPECT_EQ(host::DisplayPlanesShown(), 1);
            EXPECT_LE(I27TLargestDifference(DisplayModelShot(), expected), 4);
            ClassUnregister(node.Ctx, ClassFind(node.Ctx, CLASS_270G));
            output = nullptr;
        }
    }
}

}  // namespace

namespace {

// Through the output's suspend (the graph put in the background) and resume: the chip frames
// go and come back with every picture and stamp, and the screen shows the same picture again.
TEST_F(Intel2700Output, SuspendAndResumeShowTheSamePictureAndKeepTheStamps) {
    BlitTestFrame frame(BlitTestYuv(PF_YUV420), I27T_WIDTH, I27T_HEIGHT);
    std::mt19937 random(45);
    frame.Randomise(&random);
    Use(Intel2700TestProfile(), 0, host::SCREEN_RGB8888);
    OpenIdct(3);
    Intel2700Node* g = G();
    ASSERT_EQ(g->FrameCount, 3);
    DisplayTestPaintKey(AsOverlay(output)->OutRect);
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 3; ++i) {
        PlaneSet planes{};
        ASSERT_EQ(Intel2700LockFrame(g, i, &planes, 1), 0);
        const size_t bytes = size_t(g->FrameFormat.Pitch) * size_t(I27T_HEIGHT * 3 / 2);
        // Random bytes differ from frame to frame, so pictures that came back exchanged, or not at
        // all, would be noticed.
        for (size_t b = 0; b < bytes; ++b)
            planes.Plane[0][b] = uint8_t(random());
        pictures.emplace_back(planes.Plane[0], planes.Plane[0] + bytes);
        Intel2700UnlockFrame(g, i);
        // The stamps 100, 200 and 300 tell the slots apart in the same way.
        ASSERT_EQ(NodeSetInt(Idct(), IDCT_BUFFERTIME + i, 100 * (i + 1)), 0);
    }
    ASSERT_EQ(NodeSetInt(Idct(), IDCT_SHOW, 2), 0);
    g->LastFlipTick -= 1000;
    IdctNode* idct = AsIdct(Idct());
    ASSERT_EQ(idct->Send(idct, 0, nullptr, 0), 0);
    // Taken before the suspend, since the chip frames are given up in the background.
    const std::vector<uint8_t> shown = DisplayModelShot();
    ASSERT_EQ(host::DisplayPlanesShown(), 1);

    // Going to the background saves the decoder's pictures and empties the pool; coming back takes
    // frames again and fills them. The handles may be different ones afterwards, so the loop below
    // reads them from the node anew.
    ASSERT_EQ(NodeSetInt(output, GRAPH_BACKGROUND, 1), 0);
    EXPECT_EQ(g->FrameCount, 0);
    ASSERT_EQ(NodeSetInt(output, GRAPH_BACKGROUND, 0), 0);
    ASSERT_EQ(g->FrameCount, 3);
    EXPECT_EQ(NodeGetInt(Idct(), IDCT_SHOW, -1), 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(NodeGetInt(Idct(), IDCT_BUFFERTIME + i, -99), 100 * (i + 1)) << i;
        host::PvrFlippedFrame copy;
        ASSERT_TRUE(host::PvrModelReadFrame(g->FrameHandle[i], &copy));
        EXPECT_EQ(copy.Data, pictures[size_t(i)]) << i;
    }
    // The player offers the picture on show again.
    g->LastFlipTick -= 1000;
    ASSERT_EQ(idct->Send(idct, 0, nullptr, 0), 0);
    EXPECT_EQ(host::DisplayPlanesShown(), 1);
    // The same bytes pass through the same overlay, so the match is exact and needs no tolerance.
    // EXPECT_TRUE keeps a failure from printing two whole screenshots.
    EXPECT_TRUE(DisplayModelShot() == shown);
}

}  // namespace

namespace {

struct I27TOpeningCase {
    const char* Name;
    int Width, Height;
    uint32_t Flags;       // of the IDCT format; 0: software mode for a 4:2:0 input
    int VdispFails;
    // -1 lets all allocations through, 0 refuses the first frame and 1 the second.
    int AllocateFailAfter;
    bool Opens;
};

// Inputs and library answers that keep the chip from opening: the output refuses and the chip
// is given back; nothing crashes; the cases beside them open, and closing gives the chip back.
TEST_F(Intel2700Output, HostileOpeningsAreRefused) {
    const I27TOpeningCase cases[] = {
        {"plain software mode", I27T_WIDTH, I27T_HEIGHT, 0, 0, -1, true},
        {"plain decoding", I27T_WIDTH, I27T_HEIGHT, PF_YUV420, 0, -1, true},
        {"decoding 4:2:2", I27T_WIDTH, I27T_HEIGHT, PF_YUV422, 0, -1, true},
        {"decoding 4:4:4", I27T_WIDTH, I27T_HEIGHT, PF_YUV444, 0, -1, false},
        {"the display part refuses", I27T_WIDTH, I27T_HEIGHT, 0, 1, -1, false},
        {"no frame can be had", I27T_WIDTH, I27T_HEIGHT, 0, 0, 0, false},
        {"one frame can be had", I27T_WIDTH, I27T_HEIGHT, PF_YUV420, 0, 1, false},
        {"a frame larger than the chip's", 8192, 64, 0, 0, -1, false},
        {"a picture of width 0: a grid of one macroblock", 0, 64, 0, 0, -1, true},
        {"a picture beyond 32 bits of pixels", 0x40000000, 0x40000000, 0, 0, -1, false},
    };
    for (const I27TOpeningCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The model is reset for each case, so an answer scripted for one doesn't reach the next.
        host::PvrModelReset();
        host::PvrScript script;
        script.VdispInitialiseFail = c.VdispFails;
        script.AllocateFailAfter = c.AllocateFailAfter;
        host::PvrModelScript(script);
        Prepare();
        VideoFormat format = Yuv(c.Width, c.Height);
        bool opened = false;
        if (!c.Flags) {
            opened = DisplayOutputStart(output, format, Rect{0, 0, 240, 320});
        } else {
            format.PixelFormat.Flags = c.Flags;
            // The results aren't asserted, since these calls may fail in the cases that are to be
            // refused. What counts is the state after the update.
            NodeSetInt(Idct(), IDCT_BUFWIDTH, c.Width);
            NodeSetInt(Idct(), IDCT_BUFHEIGHT, c.Height);
            NodeSet(Idct(), IDCT_FORMAT, &format, sizeof format);
            NodeSetInt(Idct(), IDCT_BUFCOUNT, 2);
            NodeSetInt(output, VOUT_UPDATE, 1);
            // Decoding counts as open with two frames or more, so the case where a single frame
            // can be had ends as refused.
            opened = AsOverlay(output)->Initialised == 1 && G()->IdctMode && G()->FrameCount >= 2;
        }
        EXPECT_EQ(opened, c.Opens);
        // The chip is held exactly when the output has opened: a refusal gives it back at once,
        // without waiting for the class to be unregistered.
        EXPECT_EQ(host::PvrModelGetState().ChipOpen, c.Opens);
        ClassUnregister(node.Ctx, ClassFind(node.Ctx, CLASS_270G));
        output = nullptr;
        EXPECT_FALSE(host::PvrModelGetState().ChipOpen);
    }
}

}  // namespace
