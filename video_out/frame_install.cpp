// The frame services table start-up installs in the context: plane sets and the blitter's
// whole-frame conversion.
#include "video_out/frame_install.h"

#include "host/window/overlay_plane.h"
#include "video_out/blitter.h"

const FrameServices BlitterFrameServices{PlaneSetAlloc, PlaneSetFree, BlitterConvertFrame};

void BlitterInstallFrames(Context* ctx) {
    if (ctx)
        ctx->Frames = &BlitterFrameServices;
}

namespace {

// The blitter's 32-bit pixel of a YUV sample with the standard coefficients.
uint32_t BlitterPlanePixel(int y, int u, int v) {
    static const BlitProgram program = [] {
        BlitProgram p{};
        BlitComputeCoefficients(&p);
        return p;
    }();
    auto channel = [](uint32_t acc) {
        const int32_t top = int32_t(acc) >> 16;
        return uint32_t(top < 0 ? 0 : top > 255 ? 255 : top);
    };
    const uint32_t luma = uint32_t(program.CoefY) * uint32_t(y);
    const uint32_t r = uint32_t(program.OffR) + uint32_t(program.CoefVR) * uint32_t(v) + luma;
    const uint32_t g = uint32_t(program.OffG) + uint32_t(program.CoefVG) * uint32_t(v) +
                       uint32_t(program.CoefUG) * uint32_t(u) + luma;
    const uint32_t b = uint32_t(program.OffB) + uint32_t(program.CoefUB) * uint32_t(u) + luma;
    return channel(r) << 16 | channel(g) << 8 | channel(b);
}

}  // namespace

void BlitterInstallPlaneConverter() { host::DisplayPlaneSetConverter(BlitterPlanePixel); }
