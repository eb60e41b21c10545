// The Imageon output across threads: the processing thread decodes through AHII (or blits
// frames in YUV mode) while the user-interface thread changes the geometry and the brightness
// (both under the lock that stands for the player's), and a third thread reads the screen,
// whose overlay plane shows the frames.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "engine/idct_codec.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "tests/engine/engine_test_context.h"
#include "tests/heap_allocator.h"
#include "tests/video_out/blit_test_support.h"
#include "tests/video_out/display_output_support.h"
#include "tests/video_out/imageon_test_support.h"
#include "video/idct/idct_kernels.h"
#include "video_out/frame_install.h"
#include "video_out/imageon.h"

namespace {

// Two stress tests drive a single output node from three threads. The fixture sets up the host
// model and a device profile for each test and then looks up the node that the output's class
// table provides. A worker decodes or blits a fixed number of frames while the test's own thread
// changes the geometry, and one mutex serialises those two. The screen reader stays outside that
// mutex, so a shot can fall in the middle of a frame or a change. Counters and the final plane
// state are checked only after both workers have been joined.
constexpr int AHIX_WIDTH = 64, AHIX_HEIGHT = 48;
constexpr int AHIX_FRAMES = 60;

class ImageonThreads : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        DisplayTestRegister(node);
        node.Register(IdctClassTable);
        BlitterInstallPlaneConverter();
        host::AhiModelReset();
        host::AhiModelSetTransform(Idct8x8);
        host::DeviceProfile profile = DisplayTestProfile(host::SCREEN_RGB8888, 240, 320);
        // Only the last library entry of the Imageon profile is added to the plain display
        // profile.
        profile.Libraries.push_back(ImageonTestProfile().Libraries.back());
        DisplayTestUse(profile, false);
        host::AhiScript script;
        script.Devices[0].Mode = host::AhiDisplayMode{240, 320, 0, 0, 0, 0};
        host::AhiModelScript(script);
        // Registered last, since the display classes probe the device: the model, its script and
        // the profile must already be in place.
        node.Register(ImageonClassTable);
        output = ContextFindNode(node.Ctx, CLASS_AHI_);
    }
    void TearDown() override {
        // The class goes while the model and its transform are still set. The lookup guards
        // against a set-up that never registered it.
        if (NodeClass* cls = ClassFind(node.Ctx, CLASS_AHI_))
            ClassUnregister(node.Ctx, cls);
        host::AhiModelSetTransform(nullptr);
        host::AhiModelReset();
        host::DisplayPlaneSetConverter(nullptr);
        EngineTest::TearDown();
    }
    // Sends no update itself; the caller issues VOUT_UPDATE once the format is set.
    void Start(Rect viewport) {
        BlitFx fx{};
        fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
        NodeSetInt(output, VOUT_VISIBLE, 1);
        NodeSetInt(output, VOUT_PLAY, 1);
        NodeSet(output, VOUT_VIEWPORT, &viewport, sizeof viewport);
        NodeSet(output, VOUT_FX, &fx, sizeof fx);
    }
    // The user interface's changes: the viewport between 1:1 and a stretched one, the
    // brightness between three values, each with an update, under the player's lock.
    void ChangeGeometry(std::mutex& player, std::atomic<bool>& running) {
        for (int i = 0; running && i < 12; ++i) {
            {
                std::lock_guard<std::mutex> hold(player);
                // The viewport alternates by i % 2 and the effects by i % 3, so the twelve passes
                // meet each of the six pairings twice. For i = 0 that is the 128 x 96 viewport,
                // double scale and brightness -4; for i = 1 the full screen, single scale and
                // brightness 0.
                const Rect viewport = i % 2 ? Rect{0, 0, 240, 320} : Rect{20, 40, 128, 96};
                BlitFx fx{};
                fx.ScaleX = fx.ScaleY = i % 3 ? BLITFX_SCALE_ONE : 2 * BLITFX_SCALE_ONE;
                fx.Brightness = (i % 3) * 4 - 4;
                NodeSet(output, VOUT_VIEWPORT, &viewport, sizeof viewport);
                NodeSet(output, VOUT_FX, &fx, sizeof fx);
                NodeSetInt(output, VOUT_UPDATE, 1);
            }
            // The sleep is outside the locked block, which gives the processing thread room to
            // take the mutex between changes.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    Node* output = nullptr;
};

// The screen is read as a presenter reads it, a picture at a time with a pause between.
void AhixReadScreen(std::atomic<bool>& running) {
    while (running) {
        DisplayModelShot();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(ImageonThreads, DecodesWhileTheGeometryAndBrightnessChangeAndTheScreenIsRead) {
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(AsImageon(output)->IdctBuilt);
    Start(Rect{0, 0, 240, 320});
    Node* idct = AsOverlay(output)->Idct;
    NodeSetInt(idct, IDCT_BUFWIDTH, AHIX_WIDTH);
    NodeSetInt(idct, IDCT_BUFHEIGHT, AHIX_HEIGHT);
    VideoFormat format{};
    format.Width = AHIX_WIDTH;
    format.Height = AHIX_HEIGHT;
    format.Pitch = AHIX_WIDTH;
    format.Aspect = 0x10000;
    format.PixelFormat.Flags = PF_YUV420;
    ASSERT_EQ(NodeSet(idct, IDCT_FORMAT, &format, sizeof format), 0);
    // Three buffers, matching the i % 3 rotation in the decoding loop.
    ASSERT_EQ(NodeSetInt(idct, IDCT_BUFCOUNT, 3), 0);
    NodeSetInt(output, VOUT_UPDATE, 1);

    std::mutex player;
    std::atomic<bool> running{true};
    std::atomic<int> started{0}, sent{0};
    std::thread processing([&] {
        IdctNode* n = AsIdct(idct);
        const FlowState now{FLOW_DROP_NONE, FLOW_TIME_NONE, 0};
        const IdctVector half[IDCT_MACROBLOCK_BLOCKS] = {{1, 1}, {1, 1}, {1, 1},
                                                         {1, 1}, {1, 1}, {1, 1}};
        for (int i = 0; i < AHIX_FRAMES; ++i) {
            // Held from FrameStart to Send, so a geometry change can only fall between whole
            // frames.
            std::lock_guard<std::mutex> hold(player);
            IdctFrame frame{};
            frame.Time = Tick(i * 40);
            frame.Current = i % 3;
            // The reference is the buffer decoded just before: for i = 4, Current is 1 and Forward
            // is 0. Frame 0 has none, and it is coded intra, so it needs none.
            frame.Forward = i ? (i + 2) % 3 : -1;
            frame.Backward = -1;
            frame.Show = frame.Current;
            if (n->FrameStart(n, &frame) != 0)
                continue;
            ++started;
            for (int y = 0; y < AHIX_HEIGHT / 16; ++y) {
                for (int x = 0; x < AHIX_WIDTH / 16; ++x) {
                    n->Process(n, x, y);
                    // Every fourth frame is intra; the others predict from the previous buffer and
                    // add a small residual.
                    if (i % 4 == 0)
                        for (int b = 0; b < IDCT_MACROBLOCK_BLOCKS; ++b) {
                            // Only the first coefficient is set and it grows with time and column:
                            // i = 36, x = 3 gives 8 * (4 + 3) = 56.
                            int16_t block[2 * IDCT_BLOCK_VALUES] = {int16_t(8 * (i % 32 + x))};
                            n->Intra8x8(n, block, 1, nullptr);
                        }
                    else {
                        n->MComp16x16(n, half, nullptr);
                        for (int b = 0; b < IDCT_MACROBLOCK_BLOCKS; ++b) {
                            // The residual differs by block: -2 for b = 0, nothing for b = 2.
                            int16_t block[2 * IDCT_BLOCK_VALUES] = {int16_t(b - 2)};
                            n->Inter8x8(n, block, 1);
                        }
                    }
                }
            }
            n->FrameEnd(n);
            if (n->Send(n, frame.Time, &now, 0) == 0)
                ++sent;
        }
    });
    std::thread screen([&] { AhixReadScreen(running); });
    ChangeGeometry(player, running);
    // Joining the decoder first keeps the screen being read until the last frame; the flag must
    // then be cleared before the reader is joined, or its loop would not end.
    processing.join();
    running = false;
    screen.join();
    EXPECT_EQ(started.load(), AHIX_FRAMES);
    EXPECT_EQ(sent.load(), AHIX_FRAMES);
    EXPECT_EQ(host::AhiModelGetState().GroupErrors, 0);
    EXPECT_EQ(host::DisplayPlanesShown(), 1);
}

TEST_F(ImageonThreads, BlitsWhileTheGeometryAndBrightnessChangeAndTheScreenIsRead) {
    ASSERT_NE(output, nullptr);
    // A fixed seed gives the same picture on every run.
    std::mt19937 random(681);
    BlitTestFrame frame(BlitTestYuv(PF_YUV420), AHIX_WIDTH, AHIX_HEIGHT);
    frame.Randomise(&random);
    ASSERT_TRUE(DisplayOutputStart(output, frame.Format, Rect{0, 0, 240, 320}));
    ASSERT_EQ(AsImageon(output)->SurfaceFormat, 9u) << "YUV mode";
    std::mutex player;
    std::atomic<bool> running{true};
    std::atomic<int> shown{0};
    std::thread processing([&] {
        for (int i = 0; i < AHIX_FRAMES; ++i) {
            std::lock_guard<std::mutex> hold(player);
            if (DisplayOutputShow(output, frame) == 0)
                ++shown;
        }
    });
    std::thread screen([&] { AhixReadScreen(running); });
    ChangeGeometry(player, running);
    processing.join();
    running = false;
    screen.join();
    EXPECT_EQ(shown.load(), AHIX_FRAMES);
    EXPECT_EQ(host::DisplayPlanesShown(), 1);
}

}  // namespace
