// The 2700G output across threads: the processing thread flips decoded frames while the user
// interface thread changes the geometry (both under the lock that stands for the player's)
// and a third thread reads the screen, whose overlay plane shows the frames being flipped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "engine/idct_codec.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "tests/engine/engine_test_context.h"
#include "tests/heap_allocator.h"
#include "tests/video_out/display_output_support.h"
#include "tests/video_out/intel2700_test_support.h"
#include "video_out/intel2700.h"

namespace {

class Intel2700Threads : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        node.Register(OverlayClassTable);
        node.Register(IdctClassTable);
        node.Ctx->Allocator = *HeapAllocator();
        host::PvrModelReset();
        Intel2700InstallChipTransform();
        host::DeviceProfile profile = Intel2700TestProfile();
        profile.AvailableMemory = PLENTY_OF_MEMORY;
        profile.Escapes |= host::PROFILE_ESCAPE_RAW;
        profile.ScreenWidth = 240;
        profile.ScreenHeight = 320;
        profile.Format = host::SCREEN_RGB8888;
        DisplayTestUse(profile, false);
        node.Register(Intel2700ClassTable);
        output = ContextFindNode(node.Ctx, CLASS_270G);
    }
    void TearDown() override {
        if (NodeClass* cls = ClassFind(node.Ctx, CLASS_270G))
            ClassUnregister(node.Ctx, cls);
        host::PvrModelReset();
        EngineTest::TearDown();
    }
    Node* output = nullptr;
};

TEST_F(Intel2700Threads, FlipsWhileTheGeometryChangesAndTheScreenIsRead) {
    ASSERT_NE(output, nullptr);
    Node* idct = AsOverlay(output)->Idct;
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
    NodeSetInt(output, VOUT_VISIBLE, 1);
    NodeSetInt(output, VOUT_PLAY, 1);
    Rect viewport{0, 0, 240, 320};
    NodeSet(output, VOUT_VIEWPORT, &viewport, sizeof viewport);
    NodeSet(output, VOUT_FX, &fx, sizeof fx);
    NodeSetInt(idct, IDCT_BUFWIDTH, 64);
    NodeSetInt(idct, IDCT_BUFHEIGHT, 48);
    VideoFormat format{};
    format.Width = 64;
    format.Height = 48;
    format.Pitch = 64;
    format.Aspect = 0x10000;
    format.PixelFormat.Flags = PF_YUV420;
    ASSERT_EQ(NodeSet(idct, IDCT_FORMAT, &format, sizeof format), 0);
    ASSERT_EQ(NodeSetInt(idct, IDCT_BUFCOUNT, 3), 0);
    NodeSetInt(output, VOUT_UPDATE, 1);

    std::mutex player;
    std::atomic<bool> running{true};
    std::atomic<int> flips{0};
    std::thread processing([&] {
        IdctNode* node = AsIdct(idct);
        const FlowState now{FLOW_DROP_NONE, FLOW_TIME_NONE, 0};
        for (int i = 0; i < 400; ++i) {
            std::lock_guard<std::mutex> hold(player);
            NodeSetInt(idct, IDCT_SHOW, i % 3);
            if (node->Send(node, TIME_UNKNOWN, &now, 0) == 0)
                ++flips;
        }
    });
    // The screen is read as a presenter reads it, a picture at a time with a pause between:
    // back-to-back shots hold the screen's lock nearly all the time and starve the flips.
    std::thread screen([&] {
        while (running) {
            DisplayModelShot();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 6; ++i) {
        std::lock_guard<std::mutex> hold(player);
        viewport = i % 2 ? Rect{0, 0, 240, 320} : Rect{20, 40, 128, 96};
        NodeSet(output, VOUT_VIEWPORT, &viewport, sizeof viewport);
        NodeSetInt(output, VOUT_UPDATE, 1);
    }
    processing.join();
    running = false;
    screen.join();
    EXPECT_EQ(flips.load(), 400);
    EXPECT_EQ(host::DisplayPlanesShown(), 1);
}

}  // namespace
