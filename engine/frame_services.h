// Whole-frame copies for the pipeline: plane sets and the service table
// through which the engine allocates, frees and converts frames. The blitter lives above the
// engine, so the video output layer installs the table in the context (Context::Frames); while
// none is installed the engine skips every picture copy.
#pragma once

#include <cstdint>

#include "framework/context.h"
#include "runtime/pixel_format.h"

// The (up to four) planes of one picture; unused ones are null.
struct PlaneSet {
    uint8_t* Plane[4];
};

// A BlitFx scale of 1:1 (16.16).
inline constexpr int32_t BLITFX_SCALE_ONE = 0x10000;

struct FrameServices {
    // Clears the four pointers, then allocates 16-byte aligned planes for the format. 0 or
    // ERR_OUTOFMEMORY (with nothing left allocated).
    int (*PlaneSetAlloc)(PlaneSet* planes, const VideoFormat* format);
    // Frees every plane that is set and clears all four pointers.
    void (*PlaneSetFree)(PlaneSet* planes);
    // Converts one whole frame with the effects (null: none). 0 or an error.
    int (*ConvertFrame)(const VideoFormat* srcFormat, const VideoFormat* dstFormat,
                        const PlaneSet* src, const PlaneSet* dst, const BlitFx* fx);
};

// The installed table, or null.
inline const FrameServices* FrameServicesGet(Context* ctx) { return ctx ? ctx->Frames : nullptr; }
