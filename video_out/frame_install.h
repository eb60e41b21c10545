// The blitter's whole-frame services for the engine: plane sets and the frame conversion go
// into the context's table (Context::Frames), so that the engine and the decoders reach them
// without including the video output.
#pragma once

#include "engine/frame_services.h"

// PlaneSetAlloc, PlaneSetFree and BlitterConvertFrame.
extern const FrameServices BlitterFrameServices;

// Puts BlitterFrameServices into the context (null: nothing happens).
void BlitterInstallFrames(Context* ctx);

// Installs the screen model's converter of YUV overlay planes: the blitter's standard
// coefficients, as its YUV routines compute a 32-bit pixel.
void BlitterInstallPlaneConverter();
