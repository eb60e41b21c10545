// The overlay tests' fixture: an engine context with OVLA and the recording driver, one
// driver node on a 64 x 48 surface of sentinel bytes, and shortcuts for its parameters.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "tests/engine/engine_test_context.h"
#include "tests/video_out/overlay_test_driver.h"

inline constexpr uint8_t OVERLAY_TEST_SENTINEL = 0xAB;

struct OverlayTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        // The blitter takes its memory through the context's hooks, as the program sets them.
        node.Ctx->Allocator = {ContextAllocHook, ContextFreeHook, ContextReallocHook,
                               ContextLowMemoryHook};
        OverlayTestRegister(node.Self());
        log.MakeSurface(64, 48, OVERLAY_TEST_SENTINEL);
        overlay = NodeCreate(CLASS_TOVL);
        ASSERT_NE(overlay, nullptr);
        OverlayTestAttach(overlay, &log);
    }
    void TearDown() override {
        if (overlay)
            NodeDelete(overlay);
        EngineTest::TearDown();
    }

    OverlayNode* O() const { return AsOverlay(overlay); }
    template <class T>
    int Set(int id, const T& value) {
        return NodeSet(overlay, id, &value, sizeof(value));
    }
    template <class T>
    T Get(int id) {
        T value{};
        EXPECT_EQ(NodeGet(overlay, id, &value, sizeof(value)), 0) << "id " << id;
        return value;
    }
    int SetFormat(const PacketFormat& format) { return Set(OVERLAY_IN_FORMAT, format); }
    // A shown output for a width x height frame over the whole surface, at 1:1.
    void ShowFrame(int width, int height) {
        ASSERT_EQ(SetFormat(OverlayTestYuvFormat(width, height)), 0);
        BlitFx fx{};
        fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
        Set(VOUT_FX, fx);
        Set(VOUT_VIEWPORT, Rect{0, 0, log.Surface.Width, log.Surface.Height});
        Set(VOUT_VISIBLE, 1);
        Set(VOUT_PLAY, 1);
        NodeSet(overlay, VOUT_UPDATE, nullptr, 0);
        ASSERT_TRUE(O()->Shown);
        log.Calls.clear();
    }

    OverlayTestLog log;
    Node* overlay = nullptr;
};

// A grey 4:2:0 frame whose planes a packet points at.
struct OverlayTestFrame {
    OverlayTestFrame(int width, int height, uint8_t luma)
        : Y(size_t(width) * size_t(height), luma),
          U(size_t(width / 2) * size_t(height / 2), 128),
          V(U.size(), 128) {
        packet.Data[0] = Y.data();
        packet.Data[1] = U.data();
        packet.Data[2] = V.data();
        packet.LastData[0] = Y.data();
        packet.LastData[1] = U.data();
        packet.LastData[2] = V.data();
    }
    std::vector<uint8_t> Y, U, V;
    Packet packet{};
};
