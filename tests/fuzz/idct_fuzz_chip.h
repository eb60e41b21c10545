// What the video fuzz targets that also decode on a chip's decoder node share: a device with
// the Intel 2700G's and the ATI Imageon's driver libraries (their models), and both outputs
// in the context.
#pragma once

#include <cstdlib>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "engine/video_output.h"
#include "host/device/device_profile.h"
#include "host/device/models/ahi_model.h"
#include "host/os/time.h"
#include "tests/heap_allocator.h"
#include "tests/video_out/imageon_test_support.h"
#include "tests/video_out/intel2700_test_support.h"
#include "video/idct/idct_kernels.h"
#include "video_out/imageon.h"
#include "video_out/intel2700.h"

namespace idct_fuzz {

// A device with the Intel 2700G's driver library (its model), and the 2700G output registered
// in the context: its decoder node, shown and playing, is where a codec may decode instead.
inline void UseChip(Context* c) {
    static const host::DeviceProfile profile = [] {
        host::DeviceProfile p = Intel2700TestProfile();
        p.Libraries.push_back(ImageonTestProfile().Libraries.back());
        return p;
    }();
    host::DeviceProfileSetForTest(&profile);
    c->Allocator = *HeapAllocator();
    // The output's pauses between overlay programmings would bound the target to a few inputs
    // a second.
    host::SetSleepStandIn([](host::DWORD) {});
    for (const NodeMeta* table : {static_cast<const NodeMeta*>(VOUTClassTable), OverlayClassTable,
                                  Intel2700ClassTable, ImageonClassTable})
        ClassRegisterTable(ContextNode(c), table);
    Intel2700InstallChipTransform();
    host::AhiModelSetTransform(Idct8x8);
}

// The chip's output (the 2700G's or the Imageon's), shown and playing at 1:1; aborts when it
// cannot be made. The Imageon's model is reset to a 640 x 480 screen first, its allocations
// failing after the given count (-1 never).
inline Node* CreateChipOutput(Context* c, FourCC chip = CLASS_270G, int allocFailAfter = -1) {
    if (chip == CLASS_AHI_) {
        // A node made when the class was probed goes first: it would hold the old model.
        if (Node* probed = ContextFindNode(c, chip))
            NodeDelete(probed);
        host::AhiModelReset();
        host::AhiScript script;
        script.Devices[0].Mode = host::AhiDisplayMode{640, 480, 5, 0, 0, 0};
        script.AllocFailAfter = allocFailAfter;
        host::AhiModelScript(script);
    }
    Node* output = ContextFindNode(c, chip);
    if (!output)
        output = NodeCreate(chip);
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
