// What the video fuzz targets that also decode on the Intel 2700G's decoder node share: a
// device with the chip's driver library (its model) and the 2700G output in the context.
#pragma once

#include <cstdlib>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "engine/video_output.h"
#include "host/device/device_profile.h"
#include "host/os/time.h"
#include "tests/heap_allocator.h"
#include "tests/video_out/intel2700_test_support.h"
#include "video_out/intel2700.h"

namespace idct_fuzz {

// A device with the Intel 2700G's driver library (its model), and the 2700G output registered
// in the context: its decoder node, shown and playing, is where a codec may decode instead.
inline void UseChip(Context* c) {
    static const host::DeviceProfile profile = Intel2700TestProfile();
    host::DeviceProfileSetForTest(&profile);
    c->Allocator = *HeapAllocator();
    // The output's pauses between overlay programmings would bound the target to a few inputs
    // a second.
    host::SetSleepStandIn([](host::DWORD) {});
    for (const NodeMeta* table : {static_cast<const NodeMeta*>(VOUTClassTable), OverlayClassTable,
                                  Intel2700ClassTable})
        ClassRegisterTable(ContextNode(c), table);
    Intel2700InstallChipTransform();
}

// The 2700G output, shown and playing; aborts when it cannot be made.
inline Node* CreateChipOutput(Context* c) {
    Node* output = ContextFindNode(c, CLASS_270G);
    if (!output)
        output = NodeCreate(CLASS_270G);
    if (!output || !AsOverlay(output)->Idct)
        abort();
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
    const Rect viewport{0, 0, 640, 480};
    NodeSetInt(output, VOUT_VISIBLE, 1);
    NodeSetInt(output, VOUT_PLAY, 1);
    NodeSet(output, VOUT_VIEWPORT, &viewport, sizeof viewport);
    NodeSet(output, VOUT_FX, &fx, sizeof fx);
    return output;
}

}  // namespace idct_fuzz
