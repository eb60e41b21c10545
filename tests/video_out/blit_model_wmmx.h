// The model of the Wireless MMX routines (4:2:0 to 16-bit RGB in 8.8 lane arithmetic).
#pragma once

#include <cstddef>
#include <cstdint>

#include "video_out/blitter.h"

void BlitModelWmmx(const BlitProgram* program, uint8_t* const dst[3], const uint8_t* const src[3],
                   ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height);
