// What the display classes' tests share: a class started again as at start-up, an output
// opened for 1:1 frames, a frame shown and the screen model read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "host/device/device_profile.h"
#include "host/window/display.h"
#include "host/window/gdi.h"
#include "host/window/window_internal.h"
#include "platform/phys_memory.h"
#include "tests/engine/engine_test_context.h"
#include "tests/heap_allocator.h"
#include "tests/video_out/blit_test_support.h"
#include "video_out/gdi_output.h"
#include "video_out/overlay.h"

// Starts class id again, as at start-up: a live singleton is ended first, a class whose probe
// refused is woken from its disabled state. False when the class is not registered yet.
inline bool DisplayClassRestart(Context* ctx, FourCC id) {
    NodeClass* found = nullptr;
    for (size_t i = 0; i < ArrayCount<NodeClass*>(&ctx->Classes); ++i) {
        NodeClass* cls = ArrayBegin<NodeClass*>(&ctx->Classes)[i];
        if (cls->Vtable.Class == id)
            found = cls;
    }
    if (!found)
        return false;
    if (found->State == CLASS_READY)
        ClassUnregister(ctx, found);
    found->State = CLASS_WAITING;
    ClassInit(ctx, found);
    return true;
}

// The classes every display output's test stands on: the overlay base and GDI_ (the reference
// pictures), with the heap for the outputs' buffers.
inline void DisplayTestRegister(NodeTestContext& node) {
    node.Register(OverlayClassTable);
    node.Register(GdiOutputClassTable);
    node.Ctx->Allocator = *HeapAllocator();
}

// Class id's singleton made anew, as at start-up (its table registered the first time); null
// when its probe refuses.
inline Node* DisplayClassProbe(NodeTestContext& node, FourCC id, const NodeMeta* table) {
    if (!DisplayClassRestart(node.Ctx, id))
        node.Register(table);
    return ContextFindNode(node.Ctx, id);
}

// The output visible and playing for frames of the format at 1:1, turned by direction, in the
// viewport; whether it took the format.
inline bool DisplayOutputStart(Node* output, const VideoFormat& format, Rect viewport,
                               uint32_t direction = 0) {
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
    fx.Direction = direction;
    EXPECT_EQ(NodeSetInt(output, VOUT_VISIBLE, 1), 0);
    EXPECT_EQ(NodeSetInt(output, VOUT_PLAY, 1), 0);
    EXPECT_EQ(NodeSet(output, VOUT_VIEWPORT, &viewport, sizeof viewport), 0);
    EXPECT_EQ(NodeSet(output, VOUT_FX, &fx, sizeof fx), 0);
    PacketFormat in{};
    in.Type = PACKET_VIDEO;
    in.Video = format;
    NodeSet(output, OVERLAY_IN_FORMAT, &in, sizeof in);
    NodeSetInt(output, VOUT_UPDATE, 1);
    return AsOverlay(output)->Initialised == 1;
}

// A fresh GDI_ output when cls is CLASS_GDI, otherwise class cls's singleton made anew from
// table, started as DisplayOutputStart does; null when there is none or it refuses the format.
inline Node* DisplayOutputOpen(NodeTestContext& node, FourCC cls, const NodeMeta* table,
                               const VideoFormat& format, Rect viewport, uint32_t direction = 0) {
    Node* output = nullptr;
    if (cls == CLASS_GDI) {
        output = NodeCreate(CLASS_GDI);
        NodeSetInt(output, VOUT_RESET, 1);
    } else {
        output = DisplayClassProbe(node, cls, table);
    }
    if (!output)
        return nullptr;
    return DisplayOutputStart(output, format, viewport, direction) ? output : nullptr;
}

// The screen's rectangle r painted in colour key key (the outputs' 0x200020 unless named), as
// the player does where an overlay shows through.
inline void DisplayTestPaintKey(const Rect& r, Rgba key = 0x200020) {
    host::HDC dc = host::GetDC(nullptr);
    host::HBRUSH brush =
        host::CreateSolidBrush(host::RGB(uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16)));
    const host::RECT area{r.x, r.y, r.x + r.width, r.y + r.height};
    host::FillRect(dc, &area, brush);
    host::DeleteObject(brush);
    host::ReleaseDC(nullptr, dc);
}

// One frame through the output; redraw asks for the whole picture again.
inline int DisplayOutputShow(Node* output, const BlitTestFrame& frame, bool redraw = false) {
    Packet packet{};
    for (int i = 0; i < 3; ++i)
        packet.Data[i] = frame.Planes.Plane[i];
    FlowState state{0, -1, 0};
    if (redraw)
        AsOverlay(output)->RedrawPending = 1;
    return OverlayProcess(output, &packet, &state);
}

// The screen model's picture as 8:8:8 rows.
inline std::vector<uint8_t> DisplayModelShot() {
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
    EXPECT_TRUE(host::DisplayModelScreenshot(&rgb, &width, &height));
    return rgb;
}

// How many pixels of an area the presenter took differ from the screen model's: shot is
// DisplayModelShot's picture of a screen width pixels wide.
inline int DisplayAreaDiffers(const host::ScreenArea& area, const std::vector<uint8_t>& shot,
                              int width) {
    const host::RECT& r = area.Rect;
    int differ = 0;
    for (long y = r.top; y < r.bottom; ++y)
        for (long x = r.left; x < r.right; ++x) {
            const uint8_t* p = &shot[size_t(y * width + x) * 3];
            const uint32_t rgb = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            differ += area.Pixels[size_t((y - r.top) * (r.right - r.left) + (x - r.left))] != rgb;
        }
    return differ;
}

// A desktop profile with plenty of memory, the screen in the format and size, upright.
inline host::DeviceProfile DisplayTestProfile(host::ScreenFormat format, int width, int height) {
    host::DeviceProfile profile;
    host::DeviceProfileBuiltIn("desktop", &profile);
    profile.AvailableMemory = PLENTY_OF_MEMORY;
    profile.Format = format;
    profile.ScreenWidth = width;
    profile.ScreenHeight = height;
    profile.Rotation = 0;
    return profile;
}

// The profile in use and a blank screen; with physical memory, its model started again for the
// profile's frame buffer.
inline void DisplayTestUse(const host::DeviceProfile& profile, bool physicalMemory) {
    host::DeviceProfileSetForTest(&profile);
    host::DisplayModelReset();
    if (physicalMemory) {
        PhysMemDone();
        PhysMemInit();
    }
}
