#include "video_out/frame_install.h"

#include "video_out/blitter.h"

const FrameServices BlitterFrameServices{PlaneSetAlloc, PlaneSetFree, BlitterConvertFrame};

void BlitterInstallFrames(Context* ctx) {
    if (ctx)
        ctx->Frames = &BlitterFrameServices;
}
