// Whole-frame copies for the pipeline: plane sets, the blit effect record and the service table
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

// Blit effects, the value of a video output's "FX".
struct BlitFx {
    uint32_t Flags;      // BLITFX_*
    int32_t ScaleX;      // 0x10000 = 1:1
    int32_t ScaleY;
    int32_t Brightness;  // -128..127
    int32_t Contrast;
    int32_t Saturation;
    uint32_t Direction;  // DIR_*
    int32_t RedOffset;   // -64..63
    int32_t GreenOffset;
    int32_t BlueOffset;
};
static_assert(sizeof(BlitFx) == 40);

enum : uint32_t {
    BLITFX_SMOOTH_HALF = 0x1,     // smooth scaling at 50 % only
    BLITFX_DITHER = 0x2,
    BLITFX_SLOW_MEMORY = 0x20,    // the destination is slow video memory
    BLITFX_LOOKUP = 0x40,         // lookup-table conversion
    BLITFX_SMOOTH = 0x100,        // smooth scaling always
};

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
