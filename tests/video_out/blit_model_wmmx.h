// The model of the Wireless MMX routines (4:2:0 to 16-bit RGB in 8.8 lane arithmetic).
#pragma once

#include <cstddef>
#include <cstdint>

#include "video_out/blitter.h"

void BlitModelWmmx(const BlitProgram* program, uint8_t* const dst[3], const uint8_t* const src[3],
                   ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height);

// Whether every channel of a Wireless MMX program (rules 6 and 7) stays inside 0..255
// before the saturating pack for luma samples in [lumaLow, lumaHigh] and chroma samples in
// [chromaLow, chromaHigh]: on such frames a unit whose pack truncates (an emulator) still
// computes the right bytes. The channels grow with each lane, so the corners decide.
bool BlitModelWmmxInRange(const BlitProgram* program, int lumaLow, int lumaHigh, int chromaLow,
                          int chromaHigh);
